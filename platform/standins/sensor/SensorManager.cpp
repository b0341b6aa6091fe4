// The process's client of the sensor service.
#include <binder/IServiceManager.h>
#include <gui/SensorManager.h>
#include <unistd.h>

namespace android {

ANDROID_SINGLETON_STATIC_INSTANCE(SensorManager)

sp<ISensorServer> sensor_service_wait()
{
    const String16 name("sensorservice");
    for (;;) {
        sp<IServiceManager> sm = defaultServiceManager();
        sp<IBinder> binder = sm != NULL ? sm->getService(name) : NULL;
        if (binder != NULL)
            return interface_cast<ISensorServer>(binder);
        usleep(250 * 1000);
    }
}

SensorManager::SensorManager() { }

SensorManager::~SensorManager() { }

status_t SensorManager::assertStateLocked()
{
    if (mSensorServer == NULL)
        mSensorServer = sensor_service_wait();
    return NO_ERROR;
}

Vector<Sensor> SensorManager::getSensorList()
{
    Mutex::Autolock _l(mLock);
    assertStateLocked();
    return mSensorServer->getSensorList();
}

sp<SensorEventQueue> SensorManager::createEventQueue()
{
    Mutex::Autolock _l(mLock);
    assertStateLocked();
    sp<ISensorEventConnection> connection = mSensorServer->createSensorEventConnection();
    if (connection == NULL)
        return NULL;
    return new SensorEventQueue(connection);
}

} // namespace android
