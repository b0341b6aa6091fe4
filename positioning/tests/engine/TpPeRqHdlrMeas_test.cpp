// Measurement reports: the code-phase and RMS-error encodings, the quality score and selection,
// the sub-millisecond smoother and the measured report with its compact record. Expected values
// are worked by hand from the rules (3GPP RMS-error intervals, chips of a code millisecond,
// C/N0 from the power over the thermal noise density).
#include "TpPeRqHdlrMeas.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FakeLogSink.h"
#include "TpMem.h"
#include "TpMeAidRecords.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeSubMsSmoother.h"
#include "TpPeTimeManager.h"
#include "TpPe_FixStatus.h"
#include "TpReqSmLinks.h"
#include "TpRequest.h"
#include "TpUtlSlogCodec.h"

#include <memory>

namespace {

struct Sv {
    uint16_t id;
    float power = -130.0f;
    double rstBias = 100.0;     // s
    double rstBiasErr = 1.0e-8; // s
    uint32_t multipath = 0;
    bool ep = false;
    uint32_t epochCount = 500;
    int32_t smoothCount = 0;
    double dopErr = 1.0e-9;
    bool cl = true;
    double dop = 0.0;
    double subMs = 0.0;
    double subMsTimeMs = 0.0;
};

TpMeasSv MakeSv(const Sv& s)
{
    TpMeasSv sv;
    sv.Init(s.id);
    if (s.cl)
        sv.flags.Set(TP_MEAS_CL);
    if (s.ep)
        sv.flags.Set(TP_MEAS_EP);
    sv.ss = s.power;
    sv.rstBias = s.rstBias;
    sv.rstBiasErr = s.rstBiasErr;
    sv.refWord = s.multipath;
    sv.epochCount = s.epochCount;
    sv.smoothCount = s.smoothCount;
    sv.dopErr = s.dopErr;
    sv.dop = s.dop;
    sv.subMs = s.subMs;
    sv.subMsTimeMs = s.subMsTimeMs;
    sv.range = 2.0e7;
    return sv;
}

TpMeas MakeMeas(uint32_t lms, const std::vector<Sv>& svs)
{
    TpMeas m;
    m.timeLms = lms;
    for (size_t i = 0; i < svs.size(); ++i)
        m.sv[i].Assign(MakeSv(svs[i]));
    return m;
}

// A single-measurement handler over a request of its own; its time starts unknown (no time
// manager) unless a test sets it.
struct HandlerUnderTest {
    struct Options {
        int16_t timeoutS = 60;
        int32_t accuracyM = 50;
        uint8_t enh = 0;
        uint8_t ctime = 0;
        uint32_t psf = 0;
        TpReqSmLinks* links = nullptr;
        TpPeTimeManager* time = nullptr;
        TpReqMeasCb meas = nullptr;
    };
    TpRequest* request;
    std::unique_ptr<TpPeRqHdlrMeasSingleShot> handler;

