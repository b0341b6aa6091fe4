// The installed bootcheck (out/bin, static) as init runs it at the end of boot, here only ever
// under the installed reboot guard out/sim/syscall_watch (the seccomp watcher, which records
// reboot(2) and refuses it: the test machine runs as root). What it does is read twice: from the
// guard's record of the call, and from strace's decoding of the system call (strace outside, the
// guard inside a user namespace around bootcheck).
#include "sim_process.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

struct BootCase {
    const char* name;
    const char* value;
    bool restarts;
};

class BootcheckAcceptanceTest : public ::testing::TestWithParam<BootCase> {
protected:
    zjx::testing::ScratchDir properties_{"bootcheck_acceptance"};
};

TEST_P(BootcheckAcceptanceTest, RestartIntoRecoveryOnlyWhenBootIsIncomplete)
{
    ZJX_REQUIRE_INSTALLED(bootcheck, "bin/bootcheck");
    ZJX_REQUIRE_INSTALLED(guard, "sim/syscall_watch");
    ZJX_REQUIRE_TOOL(strace, "strace", "strace");
    ZJX_REQUIRE_TOOL(unshare, "unshare", "util-linux");
    const BootCase& c = GetParam();
    properties_.write("dev.bootcomplete", c.value);

    const std::string call = "reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, "
                             "LINUX_REBOOT_CMD_RESTART2, \"recovery\") = -1 EPERM";

    // The guard's record, a line for each call: one refused RESTART2 "recovery", or no call at
    // all (and no note that the guard could refuse but not observe); status 237. The guard runs
    // in a user namespace of its own, as under strace below, where the call has no right anyway.
    const std::string record = properties_.file("reboots");
    sim_process_options guarded;
    guarded.argv = {unshare, "-U", guard, "--record", record, "--timeout", "8", "--", bootcheck};
    guarded.environment = {"ZJX_PROPERTY_DIR=" + properties_.path()};
    sim_process watched;
    sim_process_output watched_output;
    ASSERT_EQ(0, sim_process_start(guarded, &watched));
    EXPECT_EQ(237, sim_process_finish(&watched, 10000, &watched_output))
        << watched_output.standard_error;
    ASSERT_FALSE(watched_output.timed_out);
    std::stringstream recorded;
    recorded << std::ifstream(record).rdbuf();
    EXPECT_EQ(c.restarts ? call + "\n" : std::string(), recorded.str())
        << "user notification is needed to see the call";

    // strace's decoding of the same run under the installed guard.
    sim_process_options traced;
    traced.argv = {strace, "-f", "-e", "trace=reboot", unshare, "-U", guard, "--", bootcheck};
    // LeakSanitizer cannot run under ptrace.
    traced.environment = {"ZJX_PROPERTY_DIR=" + properties_.path(), "ASAN_OPTIONS=detect_leaks=0"};
    sim_process process;
    sim_process_output output;
    ASSERT_EQ(0, sim_process_start(traced, &process));
    EXPECT_EQ(237, sim_process_finish(&process, 8000, &output)) << output.standard_error;
    const std::string& log = output.standard_error;
    EXPECT_EQ(c.restarts, log.find(call) != std::string::npos) << log;
    EXPECT_EQ(c.restarts, log.find("reboot(") != std::string::npos) << log;
    EXPECT_NE(std::string::npos, log.find("+++ exited with 237 +++")) << log;
}

INSTANTIATE_TEST_SUITE_P(Property, BootcheckAcceptanceTest,
    ::testing::Values(
        BootCase{"BootCompleted", "1", false}, BootCase{"BootNotCompleted", "0", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
