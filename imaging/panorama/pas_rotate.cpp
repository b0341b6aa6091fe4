// Block rotation of frames into planar 4:2:0. Every output sample is the source sample of
// the pixel mapping; rows are written whole, from sources read through one fetch per layout.
#include "pas_rotate.h"

namespace {

struct Source {
    const KPS_OFFSCREEN* img;
    MDWord fmt;

    MByte Luma(MLong x, MLong y) const
    {
        const auto& p = img->u.packed;
        switch (fmt) {
        case KPS_FMT_YUYV:
            return p.pPixel[y * p.i32LineBytes + 2 * x];
        case KPS_FMT_UYVY:
            return p.pPixel[y * p.i32LineBytes + 2 * x + 1];
        case KPS_FMT_BLOCK422: // units of eight Y, four U, four V
            return p.pPixel[y * p.i32LineBytes + 16 * (x >> 3) + (x & 7)];
        case KPS_FMT_BGR24: {
            const MByte* s = p.pPixel + y * p.i32LineBytes + 3 * x;
            return MByte((117 * s[0] + 601 * s[1] + 306 * s[2]) >> 10);
        }
        default:
            return img->u.planar.pPlane[0][y * img->u.planar.i32LineBytes[0] + x];
        }
    }

    // Chroma sample (x, y) of the half-size grid.
    void Chroma(MLong x, MLong y, MByte* u, MByte* v) const
    {
        const auto& q = img->u.planar;
        const auto& p = img->u.packed;
        switch (fmt) {
        case KPS_FMT_I420:
            *u = q.pPlane[1][y * q.i32LineBytes[1] + x];
            *v = q.pPlane[2][y * q.i32LineBytes[2] + x];
            return;
        case KPS_FMT_NV12:
        case KPS_FMT_NV21: {
            const MByte* c = q.pPlane[1] + y * q.i32LineBytes[1] + 2 * x;
            *u = fmt == KPS_FMT_NV12 ? c[0] : c[1];
            *v = fmt == KPS_FMT_NV12 ? c[1] : c[0];
            return;
        }
        case KPS_FMT_NV16:
        case KPS_FMT_NV61: {
            // A chroma line a luminance line: the mean of the block's two.
            const MByte* a = q.pPlane[1] + 2 * y * q.i32LineBytes[1] + 2 * x;
            const MByte* b = a + q.i32LineBytes[1];
            const MLong ui = fmt == KPS_FMT_NV16 ? 0 : 1;
            *u = MByte((a[ui] + b[ui]) >> 1);
            *v = MByte((a[1 - ui] + b[1 - ui]) >> 1);
            return;
        }
        case KPS_FMT_BLOCK422: {
            const MLong at = 16 * (x >> 2) + (x & 3);
            const MByte* a = p.pPixel + 2 * y * p.i32LineBytes + at;
            const MByte* b = a + p.i32LineBytes;
            *u = MByte((a[8] + b[8]) >> 1);
            *v = MByte((a[12] + b[12]) >> 1);
            return;
        }
        case KPS_FMT_YUYV:
        case KPS_FMT_UYVY: {
            const MByte* a = p.pPixel + 2 * y * p.i32LineBytes + 4 * x;
            const MByte* b = a + p.i32LineBytes;
            const MLong ui = fmt == KPS_FMT_YUYV ? 1 : 0;
            *u = MByte((a[ui] + b[ui]) >> 1);
            *v = MByte((a[ui + 2] + b[ui + 2]) >> 1);
            return;
        }
        default: { // BGR24: the 2 x 2 block's sums
            MLong sb = 0, sg = 0, sr = 0;
            for (MLong dy = 0; dy < 2; ++dy) {
                const MByte* s = p.pPixel + (2 * y + dy) * p.i32LineBytes + 6 * x;
                sb += s[0] + s[3], sg += s[1] + s[4], sr += s[2] + s[5];
            }
            *u = MByte((512 * sb - 339 * sg - 173 * sr + 524288) >> 12);
            *v = MByte((512 * sr - 429 * sg - 83 * sb + 524288) >> 12);
            return;
        }
        }
    }
};

// Source position of output (r, c) for a rectangle [l, rt) x [t, b).
inline void Map(
    MLong rot, MLong l, MLong t, MLong rt, MLong b, MLong r, MLong c, MLong* x, MLong* y)
{
    switch (rot) {
    case KPS_ROT_CW90:
        *x = l + r, *y = b - 1 - c;
        return;
    case KPS_ROT_CCW90:
        *x = rt - 1 - r, *y = t + c;
        return;
    case KPS_ROT_NONE:
        *x = l + c, *y = t + r;
        return;
    default:
        *x = rt - 1 - c, *y = b - 1 - r;
        return;
    }
}

} // namespace

MRESULT KPS360_PASBlockRotate(const KPS_OFFSCREEN* src, MLong rotation, const __tag_rect* rect,
    MByte* const* planes, MByte* work)
{
    (void)work;
    if (src == nullptr || rect == nullptr || planes == nullptr)
        return KPS_ERR_PARAM;
    const MDWord f = src->u32PixelArrayFormat;
    if (f != KPS_FMT_I420 && f != KPS_FMT_NV12 && f != KPS_FMT_NV21 && f != KPS_FMT_YUYV
        && f != KPS_FMT_UYVY && f != KPS_FMT_BGR24 && f != KPS_FMT_NV16 && f != KPS_FMT_NV61
        && f != KPS_FMT_BLOCK422)
        return KPS_ERR_PARAM;
    if (rotation < KPS_ROT_CW90 || rotation > KPS_ROT_180)
        return KPS_ERR_PARAM;
    const Source s{src, f};
    const MLong w = rect->right - rect->left, h = rect->bottom - rect->top;
    if (w <= 0 || h <= 0)
        return KPS_OK;
    const bool quarter = rotation == KPS_ROT_CW90 || rotation == KPS_ROT_CCW90;
    const MLong ow = quarter ? h : w, oh = quarter ? w : h;
    MByte* Y = planes[0];
    for (MLong r = 0; r < oh; ++r) {
        MByte* row = Y + r * ow;
        for (MLong c = 0; c < ow; ++c) {
            MLong x, y;
            Map(rotation, rect->left, rect->top, rect->right, rect->bottom, r, c, &x, &y);
            row[c] = s.Luma(x, y);
        }
    }
    const MLong cw = ow / 2, ch = oh / 2;
    const MLong l2 = rect->left / 2, t2 = rect->top / 2;
    const MLong r2 = l2 + w / 2, b2 = t2 + h / 2;
    for (MLong r = 0; r < ch; ++r) {
        for (MLong c = 0; c < cw; ++c) {
            MLong x, y;
            Map(rotation, l2, t2, r2, b2, r, c, &x, &y);
            s.Chroma(x, y, planes[1] + r * cw + c, planes[2] + r * cw + c);
        }
    }
    return KPS_OK;
}
