// The almanac manager: almanac pages of the generator's navigation message decoded once page 25
// arrives and giving positions near the truth, page words rebuilt, assistance almanacs with
// their range checks and age rule, the built-in defaults young and old, almanacs from
// ephemerides and NV record 32.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AlmMgr.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"
#include "asst_fixture.h"
#include "nv_lines.h"

namespace {

using asst_test::Scenario;

TpPeFrameMeas FrameOf(const navscen::Subframe& f)
{
    TpPeFrameMeas m;
    m.svId = static_cast<uint16_t>(f.prn);
    m.subFrame = static_cast<uint8_t>(f.sf);
    m.towSec = static_cast<uint32_t>((f.sow + 6) % 604800);
    for (int i = 0; i < 10; ++i)
        m.words[i] = f.DataWord(i);
    return m;
}

TEST(AlmMgrTest, NavigationPagesGiveAlmanacsNearTheTruth)
{
    // Twelve and a half minutes carry every page once; a page waits for the next page 25 (the
    // QZSS reference is never known here), so two cycles. One satellite's pages are enough.
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1530 --interval 60 --seed 61"));
    AlmMgr& alm = s.E().asst.Alm();
    const int tx = s.Data().subframes.front().prn;
    bool pendingSeen = false;
    std::vector<navscen::Subframe> page25;
    for (const auto& f : s.Data().subframes) {
        if (f.prn != tx || (f.sf != 4 && f.sf != 5))
            continue;
        TpPeFrameMeas m = FrameOf(f);
        s.E().asst.SetFrameMeas(&m);
        pendingSeen = pendingSeen || alm.PendingSet(0).Any();
        if (f.sf == 5 && f.page == 25)
            page25.push_back(f);
    }
    EXPECT_TRUE(pendingSeen); // pages waited for page 25
    for (const auto& e : s.Data().ephs) {
        TpPeAlmEntry a;
        ASSERT_TRUE(alm.GetAlm(0, static_cast<uint8_t>(e.prn), &a, true)) << e.prn;
        EXPECT_EQ(a.sourceKind, AlmMgr::kSrcNavMsg);
        EXPECT_EQ(a.week, e.fullWeek % 256);
    }
    // Positions from the almanacs against the truth: the almanac has no harmonic terms and
    // coarse scaling, so kilometres, not metres.
    double worst = 0;
    for (const auto& t : s.Data().sats) {
        const uint32_t lms = static_cast<uint32_t>(std::lround(s.LmsOf(t.week, t.tow)));
        s.SetNow(s.Data().epochs[static_cast<size_t>(t.k)].lms);
        TpSatPos p;
        ASSERT_EQ(alm.GetSatPos(0, static_cast<uint8_t>(t.prn), lms, &p), 1);
        worst = std::max(worst, asst_test::Dist(p, t.pos));
        EXPECT_EQ(p.sourceKind, 4);
    }
    RecordProperty("worst_almanac_position_m", std::to_string(worst));
    EXPECT_LT(worst, 2000.0);

    // Page words rebuilt from the decoded almanacs are the ones received.
    for (const auto& f : s.Data().subframes) {
        if (f.prn != tx || (f.sf != 4 && f.sf != 5))
            continue;
        const bool almanacPage = (f.sf == 5 && f.page <= 24)
            || (f.sf == 4 && ((f.page >= 2 && f.page <= 5) || (f.page >= 7 && f.page <= 10)));
        if (!almanacPage && !(f.sf == 5 && f.page == 25))
            continue;
        const uint32_t svOfPage = (f.DataWord(2) >> 22) & 63u;
        if (almanacPage
            && svOfPage
                != static_cast<uint32_t>(f.sf == 5 ? f.page
                        : f.page <= 5              ? f.page + 23
                                                   : f.page + 22))
            continue; // a satellite the constellation does not have: a dummy page
        for (int w = 3; w <= 10; ++w) {
            uint32_t word = 0;
            ASSERT_EQ(alm.GetAlmPageBits(&word, f.page, f.sf, w), 1) << f.page;
            const uint32_t mask = w == 10 ? 0xFFFFFCu : 0xFFFFFFu;
            EXPECT_EQ(word >> 6, (f.DataWord(w - 1) >> 6) & mask)
                << f.sf << "/" << f.page << " w" << w;
        }
    }
}

TEST(AlmMgrTest, PageWithOtherToaOrBadHealthIsNotDecoded)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 200 --interval 20 --seed 62"));
    AlmMgr& alm = s.E().asst.Alm();
    const int tx = s.Data().subframes.front().prn;
    std::vector<navscen::Subframe> pages;
    const navscen::Subframe* ref = nullptr;
    for (const auto& f : s.Data().subframes) {
        if (f.prn == tx && f.sf == 5 && f.page >= 1 && f.page <= 24)
            pages.push_back(f);
        if (f.prn == tx && f.sf == 5 && f.page == 25 && ref == nullptr)
            ref = &f;
    }
    ASSERT_GE(pages.size(), 3u);
    ASSERT_NE(ref, nullptr);
    // Page 0 as sent, page 1 with another toa, page 2 with health 1.
    std::vector<TpPeFrameMeas> frames;
    for (size_t i = 0; i < 3; ++i)
        frames.push_back(FrameOf(pages[i]));
    frames[1].words[3] ^= 1u << 22;
    frames[2].words[4] |= 1u << 6;
    for (auto& f : frames)
        s.E().asst.SetFrameMeas(&f);
    TpPeFrameMeas r = FrameOf(*ref);
    s.E().asst.SetFrameMeas(&r);
    TpPeAlmEntry a;
    EXPECT_TRUE(alm.GetAlm(0, static_cast<uint8_t>(pages[0].page), &a, false));
    EXPECT_FALSE(alm.GetAlm(0, static_cast<uint8_t>(pages[1].page), &a, false));
    EXPECT_FALSE(alm.GetAlm(0, static_cast<uint8_t>(pages[2].page), &a, false));
}

