// Test-side GLONASS orbits, written from the GLONASS interface control document and nothing
// else: the equations of motion in the PZ-90 earth-fixed frame (central body, J2, rotation,
// the luni-solar accelerations held constant) integrated with a classic fourth-order
// Runge-Kutta of 5-s steps, the start state of a simulated satellite (the circular orbit of a
// scenario's "glonass K NODE ARGLAT" line) and a reader of the ephemeris fields of strings
// 1..4 (bit numbers of the document, 85 = the idle bit sent first).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

namespace glonass_icd {

constexpr double kMu = 398600.4418; // km^3/s^2
constexpr double kAe = 6378.136;    // km
constexpr double kC20 = -1082.62575e-6;
constexpr double kOmega = 7.2921151467e-5; // rad/s
constexpr double kPi = 3.14159265358979323846;

struct State {
    double r[3] = {}; // km
    double v[3] = {}; // km/s
};

inline void Accel(const State& s, const double lunisolar[3], double a[3])
{
    const double x = s.r[0], y = s.r[1], z = s.r[2];
    const double r = std::sqrt(x * x + y * y + z * z);
    const double mu = kMu / (r * r);
    const double xs = x / r, ys = y / r, zs = z / r;
    const double rho = kAe / r;
    const double w2 = kOmega * kOmega;
    a[0] = -mu * xs + 1.5 * kC20 * mu * xs * rho * rho * (1 - 5 * zs * zs) + w2 * x
        + 2 * kOmega * s.v[1] + lunisolar[0];
    a[1] = -mu * ys + 1.5 * kC20 * mu * ys * rho * rho * (1 - 5 * zs * zs) + w2 * y
        - 2 * kOmega * s.v[0] + lunisolar[1];
    a[2] = -mu * zs + 1.5 * kC20 * mu * zs * rho * rho * (3 - 5 * zs * zs) + lunisolar[2];
}

// The state dt seconds on (negative: back), steps of at most 5 s.
inline State Integrate(State s, double dt, const double lunisolar[3] = nullptr)
{
    const double zero[3] = {0, 0, 0};
    const double* ls = lunisolar != nullptr ? lunisolar : zero;
    const int steps = static_cast<int>(std::ceil(std::fabs(dt) / 5.0));
    const double h = steps == 0 ? 0.0 : dt / steps;
    auto f = [&](const State& q, State* d) {
        double a[3];
        Accel(q, ls, a);
        for (int i = 0; i < 3; ++i) {
            d->r[i] = q.v[i];
            d->v[i] = a[i];
        }
    };
    auto plus = [](const State& q, const State& d, double k) {
        State o;
        for (int i = 0; i < 3; ++i) {
            o.r[i] = q.r[i] + k * d.r[i];
            o.v[i] = q.v[i] + k * d.v[i];
        }
        return o;
    };
    for (int n = 0; n < steps; ++n) {
        State k1, k2, k3, k4;
        f(s, &k1);
        f(plus(s, k1, h / 2), &k2);
        f(plus(s, k2, h / 2), &k3);
        f(plus(s, k3, h), &k4);
        for (int i = 0; i < 3; ++i) {
            s.r[i] += h / 6 * (k1.r[i] + 2 * k2.r[i] + 2 * k3.r[i] + k4.r[i]);
            s.v[i] += h / 6 * (k1.v[i] + 2 * k2.v[i] + 2 * k3.v[i] + k4.v[i]);
        }
    }
    return s;
}

// A scenario satellite at its start: radius 25510 km, inclination 64.8 degrees, node longitude
// and argument of latitude in degrees; the velocity is the inertial one less the frame's turn.
inline State ScenarioStart(double nodeLonDeg, double argLatDeg)
{
    const double a = 25510.0, inc = 64.8 * kPi / 180, node = nodeLonDeg * kPi / 180;
    const double u = argLatDeg * kPi / 180;
    const double n = std::sqrt(kMu / (a * a * a));
    // Position and inertial velocity in the orbit plane, turned by inclination and node.
    const double p[2] = {a * std::cos(u), a * std::sin(u)};
    const double q[2] = {-a * n * std::sin(u), a * n * std::cos(u)};
    State s;
    auto rot = [&](const double in[2], double out[3]) {
        out[0] = in[0] * std::cos(node) - in[1] * std::cos(inc) * std::sin(node);
        out[1] = in[0] * std::sin(node) + in[1] * std::cos(inc) * std::cos(node);
        out[2] = in[1] * std::sin(inc);
    };
    rot(p, s.r);
    rot(q, s.v);
    s.v[0] += kOmega * s.r[1];
    s.v[1] -= kOmega * s.r[0];
    return s;
}

// Ephemeris fields of strings 1..4, each read through bit(number, icdBit) -> 0/1.
struct Ephemeris {
    int tkH = 0, tkM = 0, tkHalf = 0, tb = 0, bn = 0, ln = 0, nt = 0, slot = 0, m = 0, ft = 0;
    double gamma = 0, tauN = 0;
    State atTb;
    double accel[3] = {};
};

inline Ephemeris ReadEphemeris(const std::function<int(int string, int bit)>& bit)
{
    auto field = [&](int string, int hi, int width) {
        uint32_t v = 0;
        for (int b = hi; b > hi - width; --b)
            v = v << 1 | static_cast<uint32_t>(bit(string, b));
        return v;
    };
    auto sm = [&](int string, int hi, int width, double lsb) {
        const uint32_t v = field(string, hi, width);
        const double mag = static_cast<double>(v & ((1u << (width - 1)) - 1u)) * lsb;
        return (v >> (width - 1)) != 0 ? -mag : mag;
    };
    Ephemeris e;
    e.tkH = static_cast<int>(field(1, 76, 5));
    e.tkM = static_cast<int>(field(1, 71, 6));
    e.tkHalf = static_cast<int>(field(1, 65, 1));
    e.bn = static_cast<int>(field(2, 80, 3));
    e.tb = static_cast<int>(field(2, 76, 7));
    e.gamma = sm(3, 79, 11, std::ldexp(1.0, -40));
    e.ln = static_cast<int>(field(3, 65, 1));
    e.tauN = sm(4, 80, 22, std::ldexp(1.0, -30));
    e.ft = static_cast<int>(field(4, 33, 4));
    e.nt = static_cast<int>(field(4, 26, 11));
    e.slot = static_cast<int>(field(4, 15, 5));
    e.m = static_cast<int>(field(4, 10, 2));
    for (int i = 0; i < 3; ++i) {
        e.atTb.v[i] = sm(i + 1, 64, 24, std::ldexp(1.0, -20));
        e.accel[i] = sm(i + 1, 40, 5, std::ldexp(1.0, -30));
        e.atTb.r[i] = sm(i + 1, 35, 27, std::ldexp(1.0, -11));
    }
    return e;
}

} // namespace glonass_icd