    HandlerUnderTest() : HandlerUnderTest(Options{}) { }
    explicit HandlerUnderTest(const Options& o)
    {
        TpMemInit();
        request = TpRequest::CreateMeasSingleShot(
            o.timeoutS, o.accuracyM, o.enh, nullptr, o.meas, nullptr, nullptr, o.ctime);
        TpPeRqHdlrParts parts;
        parts.timeMgr = o.time;
        parts.links = o.links;
        parts.psf = o.psf;
        handler = std::make_unique<TpPeRqHdlrMeasSingleShot>(request, 0, 1, parts);
    }
    ~HandlerUnderTest()
    {
        handler.reset();
        TpRequest::Free(request);
    }
    TpPeRqHdlrMeasSingleShot* operator->() const { return handler.get(); }
};

std::vector<int> Members(const TpUtlSet& set)
{
    std::vector<int> out;
    for (TpUtlSetIter it(set); !it.AtEnd(); it.Next())
        out.push_back(it.Index());
    return out;
}

TEST(MeasReportEncoding, ChipsOfAMillisecondFraction)
{
    struct Case {
        double f;
        uint32_t whole, frac;
    } cases[] = {
        {0.0, 0, 0}, {0.25, 255, 768}, // 255.75 chips
        {0.75, 767, 256},              // 767.25 chips
        {0.6, 613, 819},               // 613.8 chips: 819.2 rounds down
        {1022.9997 / 1023.0, 0, 0},    // frac rounds to 1024: whole 1023, which is chip 0
        {1.0, 0, 0},                   // 1023 chips is the next millisecond's chip 0
        {1022.0005 / 1023.0, 1022, 1}, // 0.512 of a 1/1024 chip rounds up
    };
    for (const Case& c : cases) {
        uint32_t whole = 99, frac = 99;
        TpPeRqHdlrMeas::FracMsToChips(c.f, &whole, &frac);
        EXPECT_EQ(c.whole, whole) << c.f;
        EXPECT_EQ(c.frac, frac) << c.f;
    }
}

TEST(MeasReportEncoding, RmsIndexFollowsTheIntervals)
{
    // Index i >= 1 starts at 0.5 (1 + x/8) 2^y with x, y the low and high three bits of i - 1.
    struct Case {
        double metres;
        uint32_t index;
    } cases[] = {
        {0.0, 0},
        {0.4, 0},
        {0.4999, 0},
        {0.5, 1},
        {0.5624, 1},
        {0.5625, 2},
        {1.0, 9},
        {2.998, 20},
        {3.0, 21},
        {64.0, 57},
        {104.0, 62},
        {111.99, 62},
        {112.0, 63},
        {1.0e6, 63},
        {-3.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.index, TpPeRqHdlrMeas::RmsIndex(c.metres)) << c.metres;
}

TEST(MeasQa, ScoreTermsWorkedByHand)
{
    PublishedLog log;
    // Received-time error 0.25 s is added to every score.
    struct Case {
        const char* what;
        Sv sv;
        double score;
    } cases[] = {
        {"no code lock", {.id = 3, .cl = false}, -1.0},
        {"strong, clean", {.id = 3, .rstBiasErr = 0.25}, 0.25},
        {"weak, wide Doppler", {.id = 3, .power = -150, .rstBiasErr = 0.25, .dopErr = 2e-8},
            1150000.25},
        {"very weak, wide Doppler", {.id = 3, .power = -160, .rstBiasErr = 0.25, .dopErr = 2e-8},
            10000000 + 1160000 + 0.25},
        {"strong, wide Doppler", {.id = 3, .power = -140, .rstBiasErr = 0.25, .dopErr = 2e-8},
            1000.25},
        {"weak tracked near a second edge",
            {.id = 3, .power = -150, .rstBiasErr = 0.25, .ep = true, .epochCount = 2030},
            100000.25},
        {"weak tracked mid-second",
            {.id = 3, .power = -150, .rstBiasErr = 0.25, .ep = true, .epochCount = 2500}, 0.25},
        {"medium multipath mid-second",
            {.id = 3, .rstBiasErr = 0.25, .multipath = 2, .ep = true, .epochCount = 10500},
            10000.25},
        {"high multipath, long smoothing clears both",
            {.id = 3,
                .rstBiasErr = 0.25,
                .multipath = 3,
                .ep = true,
                .epochCount = 10020,
                .smoothCount = 9},
            10.25},
        {"high multipath, short smoothing keeps the high term",
            {.id = 3,
                .rstBiasErr = 0.25,
                .multipath = 3,
                .ep = true,
                .epochCount = 10980,
                .smoothCount = 5},
            10000 + 100 + 0.25},
        {"multipath, too little smoothing",
            {.id = 3,
                .rstBiasErr = 0.25,
                .multipath = 2,
                .ep = true,
                .epochCount = 10020,
                .smoothCount = 3},
            10000.25},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.score, TpPeRqHdlrMeas::MeasQaScore(MakeSv(c.sv))) << c.what;
}

class MeasMgrTest : public ::testing::Test {
protected:
    PublishedLog log;
    TpPeOscModel osc;
    TpPeMsmtMgr mgr{nullptr, &osc};

    std::vector<int> Select(const std::vector<Sv>& svs)
    {
        mgr.CurrentDoppler(MakeMeas(1000, svs), 24);
        TpUtlSet out;
        out.Set(31); // cleared by the selection
        return Members(TpPeRqHdlrMeas::MeasQa(out, mgr));
    }
    bool Logged(const char* text) const
    {
        return log.sink.Joined().find(text) != std::string::npos;
    }
};

TEST_F(MeasMgrTest, SelectionKeepsEightGoodBeforeCuttingWeakOnes)
{
    // Two multipath satellites (10000) listed first, eight clean ones after them.
    std::vector<Sv> svs = {{.id = 1, .multipath = 2}, {.id = 2, .multipath = 3}};
    for (uint16_t id = 3; id <= 10; ++id)
        svs.push_back({.id = id});
    EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}), Select(svs));
    EXPECT_TRUE(Logged("<HdlrMeas::MeasQa><Exit=8>\n"));
    EXPECT_TRUE(Logged("<HdlrMeas::MeasQa><PostQaSort=03 04 05 06 07 08 09 10 \n"));
}

TEST_F(MeasMgrTest, SelectionCases)
{
    struct Case {
        const char* what;
        std::vector<Sv> svs;
        std::vector<int> kept;
    };
    std::vector<Sv> tenClean;
    for (uint16_t id = 11; id <= 20; ++id)
        tenClean.push_back({.id = id});
    const Case cases[] = {
        {"ten below 100 all kept", tenClean, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"three weak ones kept while fewer than eight",
            {{.id = 4, .multipath = 2}, {.id = 5, .multipath = 2}, {.id = 6, .multipath = 2}},
            {4, 5, 6}},
        {"no code lock never a candidate", {{.id = 7, .cl = false}, {.id = 8}}, {8}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.kept, Select(c.svs)) << c.what;
    }
    EXPECT_FALSE(Logged("<Exit=8>"));
}

