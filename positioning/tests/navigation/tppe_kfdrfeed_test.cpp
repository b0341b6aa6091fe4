// Dead reckoning in the fixes: a generated drive through a tunnel with the phone's
// accelerometer and gyroscope, handed to the filter the way the platform's sensor adapter sends
// them (every second, 16 decimated samples per axis, the gyroscope in degrees per second,
// clockwise), against the route's truth; the same drive without sensors; and the feed's
// location and heading samples; an urban canyon of few reflected satellites with and without
// the sensors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TpExtSensorData.h"
#include "nav_scen_rig.h"
#include "nav_sky.h"
#include "navscen.h"
#include "tppe_kf.h"
#include "tppe_roadseg.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

struct Event {
    int ms;
    int type; // 1 accelerometer (m/s2), 4 gyroscope (rad/s)
    double v[3];
};

std::vector<Event> LoadEvents(const std::string& path)
{
    std::vector<Event> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream is(line);
        Event e{};
        if (is >> e.ms >> e.type >> e.v[0] >> e.v[1] >> e.v[2])
            if (e.type == 1 || e.type == 4)
                out.push_back(e);
    }
    return out;
}

// The records of one second of events as the platform's raw collector makes them for a phone
// lying flat: three accelerometer records of 16 group means and three gyroscope records of 16
// group rates, the gyroscope turned clockwise-positive and into degrees.
std::vector<TpExtSensorData> SecondOfRecords(const std::vector<Event>& events, int fromMs, int toMs)
{
    std::vector<TpExtSensorData> out;
    for (int type : {1, 4}) {
        std::vector<const Event*> in;
        for (const Event& e : events)
            if (e.type == type && e.ms > fromMs && e.ms <= toMs)
                in.push_back(&e);
        if (in.size() < 16)
            continue;
        for (int axis = 0; axis < 3; ++axis) {
            TpExtSensorData r;
            std::memset(&r, 0, sizeof r);
            r.kind = (type == 1 ? TP_EXT_SENS_ACC_X : TP_EXT_SENS_GYRO_X) + axis;
            r.timeKind = 2;
            for (int g = 0; g < 16; ++g) {
                const size_t a = in.size() * static_cast<size_t>(g) / 16;
                const size_t b = in.size() * static_cast<size_t>(g + 1) / 16;
                double sum = 0.0;
                for (size_t i = a; i < b; ++i)
                    sum += in[i]->v[axis];
                double v = sum / static_cast<double>(b - a);
                if (type == 4)
                    v = -v * 57.29578;
                TpExtSensorSample& s = r.samples[r.sampleCount++];
                TpExtSensorPutFloat(s.value, static_cast<float>(v));
                TpExtSensorPutFloat(s.uncertainty, -1.0f);
            }
            out.push_back(r);
        }
    }
    return out;
}

double HorizontalError(const navscen::Scenario& sc, size_t k, const TpPeKfPosition& p)
{
    TpLla truth;
    const auto& r = sc.rx[k].pos;
    if (TpEcefToLla(TpEcef{r[0], r[1], r[2]}, truth) == 0)
        return 1e9;
    truth.hgt = p.hgt;
    return TpGeoHorizontalDistance(TpLla{p.lat, p.lon, p.hgt}, truth);
}

struct TunnelRun {
    int inside = 0;      // tunnel epochs
    int fixesInside = 0; // valid fixes among them
    double worst = 0.0;  // largest error inside, m
    double exitError = 0.0;
    double exitAcc = 0.0;  // the fix's own horizontal accuracy at the exit
    double entryAcc = 0.0; // and in the tunnel's first second
    double after = 0.0;    // largest error from 10 s after the exit, m (1e9: no fix)
    bool drActive = false;
    double headingOff = 0.0;      // largest reported heading off the truth in the tunnel, degrees
    double speedOff = 0.0;        // largest reported speed off the truth in the tunnel, m/s
    double worstRatio = 0.0;      // largest error inside over the fix's own reported accuracy
    TpPeSevuStatus exitStatus{};  // the aiding status of the fix at the exit
    bool statusAlwaysZero = true; // every fix's aiding status all zero
};

constexpr int kTunnelStart = 40; // s
constexpr int kTunnelLength = 30;

