// The panorama engine's interface and capture: configuration over the caller's work buffer,
// per-frame tracking and capture, confirmation and release.
#include "kps_engine.h"

#include <cstring>
#include <initializer_list>

#include "mmem.h"
#include "mstream.h"
#include "pas_mem.h"
#include "pas_opticalflow.h"
#include "pas_tempdrive.h"
#include "tracker/cm_tracker.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool IsPacked422(MDWord f) { return f >= KPS_FMT_YUYV && f <= KPS_FMT_VYUY; }
bool IsPlanar420(MDWord f) { return f >= KPS_FMT_I420 && f <= KPS_FMT_NV21; }

MLong Radius(MLong width, MLong height, const KPS_LENS* lens)
{
    const MLong half = ((width > height ? width : height) / 2) & ~1;
    const MLong focal = MLong(int64_t(width) * lens->lFocal * 10 / lens->lSensorWidth) & ~1;
    return half > focal ? half : focal;
}

void DestroyTracker(KPS_CONTEXT* ctx)
{
    auto* t = static_cast<cmTracker*>(ctx->hTracker);
    KMCM_DestroyTracker(&t);
    ctx->hTracker = nullptr;
}

} // namespace

MRESULT KPSConfigure(KPS_PARAM* param, const KPS_LENS* lens, MHandle* phEngine)
{
    if (param == nullptr || lens == nullptr)
        return KPS_ERR_MEMORY;
    // The focal length in pixels divides by the sensor width; sizes must be real frames.
    if (phEngine == nullptr || lens->lSensorWidth <= 0 || lens->lFocal < 0
        || param->lPreviewWidth <= 0 || param->lPreviewHeight <= 0 || param->lPictureWidth <= 0
        || param->lPictureHeight <= 0)
        return KPS_ERR_PARAM;
    MHandle arena = MMemMgrCreate(param->pWorkBuffer, param->lWorkBufferSize);
    if (arena == nullptr)
        return KPS_ERR_MEMORY;
    KPS360_MemAllocInit(arena);
    auto* ctx = static_cast<KPS_CONTEXT*>(KPS360_MemAlloc(sizeof(KPS_CONTEXT)));
    if (ctx == nullptr)
        return KPS_ERR_MEMORY;
    KPS360_MemSet(ctx, 0, sizeof(KPS_CONTEXT));
    ctx->hMemMgr = arena;

    MLong mode = param->lMode;
    if (mode < KPS_MODE_PREVIEW || mode > KPS_MODE_STRIP) {
        const bool sameW = param->lPictureWidth == param->lPreviewWidth;
        const bool sameH = param->lPictureHeight == param->lPreviewHeight;
        if (sameW && sameH)
            mode = KPS_MODE_PREVIEW;
        else if (!sameW && !sameH)
            mode = KPS_MODE_TEMPFILE;
        else
            return KPS_ERR_PARAM;
    }
    ctx->lMode = ctx->lModeCopy = mode;
    ctx->lDirection = ctx->lLockedDirection = ctx->lCandidateDirection = KPS_DIR_UNDECIDED;
    ctx->lTrackerState = KPS_TRACK_RUNNING;
    ctx->lTrackingSwitch = 1;

    const MLong w = param->lPreviewWidth, h = param->lPreviewHeight;
    ctx->lPreviewWidth = ctx->lPreviewWidth2 = w;
    ctx->lPreviewHeight = ctx->lPreviewHeight2 = h;
    ctx->lPictureWidth = param->lPictureWidth;
    ctx->lPictureHeight = param->lPictureHeight;
    // The tracker reads grey frames in rows of their width rounded up to 4 bytes: the reduced
    // image is laid out in such rows (whatever the preview width), in a block that holds them
    // also for previews so small that 3 w / 4 x h / 2 bytes would not.
    const MLong reducedStep = ((w >> 1) + 3) & ~3;
    const MLong reducedBytes = (3 * w / 4) * (h / 2) > reducedStep * (h >> 1)
        ? (3 * w / 4) * (h / 2)
        : reducedStep * (h >> 1);
    auto* reduced
        = static_cast<MByte*>(KPS360_MemAlloc(MLong(sizeof(KPS_OFFSCREEN)) + reducedBytes));
    ctx->pConfirmedOffsets = static_cast<MLong*>(KPS360_MemAlloc(2 * KPS_MAX_CONFIRMED * 4));
    if (reduced == nullptr || ctx->pConfirmedOffsets == nullptr)
        return KPS_ERR_MEMORY;
    KPS360_MemSet(ctx->pConfirmedOffsets, 0, 2 * KPS_MAX_CONFIRMED * 4);
    ctx->pReducedPreview = reinterpret_cast<KPS_OFFSCREEN*>(reduced);
    KPS_OFFSCREEN* r = ctx->pReducedPreview;
    KPS360_MemSet(r, 0, sizeof(KPS_OFFSCREEN));
    r->u32PixelArrayFormat = KPS_FMT_I420;
    r->u.planar.i32Width[0] = w >> 1;
    r->u.planar.i32LineBytes[0] = reducedStep;
    r->u.planar.i32Width[1] = r->u.planar.i32Width[2] = w >> 2;
    r->u.planar.i32LineBytes[1] = r->u.planar.i32LineBytes[2] = w >> 2;
    r->u.planar.i32Height[0] = h >> 1;
    r->u.planar.i32Height[1] = r->u.planar.i32Height[2] = h >> 2;
    r->u.planar.pPlane[0] = reduced + sizeof(KPS_OFFSCREEN);

    ctx->lRadius = Radius(w, h, lens);
    const MLong circle = MLong(double(ctx->lRadius) * kTwoPi * 1.05 + 0.5);
    ctx->lCircleLength[0] = ctx->lCircleLength[1] = circle;
    ctx->lRadius = Radius(param->lPictureWidth, param->lPictureHeight, lens);

    param->rcStrip.left &= ~1;
    param->rcStrip.right &= ~1;
    ctx->rcStrip = param->rcStrip;
    ctx->fnProgress = param->fnProgress;
    if (param->fnProgress != nullptr) {
        ctx->pUserData = param->pUserData;
        ctx->lProgressBase = ctx->lProgressReached = 0;
    }
    ctx->lThumbWidth = param->lThumbWidth;
    ctx->lThumbHeight = param->lThumbHeight;
    ctx->pFitImage = param->pFitImage;
    ctx->pQuickView = static_cast<KPS_OFFSCREEN*>(KPS360_MemAlloc(sizeof(KPS_OFFSCREEN)));
    if (ctx->pQuickView == nullptr)
        return KPS_ERR_MEMORY;
    KPS360_MemSet(ctx->pQuickView, 0, sizeof(KPS_OFFSCREEN));

    if (mode != KPS_MODE_TEMPFILE) {
        const MLong bytes = KPS_MAX_FRAMES * MLong(sizeof(KPS_OFFSCREEN*) + sizeof(KPS_OFFSCREEN));
        auto* store = static_cast<MByte*>(KPS360_MemAlloc(bytes));
        if (store == nullptr)
            return KPS_ERR_MEMORY;
        KPS360_MemSet(store, 0, bytes);
        ctx->ppFrameStore = reinterpret_cast<KPS_OFFSCREEN**>(store);
        auto* records
            = reinterpret_cast<KPS_OFFSCREEN*>(store + KPS_MAX_FRAMES * sizeof(KPS_OFFSCREEN*));
        for (MLong i = 0; i < KPS_MAX_FRAMES; ++i)
            ctx->ppFrameStore[i] = records + i;
    }
    if (param->pszResultPath != nullptr) {
        const size_t n = strnlen(param->pszResultPath, KPS_PATH_CHARS - 1);
        KPS360_MemCpy(ctx->szResultPath, param->pszResultPath, MLong(n));
        ctx->szResultPath[n] = 0;
    }
    ctx->bEnough = 0;
    ctx->lStripCount = 0;
    g_OriW = param->lPictureWidth;
    g_OriH = param->lPictureHeight;
    ctx->pStripStreams = static_cast<MHandle*>(KPS360_MemAlloc(KPS_MAX_STRIPS * sizeof(MHandle)));
    if (ctx->pStripStreams == nullptr)
        return KPS_ERR_MEMORY;
    KPS360_MemSet(ctx->pStripStreams, 0, KPS_MAX_STRIPS * sizeof(MHandle));
    if (mode == KPS_MODE_TEMPFILE) {
        const MRESULT prepared = PSInitialWTZData_Temp_File(ctx);
        if (prepared != KPS_OK)
            return prepared;
    }
    *phEngine = ctx;
    return KPS_OK;
}