TEST_F(MeasMgrTest, HeldSatelliteIsACandidate)
{
    const std::vector<Sv> both
        = {{.id = 7, .power = -140, .rstBias = 100.00025, .subMs = 0.4, .subMsTimeMs = 3950},
            {.id = 9, .power = -140}};
    mgr.CurrentDoppler(MakeMeas(1000, both), 24);
    mgr.CurrentDoppler(MakeMeas(2000, both), 24);
    mgr.CurrentDoppler(MakeMeas(3000, {{.id = 9}, {.id = 12}}), 24);
    ASSERT_TRUE(mgr.GetHeldSet().IsSet(7));
    TpUtlSet out;
    EXPECT_EQ((std::vector<int>{7, 9, 12}), Members(TpPeRqHdlrMeas::MeasQa(out, mgr)));
    EXPECT_TRUE(Logged("<PropMeasQa> PRN 07\n"));

    // A held satellite's code phase comes from its propagated received time, never from the
    // smoothed value: 0.25 of a millisecond, f = 0.75, 767.25 chips.
    mgr.CurrentDoppler(MakeMeas(4000, {{.id = 9}, {.id = 12}}), 24);
    ASSERT_TRUE(mgr.GetHeldSet().IsSet(7));
    HandlerUnderTest h;
    h->m_ulTimeUncMs = 1;
    TpPeMeasReport r;
    h->GetMeas(mgr, &r, true);
    ASSERT_EQ(3u, r.count);
    EXPECT_EQ(6u, r.entries[0].svIndex);
    EXPECT_EQ(767u, r.entries[0].wholeChips);
    EXPECT_EQ(256u, r.entries[0].fracChips);
    EXPECT_TRUE(Logged("<GetMeasProp> PRN 07\n"));
}

TEST(SubMsSmoother, Sequences)
{
    PublishedLog log;
    constexpr double kC = 299792458.0;
    struct Step {
        double rcvdMs;   // received time, ms
        double carrierS; // carrier range, s
        uint32_t epoch;
        uint32_t lms;
        bool force;
        double value;  // expected smoothed fraction
        int32_t count; // expected count after the step
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"fresh smoother takes the raw fraction", {{100000.3, 0, 1000, 5000, false, 0.3, 2}}},
        {"carrier change predicts the fraction, weight one half then one third",
            {{100000.3, 0, 1000, 5000, false, 0.3, 2},
                // carrier range -1e-4 s: A rises 0.1 ms, predicted 0.2; measured 0.24
                {100001.24, -1e-4, 1001, 5001, false, 0.22, 3},
                // no carrier change: predicted 0.22, measured 0.31
                {100002.31, -1e-4, 1002, 5002, false, 0.31 / 3 + 0.22 * 2 / 3, 4}}},
        {"both sides of the millisecond boundary average across it",
            {{100000.97, 0, 1000, 5000, false, 0.97, 2},
                {100001.01, 0, 1001, 5001, false, 0.99, 3}}},
        {"measured fraction above the predicted one across the boundary",
            {{100000.03, 0, 1000, 5000, false, 0.03, 2},
                {100000.99, 0, 1001, 5001, false, 0.01, 3}}},
        {"boundary average at one wraps to zero",
            {{100000.98, 0, 1000, 5000, false, 0.98, 2},
                {100001.02, 0, 1001, 5001, false, 0.0, 3}}},
        {"same epoch count twice restarts from the raw fraction",
            {{100000.3, 0, 1000, 5000, false, 0.3, 2}, {100000.7, 0, 1000, 5001, false, 0.7, 2}}},
        {"epoch count 1501 ahead restarts",
            {{100000.3, 0, 1000, 5000, false, 0.3, 2}, {100000.7, 0, 2501, 5001, false, 0.7, 2}}},
        {"epoch count 1500 ahead is smoothed",
            {{100000.3, 0, 1000, 5000, false, 0.3, 2}, {100000.7, 0, 2500, 5001, false, 0.5, 3}}},
        {"chip time 1501 ms later restarts",
            {{100000.3, 0, 1000, 5000, false, 0.3, 2}, {100000.7, 0, 1001, 6501, false, 0.7, 2}}},
        {"chip time going back restarts",
            {{100000.3, 0, 1000, 5000, false, 0.3, 2}, {100000.7, 0, 1001, 4999, false, 0.7, 2}}},
        {"forced reset stops at the constructed state",
            {{100000.3, 0, 1000, 5000, false, 0.3, 2}, {100000.7, 0, 1001, 5001, true, 0.0, 1},
                {100001.6, 0, 1002, 5002, false, 0.6, 2}}},
        {"carrier jump past the half wrap is folded back",
            // d = 524288 - 1000 m: folded to -1000 m, the prediction rises 1000 / c s
            {{100000.3, 0, 1000, 5000, false, 0.3, 2},
                {100001.3, -(524288.0 - 1000.0) / kC, 1001, 5001, false,
                    0.3 + 0.5 * 1000.0 * 1000.0 / kC, 3}}},
    };
    for (const Case& c : cases) {
        TpPeSubMsSmoother s;
        int n = 0;
        for (const Step& st : c.steps) {
            s.Update(st.rcvdMs / 1000.0, st.carrierS, st.epoch, 5, st.lms, st.force);
            EXPECT_NEAR(st.value, s.GetSubMs(), 1e-7) << c.what << " step " << n;
            EXPECT_EQ(st.count, s.GetCount()) << c.what << " step " << n;
            ++n;
        }
    }
}

