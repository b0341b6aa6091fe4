// Chip-control object: creation in its static storage, the settings it stores in the chip
// configuration and the operations it forwards to the acquisition manager.
#include "TpMarloCtrl.h"

#include <cstring>
#include <new>

#include "TpHsm.h"
#include "TpLog.h"
#include "TpMeSignals.h"
#include "TpMeSrchObj.h"

namespace {
const char kModule[] = "tpmarloctrl";
constexpr int kInfo = 6;
constexpr int kAid = 71;
const char kPrefix[] = "TpMarloCtrl::";

alignas(TpMarloCtrl) unsigned char gStorage[sizeof(TpMarloCtrl)];
TpMarloCtrl* gCtrl = nullptr;

char Flag(bool on) { return on ? 'T' : 'F'; }

const char* SignalName(const TpHsmLog*, uint8_t sig) { return TpMeSigName(sig); }
} // namespace

TpMarloCtrl* TpMarloCtrl::Create(TpHsmEventPump* pump, TpMePeLink* engine, int refuse,
    uint32_t value, uint8_t /*byte*/, uint32_t featureWord)
{
    if (gCtrl != nullptr)
        return gCtrl;
    if (refuse != 0) {
        TpLog::AssertFailed(kModule, 67);
        return gCtrl;
    }
    // The transition logs of the measurement engine's machines print its signal names.
    TpHsmSetMeSigNameLookup(SignalName);
    memset(gStorage, 0xA5, sizeof gStorage);
    gCtrl = new (gStorage) TpMarloCtrl(pump, engine, value, featureWord);
    return gCtrl;
}

void TpMarloCtrl::Destroy(void (*release)(void*))
{
    if (gCtrl == nullptr)
        return;
    gCtrl->~TpMarloCtrl();
    gCtrl = nullptr;
    if (release == nullptr)
        // The transition logs of the measurement engine's machines print its signal names.
        TpHsmSetMeSigNameLookup(SignalName);
    memset(gStorage, 0xA5, sizeof gStorage);
}

TpMarloCtrl::TpMarloCtrl(
    TpHsmEventPump* pump, TpMePeLink* engine, uint32_t value, uint32_t featureWord)
    : m_aidFilter(engine, 0, featureWord),
      m_groupMgr(1000),
      m_acqMgr(119, TpMeAcqMgr::kPriority, pump, &m_cfg, engine, &m_groupMgr, 1000, featureWord,
          TpMeSrchObj::Factory()),
      m_value(value),
      m_features(featureWord)
{
    CheckHook(0x3101);
    m_acqMgr.SetAidFilter(&m_aidFilter);
    TP_LOG(119, "Created TpMarloCtrl\n");
    TP_LOG(119, "Size,TpMarloCtrl,%ld\n", static_cast<long>(sizeof(TpMarloCtrl)));
    TP_LOG(119, "Size,m_otGroupMgr,%ld\n", static_cast<long>(sizeof m_groupMgr));
    TP_LOG(119, "Size,m_otAsicCfg,%ld\n", static_cast<long>(sizeof m_cfg));
    m_dataBurst = 0;
    if ((featureWord & (1u << 6)) != 0) {
        TP_LOG(167, "TpMeasEng:: Using lower acquisition thresholds\n");
        m_cfg.m_bLowerThresholds = 1;
    }
    const uint32_t analog = (featureWord >> 8) & 3;
    if (analog != 0) {
        m_cfg.m_bAnalogIfOut = static_cast<uint8_t>(analog);
        TP_LOG(151, "TpMeasEng:: enable Analog IF output (%s)\n", analog == 1 ? "GPS" : "GLONASS");
    }
    if ((featureWord & (1u << 31)) != 0) {
        TP_LOG(6, "TpMeasEng::PMM::me 3s exit hysteresis is OFF\n");
        m_cfg.m_bPmmHysteresis = 0;
    }
    m_cfg.m_bOptionFlag = (featureWord & (1u << 13)) != 0 ? 1 : 0;
}

TpMarloCtrl::~TpMarloCtrl() = default;

