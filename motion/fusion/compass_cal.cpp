// Compass calibration and magnetic disturbance: an ellipsoid fit of compass samples gives bias
// and per-axis scale, an acceptance test decides whether a new fit replaces the calibration,
// a disturbance detector compares the field with the expected local field, and a small state
// machine turns these into the compass state that weights the compass in the fusion.
#include "fusion_internal.h"
#include "qxr_log.h"
#include "wrap32.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Fits and applies compass calibrations and decides how strongly the compass counts. For each
// packet QXSensorFusionMagCalAdvanced adds raw samples to running sums and per-axis extremes,
// solves and judges the ellipsoid once the extremes have been wide apart for about a second, then
// runs the disturbance check, steps the state machine and adjusts the caller's gain from the new
// state. Sums, extremes, history and timers live in statics without a lock, so calls must come one
// at a time.
int32_t compassFusionData;

namespace {

// Least-squares accumulators of the fit.
double M[36], B[6];
int32_t sampleCount;

int32_t magMax[3] = {-(1 << 30), -(1 << 30), -(1 << 30)}, magMin[3] = {1 << 30, 1 << 30, 1 << 30};
int32_t peaks[18]; // the sample at each axis maximum, then at each minimum
int32_t stableTime, resultTimer;
int32_t combinedCalCount;
bool reject;

// Disturbance state.
float trueMagHigh = 60, trueMagLow = 30, trueDotLow = -90, trueDotHigh = 90;
const int32_t staticCountThresh = 2000;
int32_t staticCount, stateSettledCount, magCorrsTimer;
bool stateSettled, gotDisturbance, magCorrsInit;
int32_t magCorrs[4][4];

bool feature(uint32_t bit) { return (qxParams.cal_features & bit) != 0; }

// Extremes start inverted, so the first sample after a restart replaces both ends on every axis.
void restart_collection()
{
    for (int i = 0; i < 3; ++i) {
        magMax[i] = -(1 << 30);
        magMin[i] = 1 << 30;
    }
    std::memset(peaks, 0, sizeof peaks);
    stableTime = 0;
    resultTimer = 0;
}

// The limits are 0.8 and 1.2 in 16.16: 0xCCCD is 52429 and 0x13333 is 78643, so a scale of 65536
// passes and one of 50000 fails.
bool scales_pass(const int32_t s[3])
{
    for (int i = 0; i < 3; ++i)
        if (s[i] < 0xCCCD || s[i] > 0x13333)
            return false;
    return true;
}

// Largest minus smallest squared distance of six samples from a bias.
double spread_about(const int32_t* samples, const int32_t bias[3])
{
    const double S = qxxData.compass_sens;
    double lo = 1e300, hi = -1e300;
    for (int k = 0; k < 6; ++k) {
        double d = 0;
        for (int i = 0; i < 3; ++i) {
            const double v = samples[k * 3 + i] * S / 16834.0 - bias[i];
            d += v * v;
        }
        lo = std::fmin(lo, d);
        hi = std::fmax(hi, d);
    }
    return hi - lo;
}

// Peaks are stored with the calibration they came from, because judge_fit later measures
// saved_peaks against the bias in use before a newer fit may replace it.
void apply_candidate()
{
    (void)CompassSetBias(qxxData.compass_bias_candidate);
    std::memcpy(
        qxxData.compass_scale, qxxData.compass_scale_candidate, sizeof qxxData.compass_scale);
    std::memcpy(qxxData.saved_peaks, peaks, sizeof peaks);
}

void judge_fit()
{
    const int32_t* cand = qxxData.compass_bias_candidate;
    const bool scale_ok = scales_pass(qxxData.compass_scale_candidate);
    bool large_change = false;
    for (int a = 0; a < 3; ++a) {
        bool balanced = true;
        for (int b = 0; b < 3; ++b) {
            if (b == a)
                continue;
            // v must lie in the middle third of axis a's range, so that its distances to the two
            // ends differ by at most a factor of two. With a range of -300 to 300, v = 50 gives
            // 350 / 250 = 1.4 and passes, while v = 200 gives 500 / 100 = 5 and fails.
            const int32_t v = peaks[b * 3 + a]; // axis a of the sample at axis b's maximum
            const double num = std::fabs(static_cast<double>(magMin[a]) - v);
            const double den = std::fabs(static_cast<double>(magMax[a]) - v);
            if (num == 0 || den == 0 || num / den < 0.5 || num / den > 2)
                balanced = false;
        }
        if (balanced && abs64(static_cast<int64_t>(cand[a]) - qxxData.compass_bias[a]) > 0x50000)
            large_change = true;
    }
    bool good = false;
    if (scale_ok) {
        const double fresh = spread_about(peaks, cand);
        const double saved = spread_about(qxxData.saved_peaks, qxxData.compass_bias);
        // The first calibration needs only valid scales. After that a fresh spread may be up to
        // about 1.67 times the saved one: 100 passes against 61, since 60 < 61, but fails against
        // 55.
        good = !qxxData.calibrated || 0.6 * fresh < saved;
    }
    if (!good) {
        reject = true;
        return;
    }
    // After a refusal the next good fit only clears the flag, so two good fits in a row are needed
    // before one is applied again.
    if (reject) {
        reject = false;
        return;
    }
    if (large_change) {
        apply_candidate();
        combinedCalCount = 0;
    } else if (combinedCalCount < 11) {
        (void)QXUpdateCompassCalibration(5, nullptr);
        // Mode 5 has changed the sums, so solving again overwrites the candidate with a fit over
        // old and new samples, and its scales need their own check.
        if (QXUpdateCompassCalibration(0, nullptr) == QX_SUCCESS
            && scales_pass(qxxData.compass_scale_candidate)) {
            apply_candidate();
            ++combinedCalCount;
        }
    }
    qxxData.calibrated = 1;
    for (int32_t& q : qxxData.quality)
        q = 25;
}

} // namespace

