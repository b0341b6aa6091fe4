// The connection engine's states and the machine that runs them: what each state does on the
// events of an exchange, and the events' common part (logging, request bookkeeping, uploads).
#include "LbsConStates.h"

#include "LbsLog.h"
#include "LbsPlatform.h"

void LbsConState::Unexpected(LbsConStateMachine& e, const char* event)
{
    LbsLog(1, "Unexpected message '%s' in '%s'", event, e.state().name());
}

void LbsConState::onAbort(LbsConStateMachine& e) const
{
    e.Transition(LbsConStateAbort::Instance());
}

void LbsConState::onConnected(LbsConStateMachine& e, bool success) const
{
    Unexpected(e, "onConnected");
    if (success)
        e.CloseConnection();
}

#define LBS_STATE_INSTANCE(type)                                                                   \
    const LbsConState& type::Instance()                                                            \
    {                                                                                              \
        static const type state;                                                                   \
        return state;                                                                              \
    }
LBS_STATE_INSTANCE(LbsConStateReady)
LBS_STATE_INSTANCE(LbsConStateWaitForConnection)
LBS_STATE_INSTANCE(LbsConStateWaitForInfo)
LBS_STATE_INSTANCE(LbsConStateWaitForResponse)
LBS_STATE_INSTANCE(LbsConStateDelayConnection)
LBS_STATE_INSTANCE(LbsConStateWaitForPeriodicWlan)
LBS_STATE_INSTANCE(LbsConStateAbort)
#undef LBS_STATE_INSTANCE

void LbsConStateReady::onEntry(LbsConStateMachine& e) const
{
    if (e.connected)
        e.CloseConnection();
}

void LbsConStateReady::onTimeout(LbsConStateMachine& e) const { Unexpected(e, "onTimeout"); }

void LbsConStateReady::onRequest(LbsConStateMachine& e, LbsConRequestSet::Item) const
{
    e.Transition(LbsConStateWaitForConnection::Instance());
}

void LbsConStateWaitForConnection::onEntry(LbsConStateMachine& e) const
{
    LbsOsConnectionRequest();
    e.ArmTimer(e.connectTimeoutS);
}

void LbsConStateWaitForConnection::onExit(LbsConStateMachine& e) const { e.DisarmTimer(); }

void LbsConStateWaitForConnection::onConnected(LbsConStateMachine& e, bool success) const
{
    // A refused connection keeps the requests asked: the next request event tries again.
    e.Transition(success ? LbsConStateWaitForInfo::Instance() : LbsConStateReady::Instance());
}

void LbsConStateWaitForConnection::onDisconnected(LbsConStateMachine& e) const
{
    e.Transition(LbsConStateReady::Instance());
}

void LbsConStateWaitForConnection::onTimeout(LbsConStateMachine& e) const
{
    const int left = e.retries_left();
    if (left != 0) {
        if (left > 0)
            e.set_retries_left(left - 1);
        onEntry(e);
        return;
    }
    e.set_retries_left(e.connectRetries);
    e.Transition(LbsConStateDelayConnection::Instance());
}

void LbsConStateWaitForInfo::onEntry(LbsConStateMachine& e) const
{
    bool ril = true, wlan = true;
    if (!e.cells || e.cells->HasRecentCell())
        ril = false;
    else
        e.cells->RequestOnce();
    if (e.wlans && !e.wlans->HasRecentScan())
        e.wlans->RequestOnce();
    else
        wlan = false;
    e.set_waiting(ril, wlan);
    Evaluate(e);
}

void LbsConStateWaitForInfo::onDisconnected(LbsConStateMachine& e) const
{
    e.Transition(LbsConStateReady::Instance());
}

void LbsConStateWaitForInfo::onTimeout(LbsConStateMachine& e) const { Unexpected(e, "onTimeout"); }

void LbsConStateWaitForInfo::onRilUpdated(LbsConStateMachine& e) const
{
    e.set_waiting(false, e.waiting_for_wlan());
    Evaluate(e);
}

void LbsConStateWaitForInfo::onWlanUpdated(LbsConStateMachine& e) const
{
    e.set_waiting(e.waiting_for_ril(), false);
    Evaluate(e);
}

