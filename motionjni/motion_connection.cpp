// Finding the motion daemon's connections through "sensorservice" and keeping them.
#include "motion_connection.h"

#include <android/log.h>
#include <gui/SensorManager.h>

#include <mutex>

namespace android {

namespace {

std::mutex gQxrLock;
sp<IQxrConnection> gQxrConnection;

} // namespace

sp<IQxrConnection> get_qxr_binder()
{
    {
        std::lock_guard<std::mutex> lock(gQxrLock);
        if (gQxrConnection != NULL)
            return gQxrConnection;
    }
    // Looked up outside the lock: concurrent first calls may both ask, the last answer stays.
    sp<IQxrConnection> connection = sensor_service_wait()->getQxrConnection();
    {
        std::lock_guard<std::mutex> lock(gQxrLock);
        gQxrConnection = connection;
    }
    if (connection == NULL) {
        __android_log_print(ANDROID_LOG_ERROR, "GestureManager", "The qxrd is not published");
    }
    return connection;
}

} // namespace android

namespace {

std::mutex gSysLock;
android::sp<android::IQxrSysConnection> gSysConnection;

} // namespace

android::sp<android::IQxrSysConnection> get_sysapi_binder()
{
    using namespace android;
    __android_log_print(ANDROID_LOG_VERBOSE, "QxrSysApiJni", "get_sysapi_binder");
    sp<IQxrSysConnection> connection;
    {
        std::lock_guard<std::mutex> lock(gSysLock);
        connection = gSysConnection;
    }
    if (connection == NULL) {
        connection = sensor_service_wait()->getQxrSysConnection();
        std::lock_guard<std::mutex> lock(gSysLock);
        gSysConnection = connection;
    }
    if (connection == NULL) {
        __android_log_print(
            ANDROID_LOG_ERROR, "QxrSysApiJni", "some problem with the sensor service");
    }
    return connection;
}
