// Civil calendar time (year, month, day, hour, minute, second) as the engine's platform hands
// it in, GLONASS calendar time (Moscow time, day within a four-year period), and the older
// direct calendar-to-GPS conversion the engine API uses for assistance time.
#pragma once

#include <cstdint>

#include "TpGpsTime.h"

struct TpCalendarTime {
    int32_t year = 0;
    uint8_t month = 1; // 1..12
    uint8_t day = 1;   // 1..31
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0; // 60 inside an inserted leap second

    TpCalendarTime() = default;
    TpCalendarTime(int32_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s)
        : year(y), month(mo), day(d), hour(h), minute(mi), second(s)
    { }
    bool operator==(const TpCalendarTime&) const = default;
};

// GLONASS calendar time: Moscow time (UTC + 3 h) as the year that starts the four-year period
// (a multiple of 4) and the day within the period (1..1461).
struct TpGlnsCalendarTime {
    int32_t periodYear = 0;
    uint16_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;

    TpGlnsCalendarTime() = default;
    // From seconds of the day: hour = s / 3600, minute and second from the rest.
    TpGlnsCalendarTime(int32_t y, uint16_t d, uint32_t secondsOfDay)
        : periodYear(y),
          day(d),
          hour(static_cast<uint8_t>(secondsOfDay / 3600)),
          minute(static_cast<uint8_t>(secondsOfDay % 3600 / 60)),
          second(static_cast<uint8_t>(secondsOfDay % 60))
    { }
    TpGlnsCalendarTime(int32_t y, uint16_t d, uint8_t h, uint8_t mi, uint8_t s)
        : periodYear(y), day(d), hour(h), minute(mi), second(s)
    { }
    void Clear() { *this = TpGlnsCalendarTime(); }
    void Assign(const TpGlnsCalendarTime& other) { *this = other; }
    void CopyFrom(const TpGlnsCalendarTime& other) { *this = other; }
    bool operator==(const TpGlnsCalendarTime&) const = default;
};

// UTC calendar time to GPS week and time of week; the GPS-UTC offset (ms) is added to the time
// of week, carrying into the next week. False (out untouched) for a time before the GPS epoch
// or fields out of range.
[[nodiscard]] bool TpCalendarToGpsTime(
    const TpCalendarTime& utc, int32_t gpsUtcOffsetMs, TpGpsTime* out);
