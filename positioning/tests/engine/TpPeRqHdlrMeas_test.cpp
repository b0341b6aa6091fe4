// Measurement reports: the code-phase and RMS-error encodings, the quality score and selection,
// the sub-millisecond smoother and the measured report with its compact record. Expected values
// are worked by hand from the rules (3GPP RMS-error intervals, chips of a code millisecond,
// C/N0 from the power over the thermal noise density).
#include "TpPeRqHdlrMeas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeSubMsSmoother.h"
#include "TpUtlSlogCodec.h"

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
    TpPeRqHdlrMeas h;
    h.m_ulTimeUncMs = 1;
    TpPeMeasReport r;
    h.GetMeas(mgr, &r, true);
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
    TpPeRqHdlrMeas h;
    h.m_ulTimeUncMs = 5;
    h.m_ulTimeGpsTowMs = 20000000;
    h.m_ulTimeAsicLms = 48000;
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
            }),
        24);
    TpPeMeasReport r;
    h.GetMeas(mgr, &r, true);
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
        TpPeRqHdlrMeas h;
        h.m_ulTimeUncMs = c.unc;
        h.m_bCtime = c.ctime;
        h.m_ulCn0Count = c.cn0Count;
        h.m_ulPsf = c.psf;
        TpPeMeasReport r;
        r.count = 7;
        h.GetMeas(mgr, &r, c.raw);
        EXPECT_EQ(c.count, r.count) << c.what;
    }
}

TEST_F(MeasMgrTest, TwelveEntriesAtMost)
{
    std::vector<Sv> svs;
    for (uint16_t id = 1; id <= 14; ++id)
        svs.push_back({.id = id});
    mgr.CurrentDoppler(MakeMeas(50000, svs), 24);
    TpPeRqHdlrMeas h;
    h.m_ulTimeUncMs = 1;
    TpPeMeasReport r;
    h.GetMeas(mgr, &r, true);
    ASSERT_EQ(12u, r.count);
    EXPECT_EQ(11u, r.entries[11].svIndex);
}

} // namespace
