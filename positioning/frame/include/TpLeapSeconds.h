// GPS - UTC in whole seconds by date: the leap seconds inserted into UTC since the GPS epoch
// (1980-01-06, when GPS time and UTC agreed), each count holding from 00:00:00 UTC of the first
// day of its month. The engine reads it for the date of a time it knows until the broadcast
// UTC parameters (or the count stored before a sleep) tell it better; the table ends with the
// last leap second announced when it was written, so later dates keep its last count.
#ifndef TP_LEAP_SECONDS_H
#define TP_LEAP_SECONDS_H

#include <cstdint>

struct TpLeapSecondStep {
    int32_t year;
    int32_t month; // 1..12; the count holds from the first day of this month
    int32_t count; // GPS - UTC from then on, seconds
};

inline constexpr TpLeapSecondStep kTpLeapSecondSteps[] = {
    {1981, 7, 1},
    {1982, 7, 2},
    {1983, 7, 3},
    {1985, 7, 4},
    {1988, 1, 5},
    {1990, 1, 6},
    {1991, 1, 7},
    {1992, 7, 8},
    {1993, 7, 9},
    {1994, 7, 10},
    {1996, 1, 11},
    {1997, 7, 12},
    {1999, 1, 13},
    {2006, 1, 14},
    {2009, 1, 15},
    {2012, 7, 16},
    {2015, 7, 17},
    {2017, 1, 18},
};

// Days from the GPS epoch (1980-01-06) to the first of the month, proleptic Gregorian.
constexpr int64_t TpDaysFromGpsEpoch(int32_t year, int32_t month)
{
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t daysFrom1970 = era * 146097 + doe - 719468;
    return daysFrom1970 - 3657; // 1980-01-06 is day 3657 of the Unix count
}

// GPS - UTC (seconds) at a GPS time given as seconds since the GPS epoch (full weeks x 604800
// + second of the week): 0 before the first leap second.
constexpr int32_t TpLeapSecondsAtGpsSeconds(int64_t gpsSeconds)
{
    int32_t count = 0;
    for (const TpLeapSecondStep& s : kTpLeapSecondSteps) {
        // 00:00:00 UTC of that day is count seconds later on the GPS scale.
        if (gpsSeconds < TpDaysFromGpsEpoch(s.year, s.month) * 86400 + s.count)
            break;
        count = s.count;
    }
    return count;
}

constexpr int32_t TpLeapSecondsAtGps(uint32_t week, uint32_t secondOfWeek)
{
    return TpLeapSecondsAtGpsSeconds(static_cast<int64_t>(week) * 604800 + secondOfWeek);
}

static_assert(TpDaysFromGpsEpoch(1980, 1) == -5);
static_assert(TpLeapSecondsAtGps(1653, 240000) == 15); // September 2011
static_assert(TpLeapSecondsAtGps(2400, 0) == 18);

#endif
