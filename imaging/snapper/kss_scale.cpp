// The snapper's scaling: the area-average rescale of planar 4:2:0 images, the integer box
// reduction, the quick view letterboxed into the caller's pixel format and the fit image.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kss_zoom.h"
#include "mmem.h"
#include "pixmora/snapper.h"

namespace {

using std::ptrdiff_t;

MLong even(MLong v) { return v / 2 * 2; }

MByte clamp255(MLong v) { return static_cast<MByte>(std::clamp<MLong>(v, 0, 255)); }

// One plane of the area average. Columns xs and rows ys are box starts in the virtual image
// (ux, uy times the source), the last boxes ending at x_end and y_end. Source reads are held
// inside the plane's sw x sh samples.
void average_plane(const MByte* src, MLong lb, MLong sw, MLong sh, MLong ux, MLong uy,
    const MLong* xs, MLong dw, MLong x_end, const MLong* ys, MLong dh, MLong y_end, MByte* dst,
    MLong dlb)
{
    if (sw <= 0 || sh <= 0) {
        return;
    }
    for (MLong j = 0; j < dh; ++j) {
        const MLong y0 = ys[j];
        const MLong y1 = j + 1 < dh ? ys[j + 1] : y_end;
        for (MLong i = 0; i < dw; ++i) {
            const MLong x0 = xs[i];
            const MLong x1 = i + 1 < dw ? xs[i + 1] : x_end;
            const MLong bw = x1 - x0;
            const MLong bh = y1 - y0;
            MLong sum = 0;
            MLong row = y0 / uy;
            for (MLong m = 0; m < bh; ++m) {
                const MByte* line = src + static_cast<ptrdiff_t>(std::min(row, sh - 1)) * lb;
                for (MLong d = 0; d < bw; ++d) {
                    sum += line[std::min(x0 / ux + d / ux, sw - 1)];
                }
                if (m % uy == 0) {
                    ++row;
                }
            }
            const MLong area = bw * bh;
            dst[static_cast<ptrdiff_t>(j) * dlb + i]
                = static_cast<MByte>(area > 0 ? sum / area : 0);
        }
    }
}

// Letterbox placement shared by both fit operations.
struct Placement {
    MLong n, r; // drawn width and height
    bool above; // bands above and below (else left and right)
};

Placement place(const KPS_OFFSCREEN* image, MLong qw, MLong qh)
{
    Placement p{};
    p.n = std::min(image->u.planar.i32Width[0], qw);
    p.r = std::min(image->u.planar.i32Height[0], qh);
    const MLong rw = qw > 0 ? p.n * 1000 / qw : 0;
    const MLong rh = qh > 0 ? p.r * 1000 / qh : 0;
    p.above = rh < rw;
    return p;
}

} // namespace

// Area average of a format-16 source into a format-16 destination; the tail correction of the
// column map is optional (the viewer's zoom goes without it).
MRESULT kss_area_zoom(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MHandle arena, bool tail)
{
    const auto& s = src->u.planar;
    auto& d = dst->u.planar;
    const MLong sw = s.i32Width[0];
    const MLong sh = s.i32Height[0];
    const MLong dw = d.i32Width[0];
    const MLong dh = d.i32Height[0];
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
        return KSS_ERR_PARAM;
    }
    const MLong ux = std::max<MLong>(1, (dw + sw - 1) / sw);
    const MLong uy = std::max<MLong>(1, (dh + sh - 1) / sh);
    const MLong vw = ux * sw;
    const MLong vh = uy * sh;
    const MLong stepx = (ux * sw * 10) / dw;
    const MLong stepy = (sh * 10 * uy) / dh;
    auto* map = static_cast<MLong*>(MMemAlloc(arena, (dw + dh) * MLong(sizeof(MLong))));
    if (map == nullptr) {
        return KSS_ERR_MEMORY;
    }
    MLong* xs = map;
    MLong* ys = map + dw;
    for (MLong i = 0; i < dw; ++i) {
        xs[i] = (i * stepx) / 10;
    }
    for (MLong j = 0; j < dh; ++j) {
        ys[j] = (j * stepy) / 10;
    }
    const MLong n = vw - xs[dw - 1];
    if (tail && n > 1) {
        for (MLong t = 0; t < n; ++t) {
            if (dw - n + t >= 0) { // a source far wider than dw squared: the map's start stays
                xs[dw - n + t] += t;
            }
        }
    }
    average_plane(s.pPlane[0], s.i32LineBytes[0], sw, sh, ux, uy, xs, dw, vw, ys, dh, vh,
        d.pPlane[0], d.i32LineBytes[0]);
    // Chroma boxes: the luma bounds of every second entry, halved.
    const MLong cw = dw / 2;
    const MLong ch = dh / 2;
    if (cw > 0 && ch > 0) {
        auto* cmap = static_cast<MLong*>(MMemAlloc(arena, (cw + ch) * MLong(sizeof(MLong))));
        if (cmap == nullptr) {
            MMemFree(arena, map);
            return KSS_ERR_MEMORY;
        }
        for (MLong l = 0; l < cw; ++l) {
            cmap[l] = xs[2 * l] / 2;
        }
        for (MLong k = 0; k < ch; ++k) {
            cmap[cw + k] = ys[2 * k] / 2;
        }
        // The last box of a row (column) ends at vw/2 (vh/2), also for an odd destination
        // size, whose last luma column (row) has no chroma sample of its own.
        const MLong x_end = vw / 2;
        const MLong y_end = vh / 2;
        for (int p = 1; p < 3; ++p) {
            average_plane(s.pPlane[p], s.i32LineBytes[p], sw / 2, sh / 2, ux, uy, cmap, cw, x_end,
                cmap + cw, ch, y_end, d.pPlane[p], d.i32LineBytes[p]);
        }
        MMemFree(arena, cmap);
    }
    MMemFree(arena, map);
    return KSS_OK;
}

