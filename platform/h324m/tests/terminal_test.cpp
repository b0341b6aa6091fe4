// Two stand-in terminals in one process hold calls through the stack's C interface, over a
// pair of pipes, over a pty pair and over a link that drops, flips and repeats bytes: level
// synchronisation, master/slave determination, capability exchange, logical channels both
// ways, the multiplex table, media, commands and indications, and the end of the call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "h223_deframe.h"
#include "h324m/rv3g324m.h"
#include "tshark_h245.h"
#include "zjx/base/clock.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/tools.h"

namespace {

// Locates the configuration both terminals load, under ZJX_SOURCE_DIR or, when that is unset,
// under the working directory.
std::string config_path()
{
    const char* src = std::getenv("ZJX_SOURCE_DIR");
    return std::string(src ? src : ".") + "/platform/h324m/tests/data/terminal.val";
}

// A terminal driven the way the engine drives it: it opens an audio and a video channel once
// the call is connected, answers what the remote opens and records every event.
struct Endpoint {
    // One logical channel as the handlers see it. Its address is handed to the stack as the
    // HAPPCHAN, so an object must stay where it is for as long as the channel can raise events. rx
    // and seqs grow together, one entry for each undamaged unit received.
    struct Chan {
        Endpoint* ep = nullptr;
        HCHAN h = nullptr;
        bool outgoing = false;
        std::string name;
        // Holds the latest state reported, with -1 until the first state event.
        int state = -1;
        std::vector<std::vector<uint8_t>> rx;
        std::vector<int> seqs;
        // Units flagged as bad are counted here and their bytes are not kept.
        int corrupted = 0;
    };

    HAPP app = nullptr;
    HCALL call = nullptr;
    // The full history of (state, mode) pairs in order of arrival. Nothing is removed, which lets
    // a test ask whether a state was ever entered.
    std::vector<std::pair<int, int>> states;
    // The value -1 here and in the next two fields means that no event has arrived yet, and the
    // tests wait on that.
    int ms_status = -1;
    int remote_type = -1;
    int caps_response = -1;
    bool remote_caps = false;
    int mes_ok = 0, mes_failed = 0, mes_received = 0;
    std::vector<int> round_trips;
    std::vector<std::string> user_input;
    std::vector<std::string> vendors;
    int request_modes = 0;
    std::vector<std::string> received; // names of the messages the receive hook saw
    std::string keep_back;             // a message name this side's send hook holds back
    std::string ignore; // a message name this side's receive hook makes the stack ignore
    int close_requests = 0, loop_requests = 0;
    std::vector<int> mode_rejects; // sequence numbers of requestModeReject received
    int fast_updates = 0, tsto = -1;
    // Counts send buffers the stack has handed back over the life of the endpoint. It is not reset
    // between exchanges.
    size_t released = 0;
    // A std::list because growing it does not move its elements: the stack holds pointers to them
    // while further channels are added.
    std::list<Chan> chans;
    bool open_on_connect = true;
    int reject_reason = -1;        // reject incoming channels with this cause instead of answering
    bool destruct_on_idle = false; // the call is destroyed from inside its Idle event

    // Starts the stack, installs the handlers, then constructs, configures and opens the call. The
    // handlers and parameters go in before Rv3G324mCallOpen, so that the first events already find
    // them. The checks are EXPECTs, since a constructor cannot use the fatal ASSERT forms.
    explicit Endpoint(
        int mux_level = Rv3G324mMuxLevel2, bool wnsrp = true, bool several_per_pdu = true)
    {
        EXPECT_EQ(Rv3G324mInit(), 0);
        std::string path = config_path();
        EXPECT_EQ(Rv3G324mConstruct(ciCreateFileSource(path.c_str()), &app), 0) << path;
        // The braces clear the struct, so handlers not assigned below are null. The two structs
        // after it are cleared the same way.
        Rv3G324mCallEvHandlers ce{};
        ce.Rv3G324mEvCallStateChanged = on_state;
        ce.Rv3G324mEvCallReceiveMessage = on_message;
        ce.Rv3G324mEvCallSendMessage = on_send;
        ce.Rv3G324mEvCallLogicalChannelReleaseSendBuffer = on_release;
        ce.Rv3G324mEvMediaCallLogicalChannelReceivedDataExt = on_data;
        cmChanEvent ch{};
        ch.cmEvChannelStateChanged = on_channel_state;
        ch.cmEvChannelParameters = on_parameters;
        ch.cmEvChannelVideoFastUpdatePicture = on_fast_update;
        ch.cmEvChannelTSTO = on_tsto;
        ch.cmEvChannelRequestCloseStatus = on_close_request;
        ch.cmEvChannelMediaLoopStatus = on_loop_request;
        cmControlEvent ctl{};
        ctl.cmEvCallCapabilities = on_caps;
        ctl.cmEvCallNewChannel = on_new_channel;
        ctl.cmEvCallCapabilitiesResponse = on_caps_response;
        ctl.cmEvCallMasterSlaveStatus = on_ms_status;
        ctl.cmEvCallMasterSlave = on_ms;
        ctl.cmEvCallRoundTripDelay = on_rtd;
        ctl.cmEvCallUserInput = on_user_input;
        ctl.cmEvCallMultiplexEntryResponse = on_mes_response;
        ctl.cmEvCallMultiplexEntry = on_mes;
        ctl.cmEvCallRequestMode = on_request_mode;
        EXPECT_EQ(Rv3G324mCallSetEvHandlers(app, &ce, 19), 0);
        EXPECT_EQ(cmSetChannelEventHandler(app, &ch, 18), 0);
        EXPECT_EQ(cmSetControlEventHandler(app, &ctl, 17), 0);
        // The endpoint's own address becomes the application handle that E() turns back, so an
        // Endpoint must not be copied or moved once built.
        EXPECT_EQ(Rv3G324mCallConstruct(app, reinterpret_cast<HAPPCALL>(this), &call), 0);
        EXPECT_EQ(Rv3G324mCallSetParam(
                      call, Rv3G324mCallParamMultipleMessagesInPdu, several_per_pdu ? 1 : 0),
            0);
        EXPECT_EQ(Rv3G324mCallSetParam(call, Rv3G324mCallParamWnsrp, wnsrp ? 1 : 0), 0);
        EXPECT_EQ(Rv3G324mCallSetParam(call, Rv3G324mCallParamMuxLevelSyncTimeout, 13000), 0);
        EXPECT_EQ(Rv3G324mCallSetMuxLevel(call, mux_level, 160), 0);
        EXPECT_EQ(Rv3G324mCallOpen(call), 0);
    }
    // Tears down in the reverse order of construction: the call, the stack instance, then the
    // library. The call is null when on_state has already destroyed it, and must not be destroyed
    // twice.
    ~Endpoint()
    {
        if (call)
            Rv3G324mCallDestruct(call);
        Rv3G324mDestruct(app);
        Rv3G324mEnd();
    }

    static Endpoint* E(HAPPCALL h) { return reinterpret_cast<Endpoint*>(h); }
    static Chan* K(HAPPCHAN h) { return reinterpret_cast<Chan*>(h); }

