// The daemon as a process for the shell's tests: a configuration in a scratch directory, the
// program started with its output drained on a thread (so a talkative daemon never blocks on a
// full pipe), control lines written to its FIFO, and bounded waits for its end.
#ifndef TPSHELL_DAEMON_FIXTURE_H
#define TPSHELL_DAEMON_FIXTURE_H

#include "shell_test_util.h"
#include "sim_process.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tpshell {

inline const char* Env(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

// Waits, bounded, until the predicate holds.
// The bound is generous: a dozen sanitised daemons sharing two cores start slowly, and only
// a daemon that fails waits it out.
template <typename Predicate> bool WaitFor(Predicate predicate, int timeoutMs = 20000)
{
    return zjx::testing::wait_until(
        predicate, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(5));
}

// Writes one control text and waits (bounded) until the daemon has read it, so that two texts
// never reach it in one read (one read is one command); false when it was not written whole or
// not read in time.
// The daemon reopens its end after each writer; a write that falls between its close and its
// reopen finds no reader (EPIPE, no signal here) and is sent again.
inline bool SendControl(const std::string& path, const std::string& text)
{
    signal(SIGPIPE, SIG_IGN);
    bool sent = false;
    WaitFor([&] {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EPIPE) {
            close(fd);
            return false;
        }
        sent = written == (ssize_t)text.size() && WaitFor([&] {
            int pending = 0;
            return ioctl(fd, FIONREAD, &pending) == 0 && pending == 0;
        });
        close(fd);
        return true;
    });
    return sent;
}

// A started daemon whose output a thread collects until it exits (or is killed past the bound
// given at the start).
class RunningDaemon {
public:
    // environment: "NAME=VALUE" entries on top of this process's (e.g. ZJX_TIME_SCALE=4).
    RunningDaemon(const std::vector<std::string>& arguments, int limitMs,
        const std::vector<std::string>& environment = {})
    {
        sim_process_options options;
        options.environment = environment;
        options.argv.push_back(Env("TPGPSAPP"));
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        started_ = sim_process_start(options, &process_) == 0;
        pid_ = process_.pid;
        if (started_)
            drain_ = std::thread([this, limitMs] {
                code_ = sim_process_finish(&process_, limitMs, &output_);
                done_ = true;
            });
    }
    ~RunningDaemon()
    {
        if (started_ && !done_)
            kill(pid_, SIGKILL);
        if (drain_.joinable())
            drain_.join();
    }
    RunningDaemon(const RunningDaemon&) = delete;
    RunningDaemon& operator=(const RunningDaemon&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    bool exited() const { return done_; }
    // Waits up to timeoutMs for the exit; true when it came (its code and output then readable).
    bool WaitExit(int timeoutMs)
    {
        if (!WaitFor([&] { return done_.load(); }, timeoutMs))
            return false;
        drain_.join();
        return true;
    }
    int code() const { return code_; }
    const sim_process_output& output() const { return output_; }

private:
    bool started_ = false;
    pid_t pid_ = -1;
    sim_process process_;
    sim_process_output output_;
    int code_ = -1;
    std::atomic<bool> done_{false};
    std::thread drain_;
};

struct DaemonFixture : testing::Test {
    ScratchDir dir;

    // Every daemon gets its own LCS socket unless the test names one: copies of a test that
    // run at once must not meet on the platform's default socket.
    std::string Config(const std::string& extraHal = "", const std::string& body = "")
    {
        const std::string sock = extraHal.find("lcsApiSockName") == std::string::npos
            ? " lcsApiSockName=\"" + (dir / "lcs.sock") + "\""
            : "";
        return "<tpgps>\n<hal acPortName=\"null\" bPrintToConsole=\"true\" "
               "cLogEnableInitState=\"true\" ctrlPipe=\""
            + (dir / "ctrl") + "\" acNmeaOutName=\"" + (dir / "nmea") + "\" acLogDirectory=\""
            + (dir / "log") + "\" acNvStoDir=\"" + (dir / "data/") + "\" acPqyDir=\""
            + (dir / "data/") + "\" acEEDir=\"" + (dir / "data/") + "\" gpioDelayMs=\"0\"" + sock
            + " " + extraHal + "/>\n" + body + "</tpgps>\n";
    }

    sim_process Start(const std::vector<std::string>& arguments)
    {
        sim_process_options options;
        options.argv.push_back(Env("TPGPSAPP"));
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        sim_process process;
        EXPECT_EQ(sim_process_start(options, &process), 0);
        return process;
    }

    sim_process_output Run(
        const std::vector<std::string>& arguments, int* code, int timeoutMs = 10000)
    {
        sim_process process = Start(arguments);
        sim_process_output output;
        *code = sim_process_finish(&process, timeoutMs, &output);
        return output;
    }
};

} // namespace tpshell

#endif
