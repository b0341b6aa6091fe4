// The WLAN position algorithms: the simplex minimiser and the WGS-84 conversions against
// closed forms, the merging, median and outlier rules at their worked cases, the centroid's
// weights and accuracy, and multilateration of access points whose levels follow the model
// from a known device position (the truth computed here).
#include <gtest/gtest.h>

#include <cmath>

#include "LbsPosSolver.h"
#include "lbs_test_platform.h"

namespace {

constexpr double kDeg = M_PI / 180;

TEST(LbsPosSolver, TheMinimiserFindsAQuadraticsMinimumAndReportsItsFaults)
{
    auto bowl = [](const double* p) {
        return (p[0] - 1) * (p[0] - 1) + 3 * (p[1] + 2) * (p[1] + 2) + 0.5;
    };
    double start[2] = {10, 10};
    const double step[2] = {0.05, 0.05};
    const LbsNelderMeadResult r = LbsNelderMead(bowl, 2, start, 1e-12, step, 50, 5000);
    EXPECT_EQ(r.ifault, 0);
    EXPECT_NEAR(r.xmin[0], 1, 1e-3);
    EXPECT_NEAR(r.xmin[1], -2, 1e-3);
    EXPECT_NEAR(r.ynewlo, 0.5, 1e-6);
    double again[2] = {10, 10};
    EXPECT_EQ(LbsNelderMead(bowl, 2, again, 1e-12, step, 50, 20).ifault, 2);
    EXPECT_EQ(LbsNelderMead(bowl, 0, again, 1e-12, step, 50, 20).ifault, 1);
    EXPECT_EQ(LbsNelderMead(bowl, 2, again, 0, step, 50, 20).icount, 0);
}

TEST(LbsPosSolver, CoordinatesGoRoundTheEllipsoid)
{
    LbsPosSolverConfig c;
    double x[3];
    LLA2ECEF(c, 0, 0, 0, x);
    EXPECT_NEAR(x[0], 6378137.0, 1e-6);
    LLA2ECEF(c, 90 * kDeg, 0, 0, x);
    EXPECT_NEAR(x[2], 6356752.314, 1e-3); // the polar radius
    LLA2ECEF(c, 48.137 * kDeg, 11.575 * kDeg, 520, x);
    double lat, lon, h;
    ECEF2LLA(c, x, lat, lon, h);
    EXPECT_NEAR(lat / kDeg, 48.137, 1e-9);
    EXPECT_NEAR(lon / kDeg, 11.575, 1e-9);
    EXPECT_NEAR(h, 520, 1e-3);
    // 100 m north of the origin in the local frame and back.
    double north[3], ned[3], back[3];
    LLA2ECEF(c, 48.137 * kDeg + 100 / 6378137.0, 11.575 * kDeg, 0, north);
    LLA2ECEF(c, 48.137 * kDeg, 11.575 * kDeg, 0, x);
    const double d[3] = {north[0] - x[0], north[1] - x[1], north[2] - x[2]};
    ECEF2NED(48.137 * kDeg, 11.575 * kDeg, d, ned);
    EXPECT_NEAR(ned[0], 100, 0.7); // a metre of latitude is longer than a metre of radius here
    EXPECT_NEAR(ned[1], 0, 1e-6);
    NED2ECEF(48.137 * kDeg, 11.575 * kDeg, ned, back);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(back[k], d[k], 1e-6);
}

LbsPosRecord site(double lat, double lon, int level, int uncertainty = 0)
{
    LbsPosRecord r;
    r.latitude = lat;
    r.longitude = lon;
    r.level = static_cast<int16_t>(level);
    r.uncertainty = static_cast<int16_t>(uncertainty);
    return r;
}

TEST(LbsPosSolver, SitesAreMergedFilteredAroundTheirMedianAndCentred)
{
    lbs_test::TestPlatform p("lbs-solver");
    LbsPosSolver s;
    // Two sites at one place become the stronger one, with the smaller uncertainty.
    LbsPosSolverReset(s);
    s.records[0] = site(48.1, 11.5, -80, 40);
    s.records[1] = site(48.1, 11.5, -60, 20);
    s.count = 2;
    LbsPosition r;
    ASSERT_EQ(LbsComputeWlanPosition(s, r), 0);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.records[0].level, -60);
    EXPECT_EQ(s.records[0].uncertainty, 20);
    EXPECT_EQ(r.accuracy, 36); // sqrt(30^2 + 20^2): -60 dBm gives a base of 30 m
    EXPECT_EQ(r.flags & kLbsPosAccuracy, kLbsPosAccuracy);
    EXPECT_EQ(r.accuracy2, 1.0);

