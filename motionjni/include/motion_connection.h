// The motion daemon's connections as the Java bridges find them: through the sensor service
// the daemon extends, looked up on first use and kept for the life of the process. A missing
// daemon is retried on the next call; a missing sensor service blocks the caller.
#ifndef ZJX_MOTIONJNI_MOTION_CONNECTION_H
#define ZJX_MOTIONJNI_MOTION_CONNECTION_H

#include <qxr/IQxrConnection.h>
#include <qxr/IQxrSysConnection.h>

namespace android {

// The glyph connection, or null (logged) when the daemon has published none.
sp<IQxrConnection> get_qxr_binder();

} // namespace android

// The system-operation connection, or null (logged) when the daemon has published none.
android::sp<android::IQxrSysConnection> get_sysapi_binder();

#endif
