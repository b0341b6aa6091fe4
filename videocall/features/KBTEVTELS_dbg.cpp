// The feature engine's trace module: a level and an output mode per module, lines prefixed
// with the system time in milliseconds, to the platform log in mode 1 and to the trace file
// (the engine trace's buffered file) in any other mode.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "KBTEVTELS_api.h"
#include "KBTVTELS_tracefile.h"
#include "M4OSA_Clock.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Trace.h"

namespace {

struct Module {
    M4OSA_UInt8 mode;
    M4OSA_CoreID id;
    M4OSA_UInt32 level;
};
struct DbgContext {
    Module modules[10]; // component ids 0x1020 to 0x1029
    KBTVTELS_TraceFile traceFile;
};
std::atomic<DbgContext*> gDbg{nullptr};
std::mutex gLock; // the context's life and its trace file

// Module mask bits to component ids.
constexpr M4OSA_CoreID kMaskIds[8]
    = {KBTEVTELS_CORE_ID, KBTEVTELS_VBRIDGE_ID, KBTEVTELS_ABRIDGE_ID, KBTEVTELS_SPLMGR_ID,
        KBTEVTELS_FILERECORD_ID, KBTEVTELS_BUFFMGR_ID, KBTEVTELS_VPSMGR_ID, KBTEVTELS_MPAL_ID};

} // namespace

M4OSA_ERR KBTEVTELS_dbg_init()
{
    std::lock_guard<std::mutex> lock(gLock);
    if (gDbg.load())
        return M4ERR_STATE;
    auto* d = static_cast<DbgContext*>(
        M4OSA_malloc(sizeof(DbgContext), KBTEVTELS_DBG_ID, "pDbgContext"));
    if (!d)
        return M4ERR_ALLOC;
    for (int i = 0; i < 10; ++i)
        d->modules[i] = {0, static_cast<M4OSA_CoreID>(0x1020 + i), 0};
    KBTVTELS_traceFile_reset(&d->traceFile);
    gDbg = d;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_dbg_setTraceLevel(M4OSA_UInt8 mode, M4OSA_UInt32 moduleMask, M4OSA_UInt32 level)
{
    DbgContext* d = gDbg.load();
    if (!d)
        return M4ERR_STATE;
    for (int bit = 0; bit < 8; ++bit)
        if (moduleMask & (1u << bit)) {
            Module& m = d->modules[kMaskIds[bit] - 0x1020];
            m.mode = mode;
            m.level = level;
        }
    return M4NO_ERROR;
}

// reach-kept: the trace levels' query, for a debugging caller
M4OSA_ERR KBTEVTELS_dbg_getTraceLevel(M4OSA_UInt32 moduleBit, M4OSA_UInt32* level)
{
    DbgContext* d = gDbg.load();
    if (!d)
        return M4ERR_STATE;
    if (!level || moduleBit == 0 || moduleBit > 0x80 || (moduleBit & (moduleBit - 1)))
        return M4ERR_PARAMETER;
    int bit = 0;
    while (!(moduleBit & (1u << bit)))
        ++bit;
    *level = d->modules[kMaskIds[bit] - 0x1020].level;
    return M4NO_ERROR;
}

// reach-kept: the trace file for a debugging caller; the application layer traces to the log
M4OSA_ERR KBTEVTELS_dbg_setTraceFileHandle(M4OSA_Context file)
{
    std::lock_guard<std::mutex> lock(gLock);
    DbgContext* d = gDbg.load();
    if (!d)
        return M4ERR_STATE;
    KBTVTELS_traceFile_set(&d->traceFile, file);
    return M4NO_ERROR;
}

// reach-kept: the feature engine has no data taps; the request is taken and nothing is kept
M4OSA_ERR KBTEVTELS_dbg_setDataTap(M4OSA_Context, M4OSA_UInt32, M4OSA_Bool)
{
    return gDbg.load() ? M4NO_ERROR : M4ERR_STATE;
}

// reach-kept: the feature engine has no data taps; every tap is off
M4OSA_ERR KBTEVTELS_dbg_getDataTapStatus(M4OSA_UInt32, M4OSA_Bool* enabled)
{
    if (!gDbg.load())
        return M4ERR_STATE;
    if (!enabled)
        return M4ERR_PARAMETER;
    *enabled = 0;
    return M4NO_ERROR;
}

// reach-kept: the feature engine has no data taps; the bytes are not kept
M4OSA_ERR KBTEVTELS_dbg_dataTapFunction(M4OSA_UInt32, const M4OSA_UInt8*, M4OSA_UInt32)
{
    return gDbg.load() ? M4NO_ERROR : M4ERR_STATE;
}

M4OSA_ERR KBTEVTELS_dbg_cleanup()
{
    std::lock_guard<std::mutex> lock(gLock);
    DbgContext* d = gDbg.exchange(nullptr);
    if (!d)
        return M4ERR_STATE;
    KBTVTELS_traceFile_flush(&d->traceFile);
    M4OSA_free(d);
    return M4NO_ERROR;
}

void KBTEVTELS_dbg_traceFunction(M4OSA_UInt32 line, const M4OSA_Char* file, M4OSA_CoreID coreId,
    M4OSA_UInt32 level, const M4OSA_Char* format, ...)
{
    DbgContext* d = gDbg.load();
    if (!d || coreId < 0x1020 || coreId > 0x1029)
        return;
    const Module& m = d->modules[coreId - 0x1020];
    if (level > m.level)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (m.mode != 1) {
        std::lock_guard<std::mutex> lock(gLock);
        if (gDbg.load() == d)
            KBTVTELS_traceFile_line(&d->traceFile, text);
        return;
    }
    M4OSA_Int32 now = 0;
    (void)M4OSA_clockGetTime(&now, 1000);
    M4OSA_TRACE_traceFunction(
        line, file, coreId, 1, "%u: %s", static_cast<M4OSA_UInt32>(now), text);
}
