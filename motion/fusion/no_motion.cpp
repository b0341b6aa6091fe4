// The progressive no-motion bias estimator: two overlapping windows average the gyro rates
// while the accelerometer and compass vectors bound how far the device turned meanwhile; the
// best window with a small enough error becomes the progressive bias.
#include "fusion_internal.h"
#include "qxr_log.h"
#include "wrap32.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

NoMotionWindow g_windows[2] = {{{}, {}, {}, 0, 0, 1, 0, 0}, {{}, {}, {}, 0, 0, 1, 0, 0}};
float g_motionAmount = 20.0f;

namespace {

int32_t startTime;
int32_t biasSetTime = 100;

int32_t div_toward_zero(int64_t v, int64_t d) { return static_cast<int32_t>(v / d); }

void restart(NoMotionWindow& w, const int32_t acc[3], const int32_t mag[3], float* error)
{
    w.errTime = 1;
    w.maxAngle = 0;
    std::memcpy(w.prevAcc, acc, sizeof w.prevAcc);
    std::memcpy(w.prevMag, mag, sizeof w.prevMag);
    std::memset(w.gyroSum, 0, sizeof w.gyroSum);
    w.gyroSumCount = 0;
    if (error)
        *error = 20;
}

double mean_of(const NoMotionWindow& w, int axis)
{
    if (w.gyroSumCount == 0)
        return 0;
    return static_cast<double>(w.gyroSum[axis] / w.gyroSumCount) / 65536.0;
}

qxerror_t current_vectors(int32_t acc[3], int32_t mag[3], int32_t rates[3])
{
    const bool accurate = qxxData.progressive_error <= 0x140000;
    int64_t m[3];
    chip_to_body(qxxData.compass_orient, qxxData.compass_raw, m);
    if (accurate) {
        int32_t g[3];
        QXR_RETURN_IF_ERROR(nullptr, FIFOGetGravBody(g));
        for (int i = 0; i < 3; ++i)
            acc[i] = g[i] / 16384;
        if (qxxData.compass_state == 5 || qxxData.compass_state == 1) {
            for (int i = 0; i < 3; ++i)
                mag[i] = static_cast<int32_t>(m[i] / 16384);
        } else {
            int32_t q[4], r[9];
            QXR_RETURN_IF_ERROR(nullptr, FIFOGetQuaternion6Axis(q));
            quaternionToRotationMatrix(q, r);
            for (int i = 0; i < 3; ++i)
                mag[i] = r[i] / 546;
        }
    } else {
        for (int i = 0; i < 3; ++i)
            mag[i] = static_cast<int32_t>(m[i] / 16384);
        QXR_RETURN_IF_ERROR(nullptr, FIFOGetAccel(acc));
    }
    QXR_RETURN_IF_ERROR(nullptr, FIFOGetGyro(rates));
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            rates[i] = wadd32(rates[i],
                qxxData.gyro_bias[k] * div_toward_zero(qxxData.gyro_orient[i * 3 + k], 1 << 30));
    return QX_SUCCESS;
}

float rotation_seen(const int32_t cur[3], const int32_t ref[3], double scale)
{
    double d = 0;
    for (int i = 0; i < 3; ++i) {
        double v = static_cast<double>(cur[i]) - ref[i];
        d += v * v;
    }
    double x = std::sqrt(d) / 2 / scale;
    if (x > 1)
        x = 1;
    return static_cast<float>(std::asin(x) * 114.592);
}

} // namespace

