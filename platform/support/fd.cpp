// The descriptor calls that the platform's base library does not have.
#include "zjx/base/fd.h"

#include "zjx/base/clock.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <utility>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zjx {

bool send_fully(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int wait_fd(int fd, int timeout_ms, bool write)
{
    struct pollfd pfd { };
    pfd.fd = fd;
    pfd.events = write ? POLLOUT : POLLIN;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int left = timeout_ms;
    for (;;) {
        const int r = ::poll(&pfd, 1, left);
        if (r >= 0) {
            return r > 0 ? 1 : 0;
        }
        if (errno != EINTR) {
            return -1;
        }
        if (timeout_ms >= 0) {
            const auto rest
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            left = rest.count() > 0 ? static_cast<int>(rest.count()) : 0;
        }
    }
}

namespace {

// The real milliseconds to wait for room: the nearer of the deadline and the stall limit
// (protocol time), -1 when neither is set, 0 when one has passed.
int room_wait_ms(const WriteLimits& limits, Clock::time_point deadline, Clock::time_point stall_end)
{
    const Clock::time_point now_at = now();
    int64_t left = -1;
    for (const auto& [set, end] : {std::pair{limits.deadline.count() >= 0, deadline},
             std::pair{limits.stall.count() >= 0, stall_end}}) {
        if (!set) {
            continue;
        }
        const int64_t ms = end <= now_at
            ? 0
            : std::chrono::duration_cast<std::chrono::milliseconds>(end - now_at).count() + 1;
        left = left < 0 ? ms : std::min(left, ms);
    }
    return left <= 0 ? static_cast<int>(left) : real_wait_ms(left);
}

} // namespace

WriteStatus write_all(
    int fd, const void* data, size_t size, const WriteLimits& limits, size_t* written)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    const Clock::time_point start = now();
    const Clock::time_point deadline = start + limits.deadline;
    Clock::time_point stall_end = start + limits.stall;
    WriteStatus status = WriteStatus::Done;
    while (done < size) {
        const ssize_t n = limits.socket
            ? ::send(fd, p + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT)
            : ::write(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            stall_end = now() + limits.stall;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (n == 0) {
                errno = EIO;
            }
            status = WriteStatus::Failed;
            break;
        }
        // Full: wait for room, the stop or the hang-up, within the limits.
        const int wait_ms = room_wait_ms(limits, deadline, stall_end);
        if (wait_ms == 0) {
            errno = ETIMEDOUT;
            status = WriteStatus::TimedOut;
            break;
        }
        struct pollfd watched[3]
            = {{fd, POLLOUT, 0}, {limits.stop_fd, POLLIN, 0}, {limits.hangup_fd, 0, 0}};
        const int r = ::poll(watched, 3, wait_ms);
        if (r < 0 && errno != EINTR) {
            status = WriteStatus::Failed;
            break;
        }
        if (r > 0 && (watched[1].revents != 0 || (watched[2].revents & (POLLHUP | POLLERR)) != 0)) {
            status = WriteStatus::Stopped;
            break;
        }
    }
    if (written != nullptr) {
        *written = done;
    }
    return status;
}

} // namespace zjx
