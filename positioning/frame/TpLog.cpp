// Engine log: masks, line building with time-stamped prefixes, assertion reports and the
// framework clock, all over the sink the platform side provides. No allocation, no lock: the
// engine thread is the only user.
#include "TpLog.h"

#include <cstring>

#include "TpUtlStrFormat.h"

namespace {

// Passes text, assertion reports and clock requests from static calls to the one published log;
// while none is published they have no effect. Formatted text collects in a line buffer until a
// newline arrives, then EmitLines sends out the complete lines and keeps the rest for the next
// call. Time is a stored reading: GetTimeMs repeats it until ReadClockMs or UpdateClock takes a
// new one.
TpLog* g_log = nullptr;

// Indexed by the low three bits of a level; the bits above are the facility. Level 79 is facility
// 9 and priority 7, letter 'D'.
constexpr char kPriorityLetters[8] = {'M', 'A', 'C', 'E', 'W', 'N', 'I', 'D'};
// A line segment: prefix and text at most 347 characters, then backslash or nothing, newline.
constexpr int kSegmentText = 347;

// The length counts the newline, so "--" alone still gets a prefix while "--x" goes out bare.
bool HasNoPrefix(const char* line, int length)
{
    if (length == 0)
        return false;
    char c = line[0];
    if (c == 7 || c == 9 || c == '~')
        return true;
    return length >= 3 && line[0] == '-' && line[1] == '-' && line[2] != '\n';
}

} // namespace

