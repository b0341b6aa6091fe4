// Protocol time: a fast clock shrinks real waits and keeps protocol durations whole.
#include "zjx/base/clock.h"
#include "zjx/testing/fast_clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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

// A caller waits the real time for what is left to a deadline and then checks the deadline:
// a real wait a little short of it would find it never due. Each wait is the shortest whole
// number of milliseconds that covers the duration.
TEST(ProtocolClock, FastWaitsCoverTheirWholeDuration)
{
    const struct {
        unsigned scale;
        int64_t protocolMs;
        int64_t realMs;
    } cases[] = {{50, 1497, 30}, {50, 1500, 30}, {50, 1501, 31}, {50, 10001, 201}, {3, 10, 4},
        {1000, 999, 1}, {1000, 30000, 30}, {7, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.protocolMs) + " ms at " + std::to_string(c.scale));
        zjx::testing::FastClock fast(c.scale);
        const auto wait = zjx::real_wait(std::chrono::milliseconds(c.protocolMs));
        EXPECT_EQ(wait.count(), c.realMs);
        EXPECT_EQ(zjx::real_wait_ms(c.protocolMs), c.realMs);
        // The protocol time that passes in that real wait reaches the deadline.
        EXPECT_GE(wait * c.scale, std::chrono::milliseconds(c.protocolMs))
            << "the deadline is due after one wait";
    }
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

// Other threads read the clock while a test changes its scale and steps it: every reading is
// taken from one whole anchor, so no thread ever sees protocol time go back (a reading mixed
// from two anchors jumps by the difference of their scales over the whole run).
TEST(ProtocolClock, ReadersDuringChangesNeverSeeTimeGoBack)
{
    std::atomic<bool> stop{false};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            auto last = zjx::now();
            while (!stop.load()) {
                const auto t = zjx::now();
                if (t < last) {
                    backwards.fetch_add(1);
                }
                last = t;
                (void)zjx::time_scale();
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        zjx::set_time_scale(round % 2 == 0 ? 1000000u : 1u);
        if (round % 5 == 0) {
            zjx::set_time_stepped(true);
            zjx::advance_time(3ms);
            zjx::set_time_stepped(false);
        }
    }
    stop.store(true);
    for (std::thread& t : readers) {
        t.join();
    }
    zjx::set_time_scale(1);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(zjx::time_scale(), 1u);
    EXPECT_FALSE(zjx::time_stepped());
}

// A test that starts a program (a daemon, a JVM) hands it a faster protocol time through the
// environment: ZJX_TIME_SCALE, read once when the process first asks for the time. The case
// runs itself again with the variable set, and checks there what the clock took from it.
TEST(ProtocolClock, ScaleFromTheEnvironmentOfANewProcess)
{
    if (const char* expected = getenv("ZJX_TEST_EXPECTED_SCALE")) {
        EXPECT_EQ(zjx::time_scale(), static_cast<unsigned>(atoi(expected)));
        EXPECT_EQ(zjx::real_wait(30000ms), 30000ms / zjx::time_scale());
        return;
    }
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {{"250", "250"}, {"0", "1"}, {"12x", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            env_text.emplace_back(*e);
        }
        env_text.push_back(std::string("ZJX_TIME_SCALE=") + c.value);
        env_text.push_back(std::string("ZJX_TEST_EXPECTED_SCALE=") + c.expected);
        std::vector<char*> env;
        for (std::string& t : env_text) {
            env.push_back(t.data());
        }
        env.push_back(nullptr);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=ProtocolClock.ScaleFromTheEnvironmentOfANewProcess";
        char* argv[] = {self.data(), filter.data(), nullptr};
        // The child's own report would read as this program's: it goes nowhere.
        posix_spawn_file_actions_t quiet;
        ASSERT_EQ(posix_spawn_file_actions_init(&quiet), 0);
        (void)posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, env.data());
        (void)posix_spawn_file_actions_destroy(&quiet);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's check failed";
    }
}

} // namespace
