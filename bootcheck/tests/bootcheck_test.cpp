// bootcheck runs only under the reboot watcher here (the test machine runs as root: an
// unguarded run would restart it). Each property value must lead to no call, or to exactly
// one reboot(2) with the recovery command, and the status is 237 either way.
#include "sim_process.h"
#include "syscall_watch.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/reboot.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether an unprivileged-style user namespace can be made here (kernels and containers may
// forbid it). Tried in a child: a threaded process cannot enter one.
bool user_namespaces_available(std::string* why)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        *why = "pipe failed";
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        int error = unshare(CLONE_NEWUSER) == 0 ? 0 : errno;
        (void)!write(pipe_fds[1], &error, sizeof error);
        _exit(0);
    }
    close(pipe_fds[1]);
    int error = -1;
    bool got = child > 0 && read(pipe_fds[0], &error, sizeof error) == sizeof error;
    close(pipe_fds[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    if (!got) {
        *why = "the probe process did not answer";
        return false;
    }
    if (error != 0) {
        *why = std::string("unshare(CLONE_NEWUSER): ") + strerror(error);
        return false;
    }
    return true;
}

class BootcheckTest : public ::testing::Test {
protected:
    // A program the build names in the environment ("" and a failure when it does not).
    static std::string program(const char* variable)
    {
        const char* path = getenv(variable);
        if (path == nullptr) {
            ADD_FAILURE() << variable << " names no program";
            return "";
        }
        return path;
    }

    // Runs the real program under the watcher; value nullptr leaves the property unset.
    syscall_watch_result run_bootcheck(const char* value, bool errno_only = false)
    {
        std::string file = properties_.file("dev.bootcomplete");
        unlink(file.c_str());
        if (value != nullptr) {
            std::ofstream(file) << value;
        }
        syscall_watch_options options;
        options.argv = {program("BOOTCHECK")};
        options.environment = {"ZJX_PROPERTY_DIR=" + properties_.path()};
        options.force_errno_only = errno_only;
        syscall_watch_result result;
        EXPECT_EQ(0, syscall_watch_run(options, &result));
        EXPECT_FALSE(result.timed_out);
        return result;
    }

    zjx::testing::ScratchDir properties_{"bootcheck_test"};
};

TEST_F(BootcheckTest, RestartsIntoRecoveryUnlessBootIsComplete)
{
    struct row {
        const char* value; // nullptr: unset
        bool restarts;
    };
    const row rows[] = {
        {"1", false},
        {"10", false},
        {"1 trailing", false},
        {nullptr, true},
        {"", true},
        {"0", true},
        {"2", true},
        {"01", true},
        {" 1", true},
    };
    for (const row& r : rows) {
        const char* shown = r.value != nullptr ? r.value : "(unset)";
        syscall_watch_result result = run_bootcheck(r.value);
        ASSERT_TRUE(result.observed) << "user notification is needed to see the call";
        EXPECT_EQ(237, syscall_watch_exit_code(result.wait_status)) << shown;
        if (!r.restarts) {
            EXPECT_TRUE(result.reboots.empty()) << shown;
            continue;
        }
        ASSERT_EQ(1u, result.reboots.size()) << shown;
        const syscall_watch_reboot& call = result.reboots[0];
        EXPECT_EQ(uint32_t{LINUX_REBOOT_MAGIC1}, call.magic1) << shown;
        EXPECT_EQ(uint32_t{LINUX_REBOOT_MAGIC2}, call.magic2) << shown;
        EXPECT_EQ(uint32_t{LINUX_REBOOT_CMD_RESTART2}, call.cmd) << shown;
        EXPECT_TRUE(call.argument_read) << shown;
        EXPECT_EQ("recovery", call.argument) << shown;
    }
}

TEST_F(BootcheckTest, RefusedRestartStillEndsWith237)
{
    // The kernel refuses on its own, with no supervisor answering.
    syscall_watch_result result = run_bootcheck("0", true);
    EXPECT_FALSE(result.observed);
    EXPECT_EQ(237, syscall_watch_exit_code(result.wait_status));
}

TEST_F(BootcheckTest, StraceShowsTheCallInsideAUserNamespace)
{
    // strace stays outside the namespace; the watcher still guards the program inside it.
    ZJX_REQUIRE_TOOL(strace, "strace", "strace");
    ZJX_REQUIRE_TOOL(unshare, "unshare", "util-linux");
    std::string why;
    ASSERT_TRUE(user_namespaces_available(&why))
        << "the test runs bootcheck in a user namespace (util-linux's unshare -U), which this"
           " kernel refuses: "
        << why;
    properties_.write("dev.bootcomplete", "0");
    sim_process_options options;
    options.argv = {strace, "-f", "-e", "trace=reboot", unshare, "-U", program("SYSCALL_WATCH"),
        "--", program("BOOTCHECK")};
    // LeakSanitizer cannot run under ptrace.
    options.environment = {"ZJX_PROPERTY_DIR=" + properties_.path(), "ASAN_OPTIONS=detect_leaks=0"};
    sim_process process;
    sim_process_output output;
    ASSERT_EQ(0, sim_process_start(options, &process));
    // strace and the watcher both hand the program's status on.
    EXPECT_EQ(237, sim_process_finish(&process, 30000, &output)) << output.standard_error;
    const std::string& log = output.standard_error;
    EXPECT_NE(std::string::npos,
        log.find("reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART2, "
                 "\"recovery\") "
                 "= -1 EPERM (Operation not permitted)"))
        << log;
    EXPECT_NE(std::string::npos, log.find("+++ exited with 237 +++")) << log;
}

} // namespace
