// Funny-face glue (see face_fun_glue.h).
#include "face_fun_glue.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "mmem.h"
#include "pmr_glue.h"
#include "pmr_log.h"

// Distorts the faces of a still in place, one after another, so a later face is worked on in a
// picture that already holds the earlier changes. For one face, Process detects feature points,
// prepares a warp that names the regions to redraw, redraws them from temporary copies and
// releases the warp. Detection and warp both use the arena from Start, so Process belongs between
// Start and Stop. The effect type and intensity come from SetConfig.
int32_t FaceFun_Create(void** handle)
{
    void* memory = pmr_NewContext(handle, sizeof(FaceFun_Context), "FaceFun_Context");
    if (memory == nullptr)
        return -1;
    // Starts the lifetime of the atomic members in the plain memory the helper returned; Destroy
    // runs the matching destructor.
    auto* ctx = new (memory) FaceFun_Context{};
    (void)FaceFun_ResetConfig(ctx); // a context: 0
    *handle = ctx;
    return 0;
}

int32_t FaceFun_Destroy(void* handle)
{
    if (handle != nullptr)
        static_cast<FaceFun_Context*>(handle)->~FaceFun_Context();
    return pmr_FreeContext(handle);
}

int32_t FaceFun_ResetConfig(void* context)
{
    auto* ctx = static_cast<FaceFun_Context*>(context);
    if (ctx == nullptr)
        return -1;
    ctx->nType = 0;
    ctx->nIntensity = 50;
    // The buffer and arena are forgotten, not released, so a reset belongs before Start or after
    // Stop.
    ctx->workBuffer = nullptr;
    ctx->arena = nullptr;
    return 0;
}

int32_t FaceFun_Start(void* handle)
{
    auto* ctx = static_cast<FaceFun_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    return pmr_StartArena(&ctx->workBuffer, &ctx->arena, kFaceFunBufferBytes);
}

int32_t FaceFun_Stop(void* handle)
{
    auto* ctx = static_cast<FaceFun_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    pmr_StopArena(&ctx->workBuffer, &ctx->arena);
    return 0;
}

int32_t FaceFun_SetConfig(void* handle, int32_t type, int32_t intensity)
{
    auto* ctx = static_cast<FaceFun_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    ctx->nType = type;
    ctx->nIntensity = intensity;
    return 0;
}

int32_t FaceFun_GetConfig(void* handle, int32_t* type, int32_t* intensity)
{
    auto* ctx = static_cast<FaceFun_Context*>(handle);
    if (ctx == nullptr || type == nullptr || intensity == nullptr)
        return -1;
    *type = ctx->nType;
    *intensity = ctx->nIntensity;
    return 0;
}