const char* TpMarloCtrl::RfTypeName(int32_t type)
{
    static const char* const kNames[21] = {"TP_RF_UNKNOWN", "TP_RF_A1", "TP_RF_A2", "TP_RF_B1",
        "TP_RF_C1", "TP_RF_D1", "TP_RF_D1_LNA", "TP_RF_E1", "TP_RF_F1", "TP_RF_G1", "TP_RF_A2_LNA",
        "TP_RF_G1_LNA", "TP_RF_H1", "TP_RF_H2", "TP_RF_H1_LNA", "TP_RF_UNKNOWN_ARG", "TP_RF_C2",
        "TP_RF_C3", "TP_RF_K1", "TP_RF_K2", "TP_RF_K1_LNA"};
    return type >= 0 && type <= 20 ? kNames[type] : "TP_RF_UNKNOWN_ARG";
}

uint32_t TpMarloCtrl::RfChipCode(int32_t type, bool* externalLna)
{
    *externalLna = type == 6 || type == 10 || type == 11 || type == 14 || type == 20;
    switch (type) {
    case 1:
        return 1;
    case 2:
    case 10:
        return 3;
    case 3:
        return 4;
    case 4:
    case 16:
    case 17:
        return 5;
    case 5:
    case 6:
        return 7;
    case 7:
        return 8;
    case 8:
        return 2;
    case 9:
    case 11:
        return 9;
    case 12:
    case 13:
    case 14:
        return 6;
    case 18:
    case 19:
    case 20:
        return 10;
    default:
        *externalLna = false;
        return 0;
    }
}

void TpMarloCtrl::SetRfAtt(int32_t db)
{
    TP_LOG(kInfo, "%sSetRfAtt(%u)\n", kPrefix, static_cast<unsigned>(db & 0xFFFF));
    m_cfg.m_usRfAtt = static_cast<uint16_t>(db);
}

void TpMarloCtrl::SetPadNum(uint8_t pad)
{
    TP_LOG(kInfo, "%sSetPadNum(%u)\n", kPrefix, pad);
    m_cfg.m_bPadNum = pad;
}

void TpMarloCtrl::SetEcpuRefClockParams(uint32_t hz)
{
    TP_LOG(kInfo, "%sSetEcpuRefClockParams(%lu Hz)\n", kPrefix, static_cast<unsigned long>(hz));
    m_cfg.m_ulEcpuRefClkHz = hz;
}

void TpMarloCtrl::SetCntInClockParams(uint32_t hz, uint32_t ppb, uint32_t period)
{
    TP_LOG(kInfo, "%sSetCntInClockParams(%lu Hz, %u PPB, %u)\n", kPrefix,
        static_cast<unsigned long>(hz), static_cast<unsigned>(ppb), static_cast<unsigned>(period));
    m_cfg.m_ulCntInFreqHz = hz;
    m_cfg.m_usCntInPpb = static_cast<uint16_t>(ppb);
    m_cfg.m_usCntInPeriod = static_cast<uint16_t>(period);
    m_aidFilter.SetRstUnc(static_cast<uint16_t>(ppb));
}

void TpMarloCtrl::SetRefClockParams(uint32_t hz, uint32_t ppb, uint32_t cntinPpb)
{
    TP_LOG(kInfo, "%sSetRefClockParams(%lu Hz, %lu PPB, %lu PPB)\n", kPrefix,
        static_cast<unsigned long>(hz), static_cast<unsigned long>(ppb),
        static_cast<unsigned long>(cntinPpb));
    m_cfg.SetRefFreq(hz);
    m_aidFilter.SetOscSpec(static_cast<int32_t>(ppb), static_cast<int32_t>(cntinPpb));
}

void TpMarloCtrl::SetRfType(int32_t type)
{
    TP_LOG(kInfo, "%sSetRfType(%s)\n", kPrefix, RfTypeName(type));
    bool lna = false;
    const uint32_t code = RfChipCode(type, &lna);
    m_rfTypeCode = type;
    m_cfg.SetRfType(code, lna);
}

void TpMarloCtrl::SetUserDynamicLimits(uint32_t speed, float acceleration)
{
    TP_LOG(kInfo, "%sSetUserDynamicLimits(%u m/s, %f m/s^2)\n", kPrefix,
        static_cast<unsigned>(speed), static_cast<double>(acceleration));
    m_aidFilter.SetUserDynamicLimits(static_cast<uint16_t>(speed), acceleration);
}

