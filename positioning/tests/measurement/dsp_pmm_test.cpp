// The power-managed objects and the wait-for-kill object on the chip link, with responses fed
// as the chip sends them: the reacquisition burst's programming and its verdict over fourteen
// bursts; the PMM track's block program, its measurement (level, Doppler with the HSS
// correction, code peak and code correction, integrated carrier phase), the -150 dBm checks
// and the loss after three weak intervals; the kill repeat and its confirmation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "TpDspPm1Reacq.h"
#include "TpDspPmmTrk.h"
#include "TpDspWait4Kill.h"
#include "TpMeAidParams.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "dsp_bench.h"
#include "link_fixture.h"

namespace {

constexpr int8_t kChan = 5;
constexpr int8_t kSoIdx = 2;

struct AidStandIn : TpMeMeasAidFilter {
    TpMeAidParams aid;
    TpUtlSet lastRequest;
    std::vector<TpMeSigMeas> live;
    std::vector<uint16_t> prevented;
    AidStandIn() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    int GetMeAcqWindow(uint16_t, TpMeAidParams* out, double, const TpUtlSet& request) override
    {
        lastRequest.Assign(request);
        *out = aid;
        return 0;
    }
    void SetDSPMeas(const TpMeSigMeas& m) override { live.push_back(m); }
    void SetChannelMeas(uint8_t, uint8_t, uint16_t, const TpMeAidParams*, bool) override { }
    void PreventDSPMeasFromGoingToSigMeas(uint16_t sv) override { prevented.push_back(sv); }
};

struct Services : TpMeSrchObjServices {
    bool HasFirstFix() const override { return true; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return false; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 12000; }
    void SetChanTime(const TpMeSigMeas&) override { }
};

const Sent* Find(const std::vector<Sent>& sent, uint8_t id, size_t words = 0)
{
    for (const Sent& s : sent)
        if (s.id == id && (words == 0 || s.words.size() == words))
            return &s;
    return nullptr;
}

// The carrier NCO word of a Doppler ratio in this radio plan.
uint32_t IncOf(double dop)
{
    return static_cast<uint32_t>(static_cast<int64_t>(std::floor(kIfHz * kCountsPerHz + 0.5))
        - static_cast<int64_t>(std::llround(dop * kL1Hz * kCountsPerHz)));
}

struct PmmBench : ::testing::Test {
    LinkFixture link;
    AidStandIn filter;
    Services services;
    RecordingReceiver soQueue{26};
    uint8_t seq = 0;

