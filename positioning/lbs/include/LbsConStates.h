// The connection engine of the location-server client: the event interface every state shares
// with its default handlers, the states of an exchange (ready, connecting, waiting for the
// radio information, waiting for the response) and those that pause before a reconnection,
// wait for the next periodic WLAN scan and end an aborted engine, and the engine that runs
// them over the connection the daemon opens: framed messages out, the stream cut into messages.
#ifndef TP_LBS_CON_STATES_H
#define TP_LBS_CON_STATES_H

#include <cstddef>
#include <cstdint>
#include <vector>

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
    // One whole message as the stream carried it (count 0: an empty one).
    virtual void onDataReceived(LbsConStateMachine&, const uint8_t*, int) const { }
    virtual void onTimeout(LbsConStateMachine&) const { }
    virtual void onReferenceLocationUpdated(LbsConStateMachine&) const { }
    virtual void onRilUpdated(LbsConStateMachine&) const { }
    virtual void onWlanUpdated(LbsConStateMachine&) const { }
    virtual void onDeviceIdUpdated(LbsConStateMachine&) const { }
    // A request was asked (RT .. UW), already recorded in the request set.
    virtual void onRequest(LbsConStateMachine&, LbsConRequestSet::Item) const { }
    virtual ~LbsConState() = default;

    static void Unexpected(LbsConStateMachine& e, const char* event);
};

