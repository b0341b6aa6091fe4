// The range aid generator: aids from satellite positions, ageing and propagation, round-robin
// refresh, acquisition assistance, filter updates and the factory-test aid.
#include "TpPeRangeAidGen.h"

#include <cmath>
#include <initializer_list>

#include "TpLog.h"
#include "TpPeAsstMgr.h"
#include "TpPeSatPos.h"
#include "TpPeTimeManager.h"

namespace {

constexpr double kLight = 299792458.0;
// Marks "no value" in both almStart_ and precisionUs_, so neither needs a separate valid flag.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Starting guess of the signal travel time in seconds, by satellite id range. It only has to be
// close: AddSvAidFromSatPos replaces it with range / kLight. Ids outside 1 to 70 get 0.
double FirstTransit(uint16_t id)
{
    if (id >= 1 && id <= 32)
        return 0.077;
    if (id >= 33 && id <= 51)
        return 0.125;
    if (id >= 52 && id <= 65)
        return 0.073;
    if (id >= 66 && id <= 70)
        return 0.129;
    return 0.0;
}

TpUtlSet Sources(bool eph, bool alm)
{
    TpUtlSet s;
    if (eph)
        s.Set(TP_SATPOS_SRC_EPH);
    if (alm)
        s.Set(TP_SATPOS_SRC_ALM);
    return s;
}

} // namespace

// The slots must be marked unused by InitAidList before Reset walks them. Reset calls into satPos,
// so that pointer must be valid here, while a null time is tolerated and checked where the clock
// is used.
TpPeRangeAidGen::TpPeRangeAidGen(TpPeTimeManager* time, TpPeSatPos* satPos, TpPeAsstMgr* asst)
    : time_(time), satPos_(satPos), asst_(asst)
{
    InitAidList();
    Reset(true);
    TP_LOG(71, "TpPeRangeAidGen created\n");
}

TpMeSatAid* TpPeRangeAidGen::GetSvAid(uint16_t svId)
{
    for (TpMeSatAid& a : set_.aid) {
        if (a.svId == svId)
            return &a;
    }
    return nullptr;
}

// An entry that already exists comes back with its values and signal bits untouched. A caller that
// wants a blank one removes it first, as Rebuild and RefreshSvAid do. Returns null when the
// satellite is new and every slot is taken.
TpMeSatAid* TpPeRangeAidGen::AddSvAid(uint16_t svId)
{
    if (TpMeSatAid* a = GetSvAid(svId))
        return a;
    for (TpMeSatAid& a : set_.aid) {
        if (a.svId == TP_ME_SV_UNUSED) {
            a.Init();
            a.svId = svId;
            return &a;
        }
    }
    return nullptr;
}

void TpPeRangeAidGen::RemoveSvAid(uint16_t svId)
{
    if (TpMeSatAid* a = GetSvAid(svId)) {
        a->Init();
        a->svId = TP_ME_SV_UNUSED;
    }
}

// Aids with source TP_RAID_KEEP, which SetAsstAcq and AddFactoryTestAid create, survive unless all
// is set.
void TpPeRangeAidGen::RemoveAids(bool all)
{
    for (TpMeSatAid& a : set_.aid) {
        if (a.svId != TP_ME_SV_UNUSED && (all || a.source != TP_RAID_KEEP)) {
            a.Init();
            a.svId = TP_ME_SV_UNUSED;
        }
    }
    // Once no aid is left, the reference time goes back to its default-constructed value as well.
    if (!HasAids())
        SetGlbSysTime(TpPeGlbSysTime());
}

void TpPeRangeAidGen::InitAidList()
{
    for (TpPeRangeAid& a : set_.aid) {
        a.Init();
        a.svId = TP_ME_SV_UNUSED;
    }
    SetGlbSysTime(TpPeGlbSysTime());
}

// The cursor holds the index of the entry last returned, -1 before the first and kMax after the
// last. Slots never move, so the current aid may be removed during the walk.
TpPeRangeAid* TpPeRangeAidGen::BeginIter(int* cursor)
{
    *cursor = -1;
    return NextIter(cursor);
}

TpPeRangeAid* TpPeRangeAidGen::NextIter(int* cursor)
{
    for (int i = *cursor + 1; i < TpMeSatAidSet::kMax; ++i) {
        if (set_.aid[i].svId != TP_ME_SV_UNUSED) {
            *cursor = i;
            return &set_.aid[i];
        }
    }
    *cursor = TpMeSatAidSet::kMax;
    return nullptr;
}

// reach-kept: the reference-time read of the generator; its users set it only
void TpPeRangeAidGen::GetGlbSysTime(TpPeGlbSysTime* out) const
{
    out->towS = set_.gpsTimeS;
    out->towUncS = set_.gpsTimeUncS;
    out->glnsTodS = set_.glnsTimeS;
    out->glnsUncS = set_.glnsTimeUncS;
    out->timeTagLms = set_.refTimeMs;
}

