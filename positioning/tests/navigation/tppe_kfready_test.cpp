// The position manager's judgements as tables of filter states: when a request handler may
// drop its accuracy requirement, when the chip may track in low duty cycle, the flying and
// high-speed flags, and the signal-outage (tunnel) state on the hand-made sky.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpHsmEventPump.h"
#include "TpPePmm.h"
#include "TpPe_FixStatus.h"
#include "nav_sky.h"

using namespace navtest;

namespace {

const Vec3 kStill{0.0, 0.0, 0.0};
const Vec3 kTruth = EcefOf(45.76, 4.84, 170.0);

std::vector<uint16_t> FirstSats(NavRig& rig, int n) { return SatsInView(rig, kTruth, n); }

// One epoch over the given satellites, every measurement edited by the hook.
void EpochEdited(NavRig& rig, uint32_t lms, const Vec3& r, const Vec3& v,
    const std::vector<uint16_t>& ids, const std::function<void(TpMeasSv&)>& edit)
{
    TpMeas m = rig.sky.Measure(lms, r, v, ids);
    for (TpMeasSv& s : m.sv)
        if (s.svId != TP_MEAS_SV_END && edit)
            edit(s);
    rig.msmt.CurrentDoppler(m, 24);
    rig.kf->SetMsmt(nullptr, &rig.msmt);
}

} // namespace

