// Civil calendar time to GPS time: days since the GPS epoch (6 January 1980) on the proleptic
// Gregorian calendar, then week and millisecond of week.
#include "TpCalendarTime.h"

namespace {

bool IsLeap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

const uint16_t kDaysBefore[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

}  // namespace

bool TpCalendarToGpsTime(const TpCalendarTime& utc, int32_t gpsUtcOffsetMs, TpGpsTime* out) {
  if (utc.year < 1980 || utc.year > 2200 || utc.month < 1 || utc.month > 12 || utc.day < 1 ||
      utc.hour > 23 || utc.minute > 59 || utc.second > 60) {
    return false;
  }
  const int leap = IsLeap(utc.year) ? 1 : 0;
  if (utc.day > kDaysBefore[leap][utc.month] - kDaysBefore[leap][utc.month - 1]) return false;
  int64_t days = 0;
  for (int32_t y = 1980; y < utc.year; ++y) days += IsLeap(y) ? 366 : 365;
  days += kDaysBefore[leap][utc.month - 1] + (utc.day - 1);
  days -= 5;  // the GPS epoch is 6 January 1980
  if (days < 0) return false;
  int64_t ms = days * 86400000LL +
               ((utc.hour * 60 + utc.minute) * 60 + utc.second) * 1000LL + gpsUtcOffsetMs;
  if (ms < 0) return false;
  out->week = static_cast<uint16_t>(ms / 604800000LL);
  out->towMs = static_cast<uint32_t>(ms % 604800000LL);
  out->us = 0;
  out->ns = 0;
  return true;
}
