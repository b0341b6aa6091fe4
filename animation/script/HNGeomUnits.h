// Unit conversions of the geom classes: script numbers (pixels, scales) to the display
// list's twips and 16.16 words and back, all in the phone's 32-bit arithmetic.
#pragma once

#include "HNScript.h"

namespace hn_geom {

inline YLFixed2 toPixels(int32_t twips)
{
    YLFixed2 n = YLFixed2_fromInt(twips);
    YLFixed2_divi(&n, 20);
    return n;
}

// Rounded toward negative infinity; NaN and -Infinity give INT32_MIN, +Infinity INT32_MAX.
inline int32_t toTwipsFloor(YLFixed2 n)
{
    YLFixed2_muli(&n, 20);
    return n.integer;
}

// A number as 16.16: the fraction cut to 16 bits, saturating outside +-32768.
inline int32_t toFixed1(const YLFixed2& n) { return YLFixed2_valueYLSingle(&n); }

// A 16.16 word as a number (the saturated words read as the infinities).
inline YLFixed2 fromFixed1(int32_t v)
{
    YLFixed2 n;
    YLFixed2_setYLSingle(&n, v);
    return n;
}

} // namespace hn_geom
