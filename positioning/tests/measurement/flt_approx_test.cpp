// The tracking filter block's small filters: the low-signal track filter's frequency-response
// tables and attenuation model, its desired mode and kill decisions; the carrier-smoothed code
// filter against a synthetic noisy code with a known carrier; the multipath detector's
// classes and latch.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "FakeLogSink.h"
#include "TpDspBase.h"
#include "TpDspFltApprox.h"

namespace {

struct Owner : TpDspBase {
    explicit Owner(uint8_t sv)
        : TpDspBase(
            &Initial, sv, 1, false, 0, false, 0, nullptr, nullptr, nullptr, nullptr, TpUtlSet())
    { }
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent*)
    {
        me->InitTran(&Idle);
        return nullptr;
    }
    static TpHsmState Idle(TpHsm*, const TpHsmEvent* e)
    {
        return e->sig < Q_USER_SIG ? TpHsmState(&TpHsm::Top) : TpHsmState(nullptr);
    }
};

struct LssFixture : ::testing::Test {
    PublishedLog log{0x01, 0x1};
    LssFixture() { TpHsm::FillReservedEvents(); }
};

TEST_F(LssFixture, FrequencyTablesAndAttenuation)
{
    Owner gps(5);
    TpDspLssTrk f(&gps);
    TpDspLssTrkCfg cfg;
    cfg.coh = 5;
    cfg.blocks = 8;
    f.Configure(cfg);
    const auto& four = f.Block(1);
    EXPECT_EQ(four.n, 4);
    EXPECT_EQ(four.freq[0], 4000);
    EXPECT_EQ(four.freq[25], 0) << "50 Hz is a null of 20 ms";
    EXPECT_EQ(four.freq[20], 1000);
    EXPECT_EQ(four.freq[51], 0);
    // The response against the closed form sin(n pi f T) / sin(pi f T) at a few frequencies.
    for (int k = 0; k < 3; ++k) {
        const auto& b = f.Block(k);
        EXPECT_NEAR(TpDspLssTrk::FreqAtten(b, 0.0), b.n, 1e-9) << "no rate error";
        EXPECT_EQ(TpDspLssTrk::FreqAtten(b, 12801.0 / 672.62213), b.freq[50] / 256000.0);
        for (double hz : {6.0, 14.0, 33.0}) {
            const double x = hz / 672.62213 * 256.0 / 2.0; // m/s that land on hz
            const double want = std::sin(b.n * M_PI * hz * 0.005) / std::sin(M_PI * hz * 0.005);
            EXPECT_NEAR(TpDspLssTrk::FreqAtten(b, x), want, 0.02) << int(b.n) << " " << hz;
        }
    }
    bool clamped = true;
    EXPECT_DOUBLE_EQ(f.RangeAtten(0.0, &clamped), 1.0);
    EXPECT_FALSE(clamped);
    EXPECT_NEAR(f.RangeAtten(293.052 / 2, &clamped), 0.5, 1e-4);
    EXPECT_FALSE(clamped);
    EXPECT_EQ(f.RangeAtten(400.0, &clamped), 0.0);
    EXPECT_TRUE(clamped);
    // GLONASS chips are twice as long.
    Owner glns(55);
    TpDspLssTrk g(&glns);
    g.Configure(cfg);
    EXPECT_NEAR(g.RangeAtten(293.052, &clamped), 0.5, 1e-3);
    EXPECT_DOUBLE_EQ(g.Block(0).codeSpacing, 117.3356);
}

// One update of a filter fed no correlator power (the signal is gone).
LssTrkOut Starved(TpDspLssTrk& f, int32_t code, bool wipeOff, bool glnsData, TpUtlSet* fail)
{
    TpDspLssTrkStart acq;
    const double powers[3] = {0.0, 0.0, 0.0};
    const double accel = 0.0;
    LssTrkIn in;
    in.acq = &acq;
    in.powers = powers;
    in.accel = &accel;
    in.cohCode = &code;
    in.startSs = -160.0f;
    in.wipeOff = wipeOff ? 1 : 0;
    in.glnsDataKnown = glnsData ? 1 : 0;
    LssTrkOut out;
    f.Update(in, &out, fail);
    return out;
}