// A route with the tunnel, its sensors written for a phone lying flat in the car.
struct TunnelDrive {
    zjx::testing::ScratchDir dir;
    navscen::Scenario sc;
    std::vector<Event> events;
    // outage: the generator's option for the 30 s from 40 s on (a tunnel, or a canyon of few
    // satellites).
    TunnelDrive(const std::string& route, const std::string& outage,
        const std::string& start = "48.1,11.5,520,60")
    {
        const std::string options = "--receiver route:" + start + " --route \"" + route
            + "\" --duration 95 " + outage
            + " --sensors flat --gait drive --pr-noise 1 --doppler-noise 0.5 --seed 1 > /dev/null";
        EXPECT_EQ(navscen::Generate(dir.path(), options), 0);
        EXPECT_TRUE(navscen::Load(dir.path(), &sc));
        events = LoadEvents(dir.path() + "/sensors.txt");
        EXPECT_GT(events.size(), 9000u);
        // The motion truth every 100 ms: time, speed, heading.
        std::ifstream in(dir.path() + "/motion.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream is(line);
            double t = 0.0, speed = 0.0, heading = 0.0;
            if (line[0] != '#' && (is >> t >> speed >> heading))
                motion.push_back({t, speed, heading});
        }
    }
    struct Motion {
        double t, speed, heading;
    };
    std::vector<Motion> motion;
    const Motion& MotionAt(double t) const
    {
        const size_t i = static_cast<size_t>(std::lround(t * 10.0));
        return motion[std::min(i, motion.size() - 1)];
    }

    // sensors false: none at all; nanFromS: from then on the gyroscope's samples are not
    // numbers.
    TunnelRun Run(bool sensors, int nanFromS = -1) const
    {
        TunnelRun run;
        NavScenRig rig(sc);
        const uint32_t lms0 = sc.epochs.front().lms;
        for (size_t k = 0; k < sc.epochs.size(); ++k) {
            const int t = static_cast<int>((sc.epochs[k].lms - lms0) / 1000u);
            // The second before the epoch reaches the engine just before its measurements.
            if (sensors && k > 0)
                for (TpExtSensorData r : SecondOfRecords(events, (t - 1) * 1000, t * 1000)) {
                    if (nanFromS >= 0 && t >= nanFromS && r.kind >= TP_EXT_SENS_GYRO_X)
                        TpExtSensorPutFloat(r.samples[3].value, NAN);
                    rig.kf.SetSensorData(r);
                }
            rig.Step(k, 0.5);
            const TpPeKfPosition& p = rig.kf.GetPosition();
            run.drActive = run.drActive || rig.kf.Dr().IsActive();
            const TpPeSevuStatus none{};
            if (p.valid != 0 && std::memcmp(&p.sevu, &none, sizeof none) != 0)
                run.statusAlwaysZero = false;
            const double e = p.valid != 0 ? HorizontalError(sc, k, p) : 1e9;
            if (t >= kTunnelStart && t < kTunnelStart + kTunnelLength) {
                ++run.inside;
                if (p.valid == 0)
                    continue;
                ++run.fixesInside;
                run.worst = std::max(run.worst, e);
                run.worstRatio = std::max(run.worstRatio, e / p.hAcc);
                if (t == kTunnelStart)
                    run.entryAcc = p.hAcc;
                const Motion& m = MotionAt(t);
                const double h = p.headingValid != 0
                    ? std::fabs(std::remainder(p.heading * 180.0 / M_PI - m.heading, 360.0))
                    : 180.0;
                run.headingOff = std::max(run.headingOff, h);
                run.speedOff
                    = std::max(run.speedOff, p.velValid != 0 ? std::fabs(p.speed - m.speed) : 1e9);
                if (t == kTunnelStart + kTunnelLength - 1) {
                    run.exitError = e;
                    run.exitAcc = p.hAcc;
                    run.exitStatus = p.sevu;
                }
            } else if (t >= kTunnelStart + kTunnelLength + 10) {
                run.after = std::max(run.after, e);
            }
        }
        return run;
    }
};

