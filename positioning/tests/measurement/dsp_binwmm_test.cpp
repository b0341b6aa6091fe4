// The binning object: its coarse-bin bookkeeping and programming, a whole LSS binning on a
// channel in this process against the simulated chip (the satellite is found at its Doppler
// and code phase when the bins cover it, and reported as no energy when they do not), the
// zoom stages' range abort and retry rules, and the second-peak tests of the zoom reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "TpDspBinwmm.h"
#include "TpMeAidParams.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "link_fixture.h"

namespace {

struct AidFilter : TpMeMeasAidFilter {
    TpMeAidParams aid;
    std::vector<TpMeSigMeas> live;
    AidFilter() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    int GetMeAcqWindow(uint16_t, TpMeAidParams* out, double, const TpUtlSet&) override
    {
        *out = aid;
        return 0;
    }
    void SetDSPMeas(const TpMeSigMeas& m) override { live.push_back(m); }
    void SetChannelMeas(uint8_t, uint8_t, uint16_t, const TpMeAidParams*, bool) override { }
};

struct Services : TpMeSrchObjServices {
    std::vector<std::pair<int, int>> detected;
    bool HasFirstFix() const override { return false; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return true; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 1000; }
    void SetChanTime(const TpMeSigMeas&) override { }
    void ReportSvDetected(uint8_t sv, uint16_t ppb) override { detected.emplace_back(sv, ppb); }
};

// The engine's radio plan of these tests: 16.368 MHz sample clock, 4.092 MHz IF.
constexpr double kSampleHz = 16368000.0;
constexpr double kIfHz = 4092000.0;

void PlanChip(TpMeAsicCfg& cfg)
{
    cfg.m_dHsClkHz = kSampleHz;
    cfg.m_dSecsPerTick = 1.0 / kSampleHz;
    cfg.m_dIfFreqHz = kIfHz;
    cfg.m_dCountsPerHz = 4294967296.0 / kSampleHz;
    cfg.m_lCarrierNco4ZeroDoppler
        = static_cast<int32_t>(std::floor(cfg.m_dIfFreqHz * cfg.m_dCountsPerHz + 0.5));
    cfg.m_dL1Rate = cfg.m_dCountsPerHz * 1575420000.0;
    cfg.m_lIF = 1;
    cfg.m_lIDP = 1;
}

struct BinBench : ::testing::Test {
    LinkFixture link;
    AidFilter filter;
    Services services;
    RecordingReceiver soQueue{26};
    TpChipScenario scenario;
    TpChipModel* chip = nullptr;
    uint64_t now = 0;

    void SetUp() override
    {
        PlanChip(link.cfg);
        link.cfg.m_bSmartBinning = 1;
        link.LinkUp();
        link.acq.got.clear();
        EXPECT_TRUE(link.events.RegisterSrchObj(2, &soQueue));
        scenario.sampleHz = kSampleHz;
        scenario.ifHz = kIfHz;
        scenario.smartBinning = true;
    }
    void TearDown() override { delete chip; }
    void StartChip() { chip = new TpChipModel(scenario); }
    // Moves the chip's answers to the engine for ms milliseconds.
    void Run(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; ++i, ++now) {
            std::vector<uint8_t> out;
            if (!link.chip.bytes.empty()) {
                chip->Feed(link.chip.bytes.data(), link.chip.bytes.size(), now, &out);
                link.chip.bytes.clear();
            }
            chip->Tick(now, &out);
            if (!out.empty())
                link.Feed(out);
        }
    }
    // What was posted to a receiver.
    static std::vector<int> Posted(RecordingReceiver& r)
    {
        std::vector<int> sigs;
        TpHsmEvent e;
        while (!r.Queue().IsEmpty()) {
            r.Queue().Get(&e);
            sigs.push_back(e.sig);
        }
        return sigs;
    }
    std::vector<int> SoSignals() { return Posted(soQueue); }
    std::vector<int> AcqSignals() { return Posted(link.acq); }
    // A satellite well above the horizon.
    int HighSatellite()
    {
        for (const TpChipSatView& v : chip->VisibleSatellites(scenario.gpsTowS))
            if (v.elevationDeg > 30)
                return v.prn;
        return 0;
    }
};

