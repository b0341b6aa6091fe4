// Strip-mode result (the same rectangle cut from every stored frame and pasted side by side, or
// top to bottom) and the JPEG writer that every buffer-mode output shares.
#include "pas_strip.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "exif_writer.h"
#include "kjl.h"
#include "mstream.h"
#include "pas_mem.h"
#include "pas_quickview.h"

namespace {

using std::ptrdiff_t;

MLong rect_width(const __tag_rect* r) { return r->right - r->left; }
MLong rect_height(const __tag_rect* r) { return r->bottom - r->top; }

// The output picture: one arena block, the record first and the planes behind it.
KPS_OFFSCREEN* make_output(MLong w, MLong h, MLong s)
{
    // Record and planes share one block, so freeing the returned pointer frees the pixels too.
    // With s = 112 and h = 50 the planes take 112 * 50 * 3 / 2 = 8400 bytes behind the record.
    const MLong bytes = static_cast<MLong>(sizeof(KPS_OFFSCREEN)) + h * s * 3 / 2;
    auto* block = static_cast<MByte*>(KPS360_MemAlloc(bytes));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, static_cast<size_t>(bytes));
    auto* out = reinterpret_cast<KPS_OFFSCREEN*>(block);
    KPS360_SetPlanar420(out, w, h, s, block + sizeof(KPS_OFFSCREEN));
    return out;
}

// The frames are consumed: their pixel blocks go back to the arena (the records themselves
// live in the frame store's block, which the engine keeps).
void free_frames(KPS_CONTEXT* ctx)
{
    for (MLong i = 0; i < ctx->lFrameCount && i < KPS_MAX_FRAMES; ++i) {
        KPS_OFFSCREEN* f = ctx->ppFrameStore[i];
        if (f == nullptr) {
            continue;
        }
        // Packed copies hold their pixels in the packed layout's pointer.
        const MDWord code = f->u32PixelArrayFormat;
        // The pixel pointer sits in a different member of the record's union for packed codes, so
        // the code must be looked at before the pointer is read.
        const bool packed = code == KPS_FMT_YUYV || code == KPS_FMT_UYVY || code == KPS_FMT_BGR24;
        MByte* pixels = packed ? f->u.packed.pPixel : f->u.planar.pPlane[0];
        if (pixels != nullptr) {
            KPS360_MemFree(pixels);
            // Clearing the record leaves a null pixel pointer, so a second pass over the same
            // store skips this frame instead of freeing its block twice.
            std::memset(f, 0, sizeof(*f));
        }
    }
}

// Without the callback this gives 0, which the caller reads as "go on", so such a run cannot be
// cancelled from here.
MLong progress(const KPS_CONTEXT* ctx, bool with_callback)
{
    return with_callback ? KPS360_ProgressCheck(ctx) : 0;
}