    void SetUp() override
    {
        SetRadioPlan(link.cfg);
        link.LinkUp();
        link.acq.got.clear();
        EXPECT_TRUE(link.events.RegisterSrchObj(kSoIdx, &soQueue));
        filter.aid.dop = 1.2e-6;
        filter.aid.codeTime = 12.0137;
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
    std::vector<Sent> TakeSent()
    {
        std::vector<Sent> s = SentFrames(link.chip.bytes);
        link.chip.bytes.clear();
        return s;
    }
    void Feed(uint8_t address, uint8_t id, const std::vector<uint32_t>& words)
    {
        link.Feed(LinkFixture::Frame(0x40 | address, id, seq, words));
        seq = seq == 0xFF ? 1 : static_cast<uint8_t>(seq + 1);
    }
    // Channel responses: 0x21xx codes on the channel's address, 0x8xxx on the low one.
    void Rsp(uint8_t id, const std::vector<uint32_t>& words) { Feed(0x21 + kChan, id, words); }
    void Low(uint8_t id, const std::vector<uint32_t>& words) { Feed(kChan + 1, id, words); }
    // Trigger at whole second `s` of the chip clock; trigger word 1 as given.
    void Trigger(uint32_t s, uint32_t w1 = 0)
    {
        Rsp(0x06, {static_cast<uint32_t>(kSampleHz) * s, w1, 0, 0});
    }
    // The statistics window from register 13: carrier word, then the rest.
    void M1Stat(uint32_t carrierInc, uint16_t ncStat = 20)
    {
        std::vector<uint32_t> w(9, 0);
        w[0] = carrierInc;
        w[4] = 7u | (2000u << 16);                      // register 17: largest at 7
        w[5] = static_cast<uint32_t>(ncStat - 1) << 16; // register 18
        Low(0x0D, w);
    }
};

// --- Reacquisition burst ---

struct Pm1Bench : PmmBench {
    TpDspPm1Reacq* Make(uint8_t sv, uint16_t reportMs, uint16_t corrMs)
    {
        auto* d = new TpDspPm1Reacq(sv, kChan, 0, kSoIdx, &link.events, &filter, &services,
            &link.ctx, TpUtlSet(), false, reportMs, corrMs);
        seq = 0;
        return d;
    }
    // One burst: trigger, the M1 SNR report, the zoom vector and the statistics window. The
    // zoom vector stands well clear of its noise, so the estimate keeps the chip's SNR.
    void Burst(uint32_t second, uint8_t snr, uint8_t status = 2)
    {
        Trigger(second);
        const uint32_t mag = 100 * 542 + 6400;
        const uint32_t pwr = 10100 * 542 + 10040000;
        Rsp(0x0D, {snr | (static_cast<uint32_t>(status) << 8), mag, pwr});
        const uint16_t cv[14]
            = {100, 100, 100, 100, 100, 1000, 2000, 2000, 1000, 100, 100, 100, 100, 100};
        std::vector<uint32_t> words(7);
        for (int i = 0; i < 7; ++i)
            words[i] = cv[2 * i] | (static_cast<uint32_t>(cv[2 * i + 1]) << 16);
        Low(0x23, words);
        M1Stat(IncOf(1.2e-6));
    }
};

TEST_F(Pm1Bench, BurstProgramFollowsTheCorrelationTime)
{
    struct Case {
        uint8_t sv;
        uint16_t corrMs;
        uint8_t coh;
        uint16_t nonCoh;
        uint16_t rounded;
    };
    const Case cases[] = {{12, 100, 5, 20, 100}, {12, 90, 5, 18, 100}, {40, 90, 1, 90, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corrMs);
        SCOPED_TRACE(c.sv);
        link.chip.bytes.clear();
        TpDspPm1Reacq* d = Make(c.sv, 1000, c.corrMs);
        EXPECT_STREQ(d->StateName(), "Pm1ReacqRunning");
        EXPECT_EQ(d->GetAlgo(), 13u);
        EXPECT_EQ(d->GetCohMs(), c.coh);
        EXPECT_EQ(d->GetNonCoh(), c.nonCoh);
        EXPECT_EQ(d->GetCorrTimeRounded(), c.rounded);
        EXPECT_TRUE(d->IsZoom());
        EXPECT_EQ(d->GetLongInterval(), 800u * c.corrMs / 1000u);
        const std::vector<Sent> sent = TakeSent();
        const Sent* prog = Find(sent, 0, 8);
        ASSERT_NE(prog, nullptr);
        EXPECT_EQ(prog->words[2] >> 24, c.coh - 1u) << "coherent ms";
        EXPECT_EQ(prog->words[2] & 0xFFFF, c.nonCoh - 1u) << "noncoherent count";
        const Sent* repeat = Find(sent, 19);
        ASSERT_NE(repeat, nullptr);
        EXPECT_EQ(repeat->words[0], 1000u / c.coh) << "one burst per report interval";
        // Started one rounded correlation time before the aid time, in chip time.
        const Sent* start = Find(sent, 29);
        ASSERT_NE(start, nullptr);
        const double ms = (12.0137 - c.rounded / 1000.0 * (1.0 - 1.2e-6)) * 1000.0;
        EXPECT_EQ(start->words[0], static_cast<uint32_t>(std::floor(ms)));
        EXPECT_NEAR(
            static_cast<double>(start->words[1] & 0x3FFFF), (ms - std::floor(ms)) * 262144.0, 1.0);
        EXPECT_EQ(start->words[1] >> 29, 1u) << "mode 0";
        delete d;
    }
}

TEST_F(Pm1Bench, NoEnergyAtTheEndOfTheFourteenthBurst)
{
    TpDspPm1Reacq* d = Make(12, 1000, 100);
    for (uint32_t b = 1; b <= 13; ++b)
        Burst(b, 6);
    EXPECT_TRUE(SoSignals().empty());
    EXPECT_EQ(d->GetCycleCount(), 13u);
    EXPECT_STREQ(d->StateName(), "Pm1ReacqRunning");
    Burst(14, 6);
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_NOEGYFOUND});
    EXPECT_STREQ(d->StateName(), "Pm1ReacqWaitHereToBeKilled");
    EXPECT_TRUE(filter.live.empty());
    delete d;
}

