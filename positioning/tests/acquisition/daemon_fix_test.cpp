// A first fix by the daemon on the simulated chip, end to end: the daemon as a process on the
// chip's TCP link, a reference position and time given through its LCS socket as the platform
// gives them, then one fix request. The chip's satellites are acquired and tracked, their
// ephemerides decoded from the subframes they send, and the position report that reaches the
// socket is compared with the scenario's receiver and time. The modem side of the control plane
// then asks the tracking receiver for measurements and gets the chip's satellites (read by
// libxml2) with their code phase, Doppler and strength against the truth at the report's time.
#include "sky_daemon.h"

#include "cplane_modem.h"
#include "cplane_xml_util.h"
#include "normal_equations.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace skytest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The range a receiver at the scenario's place measures from a satellite at GPS time towS,
// computed here from the orbit's elements on their own: the signal left the satellite one
// transit time earlier, and the earth turned under it meanwhile.
struct Geo {
    double rx[3] = {};
    double lat = 0.0, lon = 0.0;
};

Geo Receiver(const TpChipScenario& s)
{
    constexpr double kA = 6378137.0, kE2 = 6.69437999014e-3;
    Geo g;
    g.lat = s.latDeg * kPi / 180.0;
    g.lon = s.lonDeg * kPi / 180.0;
    const double n = kA / std::sqrt(1 - kE2 * std::sin(g.lat) * std::sin(g.lat));
    g.rx[0] = (n + s.altM) * std::cos(g.lat) * std::cos(g.lon);
    g.rx[1] = (n + s.altM) * std::cos(g.lat) * std::sin(g.lon);
    g.rx[2] = (n * (1 - kE2) + s.altM) * std::sin(g.lat);
    return g;
}

// Earth-fixed position at the time of sending t (GPS seconds of the scenario's week), in
// the earth-fixed frame of the time of reception, `transit` seconds later.
void SatAt(const TpChipScenario::Orbit& o, uint32_t week, double t, double transit, double* out)
{
    constexpr double kMu = 3.986005e14, kOmegaE = 7.2921151467e-5;
    const double tk = (static_cast<double>(week) - o.week) * 604800.0 + t - o.toaS;
    const double a = o.sqrtA * o.sqrtA;
    const double mk = o.m0Rad + std::sqrt(kMu / (a * a * a)) * tk;
    double ek = mk;
    for (int i = 0; i < 30; ++i)
        ek = mk + o.e * std::sin(ek);
    const double nu = std::atan2(std::sqrt(1.0 - o.e * o.e) * std::sin(ek), std::cos(ek) - o.e);
    const double r = a * (1.0 - o.e * std::cos(ek));
    const double x = r * std::cos(nu + o.omegaRad), y = r * std::sin(nu + o.omegaRad);
    const double node
        = o.omega0Rad + (o.omegaDotRadS - kOmegaE) * tk - kOmegaE * o.toaS - kOmegaE * transit;
    out[0] = x * std::cos(node) - y * std::cos(o.inclinationRad) * std::sin(node);
    out[1] = x * std::sin(node) + y * std::cos(o.inclinationRad) * std::cos(node);
    out[2] = y * std::sin(o.inclinationRad);
}

