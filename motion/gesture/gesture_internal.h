// State shared by the gesture modules: the gesture parameters, the gesture record, the
// multi-tap state and the entry points of detection that control calls.
#ifndef QXR_GESTURE_INTERNAL_H
#define QXR_GESTURE_INTERNAL_H

#include "interpolate.h"
#include "qxr_gesture.h"

#include <stdint.h>

struct GestureParams {
    uint16_t tap_thresh[3];
    uint16_t tap_time;
    uint16_t next_tap_time;
    uint16_t max_taps;
    int32_t interpolation;
    uint32_t quant_mask;
    uint16_t shake_func;
    uint32_t max_shakes[3]; // roll, pitch, yaw
    float shake_thresh[3];
    float hard_shake_thresh[3];
    float shake_reject[9];
    uint16_t shake_time;
    uint16_t next_shake_time;
    float yaw_rotate_thresh;
    uint16_t yaw_rotate_time;
    uint16_t gestures;
    qx_gesture_callback callback;
    qx_gesture_callback ped_callback;
    int32_t tap_holdoff;
};
extern GestureParams gestureParams;

// Bits of gPedometerGestureInfo.
enum {
    PED_INFO_APP_ENABLED = 0x01,
    PED_INFO_PEDOMETER = 0x02,
    PED_INFO_TAP_THRESH = 0x04,
    PED_INFO_TAP_TIME = 0x08,
    PED_INFO_NEXT_TAP_TIME = 0x10,
    PED_INFO_TAP_OPEN = 0x20,
};
extern uint16_t gPedometerGestureInfo;

struct MultiTapData {
    int32_t threshold[3];
    int32_t tap_time;      // ms
    int32_t next_tap_time; // ms
    int32_t max_taps;
    int32_t taps;
    int32_t direction;
    int32_t elapsed; // us
    int32_t prev_input[3];
    int32_t prev_diff[3];
    int32_t M[3][3];
    int32_t N[3][3];
};

struct TapResult {
    int32_t count;
    int32_t direction;
};

// Flags of the gesture record.
enum {
    GSTR_FLAG_TAP = 0x1,
    GSTR_FLAG_SHAKING = 0x2,
    GSTR_FLAG_SNAP_REPORTED = 0x4,
    GSTR_FLAG_SHAKE_REPORTED = 0x8,
};

struct GestureData {
    qxGstrxEvent event;
    uint32_t flags;
    uint32_t reserved;
    int32_t shake_count[3];
    int32_t reported_count[3];
    float yaw_rotation;
    MultiTapData* multi_tap;
};
extern GestureData qxGstrxData;

// Tap detection.
MultiTapData* QXGstrMultiTapOpen(void);
uint8_t QXGstrMultiTapReset(MultiTapData* state);
uint8_t QXGstrMultiTapSetParams(MultiTapData* state, const GestureParams* params);
void QXGstrMultiTapClose(MultiTapData* state);
void TapResetInterp(void);
int32_t DetectTap(const float v[6]);
uint8_t DetectSingleTap(MultiTapData* state, const int32_t x[3], int32_t out[3]);
int32_t DetectMultiTaps(MultiTapData* state, int32_t step_us, const int32_t values[3], float m,
    float r, TapResult* out);
// The multi-tap parameters follow the gesture parameters.
void gesture_refresh_multi_tap(void);

// Gesture detection.
qxerror_t UpdateGestures(void);
void ShakeReset(uint16_t type);
void GestureResetInterp(void);
int FIFOFindBeginning(const uint8_t* buf, int length, int packet_size);
// Resets the shakes of an axis mask (7 also resets the interpolators).
void gesture_reset_shakes(uint32_t axis_mask);
void gesture_detect_init(void);

// A float stored in a 16-bit event field as the phone's processor does it: converted to a
// 32-bit integer toward zero, saturating (not-a-number gives 0), of which the low 16 bits are
// kept.
int16_t gesture_float_to_s16(float value);

#endif
