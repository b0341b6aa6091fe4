// Leap seconds, the GLONASS blackout around the end of a quarter, and recovery of the time
// after a sleep of the device, on the GPS time manager.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FakeLogSink.h"
#include "FakeTimeLinks.h"
#include "TpLeapSeconds.h"
#include "TpPeTimeManager.h"

namespace {

class LeapSeconds : public ::testing::Test {
protected:
    void SetUp() override { savedOffset = TpGetUtcOffsetMs(); }
    void TearDown() override { TpSetUtcOffsetMs(savedOffset); }
    PublishedLog log;
    FakeTimeLinks links;
    int32_t savedOffset = 0;
};

TEST_F(LeapSeconds, OffsetSourcesKeepTheirPriority)
{
    TpPeTimeManager tm(&links, 0);
    tm.InitializeWithGpsTime(1000, 2300, 100000000, 1000);
    EXPECT_TRUE(tm.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcSignals));
    EXPECT_EQ(TpGetUtcOffsetMs(), 18000);
    // A lower source is refused, and says so: its offset was not applied.
    EXPECT_FALSE(tm.updateUtcOffsetMs(17000, TpPeTimeManager::kUtcSrcModel));
    EXPECT_EQ(TpGetUtcOffsetMs(), 18000);
    EXPECT_EQ(tm.State().utcOffsetMs, 18000);
    EXPECT_EQ(tm.GetUtcOffsetSource(), TpPeTimeManager::kUtcSrcSignals);
    EXPECT_NE(log.sink.Joined().find("NOT updated due to source.  CurSrc:4  UpdateSrc:2"),
        std::string::npos);

    TpPeTimeManager other(&links, 0);
    other.InitializeWithGpsTime(1000, 2300, 100000000, 1000);
    EXPECT_TRUE(other.updateUtcOffsetMs(17000, TpPeTimeManager::kUtcSrcModel));
    EXPECT_TRUE(other.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcSignals));
    EXPECT_EQ(other.State().utcOffsetMs, 18000);
    EXPECT_EQ(other.GetLeapSecModel().offset, TpTimeSpan::FromSecondsOnly(18));
    EXPECT_EQ(TpGetUtcOffsetMs(), 18000);
}

TEST_F(LeapSeconds, OffsetMeasuredFromGpsAndGlonassSignals)
{
    // GPS time of week 3 days + 12:00:18 (GPS), GLONASS time of day 15:00:00 (Moscow): 18 s.
    links.decodedTimes[3] = 3 * 86400.0 + 12 * 3600.0 + 18.0;
    links.decodedTimes[9] = 1.0; // a second GPS satellite: only the first one counts
    links.decodedTimes[55] = 15 * 3600.0;
    links.undecoded = {1, 52}; // measured without a decoded time: skipped
    TpPeTimeManager tm(&links, 0);
    tm.InitializeWithGpsTime(1000, 2300, 3 * 86400000u + 12 * 3600000u + 18000u, 1000);
    tm.UpdateLeapSecFromSigMeas();
    EXPECT_TRUE(tm.State().utcOffsetSet);
    EXPECT_EQ(tm.State().utcOffsetMs, 18000);
    EXPECT_EQ(tm.GetUtcOffsetSource(), TpPeTimeManager::kUtcSrcSignals);
    EXPECT_TRUE(tm.State().glnsSet); // derived from GPS at once
    EXPECT_EQ(tm.State().glnsTodMs, 15u * 3600000u);

    // Times of signals that left their satellites apart (the transit times differ by tens of
    // ms): still 18 whole seconds, and GLONASS time derived with them.
    for (const double glonassLateS : {0.016, -0.016, 0.0249}) {
        SCOPED_TRACE(glonassLateS);
        FakeTimeLinks apart;
        apart.decodedTimes[3] = 3 * 86400.0 + 12 * 3600.0 + 18.0 - 0.070;
        apart.decodedTimes[55] = 15 * 3600.0 - 0.070 - glonassLateS;
        TpPeTimeManager t(&apart, 0);
        t.InitializeWithGpsTime(1000, 2300, 3 * 86400000u + 12 * 3600000u + 18000u, 1000);
        t.UpdateLeapSecFromSigMeas();
        EXPECT_EQ(t.State().utcOffsetMs, 18000);
        EXPECT_EQ(t.GetLeapSecModel().offset, TpTimeSpan::FromSecondsOnly(18));
        EXPECT_EQ(t.State().glnsTodMs, 15u * 3600000u);
    }
}

