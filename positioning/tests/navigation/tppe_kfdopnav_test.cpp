// Doppler navigation and the range-rate velocity on generated scenarios: the solver starts at
// the earth's centre and must land on the generator's truth (position, north and east velocity)
// from full pseudoranges and range rates, fall back to its pseudo-rows when either kind is
// short, report an error estimate that covers its real error, and start the filter, whose next
// fixes then agree with the truth. The generator adds no atmosphere and Doppler navigation
// removes none, so the data are used as generated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TpMeas.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeTimeManager.h"
#include "TpSettings.h"
#include "navscen.h"
#include "tppe_kf.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

constexpr double kC = 299792458.0;

// Truth of one epoch in the local frame: geodetic position, north/east/down velocity.
struct LocalTruth {
    TpLla lla;
    double vel[3] = {};
};

LocalTruth TruthAt(const navscen::RxTruth& r)
{
    LocalTruth t;
    EXPECT_EQ(1, TpEcefToLla(TpEcef{r.pos[0], r.pos[1], r.pos[2]}, t.lla));
    const double la = t.lla.lat * M_PI / 180.0, lo = t.lla.lon * M_PI / 180.0;
    const double n[3] = {-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
    const double e[3] = {-std::sin(lo), std::cos(lo), 0.0};
    const double d[3] = {-std::cos(la) * std::cos(lo), -std::cos(la) * std::sin(lo), -std::sin(la)};
    for (int i = 0; i < 3; ++i) {
        t.vel[0] += n[i] * r.vel[static_cast<size_t>(i)];
        t.vel[1] += e[i] * r.vel[static_cast<size_t>(i)];
        t.vel[2] += d[i] * r.vel[static_cast<size_t>(i)];
    }
    return t;
}

double HorizontalError(const TpLla& got, const TpLla& truth)
{
    TpNed d;
    TpGeoDelta(d, got, truth, true);
    return std::hypot(d.n, d.e);
}

// A scenario with the engine's time, orbits and filter over it.
struct Rig {
    zjx::testing::ScratchDir dir;
    navscen::Scenario sc;
    TpPeOscModel osc;
    TpPeTimeManager time{nullptr, 0};
    TpPeMsmtMgr msmt{&time, &osc};
    TpPeKfSatPosLink orbits{&time};
    TpPeKF kf{&time, &orbits};

    bool Make(const std::string& options, uint32_t timeUncUs = 10)
    {
        if (navscen::Generate(dir.path(), options + " > /dev/null") != 0
            || !navscen::Load(dir.path(), &sc))
            return false;
        const auto& e0 = sc.epochs.front();
        time.InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
            static_cast<uint32_t>(std::lround(e0.tow * 1000.0)), timeUncUs);
        for (const auto& e : sc.ephs) {
            TpAsstEph a;
            for (int i = 0; i < TpAsstEph::kWords; ++i)
                a.words[i] = e.words[static_cast<size_t>(i)];
            if (orbits.SetAsstEph(a) != 1)
                return false;
        }
        return true;
    }

    // Filter measurements of epoch k: full pseudoranges of the first prCount satellites, then
    // range rates of the first rrCount (as the start packs them).
    int List(size_t k, int prCount, int rrCount, TpPeKfMsmt* out)
    {
        const auto& e = sc.epochs[k];
        kf.SetEpochLms(e.lms);
        int n = 0;
        const int sats = static_cast<int>(e.sats.size());
        for (int i = 0; i < prCount + rrCount; ++i) {
            const bool pr = i < prCount;
            const int j = pr ? i : i - prCount;
            if (j >= sats)
                continue;
            const auto& s = e.sats[static_cast<size_t>(j)];
            TpPeKfMsmt& m = out[n];
            m = TpPeKfMsmt();
            m.svId = static_cast<int16_t>(s.prn);
            m.time = e.lms;
            m.enabled = m.usable = 1;
            if (pr) {
                m.kind = TP_KF_MSMT_PR;
                m.intMs = static_cast<int32_t>(std::floor(s.pseudorange / TP_LIGHT_MS));
                m.prevIntMs = m.intMs;
                m.value = s.pseudorange - m.intMs * TP_LIGHT_MS;
                m.sigma = 5.0;
            } else {
                m.kind = TP_KF_MSMT_RR;
                m.value = s.rangeRate;
                m.sigma = 0.1;
            }
            ++n;
        }
        return n;
    }

    // Measurement set of epoch k; the first towSats satellites have their time of week known
    // (full pseudoranges).
    void Feed(size_t k, int towSats, int maxSats = 24)
    {
        const auto& e = sc.epochs[k];
        TpMeas m;
        m.Clear();
        m.timeLms = e.lms;
        int n = 0;
        for (const auto& s : e.sats) {
            if (n >= maxSats || n >= TpMeas::kMaxSv)
                break;
            TpMeasSv& v = m.sv[n];
            v.Init(static_cast<uint16_t>(s.prn));
            v.flags.Set(TP_MEAS_CL);
            v.flags.Set(TP_MEAS_FL);
            if (n < towSats) {
                v.flags.Set(TP_MEAS_STL);
                v.flags.Set(TP_MEAS_SL);
            }
            v.ss = static_cast<float>(s.cn0 - 174.0);
            v.rstBias = s.txTow;
            v.rstBiasErr = 2.0 / kC;
            v.dop = -s.rangeRate / kC;
            v.dopErr = 0.1 / kC;
            v.epochCount = e.lms / 1000u;
            ++n;
        }
        time.SetCurrentAsicLms(e.lms);
        msmt.CurrentDoppler(m, 24);
        kf.SetMsmt(nullptr, &msmt);
    }

    // The three passes of the start: Earth-wide, 30 km, 3 km.
    int SolveAll(TpPeKfMsmt* list, int n)
    {
        kf.DnReset();
        return kf.DnSolve(list, n, 162176492851431.62) && kf.DnSolve(list, n, 900000000.0)
            && kf.DnSolve(list, n, 9000000.0);
    }
};

