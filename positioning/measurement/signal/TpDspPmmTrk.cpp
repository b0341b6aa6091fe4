// The PMM tracking object: the aided start, the block program, the per-interval measurement
// and the state machine.
#include "TpDspPmmTrk.h"

#include <cmath>

#include "TpDspPm1Reacq.h"
#include "TpLog.h"
#include "TpMeAidParams.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"

namespace {
// 2^-25, the weight of the lowest bit in the reported phase step.
constexpr double kTwoM25 = 1.0 / 33554432.0;
constexpr double kLightMps = 299792458.0;
} // namespace

// The fields are set before StartAndRegister, since AidedStart uses the intervals on entry to
// Running and the phase sum must begin at zero.
TpDspPmmTrk::TpDspPmmTrk(uint8_t svId, int8_t chan, uint8_t group, int8_t soIdx,
    TpMeEvtRouter* router, TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj,
    TpMeAsicPcktCtx* chip, const TpUtlSet& sigSet, bool aidOwner, uint16_t reportMs,
    uint16_t corrMs)
    : TpDspBase(&Initial, svId, chan, false, group, aidOwner, soIdx, router, aidFilter, srchObj,
        chip, sigSet)
{
    CheckHook(0x4125);
    m_ulAlgo = 20;
    m_bNewCv = 0;
    m_ulCvFitStatus = 4;
    m_dCarPhaseM = 0.0;
    m_usBlockMs = reportMs;
    m_usCorrelationTime = corrMs;
    StartAndRegister();
}

TpDspPmmTrk::~TpDspPmmTrk() = default;

uint32_t TpDspPmmTrk::GetLongInterval() const
{
    const TpMeAsicCfg* cfg = Cfg();
    // A zero report interval would divide by zero below, so the base value serves instead.
    if (cfg == nullptr || m_usBlockMs == 0)
        return TpDspBase::GetLongInterval();
    return static_cast<uint16_t>(cfg->GetShortInterval() * m_usCorrelationTime / m_usBlockMs);
}

// Writes the coherent time through the pointer first. AidedStart passes the address of m_ucCohMs,
// so ProgramPmmBlock, which divides by that member, already sees the new value.
void TpDspPmmTrk::StartPmmTrack(double t, double d, uint8_t* cohMs)
{
    TP_LOG(143, "StartPmmTrack: m_usCorrelationTime = %hu\n", m_usCorrelationTime);
    *cohMs = m_bSbas ? 1 : 5;
    m_usBlocks = static_cast<uint16_t>(m_usCorrelationTime / *cohMs);
    m_usCorrTimeRounded = TpDspPm1Reacq::RoundCorrTime(m_usCorrelationTime);
    // Begins one Doppler-scaled correlation time before t, so the first interval ends at t.
    const double trigger = t - (m_usCorrTimeRounded / 1000.0) * (1.0 - d);
    ProgramTrack(*cohMs, m_usBlocks, 7, d);
    if (m_pChip == nullptr)
        return;
    const uint8_t ch = static_cast<uint8_t>(m_scChan);
    if (m_bGlns) {
        TpMeCmdPckt55 k(m_pChip, m_ucSvId - 59, false, 0);
        k.Send(ch);
    }
    ProgramPmmBlock();
    if (m_otSigSet.IsSet(3)) {
        TpMeCmdPckt32 test(m_pChip, true);
        test.Send(ch);
    }
    // The start command follows all the others, so the channel is fully programmed when the
    // trigger time comes.
    TpMeCmdPckt29 start(m_pChip, trigger, 0);
    start.Send(ch);
}

void TpDspPmmTrk::ProgramPmmBlock()
{
    const uint32_t pattern = GetCohPatternA(true, m_ucCohMs);
    m_ucCohPattern = static_cast<uint8_t>(pattern & 0x7F);
    // Set when a data bit is at least as long as a coherent period: a 20 ms bit over 5 ms gives 4,
    // so it is set. OnResponse then awaits the correlation vector again.
    m_bReawaitCv = m_ucBitMs / m_ucCohMs != 0 ? 1 : 0;
    if (m_pChip == nullptr)
        return;
    const uint8_t ch = static_cast<uint8_t>(m_scChan);
    TpMeCmdPckt11 nco(m_pChip, 0, 0, 0);
    nco.Send(ch);
    // Both lengths are passed in coherent periods, so a 1000 ms report interval at 5 ms becomes
    // 200.
    TpMeCmdPckt20 block(m_pChip, 0, static_cast<uint8_t>(m_ucBitMs / m_ucCohMs),
        static_cast<uint16_t>(m_usBlockMs / m_ucCohMs), pattern, 832, 512);
    block.Send(ch);
}

