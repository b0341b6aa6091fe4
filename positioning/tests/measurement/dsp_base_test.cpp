// The signal-processing base: peak fits against sampled triangles of known position, the
// fixed-point logarithms against the math library, the signal-strength table, the response
// cycle, the channel's time base (trigger edge, carrier counter wrap), a programmed Doppler
// read back as the reported Doppler, and the life of an object on the chip link.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "TpDspBase.h"
#include "TpDspCorrStore.h"
#include "TpMeAidParams.h"
#include "TpMeCmdPckt.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "TpUtlSlogCodec.h"
#include "link_fixture.h"

namespace {

// A signal-processing object with one idle state: the base's behaviour alone.
struct ProbeDsp : TpDspBase {
    ProbeDsp(uint8_t sv, int8_t chan, uint32_t algo, TpMeEvtRouter* router,
        TpMeMeasAidFilter* filter, TpMeSrchObjServices* so, TpMeAsicPcktCtx* chip, int8_t soIdx = 2)
        : TpDspBase(
            &Initial, sv, chan, false, 1, false, soIdx, router, filter, so, chip, TpUtlSet())
    {
        m_ulAlgo = algo;
        m_usBlockMs = 20;
        m_usFirstBlockMs = 20;
        StartAndRegister();
    }
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent*)
    {
        me->InitTran(&Idle);
        return nullptr;
    }
    static TpHsmState Idle(TpHsm*, const TpHsmEvent* e)
    {
        return e->sig < Q_USER_SIG ? TpHsmState(&TpHsm::Top) : TpHsmState(nullptr);
    }
    void SetM1State(uint16_t maxPos, float pkPos, uint8_t snr, uint8_t coh, uint16_t nc)
    {
        m_usMaxPos = maxPos;
        m_fPkPos = pkPos;
        m_ucM1Snr = snr;
        m_ucCoh = coh;
        m_usNcStat = nc;
        m_bWin17Ok = 1;
        m_bWin18Ok = 1;
    }
    uint8_t Snr() const { return m_ucM1Snr; }
    void SetCarrierInc(uint32_t inc) { m_ulCarrierInc = inc; }
    void SetCodeInc(uint32_t inc) { m_ulCodeInc = inc; }
    void SetM1Sums(uint32_t mag, uint32_t pwr, uint16_t agc)
    {
        m_ulMagSum = mag;
        m_ulPwrSum = pwr;
        m_usAgc = agc;
    }
};

struct FakeSo : TpMeSrchObjServices {
    bool firstFix = false;
    bool groupCounter = true;
    int resets = 0;
    std::vector<TpMeSigMeas> chanTimes;
    bool HasFirstFix() const override { return firstFix; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return groupCounter; }
    void ResetGroupCounter() override { ++resets; }
    uint32_t GetTargetTimeLms() const override { return 1000; }
    void SetChanTime(const TpMeSigMeas& m) override { chanTimes.push_back(m); }
};

struct RecordingFilter : TpMeMeasAidFilter {
    std::vector<TpMeSigMeas> live;
    std::vector<TpMeSigMeas> held;
    std::vector<int> channelAlgos;
    double windowCodeTime = 0.0; // the code time every window answers, seconds
    std::vector<double> windowTimes;
    RecordingFilter() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    int GetMeAcqWindow(uint16_t, TpMeAidParams* out, double t, const TpUtlSet&) override
    {
        windowTimes.push_back(t);
        out->codeTime = windowCodeTime;
        return 1;
    }
    void SetDSPMeas(const TpMeSigMeas& m) override { live.push_back(m); }
    void SetHeldMeas(const TpMeSigMeas& m) override { held.push_back(m); }
    void SetChannelMeas(uint8_t, uint8_t, uint16_t value, const TpMeAidParams*, bool) override
    {
        channelAlgos.push_back(value);
    }
};

// A chip configuration with a 16.368 MHz clock, a 4.092 MHz intermediate frequency and the
// NCO scales that follow from them.
void PlanChip(TpMeAsicCfg& cfg)
{
    cfg.m_dHsClkHz = 16368000.0;
    cfg.m_dSecsPerTick = 1.0 / 16368000.0;
    cfg.m_ulClkRefCount = 0;
    cfg.m_dClkRefTime = 100.0;
    cfg.m_dIfFreqHz = 4092000.0;
    cfg.m_dCountsPerHz = 4294967296.0 / 16368000.0;
    cfg.m_lCarrierNco4ZeroDoppler
        = static_cast<int32_t>(std::floor(cfg.m_dIfFreqHz * cfg.m_dCountsPerHz + 0.5));
    cfg.m_dL1Rate = cfg.m_dCountsPerHz * 1575420000.0;
    cfg.m_lIF = 1;
    cfg.m_lIDP = 1;
}

struct DspFixture : ::testing::Test {
    LinkFixture link;
    RecordingFilter filter;
    FakeSo so;
    RecordingReceiver soQueue{26};

    void SetUp() override
    {
        PlanChip(link.cfg);
        link.LinkUp();
        EXPECT_TRUE(link.events.RegisterSrchObj(2, &soQueue));
    }
    // What the chip received, as its record lines.
    std::vector<std::string> ChipRecord()
    {
        TpChipScenario s;
        TpChipModel model(s);
        std::vector<uint8_t> out;
        model.Feed(link.chip.bytes.data(), link.chip.bytes.size(), 0, &out);
        return model.TakeRecord();
    }
    std::vector<int> SoSignals()
    {
        std::vector<int> sigs;
        TpHsmEvent e;
        while (!soQueue.Queue().IsEmpty()) {
            soQueue.Queue().Get(&e);
            sigs.push_back(e.sig);
        }
        return sigs;
    }
};