TEST(BinwmmTables, BinOffsetsClassesAndAlgorithms)
{
    const int8_t offsets[] = {0, 1, -1, 2, -2, 3, -3};
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(TpDspBinwmm::BinOffset(i), offsets[i]) << i;
    const uint8_t classes[] = {0, 0, 0, 1, 2, 1, 2, 2, 3, 3};
    const uint32_t algos[] = {1, 2, 3, 4, 5, 25, 26, 27, 6, 29};
    for (uint32_t mode = 1; mode <= 10; ++mode) {
        EXPECT_EQ(TpDspBinwmm::GetBinClass(mode), classes[mode - 1]) << mode;
        EXPECT_EQ(TpDspBinwmm::AlgoOfMode(mode), algos[mode - 1]) << mode;
    }
    PublishedLog log;
    EXPECT_EQ(TpDspBinwmm::GetBinClass(11), 4);
    ASSERT_EQ(log.sink.asserts.size(), 1u);
    EXPECT_EQ(log.sink.asserts[0], "tpdsp_binwmm:992");
}

TEST_F(BinBench, LssBinningFindsTheSatelliteInsideItsBins)
{
    scenario.clockDriftPpb = 350.0;
    StartChip();
    const int prn = HighSatellite();
    ASSERT_NE(prn, 0);
    // Each LSS bin sums 1000 sums of 3 ms over the 3-s dwell: a satellite at its elevation's
    // strength (-125 to -137 dBm) rises above the report's 255 in the two bins beside it, which
    // then tie. At -142 dBm (C/N0 1585 Hz) the bin 0.2 steps off the truth reads about 93
    // (sqrt(1000) x 1585 x 3 ms x 0.97 of coherent loss x 2/pi) and the two 0.8 steps off about
    // 58, so the best bin is the nearest one.
    scenario.signalDbm = {{prn, -142.0}};
    delete chip;
    StartChip();
    const TpChipSatTruth truth = chip->TruthAtChipMs(prn, 0);
    // LSS bins are 100 ppb apart, and with the binning flags of a fresh configuration (BinDir
    // and BinCtr set) the step is -100 ppb: aid the search 1.2 bins below the truth, so the
    // truth lies 0.2 bins from bin 1 (a carrier word one step lower, one bin step higher in
    // Doppler).
    filter.aid.dop = truth.doppler - 120e-9;
    double codeOut = 0.0;
    TpDspBinwmm bin(static_cast<uint8_t>(prn), 5, 2, &link.events, &filter, &services, &link.ctx,
        TpUtlSet(), 3, false, &codeOut);
    EXPECT_NEAR(bin.GetBinStep(), -100e-9, 1e-11);
    Run(4000);
    EXPECT_STREQ(bin.StateName(), "WaitHereToBeKilled");
    EXPECT_EQ(bin.GetBestIndex(), 1);
    EXPECT_GE(bin.GetBestSnr(), 20);
    ASSERT_EQ(filter.live.size(), 2u) << "the early report with the code peak, then the coarse one";
    const TpMeSigMeas& early = filter.live[0];
    EXPECT_EQ(early.acqMode, 6u);
    EXPECT_TRUE(early.flags.IsSet(TP_SIGMEAS_PEAK));
    EXPECT_TRUE(early.flags.IsSet(TP_SIGMEAS_DOP));
    EXPECT_NEAR(early.dop, truth.doppler, 50e-9) << "within half a bin";
    // The code peak is the one at the measurement's time, the end of the 3-s dwell (the code
    // moves by about 5 us over the dwell at this Doppler).
    ASSERT_EQ(chip->GetBinRuns().size(), 1u);
    const uint64_t dwellEndMs = chip->GetBinRuns()[0].endMs;
    EXPECT_EQ(dwellEndMs, chip->GetBinRuns()[0].startMs + 3000);
    EXPECT_NEAR(early.measTime, dwellEndMs / 1000.0, 1e-6);
    EXPECT_NEAR(
        early.codePeak, chip->TruthAtChipMs(prn, dwellEndMs).codePhaseMs * 1e-3, 0.5 / 1023000.0)
        << "within half a chip";
    const TpMeSigMeas& coarse = filter.live[1];
    EXPECT_EQ(coarse.acqMode, 0u);
    EXPECT_NEAR(coarse.dop, truth.doppler, 50e-9);
    EXPECT_EQ(SoSignals(), (std::vector<int>{DSP2SO_M1SNF, DSP2SO_END_OF_BIN, DSP2SO_M1EGY}));
    EXPECT_EQ(AcqSignals(), std::vector<int>{DSP2AM_EGYFOUND});
    ASSERT_EQ(chip->GetBinRuns().size(), 1u);
    EXPECT_EQ(chip->GetBinRuns()[0].bins, 5);
    EXPECT_EQ(chip->GetBinRuns()[0].svId, prn);
    const TpChipModel::Counters& c = chip->GetCounters();
    EXPECT_EQ(c.crcErrors + c.seqErrors + c.malformed, 0u);
}