void TpDspPmmTrk::AidedStart()
{
    m_usFirstBlockMs = m_usBlockMs;
    ArmChanTimeoutBlocks(5);
    m_ulEpCnt = 0;
    TpMeAidParams aid;
    TpUtlSet request;
    request.Set(1);
    // With no filter or search object the tracker starts from the default contents of aid.
    if (m_pAidFilter != nullptr && m_pSrchObj != nullptr)
        (void)m_pAidFilter->GetMeAcqWindow(
            m_ucSvId, &aid, static_cast<double>(m_pSrchObj->GetTargetTimeLms()), request);
    // Both alignment flags are fixed here and copied into each later measurement, so they describe
    // the aiding at the start.
    m_bTimeTagBitAligned = aid.flags.IsSet(TP_AIDPAR_BIT_TIME) ? 1 : 0;
    m_bDecodeQual = aid.flags.IsSet(TP_AIDPAR_CODE_MEAS) ? 1 : 0;
    StartPmmTrack(GetAidTime(aid), aid.dop, &m_ucCohMs);
    LogAlgoStart(&aid);
    m_usWeakCnt = 0;
}

// Builds one measurement from the finished cycle, steers the code, advances time and phase, and
// returns true once the signal has been weak for too long. The caller then leaves the tracking
// state.
bool TpDspPmmTrk::ProcessPmmReport()
{
    TpMeSigMeas meas;
    meas.Init(255);
    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    meas.refWord = 0;
    meas.acqMode = 3;

    // Defaults for a cycle with no magnitude. The small positive ratio keeps the square root below
    // from dividing by zero; the Doppler uncertainty then becomes 2.2e-6.
    float level = -174.0f;
    float snr = 1e-6f;
    const float mag = m_otM3Snr.p1;
    if (mag > 0.0f) {
        snr = GetM3Snr(mag, m_ucCohMs, m_usBlocks, 1, m_otM3Snr.flag, true);
        level = SnrToDbm(snr, m_ucCohMs);
        meas.flags.Set(TP_SIGMEAS_SS);
    } else {
        TP_LOG(143, "PmmTrk sv%hu WARNING: got fMag = 0, setting fSigStrDBm to -174.0\n",
            static_cast<unsigned short>(m_ucSvId));
    }
    meas.ss = level;
    // This one decision gates the residual frequency, the Doppler, the code peak and the loss
    // counter.
    const bool strong = level >= kWeakDbm;

    double f = CarrierIncToFreq(m_ulCarrierInc);
    // The measured residual is added only for a strong signal; otherwise the programmed carrier
    // stands. The value is in cycles per coherent period, so 33554 at 5 ms is 0.001 cycle * 200 =
    // 0.2 Hz.
    if (strong)
        f += static_cast<double>(static_cast<int32_t>(m_otM3Snr.scale)) * kTwoM25 * 1000.0
            / m_ucCohMs;
    // Doppler as a fraction of the carrier, which is how the time and phase steps below use it.
    const double dop = f / CarrierHz();
    meas.dop = dop;
    meas.dopUnc = 2.2e-9 / std::sqrt(static_cast<double>(snr));
    TP_LOG(143,
        "PmmTrk sv%hu Doppler check: have %.1f, need %.1f: ", static_cast<unsigned short>(m_ucSvId),
        level, static_cast<double>(kWeakDbm));
    if (strong) {
        meas.flags.Set(TP_SIGMEAS_DOP);
        TP_LOG(143, "OK\n");
    } else {
        TP_LOG(143, "FAIL\n");
    }
    TP_LOG(95, "<TpDspPmmTrk::ProcessTrack><ch%d><PRN%d><sv%u> Doppler=%.2fm/s\n", m_scChan,
        m_ucPrn, m_ucSvId, dop * 2.997e8);

    float pos = m_fPkPos;
    // Takes the position relative to the middle delay. The division is done in integers, so 11
    // delays shift it by 5.
    if (m_bTrigFlagB)
        pos -= static_cast<float>(m_ucM3Dlys / 2);
    TP_LOG(143, "PmmTrk sv%hu Range check: have %.1f, need %.1f, peakFitStatus = %hu: ",
        static_cast<unsigned short>(m_ucSvId), level, static_cast<double>(kWeakDbm),
        static_cast<unsigned short>(m_ulCvFitStatus));
    // A code position needs both a strong signal and a good peak fit.
    if (strong && m_ulCvFitStatus == TP_PEAKFIT_OK) {
        const double rate = GetSampleRate();
        // Samples to seconds.
        meas.codePeak = static_cast<float>(pos / rate);
        meas.codePeakUnc = static_cast<float>(0.2728 / (rate * std::sqrt(snr)));
        meas.flags.Set(TP_SIGMEAS_PEAK);
        meas.refWord = m_ulCvFitStatus;
        TpDspMultpthIn in;
        // Far below both limits the detector sets for this value, so only the fit metric can cause
        // a detection.
        in.a = -10000.0f;
        in.b = m_ulCvMetric;
        in.ss = level;
        in.valid = m_bNewCv;
        TpDspMultpthOut out;
        m_otDetMultpth.Update(in, &out);
        // The metric is used once; until another vector arrives the detector is told it is not
        // valid.
        m_bNewCv = 0;
        // Steers only satellites 1 to 32, and leaves offsets within a hundredth of a sample alone.
        if (m_ucSvId >= 1 && m_ucSvId <= 32 && std::fabs(pos) > 0.01f && m_pChip != nullptr) {
            // Move the code NCO onto the fitted peak.
            const double at = meas.codePeak + m_dTimeStampSecs;
            TpMeCmdPckt25 code(m_pChip, false, at, m_ucSvId);
            code.Send(static_cast<uint8_t>(m_scChan));
            TP_LOG(143, "OK %f (fit %6.3f)\n", at, pos);
        } else {
            TP_LOG(143, "OK\n");
        }
    } else {
        TP_LOG(143, "FAIL\n");
        // A gap in usable peaks clears the detector, so samples from before and after it are not
        // mixed.
        m_otDetMultpth.Reset();
    }

    m_ulEpCnt += m_usBlockMs;
    meas.epochCount = m_ulEpCnt;
    meas.flags.Set(TP_SIGMEAS_EPOCH);
    // The time stamp moves on by the Doppler-scaled correlation time. This comes after the
    // steering above, which needs the old stamp.
    m_dTimeStampSecs += (m_usCorrTimeRounded / 1000.0) * (1.0 - dop);
    // True only on the first report, where it makes the first phase step zero.
    if (m_ulEpCnt == m_usBlockMs)
        m_dPrevTimeS = m_dTimeStampSecs;
    if (meas.flags.IsSet(TP_SIGMEAS_DOP)) {
        // The previous time moves only with a usable Doppler, so after weak cycles the next step
        // spans the whole gap.
        const double dt = m_dTimeStampSecs - m_dPrevTimeS;
        m_dPrevTimeS = m_dTimeStampSecs;
        // Doppler times speed of light is a velocity, so the sum is in metres: 1 s at 1e-6 adds
        // about 299.8 m. The measurement carries it with the opposite sign.
        m_dCarPhaseM += dt * dop * kLightMps;
        meas.cph = -m_dCarPhaseM;
        meas.cphUnc = 0.0f;
        meas.flags.Reset(TP_SIGMEAS_CPH);
        TP_LOG(95, "<TpDspPmmTrk::ProcessTrack><CHN%d><PRN%d><sv%u> dCarPhaseM=%.2fm \n", m_scChan,
            m_ucPrn, m_ucSvId, meas.cph);
    }
    if (meas.flags.Any()) {
        meas.measTime = m_dTimeStampSecs;
        if (m_bTimeTagBitAligned) {
            meas.flags.Set(TP_SIGMEAS_BITTIME);
            if (m_bDecodeQual)
                meas.flags.Set(TP_SIGMEAS_BITSYNC);
            else
                meas.flags.Reset(TP_SIGMEAS_BITSYNC);
        }
        meas.flags.Set(TP_SIGMEAS_TIME);
        meas.flags.Set(TP_SIGMEAS_OUT);
        // The measurement is stored before energy is reported.
        SetDspMeas(meas);
        if (!m_bHeldMeas)
            ReportEnergyFound(1);
        // Without a code peak the measurement is incomplete, so the filter is told to hold it
        // back.
        if (!meas.flags.IsSet(TP_SIGMEAS_PEAK) && m_pAidFilter != nullptr)
            m_pAidFilter->PreventDSPMeasFromGoingToSigMeas(m_ucSvId);
    }
    bool lost = false;
    // One strong cycle clears the count, so only consecutive weak ones add up to a loss.
    m_usWeakCnt = strong ? 0 : static_cast<uint16_t>(m_usWeakCnt + 1);
    if (m_usWeakCnt >= kWeakLimit) {
        ReportNoEnergy();
        lost = true;
    }
    CheckAlignment(m_dTimeStampSecs, true, false, 1);
    return lost;
}

