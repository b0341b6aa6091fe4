// The 1-D bit synchronisation object: programming, the block report with its symbol-edge
// tests and the state machine.
#include "TpDsp1dbit.h"

#include <algorithm>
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
constexpr double kTwoM25 = 1.0 / 33554432.0;
constexpr float kRatioStrict = 1.475f; // energy ratio of a sure symbol edge
constexpr float kRatioLoose = 1.35f;
} // namespace

TpDsp1dbit::TpDsp1dbit(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
    TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
    const TpUtlSet& sigSet, bool aidOwner, bool bitNeeded)
    : TpDspBase(
        &Initial, svId, chan, false, 0, aidOwner, soIdx, router, aidFilter, srchObj, chip, sigSet)
{
    m_otEnergyVec = TpMeCorrPeak{};
    m_usBlocks = 0;
    CheckHook(0x4104);
    m_ulAlgo = 7;
    Clear1dBit();
    m_bBitNeeded = bitNeeded ? 1 : 0;
    StartAndRegister();
}

TpDsp1dbit::~TpDsp1dbit() = default;

const TpMeRspPckt* TpDsp1dbit::Response() const
{
    return m_pChip != nullptr ? m_pChip->GetResponse() : nullptr;
}

void TpDsp1dbit::Clear1dBit()
{
    std::fill(m_afBitAcc, m_afBitAcc + (m_bGlns ? 10 : 20), 0.0f);
    m_usAccBlocks = 0;
}

void TpDsp1dbit::Start1dBit(double t, double dop, TpDspBitParams& params)
{
    params.ucCoh = 1;
    params.usMaxCycles = 20;
    ProgramTrack(1, 0, 5, dop);
    if (m_pChip == nullptr)
        return;
    const uint8_t ch = static_cast<uint8_t>(m_scChan);
    if (m_bGlns) {
        TpMeCmdPckt55 k(m_pChip, m_scGlnsK, false, 0);
        k.Send(ch);
    }
    Send1dBitCmd(params);
    if (m_otSigSet.IsSet(3)) {
        TpMeCmdPckt32 test(m_pChip, true);
        test.Send(ch);
    }
    TpMeCmdPckt29 start(m_pChip, t, 1);
    start.Send(ch);
}

void TpDsp1dbit::Send1dBitCmd(const TpDspBitParams& params)
{
    if (m_pChip == nullptr)
        return;
    const uint16_t perBlock
        = static_cast<uint16_t>(params.ucCoh != 0 ? m_usBlockMs / params.ucCoh : 0);
    TpMeCmdPckt06 bit(
        m_pChip, 1, m_bSbas ? 1 : 3, perBlock, 0, 832, 336, GetCohPatternB(false, params.ucCoh));
    bit.Send(static_cast<uint8_t>(m_scChan));
    m_bCmdSent = 1;
}

