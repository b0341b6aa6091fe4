// The BAT object's life on its channel, the programming of the block-tracking loops, the power
// reference, the intake of the chip's block reports and the data-bit alignment test.
#include "TpDspBat.h"

#include <cmath>
#include <cstdlib>

#include "TpLog.h"
#include "TpMeAidParams.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "zjx/base/byte_order.h"

namespace {

const char kModule[] = "tpdsp_bat";
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// A signed 16-bit field times the chip's integer scale factor, kept as a signed 16-bit value.
int16_t Scaled16(uint32_t raw, const TpMeAsicCfg* cfg)
{
    const int32_t p = cfg != nullptr ? cfg->m_lScaleP : 1;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(
        static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(raw))) * p)));
}

} // namespace

TpDspBat::TpDspBat(uint8_t svId, int8_t chan, uint8_t group, int8_t soIdx, TpMeEvtRouter* router,
    TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
    const TpUtlSet& sigSet, bool aidOwner)
    : TpDspBase(&BAT_initial, svId, chan, true, group, aidOwner, soIdx, router, aidFilter, srchObj,
        chip, sigSet),
      m_otDspFilt(this, m_pSysParams, aidFilter, srchObj),
      m_otCorrStore(svId, static_cast<uint8_t>(chan))
{
    for (int s = 0; s < 4; ++s)
        m_aotBitBuf[s].Attach(m_aucBits[s], sizeof m_aucBits[s]);
    m_otEnergyVec = TpMeCorrPeak{};
    CheckHook(0x4110);
    if (m_bBat == 0)
        TpLog::AssertFailed(kModule, 197);
    if (m_bSbas != 0)
        TpLog::AssertFailed(kModule, 198);
    Init();
    StartAndRegister();
    m_dPhaseAtBlock = 0.0;
}

TpDspBat::~TpDspBat()
{
    if (m_pViterbiMem != nullptr) {
        TpLog::AssertFailed(kModule, 213);
        TpMeAsicCfg* cfg = Cfg();
        if (cfg != nullptr)
            cfg->FreeDspFilter(m_pViterbiMem);
        m_pViterbiMem = nullptr;
    }
}

void TpDspBat::Init()
{
    m_ulAlgo = 24;
    TP_LOG(119, "Size,m_otDspFilt,%ld\n", static_cast<long>(sizeof m_otDspFilt));
    m_fBlkI = m_fBlkQ = 0.0f;
    for (uint32_t& p : m_aulPow)
        p = 0;
    m_ucPowAux = 0;
    m_ucErrCntA = m_ucErrCntB = 0;
    m_bPhaseReset = 0;
    m_dBlkStartNco = 0.0;
    m_dCarrPhase = m_dFllPhase = 0.0;
    m_usLastCarrPhase = m_usLastFllPhase = 0;
    m_bPhaseTrack = 0;
    m_fPhaseVar = 0.0f;
    m_dTrackStartNco = m_dTrackStartPhase = 0.0;
    m_ucLossCntF = m_ucLossCntP = 0;
    m_ucDiffState = 0;
    m_ucViterbiCnt = 0;
    m_ucWeakSbasCnt = 0;
    m_usWeakCnt = 0;
    m_ucInvalidCnt = 0;
    m_bFirstMeas = 1;
    m_dBitsTime = 0.0;
    m_pViterbiMem = nullptr;
    if (m_bSbas != 0) {
        TpMeAsicCfg* cfg = Cfg();
        m_pViterbiMem = cfg != nullptr ? cfg->AllocDspFilter() : nullptr;
    }
    m_otCorrStore.Clear();
    ResetBlock();
}

void TpDspBat::ClearReportRecords()
{
    for (RptRecord& r : m_aotRpt)
        r.valid = 0;
}

void TpDspBat::ResetBlock()
{
    m_ulEnergyBlocks = 0;
    m_ucNextRpt = 1;
    m_ucBitPos = 0;
    ClearReportRecords();
    m_otBlkFlags.ClearAll();
    m_otBlkFlags.Set(kFlagNewBlock);
    for (float& e : m_afBitEnergy)
        e = 0.0f;
}