struct Lines : TpUtlSlogOutput {
    std::vector<std::string> lines;
    void WriteNv(uint8_t, const uint8_t* bytes, uint32_t length) override
    {
        lines.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
};

TEST_F(MeasMgrTest, MeasuredReportEntriesAndRecord)
{
    HandlerUnderTest h;
    h->m_ulTimeUncMs = 5;
    h->m_ulTimeGpsTowMs = 20000000;
    h->m_ulTimeAsicLms = 48000;
    // W = 20000000 + 50000 - 48000 = 20002000 ms; mod 4 h: 5602000.
    const double w = 20002000.0;
    mgr.CurrentDoppler(
        MakeMeas(50000,
            {
                // 100000.25 ms: raw fraction 0.25, f = 0.75: 767.25 chips; 3 m: index 21
                {.id = 3,
                    .power = -130,
                    .rstBias = 100.00025,
                    .rstBiasErr = 3.0 / 299792458.0,
                    .multipath = 2,
                    .dop = 1e-6},
                // smoothed 0.4, 100 ms old: used; f = 0.6: 613.8 chips
                {.id = 5,
                    .power = -140.5f,
                    .rstBias = 100.00025,
                    .multipath = 7,
                    .dop = -2e-6,
                    .subMs = 0.4,
                    .subMsTimeMs = w - 100},
                // smoothed but 600 ms old: the raw fraction
                {.id = 6,
                    .power = -150,
                    .rstBias = 100.00075,
                    .subMs = 0.4,
                    .subMsTimeMs = w - 600},
                // more than 24 dB below the strongest GPS satellite: kicked out
                {.id = 8, .power = -154.5f},
                // GLONASS: not reported and does not set the kick-out level
                {.id = 60, .power = -100},
                // still searched for: no power of its own (0 dBm), no kick-out level either
                {.id = 10, .power = 0.0f, .cl = false},
            }),
        24);
    TpPeMeasReport r;
    h->GetMeas(mgr, &r, true);
    EXPECT_EQ(5u, r.timeUncMs);
    EXPECT_EQ(20002000u, r.towMs);
    EXPECT_EQ(5602000u, r.towMod4hMs);
    ASSERT_EQ(3u, r.count);
    struct Want {
        uint32_t index, cn0;
        int32_t doppler;
        uint32_t whole, frac, multipath, rms;
    } want[] = {
        {2, 40, 7877, 767, 256, 2, 21},   // 1575.42 Hz in 0.2 Hz units, truncated
        {4, 29, -15754, 613, 819, 0, 20}, // 29.5 dB-Hz truncated; 2.998 m
        {5, 20, 0, 255, 768, 0, 20},      // raw 0.75: f = 0.25
    };
    for (int i = 0; i < 3; ++i) {
        const TpPeMeasReport::Entry& e = r.entries[i];
        EXPECT_EQ(want[i].index, e.svIndex) << i;
        EXPECT_EQ(want[i].cn0, e.cn0) << i;
        EXPECT_EQ(want[i].doppler, e.doppler) << i;
        EXPECT_EQ(want[i].whole, e.wholeChips) << i;
        EXPECT_EQ(want[i].frac, e.fracChips) << i;
        EXPECT_EQ(want[i].multipath, e.multipath) << i;
        EXPECT_EQ(want[i].rms, e.rmsIndex) << i;
    }
    EXPECT_TRUE(Logged("Cross Correlation SV(8) kicked out\n"));
    EXPECT_TRUE(Logged("<GetMeasNoProp> PRN 03\n"));

    r.accuracy = 0x1234;
    Lines out;
    TpPeRqHdlrMeas::LogReport(r, &out);
    TpUtlSlogDecoder decoder;
    TpUtlSlogCodec* rec = nullptr;
    for (const std::string& line : out.lines)
        rec = decoder.DecodeLine(line.c_str(), 1);
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(14u, rec->Type());
    EXPECT_EQ(1u, rec->SubType());
    EXPECT_EQ(5, rec->GetS32());
    EXPECT_EQ(5602000u, rec->GetU32());
    EXPECT_EQ(20002000u, rec->GetU32());
    EXPECT_EQ(0x1234, rec->GetU16());
    EXPECT_EQ(3, rec->GetU8());
    for (const Want& x : want) {
        EXPECT_EQ(x.index, rec->GetU16());
        EXPECT_EQ(x.cn0, rec->GetU32());
        EXPECT_EQ(x.doppler, rec->GetS32());
        EXPECT_EQ(x.whole, rec->GetU32());
        EXPECT_EQ(x.frac, rec->GetU32());
        EXPECT_EQ(x.multipath, rec->GetU8());
        EXPECT_EQ(x.rms, rec->GetU32());
        EXPECT_EQ(0u, rec->GetU32());
    }
}

TEST_F(MeasMgrTest, ReportIsEmptyWithoutAllowanceOrRaw)
{
    mgr.CurrentDoppler(MakeMeas(50000, {{.id = 3}, {.id = 4}, {.id = 5}}), 24);
    struct Case {
        const char* what;
        uint32_t unc;
        bool ctime;
        uint32_t cn0Count, psf;
        bool raw;
        uint32_t count;
    } cases[] = {
        {"uncertainty 13 ms allows", 13, false, 0, 0, true, 3},
        {"uncertainty 14 ms does not", 14, false, 0, 0, true, 0},
        {"coarse time with five C/N0 entries", 14, true, 5, 0, true, 3},
        {"coarse time with four", 14, true, 4, 0, true, 0},
        {"early measurements feature", 14, false, 0, 1u << 11, true, 3},
        {"raw not asked", 5, false, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        HandlerUnderTest h({.ctime = static_cast<uint8_t>(c.ctime ? 1 : 0), .psf = c.psf});
        h->m_ulTimeUncMs = c.unc;
        // The C/N0 table learns its satellites from a set of its own.
        std::vector<Sv> seen;
        for (uint16_t id = 1; id <= c.cn0Count; ++id)
            seen.push_back({.id = static_cast<uint16_t>(id + 10)});
        TpPeMsmtMgr other{nullptr, &osc};
        other.CurrentDoppler(MakeMeas(40000, seen), 24);
        h->UpdateCn0Table(other);
        ASSERT_EQ(c.cn0Count, h->Cn0Count()) << c.what;
        TpPeMeasReport r;
        r.count = 7;
        h->GetMeas(mgr, &r, c.raw);
        EXPECT_EQ(c.count, r.count) << c.what;
    }
}

TEST_F(MeasMgrTest, TwelveEntriesAtMost)
{
    std::vector<Sv> svs;
    for (uint16_t id = 1; id <= 14; ++id)
        svs.push_back({.id = id});
    mgr.CurrentDoppler(MakeMeas(50000, svs), 24);
    HandlerUnderTest h;
    h->m_ulTimeUncMs = 1;
    TpPeMeasReport r;
    h->GetMeas(mgr, &r, true);
    ASSERT_EQ(12u, r.count);
    EXPECT_EQ(11u, r.entries[11].svIndex);
}

// ---- the handler's step ------------------------------------------------------------------

std::vector<TpPeMeasReport>* g_delivered = nullptr;
void Deliver(TpRequest*, const TpPeMeasReport* report)
{
    if (g_delivered != nullptr && report != nullptr)
        g_delivered->push_back(*report);
}

// The navigation parts a handler reads, as a test sets them.
struct FakeLinks : TpReqSmLinks {
    bool towValid = false;
    bool haveSlot = true;
    uint32_t subframes = 0, matchLms = 0;
    bool ephUsable = false;
    bool restart = true;
    double estError = 0.0, hdop = 99.0;
    TpMeSatAidSet aids;
    std::vector<std::pair<int, uint32_t>> ltsTies; // satellite, epoch count

    FakeLinks()
    {
        for (TpMeSatAid& a : aids.aid)
            a.svId = 4095;
    }
    bool LtsIsTowValid(uint8_t) override { return towValid; }
    bool LtsGetMatch(uint8_t, uint32_t* n, uint32_t* lms) override
    {
        *n = subframes;
        *lms = matchLms;
        return haveSlot;
    }
    void LtsLms(uint8_t sv, uint32_t, uint32_t epoch) override { ltsTies.emplace_back(sv, epoch); }
    bool IsEphUsable(uint16_t, uint32_t) override { return ephUsable; }
    bool RangeAidRestart(uint32_t) override { return restart; }
    const TpMeSatAidSet* RangeAidSet() override { return &aids; }
    void KfGetErrorEstimate(double* e, double* h) override
    {
        *e = estError;
        *h = hdop;
    }
};

class MeasStepTest : public MeasMgrTest {
protected:
    std::vector<TpPeMeasReport> delivered;
    void SetUp() override { g_delivered = &delivered; }
    void TearDown() override { g_delivered = nullptr; }
    // The engine clock the request's elapsed time runs on.
    void SetClock(uint32_t ms)
    {
        log.sink.ms = ms;
        (void)TpLog::ReadClockMs();
    }
    // n GPS satellites tracked at -130 dBm with a 10-m received-time error each.
    static std::vector<Sv> Tracked(int n, float power = -130.0f)
    {
        std::vector<Sv> svs;
        for (int i = 0; i < n; ++i)
            svs.push_back({.id = static_cast<uint16_t>(i + 1),
                .power = power,
                .rstBiasErr = 10.0 / 299792458.0});
        return svs;
    }
};

TEST_F(MeasStepTest, ReportDecision)
{
    struct Case {
        const char* what;
        int32_t accuracy;
        int16_t timeout;
        uint32_t elapsedMs;
        std::vector<Sv> svs;
        uint32_t timeUnc;
        bool report;
        uint16_t accuracyField; // of the report, when one goes out
    } cases[] = {
        // EstAcc = H 2 x RMS 10 m
        {"seven satellites of 10 m", 50, 60, 6000, Tracked(7), 12, true, 20},
        {"accuracy just at the estimate", 20, 60, 6000, Tracked(7), 12, true, 20},
        {"accuracy under the estimate", 19, 60, 6000, Tracked(7), 12, false, 0},
        {"accuracy 0 is never good", 0, 60, 6000, Tracked(7), 12, false, 0},
        {"accuracy -1 (kept as given)", -1, 60, 6000, Tracked(7), 12, false, 0},
        {"within the first 5 s", 50, 60, 4999, Tracked(7), 12, false, 0},
        {"at 5 s", 50, 60, 5000, Tracked(7), 12, true, 20},
        {"time only frame-sync quality", 50, 60, 6000, Tracked(7), 13, false, 0},
        {"two satellites: H 100", 5000, 60, 6000, Tracked(2), 12, false, 0},
        // Five strong satellites and no others: five GPS entries, none weak.
        {"exactly five strong satellites", 50, 60, 6000, Tracked(5), 12, false, 0},
        {"five of medium strength", 50, 60, 6000, Tracked(5, -140.0f), 12, true, 40},
        // Timed out (time-out 10 s, elapsed within a second of it): reported as it is, with
        // the estimate of its two satellites (H 100 x 10 m).
        {"timed out with two satellites", 50, 10, 9100, Tracked(2), 12, true, 1000},
        // The time-out above 10 s withholds the estimate while the time is not confirmed;
        // a timed-out handler reports all the same.
        {"timed out, time unconfirmed", 50, 11, 10100, Tracked(7), 14, true, 20},
    };
    // Satellites still searched for (no code lock, a millisecond's placeholder error) stay out
    // of the estimate: seven of 10 m and two searched give 10 m (H 1 for nine).
    std::vector<Sv> searched = Tracked(7);
    searched.push_back({.id = 20, .rstBiasErr = 1e-3, .cl = false});
    searched.push_back({.id = 21, .rstBiasErr = 1e-3, .cl = false});
    {
        HandlerUnderTest h({.meas = Deliver});
        delivered.clear();
        SetClock(6000);
        h->m_ulTimeUncMs = 12;
        mgr.CurrentDoppler(MakeMeas(50000, searched), 24);
        h->SetMsmt(mgr);
        ASSERT_EQ(1u, delivered.size()) << "searched satellites";
        EXPECT_EQ(10, delivered[0].accuracy) << "searched satellites";
    }
    // Six satellites, two of them weak (C/N0 table below 28): too few usable ones.
    std::vector<Sv> weak = Tracked(6);
    weak[4].power = weak[5].power = -150.0f;
    for (const Case& c : cases) {
        HandlerUnderTest h({.timeoutS = c.timeout, .accuracyM = c.accuracy, .meas = Deliver});
        delivered.clear();
        SetClock(c.elapsedMs); // the request started at 0
        h->Tick(50000);
        h->m_ulTimeUncMs = c.timeUnc;
        mgr.CurrentDoppler(MakeMeas(50000, c.svs), 24);
        h->SetMsmt(mgr);
        ASSERT_EQ(c.report ? 1u : 0u, delivered.size()) << c.what;
        EXPECT_EQ(c.report, h->Reported()) << c.what;
        if (c.report)
            EXPECT_EQ(c.accuracyField, delivered[0].accuracy) << c.what;
        h->Cleanup();
        const bool timedOut = c.timeout - static_cast<int>(c.elapsedMs / 1000) <= 1;
        EXPECT_EQ(c.report || timedOut, h->IsDone()) << c.what;
    }
    {
        HandlerUnderTest h({.meas = Deliver});
        delivered.clear();
        SetClock(6000);
        h->m_ulTimeUncMs = 12;
        mgr.CurrentDoppler(MakeMeas(50000, weak), 24);
        h->SetMsmt(mgr);
        EXPECT_TRUE(delivered.empty()) << "two weak of six";
    }
    SetClock(0);
}

TEST_F(MeasStepTest, SingleShotAnswersOncePeriodicEachPeriod)
{
    HandlerUnderTest h({.meas = Deliver});
    SetClock(6000);
    h->m_ulTimeUncMs = 12;
    mgr.CurrentDoppler(MakeMeas(50000, Tracked(7)), 24);
    h->SetMsmt(mgr);
    h->SetMsmt(mgr);
    EXPECT_EQ(1u, delivered.size());
    h->Cleanup();
    EXPECT_TRUE(h->IsDone());

    // A periodic request of 2000 ms: the first output once elapsed + 1000 > 2000, then whenever
    // now + 300 - last output > 2000, whatever the sets are worth (none here is good).
    delivered.clear();
    TpRequest* request
        = TpRequest::CreateMeasPeriodic(2000, 50, 0, nullptr, Deliver, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, request);
    {
        TpPeRqHdlrParts parts;
        TpPeRqHdlrMeasPeriodic p(request, 0, 2, parts);
        std::vector<uint32_t> at;
        for (uint32_t ms = 0; ms <= 7000; ms += 100) {
            SetClock(ms);
            p.Tick(ms);
            mgr.CurrentDoppler(MakeMeas(ms + 1, Tracked(2)), 24);
            const size_t before = delivered.size();
            p.SetMsmt(mgr);
            if (delivered.size() != before)
                at.push_back(ms);
        }
        EXPECT_EQ((std::vector<uint32_t>{1100, 2900, 4700, 6500}), at);
        p.Cleanup();
        EXPECT_FALSE(p.IsDone());
        p.Terminate();
        p.Cleanup();
        EXPECT_TRUE(p.IsDone());
    }
    TpRequest::Free(request);
    SetClock(0);
}

TEST_F(MeasStepTest, MultipathFlagAndSatelliteTies)
{
    FakeLinks links;
    struct Case {
        const char* what;
        std::vector<uint32_t> indicators; // one record each, in set order
        uint8_t mpd;
    } cases[] = {
        {"high multipath sets it", {0, 3, 0}, 1},
        {"four clean records after it keep it", {3, 0, 0, 0, 0}, 1},
        {"the fifth clears it within the epoch", {3, 0, 0, 0, 0, 0}, 0},
        {"medium multipath is clean", {3, 2, 2, 1, 1, 2}, 0},
    };
    for (const Case& c : cases) {
        HandlerUnderTest h({.links = &links});
        std::vector<Sv> svs;
        for (size_t i = 0; i < c.indicators.size(); ++i)
            svs.push_back({.id = static_cast<uint16_t>(i + 1),
                .multipath = c.indicators[i],
                .ep = i == 0,
                .epochCount = 777});
        links.ltsTies.clear();
        mgr.CurrentDoppler(MakeMeas(50000, svs), 24);
        h->SetSIGMeasuement(mgr);
        EXPECT_EQ(c.mpd, h->m_ucMpd) << c.what;
        // Only records with an epoch count tie their satellite to the set's millisecond.
        EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{1, 777}}), links.ltsTies) << c.what;
    }
}

