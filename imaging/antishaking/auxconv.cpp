// More conversions of the anti-shaking toolkit: planar and semi-planar YCbCr to 4:4:4 and BGR,
// 5-6-5 words, 4:4:4 to 4:2:0, Lab and hue-saturation-lightness, and the luma pick-up.
#include <algorithm>
#include <cstdint>

#include "antishaking.h"
#include "antishaking_tables.h"

namespace {

MByte Clamp255(MLong v) { return static_cast<MByte>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void Bgr(MLong Y, MLong cb, MLong cr, MByte* out)
{
    const MLong y = 16384 * Y + 8192;
    out[2] = Clamp255((y + 22987 * (cr - 128)) >> 14);
    out[1] = Clamp255((y - 5636 * (cb - 128) - 11698 * (cr - 128)) >> 14);
    out[0] = Clamp255((y + 29049 * (cb - 128)) >> 14);
}

// Writes one pixel as 4:4:4 (Cr, Cb, Y) or as B, G, R.
void Put(MByte* p, MLong Y, MLong cb, MLong cr, bool bgr)
{
    if (bgr) {
        Bgr(Y, cb, cr, p);
    } else {
        p[0] = static_cast<MByte>(cr);
        p[1] = static_cast<MByte>(cb);
        p[2] = static_cast<MByte>(Y);
    }
}

inline const MByte* RowOf(const MByte* p, MLong lb, MLong r)
{
    return p + static_cast<intptr_t>(r) * lb;
}
inline MByte* RowOf(MByte* p, MLong lb, MLong r) { return p + static_cast<intptr_t>(r) * lb; }

// Planar 4:2:2 (Y, Cb, Cr) to three bytes a pixel, last row first and right to left.
void From422Planar(
    MByte* const planes[3], const MLong lb[3], MLong w, MLong h, MByte* dst, MLong dlb, bool bgr)
{
    for (MLong r = h - 1; r >= 0; --r)
        for (MLong k = w / 2 - 1; k >= 0; --k) {
            const MLong cb = RowOf(planes[1], lb[1], r)[k], cr = RowOf(planes[2], lb[2], r)[k];
            const MByte* y = RowOf(planes[0], lb[0], r);
            MByte* d = RowOf(dst, dlb, r) + 6 * k;
            Put(d + 3, y[2 * k + 1], cb, cr, bgr);
            Put(d, y[2 * k], cb, cr, bgr);
        }
}

// Semi-planar 4:2:0 (pairs Cr, Cb) to three bytes a pixel; lines 3 w rounded up to 4 bytes.
void From420LP(
    const MByte* y, MLong ylb, const MByte* c, MLong clb, MLong w, MLong h, MByte* dst, bool bgr)
{
    const MLong dlb = (3 * w + 3) & ~3;
    for (MLong i = 0; i < h / 2; ++i) {
        const MByte* pair = RowOf(c, clb, i);
        for (int line = 0; line < 2; ++line) {
            const MByte* py = RowOf(y, ylb, 2 * i + line);
            MByte* d = RowOf(dst, dlb, 2 * i + line);
            for (MLong k = 0; k < w / 2; ++k) {
                Put(d + 6 * k, py[2 * k], pair[2 * k + 1], pair[2 * k], bgr);
                Put(d + 6 * k + 3, py[2 * k + 1], pair[2 * k + 1], pair[2 * k], bgr);
            }
        }
    }
}

// Planar 4:2:0 (Y, Cr, Cb; one line-bytes value for both chroma planes).
void From420Planar(
    MByte* const planes[3], const MLong lb[2], MLong w, MLong h, MByte* dst, MLong dlb, bool bgr)
{
    for (MLong i = 0; i < h / 2; ++i) {
        const MByte* cr = RowOf(planes[1], lb[1], i);
        const MByte* cb = RowOf(planes[2], lb[1], i);
        for (int line = 0; line < 2; ++line) {
            const MByte* py = RowOf(planes[0], lb[0], 2 * i + line);
            MByte* d = RowOf(dst, dlb, 2 * i + line);
            for (MLong k = 0; k < w / 2; ++k) {
                Put(d + 6 * k, py[2 * k], cb[k], cr[k], bgr);
                Put(d + 6 * k + 3, py[2 * k + 1], cb[k], cr[k], bgr);
            }
        }
    }
}

// Floor means of a 2 x 2 block of 4:4:4 pixels: Cr, Cb.
void Means(const MByte* a, const MByte* b, MLong k, MLong* cr, MLong* cb)
{
    const MByte* p[4] = {a + 6 * k, a + 6 * k + 3, b + 6 * k, b + 6 * k + 3};
    *cr = (p[0][0] + p[1][0] + p[2][0] + p[3][0]) >> 2;
    *cb = (p[0][1] + p[1][1] + p[2][1] + p[3][1]) >> 2;
}

} // namespace

void YCbCr422PlanarToYCbCr444(
    MByte* const planes[3], const MLong lineBytes[3], MLong w, MLong h, MByte* dst, MLong dlb)
{
    From422Planar(planes, lineBytes, w, h, dst, dlb, false);
}
void YCbCr422PlanarToBGR(
    MByte* const planes[3], const MLong lineBytes[3], MLong w, MLong h, MByte* dst, MLong dlb)
{
    From422Planar(planes, lineBytes, w, h, dst, dlb, true);
}
void YCbCr420LPToYCbCr444(
    const MByte* y, MLong ylb, const MByte* c, MLong clb, MLong w, MLong h, MByte* dst)
{
    From420LP(y, ylb, c, clb, w, h, dst, false);
}
void YCbCr420LPToBGR(
    const MByte* y, MLong ylb, const MByte* c, MLong clb, MLong w, MLong h, MByte* dst)
{
    From420LP(y, ylb, c, clb, w, h, dst, true);
}
void YCbCr420PlanarToYCbCr444(
    MByte* const planes[3], const MLong lineBytes[2], MLong w, MLong h, MByte* dst, MLong dlb)
{
    From420Planar(planes, lineBytes, w, h, dst, dlb, false);
}
void YCbCr420PlanarToBGR(
    MByte* const planes[3], const MLong lineBytes[2], MLong w, MLong h, MByte* dst, MLong dlb)
{
    From420Planar(planes, lineBytes, w, h, dst, dlb, true);
}

void YCbCr444ToBGR565(const MByte* src, MLong w, MLong h, MLong slb, MWord* dst, MLong dlb)
{
    for (MLong r = 0; r < h; ++r) {
        const MByte* s = RowOf(src, slb, r);
        auto* d = reinterpret_cast<MWord*>(
            reinterpret_cast<MByte*>(dst) + static_cast<intptr_t>(r) * dlb);
        for (MLong x = 0; x < w; ++x) {
            MByte bgr[3];
            Bgr(s[3 * x + 2], s[3 * x + 1], s[3 * x], bgr);
            d[x] = static_cast<MWord>(((bgr[2] >> 3) << 11) | ((bgr[1] >> 2) << 5) | (bgr[0] >> 3));
        }
    }
}

void RGB565ToBGR888(const MWord* src, MLong w, MLong h, MLong slb, MByte* dst, MLong dlb)
{
    for (MLong r = 0; r < h; ++r) {
        const auto* s = reinterpret_cast<const MWord*>(
            reinterpret_cast<const MByte*>(src) + static_cast<intptr_t>(r) * slb);
        MByte* d = RowOf(dst, dlb, r);
        for (MLong x = 0; x < w; ++x) {
            d[3 * x] = static_cast<MByte>(((s[x] >> 11) & 31) << 3);
            d[3 * x + 1] = static_cast<MByte>(((s[x] >> 5) & 63) << 2);
            d[3 * x + 2] = static_cast<MByte>((s[x] & 31) << 3);
        }
    }
}

void BGR565ToBGR888(const MWord* src, MLong w, MLong h, MLong slb, MByte* dst, MLong dlb)
{
    for (MLong r = 0; r < h; ++r) {
        const auto* s = reinterpret_cast<const MWord*>(
            reinterpret_cast<const MByte*>(src) + static_cast<intptr_t>(r) * slb);
        MByte* d = RowOf(dst, dlb, r);
        for (MLong x = 0; x < w; ++x) {
            d[3 * x] = static_cast<MByte>((s[x] & 31) << 3);
            d[3 * x + 1] = static_cast<MByte>(((s[x] >> 5) & 63) << 2);
            d[3 * x + 2] = static_cast<MByte>(((s[x] >> 11) & 31) << 3);
        }
    }
}

void YCbCr444ToYCbCr420LP(
    const MByte* src, MLong w, MLong h, MLong slb, MByte* y, MLong ylb, MByte* c, MLong clb)
{
    for (MLong i = 0; i < h / 2; ++i) {
        const MByte* a = RowOf(src, slb, 2 * i);
        const MByte* b = RowOf(src, slb, 2 * i + 1);
        MByte* pair = RowOf(c, clb, i);
        for (MLong k = 0; k < w / 2; ++k) {
            MLong cr, cb;
            Means(a, b, k, &cr, &cb);
            pair[2 * k] = static_cast<MByte>(cr);
            pair[2 * k + 1] = static_cast<MByte>(cb);
            for (int line = 0; line < 2; ++line) {
                const MByte* s = line == 0 ? a : b;
                MByte* py = RowOf(y, ylb, 2 * i + line);
                py[2 * k] = s[6 * k + 2];
                py[2 * k + 1] = s[6 * k + 5];
            }
        }
    }
}

void YCbCr444ToYCbCr420Planar(const MByte* src, MLong w, MLong h, MLong slb, MByte* y, MByte* cr,
    MByte* cb, MLong ylb, MLong crlb, MLong cblb)
{
    for (MLong i = 0; i < h / 2; ++i) {
        const MByte* a = RowOf(src, slb, 2 * i);
        const MByte* b = RowOf(src, slb, 2 * i + 1);
        for (MLong k = 0; k < w / 2; ++k) {
            MLong r, bl;
            Means(a, b, k, &r, &bl);
            RowOf(cr, crlb, i)[k] = static_cast<MByte>(r);
            RowOf(cb, cblb, i)[k] = static_cast<MByte>(bl);
            for (int line = 0; line < 2; ++line) {
                const MByte* s = line == 0 ? a : b;
                MByte* py = RowOf(y, ylb, 2 * i + line);
                py[2 * k] = s[6 * k + 2];
                py[2 * k + 1] = s[6 * k + 5];
            }
        }
    }
}

void fastRgbToLab(MLong r, MLong g, MLong b, MByte* L, MByte* a, MByte* bb)
{
    const MLong X = (445 * r + 385 * g + 194 * b + 512) >> 10;
    const MLong Y = (109 * r + 366 * g + 37 * b + 256) >> 9;
    const MLong Z = (9 * r + 56 * g + 447 * b + 256) >> 9;
    const MLong cx = LabCubeRootTab[X & 255], cy = LabCubeRootTab[Y & 255],
                cz = LabCubeRootTab[Z & 255];
    *L = LTab[cy];
    *a = static_cast<MByte>(((125 * (cx - cy)) >> 8) - 128);
    *bb = static_cast<MByte>(((25 * (cy - cz)) >> 7) - 128);
}

void RgbToHsl(MLong r, MLong g, MLong b, KSL_HSL* out, const MWord* rec)
{
    const MLong mx = std::max({r, g, b}), mn = std::min({r, g, b});
    out->l = (mx + mn + 1) >> 1;
    if (mx == mn) {
        out->h = 170;
        out->s = 0;
        return;
    }
    const MLong delta = mx - mn, sum = mx + mn;
    if (out->l <= 127)
        out->s = ((255 * delta + (sum >> 1)) * rec[sum]) >> 16;
    else
        out->s = ((255 * delta + ((510 - sum) >> 1)) * rec[510 - sum]) >> 16;
    const MLong tr = (((delta >> 1) + 42 * (mx - r)) * rec[delta]) >> 16;
    const MLong tg = (((delta >> 1) + 42 * (mx - g)) * rec[delta]) >> 16;
    const MLong tb = (((delta >> 1) + 42 * (mx - b)) * rec[delta]) >> 16;
    MLong h;
    if (mx == r)
        h = tb - tg;
    else if (mx == g)
        h = tr - tb + 85;
    else
        h = tg - tr - 86;
    out->h = h & 255;
}

MLong HueToRGB(MLong m1, MLong m2, MLong hue)
{
    while (hue < 0)
        hue += 91800;
    while (hue > 91800)
        hue -= 91800;
    MLong v;
    if (hue < 15300)
        v = 255 * m1 + (m2 - m1) * hue / 60;
    else if (hue < 45900)
        v = 255 * m2;
    else if (hue <= 61199)
        v = 255 * m1 + (m2 - m1) * (61200 - hue) / 60;
    else
        v = 255 * m1;
    return v / 255;
}

void HslToRgb(MLong h, MLong s, MLong l, MLong* r, MLong* g, MLong* b)
{
    if (s == 0) {
        *r = *g = *b = l;
        return;
    }
    const MLong m2 = l <= 127 ? l * (255 + s) / 255 : l + s - l * s / 255;
    const MLong m1 = 2 * l - m2;
    const MLong hh = 360 * h;
    *r = HueToRGB(m1, m2, hh + 30600);
    *g = HueToRGB(m1, m2, hh);
    *b = HueToRGB(m1, m2, hh - 30600);
}

void GetMeanAndPickupY(const MByte* image1, const MByte* image2, MByte* out1, MByte* out2,
    MLong rows, MLong columns, MLong lineBytes, MLong* total1, MLong* total2)
{
    MLong t1 = 0, t2 = 0;
    for (MLong r = 0; r < rows; ++r)
        for (MLong c = 0; c < columns; ++c) {
            const MByte a = RowOf(image1, lineBytes, r)[3 * c],
                        b = RowOf(image2, lineBytes, r)[3 * c];
            out1[static_cast<intptr_t>(r) * columns + c] = a;
            out2[static_cast<intptr_t>(r) * columns + c] = b;
            t1 += a;
            t2 += b;
        }
    *total1 = t1;
    *total2 = t2;
}
