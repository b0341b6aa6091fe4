// The engine's GPS time record: full week, millisecond of the week with its microsecond and
// nanosecond parts, and the uncertainty. The same layout carries GLONASS time (four-year period,
// day within the period, millisecond of the day). TpGpsTimeMod is a time of week with a week
// number that is compared modulo a power of two (a broadcast week, for example).
#pragma once

#include <cstdint>

struct TpGpsTime {
    uint16_t week = 0;
    uint32_t towMs = 0;
    uint16_t us = 0;
    uint16_t ns = 0;
    uint32_t uncertaintyUs = 0xFFFFFFFFu; // 0xFFFFFFFF = no time known
};

struct TpGpsTimeMod {
    uint32_t towMs = 0;
    uint32_t week = 0;
    uint32_t weekModulus = 1024; // a power of two
};

// GLONASS time as the time manager converts it: four-year period number N4 (the period starts
// in year 4 x (N4 + 498)), day within the period (1..1461), millisecond of the Moscow day with
// its microsecond and nanosecond parts, and the uncertainty.
struct TpGlnsTime {
    uint16_t period = 0xFFFF;
    uint16_t day = 0xFFFF;
    uint32_t msOfDay = 0;
    uint16_t us = 0;
    uint16_t ns = 0;
    uint32_t uncertaintyUs = 0xFFFFFFFFu;
};