MRESULT KPS360Zoom22Preview(const KPS_CONTEXT* ctx, const KPS_OFFSCREEN* image)
{
    const MDWord f = image->u32PixelArrayFormat;
    const KPS_OFFSCREEN* r = ctx->pReducedPreview;
    MByte* out = r->u.planar.pPlane[0];
    const MLong ow = r->u.planar.i32Width[0], oh = r->u.planar.i32Height[0];
    const MLong ostep = r->u.planar.i32LineBytes[0];
    if (IsPacked422(f)) {
        const auto& p = image->u.packed;
        // The frame must be the configured preview size and its rows must hold their pixels.
        if (p.pPixel == nullptr || p.i32Width != ctx->lPreviewWidth
            || p.i32Height != ctx->lPreviewHeight || p.i32LineBytes < 2 * p.i32Width)
            return KPS_ERR_PARAM;
        const MLong first = (f == KPS_FMT_YUYV || f == KPS_FMT_YVYU) ? 0 : 1;
        for (MLong y = 0; y < oh; ++y) {
            const MByte* a = p.pPixel + 2 * y * p.i32LineBytes + first;
            const MByte* b = a + p.i32LineBytes;
            for (MLong x = 0; x < ow; ++x)
                out[y * ostep + x]
                    = MByte((a[4 * x] + a[4 * x + 2] + b[4 * x] + b[4 * x + 2]) >> 2);
        }
        return KPS_OK;
    }
    if (IsPlanar420(f)) {
        const auto& p = image->u.planar;
        if (p.pPlane[0] == nullptr || p.i32Width[0] != ctx->lPreviewWidth
            || p.i32Height[0] != ctx->lPreviewHeight || p.i32LineBytes[0] < p.i32Width[0])
            return KPS_ERR_PARAM;
        for (MLong y = 0; y < oh; ++y) {
            const MByte* a = p.pPlane[0] + 2 * y * p.i32LineBytes[0];
            const MByte* b = a + p.i32LineBytes[0];
            for (MLong x = 0; x < ow; ++x)
                out[y * ostep + x] = MByte((a[2 * x] + 2 * a[2 * x + 1] + b[2 * x]) >> 2);
        }
        return KPS_OK;
    }
    return KPS_ERR_PARAM;
}

