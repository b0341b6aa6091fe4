// Gesture configuration and control: which gestures are detected, their thresholds and times,
// the processor's tap and shake interrupts and thresholds, enabling gesture processing and
// sharing tap detection with the pedometer.
#include "gesture_internal.h"
#include "qxr_log.h"

#include <cstring>

GestureParams gestureParams = {{2046, 2046, 2046}, 40, 200, 3, 2, 0, 0, {3, 3, 3},
    {4.0f, 4.0f, 4.0f}, {1000.0f, 1000.0f, 1000.0f},
    {2, 2, 2, 1.5f, 1.501f, 1.502f, 0.1f, 0.1f, 0.1f}, 160, 160, 70.0f, 10, 0, nullptr, nullptr, 0};
uint16_t gPedometerGestureInfo;

namespace {

enum {
    KEY_ROLL_SHAKE_INT = 0,
    KEY_PITCH_SHAKE_INT = 1,
    KEY_YAW_SHAKE_INT = 2,
    KEY_TAP_INT = 4,
    KEY_QUANT_13 = 13,
    KEY_QUANT_14 = 14,
    KEY_QUANT_15 = 15,
    KEY_QUANT_16 = 16,
    KEY_QUANT_73 = 73,
    KEY_QUANT_74 = 74,
    KEY_QUANT_80 = 80,
    KEY_TAP_TIME = 102,
    KEY_TAP_THRESH_X = 103,
    KEY_PITCH_SHAKE_THRESH = 106,
    KEY_ROLL_SHAKE_THRESH = 107,
    KEY_YAW_SHAKE_THRESH = 108,
};

constexpr uint8_t kOn = 0xFE, kOff = 0xD8;

bool opened() { return QXGetState() >= QX_STATE_OPENED; }
bool started() { return QXGetState() == QX_STATE_STARTED; }

qxerror_t write_u16(uint16_t key, uint32_t value)
{
    uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return QXDLSetMemoryVXN(key, 2, b);
}

qxerror_t write_u32(uint16_t key, uint32_t value)
{
    uint8_t b[4];
    Long32ToBig8(static_cast<int32_t>(value), b);
    return QXDLSetMemoryVXN(key, 4, b);
}

// Axis code of the shake operations to the axis index (roll 0, pitch 1, yaw 2); -1 otherwise.
int axis_of_code(uint32_t code)
{
    switch (code) {
    case 1:
        return 1;
    case 2:
        return 0;
    case 4:
        return 2;
    default:
        return -1;
    }
}

qxerror_t set_interrupt(uint32_t bit, uint16_t key, uint8_t on)
{
    if (on) {
        QXR_RETURN_IF_ERROR(nullptr, QXDLCfgInt(QX_INT_DMP));
        qxxData.interrupt_mask |= bit;
    } else {
        qxxData.interrupt_mask &= ~bit;
        if (qxxData.interrupt_mask == 0)
            QXR_RETURN_IF_ERROR(nullptr, QXDLCfgInt(QX_INT_NONE));
    }
    uint8_t b = on ? kOn : kOff;
    QXR_RETURN_IF_ERROR(nullptr, QXDLSetMemoryVXN(key, 1, &b));
    return QX_SUCCESS;
}

qxerror_t write_tap_settings()
{
    QXR_RETURN_IF_ERROR(nullptr, write_u16(KEY_TAP_TIME, gestureParams.tap_time));
    for (int a = 0; a < 3; ++a)
        QXR_RETURN_IF_ERROR(nullptr,
            write_u16(static_cast<uint16_t>(KEY_TAP_THRESH_X + a), gestureParams.tap_thresh[a]));
    return QX_SUCCESS;
}

void reset_interpolators()
{
    GestureResetInterp();
    TapResetInterp();
}

// Switches the processor's tap path by the FIFO rate: above 7 the processor quantises the
// acceleration itself, otherwise it sends the samples that the host interpolates.
qxerror_t QXGestureTapSetQuantized()
{
    uint8_t d = QXGetFIFORate();
    if (d > 7) {
        uint8_t zeros[32] = {};
        QXR_RETURN_IF_ERROR(nullptr, QXDLSetMemoryVXN(KEY_QUANT_80, sizeof zeros, zeros));
        const uint8_t path[3] = {0x2C, 0x4C, 0x6C};
        QXR_RETURN_IF_ERROR(nullptr, QXDLSetMemoryVXN(KEY_QUANT_14, 3, path));
        uint16_t from = QXDLGetAddress(KEY_QUANT_13), to = QXDLGetAddress(KEY_QUANT_15);
        if (from == QX_NO_ADDRESS || to == QX_NO_ADDRESS || to < from) {
            QXR_LOG_RESULT(nullptr, QXR_ERROR_NOT_OPEN);
            return QXR_ERROR_NOT_OPEN;
        }
        uint8_t fill[QX_MEMORY_SIZE];
        std::memset(fill, kOff, to - from);
        QXR_RETURN_IF_ERROR(
            nullptr, QXDLSetMemoryVXN(KEY_QUANT_13, static_cast<uint16_t>(to - from), fill));
        if (gestureParams.quant_mask != 224) {
            QXR_RETURN_IF_ERROR(
                nullptr, FIFOSendQuantAccel(static_cast<uint16_t>(gestureParams.quant_mask), 0));
            QXR_RETURN_IF_ERROR(nullptr, FIFOSendQuantAccel(224, 512));
            gestureParams.quant_mask = 224;
        }
        uint8_t original[6];
        QXR_RETURN_IF_ERROR(nullptr, QXDLGetMemoryVXNOriginal(KEY_QUANT_16, 6, original));
        QXR_RETURN_IF_ERROR(nullptr, QXDLSetMemoryVXN(KEY_QUANT_16, 6, original));
        return QX_SUCCESS;
    }
    uint8_t original[3];
    QXR_RETURN_IF_ERROR(nullptr, QXDLGetMemoryVXNOriginal(KEY_QUANT_14, 3, original));
    QXR_RETURN_IF_ERROR(nullptr, QXDLSetMemoryVXN(KEY_QUANT_14, 3, original));
    uint16_t from = QXDLGetAddress(KEY_QUANT_13), to = QXDLGetAddress(KEY_QUANT_15);
    if (from == QX_NO_ADDRESS || to == QX_NO_ADDRESS || to < from) {
        QXR_LOG_RESULT(nullptr, QXR_ERROR_NOT_OPEN);
        return QXR_ERROR_NOT_OPEN;
    }
    uint8_t range[QX_MEMORY_SIZE];
    QXR_RETURN_IF_ERROR(
        nullptr, QXDLGetMemoryVXNOriginal(KEY_QUANT_13, static_cast<uint16_t>(to - from), range));
    QXR_RETURN_IF_ERROR(
        nullptr, QXDLSetMemoryVXN(KEY_QUANT_13, static_cast<uint16_t>(to - from), range));
    QXR_RETURN_IF_ERROR(nullptr, write_u32(KEY_QUANT_73, 256));
    QXR_RETURN_IF_ERROR(nullptr, write_u32(KEY_QUANT_74, 0x1000000));
    uint32_t mask = (255u >> (7 - d)) << (7 - d);
    QXR_RETURN_IF_ERROR(
        nullptr, FIFOSendQuantAccel(static_cast<uint16_t>(gestureParams.quant_mask), 0));
    QXR_RETURN_IF_ERROR(nullptr, FIFOSendQuantAccel(static_cast<uint16_t>(mask), 512));
    gestureParams.quant_mask = mask;
    uint8_t b7[6];
    std::memset(b7, 0xB7, sizeof b7);
    QXR_RETURN_IF_ERROR(nullptr, QXDLSetMemoryVXN(KEY_QUANT_16, 6, b7));
    return QX_SUCCESS;
}

qxerror_t tap_state_callback(uint8_t new_state)
{
    if (new_state != QX_STATE_STARTED || !(gestureParams.gestures & QX_GESTURE_TAP))
        return QX_SUCCESS;
    TapResetInterp();
    QXR_RETURN_IF_ERROR(nullptr, QXGestureTapSetQuantized());
    if (qxGstrxData.multi_tap)
        QXGstrMultiTapReset(qxGstrxData.multi_tap);
    gestureParams.tap_holdoff = gestureParams.next_tap_time;
    return QX_SUCCESS;
}

qxerror_t shake_state_callback(uint8_t new_state)
{
    if (new_state == QX_STATE_STARTED && gestureParams.gestures != 0)
        gesture_reset_shakes(7);
    return QX_SUCCESS;
}

} // namespace

