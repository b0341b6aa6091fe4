// Gyro bias and temperature compensation: the supervisor's entry that chooses the gyro bias in
// use from the progressive estimate, the layer's no-motion bias and a table of biases learnt
// at rest against temperature.
#include "fusion_internal.h"
#include "qxr_log.h"
#include "wrap32.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

float motionAmount = 20.0f;
int32_t motionApplyTime = 1000;
int32_t tempMgrCount;
bool firstRecompute, firstApplyDone, gotNoMotion;
int32_t prevTemperature;

// The temperature table's module state.
bool firstApply;
float prevTemp, lastTemp;
float noMotionBiases[3], lastGyroData[3];
bool gotLastData = false;
int32_t prevBias[3];

bool feature(uint32_t bit) { return (qxParams.cal_features & bit) != 0; }

bool has_fit()
{
    return qxxData.temp_offset[0] != 0 || qxxData.temp_offset[1] != 0
        || qxxData.temp_offset[2] != 0;
}

int bin_of(float t)
{
    int b = static_cast<int>((t + 40) / 5);
    return b < 0 ? 0 : (b > 24 ? 24 : b);
}

void set_bias(const int32_t bias[3]) { (void)QXSetArray(QX_ARRAY_GYRO_BIAS, bias); }

} // namespace

