// The solution between updates: the last good solution carried along its track and speed with
// growing uncertainty, the default solution, the look-ahead, the output smoothing and the
// track-frame alignment of a kept solution with the filter.
#include <gtest/gtest.h>

#include <cmath>

#include "nav_sky.h"

using namespace navtest;

namespace {

const Vec3 kStill{0.0, 0.0, 0.0};
const TpLla kSite{48.85, 2.35, 60.0};
const Vec3 kTruth = EcefOf(kSite.lat, kSite.lon, kSite.hgt);

// A filter with ten fixes of a receiver standing at the site.
struct PropRig : NavRig {
    PropRig()
    {
        for (int k = 0; k < 10; ++k)
            Epoch(kLms0 + 1000u * k, kTruth, kStill);
    }
    // The last good solution made to move along track (radians) at speed (m/s), its time set
    // ageMs before the epoch.
    TpPeKfSolution& Moving(double track, double speed, int32_t ageMs)
    {
        TpPeKfState& st = kf->State();
        TpPeKfSolution& g = st.lastGood;
        g.valid = 1;
        g.lat = kSite.lat;
        g.lon = kSite.lon;
        g.hgt = kSite.hgt;
        g.track = track;
        g.trackCos = std::cos(track);
        g.trackSin = std::sin(track);
        g.speed = speed;
        g.trackValid = g.speedValid = g.velValid = 1;
        g.trackVar = 0.0001;
        g.speedVar = 0.01;
        g.varNorth = g.varEast = 4.0;
        g.posErr = 3.0;
        g.fixLms = st.epochLms - static_cast<uint32_t>(ageMs);
        g.propLms = g.fixLms;
        return g;
    }
};

// North and east of b from a, metres.
TpNed Moved(const TpLla& a, const TpPeKfSolution& b)
{
    TpNed d;
    TpGeoDelta(d, TpLla{b.lat, b.lon, b.hgt}, a, true);
    return d;
}

} // namespace

// The last good solution moves speed x dt along its track; it counts as a real-time position
// for at most 2 s, and not at all above 10 m/s.
TEST(KfProp, RealTimeNavCarriesTheLastSolution)
{
    const struct {
        double trackDeg;
        double speed;
        int32_t ageMs;
        double north, east;
        uint8_t valid;
    } cases[] = {
        {0.0, 5.0, 1000, 5.0, 0.0, 1},
        {90.0, 5.0, 2000, 0.0, 10.0, 1},
        {0.0, 5.0, 3000, 15.0, 0.0, 0},     // older than 2 s
        {180.0, 12.0, 1000, -12.0, 0.0, 0}, // fast: never real time
        {45.0, 2.0, 500, 0.70710678, 0.70710678, 1},
    };
    for (const auto& c : cases) {
        PropRig rig;
        rig.Moving(c.trackDeg * M_PI / 180.0, c.speed, c.ageMs);
        TpPeKfSolution out;
        ASSERT_EQ(rig.kf->RealTimeNav(&out), 1) << c.trackDeg << " " << c.ageMs;
        const TpNed d = Moved(kSite, out);
        // The displacement goes through the spherical offset of the geodesy (within 0.5%).
        EXPECT_NEAR(d.n, c.north, 0.01 + 0.005 * std::fabs(c.north))
            << c.trackDeg << " " << c.ageMs;
        EXPECT_NEAR(d.e, c.east, 0.01 + 0.005 * std::fabs(c.east)) << c.trackDeg << " " << c.ageMs;
        EXPECT_EQ(out.valid, c.valid) << c.trackDeg << " " << c.ageMs;
        EXPECT_EQ(out.speed, c.speed);
        // The uncertainty only grows.
        EXPECT_GT(out.varNorth + out.varEast, 8.0);
        EXPECT_GE(out.posErr, std::sqrt(out.varNorth + out.varEast));
        EXPECT_EQ(out.prUsed.Any(), c.ageMs <= 2000 && rig.kf->State().lastGood.prUsed.Any());
    }
}

