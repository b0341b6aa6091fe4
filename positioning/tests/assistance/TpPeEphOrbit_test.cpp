// Orbit arithmetic of the ephemeris manager against the generator's truth (positions, velocities
// and clocks at the true transmit times), across a week end and up to the edge of the fit
// interval, and the fit-interval, Kepler and continuity rules on hand-made records.
#include <gtest/gtest.h>

#include <cmath>

#include "TpPeEphMgr.h"
#include "asst_fixture.h"

namespace {

using asst_test::Scenario;

struct OrbitCase {
    const char* name;
    const char* options;
};

// Every satellite of every epoch. The position is within millimetres (the Kepler iteration stops
// once its step is below 1e-8 rad, leaving up to a few millimetres along the orbit); the
// velocity comes from two-body rates without the harmonic terms, good to some centimetres per
// second.
TEST(TpPeEphOrbitTest, PositionsAndClocksMatchTruthToMillimetres)
{
    const OrbitCase cases[] = {
        {"toe ahead", "--duration 40 --seed 11"},
        {"week end between toe and transmit times", "--duration 40 --tow 604780 --seed 12"},
        {"first epochs just inside the fit interval", "--duration 40 --toe-offset 7195 --seed 13"},
        {"toe in the week before", "--duration 40 --tow 3000 --toe-offset=-3600 --seed 14"},
    };
    for (const auto& c : cases) {
        Scenario s;
        ASSERT_TRUE(s.Make(c.options)) << c.name;
        const auto& d = s.Data();
        ASSERT_EQ(s.LoadAsstEph(), static_cast<int>(d.ephs.size())) << c.name;
        TpPeEphMgr& eph = s.E().asst.GpsEph();
        size_t checked = 0;
        for (const auto& t : d.sats) {
            TpPeEphRecord r;
            ASSERT_TRUE(eph.GetEph(static_cast<uint8_t>(t.prn), &r, false)) << c.name;
            ASSERT_TRUE(r.weekKnown) << c.name;
            // Full weeks of toe and of the transmit time: the record keeps the week modulo 1024.
            const int toeWeek = t.week - ((t.week - r.week) % 1024 + 1024 + 512) % 1024 + 512;
            const double orbitMs = ((t.week - toeWeek) * 604800.0 + t.tow - r.toe) * 1000.0;
            const double clockMs = ((t.week - toeWeek) * 604800.0 + t.tow - r.toc) * 1000.0;
            TpSatPos p;
            ASSERT_EQ(eph.GetSatPos(static_cast<uint8_t>(t.prn), clockMs, orbitMs, 0.0, &p), 1);
            EXPECT_LT(asst_test::Dist(p, t.pos), 5e-3) << c.name << " prn " << t.prn;
            EXPECT_NEAR(p.vx, t.vel[0], 0.3) << c.name;
            EXPECT_NEAR(p.vy, t.vel[1], 0.3) << c.name;
            EXPECT_NEAR(p.vz, t.vel[2], 0.3) << c.name;
            EXPECT_NEAR(p.clkBias * 299792458.0, t.clockBias * 299792458.0, 1e-3) << c.name;
            EXPECT_EQ(p.sourceKind, TP_EPH_SRC_ASSIST);
            ++checked;
        }
        EXPECT_GT(checked, 100u) << c.name;
    }
}

TEST(TpPeEphOrbitTest, FitIntervalEdgesDecideUsability)
{
    // toe 7184 s after the first epoch: the 4 h fit interval's half is 7200 s.
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 2 --toe-offset 7184 --seed 21"));
    ASSERT_GT(s.LoadAsstEph(), 0);
    TpPeEphMgr& eph = s.E().asst.GpsEph();
    const uint8_t sv = static_cast<uint8_t>(s.Data().ephs[0].prn);
    TpPeEphRecord r;
    ASSERT_TRUE(eph.GetEph(sv, &r, false));
    const uint32_t toeLms
        = static_cast<uint32_t>(std::lround(s.LmsOf(s.Data().ephs[0].fullWeek, r.toe)));
    struct Edge {
        int64_t offsetMs;
        int want;
    };
    const Edge edges[] = {
        {-7200000, TpPeEphMgr::kBeyondFit},
        {-7199999, TpPeEphMgr::kUsable},
        {0, TpPeEphMgr::kUsable},
        {7199999, TpPeEphMgr::kUsable},
        {7200000, TpPeEphMgr::kBeyondFit},
    };
    for (const auto& e : edges) {
        const uint32_t at = static_cast<uint32_t>(toeLms + e.offsetMs);
        EXPECT_EQ(eph.CheckEph(sv, at), e.want) << e.offsetMs;
        int32_t diff = eph.ToeDiffMs(r, at);
        EXPECT_EQ(eph.IsInFitInterval(r, diff, 0), e.want == TpPeEphMgr::kUsable) << e.offsetMs;
    }
    // With the 300 s margin the satellite-position service uses, 7.4 h is still inside.
    EXPECT_TRUE(eph.IsInFitInterval(r, 7499999, 300000));
    EXPECT_FALSE(eph.IsInFitInterval(r, 7500000, 300000));
}

TEST(TpPeEphOrbitTest, FitIntervalByConstellationSourceAndIssue)
{
    TpPeEphMgr gps(0, nullptr, nullptr), qzss(3, nullptr, nullptr);
    struct Fit {
        TpPeEphMgr* mgr;
        int32_t kind, flag, iodc;
        uint32_t hours;
    };
    const Fit fits[] = {
        {&qzss, 1, 1, 240, 2},
        {&gps, 3, 1, 240, 6},
        {&gps, 1, 0, 240, 4},
        {&gps, 1, 1, 240, 8},
        {&gps, 1, 1, 496, 14},
        {&gps, 1, 1, 500, 26},
        {&gps, 1, 1, 510, 50},
        {&gps, 1, 1, 511, 74},
        {&gps, 1, 1, 760, 98},
        {&gps, 1, 1, 1009, 122},
        {&gps, 1, 1, 1020, 146},
        {&gps, 1, 1, 300, 6},
    };
    for (const auto& f : fits)
        EXPECT_EQ(f.mgr->GetFitIntervalMs(f.kind, f.flag, f.iodc), f.hours * 3600000u) << f.iodc;
    EXPECT_FLOAT_EQ(TpUraToMeters(0), 2.4f);
    EXPECT_FLOAT_EQ(TpUraToMeters(14), 6144.0f);
    EXPECT_FLOAT_EQ(TpUraToMeters(15), 6144.0f);
    EXPECT_EQ(TpGpsTimeFromSeconds(-604801).weeks, -1);
    EXPECT_EQ(TpGpsTimeFromSeconds(-604801).seconds, -1);
}

TEST(TpPeEphOrbitTest, KeplerThatDoesNotSettleDropsTheSatellite)
{
    double ea = 0;
    EXPECT_EQ(TpPeEphMgr::Kepler(1.0, 0.01, &ea), 1);
    EXPECT_NEAR(ea - 0.01 * std::sin(ea), 1.0, 1e-8);
    // The plain fixed-point iteration needs more than 20 steps at this eccentricity.
    EXPECT_EQ(TpPeEphMgr::Kepler(3.0, 0.49, &ea), 0);

    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 22"));
    ASSERT_GT(s.LoadAsstEph(), 0);
    TpPeEphMgr& eph = s.E().asst.GpsEph();
    const uint8_t sv = static_cast<uint8_t>(s.Data().ephs[0].prn);
    TpPeEphRecord r;
    ASSERT_TRUE(eph.GetEph(sv, &r, false));
    r.e = 0.49;
    r.m0 = 3.0;
    TpSatPos p;
    EXPECT_EQ(eph.ComputeSatPos(r, 0.0, 0.0, 0.0, &p), 0);
    EXPECT_TRUE(eph.ValidSet().IsClear(sv));
}

TEST(TpPeEphOrbitTest, ContinuityOfTwoEphemerides)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 23"));
    ASSERT_GT(s.LoadAsstEph(), 0);
    TpPeEphMgr& eph = s.E().asst.GpsEph();
    TpPeEphRecord a;
    ASSERT_TRUE(eph.GetEph(static_cast<uint8_t>(s.Data().ephs[0].prn), &a, false));
    a.sourceKind = 1;