TEST(DopplerNav, SolvesFromTheEarthsCentreOntoTheTruth)
{
    struct Case {
        const char* name;
        const char* options;
        int pr, rr;
        int rows;      // rows of the last step, pseudo-rows included
        double posTol; // m
        double velTol; // m/s, north and east
        uint32_t err;  // reported error estimate
    };
    // Five full pseudoranges alone: the velocity is held at 0 by pseudo-rows (with the drift
    // row), the position exact; four with four range rates solve the moving receiver's
    // velocity; six range rates with one pseudorange (dropped, the clock held by its row)
    // place the receiver from the Doppler geometry alone, within the reported estimate.
    const Case cases[] = {
        {"5 pr, static", "--duration 2 --seed 11", 5, 0, 8, 1.0, 0.001, 100},
        {"4 pr + 4 rr, moving", "--duration 2 --receiver line:-33.9,151.2,40,15,10,0 --seed 12", 4,
            4, 8, 1.0, 0.02, 100},
        {"1 pr + 6 rr, moving", "--duration 2 --receiver line:48.1,11.5,520,8,6,0 --seed 13", 1, 6,
            7, 100000.0, 2.0, 100000},
    };
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.Make(c.options)) << c.name;
        TpPeKfMsmt list[8];
        const int n = rig.List(0, c.pr, c.rr, list);
        ASSERT_EQ(n, c.pr + c.rr) << c.name;
        ASSERT_EQ(rig.SolveAll(list, n), 1) << c.name;
        EXPECT_EQ(rig.kf.WorkMeas().count, c.rows) << c.name;
        const TpPeKfDnState& d = rig.kf.DnState();
        const LocalTruth t = TruthAt(rig.sc.rx[0]);
        const double h = HorizontalError(d.lla, t.lla);
        std::printf("[%s] horizontal %.3f m, height %.3f m, vel N %.4f E %.4f m/s (truth %.2f "
                    "%.2f), estimate %u m\n",
            c.name, h, d.lla.hgt - t.lla.hgt, d.s.v[4], d.s.v[5], t.vel[0], t.vel[1],
            static_cast<unsigned>(d.errEst));
        EXPECT_LT(h, c.posTol) << c.name;
        EXPECT_LT(h, static_cast<double>(d.errEst)) << c.name;
        EXPECT_EQ(d.errEst, c.err) << c.name;
        const double vn = c.rr > 2 ? t.vel[0] : 0.0;
        const double ve = c.rr > 2 ? t.vel[1] : 0.0;
        EXPECT_NEAR(d.s.v[4], vn, c.velTol) << c.name;
        EXPECT_NEAR(d.s.v[5], ve, c.velTol) << c.name;
        EXPECT_EQ(d.solLms, rig.sc.epochs[0].lms) << c.name;
        EXPECT_EQ(d.prCount, c.pr) << c.name;
        EXPECT_EQ(d.rrCount, c.rr) << c.name;
    }
}

