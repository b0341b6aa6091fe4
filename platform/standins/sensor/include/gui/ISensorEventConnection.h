// One client's connection to the sensor service: which sensors it has enabled, at what rate,
// and the events queued for it. Events travel over the connection's own calls (a non-blocking
// read and a bounded wait) rather than a shared channel.
#ifndef ZJX_PLATFORM_GUI_ISENSOREVENTCONNECTION_H
#define ZJX_PLATFORM_GUI_ISENSOREVENTCONNECTION_H

#include <android/sensor.h>
#include <binder/IInterface.h>
#include <stdint.h>
#include <sys/types.h>
#include <utils/Timers.h>

namespace android {

class ISensorEventConnection : public IInterface {
public:
    DECLARE_META_INTERFACE(SensorEventConnection)

    // Most events one readEvents call hands back.
    enum { MAX_EVENTS_PER_READ = 64 };

    virtual status_t enableDisable(int32_t handle, bool enabled) = 0;
    virtual status_t setEventRate(int32_t handle, nsecs_t ns) = 0;
    // Takes up to count queued events: their number, or WOULD_BLOCK when none is queued.
    virtual ssize_t readEvents(ASensorEvent* events, size_t count) = 0;
    // NO_ERROR as soon as an event is queued, TIMED_OUT when none came within timeoutMs.
    virtual status_t waitForEvent(int32_t timeoutMs) = 0;

    enum {
        ENABLE_DISABLE = IBinder::FIRST_CALL_TRANSACTION,
        SET_EVENT_RATE,
        READ_EVENTS,
        WAIT_FOR_EVENT,
    };
};

class BnSensorEventConnection : public BnInterface<ISensorEventConnection> {
public:
    virtual status_t onTransact(
        uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);
};

// Explicit parcel form of one event: the 26 little-endian 32-bit words of its layout (the
// timestamp as one int64), payload words copied bit for bit.
status_t sensor_event_write(Parcel* parcel, const ASensorEvent& event);
status_t sensor_event_read(const Parcel& parcel, ASensorEvent* event);

} // namespace android

#endif
