// Dead reckoning in the fixes. The position manager feeds the dead-reckoning object with the
// filter's own positions, as location samples of source 3 like the ones a platform would send.
// While dead reckoning is active it keeps the last satellite solution; when the satellites are
// too few for an update it carries that solution on, one epoch at a time, along the gyro heading
// with the speed from before the outage (the real-time propagation's step, whose uncertainty
// grows with the heading and speed variances), and the carried position becomes the epoch's
// external location: a location-only epoch whose update keeps the fixes going through a tunnel.
// The carried position enters each update with the variances its steps added, which hold the
// filter on it (and, in a canyon, against the few reflected ranges); the error of the carried
// solution is the real-time propagation's over the whole outage from the satellite solution, as
// a heading or speed error stays with every metre carried on it, and a fix dead reckoning
// carries alone reports at least that.
#include <cmath>
#include <cstring>

#include "TpExtSensorData.h"
#include "TpLog.h"
#include "TpPeTimeManager.h"
#include "tppe_kf.h"

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = 3.14159265358979;
// Beyond this uncertainty (m) the carried position is no position (the real-time bound).
constexpr double kCarryLimit = 400.0;
// The longest step carried at once (ms): a longer gap is no epoch-by-epoch dead reckoning.
constexpr int32_t kCarryStepMs = 5000;

} // namespace

void TpPeKF::SetSensorData(const TpExtSensorData& record)
{
    if (timeMgr_ != nullptr && timeMgr_->GetCurrentLms() != 0)
        dr_.SetSensorTimeBase(timeMgr_->GetCurrentLms());
    dr_.Report(record, nullptr);
    dr_.SetSensorData(record);
}

void TpPeKF::SendDrLocation(double lat, double lon, double unc1, double unc2, uint32_t lms)
{
    const uint32_t base = dr_.SensorTimeBase();
    const int32_t offset = static_cast<int32_t>(lms - base);
    if (base == 0 || offset < -32768 || offset > 32767) {
        // No sensor time base to stamp against: the location keeps the chip millisecond itself.
        dr_.SetLocation(
            lat, lon, -999.0, unc1 > 3.0 ? unc1 : 3.0, unc2 > 3.0 ? unc2 : 3.0, -1.0, 3, lms);
        return;
    }
    TpExtSensorData r;
    TpExtSensorMakeLocation(&r, static_cast<int16_t>(offset), lat, lon, -999.0, unc1, unc2, 3);
    dr_.SetSensorData(r);
}

void TpPeKF::FeedDrWithFix(double lat, double lon, double heading)
{
    const TpPeKfSolution& sol = st_.sol;
    double diff = -1000.0;
    if (sol.speedValid != 0 && sol.trackValid != 0)
        diff = TpPeSfAngleDiff(heading, sol.track);
    SendDrLocation(lat, lon, 5.0, 5.0, st_.epochLms);
    extSelfFed_ = 1;
    dr_.SetFed(true);
    if (diff <= -999.0)
        return;
    // A heading against the direction of travel is the same road the other way.
    double deg = heading * kRadToDeg;
    const double a = diff < 0.0 ? diff + 2.0 * kPi : diff;
    if (a > kPi / 2.0 && a < 3.0 * kPi / 2.0) {
        deg += 180.0;
        if (deg > 360.0)
            deg -= 360.0;
    }
    SendDrHeading(deg, 1.0f);
}

void TpPeKF::SendDrHeading(double deg, float sigmaDeg)
{
    TpExtSensorData r;
    std::memset(&r, 0, sizeof r);
    r.kind = TP_EXT_SENS_HEADING;
    r.timeKind = 2;
    r.sampleCount = 1;
    const int32_t offset = static_cast<int32_t>(st_.epochLms - dr_.SensorTimeBase());
    r.samples[0].timeOffsetMs
        = static_cast<int16_t>(offset >= -32768 && offset <= 32767 ? offset : 0);
    TpExtSensorPutFloat(r.samples[0].value, static_cast<float>(deg));
    TpExtSensorPutFloat(r.samples[0].uncertainty, sigmaDeg);
    dr_.SetSensorData(r);
}

void TpPeKF::UpdateDrFromSolution(uint32_t lms)
{
    if (!dr_.IsActive()) {
        dr_.SetFed(false);
        return;
    }
    const TpPeKfSolution& s = st_.sol;
    // Only a solution of the satellites' own, from more than five ranges, is worth carrying
    // on: one that took the carried position in, or rests on the few ranges of a canyon,
    // would feed dead reckoning its own error back.
    if (updateDone_ == 0 || locOnly_ != 0 || extLocPacked_ != 0 || s.valid == 0 || s.prCount <= 5
        || s.speedValid == 0 || s.trackValid == 0)
        return;
    drSol_ = s;
    drSol_.propLms = lms;
    drFrom_ = drSol_;
    dr_.SetFed(true);
}

bool TpPeKF::CarryDrPosition(uint32_t lms)
{
    if (extAidingEnabled_ == 0 || !dr_.IsActive() || !dr_.IsFed()
        || dr_.GetMotion().gyroCalibrated == 0)
        return false;
    const int32_t stepMs = static_cast<int32_t>(lms - drSol_.propLms);
    if (stepMs <= 0 || stepMs > kCarryStepMs)
        return false;
    TpPeKfSolution s = drSol_;
    const TpPeDr::Value& along = dr_.AlongTrackSpeed();
    if (along.accepted != 0) {
        s.speed = along.value;
        s.speedVar = along.unc * along.unc;
    }
    PropPosWithTS(&s, stepMs * 0.001);
    // The error over the whole outage: the satellite solution's variances and one step of the
    // propagation from it to this epoch, on this step's heading and speed.
    TpPeKfSolution from = drFrom_;
    from.speed = s.speed;
    from.speedVar = s.speedVar;
    double north = 0.0, east = 0.0, varNorth = 0.0, varEast = 0.0;
    PropDelta(from, static_cast<int32_t>(lms - drFrom_.propLms) * 0.001, &north, &east, &varNorth,
        &varEast);
    const double outage = std::sqrt(from.varNorth + varNorth + from.varEast + varEast);
    if (outage > s.posErr)
        s.posErr = outage;
    const double sigma = std::sqrt(s.varNorth + s.varEast);
    if (!(sigma <= kCarryLimit)) {
        TP_LOG(103, "<PosManagerKF> DR position dropped, sigma %.1f m\n", sigma);
        dr_.SetFed(false);
        return false;
    }
    drSol_ = s;
    drSol_.fixLms = lms;
    TP_LOG(103,
        "<PosManagerKF> DR position [%.6f %.6f] sigma %.1f m, error %.1f m, heading %.1f deg\n",
        s.lat, s.lon, sigma, s.posErr, dr_.GetMotion().headingDeg);
    SendDrLocation(s.lat, s.lon, sigma, sigma, lms);
    extSelfFed_ = 1;
    return dr_.IsLocationValid();
}
