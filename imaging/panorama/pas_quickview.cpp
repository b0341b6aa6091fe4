// The quick-view image of a panorama under construction: box-filter reductions of pictures and
// finished outputs by a power of two, and the running quick view of temp-file mode.
#include "pas_quickview.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>

#include "pas_exif.h"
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
    // The mean is truncated, not rounded: 10, 11, 11, 11 sum to 43 and give 10.
    return static_cast<MByte>(sum / (n * n));
}

// Here step is the byte distance between samples of one channel, and row_step_factor 2 uses only
// every second source row. With n = 4, step 4 and factor 2, output sample (3, 1) starts at byte 48
// of source row 8. Nothing is clipped here, so callers must choose rows and cols that keep the
// boxes inside the source.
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

// The destination must come with its planes and line bytes set. Its sizes act as upper limits, and
// a size of 0 means no limit. Neither its sizes nor its format code are written.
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
        // The chroma plane's height may be unset in the record; half the luma height stands in for
        // it then.
        const MLong chroma_height = s.i32Height[1] > 0 ? s.i32Height[1] : s.i32Height[0] / 2;
        const MLong rows = limit(chroma_height / n, d.i32Height[1]);
        // A row of the interleaved plane holds one pair per two luma pixels, hence the 2 * n: 640
        // pixels at n = 4 give 80 chroma samples.
        const MLong cols = limit(s.i32Width[0] / (2 * n), d.i32Width[1]);
        // Pairs V, U: U from the odd bytes, V from the even ones.
        reduce_plane(
            s.pPlane[1] + 1, s.i32LineBytes[1], rows, cols, n, d.pPlane[1], d.i32LineBytes[1], 2);
        reduce_plane(
            s.pPlane[1], s.i32LineBytes[1], rows, cols, n, d.pPlane[2], d.i32LineBytes[2], 2);
        break;
    }
    case KPS_FMT_YUYV: {
        // Luma sits at the even bytes, so one plane of samples is read with step 2. Chroma repeats
        // every 4 bytes, one pair for two pixels.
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

// Appends the reduced rectangle of pic to the quick view. The first call without a quick-view
// block picks the reduction factor and allocates the block; each call then draws at the running
// end held in lQuickViewDimension and moves that end on by the strip's reduced length.
MRESULT KPS360_KPSZoomBaseImg(
    KPS_CONTEXT* ctx, MLong left, MLong top, MLong right, MLong bottom, const KPS_OFFSCREEN* pic)
{
    if (ctx == nullptr || pic == nullptr) {
        return KPS_ERR_PARAM;
    }
    // An empty column range adds nothing and counts as success, while an empty row range is
    // rejected below.
    if (left >= right) {
        return KPS_OK;
    }
    const MLong cw = right - left;
    const MLong ch = bottom - top;
    // While the context counts one frame, the crop's size sets the result size; later strips leave
    // it alone here.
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
    // Only a record is allocated: its plane pointers refer into pic's own pixels. Every return
    // below has to free it.
    auto* crop = static_cast<KPS_OFFSCREEN*>(KPS360_MemAlloc(sizeof(KPS_OFFSCREEN)));
    if (crop == nullptr) {
        return KPS_ERR_MEMORY;
    }
    KPS360_MemSet(crop, 0, sizeof(KPS_OFFSCREEN));
    crop->u32PixelArrayFormat = code;
    const auto& p = pic->u.planar;
    auto& c = crop->u.planar;
    // Two bytes per pixel, so the crop starts 2 * left bytes into the row. An even left keeps a U
    // sample at byte 1 of the crop, as the reduction expects.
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
            // Separate chroma planes are half as wide as luma. The interleaved plane has as many
            // bytes per row as luma has pixels, so its width and left offset are not halved, and
            // an even left keeps the pairs in phase.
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
    // The plane pointer tells whether the block exists. Once it does, the factor is kept, so all
    // strips share one scale.
    if (qv->u.planar.pPlane[0] == nullptr) {
        MLong box_w = 2 * ctx->lThumbWidth;
        MLong box_h = 2 * ctx->lThumbHeight;
        // A fit picture overrides the box of twice the thumbnail size; its format decides which
        // member holds the size.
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
        // The allowance multiplies both sides of the box, so an upward or downward sweep may start
        // with a larger picture, and so a smaller factor, than a sideways one.
        const MLong allowance = ctx->bFullCircle ? 2 : (dir >= KPS_DIR_UP ? 3 : 1);
        MLong u = 1;
        MLong w = cw;
        MLong h = ch;
        // Halves until both sides fit: 4000 x 3000 in a 1280 x 960 box with allowance 1 passes
        // 2000 x 1500 and stops at 1000 x 750 with factor 4. The second condition ends the loop
        // when the box is 0.
        while ((w > box_w * allowance || h > box_h * allowance) && (w > 1 || h > 1)) {
            w /= 2;
            h /= 2;
            u *= 2;
        }
        ctx->lQuickViewFactor = u;
        ctx->lQuickViewDimension = 0;
        // Halving first and doubling later makes the luma size even, so each chroma plane is
        // exactly half of it: 1000 x 750 gives lw = 500 and lh = 375.
        const MLong lw = (cw / u) / 2;
        const MLong lh = (ch / u) / 2;
        // Luma plus two quarter-size planes; the extra byte keeps the request above zero when a
        // side has shrunk to nothing.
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
        // A downward sweep fills the image from its bottom edge upwards. In an image 750 rows
        // high, strips of 200 reduced rows start at row 550 and then at row 350.
        luma_y = q.i32Height[0] - qd - ch / u;
        chroma_y = q.i32Height[1] - (ch / u) / 2 - qd / 2;
    }
    // The strict upper bounds do more than reject a start outside the image: they keep every
    // remaining size at 1 or more, and a size of 0 would lift the limit in the reduction.
    const bool fits = luma_x >= 0 && luma_y >= 0 && chroma_x >= 0 && chroma_y >= 0
        && luma_x < q.i32Width[0] && luma_y < q.i32Height[0] && chroma_x < q.i32Width[1]
        && chroma_y < q.i32Height[1];
    if (fits) {
        // The view's size is what is left up to the image's right and lower edges, which
        // KPS360_KPSZoomTo420P uses as its limit.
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
    // The end moves on even if the strip was not drawn. The division truncates like the reduction
    // does, so 330 columns at factor 4 advance it by 82.
    ctx->lQuickViewDimension += (dir <= KPS_DIR_RIGHT ? cw : ch) / u;
    KPS360_MemFree(crop);
    return KPS_OK;
}

// Chooses the reduction factor and allocates the quick view for a result of w x h. An existing
// block is kept with its factor and running end, and the call succeeds without looking at the new
// size.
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
        // With KPS_QV_FIT_ANY a wider range of formats may supply the box; otherwise just NV21 and
        // the packed codes 50 and 51 are accepted. A fit picture of another format is an error,
        // not a reason to fall back to the thumbnail box.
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
    // Without a fit picture and a thumbnail box there is nothing to make a quick view for: the
    // picture is written without one (and its EXIF block without a thumbnail).
    if (tw <= 0 || th <= 0) {
        ctx->lQuickViewFactor = 1;
        ctx->lQuickViewDimension = 0;
        return KPS_OK;
    }
    MLong g = 1;
    MLong rw = w;
    MLong rh = h;
    // The picture may stay up to twice the box on each side. For 8000 x 1500 and a 640 x 480 box
    // the halving gives 4000 x 750, 2000 x 375, 1000 x 187 and stops with factor 8.
    while ((2 * tw < rw || 2 * th < rh) && (rw > 1 || rh > 1)) {
        rw /= 2;
        rh /= 2;
        g *= 2;
    }
    ctx->lQuickViewFactor = g;
    ctx->lQuickViewDimension = 0;
    // The rows given up to the correction are taken off first, whatever its sign, and the rest is
    // rounded down to even: h = 1501 with a total of -20 leaves 1480.
    const MLong usable = (h - std::abs(ctx->lCorrectionTotal)) / 2 * 2;
    const bool stacked = layout == KPS_QV_STACKED;
    // The stacked layout rounds up to an even size and the other rounds down, so a reduced width
    // of 125 becomes 126 or 124.
    const MLong qw = stacked ? ((w / g) + 1) / 2 * 2 : (w / g / 2) * 2;
    const MLong qh = stacked ? (usable / g + 1) / 2 * 2 : (usable / g) / 2 * 2;
    if (qw <= 0 || qh <= 0) {
        return KPS_ERR_TRACK;
    }
    // Both sides are even, so qw * qh divides by 4 and the third plane's offset of 5/4 of it is
    // exact.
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

namespace {

// A full-size-chroma record: three planes of one size and line bytes.
MLong fw(const KPS_OFFSCREEN* r) { return r->u.planar.i32Width[0]; }
MLong fh(const KPS_OFFSCREEN* r) { return r->u.planar.i32Height[0]; }
// There is no range check: callers keep x and y inside the plane.
MByte fsample(const KPS_OFFSCREEN* r, int plane, MLong x, MLong y)
{
    const auto& p = r->u.planar;
    return p.pPlane[plane][static_cast<std::ptrdiff_t>(y) * p.i32LineBytes[plane] + x];
}

// Area average of one plane to (dw, dh) with box starts (i x (sw x 10 / dw)) / 10.
void area_plane(const MByte* src, MLong slb, MLong sw, MLong sh, MByte* dst, MLong dlb, MLong dw,
    MLong dh, const MLong* xs, const MLong* ys)
{
    // Each box ends where the next one starts, and the last ends at the source's edge, so no
    // source row or column is skipped or counted twice.
    for (MLong k = 0; k < dh; ++k) {
        const MLong y1 = k + 1 < dh ? ys[k + 1] : sh;
        for (MLong i = 0; i < dw; ++i) {
            const MLong x1 = i + 1 < dw ? xs[i + 1] : sw;
            MLong sum = 0;
            for (MLong y = ys[k]; y < y1; ++y) {
                for (MLong x = xs[i]; x < x1; ++x) {
                    sum += src[static_cast<std::ptrdiff_t>(y) * slb + x];
                }
            }
            const MLong area = (y1 - ys[k]) * (x1 - xs[i]);
            // Two starts can coincide when the destination is larger than the source; the test
            // then avoids a division by zero.
            dst[static_cast<std::ptrdiff_t>(k) * dlb + i]
                = static_cast<MByte>(area > 0 ? sum / area : 0);
        }
    }
}

// On success the caller owns both tables and has to free them. On failure they are already freed
// and must not be touched. The request is for at least one entry even if a size is not positive.
bool box_tables(MLong sw, MLong sh, MLong dw, MLong dh, MLong** xs, MLong** ys)
{
    *xs = static_cast<MLong*>(KPS360_MemAlloc(4 * (dw > 0 ? dw : 1)));
    *ys = static_cast<MLong*>(KPS360_MemAlloc(4 * (dh > 0 ? dh : 1)));
    if (*xs == nullptr || *ys == nullptr || dw <= 0 || dh <= 0) {
        KPS360_MemFree(*xs);
        KPS360_MemFree(*ys);
        return false;
    }
    // The scale is kept in tenths. From 1000 to 300 columns it is 33, so the starts run 0, 3, 6,
    // 9, 13 and so on up to 986, and the last box takes the 14 columns left by the truncation.
    for (MLong i = 0; i < dw; ++i) {
        (*xs)[i] = (i * ((sw * 10) / dw)) / 10;
    }
    for (MLong k = 0; k < dh; ++k) {
        (*ys)[k] = (k * ((sh * 10) / dh)) / 10;
    }
    return true;
}

} // namespace

// Reduces a 4:2:0 picture into three planes of equal size, all with lb line bytes. The caller
// supplies the plane pointers; sizes and line bytes are written here. The record is marked
// KPS_FMT_I420 although its chroma is not halved, so it suits only readers that expect full-size
// chroma.
MRESULT KPS360_KPSAddFitinImage(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MLong n, MLong lb)
{
    if (src == nullptr || dst == nullptr || src->u32PixelArrayFormat != KPS_FMT_I420 || n <= 0) {
        return KPS_ERR_PARAM;
    }
    const auto& s = src->u.planar;
    auto& d = dst->u.planar;
    const MLong w = s.i32Width[0] / n;
    const MLong h = s.i32Height[0] / n;
    dst->u32PixelArrayFormat = KPS_FMT_I420;
    for (int p = 0; p < 3; ++p) {
        d.i32Width[p] = w;
        d.i32Height[p] = h;
        d.i32LineBytes[p] = lb;
    }
    for (MLong y = 0; y < h; ++y) {
        for (MLong x = 0; x < w; ++x) {
            MLong sum = 0;
            for (MLong r = 0; r < n; ++r) {
                for (MLong c = 0; c < n; ++c) {
                    sum += fsample(src, 0, x * n + c, y * n + r);
                }
            }
            d.pPlane[0][static_cast<std::ptrdiff_t>(y) * lb + x]
                = static_cast<MByte>(sum / (n * n));
            // Chroma, one sample per destination pixel: repeated at factor 1, else averaged
            // over (n/2) x (n/2) of the half-size source planes.
            const MLong m = n > 1 ? n / 2 : 1;
            // At n = 4, m is 2: destination column 5 averages chroma columns 10 and 11, which
            // cover the luma columns 20 to 23 of the same box.
            for (int p = 1; p < 3; ++p) {
                MLong csum = 0;
                for (MLong r = 0; r < m; ++r) {
                    for (MLong c = 0; c < m; ++c) {
                        const MLong cx = n > 1 ? x * m + c : x / 2;
                        const MLong cy = n > 1 ? y * m + r : y / 2;
                        // The clamp serves odd sizes: at factor 1, luma column 640 asks for chroma
                        // column 320, while a plane 320 wide ends at 319.
                        csum += fsample(src, p, std::min(cx, s.i32Width[p] - 1),
                            std::min(cy, s.i32Height[p] - 1));
                    }
                }
                d.pPlane[p][static_cast<std::ptrdiff_t>(y) * lb + x]
                    = static_cast<MByte>(csum / (m * m));
            }
        }
    }
    return KPS_OK;
}

// Appends src, reduced by the quick view's factor, below the rows already in the fit-in planes. It
// does nothing without those planes or once more than two frames have been composited.
void KPS360_KPS_GetFitInImage(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* src)
{
    if (ctx == nullptr || src == nullptr || ctx->pFitInPlanes[0] == nullptr
        || ctx->lFramesComposited > 2) {
        return;
    }
    const MLong n = ctx->lQuickViewFactor > 0 ? ctx->lQuickViewFactor : 1;
    KPS_OFFSCREEN& view = ctx->rcFitInView;
    // All three planes have the same line bytes and full height, so one row offset serves them
    // all.
    for (int p = 0; p < 3; ++p) {
        view.u.planar.pPlane[p] = ctx->pFitInPlanes[p]
            + static_cast<std::ptrdiff_t>(ctx->lFitInOffset) * ctx->lFitInLineBytes;
    }
    if (KPS360_KPSAddFitinImage(src, &view, n, ctx->lFitInLineBytes) == KPS_OK) {
        // Advances by exactly the rows just written, 187 for 1500 at factor 8, so the next strip
        // follows without a gap. After a failure the offset stays.
        ctx->lFitInOffset += src->u.planar.i32Height[0] / n;
    }
}

void KPS360_KPSGetQuickViewZoom(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst)
{
    if (src == nullptr || dst == nullptr) {
        return;
    }
    const MLong dw = fw(dst);
    const MLong dh = fh(dst);
    MLong* xs = nullptr;
    MLong* ys = nullptr;
    if (!box_tables(fw(src), fh(src), dw, dh, &xs, &ys)) {
        return;
    }
    // One pair of tables serves the three planes because source and destination both carry chroma
    // at full size.
    for (int p = 0; p < 3; ++p) {
        area_plane(src->u.planar.pPlane[p], src->u.planar.i32LineBytes[p], fw(src), fh(src),
            dst->u.planar.pPlane[p], dst->u.planar.i32LineBytes[p], dw, dh, xs, ys);
    }
    KPS360_MemFree(xs);
    KPS360_MemFree(ys);
}

// Scales to a small 4:2:0 picture in planes the caller provides, which must hold 120 x 160 luma
// and 60 x 80 chroma bytes. A 400 x 800 source becomes 80 x 160; one of 3000 x 1000 would need 480
// columns and is squeezed into 120.
void KPS360_KPSRealFitInImage(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst)
{
    if (src == nullptr || dst == nullptr || fh(src) <= 0) {
        return;
    }
    // 160 luma rows, the width in proportion and even, at most 120 (the fixed line bytes).
    const MLong w = std::min<MLong>((fw(src) * 160 / fh(src)) / 2 * 2, 120);
    auto& d = dst->u.planar;
    dst->u32PixelArrayFormat = KPS_FMT_I420;
    d.i32Width[0] = w;
    d.i32Width[1] = d.i32Width[2] = w / 2;
    d.i32Height[0] = 160;
    d.i32Height[1] = d.i32Height[2] = 80;
    d.i32LineBytes[0] = 120;
    d.i32LineBytes[1] = d.i32LineBytes[2] = 60;
    MLong* xs = nullptr;
    MLong* ys = nullptr;
    if (!box_tables(fw(src), fh(src), w, 160, &xs, &ys)) {
        return;
    }
    area_plane(src->u.planar.pPlane[0], src->u.planar.i32LineBytes[0], fw(src), fh(src),
        d.pPlane[0], 120, w, 160, xs, ys);
    // The first tables have to go before box_tables overwrites both pointers with the chroma ones.
    KPS360_MemFree(xs);
    KPS360_MemFree(ys);
    const auto& s = src->u.planar;
    // Chroma gets its own tables from the source's chroma size, so both half-size and full-size
    // chroma planes are accepted.
    if (!box_tables(s.i32Width[1], s.i32Height[1], w / 2, 80, &xs, &ys)) {
        return;
    }
    for (int p = 1; p < 3; ++p) {
        area_plane(s.pPlane[p], s.i32LineBytes[p], s.i32Width[p], s.i32Height[p], d.pPlane[p], 60,
            w / 2, 80, xs, ys);
    }
    KPS360_MemFree(xs);
    KPS360_MemFree(ys);
}

// Draws src unscaled into an a x b picture of two bytes per pixel, clipping what does not fit and
// leaving uncovered pixels as they were. All three planes are read at the same coordinates, so src
// must have full-size chroma.
void KPS360_KPSGetFitInQuickView(
    const KPS_OFFSCREEN* src, MByte* dst, MLong a, MLong b, MLong orientation, MDWord code)
{
    if (src == nullptr || dst == nullptr || a <= 0 || b <= 0) {
        return;
    }
    const MLong sw = fw(src);
    const MLong sh = fh(src);
    const bool turned = orientation == 0 || orientation == 1;
    // Drawn size and source position of destination pixel (x, row j).
    const MLong rows = turned ? std::min(b, sw) : std::min(b, sh);
    const MLong cols = turned ? std::min(a, sh) : std::min(a, sw);
    // Only the axis that carries the source's width is centred; its height always starts at 0.
    // Turned, 300 source columns in 480 rows begin at row 90. A source wider than the picture
    // starts at 0 and is cut at the far end.
    const MLong row0 = turned ? std::max<MLong>(0, (b - sw) / 2) : 0;
    const MLong col0 = turned ? 0 : std::max<MLong>(0, (a - sw) / 2);
    const auto source = [&](MLong x, MLong j, MLong* sx, MLong* sy) {
        switch (orientation) {
        // Row 0 takes the source's last column from top to bottom: a quarter turn
        // counter-clockwise.
        case 0:
            *sx = sw - 1 - j, *sy = x;
            return;
        // Row 0 takes the source's first column from bottom to top: a quarter turn clockwise.
        case 1:
            *sx = j, *sy = sh - 1 - x;
            return;
        case 2:
            *sx = x, *sy = j;
            return;
        // Upright, but mirrored left to right.
        default:
            *sx = sw - 1 - x, *sy = j;
            return;
        }
    };
    for (MLong j = 0; j < rows; ++j) {
        MByte* row = dst + static_cast<std::ptrdiff_t>(row0 + j) * 2 * a;
        if (code == KPS_FMT_YUYV) {
            // Two pixels share one U and one V, both taken from the first of them. An odd last
            // column is not drawn.
            for (MLong x = 0; x + 1 < cols; x += 2) {
                MLong sx0, sy0, sx1, sy1;
                source(x, j, &sx0, &sy0);
                source(x + 1, j, &sx1, &sy1);
                MByte* q = row + 2 * (col0 + x);
                q[0] = fsample(src, 0, sx0, sy0);
                q[1] = fsample(src, 1, sx0, sy0);
                q[2] = fsample(src, 0, sx1, sy1);
                q[3] = fsample(src, 2, sx0, sy0);
            }
        } else {
            // Any code other than YUYV is written as 16-bit 5-6-5 pixels, low byte first.
            for (MLong x = 0; x < cols; ++x) {
                MLong sx, sy;
                source(x, j, &sx, &sy);
                const MWord px = KPS360_Rgb565(
                    fsample(src, 0, sx, sy), fsample(src, 1, sx, sy), fsample(src, 2, sx, sy));
                row[2 * (col0 + x)] = static_cast<MByte>(px & 0xFF);
                row[2 * (col0 + x) + 1] = static_cast<MByte>(px >> 8);
            }
        }
    }
}

// Shrinks a packed YUYV picture to planar 4:2:0 at two fifths of the width and half the height, so
// 1280 x 960 corresponds to 512 x 480. The destination must already have its sizes, line bytes and
// planes, and its sizes bound the writing.
void KPS360_GetThumbNailDataFromQuick(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst)
{
    if (src == nullptr || dst == nullptr) {
        return;
    }
    const auto& k = src->u.packed;
    auto& d = dst->u.planar;
    const MLong dw = d.i32Width[0];
    const auto luma = [&](MLong x, MLong y) {
        return MLong(k.pPixel[static_cast<std::ptrdiff_t>(y) * k.i32LineBytes + 2 * x]);
    };
    // A pair is 4 bytes holding two pixels; which = 0 reads its byte 1 and which = 1 its byte 3.
    const auto chroma = [&](MLong pair, MLong y, MLong which) {
        return MLong(
            k.pPixel[static_cast<std::ptrdiff_t>(y) * k.i32LineBytes + 4 * pair + 1 + 2 * which]);
    };
    // Luma: 5 source pixels to 2 across, 2 rows to 1 down.
    for (MLong y = 0; 2 * y + 1 < k.i32Height && y < d.i32Height[0]; ++y) {
        MByte* out = d.pPlane[0] + static_cast<std::ptrdiff_t>(y) * d.i32LineBytes[0];
        // Only whole groups of five are used. Columns 0 and 1 over two rows make the first output
        // pixel from 4 samples, and columns 2 to 4 the second from 6, hence the shift by 2 and the
        // division by 6.
        for (MLong g = 0; 5 * g + 4 < k.i32Width; ++g) {
            const MLong x = 5 * g;
            const MLong first
                = luma(x, 2 * y) + luma(x + 1, 2 * y) + luma(x, 2 * y + 1) + luma(x + 1, 2 * y + 1);
            MLong second = 0;
            for (MLong c = 2; c <= 4; ++c) {
                second += luma(x + c, 2 * y) + luma(x + c, 2 * y + 1);
            }
            if (2 * g + 1 < dw) {
                out[2 * g] = static_cast<MByte>(first >> 2);
            }
            if (2 * g + 2 < dw) {
                out[2 * g + 1] = static_cast<MByte>(second / 6);
            }
        }
    }
    // Chroma: every fourth source row with the one two rows below it, ten pixels to two.
    for (MLong y = 0; 4 * y + 2 < k.i32Height && y < d.i32Height[1]; ++y) {
        for (int which = 0; which < 2; ++which) {
            MByte* out
                = d.pPlane[1 + which] + static_cast<std::ptrdiff_t>(y) * d.i32LineBytes[1 + which];
            // Ten pixels are five chroma pairs, split two and three like the luma columns; with
            // the two rows that again makes 4 and 6 samples.
            for (MLong g = 0; 10 * g + 9 < k.i32Width; ++g) {
                const MLong p = 5 * g;
                MLong first = 0;
                MLong second = 0;
                for (MLong r : {4 * y, 4 * y + 2}) {
                    first += chroma(p, r, which) + chroma(p + 1, r, which);
                    second += chroma(p + 2, r, which) + chroma(p + 3, r, which)
                        + chroma(p + 4, r, which);
                }
                if (2 * g + 1 < d.i32Width[1]) {
                    out[2 * g] = static_cast<MByte>(first >> 2);
                }
                if (2 * g + 2 < d.i32Width[1]) {
                    out[2 * g + 1] = static_cast<MByte>(second / 6);
                }
            }
        }
    }
}

// Makes an a x b packed picture showing fit, reduced if needed but never enlarged. The caller sets
// the packed record's format code beforehand, since it selects how pixels are written, and takes
// over the pixel block allocated here.
MRESULT KPS360_KPSGetQuickViewData(
    const KPS_OFFSCREEN* fit, KPS_OFFSCREEN* packed, MLong a, MLong b, MLong orientation)
{
    if (fit == nullptr || packed == nullptr || a <= 0 || b <= 0) {
        return KPS_ERR_PARAM;
    }
    packed->u.packed.i32Width = a;
    packed->u.packed.i32Height = b;
    packed->u.packed.i32LineBytes = 2 * a;
    auto* px = static_cast<MByte*>(KPS360_MemAlloc(2 * a * b));
    if (px == nullptr) {
        return KPS_ERR_MEMORY;
    }
    // Even bytes 0 and odd bytes 128 are black in YUYV; this stays visible wherever the picture
    // does not reach.
    for (MLong i = 0; i < 2 * a * b; ++i) {
        px[i] = (i & 1) ? 128 : 0;
    }
    // The record holds the block from here on, so it must be released by the caller even when one
    // of the later checks returns an error.
    packed->u.packed.pPixel = px;
    if (fw(fit) <= 0 || fh(fit) <= 0 || fit->u.planar.pPlane[0] == nullptr) {
        return KPS_ERR_PARAM;
    }
    // The side of the target that the source's height lies along: the width for the turned
    // orientations 0 and 1, else the height.
    const MLong extent = orientation <= 1 ? a : b;
    const MDWord code = packed->u32PixelArrayFormat;
    if (extent >= fh(fit)) {
        KPS360_KPSGetFitInQuickView(fit, px, a, b, orientation, code);
        return KPS_OK;
    }
    // The width follows in proportion and is made even: a 1000 x 300 source with extent 240
    // becomes 800 x 240. It is not limited to the other target side, because the drawing clips
    // there.
    const MLong w = (extent * fw(fit) / fh(fit)) / 2 * 2;
    const MLong h = extent;
    // Too narrow to draw anything: the background alone counts as success.
    if (w <= 0) {
        return KPS_OK;
    }
    // Three planes of full size, because the zoom and the drawing both treat chroma as large as
    // luma.
    auto* block = static_cast<MByte*>(KPS360_MemAlloc(3 * w * h));
    if (block == nullptr) {
        return KPS_ERR_MEMORY;
    }
    KPS_OFFSCREEN scaled{};
    scaled.u32PixelArrayFormat = KPS_FMT_I420;
    for (int p = 0; p < 3; ++p) {
        scaled.u.planar.i32Width[p] = w;
        scaled.u.planar.i32Height[p] = h;
        scaled.u.planar.i32LineBytes[p] = w;
        scaled.u.planar.pPlane[p] = block + static_cast<std::ptrdiff_t>(p) * w * h;
    }
    KPS360_KPSGetQuickViewZoom(fit, &scaled);
    KPS360_KPSGetFitInQuickView(&scaled, px, a, b, orientation, code);
    KPS360_MemFree(block);
    return KPS_OK;
}

void KPS360_SetPlanar420(KPS_OFFSCREEN* r, MLong w, MLong h, MLong line, MByte* block)
{
    std::memset(r, 0, sizeof(*r));
    r->u32PixelArrayFormat = KPS_FMT_I420;
    auto& p = r->u.planar;
    p.i32Width[0] = w;
    p.i32Width[1] = p.i32Width[2] = w / 2;
    p.i32Height[0] = h;
    p.i32Height[1] = p.i32Height[2] = h / 2;
    p.i32LineBytes[0] = line;
    p.i32LineBytes[1] = p.i32LineBytes[2] = line / 2;
    p.pPlane[0] = block;
    p.pPlane[1] = block + static_cast<std::ptrdiff_t>(line) * h;
    p.pPlane[2] = p.pPlane[1] + static_cast<std::ptrdiff_t>(line / 2) * (h / 2);
}