// A handler holds its fixes back (its accuracy requirement becomes 0) while few ranges are
// usable in the first 9 s, and while strong satellites in track wait beside few usable ranges
// (then for a second more).
TEST(KfReady, FixReadyByRangesTrackedAndElapsedTime)
{
    struct Case {
        const char* name;
        int sats;
        uint32_t trackState;
        float level;
        uint32_t elapsedMs;
        uint32_t flag;
        uint8_t relax;
        int ready;
        uint16_t hold;
    } cases[] = {
        {"five ranges at 8999 ms", 5, 0, -130.0f, 8999, 0, 0, 1, 0},
        {"five ranges at 9000 ms", 5, 0, -130.0f, 9000, 0, 0, 0, 0},
        {"six ranges early", 6, 0, -130.0f, 1000, 0, 0, 0, 0},
        {"relaxed with accepted fixes", 5, 0, -130.0f, 1000, 3, 1, 0, 0},
        {"seven strong in track", 7, 2, -130.0f, 20000, 0, 0, 1, 1000},
        {"seven strong in track, relaxed", 7, 2, -130.0f, 20000, 0, 1, 0, 1000},
        {"seven weak in track", 7, 2, -145.0f, 20000, 0, 0, 0, 0},
        {"eight strong in track", 8, 2, -130.0f, 20000, 0, 0, 0, 0},
        {"seven strong, settled", 7, 1, -130.0f, 20000, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        NavRig rig;
        const std::vector<uint16_t> ids = FirstSats(rig, c.sats);
        ASSERT_EQ(static_cast<int>(ids.size()), c.sats);
        EpochEdited(rig, kLms0, kTruth, kStill, ids, [&](TpMeasSv& s) {
            s.refWord = c.trackState;
            s.ss = c.level;
        });
        uint16_t hold = 0;
        EXPECT_EQ(rig.kf->IsFixReadyHold(c.elapsedMs, &hold, c.flag, c.relax), c.ready) << c.name;
        EXPECT_EQ(hold, c.hold) << c.name;
        // The request handlers ask through the manager's interface.
        TpPeManager* mgr = rig.kf.get();
        EXPECT_EQ(mgr->IsFixReady(c.elapsedMs, 0, c.flag, c.relax != 0), c.ready) << c.name;
    }
}

// Low duty-cycle tracking: allowed standing still with a usable fix and a known time of week;
// refused for walking speed, a turning or braking receiver, no fix or no time of week.
TEST(KfReady, LowPowerDecisionFollowsMotionFixAndTime)
{
    struct Sol {
        double speed;
        double headingDeg;
        float acc;
        uint32_t dtMs;
    };
    struct Case {
        const char* name;
        int32_t model;
        bool towKnown;
        bool valid;
        Sol first;
        Sol second;
        int allowed;
        const char* logged;
    } cases[] = {
        {"standing still", 0, true, true, {0.05, 10, 0.0f, 1000}, {0.05, 200, 0.0f, 1000}, 1,
            "+LowPowerAllowed"},
        {"walking pace", 0, true, true, {0.08, 10, 0.0f, 1000}, {0.08, 10, 0.0f, 1000}, 0, "!WALK"},
        {"slow in the city model", 1, true, true, {0.08, 10, 0.0f, 1000}, {0.08, 10, 0.0f, 1000}, 1,
            "+LowPowerAllowed"},
        {"no time of week", 1, false, true, {0.0, 0, 0.0f, 1000}, {0.0, 0, 0.0f, 1000}, 0, "!tow"},
        {"no usable fix", 1, true, false, {0.0, 0, 0.0f, 1000}, {0.0, 0, 0.0f, 1000}, 0, "!nav"},
        // 350 degrees over 0.1 s is 10 degrees over at least 0.5 s: 20 deg/s.
        {"turning across north", 1, true, true, {5.0, 5, 0.0f, 1000}, {5.0, 355, 0.0f, 100}, 0,
            "hRate:20 deg/s"},
        {"4 deg/s at 19 m/s", 1, true, true, {19.0, 10, 0.0f, 1000}, {19.0, 14, 0.0f, 1000}, 1,
            "+LowPowerAllowed"},
        {"4 deg/s at 19.5 m/s", 1, true, true, {19.5, 10, 0.0f, 1000}, {19.5, 14, 0.0f, 1000}, 0,
            "LDC off, hRate: 4"},
        {"braking slowly", 1, true, true, {5.0, 10, 0.0f, 1000}, {5.0, 10, -1.5f, 1000}, 0,
            "LDC off, acc:-2"},
        {"braking fast", 1, true, true, {12.0, 10, 0.0f, 1000}, {12.0, 10, -1.5f, 1000}, 1,
            "+LowPowerAllowed"},
    };
    for (const Case& c : cases) {
        PublishedLog log;
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        EpochEdited(rig, kLms0, kTruth, kStill, FirstSats(rig, 6), [&](TpMeasSv& s) {
            if (c.towKnown)
                s.flags.Set(5);
        });
        kf.SetDynamicsModel(c.model);
        TpPeKfSolution& s = kf.State().sol;
        s.valid = c.valid ? 1 : 0;
        s.velValid = 1;
        uint32_t t = kLms0;
        int result = -1;
        for (const Sol& step : {c.first, c.second}) {
            t += step.dtMs;
            s.fixLms = t;
            s.speed = step.speed;
            s.track = step.headingDeg * M_PI / 180.0;
            kf.State().accelF = step.acc;
            log.sink.lines.clear();
            result = kf.IsLowPowerAllowed(1);
        }
        EXPECT_EQ(result, c.allowed) << c.name;
        EXPECT_NE(log.sink.Joined().find(c.logged), std::string::npos) << c.name << "\n"
                                                                       << log.sink.Joined();
    }
}

// Above 19 m/s a turn of more than 2 deg/s ends low duty cycle while the dead-reckoning heading
// is not calibrated; with a calibrated gyro heading the limit is 5 deg/s again.
TEST(KfReady, CalibratedGyroHeadingWidensTheTurnLimitAtSpeed)
{
    struct Case {
        double turnDeg; // over one second at 19.5 m/s
        bool headingCalibrated;
        int allowed;
    } cases[] = {{4.0, false, 0}, {4.0, true, 1}, {6.0, true, 0}, {1.5, false, 1}};
    for (const Case& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        EpochEdited(
            rig, kLms0, kTruth, kStill, FirstSats(rig, 6), [](TpMeasSv& s) { s.flags.Set(5); });
        kf.SetDynamicsModel(1);
        kf.Dr().GyroBlock().flag2 = c.headingCalibrated ? 1 : 0;
        ASSERT_EQ(kf.Dr().IsHeadingCalibrated(), c.headingCalibrated);
        TpPeKfSolution& s = kf.State().sol;
        s.valid = 1;
        s.velValid = 1;
        s.speed = 19.5;
        int result = -1;
        for (int step = 1; step <= 2; ++step) {
            s.fixLms = kLms0 + 1000u * static_cast<uint32_t>(step);
            s.track = (10.0 + (step - 1) * c.turnDeg) * M_PI / 180.0;
            result = kf.IsLowPowerAllowed(1);
        }
        EXPECT_EQ(result, c.allowed) << c.turnDeg << " deg/s, calibrated " << c.headingCalibrated;
    }
}

// The flying and high-speed flags follow a well-known speed and height; an unknown or loose
// speed leaves them as they are.
TEST(KfReady, MotionFlagsFollowOnlyAWellKnownSpeed)
{
    struct Step {
        double speed;
        double hgt;
        double speedVar;
        uint8_t velValid;
        bool flying;
        bool high;
    } steps[] = {
        {50.0, 100.0, 1.0, 1, false, true},
        {90.0, 3500.0, 1.0, 1, true, true},
        {10.0, 100.0, 1.0, 0, true, true},   // speed unknown: kept
        {10.0, 100.0, 7.7, 1, true, true},   // speed too loose: kept
        {90.0, 2900.0, 7.6, 1, false, true}, // fast but low
        {44.0, 3500.0, 1.0, 1, false, false},
    };
    NavRig rig;
    TpPeKfSolution& s = rig.kf->State().sol;
    int k = 0;
    for (const Step& st : steps) {
        s.speed = st.speed;
        s.hgt = st.hgt;
        s.speedVar = st.speedVar;
        s.velValid = st.velValid;
        rig.kf->UpdateMotionFlags();
        EXPECT_EQ(rig.kf->IsFlying(), st.flying) << "step " << k;
        EXPECT_EQ(rig.kf->IsHighSpeed(), st.high) << "step " << k;
        ++k;
    }
}

// A walker that loses every signal is in a tunnel once no fix came for more than 14 s:
// every channel is asked to reacquire, once; the state holds for six cycles after the first
// fix back.
TEST(KfReady, OutageBecomesTunnelAfterTheOutageTime)
{
    PublishedLog log;
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    for (int k = 0; k < 10; ++k)
        ASSERT_EQ(rig.Epoch(kLms0 + 1000u * k, kTruth, kStill).valid, 1);
    // A walker: the shorter outage time of the other models with only weak signals is the
    // next test's.
    kf.SetDynamicsModel(0);
    TpUtlSet pending;
    kf.TakePendingSvSet(&pending);
    EXPECT_FALSE(pending.Any());
    const std::vector<uint16_t> none{200};
    int entered = -1;
    for (int k = 10; k < 30; ++k) {
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, none);
        kf.TakePendingSvSet(&pending);
        if (kf.IsInTunnel() && entered < 0) {
            entered = k;
            EXPECT_EQ(pending.Count(), 70u);
        } else {
            EXPECT_FALSE(pending.Any()) << "epoch " << k;
        }
    }
    // Last fix at epoch 9: 14 s later is not yet an outage, 15 s is.
    EXPECT_EQ(entered, 24);
    EXPECT_NE(log.sink.Joined().find("Tunnel Entry"), std::string::npos);
    for (int k = 30; k < 39; ++k) {
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
        EXPECT_EQ(p.valid, 1) << "epoch " << k;
        EXPECT_EQ(kf.IsInTunnel(), k < 37) << "epoch " << k;
    }
}

