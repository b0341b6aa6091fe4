// The panorama stitch core of buffer mode: projection, matching, overlaps, tone matching,
// composition, quick view, EXIF block, fit picture and the JPEG file, in one call; and the result
// call of the engine interface that chooses it by the stitch mode.
#include "pas_stitch.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "exif_writer.h"
#include "mmem.h"
#include "pas_compose.h"
#include "pas_exif.h"
#include "pas_match.h"
#include "pas_mem.h"
#include "pas_order.h"
#include "pas_overlap.h"
#include "pas_quickview.h"
#include "pas_rotate.h"
#include "pas_strip.h"
#include "pas_tempresult.h"
#include "pas_tone.h"
#include "pas_warp.h"

namespace {

using std::ptrdiff_t;

// Working arrays of the pipeline, from the process heap; released on every path.
struct Work {
    // Offsets with one entry per frame, handed to matching and then to the overlap step. They
    // start at zero and keep that value in modes that run no matching.
    MLong* dx = nullptr;
    MLong* dy = nullptr;
    KPS_OVERLAP* overlaps = nullptr;
    // Per-frame adjustment, allocated after matching and passed on just for a full circle.
    MLong* adj = nullptr;
    ~Work()
    {
        for (void* p : {static_cast<void*>(dx), static_cast<void*>(dy),
                 static_cast<void*>(overlaps), static_cast<void*>(adj)}) {
            // An early return can come before some of the arrays exist, so each pointer is tested.
            if (p != nullptr) {
                MMemFree(nullptr, p);
            }
        }
    }
};

template <typename T> T* heap_zeroed(MLong count)
{
    // At least one element is requested, so a count of 0 does not turn into a zero-byte allocation
    // whose null result would look like a failure.
    const MLong bytes = static_cast<MLong>(sizeof(T)) * (count > 0 ? count : 1);
    auto* p = static_cast<T*>(MMemAlloc(nullptr, bytes));
    if (p != nullptr) {
        std::memset(p, 0, static_cast<size_t>(bytes));
    }
    return p;
}

bool cancelled(const KPS_CONTEXT* ctx) { return KPS360_ProgressCheck(ctx) != 0; }

} // namespace

