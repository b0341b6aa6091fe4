// The factory CW test. The test plan on its own (strongest level, overload, output mode); the
// CW object on the chip link with hand-built chip responses (its command packets against their
// layouts, the level calibration, the validity window and its end); and the acquisition
// manager's test state inside the chip-control object against the simulated chip, with the CW
// results the chip model does not produce fed in by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "TpDspCW.h"
#include "TpHsmEventPump.h"
#include "TpMarloCtrl.h"
#include "TpMeCwTest.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "dsp_bench.h"
#include "link_fixture.h"

namespace {

// The channel counts from 0. Its register window comes in under address kChan + 1 = 6, its
// frequency and dump reports under 0x21 + kChan = 0x26, and its stop bit is 16 + 6 = 22.
constexpr int8_t kChan = 5;
// Must not be 0: the timeout test passes -kSoIdx, and a zero index could not carry the sign.
constexpr int8_t kSoIdx = 2;

// One SetCwTestResult call as received. flag is 0 for a single measurement passed on in output
// mode and 1 for the end of a test; third carries the Doppler uncertainty of the winning step in
// an end result.
struct CwResult {
    int valid;
    int flag;
    double level;
    double frequency;
    double third;
    int gps;
};

// Keeps the results in call order next to the bytes the base collects, so a test can check both
// how many calls came and which came last.
struct CwSink : WrittenBytes {
    std::vector<CwResult> results;
    void SetCwTestResult(
        int valid, int flag, double level, double frequency, double third, int gps) override
    {
        results.push_back({valid, flag, level, frequency, third, gps});
    }
};

// A measurement as the CW object would hand it to the plan. The two validity flags are set
// independently, because a level counts only when both are present.
TpMeSigMeas Meas(float level, double dop, bool levelValid, bool dopValid)
{
    TpMeSigMeas m;
    m.Init(1);
    m.ss = level;
    m.dop = dop;
    // A thousandth of the Doppler, so the uncertainty in the end result can be tied to the same
    // step as the frequency.
    m.dopUnc = dop * 1e-3;
    // Flag 1 marks the level as valid, flag 6 the Doppler.
    if (levelValid)
        m.flags.Set(1);
    if (dopValid)
        m.flags.Set(6);
    return m;
}

// --- Test plan ---

TEST(CwPlan, StrongestCountedLevelWinsAndOverloadSpoilsTheTest)
{
    struct Step {
        float level;
        bool levelValid;
        bool dopValid;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int valid;
        float level;
        int pick; // index of the step whose frequency is reported, -1 for none
    };
    // The rows at 1999.8 and 1999.9 bracket the overload mark: the first is still an ordinary
    // level, the second already spoils the test.
    const Case cases[] = {
        {"strongest of three",
            {{-120.0f, true, true}, {-110.5f, true, true}, {-118.0f, true, true}}, 1, -110.5f, 1},
        {"a stronger level without a valid Doppler does not count",
            {{-121.0f, true, true}, {-100.0f, true, false}}, 1, -121.0f, 0},
        {"nothing counted", {{-100.0f, false, true}, {-100.0f, true, false}}, 0, 0.0f, -1},
        {"overload after good steps", {{-120.0f, true, true}, {2000.0f, true, true}}, 0, 0.0f, -1},
        {"overload first, later steps do not recover it",
            {{1999.9f, true, true}, {-115.0f, true, true}, {-114.0f, true, true}}, 0, 0.0f, -1},
        {"just below the overload mark is a level", {{1999.8f, true, true}}, 1, 1999.8f, 0},
        // The CW object clears the Doppler flag of an overdriven step.
        {"overload without a valid Doppler", {{-120.0f, true, true}, {2000.0f, true, false}}, 0,
            0.0f, -1},
        {"overload outlasts more good steps than its mark",
            [] {
                std::vector<Step> steps = {{2000.0f, true, false}};
                // resize keeps the overload in front and appends 149 good steps, so the state is
                // one overdriven measurement followed by a long run of valid ones.
                steps.resize(150, {-115.0f, true, true});
                return steps;
            }(),
            0, 0.0f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new plan and sink for each case; an overload outlasts later measurements, so a shared
        // plan would need Reset alone to remove it.
        CwSink sink;
        TpMeCwTest plan;
        plan.SetPlan(197112, 202888, 525, 1000, true, false);
        plan.Reset();
        // Step i has the Doppler 1e-4 x (i + 1). The values are distinct and never 0, so the
        // frequency in the result names the winning step and 0 can only mean that none won.
        for (size_t i = 0; i < c.steps.size(); ++i)
            plan.ReportMeas(
                Meas(c.steps[i].level, 1e-4 * (i + 1), c.steps[i].levelValid, c.steps[i].dopValid),
                &sink);
        EXPECT_TRUE(sink.results.empty()) << "no output mode: nothing before the end";
        plan.ReportResult(&sink);
        ASSERT_EQ(sink.results.size(), 1u);
        const CwResult& r = sink.results[0];
        EXPECT_EQ(r.valid, c.valid);
        EXPECT_EQ(r.flag, 1);
        EXPECT_EQ(r.gps, 1);
        EXPECT_FLOAT_EQ(static_cast<float>(r.level), c.level);
        // For pick 1 this is 2e-4, and the uncertainty checked below is then 2e-7.
        const double freq = c.pick < 0 ? 0.0 : 1e-4 * (c.pick + 1);
        EXPECT_NEAR(r.frequency, freq, 1e-9);
        EXPECT_NEAR(r.third, freq * 1e-3, 1e-12);
    }
}

TEST(CwPlan, StepsAreRelativeToTheBandCarrierAndOutputModePassesEveryMeasurement)
{
    CwSink sink;
    TpMeCwTest plan;
    // A plan for the other band (GPS flag false) with output mode on; the offsets in Hz are
    // divided by 1.602e9 rather than the L1 carrier.
    plan.SetPlan(-2932, 2932, 533, 999, false, true);
    plan.Reset();
    for (int k = 0; k < 3; ++k) {
        const TpMeCwStep s = plan.NextStep(12.5 + k);
        // The three offsets are -2932, -2399 and -1866 Hz. The plan hands them out as fractions of
        // the carrier, hence the multiplication before comparing.
        EXPECT_NEAR(s.freq * 1.602e9, -2932.0 + 533.0 * k, 1e-3) << k;
        EXPECT_DOUBLE_EQ(s.chipTimeS, 12.5 + k);
        EXPECT_EQ(s.integration, 999u);
        EXPECT_EQ(s.gps, 0);
        EXPECT_EQ(s.output, 1);
    }
    // Both validity flags are clear, yet output mode passes the measurement on at once with valid
    // 1 and flag 0. The same input without output mode would produce nothing until the end.
    plan.ReportMeas(Meas(-150.0f, 2e-6, false, false), &sink);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0].valid, 1);
    EXPECT_EQ(sink.results[0].flag, 0);
    EXPECT_DOUBLE_EQ(sink.results[0].level, -150.0);
    EXPECT_DOUBLE_EQ(sink.results[0].frequency, 2e-6);
    // Abort alone sends nothing; the invalid end result comes from the ReportResult call after it,
    // which also leaves the count at kEnded.
    plan.Abort();
    plan.ReportResult(&sink);
    ASSERT_EQ(sink.results.size(), 2u);
    EXPECT_EQ(sink.results[1].valid, 0) << "a test cut short is never valid";
    EXPECT_EQ(plan.Count(), TpMeCwTest::kEnded);
}

