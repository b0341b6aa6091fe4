// Time of day and sleeps for the camera framework, in the 32-bit seconds and microseconds
// that its traces and statistics time stamps carry.
#ifndef CAMERA3A_OSAL_TIME_H
#define CAMERA3A_OSAL_TIME_H

#include <cstdint>

struct osal_time {
    int32_t sec;
    int32_t usec;
};

// The clock reads return the system call's result; with a valid buffer it cannot fail (the
// output would read 0), so callers that only stamp or time discard it.
[[nodiscard]] int osal_time_now(osal_time* now);
// Seconds x 1000000 + microseconds, wrapping in 32 bits.
[[nodiscard]] int osal_time_us(uint32_t* us);
// out = later - earlier; returns 1 when the microsecond part of the difference is negative.
[[nodiscard]] int osal_time_diff(osal_time* out, const osal_time* later, const osal_time* earlier);
[[nodiscard]] int osal_usleep(uint32_t microseconds);
[[nodiscard]] int osal_usleep_raw(uint32_t microseconds);
[[nodiscard]] int osal_sleep(uint32_t seconds);

#endif
