// Block rotation of frames into planar 4:2:0. Every output sample is the source sample of
// the pixel mapping; rows are written whole, from sources read through one fetch per layout
// (chosen once per call: the layout is a template parameter, so no pixel pays for the choice).
#include "pas_rotate.h"

namespace {

// The source's planes, read out of its record once: the output planes are bytes, which may
// alias anything, so fields read through the record would be read anew for every sample.
template <MDWord fmt> struct Source {
    static constexpr bool kPacked = fmt == KPS_FMT_YUYV || fmt == KPS_FMT_UYVY
        || fmt == KPS_FMT_BLOCK422 || fmt == KPS_FMT_BGR24;
    // Bytes from one luma sample to the next along a line (all layouts but the block one,
    // whose samples come in units of eight).
    static constexpr MLong kLumaStep = fmt == KPS_FMT_BGR24 ? 3 : kPacked ? 2 : 1;
    const MByte* y;  // luma plane, or the packed pixels
    MLong line;      // its line bytes
    const MByte* c1; // chroma planes of the planar layouts
    const MByte* c2;
    MLong line1, line2;

    explicit Source(const KPS_OFFSCREEN* img)
    {
        if (kPacked) {
            y = img->u.packed.pPixel, line = img->u.packed.i32LineBytes;
            c1 = c2 = nullptr, line1 = line2 = 0;
        } else {
            const auto& q = img->u.planar;
            y = q.pPlane[0], line = q.i32LineBytes[0];
            c1 = q.pPlane[1], line1 = q.i32LineBytes[1];
            c2 = q.pPlane[2], line2 = q.i32LineBytes[2];
        }
    }

    // Offset of luma sample (x, y) from the start of the luma bytes.
    MLong LumaIndex(MLong x, MLong yy) const
    {
        if (fmt == KPS_FMT_BLOCK422) // units of eight Y, four U, four V
            return yy * line + 16 * (x >> 3) + (x & 7);
        return yy * line + kLumaStep * x + (fmt == KPS_FMT_UYVY ? 1 : 0);
    }

    MByte Luma(MLong index) const
    {
        if (fmt == KPS_FMT_BGR24) {
            const MByte* s = y + index;
            return MByte((117 * s[0] + 601 * s[1] + 306 * s[2]) >> 10);
        }
        return y[index];
    }

    // Chroma sample (x, y) of the half-size grid.
    void Chroma(MLong x, MLong yy, MByte* u, MByte* v) const
    {
        switch (fmt) {
        case KPS_FMT_I420:
            *u = c1[yy * line1 + x];
            *v = c2[yy * line2 + x];
            return;
        case KPS_FMT_NV12:
        case KPS_FMT_NV21: {
            const MByte* c = c1 + yy * line1 + 2 * x;
            *u = fmt == KPS_FMT_NV12 ? c[0] : c[1];
            *v = fmt == KPS_FMT_NV12 ? c[1] : c[0];
            return;
        }
        case KPS_FMT_NV16:
        case KPS_FMT_NV61: {
            // A chroma line a luminance line: the mean of the block's two.
            const MByte* a = c1 + 2 * yy * line1 + 2 * x;
            const MByte* b = a + line1;
            const MLong ui = fmt == KPS_FMT_NV16 ? 0 : 1;
            *u = MByte((a[ui] + b[ui]) >> 1);
            *v = MByte((a[1 - ui] + b[1 - ui]) >> 1);
            return;
        }
        case KPS_FMT_BLOCK422: {
            const MLong at = 16 * (x >> 2) + (x & 3);
            const MByte* a = y + 2 * yy * line + at;
            const MByte* b = a + line;
            *u = MByte((a[8] + b[8]) >> 1);
            *v = MByte((a[12] + b[12]) >> 1);
            return;
        }
        case KPS_FMT_YUYV:
        case KPS_FMT_UYVY: {
            const MByte* a = y + 2 * yy * line + 4 * x;
            const MByte* b = a + line;
            const MLong ui = fmt == KPS_FMT_YUYV ? 1 : 0;
            *u = MByte((a[ui] + b[ui]) >> 1);
            *v = MByte((a[ui + 2] + b[ui + 2]) >> 1);
            return;
        }
        default: { // BGR24: the 2 x 2 block's sums
            MLong sb = 0, sg = 0, sr = 0;
            for (MLong dy = 0; dy < 2; ++dy) {
                const MByte* s = y + (2 * yy + dy) * line + 6 * x;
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

// How the source position moves from one output sample of a row to the next.
void RowStep(MLong rot, MLong* dx, MLong* dy)
{
    *dx = rot == KPS_ROT_NONE ? 1 : rot == KPS_ROT_180 ? -1 : 0;
    *dy = rot == KPS_ROT_CW90 ? -1 : rot == KPS_ROT_CCW90 ? 1 : 0;
}

// The rotation proper: each output row starts at the mapping of its first sample and walks
// the source by one step a sample.
template <MDWord fmt>
void Turn(const KPS_OFFSCREEN* src, MLong rotation, const __tag_rect* rect, MByte* const* planes,
    MLong ow, MLong oh)
{
    const Source<fmt> s(src);
    MLong dx, dy;
    RowStep(rotation, &dx, &dy);
    const MLong w = rect->right - rect->left, h = rect->bottom - rect->top;
    MByte* Y = planes[0];
    // Along a row the luma offset moves by a fixed step, but in the block layout across units.
    const MLong step = dy * s.line + Source<fmt>::kLumaStep * dx;
    for (MLong r = 0; r < oh; ++r) {
        MByte* row = Y + r * ow;
        MLong x, y;
        Map(rotation, rect->left, rect->top, rect->right, rect->bottom, r, 0, &x, &y);
        if (fmt == KPS_FMT_BLOCK422) {
            for (MLong c = 0; c < ow; ++c, x += dx, y += dy)
                row[c] = s.Luma(s.LumaIndex(x, y));
        } else {
            MLong at = s.LumaIndex(x, y);
            for (MLong c = 0; c < ow; ++c, at += step)
                row[c] = s.Luma(at);
        }
    }
    const MLong cw = ow / 2, ch = oh / 2;
    const MLong l2 = rect->left / 2, t2 = rect->top / 2;
    const MLong r2 = l2 + w / 2, b2 = t2 + h / 2;
    for (MLong r = 0; r < ch; ++r) {
        MByte* u = planes[1] + r * cw;
        MByte* v = planes[2] + r * cw;
        MLong x, y;
        Map(rotation, l2, t2, r2, b2, r, 0, &x, &y);
        for (MLong c = 0; c < cw; ++c, x += dx, y += dy)
            s.Chroma(x, y, u + c, v + c);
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
    const MLong w = rect->right - rect->left, h = rect->bottom - rect->top;
    if (w <= 0 || h <= 0)
        return KPS_OK;
    const bool quarter = rotation == KPS_ROT_CW90 || rotation == KPS_ROT_CCW90;
    const MLong ow = quarter ? h : w, oh = quarter ? w : h;
    switch (f) {
    case KPS_FMT_I420:
        Turn<KPS_FMT_I420>(src, rotation, rect, planes, ow, oh);
        break;
    case KPS_FMT_NV12:
        Turn<KPS_FMT_NV12>(src, rotation, rect, planes, ow, oh);
        break;
    case KPS_FMT_NV21:
        Turn<KPS_FMT_NV21>(src, rotation, rect, planes, ow, oh);
        break;
    case KPS_FMT_NV16:
        Turn<KPS_FMT_NV16>(src, rotation, rect, planes, ow, oh);
        break;
    case KPS_FMT_NV61:
        Turn<KPS_FMT_NV61>(src, rotation, rect, planes, ow, oh);
        break;
    case KPS_FMT_YUYV:
        Turn<KPS_FMT_YUYV>(src, rotation, rect, planes, ow, oh);
        break;
    case KPS_FMT_UYVY:
        Turn<KPS_FMT_UYVY>(src, rotation, rect, planes, ow, oh);
        break;
    case KPS_FMT_BLOCK422:
        Turn<KPS_FMT_BLOCK422>(src, rotation, rect, planes, ow, oh);
        break;
    default: // BGR24, the last layout the check above lets through
        Turn<KPS_FMT_BGR24>(src, rotation, rect, planes, ow, oh);
        break;
    }
    return KPS_OK;
}