void gesture_refresh_multi_tap(void)
{
    if (qxGstrxData.multi_tap)
        QXGstrMultiTapSetParams(qxGstrxData.multi_tap, &gestureParams);
}

extern "C" {

qxerror_t QXGstrxInit(void)
{
    GestureParams& p = gestureParams;
    for (int a = 0; a < 3; ++a) {
        p.tap_thresh[a] = 2046;
        p.shake_thresh[a] = 4.0f;
    }
    p.tap_time = 40;
    p.next_tap_time = 200;
    p.max_taps = 3;
    p.interpolation = 2;
    p.quant_mask = 0;
    p.shake_func = 0;
    p.shake_time = 160;
    p.next_shake_time = 160;
    p.yaw_rotate_thresh = 70.0f;
    p.yaw_rotate_time = 10;
    p.gestures = 0;
    p.callback = nullptr;
    if (!(gPedometerGestureInfo & PED_INFO_PEDOMETER))
        p.ped_callback = nullptr;
    p.tap_holdoff = 0;
    std::memset(&qxGstrxData.event, 0, sizeof qxGstrxData.event);
    qxGstrxData.flags = 0;
    qxGstrxData.reserved = 0;
    for (int a = 0; a < 3; ++a)
        qxGstrxData.shake_count[a] = qxGstrxData.reported_count[a] = 0;
    qxGstrxData.yaw_rotation = 0;
    gesture_refresh_multi_tap();
    return QX_SUCCESS;
}

qxerror_t QXSetTapThreshByAxis(uint32_t mask, uint16_t threshold)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (mask > 7 || threshold > 0x8000)
        return QX_ERROR_INVALID_PARAMETER;
    if (qxxData.accel_sens == 0)
        return QX_ERROR_FEATURE_NOT_ENABLED;
    uint32_t divider = QXDLGetCfg()->divider + 1u;
    float f = static_cast<float>(0x20000000 / qxxData.accel_sens) * threshold / 1000.0f * divider;
    uint32_t v = static_cast<uint32_t>(f);
    for (int a = 0; a < 3; ++a) {
        if (!(mask & (1u << a)))
            continue;
        gestureParams.tap_thresh[a]
            = static_cast<uint16_t>(v / static_cast<uint32_t>(gestureParams.interpolation));
        QXR_RETURN_IF_ERROR(
            nullptr, write_u16(static_cast<uint16_t>(KEY_TAP_THRESH_X + a), v & 0xffff));
    }
    gesture_refresh_multi_tap();
    gPedometerGestureInfo |= PED_INFO_TAP_THRESH;
    return QX_SUCCESS;
}

