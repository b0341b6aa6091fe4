// The layer's log lines. The debug switch is looked up on every trace line so that creating or
// removing the file takes effect at once; the file is never opened.
#include "wp2p_log.h"

#include <android/log.h>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr const char* TAG = "WP2PZRVService";

void write_line(int priority, const char* prefix, const char* format, va_list arguments)
{
    char text[1024];
    int used = snprintf(text, sizeof text, "%s", prefix);
    vsnprintf(text + used, sizeof text - static_cast<size_t>(used), format, arguments);
    __android_log_write(priority, TAG, text);
}

} // namespace

bool wp2p_trace_enabled() { return access(WP2P_DEBUG_SWITCH_PATH, F_OK) == 0; }

void wp2p_log_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write_line(ANDROID_LOG_ERROR, "", format, arguments);
    va_end(arguments);
}

void wp2p_log_note(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write_line(ANDROID_LOG_DEBUG, "", format, arguments);
    va_end(arguments);
}

void wp2p_trace(const char* format, ...)
{
    if (!wp2p_trace_enabled()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    write_line(ANDROID_LOG_ERROR, "[wdbg] ", format, arguments);
    va_end(arguments);
}

wp2p_trace_scope::wp2p_trace_scope(const char* function) : function_(function)
{
    wp2p_trace("%s enter\n", function_);
}

wp2p_trace_scope::~wp2p_trace_scope() { wp2p_trace("%s exit\n", function_); }