MRESULT PSRecordInputData_Buffer(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* image, MLong slot)
{
    if (slot < 0 || slot >= KPS_MAX_FRAMES)
        return KPS_ERR_TRACK;
    KPS_OFFSCREEN* dst = ctx->ppFrameStore[slot];
    *dst = *image;
    const MDWord f = image->u32PixelArrayFormat;
    if (f == KPS_FMT_YUYV || f == KPS_FMT_UYVY || f == KPS_FMT_BGR24) {
        const MLong bytes = image->u.packed.i32Height * image->u.packed.i32LineBytes;
        auto* pixels = static_cast<MByte*>(KPS360_MemAlloc(bytes));
        if (pixels == nullptr)
            return KPS_ERR_MEMORY;
        KPS360_MemCpy(pixels, image->u.packed.pPixel, bytes);
        dst->u.packed.pPixel = pixels;
        return KPS_OK;
    }
    const auto& s = image->u.planar;
    const bool semi = f == KPS_FMT_NV12 || f == KPS_FMT_NV21;
    const bool swapUV = f == KPS_FMT_YV12;
    const MLong u = swapUV ? 2 : 1, v = swapUV ? 1 : 2; // source planes of the two chroma slots
    const MLong lumaBytes = s.i32LineBytes[0] * s.i32Height[0];
    const MLong uBytes = s.i32Height[u] * s.i32LineBytes[u];
    const MLong vBytes = semi ? 0 : s.i32Height[v] * s.i32LineBytes[v];
    auto* pixels = static_cast<MByte*>(KPS360_MemAlloc(lumaBytes + uBytes + vBytes));
    if (pixels == nullptr)
        return KPS_ERR_MEMORY;
    KPS360_MemCpy(pixels, s.pPlane[0], lumaBytes);
    KPS360_MemCpy(pixels + lumaBytes, s.pPlane[u], uBytes);
    dst->u.planar.pPlane[0] = pixels;
    dst->u.planar.pPlane[1] = pixels + lumaBytes;
    if (!semi) {
        KPS360_MemCpy(pixels + lumaBytes + uBytes, s.pPlane[v], vBytes);
        dst->u.planar.pPlane[2] = pixels + lumaBytes + uBytes;
    }
    if (swapUV) {
        dst->u32PixelArrayFormat = KPS_FMT_I420;
        for (auto* field :
            {dst->u.planar.i32Width, dst->u.planar.i32Height, dst->u.planar.i32LineBytes}) {
            const MLong t = field[1];
            field[1] = field[2];
            field[2] = t;
        }
    }
    return KPS_OK;
}