// reach-kept: a chip-control operation that is not among the services the position engine uses
void TpMarloCtrl::SetConfigParameters(const char* text)
{
    TP_LOG(kInfo, "%sSetConfigParameters(%s)\n", kPrefix, text != nullptr ? text : "");
    if (text != nullptr)
        m_cfg.DecodeConfigRecord(text);
}

void TpMarloCtrl::SetSatAiding(const TpMeSatAidSet& set)
{
    m_aidFilter.SetSatAidSet(set);
    if (TpLog::IsEnabled(kAid)) {
        TpLog::Printf(kAid, "%sSetSatAidingGps(), %lu Lms, %fTmMs , %f TmUncMs\n", kPrefix,
            static_cast<unsigned long>(set.refTimeMs), set.gpsTimeS * 1000.0,
            set.gpsTimeUncS * 1000.0);
        TpLog::Printf(kAid, "%sSetSatAidingGlns(), %lu Lms, %fTmMs , %f TmUncMs\n", kPrefix,
            static_cast<unsigned long>(set.refTimeMs), set.glnsTimeS * 1000.0,
            set.glnsTimeUncS * 1000.0);
        for (const TpMeSatAid& a : set.aid) {
            if (a.svId == 0 || a.svId == TP_ME_SV_UNUSED)
                continue;
            char letters[8];
            const char* names = "CBTDRAE";
            for (int bit = 1; bit <= 7; ++bit)
                letters[bit - 1] = static_cast<char>(a.signals.IsSet(static_cast<uint32_t>(bit))
                        ? names[bit - 1]
                        : names[bit - 1] + ('a' - 'A'));
            letters[7] = '\0';
            TpLog::Printf(kAid, "SATAID: <%02d[%f %f|%f %f|%s]>\n", a.svId,
                a.rxTimeOffsetS * 1000.0, a.rxTimeOffsetUncS * 1000.0, a.doppler * 1e9,
                a.dopplerUnc * 1e9, letters);
        }
    }
    m_acqMgr.NewSatAid();
}

void TpMarloCtrl::SetBitAiding(const TpPePredBits& bits)
{
    TP_LOG(kAid, "%sSetBitAiding(%d words)\n", kPrefix, bits.wordCount);
    m_acqMgr.ForwardToTrackingDsp(bits);
}

// reach-kept: a chip-control operation that is not among the services the position engine uses
void TpMarloCtrl::SetBlankingConfig(uint16_t mode, uint8_t polarity)
{
    TP_LOG(kInfo, "%sSetBlankingConfig(%u, %s)\n", kPrefix, mode,
        polarity == 0 ? "HIGH" : (polarity == 1 ? "LOW" : "Unknown"));
    TpMeAsicCfg& c = m_cfg;
    switch (mode) {
    case 2:
        c.m_bBlankA = 1;
        c.m_bBlankB = 1;
        c.m_bBlankC = 1;
        break;
    case 3:
    case 1:
        c.m_bBlankA = mode == 3 ? 2 : 3;
        c.m_bBlankB = 1;
        c.m_bBlankC = mode == 3 ? 2 : 3;
        if (polarity == 0)
            c.m_bBlankPol = 1;
        else if (polarity == 1)
            c.m_bBlankPol = 0;
        break;
    default:
        c.m_bBlankA = 0;
        c.m_bBlankB = 0;
        c.m_bBlankC = 1;
        break;
    }
    m_acqMgr.EcpuFeaturesChanged();
}

// reach-kept: a chip-control operation that is not among the services the position engine uses
void TpMarloCtrl::SetPpsConfig(uint32_t widthUs, uint32_t second)
{
    TP_LOG(kInfo, "%sSetPpsConfig(%u %lu)\n", kPrefix, static_cast<unsigned>(widthUs),
        static_cast<unsigned long>(second));
    m_cfg.m_ulPpsWidthUs = widthUs;
    m_cfg.m_ulPpsSecond = second;
    m_acqMgr.EcpuFeaturesChanged();
}

