// The position manager's judgements between fix cycles: whether a request handler is to hold
// its fixes back, whether the chip may track in its low duty-cycle mode, the motion flags
// (flying, high speed), the signal-outage (tunnel) state, the status flag the request handlers
// clear, the time-of-week-known byte and the position-source kind.
#include <cmath>
#include <initializer_list>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeAsstPosMgr.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "tppe_kf.h"

namespace {

constexpr double kRadToDeg = 57.29577951308238;
// Signal level under which the accepted satellites count as fading. When even the strongest one is
// below it, UpdateTunnelState stops waiting out the full outage limit.
constexpr float kWeakLevel = -154.5f;

} // namespace

// Returns 1 while fixes are to be held back and 0 when they may go out. There are two grounds to
// hold: a short elapsed time with few ranges, or enough strong satellites in view to expect a
// better fix soon. A usable but bad external location overrides both, since waiting for satellites
// is then not worth it.
int TpPeKF::IsFixReadyHold(uint32_t elapsedMs, uint16_t* holdMs, uint32_t flag, uint8_t relax)
{
    int result = 0;
    // A relaxed request that already has something accepted is never held, and holdMs stays
    // untouched on this path, so the caller must have set it beforehand.
    if (relax != 0 && flag != 0)
        return 0;
    const bool bad = extLocUsed_ != 0 && IsExtLocBad();
    const int q = tally_.pr;
    // With five ranges or fewer the hold ends by itself once 9 s have passed: 8999 ms still holds,
    // 9000 ms does not.
    if (q <= 5 && !bad)
        result = elapsedMs <= 8999u ? 1 : 0;
    // This second ground does not look at elapsedMs. With six ranges used and four satellites
    // measured above -140, an unrelaxed request is held even after 20 s, until the range count
    // passes seven or the strong ones drop to three.
    if (tally_.tracked > 1 && q <= 7 && msmt_ != nullptr) {
        int strong = 0;
        const TpUtlSet& measured = msmt_->GetMeasuredSet();
        for (uint16_t id = 1; id <= kSvCount; ++id) {
            if (!measured.IsSet(id))
                continue;
            const TpMeasSv* meas = msmt_->GetMeas(id, false);
            if (meas != nullptr && meas->ss > -140.0f)
                ++strong;
        }
        if (strong > 3) {
            if (relax == 0 && !bad)
                result = 1;
            // The hold time is reported even when relax or a bad external location kept result
            // from being raised, so a caller must read the return value, not holdMs, to know
            // whether to hold.
            if (holdMs != nullptr)
                *holdMs = 1000;
        }
    }
    return result;
}

// Wrapper for callers that need just the yes or no: the suggested hold time is dropped, and a
// periodic request becomes the relaxed kind, which passes at once when acceptedCount is not zero.
int TpPeKF::IsFixReady(
    uint32_t elapsedMs, uint32_t /*extraMs*/, uint32_t acceptedCount, bool periodic)
{
    uint16_t hold = 0;
    return IsFixReadyHold(elapsedMs, &hold, acceptedCount, periodic ? 1 : 0);
}

// Decides from the latest solution whether low duty-cycle tracking may run. Five conditions must
// all hold: not walking, a valid fix, mpCount_ at most 5, time of week known, and no sharp turn or
// braking since the previous call. Each call stores heading and time for the next one, so the turn
// rate depends on how often it is called.
int TpPeKF::IsLowPowerAllowed(int forceLog)
{
    const TpPeKfSolution& s = st_.sol;
    const bool speedValid = s.velValid != 0;
    const bool headingValid = s.velValid != 0;
    const double speed = s.speed;
    const float acc = st_.accelF;
    // The difference is taken modulo 2^32 and then read as signed, so a counter wrap between two
    // fixes still gives a small positive step, and a fix time that went backwards gives a negative
    // one, which the rate computation below skips.
    const double dt = static_cast<int32_t>(s.fixLms - lpLastLms_) * 0.001;
    double rate = 0.0;
    int dyn = 1;
    // Below 1 m/s without braking the heading is mostly noise, so the turn test is left out. The
    // negated form also sends an invalid speed down this branch.
    if (!(speedValid && speed < 1.0 && acc >= -1.0f)) {
        bool hdgHigh = false;
        if (headingValid) {
            float d = std::fabs(static_cast<float>(s.track * kRadToDeg) - lpLastHeading_);
            // Takes the short way round the circle: from 359 to 1 degree the raw difference is
            // 358, which becomes 2.
            if (d > 180.0f)
                d = 360.0f - d;
            // The step is floored at half a second so that heading noise over a tiny interval does
            // not look like a turn: 3 degrees in 0.1 s gives 6 deg/s, not 30. A repeated fix time
            // leaves the rate at 0.
            if (dt > 0.0)
                rate = d / (dt < 0.5 ? 0.5 : dt);
            // Fast without a calibrated dead-reckoning heading to bridge a turn, a gentler turn
            // already ends low duty cycle.
            const double threshold = speed > 19.0 && !dr_.IsHeadingCalibrated() ? 2.0 : 5.0;
            hdgHigh = rate > threshold;
        }
        // Braking counts only below 10 m/s, where it suggests a stop or a turn is near; at higher
        // speed the heading rate alone decides.
        const bool accHigh = speedValid && acc < -1.0f && speed < 10.0;
        if (hdgHigh || accHigh) {
            if (hdgHigh)
                TP_LOG(103, "<SKFNAV> LDC off, hRate:%2.0f deg/s\n", rate);
            else
                TP_LOG(103, "<SKFNAV> LDC off, acc:%2.0f m/s^2\n", static_cast<double>(acc));
            lpOffLms_ = s.fixLms;
            dyn = 0;
        }
    }
    const bool walk = dynModel_ == 0 && speed > 0.07;
    const bool nav = s.valid != 0;
    const bool polaroid = mpCount_ <= 5;
    const bool tow = towKnown_ != 0;
    const int result = (!walk && nav && polaroid && tow && dyn != 0) ? 1 : 0;
    // Stored after the comparison, as the rate above needs the previous heading. This happens
    // whatever the verdict, so the next rate spans one call interval.
    lpLastHeading_ = static_cast<float>(s.track * kRadToDeg);
    lpLastLms_ = s.fixLms;
    TP_LOG(103,
        "PMM::pe td:%.3f,TRK:%.1f,%.1f,headRate:%.1f,dAcc:%.1f,speed:%.1f,speedVal:%c,"
        "timeDis:%.1f\n",
        dt, static_cast<double>(lpLastHeading_), s.track * kRadToDeg, rate,
        static_cast<double>(acc), speed, speedValid ? 'T' : 'F',
        static_cast<double>(s.fixLms - lpOffLms_));
    if (forceLog != 0 || result == 0)
        TP_LOG(6, "PMM::pe %cLowPowerAllowed = !%s && (%s %s %s %s)\n", result != 0 ? '+' : '-',
            walk ? "WALK" : "!walk", dyn != 0 ? "DYN" : "!dyn", nav ? "NAV" : "!nav",
            polaroid ? "POLAROID" : "!polaroid", tow ? "TOW" : "!tow");
    return result;
}

