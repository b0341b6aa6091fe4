// Every interrupt source of the processor from one mask, and the feeding of an accelerometer
// that sits on the host's serial bus: the host reads it at most every 20 ms and writes the
// sample into the processor's memory, once the processor's program has been patched to take it.
#include "orient_internal.h"
#include "qxplatform.h"
#include "qxr_gesture.h"
#include "qxr_log.h"

namespace {

uint32_t lastFeedTime;

qxerror_t QXSetupDmpI2cBus()
{
    if (QXDLGetCfg()->accel.bus == 1)
        return QX_SUCCESS;
    static const uint8_t k18[15] = {
        0xC1, 0xC2, 0xC4, 0x81, 0xA0, 0x90, 0xF9, 0x2C, 0x8A, 0x97, 0x0C, 0x2C, 0xC0, 0x90, 0xD8};
    static const uint8_t k17[18] = {0x97, 0xC1, 0xA8, 0x8A, 0xFB, 0x69, 0xD9, 0xF9, 0xC5, 0xAA,
        0x48, 0x6C, 0x4C, 0x2E, 0xD8, 0xC0, 0xC4, 0xFE};
    (void)QXDLSetMemoryVXN(18, sizeof k18, k18);
    qxerror_t r = QXDLSetMemoryVXN(17, sizeof k17, k17);
    if (r != QX_SUCCESS)
        QXR_LOG_RESULT(nullptr, r);
    return r;
}

qxerror_t QXPrimaryBusAccelReadData(int16_t sample[3])
{
    const qxdl_accel& a = QXDLGetCfg()->accel;
    if (a.read_length >= 7) {
        QXR_LOG_RESULT(nullptr, QXR_ERROR_READ_LENGTH);
        return QXR_ERROR_READ_LENGTH;
    }
    uint8_t b[6] = {};
    QXR_RETURN_IF_ERROR(
        nullptr, QXSLSerialRead(QXSerialGetHandle(), a.address, a.reg, a.read_length, b));
    for (int i = 0; i < 3; ++i) {
        uint8_t lo, hi;
        if (a.endian == 1) {
            lo = b[2 * i];
            hi = b[2 * i + 1];
        } else if (a.endian == 0) {
            hi = b[2 * i];
            lo = b[2 * i + 1];
        } else {
            return QXR_ERROR_NOT_OPEN;
        }
        sample[i] = static_cast<int16_t>(static_cast<int8_t>(hi) * 256 + lo);
    }
    return QX_SUCCESS;
}

} // namespace

qxerror_t QXPrimaryBusAccelCallback(void)
{
    uint32_t now = QXOSGetTickCount();
    if (QXDLGetCfg()->accel.bus == 1 || now - lastFeedTime <= 20)
        return QX_SUCCESS;
    int16_t s[3];
    qxerror_t r = QXPrimaryBusAccelReadData(s);
    if (r != QX_SUCCESS)
        return r;
    uint8_t consumed = 1;
    if (QXDLGetMemoryVXN(84, 1, &consumed) != QX_SUCCESS || consumed != 0)
        return QX_SUCCESS;
    lastFeedTime = now;
    uint8_t b[8];
    for (int i = 0; i < 3; ++i) {
        b[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s[i]) >> 8);
        b[2 * i + 1] = static_cast<uint8_t>(s[i]);
    }
    b[6] = 0;
    b[7] = 1;
    return QXDLSetMemoryVXN(83, sizeof b, b);
}

extern "C" {

qxerror_t QXSetInterrupts(uint32_t mask)
{
    if (QXGetState() < QX_STATE_OPENED)
        return QX_ERROR_SM_TRANSITION;
    if (mask > 0x7F)
        return QX_ERROR_INVALID_PARAMETER;
    if (mask == 0)
        QXR_RETURN_IF_ERROR(nullptr, QXDLCfgInt(QX_INT_NONE));
    auto on = [mask](uint32_t bit) { return static_cast<uint8_t>((mask & bit) ? 1 : 0); };
    QXR_RETURN_IF_ERROR(nullptr, QXSetFifoInterrupt(on(0x02)));
    QXR_RETURN_IF_ERROR(nullptr, QXSetMotionInterrupt(on(0x01)));
    QXR_RETURN_IF_ERROR(nullptr, QXSetTapInterrupt(on(0x04)));
    QXR_RETURN_IF_ERROR(nullptr, QXSetOrientationInterrupt(on(0x08)));
    QXR_RETURN_IF_ERROR(nullptr, QXSetShakePitchInterrupt(on(0x10)));
    QXR_RETURN_IF_ERROR(nullptr, QXSetShakeRollInterrupt(on(0x20)));
    QXR_RETURN_IF_ERROR(nullptr, QXSetShakeYawInterrupt(on(0x40)));
    return QX_SUCCESS;
}

qxerror_t QXPrimaryBusAccel(uint8_t on)
{
    if (on) {
        QXR_RETURN_IF_ERROR(nullptr, QXSetupDmpI2cBus());
        QXR_RETURN_IF_ERROR(nullptr, RegisterHighRateProcess(QXPrimaryBusAccelCallback));
        return QX_SUCCESS;
    }
    QXR_RETURN_IF_ERROR(nullptr, UnRegisterHighRateProcess(QXPrimaryBusAccelCallback));
    return QX_SUCCESS;
}

} // extern "C"