double TpDspBat::CarrierHzOf() const { return CarrierHz(); }

uint32_t TpDspBat::ShiftSaturate(uint32_t value, int32_t shift)
{
    if (shift < 0)
        return -shift >= 32 ? 0u : value >> -shift;
    if (shift >= 32)
        return 0xFFFFFFFFu;
    if (shift > 0 && (value >> (32 - shift)) != 0)
        return 0xFFFFFFFFu;
    return value << shift;
}

void TpDspBat::InitFromAid(const TpMeAidParams& aid)
{
    m_bTimeTagBitAligned = (aid.flags.IsSet(TP_AIDPAR_BIT_TIME) && m_bSbas == 0) ? 1 : 0;
    m_bDecodeQual = aid.flags.IsSet(TP_AIDPAR_CODE_MEAS) ? 1 : 0;
    m_bNavQual = aid.flags.IsSet(TP_AIDPAR_NAV) ? 1 : 0;
    m_usFirstBlockMs = 1000;
    m_usBlockMs = 200;
    LoopPrm p;
    p.mode = 0;
    p.fllPullIn = 30;
    p.optA = 0;
    p.optB = 1;
    p.optC = m_bSbas ? 0 : 1;
    p.optD = m_bSbas ? 0 : 1;
    p.optE = m_bSbas ? 0 : 1;
    p.coh = m_bSbas ? 2 : 1;
    p.pattern = DecodeCohPattern(GetCohPatternA(m_bTimeTagBitAligned != 0, p.coh));
    p.pllBw = 9.0f;
    p.fllBw = 3.0f;
    m_otLoopPrm = p;
    m_bProgrammed = 1;
    m_bWin13Ok = 1;
    m_ulCarrierInc = CarrierNcoInc(aid.dop);
    const TpMeAsicCfg* cfg = Cfg();
    m_ulCodeInc = CodeNcoInc(true, aid.dop, m_bGlns != 0 && cfg != nullptr && cfg->m_bGlnsCapable);
    m_otDspFilt.Init(m_ucSvId, m_scChan, aid.dop);
}

void TpDspBat::StartBat(double trigTime, double dop, const LoopPrm& p)
{
    if (m_pChip == nullptr)
        return;
    const uint8_t chan = static_cast<uint8_t>(m_scChan);
    {
        TpMeCmdPckt52 clear(m_pChip, 0, 0, 0);
        clear.Send(chan);
    }
    ProgramTrack(p.coh, 0, m_bSbas ? 3 : 7, dop);
    if (m_bGlns) {
        TpMeCmdPckt55 k(m_pChip, m_scGlnsK, false, 0);
        k.Send(chan);
    }
    ProgramLoops(p);
    if (m_otSigSet.IsSet(3)) {
        TpMeCmdPckt32 test(m_pChip, true);
        test.Send(chan);
    }
    TP_LOG(119, "StartBat (PRN %hu chan %hu): dTrigTime = %.12f dDopplerPpb = %.3f\n",
        static_cast<unsigned short>(m_ucSvId), static_cast<unsigned short>(m_scChan), trigTime,
        dop * 1e9);
    {
        TpMeCmdPckt29 start(m_pChip, trigTime, 4);
        start.Send(chan);
    }
    ReportEpochCntReset();
}