TEST_F(BinBench, SatelliteOutsideTheBinsGivesNoMeasurement)
{
    StartChip();
    const int prn = HighSatellite();
    ASSERT_NE(prn, 0);
    const TpChipSatTruth truth = chip->TruthAtChipMs(prn, 0);
    // Twenty bins (2 ppm, 3 kHz) away from the truth.
    filter.aid.dop = truth.doppler + 2e-6;
    TpDspBinwmm bin(static_cast<uint8_t>(prn), 6, 2, &link.events, &filter, &services, &link.ctx,
        TpUtlSet(), 3, false);
    Run(4000);
    EXPECT_STREQ(bin.StateName(), "WaitHereToBeKilled");
    EXPECT_TRUE(filter.live.empty());
    EXPECT_EQ(SoSignals(), (std::vector<int>{DSP2SO_END_OF_BIN, DSP2SO_NOEGYFOUND}));
    EXPECT_TRUE(AcqSignals().empty());
    // A satellite below the horizon is not found even at its own Doppler.
    int below = 0;
    for (int p = 1; p <= 24 && below == 0; ++p)
        if (!chip->Truth(p, scenario.gpsTowS).visible)
            below = p;
    ASSERT_NE(below, 0);
    TpDspBinwmm hidden(static_cast<uint8_t>(below), 7, 2, &link.events, &filter, &services,
        &link.ctx, TpUtlSet(), 3, false);
    Run(4000);
    EXPECT_TRUE(filter.live.empty());
    EXPECT_STREQ(hidden.StateName(), "WaitHereToBeKilled");
}

// Feeds one chip frame of channel 5 (the link fixture's own receiver holds channel 3).
void Frame5(LinkFixture& link, uint8_t id, const std::vector<uint32_t>& words, uint8_t seq)
{
    link.Feed(LinkFixture::Frame(0x66, id, seq, words));
}

TEST_F(BinBench, CoarseBinsKeepTheBestTwoAndClampTheNextStart)
{
    StartChip();
    TpDspBinwmm bin(12, 5, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), 2, false);
    link.cfg.m_bSmartBinning = 0;
    const uint32_t bins[][2] = {{4, 0}, {9, 3}, {7, 5}};
    uint8_t seq = 0;
    for (const auto& b : bins)
        Frame5(link, 0x10, {(b[1] << 8) | b[0]}, seq++);
    EXPECT_EQ(bin.GetBestSnr(), 9);
    EXPECT_EQ(bin.GetBestIndex(), 3);
    EXPECT_EQ(bin.GetSecondSnr(), 7);
    EXPECT_EQ(bin.GetSecondIndex(), 5);
    // A bin index of 20 with the best SNR: kept as 15 for the next start.
    Frame5(link, 0x10, {(20u << 8) | 30u}, seq++);
    EXPECT_EQ(bin.GetBestIndex(), 15);
    EXPECT_EQ(bin.GetLastBin(), 20);
    // A channel timeout restarts the binning from bin 15: the chip receives start bin 15.
    link.chip.bytes.clear();
    const TpHsmEvent timeout = {DSP2DSP_CHAN_TIMEOUT, 0};
    bin.Dispatch(&timeout);
    EXPECT_STREQ(bin.StateName(), "coarse");
    std::vector<uint8_t> out;
    chip->Feed(link.chip.bytes.data(), link.chip.bytes.size(), 0, &out);
    ASSERT_FALSE(chip->GetBinRuns().empty());
    EXPECT_EQ(chip->GetBinRuns().back().startBin, 15);
    EXPECT_EQ(chip->GetBinRuns().back().binClass, 0);
}