void LbsConStateWaitForInfo::Evaluate(LbsConStateMachine& e)
{
    const bool id = !e.identity_known();
    LbsLog(3, "LbsConStateWaitForInfo: %s %s %s", id ? "waitID" : "",
        e.waiting_for_ril() ? "waitRIL" : "", e.waiting_for_wlan() ? "waitWLAN" : "");
    if (id || e.waiting_for_ril() || e.waiting_for_wlan())
        return;
    if (e.requests.CanRequestNow(e) || e.requests.state(LbsConRequestSet::UC) == kLbsReqAsked
        || e.requests.state(LbsConRequestSet::UW) == kLbsReqAsked) {
        e.Transition(LbsConStateWaitForResponse::Instance());
        return;
    }
    LbsLog(3, "LbsConStateWaitForInfo: Not enough data for request");
    e.Transition(LbsConStateReady::Instance());
}

void LbsConStateWaitForResponse::onEntry(LbsConStateMachine& e) const
{
    if (!e.SendRequest(e.requests.CanRequestNow(e) ? 2 : 3)) {
        e.Transition(LbsConStateReady::Instance());
        return;
    }
    e.ArmTimer(e.responseTimeoutS);
}

void LbsConStateWaitForResponse::onExit(LbsConStateMachine& e) const { e.DisarmTimer(); }

void LbsConStateWaitForResponse::onDataReceived(
    LbsConStateMachine& e, const uint8_t* bytes, int count) const
{
    if (count == 0) {
        LbsLog(0, "Empty message received");
        e.CloseConnection();
        e.Disconnected();
        return;
    }
    e.status = kLbsExchangeRunning;
    e.DecodeAndDispatch(bytes, count);
    if (&e.state() != this)
        return; // the message ended the exchange already
    if (e.status == kLbsExchangeRunning)
        return;
    if (e.status != kLbsExchangeDone) {
        e.CompleteWithError(-7);
        e.Transition(LbsConStateReady::Instance());
        return;
    }
    int again = 0;
    if (e.requests.HasAsked()) {
        if (!e.requests.CanRequestNow(e)) {
            e.Transition(LbsConStateWaitForInfo::Instance());
            return;
        }
        again = 2;
    } else if (e.ServerPositioningActive()) {
        e.Transition(LbsConStateWaitForPeriodicWlan::Instance());
        return;
    } else if (e.requests.state(LbsConRequestSet::UC) == kLbsReqAsked
        || e.requests.state(LbsConRequestSet::UW) == kLbsReqAsked) {
        again = 3;
    } else {
        e.OnSessionCompleted(0);
        e.Transition(LbsConStateReady::Instance());
        return;
    }
    e.DisarmTimer();
    if (!e.SendRequest(again)) {
        e.Transition(LbsConStateReady::Instance());
        return;
    }
    e.ArmTimer(e.responseTimeoutS);
}

void LbsConStateWaitForResponse::onDisconnected(LbsConStateMachine& e) const
{
    e.CompleteWithError(-6);
    e.Transition(LbsConStateReady::Instance());
}

void LbsConStateWaitForResponse::onTimeout(LbsConStateMachine& e) const
{
    e.CompleteWithError(-6);
    e.Transition(LbsConStateReady::Instance());
}

void LbsConStateDelayConnection::onEntry(LbsConStateMachine& e) const
{
    const int32_t d = e.reconnectDelayS;
    LbsTimer* timer = e.Timer();
    if (d > 0 && timer)
        timer->Arm(static_cast<uint32_t>(d) * 1000u);
    else
        onTimeout(e);
}

void LbsConStateDelayConnection::onExit(LbsConStateMachine& e) const { e.DisarmTimer(); }

void LbsConStateDelayConnection::onTimeout(LbsConStateMachine& e) const
{
    e.Transition(LbsConStateWaitForConnection::Instance());
}

void LbsConStateWaitForPeriodicWlan::onEntry(LbsConStateMachine& e) const
{
    e.ArmTimer(e.periodicWlanWaitS);
}

void LbsConStateWaitForPeriodicWlan::onExit(LbsConStateMachine& e) const { e.DisarmTimer(); }

