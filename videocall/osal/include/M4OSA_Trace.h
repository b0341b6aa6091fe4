// Trace lines of the OS abstraction into the library's log (tag "BrightaneNative").
#ifndef M4OSA_TRACE_H
#define M4OSA_TRACE_H

#include "M4OSA_Types.h"

// The library's trace level, 0 at load; the Java side raises it.
extern M4OSA_UInt32 gVTInterfaceTraceLevel;

// Writes one line (cut to 1023 characters) at INFO priority when level is not above
// gVTInterfaceTraceLevel; line, file and core id only identify the call site.
void M4OSA_TRACE_traceFunction(M4OSA_UInt32 line, const M4OSA_Char* file, M4OSA_CoreID coreId,
    M4OSA_UInt32 level, const M4OSA_Char* format, ...) __attribute__((format(printf, 5, 6)));

// The same line whatever the trace level.
void M4OSA_Trace(M4OSA_UInt32 line, const M4OSA_Char* file, M4OSA_CoreID coreId,
    const M4OSA_Char* format, ...) __attribute__((format(printf, 4, 5)));

// One line (cut to 250 bytes) into the event log under tag 90000, on debuggable builds only
// (property "ro.debuggable" is "1"): why a call was dropped.
void M4OSA_Trace_IntoFile(const M4OSA_Char* text, M4OSA_UInt32 length);

#endif