// The idle state: a request opens the connection.
class LbsConStateReady final : public LbsConState {
public:
    const char* name() const override { return "LbsConStateReady"; }
    void onEntry(LbsConStateMachine& e) const override;
    void onTimeout(LbsConStateMachine& e) const override;
    void onRequest(LbsConStateMachine& e, LbsConRequestSet::Item) const override;
    static const LbsConState& Instance();
};
// The connection was asked for; its time-out retries, then pauses.
class LbsConStateWaitForConnection final : public LbsConState {
public:
    const char* name() const override { return "LbsConStateWaitForConnection"; }
    void onEntry(LbsConStateMachine& e) const override;
    void onExit(LbsConStateMachine& e) const override;
    void onConnected(LbsConStateMachine& e, bool success) const override;
    void onDisconnected(LbsConStateMachine& e) const override;
    void onTimeout(LbsConStateMachine& e) const override;
    static const LbsConState& Instance();
};
// Connected: waits for the device identity, a recent serving cell and a recent WLAN scan.
class LbsConStateWaitForInfo final : public LbsConState {
public:
    const char* name() const override { return "LbsConStateWaitForInfo"; }
    void onEntry(LbsConStateMachine& e) const override;
    void onDisconnected(LbsConStateMachine& e) const override;
    void onTimeout(LbsConStateMachine& e) const override;
    void onReferenceLocationUpdated(LbsConStateMachine& e) const override { Evaluate(e); }
    void onRilUpdated(LbsConStateMachine& e) const override;
    void onWlanUpdated(LbsConStateMachine& e) const override;
    void onDeviceIdUpdated(LbsConStateMachine& e) const override { Evaluate(e); }
    static const LbsConState& Instance();

private:
    static void Evaluate(LbsConStateMachine& e);
};
// A request went out: the server's messages are decoded and applied until the exchange ends.
class LbsConStateWaitForResponse final : public LbsConState {
public:
    const char* name() const override { return "LbsConStateWaitForResponse"; }
    void onEntry(LbsConStateMachine& e) const override;
    void onExit(LbsConStateMachine& e) const override;
    void onDataReceived(LbsConStateMachine& e, const uint8_t* bytes, int count) const override;
    void onDisconnected(LbsConStateMachine& e) const override;
    void onTimeout(LbsConStateMachine& e) const override;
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

// The device identity as the platform hands it over: the IMSI and IMEI digits and an optional
// hardware address in hexadecimal (empty when absent), each NUL-terminated.
struct TpLbsDeviceId {
    char imsi[20] = {};
    char imei[20] = {};
    char mac[20] = {};
};

// The identity as the messages carry it: TBCD octets (unused ones 0xff).
struct LbsDeviceIdOctets {
    uint8_t imsi[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    uint8_t imei[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
};
// Digits two to an octet, the first in the low nibble, A..E (either case) as 10..14, filler
// 0xf; at most 16 characters, up to the first other one. The octets written (unused: 0xff).
int LbsTbcdFromText(const char* text, uint8_t out[8]);
// Hexadecimal digits, high nibble first, at most 12, up to the first other character; the
// octets touched (a lone last digit fills the high nibble). Untouched octets keep their value.
int LbsHexFromText(const char* text, uint8_t out[6]);

// The connection engine: its exchange data, the state it is in, the connection timer from the
// timer pool, the connection, the device identity and the stream it cuts into messages.
class LbsConStateMachine final : public LbsConEngine, private LbsTimerOwner {
public:
    explicit LbsConStateMachine(LbsTimerPool& pool = LbsTimerPool::Instance());
    ~LbsConStateMachine();
    LbsConStateMachine(const LbsConStateMachine&) = delete;
    LbsConStateMachine& operator=(const LbsConStateMachine&) = delete;

    // The client's configuration (seconds; a negative time-out arms nothing).
    int32_t connectTimeoutS = -1;
    int32_t responseTimeoutS = 60;
    int32_t connectRetries = 1; // negative: unlimited
    int32_t reconnectDelayS = 10;
    int32_t periodicWlanWaitS = 5;
    bool uploadsEnabled = true;
    int lbsMode = 0;
    LbsConRequestSet requests;
    bool connected = false;
    int connection = 0;
    // Server positioning in progress (LbsMode 2).
    bool serverPositioning = false;
    // The connection close; none: the platform's cbLbsOsConnectionClose.
    void (*closeConnection)(void* owner, int handle) = nullptr;
    void* connectionOwner = nullptr;

    const LbsConState& state() const { return *state_; }
    void Transition(const LbsConState& next);
    void CloseConnection();
    // The connection timer, created on first use (null when the pool has none left).
    LbsTimer* Timer();
    LbsTimer* timer_if_any() const { return timer_; }
    void DisarmTimer();
    // Arms the timer for seconds unless they are negative.
    void ArmTimer(int32_t seconds);

    // Events, each logged with the current state's name before its handler runs.
    void Abort();
    void Connected(bool success, int handle = 0);
    void Disconnected();
    // Stream octets: every whole message goes to the state, a partial one waits for the rest.
    void DataReceived(const uint8_t* bytes, int length);
    void Timeout();
    void ReferenceLocationUpdated();
    void RilUpdated();
    void WlanUpdated();
    // 0, or -2 when no text yields an octet (nothing stored then).
    int DeviceIdUpdated(const TpLbsDeviceId& ids);
    void RequestReferenceTime();
    void RequestReferenceLocation();
    void RequestNavigationModel();
    void RequestPQY(int format, int duration);
    void RequestCellNeighbors(uint32_t size);
    void RequestWlanNeighbors(uint32_t size);

    // A synchronisation: PQY data and the neighbour databases as asked, the uploads waiting;
    // done gets the exchange's result once (at once when there is nothing to ask).
    using SyncDone = void (*)(void* user, int result);
    void StartSync(bool pqy, bool neighbours, SyncDone done, void* user);
    void OnSessionCompleted(int result);
    void CompleteWithError(int result);
    // Builds, frames and writes one message: 2 the full request, 3 the uploads, 0 and 1 an end
    // (protocol error, unexpected value). 1 written, 0 not.
    int SendRequest(int kind);
    // Decodes one whole message and applies it; the exchange status tells what followed.
    void DecodeAndDispatch(const uint8_t* bytes, int count);
    bool ServerPositioningActive() const { return lbsMode == 2 && serverPositioning; }

    bool identity_known() const { return identityKnown_; }
    const LbsDeviceIdOctets& identity() const { return identity_; }
    bool waiting_for_ril() const { return waitRil_; }
    bool waiting_for_wlan() const { return waitWlan_; }
    void set_waiting(bool ril, bool wlan)
    {
        waitRil_ = ril;
        waitWlan_ = wlan;
    }
    int retries_left() const { return retriesLeft_; }
    void set_retries_left(int n) { retriesLeft_ = n; }
    // Octets of a partial message held (with a lone length octet: 1).
    size_t held() const { return held_ + (haveLengthOctet_ ? 1u : 0u); }

private:
    void onTimeout() override { Timeout(); }
    void Request(LbsConRequestSet::Item item, const char* text);
    void CheckUploads();
    void Deliver(const uint8_t* bytes, size_t count);
    void ClearReceive();
    bool Hold(const uint8_t* bytes, size_t count, size_t expected);

    LbsTimerPool& pool_;
    LbsTimer* timer_ = nullptr;
    const LbsConState* state_;
    LbsDeviceIdOctets identity_;
    bool identityKnown_ = false;
    SyncDone done_ = nullptr;
    void* doneUser_ = nullptr;
    bool waitRil_ = false, waitWlan_ = false;
    int retriesLeft_ = 1;
    // The message buffer every encoding and decoding uses, and its codec context.
    std::vector<uint8_t> message_;
    Lbs1Context ctx_;
    Lbs1SiteSink sink_;
    // The stream: the expected length of the message in progress, the octets held, the
    // receive buffer (capacity: its size), a first length octet whose second has not come.
    size_t expected_ = 0, held_ = 0;
    std::vector<uint8_t> rx_;
    bool haveLengthOctet_ = false;
    uint8_t lengthOctet_ = 0;
};

#endif
