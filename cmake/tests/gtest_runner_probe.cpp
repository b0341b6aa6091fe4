// A GoogleTest program whose cases pass, fail, skip, crash, hang or leak on request, for the
// test of the runner that reports each case of a program from one run (cmake/gtest-runner.py).
// Cases misbehave only when PROBE_MISBEHAVE is set, so the program is harmless by itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

bool misbehave() { return std::getenv("PROBE_MISBEHAVE") != nullptr; }

TEST(Probe, Passes)
{
    if (std::getenv("PROBE_LEAK") != nullptr) {
        // Lost on purpose: the leak check at exit reports it after every case has passed.
        char* lost = static_cast<char*>(std::malloc(64));
        std::strcpy(lost, "lost");
        lost = nullptr;
    }
    std::printf("output of the passing case\n");
}

TEST(Probe, Fails)
{
    if (misbehave()) {
        EXPECT_EQ(1 + 1, 3) << "the failing case's message";
    }
}

TEST(Probe, Skips) { GTEST_SKIP() << "skipped on purpose"; }

TEST(Probe, Crashes)
{
    if (misbehave()) {
        std::printf("output before the crash\n");
        std::fflush(stdout);
        std::abort();
    }
}

TEST(Probe, Hangs)
{
    if (misbehave()) {
        pause(); // until the runner's time-out kills the program
    }
}

TEST(Probe, LibraryWritesWithoutANewline)
{
    // As a library under test does: its message on standard error, no newline after it, right
    // before the case's end mark goes to standard output.
    std::fprintf(stderr, "total jobs = 100, too many jobs");
    std::fflush(stderr);
}

TEST(Probe, RunsAfterTheOthers) { std::printf("output of the last plain case\n"); }

class ProbeParam : public ::testing::TestWithParam<int> { };
TEST_P(ProbeParam, Even) { EXPECT_EQ(GetParam() % 2, 0); }
INSTANTIATE_TEST_SUITE_P(Values, ProbeParam, ::testing::Values(2, 4));

} // namespace
