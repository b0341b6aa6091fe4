// The power-managed reacquisition object: the aided M1 burst, the per-burst verdict and the
// state machine.
#include "TpDspPm1Reacq.h"

#include "TpLog.h"
#include "TpMeAidParams.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"

// The intervals are stored before StartAndRegister, because AidedStart, run on entry to Running,
// computes the burst from them.
TpDspPm1Reacq::TpDspPm1Reacq(uint8_t svId, int8_t chan, uint8_t group, int8_t soIdx,
    TpMeEvtRouter* router, TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj,
    TpMeAsicPcktCtx* chip, const TpUtlSet& sigSet, bool aidOwner, uint16_t reportMs,
    uint16_t corrMs)
    : TpDspBase(&Initial, svId, chan, false, group, aidOwner, soIdx, router, aidFilter, srchObj,
        chip, sigSet)
{
    m_ulAlgo = 13;
    m_usBlockMs = reportMs;
    m_usCorrelationTime = corrMs;
    StartAndRegister();
}

TpDspPm1Reacq::~TpDspPm1Reacq() = default;

uint32_t TpDspPm1Reacq::GetLongInterval() const
{
    // Without a configuration, or with a zero report interval that would divide by zero, the base
    // value is used.
    const TpMeAsicCfg* cfg = Cfg();
    if (cfg == nullptr || m_usBlockMs == 0)
        return TpDspBase::GetLongInterval();
    // Scales the short interval by the share of the report interval spent correlating: 100 ms out
    // of 1000 ms gives a tenth.
    return static_cast<uint16_t>(cfg->GetShortInterval() * m_usCorrelationTime / m_usBlockMs);
}

// Takes the aiding window, programs one burst and starts it. The timeout is armed first, with five
// blocks to allow for the start; later cycles get three.
void TpDspPm1Reacq::AidedStart()
{
    m_usFirstBlockMs = m_usBlockMs;
    ArmChanTimeoutBlocks(5);
    m_ulEpCnt = 0;
    TpMeAidParams aid;
    // If the filter or search object is missing, aid keeps its default contents and the start goes
    // ahead with those.
    if (m_pAidFilter != nullptr && m_pSrchObj != nullptr)
        (void)m_pAidFilter->GetMeAcqWindow(
            m_ucSvId, &aid, static_cast<double>(m_pSrchObj->GetTargetTimeLms()), TpUtlSet());
    m_bTimeTagBitAligned = aid.flags.IsSet(TP_AIDPAR_BIT_TIME) ? 1 : 0;
    const double t = GetAidTime(aid);
    const double d = aid.dop;

    // The M1 burst: programmed once, repeated by the chip every report interval.
    m_ucCohMs = m_bSbas ? 1 : 5;
    // Coherent periods per burst: 100 ms with 5 ms periods gives 20.
    m_usBlocks = static_cast<uint16_t>(m_usCorrelationTime / m_ucCohMs);
    m_usCorrTimeRounded = RoundCorrTime(m_usCorrelationTime);
    // The start is placed one correlation time before t, with that time scaled by the Doppler, so
    // the burst ends at t instead of beginning there.
    const double trigger = t - (m_usCorrTimeRounded / 1000.0) * (1.0 - d);
    m_bZoom = 1;
    ProgramM1Zoom(m_ucCohMs, m_usBlocks, d, false);
    if (m_pChip != nullptr) {
        const uint8_t ch = static_cast<uint8_t>(m_scChan);
        // The repeat interval is counted in coherent periods: 1000 ms at 5 ms gives 200.
        TpMeCmdPckt19 repeat(m_pChip, static_cast<uint16_t>(m_usBlockMs / m_ucCohMs));
        repeat.Send(ch);
        // Sent last, after the burst and its repetition have been programmed.
        TpMeCmdPckt29 start(m_pChip, trigger, 0);
        start.Send(ch);
    }
    LogAlgoStart(&aid);
    m_usCycleCnt = 0;
}

// Gathers the responses of one cycle and gives a verdict only when all awaited ones have arrived.
void TpDspPm1Reacq::OnResponse(TpHsm* me)
{
    const TpMeRspPckt* rsp = m_pChip != nullptr ? m_pChip->GetResponse() : nullptr;
    if (rsp == nullptr)
        return;
    bool leaving = false;
    switch (rsp->GetCode()) {
    // The trigger opens a cycle: it sets which responses to await, renews the timeout and returns,
    // as there is nothing to judge yet.
    case 0x2106:
        ApplyChannelGroup();
        m_bWin13Ok = 0;
        ProcessTrig(*rsp);
        StartCycle();
        SetAwait1();
        SetAwait11();
        SetAwait10();
        ArmChanTimeoutBlocks(3);
        return;
    case 0x210D:
        // Any result other than 2 ends the attempt at once.
        if (ProcessSNR(*rsp) != 2) {
            SendStop();
            ReportNoEnergy();
            me->Tran(&WaitHereToBeKilled);
            // Remembers that a transition was already requested, so the cycle limit below does not
            // request a second one.
            leaving = true;
        }
        break;
    case 0x8723:
        Egy0MiniCvZoom(*rsp);
        break;
    case 0x890D:
        ProcessM1Stat(*rsp);
        break;
    default:
        break;
    }
    if (!IsCycleComplete())
        return;
    bool negVar = false;
    uint32_t mean = 0;
    uint32_t meanSq = 0;
    const uint8_t snr = m_bZoomCv ? CalculateMode1SnrZoom(&negVar, &mean, &meanSq)
                                  : CalculateMode1SnrNorm(&negVar, &mean, &meanSq);
    // A verdict of 0 or 1 forces the stored value to 1, which keeps the following report from
    // being sent.
    if (snr <= 1)
        m_ucM1Snr = 1;
    if (m_ucM1Snr >= 7) {
        ReportM1Zoom(m_bTimeTagBitAligned != 0, false);
        PostToSo(DSP2SO_M1EGY, 255);
    }
    ArmChanTimeoutBlocks(3);
    // The counter is compared before it is raised: with a limit of 3 the cycles see 0, 1 and 2,
    // and the third one ends the attempt, whether or not energy was reported.
    if (m_usCycleCnt++ >= kMaxCycles - 1) {
        ReportNoEnergy();
        if (!leaving)
            me->Tran(&WaitHereToBeKilled);
    }
}

// --- States ---

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpDspPm1Reacq::StateName() const
{
    if (GetState() == &Running)
        return "Pm1ReacqRunning";
    if (GetState() == &WaitHereToBeKilled)
        return "Pm1ReacqWaitHereToBeKilled";
    return "Pm1Reacq:initial";
}

TpHsmState TpDspPm1Reacq::Initial(TpHsm* me, const TpHsmEvent*)
{
    me->InitTran(&Running);
    return nullptr;
}

TpHsmState TpDspPm1Reacq::Running(TpHsm* me, const TpHsmEvent* e)
{
    TpDspPm1Reacq* s = Self(me);
    me->Log().Trace("Pm1ReacqRunning", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // Entering the state is what starts the burst, so a start cannot happen without it.
        s->AidedStart();
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    // No awaited response arrived in time; the failure is reported before leaving for the final
    // state.
    case DSP2DSP_CHAN_TIMEOUT:
        s->ReportNoEnergy();
        me->Tran(&WaitHereToBeKilled);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        s->OnResponse(me);
        return nullptr;
    default:
        // Events not handled here go to the top state.
        return &TpHsm::Top;
    }
}

TpHsmState TpDspPm1Reacq::WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e)
{
    return WaitToBeKilled(me, e, "Pm1ReacqWaitHereToBeKilled");
}
