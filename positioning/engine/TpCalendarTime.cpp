// Civil calendar time to GPS time for the engine API's assistance time: the calendar fields
// are checked, then converted on the week-second scale (no leap-second model; the caller
// passes the GPS-UTC offset it knows).
#include "TpCalendarTime.h"

#include "TpTimeStamp.h"

bool TpCalendarToGpsTime(const TpCalendarTime& utc, int32_t gpsUtcOffsetMs, TpGpsTime* out)
{
    if (utc.year < 1980 || utc.year > 2200 || utc.month < 1 || utc.month > 12 || utc.day < 1
        || utc.hour > 23 || utc.minute > 59 || utc.second > 60) {
        return false;
    }
    const bool leap = TpIsLeapYear(utc.year);
    if (utc.day > TpDaysBeforeMonth(leap, utc.month + 1) - TpDaysBeforeMonth(leap, utc.month)) {
        return false;
    }
    int32_t week = 0, seconds = 0;
    TpTimeStamp::FromCalendar(utc, nullptr).ToGps(&week, &seconds);
    const int64_t ms = static_cast<int64_t>(week) * 604800000LL + seconds * 1000LL + gpsUtcOffsetMs;
    if (week < 0 || seconds < 0 || ms < 0)
        return false;
    out->week = static_cast<uint16_t>(ms / 604800000LL);
    out->towMs = static_cast<uint32_t>(ms % 604800000LL);
    out->us = 0;
    out->ns = 0;
    return true;
}