// Standing still long enough to learn the biases and the vertical axis, then a drive at 15 m/s
// that aligns the gyro heading on the straight before the tunnel. Through the tunnel every
// epoch is a fix carried by dead reckoning, its error against the truth within the accuracy it
// reports, which grows from the entry to the exit with the distance carried (a heading or speed
// error stays through the outage); after the exit the satellites take over again. Without
// sensors the same drive has no fix in the tunnel at all (and the same fixes after it).
TEST(DrTunnel, DeadReckoningCarriesTheFixesThroughATunnel)
{
    struct Case {
        const char* name;
        const char* route;
        const char* outage;
    };
    const Case cases[] = {
        {"straight", "stop:12 go:15:83", "--tunnel 40:30"},
        {"curve in the tunnel", "stop:12 go:15:40 turn:15:30:15 go:15:28", "--tunnel 40:30"},
        // The gyro heading corrected against the solution all through a bend that ends 5 s
        // before the tunnel: it leaves the bend on the road's heading, not a second's turn on.
        {"bend before the tunnel", "stop:12 go:15:8 turn:15:20:15 go:15:60", "--tunnel 40:30"},
    };
    for (const Case& c : cases) {
        const TunnelDrive drive(c.route, c.outage);
        const TunnelRun with = drive.Run(true);
        std::printf("%s: %d of %d tunnel epochs fixed, exit error %.1f m (reported %.1f m, %.1f m "
                    "at the entry), worst %.1f m (%.2f of the reported accuracy), after the exit "
                    "%.1f m; heading within %.1f deg, speed within %.2f m/s\n",
            c.name, with.fixesInside, with.inside, with.exitError, with.exitAcc, with.entryAcc,
            with.worst, with.worstRatio, with.after, with.headingOff, with.speedOff);
        EXPECT_LT(with.headingOff, 1.0) << c.name;
        EXPECT_LT(with.speedOff, 0.5) << c.name;
        EXPECT_TRUE(with.drActive) << c.name;
        EXPECT_EQ(with.inside, kTunnelLength) << c.name;
        EXPECT_EQ(with.fixesInside, with.inside) << c.name;
        EXPECT_LE(with.exitError, with.exitAcc) << c.name;
        EXPECT_LE(with.worstRatio, 1.0) << c.name;
        EXPECT_GT(with.exitAcc, with.entryAcc) << c.name;
        EXPECT_LT(with.worst, 15.0) << c.name;
        EXPECT_LT(with.after, 5.0) << c.name;
        // The fix report's aiding status: the carried location (source 3, no height) and the
        // calibrated dead reckoning.
        const TpPeSevuStatus& st = with.exitStatus;
        EXPECT_EQ(st.flags & TpPeSevuStatus::kLocation, TpPeSevuStatus::kLocation) << c.name;
        EXPECT_EQ(st.locSource, 3) << c.name;
        EXPECT_EQ(st.locHeightPresent, 0) << c.name;
        EXPECT_EQ(st.flags & TpPeSevuStatus::kCalibrated, TpPeSevuStatus::kCalibrated) << c.name;
        EXPECT_EQ(st.drCalibrated, 1) << c.name;
        EXPECT_EQ(st.drCalibratedCopy, 1) << c.name;
        EXPECT_EQ(st.flags & (TpPeSevuStatus::kHeading | TpPeSevuStatus::kAlongSpeed), 0u)
            << "no external heading or speed was sent";
        if (&c != &cases[0])
            continue;
        const TunnelRun without = drive.Run(false);
        std::printf("%s without sensors: %d of %d tunnel epochs fixed, after the exit %.1f m\n",
            c.name, without.fixesInside, without.inside, without.after);
        EXPECT_FALSE(without.drActive);
        EXPECT_TRUE(without.statusAlwaysZero);
        EXPECT_EQ(without.fixesInside, 0);
        EXPECT_LT(without.after, 5.0);
        // A gyroscope whose samples stop being numbers ten seconds into the tunnel: its records
        // are dropped, dead reckoning stops once they are more than 5 s old (no fix after
        // that, none off the road), and the satellites fix again after the exit.
        const TunnelRun broken = drive.Run(true, kTunnelStart + 10);
        std::printf("%s, gyroscope broken in the tunnel: %d of %d tunnel epochs fixed, worst "
                    "%.1f m, after the exit %.1f m\n",
            c.name, broken.fixesInside, broken.inside, broken.worst, broken.after);
        EXPECT_GE(broken.fixesInside, 10);
        EXPECT_LE(broken.fixesInside, 17);
        EXPECT_LT(broken.worst, 15.0);
        EXPECT_LT(broken.after, 5.0);
    }
}