TEST(AlmMgrTest, AssistanceAlmanacChecksAndAge)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(1000, 2449, 345600000, 10);
    AlmMgr alm(&time, nullptr);
    TpAsstAlm a;
    a.satellite = 4; // PRN 5
    a.e = 20000;
    a.toa = 80; // 327680 s
    a.deltaI = 4000;
    a.omegaDot = -700;
    a.sqrtA = 10554000;
    a.omega0 = -3000000;
    a.omega = 1500000;
    a.m0 = 400000;
    a.af0 = -300;
    a.af1 = 5;
    a.week = 2449 % 256;
    ASSERT_EQ(alm.SetAsstAlm(a), 1);
    TpAsstAlm back;
    ASSERT_EQ(alm.GetAsstAlm(4, &back), 1);
    EXPECT_EQ(back.satellite, 5); // written as the PRN
    back.satellite = 4;
    EXPECT_EQ(back.e, a.e);
    EXPECT_EQ(back.toa, a.toa);
    EXPECT_NEAR(back.deltaI, a.deltaI, 1);
    EXPECT_NEAR(back.omegaDot, a.omegaDot, 1);
    EXPECT_EQ(back.sqrtA, a.sqrtA);
    EXPECT_NEAR(back.omega0, a.omega0, 1);
    EXPECT_NEAR(back.m0, a.m0, 1);
    EXPECT_NEAR(back.af0, a.af0, 1);
    EXPECT_NEAR(back.af1, a.af1, 1);

    struct Bad {
        const char* name;
        void (*spoil)(TpAsstAlm&);
    };
    const Bad bads[] = {
        {"satellite 40", [](TpAsstAlm& x) { x.satellite = 40; }},
        {"toa 148", [](TpAsstAlm& x) { x.toa = 148; }},
        {"sqrt(A) 2^24", [](TpAsstAlm& x) { x.sqrtA = 1u << 24; }},
        {"M0 past 24 bits", [](TpAsstAlm& x) { x.m0 = 1 << 23; }},
        {"af0 past 11 bits", [](TpAsstAlm& x) { x.af0 = 1024; }},
        {"af1 past 11 bits", [](TpAsstAlm& x) { x.af1 = -1025; }},
    };
    for (const auto& b : bads) {
        TpAsstAlm x = a;
        x.satellite = 9;
        b.spoil(x);
        EXPECT_EQ(alm.SetAsstAlm(x), 0) << b.name;
    }
    // An almanac from an ephemeris newer than the assistance one keeps its place.
    TpPeEphRecord eph;
    eph.gnss = 0;
    eph.sv = 6;
    eph.toe = 340000;
    eph.week = 2449 % 1024;
    eph.sqrtA = 5153.6;
    alm.SetAlmFromEph(eph);
    TpPeAlmEntry held;
    ASSERT_TRUE(alm.GetAlm(0, 6, &held, true));
    EXPECT_EQ(held.sourceKind, AlmMgr::kSrcEph);
    EXPECT_EQ(alm.IsAlmFresh(0, 6), true);
    TpAsstAlm older = a;
    older.satellite = 5;
    older.toa = 70;
    EXPECT_EQ(alm.SetAsstAlm(older), 0);
    // QZSS from an ephemeris: PRN = number + 192.
    eph.gnss = 3;
    eph.sv = 2;
    alm.SetAlmFromEph(eph);
    ASSERT_TRUE(alm.GetAlm(3, 2, &held, false));
    EXPECT_EQ(held.id, 194);
}

