// The process's client of the sensor service.
#include <binder/IServiceManager.h>
#include <gui/SensorManager.h>
#include <poll.h>
#include <zjx/base/clock.h>

#include <chrono>

namespace android {

ANDROID_SINGLETON_STATIC_INSTANCE(SensorManager)

namespace {

constexpr int kLookAgainMs = 250;
// How long the manager waits for a service that is not registered before it reports it missing.
constexpr std::chrono::milliseconds kServiceWait{5000};

// The service, or null when it is not registered by the deadline (none: wait for ever).
sp<ISensorServer> look_up(const zjx::Clock::time_point* deadline)
{
    const String16 name("sensorservice");
    for (;;) {
        sp<IServiceManager> sm = defaultServiceManager();
        sp<IBinder> binder = sm != NULL ? sm->getService(name) : NULL;
        if (binder != NULL)
            return interface_cast<ISensorServer>(binder);
        if (deadline != nullptr && zjx::now() >= *deadline)
            return NULL;
        poll(nullptr, 0, zjx::real_wait_ms(kLookAgainMs));
    }
}

} // namespace

sp<ISensorServer> sensor_service_wait() { return look_up(nullptr); }

SensorManager::SensorManager() { }

SensorManager::~SensorManager() { }

status_t SensorManager::assertStateLocked()
{
    if (mSensorServer == NULL) {
        const zjx::Clock::time_point deadline = zjx::now() + kServiceWait;
        mSensorServer = look_up(&deadline);
    }
    return mSensorServer != NULL ? NO_ERROR : NO_INIT;
}

Vector<Sensor> SensorManager::getSensorList()
{
    Mutex::Autolock _l(mLock);
    if (assertStateLocked() != NO_ERROR)
        return Vector<Sensor>();
    return mSensorServer->getSensorList();
}

sp<SensorEventQueue> SensorManager::createEventQueue()
{
    Mutex::Autolock _l(mLock);
    if (assertStateLocked() != NO_ERROR)
        return NULL;
    sp<ISensorEventConnection> connection = mSensorServer->createSensorEventConnection();
    if (connection == NULL)
        return NULL;
    return new SensorEventQueue(connection);
}

} // namespace android
