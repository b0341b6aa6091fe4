// The satellite-position service: GPS and QZSS through the orbit cache, the almanac fallback,
// geometry from a user position.
#include "TpPeSatPos.h"

#include <cmath>

#include "AlmMgr.h"
#include "TpLog.h"
#include "TpPeAsstMgr.h"
#include "TpPeTimeManager.h"

namespace {

// Turns a satellite id and a local millisecond time into a position, velocity and clock terms, and
// derives range and direction from a user position. Both id lookups meet in GetSatPos, which
// chooses the path by constellation. The GPS and QZSS path relies on cache entries that hold three
// orbit samples 30 s apart as differences: FindCacheEntry advances, rebuilds or frees entries, and
// InterpolateCacheEntry then reads the one it chose. GLONASS orbits are integrated numerically on
// each request instead. A bit in used_ decides whether a slot of cache_ counts, and rot_ with
// rotLla_ keeps the last local-frame rotation between calls.
constexpr double kOmegaE = 7.2921151467e-5;
constexpr double kLight = 299792458.0;
constexpr double kRadToDeg = 57.29577951308238;
constexpr double kDegToRad = 0.017453292519943278;

// The transit time a caller gives (it must give one on the rotating paths).
double TransitOf(const double* transit)
{
    if (transit != nullptr)
        return *transit;
    // If AssertFailed returns, a transit of 0.0 leaves the position without the correction for the
    // earth's turning.
    TpLog::AssertFailed("tppe_satpos", __LINE__);
    return 0.0;
}

} // namespace

TpPeSatPos::TpPeSatPos(TpPeAsstMgr* asst) : asst_(asst) { }

int TpPeSatPos::GetSatPosByGnss(int32_t gnss, uint8_t sv, uint32_t lms, const double* transit,
    const TpUtlSet& mask, TpSatPos* out, bool withVelocity)
{
    const uint16_t id = TpGnssToSvId(gnss, sv);
    return GetSatPos(id, gnss, sv, lms, transit, mask, out, withVelocity);
}

int TpPeSatPos::GetSatPosBySvId(uint16_t svId, uint32_t lms, const double* transit,
    const TpUtlSet& mask, TpSatPos* out, bool withVelocity)
{
    int32_t gnss = TP_GNSS_NONE;
    uint8_t sv = 0;
    // A GLONASS channel without a known slot still has the almanac's slots to choose from.
    if (!TpSvIdToGnss(svId, &gnss, &sv) && gnss != TP_GNSS_GLNS)
        return 0;
    return GetSatPos(svId, gnss, sv, lms, transit, mask, out, withVelocity);
}

