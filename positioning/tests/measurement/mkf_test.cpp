// Measurement Kalman filter of the receiver clock against synthetic truth (a drifting clock,
// a frequency jump, noisy measurements with a fixed seed), its whole-millisecond handling,
// measurements taken from satellites with and without aid, its hand-over to the clock model,
// and the clock-rate monitor.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "FakeLogSink.h"
#include "TpMeMkf.h"
#include "TpMeSatAidMgr.h"
#include "TpMeSigMeas.h"

namespace {

// Measurements the test makes up for each satellite.
struct FakeSource : TpMeMkfSource {
    TpMeasSv record;
    const TpMeasSv& GetSigMeasForClockModel(uint16_t svId, uint32_t) override
    {
        record.svId = svId;
        return record;
    }
};

struct MkfTest : testing::Test {
    PublishedLog log{0x0F}; // errors and warnings only: the filter logs a lot at debug levels
    TpMeSatAidMgr aid;
    TpMeClkModMgr clk;
    FakeSource source;
    TpMeMkf mkf{&aid, &clk, &source};
};

TEST_F(MkfTest, FirstGpsMeasurementResolvesWholeMillisecondsWithItsFixedGain)
{
    mkf.UpdateGps(0.0003, 1e-12, 1000, TP_MKF_GPS_MS | TP_MKF_GPS_SUBMS);
    EXPECT_NEAR(mkf.Gps().x, 0.0002985, 1e-15);
    EXPECT_DOUBLE_EQ(mkf.Gps().k, 0.995);
    EXPECT_NEAR(mkf.Gps().p, 0.005 * 2.5e-7, 1e-20);

    // Same epoch, no whole milliseconds: only the part within a millisecond moves X, so a
    // measurement 3 ms away changes nothing.
    const double before = mkf.Gps().x;
    mkf.UpdateGps(before + 0.003, 1e-12, 1000, TP_MKF_GPS_SUBMS);
    EXPECT_NEAR(mkf.Gps().x, before, 1e-12);
    mkf.UpdateGps(before + 0.003 + 1e-6, 1e-12, 1000, TP_MKF_GPS_SUBMS);
    EXPECT_GT(mkf.Gps().x, before);
    EXPECT_LT(mkf.Gps().x, before + 1e-6);
}

TEST(Mkf, ResidualIsSplitAtTheNearestWholeMillisecond)
{
    // After a first measurement at 0 the filter variance one second later is 1.275e-9; a
    // measurement of that variance gets gain one half on the part within a millisecond, while
    // whole milliseconds are taken whole.
    struct Case {
        double z;
        double x;
    };
    const Case cases[] = {
        {0.0003, 0.00015}, {0.0007, 0.00085},                     // 1 ms - 0.3 ms
        {-0.0007, -0.00085}, {0.0123, 0.01215}, {0.0128, 0.0129}, // 13 ms - 0.2 ms
    };
    for (const Case& c : cases) {
        PublishedLog log{0x0F};
        TpMeMkf mkf(nullptr, nullptr, nullptr);
        mkf.UpdateGps(0.0, 1e-12, 0, TP_MKF_GPS_MS | TP_MKF_GPS_SUBMS);
        mkf.UpdateGps(c.z, 1.275e-9, 1000, TP_MKF_GPS_MS | TP_MKF_GPS_SUBMS);
        EXPECT_NEAR(mkf.Gps().k, 0.5, 1e-12);
        EXPECT_NEAR(mkf.Gps().x, c.x, 1e-12) << c.z;
    }
}

TEST_F(MkfTest, DriftProcessNoiseAndCeiling)
{
    mkf.UpdateDrift(1e-7, 1e-16, 0, TP_MKF_FREQ);
    const double p = mkf.Drift().p;
    mkf.UpdateDrift(1e-7, 1e-16, 1000, TP_MKF_FREQ);
    EXPECT_NEAR(mkf.Drift().q, 1.25e-9 * 1.25e-9, 1e-30);
    EXPECT_LE(p, 5e-6 * 5e-6);

    mkf.Reset();
    mkf.UpdateDrift(1e-7, 1.0, 0, TP_MKF_FREQ);
    mkf.UpdateDrift(1e-7, 1.0, 100000000, TP_MKF_FREQ);
    EXPECT_LE(mkf.Drift().p, 5e-6 * 5e-6) << "never above the oscillator's limit";

    double drift = 0.0;
    double sigma = 0.0;
    mkf.OverrideDrift(5000, 2e-7, 1e-18);
    ASSERT_TRUE(mkf.GetDrift(5000, &drift, &sigma));
    EXPECT_EQ(drift, 2e-7);
    EXPECT_NEAR(sigma, 1e-9, 1e-18);
    ASSERT_TRUE(mkf.GetDrift(15000, &drift, &sigma));
    EXPECT_NEAR(sigma, 1e-9 + 1e-8, 1e-18) << "10 s later";
    mkf.ResetDrift();
    EXPECT_FALSE(mkf.GetDrift(15000, &drift, &sigma));
}

TEST_F(MkfTest, UpdateBeforeTheFiltersEpochIsAnAssertion)
{
    mkf.UpdateDrift(0.0, 1e-16, 5000, TP_MKF_FREQ);
    mkf.UpdateDrift(0.0, 1e-16, 4000, TP_MKF_FREQ);
    EXPECT_FALSE(log.sink.asserts.empty());
}

TEST_F(MkfTest, TracksADriftingClockAndAFrequencyJump)
{
    std::mt19937 rng(1234);
    std::normal_distribution<double> dopNoise(0.0, 5e-9);
    std::normal_distribution<double> timeNoise(0.0, 1e-7);
    double trueDrift = 1.2e-7;
    double trueBias = 0.0123; // s against GPS time, within one data bit
    const int kSatellites = 6;
    for (int epoch = 0; epoch < 60; ++epoch) {
        if (epoch == 30)
            trueDrift = -0.8e-7; // a jump of 200 ppb
        const uint32_t t = 1000u * static_cast<uint32_t>(epoch);
        if (epoch > 0)
            trueBias -= trueDrift; // one second at the drift
        for (int s = 0; s < kSatellites; ++s) {
            mkf.UpdateDrift(trueDrift + dopNoise(rng), 5e-9 * 5e-9, t, TP_MKF_FREQ);
            mkf.UpdateGps(trueBias + timeNoise(rng), 1e-14, t, TP_MKF_GPS_MS | TP_MKF_GPS_SUBMS);
        }
        const double dErr = std::fabs(mkf.Drift().x - trueDrift);
        const double tErr = std::fabs(mkf.Gps().x - trueBias);
        if ((epoch >= 5 && epoch < 30) || epoch >= 35) {
            // The filter's variance never drops below the epoch's best measurement variance,
            // so it settles within about one measurement's noise (5 ppb) of the truth.
            EXPECT_LT(dErr, 1.5e-8) << "epoch " << epoch;
            EXPECT_LT(tErr, 2e-7) << "epoch " << epoch;
        }
        EXPECT_LT(tErr, 1e-6) << "the clock is never lost: epoch " << epoch;
    }
    TpMeClkAid state;
    state.timeLms = 59000;
    mkf.GetState(state, TP_MKF_GPS_MS | TP_MKF_GPS_SUBMS | TP_MKF_FREQ);
    EXPECT_NEAR(state.gpsBias, trueBias, 2e-7);
    EXPECT_NEAR(state.oscOffset, trueDrift, 1.5e-8);
    EXPECT_TRUE(state.flags.IsSet(TP_CLK_GPS_BIT));
    EXPECT_TRUE(state.flags.IsSet(TP_CLK_OSC));
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST_F(MkfTest, MeasurementsNeedUsableAidAndAClearCodePeak)
{
    TpMeSatAidSet set;
    for (TpMeSatAid& a : set.aid)
        a.svId = TP_ME_SV_UNUSED;
    const uint16_t ids[4] = {5, 40, 60, 7};
    for (int i = 0; i < 4; ++i) {
        TpMeSatAid& a = set.aid[i];
        a.svId = ids[i];
        if (ids[i] != 7) {
            a.signals.Set(TP_SATAID_USABLE_A);
            a.signals.Set(TP_SATAID_USABLE_B);
        }
        a.rxTimeOffsetS = 0.071;
        a.rxTimeOffsetUncS = 1e-6;
        a.doppler = 2e-6;
        a.dopplerUnc = 1e-8;
    }
    set.refTimeMs = 10000;
    aid.SetSatAidSet(set);

    source.record.Init(5);
    source.record.flags.Set(TP_MEAS_CL);
    source.record.flags.Set(TP_MEAS_BL);
    source.record.rstBias = 10.0 + 0.071 + 0.0042; // the clock is 4.2 ms off
    source.record.rstBiasErr = 1e-7;
    source.record.dop = 2e-6 - 1e-7;
    source.record.dopErr = 5e-9;

    EXPECT_EQ(mkf.ProcessMeasurement(5, 10000), TP_MKF_GPS_MS | TP_MKF_GPS_SUBMS | TP_MKF_FREQ);
    EXPECT_NEAR(mkf.Gps().x, 0.0042, 2e-5);
    EXPECT_NEAR(mkf.Drift().x, 1e-7, 1e-9);
    EXPECT_EQ(mkf.ProcessMeasurement(60, 10000), TP_MKF_GLNS_MS | TP_MKF_GLNS_SUBMS | TP_MKF_FREQ);
    EXPECT_EQ(mkf.ProcessMeasurement(40, 10000), 0) << "SBAS";
    EXPECT_EQ(mkf.ProcessMeasurement(7, 10000), 0) << "aid not usable";
    EXPECT_EQ(mkf.ProcessMeasurement(9, 10000), 0) << "no aid";
    source.record.flags.Set(TP_MEAS_XCOR);
    EXPECT_EQ(mkf.ProcessMeasurement(5, 10000), 0) << "cross-correlation suspect";
    source.record.flags.Reset(TP_MEAS_XCOR);
    source.record.flags.Reset(TP_MEAS_BL);
    EXPECT_EQ(mkf.ProcessMeasurement(5, 10000), TP_MKF_GPS_SUBMS | TP_MKF_FREQ);
    source.record.flags.Reset(TP_MEAS_CL);
    EXPECT_EQ(mkf.ProcessMeasurement(5, 10000), 0) << "no code peak";
}

TEST_F(MkfTest, PublishedStateReachesTheClockModelOnceTheFrequencyIsFine)
{
    for (uint32_t t = 0; t <= 5000; t += 1000) {
        for (int s = 0; s < 4; ++s)
            mkf.UpdateDrift(1.5e-7, 5e-9 * 5e-9, t, TP_MKF_FREQ);
        mkf.UpdateGps(0.0025, 1e-14, t, TP_MKF_GPS_MS | TP_MKF_GPS_SUBMS);
        mkf.PublishState(t, TP_MKF_GPS_MS | TP_MKF_GPS_SUBMS | TP_MKF_FREQ);
    }
    EXPECT_TRUE(clk.Model().flags.IsSet(TP_CLK_OSC));
    EXPECT_NEAR(clk.Model().oscOffset, 1.5e-7, 1e-9);
    EXPECT_TRUE(clk.Model().flags.IsSet(TP_CLK_GPS_BIT));
    EXPECT_NEAR(clk.Model().gpsBias, 0.0025, 1e-7);

    // An epoch without measurements only carries the model forward.
    mkf.SendEmptyEpoch(6000);
    EXPECT_EQ(clk.Model().timeLms, 6000u);
    EXPECT_NEAR(clk.Model().gpsBias, 0.0025 - 1.5e-7, 1e-7);
}

TEST(ClkRateMon, FastChangingOscillatorRaisesTheHighRateCount)
{
    PublishedLog log{0x0F};
    TpMeClkRateMon mon(nullptr);
    mon.ReportFrequency(0.0, 1000);
    mon.ReportFrequency(20e-9, 2000);
    EXPECT_NEAR(mon.Status().filteredRate, 6e-9, 1e-15);
    mon.ReportFrequency(40e-9, 3000);
    EXPECT_NEAR(mon.Status().filteredRate, 10.2e-9, 1e-15);
    EXPECT_EQ(mon.Status().highRateCount, 2);
    EXPECT_EQ(mon.Status().highRateCopy, 2);

    // A gap of more than ten seconds starts counting again.
    mon.ReportFrequency(40e-9, 14000);
    EXPECT_EQ(mon.Status().highRateCount, 0);
    EXPECT_EQ(mon.Status().sampleCount, 0);
}

TEST(ClkRateMon, DopplerEstimateSmoothsAidedMinusMeasured)
{
    PublishedLog log{0x0F};
    TpMeSatAidMgr aid;
    TpMeSatAidSet set;
    for (TpMeSatAid& a : set.aid)
        a.svId = TP_ME_SV_UNUSED;
    set.aid[0].svId = 3;
    set.aid[0].doppler = 1e-6;
    set.aid[0].dopplerUnc = 1e-9;
    set.aid[1].svId = 40;
    aid.SetSatAidSet(set);
    TpMeClkRateMon mon(&aid);
    EXPECT_FALSE(mon.EstimateFromDoppler(40, 0.0, 1e-9, 0.0)) << "SBAS is not used";
    EXPECT_FALSE(mon.EstimateFromDoppler(4, 0.0, 1e-9, 0.0)) << "no aid";
    ASSERT_TRUE(mon.EstimateFromDoppler(3, 0.9e-6, 1e-9, 0.0));
    EXPECT_NEAR(mon.Status().dopplerFreq, 1e-7, 1e-15);
    ASSERT_TRUE(mon.EstimateFromDoppler(3, 0.8e-6, 1e-9, 0.0));
    // Equal variances: gain one half.
    EXPECT_NEAR(mon.Status().dopplerFreq, 1.5e-7, 1e-15);
    EXPECT_EQ(mon.Status().estimateCount, 3u);
}

} // namespace
