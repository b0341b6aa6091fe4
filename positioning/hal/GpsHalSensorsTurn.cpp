// The turn detector: a compass azimuth from the magnetometer and the accelerometer, smoothed
// heading, lag and spread, and once per cycle a decision (turn, no turn, unknown) checked
// against dynamics, magnetic disturbance, the gyroscope rate, rest and the GPS course.
#include <cmath>
#include <cstring>

#include "GpsHalSensorsProc.h"

namespace {

constexpr double kDeg = 57.29578;
// This and the next two are 0.1, 0.2 and 0.5 radians in degrees.
constexpr double kGyro01 = 5.729578;
constexpr double kGyro02 = 11.459155;
constexpr double kGyro05 = 28.647888;

// Adds or takes off one full turn at most, so the input must lie within -540 to 540. The
// difference of two headings does: 10 - 350 = -340 becomes 20.
double Wrap180(double a)
{
    if (a > 180.0)
        a -= 360.0;
    else if (a < -180.0)
        a += 360.0;
    return a;
}

// Also a single step, for inputs from -360 up to but not including 720; 360 itself becomes 0.
double Wrap360(double a)
{
    if (a >= 360.0)
        a -= 360.0;
    else if (a < 0.0)
        a += 360.0;
    return a;
}

const char* StateText(int r) { return r == 2 ? "TURN" : (r == 1 ? "NOTURN" : "UNKN"); }

} // namespace

// cfg_ is a reference, so the configuration must outlive the detector. The limits are copied here
// and later changes to them do not reach DecideHeadingLag, while DecideBinRate reads the
// configuration anew each cycle.
GpsHalTurnDetector::GpsHalTurnDetector(const GpsHalSensorsConfig& config) : cfg_(config)
{
    // Defaults by sensor type: type 3 is the tighter one, types 1, 2 and others differ only
    // in the window.
    int type = config.type;
    n_ = type == 1 ? 16 : (type == 3 ? 8 : 4);
    spreadLimit_ = type == 3 ? 8.0 : 10.0;
    tMin_ = type == 3 ? 1.0 : 3.0;
    tMax_ = type == 3 ? 5.0 : 15.0;
    noTurnDelay_ = type == 3 ? 3 : 0;
    accelCount_ = 10;
    dynLimit_ = type == 3 ? 2.0 : 1.5;
    // From here on a configured zero means "keep the default", so zero itself cannot be set as a
    // limit.
    if (config.compasCount != 0)
        n_ = config.compasCount;
    if (config.turnSigma != 0.0f)
        spreadLimit_ = config.turnSigma;
    if (config.turnAngleMin != 0.0f)
        tMin_ = config.turnAngleMin;
    if (config.turnAngleMax != 0.0f)
        tMax_ = config.turnAngleMax;
    if (config.noTurnDelay != 0)
        noTurnDelay_ = config.noTurnDelay;
    if (config.accelCount != 0)
        accelCount_ = config.accelCount;
    if (config.accelMax != 0.0f)
        dynLimit_ = config.accelMax;
    if (n_ < 1)
        n_ = 1;
    if (accelCount_ < 1)
        accelCount_ = 1;
    gravityWindow_ = accelCount_ * 10;
}

void GpsHalTurnDetector::AddAccel(uint32_t t, float x, float y, float z)
{
    acc_[0] = x;
    acc_[1] = y;
    acc_[2] = z;
    hasAcc_ = true;
    accTime_ = t;
    double a2 = (double)x * x + (double)y * y + (double)z * z;
    double a = std::sqrt(a2);
    if (!std::isfinite(a))
        return; // a sample that is not a number leaves the averages as they were
    // The average length of the vector stands for gravity. With accelCount_ 10 the window is 100,
    // so a new sample weighs only 1/101 and short movements hardly shift it.
    gravity_ = (gravityWindow_ * gravity_ + a) / (gravityWindow_ + 1);
    double d2 = a2 - gravity_ * gravity_;
    // What exceeds gravity counts as dynamics; a shorter vector counts as none. With gravity_ 9.8,
    // a sample of length 10 gives about 1.98, so small changes in length weigh heavily.
    double d = d2 > 0.0 ? std::sqrt(d2) : 0.0;
    dynMean_ = (dynN_ * dynMean_ + (d - dynMean_)) / (dynN_ + 1);
    if (dynN_ < accelCount_)
        ++dynN_;
}