qxerror_t QXSetTapTime(uint16_t ms)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    QXR_RETURN_IF_ERROR(nullptr, write_u16(KEY_TAP_TIME, ms / (QXDLGetCfg()->divider + 1u)));
    gestureParams.tap_time = ms;
    gesture_refresh_multi_tap();
    gPedometerGestureInfo |= PED_INFO_TAP_TIME;
    return QX_SUCCESS;
}

qxerror_t QXSetNextTapTime(uint16_t ms)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    gestureParams.next_tap_time = ms;
    gesture_refresh_multi_tap();
    gPedometerGestureInfo |= PED_INFO_NEXT_TAP_TIME;
    return QX_SUCCESS;
}

qxerror_t QXSetMaxTaps(uint16_t n)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    gestureParams.max_taps = n == 0 ? 3 : n;
    gesture_refresh_multi_tap();
    return QX_SUCCESS;
}

qxerror_t QXResetTap(void)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (!(gPedometerGestureInfo & PED_INFO_TAP_OPEN) || !qxGstrxData.multi_tap)
        return QX_ERROR_INVALID_PARAMETER;
    return QXGstrMultiTapReset(qxGstrxData.multi_tap);
}

qxerror_t QXSetTapShakeReject(float value)
{
    for (int i = 0; i < 6; ++i)
        gestureParams.shake_reject[i] = value;
    return QX_SUCCESS;
}

qxerror_t QXSetTapInterrupt(uint8_t on)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    return set_interrupt(0x04, KEY_TAP_INT, on);
}

qxerror_t QXSetShakePitchInterrupt(uint8_t on)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    return set_interrupt(0x10, KEY_PITCH_SHAKE_INT, on);
}

qxerror_t QXSetShakeRollInterrupt(uint8_t on)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    return set_interrupt(0x20, KEY_ROLL_SHAKE_INT, on);
}

qxerror_t QXSetShakeYawInterrupt(uint8_t on)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    return set_interrupt(0x40, KEY_YAW_SHAKE_INT, on);
}