// GPS - UTC = 15 s in mid 2012 (before that June's leap second is counted).
constexpr uint32_t kUtcOffsetS = 15;

struct BlackoutCase {
    const char* what;
    uint16_t week;
    uint32_t utcSecondsOfWeek;
    bool startsNow;
    uint32_t startInMs;
    uint32_t endInMs;
};

TEST_F(LeapSeconds, BlackoutPlannedAroundTheQuarterEnd)
{
    // GPS week 1694 began on 2012-06-24; week 1695 on 2012-07-01.
    const BlackoutCase cases[] = {
        {"23:58 on June 30", 1694, 604680, true, 0, 300000},
        {"00:01 on July 1", 1695, 60, true, 0, 120000},
        {"22:00 on June 30", 1694, 597600, false, 7020000, 7380000},
    };
    for (const BlackoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t lms = 50000;
        TpPeTimeManager tm(&links, 0);
        tm.InitializeWithGpsTime(lms, c.week, (c.utcSecondsOfWeek + kUtcOffsetS) * 1000u, 1000);
        // The blackout window is what is checked.
        (void)tm.updateUtcOffsetMs(kUtcOffsetS * 1000, TpPeTimeManager::kUtcSrcSignals);
        EXPECT_EQ(tm.GetBlackoutStartLms(), lms + c.startInMs);
        EXPECT_EQ(tm.GetBlackoutEndLms(), lms + c.endInMs);
    }
    EXPECT_NE(log.sink.Joined().find("Blackout start in 7020 sec"), std::string::npos);
    // Far from a quarter end, nothing is planned within the chip counter's range.
    TpPeTimeManager calm(&links, 0);
    calm.InitializeWithGpsTime(50000, 1685, 100000000, 1000); // 2012-04-23
    // The blackout window is what is checked.
    (void)calm.updateUtcOffsetMs(15000, TpPeTimeManager::kUtcSrcSignals);
    EXPECT_EQ(calm.GetBlackoutStartLms(), 0xFFFFFFFFu);
    EXPECT_EQ(calm.GetBlackoutEndLms(), 0xFFFFFFFFu);
}

TEST_F(LeapSeconds, BlackoutForgetsGlonassAndLearnsTheNewOffsetAfterwards)
{
    links.hasUtcModel = true;
    links.utcSeconds = 15;
    TpPeTimeManager tm(&links, 0);
    // 23:50:00 UTC on 2012-06-30: the blackout starts in 420 s and lasts 360 s.
    const uint32_t lms = 1000;
    tm.InitializeWithGpsTime(lms, 1694, (604200 + kUtcOffsetS) * 1000u, 1000);
    ASSERT_TRUE(tm.State().utcOffsetSet);
    ASSERT_TRUE(tm.State().glnsSet);
    EXPECT_EQ(tm.GetBlackoutStartLms(), lms + 420000);
    EXPECT_EQ(tm.GetBlackoutEndLms(), lms + 780000);

    tm.SetCurrentAsicLms(lms + 419999);
    EXPECT_FALSE(tm.IsInBlackout());
    tm.SetCurrentAsicLms(lms + 420000);
    EXPECT_TRUE(tm.IsInBlackout());
    EXPECT_FALSE(tm.State().utcOffsetSet);
    EXPECT_FALSE(tm.State().glnsSet);
    EXPECT_EQ(tm.GetUtcOffsetSource(), TpPeTimeManager::kUtcSrcNone);
    // An offset learnt inside the blackout is kept as a value but not marked set.
    // Inside the blackout the value is kept, whatever the answer.
    (void)tm.updateUtcOffsetMs(16000, TpPeTimeManager::kUtcSrcSignals);
    EXPECT_FALSE(tm.State().utcOffsetSet);
    tm.SetCurrentAsicLms(lms + 500000);
    EXPECT_TRUE(tm.IsInBlackout());
    EXPECT_NE(log.sink.Joined().find("In Blackout  TimeLeft:280"), std::string::npos);

    links.utcSeconds = 16; // the leap second has been counted
    tm.SetCurrentAsicLms(lms + 780000);
    EXPECT_FALSE(tm.IsInBlackout());
    EXPECT_TRUE(tm.State().utcOffsetSet);
    EXPECT_EQ(tm.State().utcOffsetMs, 16000);
    EXPECT_TRUE(tm.State().glnsSet);
    EXPECT_NE(
        log.sink.Joined().find("Blackout Ended  LeapSec:16  UtcOffsetSet:Y"), std::string::npos);
    // GLONASS time follows the new offset: GPS 00:03:15 is 00:02:59 UTC, 03:02:59 in Moscow.
    TpGlnsTime g;
    tm.LmsToGlnsTime(lms + 780000, &g, false);
    EXPECT_EQ(g.msOfDay, (3 * 3600 + 2 * 60 + 59) * 1000u);
}

