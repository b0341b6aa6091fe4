// Test-side RINEX 3.03 writer for mixed GPS and GLONASS data: code observations per epoch and
// the broadcast navigation records of both systems, so that an outside solver (rnx2rtkp) solves
// the very observations and orbits the engine was given. Times are GPS seconds since the GPS
// epoch (1980-01-06); GLONASS navigation records are dated in UTC, as the format wants.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rinex {

// Calendar date and time of a count of seconds since 1980-01-06 00:00 on the same scale.
struct Civil {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
};

inline Civil CivilOf(double secondsSince1980)
{
    // Days since 1970-01-01 of the GPS epoch: 3657.
    const double whole = std::floor(secondsSince1980 / 86400.0);
    const double inDay = secondsSince1980 - whole * 86400.0;
    // Civil from days (proleptic Gregorian), days counted from 1970-01-01.
    int64_t z = static_cast<int64_t>(whole) + 3657 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    Civil c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
    c.hour = static_cast<int>(inDay / 3600.0);
    c.minute = static_cast<int>((inDay - c.hour * 3600.0) / 60.0);
    c.second = inDay - c.hour * 3600.0 - c.minute * 60.0;
    return c;
}

// One code observation: 'G' or 'R', the PRN or GLONASS slot, pseudorange in metres.
struct Obs {
    char system = 'G';
    int number = 0;
    double pseudorange = 0.0;
};

struct Epoch {
    double gpsS = 0.0; // receiver time, GPS scale
    std::vector<Obs> obs;
};

// A GPS broadcast ephemeris without perturbation or clock terms (the simulated satellites').
struct GpsEph {
    int prn = 0;
    uint32_t week = 0;
    double toeS = 0.0, e = 0.0, sqrtA = 0.0, i0 = 0.0, omega0 = 0.0, omega = 0.0, m0 = 0.0;
    double omegaDot = 0.0;
    int iode = 0, iodc = 0;
};

// A GLONASS broadcast ephemeris: the earth-fixed state at tb (km, km/s, km/s^2), tau_n and
// gamma_n, the frequency number; tbGpsS is tb on the GPS scale.
struct GloEph {
    int slot = 0;
    int k = 0;
    double tbGpsS = 0.0;
    double frameGpsS = 0.0; // start of the frame that carried it
    double pos[3] = {}, vel[3] = {}, acc[3] = {};
    double tauN = 0.0, gammaN = 0.0;
};

inline std::string Label(const std::string& text, const char* label)
{
    char line[96];
    std::snprintf(line, sizeof line, "%-60s%-20s\n", text.c_str(), label);
    return line;
}

inline std::string D19(double v)
{
    char s[32];
    std::snprintf(s, sizeof s, "%19.12E", v);
    return s;
}

// Observation file: C1C for both systems, the GLONASS slots' frequency numbers in the header.
inline bool WriteObs(const std::string& path, const std::vector<Epoch>& epochs,
    const std::vector<GloEph>& glonass, const double approx[3])
{
    if (epochs.empty())
        return false;
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    std::string h
        = Label("     3.03           OBSERVATION DATA    M (MIXED)", "RINEX VERSION / TYPE");
    h += Label(
        "test                test                20261219 000000 UTC", "PGM / RUN BY / DATE");
    h += Label("TEST", "MARKER NAME");
    h += Label("test                test", "OBSERVER / AGENCY");
    h += Label("0                   test                1", "REC # / TYPE / VERS");
    h += Label("0                   test", "ANT # / TYPE");
    char text[128];
    std::snprintf(text, sizeof text, "%14.4f%14.4f%14.4f", approx[0], approx[1], approx[2]);
    h += Label(text, "APPROX POSITION XYZ");
    h += Label("        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N");
    h += Label("G    1 C1C", "SYS / # / OBS TYPES");
    h += Label("R    1 C1C", "SYS / # / OBS TYPES");
    std::vector<std::pair<int, int>> slots;
    for (const GloEph& g : glonass) {
        bool seen = false;
        for (const auto& s : slots)
            seen = seen || s.first == g.slot;
        if (!seen)
            slots.emplace_back(g.slot, g.k);
    }
    std::string line;
    std::snprintf(text, sizeof text, "%3zu ", slots.size());
    line = text;
    for (const auto& [slot, k] : slots) {
        std::snprintf(text, sizeof text, "R%02d %2d ", slot, k);
        line += text;
    }
    h += Label(line, "GLONASS SLOT / FRQ #");
    const Civil c0 = CivilOf(epochs.front().gpsS);
    std::snprintf(text, sizeof text, "  %04d    %02d    %02d    %02d    %02d   %10.7f     GPS",
        c0.year, c0.month, c0.day, c0.hour, c0.minute, c0.second);
    h += Label(text, "TIME OF FIRST OBS");
    h += Label("", "END OF HEADER");
    std::fputs(h.c_str(), f);
    for (const Epoch& e : epochs) {
        const Civil c = CivilOf(e.gpsS);
        std::fprintf(f, "> %04d %02d %02d %02d %02d%11.7f  0%3zu\n", c.year, c.month, c.day, c.hour,
            c.minute, c.second, e.obs.size());
        for (const Obs& o : e.obs)
            std::fprintf(f, "%c%02d%14.3f  \n", o.system, o.number, o.pseudorange);
    }
    return std::fclose(f) == 0;
}