int32_t FaceFun_Process(
    void* handle, uint8_t* still, int32_t width, int32_t height, const FaceArray* faces)
{
    auto* ctx = static_cast<FaceFun_Context*>(handle);
    if (ctx == nullptr || faces == nullptr)
        return -1;
    // Read once, so all faces of this still get the same effect even if the settings change
    // meanwhile.
    const int32_t type = ctx->nType, intensity = ctx->nIntensity;
    PMR_LOG(
        "lev %d FaceFun_Process() %dx%d nType:%d nIntensity:%d", 0, width, height, type, intensity);
    // Either zero switches the effect off: type 3 with intensity 0 returns success without
    // touching the still.
    if (type == 0 || intensity == 0) {
        PMR_LOG("lev %d Funny Face effect disabled.", 0);
        return 0;
    }
    if (faces->faceCount <= 0) {
        PMR_LOG("lev %d Have not faces to Funny Face.", 0);
        return 0;
    }
    // Limits the claimed count to the array's slots. The int32_t{} gives both arguments the one
    // type std::min requires.
    const int32_t count = std::min(faces->faceCount, int32_t{kFaceArraySlots});
    for (int32_t i = 0; i < count; ++i) {
        const FaceRectangle& f = faces->faces[i];
        OFFSCREEN image{};
        image.i32Width = width;
        image.i32Height = height;
        image.u32PixelArrayFormat = 7;
        image.pixelArray.chunky.lLineBytes = 2 * width;
        image.pixelArray.chunky.pPixel = still;
        KMFB_POINT points[16] = {};
        // The record holds a pointer to points, so what the detector stores there reaches the warp
        // setup through the same record.
        KMFB_FACEINPUT face
            = {MLong(f.x), MLong(f.y), MLong(f.x + f.width), MLong(f.y + f.height), points, 1};
        MRESULT r = KMFB_FeatureDetect(ctx->arena, &image, &face, nullptr, 0);
        // A failure ends the whole call, and faces handled before it stay redrawn in the still.
        if (r != MOK) {
            PMR_ENGINE_ERROR(r, "KMFB_FaceFeatureDetect");
            return -1;
        }
        for (int k = 0; k < 4; ++k)
            PMR_LOG("lev %d Funny Face %d point %d %d,%d", 4, i, k, points[k].x, points[k].y);
        MHandle warp = nullptr;
        // Filled by the setup and handed back to the uninit call, so its rectangles are read only
        // between the two.
        KMFB_REGIONS regions{};
        r = KMFB_InitExpTransform(
            ctx->arena, &warp, width, height, 7, &face, type, intensity, &regions);
        if (r != MOK) {
            PMR_ENGINE_ERROR(r, "KMFB_InitExpTransform");
            return -1;
        }
        for (MLong k = 0; k < regions.lCount; ++k) {
            const KMFB_RECT& rect = regions.pRects[k];
            PMR_LOG("lev %d Funny Face %d region %d %ld,%ld %ld,%ld", 4, i, int(k), long(rect.left),
                long(rect.top), long(rect.right), long(rect.bottom));
            // UYVY stores pixels in pairs of four bytes, so the copy's width is rounded down to
            // even: left 10 and right 31 give 21, then 20.
            const int32_t w = (rect.right - rect.left) & ~1, h = rect.bottom - rect.top;
            const int32_t lineBytes = 2 * w;
            // The extra byte keeps the request above zero for an empty region, where malloc may
            // return null and look like a failure; max stops a negative height from becoming a
            // huge size. Width 20 and height 10 request 2 * 40 * 10 + 1 = 801 bytes, of which the
            // rows fill 400.
            auto* copy
                = static_cast<uint8_t*>(std::malloc(size_t(2) * lineBytes * std::max(h, 0) + 1));
            if (copy == nullptr) {
                PMR_LOG("lev %d Funny Face: Error allocating temporary image buffer", 3);
                return -1;
            }
            // The warp writes into the still, so its source must be a separate copy. Rows are
            // packed together here: in a 640-wide still, top 2 and left 10 start at byte 2 * 1280
            // + 20 = 2580.
            for (int32_t row = 0; row < h; ++row)
                MMemCpy(copy + size_t(row) * lineBytes,
                    still + size_t(rect.top + row) * 2 * width + size_t(rect.left) * 2, lineBytes);
            OFFSCREEN src{};
            src.i32Width = w;
            src.i32Height = h;
            src.u32PixelArrayFormat = 7;
            src.pixelArray.chunky.lLineBytes = lineBytes;
            src.pixelArray.chunky.pPixel = copy;
            OFFSCREEN dst{};
            dst.i32Width = rect.right - rect.left;
            dst.i32Height = rect.bottom - rect.top;
            dst.u32PixelArrayFormat = 7;
            // The destination is a window into the still, so its line length is that of the full
            // picture, not of the region.
            dst.pixelArray.chunky.lLineBytes = 2 * width;
            dst.pixelArray.chunky.pPixel
                = still + size_t(rect.top) * 2 * width + size_t(rect.left & ~1) * 2;
            r = KMFB_DoExpTransform(warp, &src, &dst, &rect, nullptr, 0);
            // Freed before the status is looked at, so success and failure both release the copy.
            std::free(copy);
            if (r != MOK) {
                PMR_ENGINE_ERROR(r, "KMFB_DoExpTransform");
                return -1;
            }
        }
        // Released inside the loop, since the next face prepares a warp of its own.
        r = KMFB_UninitExpTransform(&warp, &regions);
        if (r != MOK) {
            PMR_ENGINE_ERROR(r, "KMFB_UninitExpTransform");
            return -1;
        }
    }
    return 0;
}