TEST_F(Pm1Bench, SnrSevenReportsEnergyEveryBurst)
{
    TpDspPm1Reacq* d = Make(12, 1000, 100);
    for (uint32_t b = 1; b <= 3; ++b) {
        Burst(b, 7);
        EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_M1EGY}) << b;
    }
    ASSERT_EQ(filter.live.size(), 3u);
    EXPECT_TRUE(filter.live[0].flags.IsSet(TP_SIGMEAS_PEAK));
    EXPECT_NEAR(filter.live[0].dop, 1.2e-6, 1e-11);
    EXPECT_STREQ(d->StateName(), "Pm1ReacqRunning");
    delete d;
}

TEST_F(Pm1Bench, BadSnrStatusOrTimeoutEndTheBurst)
{
    TpDspPm1Reacq* d = Make(12, 1000, 100);
    TakeSent();
    Burst(1, 9, 3);
    std::vector<int> sigs = SoSignals();
    ASSERT_FALSE(sigs.empty());
    EXPECT_EQ(sigs[0], DSP2SO_NOEGYFOUND);
    EXPECT_STREQ(d->StateName(), "Pm1ReacqWaitHereToBeKilled");
    const std::vector<Sent> sent = TakeSent();
    const Sent* stop = Find(sent, 0, 1);
    ASSERT_NE(stop, nullptr) << "the channel is stopped";
    delete d;
    d = Make(12, 1000, 100);
    SoSignals();
    const TpHsmEvent timeout = {DSP2DSP_CHAN_TIMEOUT, 0};
    d->Dispatch(&timeout);
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_NOEGYFOUND});
    EXPECT_STREQ(d->StateName(), "Pm1ReacqWaitHereToBeKilled");
    delete d;
}

// --- PMM track ---

struct TrkBench : PmmBench {
    TpDspPmmTrk* Make(uint8_t sv, uint16_t reportMs = 1000, uint16_t corrMs = 100)
    {
        auto* d = new TpDspPmmTrk(sv, kChan, 0, kSoIdx, &link.events, &filter, &services, &link.ctx,
            TpUtlSet(), false, reportMs, corrMs);
        seq = 0;
        return d;
    }
    // One interval: trigger (zoom samples, `w1` extra bits), mini vector, HSS frequency with
    // first power p1, mini vector again, statistics window with the carrier word.
    void Interval(uint32_t second, uint32_t p1, int32_t scale = 0, uint32_t w1 = 0,
        const std::vector<uint32_t>& cv = {100, 400, 1000, 1600, 1000, 400, 100})
    {
        Trigger(second, (1u << 19) | w1);
        Rsp(0x01, PackF16(cv));
        Rsp(0x05, {static_cast<uint32_t>(scale), p1, p1 * 4u, 0});
        Rsp(0x01, PackF16(cv));
        M1Stat(IncOf(1.2e-6));
    }
    // The first power whose level is the lowest at or above -150 dBm (and the one below).
    uint32_t LevelEdge(TpDspPmmTrk* d)
    {
        uint32_t lo = 1, hi = 1u << 30;
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const float s = d->GetM3Snr(static_cast<float>(mid), 5, 20, 1, 0, true);
            (TpDspBase::SnrToDbm(s, 5) >= -150.0f ? hi : lo) = mid;
        }
        return hi;
    }
    static constexpr uint32_t kStrong = 122000000; // about -135 dBm at 5 ms x 20
};

TEST_F(TrkBench, BlockProgramPerSystem)
{
    struct Case {
        uint8_t sv;
        uint8_t coh;
        uint32_t bitsPerSymbol; // coherent intervals per data symbol
        uint32_t pattern;
        bool freqNumber;
    };
    const Case cases[]
        = {{12, 5, 4, 0x81, false}, {60, 5, 2, 0x81, true}, {40, 1, 2, 0x281, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sv);
        link.chip.bytes.clear();
        TpDspPmmTrk* d = Make(c.sv);
        EXPECT_EQ(d->GetAlgo(), 20u);
        EXPECT_EQ(d->GetCohMs(), c.coh);
        EXPECT_EQ(d->GetCvFitStatus(), 4u);
        EXPECT_TRUE(filter.lastRequest.IsSet(1)) << "aid asked with signal bit 1";
        const std::vector<Sent> sent = TakeSent();
        const Sent* prog = Find(sent, 0, 10);
        ASSERT_NE(prog, nullptr);
        EXPECT_EQ(prog->words[2] >> 24, c.coh - 1u);
        EXPECT_EQ(prog->words[2] & 0xFFFF, 100u / c.coh - 1u);
        EXPECT_EQ(prog->words[9], (6u << 24) | (7u << 8));
        const Sent* nco = Find(sent, 11);
        ASSERT_NE(nco, nullptr);
        EXPECT_EQ(nco->words, (std::vector<uint32_t>{0, 0}));
        const Sent* block = Find(sent, 20);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->words[0], (c.bitsPerSymbol << 16) | (1000u / c.coh));
        EXPECT_EQ(block->words[1], 832u | (512u << 16));
        EXPECT_EQ(block->words[2], c.pattern);
        EXPECT_EQ(Find(sent, 55) != nullptr, c.freqNumber);
        const Sent* start = Find(sent, 29);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->words[0], 11913u) << "100 ms before the aid time";
        delete d;
    }
}