void TpPeRangeAidGen::SetGlbSysTime(const TpPeGlbSysTime& t)
{
    set_.gpsTimeS = t.towS;
    set_.gpsTimeUncS = t.towUncS;
    set_.glnsTimeS = t.glnsTodS;
    set_.glnsTimeUncS = t.glnsUncS;
    set_.refTimeMs = t.timeTagLms;
}

bool TpPeRangeAidGen::HasAids() const
{
    for (const TpMeSatAid& a : set_.aid) {
        if (a.svId != TP_ME_SV_UNUSED)
            return true;
    }
    return false;
}

bool TpPeRangeAidGen::HasFreeEntry() const
{
    for (const TpMeSatAid& a : set_.aid) {
        if (a.svId == TP_ME_SV_UNUSED)
            return true;
    }
    return false;
}

// reach-kept: the GPS aid count test; its users ask HasAids
bool TpPeRangeAidGen::CountGpsAids() const
{
    int n = 0;
    for (const TpMeSatAid& a : set_.aid) {
        if (a.svId >= 1 && a.svId <= 32 && (a.source == TP_RAID_EPH || a.source == TP_RAID_KEEP))
            ++n;
    }
    return n > 4;
}

// Forgets the known set, the almanac windows, the cached positions and the filter marks, so the
// next Recompute treats every candidate as new. The filter's oscillator estimate is left alone.
void TpPeRangeAidGen::Reset(bool all)
{
    roundRobin_ = 1;
    known_.ClearAll();
    for (uint32_t& t : almStart_)
        t = kNone;
    for (uint16_t id = 1; id <= 70; ++id)
        satPos_->DropCachedPos(id);
    RemoveAids(all);
    precisionUs_ = kNone;
    kfUpdated_.ClearAll();
    kfAidLms_ = 0;
}

// A full restart goes through Reset; the short one keeps cached positions, almanac windows and the
// precision reference. Both spare TP_RAID_KEEP aids, so one of these can be enough for a true
// result.
bool TpPeRangeAidGen::Restart(uint32_t lms, bool full)
{
    if (full) {
        Reset(false);
    } else {
        known_.ClearAll();
        RemoveAids(false);
    }
    TpUtlSet hint;
    (void)Recompute(lms, &hint);
    return HasAids();
}

