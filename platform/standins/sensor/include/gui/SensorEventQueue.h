// An application's queue of sensor events: reads what the service has queued for this
// client, waits for more, and switches sensors on and off at a given rate.
#ifndef ZJX_PLATFORM_GUI_SENSOREVENTQUEUE_H
#define ZJX_PLATFORM_GUI_SENSOREVENTQUEUE_H

#include <android/sensor.h>
#include <gui/ISensorEventConnection.h>
#include <sys/types.h>
#include <utils/RefBase.h>

namespace android {

class SensorEventQueue : public RefBase {
public:
    explicit SensorEventQueue(const sp<ISensorEventConnection>& connection);
    virtual ~SensorEventQueue();

    // Number of events read (at least 1), WOULD_BLOCK when none is ready, or an error.
    ssize_t read(ASensorEvent* events, size_t numEvents);
    // Blocks until an event is ready (NO_ERROR) or the service fails (its error).
    status_t waitForEvent() const;

    // Enables the sensor and sets its delay between events, in microseconds.
    status_t enableSensor(int32_t handle, int32_t us) const;
    status_t disableSensor(int32_t handle) const;
    status_t setEventRate(int32_t handle, nsecs_t ns) const;

    sp<ISensorEventConnection> getConnection() const { return mSensorEventConnection; }

private:
    sp<ISensorEventConnection> mSensorEventConnection;
};

} // namespace android

#endif
