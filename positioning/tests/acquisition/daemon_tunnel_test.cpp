// Dead reckoning in the daemon, end to end: the navigation scenario generator writes a drive
// (55 s standing, then 15 m/s through a gentle bend onto a straight road) with the phone's
// sensors on it; the simulated chip's receiver follows the drive's truth and loses every
// satellite in a 30 s tunnel, while the sensor library stand-in, loaded by the daemon, replays
// the phone. The chip starts its time at the scenario's first epoch when the daemon resets it,
// and the stand-in replays from the daemon's start of scanning, which comes a few milliseconds
// before: one time base, to well within the one-second fix cycle. The daemon tracks at 1 Hz
// through its LCS socket; its reports are compared with the route's truth at their own time.
#include "sky_daemon.h"

#include "navscen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace skytest;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The chip's tunnel (chip seconds). The daemon's first fix comes about 40 s after the chip's
// start: the car stands for 55 s, so that the dead reckoning learns the sensors' biases at rest
// against fixes, then drives off, takes a gentle bend (20 degrees in 15 s) and goes straight
// into the tunnel. The gyro heading aligns on a steady track, three successive changes of the
// smoothed track of one sign: in the bend they all are, while on a dead straight road their
// signs are the range rates' noise (in 24 runs on a straight the alignment came 3 to 19 s
// after the car passed 3 m/s, once not in the 28 s before the tunnel).
constexpr double kTunnelStart = 85.0;
constexpr double kTunnelEnd = 115.0;

struct Report {
    double t = 0.0; // chip seconds (the report's time of week less the chip's start)
    bool valid = false;
    unsigned used = 0;
    double error = 0.0; // horizontal, m, against the truth
    double along = 0.0; // its part along the truth's velocity (negative: behind)
    double accuracy = 0.0;
};

struct DaemonTunnel : SkyDaemon {
    navscen::Scenario route;

    // The drive, the chip's path along its truth and its tunnel.
    void MakeRoute()
    {
        const std::string at = dir / "route";
        char options[512];
        snprintf(options, sizeof options,
            "--receiver route:%.3f,%.3f,%.0f,60 --route 'stop:55 go:15:10 turn:15:20:15 go:15:56' "
            "--duration 136"
            " --week %u --tow %.0f --clock-bias 0 --clock-drift 0 --sensors flat --gait drive "
            "--seed 1 > /dev/null",
            scenario.latDeg, scenario.lonDeg, scenario.altM, scenario.gpsWeek, scenario.gpsTowS);
        ASSERT_EQ(navscen::Generate(at, options), 0) << "the generator needs python3-numpy";
        ASSERT_TRUE(navscen::Load(at, &route));
        ASSERT_GT(route.rx.size(), 120u);
        ASSERT_NEAR(route.rx.front().tow, scenario.gpsTowS, 1e-6);
        char line[256];
        for (const navscen::RxTruth& r : route.rx) {
            snprintf(line, sizeof line, "path %.3f %.4f %.4f %.4f %.4f %.4f %.4f\n", r.tow,
                r.pos[0], r.pos[1], r.pos[2], r.vel[0], r.vel[1], r.vel[2]);
            extraScenario += line;
        }
        snprintf(line, sizeof line, "tunnel %.0f %.0f\n", kTunnelStart, kTunnelEnd);
        extraScenario += line;
    }

