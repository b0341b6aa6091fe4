// The external aiding checks: the dead-reckoning object's external location, altitude,
// along-track and cross-track speed, heading and turn rate are held against the filter's own
// solution once per epoch; only what passes is marked accepted, and a location that fails
// leaves the epoch so that the satellites alone decide the fix.
#include <cmath>
#include <cstring>

#include "tppe_kf.h"
#include "TpLog.h"
#include "tppe_matrix.h"

namespace {

// Screens external sensor values before the filter may use them. CheckExtAiding runs the checks
// once per epoch; they renew a mark on the dr_ value, set only if the sample is enabled, recent
// and, where a reference exists, close enough to the last solution or the terrain.
// ExtAltitudePending, UseExtAltitude and GetSevuStatus rely on those marks afterwards. A location
// has no mark: failing the check releases it from the epoch. CheckDrWatchdogs separately switches
// dead reckoning on and off by sensor outage and fix age.
constexpr double kRadToDeg = 57.29577951308232;

// Age of a sample stamped at lms against the solution time t (either may lead).
uint32_t AgeMs(uint32_t t, uint32_t lms)
{
    // The signed difference survives the wrap of the millisecond counter: t = 5 against lms =
    // 0xFFFFFFFB gives 10. Negating in 64 bits covers the one value that has no 32-bit opposite.
    const int32_t d = static_cast<int32_t>(t - lms);
    return d < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(d)) : static_cast<uint32_t>(d);
}

} // namespace

void TpPeKF::CheckSevuCrossTrackSpeed(uint32_t t)
{
    TpPeDr::Value& v = dr_.CrossTrackSpeedState();
    v.accepted = 0;
    // The negated comparison also fails an uncertainty that is not a number. This speed is not
    // compared with the filter.
    if (!aidingEnable_.IsSet(3) || !(v.unc >= 0.0) || AgeMs(t, v.lms) > 1000)
        return;
    v.accepted = 1;
}

void TpPeKF::CheckSevuAlongTrackSpeed(uint32_t t)
{
    TpPeDr::Value& v = dr_.AlongTrackSpeed();
    v.accepted = 0;
    if (!aidingEnable_.IsSet(3) || !(v.unc > 1e-5) || AgeMs(t, v.lms) > 1000)
        return;
    const TpPeKfSolution& s = st_.sol;
    if (s.speedValid != 0) {
        const double d = v.value - s.speed;
        const double var = v.unc * v.unc + s.speedVar;
        const double d2 = d * d;
        // Rejection needs both limits passed: 3 sigma, and the 1.5 m/s that follow from the
        // variance floor of 0.25. With var = 0.02, a difference of 1 m/s exceeds 9 * 0.02 = 0.18
        // but not 2.25, so it is logged as doubtful and still accepted.
        if (d2 > 9.0 * var && d2 > 9.0 * std::fmax(var, 0.25)) {
            TP_LOG(103,
                "<SKFNAV> SevuAlongTrackSpeed rejected because dDeltaSpdMps from KF = %6.0f\n", d);
            return;
        }
        if (d2 > 9.0 * var)
            TP_LOG(103,
                "<SKFNAV> SevuAlongTrackSpeed possibly invalid because dDeltaSpdMps from KF = "
                "%6.0f\n",
                d);
    }
    v.accepted = 1;
}

void TpPeKF::CheckSevuHeading(uint32_t t)
{
    TpPeDr::Value& v = dr_.Heading();
    v.accepted = 0;
    if (!aidingEnable_.IsSet(3) || !(v.unc >= 0.0) || AgeMs(t, v.lms) > 1000)
        return;
    double hdg = v.value;
    // At most one turn is corrected: -10 becomes 350, while 800 becomes 440 and fails the range
    // test.
    if (hdg < 0.0)
        hdg += 360.0;
    else if (hdg > 360.0)
        hdg -= 360.0;
    if (!(hdg >= 0.0 && hdg <= 360.0))
        return;
    const TpPeKfSolution& s = st_.sol;
    if (s.headingSettled != 0) {
        const double d = TpPeSfAngleDiff(hdg / kRadToDeg, s.track) * kRadToDeg;
        // The comparison is in degrees, so the track variance in rad² is scaled by the factor
        // squared. The floor of 9 below lets differences up to 4 * 3 = 12 degrees pass.
        const double var = v.unc * v.unc + s.trackVar * kRadToDeg * kRadToDeg;
        const double d2 = d * d;
        if (d2 > 16.0 * var && d2 > 16.0 * std::fmax(var, 9.0)) {
            TP_LOG(103, "<SKFNAV> SevuHdg rejected because dDeltaHdg from KF = %6.0f\n", d);
            return;
        }
        if (d2 > 16.0 * var)
            TP_LOG(103, "<SKFNAV> SevuHdg possibly invalid because dDeltaHdg from KF = %6.0f\n", d);
    }
    v.value = hdg;
    v.accepted = 1;
}