extern "C" {

// Mode 4 adds a sample, 0 solves into the candidate bias and scale, 1 moves the sums to the saved
// set and clears them, and 5 adds the saved set back. Only mode 4 reads sample, so the others
// accept null.
qxerror_t QXUpdateCompassCalibration(int mode, const int32_t sample[3])
{
    switch (mode) {
    case 4: {
        if (!sample)
            return QX_ERROR_INVALID_PARAMETER;
        const double x = sample[0], y = sample[1], z = sample[2];
        // The model is x*x + 2x*t0 + y*y*t1 + 2y*t2 + z*z*t3 + 2z*t4 + t5 = 0, without cross
        // terms, so the ellipsoid stays aligned with the sensor axes. Fixing the coefficient of
        // x*x at 1 makes -x*x the target.
        const double phi[6] = {2 * x, y * y, 2 * y, z * z, 2 * z, 1};
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j)
                M[i * 6 + j] += phi[i] * phi[j];
            B[i] += -x * x * phi[i];
        }
        ++sampleCount;
        return QX_SUCCESS;
    }
    case 0: {
        const double det = matDetd(M, 6);
        if (det == 0 || !std::isfinite(det))
            return QX_ERROR;
        double theta[6];
        for (int i = 0; i < 6; ++i) {
            double v = 0;
            for (int j = 0; j < 6; ++j) {
                const double cof = ((i + j) % 2 ? -1 : 1) * matDetIncd(M, 6, j, i);
                v += cof * B[j];
            }
            theta[i] = v / det;
        }
        // Written as negations so that NaN fails too; the divisions and square roots below need
        // both values positive.
        if (!(theta[1] > 0) || !(theta[3] > 0))
            return QX_ERROR; // not an ellipsoid
        const double S = qxxData.compass_sens;
        int32_t* cand = qxxData.compass_bias_candidate;
        cand[0] = -static_cast<int32_t>(theta[0] * S / 16384);
        cand[1] = -static_cast<int32_t>(theta[2] / theta[1] * S / 16384);
        cand[2] = -static_cast<int32_t>(theta[4] / theta[3] * S / 16384);
        const double R2 = theta[0] * theta[0] + theta[2] * theta[2] / theta[1]
            + theta[4] * theta[4] / theta[3] - theta[5];
        const int32_t* F = qxxData.local_field;
        int32_t* scale = qxxData.compass_scale_candidate;
        if (F[0] != 0 && F[1] != 0 && F[2] != 0) {
            double f = 0;
            for (int i = 0; i < 3; ++i)
                f += (F[i] / 65536.0) * (F[i] / 65536.0);
            f = std::sqrt(f);
            if (R2 <= 0 || f == 0)
                return QX_ERROR;
            // k is the measured x radius over the expected field strength. A radius of 50 against
            // a field of 45 gives k = 1.11 and an x scale of 58982, about 0.9; the square roots
            // for y and z make up for their different radii.
            const double k = std::sqrt(R2) * S / 16384 / 65536 / f;
            scale[0] = static_cast<int32_t>(65536 / k);
            scale[1] = static_cast<int32_t>(65536 * std::sqrt(theta[1]) / k);
            scale[2] = static_cast<int32_t>(65536 * std::sqrt(theta[3]) / k);
        } else {
            scale[0] = 65536;
            scale[1] = static_cast<int32_t>(65536 * std::sqrt(theta[1]));
            scale[2] = static_cast<int32_t>(65536 * std::sqrt(theta[3]));
        }
        return QX_SUCCESS;
    }
    case 1:
        std::memcpy(qxxData.saved_M, M, sizeof M);
        std::memcpy(qxxData.saved_b, B, sizeof B);
        std::memset(M, 0, sizeof M);
        std::memset(B, 0, sizeof B);
        sampleCount = 0;
        return QX_SUCCESS;
    case 5:
        for (int i = 0; i < 36; ++i)
            M[i] += qxxData.saved_M[i];
        for (int i = 0; i < 6; ++i)
            B[i] += qxxData.saved_b[i];
        return QX_SUCCESS;
    default:
        return QX_ERROR_INVALID_PARAMETER;
    }
}

