// The speed and track filter: once per fix cycle a velocity from the epoch's range rates,
// checked and gated, turned into speed and track with their variances, and two scalar Kalman
// filters (track and speed) that give the engine its reported speed and heading, helped by the
// dead-reckoning object's standstill, motion and heading where it has them.
#include <cmath>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "tppe_kf.h"

namespace {

// Turns an epoch's range rates into the speed and heading the engine reports. tSFilter runs the
// sequence: it takes the range rates the update kept, solves a velocity with rr2Vel, drops bad
// rates, may gate the result against the last accepted one, and feeds speed and track with their
// variances into two scalar filters in sf_. Dead-reckoning heading, speed and standstill follow as
// further updates. The result is copied to st_.sol, and DrSolution packs it for the dead-reckoning
// object. rr2Vel works on st_.x, so the state is saved before the solving and put back after it.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = 57.29577951308238;

double Wrap2Pi(double a)
{
    a = std::fmod(a, kTwoPi);
    if (a < 0.0)
        a += kTwoPi;
    return a;
}

} // namespace

// For inputs in [0, 2*pi] the signed difference a - b lies in [-pi, pi]: 350 against 10 degrees
// gives 340, folded to -20. An input outside is moved by a single turn only, and logged at most
// once per call.
double TpPeSfAngleDiff(double a, double b)
{
    bool logged = false;
    auto move = [&](double x) {
        if (x < 0.0 || x > kTwoPi) {
            if (!logged && TpLog::IsEnabled(100)) {
                TpLog::Printf(100, "<SKFNAV> AngleDiff: input out of range [0, 2*PI].\n");
                logged = true;
            }
            x += x < 0.0 ? kTwoPi : -kTwoPi;
        }
        return x;
    };
    double d = move(a) - move(b);
    if (d > kPi)
        d -= kTwoPi;
    else if (d < -kPi)
        d += kTwoPi;
    return d;
}

void TpPeKF::GetSpeedAndTrack(TpPeSpeedTrack* out, const TpPeKfLsVel& v, bool lowSpeed) const
{
    *out = TpPeSpeedTrack();
    const double vn = v.vel[0], ve = v.vel[1];
    const double speed = std::sqrt(vn * vn + ve * ve);
    const double var = v.varNorth + v.varEast;
    out->vertical = v.vel[2];
    // Written so that a variance that is not a number fails too. The limit is a sigma of 20 m/s;
    // past it only the vertical speed is filled in.
    if (!(var < 400.0)) {
        TP_LOG(103, "<SKFNAV> Spd sigma (%3.1fm/s) too high\n", std::sqrt(var));
        return;
    }
    out->speed = out->speed2 = speed;
    out->speedVar = var;
    out->speedValid = 1;
    // Direction means little near standstill, as the track variance divides by the fourth power of
    // the speed. Due north at 10 m/s with an east variance of 1 gives 100 / 10000 = 0.01 rad², a
    // sigma of 5.7 degrees.
    if (speed > (lowSpeed ? 0.0001 : 1.0)) {
        out->track = Wrap2Pi(std::atan2(ve, vn));
        double s4 = speed * speed * speed * speed;
        out->trackVar = (ve * ve * v.varNorth + vn * vn * v.varEast) / s4;
        out->trackValid = 1;
        TP_LOG(103, "<SKFNAV> Spd (%3.1fm/s) Track(%6.2fdeg)\n", speed, out->track * kDeg);
    }
}