// --- CW object on the chip link ---

struct Services : TpMeSrchObjServices {
    // Handed out on every request. Make fills it before constructing the object, because the
    // constructor already fetches its step.
    TpMeCwStep step;
    // Counts the fetches over all objects; a test that expects one per object sets it back to 0
    // itself.
    int steps = 0;
    std::vector<TpMeSigMeas> got;
    bool HasFirstFix() const override { return false; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return false; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 0; }
    void SetChanTime(const TpMeSigMeas&) override { }
    bool NextCwTestStep(uint8_t, TpMeCwStep* out) override
    {
        ++steps;
        *out = step;
        // There is always a step to hand out, so an object here never meets the end of a plan.
        return true;
    }
    void ReportCwMeas(const TpMeSigMeas& m) override { got.push_back(m); }
};

// The first frame with this id and this number of payload words, or null. The length is part of
// the key so that a frame of the same id with another layout is passed over. The pointer goes into
// the vector and is good only while that vector lives unchanged.
const Sent* Find(const std::vector<Sent>& sent, uint8_t id, size_t words)
{
    for (const Sent& s : sent)
        if (s.id == id && s.words.size() == words)
            return &s;
    return nullptr;
}

// A single CW object on a real link with no chip behind it: what the object writes is read back
// with TakeSent, what the chip would answer is fed by hand, and the events it posts collect in
// link.acq and soQueue.
struct CwBench : ::testing::Test {
    LinkFixture link;
    Services services;
    RecordingReceiver soQueue{26};
    // One counter for both addresses the channel answers on, 0x06 and 0x26, whose low five bits
    // are the same. Counting them apart would repeat sequence numbers.
    uint8_t seq = 0;
    std::vector<TpDspCW*> made;
    // Raw aligned memory for placement new, so that a test decides when each destructor runs and
    // can look at the link before and after it.
    alignas(TpDspCW) unsigned char storage[4][sizeof(TpDspCW)];