// A receiver on a 200 m circle at 20 m/s: every epoch solved alone from four full
// pseudoranges and four range rates, against the truth and against rnx2rtkp's single-point
// positions of the same data (neither removes an atmosphere the data do not carry).
TEST(DopplerNav, MovingReceiverAgainstTruthAndReferenceSolver)
{
    ZJX_REQUIRE_TOOL(rnx2rtkp, "rnx2rtkp", "rtklib");
    Rig rig;
    ASSERT_TRUE(rig.Make("--duration 10 --receiver circle:35.7,139.7,50,200,20 --seed 22"));
    const std::string d = rig.dir.path();
    const std::string cmd = rnx2rtkp + " -k " + d + "/rnx2rtkp.conf -p 0 -o " + d + "/out.pos " + d
        + "/obs.rnx " + d + "/nav.rnx 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto ref = navscen::LoadRefFixes(d + "/out.pos");
    double worstTruth = 0.0, worstRef = 0.0, worstVel = 0.0;
    int compared = 0;
    for (size_t k = 0; k < rig.sc.epochs.size(); ++k) {
        TpPeKfMsmt list[8];
        const int n = rig.List(k, 4, 4, list);
        ASSERT_EQ(rig.SolveAll(list, n), 1) << k;
        const TpPeKfDnState& s = rig.kf.DnState();
        const LocalTruth t = TruthAt(rig.sc.rx[k]);
        worstTruth = std::max(worstTruth, HorizontalError(s.lla, t.lla));
        worstVel = std::max(worstVel, std::hypot(s.s.v[4] - t.vel[0], s.s.v[5] - t.vel[1]));
        for (const auto& f : ref) {
            const double dt = (f.week - rig.sc.rx[k].week) * 604800.0 + f.tow - rig.sc.rx[k].tow;
            if (std::fabs(dt) < 0.01) {
                TpLla r;
                EXPECT_EQ(1, TpEcefToLla(TpEcef{f.pos[0], f.pos[1], f.pos[2]}, r));
                worstRef = std::max(worstRef, HorizontalError(s.lla, r));
                ++compared;
            }
        }
    }
    std::printf("Doppler navigation, moving: worst horizontal %.2f m from the truth, %.2f m from "
                "rnx2rtkp (%d epochs), worst velocity %.3f m/s\n",
        worstTruth, worstRef, compared, worstVel);
    EXPECT_GE(compared, static_cast<int>(rig.sc.epochs.size()) - 1);
    EXPECT_LT(worstTruth, 1.5);
    EXPECT_LT(worstRef, 1.5);
    EXPECT_LT(worstVel, 0.05);
}

TEST(DopplerNav, HeightClampAndThreeRangeAltitude)
{
    // A receiver 20 km up is reported at the 18288 m ceiling.
    Rig high;
    ASSERT_TRUE(high.Make("--duration 2 --receiver static:10.0,20.0,20000 --seed 14"));
    TpPeKfMsmt list[8];
    int n = high.List(0, 5, 0, list);
    ASSERT_EQ(high.SolveAll(list, n), 1);
    EXPECT_EQ(high.kf.DnState().lla.hgt, 18288.0);
    // With three full pseudoranges the altitude measurement (2000 m sigma, 0 m without an
    // altitude reference) completes the geometry; the estimate is that sigma.
    Rig low;
    ASSERT_TRUE(low.Make("--duration 2 --receiver static:10.0,20.0,0 --seed 15"));
    n = low.List(0, 3, 4, list);
    low.kf.DnReset();
    ASSERT_EQ(low.kf.DnSolve(list, n, 162176492851431.62), 1);
    low.kf.DnAddAltMeas(list, &n, 0);
    ASSERT_EQ(n, 8);
    ASSERT_EQ(low.kf.DnSolve(list, n, 900000000.0), 1);
    low.kf.DnAddAltMeas(list, &n, 1);
    ASSERT_EQ(n, 8); // the altitude record is reused
    ASSERT_EQ(low.kf.DnSolve(list, n, 9000000.0), 1);
    EXPECT_EQ(low.kf.DnState().errEst, 2000u);
    const LocalTruth t = TruthAt(low.sc.rx[0]);
    EXPECT_LT(HorizontalError(low.kf.DnState().lla, t.lla), 2000.0);
}