// Pastes the cuts into one I420 picture, then derives the quick view, the EXIF thumbnail and the
// fit picture, and writes the JPEG last. The frames are used up on the way: once they are pasted,
// or a frame has another layout, their pixels are freed.
MRESULT strip_output(KPS_CONTEXT* ctx, LPEXIFINFO exif, MLong exif_flag, bool vertical)
{
    if (ctx == nullptr || ctx->ppFrameStore == nullptr || ctx->lFrameCount <= 0
        || ctx->pQuickView == nullptr) {
        return KPS_ERR_PARAM;
    }
    // Only the side by side result polls for cancelling; the stacked one runs through to its end.
    const bool cb = !vertical;
    auto* src = static_cast<__tag_rect*>(KPS360_MemAlloc(sizeof(__tag_rect)));
    auto* dst = static_cast<__tag_rect*>(KPS360_MemAlloc(sizeof(__tag_rect)));
    // Every exit has to pass through this or through `fail` below, because both rectangles are
    // arena blocks. It copes with only one of the two having been allocated.
    const auto free_rects = [&] {
        if (src != nullptr) {
            KPS360_MemFree(src);
        }
        if (dst != nullptr) {
            KPS360_MemFree(dst);
        }
    };
    if (src == nullptr || dst == nullptr) {
        free_rects();
        return KPS_ERR_MEMORY;
    }
    if (progress(ctx, cb) != 0) {
        free_rects();
        return KPS_ERR_CANCEL;
    }
    const KPS_OFFSCREEN* first = ctx->ppFrameStore[0];
    // This exit gives KPS_OK with no picture composed and no file written, so a caller cannot
    // conclude from KPS_OK alone that the result path exists.
    if (first == nullptr
        || (first->u32PixelArrayFormat != KPS_FMT_NV21 && ctx->u32PictureFormat != KPS_FMT_I420)) {
        free_rects();
        return KPS_OK;
    }
    const __tag_rect strip = ctx->rcStrip;
    const MLong count = ctx->lFrameCount;
    const MLong sw = strip.right - strip.left;
    const MLong sh = strip.bottom - strip.top;
    // A height of 1 is refused as well, because the side by side result rounds the height down to
    // an even number and would be left with 0 lines.
    if (sw <= 0 || sh <= 1) {
        free_rects();
        return KPS_ERR_PARAM;
    }
    // The side across the pasting direction is made even. Five cuts of 120 x 81 side by side give
    // 600 x 80 with 608 line bytes; five cuts of 121 x 80 stacked give 120 x 400 with 128.
    const MLong w = vertical ? sw / 2 * 2 : count * sw;
    const MLong h = vertical ? count * sh : sh / 2 * 2;
    // A line length in multiples of 16 keeps s / 2 whole, which is the chroma line length
    // KPS360_PASGetJPG assumes.
    const MLong s = (w + 15) / 16 * 16;
    if (!vertical) {
        ctx->lResultWidth = w;
        ctx->lResultHeight = h;
    }
    KPS_OFFSCREEN* out = make_output(w, h, s);
    if (out == nullptr) {
        free_rects();
        return KPS_ERR_MEMORY;
    }
    // Covers the exits from here on, where the output block exists too. It does not touch the
    // frames or the EXIF data, so those paths release them separately.
    const auto fail = [&](MRESULT rc) {
        free_rects();
        KPS360_MemFree(out);
        return rc;
    };
    if (progress(ctx, cb) != 0) {
        return fail(KPS_ERR_CANCEL);
    }
    MLong edge = 0;
    for (MLong i = 0; i < count; ++i) {
        if (progress(ctx, cb) != 0) {
            return fail(KPS_ERR_CANCEL);
        }
        const KPS_OFFSCREEN* frame = ctx->ppFrameStore[i];
        if (frame == nullptr) {
            return fail(KPS_ERR_PARAM);
        }
        *src = strip;
        if (vertical) {
            *dst = {0, edge, w, edge + sh};
            edge += sh;
        } else {
            // The cut loses its odd last line here, so that source and destination heights agree.
            // Horizontally the third frame of a 120 wide strip lands in columns 240 to 359.
            src->top = strip.top;
            src->bottom = strip.top + h;
            *dst = {edge, 0, edge + sw, h};
            edge += sw;
        }
        // The layout is tested for each frame, so I420 and NV21 frames may be mixed within one
        // result.
        if (frame->u32PixelArrayFormat == KPS_FMT_I420) {
            KPS360_AddScanBuffer_YpUpVp420ToYpUpVp420(frame, out, src, dst);
        } else if (frame->u32PixelArrayFormat == KPS_FMT_NV21) {
            KPS360_AddScanBuffer_YpVU420ToYpUpVp420(frame, out, src, dst);
        } else {
            free_frames(ctx);
            return fail(KPS_ERR_PARAM);
        }
    }
    // The pixels go back to the arena before the quick view is allocated. After this the frames
    // cannot be pasted again.
    free_frames(ctx);

    KPS_OFFSCREEN* qv = ctx->pQuickView;
    // A reference, not a copy: the planes and sizes that the allocation below puts into the record
    // are seen through it.
    auto& q = qv->u.planar;
    const MRESULT made = KPS360_AllocQuickView(
        ctx, w, h, vertical ? KPS_QV_STACKED : KPS_QV_SIDE_BY_SIDE, KPS_QV_FIT_STRIP);
    if (made != KPS_OK) {
        return fail(made);
    }
    // No plane means there is no quick view to fill, and the reduction is skipped. The dimension
    // kept is the one along the pasting direction.
    if (q.pPlane[0] != nullptr) {
        KPS360_KPSZoomTo420P(out, qv, ctx->lQuickViewFactor > 0 ? ctx->lQuickViewFactor : 1);
        ctx->lQuickViewDimension = vertical ? q.i32Height[0] : q.i32Width[0];
    }
    if (progress(ctx, cb) != 0) {
        return fail(KPS_ERR_CANCEL);
    }
    KPS_EXIFBLOCK block{};
    bool with_exif = false;
    if (ctx->lThumbWidth >= 1 && ctx->lThumbHeight >= 1) {
        // Only the record is copied. The thumbnail shares the quick view's pixels, and narrowing
        // its width leaves the quick view's own record as it was.
        KPS_OFFSCREEN thumb = *qv;
        if (!vertical) {
            thumb.u.planar.i32Width[0] = ctx->lQuickViewDimension;
            thumb.u.planar.i32Width[1] = thumb.u.planar.i32Width[2] = ctx->lQuickViewDimension / 2;
        }
        const MRESULT rc = KPS360_PASGetExifInfo(ctx, &thumb, &block, exif, exif_flag);
        if (rc != MOK) {
            return fail(rc);
        }
        with_exif = block.pData != nullptr;
        if (progress(ctx, cb) != 0) {
            MeFreeExifData(block.pData);
            return fail(KPS_ERR_CANCEL);
        }
    }
    if (ctx->pFitImage != nullptr) {
        const MRESULT rc = KPS360_GetFitZoomData(ctx);
        if (rc != KPS_OK) {
            MeFreeExifData(block.pData);
            return fail(rc);
        }
        if (progress(ctx, cb) != 0) {
            MeFreeExifData(block.pData);
            return fail(KPS_ERR_CANCEL);
        }
    }
    const auto& o = out->u.planar;
    const MRESULT rc = KPS360_PASGetJPG(o.pPlane[0], o.pPlane[1], o.pPlane[2], w, h, s,
        ctx->szResultPath, with_exif ? &block : nullptr);
    // KPS360_PASGetJPG has already released the EXIF data when it succeeds, so it may be freed
    // here only after a failure.
    if (rc != KPS_OK && with_exif) {
        MeFreeExifData(block.pData);
    }
    free_rects();
    KPS360_MemFree(out);
    // The three planes are one block headed by the first, hence one free. All three pointers are
    // cleared because the record stays in the context.
    if (q.pPlane[0] != nullptr) {
        KPS360_MemFree(q.pPlane[0]);
        q.pPlane[0] = q.pPlane[1] = q.pPlane[2] = nullptr;
    }
    return rc;
}

