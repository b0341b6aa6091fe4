// Engine trace. Levels are looked up without a lock (a disabled line costs one look-up); file
// mode appends to one of two 3000-byte buffers under a lock, and a full buffer is written to the
// trace file in one piece while the other takes the lines. The trace file and each tap's file
// take at most the file limit's bytes: a piece that would pass it is not written, nor is anything
// after it, so that a file holds its stream from the start, whole pieces only.
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_tracefile.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "M4OSA_Clock.h"
#include "M4OSA_FileCommon.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Trace.h"
#include "h324m/rv3g324m.h"

namespace {

struct ModuleEntry {
    std::atomic<M4OSA_UInt8> mode;
    M4OSA_UInt32 module;
    std::atomic<M4OSA_UInt32> level;
};

struct Tap {
    M4OSA_Context file;
    M4OSA_UInt32 number;
    M4OSA_Bool enabled;
    M4OSA_UInt32 written; // bytes written to the file since it was set
    bool full;            // a piece did not fit below the limit: nothing more is written
};

struct DbgContext {
    ModuleEntry modules[32];
    Tap taps[KBTVTELS_DBG_TAP_COUNT];
};
static_assert(KBTVTELS_DBG_BUFFER_SIZE == KBTVTELS_TRACEFILE_BUFFER_SIZE);

std::atomic<DbgContext*> g_context{nullptr};
std::atomic<M4OSA_UInt32> g_fileLimit{KBTVTELS_DBG_FILE_LIMIT};
std::mutex g_lock; // the context's life, the trace file and the taps
KBTVTELS_TraceFile g_traceFile;

const char* const kStackSourcesFirst[] = {"*=ERROR WARNING EXCEPT", "TPKTCHAN", "CMAPI", "CMAPICB",
    "UDPCHAN", "PERERR", "LI", "UNREG", "FASTSTART", "Q931", "SSCHAN", "SSAPI", "SSAPICB", "SSEAPI",
    "SSEAPICB", "WATCHDOG", "H245", "3G324M"};
const char* const kStackSourcesSecond[] = {"PER", "CONFIG", "MEMORY", "324MAPI", "324MCB", "H223"};

ModuleEntry* entry_of(DbgContext* c, M4OSA_UInt32 module)
{
    if (module < 0x1000 || module >= 0x1020)
        return nullptr;
    return &c->modules[module - 0x1000];
}

// Whether a piece of length bytes still fits in a file that has taken written bytes; a piece
// that does not fit marks the file full.
bool fits(M4OSA_UInt32 written, M4OSA_UInt32 length, bool& full)
{
    if (!full && static_cast<uint64_t>(written) + length > g_fileLimit.load())
        full = true;
    return !full;
}

M4OSA_ERR vtrace(M4OSA_UInt32 line, const M4OSA_Char* file, M4OSA_UInt32 module, M4OSA_UInt32 level,
    const M4OSA_Char* format, va_list args)
{
    DbgContext* c = g_context.load(std::memory_order_acquire);
    if (!c || !format)
        return M4NO_ERROR;
    ModuleEntry* e = entry_of(c, module);
    if (!e || level > e->level.load(std::memory_order_relaxed))
        return M4NO_ERROR;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (e->mode.load(std::memory_order_relaxed) == KBTVTELS_DBG_MODE_LOG) {
        const char* name = module == KBTVTELS_MODULE_STACK ? "3G324M"
            : module == KBTVTELS_MODULE_CC                 ? "CC"
                                                           : file;
        M4OSA_TRACE_traceFunction(line, name, static_cast<M4OSA_CoreID>(module), level, "%s", text);
        return M4NO_ERROR;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    KBTVTELS_traceFile_line(&g_traceFile, text);
    return M4NO_ERROR;
}

void set_stack_log(M4OSA_UInt32 level)
{
    if (level == 0) {
        for (const char* s : kStackSourcesFirst)
            msDelete(s);
        for (const char* s : kStackSourcesSecond)
            msDelete(s);
        return;
    }
    int debug = level == 3 ? 3 : 2;
    msSetDebugLevel(debug);
    for (const char* s : kStackSourcesFirst)
        msAdd(s, debug);
    for (const char* s : kStackSourcesSecond) {
        if (level == 1)
            msDelete(s);
        else
            msAdd(s, debug);
    }
}

} // namespace

M4OSA_ERR KBTVTELS_dbg_init(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_context.load())
        return M4ERR_STATE;
    msFile("");
    msOpen();
    msSetStackNotify(KBTVTELS_dbg_rvLogFunction);
    msSinkAdd("logger");
    auto* c = static_cast<DbgContext*>(
        M4OSA_malloc(sizeof(DbgContext), KBTVTELS_MODULE_DBG, "pDbgContext"));
    if (!c)
        return M4ERR_ALLOC;
    new (c) DbgContext{};
    for (M4OSA_UInt32 i = 0; i < 32; ++i)
        c->modules[i].module = 0x1000 + i;
    for (M4OSA_UInt32 i = 0; i < KBTVTELS_DBG_TAP_COUNT; ++i)
        c->taps[i].number = i;
    KBTVTELS_traceFile_reset(&g_traceFile);
    g_context.store(c, std::memory_order_release);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_dbg_cleanup(void)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        DbgContext* c = g_context.load();
        if (!c)
            return M4ERR_STATE;
        KBTVTELS_traceFile_flush(&g_traceFile);
        for (Tap& t : c->taps)
            if (t.enabled && t.file)
                (void)M4OSA_fileWriteFlush(t.file);
        g_context.store(nullptr, std::memory_order_release);
        c->~DbgContext();
        M4OSA_free(c);
    }
    msClose();
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_dbg_traceFunction(M4OSA_UInt32 line, const M4OSA_Char* file, M4OSA_UInt32 module,
    M4OSA_UInt32 level, const M4OSA_Char* format, ...)
{
    va_list args;
    va_start(args, format);
    M4OSA_ERR e = vtrace(line, file, module, level, format, args);
    va_end(args);
    return e;
}

