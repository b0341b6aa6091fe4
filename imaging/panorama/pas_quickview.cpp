#include "pas_quickview.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>

#include "pas_mem.h"

namespace {

// Destination limit of a plane: its size when set, else the count asked.
MLong limit(MLong wanted, MLong size) { return size > 0 ? std::min(wanted, size) : wanted; }

// Average of n x n samples spaced `step` bytes across and `row_step` bytes down.
MByte box(const MByte* p, MLong n, MLong step, MLong row_step)
{
    MLong sum = 0;
    for (MLong r = 0; r < n; ++r) {
        for (MLong c = 0; c < n; ++c) {
            sum += p[static_cast<std::ptrdiff_t>(r) * row_step
                + static_cast<std::ptrdiff_t>(c) * step];
        }
    }
    return static_cast<MByte>(sum / (n * n));
}

void reduce_plane(const MByte* src, MLong src_lb, MLong rows, MLong cols, MLong n, MByte* dst,
    MLong dst_lb, MLong step = 1, MLong row_step_factor = 1)
{
    for (MLong y = 0; y < rows; ++y) {
        const MByte* s = src + static_cast<std::ptrdiff_t>(y) * n * row_step_factor * src_lb;
        MByte* d = dst + static_cast<std::ptrdiff_t>(y) * dst_lb;
        for (MLong x = 0; x < cols; ++x) {
            d[x] = box(
                s + static_cast<std::ptrdiff_t>(x) * n * step, n, step, src_lb * row_step_factor);
        }
    }
}

} // namespace

void KPS360_KPSZoomTo420P(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MLong n)
{
    if (src == nullptr || dst == nullptr || n <= 0) {
        return;
    }
    const auto& s = src->u.planar;
    auto& d = dst->u.planar;
    switch (src->u32PixelArrayFormat) {
    case KPS_FMT_I420:
        for (int p = 0; p < 3; ++p) {
            reduce_plane(s.pPlane[p], s.i32LineBytes[p], limit(s.i32Height[p] / n, d.i32Height[p]),
                limit(s.i32Width[p] / n, d.i32Width[p]), n, d.pPlane[p], d.i32LineBytes[p]);
        }
        break;
    case KPS_FMT_NV21: {
        reduce_plane(s.pPlane[0], s.i32LineBytes[0], limit(s.i32Height[0] / n, d.i32Height[0]),
            limit(s.i32Width[0] / n, d.i32Width[0]), n, d.pPlane[0], d.i32LineBytes[0]);
        const MLong chroma_height = s.i32Height[1] > 0 ? s.i32Height[1] : s.i32Height[0] / 2;
        const MLong rows = limit(chroma_height / n, d.i32Height[1]);
        const MLong cols = limit(s.i32Width[0] / (2 * n), d.i32Width[1]);
        // Pairs V, U: U from the odd bytes, V from the even ones.
        reduce_plane(
            s.pPlane[1] + 1, s.i32LineBytes[1], rows, cols, n, d.pPlane[1], d.i32LineBytes[1], 2);
        reduce_plane(
            s.pPlane[1], s.i32LineBytes[1], rows, cols, n, d.pPlane[2], d.i32LineBytes[2], 2);
        break;
    }
    case KPS_FMT_YUYV: {
        const auto& k = src->u.packed;
        reduce_plane(k.pPixel, k.i32LineBytes, limit(k.i32Height / n, d.i32Height[0]),
            limit(k.i32Width / n, d.i32Width[0]), n, d.pPlane[0], d.i32LineBytes[0], 2);
        // Chroma of every second row: U at byte 1, V at byte 3 of each pixel pair.
        const MLong rows = limit(k.i32Height / (2 * n), d.i32Height[1]);
        const MLong cols = limit(k.i32Width / (2 * n), d.i32Width[1]);
        reduce_plane(
            k.pPixel + 1, k.i32LineBytes, rows, cols, n, d.pPlane[1], d.i32LineBytes[1], 4, 2);
        reduce_plane(
            k.pPixel + 3, k.i32LineBytes, rows, cols, n, d.pPlane[2], d.i32LineBytes[2], 4, 2);
        break;
    }
    default:
        break;
    }
}

