// bootcheck runs only under the reboot watcher here (the test machine runs as root: an
// unguarded run would restart it). Each property value must lead to no call, or to exactly
// one reboot(2) with the recovery command, and the status is 237 either way.
#include "sim_process.h"
#include "syscall_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <linux/reboot.h>
#include <string>
#include <unistd.h>

namespace {

class BootcheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/bootcheck_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        properties_ = pattern;
    }

    void TearDown() override
    {
        unlink((properties_ + "/dev.bootcomplete").c_str());
        rmdir(properties_.c_str());
    }

    // Runs the real program under the watcher; value nullptr leaves the property unset.
    syscall_watch_result run_bootcheck(const char* value, bool errno_only = false)
    {
        std::string file = properties_ + "/dev.bootcomplete";
        unlink(file.c_str());
        if (value != nullptr) {
            std::ofstream(file) << value;
        }
        syscall_watch_options options;
        options.argv = {getenv("BOOTCHECK")};
        options.environment = {"ZJX_PROPERTY_DIR=" + properties_};
        options.force_errno_only = errno_only;
        syscall_watch_result result;
        EXPECT_EQ(0, syscall_watch_run(options, &result));
        EXPECT_FALSE(result.timed_out);
        return result;
    }

    std::string properties_;
};

TEST_F(BootcheckTest, RestartsIntoRecoveryUnlessBootIsComplete)
{
    struct row {
        const char* value; // nullptr: unset
        bool restarts;
    };
    const row rows[] = {
        {"1", false}, {"10", false}, {"1 trailing", false},
        {nullptr, true}, {"", true}, {"0", true}, {"2", true}, {"01", true}, {" 1", true},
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
    if (access("/usr/bin/strace", X_OK) != 0 || access("/usr/bin/unshare", X_OK) != 0) {
        GTEST_SKIP() << "strace or unshare missing";
    }
    std::ofstream(properties_ + "/dev.bootcomplete") << "0";
    sim_process_options options;
    options.argv = {"/usr/bin/strace", "-f", "-e", "trace=reboot", "/usr/bin/unshare", "-U",
                    getenv("SYSCALL_WATCH"), "--", getenv("BOOTCHECK")};
    // LeakSanitizer cannot run under ptrace.
    options.environment = {"ZJX_PROPERTY_DIR=" + properties_, "ASAN_OPTIONS=detect_leaks=0"};
    sim_process process;
    sim_process_output output;
    ASSERT_EQ(0, sim_process_start(options, &process));
    // strace and the watcher both hand the program's status on.
    EXPECT_EQ(237, sim_process_finish(&process, 30000, &output)) << output.standard_error;
    const std::string& log = output.standard_error;
    EXPECT_NE(std::string::npos,
              log.find("reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART2, \"recovery\") "
                       "= -1 EPERM (Operation not permitted)"))
        << log;
    EXPECT_NE(std::string::npos, log.find("+++ exited with 237 +++")) << log;
}

} // namespace
