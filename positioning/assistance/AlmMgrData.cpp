// The built-in default almanacs (source kind 2): GPS week 629 toa 233472 s, QZSS week 629
// toa 208896 s, GLONASS week 628 toa 0, and the built-in GLONASS channel plan.
#include "AlmMgrData.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979;

// Subtracts whole turns so the result lies in [-pi, pi): 3.5 is one turn too far and becomes about
// -2.78.
double Wrap(double x) { return x - 2.0 * kPi * std::floor((x + kPi) / (2.0 * kPi)); }

} // namespace

const int8_t kTpGlnsChannelOfSlot[24]
    = {1, -4, -6, -5, 1, -4, 5, 6, -2, -7, 0, -1, -2, -7, 0, -1, 4, -3, 3, 2, 4, -3, 3, 2};

int TpDefaultGpsAlm(TpPeAlmEntry* rows)
{
    int n = 0;
    for (uint16_t prn = 1; prn <= 32; ++prn) {
        // PRN 27 gets no row, so from PRN 28 on the row index runs two behind the PRN and the
        // function returns 31.
        if (prn == 27)
            continue;
        TpPeAlmEntry& r = rows[n];
        // Rows are dealt round the six planes: n = 7 (PRN 8) gives plane 1, slot 1. The 31st row
        // makes plane 0 the only one with six satellites.
        const int plane = n % 6, slot = n / 6;
        r = TpPeAlmEntry();
        r.id = prn;
        r.health = (prn == 1 || prn == 30) ? 63 : 0;
        r.e = 0.004 + 0.0005 * (n % 9);
        r.toa = 233472;
        r.i = 0.9599 + 0.001 * (n % 5);
        r.omegaDot = -7.9e-9;
        r.sqrtA = 5153.6;
        r.omega0 = Wrap(-2.890937 + plane * kPi / 3.0);
        r.omega = Wrap(0.4 * n);
        r.m0 = Wrap(slot * 2.0 * kPi / 6.0 + plane * 0.3);
        r.af0 = 1e-5 * (n % 7);
        r.af1 = 0.0;
        // Almanac weeks are kept modulo 256, so 629 is stored as 117.
        r.week = 629 % 256;
        r.sourceKind = 2;
        // PRN 2 replaces the patterned orbit and clock with its own values but keeps the shared
        // health, toa and week.
        if (prn == 2) {
            r.e = 0.0104947;
            r.i = 0.939362;
            r.omegaDot = -7.8860e-9;
            r.sqrtA = 5153.5229;
            r.omega0 = -2.890937;
            r.omega = -2.934032;
            r.m0 = 0.785058;
            r.af0 = 3.557e-4;
            r.af1 = 3.638e-12;
        }
        ++n;
    }
    return n;
}

int TpDefaultQzssAlm(TpPeAlmEntry* rows)
{
    TpPeAlmEntry& r = rows[0];
    r = TpPeAlmEntry();
    r.id = 193;
    r.health = 1;
    r.e = 0.0749360;
    r.toa = 208896;
    r.i = 0.713061;
    r.omegaDot = -2.7e-9;
    r.sqrtA = 6493.6323;
    r.omega0 = 2.3;
    r.omega = -1.57;
    r.m0 = 0.6;
    r.week = 629 % 256;
    r.sourceKind = 2;
    return 1;
}

int TpDefaultGlnsAlm(TpPeAlmEntry* rows)
{
    for (int s = 0; s < 24; ++s) {
        TpPeAlmEntry& r = rows[s];
        r = TpPeAlmEntry();
        r.id = static_cast<uint16_t>(s + 1);
        r.health = 0;
        r.e = 0.001;
        r.toa = 0;
        r.i = 1.1310;
        r.omegaDot = -5.6e-9;
        r.sqrtA = s % 2 ? 5050.6 : 5050.5;
        // Three planes of eight slots: s = 17 gives plane 2, whose 240 degrees wrap to -120, and
        // the second place in it, 45 degrees along.
        r.omega0 = Wrap((s / 8) * 2.0 * kPi / 3.0);
        r.omega = 0.0;
        r.m0 = Wrap((s % 8) * kPi / 4.0);
        r.week = 628 % 256;
        r.sourceKind = 2;
        r.fcn = kTpGlnsChannelOfSlot[s];
    }
    return 24;
}
