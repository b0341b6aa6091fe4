// LOMO glue (see lomo_glue.h).
#include "lomo_glue.h"

#include <atomic>

#include "pixmora/lomo_effect.h"
#include "pmr_glue.h"
#include "pmr_log.h"

namespace {

// The imaging library's LOMO engine.
const LomoEngineCalls kImagingLomo = {KLE_LOMO_Init, KLE_RunLomoEffectImage, KLE_LOMO_Uninit};

// Start, Process and Stop each load this pointer once and keep it in a local, so a single call
// never mixes two tables. It may be null, and the callers check for that.
std::atomic<const LomoEngineCalls*> g_lomoEngine{&kImagingLomo};

constexpr MLong kLomoUyvy = 11; // packed UYVY in the LOMO engine's numbering

} // namespace

const LomoEngineCalls* Lomo_Engine() { return g_lomoEngine.load(); }

// reach-kept: test seam, installs a fake engine (null restores the library's)
void Lomo_InstallEngine(const LomoEngineCalls* calls) { g_lomoEngine.store(calls); }

// The handle is written only after the settings have their defaults, so the caller never receives
// a half-filled context.
int32_t Lomo_Create(void** handle)
{
    auto* ctx
        = static_cast<Lomo_Context*>(pmr_NewContext(handle, sizeof(Lomo_Context), "Lomo_Context"));
    if (ctx == nullptr)
        return -1;
    const int32_t r = Lomo_ResetConfig(ctx);
    *handle = ctx;
    return r;
}

int32_t Lomo_Destroy(void* handle) { return pmr_FreeContext(handle); }

// Clears the buffer, arena and engine pointers without releasing them, so it is for a new or
// stopped context. Type 0 leaves the effect off until Lomo_SetConfig chooses one.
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

// Accepts any values; the type's range is checked in Lomo_Process, and the strength goes to the
// engine as it is.
int32_t Lomo_SetConfig(void* handle, int32_t nType, int32_t nStrength)
{
    auto* ctx = static_cast<Lomo_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    ctx->nType = nType;
    ctx->nStrength = nStrength;
    return 0;
}

// Both output pointers must be valid, as only the handle is checked.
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
    // The arena comes first because the engine is initialised with it.
    if (pmr_StartArena(&ctx->workBuffer, &ctx->arena, kLomoBufferBytes) != 0)
        return -1;
    const LomoEngineCalls* engine = Lomo_Engine();
    if (engine == nullptr) {
        PMR_LOG("lev %d LOMO engine not available", 2);
        return -1;
    }
    const MLong r = engine->init(ctx->arena, &ctx->engine);
    if (r != 0) {
        // The arena stays in place after this failure; Lomo_Stop releases it and skips the engine,
        // whose pointer is null.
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
        // The engine goes before the arena it was created with. If this fails, both stay in the
        // context and the buffer is not freed under an engine that may still use it.
        const MLong r = engine->uninit(ctx->arena, ctx->engine);
        if (r != 0) {
            PMR_ENGINE_ERROR(r, "KLE_LOMO_Uninit");
            return -1;
        }
    }
    ctx->engine = nullptr;
    pmr_StopArena(&ctx->workBuffer, &ctx->arena);
    return 0;
}

int32_t Lomo_Process(void* handle, uint8_t* still, int32_t width, int32_t height)
{
    auto* ctx = static_cast<Lomo_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG("lev %d Lomo_Process() %dx%d nType:%d nStrength:%d", 0, width, height, ctx->nType,
        ctx->nStrength);
    // Off counts as success with the still untouched, unlike a type outside 1 to 4, which is an
    // error.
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
    // The copy shares the pixel pointer, so the engine writes its result over the still.
    OFFSCREEN destination = source;
    // The engine counts effects from 0: type 1 becomes effect 0 and type 4 becomes effect 3.
    const MLong r = engine->run(
        ctx->arena, ctx->engine, &source, &destination, ctx->nType - 1, ctx->nStrength, 0, 0);
    if (r != 0) {
        PMR_ENGINE_ERROR(r, "KLE_RunLomoEffectImage");
        return -1;
    }
    return 0;
}
