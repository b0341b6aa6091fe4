// Log lines of the HAL core modules over the framework's debug output: the "%4d:%s: " lines
// of zqt_dbg.h, plus plain lines (tables, listings) gated by any bit of a module's level and
// lines stamped with the time of day.
#pragma once

#include <sys/time.h>

#include "zqt_dbg.h"

// A line without the pid/function prefix, written when `level` has a bit of `mask`.
#define HAL_LINE(level, mask, priority, format, ...)                                               \
    do {                                                                                           \
        if ((level) & (mask))                                                                      \
            zqt_dbg_print((priority), format __VA_OPT__(, ) __VA_ARGS__);                          \
    } while (0)

// Information lines (bit 0x10) without the prefix.
#define HAL_INFO(level, format, ...)                                                               \
    HAL_LINE(level, ZQT_DBG_MSG, ZQT_PRIO_DEBUG, format __VA_OPT__(, ) __VA_ARGS__)

// Line "%4d:%010u:%06u:%s: ..." under `mask`: the time of day, then the function name.
#define HAL_STAMPED(level, mask, format, ...)                                                      \
    do {                                                                                           \
        if ((level) & (mask)) {                                                                    \
            timeval now_;                                                                          \
            gettimeofday(&now_, nullptr);                                                          \
            zqt_dbg_print(ZQT_PRIO_DEBUG, format, (int)getpid(), (unsigned)now_.tv_sec,            \
                (unsigned)now_.tv_usec, __func__ __VA_OPT__(, ) __VA_ARGS__);                      \
        }                                                                                          \
    } while (0)
