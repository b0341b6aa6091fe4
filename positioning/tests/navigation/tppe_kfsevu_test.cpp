// The external aiding checks: the dead-reckoning object's values and location held against the
// filter's solution before they may enter the update.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpExtSensorData.h"
#include "nav_sky.h"

using namespace navtest;

namespace {

constexpr uint32_t kT = kLms0 + 30000u;

// One scalar aiding value against a filter whose speed is 20 m/s (variance 0.04) and whose
// track is 90 degrees (variance 1e-4 rad², about 0.33 deg²), both of good quality.
struct ValueCase {
    const char* name;
    int kind; // 0 along-track speed, 1 heading, 2 cross-track speed, 3 turn rate
    double value;
    double unc;
    uint32_t ageMs;
    bool accepted;
};

void SetFilterMotion(TpPeKF& kf)
{
    TpPeKfSolution& s = kf.State().sol;
    s.speed = 20.0;
    s.speedVar = 0.04;
    s.speedValid = 1;
    s.track = M_PI / 2.0;
    s.trackVar = 1e-4;
    s.headingSettled = 1;
}

bool RunValueCheck(TpPeKF& kf, const ValueCase& c)
{
    TpPeDr& dr = kf.Dr();
    const uint32_t stamp = kT - c.ageMs;
    switch (c.kind) {
    case 0: {
        TpPeDr::Value& v = dr.AlongTrackSpeed();
        v.value = c.value, v.unc = c.unc, v.lms = stamp;
        kf.CheckSevuAlongTrackSpeed(kT);
        return v.accepted != 0;
    }
    case 1: {
        TpPeDr::Value& v = dr.Heading();
        v.value = c.value, v.unc = c.unc, v.lms = stamp;
        kf.CheckSevuHeading(kT);
        return v.accepted != 0;
    }
    case 2: {
        TpPeDr::Value& v = dr.CrossTrackSpeedState();
        v.value = c.value, v.unc = c.unc, v.lms = stamp;
        kf.CheckSevuCrossTrackSpeed(kT);
        return v.accepted != 0;
    }
    default: {
        TpPeDr::TurnRate& r = dr.TurnRateState();
        r.value = static_cast<float>(c.value), r.noise = static_cast<float>(c.unc), r.time = stamp;
        kf.CheckSevuTurnRate(kT);
        return r.isNew != 0;
    }
    }
}

} // namespace

// Each value is accepted only within its age, uncertainty and range limits and, where the
// filter knows the quantity well, within three sigma (speed) or four sigma (heading) of it; a
// difference beyond the combined sigma but within the floor (0.25 m²/s², 9 deg²) is only
// logged. With bit 3 of the aiding enable set clear nothing is accepted.
TEST(KfSevu, ValueChecks)
{
    const ValueCase cases[] = {
        {"speed agrees", 0, 20.5, 0.5, 0, true},
        {"speed 1000 ms old", 0, 20.0, 0.5, 1000, true},
        {"speed 1001 ms old", 0, 20.0, 0.5, 1001, false},
        {"speed sigma 0", 0, 20.0, 0.0, 0, false},
        {"speed sigma just above 1e-5", 0, 20.0, 2e-5, 0, true},
        // v = 0.04 + 1e-6: 9 v = 0.36, but the floor 9 * 0.25 = 2.25 keeps 1.4 m/s.
        {"speed off 1.4 m/s, within the floor", 0, 21.4, 0.001, 0, true},
        {"speed off 1.6 m/s", 0, 21.6, 0.001, 0, false},
        {"speed off 10 m/s", 0, 30.0, 0.5, 0, false},
        {"heading agrees", 1, 91.0, 1.0, 0, true},
        {"heading -10 is 350, far from 90", 1, -10.0, 1.0, 0, false},
        {"heading off 11 deg, within the floor", 1, 101.0, 0.1, 0, true},
        {"heading off 13 deg", 1, 103.0, 0.1, 0, false},
        {"heading negative sigma", 1, 90.0, -1.0, 0, false},
        {"heading 1001 ms old", 1, 90.0, 1.0, 1001, false},
        {"cross-track sigma 0", 2, 0.1, 0.0, 0, true},
        {"cross-track no sigma", 2, 0.1, -1.0, 0, false},
        {"cross-track 1001 ms old", 2, 0.1, 0.1, 1001, false},
        {"turn rate 120", 3, 120.0, 0.5, 0, true},
        {"turn rate -120", 3, -120.0, 0.5, 0, true},
        {"turn rate 120.1", 3, 120.1, 0.5, 0, false},
        {"turn rate 1001 ms old", 3, 10.0, 0.5, 1001, false},
    };
    for (const ValueCase& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        SetFilterMotion(kf);
        EXPECT_FALSE(RunValueCheck(kf, c)) << c.name << ": bit 3 clear";
        kf.AidingEnableSet().Set(3);
        EXPECT_EQ(RunValueCheck(kf, c), c.accepted) << c.name;
    }
}