// Values of a triangle of slope 10 peaking at `centre` with height 100, sampled at 0..n-1.
std::vector<uint32_t> Triangle(double centre, int n)
{
    std::vector<uint32_t> v;
    for (int k = 0; k < n; ++k)
        v.push_back(static_cast<uint32_t>(std::lround(1000.0 - 100.0 * std::fabs(k - centre))));
    return v;
}

TEST(DspPeakFit, RecoversTheCentreOfSampledTriangles)
{
    for (double centre : {2.0, 2.3, 2.5, 2.8, 3.4}) {
        const std::vector<uint32_t> v = Triangle(centre, 6);
        float pos = 0.0f;
        float peak = 0.0f;
        float slope = 0.0f;
        ASSERT_EQ(TpDspBase::PeakFit(v.data(), 6, 2, &pos, &peak, &slope), TP_PEAKFIT_OK) << centre;
        EXPECT_NEAR(pos, centre, 0.02) << centre;
        EXPECT_NEAR(peak, 1000.0, 3.0) << centre;
        EXPECT_NEAR(slope, 100.0, 2.0) << centre;
        EXPECT_LT(TpDspBase::QuellansMetric(v.data(), 6, pos, peak, slope), 0.05f);
    }
    // A wide vector with the zoom half width.
    const std::vector<uint32_t> wide = Triangle(6.7, 14);
    float pos = 0.0f;
    EXPECT_EQ(TpDspBase::PeakFit(wide.data(), 14, 5, &pos, nullptr, nullptr), TP_PEAKFIT_OK);
    EXPECT_NEAR(pos, 6.7, 0.02);
    float lsPos = 0.0f;
    EXPECT_LT(TpDspBase::LeastSquaresTriangleFit(wide.data(), 13, &lsPos), 0.05f);
    EXPECT_NEAR(lsPos, 6.7, 0.1);
}

TEST(DspPeakFit, ReportsWhyItCannotFit)
{
    struct Case {
        std::vector<uint32_t> v;
        uint32_t result;
        float pos;
    };
    const Case cases[] = {
        {{50, 40, 30, 20, 10, 5}, TP_PEAKFIT_EDGE, 0.0f},
        {{5, 10, 20, 30, 40, 50}, TP_PEAKFIT_EDGE, 5.0f},
    };
    for (const Case& c : cases) {
        float pos = -1.0f;
        float peak = -1.0f;
        EXPECT_EQ(TpDspBase::PeakFit(c.v.data(), 6, 2, &pos, &peak, nullptr), c.result);
        EXPECT_EQ(pos, c.pos);
    }
    // No room for a rising edge (half width 0): the position stays at the largest value.
    const uint32_t v[6] = {10, 20, 30, 20, 10, 5};
    float pos = -1.0f;
    EXPECT_EQ(TpDspBase::PeakFit(v, 6, 0, &pos, nullptr, nullptr), TP_PEAKFIT_NO_POINTS);
    EXPECT_EQ(pos, 2.0f);
}

TEST(DspFixedPoint, FractionWordSaturatesWhenTheFloatFractionRoundsUpToOne)
{
    EXPECT_EQ(TpDspBase::FracToU32(2.25), 0x40000000u);
    EXPECT_EQ(TpDspBase::FracToU32(-0.75), 0x40000000u);
    // 1 - 1e-12 has a float fraction of exactly 1.0: the phone's conversion gives all ones.
    EXPECT_EQ(TpDspBase::FracToU32(1.0 - 1e-12), 0xFFFFFFFFu);
}