// Row i of the source rectangle's luma into row i of the destination rectangle.
void copy_luma_row(const KPS_OFFSCREEN* frame, KPS_OFFSCREEN* out, const __tag_rect* src,
    const __tag_rect* dst, MLong i, MLong width)
{
    const auto& f = frame->u.planar;
    auto& o = out->u.planar;
    std::memcpy(o.pPlane[0] + static_cast<ptrdiff_t>(dst->top + i) * o.i32LineBytes[0] + dst->left,
        f.pPlane[0] + static_cast<ptrdiff_t>(src->top + i) * f.i32LineBytes[0] + src->left,
        static_cast<size_t>(width));
}

} // namespace

void KPS360_AddScanBuffer_YpUpVp420ToYpUpVp420(
    const KPS_OFFSCREEN* frame, KPS_OFFSCREEN* out, const __tag_rect* src, const __tag_rect* dst)
{
    // The smaller of the two rectangles decides, so neither picture is read or written outside its
    // own rectangle.
    const MLong rows = std::min(rect_height(dst), rect_height(src));
    const MLong width = std::min(rect_width(dst), rect_width(src));
    const auto& f = frame->u.planar;
    auto& o = out->u.planar;
    for (MLong i = 0; i < rows; ++i) {
        copy_luma_row(frame, out, src, dst, i, width);
        // A chroma row is copied once both of its luma rows are done: rows 0 and 1 give chroma row
        // 0, rows 2 and 3 give row 1. With five rows the last one brings luma only.
        if ((i & 1) == 1) {
            const MLong crow = (i - 1) / 2;
            for (int p = 1; p < 3; ++p) {
                std::memcpy(o.pPlane[p]
                        + static_cast<ptrdiff_t>(dst->top / 2 + crow) * o.i32LineBytes[p]
                        + dst->left / 2,
                    f.pPlane[p] + static_cast<ptrdiff_t>(src->top / 2 + crow) * f.i32LineBytes[p]
                        + src->left / 2,
                    static_cast<size_t>(width / 2));
            }
        }
    }
}

