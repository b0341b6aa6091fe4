// Exported interface of the object tracker: creation for a frame size, the region to follow,
// one call per preview frame and release.
#include <cstring>

#include "mmem.h"
#include "ot_records.h"

namespace {

const ObjectTrackingVersion kVersion
    = {2, 0, 0, 0, "2.0.0.0", __DATE__, "Object tracker of the camera imaging library"};

MLong maxL(MLong a, MLong b) { return a > b ? a : b; }
MLong minL(MLong a, MLong b) { return a < b ? a : b; }

bool acceptedFormat(MLong f)
{
    switch (f) {
    case OT_BGR24:
    case OT_BGR32:
    case OT_YUYV:
    case OT_UYVY:
    case OT_YVU420_SEMI:
    case OT_YUV420_SEMI:
    case OT_YUV422_PLANAR:
    case OT_YUV420_PLANAR:
        return true;
    default:
        return false;
    }
}

// A frame record the tracker can read inside its bounds: the tracker's size, a pixel pointer,
// and line bytes that hold a row (the luminance profiles index rows by them).
bool readable(const ObjectTracker* t, const OFFSCREEN* image)
{
    if (image->i32Width != t->frameWidth || image->i32Height != t->frameHeight
        || image->pixelArray.chunky.pPixel == nullptr)
        return false;
    const MLong W = image->i32Width, lb = image->pixelArray.chunky.lLineBytes;
    switch (image->u32PixelArrayFormat) {
    case OT_BGR24:
        return lb >= 3 * W;
    case OT_BGR32:
        return lb >= 4 * W;
    case OT_YUYV:
    case OT_UYVY:
        // Rows of the conversions lie (2W rounded up to 4) apart.
        return lb >= 2 * W && lb <= ((2 * W + 3) & ~3) && (W & 1) == 0;
    case OT_YVU420_SEMI:
    case OT_YUV420_SEMI:
    case OT_YUV420_PLANAR:
        // Chroma rows pair luma rows: an odd height has no chroma for its last row.
        return lb >= W && lb <= ((W + 3) & ~3) && (image->i32Height & 1) == 0;
    default:
        return lb >= W && lb <= ((W + 3) & ~3);
    }
}

} // namespace

MRESULT KSOT_Initial(MHandle arena, ObjectTracker** out, MLong width, MLong height)
{
    if (maxL(width, height) > 1024 || minL(width, height) < 144)
        return MERR_UNSUPPORTED;
    if (out == nullptr)
        return MERR_INVALID_PARAM;
    *out = nullptr;
    auto* t = static_cast<ObjectTracker*>(MMemAlloc(arena, sizeof(ObjectTracker)));
    if (t == nullptr)
        return MERR_NO_MEMORY;
    std::memset(t, 0, sizeof *t);
    t->reducedWidth = ot_ReducedWidth(width);
    t->reducedHeight = ot_ReducedHeight(height);
    t->reducedLineBytes = ot_CropLineBytes(t->reducedWidth);
    const MLong n = t->reducedWidth * t->reducedHeight;
    // The mask's integral image is 32-bit: its start is aligned (a few bytes more than the
    // three images need).
    auto* buffer = static_cast<MByte*>(MMemAlloc(arena, n * 6 + OT_CROP_BYTES + 4));
    if (buffer == nullptr) {
        MMemFree(arena, t);
        return MERR_NO_MEMORY;
    }
    t->bufCrop = buffer;
    t->bufContrast = buffer + OT_CROP_BYTES;
    t->bufMask = t->bufContrast + n;
    const uintptr_t integral = (reinterpret_cast<uintptr_t>(t->bufMask + n) + 3) & ~uintptr_t{3};
    t->bufIntegral = reinterpret_cast<MLong*>(integral);
    t->crop = {0, 0, 1, 0, buffer};
    t->modelUpdate = 1;
    t->updateRate = 65;
    t->frameWidth = width;
    t->frameHeight = height;
    t->prev2X = t->prev2Y = -1;
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < 256; ++v)
            t->levelTables[k][v] = static_cast<MByte>(v);
    *out = t;
    return MOK;
}

MRESULT KSOT_SetTrackingRegion(MHandle arena, ObjectTracker* t, ObjectRect region)
{
    (void)arena;
    if (t == nullptr)
        return MERR_INVALID_PARAM;
    // Centres in 64 bits: edges near the 32-bit limits must not wrap into the frame.
    const int64_t cx = (int64_t{region.left} + region.right) / 2;
    const int64_t cy = (int64_t{region.top} + region.bottom) / 2;
    if (cx - 24 <= 0 || cx + 24 >= t->frameWidth || cy - 24 <= 0 || cy + 24 >= t->frameHeight)
        return MERR_INVALID_PARAM;
    t->regionX = t->outX = t->curX = static_cast<MLong>(cx);
    t->regionY = t->outY = t->curY = static_cast<MLong>(cy);
    t->regionHalfW = t->regionHalfH = t->outHalfW = t->outHalfH = t->curHalfW = t->curHalfH = 24;
    t->regionPending = 1;
    return MOK;
}

MRESULT KSOT_Tracking(MHandle arena, ObjectTracker* t, ObjectRect* out, const OFFSCREEN* image,
    ObjectTrackingCallback cb, MPVoid param)
{
    if (t == nullptr || out == nullptr)
        return MERR_INVALID_PARAM;
    if (t->regionPending == 0 && (t->rejected != 0 || t->hScale == 0 || t->vScale == 0)) {
        // Rejected, or never given a region: nothing to follow, and the frame is not read.
        const MLong mark = t->rejected != 0 ? KSOT_REJECTED_MARK : KSOT_LOST_MARK;
        *out = {mark, mark, mark, mark};
        return MOK;
    }
    if (image == nullptr)
        return MERR_INVALID_PARAM;
    if (!acceptedFormat(image->u32PixelArrayFormat))
        return MERR_UNSUPPORTED;
    if (!readable(t, image))
        return MERR_INVALID_PARAM;
    if (t->regionPending != 0) {
        t->lostState = 0;
        const MRESULT r = ot_TakeOver(t, arena, image, out);
        if (r != MOK)
            return r;
        if (cb != nullptr && cb(0, param) != 0)
            return KSOT_ERR_CANCELLED;
        return MOK;
    }
    // The format must stay the one the region was taken over in.
    if (image->u32PixelArrayFormat != t->pixelFormat)
        return MERR_INVALID_PARAM;
    return ot_TrackingCycle(t, arena, image, out, cb, param);
}

void KSOT_Uninitial(MHandle arena, ObjectTracker* t)
{
    if (t == nullptr)
        return;
    MMemFree(arena, t->bufCrop);
    t->bufCrop = t->bufMask = t->bufContrast = nullptr;
    t->bufIntegral = nullptr;
    MMemFree(arena, t);
}

const ObjectTrackingVersion* Pixmora_Object_Tracking_GetVersion(void) { return &kVersion; }
