// Bilinear resize of a still of any of the engine's formats into the BGR24 working image on
// which the subject is segmented: taps in 1/128 by the pixel-centre rule, luma (or each BGR
// channel) interpolated both ways, chroma taken per source pair and averaged over the output
// pair, YCbCr converted with 14-bit fixed-point BT.601 factors.
#include <algorithm>
#include <cstring>

#include "ksf_internal.h"
#include "mmem.h"

namespace {

struct Tap {
    MLong k, w;
};

Tap MakeTap(MLong i, MLong n, MLong d, bool horizontal)
{
    const float ratio = float(n) / float(d);
    const float c = float(double(ratio) * (i + 0.5) - 0.5);
    Tap t{0, 0};
    if (c >= 0) {
        t.k = MLong(c);
        t.w = MLong((c - float(t.k)) * 128.0f + 0.5f);
    }
    if (horizontal && t.k >= n - 1)
        t = {n - 1, 0};
    return t;
}

MByte Clamp(MLong v) { return MByte(std::clamp<MLong>(v, 0, 255)); }

void ToBgr(MLong y, MLong cb, MLong cr, MByte* out)
{
    const MLong Y = y * 16384, u = cb - 128, v = cr - 128;
    out[0] = Clamp((Y + 29049 * u + 8192) >> 14);
    out[1] = Clamp((Y - 5636 * u - 11698 * v + 8192) >> 14);
    out[2] = Clamp((Y + 22987 * v + 8192) >> 14);
}

// Value of sample row `row` at output column x, in 1/128: s * 128 + (s' - s) * w.
MLong Horizontal(const MByte* row, MLong step, const Tap& t, MLong n)
{
    const MLong s = row[size_t(t.k) * step];
    if (t.k >= n - 1 || t.w == 0)
        return s * 128;
    return s * 128 + (row[size_t(t.k + 1) * step] - s) * t.w;
}

// Both rows in 1/128, blended vertically and rounded to a byte.
MLong Vertical(MLong a, MLong b, MLong wy, bool blend)
{
    return blend ? ((b - a) * wy + a * 128 + 8192) >> 14 : (a * 128 + 8192) >> 14;
}

} // namespace

MRESULT ksfImageResize_BL_ToBGR24(
    MHandle arena, const KSF_OFFSCREEN* img, MByte* dst, MLong dw, MLong dh, MLong dlb)
{
    const MDWord f = img->u32PixelArrayFormat;
    auto* taps = static_cast<Tap*>(MMemAlloc(arena, MLong(sizeof(Tap)) * (dw + dh)));
    if (taps == nullptr)
        return MERR_NO_MEMORY;
    if (f != 1 && f != 2 && f != 3 && f != 5 && f != 7) {
        MMemFree(arena, taps);
        return MERR_UNSUPPORTED;
    }
    const MLong sw = img->lWidth, sh = img->lHeight;
    Tap* hx = taps;
    Tap* vy = taps + dw;
    for (MLong x = 0; x < dw; ++x)
        hx[x] = MakeTap(x, sw, dw, true);
    for (MLong y = 0; y < dh; ++y)
        vy[y] = MakeTap(y, sh, dh, false);
    for (MLong y = 0; y < dh; ++y) {
        const MLong o = vy[y].k, wy = vy[y].w;
        const MLong u = (wy != 0 && o < sh - 1) ? o + 1 : o;
        const bool blend = u != o;
        MByte* out = dst + size_t(y) * dlb;
        if (f == 1) {
            const MLong lb = img->pixelArray.chunky.lLineBytes;
            const MByte* ra = img->pixelArray.chunky.pPixel + size_t(o) * lb;
            const MByte* rb = img->pixelArray.chunky.pPixel + size_t(u) * lb;
            for (MLong x = 0; x < dw; ++x)
                for (int c = 0; c < 3; ++c)
                    out[3 * x + c] = Clamp(Vertical(Horizontal(ra + c, 3, hx[x], sw),
                        Horizontal(rb + c, 3, hx[x], sw), wy, blend));
            continue;
        }
        // YCbCr: luma interpolated, chroma of the source pair of each output pixel.
        for (MLong x = 0; x + 1 < dw + 1; x += 2) {
            MLong ys[2] = {0, 0}, cb = 0, cr = 0, nc = 0;
            for (int k = 0; k < 2 && x + k < dw; ++k) {
                const Tap& t = hx[x + k];
                for (const MLong row : {o, u}) {
                    if (row == u && !blend)
                        continue;
                    MLong cbv, crv;
                    if (f == 2 || f == 3) {
                        const MLong lb = img->pixelArray.chunky.lLineBytes;
                        const MByte* r = img->pixelArray.chunky.pPixel + size_t(row) * lb;
                        const MByte* pair = r + 4 * size_t(t.k / 2);
                        cbv = pair[f == 2 ? 0 : 1];
                        crv = pair[f == 2 ? 2 : 3];
                    } else {
                        const MLong clb = img->pixelArray.planar.lLineBytes[1];
                        const size_t at = size_t(row / 2) * clb;
                        if (f == 5) {
                            const MByte* c
                                = img->pixelArray.planar.pPlane[1] + at + 2 * size_t(t.k / 2);
                            crv = c[0];
                            cbv = c[1];
                        } else {
                            cbv = img->pixelArray.planar.pPlane[1][at + size_t(t.k / 2)];
                            crv = img->pixelArray.planar.pPlane[2][at + size_t(t.k / 2)];
                        }
                    }
                    cb += cbv;
                    cr += crv;
                    ++nc;
                }
                MLong a, b;
                if (f == 2 || f == 3) {
                    const MLong lb = img->pixelArray.chunky.lLineBytes;
                    const MByte* base = img->pixelArray.chunky.pPixel + (f == 2 ? 1 : 0);
                    a = Horizontal(base + size_t(o) * lb, 2, t, sw);
                    b = Horizontal(base + size_t(u) * lb, 2, t, sw);
                } else {
                    const MLong lb = img->pixelArray.planar.lLineBytes[0];
                    const MByte* base = img->pixelArray.planar.pPlane[0];
                    a = Horizontal(base + size_t(o) * lb, 1, t, sw);
                    b = Horizontal(base + size_t(u) * lb, 1, t, sw);
                }
                ys[k] = std::min<MLong>(255, Vertical(a, b, wy, blend));
            }
            const MLong half = nc / 2;
            cb = (cb + half) / std::max<MLong>(1, nc);
            cr = (cr + half) / std::max<MLong>(1, nc);
            for (int k = 0; k < 2 && x + k < dw; ++k)
                ToBgr(ys[k], cb, cr, out + 3 * size_t(x + k));
        }
    }
    MMemFree(arena, taps);
    return MOK;
}