void TpDspBat::ProgramLoops(const LoopPrm& p)
{
    if (m_pChip == nullptr)
        return;
    const TpMeAsicCfg* cfg = Cfg();
    const double t = p.coh != 0 ? p.coh : 1;
    const uint8_t bitMs = m_ucBitMs;
    const bool sbas = m_bSbas != 0;
    const uint8_t s = sbas ? 1 : 0;
    const double x = p.pllBw * 1.2 * t * 0.001;
    const double y = p.fllBw * 1.89 * t * 0.001;
    const double k = sbas ? 1.0 : 5.0;
    auto round16 = [](double v) { return static_cast<uint16_t>(static_cast<int64_t>(v + 0.5)); };
    TpMeTrkLoopParams r;
    r.f1 = p.mode ? 2 : s;
    r.f2 = p.mode ? 2 : s;
    r.f3 = p.mode ? 2 : 1;
    r.f4 = sbas ? 0 : static_cast<uint8_t>(bitMs / p.coh);
    r.f5 = m_ucCmd46A;
    r.f6 = m_ucCmd46B;
    r.f7 = static_cast<uint16_t>(m_usBlockMs / p.coh);
    r.f8 = 0;
    r.f9 = round16(x * 131072.0);
    r.f10 = round16(x * x * 131072.0);
    r.f11 = round16(x * x * x * 2621440.0);
    r.f12 = round16(y * 1048576.0 * 0.45015815);
    r.f13 = round16(k * 2097152.0 * y * y / kPi);
    r.f14 = 10;
    r.f15 = GetCohPatternA(true, p.coh);
    r.f16 = p.optE;
    r.f17 = p.optB;
    r.f18 = p.optE ? p.optD : 0;
    r.f19 = p.optB ? p.optC : 0;
    r.f20 = 0;
    r.f21 = p.optA;
    r.f22 = static_cast<uint8_t>(k);
    r.f23 = 5;
    r.f24 = static_cast<uint32_t>(p.fllPullIn / (1000.0 / t) * 33554432.0);
    r.hasF25 = true;
    r.hasF26 = true;
    if (!sbas) {
        const uint8_t coh = p.coh;
        const float n = static_cast<float>(bitMs / coh);
        auto root = [&](int thr, int variant) {
            const float a = DbmToPower(m_pSysParams->v[thr], coh);
            return static_cast<uint32_t>(16.0f * FastSqrt(ScaledNoise(a, coh, n, variant) / 256.0f))
                & 0xFFFF;
        };
        r.f25 = root(3, 0) | (root(3, 1) << 16);
        r.f26 = static_cast<uint32_t>(PackFloat16(root(2, 0)))
            | (static_cast<uint32_t>(PackFloat16(root(2, 1))) << 16);
    }
    const uint32_t fe = cfg != nullptr ? cfg->m_ulRfType : 0;
    const bool narrow = fe == 1 || fe == 2 || fe == 4;
    r.f27 = narrow ? 832 : 1248;
    r.f28 = narrow ? 512 : 352;
    const uint8_t chan = static_cast<uint8_t>(m_scChan);
    TpMeCmdPckt12 loops(m_pChip, r, false);
    loops.Send(chan);
    TpMeCmdPckt17 enable(m_pChip, 0x110011);
    enable.Send(chan);
}

void TpDspBat::ProgramPowerRef(float ss)
{
    uint32_t pwrSum = 0;
    uint32_t ampSum = 0;
    uint32_t i = 0;
    bool all = true;
    for (const RptRecord& r : m_aotRpt) {
        if (r.valid == 0) {
            all = false;
            break;
        }
        const int32_t e = static_cast<int32_t>(r.pwrScale) - r.blkExp + 16;
        uint32_t pt = (ShiftSaturate(r.pwr, e) / 5) >> i;
        uint32_t at = (ShiftSaturate(r.amp, e) / 5) >> i;
        while (static_cast<uint64_t>(pwrSum) + pt >= (1u << 23)
            || static_cast<uint64_t>(ampSum) + at >= (1u << 23)) {
            pwrSum /= 2;
            ampSum /= 2;
            pt /= 2;
            at /= 2;
            ++i;
        }
        pwrSum += pt;
        ampSum += at;
    }
    if (!all || m_pChip == nullptr)
        return;
    const uint8_t cls = ss >= -131.0f ? 2 : (ss >= -137.0f ? 1 : 0);
    uint32_t pwrField = pwrSum << 8;
    uint32_t ampField = ampSum << 8;
    uint8_t exp = static_cast<uint8_t>(i);
    if (i >= 8) {
        pwrField = 0xFFFFFFFFu;
        ampField = ShiftSaturate(ShiftSaturate(ampSum, static_cast<int32_t>(i) - 7), 8);
        exp = 7;
    }
    TpMeCmdPckt53 ref(m_pChip, 30, pwrField, ampField, exp, cls);
    ref.Send(static_cast<uint8_t>(m_scChan));
}

