// GPS - UTC in whole seconds by date: the leap seconds inserted into UTC since the GPS epoch
// (1980-01-06, when GPS time and UTC agreed), each count holding from 00:00:00 UTC of the first
// day of its month. The engine reads it for the date of a time it knows until the broadcast
// UTC parameters (or the count stored before a sleep) tell it better; the table ends with the
// last leap second announced when it was written, so later dates keep its last count.
#ifndef TP_LEAP_SECONDS_H
#define TP_LEAP_SECONDS_H

#include <cstdint>

// Each step: the GPS second (from the GPS epoch) of 00:00:00 UTC on the first day of the
// count, which is that many seconds after the UTC midnight on the GPS scale, and the count.
struct TpLeapSecondStep {
    int64_t gpsSeconds;
    int32_t count; // GPS - UTC from then on, seconds
};

inline constexpr TpLeapSecondStep kTpLeapSecondSteps[] = {
    {46828801, 1},    // 1981-07-01
    {78364802, 2},    // 1982-07-01
    {109900803, 3},   // 1983-07-01
    {173059204, 4},   // 1985-07-01
    {252028805, 5},   // 1988-01-01
    {315187206, 6},   // 1990-01-01
    {346723207, 7},   // 1991-01-01
    {393984008, 8},   // 1992-07-01
    {425520009, 9},   // 1993-07-01
    {457056010, 10},  // 1994-07-01
    {504489611, 11},  // 1996-01-01
    {551750412, 12},  // 1997-07-01
    {599184013, 13},  // 1999-01-01
    {820108814, 14},  // 2006-01-01
    {914803215, 15},  // 2009-01-01
    {1025136016, 16}, // 2012-07-01
    {1119744017, 17}, // 2015-07-01
    {1167264018, 18}, // 2017-01-01
};

// GPS - UTC (seconds) at a GPS time given as seconds since the GPS epoch (full weeks x 604800
// + second of the week): 0 before the first leap second.
constexpr int32_t TpLeapSecondsAtGpsSeconds(int64_t gpsSeconds)
{
    int32_t count = 0;
    for (const TpLeapSecondStep& s : kTpLeapSecondSteps) {
        if (gpsSeconds < s.gpsSeconds)
            break;
        count = s.count;
    }
    return count;
}

constexpr int32_t TpLeapSecondsAtGps(uint32_t week, uint32_t secondOfWeek)
{
    return TpLeapSecondsAtGpsSeconds(static_cast<int64_t>(week) * 604800 + secondOfWeek);
}

static_assert(TpLeapSecondsAtGps(1653, 240000) == 15); // September 2011
static_assert(TpLeapSecondsAtGps(2400, 0) == 18);

#endif
