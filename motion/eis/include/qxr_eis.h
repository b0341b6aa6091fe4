// Image stabilisation: a dedicated processor program integrates the gyro rates into per-axis
// angles with a roll-off filter, a clip threshold and a transition time; this module loads it,
// sets its parameters and hands its angles to the camera.
#ifndef QXR_EIS_H
#define QXR_EIS_H

#include <stdint.h>

#include "qxlite.h"
#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Gets the packet word and the three angles of every packet.
typedef void (*qx_eis_callback)(int32_t packet_word, const int32_t angles[3]);

[[nodiscard]] ZJX_EXPORT qxerror_t QXDmpEisOpen(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDmpEisStart(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDmpEisStop(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEisUpdateData(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEisDataReady(uint8_t* ready);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEisSetCallback(qx_eis_callback callback);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEisGetArray(int32_t angles[3]);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEisGetFloatArray(float degrees[3]);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEisSetDataMode(uint8_t mode, uint8_t axes);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEisSetInterrupt(uint8_t on);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEisSetFifoRate(uint8_t rate);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEisSetRollOff(float value, uint8_t which);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEisSetTransitionTime(int32_t ms);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEisSetClipThreshold(uint8_t axis, float degrees);

#ifdef __cplusplus
}
#endif

#endif
