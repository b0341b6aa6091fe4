// Runs a program under a seccomp guard that turns reboot(2) into an observed, refused call:
// the guard is installed in the forked child (no_new_privs, CAP_SYS_BOOT dropped) before exec,
// and this process, the supervisor, reads each call's arguments and answers EPERM. If the
// supervisor stops answering, the kernel fails the call instead; the machine never reboots.
#ifndef ZJX_PLATFORM_SYSCALL_WATCH_H
#define ZJX_PLATFORM_SYSCALL_WATCH_H

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// One reboot(2) call as the watched program made it.
struct syscall_watch_reboot {
    pid_t pid;
    uint32_t magic1;
    uint32_t magic2;
    uint32_t cmd;
    uint64_t argument_address;
    bool argument_read; // cmd is LINUX_REBOOT_CMD_RESTART2 and the string could be read
    std::string argument;
};

struct syscall_watch_options {
    std::vector<std::string> argv;        // argv[0] is a path or a name looked up in PATH
    std::vector<std::string> environment; // "NAME=VALUE" entries set on top of ours
    int stdout_fd = -1;                   // -1: the child inherits ours
    int stderr_fd = -1;
    int timeout_ms = 30000;             // then the child is killed
    bool force_errno_only = false;      // act as if user notification were unavailable
    bool abandon_notifications = false; // test hook: the supervisor walks away unanswered
};

struct syscall_watch_result {
    bool observed = false; // user notification was in use: reboots holds every call
    bool timed_out = false;
    int wait_status = 0; // as from waitpid
    std::vector<syscall_watch_reboot> reboots;
};

// Runs the program to its end. Returns 0, or -errno when the guard could not be set up (then
// the program was not started: it never runs unguarded).
int syscall_watch_run(const syscall_watch_options& options, syscall_watch_result* result);

// The status a shell would report: the exit code, or 128 + signal.
int syscall_watch_exit_code(int wait_status);

// One call the way strace shows it, with the refusal the supervisor gave.
std::string syscall_watch_format(const syscall_watch_reboot& call);

#endif
