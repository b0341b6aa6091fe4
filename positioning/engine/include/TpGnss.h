// Constellation kinds of the engine: the index of the per-constellation masks of a fix and the
// kind an engine satellite id maps to.
#pragma once

#include <cstdint>

enum : int32_t {
    TP_GNSS_GPS = 0,
    TP_GNSS_SBAS = 1,
    TP_GNSS_GLONASS = 2,
    TP_GNSS_GLNS = TP_GNSS_GLONASS,
    TP_GNSS_QZSS = 3,
    TP_GNSS_NONE = 5, // not a satellite of any constellation the engine tracks
};