void KPS360_AddScanBuffer_YpVU420ToYpUpVp420(
    const KPS_OFFSCREEN* frame, KPS_OFFSCREEN* out, const __tag_rect* src, const __tag_rect* dst)
{
    const MLong rows = std::min(rect_height(dst), rect_height(src));
    const MLong width = std::min(rect_width(dst), rect_width(src));
    const auto& f = frame->u.planar;
    auto& o = out->u.planar;
    for (MLong i = 0; i < rows; ++i) {
        copy_luma_row(frame, out, src, dst, i, width);
        if ((i & 1) == 1) {
            // Two chroma bytes cover two pixels, so the luma column serves directly as the byte
            // offset. An even left edge lands on a V byte, which the loop below relies on.
            const MByte* vu = f.pPlane[1]
                + static_cast<ptrdiff_t>((src->top + i - 1) / 2) * f.i32LineBytes[1] + src->left;
            const ptrdiff_t row = static_cast<ptrdiff_t>(dst->top / 2 + (i - 1) / 2);
            MByte* u = o.pPlane[1] + row * o.i32LineBytes[1] + dst->left / 2;
            MByte* v = o.pPlane[2] + row * o.i32LineBytes[2] + dst->left / 2;
            for (MLong k = 0; k < width / 2; ++k) {
                v[k] = vu[2 * k];
                u[k] = vu[2 * k + 1];
            }
        }
    }
}

MRESULT KPS360_ContinuousOutput(KPS_CONTEXT* ctx, LPEXIFINFO exif, MLong exif_flag)
{
    return strip_output(ctx, exif, exif_flag, false);
}

MRESULT KPS360_ContinuousOutputVertical(KPS_CONTEXT* ctx, LPEXIFINFO exif, MLong exif_flag)
{
    return strip_output(ctx, exif, exif_flag, true);
}

// Opens the stream, then the encoder, and releases them in reverse order on each path. The first
// error wins; later ones are recorded only while the result is still MOK.
MRESULT KPS360_PASGetJPG(MByte* y, MByte* u, MByte* v, MLong width, MLong height, MLong line_bytes,
    const MChar* path, KPS_EXIFBLOCK* exif)
{
    // A null path and a file that cannot be opened both end as KPS_ERR_PARAM.
    HMSTREAM stream = path != nullptr ? MStreamOpenFromFileS(path, MSTREAM_MODE_WRITE) : nullptr;
    if (stream == nullptr) {
        return KPS_ERR_PARAM;
    }
    KJL_ENCODER_PARAM param{stream, width, height, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1,
        KJL_MODE_PIXELS, nullptr, nullptr};
    MHandle encoder = nullptr;
    MRESULT rc = kjlEncoderCreate(&param, &encoder);
    if (rc != MOK) {
        (void)MStreamClose(stream);
        return rc;
    }
    // The EXIF block has to be handed over before the scan lines, since a JPEG file carries its
    // header ahead of the picture data.
    if (exif != nullptr && exif->pData != nullptr) {
        rc = kjlEncoderSetProp(
            encoder, KJL_ENC_PROP_HEADER, exif->pData, static_cast<MLong>(exif->dwSize));
        if (rc != MOK) {
            (void)kjlEncoderDestroy(encoder);
            (void)MStreamClose(stream);
            return rc;
        }
    }
    MByte* planes[3] = {y, u, v};
    const MLong lb[3] = {line_bytes, line_bytes / 2, line_bytes / 2};
    rc = kjlEncoderScanlines(encoder, planes, lb, height) == MOK ? MOK : KPS_ERR_STRIP;
    // The encoder is destroyed even when the scan lines failed. Its own result matters too: a
    // picture that encoded well but could not be finished is reported as KPS_ERR_STRIP.
    const MRESULT end = kjlEncoderDestroy(encoder);
    if (rc == MOK && end != MOK) {
        rc = KPS_ERR_STRIP;
    }
    // MStreamClose gives a truth value rather than an error code, so false is the failure here.
    if (!MStreamClose(stream) && rc == MOK) {
        rc = KPS_ERR_STRIP;
    }
    // Ownership of the EXIF data changes only on full success. After any error it is still the
    // caller's to free, and the cleared pointer shows which case applies.
    if (rc == MOK && exif != nullptr && exif->pData != nullptr) {
        MeFreeExifData(exif->pData);
        exif->pData = nullptr;
        exif->dwSize = 0;
    }
    return rc;
}
