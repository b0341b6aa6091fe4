// The connection states on a stepped clock: the reconnection delay and the periodic WLAN wait
// run on the engine's timer (polled, or the platform's), leave on their events, and an aborted
// engine closes what connects and drops what arrives; the connection's retries, the wait for
// the radio information, the stream cut into messages and the device identity's octets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LbsConStates.h"
#include "LbsLog.h"
#include "LbsPlatform.h"
#include "lbs_test_platform.h"

namespace {

using namespace lbs_test;

class LbsConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        now_ms = 1000;
        engine_ = std::make_unique<LbsConStateMachine>(pool_);
        engine_->connectionOwner = this;
        engine_->closeConnection = [](void* o, int handle) {
            static_cast<LbsConnection*>(o)->closed_.push_back(handle);
        };
    }
    void TearDown() override { engine_.reset(); }
    // The log lines of transitions and unexpected events, in order.
    std::vector<std::string> story() const
    {
        std::vector<std::string> out;
        for (const std::string& l : p_.lines)
            if (l.find(": ENTRY") != std::string::npos || l.find(": EXIT") != std::string::npos
                || l.rfind("Unexpected", 0) == 0)
                out.push_back(l);
        return out;
    }
    static std::string line(const char* state, const char* what)
    {
        char buf[96];
        snprintf(buf, sizeof buf, "%-30s: %s", state, what);
        return buf;
    }
    void step(uint32_t ms)
    {
        now_ms += ms;
        pool_.Poll();
    }

    static inline uint32_t& now_ms = TestPlatform::now_ms;
    TestPlatform p_{"lbs-connection"};
    std::vector<int> closed_;
    LbsTimerPool pool_; // without platform timers: the polled one
    std::unique_ptr<LbsConStateMachine> engine_;
};

TEST_F(LbsConnection, AReconnectionWaitsItsDelay)
{
    engine_->Transition(LbsConStateDelayConnection::Instance());
    step(9999);
    EXPECT_STREQ(engine_->state().name(), "LbsConStateDelayConnection");
    step(2);
    EXPECT_STREQ(engine_->state().name(), "LbsConStateWaitForConnection");
    EXPECT_FALSE(engine_->timer_if_any()->armed());

    // Without a delay the connection is tried again within the same call.
    engine_->reconnectDelayS = 0;
    p_.lines.clear();
    engine_->Transition(LbsConStateDelayConnection::Instance());
    EXPECT_EQ(story(),
        (std::vector<std::string>{line("LbsConStateWaitForConnection", "EXIT"),
            line("LbsConStateDelayConnection", "ENTRY"), line("LbsConStateDelayConnection", "EXIT"),
            line("LbsConStateWaitForConnection", "ENTRY")}));

    // Leaving the delay early (an abort) disarms the timer: no late time-out follows.
    engine_->reconnectDelayS = 10;
    engine_->Transition(LbsConStateDelayConnection::Instance());
    engine_->Abort();
    EXPECT_FALSE(engine_->timer_if_any()->armed());
    p_.lines.clear();
    step(20000);
    EXPECT_TRUE(p_.lines.empty());
}

TEST_F(LbsConnection, ConnectionsOutOfTurnAreClosed)
{
    engine_->Transition(LbsConStateDelayConnection::Instance());
    p_.lines.clear();
    engine_->Connected(true, 33);
    engine_->Connected(false);
    EXPECT_EQ(story(),
        (std::vector<std::string>{
            "Unexpected message 'onConnected' in 'LbsConStateDelayConnection'",
            "Unexpected message 'onConnected' in 'LbsConStateDelayConnection'"}));
    EXPECT_EQ(closed_, (std::vector<int>{33}));
    EXPECT_FALSE(engine_->connected);
    engine_->Disconnected(); // nothing to do while delaying
    EXPECT_STREQ(engine_->state().name(), "LbsConStateDelayConnection");
}