// Refreshes the flying and high-speed flags from the current velocity. They are independent: 90
// m/s at 2000 m is high speed but not flying, because flying also needs more than 3000 m of
// height.
void TpPeKF::UpdateMotionFlags()
{
    const TpPeKfSolution& s = st_.sol;
    // An invalid or uncertain velocity leaves both flags as they were, so a poor epoch does not
    // make them flicker. A variance that is not a number fails this test too.
    if (s.velValid == 0 || !(s.speedVar < 7.7))
        return;
    // 83.3 m/s is about 300 km/h, and the 44.4 m/s of the next flag about 160 km/h.
    const uint8_t flying = (s.speed > static_cast<double>(83.3f) && s.hgt > 3000.0) ? 1 : 0;
    const uint8_t high = s.speed > static_cast<double>(44.4f) ? 1 : 0;
    if (flying != flying_)
        TP_LOG(103, "<SKFNAV> bFlyingConfirmed changed to %d\n", flying);
    if (high != highSpeed_)
        TP_LOG(103, "<SKFNAV> bHighSpeedConfirmed changed to %d\n", high);
    flying_ = flying;
    highSpeed_ = high;
}

// Runs the outage state once per epoch. A detected outage sets inTunnel_ and loads the hold
// counter; the state then lingers while the counter runs down, so a brief return of signal does
// not end it at once.
void TpPeKF::UpdateTunnelState()
{
    tunnelEvent_ = 0;
    // With the counter at 6 after the last outage epoch, six calls bring it to 0 and the seventh
    // clears inTunnel_. An alarm of 1 refills it, which keeps the state alive while the returning
    // signals still disagree.
    if (tunnelHold_ == 0)
        inTunnel_ = 0;
    else if (raimAlarm_ == 1)
        tunnelHold_ = 6;
    else
        --tunnelHold_;
    uint32_t limit = outageMs_;
    // The limit drops to 6 s when no accepted satellite has a measurement or the strongest is
    // weak, since the loss of signal is then plain. It is not shortened when dynModel_ is 0.
    if (dynModel_ != 0 && msmt_ != nullptr) {
        float strongest = -200.0f;
        bool any = false;
        for (uint16_t id = 1; id <= kSvCount; ++id) {
            if (!accepted_.IsSet(id))
                continue;
            const TpMeasSv* meas = msmt_->GetMeas(id, false);
            if (meas == nullptr)
                continue;
            any = true;
            strongest = meas->ss > strongest ? meas->ss : strongest;
        }
        if (!any || strongest < kWeakLevel)
            limit = 6000;
    }
    // Measured at this epoch, before the update; before any fix the outage counts from the
    // first measurement.
    const uint32_t now = msmt_ != nullptr ? msmt_->GetTimeLms() : st_.epochLms;
    const bool fixed = st_.fixCount > 0 && lastFixLms_ != 0;
    const uint32_t since = now - (fixed ? lastFixLms_ : firstMsmtLms_);
    // Before the first fix, time counts toward an outage only once a measurement has arrived and
    // rareFix_ is clear; otherwise a receiver that has just started would seem to be in a tunnel.
    const bool outage = (fixed && since > limit)
        || (st_.fixCount == 0 && rareFix_ == 0 && haveFirstMsmt_ != 0 && since > limit);
    if (!outage)
        return;
    // The latch makes the entry actions happen once per outage rather than at each epoch of it. It
    // is not released here, so a new entry needs it cleared elsewhere, as ResetState does.
    if (ghostLatch_ == 0) {
        ghostLatch_ = 1;
        tunnelEvent_ = 1;
        // Every satellite is marked for a reset, so what was gathered before the outage is not
        // carried across it.
        for (uint16_t id = 1; id <= kSvCount; ++id)
            resetPending_.Set(id);
        double alt = 0.0;
        double sigma = 0.0;
        if (!AltReferenceAt(st_.ref.lat, st_.ref.lon, &alt, &sigma))
            alt = 0.0;
        TP_LOG(
            103, "<SKFNAV>Removed All Measurements - Tunnel Entry (kfposmgr.cpp) alt %.0f\n", alt);
    }
    TP_LOG(103, "<SKFNAV>In Tunnel Now %d\n", static_cast<int>(since));
    inTunnel_ = 1;
    tunnelHold_ = 6;
}

