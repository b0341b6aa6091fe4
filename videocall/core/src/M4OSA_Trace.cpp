/*
 * Formats a printf-style message into a fixed 1024-byte buffer, cutting longer text, and writes it
 * to the Android log unless its level exceeds the global threshold.
 */
#include "M4OSA_Trace.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>

M4OSA_UInt32 gVTInterfaceTraceLevel = 0;

void M4OSA_TRACE_traceFunction(M4OSA_UInt32, const M4OSA_Char*, M4OSA_CoreID, M4OSA_UInt32 level,
    const M4OSA_Char* format, ...)
{
    if (!format || level > gVTInterfaceTraceLevel)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    __android_log_write(ANDROID_LOG_INFO, "BrightaneNative", text);
}