// A matched position fed to dead reckoning: a location of the engine's own (source 3, 5 m,
// no height) stamped at the epoch against the sensor time base, and, while the filter's speed
// and track are valid, the heading turned to the direction of travel when it points against it.
TEST(DrFeed, FixFeedsTheLocationAndTheHeadingAlongTheTravel)
{
    struct Case {
        const char* name;
        double trackDeg;
        bool motionValid;
        double headingDeg;
        double fedDeg; // -1: no heading sample
    };
    const Case cases[] = {
        {"along the track", 90.0, true, 95.0, 95.0},
        {"against the track", 90.0, true, 265.0, 85.0},
        {"against, across north", 10.0, true, 190.0, 10.0},
        {"just short of against", 90.0, true, 179.0, 179.0},
        {"no valid motion", 90.0, false, 95.0, -1.0},
    };
    constexpr double kDeg = M_PI / 180.0;
    for (const Case& c : cases) {
        navtest::NavRig rig;
        TpPeKF& kf = *rig.kf;
        kf.State().epochLms = navtest::kLms0 + 2500u;
        kf.Dr().SetSensorTimeBase(navtest::kLms0 + 2000u);
        TpPeKfSolution& s = kf.State().sol;
        s.track = c.trackDeg * kDeg;
        s.speed = 15.0;
        s.speedValid = s.trackValid = c.motionValid ? 1 : 0;
        kf.FeedDrWithFix(48.1, 11.5, c.headingDeg * kDeg);
        const TpPeDr::Location& loc = kf.Dr().GetLocation();
        EXPECT_TRUE(kf.Dr().IsLocationValid()) << c.name;
        EXPECT_TRUE(kf.Dr().IsFed()) << c.name;
        EXPECT_DOUBLE_EQ(loc.lat, 48.1) << c.name;
        EXPECT_DOUBLE_EQ(loc.lon, 11.5) << c.name;
        EXPECT_DOUBLE_EQ(loc.hUnc1, 5.0) << c.name;
        EXPECT_EQ(loc.source, 3) << c.name;
        EXPECT_EQ(loc.lms, navtest::kLms0 + 2500u) << c.name;
        const TpPeDr::Value& h = kf.Dr().Heading();
        if (c.fedDeg < 0.0) {
            EXPECT_LT(h.unc, 0.0) << c.name;
            continue;
        }
        EXPECT_NEAR(h.value, c.fedDeg, 1e-4) << c.name;
        EXPECT_DOUBLE_EQ(h.unc, 1.0) << c.name;
        EXPECT_EQ(h.lms, navtest::kLms0 + 2500u) << c.name;
    }
}

// The speed and track filter, the alignment and the calibration run once the accelerometer or
// the gyro sends records (a phone with motion states only keeps the filter's own velocity, the
// steadier track without dead reckoning); set or cleared explicitly the option holds.
TEST(DrFeed, InertialRecordsSwitchTheSpeedAndTrackFilterOn)
{
    auto record = [](int32_t kind, float v) {
        TpExtSensorData r;
        std::memset(&r, 0, sizeof r);
        r.kind = kind;
        r.timeKind = 2;
        r.sampleCount = 1;
        TpExtSensorPutFloat(r.samples[0].value, v);
        TpExtSensorPutInt(r.samples[0].uncertainty, 1);
        return r;
    };
    navtest::NavRig rig;
    TpPeKF& kf = *rig.kf;
    EXPECT_TRUE(kf.SkipsSpeedTrackFilter());
    kf.SetSensorData(record(TP_EXT_SENS_MOVING, 1.0f));
    kf.SetSensorData(record(TP_EXT_SENS_TURNING, 1.0f));
    EXPECT_TRUE(kf.SkipsSpeedTrackFilter()) << "motion states alone";
    kf.SetSensorData(record(TP_EXT_SENS_GYRO_Z, NAN));
    EXPECT_TRUE(kf.SkipsSpeedTrackFilter()) << "a record that is not a number is no record";
    kf.SetSensorData(record(TP_EXT_SENS_GYRO_Z, 0.5f));
    EXPECT_FALSE(kf.SkipsSpeedTrackFilter());
    kf.SetSkipSpeedTrackFilter(true);
    EXPECT_TRUE(kf.SkipsSpeedTrackFilter());
    navtest::NavRig other;
    other.kf->SetSkipSpeedTrackFilter(false);
    EXPECT_FALSE(other.kf->SkipsSpeedTrackFilter());
}