TEST_F(TrkBench, MeasurementWithDopplerCodePeakAndCarrierPhase)
{
    TpDspPmmTrk* d = Make(12);
    TakeSent();
    // An HSS frequency word of 167772 at 5 ms coherent is 1 Hz above the carrier NCO.
    Interval(1, kStrong, 167772);
    ASSERT_EQ(filter.live.size(), 1u);
    const TpMeSigMeas& m = filter.live[0];
    for (uint32_t f : {TP_SIGMEAS_SS, TP_SIGMEAS_DOP, TP_SIGMEAS_PEAK, TP_SIGMEAS_EPOCH,
             TP_SIGMEAS_TIME, TP_SIGMEAS_OUT})
        EXPECT_TRUE(m.flags.IsSet(f)) << f;
    EXPECT_FALSE(m.flags.IsSet(TP_SIGMEAS_CPH));
    EXPECT_EQ(m.acqMode, 3u);
    EXPECT_NEAR(m.ss, -135.0f, 0.5f);
    EXPECT_NEAR(m.dop, 1.2e-6 + 1.0 / kL1Hz, 3e-12);
    EXPECT_EQ(m.epochCount, 1000u);
    EXPECT_EQ(m.refWord, 1u) << "the good fit";
    // Symmetric vector: peak on the middle delay, at 5.115 Msps.
    EXPECT_NEAR(m.codePeak, 3.0 / 5115000.0, 0.02 / 5115000.0);
    // Time: the trigger plus the correlation time on the satellite's clock.
    const double trig = (kSampleHz - 9.0) / kSampleHz;
    EXPECT_NEAR(m.measTime, trig + 0.1 * (1.0 - m.dop), 1e-12);
    EXPECT_DOUBLE_EQ(m.cph, 0.0) << "the first interval starts the phase";
    // The code NCO is moved onto the peak, at the trigger time plus the peak offset.
    const std::vector<Sent> sent = TakeSent();
    const Sent* code = Find(sent, 25);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->words[0] & 0x3F, 12u);
    EXPECT_EQ(code->words[1], static_cast<uint32_t>(std::floor((trig + m.codePeak) * 1000.0)));
    EXPECT_EQ(SoSignals(), std::vector<int>{AM2SO_PWROK});
    // One second later the phase has run one second of range rate.
    Interval(2, kStrong, 167772);
    ASSERT_EQ(filter.live.size(), 2u);
    const TpMeSigMeas& m2 = filter.live[1];
    EXPECT_EQ(m2.epochCount, 2000u);
    EXPECT_NEAR(m2.cph, -1.0 * m2.dop * 299792458.0, 1e-6);
    EXPECT_NEAR(d->GetCarPhaseM(), -m2.cph, 1e-9);
    delete d;
}