TEST_F(LbsConnection, ThePeriodicWlanWaitEndsOnTheScanTheTimeOrTheLine)
{
    LbsRilMgr cells;
    engine_->cells = &cells;
    struct Case {
        const char* what;
        bool time_asked;
        const char* after_scan;
    } cases[] = {
        {"only neighbour cells asked, no position source", false, "LbsConStateWaitForInfo"},
        {"reference time asked", true, "LbsConStateWaitForResponse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine_->requests = LbsConRequestSet{};
        engine_->requests.MarkNeighbourCells(100);
        if (c.time_asked)
            engine_->requests.Mark(LbsConRequestSet::RT);
        engine_->Transition(LbsConStateReady::Instance());
        engine_->Transition(LbsConStateWaitForPeriodicWlan::Instance());
        step(1000);
        engine_->WlanUpdated();
        EXPECT_STREQ(engine_->state().name(), c.after_scan);
        // The wait's own timer is gone; a request that went out waits for its response.
        EXPECT_EQ(engine_->timer_if_any()->armed(), c.time_asked);
    }
    engine_->Transition(LbsConStateWaitForPeriodicWlan::Instance());
    step(4999);
    EXPECT_STREQ(engine_->state().name(), "LbsConStateWaitForPeriodicWlan");
    step(2);
    EXPECT_STREQ(engine_->state().name(), "LbsConStateWaitForInfo");
    engine_->Transition(LbsConStateWaitForPeriodicWlan::Instance());
    engine_->Disconnected();
    EXPECT_STREQ(engine_->state().name(), "LbsConStateReady");
    // A negative wait arms nothing: only a scan or the line ends it.
    engine_->periodicWlanWaitS = -1;
    engine_->Transition(LbsConStateWaitForPeriodicWlan::Instance());
    step(60000);
    EXPECT_STREQ(engine_->state().name(), "LbsConStateWaitForPeriodicWlan");
}

TEST_F(LbsConnection, AnAbortedEngineClosesWhatConnectsAndDropsWhatArrives)
{
    engine_->Connected(true, 7); // (unexpected while ready: closed)
    EXPECT_EQ(closed_, (std::vector<int>{7}));
    engine_->connected = true;
    engine_->connection = 8;
    engine_->Abort();
    EXPECT_STREQ(engine_->state().name(), "LbsConStateAbort");
    EXPECT_EQ(closed_, (std::vector<int>{7, 8}));
    p_.lines.clear();
    engine_->Abort();
    EXPECT_EQ(p_.lines, (std::vector<std::string>{line("LbsConStateAbort", "onAbort()")}));
    engine_->Connected(true, 9);
    EXPECT_EQ(closed_, (std::vector<int>{7, 8, 9}));
    const uint8_t data[3] = {0, 3, 2}; // one whole (short) message
    engine_->DataReceived(data, 3);
    engine_->Timeout();
    engine_->WlanUpdated();
    EXPECT_EQ(story(),
        (std::vector<std::string>{"Unexpected message 'onDataReceived' in 'LbsConStateAbort'"}));
    EXPECT_STREQ(engine_->state().name(), "LbsConStateAbort");
}

// A platform timer that cannot be armed ends the delay at once.
TEST_F(LbsConnection, ARefusedPlatformTimerEndsTheDelayAtOnce)
{
    engine_.reset();
    p_.os.cbLbsOsTimerCreate = [](void*) { return 4; };
    p_.os.cbLbsOsTimerArm = [](void*, int, uint32_t) { return 0; };
    p_.os.cbLbsOsTimerDestroy = [](void*, int) {};
    LbsTimerPool platform_pool;
    LbsConStateMachine engine(platform_pool);
    engine.Transition(LbsConStateDelayConnection::Instance());
    EXPECT_STREQ(engine.state().name(), "LbsConStateWaitForConnection");
    EXPECT_NE(std::find(p_.lines.begin(), p_.lines.end(), "Failed to arm timer"), p_.lines.end());
}

// A state of the test's own that keeps the messages the engine delivers.
class Recording final : public LbsConState {
public:
    const char* name() const override { return "Recording"; }
    void onDataReceived(LbsConStateMachine&, const uint8_t* b, int n) const override
    {
        messages.emplace_back(b, b + n);
    }
    static inline std::vector<std::vector<uint8_t>> messages;
};

std::vector<uint8_t> message(size_t length, uint8_t fill)
{
    std::vector<uint8_t> m(length, fill);
    m[0] = static_cast<uint8_t>(length >> 8);
    m[1] = static_cast<uint8_t>(length);
    return m;
}

TEST_F(LbsConnection, TheStreamIsCutIntoWholeMessages)
{
    const std::vector<uint8_t> a = message(10, 0xa1), b = message(300, 0xb2);
    std::vector<uint8_t> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    struct Case {
        const char* what;
        std::vector<size_t> cuts; // chunk ends in ab (the last one is its end)
        size_t whole;             // whole messages
    } cases[] = {
        {"each message one chunk", {10, 310}, 2},
        {"both in one chunk", {310}, 2},
        {"the second over three chunks", {10, 12, 200, 310}, 2},
        {"the first and a part of the second", {150, 310}, 2},
        {"the next length cut after its first octet", {11, 310}, 2},
        {"a lone length octet first", {1, 10, 11, 12, 310}, 2},
        {"the second not complete", {10, 309}, 1},
    };
    static const Recording recording;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recording::messages.clear();
        engine_ = std::make_unique<LbsConStateMachine>(pool_);
        engine_->Transition(recording);
        size_t at = 0;
        for (size_t end : c.cuts) {
            engine_->DataReceived(ab.data() + at, static_cast<int>(end - at));
            // A message is handed over the moment its last octet arrives, not before.
            const size_t due = (end >= 10 ? 1u : 0u) + (end >= 310 ? 1u : 0u);
            EXPECT_EQ(Recording::messages.size(), due) << "at " << end;
            at = end;
        }
        ASSERT_EQ(Recording::messages.size(), c.whole);
        EXPECT_EQ(Recording::messages[0], a);
        if (c.whole == 2)
            EXPECT_EQ(Recording::messages[1], b);
        EXPECT_EQ(engine_->held(), c.whole == 2 ? 0u : 299u);
    }
    // A length that cannot hold its own field loses the stream: an empty message ends it.
    Recording::messages.clear();
    engine_->Disconnected();
    engine_->Transition(recording);
    const uint8_t broken[] = {0x00, 0x01, 0xff, 0xff, 0x00, 0x05};
    engine_->DataReceived(broken, sizeof broken);
    ASSERT_EQ(Recording::messages.size(), 1u);
    EXPECT_TRUE(Recording::messages[0].empty());
    EXPECT_EQ(engine_->held(), 0u);
}