    struct Cont {
        const char* name;
        double dNode, dArg; // added to the new record, rad
        int32_t dt;         // new toe minus old, s (the new one moved there along its orbit)
        int32_t oldKind;
        bool consistent;
        uint32_t seconds;
    };
    const double deg = M_PI / 180.0;
    const Cont cases[] = {
        {"same record", 0, 0, 0, 1, true, 0},
        {"node 29 degrees off", 29 * deg, 0, 0, 1, true, 0},
        {"node 31 degrees off", 31 * deg, 0, 0, 1, false, 0},
        {"argument 31 degrees off", 0, -31 * deg, 0, 1, false, 0},
        {"two hours later on the same orbit", 0, 0, 7200, 1, true, 7200},
        {"older than the stored one", 0, 0, -7200, 1, false, 0xFFFFFFFFu},
        {"older than a stored PQY one", 0, 0, -7200, 3, true, 7200},
    };
    for (const auto& c : cases) {
        TpPeEphRecord oldRec = a, newRec = a;
        oldRec.sourceKind = c.oldKind;
        TpPeEphMgr::PropagateRecord(&newRec, c.dt);
        newRec.omega0 += c.dNode;
        newRec.m0 += c.dArg;
        uint32_t seconds = 1;
        bool consistent = !c.consistent;
        eph.CheckContinuity(oldRec, newRec, &seconds, &consistent);
        EXPECT_EQ(consistent, c.consistent) << c.name;
        EXPECT_EQ(seconds, c.seconds) << c.name;
    }
    // A record moved by a whole week and back lands where it was.
    TpPeEphRecord b = a;
    TpPeEphMgr::PropagateRecord(&b, 604800);
    TpPeEphMgr::PropagateRecord(&b, -604800);
    EXPECT_EQ(b.toe, a.toe);
    EXPECT_EQ(b.week, a.week);
    EXPECT_NEAR(std::remainder(b.m0 - a.m0, 2 * M_PI), 0.0, 1e-9);
    EXPECT_NEAR(std::remainder(b.omega0 - a.omega0, 2 * M_PI), 0.0, 1e-9);
}

} // namespace
