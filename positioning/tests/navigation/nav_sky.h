// A hand-made sky for the navigation tests: satellites on circular orbits (six planes at 55
// degrees), a receiver with a clock bias and drift, and the measurement sets a tracking chip
// would report for them, computed from the truth here (light time, earth rotation, satellite
// clocks). Faults can be put on any satellite: a range bias, an orbit offset that the
// satellite-position service does not know about, a missing ephemeris.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeTimeManager.h"
#include "tppe_kf.h"

namespace navtest {

constexpr double kGm = 3.986005e14;
constexpr double kOmegaE = 7.2921151467e-5;
constexpr double kC = 299792458.0;
constexpr uint32_t kLms0 = 5000000;
constexpr uint16_t kWeek = 2400;
constexpr uint32_t kTow0Ms = 345600000; // Thursday 00:00

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double Norm(const Vec3& a) { return std::sqrt(Dot(a, a)); }

struct Orbit {
    double raan = 0.0; // rad
    double u0 = 0.0;   // argument of latitude at t = 0, rad
    double incl = 55.0 * M_PI / 180.0;
    double radius = 26560000.0;
    double clkBias = 0.0;  // s
    double clkDrift = 0.0; // s/s
};

// Earth-fixed position and velocity of a circular orbit at GPS time t (s since the sky start).
inline void OrbitState(const Orbit& o, double t, Vec3* p, Vec3* v)
{
    const double n = std::sqrt(kGm / (o.radius * o.radius * o.radius));
    const double u = o.u0 + n * t;
    const double xo = o.radius * std::cos(u), yo = o.radius * std::sin(u);
    const double vxo = -o.radius * n * std::sin(u), vyo = o.radius * n * std::cos(u);
    const double om = o.raan - kOmegaE * t;
    const double ci = std::cos(o.incl), si = std::sin(o.incl);
    const double co = std::cos(om), so = std::sin(om);
    p->x = xo * co - yo * ci * so;
    p->y = xo * so + yo * ci * co;
    p->z = yo * si;
    // Inertial velocity turned into the rotating frame: d/dt of the above.
    const double dom = -kOmegaE;
    v->x = vxo * co - vyo * ci * so + dom * (-xo * so - yo * ci * co);
    v->y = vxo * so + vyo * ci * co + dom * (xo * co - yo * ci * so);
    v->z = vyo * si;
}

// Rotation about z by the earth's turn during a transit time (into the reception frame).
inline Vec3 Rotate(const Vec3& a, double tau)
{
    const double th = kOmegaE * tau;
    return {a.x * std::cos(th) + a.y * std::sin(th), -a.x * std::sin(th) + a.y * std::cos(th), a.z};
}

class Sky : public TpPeKfSatLink {
public:
    std::map<uint16_t, Orbit> orbits;
    std::map<uint16_t, Vec3> serviceError; // orbit error the position service does not know
    std::map<uint16_t, double> rangeBias;  // m, added to the measured pseudorange
    std::map<uint16_t, int> ephState;      // non-zero: the ephemeris check fails
    std::map<uint16_t, double> rateBias;   // m/s, added to the measured range rate
    double rxClockBias = 50e-6;            // s
    double rxClockDrift = 40e-9;           // s/s
    double codeNoiseM = 0.0;               // deterministic pseudo-noise amplitude
    uint32_t noiseSeed = 1;
    uint16_t week = kWeek; // GPS week of the sky's start (Thursday 00:00)
    // Satellites that fly another orbit than a circular one: their earth-fixed state at sky
    // time t (they still need an entry in orbits, for their clock).
    std::map<uint16_t, std::function<void(double t, Vec3* p, Vec3* v)>> truth;
    // Where the GLONASS ids' states come from when not from the sky (the engine's service).
    TpPeKfSatLink* glonassSource = nullptr;
    // GPS minus UTC (s): when set, GLONASS ids report their transmit time as GLONASS time of
    // day (UTC + 3 h), as the chip's GLONASS channels do, instead of GPS time of week.
    double glonassLeapS = -1.0;
    // Raised by a test: the next epoch finds an ephemeris dropped.
    bool ephDropped = false;
    bool TakeEphDropped() override
    {
        const bool d = ephDropped;
        ephDropped = false;
        return d;
    }

    void StateOf(uint16_t id, const Orbit& o, double t, Vec3* p, Vec3* v) const
    {
        auto it = truth.find(id);
        if (it != truth.end())
            it->second(t, p, v);
        else
            OrbitState(o, t, p, v);
    }

    Sky()
    {
        // 24 satellites, six planes of four.
        for (int plane = 0; plane < 6; ++plane)
            for (int k = 0; k < 4; ++k) {
                Orbit o;
                o.raan = plane * M_PI / 3.0;
                o.u0 = k * M_PI / 2.0 + plane * 0.4;
                o.clkBias = ((plane * 4 + k) % 7 - 3) * 1e-5;
                o.clkDrift = ((plane * 4 + k) % 5 - 2) * 1e-12;
                orbits[static_cast<uint16_t>(plane * 4 + k + 1)] = o;
            }
    }