TEST(DopplerNav, StartsTheFilterOnlyWhenTheMeasurementsAllow)
{
    struct Case {
        const char* name;
        int towSats;
        int sats;
        uint32_t timeUncUs;
        bool dopplerStart;
    };
    const Case cases[] = {
        {"enough full pseudoranges", 8, 24, 10, true},
        // Four full pseudoranges: four range rates join them.
        {"four full pseudoranges", 4, 24, 10, true},
        // Four full pseudoranges: four range rates join them.
        {"four full pseudoranges", 4, 24, 10, true},
        // One full pseudorange and four range rates: too few to try.
        {"four range rates", 1, 4, 10, false},
        // A time looser than 12 ms and no time of week to set it from: no attempt.
        {"coarse time", 0, 24, 20000, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(
            rig.Make("--duration 8 --receiver line:35.7,139.7,50,12,-5,0 --seed 16", c.timeUncUs))
            << c.name;
        rig.Feed(0, c.towSats, c.sats);
        const TpPeKfDnState& d = rig.kf.DnState();
        EXPECT_EQ(d.solLms != 0, c.dopplerStart) << c.name;
        if (!c.dopplerStart) {
            EXPECT_EQ(d.attemptLms, 0u) << c.name;
            continue;
        }
        ASSERT_EQ(rig.kf.IsInitialized(), 1) << c.name;
        // The filter's first fixes from that start land on the truth.
        int valid = 0;
        for (size_t k = 1; k < rig.sc.epochs.size(); ++k) {
            rig.Feed(k, c.towSats, c.sats);
            const TpPeKfPosition& p = rig.kf.GetPosition();
            if (p.valid == 0)
                continue;
            ++valid;
            const LocalTruth t = TruthAt(rig.sc.rx[k]);
            EXPECT_LT(HorizontalError(TpLla{p.lat, p.lon, p.hgt}, t.lla), 5.0)
                << c.name << " epoch " << k;
        }
        EXPECT_GE(valid, 5) << c.name;
    }
}

// A filter started by Doppler navigation, on scenarios where every satellite in view (or most
// of them) has its time of week known: each full pseudorange has whole milliseconds, and the
// clock bias Doppler navigation finds carries the packer's nominal travel time. Every epoch from
// the first must be a fix on the truth, and the filter's time (whole-millisecond time error plus
// clock bias) the receiver's true clock error. The generator adds no atmosphere while the
// filter removes a modelled troposphere: that costs about 2 m horizontally and 10 m in height,
// hence the bounds. With the time manager 1.5 s off, the times of week give the time to a few
// milliseconds (nominal travel times) and the running filter then to microseconds.
TEST(DopplerNav, FilterStartedFromItFixesOnTheTruth)
{
    struct Case {
        const char* name;
        const char* options;
        int towSats;           // satellites with their time of week known
        uint32_t timeOffsetMs; // time manager ahead of the receiver clock
        size_t fineFrom;       // first epoch whose time must be within 1 us
    };
    const Case cases[] = {
        {"Berlin, standing", "--receiver line:52.5,13.4,60,0,0,0 --seed 18", 24, 0, 0},
        {"default site", "--seed 18", 24, 0, 0},
        {"Berlin, time 1.5 s off", "--receiver line:52.5,13.4,60,0,0,0 --seed 18", 24, 1500, 1},
        {"Berlin drive, time 1.5 s off", "--receiver line:52.5,13.4,60,-7,9,0 --seed 18", 24, 1500,
            1},
        // Five satellites: their times of week make the time fine, so five ranges fix.
        {"five satellites, time 1.5 s off", "--receiver line:-33,-127,100,3,4,0 --seed 1", 24, 1500,
            1},
        {"Tokyo drive", "--receiver line:35.7,139.7,50,12,-5,0 --seed 16", 24, 0, 0},
        {"Tokyo drive, 8 times of week", "--receiver line:35.7,139.7,50,12,-5,0 --seed 16", 8, 0,
            0},
    };
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.Make(std::string("--duration 8 ") + c.options)) << c.name;
        const auto& e0 = rig.sc.epochs.front();
        if (c.timeOffsetMs != 0) {
            rig.time.Reset();
            rig.time.InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
                static_cast<uint32_t>(std::lround(e0.tow * 1000.0)) + c.timeOffsetMs, 2000000u);
        }
        double worstH = 0.0, worstV = 0.0, worstUs = 0.0, worstHgt = 0.0;
        bool allValid = true;
        for (size_t k = 0; k < rig.sc.epochs.size() && allValid; ++k) {
            rig.Feed(k, c.towSats);
            if (k == 0) {
                EXPECT_EQ(rig.kf.DnState().solLms, e0.lms) << c.name;
                EXPECT_EQ(rig.kf.IsInitialized(), 1) << c.name;
            }
            const TpPeKfPosition& p = rig.kf.GetPosition();
            allValid = p.valid == 1;
            EXPECT_TRUE(allValid) << c.name << ": no fix in epoch " << k;
            if (!allValid)
                continue;
            const LocalTruth t = TruthAt(rig.sc.rx[k]);
            // Every fix lies within the error it reports; from the third epoch on, with range
            // rates in and the filter converged, within 4 m (the five-satellite start, whose
            // first fix leaves the position variance open, moves up to about 6 m at the second).
            const double h = HorizontalError(TpLla{p.lat, p.lon, p.hgt}, t.lla);
            EXPECT_LT(h, p.hErr) << c.name << " epoch " << k;
            if (k >= 2)
                worstH = std::max(worstH, h);
            worstHgt = std::max(worstHgt, std::fabs(p.hgt - t.lla.hgt));
            const TpPeKfState& st = rig.kf.State();
            // The first update holds the range rates out. The second may too: before the filter
            // converges tightly it leaves out range rates of a weak Doppler geometry (with five
            // satellites the first fix, on a time known to 12 ms, claims more than 30 m), and
            // that fix reports no velocity. The velocity is judged where the fix reports one,
            // and from the third epoch on it must.
            if (k >= 2) {
                EXPECT_EQ(p.velValid, 1) << c.name << " epoch " << k;
            }
            if (k > 0 && p.velValid != 0)
                worstV = std::max(worstV, std::hypot(st.x.v[1] - t.vel[0], st.x.v[3] - t.vel[1]));
            const double truthMs
                = (rig.sc.epochs[k].tow - rig.sc.rx[k].tow) * 1000.0 + c.timeOffsetMs;
            const double us = std::fabs(st.dtsMs + st.clkAcc / TP_LIGHT_MS - truthMs) * 1000.0;
            if (k >= c.fineFrom)
                worstUs = std::max(worstUs, us);
            else
                EXPECT_LT(us, 12000.0) << c.name;
        }
        if (!allValid)
            continue;
        std::printf("[%s] horizontal within %.2f m, height %.2f m, velocity %.3f m/s, time %.4f "
                    "us of the truth\n",
            c.name, worstH, worstHgt, worstV, worstUs);
        EXPECT_EQ(rig.kf.GetFixCount(), rig.sc.epochs.size()) << c.name;
        EXPECT_LT(worstH, 4.0) << c.name;
        EXPECT_LT(worstHgt, 15.0) << c.name;
        EXPECT_LT(worstV, 0.05) << c.name;
        EXPECT_LT(worstUs, 1.0) << c.name;
    }
}

