// A program the tests start (a test server, a capture), its standard input, output and error
// on pipes: closing its input ends the RTSP test server, a signal ends the others.
#ifndef VIDEOCALL_TESTS_SUPPORT_CHILD_PROCESS_H
#define VIDEOCALL_TESTS_SUPPORT_CHILD_PROCESS_H

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace videocall_test {

// A program started by the test, its standard input and output on pipes; closing its input
// ends the RTSP server, a signal ends tshark.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;

    Child(const std::vector<std::string>& argv)
    {
        int i[2], o[2], e[2];
        if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(i[0], 0);
            dup2(o[1], 1);
            dup2(e[1], 2);
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(i[0]);
        close(o[1]);
        close(e[1]);
        in = i[1];
        out = o[0];
        err = e[0];
    }
    ~Child() { finish(SIGTERM); }

    // Reads from fd until text appears (or the deadline); everything read is kept in seen.
    static bool read_until(int fd, const std::string& text, std::string& seen, int seconds = 20)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (seen.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            seen.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    int finish(int signal)
    {
        if (pid <= 0) {
            return -1;
        }
        if (in >= 0) {
            close(in);
            in = -1;
        }
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        close(out);
        close(err);
        return status;
    }
};

// The port line the test server prints first; false with its first error line in `why`.
inline bool read_port(Child& server, std::string* port, std::string* why)
{
    if (Child::read_until(server.out, "\n", *port)) {
        return true;
    }
    Child::read_until(server.err, "\n", *why, 5);
    return false;
}

} // namespace videocall_test

#endif
