// The receiver clock model: propagation against a synthetic oscillator (bias drift and growth
// of the uncertainties), loss of bit sync, frequency and time aids, trust in the position
// engine's frequency, the reset cap, and the events its listener sees.
#include <gtest/gtest.h>

#include <vector>

#include "FakeLogSink.h"
#include "TpMeClkModMgr.h"

namespace {

struct Listener : TpMeClkListener {
    std::vector<std::pair<int, std::vector<int>>> calls;
    void OnClockEvent(int kind, const TpUtlSet& events) override
    {
        std::vector<int> bits;
        for (int b = 1; b <= 13; ++b) {
            if (events.IsSet(static_cast<uint32_t>(b)))
                bits.push_back(b);
        }
        calls.emplace_back(kind, bits);
    }
};

struct Factory : TpMeClkWindowQuery {
    bool on = false;
    bool IsFactoryWindow() const override { return on; }
};

TpMeClkAid FrequencyAid(uint32_t t, double offset, double unc)
{
    TpMeClkAid a;
    a.timeLms = t;
    a.flags.Set(TP_CLK_OSC);
    a.oscOffset = offset;
    a.oscUnc = unc;
    return a;
}

TpMeClkAid GpsTime(uint32_t t, double bias, double unc, bool bitSync)
{
    TpMeClkAid a;
    a.timeLms = t;
    a.flags.Set(TP_CLK_GPS_SEP);
    if (bitSync)
        a.flags.Set(TP_CLK_GPS_BIT);
    a.gpsBias = bias;
    a.gpsUnc = unc;
    return a;
}

struct ClockModelTest : testing::Test {
    PublishedLog log;
    Factory factory;
    TpMeClkModMgr clk{&factory};
    Listener listener;

