// The process's client of the sensor service: finds "sensorservice" (waiting for it, as the
// platform does, every 250 ms), lists its sensors and creates event queues.
#ifndef ZJX_PLATFORM_GUI_SENSORMANAGER_H
#define ZJX_PLATFORM_GUI_SENSORMANAGER_H

#include <gui/ISensorServer.h>
#include <gui/Sensor.h>
#include <gui/SensorEventQueue.h>
#include <utils/Mutex.h>
#include <utils/Singleton.h>
#include <utils/Vector.h>

namespace android {

class SensorManager : public Singleton<SensorManager> {
public:
    SensorManager();
    ~SensorManager();

    // The sensor list; blocks until the service is registered.
    Vector<Sensor> getSensorList();
    // A new event queue, or null when the service refused the connection.
    sp<SensorEventQueue> createEventQueue();

private:
    status_t assertStateLocked();

    Mutex mLock;
    sp<ISensorServer> mSensorServer;
};

// The sensor service, looked up every 250 ms until it is registered.
sp<ISensorServer> sensor_service_wait();

} // namespace android

#endif