// State 5 ends on calibration or, with the gyro-aided feature, once two quality entries are below
// 500; state 4 then lasts over 1000 ms and ignores disturbed. Elsewhere disturbed forces 1, and
// recovery passes through 3: with 20 ms steps, 1 ends on the 26th clear call (520 > 500) and 3 on
// the 76th after that.
int32_t SetCompassState(int32_t state, int32_t input, uint32_t step, int disturbed, int calibrated)
{
    const int32_t t = static_cast<int32_t>(step);
    if (state == 5) {
        compassFusionData = 0;
        int low = 0;
        for (int32_t q : qxxData.quality)
            low += q < 500 ? 1 : 0;
        if (calibrated || (feature(QX_CAL_GYRO_AIDED_COMPASS) && low >= 2))
            state = 4;
    }
    if (input == 2 && state != 2 && state != 5) {
        state = 2;
        compassFusionData = 0;
    }
    if (state != 4 && state != 5) {
        if (disturbed) {
            state = 1;
            compassFusionData = 0;
        } else if (state == 1) {
            compassFusionData += t;
            if (compassFusionData > 500) {
                state = 3;
                compassFusionData = 0;
            }
        } else if (state == 3) {
            compassFusionData += t;
            if (compassFusionData > 1500) {
                state = 0;
                compassFusionData = 0;
            }
        } else if (state == 2) {
            if (input == 0)
                compassFusionData += t;
            if (compassFusionData > 500) {
                state = 0;
                compassFusionData = 0;
            }
        }
    } else if (state == 4) {
        compassFusionData += t;
        if (compassFusionData > 1000) {
            state = 0;
            compassFusionData = 0;
        }
    }
    return state;
}

