// Gyro-aided compass bias and heading: while the compass is not calibrated, a recursive least
// squares estimator finds its bias from the change the gyro predicts, and a heading estimator
// resets the fusion's heading correction when turns about the vertical disagree with it.
#include "fusion_internal.h"
#include "qxr_log.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Learns the compass offset and heading from how readings change while the gyro reports a turn.
// QXCompassFromGyro rotates each reading back by the gyro's increment, takes the mismatch with the
// previous reading as evidence of an offset and passes its estimate to CompassSetBias.
// QXHeadingFromGyro averages the horizontal field change during turns about the vertical and can
// replace compass_correction while compass_state is 5. Mode 1 resets either one and mode 0 takes a
// packet. Both keep the previous packet in statics, so packets must arrive in order.
float angThresh = 5.0f;

namespace {

// Bias estimator.
double prevData[3];
float prevQuat[4] = {1, 0, 0, 0};
int32_t startTime;

// Heading estimator.
int32_t compassGyroCount;
int64_t compassDerivInt[2];
int64_t prevCompassData[3];
int32_t prevQuatInverse[4] = {1 << 30, 0, 0, 0};

// P falls as the estimate firms up, and 100 times its diagonal becomes the quality: 3.0 gives 300,
// 0.2 is raised to 50, and 9.0 gives 900 and leaves the entry alone. The cap at 10000 keeps the
// product within 32 bits.
void update_quality()
{
    if (qxxData.calibrated)
        return;
    for (int i = 0; i < 3; ++i) {
        const double p = std::fmin(qxxData.gyro_compass_P[i * 4], 10000.0);
        int32_t q = static_cast<int32_t>(p * 100);
        if (q < 800)
            qxxData.quality[i] = q < 50 ? 50 : q;
    }
}

} // namespace

// With matrix entries of at most 2^30, the three products together stay under 2^63. An entry of
// 2^30 turns a raw 100 into 1638400.
void chip_to_body(const int32_t matrix[9], const int32_t raw[3], int64_t out[3])
{
    for (int i = 0; i < 3; ++i) {
        int64_t s = 0;
        for (int k = 0; k < 3; ++k)
            s += static_cast<int64_t>(matrix[i * 3 + k]) * raw[k];
        out[i] = s / 65536; // keeps 2.30 x raw within 64 bits and 16.16-like resolution
    }
}