// An urban canyon of 30 s on the curved drive: only the N highest satellites, each with a
// reflection of 18 to 30 m. The satellites alone fix tens of metres off the road (rnx2rtkp on the
// same RINEX agrees for five satellites: the canyon is that bad for an outside solver too); with
// the phone's sensors the carried position joins the few ranges, every canyon epoch is a fix
// within three times its reported accuracy and within 8 m of the truth, and the satellites take
// over after it.
class DrCanyon : public ::testing::TestWithParam<int> { };

TEST_P(DrCanyon, DeadReckoningHoldsTheFixesBesideTheFewSatellites)
{
    const int n = GetParam();
    const std::string outage = "--canyon " + std::to_string(kTunnelStart) + ":"
        + std::to_string(kTunnelLength) + ":" + std::to_string(n) + ":30";
    const TunnelDrive drive("stop:12 go:15:40 turn:15:30:15 go:15:28", outage);
    const TunnelRun with = drive.Run(true);
    const TunnelRun without = drive.Run(false);
    std::printf("canyon of %d satellites: with sensors worst %.1f m (%.2f of the reported "
                "accuracy), after %.1f m; without sensors worst %.1f m\n",
        n, with.worst, with.worstRatio, with.after, without.worst);
    EXPECT_TRUE(with.drActive);
    EXPECT_EQ(with.inside, kTunnelLength);
    EXPECT_EQ(with.fixesInside, with.inside);
    EXPECT_LE(with.worstRatio, 3.0);
    EXPECT_LT(with.worst, 8.0);
    EXPECT_LT(with.after, 5.0);
    EXPECT_GT(without.worst, 20.0) << "the canyon no longer misleads the satellites alone";
    EXPECT_LT(without.after, 5.0);
    if (n != 5)
        return;
    ZJX_REQUIRE_TOOL(rnx2rtkp, "rnx2rtkp", "rtklib");
    const std::string d = drive.dir.path();
    const std::string cmd = rnx2rtkp + " -k " + d + "/rnx2rtkp.conf -p 0 -o " + d + "/out.pos " + d
        + "/obs.rnx " + d + "/nav.rnx 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    double refWorst = 0.0;
    int refInside = 0;
    for (const navscen::RefFix& f : navscen::LoadRefFixes(d + "/out.pos"))
        for (const navscen::RxTruth& r : drive.sc.rx)
            if (std::fabs(r.tow - f.tow) < 0.01 && r.k >= kTunnelStart
                && r.k < kTunnelStart + kTunnelLength) {
                ++refInside;
                TpLla truth, fix;
                ASSERT_NE(TpEcefToLla(TpEcef{r.pos[0], r.pos[1], r.pos[2]}, truth), 0);
                ASSERT_NE(TpEcefToLla(TpEcef{f.pos[0], f.pos[1], f.pos[2]}, fix), 0);
                fix.hgt = truth.hgt;
                refWorst = std::max(refWorst, TpGeoHorizontalDistance(fix, truth));
            }
    std::printf(
        "rnx2rtkp in the canyon: %d fixes, worst %.1f m horizontally\n", refInside, refWorst);
    EXPECT_GE(refInside, kTunnelLength - 2);
    EXPECT_GT(refWorst, 20.0);
}

INSTANTIATE_TEST_SUITE_P(Satellites, DrCanyon, ::testing::Values(3, 4, 5),
    [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "Satellites"; });