// Once a disturbance is seen, it keeps returning 1 until 2000 ms of readings within the limits
// have followed, and the correction history stays frozen meanwhile.
int QXCheckForMagneticDisturbance(uint32_t step)
{
    if (!feature(QX_CAL_DISTURBANCE) || !qxxData.calibrated)
        return 0;
    const int32_t t = static_cast<int32_t>(step);
    if (qxxData.local_field_changed) {
        qxxData.local_field_changed = 0;
        double f = 0;
        for (int i = 0; i < 3; ++i)
            f += (qxxData.local_field[i] / 65536.0) * (qxxData.local_field[i] / 65536.0);
        f = std::sqrt(f);
        if (f == 0) {
            // The angle tested below comes from acos and lies between 0 and pi, so limits of -90
            // and 90 switch that test off while no local field is known.
            trueMagLow = 30;
            trueMagHigh = 60;
            trueDotLow = -90;
            trueDotHigh = 90;
        } else {
            trueMagLow = static_cast<float>(std::fabs(f - 10));
            trueMagHigh = static_cast<float>(f + 10);
            // Clamped because rounding can push the ratio just past 1, where acos gives NaN. A
            // field of 50 with 40 along z gives c = 0.8, an angle of 0.64 and limits of 0.47 and
            // 0.81 radians.
            const double c = std::fmax(-1.0, std::fmin(1.0, qxxData.local_field[2] / 65536.0 / f));
            trueDotLow = static_cast<float>(std::acos(c) - 0.17);
            trueDotHigh = static_cast<float>(std::acos(c) + 0.17);
        }
    }
    if (!magCorrsInit) {
        for (auto& q : magCorrs)
            std::memcpy(q, qxxData.compass_correction, sizeof q);
        magCorrsInit = true;
    }
    int32_t g[3] = {};
    (void)FIFOGetGravBody(g);
    double m2 = 0, dot = 0;
    for (int i = 0; i < 3; ++i) {
        const double m = qxxData.compass_1616[i] / 65536.0;
        m2 += m * m;
        dot += m * g[i] / 1073741824.0;
    }
    const double mag = std::sqrt(m2);
    const double dip = mag > 0 ? std::acos(std::fmax(-1.0, std::fmin(1.0, dot / mag))) : 0;
    // The settling wait counts calls, not milliseconds, and starts over on fast rotation or a
    // nonzero input.
    if (qxxData.disturbance_input || getGyroMagSqrd() / 64 > 10000) {
        stateSettled = false;
        stateSettledCount = 0;
    } else if (!stateSettled && ++stateSettledCount > 500) {
        stateSettled = true;
    }
    const bool disturbed = mag < trueMagLow || mag > trueMagHigh
        || (stateSettled && (dip < trueDotLow || dip > trueDotHigh));
    if (disturbed) {
        // On entry only, goes back to the oldest saved correction, three to four seconds old once
        // the history is full, so that heading error gathered as the disturbance built up is
        // dropped.
        if (!gotDisturbance)
            std::memcpy(qxxData.compass_correction, magCorrs[0], sizeof magCorrs[0]);
        gotDisturbance = true;
        staticCount = 0;
        return 1;
    }
    staticCount += t;
    if (gotDisturbance) {
        if (staticCount >= staticCountThresh) {
            gotDisturbance = false;
            magCorrsInit = false;
            magCorrsTimer = 0;
        }
        return gotDisturbance ? 1 : 0;
    }
    magCorrsTimer += t;
    if (magCorrsTimer >= 1000) {
        magCorrsTimer = 0;
        std::memmove(magCorrs[0], magCorrs[1], 3 * sizeof magCorrs[0]);
        std::memcpy(magCorrs[3], qxxData.compass_correction, sizeof magCorrs[3]);
    }
    return 0;
}

