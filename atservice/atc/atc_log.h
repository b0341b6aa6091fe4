// Log lines of the AT client library. The AT layer writes at error priority under a tag made
// per line from the module's source path, the line number and the level word; the client
// interface writes at debug priority without a tag.
#ifndef ZJX_ATC_LOG_H
#define ZJX_ATC_LOG_H

#include <android/log.h>

#define ATC_TAG_TEXT(x) #x
#define ATC_TAG_LINE(x) ATC_TAG_TEXT(x)
#define ATC_TAG(level) "\nhardware/ril/libzjx-atc/atchannel:" ATC_TAG_LINE(__LINE__) " " level ":"

#define ATC_LOGD(...) __android_log_print(ANDROID_LOG_ERROR, ATC_TAG("DEBUG"), __VA_ARGS__)
#define ATC_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, ATC_TAG("ERROR"), __VA_ARGS__)
#define ATC_CLIENT_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, nullptr, __VA_ARGS__)

#endif