extern "C" qxerror_t QXProgressiveNoMotion(int mode, uint32_t step, float* motion_amount)
{
    const int32_t zero[3] = {0, 0, 0};
    switch (mode) {
    case 1:
        for (NoMotionWindow& w : g_windows)
            restart(w, zero, zero, nullptr);
        qxxData.progressive_error = 0x140000;
        return QX_SUCCESS;
    case 2:
        biasSetTime = 0;
        return QX_SUCCESS;
    case 3:
        biasSetTime = 0;
        startTime = 0;
        return QX_SUCCESS;
    case 0:
        break;
    default:
        return QX_ERROR_INVALID_PARAMETER;
    }
    if (step == 0)
        return QX_SUCCESS;
    const int32_t t = static_cast<int32_t>(step);
    int32_t acc[3], mag[3], rates[3];
    QXR_RETURN_IF_ERROR(nullptr, current_vectors(acc, mag, rates));
    float e[2] = {20, 20};
    NoMotionWindow* W = g_windows;

    if (startTime < 100) {
        for (NoMotionWindow& w : g_windows)
            restart(w, acc, mag, nullptr);
        startTime += 100;
    } else {
        if (biasSetTime < 1000)
            biasSetTime += t;
        if (biasSetTime > 199) {
            for (NoMotionWindow& w : g_windows) {
                w.errTime += t;
                for (int i = 0; i < 3; ++i)
                    w.gyroSum[i] += rates[i];
                ++w.gyroSumCount;
            }
        }
        for (int k = 0; k < 2; ++k) {
            NoMotionWindow& w = W[k];
            w.maxAngle = std::fmax(w.maxAngle, rotation_seen(mag, w.prevMag, 1966080.0));
            w.maxAngle = std::fmax(w.maxAngle, rotation_seen(acc, w.prevAcc, 65536.0));
            e[k] = w.maxAngle * 1000.0f / static_cast<float>(w.errTime);
        }
        for (int k = 0; k < 2; ++k) {
            NoMotionWindow& w = W[k];
            if (w.maxAngle > 30)
                w.bigAngleCount = 1000;
            w.bigAngleCount -= t;
            if (w.bigAngleCount < 0)
                w.bigAngleCount = 0;
            else
                restart(w, acc, mag, &e[k]);
        }

        const int y = W[0].errTime < W[1].errTime ? 0 : 1, o = 1 - y;
        bool overlap = false;
        for (int i = 0; i < 3; ++i) {
            const double ym = mean_of(W[y], i), om = mean_of(W[o], i);
            const double ye = static_cast<int32_t>(2 * e[y] * 65536) / 65536.0;
            const double oe = static_cast<int32_t>(2 * e[o] * 65536) / 65536.0;
            const double ylo = ym - ye, yhi = ym + ye;
            for (double bound : {om - oe, om + oe})
                if (bound > ylo && bound < yhi)
                    overlap = true;
        }
        if (e[o] >= e[y]) {
            restart(W[o], acc, mag, &e[o]);
            W[0].resetCount = W[1].resetCount = 0;
        } else if (!overlap && 2 * e[y] < 5.0f && qxxData.progressive_error < 0x30000) {
            restart(W[0], acc, mag, &e[0]);
            restart(W[1], acc, mag, &e[1]);
            W[0].resetCount = W[1].resetCount = 0;
            qxxData.progressive_error = 0x50000;
        } else if (W[o].maxAngle * static_cast<float>(W[y].errTime + 5000)
            < W[y].maxAngle * static_cast<float>(W[o].errTime + 5000)) {
            W[y].resetCount += t;
            W[o].resetCount = 0;
            bool restarted = false;
            if (W[y].resetCount > 5000) {
                restart(W[y], acc, mag, &e[y]);
                W[y].resetCount = 0;
                restarted = true;
            }
            if (y == 0 || restarted)
                e[y] = 20;
        } else {
            W[0].resetCount = W[1].resetCount = 0;
        }

        const int k = e[0] < e[1] ? 0 : 1;
        if (e[k] < 20 && e[k] * 65536 < qxxData.progressive_error && W[k].gyroSumCount > 5) {
            qxxData.progressive_error = static_cast<int32_t>(e[k] * 65536);
            for (int i = 0; i < 3; ++i) {
                double b = 0;
                for (int j = 0; j < 3; ++j) {
                    const double mean = static_cast<double>(W[k].gyroSum[j]) / W[k].gyroSumCount;
                    b += static_cast<double>(
                        static_cast<int64_t>(mean * qxxData.gyro_orient[j * 3 + i] / 1073741824.0));
                }
                qxxData.progressive_bias[i] = static_cast<int32_t>(b);
            }
        }
    }

    float amount = 20;
    if (W[0].errTime > 2000 && W[0].gyroSumCount > 100)
        amount = e[0];
    if (W[1].errTime > 2000 && W[1].gyroSumCount > 100 && e[1] > e[0])
        amount = e[1];
    g_motionAmount = amount;
    if (motion_amount)
        *motion_amount = amount;
    return QX_SUCCESS;
}