TEST_F(MeasStepTest, FixStatusGivesPositionValidity)
{
    HandlerUnderTest h({.accuracyM = 30});
    TpPe_FixStatus fix;
    fix.positionValid = 1;
    fix.estAccuracy = 30.0;
    h->SetFixStatus(fix);
    EXPECT_EQ(1, h->m_bPosValid) << "accuracy equal to the request's";
    fix.estAccuracy = 30.5;
    h->SetFixStatus(fix);
    EXPECT_EQ(0, h->m_bPosValid);
    fix.estAccuracy = 3.0;
    fix.positionValid = 0;
    h->SetFixStatus(fix);
    EXPECT_EQ(0, h->m_bPosValid);
    h->SetMeasOption(1);
    EXPECT_EQ(1, h->m_bPosValid);
}

TEST_F(MeasStepTest, OwnTimeOfWeek)
{
    // The engine's time: known to 2 s (ten times that is the window), 400 ms off the truth.
    constexpr uint32_t kLms = 50000;
    constexpr uint32_t kTruth = 345600000; // GPS time of week at kLms, ms
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(kLms, 2000, kTruth + 400, 2000000);
    // A satellite whose signal was sent travelMs before kLms.
    auto sent = [](uint16_t id, double travelMs, bool fl, bool ep, bool stl) {
        Sv sv{.id = id, .rstBias = (kTruth - travelMs) / 1000.0, .ep = ep};
        return std::tuple<Sv, bool, bool>{sv, fl, stl};
    };
    struct Case {
        const char* what;
        std::vector<std::tuple<Sv, bool, bool>> svs; // record, FL, STL
        uint32_t startUnc;
        bool towValid;
        uint32_t unc, tow;
    } cases[] = {
        // Travel times of whole binary fractions of a second, so the received times are exact:
        // C = the sending millisecond (truncated) + 77. The walk's middle value wins: after
        // 70.3125 ms (C + 6), 78.125 ms (C - 2) lowers the low bound and 62.5 ms (C + 14) raises
        // the high one.
        {"frame-synchronised ranges confirm the time",
            {sent(1, 70.3125, true, true, true), sent(2, 78.125, true, true, true),
                sent(3, 62.5, true, true, true)},
            2000, false, 12, kTruth + 6},
        {"one far from the engine's time is left out",
            {sent(1, 70.3125, true, true, true), sent(2, 30000, true, true, true)}, 2000, false, 12,
            kTruth + 6},
        {"frame sync without system time", {sent(4, 74.21875, true, true, false)}, 2000, false, 13,
            kTruth + 2},
        {"no frame sync: the engine's time", {sent(4, 74.21875, false, true, false)}, 2000, false,
            2000, kTruth + 400},
        // 57600 subframes x 6000 + 77 + 2500 ms since the match, summed in single precision
        // (steps of 32 ms at this size): 345602560.
        {"navigation-bit time", {sent(5, 74.21875, false, true, false)}, 2000, true, 13,
            345602560u},
        {"already confirmed: nothing changes", {sent(1, 70.3125, true, true, true)}, 12, true, 12,
            123},
    };
    for (const Case& c : cases) {
        FakeLinks links;
        links.towValid = c.towValid;
        links.subframes = 57600;
        links.matchLms = kLms - 2500;
        HandlerUnderTest h({.links = &links, .time = &time});
        h->m_ulTimeUncMs = c.startUnc;
        h->m_ulTimeGpsTowMs = c.startUnc == 12 ? 123 : kTruth + 400;
        std::vector<Sv> svs;
        for (const auto& [sv, fl, stl] : c.svs)
            svs.push_back(sv);
        TpMeas m = MakeMeas(kLms, svs);
        for (size_t i = 0; i < c.svs.size(); ++i) {
            if (std::get<1>(c.svs[i]))
                m.sv[i].flags.Set(TP_MEAS_FL);
            if (std::get<2>(c.svs[i]))
                m.sv[i].flags.Set(TP_MEAS_STL);
        }
        mgr.CurrentDoppler(m, 24);
        h->SetTimeOfWeekMs(mgr);
        EXPECT_EQ(c.unc, h->m_ulTimeUncMs) << c.what;
        EXPECT_EQ(c.tow, h->m_ulTimeGpsTowMs) << c.what;
    }
    EXPECT_TRUE(Logged("NoMatch!\n"));
    EXPECT_TRUE(Logged("FRAME SYNC QUAL!\n"));
    EXPECT_TRUE(Logged("LOW TOW QUAL!\n"));
}