TEST_F(LbsConnection, TheDeviceIdentityBecomesItsOctets)
{
    using Octets = std::vector<uint8_t>;
    const Octets fixed_imsi = {0x99, 0x99, 0x09, 0x21, 0x43, 0x65, 0x87, 0xf9};
    struct Case {
        const char* imsi;
        const char* imei;
        const char* mac;
        int result;
        Octets imsi_octets, imei_octets;
    } cases[] = {
        // Fifteen digits: seven full octets and the filler in the eighth's high nibble.
        {"262019876543210", "3582400511111101", "", 0,
            {0x62, 0x02, 0x91, 0x78, 0x56, 0x34, 0x12, 0xf0},
            {0x53, 0x28, 0x04, 0x50, 0x11, 0x11, 0x11, 0x10}},
        // Letters A..E either case as 10..14; the text ends at the first other character.
        {"12aB-34", "7", "", 0, {0x21, 0xba, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
            {0xf7, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        // A hardware address replaces the identity: its octets after the IMEI's second.
        {"262019876543210", "3582400511111101", "0a1B2c3D4e5F", 0, fixed_imsi,
            {0xff, 0x28, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
        // Written with separators, only its first octet is read.
        {"", "", "00:1a:2b:3c:4d:5e", 0, fixed_imsi,
            {0xff, 0xff, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"", "", "", -2, {}, {}},
        {"x1", "-", "g", -2, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.imsi) + "/" + c.imei + "/" + c.mac);
        engine_ = std::make_unique<LbsConStateMachine>(pool_);
        TpLbsDeviceId id;
        std::strcpy(id.imsi, c.imsi);
        std::strcpy(id.imei, c.imei);
        std::strcpy(id.mac, c.mac);
        ASSERT_EQ(engine_->DeviceIdUpdated(id), c.result);
        EXPECT_EQ(engine_->identity_known(), c.result == 0);
        if (c.result != 0)
            continue;
        const LbsDeviceIdOctets& o = engine_->identity();
        EXPECT_EQ(Octets(o.imsi, o.imsi + 8), c.imsi_octets);
        EXPECT_EQ(Octets(o.imei, o.imei + 8), c.imei_octets);
    }
    // A second identity is a change, and neither reaches the log in the clear.
    TpLbsDeviceId id;
    std::strcpy(id.imsi, "262019876543210");
    ASSERT_EQ(engine_->DeviceIdUpdated(id), 0);
    EXPECT_FALSE(p_.logged("DeviceId changed"));
    ASSERT_EQ(engine_->DeviceIdUpdated(id), 0);
    EXPECT_TRUE(p_.logged("DeviceId changed"));
    for (const std::string& l : p_.lines) {
        EXPECT_EQ(l.find("6202"), std::string::npos) << l;
        EXPECT_EQ(l.find("262019"), std::string::npos) << l;
    }
}

// The exchange's states over a recording platform: connection requests, writes and closes.
class LbsExchange : public LbsConnection {
protected:
    void SetUp() override
    {
        LbsConnection::SetUp();
        self() = this;
        p_.os.cbLbsOsConnectionRequest = [](void*) { ++self()->requests_; };
        p_.os.cbLbsOsConnectionWrite = [](void*, int, const uint8_t* b, int n) {
            self()->writes_.emplace_back(b, b + n);
            return n;
        };
        p_.os.cbLbsOsConnectionClose = [](void*, int h) { self()->closed_.push_back(h); };
        engine_ = std::make_unique<LbsConStateMachine>(pool_);
        TpLbsDeviceId id;
        std::strcpy(id.imei, "3582400511111101");
        ASSERT_EQ(engine_->DeviceIdUpdated(id), 0);
    }
    static LbsExchange*& self()
    {
        static LbsExchange* s = nullptr;
        return s;
    }
    std::string state() const { return engine_->state().name(); }
    int requests_ = 0;
    std::vector<std::vector<uint8_t>> writes_;
};

TEST_F(LbsExchange, AConnectionTimesOutRetriesThenPauses)
{
    // The built-in time-out (-1) never gives up on its own.
    engine_->RequestReferenceTime();
    EXPECT_EQ(state(), "LbsConStateWaitForConnection");
    step(3600000);
    EXPECT_EQ(state(), "LbsConStateWaitForConnection");
    EXPECT_EQ(requests_, 1);
    engine_->Connected(false);
    EXPECT_EQ(state(), "LbsConStateReady");
    EXPECT_EQ(engine_->requests.state(LbsConRequestSet::RT), kLbsReqAsked);

    // With 5 s: the one retry asks again, then the machine waits its reconnection delay and
    // starts over.
    engine_->connectTimeoutS = 5;
    engine_->RequestNavigationModel();
    EXPECT_EQ(requests_, 2);
    step(5001);
    EXPECT_EQ(requests_, 3);
    EXPECT_EQ(state(), "LbsConStateWaitForConnection");
    step(5001);
    EXPECT_EQ(state(), "LbsConStateDelayConnection");
    step(10001);
    EXPECT_EQ(state(), "LbsConStateWaitForConnection");
    EXPECT_EQ(requests_, 4);
    EXPECT_EQ(engine_->retries_left(), 1);
}

TEST_F(LbsExchange, TheRequestWaitsForWhatItNeedsOnly)
{
    // Without a cell manager, with a recent scan and a known identity, the request goes out
    // on the connection at once.
    std::vector<uint8_t> learned(16 + 28 * 10), downloaded(12 + 20 * 4);
    LbsWlanMgr wlans;
    int scans = 0;
    LbsWlanCallbacks cb;
    cb.owner = &scans;
    cb.cbLbsWlanDataReq = [](void* o, int) { ++*static_cast<int*>(o); };
    wlans.Init(&cb, downloaded.data(), downloaded.size(), learned.data(), learned.size());
    LbsWlanScan scan;
    scan.count = 1;
    scan.entries[0].mac[5] = 1;
    wlans.StoreScan(scan);
    engine_->wlans = &wlans;
    engine_->RequestReferenceTime();
    engine_->Connected(true, 5);
    EXPECT_EQ(state(), "LbsConStateWaitForResponse");
    EXPECT_EQ(scans, 0);
    ASSERT_EQ(writes_.size(), 1u);
    EXPECT_EQ(writes_[0][2], 2); // the version octets in clear
    EXPECT_EQ(writes_[0][3], 0);
    EXPECT_EQ(writes_[0][4], 1);

    // A stale scan is asked for, and the request waits for it.
    engine_->Disconnected();
    EXPECT_EQ(state(), "LbsConStateReady");
    step(10001);
    engine_->RequestReferenceTime();
    engine_->Connected(true, 6);
    EXPECT_EQ(state(), "LbsConStateWaitForInfo");
    EXPECT_EQ(scans, 1);
    EXPECT_TRUE(p_.logged("LbsConStateWaitForInfo:   waitWLAN"));
    wlans.StoreScan(scan);
    engine_->WlanUpdated();
    EXPECT_EQ(state(), "LbsConStateWaitForResponse");
    EXPECT_EQ(writes_.size(), 2u);
    // Nothing arrives: the response time-out ends it, and the line is closed.
    step(60001);
    EXPECT_EQ(state(), "LbsConStateReady");
    EXPECT_EQ(closed_, (std::vector<int>{6}));
    engine_->wlans = nullptr;
}

TEST_F(LbsExchange, ASyncWithNothingToAskIsDoneAtOnce)
{
    int result = 1;
    engine_->StartSync(
        false, true, [](void* o, int r) { *static_cast<int*>(o) = r; }, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(requests_, 0);
    EXPECT_EQ(state(), "LbsConStateReady");
}

} // namespace
