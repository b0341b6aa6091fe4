// The CW test object: programming of one sweep step, the HSS frequency report turned into a
// calibrated measurement for the test plan, the dump results and the end of the step.
#include "TpDspCW.h"

#include <cmath>

#include "TpLog.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"

namespace {
constexpr uint32_t kTimeValid = 4;
constexpr uint32_t kCodePeakValid = 5;
constexpr uint32_t kLevelValid = 1;
constexpr uint32_t kDopplerValid = 6;
constexpr double kTwoM25 = 1.0 / 33554432.0;
constexpr double kGpsCarrierHz = 1575.42e6;
constexpr double kGlnsCarrierHz = 1602e6;
constexpr double kGlnsSpacingHz = 562500.0;

bool StrictlyIncreasing(const float* v, int n)
{
    for (int i = 1; i < n; ++i)
        if (!(v[i] > v[i - 1]))
            return false;
    return true;
}
} // namespace

// clang-format off
const float TpDspCW::kCalMeasured[kCalPoints] = {
    -143.2f, -142.1f, -140.7f, -139.3f, -137.9f, -136.6f, -135.2f, -133.7f, -132.1f, -130.6f,
    -129.2f, -128.1f, -127.0f, -126.1f, -125.4f, -125.0f, -124.4f, -123.7f, -122.9f, -121.8f,
    -120.7f, -119.8f};
const float TpDspCW::kCalTrue[kCalPoints] = {
    -126.0f, -125.0f, -124.0f, -123.0f, -122.0f, -121.0f, -120.0f, -119.0f, -118.0f, -117.0f,
    -116.0f, -115.0f, -114.0f, -113.0f, -112.0f, -111.0f, -110.0f, -109.0f, -108.0f, -107.0f,
    -106.0f, -105.0f};
// clang-format on
const float TpDspCW::kIdentityMeasured[2] = {-170.0f, 0.0f};
const float TpDspCW::kIdentityTrue[2] = {-170.0f, 0.0f};

uint8_t TpDspCW::bCwTablesValid = 0;

TpDspCW::TpDspCW(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
    TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
    const TpUtlSet& sigSet, bool aidOwner)
    : TpDspBase(
        &Initial, svId, chan, false, 0, aidOwner, soIdx, router, aidFilter, srchObj, chip, sigSet)
{
    m_otDone.ClearAll();
    CheckHook(0x4124);
    m_ulAlgo = kAlgo;
    StartAndRegister();
}

TpDspCW::~TpDspCW() = default;

bool TpDspCW::IsAllDone() const
{
    return m_otDone.IsSet(kDoneHss) && m_otDone.IsSet(kDoneMemDump) && m_otDone.IsSet(kDoneIqDump);
}

float TpDspCW::CwSigStrAdj(float x, int* indexOut)
{
    const float* measured = m_bCwOutput ? kIdentityMeasured : kCalMeasured;
    const float* truth = m_bCwOutput ? kIdentityTrue : kCalTrue;
    const int n = m_bCwOutput ? 2 : kCalPoints;
    if (indexOut != nullptr)
        *indexOut = 0;
    if (bCwTablesValid == 0) {
        // The calibration holds for one coherent millisecond at the short step only.
        if (m_ucCohMs != 1)
            return x;
        if (m_ucStep != (m_bGlns ? kGlnsShortStep : kGpsShortStep))
            return x;
        if (m_ucCopCoh != 1)
            return x;
        if (!StrictlyIncreasing(measured, n) || !StrictlyIncreasing(truth, n))
            return x;
        bCwTablesValid = 1;
    }
    const float y = x - 1.5f;
    float out = 0.0f;
    int i = 0;
    if (y <= measured[0]) {
        out = truth[0];
    } else if (y >= measured[n - 1]) {
        out = truth[n - 1];
    } else {
        i = 1;
        while (i < n && measured[i] < y)
            ++i;
        out = truth[i - 1]
            + (truth[i] - truth[i - 1]) / (measured[i] - measured[i - 1]) * (y - measured[i - 1]);
    }
    TP_LOG(87, "CwSigStrAdj: Raw %f Adj %f Idx %i\n", static_cast<double>(y),
        static_cast<double>(out), i);
    if (indexOut != nullptr)
        *indexOut = i;
    return out;
}

