// The CCR object's programming, NCO upkeep, report decisions and state machine.
#include "TpDspCcrnmm.h"

#include <cmath>

#include "TpLog.h"
#include "TpMeAidParams.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"

namespace {
// Drives one search on one channel as a hierarchical state machine. CcrProgram resolves the aiding
// into a coherent length, a zoom choice and a start time, then sends the command packets. The
// first 0x2106 response moves it to CcrRunning or CcrRunningWide, which gather packets until a
// cycle is complete, judge the SNR and report. A second 0x2106 leads to CcrMode3, where one peak
// fit yields the final measurement, or the search ends in CcrWaitHereToBeKilled. The members
// m_ucM1Snr, m_bSearchEnd and m_bTimeTagBitAligned carry the decisions between the states.
const char kModule[] = "tpdsp_ccrnmm";
// Equals 2 to the power -25, since 2^25 is 33554432; ReportM3 uses it to turn a fixed-point
// fraction of a frequency bin into Hz.
constexpr double kTwoM25 = 1.0 / 33554432.0;
} // namespace

TpDspCcrnmm::TpDspCcrnmm(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
    TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
    const TpUtlSet& sigSet, uint8_t cohCode, uint32_t dwellMs, bool secondWord, uint32_t algo,
    bool aidOwner, bool useDopOffset)
    : TpDspBase(&Ccr_initial, svId, chan, false, 0, aidOwner, soIdx, router, aidFilter, srchObj,
        chip, sigSet)
{
    CheckHook(0x4112);
    m_ulAlgo = algo;
    // Still a raw code here. CoherentMs can resolve it only in StartCcr, once the aiding has told
    // whether the start is bit aligned.
    m_ucCoh = cohCode;
    // The dwell is kept in 16 bits, so the caller must pass at most 65535 ms.
    m_usDwellMs = static_cast<uint16_t>(dwellMs);
    m_bUseDopOffset = useDopOffset ? 1 : 0;
    m_bSecondWord = secondWord ? 1 : 0;
    m_ucM1Snr = 0;
    // Must stay last: the CcrProgram entry reads the algorithm, coherent code, dwell and offset
    // flag set above.
    StartAndRegister();
}

// The timer holds a pointer to this object, so it must not fire after destruction.
TpDspCcrnmm::~TpDspCcrnmm() { m_otNcoTimer.Disarm(); }

void TpDspCcrnmm::Energy() { PostToSo(DSP2SO_M1EGY, 255); }

// Turns a coherent code into milliseconds. Codes 252 to 255 are resolved by constellation and by
// a, the bit alignment flag; other codes are already a length. Code 255 gives 20 when aligned and
// 19 when not, or 10 and 9 with glns. A code of 0 passes through as 0, which is why the divisions
// by m_ucCoh are guarded.
uint8_t TpDspCcrnmm::CoherentMs(uint8_t code, bool sbas, bool glns, bool a)
{
    if (sbas) {
        // For SBAS a plain 2 is treated like the special codes, so an unaligned start shortens it
        // to 1.
        if (code == 2 || code >= 252)
            return a ? 2 : 1;
        return code;
    }
    switch (code) {
    case 255:
        return a ? (glns ? 10 : 20) : (glns ? 9 : 19);
    case 254:
        return a ? 5 : 6;
    case 253:
        return a ? 10 : (glns ? 9 : 11);
    case 252:
        return glns ? (a ? 10 : 9) : (a ? 20 : 19);
    default:
        return code;
    }
}

// Finds which of twenty 1 ms slots of a 20 ms period t falls in, so the result is 0 to 19. For t =
// 1.0075 s, x is 50.375, the fraction 0.375 times 20 is 7.5, and the slot is 7.
uint8_t TpDspCcrnmm::BitSlot(double t)
{
    const double x = t * 50.0;
    return static_cast<uint8_t>(std::floor((x - std::floor(x)) * 20.0));
}

const TpMeRspPckt* TpDspCcrnmm::Response() const
{
    return m_pChip != nullptr ? m_pChip->GetResponse() : nullptr;
}

bool TpDspCcrnmm::Lower() const
{
    // With no aid filter the answer is false, so the stricter thresholds apply.
    return m_pAidFilter != nullptr && m_pAidFilter->UseLowerThresholds();
}

// --- Programming ---

void TpDspCcrnmm::StartCcr(double t, double dop)
{
    // Doppler is carried as a fraction of the speed of light; multiplying by c logs it in m/s.
    TP_LOG(119, "TpDspCcrnmm:: %.10f  %.10f \n", t, dop * 299792458.0);
    // Overwrites the code with real milliseconds. It has to come before ProgramCcr and the
    // ProgramM1 calls, which work with the resolved length.
    m_ucCoh = CoherentMs(m_ucCoh, m_bSbas != 0, m_bGlns != 0, m_bTimeTagBitAligned != 0);
    // Number of whole coherent intervals in the dwell, rounded down: 1000 ms at 19 ms gives 52.
    const uint16_t n = static_cast<uint16_t>(m_ucCoh != 0 ? m_usDwellMs / m_ucCoh : 0);
    if (m_bZoom)
        ProgramM1Zoom(m_ucCoh, n, dop, false);
    else
        ProgramM1Normal(m_ucCoh, n, dop);
    if (m_pChip == nullptr)
        return;
    if (m_bGlns) {
        TpMeCmdPckt55 k(m_pChip, m_scGlnsK, false, 0);
        k.Send(static_cast<uint8_t>(m_scChan));
    }
    ProgramCcr();
    if (m_otSigSet.IsSet(3)) {
        TpMeCmdPckt32 test(m_pChip, true);
        test.Send(static_cast<uint8_t>(m_scChan));
    }
    // The start command goes out last, when the channel is fully programmed. Only a bit-aligned
    // start has a meaningful slot to pass along.
    if (m_bTimeTagBitAligned) {
        TpMeCmdPckt29 start(m_pChip, t, 2, BitSlot(t));
        start.Send(static_cast<uint8_t>(m_scChan));
    } else {
        TpMeCmdPckt29 start(m_pChip, t, 1);
        start.Send(static_cast<uint8_t>(m_scChan));
    }
}

