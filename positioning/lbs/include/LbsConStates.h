// The connection engine's state machine: the event interface every state shares with its
// default handlers, the states that pause before a reconnection, wait for the next periodic
// WLAN scan and end an aborted engine, and the engine's part that runs them (current state,
// transitions, the connection timer from the timer pool, the connection it closes).
#ifndef TP_LBS_CON_STATES_H
#define TP_LBS_CON_STATES_H

#include <cstdint>

#include "LbsConRequestSet.h"
#include "LbsSession.h"

class LbsConStateMachine;

class LbsConState {
public:
    virtual const char* name() const = 0;
    virtual void onEntry(LbsConStateMachine&) const { }
    virtual void onExit(LbsConStateMachine&) const { }
    // Default: to LbsConStateAbort.
    virtual void onAbort(LbsConStateMachine& e) const;
    // Default: unexpected; a connection that did succeed is closed again.
    virtual void onConnected(LbsConStateMachine& e, bool success) const;
    virtual void onDisconnected(LbsConStateMachine&) const { }
    virtual void onDataReceived(LbsConStateMachine&, const uint8_t*, int) const { }
    virtual void onTimeout(LbsConStateMachine&) const { }
    virtual void onReferenceLocationUpdated(LbsConStateMachine&) const { }
    virtual void onRilUpdated(LbsConStateMachine&) const { }
    virtual void onWlanUpdated(LbsConStateMachine&) const { }
    virtual void onDeviceIdUpdated(LbsConStateMachine&) const { }
    virtual void onRequestReferenceTime(LbsConStateMachine&) const { }
    virtual void onRequestReferenceLocation(LbsConStateMachine&) const { }
    virtual void onRequestNavigationModel(LbsConStateMachine&) const { }
    virtual void onRequestPQY(LbsConStateMachine&, int, int) const { }
    virtual void onRequestCellNeighbors(LbsConStateMachine&, uint32_t) const { }
    virtual void onRequestWlanNeighbors(LbsConStateMachine&, uint32_t) const { }
    virtual void onRequestCellDbUpload(LbsConStateMachine&) const { }
    virtual void onRequestWlanDbUpload(LbsConStateMachine&) const { }
    virtual ~LbsConState() = default;

    static void Unexpected(LbsConStateMachine& e, const char* event);
};

// The states the exchange itself runs through (connecting, waiting for radio information,
// waiting for the server's response) and the idle one. Here they are named entry points with
// the shared defaults; what they do on their own events is the exchange's.
class LbsConStateReady final : public LbsConState {
public:
    const char* name() const override { return "LbsConStateReady"; }
    static const LbsConState& Instance();
};
class LbsConStateWaitForConnection final : public LbsConState {
public:
    const char* name() const override { return "LbsConStateWaitForConnection"; }
    static const LbsConState& Instance();
};
class LbsConStateWaitForInfo final : public LbsConState {
public:
    const char* name() const override { return "LbsConStateWaitForInfo"; }
    static const LbsConState& Instance();
};
class LbsConStateWaitForResponse final : public LbsConState {
public:
    const char* name() const override { return "LbsConStateWaitForResponse"; }
    static const LbsConState& Instance();
};

class LbsConStateDelayConnection final : public LbsConState {
public:
    const char* name() const override { return "LbsConStateDelayConnection"; }
    void onEntry(LbsConStateMachine& e) const override;
    void onExit(LbsConStateMachine& e) const override;
    void onTimeout(LbsConStateMachine& e) const override;
    static const LbsConState& Instance();
};

class LbsConStateWaitForPeriodicWlan final : public LbsConState {
public:
    const char* name() const override { return "LbsConStateWaitForPeriodicWlan"; }
    void onEntry(LbsConStateMachine& e) const override;
    void onExit(LbsConStateMachine& e) const override;
    void onDisconnected(LbsConStateMachine& e) const override;
    void onTimeout(LbsConStateMachine& e) const override;
    void onWlanUpdated(LbsConStateMachine& e) const override;
    static const LbsConState& Instance();
};

class LbsConStateAbort final : public LbsConState {
public:
    const char* name() const override { return "LbsConStateAbort"; }
    void onEntry(LbsConStateMachine& e) const override;
    void onExit(LbsConStateMachine& e) const override;
    void onAbort(LbsConStateMachine&) const override { }
    void onConnected(LbsConStateMachine& e, bool success) const override;
    void onDataReceived(LbsConStateMachine& e, const uint8_t*, int) const override;
    static const LbsConState& Instance();
};

// The connection engine's machine over its exchange data.
class LbsConStateMachine final : public LbsConEngine, private LbsTimerOwner {
public:
    explicit LbsConStateMachine(LbsTimerPool& pool = LbsTimerPool::Instance());
    ~LbsConStateMachine();
    LbsConStateMachine(const LbsConStateMachine&) = delete;
    LbsConStateMachine& operator=(const LbsConStateMachine&) = delete;

    // Delays from the client's configuration (seconds).
    int32_t reconnectDelayS = 10;
    int32_t periodicWlanWaitS = 5;
    LbsConRequestSet requests;
    bool connected = false;
    int connection = 0;
    // The platform's connection close.
    void (*closeConnection)(void* owner, int handle) = nullptr;
    void* connectionOwner = nullptr;

    const LbsConState& state() const { return *state_; }
    void Transition(const LbsConState& next);
    void CloseConnection();
    // The connection timer, created on first use (null when the pool has none left).
    LbsTimer* Timer();
    LbsTimer* timer_if_any() const { return timer_; }

    // Events, each logged with the current state's name before its handler runs.
    void Abort();
    void Connected(bool success, int handle = 0);
    void Disconnected();
    void DataReceived(const uint8_t* bytes, int length);
    void Timeout();
    void ReferenceLocationUpdated();
    void RilUpdated();
    void WlanUpdated();
    void DeviceIdUpdated();
    void RequestReferenceTime();
    void RequestReferenceLocation();
    void RequestNavigationModel();
    void RequestPQY(int format, int duration);
    void RequestCellNeighbors(uint32_t size);
    void RequestWlanNeighbors(uint32_t size);
    void RequestCellDbUpload();
    void RequestWlanDbUpload();

private:
    void onTimeout() override { Timeout(); }

    LbsTimerPool& pool_;
    LbsTimer* timer_ = nullptr;
    const LbsConState* state_;
};

#endif
