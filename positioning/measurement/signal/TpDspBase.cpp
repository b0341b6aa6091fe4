// Life of a signal-processing object and its channel: construction in the search object's
// storage, start and registration under the channel, the channel group, the response cycle,
// the channel-programming packets, the trigger and channel-time responses that keep the
// channel's time base, the alignment check, the algorithm reports and the teardown that stops
// the channel.
#include "TpDspBase.h"

#include <cmath>

#include "TpLog.h"
#include "TpMeAidParams.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeEvtRouter.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "TpUtlMath.h"
#include "TpUtlSlogCodec.h"

namespace {

const char kModule[] = "tpdsp_base";

const TpDspSysParams kGpsParams = {{-148, -148, -148, -148, -147, -147, 0.05f, 0.05f}};
const TpDspSysParams kBatParams = {{-148, -148, -148, -148, -147, -147, 0.01f, 0.01f}};
const TpDspSysParams kSbasParams = {{-143, -143, -140, -140, -143, -143, 0.05f, 0.05f}};

constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo24 = 16777216.0;

} // namespace

TpDspBase::TpDspBase(TpHsmStateHandler initial, uint8_t svId, int8_t chan, bool bat, uint8_t group,
    bool aidOwner, int8_t soIdx, TpMeEvtRouter* router, TpMeMeasAidFilter* aidFilter,
    TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip, const TpUtlSet& sigSet, uint8_t aux0,
    uint8_t aux1, uint8_t aux2)
    : TpHsmActive(initial, "mesmDsp", chan, kLevel)
{
    m_otSigSet.Assign(sigSet);
    m_ucAux0 = aux0;
    m_ucAux1 = aux1;
    // The last argument packs two settings: 0x82 gives mode 2 with the flag set.
    m_ucAuxMode = aux2 & 3;
    m_bAuxFlag = (aux2 >> 7) & 1;
    m_bAlive = 1;
    m_scChan = chan;
    m_ucGroup = group;
    m_bBat = bat ? 1 : 0;
    // A negative index marks an object that works for a held measurement: -3 means search object
    // 3. Index 0 has no negative form, so -99 stands for it.
    if (soIdx < 0) {
        m_bHeldMeas = 1;
        soIdx = soIdx == -99 ? 0 : static_cast<int8_t>(-soIdx);
    }
    m_scSoIdx = soIdx;
    m_ucSvId = svId;
    m_bSbas = svId >= 33 && svId <= 51;
    m_bGlns = svId >= 52 && svId <= 65;
    m_ucBitMs = m_bSbas ? 2 : (m_bGlns ? 10 : 20);
    // Ids 33 to 51 become PRN 120 to 138 and ids 66 to 70 become 193 to 197. Other ids, GLONASS
    // among them, get 255.
    if (svId >= 1 && svId <= 32)
        m_ucPrn = svId;
    else if (m_bSbas)
        m_ucPrn = static_cast<uint8_t>(svId + 87);
    else if (svId >= 66 && svId <= 70)
        m_ucPrn = static_cast<uint8_t>(svId + 127);
    else
        m_ucPrn = 255;
    // Ids 52 to 65 give channel numbers -7 to 6. The value -8 lies outside that range and marks a
    // satellite without one; NominalIfHz tests for it.
    m_scGlnsK = m_bGlns ? static_cast<int8_t>(svId - 59) : -8;
    m_pSysParams = m_bSbas ? &kSbasParams : (m_bBat ? &kBatParams : &kGpsParams);
    m_bAidOwner = aidOwner ? 1 : 0;
    m_pEvtRtr = router;
    m_pAidFilter = aidFilter;
    m_pSrchObj = srchObj;
    m_pChip = chip;
    InitNoiseConstants();
    TP_LOG(143, "TpDspBase constructor: ch%02hu sv%02hu", static_cast<unsigned short>(chan),
        static_cast<unsigned short>(svId));
}

TpDspBase::~TpDspBase() { Shutdown(); }

// Called at the end of a derived constructor. The flag is set just when the router took the
// channel, so Shutdown later removes nothing that was not registered.
void TpDspBase::StartAndRegister()
{
    Start(static_cast<uint8_t>(m_scChan), m_aotQueue, kQueue);
    if (m_pEvtRtr != nullptr && m_pEvtRtr->RegisterChannel(this, static_cast<uint8_t>(m_scChan)))
        m_bRegistered = 1;
}

void TpDspBase::Shutdown()
{
    TP_LOG(143, "TpDspBase destructor: ch%02hu sv%02hu algo = %lu",
        static_cast<unsigned short>(m_scChan), static_cast<unsigned short>(m_ucSvId),
        static_cast<unsigned long>(m_ulAlgo));
    // The flag lets the teardown run once; a second call logs and leaves, so the stop packet is
    // not repeated.
    if (m_bAlive == 0) {
        TP_LOG(143, "TpDspBase::~TpDspBase(): HEY! Someone called me twice!");
        return;
    }
    m_bAlive = 0;
    m_otChanTimer.Disarm();
    // An object that set no algorithm number leaves the channel alone. Otherwise the channel is
    // put in group 0 first and stopped after that.
    if (m_ulAlgo != 0) {
        LogAlgoEnd();
        TpMeAsicCfg* cfg = Cfg();
        if (cfg != nullptr && m_pChip != nullptr) {
            const int64_t word = cfg->SetGroup(static_cast<uint32_t>(m_scChan), 0);
            if (word >= 0) {
                TpMeCmdPckt18 group(m_pChip, static_cast<uint32_t>(word));
                group.SendGlobal();
            }
        }
        SendStop();
    }
    // Needs no null check on the router, because the flag can be set only through one.
    if (m_bRegistered != 0) {
        m_pEvtRtr->UnregisterChannel(this, static_cast<uint8_t>(m_scChan));
        m_bRegistered = 0;
    }
}

TpMeAsicCfg* TpDspBase::Cfg() const { return m_pChip != nullptr ? m_pChip->Cfg() : nullptr; }