void TpDspCcrnmm::ProgramCcr()
{
    if (m_pChip == nullptr)
        return;
    TpMeRegPckt ones(m_pChip, 23, 1);
    ones.SetWord(0, 0xFFFFFFFFu);
    ones.Send(static_cast<uint8_t>(m_scChan));
    TpMeCmdPckt15 p(m_pChip);
    // Coherent intervals per block: a 500 ms block at 20 ms gives 25, a 200 ms block at 19 ms
    // gives 10.
    p.SetEB0L16(m_ucCoh != 0 ? m_usBlockMs / m_ucCoh : 0);
    // Later tests override earlier ones, so their order matters. With algorithm 11, a first fix
    // selects 40, but an allowed zoom replaces it with 6. Algorithm 14 picks 5 only when there is
    // a first fix and the lower thresholds are in use.
    uint32_t mode = 7;
    if (HasFirstFix() && m_ulAlgo == 11)
        mode = 40;
    if (m_pSrchObj != nullptr && m_pSrchObj->IsZoomAllowed() && m_ulAlgo == 11)
        mode = 6;
    if (m_ulAlgo == 14)
        mode = HasFirstFix() && Lower() ? 5 : 7;
    p.SetEB16L8(mode);
    if (m_bSecondWord) {
        p.SetEB24L3(5);
        const uint8_t sym = m_bSbas ? 2 : (m_bGlns ? 10 : 20);
        (void)sym;
        p.PushWord(GetCohPatternB(m_bTimeTagBitAligned != 0, m_ucCoh));
        p.SetEB23L1(m_bTimeTagBitAligned ? 0 : 1);
        p.SetEB27L1(m_bTimeTagBitAligned ? m_bSbas : 0);
    }
    p.Send(static_cast<uint8_t>(m_scChan));
}

// Runs on each NCO timer tick to keep the channel on frequency. With a clock rate above 4 ppb per
// second it prefers fresh satellite aiding and otherwise extrapolates the last Doppler; with a
// calm clock it takes the Doppler of the acquisition window. Without an aid filter the registers
// keep their values.
void TpDspCcrnmm::UpdateNCO()
{
    const uint32_t t = m_pSrchObj != nullptr ? m_pSrchObj->GetTargetTimeLms() : 0;
    if (m_pAidFilter == nullptr)
        return;
    const TpMeSatAid* s = m_pAidFilter->GetSatAid(m_ucSvId, t);
    TpUtlSet request;
    if (m_ulAlgo == 14)
        request.Set(2);
    TpMeAidParams win;
    (void)m_pAidFilter->GetMeAcqWindow(m_ucSvId, &win, t, request);
    const TpMeClkRateStatus& rate = m_pAidFilter->GetClkRateStatus();
    const double r = rate.filteredRate;
    // Satellite aiding counts only with a clock Doppler time that is set and less than 2000 ms
    // from the target. The target time is widened to double first, so an earlier target gives a
    // negative difference, not an unsigned wrap.
    const bool bat = s != nullptr && rate.dopplerTimeMs != 0
        && std::fabs(static_cast<float>(static_cast<double>(t) - rate.dopplerTimeMs)) < 2000.0f;
    if (std::fabs(r) * 1e9 > 4.0) {
        if (bat) {
            m_dNcoDoppler = s->doppler - rate.dopplerFreq;
            TP_LOG(95,
                "TpDspCcrnmm:UpdateNCO SvId%d from BAT "
                "aiding,dopPpb:%lf,clkratePpbPerS:%lf,DopOff:%lf\n",
                m_ucSvId, m_dNcoDoppler * 1e9, r * 1e9, m_dProgrammedDopplerOffsetPpb);
        } else {
            // The 0.2 is the 200 ms timer period in seconds, so the two must change together. At a
            // rate of 10 ppb per second each tick moves the Doppler by 1.5 * 0.2 * 10 = 3 ppb.
            m_dNcoDoppler -= 1.5 * 0.2 * r;
            TP_LOG(95,
                "TpDspCcrnmm:UpdateNCO SvId%d from rate "
                "aiding,dopPpb:%lf,clkratePpbPerS:%lf,DopOff:%lf\n",
                m_ucSvId, m_dNcoDoppler * 1e9, r * 1e9, m_dProgrammedDopplerOffsetPpb);
        }
    } else {
        m_dNcoDoppler = win.dop;
        TP_LOG(95,
            "TpDspCcrnmm:UpdateNCO SvId%d from WIN "
            "aiding,dopPpb:%lf,clkratePpbPerS:%lf,DopOff:%lf\n",
            m_ucSvId, m_dNcoDoppler * 1e9, r * 1e9, m_dProgrammedDopplerOffsetPpb);
    }
    double d = m_dNcoDoppler;
    if (win.flags.IsSet(5)) {
        d += m_dProgrammedDopplerOffsetPpb;
        TP_LOG(95, "TpDspCcrnmm:%d In updateNCO, m_dProgrammedDopplerOffsetPpb %lf\n", m_ucSvId,
            m_dProgrammedDopplerOffsetPpb * 1e9);
    }
    // Kept in a member because ReportM3 and ReportEndOfSearch convert this increment back into the
    // reported Doppler.
    m_ulCarrierInc = CarrierNcoInc(d);
    const TpMeAsicCfg* cfg = Cfg();
    m_ulCodeInc = CodeNcoInc(m_bZoom != 0, d, m_bGlns && cfg != nullptr && cfg->m_bGlnsCapable);
    if (m_pChip != nullptr) {
        // Both increments derive from the same Doppler and travel in one packet, so carrier and
        // code stay matched.
        TpMeRegPckt nco(m_pChip, 5, 2);
        nco.SetWordPair(0, m_ulCarrierInc, m_ulCodeInc);
        nco.Send(static_cast<uint8_t>(m_scChan));
    }
}