MRESULT KPS360_KPSZoomBaseImg(
    KPS_CONTEXT* ctx, MLong left, MLong top, MLong right, MLong bottom, const KPS_OFFSCREEN* pic)
{
    if (ctx == nullptr || pic == nullptr) {
        return KPS_ERR_PARAM;
    }
    if (left >= right) {
        return KPS_OK;
    }
    const MLong cw = right - left;
    const MLong ch = bottom - top;
    if (ctx->lFrameCount == 1) {
        ctx->lResultWidth = cw;
        ctx->lResultHeight = ch;
    }
    const MLong dir = ctx->lDirection;
    if (dir < KPS_DIR_LEFT || dir > KPS_DIR_DOWN || ch <= 0) {
        return KPS_ERR_PARAM;
    }
    const MDWord code = pic->u32PixelArrayFormat;
    if (!(code >= KPS_FMT_I420 && code <= KPS_FMT_NV21) && code != KPS_FMT_YUYV) {
        return KPS_ERR_PARAM;
    }
    auto* crop = static_cast<KPS_OFFSCREEN*>(KPS360_MemAlloc(sizeof(KPS_OFFSCREEN)));
    if (crop == nullptr) {
        return KPS_ERR_MEMORY;
    }
    KPS360_MemSet(crop, 0, sizeof(KPS_OFFSCREEN));
    crop->u32PixelArrayFormat = code;
    const auto& p = pic->u.planar;
    auto& c = crop->u.planar;
    if (code == KPS_FMT_YUYV) {
        crop->u.packed.i32Width = cw;
        crop->u.packed.i32Height = ch;
        crop->u.packed.i32LineBytes = pic->u.packed.i32LineBytes;
        crop->u.packed.pPixel = pic->u.packed.pPixel
            + static_cast<std::ptrdiff_t>(top) * pic->u.packed.i32LineBytes + 2 * left;
    } else {
        c.i32Width[0] = cw;
        c.i32Height[0] = ch;
        c.i32LineBytes[0] = p.i32LineBytes[0];
        c.pPlane[0] = p.pPlane[0] + static_cast<std::ptrdiff_t>(top) * p.i32LineBytes[0] + left;
        const bool planar = code <= KPS_FMT_YV12;
        const int chroma_planes = planar ? 2 : 1;
        for (int i = 1; i <= chroma_planes; ++i) {
            c.i32Width[i] = planar ? cw / 2 : cw;
            c.i32Height[i] = ch / 2;
            c.i32LineBytes[i] = p.i32LineBytes[i];
            c.pPlane[i] = p.pPlane[i] + static_cast<std::ptrdiff_t>(top / 2) * p.i32LineBytes[i]
                + (planar ? left / 2 : left);
        }
    }

    KPS_OFFSCREEN* qv = ctx->pQuickView;
    if (qv == nullptr) {
        KPS360_MemFree(crop);
        return KPS_ERR_MEMORY;
    }
    if (qv->u.planar.pPlane[0] == nullptr) {
        MLong box_w = 2 * ctx->lThumbWidth;
        MLong box_h = 2 * ctx->lThumbHeight;
        if (const KPS_OFFSCREEN* fit = ctx->pFitImage) {
            if (fit->u32PixelArrayFormat == KPS_FMT_NV21) {
                box_w = fit->u.planar.i32Width[0];
                box_h = fit->u.planar.i32Height[0];
            } else if (fit->u32PixelArrayFormat == 50 || fit->u32PixelArrayFormat == 51) {
                box_w = fit->u.packed.i32Width;
                box_h = fit->u.packed.i32Height;
            } else {
                KPS360_MemFree(crop);
                return KPS_ERR_PARAM;
            }
        }
        const MLong allowance = ctx->bFullCircle ? 2 : (dir >= KPS_DIR_UP ? 3 : 1);
        MLong u = 1;
        MLong w = cw;
        MLong h = ch;
        while ((w > box_w * allowance || h > box_h * allowance) && (w > 1 || h > 1)) {
            w /= 2;
            h /= 2;
            u *= 2;
        }
        ctx->lQuickViewFactor = u;
        ctx->lQuickViewDimension = 0;
        const MLong lw = (cw / u) / 2;
        const MLong lh = (ch / u) / 2;
        auto* block = static_cast<MByte*>(KPS360_MemAlloc(2 * lw * 2 * lh * 3 / 2 + 1));
        if (block == nullptr) {
            KPS360_MemFree(crop);
            return KPS_ERR_MEMORY;
        }
        auto& q = qv->u.planar;
        qv->u32PixelArrayFormat = KPS_FMT_I420;
        q.i32Width[0] = 2 * lw;
        q.i32Width[1] = q.i32Width[2] = lw;
        q.i32Height[0] = 2 * lh;
        q.i32Height[1] = q.i32Height[2] = lh;
        q.i32LineBytes[0] = 2 * lw;
        q.i32LineBytes[1] = q.i32LineBytes[2] = lw;
        q.pPlane[0] = block;
        q.pPlane[1] = block + 4 * lw * lh;
        q.pPlane[2] = q.pPlane[1] + lw * lh;
    }
    const MLong u = ctx->lQuickViewFactor > 0 ? ctx->lQuickViewFactor : 1;
    const MLong qd = ctx->lQuickViewDimension;
    const auto& q = qv->u.planar;
    // The view starts at the running end; what would pass the image's far edge is cut off, so
    // the reduction never writes outside the quick-view block.
    KPS_OFFSCREEN view{};
    view.u32PixelArrayFormat = KPS_FMT_I420;
    auto& v = view.u.planar;
    for (int i = 0; i < 3; ++i) {
        v.i32LineBytes[i] = q.i32LineBytes[i];
    }
    MLong luma_x = 0, luma_y = 0, chroma_x = 0, chroma_y = 0;
    if (dir <= KPS_DIR_RIGHT) {
        luma_x = qd;
        chroma_x = qd / 2;
    } else if (dir == KPS_DIR_UP) {
        luma_y = qd;
        chroma_y = qd / 2;
    } else {
        luma_y = q.i32Height[0] - qd - ch / u;
        chroma_y = q.i32Height[1] - (ch / u) / 2 - qd / 2;
    }
    const bool fits = luma_x >= 0 && luma_y >= 0 && chroma_x >= 0 && chroma_y >= 0
        && luma_x < q.i32Width[0] && luma_y < q.i32Height[0] && chroma_x < q.i32Width[1]
        && chroma_y < q.i32Height[1];
    if (fits) {
        v.i32Width[0] = q.i32Width[0] - luma_x;
        v.i32Height[0] = q.i32Height[0] - luma_y;
        v.pPlane[0]
            = q.pPlane[0] + static_cast<std::ptrdiff_t>(luma_y) * q.i32LineBytes[0] + luma_x;
        for (int i = 1; i < 3; ++i) {
            v.i32Width[i] = q.i32Width[i] - chroma_x;
            v.i32Height[i] = q.i32Height[i] - chroma_y;
            v.pPlane[i] = q.pPlane[i] + static_cast<std::ptrdiff_t>(chroma_y) * q.i32LineBytes[i]
                + chroma_x;
        }
        KPS360_KPSZoomTo420P(crop, &view, u);
    }
    ctx->lQuickViewDimension += (dir <= KPS_DIR_RIGHT ? cw : ch) / u;
    KPS360_MemFree(crop);
    return KPS_OK;
}