// Handles one response, then builds the report once all awaited ones are in.
void TpDspPmmTrk::OnResponse(TpHsm* me)
{
    const TpMeRspPckt* rsp = m_pChip != nullptr ? m_pChip->GetResponse() : nullptr;
    if (rsp == nullptr)
        return;
    switch (rsp->GetCode()) {
    // The fit result is only stored here; ProcessPmmReport uses it when the cycle completes.
    case 0x2101:
        m_ulCvFitStatus = ProcessEgy0MiniCvFloat(*rsp, &m_ulCvMetric);
        m_bNewCv = 1;
        break;
    case 0x2105:
        ProcessHssFreq(*rsp);
        if (m_bReawaitCv)
            SetAwait4();
        break;
    // Opens a new cycle and returns early, so no report is built from responses that are still to
    // come.
    case 0x2106:
        ApplyChannelGroup();
        m_bWin13Ok = 0;
        ProcessTrig(*rsp);
        StartCycle();
        SetAwait11();
        SetAwait4();
        SetAwait2();
        ArmChanTimeoutBlocks(3);
        return;
    case 0x890D:
        ProcessM1Stat(*rsp);
        break;
    default:
        break;
    }
    if (!IsCycleComplete())
        return;
    const bool lost = ProcessPmmReport();
    // Renewed after each finished cycle; if responses stop, the timeout event ends the tracking.
    ArmChanTimeoutBlocks(3);
    if (lost)
        me->Tran(&WaitHereToBeKilled);
}

