// The reboot watcher against reboot_probe, a program that really makes the call: what the
// supervisor records, what the caller gets back, and that the call stays refused when the
// supervisor is absent or notification is off.
#include "sim_process.h"
#include "syscall_watch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <linux/reboot.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// What one supervised run leaves behind: status is the exit code worked out from the raw wait
// status in result, and output is the first 4096 bytes at most of the child's stdout.
struct watched_run {
    int status;
    syscall_watch_result result;
    std::string output;
};

// Runs argv under the supervisor with stdout sent to a temporary file, so the text can be read
// once the child has ended and no reader is needed meanwhile. The argv and stdout_fd set here
// replace those in options; the other options pass through. A run that hits its timeout fails the
// test.
watched_run watch(std::vector<std::string> argv, syscall_watch_options options = {})
{
    char path[] = "/tmp/syscall_watch_test.XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // The name goes at once; the open descriptor keeps the file until close, so a failed run
    // leaves nothing in /tmp.
    unlink(path);
    options.argv = std::move(argv);
    options.stdout_fd = fd;
    watched_run run{};
    EXPECT_EQ(0, syscall_watch_run(options, &run.result));
    EXPECT_FALSE(run.result.timed_out);
    run.status = syscall_watch_exit_code(run.result.wait_status);
    char buffer[4096];
    // pread at offset 0, because the child writes through the same open file and leaves its offset
    // at the end, where a plain read would get nothing.
    ssize_t got = pread(fd, buffer, sizeof(buffer), 0);
    run.output.assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    close(fd);
    return run;
}

// The probe's path comes from the environment, so REBOOT_PROBE must be set before these tests run.
std::string probe() { return getenv("REBOOT_PROBE"); }

