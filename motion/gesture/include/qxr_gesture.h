// Gestures of the motion library: the daemon's gesture operations (selection, thresholds,
// interrupts, callbacks), the FIFO feeder and the shared tap detection.
#ifndef QXR_GESTURE_H
#define QXR_GESTURE_H

#include <stdint.h>

#include "qxlite.h"
#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The 12-byte event record handed to callbacks.
typedef struct {
    uint16_t type;    // 1 pitch shake, 2 roll shake, 4 yaw shake, 8 tap, 16 image rotation
    int16_t kind;     // shakes: 0 shake, 1 snap
    int16_t speed;    // shakes: whole degrees of the dominant peak
    int16_t num;      // number of shakes or snaps
    int16_t meta;     // shake direction 0/1, image rotation 0/1
    int16_t fraction; // shakes: fractional degrees x 65536
} qxGstrxEvent;
// Tap records fill the same six words with {8, X, Y, number of taps, direction, Z}: kind = X,
// speed = Y, num = taps, meta = direction (+-1 X, +-2 Y, +-3 Z), fraction = Z.

typedef void (*qx_gesture_callback)(qxGstrxEvent* event);

enum {
    QX_GESTURE_PITCH_SHAKE = 1,
    QX_GESTURE_ROLL_SHAKE = 2,
    QX_GESTURE_YAW_SHAKE = 4,
    QX_GESTURE_TAP = 8,
    QX_GESTURE_YAW_IMAGE_ROTATE = 16,
};

[[nodiscard]] ZJX_EXPORT qxerror_t QXGstrxInit(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetTapThreshByAxis(uint32_t axis_mask, uint16_t threshold_mg);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetTapTime(uint16_t ms);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetNextTapTime(uint16_t ms);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetMaxTaps(uint16_t n);
[[nodiscard]] ZJX_EXPORT qxerror_t QXResetTap(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetTapShakeReject(float value);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetTapInterrupt(uint8_t on);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetShakePitchInterrupt(uint8_t on);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetShakeRollInterrupt(uint8_t on);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetShakeYawInterrupt(uint8_t on);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetShakeFunc(uint16_t func);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetShakeThresh(uint16_t axis, uint16_t threshold);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetHardShakeThresh(uint16_t axis, uint16_t threshold);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetShakeTime(uint16_t ms);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetNextShakeTime(uint16_t ms);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetMaxShakes(uint32_t axis_mask, int32_t n);
[[nodiscard]] ZJX_EXPORT qxerror_t QXResetShake(uint32_t axis_mask);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetYawRotateThresh(uint16_t degrees);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetYawRotateTime(uint16_t ms);
// The negated yaw rotation in whole degrees (state started only).
[[nodiscard]] ZJX_EXPORT qxerror_t QXGetYawRotation(int32_t* rotation);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetGestures(uint16_t mask);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEnableGesture(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetGestureCallback(qx_gesture_callback callback);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDisableGesture(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetGesturePedometer(qx_gesture_callback callback);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDisableGesturePedometer(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXGetGesture(qxGstrxEvent* out);
[[nodiscard]] ZJX_EXPORT qxerror_t QXGetGestureState(int32_t* out);
// The FIFO feeder, called by the daemon on the processor's interrupt.
[[nodiscard]] ZJX_EXPORT qxerror_t QXGestureIntUpdateData(void);

#ifdef __cplusplus
}
#endif

#endif