TEST(DspFixedPoint, LogarithmsFollowTheMathLibrary)
{
    for (uint32_t v : {1u, 3u, 255u, 256u, 1000u, 65535u, 123456u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_NEAR(TpDspBase::Log2Q8(v) / 256.0, std::log2(static_cast<double>(v)), 0.05) << v;
    }
    EXPECT_EQ(TpDspBase::Log2Q8(0), -4096);
    // DbQ8 is 10 log10(v / 256) in 1/256 dB.
    for (uint32_t v : {256u * 7, 256u * 100, 256u * 1000}) {
        EXPECT_NEAR(TpDspBase::DbQ8(v) / 256.0, 10.0 * std::log10(v / 256.0), 0.1) << v;
    }
    EXPECT_NEAR(TpDspBase::RatioToDbm(1u << 24, 1), 10.0 * std::log10(1.0) - 140.0 + 0.0, 0.2);
    EXPECT_NEAR(TpDspBase::FastSqrt(2.0f), std::sqrt(2.0f), 0.01f);
    EXPECT_EQ(TpDspBase::FastSqrt(-1.0f), 0.0f);
    // 16-bit packing: 11-bit mantissa above a 5-bit shift count.
    EXPECT_EQ(TpDspBase::PackFloat16(1), 0x801F);
    EXPECT_EQ(TpDspBase::PackFloat16(0x80000000u), 0x8000);
}

TEST_F(DspFixture, SignalStrengthTableCornersAndInterpolation)
{
    ProbeDsp dsp(5, 3, 0, &link.events, &filter, &so, &link.ctx);
    // SNR of 5 or less reads as 15 dB; a total time below 100 ms is the first class.
    EXPECT_FLOAT_EQ(dsp.SnrToSigStr(1, 50, 3), -141.0f);
    // Top corner: coherent 20 ms, 60 s in all, 40 dB (SNR 100).
    EXPECT_FLOAT_EQ(dsp.SnrToSigStr(20, 3000, 100), -149.0f);
    // Half way between total classes 100 and 500 ms at 15 dB: (140 + 144) / 2.
    EXPECT_FLOAT_EQ(dsp.SnrToSigStr(1, 300, 5), -143.0f);
}

TEST_F(DspFixture, ResponseCycleCompletesOnlyWhenEveryAwaitedReportArrived)
{
    ProbeDsp dsp(5, 3, 0, &link.events, &filter, &so, &link.ctx);
    EXPECT_FALSE(dsp.IsCycleComplete()) << "no cycle started";
    dsp.StartCycle();
    dsp.SetAwait10();
    dsp.SetAwait11();
    uint32_t snr[3] = {0x00400112u, 1000, 2000};
    TpMeRspPckt rsp;
    rsp.Set(0x210D, 3, 3, snr);
    EXPECT_EQ(dsp.ProcessSNR(rsp), 1);
    EXPECT_EQ(dsp.GetM1Snr(), 0x12);
    EXPECT_FALSE(dsp.IsCycleComplete());
    uint32_t window[6] = {0x1234, 0, 0, 0, 0x00100005u, 0x00090000u};
    rsp.Set(0x890D, 6, 3, window);
    dsp.ProcessM1Stat(rsp);
    EXPECT_EQ(dsp.GetMaxPos(), 5);
    EXPECT_EQ(dsp.GetNcStat(), 10);
    EXPECT_EQ(dsp.GetCarrierInc(), 0x1234u);
    EXPECT_TRUE(dsp.IsCycleComplete());
    EXPECT_FALSE(dsp.IsCycleComplete()) << "the word is 0 after a completed cycle";
    // An invalid power sum reads as SNR 1.
    uint32_t invalid[3] = {0x0000FF40u, 1, 0xFFFFFFFFu};
    rsp.Set(0x210D, 3, 3, invalid);
    dsp.ProcessSNR(rsp);
    EXPECT_EQ(dsp.GetM1Snr(), 1);
}

TEST_F(DspFixture, TriggerJustBeforeAMillisecondEdgeAsksForARestart)
{
    ProbeDsp dsp(5, 3, 7, &link.events, &filter, &so, &link.ctx);
    // 16368 ticks per ms; the trigger is dated 9 ticks before the reported count.
    uint32_t mid[4] = {16368 / 2 + 9, 0, 0, 0};
    TpMeRspPckt rsp;
    rsp.Set(0x2106, 4, 3, mid);
    dsp.ProcessTrig(rsp);
    EXPECT_NEAR(dsp.GetTrigTime(), 100.0005, 1e-9);
    EXPECT_TRUE(SoSignals().empty());
    uint32_t before[4] = {16368 + 8, 0, 0, 0}; // one tick (61 ns) before the edge
    rsp.Set(0x2106, 4, 3, before);
    dsp.ProcessTrig(rsp);
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_RESTARTME_WRONGTRIGGER});
}

// Triggers and channel times keep their true chip time while the 32-bit tick count wraps
// again and again: reports every 0.7 s, reports of an older count from a slower channel in
// between, and one silence longer than a wrap. At the 80 MHz sample clock of a radio plan the
// count wraps every 53.7 s; the engine's millisecond clock runs with the chip's.
TEST_F(DspFixture, ReportsAreDatedTrulyAcrossWrapsOfTheTickCount)
{
    constexpr double kHz = 80e6;
    link.cfg.m_dHsClkHz = kHz;
    link.cfg.m_dSecsPerTick = 1.0 / kHz;
    ProbeDsp trig(5, 3, 7, &link.events, &filter, &so, &link.ctx);
    // Channel times after the first block carry the block's fixed start offset; this channel
    // runs the code at its nominal 2.046 MHz sample rate.
    ProbeDsp blocks(6, 4, 7, &link.events, &filter, &so, &link.ctx, 3);
    blocks.SetCodeInc(static_cast<uint32_t>(2046000.0 / kHz * 4294967296.0));
    uint8_t seq = 1;
    uint64_t now = 0; // chip ticks since the reference (100 s)
    auto deliver = [&](uint64_t count, uint8_t id, std::vector<uint32_t> words) {
        link.log.sink.ms = static_cast<uint32_t>(now / 80000);
        TpLog::ReadClockMs();
        words[0] = static_cast<uint32_t>(count);
        link.Feed(LinkFixture::Frame(0x64, id, seq, words));
        seq = seq == 0xFF ? 1 : static_cast<uint8_t>(seq + 1);
        return *link.router.GetResponse();
    };
    blocks.ProcessTrig(deliver(9, 0x06, {0, 0, 0, 0}));
    double firstBlock = 0.0;
    for (int i = 0; i < 700; ++i) { // 9 wraps
        now += 56000000 + 12345;
        if (i == 300)
            now += 5000000000ull; // 62.5 s without a report
        const double elapsed = static_cast<double>(now) / kHz;
        // The trigger is dated 9 ticks before its count.
        trig.ProcessTrig(deliver(now + 9, 0x06, {0, 0, 0, 0}));
        ASSERT_NEAR(trig.GetTrigTime(), 100.0 + elapsed, 1e-9) << "report " << i;
        // The channel time a quarter tick before its count.
        blocks.ProcessChanTime(deliver(now + 1000, 0x0C, {0, 64}));
        if (i == 0)
            firstBlock = blocks.GetTimeStamp() - elapsed;
        ASSERT_NEAR(blocks.GetTimeStamp() - firstBlock, elapsed, 1e-9) << "report " << i;
        const uint64_t older = now - 60000000; // 0.75 s before
        trig.ProcessTrig(deliver(older + 9, 0x06, {0, 0, 0, 0}));
        ASSERT_NEAR(trig.GetTrigTime(), 100.0 + elapsed - 0.75, 1e-9) << "report " << i;
    }
}