// Within 2 s of an attempt the stored state answers without a new solve: a converged one gives
// its position again, a reset one (a failed attempt) gives nothing.
TEST(DopplerNav, RecentAttemptAnswersFromTheStoredState)
{
    Rig rig;
    ASSERT_TRUE(rig.Make("--duration 2 --seed 24"));
    rig.Feed(0, 8);
    TpPeKfDnState& d = rig.kf.DnState();
    ASSERT_NE(d.solLms, 0u);
    d.lla.lat += 0.5; // a mark a new solve would overwrite
    const double marked = d.lla.lat;
    ASSERT_EQ(rig.kf.posManagerDN(), 1);
    EXPECT_EQ(rig.kf.DnState().lla.lat, marked);
    rig.kf.DnReset();
    EXPECT_EQ(rig.kf.posManagerDN(), 0);
    EXPECT_EQ(rig.kf.DnState().errEst, 6000000u);
}

TEST(RangeRateVelocity, KeepsTheBestRowsAndMatchesTheTruth)
{
    Rig rig;
    ASSERT_TRUE(rig.Make("--duration 2 --receiver circle:-33.9,151.2,40,300,25 --seed 17"));
    TpPeKfMsmt list[12];
    const int n = rig.List(0, 0, 12, list);
    ASSERT_GE(n, 7);
    const LocalTruth t = TruthAt(rig.sc.rx[0]);
    rig.kf.State().ref = t.lla;
    // Two rows carry a gross error: with the row limit they are the ones left out.
    list[1].value += 40.0;
    list[4].value -= 25.0;
    // The prior a little off the truth: the clean rows' prior residuals stay small.
    TpPeKfLsVel v;
    v.vel[0] = t.vel[0] + 0.5;
    v.vel[1] = t.vel[1] - 0.3;
    v.vel[2] = t.vel[2];
    v.drift = rig.sc.rx[0].clockDrift * kC + 0.4;
    int8_t rows = 0;
    ASSERT_EQ(rig.kf.rr2Vel(list, 7, false, 5, false, &v, &rows), 1);
    EXPECT_EQ(rows, 5);
    // Prior residuals kept in ascending order of magnitude, the faulty ones gone.
    for (int i = 0; i + 1 < 5; ++i)
        EXPECT_LE(std::fabs(v.prior.v[i]), std::fabs(v.prior.v[i + 1]));
    EXPECT_LT(std::fabs(v.prior.v[4]), 25.0);
    std::printf("velocity N %.4f E %.4f D %.4f (truth %.4f %.4f %.4f), var %.2e %.2e\n", v.vel[0],
        v.vel[1], v.vel[2], t.vel[0], t.vel[1], t.vel[2], v.varNorth, v.varEast);
    EXPECT_NEAR(v.vel[0], t.vel[0], 0.03);
    EXPECT_NEAR(v.vel[1], t.vel[1], 0.03);
    EXPECT_NEAR(v.drift, rig.sc.rx[0].clockDrift * kC, 0.03);
    EXPECT_GT(v.varNorth, 0.0);
    EXPECT_LT(v.varNorth, 0.1);
    EXPECT_EQ(v.lms, rig.sc.epochs[0].lms);
    // Posterior residuals (cm/s): the clean rows fit, the faulty ones show their error.
    EXPECT_NEAR(v.post.v[1], 4000.0, 5.0);
    EXPECT_NEAR(v.post.v[4], -2500.0, 5.0);
    EXPECT_LT(std::fabs(v.post.v[0]), 5.0);

    // Two range rates cannot carry four states when the drift is kept: no solution, and the
    // velocity is left as it was.
    TpPeKfLsVel w;
    w.vel[0] = 3.0;
    ASSERT_EQ(rig.kf.rr2Vel(list, 2, false, 0, true, &w, &rows), 0);
    EXPECT_EQ(w.vel[0], 3.0);
    EXPECT_EQ(rig.kf.rr2Vel(list, 1, false, 0, false, &w, &rows), 0);
}

} // namespace

