// The nine-axis supervisor: installs the per-packet supervisor functions into the driver
// layer's table and blends the compass heading into the processor's six-axis quaternion.
#include "fusion_internal.h"
#include "qxr_log.h"
#include "wrap32.h"

#include <cmath>
#include <cstring>

namespace {

const char* const kTag = "QXR-9_sup";
constexpr double kOne30 = 1073741824.0;

float quat[4] = {1, 0, 0, 0}; // the gyro-less fusion's quaternion
double angConstRels[3];
int32_t angConstRelCount, noiseCount;
float prevCompassVec[3];
int32_t prevGyroBiases[3];
int32_t gravBody[6][3];
float quats[6][4];
int historyCount;
int32_t prevQuat[4] = {1 << 30, 0, 0, 0}; // inverse of the previous six-axis quaternion
float fusedYaw, compassYaw;

void to_float(const int32_t* q, float* f)
{
    for (int i = 0; i < 4; ++i)
        f[i] = static_cast<float>(q[i] / kOne30);
}

void to_fixed(const float* f, int32_t* q)
{
    for (int i = 0; i < 4; ++i)
        q[i] = static_cast<int32_t>(
            std::fmax(-1.0, std::fmin(1.0, static_cast<double>(f[i]))) * 2147483647.0 / 2);
}

qxerror_t write_feature_89(bool on)
{
    if (!DmpFeatureSupported(89))
        return QX_SUCCESS;
    const uint8_t b[4] = {static_cast<uint8_t>(on ? 22 : 0), 0, 0, 0};
    QXR_RETURN_IF_ERROR(kTag, QXDLSetMemoryVXN(89, 4, b));
    return QX_SUCCESS;
}

bool correction_is_identity()
{
    const int32_t* c = qxxData.compass_correction;
    return c[0] == (1 << 30) && c[1] == 0 && c[2] == 0 && c[3] == 0;
}

qxerror_t reset_entry() { return QXSupervisorReset(); }

qxerror_t QXNoGyroFusion(const int32_t m[3], const int32_t a[3])
{
    const float r = static_cast<float>(QXGetFIFORate());
    float step[4] = {1, 0, 0, 0};
    const bool unusable
        = qxxData.field_too_strong || !CompassGetPresent() || qxxData.fusion_mode == 5;
    if (!unusable) {
        const float e = -CompassAngle(m, a, quat);
        float k = std::fabs(e) * 1.4325f;
        k = std::fmin(0.5f, std::fmax(0.1f, k)) * (r + 1) / 21;
        fusedYaw = QXWrap(fusedYaw);
        compassYaw = QXWrap(compassYaw);
        const float target = QXWrap(fusedYaw + e);
        if (compassYaw - target > static_cast<float>(M_PI))
            compassYaw -= static_cast<float>(2 * M_PI);
        else if (target - compassYaw > static_cast<float>(M_PI))
            compassYaw += static_cast<float>(2 * M_PI);
        compassYaw = k * target + (1 - k) * compassYaw;
        const float d = QXAngDiff(compassYaw, fusedYaw);
        fusedYaw = QXWrap(fusedYaw + d);
        step[0] = std::cos(d / 2);
        step[3] = -std::sin(d / 2);
    }
    float an = 0;
    for (int i = 0; i < 3; ++i)
        an += static_cast<float>(a[i]) * a[i];
    an = std::sqrt(an);
    if (an > 0) {
        float v[4] = {0, a[0] / an, a[1] / an, a[2] / an}, inv[4], t[4], w[4];
        QXQInvertf(quat, inv);
        QXQMultf(quat, v, t);
        QXQMultf(t, inv, w);
        const float s = w[1] * w[1] + w[2] * w[2];
        float k = s < 2e-4f ? 0.006f : (s < 0.01f ? 0.06f : (s < 0.2f ? 0.25f : 0.4f));
        k *= (r + 1) / 21;
        const float corr[4] = {0, k * w[2], -k * w[1], 0};
        float dq[4];
        QXQMultf(corr, quat, dq);
        QXQAddf(quat, dq, quat);
        QXQNormalizef(quat);
    }
    float out[4];
    QXQMultf(step, quat, out);
    QXQNormalizef(out);
    std::memcpy(quat, out, sizeof quat);
    int32_t q[4];
    to_fixed(quat, q);
    return overRideQuaternion(q);
}

} // namespace

extern "C" {

float CompassAngle(const int32_t m[3], const int32_t g[3], const float q[4])
{
    const float mf[3]
        = {static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2])};
    const float gf[3]
        = {static_cast<float>(g[0]), static_cast<float>(g[1]), static_cast<float>(g[2])};
    const float c[4] = {0, mf[1] * gf[2] - mf[2] * gf[1], mf[2] * gf[0] - mf[0] * gf[2],
        mf[0] * gf[1] - mf[1] * gf[0]};
    float inv[4], t[4], w[4];
    QXQInvertf(q, inv);
    QXQMultf(q, c, t);
    QXQMultf(t, inv, w);
    return -std::atan2(w[2], w[1]);
}