TEST_F(DspFixture, AChipWhoseClockRestartedIsDatedFromZeroAgain)
{
    constexpr double kHz = 80e6;
    link.cfg.m_dHsClkHz = kHz;
    link.cfg.m_dSecsPerTick = 1.0 / kHz;
    link.cfg.m_dClkRefTime = 0.0; // power-up: tick 0 is chip time 0
    ProbeDsp trig(5, 5, 7, &link.events, &filter, &so, &link.ctx);
    uint8_t seq = 1;
    uint8_t beat = 1;
    uint32_t engineMsAtTick0 = 5000; // the engine's clock runs on through the chip's reset
    auto deliverTrig = [&](uint64_t ticks) {
        link.log.sink.ms = static_cast<uint32_t>(ticks / 80000) + engineMsAtTick0;
        TpLog::ReadClockMs();
        link.Feed(LinkFixture::Frame(0x66, 0x06, seq, {static_cast<uint32_t>(ticks + 9), 0, 0, 0}));
        seq = static_cast<uint8_t>(seq + 1);
        trig.ProcessTrig(*link.router.GetResponse());
        return trig.GetTrigTime();
    };
    auto heartbeat = [&](uint32_t chipMs) {
        link.Feed(LinkFixture::Frame(0x6F, 0x0B, beat, {0, chipMs, 0, 0, 0, 0}));
        beat = static_cast<uint8_t>(beat + 1);
    };
    // 100 s of tracking moves the reference far from tick 0 (past 2^32 ticks).
    for (uint32_t s = 1; s <= 100; ++s) {
        heartbeat(s * 1000);
        ASSERT_NEAR(deliverTrig(static_cast<uint64_t>(s) * 80000000 + 123), s + 123 / kHz, 1e-9);
    }
    // The chip is reset: its milliseconds and ticks start again from 0. Its reports are dated
    // on its new time scale, not as continuations of the old one.
    engineMsAtTick0 += 103000;
    heartbeat(1000);
    EXPECT_NEAR(deliverTrig(1500ull * 80000 + 77), 1.5 + 77 / kHz, 1e-9);
    heartbeat(2000);
    EXPECT_NEAR(deliverTrig(2500ull * 80000), 2.5, 1e-9);
    // A chip that kept its clock through a restart keeps its dating.
    heartbeat(2500);
    EXPECT_NEAR(deliverTrig(3000ull * 80000), 3.0, 1e-9);
    EXPECT_TRUE(link.log.sink.asserts.empty());
}

// A new engine takes over the link of a chip that kept running, its count already past the
// signed range from tick 0 (once or several times round): the chip's heartbeat milliseconds
// place its reports, not the count read as a continuation of tick 0.
void DateAChipRunningBeforeTheEngine(
    LinkFixture& link, RecordingFilter& filter, FakeSo& so, uint32_t chipMs)
{
    constexpr double kHz = 80e6; // the count wraps every 53.7 s
    link.cfg.m_dHsClkHz = kHz;
    link.cfg.m_dSecsPerTick = 1.0 / kHz;
    link.cfg.m_dClkRefTime = 0.0; // tick 0 is chip time 0
    ProbeDsp trig(5, 5, 7, &link.events, &filter, &so, &link.ctx);
    link.log.sink.ms = 2000; // the engine's own clock started with it
    TpLog::ReadClockMs();
    link.Feed(LinkFixture::Frame(0x6F, 0x0B, 1, {0, chipMs, 0, 0, 0, 0}));
    const uint64_t ticks = static_cast<uint64_t>(std::llround((chipMs / 1000.0 + 0.4) * kHz));
    link.log.sink.ms = 2400;
    TpLog::ReadClockMs();
    link.Feed(LinkFixture::Frame(0x66, 0x06, 1, {static_cast<uint32_t>(ticks + 9), 0, 0, 0}));
    trig.ProcessTrig(*link.router.GetResponse());
    EXPECT_NEAR(trig.GetTrigTime(), static_cast<double>(ticks) / kHz, 1e-9);
    // And it goes on from there.
    link.log.sink.ms = 3400;
    TpLog::ReadClockMs();
    link.Feed(LinkFixture::Frame(0x6F, 0x0B, 2, {0, chipMs + 1000, 0, 0, 0, 0}));
    link.Feed(
        LinkFixture::Frame(0x66, 0x06, 2, {static_cast<uint32_t>(ticks + 80000009), 0, 0, 0}));
    trig.ProcessTrig(*link.router.GetResponse());
    EXPECT_NEAR(trig.GetTrigTime(), static_cast<double>(ticks) / kHz + 1.0, 1e-9);
    EXPECT_TRUE(link.log.sink.asserts.empty());
}