// A stored state from before a sleep, with GPS time and a UTC offset.
TpPeTimeState StoredState(uint16_t week, uint32_t towMs, uint32_t uncUs)
{
    TpPeTimeState s;
    s.uncertaintyUs = uncUs;
    s.refLms = 123;
    s.gpsWeek = week;
    s.gpsTowMs = towMs;
    s.gpsSet = 1;
    s.rtcLow = 1000000;
    s.rtcHigh = 2;
    s.utcOffsetSet = 1;
    s.utcOffsetMs = 18000;
    return s;
}

TEST_F(LeapSeconds, ShortSleepIsBridged)
{
    TpPeTimeManager tm(&links, 0);
    const TpPeTimeState stored = StoredState(2300, 100000000, 2000000); // February 2024
    tm.SetMeStartupTimeInfo(7000, stored.rtcLow + 50000, stored.rtcHigh, true);
    EXPECT_DOUBLE_EQ(tm.computeAsicSleepTimeMs(stored), 50000.0);
    tm.RecoverFromSleep(stored);
    EXPECT_TRUE(tm.IsRecovered());
    EXPECT_EQ(tm.GetUncertaintyUs(), 2000000u + 5000u);
    EXPECT_EQ(tm.State().gpsWeek, 2300);
    EXPECT_EQ(tm.State().gpsTowMs, 100050000u);
    EXPECT_EQ(tm.State().refLms, 7000u);
    EXPECT_EQ(tm.State().rtcLow, stored.rtcLow + 50000);
    EXPECT_EQ(tm.State().sleepSeconds, 50u);
    EXPECT_TRUE(tm.State().utcOffsetSet);
    EXPECT_EQ(tm.GetUtcOffsetSource(), TpPeTimeManager::kUtcSrcStored);
    EXPECT_TRUE(tm.State().glnsSet);
    EXPECT_TRUE(tm.GetSleepSnapshot().valid);
    ASSERT_EQ(links.dopplerVerdicts.size(), 1u);
    EXPECT_TRUE(links.dopplerVerdicts[0]);
    // At most once.
    tm.RecoverFromSleep(StoredState(2301, 0, 1000));
    EXPECT_EQ(tm.State().gpsWeek, 2300);
}

// A time first set in this run (nothing recovered) keeps the chip's RTC count of its reference
// LMS, counted on from the chip's start-up: the state it leaves bridges the next run's sleep.
TEST_F(LeapSeconds, TimeFirstSetInThisRunKeepsTheRtcCountOfItsReference)
{
    TpPeTimeManager tm(&links, 0);
    tm.SetMeStartupTimeInfo(1000, 0xFFFFF000u, 3, true);
    tm.SetCurrentAsicLms(9000);
    tm.InitializeWithGpsTime(9000, 2300, 100000000, 2000000);
    EXPECT_EQ(tm.State().refLms, 9000u);
    EXPECT_EQ(tm.State().rtcLow, 0xFFFFF000u + 8000u); // the low word wrapped
    EXPECT_EQ(tm.State().rtcHigh, 4);

    TpPeTimeManager next(&links, 0);
    next.SetMeStartupTimeInfo(700, tm.State().rtcLow + 40000, tm.State().rtcHigh, true);
    next.RecoverFromSleep(tm.State());
    EXPECT_TRUE(next.IsRecovered());
    EXPECT_EQ(next.State().sleepSeconds, 40u);
    EXPECT_EQ(next.State().gpsTowMs, 100040000u);
}