// A solution whose error exceeds 400 m is a real-time position only while the dead-reckoning
// object holds a valid external location and the solution's own covariance stays within 400 m.
TEST(KfProp, ExternalLocationVouchesBeyond400m)
{
    const struct {
        const char* name;
        double posErr;
        double var; // north and east, m², before the step
        bool location;
        uint8_t valid;
    } cases[] = {
        {"within 400 m", 399.0, 4.0, false, 1},
        {"beyond 400 m alone", 450.0, 4.0, false, 0},
        {"beyond 400 m with a location", 450.0, 4.0, true, 1},
        {"covariance beyond 400 m too", 450.0, 90000.0, true, 0},
    };
    for (const auto& c : cases) {
        PropRig rig;
        TpPeKfSolution& g = rig.Moving(0.0, 5.0, 1000);
        g.posErr = c.posErr;
        g.varNorth = g.varEast = c.var;
        if (c.location)
            rig.kf->Dr().SetLocation(
                kSite.lat, kSite.lon, kSite.hgt, 50.0, 50.0, 30.0, 2, rig.kf->State().epochLms);
        TpPeKfSolution out;
        ASSERT_EQ(rig.kf->RealTimeNav(&out), 1) << c.name;
        EXPECT_EQ(out.valid, c.valid) << c.name;
    }
}

// A slow receiver that was braking is taken to have stopped; a solution from the future or a
// filter without a good solution gives the default solution at the start position.
TEST(KfProp, BrakingAndDefaultSolution)
{
    {
        PropRig rig;
        rig.Moving(0.0, 5.0, 1000);
        rig.kf->State().accelF = -2.0f;
        TpPeKfSolution out;
        ASSERT_EQ(rig.kf->RealTimeNav(&out), 1);
        const TpNed d = Moved(kSite, out);
        EXPECT_NEAR(std::hypot(d.n, d.e), 0.0, 1e-6);
        EXPECT_EQ(out.speed, 5.0);
        EXPECT_EQ(out.valid, 1);
    }
    for (int32_t ageMs : {-1000, 0}) {
        PropRig rig;
        TpPeKfSolution& g = rig.Moving(0.0, 5.0, ageMs);
        if (ageMs == 0)
            g.valid = 0; // nothing good to carry
        rig.kf->SetStartPos(TpPeKfStartPos{10.0, 20.0, 30.0, 250.0f});
        TpPeKfSolution out;
        EXPECT_EQ(rig.kf->RealTimeNav(&out), 0) << ageMs;
        EXPECT_EQ(out.lat, 10.0);
        EXPECT_EQ(out.lon, 20.0);
        EXPECT_EQ(out.hgt, 30.0);
        EXPECT_EQ(out.valid, 0);
        EXPECT_EQ(out.trackValid + out.speedValid, 0);
        EXPECT_EQ(out.trackVar, 1000000.0);
        EXPECT_EQ(out.speedVar, 1000000.0);
        EXPECT_EQ(out.speed, 0.0);
        EXPECT_EQ(out.posErr, 250.0);
        EXPECT_EQ(out.fixLms, rig.kf->State().epochLms);
    }
}

// The step and its variances by hand: 10 m/s east for 2 s with a track sigma of 0.1 rad and
// a speed sigma of 0.5 m/s; without a track only the speed variance spreads the position.
TEST(KfProp, StepAndNoiseByHand)
{
    PropRig rig;
    TpPeKF& kf = *rig.kf;
    TpPeKfSolution s;
    s.trackValid = 1;
    s.track = M_PI / 2.0;
    s.speed = 10.0;
    s.trackVar = 0.01;
    s.speedVar = 0.25;
    double n, e, vn, ve;
    kf.PropDelta(s, 2.0, &n, &e, &vn, &ve);
    EXPECT_NEAR(n, 0.0, 1e-9);
    EXPECT_NEAR(e, 20.0, 1e-9);
    EXPECT_NEAR(vn, 20.0 * 20.0 * 0.01, 1e-9); // across the track: the track's uncertainty
    EXPECT_NEAR(ve, 4.0 * 0.25, 1e-9);         // along it: the speed's
    s.trackValid = 0;
    kf.PropDelta(s, 2.0, &n, &e, &vn, &ve);
    EXPECT_EQ(n, 0.0);
    EXPECT_EQ(e, 0.0);
    EXPECT_NEAR(vn, 0.5 * 0.25 * 4.0, 1e-12);
    EXPECT_NEAR(ve, 0.5 * 0.25 * 4.0, 1e-12);

    // The city model's track rate is the configured option; the speed term is (3 dt)^2.
    kf.SetDynamicsModel(1);
    kf.SetPropOption(0.5f);
    double tt, st;
    kf.GetPropNoise(&tt, &st, 2.0);
    EXPECT_NEAR(tt, 1.0, 1e-12);
    EXPECT_NEAR(st, 36.0, 1e-12);
    TpPeKfSolution a;
    a.trackValid = 1;
    a.trackVar = 0.5;
    a.speedVar = 4.0;
    a.propLms = 1000;
    kf.AddPropNoise(&a, 2.0);
    EXPECT_NEAR(a.trackVar, 1.5, 1e-12);
    EXPECT_NEAR(a.speedVar, 40.0, 1e-12);
    EXPECT_EQ(a.propLms, 3000u);
    // Without a track: unknown track, and the speed stays valid while its variance is small.
    for (const double var : {300.0, 380.0}) {
        TpPeKfSolution b;
        b.speedVar = var;
        kf.AddPropNoise(&b, 2.0);
        EXPECT_EQ(b.trackVar, 1000000.0);
        EXPECT_EQ(b.speedValid, var + 36.0 < 400.0 ? 1 : 0) << var;
    }
}

