// The pedometers of the motion library: the host pedometer (step shapes correlated with the
// forward acceleration), the full-power pedometer (band-passed vertical acceleration), the
// stand-alone pedometer that runs in the processor, and pedestrian navigation on top of the
// host pedometer.
#ifndef QXR_PED_H
#define QXR_PED_H

#include <stdint.h>

#include "qxlite.h"
#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Gets the step count and the pedometer's record.
typedef void (*qx_step_callback)(uint16_t steps, const void* record);

[[nodiscard]] ZJX_EXPORT qxerror_t QXEnablePedometer(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDisablePedometer(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerSetDataRate(int32_t rate);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerSetDirection(int32_t direction);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetStepCallback(qx_step_callback callback);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetStepCallbackHidden(qx_step_callback callback);
[[nodiscard]] ZJX_EXPORT qxerror_t QXGetNumOfSteps(uint32_t* steps);
[[nodiscard]] ZJX_EXPORT qxerror_t QXClearNumOfSteps(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetStrideLength(int16_t length);
ZJX_EXPORT void startPedometerLog(void);
ZJX_EXPORT void endPedometerLog(void);

// Pedestrian navigation: position in metres, heading in degrees.
typedef void (*qx_pednav_callback)(float x, float y, float heading);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEnablePedestrianNavigation(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDisablePedestrianNavigation(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedestrianNavigationGetUserLocation(
    float* x, float* y, float* heading);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedestrianNavigationSetCallback(qx_pednav_callback callback);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedestrianNavigationSetPosition(float x, float y);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedestrianNavigationSetHeading(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedestrianNavigationSetStepSize(float size);

// Full-power pedometer parameters (20 bytes): request as set, active as scaled on start.
typedef struct {
    int32_t amplitude;
    int32_t clip;
    int32_t energy;
    uint16_t min_samples;
    uint16_t max_samples;
    uint16_t step_buffer;
    uint16_t buffer_reset_time;
} qx_fullpower_params;
typedef void (*qx_fullpower_callback)(int32_t steps);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEnablePedometerFullPower(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDisablePedometerFullPower(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetPedometerFullPowerParams(const qx_fullpower_params* params);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetPedometerFullPowerStepBuffer(uint16_t steps);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetPedometerFullPowerStepBufferResetTime(uint32_t ms);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetPedometerFullPowerStepCallback(
    qx_fullpower_callback callback);
[[nodiscard]] ZJX_EXPORT qxerror_t QXGetPedometerFullPowerStepCount(int32_t* steps);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetPedometerFullPowerStepCount(int32_t steps);

// Stand-alone pedometer.
typedef struct {
    uint32_t a, b, c;
    int16_t d, e, f, g;
} qx_standalone_params;
typedef void (*qx_standalone_callback)(uint32_t steps);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDmpPedometerStandAloneOpen(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDmpPedometerStandAloneClose(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDmpPedometerStandAloneStart(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDmpPedometerStandAloneStop(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerStandAloneSetNumOfSteps(uint32_t steps);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerStandAloneGetNumOfSteps(uint32_t* steps);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerStandAloneGetNumOfCalories(int16_t* calories);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerStandAloneClearNumOfCalories(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerStandAloneSetWeight(uint16_t kg);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerStandAloneSetStrideLength(uint16_t length);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerStandAloneSetStepCallback(
    qx_standalone_callback callback);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerStandAloneSetStepBuffer(uint16_t steps);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerStandAloneSetStepBufferResetTime(uint32_t ms);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerStandAloneSetParams(
    const qx_standalone_params* params);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerSetNoMotionThresh(float threshold);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPedometerSetNoMotionTime(float seconds);

#ifdef __cplusplus
}
#endif

#endif
