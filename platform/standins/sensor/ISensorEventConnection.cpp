// A client's event connection to the sensor service: proxy, server-side unpacking, and the
// explicit parcel form of one sensor event.
#include <binder/Parcel.h>
#include <gui/ISensorEventConnection.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

namespace android {

namespace {

// Payload and trailing words of the event layout, copied bit for bit.
constexpr size_t kDataWords = 16;
constexpr size_t kTrailingWords = 4;
static_assert(offsetof(ASensorEvent, timestamp) == 16, "timestamp follows four int32 words");
static_assert(offsetof(ASensorEvent, data) == 24, "payload follows the timestamp");
static_assert(offsetof(ASensorEvent, reserved1) == 24 + 4 * kDataWords, "trailer after payload");

class BpSensorEventConnection : public BpInterface<ISensorEventConnection> {
public:
    explicit BpSensorEventConnection(const sp<IBinder>& impl)
        : BpInterface<ISensorEventConnection>(impl)
    { }

    status_t enableDisable(int32_t handle, bool enabled) override
    {
        Parcel data, reply;
        data.writeInterfaceToken(ISensorEventConnection::getInterfaceDescriptor());
        data.writeInt32(handle);
        data.writeInt32(enabled ? 1 : 0);
        return callForStatus(ENABLE_DISABLE, data, &reply);
    }

    status_t setEventRate(int32_t handle, nsecs_t ns) override
    {
        Parcel data, reply;
        data.writeInterfaceToken(ISensorEventConnection::getInterfaceDescriptor());
        data.writeInt32(handle);
        data.writeInt64(ns);
        return callForStatus(SET_EVENT_RATE, data, &reply);
    }

    ssize_t readEvents(ASensorEvent* events, size_t count) override
    {
        const size_t asked = std::min<size_t>(count, MAX_EVENTS_PER_READ);
        Parcel data, reply;
        data.writeInterfaceToken(ISensorEventConnection::getInterfaceDescriptor());
        data.writeInt32(static_cast<int32_t>(asked));
        status_t err = remote()->transact(READ_EVENTS, data, &reply);
        if (err != NO_ERROR)
            return err;
        int32_t result = 0;
        err = reply.readInt32(&result);
        if (err != NO_ERROR)
            return err;
        if (result <= 0)
            return result;
        if (static_cast<size_t>(result) > asked)
            return BAD_VALUE;
        for (int32_t i = 0; i < result; ++i) {
            err = sensor_event_read(reply, &events[i]);
            if (err != NO_ERROR)
                return err;
        }
        return result;
    }

    status_t waitForEvent(int32_t timeoutMs) override
    {
        Parcel data, reply;
        data.writeInterfaceToken(ISensorEventConnection::getInterfaceDescriptor());
        data.writeInt32(timeoutMs);
        return callForStatus(WAIT_FOR_EVENT, data, &reply);
    }

private:
    status_t callForStatus(uint32_t code, const Parcel& data, Parcel* reply)
    {
        status_t err = remote()->transact(code, data, reply);
        if (err != NO_ERROR)
            return err;
        int32_t result = 0;
        err = reply->readInt32(&result);
        return err != NO_ERROR ? err : result;
    }
};

} // namespace

IMPLEMENT_META_INTERFACE(SensorEventConnection, "android.gui.SensorEventConnection");

status_t BnSensorEventConnection::onTransact(
    uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    switch (code) {
    case ENABLE_DISABLE: {
        CHECK_INTERFACE(ISensorEventConnection, data, reply);
        int32_t handle = 0, enabled = 0;
        if (data.readInt32(&handle) != NO_ERROR || data.readInt32(&enabled) != NO_ERROR) {
            return BAD_VALUE;
        }
        return reply->writeInt32(enableDisable(handle, enabled != 0));
    }
    case SET_EVENT_RATE: {
        CHECK_INTERFACE(ISensorEventConnection, data, reply);
        int32_t handle = 0;
        int64_t ns = 0;
        if (data.readInt32(&handle) != NO_ERROR || data.readInt64(&ns) != NO_ERROR) {
            return BAD_VALUE;
        }
        return reply->writeInt32(setEventRate(handle, ns));
    }
    case READ_EVENTS: {
        CHECK_INTERFACE(ISensorEventConnection, data, reply);
        int32_t asked = 0;
        if (data.readInt32(&asked) != NO_ERROR || asked < 0 || asked > MAX_EVENTS_PER_READ) {
            return BAD_VALUE;
        }
        ASensorEvent events[MAX_EVENTS_PER_READ];
        ssize_t n = readEvents(events, static_cast<size_t>(asked));
        if (n > asked)
            n = BAD_VALUE;
        reply->writeInt32(static_cast<int32_t>(n));
        for (ssize_t i = 0; i < n; ++i)
            sensor_event_write(reply, events[i]);
        return reply->errorCheck();
    }
    case WAIT_FOR_EVENT: {
        CHECK_INTERFACE(ISensorEventConnection, data, reply);
        int32_t timeoutMs = 0;
        if (data.readInt32(&timeoutMs) != NO_ERROR)
            return BAD_VALUE;
        return reply->writeInt32(waitForEvent(timeoutMs));
    }
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

status_t sensor_event_write(Parcel* parcel, const ASensorEvent& event)
{
    uint32_t data[kDataWords];
    memcpy(data, event.data, sizeof data);
    parcel->writeInt32(event.version);
    parcel->writeInt32(event.sensor);
    parcel->writeInt32(event.type);
    parcel->writeInt32(event.reserved0);
    parcel->writeInt64(event.timestamp);
    for (uint32_t word : data)
        parcel->writeInt32(static_cast<int32_t>(word));
    for (int32_t word : event.reserved1)
        parcel->writeInt32(word);
    return parcel->errorCheck();
}

status_t sensor_event_read(const Parcel& parcel, ASensorEvent* event)
{
    ASensorEvent in;
    memset(&in, 0, sizeof in);
    status_t err = parcel.readInt32(&in.version);
    if (err == NO_ERROR)
        err = parcel.readInt32(&in.sensor);
    if (err == NO_ERROR)
        err = parcel.readInt32(&in.type);
    if (err == NO_ERROR)
        err = parcel.readInt32(&in.reserved0);
    if (err == NO_ERROR)
        err = parcel.readInt64(&in.timestamp);
    uint32_t data[kDataWords] = {};
    for (size_t i = 0; err == NO_ERROR && i < kDataWords; ++i) {
        int32_t word = 0;
        err = parcel.readInt32(&word);
        data[i] = static_cast<uint32_t>(word);
    }
    for (size_t i = 0; err == NO_ERROR && i < kTrailingWords; ++i) {
        err = parcel.readInt32(&in.reserved1[i]);
    }
    if (err != NO_ERROR)
        return err;
    memcpy(in.data, data, sizeof data);
    *event = in;
    return NO_ERROR;
}

} // namespace android
