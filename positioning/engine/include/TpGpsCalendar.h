// GPS week and time of week to and from calendar dates (the fast 1980-2099 rules), and the
// process-wide UTC offset (GPS minus UTC, ms) that the time manager keeps and these read.
#pragma once

#include <cstdint>

#include "TpGpsTime.h"

// UTC calendar record; us and uncertaintyUs are carried through from / to the TpGpsTime.
struct TpUtcCalendarRec {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    int16_t ms = 0;
    uint16_t us = 0;
    uint32_t uncertaintyUs = 0;
};

// The process-wide UTC offset in ms (written only by the time manager).
[[nodiscard]] int32_t TpGetUtcOffsetMs();
void TpSetUtcOffsetMs(int32_t ms);

// GPS time as a calendar date, no leap seconds; every fourth year from 1980 is a leap year.
void TpGpsTimeToCalendar(const TpGpsTime& gps, TpUtcCalendarRec* out);
// The same after taking the process-wide UTC offset off the time of week.
void TpGpsTimeToUtcCalendar(const TpGpsTime& gps, TpUtcCalendarRec* out);
// Days since 1979-12-31 (1980-01-06 gives 6). A month outside 1..12 adds no month days.
[[nodiscard]] int32_t TpDaysSince1980(const TpUtcCalendarRec& rec);
// Calendar record (GPS scale) to GPS week and time of week; nanoseconds 0.
void TpUtcCalendarToGpsTime(const TpUtcCalendarRec& rec, TpGpsTime* out);
// UTC calendar record (years up to 99 are 2000 + year) to GPS time, adding the process-wide
// UTC offset.
void TpUtcToGpsTime(const TpUtcCalendarRec& rec, TpGpsTime* out);
