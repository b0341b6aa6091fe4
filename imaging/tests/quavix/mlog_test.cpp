// Log files: what the mask and the enable switch let through, when buffered messages reach the
// file, the message format and its cut at the buffer's end, raw dumps past the buffer size,
// configuration, open modes, and a log that stays silent after a short write.
#include "mlog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zjx/testing/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = scratch_.path();
        path_ = dir_ + "/app.log";
    }

    MHandle Open(MWord mode = MSTREAM_MODE_APPEND)
    {
        MHandle log = reinterpret_cast<MHandle>(1);
        MLogOpenWithModeS(path_.c_str(), &log, mode);
        return log;
    }
    std::string Contents() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static MSTREAMLOG* Record(MHandle log) { return static_cast<MSTREAMLOG*>(log); }

    zjx::testing::ScratchDir scratch_{"mlog"};
    std::string dir_, path_;
};

TEST_F(LogFile, WritesOnlyWhatMaskAndSwitchAllow)
{
    MHandle log = Open();
    ASSERT_NE(log, nullptr);
    MLOGCONFIG config{};
    MLogGetConfig(log, &config);
    EXPECT_EQ(config.dwConfigSize, 16u);
    EXPECT_EQ(config.bLogEnable, MTrue);
    EXPECT_EQ(config.bBufferable, MTrue);
    EXPECT_EQ(config.dwMask, 0xFFFFFFFFu);

    config = {0, MTrue, MFalse, 0x0C}; // unbuffered, classes 4 and 8
    MLogSetConfig(log, &config);
    MLogS(log, 0x04, "%s=%d;", "a", 1);
    MLogS(log, 0x03, "dropped;");
    MLogS(log, 0x0F, "b%c;", '2');
    MLogDump(log, 0x08, "raw;", 4);
    MLogDump(log, 0x10, "no;", 3);
    config.bLogEnable = MFalse;
    MLogSetConfig(log, &config);
    MLogS(log, 0xFF, "off;");
    EXPECT_EQ(Contents(), "a=1;b2;raw;");
    MLogClose(log);
    EXPECT_EQ(Contents(), "a=1;b2;raw;");
}

// Sixteen messages of 1000 characters fill the buffer to 16000 bytes; the seventeenth finds
// less than 1025 bytes free and writes those 16000 out before adding its own.
TEST_F(LogFile, BufferedMessagesReachTheFileWhenTheBufferFills)
{
    MHandle log = Open();
    ASSERT_NE(log, nullptr);
    std::string message(1000, 'm');
    for (int i = 0; i < 16; ++i)
        MLogS(log, 1, "%s", message.c_str());
    EXPECT_EQ(fs::file_size(path_), 0u);
    MLogS(log, 1, "%s", message.c_str());
    EXPECT_EQ(fs::file_size(path_), 16000u);
    EXPECT_EQ(Record(log)->lOffset, 1000);
    MLogFlush(log);
    EXPECT_EQ(fs::file_size(path_), 17000u);
    MLogS(log, 1, "tail");
    MLogClose(log);
    EXPECT_EQ(Contents(), std::string(17000, 'm') + "tail");
}

// A message longer than the free space is cut to it, less one byte, never past the buffer.
TEST_F(LogFile, CutsOverlongMessageAtBufferEnd)
{
    MHandle log = Open();
    ASSERT_NE(log, nullptr);
    MLogS(log, 1, "%s", std::string(100, 'a').c_str());
    MLogS(log, 1, "%s", std::string(20000, 'b').c_str());
    EXPECT_EQ(Record(log)->lOffset, MLOG_BUFFER_SIZE - 1);
    MLogS(log, 1, "c");
    MLogClose(log);
    EXPECT_EQ(Contents(), std::string(100, 'a') + std::string(MLOG_BUFFER_SIZE - 101, 'b') + "c");
}

TEST_F(LogFile, DumpsBeyondTheBufferSizeGoStraightToTheFile)
{
    MHandle log = Open();
    ASSERT_NE(log, nullptr);
    std::vector<char> big(20000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    MLogS(log, 1, "head;");
    MLogDump(log, 1, big.data(), static_cast<MLong>(big.size()));
    EXPECT_EQ(Contents(), "head;" + std::string(big.begin(), big.end()));
    EXPECT_EQ(Record(log)->lOffset, 0);
    // A small dump that would overrun the buffer writes the buffer out first.
    std::vector<char> part(10000, 'p');
    MLogDump(log, 1, part.data(), 10000);
    MLogDump(log, 1, part.data(), 10000);
    EXPECT_EQ(fs::file_size(path_), 5u + 20000 + 10000);
    MLogClose(log);
    EXPECT_EQ(fs::file_size(path_), 5u + 20000 + 20000);
}

TEST_F(LogFile, OpenAppendsOrTruncates)
{
    std::ofstream(path_) << "old;";
    MHandle log = nullptr;
    MLogOpenS(path_.c_str(), &log);
    ASSERT_NE(log, nullptr);
    MLogS(log, 1, "new;");
    MLogClose(log);
    EXPECT_EQ(Contents(), "old;new;");
    log = Open(MSTREAM_MODE_WRITE);
    ASSERT_NE(log, nullptr);
    MLogClose(log);
    EXPECT_EQ(Contents(), "");

    path_ = dir_ + "/missing/app.log";
    EXPECT_EQ(Open(), nullptr); // the handle is cleared on failure
}

// After one short write the log drops everything and stays in error. The write fails for real:
// a child process runs under a 100-byte file size limit.
TEST_F(LogFile, ShortWriteSilencesTheLog)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(10);
        MHandle log = Open();
        if (log == nullptr)
            _exit(11);
        MLogS(log, 1, "%s", std::string(300, 'x').c_str());
        if (Record(log)->bError)
            _exit(12); // still only in the buffer
        MLogFlush(log);
        if (!Record(log)->bError || Record(log)->lOffset != 0)
            _exit(13);
        MLogS(log, 1, "later");
        MLogFlush(log);
        if (!Record(log)->bError || Record(log)->lOffset != 0)
            _exit(14);
        MLogClose(log);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Contents(), std::string(100, 'x'));
}

} // namespace
