// The library's log line and the event-log record of a dropped call.
#include "M4OSA_Trace.h"

#include <android/log.h>
#include <log/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform_properties.h"
#include "zjx/base/byte_order.h"

M4OSA_UInt32 gVTInterfaceTraceLevel = 0;

namespace {

void write_line(const M4OSA_Char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    __android_log_write(ANDROID_LOG_INFO, "BrightaneNative", text);
}

} // namespace

void M4OSA_TRACE_traceFunction(M4OSA_UInt32, const M4OSA_Char*, M4OSA_CoreID, M4OSA_UInt32 level,
    const M4OSA_Char* format, ...)
{
    if (!format || level > gVTInterfaceTraceLevel)
        return;
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

// reach-kept: the level-free line of the OS abstraction; the memory accounting's dump writes it
void M4OSA_Trace(M4OSA_UInt32, const M4OSA_Char*, M4OSA_CoreID, const M4OSA_Char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

void M4OSA_Trace_IntoFile(const M4OSA_Char* text, M4OSA_UInt32 length)
{
    char debuggable[PROPERTY_VALUE_MAX] = {};
    if (!text || property_get("ro.debuggable", debuggable, "") <= 0
        || std::strcmp(debuggable, "1") != 0)
        return;
    if (length > 250)
        length = 250;
    // A string item: type 2, the length (32-bit little-endian), the bytes and a newline that
    // the length does not count.
    unsigned char record[1 + 4 + 250 + 1];
    record[0] = 2;
    zjx::store_le32(record + 1, length);
    std::memcpy(record + 5, text, length);
    record[5 + length] = '\n';
    (void)__android_log_bwrite(90000, record, length + 6);
}