// Also drops the responses still awaited, and does so even when there is no chip to program. A
// negative word from SetGroup means there is nothing to send.
void TpDspBase::ApplyChannelGroup()
{
    m_usAwait = 0;
    TpMeAsicCfg* cfg = Cfg();
    if (cfg == nullptr)
        return;
    const int64_t word = cfg->SetGroup(static_cast<uint32_t>(m_scChan), m_ucGroup);
    if (word >= 0) {
        TpMeCmdPckt18 group(m_pChip, static_cast<uint32_t>(word));
        group.SendGlobal();
    }
}

void TpDspBase::ArmChanTimeout(uint32_t ms)
{
    m_otChanTimer.Arm(this, DSP2DSP_CHAN_TIMEOUT, 0, ms);
}

// Entry and exit are absorbed and other events go to the parent state, so late responses and
// timeouts are no longer worked on by the finished object.
TpHsmState TpDspBase::WaitToBeKilled(TpHsm* me, const TpHsmEvent* e, const char* traceName)
{
    me->Log().Trace(traceName, e);
    if (e->sig == Q_ENTRY_SIG || e->sig == Q_EXIT_SIG)
        return nullptr;
    return &TpHsm::Top;
}

uint32_t TpDspBase::GetLongInterval() const
{
    const TpMeAsicCfg* cfg = Cfg();
    return cfg != nullptr ? cfg->GetLongInterval() : 4160;
}

// Without a search object the answer is false, which makes Report2dBit apply its stricter strength
// limit and leaves CheckAlignment free to ask for a move.
bool TpDspBase::HasFirstFix() const { return m_pSrchObj != nullptr && m_pSrchObj->HasFirstFix(); }

bool TpDspBase::QueryAcqMgr() const { return m_pSrchObj != nullptr && m_pSrchObj->QueryAcqMgr(); }

// --- Reports ---

void TpDspBase::PostToSo(uint8_t sig, uint8_t par)
{
    // The post is itself the argument of the assertion, so TP_ASSERT must evaluate it in any build
    // or the search object gets no events.
    if (m_pEvtRtr != nullptr)
        TP_ASSERT(m_pEvtRtr->PostToSrchObjFromDsp(static_cast<uint8_t>(m_scSoIdx), sig, par));
}

void TpDspBase::SendStop()
{
    if (m_pChip == nullptr)
        return;
    TpMeCmdPckt00 stop(m_pChip);
    stop.Send(static_cast<uint8_t>(m_scChan));
}

void TpDspBase::ReportNoEnergy()
{
    PostToSo(DSP2SO_NOEGYFOUND, m_ucSvId);
    TP_LOG(119, "%sReportNoEnergy chan0 %hd, SvId %hd", "TpDspBase::", static_cast<short>(m_scChan),
        static_cast<short>(m_ucSvId));
}

// A parameter of 255 informs just the acquisition manager; another value is also passed to the
// search object as AM2SO_PWROK.
void TpDspBase::ReportEnergyFound(uint8_t par)
{
    if (m_pEvtRtr != nullptr)
        m_pEvtRtr->PostToAcqMgrFromDsp(DSP2AM_EGYFOUND, static_cast<uint8_t>(m_scSoIdx));
    TpMeAsicCfg* cfg = Cfg();
    // Negative values are all brought to -1, while a peak already stored as zero or more is kept.
    if (cfg != nullptr && cfg->m_scBinPeakSnr < 0)
        cfg->m_scBinPeakSnr = -1;
    if (par != 255)
        PostToSo(AM2SO_PWROK, par);
}

void TpDspBase::ReportSeqError() { PostToSo(DSP2SO_SEQ_ERROR, 0); }

void TpDspBase::ReportBadBitAlign()
{
    PostToSo(DSP2SO_SIG10, m_ucSvId);
    TP_LOG(119, "%sReportBadBitAlign chan0 %hd, SvId %hd",
        "TpDspBase::", static_cast<short>(m_scChan), static_cast<short>(m_ucSvId));
}

void TpDspBase::ReportM1Snf(uint8_t par) { PostToSo(DSP2SO_M1SNF, par); }

void TpDspBase::ReportEndOfBin(uint8_t par) { PostToSo(DSP2SO_END_OF_BIN, par); }

// An aid owner hands its measurement to the search object and nothing to the filter, even if the
// search object is absent. For the others the held flag chooses between two entries of the filter,
// so held results stay apart from the regular ones.
void TpDspBase::SetDspMeas(const TpMeSigMeas& meas)
{
    if (m_bAidOwner != 0) {
        if (m_pSrchObj != nullptr)
            m_pSrchObj->SetChanTime(meas);
        return;
    }
    if (m_pAidFilter == nullptr)
        return;
    if (m_bHeldMeas != 0)
        m_pAidFilter->SetHeldMeas(meas);
    else
        m_pAidFilter->SetDSPMeas(meas);
}

// Held measurements are logged 80 higher to keep them distinct: satellite 5 appears as 85.
uint8_t TpDspBase::LogId() const { return static_cast<uint8_t>(m_ucSvId + (m_bHeldMeas ? 80 : 0)); }

void TpDspBase::LogAlgoStart(const TpMeAidParams* aid)
{
    // The filter learns of the channel's algorithm whether or not logging is on, so this must stay
    // ahead of the early return.
    if (m_pAidFilter != nullptr)
        m_pAidFilter->SetChannelMeas(
            static_cast<uint8_t>(m_scChan), m_ucSvId, static_cast<uint16_t>(m_ulAlgo), aid, false);
    if (!TpUtlSlogCodec::IsWanted(m_pSlogOut))
        return;
    // Record 10: which algorithm starts on the channel, with what it was aided.
    TpUtlSlogCodec record;
    record.StartRecord(10, 5);
    record.PutU8(LogId());
    record.PutS8(m_scChan);
    record.PutU8(static_cast<uint8_t>(m_ulAlgo));
    record.PutU8(m_bZoom);
    record.PutU8(m_ucCoh);
    record.PutU8(m_bAidOwner);
    // Without aiding the record keeps its layout, with zeros and an empty set in place of the
    // values.
    record.PutDouble(aid != nullptr ? aid->codeTime : 0.0);
    record.PutDouble(aid != nullptr ? aid->dop : 0.0);
    record.PutSet(aid != nullptr ? aid->flags : TpUtlSet());
    record.WriteRecord(m_pSlogOut);
}