// Navigation file: the GPS records (toc = toe) and the GLONASS records (dated tb in UTC), with
// the GPS ionosphere terms and the leap seconds in the header.
inline bool WriteNav(const std::string& path, const std::vector<GpsEph>& gps,
    const std::vector<GloEph>& glonass, const double alpha[4], const double beta[4],
    int leapSeconds)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    std::string h
        = Label("     3.03           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE");
    h += Label(
        "test                test                20261219 000000 UTC", "PGM / RUN BY / DATE");
    char text[128];
    std::snprintf(
        text, sizeof text, "GPSA %12.4E%12.4E%12.4E%12.4E", alpha[0], alpha[1], alpha[2], alpha[3]);
    h += Label(text, "IONOSPHERIC CORR");
    std::snprintf(
        text, sizeof text, "GPSB %12.4E%12.4E%12.4E%12.4E", beta[0], beta[1], beta[2], beta[3]);
    h += Label(text, "IONOSPHERIC CORR");
    std::snprintf(text, sizeof text, "%6d", leapSeconds);
    h += Label(text, "LEAP SECONDS");
    h += Label("", "END OF HEADER");
    std::fputs(h.c_str(), f);
    auto row = [&](double a, double b, double c, double d) {
        std::fprintf(
            f, "    %s%s%s%s\n", D19(a).c_str(), D19(b).c_str(), D19(c).c_str(), D19(d).c_str());
    };
    for (const GpsEph& e : gps) {
        const Civil c = CivilOf(e.week * 604800.0 + e.toeS);
        std::fprintf(f, "G%02d %04d %02d %02d %02d %02d %02d%s%s%s\n", e.prn, c.year, c.month,
            c.day, c.hour, c.minute, static_cast<int>(c.second), D19(0).c_str(), D19(0).c_str(),
            D19(0).c_str());
        row(e.iode, 0, 0, e.m0);
        row(0, e.e, 0, e.sqrtA);
        row(e.toeS, 0, e.omega0, 0);
        row(e.i0, 0, e.omega, e.omegaDot);
        row(0, 1, e.week, 0);
        row(2.0, 0, 0, e.iodc);
        row(e.toeS >= 7200.0 ? e.toeS - 7200.0 : e.toeS, 4.0, 0, 0);
    }
    for (const GloEph& g : glonass) {
        const Civil c = CivilOf(g.tbGpsS - leapSeconds);
        // Message frame time: seconds of the UTC day's week.
        const double utcFrame = g.frameGpsS - leapSeconds;
        const double tk = utcFrame - std::floor(utcFrame / 604800.0) * 604800.0;
        std::fprintf(f, "R%02d %04d %02d %02d %02d %02d %02d%s%s%s\n", g.slot, c.year, c.month,
            c.day, c.hour, c.minute, static_cast<int>(std::lround(c.second)), D19(-g.tauN).c_str(),
            D19(g.gammaN).c_str(), D19(tk).c_str());
        row(g.pos[0], g.vel[0], g.acc[0], 0);
        row(g.pos[1], g.vel[1], g.acc[1], g.k);
        row(g.pos[2], g.vel[2], g.acc[2], 0);
    }
    return std::fclose(f) == 0;
}

// rnx2rtkp's single-point options for GPS and GLONASS, positions as ECEF with GPS week and
// time of week; with atmosphere the broadcast ionosphere and the Saastamoinen troposphere
// come off the ranges, without it neither.
inline bool WriteConf(const std::string& path, double maskDeg, bool atmosphere)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    std::fprintf(f,
        "pos1-posmode=single\npos1-frequency=l1\npos1-elmask=%g\npos1-ionoopt=%s\n"
        "pos1-tropopt=%s\npos1-navsys=5\nout-solformat=xyz\nout-timesys=gpst\n"
        "out-timeform=tow\n",
        maskDeg, atmosphere ? "brdc" : "off", atmosphere ? "saas" : "off");
    return std::fclose(f) == 0;
}

} // namespace rinex
