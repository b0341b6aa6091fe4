// The position engine's single log, assertion and clock service. One TpLog per process,
// published through a process-wide pointer; it gates messages by priority and facility masks,
// cuts them into prefixed lines and hands them to a TpLogSink that the platform side implements.
#pragma once

#include <cstdarg>
#include <cstdint>

// Priorities (low three bits of a level word); level = facility * 8 + priority.
enum : uint8_t {
    TP_LOG_EMERG = 0,
    TP_LOG_ALERT = 1,
    TP_LOG_CRIT = 2,
    TP_LOG_ERR = 3,
    TP_LOG_WARNING = 4,
    TP_LOG_NOTICE = 5,
    TP_LOG_INFO = 6,
    TP_LOG_DEBUG = 7,
};

// Facilities (bits above the priority).
enum : uint8_t {
    TP_LOG_FAC_TPLAPI = 0,
    TP_LOG_FAC_NMEA = 1,
    TP_LOG_FAC_RAWDATA = 2,
    TP_LOG_FAC_ASIC_IO = 3,
    TP_LOG_FAC_RF_DEBUG = 4,
    TP_LOG_FAC_BBTEST = 5,
    TP_LOG_FAC_UNITTEST = 6,
    TP_LOG_FAC_USR1 = 21,
    TP_LOG_FAC_USR2 = 22,
    TP_LOG_FAC_USR3 = 23,
    TP_LOG_FAC_USR4 = 24,
    TP_LOG_FAC_USR5 = 25,
};

// Builds a level word from a facility and a priority.
[[nodiscard]] constexpr int TpLogLevel(int facility, int priority)
{
    return facility * 8 + priority;
}

// Where finished log lines, assertion reports and clock readings come from / go to.
// The operations are in the slot order the engine's callback holder implements them.
class TpLogSink {
public:
    virtual ~TpLogSink() = default;
    // 1: true when the platform wants log output at all.
    [[nodiscard]] virtual bool IsOn() = 0;
    // 2: true when TpLog formats and cuts lines itself (the engine's sink always answers true).
    [[nodiscard]] virtual bool FormatsLines() = 0;
    // 3: one finished, terminated text line (prefix, text and newline).
    virtual void WriteLine(const char* line) = 0;
    // 4: formatted print; used only when FormatsLines answers false.
    virtual void VPrintf(int level, const char* format, va_list args) = 0;
    // 5: current milliseconds (unsigned 32-bit, wrapping).
    virtual uint32_t CurrentMs() = 0;
    // 6: current microseconds (unsigned 32-bit, wrapping).
    virtual uint32_t CurrentUs() = 0;
    // 7: assertion report (source module, line, formatted text).
    virtual void ReportAssert(const char* module, int line, const char* text) = 0;
    // 8: second assertion report, used by the engine's fatal paths.
    virtual void ReportAssert2(const char* module, int line, const char* text) = 0;
};

class TpLog {
public:
    static constexpr int kLineBufferSize = 350;

    explicit TpLog(TpLogSink* sink);
    ~TpLog();

    // The process-wide log (null when none is published). Publish(nullptr) clears it.
    static TpLog* Instance();
    static void Publish(TpLog* log);

    void SetPriorityMask(uint8_t mask) { m_priorityMask = mask; }
    void SetFacilityMask(uint32_t mask) { m_facilityMask = mask; }
    uint8_t GetPriorityMask() const { return m_priorityMask; }
    uint32_t GetFacilityMask() const { return m_facilityMask; }
    TpLogSink* GetSink() const { return m_sink; }

    // True when this log and the process-wide log both have a sink that is on.
    [[nodiscard]] bool IsSinkOn() const;

    // The following act on the process-wide log and do nothing when there is none.

    // True when the process-wide log's sink is on and both mask bits of the level are set.
    [[nodiscard]] static bool IsEnabled(int level);
    // Formats and writes; 1 when written, 0 when no sink or the sink is off. Does not look at
    // the masks: callers test IsEnabled first. Integer arguments are 32-bit (see TpUtlStrFormat).
    static int Printf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static int VPrintf(int level, const char* format, va_list args);
    // Printf(level, "%s\n", text) for a text of `length` characters without a '\0' among
    // them, without reading a format.
    static int PutLine(int level, const char* text, uint32_t length);
    // Reports a broken rule ("Assertion failed in %s:%d\n") to the sink; the caller goes on.
    static void AssertFailed(const char* module, int line);
    // Writes the caller's text as a line (sink on), then AssertFailed. Returns 0.
    static int AssertFailedWithText(const char* module, int line, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // Framework clock: the kept millisecond value (0 when no log exists).
    static uint32_t GetTimeMs();
    // Reads the sink's milliseconds, keeps and returns them.
    static uint32_t ReadClockMs();
    // Reads the sink's microseconds and keeps them.
    static void ReadSecondClock();
    // ReadClockMs then ReadSecondClock.
    static void UpdateClock();
    // Busy-waits until more than n ms have passed on the sink's clock (n at most 199).
    static void DelayMs(uint32_t n);

    // Member forms of the above, used by the statics on the published instance.
    int DoVPrintf(int level, const char* format, va_list args);
    int DoPutLine(int level, const char* text, uint32_t length);
    void DoAssertFailed(const char* module, int line);
    uint32_t DoReadClockMs();
    void DoReadSecondClock();

    // What is held in the line buffer (for tests).
    uint16_t GetFill() const { return m_fill; }
    const char* GetBuffer() const { return m_buffer; }

private:
    void EmitLines(int level);
    [[nodiscard]] int MakePrefix(int level, char* prefix, int size);

    TpLogSink* m_sink;
    uint32_t m_facilityMask;
    uint8_t m_priorityMask;
    char m_buffer[kLineBufferSize + 1];
    uint16_t m_fill;
    uint32_t m_timeMs;
    uint32_t m_timeUs;
};

// Module name of a source path: its base name ("TpHsm.cpp" for ".../tphsm/TpHsm.cpp").
const char* TpLogModuleName(const char* path);

// Reports a broken rule with this file's module name and line, then carries on.
#define TP_ASSERT(cond)                                                                            \
    do {                                                                                           \
        if (!(cond))                                                                               \
            TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);                              \
    } while (0)

// Logs only when the level is enabled; the arguments are not evaluated otherwise.
#define TP_LOG(level, ...)                                                                         \
    do {                                                                                           \
        if (TpLog::IsEnabled(level))                                                               \
            TpLog::Printf(level, __VA_ARGS__);                                                     \
    } while (0)
