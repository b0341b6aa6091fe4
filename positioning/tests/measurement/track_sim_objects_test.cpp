// The measurement objects beyond binning and tracking, run to their end in this process against
// the simulated chip: the chip-control object with framework time, the chip answering each
// object's programs from the scenario's truth. The factory CW test sweeps its band as the
// factory-test request starts it and must report the level and frequency of the tone the
// scenario feeds to the antenna, or no valid result when the tone overdrives it. The 1-D and 2-D bit-edge searches, on one channel of the link
// with the satellite's aid from the truth, must put their measurements on a true symbol edge.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "TpDsp1dbit.h"
#include "TpDsp2dbit.h"
#include "TpDspBat.h"
#include "TpDspCW.h"
#include "TpHsmEventPump.h"
#include "TpMarloCtrl.h"
#include "TpMeAcqMgr.h"
#include "TpMeAidParams.h"
#include "TpMeCwTest.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "dsp_bench.h"
#include "link_fixture.h"
#include "track_sim_bench.h"

namespace {

TEST(TrackSimObjects, CwTestFindsTheToneOfEachBand)
{
    // The factory-test request's sweeps (GPS: 197112..202888 Hz in 525-Hz steps; GLONASS:
    // -2932..2932 Hz in 533-Hz steps, integration 1000), plus the short integration whose
    // levels go through the receive chain's calibration, and output mode.
    struct Case {
        const char* name;
        bool gps;
        int32_t start, stop, step;
        int32_t integration;
        bool output;
        double toneHz, toneDbm;
        double levelTol, freqTol; // dB, Hz
        bool overload = false;    // the tone overdrives the full step: no valid result
    };
    const Case cases[] = {
        {"GPS factory sweep", true, 197112, 202888, 525, 1000, false, 200137.0, -130.0, 0.3, 10.0},
        {"GLONASS factory sweep", false, -2932, 2932, 533, 1000, false, -850.0, -125.0, 0.3, 10.0},
        // Output mode reports the frequency of a step that caught the tone (within 500 Hz).
        {"GPS output mode: the steps' own frequencies", true, 197112, 202888, 525, 1000, true,
            200137.0, -128.0, 0.3, 500.0},
        // A tone above the full step's calibrated range: the step that catches it reports the
        // overload, which spoils the test rather than leaving a weaker neighbouring step's level.
        {"GPS factory sweep, overdriven tone", true, 197112, 202888, 525, 1000, false, 200137.0,
            -112.0, 0.0, 0.0, true},
        // Last: a short step sets the calibration check for the rest of the process.
        {"GPS short integration, calibrated", true, 197112, 202888, 525, 999, false, 198500.0,
            -115.0, 0.3, 10.0},
    };
    TpDspCW::ForgetTableCheckForTest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackSimBench bench;
        bench.AddGlonassBand();
        bench.scenario.clockDriftPpb = 0.0;
        // A tone in the other band as well, which the sweep must not see.
        bench.scenario.tones
            = {{c.gps, c.gps ? -400.0 : 200000.0, -120.0}, {!c.gps, c.toneHz, c.toneDbm}};
        bench.Start();
        ASSERT_EQ(bench.pe.started, 1);
        ASSERT_EQ(bench.ctrl->AcqMgr().GetState(), &TpMeAcqMgr::FullPower);
        bench.ctrl->CWTest(c.start, c.stop, c.step, c.integration, c.gps ? 1 : 0, c.output ? 1 : 0);
        bench.Run(2);
        EXPECT_EQ(bench.ctrl->AcqMgr().GetState(), &TpMeAcqMgr::Test);
        for (int ms = 0; ms < 20000 && bench.ctrl->AcqMgr().GetState() == &TpMeAcqMgr::Test;
             ms += 100)
            bench.Run(100);
        EXPECT_EQ(bench.ctrl->AcqMgr().GetState(), &TpMeAcqMgr::AcqReady);
        EXPECT_EQ(bench.pe.breakdowns, 0);
        std::vector<TrackSimCwResult> steps, ends;
        for (const TrackSimCwResult& r : bench.pe.cw)
            (r.flag == 1 ? ends : steps).push_back(r);
        ASSERT_EQ(ends.size(), 1u) << "one end of test";
        const TrackSimCwResult& end = ends[0];
        const double carrier = c.gps ? 1575.42e6 : 1602e6;
        EXPECT_EQ(end.gps, c.gps ? 1 : 0);
        if (c.overload) {
            EXPECT_EQ(end.valid, 0);
            EXPECT_EQ(end.level, 0.0);
            EXPECT_EQ(end.frequency, 0.0);
            continue;
        }
        EXPECT_EQ(end.valid, 1);
        EXPECT_NEAR(end.level, c.toneDbm, c.levelTol);
        EXPECT_NEAR(end.frequency * carrier, c.toneHz, c.freqTol);
        // Output mode hands every step over as it is measured, at the step's frequency.
        const size_t expectedSteps = static_cast<size_t>((c.stop - c.start) / c.step) + 1;
        if (c.output) {
            ASSERT_EQ(steps.size(), expectedSteps);
            for (const TrackSimCwResult& r : steps) {
                const double k = (r.frequency * carrier - c.start) / c.step;
                EXPECT_NEAR(k, std::round(k), 1e-3);
            }
        } else {
            EXPECT_TRUE(steps.empty());
        }
    }
}