    ClockModelTest() { clk.SetListener(&listener); }
};

TEST_F(ClockModelTest, PropagationFollowsTheOscillator)
{
    TpMeClkAid out;
    clk.Propagate(out, 5000);
    EXPECT_EQ(out.timeLms, 5000u) << "an unknown model only moves in time";
    EXPECT_EQ(out.oscUnc, 5e-6);
    EXPECT_EQ(clk.LastMsmtTime(), 0xFFFFFFFFu);

    const double offset = 1e-7; // the chip clock runs 100 ppb fast
    clk.InputPe(1000, FrequencyAid(1000, offset, 1e-7));
    clk.InputPe(1000, GpsTime(1000, 0.0003, 2e-6, true));
    ASSERT_TRUE(clk.Model().flags.IsSet(TP_CLK_OSC));
    ASSERT_TRUE(clk.Model().flags.IsSet(TP_CLK_GPS_BIT));

    clk.Propagate(out, 11000);
    EXPECT_NEAR(out.oscUnc, 1e-7 + 5e-9, 1e-18);
    EXPECT_NEAR(out.gpsUnc, 2e-6 + 1e-6, 1e-15);
    // Truth: 10 s at 100 ppb moves the bias by 1 us the other way.
    EXPECT_NEAR(out.gpsBias, 0.0003 - 10.0 * offset, 1e-15);
    EXPECT_TRUE(out.flags.IsSet(TP_CLK_GPS_SEP));
    EXPECT_TRUE(out.flags.IsSet(TP_CLK_GPS_BIT));

    // Backwards in time the uncertainty grows too; across a wrap of the chip milliseconds the
    // step is the short one.
    clk.Propagate(out, 0);
    EXPECT_NEAR(out.gpsUnc, 2e-6 + 1e-7 * 1.0, 1e-15);

    // Enough time and the bias is no longer known within a code epoch or a millisecond.
    clk.Propagate(out, 1000 + 1200 * 1000);
    EXPECT_FALSE(out.flags.IsSet(TP_CLK_GPS_SEP));
    EXPECT_FALSE(out.flags.IsSet(TP_CLK_GPS_BIT));
    EXPECT_LE(out.oscUnc, clk.GetUncCap());
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST_F(ClockModelTest, BitSyncOlderThanThreeMinutesIsLost)
{
    clk.InputPe(0, FrequencyAid(1000, 0.0, 1e-9));
    clk.InputPe(0, GpsTime(1000, 0.0001, 1e-8, true));
    TpMeClkAid out;
    clk.Propagate(out, 1000 + 179000);
    EXPECT_TRUE(out.flags.IsSet(TP_CLK_GPS_BIT));
    clk.Propagate(out, 1000 + 180000);
    EXPECT_FALSE(out.flags.IsSet(TP_CLK_GPS_BIT));
    EXPECT_TRUE(out.flags.IsSet(TP_CLK_GPS_SEP));
    factory.on = true;
    clk.Propagate(out, 1000 + 180000);
    EXPECT_TRUE(out.flags.IsSet(TP_CLK_GPS_BIT)) << "kept in the factory window";
}

TEST_F(ClockModelTest, FirstFrequencyAndTimeRaiseTheirEvents)
{
    clk.InputPe(500, FrequencyAid(500, 2e-7, 5e-9));
    ASSERT_FALSE(listener.calls.empty());
    EXPECT_EQ(listener.calls[0].first, 1);
    EXPECT_EQ(listener.calls[0].second, (std::vector<int>{4, 5, 11, 12}));
    EXPECT_TRUE(clk.TrustsPe());
    EXPECT_EQ(clk.Model().oscOffset, 2e-7);

    listener.calls.clear();
    clk.InputPe(500, GpsTime(600, 0.0004, 1e-6, true));
    ASSERT_FALSE(listener.calls.empty());
    EXPECT_EQ(listener.calls[0].second, (std::vector<int>{1, 3, 6}));
    EXPECT_EQ(listener.calls.back().first, 2) << "code-epoch sync sends the deferred event";
    EXPECT_EQ(clk.Model().gpsBias, 0.0004);

    // A code-epoch time (no bit sync) is kept modulo 1 ms on a model without bit sync.
    TpMeClkModMgr other;
    other.InputPe(0, GpsTime(0, -0.0002, 1e-6, false));
    EXPECT_NEAR(other.Model().gpsBias, 0.0008, 1e-15);
    EXPECT_TRUE(other.Model().flags.IsSet(TP_CLK_GPS_SEP));
    EXPECT_FALSE(other.Model().flags.IsSet(TP_CLK_GPS_BIT));
}

TEST_F(ClockModelTest, TrustedFrequencyAidHoldsOffTheFilterForTwoMinutes)
{
    clk.InputPe(10000, FrequencyAid(10000, 1e-7, 5e-9));
    ASSERT_TRUE(clk.TrustsPe());

    TpMeClkAid mkf = FrequencyAid(70000, 3e-7, 5e-9);
    mkf.flags.Set(TP_CLK_GPS_BIT);
    clk.SetClkModFromMkf(mkf);
    EXPECT_EQ(clk.Model().oscOffset, 1e-7)
        << "60 s after the aid the filter's frequency is ignored";

    mkf.timeLms = 131000;
    clk.SetClkModFromMkf(mkf);
    EXPECT_EQ(clk.Model().oscOffset, 3e-7) << "121 s after the aid it is taken";

    // A filter estimate that is not yet fine is not taken at all.
    TpMeClkAid coarse = FrequencyAid(132000, 9e-7, 20e-9);
    clk.SetClkModFromMkf(coarse);
    EXPECT_EQ(clk.Model().oscOffset, 3e-7);
}

TEST_F(ClockModelTest, ResetInputCutsTheUncertaintyToItsCap)
{
    clk.InputPe(0, FrequencyAid(0, 1e-7, 1e-8));
    clk.SetRstUnc(400);
    clk.InputRst(FrequencyAid(1000, 1e-6, 1e-8));
    EXPECT_EQ(clk.Model().oscUnc, 3e-7);
    EXPECT_EQ(clk.GetUncCap(), 3e-7);
    EXPECT_NEAR(clk.Model().oscOffset, 1e-7, 1e-18) << "the reset keeps the model's offset";
    EXPECT_FALSE(clk.TrustsPe());

    // A reset whose offset agrees with the model changes nothing.
    const double before = clk.Model().oscUnc;
    clk.SetRstUnc(4000);
    clk.InputRst(FrequencyAid(2000, 1e-7 + 1e-7, 1e-8));
    EXPECT_EQ(clk.Model().oscUnc, before);
}

TEST_F(ClockModelTest, EventsAndDeferredEvent)
{
    TpMeClkModMgr alone;
    alone.SendDeferredEvent(); // no listener: nothing happens
    clk.SendDeferredEvent();
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].first, 2);
    EXPECT_TRUE(listener.calls[0].second.empty());

    TpUtlSet none;
    clk.LogEvents(none);
    ASSERT_EQ(log.sink.asserts.size(), 1u);
    EXPECT_EQ(log.sink.asserts[0].rfind(TpMeClkModMgr::kAssertSource, 0), 0u);

    // An offset far beyond the oscillator's specification is reported and still taken.
    clk.InputPe(0, FrequencyAid(0, 1e-4, 1e-8));
    EXPECT_EQ(log.sink.asserts.size(), 2u);
    EXPECT_EQ(clk.Model().oscOffset, 1e-4);
}

} // namespace