    // GPS seconds since the sky start of a chip millisecond (the time manager's mapping).
    // The engine's time manager when the positions are to be served on its time (as the
    // satellite-position service does); null: on the true time.
    const TpPeTimeManager* serviceTime = nullptr;

    // Sky seconds of a chip millisecond as the engine's time manager maps it.
    double ServiceGpsOf(uint32_t lms) const
    {
        if (serviceTime == nullptr)
            return GpsOf(lms);
        TpGpsTime g;
        serviceTime->LmsToGpsTime(lms, &g, true);
        return (static_cast<double>(g.week) - week) * 604800.0
            + (static_cast<double>(g.towMs) - kTow0Ms) * 0.001;
    }

    static double GpsOf(uint32_t lms)
    {
        return static_cast<double>(static_cast<int32_t>(lms - kLms0)) * 0.001;
    }

    // The sky's assistance data holds an orbit for each satellite it flies (GLONASS ids from
    // their source when one is given); the horizon itself is left to the filter's checks.
    bool IsSvAboveHorizon(uint16_t svId, uint32_t lms, const double* userXyz) override
    {
        if (glonassSource != nullptr && svId >= 52 && svId <= 65)
            return glonassSource->IsSvAboveHorizon(svId, lms, userXyz);
        return orbits.count(svId) != 0;
    }

    bool GetSatState(uint16_t svId, uint32_t lms, double transitS, TpPeKfSatState* out) override
    {
        if (glonassSource != nullptr && svId >= 52 && svId <= 65)
            return glonassSource->GetSatState(svId, lms, transitS, out);
        auto it = orbits.find(svId);
        if (it == orbits.end())
            return false;
        const double t = ServiceGpsOf(lms) - transitS;
        Vec3 p, v;
        StateOf(svId, it->second, t, &p, &v);
        auto e = serviceError.find(svId);
        if (e != serviceError.end()) {
            p.x += e->second.x;
            p.y += e->second.y;
            p.z += e->second.z;
        }
        p = Rotate(p, transitS);
        v = Rotate(v, transitS);
        out->pos[0] = p.x;
        out->pos[1] = p.y;
        out->pos[2] = p.z;
        out->vel[0] = v.x;
        out->vel[1] = v.y;
        out->vel[2] = v.z;
        out->clkBias = it->second.clkBias + it->second.clkDrift * t;
        out->clkDrift = it->second.clkDrift;
        out->source = 1;
        return true;
    }
    int CheckEph(uint16_t svId, uint32_t lms) override
    {
        if (glonassSource != nullptr && svId >= 52 && svId <= 65)
            return glonassSource->CheckEph(svId, lms);
        if (orbits.find(svId) == orbits.end())
            return 1;
        auto it = ephState.find(svId);
        return it == ephState.end() ? 0 : it->second;
    }

    // Elevation (degrees) of a satellite seen from an earth-fixed position at sky time t.
    double Elevation(uint16_t id, const Vec3& r, double t) const
    {
        Vec3 p, v;
        StateOf(id, orbits.at(id), t, &p, &v);
        const Vec3 d = Sub(p, r);
        return std::asin(Dot(d, r) / (Norm(d) * Norm(r))) * 180.0 / M_PI;
    }

    // The measurement set of chip millisecond lms for a receiver at r moving with velocity v,
    // over the satellites above the mask (at most 24); ids lists the satellites to consider
    // (all when empty).
    TpMeas Measure(uint32_t lms, const Vec3& r, const Vec3& vel, const std::vector<uint16_t>& ids,
        double maskDeg = 5.0)
    {
        TpMeas m;
        m.Clear();
        m.timeLms = lms;
        int n = 0;
        const double tRx = GpsOf(lms) - (rxClockBias + rxClockDrift * GpsOf(lms));
        for (const auto& [id, o] : orbits) {
            if (!ids.empty() && std::find(ids.begin(), ids.end(), id) == ids.end())
                continue;
            if (Elevation(id, r, tRx) < maskDeg || n >= TpMeas::kMaxSv)
                continue;
            double tau = 0.07;
            Vec3 p, v;
            for (int i = 0; i < 6; ++i) {
                StateOf(id, o, tRx - tau, &p, &v);
                tau = Norm(Sub(Rotate(p, tau), r)) / kC;
            }
            const Vec3 ps = Rotate(p, tau);
            const Vec3 vs = Rotate(v, tau);
            const Vec3 d = Sub(ps, r);
            const double rho = Norm(d);
            const Vec3 u{d.x / rho, d.y / rho, d.z / rho};
            const double tSat = tRx - tau;
            const double dtSv = o.clkBias + o.clkDrift * tSat;
            double bias = 0.0;
            if (auto b = rangeBias.find(id); b != rangeBias.end())
                bias = b->second;
            if (codeNoiseM > 0.0)
                bias += codeNoiseM * Noise();
            // Troposphere: a sea-level zenith delay of 2.4 m with the common 1/sin mapping.
            const double sinEl = Dot(d, r) / (rho * Norm(r));
            bias += 2.4 * 1.001 / std::sqrt(0.002001 + sinEl * sinEl);
            // Transmit time in satellite time; the range bias moves it.
            const double txGps = kTow0Ms * 0.001 + tSat + dtSv - bias / kC;
            double rangeRate = Dot(Sub(vs, vel), u) + kC * rxClockDrift - kC * o.clkDrift;
            if (auto rb = rateBias.find(id); rb != rateBias.end())
                rangeRate += rb->second;
            TpMeasSv& s = m.sv[n++];
            s.Init(id);
            s.flags.Set(TP_MEAS_CL);
            s.flags.Set(4);
            s.ss = -130.0f;
            s.rstBias = std::fmod(txGps, 604800.0);
            if (glonassLeapS >= 0.0 && id >= 52 && id <= 65)
                s.rstBias = std::fmod(txGps - glonassLeapS + 10800.0, 86400.0);
            s.rstBiasErr = 3.0 / kC;
            s.dop = -rangeRate / kC;
            s.dopErr = 0.05 / kC;
            s.epochCount = lms / 1000;
        }
        return m;
    }

