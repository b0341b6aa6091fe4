// Test harness for running a real program the way the system would: chosen environment,
// inherited descriptors (a listening socket from "init"), and its output collected through
// pipes with a bounded wait, so a hung program fails the test instead of stalling it.
#ifndef ZJX_PLATFORM_SIM_PROCESS_H
#define ZJX_PLATFORM_SIM_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

struct sim_process_options {
    std::vector<std::string> argv;        // argv[0] must be a path
    std::vector<std::string> environment; // "NAME=VALUE" entries set on top of ours
    std::vector<std::string> unset;       // names removed from the environment
    std::vector<int> inherit_fds;         // descriptors passed on (close-on-exec cleared)
};

struct sim_process {
    pid_t pid = -1;
    int stdout_fd = -1; // read ends of the child's standard output and error
    int stderr_fd = -1;
};

struct sim_process_output {
    bool timed_out = false;
    int wait_status = 0;
    std::string standard_output;
    std::string standard_error;
};

// Starts the program. Returns 0 or -errno.
int sim_process_start(const sim_process_options& options, sim_process* process);

// Collects all output until the program exits; past timeout_ms it is killed (timed_out set).
// Returns its exit code (128 + signal when killed by one).
int sim_process_finish(sim_process* process, int timeout_ms, sim_process_output* output);

// The environment a child gets: ours with entries replaced, added or removed.
std::vector<std::string> sim_process_environment(
    const std::vector<std::string>& overrides, const std::vector<std::string>& unset);

#endif
