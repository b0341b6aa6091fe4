// A GPS satellite's broadcast orbit as the integers of an RRLP navigation model element (the
// interface document's scale factors), the earth-fixed place those integers describe (its
// orbit equations), ranges and elevations from a place, and the model element itself. Shared
// by the demo's SUPL server and the SUPL chip test, which serve the simulated chip's sky.
#pragma once

#include "rrlp_messages.h"
#include "tpchip_model.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace gps_broadcast {

constexpr double kPi = 3.14159265358979323846;
constexpr double kC = 299792458.0;
constexpr double kMu = 3.986005e14;
constexpr double kOmegaE = 7.2921151467e-5;
constexpr double kL1Hz = 1575.42e6;
using Vec3 = std::array<double, 3>;

inline int64_t Semicircles(double radians)
{
    int64_t v = std::llround(std::ldexp(std::remainder(radians, 2 * kPi) / kPi, 31));
    return v >= (int64_t{1} << 31) ? v - (int64_t{1} << 32) : v;
}

struct BroadcastEph {
    int prn = 0;
    uint32_t week = 0;
    int64_t iodc = 0, toe16 = 0, m0 = 0, e = 0, sqrtA = 0, omega0 = 0, i0 = 0, w = 0, omegaDot = 0;
};

inline BroadcastEph Broadcast(const TpChipLnavOrbit& o)
{
    BroadcastEph b;
    b.prn = o.prn;
    b.week = o.week;
    b.iodc = o.iodc;
    b.toe16 = std::llround(o.toeS / 16.0);
    b.m0 = Semicircles(o.m0Rad);
    b.e = std::llround(std::ldexp(o.e, 33));
    b.sqrtA = std::llround(std::ldexp(o.sqrtA, 19));
    b.omega0 = Semicircles(o.omega0Rad);
    b.i0 = Semicircles(o.inclinationRad);
    b.w = Semicircles(o.omegaRad);
    b.omegaDot = std::llround(std::ldexp(o.omegaDotRadS / kPi, 43));
    return b;
}

// The earth-fixed place the integers describe at GPS second t of `week`, turned into the frame
// of `transit` seconds later (the interface document's orbit equations).
inline Vec3 OrbitPosition(const BroadcastEph& b, uint32_t week, double t, double transit)
{
    const double toe = b.toe16 * 16.0;
    const double tk = (static_cast<double>(week) - b.week) * 604800.0 + t - toe;
    const double sqrtA = std::ldexp(static_cast<double>(b.sqrtA), -19);
    const double a = sqrtA * sqrtA;
    const double e = std::ldexp(static_cast<double>(b.e), -33);
    const double m
        = std::ldexp(static_cast<double>(b.m0), -31) * kPi + std::sqrt(kMu / (a * a * a)) * tk;
    double ek = m;
    for (int i = 0; i < 30; ++i)
        ek = m + e * std::sin(ek);
    const double nu = std::atan2(std::sqrt(1 - e * e) * std::sin(ek), std::cos(ek) - e);
    const double u = nu + std::ldexp(static_cast<double>(b.w), -31) * kPi;
    const double r = a * (1 - e * std::cos(ek));
    const double inc = std::ldexp(static_cast<double>(b.i0), -31) * kPi;
    const double node = std::ldexp(static_cast<double>(b.omega0), -31) * kPi
        + (std::ldexp(static_cast<double>(b.omegaDot), -43) * kPi - kOmegaE) * tk - kOmegaE * toe
        - kOmegaE * transit;
    const double x = r * std::cos(u), y = r * std::sin(u);
    return {x * std::cos(node) - y * std::cos(inc) * std::sin(node),
        x * std::sin(node) + y * std::cos(inc) * std::cos(node), y * std::sin(inc)};
}

// Geometric range from p for a signal received at t (and the satellite's place then).
inline double RangeAt(
    const BroadcastEph& b, uint32_t week, double t, const Vec3& p, Vec3* sat = nullptr)
{
    double transit = 0.075, range = 0.0;
    Vec3 s{};
    for (int i = 0; i < 6; ++i) {
        s = OrbitPosition(b, week, t - transit, transit);
        range = std::hypot(s[0] - p[0], s[1] - p[1], s[2] - p[2]);
        transit = range / kC;
    }
    if (sat != nullptr)
        *sat = s;
    return range;
}

inline double Elevation(const Vec3& sat, const Vec3& p)
{
    const double d[3] = {sat[0] - p[0], sat[1] - p[1], sat[2] - p[2]};
    const double n = std::hypot(p[0], p[1], p[2]), r = std::hypot(d[0], d[1], d[2]);
    return std::asin((d[0] * p[0] + d[1] * p[1] + d[2] * p[2]) / (n * r)) * 180.0 / kPi;
}

inline supl_test::Val NavModelElement(const BroadcastEph& b)
{
    using supl_test::num;
    using supl_test::seq;
    return seq("*", "NavModelElement",
        {num("satelliteID", b.prn - 1),
            supl_test::choice("satStatus",
                seq("newSatelliteAndModelUC", "UncompressedEphemeris",
                    {num("ephemCodeOnL2", 1), num("ephemURA", 0), num("ephemSVhealth", 0),
                        num("ephemIODC", b.iodc), num("ephemL2Pflag", 0),
                        seq("ephemSF1Rsvd", "EphemerisSubframe1Reserved",
                            {num("reserved1", 0), num("reserved2", 0), num("reserved3", 0),
                                num("reserved4", 0)}),
                        num("ephemTgd", 0), num("ephemToc", b.toe16), num("ephemAF2", 0),
                        num("ephemAF1", 0), num("ephemAF0", 0), num("ephemCrs", 0),
                        num("ephemDeltaN", 0), num("ephemM0", b.m0), num("ephemCuc", 0),
                        num("ephemE", b.e), num("ephemCus", 0), num("ephemAPowerHalf", b.sqrtA),
                        num("ephemToe", b.toe16), num("ephemFitFlag", 0), num("ephemAODA", 0),
                        num("ephemCic", 0), num("ephemOmegaA0", b.omega0), num("ephemCis", 0),
                        num("ephemI0", b.i0), num("ephemCrc", 0), num("ephemW", b.w),
                        num("ephemOmegaADot", b.omegaDot), num("ephemIDot", 0)}))});
}

} // namespace gps_broadcast