// A heading of -10 degrees is taken as 350 (written back) when the filter does not know its
// own heading well; the speed is taken without comparison while the filter's speed is unknown.
TEST(KfSevu, UnknownFilterMotionSkipsTheComparison)
{
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    kf.AidingEnableSet().Set(3);
    TpPeDr::Value& h = kf.Dr().Heading();
    h.value = -10.0, h.unc = 2.0, h.lms = kT;
    kf.CheckSevuHeading(kT);
    EXPECT_EQ(h.accepted, 1);
    EXPECT_DOUBLE_EQ(h.value, 350.0);
    TpPeDr::Value& s = kf.Dr().AlongTrackSpeed();
    s.value = 55.0, s.unc = 1.0, s.lms = kT;
    kf.CheckSevuAlongTrackSpeed(kT);
    EXPECT_EQ(s.accepted, 1);
    EXPECT_TRUE(kf.IsExtSpeedHeadingOk());
}

namespace {

const Vec3 kTruth = EcefOf(45.76, 4.84, 170.0);

// A filter settled on the hand-made sky whose solution sits at the truth at time kT with a
// position error of posErr (no velocity, so no propagation).
struct SettledRig {
    NavRig rig;
    TpLla at;

    explicit SettledRig(double posErr)
    {
        for (int k = 0; k < 12; ++k)
            rig.Epoch(kLms0 + 1000u * k, kTruth, Vec3{0.0, 0.0, 0.0});
        at = ExactLla(kTruth);
        TpPeKfSolution& s = rig.kf->State().sol;
        s.lat = at.lat;
        s.lon = at.lon;
        s.hgt = at.hgt;
        s.valid = 1;
        s.velValid = 0;
        s.posErr = posErr;
        s.fixLms = kT;
    }
    // A point north of the solution at the horizontal distance d as the check measures it
    // (a few secant steps: the thresholds lie millimetres apart).
    TpLla NorthBy(double d) const
    {
        double north = d;
        TpLla out;
        for (int i = 0; i < 4; ++i) {
            TpGeoOffsetLla(out, at, TpNed{north, 0.0, 0.0});
            north *= d / TpGeoHorizontalDistance(at, out);
        }
        TpGeoOffsetLla(out, at, TpNed{north, 0.0, 0.0});
        return out;
    }
};

} // namespace