TEST_F(MeasStepTest, PredictedReportFromRangeAids)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(50000, 2000, 345600000, 1000);
    FakeLinks links;
    links.ephUsable = true;
    links.estError = 12.0;
    links.hdop = 0.5; // taken as 0.8: 15 m
    auto aid = [&](int slot, uint16_t id, uint32_t source, double travelS, double doppler) {
        TpMeSatAid& a = links.aids.aid[slot];
        a.svId = id;
        a.source = source;
        a.rxTimeOffsetS = -travelS;
        a.doppler = doppler;
    };
    aid(0, 3, 1, 0.0712345, 1e-6); // 71.2345 ms: 0.2345 of a ms, 239.8935 chips
    aid(1, 4, 4, 0.07, 0.0);       // an almanac aid is no prediction
    aid(2, 9, 3, 0.0805, -2e-6);   // extended ephemeris: 0.5 ms, 511.5 chips
    aid(3, 20, 1, 0.075, 0.0);     // no C/N0 entry
    aid(4, 6, 1, 0.075, 0.0);      // 25 dB under the strongest
    mgr.CurrentDoppler(
        MakeMeas(50000, {{.id = 3}, {.id = 4}, {.id = 9}, {.id = 6, .power = -155.0f}, {.id = 7}}),
        24);
    HandlerUnderTest h({.enh = 1, .links = &links, .time = &time});
    h->UpdateCn0Table(mgr);
    EXPECT_TRUE(h->UseRangeAids());
    h->m_bPosValid = 1;
    TpPeMeasReport r;
    h->GetMeas(mgr, &r, false);
    ASSERT_EQ(2u, r.count);
    EXPECT_EQ(2u, r.entries[0].svIndex);
    EXPECT_EQ(40u, r.entries[0].cn0);
    EXPECT_EQ(7877, r.entries[0].doppler);
    EXPECT_EQ(239u, r.entries[0].wholeChips);
    EXPECT_EQ(915u, r.entries[0].fracChips);
    EXPECT_EQ(TpPeRqHdlrMeas::RmsIndex(15.0), r.entries[0].rmsIndex);
    EXPECT_EQ(0u, r.entries[0].multipath);
    EXPECT_EQ(8u, r.entries[1].svIndex);
    EXPECT_EQ(-15754, r.entries[1].doppler);
    EXPECT_EQ(511u, r.entries[1].wholeChips);
    EXPECT_EQ(512u, r.entries[1].fracChips);
    EXPECT_TRUE(Logged("Cross Correlation SV(6) kicked out\n"));

    // Without a good position, or with too few usable ephemerides, the aids are not a source.
    h->m_bPosValid = 0;
    h->GetMeas(mgr, &r, false);
    EXPECT_EQ(0u, r.count);
    h->m_bPosValid = 1;
    links.ephUsable = false;
    EXPECT_FALSE(h->UseRangeAids());
    h->GetMeas(mgr, &r, false);
    EXPECT_EQ(0u, r.count);
}

} // namespace
