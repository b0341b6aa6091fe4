// Time stamps against a table of known dates: GPS week roll-overs, century years, leap seconds
// inserted under a model, GLONASS calendar time and the nearest-candidate choice.
#include "TpTimeStamp.h"

#include <gtest/gtest.h>

namespace {

struct KnownDate {
    TpCalendarTime cal; // on the GPS scale (no leap seconds)
    int32_t week, seconds;
};

// Weeks and seconds since 1980-01-06, worked out independently of this code.
const KnownDate kKnownDates[] = {
    {{1980, 1, 6, 0, 0, 0}, 0, 0},
    {{1999, 8, 21, 23, 59, 59}, 1023, 604799}, // last second before the first roll-over
    {{1999, 8, 22, 0, 0, 0}, 1024, 0}, {{2000, 1, 1, 0, 0, 0}, 1042, 518400},
    {{2007, 4, 1, 0, 0, 0}, 1421, 0}, {{2016, 12, 31, 23, 59, 59}, 1929, 604799},
    {{2017, 1, 1, 0, 0, 0}, 1930, 0}, {{2019, 4, 7, 0, 0, 0}, 2048, 0}, // second roll-over
    {{2026, 12, 16, 22, 0, 0}, 2449, 338400}, {{2099, 12, 31, 23, 59, 59}, 6260, 431999},
    {{2100, 3, 1, 0, 0, 0}, 6269, 86400}, // 2100 has no 29 February
};

TEST(TpTimeStamp, KnownDatesToAndFromGps)
{
    for (const KnownDate& k : kKnownDates) {
        const TpTimeStamp stamp = TpTimeStamp::FromCalendar(k.cal, nullptr);
        int32_t week = -1, seconds = -1;
        stamp.ToGps(&week, &seconds);
        EXPECT_EQ(week, k.week) << k.cal.year << "-" << int(k.cal.month) << "-" << int(k.cal.day);
        EXPECT_EQ(seconds, k.seconds) << k.cal.year;
        EXPECT_EQ(TpTimeStamp::FromGps(k.week, k.seconds).ToCalendar(), k.cal) << k.cal.year;
    }
    // The GPS epoch on the stamp's own scale.
    EXPECT_EQ(TpTimeStamp::FromGps(0, 0).span, TpTimeSpan(103312, 86400));
    // Seconds beyond a week are normalised into the weeks.
    EXPECT_EQ(TpTimeStamp::FromGps(1023, 604800).span, TpTimeStamp::FromGps(1024, 0).span);
}

// GPS - UTC was 14 s until the leap second inserted after 2008-12-31 23:59:59 UTC.
class LeapSecondStamp : public ::testing::Test {
protected:
    void SetUp() override
    {
        model.Set(TpTimeSpan::FromSecondsOnly(14));
        model.SetChange(TpTimeStamp::FromCalendar({2009, 1, 1, 0, 0, 0}, nullptr).span, 1);
    }
    TpLeapSecModel model;
};

TEST_F(LeapSecondStamp, CalendarAroundTheInsertedSecond)
{
    struct Case {
        TpCalendarTime utc;
        int32_t gpsSeconds;
    };
    // GPS week 1512 began on 2008-12-28; 2008-12-31 23:59:59 is second 345599 of it.
    const Case cases[] = {
        {{2008, 12, 31, 23, 59, 58}, 345598 + 14},
        {{2008, 12, 31, 23, 59, 59}, 345599 + 14},
        {{2008, 12, 31, 23, 59, 60}, 345600 + 14},
        {{2009, 1, 1, 0, 0, 0}, 345600 + 15},
        {{2009, 1, 1, 0, 0, 1}, 345601 + 15},
    };
    for (const Case& c : cases) {
        const TpTimeStamp stamp = TpTimeStamp::FromCalendar(c.utc, &model);
        int32_t week, seconds;
        stamp.ToGps(&week, &seconds);
        EXPECT_EQ(week, 1512);
        EXPECT_EQ(seconds, c.gpsSeconds) << int(c.utc.second);
        EXPECT_EQ(stamp.ToCalendar(), c.utc) << c.gpsSeconds;
    }
}

TEST_F(LeapSecondStamp, GlonassCalendarFollowsUtcPlusThreeHours)
{
    // GLONASS calendar time of 2009-01-01 00:00 UTC and 2011-01-01 00:00 UTC.
    const TpGlnsCalendarTime g2009
        = TpTimeStamp::FromCalendar({2009, 1, 1, 0, 0, 0}, &model).ToGlnsCalendar();
    EXPECT_EQ(g2009, TpGlnsCalendarTime(2008, 367, 3, 0, 0));
    const TpGlnsCalendarTime g2011
        = TpTimeStamp::FromCalendar({2011, 1, 1, 0, 0, 0}, &model).ToGlnsCalendar();
    EXPECT_EQ(g2011, TpGlnsCalendarTime(2008, 366 + 365 + 365 + 1, 3, 0, 0));
    // 22:30 UTC on the last day of a period is already in the next period in Moscow.
    const TpGlnsCalendarTime next
        = TpTimeStamp::FromCalendar({2011, 12, 31, 22, 30, 0}, &model).ToGlnsCalendar();
    EXPECT_EQ(next, TpGlnsCalendarTime(2012, 1, 1, 30, 0));
    // And back, under the same model.
    for (const TpGlnsCalendarTime& g : {g2009, g2011, next}) {
        const TpTimeStamp back = TpTimeStamp::FromGlnsCalendar(g, &model);
        EXPECT_EQ(back.ToGlnsCalendar(), g) << g.periodYear << " " << g.day;
    }
    EXPECT_EQ(TpTimeStamp::FromGlnsCalendar(g2009, &model).span,
        TpTimeStamp::FromCalendar({2009, 1, 1, 0, 0, 0}, &model).span);
    // Seconds-of-day construction.
    EXPECT_EQ(
        TpGlnsCalendarTime(2008, 5, 3 * 3600 + 25 * 60 + 7), TpGlnsCalendarTime(2008, 5, 3, 25, 7));
}

TEST_F(LeapSecondStamp, DiffAndSetGlonassCalendar)
{
    TpTimeStamp stamp = TpTimeStamp::FromCalendar({2011, 6, 1, 12, 0, 0}, &model);
    const TpGlnsCalendarTime g = stamp.ToGlnsCalendar();
    EXPECT_EQ(TpTimeStamp::DiffGlnsCalendar(stamp, g), TpTimeSpan());
    const TpTimeStamp later = stamp + TpTimeSpan::FromSecondsOnly(90);
    EXPECT_EQ(TpTimeStamp::DiffGlnsCalendar(later, g), TpTimeSpan::FromSecondsOnly(90));
    TpTimeStamp set(0, 0);
    set.model = &model;
    set.SetGlnsCalendar(g);
    EXPECT_EQ(set.span, stamp.span);
    EXPECT_EQ(set.model, &model);
}

TEST(TpTimeStamp, NearestCandidate)
{
    const TpTimeSpan p = TpTimeSpan::FromSecondsOnly(86400);
    const TpTimeStamp base(2000, 0);
    struct Case {
        int32_t offsetS;
        int32_t wantOffsetS;
    };
    const Case cases[] = {
        {0, 0},           // base itself
        {40000, 0},       // closer to base
        {43200, 86400},   // tie between base and base + p: base + p
        {-43200, -86400}, // tie between base and base - p: base - p
        {80000, 86400},
        {-90000, -86400},
    };
    for (const Case& c : cases) {
        const TpTimeStamp reference = base + TpTimeSpan::FromSecondsOnly(c.offsetS);
        const TpTimeStamp got = TpTimeStamp::Nearest(reference, base, p);
        EXPECT_EQ(got.span, (base + TpTimeSpan::FromSecondsOnly(c.wantOffsetS)).span) << c.offsetS;
    }
    // From a GLONASS day: the candidate a day later is nearer to a reference 20 hours on.
    TpLeapSecModel model;
    model.Set(TpTimeSpan::FromSecondsOnly(15));
    const TpGlnsCalendarTime g(2012, 10, 12, 0, 0);
    const TpTimeStamp at = TpTimeStamp::FromGlnsCalendar(g, &model);
    const TpTimeStamp reference = at + TpTimeSpan::FromSecondsOnly(20 * 3600);
    EXPECT_EQ(TpTimeStamp::NearestFromGlnsCalendar(reference, g, p).span, (at + p).span);
}

} // namespace

