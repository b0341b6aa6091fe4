// Resize and rotate helpers of the soft focus engine: quarter turns of the BGR24 work image, of
// one-byte masks and of the face rectangles; the bilinear resize of a one-byte image with taps
// in 1/128 and two cached rows; its row kernels; and a nearest-neighbour resize.
#include <algorithm>
#include <cstring>

#include "ksf_internal.h"
#include "mmem.h"

namespace {

template <int Bpp>
void Rotate(MLong w, MLong h, const MByte* src, MLong slb, MByte* dst, MLong dlb, MLong type)
{
    if (type != 2 && type != 3) {
        std::memcpy(dst, src, size_t(h) * size_t(slb));
        return;
    }
    for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
            const MLong dx = type == 2 ? h - 1 - y : y, dy = type == 2 ? x : w - 1 - x;
            std::memcpy(dst + size_t(dy) * dlb + size_t(dx) * Bpp,
                src + size_t(y) * slb + size_t(x) * Bpp, Bpp);
        }
}

struct Tap {
    MShort k;
    MShort w;
};

Tap MakeTap(MLong i, MLong n, MLong d)
{
    const float ratio = float(n) / float(d);
    const float c = float(double(ratio) * (i + 0.5) - 0.5);
    if (c < 0)
        return {0, 0};
    const MLong k = MLong(c);
    return {MShort(k), MShort(MLong((c - float(k)) * 128.0f + 0.5f))};
}

} // namespace

void ksfRotate_BGR24(
    MLong w, MLong h, const MByte* src, MLong slb, MByte* dst, MLong dlb, MLong type)
{
    Rotate<3>(w, h, src, slb, dst, dlb, type);
}

void ksfRotate_Gray(
    MLong w, MLong h, const MByte* src, MLong slb, MByte* dst, MLong dlb, MLong type)
{
    Rotate<1>(w, h, src, slb, dst, dlb, type);
}

void ksfRotate_Face(KSFPARAM* p, MLong width, MLong height)
{
    for (MLong i = 0; i < p->lFaceNum; ++i) {
        __tag_rect& r = p->prcFace[i];
        if (p->lOrient == 2)
            r = {height - r.bottom, r.left, height - r.top, r.right};
        else if (p->lOrient == 3)
            r = {r.top, width - r.right, r.bottom, width - r.left};
    }
}

void ksfResize_Bilinear_Piece_X(const MDWord* taps, const MByte* src, MByte* dst, MLong count)
{
    for (MLong i = 0; i < count; ++i) {
        const MLong k = MLong(taps[i] & 0xffff), w = MLong(taps[i] >> 16);
        const MLong a = src[k], b = w != 0 ? src[k + 1] : a;
        dst[i] = MByte((a * 128 + w * (b - a)) >> 7);
    }
}

void ksfResize_Bilinear_Piece_Y(
    MByte* dst, const MByte* a, const MByte* b, MLong count, MLong w, MLong copy)
{
    if (copy != 0) {
        std::memcpy(dst, a, size_t(count));
        return;
    }
    for (MLong i = 0; i < count; ++i)
        dst[i] = MByte((a[i] * 128 + (b[i] - a[i]) * w) >> 7);
}

MRESULT ksfImageResize_BL_C1(MHandle arena, const MByte* src, MLong sw, MLong sh, MLong slb,
    MByte* dst, MLong dw, MLong dh, MLong dlb)
{
    if (sw == dw && sh == dh)
        return MOK;
    const MLong bytes = 2 * dw * 4 + (dw + dh) * MLong(sizeof(Tap));
    auto* block = static_cast<MByte*>(MMemAlloc(arena, bytes));
    if (block == nullptr)
        return MERR_NO_MEMORY;
    auto* bufA = reinterpret_cast<MLong*>(block);
    auto* bufB = bufA + dw;
    auto* cols = reinterpret_cast<Tap*>(bufB + dw);
    Tap* rows = cols + dw;
    MLong copyFrom = dw;
    for (MLong x = 0; x < dw; ++x) {
        cols[x] = MakeTap(x, sw, dw);
        if (cols[x].k >= sw - 1) {
            cols[x] = {MShort(sw - 1), 0};
            copyFrom = std::min(copyFrom, x);
        }
    }
    for (MLong y = 0; y < dh; ++y)
        rows[y] = MakeTap(y, sh, dh);
    auto resample = [&](MLong row, MLong* out) {
        const MByte* s = src + size_t(row) * slb;
        for (MLong x = 0; x < dw; ++x) {
            const MLong k = cols[x].k, w = cols[x].w;
            out[x] = x < copyFrom ? s[k] * 128 + w * (s[k + 1] - s[k]) : s[k] * 128;
        }
    };
    MLong inA = -1, inB = -1;
    for (MLong y = 0; y < dh; ++y) {
        const MLong k = rows[y].k, w = rows[y].w;
        const bool blend = w != 0 && k < sh - 1;
        const MLong u = blend ? k + 1 : k;
        if (k == inB && k != inA) {
            std::swap(bufA, bufB);
            std::swap(inA, inB);
        }
        if (inA != k) {
            resample(k, bufA);
            inA = k;
        }
        if (blend && inB != u) {
            resample(u, bufB);
            inB = u;
        }
        MByte* o = dst + size_t(y) * dlb;
        for (MLong x = 0; x < dw; ++x)
            o[x] = MByte(blend ? ((bufB[x] - bufA[x]) * w + bufA[x] * 128 + 8192) >> 14
                               : (bufA[x] * 128 + 8192) >> 14);
    }
    MMemFree(arena, block);
    return MOK;
}

// reach-kept: nearest-neighbour resize of the helper set; its Part gives it no caller in this
// system
MRESULT ksfImageResize_NN(MHandle arena, const MByte* src, MLong slb, MLong sw, MLong sh,
    MByte* dst, MLong dlb, MLong dw, MLong dh, MLong bpp)
{
    auto* cols = static_cast<MLong*>(MMemAlloc(arena, dw * 4));
    if (cols == nullptr)
        return MERR_NO_MEMORY;
    auto pick = [](MLong i, MLong s, MLong d) {
        MLong v = MLong((int64_t(std::min(d, s)) - 1 + 2 * int64_t(s) * i) / (2 * int64_t(d)));
        return v >= s ? v - 1 : v;
    };
    if (bpp == 1 || bpp == 3) {
        for (MLong x = 0; x < dw; ++x)
            cols[x] = pick(x, sw, dw);
        for (MLong y = 0; y < dh; ++y) {
            const MByte* s = src + size_t(pick(y, sh, dh)) * slb;
            MByte* o = dst + size_t(y) * dlb;
            for (MLong x = 0; x < dw; ++x)
                std::memcpy(o + size_t(x) * bpp, s + size_t(cols[x]) * bpp, size_t(bpp));
        }
    }
    MMemFree(arena, cols);
    return MOK;
}