// --- A DSP object on one channel of the link, the simulated chip answering its programs ---

// The measurement aid the object reads, and the measurements it hands over.
struct AidStandIn : TpMeMeasAidFilter {
    TpMeAidParams aid;
    TpMeClkRateStatus rate;
    std::vector<TpMeSigMeas> live;
    std::vector<TpMeDataBits> phaseBits; // record P of every data-bit hand-over
    AidStandIn() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    void SetDataBits(const TpMeDataBits&, const TpMeDataBits& p) override
    {
        phaseBits.push_back(p);
    }
    int GetMeAcqWindow(uint16_t, TpMeAidParams* out, double, const TpUtlSet&) override
    {
        *out = aid;
        return 0;
    }
    const TpMeClkRateStatus& GetClkRateStatus() override { return rate; }
    void SetDSPMeas(const TpMeSigMeas& m) override { live.push_back(m); }
    void SetHeldMeas(const TpMeSigMeas&) override { }
    void SetChannelMeas(uint8_t, uint8_t, uint16_t, const TpMeAidParams*, bool) override { }
};

struct NoSearchServices : TpMeSrchObjServices {
    bool HasFirstFix() const override { return false; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return false; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 0; }
    void SetChanTime(const TpMeSigMeas&) override { }
};

struct ChannelBench {
    static constexpr int8_t kChan = 5;
    static constexpr int8_t kSoIdx = 2;
    LinkFixture link;
    AidStandIn aid;
    NoSearchServices services;
    RecordingReceiver soQueue{26};
    TpChipScenario scenario;
    TpChipModel* chip = nullptr;
    uint64_t now = 0;