void TpDspCW::StartStep()
{
    TP_LOG(79, "TpDspCW::START! chan%d\n", m_scChan);
    const TpMeAsicCfg* cfg = Cfg();
    if (m_pChip != nullptr) {
        // Channels above 15 need the two-word mask.
        const bool extended = cfg != nullptr && cfg->m_usFullChannels > 16;
        TpMeCmdPckt09 stop(m_pChip, extended);
        stop.AddChannel(static_cast<uint32_t>(m_scChan + 1));
        stop.SendGlobal();
    }
    TpMeCwStep step;
    if (m_pSrchObj != nullptr)
        // Past the last step the default step (output off) applies.
        (void)m_pSrchObj->NextCwTestStep(m_ucSvId, &step);
    m_bCwOutput = step.output;
    TP_LOG(111, "TpDspCW::running %d %f %f\n", m_ucSvId, step.freq * 1e9, step.chipTimeS);
    const bool gps = step.gps != 0;
    const bool full = step.integration > 999;
    m_ucCohMs = 1;
    m_ucStep
        = gps ? (full ? kGpsFullStep : kGpsShortStep) : (full ? kGlnsFullStep : kGlnsShortStep);
    m_ucCopCoh = 1;
    m_ulNumEramSamps = kEramSamples;
    const uint8_t fullStep = gps ? kGpsFullStep : kGlnsFullStep;
    m_fCohScale
        = m_ucStep == fullStep ? 1.0f : static_cast<float>(m_ucStep) / static_cast<float>(fullStep);
    ProgramCw(m_ucCohMs, m_ucStep, static_cast<uint16_t>(m_ulNumEramSamps), step.freq, gps);
    if (m_pChip != nullptr) {
        TpMeCmdPckt29 start(m_pChip, step.chipTimeS, 1);
        start.Send(static_cast<uint8_t>(m_scChan));
    }
}

void TpDspCW::OnHssFreq(TpHsm* me, const TpMeRspPckt& rsp)
{
    TP_LOG(79, "TpDspCW:HssFreq - DONE! chan=%d\n", m_scChan);
    m_otDone.Set(kDoneHss);
    ProcessHssFreq(rsp);
    TpMeSigMeas meas;
    meas.Init(m_ucSvId);
    meas.svId = m_ucSvId;
    meas.channel = static_cast<uint8_t>(m_scChan);
    meas.codePeak = 0.0f;
    meas.codePeakUnc = 1e-6f;
    meas.propTime = 0.0;
    meas.measTime = m_dTimeStampSecs;
    meas.flags.Set(kTimeValid);
    meas.flags.Set(kCodePeakValid);

    float s = GetM3Snr(
        m_otM3Snr.p1, m_ucCohMs, static_cast<uint16_t>(m_ulNumEramSamps), m_ucCopCoh, 1, true);
    if (s <= 0.0f)
        s = 1e-5f;
    const float energy = s * m_fCohScale * 4.0f;
    meas.flags.Set(kLevelValid);
    const uint16_t samples = static_cast<uint16_t>(m_ulNumEramSamps);
    float raw = 0.0f;
    if (m_bCwOutput == 0)
        raw = static_cast<float>(10.0 * std::log10(energy / m_fCohScale) - 140.0);
    else
        raw = static_cast<float>(10.0 * std::log10(m_otM3Snr.p2) - 20.0 * std::log10(m_fCohScale)
            - 10.0 * std::log10(static_cast<double>(samples)) - 190.0);
    meas.ss = CwSigStrAdj(raw);

    const double nco = CarrierIncToFreq(m_ulCarrierInc);
    double f = nco;
    double correction = 0.0;
    if (m_bCwOutput == 0) {
        const double full = m_bGlns ? kGlnsFullStep : kGpsFullStep;
        correction = static_cast<int32_t>(m_otM3Snr.scale) * (full / m_ucStep) * 1000.0 * kTwoM25;
        f += correction;
    }
    const double carrier
        = m_bGlns ? kGlnsCarrierHz + kGlnsSpacingHz * (m_ucSvId - 59) : kGpsCarrierHz;
    meas.dop = f / carrier;
    meas.dopUnc = 5e-9 / energy;
    meas.flags.Set(kDopplerValid);

    bool valid = true;
    if (m_bCwOutput == 0) {
        if (raw < kLowBound) {
            meas.flags.Reset(kLevelValid);
            meas.flags.Reset(kDopplerValid);
            valid = false;
            TP_LOG(151, "<TpDspCW::iDbgCw%d><INVALID1 Chan=%d ( %g < %g )>\n", m_ucSvId, m_scChan,
                static_cast<double>(raw), static_cast<double>(kLowBound));
        } else if (raw > kHighBound) {
            meas.ss = kOverloadLevel;
            meas.flags.Reset(kDopplerValid);
            valid = false;
            TP_LOG(151, "<TpDspCW::iDbgCw%d><INVALID2 Chan=%d ( %g < %g )>\n", m_ucSvId, m_scChan,
                static_cast<double>(raw), static_cast<double>(kHighBound));
        }
    }
    TP_LOG(79,
        "<TpDspCW::iDbgCw%d><SS:%f snr, %f dBm, Egy: %f><AcqFrq: %f ppb><CopFrq: %f ppb><Dop: %f "
        "ppb, %func ppb><Valid %c>\n",
        m_ucSvId, static_cast<double>(energy), static_cast<double>(meas.ss),
        static_cast<double>(m_otM3Snr.p2), nco / carrier * 1e9, correction / carrier * 1e9,
        meas.dop * 1e9, meas.dopUnc * 1e9, valid ? 'T' : 'F');
    if (m_pSrchObj != nullptr)
        m_pSrchObj->ReportCwMeas(meas);
    CheckAllDone(me);
}

