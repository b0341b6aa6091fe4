// The SBAS ionospheric grid through the daemon on the simulated chip: a receiver under two
// geostationary satellites of the engine's SBAS table, in an ionosphere the chip puts on
// every range and whose grid the GEOs send. The daemon must search and track a GEO once its
// SBAS satellites may be searched, decode the grid-point masks and delays, and correct its
// ranges with the grid: the slant delays the filter takes are checked against the scenario's
// ionosphere in the same directions, and the fixes against the receiver.
#include "sky_daemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

using namespace skytest;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct SbasDaemon : SkyDaemon {
    TpChipIonosphere iono;
    SbasDaemon()
    {
        timeScale = 4;
        // Colorado: PRN 138 (107.3 degrees west) and PRN 135 (133 west) of the engine's table.
        scenario.latDeg = 39.74;
        scenario.lonDeg = -104.99;
        scenario.altM = 1600.0;
        iono.centreLatDeg = scenario.latDeg;
        iono.centreLonDeg = scenario.lonDeg;
        iono.verticalM = 9.0;
        iono.northMPerDeg = -0.15;
        iono.eastMPerDeg = 0.1;
        iono.givei = 5;
        char text[256];
        snprintf(text, sizeof text,
            "receiver %.2f %.2f %.1f\nsbas 138 -107.3\nsbas 135 -133.0\nsbas_iono %.2f %.2f "
            "%.2f %u\n",
            scenario.latDeg, scenario.lonDeg, scenario.altM, iono.verticalM, iono.northMPerDeg,
            iono.eastMPerDeg, iono.givei);
        extraScenario = text;
    }
};

} // namespace

TEST_F(SbasDaemon, GridFromTheGeosCorrectsTheRangesByTheTrueIonosphere)
{
    Reported last;
    ASSERT_NO_FATAL_FAILURE(
        LaunchToFirstFix(true, Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes, &last, 120.0));

    // SBAS satellites are searched from a minute of chip time on; the fixes run until a
    // minute and a half after that (160 s of the daemon's time from its start).
    const auto started = std::chrono::steady_clock::now();
    const auto window = std::chrono::duration<double>((160.0 - ReportedS(last)) / timeScale);
    int valid = 1;
    lcstest::Event event;
    while (std::chrono::steady_clock::now() - started < window) {
        if (!client->Receive(&event, nullptr, 1000) || event.id != LCSAPI_ONPOSITION
            || event.payloads.size() < 2
            || event.payloads[1].size() != static_cast<size_t>(LCSAPI_LOCATION_SIZE))
            continue;
        const Reported fix = ReadLocation(event.payloads[1]);
        if (fix.valid) {
            last = fix;
            ++valid;
        }
    }
    const std::string log = Quit();
    const std::string tail = log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    ASSERT_GT(valid, 10) << tail;
    EXPECT_NE(log.find("Ion. grid point mask"), std::string::npos) << tail;
    EXPECT_NE(log.find("Ion. dly corrections"), std::string::npos) << tail;

    // Every SBAS delay the filter took: the scenario's slant delay in that direction, within
    // the grid's eighth of a metre on the slant and the direction the fix gives.
    const std::string key = "WAASDATA Got iono parameters[az ";
    std::set<int> directions;
    int taken = 0;
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        double az = 0.0, el = 0.0, delay = 0.0;
        ASSERT_EQ(
            sscanf(log.c_str() + at + key.size(), "%lf el %lf]: Dly:%lf", &az, &el, &delay), 3)
            << log.substr(at, 80);
        const double truth = TpChipSlantDelayM(iono, scenario.latDeg, scenario.lonDeg, el, az);
        EXPECT_NEAR(delay, truth, 0.3) << log.substr(at, 80);
        directions.insert(static_cast<int>(az));
        ++taken;
    }
    printf("%d SBAS ionospheric delays taken in %zu directions, %d valid fixes\n", taken,
        directions.size(), valid);
    EXPECT_GE(directions.size(), 4u) << "the grid's delays never reached the fixes:\n" << tail;

    // The last fix: on the receiver.
    const double north = (last.latitude - scenario.latDeg) * kPi / 180.0 * 6371000.0;
    const double east = (last.longitude - scenario.lonDeg) * kPi / 180.0 * 6371000.0
        * std::cos(scenario.latDeg * kPi / 180.0);
    EXPECT_LT(std::hypot(north, east), 30.0) << last.latitude << " " << last.longitude;
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
}