// --- Decisions and reports ---

bool TpDspCcrnmm::ZoomReportAllowed(uint8_t snr) const
{
    // An SNR of 7 or more always passes. Exactly 6 passes only for algorithms 11 and 14, after a
    // first fix and with the lower thresholds in use.
    return snr > 6 || (snr == 6 && Lower() && HasFirstFix() && (m_ulAlgo == 14 || m_ulAlgo == 11));
}

bool TpDspCcrnmm::NormReportAllowed(uint8_t snr) const
{
    // Algorithm 10 needs 7 or more. Algorithm 11 passes from 5 upwards, but only after a first fix
    // and with the lower thresholds; every other algorithm fails.
    return (snr > 6 && m_ulAlgo == 10) || (HasFirstFix() && Lower() && snr > 4 && m_ulAlgo == 11);
}

void TpDspCcrnmm::ReportM1IfAllowedA()
{
    if (!ZoomReportAllowed(m_ucM1Snr))
        return;
    if (m_bZoom)
        ReportM1Zoom(m_bTimeTagBitAligned != 0, m_bBadFit != 0);
    else
        ReportM1Normal(m_bTimeTagBitAligned != 0);
}

void TpDspCcrnmm::ReportM1IfAllowedB()
{
    if (NormReportAllowed(m_ucM1Snr))
        ReportM1Zoom(m_bTimeTagBitAligned != 0, false);
}

// Returns true when algorithm 14 may stop before its dwell is over; the report flag says whether
// this cycle may be reported at all. Other algorithms, and a search that has already ended, get
// "report, no early exit".
bool TpDspCcrnmm::MicroBinEarlyExit(bool* report)
{
    *report = true;
    if (m_ulAlgo != 14 || m_bSearchEnd)
        return false;
    // Milliseconds integrated so far, compared with a quarter of the dwell. With a 4000 ms dwell
    // the minimum is 1000 ms, reached after 50 intervals of 20 ms.
    const uint32_t done = static_cast<uint32_t>(m_ucCoh) * m_usNcStat;
    const uint32_t min = m_usDwellMs / 4u;
    const double ppb = m_dNcoDoppler * 1e9;
    // Above 7 the signal is strong enough to stop without waiting for the minimum time; that only
    // changes the log text.
    if (m_ucM1Snr > 7) {
        TP_LOG(6, "MicroBinEarlyExit(prn=%u snr=%u dop=%.1f) (%lums < %lums min) %s!\n", m_ucSvId,
            m_ucM1Snr, ppb, static_cast<unsigned long>(done), static_cast<unsigned long>(min),
            done >= min ? "YES" : "EARLY");
        return true;
    }
    if (m_ucM1Snr > 5 && HasFirstFix() && Lower())
        return true;
    if (m_ucM1Snr < 7) {
        *report = false;
        return false;
    }
    // Only an SNR of exactly 7 gets here, and it has to last for the minimum time before it
    // counts.
    TP_LOG(6, "MicroBinEarlyExit(prn=%u snr=%u dop=%.1f) (%lums >= %lums min) %s\n", m_ucSvId,
        m_ucM1Snr, ppb, static_cast<unsigned long>(done), static_cast<unsigned long>(min),
        done >= min ? "YES" : "no");
    if (done >= min)
        return true;
    *report = false;
    return false;
}

uint32_t TpDspCcrnmm::GetCvPeak() const { return m_ucCvType == 1 ? m_ulZoomMax : m_ulMcvMax; }

