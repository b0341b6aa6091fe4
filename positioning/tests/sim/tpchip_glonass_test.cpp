// GLONASS satellites of the simulated chip: the navigation strings (check bits, relative code,
// meander and time mark) against the layout of the GLONASS interface description, and the
// ephemeris strings and the satellites' ranges against the scenario's start states integrated
// here with the document's equations of motion.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "glonass_icd_orbit.h"
#include "tpchip_model.h"

namespace {

// Check bits as the interface description lists them: each one the sum modulo 2 of the
// information bits it names (beta-sigma over the check bits and every information bit).
uint8_t ListedCheck(const TpChipGlonassString& s)
{
    auto sum = [&](std::initializer_list<int> bits) {
        int v = 0;
        for (int b : bits)
            v ^= TpChipGlonassStringBit(s, b);
        return v;
    };
    auto range = [&](int from, int to) {
        int v = 0;
        for (int b = from; b <= to; ++b)
            v ^= TpChipGlonassStringBit(s, b);
        return v;
    };
    int beta[8] = {};
    beta[0] = sum({9, 10, 12, 13, 15, 17, 19, 20, 22, 24, 26, 28, 30, 32, 34, 35, 37, 39, 41, 43,
        45, 47, 49, 51, 53, 55, 57, 59, 61, 63, 65, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84});
    beta[1] = sum({9, 11, 12, 14, 15, 18, 19, 21, 22, 25, 26, 29, 30, 33, 34, 36, 37, 40, 41, 44,
        45, 48, 49, 52, 53, 56, 57, 60, 61, 64, 65, 67, 68, 71, 72, 75, 76, 79, 80, 83, 84});
    beta[2] = sum({10, 11, 12, 16, 17, 18, 19, 23, 24, 25, 26, 31, 32, 33, 34, 38, 39, 40, 41, 46,
        47, 48, 49, 54, 55, 56, 57, 62, 63, 64, 65, 69, 70, 71, 72, 77, 78, 79, 80, 85});
    beta[3] = range(13, 19) ^ range(27, 34) ^ range(42, 49) ^ range(58, 65) ^ range(73, 80);
    beta[4] = range(20, 34) ^ range(50, 65) ^ range(81, 85);
    beta[5] = range(35, 65);
    beta[6] = range(66, 85);
    int all = range(9, 85);
    for (int k = 0; k < 7; ++k)
        all ^= beta[k];
    beta[7] = all;
    uint8_t out = 0;
    for (int k = 0; k < 8; ++k)
        out |= static_cast<uint8_t>(beta[k] << k);
    return out;
}

TEST(ChipGlonass, CheckBitsFollowTheListedSumsAndCatchEverySingleFlip)
{
    for (int k : {-7, 0, 6}) {
        for (int n = 1; n <= 15; ++n) {
            const TpChipGlonassString s = TpChipGlonassStringOf(k, n, 30 * (n + k + 100));
            EXPECT_EQ(TpChipGlonassStringBit(s, 85), 0);
            int number = 0;
            for (int b = 84; b >= 81; --b)
                number = number << 1 | TpChipGlonassStringBit(s, b);
            EXPECT_EQ(number, n);
            uint8_t sent = 0;
            for (int b = 1; b <= 8; ++b)
                sent |= static_cast<uint8_t>(TpChipGlonassStringBit(s, b) << (b - 1));
            ASSERT_EQ(sent, ListedCheck(s)) << "k " << k << " string " << n;
            EXPECT_EQ(TpChipGlonassSyndrome(s), 0);
            for (int flip = 1; flip <= 85; ++flip) {
                TpChipGlonassString bad = s;
                const int i = 85 - flip;
                bad[i / 8] = static_cast<uint8_t>(bad[i / 8] ^ (0x80 >> (i % 8)));
                EXPECT_NE(TpChipGlonassSyndrome(bad), 0) << "bit " << flip;
            }
        }
    }
}

TEST(ChipGlonass, SymbolsAreRelativeCodeOnTheMeanderThenTheTimeMark)
{
    // Time mark of the interface description: 111110001101110101000010010110.
    const char* mark = "111110001101110101000010010110";
    // Strings 999..1001 of the week: GPS second 2000 is GLONASS day second
    // 2000 - 18 + 10800 = 12782, string 2 of the frame that starts at 12780 (03:33:00).
    for (int k : {-7, 3}) {
        for (int64_t string : {int64_t{999}, int64_t{1000}, int64_t{1001}}) {
            const int64_t first = string * 200;
            for (int i = 0; i < 30; ++i)
                EXPECT_EQ(TpChipGlonassSymbol(k, first + 170 + i), mark[i] - '0');
            // Meander: the two symbols of a bit differ; XOR of adjacent relative bits gives
            // back the data bit, the first one against a zero reference.
            TpChipGlonassString got{};
            int previous = 0;
            for (int b = 0; b < 85; ++b) {
                const int s0 = TpChipGlonassSymbol(k, first + 2 * b);
                const int s1 = TpChipGlonassSymbol(k, first + 2 * b + 1);
                ASSERT_EQ(s0 ^ s1, 1) << "bit " << b;
                const int data = s0 ^ previous;
                previous = s0;
                if (data != 0)
                    got[b / 8] = static_cast<uint8_t>(got[b / 8] | (0x80 >> (b % 8)));
            }
            EXPECT_EQ(TpChipGlonassSyndrome(got), 0);
            const int64_t dayS = string * 2 - 18 + 10800;
            const int n = static_cast<int>(dayS % 30 / 2) + 1;
            EXPECT_EQ(got, TpChipGlonassStringOf(k, n, dayS - dayS % 30));
        }
    }
    // String 1 of the frame at GPS second 2028 (GLONASS 12810 s, 03:33:30): 3 h, 33 min, second half.
    const int64_t first = 1014 * 200;
    TpChipGlonassString got{};
    int previous = 0;
    for (int b = 0; b < 85; ++b) {
        const int s0 = TpChipGlonassSymbol(0, first + 2 * b);
        if ((s0 ^ previous) != 0)
            got[b / 8] = static_cast<uint8_t>(got[b / 8] | (0x80 >> (b % 8)));
        previous = s0;
    }
    auto field = [&](int hi, int width) {
        int v = 0;
        for (int b = hi; b > hi - width; --b)
            v = v << 1 | TpChipGlonassStringBit(got, b);
        return v;
    };
    EXPECT_EQ(field(84, 4), 1);
    EXPECT_EQ(field(76, 5), 3);
    EXPECT_EQ(field(71, 6), 33);
    EXPECT_EQ(field(65, 1), 1);
}

// The string a satellite of the sky sends from GPS second startS of the week (its symbols on
// the 10-ms grid from the week's start), read back from its symbols.
TpChipGlonassString Received(const TpChipGlonassSky& sky, int k, int64_t startS)
{
    TpChipGlonassString got{};
    int previous = 0;
    for (int b = 0; b < 85; ++b) {
        const int s0 = TpChipGlonassSymbol(sky, k, startS * 100 + 2 * b);
        if ((s0 ^ previous) != 0)
            got[b / 8] = static_cast<uint8_t>(got[b / 8] | (0x80 >> (b % 8)));
        previous = s0;
    }
    return got;
}

// The world's time is that of its date: GPS - UTC 18 s in 2026, 15 s in 2011 (the leap seconds
// of 2012-07-01, 2015-07-01 and 2017-01-01 still to come), on the UTC page and in the strings,
// whose 30-s frames start on GLONASS time's half minutes (odd GPS seconds with 15 s).
struct WorldCase {
    uint32_t week;
    double towS;
    int leapSeconds;
};
class ChipGlonassWorld : public testing::TestWithParam<WorldCase> { };

TEST_P(ChipGlonassWorld, EphemerisStringsCarryTheStateTheSatelliteFlies)
{
    TpChipScenario scenario;
    scenario.gpsWeek = GetParam().week;
    scenario.gpsTowS = GetParam().towS;
    scenario.glonass = {{2, -20.0, 55.0}, {-7, 100.0, 200.0}};
    const TpChipModel chip(scenario);
    const TpChipGlonassSky& sky = chip.GlonassSky();
    EXPECT_EQ(sky.leapSeconds, GetParam().leapSeconds);
    const int64_t kGloFromGps = 10800 - GetParam().leapSeconds;
    // Frames 10 minutes before the start (tb 5:45 from the interval 5:30..6:00), 20 minutes
    // after it (6:15) and 50 minutes after (6:45, the next set).
    for (const double offsetS : {-600.0, 1200.0, 3000.0}) {
        for (const TpChipScenario::Glonass& sat : scenario.glonass) {
            SCOPED_TRACE(testing::Message() << "k " << sat.k << " at " << offsetS);
            const auto gps = static_cast<int64_t>(scenario.gpsTowS + offsetS);
            const int64_t frameGps = gps - (gps + kGloFromGps) % 30; // GPS second of its start
            TpChipGlonassString str[5];
            for (int n = 1; n <= 4; ++n) {
                str[n] = Received(sky, sat.k, frameGps + 2 * (n - 1));
                ASSERT_EQ(TpChipGlonassSyndrome(str[n]), 0);
                ASSERT_EQ(TpChipGlonassStringBit(str[n], 84) * 8
                        + TpChipGlonassStringBit(str[n], 83) * 4
                        + TpChipGlonassStringBit(str[n], 82) * 2
                        + TpChipGlonassStringBit(str[n], 81),
                    n);
            }
            const glonass_icd::Ephemeris e = glonass_icd::ReadEphemeris(
                [&](int n, int b) { return TpChipGlonassStringBit(str[n], b); });
            const int64_t daySecond = (frameGps + kGloFromGps) % 86400;
            EXPECT_EQ(e.tkH * 3600 + e.tkM * 60 + e.tkHalf * 30, daySecond);
            EXPECT_EQ(e.tb * 900, daySecond - daySecond % 1800 + 900);
            EXPECT_EQ(e.bn, 0);
            EXPECT_EQ(e.ln, 0);
            EXPECT_EQ(e.m, 1);
            EXPECT_EQ(e.slot, TpChipGlonassSlotOf(sat.k));
            // Day of the four-year period (1996..1999 the first, 5839 days after 1980-01-06) of
            // the Moscow day: 2400 weeks and 4 days is 2026-01-01, day 1 of 2024..2027 (before
            // Moscow midnight still 2025-12-31).
            const int64_t moscowDay
                = (scenario.gpsWeek * 604800LL + frameGps + kGloFromGps) / 86400;
            EXPECT_EQ(e.nt, static_cast<int>((moscowDay - 5839) % 1461 + 1));
            // The state at tb: the scenario's start state carried to tb here.
            const double tbGps = static_cast<double>(frameGps - daySecond + e.tb * 900);
            const glonass_icd::State truth
                = glonass_icd::Integrate(glonass_icd::ScenarioStart(sat.nodeLonDeg, sat.argLatDeg),
                    tbGps - scenario.gpsTowS);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(e.atTb.r[i], truth.r[i], 0.0004) << "axis " << i << " km";
                EXPECT_NEAR(e.atTb.v[i], truth.v[i], 0.000001) << "axis " << i << " km/s";
                EXPECT_EQ(e.accel[i], 0.0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dates, ChipGlonassWorld,
    testing::Values(
        WorldCase{2400, 345600.0 + 3 * 3600.0, 18},   // Thursday 03:00 GPS, 05:59:42 Moscow
        WorldCase{1653, 172800.0 + 3 * 3600.0, 15})); // 2011-09-13 03:00 GPS

TEST(ChipGlonass, RangesRunFromTheIntegratedOrbit)
{
    TpChipScenario scenario;
    scenario.gpsWeek = 2400;
    scenario.gpsTowS = 345600.0 + 3 * 3600.0;
    scenario.glonass = {{2, -20.0, 55.0}};
    const TpChipModel chip(scenario);
    const double lat = 48.137 * glonass_icd::kPi / 180, lon = 11.575 * glonass_icd::kPi / 180;
    const double a = 6378137.0, e2 = 6.69437999014e-3;
    const double nr = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    const double rx[3] = {(nr + 520) * std::cos(lat) * std::cos(lon),
        (nr + 520) * std::cos(lat) * std::sin(lon), (nr * (1 - e2) + 520) * std::sin(lat)};
    const glonass_icd::State start = glonass_icd::ScenarioStart(-20.0, 55.0);
    // A circular orbit would be kilometres off after an hour; J2 keeps the two apart.
    for (const double t : {0.0, 300.0, 3600.0}) {
        const TpChipSatTruth truth = chip.Truth(61, scenario.gpsTowS + t);
        double transit = 0.07, range = 0;
        for (int it = 0; it < 4; ++it) {
            const glonass_icd::State s = glonass_icd::Integrate(start, t - transit);
            const double turn = glonass_icd::kOmega * transit;
            const double p[3] = {1000 * (std::cos(turn) * s.r[0] + std::sin(turn) * s.r[1]),
                1000 * (-std::sin(turn) * s.r[0] + std::cos(turn) * s.r[1]), 1000 * s.r[2]};
            range = std::sqrt((p[0] - rx[0]) * (p[0] - rx[0]) + (p[1] - rx[1]) * (p[1] - rx[1])
                + (p[2] - rx[2]) * (p[2] - rx[2]));
            transit = range / 299792458.0;
        }
        // The receiver's GLONASS path is 9.58 m shorter than its GPS path; the range also
        // carries the troposphere.
        EXPECT_NEAR(truth.pseudorangeS * 299792458.0 - truth.tropoM, range - 9.58, 0.05)
            << "at " << t << " s";
    }
}

} // namespace