void TpPeKF::CheckSevuTurnRate(uint32_t t)
{
    TpPeDr::TurnRate& r = dr_.TurnRateState();
    // The result goes to isNew, so an old or out-of-range sample is withdrawn and GetSevuStatus
    // does not report it.
    const bool ok = aidingEnable_.IsSet(3) && r.noise >= 0.0f && AgeMs(t, r.time) <= 1000
        && r.value >= -120.0f && r.value <= 120.0f;
    r.isNew = ok ? 1 : 0;
}

void TpPeKF::CheckSevuAlt(uint32_t t)
{
    TpPeDr::Value& v = dr_.Altitude();
    v.accepted = 0;
    if (v.unc < 0.0)
        return;
    // Expiry comes before the enable test, so an altitude older than three minutes is dropped even
    // while aiding is disabled. The negative uncertainty marks it as absent.
    if (AgeMs(t, v.lms) > 180000) {
        v.unc = -1.0;
        v.used = 0;
        v.isNew = 0;
        return;
    }
    if (!aidingEnable_.IsSet(3))
        return;
    if (flying_ != 0) {
        TP_LOG(103, "<SKFNAV> SevuAlt invalid because bFlyingConfirmed = true\n");
        return;
    }
    const TpPeKfSolution& s = st_.sol;
    double terrain = 0.0, terrainSigma = 0.0;
    const bool haveTerrain = AltReferenceAt(s.lat, s.lon, &terrain, &terrainSigma);
    if (haveTerrain) {
        const double d = v.value - terrain;
        if (d * d < 9.0 * (v.unc * v.unc + terrainSigma * terrainSigma)) {
            v.accepted = 1;
            return;
        }
        if (dynModel_ == 2 || dynMode_ == 2) {
            TP_LOG(103,
                "<SKFNAV> SevuAlt invalid because dDeltaAltM from terrain = %6.0f && bDriving = "
                "true\n",
                d);
            return;
        }
        // Away from the terrain, only a height less than 1000 m above it goes on to the filter
        // comparison; one below the terrain is refused.
        if (!(d > 0.0 && d < 1000.0)) {
            TP_LOG(103, "<SKFNAV> SevuAlt invalid because dDeltaAltM from terrain = %6.0f\n", d);
            return;
        }
    }
    const double pv = st_.P.At(6, 6) > 0.0 ? st_.P.At(6, 6) : 0.0;
    const double vUnc = std::sqrt(pv);
    // An altitude not yet used is held against the filter's height sigma widened 1.9 times: P(6,6)
    // = 100 gives ref 361, and with unc 5 the limit is 3 * sqrt(386), about 59 m. Once used, a
    // tighter terrain sigma takes over: 10 m gives ref 100 and a limit of about 34 m.
    double ref;
    if (v.used != 0)
        ref = haveTerrain && terrainSigma < 1.9 * vUnc ? terrainSigma * terrainSigma : 3.61 * pv;
    else
        ref = (1.9 * vUnc) * (1.9 * vUnc);
    const double d = v.value - s.hgt;
    const double sigma2 = v.unc * v.unc + ref;
    const bool ok = d * d < 9.0 * sigma2;
    TP_LOG(103,
        "<SKFNAV> SevuAlt %s because dDeltaAltM from KF = %6.0f dSigma2 %.1f (%.1f) tall %d "
        "model %d\n",
        ok ? "valid" : "invalid", d, sigma2, ref, haveTerrain ? 1 : 0, static_cast<int>(dynModel_));
    v.accepted = ok ? 1 : 0;
}

bool TpPeKF::ExtAltitudePending() const
{
    const TpPeDr::Value& v = dr_.Altitude();
    return extAidingEnabled_ != 0 && v.accepted != 0 && v.used == 0 && v.unc >= 0.0;
}

void TpPeKF::TakeExtLocAltitude()
{
    const TpPeDr::Value& own = dr_.Altitude();
    if (own.used == 0 && own.fromLocation == 0 && own.unc >= 0.0)
        return;
    if (!dr_.TakeLocationAltitude())
        return;
    // The accepted mark dates from before the take-over, so the altitude has to be judged again.
    CheckSevuAlt(st_.epochLms);
    if (dr_.Altitude().accepted == 0)
        TP_LOG(103, "<SKFNAV><ALTLAB> Disqualified ExtLoc Alt\n");
}