// A drive along a built-in road segment (the 4 km one-way road at 68.78 degrees) through a 30 s
// tunnel without sensors. Every fix on the road feeds dead reckoning the point on the road's
// centre line (10 m along and across this heading) and the road's heading along the travel; the
// first fixes after the tunnel are matched too (the re-position check: 5 m), and the update
// runs again with them. The truth drives on the centre line; the fixes after the exit stay
// within 3.5 m of it (the satellites alone: 3.3 m, their cross-track error 0.2 to 0.8 m larger),
// the fed location one second old moved along the velocity to the epoch it enters.
TEST(DrTrack, FixesOnABuiltInRoadAreMatchedToItsCentreLine)
{
    const TpPeRoadSegmentTable& table = TpPeRoadSegments();
    TpPeRoadSegmentData d;
    TpPeDecodeRoadSegment(*table.GetRecord(0), &d);
    TpPeRoadSegment road;
    road.Build(d);
    const double h = d.headingDeg * M_PI / 180.0;
    TpLla start;
    TpGeoOffsetLla(
        start, TpLla{d.lat, d.lon, 40.0}, TpNed{200.0 * std::cos(h), 200.0 * std::sin(h), 0.0});
    char receiver[96];
    std::snprintf(receiver, sizeof receiver, "%.7f,%.7f,40,%.2f", start.lat, start.lon,
        static_cast<double>(d.headingDeg));
    const TunnelDrive drive("stop:12 go:15:83", "--tunnel 40:30", receiver);
    // Metres right of the centre line.
    auto across = [&](double lat, double lon) {
        TpNed n;
        TpGeoDelta(n, TpLla{lat, lon, 40.0}, TpLla{d.lat, d.lon, 40.0}, true);
        return -n.n * std::sin(h) + n.e * std::cos(h);
    };
    NavScenRig rig(drive.sc);
    const uint32_t lms0 = drive.sc.epochs.front().lms;
    int fed = 0, repositioned = 0, after = 0;
    double worstAfter = 0.0, worstFedAcross = 0.0, firstExit = -1.0;
    for (size_t k = 0; k < drive.sc.epochs.size(); ++k) {
        rig.Step(k, 0.5);
        const int t = static_cast<int>((drive.sc.epochs[k].lms - lms0) / 1000u);
        const TpPeKfPosition& p = rig.kf.GetPosition();
        const TpPeDr::Location& loc = rig.kf.Dr().GetLocation();
        if (rig.kf.Dr().IsLocationValid() && loc.source == 3 && loc.lms == drive.sc.epochs[k].lms) {
            worstFedAcross = std::max(worstFedAcross, std::fabs(across(loc.lat, loc.lon)));
            if (loc.hUnc1 == 10.0 && loc.hUnc2 == 10.0)
                ++fed;
        }
        if (t < kTunnelStart + kTunnelLength || p.valid == 0)
            continue;
        const double e = HorizontalError(drive.sc, k, p);
        if (firstExit < 0.0)
            firstExit = e;
        worstAfter = std::max(worstAfter, e);
        ++after;
        if (t < kTunnelStart + kTunnelLength + 3) {
            EXPECT_EQ(loc.source, 3) << t;
        }
    }
    repositioned = static_cast<int>(rig.kf.RepositionCount());
    const TpPeDr::Value& heading = rig.kf.Dr().Heading();
    std::printf("road: %d fixes fed, %d re-positioned, fed points within %.2f m of the centre "
                "line; first fix after the tunnel %.1f m, worst after it %.1f m; heading fed "
                "%.2f deg\n",
        fed, repositioned, worstFedAcross, firstExit, worstAfter, heading.value);
    EXPECT_GT(fed, 50);
    EXPECT_GE(repositioned, 1);
    EXPECT_LE(repositioned, 6) << "only the first fixes after the tunnel";
    // The table's segment is straight on a sphere: 1.3 km along it its centre line lies 2 m off
    // the true straight line the route drives.
    EXPECT_LT(worstFedAcross, 2.5);
    EXPECT_GT(after, 20);
    EXPECT_LT(worstAfter, 3.5);
    EXPECT_NEAR(heading.value, d.headingDeg, 0.01);
    EXPECT_DOUBLE_EQ(heading.unc, 10.0);
}