    // -50, -60 and -90 dBm, the last 0.01 degrees away: it is dropped, the two are centred by
    // their weights 100 and 80 with the base of the strongest.
    LbsPosSolverReset(s);
    s.records[0] = site(48.1000, 11.5000, -50);
    s.records[1] = site(48.1009, 11.5000, -60);
    s.records[2] = site(48.1100, 11.5000, -90);
    s.count = 3;
    r = LbsPosition{};
    ASSERT_EQ(LbsComputeWlanPosition(s, r), 0);
    EXPECT_EQ(s.count, 2);
    EXPECT_TRUE(p.logged("***LBSWARN:: MAC out of range"));
    EXPECT_NEAR(r.latitude, (100 * 48.1 + 80 * 48.1009) / 180, 1e-9);
    EXPECT_EQ(r.accuracy, 15);

    // An even count's median is the mean of the lower middle value and the next larger one:
    // 48.00265 keeps the site at 48.0043, which the plain middle value (48.001) would drop.
    LbsPosSolverReset(s);
    s.config.startIsSolution = true; // the centroid, whatever the count
    s.records[0] = site(48.0, 11.5, -70);
    s.records[1] = site(48.001, 11.5, -70);
    s.records[2] = site(48.001, 11.5001, -70);
    s.records[3] = site(48.0043, 11.5, -70);
    s.count = 4;
    ASSERT_EQ(LbsComputeWlanPosition(s, r), 0);
    EXPECT_EQ(s.count, 4);

    // -100 dBm weighs nothing next to a site at -60 dBm.
    LbsPosSolverReset(s);
    s.records[0] = site(48.0, 11.0, -100);
    s.records[1] = site(48.002, 11.0, -60);
    s.count = 2;
    ASSERT_EQ(LbsComputeWlanPosition(s, r), 0);
    EXPECT_NEAR(r.latitude, 48.002, 1e-12);
    LbsPosSolverReset(s);
    EXPECT_EQ(LbsComputeWlanPosition(s, r), -6);
}