// Builds one aid in a slot it claims first. Each failure after that removes the slot again, so a
// half-filled aid never stays in the list. The travel time depends on the satellite position at
// transmission, which in turn depends on the travel time, so the position is looked up repeatedly
// with a better tau.
bool TpPeRangeAidGen::AddSvAidFromSatPos(uint16_t svId, uint32_t lms, const TpUtlSet& sources)
{
    TpMeSatAid* a = AddSvAid(svId);
    if (a == nullptr)
        return false;
    double tau = FirstTransit(svId);
    // An unhealthy satellite still gets its aid; bit 8 only marks it.
    if (satPos_->IsSatUnhealthy(svId))
        a->signals.Set(8);
    const double zero = 0.0;
    TpSatPos sp;
    // Positions are asked for at transmission time, reception minus travel time: for id 5 the
    // first lookup is at lms - 77.
    if (!satPos_->GetSatPosBySvId(svId, lms - static_cast<uint32_t>(std::lround(tau * 1000.0)),
            &zero, sources, &sp, true)) {
        RemoveSvAid(svId);
        return false;
    }
    const int32_t kind = sp.sourceKind;
    if (kind == TP_EPH_SRC_ALMANAC) {
        uint32_t& start = almStart_[svId];
        const uint32_t since = lms - start;
        // An almanac aid may be built for 300000 ms from the window start, is then refused until
        // 600000 ms, and after that a new window opens. With since at 200000 it is built, at
        // 400000 refused, at 700000 start becomes lms. A negative difference, meaning a start
        // later than lms, also opens a new window.
        if (start == kNone || static_cast<int32_t>(since) < 0 || since > 600000u) {
            start = lms;
        } else if (since > 300000u) {
            RemoveSvAid(svId);
            return false;
        }
    }
    double user[3];
    if (!asst_->AsstPos().GetEcef(user)) {
        TpLog::AssertFailed("tppe_raidgen", __LINE__);
        RemoveSvAid(svId);
        return false;
    }
    double lla[3];
    (void)asst_->AsstPos().GetLla(lla);
    double range = 0, los[3] = {0, 0, 0}, az = 0, el = 0;
    // Each pass derives tau from the latest position and fetches the position again for it. Angles
    // and line of sight are taken only in the second pass, from the final position.
    for (int pass = 0; pass < 2; ++pass) {
        const double sat[3] = {sp.x, sp.y, sp.z};
        range = TpPeSatPos::ComputeLos(sat, user, nullptr);
        tau = range / kLight;
        if (!satPos_->GetSatPosBySvId(svId, lms - static_cast<uint32_t>(std::lround(tau * 1000.0)),
                &tau, sources, &sp, true)) {
            RemoveSvAid(svId);
            return false;
        }
        if (pass == 1) {
            const double s2[3] = {sp.x, sp.y, sp.z};
            range = satPos_->GetRangeAzEl(s2, user, lla, los, nullptr, &az, &el, nullptr);
        }
    }
    // The offset is the negated travel time corrected by the satellite clock, still in metres here
    // and divided by kLight below. A range of 21000000 m with no clock bias gives about -0.07005
    // s. Doppler is the rate of change of this offset, which is what lets Recompute propagate one
    // with the other.
    double term = -(range - kLight * sp.clkBias);
    double doppler = -(los[0] * sp.vx + los[1] * sp.vy + los[2] * sp.vz - kLight * sp.clkDrift);
    double rate = 0, timeUnc = 0, dopUnc = 0;
    if (kind == TP_EPH_SRC_ALMANAC) {
        timeUnc = 0.0009;
        dopUnc = 1e-7;
    } else if (kind >= 1 && kind <= 5) {
        TpSatPos later, earlier;
        const uint32_t t = lms - static_cast<uint32_t>(std::lround(tau * 1000.0));
        // The rate is a central difference: line-of-sight speeds one second after and one second
        // before, divided by the 2 s between them. If either lookup fails the rate stays 0 and bit
        // 5 stays clear.
        if (satPos_->GetSatPosBySvId(svId, t + 1000u, &tau, sources, &later, true)
            && satPos_->GetSatPosBySvId(svId, t - 1000u, &tau, sources, &earlier, true)) {
            const double vl = los[0] * later.vx + los[1] * later.vy + los[2] * later.vz;
            const double ve = los[0] * earlier.vx + los[1] * earlier.vy + los[2] * earlier.vz;
            rate = -(vl - ve) / 2.0;
            a->signals.Set(5);
        }
        TpPeAsstPosRecord pos;
        const int32_t src = asst_->AsstPos().GetPos(&pos);
        double h = pos.hAcc, v = pos.vAcc;
        // A position restored from NVRAM is not believed better than 3000 m horizontally and 300 m
        // vertically, whatever accuracy it carries.
        if (src == TpPeAsstPosMgr::FROM_NVRAM) {
            h = h < 3000.0 ? 3000.0 : h;
            v = v < 300.0 ? 300.0 : v;
        }
        const double elRad = el * 0.017453292519943295;
        // Horizontal error counts fully for a satellite at the horizon and vertical error for one
        // overhead. With 3000 m and 300 m that is about 10 microseconds at elevation 0 and 1
        // microsecond at 90.
        timeUnc = (std::cos(elRad) * h + std::sin(elRad) * v) / kLight;
        dopUnc = std::sqrt(h * h + v * v) * 0.00019 / kLight;
    } else {
        TpLog::AssertFailed("tppe_raidgen", __LINE__);
    }
    term /= kLight;
    doppler /= kLight;
    rate /= kLight;
    // Plausibility gate in fractional units: 3e-6 corresponds to about 900 m/s of range rate, 4e-9
    // per second to about 1.2 m/s². Anything beyond is dropped rather than passed on as an aid.
    if (std::fabs(doppler) <= 3e-6 && std::fabs(rate) <= 4e-9) {
        a->rxTimeOffsetS = term;
        a->rxTimeOffsetUncS = timeUnc;
        a->doppler = doppler;
        a->dopplerUnc = dopUnc;
        a->dopplerRate = rate;
        a->azimuth = static_cast<int16_t>(az + 0.5);
        // Elevation may be negative, so it needs a true round: -10.4 becomes -10, whereas adding
        // 0.5 and truncating would give -9.
        a->elevation = static_cast<int16_t>(std::round(el));
        a->ageMs = 0;
        a->source = kind == TP_EPH_SRC_ASSIST ? TP_RAID_EPH : static_cast<uint32_t>(kind);
        for (uint32_t b : {1u, 2u, 3u, 4u, 6u, 7u})
            a->signals.Set(b);
        TP_LOG(167,
            "SatAid:: SVID %d, AgeMs %d, RxSysTimeOffS %f, %f, DoppPpb %f, %f, DopRatePpbps %f, "
            "Az %d El %d Src %d\n",
            svId, 0, term, timeUnc, doppler * 1e9, dopUnc * 1e9, rate * 1e9, a->azimuth,
            a->elevation, kind);
        return true;
    }
    TP_LOG(143,
        "AddRngAid: Removing aiding for SVID %d due to bad doppler %.1f or dopplerRate %.1f ppb\n",
        svId, doppler * 1e9, rate * 1e9);
    // Only a broadcast ephemeris loses its verified state here; implausible results from other
    // sources just cost the satellite its aid.
    if (kind == TP_EPH_SRC_BROADCAST) {
        TP_LOG(143,
            "Invalid doppler aiding came from ephemeris - telling EphMgr to mark it unverified\n");
        asst_->ResetVerified(svId);
    }
    RemoveSvAid(svId);
    return false;
}

