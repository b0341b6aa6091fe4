// The CNTIN manager's machine: idle; waiting for the platform to grant the network reference;
// waiting for the chip's count; waiting for the platform to confirm the reference stayed locked.
// Every way out of a calibration turns the platform's reference off and reports to the request
// state machine.
#include "TpPeCntinMgr.h"

#include "TpHsmEventPump.h"
#include "TpLog.h"
#include "TpMeasEng.h"
#include "TpPeCallbacks.h"
#include "TpReqSm.h"

namespace {
constexpr int kLevel = TpLogLevel(8, TP_LOG_DEBUG); // 71
// Flag bits of a platform response: bit 0 and bits 1..2 mark a broken or unlocked reference.
constexpr uint32_t kUnlockedFlags = 0x6;
constexpr uint32_t kBrokenFlags = 0x7;
} // namespace

TpPeCntinMgr::TpPeCntinMgr(
    uint8_t level, TpHsmEventPump* pump, Links* links, TpPeCallbacks* callbacks)
    : TpHsmActive(&TpPeCntinMgr::Initial, "pesmCntIn", level),
      pump_(pump),
      links_(links),
      callbacks_(callbacks)
{
    TpHsmActive::Start(kPriority, ring_, kQueueSize);
    if (pump_ != nullptr)
        pump_->Register(this);
}

TpPeCntinMgr::~TpPeCntinMgr()
{
    timer_.Disarm();
    if (pump_ != nullptr && pump_->GetSlot(kPriority) == this)
        pump_->Unregister(this);
}

void TpPeCntinMgr::Start() { (void)PostFifo(kSigStart); }

// reach-kept: the calibration's stop; no part of this system stops one (its timers end it)
void TpPeCntinMgr::Stop() { (void)PostFifo(kSigStop); }

void TpPeCntinMgr::OnResponse(const TpRefFreqStatus& response)
{
    response_ = response;
    (void)PostFifo(kSigResponse);
}

void TpPeCntinMgr::SetCntinMeas(int32_t status, double offset, double uncertaintyPpb)
{
    TP_LOG(kLevel, "TpPeCntinMgr::SetCntinMeas(%d, %f, %f)\n", static_cast<int>(status),
        offset * 1e9, uncertaintyPpb);
    if (measStatus_ == TP_CNTIN_RESULT_OK)
        return; // a measurement is already waiting for its confirmation
    measStatus_ = status;
    measValue_ = offset * 1e9;
    measUncertainty_ = uncertaintyPpb;
    (void)PostFifo(kSigMeas);
}

bool TpPeCntinMgr::Request(int32_t kind)
{
    return callbacks_ != nullptr && callbacks_->CbOnFreqUpdate(kind) != 0;
}

void TpPeCntinMgr::Report(int32_t status, double valuePpb, double uncertaintyPpb)
{
    if (TpReqSm* sm = links_ != nullptr ? links_->ReqSm() : nullptr; sm != nullptr)
        sm->SetCntinMeas(status, valuePpb, uncertaintyPpb);
}

void TpPeCntinMgr::Counter(bool on)
{
    if (TpMeasEng* chip = links_ != nullptr ? links_->Chip() : nullptr; chip != nullptr)
        chip->MeasureCNTIN(on);
}

void TpPeCntinMgr::Finish(int32_t status, double valuePpb, double uncertaintyPpb)
{
    (void)Request(TP_FREQ_OFF);
    Report(status, valuePpb, uncertaintyPpb);
    Tran(&TpPeCntinMgr::Idle);
}

TpHsmState TpPeCntinMgr::Initial(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("initial", e);
    me->InitTran(&TpPeCntinMgr::Idle);
    return nullptr;
}