// Averages speed and track over the first twelve fixes, from the strong range rates or, when fewer
// than four are strong or their solution fails, from the filter's velocity. earlyFresh widens the
// speed cap in UpdateSpeed, so this has to run before the speed update.
void TpPeKF::InitEarlyAverages(uint32_t lms)
{
    if (st_.fixCount > 12) {
        sf_.earlyFresh = 0;
        return;
    }
    TpPeKfMsmt list[8];
    const int n = SelectLsRangeRates(list, st_.rrUsed, 8);
    TpPeKfMsmt strong[8];
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const TpMeasSv* meas = msmt_ != nullptr
            ? msmt_->GetMeas(static_cast<uint16_t>(list[i].svId), false)
            : nullptr;
        if (meas != nullptr && meas->ss >= sf_.strongLevel)
            strong[m++] = list[i];
    }
    TpPeKfLsVel v;
    v.vel[0] = st_.x.v[1];
    v.vel[1] = st_.x.v[3];
    v.drift = st_.x.v[5];
    bool solved = false;
    if (m > 3) {
        const TpVector12 keep = st_.x;
        int8_t rows = 0;
        int sum = 0;
        solved = rr2Vel(strong, m, false, 7, false, &v, &rows) != 0 && CheckVelocity(v, m, &sum);
        st_.x = keep;
    }
    if (!solved) {
        TP_LOG(103, "<SKFNAV> tSFilter velocity from CKF\n");
        v = TpPeKfLsVel();
        v.vel[0] = st_.x.v[1];
        v.vel[1] = st_.x.v[3];
        v.drift = st_.x.v[5];
        v.varNorth = st_.P.At(1, 1);
        v.varEast = st_.P.At(3, 3);
    }
    v.lms = lms;
    TpPeSpeedTrack st;
    GetSpeedAndTrack(&st, v, false);
    if (st.speedValid != 0) {
        sf_.earlySpeedVar += 1.0;
        const double k = sf_.earlySpeedVar / (sf_.earlySpeedVar + st.speedVar);
        sf_.earlySpeed += k * (st.speed - sf_.earlySpeed);
        sf_.earlySpeedVar -= k * sf_.earlySpeedVar;
        sf_.earlyValid = 1;
        ++sf_.earlyCount;
    }
    if (st.trackValid != 0 && sf_.earlyTrackVar <= 0.0) {
        // The first track starts the mean: a mean with no variance would never move.
        sf_.earlyTrack = st.track;
        sf_.earlyTrackVar = st.trackVar;
    } else if (st.trackValid != 0) {
        double d = TpPeSfAngleDiff(st.track, sf_.earlyTrack);
        // Within one degree of a half turn to the left, the difference is taken as a half turn to
        // the right, so that its sign does not hinge on noise there.
        if (d < -3.12413936106985)
            d = 3.14159265358979;
        const double k = sf_.earlyTrackVar / (sf_.earlyTrackVar + st.trackVar);
        double t = sf_.earlyTrack + k * d;
        t = std::fmod(t, 6.28318530717958);
        sf_.earlyTrack = t < 0.0 ? t + 6.28318530717958 : t;
        sf_.earlyTrackVar -= k * sf_.earlyTrackVar;
    }
    sf_.earlyFresh = sf_.earlyCount <= 1 ? 1 : 0;
}

// Judges a velocity by its own figures: variance, residuals, and climb against ground speed. The
// variance and climb limits tighten when dead reckoning reports zero speed. The residuals are in
// hundredths of m/s, and their sum is left at 0 if the variance test already fails.
bool TpPeKF::CheckVelocity(const TpPeKfLsVel& v, int n, int* residualSum) const
{
    const bool still = dr_.GetMotion().zeroSpeed != 0;
    const double limit = still ? 4.0 : 9.0;
    const double glide = still ? 0.25 : 1.0;
    const double var = v.varNorth + v.varEast;
    *residualSum = 0;
    if (var > limit) {
        TP_LOG(103, "<SKFNAV> tSFilter fail, est accy %1.0fm/s.\n", std::sqrt(var));
        return false;
    }
    int sum = 0;
    for (int i = 0; i < v.post.count && i < 12; ++i)
        sum += static_cast<int>(std::fabs(v.post.v[i]));
    *residualSum = sum;
    if (sum > 50 * n) {
        TP_LOG(103, "<SKFNAV> tSFilter fail, cNbRr %d, zPostSum %3.1fm/s\n.\n", n, sum * 0.01);
        return false;
    }
    // The 0.01 keeps the ratio finite at standstill. North 3, east 4 and vertical 6 m/s give 36 /
    // 25.01 = 1.44, which fails the moving limit of 1 (45 degrees) if the total speed is above
    // glideSpeed.
    const double h = v.vel[0] * v.vel[0] + v.vel[1] * v.vel[1] + 0.01;
    const double vert = v.vel[2] * v.vel[2];
    const double g = sf_.glideSpeed;
    if (h + vert > g * g && vert / h > glide) {
        TP_LOG(103, "<SKFNAV> tSFilter fail. glide slop %e\n", std::sqrt(vert / h));
        return false;
    }
    return true;
}