// Both flag bits must be set before the time of week counts as known. The byte is raised here and
// never lowered, while the optional set collects the satellites that supplied it.
void TpPeKF::MarkTowKnown(const TpMeasSv& meas, uint16_t svId, TpUtlSet* set)
{
    if (!meas.flags.IsSet(4) || !meas.flags.IsSet(5))
        return;
    towKnown_ = 1;
    if (set != nullptr)
        set->Set(svId);
}

void TpPeKF::SetPosSourceState(int32_t code)
{
    // Before the first fix, kind 1 is sticky: a later code of 2 is ignored until fixCount moves
    // on, after which any code is taken.
    if (st_.fixCount == 0 && posSourceKind_ == 1 && code != 1)
        return;
    posSourceKind_ = code;
}

// No fix at all counts as old. The unsigned difference stays right across a wrap of the
// millisecond counter as long as lastFixLms_ is not later than the epoch.
bool TpPeKF::IsFixOld() const { return st_.fixCount == 0 || st_.epochLms - lastFixLms_ >= 14000u; }

// Keeps the filter's time uncertainty usable. Above 12 ms it starts over from the time manager, or
// from all ones, meaning unknown, when there is no known time. Otherwise a decoded time of week
// takes over if it is within 12 ms itself.
void TpPeKF::RefreshTimeUnc()
{
    if (st_.timeUncUs > 12000u) {
        st_.dtsMs = 0;
        st_.timeUncUs = (timeMgr_ != nullptr && timeMgr_->IsTimeKnown())
            ? timeMgr_->GetUncertaintyUs()
            : 0xFFFFFFFFu;
    } else if (static_cast<float>(towUncUs_) <= 12000.0f) {
        // Uncertainty and offset belong together and must be replaced as a pair. If towUncUs_ is
        // too large, the filter keeps both of its present values.
        st_.timeUncUs = towUncUs_;
        st_.dtsMs = towDtsMs_;
    }
}

// Makes the last fix the start position for a later reinitialisation. The wide 3000 sigma lets new
// measurements pull the position away freely, and the velocity and drift come straight from the
// state vector, where they sit at indices 1, 3 and 5.
void TpPeKF::SetPosFromFix()
{
    const TpPeKfSolution& s = st_.sol;
    initPos_ = TpPeKfStartPos();
    initPos_.lat = s.lat;
    initPos_.lon = s.lon;
    initPos_.hgt = s.hgt;
    initPos_.sigma = 3000.0f;
    initPos_.lms = s.fixLms;
    initPos_.source = 1;
    initPos_.velNorth = st_.x.v[1];
    initPos_.velEast = st_.x.v[3];
    initPos_.drift = st_.x.v[5];
    start_ = initPos_;
}

// Restarts position, velocity and covariance on either of two grounds: a long time without any
// fix, or at least two satellites waiting for reinitialisation with few strong ranges left beside
// them.
void TpPeKF::CheckReinit()
{
    const uint32_t since = st_.epochLms - lastFixLms_;
    const bool outage
        = st_.fixCount == 0 && rareFix_ == 0 && since > outageMs_ && reinitCount_ != 0;
    const int n = static_cast<int>(reinitSvs_.Count());
    // With three satellites waiting and seven strong ranges, four remain and the filter restarts;
    // with eight strong ranges five remain, enough to carry the fix without a restart.
    const bool strongBeside
        = n >= 2 && static_cast<int8_t>(static_cast<int8_t>(tally_.strongPr) - n) <= 4;
    if (!outage && !strongBeside)
        return;
    // Recording the fix count also disarms the outage ground: a restart at count 0 stores 0, so
    // that ground cannot fire again until a restart has been recorded at a nonzero count.
    reinitCount_ = st_.fixCount;
    ReinitPosVelCovariance();
}

// Judges whether the drift is well known and whether this epoch may calibrate the clock. With
// fewer than three ranges used, driftKnown_ keeps its earlier value.
void TpPeKF::CheckClockCalGate()
{
    const TpPeKfSolution& s = st_.sol;
    if (s.prUsed.Count() < 3)
        return;
    if (!aidingEnable_.IsSet(3)) {
        driftKnown_ = 0;
        return;
    }
    // Sum of the two horizontal position variances; the limit of 10000 m² corresponds to 100 m.
    const float horizontal = static_cast<float>(st_.P.At(0, 0) + st_.P.At(2, 2));
    driftKnown_
        = (st_.P.At(7, 7) < static_cast<double>(0.01f) && raimAlarm_ == 0 && horizontal < 10000.0f)
        ? 1
        : 0;
    // Drift variance (m²/s²) and speed (m/s) below which the drift is taken, by clock mode.
    double driftVarLimit = 0.0;
    double speedLimit = 0.0;
    if (clockMode_ == 1) {
        // One part per billion of drift squared, as 0.0899 times 3.3356² is 1; the limit for mode
        // 3 is a hundred times that, or 10 ppb as a sigma.
        driftVarLimit = static_cast<double>(0.0898754969f);
        speedLimit = 1.0;
    } else if (clockMode_ == 3) {
        driftVarLimit = static_cast<double>(8.98754978f);
        speedLimit = 1000.0;
    }
    if (st_.P.At(5, 5) < driftVarLimit && s.speed < speedLimit && s.velValid != 0 && s.valid != 0)
        CheckClockCalibration();
}

