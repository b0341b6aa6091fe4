// The sensor service ("sensorservice"): the sensor list and event connections, followed by
// the two operations the motion daemon adds to it, which hand out the daemon's own
// connections (null when no motion daemon runs).
#ifndef ZJX_PLATFORM_GUI_ISENSORSERVER_H
#define ZJX_PLATFORM_GUI_ISENSORSERVER_H

#include <binder/IInterface.h>
#include <gui/ISensorEventConnection.h>
#include <gui/Sensor.h>
#include <qxr/IQxrConnection.h>
#include <qxr/IQxrSysConnection.h>
#include <utils/Vector.h>

namespace android {

class ISensorServer : public IInterface {
public:
    DECLARE_META_INTERFACE(SensorServer)

    virtual Vector<Sensor> getSensorList() = 0;
    virtual sp<ISensorEventConnection> createSensorEventConnection() = 0;
    // Motion daemon extension.
    virtual sp<IQxrSysConnection> getQxrSysConnection() = 0;
    virtual sp<IQxrConnection> getQxrConnection() = 0;

    enum {
        GET_SENSOR_LIST = IBinder::FIRST_CALL_TRANSACTION,
        CREATE_SENSOR_EVENT_CONNECTION,
        GET_QXR_SYS_CONNECTION,
        GET_QXR_CONNECTION,
    };
};

class BnSensorServer : public BnInterface<ISensorServer> {
public:
    virtual status_t onTransact(
        uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);
};

} // namespace android

#endif
