// LOMO glue (see lomo_glue.h).
#include "lomo_glue.h"

#include <atomic>
#include <cstdlib>

#include "mmem.h"
#include "pixmora/lomo_effect.h"
#include "pmr_log.h"

namespace {

// The imaging library's LOMO engine.
const LomoEngineCalls kImagingLomo = {KLE_LOMO_Init, KLE_RunLomoEffectImage, KLE_LOMO_Uninit};

std::atomic<const LomoEngineCalls*> g_lomoEngine{&kImagingLomo};

unsigned addressOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

constexpr MLong kLomoUyvy = 11; // packed UYVY in the LOMO engine's numbering

} // namespace

const LomoEngineCalls* Lomo_Engine() { return g_lomoEngine.load(); }

void Lomo_InstallEngine(const LomoEngineCalls* calls) { g_lomoEngine.store(calls); }

int32_t Lomo_Create(void** handle)
{
    if (handle == nullptr) {
        PMR_LOG("lev %d Invalid parameters", 2);
        return -1;
    }
    *handle = nullptr;
    auto* ctx = static_cast<Lomo_Context*>(std::calloc(1, sizeof(Lomo_Context)));
    if (ctx == nullptr) {
        PMR_LOG("lev %d Can't allocate memory for context Lomo_Context", 2);
        return -1;
    }
    PMR_LOG("lev %d Context                : 0x%08X", 1, addressOf(ctx));
    const int32_t r = Lomo_ResetConfig(ctx);
    *handle = ctx;
    return r;
}

int32_t Lomo_Destroy(void* handle)
{
    if (handle == nullptr)
        return -1;
    PMR_LOG("lev %d Context                : 0x%08X", 1, addressOf(handle));
    std::free(handle);
    return 0;
}

int32_t Lomo_ResetConfig(Lomo_Context* ctx)
{
    if (ctx == nullptr)
        return -1;
    ctx->workBuffer = nullptr;
    ctx->arena = nullptr;
    ctx->engine = nullptr;
    ctx->nType = 0;
    ctx->nStrength = 50;
    return 0;
}

int32_t Lomo_SetConfig(void* handle, int32_t nType, int32_t nStrength)
{
    auto* ctx = static_cast<Lomo_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    ctx->nType = nType;
    ctx->nStrength = nStrength;
    return 0;
}

int32_t Lomo_GetConfig(void* handle, int32_t* nType, int32_t* nStrength)
{
    auto* ctx = static_cast<Lomo_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    *nType = ctx->nType;
    *nStrength = ctx->nStrength;
    return 0;
}

int32_t Lomo_Start(void* handle)
{
    auto* ctx = static_cast<Lomo_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG("lev %d Allocating %d bytes for membuffer", 2, kLomoBufferBytes);
    ctx->workBuffer = std::malloc(kLomoBufferBytes);
    if (ctx->workBuffer == nullptr) {
        PMR_LOG("lev %d Can't allocate memory for memory buffer", 2);
        return -1;
    }
    ctx->arena = MMemMgrCreate(ctx->workBuffer, kLomoBufferBytes);
    if (ctx->arena == nullptr) {
        PMR_LOG("lev %d Cannot create memory manager", 2);
        return -1;
    }
    const LomoEngineCalls* engine = Lomo_Engine();
    if (engine == nullptr) {
        PMR_LOG("lev %d LOMO engine not available", 2);
        return -1;
    }
    const MLong r = engine->init(ctx->arena, &ctx->engine);
    if (r != 0) {
        PMR_ENGINE_ERROR(r, "KLE_LOMO_Init");
        ctx->engine = nullptr;
        return -1;
    }
    return 0;
}

int32_t Lomo_Stop(void* handle)
{
    auto* ctx = static_cast<Lomo_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    const LomoEngineCalls* engine = Lomo_Engine();
    if (ctx->engine != nullptr && engine != nullptr) {
        const MLong r = engine->uninit(ctx->arena, ctx->engine);
        if (r != 0) {
            PMR_ENGINE_ERROR(r, "KLE_LOMO_Uninit");
            return -1;
        }
    }
    ctx->engine = nullptr;
    if (ctx->arena != nullptr)
        MMemMgrDestroy(ctx->arena);
    ctx->arena = nullptr;
    std::free(ctx->workBuffer);
    ctx->workBuffer = nullptr;
    return 0;
}

int32_t Lomo_Process(void* handle, uint8_t* still, int32_t width, int32_t height)
{
    auto* ctx = static_cast<Lomo_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG("lev %d Lomo_Process() %dx%d nType:%d nStrength:%d", 0, width, height, ctx->nType,
        ctx->nStrength);
    if (ctx->nType == 0) {
        PMR_LOG("lev %d Lomo effect disabled.", 0);
        return 0;
    }
    if (ctx->nType < 1 || ctx->nType > 4)
        return -1;
    const LomoEngineCalls* engine = Lomo_Engine();
    if (engine == nullptr || ctx->engine == nullptr)
        return -1;
    OFFSCREEN source{};
    source.i32Width = width;
    source.i32Height = height;
    source.u32PixelArrayFormat = kLomoUyvy;
    source.pixelArray.chunky.lLineBytes = 2 * width;
    source.pixelArray.chunky.pPixel = still;
    OFFSCREEN destination = source;
    const MLong r = engine->run(
        ctx->arena, ctx->engine, &source, &destination, ctx->nType - 1, ctx->nStrength, 0, 0);
    if (r != 0) {
        PMR_ENGINE_ERROR(r, "KLE_RunLomoEffectImage");
        return -1;
    }
    return 0;
}
