// The sensor service interface: proxy and server-side unpacking, including the motion
// daemon's two extension operations.
#include <binder/Parcel.h>
#include <gui/ISensorServer.h>

namespace android {

namespace {

// A sensor list is short; a longer count in a reply means the reply is garbled.
constexpr int32_t kMaxSensors = 1024;

class BpSensorServer : public BpInterface<ISensorServer> {
public:
    explicit BpSensorServer(const sp<IBinder>& impl) : BpInterface<ISensorServer>(impl) { }

    Vector<Sensor> getSensorList() override
    {
        Vector<Sensor> list;
        Parcel reply;
        if (call(GET_SENSOR_LIST, &reply) != NO_ERROR)
            return list;
        int32_t count = 0;
        if (reply.readInt32(&count) != NO_ERROR || count < 0 || count > kMaxSensors)
            return list;
        for (int32_t i = 0; i < count; ++i) {
            Sensor sensor;
            if (sensor.readFromParcel(reply) != NO_ERROR)
                break;
            list.add(sensor);
        }
        return list;
    }

    sp<ISensorEventConnection> createSensorEventConnection() override
    {
        return interface_cast<ISensorEventConnection>(
            callForBinder(CREATE_SENSOR_EVENT_CONNECTION));
    }

    sp<IQxrSysConnection> getQxrSysConnection() override
    {
        return interface_cast<IQxrSysConnection>(callForBinder(GET_QXR_SYS_CONNECTION));
    }

    sp<IQxrConnection> getQxrConnection() override
    {
        return interface_cast<IQxrConnection>(callForBinder(GET_QXR_CONNECTION));
    }

private:
    status_t call(uint32_t code, Parcel* reply)
    {
        Parcel data;
        data.writeInterfaceToken(ISensorServer::getInterfaceDescriptor());
        return remote()->transact(code, data, reply);
    }

    sp<IBinder> callForBinder(uint32_t code)
    {
        Parcel reply;
        if (call(code, &reply) != NO_ERROR)
            return NULL;
        return reply.readStrongBinder();
    }
};

} // namespace

IMPLEMENT_META_INTERFACE(SensorServer, "android.gui.SensorServer");

status_t BnSensorServer::onTransact(
    uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    switch (code) {
    case GET_SENSOR_LIST: {
        CHECK_INTERFACE(ISensorServer, data, reply);
        Vector<Sensor> list = getSensorList();
        reply->writeInt32(static_cast<int32_t>(list.size()));
        for (size_t i = 0; i < list.size(); ++i)
            list[i].writeToParcel(reply);
        return reply->errorCheck();
    }
    case CREATE_SENSOR_EVENT_CONNECTION: {
        CHECK_INTERFACE(ISensorServer, data, reply);
        sp<ISensorEventConnection> connection = createSensorEventConnection();
        return reply->writeStrongBinder(
            connection != NULL ? IInterface::asBinder(connection) : sp<IBinder>());
    }
    case GET_QXR_SYS_CONNECTION: {
        CHECK_INTERFACE(ISensorServer, data, reply);
        sp<IQxrSysConnection> connection = getQxrSysConnection();
        return reply->writeStrongBinder(
            connection != NULL ? IInterface::asBinder(connection) : sp<IBinder>());
    }
    case GET_QXR_CONNECTION: {
        CHECK_INTERFACE(ISensorServer, data, reply);
        sp<IQxrConnection> connection = getQxrConnection();
        return reply->writeStrongBinder(
            connection != NULL ? IInterface::asBinder(connection) : sp<IBinder>());
    }
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

} // namespace android
