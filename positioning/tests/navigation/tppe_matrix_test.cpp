// Geodesy and small matrices: coordinate conversions against the closed forms, local
// differences across the date line and past the pole, rounding modes, the troposphere and
// broadcast ionosphere models at their edges, and the Cholesky solver.
#include <gtest/gtest.h>

#include <cmath>

#include "tppe_matrix.h"

// The conversion back is the closed form with the engine's rounded polar axis: centimetres
// horizontally, a little over a decimetre in height.
TEST(Geodesy, EcefRoundTripWithinTheClosedFormsAccuracy)
{
    const TpLla cases[] = {{37.5, 127.0, 50.0}, {-33.9, -70.6, 2500.0}, {0.0, 179.999, 0.0},
        {89.5, -45.0, 100.0}, {-60.0, 10.0, -50.0}};
    for (const TpLla& in : cases) {
        TpEcef e;
        TpLlaToEcef(e, in);
        TpLla out;
        ASSERT_EQ(TpEcefToLla(e, out), 1);
        TpNed d;
        TpGeoDelta(d, out, in, true);
        EXPECT_LT(std::hypot(d.n, d.e), 0.03) << in.lat << "," << in.lon;
        EXPECT_LT(std::fabs(out.hgt - in.hgt), 0.2) << in.lat << "," << in.lon;
    }
    // Equator, prime meridian: x is the semi-major axis plus the height.
    TpEcef e;
    TpLlaToEcef(e, TpLla{0.0, 0.0, 100.0});
    EXPECT_NEAR(e.x, 6378237.0, 1e-6);
    TpLla untouched{1.0, 2.0, 3.0};
    EXPECT_EQ(TpEcefToLla(TpEcef{0.0, 0.0, 6356752.0}, untouched), 0);
    EXPECT_EQ(untouched.lat, 1.0);
}

TEST(Geodesy, DeltaAndOffsetAcrossDateLineAndPole)
{
    TpNed d;
    TpGeoDelta(d, TpLla{0.0, -179.9, 0.0}, TpLla{0.0, 179.9, 0.0}, false);
    EXPECT_NEAR(d.e, 0.2 * M_PI / 180.0 * 6367426.734, 1.0); // 0.2 degrees east, not 359.8 west
    TpLla p;
    TpGeoOffsetLla(p, TpLla{89.99, 10.0, 0.0}, TpNed{5000.0, 0.0, 0.0});
    EXPECT_EQ(p.lat, 90.0);
    TpGeoOffsetLla(p, TpLla{0.0, 179.99, 10.0}, TpNed{0.0, 5000.0, -20.0});
    EXPECT_LT(p.lon, -179.9);
    EXPECT_DOUBLE_EQ(p.hgt, 30.0);
    // A local offset and the difference back agree.
    const TpLla base{45.0, 7.0, 200.0};
    TpGeoOffsetLla(p, base, TpNed{1200.0, -800.0, 30.0});
    TpGeoDelta(d, p, base, false);
    EXPECT_NEAR(d.n, 1200.0, 0.01);
    EXPECT_NEAR(d.e, -800.0, 1.0);
    EXPECT_NEAR(d.d, 30.0, 1e-9);
}

TEST(Geodesy, DivRoundModes)
{
    struct {
        double x, y;
        int mode;
        double want;
    } cases[] = {{-190, 360, 1, 170}, {190, 360, 2, 190}, {190, 360, 3, 190}, {190, 360, 4, -170},
        {190, 360, 0, -170}, {540, 360, 1, -180}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TpDivRound(c.x, c.y, c.mode), c.want) << c.x << " mode " << c.mode;
}

