// Spawning and reaping programs under test; see sim_process.h.
#include "sim_process.h"

#include "zjx/base/fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

int64_t now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void close_if_open(int* fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

} // namespace

std::vector<std::string> sim_process_environment(
    const std::vector<std::string>& overrides, const std::vector<std::string>& unset)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; entry++) {
        std::string text = *entry;
        bool dropped = false;
        for (const std::string& name : unset) {
            dropped = dropped || name == name_of(text);
        }
        for (const std::string& override_entry : overrides) {
            dropped = dropped || name_of(override_entry) == name_of(text);
        }
        if (!dropped) {
            result.push_back(text);
        }
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

int sim_process_start(const sim_process_options& options, sim_process* process)
{
    *process = sim_process{};
    if (options.argv.empty()) {
        return -EINVAL;
    }
    std::vector<std::string> arguments = options.argv;
    std::vector<std::string> environment
        = sim_process_environment(options.environment, options.unset);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment);
    zjx::unique_fd out_read, out_write, err_read, err_write;
    if (!android::base::Pipe(&out_read, &out_write, O_CLOEXEC)
        || !android::base::Pipe(&err_read, &err_write, O_CLOEXEC)) {
        return -errno;
    }
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        return -errno;
    }
    if (pid == 0) {
        // A test that dies leaves no program behind holding its sockets and files. The signal
        // follows the starting thread, so programs are started from the test's main thread.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(127);
        }
        if (dup2(out_write.get(), STDOUT_FILENO) < 0 || dup2(err_write.get(), STDERR_FILENO) < 0) {
            _exit(127);
        }
        for (int fd : options.inherit_fds) {
            int flags = fcntl(fd, F_GETFD);
            if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
                _exit(127);
            }
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The caller holds the read ends from here; sim_process_finish closes them.
    process->pid = pid;
    process->stdout_fd = out_read.release();
    process->stderr_fd = err_read.release();
    return 0;
}

int sim_process_finish(sim_process* process, int timeout_ms, sim_process_output* output)
{
    *output = sim_process_output{};
    const int64_t deadline = now_ms() + timeout_ms;
    // Read until both pipes close (the program and anything it started have let go of them).
    while (process->stdout_fd >= 0 || process->stderr_fd >= 0) {
        int64_t left = deadline - now_ms();
        if (left <= 0) {
            output->timed_out = true;
            kill(process->pid, SIGKILL);
            break;
        }
        pollfd pipes[2] = {{process->stdout_fd, POLLIN, 0}, {process->stderr_fd, POLLIN, 0}};
        if (poll(pipes, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
            break;
        }
        int* fds[2] = {&process->stdout_fd, &process->stderr_fd};
        std::string* texts[2] = {&output->standard_output, &output->standard_error};
        for (int i = 0; i < 2; i++) {
            if (*fds[i] >= 0 && (pipes[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                ssize_t got = read(*fds[i], buffer, sizeof(buffer));
                if (got > 0) {
                    texts[i]->append(buffer, static_cast<size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    close_if_open(fds[i]);
                }
            }
        }
    }
    close_if_open(&process->stdout_fd);
    close_if_open(&process->stderr_fd);
    while (waitpid(process->pid, &output->wait_status, 0) < 0 && errno == EINTR) { }
    process->pid = -1;
    if (WIFSIGNALED(output->wait_status)) {
        return 128 + WTERMSIG(output->wait_status);
    }
    return WEXITSTATUS(output->wait_status);
}