    // Uniform in [-1, 1], repeatable.
    double Noise()
    {
        noiseSeed = noiseSeed * 1103515245u + 12345u;
        return static_cast<double>((noiseSeed >> 8) & 0xFFFF) / 32767.5 - 1.0;
    }
};

inline Vec3 EcefOf(double latDeg, double lonDeg, double h)
{
    TpLla lla{latDeg, lonDeg, h};
    TpEcef e;
    TpLlaToEcef(e, lla);
    return {e.x, e.y, e.z};
}

// The engine parts the filter runs on: time manager (time known), measurement store, filter.
struct NavRig {
    Sky sky;
    TpPeOscModel osc;
    TpPeTimeManager time{nullptr, 0};
    TpPeMsmtMgr msmt{&time, &osc};
    std::unique_ptr<TpPeKF> kf;

    // timeOffsetMs: how far the engine's time is off the true time.
    explicit NavRig(uint32_t timeUncUs = 100, int32_t timeOffsetMs = 0, uint16_t week = kWeek)
    {
        sky.week = week;
        time.InitializeWithGpsTime(kLms0, week,
            static_cast<uint32_t>(static_cast<int32_t>(kTow0Ms) + timeOffsetMs), timeUncUs);
        sky.serviceTime = &time;
        kf = std::make_unique<TpPeKF>(&time, &sky);
    }
    // One epoch: measurement set in, fix cycle run.
    const TpPeKfPosition& Epoch(
        uint32_t lms, const Vec3& r, const Vec3& v, const std::vector<uint16_t>& ids = {})
    {
        const TpMeas m = sky.Measure(lms, r, v, ids);
        msmt.CurrentDoppler(m, 24);
        kf->SetMsmt(nullptr, &msmt);
        return kf->GetPosition();
    }
};

// Geodetic coordinates of an earth-fixed point, iterated to the exact WGS-84 ellipsoid.
inline TpLla ExactLla(const Vec3& r)
{
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
    const double p = std::hypot(r.x, r.y);
    double lat = std::atan2(r.z, p * (1.0 - e2)), h = 0.0;
    for (int i = 0; i < 10; ++i) {
        const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        h = p / std::cos(lat) - n;
        lat = std::atan2(r.z, p * (1.0 - e2 * n / (n + h)));
    }
    return TpLla{lat * 180.0 / M_PI, std::atan2(r.y, r.x) * 180.0 / M_PI, h};
}

// The first n satellites above the mask of a receiver standing at r, by id.
inline std::vector<uint16_t> SatsInView(NavRig& rig, const Vec3& r, int n)
{
    const TpMeas all = rig.sky.Measure(kLms0, r, Vec3{0.0, 0.0, 0.0}, {});
    std::vector<uint16_t> ids;
    for (const TpMeasSv& s : all.sv)
        if (s.svId != TP_MEAS_SV_END && static_cast<int>(ids.size()) < n)
            ids.push_back(s.svId);
    return ids;
}

// Horizontal and vertical error of a fix against an earth-fixed truth.
inline void FixError(const TpPeKfPosition& p, const Vec3& truth, double* hErr, double* vErr)
{
    const TpLla t = ExactLla(truth);
    TpNed d;
    TpGeoDelta(d, TpLla{p.lat, p.lon, p.hgt}, t, true);
    *hErr = std::sqrt(d.n * d.n + d.e * d.e);
    *vErr = std::fabs(d.d);
}

} // namespace navtest