void KBTVTELS_dbg_rvLogFunction(const char* format, ...)
{
    char message[242] = {};
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }
    (void)KBTVTELS_dbg_traceFunction(0, "3G324M", KBTVTELS_MODULE_STACK, 1, "3G324M: %s", message);
}

M4OSA_ERR KBTVTELS_dbg_setTraceLevel(M4OSA_UInt8 mode, M4OSA_UInt32 groups, M4OSA_UInt32 level)
{
    DbgContext* c = g_context.load();
    if (!c)
        return M4ERR_STATE;
    struct Group {
        M4OSA_UInt32 bit, first, last;
    };
    static const Group kGroups[]
        = {{0x01, 0x1001, 0x1001}, {0x02, 0x1011, 0x1018}, {0x04, 0x1002, 0x1002},
            {0x08, 0x1003, 0x1003}, {0x10, 0x1004, 0x1004}, {0x20, 0x1005, 0x1006}};
    for (const Group& g : kGroups)
        if (groups & g.bit)
            for (M4OSA_UInt32 m = g.first; m <= g.last; ++m) {
                ModuleEntry* e = entry_of(c, m);
                if (e == nullptr)
                    continue;
                e->mode.store(mode);
                e->level.store(level);
            }
    if (groups & 0x20) {
        if (level > 3)
            return M4ERR_PARAMETER;
        set_stack_log(level);
    }
    return M4NO_ERROR;
}

// reach-kept: the trace groups' level query beside their setter, a debugging hook; nothing in
// the system asks it
M4OSA_ERR KBTVTELS_dbg_getTraceLevel(M4OSA_UInt32 group, M4OSA_UInt32* level)
{
    M4OSA_UInt32 module;
    switch (group) {
    case 0x01:
        module = 0x1001;
        break;
    case 0x02:
        module = 0x1011;
        break;
    case 0x04:
        module = 0x1002;
        break;
    case 0x08:
        module = 0x1003;
        break;
    case 0x10:
        module = 0x1004;
        break;
    case 0x20:
        module = 0x1005;
        break;
    default:
        return M4ERR_PARAMETER;
    }
    if (!level)
        return M4ERR_PARAMETER;
    DbgContext* c = g_context.load();
    if (!c)
        return M4ERR_STATE;
    *level = entry_of(c, module)->level.load();
    return M4NO_ERROR;
}