    void SetUp() override
    {
        SetRadioPlan(link.cfg);
        link.LinkUp();
        // Drops what bringing the link up has posted, so that later checks see only events of the
        // CW object.
        link.acq.got.clear();
        EXPECT_TRUE(link.events.RegisterSrchObj(kSoIdx, &soQueue));
        // The table check is remembered for the whole process. Without forgetting it, the result
        // of the raw-level test would depend on which tests ran before.
        TpDspCW::ForgetTableCheckForTest();
    }
    void TearDown() override
    {
        // Placement new needs an explicit destructor call, and it has to happen here, while the
        // link and services the object points to still exist.
        for (TpDspCW* d : made)
            d->~TpDspCW();
    }
    // One CW object on channel kChan (the previous one, if any, goes first).
    TpDspCW* Make(uint8_t sv, double freq, double t, uint32_t integration, bool output)
    {
        // The new object goes into the same storage, so the old one must be destroyed before it is
        // overwritten.
        if (!made.empty()) {
            made.back()->~TpDspCW();
            made.pop_back();
        }
        link.chip.bytes.clear(); // the previous object's stop
        services.step.freq = freq;
        services.step.chipTimeS = t;
        services.step.integration = integration;
        // Satellite numbers up to 32 are GPS; the tests use 1 for GPS and 59 for GLONASS.
        services.step.gps = sv <= 32 ? 1 : 0;
        services.step.output = output ? 1 : 0;
        auto* d = new (storage[0]) TpDspCW(
            sv, kChan, kSoIdx, &link.events, nullptr, &services, &link.ctx, TpUtlSet(), false);
        made.push_back(d);
        // A channel given a new program starts its answers again at sequence 0; continuing the old
        // count would get the first frames dropped.
        seq = 0;
        return d;
    }
    std::vector<Sent> TakeSent()
    {
        // Taking the frames empties the buffer, so the next call returns only what was written
        // since.
        std::vector<Sent> s = SentFrames(link.chip.bytes, false);
        link.chip.bytes.clear();
        return s;
    }
    void Feed(uint8_t address, uint8_t id, const std::vector<uint32_t>& words)
    {
        link.Feed(LinkFixture::Frame(0x40 | address, id, seq, words));
        // After 0xFF the count goes on at 1, not 0, because 0 is kept for the first frame of a
        // restarted channel.
        seq = seq == 0xFF ? 1 : static_cast<uint8_t>(seq + 1);
    }
    // The HSS frequency report giving raw level w (dBm) for an object at step scale 1.
    void Hss(TpDspCW* d, double w, int32_t scaleWord = 0)
    {
        // The noise reference is one table entry times the 400 noncoherent samples the program
        // asks for.
        const double noise = d->GetNoiseTableValue(1, 1) * 400.0;
        // Turns the level formula round: -140 dBm gives a ratio of 0.25 and -130 dBm gives 2.5 at
        // scale 1. Dividing by the coherent scale makes up for the shorter step.
        const double s = std::pow(10.0, (w + 140.0) / 10.0) / 4.0 / d->GetCohScale();
        const uint32_t p1 = static_cast<uint32_t>(std::llround(s * noise));
        Feed(0x21 + kChan, 0x05, {static_cast<uint32_t>(scaleWord), p1, p1 * 2, 0});
    }
    void AcqRegisterWindow() { Feed(kChan + 1, 0x0D, std::vector<uint32_t>(9, 0)); }
    void IqDump(uint32_t w0) { Feed(0x21 + kChan, 0x0F, {w0}); }
    // Empties the queue and returns the signals in order. Tests also call it and ignore the
    // answer, to discard events from the object's construction before the part they check.
    std::vector<int> Posted(RecordingReceiver& r)
    {
        std::vector<int> sigs;
        TpHsmEvent e;
        while (!r.Queue().IsEmpty()) {
            r.Queue().Get(&e);
            sigs.push_back(e.sig);
        }
        return sigs;
    }
};

TEST_F(CwBench, StepProgramFollowsThePacketLayouts)
{
    struct Case {
        uint8_t sv;
        uint32_t integration;
        uint8_t step;
        float scale;
    };
    // An integration below 1000 selects the short step, 1000 the full one: 23 of 93 for GPS and 18
    // of 73 for GLONASS. The scale is the ratio of the two.
    const Case cases[] = {{1, 999, 23, 23.0f / 93.0f}, {1, 1000, 93, 1.0f},
        {59, 999, 18, 18.0f / 73.0f}, {59, 1000, 73, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.sv));
        SCOPED_TRACE(c.integration);
        // In milliseconds this is 1234567.8125, so the start command splits into 1234567 whole ms
        // and 0.8125 x 2^18 = 212992 fraction counts.
        const double t = 1234.5678125;
        TpDspCW* d = Make(c.sv, 1.25e-4, t, c.integration, false);
        EXPECT_EQ(services.steps, 1) << "one step fetched per object";
        services.steps = 0;
        EXPECT_EQ(d->GetAlgo(), 28u);
        EXPECT_EQ(d->GetStep(), c.step);
        EXPECT_FLOAT_EQ(d->GetCohScale(), c.scale);
        const std::vector<Sent> sent = TakeSent();
        ASSERT_GE(sent.size(), 3u);
        // The channel's stop mask first: bit 16 + (channel + 1) of the single word.
        EXPECT_EQ(sent[0].id, 9);
        ASSERT_EQ(sent[0].words.size(), 1u);
        EXPECT_EQ(sent[0].words[0], 1u << (16 + kChan + 1));
        // The CW program: 1 coherent ms, 400 noncoherent samples, the step in word 3.
        const Sent* prog = Find(sent, 0, 10);
        ASSERT_NE(prog, nullptr);
        // Both counts travel less one: 0 stands for 1 coherent ms and 399 for 400 samples.
        EXPECT_EQ(prog->words[2] >> 24, 0u);
        EXPECT_EQ(prog->words[2] & 0xFFFF, 399u);
        // The constant already has one step unit of 256 taken off, so the field holds the step
        // less one. Step 23 gives 0xA0001602, where 0x16 is 22.
        EXPECT_EQ(prog->words[3], c.step * 256u + 0x9FFFFF02u);
        EXPECT_EQ((prog->words[0] >> 30) & 1, c.sv <= 32 ? 0u : 1u) << "GPS flag clears bit 30";
        // The timed start: whole ms in word 0, the fraction in 2^-18 ms, start mode 3.
        const Sent* start = Find(sent, 29, 2);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->words[0], 1234567u);
        EXPECT_EQ(start->words[1] & 0x3FFFF, static_cast<uint32_t>(0.8125 * 262144));
        EXPECT_EQ((start->words[1] >> 29) & 7, 3u);
    }
}

