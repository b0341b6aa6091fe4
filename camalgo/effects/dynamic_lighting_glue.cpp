// Dynamic lighting glue (see dynamic_lighting_glue.h).
#include "dynamic_lighting_glue.h"

#include <new>

#include "pmr_glue.h"
#include "pmr_log.h"

// Brightens a still in place with an engine whose settings are kept as separate atomic words in
// the context. Create loads the engine's own defaults, SetConfig replaces them, and Start and Stop
// bracket the arena that Process needs. Process makes a new engine handle for a picture and copies
// the settings into it, so a change of settings takes effect with the next still and does not have
// to reach a live engine.
int32_t DynamicLighting_Create(void** handle)
{
    void* memory
        = pmr_NewContext(handle, sizeof(DynamicLighting_Context), "DynamicLighting_Context");
    if (memory == nullptr)
        return -1;
    // The helper hands back plain memory, so placement new starts the lifetime of the atomic
    // members; Destroy ends it with the matching destructor call.
    auto* ctx = new (memory) DynamicLighting_Context{};
    // This reset can fail because it asks the engine for its defaults.
    if (DynamicLighting_ResetConfig(ctx) != 0) {
        (void)pmr_FreeContext(memory); // the reset failure is what the caller hears of
        return -1;
    }
    *handle = ctx;
    return 0;
}

int32_t DynamicLighting_Destroy(void* handle)
{
    // The destructor has to run before the memory goes back. A null handle skips it, and
    // pmr_FreeContext decides the result.
    if (handle != nullptr)
        static_cast<DynamicLighting_Context*>(handle)->~DynamicLighting_Context();
    return pmr_FreeContext(handle);
}

int32_t DynamicLighting_ResetConfig(void* context)
{
    auto* ctx = static_cast<DynamicLighting_Context*>(context);
    if (ctx == nullptr)
        return -1;
    // Leaves the effect off until SetConfig gives a type above 0, even though the other settings
    // already hold usable defaults.
    ctx->nType = 0;
    KDL_Param p;
    const MRESULT r = KDL_GetDefaultParam(&p);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KDL_GetDefaultParam");
        return -1;
    }
    ctx->brightness = p.brightness;
    ctx->sharpness = p.sharpness;
    ctx->saturation = p.saturation;
    ctx->contrast = p.contrast;
    ctx->sceneThreshold = p.sceneThreshold;
    // Only clears the pointers. A reset between Start and Stop would lose the buffer and arena
    // that Stop is meant to release.
    ctx->workBuffer = nullptr;
    ctx->arena = nullptr;
    return 0;
}

int32_t DynamicLighting_Start(void* handle)
{
    auto* ctx = static_cast<DynamicLighting_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    return pmr_StartArena(&ctx->workBuffer, &ctx->arena, kDynamicLightingBufferBytes);
}

int32_t DynamicLighting_Stop(void* handle)
{
    auto* ctx = static_cast<DynamicLighting_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    pmr_StopArena(&ctx->workBuffer, &ctx->arena);
    return 0;
}

int32_t DynamicLighting_SetConfig(void* handle, int32_t type, int32_t brightness, int32_t sharpness,
    int32_t saturation, int32_t contrast, int32_t sceneThreshold)
{
    auto* ctx = static_cast<DynamicLighting_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG("lev %d DynamicLighting_SetConfig() nType:%d", 0, type);
    // Each store is atomic but the group is not, so a still processed at the same moment can
    // combine old and new values.
    ctx->nType = type;
    ctx->brightness = brightness;
    ctx->sharpness = sharpness;
    ctx->saturation = saturation;
    ctx->contrast = contrast;
    ctx->sceneThreshold = sceneThreshold;
    return 0;
}

int32_t DynamicLighting_GetConfig(void* handle, int32_t* type, int32_t* brightness,
    int32_t* sharpness, int32_t* saturation, int32_t* contrast, int32_t* sceneThreshold)
{
    auto* ctx = static_cast<DynamicLighting_Context*>(handle);
    // Every output pointer is tested before the first write, so a refused call leaves the caller's
    // variables as they were.
    if (ctx == nullptr || type == nullptr || brightness == nullptr || sharpness == nullptr
        || saturation == nullptr || contrast == nullptr || sceneThreshold == nullptr)
        return -1;
    *type = ctx->nType;
    *brightness = ctx->brightness;
    *sharpness = ctx->sharpness;
    *saturation = ctx->saturation;
    *contrast = ctx->contrast;
    *sceneThreshold = ctx->sceneThreshold;
    return 0;
}

int32_t DynamicLighting_Process(void* handle, uint8_t* still, int32_t width, int32_t height)
{
    auto* ctx = static_cast<DynamicLighting_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    // Read once, so the log line and the test agree even if SetConfig runs meanwhile.
    const int32_t type = ctx->nType;
    PMR_LOG("lev %d DynamicLighting_Process() type:%d I:%dx%d", 0, type, width, height);
    // Negative types count as off too: -1 and 0 return success with the still untouched, 1 goes on
    // to the engine.
    if (type <= 0) {
        PMR_LOG("lev %d Dynamic lighting disabled (%d).", 0, type);
        return 0;
    }
    OFFSCREEN image{};
    image.i32Width = width;
    image.i32Height = height;
    image.u32PixelArrayFormat = KDL_FORMAT_UYVY;
    image.pixelArray.chunky.lLineBytes = 2 * width;
    image.pixelArray.chunky.pPixel = still;
    KDL_Engine* engine = nullptr;
    MRESULT r = KDL_InitDynamiclight(ctx->arena, &engine, width, height, KDL_FORMAT_UYVY);
    // The engine pointer is usable only after a successful initialisation, so the release sits
    // inside this branch as well.
    if (r == MOK) {
        (void)KDL_GetVideoDefaultParam(&engine->param); // a valid record: 0
        // Written after the default record has been loaded; the other way round the defaults would
        // overwrite the configured values.
        engine->param.base.brightness = ctx->brightness;
        engine->param.base.sharpness = ctx->sharpness;
        engine->param.base.saturation = ctx->saturation;
        engine->param.base.contrast = ctx->contrast;
        engine->param.base.sceneThreshold = ctx->sceneThreshold;
        r = KDL_ImageDynamiclight(ctx->arena, &image, engine, nullptr);
        (void)KDL_UninitDynamiclight(ctx->arena, &engine); // always 0
    }
    // r holds the status of the initialisation or, if that worked, of the processing, so both
    // failures end here.
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KDL_ImageDynamiclight");
        return -1;
    }
    return 0;
}