MRESULT KSSZoom_YUV420PToYUV420P_Double(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MHandle arena)
{
    if (src == nullptr || dst == nullptr) {
        return KSS_ERR_PARAM;
    }
    return kss_area_zoom(src, dst, arena, true);
}

MRESULT KSSZoom_YUV420PToYUV420P(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MHandle arena)
{
    if (src == nullptr || dst == nullptr) {
        return KSS_ERR_PARAM;
    }
    if (src->u32PixelArrayFormat != KPS_FMT_I420 || dst->u32PixelArrayFormat != KPS_FMT_I420) {
        return KSS_OK;
    }
    const auto& s = src->u.planar;
    auto& d = dst->u.planar;
    const MLong dw = d.i32Width[0];
    const MLong dh = d.i32Height[0];
    const MLong dp = d.i32LineBytes[0];
    // A destination wider than the source gives no factor: nothing to reduce.
    const MLong k = dw > 0 ? s.i32Width[0] / dw : 0;
    if (k <= 0) {
        return KSS_ERR_PARAM;
    }
    if (d.pPlane[0] == nullptr) {
        auto* block = static_cast<MByte*>(MMemAlloc(arena, dp * dh * 3 / 2));
        if (block == nullptr) {
            return KSS_ERR_MEMORY;
        }
        d.pPlane[0] = block;
        d.pPlane[1] = block + static_cast<ptrdiff_t>(dp) * dh;
        d.pPlane[2] = d.pPlane[1] + static_cast<ptrdiff_t>(dp) * dh / 4;
    }
    for (int p = 0; p < 3; ++p) {
        const MLong ow = s.i32Width[p] / k;
        const MLong oh = s.i32Height[p] / k;
        for (MLong y = 0; y < oh; ++y) {
            for (MLong x = 0; x < ow; ++x) {
                MLong sum = 0;
                for (MLong a = 0; a < k; ++a) {
                    const MByte* line
                        = s.pPlane[p] + static_cast<ptrdiff_t>(y * k + a) * s.i32LineBytes[p];
                    for (MLong b = 0; b < k; ++b) {
                        sum += line[x * k + b];
                    }
                }
                d.pPlane[p][static_cast<ptrdiff_t>(y) * d.i32LineBytes[p] + x]
                    = static_cast<MByte>(sum / (k * k));
            }
        }
    }
    return KSS_OK;
}