extern "C" {

qxerror_t QXCompassFromGyro(int mode, const int32_t raw[3], uint32_t step)
{
    const int32_t S = qxxData.compass_sens;
    if (S == 0)
        return QXR_ERROR_NO_EXTENT;
    if (!raw)
        return QX_ERROR_INVALID_PARAMETER;
    double m[3];
    for (int i = 0; i < 3; ++i) {
        double v = 0;
        for (int k = 0; k < 3; ++k)
            v += qxxData.compass_orient[i * 3 + k] / 1073741824.0 * raw[k];
        m[i] = v / S;
    }
    float q[4] = {1, 0, 0, 0};
    (void)FIFOGetQuaternionFloat(q);
    double* P = qxxData.gyro_compass_P;
    double* b = qxxData.gyro_compass_b;
    if (mode == 1) {
        std::memset(qxxData.gyro_compass_b, 0, sizeof qxxData.gyro_compass_b);
        std::memset(P, 0, 9 * sizeof(double));
        // A large diagonal marks the bias as unknown, so the first updates follow the measurements
        // almost fully.
        P[0] = P[4] = P[8] = 100000;
        std::memcpy(prevData, m, sizeof prevData);
        std::memcpy(prevQuat, q, sizeof prevQuat);
        startTime = 0;
    } else if (mode == 0) {
        if (startTime < 200) {
            startTime += static_cast<int32_t>(step);
            std::memcpy(prevData, m, sizeof prevData);
            std::memcpy(prevQuat, q, sizeof prevQuat);
        } else {
            float inv[4], d[4];
            QXQInvertf(prevQuat, inv);
            QXQMultf(inv, q, d);
            const double w = d[0], x = d[1], y = d[2], z = d[3];
            // Rotation of the increment: it takes this packet's body vectors to the previous one's.
            const double R[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
            for (int i = 0; i < 3; ++i) {
                double h[3];
                // h is a row of the identity minus R. Without rotation it is zero, the gain is
                // zero and nothing is learned.
                for (int k = 0; k < 3; ++k)
                    h[k] = (i == k ? 1.0 : 0.0) - R[i * 3 + k];
                double y_i = -prevData[i];
                for (int k = 0; k < 3; ++k)
                    y_i += R[i * 3 + k] * m[k] - h[k] * b[k];
                double Ph[3], hPh = 0;
                for (int r = 0; r < 3; ++r) {
                    Ph[r] = 0;
                    for (int c = 0; c < 3; ++c)
                        Ph[r] += P[r * 3 + c] * h[c];
                    hPh += h[r] * Ph[r];
                }
                // Each axis is its own scalar update with a noise of 1. For a single axis with P =
                // 100000 and h = 0.1, hPh is 1000, the gain is 10000 / 1001 = 9.99 and P drops to
                // about 99.9.
                const double den = 1 + hPh;
                if (den == 0)
                    continue;
                double k[3];
                for (int r = 0; r < 3; ++r)
                    k[r] = Ph[r] / den;
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        P[r * 3 + c] -= k[r] * Ph[c];
                for (int r = 0; r < 3; ++r)
                    b[r] += k[r] * y_i;
            }
            int32_t chip[3];
            // The estimate converges on the negated offset, hence the minus; indexing the
            // orientation by column applies its transpose, which turns body axes back into chip
            // axes.
            for (int i = 0; i < 3; ++i) {
                double v = 0;
                for (int k = 0; k < 3; ++k)
                    v += qxxData.compass_orient[k * 3 + i] / 1073741824.0 * b[k];
                chip[i] = static_cast<int32_t>(-v * S);
            }
            (void)CompassSetBias(chip);
            std::memcpy(prevData, m, sizeof prevData);
            std::memcpy(prevQuat, q, sizeof prevQuat);
        }
    }
    update_quality();
    return QX_SUCCESS;
}

qxerror_t QXHeadingFromGyro(int mode, const int32_t raw[3], uint32_t step)
{
    if (mode == 1) {
        qxxData.correction_flag = 0;
        angThresh = 5.0f;
        compassGyroCount = 0;
        compassDerivInt[0] = compassDerivInt[1] = 0;
        return QX_SUCCESS;
    }
    if (mode != 0 || !raw || qxxData.compass_sens == 0)
        return QX_SUCCESS;
    int32_t q[4], R[9], inc[4];
    (void)FIFOGetQuaternion6Axis(q);
    quaternionToRotationMatrix(q, R);
    // Uses the inverse from the previous call, so it must run before that inverse is replaced.
    QXQMult(prevQuatInverse, q, inc);
    QXQInvert(q, prevQuatInverse);
    int64_t omega[3];
    for (int i = 0; i < 3; ++i) {
        int64_t s = 0;
        for (int k = 0; k < 3; ++k)
            s += (static_cast<int64_t>(R[i * 3 + k]) * inc[1 + k]) >> 30;
        omega[i] = s;
    }
    int64_t body[3];
    for (int i = 0; i < 3; ++i) {
        int64_t s = 0;
        for (int k = 0; k < 3; ++k)
            s += static_cast<int64_t>(qxxData.compass_orient[i * 3 + k]) * raw[k];
        body[i] = s / qxxData.compass_sens;
    }
    int64_t change[3], d[3];
    for (int i = 0; i < 3; ++i)
        change[i] = body[i] - prevCompassData[i];
    for (int i = 0; i < 3; ++i) {
        __int128 s = 0;
        for (int k = 0; k < 3; ++k)
            s += static_cast<__int128>(R[i * 3 + k]) * change[k];
        d[i] = static_cast<int64_t>(s / (int64_t{1} << 30));
    }
    // omega holds about half the turn per packet in 2.30. The smallest w accepted below, 301,
    // needs 9030000, or 0.0084, which is a turn of about one degree between packets.
    int64_t w = std::llabs(omega[2]) / 30000;
    if (w > 0x10000)
        w = 0x10000;
    const int32_t t = static_cast<int32_t>(step);
    if (w > 300 && std::llabs(static_cast<int64_t>(1.5 * omega[0])) < std::llabs(omega[2])
        && std::llabs(static_cast<int64_t>(1.5 * omega[1])) < std::llabs(omega[2])) {
        // Flipping the sign by turn direction makes left and right turns add up instead of
        // cancelling.
        const int64_t vx = omega[2] > 0 ? d[0] : -d[0];
        const int64_t vy = omega[2] > 0 ? d[1] : -d[1];
        // The first packet of a run is left out, because the stored previous reading may be stale
        // or still zero.
        if (compassGyroCount > 0) {
            compassDerivInt[0] = (((0x10000 - w) * compassDerivInt[0]) / 65536) + w * vx;
            compassDerivInt[1] = (((0x10000 - w) * compassDerivInt[1]) / 65536) + w * vy;
        }
        if (compassGyroCount < 350) {
            compassGyroCount += t;
        } else {
            double a = -std::atan2(static_cast<double>(compassDerivInt[1]),
                           static_cast<double>(compassDerivInt[0]))
                * 180 / M_PI;
            const double q0
                = std::fmax(-1.0, std::fmin(1.0, qxxData.compass_correction[0] / 1073741824.0));
            const double diff = 2 * std::acos(q0) * 180 / M_PI + a;
            while (a > 180)
                a -= 360;
            while (a < -180)
                a += 360;
            if (qxxData.compass_state == 5) {
                for (int32_t& qual : qxxData.quality)
                    if (qual > 800)
                        qual = 800;
                if (std::fabs(diff) > angThresh) {
                    // A quaternion about z holds the half angle: a = 90 stores the cosine and sine
                    // of 45 degrees, each about 759250125 in 2.30.
                    const double r = a * M_PI / 180;
                    qxxData.compass_correction[0]
                        = static_cast<int32_t>(std::cos(r / 2) * 1073741824.0);
                    qxxData.compass_correction[1] = 0;
                    qxxData.compass_correction[2] = 0;
                    qxxData.compass_correction[3]
                        = static_cast<int32_t>(std::sin(r / 2) * 1073741824.0);
                    qxxData.correction_flag = 1;
                    // Later replacements need a difference above 15 degrees, until mode 1 puts the
                    // limit back to 5.
                    angThresh = 15.0f;
                    compassGyroCount = 0;
                }
            }
        }
    } else {
        // Turn time drains at half speed, so 100 ms of turning is cancelled by 200 ms without.
        compassGyroCount -= t / 2;
        if (compassGyroCount < 0)
            compassGyroCount = 0;
    }
    std::memcpy(prevCompassData, body, sizeof body);
    return QX_SUCCESS;
}

} // extern "C"