// The look-ahead moves one second ahead, or 15 m when faster than 15 m/s.
TEST(KfProp, LookAheadStepsAtMost15m)
{
    PropRig rig;
    for (const double speed : {3.0, 15.0, 30.0}) {
        TpPeKfSolution s = rig.Moving(M_PI, speed, 0);
        rig.kf->LookAhead(&s);
        const TpNed d = Moved(kSite, s);
        EXPECT_NEAR(d.n, -(speed < 15.0 ? speed : 15.0), 0.1) << speed;
        EXPECT_NEAR(d.e, 0.0, 0.01) << speed;
        EXPECT_EQ(s.fixLms, rig.kf->State().lastGood.fixLms);
    }
}

// A rotation into the track frame and back leaves the covariance as it was; at a track of 90
// degrees along is east and cross is south.
TEST(KfProp, TrackFrameRotation)
{
    PropRig rig;
    TpPeKfSolution& s = rig.kf->State().sol;
    const double cov[3] = {100.0, 25.0, 10.0};
    for (const double deg : {0.0, 30.0, 90.0, 200.0, 333.0}) {
        s.trackCos = std::cos(deg * M_PI / 180.0);
        s.trackSin = std::sin(deg * M_PI / 180.0);
        double there[3], back[3];
        rig.kf->RotateCov(1, cov, there);
        rig.kf->RotateCov(-1, there, back);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], cov[i], 1e-9) << deg;
        // Trace and determinant do not depend on the frame.
        EXPECT_NEAR(there[0] + there[1], 125.0, 1e-9);
        EXPECT_NEAR(there[0] * there[1] - there[2] * there[2], 2400.0, 1e-9);
    }
    s.trackCos = 0.0;
    s.trackSin = 1.0;
    double r[3];
    rig.kf->RotateCov(1, cov, r);
    EXPECT_NEAR(r[0], 25.0, 1e-12);
    EXPECT_NEAR(r[1], 100.0, 1e-12);
    EXPECT_NEAR(r[2], -10.0, 1e-12);
}

// The fusion of two estimates weighs each by the other's variance (by hand), and a correlated
// case agrees with the textbook information-form combination.
TEST(KfProp, FuseTrackFrameByHand)
{
    TpPeKfTrackFrame a, b;
    a.varAlong = 4.0;
    a.varCross = 9.0;
    b.along = 2.0;
    b.cross = 10.0;
    b.varAlong = 4.0;
    b.varCross = 1.0;
    double cov[3], x[2];
    TpPeKF::FuseTrackFrame(a, b, cov, x);
    EXPECT_NEAR(x[0], 1.0, 1e-12);
    EXPECT_NEAR(x[1], 9.0, 1e-12);
    EXPECT_NEAR(cov[0], 2.0, 1e-12);
    EXPECT_NEAR(cov[1], 0.9, 1e-12);
    EXPECT_NEAR(cov[2], 0.0, 1e-12);

    // P = (P1^-1 + P2^-1)^-1, x = P (P1^-1 x1 + P2^-1 x2).
    a = TpPeKfTrackFrame{0, 0, 1.0, -2.0, 5.0, 3.0, 1.5, 0};
    b = TpPeKfTrackFrame{0, 0, 3.0, 1.0, 2.0, 6.0, -1.0, 0};
    TpPeKF::FuseTrackFrame(a, b, cov, x);
    auto inv = [](double p11, double p22, double p12, double* o) {
        const double d = p11 * p22 - p12 * p12;
        o[0] = p22 / d;
        o[1] = p11 / d;
        o[2] = -p12 / d;
    };
    double i1[3], i2[3], s[3], p[3];
    inv(5.0, 3.0, 1.5, i1);
    inv(2.0, 6.0, -1.0, i2);
    for (int i = 0; i < 3; ++i)
        s[i] = i1[i] + i2[i];
    inv(s[0], s[1], s[2], p);
    const double y0 = i1[0] * 1.0 + i1[2] * -2.0 + i2[0] * 3.0 + i2[2] * 1.0;
    const double y1 = i1[2] * 1.0 + i1[1] * -2.0 + i2[2] * 3.0 + i2[1] * 1.0;
    EXPECT_NEAR(cov[0], p[0], 1e-12);
    EXPECT_NEAR(cov[1], p[1], 1e-12);
    EXPECT_NEAR(cov[2], p[2], 1e-12);
    EXPECT_NEAR(x[0], p[0] * y0 + p[2] * y1, 1e-12);
    EXPECT_NEAR(x[1], p[2] * y0 + p[1] * y1, 1e-12);
}