// What the chip's ranges make of the receiver's place: each satellite's range as the chip
// sends it, less the atmosphere it crossed (which a receiver takes off with its models),
// against the true one, and the north, east and up offset (m) a least-squares fix on those
// ranges lands at. Zero when the chip's ranges are true.
std::array<double, 3> ChipRangeOffset(const TpChipScenario& s, double towS)
{
    constexpr double kC = 299792458.0;
    TpChipModel chip(s);
    const Geo g = Receiver(s);
    const double bias = s.clockBiasNs * 1e-9 + s.clockDriftPpb * 1e-9 * (towS - s.gpsTowS);
    tpshell::NormalEquations4 eq;
    for (const TpChipScenario::Orbit& o : s.orbits) {
        const TpChipSatTruth t = chip.Truth(o.prn, towS);
        if (!t.visible)
            continue;
        double transit = 0.07, p[3] = {}, d[3] = {}, range = 0.0;
        for (int i = 0; i < 5; ++i) {
            SatAt(o, s.gpsWeek, towS - transit, transit, p);
            for (int k = 0; k < 3; ++k)
                d[k] = p[k] - g.rx[k];
            range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            transit = range / kC;
        }
        const double error = (t.pseudorangeS - bias) * kC - t.tropoM - t.ionoM - range;
        // Unit vector to the satellite in north, east, up.
        const double e = -std::sin(g.lon) * d[0] + std::cos(g.lon) * d[1];
        const double n = -std::sin(g.lat) * std::cos(g.lon) * d[0]
            - std::sin(g.lat) * std::sin(g.lon) * d[1] + std::cos(g.lat) * d[2];
        const double u = std::cos(g.lat) * std::cos(g.lon) * d[0]
            + std::cos(g.lat) * std::sin(g.lon) * d[1] + std::sin(g.lat) * d[2];
        const double row[4] = {-n / range, -e / range, -u / range, 1.0};
        eq.Add(row, error);
    }
    eq.Solve();
    return {eq.z[0], eq.z[1], eq.z[2]};
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The six-character columns of the log line that starts with `label`: a number each, NaN for
// a column without data ("--").
std::vector<double> RowOf(const std::string& log, const std::string& label)
{
    std::vector<double> values;
    const size_t at = log.find(label);
    if (at == std::string::npos)
        return values;
    const size_t end = log.find('\n', at);
    const std::string row = log.substr(at + label.size(), end - at - label.size());
    for (size_t pos = 0; pos + 6 <= row.size(); pos += 6) {
        const std::string cell = row.substr(pos, 6);
        values.push_back(cell.find("--") != std::string::npos ? NAN : std::atof(cell.c_str()));
    }
    return values;
}

// The start was classified once with the time and position the LCS socket gave and no orbits,
// and after the first fix the initial data analysis lists the chip's visible satellites at
// their elevations, the age of the ephemerides they broadcast, and the distance of the given
// position (the receiver's own) from the fix.
void ExpectStartupReport(
    const std::string& log, const TpChipScenario& s, double fixTowS, double fixErrorM)
{
    EXPECT_EQ(CountOf(log, "TPL_Startup Type: "), 1u);
    EXPECT_NE(log.find("Tim[T],Osc[F],Pos[T],Eph[F]"), std::string::npos);
    EXPECT_EQ(CountOf(log, "TpPeManager::Initial data analysis  v1.0"), 1u);
    EXPECT_EQ(CountOf(log, "TpPeManager::End Initial data analysis"), 1u);
    const size_t at = log.find("TpPeManager::Initial data analysis");
    const std::string report = at == std::string::npos ? std::string() : log.substr(at, 2000);
    const std::vector<double> ids = RowOf(log, "Visible SvIds: ");
    const std::vector<double> elevations = RowOf(log, "Elev(deg): ");
    const std::vector<double> ages = RowOf(log, "Broadcast Eph Age(hrs): ");
    ASSERT_GE(ids.size(), 4u) << report;
    ASSERT_EQ(elevations.size(), ids.size()) << report;
    ASSERT_EQ(ages.size(), ids.size()) << report;
    TpChipModel chip(s);
    int withEph = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] > 32)
            continue; // GLONASS and SBAS: the chip's truth below is kept for GPS satellites
        const TpChipSatTruth truth = chip.Truth(static_cast<int>(ids[i]), fixTowS);
        EXPECT_NEAR(elevations[i], truth.elevationDeg, 2.0) << "satellite " << ids[i] << "\n"
                                                            << report;
        if (std::isnan(ages[i]))
            continue;
        ++withEph;
        // The chip broadcasts a new ephemeris every two hours.
        EXPECT_LE(std::fabs(ages[i]), 2.05) << "satellite " << ids[i] << "\n" << report;
    }
    EXPECT_GE(withEph, 4) << report;
    const size_t horz = log.find("HorzErr:");
    ASSERT_NE(horz, std::string::npos) << report;
    EXPECT_NEAR(std::atof(log.c_str() + horz + 8), fixErrorM, 1.0) << report;
}

