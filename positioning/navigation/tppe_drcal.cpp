// Dead-reckoning calibration and gyro heading: while the device is still, the accelerometer and
// gyro biases and the vertical axis are learnt; on a steady track the heading is aligned with
// the solution; then the vertical gyro rate carries the heading, a small filter corrects it
// against the solution, and motion, tilt or a lost heading drop the calibration.
#include <cmath>
#include <initializer_list>

#include "TpLog.h"
#include "tppe_dr.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRadToDeg = 57.29577951308238;
constexpr double kDegToRad = 0.017453292519943278;

// fmod keeps the sign of its input and leaves less than one full turn, so a single correction is
// enough. A step from 359 to 1 degree, -358, comes out as 2.
double WrapPi(double a)
{
    a = std::fmod(a, 2.0 * kPi);
    if (a > kPi)
        a -= 2.0 * kPi;
    else if (a < -kPi)
        a += 2.0 * kPi;
    return a;
}

} // namespace

// A stale accelerometer counts as moving, so nothing is learnt from old samples. Once both sensors
// are calibrated AccumulateStill no longer ends its window, so the count runs to 10 and this test
// makes Calibrate start a new one.
bool TpPeDr::IsMoving() const
{
    for (const Axis& a : acc_.axis)
        if (a.variance > 0.01368900015950203)
            return true;
    return acc_.fresh == 0 || cal_.count > 9;
}

// Takes one sample per axis and returns true on the fourth if every axis was quiet. With both
// sensors already calibrated it returns false whatever the samples say.
bool TpPeDr::AccumulateStill()
{
    const uint16_t c = cal_.count;
    cal_.count = static_cast<uint16_t>(c + 1);
    auto accumulate = [c](double* mean, double* var, double x) {
        // The spread term needs the mean from before this sample, so it is kept before being
        // overwritten. The first sample has no spread, and skipping it avoids a division by zero.
        const double old = *mean;
        *mean = (c * old + x) / (c + 1);
        if (c > 0)
            *var = c * *var / (c + 1) + (x - old) * (x - old) / c;
    };
    for (int i = 0; i < 3; ++i) {
        accumulate(&cal_.accMean[i], &cal_.accVar[i], acc_.axis[i].mean);
        accumulate(&cal_.gyroMean[i], &cal_.gyroVar[i], gyro_.axis[i].mean);
    }
    if (cal_.count >= 4 && !(acc_.calibrated != 0 && gyro_.calibrated != 0)) {
        bool quiet = true;
        for (int i = 0; i < 3; ++i)
            quiet = quiet && cal_.accVar[i] < 0.0013688999461010098 && cal_.gyroVar[i] < 1.7;
        if (quiet)
            return true;
        // One noisy axis discards the whole window, so learning needs four new samples.
        cal_ = CalAccum();
    }
    return false;
}

// Returns 0 when a vertical axis was found and 1 when not; a refusal leaves axes, sign and scales
// as they were. Means of (0.1, 0.2, -9.7) give axis 2, sign -1, horizontal axes 0 and 1 and a
// scale of about 1.01.
int TpPeDr::DetectMount()
{
    const double x = cal_.accMean[0], y = cal_.accMean[1], z = cal_.accMean[2];
    const double g2 = x * x + y * y + z * z;
    // The limits are half and twice 9.8 squared, a magnitude of about 6.9 to 13.9 m/s². Written as
    // a negated range, the test also refuses NaN.
    if (!(g2 >= 48.02 && g2 <= 192.08))
        return 1;
    const double scale = 9.8 / std::sqrt(g2);
    int v = 0;
    if (std::fabs(y) > std::fabs(x))
        v = 1;
    if (std::fabs(z) > std::fabs(cal_.accMean[v]))
        v = 2;
    for (int i = 0; i < 3; ++i)
        if (i != v && cal_.accMean[i] * cal_.accMean[i] / g2 > 0.5)
            return 1;
    for (Axis& a : acc_.axis)
        a.scale = scale;
    vAxis_ = v;
    vSign_ = cal_.accMean[v] < 0.0 ? -1.0 : 1.0;
    // The horizontal axes follow the vertical one in cyclic order: 0 gives 1 and 2, 1 gives 2 and
    // 0, 2 gives 0 and 1.
    hAxis1_ = v == 0 ? 1 : (v == 1 ? 2 : 0);
    hAxis2_ = v == 0 ? 2 : (v == 1 ? 0 : 1);
    gyro_.axis[v].scale = 1.0;
    return 0;
}