MRESULT KPSTracePreviewImage(MHandle hEngine, const KPS_OFFSCREEN* image, MLong* pCaptured,
    MLong* pGuideOffset, MLong* pFrameCount, KPS_DIRECTION* pDirection, MLong* pEnough)
{
    auto* ctx = static_cast<KPS_CONTEXT*>(hEngine);
    if (ctx == nullptr)
        return KPS_ERR_PARAM;
    if (ctx->lMode == KPS_MODE_STRIP)
        return KPS_OK;
    if (pCaptured == nullptr || pEnough == nullptr)
        return KPS_ERR_PARAM;
    *pCaptured = 0;
    if (*pEnough == 1) {
        ctx->bEnough = 1;
        return KPS_OK;
    }
    const MLong dir = ctx->lDirection;
    if (((dir == KPS_DIR_LEFT || dir == KPS_DIR_RIGHT) && ctx->lFrameCount > 11)
        || ((dir == KPS_DIR_UP || dir == KPS_DIR_DOWN) && ctx->lFrameCount > 7)) {
        *pEnough = 1;
        ctx->bEnough = 1;
        return KPS_OK;
    }
    if (image == nullptr || pGuideOffset == nullptr || pFrameCount == nullptr
        || pDirection == nullptr)
        return KPS_ERR_PARAM;
    const MDWord fmt = image->u32PixelArrayFormat;
    // The frame store keeps packed 4:2:2 frames only in the two layouts the stitch reads.
    if (ctx->lMode == KPS_MODE_PREVIEW && (fmt == KPS_FMT_YVYU || fmt == KPS_FMT_VYUY))
        return KPS_ERR_PARAM;
    if (ctx->lTraceCalls == 0) {
        pGuideOffset[0] = pGuideOffset[1] = 0;
        ctx->lSinceConfirm[0] = ctx->lSinceConfirm[1] = 0;
    }
    ++ctx->lTraceCalls;
    if (ctx->lTrackerState == KPS_TRACK_NONE || ctx->lTrackingSwitch != 1)
        return KPS_OK;
    ctx->lTrackerState = KPS_TRACK_RUNNING;
    if (KPS360Zoom22Preview(ctx, image) != KPS_OK)
        return KPS_ERR_PARAM;
    MLong d[2] = {0, 0};
    const MRESULT rc = KPS360_Opticalflow(&ctx->hTracker, ctx->pReducedPreview, d);
    if (rc != KPS_OK)
        return rc;
    d[0] *= 2;
    d[1] *= 2;
    ctx->lTrackerState = KPS_TRACK_DONE;
    ctx->lTotalOffset[0] += d[0];
    ctx->lTotalOffset[1] += d[1];
    ctx->lSinceConfirm[0] += d[0];
    ctx->lSinceConfirm[1] += d[1];
    pGuideOffset[0] = -ctx->lSinceConfirm[0];
    pGuideOffset[1] = ctx->lSinceConfirm[1];
    if (KPS360_ProgressCheck(ctx) == -1) {
        *pFrameCount = ctx->lFrameCount;
        DestroyTracker(ctx);
        return KPS_ERR_CANCEL;
    }
    MLong count = *pFrameCount;
    const MLong test = KPS360_PointCheck(ctx->lPreviewWidth, ctx->lPreviewHeight, ctx->lCheckOffset,
        d, &ctx->lLockedDirection, &ctx->lCandidateDirection, &count, pDirection, ctx->lMode);
    if (test != 0) {
        pGuideOffset[0] = -ctx->lCheckOffset[0];
        pGuideOffset[1] = ctx->lCheckOffset[1];
        if (test == -1) {
            *pFrameCount = count;
            return KPS_OK;
        }
        return test;
    }
    if (ctx->lMode == KPS_MODE_PREVIEW) {
        const MRESULT kept = PSRecordInputData_Buffer(ctx, image, ctx->lFrameCount);
        if (kept != KPS_OK)
            return kept;
    }
    *pCaptured = 1;
    if (ctx->lDirection != KPS_DIR_UNDECIDED && ctx->lDirection != ctx->lCandidateDirection)
        return KPS_ERR_TRACK;
    if (ctx->bSelectionStarted) {
        ctx->lDirection = ctx->lCandidateDirection;
        *pFrameCount += 1;
    } else {
        ctx->lFrameCount = 1;
        *pFrameCount = count;
    }
    if (ctx->lFrameCount < 1 || ctx->lFrameCount > 100)
        return KPS_ERR_TRACK;
    if (KPS360_ProgressCheck(ctx) == -1) {
        DestroyTracker(ctx);
        return KPS_ERR_CANCEL;
    }
    return KPS_OK;
}

