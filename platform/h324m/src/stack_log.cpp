// Log state behind one lock: the hook, the debug level and the sources that are on.
#include "stack_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>

namespace h324m {

namespace {

struct LogState {
    std::mutex lock;
    LogNotify notify = nullptr;
    int level = 0;
    std::set<std::string> sources;
};

// The state is never deleted, so a static object's destructor that logs while the process exits
// still finds a live mutex.
LogState& state()
{
    static LogState* s = new LogState;
    return *s;
}

} // namespace

void log_set_notify(LogNotify notify)
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().notify = notify;
}

void log_set_level(int level)
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().level = level;
}

void log_add_source(const std::string& source)
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().sources.insert(source);
}

void log_remove_source(const std::string& source)
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().sources.erase(source);
}

void log_clear()
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().sources.clear();
    state().level = 0;
}

bool log_enabled(const char* source, int level)
{
    std::lock_guard<std::mutex> hold(state().lock);
    LogState& s = state();
    // A line needs a hook, a level within the limit, and its source or "*" in the set: with the
    // level at 2, lines of level 1 and 2 pass and level 3 does not.
    return s.notify && level <= s.level && (s.sources.count(source) || s.sources.count("*"));
}

void log_line(const char* source, int level, const char* format, ...)
{
    if (!log_enabled(source, level))
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The hook is copied under the lock and called after its release: std::mutex is not recursive,
    // so a hook that itself calls log_line or log_set_level would otherwise deadlock.
    LogNotify notify;
    {
        std::lock_guard<std::mutex> hold(state().lock);
        notify = state().notify;
    }
    if (notify)
        notify("%s: %s", source, text);
}

} // namespace h324m