    // Tells whether the state was ever reported, not whether it is the present one. A false answer
    // for LostSynch therefore covers the whole call.
    bool in_state(int s) const
    {
        for (auto& [st, mode] : states)
            if (st == s)
                return true;
        return false;
    }
    // Returns the first match, or null. An incoming channel has an empty name until on_parameters
    // runs, so it cannot be found by name before that.
    Chan* channel(bool outgoing, const std::string& name)
    {
        for (auto& c : chans)
            if (c.outgoing == outgoing && c.name == name)
                return &c;
        return nullptr;
    }
    // Four is two channels opened here plus two opened by the remote. Fewer than four gives false
    // even if those present are connected, and so does one channel in another state.
    bool all_connected() const
    {
        int n = 0;
        for (auto& c : chans) {
            if (c.state != cmChannelStateConnected)
                return false;
            ++n;
        }
        return n == 4;
    }

    void open(const char* name, bool video)
    {
        chans.emplace_back();
        // The record goes into the list before cmChannelNew, because its final address is what the
        // stack gets as the channel's handle.
        Chan& c = chans.back();
        c.ep = this;
        c.outgoing = true;
        c.name = name;
        ASSERT_EQ(cmChannelNew(call, reinterpret_cast<HAPPCHAN>(&c), &c.h), 0);
        if (video) {
            cmChannelSetParam(c.h, 1000, 3, nullptr);
            cmChannelSetParam(c.h, 1004, 1, nullptr);
            cmChannelSetParam(c.h, 1005, 512, nullptr);
            cmChannelSetParam(c.h, 1001, 1, nullptr);
        } else {
            cmChannelSetParam(c.h, 1000, 2, nullptr);
            cmChannelSetParam(c.h, 1003, 1, nullptr);
            cmChannelSetParam(c.h, 1001, 0, nullptr);
        }
        ASSERT_EQ(cmChannelOpen(c.h, name, nullptr, nullptr), 0);
    }