// Returns false, leaving elevation untouched, when there is no healthy almanac; callers therefore
// preset -90. time_ is used unchecked, so callers must have tested it, as IsSvVisible and
// GetSvElevation do.
bool TpPeRangeAidGen::AlmElevation(
    int32_t gnss, uint8_t n, uint32_t lms, const double* user, int32_t* elevation)
{
    TpPeAlmEntry e;
    if (!asst_->Alm().GetHealthyAlm(gnss, n, &e))
        return false;
    TpGpsTimeMod ref;
    ref.towMs = static_cast<uint32_t>(e.toa) * 1000u;
    ref.week = e.week;
    // The almanac week is known only modulo 256, so the time manager has to resolve the full week.
    ref.weekModulus = 256;
    int32_t s = 0;
    time_->SecondsFromGpsTime(&s, lms, ref, nullptr);
    bool valid = false;
    *elevation = AlmMgr::ComputeRoughElevation(gnss, s, user, e, &valid);
    return true;
}

// GLONASS ids stand for frequency channels: 52 is channel -7, 59 is 0 and 65 is +6. Two slots can
// share a channel, so the higher one counts; -90 means no usable almanac for either.
int32_t TpPeRangeAidGen::GlonassAlmElevation(uint16_t svId, uint32_t lms, const double* user)
{
    int count = 0;
    uint8_t slots[2] = {};
    asst_->Alm().GetGlonassSlotsForFcn(static_cast<int32_t>(svId) - 59, &count, slots);
    int32_t best = -90;
    for (int j = 0; j < count; ++j) {
        int32_t el = -90;
        if (AlmElevation(TP_GNSS_GLNS, slots[j], lms, user, &el) && el > best)
            best = el;
    }
    return best;
}

// Tries the cheapest evidence first: the elevation of an existing aid when a position is cached
// for this time, then the ephemeris, then the almanac or SBAS table. Without a position or a known
// time nothing counts as visible.
bool TpPeRangeAidGen::IsSvVisible(uint16_t svId, uint32_t lms, const TpUtlSet& sources)
{
    double user[3];
    if (!asst_->AsstPos().GetEcef(user) || time_ == nullptr || !time_->IsTimeKnown())
        return false;
    if (satPos_->HasCachedPos(svId, lms)) {
        if (const TpMeSatAid* a = GetSvAid(svId))
            return a->elevation >= 0;
    }
    if (sources.IsSet(TP_SATPOS_SRC_EPH) && asst_->IsSvAboveHorizon(svId, lms, user))
        return true;
    if (sources.IsSet(TP_SATPOS_SRC_ALM)) {
        int32_t gnss = TP_GNSS_NONE;
        uint8_t n = 0;
        if (svId >= 33 && svId <= 51) {
            // SBAS GEOs stand still over the table's longitude.
            double lla[3];
            return asst_->AsstPos().GetLla(lla)
                && asst_->Waas().GetTableElevation(svId, lla[0], lla[1]) > 5.0;
        }
        // A GLONASS channel is in view when one of the slots it may carry is.
        if (svId >= 52 && svId <= 65)
            return GlonassAlmElevation(svId, lms, user) >= 0;
        if (!TpSvIdToGnss(svId, &gnss, &n) || (gnss != TP_GNSS_GPS && gnss != TP_GNSS_QZSS))
            return false;
        int32_t el = -90;
        return AlmElevation(gnss, n, lms, user, &el) && el >= 0;
    }
    return false;
}

// Elevation in degrees, with -90 standing for "cannot tell". Rebuild relies on that: a newcomer
// with -90 never displaces an aid.
int32_t TpPeRangeAidGen::GetSvElevation(uint16_t svId, uint32_t lms, const TpUtlSet& sources)
{
    double user[3];
    int32_t gnss = TP_GNSS_NONE;
    uint8_t n = 0;
    if (!asst_->AsstPos().GetEcef(user) || time_ == nullptr)
        return -90;
    // GLONASS: no decoded ephemeris is kept; the higher of the channel's almanac slots.
    if (svId >= 52 && svId <= 65)
        return sources.IsSet(TP_SATPOS_SRC_ALM) ? GlonassAlmElevation(svId, lms, user) : -90;
    if (!TpSvIdToGnss(svId, &gnss, &n))
        return -90;
    if (gnss == TP_GNSS_SBAS) {
        double lla[3];
        (void)asst_->AsstPos().GetLla(lla);
        return static_cast<int32_t>(
            std::round(asst_->Waas().GetTableElevation(svId, lla[0], lla[1])));
    }
    if (TpPeEphMgr* eph = asst_->EphMgrOf(gnss);
        eph != nullptr && sources.IsSet(TP_SATPOS_SRC_EPH)) {
        TpPeEphRecord r;
        if (eph->GetEph(n, &r, false)) {
            const int32_t d = eph->ToeDiffMs(r, lms);
            // INT32_MAX means the time difference to the ephemeris could not be formed. An
            // ephemeris outside its fit interval, with 300000 passed as margin, falls through to
            // the almanac.
            if (d != INT32_MAX && eph->IsInFitInterval(r, d, 300000u))
                return TpPeEphMgr::EstimateElevation(-d / 1000.0, user, r);
        }
    }
    int32_t el = -90;
    if (sources.IsSet(TP_SATPOS_SRC_ALM) && AlmElevation(gnss, n, lms, user, &el))
        return el;
    return -90;
}

