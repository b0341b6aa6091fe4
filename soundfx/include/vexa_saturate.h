// Saturation for the plug-ins' fixed-point arithmetic: a wide intermediate is cut to the
// 16-bit sample range or the 32-bit accumulator range, so an overload clips instead of
// wrapping around.
#pragma once

#include <cstdint>

inline int16_t vexa_clamp16(int64_t v)
{
    if (v > INT16_MAX)
        return INT16_MAX;
    if (v < INT16_MIN)
        return INT16_MIN;
    return static_cast<int16_t>(v);
}

inline int32_t vexa_clamp32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}