// The result points into path and is valid only as long as path is.
const char* TpLogModuleName(const char* path)
{
    if (path == nullptr)
        return "";
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Both masks start at zero, so IsEnabled refuses each level until they are set.
TpLog::TpLog(TpLogSink* sink)
    : m_sink(sink), m_facilityMask(0), m_priorityMask(0), m_fill(0), m_timeMs(0), m_timeUs(0)
{
    m_buffer[0] = 0;
    // One byte past the usable size is kept as a terminator for a full buffer.
    m_buffer[kLineBufferSize] = 0;
    DoReadClockMs();
    DoReadSecondClock();
}

TpLog::~TpLog()
{
    // A log published later in place of this one stays published.
    if (g_log == this)
        g_log = nullptr;
}

// reach-kept: test seam: the published log, for checking what the engine set
TpLog* TpLog::Instance() { return g_log; }

void TpLog::Publish(TpLog* log) { g_log = log; }

// reach-kept: the log's sink query; every caller here asks IsEnabled instead
bool TpLog::IsSinkOn() const
{
    return m_sink != nullptr && g_log != nullptr && g_log->m_sink != nullptr && m_sink->IsOn();
}

bool TpLog::IsEnabled(int level)
{
    TpLog* log = g_log;
    if (log == nullptr || log->m_sink == nullptr || level < 0)
        return false;
    if (!log->m_sink->IsOn())
        return false;
    // Level 78 gives facility 9 and priority 6, so bit 9 of the facility mask and bit 6 of the
    // priority mask must both be set.
    int facility = level >> 3;
    if (facility >= 32)
        return false;
    return ((log->m_priorityMask >> (level & 7)) & 1u) != 0
        && ((log->m_facilityMask >> facility) & 1u) != 0;
}

int TpLog::Printf(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = VPrintf(level, format, args);
    va_end(args);
    return result;
}

int TpLog::VPrintf(int level, const char* format, va_list args)
{
    return g_log ? g_log->DoVPrintf(level, format, args) : 0;
}

// The masks are not consulted here; callers that want filtering ask IsEnabled first.
int TpLog::DoVPrintf(int level, const char* format, va_list args)
{
    if (m_sink == nullptr || !m_sink->IsOn())
        return 0;
    if (!m_sink->FormatsLines()) {
        m_sink->VPrintf(level, format, args);
        return 1;
    }
    // At least one byte is left: a full buffer ends in a newline, so EmitLines empties it, and
    // uncut text stops short of the end.
    int room = kLineBufferSize - m_fill;
    int stored = TpUtlStrVFormat(m_buffer + m_fill, static_cast<uint32_t>(room), format, args);
    if (stored < 0 || stored >= room) {
        // Cut: the kept text still ends a line.
        m_fill = kLineBufferSize;
        m_buffer[kLineBufferSize - 2] = '<';
        m_buffer[kLineBufferSize - 1] = '\n';
    } else {
        m_fill = static_cast<uint16_t>(m_fill + stored);
    }
    m_buffer[kLineBufferSize] = 0;
    EmitLines(level);
    return 1;
}

int TpLog::PutLine(int level, const char* text, uint32_t length)
{
    return g_log ? g_log->DoPutLine(level, text, length) : 0;
}

int TpLog::DoPutLine(int level, const char* text, uint32_t length)
{
    if (m_sink == nullptr || !m_sink->IsOn())
        return 0;
    // This path ignores length and prints up to the terminator, so text must be terminated as well
    // as measured.
    if (!m_sink->FormatsLines())
        return Printf(level, "%s\n", text);
    // What the formatter stores of "%s\n" in the room left: the text and its newline as far
    // as they fit, terminated only when they fit whole.
    const uint32_t room = static_cast<uint32_t>(kLineBufferSize - m_fill);
    const uint32_t total = length + 1;
    char* at = m_buffer + m_fill;
    const uint32_t copied = length < room ? length : room;
    memcpy(at, text, copied);
    if (total <= room)
        at[length] = '\n';
    // With 10 bytes left, 8 characters and the newline fit beside the terminator. With 9
    // characters the room is filled exactly, which counts as cut, so the last character becomes
    // '<'.
    if (total < room) {
        at[total] = 0;
        m_fill = static_cast<uint16_t>(m_fill + total);
    } else {
        m_fill = kLineBufferSize;
        m_buffer[kLineBufferSize - 2] = '<';
        m_buffer[kLineBufferSize - 1] = '\n';
    }
    m_buffer[kLineBufferSize] = 0;
    EmitLines(level);
    return 1;
}

// Level 78 at 12345678 ms gives "#345678I ". The time comes straight from the sink, not from the
// stored reading, and the sink must not be null.
int TpLog::MakePrefix(int level, char* prefix, int size)
{
    int facility = (level >> 3) & 0x1F;
    char kind = facility == 0 ? '$' : (facility <= 5 ? '&' : '#');
    uint32_t ms = m_sink->CurrentMs() % 1000000u;
    // "%c%06lu%c ", written out: one of these opens every engine line.
    constexpr int kLength = 9;
    // The direct path writes ten bytes with the terminator; a smaller buffer goes through the
    // bounded formatter.
    if (size <= kLength)
        return TpUtlStrFormat(prefix, static_cast<uint32_t>(size), "%c%06lu%c ", kind,
            static_cast<unsigned long>(ms), kPriorityLetters[level & 7]);
    prefix[0] = kind;
    // Filled from the right, so 42 becomes "000042".
    for (int i = 6; i >= 1; --i) {
        prefix[i] = static_cast<char>('0' + ms % 10u);
        ms /= 10u;
    }
    prefix[7] = kPriorityLetters[level & 7];
    prefix[8] = ' ';
    prefix[kLength] = 0;
    return kLength;
}

void TpLog::EmitLines(int level)
{
    int consumed = 0;
    for (;;) {
        const char* line = m_buffer + consumed;
        const char* newline
            = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(m_fill - consumed)));
        if (newline == nullptr)
            break;
        int length = static_cast<int>(newline - line); // text without the newline
        char prefix[16];
        int prefixLength = 0;
        if (!HasNoPrefix(line, length + 1))
            prefixLength = MakePrefix(level, prefix, sizeof prefix);
        // A nine-character prefix leaves 338 for text. A line of 700 goes out as 338, 338 and 24
        // characters, each with the prefix, the first two ending in a backslash.
        int maxText = kSegmentText - prefixLength;
        int done = 0;
        // The body runs once even for an empty line, which goes out as prefix and newline.
        do {
            int take = length - done;
            bool last = take <= maxText;
            if (!last)
                take = maxText;
            // Must hold 347 characters, backslash, newline and terminator, 350 bytes in all.
            char segment[kLineBufferSize];
            memcpy(segment, prefix, static_cast<size_t>(prefixLength));
            memcpy(segment + prefixLength, line + done, static_cast<size_t>(take));
            int n = prefixLength + take;
            if (!last)
                segment[n++] = '\\';
            segment[n++] = '\n';
            segment[n] = 0;
            m_sink->WriteLine(segment);
            done += take;
        } while (done < length);
        consumed += length + 1;
    }
    // The unfinished tail moves to the front, where later text joins it. The whole line then takes
    // the level and time of the call that completes it.
    if (consumed > 0) {
        memmove(m_buffer, m_buffer + consumed, static_cast<size_t>(m_fill - consumed));
        m_fill = static_cast<uint16_t>(m_fill - consumed);
        m_buffer[m_fill] = 0;
    }
}