TEST_F(LssFixture, InvalidRunsKillGlonassWithoutDataSooner)
{
    TpDspLssTrkCfg cfg;
    cfg.coh = 5;
    cfg.blocks = 8;
    struct Case {
        uint8_t sv;
        bool glnsData;
        int updates;
    };
    for (const Case c : {Case{55, false, 5}, Case{55, true, 26}, Case{5, false, 26}}) {
        Owner owner(c.sv);
        TpDspLssTrk f(&owner);
        f.Configure(cfg);
        f.Init(TpDspLssTrkStart());
        TpUtlSet fail;
        int killedAt = 0;
        for (int i = 1; i <= 30 && killedAt == 0; ++i) {
            const LssTrkOut out = Starved(f, 4, false, c.glnsData, &fail);
            EXPECT_EQ(out.valid, 0);
            EXPECT_EQ(out.rangeRmse, 1000.0f);
            if (out.killReason == 2) {
                killedAt = i;
                EXPECT_EQ(out.desiredMode, 5);
            }
        }
        EXPECT_EQ(killedAt, c.updates) << int(c.sv) << " data " << c.glnsData;
        EXPECT_TRUE(fail.IsSet(TP_LSSFAIL_INVALID_RUN));
    }
}

TEST_F(LssFixture, StarvedLevelSinksTowardItsFloorAndAsksForDeeperModes)
{
    Owner owner(5);
    TpDspLssTrk f(&owner);
    TpDspLssTrkCfg cfg;
    cfg.coh = 5;
    cfg.blocks = 8;
    f.Configure(cfg);
    f.Init(TpDspLssTrkStart());
    // A start below -154 dBm begins at -158.5 dBm: LSS straight away asks for VLSS.
    LssTrkOut out = Starved(f, 2, false, false, nullptr);
    EXPECT_EQ(out.invalidReason, 1);
    EXPECT_EQ(out.desiredMode, 3);
    EXPECT_NEAR(out.ss, -158.5f, 0.1f);
    // In VLSS without power the level sinks; with data wipe-off possible the filter asks for
    // DLSS once it is below -161 dBm, and it never goes below the -166.5 dBm floor.
    float previous = out.ss;
    int updates = 0;
    while (out.desiredMode != 4 && updates < 20000) {
        out = Starved(f, 4, true, false, nullptr);
        ASSERT_LE(out.ss, previous + 1e-4f);
        previous = out.ss;
        ++updates;
    }
    EXPECT_EQ(out.desiredMode, 4) << updates;
    EXPECT_LT(out.ss, -161.0f);
    for (int i = 0; i < 20000; ++i)
        out = Starved(f, 8, true, false, nullptr);
    EXPECT_GE(out.ss, -166.5f - 1e-3f);
    EXPECT_EQ(out.desiredMode, 4);
}

TEST(CodeCarrier, SmoothingTracksTheCodeWithAQuarterOfItsNoise)
{
    TpDspCodeCarrTrk f;
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 10.0);
    // A range moving 50 m per update, measured with 10 m noise; the carrier sees the motion.
    double truth = 20000000.0;
    TpDspCodeCarrIn in;
    in.code = truth + noise(rng);
    in.unc = 10.0;
    in.valid[0] = in.valid[1] = in.valid[2] = 1;
    f.Init(in);
    f.Restart();
    double sq = 0.0;
    int n = 0;
    TpDspCodeCarrOut out;
    for (int k = 1; k <= 400; ++k) {
        truth += 50.0;
        in.carrierChange = 50.0;
        in.code = truth + noise(rng);
        f.Update(in, &out);
        ASSERT_EQ(out.valid, 1);
        if (k > 100) {
            sq += (out.code - truth) * (out.code - truth);
            ++n;
        }
    }
    EXPECT_LT(std::sqrt(sq / n), 2.5) << "50-sample smoothing: about 10 / sqrt(99) m";
    EXPECT_EQ(out.unc, 2.5);
    in.valid[1] = 0;
    f.Update(in, &out);
    EXPECT_EQ(out.valid, 0);
    EXPECT_EQ(out.unc, 1000000.0);
}

TEST(Multipath, ClassesAndLatch)
{
    TpDspDetMultpth d;
    TpDspMultpthOut out;
    auto feed = [&](float a, float b, float ss) {
        TpDspMultpthIn in{a, b, ss, 1};
        d.Update(in, &out);
        return out.result;
    };
    EXPECT_EQ(feed(50, 1, -120.0f), 1) << "strong signals count as clean";
    EXPECT_EQ(feed(50, 1, -140.0f), 0) << "too weak to judge";
    for (int i = 0; i < 4; ++i)
        feed(2, 0.1f, -130.0f);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.flag, 0);
    EXPECT_EQ(feed(20, 0.18f, -130.0f), 2) << "one slot within the wider limits only";
    EXPECT_EQ(out.flag, 1) << "latched";
    EXPECT_EQ(out.value, 100.0f);
    EXPECT_EQ(feed(50, 0.5f, -130.0f), 3) << "one slot beyond every limit";
    for (int i = 0; i < 3; ++i)
        feed(2, 0.1f, -130.0f);
    EXPECT_EQ(out.flag, 1) << "four updates after the latch";
    feed(2, 0.1f, -130.0f);
    EXPECT_EQ(out.flag, 0);
}

} // namespace