// Alignment of a kept solution: a receiver standing still keeps its solution (the prediction
// holds a hundredth of its own covariance), a moving one goes with its speed and meets the
// filter halfway when both are equally sure.
TEST(KfProp, TrackFrameAlignment)
{
    PropRig rig;
    TpPeKF& kf = *rig.kf;
    for (int k = 10; k < 20; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
    TpPeKfState& st = kf.State();
    ASSERT_GT(st.fixCount, 10u);
    TpPeKfSolution& s = st.sol;
    // The filter 10 m north of the solution, both 5 m sigma in each axis.
    s.lat = kSite.lat;
    s.lon = kSite.lon;
    s.hgt = kSite.hgt;
    TpLla ref;
    TpGeoOffsetLla(ref, kSite, TpNed{10.0, 0.0, 0.0});
    st.ref = ref;
    st.P.At(0, 0) = st.P.At(2, 2) = 25.0;
    st.P.At(0, 2) = st.P.At(2, 0) = 0.0;
    s.varNorth = s.varEast = 25.0;
    s.covNorthEast = 0.0;
    s.track = 0.0;
    s.trackCos = 1.0;
    s.trackSin = 0.0;
    s.trackVar = 0.0001;
    s.speedVar = 0.0;
    s.speedValid = 1;

    TpPeKfTrackFrame off;
    kf.GetTrackFrameOffset(&off);
    EXPECT_NEAR(off.along, 10.0, 0.05);
    EXPECT_NEAR(off.cross, 0.0, 0.05);
    EXPECT_NEAR(off.varAlong, 25.0, 1e-9);

    // Standing still: the prediction dominates, the solution moves a hundredth of the way.
    s.speed = 0.0;
    st.sol.speed = 0.0;
    TpPeKfTrackFrame pred;
    kf.PredictTrackFrameMove(s, 1.0, &pred);
    EXPECT_EQ(pred.along, 0.0);
    EXPECT_NEAR(pred.varAlong, 0.25, 1e-9);
    TpPeKfSolution keep = s;
    kf.CombineTrackFrame(off, pred);
    TpNed d = Moved(kSite, st.sol);
    EXPECT_NEAR(d.n, 10.0 * 0.25 / 25.25, 0.01);
    EXPECT_LT(st.sol.varNorth, 0.25);

    // Moving north at 10 m/s for 1 s: predicted 10 m along the track with the solution's own
    // variance plus the position noise; the fusion lands on the filter's position.
    st.sol = keep;
    st.sol.speed = 10.0;
    kf.PredictTrackFrameMove(st.sol, 1.0, &pred);
    EXPECT_NEAR(pred.along, 10.0, 1e-12);
    EXPECT_NEAR(pred.varAlong, 25.0 + 0.2 + 100.0 * 1e-8, 1e-6);
    kf.CombineTrackFrame(off, pred);
    d = Moved(kSite, st.sol);
    EXPECT_NEAR(d.n, 10.0, 0.05);
    EXPECT_NEAR(d.e, 0.0, 0.05);
    EXPECT_NEAR(st.sol.varNorth, 25.2 * 25.0 / 50.2, 0.01);
    EXPECT_EQ(st.sol.fixLms, off.lms);
}

// In an epoch carried by the external location alone a slow receiver's prediction takes the
// slow position noise (10 m²) in place of the moving one (0.2 m²); at 2.77 m/s and above, or
// outside such an epoch, it stays moving.
TEST(KfProp, LocationOnlyEpochPredictsASlowReceiverLoosely)
{
    const struct {
        bool locOnly;
        double speed;
        double q;
    } cases[] = {{false, 2.0, 0.2}, {true, 2.0, 10.0}, {true, 2.76, 10.0}, {true, 2.77, 0.2}};
    for (const auto& c : cases) {
        PropRig rig;
        TpPeKfSolution s = rig.kf->State().sol;
        s.track = 0.0;
        s.trackCos = 1.0;
        s.trackSin = 0.0;
        s.trackVar = 0.0;
        s.speed = c.speed;
        s.speedVar = 0.0;
        s.speedValid = 1;
        s.varNorth = s.varEast = 16.0; // above the 9 m² floor of the along-track variance
        s.covNorthEast = 0.0;
        rig.kf->SetLocationOnlyEpoch(c.locOnly);
        TpPeKfTrackFrame pred;
        rig.kf->PredictTrackFrameMove(s, 1.0, &pred);
        EXPECT_NEAR(pred.along, c.speed, 1e-12) << c.locOnly << " " << c.speed;
        EXPECT_NEAR(pred.varAlong, 16.0 + c.q, 1e-9) << c.locOnly << " " << c.speed;
        EXPECT_NEAR(pred.varCross, 16.0 + c.q, 1e-9) << c.locOnly << " " << c.speed;
    }
}

// After a run of fixes of a receiver standing still the smoothed altitude sits at the truth
// within its sigma; a walker's smoothed speed follows its speed.
TEST(KfProp, SmoothedAltitudeAndSpeed)
{
    NavRig rig;
    for (int k = 0; k < 60; ++k)
        ASSERT_EQ(rig.Epoch(kLms0 + 1000u * k, kTruth, kStill).valid, 1) << k;
    const TpPeKF& kf = *rig.kf;
    EXPECT_GE(kf.GetSmoothedAltSigma(), 3.0);
    EXPECT_LT(std::fabs(kf.GetSmoothedAlt() - kSite.hgt), 3.0 * kf.GetSmoothedAltSigma());
    EXPECT_LT(kf.GetSmoothedSpeed(), 0.2);

    NavRig walk;
    const double la = kSite.lat * M_PI / 180.0, lo = kSite.lon * M_PI / 180.0;
    const Vec3 north{-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
    const Vec3 v{north.x * 1.4, north.y * 1.4, north.z * 1.4};
    Vec3 r = kTruth;
    for (int k = 0; k < 60; ++k) {
        walk.Epoch(kLms0 + 1000u * k, r, v);
        r = Vec3{r.x + v.x, r.y + v.y, r.z + v.z};
    }
    EXPECT_EQ(walk.kf->GetDynamicsModel(), 0);
    EXPECT_NEAR(walk.kf->GetSmoothedSpeed(), 1.4, 0.2);
}

// A solution is kept and aligned only when it is recent and good; otherwise the snapshot
// stays at the filter's position.
TEST(KfProp, AlignSolutionKeepsOnlyRecentGoodSolutions)
{
    const struct {
        const char* name;
        int32_t ageMs;
        double posErr;
        bool location; // the dead-reckoning object holds a valid external location
        bool kept;
    } cases[] = {
        {"one second old", 1000, 5.0, false, true},
        {"31 s old while walking", 31000, 5.0, false, false},
        {"error of 400 m", 1000, 400.0, false, false},
        {"error of 400 m beside an external location", 1000, 400.0, true, true},
    };
    for (const auto& c : cases) {
        PropRig rig;
        TpPeKF& kf = *rig.kf;
        TpPeKfState& st = kf.State();
        const TpPeKfSolution filterSol = st.sol;
        TpPeKfSolution prev = st.sol;
        TpLla away;
        TpGeoOffsetLla(away, TpLla{prev.lat, prev.lon, prev.hgt}, TpNed{30.0, 0.0, 0.0});
        prev.lat = away.lat;
        prev.lon = away.lon;
        prev.posErr = c.posErr;
        prev.fixLms = st.sol.fixLms - static_cast<uint32_t>(c.ageMs);
        if (c.location)
            kf.Dr().SetLocation(away.lat, away.lon, away.hgt, 50.0, 50.0, 30.0, 2, st.epochLms);
        EXPECT_EQ(kf.AlignSolution(prev), c.kept) << c.name;
        const TpNed d = Moved(TpLla{filterSol.lat, filterSol.lon, filterSol.hgt}, st.sol);
        if (c.kept) {
            // Standing still: the kept solution meets the filter between the two positions.
            EXPECT_GT(d.n, 1.0) << c.name;
            EXPECT_LT(d.n, 29.0) << c.name;
            EXPECT_EQ(st.sol.hgt, st.ref.hgt);
        } else {
            EXPECT_EQ(st.sol.lat, filterSol.lat) << c.name;
            EXPECT_EQ(st.sol.lon, filterSol.lon) << c.name;
        }
    }
}
