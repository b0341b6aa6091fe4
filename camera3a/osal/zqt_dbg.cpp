// The one place where framework log lines leave the process: the selected debug stream,
// flushed per line, or the Android log under the framework's tag.
#include "zqt_dbg.h"

#include <cstdarg>

#include <android/log.h>

FILE* stddbg = nullptr;
static const char kLogTag[] = "IVisora";
const char* zqt_dbg_name = kLogTag;

void zqt_dbg_print(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FILE* out = stddbg; // one read: the stream may be switched by the remote control thread
    if (out) {
        vfprintf(out, format, args);
        fflush(out);
    } else {
        __android_log_vprint(priority, zqt_dbg_name, format, args);
    }
    va_end(args);
}
