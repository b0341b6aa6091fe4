// The almanac manager as the engine core sees it so far: the reference date of the built-in
// default almanacs. The assistance-data subsystem owns the almanacs themselves.
#pragma once

#include <cstdint>

#include "TpCalendarTime.h"

class AlmMgr {
public:
    // Reference date (UTC) of the built-in default almanac of a constellation (0 GPS,
    // 2 GLONASS, 3 QZSS); false when none is built in.
    static bool GetDefaultAlmDate(int32_t constellation, TpCalendarTime* out);
};