// Compares the velocity with what was accepted before. acceptedLms moves only on success, so after
// rejections dt grows and the limits scaled by it widen until a true change gets through. The
// variances in v may already be scaled when false is returned.
bool TpPeKF::GateVelocity(TpPeKfLsVel* v, int n, uint32_t lms)
{
    if (st_.fixCount > 0) {
        double worst = 0.0;
        for (int i = 0; i < v->prior.count && i < 12; ++i)
            worst = std::fmax(worst, std::fabs(v->prior.v[i]));
        if (worst > 7.0) {
            TP_LOG(103, "<SKFNAV> tSFilter fail. resid:%em/s\n", worst);
            return false;
        }
    }
    int sum = 0;
    if (!CheckVelocity(*v, n, &sum))
        return false;
    // Residuals larger than the claimed accuracy raise the variance: six range rates with a sum of
    // 300 give (3.0 / 3)² = 1, so a total of 0.25 is scaled by 4, north and east keeping their
    // proportion.
    const double m = n - 3 > 1 ? n - 3 : 1;
    const double s = (sum * 0.01 / m) * (sum * 0.01 / m);
    const double var = v->varNorth + v->varEast;
    if (s > var && var > 0.0) {
        v->varNorth *= s / var;
        v->varEast *= s / var;
    }
    const double dt
        = sf_.acceptedLms != 0 ? static_cast<int32_t>(lms - sf_.acceptedLms) * 0.001 : 1.0;
    TpPeSpeedTrack now;
    GetSpeedAndTrack(&now, *v, false);
    if (sf_.trackValid != 0 && now.trackValid != 0 && now.speed > 1.0 && st_.fixCount > 3
        && dynModel_ != 0) {
        // 45 degrees per second since the last accepted velocity, so 135 after 3 s; with a
        // calibrated gyro it stays at 45 whatever the gap.
        const double limit = dr_.GetMotion().gyroCalibrated != 0 ? 0.785 : 0.785 * dt;
        const double turn = std::fabs(TpPeSfAngleDiff(now.track, sf_.track));
        if (turn > limit) {
            TP_LOG(
                103, "<SKFNAV> tSFilter fail, Turn rate %1.0f deg in %1.0f s\n", turn * kDeg, dt);
            return false;
        }
    }
    // Only a rise is limited, to 5 m/s per second; a sudden drop passes.
    if (sf_.speedValid != 0 && now.speedValid != 0 && now.speed - sf_.speed > 5.0 * dt) {
        TP_LOG(103, "<SKFNAV> tSFilter fail. del Spd %1.0f m/s\n", now.speed - sf_.speed);
        return false;
    }
    sf_.acceptedLms = lms;
    return true;
}

// Removes range rates one at a time, largest residual first, and settles on the count whose worst
// residual was smallest. The work is done on copies: the caller's list keeps its order and length,
// and used tells how many rates took part. On false, v is unchanged.
bool TpPeKF::ExcludeWorstRr(TpPeKfMsmt* list, int n, TpPeKfLsVel* v, int* used)
{
    *used = n;
    if (n <= 4)
        return true;
    const int minimum = n == 5 ? 4 : (n <= 7 ? 5 : 6);
    TpPeKfMsmt work[12];
    for (int i = 0; i < n && i < 12; ++i)
        work[i] = list[i];
    const TpPeKfLsVel prior = *v;
    TpPeKfLsVel solved = *v;
    double bestWorst = 1e300;
    int bestCount = n;
    int count = n;
    for (;;) {
        double worst = 0.0;
        int worstAt = 0;
        for (int i = 0; i < solved.post.count && i < count; ++i)
            if (std::fabs(solved.post.v[i]) > worst) {
                worst = std::fabs(solved.post.v[i]);
                worstAt = i;
            }
        // Strictly smaller, so a tie keeps more range rates.
        if (worst < bestWorst) {
            bestWorst = worst;
            bestCount = count;
        }
        if (count <= minimum)
            break;
        // Drop the worst and solve again.
        for (int i = worstAt; i < count - 1; ++i)
            work[i] = work[i + 1];
        --count;
        solved = prior;
        int8_t rows = 0;
        if (rr2Vel(work, count, false, 7, false, &solved, &rows) == 0)
            return false;
    }
    // The loop above runs on to the minimum, so if an earlier count was best its solution is gone
    // and is rebuilt by repeating the drops. With eight rates and worst residuals of 400, 90 and
    // 120 at counts 8, 7 and 6, seven are kept.
    if (bestCount > minimum + 1 || bestCount != count) {
        // Solve again with the chosen count (the ranges by residual, as dropped above).
        TpPeKfMsmt again[12];
        for (int i = 0; i < n && i < 12; ++i)
            again[i] = list[i];
        TpPeKfLsVel s = prior;
        int8_t rows = 0;
        int c = n;
        if (rr2Vel(again, c, false, 7, false, &s, &rows) == 0)
            return false;
        while (c > bestCount) {
            double worst = -1.0;
            int at = 0;
            for (int i = 0; i < s.post.count && i < c; ++i)
                if (std::fabs(s.post.v[i]) > worst) {
                    worst = std::fabs(s.post.v[i]);
                    at = i;
                }
            for (int i = at; i < c - 1; ++i)
                again[i] = again[i + 1];
            --c;
            s = prior;
            if (rr2Vel(again, c, false, 7, false, &s, &rows) == 0)
                return false;
        }
        solved = s;
        count = c;
    }
    *v = solved;
    *used = count;
    return true;
}