TEST_F(TrkBench, LevelCheckAtMinus150AndLossAfterThreeWeakIntervals)
{
    TpDspPmmTrk* d = Make(12);
    const uint32_t edge = LevelEdge(d);
    Interval(1, edge, 167772);
    ASSERT_EQ(filter.live.size(), 1u);
    EXPECT_GE(filter.live[0].ss, -150.0f);
    EXPECT_TRUE(filter.live[0].flags.IsSet(TP_SIGMEAS_DOP));
    EXPECT_TRUE(filter.live[0].flags.IsSet(TP_SIGMEAS_PEAK));
    EXPECT_NEAR(filter.live[0].dop, 1.2e-6 + 1.0 / kL1Hz, 3e-12);
    EXPECT_TRUE(filter.prevented.empty());
    // Just below: level only, no HSS correction, kept from the satellite's measurement set.
    Interval(2, edge - 1, 167772);
    ASSERT_EQ(filter.live.size(), 2u);
    const TpMeSigMeas& weak = filter.live[1];
    EXPECT_LT(weak.ss, -150.0f);
    EXPECT_TRUE(weak.flags.IsSet(TP_SIGMEAS_SS));
    EXPECT_TRUE(weak.flags.IsSet(TP_SIGMEAS_TIME));
    EXPECT_FALSE(weak.flags.IsSet(TP_SIGMEAS_DOP));
    EXPECT_FALSE(weak.flags.IsSet(TP_SIGMEAS_PEAK));
    EXPECT_NEAR(weak.dop, 1.2e-6, 3e-12);
    EXPECT_EQ(filter.prevented, std::vector<uint16_t>{12});
    SoSignals();
    Interval(3, edge - 1);
    EXPECT_EQ(d->GetWeakCount(), 2u);
    EXPECT_STREQ(d->StateName(), "PmmTrackRunning");
    Interval(4, edge - 1);
    std::vector<int> sigs = SoSignals();
    EXPECT_EQ(std::count(sigs.begin(), sigs.end(), DSP2SO_NOEGYFOUND), 1);
    EXPECT_STREQ(d->StateName(), "PmmTrackWaitHereToBeKilled");
    delete d;
    // A zero magnitude reports -174 dBm.
    d = Make(12);
    filter.live.clear();
    Interval(1, 0);
    ASSERT_EQ(filter.live.size(), 1u);
    EXPECT_FLOAT_EQ(filter.live[0].ss, -174.0f);
    EXPECT_FALSE(filter.live[0].flags.IsSet(TP_SIGMEAS_SS));
    delete d;
}

TEST_F(TrkBench, CodeCorrectionOnlyForAGpsPeakOffCentre)
{
    struct Case {
        uint8_t sv;
        bool offCentre;
        bool sent;
    };
    // With the trigger's half-window flag the middle of seven delays is offset 0.
    const Case cases[]
        = {{12, false, false}, {12, true, true}, {67, true, false}, {40, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sv);
        SCOPED_TRACE(c.offCentre);
        TpDspPmmTrk* d = Make(c.sv);
        TakeSent();
        filter.live.clear();
        const std::vector<uint32_t> cv = c.offCentre
            ? std::vector<uint32_t>{100, 300, 900, 1600, 1100, 500, 100}
            : std::vector<uint32_t>{100, 400, 1000, 1600, 1000, 400, 100};
        Interval(1, 400000000, 0, 1u << 28, cv);
        ASSERT_EQ(filter.live.size(), 1u);
        EXPECT_TRUE(filter.live[0].flags.IsSet(TP_SIGMEAS_PEAK));
        if (!c.offCentre) {
            EXPECT_NEAR(filter.live[0].codePeak, 0.0f, 0.01f / 5115000.0f);
        }
        EXPECT_EQ(Find(TakeSent(), 25) != nullptr, c.sent);
        delete d;
    }
}

// --- Wait for kill ---

TEST_F(PmmBench, WaitForKillRepeatsTheKillUntilConfirmed)
{
    TpDspWait4Kill w(
        12, kChan, kSoIdx, &link.events, &filter, &services, &link.ctx, TpUtlSet(), false);
    EXPECT_EQ(w.GetAlgo(), 0u);
    EXPECT_TRUE(TakeSent().empty());
    const TpHsmEvent repeat = {DSP2DSP_WAIT_FOR_KILL_TIMEOUT, 0};
    w.Dispatch(&repeat);
    w.Dispatch(&repeat);
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    for (const Sent& s : sent) {
        EXPECT_EQ(s.id, 0);
        EXPECT_EQ(s.address & 0x3F, 0x21 + kChan);
    }
    const TpHsmEvent badSeq = {AI2DSP_GOT_PACKET_SEQ_NO, 0};
    w.Dispatch(&badSeq);
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_SEQ_ERROR});
    // The chip's kill report restarts the channel's numbering; only the first counts.
    seq = 0;
    Rsp(0xFF, {0x05});
    seq = 0;
    Rsp(0xFF, {0x05});
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_KILL_CONFIRMED});
    EXPECT_TRUE(w.IsKillConfirmed());
}

} // namespace