TEST_F(CwBench, CalibrationMapsRawLevelsOntoTheTrueScale)
{
    // Calibration points: measured -142.1 and -140.7 dBm are -125 and -124 dBm true.
    const double between = -125.0 + (1.0 / (-140.7 - -142.1)) * (-141.1 - -142.1);
    struct Case {
        float raw;
        double adjusted;
        int index;
    };
    // 1.5 dB comes off the raw level before the table is used. Raw -139.6 becomes -141.1, which is
    // 1.0 above the point at -142.1 in a gap of 1.4, giving -125 + 1/1.4 = -124.2857. The index is
    // that of the upper point; levels outside the table take its end value with index 0.
    const Case cases[] = {{-144.7f, -126.0, 0}, {-118.3f, -105.0, 0}, {-139.6f, between, 2},
        {-141.6f, -126.0 + 0.1 / 1.1, 1}, {-121.3f, -108.0 + 0.1 / 1.1, 19},
        {-120.0f, -107.0 + 0.3 / 1.1, 20}};
    TpDspCW* d = Make(1, 0.0, 0.0, 999, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        // Starts at a value no case expects, so a call that left it unwritten would fail the
        // check.
        int index = -1;
        EXPECT_NEAR(d->CwSigStrAdj(c.raw, &index), c.adjusted, 1e-4);
        EXPECT_EQ(index, c.index);
    }
    EXPECT_TRUE(TpDspCW::TablesChecked());
    // Output mode: the identity between -170 and 0 dBm after the 1.5 dB offset.
    d = Make(1, 0.0, 0.0, 999, true);
    // After the offset these are -101.5, which passes through, and -176.5 and 1.5, which are held
    // at the ends of the range.
    EXPECT_NEAR(d->CwSigStrAdj(-100.0f), -101.5, 1e-4);
    EXPECT_NEAR(d->CwSigStrAdj(-175.0f), -170.0, 1e-4);
    EXPECT_NEAR(d->CwSigStrAdj(3.0f), 0.0, 1e-4);
}

TEST_F(CwBench, LongStepLevelsStayRawUntilAnyObjectPassedTheTableCheck)
{
    TpDspCW* d = Make(1, 0.0, 0.0, 1000, false);
    // Not even the 1.5 dB offset is applied as long as the tables have not been checked.
    EXPECT_FLOAT_EQ(d->CwSigStrAdj(-139.6f), -139.6f);
    EXPECT_FALSE(TpDspCW::TablesChecked());
    // A short-step object, here a GLONASS one, performs the check that the following long-step GPS
    // object then relies on.
    d = Make(59, 0.0, 0.0, 999, false);
    EXPECT_NEAR(d->CwSigStrAdj(-139.6f), -124.2857, 1e-4);
    d = Make(1, 0.0, 0.0, 1000, false);
    EXPECT_NEAR(d->CwSigStrAdj(-139.6f), -124.2857, 1e-4) << "checked once for the process";
}

