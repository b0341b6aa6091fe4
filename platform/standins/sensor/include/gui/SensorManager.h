// The process's client of the sensor service: finds "sensorservice" (looking again every
// 250 ms, for at most 5 s of protocol time on each call until it is found), lists its sensors and
// creates event queues.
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

    // The sensor list; empty when the service is not registered within the wait.
    Vector<Sensor> getSensorList();
    // A new event queue, or null when the service is not registered within the wait or refused
    // the connection.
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
