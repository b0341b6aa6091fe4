// Clock from the system time of day. The arithmetic is the phone's 32-bit one: products wrap at
// 2^32 and the result keeps 31 bits.
#include "M4OSA_Clock.h"

#include <sys/time.h>

M4OSA_ERR M4OSA_clockGetTime(M4OSA_Int32* time, M4OSA_UInt32 scale)
{
    if (!time)
        return M4ERR_PARAMETER;
    struct timeval tv { };
    if (gettimeofday(&tv, nullptr) != 0) {
        *time = 0;
    } else {
        // A scale above a million gives a divisor of 0, which the phone's division returns as 0.
        M4OSA_UInt32 divisor = scale == 0 ? 0 : 1000000u / scale;
        M4OSA_UInt32 usec = static_cast<M4OSA_UInt32>(tv.tv_usec);
        M4OSA_UInt32 t
            = static_cast<M4OSA_UInt32>(tv.tv_sec) * scale + (divisor == 0 ? 0 : usec / divisor);
        *time = static_cast<M4OSA_Int32>(t & 0x7FFFFFFFu);
    }
    return scale > 10000 ? M4WAR_TIMESCALE_TOO_BIG : M4NO_ERROR;
}

// reach-kept: no caller in the system, as its description says
M4OSA_ERR M4OSA_clockGetDate(M4OSA_Date* date, M4OSA_UInt32 scale, M4OSA_UInt32 referenceYear)
{
    if (!date)
        return M4ERR_PARAMETER;
    struct timeval tv { };
    gettimeofday(&tv, nullptr);
    uint64_t ms
        = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    date->timeScale = scale;
    if (referenceYear == 1970) {
        date->time = static_cast<M4OSA_UInt32>(ms);
        date->referenceYear = 1970;
    } else if (referenceYear == 2000) {
        date->time = static_cast<M4OSA_UInt32>(ms) - 946684800u;
        date->referenceYear = 2000;
    } else {
        date->time = 0;
        date->referenceYear = 0;
    }
    return scale <= 1 ? M4NO_ERROR : M4WAR_TIMESCALE_TOO_BIG;
}