void GpsHalTurnDetector::AddMag(uint32_t t, float x, float y, float z)
{
    double m = std::sqrt((double)x * x + (double)y * y + (double)z * z);
    if (!std::isfinite(m))
        return;
    magLast_ = m;
    if (!magStarted_) {
        magStarted_ = true;
        magSmooth_ = m;
    }
    magSmooth_ = (100.0 * magSmooth_ + m) / 101.0;
    // The deviation keeps its sign: noise to both sides cancels out, while a lasting change of the
    // field strength builds up.
    magDev_ = (10.0 * magDev_ + (m - magSmooth_)) / 11.0;
    // Set before the time check below, so the magnetometer counts as alive even when no azimuth
    // can be formed.
    magData_ = true;
    // The accelerometer sample must lie within a second of this one, before or after it: a
    // library that hands its samples over sensor by sensor stamps some just earlier.
    const int64_t apart = static_cast<int64_t>(t) - static_cast<int64_t>(accTime_);
    // The signed difference matters: stamps 5000 and 5200 give -200 and pass, where unsigned
    // arithmetic would wrap to a huge value.
    if (!hasAcc_ || apart >= 1000 || apart <= -1000)
        return;
    // Rotation matrix from gravity and the magnetic field, then its azimuth.
    double ax = acc_[0], ay = acc_[1], az = acc_[2];
    double ex = x, ey = y, ez = z;
    // Field cross gravity gives a horizontal vector at right angles to both. It vanishes when the
    // two are parallel or one is zero, so the length check below also guards the division by the
    // acceleration's length.
    double hx = ey * az - ez * ay;
    double hy = ez * ax - ex * az;
    double hz = ex * ay - ey * ax;
    double normH = std::sqrt(hx * hx + hy * hy + hz * hz);
    double azimuth = 0.0;
    if (normH >= 0.1) {
        double invH = 1.0 / normH;
        hx *= invH;
        hy *= invH;
        hz *= invH;
        double invA = 1.0 / std::sqrt(ax * ax + ay * ay + az * az);
        ax *= invA;
        ay *= invA;
        az *= invA;
        // The azimuth needs only the y component of gravity cross H, so the rest of the matrix is
        // not computed.
        double my = az * hx - ax * hz;
        azimuth = std::atan2(hy, my) * kDeg;
    }
    // The result may reach -270, which is still within what Wrap360 can correct in one step.
    if (swapped_)
        azimuth -= 90.0;
    AddAzimuth(t, (float)Wrap360(azimuth));
}