bool TpPeKF::UseExtAltitude(TpPeKfMsmt* out, bool have)
{
    if (out == nullptr || !ExtAltitudePending())
        return false;
    const TpPeDr::Value& v = dr_.Altitude();
    TP_LOG(103, "<SKFNAV><ALTLAB> ExtLoc Alt %.1f sigma %.1f alMeas %d sigma %.1f\n", v.value,
        v.unc, have ? 1 : 0, have ? out->sigma : 0.0);
    // Set before the comparison, so the altitude counts as taken even when the existing
    // measurement is at least as sharp and stays in out.
    extAltTaken_ = 1;
    if (have && out->sigma <= v.unc)
        return false;
    *out = TpPeKfMsmt();
    out->kind = TP_KF_MSMT_ALT;
    out->value = v.value;
    out->sigma = v.unc;
    out->time = st_.epochLms;
    out->enabled = out->usable = 1;
    TP_LOG(103, "<SKFNAV><ALTLAB> Use ExtLoc Alt\n");
    return true;
}

int TpPeKF::SevuLocMeasQA(uint32_t lms)
{
    TpPeDr::Location& loc = dr_.LocationState();
    if (flying_ != 0 || CheckExtLocQa() == 0) {
        ReleaseExtLoc();
        if (flying_ != 0)
            dr_.ResetLocation();
        return 0;
    }
    const bool selfFed = extSelfFed_ != 0;
    uint32_t age = 0;
    // With a stamp of 500 or less the age stays 0, so neither the timeout nor the growth further
    // down applies. Sources 1 and 6 have no timeout.
    if (loc.lms > 500) {
        age = AgeMs(lms, loc.lms);
        if (loc.source != 1 && loc.source != 6 && age >= (selfFed ? 2011u : 12000u)) {
            ReleaseExtLoc();
            dr_.ResetLocation();
            return 0;
        }
    }
    const TpPeKfSolution& s = st_.sol;
    bool accept = true;
    if (status_.IsSet(3) && s.valid != 0) {
        // The last solution brought forward to the epoch along its velocity.
        TpLla p{s.lat, s.lon, s.hgt};
        const int32_t dtMs = static_cast<int32_t>(lms - s.fixLms);
        if (dtMs > 0 && s.velValid != 0) {
            const double dt = dtMs * 0.001;
            p.lat += s.velNorth * dt / 6378137.0 * kRadToDeg;
            p.lon += s.velEast * dt / (6378137.0 * std::cos(p.lat / kRadToDeg)) * kRadToDeg;
        }
        const TpLla e{loc.lat, loc.lon, s.hgt};
        const double d2 = TpGeoHorizontalDistSq(p, e);
        // The floor keeps a precise solution from throwing out a coarse location: a variance below
        // 4000 becomes 4400, a 3 sigma radius of about 199 m, and with locOnly_ it is at least
        // 28000, about 502 m.
        float v = static_cast<float>(loc.hUnc1 * loc.hUnc1 + s.posErr * s.posErr);
        if (locOnly_ != 0 && v < 28000.0f)
            v = 28000.0f;
        else if (v < 4000.0f)
            v = 4400.0f;
        accept = !(d2 > 9.0 * v);
    } else {
        const double speed = s.velValid != 0 ? s.speed : 0.0;
        // Without a solution to compare, the location loses accuracy instead: at 20 m/s a call
        // adds at most 20 m. Once there has been a fix, it is dropped when hUnc1 exceeds three
        // times its initial value, 150 m for 50 m.
        const double grow = speed * (age < 1000 ? age : 1000) / 1000.0;
        loc.hUnc1 += grow;
        loc.hUnc2 += grow;
        if (st_.fixCount > 0) {
            if (loc.hUnc1 > 3.0 * loc.initUnc) {
                TP_LOG(103, "<SKFNAV> SevuLocMeasQA(%d): Invalidate ExtLoc: %lf (%lf)\n",
                    static_cast<int>(st_.fixCount), loc.hUnc1, loc.initUnc);
                accept = false;
            } else {
                TP_LOG(103, "<SKFNAV> SevuLocMeasQA(%d): Keep ExtLoc: %lf (%lf)\n",
                    static_cast<int>(st_.fixCount), loc.hUnc1, loc.initUnc);
            }
        }
    }
    if (!accept) {
        ReleaseExtLoc();
        dr_.ResetLocation();
        return 0;
    }
    return 1;
}