// The modem connects and asks for one set of measurements (SET-assisted, 57 m within 120 s).
void AskForMeasurements(const std::string& socketPath, std::unique_ptr<Modem>* connected)
{
    ASSERT_TRUE(WaitFor([&] {
        *connected = std::make_unique<Modem>(socketPath);
        return (*connected)->fd >= 0;
    })) << "the daemon never listened on its control-plane socket";
    const Modem& modem = **connected;
    std::string piece;
    ASSERT_TRUE(modem.Receive(&piece, nullptr, 5000));
    EXPECT_EQ(piece, "AT+CPOSR=1");
    ASSERT_TRUE(modem.Receive(&piece, nullptr, 5000));
    EXPECT_EQ(piece, "AT+CMTLR=1");
    modem.Send("+CPOSR: <?xml version=\"1.0\"?><pos><pos_meas><RRLP_meas><RRLP_pos_instruct>"
               "<RRLP_method_type><ms_assisted><method_accuracy><uncertainty>20</uncertainty>"
               "</method_accuracy></ms_assisted></RRLP_method_type><resp_time_seconds>120"
               "</resp_time_seconds><mult_sets literal=\"one\"/></RRLP_pos_instruct></RRLP_meas>"
               "</pos_meas></pos>\x1A");
}

// The measurement document the modem got: each satellite in view of the chip at the report's
// time of week, its code phase, Doppler and C/N0 near the chip's truth there (the report's time
// is the receiver's own, known to about 12 ms, over which a range moves up to 10 m).
void ExpectMeasurementDocument(const Modem& modem, const TpChipScenario& s)
{
    std::string measurement;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (measurement.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string doc = ReceiveCposDocument(modem, 1000);
        if (doc.find("<GPS_meas>") != std::string::npos)
            measurement = doc;
    }
    ASSERT_FALSE(measurement.empty()) << "no measurement document within 40 s";
    XmlDoc doc(measurement);
    ASSERT_NE(doc.doc, nullptr) << measurement;
    const int count = doc.Count("/pos/GPS_meas/meas_params");
    printf("measurement document with %d satellites at time of week %s ms\n", count,
        doc.Get("/pos/GPS_meas/ref_time_only/tow_msec").c_str());
    ASSERT_GE(count, 4) << measurement;
    const double towS = std::stod(doc.Get("/pos/GPS_meas/ref_time_only/tow_msec")) / 1000.0;
    EXPECT_GT(towS, s.gpsTowS);
    const TpChipModel chip(s);
    for (int i = 1; i <= count; ++i) {
        const std::string at = "/pos/GPS_meas/meas_params[" + std::to_string(i) + "]/";
        const int prn = std::stoi(doc.Get(at + "sat_id")) + 1;
        const TpChipSatTruth truth = chip.Truth(prn, towS);
        ASSERT_TRUE(truth.visible) << "PRN " << prn << " is not in view";
        const double sentMs = (towS - truth.pseudorangeS) * 1e3;
        const double trueChips = std::fmod((1.0 - (sentMs - std::floor(sentMs))) * 1023.0, 1023.0);
        const double chips = std::stoi(doc.Get(at + "whole_chips"))
            + std::stoi(doc.Get(at + "fract_chips")) / 1024.0;
        const double chipErr = std::remainder(chips - trueChips, 1023.0);
        const double dopplerHz = std::stoi(doc.Get(at + "dopl")) * 0.2;
        const double trueDopplerHz = truth.doppler * 1575420000.0;
        const int cn0 = std::stoi(doc.Get(at + "carr2_noise"));
        printf("PRN %02d: chips %8.3f (truth %8.3f), Doppler %8.1f Hz (truth %8.1f), C/N0 %d + 4 "
               "(truth %.1f)\n",
            prn, chips, trueChips, dopplerHz, trueDopplerHz, cn0, truth.signalDbm + 174.0);
        EXPECT_LT(std::fabs(chipErr), 0.06) << "PRN " << prn; // 0.06 chip is about 18 m
        EXPECT_LT(std::fabs(dopplerHz - trueDopplerHz), 10.0) << "PRN " << prn;
        if (truth.signalDbm < -130.0)
            EXPECT_NEAR(truth.signalDbm + 174.0 - 4.0, cn0, 2.0) << "PRN " << prn;
    }
}

// Both cases run on real time. The chip and the daemon can share protocol time run faster
// (timeScale, ZJX_TIME_SCALE in both environments), which brings the first fix to 13 s and a
// minute of tracking to 25 s on a quiet machine; but the chip's time runs on while a loaded
// machine holds the daemon back, so the daemon falls behind its chip (reports late, seconds
// missed, then no fix), and the tests must hold under load.
struct DaemonFix : SkyDaemon { };
using DaemonTrack = DaemonFix;