// reach-kept: a chip-control operation that is not among the services the position engine uses
void TpMarloCtrl::SetSyncInConfig(uint32_t value)
{
    TP_LOG(kInfo, "%sSetSyncInConfig(%u)\n", kPrefix, static_cast<unsigned>(value));
    m_cfg.m_ulSyncInConfig = value;
    m_acqMgr.EcpuFeaturesChanged();
}

// reach-kept: a chip-control operation that is not among the services the position engine uses
void TpMarloCtrl::SetPMMSettings(uint32_t a, uint32_t b, uint32_t c, uint16_t d)
{
    TP_LOG(kInfo, "%sSetPMMSettings(%u %u %u %u)\n", kPrefix, static_cast<unsigned>(a),
        static_cast<unsigned>(b), static_cast<unsigned>(c), d);
    m_cfg.m_aulPmm[0] = a;
    m_cfg.m_aulPmm[1] = b;
    m_cfg.m_aulPmm[2] = c;
    m_cfg.m_usPmm = d;
}

void TpMarloCtrl::OnChipData(const uint8_t* bytes, uint32_t length)
{
    // The acquisition manager takes fewer than 269 bytes at a time.
    while (length > 0) {
        const uint16_t n = static_cast<uint16_t>(length > kMaxRxChunk ? kMaxRxChunk : length);
        m_acqMgr.OnChipData(bytes, n);
        bytes += n;
        length -= n;
    }
}

void TpMarloCtrl::TurnAsicOn()
{
    TP_LOG(kInfo, "%sTurnAsicOn()\n", kPrefix);
    TP_LOG(kInfo, "TpMeasEng measurement engine\n");
    TP_LOG(kInfo, "\t TPL @%lu\n", 1UL);
    m_acqMgr.StartAsic();
}

void TpMarloCtrl::AsicToStandby()
{
    TP_LOG(kInfo, "%sAsicToStandby()\n", kPrefix);
    m_acqMgr.StandbyAsic();
}

void TpMarloCtrl::SetSignalAiding(uint32_t count, const uint16_t* svIds, const uint16_t* masks)
{
    TP_LOG(kAid, "%sSetSignalAiding(%d SVs)\n", kPrefix, static_cast<int>(count));
    if (TpLog::IsEnabled(kAid) && svIds != nullptr && masks != nullptr) {
        TpLog::Printf(kAid, "SIGAID:");
        for (uint32_t i = 0; i < count; ++i)
            TpLog::Printf(kAid, "%02d ", svIds[i]);
        TpLog::Printf(kAid, "\nSIGAID:");
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t f = masks[i];
            TpLog::Printf(kAid, "%c%c%c%c", (f & 1) ? 'R' : 'r', (f & 2) ? 'F' : 'f',
                (f & 4) ? 'B' : 'b', (f & 0x800) ? 'P' : 'p');
        }
        TpLog::Printf(kAid, "\n");
    }
    TpMeSigAidList list;
    list.count = static_cast<uint16_t>(count < TpMeSigAidList::kMax ? count : TpMeSigAidList::kMax);
    for (uint16_t i = 0; svIds != nullptr && masks != nullptr && i < list.count; ++i)
        list.entries[i] = {svIds[i], masks[i]};
    m_aidFilter.SetFactoryWindow(list);
    m_acqMgr.SetSignalAidList(list);
    m_acqMgr.SetSignalAiding();
}

void TpMarloCtrl::SetPpsAiding(bool enable, double at, double offset, double period)
{
    TP_LOG(kInfo, "%sSetPpsAiding(%c, @%f + %f, %f)\n", kPrefix, Flag(enable), at, offset, period);
    m_acqMgr.SetPpsAiding(enable, at, offset, period);
}

void TpMarloCtrl::DataBurstCtrl(bool on, uint8_t v1, uint8_t v2)
{
    if ((on ? 1 : 0) == m_dataBurst)
        return;
    TP_LOG(kInfo, "%sDataBurstCtrl(%c, %u, %u)\n", kPrefix, Flag(on), v1, v2);
    const uint32_t code = m_cfg.m_ulRfType;
    if (code == 5 || code == 6 || code == 10) {
        m_dataBurst = on ? 1 : 0;
        m_acqMgr.DataBurstCtrl(m_dataBurst, v1, v2);
    } else {
        TP_LOG(3, "Data Burst Is not supported with this Asic\n");
    }
}