// Compares the present drift with the sample taken at least 10 s ago and calls the calibration
// good when the two agree. The new sample then replaces the old one, good or not, so a bad
// comparison also starts a fresh baseline.
void TpPeKF::CheckClockCalibration()
{
    // Without a completed update the verdict is withdrawn, but the stored sample stays for the
    // next comparison.
    if (updateDone_ == 0) {
        clockCal_.good = 0;
        return;
    }
    const uint32_t now = st_.epochLms;
    const double dt = (now - clockCal_.lms) * 0.001;
    // Returning early keeps the last verdict in force between samples.
    if (dt < 10.0)
        return;
    // Clock drift in m/s to parts per billion.
    constexpr double kMpsToPpb = 3.33564095198152;
    const double offset = st_.x.v[5] * kMpsToPpb;
    const double var = st_.P.At(5, 5) * kMpsToPpb * kMpsToPpb;
    // In clock hold the drift is the oscillator's own.
    const bool good = clockMode_ == 3
        || (dt < 60.0 && std::fabs(offset - clockCal_.offsetPpb) < 0.33 * dt
            && clockCal_.varPpb2 < 100.0f);
    if (good)
        TP_LOG(103, "<SKFNAV> calF=%3.1fppb\n", offset);
    clockCal_.offsetPpb = static_cast<float>(offset);
    clockCal_.varPpb2 = static_cast<float>(var);
    clockCal_.lms = now;
    clockCal_.good = good ? 1 : 0;
}

// Counts from the first measurement when there has been no fix, and gives 0 before any
// measurement, so 0 does not imply a fresh fix.
uint32_t TpPeKF::GetTimeSinceFix() const
{
    if (st_.fixCount > 0)
        return st_.epochLms - lastFixLms_;
    return haveFirstMsmt_ != 0 ? st_.epochLms - firstMsmtLms_ : 0u;
}

// Returns the position manager's own bookkeeping to its starting values. Null settings keep the
// ones in use. The filter state st_ and the recent-position list are not touched here.
void TpPeKF::ResetState(const TpSettings* settings)
{
    if (settings != nullptr)
        settings_ = settings;
    minSvForFix_ = 5;
    minPrFirstFix_ = 4;
    tightConverge_ = 0;
    tightStartLms_ = 0;
    flying_ = 0;
    highSpeed_ = 0;
    inTunnel_ = 0;
    ghostLatch_ = 0;
    towKnown_ = 0;
    // A new filter knows nothing of the motion yet: it starts in the city model, which a
    // receiver standing still leaves for walking once its speeds have stayed low.
    dynModel_ = 1;
    outageMs_ = 14000;
    initPos_ = TpPeKfStartPos();
    initPos_.sigma = 3000.0f;
    clockCal_ = TpPeClockCal();
    oscStartOff_ = 0;
    oscStartUnc_ = 10000;
    lpLastHeading_ = 0.0f;
    lpLastLms_ = 0;
    lpOffLms_ = 0;
    dops_ = TpPeDops();
    dopplerHdop_ = 99.0f;
    altSigmaRemoved_ = 0.0f;
}

// Arms verification of an external location and clears its use state. The aiding bits are added to
// those already set; no bit is cleared.
void TpPeKF::InitKfState()
{
    verifyWanted_ = 1;
    extLocUsed_ = 0;
    confState_ = 0;
    altAccepted_ = 0;
    useFlags_ = 0;
    posSourceKind_ = 0;
    for (uint32_t bit : {1u, 5u, 11u, 12u, 14u, 15u, 19u})
        aidingEnable_.Set(bit);
}

// True when an external location of source 1 or 2 should be checked in the next update:
// verification is still wanted, and the filter has not converged or its fix is old.
bool TpPeKF::IsExtLocPreferred() const
{
    const int32_t source = dr_.GetLocation().source;
    return verifyWanted_ != 0 && (st_.converged == 0 || IsFixOld()) && dr_.IsLocationValid()
        && (source == 1 || source == 2);
}

// A location stamped later than lms gives a negative age and is refused, as is one stamped 0,
// which stands for no time.
bool TpPeKF::IsExtLocRecent(uint32_t lms) const
{
    const TpPeDr::Location& loc = dr_.GetLocation();
    const int32_t age = static_cast<int32_t>(lms - loc.lms);
    return dr_.IsLocationValid() && loc.lms != 0 && age >= 0 && age <= 12000;
}

// Tells whether the external location lies farther from the filter's reference than a limit.
// Without useUnc, scale is the limit itself; with it, scale multiplies the uncertainty, so 3 and
// 20 m give 60 m. False can also mean the uncertainty was zero or too large to judge by.
bool TpPeKF::IsExtLocFar(float scale, bool useUnc) const
{
    const TpPeDr::Location& loc = dr_.GetLocation();
    const double unc = loc.hUnc1;
    double limit = scale;
    double bound = 101.0;
    if (useUnc) {
        limit = scale * unc;
        // Before the first fix and under an alarm, a larger uncertainty becomes its own bound and
        // passes; otherwise more than 35 m is refused.
        bound = st_.fixCount == 0 && raimAlarm_ != 0 && unc > 35.0 ? unc : 35.0;
    }
    if (!(unc > 0.0 && unc <= bound))
        return false;
    // Borrowing the reference height keeps a height difference out of the horizontal comparison.
    const TpLla ext{loc.lat, loc.lon, st_.ref.hgt};
    return TpGeoHorizontalDistSq(st_.ref, ext) > limit * limit;
}

// Bad is decided by the source alone, 0 or 3, not by age or uncertainty; an invalid location is
// not bad but simply absent.
bool TpPeKF::IsExtLocBad() const
{
    const int32_t source = dr_.GetLocation().source;
    return dr_.IsLocationValid() && (source == 0 || source == 3);
}

bool TpPeKF::IsExtSpeedHeadingOk() const
{
    return dr_.AlongTrackSpeed().accepted != 0 && dr_.Heading().accepted != 0;
}

// Puts the external location into the start position with a sigma of at least 100, so an
// optimistic uncertainty cannot pin a restart. Time, velocity and drift in initPos_ stay as they
// were, and start_ is not updated.
void TpPeKF::SetPosFromDr()
{
    const TpPeDr::Location& loc = dr_.GetLocation();
    initPos_.lat = loc.lat;
    initPos_.lon = loc.lon;
    initPos_.hgt = 0.0;
    const float unc = static_cast<float>(loc.hUnc1);
    initPos_.sigma = unc > 100.0f ? unc : 100.0f;
    initPos_.source = 3;
}