void GpsHalTurnDetector::AddAzimuth(uint32_t t, float azimuth)
{
    if (!(azimuth >= 0.0f && azimuth <= 360.0f))
        return;
    // u is the azimuth expressed next to h_, so that averaging works across north. With h_ 350,
    // k1_ 4 and azimuth 10, u is 370 and the new h_ is 1770 / 5 = 354; averaging the raw 10 would
    // give 282.
    double u = h_ + Wrap180(azimuth - h_);
    h_ = Wrap360((k1_ * h_ + u) / (k1_ + 1));
    double e = u - h_;
    // h_ may just have been wrapped while u was not, which puts e off by 360; Wrap180 brings it
    // back before it is averaged.
    d_ = Wrap180((k2_ * d_ + Wrap180(e)) / (k2_ + 1));
    s_ = (k3_ * s_ + std::fabs(Wrap180(e - d_))) / (k3_ + 1);
    // The weights grow up to the window, so the first samples form a plain mean and later ones an
    // exponential average. The spread uses twice the window.
    if (k1_ < n_)
        ++k1_;
    if (k2_ < n_)
        ++k2_;
    if (k3_ < 2 * n_)
        ++k3_;

    data_ = true;
    if (!hasFirstTime_) {
        hasFirstTime_ = true;
        firstTime_ = t;
        binNumber_ = 0;
        binSum_ = 0.0;
        binCount_ = 0;
    }
    uint32_t bin = (t - firstTime_) / 100;
    if (bin == binNumber_) {
        // Bins sum u and not the raw azimuth, so 359 and 1 do not average to 180. A bin mean may
        // therefore lie outside 0 to 360.
        binSum_ += u;
        ++binCount_;
    } else if (nBins_ < kMaxBins) {
        CloseBin();
        binNumber_ = bin;
        binSum_ = u;
        binCount_ = 1;
    }
    if (firstAzimuth_ == 0.0)
        firstAzimuth_ = u;
    lastTime_ = t;
}

void GpsHalTurnDetector::CloseBin()
{
    if (binCount_ > 0 && nBins_ < kMaxBins) {
        bins_[nBins_].mean = binSum_ / binCount_;
        bins_[nBins_].start = binNumber_ * 100;
        ++nBins_;
    }
    binSum_ = 0.0;
    binCount_ = 0;
}

void GpsHalTurnDetector::AddGyro(uint32_t, float x, float y, float z)
{
    // Only the length of the rate vector is used, so the axis and direction of a rotation are
    // lost.
    double r = std::sqrt((double)x * x + (double)y * y + (double)z * z);
    if (!std::isfinite(r))
        return;
    gyroLast_ = r;
    if (r != 0.0) {
        // The weight is the sample count of the previous cycle, so the average spans about one
        // cycle at whatever rate the sensor runs. After a cycle without counted samples p is 0 and
        // each new sample replaces the mean.
        int p = gyroPrevCount_;
        gyroMean_ = (p * gyroMean_ + r) / (p + 1);
        gyroDev_ = (p * gyroDev_ + std::fabs(gyroMean_ - r)) / (p + 1);
        ++gyroCount_;
    }
    // A rate of exactly zero stays out of the averages and switches the gyroscope checks off until
    // the next nonzero sample.
    gyroPresent_ = r != 0.0;
}

void GpsHalTurnDetector::Compute()
{
    gyroPrevCount_ = gyroCount_;
    gyroCount_ = 0;
    // The open bin is closed only if an earlier one was. A cycle whose samples all fit into one
    // 100 ms bin thus has no bins, and both decisions treat it as having no data.
    if (data_ && nBins_ >= 1)
        CloseBin();
}

void GpsHalTurnDetector::ResetBins()
{
    // The last mean and time are carried over, so DecideBinRate can form a rate for the first bin
    // of the next cycle.
    if (nBins_ > 0)
        prevLastMean_ = bins_[nBins_ - 1].mean;
    prevLastTime_ = lastTime_;
    binSum_ = 0.0;
    binCount_ = 0;
    nBins_ = 0;
    hasFirstTime_ = false;
    firstTime_ = 0;
    binNumber_ = 0;
}

int GpsHalTurnDetector::Fill(GpsHalSensRecList* list)
{
    data_ = false;
    int made = 0;
    if (cfg_.turnEnable) {
        int result = cfg_.processing == 0 ? DecideBinRate() : DecideHeadingLag();
        // Only a change is reported. The number made is read from the list's count, because
        // GpsHalSensAddState drops the record silently when the list is full.
        if (result != lastReported_) {
            lastReported_ = result;
            uint16_t before = list->count;
            GpsHalSensAddState(list, TP_EXT_SENS_TURNING, result);
            made = list->count - before;
        }
    }
    ResetBins();
    return made;
}