qxerror_t QXMaintainHeading(double)
{
    float q[4], c[4], out[4];
    QXR_RETURN_IF_ERROR(kTag, FIFOGetQuaternionFloat(q));
    to_float(qxxData.compass_correction, c);
    QXQMultf(c, q, out);
    int32_t fixed[4];
    to_fixed(out, fixed);
    return overRideQuaternion(fixed);
}

qxerror_t QXAccelCompassFusion(double gain)
{
    const int32_t* m = qxxData.compass_1616;
    if (qxxData.compass_state != 5) {
        double s = 0;
        for (int i = 0; i < 3; ++i)
            s += (m[i] / 65536.0) * (m[i] / 65536.0);
        qxxData.field_too_strong = s > 10000 ? 1 : 0;
    }
    if (!QXGetGyroPresent()) {
        int32_t a[3];
        QXR_RETURN_IF_ERROR(kTag, FIFOGetAccel(a));
        return QXNoGyroFusion(m, a);
    }
    if (!CompassGetPresent())
        return QX_SUCCESS;

    int32_t g[3], q6[4];
    float qf[4];
    QXR_RETURN_IF_ERROR(kTag, FIFOGetGravBody(g));
    QXR_RETURN_IF_ERROR(kTag, FIFOGetQuaternion6Axis(q6));
    QXR_RETURN_IF_ERROR(kTag, FIFOGetQuaternionFloat(qf));
    std::memmove(gravBody[1], gravBody[0], 5 * sizeof gravBody[0]);
    std::memmove(quats[1], quats[0], 5 * sizeof quats[0]);
    std::memcpy(gravBody[0], g, sizeof gravBody[0]);
    std::memcpy(quats[0], qf, sizeof quats[0]);
    if (historyCount < 6)
        ++historyCount;

    // 3. The heading error: the smallest over the last six samples (the compass lags).
    float corr[4];
    to_float(qxxData.compass_correction, corr);
    float e = 0;
    int best = 0;
    for (int k = 0; k < historyCount; ++k) {
        float cq[4];
        QXQMultf(corr, quats[k], cq);
        const float ek = CompassAngle(m, gravBody[k], cq);
        if (k == 0 || std::fabs(ek) < std::fabs(e)) {
            e = ek;
            best = k;
        }
    }
    std::memcpy(qxxData.body_gravity, gravBody[best], sizeof qxxData.body_gravity);

    // 4. This packet's correction angle.
    const int n = QXGetFIFORate() + 1;
    const int32_t G = getGyroMagSqrd() / 64;
    double c;
    if (G < 1000) {
        if (std::fabs(e) > 0.12f)
            noiseCount = 0;
        else if (qxxData.bias_valid)
            noiseCount += n;
        c = noiseCount >= 500 ? e * n / 400.0 : e * n / 180.0;
    } else {
        c = e * n / 60.0;
    }
    c *= gain;

    // 5. The dominant axis of gravity, and whether this packet may hold the heading still.
    const int32_t* gb = gravBody[0];
    int axis = 0;
    const int64_t ax = abs64(gb[0]), ay = abs64(gb[1]), az = abs64(gb[2]);
    if (ay > az && ay > ax)
        axis = 1;
    else if (az > ay && az > ax)
        axis = 2;
    const double s = gb[axis] < 0 ? -1 : 1;
    bool trusted = false;
    double& r = angConstRels[axis];
    if (std::fabs(c) * n < 0.4) {
        if (G < 800) {
            if (qxxData.compass_state == 5) {
                float change = 0;
                float v[3];
                for (int i = 0; i < 3; ++i) {
                    v[i] = static_cast<float>(m[i] / 65536.0);
                    change += (v[i] - prevCompassVec[i]) * (v[i] - prevCompassVec[i]);
                }
                if (change > 15)
                    std::memcpy(prevCompassVec, v, sizeof v);
                else
                    trusted = true;
                angConstRelCount = 0;
            } else {
                angConstRelCount += n;
                if (angConstRelCount > 200) {
                    angConstRelCount = 200;
                    r += (c - r * s) / 50 * s * n;
                }
            }
        } else {
            angConstRelCount = 0;
        }
    }

    // 6. A changed gyro bias invalidates the learnt drift relations.
    for (int i = 0; i < 3; ++i) {
        if (abs64(static_cast<int64_t>(qxxData.gyro_bias[i]) - prevGyroBiases[i]) > 0x20000) {
            angConstRels[0] = angConstRels[1] = angConstRels[2] = 0;
            break;
        }
    }
    std::memcpy(prevGyroBiases, qxxData.gyro_bias, sizeof prevGyroBiases);

    // 7. The world-frame increment of the six-axis quaternion and this packet's step about Z.
    int32_t inc[4], R6[9];
    QXQMult(prevQuat, q6, inc);
    QXQInvert(q6, prevQuat);
    quaternionToRotationMatrix(q6, R6);
    int64_t wz = 0;
    for (int k = 0; k < 3; ++k)
        wz += (static_cast<int64_t>(R6[6 + k]) * inc[1 + k]) >> 30;
    const double wzr = static_cast<double>(wz) / kOne30;
    float C[4];
    if (trusted) {
        C[0] = static_cast<float>(std::cos(-wzr));
        C[3] = static_cast<float>(std::sin(-wzr));
    } else {
        C[0] = static_cast<float>(std::cos(r * s / 2));
        C[3] = static_cast<float>(std::sin(r * s / 2));
    }
    C[1] = C[2] = 0;

    // 8. The reference quaternion and the fusion's own output.
    float ref[4], Rq[4];
    to_float(qxxData.reference_quat, ref);
    QXQMultf(C, ref, Rq);
    QXQNormalizef(Rq);
    const bool condition
        = trusted || std::fabs(wzr) > 1.5 * std::fabs(wzr + std::asin(static_cast<double>(C[3])));
    if (condition)
        to_fixed(Rq, qxxData.reference_quat);
    float fused[4];
    QXQMultf(Rq, qf, fused);
    to_fixed(fused, qxxData.fusion_quat);

    // 9. The compass correction.
    float next[4];
    if (qxxData.compass_state == 5 || qxxData.compass_state == 1) {
        if (condition) {
            QXQMultf(C, corr, next);
            QXQNormalizef(next);
            to_fixed(next, qxxData.compass_correction);
        }
    } else {
        const float E[4]
            = {static_cast<float>(std::cos(c / 2)), 0, 0, static_cast<float>(std::sin(c / 2))};
        float base[4];
        if (condition)
            QXQMultf(C, corr, base);
        else
            std::memcpy(base, corr, sizeof base);
        QXQMultf(base, E, next);
        QXQNormalizef(next);
        to_fixed(next, qxxData.compass_correction);
    }

    // 10. The corrected quaternion becomes the layer's.
    if (QXDLGetCfg()->compass_on_processor)
        return QX_SUCCESS;
    to_float(qxxData.compass_correction, corr);
    float out[4];
    QXQMultf(corr, qf, out);
    int32_t fixed[4];
    to_fixed(out, fixed);
    return overRideQuaternion(fixed);
}