namespace {

TEST(TpCalendarToGpsTime, OffsetCarriesAndBadFieldsAreRefused)
{
    TpGpsTime gps;
    ASSERT_TRUE(TpCalendarToGpsTime({2012, 6, 30, 23, 59, 59}, 15000, &gps));
    EXPECT_EQ(gps.week, 1695); // 23:59:59 + 15 s runs into the next week
    EXPECT_EQ(gps.towMs, 14000u);
    ASSERT_TRUE(TpCalendarToGpsTime({1980, 1, 6, 0, 0, 0}, 0, &gps));
    EXPECT_EQ(gps.week, 0);
    EXPECT_EQ(gps.towMs, 0u);
    const TpCalendarTime bad[] = {{2011, 2, 29, 0, 0, 0}, {2012, 13, 1, 0, 0, 0},
        {1980, 1, 5, 23, 59, 59}, {2012, 4, 31, 0, 0, 0}, {2012, 1, 1, 24, 0, 0}};
    for (const TpCalendarTime& c : bad) {
        TpGpsTime untouched;
        untouched.week = 77;
        EXPECT_FALSE(TpCalendarToGpsTime(c, 0, &untouched)) << c.year << "-" << int(c.month);
        EXPECT_EQ(untouched.week, 77);
    }
}

} // namespace