MLong KPSConformSelect(MHandle hEngine)
{
    auto* ctx = static_cast<KPS_CONTEXT*>(hEngine);
    if (ctx == nullptr)
        return 0;
    if (ctx->lFrameCount > 0) {
        ctx->lCheckOffset[0] = ctx->lCheckOffset[1] = 0;
        ctx->lTraceCalls = 0;
        if (ctx->lMode != KPS_MODE_STRIP && ctx->hTracker != nullptr
            && ctx->lTrackerState != KPS_TRACK_NONE)
            DestroyTracker(ctx);
    }
    if (ctx->bSelectionStarted)
        ++ctx->lFrameCount;
    else
        ctx->bSelectionStarted = 1;
    // The offsets table has one entry per confirmed frame; confirmations beyond it are not
    // recorded (the frame store holds fewer frames still).
    const MLong k = ctx->lFrameCount - 1;
    if (k >= 0 && k < KPS_MAX_CONFIRMED) {
        ctx->pConfirmedOffsets[2 * k] = ctx->lTotalOffset[0];
        ctx->pConfirmedOffsets[2 * k + 1] = ctx->lTotalOffset[1];
    }
    return ctx->lFrameCount;
}

MRESULT KPSUninitial(MHandle hEngine)
{
    auto* ctx = static_cast<KPS_CONTEXT*>(hEngine);
    if (ctx == nullptr)
        return KPS_OK;
    if (ctx->lMode != KPS_MODE_STRIP && ctx->hTracker != nullptr
        && ctx->lTrackerState != KPS_TRACK_NONE) {
        ctx->lTrackerState = KPS_TRACK_NONE;
        DestroyTracker(ctx);
    }
    // Strips of temp-file mode that no result call has read (the panorama was given up).
    for (MLong i = 0; ctx->pStripStreams != nullptr && i < KPS_MAX_STRIPS; ++i) {
        if (ctx->pStripStreams[i] != nullptr) {
            (void)MStreamClose(static_cast<HMSTREAM>(ctx->pStripStreams[i]));
            ctx->pStripStreams[i] = nullptr;
        }
    }
    ctx->lStripCount = 0;
    return KPS_OK;
}
