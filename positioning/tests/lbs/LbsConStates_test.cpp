// The connection states on a stepped clock: the reconnection delay and the periodic WLAN wait
// run on the engine's timer (polled, or the platform's), leave on their events, and an aborted
// engine closes what connects and drops what arrives.
#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