TEST_F(DspFixture, AChipRunningBeforeTheEngineIsDatedOnItsOwnMilliseconds)
{
    DateAChipRunningBeforeTheEngine(link, filter, so, 43116);
}

TEST_F(DspFixture, AChipRunningWrapsBeforeTheEngineIsDatedOnItsOwnMilliseconds)
{
    DateAChipRunningBeforeTheEngine(link, filter, so, 130250);
}

TEST_F(DspFixture, CarrierCounterWrapYieldsTheTrueCycleCount)
{
    ProbeDsp dsp(5, 3, 7, &link.events, &filter, &so, &link.ctx);
    // The NCO runs 250 Hz above the IF: 5 more cycles than nominal in each 20 ms block.
    dsp.SetCarrierInc((1u << 30) + 65600u);
    TpMeRspPckt rsp;
    uint32_t trig[4] = {9, 0, 0, 0};
    rsp.Set(0x2106, 4, 3, trig);
    dsp.ProcessTrig(rsp);
    const uint32_t block = 16368u * 20;
    // The counter restarts at the trigger; the first block carries the nominal 81840 cycles.
    uint32_t first[2] = {9 + block, (81840u % 65536u) << 16};
    rsp.Set(0x210C, 2, 3, first);
    dsp.ProcessChanTime(rsp);
    EXPECT_NEAR(dsp.GetHsDf(), 0.0, 1e-6);
    // The second block brings 81845 cycles: the 16-bit counter wrapped once more.
    uint32_t second[2] = {9 + 2 * block, ((2 * 81840u + 5u) % 65536u) << 16};
    rsp.Set(0x210C, 2, 3, second);
    EXPECT_EQ(dsp.ProcessChanTime(rsp), static_cast<double>(block));
    EXPECT_NEAR(dsp.GetHsDf(), 5.0, 1e-6);
    EXPECT_EQ(dsp.GetEpCnt(), 40u) << "two 20 ms blocks since the trigger";
    EXPECT_NEAR(dsp.GetCarrierInc(), (1u << 30) + 65600.0, 1.5) << "the estimate matches";
}

TEST_F(DspFixture, CarrierEstimateFarFromTheProgramIsReported)
{
    ProbeDsp dsp(5, 3, 7, &link.events, &filter, &so, &link.ctx);
    dsp.SetCarrierInc(1u << 30); // programmed at the IF, the signal runs 250 Hz above
    TpMeRspPckt rsp;
    uint32_t trig[4] = {9, 0, 0, 0};
    rsp.Set(0x2106, 4, 3, trig);
    dsp.ProcessTrig(rsp);
    const uint32_t block = 16368u * 20;
    uint32_t first[2] = {9 + block, ((81840u + 5u) % 65536u) << 16};
    rsp.Set(0x210C, 2, 3, first);
    dsp.ProcessChanTime(rsp);
    uint32_t second[2] = {9 + 2 * block, ((2 * 81840u + 10u) % 65536u) << 16};
    rsp.Set(0x210C, 2, 3, second);
    EXPECT_EQ(dsp.ProcessChanTime(rsp), -1.0);
    EXPECT_NEAR(dsp.GetCarrierInc(), (1u << 30) + 65600.0, 1.5) << "the estimate is kept";
}

// On a chip clock below twice the IF the carrier estimate leaves the signed 32-bit range and
// saturates as the phone converts it; a gap of more blocks than 8 bits count keeps the low
// 8 bits of the block count, as the phone's narrowing store does.
TEST_F(DspFixture, ChannelTimeConversionsFollowThePhone)
{
    constexpr double kHz = 4e6;
    link.cfg.m_dHsClkHz = kHz;
    link.cfg.m_dSecsPerTick = 1.0 / kHz;
    ProbeDsp dsp(5, 3, 7, &link.events, &filter, &so, &link.ctx);
    dsp.SetCarrierInc(0x7FFFFFFFu);
    TpMeRspPckt rsp;
    uint32_t trig[4] = {9, 0, 0, 0};
    rsp.Set(0x2106, 4, 3, trig);
    dsp.ProcessTrig(rsp);
    const uint32_t block = 80000; // 20 ms; the IF gives 81840 cycles in it
    uint32_t first[2] = {9 + block, (81840u % 65536u) << 16};
    rsp.Set(0x210C, 2, 3, first);
    dsp.ProcessChanTime(rsp);
    uint32_t second[2] = {9 + 2 * block, ((2 * 81840u) % 65536u) << 16};
    rsp.Set(0x210C, 2, 3, second);
    EXPECT_EQ(dsp.ProcessChanTime(rsp), static_cast<double>(block));
    EXPECT_EQ(dsp.GetCarrierInc(), 0x7FFFFFFFu) << "1.023 x 2^32 saturated";
    EXPECT_EQ(dsp.GetEpCnt(), 40u);
    uint32_t late[2] = {9 + 302 * block, ((302 * 81840u) % 65536u) << 16};
    rsp.Set(0x210C, 2, 3, late);
    dsp.ProcessChanTime(rsp);
    EXPECT_EQ(dsp.GetEpCnt(), 40u + (300 % 256) * 20u);
}