void TpDspBat::StreamWords(uint8_t stream, uint32_t* out, uint32_t words) const
{
    const uint8_t* b = m_aucBits[StreamIdx(stream)];
    for (uint32_t w = 0; w < words && w < 16; ++w)
        out[w] = zjx::load_le32(b + 4 * w);
}

bool TpDspBat::PacketBLK(const TpMeRspPckt& rsp)
{
    const TpMeAsicCfg* cfg = Cfg();
    const uint16_t nw = rsp.GetWordCount();
    const uint32_t entry = nw > 0 ? rsp.GetWord(static_cast<uint16_t>(nw - 1)) : 0;
    const uint8_t n = static_cast<uint8_t>(entry & 7);
    if (m_bFirstBlock == 0) {
        if (n == 1)
            m_dBlkStartNco = m_dHsDf;
        (void)ProcessChanTime(rsp);
    }
    if (rsp.GetChannel() == 0)
        TpLog::AssertFailed(kModule, 665);
    if (rsp.GetBits(2, 21, 3) * 2 + 1 != m_ucM3Dlys)
        TpLog::AssertFailed(kModule, 669);
    // Block content flags: taken at a block's first report, the same on every other one.
    struct FlagBit {
        uint32_t flag;
        uint16_t word;
        uint32_t bit;
    };
    static const FlagBit kFixed[] = {{kFlagMaskF, 2, 31}, {kFlagBitsF, 2, 30}, {kFlagMaskP, 2, 29},
        {kFlagBitsP, 2, 28}, {kFlagFllRate, 2, 23}, {kFlagCv2, 3, 31}};
    const bool newBlock = m_otBlkFlags.IsSet(kFlagNewBlock);
    int line = 724;
    for (const FlagBit& f : kFixed) {
        const bool on = rsp.GetBits(f.word, f.bit, 1) != 0;
        if (newBlock) {
            if (on)
                m_otBlkFlags.Set(f.flag);
            else
                m_otBlkFlags.Reset(f.flag);
        } else if (on != m_otBlkFlags.IsSet(f.flag)) {
            TpLog::AssertFailed(kModule, line);
        }
        ++line;
    }
    auto take = [&](uint32_t flag, bool on) {
        if (on)
            m_otBlkFlags.Set(flag);
        else
            m_otBlkFlags.Reset(flag);
    };
    take(kFlagHl, rsp.GetBits(2, 27, 1) != 0);
    take(kFlagPowers, rsp.GetBits(3, 23, 1) != 0);
    const bool first = n == 1;
    const uint8_t errB = static_cast<uint8_t>(rsp.GetBits(3, 24, 0x7F));
    const uint8_t errA = static_cast<uint8_t>(rsp.GetBits(3, 16, 0x7F));
    m_ucErrCntB = first ? errB : static_cast<uint8_t>(m_ucErrCntB + errB);
    m_ucErrCntA = first ? errA : static_cast<uint8_t>(m_ucErrCntA + errA);
    // Amplitude and phase of the report.
    const uint8_t coh = m_otLoopPrm.coh != 0 ? m_otLoopPrm.coh : 1;
    const int32_t e = static_cast<int32_t>(rsp.GetBits(2, 24, 7)) + 16
        - static_cast<int32_t>(rsp.GetBits(2, 16, 0x1F));
    const uint32_t pwr = ShiftSaturate(rsp.GetBits(3, 0, 0xFF), e);
    const uint32_t amp = ShiftSaturate(rsp.GetBits(3, 8, 0xFF), e);
    const double phase = Scaled16(rsp.GetBits(2, 0, 0xFFFF), cfg) / 65536.0 * kTwoPi;
    const float i = static_cast<float>(amp * std::cos(phase));
    const float q = static_cast<float>(amp * std::sin(phase));
    m_fBlkI = first ? i : m_fBlkI + i;
    m_fBlkQ = first ? q : m_fBlkQ + q;
    const double phaseHz = std::atan2(m_fBlkQ, m_fBlkI) / kTwoPi * 1000.0 / coh;
    // FLL rate.
    bool wild = true;
    double rateHz = 0.0;
    if (m_otBlkFlags.IsSet(kFlagFllRate)) {
        const uint32_t raw = rsp.GetBits(5, 16, 0xFFFF);
        wild = static_cast<uint16_t>(raw - 0x7FFF) < 3;
        rateHz = Scaled16(raw, cfg) / 65536.0 * 1000.0 / coh;
    }
    TP_LOG(143, "<BAT::PacketBLK><%d,%d> <Pwr=%lu> <Mag=%f> <Frq=%f,%f> <ACC>\n", m_ucPrn, m_scChan,
        static_cast<unsigned long>(pwr), static_cast<double>(amp), phaseHz, rateHz);
    // Doppler aid for the clock-rate monitor.
    const uint8_t pattern = m_otLoopPrm.pattern != 0 ? m_otLoopPrm.pattern : 1;
    const float snr = GetM3Snr(256.0f * static_cast<float>(amp), coh,
        static_cast<uint16_t>(200 / pattern), pattern, 0, true);
    const float ss = SnrToDbm(snr, static_cast<uint32_t>(coh * pattern));
    double freq = rateHz;
    if (!m_otBlkFlags.IsSet(kFlagFllRate) || wild || std::fabs(rateHz - phaseHz) > 30.0)
        freq = phaseHz;
    const double d = (CarrierIncToFreq(m_ulCarrierInc) + freq) / CarrierHzOf();
    double u = snr > 0.0f ? 1.1e-9 / std::sqrt(static_cast<double>(snr)) : 1.0;
    if (u < 1.0006922632272405e-10)
        u = 1.0006922632272405e-10;
    if (HasFirstFix() && m_pAidFilter != nullptr) {
        bool use = ss > -146.0f;
        if (!use && ss > -152.0f)
            use = std::fabs(m_pAidFilter->GetClkRateStatus().filteredRate) > 4e-9;
        if (use)
            (void)m_pAidFilter->EstimateFromDoppler(m_ucSvId, static_cast<float>(d),
                static_cast<float>(u), static_cast<float>(m_dTimeStampSecs));
    }
    // Correlation vectors and correlator powers.
    uint16_t w = static_cast<uint16_t>(m_otBlkFlags.IsSet(kFlagFllRate) ? 6 : 5);
    uint32_t cv1[7] = {};
    uint32_t cv2[7] = {};
    w = static_cast<uint16_t>(w + TpMeRspTrk::GetHalfWords(rsp, w, 7, cv1));
    if (m_otBlkFlags.IsSet(kFlagCv2))
        w = static_cast<uint16_t>(w + TpMeRspTrk::GetHalfWords(rsp, w, 7, cv2));
    if (first) {
        for (uint32_t& p : m_aulPow)
            p = 0;
        m_ucPowAux = 0;
    }
    if (m_otBlkFlags.IsSet(kFlagPowers)) {
        uint32_t p[4] = {};
        uint32_t count = 0;
        const float prompt = TpMeRspTrk::GetCorrPowers(rsp, w, &p[0], &p[1], &p[2], &p[3], &count);
        m_aulPow[0] += prompt > 0.0f ? static_cast<uint32_t>(prompt) : 0u;
        for (int k = 0; k < 4; ++k)
            m_aulPow[k + 1] += p[k];
        m_ucPowAux = static_cast<uint8_t>(m_ucPowAux + count);
        w = static_cast<uint16_t>(w + 2);
    }
    // Data bits.
    if (first)
        for (int s = 0; s < 4; ++s) {
            m_aulBitCnt[s] = 0;
            for (uint8_t& b : m_aucBits[s])
                b = 0;
            m_aotBitBuf[s].Reset();
        }
    const uint32_t bits = m_ucBitMs != 0 ? m_usBlockMs / m_ucBitMs : 0;
    for (uint8_t stream = 4; stream >= 1; --stream) {
        if (!m_otBlkFlags.IsSet(stream))
            continue;
        const uint8_t x = StreamIdx(stream);
        if (m_aulBitCnt[x] + bits <= 512) {
            m_aotBitBuf[x].Seek(m_aulBitCnt[x]);
            TpMeRspTrk::AppendBits(rsp, w, bits, &m_aotBitBuf[x]);
            m_aulBitCnt[x] += bits;
        }
        w = static_cast<uint16_t>(w + (bits + 31) / 32);
    }
    // The report's place in the block.
    if (n == 0 || n - 1 > 4)
        TpLog::AssertFailed(kModule, 1152);
    if (n != m_ucNextRpt) {
        TP_LOG(119, "BAT: PRN %u report %u, expected %u: block dropped\n", m_ucPrn, n, m_ucNextRpt);
        m_otBlkFlags.Set(kFlagNewBlock);
        m_ucNextRpt = 1;
        m_otCorrStore.Clear();
        return false;
    }
    m_ucNextRpt = static_cast<uint8_t>(n >= kReports ? 1 : n + 1);
    if ((entry >> 4) & 1)
        m_bPhaseReset = 1;
    RptRecord& r = m_aotRpt[n - 1];
    r.pwr = static_cast<uint8_t>(rsp.GetBits(3, 0, 0xFF));
    r.amp = static_cast<uint8_t>(rsp.GetBits(3, 8, 0xFF));
    r.blkExp = static_cast<uint8_t>(rsp.GetBits(2, 16, 0x1F));
    r.pwrScale = static_cast<uint8_t>(rsp.GetBits(2, 24, 7));
    r.valid = 1;
    m_otCorrStore.StoreVector(cv1, 7, 1, n - 1u);
    m_otCorrStore.StoreVector(cv2, 7, 2, n - 1u);
    for (int k = 0; k < 7; ++k) {
        // 32-bit sums that wrap as the ARM's do.
        m_alCv1[k]
            = static_cast<int32_t>((first ? 0u : static_cast<uint32_t>(m_alCv1[k])) + cv1[k]);
        m_alCv2[k]
            = static_cast<int32_t>((first ? 0u : static_cast<uint32_t>(m_alCv2[k])) + cv2[k]);
    }
    m_otBlkFlags.Reset(kFlagNewBlock);
    return n == kReports;
}