TEST(AlmMgrTest, BuiltInDefaultsYoungOrOld)
{
    struct Start {
        const char* name;
        uint16_t week;
        bool valid;
    };
    // The built-in GPS rows are of week 629 (2011-09-11); 26 weeks later they only serve as
    // fallback.
    const Start starts[] = {{"a month after", 1657, true}, {"years after", 2449, false}};
    for (const auto& st : starts) {
        TpPeTimeManager time(nullptr, 0);
        time.InitializeWithGpsTime(1000, st.week, 345600000, 10);
        AlmMgr alm(&time, nullptr);
        alm.LoadDefaultAlm();
        TpPeAlmEntry e;
        EXPECT_EQ(alm.GetAlm(0, 2, &e, true) == 1, st.valid) << st.name;
        EXPECT_EQ(alm.GetHealthyAlm(0, 2, &e), 1) << st.name;
        EXPECT_EQ(alm.GetHealthyAlm(0, 1, &e), 0) << st.name;  // PRN 1 is built in unhealthy
        EXPECT_EQ(alm.GetHealthyAlm(0, 27, &e), 0) << st.name; // no row
        EXPECT_EQ(alm.ValidSet(2).Count() == 24, st.valid) << st.name;
        TpSatPos p;
        EXPECT_EQ(alm.GetSatPos(0, 2, 1000, &p) == 1, st.valid) << st.name;
    }
    AlmMgr alm(nullptr, nullptr);
    int count = 0;
    uint8_t slots[2] = {};
    alm.LoadDefaultAlm(); // without GPS time every row is a fallback
    alm.GetGlonassSlotsForFcn(-7, &count, slots);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(slots[0], 10);
    EXPECT_EQ(slots[1], 14);
    EXPECT_EQ(alm.GetGlonassFcnOfSlot(7), 5);
    EXPECT_EQ(alm.GetGlonassFcnOfSlot(25), -8);

    // The reference dates announced for the built-in tables (UTC); none for SBAS.
    const struct {
        int32_t kind;
        TpCalendarTime date;
    } dates[] = {
        {0, {2011, 9, 11, 21, 5, 36}}, {2, {2011, 9, 3, 23, 59, 45}}, {3, {2011, 9, 11, 21, 5, 0}}};
    for (const auto& d : dates) {
        TpCalendarTime got;
        ASSERT_TRUE(AlmMgr::GetDefaultAlmDate(d.kind, &got)) << d.kind;
        EXPECT_EQ(
            std::vector<int>({got.year, got.month, got.day, got.hour, got.minute, got.second}),
            std::vector<int>(
                {d.date.year, d.date.month, d.date.day, d.date.hour, d.date.minute, d.date.second}))
            << d.kind;
    }
    TpCalendarTime none;
    EXPECT_FALSE(AlmMgr::GetDefaultAlmDate(1, &none));
}

using Lines = asst_test::NvLines;

