// The atserviced bench: scratch files, the device table for the simulator, the pty and the
// daemon under the reboot watcher. Every wait is bounded.
#include "atservice_rig.h"

#include "sim_process.h"
#include "zjx/base/fd.h"
#include "zjx/base/pty.h"
#include "zjx/testing/wait.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int START_TIMEOUT_MS = 20000;

} // namespace

int64_t atservice_now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

bool atservice_write_file(const std::string& path, const std::string& bytes)
{
    return zjx::WriteStringToFile(bytes, path);
}

std::string atservice_read_file(const std::string& path)
{
    std::string data;
    // A missing file reads as empty, as the bench's callers expect.
    (void)zjx::ReadFileToString(path, &data);
    return data;
}

bool atservice_read_fd_until(int fd, const std::string& needle, int timeout_ms, std::string* seen)
{
    const int64_t deadline = atservice_now_ms() + timeout_ms;
    char buffer[65536];
    size_t searched = 0; // the needle cannot start before this offset
    while (needle.empty() || seen->find(needle, searched) == std::string::npos) {
        searched = seen->size() >= needle.size() ? seen->size() - needle.size() + 1 : 0;
        int64_t left = deadline - atservice_now_ms();
        if (left <= 0) {
            return needle.empty();
        }
        pollfd ready{fd, POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return needle.empty();
        }
        ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got <= 0) {
            return false;
        }
        seen->append(buffer, static_cast<size_t>(got));
    }
    return true;
}

int atservice_rig::open_pty(std::string* error)
{
    // The daemon sets the port's mode itself, as on the phone.
    zjx::PtyEnds pty;
    const int status = zjx::open_pty(pty, {.open_slave = false, .raw = false});
    if (status != 0) {
        *error = std::string("pty: ") + strerror(-status);
        return status;
    }
    master = pty.master.release();
    std::string link = path("ttyGS0");
    unlink(link.c_str());
    if (symlink(pty.slave_path.c_str(), link.c_str()) != 0) {
        *error = std::string("symlink: ") + strerror(errno);
        return -errno;
    }
    return 0;
}

int atservice_rig::start(std::string* error)
{
    mkdir(path("props").c_str(), 0755);
    int status = open_pty(error);
    if (status != 0) {
        return status;
    }
    // Devices that must exist as files for the simulator to open them.
    for (const char* name : {"event1", "event2", "event3"}) {
        int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
        }
    }
    if (access(path("uvdlog").c_str(), F_OK) != 0 && mkfifo(path("uvdlog").c_str(), 0666) != 0) {
        *error = std::string("mkfifo: ") + strerror(errno);
        return -errno;
    }
    const std::string table = "/dev/ttyGS0=file:" + path("ttyGS0") + ";/dev/block/mmcblk0p11=file:"
        + path("mmcblk0p11") + ";/data/data/com.quillmarkers.sync/conup=file:" + path("conup")
        + ";/data/data/com.quillmarkers.sync/condn=file:" + path("condn")
        + ";/dev/graphics/fb0=fb:" + framebuffer_geometry + ":" + path("fb0")
        + ";/data/uvd.bmp=file:" + path("uvd.bmp") + ";/dev/input/event1=evdev:" + path("event1")
        + ";/dev/input/event2=evdev:" + path("event2") + ";/dev/input/event3=evdev:"
        + path("event3") + ";/dev/wrq_uvd_log=testlog:" + path("uvdlog")
        + ";/system/etc/flex/flex.xml=file:" + path("flex.xml")
        + ";/data/data/com.zjx.providers.flex/databases/flex.db=file:" + path("flex.db")
        + ";/system/xbin/sqlite3=file:/usr/bin/sqlite3";
    int out = open(path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    unlink(path("pid").c_str());

    syscall_watch_options options;
    // The shell tells its pid (kept through both execs) and the daemon runs in a user
    // namespace of its own, where its change of user and a restart are refused.
    options.argv = {"/bin/sh", "-c",
        "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec unshare -U \"$1\"", path("pid"),
        daemon};
    options.environment = {"LD_PRELOAD=" + preload, "ZJX_DEVSIM=" + table,
        "ZJX_PROPERTY_DIR=" + path("props"), "ASAN_OPTIONS=detect_leaks=0"};
    options.stdout_fd = out;
    options.stderr_fd = err;
    options.timeout_ms = 600000;
    if (guard.empty()) {
        watcher_ = std::thread([this, options, out, err] {
            syscall_watch_run(options, &result);
            close(out);
            close(err);
        });
    } else {
        // The watcher program around the same shell; the daemon's output goes to the same files.
        sim_process_options program;
        program.argv = {guard, "--record", path("reboots"), "--timeout", "600", "--"};
        program.argv.insert(program.argv.end(), options.argv.begin(), options.argv.end());
        program.argv[program.argv.size() - 3] += " >\"$2\" 2>\"$3\"";
        program.argv.push_back(path("stdout"));
        program.argv.push_back(path("stderr"));
        program.environment = options.environment;
        close(out);
        close(err);
        sim_process process;
        const int started = sim_process_start(program, &process);
        if (started != 0) {
            *error = guard + ": " + strerror(-started);
            return started;
        }
        watcher_ = std::thread([process]() mutable {
            sim_process_output output;
            (void)sim_process_finish(&process, 600000, &output); // the record is in its file
        });
    }

    const bool started = zjx::testing::wait_until(
        [this] {
            std::string text = atservice_read_file(path("pid"));
            pid = text.empty() ? 0 : static_cast<pid_t>(atoi(text.c_str()));
            return pid > 0;
        },
        std::chrono::milliseconds(START_TIMEOUT_MS));
    if (!started) {
        *error = "daemon did not start";
        return -ETIMEDOUT;
    }
    if (!wait_port_open(START_TIMEOUT_MS)) {
        *error = "daemon did not open the port: " + atservice_read_file(path("stderr"));
        return -ETIMEDOUT;
    }
    return 0;
}

bool atservice_rig::wait_port_open(int timeout_ms)
{
    // The daemon has the port once the line is raw (the master reports the slave's settings).
    return zjx::testing::wait_until(
        [this] {
            termios mode{};
            return tcgetattr(master, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
        },
        std::chrono::milliseconds(timeout_ms));
}

int atservice_rig::replug(std::string* error)
{
    if (master >= 0) {
        close(master);
        master = -1;
    }
    return open_pty(error);
}

void atservice_rig::stop()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        pid = -1;
    }
    if (watcher_.joinable()) {
        watcher_.join();
    }
    if (master >= 0) {
        close(master);
        master = -1;
    }
}

bool atservice_rig::send(const std::string& bytes)
{
    return write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool atservice_rig::read_until(const std::string& needle, int timeout_ms, std::string* seen)
{
    return atservice_read_fd_until(master, needle, timeout_ms, seen);
}

std::string atservice_rig::read_for(int timeout_ms)
{
    std::string seen;
    // Draining: whatever is there, up to the time limit.
    (void)atservice_read_fd_until(master, "", timeout_ms, &seen);
    return seen;
}

void atservice_rig::set_property(const char* key, const std::string& value) const
{
    if (!atservice_write_file(directory + "/props/" + key, value)) {
        fprintf(stderr, "atservice rig: cannot set the property %s\n", key);
    }
}

std::string atservice_rig::daemon_output() const { return atservice_read_file(path("stdout")); }