// Returns true when the peak from the statistics differs from the peak of the correlation vector,
// or when the two cannot be compared. The preconditions are tested first, each with its own log
// tag, because GetCvPeak treats every type other than 1 as the normal one.
bool TpDspCcrnmm::CheckCvPmm()
{
    if (!m_bWin17Ok) {
        TP_LOG(6, "INFO(sv=%d,ch=%d): CVPMM1\n", m_ucSvId, m_scChan);
        return true;
    }
    if (!m_bCvSeen) {
        TP_LOG(6, "INFO(sv=%d,ch=%d): CVPMM2\n", m_ucSvId, m_scChan);
        return true;
    }
    if (m_ucCvType != 1 && m_ucCvType != 2) {
        TP_LOG(
            6, "INFO(sv=%d,ch=%d): CVPMM3 %d\n", m_ucSvId, m_scChan, static_cast<int>(m_ucCvType));
        return true;
    }
    const uint32_t cv = GetCvPeak();
    if (m_usMaxVal == cv)
        return false;
    // Both values become signed before the subtraction, so the log can show a negative delta: 900
    // against 1000 prints -100.
    TP_LOG(6, "INFO(sv=%d,ch=%d): CVPMM4: Reg = %hu, CV = %lu Type = %s Delta = %ld\n", m_ucSvId,
        m_scChan, m_usMaxVal, static_cast<unsigned long>(cv), m_ucCvType == 1 ? "Z" : "N",
        static_cast<long>(m_usMaxVal) - static_cast<long>(cv));
    return true;
}

// One-sided on purpose of the gate: true only if a would be reported and b would not. With a = 7
// and b = 5 the zoom gate gives true, with the two swapped it gives false.
bool TpDspCcrnmm::SnrDecisionDiffers(uint8_t a, uint8_t b, bool normal) const
{
    auto pass
        = [&](uint8_t snr) { return normal ? NormReportAllowed(snr) : ZoomReportAllowed(snr); };
    return pass(a) && !pass(b);
}

// Recomputes the SNR in software from the zoom vector and returns true if it would not support a
// report that m_ucM1Snr allows. A missing or unsuitable input also counts as a mismatch, so
// CcrRunning then holds its report back.
bool TpDspCcrnmm::CheckSnmm()
{
    if (!m_bWin17Ok) {
        TP_LOG(6, "INFO(sv=%d,ch=%d): SNMM1\n", m_ucSvId, m_scChan);
        return true;
    }
    if (!m_bCvSeen) {
        TP_LOG(6, "INFO(sv=%d,ch=%d): SNMM2a\n", m_ucSvId, m_scChan);
        return true;
    }
    if (m_ucCvType != 1) {
        TP_LOG(
            6, "INFO(sv=%d,ch=%d): SNMM3 %d\n", m_ucSvId, m_scChan, static_cast<int>(m_ucCvType));
        return true;
    }
    if (!m_bSnrSeen) {
        TP_LOG(6, "INFO(sv=%d,ch=%d): SNMM4\n", m_ucSvId, m_scChan);
        return true;
    }
    // The recalculation is accepted only for a vector of exactly 14 entries.
    if (m_usZoomCvLen != 14) {
        TP_LOG(6, "INFO(sv=%d,ch=%d): SNMM5 Len %hu\n", m_ucSvId, m_scChan, m_usZoomCvLen);
        return true;
    }
    bool neg = false;
    uint32_t mean = 0, meanSq = 0;
    m_usSwSnr = CalculateMode1SnrZoom(&neg, &mean, &meanSq);
    if (neg) {
        TP_LOG(6, "INFO(sv=%d,ch=%d): SNMM6 M %lu P %lu\n", m_ucSvId, m_scChan,
            static_cast<unsigned long>(mean), static_cast<unsigned long>(meanSq));
        return true;
    }
    // The gate follows the mode: the normal thresholds apply when the channel is not in zoom.
    if (!SnrDecisionDiffers(m_ucM1Snr, static_cast<uint8_t>(m_usSwSnr), !m_bZoom))
        return false;
    TP_LOG(6, "INFO(sv=%d,ch=%d): SNMM7 ECPU %hu TPL %hu\n", m_ucSvId, m_scChan,
        static_cast<unsigned short>(m_ucM1Snr), m_usSwSnr);
    return true;
}

void TpDspCcrnmm::ReportEndOfSearch(char letter)
{
    // Doppler recovered from the programmed carrier increment, relative to the carrier and in ppb.
    const double ppb = CarrierIncToFreq(m_ulCarrierInc) / CarrierHz() * 1e9;
    // The SNR is floored at 6, so a weaker result yields the strength of an SNR of 6. That is an
    // upper bound, and the log prints "SS <=" for 5 and below.
    const float ss = SnrToSigStr(m_ucCoh, m_usNcStat, m_ucM1Snr > 6 ? m_ucM1Snr : 6);
    TP_LOG(78, "<SRCH-EOC%c %02d,%02d> <SNR=%02i> <%s%4.1fdBm> <DOP= %5.1f, %5.1fppb>\n", letter,
        m_ucPrn, m_scChan, m_ucM1Snr, m_ucM1Snr > 5 ? "SS == " : "SS <= ", ss, ppb,
        m_ucCoh != 0 ? 280.0 / m_ucCoh : 0.0);
}

