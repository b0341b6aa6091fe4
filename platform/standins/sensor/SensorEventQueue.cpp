// An application's sensor event queue over its connection to the sensor service.
#include <gui/SensorEventQueue.h>
#include <utils/Timers.h>

namespace android {

namespace {
// One wait call on the service stays short, so a service that goes away is noticed.
constexpr int32_t kWaitSliceMs = 1000;
} // namespace

SensorEventQueue::SensorEventQueue(const sp<ISensorEventConnection>& connection)
    : mSensorEventConnection(connection)
{ }

SensorEventQueue::~SensorEventQueue() { }

ssize_t SensorEventQueue::read(ASensorEvent* events, size_t numEvents)
{
    if (numEvents == 0)
        return BAD_VALUE;
    ssize_t n = mSensorEventConnection->readEvents(events, numEvents);
    return n == 0 ? static_cast<ssize_t>(WOULD_BLOCK) : n;
}

status_t SensorEventQueue::waitForEvent() const
{
    for (;;) {
        status_t err = mSensorEventConnection->waitForEvent(kWaitSliceMs);
        if (err != TIMED_OUT)
            return err;
    }
}

status_t SensorEventQueue::enableSensor(int32_t handle, int32_t us) const
{
    status_t err = mSensorEventConnection->enableDisable(handle, true);
    if (err == NO_ERROR)
        err = setEventRate(handle, us2ns(us));
    return err;
}

status_t SensorEventQueue::disableSensor(int32_t handle) const
{
    return mSensorEventConnection->enableDisable(handle, false);
}

status_t SensorEventQueue::setEventRate(int32_t handle, nsecs_t ns) const
{
    return mSensorEventConnection->setEventRate(handle, ns);
}

} // namespace android
