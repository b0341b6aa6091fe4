// Orientation detection (which face points up, with entry angles, exit margins and hold times,
// and the processor's own orientation thresholds), the setting of every interrupt source at
// once, and the feeding of an accelerometer on the host's bus into the processor.
#ifndef QXR_ORIENT_H
#define QXR_ORIENT_H

#include <stdint.h>

#include "qxlite.h"
#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QX_ORIENT_X_UP = 0x01,
    QX_ORIENT_X_DOWN = 0x02,
    QX_ORIENT_Y_UP = 0x04,
    QX_ORIENT_Y_DOWN = 0x08,
    QX_ORIENT_Z_UP = 0x10,
    QX_ORIENT_Z_DOWN = 0x20,
    QX_ORIENT_FLIP = 0x40,
};
typedef void (*qx_orientation_callback)(uint16_t code);

[[nodiscard]] ZJX_EXPORT qxerror_t QXEnableOrientation(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDisableOrientation(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetOrientations(uint16_t mask);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetOrientationThreshold(
    float entry_degrees, float exit_degrees, uint32_t hold_ms, uint32_t axis_mask);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetOrientationInterrupt(uint8_t on);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetOrientationCallback(qx_orientation_callback callback);
[[nodiscard]] ZJX_EXPORT qxerror_t QXGetOrientationState(int32_t* pending);

[[nodiscard]] ZJX_EXPORT qxerror_t QXSetInterrupts(uint32_t mask);
[[nodiscard]] ZJX_EXPORT qxerror_t QXPrimaryBusAccel(uint8_t on);

#ifdef __cplusplus
}
#endif

#endif