void TpDspCcrnmm::ReportM3(bool badFit)
{
    if (!m_bWin13Ok)
        TpLog::AssertFailed(kModule, 1140);
    // Number of accumulations, rounded down: 11 delays give 2112 / 11 = 192. It scales both the
    // SNR and the metric below.
    const uint16_t eram = static_cast<uint16_t>(m_ucM3Dlys != 0 ? 2112 / m_ucM3Dlys : 0);
    const float snr = GetM3Snr(m_otM3Snr.p1, m_ucCoh, eram, 1, 1, true);
    const float ss = SnrToDbm(snr, m_ucCoh);
    // CcrMode3 stored the mode 1 SNR divided by the root of its interval count; this scales it up
    // to the accumulations of mode 3.
    const float metric = m_fQuellanMetric * std::sqrt(static_cast<float>(eram));
    TP_LOG(95,
        "TpDspCcrnmm::ReportM3 channel0 %d, Prn %d, SS=%fdBm, M3Snr=%f M1Snr=%f QuellanMetric=%f\n",
        m_scChan, m_ucPrn, ss, snr, static_cast<double>(m_ucM1Snr), metric);
    // Too weak for a measurement: only the "no" answer is posted, and no measurement is stored.
    if (ss < -148.0f) {
        PostToSo(DSP2SO_FREQ_BIT_NO, 255);
        return;
    }
    TpMeSigMeas meas;
    meas.Init(255);
    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    meas.acqMode = 5;
    meas.ss = ss;
    meas.acqSnr = snr;
    meas.flags.Set(TP_SIGMEAS_SS);
    meas.measTime = m_dTimeStampSecs;
    meas.flags.Set(TP_SIGMEAS_TIME);
    float pos = m_fPkPos;
    // Integer division is intended in the shift: 11 delays move the peak by 5, not 5.5.
    if (m_bTrigFlagB)
        pos -= static_cast<float>(m_ucM3Dlys / 2);
    meas.codePeak = static_cast<float>(pos / GetSampleRate());
    // Guards the division. The uncertainty shrinks as the metric grows: a metric of 4 gives
    // 2.5e-8.
    const float metricDiv = metric != 0.0f ? metric : 1.0f;
    meas.codePeakUnc = 1e-7f / metricDiv;
    // A bad fit on a signal above -140 dBm lowers the mode to 3 and sets a fixed, wider
    // uncertainty. A weaker signal with a bad fit keeps mode 5 and the uncertainty from the
    // metric.
    if (ss > -140.0f && badFit) {
        meas.acqMode = 3;
        meas.codePeakUnc = 6.7e-7f;
    }
    meas.acqRatio = m_fFitErr;
    meas.flags.Set(TP_SIGMEAS_PEAK);
    // The correction is a signed fraction of the bin width, 1000 / coherent ms in Hz. At 20 ms the
    // bin is 50 Hz, so a scale of 2^24 adds 25 Hz.
    const double f = CarrierIncToFreq(m_ulCarrierInc)
        + static_cast<int32_t>(m_otM3Snr.scale) * (1000.0 / (m_ucCoh != 0 ? m_ucCoh : 1)) * kTwoM25;
    meas.dop = f / CarrierHz();
    meas.dopUnc = 5e-9 / (snr != 0.0f ? snr : 1.0f);
    meas.flags.Set(TP_SIGMEAS_DOP);
    if (m_bTimeTagBitAligned)
        meas.flags.Set(TP_SIGMEAS_BITTIME);
    meas.flags.Set(TP_SIGMEAS_OUT);
    // An SNR of 6 or less got through on relaxed thresholds, so the measurement is marked for
    // checking.
    if (m_ucM1Snr <= 6)
        meas.flags.Set(TP_SIGMEAS_CHECK);
    // The measurement is handed over before the notifications go out, so that it is in place when
    // they are handled.
    SetDspMeas(meas);
    ReportEnergyFound(255);
    PostToSo(m_bTimeTagBitAligned ? DSP2SO_FREQ_BIT_YES : DSP2SO_FREQ_BIT_NO, 255);
}

// --- State machine ---

void TpDspCcrnmm::End()
{
    // Stops the channel, reports failure and parks the machine. Handlers must return right after
    // this and not start another cycle.
    SendStop();
    ReportNoEnergy();
    Tran(&CcrWaitHereToBeKilled);
}

void TpDspCcrnmm::CycleFlagsClear()
{
    // These flags say which vector and SNR packets have arrived. CcrRunning clears them after each
    // cycle so that its checks do not pair new statistics with an old vector.
    m_bCvSeen = 0;
    m_ucCvType = 0;
    m_bSnrSeen = 0;
}

void TpDspCcrnmm::RestartCycle()
{
    // Opens the cycle first, then registers what it waits for. Both running states evaluate only
    // when IsCycleComplete says that these have come in.
    StartCycle();
    SetAwait1();
    SetAwait11();
    SetAwait10();
}

// Shared entry of both running states. The wide one starts with a zero SNR, so a trigger that
// arrives before any result cannot pass its SNR test.
void TpDspCcrnmm::EnterRunning(bool wide)
{
    ArmChanTimeoutBlocks(5);
    // The DSP2DSP_SIG21 handlers arm the timer again after each UpdateNCO; the exit action stops
    // it.
    m_otNcoTimer.Arm(this, DSP2DSP_SIG21, 0, 200);
    RestartCycle();
    if (wide) {
        m_bWideDone = 1;
        m_ucM1Snr = 0;
    } else {
        m_bWin17Ok = 0;
    }
    CycleFlagsClear();
}

// A peak of zero although intervals were counted contradicts itself, and the running states end
// the search on it. A zero count is accepted, as nothing was integrated yet.
bool TpDspCcrnmm::BadStatWindow() const { return m_bWin17Ok && m_usMaxVal == 0 && m_usNcStat != 0; }