// The rules' edges: records closer than 1e-5 in both coordinates merge, farther than 0.003
// from the median point are dropped, and the strongest level picks the base accuracy by band
// (-59 dBm or stronger 15 m, to -69 30 m, to -75 45 m, to -81 65 m, else 100 m).
TEST(LbsPosSolver, MergeOutlierAndAccuracyRulesHoldAtTheirEdges)
{
    lbs_test::TestPlatform p("lbs-solver-edges");
    LbsPosSolver s;
    LbsPosition r;
    struct {
        int level, base;
    } bands[]
        = {{-59, 15}, {-60, 30}, {-69, 30}, {-70, 45}, {-75, 45}, {-76, 65}, {-81, 65}, {-82, 100}};
    for (const auto& b : bands) {
        LbsPosSolverReset(s);
        s.records[0] = site(48.1, 11.5, b.level);
        s.count = 1;
        r = LbsPosition{};
        ASSERT_EQ(LbsComputeWlanPosition(s, r), 0) << b.level;
        EXPECT_EQ(r.accuracy, b.base) << b.level << " dBm";
    }
    // Three records: the median point is the middle one; a record 0.0029 away (in latitude, the
    // larger of the two distances) stays, one 0.0031 away is dropped.
    for (const double away : {0.0029, 0.0031}) {
        LbsPosSolverReset(s);
        s.config.startIsSolution = true;
        s.records[0] = site(48.1000, 11.5000, -60);
        s.records[1] = site(48.1001, 11.5001, -60);
        s.records[2] = site(48.1001 + away, 11.5001, -60);
        s.count = 3;
        ASSERT_EQ(LbsComputeWlanPosition(s, r), 0);
        EXPECT_EQ(s.count, away < 0.003 ? 3 : 2) << away;
    }
    // Two records 0.9e-5 apart merge; 1.1e-5 apart both stay (and both are near the median).
    for (const double apart : {0.9e-5, 1.1e-5}) {
        LbsPosSolverReset(s);
        s.config.startIsSolution = true;
        s.records[0] = site(48.1, 11.5, -60);
        s.records[1] = site(48.1, 11.5 + apart, -70);
        s.count = 2;
        ASSERT_EQ(LbsComputeWlanPosition(s, r), 0);
        EXPECT_EQ(s.count, apart < 1e-5 ? 1 : 2) << apart;
    }
    // An even count: the mean of the lower middle value and the smallest larger one below 180.
    // Latitudes 48.000, 48.001, 48.002 and a fourth give the median 48.0015: a fourth record
    // 0.0031 above it goes, 0.0029 above stays.
    for (const double top : {48.0044, 48.0046}) {
        LbsPosSolverReset(s);
        s.config.startIsSolution = true;
        s.records[0] = site(48.000, 11.5, -60);
        s.records[1] = site(48.001, 11.5, -60);
        s.records[2] = site(48.002, 11.5, -60);
        s.records[3] = site(top, 11.5, -60);
        s.count = 4;
        ASSERT_EQ(LbsComputeWlanPosition(s, r), 0);
        EXPECT_EQ(s.count, top < 48.0045 ? 4 : 3) << top;
    }
    // Longitudes 179.995, 179.996, 180 and 180: no value lies between the lower middle and 180,
    // so the median is 179.996 itself and both records at 180 (0.004 away) go.
    LbsPosSolverReset(s);
    s.config.startIsSolution = true;
    s.records[0] = site(10.0, 179.995, -60);
    s.records[1] = site(10.0, 179.996, -60);
    s.records[2] = site(10.0001, 180.0, -60);
    s.records[3] = site(10.0002, 180.0, -60);
    s.count = 4;
    ASSERT_EQ(LbsComputeWlanPosition(s, r), 0);
    EXPECT_EQ(s.count, 2);
}

// Four access points around a device whose levels follow the model exactly: the minimiser
// finds the device.
TEST(LbsPosSolver, MultilaterationFindsTheDeviceTheLevelsPointTo)
{
    lbs_test::TestPlatform p("lbs-solver-ml");
    const double lat0 = 48.1372, lon0 = 11.5755;
    const double m_lat = 111200.0, m_lon = 111200.0 * std::cos(lat0 * kDeg);
    struct {
        double north, east;
    } aps[] = {{25, 5}, {-10, 30}, {-20, -15}, {5, -35}};
    LbsPosSolver s;
    LbsPosSolverReset(s);
    for (const auto& a : aps) {
        const double d = std::hypot(a.north, a.east);
        const int level = static_cast<int>(std::lround(-25 - 35 * std::log10(d)));
        s.records[s.count++] = site(lat0 + a.north / m_lat, lon0 + a.east / m_lon, level, 10);
    }
    LbsPosition r;
    ASSERT_EQ(LbsComputeWlanPosition(s, r), 0);
    EXPECT_TRUE(p.logged("WLANCP: Nelder res"));
    const double err = std::hypot((r.latitude - lat0) * m_lat, (r.longitude - lon0) * m_lon);
    EXPECT_LT(err, 8.0);
    EXPECT_LE(err, r.accuracy);
    EXPECT_GE(r.accuracy, 30);
    EXPECT_EQ(r.flags & (kLbsPosAccuracy | kLbsPosAltitude), kLbsPosAccuracy | kLbsPosAltitude);
}

} // namespace