qxerror_t QXSensorFusionMagCalAdvanced(double* gain, uint32_t step)
{
    if (!feature(QX_CAL_COMPASS))
        return QX_SUCCESS;
    const int32_t t = static_cast<int32_t>(step);
    if (qxxData.cal_reset_request) {
        qxxData.cal_reset_request = 0;
        restart_collection();
        combinedCalCount = 0;
        reject = false;
    }
    const bool gyro = QXGetGyroPresent() != 0;
    const int32_t energy = getGyroMagSqrd() / 64;
    // A still sensor would repeat nearly the same sample, so rotation is required; without a gyro
    // that can't be checked and every packet counts.
    if (energy > 400 || !gyro) {
        const int32_t* s = qxxData.compass_raw;
        if (stableTime <= 999) {
            for (int a = 0; a < 3; ++a) {
                if (s[a] > magMax[a]) {
                    magMax[a] = s[a];
                    std::memcpy(&peaks[a * 3], s, 3 * sizeof(int32_t));
                }
                if (s[a] < magMin[a]) {
                    magMin[a] = s[a];
                    std::memcpy(&peaks[9 + a * 3], s, 3 * sizeof(int32_t));
                }
            }
            (void)QXUpdateCompassCalibration(4, s);
            stableTime += t;
            // This is 40 field units in raw counts: with a sensitivity of 2^28, or 0.25 per count,
            // need is 160. One axis with a smaller range is enough to set the timer back to 0.
            const int64_t need = (int64_t{10} << 32) / qxxData.compass_sens;
            for (int a = 0; a < 3; ++a)
                if (static_cast<int64_t>(magMax[a]) - magMin[a] < need)
                    stableTime = 0;
        }
        if (stableTime > 999) {
            if (QXUpdateCompassCalibration(0, nullptr) == QX_SUCCESS)
                judge_fit();
            // Must follow judge_fit, which still reads the extremes and peaks.
            restart_collection();
            (void)QXUpdateCompassCalibration(1, nullptr);
        }
    }
    resultTimer += t;
    if (resultTimer >= 20000) {
        restart_collection();
        (void)QXUpdateCompassCalibration(1, nullptr);
    }

    const int32_t state = qxxData.compass_state;
    const int disturbed = (state == 4 || state == 5) ? 0 : QXCheckForMagneticDisturbance(step);
    qxxData.compass_state
        = SetCompassState(state, qxxData.disturbance_input, step, disturbed, qxxData.calibrated);
    if (gain) {
        if (qxxData.compass_state == 2)
            *gain *= 5;
        else if (qxxData.compass_state == 5)
            *gain = 0;
        else if (qxxData.compass_state == 4 && compassFusionData < 500)
            *gain *= 10;
        // Comes last so that it overrides even the zero gain of state 5.
        if (!gyro)
            *gain = 1.0;
    }

    if (feature(QX_CAL_GYRO_AIDED_COMPASS) && gyro && !qxxData.calibrated) {
        if (qxxData.disturbance_input == 4) {
            (void)QXCompassFromGyro(1, qxxData.compass_raw, step);
            (void)QXHeadingFromGyro(1, qxxData.compass_raw, step);
        } else {
            if (energy > 150)
                (void)QXCompassFromGyro(0, qxxData.compass_raw, step);
            if (qxxData.compass_state == 5)
                (void)QXHeadingFromGyro(0, qxxData.compass_raw, step);
        }
    }
    return QX_SUCCESS;
}

qxerror_t QXResetMagCalAdvanced(void)
{
    // 100000 is far above the 500 that SetCompassState looks for, so the gyro-aided way out of
    // state 5 stays shut until the estimator lowers the values again.
    for (int32_t& q : qxxData.quality)
        q = 100000;
    (void)QXCompassFromGyro(1, qxxData.compass_raw, 0);
    (void)QXHeadingFromGyro(1, qxxData.compass_raw, 0);
    return QX_SUCCESS;
}

} // extern "C"