namespace {

TEST(TimeFromTow, CandidatesAgreeWithinThirteenMilliseconds)
{
    struct Case {
        const char* name;
        std::vector<double> cand;
        bool ok;
        int32_t dts;
    };
    const Case cases[] = {
        {"outlier above", {130.0, 100.0, 101.0}, true, 101}, // mean 100.5, rounded away from 0
        {"outlier below", {-40.0, 5.0, 6.0, 7.0}, true, 6},
        {"two that disagree", {100.0, 130.0}, false, 0},
        {"one", {42.4}, true, 42},
    };
    Rig rig;
    for (const Case& c : cases) {
        std::vector<double> v = c.cand;
        int32_t dts = 0;
        EXPECT_EQ(rig.kf.CombineDtsCandidates(static_cast<int>(v.size()), v.data(), &dts), c.ok)
            << c.name;
        if (c.ok) {
            EXPECT_EQ(dts, c.dts) << c.name;
        }
    }
}

TEST(TimeFromTow, CoarseTimeIsSetFromTheTimesOfWeekBeforeTheDopplerStart)
{
    // The time manager is 1.5 s off with a 2 s uncertainty: the times of week give the
    // receiver's time error, and Doppler navigation then solves at the corrected time.
    Rig rig;
    ASSERT_TRUE(rig.Make("--duration 10 --receiver line:52.5,13.4,60,-7,9,0 --seed 18"));
    const auto& e0 = rig.sc.epochs.front();
    rig.time.Reset();
    rig.time.InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
        static_cast<uint32_t>(std::lround(e0.tow * 1000.0)) + 1500u, 2000000u);
    rig.Feed(0, 8);
    // The receiver time error against the scenario's true GPS time of the epoch.
    const double truthMs = (e0.tow - rig.sc.rx[0].tow) * 1000.0 + 1500.0;
    std::printf("dts %d ms, truth %.3f ms\n", static_cast<int>(rig.kf.State().dtsMs), truthMs);
    // Nominal travel times stand in for the real ones: within the 12 ms sigma it reports.
    EXPECT_NEAR(rig.kf.State().dtsMs, truthMs, 12.0);
    EXPECT_EQ(rig.kf.GetTowUncUs(), 12000u);
    ASSERT_NE(rig.kf.DnState().solLms, 0u);
    const LocalTruth t = TruthAt(rig.sc.rx[0]);
    const double h = HorizontalError(rig.kf.DnState().lla, t.lla);
    std::printf("Doppler start %.1f m off after the time fix\n", h);
    EXPECT_LT(h, 30.0);
}