// Gives up the external location but leaves a mark of it in useFlags_ and posSourceKind_. When
// fault detection already removed it, its mark of 4 must survive, so nothing is done.
void TpPeKF::ReleaseExtLoc()
{
    if (!dr_.IsLocationValid() || useFlags_ == 4)
        return;
    useFlags_ = 2;
    posSourceKind_ = 2;
    dr_.ClearLocationPresent();
    extSelfFed_ = 0;
}

// One coordinate of the external location as a filter measurement of the epoch.
static int PackExtCoordinate(
    TpPeKfMsmt* out, bool valid, int32_t kind, double value, double sigma, uint32_t lms)
{
    if (out == nullptr || !valid)
        return 0;
    *out = TpPeKfMsmt();
    out->kind = kind;
    out->value = value;
    out->sigma = sigma;
    out->time = lms;
    out->enabled = 1;
    return 1;
}

// Returns the number of measurements written, 0 or 1, so the caller can add it to its count. The
// stamp is the epoch rather than the location's own time, matching the coordinates from
// ExtLocAtEpoch.
int TpPeKF::PackExtLatMeas(TpPeKfMsmt* out) const
{
    const TpPeDr::Location& loc = dr_.GetLocation();
    double lat = 0.0, lon = 0.0;
    ExtLocAtEpoch(&lat, &lon);
    return PackExtCoordinate(
        out, dr_.IsLocationValid(), TP_KF_MSMT_LAT, lat, loc.hUnc2, st_.epochLms);
}

int TpPeKF::PackExtLonMeas(TpPeKfMsmt* out) const
{
    const TpPeDr::Location& loc = dr_.GetLocation();
    double lat = 0.0, lon = 0.0;
    ExtLocAtEpoch(&lat, &lon);
    return PackExtCoordinate(
        out, dr_.IsLocationValid(), TP_KF_MSMT_LON, lon, loc.hUnc1, st_.epochLms);
}

// Unlike ReleaseExtLoc this leaves no mark of the removal: the use flags return to 0, and validity
// is left to dr_ to work out again.
void TpPeKF::DropExtLoc()
{
    useFlags_ = 0;
    dr_.UpdateLocationValid();
}

// The word order is the storage layout and must stay the mirror image of ToRecord, or stored
// positions come back with week and time mixed up.
TpPeRecentPos TpPeRecentPos::FromRecord(const TpPeAsstPosRecord& r)
{
    TpPeRecentPos e;
    e.lat = r.lat;
    e.lon = r.lon;
    e.hgt = r.hgt;
    e.acc1 = r.hAcc;
    e.acc2 = r.vAcc;
    e.towMs = r.word[0];
    e.week = r.word[1];
    e.modulus = r.word[2];
    e.source = r.word[3];
    e.flags = r.word[4];
    return e;
}

TpPeAsstPosRecord TpPeRecentPos::ToRecord() const
{
    TpPeAsstPosRecord r;
    r.lat = lat;
    r.lon = lon;
    r.hgt = hgt;
    r.hAcc = acc1;
    r.vAcc = acc2;
    r.word[0] = towMs;
    r.word[1] = week;
    r.word[2] = modulus;
    r.word[3] = source;
    r.word[4] = flags;
    return r;
}

// Builds the empty entry from the record manager's own defaults. List code recognises an empty
// entry by week and time of week both being 0.
TpPeRecentPos TpPeRecentPos::Blank()
{
    TpPeAsstPosRecord r;
    TpPeAsstPosMgr::InitRecord(&r, 0, 0);
    return FromRecord(r);
}

void TpPeKF::ClearRecentPos()
{
    for (TpPeRecentPos& e : recent_)
        e = TpPeRecentPos::Blank();
    // An index of -1 means an empty list; otherwise it is the slot written last.
    recentIdx_ = -1;
}

// Adds an own fix to the ten-entry list, provided its accuracy is 50 or better and the time is
// known, since entries are aged and ordered by GPS time. A free slot is preferred, then the oldest
// entry is replaced.
void TpPeKF::AddFixToRecent(const TpPeKfPosition& fix)
{
    if (!(fix.hAcc <= 50.0) || timeMgr_ == nullptr || !timeMgr_->IsTimeKnown())
        return;
    int slot = 0;
    // From nine entries on the next index could run off the end, so slots are searched: with
    // entries 0 to 8 filled, the search finds slot 9.
    if (GetRecentPosCount() > 8) {
        slot = -1;
        for (int i = 0; i < 10 && slot < 0; ++i)
            if (recent_[i].week == 0 && recent_[i].towMs == 0)
                slot = i;
        if (slot < 0) {
            slot = 0;
            for (int i = 1; i < 10; ++i) {
                const TpPeRecentPos& a = recent_[i];
                const TpPeRecentPos& b = recent_[slot];
                // Week is compared before time of week, as the latter restarts each week and alone
                // would misplace entries around the rollover.
                if (a.week < b.week || (a.week == b.week && a.towMs < b.towMs))
                    slot = i;
            }
        }
    } else {
        slot = recentIdx_ + 1;
    }
    recentIdx_ = static_cast<int16_t>(slot);
    TpGpsTime t;
    timeMgr_->LmsToGpsTime(fix.lms, &t, true);
    TpPeRecentPos& e = recent_[slot];
    e = TpPeRecentPos::Blank();
    e.lat = fix.lat;
    e.lon = fix.lon;
    e.hgt = fix.hgt;
    e.acc1 = e.acc2 = fix.hAcc;
    e.modulus = 1024;
    e.week = t.week;
    e.towMs = t.towMs;
}

