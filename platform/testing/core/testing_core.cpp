// The testing helpers that are not header-only: failure reports, scratch folders, pty pairs,
// FIFO writers, tool look-up. No test framework here: fuzz targets and simulators link these too.
#include "zjx/testing/failure.h"
#include "zjx/testing/fifo.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/find_tool.h"

#include "zjx/base/fd.h"
#include "zjx/base/pty.h"

#include <android-base/file.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <poll.h>
#include <thread>
#include <sstream>
#include <unistd.h>

namespace zjx::testing {
namespace {

// Backs the test helpers with plain system calls and reports trouble through return values, errno
// or one process-wide failure reporter. That reporter sits in an atomic slot: the scratch folder
// code calls report_failure, which reads the slot and falls back to stderr when it is empty. Tool
// look-up, installed paths and mapped paths build on each other, out_dir feeding installed_path
// and canonical_path finishing mapped_path. The blocking operations, reading a pty and opening a
// FIFO, are bounded by the caller's timeout.
std::atomic<FailureReporter>& bound_reporter()
{
    static std::atomic<FailureReporter> reporter{nullptr};
    return reporter;
}

} // namespace

void report_failure(const std::string& message)
{
    // Loaded once, so the null test and the call see the same pointer even if another thread
    // rebinds in between.
    const FailureReporter reporter = bound_reporter().load();
    if (reporter != nullptr) {
        reporter(message);
    } else {
        std::fprintf(stderr, "test helper failure: %s\n", message.c_str());
    }
}

FailureReporter set_failure_reporter(FailureReporter reporter)
{
    // The exchange swaps and returns the old reporter in one atomic step, so a caller can put it
    // back later.
    return bound_reporter().exchange(reporter);
}

ScratchDir::ScratchDir(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X's in place, so this must be a writable string, and afterwards
    // it holds the real folder name. An empty TMPDIR counts as unset: prefix "zjx" then gives
    // /tmp/zjx.XXXXXX.
    std::string pattern
        = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        report_failure("mkdtemp " + pattern + ": " + std::strerror(errno));
        return;
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // path_ stays empty when mkdtemp failed, and then there is nothing to remove.
    if (!path_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string ScratchDir::write(const std::string& name, const std::string& content) const
{
    const std::string target = file(name);
    std::error_code ec;
    // ec is not examined: if the parent folder cannot be made, the write below fails and reports
    // it.
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    if (!android::base::WriteStringToFile(content, target)) {
        report_failure("cannot write " + target + ": " + std::strerror(errno));
        return "";
    }
    return target;
}

std::string ScratchDir::mkdir(const std::string& name) const
{
    const std::string target = file(name);
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (ec) {
        report_failure("cannot create " + target + ": " + ec.message());
    }
    return target;
}

PtyPair::PtyPair()
{
    zjx::PtyEnds ends;
    // On failure both descriptors keep their initial -1, which is what ok() tests.
    if (zjx::open_pty(ends) != 0) {
        return;
    }
    master_ = std::move(ends.master);
    slave_ = std::move(ends.slave);
    slave_path_ = std::move(ends.slave_path);
}

bool PtyPair::send(const std::string& text) const
{
    return android::base::WriteFully(master_.get(), text.data(), text.size());
}

std::string PtyPair::read_until(const std::string& until, std::chrono::milliseconds timeout) const
{
    std::string got;
    // Fixed once, so neither arriving chunks nor interrupted polls extend the total wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searches everything gathered so far, so a match split across two reads is found. The result
    // may run past the match, and an empty until returns at once without reading.
    while (got.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        struct pollfd pfd {
            master_.get(), POLLIN, 0
        };
        const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        char buf[512];
        const ssize_t n = ::read(master_.get(), buf, sizeof(buf));
        // End of file or a read error ends the wait early; the caller gets what arrived and must
        // check it for the expected text.
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string tool_output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        out.append(buf, n);
    // The command's exit status is dropped, so a failed command and a silent one can both give an
    // empty string.
    pclose(pipe);
    return out;
}

std::string command_output(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        // Not empty, because callers take an empty result as silent success.
        return "(cannot start: " + command + ")";
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
        text.append(buf, n);
    }
    // This is the wait status as pclose returns it, not the bare exit code: a command that exits
    // with 1 shows as "(status 256)".
    const int status = pclose(pipe);
    return status == 0 ? text : text + "(status " + std::to_string(status) + ")";
}

std::string find_tool(const std::string& program)
{
    // As in a shell, a name with a slash is tested as it stands and PATH is not searched.
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0 ? program : "";
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current folder: ":/usr/bin" tries ./program first.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

std::string out_dir()
{
    if (const char* out = std::getenv("ZJX_OUT_DIR"); out != nullptr && *out != '\0') {
        return out;
    }
    const char* source = std::getenv("ZJX_SOURCE_DIR");
    // With ZJX_SOURCE_DIR=/src this gives /src/out; with neither variable set, ./out relative to
    // the working folder.
    return std::string(source != nullptr && *source != '\0' ? source : ".") + "/out";
}

std::string installed_path(const std::string& relative)
{
    const std::string path = out_dir() + "/" + relative;
    // Tests existence, not execute permission, since libraries and data files are looked up here
    // too.
    return ::access(path.c_str(), F_OK) == 0 ? path : "";
}

std::string mapped_path(const std::string& file_name)
{
    std::string maps;
    if (!android::base::ReadFileToString("/proc/self/maps", &maps)) {
        return "";
    }
    std::stringstream lines(maps);
    std::string line;
    while (std::getline(lines, line)) {
        // The path is the last field of a maps line and the earlier fields hold no slash, so the
        // first slash starts it. Anonymous mappings have none and are skipped.
        const size_t slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(slash);
        if (std::filesystem::path(path).filename() == file_name) {
            // Resolved so that it compares equal to the canonical installed path even when one of
            // them goes through a link.
            return canonical_path(path);
        }
    }
    return "";
}

std::string canonical_path(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    return error ? path : canonical.string();
}

int open_fifo_writer(const std::string& path, std::chrono::milliseconds timeout)
{
    std::promise<int> opened;
    std::future<int> result = opened.get_future();
    // The open blocks until a reader appears, so it runs on its own thread. The lambda refers to
    // locals of this function, so each path joins the thread before returning.
    std::thread opener([&opened, &path] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const int error = errno;
        // errno belongs to each thread, so the error crosses over as a negative number: ENOENT (2)
        // arrives as -2 and is turned back into errno below.
        opened.set_value(fd < 0 ? -error : fd);
    });
    if (result.wait_for(timeout) != std::future_status::ready) {
        // No reader came: open the reading end ourselves so the blocked open returns, then
        // give both ends up.
        const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        opener.join();
        const int fd = result.get();
        if (fd >= 0)
            ::close(fd);
        if (reader >= 0)
            ::close(reader);
        // Set after the closes, which could change errno themselves.
        errno = ETIMEDOUT;
        return -1;
    }
    opener.join();
    const int fd = result.get();
    if (fd < 0) {
        errno = -fd;
        return -1;
    }
    return fd;
}

} // namespace zjx::testing