qxerror_t QXSetShakeFunc(uint16_t func)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    gestureParams.shake_func = func;
    return QX_SUCCESS;
}

qxerror_t QXSetShakeThresh(uint16_t code, uint16_t t)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    int axis = axis_of_code(code);
    if (axis < 0)
        return QX_ERROR_INVALID_PARAMETER;
    float e = t / 256.0f;
    float divider = static_cast<float>(static_cast<uint8_t>(QXDLGetCfg()->divider + 1));
    uint32_t v = static_cast<uint32_t>(e * 536870.9375f * divider);
    uint16_t key = code == 1 ? KEY_PITCH_SHAKE_THRESH
        : code == 2          ? KEY_ROLL_SHAKE_THRESH
                             : KEY_YAW_SHAKE_THRESH;
    QXR_RETURN_IF_ERROR(nullptr, write_u16(key, v >> 16));
    gestureParams.shake_thresh[axis] = e;
    return QX_SUCCESS;
}

qxerror_t QXSetHardShakeThresh(uint16_t code, uint16_t t)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    int axis = axis_of_code(code);
    if (axis < 0)
        return QX_ERROR_INVALID_PARAMETER;
    gestureParams.hard_shake_thresh[axis] = t / 100.0f;
    return QX_SUCCESS;
}

qxerror_t QXSetShakeTime(uint16_t ms)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    gestureParams.shake_time = ms;
    return QX_SUCCESS;
}

qxerror_t QXSetNextShakeTime(uint16_t ms)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    gestureParams.next_shake_time = ms;
    return QX_SUCCESS;
}

qxerror_t QXSetMaxShakes(uint32_t mask, int32_t n)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (mask == 0 || mask > 7)
        return QX_ERROR_INVALID_PARAMETER;
    for (uint32_t code = 1; code <= 4; code <<= 1)
        if (mask & code)
            gestureParams.max_shakes[axis_of_code(code)] = static_cast<uint32_t>(n);
    return QX_SUCCESS;
}

qxerror_t QXResetShake(uint32_t mask)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (mask == 0 || mask > 7)
        return QX_ERROR_INVALID_PARAMETER;
    gesture_reset_shakes(mask);
    return QX_SUCCESS;
}

qxerror_t QXSetYawRotateThresh(uint16_t degrees)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    gestureParams.yaw_rotate_thresh = degrees;
    return QX_SUCCESS;
}

qxerror_t QXSetYawRotateTime(uint16_t ms)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    gestureParams.yaw_rotate_time = ms;
    return QX_SUCCESS;
}

qxerror_t QXGetYawRotation(int32_t* rotation)
{
    if (!started())
        return QX_ERROR_SM_TRANSITION;
    if (!rotation)
        return QX_ERROR_INVALID_PARAMETER;
    *rotation = static_cast<int32_t>(-qxGstrxData.yaw_rotation);
    return QX_SUCCESS;
}

qxerror_t QXSetGestures(uint16_t mask)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (mask > 31)
        return QX_ERROR_INVALID_PARAMETER;
    gestureParams.gestures = mask;
    if (mask & QX_GESTURE_TAP) {
        qxGstrxData.multi_tap = QXGstrMultiTapOpen();
        gPedometerGestureInfo |= PED_INFO_TAP_OPEN;
        QXR_RETURN_IF_ERROR(nullptr, write_tap_settings());
    } else {
        QXR_RETURN_IF_ERROR(
            nullptr, FIFOSendQuantAccel(static_cast<uint16_t>(gestureParams.quant_mask), 0));
        QXGstrMultiTapClose(qxGstrxData.multi_tap);
        qxGstrxData.multi_tap = nullptr;
        gPedometerGestureInfo &= ~PED_INFO_TAP_OPEN;
    }
    if (mask != 0)
        reset_interpolators();
    return QX_SUCCESS;
}

qxerror_t QXEnableGesture(void)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    gestureParams.gestures = 0;
    gesture_detect_init();
    QXR_RETURN_IF_ERROR(nullptr, RegisterHighRateProcess(UpdateGestures));
    QXR_RETURN_IF_ERROR(nullptr, QXStateRegisterCallback(shake_state_callback));
    QXR_RETURN_IF_ERROR(nullptr, QXStateRegisterCallback(tap_state_callback));
    QXR_RETURN_IF_ERROR(nullptr, FIFOSendQuaternion(512));
    QXR_RETURN_IF_ERROR(nullptr, FIFOSendGyro(QX_ALL_AXES, 256));
    QXR_RETURN_IF_ERROR(nullptr, FIFOSendLinearAccel(QX_ALL_AXES, 512));
    QXR_RETURN_IF_ERROR(nullptr, FIFOSendDMPPacketNumber(512));
    QXR_RETURN_IF_ERROR(nullptr, QXGstrxInit());
    gPedometerGestureInfo |= PED_INFO_APP_ENABLED;
    return QX_SUCCESS;
}

