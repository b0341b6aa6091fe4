// GPS week/time of week to calendar records and back, with the process-wide UTC offset.
#include "TpGpsCalendar.h"

#include <gtest/gtest.h>

namespace {

// Keeps the process-wide offset as the test found it.
class GpsCalendar : public ::testing::Test {
protected:
    // The offset is shared by the whole process, so it is read before it is overwritten. With 0 in
    // place the calendar tests see plain GPS time; a value left by another test would shift every
    // expected date.
    void SetUp() override
    {
        saved = TpGetUtcOffsetMs();
        TpSetUtcOffsetMs(0);
    }
    void TearDown() override { TpSetUtcOffsetMs(saved); }
    int32_t saved = 0;
};

// Sets the date and time fields only; us and uncertaintyUs keep whatever a new record holds.
TpUtcCalendarRec Rec(
    uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, int16_t ms = 0)
{
    TpUtcCalendarRec r;
    r.year = y;
    r.month = mo;
    r.day = d;
    r.hour = h;
    r.minute = mi;
    r.second = s;
    r.ms = ms;
    return r;
}

// Leaves out us and uncertaintyUs, so a test that cares about them compares them itself.
void ExpectSameDate(const TpUtcCalendarRec& got, const TpUtcCalendarRec& want)
{
    EXPECT_EQ(got.year, want.year);
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.hour, want.hour);
    EXPECT_EQ(got.minute, want.minute);
    EXPECT_EQ(got.second, want.second);
    EXPECT_EQ(got.ms, want.ms);
}

TEST_F(GpsCalendar, KnownWeeksBothWays)
{
    struct Case {
        uint16_t week;
        uint32_t towMs;
        TpUtcCalendarRec date;
    };
    // Traced: week 1042 with 518400123 ms is six full days of 86400000 ms plus 123 ms, which puts
    // it on the Saturday, 1 January 2000. Week 8 starts 56 days after 6 January 1980, on 2 March
    // because February had 29 days.
    const Case cases[] = {
        {0, 0, Rec(1980, 1, 6, 0, 0, 0)},
        {0, 604799999, Rec(1980, 1, 12, 23, 59, 59, 999)},
        {8, 0, Rec(1980, 3, 2, 0, 0, 0)}, // 1980 is a leap year
        {1023, 604799000, Rec(1999, 8, 21, 23, 59, 59)},
        {1024, 0, Rec(1999, 8, 22, 0, 0, 0)},
        {1042, 518400123, Rec(2000, 1, 1, 0, 0, 0, 123)},
        {1421, 0, Rec(2007, 4, 1, 0, 0, 0)},
        {1512, 345599000, Rec(2008, 12, 31, 23, 59, 59)},
        {1930, 0, Rec(2017, 1, 1, 0, 0, 0)},
        {2048, 0, Rec(2019, 4, 7, 0, 0, 0)},
        {2449, 338400000, Rec(2026, 12, 16, 22, 0, 0)},
    };
    for (const Case& c : cases) {
        TpGpsTime gps;
        gps.week = c.week;
        gps.towMs = c.towMs;
        // Non-zero values, so that a conversion dropping either field in one direction shows up.
        gps.us = 7;
        gps.uncertaintyUs = 1234;
        TpUtcCalendarRec rec;
        TpGpsTimeToCalendar(gps, &rec);
        SCOPED_TRACE(c.week);
        ExpectSameDate(rec, c.date);
        EXPECT_EQ(rec.us, 7);
        EXPECT_EQ(rec.uncertaintyUs, 1234u);
        TpGpsTime back;
        TpUtcCalendarToGpsTime(rec, &back);
        EXPECT_EQ(back.week, c.week);
        EXPECT_EQ(back.towMs, c.towMs);
        EXPECT_EQ(back.us, 7);
        EXPECT_EQ(back.ns, 0);
        EXPECT_EQ(back.uncertaintyUs, 1234u);
    }
}

TEST_F(GpsCalendar, DaysSince1980)
{
    // 1 January 1980 counts as day 1, not 0. Hence 1 January 1981 is 366 + 1 = 367.
    EXPECT_EQ(TpDaysSince1980(Rec(1980, 1, 6, 0, 0, 0)), 6);
    EXPECT_EQ(TpDaysSince1980(Rec(1980, 3, 1, 0, 0, 0)), 31 + 29 + 1);
    EXPECT_EQ(TpDaysSince1980(Rec(1981, 1, 1, 0, 0, 0)), 367);
    EXPECT_EQ(TpDaysSince1980(Rec(1984, 3, 1, 0, 0, 0)), 4 * 365 + 1 + 31 + 29 + 1);
    // A month out of range adds no month days instead of reading past the table.
    EXPECT_EQ(TpDaysSince1980(Rec(1981, 13, 1, 0, 0, 0)), 367);
    EXPECT_EQ(TpDaysSince1980(Rec(1981, 0, 1, 0, 0, 0)), 367);
}

TEST_F(GpsCalendar, UtcOffsetAndTwoDigitYears)
{
    TpSetUtcOffsetMs(18000);
    TpGpsTime gps;
    // 1 July 2012 is a Sunday, the first day of a GPS week, so at midnight the time of week is the
    // offset alone.
    TpUtcToGpsTime(Rec(12, 7, 1, 0, 0, 0), &gps); // year 12 is 2012
    EXPECT_EQ(gps.week, 1695);
    EXPECT_EQ(gps.towMs, 18000u);
    // The offset carries across the end of a week...
    TpUtcToGpsTime(Rec(2019, 4, 6, 23, 59, 50), &gps);
    // 23:59:50 plus 18 s is 00:00:08 on Sunday, so the week goes from 2047 to 2048 and 8000 ms
    // remain.
    EXPECT_EQ(gps.week, 2048);
    EXPECT_EQ(gps.towMs, 8000u);
    // ...and is taken off again, borrowing from the week.
    TpUtcCalendarRec rec;
    // 8000 - 18000 is negative; adding one week of 604800000 ms gives 604790000 ms in week 2047.
    TpGpsTimeToUtcCalendar(gps, &rec);
    ExpectSameDate(rec, Rec(2019, 4, 6, 23, 59, 50));
}

} // namespace
