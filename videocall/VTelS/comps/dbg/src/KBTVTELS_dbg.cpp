// Engine trace levels, one per module for the process, and the line printer (the library's
// log under the tag "BrightaneNative").
#include "KBTVTELS_dbg.h"

#include <android/log.h>

#include <atomic>
#include <cstdarg>

namespace {

// Keeps one atomic level per module id, so a thread can trace while another changes levels without
// a lock. The slots start at 0, so nothing is printed until a level has been set for the module's
// group.
std::atomic<M4OSA_UInt32> g_levels[32];

std::atomic<M4OSA_UInt32>* level_of(M4OSA_UInt32 module)
{
    // Ids 0x1000 to 0x101F map to slots 0 to 31; for example 0x1011 uses slot 17. Other ids give
    // null, which callers treat as silent.
    if (module < 0x1000 || module >= 0x1020)
        return nullptr;
    return &g_levels[module - 0x1000];
}

} // namespace

void KBTVTELS_dbg_traceFunction(M4OSA_UInt32, const M4OSA_Char*, M4OSA_UInt32 module,
    M4OSA_UInt32 level, const M4OSA_Char* format, ...)
{
    std::atomic<M4OSA_UInt32>* l = level_of(module);
    if (!l || !format || level == 0 || level > l->load())
        return;
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_DEBUG, "BrightaneNative", format, args);
    va_end(args);
}

void KBTVTELS_dbg_setTraceLevel(M4OSA_UInt32 flags, M4OSA_UInt32 level)
{
    struct Group {
        M4OSA_UInt32 bit, first, last;
    };
    // First and last are inclusive, so flags 0x21 set modules 0x1001, 0x1005 and 0x1006. These ids
    // must stay inside level_of's range, because the loop below uses its result unchecked.
    static const Group groups[]
        = {{0x01, 0x1001, 0x1001}, {0x02, 0x1011, 0x1018}, {0x04, 0x1002, 0x1002},
            {0x08, 0x1003, 0x1003}, {0x10, 0x1004, 0x1004}, {0x20, 0x1005, 0x1006}};
    for (const Group& g : groups)
        if (flags & g.bit)
            for (M4OSA_UInt32 m = g.first; m <= g.last; ++m)
                level_of(m)->store(level);
}

M4OSA_UInt32 KBTVTELS_dbg_getModuleLevel(M4OSA_UInt32 module)
{
    std::atomic<M4OSA_UInt32>* l = level_of(module);
    return l ? l->load() : 0;
}