TEST_F(BinBench, RangeAbortAfterATriggerRestartsTheBinning)
{
    StartChip();
    {
        TpDspBinwmm bin(
            12, 5, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), 2, false);
        Frame5(link, 0x06, {0, 0, 0, 0}, 0);
        EXPECT_STREQ(bin.StateName(), "mode1range1");
        Frame5(link, 0xFF, {0x0A}, 1);
        EXPECT_STREQ(bin.StateName(), "coarse") << "a trigger was seen: the binning restarts";
        EXPECT_EQ(bin.GetBestIndex(), 0);
    }
    EXPECT_EQ(AcqSignals(), std::vector<int>{DSP2AM_ERR_BIN_RNG_ABORT});
}

TEST_F(BinBench, MultiplePeakRetriesThenGivesUp)
{
    StartChip();
    TpDspBinwmm bin(12, 5, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), 2, false);
    // Bins up to 7, then the zoom stage's 0x2121 summary shows a strong earlier peak.
    uint8_t seq = 0;
    Frame5(link, 0x10, {(7u << 8) | 12u}, seq++);
    auto toMode3 = [&]() {
        Frame5(link, 0x06, {0, 0, 0, 0}, seq++); // -> mode1range1
        // Peak 2000 at 40, second 1500 at 20; noise mean 100, spread 30.
        const uint32_t n = 480;
        Frame5(link, 0x21, {2000, 40, 1500, 20, 100 * n, (100 * 100 + 900) * n}, seq++);
        Frame5(link, 0x06, {0, 0, 0, 0}, seq++); // -> subcoherent
        Frame5(link, 0x06, {0, 0, 0, 0}, seq++); // -> mode1range2
        Frame5(link, 0x21, {2000, 40, 1500, 20, 100 * n, (100 * 100 + 900) * n}, seq++);
        Frame5(link, 0x06, {0, 0, 0, 0}, seq++); // -> mode3
    };
    toMode3();
    EXPECT_STREQ(bin.StateName(), "mode3");
    EXPECT_TRUE(bin.IsRetrying());
    EXPECT_EQ(bin.GetRetryCount(), 3);
    for (int round = 0; round < 3; ++round) {
        link.chip.bytes.clear();
        Frame5(link, 0xFF, {0x0B}, 0); // end of the zoom program: back to coarse
        EXPECT_STREQ(bin.StateName(), "coarse") << round;
        std::vector<uint8_t> out;
        chip->Feed(link.chip.bytes.data(), link.chip.bytes.size(), 0, &out);
        EXPECT_EQ(chip->GetBinRuns().back().startBin, 5) << "two bins before the last one";
        seq = 0;
        Frame5(link, 0x10, {(7u << 8) | 12u}, seq++);
        toMode3();
        EXPECT_EQ(bin.GetRetryCount(), 2 - round);
    }
    Frame5(link, 0xFF, {0x0B}, 0);
    EXPECT_STREQ(bin.StateName(), "WaitHereToBeKilled");
    const std::vector<int> sigs = SoSignals();
    ASSERT_FALSE(sigs.empty());
    EXPECT_EQ(sigs.back(), DSP2SO_NOEGYFOUND);
}

// A fine stage that ends without the zoom stage's register window (no carrier word of the
// satellite): the chip's reports cannot be turned into a measurement, so the channel reports no
// energy, and nothing asserts (an assertion ends the daemon's job).
TEST_F(BinBench, FineStageWithoutTheRegisterWindowReportsNoEnergy)
{
    StartChip();
    TpDspBinwmm bin(12, 5, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), 2, false);
    uint8_t seq = 0;
    for (int i = 0; i < 4; ++i)
        Frame5(link, 0x06, {0, 0, 0, 0}, seq++); // coarse -> ... -> mode3, no 0x890D window
    ASSERT_STREQ(bin.StateName(), "mode3");
    // The fine stage's reports: mini correlation vector, energy vector, fine frequency, bit
    // histogram, block power.
    Frame5(link, 0x00, {0x03E803E8, 0x03E81388, 0x03E803E8, 0x000003E8}, seq++);
    Frame5(link, 0x02, std::vector<uint32_t>(22, 1000), seq++);
    Frame5(link, 0x03, {0, 0, 0, 0}, seq++);
    Frame5(link, 0x04, std::vector<uint32_t>(8, 0), seq++);
    Frame5(link, 0x05, {582510144, 0, 0, 0}, seq++);
    EXPECT_EQ(link.log.sink.asserts, std::vector<std::string>{});
    EXPECT_TRUE(filter.live.empty()) << "a measurement without the channel's carrier word";
    const std::vector<int> sigs = SoSignals();
    EXPECT_NE(std::find(sigs.begin(), sigs.end(), DSP2SO_NOEGYFOUND), sigs.end());
}