// Adds a supplied position in ring order, overwriting slot 0 after slot 9. A position with the
// same week and time as a listed one is dropped, so repeated delivery cannot give it extra weight
// in the median.
void TpPeKF::AddRecentPos(const TpPeRecentPos& pos)
{
    if (IgnoreRomAlm())
        return;
    if (recentIdx_ < 0) {
        recentIdx_ = 0;
    } else {
        for (const TpPeRecentPos& e : recent_)
            if (e.week == pos.week && e.towMs == pos.towMs)
                return;
        recentIdx_ = static_cast<int16_t>(recentIdx_ >= 9 ? 0 : recentIdx_ + 1);
    }
    recent_[recentIdx_] = pos;
}

int TpPeKF::GetRecentPosCount() const
{
    if (recentIdx_ < 0)
        return 0;
    // A filled slot after the one written last means the ring has wrapped, so all ten count. With
    // index 3 and slot 4 in use the answer is 10; with slot 4 blank it is 4.
    if (recentIdx_ <= 8 && recent_[recentIdx_ + 1].week != 0)
        return 10;
    return recentIdx_ + 1;
}

// An index outside 0 to 9 yields entry 0, so the returned reference is valid for any argument.
const TpPeRecentPos& TpPeKF::GetRecentPos(int i) const { return recent_[i >= 0 && i <= 9 ? i : 0]; }

// Median latitude for a nonzero selector, longitude for zero, and 0.0 for an empty list. A median
// keeps one stray position from shifting the result.
double TpPeKF::GetRecentMedian(int selector) const
{
    double v[10] = {};
    const int n = GetRecentPosCount();
    if (n <= 0 || n > 10)
        return 0.0;
    for (int i = 0; i < n; ++i)
        v[i] = selector != 0 ? recent_[i].lat : recent_[i].lon;
    // Partial selection sort up to the ((n + 1) / 2)-th smallest.
    const int k = (n + 1) / 2;
    for (int i = 0; i < k; ++i) {
        int m = i;
        for (int j = i + 1; j < n; ++j)
            if (v[j] < v[m])
                m = j;
        const double t = v[i];
        v[i] = v[m];
        v[m] = t;
    }
    const double mid = v[k - 1];
    if (n % 2 != 0)
        return mid;
    bool found = false;
    double next = 180.0;
    // For an even count the next larger value is looked up in the list. With 1, 2, 4 and 8, mid is
    // 2 and next is 4, giving 3; if nothing is larger, mid itself is returned.
    for (int i = 0; i < n; ++i) {
        const double x = selector != 0 ? recent_[i].lat : recent_[i].lon;
        if (x > mid && x < next) {
            next = x;
            found = true;
        }
    }
    return found ? 0.5 * (mid + next) : mid;
}

// Offers the median of the recent positions as an external location when there is neither a fix
// nor a valid location. It prunes old entries on the way, so the list can shrink even when the
// call returns false.
bool TpPeKF::ApplyRecentPosSet()
{
    if (st_.fixCount > 0 || dr_.IsLocationValid())
        return false;
    if (GetRecentPosCount() == 0) {
        TP_LOG(103, "<SKFNAV> Apply KPS: None available\n");
        return false;
    }
    TpGpsTime now;
    double fineMs = 0.0;
    double uncS = 0.0;
    if (timeMgr_ == nullptr
        || timeMgr_->LmsToPreciseGpsTime(st_.epochLms, &now, &fineMs, &uncS)
            == TpPeTimeManager::kUnknown
        || now.week == 0)
        return false;
    // Entries of the last hour stay; the others leave the list.
    auto current = [&](const TpPeRecentPos& e) {
        if (e.week == now.week)
            return e.towMs <= now.towMs && now.towMs - e.towMs <= 3599999u;
        // Handles the week rollover by adding the 604800000 ms of a week: at 600000 ms into the
        // new week, an entry at 604000000 ms of the last one is 1400000 ms old and stays.
        return e.week + 1u == now.week && now.towMs + 604800000u - e.towMs <= 3599999u;
    };
    bool anyStale = false;
    // All ten slots are checked, so blank ones normally trigger the rebuild as well; it then just
    // copies the current entries back in order.
    for (const TpPeRecentPos& e : recent_)
        anyStale = anyStale || !current(e);
    if (anyStale) {
        TpPeRecentPos kept[10];
        int n = 0;
        for (const TpPeRecentPos& e : recent_) {
            // Entries fill the list from the front, so the first blank one ends it.
            if (e.week == 0 && e.towMs == 0)
                break;
            if (current(e))
                kept[n++] = e;
        }
        for (int i = 0; i < 10; ++i)
            recent_[i] = i < n ? kept[i] : TpPeRecentPos::Blank();
        // Points at the last kept entry, or becomes -1 when none is left, which agrees with the
        // empty-list convention.
        recentIdx_ = static_cast<int16_t>(n - 1);
        if (n == 0) {
            TP_LOG(103, "<SKFNAV> Apply KPS: None available after check\n");
            return false;
        }
    }
    const double lat = GetRecentMedian(1);
    const double lon = GetRecentMedian(0);
    const double d
        = TpGeoHorizontalDistance(TpLla{lat, lon, 0.0}, TpLla{st_.ref.lat, st_.ref.lon, 0.0});
    TP_LOG(103,
        "<SKFNAV> Apply KPS: Lat/Lon: %.6lf, %.6lf dist %.1f m (%.6lf, %.6lf) (%.6lf, %.6lf)\n",
        lat, lon, d, st_.sol.lat, st_.sol.lon, st_.ref.lat, st_.ref.lon);
    // The median must lie within 200 m of the filter's reference, or it is not used. The negated
    // test also refuses a distance that is not a number.
    if (!(d < 200.0))
        return false;
    ApplyAllowedSet(allowed_);
    dr_.SetLocation(lat, lon, -999.0, 10.0, 10.0, TpPeDr::kNoUnc, 2, st_.epochLms);
    return true;
}

