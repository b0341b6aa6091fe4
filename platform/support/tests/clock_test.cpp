// Protocol time: a fast clock shrinks real waits and keeps protocol durations whole.
#include "zjx/base/clock.h"
#include "zjx/testing/fast_clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(ProtocolClock, RunsAtRealSpeedByDefault)
{
    EXPECT_EQ(zjx::time_scale(), 1u);
    EXPECT_EQ(zjx::real_wait(1500ms), 1500ms);
    EXPECT_EQ(zjx::real_wait_ms(-1), -1);
    const auto before = zjx::now();
    std::this_thread::sleep_for(20ms);
    const auto passed = zjx::now() - before;
    EXPECT_GE(passed, 20ms);
    EXPECT_LT(passed, 2s);
}

TEST(ProtocolClock, FastClockShrinksWaitsAndStaysMonotonic)
{
    const auto start = zjx::now();
    {
        zjx::testing::FastClock fast(1000);
        EXPECT_EQ(zjx::real_wait(30s), 30ms);
        EXPECT_EQ(zjx::real_wait_ms(18000), 18);
        EXPECT_EQ(zjx::real_wait(1ms), 1ms) << "a positive wait never becomes a busy loop";
        std::this_thread::sleep_for(zjx::real_wait(5s));
        EXPECT_GE(zjx::now() - start, 5s);
    }
    EXPECT_EQ(zjx::time_scale(), 1u);
    const auto after = zjx::now();
    EXPECT_GE(after - start, 5s) << "leaving the fast clock never turns time back";
}

TEST(ProtocolClock, SteppedClockMovesOnlyWhenAdvanced)
{
    const auto start = zjx::now();
    {
        zjx::testing::SteppedClock stepped;
        const auto frozen = zjx::now();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(zjx::now(), frozen) << "real time passing does not move stepped time";
        stepped.advance(1500ms);
        EXPECT_EQ(zjx::now() - frozen, 1500ms);
        EXPECT_EQ(zjx::real_wait(30ms), 30ms) << "real waits keep the time scale";
        {
            zjx::testing::FastClock fast(10);
            EXPECT_EQ(zjx::now() - frozen, 1500ms) << "a fast clock inside stays still";
        }
    }
    EXPECT_FALSE(zjx::time_stepped());
    const auto after = zjx::now();
    EXPECT_GE(after - start, 1500ms) << "leaving keeps the steps and runs on from there";
    std::this_thread::sleep_for(5ms);
    EXPECT_GT(zjx::now(), after);
}

} // namespace
