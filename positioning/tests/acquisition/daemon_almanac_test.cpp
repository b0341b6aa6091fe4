// The almanac from the sky through the daemon on the simulated chip: the satellites send the
// almanac of the whole sky in subframes 4 and 5, starting a minute before the page that gives
// its reference time. The daemon's stored almanac entries learned from the navigation message
// must put each satellite where the scenario flies it, within the encoding's resolution,
// including satellites it never tracked (below the horizon).
#include "sky_daemon.h"

#include "TpUtlSlogCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

using namespace skytest;

namespace {

struct StoredAlmanac {
    int prn = 0;
    uint32_t source = 0;
    uint32_t toa = 0;
    uint16_t week = 0;
    double e = 0, i = 0, omegaDot = 0, sqrtA = 0, omega0 = 0, omega = 0, m0 = 0;
};

// The GPS almanac records (type 32) of an NV image: kind, number, health, then the elements.
std::vector<StoredAlmanac> AlmanacRecords(const std::string& image)
{
    std::vector<StoredAlmanac> found;
    TpUtlSlogDecoder decoder;
    size_t at = 0;
    while (at < image.size()) {
        size_t end = image.find('\n', at);
        end = end == std::string::npos ? image.size() : end;
        const std::string line = image.substr(at, end - at);
        at = end + 1;
        TpUtlSlogCodec* r = decoder.DecodeLine(line.c_str(), 0);
        if (r == nullptr || r->Type() != 32)
            continue;
        StoredAlmanac a;
        const uint8_t kind = r->GetU8();
        a.prn = r->GetS16();
        (void)r->GetS16(); // health
        a.e = r->GetDouble();
        a.toa = r->GetU32();
        a.i = r->GetDouble();
        a.omegaDot = r->GetDouble();
        a.sqrtA = r->GetDouble();
        a.omega0 = r->GetDouble();
        a.omega = r->GetDouble();
        a.m0 = r->GetDouble();
        (void)r->GetDouble(); // af0
        (void)r->GetDouble(); // af1
        a.week = r->GetU16();
        a.source = r->GetU32();
        if (kind == 0)
            found.push_back(a);
    }
    return found;
}

// Earth-fixed position of an almanac's satellite tk seconds after its reference time, by the
// interface document's equations.
void PositionOf(const StoredAlmanac& a, double tk, double out[3])
{
    constexpr double kMu = 3.986005e14, kOmegaE = 7.2921151467e-5;
    const double A = a.sqrtA * a.sqrtA;
    const double m = a.m0 + std::sqrt(kMu / (A * A * A)) * tk;
    double ek = m;
    for (int n = 0; n < 30; ++n)
        ek = m + a.e * std::sin(ek);
    const double nu = std::atan2(std::sqrt(1 - a.e * a.e) * std::sin(ek), std::cos(ek) - a.e);
    const double u = nu + a.omega;
    const double r = A * (1 - a.e * std::cos(ek));
    const double node = a.omega0 + (a.omegaDot - kOmegaE) * tk - kOmegaE * a.toa;
    const double x = r * std::cos(u), y = r * std::sin(u);
    out[0] = x * std::cos(node) - y * std::cos(a.i) * std::sin(node);
    out[1] = x * std::sin(node) + y * std::cos(a.i) * std::cos(node);
    out[2] = y * std::sin(a.i);
}

struct AlmanacDaemon : SkyDaemon {
    AlmanacDaemon()
    {
        timeScale = 5;
        // Page 17 of the 25-page cycle goes out first; page 25 of subframe 5 (the reference
        // time and week) ends the ninth frame. The manager keeps the pages that come before
        // it (without a QZSS reference it decodes a GPS page only when a reference page comes).
        scenario.gpsTowS = 239730.0;
        // The sky flies a little ahead of the engine's factory almanac.
        for (TpChipScenario::Orbit& o : scenario.orbits)
            o.m0Rad += 0.004;
    }
};

} // namespace

TEST_F(AlmanacDaemon, AlmanacPagesOfTheSkyPutEverySatelliteOnItsOrbit)
{
    static_assert((239730 / 30) % 25 == 16);
    Reported first;
    ASSERT_NO_FATAL_FAILURE(
        LaunchToFirstFix(true, Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes, &first, 120.0));
    // Until the reference page has gone out (270 s of the sky's time) and a little more: 300 s
    // of the daemon's time from its start.
    const auto started = std::chrono::steady_clock::now();
    const auto window = std::chrono::duration<double>((300.0 - ReportedS(first)) / timeScale);
    int valid = 1;
    while (std::chrono::steady_clock::now() - started < window) {
        Reported fix;
        if (NextLocation(*client, &fix) && fix.valid)
            ++valid;
    }
    const std::string log = Quit();
    const std::string tail = log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    ASSERT_GT(valid, 10) << tail;

    const std::vector<StoredAlmanac> stored = AlmanacRecords(ReadFile(dir / "data/tpdata.sto"));
    TpChipModel chip(scenario);
    int fromPages = 0, neverTracked = 0;
    for (const StoredAlmanac& a : stored) {
        if (a.source != 1)
            continue; // from an ephemeris, not from the pages
        ++fromPages;
        // The week of the reference, nearest the scenario's.
        const int32_t week = static_cast<int32_t>(scenario.gpsWeek)
            + static_cast<int8_t>(static_cast<uint8_t>(a.week - scenario.gpsWeek));
        double worst = 0.0;
        for (double t = scenario.gpsTowS; t < scenario.gpsTowS + 86400.0; t += 3600.0) {
            double truth[3], almanac[3];
            chip.SatPosition(a.prn, t, truth);
            PositionOf(
                a, (static_cast<int32_t>(scenario.gpsWeek) - week) * 604800.0 + t - a.toa, almanac);
            worst = std::max(worst,
                std::hypot(truth[0] - almanac[0], truth[1] - almanac[1], truth[2] - almanac[2]));
        }
        printf(
            "PRN %d: almanac from the pages within %.0f m of the sky over a day\n", a.prn, worst);
        EXPECT_LT(worst, 300.0) << "PRN " << a.prn;
        neverTracked += chip.Truth(a.prn, scenario.gpsTowS).visible ? 0 : 1;
    }
    printf("%d almanacs from the pages, %d of satellites below the horizon\n", fromPages,
        neverTracked);
    EXPECT_GE(fromPages, 6) << stored.size() << " almanac records; log ends:\n" << tail;
    EXPECT_GE(neverTracked, 3) << "satellites below the horizon learned from the others' pages";
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
}