// The stages run strictly in order, each using what the one before left in the frames, the work
// arrays or ctx, with a cancel check between the costly ones. The frames' pixels are released once
// the picture is composed, so after that point the call cannot be repeated on the same frames.
MRESULT KPS360_PASRowStitch(KPS_OFFSCREEN** frames, MLong count, const MChar* path, MLong radius,
    MHandle arena, LPEXIFINFO exif, MLong exif_arg, KPS_CONTEXT* ctx)
{
    if (frames == nullptr || count <= 0 || ctx == nullptr || frames[0] == nullptr) {
        return KPS_ERR_PARAM;
    }
    // A single frame has no neighbour to be aligned with and is used unwarped.
    if (count > 1) {
        const MRESULT rc = KPS360_PASWarpAllImage(frames, count, radius, arena, ctx);
        if (rc != KPS_OK) {
            return rc;
        }
    }
    Work work;
    work.dx = heap_zeroed<MLong>(count);
    work.dy = heap_zeroed<MLong>(count);
    work.overlaps = heap_zeroed<KPS_OVERLAP>(count);
    if (work.dx == nullptr || work.dy == nullptr || work.overlaps == nullptr) {
        return KPS_ERR_MEMORY;
    }
    if (cancelled(ctx)) {
        return KPS_ERR_CANCEL;
    }
    // Cleared before matching because the flag is read afterwards to choose the full-circle path;
    // a value left from an earlier run would choose it wrongly.
    ctx->bFullCircle = 0;
    MRESULT rc = KPS_OK;
    if (ctx->lMode == KPS_MODE_STRIP) {
        rc = KPS360_InitMatch_Snapper(ctx, work.dx, work.dy, 0);
    } else if (ctx->lMode == KPS_MODE_PREVIEW) {
        rc = KPS360_InitMatch_and_PanoramaJudge(ctx, work.dx, work.dy, 0);
    }
    if (rc != KPS_OK) {
        return rc;
    }
    // The size is read after warping, and the overlap step receives both values by address so that
    // it can replace them with the picture's size.
    MLong w = frames[0]->u.planar.i32Width[0];
    MLong h = frames[0]->u.planar.i32Height[0];
    if (cancelled(ctx)) {
        return KPS_ERR_CANCEL;
    }
    work.adj = heap_zeroed<MLong>(count);
    if (work.adj == nullptr) {
        return KPS_ERR_MEMORY;
    }
    const bool circle = ctx->bFullCircle != 0;
    rc = circle ? KPS360_PASSetOverRc_and_AdjustY_Improve(
             work.overlaps, work.dx, work.dy, count, &w, &h, work.adj)
                : KPS360_PASSetOverRc(work.overlaps, work.dx, work.dy, count, &w, &h, 0);
    if (rc != KPS_OK) {
        return rc;
    }
    (void)KPS360_PASColorAdjust(frames, work.overlaps, count, circle ? 1 : 0);
    // Lines are padded to a multiple of 16: w = 1001 gives 1016 / 16 = 63, so 1008.
    MLong stride = (w + 15) / 16 * 16;
    auto* picture = static_cast<MByte*>(MMemAlloc(arena, h * stride * 3 / 2 + 1));
    if (picture == nullptr) {
        return KPS_ERR_MEMORY;
    }
    std::memset(picture, 0, static_cast<size_t>(h) * stride * 3 / 2);
    if (cancelled(ctx)) {
        return KPS_ERR_CANCEL;
    }
    // Planar 4:2:0 in one block: luma takes h * stride bytes and each chroma plane a quarter of
    // that, so the third plane starts at 5/4.
    MByte* planes[3] = {picture, picture + static_cast<ptrdiff_t>(h) * stride,
        picture + static_cast<ptrdiff_t>(h) * stride * 5 / 4};
    rc = circle ? KPS360_PASGetDstData_PanoramaMode(
             frames, work.overlaps, count, stride, h, planes, work.adj, ctx)
                : KPS360_PASGetDstData(frames, work.overlaps, count, stride, h, planes, ctx);
    if (rc != KPS_OK) {
        MMemFree(arena, picture);
        return rc;
    }
    // Chroma has one row for two luma rows, so an odd last row is dropped.
    h = h / 2 * 2;
    ctx->lResultWidth = stride;
    ctx->lResultHeight = h;
    // The frames are consumed (their records stay in the frame store's block).
    for (MLong i = 0; i < count; ++i) {
        // Clearing the record along with the pixels leaves a null plane pointer, so a later pass
        // with this same test does not free them twice.
        if (frames[i] != nullptr && frames[i]->u.planar.pPlane[0] != nullptr) {
            KPS360_MemFree(frames[i]->u.planar.pPlane[0]);
            std::memset(frames[i], 0, sizeof(KPS_OFFSCREEN));
        }
    }
    KPS_OFFSCREEN out{};
    // The one descriptor is refilled whenever the layout changes; rotation alters width, height
    // and line length together.
    const auto describe = [&](MLong width, MLong height, MLong line) {
        KPS360_SetPlanar420(&out, width, height, line, planes[0]);
    };
    describe(w, h, stride);
    const bool vertical = ctx->lDirection == KPS_DIR_UP || ctx->lDirection == KPS_DIR_DOWN;
    if (vertical) {
        // Turned upright: the rows below the last multiple of 16 are lost.
        const MLong h16 = h / 16 * 16;
        // The rotation reads from picture, so it needs a separate target. The result is copied
        // back afterwards, which keeps picture the single buffer that later stages read and the
        // end releases.
        auto* turned = static_cast<MByte*>(MMemAlloc(arena, h16 * w * 3 / 2 + 1));
        auto* scratch = static_cast<MByte*>(MMemAlloc(arena, 256));
        if (turned == nullptr || scratch == nullptr) {
            return KPS_ERR_MEMORY;
        }
        if (cancelled(ctx)) {
            return KPS_ERR_CANCEL;
        }
        const __tag_rect all{0, 0, w, h16};
        MByte* tp[3] = {turned, turned + static_cast<ptrdiff_t>(h16) * w,
            turned + static_cast<ptrdiff_t>(h16) * w * 5 / 4};
        rc = KPS360_PASBlockRotate(&out, KPS_ROT_CW90, &all, tp, scratch);
        if (rc != KPS_OK) {
            return rc;
        }
        // The upright picture is h16 wide and w high, its line bytes h16.
        const MLong new_w = h16;
        const MLong new_h = w;
        stride = new_w;
        // The chroma planes move because the rotated luma is smaller or equal in size: h16 * w
        // does not exceed the h * stride bytes allocated, so everything fits the old block. With w
        // = 1000 and h = 500, h16 is 496 and the luma takes 496000 bytes.
        planes[1] = picture + static_cast<ptrdiff_t>(new_w) * new_h;
        planes[2] = planes[1] + static_cast<ptrdiff_t>(new_w / 2) * (new_h / 2);
        std::memcpy(planes[0], tp[0], static_cast<size_t>(new_w) * new_h);
        std::memcpy(planes[1], tp[1], static_cast<size_t>(new_w / 2) * (new_h / 2));
        std::memcpy(planes[2], tp[2], static_cast<size_t>(new_w / 2) * (new_h / 2));
        MMemFree(arena, turned);
        MMemFree(arena, scratch);
        w = new_w;
        h = new_h;
        ctx->lResultWidth = w;
        ctx->lResultHeight = h;
        describe(w, h, stride);
    }
    if (cancelled(ctx)) {
        return KPS_ERR_CANCEL;
    }
    rc = KPS360_AllocQuickView(ctx, w, h, KPS_QV_SIDE_BY_SIDE, KPS_QV_FIT_ANY);
    if (rc != KPS_OK) {
        return rc;
    }
    if (cancelled(ctx)) {
        return KPS_ERR_CANCEL;
    }
    KPS_OFFSCREEN* qv = ctx->pQuickView;
    // A quick view without pixels is skipped, not treated as an error.
    if (qv->u.planar.pPlane[0] != nullptr) {
        KPS360_KPSZoomTo420P(&out, qv, ctx->lQuickViewFactor);
        // The dimension kept is the one along the panorama: height for a vertical sweep, width
        // otherwise.
        ctx->lQuickViewDimension = vertical ? qv->u.planar.i32Height[0] : qv->u.planar.i32Width[0];
    }
    KPS_OFFSCREEN* thumb = nullptr;
    if (ctx->lThumbWidth >= 1 && ctx->lThumbHeight >= 1) {
        // The thumbnail is a second record over the quick view's own pixels, with its extent along
        // the panorama cut to the filled part. That is why just the record is freed later, not its
        // planes.
        thumb = static_cast<KPS_OFFSCREEN*>(KPS360_MemAlloc(sizeof(KPS_OFFSCREEN)));
        if (thumb == nullptr) {
            return KPS_ERR_MEMORY;
        }
        *thumb = *qv;
        const MLong d = ctx->lQuickViewDimension;
        MLong* extent = vertical ? thumb->u.planar.i32Height : thumb->u.planar.i32Width;
        extent[0] = d;
        extent[1] = extent[2] = d / 2;
    }
    auto* block = static_cast<KPS_EXIFBLOCK*>(KPS360_MemAlloc(sizeof(KPS_EXIFBLOCK)));
    if (block == nullptr) {
        return KPS_ERR_MEMORY;
    }
    // The final size has to be in the EXIF data before the block is built from it.
    KPS360_ReSetImageWH(exif, w, h);
    rc = KPS360_PASGetExifInfo(ctx, thumb, block, exif, exif_arg);
    // The record is released before the result is tested, so success and failure both free it.
    if (thumb != nullptr) {
        KPS360_MemFree(thumb);
    }
    if (rc != KPS_OK) {
        return rc;
    }
    // From here until the JPEG is written, each early exit must release the EXIF data in the
    // block. After a successful KPS360_PASGetJPG this function no longer frees it.
    if (cancelled(ctx)) {
        MeFreeExifData(block->pData);
        return KPS_ERR_CANCEL;
    }
    if (ctx->pFitImage != nullptr) {
        rc = KPS360_GetFitZoomData(ctx);
        if (rc != KPS_OK) {
            MeFreeExifData(block->pData);
            return rc;
        }
    }
    if (cancelled(ctx)) {
        MeFreeExifData(block->pData);
        return KPS_ERR_CANCEL;
    }
    rc = KPS360_PASGetJPG(planes[0], planes[1], planes[2], w, h, stride, path, block);
    if (rc != KPS_OK) {
        MeFreeExifData(block->pData);
        return rc;
    }
    if (cancelled(ctx)) {
        return KPS_ERR_CANCEL;
    }
    MMemFree(arena, picture);
    return KPS_OK;
}