// Settles the search when the hardware reports its end. A strong SNR posts energy, a weak one goes
// through End, and algorithm 11 with an SNR of 5 or 6 under the lower thresholds gets a report
// attempt before energy. Only End leaves the current state, which is why callers test IsIn
// afterwards.
void TpDspCcrnmm::SearchEnd(char letter)
{
    if (GetEndFlag())
        ReportEndOfSearch(letter);
    // From here on MicroBinEarlyExit no longer blocks reports, and a mismatch in CheckSnmm no
    // longer suppresses them.
    m_bSearchEnd = 1;
    if (m_ucM1Snr > 6 || (m_ucM1Snr == 6 && HasFirstFix() && Lower() && m_ulAlgo == 14)) {
        Energy();
        return;
    }
    if (!HasFirstFix() || !Lower() || m_ucM1Snr <= 4 || m_ulAlgo != 11) {
        End();
        return;
    }
    // The check acts through the state it sets; its answer matters only inside.
    (void)CheckCvPmm();
    ReportM1IfAllowedB();
    Energy();
}

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpDspCcrnmm::StateName() const
{
    struct Name {
        TpHsmStateHandler h;
        const char* n;
    };
    static const Name kNames[] = {{&CcrProgram, "CcrProgram"}, {&CcrRunning, "CcrRunnning"},
        {&CcrRunningWide, "CcrRunnningWide"}, {&CcrMode3, "CcrMode3"},
        {&CcrWaitHereToBeKilled, "CcrWaitHereToBeKilled"}};
    for (const Name& n : kNames)
        if (GetState() == n.h)
            return n.n;
    return "?";
}

TpHsmState TpDspCcrnmm::Ccr_initial(TpHsm* me, const TpHsmEvent*)
{
    me->InitTran(&CcrProgram);
    return nullptr;
}

TpHsmState TpDspCcrnmm::CcrProgram(TpHsm* me, const TpHsmEvent* e)
{
    TpDspCcrnmm* s = Self(me);
    me->Log().Trace("CcrProgram", e);
    switch (e->sig) {
    case Q_ENTRY_SIG: {
        // The block length feeds ProgramCcr and the timeout: 500 ms blocks allow 2000 ms for the
        // trigger, 200 ms blocks allow 1400 ms.
        s->m_usBlockMs = s->m_ulAlgo == 9 ? 200 : 500;
        s->m_usFirstBlockMs = s->m_usBlockMs;
        s->ArmChanTimeout(2u * s->m_usBlockMs + 1000u);
        TpMeAidParams aid;
        TpUtlSet request;
        if (s->m_ulAlgo == 14)
            request.Set(2);
        const uint32_t target = s->m_pSrchObj != nullptr ? s->m_pSrchObj->GetTargetTimeLms() : 0;
        if (s->m_pAidFilter != nullptr)
            (void)s->m_pAidFilter->GetMeAcqWindow(s->m_ucSvId, &aid, target, request);
        // Has to be known before StartCcr, which picks the coherent length and the kind of start
        // from it.
        s->m_bTimeTagBitAligned = aid.flags.IsSet(4) ? 1 : 0;
        TP_LOG(143,
            "CCM Zoom decision (sv=%d,ch=%d): TimeStampSecs %.9f TimeStampUncSecs %.9g algo %d\n",
            s->m_ucSvId, s->m_scChan, aid.codeTime, aid.timeUnc, static_cast<int>(s->m_ulAlgo));
        // Zoom needs a start time uncertainty within this limit in seconds. An uncertainty of
        // 0.0002 s gives zoom for m_bGlns but not otherwise.
        const double limit = s->m_bGlns ? 0.00035616438356164383 : 0.00010752688172043011;
        s->m_bZoom = aid.timeUnc <= limit ? 1 : 0;
        const double trigger = GetAidTime(aid);
        TP_LOG(95, "TpDspCcrnmm:%d, trigtimeS:%lf, zoom:%s\n", s->m_ucSvId, trigger,
            s->m_bZoom ? "T" : "F");
        // The offset stays zero unless it is enabled, the algorithm is 12 or 14, and a search
        // object can supply it.
        s->m_dProgrammedDopplerOffsetPpb = 0.0;
        if (s->m_bUseDopOffset && (s->m_ulAlgo == 12 || s->m_ulAlgo == 14)
            && s->m_pSrchObj != nullptr) {
            TpUtlSet set;
            set.Set(s->m_ulAlgo == 12 ? 1 : 2);
            s->m_dProgrammedDopplerOffsetPpb = s->m_pSrchObj->GetAsstWindow(set);
        }
        if (s->m_bUseDopOffset)
            TP_LOG(95, "TpDspCcrnmm:%d, m_dProgrammedDopplerOffsetPpb %lf\n", s->m_ucSvId,
                s->m_dProgrammedDopplerOffsetPpb * 1e9);
        s->m_dNcoDoppler = aid.dop + s->m_dProgrammedDopplerOffsetPpb;
        s->StartCcr(trigger, s->m_dNcoDoppler);
        s->LogAlgoStart(&aid);
        return nullptr;
    }
    case Q_EXIT_SIG:
        return nullptr;
    case DSP2DSP_CHAN_TIMEOUT:
        s->ReportNoEnergy();
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->Response();
        if (rsp != nullptr && rsp->GetCode() == 0x2106) {
            s->ProcessTrig(*rsp);
            // The zoom choice made on entry selects the running state, after the trigger has been
            // processed.
            me->Tran(s->m_bZoom ? &CcrRunning : &CcrRunningWide);
        }
        return nullptr;
    }
    default:
        return &TpHsm::Top;
    }
}

