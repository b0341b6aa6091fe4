// Civil calendar time (year, month, day, hour, minute, second) as the engine's platform
// hands it in, and its conversion to a GPS week and time of week.
#pragma once

#include <cstdint>

#include "TpGpsTime.h"

struct TpCalendarTime {
  int32_t year = 0;
  uint8_t month = 1;   // 1..12
  uint8_t day = 1;     // 1..31
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;  // 60 inside an inserted leap second

  TpCalendarTime() = default;
  TpCalendarTime(int32_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s)
      : year(y), month(mo), day(d), hour(h), minute(mi), second(s) {}
};

// UTC calendar time to GPS week and time of week; the GPS-UTC offset (ms) is added to the time
// of week, carrying into the next week. False (out untouched) for a time before the GPS epoch
// or fields out of range.
bool TpCalendarToGpsTime(const TpCalendarTime& utc, int32_t gpsUtcOffsetMs, TpGpsTime* out);