int TpPeSatPos::GetSatPos(uint16_t svId, int32_t gnss, uint8_t sv, uint32_t lms,
    const double* transit, const TpUtlSet& mask, TpSatPos* out, bool withVelocity)
{
    if (gnss == TP_GNSS_GPS || gnss == TP_GNSS_QZSS) {
        TpPeEphMgr* eph = asst_->EphMgrOf(gnss);
        // A satellite in the recent unhealthy set ends the request here, so it does not reach the
        // almanac fallback below either.
        if (eph->GetRecentUnhealthySet().IsSet(sv))
            return 0;
        if (mask.IsSet(TP_SATPOS_SRC_EPH) || mask.IsSet(TP_SATPOS_SRC_CBEE)) {
            // The CBEE bit decides which kind of entry the cache must deliver, even when the EPH
            // bit is set too. BuildCacheEntry returns -1 for a CBEE request, and the request then
            // goes on to the almanac if the mask allows it.
            if (GetCachedSatPos(
                    svId, lms, mask.IsSet(TP_SATPOS_SRC_CBEE), transit, out, withVelocity))
                return 1;
        }
        if (mask.IsSet(TP_SATPOS_SRC_ALM) && asst_->AlmSource() != nullptr
            && asst_->AlmSource()->GetSatPos(gnss, sv, lms, out)) {
            if (TpLog::IsEnabled(111) && asst_->Time() != nullptr) {
                TpUtcCalendarRec utc;
                asst_->Time()->LmsToGpsTimeRec(lms, &utc);
                TpLog::Printf(111,
                    "m_pAlmMgr->GetSatPos(%d): utc=[%d,%d,%d,%d,%d,%d,%d], s=%d, x=[%g,%g,%g], "
                    "v=[%g,%g,%g], dt=%g, dt.=%g\n",
                    static_cast<int>(svId), utc.year, utc.month, utc.day, utc.hour, utc.minute,
                    utc.second, utc.ms, static_cast<int>(out->sourceKind), out->x, out->y, out->z,
                    out->vx, out->vy, out->vz, out->clkBias, out->clkDrift);
            }
            return 1;
        }
        return 0;
    }
    if (gnss == TP_GNSS_SBAS) {
        if (mask.IsSet(TP_SATPOS_SRC_EPH) && GetSbasGeoPos(svId, lms, transit, out) == 1)
            return 1;
        // Without navigation data a GEO of the table stands on the geostationary radius over
        // its longitude (counted westward).
        TpPeSbasSatEntry entry;
        // The table needs the ALM bit, not the EPH bit, because it yields only a nominal place. An
        // entry with a nonzero companion is refused.
        if (!mask.IsSet(TP_SATPOS_SRC_ALM) || svId < 33 || svId > 51
            || !asst_->Waas().FindSbasSat(svId, &entry) || entry.companion != 0)
            return 0;
        // The sign flip turns the westward count into the eastward angle of the x and y axes. An
        // entry of 75 gives -75 degrees, so x is about 10.9 million metres and y about -40.7
        // million.
        const double lon = -entry.longitudeDeg * 0.017453292519943278;
        *out = TpSatPos();
        out->x = 42164000.0 * std::cos(lon);
        out->y = 42164000.0 * std::sin(lon);
        out->sourceKind = 4;
        return 1;
    }
    if (gnss == TP_GNSS_GLNS && mask.IsSet(TP_SATPOS_SRC_EPH)
        && GetGlnsSatPos(svId, lms, transit, mask, out) == 1)
        return 1;
    if (gnss == TP_GNSS_SBAS || gnss == TP_GNSS_GLNS) {
        // Almanac positions of these constellations come from the almanac manager. A GLONASS
        // channel without a known slot takes the slot the almanac places higher in the sky.
        if (gnss == TP_GNSS_GLNS && sv == 0 && svId >= 52 && svId <= 65)
            sv = GetGlonassSlot(svId, lms);
        // A slot still 0 here means that GetGlonassSlot could not decide, so no position is
        // reported rather than that of the wrong satellite on the channel.
        if (sv != 0 && mask.IsSet(TP_SATPOS_SRC_ALM) && asst_->AlmSource() != nullptr)
            return asst_->AlmSource()->GetSatPos(gnss, sv, lms, out);
        return 0;
    }
    return 0;
}

int TpPeSatPos::GetSbasGeoPos(uint16_t svId, uint32_t lms, const double* transit, TpSatPos* out)
{
    return asst_->Waas().GetGeoPos(svId, lms, transit != nullptr ? *transit : 0.0, out);
}

// Gives the time derivative of a GLONASS state in kilometres and kilometres per second, in the
// frame that turns with the earth. The first three results are the velocity; the others add
// central gravity, the flattening term k, the centrifugal and Coriolis terms and the acceleration
// a, which stays constant over a step. The position must not be the earth's centre, as the radius
// is a divisor.
void TpGlnsOrbitDerivative(const double s[6], const double a[3], double d[6])
{
    constexpr double kMu = 398600.44;
    constexpr double kW2 = 5.3174941173225e-09;
    // Twice kOmegaE, as kW2 is its square; the three must describe the same rotation rate.
    constexpr double kTwoW = 0.0001458423;
    const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    const double r = std::sqrt(r2);
    const double muR3 = kMu / (r2 * r);
    const double k = kMu / (r2 * r2 * r) * -0.001623945 * 40680618.83449601;
    const double z2 = s[2] * s[2] / r2;
    d[0] = s[3];
    d[1] = s[4];
    d[2] = s[5];
    d[3] = -muR3 * s[0] + k * s[0] * (1.0 - 5.0 * z2) + kW2 * s[0] + kTwoW * s[4] + a[0];
    d[4] = -muR3 * s[1] + k * s[1] * (1.0 - 5.0 * z2) + kW2 * s[1] - kTwoW * s[3] + a[1];
    // The z axis is the rotation axis, so it has no centrifugal or Coriolis part, and its
    // flattening factor starts from 3 instead of 1.
    d[5] = -muR3 * s[2] + k * s[2] * (3.0 - 5.0 * z2) + a[2];
}