void TpDspBase::LogAlgoEnd()
{
    // Satellite 0 and algorithm 0 take the place of what LogAlgoStart entered for the channel.
    if (m_ulAlgo > 0 && m_pAidFilter != nullptr)
        m_pAidFilter->SetChannelMeas(static_cast<uint8_t>(m_scChan), 0, 0, nullptr, false);
    if (!TpUtlSlogCodec::IsWanted(m_pSlogOut))
        return;
    // Record 11: the algorithm on the channel ended.
    TpUtlSlogCodec record;
    record.StartRecord(11, 6);
    record.PutU8(LogId());
    TpUtlSet owner;
    if (m_bAidOwner)
        owner.Set(1);
    record.PutSet(owner);
    record.PutS8(m_scChan);
    record.WriteRecord(m_pSlogOut);
}

// --- Integration patterns ---

uint32_t TpDspBase::GetCohPatternB(bool flag, uint8_t coh) const
{
    // The constructor sets 2, 10 or 20. The 2 ms case is settled first, and the tables below tell
    // just the other two apart.
    const uint8_t sym = m_ucBitMs;
    if (sym == 2) {
        if (!flag)
            return 0x81;
        return coh == 1 ? 0x281 : 0x81;
    }
    if (sym != 10 && sym != 20)
        return 0x81;
    if (!flag) {
        switch (coh) {
        case 1:
            return 0x30281;
        case 2:
            return 0x281;
        case 5:
        case 6:
            return 0x81;
        default:
            break;
        }
    } else {
        switch (coh) {
        case 1:
            return sym == 10 ? 0x40281 : 0xA040281;
        case 2:
            return sym == 10 ? 0x281 : 0x50281;
        case 4:
        case 10:
        case 20:
        case 40:
        case 80:
            return 0x81;
        case 5:
            return sym == 10 ? 0x81 : 0x281;
        default:
            break;
        }
    }
    // Reached by lengths without an entry, such as 4 with the flag off: the assertion is raised
    // and the shortest pattern is returned.
    TpLog::AssertFailed(kModule, __LINE__);
    return 0x81;
}

// Overrides three results of GetCohPatternB when the flag is set: length 1 for both symbol
// lengths, and length 5 at 20 ms, which there yields 0x281 and here 0x81. Everything else is
// passed through.
uint32_t TpDspBase::GetCohPatternA(bool flag, uint8_t coh) const
{
    const uint8_t sym = m_ucBitMs;
    if (flag && (sym == 10 || sym == 20)) {
        if (coh == 1)
            return sym == 10 ? 0x85 : 0xA85;
        if (coh == 5)
            return 0x81;
    }
    return GetCohPatternB(flag, coh);
}

// Looks from the top byte down for the first with bit 7 set and returns its low seven bits. For
// 0x281 the byte 0x02 is skipped and 0x81 gives 1; 0x85 gives 5.
uint8_t TpDspBase::DecodeCohPattern(uint32_t code)
{
    // Marks the lowest byte, so the search ends there at the latest; a code of 0 gives 0.
    code |= 0x80;
    for (int b = 3; b >= 0; --b) {
        const uint32_t byte = (code >> (8 * b)) & 0xFF;
        if (byte & 0x80)
            return static_cast<uint8_t>(byte & 0x7F);
    }
    return 0;
}

// --- Channel programming ---

double TpDspBase::CarrierHz() const
{
    // GLONASS channels lie 562.5 kHz apart: number -7 gives 1598.0625 MHz. The other systems share
    // the L1 carrier.
    return m_bGlns ? 1602000000.0 + m_scGlnsK * 562500.0 : 1575420000.0;
}

double TpDspBase::NominalIfHz() const
{
    const TpMeAsicCfg* cfg = Cfg();
    if (cfg == nullptr)
        return 0.0;
    // The range test keeps the table index between 0 and 13.
    if (m_scGlnsK != -8 && m_scGlnsK >= -7 && m_scGlnsK <= 6)
        return cfg->m_dGlnsIf[m_scGlnsK + 7];
    return cfg->m_dIfFreqHz;
}

uint32_t TpDspBase::CarrierNcoInc(double dop) const
{
    const TpMeAsicCfg* cfg = Cfg();
    if (cfg == nullptr)
        return 0;
    int32_t zero = cfg->m_lCarrierNco4ZeroDoppler;
    double rate = cfg->m_dL1Rate;
    if (m_bGlns) {
        zero = cfg->m_lGlnsNco[m_scGlnsK + 7];
        rate = cfg->m_dGlnsRate[m_scGlnsK + 7];
    }
    // Done in unsigned arithmetic so that a negative Doppler step wraps cleanly. With a sign
    // product of 1, a step of -5 becomes 2^32 - 5, and subtracting it raises the word by 5.
    const uint32_t step = static_cast<uint32_t>(cfg->m_lIF * cfg->m_lIDP)
        * static_cast<uint32_t>(TpRound(dop * rate));
    return static_cast<uint32_t>(zero) - step;
}

uint32_t TpDspBase::CodeNcoInc(bool zoom, double dop, bool glnsRate) const
{
    const TpMeAsicCfg* cfg = Cfg();
    const double perHz = cfg != nullptr ? cfg->m_dCountsPerHz : 0.0;
    const double rate = glnsRate ? (zoom ? 2555000.0 : 1022000.0) : (zoom ? 5115000.0 : 2046000.0);
    // The code rate scales with Doppler: 1e-6 adds 5.115 Hz to 5.115 MHz. The 0.5 rounds to the
    // nearest count, and the low 32 bits of the result form the word.
    return static_cast<uint32_t>(static_cast<int64_t>((1.0 + dop) * rate * perHz + 0.5));
}

