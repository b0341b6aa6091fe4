// The GPS time manager: LMS to GPS/GLONASS time and back across week ends and the 32-bit
// wrap, assistance time and its disagreement checks, time of week from navigation subframes.
#include "TpPeTimeManager.h"

#include <gtest/gtest.h>

#include <ctime>

#include "FakeLogSink.h"
#include "FakeTimeLinks.h"

namespace {

constexpr uint32_t kWeekMs = 604800000u;

class TimeManager : public ::testing::Test {
protected:
    // The process-wide UTC offset is written by the managers: start each test from 0.
    void SetUp() override
    {
        savedOffset = TpGetUtcOffsetMs();
        TpSetUtcOffsetMs(0);
    }
    void TearDown() override { TpSetUtcOffsetMs(savedOffset); }
    int32_t savedOffset = 0;
    PublishedLog log;
    FakeTimeLinks links;
    TpPeTimeManager tm{&links, 0};
};

TEST_F(TimeManager, UnknownTimeAnswersTheDefaultWeek)
{
    TpGpsTime g;
    EXPECT_EQ(tm.LmsToGpsTime(1000, &g, false), 0xFFFFFFFFu);
    EXPECT_EQ(g.week, 1421);
    EXPECT_EQ(g.towMs, 15000u);
    EXPECT_EQ(g.uncertaintyUs, 0xFFFFFFFFu);
    uint32_t lms = 42;
    TpGpsTimeMod mod;
    EXPECT_EQ(tm.GpsTimeToLms(&lms, mod), 0xFFFFFFFFu);
    EXPECT_EQ(lms, 42u); // not written while the time is unknown
}

TEST_F(TimeManager, LmsAcrossTheEndOfAWeek)
{
    tm.InitializeWithGpsTime(5000, 1500, kWeekMs - 1000, 800);
    struct Case {
        uint32_t lms;
        uint16_t week;
        uint32_t tow;
    };
    const Case cases[] = {
        {5000, 1500, kWeekMs - 1000},
        {6000, 1501, 0},
        {4000, 1500, kWeekMs - 2000},
        {5000 + kWeekMs + 1000, 1502, 0},
        {0, 1500, kWeekMs - 6000},
    };
    for (const Case& c : cases) {
        TpGpsTime g;
        EXPECT_EQ(tm.LmsToGpsTime(c.lms, &g, false), 800u);
        EXPECT_EQ(g.week, c.week) << c.lms;
        EXPECT_EQ(g.towMs, c.tow) << c.lms;
    }
    // A reference exactly one week after the LMS reads as the start of the week, not tow 604800000.
    TpGpsTime g;
    TpPeTimeManager other(&links, 0);
    other.InitializeWithGpsTime(kWeekMs + 10, 1500, 0, 800);
    other.LmsToGpsTime(10, &g, false);
    EXPECT_EQ(g.week, 1499);
    EXPECT_EQ(g.towMs, 0u);
}

TEST_F(TimeManager, LmsJustBelowTheWrapWithAllowBefore)
{
    tm.InitializeWithGpsTime(1000, 1600, 100000000, 800);
    const uint32_t nearWrap = 0xFFFFFFFFu - 4000; // 5001 ms before the reference
    TpGpsTime g;
    tm.LmsToGpsTime(nearWrap, &g, true);
    EXPECT_EQ(g.week, 1600);
    EXPECT_EQ(g.towMs, 100000000u - 5001);
    tm.LmsToGpsTime(nearWrap, &g, false); // without the flag: about 49.7 days later
    EXPECT_EQ(g.week, 1607);

    // A reference three weeks after the wrap: the weeks are counted back, not forwards.
    TpPeTimeManager far(&links, 0);
    far.InitializeWithGpsTime(2000000000u, 1600, 100000000, 800);
    far.LmsToGpsTime(nearWrap, &g, true);
    const int64_t total = 1600LL * kWeekMs + 100000000 - 2000004001LL;
    EXPECT_EQ(g.week, total / kWeekMs);
    EXPECT_EQ(g.towMs, total % kWeekMs);
}

TEST_F(TimeManager, GpsTimeToLmsAndSecondsFrom)
{
    tm.InitializeWithGpsTime(10000, 2049, 300000000, 800);
    tm.SetCurrentAsicLms(70000);
    TpGpsTimeMod t;
    t.towMs = 300050000;
    t.week = 2049 % 1024; // a broadcast week
    t.weekModulus = 1024;
    uint32_t lms = 0;
    EXPECT_EQ(tm.GpsTimeToLms(&lms, t), 800u);
    EXPECT_EQ(lms, 60000u);
    // Across the week end: tow 1000 of the next week.
    t.towMs = 1000;
    t.week = 2050 % 1024;
    tm.GpsTimeToLms(&lms, t);
    EXPECT_EQ(lms, 10000u + (kWeekMs - 300000000u) + 1000u);
    // A chip time before the reference changes nothing: 50 s after the reference is LMS 60000.
    tm.SetCurrentAsicLms(4000);
    t.towMs = 300050000;
    t.week = 2049 % 1024;
    tm.GpsTimeToLms(&lms, t);
    EXPECT_EQ(lms, 60000u);

    int32_t seconds = 0, rest = 0;
    t.towMs = 299990400;
    t.week = 2049 % 1024;
    tm.SecondsFromGpsTime(&seconds, 10000, t, &rest); // 9.6 s later rounds to 10, rest -400
    EXPECT_EQ(seconds, 10);
    EXPECT_EQ(rest, -400);
    t.week = 2048 % 1024;
    t.towMs = 300000000;
    tm.SecondsFromGpsTime(&seconds, 10000, t, nullptr);
    EXPECT_EQ(seconds, 604800);

    TpGpsTimeMod shift{kWeekMs - 500, 1023, 1024};
    TpPeTimeManager::ShiftGpsTime(-2, &shift); // two seconds later: the week rolls over to 0
    EXPECT_EQ(shift.week, 0u);
    EXPECT_EQ(shift.towMs, 1500u);
    TpPeTimeManager::ShiftGpsTime(2, &shift); // and back
    EXPECT_EQ(shift.week, 1023u);
    EXPECT_EQ(shift.towMs, kWeekMs - 500);
}

TEST_F(TimeManager, AssistanceTime)
{
    // A 10-bit assistance week is of the current era (the build's week at the earliest): 500
    // is no longer 2009's week 1524. The first time is taken and announced.
    tm.SetCurrentAsicLms(3000);
    EXPECT_TRUE(tm.SetAsstTime(200000000, 500, 2000, 10));
    EXPECT_EQ(tm.State().gpsWeek % 1024, 500);
    EXPECT_GE(tm.State().gpsWeek, 2449 - 64);
    EXPECT_LT(tm.State().gpsWeek, tm.EraFloorWeek() + 1024 - 64);
    EXPECT_EQ(tm.State().refLms, 3000u);
    EXPECT_EQ(tm.GetUncertaintyUs(), 2000000u);
    ASSERT_EQ(links.notices.size(), 1u);
    EXPECT_EQ(links.notices[0].refLms, 3000u);
    EXPECT_FALSE(links.notices[0].notUsable);
    // A small uncertainty is raised to one second.
    TpPeTimeManager other(&links, 0);
    // The raised uncertainty is what is checked.
    (void)other.SetAsstTime(1, 1600, 5, 10);
    EXPECT_EQ(other.GetUncertaintyUs(), 1000000u);
}

TEST_F(TimeManager, AssistanceDisagreement)
{
    struct Case {
        int32_t offsetMs;
        uint32_t featureWord;
        bool fixSeen;
        bool wantNeedReset;
    };
    const Case cases[] = {
        {99000, 0, false, false},
        {-99000, 0, false, false},
        {101000, 0, false, true},
        {-101000, 0, false, true},
        {101000, TpPeTimeManager::kPsfDerateTimeAiding, false, false},
        {101000, 0, true, false},
    };
    for (const Case& c : cases) {
        TpPeTimeManager m(&links, c.featureWord);
        m.InitializeWithGpsTime(10000, 1700, 300000000, 1000000);
        m.SetCurrentAsicLms(10000);
        m.SetFixStatus(c.fixSeen);
        EXPECT_FALSE(m.SetAsstTime(300000000 + c.offsetMs, 1700, 1000, 12));
        EXPECT_EQ(m.IsNeedReset(), c.wantNeedReset) << c.offsetMs << " " << c.featureWord;
        EXPECT_TRUE(m.GetSources().IsSet(12));
        EXPECT_EQ(m.State().gpsTowMs, 300000000u); // never overwritten
        // The same source again is ignored outright.
        TpPeTimeManager again(&links, 0);
        again.InitializeWithGpsTime(10000, 1700, 300000000, 1000000);
        again.SetCurrentAsicLms(10000);
        // The reset flag is what is checked.
        (void)again.SetAsstTime(300000000, 1700, 1000, 12);
        (void)again.SetAsstTime(300000000 + 500000, 1700, 1000, 12);
        EXPECT_FALSE(again.IsNeedReset());
    }
    // A week apart counts as a large error too.
    TpPeTimeManager m(&links, 0);
    m.InitializeWithGpsTime(10000, 1700, 300000000, 1000000);
    m.SetCurrentAsicLms(10000);
    (void)m.SetAsstTime(300000000, 1702, 1000, 12);
    EXPECT_TRUE(m.IsNeedReset());
    EXPECT_NE(log.sink.Joined().find("NeedReset Shutting down!"), std::string::npos);
    // A reset answers it.
    m.ResetAndNotify();
    EXPECT_FALSE(m.IsNeedReset());
    EXPECT_FALSE(m.IsTimeKnown());
    EXPECT_TRUE(links.notices.back().notUsable);
}

// Subframe 1 of satellite 5 carrying 10-bit week 500 in word 3.
TpPeSubFrame SubFrame1(uint32_t lms)
{
    TpPeSubFrame sf;
    sf.svId = 5;
    sf.subFrame = 1;
    sf.lms = lms;
    sf.words[2] = 500u << 20;
    return sf;
}

TEST_F(TimeManager, TimeOfWeekFromSubframesIsConfirmedOnce)
{
    links.decodedTimes[5] = 200000.0;
    tm.SetDataSubFrmMeas(SubFrame1(100000));
    EXPECT_TRUE(tm.GetSources().IsSet(TpPeTimeManager::kSrcTowOnce));
    EXPECT_FALSE(tm.GetSources().IsSet(TpPeTimeManager::kSrcTowConfirmed));
    // The broadcast week of a receiver that knew no time: of the current era.
    EXPECT_EQ(tm.State().gpsWeek % 1024, 500);
    EXPECT_GE(tm.State().gpsWeek, 2449 - 64);
    EXPECT_EQ(tm.State().gpsTowMs, 200000000u + 77u); // plus the default GPS transit time
    EXPECT_EQ(tm.GetUncertaintyUs(), 12000u);
    EXPECT_EQ(links.notices.size(), 1u);

    links.decodedTimes[5] = 200006.0;
    tm.SetDataSubFrmMeas(SubFrame1(106000));
    EXPECT_TRUE(tm.GetSources().IsSet(TpPeTimeManager::kSrcTowConfirmed));
    EXPECT_EQ(tm.GetStrikeCount(), 0);

    // Confirmed: further subframes change nothing, even wildly wrong ones.
    links.decodedTimes[5] = 400000.0;
    const TpPeTimeState before = tm.State();
    tm.SetDataSubFrmMeas(SubFrame1(107000));
    tm.SetDataSubFrmMeas(SubFrame1(108000));
    EXPECT_EQ(tm.State(), before);
    EXPECT_EQ(tm.GetStrikeCount(), 0);
    EXPECT_FALSE(tm.IsNeedReset());
}

TEST_F(TimeManager, SubframesThatDisagreeTwiceRaiseNeedReset)
{
    links.decodedTimes[5] = 200000.0;
    links.aidTravelS[5] = -0.0704; // a range aid gives 70 ms
    tm.SetDataSubFrmMeas(SubFrame1(100000));
    EXPECT_EQ(tm.State().gpsTowMs, 200000070u);
    links.decodedTimes[5] = 250000.0; // 50000 s on after 6 s of LMS
    tm.SetDataSubFrmMeas(SubFrame1(106000));
    EXPECT_EQ(tm.GetStrikeCount(), 1);
    EXPECT_FALSE(tm.IsNeedReset());
    EXPECT_FALSE(tm.GetSources().IsSet(TpPeTimeManager::kSrcTowConfirmed));
    tm.SetDataSubFrmMeas(SubFrame1(112000));
    EXPECT_TRUE(tm.IsNeedReset());
    EXPECT_NE(log.sink.Joined().find("ENOUGH_IS_ENOUGH"), std::string::npos);
}

TEST_F(TimeManager, SubframesOfUnmeasuredOrBrokenWordsAreNotUsed)
{
    links.decodedTimes[7] = 200000.0; // satellite 5 is not measured
    tm.SetDataSubFrmMeas(SubFrame1(100000));
    EXPECT_FALSE(tm.IsTimeKnown());
    links.decodedTimes[5] = 200000.0;
    TpPeSubFrame bad = SubFrame1(100000);
    bad.words[4] = 0x80000000u; // parity failure marked in bit 31
    tm.SetDataSubFrmMeas(bad);
    EXPECT_FALSE(tm.IsTimeKnown());
    TpPeSubFrame strict = SubFrame1(100000);
    strict.words[1] = 0x40000000u; // bit 30 only matters under the strict criterion
    tm.SetRelaxedCriterion(false);
    tm.SetDataSubFrmMeas(strict);
    EXPECT_FALSE(tm.IsTimeKnown());
    tm.SetRelaxedCriterion(true);
    tm.SetDataSubFrmMeas(strict);
    EXPECT_TRUE(tm.IsTimeKnown());
    for (double outside : {-1.0, 604800.0, 1e300}) { // not a time of week
        TpPeTimeManager fresh(&links, 0);
        links.decodedTimes[5] = outside;
        fresh.SetDataSubFrmMeas(SubFrame1(100000));
        EXPECT_FALSE(fresh.IsTimeKnown()) << outside;
    }
}

TEST_F(TimeManager, GlonassAndGpsDeriveEachOtherWithTheUtcOffset)
{
    // 2009-01-01 00:00:00 UTC, GPS - UTC = 15 s: GLONASS period of 2008 (N4 = 4), day 367, 03:00.
    links.hasUtcModel = true;
    links.utcSeconds = 15;
    tm.InitializeWithGpsTime(1000, 1512, 345615000, 500);
    EXPECT_TRUE(tm.State().utcOffsetSet);
    ASSERT_TRUE(tm.State().glnsSet);
    EXPECT_EQ(tm.State().glnsPeriod, 4);
    EXPECT_EQ(tm.State().glnsDay, 367);
    EXPECT_EQ(tm.State().glnsTodMs, 10800000u);
    TpGlnsTime g;
    tm.LmsToGlnsTime(1000 + 86400000u - 10800000u, &g, false); // next Moscow midnight
    EXPECT_EQ(g.day, 368);
    EXPECT_EQ(g.msOfDay, 0u);
    EXPECT_DOUBLE_EQ(tm.GpsToGlnsTimeOfDay(345615000.0), 10800000.0);

    TpPeTimeManager glns(&links, 0);
    bool applied = false;
    glns.InitializeWithGlnsTime(2000, 10800000, 367, 2008, 700, 0.0, &applied);
    EXPECT_TRUE(applied);
    EXPECT_TRUE(glns.GetSources().IsSet(TpPeTimeManager::kSrcGlnsInit));
    ASSERT_TRUE(glns.State().gpsSet);
    EXPECT_EQ(glns.State().gpsWeek, 1512);
    EXPECT_EQ(glns.State().gpsTowMs, 345615000u);
    // Period wrap: the last day of a period walks on into day 1 of the next.
    TpPeTimeManager wrap(nullptr, 0);
    wrap.InitializeWithGlnsTime(0, 86399000, 1461, 2008, 700, 0.0, &applied);
    wrap.LmsToGlnsTime(2000, &g, false);
    EXPECT_EQ(g.period, 5);
    EXPECT_EQ(g.day, 1);
    EXPECT_EQ(g.msOfDay, 1000u);
    // Only GLONASS known: GPS time comes through the GLONASS calendar (no UTC model: offset 0).
    TpGpsTime gps;
    wrap.LmsToGpsTime(2000, &gps, false);
    EXPECT_EQ(gps.week, 1668); // 2012-01-01 00:00:01 Moscow = 2011-12-31 21:00:01 UTC
    EXPECT_EQ(gps.towMs, 594001000u);
}

TEST_F(TimeManager, PreciseTimeUsesTheFineOffset)
{
    tm.InitializeWithGpsTime(1000, 1800, 100000000, 2000);
    tm.SetCurrentAsicLms(1000);
    TpGpsTime g;
    double fine = 0, totalS = 0;
    // No fine model yet: the coarse time stands.
    tm.LmsToPreciseGpsTime(1500.25, &g, &fine, &totalS);
    EXPECT_EQ(g.towMs, 100000500u);
    EXPECT_EQ(g.us, 0);
    tm.UpdateFromFix(0.5, 40.0); // the fix says GPS time is 0.5 ms behind the reference
    const uint32_t unc = tm.LmsToPreciseGpsTime(1500.25, &g, &fine, &totalS);
    EXPECT_EQ(g.towMs, 100000499u);
    EXPECT_EQ(g.us, 750);
    EXPECT_DOUBLE_EQ(fine, 0.5);
    EXPECT_EQ(unc, static_cast<uint32_t>(40.0 + 500.25 * 1000.0 * 0.000000005));
    EXPECT_NEAR(totalS, 40e-6 + 500.25e-3 * 5e-9, 1e-15);

    // Rebase: the precise time at the current LMS becomes the new reference.
    tm.SetCurrentAsicLms(3000);
    tm.Rebase();
    EXPECT_EQ(tm.State().refLms, 3000u);
    EXPECT_EQ(tm.State().gpsWeek, 1800);
    EXPECT_EQ(tm.State().gpsTowMs, 100001999u);
    EXPECT_EQ(tm.GetUncertaintyUs(), 40u);
    TpUtcCalendarRec rec;
    tm.LmsToGpsTimeRec(3000, &rec); // week 1800 began on 2014-07-06
    EXPECT_EQ(rec.year, 2014);
    EXPECT_EQ(rec.month, 7);
    EXPECT_EQ(rec.day, 7);
    EXPECT_EQ(rec.hour, 3);
    EXPECT_EQ(rec.minute, 46);
    // UTC: no source told the offset, so the date's 16 leap seconds (2012-07 to 2015-06).
    EXPECT_EQ(rec.second, 41 - 16);
    EXPECT_EQ(rec.ms, 999);
}

} // namespace