MRESULT KSSFitInQV_411Pto422C(const KPS_OFFSCREEN* image, KPS_OFFSCREEN* qv)
{
    if (image == nullptr || qv == nullptr || image->u32PixelArrayFormat != KPS_FMT_I420) {
        return KSS_ERR_PARAM;
    }
    const MDWord code = qv->u32PixelArrayFormat;
    if (code < KPS_FMT_YUYV || code > KPS_FMT_VYUY) {
        return KSS_ERR_FORMAT;
    }
    auto& q = qv->u.packed;
    const Placement p = place(image, q.i32Width, q.i32Height);
    const MLong row0 = p.above ? (q.i32Height - p.r) / 2 : 0;
    const MLong byte0 = p.above ? 0 : even(q.i32Width - p.n);
    int at[4]; // byte positions of Y0, U, Y1, V
    switch (code) {
    case KPS_FMT_YUYV:
        at[0] = 0, at[1] = 1, at[2] = 2, at[3] = 3;
        break;
    case KPS_FMT_YVYU:
        at[0] = 0, at[1] = 3, at[2] = 2, at[3] = 1;
        break;
    case KPS_FMT_UYVY:
        at[0] = 1, at[1] = 0, at[2] = 3, at[3] = 2;
        break;
    default:
        at[0] = 1, at[1] = 2, at[2] = 3, at[3] = 0;
        break;
    }
    const auto& s = image->u.planar;
    for (MLong y = 0; y < p.r; ++y) {
        MByte* out = q.pPixel + static_cast<ptrdiff_t>(row0 + y) * q.i32LineBytes + byte0;
        const MByte* luma = s.pPlane[0] + static_cast<ptrdiff_t>(y) * s.i32LineBytes[0];
        const MByte* u = s.pPlane[1] + static_cast<ptrdiff_t>(y / 2) * s.i32LineBytes[1];
        const MByte* v = s.pPlane[2] + static_cast<ptrdiff_t>(y / 2) * s.i32LineBytes[2];
        for (MLong g = 0; g < p.n / 2; ++g) {
            MByte* group = out + 4 * g;
            group[at[0]] = luma[2 * g];
            group[at[1]] = u[g];
            group[at[2]] = luma[2 * g + 1];
            group[at[3]] = v[g];
        }
    }
    return KSS_OK;
}

MRESULT KSSFitInQV_411PtoRGB16(const KPS_OFFSCREEN* image, KPS_OFFSCREEN* qv)
{
    if (image == nullptr || qv == nullptr || image->u32PixelArrayFormat != KPS_FMT_I420
        || (qv->u32PixelArrayFormat != KSS_FMT_RGB565
            && qv->u32PixelArrayFormat != KSS_FMT_BGR565)) {
        return KSS_ERR_PARAM;
    }
    auto& q = qv->u.packed;
    const MLong qw = q.i32Width;
    const MLong qh = q.i32Height;
    const Placement p = place(image, qw, qh);
    MLong row0 = 0;
    MLong col0 = (qw - p.n) / 2;
    if (p.above) {
        std::memset(q.pPixel, 0, static_cast<size_t>(qw) * qh * 2);
        row0 = even((qh - p.r) / 2);
        col0 = qw > p.n ? (qw - p.n) / 2 : 0;
    }
    const auto& s = image->u.planar;
    auto* words = reinterpret_cast<MWord*>(q.pPixel);
    for (MLong y = 0; y < p.r; ++y) {
        MWord* out = words + static_cast<ptrdiff_t>(row0 + y) * qw + col0;
        const MByte* luma = s.pPlane[0] + static_cast<ptrdiff_t>(y) * s.i32LineBytes[0];
        const MByte* u = s.pPlane[1] + static_cast<ptrdiff_t>(y / 2) * s.i32LineBytes[1];
        const MByte* v = s.pPlane[2] + static_cast<ptrdiff_t>(y / 2) * s.i32LineBytes[2];
        for (MLong x = 0; x < p.n; ++x) {
            const MLong base = luma[x] * 16384 + 8192;
            const MLong uu = u[x / 2] - 128;
            const MLong vv = v[x / 2] - 128;
            const MByte r = clamp255((base + 22987 * vv) >> 14);
            const MByte g = clamp255((base - 11698 * vv - 5636 * uu) >> 14);
            const MByte b = clamp255((base + 29049 * uu) >> 14);
            out[x] = static_cast<MWord>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        }
    }
    return KSS_OK;
}

