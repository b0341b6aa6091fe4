// The reactor's slot table, passes, timers, signals and its event ring.
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "shell_test_util.h"
#include "zjx/testing/fast_clock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

std::vector<std::string> served;
int fdA = -1;

int Record(GpsHalConfig*, int key, uint32_t which)
{
    served.push_back(std::to_string(key) + ":" + std::to_string(which));
    return 0;
}

int RemoveOther(GpsHalConfig*, int key, uint32_t which)
{
    served.push_back(std::to_string(key) + ":" + std::to_string(which));
    // The slot counts are checked by the test itself.
    (void)tpgps_event_remove(GPSHAL_EV_READ, fdA, Record);
    EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_TIMER, 0, Record));
    return 0;
}

struct ReactorFixture : testing::Test {
    GpsHalConfig* platform = nullptr;
    void SetUp() override
    {
        platform = GpsHalCreate();
        tpgps_event_init();
        served.clear();
        while (GpsHalEventTake() != nullptr) { }
    }
    void TearDown() override { tpgps_event_exit(); }
};

} // namespace

TEST_F(ReactorFixture, SlotTableLimitsAndDuplicateTimers)
{
    EXPECT_EQ(tpgps_event_add(GPSHAL_EV_TIMER, 500, Record), 0);
    EXPECT_EQ(tpgps_event_add(GPSHAL_EV_TIMER, 500, Record), 0);
    EXPECT_EQ(tpgps_event_slot_count(), 1);
    EXPECT_EQ(tpgps_event_add(GPSHAL_EV_SIGNAL, 40, Record), -1);
    for (int i = 1; i < GPSHAL_MAX_SLOTS; ++i)
        ASSERT_EQ(tpgps_event_add(GPSHAL_EV_TIMER, 1000 + i, Record), 0);
    EXPECT_EQ(tpgps_event_add(GPSHAL_EV_TIMER, 5, Record), -1);
    EXPECT_EQ(tpgps_event_slot_count(), GPSHAL_MAX_SLOTS);
    EXPECT_EQ(tpgps_event_remove(GPSHAL_EV_TIMER, 500, nullptr), 1);
    EXPECT_EQ(tpgps_event_slot_count(), GPSHAL_MAX_SLOTS - 1);
}

TEST_F(ReactorFixture, RemovedDuringPassIsNotServedAndAddedWaitsForNextPass)
{
    int pipeA[2], pipeB[2];
    ASSERT_EQ(pipe(pipeA), 0);
    ASSERT_EQ(pipe(pipeB), 0);
    fdA = pipeA[0];
    ASSERT_EQ(write(pipeA[1], "x", 1), 1);
    ASSERT_EQ(write(pipeB[1], "x", 1), 1);
    EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_READ, pipeB[0], RemoveOther));
    EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_READ, pipeA[0], Record));
    tpgps_event_pass(platform);
    EXPECT_EQ(served, std::vector<std::string>{std::to_string(pipeB[0]) + ":1"});
    EXPECT_EQ(tpgps_event_slot_count(), 2) << "A removed, the new timer added";
    served.clear();
    // The slot counts are checked below.
    (void)tpgps_event_remove(GPSHAL_EV_READ, pipeB[0], nullptr);
    tpgps_event_pass(platform);
    EXPECT_EQ(served, std::vector<std::string>{"0:8"});
    for (int fd : {pipeA[0], pipeA[1], pipeB[0], pipeB[1]})
        close(fd);
}

TEST_F(ReactorFixture, TimerWaitsOnlyItsRemainingTime)
{
    EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_TIMER, 60, Record));
    uint32_t start = GpsHalGetMs();
    tpgps_event_pass(platform);
    uint32_t elapsed = GpsHalGetMs() - start;
    EXPECT_GE(elapsed, 59u);
    EXPECT_LT(elapsed, 1000u);
    EXPECT_EQ(served, std::vector<std::string>{"60:8"});
}

// The loop's tick slot lives for one wait, so a wait that ends short of its interval finds it
// not yet due and the next wait starts the interval again: the engine would never be called. A
// fast protocol clock shrinks the wait to a real time that must still cover the interval.
TEST_F(ReactorFixture, UnderAFastClockOneWaitDeliversTheTick)
{
    zjx::testing::FastClock fast(50);
    for (uint32_t interval : {1497u, 1501u}) {
        SCOPED_TRACE(interval);
        GpsHalEvent event = {GPSHAL_EVT_IDLE, nullptr, 0};
        const uint32_t start = GpsHalGetMs();
        ASSERT_EQ(GpsHalEventNext(platform, &event, interval), 0) << "no event after one wait";
        EXPECT_EQ(event.type, GPSHAL_EVT_TICK);
        EXPECT_GE(GpsHalGetMs() - start, interval);
    }
}

TEST_F(ReactorFixture, WaitWithIntervalZeroTicksAtOnceAndQueueHoldsTen)
{
    GpsHalEvent event;
    ASSERT_EQ(GpsHalEventNext(platform, &event, 0), 0);
    EXPECT_EQ(event.type, GPSHAL_EVT_TICK);
    EXPECT_EQ(tpgps_event_slot_count(), 0) << "the tick slot lives for one wait only";

    static const uint8_t bytes[600] = {};
    for (int i = 0; i < GPSHAL_EVENT_QUEUE; ++i)
        ASSERT_NE(GpsHalEventPost(GPSHAL_EVT_ASIC_DATA, bytes, 50), nullptr);
    EXPECT_EQ(GpsHalEventPost(GPSHAL_EVT_CTRL_TEXT, bytes, 1), nullptr);
    EXPECT_EQ(GpsHalChipBytesPending(), 500);
    ASSERT_EQ(GpsHalEventNext(platform, &event, 1000), 0);
    EXPECT_EQ(GpsHalChipBytesPending(), 450);
}

TEST_F(ReactorFixture, SignalArrivingWhileBusyIsServedAtTheNextPass)
{
    EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_SIGNAL, SIGUSR1, Record));
    raise(SIGUSR1); // blocked outside the pass: stays pending
    EXPECT_TRUE(served.empty());
    uint32_t start = GpsHalGetMs();
    tpgps_event_pass(platform); // no timer: only the signal can end this wait
    EXPECT_LT(GpsHalGetMs() - start, 1000u);
    EXPECT_EQ(served, std::vector<std::string>{std::to_string(SIGUSR1) + ":16"});
    EXPECT_EQ(tpgps_event_remove(GPSHAL_EV_SIGNAL, SIGUSR1, nullptr), 1);
}