TEST(AlmMgrTest, NvRecordsRoundTrip)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(1000, 2449, 345600000, 10);
    AlmMgr alm(&time, nullptr);
    alm.LoadDefaultAlm(); // built-in rows are not written
    TpPeEphRecord eph;
    eph.gnss = 0;
    eph.sv = 7;
    eph.e = 0.01;
    eph.toe = 340000;
    eph.week = 2449 % 1024;
    eph.sqrtA = 5153.6;
    eph.m0 = 1.25;
    eph.health = 0;
    alm.SetAlmFromEph(eph);
    Lines lines;
    alm.Serialize(&lines);
    ASSERT_EQ(lines.records.size(), 1u);
    EXPECT_EQ(lines.records[0].Type(), 32u);
    EXPECT_EQ(lines.records[0].Length(), 1 + 1 + 2 + 2 + 8 + 4 + 8 * 8 + 2 + 4 + 1);
    AlmMgr other(&time, nullptr);
    other.Deserialize(lines.records[0], 0);
    TpPeAlmEntry a, b;
    ASSERT_TRUE(alm.GetAlm(0, 7, &a, false));
    ASSERT_TRUE(other.GetAlm(0, 7, &b, false));
    EXPECT_EQ(b.m0, a.m0);
    EXPECT_EQ(b.toa, a.toa);
    EXPECT_EQ(b.sourceKind, AlmMgr::kSrcEph);
    // An out-of-range satellite is refused.
    TpUtlSlogCodec bad = lines.records[0];
    bad.Clear();
    bad.StartRecord(32, 3);
    bad.PutU8(0);
    bad.PutS16(40);
    for (int i = 0; i < 85; ++i) // health, e, toa, eight doubles, week, kind, channel
        bad.PutU8(0);
    AlmMgr third(&time, nullptr);
    third.Deserialize(bad, 0);
    EXPECT_TRUE(third.ValidSet(0).IsEmpty());
}

// A GLONASS almanac as a Kepler entry: the nominal draconic period (11 h 15 min 44 s) gives the
// nominal orbit (semi-major axis 25508 km, as the built-in rows' root 5050.5), delta-i 0 the 63
// degrees, the node's drift is the earth's J2 regression, the node crossing on 1 January 2020
// at 03:00 Moscow time is GPS week 2086 day 3, and the mean anomaly at the node is the one of
// the true anomaly -omega.
TEST(AlmMgrTest, GlonassAlmanacAsKeplerEntry)
{
    TpPeTimeManager time(nullptr, 0);
    AlmMgr alm(&time, nullptr);
    TpPeGlnsAlm g;
    g.slot = 7;
    g.healthy = 1;
    g.tauA = 1.5e-5;
    g.lambdaA = 0.75;
    g.deltaIA = 0.0;
    g.epsA = 0.001;
    g.omegaA = 0.5;
    g.tLambdaA = 10800.0;
    g.deltaTA = -2656.0;
    g.hA = 5;
    g.nA = 1;
    g.n4 = 7;
    g.svId = 60;
    ASSERT_EQ(alm.SetGlonassAlm(g), 1);
    TpPeAlmEntry e;
    ASSERT_EQ(alm.GetAlm(2, 7, &e, false), 1);
    EXPECT_EQ(e.health, 0);
    EXPECT_EQ(e.fcn, 5);
    EXPECT_EQ(e.sourceKind, AlmMgr::kSrcNavMsg);
    EXPECT_NEAR(e.sqrtA, 5050.5, 0.2);
    EXPECT_NEAR(e.i * 180.0 / M_PI, 63.0, 1e-9);
    const double a = e.sqrtA * e.sqrtA;
    const double n = std::sqrt(3.9860044e14 / (a * a * a));
    const double j2 = 1.08263e-3;
    const double regression = -1.5 * j2 * n * std::pow(6378136.0 / a, 2.0) * std::cos(e.i);
    EXPECT_NEAR(e.omegaDot, regression, 0.01 * std::fabs(regression));
    EXPECT_EQ(e.week, 2086 & 0xFF);
    EXPECT_GE(e.toa, 3 * 86400);
    EXPECT_LE(e.toa, 3 * 86400 + 20); // plus the leap seconds GPS time is ahead of UTC
    const double nu = -0.5 * M_PI;
    const double E = std::atan2(std::sqrt(1.0 - 1e-6) * std::sin(nu), 0.001 + std::cos(nu));
    EXPECT_NEAR(e.m0, E - 0.001 * std::sin(E), 1e-9);
    EXPECT_GE(e.omega0, -M_PI);
    EXPECT_LT(e.omega0, M_PI);
    EXPECT_DOUBLE_EQ(e.af0, -1.5e-5);

    EXPECT_EQ(alm.SetGlonassAlm(g), 0); // the same almanac again
    g.healthy = 0;
    EXPECT_EQ(alm.SetGlonassAlm(g), 1);
    ASSERT_EQ(alm.GetAlm(2, 7, &e, false), 1);
    EXPECT_EQ(e.health, 63);
    g.slot = 25;
    EXPECT_EQ(alm.SetGlonassAlm(g), 0);
}

} // namespace