TEST_F(CwBench, HssReportBecomesOneMeasurementWithItsValidityWindow)
{
    struct Case {
        double raw;
        bool levelValid;
        bool dopValid;
        double level; // NAN: the calibrated level
    };
    // The lower edge of the window lies between -144.5 and -143.8. Below it both flags are clear.
    // Above the upper edge the level is replaced by 2000, which the test plan takes as overload,
    // and only the Doppler flag is cleared.
    const Case cases[] = {{-135.0, true, true, NAN}, {-144.5, false, false, NAN},
        {-118.5, true, false, 2000.0}, {-143.8, true, true, NAN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        services.got.clear();
        TpDspCW* d = Make(1, 1.25e-4, 0.0, 1000, false);
        const uint32_t inc = d->GetCarrierInc();
        Hss(d, c.raw);
        ASSERT_EQ(services.got.size(), 1u);
        const TpMeSigMeas& m = services.got[0];
        EXPECT_EQ(m.svId, 1);
        EXPECT_EQ(m.channel, kChan);
        EXPECT_TRUE(m.flags.IsSet(4));
        EXPECT_TRUE(m.flags.IsSet(5));
        EXPECT_EQ(m.flags.IsSet(1), c.levelValid);
        EXPECT_EQ(m.flags.IsSet(6), c.dopValid);
        if (std::isnan(c.level))
            EXPECT_NEAR(m.ss, d->CwSigStrAdj(static_cast<float>(c.raw)), 0.02);
        else
            EXPECT_FLOAT_EQ(m.ss, static_cast<float>(c.level));
        // The NCO frequency of the programmed offset, as a fraction of L1.
        const double ncoHz = kIfHz - static_cast<int32_t>(inc) / kCountsPerHz;
        // The increment counts against the IF, so a larger offset means a smaller increment; with
        // a zero scale word the programmed frequency is the whole Doppler.
        EXPECT_NEAR(m.dop, ncoHz / kL1Hz, 1e-12);
        EXPECT_NEAR(m.dop * kL1Hz, 1.25e-4 * kL1Hz, 0.01) << "the step's offset comes back";
        EXPECT_EQ(d->GetState(), &TpDspCW::Running) << "the dumps are not done";
    }
}

TEST_F(CwBench, HssCorrectionScalesWithTheStep)
{
    // With the short GPS step the M3 scale word counts 93/23 of 2^-25 kHz (the NCO frequency
    // is single precision).
    TpDspCW* d = Make(1, 1.25e-4, 0.0, 999, false);
    const uint32_t inc = d->GetCarrierInc();
    // 33554 counts of 2^-25 kHz are almost exactly 1 Hz, so at the short step the Doppler must
    // move by 93/23, about 4.04 Hz.
    Hss(d, -130.0, 33554);
    ASSERT_EQ(services.got.size(), 1u);
    const double ncoHz = kIfHz - static_cast<int32_t>(inc) / kCountsPerHz;
    EXPECT_NEAR(
        services.got[0].dop * kL1Hz - ncoHz, 33554 * (93.0 / 23.0) * 1000.0 / 33554432.0, 0.02);
}

TEST_F(CwBench, EndsWithEnergyFoundOnceAllThreeResultsAreIn)
{
    TpDspCW* d = Make(1, 1.25e-4, 0.0, 1000, false);
    Posted(link.acq);
    // This one window makes the object send the dump command and marks both dumps as done, which
    // leaves only the frequency report open.
    AcqRegisterWindow();
    const std::vector<Sent> sent = TakeSent();
    const Sent* dump = Find(sent, 5, 2);
    ASSERT_NE(dump, nullptr) << "the dump command on the acquisition register window";
    // a - 1 = 0 in bits 0..7, b = 0 in 4..15, c = 2 in 16..17, d - 1 = 399 in 18..29; e.
    EXPECT_EQ(dump->words[0], (2u << 16) | (399u << 18));
    EXPECT_EQ(dump->words[1], 129u);
    EXPECT_TRUE(d->IsDone(TpDspCW::kDoneMemDump));
    EXPECT_TRUE(d->IsDone(TpDspCW::kDoneIqDump));
    EXPECT_EQ(d->GetState(), &TpDspCW::Running);
    IqDump(1u << 15); // started: nothing changes
    EXPECT_EQ(d->GetState(), &TpDspCW::Running);
    Hss(d, -130.0);
    EXPECT_EQ(d->GetState(), &TpDspCW::WaitHereToBeKilled);
    // Ending tells two receivers: the acquisition manager that energy was found, and the search
    // object that the power was sufficient.
    const std::vector<int> acq = Posted(link.acq);
    EXPECT_EQ(std::count(acq.begin(), acq.end(), DSP2AM_EGYFOUND), 1);
    const std::vector<int> so = Posted(soQueue);
    EXPECT_EQ(std::count(so.begin(), so.end(), AM2SO_PWROK), 1);
    EXPECT_EQ(std::count(so.begin(), so.end(), DSP2SO_NOEGYFOUND), 0);
}

TEST_F(CwBench, AcquisitionRegisterWindowAfterTheReportWaitsForTheNextResult)
{
    TpDspCW* d = Make(1, 1.25e-4, 0.0, 1000, false);
    Hss(d, -130.0);
    // The window counts as a fresh start of the measurement, so the order matters: a report that
    // came before it has to come again before the object can end.
    AcqRegisterWindow(); // clears the report's bit again
    EXPECT_FALSE(d->IsDone(TpDspCW::kDoneHss));
    EXPECT_EQ(d->GetState(), &TpDspCW::Running);
    IqDump(1u << 16);
    EXPECT_EQ(d->GetState(), &TpDspCW::Running);
    Hss(d, -130.0);
    EXPECT_EQ(d->GetState(), &TpDspCW::WaitHereToBeKilled);
}

TEST_F(CwBench, ChannelTimeoutReportsNoEnergyUnlessHeldForAPartner)
{
    TpDspCW* d = Make(1, 1.25e-4, 0.0, 1000, false);
    Posted(soQueue);
    const TpHsmEvent timeout = {DSP2DSP_CHAN_TIMEOUT, 0};
    // Dispatched straight to the object, so no clock has to run for the timeout to happen.
    d->Dispatch(&timeout);
    EXPECT_EQ(d->GetState(), &TpDspCW::WaitHereToBeKilled);
    std::vector<int> so = Posted(soQueue);
    EXPECT_EQ(std::count(so.begin(), so.end(), DSP2SO_NOEGYFOUND), 1);
    EXPECT_EQ(std::count(so.begin(), so.end(), AM2SO_PWROK), 0);
    // Destroyed by hand because Make always passes a positive index. The list is cleared with it,
    // or TearDown would destroy the same object twice.
    d->~TpDspCW();
    made.clear();
    // The negative search object index marks the channel as held for a partner; the object then
    // keeps a timeout to itself.
    d = new (storage[0])
        TpDspCW(1, kChan, -kSoIdx, &link.events, nullptr, &services, &link.ctx, TpUtlSet(), false);
    made.push_back(d);
    d->Dispatch(&timeout);
    so = Posted(soQueue);
    EXPECT_EQ(std::count(so.begin(), so.end(), DSP2SO_NOEGYFOUND), 0);
}

// --- The acquisition manager's test state against the simulated chip ---

struct CwPe : CwSink {
    // Counts the time initialisations, which shows that the start-up reached a working chip before
    // a CW test begins.
    int started = 0;
    int breakdowns = 0;
    void AsicTimeInit(
        uint32_t, uint32_t, uint16_t, uint8_t, uint8_t, double, double, uint8_t) override
    {
        ++started;
    }
    void OnCommBreakdown() override { ++breakdowns; }
};

// Every CW program the engine sends is answered here one millisecond later, before the chip
// model's own answers, with the acquisition register window and an output-mode HSS frequency
// report at the level the test chooses for that step.
// Word 3 of a CW program at the short GPS step.
constexpr uint32_t kShortGpsStepWord = 23u * 256u + 0x9FFFFF02u;

// The whole engine against the chip model, advanced one millisecond at a time by Run. Bytes
// written by the engine in one pass reach the chip model in the next, since the event pump runs
// last.
struct CwRun {
    PublishedLog log{0x01, 0x1};
    TpHsmEventPump pump;
    CwPe pe;
    TpChipScenario scenario;
    TpChipModel* chip = nullptr;
    TpMarloCtrl* ctrl = nullptr;
    std::vector<int> programs; // channel of each CW program, in the order sent
    // Channels whose program went out in the current pass. Run swaps the list out at the start of
    // the next pass, which makes the delay of one millisecond.
    std::vector<int> due;
    bool answering = true;
    // Level in dBm for the n-th answered program; when null, each answer is at -130 dBm.
    double (*levelOf)(size_t step) = nullptr;

    CwRun()
    {
        log.sink.msStep = 1;
        ctrl = TpMarloCtrl::Create(&pump, &pe, 0, 0, 0, 0);
        ctrl->SetRefClockParams(16800000, 0, 0);
        ctrl->SetEcpuRefClockParams(16800000);
        ctrl->SetRfType(4);
        // Read only after the clocks and the radio type are set, because the scenario is matched
        // to this plan and the chip model is then built from the scenario.
        const TpMeAsicCfg& cfg = ctrl->Cfg();
        MatchScenarioToPlan(scenario, cfg);
        log.sink.msStep = 0;
        chip = new TpChipModel(scenario);
        log.sink.msStep = 1;
        ctrl->TurnAsicOn();
        Run(4000);
        log.sink.msStep = 0;
    }
    ~CwRun()
    {
        // Destroyed in the body, while the pump, the sink and the chip model still exist; members
        // go only after it.
        TpMarloCtrl::Destroy(nullptr);
        delete chip;
    }
    void Inject(uint8_t address, uint8_t id, const std::vector<uint32_t>& words)
    {
        // Sequence 0 is accepted as a restart, so an injected frame need not continue the count of
        // the chip model's own frames.
        const std::vector<uint8_t> f = LinkFixture::Frame(0x40 | address, id, 0, words);
        ctrl->OnChipData(f.data(), static_cast<uint16_t>(f.size()));
    }
    // Output mode at the short GPS step (integration below 1000, scale 23/93): level L needs
    // 10 log10(p2) = L + 1.5 + 190 + 10 log10(400) + 20 log10(23/93), with p2 = w2 x 2^7.
    void Answer(int channel, double level)
    {
        // For -140 dBm: 51.5 + 26.02 - 12.14 = 65.39 dB, a p2 of about 3.46 million and a w2 of
        // about 27000. Rounding to whole units of 128 is then far below the 0.01 dB the sweep test
        // allows.
        const double p2 = std::pow(10.0,
            (level + 1.5 + 190.0 + 10.0 * std::log10(400.0) + 20.0 * std::log10(23.0 / 93.0))
                / 10.0);
        const uint32_t w2 = static_cast<uint32_t>(std::llround(p2 / 128.0));
        const uint8_t c = static_cast<uint8_t>(channel);
        // The window has to come first, because it clears the mark of a frequency report already
        // received.
        Inject(static_cast<uint8_t>(c + 1), 0x0D, std::vector<uint32_t>(9, 0));
        Inject(static_cast<uint8_t>(0x21 + c), 0x05, {0, w2 / 2, w2, 7});
    }
    void Run(uint32_t ms)
    {
        const uint32_t end = log.sink.ms + ms;
        while (log.sink.ms < end) {
            ++log.sink.ms;
            TpLog::ReadClockMs();
            std::vector<int> now;
            now.swap(due);
            std::vector<uint8_t> back;
            if (!pe.bytes.empty()) {
                std::vector<uint8_t> bytes;
                bytes.swap(pe.bytes);
                for (const Sent& s : SentFrames(bytes, false)) {
                    // Recognises GPS programs at the short step only; a test started with an
                    // integration of 1000 adds nothing to programs and gets no hand-made answers.
                    if (s.id == 0 && s.words.size() == 10 && s.words[3] == kShortGpsStepWord) {
                        // The low five bits of the address are the channel plus one.
                        programs.push_back((s.address & 0x1F) - 1);
                        due.push_back(programs.back());
                    }
                }
                chip->Feed(bytes.data(), bytes.size(), log.sink.ms, &back);
            }
            chip->Tick(log.sink.ms, &back);
            if (!answering)
                back = WithoutCwResults(back);
            // Pieces of at most 256 bytes, so a frame may be split between two calls and has to be
            // joined by the receiver.
            for (size_t at = 0; at < back.size(); at += 256) {
                const size_t n = std::min<size_t>(256, back.size() - at);
                ctrl->OnChipData(back.data() + at, static_cast<uint16_t>(n));
            }
            if (answering)
                for (int channel : now) {
                    // Answers go out in the order the programs were sent, so this count is the
                    // step number as long as it is set to 0 before a sweep.
                    Answer(channel, levelOf != nullptr ? levelOf(answered) : -130.0);
                    ++answered;
                }
            // Last in the pass, so that everything delivered in this millisecond is handled before
            // the clock moves on.
            pump.Run();
        }
    }
    // A stalled chip: the acquisition register windows (9 words) and HSS frequency reports of
    // its channels never come back.
    static std::vector<uint8_t> WithoutCwResults(const std::vector<uint8_t>& in)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < in.size();) {
            // The length byte holds the words less one: nine words give 6 + 36 + 2 = 44 bytes. A
            // byte that does not start a complete header counts as size 1 and is copied through.
            const size_t size
                = i + 5 < in.size() && in[i] == 0xFE ? 6 + 4 * (in[i + 1] + 1u) + 2 : 1;
            // The mask drops the 0x40 flag, leaving 0x01 to 0x12 for the register windows and 0x21
            // to 0x32 for the reports of the same 18 channels.
            const uint8_t a = i + 4 < in.size() ? in[i + 3] & 0x3F : 0;
            const bool window = size == 44 && a >= 0x01 && a <= 0x12 && in[i + 4] == 0x0D;
            const bool hss = size > 1 && a >= 0x21 && a <= 0x32 && in[i + 4] == 0x05;
            if (!window && !hss)
                out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                    in.begin() + static_cast<std::ptrdiff_t>(std::min(in.size(), i + size)));
            // Advances over dropped frames too, so the scan stays on frame boundaries.
            i += size;
        }
        return out;
    }
    size_t answered = 0;
    TpHsmStateHandler State() { return ctrl->AcqMgr().GetState(); }
    std::vector<CwResult> Ends() const
    {
        std::vector<CwResult> out;
        for (const CwResult& r : pe.results)
            if (r.flag == 1)
                out.push_back(r);
        return out;
    }
};

