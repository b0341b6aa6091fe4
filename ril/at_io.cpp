// Write loop and deadlines for the AT layers.
#include "at_io.h"

#include <cerrno>
#include <unistd.h>

int at_write_all(int fd, const char* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t put = write(fd, data + done, length - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return 0;
}

timespec at_deadline_after(long milliseconds, clockid_t clock)
{
    timespec when;
    clock_gettime(clock, &when);
    when.tv_sec += milliseconds / 1000;
    when.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (when.tv_nsec >= 1000000000L) {
        when.tv_sec += 1;
        when.tv_nsec -= 1000000000L;
    }
    return when;
}