// A generated drive with the engine's time known to 5 ms and eight times of week decoded: once
// the filter runs the times of week give its time error to microseconds against the scenario's
// true receiver clock, and with least squares enabled each update is followed by a
// least-squares position and speed that agree with the truth.
TEST(TimeFromTow, RunningFilterOnAGeneratedDrive)
{
    Rig rig;
    ASSERT_TRUE(rig.Make("--duration 20 --receiver line:35.7,139.7,50,12,-5,0 --seed 16", 5000));
    TpSettings settings;
    settings.SetLsq(true);
    rig.kf.SetSettings(&settings);
    double worstUs = 0.0, worstLs = 0.0, worstSpeed = 0.0;
    int checked = 0;
    for (size_t k = 0; k < rig.sc.epochs.size(); ++k) {
        rig.Feed(k, 8);
        if (k < 5)
            continue;
        const TpPeKfPosition& p = rig.kf.GetPosition();
        ASSERT_EQ(p.valid, 1) << k;
        const TpPeKfState& st = rig.kf.State();
        const double truthMs = (rig.sc.epochs[k].tow - rig.sc.rx[k].tow) * 1000.0;
        worstUs
            = std::max(worstUs, std::fabs(st.dtsMs + st.clkAcc / TP_LIGHT_MS - truthMs) * 1000.0);
        const TpPeLsResult& ls = rig.kf.GetLsResult();
        ASSERT_EQ(ls.valid, 1) << k;
        ASSERT_EQ(ls.speedValid, 1) << k;
        const LocalTruth t = TruthAt(rig.sc.rx[k]);
        worstLs = std::max(worstLs, HorizontalError(TpLla{ls.lat, ls.lon, ls.hgt}, t.lla));
        worstSpeed = std::max(worstSpeed, std::fabs(ls.speed - std::hypot(t.vel[0], t.vel[1])));
        ++checked;
    }
    std::printf("drive: time error within %.3f us, least squares within %.2f m and %.3f m/s of "
                "the truth (%d epochs)\n",
        worstUs, worstLs, worstSpeed, checked);
    EXPECT_EQ(rig.kf.GetTowUncUs(), 1u);
    EXPECT_LT(worstUs, 0.05);
    EXPECT_LT(worstLs, 5.0);
    EXPECT_LT(worstSpeed, 0.3);
}

} // namespace