TEST_F(LeapSeconds, SleepsThatCannotBeBridged)
{
    struct Case {
        const char* what;
        uint32_t sleepMs;
        bool rtcValid;
        uint32_t storedUncUs;
        const char* reason;
    };
    const Case cases[] = {
        {"8 days", 8u * 86400000u, true, 2000000, "sleep time too long (8.00 days)"},
        {"no RTC", 50000, false, 2000000, "sleep time could not be determined"},
        {"unknown stored time", 50000, true, 0xFFFFFFFFu, "time unc too big"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.sink.lines.clear();
        links.dopplerVerdicts.clear();
        TpPeTimeManager tm(&links, 0);
        const TpPeTimeState stored = StoredState(2300, 100000000, c.storedUncUs);
        tm.SetMeStartupTimeInfo(7000, stored.rtcLow + c.sleepMs, stored.rtcHigh, c.rtcValid);
        tm.RecoverFromSleep(stored);
        EXPECT_FALSE(tm.IsRecovered());
        EXPECT_FALSE(tm.IsTimeKnown());
        EXPECT_EQ(tm.State().sleepSeconds, 0u);
        EXPECT_TRUE(links.dopplerVerdicts.empty());
        EXPECT_NE(log.sink.Joined().find(std::string("could not recover due to ") + c.reason),
            std::string::npos)
            << log.sink.Joined();
    }
}

TEST_F(LeapSeconds, SleepOverAQuarterEndDropsTheStoredOffset)
{
    // Stored at 12:00 on 2024-03-30 (week 2307 began on 2024-03-24); two days of sleep.
    const TpPeTimeState stored = StoredState(2307, (6 * 86400 + 12 * 3600) * 1000u, 2000000);
    TpPeTimeManager tm(&links, 0);
    tm.SetMeStartupTimeInfo(7000, stored.rtcLow + 2 * 86400000u, stored.rtcHigh, true);
    tm.RecoverFromSleep(stored);
    EXPECT_TRUE(tm.IsRecovered());
    EXPECT_EQ(tm.State().gpsWeek, 2308);
    EXPECT_FALSE(tm.State().utcOffsetSet);
    EXPECT_FALSE(tm.State().glnsSet);
    ASSERT_EQ(links.dopplerVerdicts.size(), 1u);
    EXPECT_FALSE(links.dopplerVerdicts[0]); // 172800 s is not below 100 s

    // The same sleep a day earlier stays inside the quarter: the offset comes back.
    TpPeTimeState earlier = stored;
    earlier.gpsTowMs -= 3 * 86400000u;
    TpPeTimeManager ok(&links, 0);
    ok.SetMeStartupTimeInfo(7000, earlier.rtcLow + 2 * 86400000u, earlier.rtcHigh, true);
    ok.RecoverFromSleep(earlier);
    EXPECT_TRUE(ok.State().utcOffsetSet);
}

// Before any source tells the offset, the fixes' UTC takes the leap seconds of the known date
// (or the offset last known), so that it does not start as GPS time and step back when the
// UTC page comes; the provisional offset marks nothing set, and every source replaces it.
TEST_F(LeapSeconds, UntilASourceTellsTheFixesTakeTheKnownOffsetOrTheDates)
{
    TpSetUtcOffsetMs(0);
    TpPeTimeManager tm(&links, 0);
    // 2011-09-13 18:40:00 GPS (week 1653 began on Sunday 2011-09-11): 15 leap seconds then.
    tm.InitializeWithGpsTime(1000, 1653, 240000000, 1000);
    EXPECT_EQ(TpGetUtcOffsetMs(), 15000);
    EXPECT_FALSE(tm.State().utcOffsetSet);
    EXPECT_FALSE(tm.State().glnsSet); // GLONASS time needs an offset known to be right
    EXPECT_EQ(tm.GetUtcOffsetSource(), TpPeTimeManager::kUtcSrcNone);
    TpUtcCalendarRec utc;
    tm.LmsToGpsTimeRec(1000, &utc);
    EXPECT_EQ(utc.year * 10000 + utc.month * 100 + utc.day, 20110913);
    EXPECT_EQ(utc.hour * 10000 + utc.minute * 100 + utc.second, 183945);
    // The UTC page's count replaces it (the simulated sky of an other world could say 17).
    links.hasUtcModel = true;
    links.utcSeconds = 17;
    tm.UpdateLeapSecFromUtcModel();
    EXPECT_TRUE(tm.State().utcOffsetSet);
    EXPECT_EQ(TpGetUtcOffsetMs(), 17000);
    // Time lost and found again: the offset last known stands, not the table's.
    links.hasUtcModel = false;
    tm.Reset();
    tm.InitializeWithGpsTime(5000, 1653, 250000000, 1000);
    EXPECT_FALSE(tm.State().utcOffsetSet);
    EXPECT_EQ(TpGetUtcOffsetMs(), 17000);

    // A state stored before a sleep over a quarter end: its offset is not restored as set, but
    // is the one the fixes take until a source tells (here 16 s, against the table's 18).
    TpSetUtcOffsetMs(0);
    TpPeTimeState stored = StoredState(2307, (6 * 86400 + 12 * 3600) * 1000u, 2000000);
    stored.utcOffsetMs = 16000;
    TpPeTimeManager slept(&links, 0);
    slept.SetMeStartupTimeInfo(7000, stored.rtcLow + 2 * 86400000u, stored.rtcHigh, true);
    slept.RecoverFromSleep(stored);
    EXPECT_FALSE(slept.State().utcOffsetSet);
    EXPECT_EQ(TpGetUtcOffsetMs(), 16000);
    // Without a stored offset the same time takes the date's 18 s.
    TpSetUtcOffsetMs(0);
    stored.utcOffsetSet = 0;
    TpPeTimeManager cold(&links, 0);
    cold.SetMeStartupTimeInfo(7000, stored.rtcLow + 2 * 86400000u, stored.rtcHigh, true);
    cold.RecoverFromSleep(stored);
    EXPECT_EQ(TpGetUtcOffsetMs(), 18000);
}

// The table of leap seconds against the system's list (IERS's leap-seconds.list of tzdata):
// every count from 1981 on, from its first second on and not a second before.
TEST(LeapSecondTable, AgreesWithTheSystemsLeapSecondList)
{
    const char* path = "/usr/share/zoneinfo/leap-seconds.list";
    FILE* f = fopen(path, "r");
    ASSERT_NE(f, nullptr) << path << " is missing: install the package tzdata";
    char line[256];
    int checked = 0, last = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        long long ntp = 0;
        int taiMinusUtc = 0;
        if (line[0] == '#' || sscanf(line, "%lld %d", &ntp, &taiMinusUtc) != 2)
            continue;
        const int gpsMinusUtc = taiMinusUtc - 19; // TAI - GPS is 19 s
        if (gpsMinusUtc <= 0)
            continue; // before the GPS epoch
        // NTP seconds (from 1900) of 00:00:00 UTC of that day, on the GPS scale from 1980-01-06.
        const long long gps = ntp - 2208988800LL - 315964800LL + gpsMinusUtc;
        EXPECT_EQ(TpLeapSecondsAtGpsSeconds(gps), gpsMinusUtc) << line;
        EXPECT_EQ(TpLeapSecondsAtGpsSeconds(gps - 1), gpsMinusUtc - 1) << line;
        last = gpsMinusUtc;
        ++checked;
    }
    fclose(f);
    EXPECT_GE(checked, 18);
    // No leap second the list knows is missing from the table's end.
    EXPECT_EQ(TpLeapSecondsAtGpsSeconds(1LL << 40), last);
}

TEST_F(LeapSeconds, QuarterEnds)
{
    TpLeapSecModel model;
    model.Set(TpTimeSpan::FromSecondsOnly(18));
    TpPeTimeManager tm(&links, 0);
    struct Case {
        TpCalendarTime at, end;
    };
    const Case cases[] = {
        {{2024, 1, 1, 0, 0, 0}, {2024, 3, 31, 0, 0, 0}},
        {{2024, 3, 31, 23, 59, 59}, {2024, 3, 31, 0, 0, 0}},
        {{2024, 4, 1, 0, 0, 0}, {2024, 6, 30, 0, 0, 0}},
        {{2024, 9, 30, 12, 0, 0}, {2024, 9, 30, 0, 0, 0}},
        {{2024, 12, 31, 23, 0, 0}, {2024, 12, 31, 0, 0, 0}},
        {{2009, 6, 1, 0, 0, 0}, {2012, 3, 31, 0, 0, 0}}, // never before 2012-03-31
    };
    for (const Case& c : cases) {
        const TpTimeStamp q = tm.QuarterEnd(TpTimeStamp::FromCalendar(c.at, &model));
        EXPECT_EQ(q.ToCalendar(), c.end) << c.at.year << "-" << int(c.at.month);
    }
}

} // namespace