qxerror_t QXSetGestureCallback(qx_gesture_callback callback)
{
    gestureParams.callback = callback;
    return QX_SUCCESS;
}

qxerror_t QXDisableGesture(void)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (gPedometerGestureInfo & PED_INFO_PEDOMETER) {
        gPedometerGestureInfo &= ~PED_INFO_APP_ENABLED;
        return QX_SUCCESS;
    }
    QXR_RETURN_IF_ERROR(nullptr, UnRegisterHighRateProcess(UpdateGestures));
    QXR_RETURN_IF_ERROR(nullptr, QXStateUnRegisterCallback(shake_state_callback));
    QXR_RETURN_IF_ERROR(nullptr, QXStateUnRegisterCallback(tap_state_callback));
    gPedometerGestureInfo = 0;
    QXR_RETURN_IF_ERROR(nullptr, FIFOSendQuaternion(0));
    QXR_RETURN_IF_ERROR(nullptr, FIFOSendGyro(QX_ALL_AXES, 0));
    QXR_RETURN_IF_ERROR(nullptr, FIFOSendLinearAccel(QX_ALL_AXES, 0));
    QXR_RETURN_IF_ERROR(
        nullptr, FIFOSendQuantAccel(static_cast<uint16_t>(gestureParams.quant_mask), 0));
    QXR_RETURN_IF_ERROR(nullptr, FIFOSendDMPPacketNumber(0));
    return QX_SUCCESS;
}

qxerror_t QXSetGesturePedometer(qx_gesture_callback callback)
{
    gPedometerGestureInfo |= PED_INFO_PEDOMETER;
    if (!(gPedometerGestureInfo & PED_INFO_APP_ENABLED)) {
        QXR_RETURN_IF_ERROR(nullptr, QXEnableGesture());
        gPedometerGestureInfo &= ~PED_INFO_APP_ENABLED;
    }
    gestureParams.ped_callback = callback;
    if (!(gPedometerGestureInfo & PED_INFO_TAP_OPEN)) {
        QXR_RETURN_IF_ERROR(nullptr, QXSetGestures(QX_GESTURE_TAP));
        gPedometerGestureInfo &= ~PED_INFO_TAP_OPEN;
    }
    if (!(gPedometerGestureInfo & PED_INFO_TAP_THRESH)) {
        QXR_RETURN_IF_ERROR(nullptr, QXSetTapThreshByAxis(7, 100));
        gPedometerGestureInfo &= ~PED_INFO_TAP_THRESH;
    }
    if (!(gPedometerGestureInfo & PED_INFO_TAP_TIME)) {
        QXR_RETURN_IF_ERROR(nullptr, QXSetTapTime(160));
        gPedometerGestureInfo &= ~PED_INFO_TAP_TIME;
    }
    if (!(gPedometerGestureInfo & PED_INFO_NEXT_TAP_TIME)) {
        QXR_RETURN_IF_ERROR(nullptr, QXSetNextTapTime(400));
        gPedometerGestureInfo &= ~PED_INFO_NEXT_TAP_TIME;
    }
    return QX_SUCCESS;
}

qxerror_t QXDisableGesturePedometer(void)
{
    gPedometerGestureInfo &= ~PED_INFO_PEDOMETER;
    gestureParams.ped_callback = nullptr;
    if (!(gPedometerGestureInfo & PED_INFO_APP_ENABLED))
        return QXDisableGesture();
    return QX_SUCCESS;
}

qxerror_t QXGetGesture(qxGstrxEvent* out)
{
    if (!started())
        return QX_ERROR_SM_TRANSITION;
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    *out = qxGstrxData.event;
    return QX_SUCCESS;
}

qxerror_t QXGetGestureState(int32_t* out)
{
    if (!started())
        return QX_ERROR_SM_TRANSITION;
    if (!out)
        return QX_ERROR_INVALID_PARAMETER;
    *out = (qxGstrxData.flags & 0xF) ? 1 : 0;
    return QX_SUCCESS;
}

} // extern "C"