// In a tunnel the accuracy mask of a request already served opens to the tunnel mask (400 m)
// unless the request's own mask is wider.
TEST(KfReady, TunnelOpensTheAccuracyMask)
{
    struct Case {
        const char* name;
        bool tunnel;
        int32_t current;
        int32_t mask;
    } cases[] = {
        {"out of the tunnel", false, 50, 50},
        {"in the tunnel", true, 50, 400},
        {"in the tunnel, wider request", true, 500, 50},
    };
    for (const Case& c : cases) {
        PublishedLog log;
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        for (int k = 0; k < 10; ++k)
            ASSERT_EQ(rig.Epoch(kLms0 + 1000u * k, kTruth, kStill).valid, 1);
        const int gap = c.tunnel ? 16 : 2;
        const std::vector<uint16_t> none{200};
        for (int k = 10; k < 10 + gap; ++k)
            rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, none);
        ASSERT_EQ(kf.IsInTunnel(), c.tunnel) << c.name;
        EXPECT_EQ(kf.GetDynamicAccyMask(c.current, 1000, 3), c.mask) << c.name;
        EXPECT_EQ(log.sink.Joined().find("GetDynamicAccyMask: tunnel flag") != std::string::npos,
            c.mask == 400)
            << c.name;
    }
}

// With the receiver moving, an epoch of nothing but weak signals shortens the outage time to
// 6 s.
TEST(KfReady, WeakSignalsWhileMovingShortenTheOutage)
{
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    kf.SetDynamicsModel(1);
    for (int k = 0; k < 10; ++k)
        ASSERT_EQ(rig.Epoch(kLms0 + 1000u * k, kTruth, kStill).valid, 1);
    kf.SetDynamicsModel(1);
    int entered = -1;
    for (int k = 10; k < 30 && entered < 0; ++k) {
        EpochEdited(rig, kLms0 + 1000u * k, kTruth, kStill, FirstSats(rig, 2),
            [](TpMeasSv& s) { s.ss = -156.0f; });
        if (kf.IsInTunnel())
            entered = k;
    }
    // Last fix at epoch 9: 7 s later.
    EXPECT_EQ(entered, 16);
}