MRESULT KPS360_AllocQuickView(KPS_CONTEXT* ctx, MLong w, MLong h, MLong layout, MLong fit_formats)
{
    KPS_OFFSCREEN* qv = ctx->pQuickView;
    if (qv == nullptr) {
        return KPS_ERR_MEMORY;
    }
    auto& q = qv->u.planar;
    if (q.pPlane[0] != nullptr) {
        return KPS_OK;
    }
    MLong tw = 2 * ctx->lThumbWidth;
    MLong th = 2 * ctx->lThumbHeight;
    if (const KPS_OFFSCREEN* fit = ctx->pFitImage) {
        const MDWord code = fit->u32PixelArrayFormat;
        const bool planar = fit_formats == KPS_QV_FIT_ANY
            ? code >= KPS_FMT_I420 && code <= KPS_FMT_NV21
            : code == KPS_FMT_NV21;
        const bool packed = fit_formats == KPS_QV_FIT_ANY
            ? (code >= KPS_FMT_YUYV && code <= KPS_FMT_VYUY) || (code >= 48 && code <= 51)
            : code == 50 || code == 51;
        if (planar) {
            tw = fit->u.planar.i32Width[0];
            th = fit->u.planar.i32Height[0];
        } else if (packed) {
            tw = fit->u.packed.i32Width;
            th = fit->u.packed.i32Height;
        } else {
            return KPS_ERR_PARAM;
        }
    }
    MLong g = 1;
    MLong rw = w;
    MLong rh = h;
    while ((2 * tw < rw || 2 * th < rh) && (rw > 1 || rh > 1)) {
        rw /= 2;
        rh /= 2;
        g *= 2;
    }
    ctx->lQuickViewFactor = g;
    ctx->lQuickViewDimension = 0;
    const MLong usable = (h - std::abs(ctx->lCorrectionTotal)) / 2 * 2;
    const bool stacked = layout == KPS_QV_STACKED;
    const MLong qw = stacked ? ((w / g) + 1) / 2 * 2 : (w / g / 2) * 2;
    const MLong qh = stacked ? (usable / g + 1) / 2 * 2 : (usable / g) / 2 * 2;
    if (qw <= 0 || qh <= 0) {
        return KPS_ERR_TRACK;
    }
    auto* planes = static_cast<MByte*>(KPS360_MemAlloc(qw * qh * 3 / 2 + 1));
    if (planes == nullptr) {
        return KPS_ERR_MEMORY;
    }
    qv->u32PixelArrayFormat = KPS_FMT_I420;
    q.i32Width[0] = qw;
    q.i32Width[1] = q.i32Width[2] = qw / 2;
    q.i32Height[0] = qh;
    q.i32Height[1] = q.i32Height[2] = qh / 2;
    q.i32LineBytes[0] = qw;
    q.i32LineBytes[1] = q.i32LineBytes[2] = qw / 2;
    q.pPlane[0] = planes;
    q.pPlane[1] = planes + static_cast<std::ptrdiff_t>(qw) * qh;
    q.pPlane[2] = planes + static_cast<std::ptrdiff_t>(qw) * qh * 5 / 4;
    return KPS_OK;
}