// ---- fault detection ----
// After the update the residual test flagged, the worst satellite leaves the epoch (or the
// external location, when it disagrees more than any satellite) and the update runs again from
// the propagated state. A strong, high, precise satellite is kept when nothing else can carry
// the fix: the fix then keeps its alarm.

void TpPeKF::RerunSkfMgr(const TpPeKfState& saved, const TpUtlSet& out)
{
    // Read before the restore, because assigning st_ replaces fixCount with the saved one.
    const bool reinit = st_.fixCount == 0;
    st_ = saved;
    AdaptDynamics();
    if (reinit)
        ReinitPosVelCovariance();
    removed_ = out;
    // Cleared so that a repeat which gives up early is not mistaken for the success of the first
    // run.
    updateDone_ = 0;
    RunSkfMgrPass(true, nullptr);
}

// One pass of the filter: pack the measurements, update, judge whether the result can stand, then
// check integrity. It returns the number of ranges packed. Success is told by updateDone_, which
// is set here but not cleared, so the caller must clear it first.
int TpPeKF::RunSkfMgrPass(bool pack, bool* screenedOut)
{
    // A location waiting for verification enters this update to be checked against the
    // satellites; what else can carry an update without them: a usable location, or the
    // external speed and heading.
    const bool verify = pack && IsExtLocPreferred();
    const bool located = IsExtLocUsable() || IsExtSpeedHeadingOk();
    if (pack)
        VerifyExtLoc(verify);
    int rrs = 0;
    listCount_ = pack ? PackSkfMeas(list_, kListCapacity, &rrs) : 0;
    int prs = 0;
    for (int i = 0; i < listCount_; ++i)
        prs += list_[i].kind == TP_KF_MSMT_PR ? 1 : 0;
    // With nothing to use, the state is still carried forward to the epoch, and the verification
    // that did not take place is armed again. A call with pack false ends here.
    if (listCount_ == 0) {
        TimeUpdate();
        SetVerificationBack(verify);
        return prs;
    }
    SequentialSKF(list_, listCount_);
    // One range and one rate say nothing without a location to stand on, nor beside a location
    // still unverified after an old fix.
    const bool few = st_.prUsed.Count() <= 1 && st_.rrUsed.Count() <= 1;
    // An update that has not converged, or rests on too little, leaves updateDone_ unset and skips
    // the integrity check. One range and one rate with no location, speed or heading beside them
    // end here.
    if (st_.converged == 0 || (few && (!located || (verify && IsFixOld())))) {
        SetVerificationBack(verify);
        return prs;
    }
    updateDone_ = 1;
    // The residual of every measured satellite after the fix, for the log that wants them.
    if (TpLog::IsEnabled(103)) {
        double resid[kSvCount + 1] = {};
        TpUtlSet have;
        ComputeAllResids(resid, &have);
    }
    if (screenedOut != nullptr)
        *screenedOut = removed_.Any();
    CheckIntegrity(list_, listCount_);
    return prs;
}

// Spends the verification request when this pass performs it. The caller must pair that with
// SetVerificationBack on each exit where the satellites could not really test the location.
void TpPeKF::VerifyExtLoc(bool verify)
{
    if (verify) {
        TP_LOG(103, "<SKFNAV> ExtLoc verification pre-set\n");
        verifyWanted_ = 0;
        return;
    }
    // Beside a recent fix an unverified location of sources 1 and 2 stays out of an update
    // that could not tell it wrong.
    const int32_t source = dr_.GetLocation().source;
    if (dr_.IsLocationValid() && !dr_.IsLocationUsed() && (source == 1 || source == 2)
        && !IsFixOld() && GetNdof() <= 1)
        ReleaseExtLoc();
}

void TpPeKF::SetVerificationBack(bool verify)
{
    if (!verify)
        return;
    verifyWanted_ = 1;
    TP_LOG(103, "<SKFNAV> ExtLoc verification set back\n");
}