    // Horizontal distance of a reported place from the route's truth at a time of week, and
    // its part along the way the receiver goes.
    double ErrorAt(const Reported& fix, double* along) const
    {
        const double tow = fix.towMs / 1000.0;
        const navscen::RxTruth* near = &route.rx.front();
        for (const navscen::RxTruth& r : route.rx)
            if (std::fabs(r.tow - tow) < std::fabs(near->tow - tow))
                near = &r;
        double truth[3];
        for (int i = 0; i < 3; ++i)
            truth[i] = near->pos[i] + near->vel[i] * (tow - near->tow);
        constexpr double kA = 6378137.0, kE2 = 6.69437999014e-3;
        const double lat = fix.latitude * kPi / 180.0, lon = fix.longitude * kPi / 180.0;
        const double n = kA / std::sqrt(1 - kE2 * std::sin(lat) * std::sin(lat));
        const double x[3] = {(n + fix.height) * std::cos(lat) * std::cos(lon),
            (n + fix.height) * std::cos(lat) * std::sin(lon),
            (n * (1 - kE2) + fix.height) * std::sin(lat)};
        const double d[3] = {x[0] - truth[0], x[1] - truth[1], x[2] - truth[2]};
        const double east = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
        const double north = -std::sin(lat) * std::cos(lon) * d[0]
            - std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
        const double ve = -std::sin(lon) * near->vel[0] + std::cos(lon) * near->vel[1];
        const double vn = -std::sin(lat) * std::cos(lon) * near->vel[0]
            - std::sin(lat) * std::sin(lon) * near->vel[1] + std::cos(lat) * near->vel[2];
        const double speed = std::hypot(ve, vn);
        *along = speed > 0.5 ? (east * ve + north * vn) / speed : 0.0;
        return std::hypot(east, north);
    }

    // Tracks at 1 Hz until a report at chip second `until` (or the deadline).
    std::vector<Report> Track(bool sensors, double until)
    {
        std::vector<Report> reports;
        if (sensors) {
            const std::string daemonPath = Env("TPGPSAPP");
            daemonEnvironment = {"ZJX_SENSORS_SCENARIO=" + (dir / "route/sensors.txt"),
                "LD_LIBRARY_PATH="
                    + std::filesystem::path(daemonPath).parent_path().parent_path().string()
                    + "/lib"};
        }
        const std::string keys = sensors ? "SensorsEnable=\"true\" SensorsStart=\"true\" "
                                           "SensorsRawAcclGyroEnable=\"true\""
                                         : "SensorsEnable=\"false\"";
        Launch(true, keys);
        if (HasFatalFailure())
            return reports;
        EXPECT_TRUE(client->Write(Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes));
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(until) + 90);
        while (std::chrono::steady_clock::now() < deadline) {
            Reported fix;
            if (!NextLocation(*client, &fix))
                continue;
            if (fix.towMs == 0)
                continue;
            Report r;
            r.t = fix.towMs / 1000.0 - scenario.gpsTowS;
            r.valid = fix.valid;
            r.used = fix.used;
            r.accuracy = fix.accuracy;
            r.error = fix.valid ? ErrorAt(fix, &r.along) : 0.0;
            reports.push_back(r);
            if (r.t >= until)
                break;
        }
        EXPECT_TRUE(client->Write(Msg(LCSAPI_STOPREQ).Int(7).bytes));
        log = Quit();
        Keep(reports);
        return reports;
    }

    // With ZJX_KEEP_RUN_DIR set, the run's daemon log, the chip's packet record and the
    // reports against the truth stay in that folder for a look after the case.
    void Keep(const std::vector<Report>& reports) const
    {
        const char* keep = std::getenv("ZJX_KEEP_RUN_DIR");
        if (keep == nullptr || *keep == '\0')
            return;
        const std::filesystem::path to(keep);
        std::error_code failed;
        std::filesystem::create_directories(to, failed);
        ASSERT_FALSE(failed) << "cannot make " << to;
        WriteFile(to / "daemon.log", log);
        WriteFile(to / "packets", ReadFile(dir / "packets"));
        std::string text;
        char line[160];
        for (const Report& r : reports) {
            snprintf(line, sizeof line, "%.1f %d %u %.2f %.2f %.1f\n", r.t, r.valid, r.used,
                r.error, r.along, r.accuracy);
            text += line;
        }
        WriteFile(to / "reports", text);
    }

    std::string log;
};

void Print(const std::vector<Report>& reports)
{
    for (const Report& r : reports)
        printf("  t=%6.1f s valid=%d used=%2u error=%6.1f m (along %6.1f m) accuracy=%5.0f m\n",
            r.t, r.valid, r.used, r.error, r.along, r.accuracy);
}