namespace {

// 10-bit weeks (broadcast, or kept modulo 1024) widened to full weeks: without a known time,
// into the 1024 weeks from 64 before the era floor; with one, to the nearest. Each era's last
// week 1023 is followed by its next era's week 0.
TEST(WeekEras, TenBitWeeksWidenIntoTheCurrentEra)
{
    constexpr uint32_t kNone = 0xFFFF;
    struct Case {
        uint32_t week10, floor, known, full;
    } cases[] = {
        {1023, 1000, kNone, 1023},                         // first era's last week
        {0, 1000, kNone, 1024},                            // second era's first week (1999-08-22)
        {1023, 2000, kNone, 2047},                         // second era's last week
        {0, 2000, kNone, 2048},                            // third era's first week (2019-04-07)
        {1023, 3000, kNone, 3071}, {0, 3000, kNone, 3072}, // fourth era (2038-11-21)
        {401, 2449, kNone, 2449},                          // today, 2026-12-18
        {385, 2449, kNone, 2433}, // 16 weeks before the floor: a clock a little ahead
        {320, 2449, kNone, 3392}, // 65 weeks before the floor: a later era
        {629, 2449, 1653, 1653},  // a known time of 2011 keeps its own era
        {0, 2449, 2047, 2048},    // a known time across the rollover, both ways
        {1023, 2449, 2048, 2047}, {401, 10, kNone, 401}, // a floor at the start of GPS time
    };
    for (const Case& c : cases)
        EXPECT_EQ(TpPeTimeManager::WidenWeek(c.week10, c.floor, c.known), c.full)
            << c.week10 << " against floor " << c.floor << ", known " << c.known;
}

// The platform's reference time of today, as the assistance time's week kept to 10 bits: the
// engine takes it as today's week, not 2007's (401 + 1024), so it does not call the time bad.
// The era floor follows the host clock (2026 here) and a stored time, never going back.
TEST(WeekEras, ReferenceTimeOfTodayWithATenBitWeek)
{
    PublishedLog log;
    FakeTimeLinks links;
    TpPeTimeManager tm(&links, 0);
    const uint32_t today = static_cast<uint32_t>((time(nullptr) - 315964800 + 18) / 604800);
    ASSERT_GE(today, 2449u) << "the host clock is behind the build";
    EXPECT_EQ(tm.EraFloorWeek(), today);
    tm.SetCurrentAsicLms(1000);
    EXPECT_TRUE(tm.SetAsstTime(432018000, today % 1024, 2000, 10));
    EXPECT_EQ(tm.State().gpsWeek, today);

    tm.RaiseEraFloorWeek(today + 100);
    EXPECT_EQ(tm.EraFloorWeek(), today + 100);
    tm.RaiseEraFloorWeek(1653);
    EXPECT_EQ(tm.EraFloorWeek(), today + 100);
}

} // namespace

