// Failure logging of the motion library, through the Android log.
#include "qxr_log.h"

#include <android/log.h>

#include <cstdarg>

namespace {
// Sends status codes and printf-style messages to the Android log; the three message functions
// start an argument list, pass it here with their priority and end it afterwards, while status
// codes are printed directly. A null tag is replaced by an empty one.
void vlog(int priority, const char* tag, const char* format, va_list ap)
{
    __android_log_vprint(priority, tag ? tag : "", format, ap);
}
} // namespace

extern "C" {

void qxr_log_result(const char* tag, const char* file, const char* func, int line, int code)
{
    // Zero means success, so a status can be passed in without testing it first.
    if (code == 0)
        return;
    __android_log_print(
        ANDROID_LOG_ERROR, tag ? tag : "", "%s|%s|%d returning %d\n", file, func, line, code);
}

void qxr_log_error(const char* tag, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog(ANDROID_LOG_ERROR, tag, format, ap);
    va_end(ap);
}

void qxr_log_warning(const char* tag, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog(ANDROID_LOG_WARN, tag, format, ap);
    va_end(ap);
}

void qxr_log_info(const char* tag, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog(ANDROID_LOG_INFO, tag, format, ap);
    va_end(ap);
}

} // extern "C"