// With the phone's sensors every second of the tunnel has a valid report carried by dead
// reckoning (no satellite in it), the one at the exit within the accuracy it states of the
// truth, a statement that grew from the tunnel's first second with the distance carried; after
// the exit the satellites fix again within 15 m.
TEST_F(DaemonTunnel, DeadReckoningCarriesTheReportsThroughTheTunnel)
{
    ASSERT_NO_FATAL_FAILURE(MakeRoute());
    const std::vector<Report> reports = Track(true, kTunnelEnd + 20.0);
    Print(reports);
    int before = 0, inside = 0, fixedInside = 0, after = 0;
    double beforeWorst = 0.0;
    const Report* entry = nullptr;
    const Report* exit = nullptr;
    const Report* back = nullptr;
    for (const Report& r : reports) {
        if (r.t >= kTunnelStart - 15.0 && r.t < kTunnelStart) {
            ++before;
            EXPECT_TRUE(r.valid) << "before the tunnel at " << r.t;
            beforeWorst = std::max(beforeWorst, r.error);
        } else if (r.t > kTunnelStart && r.t <= kTunnelEnd) {
            // From the tunnel's first second on (the report at its start still has the ranges
            // measured before it) to its end (ranges measured inside).
            ++inside;
            if (r.valid) {
                ++fixedInside;
                EXPECT_EQ(r.used, 0u) << "no satellite reaches the tunnel, at " << r.t;
                if (entry == nullptr)
                    entry = &r;
                exit = &r;
            }
        } else if (r.t > kTunnelEnd) {
            ++after;
            if (back == nullptr && r.valid && r.used >= 4 && r.error < 15.0)
                back = &r;
        }
    }
    printf("before the tunnel %d reports, worst %.1f m; in the tunnel %d of %d reports valid",
        before, beforeWorst, fixedInside, inside);
    if (exit != nullptr)
        printf(", at the exit (t=%.0f s) %.1f m from the truth, stated %.0f m (%.0f m at t=%.0f s)",
            exit->t, exit->error, exit->accuracy, entry->accuracy, entry->t);
    if (back != nullptr)
        printf("; back on satellites within 15 m %.0f s after the exit", back->t - kTunnelEnd);
    printf("\n");
    const std::string tail = log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    EXPECT_GE(before, 14) << tail;
    EXPECT_LT(beforeWorst, 15.0);
    EXPECT_GE(inside, 29) << tail;
    // A loaded machine may hand a cycle's sensor records over late; one second may go.
    EXPECT_GE(fixedInside, inside - 1) << tail;
    ASSERT_NE(exit, nullptr) << tail;
    EXPECT_GE(exit->t, kTunnelEnd - 1.0);
    EXPECT_LE(exit->error, exit->accuracy);
    EXPECT_GT(exit->accuracy, entry->accuracy) << "the stated accuracy grows in the tunnel";
    EXPECT_LT(exit->error, 40.0);
    ASSERT_NE(back, nullptr) << "no satellite fix after the tunnel\n" << tail;
    EXPECT_LT(back->t - kTunnelEnd, 15.0);
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
}

// Without sensors the same drive has no valid report inside the tunnel.
TEST_F(DaemonTunnel, WithoutSensorsTheTunnelHasNoFix)
{
    ASSERT_NO_FATAL_FAILURE(MakeRoute());
    const std::vector<Report> reports = Track(false, kTunnelStart + 15.0);
    Print(reports);
    int before = 0, inside = 0, fixedInside = 0;
    for (const Report& r : reports) {
        if (r.t >= kTunnelStart - 10.0 && r.t < kTunnelStart && r.valid)
            ++before;
        if (r.t > kTunnelStart && r.t <= kTunnelEnd) {
            ++inside;
            fixedInside += r.valid ? 1 : 0;
        }
    }
    printf("without sensors: %d valid reports in the 10 s before the tunnel, %d of %d in it\n",
        before, fixedInside, inside);
    EXPECT_GE(before, 9);
    EXPECT_GE(inside, 14);
    EXPECT_EQ(fixedInside, 0);
}

} // namespace