// The M1 noise statistics: with no noise mean and a spread whose fixed-point ratio to the mean
// reaches 2^32, the ratio saturates as the phone converts it and flags a cross-correlation.
TEST_F(DspFixture, M1SpreadRatioSaturatesIntoACrossCorrelation)
{
    ProbeDsp dsp(5, 3, 7, &link.events, &filter, &so, &link.ctx);
    dsp.SetM1State(100, 0.0f, 0, 1, 16384); // sqrt(16384) = 128
    // 2108 noise values of mean 0 and mean square 2^18: a spread of 512, 2^17 in fixed point;
    // (2^17 << 8) / (mean + AGC 1) x 128 = 2^32.
    dsp.SetM1Sums(0, 262144u * 2108u, 1);
    bool negVar = true;
    uint32_t mean = 0, meanSq = 0;
    EXPECT_EQ(dsp.CalculateMode1SnrNorm(&negVar, &mean, &meanSq), 1);
    EXPECT_FALSE(negVar);
}

TEST_F(DspFixture, ProgrammedDopplerAndPeakComeBackInTheM1Report)
{
    ProbeDsp dsp(12, 3, 10, &link.events, &filter, &so, &link.ctx);
    const double truthDop = 1.7e-6; // about 2.7 kHz
    dsp.ProgramM1Normal(2, 10, truthDop);
    TpMeRspPckt rsp;
    uint32_t window[6] = {dsp.GetCarrierInc(), 0, 0, 0, 0x00100300u, 0x00090000u};
    rsp.Set(0x890D, 6, 3, window);
    dsp.ProcessM1Stat(rsp);
    dsp.SetM1State(0x300, 2.25f, 20, 2, 10);
    dsp.ReportM1Normal(false);
    ASSERT_EQ(filter.live.size(), 1u);
    const TpMeSigMeas& m = filter.live[0];
    EXPECT_EQ(m.svId, 12);
    EXPECT_EQ(m.channel, 3);
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_DOP));
    EXPECT_NEAR(m.dop, truthDop, 1e-9) << "one NCO step is far below 1 ppb";
    EXPECT_NEAR(m.codePeak, (0x300 + 0.25) / 2046000.0, 1e-9);
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_PEAK));
    EXPECT_TRUE(m.flags.IsSet(TP_SIGMEAS_TIME));
    // The chip received the channel program: register block, 8 words, carrier word as sent.
    const std::vector<std::string> rec = ChipRecord();
    bool found = false;
    for (const std::string& line : rec)
        found = found || line.find("id=0 words=8") != std::string::npos;
    EXPECT_TRUE(found);
}

// Both M1 reports ask the aid filter for the satellite's window at the search object's target
// time.
TEST_F(DspFixture, M1ReportsAskTheAidFilterAtTheTargetTime)
{
    ProbeDsp dsp(12, 3, 10, &link.events, &filter, &so, &link.ctx);
    uint32_t window[6] = {1, 0, 0, 0, 0x00100300u, 0x00090000u};
    TpMeRspPckt rsp;
    rsp.Set(0x890D, 6, 3, window);
    dsp.ProcessM1Stat(rsp);
    dsp.SetM1State(0x300, 2.0f, 20, 2, 10);
    dsp.ReportM1Normal(false);
    EXPECT_EQ(filter.windowTimes, std::vector<double>{1000.0});
    dsp.ReportM1Zoom(false, false);
    EXPECT_EQ(filter.windowTimes, (std::vector<double>{1000.0, 1000.0}));
    EXPECT_EQ(filter.live.size(), 2u);
}

// A flat-topped mini vector (near neighbours on both sides, or two on one side) is no peak:
// its SNR becomes 1 before the fit; a sharp peak, or an SNR already 5 or below, is kept.
TEST_F(DspFixture, FlatToppedMiniVectorReadsAsSnrOne)
{
    struct Case {
        const char* name;
        uint16_t v[6];
        uint8_t snr;
        uint8_t want;
    } cases[] = {
        {"sharp peak", {100, 300, 1000, 300, 100, 50}, 20, 20},
        {"two equal tops with near shoulders", {100, 950, 1000, 1000, 960, 100}, 20, 1},
        {"near neighbour on each side", {100, 950, 1000, 920, 100, 50}, 20, 1},
        {"two near on the right", {100, 200, 1000, 950, 930, 100}, 20, 1},
        {"two near on the left", {100, 930, 950, 1000, 200, 100}, 20, 1},
        {"one near neighbour only", {100, 300, 1000, 950, 300, 100}, 20, 20},
        {"weak report left alone", {100, 950, 1000, 920, 100, 50}, 5, 5},
    };
    for (const Case& c : cases) {
        ProbeDsp dsp(12, 3, 10, &link.events, &filter, &so, &link.ctx);
        dsp.SetM1State(0x300, 2.0f, c.snr, 2, 10);
        uint32_t words[3];
        for (int k = 0; k < 3; ++k)
            words[k] = c.v[2 * k] | (static_cast<uint32_t>(c.v[2 * k + 1]) << 16);
        TpMeRspPckt rsp;
        rsp.Set(0x2100, 3, 3, words);
        dsp.Egy0MiniCvNormal(rsp);
        EXPECT_EQ(dsp.Snr(), c.want) << c.name;
    }
}