void TpLog::AssertFailed(const char* module, int line)
{
    if (g_log != nullptr)
        g_log->DoAssertFailed(module, line);
}

void TpLog::DoAssertFailed(const char* module, int line)
{
    // Only a null sink stops the report; a sink that is switched off still receives it.
    if (m_sink == nullptr)
        return;
    char text[512];
    TpUtlStrFormat(
        text, sizeof text - 1, "Assertion failed in %s:%d\n", module ? module : "", line);
    text[sizeof text - 1] = 0;
    m_sink->ReportAssert(module, line, text);
}

int TpLog::AssertFailedWithText(const char* module, int line, const char* format, ...)
{
    TpLog* log = g_log;
    if (log == nullptr)
        return 0;
    // The text bypasses the line buffer, so it gets no prefix and leaves a pending partial line
    // alone.
    if (log->m_sink != nullptr && log->m_sink->IsOn()) {
        char text[256];
        va_list args;
        va_start(args, format);
        int n = TpUtlStrVFormat(text, sizeof text - 1, format, args);
        va_end(args);
        text[n] = 0;
        log->m_sink->WriteLine(text);
    }
    log->DoAssertFailed(module, line);
    return 0;
}

uint32_t TpLog::GetTimeMs() { return g_log ? g_log->m_timeMs : 0; }

uint32_t TpLog::DoReadClockMs()
{
    if (m_sink != nullptr)
        m_timeMs = m_sink->CurrentMs();
    return m_timeMs;
}

void TpLog::DoReadSecondClock()
{
    if (m_sink != nullptr)
        m_timeUs = m_sink->CurrentUs();
}

uint32_t TpLog::ReadClockMs() { return g_log ? g_log->DoReadClockMs() : 0; }

void TpLog::ReadSecondClock()
{
    if (g_log)
        g_log->DoReadSecondClock();
}

void TpLog::UpdateClock()
{
    (void)ReadClockMs(); // kept in the log for GetTimeMs
    ReadSecondClock();
}

// Busy-waits on the sink's clock and leaves the stored reading unchanged. The unsigned differences
// stay right when the clock wraps.
void TpLog::DelayMs(uint32_t n)
{
    TpLog* log = g_log;
    if (log == nullptr || log->m_sink == nullptr)
        return;
    TP_ASSERT(n <= 199);
    uint32_t start = log->m_sink->CurrentMs();
    uint32_t previous = start;
    for (;;) {
        uint32_t now = log->m_sink->CurrentMs();
        // Reports a gap of more than 200 ms between two readings. A step back counts too: from 50
        // to 40 the difference wraps to 4294967286.
        if (now - previous > 200u)
            AssertFailed(TpLogModuleName(__FILE__), __LINE__);
        previous = now;
        // Strictly more than n, because the first reading may fall late in its millisecond: a wait
        // of 5 ends at a difference of 6.
        if (now - start > n)
            break;
    }
}