// Scalar Kalman step on an angle; the correction is returned so that tSFilter can judge how
// settled the heading is. A track variance of 0.01 against 0.03 gives k = 0.25 and leaves 0.0075.
double TpPeKF::UpdateTrack(double measured, double variance)
{
    double d = TpPeSfAngleDiff(measured, sf_.track);
    if (d < -3.12413936106985)
        d = kPi;
    const double p = sf_.trackVar;
    const double k = p / (p + variance);
    double delta = k * d;
    const double limit = dr_.GetMotion().gyroCalibrated != 0 ? 0.0436 : 0.218;
    // Medium corrections are cut to a third: those between 1 and 12.5 degrees, or 2.5 with a
    // calibrated gyro, and only when the track sigma is already below that limit. Larger ones pass
    // in full, so a real turn is followed. The variance shrinks by the full gain either way.
    if (st_.fixCount > 3 && dynModel_ == 1 && std::fabs(delta) > 0.01745
        && std::fabs(delta) <= limit && sf_.trackVar < limit * limit)
        delta *= 0.33;
    sf_.track = Wrap2Pi(sf_.track + delta);
    sf_.trackVar -= k * p;
    // Sine and cosine may lag the track by up to one degree; trackCosFor is the track they belong
    // to.
    if (std::fabs(TpPeSfAngleDiff(sf_.track, sf_.trackCosFor)) > 0.01745) {
        sf_.trackCos = std::cos(sf_.track);
        sf_.trackSin = std::sin(sf_.track);
        sf_.trackCosFor = sf_.track;
    }
    return delta;
}

void TpPeKF::UpdateSpeed(double measured, double variance, double zero, double vertical)
{
    const double p = sf_.speedVar;
    const double k = p / (p + variance);
    double delta = k * (measured - sf_.speed);
    const double sigma = std::sqrt(variance);
    // Caps rises only; falls pass in full. Outside dynModel_ 0, with sigma 0.5 a correction of 4
    // is 8 sigma, over the usual limit of 5, and becomes 2.5. A measurement sharper than 0.2 skips
    // the cap, as does a speed below 333 while resetActive is set.
    if (sigma >= 0.2 && !(sf_.resetActive != 0 && sf_.speed < 333.0)) {
        if (dynModel_ == 0) {
            if (delta / sigma > 2.0)
                delta = 2.0;
        } else {
            const double l = sf_.earlyFresh != 0 ? 30.0 : 5.0;
            if (delta / sigma > l)
                delta = l * std::fmin(sigma, 1.0);
        }
    }
    sf_.speed += delta;
    // The dead band makes a slow speed read exactly 0; dynModel_ 0 has only the floor against
    // negative values.
    if (dynModel_ != 0 && sf_.speed < zero)
        sf_.speed = 0.0;
    if (sf_.speed < 0.0)
        sf_.speed = 0.0;
    sf_.speedVar -= k * p;
    sf_.vertical += k * (vertical - sf_.vertical);
    if (std::fabs(sf_.vertical) < zero)
        sf_.vertical = 0.0;
}

void TpPeKF::UpdateHeadingHistory(const TpPeSpeedTrack& st, bool velocityOk)
{
    // -500 marks an empty slot, as real headings are not negative. A slow, weak or unsolved epoch
    // empties the history, and turnMeasure becomes 8*pi. Three steps of at most pi cannot sum to
    // that, so it stands apart from a measured turn.
    if (!(st.trackValid != 0 && velocityOk && sf_.strongRr >= 2 && st.speed > 4.0)) {
        sf_.smoothedHeading = -500.0;
        for (double& h : sf_.headings)
            h = -500.0;
        sf_.turnMeasure = 8.0 * kPi;
        return;
    }
    if (sf_.smoothedHeading < 0.0)
        sf_.smoothedHeading = st.track;
    sf_.smoothedHeading = Wrap2Pi(
        sf_.smoothedHeading + 0.800000011920929 * TpPeSfAngleDiff(st.track, sf_.smoothedHeading));
    // Newest first. The measure is renewed once four headings are in: 0.30, 0.20, 0.15 and 0.10
    // rad sum to 0.20.
    for (int i = 3; i > 0; --i)
        sf_.headings[i] = sf_.headings[i - 1];
    sf_.headings[0] = sf_.smoothedHeading;
    if (sf_.headings[3] >= 0.0) {
        double m = 0.0;
        for (int i = 0; i < 3; ++i)
            m += std::fabs(TpPeSfAngleDiff(sf_.headings[i], sf_.headings[i + 1]));
        sf_.turnMeasure = m;
    }
}

