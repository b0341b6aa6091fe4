// Time of day and sleeps. Differences and microsecond clocks are 32-bit on purpose: the
// traces and the server's uptime check were written for a 32-bit device and wrap there.
#include "osal_time.h"

#include <ctime>
#include <sys/time.h>
#include <unistd.h>

int osal_time_now(osal_time* now)
{
    timeval tv{};
    int r = gettimeofday(&tv, nullptr);
    if (now) {
        now->sec = int32_t(tv.tv_sec);
        now->usec = int32_t(tv.tv_usec);
    }
    return r;
}

int osal_time_us(uint32_t* us)
{
    timeval tv{};
    int r = gettimeofday(&tv, nullptr);
    if (us)
        *us = uint32_t(tv.tv_sec) * 1000000u + uint32_t(tv.tv_usec);
    return r;
}

int osal_time_diff(osal_time* out, const osal_time* later, const osal_time* earlier)
{
    uint32_t d = (uint32_t(later->sec) - uint32_t(earlier->sec)) * 1000000u
        + (uint32_t(later->usec) - uint32_t(earlier->usec));
    int32_t sd = int32_t(d);
    int32_t sec = sd / 1000000;
    int32_t r = sd - sec * 1000000;
    out->sec = sec;
    out->usec = r < 0 ? -r : r;
    return r < 0 ? 1 : 0;
}

int osal_usleep(uint32_t microseconds)
{
    timespec ts{0, long(microseconds) * 1000L};
    return nanosleep(&ts, nullptr);
}

int osal_usleep_raw(uint32_t microseconds)
{
    usleep(microseconds);
    return 0;
}

// reach-kept: OS-layer interface; nothing in the deliverables calls it
int osal_sleep(uint32_t seconds)
{
    sleep(seconds);
    return 0;
}
