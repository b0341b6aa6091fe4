// Orbit arithmetic on decoded GPS and QZSS ephemerides: fit intervals, the Kepler solution,
// satellite position, velocity and clock, moving an ephemeris to another reference time, the
// continuity and agreement tests between two ephemerides and a cheap elevation estimate.
#include <cmath>

#include "TpLog.h"
#include "TpPeEphMgr.h"
#include "TpPeTimeManager.h"

namespace {

// The interface specification for GPS user equations fixes these values, and broadcast elements
// are fitted with them, so swapping in newer physical constants would shift every computed
// position.
constexpr double kGm = 3.986005e14;
constexpr double kOmegaE = 7.2921151467e-5;
constexpr double kF = -4.442807633e-10;
constexpr double kLight = 299792458.0;
constexpr double kTwoPi = 6.28318530717959;
constexpr double kThirtyDeg = 0.523598775598299;

// x minus the nearest multiple of the full circle (a fraction of 0.5 rounds up): [-pi, pi).
double WrapAngle(double x) { return x - kTwoPi * std::floor(x / kTwoPi + 0.5); }

} // namespace

// The tests run in order: a gnss_ of 3 and then the PQY source settle the length before the flag
// and IODC are looked at. The result is the full length in milliseconds, centred on the reference
// time, so callers must halve it.
uint32_t TpPeEphMgr::GetFitIntervalMs(int32_t kind, int32_t fitFlag, int32_t iodc) const
{
    if (gnss_ == 3)
        return 7200000u;
    if (kind == TP_EPH_SRC_PQY)
        return 21600000u;
    if (fitFlag == 0)
        return 14400000u;
    // With the flag set, the IODC range selects the length: 245 gives 8 hours, 500 gives 26 hours
    // and 1015 gives 146 hours. A value in none of the ranges, such as 100, falls to the 6 hours
    // at the end.
    if (iodc >= 240 && iodc <= 247)
        return 28800000u;
    if ((iodc >= 248 && iodc <= 255) || iodc == 496)
        return 50400000u;
    if (iodc >= 497 && iodc <= 503)
        return 93600000u;
    if (iodc >= 504 && iodc <= 510)
        return 180000000u;
    if (iodc == 511 || (iodc >= 752 && iodc <= 756))
        return 266400000u;
    if (iodc >= 757 && iodc <= 763)
        return 352800000u;
    if ((iodc >= 764 && iodc <= 767) || (iodc >= 1008 && iodc <= 1010))
        return 439200000u;
    if (iodc >= 1011 && iodc <= 1020)
        return 525600000u;
    return 21600000u;
}

// The bound is strict and the same on both sides of the reference time. With a 4-hour fit and a
// 300000 ms margin, diffMs must be under 7200000 + 300000 = 7500000 in magnitude.
bool TpPeEphMgr::IsInFitInterval(const TpPeEphRecord& r, int32_t diffMs, uint32_t marginMs) const
{
    const uint32_t fit = GetFitIntervalMs(r.sourceKind, r.fitFlag, r.iodc);
    // Negating in unsigned arithmetic keeps even INT32_MIN well defined, where a signed negation
    // would overflow.
    const uint32_t mag
        = diffMs < 0 ? 0u - static_cast<uint32_t>(diffMs) : static_cast<uint32_t>(diffMs);
    return mag < fit / 2u + marginMs;
}

// The result is positive when the given GPS time lies after lms. INT32_MAX is reserved for a time
// that cannot be converted, and callers must test for it before doing arithmetic on the result.
int32_t TpPeEphMgr::GpsTimeDiffMs(uint32_t week, uint32_t modulus, uint32_t sow, uint32_t lms) const
{
    TpGpsTimeMod t;
    t.towMs = sow * 1000u;
    t.week = week;
    t.weekModulus = modulus;
    uint32_t at = 0;
    if (time_ == nullptr || time_->GpsTimeToLms(&at, t) == TpPeTimeManager::kUnknown)
        return INT32_MAX;
    // Unsigned subtraction followed by the signed cast gives the right short distance even when
    // the millisecond counter wraps between the two times.
    return static_cast<int32_t>(at - lms);
}