float TpDspBase::CarrierIncToFreq(uint32_t inc) const
{
    const TpMeAsicCfg* cfg = Cfg();
    // A zero scale would divide by zero; the result is then 0, as it is without a configuration.
    if (cfg == nullptr || cfg->m_dCountsPerHz == 0.0)
        return 0.0f;
    // The carrier word is a two's-complement frequency: a plan with a negative IF programs
    // words above 2^31.
    const float f
        = static_cast<float>(NominalIfHz() - static_cast<int32_t>(inc) / cfg->m_dCountsPerHz);
    return f * static_cast<float>(cfg->m_lIF * cfg->m_lIDP);
}

void TpDspBase::ProgramM1Normal(uint8_t coh, uint16_t nonCoh, double dop)
{
    // Must be cleared before the call, because ProgramM1Zoom reads the flag to choose its words
    // and does not set it.
    m_bZoom = 0;
    m_bM1Mode = 1;
    ProgramM1Zoom(coh, nonCoh, dop, false);
}

// Serves both resolutions, as m_bZoom decides, so the caller sets that flag first. Without a chip
// just the mode and coherent length are recorded, and m_bProgrammed and the stored NCO words stay
// as they were.
void TpDspBase::ProgramM1Zoom(uint8_t coh, uint16_t nonCoh, double dop, bool longDwell)
{
    m_bM1Mode = 1;
    m_ucCoh = coh;
    TpMeAsicCfg* cfg = Cfg();
    if (cfg == nullptr || m_pChip == nullptr)
        return;
    const bool glnsMode = cfg->m_bGlnsCapable != 0 && m_bGlns;
    const bool revFamily = cfg->IsAsicRev14or15() || cfg->IsAsicRev16or17();
    uint32_t p = 0;
    if (m_pAidFilter != nullptr)
        p = m_pAidFilter->GetFactoryA();
    // A nonzero number from the filter replaces the satellite's own PRN; ProgramTrack has no such
    // override.
    if (p == 0)
        p = m_ucPrn;
    bool altCode = false;
    // The two higher PRN ranges are folded into the six-bit field: 120 to 138 become 1 to 19 and
    // 193 to 197 become 20 to 24. Bit 14 of word 0 then tells them from ordinary PRNs of the same
    // number.
    if (p >= 120 && p <= 138) {
        p -= 119;
        altCode = true;
    } else if (p >= 193 && p <= 197) {
        p -= 173;
        altCode = true;
    }
    p &= 0x3F;
    uint32_t w0 = (1u << 17) | (1u << 22);
    if (cfg->m_bChanFlagA == 0)
        w0 |= 1u << 21;
    if (cfg->m_bChanFlagB != 0)
        w0 |= 1u << 31;
    if (altCode)
        w0 |= 1u << 14;
    // In GLONASS mode bit 30 takes the place of the PRN in word 0. Otherwise the chip revision
    // decides whether the PRN goes here or into word 2.
    if (glnsMode)
        w0 |= 1u << 30;
    else if (revFamily)
        w0 |= p << 24;
    uint32_t w2 = static_cast<uint32_t>((coh - 1) & 0xFF) << 24;
    if (!revFamily)
        w2 |= p << 18;
    // Counts are stored less one, so 20 is written as 19. Zero cannot be written that way and sets
    // bit 16 instead.
    if (nonCoh == 0)
        w2 |= 1u << 16;
    else
        w2 |= static_cast<uint32_t>(nonCoh - 1) & 0xFFFF;
    uint32_t w3;
    uint32_t w4 = (13u << 24) | (8u << 16) | (1u << 15) | (1u << 14);
    if (!m_bZoom) {
        w3 = glnsMode ? 0x4000484Au : 0x40001E20u;
        w4 |= 2u | (1u << 8);
    } else {
        w3 = glnsMode ? 0xC03C481Au : 0xC0585C0Au;
        w4 |= (longDwell ? 124u : 6u) | (1u << 13);
    }
    if (glnsMode)
        w4 |= 1u << 10;
    const uint32_t carrier = CarrierNcoInc(dop);
    const uint32_t code = CodeNcoInc(m_bZoom != 0, dop, glnsMode);
    TpMeRegPckt pkt(m_pChip, 0, 8);
    pkt.SetWord(0, w0);
    pkt.SetWord(1, m_bZoom ? 0x0000002Cu : 0x4000002Cu);
    pkt.SetWord(2, w2);
    pkt.SetWord(3, w3);
    pkt.SetWord(4, w4);
    pkt.SetWord(5, carrier);
    pkt.SetWord(6, code);
    pkt.SetWord(7, 0x4000000Du);
    pkt.Send(static_cast<uint8_t>(m_scChan));
    // ProcessTrig uses the stored code word only when this flag is set, and ProcessChanTime
    // compares the stored carrier word with what it measures, so both words must match the packet
    // just sent.
    m_bProgrammed = 1;
    m_bWin13Ok = 1;
    m_ulCarrierInc = carrier;
    m_ulCodeInc = code;
}

