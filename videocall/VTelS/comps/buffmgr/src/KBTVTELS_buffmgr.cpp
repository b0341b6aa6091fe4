// The media buffer manager's context and the emptying of its pools.
#include "KBTVTELS_buffmgr.h"

#include <cstring>

#include "M4OSA_Memory.h"

namespace {

// Represents the four pools as counters of waiting frames inside one zeroed heap context, so
// emptying a pool means setting its counter to 0. Init must succeed before the other calls, and
// cleanup frees the context and clears the caller's pointer. A null context gives M4ERR_PARAMETER.
constexpr M4OSA_CoreID kBuffMgrCore = 0x1004;

} // namespace

M4OSA_ERR KBTVTELS_buffmgr_init(
    KBTVTELS_BuffMgrContext** context, const KBTVTELS_BuffMgrParams* params)
{
    if (!context || !params)
        return M4ERR_PARAMETER;
    auto* c = static_cast<KBTVTELS_BuffMgrContext*>(
        M4OSA_malloc(sizeof(KBTVTELS_BuffMgrContext), kBuffMgrCore, "BuffMgr Context"));
    if (!c)
        return M4ERR_ALLOC;
    std::memset(c, 0, sizeof *c);
    c->params = *params;
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_buffmgr_reset(KBTVTELS_BuffMgrContext* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    // The clock parameters stay as they are, so the context serves the next call without a new
    // init.
    for (M4OSA_UInt32& n : c->framesWaiting)
        n = 0;
    // Counts full resets; flushing a single pool leaves it alone.
    ++c->resets;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_buffmgr_flushPool(KBTVTELS_BuffMgrContext* c, M4OSA_UInt32 pool)
{
    // Pool numbers run from 0 to 3; 4 is refused before it can index past the array.
    if (!c || pool >= KBTVTELS_BUFFMGR_POOLS)
        return M4ERR_PARAMETER;
    c->framesWaiting[pool] = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_buffmgr_cleanup(KBTVTELS_BuffMgrContext** context)
{
    if (!context || !*context)
        return M4ERR_PARAMETER;
    M4OSA_free(*context);
    *context = nullptr;
    return M4NO_ERROR;
}