void TpPeKF::CheckDrWatchdogs(uint32_t lms)
{
    // Sample times mean chip milliseconds only against a sensor time base.
    if (extAidingEnabled_ == 0 || !dr_.SensorDataSeen() || !dr_.HasSensorTimeBase())
        return;
    const double outage = dr_.GetSensorAge(lms);
    // Activation comes first so that the tests below have the last word: if the last fix is over
    // 60 s old, dead reckoning switched on here is off again on return.
    if (!dr_.IsActive() && dr_.IsDrCalibrated() && outage <= 5.0)
        dr_.SetActive(true);
    // A fix of the satellites' own: the ones dead reckoning carries do not count.
    const uint32_t lastFix = lastSatFixLms_ != 0 ? lastSatFixLms_ : lastFixLms_;
    if (dr_.IsActive() && st_.fixCount > 0 && static_cast<int32_t>(lms - lastFix) > 60000) {
        dr_.Deactivate();
        TP_LOG(103, "<PosManagerKF> G. RESET due no fix for > 60 seconds\n");
    }
    if (dr_.IsActive() && outage > 5.0) {
        dr_.Deactivate();
        TP_LOG(103,
            "<PosManagerKF> DR Validity Reset due to sensor outage > 5 seconds Outage = %lf\n",
            outage);
    }
    // Between 5 and 10 s of outage only the activity is lost. The calibration survives, so
    // returning data can switch dead reckoning on again without a new calibration.
    if ((dr_.IsDrCalibrated() || dr_.IsHeadingCalibrated()) && outage > 10.0) {
        dr_.ResetCalibration();
        TP_LOG(103, "<PosManagerKF> DR Reset due to sensor outage > 10 seconds Outage = %lf\n",
            outage);
    }
}

void TpPeKF::CheckExtAiding(uint32_t lms)
{
    if (extAidingEnabled_ == 0)
        return;
    if (dr_.IsLocationValid())
        SevuLocMeasQA(lms);
    // Called without asking for a sample first, since these checks also clear the marks left by
    // the previous epoch.
    CheckSevuAlt(lms);
    CheckSevuHeading(lms);
    CheckSevuAlongTrackSpeed(lms);
    CheckSevuCrossTrackSpeed(lms);
    CheckSevuTurnRate(lms);
}

int TpPeKF::GetSevuStatus(TpPeSevuStatus* out) const
{
    std::memset(out, 0, sizeof *out);
    if (!dr_.IsActive())
        return 0;
    TpPeSevuStatus& r = *out;
    const TpPeDr::Location& loc = dr_.GetLocation();
    if (dr_.IsLocationValid()) {
        r.flags |= TpPeSevuStatus::kLocation;
        r.locHeightPresent = loc.hgt > -990.0 && loc.vertical > 0.0 ? 1 : 0;
        if (r.locHeightPresent != 0)
            r.locHeight = static_cast<int16_t>(loc.hgt);
        r.locSource = loc.source;
    }
    if (dr_.Altitude().accepted != 0) {
        r.flags |= TpPeSevuStatus::kAltitude;
        r.altitude = static_cast<int16_t>(dr_.Altitude().value);
    }
    if (dr_.Heading().accepted != 0) {
        r.flags |= TpPeSevuStatus::kHeading;
        r.heading = static_cast<int16_t>(dr_.Heading().value);
        r.headingQuality = 2;
    }
    r.flags |= TpPeSevuStatus::kMoving | TpPeSevuStatus::kCalibrated
        | TpPeSevuStatus::kCalibratedCopy | TpPeSevuStatus::kTurning | TpPeSevuStatus::kMount;
    r.moving = dr_.Moving().value;
    r.drCalibrated = dr_.IsDrCalibrated() ? 1 : 0;
    r.drCalibratedCopy = r.drCalibrated;
    r.turning = dr_.Turning().value;
    r.mount = dr_.Mount().value;
    if (dr_.AlongTrackSpeed().accepted != 0) {
        r.flags |= TpPeSevuStatus::kAlongSpeed;
        r.alongSpeed = static_cast<float>(dr_.AlongTrackSpeed().value);
        r.alongQuality = 2;
    }
    if (dr_.CrossTrackSpeed().accepted != 0) {
        r.flags |= TpPeSevuStatus::kCrossSpeed;
        r.crossSpeed = static_cast<float>(dr_.CrossTrackSpeed().value);
        r.crossQuality = 2;
    }
    if (dr_.GetTurnRate().isNew != 0) {
        r.flags |= TpPeSevuStatus::kTurnRate;
        r.turnRate = static_cast<int16_t>(dr_.GetTurnRate().value);
    }
    return 1;
}
