// Memory wrappers of the panorama engine over the arena of the latest configuration.
#include "pas_mem.h"

#include "mmem.h"

MHandle g_MemHandle = nullptr;

MHandle KPS360_MemAllocInit(MHandle hMemMgr)
{
    g_MemHandle = hMemMgr;
    return g_MemHandle;
}

// reach-kept: the memory wrappers' handle query as their Part lists it; the engine reads its
// handle directly
MHandle* KPS360_MemGetHandle(MHandle* pHandle)
{
    *pHandle = g_MemHandle;
    return pHandle;
}

MPVoid KPS360_MemAlloc(MLong size) { return MMemAlloc(g_MemHandle, size); }

void KPS360_MemFree(MPVoid block) { MMemFree(g_MemHandle, block); }

MPVoid KPS360_MemSet(MPVoid dst, MByte value, MLong size) { return MMemSet(dst, value, size); }

MPVoid KPS360_MemCpy(MPVoid dst, const void* src, MLong size) { return MMemCpy(dst, src, size); }

// reach-kept: an empty sizing stub of the memory wrappers, which nothing calls
void KPS360_CalcMemorySize(MLong, MLong) { }

MLong KPS360_ProgressCheck(const KPS_CONTEXT* ctx)
{
    if (ctx == nullptr || ctx->fnProgress == nullptr)
        return 0;
    return ctx->fnProgress(0, ctx->pUserData) == -1 ? -1 : 0;
}

MLong g_OriW = 0;
MLong g_OriH = 0;
