// The descriptor calls that the platform's base library does not have.
#include "zjx/base/fd.h"

#include "zjx/base/clock.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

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

} // namespace zjx