MRESULT KSSGetQuickViewImage(KPS_OFFSCREEN* grid, KPS_OFFSCREEN* qv, MHandle arena)
{
    if (grid == nullptr || qv == nullptr || grid->u32PixelArrayFormat != KPS_FMT_I420) {
        return KSS_ERR_PARAM;
    }
    const MDWord code = qv->u32PixelArrayFormat;
    MLong qw = 0;
    MLong qh = 0;
    if ((code >= KPS_FMT_YUYV && code <= KPS_FMT_VYUY) || (code >= 48 && code <= 51)) {
        qw = qv->u.packed.i32Width;
        qh = qv->u.packed.i32Height;
    } else if (code >= KPS_FMT_I420 && code <= KPS_FMT_NV21) {
        qw = qv->u.planar.i32Width[0];
        qh = qv->u.planar.i32Height[0];
    } else {
        return KSS_ERR_PARAM;
    }
    if (qw <= 0 || qh <= 0) {
        return KSS_ERR_PARAM;
    }
    const MLong gw = grid->u.planar.i32Width[0];
    const MLong gh = grid->u.planar.i32Height[0];
    MLong w = gw;
    MLong h = even(gh);
    if (gh * 10000 / qh < gw * 10000 / qw) {
        if (qw / gw <= 1) {
            w = qw;
            h = even(gh * qw / gw);
        }
    } else if (qh / gh < 2) {
        w = gw * qh / gh;
        h = even(qh);
    }
    auto* shrunk = static_cast<KPS_OFFSCREEN*>(MMemAlloc(arena, sizeof(KPS_OFFSCREEN)));
    if (shrunk == nullptr) {
        return KSS_ERR_MEMORY;
    }
    std::memset(shrunk, 0, sizeof(*shrunk));
    MRESULT rc = KSSInitialImage(shrunk, KPS_FMT_I420, w, h, w, 1, arena);
    if (rc == KSS_OK) {
        rc = KSSZoom_YUV420PToYUV420P_Double(grid, shrunk, arena);
    }
    // The shrunk pixels take the grid's place; the full-size block goes.
    MMemFree(arena, grid->u.planar.pPlane[0]);
    *grid = *shrunk;
    MMemFree(arena, shrunk);
    if (rc == KSS_OK) {
        rc = KSSInitialImage(qv, code, qw, qh, 2 * qw, 1, arena);
    }
    if (rc == KSS_OK) {
        if (code >= KPS_FMT_YUYV && code <= KPS_FMT_VYUY) {
            rc = KSSFitInQV_411Pto422C(grid, qv);
        } else if (code == KSS_FMT_RGB565 || code == KSS_FMT_BGR565) {
            rc = KSSFitInQV_411PtoRGB16(grid, qv);
        }
    }
    MMemFree(arena, grid->u.planar.pPlane[0]);
    std::memset(grid, 0, sizeof(*grid));
    return rc;
}

MRESULT KSSInitialFitImage(KSS_CONTEXT* ctx)
{
    if (ctx == nullptr || ctx->pFitImage == nullptr || ctx->pResult == nullptr) {
        return KSS_ERR_PARAM;
    }
    if (ctx->pFitImage->u.planar.pPlane[0] != nullptr) {
        return KSS_OK;
    }
    const MLong gw = ctx->pResult->u.planar.i32Width[0];
    const MLong gh = ctx->pResult->u.planar.i32Height[0];
    // The power of two before the last halving that still reaches the box.
    const auto factor = [gw, gh](MLong bw, MLong bh) {
        MLong w = gw;
        MLong h = gh;
        MLong halvings = 0;
        while ((h >= bh || w >= bw) && (w > 0 || h > 0)) {
            w /= 2;
            h /= 2;
            ++halvings;
        }
        return halvings > 0 ? MLong(1) << (halvings - 1) : 0;
    };
    const MLong bw = ctx->lThumbWidth;
    const MLong bh = ctx->lThumbHeight;
    MLong t = 1;
    if (bw <= 0 || bh <= 0) {
        t = bw;
    } else if (gh > bh || gw > bw) {
        t = factor(bw, bh);
    }
    MLong q = 0;
    if (ctx->pQuickView != nullptr) {
        const MDWord code = ctx->pQuickView->u32PixelArrayFormat;
        if (code != KSS_FMT_RGB565 && code != KSS_FMT_BGR565) {
            return KSS_ERR_PARAM;
        }
        q = factor(ctx->pQuickView->u.packed.i32Width, ctx->pQuickView->u.packed.i32Height);
    }
    if (ctx->pResult->u32PixelArrayFormat != KPS_FMT_I420) {
        return KSS_OK;
    }
    const MLong m = std::min(q, t);
    // A factor of 0 or less (no quick view, no box) has no fit image to make.
    if (m <= 0) {
        return KSS_ERR_PARAM;
    }
    const MLong w = even(gw / m);
    return KSSInitialImage(ctx->pFitImage, KPS_FMT_I420, w, even(gh / m), w, 1, ctx->hMemMgr);
}
