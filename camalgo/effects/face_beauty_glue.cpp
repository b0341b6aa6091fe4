// Face beautifier glue (see face_beauty_glue.h).
#include "face_beauty_glue.h"

#include "pixmora/face_beauty.h"
#include "pmr_glue.h"
#include "pmr_log.h"

// Smooths the faces of a packed UYVY still with an engine that Start creates and Stop releases.
// Process turns the face rectangles into the engine's edge form, chooses a model from the
// configured type, and passes the same pixels as source and destination. Create leaves the effect
// off at level 50 until SetConfig changes it. Calls go Create, Start, Process, Stop, Destroy.
int32_t FaceBeauty_Create(void** handle)
{
    auto* ctx = static_cast<FaceBeauty_Context*>(
        pmr_NewContext(handle, sizeof(FaceBeauty_Context), "FaceBeauty_Context"));
    if (ctx == nullptr)
        return -1;
    const int32_t r = FaceBeauty_ResetConfig(ctx);
    *handle = ctx;
    return r;
}

int32_t FaceBeauty_Destroy(void* handle) { return pmr_FreeContext(handle); }

int32_t FaceBeauty_ResetConfig(FaceBeauty_Context* ctx)
{
    if (ctx == nullptr)
        return -1;
    // Drops the pointers without releasing what they refer to, so a reset must not fall between
    // Start and Stop.
    ctx->workBuffer = nullptr;
    ctx->arena = nullptr;
    ctx->engine = nullptr;
    ctx->nType = 0;
    ctx->nLevel = 50;
    return 0;
}

int32_t FaceBeauty_SetConfig(void* handle, int32_t nType, int32_t nLevel)
{
    auto* ctx = static_cast<FaceBeauty_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    ctx->nType = nType;
    ctx->nLevel = nLevel;
    return 0;
}

int32_t FaceBeauty_GetConfig(void* handle, int32_t* nType, int32_t* nLevel)
{
    auto* ctx = static_cast<FaceBeauty_Context*>(handle);
    if (ctx == nullptr || nType == nullptr || nLevel == nullptr)
        return -1;
    *nType = ctx->nType;
    *nLevel = ctx->nLevel;
    return 0;
}

int32_t FaceBeauty_Start(void* handle)
{
    auto* ctx = static_cast<FaceBeauty_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    // The arena comes first because the engine is built in it. If the engine then fails, the arena
    // stays in the context, so Stop is needed after such a failed Start too.
    if (pmr_StartArena(&ctx->workBuffer, &ctx->arena, kFaceBeautyBufferBytes) != 0)
        return -1;
    const MLong r = KFB_Init(ctx->arena, &ctx->engine);
    if (r != 0) {
        PMR_ENGINE_ERROR(r, "KFB_Init");
        ctx->engine = nullptr;
        return -1;
    }
    return 0;
}

int32_t FaceBeauty_Stop(void* handle)
{
    auto* ctx = static_cast<FaceBeauty_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    // The engine has to go before the arena it lives in. The null test covers a Start whose engine
    // failed, and a repeated Stop.
    if (ctx->engine != nullptr) {
        KFB_UnInit(ctx->engine);
        ctx->engine = nullptr;
    }
    pmr_StopArena(&ctx->workBuffer, &ctx->arena);
    return 0;
}

int32_t FaceBeauty_Process(
    void* handle, uint8_t* still, int32_t width, int32_t height, const FaceArray* faces)
{
    auto* ctx = static_cast<FaceBeauty_Context*>(handle);
    if (ctx == nullptr || faces == nullptr)
        return -1;
    // Copied once so that the whole call works with one type and one level while another thread
    // may change them.
    const int32_t type = ctx->nType, level = ctx->nLevel;
    PMR_LOG("lev %d FaceBeauty_Process() %dx%d nType:%d nLevel:%d", 0, width, height, type, level);
    if (type == 0) {
        PMR_LOG("lev %d FaceBeauty effect disabled.", 0);
        return 0;
    }
    // An empty list is a success with the still untouched, while a null list was refused above,
    // even with the effect off.
    if (faces->faceCount <= 0) {
        PMR_LOG("lev %d Have not faces to FaceBeauty.", 0);
        return 0;
    }
    OFFSCREEN image{};
    image.i32Width = width;
    image.i32Height = height;
    image.u32PixelArrayFormat = KFB_UYVY;
    image.pixelArray.chunky.lLineBytes = 2 * width;
    image.pixelArray.chunky.pPixel = still;
    // Copies the record, not the pixels: both records point at the still, which makes the
    // smoothing work in place.
    OFFSCREEN destination = image;
    fb15Rect rects[kFaceArraySlots];
    // The array holds at most its slots, whatever count it claims.
    const int32_t count = faces->faceCount < kFaceArraySlots ? faces->faceCount : kFaceArraySlots;
    for (int32_t i = 0; i < count; ++i) {
        const FaceRectangle& f = faces->faces[i];
        // Origin and size become edges: x 100 with width 50 gives left 100 and right 150.
        rects[i].left = MLong(f.x);
        rects[i].top = MLong(f.y);
        rects[i].right = MLong(f.x + f.width);
        rects[i].bottom = MLong(f.y + f.height);
        PMR_LOG("lev %d Populate %d of %ld faces. [%ld - %ld][%ld - %ld]", 0, static_cast<int>(i),
            static_cast<long>(count), static_cast<long>(rects[i].left),
            static_cast<long>(rects[i].right), static_cast<long>(rects[i].top),
            static_cast<long>(rects[i].bottom));
    }
    // An unknown type such as 3 gives -1 before the engine is touched, but only when there are
    // faces; without them the call has already returned 0.
    MLong model;
    if (type == 1)
        model = KFB_MODEL_FACE_MASK;
    else if (type == 2)
        model = KFB_MODEL_SKIN_MASK;
    else
        return -1;
    KFB_SetCleanLevel(ctx->engine, level);
    KFB_SetCleanModel(ctx->engine, model);
    // The list points at the local rectangles, so it is valid only during this call.
    const fb15FaceList list = {rects, count};
    const MLong r = KFB_Beautify(ctx->engine, &image, &list, &destination, 0, 0);
    if (r != 0) {
        PMR_ENGINE_ERROR(r, "KFB_Beautify");
        return -1;
    }
    return 0;
}
