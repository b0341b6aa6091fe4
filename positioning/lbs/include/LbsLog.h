// The location-server client's log: numbered levels 0 (errors) to 7 (detail), printf-style
// lines, written through the sink the daemon binds at start-up (none: lines are dropped).
#ifndef TP_LBS_LOG_H
#define TP_LBS_LOG_H

struct LbsLogSink {
    void (*write)(void* owner, int level, const char* line) = nullptr;
    void* owner = nullptr;
};

// Binds the sink (null unbinds). The sink must outlive its binding.
void LbsSetLogSink(const LbsLogSink* sink);
// One line; a trailing new-line of the format is dropped.
void LbsLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