void TpPeKF::tSFilter()
{
    const uint32_t lms = msmt_ != nullptr ? msmt_->GetTimeLms() : st_.sol.fixLms;
    TpPeKfSolution& s = st_.sol;
    // 1. A filter restart: the velocity record starts from the filter's velocity.
    if (status_.IsSet(11) || sf_.started == 0) {
        sf_.vel = TpPeKfLsVel();
        sf_.vel.vel[0] = st_.x.v[1];
        sf_.vel.vel[1] = st_.x.v[3];
        sf_.vel.drift = st_.x.v[5];
        sf_.vel.lms = lms;
        status_.Reset(11);
        // While set, low speeds are not zeroed before the update, UpdateSpeed skips its cap below
        // 333 m/s, and a solved velocity restarts the two filters instead of updating them.
        sf_.resetActive = 1; // until ten fixes followed
    }
    if (st_.fixCount >= 10)
        sf_.resetActive = 0;
    // 2. The averages of the first fixes.
    InitEarlyAverages(lms);
    // 3. The epoch's range rates.
    sf_.usedRr = sf_.strongRr = 0;
    TpPeKfMsmt list[8];
    // The range rates the update kept (the screening has had its say on them).
    const int n = SelectLsRangeRates(list, st_.rrUsed, 8);
    int strong = 0;
    for (int i = 0; i < n; ++i) {
        const TpMeasSv* m = msmt_ != nullptr
            ? msmt_->GetMeas(static_cast<uint16_t>(list[i].svId), false)
            : nullptr;
        if (m != nullptr && m->ss >= sf_.strongLevel)
            ++strong;
    }
    // 4. The velocity, one step from the filter's velocity and drift (the solution works on the
    // filter's state vector, which is left as it was).
    bool solved = false;
    TpPeKfLsVel v;
    v.vel[0] = st_.x.v[1];
    v.vel[1] = st_.x.v[3];
    v.drift = st_.x.v[5];
    int used = n;
    const TpVector12 keep = st_.x;
    if (n >= 2) {
        int8_t rows = 0;
        solved = rr2Vel(list, n, false, 7, false, &v, &rows) != 0;
        if (solved) {
            double worst = 0.0;
            for (int i = 0; i < v.post.count && i < 12; ++i)
                worst = std::fmax(worst, std::fabs(v.post.v[i]));
            // Residuals are in hundredths of m/s, so the limit is 2 sigma with a floor of 1 m/s:
            // 100 at sigma 0.3, 200 at sigma 1.
            if (worst > std::fmax(200.0 * std::sqrt(v.varNorth + v.varEast), 100.0))
                solved = ExcludeWorstRr(list, n, &v, &used);
        }
        if (!solved)
            TP_LOG(103, "<SKFNAV> tSFilter fail, in rr2Vel. numRr=%d\n", n);
    }
    st_.x = keep;
    // 5. The gate.
    if (solved) {
        const double newSpeed = std::hypot(v.vel[0], v.vel[1]);
        // With four strong range rates and mpFlag_ clear, the velocity is taken ungated. So is a
        // falling speed with st_.x.v[5] below -0.1 outside dynModel_ 0. acceptedLms is updated
        // there too, so a later gate measures its time from this epoch.
        bool gate = mpFlag_ != 0 || strong < 4;
        if (gate && dynModel_ != 0 && st_.x.v[5] < -0.1 && newSpeed < s.speed)
            gate = false;
        if (gate && !GateVelocity(&v, used, lms))
            solved = false;
        if (!gate)
            sf_.acceptedLms = lms;
    }
    if (solved) {
        TP_LOG(103, "<SKFNAV> m_stPersistents.m_stLSVel [%.4f %.4f %.4f],%.4f,%.4f,%.4f\n",
            v.vel[0], v.vel[1], v.vel[2], v.drift, v.varNorth, v.varEast);
        v.lms = lms;
        sf_.vel = v;
        sf_.usedRr = static_cast<uint8_t>(used);
        sf_.strongRr = static_cast<uint8_t>(strong);
        sf_.savedSpeed = std::hypot(v.vel[0], v.vel[1]);
        sf_.savedSpeedVar = v.varNorth + v.varEast;
        sf_.savedLms = lms;
    }
    // 6. A stale record follows the filter's velocity.
    if (static_cast<int32_t>(lms - sf_.vel.lms) > 1000) {
        // At one fix per second a single miss keeps the old record, as 1000 is not above the
        // limit; a second miss in a row comes here at 2000.
        TP_LOG(103, "<SKFNAV> tSFilter velocity from CKF\n");
        sf_.vel.vel[0] = st_.x.v[1];
        sf_.vel.vel[1] = st_.x.v[3];
        sf_.vel.vel[2] = 0.0;
        sf_.vel.varNorth = st_.P.At(1, 1);
        sf_.vel.varEast = st_.P.At(3, 3);
        sf_.vel.lms = lms;
    }
    // 7. Speed and track of the record.
    TpPeSpeedTrack st;
    GetSpeedAndTrack(&st, sf_.vel, false);
    // 8. Track sigma floor from the disagreement with the filter's track.
    if (solved && st.trackValid != 0) {
        const double filterTrack = Wrap2Pi(std::atan2(st_.x.v[3], st_.x.v[1]));
        // In whole degrees: 45 or less asks for no floor, 46 to 60 for a sigma of 10, more for 20,
        // divided by n - 3 above four range rates. A difference of 50 with n = 7 gives 10 / 4 =
        // 2.5 degrees.
        const int delta
            = static_cast<int>(std::fabs(TpPeSfAngleDiff(st.track, filterTrack)) * kDeg);
        double sigma = delta < 46 ? 0.0 : (delta < 61 ? 10.0 : 20.0) / kDeg;
        if (n > 4)
            sigma /= n - 3;
        double worst = 0.0;
        for (int i = 0; i < sf_.vel.post.count && i < 12; ++i)
            worst = std::fmax(worst, std::fabs(sf_.vel.post.v[i]));
        if (worst > 500.0)
            sigma = std::fmax(sigma, delta / kDeg);
        else
            sigma = std::fmin(sigma, 20.0 / kDeg);
        if (st.trackVar < sigma * sigma) {
            TP_LOG(103,
                "<SKFNAV> tSFilter delTr %d deg, %d Rr, scaled trk sigma up from %1.0f tp %1.0f "
                "deg.\n",
                delta, n, std::sqrt(st.trackVar) * kDeg, sigma * kDeg);
            st.trackVar = sigma * sigma;
        }
    }
    // 9. Zero-speed threshold.
    double z = 0.25;
    if ((dynModel_ == 1 || dynModel_ == 2) && st_.x.v[5] < 0.2 && st.speedVar > 0.0625) {
        z = std::sqrt(st.speedVar);
        TP_LOG(103, "<SKFNAV> tSFilter zero speed threshold %3.1f km/h\n", z * 3.6);
    }
    double f = 1.0;
    if (solved) {
        double worst = 0.0;
        for (int i = 0; i < sf_.vel.post.count && i < 12; ++i)
            worst = std::fmax(worst, std::fabs(sf_.vel.post.v[i]));
        // The worst residual in m/s, spread over the spare range rates: 300 with n = 6 gives 3.0 /
        // 4 = 0.75 m/s. Without a solution the floor starts from 1 m/s.
        f = worst * 0.01 / (n - 2 > 1 ? n - 2 : 1);
    }
    if (sf_.savedSpeed > 10.0 && static_cast<int32_t>(lms - sf_.savedLms) < 120000)
        f = 1.0;
    else if (screenSwitch_ == 0)
        f *= sf_.zeroFloorFactor;
    if (z < f) {
        z = f;
        TP_LOG(103, "<SKFNAV> tSFilter zero speed thresh floored at %3.1fkm/h\n", z * 3.6);
    }
    // 10. Below the threshold the speed is zero.
    if (st.speedValid != 0 && st.speed < z && sf_.resetActive == 0)
        st.speed = 0.0;
    // 12. Without a velocity.
    if (!solved) {
        // 0.00762129 is 0.0873 rad squared, a sigma of 5 degrees. Without a solution, the track
        // and speed variances in st reach the filters only through the restart below, so widening
        // them matters there.
        if (dr_.GetMotion().zeroSpeed != 0 && st.trackVar < 0.00762129) {
            TP_LOG(103, "<SKFNAV> scaled trk sigma up from %1.0f to %1.0fdeg\n",
                std::sqrt(st.trackVar) * kDeg, 5.0);
            st.trackVar = 0.00762129;
        }
        if (st.speed > 8.0 && st.speed > sf_.speed) {
            double sig = std::fmin((st.speed - sf_.speed) / 2.0, 10.0);
            if (sig * sig > st.speedVar) {
                TP_LOG(103, "<SKFNAV> tSFilter scaled spd sigma up from %3.1f to %3.1fppb\n",
                    std::sqrt(st.speedVar), sig);
                st.speedVar = sig * sig;
            }
        }
    }
    // 13.-14. A reset takes the measurement as it is.
    // (A filter that never had a measured speed or track starts from the first it gets.)
    const bool old = sf_.started == 0 || static_cast<int32_t>(lms - sf_.fixLms) > 30000
        || static_cast<int32_t>(lms - sf_.fixLms) > sf_.maxFixAgeMs
        || (sf_.resetActive != 0 && st_.fixCount < 10 && solved)
        || (sf_.speedValid == 0 && st.speedValid != 0);
    sf_.fixLms = lms;
    if (old) {
        sf_.started = 1;
        // A missing track keeps the former angle, but with a variance so large that the next
        // measurement practically replaces it: 1000000 against 0.01 gives a gain of almost 1.
        sf_.track = st.trackValid != 0 ? st.track : sf_.track;
        sf_.trackVar = st.trackValid != 0 ? st.trackVar : 1000000.0;
        sf_.speed = st.speedValid != 0 ? st.speed : 0.0;
        sf_.speedVar = st.speedValid != 0 ? st.speedVar : 1000000.0;
        sf_.vertical = st.vertical;
        sf_.trackCos = std::cos(sf_.track);
        sf_.trackSin = std::sin(sf_.track);
        sf_.trackCosFor = sf_.track;
        sf_.trackValid = st.trackValid;
        sf_.speedValid = st.speedValid;
        // An empty measurement clears the history, so headings from before the restart are not
        // counted as a turn.
        UpdateHeadingHistory(TpPeSpeedTrack(), false);
        TP_LOG(103, "<SKFNAV> kF.rt trk&spd rst.\n");
    } else {
        // 15. Propagation noise, the track update, then the dead-reckoning heading.
        const double dt = st_.dt > 0.0 ? st_.dt : 1.0;
        double trackTerm = 0.0, speedTerm = 0.0;
        GetPropNoise(&trackTerm, &speedTerm, dt);
        sf_.trackVar = sf_.trackValid != 0 ? sf_.trackVar + trackTerm : 1000000.0;
        sf_.speedVar += speedTerm;
        if (sf_.trackVar > 1000000.0)
            sf_.trackVar = 1000000.0;
        double applied = 0.0;
        if (solved && st.trackValid != 0)
            applied += UpdateTrack(st.track, st.trackVar);
        const TpPeDr::Motion& motion = dr_.GetMotion();
        if (motion.gyroCalibrated != 0) {
            // The heading is in degrees, its variance already in rad².
            applied += UpdateTrack(Wrap2Pi(motion.headingDeg / kDeg), motion.headingVar);
        } else if (dr_.Heading().isNew != 0 && dr_.Heading().unc > 0.0) {
            const double u = dr_.Heading().unc / kDeg;
            applied += UpdateTrack(Wrap2Pi(dr_.Heading().value / kDeg), u * u);
        }
        // 16. Heading history.
        UpdateHeadingHistory(st, solved);
        // 17. The speed update, then the dead reckoning's speed and standstill.
        if (solved && st.speedValid != 0)
            UpdateSpeed(st.speed, st.speedVar, z, st.vertical);
        if (dr_.AlongTrackSpeed().isNew != 0 && dr_.AlongTrackSpeed().unc > 0.0) {
            const double u = dr_.AlongTrackSpeed().unc;
            UpdateSpeed(dr_.AlongTrackSpeed().value, u * u, z, sf_.vertical);
        } else if (motion.zeroSpeed == 0 && (motion.moving == 1 || motion.moving == 6)) {
            const bool tiny = st.speedValid != 0 && solved && st.speed < 0.001;
            // More than three fixes since the position and velocity covariance was last
            // re-initialised (the filter's first fixes count from its start).
            const bool settled
                = st_.fixCount - reinitCount_ > 3 && (motion.moving != 1 || accurateFixes_ > 90);
            if (!tiny && settled) {
                // Standstill is taken over when the speed cannot be told from zero: below 3 sigma,
                // or 9 sigma with fewer than four strong range rates. At speedVar 0.04 that is 0.6
                // or 1.8 m/s. A measured speed under 2 m/s also suffices.
                const double k = strong < 4 ? 9.0 : 1.0;
                if (sf_.speed * sf_.speed < 9.0 * k * sf_.speedVar
                    || (st.speedValid != 0 && st.speed < 2.0)) {
                    TP_LOG(103,
                        "<SKFNAV> NoMotion indicated: Sigma (%5.1fm/s) Spd (%5.1fm/s) Validity "
                        "(%d) MotionState (%d) SpdZeroByGPS (%d) Settled (%d)\n",
                        std::sqrt(sf_.speedVar), sf_.speed, st.speedValid, motion.moving, 0, 1);
                    // The tiny variance makes the gain practically 1 and so sets the speed to 0;
                    // its sigma is far below 0.2, so the cap in UpdateSpeed does not apply.
                    UpdateSpeed(0.0, 1e-12, z, 0.0);
                }
            }
        }
        sf_.trackValid
            = sf_.trackVar < 1000000.0 && (st.trackValid != 0 || sf_.trackValid != 0) ? 1 : 0;
        sf_.speedValid = st.speedValid != 0 || sf_.speedValid != 0 ? 1 : 0;
        // 18. Speed flags and the velocity averages.
        const double limit = dynModel_ == 0 ? 0.1745 : 0.0873;
        // CheckSevuHeading compares an external heading with the track only while this is set, so
        // it takes both a small total correction, under 10 or 5 degrees, and enough range rates.
        s.headingSettled
            = solved && st.trackValid != 0 && std::fabs(applied) < limit && (strong > 3 || used > 4)
            ? 1
            : 0;
        s.speedFlag2 = solved ? st.speedValid : 0;
    }
    // 19. Previous track.
    const double filterTrack = Wrap2Pi(std::atan2(st_.x.v[3], st_.x.v[1]));
    sf_.prevTrack = Wrap2Pi(sf_.prevTrack + 0.3 * TpPeSfAngleDiff(filterTrack, sf_.prevTrack));
    // The solution's track and speed are the filter's.
    s.track = sf_.track;
    s.trackVar = sf_.trackVar;
    s.speed = sf_.speed;
    s.speedVar = sf_.speedVar;
    s.vertVel = sf_.vertical;
    s.trackCos = sf_.trackCos;
    s.trackSin = sf_.trackSin;
    s.trackValid = s.velValid != 0 && sf_.trackValid != 0 && sf_.speed > 0.5 ? 1 : 0;
    s.speedValid = s.velValid != 0 && sf_.speedValid != 0 ? 1 : 0;
    // 20. The gyro heading against this solution.
    if (dr_.GetMotion().gyroCalibrated != 0)
        dr_.UpdateHeading(DrSolution());
}