TpHsmState TpPeCntinMgr::On(TpHsm* me, const TpHsmEvent* e)
{
    TpPeCntinMgr* m = Self(me);
    me->Log().Trace("on", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return nullptr;
    case kSigTimer:
        m->Finish(TP_CNTIN_RESULT_RESPONSE_TIMEOUT);
        return nullptr;
    case kSigResponse:
        // A reference-clock report ends what was going on; the engine instance hands the record
        // itself to the request state machine as the reference clock.
        if (m->response_.kind == 4)
            me->Tran(&TpPeCntinMgr::Idle);
        return nullptr;
    case kSigStop:
        m->Finish(TP_CNTIN_RESULT_FAILED);
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpPeCntinMgr::Idle(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("idle", e);
    switch (e->sig) {
    case kSigStart:
        me->Tran(&TpPeCntinMgr::Wai4CntinStart);
        return nullptr;
    case kSigStop:
        return nullptr;
    default:
        return &TpPeCntinMgr::On;
    }
}

TpHsmState TpPeCntinMgr::Wai4CntinStart(TpHsm* me, const TpHsmEvent* e)
{
    TpPeCntinMgr* m = Self(me);
    me->Log().Trace("wai4cntinStart", e);
    switch (e->sig) {
    case Q_ENTRY_SIG: {
        // A calibration starts with no count of its own (one that failed its confirmation or
        // timed out would otherwise hold every later count back).
        m->measStatus_ = 0;
        const bool platform = m->Request(TP_FREQ_REQUEST);
        m->timer_.Arm(m, kSigTimer, 0, platform ? kStartWaitMs : 0);
        return nullptr;
    }
    case Q_EXIT_SIG:
        m->timer_.Disarm();
        return nullptr;
    case kSigResponse:
        if (m->response_.kind == 1) {
            me->Tran(&TpPeCntinMgr::Wai4CntinMeas);
        } else if (m->response_.kind == 4) {
            m->Finish(TP_CNTIN_RESULT_OK, m->response_.offsetPpb, m->response_.uncertaintyPpb);
        } else {
            m->Finish(TP_CNTIN_RESULT_FAILED);
        }
        return nullptr;
    default:
        return &TpPeCntinMgr::On;
    }
}

TpHsmState TpPeCntinMgr::Wai4CntinMeas(TpHsm* me, const TpHsmEvent* e)
{
    TpPeCntinMgr* m = Self(me);
    me->Log().Trace("wai4cntinMeas", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        m->timer_.Arm(m, kSigTimer, 0, kMeasWaitMs);
        m->Counter(true);
        return nullptr;
    case Q_EXIT_SIG:
        m->Counter(false);
        m->timer_.Disarm();
        return nullptr;
    case kSigTimer:
        m->Finish(TP_CNTIN_RESULT_MEAS_TIMEOUT);
        return nullptr;
    case kSigResponse:
        if ((m->response_.flags & kUnlockedFlags) != 0)
            m->Finish(TP_CNTIN_RESULT_FAILED);
        return nullptr;
    case kSigMeas:
        if (m->measStatus_ == TP_CNTIN_RESULT_OK) {
            me->Tran(&TpPeCntinMgr::Wai4CntinStop);
        } else {
            const int32_t status = m->measStatus_;
            m->measStatus_ = 0;
            m->Finish(status);
        }
        return nullptr;
    default:
        return &TpPeCntinMgr::On;
    }
}

TpHsmState TpPeCntinMgr::Wai4CntinStop(TpHsm* me, const TpHsmEvent* e)
{
    TpPeCntinMgr* m = Self(me);
    me->Log().Trace("wai4cntinStop", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        m->timer_.Arm(m, kSigTimer, 0, kStopWaitMs);
        (void)m->Request(TP_FREQ_QUERY);
        return nullptr;
    case Q_EXIT_SIG:
        m->timer_.Disarm();
        return nullptr;
    case kSigResponse: {
        const bool locked = (m->response_.flags & kBrokenFlags) == 0;
        const double value = m->measValue_;
        const double uncertainty = m->measUncertainty_;
        m->measStatus_ = 0;
        if (locked)
            m->Finish(TP_CNTIN_RESULT_OK, value, uncertainty);
        else
            m->Finish(TP_CNTIN_RESULT_FAILED);
        return nullptr;
    }
    default:
        return &TpPeCntinMgr::On;
    }
}