// The old aid goes first, so IsSvVisible cannot answer from that aid's own elevation and must
// consult the orbit data. A satellite that fails any later step ends up with no aid.
bool TpPeRangeAidGen::Rebuild(uint16_t svId, uint32_t lms)
{
    RemoveSvAid(svId);
    const TpUtlSet both = Sources(true, true);
    if (!IsSvVisible(svId, lms, both))
        return false;
    if (!HasFreeEntry()) {
        // Full: evict the lowest satellite when the newcomer is higher.
        TpMeSatAid* lowest = nullptr;
        for (TpMeSatAid& a : set_.aid) {
            if (a.svId != TP_ME_SV_UNUSED && (lowest == nullptr || a.elevation < lowest->elevation))
                lowest = &a;
        }
        // On equal elevation the present aid stays.
        if (lowest == nullptr || lowest->elevation >= GetSvElevation(svId, lms, both))
            return false;
        RemoveSvAid(lowest->svId);
    }
    return AddSvAidFromSatPos(svId, lms, both);
}

// One cycle of upkeep: refresh the reference time, age and propagate the aids, build aids for new
// candidates, re-examine one known satellite, then apply the uncertainty floors. hint works both
// ways: ids set on entry extend almanac windows, and ids the round robin steps over are added.
bool TpPeRangeAidGen::Recompute(uint32_t lms, TpUtlSet* hint)
{
    if (woke_) {
        // Must be cleared before Restart, which calls Recompute again; otherwise the two would
        // call each other without end. The caller's hint is not used on this path.
        woke_ = false;
        TP_LOG(167, "WokeupFromSleep:: Recomputing aiding\n");
        return Restart(lms, false);
    }
    const bool wasEmpty = !HasAids();
    // Taken before refTimeMs is overwritten. Unsigned subtraction stays right across a wrap of the
    // millisecond counter.
    const uint32_t elapsed = lms - set_.refTimeMs;
    set_.refTimeMs = lms;
    TP_LOG(167, "VGRangeAidGen0 lastasiclms %lu m_ulKfAidTimeLms %lu\n",
        static_cast<unsigned long>(lms), static_cast<unsigned long>(kfAidLms_));
    // Filter marks count only while the clock still shows the LMS of the last KfUpdate.
    if (time_ == nullptr || time_->GetCurrentLms() != kfAidLms_)
        kfUpdated_.ClearAll();

    // System time of the reference.
    TpGpsTime gps;
    double fineMs = 0.0, uncS = 0.0;
    if (time_ == nullptr || !time_->IsTimeKnown()
        || time_->LmsToPreciseGpsTime(lms, &gps, &fineMs, &uncS) == TpPeTimeManager::kUnknown) {
        // Without system time the computed aids are useless; TP_RAID_KEEP aids stay, though the
        // result is false.
        RemoveAids(false);
        return false;
    }
    TpPeGlbSysTime ref;
    ref.towS = gps.towMs * 0.001 + gps.us * 1e-6 + gps.ns * 1e-9;
    ref.towUncS = uncS > 0.0 ? uncS : 6e10;
    ref.glnsTodS = time_->GpsToGlnsTimeOfDay(gps.towMs) * 0.001;
    // The GLONASS time of day is as good as the GPS time once the GLONASS time is valid.
    ref.glnsUncS = time_->State().glnsSet != 0 ? ref.towUncS : 86400.0;
    ref.timeTagLms = lms;
    SetGlbSysTime(ref);
    TP_LOG(167, "TpPeRangeAidGenGlbSysTmUncSec at LMS %lu is %.12f\n",
        static_cast<unsigned long>(lms), set_.gpsTimeUncS);
    // A markedly better time estimate rebuilds every aid.
    const uint32_t precision = time_->GetUncertaintyUs();
    // precisionUs_ holds the worst value since the last rebuild, so small gains add up. Going from
    // 120000 to 90000 us rebuilds, as the gain exceeds 15000 and the result is below 100000;
    // 250000 to 200000 does not, as a coarse estimate must gain more than 100000.
    if (precisionUs_ == kNone || precision > precisionUs_) {
        precisionUs_ = precision;
    } else if (precisionUs_ - precision > 100000u
        || (precisionUs_ - precision > 15000u && precision <= 99999u)) {
        TP_LOG(71, "TpPeRangeAidGen: recomputing aiding(%lu, %lu)\n",
            static_cast<unsigned long>(precision), static_cast<unsigned long>(precisionUs_));
        Reset(false);
        precisionUs_ = precision;
    }

    // Age and propagate.
    const double dt = elapsed / 1000.0;
    int cursor = 0;
    for (TpPeRangeAid* it = BeginIter(&cursor); it != nullptr; it = NextIter(&cursor)) {
        TpPeRangeAid& a = *it;
        // TP_RAID_KEEP aids age and expire here like the others; the source protects them only in
        // RemoveAids.
        a.ageMs += elapsed;
        if (a.ageMs >= 46001u) {
            TP_LOG(6, "Raidegen: removed due to expired: %d  ageMs:%d\n", a.svId, a.ageMs);
            RemoveSvAid(a.svId);
            continue;
        }
        if (a.elevation < 0) {
            TP_LOG(6, "Raidegen: removed due to setting: %d  elev:%d\n", a.svId, a.elevation);
            RemoveSvAid(a.svId);
            continue;
        }
        // The offset must be advanced with the old doppler before doppler itself is moved on, or
        // the rate would be counted twice. With doppler -2e-6, no rate and dt 1 s, -0.070000
        // becomes -0.070002.
        a.rxTimeOffsetS += a.doppler * dt + 0.5 * a.dopplerRate * dt * dt;
        a.rxTimeOffsetUncS += a.dopplerUnc * dt;
        a.doppler += a.dopplerRate * dt;
        // Restarting the window keeps the almanac aid of a hinted satellite from running into the
        // 300000 ms limit.
        if (a.source == TP_RAID_ALM && hint != nullptr && hint->IsSet(a.svId))
            almStart_[a.svId] = lms;
    }

    // The SBAS ionospheric grid follows the assisted position.
    double gridLla[3];
    if (gps.week != 0 && asst_->AsstPos().GetLla(gridLla))
        asst_->Waas().SetIonoGridOrigin(gridLla[0], gridLla[1]);

    // Candidates: satellites with ephemerides; new ones get aids.
    TpUtlSet candidates = asst_->GpsEph().GetEphSetsBySource(nullptr, nullptr, nullptr);
    candidates.Or(asst_->QzssEph().GetEphSetsBySource(nullptr, nullptr, nullptr));
    candidates.Or(asst_->Waas().GetSbasSvSets(nullptr, nullptr, nullptr));
    // The GEOs of the SBAS table keep their rough aids from the table too: without them an
    // SBAS satellite with no navigation message yet would lose its aid 46 s after the list was
    // built and never be searched again (the search takes SBAS satellites only from the
    // aids, and only after the chip's first minute).
    {
        uint16_t table[TpPeWaasMgr::kSats];
        const uint32_t n = asst_->Waas().GetSbasSvIds(table);
        for (uint32_t i = 0; i < n && i < TpPeWaasMgr::kSats; ++i)
            if (table[i] >= 33 && table[i] <= 51)
                candidates.Set(table[i]);
    }
    TpUtlSet fresh = candidates;
    for (uint16_t id = 1; id <= 70; ++id) {
        if (known_.IsSet(id))
            fresh.Reset(id);
    }
    // All candidates become known, even those Rebuild turns down below. They are not tried as new
    // again but wait for their round-robin turn.
    known_ = candidates;
    TpUtlSet refreshed;
    for (uint16_t id = 1; id <= 70; ++id) {
        // A list that was empty on entry is filled from every id, so satellites with nothing but
        // an almanac get a chance too.
        if (fresh.IsSet(id) || (wasEmpty && GetSvAid(id) == nullptr)) {
            if (Rebuild(id, lms))
                refreshed.Set(id);
        }
    }

    // Round robin: one satellite of the known set per call.
    for (int step = 0; step < 70; ++step) {
        const uint16_t id = roundRobin_;
        roundRobin_ = static_cast<uint16_t>(roundRobin_ == 70 ? 1 : roundRobin_ + 1);
        if (hint != nullptr)
            hint->Set(id);
        if (known_.IsClear(id) || refreshed.IsSet(id) || !IsSvVisible(id, lms, Sources(true, true)))
            continue;
        TpMeSatAid* a = GetSvAid(id);
        // The filter's values are kept and only the age is reset; a rebuild would replace them
        // with values predicted from orbit data.
        if (kfUpdated_.IsSet(id) && a != nullptr) {
            a->ageMs = 0;
            TP_LOG(167, "RangeAidGen update: SvId %d Aid from KF, age set to 0s\n", id);
        } else {
            (void)Rebuild(id, lms);
        }
        break;
    }

    // Predicted aids never claim better than 4 microseconds, about 1.2 km of range. Aids the
    // filter has just updated are exempt.
    for (TpMeSatAid& a : set_.aid) {
        if (a.svId != TP_ME_SV_UNUSED && kfUpdated_.IsClear(a.svId) && a.rxTimeOffsetUncS < 4e-6)
            a.rxTimeOffsetUncS = 4e-6;
    }
    if (forceNormal_) {
        TP_LOG(167, "ForceNormal: SvIds: ");
        for (TpMeSatAid& a : set_.aid) {
            if (a.svId == TP_ME_SV_UNUSED)
                continue;
            const double floor
                = a.svId >= 52 && a.svId <= 65 ? 0.00035616438356164383 : 0.00010752688172043011;
            // The floor is added, not substituted, so the result lies between one and two floors:
            // for a GPS satellite 4e-6 becomes about 1.115e-4.
            if (a.rxTimeOffsetUncS < floor) {
                a.rxTimeOffsetUncS += floor;
                TP_LOG(167, " %d ", a.svId);
            }
        }
        TP_LOG(167, "\n");
    }
    return HasAids();
}