TEST_F(DaemonFix, FirstFixFromTheChipsSatellitesMatchesTheReceiverAndItsTime)
{
    const auto chipStart = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(
        Launch(true, "cp-socket-path=\"" + (dir / "3gpp.socket") + "\" cp-guard-time-sec=\"2\""));
    const auto requested = std::chrono::steady_clock::now();
    // Owner 7, a single fix within 300 s, 50 m wanted.
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(7).Int(300).Int(50).bytes));
    // The network asks for measurements of the same cold start.
    std::unique_ptr<Modem> modem;
    ASSERT_NO_FATAL_FAILURE(AskForMeasurements(dir / "3gpp.socket", &modem));

    Reported fix;
    bool got = false;
    lcstest::Event event;
    const auto deadline = requested + std::chrono::seconds(150);
    while (!got && std::chrono::steady_clock::now() < deadline) {
        if (!client->Receive(&event, nullptr, 1000) || event.id != LCSAPI_ONPOSITION)
            continue;
        ASSERT_GE(event.payloads.size(), 2u);
        ASSERT_EQ(event.payloads[1].size(), static_cast<size_t>(LCSAPI_LOCATION_SIZE));
        fix = ReadLocation(event.payloads[1]);
        got = fix.valid;
    }
    const auto at = std::chrono::steady_clock::now();
    const double ttffS = std::chrono::duration<double>(at - requested).count() * timeScale;
    const double chipS = std::chrono::duration<double>(at - chipStart).count() * timeScale;
    if (!got) {
        const std::string log = Quit();
        FAIL() << "no valid fix in " << ttffS << " s; the daemon's log ends:\n"
               << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    }

    // Horizontal error on the local sphere, vertical against the scenario's height.
    const double latRad = scenario.latDeg * kPi / 180.0;
    const double north = (fix.latitude - scenario.latDeg) * kPi / 180.0 * 6371000.0;
    const double east
        = (fix.longitude - scenario.lonDeg) * kPi / 180.0 * 6371000.0 * std::cos(latRad);
    const double horizontal = std::hypot(north, east);
    const double vertical = fix.height - scenario.altM;
    // The fix's GPS time against the chip's: the scenario's time at power-up plus the chip's
    // run time when the report came (the report is at most a few seconds old).
    const double fixTowS = fix.towMs / 1000.0;
    const double chipTowS = scenario.gpsTowS + chipS;
    printf("first fix %.1f s (chip time) after the request (%.1f s after the chip's power-up), %u "
           "satellites "
           "used, horizontal error %.1f m, vertical error %.1f m, time %.3f s behind the chip's\n",
        ttffS, chipS, fix.used, horizontal, vertical, chipTowS - fixTowS);

    printf("estimated accuracy %u m\n", fix.accuracy);
    // A true fix on the chip's ranges sits where they put it (the receiver itself when the
    // chip's ranges are true); the fix must sit there. The chip's signals cross a troposphere
    // that the engine takes off every range with a model of its own; the two differ by
    // decimetres at the zenith and a metre or two at 5 degrees, so the vertical bound is the
    // horizontal one.
    const std::array<double, 3> off = ChipRangeOffset(scenario, fixTowS);
    const double modelled = std::hypot(north - off[0], east - off[1]);
    printf("the chip's ranges put a true fix %.1f m north, %.1f m east, %.1f m up of the "
           "receiver; the fix is %.1f m horizontally and %.1f m vertically from there "
           "(estimated accuracy %u m)\n",
        off[0], off[1], off[2], modelled, vertical - off[2], fix.accuracy);
    EXPECT_GE(fix.used, 4u);
    EXPECT_LT(modelled, 15.0);
    EXPECT_LT(std::fabs(vertical - off[2]), 15.0);
    EXPECT_LT(horizontal, std::hypot(off[0], off[1]) + 15.0);
    EXPECT_EQ(fix.week, scenario.gpsWeek);
    EXPECT_GT(fixTowS, scenario.gpsTowS);
    EXPECT_LT(chipTowS - fixTowS, 5.0);
    EXPECT_GT(chipTowS - fixTowS, -1.0);
    ExpectMeasurementDocument(*modem, scenario);
    EXPECT_TRUE(client->Write(Msg(LCSAPI_STOPREQ).Int(7).bytes));
    const std::string log = Quit();
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
    ExpectStartupReport(log, scenario, fixTowS, horizontal);
}