extern "C" {

qxerror_t QXTempMgr(int mode)
{
    int32_t temp = 0, raw[3] = {};
    (void)FIFOGetTemperature(&temp);
    (void)FIFOGetSensorGyroData(raw);
    const float T = static_cast<float>(temp / 65536.0);
    float rates[3];
    for (int i = 0; i < 3; ++i)
        rates[i] = static_cast<float>(static_cast<double>(raw[i]) * qxxData.gyro_sens / 1073741824.0
            + qxxData.gyro_bias[i] / 65536.0);
    switch (mode) {
    case 3:
        firstApply = false;
        prevTemp = lastTemp = 0;
        std::memset(noMotionBiases, 0, sizeof noMotionBiases);
        std::memset(lastGyroData, 0, sizeof lastGyroData);
        // Nothing is saved yet: the next add only saves the current sample, so no 0 C sample
        // of zero rates enters the table to bend the fit until real samples outweigh it.
        gotLastData = false;
        return QX_SUCCESS;
    case 0: {
        if (gotLastData) {
            const int b = bin_of(lastTemp);
            int32_t& idx = qxxData.temp_table_index[b];
            float* slot = qxxData.temp_table[b][idx];
            slot[0] = lastTemp;
            for (int i = 0; i < 3; ++i)
                slot[1 + i] = lastGyroData[i];
            idx = (idx + 1) % 5;
            if (idx == 0)
                qxxData.temp_table_full[b] = 1;
            for (int i = 0; i < 3; ++i)
                noMotionBiases[i] = static_cast<float>(qxxData.gyro_bias[i] / 65536.0);
            prevTemp = lastTemp;
        }
        if (std::memcmp(prevBias, qxxData.gyro_bias, sizeof prevBias) == 0) {
            gotLastData = true;
            lastTemp = T;
            std::memcpy(lastGyroData, rates, sizeof rates);
        } else {
            gotLastData = false;
        }
        std::memcpy(prevBias, qxxData.gyro_bias, sizeof prevBias);
        return QX_SUCCESS;
    }
    case 1: {
        double n = 0, st = 0, stt = 0, sb[3] = {}, stb[3] = {};
        for (int b = 0; b < 25; ++b) {
            const int used = qxxData.temp_table_full[b] ? 5 : qxxData.temp_table_index[b];
            for (int k = 0; k < used; ++k) {
                const float* s = qxxData.temp_table[b][k];
                n += 1;
                st += s[0];
                stt += static_cast<double>(s[0]) * s[0];
                for (int i = 0; i < 3; ++i) {
                    sb[i] += s[1 + i];
                    stb[i] += static_cast<double>(s[0]) * s[1 + i];
                }
            }
        }
        const double det = n * stt - st * st;
        if (std::fabs(det) < 100)
            return QX_ERROR;
        for (int i = 0; i < 3; ++i) {
            qxxData.temp_offset[i] = static_cast<float>((stt * sb[i] - st * stb[i]) / det);
            qxxData.temp_slope[i] = static_cast<float>((n * stb[i] - st * sb[i]) / det);
        }
        return QX_SUCCESS;
    }
    case 2: {
        gotLastData = false;
        if (!firstApply) {
            if (has_fit()) {
                float bias[3];
                for (int i = 0; i < 3; ++i)
                    bias[i] = qxxData.temp_offset[i] + qxxData.temp_slope[i] * T;
                (void)QXSetFloatArray(QX_ARRAY_GYRO_BIAS, bias);
                prevTemp = T;
                for (int i = 0; i < 3; ++i) {
                    noMotionBiases[i] = static_cast<float>(qxxData.gyro_bias[i] / 65536.0);
                    qxxData.predicted_bias[i] = qxxData.gyro_bias[i];
                }
                qxxData.bias_valid = 1;
                firstApply = true;
                return QX_SUCCESS;
            }
            const int b0 = static_cast<int>((T + 40) / 5);
            for (int b : {b0, b0 + 1, b0 - 1}) {
                if (b < 0 || b > 24)
                    continue;
                const int idx = qxxData.temp_table_index[b];
                if (!qxxData.temp_table_full[b] && idx == 0)
                    continue;
                const float* s = qxxData.temp_table[b][idx == 0 ? 4 : idx - 1];
                const float bias[3] = {s[1], s[2], s[3]};
                (void)QXSetFloatArray(QX_ARRAY_GYRO_BIAS, bias);
                prevTemp = s[0];
                if (std::fabs(s[0] - T) <= 5)
                    qxxData.bias_valid = 1;
                for (int i = 0; i < 3; ++i) {
                    noMotionBiases[i] = static_cast<float>(qxxData.gyro_bias[i] / 65536.0);
                    qxxData.no_motion_bias[i] = static_cast<int32_t>(bias[i] * 65536.0f);
                }
                firstApply = true;
                break;
            }
            return QX_SUCCESS;
        }
        if (has_fit()) {
            for (int i = 0; i < 3; ++i)
                qxxData.predicted_bias[i] = static_cast<int32_t>(
                    (noMotionBiases[i] + qxxData.temp_slope[i] * (T - prevTemp)) * 65536.0f);
            qxxData.bias_valid = 1;
        }
        return QX_SUCCESS;
    }
    default:
        return QX_ERROR_INVALID_PARAMETER;
    }
}

qxerror_t QXSensorFusionTempMgr(uint32_t step)
{
    if (step == 0) {
        motionAmount = 20.0f;
        motionApplyTime = 1000;
        firstRecompute = false;
        firstApplyDone = false;
        tempMgrCount = 0;
        (void)QXTempMgr(3);
        return QXProgressiveNoMotion(1, 0, nullptr);
    }
    const int32_t t = static_cast<int32_t>(step);
    const bool progressive = feature(QX_CAL_PROGRESSIVE);
    const bool no_motion
        = qxxData.motion_state == QX_MOTION_STATE_NO_MOTION && feature(QX_CAL_NO_MOTION);
    if (QXGetGyroPresent() && progressive) {
        QXR_RETURN_IF_ERROR(nullptr, QXProgressiveNoMotion(0, step, &motionAmount));
        if (qxxData.progressive_error < 0x8000)
            qxxData.bias_valid = 1;
    }
    if (!feature(QX_CAL_TEMPERATURE)) {
        if (!progressive)
            return QX_SUCCESS;
        if (no_motion) {
            gotNoMotion = true;
            return QX_SUCCESS;
        }
        if (gotNoMotion) {
            (void)QXProgressiveNoMotion(1, 0, nullptr);
            gotNoMotion = false;
        }
        motionApplyTime += t;
        if (motionApplyTime > 1200) {
            int32_t bias[3];
            for (int i = 0; i < 3; ++i) {
                const int64_t diff = abs64(
                    static_cast<int64_t>(qxxData.progressive_bias[i]) - qxxData.no_motion_bias[i]);
                bias[i] = qxxData.progressive_error < diff && qxxData.progressive_error < 0x50000
                    ? qxxData.progressive_bias[i]
                    : qxxData.no_motion_bias[i];
            }
            set_bias(bias);
            motionApplyTime = 0;
            (void)QXProgressiveNoMotion(2, 0, nullptr);
        }
        return QX_SUCCESS;
    }

    if (!firstRecompute) {
        (void)QXTempMgr(1);
        firstRecompute = true;
    }
    if (no_motion) {
        gotNoMotion = true;
    } else {
        if (gotNoMotion)
            (void)QXProgressiveNoMotion(1, 0, nullptr);
        gotNoMotion = false;
    }
    const bool at_rest = (!progressive && qxxData.motion_state == QX_MOTION_STATE_NO_MOTION)
        || (progressive && motionAmount < 1.0f);
    if (at_rest) {
        tempMgrCount += t;
        if (tempMgrCount > 1000) {
            (void)QXTempMgr(0);
            tempMgrCount = 0;
            (void)QXTempMgr(1);
        }
        return QX_SUCCESS;
    }
    motionApplyTime += t;
    if (motionApplyTime > 1200) {
        (void)QXTempMgr(2);
        if (firstApplyDone) {
            int32_t temp = 0;
            if (FIFOGetTemperature(&temp) == QX_SUCCESS
                && abs64(static_cast<int64_t>(temp) - prevTemperature) > 0x20000) {
                prevTemperature = temp;
                (void)QXProgressiveNoMotion(1, 0, nullptr);
            }
        }
        firstApplyDone = true;
        int32_t bias[3];
        bool write = true;
        for (int i = 0; i < 3; ++i) {
            const int32_t prog = qxxData.progressive_bias[i];
            if (has_fit()) {
                const bool use = abs64(static_cast<int64_t>(prog) - qxxData.predicted_bias[i])
                        > 1.5 * qxxData.progressive_error
                    && qxxData.progressive_error < 0x50000;
                bias[i] = use ? prog : qxxData.predicted_bias[i];
            } else if (progressive) {
                const double factor = qxxData.bias_valid ? 1.5 : 1.0;
                const bool use = abs64(static_cast<int64_t>(prog) - qxxData.no_motion_bias[i])
                        > factor * qxxData.progressive_error
                    && qxxData.progressive_error < 0x50000;
                bias[i] = use ? prog : qxxData.no_motion_bias[i];
            } else {
                write = false;
            }
        }
        if (write) {
            set_bias(bias);
            (void)QXProgressiveNoMotion(2, 0, nullptr);
        }
        motionApplyTime = 0;
    }
    return QX_SUCCESS;
}

} // extern "C"