void TpDspBase::ProgramTrack(uint8_t coh, uint16_t nonCoh, uint8_t word9, double dop)
{
    // Sets the resolution itself, unlike ProgramM1Zoom; GetSampleRate and the time base depend on
    // this flag from here on.
    m_bZoom = 1;
    m_bM1Mode = 0;
    m_ucCoh = coh;
    TpMeAsicCfg* cfg = Cfg();
    if (cfg == nullptr || m_pChip == nullptr)
        return;
    const bool glnsMode = cfg->m_bGlnsCapable != 0 && m_bGlns;
    const bool revFamily = cfg->IsAsicRev14or15() || cfg->IsAsicRev16or17();
    uint32_t p = m_ucPrn;
    bool altCode = false;
    if (p >= 120 && p <= 138) {
        p -= 119;
        altCode = true;
    } else if (p >= 193 && p <= 197) {
        p -= 173;
        altCode = true;
    }
    p &= 0x3F;
    uint32_t w0 = (1u << 17) | (1u << 22);
    if (cfg->m_bChanFlagA == 0)
        w0 |= 1u << 21;
    if (cfg->m_bChanFlagB != 0)
        w0 |= 1u << 31;
    if (altCode)
        w0 |= 1u << 14;
    if (glnsMode)
        w0 |= 1u << 30;
    else if (revFamily)
        w0 |= p << 24;
    uint32_t w2 = static_cast<uint32_t>((coh - 1) & 0xFF) << 24;
    if (!revFamily)
        w2 |= p << 18;
    if (nonCoh == 0)
        w2 |= 1u << 16;
    else
        w2 |= static_cast<uint32_t>(nonCoh - 1) & 0xFFFF;
    // Stays zero when there is no non-coherent count, as in the grid search, which passes 0.
    uint32_t w4 = 0;
    if (nonCoh != 0)
        w4 = (1u << 13) | (13u << 24) | (8u << 16) | (1u << 15) | (glnsMode ? 1u << 10 : 0u);
    const uint32_t carrier = CarrierNcoInc(dop);
    const uint32_t code = CodeNcoInc(true, dop, glnsMode);
    TpMeRegPckt pkt(m_pChip, 0, 10);
    pkt.SetWord(0, w0);
    pkt.SetWord(1, 0x0000002Cu);
    pkt.SetWord(2, w2);
    pkt.SetWord(3, glnsMode ? 0xA0004802u : 0xA0005C02u);
    pkt.SetWord(4, w4);
    pkt.SetWord(5, carrier);
    pkt.SetWord(6, code);
    pkt.SetWord(7, m_bTrackLong ? 0x0000000Du : 0x0000001Cu);
    pkt.SetWord(8, 0);
    // The top byte is 5 without a non-coherent count and 6 with one, and four bits of the argument
    // go in at bit 8. The grid search passes 0 and 3, which gives 0x05000300.
    pkt.SetWord(9, ((nonCoh == 0 ? 5u : 6u) << 24) | (static_cast<uint32_t>(word9 & 0xF) << 8));
    pkt.Send(static_cast<uint8_t>(m_scChan));
    m_bProgrammed = 1;
    m_bWin13Ok = 1;
    m_ulCarrierInc = carrier;
    m_ulCodeInc = code;
}

void TpDspBase::ProgramCw(uint8_t coh, uint8_t step, uint16_t nonCoh, double dop, bool flag)
{
    m_bZoom = 1;
    m_bM1Mode = 0;
    m_ucCoh = coh;
    TP_LOG(143, "%sProgramCw prn %u coh %f noncoh %u dopPpu %.9f", "TpDspBase::", m_ucPrn,
        step == 93 ? static_cast<double>(coh) : step / 93.0, static_cast<unsigned>(nonCoh), dop);
    TpMeAsicCfg* cfg = Cfg();
    if (cfg == nullptr || m_pChip == nullptr)
        return;
    const bool revFamily = cfg->IsAsicRev14or15() || cfg->IsAsicRev16or17();
    uint32_t w0 = (1u << 17) | (1u << 22);
    if (cfg->m_bChanFlagA == 0)
        w0 |= 1u << 21;
    if (!flag)
        w0 |= 1u << 30;
    // Here the PRN is left out for GLONASS satellites in general, not just when the chip has the
    // GLONASS mode.
    if (revFamily && !m_bGlns)
        w0 |= static_cast<uint32_t>(m_ucPrn & 0x3F) << 24;
    uint32_t w2 = static_cast<uint32_t>((coh - 1) & 0xFF) << 24;
    if (!revFamily)
        w2 |= static_cast<uint32_t>(m_ucPrn & 0x3F) << 18;
    if (nonCoh == 0)
        w2 |= 1u << 16;
    else
        w2 |= static_cast<uint32_t>(nonCoh - 1) & 0xFFFF;
    uint32_t w4 = 0;
    if (nonCoh != 0)
        w4 = (1u << 13) | (13u << 24) | (8u << 16) | (1u << 15);
    const uint32_t carrier = CarrierNcoInc(dop);
    const uint32_t code = CodeNcoInc(true, dop, cfg->m_bGlnsCapable != 0 && m_bGlns);
    TpMeRegPckt pkt(m_pChip, 0, 10);
    pkt.SetWord(0, w0);
    pkt.SetWord(1, 0x0030002Cu);
    pkt.SetWord(2, w2);
    pkt.SetWord(3, static_cast<uint32_t>(step) * 256u + 0x9FFFFF02u);
    // The addition carries into the upper bytes. A step of 93 adds 0x5D00 and gives 0xA0005C02,
    // and 73 gives 0xA0004802, the two words that ProgramTrack writes in this place.
    pkt.SetWord(4, w4);
    pkt.SetWord(5, carrier);
    pkt.SetWord(6, code);
    pkt.SetWord(7, 0x0030000Du);
    pkt.SetWord(8, 0);
    pkt.SetWord(9, (6u << 24) | (1u << 8));
    pkt.Send(static_cast<uint8_t>(m_scChan));
    m_bProgrammed = 1;
    m_bWin13Ok = 1;
    m_ulCarrierInc = carrier;
    m_ulCodeInc = code;
}

// --- Time base ---

double TpDspBase::WrapToInt32Range(double x)
{
    // Meant for the difference of two 32-bit counters, so one turn is enough: 3000000000 becomes
    // -1294967296. Values exactly at either limit are left as they are.
    if (x < -2147483648.0)
        return x + kTwo32;
    if (x > 2147483648.0)
        return x - kTwo32;
    return x;
}