// Tracking as the platform drives it: an assisted start over the LCS socket, then fixes every
// second for more than a minute of chip time. Every report after the first valid one must be
// valid, one chip second after the last, and within its own stated accuracy of where the
// chip's ranges put a true fix (its vertical within the troposphere the engine takes off).
TEST_F(DaemonTrack, TracksAtOneHertzWithEveryReportValidAndWithinItsStatedError)
{
    ASSERT_NO_FATAL_FAILURE(Launch(true));
    // Owner 7, a fix every 1000 ms, 50 m wanted.
    ASSERT_TRUE(client->Write(Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes));

    const double latRad = scenario.latDeg * kPi / 180.0;
    std::vector<Reported> fixes;
    int invalid = 0, before = 0;
    lcstest::Event event;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    // 65 reports after the first valid one: 64 chip seconds of tracking.
    while (fixes.size() < 65 && std::chrono::steady_clock::now() < deadline) {
        if (!client->Receive(&event, nullptr, 1000) || event.id != LCSAPI_ONPOSITION)
            continue;
        ASSERT_GE(event.payloads.size(), 2u);
        ASSERT_EQ(event.payloads[1].size(), static_cast<size_t>(LCSAPI_LOCATION_SIZE));
        const Reported fix = ReadLocation(event.payloads[1]);
        if (fixes.empty() && !fix.valid) {
            ++before;
            continue;
        }
        if (!fix.valid) {
            ++invalid;
            continue;
        }
        fixes.push_back(fix);
    }
    const std::string tail = [&] {
        if (fixes.size() >= 65 && invalid == 0)
            return std::string();
        const std::string log = Quit();
        return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }();
    ASSERT_GE(fixes.size(), 65u) << "only " << fixes.size() << " valid reports; log ends:\n"
                                 << tail;
    EXPECT_EQ(invalid, 0) << "reports not valid once tracking, of " << fixes.size() + invalid
                          << "; log ends:\n"
                          << tail;
    double worstH = 0.0, worstV = 0.0, worstRatio = 0.0;
    uint32_t skipped = 0, coasted = 0;
    for (size_t i = 0; i < fixes.size(); ++i) {
        const Reported& fix = fixes[i];
        const double fixTowS = fix.towMs / 1000.0;
        // From the second report on, reports fall on the whole chip seconds of the fix cycle.
        if (i > 1) {
            const uint32_t step = fix.towMs - fixes[i - 1].towMs;
            EXPECT_EQ(step % 1000u, 0u) << "report " << i;
            EXPECT_GE(step, 1000u) << "report " << i;
            skipped += step / 1000u - 1u;
        }
        EXPECT_EQ(fix.week, scenario.gpsWeek);
        // The engine coasts through an epoch without measurements (an estimated fix on no
        // satellite): the one whose heartbeat came early, when the chip moved its heartbeat
        // onto the first fix's grid before the channels' next reports. Once per session.
        if (fix.used == 0)
            ++coasted;
        else
            EXPECT_GE(fix.used, 4u) << "report " << i << " at " << fix.towMs << " ms";
        const std::array<double, 3> off = ChipRangeOffset(scenario, fixTowS);
        const double north = (fix.latitude - scenario.latDeg) * kPi / 180.0 * 6371000.0;
        const double east
            = (fix.longitude - scenario.lonDeg) * kPi / 180.0 * 6371000.0 * std::cos(latRad);
        const double horizontal = std::hypot(north - off[0], east - off[1]);
        const double vertical = std::fabs(fix.height - scenario.altM - off[2]);
        EXPECT_LE(horizontal, static_cast<double>(fix.accuracy))
            << "report " << i << " at " << fixTowS << " s: " << horizontal
            << " m from the truth, stated " << fix.accuracy << " m";
        EXPECT_LT(vertical, 15.0) << "report " << i;
        worstH = std::max(worstH, horizontal);
        worstV = std::max(worstV, vertical);
        worstRatio = std::max(worstRatio, horizontal / std::max(1u, fix.accuracy));
    }
    // Every chip second has its report: the chip's heartbeat closes each epoch on its own
    // chip time, after the channel reports of that epoch on the same link, so a daemon that
    // runs late (a loaded machine) reports late but misses no epoch.
    const double spanS = (fixes.back().towMs - fixes.front().towMs) / 1000.0;
    EXPECT_GE(spanS, 60.0);
    EXPECT_EQ(skipped, 0u) << "seconds without a report";
    EXPECT_LE(coasted, 1u) << "reports on no satellite";
    printf("%zu valid reports at 1 Hz over %.0f chip seconds (%d before the first valid one, %u "
           "seconds without a report, %u coasted on no satellite); worst horizontal error %.1f m "
           "(%.2f of its stated accuracy), worst vertical %.1f m\n",
        fixes.size(), spanS, before, skipped, coasted, worstH, worstRatio, worstV);
    if (tail.empty()) {
        EXPECT_TRUE(client->Write(Msg(LCSAPI_STOPREQ).Int(7).bytes));
        const std::string log = Quit();
        EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
    }
}

