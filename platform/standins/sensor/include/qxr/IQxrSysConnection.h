// The motion daemon's system operations as other processes reach them: sensor biases, the
// sensor selection, the bias update mode, calibration reset and self test, in the daemon's
// declaration order, each answering an int.
#ifndef ZJX_PLATFORM_QXR_IQXRSYSCONNECTION_H
#define ZJX_PLATFORM_QXR_IQXRSYSCONNECTION_H

#include <binder/IInterface.h>
#include <stddef.h>
#include <stdint.h>

namespace android {

class IQxrSysConnection : public IInterface {
public:
    DECLARE_META_INTERFACE(QxrSysConnection)

    // biases gets up to count values.
    virtual int getBiases(float* biases, size_t count) = 0;
    virtual int setBiases(const float* biases, size_t count) = 0;
    virtual int setSensors(uint32_t mask) = 0;
    // words gets up to count 32-bit words.
    virtual int getSensors(uint32_t* words, size_t count) = 0;
    virtual int setBiasUpdateFunc(uint32_t mode) = 0;
    virtual int resetCal() = 0;
    virtual int selfTest() = 0;

    enum {
        GET_BIASES = IBinder::FIRST_CALL_TRANSACTION,
        SET_BIASES,
        SET_SENSORS,
        GET_SENSORS,
        SET_BIAS_UPDATE_FUNC,
        RESET_CAL,
        SELF_TEST,
    };

    // Largest array one call carries, in elements.
    enum { MAX_ELEMENTS = 1 << 16 };
};

class BnQxrSysConnection : public BnInterface<IQxrSysConnection> {
public:
    virtual status_t onTransact(
        uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);
};

} // namespace android

#endif