// The blanking compensation scales the noise by (1 - ratio) with the ratio held to 0.99.
TEST_F(DspFixture, BlankingRemovesAtMostNinetyNinePercentOfTheNoise)
{
    ProbeDsp dsp(12, 3, 10, &link.events, &filter, &so, &link.ctx);
    const struct {
        double ratio;
        float want;
    } cases[] = {{0.0, 1000.0f}, {0.25, 750.0f}, {0.99, 10.0f}, {0.995, 10.0f}, {1.0, 10.0f}};
    for (const auto& c : cases) {
        link.cfg.SetBlankingRatio(c.ratio);
        EXPECT_NEAR(dsp.CompensateNoisePwrForBlanking(1000.0f), c.want, 1e-3) << c.ratio;
    }
    // The M3 SNR over a fully blanked front end stays finite: at most 100 times the table's.
    link.cfg.SetBlankingRatio(1.0);
    const float compensated = dsp.GetM3Snr(5000.0f, 1, 100, 1, 0, true);
    const float plain = dsp.GetM3Snr(5000.0f, 1, 100, 1, 0, false);
    EXPECT_NEAR(compensated / plain, 100.0f, 0.01f);
}

TEST_F(DspFixture, PartnerObjectsReportHeldMeasurements)
{
    ProbeDsp dsp(12, 4, 10, &link.events, &filter, &so, &link.ctx, -99);
    EXPECT_TRUE(dsp.IsHeldMeas());
    dsp.SetM1State(10, 2.0f, 20, 2, 10);
    uint32_t window[6] = {1, 0, 0, 0, 10, 0x00090000u};
    TpMeRspPckt rsp;
    rsp.Set(0x890D, 6, 4, window);
    dsp.ProcessM1Stat(rsp);
    dsp.ReportM1Normal(false);
    EXPECT_TRUE(filter.live.empty());
    EXPECT_EQ(filter.held.size(), 1u);
}

TEST_F(DspFixture, TeardownStopsTheChannelOnlyForARealAlgorithm)
{
    PublishedLog all; // every level, to see the second teardown's line
    link.chip.bytes.clear();
    {
        ProbeDsp idle(5, 6, 0, &link.events, &filter, &so, &link.ctx);
        EXPECT_EQ(link.events.GetChannel(6), &idle);
    }
    EXPECT_EQ(link.events.GetChannel(6), nullptr);
    EXPECT_TRUE(link.chip.bytes.empty()) << "algorithm 0 sends nothing at its end";
    EXPECT_TRUE(filter.channelAlgos.empty());
    link.chip.bytes.clear();
    {
        ProbeDsp running(5, 6, 7, &link.events, &filter, &so, &link.ctx);
        running.Shutdown();
        running.Shutdown(); // a second run only logs
    }
    TpLog::Printf(7, "\n"); // ends the pending log line
    EXPECT_NE(all.sink.Joined().find("HEY! Someone called me twice!"), std::string::npos);
    int stops = 0;
    int groups = 0;
    for (const std::string& line : ChipRecord()) {
        stops += line.find(" id=0 words=1") != std::string::npos;
        groups += line.find(" id=18 ") != std::string::npos;
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(groups, 0) << "the channel never left group 0";
    EXPECT_EQ(filter.channelAlgos, std::vector<int>{0});
}

TEST_F(DspFixture, AlignmentCheckMovesOnlyBeyondTwelveMilliseconds)
{
    ProbeDsp dsp(5, 3, 7, &link.events, &filter, &so, &link.ctx);
    // The satellite's window at the group's target time (1000 ms) puts its code epoch at
    // 0.9734 s; blocks of 20 ms, 5 per interval (100 ms). Time stamps count from there, not
    // from the sub-millisecond code phase or from 0.
    filter.windowCodeTime = 0.9734;
    dsp.CheckAlignment(0.9734 + 60.012, true, false, 5);
    EXPECT_TRUE(SoSignals().empty());
    EXPECT_EQ(filter.windowTimes, std::vector<double>{1000.0});
    dsp.CheckAlignment(0.9734 - 0.012, true, false, 5);
    EXPECT_TRUE(SoSignals().empty());
    dsp.CheckAlignment(0.9734 + 60.013, true, false, 5);
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_MOVEME});
    EXPECT_EQ(so.resets, 1);
    so.firstFix = true;
    dsp.CheckAlignment(0.9734 + 0.040, true, false, 5);
    EXPECT_TRUE(SoSignals().empty()) << "after the first fix nothing moves";
    // Bits known without wipe-off: restart.
    dsp.CheckAlignment(0.0, false, true, 5);
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_RESTARTME});
}