// --- States ---

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpDspPmmTrk::StateName() const
{
    if (GetState() == &Running)
        return "PmmTrackRunning";
    if (GetState() == &WaitHereToBeKilled)
        return "PmmTrackWaitHereToBeKilled";
    return "PmmTrack_initial";
}

TpHsmState TpDspPmmTrk::Initial(TpHsm* me, const TpHsmEvent*)
{
    me->InitTran(&Running);
    return nullptr;
}

TpHsmState TpDspPmmTrk::Running(TpHsm* me, const TpHsmEvent* e)
{
    TpDspPmmTrk* s = Self(me);
    me->Log().Trace("PmmTrackRunning", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->AidedStart();
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    // Reports the loss first, then waits in the final state to be removed.
    case DSP2DSP_CHAN_TIMEOUT:
        s->ReportNoEnergy();
        me->Tran(&WaitHereToBeKilled);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        s->OnResponse(me);
        return nullptr;
    // Only logged; it changes neither state nor measurement.
    case AI2DSP_SIG54:
        TP_LOG(79, "PmmTrk (ch %d sv %d) IQ dump 0x%x\n", s->m_scChan, s->m_ucSvId, s->m_usBlocks);
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpDspPmmTrk::WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e)
{
    return WaitToBeKilled(me, e, "PmmTrackWaitHereToBeKilled");
}