int GpsHalTurnDetector::DecideBinRate()
{
    // In this mode the configuration fields have other roles than in the constructor: compasCount
    // and accelCount are the low and high rate limits, turnSigma and turnAngleMin the limits for
    // the scatter.
    double low = cfg_.compasCount != 0 ? cfg_.compasCount : 3.0;
    double high = cfg_.accelCount != 0 ? cfg_.accelCount : 30.0;
    double sigma = cfg_.turnSigma != 0.0f ? cfg_.turnSigma : 5.0;
    double spread = cfg_.turnAngleMin != 0.0f ? cfg_.turnAngleMin : 30.0;
    if (nBins_ == 0)
        return kUnknown;
    double a = 0.0;
    for (int i = 0; i < nBins_; ++i)
        a += bins_[i].mean;
    a /= nBins_;
    double sumRates = 0.0, mean = 0.0, var = 0.0;
    int k = 0;
    for (int i = 0; i < nBins_; ++i) {
        double prev;
        double step;
        if (i == 0) {
            prev = prevLastMean_;
            step = (double)lastTime_ + bins_[0].start - (double)prevLastTime_;
        } else {
            prev = bins_[i - 1].mean;
            step = (double)bins_[i].start - bins_[i - 1].start;
        }
        GpsHalSensFileLog(
            "SENS_MAG: DBG2: %d, t = %6d, value = %6.2f\n", i, (int)bins_[i].start, bins_[i].mean);
        if (step <= 0.0)
            continue;
        // Degrees per second: means of 10 and 13 in bins 100 ms apart give 3 * 1000 / 100 = 30.
        // Steps of zero or less were skipped above, so the division is defined.
        double rate = Wrap180(bins_[i].mean - prev) * 1000.0 / step;
        mean = (k * mean + rate) / (i + 1);
        if (i > 0)
            var = i * var / (i + 1) + (rate - mean) * (rate - mean) / i;
        sumRates += rate;
        ++k;
        GpsHalSensFileLog("SENS_MAG: DBG2: V = %6.2f, %6.2f, %6.2f, %6.2f, %6.2f\n", bins_[i].mean,
            prev, step, rate, mean);
        GpsHalSensFileLog(
            "SENS_MAG: DBG2: %d, delta = %6.2f, sigma = %6.2f\n", i, rate, std::sqrt(var));
    }
    GpsHalSensFileLog("SENS_MAG: DBG1: num = %d\n", k);
    if (k == 0)
        return kUnknown;
    double r = std::fabs(sumRates / k);
    double s = std::sqrt(var);
    GpsHalSensFileLog("SENS_MAG: DBG1: %d, %.2f, %.2f, %d\n", nBins_, r, s, k);
    int result = kUnknown;
    // With the defaults, a mean rate under 3 with scatter under 5 is no turn, and its heading is
    // remembered. A rate over 30 with scatter under 30 is a turn. The last case catches slow turns
    // by comparing with the remembered heading, where `high` serves as an angle.
    if (r < low && s < sigma) {
        result = kNoTurn;
        rememberedA_ = a;
    } else if (r > high && s < spread) {
        result = kTurn;
    } else if (std::fabs(rememberedA_ - a) > high && s < sigma) {
        result = kTurn;
    }
    if (cfg_.log && (result == kUnknown || result != prevBinRate_))
        GpsHalSensFileLog("SENS_MAG: TU: %-6s (%5.1f, %5.1f) (%5.1f, %5.1f) (%5.1f, %5.1f)\n",
            StateText(result), s, r, rememberedA_, a, h_, s_);
    prevBinRate_ = result;
    return result;
}