// Step k reports -140 dBm less the distance to step 2: step 2 is the strongest.
double PeakAtTwo(size_t k) { return -140.0 - std::fabs(static_cast<double>(k) - 2.0); }

TEST(CwTestState, SweepCoversEveryStepOverTheChannelsAndReportsTheStrongest)
{
    CwRun run;
    ASSERT_EQ(run.pe.started, 1);
    ASSERT_EQ(run.State(), &TpMeAcqMgr::FullPower);
    run.levelOf = &PeakAtTwo;
    const int32_t start = 197112, step = 525;
    // Learned in the first pass from the programs sent, then used to make the second sweep longer
    // than the channels can take at once.
    size_t channels = 0;
    // First start equal to stop: one search per channel; then a sweep longer than the
    // channels, where returned channels take the further steps.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        run.pe.results.clear();
        run.programs.clear();
        run.answered = 0;
        // The extra half step keeps the stop off a step position. With 8 channels the span is 10.5
        // steps, so steps 0 to 10 run, which is 8 + 3 = 11.
        const int32_t stop
            = pass == 0 ? start : start + static_cast<int32_t>((channels + 2.5) * step);
        run.ctrl->CWTest(start, stop, step, 999, 1, 1);
        run.Run(2); // the objects program their channels, the programs reach the chip
        if (pass == 0) {
            channels = run.programs.size();
            // Step 2 must exist and have a weaker neighbour on each side for the peak to be a real
            // choice.
            ASSERT_GE(channels, 4u);
            ASSERT_LE(channels, 12u);
        }
        EXPECT_EQ(run.State(), &TpMeAcqMgr::Test);
        run.Run(4000);
        ASSERT_EQ(run.Ends().size(), 1u) << "one end of test";
        EXPECT_EQ(run.State(), &TpMeAcqMgr::AcqReady);
        const size_t steps = pass == 0 ? channels : channels + 3;
        EXPECT_EQ(run.programs.size(), steps);
        // Output mode gives one result per step, and the end of the test adds one more.
        ASSERT_EQ(run.pe.results.size(), steps + 1);
        for (size_t k = 0; k < steps; ++k) {
            const CwResult& r = run.pe.results[k];
            EXPECT_EQ(r.flag, 0) << k;
            EXPECT_NEAR(r.frequency * 1575.42e6, start + static_cast<double>(k) * step, 0.1)
                << "step " << k;
            EXPECT_NEAR(r.level, PeakAtTwo(k), 0.01) << "step " << k;
        }
        const CwResult& end = run.pe.results.back();
        EXPECT_EQ(end.flag, 1);
        EXPECT_EQ(end.valid, 1);
        EXPECT_EQ(end.gps, 1);
        EXPECT_NEAR(end.level, -140.0, 0.01);
        // Step 2 lies at 197112 + 1050 = 198162 Hz.
        EXPECT_NEAR(end.frequency * 1575.42e6, start + 2.0 * step, 0.1);
    }
    EXPECT_EQ(run.pe.breakdowns, 0);
}

