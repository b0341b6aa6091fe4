// Dead reckoning in the fixes: a generated drive through a tunnel with the phone's
// accelerometer and gyroscope, handed to the filter the way the platform's sensor adapter sends
// them (every second, 16 decimated samples per axis, the gyroscope in degrees per second,
// clockwise), against the route's truth; the same drive without sensors; and the feed's
// location and heading samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "TpExtSensorData.h"
#include "nav_scen_rig.h"
#include "nav_sky.h"
#include "navscen.h"
#include "tppe_kf.h"
#include "zjx/testing/scratch_dir.h"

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
    double exitAcc = 0.0; // the fix's own horizontal accuracy at the exit
    double after = 0.0;   // largest error from 10 s after the exit, m (1e9: no fix)
    bool drActive = false;
    double headingOff = 0.0; // largest reported heading off the truth in the tunnel, degrees
    double speedOff = 0.0;   // largest reported speed off the truth in the tunnel, m/s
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
    TunnelDrive(const std::string& route, const std::string& outage)
    {
        const std::string options = "--receiver route:48.1,11.5,520,60 --route \"" + route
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
            const double e = p.valid != 0 ? HorizontalError(sc, k, p) : 1e9;
            if (t >= kTunnelStart && t < kTunnelStart + kTunnelLength) {
                ++run.inside;
                if (p.valid == 0)
                    continue;
                ++run.fixesInside;
                run.worst = std::max(run.worst, e);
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
// epoch is a fix carried by dead reckoning, its error against the truth within three times the
// accuracy it reports; after the exit the satellites take over again. Without sensors the same
// drive has no fix in the tunnel at all (and the same fixes after it).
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
    };
    for (const Case& c : cases) {
        const TunnelDrive drive(c.route, c.outage);
        const TunnelRun with = drive.Run(true);
        std::printf("%s: %d of %d tunnel epochs fixed, exit error %.1f m (reported %.1f m), "
                    "worst %.1f m, after the exit %.1f m; heading within %.1f deg, speed within "
                    "%.2f m/s\n",
            c.name, with.fixesInside, with.inside, with.exitError, with.exitAcc, with.worst,
            with.after, with.headingOff, with.speedOff);
        EXPECT_LT(with.headingOff, 3.0) << c.name;
        EXPECT_LT(with.speedOff, 0.5) << c.name;
        EXPECT_TRUE(with.drActive) << c.name;
        EXPECT_EQ(with.inside, kTunnelLength) << c.name;
        EXPECT_EQ(with.fixesInside, with.inside) << c.name;
        EXPECT_LE(with.exitError, 3.0 * with.exitAcc) << c.name;
        EXPECT_LT(with.worst, 15.0) << c.name;
        EXPECT_LT(with.after, 5.0) << c.name;
        if (&c != &cases[0])
            continue;
        const TunnelRun without = drive.Run(false);
        std::printf("%s without sensors: %d of %d tunnel epochs fixed, after the exit %.1f m\n",
            c.name, without.fixesInside, without.inside, without.after);
        EXPECT_FALSE(without.drActive);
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

} // namespace