// An engine restart over a new link: tracking stopped (the engine unloads and the daemon
// closes the chip link), then started again (a new engine on a new link starts the chip from its
// reset request). The chip keeps running with its own time across the links, so the new engine
// meets a chip whose counts did not start at zero; its fixes must come back valid, on the chip's
// running time and within their stated accuracy of where the chip's ranges put a true fix.
TEST_F(DaemonTrack, RestartedEngineTracksAgainOverANewLinkOnTheChipsTime)
{
    const auto chipStart = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(Launch(true));
    const double latRad = scenario.latDeg * kPi / 180.0;
    // Valid reports of one session, checked against the truth as they come.
    auto track = [&](int32_t owner, size_t wanted, int seconds) {
        size_t valid = 0, coasted = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (valid < wanted && std::chrono::steady_clock::now() < deadline) {
            Reported fix;
            if (!NextLocation(*client, &fix))
                continue;
            if (!fix.valid)
                continue;
            ++valid;
            const double fixTowS = fix.towMs / 1000.0;
            const double chipS
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - chipStart)
                      .count();
            EXPECT_EQ(fix.week, scenario.gpsWeek) << "owner " << owner;
            // At most one coasted epoch (no satellite), as in the tracking test above.
            if (fix.used == 0)
                EXPECT_LE(++coasted, 1u) << "owner " << owner;
            else
                EXPECT_GE(fix.used, 4u) << "owner " << owner;
            // On the chip's running time: a few seconds old at most.
            EXPECT_LT(scenario.gpsTowS + chipS - fixTowS, 5.0) << "owner " << owner;
            EXPECT_GT(scenario.gpsTowS + chipS - fixTowS, -1.0) << "owner " << owner;
            const std::array<double, 3> off = ChipRangeOffset(scenario, fixTowS);
            const double north = (fix.latitude - scenario.latDeg) * kPi / 180.0 * 6371000.0;
            const double east
                = (fix.longitude - scenario.lonDeg) * kPi / 180.0 * 6371000.0 * std::cos(latRad);
            EXPECT_LE(std::hypot(north - off[0], east - off[1]), static_cast<double>(fix.accuracy))
                << "owner " << owner << " at " << fixTowS << " s";
            // A session's first fix may rest on the wide code search's ranges alone: with eight
            // of them the altitude rules add no height measurement, so its height is held only to
            // what the filter takes as a valid fix; the fixes after it to 15 m.
            EXPECT_LT(std::fabs(fix.height - scenario.altM - off[2]), valid == 1 ? 400.0 : 15.0)
                << "owner " << owner << ", fix " << valid;
        }
        return valid;
    };

    ASSERT_TRUE(client->Write(Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes));
    ASSERT_EQ(track(7, 5, 150), 5u) << "no tracking before the restart";
    ASSERT_TRUE(client->Write(Msg(LCSAPI_STOPREQ).Int(7).bytes));
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(dir / "packets").find("link closed") != std::string::npos; }, 60000))
        << "the engine kept the chip's link after its session ended";

    ASSERT_TRUE(client->Write(Msg(LCSAPI_PERIODIC).Int(8).Int(1000).Int(50).bytes));
    const size_t after = track(8, 10, 150);
    EXPECT_TRUE(client->Write(Msg(LCSAPI_STOPREQ).Int(8).bytes));
    const std::string log = Quit();
    EXPECT_EQ(after, 10u) << "no tracking after the restart; the daemon's log ends:\n"
                          << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
    // One chip, two links: the one closed at the restart and the one closed at the end.
    const std::string packets = FinishChip();
    size_t links = 0;
    for (size_t at = 0; (at = packets.find("link closed", at)) != std::string::npos; ++at)
        ++links;
    EXPECT_EQ(links, 2u);
}

} // namespace
