// The bridges command set without a JVM: what readDir writes to the log, and commands that
// must be refused by their text alone. The Grelk flag itself is exercised by the Java test,
// where the partition is simulated; nothing here may reach the device.
#include "bridges_commands.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>

namespace {

constexpr const char* TAG = "BridgesServiceJNI";

// Runs a command from a heap buffer of exactly its size, so that the sanitizer catches any read
// past the terminator.
std::string run(const std::string& command)
{
    auto exact = std::make_unique<char[]>(command.size() + 1);
    std::memcpy(exact.get(), command.c_str(), command.size() + 1);
    return bridges_commands_run(exact.get());
}

struct Entry {
    int type;
    long long ino;
};

TEST(BridgesCommands, ReadDirLogsTheDirectoryThenOneLinePerEntry)
{
    zjx::testing::ScratchDir dir("bridges-dir");
    ASSERT_EQ(0, close(open((dir.path() + "/alpha").c_str(), O_CREAT | O_WRONLY, 0600)));
    ASSERT_EQ(0, close(open((dir.path() + "/beta").c_str(), O_CREAT | O_WRONLY, 0600)));
    ASSERT_EQ(0, mkdir((dir.path() + "/gamma").c_str(), 0700));

    zjx::testing::LogCapture log;
    EXPECT_EQ("ok", run("readDir " + dir.path()));

    const auto lines = log.withTag(TAG);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(
        (zjx::testing::LogLine{ANDROID_LOG_INFO, TAG, "readDir(): dir_path[" + dir.path() + "]"}),
        lines[0]);

    const std::regex entryLine(
        R"(readDir\(\): d_name\[(.*)\] d_type\[(\d+)\] d_reclen\[(\d+)\] d_off\[(-?\d+)\] d_ino\[(\d+)\])");
    std::map<std::string, Entry> entries;
    for (std::size_t i = 1; i < lines.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i].message, m, entryLine)) << lines[i].message;
        EXPECT_EQ(ANDROID_LOG_INFO, lines[i].priority);
        EXPECT_GT(std::stoi(m[3]), 0) << "d_reclen";
        entries[m[1]] = {std::stoi(m[2]), std::stoll(m[5])};
    }
    ASSERT_EQ((std::map<std::string, Entry>::size_type)5, entries.size());
    for (const char* name : {".", "..", "alpha", "beta", "gamma"}) {
        ASSERT_EQ(1u, entries.count(name)) << name;
        struct stat st { };
        ASSERT_EQ(0, lstat((dir.path() + "/" + name).c_str(), &st));
        EXPECT_EQ(static_cast<long long>(st.st_ino), entries[name].ino) << name;
    }
    // File systems without entry types report DT_UNKNOWN; any type given must be right.
    for (const auto& [name, type] : {std::pair{"alpha", DT_REG}, {"gamma", DT_DIR}}) {
        if (entries[name].type != DT_UNKNOWN) {
            EXPECT_EQ(type, entries[name].type) << name;
        }
    }
}

TEST(BridgesCommands, ReadDirOnAMissingDirectoryLogsTheSystemError)
{
    zjx::testing::ScratchDir dir("bridges-dir");
    const std::string missing = dir.path() + "/missing";
    zjx::testing::LogCapture log;
    EXPECT_EQ("error", run("readDir " + missing));
    EXPECT_EQ((std::vector<zjx::testing::LogLine>{{ANDROID_LOG_ERROR, TAG,
                  "readDir(): dir_path[" + missing + "] exception[No such file or directory]"}}),
        log.withTag(TAG));
}

// Each of these is refused by its text, before any file or device is opened, and without
// reading past the end of the text (run() hands over exact-size buffers).
TEST(BridgesCommands, RefusesCommandsByTheirText)
{
    for (const char* command : {"", "hello", "readDir", "readDir ", "readdir /", "getGrelkFlag ",
             "getGrelkFlag\n", "getGrelk", "setGrelkFlag", "setGrelkFlag ", "setGrelkFlag 2",
             "setGrelkFlag  1", "setGrelkFlag x"}) {
        EXPECT_EQ("error", run(command)) << '"' << command << '"';
    }
}

} // namespace