qxerror_t QXSupervisorReset(void) { return QXSensorFusionTempMgr(0); }

qxerror_t QXEnable9axisFusion(void)
{
    compassFusionData = 0;
    qx_supervisor_cb.reset = reset_entry;
    qx_supervisor_cb.temp_comp = QXSensorFusionTempMgr;
    if (CompassGetPresent()) {
        qx_supervisor_cb.fusion = QXAccelCompassFusion;
        qx_supervisor_cb.mag_cal = QXSensorFusionMagCalAdvanced;
        qx_supervisor_cb.mag_cal_reset = QXResetMagCalAdvanced;
        QXR_RETURN_IF_ERROR(kTag, FIFOSendQuaternion(512));
        if (qxxData.fusion_mode != 5)
            qxxData.fusion_mode = 2;
        QXR_RETURN_IF_ERROR(kTag, write_feature_89(true));
    } else {
        qx_supervisor_cb.fusion = nullptr;
        qx_supervisor_cb.mag_cal = nullptr;
        qx_supervisor_cb.mag_cal_reset = nullptr;
        QXR_RETURN_IF_ERROR(kTag, write_feature_89(false));
        qxr_log_warning(kTag, "9 axis sensor fusion not available - No compass detected.\n");
    }
    (void)QXSupervisorReset();
    return QX_SUCCESS;
}

qxerror_t QXDisable9axisFusion(void)
{
    QXR_RETURN_IF_ERROR(kTag, FIFOSendQuaternion(0));
    qx_supervisor_cb.fusion = correction_is_identity() ? nullptr : QXMaintainHeading;
    qx_supervisor_cb.reset = reset_entry;
    qx_supervisor_cb.temp_comp = QXSensorFusionTempMgr;
    qx_supervisor_cb.mag_cal = nullptr;
    qx_supervisor_cb.mag_cal_reset = nullptr;
    QXR_RETURN_IF_ERROR(kTag, write_feature_89(false));
    (void)QXSupervisorReset();
    return QX_SUCCESS;
}

qxerror_t QXEnableTempComp(void)
{
    qx_supervisor_cb.temp_comp = QXSensorFusionTempMgr;
    return QX_SUCCESS;
}

qxerror_t QXDisableTempComp(void)
{
    qx_supervisor_cb.temp_comp = nullptr;
    return QX_SUCCESS;
}

} // extern "C"