void LbsConStateWaitForPeriodicWlan::onDisconnected(LbsConStateMachine& e) const
{
    e.Transition(LbsConStateReady::Instance());
}

void LbsConStateWaitForPeriodicWlan::onTimeout(LbsConStateMachine& e) const
{
    e.Transition(LbsConStateWaitForInfo::Instance());
}

void LbsConStateWaitForPeriodicWlan::onWlanUpdated(LbsConStateMachine& e) const
{
    if (e.requests.CanRequestNow(e))
        e.Transition(LbsConStateWaitForResponse::Instance());
    else
        e.Transition(LbsConStateWaitForInfo::Instance());
}

void LbsConStateAbort::onEntry(LbsConStateMachine& e) const
{
    if (e.connected)
        e.CloseConnection();
}

void LbsConStateAbort::onExit(LbsConStateMachine& e) const { Unexpected(e, "onExit"); }

void LbsConStateAbort::onConnected(LbsConStateMachine& e, bool success) const
{
    if (success)
        e.CloseConnection();
}

void LbsConStateAbort::onDataReceived(LbsConStateMachine& e, const uint8_t*, int) const
{
    Unexpected(e, "onDataReceived");
}

LbsConStateMachine::LbsConStateMachine(LbsTimerPool& pool)
    : pool_(pool), state_(&LbsConStateReady::Instance()), message_(65536)
{
    sink_.owner = this;
    sink_.cell_site = [](void* o, const zjx::asn1::ValueTree& tree, int site) {
        auto* e = static_cast<LbsConStateMachine*>(o);
        return e->cells ? e->cells->TakeCellSite(tree, site) : kLbs1NoManager;
    };
    sink_.wlan_site = [](void* o, const zjx::asn1::ValueTree& tree, int site) {
        auto* e = static_cast<LbsConStateMachine*>(o);
        return e->wlans ? e->wlans->TakeWlanSite(tree, site) : kLbs1NoManager;
    };
    ctx_.set_site_sink(&sink_);
}

LbsConStateMachine::~LbsConStateMachine()
{
    if (timer_)
        pool_.Destroy(timer_);
}

void LbsConStateMachine::Transition(const LbsConState& next)
{
    if (&next == state_)
        return;
    LbsLog(4, "%-30s: EXIT", state_->name());
    state_->onExit(*this);
    state_ = &next;
    LbsLog(4, "%-30s: ENTRY", state_->name());
    state_->onEntry(*this);
}

void LbsConStateMachine::CloseConnection()
{
    if (!connected)
        return;
    connected = false;
    if (closeConnection)
        closeConnection(connectionOwner, connection);
    else
        LbsOsConnectionClose(connection);
    connection = 0;
}

LbsTimer* LbsConStateMachine::Timer()
{
    if (!timer_)
        timer_ = pool_.Create(this);
    return timer_;
}

void LbsConStateMachine::DisarmTimer()
{
    if (timer_)
        timer_->Disarm();
}

void LbsConStateMachine::ArmTimer(int32_t seconds)
{
    if (seconds < 0)
        return;
    if (LbsTimer* t = Timer())
        t->Arm(static_cast<uint32_t>(seconds) * 1000u);
    else
        LbsLog(0, "%-30s: no timer for %d s", state_->name(), static_cast<int>(seconds));
}

void LbsConStateMachine::Abort()
{
    LbsLog(4, "%-30s: onAbort()", state_->name());
    state_->onAbort(*this);
}

void LbsConStateMachine::Connected(bool success, int handle)
{
    LbsLog(4, "%-30s: onConnected(%s, %d)", state_->name(), success ? "true" : "false", handle);
    connected = success;
    connection = success ? handle : 0;
    state_->onConnected(*this, success);
}

void LbsConStateMachine::Disconnected()
{
    connected = false;
    connection = 0;
    ClearReceive();
    LbsLog(4, "%-30s: onDisconnected()", state_->name());
    state_->onDisconnected(*this);
    if (done_) {
        const SyncDone done = done_;
        done_ = nullptr;
        LbsLog(6, "CB: TpLbsSyncDoneCb(%d)", -6);
        done(doneUser_, -6);
    }
}