void TpDspCW::OnAcqRegister()
{
    TP_LOG(79, "TpDspCW:AcqRegister chan=%d\n", m_scChan);
    TP_LOG(79, "TpDspCW:MemoryDump - DISABLED! chan=%d\n", m_scChan);
    m_otDone.Set(kDoneMemDump);
    m_otDone.Reset(kDoneHss);
    if (m_pChip != nullptr) {
        TpMeCmdPckt05 dump(m_pChip, 1, 0, 2, static_cast<uint16_t>(m_ulNumEramSamps), 129);
        dump.Send(static_cast<uint8_t>(m_scChan));
    }
    TP_LOG(151, "TpDspCW:IQDump - DISABLED! chan=%d\n", m_scChan);
    m_otDone.Set(kDoneIqDump);
}

void TpDspCW::OnMemDump(TpHsm* me)
{
    if (ResetAlignment() != 0) {
        m_otDone.Set(kDoneMemDump);
        TP_LOG(79, "TpDspCW:MemoryDump - ALL DONE! chan=%d\n", m_scChan);
    } else {
        m_otDone.Reset(kDoneMemDump);
        TP_LOG(79, "TpDspCW:MemoryDump - RUNNING! chan=%d\n", m_scChan);
    }
    CheckAllDone(me);
}

void TpDspCW::OnIqDump(TpHsm* me, const TpMeRspPckt& rsp)
{
    if (TpMeRspCw::GetW0B15L1(rsp)) {
        TP_LOG(151, "TpDspCW:IQdump chan%d started!\n", m_scChan);
    } else if (TpMeRspCw::GetW0B16L1(rsp)) {
        TP_LOG(151, "TpDspCW:IQdump chan%d ALL DONE!\n", m_scChan);
        m_otDone.Set(kDoneIqDump);
    } else {
        TP_LOG(151, "TpDspCW:IQdump chan%d in progress\n", m_scChan);
    }
    CheckAllDone(me);
}

void TpDspCW::CheckAllDone(TpHsm* me)
{
    if (!IsAllDone())
        return;
    TP_LOG(79, "TpDspCW:HssFreq ALL DONE! chan=%d\n", m_scChan);
    me->Tran(&WaitHereToBeKilled);
}

void TpDspCW::OnResponse(TpHsm* me)
{
    const TpMeRspPckt* rsp = m_pChip != nullptr ? m_pChip->GetResponse() : nullptr;
    if (rsp == nullptr)
        return;
    switch (rsp->GetCode()) {
    case 0x2105:
        OnHssFreq(me, *rsp);
        break;
    case 0x2106:
        TP_LOG(79, "TpDspCW:Trigger chan=%d\n", m_scChan);
        ProcessTrig(*rsp);
        break;
    case 0x210D:
        TP_LOG(79, "TpDspCW:SNR chan=%d\n", m_scChan);
        ProcessSNR(*rsp);
        break;
    case 0x2116:
        TP_LOG(79, "TpDspCW:TriggerProp chan=%d\n", m_scChan);
        StartCycle();
        break;
    case 0x211B:
        OnMemDump(me);
        break;
    case 0x890D:
        OnAcqRegister();
        break;
    default:
        break;
    }
}

TpHsmState TpDspCW::Initial(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("CW_initial", e);
    me->InitTran(&Running);
    return nullptr;
}

TpHsmState TpDspCW::Running(TpHsm* me, const TpHsmEvent* e)
{
    auto* s = static_cast<TpDspCW*>(me);
    me->Log().Trace("CWrunning", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->StartStep();
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case DSP2DSP_CHAN_TIMEOUT:
        TP_LOG(79, "TpDspCW::TIMEOUT! (EXIT) chan%d\n", s->m_scChan);
        if (s->m_bHeldMeas == 0)
            s->ReportNoEnergy();
        me->Tran(&WaitHereToBeKilled);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        s->OnResponse(me);
        return nullptr;
    case AI2DSP_SIG54: {
        const TpMeRspPckt* rsp = s->m_pChip != nullptr ? s->m_pChip->GetResponse() : nullptr;
        if (rsp != nullptr)
            s->OnIqDump(me, *rsp);
        return nullptr;
    }
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpDspCW::WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e)
{
    auto* s = static_cast<TpDspCW*>(me);
    me->Log().Trace("CWWaitHereToBeKilled", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        if (s->IsAllDone())
            s->ReportEnergyFound(1);
        TP_LOG(79, "TpDspCW: Done, exit. chan=%d\n", s->m_scChan);
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}