    // Records the state first, so that it is kept even when the call is destroyed a few lines
    // further down.
    static int on_state(HAPPCALL a, HCALL, int state, int mode)
    {
        Endpoint* e = E(a);
        e->states.push_back({state, mode});
        // After the destruct the handle is dead. Clearing e->call tells step() to stop using it
        // and the destructor not to destroy it again.
        if (state == Rv3G324mCallStateIdle && e->destruct_on_idle) {
            EXPECT_EQ(Rv3G324mCallDestruct(e->call), 0);
            e->call = nullptr;
            return 0;
        }
        // Channels and the multiplex table go out from inside the Connected event. Both terminals
        // do this, which is how a call reaches the four channels all_connected() counts.
        if (state == Rv3G324mCallStateConnected && e->open_on_connect) {
            e->open("genericAudioCapability", false);
            e->open("h263VideoCapability", true);
            EXPECT_EQ(Rv3G324mCallSendMultiplexEntryTable(e->call), 0);
        }
        return 0;
    }
    // Descends two levels below the message node, past the choice of request, response, command or
    // indication, to the message itself and returns that field's name. For
    // request.roundTripDelayRequest the result is "roundTripDelayRequest".
    static std::string message_name(HPVT t, RvPvtNodeId msg)
    {
        char name[64] = {};
        RvPstFieldId f = -1;
        pvtGet(t, pvtChild(t, pvtChild(t, msg)), &f, nullptr, nullptr, nullptr);
        pstGetFieldName(nullptr, f, sizeof name, name);
        return name;
    }
    // Returning 1 holds the message back and 0 lets it go. With keep_back empty, named messages do
    // not match and pass.
    static int on_send(HAPPCALL a, HCALL, RvPvtNodeId msg)
    {
        Endpoint* e = E(a);
        return message_name(Rv3G324mGetValTree(e->app), msg) == e->keep_back ? 1 : 0;
    }
    // Refuses the close from inside the event, so the channel stays connected and the remote
    // receives requestChannelCloseReject.
    static int on_close_request(HAPPCHAN c, HCHAN h, int status)
    {
        K(c)->ep->close_requests++;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(cmChannelRequestCloseReject(h), 0);
        return 0;
    }
    // Refuses a media loop as the engine does: functionNotSupported, unknownFunction.
    static int on_loop_request(HAPPCHAN c, HCHAN h, int)
    {
        Endpoint* e = K(c)->ep;
        e->loop_requests++;
        HPVT t = Rv3G324mGetValTree(e->app);
        // The builder fills in two nodes: root is the whole tree, which is sent and deleted, and
        // msg is the place inside it where the cause is added.
        RvPvtNodeId root = -1, msg = -1;
        EXPECT_EQ(cmBuildMultimediaSystemControlMessage(
                      e->app, cmMsgFunctionNotSupported, cmChannelGetNumber(h), &root, &msg),
            0);
        // A path of field ids has no length of its own, so RV_PST_LAST_TOKEN must end it.
        const RvPstFieldId path[] = {pstGetFieldId(nullptr, "cause"),
            pstGetFieldId(nullptr, "unknownFunction"), RV_PST_LAST_TOKEN};
        EXPECT_GE(pvtBuildByFieldIds(t, msg, path, 0, nullptr), 0);
        EXPECT_EQ(Rv3G324mCallSendMessage(e->call, root), 0);
        // Sending does not take over the tree. It stays with the caller, who deletes it here.
        EXPECT_EQ(pvtDelete(t, root), 0);
        return 0;
    }
    // The name is recorded before the ignore test, so received also lists messages the stack is
    // then told to ignore. The hooks test relies on this to show that a request did arrive.
    static int on_message(HAPPCALL a, HCALL, RvPvtNodeId msg)
    {
        Endpoint* e = E(a);
        HPVT t = Rv3G324mGetValTree(e->app);
        std::string name = message_name(t, msg);
        e->received.push_back(name);
        if (name == e->ignore)
            return 1;
        RvInt32 seq = 0;
        // The lookup succeeds only when the message is a requestModeReject. Other messages give a
        // negative result and leave mode_rejects alone.
        if (pvtGetByPath(
                t, msg, "response.requestModeReject.sequenceNumber", nullptr, &seq, nullptr)
            >= 0)
            e->mode_rejects.push_back(seq);
        int v = pvtGetNodeIdByPath(t, msg, "indication.vendorIdentification.productNumber");
        if (v >= 0) {
            char buf[300];
            int n = pvtGetString(t, v, sizeof buf, buf);
            // A negative length from a failed read is clamped to 0, which gives an empty string
            // instead of a huge size_t.
            e->vendors.emplace_back(buf, static_cast<size_t>(std::max(0, n)));
        }
        return 0;
    }
    // The buffers belong to the test, so there is nothing to free here; the count shows that the
    // stack has let go of them.
    static int on_release(HAPPCALL a, HCALL, HAPPCHAN, HCHAN, RvUint8*, RvUint32)
    {
        E(a)->released++;
        return 0;
    }
    // The bytes are copied into rx, so the comparison made later does not depend on the stack's
    // buffer.
    static int on_data(
        HAPPCALL, HCALL, HAPPCHAN c, HCHAN, RvUint8* data, RvUint32 size, RvInt32 seq, RvBool bad)
    {
        if (bad) {
            K(c)->corrupted++;
            return 0;
        }
        K(c)->rx.emplace_back(data, data + size);
        K(c)->seqs.push_back(seq);
        return 0;
    }
    // An offered channel is answered or refused within its Offering event. A reject_reason of 0 or
    // more is sent as the cause, and the default of -1 means accept.
    static int on_channel_state(HAPPCHAN c, HCHAN h, int state, int)
    {
        Chan* k = K(c);
        k->state = state;
        if (state == cmChannelStateOffering) {
            if (k->ep->reject_reason >= 0)
                EXPECT_EQ(cmChannelRejectReason(h, k->ep->reject_reason), 0);
            else
                EXPECT_EQ(cmChannelAnswer(h), 0);
        }
        return 0;
    }
    // Gives an incoming channel the name that channel() looks for; on_new_channel creates the
    // record without one.
    static int on_parameters(HAPPCHAN c, HCHAN, const char* name)
    {
        K(c)->name = name;
        return 0;
    }
    static int on_fast_update(HAPPCHAN c, HCHAN)
    {
        K(c)->ep->fast_updates++;
        return 0;
    }
    // Keeps the value only when the command flag is set, so a trade-off that is not a command
    // leaves tsto at -1.
    static int on_tsto(HAPPCHAN c, HCHAN, RvInt32 command, RvInt32 value)
    {
        if (command)
            K(c)->ep->tsto = value;
        return 0;
    }
    static int on_caps(HAPPCALL a, HCALL, RvPvtNodeId)
    {
        E(a)->remote_caps = true;
        return 0;
    }
    // Makes the record for a channel the remote opens and returns its address through out, so that
    // later events for this channel carry it. The outgoing flag keeps its default of false.
    static int on_new_channel(HAPPCALL a, HCALL, HCHAN h, HAPPCHAN* out)
    {
        Endpoint* e = E(a);
        e->chans.emplace_back();
        e->chans.back().ep = e;
        e->chans.back().h = h;
        *out = reinterpret_cast<HAPPCHAN>(&e->chans.back());
        return 0;
    }
    static int on_caps_response(HAPPCALL a, HCALL, RvUint32 status)
    {
        E(a)->caps_response = static_cast<int>(status);
        return 0;
    }
    // Stores the outcome of the determination, master, slave or error, while on_ms below stores
    // the remote's terminal type.
    static int on_ms_status(HAPPCALL a, HCALL, RvUint32 status)
    {
        E(a)->ms_status = static_cast<int>(status);
        return 0;
    }
    static int on_ms(HAPPCALL a, HCALL, RvUint32 type, RvUint32)
    {
        E(a)->remote_type = static_cast<int>(type);
        return 0;
    }
    // A request that timed out is recorded as well, with a delay of -1, so a non-empty list means
    // the procedure ended and not that an answer came.
    static int on_rtd(HAPPCALL a, HCALL, RvInt32 delay)
    {
        E(a)->round_trips.push_back(delay);
        return 0;
    }
    // The detail call yields both the kind of input and the node that holds its text. Input that
    // is not alphanumeric is dropped.
    static int on_user_input(HAPPCALL a, HCALL, RvPvtNodeId node)
    {
        Endpoint* e = E(a);
        cmUserInputIndication kind;
        int text = cmUserInputGetDetail(e->app, node, &kind);
        char buf[64];
        int n = pvtGetString(Rv3G324mGetValTree(e->app), text, sizeof buf, buf);
        if (kind == cmUserInputAlphanumeric && n >= 0)
            e->user_input.emplace_back(buf, static_cast<size_t>(n));
        return 0;
    }
    // Both flags must be set for the response to count as a success; otherwise it adds to
    // mes_failed, which ready() does not look at.
    static int on_mes_response(HAPPCALL a, HCALL, RvBool ok, RvBool valid)
    {
        (ok && valid ? E(a)->mes_ok : E(a)->mes_failed)++;
        return 0;
    }
    // Refuses whatever mode is asked for. The reject carries the sequence number of the request,
    // which the asking side collects in mode_rejects.
    static int on_request_mode(HAPPCALL a, HCALL, int, RvPvtNodeId)
    {
        E(a)->request_modes++;
        EXPECT_EQ(cmCallRequestModeReject(E(a)->call, "requestDenied"), 0);
        return 0;
    }
    static int on_mes(HAPPCALL a, HCALL)
    {
        E(a)->mes_received++;
        return 0;
    }
};

// What carries the bytes between the two terminals.
struct Wire {
    virtual ~Wire() = default;
    // The side is the terminal's own index, 0 or 1. What side 0 puts is what side 1 takes, so a
    // terminal uses the same number for both calls.
    virtual void put(int side, const uint8_t* p, size_t n) = 0;
    virtual std::vector<uint8_t> take(int side) = 0;
};

// Carries the bytes over descriptors that the test opens and closes. They must be non-blocking,
// since take() reads until nothing is left. For a pty, out and in of one side are the same
// descriptor.
struct FdWire : Wire {
    int out[2], in[2];
    void put(int side, const uint8_t* p, size_t n) override
    {
        // A write may accept only part of the data, so the rest is offered again. A full pipe
        // returns -1 in non-blocking mode and fails the assertion.
        while (n) {
            ssize_t w = write(out[side], p, n);
            ASSERT_GT(w, 0);
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    std::vector<uint8_t> take(int side) override
    {
        std::vector<uint8_t> got;
        uint8_t buf[4096];
        ssize_t r;
        // Ends on an empty pipe (-1) as well as at end of file (0). Neither is treated as an
        // error.
        while ((r = read(in[side], buf, sizeof buf)) > 0)
            got.insert(got.end(), buf, buf + r);
        return got;
    }
};

// A link that loses, corrupts and repeats bytes at the given rates (per byte).
struct LossyWire : Wire {
    // Indexed by the sender: q[0] holds what side 0 has sent, and side 1 takes it from there.
    std::deque<uint8_t> q[2];
    // With the rates left at 0 the comparisons below never hold, which makes this a lossless
    // in-memory line. Most tests use it that way.
    double drop = 0, flip = 0, dup = 0;
    bool cut[2] = {false, false}; // nothing from side i arrives
    // The fixed seed gives the same sequence of draws in each run, so a failure under loss can be
    // repeated.
    std::mt19937 rng{1234};
    std::uniform_real_distribution<double> u{0, 1};
    void put(int side, const uint8_t* p, size_t n) override
    {
        if (cut[side])
            return;
        for (size_t i = 0; i < n; ++i) {
            // Dropping is decided first, then flipping, then repeating, so a repeated byte is the
            // flipped one sent twice and a dropped byte is neither.
            if (u(rng) < drop)
                continue;
            uint8_t b = p[i];
            // Flips exactly one bit. A draw that leaves remainder 3 turns 0x7e into 0x76.
            if (u(rng) < flip)
                b ^= static_cast<uint8_t>(1u << (rng() % 8));
            q[side].push_back(b);
            if (u(rng) < dup)
                q[side].push_back(b);
        }
    }
    std::vector<uint8_t> take(int side) override
    {
        // Takes everything waiting and empties the queue, so each byte is delivered once.
        std::vector<uint8_t> got(q[1 - side].begin(), q[1 - side].end());
        q[1 - side].clear();
        return got;
    }
};

// One round of one terminal: send a slice, feed in what has arrived, then let the stack process
// its events. A failed assertion leaves only this function, and run() goes on with its loop.
void step(Endpoint& e, Wire& w, int side)
{
    uint8_t buf[160];
    // Holds the buffer's capacity going in and the number of bytes to put on the line coming out,
    // so it has to be set again for each send.
    RvUint32 n = sizeof buf;
    if (e.call) {
        ASSERT_EQ(Rv3G324mCallSend(e.call, buf, &n), 0);
        w.put(side, buf, n);
    }
    // The line is drained even when the call is gone, so bytes for a destroyed call do not pile
    // up.
    std::vector<uint8_t> got = w.take(side);
    // Feeds slices of at most 160 bytes; 400 waiting bytes go in as 160, 160 and 80. e.call is
    // tested before each slice because an event raised in between may have destroyed the call.
    for (size_t pos = 0; pos < got.size() && e.call; pos += 160) {
        size_t len = std::min<size_t>(160, got.size() - pos);
        ASSERT_EQ(Rv3G324mCallReceive(e.call, got.data() + pos, static_cast<RvUint32>(len)), 0);
    }
    for (int i = 0; i < 3; ++i)
        Rv3G324mProcessEvents(e.app);
}

// Protocol time one round of both terminals stands for when the clock is stepped.
constexpr int kRoundMs = 20;

// Runs both terminals until done() or the protocol time limit; true when done() held.
bool run(Endpoint& a, Endpoint& b, Wire& w, const std::function<bool()>& done, int64_t limit_ms,
    const std::function<void()>& each = nullptr)
{
    // The limit counts protocol time from this call on, not from the start of the test. At 20 ms a
    // round, 30000 allows about 1500 rounds.
    int64_t start = zjx::now_ms();
    // Bounds the loop without relying on the clock. At 20 ms a round this would be 8,000,000 ms,
    // so with a stepped clock the limits used in these tests are reached first.
    for (int i = 0; i < 400000; ++i) {
        // The condition is tested before the limit, so a goal reached in the last permitted round
        // still counts.
        if (done())
            return true;
        if (zjx::now_ms() - start > limit_ms)
            return false;
        step(a, w, 0);
        step(b, w, 1);
        if (each)
            each();
        // Under a stepped clock each round is the line time of one 160-byte send at 64 kbit/s.
        zjx::advance_time(std::chrono::milliseconds(kRoundMs));
    }
    return done();
}

// Checks what set-up must have left on both sides, and should be called after ready() has held.
// The mode is the multiplex level the call is expected to have synchronised at.
void expect_set_up(Endpoint& a, Endpoint& b, int mode)
{
    for (Endpoint* e : {&a, &b}) {
        ASSERT_FALSE(e->states.empty());
        // The first event of a call must be the synchronisation, at the expected level.
        EXPECT_EQ(e->states[0], std::make_pair(int{Rv3G324mCallStateSynchronized}, mode));
        EXPECT_TRUE(e->in_state(Rv3G324mCallStateConnected));
        EXPECT_TRUE(e->in_state(Rv3G324mCallStateConnectedChannels));
        EXPECT_EQ(e->caps_response, cmCapAccept);
        EXPECT_TRUE(e->remote_caps);
        // Both ends load the same configuration, so each one sees the other announce the same
        // type, 128.
        EXPECT_EQ(e->remote_type, 128);
        EXPECT_GE(e->mes_ok, 1);
        EXPECT_GE(e->mes_received, 1);
        ASSERT_NE(e->channel(false, "genericAudioCapability"), nullptr);
        ASSERT_NE(e->channel(false, "h263VideoCapability"), nullptr);
    }
    // Equal terminal types: the status determination numbers decide, one way.
    EXPECT_EQ(a.ms_status + b.ms_status, cmMSMaster + cmMSSlave);
    // The value read from the call must agree with the one its event delivered.
    EXPECT_EQ(cmCallMasterSlaveStatus(a.call), a.ms_status);
}

// Holds when the four channels are connected on both sides and a multiplex table has been accepted
// in each direction. The tests wait for this before they send media or commands.
bool ready(Endpoint& a, Endpoint& b)
{
    return a.all_connected() && b.all_connected() && a.mes_ok && b.mes_ok && a.mes_received
        && b.mes_received;
}

// Media both ways: audio frames and a video frame sent on one side arrive whole at the other.
void exchange_media(Endpoint& side0, Endpoint& side1, Wire& w, bool from_side1 = false)
{
    // Each endpoint keeps its own side of the wire; from_side1 turns the direction round.
    Endpoint& a = from_side1 ? side1 : side0;
    // Only the roles of sender and receiver change. The calls to run() still pass side0 and side1,
    // because a terminal's place on the wire is fixed.
    Endpoint& b = from_side1 ? side0 : side1;
    std::vector<std::vector<uint8_t>> audio, video;
    // Ten frames of 32 bytes, filled with 0x3c up to 0x45. As no two are alike, a lost, repeated
    // or swapped frame shows up in the comparison.
    for (int i = 0; i < 10; ++i)
        audio.push_back(std::vector<uint8_t>(32, static_cast<uint8_t>(0x3c + i)));
    video.push_back(std::vector<uint8_t>(450));
    // A running pattern lets a shifted or missing byte be seen: byte 36 is 252 and byte 37 is 259
    // - 256 = 3.
    for (size_t i = 0; i < video[0].size(); ++i)
        video[0][i] = static_cast<uint8_t>(i * 7);
    Endpoint::Chan* aa = a.channel(true, "genericAudioCapability");
    Endpoint::Chan* av = a.channel(true, "h263VideoCapability");
    ASSERT_TRUE(aa && av);
    // The frames live in local vectors that last until the function returns, so they stay valid
    // while run() gets them onto the line.
    for (auto& f : audio)
        ASSERT_EQ(Rv3G324mCallLogicalChannelSendData(
                      a.call, aa->h, f.data(), static_cast<RvUint16>(f.size())),
            0);
    ASSERT_EQ(Rv3G324mCallLogicalChannelSendData(
                  a.call, av->h, video[0].data(), static_cast<RvUint16>(video[0].size())),
        0);
    Endpoint::Chan* ba = b.channel(false, "genericAudioCapability");
    Endpoint::Chan* bv = b.channel(false, "h263VideoCapability");
    ASSERT_TRUE(ba && bv);
    // Waits for counts only. Contents and order are compared afterwards, so a damaged frame fails
    // with a clear difference and not with a timeout.
    ASSERT_TRUE(run(
        side0, side1, w, [&] { return ba->rx.size() >= audio.size() && bv->rx.size() >= 1; },
        20000));
    EXPECT_EQ(ba->rx, audio);
    EXPECT_EQ(bv->rx, video);
    // Ten frames numbered without a gap put the last number 9 above the first, whatever the first
    // was.
    EXPECT_EQ(ba->seqs.front() + 9, ba->seqs.back()) << "AL2 sequence numbers count the SDUs";
    // Compares the sender's total with this exchange alone, 10 + 1 = 11, so one endpoint may be
    // the sender only once per test. A second exchange from it would find 22.
    EXPECT_EQ(a.released, audio.size() + video.size()) << "every buffer is handed back";
}

// Only a drops the call. b has to reach Idle through what arrives on the line, so this covers both
// the local and the remote end of a call.
void hang_up(Endpoint& a, Endpoint& b, Wire& w)
{
    ASSERT_EQ(Rv3G324mCallDrop(a.call), 0);
    ASSERT_TRUE(run(
        a, b, w,
        [&] { return a.in_state(Rv3G324mCallStateIdle) && b.in_state(Rv3G324mCallStateIdle); },
        10000));
    // Ending the call must also have brought the channels of both sides to Idle, whoever opened
    // them.
    for (Endpoint* e : {&a, &b})
        for (auto& c : e->chans)
            EXPECT_EQ(c.state, cmChannelStateIdle);
}

TEST(TwoTerminals, HoldACallOverAPairOfPipes)
{
    // Set up ahead of the endpoints, so that their timers start on stepped time. run() then moves
    // the clock 20 ms a round.
    zjx::testing::SteppedClock clock;
    // ab carries bytes from a to b and ba the other way. In each pair index 0 is the read end and
    // index 1 the write end.
    int ab[2], ba[2];
    ASSERT_EQ(pipe2(ab, O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(ba, O_NONBLOCK), 0);
    FdWire w;
    w.out[0] = ab[1];
    w.in[1] = ab[0];
    w.out[1] = ba[1];
    w.in[0] = ba[0];
    {
        // The inner block destroys both endpoints before the pipes are closed.
        Endpoint a, b;
        ASSERT_TRUE(run(
            a, b, w, [&] { return ready(a, b); }, 30000));
        expect_set_up(a, b, Rv3G324mCallStateModeSynchronizedMuxLevel2);
        RvInt32 wnsrp = 0;
        EXPECT_EQ(Rv3G324mCallGetParam(a.call, Rv3G324mCallParamWnsrp, &wnsrp), 0);
        EXPECT_EQ(wnsrp, 1);
        // The remote set as B announced it: table records and the descriptor's alternatives.
        cmCapStruct caps[100];
        cmCapStruct* desc[100];
        // The call returns the number of entries, three, and the entry after the last has a null
        // name.
        ASSERT_EQ(cmCallGetRemoteCapabilities(a.call, caps, 100, desc, 100, nullptr), 3);
        EXPECT_STREQ(caps[0].name, "h263VideoCapability");
        EXPECT_EQ(caps[0].capabilityId, 263);
        EXPECT_EQ(caps[0].type, cmCapVideo);
        EXPECT_EQ(caps[0].direction, cmCapReceiveAndTransmit);
        EXPECT_STREQ(caps[1].name, "genericAudioCapability");
        EXPECT_EQ(caps[1].type, cmCapAudio);
        EXPECT_EQ(caps[2].type, cmCapUserInput);
        EXPECT_EQ(caps[3].name, nullptr);
        // In the descriptor array one null follows each entry, and a second null in a row ends the
        // list.
        std::vector<cmCapStruct*> want{
            &caps[0], nullptr, &caps[1], nullptr, &caps[2], nullptr, nullptr};
        EXPECT_EQ(std::vector<cmCapStruct*>(desc, desc + 7), want);
        EXPECT_EQ(cmCallGetLocalCapabilities(a.call, caps, 100, desc, 100, nullptr), 3);
        exchange_media(a, b, w);
        exchange_media(a, b, w, true);
        hang_up(a, b, w);
        Rv3G324mCallStatistics st;
        ASSERT_EQ(Rv3G324mCallGetStatistics(b.call, &st), 0);
        // B received ten audio frames and one video frame from A. What B sent itself is not in
        // this number.
        EXPECT_EQ(st.inMediaPackets, 11u);
        // The pipes change no bytes, so a single CRC error would be a fault in the multiplexing
        // itself.
        EXPECT_EQ(st.crcErrors, 0u);
        EXPECT_GT(st.outStuffing, 0u);
    }
    for (int fd : {ab[0], ab[1], ba[0], ba[1]})
        close(fd);
}

// The application may destroy a call from inside its Idle event, whether the end came in from
// the line or from its own drop: the stack raises nothing more for it and serves a new call.
TEST(TwoTerminals, ACallDestroyedInsideItsIdleEventIsLeftAlone)
{
    // The Idle event comes up by two routes, from the line and from the local drop, and the
    // handler must be able to destroy the call on either.
    for (bool remoteEnds : {true, false}) {
        SCOPED_TRACE(remoteEnds ? "the remote drops" : "this side drops");
        zjx::testing::SteppedClock clock;
        LossyWire w;
        Endpoint a, b;
        ASSERT_TRUE(run(
            a, b, w, [&] { return ready(a, b); }, 30000));
        // Set only once the call is up; on_state reads it when the Idle event arrives.
        a.destruct_on_idle = true;
        ASSERT_EQ(Rv3G324mCallDrop(remoteEnds ? b.call : a.call), 0);
        // A null a.call shows that the handler has run and destroyed the call.
        ASSERT_TRUE(run(
            a, b, w, [&] { return !a.call && b.in_state(Rv3G324mCallStateIdle); }, 10000));
        // The condition never holds, so this simply lets rounds pass: eleven of them, until 220
        // exceeds the limit of 200. A late event for the destroyed call would be added to a.states
        // and caught below.
        run(
            a, b, w, [] { return false; }, 200);
        EXPECT_EQ(a.states.back().first, Rv3G324mCallStateIdle);
        EXPECT_EQ(std::count_if(a.states.begin(), a.states.end(),
                      [](const auto& s) { return s.first == Rv3G324mCallStateIdle; }),
            1);
        // A new call on the same stack.
        a.destruct_on_idle = false;
        // The endpoint again serves as the application handle, and its destructor destroys this
        // second call.
        ASSERT_EQ(Rv3G324mCallConstruct(a.app, reinterpret_cast<HAPPCALL>(&a), &a.call), 0);
        EXPECT_EQ(Rv3G324mCallOpen(a.call), 0);
        Rv3G324mProcessEvents(a.app);
    }
}

// The same call as over the pipes, but with the kernel's terminal layer between the ends, which
// could alter bytes if it were not transparent.
TEST(TwoTerminals, HoldACallOverAPtyPair)
{
    zjx::testing::SteppedClock clock;
    zjx::testing::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal: the test needs /dev/ptmx (devpts mounted)";
    ASSERT_EQ(fcntl(pty.master(), F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(pty.slave(), F_SETFL, O_NONBLOCK), 0);
    FdWire w;
    // A pty end is read and written through one descriptor, so out and in are equal on each side.
    w.out[0] = w.in[0] = pty.master();
    w.out[1] = w.in[1] = pty.slave();
    Endpoint a, b;
    ASSERT_TRUE(run(
        a, b, w, [&] { return ready(a, b); }, 30000));
    expect_set_up(a, b, Rv3G324mCallStateModeSynchronizedMuxLevel2);
    exchange_media(a, b, w);
    hang_up(a, b, w);
}

// A offers level 2 with WNSRP and B level 1 without it. The call has to settle on what both can
// do.
TEST(TwoTerminals, FollowTheLowerMuxLevelAndSpeakNsrpWithoutWnsrp)
{
    zjx::testing::SteppedClock clock;
    LossyWire w;
    Endpoint a(Rv3G324mMuxLevel2, true), b(Rv3G324mMuxLevel1, false);
    ASSERT_TRUE(run(
        a, b, w, [&] { return ready(a, b); }, 60000));
    expect_set_up(a, b, Rv3G324mCallStateModeSynchronizedMuxLevel1);
    // Starts at 1, so the check for 0 passes only if the call really writes the value.
    RvInt32 wnsrp = 1;
    EXPECT_EQ(Rv3G324mCallGetParam(a.call, Rv3G324mCallParamWnsrp, &wnsrp), 0);
    EXPECT_EQ(wnsrp, 0);
    exchange_media(a, b, w);
}

// Sends commands, indications and requests over an established call and waits until the handlers
// at the far end have seen them.
TEST(TwoTerminals, CommandsAndIndicationsCross)
{
    zjx::testing::SteppedClock clock;
    LossyWire w;
    Endpoint a, b;
    ASSERT_TRUE(run(
        a, b, w, [&] { return ready(a, b); }, 30000));
    // B asks A for an intra picture and a trade-off on the video A sends.
    Endpoint::Chan* bv = b.channel(false, "h263VideoCapability");
    // bv is B's receiving end of A's video, so the command travels to A, which is where
    // fast_updates and tsto are read.
    ASSERT_EQ(cmChannelVideoFastUpdatePicture(bv->h), 0);
    ASSERT_EQ(cmChannelTSTOCommand(bv->h, 17), 0);
    int ui = cmUserInputBuildAlphanumeric(a.app, "12#", 3);
    ASSERT_GE(ui, 0);
    ASSERT_EQ(cmCallSendUserInput(a.call, ui), 0);
    // The tree was built by the caller and remains the caller's after sending, so it is deleted
    // here.
    pvtDelete(Rv3G324mGetValTree(a.app), ui);
    cmNonStandardIdentifier vendor{};
    vendor.t35CountryCode = 181;
    vendor.manufacturerCode = 0x1234;
    const RvUint8 product[] = "stand-in";
    ASSERT_EQ(Rv3G324mCallSendVendorIdentification(a.call, &vendor, product, 8, product, 5), 0);
    ASSERT_EQ(cmCallRoundTripDelay(a.call, 0), 0);
    // A asks B for another mode; B refuses it.
    HPVT t = Rv3G324mGetValTree(a.app);
    int rm = -1;
    // cmMsgEmpty yields a bare root, and the paths set below fill in the message.
    ASSERT_EQ(cmBuildMultimediaSystemControlMessage(a.app, cmMsgEmpty, 0, &rm, nullptr), 0);
    // The 4 is a mark to follow: it must come back in B's reject and end up in a.mode_rejects.
    pvtSetByPath(t, rm, "request.requestMode.sequenceNumber", 4, nullptr);
    int modes = pvtSetByPath(t, rm, "request.requestMode.requestedModes", 0, nullptr);
    // requestedModes is a list of mode descriptions, and each description is a list of elements.
    // The inner pvtAdd appends the description and the outer one appends an element to it.
    int element = pvtAdd(t, pvtAdd(t, modes, -1, 0, nullptr, nullptr), -1, 0, nullptr, nullptr);
    pvtSetByPath(t, element, "type.audioMode.g7231.silenceSuppressionLowRate", 0, nullptr);
    ASSERT_EQ(Rv3G324mCallSendMessage(a.call, rm), 0);
    EXPECT_EQ(pvtDelete(t, rm), 0) << "the caller keeps its tree";
    ASSERT_TRUE(run(
        a, b, w,
        [&] {
            return a.fast_updates && a.tsto >= 0 && !b.user_input.empty() && !b.vendors.empty()
                && !a.round_trips.empty() && !a.mode_rejects.empty();
        },
        20000));
    EXPECT_EQ(a.tsto, 17);
    EXPECT_EQ(b.user_input, std::vector<std::string>{"12#"});
    EXPECT_EQ(b.vendors, std::vector<std::string>{"stand-in"});
    EXPECT_GE(a.round_trips[0], 0);
    EXPECT_EQ(b.request_modes, 1);
    EXPECT_EQ(a.mode_rejects, std::vector<int>{4});
}

// Messages stopped by a hook leave no answer behind, so the test proves their absence by waiting
// for other messages that do get through.
TEST(TwoTerminals, HooksHoldBackAndIgnoreAndRefusalsGoBack)
{
    zjx::testing::SteppedClock clock;
    LossyWire w;
    Endpoint a, b;
    ASSERT_TRUE(run(
        a, b, w, [&] { return ready(a, b); }, 30000));
    // Counts by name what the receive hook recorded, including messages the hook then told the
    // stack to ignore.
    auto saw = [](Endpoint& e, const char* name) {
        return std::count(e.received.begin(), e.received.end(), name);
    };
    // A's send hook holds user input back: B never sees it.
    a.keep_back = "userInput";
    int ui = cmUserInputBuildAlphanumeric(a.app, "9", 1);
    ASSERT_EQ(cmCallSendUserInput(a.call, ui), 0);
    pvtDelete(Rv3G324mGetValTree(a.app), ui);
    // B's receive hook makes its stack ignore round trip requests: A's request times out.
    b.ignore = "roundTripDelayRequest";
    ASSERT_EQ(cmCallRoundTripDelay(a.call, 2), 0);
    // B asks A to close the audio A sends, and to loop A's video: A refuses both.
    ASSERT_EQ(cmChannelRequestClose(b.channel(false, "genericAudioCapability")->h, 0), 0);
    HPVT t = Rv3G324mGetValTree(b.app);
    RvPvtNodeId root = -1;
    ASSERT_EQ(cmBuildMultimediaSystemControlMessage(b.app, cmMsgEmpty, 0, &root, nullptr), 0);
    // Names the channel by its number. A's on_loop_request reads the number from its own handle
    // for the same channel and answers with functionNotSupported.
    pvtSetByPath(t, root, "request.maintenanceLoopRequest.type.mediaLoop",
        cmChannelGetNumber(b.channel(false, "h263VideoCapability")->h), nullptr);
    ASSERT_EQ(Rv3G324mCallSendMessage(b.call, root), 0);
    pvtDelete(t, root);
    // The user input went out before these messages. By the time both refusals are back and the
    // round trip has timed out, it would have arrived had it not been held back.
    ASSERT_TRUE(run(
        a, b, w,
        [&] {
            return !a.round_trips.empty() && saw(b, "functionNotSupported")
                && saw(b, "requestChannelCloseReject");
        },
        30000));
    EXPECT_EQ(a.round_trips, std::vector<int>{-1});
    // The request did reach B, once, but the ignoring hook kept the stack from answering, which
    // explains the -1 above.
    EXPECT_EQ(saw(b, "roundTripDelayRequest"), 1);
    EXPECT_EQ(saw(a, "roundTripDelayResponse"), 0);
    EXPECT_TRUE(b.user_input.empty());
    EXPECT_EQ(saw(b, "userInput"), 0);
    EXPECT_EQ(a.close_requests, 1);
    EXPECT_EQ(a.loop_requests, 1);
    // Refusing the close must leave the audio channel as it was.
    EXPECT_EQ(a.channel(true, "genericAudioCapability")->state, cmChannelStateConnected);
}

// A global because the log hook is a plain function without a context argument. Both endpoints
// write to it.
std::vector<std::string> g_log;
void log_hook(const char* format, ...)
{
    char line[600];
    va_list args;
    va_start(args, format);
    // Lines longer than 599 characters are cut to fit the buffer, and the result is still
    // terminated.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_log.push_back(line);
}

// Turns logging on for one source, checks what arrives, then removes the source and checks that
// the log stops growing.
TEST(TwoTerminals, StackLogGoesToTheHookForTheSourcesAdded)
{
    zjx::testing::SteppedClock clock;
    // The log is shared by the whole process and could still hold lines from an earlier run of
    // this test.
    g_log.clear();
    ASSERT_EQ(msOpen(), 0);
    ASSERT_EQ(msSetStackNotify(log_hook), 0);
    ASSERT_EQ(msSetDebugLevel(1), 0);
    ASSERT_EQ(msAdd("H245", 0), 0);
    LossyWire w;
    Endpoint a, b;
    ASSERT_TRUE(run(
        a, b, w, [&] { return ready(a, b); }, 30000));
    auto count = [](const char* text) {
        return std::count(g_log.begin(), g_log.end(), std::string(text));
    };
    // Two lines, one from each endpoint, since both run in this process. The comparison is on the
    // whole line, so a longer line with this text in it does not count.
    EXPECT_EQ(count("H245: sent terminalCapabilitySet"), 2);
    EXPECT_EQ(count("H245: received masterSlaveDetermination"), 2);
    // rfind with position 0 looks only at the start of the line, so this is a test for the prefix.
    EXPECT_EQ(std::count_if(g_log.begin(), g_log.end(),
                  [](const std::string& l) { return l.rfind("CALL:", 0) == 0; }),
        0)
        << "a source not added stays silent";
    ASSERT_EQ(msDelete("H245"), 0);
    // The round trip that follows sends and receives H.245 messages, so the size staying the same
    // shows that the source really is off.
    size_t before = g_log.size();
    ASSERT_EQ(cmCallRoundTripDelay(a.call, 0), 0);
    ASSERT_TRUE(run(
        a, b, w, [&] { return !a.round_trips.empty(); }, 10000));
    EXPECT_EQ(g_log.size(), before);
    ASSERT_EQ(msClose(), 0);
    // The hook is taken out, so that tests run later in this process do not write to the log.
    ASSERT_EQ(msSetStackNotify(nullptr), 0);
}

TEST(TwoTerminals, ALevelChangeAskedForMidCallKeepsTheCall)
{
    zjx::testing::SteppedClock clock;
    LossyWire w;
    Endpoint a, b;
    ASSERT_TRUE(run(
        a, b, w, [&] { return ready(a, b); }, 30000));
    // A asks B to send at level 1: B switches, A's receiver follows without losing the call.
    ASSERT_EQ(Rv3G324mCallSendH223MultiplexReconfiguration(a.call, Rv3G324mMuxLevel1, 160, 0), 0);
    // Starts at -1, so the wait cannot end before the call has reported a level.
    RvInt32 level = -1;
    ASSERT_TRUE(run(
        a, b, w,
        [&] {
            Rv3G324mCallGetParam(b.call, Rv3G324mCallParamMuxLevel, &level);
            return level == Rv3G324mMuxLevel1;
        },
        10000));
    // B is the sender here, because it is B's sending direction that has just moved to level 1.
    exchange_media(a, b, w, true);
    // in_state() looks at the whole history, so a brief loss of synchronisation during the switch
    // would also fail.
    EXPECT_FALSE(a.in_state(Rv3G324mCallStateLostSynch));
    EXPECT_FALSE(b.in_state(Rv3G324mCallStateLostSynch));
    // Asking for level 3 must be turned down with an error at once.
    EXPECT_EQ(Rv3G324mCallSendH223MultiplexReconfiguration(a.call, Rv3G324mMuxLevel3, 160, 0),
        RV_ERROR_BADPARAM);
}

TEST(TwoTerminals, RejectedChannelsGoIdleOnBothSides)
{
    zjx::testing::SteppedClock clock;
    LossyWire w;
    Endpoint a, b;
    b.reject_reason = 2; // dataTypeNotSupported
    ASSERT_TRUE(run(
        a, b, w,
        [&] {
            // The channel is null until A's Connected event has opened it, so the pointer is
            // tested before its state.
            Endpoint::Chan* c = a.channel(true, "h263VideoCapability");
            return c && c->state == cmChannelStateIdle && b.all_connected() == false
                && a.in_state(Rv3G324mCallStateConnected);
        },
        30000));
    for (auto& c : a.chans) {
        // Only A's own channels were refused. A accepts what B opens, as its reject_reason is
        // still -1, so the incoming ones are left out.
        if (c.outgoing) {
            EXPECT_EQ(c.state, cmChannelStateIdle) << c.name;
        }
    }
    EXPECT_FALSE(a.in_state(Rv3G324mCallStateConnectedChannels));
}

// Keeps a copy of what each side put on the line.
struct RecordingWire : LossyWire {
    std::vector<uint8_t> sent[2];
    // Copies the bytes before passing them on, so sent holds what the terminal produced even if
    // the link then drops or alters it.
    void put(int side, const uint8_t* p, size_t n) override
    {
        sent[side].insert(sent[side].end(), p, p + n);
        LossyWire::put(side, p, n);
    }
};

// Runs a call with extra commands on a recording line, takes the control messages out of both
// streams and has tshark decode them as an independent judge.
TEST(TwoTerminals, EveryH245MessageOnTheLineDecodesInTshark)
{
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    ZJX_REQUIRE_TOOL(text2pcap, "text2pcap", "tshark");
    zjx::testing::SteppedClock clock;
    RecordingWire w;
    // The third argument turns off packing several messages into one PDU, so that each decoded
    // frame holds a single message.
    Endpoint a(Rv3G324mMuxLevel2, true, false), b(Rv3G324mMuxLevel2, true, false);
    ASSERT_TRUE(run(
        a, b, w, [&] { return ready(a, b); }, 30000));
    Endpoint::Chan* bv = b.channel(false, "h263VideoCapability");
    ASSERT_EQ(cmChannelVideoFastUpdatePicture(bv->h), 0);
    ASSERT_EQ(cmChannelTSTOCommand(bv->h, 9), 0);
    ASSERT_EQ(cmChannelH223MaxSkew(b.channel(false, "h263VideoCapability")->h,
                  b.channel(false, "genericAudioCapability")->h, 80),
        0);
    int ui = cmUserInputBuildAlphanumeric(a.app, "5", 1);
    ASSERT_EQ(cmCallSendUserInput(a.call, ui), 0);
    pvtDelete(Rv3G324mGetValTree(a.app), ui);
    ASSERT_EQ(cmCallRoundTripDelay(a.call, 0), 0);
    ASSERT_TRUE(run(
        a, b, w, [&] { return a.fast_updates && !b.user_input.empty() && !a.round_trips.empty(); },
        20000));
    // The call is ended before the recording is read, because endSessionCommand is among the
    // messages looked for.
    hang_up(a, b, w);

    std::vector<std::vector<uint8_t>> pdus;
    for (auto& stream : w.sent)
        for (auto& p : h324m::control_pdus(stream))
            pdus.push_back(p);
    // Guards the checks after it: with nothing extracted, the loop over the frames would pass
    // without testing anything.
    ASSERT_GE(pdus.size(), 14u);
    zjx::testing::ScratchDir dir;
    auto frames = h324m::tshark_frames(tshark, text2pcap, dir, pdus);
    // One frame for each PDU, so none was lost on the way through the tools.
    ASSERT_EQ(frames.size(), pdus.size());
    std::string all;
    for (auto& f : frames) {
        EXPECT_EQ(f.find("Malformed"), std::string::npos) << f;
        EXPECT_EQ(f.find("Expert Info"), std::string::npos) << f;
        all += f;
    }
    // The search runs over the joined text of both directions, so a message sent by either side is
    // enough.
    for (const char* name : {"request: terminalCapabilitySet", "request: masterSlaveDetermination",
             "response: masterSlaveDeterminationAck", "response: terminalCapabilitySetAck",
             "request: openLogicalChannel", "response: openLogicalChannelAck",
             "request: multiplexEntrySend", "response: multiplexEntrySendAck",
             "videoFastUpdatePicture", "videoTemporalSpatialTradeOff: 9",
             "indication: h223SkewIndication", "alphanumeric: 5", "request: roundTripDelayRequest",
             "response: roundTripDelayResponse", "command: endSessionCommand"})
        EXPECT_NE(all.find(name), std::string::npos) << "no " << name << " on the line";
}

TEST(LossyLink, CallSetsUpThroughDroppedFlippedAndRepeatedBytes)
{
    // Each round is one 160-byte slice each way per 20 ms of stepped protocol time, as on the
    // 64 kbit/s bearer, so the retransmission timers see the same line however loaded the
    // machine is.
    zjx::testing::SteppedClock clock;
    LossyWire w;
    // The rates are per byte. A slice of 160 bytes loses 160 * 0.002 = 0.32 bytes on average, has
    // as many flipped and half as many repeated, so less than half of the slices get through
    // untouched.
    w.drop = 0.002;
    w.flip = 0.002;
    w.dup = 0.001;
    Endpoint a, b;
    ASSERT_TRUE(run(
        a, b, w, [&] { return ready(a, b); }, 60000));
    expect_set_up(a, b, Rv3G324mCallStateModeSynchronizedMuxLevel2);
    Rv3G324mCallStatistics sa, sb;
    ASSERT_EQ(Rv3G324mCallGetStatistics(a.call, &sa), 0);
    ASSERT_EQ(Rv3G324mCallGetStatistics(b.call, &sb), 0);
    // The sum is checked because chance decides which side has to repeat. A sum of 0 would mean
    // that the loss never touched a control frame.
    EXPECT_GT(sa.controlRetransmissions + sb.controlRetransmissions, 0u)
        << "SRP repeated lost frames";
    hang_up(a, b, w);
}

// A terminal that reads late gets the far end's synchronisation and its master/slave
// determination in one piece: it still draws its own number before judging the far end's, so
// both ends agree on who is master. Repeated with fresh numbers, as the outcome is random.
TEST(LossyLink, AMasterSlaveDeterminationReadWithTheSynchronisationAgrees)
{
    zjx::testing::SteppedClock clock;
    // One attempt could agree by luck, so twenty fresh pairs of terminals are tried.
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        LossyWire w; // no loss: an in-memory line
        Endpoint a, b;
        // B sends its flags but reads nothing while A synchronises and starts its procedures.
        for (int i = 0; i < 50; ++i) {
            // Only A takes a full step. B's send is done by hand below, without reading, so A's
            // output collects in the queue for 50 rounds, or one second.
            step(a, w, 0);
            uint8_t buf[160];
            RvUint32 n = sizeof buf;
            ASSERT_EQ(Rv3G324mCallSend(b.call, buf, &n), 0);
            w.put(1, buf, n);
            zjx::advance_time(std::chrono::milliseconds(kRoundMs));
        }
        ASSERT_EQ(a.ms_status, -1); // A is waiting for B's answer
        // Takes A's queued output, at most 50 * 160 = 8000 bytes, and hands it to B in a single
        // call. This puts the synchronisation and the determination into one piece, which the
        // slices of step() would not do.
        std::vector<uint8_t> backlog = w.take(1);
        ASSERT_EQ(
            Rv3G324mCallReceive(b.call, backlog.data(), static_cast<RvUint32>(backlog.size())), 0);
        ASSERT_TRUE(run(
            a, b, w, [&] { return a.ms_status >= 0 && b.ms_status >= 0; }, 30000));
        EXPECT_EQ(a.ms_status + b.ms_status, cmMSMaster + cmMSSlave)
            << a.ms_status << " " << b.ms_status;
    }
}

TEST(LossyLink, ADeadDirectionEndsInTheProceduresErrors)
{
    zjx::testing::SteppedClock clock;
    LossyWire w;
    // Set before the first byte is sent, so A never hears B at all, while A's own bytes still
    // reach B.
    w.cut[1] = true; // nothing from B reaches A
    Endpoint a, b;
    // The limit is long because the wait covers several timers: A's synchronisation timeout and
    // B's two procedures.
    ASSERT_TRUE(run(
        a, b, w,
        [&] {
            return a.in_state(Rv3G324mCallStateIdle) && b.ms_status == cmMSError
                && b.caps_response == cmCapTimeout;
        },
        120000));
    // A never framed B's stream: it gives up after the synchronisation time.
    EXPECT_EQ(a.states.back(),
        std::make_pair(
            int{Rv3G324mCallStateIdle}, int{Rv3G324mCallStateModeDisconnectedUnSynchronized}));
    // B heard A but got no answers: master/slave determination and capability exchange fail
    // on their timers, and the unanswered control frames finally end its call.
    EXPECT_TRUE(b.in_state(Rv3G324mCallStateSynchronized));
    // Connected needs the procedures that have just failed, so B must never have reported it.
    EXPECT_FALSE(b.in_state(Rv3G324mCallStateConnected));
}

// Feeds random bytes to a single terminal with no peer. It must accept them without an error and
// still end its call.
TEST(LossyLink, GarbageOnTheLineNeitherCrashesNorSynchronises)
{
    zjx::testing::SteppedClock clock;
    Endpoint a;
    // The fixed seed repeats the same garbage in each run.
    std::mt19937 rng(5);
    uint8_t junk[160];
    int64_t start = zjx::now_ms();
    // Endpoint sets the synchronisation timeout to 13000, so the call should give up before this
    // loop's limit of 20000.
    while (zjx::now_ms() - start < 20000 && !a.in_state(Rv3G324mCallStateIdle)) {
        for (auto& b : junk)
            b = static_cast<uint8_t>(rng());
        ASSERT_EQ(Rv3G324mCallReceive(a.call, junk, sizeof junk), 0);
        uint8_t out[160];
        RvUint32 n = sizeof out;
        Rv3G324mCallSend(a.call, out, &n);
        Rv3G324mProcessEvents(a.app);
        // run() is not used here, so the clock has to be moved by hand; otherwise the timeout
        // would never come.
        clock.advance(std::chrono::milliseconds(kRoundMs));
    }
    ASSERT_FALSE(a.states.empty());
    // The last event has to be Idle, which shows that the terminal gave up by itself and that the
    // loop did not just run out of time.
    EXPECT_EQ(a.states.back().first, Rv3G324mCallStateIdle);
}

} // namespace