TEST(DspIds, SystemsOfTheSatelliteIds)
{
    struct Case {
        uint8_t id;
        uint8_t prn;
        uint8_t bitMs;
        int8_t k;
    };
    const Case cases[] = {{1, 1, 20, -8}, {32, 32, 20, -8}, {51, 138, 2, -8}, {52, 255, 10, -7},
        {65, 255, 10, 6}, {66, 193, 20, -8}, {70, 197, 20, -8}, {71, 255, 20, -8}};
    TpHsm::FillReservedEvents();
    for (const Case& c : cases) {
        ProbeDsp dsp(c.id, 1, 0, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(dsp.GetPrn(), c.prn) << int(c.id);
        EXPECT_EQ(dsp.GetBitMs(), c.bitMs) << int(c.id);
        EXPECT_EQ(dsp.GetGlnsK(), c.k) << int(c.id);
    }
}

struct NvLines : TpUtlSlogOutput {
    std::vector<std::string> lines;
    void WriteNv(uint8_t, const uint8_t* bytes, uint32_t length) override
    {
        lines.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
};

TEST_F(DspFixture, AlgorithmStartAndEndRecords)
{
    NvLines out;
    TpMeAidParams aid;
    aid.codeTime = 0.25;
    aid.dop = -1.5e-6;
    aid.flags.Set(TP_AIDPAR_AID_DOP);
    {
        ProbeDsp held(12, 4, 10, &link.events, &filter, &so, &link.ctx, -3);
        held.SetSlogOutput(&out);
        held.LogAlgoStart(&aid);
    } // the end of a running algorithm writes its end record
    TpUtlSlogDecoder decoder;
    std::vector<TpUtlSlogCodec> records;
    for (const std::string& line : out.lines)
        if (TpUtlSlogCodec* r = decoder.DecodeLine(line.c_str(), 1))
            records.push_back(*r);
    ASSERT_EQ(records.size(), 2u);
    TpUtlSlogCodec& start = records[0];
    EXPECT_EQ(start.Type(), 10u);
    EXPECT_EQ(start.SubType(), 5u);
    EXPECT_EQ(start.GetU8(), 12 + 80) << "a held object's records carry 80 more";
    EXPECT_EQ(start.GetS8(), 4);
    EXPECT_EQ(start.GetU8(), 10);
    EXPECT_EQ(start.GetU8(), 0);
    EXPECT_EQ(start.GetU8(), 0);
    EXPECT_EQ(start.GetU8(), 0);
    EXPECT_EQ(start.GetDouble(), 0.25);
    EXPECT_EQ(start.GetDouble(), -1.5e-6);
    TpUtlSet flags;
    ASSERT_TRUE(start.GetSet(flags));
    EXPECT_TRUE(flags.IsSet(TP_AIDPAR_AID_DOP));
    TpUtlSlogCodec& end = records[1];
    EXPECT_EQ(end.Type(), 11u);
    EXPECT_EQ(end.SubType(), 6u);
    EXPECT_EQ(end.GetU8(), 12 + 80);
    TpUtlSet owner;
    ASSERT_TRUE(end.GetSet(owner));
    EXPECT_TRUE(owner.IsEmpty());
    EXPECT_EQ(end.GetS8(), 4);
}

TEST(DspCorrStore, StoresEachVectorOnceAtOneLengthAndLogsThem)
{
    PublishedLog log;
    TpDspCorrStore store(7, 3);
    const uint32_t a[5] = {100, 200, 300, 200, 100};
    const uint32_t b[4] = {1, 2, 3, 4};
    store.StoreVector(a, 5, 2, 1);
    EXPECT_EQ(store.GetMask(), TpDspCorrStore::BitOf(2, 1));
    EXPECT_EQ(store.GetMask(), 1u << 3);
    EXPECT_EQ(store.GetLen(), 5);
    EXPECT_EQ(store.GetPacked(3, 2), TpDspBase::PackFloat16(300));
    EXPECT_TRUE(log.sink.asserts.empty());
    store.StoreVector(a, 5, 2, 1); // the same entry again
    store.StoreVector(b, 4, 1, 0); // another length
    EXPECT_EQ(log.sink.asserts.size(), 2u);
    EXPECT_EQ(store.GetMask(), 1u << 3) << "neither was stored";
    store.StoreVectorIdx0(a, 5, 1);
    store.StoreFit(12.5f, 2.0f, 300.0f, 100.0f, 2, 1);
    EXPECT_EQ(store.GetFitErr(3), 12.5f);
    EXPECT_EQ(store.GetFitErr(0), -1000.0f) << "no fit stored for that entry";
    store.m_bReady = 1;
    store.m_ulTag = 0xCAFE;
    NvLines out;
    store.Log(&out);
    TpUtlSlogDecoder decoder;
    TpUtlSlogCodec* r = nullptr;
    for (const std::string& line : out.lines)
        if (TpUtlSlogCodec* got = decoder.DecodeLine(line.c_str(), 1))
            r = got;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Type(), 2u);
    EXPECT_EQ(r->SubType(), 4u);
    EXPECT_EQ(r->GetU8(), 7);
    EXPECT_EQ(r->GetU8(), 3);
    EXPECT_EQ(r->GetWord(), 0xCAFEu);
    EXPECT_EQ(r->GetWord(), (1u << 0) | (1u << 3));
    EXPECT_EQ(r->GetU16(), 5);
    uint32_t bits = r->GetU32(); // fit error of entry 0, then of entry 3
    float f;
    std::memcpy(&f, &bits, sizeof f);
    EXPECT_EQ(f, -1000.0f);
    bits = r->GetU32();
    std::memcpy(&f, &bits, sizeof f);
    EXPECT_EQ(f, 12.5f);
    store.Clear();
    EXPECT_EQ(store.GetMask(), 0u);
    EXPECT_EQ(store.GetPacked(3, 2), TpDspBase::PackFloat16(300)) << "Clear keeps the vectors";
    store.ClearAll();
    EXPECT_EQ(store.GetPacked(3, 2), 0);
}

} // namespace
