// Rectangle of the imaging engines: four signed 32-bit values, right and bottom exclusive.
#pragma once

#include "quavix_types.h"

struct __tag_rect {
    MLong left;
    MLong top;
    MLong right;
    MLong bottom;
};
static_assert(sizeof(__tag_rect) == 16);