// Collects the packets of a zoom search. Cases that break fall through to the cycle check, so a
// cycle is evaluated as soon as its last awaited packet arrives.
TpHsmState TpDspCcrnmm::CcrRunning(TpHsm* me, const TpHsmEvent* e)
{
    TpDspCcrnmm* s = Self(me);
    me->Log().Trace("CcrRunnning", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterRunning(false);
        return nullptr;
    case Q_EXIT_SIG:
        s->m_otNcoTimer.Disarm();
        return nullptr;
    case DSP2DSP_CHAN_TIMEOUT:
        s->ReportNoEnergy();
        return nullptr;
    case DSP2DSP_SIG21:
        s->UpdateNCO();
        s->m_otNcoTimer.Arm(s, DSP2DSP_SIG21, 0, 200);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->Response();
        if (rsp == nullptr)
            return nullptr;
        switch (rsp->GetCode()) {
        case 0x2106:
            s->ProcessTrig(*rsp);
            // This second trigger closes the search. Mode 3 is worthwhile only with a valid window
            // and a zoom report already made.
            if (s->m_bWin17Ok && s->m_bZoomReported)
                me->Tran(&CcrMode3);
            else
                s->End();
            return nullptr;
        case 0x210D:
            s->m_bSnrSeen = 1;
            if (s->ProcessSNR(*rsp) != 4) {
                s->End();
                return nullptr;
            }
            break;
        // The short and the full zoom vector both count as type 1, which CheckSnmm requires.
        case 0x8723:
            s->Egy0MiniCvZoom(*rsp);
            s->m_bCvSeen = 1;
            s->m_ucCvType = 1;
            break;
        case 0xFD23:
            s->ProcessFullZoomCv(*rsp);
            s->m_bCvSeen = 1;
            s->m_ucCvType = 1;
            break;
        case 0x890D:
            s->ProcessM1Stat(*rsp);
            if (s->BadStatWindow()) {
                TP_LOG(6,
                    "<BF3393><INFO(sv=%i,ch=%i): m_usMaxVal=%i m_usMaxPos=%i m_usNcStat=%i>\n",
                    s->m_ucSvId, s->m_scChan, s->m_usMaxVal, s->m_usMaxPos, s->m_usNcStat);
                s->End();
                return nullptr;
            }
            break;
        case 0x220B:
            s->SearchEnd('Z');
            if (!me->IsIn(&CcrRunning))
                return nullptr;
            break;
        default:
            break;
        }
        if (!s->IsCycleComplete())
            return nullptr;
        bool report = true;
        // Decided on the SNR as the packets left it, before the software result below can force it
        // down to 1.
        const bool exit = s->MicroBinEarlyExit(&report);
        bool neg = false;
        uint32_t mean = 0, meanSq = 0;
        const uint8_t snr = s->m_bZoomCv ? s->CalculateMode1SnrZoom(&neg, &mean, &meanSq)
                                         : s->CalculateMode1SnrNorm(&neg, &mean, &meanSq);
        // Forcing the SNR to 1 makes every report gate fail for this cycle.
        if (snr <= 1)
            s->m_ucM1Snr = 1;
        // The check acts through the state it sets; its answer matters only inside.
        (void)s->CheckCvPmm();
        s->ArmChanTimeoutBlocks(5);
        const bool mismatch = s->CheckSnmm();
        // A mismatch overrides the earlier answer: the cycle is reported only if the search is
        // over. The early exit below depends on the same flag and is deferred with it.
        if (mismatch)
            report = s->m_bSearchEnd != 0;
        if (report) {
            s->ReportM1IfAllowedA();
            if (exit) {
                s->ReportEndOfSearch('Z');
                s->Energy();
            }
        }
        // Algorithm 11 announces energy while the search is still running, once the SNR is above 6
        // and the software check agrees. With m_bGlns the strength must also exceed -154 dBm.
        if (s->m_ulAlgo == 11 && s->m_ucM1Snr > 6 && !mismatch && !s->m_bSearchEnd) {
            TP_LOG(7, ">>3 PRN = %d SNR = %d<<\n", s->m_ucSvId, s->m_ucM1Snr);
            const float ss = s->SnrToSigStr(s->m_ucCoh, s->m_usNcStat, s->m_ucM1Snr);
            if (!s->m_bGlns || ss > -154.0f) {
                s->Energy();
                TP_LOG(6, "Switching from LACQ to TRK SvId %d SNR = %d SS = %f\n", s->m_ucSvId,
                    s->m_ucM1Snr, ss);
            }
        }
        s->RestartCycle();
        s->CycleFlagsClear();
        return nullptr;
    }
    default:
        return &TpHsm::Top;
    }
}

