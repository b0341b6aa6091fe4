// The client's log lines, formatted only when a sink is bound.
#include "LbsLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
// Only the pointer is kept, so the sink must outlive its use here; null turns logging off.
const LbsLogSink* g_sink = nullptr;
}

void LbsSetLogSink(const LbsLogSink* sink) { g_sink = sink; }

void LbsLog(int level, const char* format, ...)
{
    if (!g_sink || !g_sink->write)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Measured on the formatted line, which vsnprintf cuts at 1023 characters; one trailing
    // newline is dropped.
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        line[n - 1] = '\0';
    g_sink->write(g_sink->owner, level, line);
}