struct PeakProbe : TpDspBinwmm {
    PeakProbe()
        : TpDspBinwmm(12, 1, 0, nullptr, nullptr, nullptr, nullptr, TpUtlSet(), 2, false) { }
    void Load(const std::vector<uint16_t>& v)
    {
        TpMeRspPckt rsp;
        std::vector<uint32_t> words(40, 0);
        for (size_t i = 0; i < v.size(); ++i)
            words[i / 2] |= static_cast<uint32_t>(v[i] & 0xFFF) << (i % 2 == 0 ? 0 : 16);
        uint32_t sum = 0, sumSq = 0;
        for (uint16_t x : v)
            sum += x, sumSq += static_cast<uint32_t>(x) * x;
        // 550 values in all: the others at 100 +- 30.
        words[38] = sum + (550 - 70) * 100;
        words[39] = sumSq + (550 - 70) * (100 * 100 + 900);
        rsp.Set(0x2120, 40, 1, words.data());
        hit = TestSecondPeakG(rsp);
    }
    uint8_t hit = 0;
};

TEST(BinwmmPeaks, SecondEarlierPeakTests)
{
    PublishedLog log;
    TpHsm::FillReservedEvents();
    std::vector<uint16_t> v(70, 100);
    v[40] = 1000;
    v[20] = 400; // 10 spreads above the noise, earlier: a hit
    PeakProbe probe;
    probe.Load(v);
    EXPECT_EQ(probe.hit, 1);
    EXPECT_EQ(probe.MainPeak(), 40);
    EXPECT_EQ(probe.SecondPeak(40), 20);
    v[20] = 100;
    v[50] = 400; // later than the main peak: never searched
    probe.Load(v);
    EXPECT_EQ(probe.hit, 0);
    v[50] = 100;
    v[37] = 900; // inside main +- 5: zeroed
    probe.Load(v);
    EXPECT_EQ(probe.hit, 0);
    std::vector<uint16_t> first(70, 100);
    first[0] = 1000; // a main peak at 0 has nothing before it
    probe.Load(first);
    EXPECT_EQ(probe.hit, 0);
    EXPECT_EQ(probe.SecondPeak(0), 0);
    EXPECT_TRUE(log.sink.asserts.empty());
    // The SNR of a value: index 70 is past the vector.
    bool ok = true;
    EXPECT_EQ(probe.CalculateMode1Snr(70, 0, 0, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.sink.asserts, std::vector<std::string>{"tpdsp_binwmm:1888"});
    // Around index 0 the range 0..25 is taken out; around 69 the range 44..69.
    uint32_t sum = 0, sumSq = 0, count = 0;
    probe.RangeSums(0, 25, 25, &sum, &sumSq, &count);
    EXPECT_EQ(count, 26u);
    probe.RangeSums(69, 25, 25, &sum, &sumSq, &count);
    EXPECT_EQ(count, 26u);
}

TEST(BinwmmPeaks, ChipPeakSummaryNeedsAnEarlierIndex)
{
    TpHsm::FillReservedEvents();
    PeakProbe probe;
    const uint32_t n = 480;
    struct Case {
        uint32_t pkIdx, secondVal, secondIdx;
        uint8_t hit;
    };
    const Case cases[] = {
        {40, 400, 20, 1}, // 10 spreads, earlier
        {40, 400, 40, 0}, // same index
        {40, 400, 50, 0}, // later
        {40, 250, 20, 0}, // 5 spreads: below the threshold of 7
    };
    for (const Case& c : cases) {
        TpMeRspPckt rsp;
        const uint32_t words[6]
            = {1000, c.pkIdx, c.secondVal, c.secondIdx, 100 * n, (100 * 100 + 900) * n};
        rsp.Set(0x2121, 6, 1, words);
        EXPECT_EQ(probe.TestSecondPeakE(rsp), c.hit) << c.secondVal << " at " << c.secondIdx;
    }
    // No spread in the noise: no hit whatever the values.
    TpMeRspPckt flat;
    const uint32_t words[6] = {1000, 40, 900, 20, 100 * n, 100 * 100 * n};
    flat.Set(0x2121, 6, 1, words);
    EXPECT_EQ(probe.TestSecondPeakE(flat), 0);
}

} // namespace