// Confidence of the fix by the degrees of freedom over the four unknowns, on a tightly converged
// filter: four or more give 3, two or three give 2, none or one give 1.
TEST(KfReady, ConfidenceFollowsTheRedundancy)
{
    struct Case {
        int sats;
        int epochs;
        int8_t confidence;
    } cases[] = {{9, 20, 3}, {7, 20, 2}, {6, 20, 2}, {5, 20, 1}};
    for (const Case& c : cases) {
        NavRig rig;
        const std::vector<uint16_t> ids = FirstSats(rig, c.sats);
        for (int k = 0; k < c.epochs; ++k)
            rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, ids);
        const TpPeKfPosition& p = rig.kf->GetPosition();
        ASSERT_EQ(p.valid, 1) << c.sats << " satellites, " << c.epochs << " epochs";
        EXPECT_EQ(p.confidence, c.confidence) << c.sats << " satellites, " << c.epochs << " epochs";
        ASSERT_TRUE(rig.kf->IsTightlyConverged());
        TpPeFilterSolution out;
        rig.kf->FillFilterSolution(&out);
        EXPECT_EQ(out.confidence, c.confidence);
        EXPECT_EQ(out.positionSource, 2u);
    }
}

// A fix becomes the configured initial position and the start position: its place, 3000 m,
// the fix time, kind 1 and the filter's own velocity and drift, on a receiver moving north.
TEST(KfReady, InitialPositionFromTheFix)
{
    NavRig rig;
    // 12 m/s north at 45.76 N, 4.84 E in earth-fixed axes.
    const double lat = 45.76 * M_PI / 180.0, lon = 4.84 * M_PI / 180.0;
    const Vec3 v{-12.0 * std::sin(lat) * std::cos(lon), -12.0 * std::sin(lat) * std::sin(lon),
        12.0 * std::cos(lat)};
    TpPeKfPosition last;
    Vec3 r = kTruth;
    for (uint32_t k = 0; k < 40; ++k) {
        r = Vec3{kTruth.x + v.x * k, kTruth.y + v.y * k, kTruth.z + v.z * k};
        last = rig.Epoch(kLms0 + 1000u * k, r, v);
    }
    ASSERT_NE(last.valid, 0);
    const TpPeKfStartPos& p = rig.kf->GetInitPos();
    const TpLla truth = ExactLla(r);
    TpNed d;
    TpGeoDelta(d, TpLla{p.lat, p.lon, p.hgt}, truth, true);
    EXPECT_LT(std::hypot(d.n, d.e), 30.0);
    EXPECT_FLOAT_EQ(p.sigma, 3000.0f);
    EXPECT_EQ(p.source, 1);
    EXPECT_EQ(p.lms, rig.kf->State().sol.fixLms);
    EXPECT_NEAR(p.velNorth, 12.0, 0.5);
    EXPECT_NEAR(p.velEast, 0.0, 0.5);
    EXPECT_DOUBLE_EQ(p.drift, rig.kf->State().x.v[5]);
}