namespace {

// One classic fourth-order Runge-Kutta step, done in place. The trial states go to t because each
// stage starts again from the unchanged s, which is updated only after k4 is known. A negative h
// steps back in time.
void RungeKuttaStep(double s[6], const double a[3], double h)
{
    double k1[6], k2[6], k3[6], k4[6], t[6];
    TpGlnsOrbitDerivative(s, a, k1);
    for (int i = 0; i < 6; ++i)
        t[i] = s[i] + h / 2 * k1[i];
    TpGlnsOrbitDerivative(t, a, k2);
    for (int i = 0; i < 6; ++i)
        t[i] = s[i] + h / 2 * k2[i];
    TpGlnsOrbitDerivative(t, a, k3);
    for (int i = 0; i < 6; ++i)
        t[i] = s[i] + h * k3[i];
    TpGlnsOrbitDerivative(t, a, k4);
    for (int i = 0; i < 6; ++i)
        s[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
}

} // namespace

// Moves the state by dt seconds in either direction, in steps of at most 60 s to bound the
// integration error. For dt = -150 the loop takes two steps of -60, and rest is -150 - 2 * -60 =
// -30. An exact multiple of 60 leaves no rest.
void TpGlnsIntegrateOrbit(double state[6], const double accel[3], double dt)
{
    if (std::fabs(dt) < 60.0) {
        if (dt != 0.0)
            RungeKuttaStep(state, accel, dt);
        return;
    }
    const double step = dt > 0 ? 60.0 : -60.0;
    int n = 0;
    while ((n + 1) * 60.0 <= std::fabs(dt)) {
        RungeKuttaStep(state, accel, step);
        ++n;
    }
    const double rest = dt - n * step;
    if (rest != 0.0)
        RungeKuttaStep(state, accel, rest);
}

int TpPeSatPos::GetGlnsSatPos(
    uint16_t svId, uint32_t lms, const double* transit, const TpUtlSet& mask, TpSatPos* out)
{
    if (svId < 52 || svId > 65 || !mask.IsSet(TP_SATPOS_SRC_EPH))
        return 0;
    const double tau = TransitOf(transit);
    TpPeGlnsEphMgr& glns = asst_->GlnsEph();
    TpPeGlnsEph eph;
    int32_t dtMs = 0;
    const TpPeTimeManager* time = asst_->Time();
    const bool correction = time != nullptr && time->State().correctionSet != 0;
    if (glns.GetEph(svId, &eph, lms, &dtMs)) {
        const double dt = dtMs / 1000.0;
        // b has the opposite sign of the reported clock bias, so adding the GLONASS correction
        // here lowers clkBias by it, just as the Kepler path below does with its subtraction.
        double b = eph.tauN - eph.gamma * dt;
        if (correction)
            b += time->State().glnsCorrection;
        double s[6] = {eph.pos[0], eph.pos[1], eph.pos[2], eph.vel[0], eph.vel[1], eph.vel[2]};
        TpGlnsIntegrateOrbit(s, eph.acc, dt);
        *out = TpSatPos();
        // The integrated state is in kilometres and the output in metres. Unrotated x and y are
        // kept so that both lines below use the same starting point.
        const double x = s[0] * 1000.0, y = s[1] * 1000.0;
        // A small-angle rotation for the earth's turning while the signal travels. With a transit
        // of 0.07 s the angle is about 5.1e-6 rad, which moves a satellite 25,500 km from the axis
        // by about 130 m.
        out->x = x + kOmegaE * y * tau;
        out->y = y - kOmegaE * x * tau;
        out->z = s[2] * 1000.0;
        out->vx = s[3] * 1000.0;
        out->vy = s[4] * 1000.0;
        out->vz = s[5] * 1000.0;
        out->clkBias = -b;
        out->clkDrift = eph.gamma;
        out->sourceKind = 1;
        TP_LOG(159, "GetGlnsSatPos: Using BE  for SvId:%d  OSN:%d\n", static_cast<int>(svId),
            static_cast<int>(eph.slot));
        return 1;
    }
    // The integrated path can do without the correction, but the Kepler path requires it. This
    // test also guarantees that time is not null where the correction is read below.
    if (!correction)
        return 0;
    const uint8_t slot = glns.GetSlotOfSvId(svId, lms);
    TpPeEphRecord r;
    if (slot == 0 || !glns.GetKeplerEph(slot, &r))
        return 0;
    TpPeEphMgr& kepler = glns.Kepler();
    const int32_t toeMs = kepler.ToeDiffMs(r, lms);
    if (!kepler.IsInFitInterval(r, toeMs, 0))
        return 0;
    if (kepler.ComputeSatPos(r, kepler.TocDiffMs(r, lms), toeMs, tau, out) == 0)
        return 0;
    out->clkBias -= time->State().glnsCorrection;
    TP_LOG(159, "GetGlnsSatPos: Using PQY for SvId:%d  OSN:%d\n", static_cast<int>(svId),
        static_cast<int>(slot));
    return 1;
}

uint8_t TpPeSatPos::GetGlonassSlot(uint16_t svId, uint32_t lms)
{
    // Channel ids 52 to 65 map to frequency numbers -7 to +6, so 59 is channel 0. Another id
    // becomes -8, which lies outside that range.
    const int32_t k = svId >= 52 && svId <= 65 ? static_cast<int32_t>(svId) - 59 : -8;
    int count = 0;
    uint8_t slots[2] = {};
    AlmMgr& alm = asst_->Alm();
    alm.GetGlonassSlotsForFcn(k, &count, slots);
    if (count <= 0)
        return 0;
    if (count == 1)
        return slots[0];
    double user[3] = {};
    (void)asst_->AsstPos().GetEcef(user); // the earth's centre when there is none
    // The floor of -90 stays for a slot whose almanac or time is missing, so a slot with a
    // computed elevation above it wins. If both stay at -90, or the elevations tie, the result is
    // 0 for undecided.
    int32_t el[2] = {-90, -90};
    for (int j = 0; j < 2; ++j) {
        TpPeAlmEntry e;
        if (asst_->Time() == nullptr || !alm.GetAlm(TP_GNSS_GLNS, slots[j], &e, false))
            continue;
        TpGpsTimeMod ref;
        ref.towMs = static_cast<uint32_t>(e.toa) * 1000u;
        ref.week = e.week;
        // The almanac week is taken modulo 256, so the time manager has to resolve the full week.
        ref.weekModulus = 256;
        int32_t s = 0;
        asst_->Time()->SecondsFromGpsTime(&s, lms, ref, nullptr);
        bool valid = false;
        el[j] = AlmMgr::ComputeRoughElevation(TP_GNSS_GLNS, s, user, e, &valid);
    }
    if (el[0] == el[1])
        return 0;
    return el[1] > el[0] ? slots[1] : slots[0];
}

int TpPeSatPos::GetCachedSatPos(
    uint16_t svId, uint32_t lms, bool cbee, const double* transit, TpSatPos* out, bool withVelocity)
{
    if (!((svId >= 1 && svId <= 32) || (svId >= 66 && svId <= 70)))
        return 0;
    const double tau = TransitOf(transit);
    const int slot = FindCacheEntry(svId, lms, cbee);
    if (slot < 0)
        return 0;
    InterpolateCacheEntry(cache_[slot], lms, tau, out, withVelocity);
    return 1;
}

// Returns the slot of an entry that covers lms, or -1. An entry of this satellite is first
// advanced and, if that fails, rebuilt in its own slot. On the way, entries of other satellites
// that are out of date are collected and then freed, which is how a full cache gets room for the
// final BuildCacheEntry.
int TpPeSatPos::FindCacheEntry(uint16_t svId, uint32_t lms, bool cbee)
{
    int found = -1;
    TpUtlSet stale;
    for (int i = 0; i < kCacheSize; ++i) {
        if (used_.IsClear(static_cast<uint32_t>(i)))
            continue;
        TpPeSatPosCacheEntry& e = cache_[i];
        if (e.svId == svId) {
            if (!AdvanceCacheEntry(e, lms, cbee)) {
                // The reference time is the middle sample, so asking for lms + 30000 puts the
                // oldest sample at lms and leaves 60 s ahead covered.
                if (BuildCacheEntry(svId, lms + 30000u, cbee, i) < 0)
                    return -1;
            }
            // Unsigned arithmetic folds both limits into one comparison and survives a wrap of the
            // millisecond counter. An entry stays while its tref is between 30 s behind lms and 90
            // s ahead of it.
            found = i;
        } else if ((e.tref + 60000u) - (lms + 30000u) > 120000u) {
            stale.Set(static_cast<uint32_t>(i));
        }
    }
    for (int i = 0; i < kCacheSize; ++i) {
        if (stale.IsSet(static_cast<uint32_t>(i)))
            used_.Reset(static_cast<uint32_t>(i));
    }
    if (found >= 0 && used_.IsSet(static_cast<uint32_t>(found)))
        return found;
    return BuildCacheEntry(svId, lms + 30000u, cbee, -1);
}

// Computes one orbit sample straight from the ephemeris. It passes a transit of 0.0 because each
// request has its own transit time, and InterpolateCacheEntry applies the rotation later.
bool TpPeSatPos::EphState(int32_t gnss, uint8_t sv, uint32_t lms, TpSatPos* out)
{
    TpPeEphMgr* eph = asst_->EphMgrOf(gnss);
    TpPeTimeManager* time = asst_->Time();
    TpPeEphRecord r;
    if (eph == nullptr || time == nullptr || !eph->GetEph(sv, &r, false))
        return false;
    TpGpsTimeMod toc;
    toc.towMs = static_cast<uint32_t>(r.toc) * 1000u;
    // Modulo 1 every week is equal, so this leaves the week open and GpsTimeToLms has to choose
    // it. Only the clock time of a PQY record gets its week from GetCalWeek; toe stays open.
    toc.week = 0;
    toc.weekModulus = 1;
    int32_t calWeek = 0;
    if (r.sourceKind == TP_EPH_SRC_PQY && asst_->GetCalWeek(gnss, sv, &calWeek)) {
        toc.week = static_cast<uint32_t>(calWeek);
        toc.weekModulus = 0;
    }
    TpGpsTimeMod toe;
    toe.towMs = static_cast<uint32_t>(r.toe) * 1000u;
    toe.week = 0;
    toe.weekModulus = 1;
    uint32_t tocLms = 0, toeLms = 0;
    if (time->GpsTimeToLms(&tocLms, toc) == TpPeTimeManager::kUnknown
        || time->GpsTimeToLms(&toeLms, toe) == TpPeTimeManager::kUnknown)
        return false;
    // The unsigned difference read as signed stays correct across a counter wrap, and is negative
    // before the reference time.
    const int32_t orbitMs = static_cast<int32_t>(lms - toeLms);
    if (!eph->IsInFitInterval(r, orbitMs, 300000u))
        return false;
    const int32_t clockMs = static_cast<int32_t>(lms - tocLms);
    return eph->GetSatPos(sv, clockMs, orbitMs, 0.0, out) != 0;
}

// Fills a slot with samples at tref - 30 s, tref and tref + 30 s and returns it, or -1. A slot of
// -1 asks for the first free one; a full cache fails, since nothing is evicted here. The entry is
// written and marked used only after all three samples succeed, so a failure does not claim a free
// slot.
int TpPeSatPos::BuildCacheEntry(uint16_t svId, uint32_t tref, bool cbee, int slot)
{
    int32_t gnss = TP_GNSS_NONE;
    uint8_t sv = 0;
    (void)TpSvIdToGnss(svId, &gnss, &sv);
    TpPeEphMgr* eph = asst_->EphMgrOf(gnss);
    if (eph == nullptr) {
        TpLog::AssertFailed("tppe_satpos", __LINE__);
        return -1;
    }
    if (cbee)
        return -1; // the extended-ephemeris (CBEE) source of this system holds no data
    // One usable check, five minutes before or after tref, is enough to go on; EphState still
    // tests the fit interval of each sample.
    if (eph->CheckEph(sv, tref - 300000u) != TpPeEphMgr::kUsable
        && eph->CheckEph(sv, tref + 300000u) != TpPeEphMgr::kUsable)
        return -1;
    // Visibility affects only the log; the entry is built either way.
    if (!eph->IsVisibleFromAsstPos(sv, tref, true) && TpLog::IsEnabled(107))
        TpLog::Printf(107, "PE Internal Error(100): %d\n", svId);
    if (used_.Count() > kCacheSize) {
        TpLog::AssertFailed("tppe_satpos", __LINE__);
        return -1;
    }
    if (slot < 0) {
        for (int i = 0; i < kCacheSize && slot < 0; ++i) {
            if (used_.IsClear(static_cast<uint32_t>(i)))
                slot = i;
        }
        if (slot < 0)
            return -1;
    }
    TpSatPos s[3]; // oldest, middle, newest
    for (int k = 0; k < 3; ++k) {
        if (!EphState(gnss, sv, tref - 30000u + 30000u * static_cast<uint32_t>(k), &s[k]))
            return -1;
    }
    TpPeSatPosCacheEntry& e = cache_[slot];
    e.gnss = static_cast<uint32_t>(gnss);
    e.sv = sv;
    e.svId = static_cast<uint8_t>(svId);
    e.tref = tref;
    // Stores backward differences from the newest sample. Samples 100, 130 and 170, oldest first,
    // give value 170, first -40 and second 10; two steps back, 170 - 2 * 40 + 10 returns the
    // oldest, 100.
    auto fill = [&](TpPeSatPosDiff& d, double o, double m, double n) {
        d.value = n;
        d.first = m - n;
        d.second = o - 2.0 * m + n;
    };
    fill(e.x, s[0].x, s[1].x, s[2].x);
    fill(e.y, s[0].y, s[1].y, s[2].y);
    fill(e.z, s[0].z, s[1].z, s[2].z);
    fill(e.clk, s[0].clkBias, s[1].clkBias, s[2].clkBias);
    e.sourceKind = s[0].sourceKind;
    used_.Set(static_cast<uint32_t>(slot));
    return slot;
}

// Returns true when the entry covers lms, after moving it on by one 30 s step if needed. False
// tells FindCacheEntry to rebuild, because of a different source, a time out of reach, a missing
// sample or a jump in the orbit or clock.
bool TpPeSatPos::AdvanceCacheEntry(TpPeSatPosCacheEntry& e, uint32_t lms, bool cbee)
{
    // A CBEE entry serves only a CBEE request, and a kind from 0 to 3 only a request without CBEE.
    if (e.sourceKind == TP_EPH_SRC_CBEE ? !cbee : (e.sourceKind < 0 || e.sourceKind > 3 || cbee))
        return false;
    // The offset makes one unsigned value of both limits. From 35 s before tref up to tref the
    // entry serves as it is; from 1 ms to 30 s after tref it needs one step. Times further off on
    // either side end up above 65000.
    const uint32_t d = lms - e.tref + 35000u;
    if (d < 35001u)
        return true;
    if (d > 65000u)
        return false;
    TpSatPos n;
    if (!EphState(static_cast<int32_t>(e.gnss), e.sv, e.tref + 60000u, &n))
        return false;
    // The copy is needed twice: the new differences are formed from the old ones, and the jump
    // checks below compare the two.
    const TpPeSatPosCacheEntry old = e;
    e.tref += 30000u;
    e.sourceKind = n.sourceKind;
    e.x.Advance(n.x, old.x);
    e.y.Advance(n.y, old.y);
    e.z.Advance(n.z, old.z);
    e.clk.Advance(n.clkBias, old.clk);
    // Along one smooth orbit the second difference changes by only a few metres per step, so a
    // large change shows that the new sample does not continue the old curve. The clock is
    // compared in metres, where 10 m is about 33 ns.
    const double dx = std::fabs(e.x.second - old.x.second);
    const double dy = std::fabs(e.y.second - old.y.second);
    const double dz = std::fabs(e.z.second - old.z.second);
    const double dc = std::fabs(old.clk.value - e.clk.value) * kLight;
    if (dx > 10.0)
        TP_LOG(6, "SatPos(%d) LargeAcc X %f\n", e.svId, dx);
    if (dy > 10.0)
        TP_LOG(6, "SatPos(%d) LargeAcc Y %f\n", e.svId, dy);
    if (dz > 10.0)
        TP_LOG(6, "SatPos(%d) LargeAcc Z %f\n", e.svId, dz);
    if (dc > 10.0)
        TP_LOG(6, "SatPos(%d) LargeClkErr %fm\n", e.svId, dc);
    // Above 10 m a change is only logged; above 100 m the entry is refused. The comparisons are
    // written so that a NaN is refused as well.
    if (dx <= 100.0 && dy <= 100.0 && dz <= 100.0 && dc <= 100.0)
        return true;
    TP_LOG(3, "BadFitDetected(%d) (%d->%d) (%d %d %d %d)\n", e.svId, old.sourceKind, e.sourceKind,
        static_cast<int>(dx), static_cast<int>(dy), static_cast<int>(dz), static_cast<int>(dc));
    TpPeEphMgr* eph = asst_->EphMgrOf(static_cast<int32_t>(e.gnss));
    // The data behind the jump is dropped before the caller rebuilds, or the same jump could
    // return. A move from PQY to broadcast can trigger both this deletion and the PQY mark below.
    if (e.sourceKind == TP_EPH_SRC_BROADCAST && eph != nullptr)
        eph->DeleteEph(e.sv);
    if (old.sourceKind == TP_EPH_SRC_PQY && e.svId >= 1 && e.svId <= 32) {
        asst_->MarkPqyBad(TP_GNSS_GPS, e.sv);
        TP_LOG(3, "Pqy(%d) marked bad\n", e.svId);
    }
    return false;
}

void TpPeSatPos::InterpolateCacheEntry(const TpPeSatPosCacheEntry& e, uint32_t lms, double transit,
    TpSatPos* out, bool withVelocity) const
{
    // c counts 30 s steps back from the newest sample: 0 at tref + 30 s, 1 at tref, 2 at tref - 30
    // s. The signed cast keeps it right across a counter wrap.
    const double c = static_cast<int32_t>(e.tref + 30000u - lms) / 30000.0;
    const double q = c * (c - 1.0) / 2.0;
    double x = e.x.value + c * e.x.first + q * e.x.second;
    double y = e.y.value + c * e.y.first + q * e.y.second;
    const double z = e.z.value + c * e.z.first + q * e.z.second;
    // The clock is interpolated linearly, without its second difference. The drift is the negated
    // first difference over 30 s, because that difference runs backwards in time.
    out->clkBias = e.clk.value + c * e.clk.first;
    out->clkDrift = -e.clk.first / 30.0;
    if (withVelocity) {
        // This is the time derivative of q: c falls by 1/30 per second, and the derivative of c *
        // (c - 1) / 2 is (2c - 1) / 2, which together give the factor -1/60.
        const double k = (2.0 * c - 1.0) * -0.016666666666666666;
        out->vx = e.x.first * -0.03333333333333333 + k * e.x.second;
        out->vy = e.y.first * -0.03333333333333333 + k * e.y.second;
        out->vz = e.z.first * -0.03333333333333333 + k * e.z.second;
    } else {
        out->vx = out->vy = out->vz = 0.0;
    }
    x = x + kOmegaE * y * transit;
    y = y - kOmegaE * x * transit;
    out->x = x;
    out->y = y;
    out->z = z;
    out->sourceKind = e.sourceKind;
}

// Returns the distance and, if asked, the unit vector from user to satellite. The two positions
// must differ, since the vector is divided by the range.
double TpPeSatPos::ComputeLos(const double* sat, const double* user, double* los)
{
    const double d[3] = {sat[0] - user[0], sat[1] - user[1], sat[2] - user[2]};
    const double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (los != nullptr) {
        for (int i = 0; i < 3; ++i)
            los[i] = d[i] / range;
    }
    return range;
}

double TpPeSatPos::GetRangeAzEl(const double* sat, const double* user, const double* userLla,
    double* losEcef, double* losLocal, double* azDeg, double* elDeg, double* rotation)
{
    double los[3];
    const double range = ComputeLos(sat, user, los);
    if (losEcef != nullptr) {
        for (int i = 0; i < 3; ++i)
            losEcef[i] = los[i];
    }
    // userLla is read only past this point, so it matters only when a local vector, angle or
    // rotation is wanted.
    if (losLocal == nullptr && azDeg == nullptr && elDeg == nullptr && rotation == nullptr)
        return range;
    // The rotation is reused while the user stays within 0.001 degrees (about 111 m of latitude)
    // and 100 m of height of the place it was built for. Slow movement adds up, as rotLla_ changes
    // only on a rebuild. The negated comparisons also rebuild on a NaN.
    const bool cached = rot_[0] != 0.0 || rot_[4] != 0.0 || rot_[8] != 0.0;
    if (!cached || !(std::fabs(userLla[0] - rotLla_[0]) < 0.001)
        || !(std::fabs(userLla[1] - rotLla_[1]) < 0.001)
        || !(std::fabs(userLla[2] - rotLla_[2]) < 100.0)) {
        const double sp = std::sin(userLla[0] * kDegToRad), cp = std::cos(userLla[0] * kDegToRad);
        const double sl = std::sin(userLla[1] * kDegToRad), cl = std::cos(userLla[1] * kDegToRad);
        // The rows are north, east and down at the user, with latitude and longitude in degrees at
        // indices 0 and 1.
        const double r[9] = {-sp * cl, -sp * sl, cp, -sl, cl, 0.0, -cp * cl, -cp * sl, -sp};
        for (int i = 0; i < 9; ++i)
            rot_[i] = r[i];
        for (int i = 0; i < 3; ++i)
            rotLla_[i] = userLla[i];
    }
    double ned[3];
    for (int i = 0; i < 3; ++i)
        ned[i] = rot_[3 * i] * los[0] + rot_[3 * i + 1] * los[1] + rot_[3 * i + 2] * los[2];
    if (losLocal != nullptr) {
        for (int i = 0; i < 3; ++i)
            losLocal[i] = ned[i];
    }
    if (elDeg != nullptr)
        *elDeg = std::asin(-ned[2]) * kRadToDeg;
    // Adding a full turn before fmod brings the angle into 0 to 360 degrees: a line of sight due
    // west gives -90 from atan2 and 270 here.
    if (azDeg != nullptr)
        *azDeg = std::fmod(std::atan2(ned[1], ned[0]) + 6.28318530717958, 6.28318530717958)
            * kRadToDeg;
    if (rotation != nullptr) {
        for (int i = 0; i < 9; ++i)
            rotation[i] = rot_[i];
    }
    return range;
}

// Only looks, without advancing or building. The limits are the span of the three samples, 30 s
// either side of tref.
bool TpPeSatPos::HasCachedPos(uint16_t svId, uint32_t lms) const
{
    for (int i = 0; i < kCacheSize; ++i) {
        if (used_.IsSet(static_cast<uint32_t>(i)) && cache_[i].svId == svId) {
            const int32_t d = static_cast<int32_t>(lms - cache_[i].tref);
            if (d >= -30000 && d <= 30000)
                return true;
        }
    }
    return false;
}

// Clearing the used bit is enough; the next request finds no entry and builds one from the current
// ephemeris.
void TpPeSatPos::DropCachedPos(uint16_t svId)
{
    for (int i = 0; i < kCacheSize; ++i) {
        if (used_.IsSet(static_cast<uint32_t>(i)) && cache_[i].svId == svId) {
            used_.Reset(static_cast<uint32_t>(i));
            return;
        }
    }
}

// reach-kept: test seam: a satellite's cache entry, for checking its reference time
const TpPeSatPosCacheEntry* TpPeSatPos::CacheEntryOf(uint16_t svId) const
{
    for (int i = 0; i < kCacheSize; ++i) {
        if (used_.IsSet(static_cast<uint32_t>(i)) && cache_[i].svId == svId)
            return &cache_[i];
    }
    return nullptr;
}

// False also covers the unknown cases: an id that does not convert, an SBAS satellite without a
// record, or a GLONASS one outside the valid set.
bool TpPeSatPos::IsSatUnhealthy(uint16_t svId)
{
    int32_t gnss = TP_GNSS_NONE;
    uint8_t sv = 0;
    if (!TpSvIdToGnss(svId, &gnss, &sv))
        return false;
    if (TpPeEphMgr* eph = asst_->EphMgrOf(gnss))
        return eph->GetRecentUnhealthySet().IsSet(sv);
    if (gnss == TP_GNSS_SBAS) {
        const TpPeGeoEph* rec = asst_->Waas().GetSbasRecord(svId);
        return rec != nullptr && rec->valid == 0;
    }
    if (gnss == TP_GNSS_GLNS)
        return asst_->GlnsEph().ValidSet().IsSet(svId) && asst_->GlnsEph().IsUnhealthy(svId);
    return false;
}
