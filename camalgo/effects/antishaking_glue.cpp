// Anti-shaking glue (see antishaking_glue.h).
#include "antishaking_glue.h"

#include "pixmora/antishaking.h"
#include "pmr_glue.h"
#include "pmr_log.h"

namespace {

// Corrects a still against a preview frame with a deblur engine that is set up and released inside
// a single Process call. Create makes the context, SetConfig supplies the switch and the preview
// size, and Start provides the arena the engine is built in. Process wraps both pictures as UYVY
// records and runs the engine, and Stop takes the arena away, so Process belongs between Start and
// Stop.
constexpr MLong kDeblurUyvy = KSL_FORMAT_UYVY;

OFFSCREEN uyvyRecord(const uint8_t* pixels, int32_t width, int32_t height)
{
    OFFSCREEN r{};
    r.i32Width = width;
    r.i32Height = height;
    r.u32PixelArrayFormat = kDeblurUyvy;
    // UYVY takes two bytes per pixel and rows are taken as unpadded: a width of 640 gives 1280
    // bytes per line.
    r.pixelArray.chunky.lLineBytes = 2 * width;
    // The engine reads the reference only; the record type has no read-only form.
    r.pixelArray.chunky.pPixel = const_cast<uint8_t*>(pixels);
    return r;
}

} // namespace

int32_t Antishaking_Create(void** handle)
{
    void* ctx = pmr_NewContext(handle, sizeof(Antishaking_Context), "Antishaking_Context");
    if (ctx == nullptr)
        return -1;
    // The context is not null here, so the reset returns 0 and Create succeeds whenever the
    // allocation did.
    const int32_t r = Antishaking_ResetConfig(ctx);
    *handle = ctx;
    return r;
}

int32_t Antishaking_Destroy(void* handle) { return pmr_FreeContext(handle); }

int32_t Antishaking_ResetConfig(void* handle)
{
    auto* ctx = static_cast<Antishaking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    // The pointers are forgotten, not released. Resetting between Start and Stop would lose the
    // buffer and the arena.
    ctx->workBuffer = nullptr;
    ctx->arena = nullptr;
    ctx->engine = nullptr;
    ctx->state = 0;
    // Both sizes stay at -1 until SetConfig supplies real ones.
    ctx->previewWidth = -1;
    ctx->previewHeight = -1;
    return 0;
}

int32_t Antishaking_Start(void* handle)
{
    auto* ctx = static_cast<Antishaking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    return pmr_StartArena(&ctx->workBuffer, &ctx->arena, kAntishakingBufferBytes);
}

int32_t Antishaking_Stop(void* handle)
{
    auto* ctx = static_cast<Antishaking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    pmr_StopArena(&ctx->workBuffer, &ctx->arena);
    return 0;
}

int32_t Antishaking_SetConfig(
    void* handle, int32_t previewWidth, int32_t previewHeight, int32_t state)
{
    auto* ctx = static_cast<Antishaking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG(
        "lev %d Antishaking_SetConfig() state:%d V:%dx%d", 0, state, previewWidth, previewHeight);
    ctx->previewWidth = previewWidth;
    ctx->previewHeight = previewHeight;
    ctx->state = state;
    return 0;
}

int32_t Antishaking_GetConfig(void* handle, int32_t* state)
{
    auto* ctx = static_cast<Antishaking_Context*>(handle);
    if (ctx == nullptr || state == nullptr)
        return -1;
    *state = ctx->state;
    return 0;
}

int32_t Antishaking_Process(
    void* handle, uint8_t* still, int32_t width, int32_t height, const uint8_t* preview)
{
    auto* ctx = static_cast<Antishaking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG("lev %d Antishaking_Process() state:%d I:%dx%d V:%dx%d", 0, ctx->state, width, height,
        ctx->previewWidth, ctx->previewHeight);
    // Tested before the picture pointers, so a disabled effect returns 0 even when there is no
    // preview frame.
    if (ctx->state == 0) {
        PMR_LOG("lev %d Antishaking effect disabled.", 0);
        return 0;
    }
    if (preview == nullptr || still == nullptr)
        return -1;
    MRESULT r = KSL_InitDeblur(ctx->arena, &ctx->engine, width, height, kDeblurUyvy);
    if (r != 0) {
        PMR_ENGINE_ERROR(r, "KSL_InitDeblur");
        // Keeps a handle from a failed initialisation out of the context.
        ctx->engine = nullptr;
        return -1;
    }
    const OFFSCREEN image = uyvyRecord(still, width, height);
    // The still's size comes from the call but the reference's comes from SetConfig. A new preview
    // size must be configured before the next still, or the reference would be read with the wrong
    // line length.
    const OFFSCREEN reference = uyvyRecord(preview, ctx->previewWidth, ctx->previewHeight);
    r = KSL_ImageDeblur(ctx->engine, &image, &reference, nullptr, 0, nullptr);
    if (r != 0) {
        PMR_ENGINE_ERROR(r, "KSL_ImageDeblur");
        // The engine lives in the arena, which the Stop after every still releases.
        (void)KSL_UninitDeblur(&ctx->engine);
        return -1;
    }
    // The deblur has already run at this point, so a -1 from a failed release does not mean the
    // still is unchanged.
    r = KSL_UninitDeblur(&ctx->engine);
    if (r != 0) {
        PMR_ENGINE_ERROR(r, "KSL_UninitDeblur");
        return -1;
    }
    ctx->engine = nullptr;
    return 0;
}