// A known week is passed modulo 1024, matching its 10-bit field. Without a week, week 0 with
// modulus 1 leaves only the time of week to place the reference time.
int32_t TpPeEphMgr::ToeDiffMs(const TpPeEphRecord& r, uint32_t lms) const
{
    return r.weekKnown
        ? GpsTimeDiffMs(static_cast<uint32_t>(r.week), 1024u, static_cast<uint32_t>(r.toe), lms)
        : GpsTimeDiffMs(0u, 1u, static_cast<uint32_t>(r.toe), lms);
}

int32_t TpPeEphMgr::TocDiffMs(const TpPeEphRecord& r, uint32_t lms) const
{
    return r.weekKnown
        ? GpsTimeDiffMs(static_cast<uint32_t>(r.week), 1024u, static_cast<uint32_t>(r.toc), lms)
        : GpsTimeDiffMs(0u, 1u, static_cast<uint32_t>(r.toc), lms);
}

// Repeats E = m + e * sin(E), starting from m, and stops once a step is below 1e-8 rad. The error
// shrinks by roughly e per round, so small eccentricities need few rounds: m = 1 and e = 0.01 give
// 1.008415, then 1.008460. On failure the last estimate is still stored, but 0 is returned.
int TpPeEphMgr::Kepler(double m, double e, double* eccAnomaly)
{
    double ea = m;
    for (int i = 0; i < 20; ++i) {
        const double d = ea - e * std::sin(ea) - m;
        ea -= d;
        if (std::fabs(d) < 1e-8) {
            *eccAnomaly = ea;
            return 1;
        }
    }
    TP_LOG(6, "TpPeEphMgr::Kepler did not converge in %d iterations\n", 20);
    *eccAnomaly = ea;
    return 0;
}

// clockMs is the time since toc and orbitMs the time since toe; they are separate because the two
// reference times may differ. Positions are in metres, velocities in metres per second and the
// clock bias in seconds, in the rotating Earth-fixed frame.
int TpPeEphMgr::ComputeSatPos(
    const TpPeEphRecord& r, double clockMs, double orbitMs, double extraRotS, TpSatPos* out)
{
    const double t = orbitMs / 1000.0;
    const double tc = clockMs / 1000.0;
    const double a = r.sqrtA * r.sqrtA;
    const double n = std::sqrt(kGm / (a * a * a)) + r.deltaN;
    const double h = std::sqrt((1.0 - r.e * r.e) * a * kGm);
    const double m = r.m0 + n * t;
    double ea = 0.0;
    if (!Kepler(m, r.e, &ea)) {
        // An orbit that cannot be solved also takes the satellite out of valid_, so a caller that
        // only compares records can change that set. Nothing has been written to out at this
        // point.
        if (r.sv >= 1 && r.sv <= kMaxSv)
            valid_.Reset(r.sv);
        return 0;
    }
    const double sinE = std::sin(ea), cosE = std::cos(ea);
    // The clock polynomial runs on the toc-based time, while the relativistic term needs the
    // eccentric anomaly, which is why the clock is computed after the Kepler solution.
    out->clkBias = r.af0 + r.af1 * tc + r.af2 * tc * tc + kF * r.e * r.sqrtA * sinE - r.tgd;
    const double nu = std::atan2(std::sqrt(1.0 - r.e * r.e) * sinE, cosE - r.e);
    const double phi = nu + r.omega;
    const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
    const double u = phi + r.cus * s2 + r.cuc * c2;
    const double rad = a * (1.0 - r.e * r.e) / (1.0 + r.e * std::cos(nu)) + r.crc * c2 + r.crs * s2;
    const double inc = r.i0 + r.idot * t + r.cic * c2 + r.cis * s2;
    const double xp = rad * std::cos(u), yp = rad * std::sin(u);
    // toe is a time of week, so kOmegaE * toe accounts for the Earth's turn since the start of the
    // week. extraRotS enters only here: it turns the node without moving the satellite along its
    // orbit.
    const double node = r.omega0 + (r.omegaDot - kOmegaE) * (t + extraRotS) - kOmegaE * r.toe;
    const double cn = std::cos(node), sn = std::sin(node), ci = std::cos(inc), si = std::sin(inc);
    out->x = xp * cn - yp * ci * sn;
    out->y = xp * sn + yp * ci * cn;
    out->z = yp * si;
    const double xpd = -(kGm / h) * (std::sin(u) + r.e * std::sin(r.omega));
    const double ypd = (kGm / h) * (std::cos(u) + r.e * std::cos(r.omega));
    const double nodeRate = r.omegaDot - kOmegaE;
    // The last two terms come from differentiating the rotation itself: the node turning relative
    // to the Earth, and the changing inclination. They reuse out->x, out->y and out->z, so the
    // position must be stored first.
    out->vx = xpd * cn - ypd * ci * sn - nodeRate * out->y + r.idot * out->z * sn;
    out->vy = xpd * sn + ypd * ci * cn + nodeRate * out->x - r.idot * out->z * cn;
    out->vz = ypd * si + yp * r.idot * ci;
    out->sourceKind = r.sourceKind;
    return 1;
}