// Counterpart of CcrRunning for a start time too uncertain for zoom. It takes normal vectors (type
// 2), skips CheckSnmm and enters mode 3 on the SNR alone.
TpHsmState TpDspCcrnmm::CcrRunningWide(TpHsm* me, const TpHsmEvent* e)
{
    TpDspCcrnmm* s = Self(me);
    me->Log().Trace("CcrRunnningWide", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterRunning(true);
        return nullptr;
    case Q_EXIT_SIG:
        s->m_otNcoTimer.Disarm();
        return nullptr;
    case DSP2DSP_CHAN_TIMEOUT:
        s->ReportNoEnergy();
        return nullptr;
    case DSP2DSP_SIG21:
        s->UpdateNCO();
        s->m_otNcoTimer.Arm(s, DSP2DSP_SIG21, 0, 200);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->Response();
        if (rsp == nullptr)
            return nullptr;
        switch (rsp->GetCode()) {
        case 0x2106:
            if (s->m_ucM1Snr > 6) {
                s->ProcessTrig(*rsp);
                me->Tran(&CcrMode3);
            } else {
                s->End();
            }
            return nullptr;
        case 0x210D:
            s->m_bSnrSeen = 1;
            if (s->ProcessSNR(*rsp) != 4) {
                s->End();
                return nullptr;
            }
            break;
        case 0x220B:
            s->SearchEnd('W');
            // SearchEnd may have moved to the waiting state; evaluating the cycle then would
            // restart a stopped search.
            if (!me->IsIn(&CcrRunningWide))
                return nullptr;
            break;
        case 0x8323:
            s->Egy0MiniCvNormal(*rsp);
            s->m_bCvSeen = 1;
            s->m_ucCvType = 2;
            break;
        case 0x890D:
            s->ProcessM1Stat(*rsp);
            if (s->BadStatWindow()) {
                TP_LOG(6,
                    "<BF3393><INFO(sv=%i,ch=%i): m_usMaxVal=%i m_usMaxPos=%i m_usNcStat=%i>\n",
                    s->m_ucSvId, s->m_scChan, s->m_usMaxVal, s->m_usMaxPos, s->m_usNcStat);
                s->End();
                return nullptr;
            }
            break;
        default:
            break;
        }
        if (!s->IsCycleComplete())
            return nullptr;
        bool report = true;
        const bool exit = s->MicroBinEarlyExit(&report);
        bool neg = false;
        uint32_t mean = 0, meanSq = 0;
        if (s->CalculateMode1SnrNorm(&neg, &mean, &meanSq) <= 1)
            s->m_ucM1Snr = 1;
        // The check acts through the state it sets; its answer matters only inside.
        (void)s->CheckCvPmm();
        if (report) {
            s->ReportM1IfAllowedA();
            if (exit) {
                s->ReportEndOfSearch('W');
                s->Energy();
            }
        }
        s->ArmChanTimeoutBlocks(5);
        s->RestartCycle();
        return nullptr;
    }
    default:
        return &TpHsm::Top;
    }
}

// Waits for the frequency result and the fine correlation vector, evaluates them once and then
// always goes to the waiting state, whether the fit was good or not.
TpHsmState TpDspCcrnmm::CcrMode3(TpHsm* me, const TpHsmEvent* e)
{
    TpDspCcrnmm* s = Self(me);
    me->Log().Trace("CcrMode3", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->ArmChanTimeoutBlocks(5);
        s->StartCycle();
        s->SetAwait4();
        s->SetAwait2();
        s->m_bZoom = 1;
        s->m_bMode3 = 1;
        s->CycleFlagsClear();
        // SNR per root interval: an SNR of 10 over 25 intervals gives 2. ReportM3 scales it again.
        s->m_fQuellanMetric = s->m_usNcStat != 0
            ? static_cast<float>(s->m_ucM1Snr * std::sqrt(1.0 / s->m_usNcStat))
            : static_cast<float>(s->m_ucM1Snr);
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case DSP2DSP_CHAN_TIMEOUT:
        s->ReportNoEnergy();
        me->Tran(&CcrWaitHereToBeKilled);
        return nullptr;
    case AI2DSP_SIG54:
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->Response();
        if (rsp == nullptr)
            return nullptr;
        if (rsp->GetCode() == 0x2105)
            s->ProcessHssFreq(*rsp);
        else if (rsp->GetCode() == 0x2101)
            s->ProcessEgy0MiniCvFloat(*rsp, nullptr);
        else if (rsp->GetCode() == 0x2106) {
            // A further trigger is processed, but it does not cause an evaluation.
            s->ProcessTrig(*rsp);
            return nullptr;
        }
        if (!s->IsCycleComplete())
            return nullptr;
        if (s->m_otPeakFitValidResult == TP_PEAKFIT_OK) {
            s->ReportM3(s->m_bBadFit != 0);
        } else {
            s->ReportNoEnergy();
            TP_LOG(167, "TpDspCcrnmm::mode3 QUITTING MODE3 because of invalid peak fit!\n");
        }
        me->Tran(&CcrWaitHereToBeKilled);
        return nullptr;
    }
    default:
        return &TpHsm::Top;
    }
}

// Final state: no event leads out of it. The timer is stopped again on entry, so no NCO update
// follows.
TpHsmState TpDspCcrnmm::CcrWaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e)
{
    TpDspCcrnmm* s = Self(me);
    me->Log().Trace("CcrWaitHereToBeKilled", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->m_otNcoTimer.Disarm();
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}
