// Platform context: logging and tracing with and without a context, initialisation with a log
// file, a debug file and unusable paths, re-initialisation, the trace printer's output, and the
// random numbers and stub services callers receive.
#include "mplat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zjx/testing/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class PlatContext : public ::testing::Test {
protected:
    void SetUp() override { dir_ = scratch_.path(); }
    void TearDown() override { (void)MPlatUninitialize(); } // some cases leave no context
    std::string Contents(const std::string& path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string Trace(MDWord mask, const char* format, const char* argument)
    {
        testing::internal::CaptureStdout();
        MTraceS(mask, format, argument);
        return testing::internal::GetCapturedStdout();
    }

    zjx::testing::ScratchDir scratch_{"mplat"};
    std::string dir_;
};

TEST_F(PlatContext, NothingHappensWithoutContext)
{
    ASSERT_EQ(MSTATIC_MGetContext(), nullptr);
    EXPECT_EQ(Trace(0xFFFFFFFF, "%s", "text"), "");
    MLogS(nullptr, 0xFFFFFFFF, "text");
    MLogDump(nullptr, 0xFFFFFFFF, "text", 4);
    MLogFlush(nullptr);
    MLogClose(nullptr);
    EXPECT_EQ(MPlatUninitialize(), MERR_UNKNOWN);
    EXPECT_EQ(MPlatInitialize(nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(MSTATIC_MGetContext(), nullptr);
}

TEST_F(PlatContext, DefaultLogAppendsMessagesOfItsMask)
{
    std::string path = dir_ + "/default.log";
    std::ofstream(path) << "before;";
    MPLATCONFIG config{};
    config.pLogFile = path.c_str();
    config.dwLogMask = 0x2;
    ASSERT_EQ(MPlatInitialize(&config), MOK);
    ASSERT_NE(MSTATIC_MGetContext(), nullptr);
    MLogS(nullptr, 0x2, "kept %d;", 1);
    MLogS(nullptr, 0x1, "dropped;");
    EXPECT_EQ(Contents(path), "before;"); // buffered until the log is closed
    EXPECT_EQ(MPlatUninitialize(), MOK);
    EXPECT_EQ(MSTATIC_MGetContext(), nullptr);
    EXPECT_EQ(Contents(path), "before;kept 1;");
}

// No debug table can be made, so a debug file always fails, after truncating the file.
TEST_F(PlatContext, FailedInitialisationLeavesNoContext)
{
    std::string debug = dir_ + "/debug.log";
    std::ofstream(debug) << "old";
    MPLATCONFIG config{};
    config.pDebugFile = debug.c_str();
    EXPECT_EQ(MPlatInitialize(&config), MERR_UNKNOWN);
    EXPECT_EQ(MSTATIC_MGetContext(), nullptr);
    EXPECT_TRUE(fs::exists(debug));
    EXPECT_EQ(fs::file_size(debug), 0u);

    std::string unusable = dir_ + "/missing/x.log";
    for (bool asDebug : {true, false}) {
        config = {};
        (asDebug ? config.pDebugFile : config.pLogFile) = unusable.c_str();
        EXPECT_EQ(MPlatInitialize(&config), MERR_UNKNOWN) << asDebug;
        EXPECT_EQ(MSTATIC_MGetContext(), nullptr) << asDebug;
    }
}

// Initialising again replaces the context without losing what the old default log buffered.
TEST_F(PlatContext, ReinitialisationKeepsTheOldLogsMessages)
{
    std::string first = dir_ + "/first.log", second = dir_ + "/second.log";
    MPLATCONFIG config{};
    config.dwLogMask = 1;
    config.pLogFile = first.c_str();
    ASSERT_EQ(MPlatInitialize(&config), MOK);
    MLogS(nullptr, 1, "one;");
    config.pLogFile = second.c_str();
    ASSERT_EQ(MPlatInitialize(&config), MOK);
    MLogS(nullptr, 1, "two;");
    EXPECT_EQ(Contents(first), "one;");
    EXPECT_EQ(MPlatUninitialize(), MOK);
    EXPECT_EQ(Contents(second), "two;");
}

TEST_F(PlatContext, TracePrintsMessagesOfItsMaskAsFormatted)
{
    MPLATCONFIG config{};
    config.dwTraceMask = 0x10;
    ASSERT_EQ(MPlatInitialize(&config), MOK);
    EXPECT_EQ(Trace(0x11, "[%s]\n", "shown"), "[shown]\n");
    EXPECT_EQ(Trace(0x01, "[%s]\n", "hidden"), "");
    EXPECT_EQ(Trace(0x10, "%s", "100% %d %s"), "100% %d %s");
    std::string longText(400, 'x');
    EXPECT_EQ(Trace(0x10, "%s", longText.c_str()), std::string(255, 'x'));
    EXPECT_EQ(MPlatUninitialize(), MOK);
    EXPECT_EQ(Trace(0x10, "%s", "after"), "");
}

// Reseeded from the clock on each call: within one second the number repeats.
TEST(PlatServices, RandomNumberRepeatsWithinOneSecond)
{
    bool compared = false;
    for (int attempt = 0; attempt < 5 && !compared; ++attempt) {
        time_t before = time(nullptr);
        MLong a = MGetRandomNumber();
        MLong b = MGetRandomNumber();
        if (time(nullptr) != before)
            continue; // crossed a second boundary; try again
        EXPECT_GE(a, 0);
        EXPECT_EQ(a, b);
        compared = true;
    }
    EXPECT_TRUE(compared);
}

TEST(PlatServices, UnsupportedServicesAnswerWithStubValues)
{
    EXPECT_EQ(MGetCurTimeStamp(), 0u);
    MAPPMEMINFO info{5, 6};
    EXPECT_EQ(MGetAppMemInfo(&info), MERR_UNSUPPORTED);
    EXPECT_EQ(info.dwMemUsed, 5u);
    EXPECT_EQ(info.dwPeakMemSize, 6u);
}

} // namespace