// Mixes the filter state in sf_ with flags from st_.sol, so tSFilter calls it only after writing
// those; earlier it would pair a new track with the previous epoch's validity.
TpPeDrSolution TpPeKF::DrSolution() const
{
    const TpPeKfSolution& s = st_.sol;
    TpPeDrSolution d;
    d.lms = s.fixLms;
    d.heading = sf_.track;
    d.headingVar = sf_.trackVar;
    d.speed = sf_.speed;
    d.speedVar = sf_.speedVar;
    d.smoothTrack = sf_.smoothedHeading >= 0.0 ? sf_.smoothedHeading : sf_.track;
    // Stays true only with four headings in the history. A sum of 0.20 then goes out as 0.067 per
    // step; otherwise the measure is passed undivided, so the 8*pi of a cleared history stays
    // recognisably large.
    bool full = true;
    for (int i = 0; i < 4; ++i) {
        // Handed over oldest first, the reverse of sf_.headings, with the current track in place
        // of empty slots.
        d.history[i] = sf_.headings[3 - i] >= 0.0 ? sf_.headings[3 - i] : sf_.track;
        full = full && sf_.headings[i] >= 0.0;
    }
    // The turn measure spans the three steps of the history.
    d.trackChangeRate = full ? sf_.turnMeasure / 3.0 : sf_.turnMeasure;
    d.usable = s.valid;
    d.headingValid = s.trackValid;
    d.velocityValid = s.velValid;
    d.headingQuality = s.headingSettled;
    d.satellites = static_cast<int8_t>(s.prCount);
    d.height = s.hgt;
    d.downOffsetVar = st_.P.At(6, 6);
    return d;
}
