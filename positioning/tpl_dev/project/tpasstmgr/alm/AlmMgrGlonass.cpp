// GLONASS almanacs as Kepler entries: the orbit of the almanac (node crossing time and
// longitude, draconic period, eccentricity and argument of perigee) turned into the entry the
// manager computes positions and elevations from.
#include <cmath>

#include "AlmMgr.h"
#include "TpLog.h"
#include "TpPeTimeManager.h"

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 6.28318530717958;
constexpr double kGm = 3.9860044e14;
constexpr double kEarthRate = 7.292115e-5;

bool SameEntry(const TpPeAlmEntry& a, const TpPeAlmEntry& b)
{
    return a.id == b.id && a.health == b.health && a.e == b.e && a.toa == b.toa && a.i == b.i
        && a.omegaDot == b.omegaDot && a.sqrtA == b.sqrtA && a.omega0 == b.omega0
        && a.omega == b.omega && a.m0 == b.m0 && a.af0 == b.af0 && a.af1 == b.af1
        && a.week == b.week && a.sourceKind == b.sourceKind && a.fcn == b.fcn;
}

} // namespace

int AlmMgr::SetGlonassAlm(const TpPeGlnsAlm& a)
{
    TpPeAlmEntry* held = Entry(2, a.slot);
    if (held == nullptr || time_ == nullptr || !(a.epsA >= 0.0 && a.epsA < 1.0))
        return 0;
    TpPeAlmEntry e;
    e.id = a.slot;
    e.health = a.healthy != 0 ? 0 : 63;
    e.e = a.epsA;
    // The node crossing on day N_A of the four-year period, as GPS week and time of week.
    uint16_t week = 0;
    uint32_t towMs = 0;
    time_->GlnsToGpsTime(1992u + 4u * a.n4, a.nA,
        static_cast<uint32_t>(std::lround(a.tLambdaA * 1000.0)), &week, &towMs);
    e.toa = static_cast<int32_t>(towMs / 1000u);
    e.week = static_cast<uint16_t>(week & 0xFFu);
    e.i = (a.deltaIA + 0.35) * kPi;
    e.omega = a.omegaA * kPi;
    // Time from perigee to the node.
    const double ecc = e.e;
    const double E
        = 2.0 * std::atan(std::sqrt((1.0 - ecc) / (1.0 + ecc)) * std::tan(e.omega / 2.0));
    const double T = a.deltaTA + 43200.0;
    const double n = kTwoPi / T;
    double tp = (E - ecc * std::sin(E)) / n;
    if (e.omega >= kPi)
        tp += T;
    const double A = std::cbrt(kGm / (n * n));
    e.sqrtA = std::sqrt(A);
    e.omegaDot = -10.0 * 2.0200570046230647e-7 * std::pow(6378136.0 / A, 3.5) * std::cos(e.i);
    double node = std::fmod(a.lambdaA * kPi + kEarthRate * e.toa, kTwoPi);
    if (node >= kPi)
        node -= kTwoPi;
    e.omega0 = node;
    e.m0 = -n * tp;
    e.af0 = -a.tauA;
    e.af1 = 0.0;
    e.sourceKind = kSrcNavMsg;
    e.fcn = a.hA;
    if (valid_[Slot(2)].IsSet(a.slot) && SameEntry(*held, e)) {
        TP_LOG(135, "Duplicate Almanac for Glonass OSN:%d  from SVID:%d\n", a.slot, a.svId);
        return 0;
    }
    *held = e;
    valid_[Slot(2)].Set(a.slot);
    WriteNvRecord(2, a.slot, nullptr);
    TP_LOG(135, "New Almanac for Glonass OSN:%d  from SVID:%d\n", a.slot, a.svId);
    return 1;
}
