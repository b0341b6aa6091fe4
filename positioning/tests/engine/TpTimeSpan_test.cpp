// Week-second span arithmetic: normalisation rules and the calendar split on the proleptic
// Gregorian calendar, including century years.
#include "TpTimeSpan.h"

#include <gtest/gtest.h>

namespace {

// Both forms keep whole * divisor + remainder unchanged. With signMode set, the two parts end up
// with the same sign or one of them is 0; without it, the remainder ends in [0, divisor).
struct NormalizeCase {
    int32_t whole, remainder, divisor;
    bool signMode;
    int32_t wantWhole, wantRemainder;
};

TEST(TpTimeNormalize, Table)
{
    const NormalizeCase cases[] = {
        {0, -5, 60, true, 0, -5}, // a whole part of 0 keeps the remainder's sign
        {1, -5, 60, true, 0, 55},
        {-1, 5, 60, true, 0, -55},
        {0, -5, 60, false, -1, 55}, // plain mode always ends non-negative
        {2, 130, 60, true, 4, 10},
        {-2, -130, 60, true, -4, -10},
        {0, 604800, 604800, true, 1, 0},
    };
    for (const NormalizeCase& c : cases) {
        // The function rewrites both values through pointers, so it works on copies and the
        // failure text can still print the inputs.
        int32_t w = c.whole, r = c.remainder;
        TpTimeNormalize(&w, &r, c.divisor, c.signMode);
        EXPECT_EQ(w, c.wantWhole) << c.whole << "," << c.remainder;
        EXPECT_EQ(r, c.wantRemainder) << c.whole << "," << c.remainder;
    }
}

TEST(TpTimeSpan, ConstructionNormalises)
{
    EXPECT_EQ(TpTimeSpan::FromSecondsOnly(-1), TpTimeSpan::Make(0, -1));
    // Comparing two spans would not show how the value is split. The raw field pins the signed
    // form: -1 s is (0, -1), not (-1, 604799).
    EXPECT_EQ(TpTimeSpan::FromSecondsOnly(-1).seconds, -1);
    const TpTimeSpan a(1, -1);
    EXPECT_EQ(a.weeks, 0);
    EXPECT_EQ(a.seconds, 604799);
    const TpTimeSpan b(-1, 5);
    EXPECT_EQ(b.weeks, 0);
    // -604800 + 5 = -604795, which is less than a week in size, so weeks drops to 0 and seconds
    // alone carries the sign.
    EXPECT_EQ(b.seconds, -(604800 - 5));
    EXPECT_EQ(TpTimeSpan(3, 700000), TpTimeSpan(4, 95200));
}

TEST(TpTimeSpan, ArithmeticAndOrder)
{
    const TpTimeSpan a(10, 604000), b(0, 1000);
    // 604000 + 1000 = 605000 s, which is one week (604800) plus 200 s, so the sum carries into the
    // weeks.
    EXPECT_EQ(a + b, TpTimeSpan(11, 200));
    EXPECT_EQ((a + b) - b, a);
    EXPECT_EQ(b - a, a.Negate() + b);
    EXPECT_EQ((b - a).Abs(), a - b);
    EXPECT_TRUE(b < a);
    EXPECT_TRUE(a <= a);
    EXPECT_FALSE(a < a);
    // Weeks is 0 on both sides here, so the order has to come from the signed seconds.
    EXPECT_TRUE(TpTimeSpan(0, -1) < TpTimeSpan());
    TpTimeSpan c = a;
    c.SubtractInPlace(a);
    EXPECT_EQ(c, TpTimeSpan());
}

TEST(TpTimeSpan, CalendarEpochsAndCenturyYears)
{
    // Days count from 1, so the zero span is midnight at the start of day 1 of year 0.
    EXPECT_EQ(TpTimeSpan::FromCalendar(0, 1, 0, 0, 0), TpTimeSpan());
    // 1980-01-06 is day 6 of 1980.
    EXPECT_EQ(TpTimeSpan::FromCalendar(1980, 6, 0, 0, 0), TpTimeSpan(103312, 86400));
    // 2100 is a common year, 2000 a leap year.
    const int32_t feb28 = 31 + 28;
    EXPECT_EQ(TpTimeSpan::FromCalendar(2100, feb28 + 1, 0, 0, 0)
            - TpTimeSpan::FromCalendar(2100, feb28, 0, 0, 0),
        TpTimeSpan::FromSecondsOnly(86400));
    EXPECT_EQ(TpTimeSpan::FromCalendar(2000, feb28 + 2, 0, 0, 0)
            - TpTimeSpan::FromCalendar(2000, feb28, 0, 0, 0),
        TpTimeSpan::FromSecondsOnly(2 * 86400));
    // Days beyond the year's length run into the next year.
    EXPECT_EQ(
        TpTimeSpan::FromCalendar(2008, 367, 0, 0, 0), TpTimeSpan::FromCalendar(2009, 1, 0, 0, 0));
}

TEST(TpTimeSpan, ToCalendarRoundTripsAndLeapFlag)
{
    struct Date {
        int32_t year, doy, h, m, s;
    };
    // The rows sit on edges: the last second of a common year, day 366 in years divisible by 400,
    // and days 59 and 60 of 2100, where day 60 is already 1 March.
    const Date dates[]
        = {{0, 1, 0, 0, 0}, {1980, 6, 0, 0, 0}, {1999, 365, 23, 59, 59}, {2000, 366, 12, 0, 1},
            {2100, 59, 6, 7, 8}, {2100, 60, 0, 0, 0}, {2400, 366, 23, 0, 0}, {2019, 97, 0, 0, 0}};
    for (const Date& d : dates) {
        const TpTimeSpan span = TpTimeSpan::FromCalendar(d.year, d.doy, d.h, d.m, d.s);
        int32_t y, doy, h, m, s;
        TpTimeSpan::ToCalendar(span, 0, &y, &doy, &h, &m, &s);
        EXPECT_EQ(y, d.year);
        EXPECT_EQ(doy, d.doy) << d.year;
        EXPECT_EQ(h, d.h);
        EXPECT_EQ(m, d.m);
        EXPECT_EQ(s, d.s);
    }
    // Midnight shown with the leap flag is 23:59:60 of the day before.
    int32_t y, doy, h, m, s;
    // Stepping back from day 1 also crosses the year, and as 2008 is a leap year its last day is
    // 366.
    TpTimeSpan::ToCalendar(TpTimeSpan::FromCalendar(2009, 1, 0, 0, 0), 1, &y, &doy, &h, &m, &s);
    EXPECT_EQ(y, 2008);
    EXPECT_EQ(doy, 366);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(m, 59);
    EXPECT_EQ(s, 60);
}

} // namespace