// A time uncertainty beyond fine time starts the time error again from the time manager; a
// fine one stays while no fine setting from the time of week exists.
TEST(KfReady, TimeUncertaintyRefresh)
{
    NavRig rig(5000);
    TpPeKfState& st = rig.kf->State();
    st.timeUncUs = 20000;
    st.dtsMs = 37;
    rig.kf->RefreshTimeUnc();
    EXPECT_EQ(st.timeUncUs, rig.time.GetUncertaintyUs());
    EXPECT_EQ(st.dtsMs, 0);
    st.timeUncUs = 9000;
    st.dtsMs = 12;
    rig.kf->RefreshTimeUnc();
    EXPECT_EQ(st.timeUncUs, 9000u);
    EXPECT_EQ(st.dtsMs, 12);
}

// Two re-initialisation satellites re-open the converged position and velocity while the strong
// ranges exceed them by at most four; five more strong ranges leave the filter alone.
TEST(KfReady, ReinitWhenStrongRangesStandBesideTheReinitSatellites)
{
    struct Case {
        int sats;
        bool reinit;
    } cases[] = {{6, true}, {7, false}};
    for (const Case& c : cases) {
        NavRig rig;
        const std::vector<uint16_t> ids = FirstSats(rig, c.sats);
        ASSERT_EQ(static_cast<int>(ids.size()), c.sats);
        for (uint32_t k = 0; k < 20; ++k)
            rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, ids);
        TpPeKF& kf = *rig.kf;
        ASSERT_EQ(kf.GetTally().strongPr, c.sats);
        ASSERT_LT(kf.State().P.At(0, 0), 10000.0);
        kf.CheckReinit(); // no re-initialisation satellites: nothing happens
        ASSERT_LT(kf.State().P.At(0, 0), 10000.0);
        kf.ReinitSvSet().Set(ids[0]);
        kf.ReinitSvSet().Set(ids[1]);
        kf.CheckReinit();
        EXPECT_EQ(kf.State().P.At(0, 0) == 9000000.0, c.reinit) << c.sats;
    }
}

// Until the filter converges tightly (which a time known to 20 ms never allows) its north and
// east variances stay at 400 m² or more after each epoch; a tightly converged one goes below.
TEST(KfReady, NorthEastVariancesFlooredUntilTightlyConverged)
{
    for (uint32_t uncUs : {100u, 20000u}) {
        NavRig rig(uncUs);
        double smallest = 1e30;
        for (uint32_t k = 0; k < 30; ++k) {
            rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
            ASSERT_TRUE(rig.kf->IsInitialized()) << k;
            const TpMatrix12& P = rig.kf->State().P;
            smallest = std::min({smallest, P.At(0, 0), P.At(2, 2)});
        }
        const bool tight = rig.kf->IsTightlyConverged();
        EXPECT_EQ(tight, uncUs == 100u) << uncUs;
        if (tight) {
            EXPECT_LT(smallest, 400.0) << uncUs;
        } else {
            EXPECT_EQ(smallest, 400.0) << uncUs;
        }
    }
}

// The clock calibration after each update waits for the validations to be enabled (bit 3 of
// the aiding enable set, clear at construction) and for a clock mode whose limits the standing
// receiver's drift variance and speed are under; in clock hold (mode 3) it is good at once.
TEST(KfReady, ClockCalibrationGateOfTheFixCycle)
{
    struct Case {
        const char* name;
        bool enable;
        int32_t mode;
        bool driftKnown;
        bool taken;
        uint8_t good;
    } cases[] = {
        {"as constructed", false, 1, false, false, 0},
        {"enabled, no clock mode", true, 0, true, false, 0},
        {"enabled, mode 1", true, 1, true, true, 1},
        {"enabled, clock hold", true, 3, true, true, 1},
    };
    for (const Case& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        if (c.enable)
            kf.AidingEnableSet().Set(3);
        kf.SetClockMode(c.mode);
        for (uint32_t k = 0; k <= 15; ++k)
            rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
        EXPECT_EQ(kf.IsDriftKnown(), c.driftKnown) << c.name;
        EXPECT_EQ(kf.GetClockCal().lms != 0, c.taken) << c.name;
        EXPECT_EQ(kf.GetClockCal().good, c.good) << c.name;
        if (c.taken) {
            EXPECT_NEAR(kf.GetClockCal().offsetPpb, rig.sky.rxClockDrift * 1e9, 2.0) << c.name;
        }
    }
}