TEST(CwTestState, WatchdogEndsAStalledTestThroughOffWithoutAResult)
{
    CwRun run;
    run.answering = false;
    run.ctrl->CWTest(-2932, 2932, 533, 1000, 0, 0);
    // Together with the 20 ms further down this brackets the watchdog between 4990 and 5010 ms
    // after the start.
    run.Run(4990);
    EXPECT_EQ(run.State(), &TpMeAcqMgr::Test);
    EXPECT_TRUE(run.pe.results.empty());
    run.Run(20);
    EXPECT_EQ(run.State(), &TpMeAcqMgr::Off);
    ASSERT_EQ(run.pe.results.size(), 1u);
    EXPECT_EQ(run.pe.results[0].valid, 0);
    EXPECT_EQ(run.pe.results[0].flag, 1);
    EXPECT_EQ(run.pe.results[0].level, 0.0);
    EXPECT_EQ(run.pe.results[0].gps, 0);
    EXPECT_EQ(run.ctrl->AcqMgr().CwTest().Count(), TpMeCwTest::kEnded);
    EXPECT_EQ(run.pe.breakdowns, 0) << "the watchdog of the test does not end the job";
}

TEST(CwTestState, StartWhileSearchingAnswersNotRunAndLeavesTheSearches)
{
    CwRun run;
    const std::vector<uint16_t> ids = {1, 2, 3, 4, 5, 6};
    const std::vector<uint16_t> masks(ids.size(), 0);
    run.ctrl->SetSignalAiding(static_cast<uint32_t>(ids.size()), ids.data(), masks.data());
    run.Run(50);
    TpMeAcqShared& shared = run.ctrl->AcqMgr().Shared();
    ASSERT_FALSE(shared.aso.IsEmpty() && shared.bso.IsEmpty()) << "searches run";
    // Copies, not references: they are compared with the live sets after the refused start.
    const TpUtlSet aso = shared.aso, bso = shared.bso;
    run.ctrl->CWTest(197112, 202888, 525, 1000, 1, 1);
    run.Run(1);
    ASSERT_EQ(run.pe.results.size(), 1u);
    EXPECT_EQ(run.pe.results[0].valid, 0);
    // Flag 1 with valid 0 reports the end at once, so a caller waiting for a result is not left
    // waiting although no test ran.
    EXPECT_EQ(run.pe.results[0].flag, 1);
    EXPECT_EQ(run.pe.results[0].gps, 1) << "the output flag in the last place";
    EXPECT_EQ(run.State(), &TpMeAcqMgr::FullPower);
    EXPECT_TRUE(run.programs.empty());
    EXPECT_TRUE(shared.aso.Equals(aso));
    EXPECT_TRUE(shared.bso.Equals(bso));
}

} // namespace