// Overwrites existing aids with the navigation filter's measurements; satellites without an aid
// are skipped, never added. Source and dopplerRate keep their earlier values, so Recompute goes on
// propagating with the old rate.
void TpPeRangeAidGen::KfUpdate(uint32_t lms, const TpPeSvTableEntry* list, int count,
    double oscOffset, double oscUnc, bool moving, int satCount)
{
    if (list == nullptr) {
        TpLog::AssertFailed("tppe_raidgen", __LINE__);
        return;
    }
    // Recompute compares this with the current LMS to decide whether the marks set below still
    // hold.
    kfAidLms_ = lms;
    kfUpdated_.ClearAll();
    TP_LOG(167, "VGRangeAidGen1 ulTimeTagLms %lu\n", static_cast<unsigned long>(lms));
    for (int i = 0; i < count; ++i) {
        const TpPeSvTableEntry& k = list[i];
        TpMeSatAid* a = GetSvAid(k.svId);
        if (a == nullptr)
            continue;
        if (std::fabs(k.doppler) <= 3e-6) {
            a->doppler = k.doppler;
            a->dopplerUnc = k.dopplerUnc;
            // The aid's time term counts back from reception: the negated travel time.
            a->rxTimeOffsetS = -k.travelTimeS;
            a->rxTimeOffsetUncS = k.travelTimeUncS;
            a->azimuth = static_cast<int16_t>(k.azimuth + 0.5);
            a->elevation = static_cast<int16_t>(std::round(k.elevation));
            a->ageMs = 0;
            kfUpdated_.Set(k.svId);
            TP_LOG(167,
                "KfUpdate: SvId:%02d  Lms:%lu  Lms1:%lu  PR:%.9f (%.9f)  DoppPpb:%+8.2f (%.2f)  "
                "Az:%d  "
                "El:%d\n",
                k.svId, static_cast<unsigned long>(lms), static_cast<unsigned long>(set_.refTimeMs),
                a->rxTimeOffsetS, k.travelTimeUncS, k.doppler * 1e9, k.dopplerUnc * 1e9, a->azimuth,
                a->elevation);
        } else {
            TP_LOG(143, "AddRngAid: Removing aiding for SVID %02d due to bad doppler %.1f ppb\n",
                k.svId, k.doppler * 1e9);
            // The source has to be read before RemoveSvAid clears the entry.
            if (a->source == TP_RAID_EPH) {
                TP_LOG(143,
                    "Invalid doppler aiding came from ephemeris - telling EphMgr to mark it "
                    "unverified\n");
                asst_->ResetVerified(k.svId);
            }
            RemoveSvAid(k.svId);
        }
    }
    // The oscillator estimate is taken over only when at least three satellites support it;
    // otherwise the previous one stays.
    if (satCount > 2) {
        kfOscOffset_ = oscOffset;
        kfOscUnc_ = oscUnc;
        kfOscValid_ = true;
        asst_->Osc().SetOscOff(oscOffset, oscUnc);
    }
    if (moving)
        asst_->AsstPos().SetUserDyn(1);
}

