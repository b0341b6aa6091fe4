// The DSP filter block: in the normal-signal regime the carrier-smoothed code beats the raw
// code noise after the first fix, weak blocks lose their code peak and Doppler validity; in the
// low-signal regime the block reports its loop bandwidth and corrections; the correction
// record clears.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "FakeLogSink.h"
#include "TpDspBase.h"
#include "TpMeDspFilter.h"
#include "TpMeSrchObjServices.h"

namespace {

struct Services : TpMeSrchObjServices {
    bool firstFix = true;
    bool HasFirstFix() const override { return firstFix; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return true; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 0; }
    void SetChanTime(const TpMeSigMeas&) override { }
};

struct Owner : TpDspBase {
    Owner(uint8_t sv, Services* so)
        : TpDspBase(&Initial, sv, 1, false, 0, false, 0, nullptr, nullptr, so, nullptr, TpUtlSet())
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

constexpr double kC = 299792458.0;
const TpDspSysParams kThresholds = {{-148, -148, -148, -148, -147, -147, 0.05f, 0.05f}};

struct FilterFixture : ::testing::Test {
    PublishedLog log{0x01, 0x1};
    Services so;
    Owner owner{7, &so};
    TpMeDspFilter filter{&owner, &kThresholds, nullptr, &so};
    FilterFixture()
    {
        TpHsm::FillReservedEvents();
        filter.Init(7, 1, 1e-6);
        filter.Setup(false, 20, 10, 20, 2046000, 0);
    }
};

TEST_F(FilterFixture, SmoothedCodeBeatsTheRawNoiseAfterTheFirstFix)
{
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 15.0 / kC); // 15 m of code noise
    const double dop = 1e-6;                                // range rate -300 m/s
    double range = 0.3e-3 * kC;                             // code peak 0.3 ms
    double phase = 0.0;
    double raw = 0.0, smooth = 0.0;
    int n = 0;
    for (int k = 0; k < 300; ++k) {
        TpMeSigMeas m(7);
        m.codePeak = static_cast<float>(range / kC + noise(rng));
        m.dop = dop;
        m.dopUnc = 1e-9;
        m.flags.Set(TP_SIGMEAS_PEAK);
        TpDspFiltIn in;
        in.flags.Set(TP_FILTIN_PEAK_FIT);
        in.snr = 2000.0f;
        in.timeStamp = 100.0 + k * 0.02;
        in.carrierPhase = phase;
        in.pllLocked = 1;
        TpDspFiltOut out;
        const double rawErr = (m.codePeak - range / kC) * kC;
        const TpMeSigMeas r = filter.Update(m, in, &out, false);
        ASSERT_TRUE(r.flags.IsSet(TP_SIGMEAS_PEAK));
        if (k > 100) {
            raw += rawErr * rawErr;
            const double err = (r.codePeak - range / kC) * kC;
            smooth += err * err;
            ++n;
        }
        // The next block: the range moves with the Doppler, the carrier phase with it.
        const double step = -dop * kC * 0.02;
        range += step;
        phase += step / 0.19029367;
    }
    EXPECT_NEAR(std::sqrt(raw / n), 15.0, 3.0);
    EXPECT_LT(std::sqrt(smooth / n), 5.0) << "smoothing over up to 50 blocks";
    EXPECT_FALSE(filter.IsCcReset());
}

TEST_F(FilterFixture, WeakBlocksLoseTheirCodeAndDoppler)
{
    TpMeSigMeas m(7);
    m.codePeak = 0.2e-3f;
    m.dop = 1e-6;
    m.flags.Set(TP_SIGMEAS_PEAK);
    m.flags.Set(TP_SIGMEAS_DOP);
    TpDspFiltIn in;
    in.flags.Set(TP_FILTIN_PEAK_FIT);
    in.snr = 0.01f; // about -153 dBm at 20 ms
    TpDspFiltOut out;
    const TpMeSigMeas r = filter.Update(m, in, &out, false);
    EXPECT_LT(r.ss, -148.0f);
    EXPECT_FALSE(r.flags.IsSet(TP_SIGMEAS_PEAK));
    EXPECT_EQ(r.codePeakUnc, 100000.0f);
    EXPECT_EQ(r.dopUnc, 1000000.0);
    EXPECT_TRUE(filter.IsCcReset());
    EXPECT_FALSE(out.flags.IsSet(TP_FILTOUT_CODE));
}

TEST_F(FilterFixture, LowSignalBlocksSetTheLoopBandwidth)
{
    TpUtlSet fail;
    for (int32_t code : {2, 4}) {
        TpMeSigMeas m(7);
        TpDspFiltIn in;
        in.flags.Set(TP_FILTIN_LSS);
        in.flags.Set(TP_FILTIN_FORCED_WINDOW);
        in.aid.ss = -150.0f;
        in.snr = 1.0f;
        in.lssCoh = static_cast<uint8_t>(code);
        in.lssPrompt = 100000;
        in.timeStamp = 200.0;
        TpDspFiltOut out;
        out.failFlags = &fail;
        filter.Update(m, in, &out, false);
        EXPECT_TRUE(out.flags.IsSet(TP_FILTOUT_LSS)) << code;
        EXPECT_TRUE(out.flags.IsSet(TP_FILTOUT_CARRIER)) << code;
        EXPECT_TRUE(out.bwCode == 2 || out.bwCode == 4 || out.bwCode == 8) << code;
        EXPECT_EQ(out.loopBw, out.bwCode == 2 ? 30.0f : out.bwCode == 4 ? 25.0f : 10.0f);
    }
    EXPECT_TRUE(log.sink.asserts.empty());
}

// The low-signal tracker's block time in ms saturates as the phone converts it: a block time
// stamp past 2^32 ms is logged as the largest time, not a wrapped one.
TEST_F(FilterFixture, LowSignalBlockTimeSaturates)
{
    PublishedLog all;
    TpUtlSet fail;
    TpMeSigMeas m(7);
    TpDspFiltIn in;
    in.flags.Set(TP_FILTIN_LSS);
    in.aid.ss = -150.0f;
    in.snr = 1.0f;
    in.lssCoh = 2;
    in.lssPrompt = 100000;
    in.timeStamp = 5e6; // 5e9 ms
    TpDspFiltOut out;
    out.failFlags = &fail;
    filter.Update(m, in, &out, false);
    EXPECT_NE(all.sink.Joined().find("Out 7 1 4294967.295 "), std::string::npos);
}

TEST(DspCorrections, ClearEmptiesValuesAndKinds)
{
    TpDspCorrections c;
    c.kinds.Set(3);
    c.values[11] = 2.5;
    ClearCorrections(&c);
    EXPECT_TRUE(c.kinds.IsEmpty());
    EXPECT_EQ(c.values[11], 0.0);
}

} // namespace