// Against a valid solution the location passes within three sigma of the combined variance,
// floored at 4400 m² (28000 m² in a location-only epoch); one that fails is released (use flags
// 2, source kind 2) and reset (no longer valid, uncertainties 1000000).
TEST(KfSevu, LocationAgainstTheSolution)
{
    struct Case {
        const char* name;
        double unc;
        double distance;
        bool locOnly;
        bool accepted;
    } cases[] = {
        // (sigma² + 0²) = 3999 is floored to 4400: 3 sigma = 198.997 m.
        {"3999 m², 198 m", std::sqrt(3999.0), 198.0, false, true},
        {"3999 m², 199 m", std::sqrt(3999.0), 199.0, false, false},
        // 4000 m² is not floored: 3 sigma = 189.7 m.
        {"4000 m², 189 m", std::sqrt(4000.0), 189.0, false, true},
        {"4000 m², 190 m", std::sqrt(4000.0), 190.0, false, false},
        {"location only, 10 m sigma, 500 m", 10.0, 500.0, true, true},
        {"location only, 10 m sigma, 503 m", 10.0, 503.0, true, false},
        {"10 m sigma, 500 m", 10.0, 500.0, false, false},
    };
    for (const Case& c : cases) {
        SettledRig r(0.0);
        TpPeKF& kf = *r.rig.kf;
        kf.SetLocationOnlyEpoch(c.locOnly);
        const TpLla p = r.NorthBy(c.distance);
        kf.Dr().SetLocation(p.lat, p.lon, -999.0, c.unc, c.unc, -1.0, 4, kT);
        EXPECT_EQ(kf.SevuLocMeasQA(kT), c.accepted ? 1 : 0) << c.name;
        EXPECT_EQ(kf.Dr().IsLocationValid(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(kf.UseFlags(), 2) << c.name;
            EXPECT_EQ(kf.GetPosSourceKind(), 2) << c.name;
            EXPECT_EQ(kf.Dr().GetLocation().hUnc1, TpPeDr::kNoUnc) << c.name;
        }
    }
    // The solution's own error joins the variance: 3999 m² of location and 20 m of solution
    // give 4399 m², still floored to 4400; 30 m give 4899 m² (3 sigma 210 m).
    SettledRig r(30.0);
    const TpLla p = r.NorthBy(209.0);
    r.rig.kf->Dr().SetLocation(p.lat, p.lon, -999.0, std::sqrt(3999.0), 1.0, -1.0, 4, kT);
    EXPECT_EQ(r.rig.kf->SevuLocMeasQA(kT), 1);
}

// The age limit: 2011 ms for the engine's own fix fed back, 12000 ms otherwise; sources 1 and
// 6 have none.
TEST(KfSevu, LocationAge)
{
    struct Case {
        const char* name;
        uint32_t ageMs;
        bool selfFed;
        int32_t source;
        bool accepted;
    } cases[] = {
        {"self-fed 2010 ms", 2010, true, 4, true},
        {"self-fed 2011 ms", 2011, true, 4, false},
        {"2011 ms", 2011, false, 4, true},
        {"11999 ms", 11999, false, 4, true},
        {"12000 ms", 12000, false, 4, false},
        {"12000 ms, source 1", 12000, false, 1, true},
        {"60000 ms, source 6", 60000, false, 6, true},
        {"self-fed 12000 ms, source 6", 12000, true, 6, true},
    };
    for (const Case& c : cases) {
        SettledRig r(5.0);
        TpPeKF& kf = *r.rig.kf;
        kf.SetExtLocSelfFed(c.selfFed);
        kf.Dr().SetLocation(r.at.lat, r.at.lon, -999.0, 10.0, 10.0, -1.0, c.source, kT - c.ageMs);
        EXPECT_EQ(kf.SevuLocMeasQA(kT), c.accepted ? 1 : 0) << c.name;
        EXPECT_EQ(kf.Dr().IsLocationValid(), c.accepted) << c.name;
    }
}

// Without a valid solution the location's uncertainties grow by the speed over its age (at most
// a second's worth); before the first fix it is accepted whatever, after it only while the
// grown uncertainty stays within three times the one it came with.
TEST(KfSevu, LocationWithoutASolution)
{
    struct Case {
        const char* name;
        uint32_t fixCount;
        double speed;
        uint32_t ageMs;
        double grown;
        bool accepted;
    } cases[] = {
        {"before the first fix, 100 m/s", 0, 100.0, 1000, 110.0, true},
        {"after a fix, 15 m/s for 1 s", 3, 15.0, 1000, 25.0, true},
        {"after a fix, 20 m/s for 1 s (just 3x)", 3, 20.0, 1000, 30.0, true},
        {"after a fix, 21 m/s for 0.5 s", 3, 21.0, 500, 20.5, true},
        {"after a fix, 21 m/s for 5 s (capped at 1 s)", 3, 21.0, 5000, 31.0, false},
    };
    for (const Case& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        kf.State().fixCount = c.fixCount;
        TpPeKfSolution& s = kf.State().sol;
        s.valid = 0;
        s.velValid = 1;
        s.speed = c.speed;
        kf.Dr().SetLocation(45.0, 5.0, -999.0, 10.0, 10.0, -1.0, 4, kT - c.ageMs);
        EXPECT_EQ(kf.SevuLocMeasQA(kT), c.accepted ? 1 : 0) << c.name;
        if (c.accepted) {
            EXPECT_NEAR(kf.Dr().GetLocation().hUnc1, c.grown, 1e-9) << c.name;
            EXPECT_NEAR(kf.Dr().GetLocation().hUnc2, c.grown, 1e-9) << c.name;
        } else {
            EXPECT_FALSE(kf.Dr().IsLocationValid()) << c.name;
        }
    }
}

// The external altitude: accepted at once within three sigma of the terrain reference; beyond
// it refused while driving or when it lies below the terrain or 1000 m above it, else held
// against the filter's height (a first use against 1.9 times its vertical uncertainty).
// Refused while flying; after 180 s it is no altitude any more.
TEST(KfSevu, AltitudeChecks)
{
    struct Case {
        const char* name;
        bool terrain; // reference 170 m, sigma 5 m
        double alt;
        uint32_t ageMs;
        double filterHgt;
        bool driving;
        bool accepted;
    } cases[] = {
        {"agrees with the terrain", true, 180.0, 0, 500.0, false, true},
        {"230 m above the terrain, filter agrees", true, 400.0, 0, 390.0, false, true},
        {"230 m above the terrain, driving", true, 400.0, 0, 400.0, true, false},
        {"below the terrain", true, 100.0, 0, 100.0, false, false},
        {"1130 m above the terrain", true, 1300.0, 0, 1300.0, false, false},
        {"no terrain, within the filter's 19 m", false, 200.0, 0, 170.0, false, true},
        {"no terrain, 80 m from the filter", false, 250.0, 0, 170.0, false, false},
        {"180001 ms old", false, 170.0, 180001, 170.0, false, false},
    };
    for (const Case& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        kf.AidingEnableSet().Set(3);
        TpPeKfSolution& s = kf.State().sol;
        s.lat = 45.76, s.lon = 4.84, s.hgt = c.filterHgt;
        kf.State().P.At(6, 6) = 100.0;
        if (c.terrain)
            kf.SetAltReference(s.lat, s.lon, 170.0, 5.0f);
        kf.SetDynamicsModel(c.driving ? 2 : 0);
        TpPeDr::Value& v = kf.Dr().Altitude();
        v.value = c.alt, v.unc = 3.0, v.lms = kT - c.ageMs;
        kf.CheckSevuAlt(kT);
        EXPECT_EQ(v.accepted != 0, c.accepted) << c.name;
        if (c.ageMs > 180000)
            EXPECT_EQ(v.unc, -1.0) << c.name;
    }
}

namespace {

// A filter whose dead reckoning has seen sensor data, every accelerometer and gyro axis last
// sampled at lastS (s), active and with its heading calibrated.
void PrepareDr(TpPeKF& kf, double lastS)
{
    TpExtSensorData r;
    std::memset(&r, 0, sizeof r);
    r.kind = TP_EXT_SENS_ACC_X;
    r.timeKind = 2;
    kf.Dr().SetSensorData(r);
    kf.Dr().SetSensorTimeBase(kLms0);
    for (int a = 0; a < 3; ++a) {
        kf.Dr().AccelBlock().axis[a].lastTime = lastS;
        kf.Dr().GyroBlock().axis[a].lastTime = lastS + 0.2 * a;
    }
    kf.Dr().GyroBlock().flag2 = 1;
    kf.Dr().SetActive(true);
    kf.Dr().SetFed(true);
}

} // namespace

// Sensor outages stop dead reckoning: beyond 5 s it is no longer active (nor fed, state 3),
// beyond 10 s its calibration starts again; the outage runs from the oldest axis. Without
// sensor data, without a sensor time base or with external aiding disabled the watchdogs do
// nothing.
TEST(KfSevu, DeadReckoningWatchdogs)
{
    struct Case {
        const char* name;
        uint32_t sinceMs; // from the oldest axis' last sample
        bool sensors;
        bool timeBase;
        bool aiding;
        bool active;
        bool calibrated;
    } cases[] = {
        {"outage 5 s", 5000, true, true, true, true, true},
        {"outage 5.001 s", 5001, true, true, true, false, true},
        {"outage 10 s", 10000, true, true, true, false, true},
        {"outage 10.001 s", 10001, true, true, true, false, false},
        {"no sensor data", 20000, false, true, true, true, true},
        {"no time base", 20000, true, false, true, true, true},
        {"aiding disabled", 20000, true, true, false, true, true},
    };
    const double lastS = 100.0;
    for (const Case& c : cases) {
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        if (c.sensors) {
            PrepareDr(kf, lastS);
        } else {
            kf.Dr().GyroBlock().flag2 = 1;
            kf.Dr().SetActive(true);
        }
        if (!c.timeBase)
            kf.Dr().SetSensorTimeBase(0);
        kf.SetExtAidingEnabled(c.aiding);
        kf.CheckDrWatchdogs(static_cast<uint32_t>(lastS * 1000.0) + c.sinceMs);
        EXPECT_EQ(kf.Dr().IsActive(), c.active) << c.name;
        EXPECT_EQ(kf.Dr().IsHeadingCalibrated(), c.calibrated) << c.name;
        if (!c.active) {
            EXPECT_FALSE(kf.Dr().IsFed()) << c.name;
            EXPECT_EQ(kf.Dr().DrState(), 3) << c.name;
        }
    }
}

// More than 60 s without a fix stops an active dead reckoning whose sensors are fresh.
TEST(KfSevu, DeadReckoningStopsAMinuteAfterTheLastFix)
{
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    for (int k = 0; k < 8; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, Vec3{0.0, 0.0, 0.0});
    ASSERT_GT(kf.GetFixCount(), 0u);
    const uint32_t last = kf.GetLastFixLms();
    for (uint32_t after : {60000u, 60001u}) {
        PrepareDr(kf, (last + after) / 1000.0 - 1.0);
        kf.CheckDrWatchdogs(last + after);
        EXPECT_EQ(kf.Dr().IsActive(), after == 60000u) << after;
        EXPECT_TRUE(kf.Dr().IsHeadingCalibrated()) << after;
    }
}

// The altitude choice of an update: an external altitude the checks accepted and no update took
// replaces the epoch's own altitude measurement unless that is at least as tight; either way it
// is weighed once.
TEST(KfSevu, ExternalAltitudeAgainstTheAltitudeMeasurement)
{
    struct Case {
        const char* name;
        bool accepted;
        bool used;
        bool have;     // the epoch has its own altitude measurement
        double own;    // its sigma
        double extUnc; // the external altitude's
        bool external; // the list's altitude is the external one
        const char* log;
    } cases[] = {
        {"none of its own", true, false, false, 0.0, 8.0, true, "Use ExtLoc Alt"},
        {"tighter than its own", true, false, true, 5.0, 3.0, true, "Use ExtLoc Alt"},
        {"as tight as its own", true, false, true, 5.0, 5.0, false, "alMeas 1 sigma 5.0"},
        {"looser than its own", true, false, true, 5.0, 8.0, false, "alMeas 1 sigma 5.0"},
        {"refused", false, false, false, 0.0, 3.0, false, nullptr},
        {"taken already", true, true, false, 0.0, 3.0, false, nullptr},
    };
    for (const Case& c : cases) {
        PublishedLog log;
        NavRig rig;
        TpPeKF& kf = *rig.kf;
        TpPeDr::Value& v = kf.Dr().Altitude();
        v.value = 182.0, v.unc = c.extUnc, v.lms = kT;
        v.accepted = c.accepted ? 1 : 0;
        v.used = c.used ? 1 : 0;
        TpPeKfMsmt m;
        if (c.have) {
            m.kind = TP_KF_MSMT_ALT;
            m.value = 170.0;
            m.sigma = c.own;
        }
        EXPECT_EQ(kf.UseExtAltitude(&m, c.have), c.external) << c.name;
        if (c.external) {
            EXPECT_EQ(m.kind, TP_KF_MSMT_ALT) << c.name;
            EXPECT_DOUBLE_EQ(m.value, 182.0) << c.name;
            EXPECT_DOUBLE_EQ(m.sigma, c.extUnc) << c.name;
            EXPECT_EQ(m.usable, 1) << c.name;
        } else if (c.have) {
            EXPECT_DOUBLE_EQ(m.value, 170.0) << c.name;
        }
        const std::string all = log.sink.Joined();
        EXPECT_EQ(all.find("<ALTLAB> ExtLoc Alt 182.0") != std::string::npos, c.log != nullptr)
            << c.name;
        if (c.log != nullptr)
            EXPECT_NE(all.find(c.log), std::string::npos) << c.name;
        if (!c.external)
            EXPECT_EQ(all.find("Use ExtLoc Alt"), std::string::npos) << c.name;
    }
}

namespace {

// The height of the list's altitude record in the TP102 line of the last update, or "" when the
// list had none.
std::string ListedAltitude(const std::string& log)
{
    const size_t line = log.rfind("TP102 {");
    if (line == std::string::npos)
        return "";
    const size_t end = log.find('\n', line);
    const std::string l = log.substr(line, end - line);
    const size_t al = l.find("al[0]=");
    return al == std::string::npos ? "" : l.substr(al + 6, l.find(' ', al) - al - 6);
}

} // namespace

// Through the fix cycle on four satellites (each epoch takes an altitude measurement): a sensor
// altitude the checks accept enters one update in place of the filter's own altitude
// measurement, which comes back in the next; a location with a height brings that height in
// with the location, and takes it out with the location when the checks refuse the height.
TEST(KfSevu, ExternalAltitudeEntersTheUpdateOnce)
{
    const TpLla truth = ExactLla(kTruth);
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    for (uint32_t k = 0; k < 10; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, Vec3{0.0, 0.0, 0.0});
    ASSERT_GT(kf.GetFixCount(), 0u);
    const std::vector<uint16_t> four = SatsInView(rig, kTruth, 4);
    uint32_t lms = kLms0 + 10000u;
    PublishedLog log;
    auto epoch = [&]() {
        log.sink.lines.clear();
        rig.Epoch(lms, kTruth, Vec3{0.0, 0.0, 0.0}, four);
        lms += 1000u;
        return ListedAltitude(log.sink.Joined());
    };
    const std::string own = epoch();
    ASSERT_NE(own, "");
    ASSERT_NE(own, "2.0");
    kf.AidingEnableSet().Set(3);

    // A sensor altitude 2 m above the receiver, 2 m uncertain.
    TpPeDr::Value& v = kf.Dr().Altitude();
    v = TpPeDr::Value();
    v.value = truth.hgt + 2.0, v.unc = 2.0, v.lms = lms, v.isNew = 1;
    EXPECT_EQ(epoch(), "2.0");
    EXPECT_NE(log.sink.Joined().find("<SKFNAV><ALTLAB> Use ExtLoc Alt"), std::string::npos);
    EXPECT_EQ(kf.Dr().Altitude().used, 1);
    EXPECT_LT(std::fabs(kf.State().ref.hgt - truth.hgt), 3.0);
    EXPECT_EQ(epoch(), own);
    EXPECT_EQ(log.sink.Joined().find("ALTLAB"), std::string::npos);

    // A location with the receiver's height, 3 m uncertain vertically.
    kf.Dr().SetLocation(truth.lat, truth.lon, truth.hgt, 10.0, 10.0, 3.0, 3, lms);
    EXPECT_EQ(epoch(), "3.0");
    EXPECT_TRUE(kf.Dr().IsLocationUsed());
    EXPECT_NE(log.sink.Joined().find("<ALTLAB> ExtLoc Alt"), std::string::npos);

    // One whose height is 300 m off: refused, and the filter's own altitude stays.
    kf.Dr().SetLocation(truth.lat, truth.lon, truth.hgt + 300.0, 10.0, 10.0, 3.0, 3, lms);
    EXPECT_EQ(epoch(), own);
    EXPECT_NE(
        log.sink.Joined().find("<SKFNAV><ALTLAB> Disqualified ExtLoc Alt"), std::string::npos);
    EXPECT_TRUE(kf.Dr().IsLocationUsed());
    kf.Dr().ResetLocation();
    EXPECT_LT(kf.Dr().Altitude().unc, 0.0);
}
