// syscall_watch: runs a program with reboot(2) observed and refused (see syscall_watch.h).
//   syscall_watch [--record FILE] [--errno-only] [--timeout SECONDS] -- PROGRAM [ARGUMENT...]
// Each observed call is written as one line, strace style, to FILE or to standard error. The
// exit status is the program's; 124 when it ran out of time, 125 when the guard failed.
#include "syscall_watch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int STATUS_TIMED_OUT = 124;
constexpr int STATUS_WATCH_FAILED = 125;

int usage()
{
    fprintf(stderr,
        "usage: syscall_watch [--record FILE] [--errno-only] [--timeout SECONDS] -- PROGRAM "
        "[ARGUMENT...]\n");
    return STATUS_WATCH_FAILED;
}

} // namespace

int main(int argc, char** argv)
{
    syscall_watch_options options;
    const char* record_path = nullptr;
    int index = 1;
    for (; index < argc; index++) {
        if (strcmp(argv[index], "--") == 0) {
            index++;
            break;
        } else if (strcmp(argv[index], "--record") == 0 && index + 1 < argc) {
            record_path = argv[++index];
        } else if (strcmp(argv[index], "--errno-only") == 0) {
            options.force_errno_only = true;
        } else if (strcmp(argv[index], "--timeout") == 0 && index + 1 < argc) {
            char* end = nullptr;
            long seconds = strtol(argv[++index], &end, 10);
            if (*end != '\0' || seconds <= 0 || seconds > 86400) {
                return usage();
            }
            options.timeout_ms = static_cast<int>(seconds * 1000);
        } else {
            return usage();
        }
    }
    if (index >= argc) {
        return usage();
    }
    options.argv.assign(argv + index, argv + argc);

    FILE* record = stderr;
    if (record_path != nullptr && (record = fopen(record_path, "we")) == nullptr) {
        fprintf(stderr, "syscall_watch: cannot write %s: %s\n", record_path, strerror(errno));
        return STATUS_WATCH_FAILED;
    }
    syscall_watch_result result;
    int error = syscall_watch_run(options, &result);
    if (error != 0) {
        fprintf(stderr, "syscall_watch: cannot guard %s: %s\n", options.argv[0].c_str(),
            strerror(-error));
        return STATUS_WATCH_FAILED;
    }
    if (!result.observed) {
        fprintf(record,
            "syscall_watch: user notification unavailable: reboot was refused, nothing observed\n");
    }
    for (const syscall_watch_reboot& call : result.reboots) {
        fprintf(record, "%s\n", syscall_watch_format(call).c_str());
    }
    if (record != stderr) {
        fclose(record);
    }
    if (result.timed_out) {
        fprintf(
            stderr, "syscall_watch: %s ran out of time and was killed\n", options.argv[0].c_str());
        return STATUS_TIMED_OUT;
    }
    return syscall_watch_exit_code(result.wait_status);
}
