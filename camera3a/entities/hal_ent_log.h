// Log lines of the camera entities that do not start with the "%4d:%s: " prefix of zqt_dbg.h
// (request failures name the function first: "%s: ERROR: VIDIOC_S_CROP - %s\n"), and the
// timing mark the entities keep for their "%4d:%7d:%s: " lines.
#pragma once

#include <cerrno>
#include <cstring>

#include "osal_time.h"
#include "zqt_dbg.h"

// A line whose format starts with "%s: " (the function name), written when `level` has `mask`.
#define HAES_LOG_FN(level, mask, priority, format, ...)                                            \
    do {                                                                                           \
        if ((level) & (mask))                                                                      \
            zqt_dbg_print((priority), format, __func__ __VA_OPT__(, ) __VA_ARGS__);                \
    } while (0)

// Request failure "%s: ... - %s\n" at error priority with the errno text, under bit 0x2.
#define HAES_ERR_FN(level, format, ...)                                                            \
    HAES_LOG_FN(level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, format __VA_OPT__(, ) __VA_ARGS__)

// Microseconds since *mark; moves the mark to now.
inline int haes_time_mark(osal_time* mark)
{
    osal_time now;
    (void)osal_time_now(&now);
    int elapsed = (now.sec - mark->sec) * 1000000 + (now.usec - mark->usec);
    *mark = now;
    return elapsed;
}

// Timing line "%4d:%7d:%s: ..." under `mask`: microseconds since the mark, then the mark moves.
#define HAES_TIMING(level, mask, mark, format, ...)                                                \
    do {                                                                                           \
        if ((level) & (mask))                                                                      \
            zqt_dbg_print(ZQT_PRIO_DEBUG, format, (int)getpid(), haes_time_mark(mark),             \
                __func__ __VA_OPT__(, ) __VA_ARGS__);                                              \
    } while (0)
