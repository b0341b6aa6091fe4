// Limits of the phone's property area, as its C library defines them. The Android cutils
// header includes this file; the property functions themselves are our stand-in below.
#ifndef ZJX_PLATFORM_SYS_SYSTEM_PROPERTIES_H
#define ZJX_PLATFORM_SYS_SYSTEM_PROPERTIES_H

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

#endif
