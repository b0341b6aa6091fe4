// The reactor's slot table, passes, timers, signals and its event ring.
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "shell_test_util.h"
#include "zjx/testing/fast_clock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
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

// The pass reports what select() would: each case sets up descriptors, runs one pass beside a
// 60-ms timer and compares what was served (and whether the pass waited for the timer).
TEST_F(ReactorFixture, DescriptorsAreServedAsSelectReportsThem)
{
    struct Case {
        const char* name;
        // Sets up slots; returns the descriptors to close afterwards.
        std::vector<int> (*setUp)(std::vector<std::string>* expected);
        bool waits; // only the timer ends the pass
    };
    static const Case cases[] = {
        {"data on a pipe",
            [](std::vector<std::string>* expected) {
                int p[2];
                EXPECT_EQ(pipe(p), 0);
                EXPECT_EQ(write(p[1], "x", 1), 1);
                EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_READ, p[0], Record));
                expected->push_back(std::to_string(p[0]) + ":1");
                return std::vector<int>{p[0], p[1]};
            },
            false},
        {"writer gone: the end of the stream is readable",
            [](std::vector<std::string>* expected) {
                int p[2];
                EXPECT_EQ(pipe(p), 0);
                close(p[1]);
                EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_READ, p[0], Record));
                expected->push_back(std::to_string(p[0]) + ":1");
                return std::vector<int>{p[0]};
            },
            false},
        {"read and write slots of one socket, in table order",
            [](std::vector<std::string>* expected) {
                int s[2];
                EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
                EXPECT_EQ(write(s[1], "x", 1), 1);
                EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_WRITE, s[0], Record));
                EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_READ, s[0], Record));
                expected->push_back(std::to_string(s[0]) + ":2");
                expected->push_back(std::to_string(s[0]) + ":1");
                return std::vector<int>{s[0], s[1]};
            },
            false},
        {"a regular file is always ready",
            [](std::vector<std::string>* expected) {
                int fd = open("/proc/self/stat", O_RDONLY);
                EXPECT_GE(fd, 0);
                EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_READ, fd, Record));
                expected->push_back(std::to_string(fd) + ":1");
                return std::vector<int>{fd};
            },
            false},
        {"a hang-up on a descriptor watched for exceptions only is no readiness",
            [](std::vector<std::string>*) {
                int p[2];
                EXPECT_EQ(pipe(p), 0);
                close(p[1]);
                EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_EXCEPT, p[0], Record));
                return std::vector<int>{p[0]};
            },
            true},
        {"a removed slot is no longer watched",
            [](std::vector<std::string>*) {
                int p[2];
                EXPECT_EQ(pipe(p), 0);
                EXPECT_EQ(write(p[1], "x", 1), 1);
                EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_READ, p[0], Record));
                tpgps_event_pass(nullptr); // watched once
                served.clear();
                EXPECT_EQ(1, tpgps_event_remove(GPSHAL_EV_READ, p[0], Record));
                return std::vector<int>{p[0], p[1]};
            },
            true},
        {"a new file under a watched number, its slot added again",
            [](std::vector<std::string>* expected) {
                int p[2], q[2];
                EXPECT_EQ(pipe(p), 0);
                EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_READ, p[0], Record));
                EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_TIMER, 1, Record));
                tpgps_event_pass(nullptr); // watched once, ended by the timer
                EXPECT_EQ(1, tpgps_event_remove(GPSHAL_EV_TIMER, 1, Record));
                served.clear();
                close(p[0]);
                EXPECT_EQ(pipe(q), 0);
                EXPECT_EQ(q[0], p[0]) << "the lowest free number comes back";
                EXPECT_EQ(write(q[1], "x", 1), 1);
                EXPECT_EQ(0, tpgps_event_add(GPSHAL_EV_READ, q[0], Record));
                expected->push_back(std::to_string(q[0]) + ":1");
                return std::vector<int>{p[1], q[0], q[1]};
            },
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected;
        std::vector<int> fds = c.setUp(&expected);
        ASSERT_EQ(0, tpgps_event_add(GPSHAL_EV_TIMER, 60, Record));
        const uint32_t start = GpsHalGetMs();
        tpgps_event_pass(platform);
        const uint32_t elapsed = GpsHalGetMs() - start;
        if (c.waits) {
            expected.push_back("60:8");
            EXPECT_GE(elapsed, 59u);
        }
        EXPECT_EQ(served, expected);
        for (int fd : fds) {
            (void)tpgps_event_remove(GPSHAL_EV_READ, fd, nullptr); // whichever it had
            (void)tpgps_event_remove(GPSHAL_EV_WRITE, fd, nullptr);
            (void)tpgps_event_remove(GPSHAL_EV_EXCEPT, fd, nullptr);
            close(fd);
        }
        EXPECT_EQ(1, tpgps_event_remove(GPSHAL_EV_TIMER, 60, Record));
        EXPECT_EQ(tpgps_event_slot_count(), 0);
        served.clear();
    }
}