// reach-kept: test seam: the filter's oscillator estimate as the generator holds it
bool TpPeRangeAidGen::GetKfOsc(double* offset, double* unc) const
{
    if (!kfOscValid_)
        return false;
    *offset = kfOscOffset_;
    *unc = kfOscUnc_;
    return true;
}

// Turns network acquisition assistance into TP_RAID_KEEP aids. Clearing known_ makes the next
// Recompute treat all its candidates as new.
void TpPeRangeAidGen::SetAsstAcq(const TpPeAcqAsst& acq)
{
    // Search window in code chips, indexed by the window code: code 1 gives 1 chip, about 0.98
    // microseconds, and code 0 gives 512 chips, about half a millisecond.
    static const uint16_t kWindow[16]
        = {512, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192};
    known_.ClearAll();
    uint32_t tag = time_ != nullptr ? time_->GetCurrentLms() : 0u;
    if (time_ != nullptr && time_->IsTimeKnown()) {
        TpGpsTimeMod t;
        t.towMs = acq.towMs;
        t.week = 0;
        // The message carries only a time of week. Modulus 1 lets any week match, so the
        // conversion rests on towMs alone; if it fails, the current LMS remains the tag.
        t.weekModulus = 1;
        uint32_t lms = 0;
        if (time_->GpsTimeToLms(&lms, t) != TpPeTimeManager::kUnknown)
            tag = lms;
    }
    set_.refTimeMs = tag;
    set_.gpsTimeS = static_cast<float>(acq.towMs / 1000.0f);
    set_.gpsTimeUncS = 1.0;
    const int count = acq.count > 14 ? 14 : acq.count;
    for (int i = 0; i < count; ++i) {
        const TpPeAcqAsstSv& s = acq.sv[i];
        uint16_t id = 0;
        // Three ranges map to internal ids: 0 to 31 become 1 to 32, 119 to 137 become 33 to 51,
        // and 192 to 196 become 66 to 70. Anything else leaves id at 0 and is skipped.
        if (s.svId <= 31)
            id = static_cast<uint16_t>(s.svId + 1);
        else if (s.svId >= 119 && s.svId <= 137)
            id = static_cast<uint16_t>(s.svId - 86);
        else if (s.svId >= 192 && s.svId <= 196)
            id = static_cast<uint16_t>(s.svId - 126);
        if (id == 0)
            continue;
        TpMeSatAid* a = AddSvAid(id);
        if (a == nullptr)
            continue;
        a->source = TP_RAID_KEEP;
        a->ageMs = 0;
        const double f
            = (id >= 52 && id <= 65) ? 1602000000.0 + (id - 59) * 562500.0 : 1575420000.0;
        // The code counts 2.5 Hz steps and is stored as a fraction of the carrier: 800 means 2000
        // Hz, about 1.27e-6 at 1575.42 MHz.
        a->doppler = s.doppler0 * 2.5 / f;
        if (s.azElFlag) {
            // Codes are 11.25 degree steps, and the added 22 moves the result to the middle of the
            // step: azimuth code 8 gives 382 >> 2 = 95.
            a->azimuth = static_cast<int16_t>((s.azimuthCode * 45 + 22) >> 2);
            a->elevation = static_cast<int16_t>((s.elevationCode * 45 + 22) >> 2);
            a->signals.Set(6);
            a->signals.Set(7);
        } else {
            a->azimuth = 0;
            a->elevation = 0;
        }
        if (s.additionalDoppler && s.dopplerUncCode) {
            // Code 0 stands for -1 Hz/s, 42 for 0 and 63 for +0.5. The uncertainty halves with
            // each code step: 1 gives 100 Hz, 4 gives 12.5 Hz.
            a->dopplerRate = (s.doppler1 / 42.0 - 1.0) / f;
            a->dopplerUnc = (200.0 / std::ldexp(1.0, s.dopplerUncCode)) / f;
            a->signals.Set(5);
        } else {
            a->dopplerRate = 0.0;
            a->dopplerUnc = 6e-9;
        }
        // Bit number and code phase fix the travel time only modulo 80 ms, so it is placed between
        // 40 and 120 ms. Bit 0, integer phase 5 and code phase 0 make 6 ms, hence 0.074 s. Bit 2,
        // phase 10 and code phase 0 make 51 ms, hence 0.029 s, which is below 0.04 and becomes
        // 0.109 s.
        double w
            = -(s.gpsBitNumber * 20.0 + s.intCodePhase + (1023.0 - s.codePhase) / 1023.0) / 1000.0
            + 0.08;
        if (w < 0.04)
            w += 0.08;
        a->rxTimeOffsetS = -w;
        a->rxTimeOffsetUncS = kWindow[s.windowCode & 15u] / 1023.0 / 1000.0;
        for (uint32_t b : {1u, 2u, 3u, 4u})
            a->signals.Set(b);
    }
}