TEST(Geodesy, TroposphereAndIonosphereModels)
{
    EXPECT_NEAR(TpTropoDelay(90.0, 0.0), 2.464, 0.001);
    EXPECT_GT(TpTropoDelay(5.0, 0.0), 8.0 * TpTropoDelay(90.0, 0.0));
    EXPECT_LT(TpTropoDelay(90.0, 3000.0), TpTropoDelay(90.0, 0.0));
    EXPECT_EQ(TpTropoDelay(45.0, 120000.0), 0.0);

    // Broadcast ionosphere with the published formula written out here independently.
    const float a[4] = {1.118e-8f, 7.451e-9f, -5.96e-8f, -5.96e-8f};
    const float b[4] = {90112.0f, 0.0f, -196608.0f, -65536.0f};
    auto reference = [&](double tow, double lat, double lon, double az, double el) {
        const double E = el / 180.0;
        const double psi = 0.0137 / (E + 0.11) - 0.022;
        double phi = lat / 180.0 + psi * std::cos(az * M_PI / 180.0);
        phi = std::max(-0.416, std::min(0.416, phi));
        const double lam = lon / 180.0 + psi * std::sin(az * M_PI / 180.0) / std::cos(phi * M_PI);
        const double phm = phi + 0.064 * std::cos((lam - 1.617) * M_PI);
        double t = std::fmod(43200.0 * lam + tow, 86400.0);
        if (t < 0)
            t += 86400.0;
        const double F = 1.0 + 16.0 * std::pow(0.53 - E, 3);
        double per = b[0] + b[1] * phm + b[2] * phm * phm + b[3] * phm * phm * phm;
        per = std::max(per, 72000.0);
        double amp = a[0] + a[1] * phm + a[2] * phm * phm + a[3] * phm * phm * phm;
        amp = std::max(amp, 0.0);
        const double x = 2.0 * M_PI * (t - 50400.0) / per;
        const double T = std::fabs(x) < 1.57
            ? F * (5e-9 + amp * (1 - x * x / 2 + std::pow(x, 4) / 24))
            : F * 5e-9;
        return T * 299792458.0;
    };
    struct {
        uint32_t ms;
        double lat, lon, az, el;
    } cases[] = {{50400000, 40.0, -100.0, 210.0, 20.0}, {1000, 35.0, -120.0, 90.0, 45.0},
        {302400000, -20.0, 150.0, 0.0, 80.0}, {200000000, 60.0, 20.0, 300.0, 5.0}};
    for (const auto& c : cases) {
        const double got = TpKlobucharDelay(2400, c.ms, c.lat, c.lon, c.az, c.el, a, b);
        EXPECT_NEAR(got, reference(c.ms * 0.001, c.lat, c.lon, c.az, c.el), 1e-6) << c.ms;
        EXPECT_GT(got, 0.0);
    }
    // Early Sunday in the west is Saturday afternoon local time, the same as early Monday; a
    // negative time of day would have given the night-time floor instead.
    const double sunday = TpKlobucharDelay(2400, 1000, 35.0, -120.0, 90.0, 45.0, a, b);
    EXPECT_DOUBLE_EQ(sunday, TpKlobucharDelay(2400, 86401000, 35.0, -120.0, 90.0, 45.0, a, b));
    EXPECT_GT(sunday, 1.2 * (1.0 + 16.0 * std::pow(0.53 - 0.25, 3)) * 5e-9 * 299792458.0);
}

TEST(SmallMatrix, CholeskySolvesAndRefusesIndefinite)
{
    TpMatrix12 A;
    A.Resize(3, 3);
    const double m[3][3] = {{4, 2, 0.4}, {2, 5, 1}, {0.4, 1, 3}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            A.At(i, j) = m[i][j];
    const double want[3] = {1.0, -2.0, 0.5};
    double b[3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            b[i] += m[i][j] * want[j];
    double x[12];
    ASSERT_EQ(A.CholeskySolve(b, x), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(x[i], want[i], 1e-12);

    TpMatrix12 B;
    B.Resize(2, 2);
    B.At(0, 0) = 1;
    B.At(0, 1) = B.At(1, 0) = 2;
    B.At(1, 1) = 1;
    EXPECT_EQ(B.CholeskySolve(b, x), 0);

    TpMatrix12 C;
    C.SetSizeZero(13, 2); // out of range: nothing happens
    EXPECT_EQ(C.rows, 0);
    C.Resize(11, 1);
    EXPECT_EQ(C.AddRow(), 12);
    EXPECT_EQ(C.AddRow(), 12); // a thirteenth row is refused
}