int GpsHalTurnDetector::DecideHeadingLag()
{
    // refHeading_ is the heading at the last confirmed "no turn"; 0.0 means not yet set.
    if (refHeading_ == 0.0)
        refHeading_ = h_;
    // Summing the lag over cycles exposes a slow turn whose lag in each single cycle stays small.
    cumLag_ += d_;
    bool resumed = prevNoMotion_ && !noMotion_;
    prevNoMotion_ = noMotion_;

    // The fix fields as they were when the reactor thread handed them over.
    GpsHalSensFix fix;
    ReadFix(&fix);
    bool fixCondition = fix.present && (fix.positionValid == 0 || fix.measured == 0);
    // Stays set until the next "no turn" and raises the wait after a turn to 30 moving cycles.
    if (fixCondition)
        gpsFixLatch_ = true;
    bool courseUsable = false;
    double courseUncDeg = 0.0;
    if (fix.present) {
        if ((fix.fixFlags & 0x2u) != 0) {
            courseUsable = true;
        } else if (fix.courseUncertainty < 1000000.0) {
            // The uncertainty is a variance in square radians: 0.01 gives 0.1 rad or 5.73 degrees,
            // just under the limit of 6. A value of 0 leaves the course unusable.
            courseUncDeg = std::sqrt(fix.courseUncertainty) * kDeg;
            if (courseUncDeg != 0.0)
                courseUsable = courseUncDeg < 6.0;
        }
    }
    if (turnSeen_ && !noMotion_)
        ++movingCycles_;
    if (courseUsable && fix.present && fix.courseValid != 0) {
        double course = fix.courseDeg;
        if (!courseStarted_) {
            courseStarted_ = true;
            prevCourse_ = course;
            prevHeading_ = h_;
        }
        double c = Wrap180(course - prevCourse_);
        // Only an unbroken run of course changes above 2 degrees per cycle adds up. Once the GPS
        // course has turned by more than 45 degrees, the compass must have followed by more than
        // 10 to be validated; otherwise the trial starts over. Validation is never withdrawn here.
        if (std::fabs(c) > 2.0) {
            accCourse_ += c;
            accHeading_ += Wrap180(h_ - prevHeading_);
            if (std::fabs(accCourse_) > 45.0 && !magValidated_) {
                if (std::fabs(accHeading_) > 10.0)
                    magValidated_ = true;
                accCourse_ = accHeading_ = 0.0;
            }
        } else {
            accCourse_ = accHeading_ = 0.0;
        }
        prevCourse_ = course;
        prevHeading_ = h_;
    }

    int result = kUnknown;
    if (nBins_ == 0 || noMotion_) {
        reason_ = 4;
    } else if (s_ > spreadLimit_ || dynMean_ > dynLimit_ || std::fabs(magDev_) > 8.0) {
        reason_ = 4;
    } else {
        bool decided = false;
        // The large lag is remembered, because the heading may pass 45 degrees from the reference
        // only some cycles later, when the lag has already shrunk.
        if (std::fabs(d_) >= s_ + tMax_)
            bigLag_ = true;
        if (bigLag_ && std::fabs(Wrap180(refHeading_ - h_)) > 45.0) {
            result = kTurn;
            reason_ = 0;
            bigLag_ = false;
            movingCycles_ = 0;
            turnSeen_ = true;
            decided = true;
        }
        if (!decided) {
            // A lag above the lower limit leaves the state unknown: with s_ 2 and tMin_ 3,
            // anything over 5.
            if (std::fabs(d_) > s_ + tMin_) {
                reason_ = 3;
            } else if (std::fabs(cumLag_) <= 15.0 && std::fabs(accHeading_) <= 15.0) {
                int delay = gpsFixLatch_ ? 30 : noTurnDelay_;
                // After a turn, and without a usable GPS course, "no turn" has to wait. With a
                // delay of 3 it comes in the fourth moving cycle at the earliest.
                if (turnSeen_ && !courseUsable && movingCycles_ <= delay) {
                    reason_ = 1;
                } else {
                    result = kNoTurn;
                    reason_ = 0;
                    // Each "no turn" makes the present heading the new reference, so slow drift
                    // does not add up to a false turn.
                    refHeading_ = h_;
                    bigLag_ = false;
                    turnSeen_ = false;
                    gpsFixLatch_ = false;
                    movingCycles_ = 0;
                }
            } else {
                reason_ = 2;
            }
        }
    }
    // Overrides the decision above but keeps its side effects, such as the new reference heading.
    // Until a GPS curve has confirmed the compass, the compass alone yields only unknown.
    if (!magValidated_) {
        result = kUnknown;
        reason_ = 5;
    } else if (!magData_) {
        result = kUnknown;
        reason_ = 6;
    }
    magData_ = false;

    // A steady gyroscope can only veto here: a mean above 28.6 refutes "no turn" and one below 5.7
    // refutes a turn, both giving unknown.
    if (gyroPresent_ && cfg_.turnRateEnable && gyroDev_ < kGyro02) {
        if (gyroMean_ > kGyro05 && result == kNoTurn) {
            result = kUnknown;
            reason_ = 7;
        } else if (gyroMean_ < kGyro01 && result == kTurn) {
            result = kUnknown;
            reason_ = 8;
        }
    }
    // With headingEnable a steady gyroscope replaces the result altogether, even where the compass
    // was not validated; reason_ keeps the value from the compass path.
    if (gyroPresent_ && cfg_.headingEnable && gyroDev_ < kGyro02)
        result = gyroMean_ > kGyro02 ? kTurn : (gyroMean_ < kGyro01 ? kNoTurn : kUnknown);

    double refDiff = std::fabs(Wrap180(refHeading_ - h_));
    GpsHalSensConsole(
        "TU: %-6s (%5.1f,%4.1f,%5.1f)(%4.1f,%4.1f,%5.1f,%5.1f)(%4.1f,%4.1f)(%5.1f,"
        "%5.1f,%5.1f)(%5.2f,%5.2f,%5.2f)(%2d,%d,%s)(%5.1f,%4.1f)(%5.1f,%5.1f)%s%s%s\n",
        StateText(result), h_, s_, d_, s_ + tMin_, s_ + tMax_, refDiff, std::fabs(cumLag_),
        dynMean_, gravity_, magDev_, magLast_, magSmooth_, gyroMean_, gyroLast_, gyroDev_,
        movingCycles_, reason_, courseUsable ? "Y" : "N", fix.courseDeg, courseUncDeg, accHeading_,
        accCourse_, fixCondition ? "x" : "", noMotion_ ? "s" : "", magValidated_ ? "" : "-");
    if (cfg_.log)
        GpsHalSensFileLog("SENS_MAG: TU: %-6s (%5.1f, %4.1f, %5.1f)(%4.1f, %4.1f, %5.1f, %5.1f)"
                          "(%4.1f, %4.1f)(%5.1f, %5.1f, %5.1f)(%5.2f, %5.2f, %5.2f)(%2d, %d, %s)"
                          "(%5.1f, %4.1f)(%5.1f, %5.1f)%s%s%s\n",
            StateText(result), h_, s_, d_, s_ + tMin_, s_ + tMax_, refDiff, std::fabs(cumLag_),
            dynMean_, gravity_, magDev_, magLast_, magSmooth_, gyroMean_, gyroLast_, gyroDev_,
            movingCycles_, reason_, courseUsable ? "Y" : "N", fix.courseDeg, courseUncDeg,
            accHeading_, accCourse_, fixCondition ? "x" : "", noMotion_ ? "s" : "",
            magValidated_ ? "" : "-");

    // The sum survives only "no turn" cycles. A lag of 2 per cycle reaches 16 in the eighth,
    // exceeds the limit of 15 and gives unknown, which clears it here.
    if (resumed || result == kUnknown || result == kTurn)
        cumLag_ = 0.0;
    return result;
}