// Plants a fixed aid that needs neither time nor position. Mode 4 narrows the time uncertainties
// from the default of 1 s for the aid to 0.000495 s and sets bit 2 as well.
void TpPeRangeAidGen::AddFactoryTestAid(uint16_t svId, int mode)
{
    TpMeSatAid* a = AddSvAid(svId);
    if (a == nullptr) {
        TpLog::AssertFailed("tppe_raidgen", __LINE__);
        return;
    }
    a->rxTimeOffsetS = 0;
    a->doppler = 0;
    a->dopplerUnc = 0;
    a->dopplerRate = 0;
    a->rxTimeOffsetUncS = 1.0;
    a->azimuth = 90;
    a->elevation = 45;
    a->source = TP_RAID_KEEP;
    for (uint32_t b : {1u, 3u, 4u, 7u})
        a->signals.Set(b);
    set_.refTimeMs = 1;
    if (mode == 4) {
        a->rxTimeOffsetUncS = 0.000495;
        set_.gpsTimeUncS = 0.000495;
        set_.glnsTimeUncS = 0.000495;
        a->signals.Set(2);
    }
}

// Discards the aid and the cached position of one satellite, then rebuilds from the almanac alone.
// Unlike Rebuild it checks no visibility and evicts nobody, so with a full list or without time or
// position the satellite is left with no aid. Using refTimeMs keeps the new aid on the same
// reference time as the others.
void TpPeRangeAidGen::RefreshSvAid(int32_t gnss, uint8_t number)
{
    const uint16_t id = TpGnssToSvId(gnss, number);
    if (id == 0)
        return;
    RemoveSvAid(id);
    satPos_->DropCachedPos(id);
    if (asst_->AsstPos().GetSource() == TpPeAsstPosMgr::INVALID || time_ == nullptr
        || !time_->IsTimeKnown())
        return;
    (void)AddSvAidFromSatPos(id, set_.refTimeMs, Sources(false, true));
}