// The position engine's power-mode manager asks the filter: a receiver standing still with a fix
// and its time of week enters power save and stays while the chip saves power; once the fix is
// lost it leaves. Disabled, it never asks; forced, it enters without asking and never leaves on
// request, only for the refresh after 400 sets.
TEST(KfReady, PowerModeManagerAsksTheFilter)
{
    TpHsmEventPump pump;
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    for (uint32_t k = 0; k < 6; ++k)
        EpochEdited(rig, kLms0 + 1000u * k, kTruth, kStill, FirstSats(rig, 8),
            [](TpMeasSv& s) { s.flags.Set(5); });
    ASSERT_EQ(kf.IsLowPowerAllowed(0), 1);
    {
        TpPePmm pmm(6, &pump, &kf, false, true);
        pmm.OnNewMeas(12);
        EXPECT_TRUE(pmm.IsIn(&TpPePmm::Wait4Me));
        pmm.OnNewMeas(14);
        EXPECT_TRUE(pmm.IsIn(&TpPePmm::SteadyPowerSave));
        pmm.OnNewMeas(14);
        EXPECT_TRUE(pmm.IsIn(&TpPePmm::SteadyPowerSave));
        EXPECT_EQ(pmm.GetRefreshCount(), TpPePmm::kRefreshCount - 1);
        kf.State().sol.valid = 0; // the fix is lost: full power again
        pmm.OnNewMeas(14);
        EXPECT_TRUE(pmm.IsIn(&TpPePmm::SteadyNormalMode));
        EXPECT_FALSE(pmm.IsPowerSaveMode());
        pmm.OnNewMeas(14);
        EXPECT_TRUE(pmm.IsIn(&TpPePmm::SteadyNormalMode));
    }
    {
        TpPePmm disabled(6, &pump, &kf, false, false);
        kf.State().sol.valid = 1;
        disabled.OnNewMeas(12);
        EXPECT_TRUE(disabled.IsIn(&TpPePmm::SteadyNormalMode));
        disabled.EnableLowPower(true);
        disabled.OnNewMeas(12);
        EXPECT_TRUE(disabled.IsIn(&TpPePmm::Wait4Me));
    }
    {
        kf.State().sol.valid = 0;
        TpPePmm forced(6, &pump, &kf, true, true);
        forced.OnNewMeas(14);
        EXPECT_TRUE(forced.IsIn(&TpPePmm::Wait4Me));
        forced.OnNewMeas(14); // the chip saves power
        EXPECT_TRUE(forced.IsIn(&TpPePmm::SteadyPowerSave));
        for (int k = 1; k < TpPePmm::kRefreshCount; ++k)
            forced.OnNewMeas(14);
        EXPECT_TRUE(forced.IsIn(&TpPePmm::SteadyPowerSave));
        forced.OnNewMeas(14);
        EXPECT_TRUE(forced.IsIn(&TpPePmm::Wait4Refresh));
        EXPECT_FALSE(forced.IsPowerSaveMode());
    }
}

// The receiver clock of the sky runs 40 ppb fast: calibrations 10 s apart learn it and agree,
// none is taken sooner than 10 s after the last, and an epoch without update marks it not good.
TEST(KfReady, ClockCalibrationLearnsTheOscillatorOffset)
{
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    const double truthPpb = rig.sky.rxClockDrift * 1e9;
    uint32_t lastCalLms = 0;
    for (uint32_t k = 0; k <= 40; ++k) {
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
        kf.CheckClockCalibration();
        if (kf.GetClockCal().lms != lastCalLms) {
            EXPECT_TRUE(lastCalLms == 0 || kf.GetClockCal().lms - lastCalLms >= 10000u);
            lastCalLms = kf.GetClockCal().lms;
        }
    }
    const TpPeClockCal cal = kf.GetClockCal();
    EXPECT_EQ(cal.lms, kLms0 + 40000u);
    EXPECT_EQ(cal.good, 1);
    EXPECT_NEAR(cal.offsetPpb, truthPpb, 1.0);
    EXPECT_LT(cal.varPpb2, 100.0f);
    // One satellite gives no update: the calibration is not good, the rest stays.
    const std::vector<uint16_t> one = FirstSats(rig, 1);
    rig.Epoch(kLms0 + 41000u, kTruth, kStill, one);
    kf.CheckClockCalibration();
    EXPECT_EQ(kf.GetClockCal().good, 0);
    EXPECT_EQ(kf.GetClockCal().lms, cal.lms);
}
