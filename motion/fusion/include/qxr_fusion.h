// Nine-axis fusion of the motion library: the supervisor functions that the driver layer runs
// for every packet (compass heading fused into the quaternion, compass calibration and
// magnetic disturbance, gyro bias over motion and temperature) and their estimators.
#ifndef QXR_FUSION_H
#define QXR_FUSION_H

#include <stdint.h>

#include "qxlite.h"
#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Calibration feature bits of qxParams.cal_features.
enum {
    QX_CAL_NO_MOTION = 0x01,
    QX_CAL_COMPASS = 0x10,
    QX_CAL_GYRO_AIDED_COMPASS = 0x20,
    QX_CAL_TEMPERATURE = 0x40,
    QX_CAL_DISTURBANCE = 0x100,
    QX_CAL_PROGRESSIVE = 0x200,
};

[[nodiscard]] ZJX_EXPORT qxerror_t QXEnable9axisFusion(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDisable9axisFusion(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEnableTempComp(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDisableTempComp(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSupervisorReset(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXAccelCompassFusion(double compass_gain);
[[nodiscard]] ZJX_EXPORT qxerror_t QXMaintainHeading(double compass_gain);
ZJX_EXPORT float CompassAngle(const int32_t m[3], const int32_t g[3], const float q[4]);

[[nodiscard]] ZJX_EXPORT qxerror_t QXUpdateCompassCalibration(int mode, const int32_t sample[3]);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSensorFusionMagCalAdvanced(
    double* compass_gain, uint32_t step_ms);
[[nodiscard]] ZJX_EXPORT qxerror_t QXResetMagCalAdvanced(void);
ZJX_EXPORT int QXCheckForMagneticDisturbance(uint32_t step_ms);
ZJX_EXPORT int32_t SetCompassState(
    int32_t state, int32_t disturbance_input, uint32_t step_ms, int disturbed, int calibrated);

[[nodiscard]] ZJX_EXPORT qxerror_t QXSensorFusionTempMgr(uint32_t step_ms);
[[nodiscard]] ZJX_EXPORT qxerror_t QXTempMgr(int mode);
[[nodiscard]] ZJX_EXPORT qxerror_t QXProgressiveNoMotion(
    int mode, uint32_t step_ms, float* motion_amount);

[[nodiscard]] ZJX_EXPORT qxerror_t QXCompassFromGyro(
    int mode, const int32_t raw[3], uint32_t step_ms);
[[nodiscard]] ZJX_EXPORT qxerror_t QXHeadingFromGyro(
    int mode, const int32_t raw[3], uint32_t step_ms);

#ifdef __cplusplus
}
#endif

#endif