// Looks for the measurement behind an alarm or a failed convergence, removes it and reruns the
// epoch. If the fault persists with an external location involved, a second stage takes either the
// satellites or the location out. Returns 1 when the caller should run it again on the new result,
// else 0.
int TpPeKF::FDI()
{
    if (fdiSavedValid_ == 0)
        return 0;
    // Sampled at entry because the reruns below can change extInRaim_; the second stage needs to
    // know how the epoch began.
    const bool e = extInRaim_ != 0;
    const int nPr = raimCount_;
    const int minCount = minSvForFix_;
    const bool run = raimAlarm_ == 1 || st_.converged == 0;
    // Too few to tell a faulty satellite from a good one: with no more ranges than the minimum
    // for a fix, taking one out leaves a solution nothing can check, so the alarm stays (with
    // or without an external location).
    const bool notTooFew = nPr > minCount;
    // With the minimum of 5 from ResetState, five ranges are too few and six allow a removal.
    bool fault = updateDone_ == 0 || raimAlarm_ == 1;
    bool found = false;
    if (!run || !notTooFew) {
        TP_LOG(103, "<SKFNAV> FDI not run because nPr %d em %d min %d rf %d cf %d (%d, %d)\n", nPr,
            e ? 1 : 0, minCount, static_cast<int>(raimAlarm_), static_cast<int>(st_.converged),
            run ? 1 : 0, notTooFew ? 1 : 0);
    } else {
        // Finds the entry with the largest metric; the first one wins a tie. With no entries
        // worstMetric stays 0, so any external disagreement outweighs the satellites.
        int worst = -1;
        for (int i = 0; i < fdiCount_; ++i)
            if (worst < 0 || fdiEntry_[i].metric[0] > fdiEntry_[worst].metric[0])
                worst = i;
        found = worst >= 0;
        const double worstMetric = found ? fdiEntry_[worst].metric[0] : 0.0;
        const double extResid = std::sqrt(extResLat_ * extResLat_ + extResLon_ * extResLon_);
        // The floor of 1 stops a tiny uncertainty from inflating the ratio. A residual of 30 with
        // a sigma of 10 gives 3.0, which beats a worst satellite metric of 2.5 and takes the
        // location out.
        const double extSigma = dr_.GetLocation().hUnc1 > 1.0 ? dr_.GetLocation().hUnc1 : 1.0;
        bool rerun = false;
        if (e && extResid / extSigma > worstMetric) {
            // The external location disagrees most: it leaves, the satellites come back. It is
            // released before the use flags say fault detection removed it, which would stop
            // the release.
            ReleaseExtLoc();
            useFlags_ = 4;
            posSourceKind_ = 4;
            ApplyAllowedSet(allowed_);
            double ave = 0.0;
            for (int i = 0; i < fdiCount_; ++i)
                ave += std::fabs(fdiEntry_[i].metric[1]);
            ave = fdiCount_ > 0 ? ave / fdiCount_ : 0.0;
            const double altRes
                = dr_.Altitude().unc > 0.0 ? dr_.Altitude().value - st_.ref.hgt : -1.0;
            TP_LOG(103,
                "<SKFNAV> Run FDI because of ESLD: Resid %f ave %f, altRes %f, Pr %d min %d "
                "RAIM %d conv %d (%d, %d)\n",
                extResid, ave, altRes, nPr, minCount, static_cast<int>(raimAlarm_),
                static_cast<int>(st_.converged), run ? 1 : 0, notTooFew ? 1 : 0);
            rerun = true;
        } else {
            TP_LOG(103, "<SKFNAV> Run FDI because of GNSS: Pr %d min %d RAIM %d conv %d\n", nPr,
                minCount, static_cast<int>(raimAlarm_), static_cast<int>(st_.converged));
            if (found) {
                ApplyAllowedSet(allowed_);
                const int16_t sv = fdiEntry_[worst].svId;
                const SvWork& w = sv_[sv - 1];
                const TpPeSvRecord& rec = msmt_->GetSvRecord(static_cast<uint16_t>(sv));
                const TpMeasSv* meas = msmt_->GetMeas(static_cast<uint16_t>(sv), false);
                const int el = static_cast<int>(w.elevation);
                const bool noisy = rec.set.IsSet(7);
                // A missing measurement counts as imprecise, and below as weak too, so such a
                // satellite does not qualify for being kept.
                const bool mode1 = meas == nullptr || meas->rstBiasErr * TP_LIGHT > 40.0;
                const bool lowSnr = meas == nullptr || meas->ss < -154.0f;
                // All conditions must hold to keep the suspect. Elevation was truncated to whole
                // degrees, so 39.9 does not pass. A valid external location removes the
                // protection, since it can help carry the fix.
                if (el > 39 && !noisy && !mode1 && !lowSnr && !dr_.IsLocationValid()
                    && !IsGlonassSv(sv)) {
                    TP_LOG(103,
                        "<SKFNAV> FDI Wants to Rmv SvId:%d with el %d, bMode1:%d, bLowSnr:%d "
                        "bVlss:%d - do not remove\n",
                        sv, el, mode1 ? 1 : 0, lowSnr ? 1 : 0, 0);
                    return 0;
                }
                msmt_->GetSvRecord(static_cast<uint16_t>(sv)).set.Reset(2);
                TP_LOG(103, "<SKFNAV> FDI Rmv SvId:%d RAIM Flag %d\n", sv,
                    static_cast<int>(raimAlarm_));
                OnSuspectDetected(static_cast<uint16_t>(sv), std::fabs(fdiEntry_[worst].metric[1]));
                // The set accumulates, so a repeated FDI run also leaves out the satellites
                // removed earlier.
                fdiOut_.Set(static_cast<uint32_t>(sv));
                rerun = true;
            }
        }
        if (rerun) {
            if (st_.fixCount == 0)
                TP_LOG(103, "<SKFNAV> ... Re-initialize KF in FDI, Pt.1\n");
            RerunSkfMgr(fdiSaved_, fdiOut_);
            // Judged afresh on the rerun, since a successful removal ends the matter and must keep
            // the second stage from starting.
            fault = updateDone_ == 0 || raimAlarm_ == 1;
        }
    }
    if (!e || !fault)
        return 0;
    bool again = false;
    // The source decides who gives way. For 0 and 3 the satellites are held out and the location
    // carries the epoch; for 1 and 2 the location leaves and the satellites carry it.
    switch (dr_.GetLocation().source) {
    case 0:
    case 3:
        HoldOutAllPr();
        HoldOutAllRr();
        // This reads the current value, not the one from entry: if the first rerun no longer had
        // the location in the integrity check, it is dropped as well.
        if (extInRaim_ == 0)
            DropExtLoc();
        break;
    case 1:
    case 2:
        // The first stage may already have released it, and a further rerun would then repeat the
        // same epoch.
        if (!dr_.IsLocationValid()) {
            TP_LOG(103, "<SKFNAV> FDI(failed): no action because ExtLoc already removed\n");
            return 0;
        }
        ReleaseExtLoc();
        extVerified_ = 1;
        if (found)
            ApplyAllowedSet(allowed_);
        TP_LOG(103, "<SKFNAV> FDI(failed): remove ExtLoc and re-run SkfMgr()\n");
        again = true;
        break;
    default:
        return 0;
    }
    if (st_.fixCount == 0)
        TP_LOG(103, "<SKFNAV> ... Re-initialize KF in FDI, Pt.2\n");
    RerunSkfMgr(fdiSaved_, fdiOut_);
    // Another round makes sense only after the location was removed and the satellites alone gave
    // an update, as one of them may still be faulty.
    if (updateDone_ != 0 && again) {
        TP_LOG(103, "<SKFNAV> FDI(failed): re-run FDI()\n");
        return 1;
    }
    return 0;
}