MRESULT KPSGetResultFile(MHandle engine, LPEXIFINFO exif, MLong size)
{
    auto* ctx = static_cast<KPS_CONTEXT*>(engine);
    if (ctx == nullptr) {
        return KPS_ERR_PARAM;
    }
    // The reduced preview is dropped before any mode starts, and the pointer is cleared so that a
    // second call does not free it again.
    if (ctx->pReducedPreview != nullptr) {
        KPS360_MemFree(ctx->pReducedPreview);
        ctx->pReducedPreview = nullptr;
    }
    switch (ctx->lMode) {
    case KPS_MODE_PREVIEW: {
        const MLong count = ctx->lFrameCount;
        if (count <= 0 || ctx->ppFrameStore == nullptr || ctx->pConfirmedOffsets == nullptr) {
            return KPS_ERR_TRACK;
        }
        // One frame shows no sweep direction; setting a horizontal one keeps KPS360_PASRowStitch
        // from rotating the picture.
        if (count == 1) {
            ctx->lDirection = KPS_DIR_LEFT;
        }
        // Eight bytes per frame for the layer grid, which is needed just until the frames are
        // reordered and is freed before the result is tested.
        auto* grid = static_cast<MLong*>(MMemAlloc(nullptr, 8 * count));
        if (grid == nullptr) {
            return KPS_ERR_MEMORY;
        }
        MLong rows = 0;
        MLong orientation = 0;
        MLong changes = 0;
        KPS360_PASComputeLayer(ctx->pConfirmedOffsets, count, grid, &rows);
        const MRESULT order
            = KPS360_PASReSetOrder(ctx->ppFrameStore, grid, count, rows, &orientation, &changes);
        MMemFree(nullptr, grid);
        if (order != KPS_OK) {
            return order;
        }
        if (cancelled(ctx)) {
            return KPS_ERR_CANCEL;
        }
        // A known sweep direction overrides the orientation found by reordering: 0 for horizontal,
        // 3 for vertical. The found value stands if ctx holds none of the four directions.
        if (ctx->lDirection == KPS_DIR_LEFT || ctx->lDirection == KPS_DIR_RIGHT) {
            orientation = 0;
        } else if (ctx->lDirection == KPS_DIR_UP || ctx->lDirection == KPS_DIR_DOWN) {
            orientation = 3;
        }
        // The frames are transformed in place in the store before stitching, so a failure here
        // must stop the call.
        const MRESULT tran
            = KPS360_PASStitchTran(ctx->ppFrameStore, count, orientation, ctx->hMemMgr, ctx);
        if (tran != KPS_OK) {
            return tran;
        }
        return KPS360_PASRowStitch(ctx->ppFrameStore, count, ctx->szResultPath, ctx->lRadius,
            ctx->hMemMgr, exif, size, ctx);
    }
    case KPS_MODE_STRIP:
        // Strip mode fixes the direction before output, whatever ctx held earlier.
        ctx->lDirection = KPS_DIR_LEFT;
        return KPS360_ContinuousOutput(ctx, exif, size);
    case KPS_MODE_TEMPFILE:
        // Temp-file mode assembles its encoded strips without decoding them.
        return KPS360_GetResultFile_Temp_File(ctx, exif, size);
    default:
        return KPS_ERR_PARAM;
    }
}