namespace {

TEST(DynamicsMode, ConfiguredModeAndSpeedsChooseTheModel)
{
    struct Case {
        const char* name;
        int32_t mode; // 0 automatic, 1 pedestrian, 2 vehicle
        const char* receiver;
        int32_t model; // 0 walking, 1 city, 2 driving
    };
    const Case cases[] = {
        {"automatic, 25 m/s", 0, "line:40.4,-3.7,650,20,15,0", 2},
        {"pedestrian, 25 m/s", 1, "line:40.4,-3.7,650,20,15,0", 0},
        {"vehicle, 2 m/s", 2, "line:40.4,-3.7,650,1.2,1.6,0", 1},
        {"automatic, 2 m/s", 0, "line:40.4,-3.7,650,1.2,1.6,0", 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.Make(std::string("--duration 40 --seed 20 --receiver ") + c.receiver))
            << c.name;
        rig.kf.SetDynamicsModel(0);
        rig.kf.SetDynMode(c.mode);
        for (size_t k = 0; k < rig.sc.epochs.size(); ++k)
            rig.Feed(k, 0);
        EXPECT_EQ(rig.kf.GetDynamicsModel(), c.model) << c.name;
    }
}

TEST(AccuracyMask, FollowsConvergenceAndLastingEphemerides)
{
    Rig rig;
    ASSERT_TRUE(rig.Make("--duration 20 --seed 21"));
    // Nothing used yet: the base mask whatever the time.
    EXPECT_EQ(rig.kf.GetDynamicAccyMask(0, 30000, 0), 100);
    for (size_t k = 0; k < rig.sc.epochs.size(); ++k)
        rig.Feed(k, 0);
    ASSERT_GE(rig.kf.State().prUsed.Count(), 3u);
    ASSERT_GE(rig.kf.CountLastingEphSats(rig.kf.State().prUsed), 3);
    const int32_t base = rig.kf.IsTightlyConverged() ? 50 : 100;
    // Before the first reported fix: the base mask until 18 s, then 400 with lasting data.
    EXPECT_EQ(rig.kf.GetDynamicAccyMask(0, 18000, 0), base);
    EXPECT_EQ(rig.kf.GetDynamicAccyMask(0, 18001, 0), 400);
    // After it, with ranges in this epoch: the base mask.
    EXPECT_EQ(rig.kf.GetDynamicAccyMask(0, 18001, 1), base);
}

TEST(JumpCheck, LimitFollowsTheModelAndSpeed)
{
    struct Case {
        const char* name;
        int32_t model;
        double moveNorth; // m
        bool jump;
    };
    const Case cases[] = {
        {"walking 31 m", 0, 31.0, true},
        {"walking 29 m", 0, 29.0, false},
        {"driving 99 m", 2, 99.0, false},
        {"driving 101 m", 2, 101.0, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        TpPeKfState& st = rig.kf.State();
        double jump = -1.0;
        // No checked position yet: no jump.
        st.ref = TpLla{45.0, 7.0, 300.0};
        EXPECT_FALSE(rig.kf.isPosJumpDetected(&jump));
        EXPECT_EQ(jump, 0.0);
        // The estimate check of the filter's updates stores the checked position.
        ASSERT_TRUE(rig.Make("--duration 10 --seed 22"));
        for (size_t k = 0; k < rig.sc.epochs.size(); ++k)
            rig.Feed(k, 0);
        ASSERT_NE(st.sol.valid, 0);
        const TpLla checked = st.ref;
        st.sol.velValid = 0;
        rig.kf.SetDynamicsModel(c.model);
        TpGeoOffsetLla(st.ref, checked, TpNed{c.moveNorth, 0.0, 0.0});
        EXPECT_EQ(rig.kf.isPosJumpDetected(&jump), c.jump) << c.name;
        EXPECT_NEAR(jump, c.moveNorth, 0.01) << c.name;
        // The test itself leaves the checked position as it was.
        EXPECT_EQ(rig.kf.isPosJumpDetected(&jump), c.jump) << c.name;
    }
    Rig rig;
    EXPECT_FALSE(rig.kf.IsStrongDopplersOnly());
    rig.kf.ToggleStrongDopplersOnly();
    EXPECT_TRUE(rig.kf.IsStrongDopplersOnly());
}

} // namespace