bool TpDspBat::NavQualityTest()
{
    ++m_ulEnergyBlocks;
    const uint32_t len = m_bSbas ? 2 : (m_bGlns ? 10 : 20);
    const int16_t tolerance = static_cast<int16_t>(m_bSbas ? 0 : (m_bGlns ? 3 : 5));
    uint32_t maxPos = 0;
    for (uint32_t i = 0; i < len; ++i) {
        m_afBitEnergy[i] += static_cast<float>(m_otEnergyVec.words[i]);
        if (m_afBitEnergy[i] > m_afBitEnergy[maxPos])
            maxPos = i;
    }
    const float maxVal = m_afBitEnergy[maxPos];
    const float contrast = m_bGlns ? m_otEnergyVec.ratio : ComputeBitContrast(m_afBitEnergy, len);
    const float needMax = GetNoiseK1();
    TP_LOG(119, "BAT: PRN %u MaxPos = %u BlockNum = %lu MaxVal = %.6e ContrastRatio = %.6e\n",
        m_ucPrn, maxPos, static_cast<unsigned long>(m_ulEnergyBlocks), static_cast<double>(maxVal),
        static_cast<double>(contrast));
    TP_LOG(119, "BAT: PRN %u Check contrast = %.6e, need %.6e for nav quality bit sync\n", m_ucPrn,
        static_cast<double>(contrast), 1.475);
    TP_LOG(119, "BAT: PRN %u Check max val = %.6e, need %.6e for nav quality bit sync\n", m_ucPrn,
        static_cast<double>(maxVal), static_cast<double>(needMax));
    if (m_ulEnergyBlocks > 2 && contrast >= 1.475f && maxVal >= needMax) {
        TP_LOG(119, "BAT: PRN %u Nav quality OK ", m_ucPrn);
        m_bNavQual = 1;
        m_bDecodeQual = 1;
        m_bTimeTagBitAligned = 1;
        if (maxPos != m_ucBitPos) {
            TP_LOG(119, "- WARNING: measured bit triangle max pos = %u, versus expected %u", maxPos,
                m_ucBitPos);
            m_ucBitPos = static_cast<uint8_t>(maxPos);
        }
        TP_LOG(119, "\n");
        int16_t align = static_cast<int16_t>(maxPos);
        if (maxPos > len / 2)
            align = static_cast<int16_t>(maxPos - len);
        if (std::abs(align) > tolerance) {
            TP_LOG(119,
                "BAT: PRN %hu KILLING CHANNEL because nav quality bit alignment is %hd, max "
                "tolerable is %hd\n",
                static_cast<unsigned short>(m_ucPrn), align, tolerance);
            return true;
        }
        return false;
    }
    TP_LOG(119,
        "BAT: PRN %hu Nav quality test failed; DecodeQual = %hu, NavQual = %hu, TimeTagBitAligned "
        "= %hu\n",
        static_cast<unsigned short>(m_ucPrn), static_cast<unsigned short>(m_bDecodeQual),
        static_cast<unsigned short>(m_bNavQual), static_cast<unsigned short>(m_bTimeTagBitAligned));
    return false;
}