double TpDspBase::GetAidTime(const TpMeAidParams& aid) { return aid.codeTime; }

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
TpDspBase::SplitTime TpDspBase::SplitTimeMs(double t)
{
    SplitTime out;
    // Whole milliseconds, still in seconds, with a tiny amount added. The rest is taken against
    // this sum, so the two parts add up to t: 1.2345 gives about 1.234 and 0.0005.
    out.ms = std::floor(t * 1000.0) / 1000.0 + 1e-12;
    out.rest = (t * 1000.0 - out.ms * 1000.0) / 1000.0;
    return out;
}

double TpDspBase::BitOffsetToTime(uint8_t offsetMs, double dop) const
{
    // Takes off one symbol at most, so the offset has to be below two symbols for the result to
    // lie within one.
    if (offsetMs >= m_ucBitMs)
        offsetMs = static_cast<uint8_t>(offsetMs - m_ucBitMs);
    // The result is negative or zero and is meant to be added to a time stamp: 15 gives about
    // -0.015 s, stretched or shrunk by the Doppler.
    return static_cast<int8_t>(offsetMs) * -0.001 * (1.0 - dop);
}

double TpDspBase::GetSampleRate() const
{
    const TpMeAsicCfg* cfg = Cfg();
    const bool glns = m_bGlns && cfg != nullptr && cfg->m_bGlnsCapable != 0;
    if (glns)
        return m_bZoom ? 2555000.0 : 1022000.0;
    return m_bZoom ? 5115000.0 : 2046000.0;
}

// Comes to 5 when zoomed and 2 otherwise for both code rates, for example 2555000 / 511000 = 5.
float TpDspBase::GetSamplesPerChip() const
{
    const TpMeAsicCfg* cfg = Cfg();
    const bool glns = m_bGlns && cfg != nullptr && cfg->m_bGlnsCapable != 0;
    return static_cast<float>(GetSampleRate() * (glns ? 1.0 / 511000.0 : 1.0 / 1023000.0));
}

void TpDspBase::ProcessTrig(const TpMeRspPckt& rsp)
{
    const TpMeAsicCfg* cfg = Cfg();
    // A trigger starts a new time base: the next channel-time response is treated as the first
    // block and computes the start offset again.
    m_bFirstBlock = 1;
    m_bPrevBlockValid = 0;
    m_bSeqOk = 1;
    const uint32_t w0 = rsp.GetWord(0);
    const uint32_t w1 = rsp.GetWord(1);
    m_ucM3Dlys = static_cast<uint8_t>((w1 >> 24) & 0xF);
    m_bTrigFlagA = (w1 >> 20) & 1;
    m_bTrigFlagB = (w1 >> 28) & 1;
    m_bZoom = (w1 >> 19) & 1;
    m_ucStartFrac = (w1 >> 18) & 1 ? static_cast<uint8_t>(rsp.GetBits(3, 24, 0xFF)) : 0;
    const double hsHz = cfg != nullptr ? cfg->m_dHsClkHz : 0.0;
    // The start fraction is in 1/256 sample, and the code word times the clock rate is the sample
    // rate scaled by 2^32. A fraction of 128 at 5.115 MHz makes about 98 ns. Without a programmed
    // word or a clock rate the advance is 0, which avoids dividing by zero.
    const double advance = (m_bProgrammed && m_ulCodeInc != 0 && hsHz > 0.0)
        ? (m_ucStartFrac * kTwo24) / (static_cast<double>(m_ulCodeInc) * hsHz)
        : 0.0;
    m_ulLastHsClk = w0;
    // The clock reference is moved on to this count before its count and time are read below, so
    // the order matters.
    if (m_pChip != nullptr && m_pChip->Router() != nullptr)
        m_pChip->Router()->AdvanceClockRef(w0);
    const uint32_t refCount = cfg != nullptr ? cfg->m_ulClkRefCount : 0;
    const double tick = cfg != nullptr ? cfg->m_dSecsPerTick : 0.0;
    const double refTime = cfg != nullptr ? cfg->m_dClkRefTime : 0.0;
    // The unsigned difference read as signed survives a counter wrap: a count of 5 against a
    // reference of 0xFFFFFFFB gives 10 ticks.
    const double delta = static_cast<double>(static_cast<int32_t>(w0 - refCount));
    m_dTrigTime = (WrapToInt32Range(delta) - 9.0) * tick + refTime;
    const double t = m_dTrigTime * 1000.0;
    // A trigger less than 0.1 us short of the next millisecond, such as 1234.99995 ms, would count
    // to the wrong one. The restart is requested, but the rest of the response is still processed.
    if ((t - std::floor(t)) * 10000.0 > 9999.0) {
        PostToSo(DSP2SO_RESTARTME_WRONGTRIGGER, 0);
        TP_LOG(135, "PRN %u chan %u issued DSP2SO_RESTARTME_WRONGTRIGGER, TrigMs:%lf", m_ucPrn,
            static_cast<unsigned>(m_scChan), t);
    }
    m_dTimeStampSecs = m_dTrigTime - advance;
    m_dHsDf = 0.0;
    m_dCarrCycles = 0.0;
    // Epoch counting is rebuilt from the filter's record at the trigger millisecond. If that
    // record has no epoch, the assertion is raised and the old count stays.
    if (cfg != nullptr && cfg->m_bEpochRecon != 0 && m_bWipeOff != 0 && m_pAidFilter != nullptr) {
        const TpMeSigMeas rec
            = m_pAidFilter->GetSigMeasAtMs(m_ucSvId, TpDoubleToU32(m_dTrigTime * 1000.0));
        if (rec.flags.IsSet(TP_SIGMEAS_EPOCH)) {
            m_ulEpCnt = rec.epochCount;
            m_bWipeOff = 1;
            TP_LOG(95,
                "TpDspBase::ProcessTrig(Glns epochcnt update) (PRN %hu chan %hu): "
                "reconstructing epoch count = %lu, wipeoffenable:%d",
                static_cast<unsigned short>(m_ucSvId), static_cast<unsigned short>(m_scChan),
                static_cast<unsigned long>(m_ulEpCnt), 1);
        } else {
            TpLog::AssertFailed(kModule, __LINE__);
        }
    }
    TP_LOG(95, "<%sProcessTrigger><CHN%d><PRN%d><TrigTime=%.8fms><dCodePhaseAdvance=%f,M3Dlys:%d>",
        "TpDspBase::", m_scChan, m_ucSvId, m_dTimeStampSecs * 1000.0, advance, m_ucM3Dlys);
}