    ChannelBench()
    {
        SetRadioPlan(link.cfg);
        link.cfg.m_dSampleClkHz = kSampleHz;
        link.LinkUp();
        EXPECT_TRUE(link.events.RegisterSrchObj(kSoIdx, &soQueue));
        scenario.hsClockHz = kSampleHz;
        MatchScenarioToPlan(scenario, link.cfg);
    }
    ~ChannelBench() { delete chip; }
    void Start()
    {
        delete chip;
        chip = new TpChipModel(scenario);
    }
    // Chip time s, as the chip counts it from the first frame it is sent (at ms 1).
    void Run(uint64_t untilMs)
    {
        for (; now < untilMs; ++now) {
            std::vector<uint8_t> back;
            if (!link.chip.bytes.empty()) {
                chip->Feed(link.chip.bytes.data(), link.chip.bytes.size(), now, &back);
                link.chip.bytes.clear();
            }
            chip->Tick(now, &back);
            if (!back.empty())
                link.Feed(back);
        }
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

// A satellite high in the sky, with aid from the truth: its Doppler (off by dopErrorHz), and
// the chip time at which the code epoch sent at a transmit millisecond msPastEdge past a
// symbol edge arrives (about 0.2 s in), off that arrival by aidErrorS.
int AidHighSatellite(
    ChannelBench& bench, int msPastEdge, double aidErrorS, double dopUnc, double dopErrorHz)
{
    int prn = 0;
    for (const TpChipSatView& v : bench.chip->VisibleSatellites(bench.scenario.gpsTowS))
        if (prn == 0 && v.elevationDeg > 40)
            prn = v.prn;
    const double tow = bench.scenario.gpsTowS;
    const TpChipSatTruth truth = bench.chip->Truth(prn, tow + 0.2);
    int64_t k = static_cast<int64_t>(std::floor((tow + 0.2 - truth.pseudorangeS) * 1000.0));
    k += (msPastEdge - k % 20 + 20) % 20;
    bench.aid.aid.dop = truth.doppler + dopErrorHz / 1575.42e6;
    bench.aid.aid.dopUnc = static_cast<float>(dopUnc);
    bench.aid.aid.codeTime = bench.chip->ArrivalChipS(prn, k) + aidErrorS;
    return prn;
}

// The search ended in success with a measurement on a true symbol edge: what arrives at the
// measurement time plus the code peak was sent on a whole 20 ms of GPS time (within 30 ns);
// with the satellite's Doppler and strength.
void ExpectOnSymbolEdge(ChannelBench& bench, int prn, double dopTol)
{
    const std::vector<int> sigs = bench.SoSignals();
    ASSERT_FALSE(sigs.empty());
    EXPECT_EQ(sigs.front(), DSP2SO_FREQ_BIT_YES);
    ASSERT_FALSE(bench.aid.live.empty());
    const TpMeSigMeas& m = bench.aid.live[0];
    for (uint32_t f :
        {TP_SIGMEAS_SS, TP_SIGMEAS_DOP, TP_SIGMEAS_PEAK, TP_SIGMEAS_BITSYNC, TP_SIGMEAS_BITTIME})
        EXPECT_TRUE(m.flags.IsSet(f)) << f;
    const double tow = bench.scenario.gpsTowS;
    const double arrival = m.measTime + m.codePeak;
    const double sentMs
        = (tow + arrival - bench.chip->Truth(prn, tow + arrival).pseudorangeS) * 1000.0;
    EXPECT_NEAR(sentMs - 20.0 * std::round(sentMs / 20.0), 0.0, 3e-5) << sentMs;
    const TpChipSatTruth at = bench.chip->Truth(prn, tow + m.measTime);
    EXPECT_NEAR(m.dop, at.doppler, dopTol);
    EXPECT_NEAR(m.ss, at.signalDbm, 0.5);
}

TEST(TrackSimObjects, BitSearchesPutTheMeasurementOnATrueSymbolEdge)
{
    // The aid's code epoch lies some milliseconds past a symbol edge, and its time may be off
    // the true arrival by part of a chip (the code peak must take it up). The 2-D search is
    // aided as a weak satellite is: its Doppler 3e-7 uncertain (rows 945.25 / 31 Hz apart) and
    // off by two rows, which the search must find.
    const double row = 2.0 * 3e-7 * 1575.42e6 / 31.0;
    struct Case {
        bool twoD;
        int msPastEdge;
        double aidErrorS;
        double dopErrorHz;
    };
    for (const Case& c :
        {Case{false, 7, 0.0, 0.0}, Case{false, 13, 250e-9, 0.0}, Case{false, 0, -120e-9, 0.0},
            Case{true, 7, 0.0, -2.0 * row}, Case{true, 19, 180e-9, 2.0 * row}}) {
        SCOPED_TRACE(c.twoD ? "2-D" : "1-D");
        SCOPED_TRACE(c.msPastEdge);
        ChannelBench bench;
        bench.Start();
        const int prn = AidHighSatellite(
            bench, c.msPastEdge, c.aidErrorS, c.twoD ? 3e-7 : 1e-8, c.dopErrorHz);
        ASSERT_NE(prn, 0);
        bench.now = 1;
        const auto sv = static_cast<uint8_t>(prn);
        std::unique_ptr<TpDspBase> d;
        if (c.twoD)
            d = std::make_unique<TpDsp2dbit>(sv, ChannelBench::kChan, ChannelBench::kSoIdx,
                &bench.link.events, &bench.aid, &bench.services, &bench.link.ctx, TpUtlSet(), false,
                255, DBL_MAX);
        else // not waiting for the navigation bits: a strong block alone may end the search
            d = std::make_unique<TpDsp1dbit>(sv, ChannelBench::kChan, ChannelBench::kSoIdx,
                &bench.link.events, &bench.aid, &bench.services, &bench.link.ctx, TpUtlSet(), false,
                false);
        bench.Run(c.twoD ? 1000 : 800);
        // The 2-D Doppler is its frequency row's.
        ExpectOnSymbolEdge(bench, prn, c.twoD ? 0.1 * row / 1575.42e6 : 2e-10);
    }
}

// The satellite's LNAV bits from transmit millisecond fromMs on (n bits, one per 20 ms).
std::vector<int> SentBits(ChannelBench& bench, int prn, int64_t fromMs, int n)
{
    std::vector<int> out;
    for (int k = 0; k < n; ++k) {
        const int64_t ms = fromMs + 20 * k;
        const std::array<uint32_t, 10> sf = bench.chip->LnavSubframe(prn, ms / 6000);
        const int bit = static_cast<int>(ms % 6000) / 20;
        out.push_back(static_cast<int>((sf[bit / 30] >> (29 - bit % 30)) & 1u));
    }
    return out;
}

TEST(TrackSimObjects, BatMeasuresTheSatelliteFromTheChipsBlocks)
{
    // The BAT object on a satellite high in the sky, aided from the truth to within a data
    // bit: the chip answers its loop program with five 200-ms reports a block, and every
    // block's measurement must carry the satellite's strength, Doppler and code epoch, and
    // its phase-lock data bits the bits the satellite sent.
    // The satellite at its own strength, and weak (where the chip's symbols start to err).
    for (const double forcedDbm : {0.0, -142.0}) {
        SCOPED_TRACE(forcedDbm);
        ChannelBench bench;
        bench.Start();
        const int prn = AidHighSatellite(bench, 0, 0.0, 1e-8, 0.0);
        ASSERT_NE(prn, 0);
        if (forcedDbm != 0.0) {
            bench.scenario.signalDbm = {{prn, forcedDbm}};
            bench.Start();
        }
        bench.aid.aid.flags.Set(TP_AIDPAR_BIT_TIME);
        bench.now = 1;
        TpDspBat bat(static_cast<uint8_t>(prn), ChannelBench::kChan, 0, ChannelBench::kSoIdx,
            &bench.link.events, &bench.aid, &bench.services, &bench.link.ctx, TpUtlSet(), false);
        bench.Run(8300);
        EXPECT_STREQ(bat.StateName(), "BatRunning");
        ASSERT_GE(bench.aid.live.size(), 7u);
        const double tow = bench.scenario.gpsTowS;
        for (const TpMeSigMeas& m : bench.aid.live) {
            SCOPED_TRACE(m.measTime);
            for (uint32_t f : {TP_SIGMEAS_SS, TP_SIGMEAS_DOP, TP_SIGMEAS_PEAK})
                EXPECT_TRUE(m.flags.IsSet(f)) << f;
            const TpChipSatTruth at = bench.chip->Truth(prn, tow + m.measTime);
            EXPECT_NEAR(m.ss, at.signalDbm, 1.0);
            EXPECT_NEAR(m.dop * 1575.42e6, at.doppler * 1575.42e6, 1.0);
            // What arrives at the measurement time plus the code peak was sent on a code epoch.
            const double arrival = m.measTime + m.codePeak;
            const double sentMs
                = (tow + arrival - bench.chip->Truth(prn, tow + arrival).pseudorangeS) * 1000.0;
            EXPECT_NEAR(sentMs - std::round(sentMs), 0.0, 3e-5) << sentMs;
        }
        // Every block's 50 phase-lock bits are the 50 bits the satellite sent in its second.
        int blocks = 0;
        for (const TpMeDataBits& b : bench.aid.phaseBits) {
            if (b.bitCount == 0)
                continue;
            ++blocks;
            ASSERT_EQ(b.bitCount, 50);
            std::vector<int> got;
            for (int k = 0; k < 50; ++k)
                got.push_back(static_cast<int>((b.bits[k / 32] >> (31 - k % 32)) & 1u));
            const TpChipSatTruth at = bench.chip->Truth(prn, tow + b.endTime);
            // The block's time stamp is the arrival of its last code epoch, on a bit edge.
            const double sentMs = (tow + b.endTime - at.pseudorangeS) * 1000.0;
            const int64_t endMs = std::llround(sentMs / 20.0) * 20;
            EXPECT_NEAR(sentMs, static_cast<double>(endMs), 1e-3);
            EXPECT_EQ(got, SentBits(bench, prn, endMs - 1000, 50))
                << "block ending at " << b.endTime;
        }
        EXPECT_GE(blocks, 7);
    }
}

TEST(TrackSimObjects, BlockTrackingTracksTheSkyWithTruePseudoranges)
{
    // The chip configuration selecting block tracking: every satellite the engine finds is
    // tracked by the BAT object on the chip's block reports, and the measurement sets carry
    // its pseudoranges and strengths against the truth.
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    ASSERT_GE(visible.size(), 4u);
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    bench.ctrl->Cfg().m_bBatTracking = 1;
    bench.Aid(visible);
    bench.Run(30000);
    EXPECT_EQ(bench.pe.breakdowns, 0);
    std::map<int, double> trackStartS;
    for (const TpChipModel::TrackReport& r : bench.chip->GetTrackReports()) {
        EXPECT_TRUE(r.bat) << "PRN " << r.svId;
        if (trackStartS.count(r.svId) == 0)
            trackStartS[r.svId] = r.endS - 0.2;
    }
    struct Stats {
        double sum2 = 0.0, worst = 0.0, ssErr = 0.0;
        int n = 0;
    };
    std::map<int, Stats> stats;
    for (const TpMeas& set : bench.pe.sets) {
        const double t = set.timeLms / 1000.0;
        for (int i = 0; i < set.Count(); ++i) {
            const TpMeasSv& m = set.sv[i];
            if (m.svId < 1 || m.svId > 32 || !m.IsUsable() || trackStartS.count(m.svId) == 0
                || t < trackStartS[m.svId] + 5.0)
                continue;
            const TpChipSatTruth truth = bench.chip->TruthAtChipMs(m.svId, set.timeLms);
            const double sent = bench.scenario.gpsTowS + t - truth.pseudorangeS;
            const double err = std::remainder(m.rstBias - sent, 1e-3);
            Stats& s = stats[m.svId];
            s.sum2 += err * err;
            s.worst = std::max(s.worst, std::fabs(err));
            if (m.flags.IsSet(TP_MEAS_SS))
                s.ssErr = std::max(s.ssErr, std::fabs(m.ss - truth.signalDbm));
            ++s.n;
        }
    }
    for (int prn : visible) {
        const Stats& s = stats[prn];
        ASSERT_GT(s.n, 5) << "PRN " << prn << " has few measurements";
        const double rms = std::sqrt(s.sum2 / s.n) * 299792458.0;
        printf("PRN %02d: %3d block-tracked measurements, pseudorange error rms %6.2f m, worst "
               "%6.2f m, strength off by %.1f dB at most\n",
            prn, s.n, rms, s.worst * 299792458.0, s.ssErr);
        EXPECT_LT(rms, 2.0) << "PRN " << prn;
        EXPECT_LT(s.worst * 299792458.0, 5.0) << "PRN " << prn;
        EXPECT_LT(s.ssErr, 1.0) << "PRN " << prn;
    }
}

} // namespace