// The propagation reads only this copy, so a change to the heading, its variance or the
// calibration flags must be followed by this call. CheckMotion leaves it to Calibrate.
void TpPeDr::SyncMotion()
{
    motion_.gyroCalibrated = drCalibrated_ != 0 && gyro_.flag2 != 0 ? 1 : 0;
    motion_.headingDeg = hf_.drHeading;
    motion_.headingVar = hf_.variance;
}

void TpPeDr::Calibrate(const TpPeDrSolution& s, uint32_t lms)
{
    if (dataSeen_ == 0)
        return;
    drCalibrated_ = acc_.calibrated != 0 && gyro_.calibrated != 0 && gyro_.flag2 != 0 ? 1 : 0;
    if (IsMoving()) {
        cal_ = CalAccum();
        acc_.flag2 = 0;
    } else if (AccumulateStill()) {
        if (gyro_.flag2 == 0 && DetectMount() == 0) {
            for (int i = 0; i < 3; ++i) {
                acc_.axis[i].bias = cal_.accMean[i];
                gyro_.axis[i].bias = cal_.gyroMean[i];
            }
            gyro_.flag2 = 0;
            hf_.rateCorrection = 0.0;
            acc_.calibrated = gyro_.calibrated = 1;
            hf_.stationary = 0;
        }
        // The window is spent even when no mount was found, so the next attempt does not reuse its
        // samples.
        cal_ = CalAccum();
        acc_.flag2 = 1;
    }
    // The heading, once the track is steady.
    if (gyro_.fresh != 0 && gyro_.calibrated != 0 && gyro_.flag2 == 0) {
        const double d1 = WrapPi(s.history[1] - s.history[0]);
        const double d2 = WrapPi(s.history[2] - s.history[1]);
        const double d3 = WrapPi(s.history[3] - s.history[2]);
        // The track may drift one way but not swing. 88, 90, 91, 93 degrees pass, 5 in all against
        // a limit of 7; 88, 90, 89, 91 fail although they end only 3 apart.
        const bool monotone = (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
        const bool steady = s.trackChangeRate < 0.3490658402442932
            && std::fabs(WrapPi(s.history[3] - s.history[0])) < 0.12217304855585098 && monotone;
        if (steady && s.headingValid != 0 && s.velocityValid != 0 && s.speed > 3.0
            && s.satellites > 2) {
            gyro_.flag2 = 1;
            drCalibrated_ = 1;
            gyro_.fresh = 0;
            calLms_ = lms;
            hf_.drHeading = s.heading * kRadToDeg;
            // Starts the two-minute limit of UpdateHeading; with an older time there the new
            // alignment could be dropped at once as stale.
            hf_.lastUpdateLms = lms;
            calNeeded_ = 0;
            TP_LOG(103,
                "<DRDEBUG> Calibration: rt.smoothTrackCartesianChangeRad smoothTrackCartesianRad "
                "DRHeading %f %f %f\n",
                s.trackChangeRate * kRadToDeg, s.smoothTrack * kRadToDeg, hf_.drHeading);
            TP_LOG(103, "<DRDEBUG> Calibration: History %f %f %f %f\n", s.history[0] * kRadToDeg,
                s.history[1] * kRadToDeg, s.history[2] * kRadToDeg, s.history[3] * kRadToDeg);
        }
    }
    // Freshness.
    const double now = lms / 1000.0;
    // This only clears the marks, and after the learning above, so an outage found here stops the
    // learning from the next call on.
    if (now - gyro_.axis[vAxis_].lastTime > 2.0)
        gyro_.fresh = 0;
    if (now - acc_.axis[hAxis1_].lastTime > 2.0)
        acc_.fresh = 0;
    // The barometer's offset from the solution's height.
    if (baro_.offsetValid == 0 && acc_.calibrated != 0 && s.usable != 0
        && s.downOffsetVar < 100.0) {
        // Taken once, when the down offset's standard deviation is below 10 m. Neither CheckMotion
        // nor ResetCalibration clears it.
        baro_.offset = baro_.value - s.height;
        baro_.offsetValid = 1;
    }
    // The order matters: the motion check may drop a calibration made in this same call, the
    // report then sees its status, and the copy for the propagation comes last.
    CheckMotion();
    ReportStatus();
    SyncMotion();
}

void TpPeDr::CheckMotion()
{
    const double t = acc_.axis[0].variance + acc_.axis[1].variance + acc_.axis[2].variance;
    // The floor keeps a near-zero variance from shrinking the limits to nothing. A minimum of
    // 0.002 gives l = 6, so a horizontal value above 12 or a variance sum above 6 counts as
    // motion.
    if (t < minAccVar_ && t > 0.0010000000474974513)
        minAccVar_ = t;
    const double l = minAccVar_ * 3000.0;
    const bool moving = std::fabs(acc_.axis[hAxis2_].value) > 2.0 * l
        || acc_.axis[vAxis_].variance + acc_.axis[hAxis2_].variance > l;
    if (t > 150.0 || moving) {
        if (motionCount_ < 10)
            ++motionCount_;
    } else {
        motionCount_ = 0;
    }
    // Three calls in a row with motion are needed, as one calm call clears the count; motion
    // states 3 and 5 drop the calibration at once.
    if (motionCount_ <= 2 && motion_.moving != 3 && motion_.moving != 5)
        return;
    if (drCalibrated_ != 0) {
        status_ = 1;
        if (motionCount_ < 3)
            TP_LOG(103, "<DRDEBUG> Device moved due to change in motion state input.\n");
        else
            TP_LOG(103, "<DRDEBUG> TILT - Device moved - High accelerations\n");
    }
    acc_.calibrated = gyro_.calibrated = gyro_.flag2 = 0;
    drCalibrated_ = 0;
    calNeeded_ = 1;
    motionCount_ = 0;
}

// The oldest axis decides: five axes at 4.9 s and one at 4.2 s give 0.8 s at 5000 ms. An axis
// without a sample still has time 0, so the age is then the whole of t.
double TpPeDr::GetSensorAge(uint32_t tMs) const
{
    double oldest = acc_.axis[0].lastTime;
    for (int a = 0; a < 3; ++a) {
        oldest = std::fmin(oldest, acc_.axis[a].lastTime);
        oldest = std::fmin(oldest, gyro_.axis[a].lastTime);
    }
    return tMs / 1000.0 - oldest;
}

// The mount axes, the heading and the status stay, so this reset does not itself announce a tilt.
void TpPeDr::ResetCalibration()
{
    acc_.calibrated = gyro_.calibrated = 0;
    acc_.flag2 = gyro_.flag2 = 0;
    drCalibrated_ = 0;
    calNeeded_ = 1;
    fed_ = 0;
    active_ = 0;
    motionCount_ = 0;
    for (Block* b : {&acc_, &gyro_})
        for (Axis& a : b->axis) {
            a.bias = 0.0;
            a.scale = 1.0;
        }
    SyncMotion();
}

void TpPeDr::PropagateHeading(const TpPeDrSolution& s)
{
    hf_.variance += 3.375999949639663e-05;
    hf_.rateCorrection = 0.0;
    const double k = s.satellites <= 3 ? 9.0 : 1.0;
    // The speed counts as none below 3 standard deviations, or 9 with three satellites or fewer. A
    // variance of 0.25 puts the limits at 1.5 and 4.5 m/s.
    const bool still = (motion_.moving == 1 || motion_.moving == 6)
        && (s.speed * s.speed < k * 9.0 * s.speedVar || (s.velocityValid != 0 && s.speed < 2.0));
    // Up to 4 stationary epochs the gyro is always integrated, from 5 to 59 only if not still, and
    // from 60 the heading is frozen against drift. The value is added without a time factor, so
    // the call rate matters.
    if (hf_.stationary < 5 || (hf_.stationary <= 59 && !still))
        hf_.drHeading += vSign_ * gyro_.axis[vAxis_].value;
    hf_.drHeading = std::fmod(hf_.drHeading, 360.0);
    if (hf_.drHeading < 0.0)
        hf_.drHeading += 360.0;
    SyncMotion();
}

void TpPeDr::UpdateHeading(const TpPeDrSolution& s)
{
    const bool quiet = (acc_.axis[hAxis1_].variance < 0.02737800031900406
                           && acc_.axis[hAxis2_].variance < 0.02737800031900406)
        || acc_.fresh == 0;
    // The count may fall to 0 just below, and the bias then still needs the length of the
    // standstill as its divisor: a sum of 1.6 over 8 epochs gives 0.2.
    const uint16_t before = hf_.stationary;
    if (s.speed < 0.2777777777777778 && s.velocityValid != 0 && quiet) {
        if (hf_.stationary == 0 && stillGyroSum_ != 0.0)
            stillGyroSum_ = 0.0;
        ++hf_.stationary;
        stillGyroSum_ += gyro_.axis[vAxis_].mean;
    } else {
        hf_.stationary = 0;
    }
    const bool shaken = hf_.stationary > 1
        && (acc_.axis[hAxis1_].variance > 0.6844499707221985
            || acc_.axis[hAxis2_].variance > 0.6844499707221985)
        && acc_.axis[hAxis1_].mean != 0.0;
    const double oldBias = gyro_.axis[vAxis_].bias;
    double working = oldBias;
    if (s.velocityValid != 0 && ((before > 6 && hf_.stationary == 0) || shaken)) {
        const int count = shaken ? hf_.stationary + 1 : before;
        const double bias = count > 0 ? stillGyroSum_ / count : 0.0;
        TP_LOG(103, "<DRDEBUG> Change Gyro Bias due to No Motion New Bias: %f Old Bias: %f\n", bias,
            oldBias);
        // The raw rate's mean over the standstill is the bias from now on.
        gyro_.axis[vAxis_].bias = bias;
        working = bias;
    }
    // Must stay behind the bias step, which reads the sum of the standstill that has just ended.
    if (hf_.stationary == 0)
        stillGyroSum_ = 0.0;
    if (shaken) {
        for (int axis : {hAxis1_, hAxis2_})
            acc_.axis[axis].bias = 0.2 * acc_.axis[axis].bias + 0.8 * acc_.axis[axis].mean;
        hf_.error = 0.0;
        hf_.variance = 3.375999949639663e-05;
        hf_.second = 0.0;
        hf_.rateVariance = 1.687999997557199e-07;
    } else if (s.headingValid != 0 && s.speed >= 1.0 && s.headingQuality != 0) {
        const double rate = gyro_.axis[vAxis_].value - kRadToDeg * hf_.rateCorrection;
        // A calibrated gyro turning faster than 5 skips the correction; an uncalibrated one does
        // not hold it back.
        if (gyro_.calibrated == 0 || std::fabs(rate) <= 5.0) {
            const double d = WrapPi(hf_.drHeading * kDegToRad - s.heading);
            // The gain weighs the two variances. With 0.01 against 0.03 it is 0.25: a heading of
            // 94 degrees against a solution of 90 moves to 93, and the variance falls to 0.0075.
            const double k = hf_.variance / (hf_.variance + s.headingVar);
            hf_.error += k * (d - hf_.error);
            hf_.variance = (1.0 - k) * hf_.variance;
            hf_.drHeading = std::fmod(hf_.error * -kRadToDeg + hf_.drHeading, 360.0);
            if (hf_.drHeading < 0.0)
                hf_.drHeading += 360.0;
            // The error now sits in the heading; keeping it would apply it again.
            hf_.error = 0.0;
            hf_.lastUpdateLms = s.lms;
        }
    }
    bool mismatch = false;
    // Tested after the correction, and only while the track turns by less than 7.5 degrees per
    // second; more than 25 degrees apart is a mismatch.
    if (s.trackChangeRate < 0.1308996938995746) {
        const double m = WrapPi(-hf_.drHeading * kDegToRad + s.smoothTrack);
        if (std::fabs(m) > 0.43633231299858194) {
            mismatch = true;
            TP_LOG(103, "<DRDEBUG> dDelTr smoothTrackCartesianRad DRHeading %f %f %f\n",
                m * kRadToDeg, s.smoothTrack * kRadToDeg, hf_.drHeading);
        }
    }
    // The signed view of the unsigned difference survives a counter wrap: from 4294967000 to 500
    // is 796 ms.
    const bool stale = static_cast<int32_t>(s.lms - hf_.lastUpdateLms) > 120000;
    // A first bias, learnt from 0, is not a jump.
    const bool biasJump = oldBias != 0.0 && std::fabs(oldBias - working) > 0.699999988079071;
    if (biasJump || mismatch || stale) {
        if (stale && !biasJump && !mismatch)
            TP_LOG(103,
                "<DRDEBUG> Heading Reset - too long without valid KF Track - Last meas %lu "
                "current TS time %lu\n",
                static_cast<unsigned long>(hf_.lastUpdateLms), static_cast<unsigned long>(s.lms));
        acc_.calibrated = gyro_.calibrated = gyro_.flag2 = 0;
        drCalibrated_ = 0;
        // The next Calibrate call announces this through ReportStatus, and the biases must be
        // learnt anew before the heading can be aligned again.
        status_ = mismatch ? 2 : 1;
        hf_.error = hf_.rateCorrection = 0.0;
        hf_.variance = 3.375999949639663e-05;
        hf_.rateVariance = 1.687999997557199e-07;
        if (status_ == 1)
            TP_LOG(103, "<DRDEBUG> TILT New Bias: %f Old Bias: %f\n", working, oldBias);
    }
    SyncMotion();
}

void TpPeDr::ReportStatus()
{
    auto say = [](const char* bell, const char* text) {
        TP_LOG(6, "%s%s", bell, text);
        TP_LOG(6, "%s", text);
    };
    // A countdown of 1 makes the message go out in this same call.
    if (status_ >= 1) {
        reported_ = 0;
        countdown_ = 1;
    }
    if (reported_ == 0 && drCalibrated_ != 0) {
        say("\t", "DR Calibrated\n");
        reported_ = 1;
        // -1 silences the countdown while calibrated. Otherwise it runs from 15, so the
        // uncalibrated state is repeated every 15 calls.
        countdown_ = -1;
    }
    if (countdown_ > 0) {
        --countdown_;
        if (countdown_ == 0) {
            static const char* const texts[4] = {
                "DR NOT CALIBRATED\n", "TILT!!!\n", "HDG Reset!!!\n", "Calibration Timed Out!!!\n"};
            if (status_ >= 0 && status_ <= 3)
                say("\a", texts[status_]);
            status_ = 0;
            calNeeded_ = 1;
            countdown_ = 15;
        }
    }
}