int TpDsp1dbit::Report1dBit()
{
    const uint32_t cols = Columns();
    TpMeSigMeas meas;
    meas.Init(255);
    if (m_usAccBlocks > 6)
        Clear1dBit(); // the sums restart after seven blocks
    ++m_usAccBlocks;
    ++m_usBlocks;

    const TpMeCorrPeak& ev = m_otEnergyVec;
    const uint32_t evLargest = ev.words[ev.index];
    TP_LOG(6,
        "<TpDsp1dbit::Report1dBit::BLKi> <svId:%i,POS:%i> <Contrast:%.3f <= %.3f> <Peak:%lu <= "
        "%.3f>\n",
        m_ucSvId, ev.index, ev.ratio, 1.35, static_cast<unsigned long>(evLargest), GetNoiseK0());
    if (TpLog::IsEnabled(6)) {
        TpLog::Printf(6, "<TpDsp1dbit::Report1dBit::BLKv> <svId:%i> <", m_ucSvId);
        for (uint32_t i = 0; i < cols; ++i)
            TpLog::Printf(6, "%lu ", static_cast<unsigned long>(ev.words[i]));
        TpLog::Printf(6, ">\n");
    }

    for (uint32_t i = 0; i < cols; ++i)
        m_afBitAcc[i] += static_cast<float>(ev.words[i]);
    float best = 0.0f;
    uint32_t p = 0;
    for (uint32_t i = 0; i < cols; ++i)
        if (m_afBitAcc[i] > best) {
            best = m_afBitAcc[i];
            p = i;
        }
    uint32_t q = p == 0 ? 1 : 0;
    for (uint32_t i = 0; i < cols; ++i)
        if (i != p && m_afBitAcc[i] > m_afBitAcc[q])
            q = i;
    const float shape = ComputeBitContrast(m_afBitAcc, cols);
    const uint32_t o = p >= cols / 2 ? p - cols / 2 : p + cols / 2;
    const float contrast = best / m_afBitAcc[o];
    const float second = m_afBitAcc[p] != 0.0f ? m_afBitAcc[q] / m_afBitAcc[p] : 0.0f;
    TP_LOG(95,
        "<TpDsp1dbit::Report1dBit::ACCi> <svId:%i,POS:%i> <Contrast:%.3f,%.3f <= {%.3f, %.3f}> "
        "<Peak:%.3f <= {%.3f, %.3f}> <New:%.3f <= %.3f>\n",
        m_ucSvId, static_cast<int>(p), contrast, second, 1.35, 1.475, best, GetNoiseK0(),
        GetNoiseK1(), shape, 0.95);
    if (TpLog::IsEnabled(95)) {
        TpLog::Printf(95, "<TpDsp1dbit::Report1dBit::ACCv> <svId:%i> <", m_ucSvId);
        for (uint32_t i = 0; i < cols; ++i)
            TpLog::Printf(95, "%lu ", static_cast<unsigned long>(m_afBitAcc[i]));
        TpLog::Printf(95, ">\n");
    }

    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    meas.refWord = 0;
    meas.epochCount = m_ulEpCnt;
    meas.flags.Set(TP_SIGMEAS_EPOCH);

    const uint8_t coh = m_otBitParams.ucCoh;
    const float snr = GetM3Snr(m_otM3Snr.p1, coh, m_usBlockMs, 1, m_otM3Snr.flag, true);
    meas.flags.Set(TP_SIGMEAS_SS);
    const float ss = SnrToDbm(snr, coh);
    meas.ss = ss;

    double f = CarrierIncToFreq(m_ulCarrierInc);
    if (ss >= -148.0f) // the HSS frequency correction
        f += static_cast<double>(static_cast<int32_t>(m_otM3Snr.scale)) * 1000.0 * kTwoM25;
    const double dop = f / CarrierHz();
    meas.dop = dop;
    meas.dopUnc = HasFirstFix() ? 5e-9 / snr : 1.5e-8;

    const float strong = m_bSbas ? -143.0f : -148.0f;
    if (ss >= strong) {
        meas.flags.Set(TP_SIGMEAS_DOP);
        float pos = m_fPkPos;
        if (m_bTrigFlagB)
            pos -= static_cast<float>(m_ucM3Dlys / 2);
        if (m_otPeakFitValidResult == TP_PEAKFIT_OK) {
            meas.codePeak = static_cast<float>(pos / GetSampleRate());
            meas.codePeakUnc = 1e-7f / snr;
            meas.flags.Set(TP_SIGMEAS_PEAK);
        }
        if (std::fabs(pos) > 0.01f && m_pChip != nullptr) {
            TpMeCmdPckt10 nudge(m_pChip, 1, -0.2f * pos);
            nudge.Send(static_cast<uint8_t>(m_scChan));
        }
    }

    uint32_t edge = 0;
    if (meas.flags.IsSet(TP_SIGMEAS_PEAK)) {
        const bool free = m_bBitNeeded == 0;
        if (free && ev.ratio >= kRatioStrict && evLargest >= GetNoiseK1()) {
            edge = ev.index;
            meas.flags.Set(TP_SIGMEAS_BITSYNC);
            meas.flags.Set(TP_SIGMEAS_NAV);
        } else if (free && ev.ratio >= kRatioLoose && evLargest >= GetNoiseK0()) {
            edge = ev.index;
            meas.flags.Set(TP_SIGMEAS_BITSYNC);
        } else if (free || m_usAccBlocks > 2) {
            if (contrast >= kRatioStrict && best >= GetNoiseK1()) {
                edge = p;
                meas.flags.Set(TP_SIGMEAS_BITSYNC);
                meas.flags.Set(TP_SIGMEAS_NAV);
            } else if (contrast >= kRatioLoose && best >= GetNoiseK0()) {
                edge = p;
                meas.flags.Set(TP_SIGMEAS_BITSYNC);
            } else if (ss > -144.0f && shape >= 0.95f) {
                edge = p;
                meas.flags.Set(TP_SIGMEAS_BITSYNC);
            }
        }
    }
    if (second > 0.975f) {
        // Two candidates of nearly equal energy: no edge, and the sums start again.
        meas.flags.Reset(TP_SIGMEAS_BITSYNC);
        meas.flags.Reset(TP_SIGMEAS_NAV);
        Clear1dBit();
    }
    if (meas.flags.IsSet(TP_SIGMEAS_BITSYNC)) {
        const uint32_t symbol = m_bGlns ? 10 : 20;
        m_dTimeStampSecs += BitOffsetToTime(static_cast<uint8_t>((symbol - edge) % symbol), dop);
        meas.flags.Set(TP_SIGMEAS_BITTIME);
    }
    meas.measTime = m_dTimeStampSecs;
    meas.flags.Set(TP_SIGMEAS_TIME);
    meas.flags.Set(TP_SIGMEAS_OUT);
    SetDspMeas(meas);

    if (m_bSbas && ss < -143.0f)
        return 0;
    if (!m_bHeldMeas)
        ReportEnergyFound(255);
    if (m_bBitNeeded && !meas.flags.IsSet(TP_SIGMEAS_NAV))
        return 0;
    return meas.flags.IsSet(TP_SIGMEAS_BITTIME) ? 1 : 0;
}