namespace {

// A full week a source gave decides the era of a 10-bit week, also once the time was reset, and
// corrects a time taken in the host clock's era; the host clock's era only without one.
TEST_F(TimeManager, KnownFullWeekDecidesTheEraOfTenBitWeeks)
{
    tm.SetCurrentAsicLms(1000);
    EXPECT_TRUE(tm.SetAsstTime(240000000, 1653, 2000, 10));
    EXPECT_EQ(tm.State().gpsWeek, 1653);
    tm.Reset();
    tm.SetCurrentAsicLms(5000);
    EXPECT_TRUE(tm.SetAsstTime(240004000, 1653 % 1024, 2000, 10));
    EXPECT_EQ(tm.State().gpsWeek, 1653) << "not the host era's " << 1653 % 1024 + 2048;

    // A 10-bit week first (no full week known: the host era), then the full week.
    TpPeTimeManager other(&links, 0);
    other.SetCurrentAsicLms(1000);
    EXPECT_TRUE(other.SetAsstTime(240000000, 1653 % 1024, 2000, 10));
    EXPECT_GE(other.State().gpsWeek, 2449u - 64u);
    EXPECT_TRUE(other.SetAsstTime(240000500, 1653, 2000, 11));
    EXPECT_EQ(other.State().gpsWeek, 1653);
    TpGpsTime now;
    other.LmsToGpsTime(1000, &now, false);
    EXPECT_EQ(now.week, 1653);
    EXPECT_EQ(now.towMs, 240000000u) << "the time of week stays";
}

} // namespace