void TpMarloCtrl::Set1HzPhaseMs(uint32_t lms)
{
    TP_LOG(kInfo, "%sSet1HzPhaseMs(%f ms)\n", kPrefix, static_cast<double>(lms));
    m_groupMgr.Set1HzPhaseMs(lms);
    m_acqMgr.ClearFirstFix();
    m_acqMgr.SetFirstFixLms(static_cast<uint32_t>(m_acqMgr.GetChipTimeS() * 1000.0));
}

// reach-kept: a chip-control operation that is not among the services the position engine uses
void TpMarloCtrl::SetMeasurementPeriodCorrection(int16_t ms)
{
    TP_LOG(kInfo, "%sSetMeasurementPeriodCorrection(%hd ms)\n", kPrefix, ms);
    m_acqMgr.SetMeasurementPeriodCorrection(ms);
}

// reach-kept: a chip-control operation that is not among the services the position engine uses
void TpMarloCtrl::SetMeasConfig(uint16_t periodMs)
{
    TP_LOG(kInfo, "%sSetMeasConfig(%d ms)\n", kPrefix, periodMs);
    m_acqMgr.SetMeasConfig(periodMs);
}

void TpMarloCtrl::SetOscOffsAiding(uint32_t lms, double offset, double uncertainty)
{
    TP_LOG(kInfo, "%sSetOscOffsAiding(%lu ms, %f PPB, %f PPB)\n", kPrefix,
        static_cast<unsigned long>(lms), offset * 1e9, uncertainty * 1e9);
    m_aidFilter.SetFreqAid(lms, static_cast<float>(offset), static_cast<float>(uncertainty));
}

// reach-kept: a chip-control operation that is not among the services the position engine uses
void TpMarloCtrl::SetRtc(
    uint32_t chipMs, uint32_t wordA, uint16_t wordB, uint8_t snr, uint8_t status)
{
    TP_LOG(kInfo, "%sSetRtc(%lu %lu %u %u, %s)\n", kPrefix, static_cast<unsigned long>(chipMs),
        static_cast<unsigned long>(wordA), wordB, snr, status == 0 ? "Valid" : "Invalid");
    m_acqMgr.SetRtc(chipMs, wordA, wordB, static_cast<int8_t>(snr), status != 0);
}

void TpMarloCtrl::MeasureCNTIN(bool on)
{
    TP_LOG(kInfo, "%sMeasureCNTIN(%c)\n", kPrefix, Flag(on));
    m_acqMgr.StartCntIn(on);
}

void TpMarloCtrl::armSYNCIN(bool on)
{
    TP_LOG(kInfo, "%sarmSYNCIN(%c)\n", kPrefix, Flag(on));
    m_acqMgr.SetSyncIn(on);
}

void TpMarloCtrl::MeasureRefTime()
{
    TP_LOG(kInfo, "%sMeasureRefTime()\n", kPrefix);
    m_acqMgr.StartRefTimeCapture();
}

void TpMarloCtrl::SetPowerState(uint8_t state)
{
    TP_LOG(kInfo, "%sSetPowerState(%s)\n", kPrefix,
        state == 0 ? "TPMEIF_PWR_FULL" : (state == 1 ? "TPMEIF_PWR_SAVE" : "TPMEIF_UNKNOWN"));
    m_acqMgr.SetPowerState(state);
}

void TpMarloCtrl::EnableHahmMode(bool on)
{
    TP_LOG(kAid, "%sEnableHahmMode(%c)\n", kPrefix, Flag(on));
    m_cfg.m_bHahmMode = on ? 1 : 0;
}

void TpMarloCtrl::CWTest(
    int32_t start, int32_t end, int32_t step, int32_t acqTime, uint8_t band, uint8_t last)
{
    TP_LOG(6, "%sCWTest()\n", kPrefix);
    m_acqMgr.StartCwTest(start, end, step, static_cast<uint32_t>(acqTime), band != 0, last != 0);
}

void TpMarloCtrl::EnableLowPowerExt(bool on)
{
    TP_LOG(151, "%sEnableLowPowerExt(%c)\n", kPrefix, Flag(on));
    m_cfg.m_bLowPowerExt = on ? 1 : 0;
}