// Gives the clock ticks since the previous response, or -1 when the first measured carrier word
// does not match the programmed one. The time stamp, carrier deviation and both counters are
// updated in either case.
double TpDspBase::ProcessChanTime(const TpMeRspPckt& rsp)
{
    const TpMeAsicCfg* cfg = Cfg();
    if (m_pChip != nullptr && m_pChip->Router() != nullptr)
        m_pChip->Router()->AdvanceClockRef(rsp.GetWord(0));
    const double hsHz = cfg != nullptr ? cfg->m_dHsClkHz : 1.0;
    const double tick = cfg != nullptr ? cfg->m_dSecsPerTick : 0.0;
    const uint32_t refCount = cfg != nullptr ? cfg->m_ulClkRefCount : 0;
    const double refTime = cfg != nullptr ? cfg->m_dClkRefTime : 0.0;
    const uint32_t w0 = rsp.GetWord(0);
    const uint32_t w1 = rsp.GetWord(1);
    // The second word holds three fields: the low byte is a fraction of a clock tick, the next a
    // fraction of a carrier cycle, and the upper 16 bits the cycle counter.
    const double subTick = (w1 & 0xFF) / 256.0;
    const double cycleFrac = ((w1 >> 8) & 0xFF) / 256.0;
    const uint32_t counter = w1 >> 16;
    const bool glnsChip = m_bGlns && cfg != nullptr && cfg->m_bGlnsCapable != 0;
    const double samplesPerMs
        = glnsChip ? (m_bZoom ? 2555.0 : 1022.0) : (m_bZoom ? 5115.0 : 2046.0);
    TP_LOG(95, "<%sPrcChnTm><%d,%d><HsClk=%lu-%lu=%lu>", "TpDspBase::", m_scChan, m_ucPrn,
        static_cast<unsigned long>(w0), static_cast<unsigned long>(m_ulLastHsClk),
        static_cast<unsigned long>(w0 - m_ulLastHsClk));
    // Unsigned subtraction gives the right tick count across a counter wrap; it must be taken
    // before the stored count is replaced.
    const uint32_t delta = w0 - m_ulLastHsClk;
    m_ulLastHsClk = w0;
    m_dTimeStampSecs = refTime
        + WrapToInt32Range(static_cast<double>(w0) - subTick - static_cast<double>(refCount))
            * tick;
    const double c = counter + cycleFrac;
    double w = c - m_dCarrCycles;
    // The cycle counter has 16 bits: from 65530.5 to 4.5 the difference is -65526, which becomes
    // 10 cycles.
    while (w < 0.0)
        w += 65536.0;
    m_dCarrCycles = c;
    const double expected = NominalIfHz() * delta / hsHz;
    const double ax = std::fabs(expected);
    // Adds the whole counter turns that bring the reading nearest to the expected count. With
    // 200000 expected and a reading of 3000, three turns are added, giving 199608. This holds
    // while the true count is within half a turn of the nominal one.
    double measured = w + 65536.0 * std::floor((std::trunc(ax) - w + 32768.0) / 65536.0);
    // The turns were resolved on magnitudes, so the sign of a negative IF is put back here.
    if (expected < 0.0)
        measured = -measured;
    m_dHsDf += measured - expected;
    TP_LOG(143, "ProcessChanTime PRN %u chan0 %u", m_ucPrn, static_cast<unsigned>(m_scChan));
    bool mismatch = false;
    if (m_bFirstBlock != 0) {
        TP_LOG(143, " - first block, m_ulCarrierInc not updated");
        const double f = m_ucStartFrac / 256.0;
        // Code samples still to run in the first block, less the fraction already done at the
        // trigger.
        const double n = m_usFirstBlockMs * samplesPerMs - f;
        const double inc = m_ulCodeInc != 0 ? static_cast<double>(m_ulCodeInc) : 1.0;
        // The first clock tick at which those samples are complete; the phase beyond the boundary
        // is taken off again below, so tt is the boundary itself in fractional ticks.
        const double l = std::ceil(n * kTwo32 / inc);
        const float r = static_cast<float>(std::fmod(l * inc + m_ucStartFrac * kTwo24, kTwo32));
        const double tt = l - r / inc;
        // The computed end of the first block minus the raw stamp. It is added to this stamp and
        // to those of later blocks, so they all refer to the code boundary and not to the moment
        // of the response.
        m_dStartOffset = tt * tick + m_dTrigTime - m_dTimeStampSecs;
        m_bFirstBlock = 0;
        // Cleared before this block is added below, so the count includes the first block. With
        // wipe-off on, the count that ProcessTrig may have rebuilt is kept.
        if (m_bWipeOff == 0)
            m_ulEpCnt = 0;
        m_bPrevBlockValid = 1;
    } else if (delta != 0) {
        // Cycles per tick scaled to 32 bits: 1000000 cycles in 4000000 ticks give a word near
        // 2^30. A zero tick count does not get here, as it would divide by zero.
        const int32_t estimated = TpDoubleToS32(measured / delta * kTwo32 - 0.5);
        // The comparison is made once after a trigger, on the second block. Later blocks take the
        // measured word without checking it.
        if (m_bPrevBlockValid != 0) {
            m_bPrevBlockValid = 0;
            if (std::fabs(static_cast<double>(static_cast<uint32_t>(estimated))
                    - static_cast<double>(m_ulCarrierInc))
                > 1.5)
                mismatch = true;
            TP_LOG(95,
                "DspBase::ProcessChanTime: lEstimatedNco:%08x  m_ulCarrierInc:%08x  "
                "CorrelatorFreq:%.2f  ulHsDelta:%d  ratio:%.12f",
                static_cast<unsigned>(estimated), static_cast<unsigned>(m_ulCarrierInc),
                measured / (delta * tick), static_cast<int>(delta), measured / delta);
        }
        // From here on the stored word is the measured one, and Doppler values read back through
        // CarrierIncToFreq follow the channel.
        m_ulCarrierInc = static_cast<uint32_t>(estimated);
        TP_LOG(143, " - m_ulCarrierInc updated to %lu (0x%08x)",
            static_cast<unsigned long>(m_ulCarrierInc), static_cast<unsigned>(m_ulCarrierInc));
    }
    TP_LOG(95, "<HsDf PRN%hu, Chan%hu)=%f><TimeLms=%f+%f=%f>", static_cast<unsigned short>(m_ucPrn),
        static_cast<unsigned short>(m_scChan), m_dHsDf, m_dTimeStampSecs * 1000.0,
        m_dStartOffset * 1000.0, (m_dTimeStampSecs + m_dStartOffset) * 1000.0);
    m_dTimeStampSecs += m_dStartOffset;
    if (m_usBlockMs != 0) {
        // Converted as the phone does: saturated to 32 bits, then the low 8 bits kept.
        const uint8_t k = static_cast<uint8_t>(
            TpDoubleToU32(std::floor(delta * tick * 1000.0 / m_usBlockMs + 0.5)));
        // The elapsed time is rounded to whole blocks, so 199.9998 ms at 100 ms a block counts as
        // 2 and adds 200 to both counters. A response missed in between is thus made up for.
        m_ulSysCnt += static_cast<uint32_t>(k) * m_usBlockMs;
        m_ulEpCnt += static_cast<uint32_t>(k) * m_usBlockMs;
    }
    TP_LOG(95, "SvId%d, sysCnt:%lu, epCnt:%lu", m_ucSvId, static_cast<unsigned long>(m_ulSysCnt),
        static_cast<unsigned long>(m_ulEpCnt));
    return mismatch ? -1.0 : static_cast<double>(delta);
}

