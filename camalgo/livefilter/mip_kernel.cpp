// Kernel entry of the effect engine: the fast per-layout kernels first, the general per-pixel
// path (decode a triple, blend, tables, hue and saturation, colour matrix or the effect's own
// kernel, clamps, encode) when the fast path has nothing for the effect and layout.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip.h"

namespace {

MLong clamp255(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
MLong lumaQ15(const MLong c[3]) { return (9798 * c[0] + 19235 * c[1] + 3735 * c[2]) >> 15; }

bool isRgb24(const MIP_STAGE* s)
{
    return s->pix.dwKind == kLayoutRgb
        && (s->pix.dwFormat == 0x16000777 || s->pix.dwFormat == 0x16001777);
}

bool isPlanar420(const MIP_STAGE* s)
{
    const MDWord k = s->pix.dwKind;
    return (k == 2 || k == 4 || k == 8 || k == 16) && s->pix.lHorSub[1] == 2
        && s->pix.lVerSub[1] == 2;
}

bool isTableEffect(MDWord id)
{
    switch (id) {
    case 0x1300:
    case 0x1600:
    case 0x1800:
    case 0x1F00:
    case 0x2100:
    case 0x2D00:
    case 0x4500:
    case 0x4600:
        return true;
    default:
        return false;
    }
}

bool isNeighbourEffect(MDWord id)
{
    switch (id) {
    case 0x1A00:
    case 0x1B00:
    case 0x1C00:
    case 0x1D00:
    case 0x1E00:
    case 0x2200:
    case 0x2C00:
    case 0x3100:
    case 0x3500:
        return true;
    default:
        return false;
    }
}

// The hue/saturation step on an RGB triple; s is the scaled saturation.
void hueSaturationStep(const MByte* table, MLong h, MLong s, MLong c[3])
{
    const MLong mx = std::max(c[0], std::max(c[1], c[2]));
    const MLong mn = std::min(c[0], std::min(c[1], c[2]));
    if (mx == mn)
        return;
    if (h != 0) {
        MLong base, d;
        if (c[0] == mx) {
            base = 0;
            d = c[1] - c[2];
        } else if (c[1] == mx) {
            base = 61440;
            d = c[2] - c[0];
        } else {
            base = -61440;
            d = c[0] - c[1];
        }
        int16_t reciprocal;
        std::memcpy(&reciprocal, table + 28 + 2 * (mx - mn), 2);
        int64_t l = base + 512 * static_cast<int64_t>(h) + static_cast<int64_t>(d) * reciprocal;
        if (l < 0)
            l += 184320;
        const int64_t m = l * 1092;
        const int sector = static_cast<int>((m >> 25) % 6);
        const int64_t f = (m & ((int64_t{1} << 25) - 1)) >> 9;
        const MLong mid
            = mx - static_cast<MLong>(((mx - mn) * ((sector & 1) ? f : 65536 - f)) >> 16);
        const MDWord P = (static_cast<MDWord>(mx) << 16) | (static_cast<MDWord>(mid) << 8)
            | static_cast<MDWord>(mn);
        const MByte* shifts = table + 4 * sector;
        for (int k = 0; k < 3; ++k)
            c[k] = static_cast<MLong>((P >> shifts[k]) & 255u);
    }
    if (s != 0) {
        for (int k = 0; k < 3; ++k) {
            MLong v = static_cast<MLong>(
                (static_cast<int64_t>(c[k]) * 65536 + static_cast<int64_t>(s) * (mx - c[k])) >> 16);
            if (s < 1 && v < 0)
                v = 0;
            if (s >= 1 && v > 254)
                v = 255;
            c[k] = v;
        }
    }
}

MLong noiseStep(MDWord& g)
{
    g = g * 1664525u + 1u;
    return static_cast<MLong>(g >> 24) - 128;
}

// The general path's per-pixel band walk.
MRESULT slowBand(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src,
    const MIP_ROWS* src2, MByte* const* mask)
{
    for (MLong y = rect->top; y < rect->bottom; ++y) {
        for (MLong x = rect->left; x < rect->right; ++x) {
            MLong c[3];
            mip_Fetch(s, src, x, y, c);
            MLong second[3] = {s->constColour[0], s->constColour[1], s->constColour[2]};
            if (s->secondFlag && src2 != nullptr)
                mip_Fetch(s, src2, x, y, second);
            if (s->blend) {
                if (mask != nullptr && mask[y] != nullptr) {
                    const MLong m = mask[y][x < 0 ? 0 : (x >= s->outW ? s->outW - 1 : x)];
                    const MLong k = s->param[0] * 81 * (255 - m);
                    for (int i = 0; i < 3; ++i)
                        c[i] = c[i]
                            + static_cast<MLong>(
                                (static_cast<int64_t>(second[i] - c[i]) * k) >> 21);
                } else {
                    const MLong k = s->param[0] * 648;
                    for (int i = 0; i < 3; ++i)
                        c[i] = c[i]
                            + static_cast<MLong>(
                                (static_cast<int64_t>(second[i] - c[i]) * k) >> 16);
                }
            } else if (s->tableKind & 1) {
                const bool triple = (s->tableKind & 8) != 0;
                for (int i = 0; i < 3; ++i)
                    c[i] = s->table[(triple ? 256 * i : 0) + clamp255(c[i])];
            } else if (s->dwEffect == 0x2E00 || s->dwEffect == 0x1400) {
                if (s->dwEffect == 0x2E00)
                    hueSaturationStep(s->table, 0, 32768, c);
                else
                    hueSaturationStep(s->table, s->param[0], s->param[1], c);
            } else if (s->matrixWord & 2) {
                MLong r[3];
                for (int i = 0; i < 3; ++i)
                    r[i] = static_cast<MLong>(
                        (static_cast<int64_t>(s->matrix[i][0]) * c[0]
                            + static_cast<int64_t>(s->matrix[i][1]) * c[1]
                            + static_cast<int64_t>(s->matrix[i][2]) * c[2] + s->matrix[i][3])
                        >> 8);
                c[0] = r[0];
                c[1] = r[1];
                c[2] = r[2];
            } else if (!mip_PointKernel(s, x, y, c)) {
                return MERR_UNSUPPORTED;
            }
            for (int i = 0; i < 3; ++i) {
                if (s->clampHigh[i] && c[i] > 255)
                    c[i] = 255;
                if (s->clampLow[i] && c[i] < 0)
                    c[i] = 0;
            }
            mip_Store(s, dst, x, y, c);
        }
    }
    return MOK;
}

MRESULT fastTable(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    if (!isRgb24(s))
        return MERR_UNSUPPORTED;
    const MByte* T = s->table;
    const bool triple = (s->tableKind & 8) != 0;
    for (MLong y = rect->top; y < rect->bottom; ++y) {
        const MByte* in = src->ppRow[0][y];
        MByte* out = dst->ppRow[0][y];
        for (MLong x = rect->left; x < rect->right; ++x) {
            const MByte* p = in + 3 * x;
            MByte* q = out + 3 * x;
            const MByte b0 = p[0], b1 = p[1], b2 = p[2];
            q[0] = triple ? T[512 + b0] : T[b0];
            q[1] = triple ? T[256 + b1] : T[b1];
            q[2] = T[b2];
        }
    }
    return MOK;
}

MRESULT fastBlend(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src,
    const MIP_ROWS* src2, MByte* const* mask)
{
    if (src2 == nullptr || (!isRgb24(s) && s->pix.dwKind != kLayoutSemiPlanar))
        return MERR_UNSUPPORTED;
    const MLong level = s->param[0];
    auto blend = [&](MByte c, MByte second, const MByte* maskRow, MLong x) {
        if (maskRow != nullptr) {
            const MLong k = level * 81 * (255 - maskRow[x]);
            return static_cast<MByte>(
                c + static_cast<MLong>((static_cast<int64_t>(second - c) * k) >> 21));
        }
        const MLong k = level * 648;
        return static_cast<MByte>(
            c + static_cast<MLong>((static_cast<int64_t>(second - c) * k) >> 16));
    };
    for (MLong y = rect->top; y < rect->bottom; ++y) {
        const MByte* maskRow = mask != nullptr ? mask[y] : nullptr;
        if (isRgb24(s)) {
            for (MLong x = rect->left; x < rect->right; ++x)
                for (int b = 0; b < 3; ++b)
                    dst->ppRow[0][y][3 * x + b] = blend(
                        src->ppRow[0][y][3 * x + b], src2->ppRow[0][y][3 * x + b], maskRow, x);
            continue;
        }
        for (MLong x = rect->left; x < rect->right; ++x) {
            dst->ppRow[0][y][x] = blend(src->ppRow[0][y][x], src2->ppRow[0][y][x], maskRow, x);
            // The interleaved V U pair under this pixel (plane 2 addresses V).
            const MLong cx = x & ~1;
            for (int b = 0; b < 2; ++b)
                dst->ppRow[2][y][cx + b]
                    = blend(src->ppRow[2][y][cx + b], src2->ppRow[2][y][cx + b], maskRow, x);
        }
    }
    return MOK;
}

} // namespace

void mip_Fetch(const MIP_STAGE* s, const MIP_ROWS* rows, MLong x, MLong y, MLong c[3])
{
    if (x < 0)
        x = 0;
    if (x >= s->outW)
        x = s->outW - 1;
    const MIP_PIXINFO& pix = s->pix;
    switch (pix.dwKind) {
    case kLayoutRgb:
        mwb_ReadRgb(pix, rows->ppRow[0][y] + static_cast<ptrdiff_t>(x) * pix.lByteStep[0], c);
        return;
    case kLayoutGrey:
        c[0] = rows->ppRow[0][y][x];
        c[1] = c[2] = 128;
        return;
    case kLayoutPackedYuv: {
        const MByte* p = rows->ppRow[0][y] + 4 * (x / 2);
        c[0] = p[2 * (x & 1) + 1];
        c[1] = p[0];
        c[2] = p[2];
        return;
    }
    default:
        for (int p = 0; p < 3; ++p) {
            const MipPlaneGeom g = mip_PlaneGeom(pix, p);
            c[p] = rows->ppRow[p][y][(x / g.hor) * g.step];
        }
    }
}

void mip_Store(const MIP_STAGE* s, const MIP_ROWS* rows, MLong x, MLong y, const MLong c[3])
{
    const MIP_PIXINFO& pix = s->pix;
    switch (pix.dwKind) {
    case kLayoutRgb: {
        MDWord w = 0;
        for (int i = 0; i < 3; ++i) {
            const MLong bits = pix.lChannelBits[i];
            const MDWord v = static_cast<MDWord>(c[i] & 255) >> (8 - (bits > 8 ? 8 : bits));
            w |= (pix.lChannelShift[i] >= 32 ? 0u : (v << pix.lChannelShift[i]))
                & pix.dwChannelMask[i];
        }
        MByte* p = rows->ppRow[0][y] + static_cast<ptrdiff_t>(x) * pix.lByteStep[0];
        for (MLong b = 0; b < pix.lByteStep[0]; ++b)
            p[b] = static_cast<MByte>(w >> (8 * b));
        return;
    }
    case kLayoutGrey:
        rows->ppRow[0][y][x] = static_cast<MByte>(c[0]);
        return;
    case kLayoutPackedYuv: {
        MByte* p = rows->ppRow[0][y] + 4 * (x / 2);
        p[2 * (x & 1) + 1] = static_cast<MByte>(c[0]);
        p[0] = static_cast<MByte>(c[1]);
        p[2] = static_cast<MByte>(c[2]);
        return;
    }
    default:
        for (int p = 0; p < 3; ++p) {
            const MipPlaneGeom g = mip_PlaneGeom(pix, p);
            rows->ppRow[p][y][(x / g.hor) * g.step] = static_cast<MByte>(c[p]);
        }
    }
}

bool mip_PointKernel(MIP_STAGE* s, MLong x, MLong y, MLong c[3])
{
    const bool rgb = s->pix.dwKind == kLayoutRgb;
    const MByte* T = s->table;
    switch (s->dwEffect) {
    case 0x1700:
        if (rgb)
            c[0] = c[1] = c[2] = lumaQ15(c);
        else
            c[1] = c[2] = 128;
        return true;
    case 0x2800:
        if (rgb) {
            c[0] = c[1] = c[2] = 255 - lumaQ15(c);
        } else {
            c[0] = 255 - c[0];
            c[1] = c[2] = 128;
        }
        return true;
    case 0x2600: {
        const MByte* C = T + 256;
        for (int k = 0; k < 3; ++k) {
            const MLong r = noiseStep(s->noiseState);
            c[k] = C[clamp255(c[k] + (s->param[0] * r) / 32) + 0];
        }
        return true;
    }
    case 0x2F00: {
        const MByte* C = T + 256;
        if (rgb) {
            const auto L = static_cast<MLong>(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
            const MLong yy = C[L - 35];
            c[0] = C[yy - 24];
            c[1] = C[yy + 6];
            c[2] = C[yy + 34];
        } else {
            c[0] = C[c[0] - 35];
            c[1] = 147;
            c[2] = 110;
        }
        return true;
    }
    case 0x3300: {
        const MLong mx = std::max(c[0], std::max(c[1], c[2]));
        const MLong mn = std::min(c[0], std::min(c[1], c[2]));
        if (mx != mn) {
            c[0] = std::min<MLong>(255, (19611 * c[0] + 45925 * mx) >> 16);
            c[1] = std::min<MLong>(255, (19611 * c[1] + 45925 * mx) >> 16);
            c[2] = std::min<MLong>(255, c[2]);
        }
        c[0] = clamp255(c[0] - 10);
        c[1] = clamp255(c[1] - 40);
        c[2] = clamp255(c[2] - 80);
        return true;
    }
    case 0x3C00: {
        for (int k = 0; k < 3; ++k)
            c[k] = 255 - c[k];
        hueSaturationStep(T, 0, 62964, c);
        const MLong L = (9798 * c[0] + 19235 * c[1] + 3735 * c[2]) / 32768;
        c[0] = static_cast<MLong>(c[0] * L / 255.0 + 255.0 - L);
        c[1] = static_cast<MLong>(c[1] * L / 255.0 + 255.0 - L);
        c[2] = 255;
        hueSaturationStep(T, 0, -62864, c);
        return true;
    }
    case 0x4B00: {
        const MLong* w = s->wb.lWord;
        const MLong t0 = T[clamp255(c[0])], t1 = T[clamp255(c[1])], t2 = T[clamp255(c[2])];
        const MLong m0 = std::min(t0, w[11]), m1 = std::min(t1, w[10]), m2 = std::min(t2, w[9]);
        const MByte* E = T + 256;
        c[0] = E[clamp255((w[6] * m2 + w[7] * m1 + w[8] * t0) >> 10)];
        c[1] = E[clamp255((w[3] * m2 + w[4] * m1 + w[5] * m0) >> 10)];
        c[2] = E[clamp255((w[0] * t2 + w[1] * m1 + w[2] * m0) >> 10)];
        return true;
    }
    case 0x5000:
        if (rgb)
            for (int k = 0; k < 2; ++k)
                c[k] = c[k] < 10 ? 0 : (c[k] > 200 ? 255 : (255 * c[k] - 2550) / 190);
        return true;
    default:
        (void)x;
        (void)y;
        return false;
    }
}

MRESULT MIPEffectProcess_C(MIP_STAGE* stage, const MRECT* rect, const MIP_ROWS* dst,
    const MIP_ROWS* src, const MIP_ROWS* src2, MByte* const* mask)
{
    if (MIPEffectProcess_C_Optimized(stage, rect, dst, src, src2, mask) == MOK)
        return MOK;
    return MIPEffectProcess_C_Slow(stage, rect, dst, src, src2, mask);
}

MRESULT MIPEffectProcess_C_Optimized(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst,
    const MIP_ROWS* src, const MIP_ROWS* src2, MByte* const* mask)
{
    if (s == nullptr || rect == nullptr || dst == nullptr || src == nullptr)
        return MERR_UNSUPPORTED;
    const MDWord id = s->dwEffect;
    if (isTableEffect(id))
        return fastTable(s, rect, dst, src);
    if (id == 0x1100)
        return fastBlend(s, rect, dst, src, src2, mask);
    if (id == 0x1700) {
        if (isPlanar420(s))
            return MOK; // the plane actions make the grey picture
        if (!isRgb24(s))
            return MERR_UNSUPPORTED;
        for (MLong y = rect->top; y < rect->bottom; ++y)
            for (MLong x = rect->left; x < rect->right; ++x) {
                const MByte* p = src->ppRow[0][y] + 3 * x;
                const auto v = static_cast<MByte>((9798 * p[2] + 19235 * p[1] + 3735 * p[0]) >> 15);
                MByte* q = dst->ppRow[0][y] + 3 * x;
                q[0] = q[1] = q[2] = v;
            }
        return MOK;
    }
    if (id == 0x5000) {
        if (!isRgb24(s))
            return MERR_UNSUPPORTED;
        for (MLong y = rect->top; y < rect->bottom; ++y)
            for (MLong x = rect->left; x < rect->right; ++x) {
                const MByte* p = src->ppRow[0][y] + 3 * x;
                MByte* q = dst->ppRow[0][y] + 3 * x;
                q[0] = p[0];
                q[1] = s->table[p[1]];
                q[2] = s->table[p[2]];
            }
        return MOK;
    }
    if (isNeighbourEffect(id))
        return mip_NeighbourFast(s, rect, dst, src);
    return MERR_UNSUPPORTED;
}

MRESULT MIPEffectProcess_C_Slow(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst,
    const MIP_ROWS* src, const MIP_ROWS* src2, MByte* const* mask)
{
    if (s == nullptr || rect == nullptr || dst == nullptr || src == nullptr)
        return MERR_INVALID_PARAM;
    if (!s->blend && !(s->tableKind & 1) && isNeighbourEffect(s->dwEffect)) {
        bool handled = false;
        const MRESULT r = mip_NeighbourSlow(s, rect, dst, src, &handled);
        if (handled)
            return r;
        return MERR_UNSUPPORTED;
    }
    return slowBand(s, rect, dst, src, src2, mask);
}
