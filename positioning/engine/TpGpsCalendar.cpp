// GPS week/time of week to and from calendar records by the four-year rule of 1980-2099, and
// the process-wide UTC offset these conversions read.
#include "TpGpsCalendar.h"

#include "TpTimeSpan.h"

namespace {

constexpr uint32_t kMsPerWeek = 604800000u;

int32_t g_utcOffsetMs = 0;

// Days before a month, every year divisible by 4 counted as leap; 0 for a month out of range.
int32_t DaysBefore(int32_t year, int32_t month)
{
    if (month < 1 || month > 12)
        return 0;
    return TpDaysBeforeMonth(year % 4 == 0, month);
}

} // namespace

// reach-kept: test hook: the tests read the leap-second offset the calendar applies
int32_t TpGetUtcOffsetMs() { return g_utcOffsetMs; }
void TpSetUtcOffsetMs(int32_t ms) { g_utcOffsetMs = ms; }

void TpGpsTimeToCalendar(const TpGpsTime& gps, TpUtcCalendarRec* out)
{
    const uint64_t s = static_cast<uint64_t>(gps.week) * 604800u + gps.towMs / 1000u;
    const uint32_t c = 7u * gps.week + gps.towMs / 86400000u + 5u;
    const uint32_t e = c % 1461u;
    const int32_t yearInGroup = (static_cast<int32_t>(e) - 1) / 365;
    const int32_t year = 1980 + 4 * static_cast<int32_t>(c / 1461u) + yearInGroup;
    const int32_t dayOfYear = (yearInGroup == 0) ? static_cast<int32_t>(e) + 1
                                                 : (static_cast<int32_t>(e) - 366) % 365 + 1;
    int32_t month = 1;
    while (month < 12 && DaysBefore(year, month + 1) < dayOfYear)
        ++month;
    const uint32_t secondOfDay = static_cast<uint32_t>(s % 86400u);
    out->year = static_cast<uint16_t>(year);
    out->month = static_cast<uint16_t>(month);
    out->day = static_cast<uint16_t>(dayOfYear - DaysBefore(year, month));
    out->hour = static_cast<uint16_t>(secondOfDay / 3600u);
    out->minute = static_cast<uint16_t>(secondOfDay % 3600u / 60u);
    out->second = static_cast<uint16_t>(secondOfDay % 60u);
    out->ms = static_cast<int16_t>(gps.towMs % 1000u);
    out->us = gps.us;
    out->uncertaintyUs = gps.uncertaintyUs;
}

void TpGpsTimeToUtcCalendar(const TpGpsTime& gps, TpUtcCalendarRec* out)
{
    TpGpsTime utc = gps;
    int64_t tow = static_cast<int64_t>(gps.towMs) - g_utcOffsetMs;
    if (tow < 0) {
        utc.week = static_cast<uint16_t>(utc.week - 1);
        tow += kMsPerWeek;
    } else if (tow > kMsPerWeek) {
        utc.week = static_cast<uint16_t>(utc.week + 1);
        tow -= kMsPerWeek;
    }
    utc.towMs = static_cast<uint32_t>(tow);
    TpGpsTimeToCalendar(utc, out);
}

int32_t TpDaysSince1980(const TpUtcCalendarRec& rec)
{
    const int32_t years = static_cast<int32_t>(rec.year) - 1980;
    const int32_t leapDays = years > 0 ? (years + 3) / 4 : -((-years) / 4); // ceiling
    return years * 365 + leapDays + DaysBefore(rec.year, rec.month) + rec.day;
}

void TpUtcCalendarToGpsTime(const TpUtcCalendarRec& rec, TpGpsTime* out)
{
    const int32_t a = TpDaysSince1980(rec) - 6;
    const int32_t dayInWeek = a % 7;
    const int32_t weeks = a / 7;
    const int64_t s
        = 3600 * rec.hour + 60 * rec.minute + rec.second + static_cast<int64_t>(dayInWeek) * 86400;
    out->week = static_cast<uint16_t>(weeks + s / 604800);
    out->towMs = static_cast<uint32_t>((s % 604800) * 1000 + rec.ms);
    out->us = rec.us;
    out->ns = 0;
    out->uncertaintyUs = rec.uncertaintyUs;
}

void TpUtcToGpsTime(const TpUtcCalendarRec& rec, TpGpsTime* out)
{
    TpUtcCalendarRec full = rec;
    if (full.year <= 99)
        full.year = static_cast<uint16_t>(full.year + 2000);
    TpUtcCalendarToGpsTime(full, out);
    int64_t tow = static_cast<int64_t>(out->towMs) + g_utcOffsetMs;
    if (tow > 604799999) {
        out->week = static_cast<uint16_t>(out->week + 1);
        tow -= kMsPerWeek;
    } else if (tow < 0) {
        out->week = static_cast<uint16_t>(out->week - 1);
        tow += kMsPerWeek;
    }
    out->towMs = static_cast<uint32_t>(tow);
}