int TpDspBase::ResetAlignment()
{
    m_sAlignCnt = 0;
    m_lAlignRef = -1;
    return 0;
}

void TpDspBase::CheckAlignment(double s, bool aligned, bool known, uint16_t blocks)
{
    // Without wipe-off, known bit edges end the check with a restart request, whose parameter is 0
    // if the bits were aligned and 1 if not.
    if (m_bWipeOff == 0 && known) {
        PostToSo(DSP2SO_RESTARTME, aligned ? 0 : 1);
        TP_LOG(135, "SvId %u chan %u issued DSP2SO_RESTARTME:bitsaligned %s,par %s", m_ucSvId,
            static_cast<unsigned>(m_scChan), aligned ? "true" : "false",
            aligned ? "false" : "true");
        return;
    }
    // With wipe-off running the blocks must lie on the bits, so a misalignment is reported as an
    // error and no move is considered.
    if (m_bWipeOff != 0 && !aligned) {
        PostToSo(DSP2SO_GLNSWIPEOFF_ERROR, 0);
        TP_LOG(135, "SvId %u chan %u issued DSP2SO_GLNSWIPEOFF_ERROR:bitsknown %s, bitsaligned %s",
            m_ucSvId, static_cast<unsigned>(m_scChan), known ? "true" : "false", "false");
        return;
    }
    if (m_pSrchObj == nullptr || !m_pSrchObj->GetGroupCounter()) {
        TP_LOG(135,
            "Chan %u SvId %u CheckAlignment dTimeStampSecs = %.9f usNumBlocksPerMsmtIntvl = %hu : "
            "IsItOkToMove() returned false",
            static_cast<unsigned>(m_scChan), m_ucSvId, s, blocks);
        return;
    }
    // The satellite's window at the group's target time: its code time there is the chip
    // time the blocks of a channel started on that target line up with.
    TpMeAidParams aid;
    if (m_pAidFilter != nullptr)
        // An empty window leaves the cleared parameters, which the caller reads.
        (void)m_pAidFilter->GetMeAcqWindow(
            m_ucSvId, &aid, static_cast<double>(m_pSrchObj->GetTargetTimeLms()), TpUtlSet());
    const double target = GetAidTime(aid);
    const int interval = blocks * m_usBlockMs;
    // Keeps a zero interval out of the modulo below.
    if (interval <= 0)
        return;
    const int d = TpDoubleToS32(std::floor(std::fabs(s - target) * 1000.0 + 0.5));
    // Folds the distance to the nearest block boundary. With an interval of 100 ms, a distance of
    // 295 leaves 95, which becomes -5 and passes, while 230 leaves 30 and calls for a move.
    int delta = d % interval;
    if (delta >= interval / 2)
        delta -= interval;
    TP_LOG(135,
        "Chan %u PRN %u CheckAlignment dTargetTime %.9f dTimeStampSecs %.9f msmtIntvlInMs %d "
        "sDelta %hd",
        static_cast<unsigned>(m_scChan), m_ucPrn, target, s, interval, static_cast<short>(delta));
    // Up to 12 ms either way is tolerated, and once there is a first fix the channel is left where
    // it is.
    if ((delta >= -12 && delta <= 12) || HasFirstFix())
        return;
    PostToSo(DSP2SO_MOVEME, 0);
    // The counter that admitted this check is reset together with the request.
    m_pSrchObj->ResetGroupCounter();
    TP_LOG(135, "SvId %u chan %u issued DSP2SO_MOVEME, sDelta = %hd", m_ucSvId,
        static_cast<unsigned>(m_scChan), static_cast<short>(delta));
}
