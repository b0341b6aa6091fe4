// The remote terminal program against a second copy of itself over a pty: the master refuses
// the slave's video in another codec with masterSlaveConflict and the slave opens its video
// again in the master's codec; when both open the same codec nothing is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "zjx/base/fd.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

// Passed to posix_spawn below, so the child inherits the test's environment.
extern char** environ;

namespace {

// Builds the path from ZJX_SOURCE_DIR, or from the working directory when that is unset: "a/b"
// then becomes "./a/b".
std::string source(const std::string& path)
{
    const char* src = std::getenv("ZJX_SOURCE_DIR");
    return std::string(src ? src : ".") + "/" + path;
}

// One run of the program, its standard output collected.
struct Program {
    pid_t pid = -1;
    int out = -1;
    std::string text;
    // A failed pipe or spawn leaves pid at -1 and raises nothing, so the test asserts pid > 0
    // before relying on the program. args[0] must be a usable path, because posix_spawn does not
    // search PATH.
    explicit Program(const std::vector<std::string>& args)
    {
        int p[2];
        // Close-on-exec keeps this pipe out of programs spawned later. The child still gets its
        // standard output, as the dup2 copy on descriptor 1 does not carry the flag.
        if (::pipe2(p, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, p[1], 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(p[1]);
        // The parent has closed its copy of the write end, so reads report end of file once the
        // child is gone. Non-blocking mode lets read() return at once while the child is silent.
        out = p[0];
        ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
    }
    // Terminates the program and waits for it, so no zombie is left. The wait has no time limit.
    ~Program()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            ::close(out);
    }
    // Drains what has arrived and returns the whole output since the start, so a line that came in
    // two pieces is still found.
    const std::string& read()
    {
        char buf[512];
        ssize_t n;
        while ((n = ::read(out, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }
    bool has(const std::string& line) { return read().find(line) != std::string::npos; }
};

TEST(RemoteTerminal, TheSlaveKeepsToTheMastersVideoCodec)
{
    const char* program = std::getenv("H324M_REMOTE_TERMINAL");
    ASSERT_NE(program, nullptr) << "H324M_REMOTE_TERMINAL names the program under test";
    std::string text;
    ASSERT_TRUE(
        zjx::ReadFileToString(source("platform/h324m/tests/data/two_video_codecs.val"), &text));
    // The refused flag is the expected value of the three refusal checks at the end, so the second
    // case also proves that those lines are absent.
    const struct {
        const char* slaveVideo;
        bool refused;
    } cases[] = {{"h263VideoCapability", true}, {"genericVideoCapability", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.slaveVideo);
        zjx::testing::ScratchDir dir;
        // The larger terminal type wins the H.245 determination, so 200 against 40 fixes the roles
        // without a random draw. If the mark were not in the template, replace would throw
        // std::out_of_range.
        const auto config = [&](const char* type) {
            std::string t = text;
            const std::string mark = "terminalType = TERMINAL_TYPE";
            t.replace(t.find(mark), mark.size(), std::string("terminalType = ") + type);
            return t;
        };
        dir.write("master.val", config("200"));
        dir.write("slave.val", config("40"));
        Program master({program, "--config", dir.file("master.val"), "--pty", dir.file("line"),
            "--video", "genericVideoCapability", "--seconds", "30"});
        ASSERT_GT(master.pid, 0);
        std::string line;
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] {
                // The master puts the name of its pty in this file. Waiting for the final newline
                // keeps a half-written name from being used.
                return zjx::ReadFileToString(dir.file("line"), &line) && !line.empty()
                    && line.back() == '\n';
            },
            std::chrono::seconds(10)));
        line.pop_back();
        Program slave({program, "--config", dir.file("slave.val"), "--device", line, "--video",
            k.slaveVideo, "--seconds", "30"});
        ASSERT_GT(slave.pid, 0);
        // Both end with the master's MPEG-4 going each way.
        EXPECT_TRUE(zjx::testing::wait_until(
            [&] {
                return master.has("channel in genericVideoCapability: connected")
                    && slave.has("channel out genericVideoCapability: connected")
                    && slave.has("channel in genericVideoCapability: connected");
            },
            std::chrono::seconds(25)))
            << "master:\n"
            << master.read() << "slave:\n"
            << slave.read();
        EXPECT_TRUE(master.has("master/slave: master"));
        EXPECT_TRUE(slave.has("master/slave: slave"));
        EXPECT_EQ(master.has("channel in h263VideoCapability: refused, the master sends "
                             "genericVideoCapability"),
            k.refused);
        EXPECT_EQ(slave.has("channel out h263VideoCapability: refused by the master"), k.refused);
        EXPECT_EQ(slave.has("channel h263VideoCapability opened again as genericVideoCapability"),
            k.refused);
    }
}

} // namespace