void LbsConStateMachine::Timeout()
{
    LbsLog(4, "%-30s: onTimeout()", state_->name());
    state_->onTimeout(*this);
}

#define LBS_EVENT(method, handler, text)                                                           \
    void LbsConStateMachine::method()                                                              \
    {                                                                                              \
        LbsLog(4, "%-30s: " text, state_->name());                                                 \
        state_->handler(*this);                                                                    \
    }
LBS_EVENT(ReferenceLocationUpdated, onReferenceLocationUpdated, "onReferenceLocationUpdated()")
LBS_EVENT(RilUpdated, onRilUpdated, "onRilUpdated()")
LBS_EVENT(WlanUpdated, onWlanUpdated, "onWlanUpdated()")
#undef LBS_EVENT

void LbsConStateMachine::Request(LbsConRequestSet::Item item, const char* text)
{
    CheckUploads();
    LbsLog(4, "%-30s: %s", state_->name(), text);
    state_->onRequest(*this, item);
}

void LbsConStateMachine::CheckUploads()
{
    if (!uploadsEnabled)
        return;
    if (cells && cells->CountWaiting() > 0) {
        requests.CheckCellUpload(*this);
        LbsLog(4, "%-30s: onRequestCellDbUpload()", state_->name());
        state_->onRequest(*this, LbsConRequestSet::UC);
    }
    if (wlans && wlans->learned().UnsentCount() > 0) {
        requests.CheckWlanUpload(*this);
        LbsLog(4, "%-30s: onRequestWlanDbUpload()", state_->name());
        state_->onRequest(*this, LbsConRequestSet::UW);
    }
}

void LbsConStateMachine::RequestReferenceTime()
{
    requests.Mark(LbsConRequestSet::RT);
    Request(LbsConRequestSet::RT, "onRequestReferenceTime()");
}

void LbsConStateMachine::RequestReferenceLocation()
{
    requests.MarkReferenceLocation(*this);
    Request(LbsConRequestSet::RL, "onRequestReferenceLocation()");
}

void LbsConStateMachine::RequestNavigationModel()
{
    requests.Mark(LbsConRequestSet::NM);
    Request(LbsConRequestSet::NM, "onRequestNavigationModel()");
}

void LbsConStateMachine::RequestPQY(int format, int duration)
{
    requests.MarkPqy(format, duration);
    char text[48];
    snprintf(text, sizeof text, "onRequestPQY(%d,%d)", format, duration);
    Request(LbsConRequestSet::PQY, text);
}

void LbsConStateMachine::RequestCellNeighbors(uint32_t size)
{
    requests.MarkNeighbourCells(size);
    char text[48];
    snprintf(text, sizeof text, "onRequestCellNeighbors(%d)", static_cast<int>(size));
    Request(LbsConRequestSet::NC, text);
}

void LbsConStateMachine::RequestWlanNeighbors(uint32_t size)
{
    requests.MarkNeighbourWlans(size);
    char text[48];
    snprintf(text, sizeof text, "onRequestWlanNeighbors(%d)", static_cast<int>(size));
    Request(LbsConRequestSet::NW, text);
}

void LbsConStateMachine::StartSync(bool pqy, bool neighbours, SyncDone done, void* user)
{
    done_ = done;
    doneUser_ = user;
    if (pqy)
        RequestPQY(0, 1);
    if (neighbours) {
        if (cells)
            RequestCellNeighbors(static_cast<uint32_t>(cells->downloaded().Capacity()));
        if (wlans)
            RequestWlanNeighbors(static_cast<uint32_t>(wlans->downloaded().Capacity()));
    }
    CheckUploads();
    if (requests.IsIdle())
        OnSessionCompleted(0);
}

void LbsConStateMachine::OnSessionCompleted(int result)
{
    LbsLog(3, "LbsConEngine::onSessionCompleted(%s)", result != 0 ? "error" : "ok");
    const SyncDone done = done_;
    done_ = nullptr;
    if (done) {
        LbsLog(6, "CB: TpLbsSyncDoneCb(%d)", result);
        done(doneUser_, result);
    }
}

void LbsConStateMachine::CompleteWithError(int result)
{
    requests.EndSession(result, *this);
    status = kLbsExchangeDone;
    OnSessionCompleted(result);
}
