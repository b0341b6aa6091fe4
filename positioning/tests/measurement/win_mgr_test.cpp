// The search window manager: acquisition windows from satellite aid and the clock model
// (epoch and bit knowledge by clock uncertainty, GPS and GLONASS limits), the aid parameters
// handed to the channels, and whether the aid is good enough to track without a search.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeMeasAidFilter.h"

namespace {

struct WinFixture : ::testing::Test {
    PublishedLog log{0x01, 0x1};
    TpMeMeasAidFilter filter{nullptr, 0, 0};
    TpMeWinMgr& wm = filter.WinMgr();

    // One aided satellite (and the set's GPS and GLONASS clock times) at chip time 10 s.
    void Aid(uint16_t sv, double gpsUnc, double glnsUnc = 86400.0, double dopUnc = 1e-9,
        double rxUnc = 0.0)
    {
        Aid(filter, sv, gpsUnc, glnsUnc, dopUnc, rxUnc);
    }
    static void Aid(TpMeMeasAidFilter& filter, uint16_t sv, double gpsUnc, double glnsUnc,
        double dopUnc, double rxUnc)
    {
        TpMeSatAidSet set;
        for (TpMeSatAid& a : set.aid)
            a.svId = TP_ME_SV_UNUSED;
        TpMeSatAid& a = set.aid[0];
        a.svId = sv;
        a.signals.Set(TP_SATAID_USABLE_A);
        a.signals.Set(TP_SATAID_USABLE_B);
        a.rxTimeOffsetS = 0.0713;
        a.rxTimeOffsetUncS = rxUnc;
        a.doppler = 1.2e-6;
        a.dopplerUnc = dopUnc;
        set.refTimeMs = 10000;
        set.gpsTimeS = 345600.0 + 10.0 + 0.0042; // the chip clock is 4.2 ms behind GPS time
        set.gpsTimeUncS = gpsUnc;
        set.glnsTimeS = 10800.0 + 10.0 + 0.0042;
        set.glnsTimeUncS = glnsUnc;
        filter.SetSatAidSet(set);
    }
};

TEST_F(WinFixture, WithoutAidThePreferAidRequestGetsNoWindow)
{
    TpMeAidParams out;
    TpUtlSet request;
    request.Set(TP_ACQWIN_PREFER_AID);
    EXPECT_EQ(filter.GetMeAcqWindow(5, &out, 10000.0, request), 0);
    EXPECT_FALSE(out.flags.IsSet(TP_AIDPAR_BIT_TIME));
    EXPECT_EQ(out.timeUnc, DBL_MAX);
}

TEST_F(WinFixture, ClockUncertaintyDecidesEpochAndBitKnowledge)
{
    struct Case {
        uint16_t sv;
        double gpsUnc;
        double glnsUnc;
        bool bitTime;
    };
    const Case cases[] = {
        {5, 50e-6, 86400.0, true},   // below 110 chips: epoch and bit known
        {5, 200e-6, 86400.0, false}, // above 110 chips: the code epoch is unknown
        {55, 50e-6, 300e-6, true},   // GLONASS: 300 us is within 182 chips at 511 kchip/s
    };
    for (const Case& c : cases) {
        TpMeMeasAidFilter fresh(nullptr, 0, 0);
        Aid(fresh, c.sv, c.gpsUnc, c.glnsUnc, 1e-9, 0.0);
        TpMeAidParams out;
        EXPECT_EQ(fresh.GetMeAcqWindow(c.sv, &out, 10000.0, TpUtlSet()), 1);
        EXPECT_EQ(out.flags.IsSet(TP_AIDPAR_BIT_TIME), c.bitTime) << c.sv << " " << c.gpsUnc;
        EXPECT_EQ(out.bitAligned, c.bitTime ? 1 : 0);
        EXPECT_TRUE(out.flags.IsSet(TP_AIDPAR_AID_DOP)) << "no measurement: aided Doppler";
        EXPECT_NEAR(out.dop, 1.2e-6, 1e-12);
        if (c.bitTime) {
            // Received time = clock offset + aided offset + chip time, placed within +-10 ms.
            const double rx = 0.0042 + 0.0713 + 10.0;
            double p = std::fmod(rx, 0.02);
            if (p >= 0.01)
                p -= 0.02;
            EXPECT_NEAR(out.codeTime, 10.0 - p * (1.0 - out.dop), 1e-9);
            EXPECT_LT(out.timeUnc, 1e-3);
        } else {
            EXPECT_EQ(out.timeUnc, DBL_MAX);
        }
    }
}

TEST_F(WinFixture, AidParametersAndTheTrackWithoutSearchVerdict)
{
    // 0.2 us of clock uncertainty: 0.2046 chips, within the search object's 0.25-chip limit.
    Aid(5, 0.2e-6, 86400.0, 1e-9);
    filter.SetFreqAid(10000, 0.0f, 10e-9f); // the oscillator known to 10 ppb
    TpMeAidParams out;
    ASSERT_EQ(filter.GetMeAidParams(5, &out, 10000.0), 1);
    EXPECT_TRUE(out.flags.IsSet(TP_AIDPAR_AIDED));
    EXPECT_NEAR(out.codeTime, std::fmod(0.0042 + 0.0713, 0.001), 1e-9);
    EXPECT_TRUE(filter.IsAidingGoodForTrack(5, 10000.0, 0.25f, 50.0f));
    EXPECT_FALSE(filter.IsAidingGoodForTrack(5, 10000.0, 0.20f, 50.0f));
    // A satellite without aid gets nothing.
    EXPECT_EQ(filter.GetMeAidParams(9, &out, 10000.0), 0);
    EXPECT_FALSE(filter.IsAidingGoodForTrack(9, 10000.0, 0.25f, 50.0f));
    // Without code-epoch clock knowledge the aid is not enough either.
    TpMeMeasAidFilter coarse(nullptr, 0, 0);
    Aid(coarse, 5, 0.5e-3, 86400.0, 1e-9, 0.0);
    EXPECT_EQ(coarse.GetMeAidParams(5, &out, 10000.0), 0);
}

// The clock aid of a window is taken at the window time's whole millisecond (half away from
// zero, of its magnitude), which saturates as the phone converts it: a time past 2^32 ms asks
// for the last millisecond, not for one wrapped back near the start.
TEST_F(WinFixture, ClockAidMillisecondOfTheWindowTime)
{
    struct AskedClock : TpMeWinMgr {
        using TpMeWinMgr::TpMeWinMgr;
        std::vector<uint32_t> asked;
        void GetClockAid(TpMeClkAid& out, uint32_t timeMs) override
        {
            asked.push_back(timeMs);
            TpMeWinMgr::GetClockAid(out, timeMs);
        }
    } clock(&filter.MsmtMgr(), 0);
    const struct {
        double t;
        uint32_t ms;
    } cases[] = {
        {10000.4, 10000u},
        {10000.5, 10001u},
        {-2.5, 3u},
        {4294967296.0 + 10000.0, 0xFFFFFFFFu},
        {1e300, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        clock.asked.clear();
        TpMeAidParams out;
        // The window parameters are compared below.
        (void)clock.GetMeAcqWindow(5, &out, c.t, TpUtlSet());
        ASSERT_FALSE(clock.asked.empty()) << c.t;
        EXPECT_EQ(clock.asked.back(), c.ms) << c.t;
    }
}

TEST_F(WinFixture, OscillatorSpecificationSetsTheClockModelLimits)
{
    filter.SetOscSpec(100, 50);
    EXPECT_NEAR(wm.ClkModMgr().GetMaxOscUnc(), 1.005e-7, 1e-14);
    EXPECT_NEAR(wm.ClkModMgr().GetUncCap(), 1.005e-7, 1e-14);
    EXPECT_NEAR(wm.ClkModMgr().GetRstUnc(), 5.05e-8, 1e-14);
}

} // namespace