// --- State machine ---

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpDspBat::StateName() const
{
    if (GetState() == &BatRunning)
        return "BatRunning";
    if (GetState() == &BatWaitHereToBeKilled)
        return "BatWaitHereToBeKilled";
    return "?";
}

TpHsmState TpDspBat::BAT_initial(TpHsm* me, const TpHsmEvent*)
{
    me->InitTran(&BatRunning);
    return nullptr;
}

void TpDspBat::EnterRunning()
{
    TpMeAidParams aid;
    const uint32_t target = m_pSrchObj != nullptr ? m_pSrchObj->GetTargetTimeLms() : 0;
    if (m_pAidFilter != nullptr)
        (void)m_pAidFilter->GetMeAcqWindow(m_ucSvId, &aid, target, TpUtlSet());
    InitFromAid(aid);
    ArmChanTimeoutBlocks(3);
    double trig = GetAidTime(aid);
    if (m_bSbas)
        trig += ((lrand48() + 3) % 4) / 1000.0 * (1.0 - aid.dop);
    StartBat(trig, aid.dop, m_otLoopPrm);
    LogAlgoStart(&aid);
}

void TpDspBat::OnResponse(const TpMeRspPckt& rsp)
{
    rsp.Log();
    switch (rsp.GetCode()) {
    case 0x2106:
        if (rsp.GetChannel() == 0)
            return;
        ApplyChannelGroup();
        ProcessTrig(rsp);
        ArmChanTimeoutBlocks(5);
        return;
    case 0x210E:
        if (rsp.GetChannel() != static_cast<uint8_t>(m_scChan + 1))
            return;
        if (PacketBLK(rsp)) {
            if (m_dTrigTime < 0.0 || ProcessMeasurement(rsp)) {
                ReportNoEnergy();
                Tran(&BatWaitHereToBeKilled);
            }
        }
        ArmChanTimeoutBlocks(5);
        return;
    case 0x2102:
        m_otEnergyVec = ProcessEnergyVector(rsp);
        if (NavQualityTest()) {
            ReportBadBitAlign();
            Tran(&BatWaitHereToBeKilled);
        }
        return;
    default:
        return;
    }
}

TpHsmState TpDspBat::BatRunning(TpHsm* me, const TpHsmEvent* e)
{
    TpDspBat* s = static_cast<TpDspBat*>(me);
    me->Log().Trace("BatRunning", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterRunning();
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case DSP2DSP_CHAN_TIMEOUT:
        s->ReportNoEnergy();
        me->Tran(&BatWaitHereToBeKilled);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_NO:
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        if (e->sig == AI2DSP_GOT_PACKET_SEQ_NO)
            s->m_bSeqOk = 0;
        const TpMeRspPckt* rsp = s->m_pChip != nullptr ? s->m_pChip->GetResponse() : nullptr;
        if (rsp != nullptr)
            s->OnResponse(*rsp);
        return nullptr;
    }
    case AI2DSP_SIG54:
        TP_LOG(135, "BAT: PRN %u chan %d IQ dump received\n", s->m_ucPrn, s->m_scChan);
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpDspBat::BatWaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e)
{
    return WaitToBeKilled(me, e, "BatWaitHereToBeKilled");
}