// --- States ---

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpDsp1dbit::StateName() const
{
    if (GetState() == &Running)
        return "Bit1DRunning";
    if (GetState() == &WaitHereToBeKilled)
        return "Bit1DWaitHereToBeKilled";
    return "Bit1D_initial";
}

TpHsmState TpDsp1dbit::Initial(TpHsm* me, const TpHsmEvent*)
{
    me->InitTran(&Running);
    return nullptr;
}

void TpDsp1dbit::EnterRunning()
{
    m_usBlockMs = m_usFirstBlockMs = kBlockMs;
    ArmChanTimeout(2400);
    TpMeAidParams aid;
    if (m_pAidFilter != nullptr && m_pSrchObj != nullptr)
        (void)m_pAidFilter->GetMeAcqWindow(
            m_ucSvId, &aid, static_cast<double>(m_pSrchObj->GetTargetTimeLms()), TpUtlSet());
    m_bTimeTagBitAligned = aid.flags.IsSet(TP_AIDPAR_BIT_TIME) ? 1 : 0;
    Start1dBit(GetAidTime(aid), aid.dop, m_otBitParams);
    LogAlgoStart(&aid);
}

void TpDsp1dbit::OnResponse(TpHsm* me)
{
    const TpMeRspPckt* rsp = Response();
    if (rsp == nullptr)
        return;
    switch (rsp->GetCode()) {
    case 0x2101:
        ProcessEgy0MiniCvFloat(*rsp, nullptr);
        break;
    case 0x2102:
        m_otEnergyVec = ProcessEnergyVector(*rsp);
        break;
    case 0x2105:
        ProcessHssFreq(*rsp);
        if (m_bCmdSent)
            SetAwait4();
        break;
    case 0x2106:
        ProcessTrig(*rsp);
        ArmChanTimeoutBlocks(3);
        return;
    case 0x210C:
        ProcessChanTime(*rsp);
        StartCycle();
        SetAwait4();
        SetAwait6();
        SetAwait2();
        return;
    default:
        break;
    }
    if (!IsCycleComplete())
        return;
    if (m_dTrigTime < 0.0) {
        me->Tran(&WaitHereToBeKilled);
        return;
    }
    if (Report1dBit() == 1) {
        PostToSo(DSP2SO_FREQ_BIT_YES, 255);
    } else if (m_otBitParams.usMaxCycles < m_usBlocks) {
        ReportNoEnergy();
        me->Tran(&WaitHereToBeKilled);
    }
    ArmChanTimeoutBlocks(3);
}

TpHsmState TpDsp1dbit::Running(TpHsm* me, const TpHsmEvent* e)
{
    TpDsp1dbit* s = Self(me);
    me->Log().Trace("Bit1DRunning", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterRunning();
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case DSP2DSP_CHAN_TIMEOUT:
        s->ReportNoEnergy();
        me->Tran(&WaitHereToBeKilled);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        s->OnResponse(me);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_NO:
        s->ReportSeqError();
        return nullptr;
    case AI2DSP_SIG54:
        TP_LOG(79, "bit1d (ch %d sv %d) IQ dump 0x%x\n", s->m_scChan, s->m_ucSvId, 0xFFFF);
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpDsp1dbit::WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e)
{
    return WaitToBeKilled(me, e, "Bit1DWaitHereToBeKilled");
}