// reach-kept: the trace file for a debugging caller; the application layer traces to the log
M4OSA_ERR KBTVTELS_dbg_setTraceFileHandle(M4OSA_Context file)
{
    std::lock_guard<std::mutex> lock(g_lock);
    DbgContext* c = g_context.load();
    if (!c)
        return M4ERR_STATE;
    KBTVTELS_traceFile_set(&g_traceFile, file);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_dbg_setDataTap(M4OSA_Context file, M4OSA_UInt32 tap, M4OSA_Bool enabled)
{
    if (tap >= KBTVTELS_DBG_TAP_COUNT)
        return M4ERR_PARAMETER;
    std::lock_guard<std::mutex> lock(g_lock);
    DbgContext* c = g_context.load();
    if (!c)
        return M4ERR_STATE;
    Tap& t = c->taps[tap];
    if (t.enabled && t.file)
        (void)M4OSA_fileWriteFlush(t.file);
    if (t.file != file) {
        t.written = 0;
        t.full = false;
    }
    t.file = file;
    t.enabled = enabled;
    return M4NO_ERROR;
}

// reach-kept: the taps' state for a debugging caller
M4OSA_ERR KBTVTELS_dbg_getDataTapStatus(M4OSA_UInt32 tap, M4OSA_Bool* enabled)
{
    if (tap >= KBTVTELS_DBG_TAP_COUNT || !enabled)
        return M4ERR_PARAMETER;
    std::lock_guard<std::mutex> lock(g_lock);
    DbgContext* c = g_context.load();
    if (!c)
        return M4ERR_STATE;
    *enabled = c->taps[tap].enabled;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_dbg_dataTapFunction(
    M4OSA_UInt32 tap, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    if (tap >= KBTVTELS_DBG_TAP_COUNT || !data)
        return M4NO_ERROR;
    std::lock_guard<std::mutex> lock(g_lock);
    DbgContext* c = g_context.load();
    if (!c || !c->taps[tap].enabled || !c->taps[tap].file)
        return M4NO_ERROR;
    Tap& t = c->taps[tap];
    if (fits(t.written, length, t.full)) {
        (void)M4OSA_fileWriteData(t.file, data, length);
        t.written += length;
    }
    return M4NO_ERROR;
}

// reach-kept: the files' bound for a debugging caller and for tests
M4OSA_ERR KBTVTELS_dbg_setFileLimit(M4OSA_UInt32 bytes)
{
    g_fileLimit.store(bytes ? bytes : KBTVTELS_DBG_FILE_LIMIT);
    return M4NO_ERROR;
}

void KBTVTELS_traceFile_reset(KBTVTELS_TraceFile* t)
{
    t->file = nullptr;
    t->written = 0;
    t->full = false;
    t->buffers[0].busy = t->buffers[1].busy = 0;
    t->buffers[0].used = t->buffers[1].used = 0;
    t->current = 0;
}

// Writes the buffer's text to the trace file, within the file limit.
static void write_buffer(KBTVTELS_TraceFile* t, KBTVTELS_TraceFileBuffer& b)
{
    if (t->file && b.used && fits(t->written, b.used, t->full)) {
        (void)M4OSA_fileWriteData(t->file, reinterpret_cast<const M4OSA_UInt8*>(b.text), b.used);
        (void)M4OSA_fileWriteFlush(t->file);
        t->written += b.used;
    }
    b.used = 0;
}

void KBTVTELS_traceFile_flush(KBTVTELS_TraceFile* t) { write_buffer(t, t->buffers[t->current]); }

void KBTVTELS_traceFile_set(KBTVTELS_TraceFile* t, M4OSA_Context file)
{
    if (t->file == file)
        return;
    if (t->file)
        KBTVTELS_traceFile_flush(t);
    t->file = file;
    t->written = 0;
    t->full = false;
}

void KBTVTELS_traceFile_line(KBTVTELS_TraceFile* t, const char* text)
{
    if (!t->file)
        return;
    M4OSA_Int32 now = 0;
    (void)M4OSA_clockGetTime(&now, 1000);
    char entry[1100];
    int n = std::snprintf(entry, sizeof entry, "%u: %s\r\n", static_cast<unsigned>(now), text);
    if (n < 0)
        return;
    // The entry with its terminating zero byte.
    M4OSA_UInt32 length
        = static_cast<M4OSA_UInt32>(n < static_cast<int>(sizeof entry) ? n : sizeof entry - 1) + 1;
    KBTVTELS_TraceFileBuffer& cur = t->buffers[t->current];
    if (cur.busy)
        return;
    if (cur.used + length < KBTVTELS_TRACEFILE_BUFFER_SIZE) {
        std::memcpy(cur.text + cur.used, entry, length);
        cur.used += length;
        return;
    }
    KBTVTELS_TraceFileBuffer& other = t->buffers[1 - t->current];
    if (other.busy)
        return;
    t->current = 1 - t->current;
    cur.busy = 1;
    write_buffer(t, cur);
    cur.busy = 0;
    std::memcpy(other.text, entry, length);
    other.used = length;
}