// Changes only omega0, m0, week and toe; the remaining fields, toc and the clock terms among them,
// keep their values. The week must be known, and the resulting time must not be negative because
// it is split as an unsigned number.
void TpPeEphMgr::PropagateRecord(TpPeEphRecord* r, int32_t seconds)
{
    const int64_t total = static_cast<int64_t>(r->week) * 604800 + r->toe + seconds;
    const uint64_t ut = static_cast<uint64_t>(total);
    // Toe stays within one week and the carry goes into the week: week 100, toe 604784 plus 3600 s
    // gives toe 3584 in week 101.
    const int32_t newToe = static_cast<int32_t>(ut % 604800u);
    const double delta = static_cast<double>(newToe - r->toe);
    r->omega0 = WrapAngle(r->omega0 + delta * r->omegaDot + (delta - seconds) * kOmegaE);
    const double a = r->sqrtA * r->sqrtA;
    r->m0 = WrapAngle(r->m0 + seconds * std::sqrt(kGm / (a * a * a)));
    r->week = static_cast<int32_t>(ut / 604800u);
    r->toe = newToe;
}

// seconds stays 0xFFFFFFFF when no comparison was made, which lets a caller tell that case from a
// comparison that failed.
void TpPeEphMgr::CheckContinuity(const TpPeEphRecord& oldRec, const TpPeEphRecord& newRec,
    uint32_t* seconds, bool* consistent) const
{
    *seconds = 0xFFFFFFFFu;
    *consistent = false;
    if (!oldRec.weekKnown || !newRec.weekKnown)
        return;
    const int64_t tOld = static_cast<int64_t>(oldRec.week) * 604800 + oldRec.toe;
    const int64_t tNew = static_cast<int64_t>(newRec.week) * 604800 + newRec.toe;
    // Only a PQY record may be the later of the two; the pair is then swapped. The swapped call
    // has its times in order, so the recursion goes one level deep at most.
    if (tNew < tOld) {
        if (oldRec.sourceKind == TP_EPH_SRC_PQY)
            CheckContinuity(newRec, oldRec, seconds, consistent);
        return;
    }
    *seconds = static_cast<uint32_t>(tNew - tOld);
    // Both copies move to the midpoint so that neither is carried over the whole gap. For 7200 s,
    // a goes forward 3600 s and b back 3600 s.
    TpPeEphRecord a = oldRec, b = newRec;
    const int64_t mid = tOld + static_cast<int64_t>(*seconds / 2u);
    PropagateRecord(&a, static_cast<int32_t>(mid - tOld));
    PropagateRecord(&b, static_cast<int32_t>(mid - tNew));
    const double dNode = WrapAngle(a.omega0 - b.omega0);
    // On a nearly circular orbit the perigee is poorly defined, so omega and m0 can shift against
    // each other between uploads while their sum still gives the satellite's place along the
    // orbit.
    const double dArg = WrapAngle((a.omega + a.m0) - (b.omega + b.m0));
    if (std::fabs(dNode) < kThirtyDeg && std::fabs(dArg) < kThirtyDeg)
        *consistent = true;
    else
        TP_LOG(
            6, "SuspectedBadEph %s,%d (%ld)\n", GnssText(), newRec.sv, static_cast<long>(*seconds));
}