// The averages of the first 12 fixes of a drive at 15 m/s heading 60 degrees (the speed and
// track filter on with the phone's sensors): the mean speed and track on the truth (the mean
// track starts from the first track: from no variance it would stay at north), the count of the
// fixes that went in, and fresh only while one went in.
TEST(SpeedTrackEarly, AveragesOfTheFirstFixesFollowTheDrive)
{
    const TunnelDrive drive("go:15:95", "");
    NavScenRig rig(drive.sc);
    const uint32_t lms0 = drive.sc.epochs.front().lms;
    int fresh = 0, freshLate = 0;
    for (size_t k = 0; k < 30; ++k) {
        const int t = static_cast<int>((drive.sc.epochs[k].lms - lms0) / 1000u);
        if (k > 0)
            for (const TpExtSensorData& r : SecondOfRecords(drive.events, (t - 1) * 1000, t * 1000))
                rig.kf.SetSensorData(r);
        rig.Step(k, 0.5);
        const TpPeSfState& sf = rig.kf.SpeedTrackState();
        fresh += sf.earlyFresh;
        freshLate += sf.earlyFresh != 0 && sf.earlyCount > 1 ? 1 : 0;
    }
    const TpPeSfState& sf = rig.kf.SpeedTrackState();
    std::printf("first fixes: mean speed %.2f m/s, mean track %.2f deg over %u fixes\n",
        sf.earlySpeed, sf.earlyTrack * 180.0 / M_PI, sf.earlyCount);
    EXPECT_EQ(sf.earlyValid, 1);
    EXPECT_GE(sf.earlyCount, 12u);
    EXPECT_LE(sf.earlyCount, 13u);
    EXPECT_NEAR(sf.earlySpeed, 15.0, 0.3);
    EXPECT_NEAR(sf.earlyTrack * 180.0 / M_PI, 60.0, 2.0);
    EXPECT_EQ(sf.earlyFresh, 0);
    EXPECT_GE(fresh, 1);
    EXPECT_EQ(freshLate, 0) << "fresh only while one fix went in";
}

// The uncertainties of a location fed from the reference track, at the edges of the heading
// bands: 10 m across and 30 m along a road near north or south, the other way round near east
// or west, 10 and 10 on a slanting road; kind 3 and kind 2 in its latitude band.
TEST(DrTrack, FedUncertaintiesFollowTheRoadsHeading)
{
    struct Case {
        int32_t kind;
        double lat, deg;
        double first, second, g;
    };
    const Case cases[] = {
        {1, 48.1, 0.0, 10, 30, 10},
        {1, 48.1, 14.99, 10, 30, 10},
        {1, 48.1, 15.0, 10, 10, 10},
        {1, 48.1, 345.0, 10, 30, 10},
        {1, 48.1, 360.0, 10, 30, 10},
        {1, 48.1, 149.99, 10, 10, 10},
        {1, 48.1, 150.0, 10, 30, 10},
        {1, 48.1, 205.0, 10, 30, 10},
        {1, 48.1, 205.01, 10, 10, 10},
        {1, 48.1, 75.0, 30, 10, 10},
        {1, 48.1, 104.99, 30, 10, 10},
        {1, 48.1, 105.0, 10, 10, 10},
        {1, 48.1, 260.0, 30, 10, 10},
        {1, 48.1, 290.0, 30, 10, 10},
        {1, 48.1, 290.01, 10, 10, 10},
        {3, 48.1, 0.0, 30, 1, 10},
        {2, 37.2030, 90.0, 1, 30, 1},
        {2, 37.2047, 90.0, 30, 10, 10}, // past the band: by the heading
        {4, 48.1, 68.78, 10, 10, 10},
    };
    for (const Case& c : cases) {
        double first = 0.0, second = 0.0, g = 0.0;
        TpPeTrackFeedUncertainties(c.kind, c.lat, c.deg, &first, &second, &g);
        EXPECT_EQ(first, c.first) << c.kind << " " << c.lat << " " << c.deg;
        EXPECT_EQ(second, c.second) << c.kind << " " << c.lat << " " << c.deg;
        EXPECT_EQ(g, c.g) << c.kind << " " << c.lat << " " << c.deg;
    }
}

} // namespace