TEST(SyscallWatch, RecordsTheCallAndRefusesIt)
{
    // The command is given in hex: a1b2c3d4 is LINUX_REBOOT_CMD_RESTART2, the command that takes a
    // string argument.
    watched_run run = watch({probe(), "a1b2c3d4", "recovery"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("reboot=-1 EPERM\n", run.output);
    ASSERT_TRUE(run.result.observed);
    // ASSERT rather than EXPECT: the test must stop here when the list is empty, since element 0
    // is used next.
    ASSERT_EQ(1u, run.result.reboots.size());
    const syscall_watch_reboot& call = run.result.reboots[0];
    EXPECT_EQ(uint32_t{LINUX_REBOOT_MAGIC1}, call.magic1);
    EXPECT_EQ(uint32_t{LINUX_REBOOT_MAGIC2}, call.magic2);
    EXPECT_EQ(uint32_t{LINUX_REBOOT_CMD_RESTART2}, call.cmd);
    ASSERT_TRUE(call.argument_read);
    EXPECT_EQ("recovery", call.argument);
    EXPECT_EQ("reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART2, "
              "\"recovery\") = -1 EPERM",
        syscall_watch_format(call));
}

TEST(SyscallWatch, ReadsTheStringOnlyForRestart2)
{
    struct row {
        const char* cmd;
        const char* argument;
        bool read;
        const char* formatted;
    };
    // The first row is LINUX_REBOOT_CMD_RESTART, whose argument is ignored and prints as plain
    // NULL. The second has the same null pointer under RESTART2, where a string is due, so it
    // prints as unreadable. The third checks that quotes inside the string come out escaped.
    const row rows[] = {
        {"1234567", "--null", false,
            "reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART, NULL) = -1 "
            "EPERM"},
        {"a1b2c3d4", "--null", false,
            "reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART2, NULL "
            "(unreadable)) = -1 EPERM"},
        {"a1b2c3d4", "bootloader \"x\"", true,
            "reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART2, "
            "\"bootloader \\\"x\\\"\") = -1 EPERM"},
    };
    for (const row& r : rows) {
        watched_run run = watch({probe(), r.cmd, r.argument});
        EXPECT_EQ("reboot=-1 EPERM\n", run.output) << r.cmd;
        ASSERT_EQ(1u, run.result.reboots.size()) << r.cmd;
        EXPECT_EQ(r.read, run.result.reboots[0].argument_read) << r.cmd;
        EXPECT_EQ(r.formatted, syscall_watch_format(run.result.reboots[0]));
    }
}

TEST(SyscallWatch, CallStaysRefusedWithoutASupervisor)
{
    // With errno only, the filter answers EPERM by itself: the caller sees the same refusal, but
    // nothing is observed or recorded.
    syscall_watch_options errno_only;
    errno_only.force_errno_only = true;
    watched_run run = watch({probe(), "a1b2c3d4", "recovery"}, errno_only);
    EXPECT_FALSE(run.result.observed);
    EXPECT_TRUE(run.result.reboots.empty());
    EXPECT_EQ("reboot=-1 EPERM\n", run.output);

    // A supervisor that drops the listener: the kernel fails the call on its own.
    syscall_watch_options abandoned;
    abandoned.abandon_notifications = true;
    run = watch({probe(), "a1b2c3d4", "recovery"}, abandoned);
    EXPECT_TRUE(run.result.reboots.empty());
    EXPECT_EQ("reboot=-1 ENOSYS\n", run.output);
}

TEST(SyscallWatch, ChildRunsWithoutRebootCapabilityAndNoNewPrivileges)
{
    watched_run run = watch(
        {"/bin/sh", "-c", "grep -E '^(CapEff|CapBnd|NoNewPrivs|Seccomp):' /proc/self/status"});
    EXPECT_EQ(0, run.status);
    std::istringstream lines(run.output);
    std::string name, value;
    int seen = 0;
    // Each line of the status file is a name and a value split by a tab, so reading two words at a
    // time takes one line per turn.
    while (lines >> name >> value) {
        seen++;
        if (name == "CapEff:" || name == "CapBnd:") {
            // Bit 22 is 0x400000. A mask of 1ffffbfffff passes, as its digit b (1011) has that bit
            // clear; 1ffffffffff would fail.
            EXPECT_EQ(0u, std::stoull(value, nullptr, 16) & (1ull << 22))
                << name << value; // CAP_SYS_BOOT
        } else {
            // Seccomp 2 means filter mode; NoNewPrivs is 1 when set.
            EXPECT_EQ(name == "Seccomp:" ? "2" : "1", value) << name;
        }
    }
    // Without this count, empty output would skip the loop and pass.
    EXPECT_EQ(4, seen) << run.output;
}

TEST(SyscallWatch, ReportsExitStatusTimeoutAndMissingProgram)
{
    EXPECT_EQ(7, watch({"/bin/sh", "-c", "exit 7"}).status);
    EXPECT_EQ(127, watch({"/nonexistent/program"}).status);

    syscall_watch_options options;
    options.argv = {"/bin/sh", "-c", "read never"}; // stdin from a pipe nobody writes
    int never[2];
    ASSERT_EQ(0, pipe(never));
    int saved = dup(STDIN_FILENO);
    // The child inherits this stdin. The write end stays open in never[1], so its read blocks
    // instead of seeing end-of-file, and only the timeout can end it.
    dup2(never[0], STDIN_FILENO);
    options.timeout_ms = 300;
    syscall_watch_result result;
    EXPECT_EQ(0, syscall_watch_run(options, &result));
    dup2(saved, STDIN_FILENO);
    for (int fd : {saved, never[0], never[1]}) {
        close(fd);
    }
    EXPECT_TRUE(result.timed_out);
    // Death by a signal maps to 128 plus its number: SIGKILL is 9, so 137.
    EXPECT_EQ(128 + 9, syscall_watch_exit_code(result.wait_status));
}

TEST(SyscallWatch, ProbeRefusesToRunUnguarded)
{
    // Started as an ordinary process with no supervisor; the probe must notice this and exit with
    // 3 instead of making the call.
    sim_process_options options;
    options.argv = {probe(), "a1b2c3d4", "recovery"};
    sim_process process;
    sim_process_output output;
    ASSERT_EQ(0, sim_process_start(options, &process));
    EXPECT_EQ(3, sim_process_finish(&process, 20000, &output));
}

} // namespace