// Returns 0 when the two agree at the present time, 1 when they disagree and 2 when no verdict is
// possible. Callers must not read 2 as a disagreement.
int TpPeEphMgr::CompareEph(const TpPeEphRecord& a, const TpPeEphRecord& b)
{
    if (!TimeKnown())
        return 2;
    const uint32_t now = Now();
    TpSatPos pa, pb;
    const TpPeEphRecord* recs[2] = {&a, &b};
    TpSatPos* outs[2] = {&pa, &pb};
    for (int i = 0; i < 2; ++i) {
        const TpPeEphRecord& r = *recs[i];
        const int32_t toeDiff = ToeDiffMs(r, now);
        if (toeDiff == INT32_MAX)
            return 2;
        const int32_t orbit = -toeDiff;
        if (!IsInFitInterval(r, orbit, 300000u))
            return 2;
        int32_t tocDiff = TocDiffMs(r, now);
        int32_t calWeek = 0;
        // Only the first record may have its clock reference time placed by the week from links_;
        // the second always uses its own week.
        if (i == 0 && links_->GetCalWeek(gnss_, r.sv, &calWeek))
            tocDiff = GpsTimeDiffMs(
                static_cast<uint32_t>(calWeek), 0u, static_cast<uint32_t>(r.toc), now);
        if (tocDiff == INT32_MAX)
            return 2;
        if (!ComputeSatPos(r, -static_cast<double>(tocDiff), orbit, 0.0, outs[i]))
            return 2;
    }
    const double dx = pa.x - pb.x, dy = pa.y - pb.y, dz = pa.z - pb.z;
    // Squared metres, so the limit is 500 m of separation. The clock limit below is 100 m of
    // range, about 334 ns.
    if (dx * dx + dy * dy + dz * dz >= 250000.0)
        return 1;
    if (std::fabs(pa.clkBias - pb.clkBias) * kLight >= 100.0)
        return 1;
    return 0;
}

void TpPeEphMgr::CheckPqyAgainstBroadcast(const TpPeEphRecord& oldRec, const TpPeEphRecord& newRec)
{
    if (oldRec.sourceKind != TP_EPH_SRC_PQY || newRec.sourceKind != TP_EPH_SRC_BROADCAST)
        return;
    if (oldRec.gnss != gnss_ || newRec.gnss != gnss_ || oldRec.sv != newRec.sv)
        return;
    const uint8_t sv = oldRec.sv;
    // A verdict of 2 leaves the PQY mark as it was, so a satellite is neither condemned nor
    // cleared without a real comparison.
    switch (CompareEph(oldRec, newRec)) {
    case 1:
        if (!links_->IsPqyBad(gnss_, sv))
            links_->MarkPqyBad(gnss_, sv);
        // The main record may already come from another source, so validity is dropped only if it
        // is still PQY. The packed kind is stored less one, hence the + 1.
        if (CheckSv(sv) && valid_.IsSet(sv)
            && TpEphGet(main_[sv - 1], TP_EPHF_KIND) + 1 == TP_EPH_SRC_PQY)
            valid_.Reset(sv);
        TP_LOG(6, "suspected Pqy (%s,%d)\n", GnssText(), sv);
        break;
    case 0:
        if (links_->IsPqyBad(gnss_, sv)) {
            links_->ClearPqyBad(gnss_, sv);
            TP_LOG(6, "rehabilitate the suspected PQY(%s,%d)!\n", GnssText(), sv);
        }
        break;
    default:
        break;
    }
}

// Treats the orbit as a circle of fixed radius, with no Kepler solution and no harmonic
// corrections. t is in seconds from toe, and user is an Earth-fixed position in metres.
int8_t TpPeEphMgr::EstimateElevation(double t, const double* user, const TpPeEphRecord& r)
{
    constexpr double kRadius = 2.65607e7;
    const double u = (r.deltaN + 0.00014585) * t + r.m0 + r.omega;
    const double xp = kRadius * std::cos(u), yp = kRadius * std::sin(u);
    const double node = r.omega0 - 7.2921151467e-5 * (t + r.toe);
    const double ci = std::cos(r.i0), si = std::sin(r.i0);
    const double x = xp * std::cos(node) - yp * ci * std::sin(node);
    const double y = xp * std::sin(node) + yp * ci * std::cos(node);
    const double z = yp * si;
    // For a user on the Earth's surface the quotient is about the cosine of the angle between user
    // and satellite seen from the Earth's centre, and 0.24 is its value at the horizon. The sign
    // therefore separates up from down, but the scale is not true degrees: a satellite overhead
    // gives 0.76 * 90, about 68.
    const double s = (x * user[0] + y * user[1] + z * user[2]) / 1.6912e14 - 0.24;
    double el = std::round(s * 90.0);
    if (el > 90.0)
        el = 90.0;
    // The far side of the Earth reaches about -1.24 * 90 = -112, so the clamp holds the result at
    // -90.
    if (el < -90.0)
        el = -90.0;
    return static_cast<int8_t>(el);
}
