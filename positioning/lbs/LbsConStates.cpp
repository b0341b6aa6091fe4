// The connection engine's states and the machine that runs them.
#include "LbsConStates.h"

#include "LbsLog.h"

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

void LbsConStateDelayConnection::onEntry(LbsConStateMachine& e) const
{
    const int32_t d = e.reconnectDelayS;
    LbsTimer* timer = e.Timer();
    if (d > 0 && timer)
        timer->Arm(static_cast<uint32_t>(d) * 1000u);
    else
        onTimeout(e);
}

void LbsConStateDelayConnection::onExit(LbsConStateMachine& e) const
{
    if (LbsTimer* t = e.timer_if_any())
        t->Disarm();
}

void LbsConStateDelayConnection::onTimeout(LbsConStateMachine& e) const
{
    e.Transition(LbsConStateWaitForConnection::Instance());
}

void LbsConStateWaitForPeriodicWlan::onEntry(LbsConStateMachine& e) const
{
    const int32_t w = e.periodicWlanWaitS;
    LbsTimer* timer = e.Timer();
    if (w >= 0 && timer)
        timer->Arm(static_cast<uint32_t>(w) * 1000u);
}

void LbsConStateWaitForPeriodicWlan::onExit(LbsConStateMachine& e) const
{
    if (LbsTimer* t = e.timer_if_any())
        t->Disarm();
}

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
    : pool_(pool), state_(&LbsConStateReady::Instance())
{ }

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
    connection = 0;
}

LbsTimer* LbsConStateMachine::Timer()
{
    if (!timer_)
        timer_ = pool_.Create(this);
    return timer_;
}

void LbsConStateMachine::Abort()
{
    LbsLog(4, "%-30s: onAbort()", state_->name());
    state_->onAbort(*this);
}

void LbsConStateMachine::Connected(bool success, int handle)
{
    LbsLog(4, "%-30s: onConnected(%s, %d)", state_->name(), success ? "true" : "false", handle);
    if (success) {
        connected = true;
        connection = handle;
    }
    state_->onConnected(*this, success);
}

void LbsConStateMachine::Disconnected()
{
    LbsLog(4, "%-30s: onDisconnected()", state_->name());
    connected = false;
    connection = 0;
    state_->onDisconnected(*this);
}

void LbsConStateMachine::DataReceived(const uint8_t* bytes, int length)
{
    LbsLog(4, "%-30s: onDataReceived(%d)", state_->name(), length);
    state_->onDataReceived(*this, bytes, length);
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
LBS_EVENT(DeviceIdUpdated, onDeviceIdUpdated, "onDeviceIdUpdated()")
LBS_EVENT(RequestReferenceTime, onRequestReferenceTime, "onRequestReferenceTime()")
LBS_EVENT(RequestReferenceLocation, onRequestReferenceLocation, "onRequestReferenceLocation()")
LBS_EVENT(RequestNavigationModel, onRequestNavigationModel, "onRequestNavigationModel()")
LBS_EVENT(RequestCellDbUpload, onRequestCellDbUpload, "onRequestCellDbUpload()")
LBS_EVENT(RequestWlanDbUpload, onRequestWlanDbUpload, "onRequestWlanDbUpload()")
#undef LBS_EVENT

void LbsConStateMachine::RequestPQY(int format, int duration)
{
    LbsLog(4, "%-30s: onRequestPQY(%d,%d)", state_->name(), format, duration);
    state_->onRequestPQY(*this, format, duration);
}

void LbsConStateMachine::RequestCellNeighbors(uint32_t size)
{
    LbsLog(4, "%-30s: onRequestCellNeighbors(%d)", state_->name(), static_cast<int>(size));
    state_->onRequestCellNeighbors(*this, size);
}

void LbsConStateMachine::RequestWlanNeighbors(uint32_t size)
{
    LbsLog(4, "%-30s: onRequestWlanNeighbors(%d)", state_->name(), static_cast<int>(size));
    state_->onRequestWlanNeighbors(*this, size);
}
