// The stack's message log: sources (module names) with a debug level, written through the
// application's notification hook. Process-wide, like the log it feeds.
#ifndef H324M_STACK_LOG_H
#define H324M_STACK_LOG_H

#include <string>

namespace h324m {

using LogNotify = void (*)(const char* format, ...);

void log_set_notify(LogNotify notify);
void log_set_level(int level);
void log_add_source(const std::string& source);
void log_remove_source(const std::string& source);
void log_clear();
// True when a line of source at level would be written.
bool log_enabled(const char* source, int level);
void log_line(const char* source, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace h324m

#endif
