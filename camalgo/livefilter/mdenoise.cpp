// Noise analysis, denoise tables and the skin-smoothing kernels (see mdenoise.h).
#include "mdenoise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mmem.h"

namespace {

// The block is 3520 words: words 0-191 are left to the clip bytes, five 256-word colour tables
// start at word 192, and four 512-word range tables follow. Size and offsets must change together:
// 3008 + 512 = 3520 words, or 14080 bytes.
constexpr MLong kTableBytes = 14080;
constexpr MLong kRange0 = 1472, kRange1 = 1984, kRange2 = 2496, kRange3 = 3008; // word offsets

// A null result can mean a null handle or an empty slot 0, so callers test the stage pointer
// rather than the handle.
MIP_STAGE* firstStage(MHandle h) { return h == nullptr ? nullptr : static_cast<MIP_HANDLE>(h)[0]; }

// Both callers go on to index plane 0 as three bytes per pixel, which is why only one format
// passes.
bool usableImage(const MBITMAP* image)
{
    return image != nullptr && image->pPlane[0] != nullptr && image->lWidth > 0
        && image->lHeight > 0 && image->dwPixelArrayFormat == 0x16000777;
}

MLong clampL(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Strengths of words 3-5 and the level of word 6 of the stage's parameter area.
MLong* denoiseWords(MIP_STAGE* s) { return s->param; }

// One channel's range-weighted step: c moved by the weights of its two neighbours.
inline MLong smooth(const MByte* C, const MLong* W, MLong c, MLong p, MLong q, int shift)
{
    // W points at the middle of a range table, so differences from -255 to 255 index it directly.
    // Shift 11 averages two steps scaled by 1024. With c = 100, both neighbours 110 and strength
    // 50 in the exponential table, each weight is 3767, and 7534 >> 11 moves c up by 3; shift 12
    // would move it by 1.
    return C[c + ((W[p - c] + W[q - c]) >> shift)];
}

struct SizeClass {
    // All but passes are neighbour distances in pixels: step for the first sweeps, far for the
    // repeated passes, and chromaFar for U and V outside skin tones.
    MLong step, passes, far, chromaFar;
};

SizeClass sizeClassOf(const MIP_STAGE* s)
{
    const MLong d = std::min(s->outH, s->outW);
    SizeClass k{};
    k.step = d >= 771 ? 3 : (d > 320 ? 2 : 1);
    // An even quotient drops by one and an odd one stays, so h is odd before the clamp. A short
    // side of 720 gives 6, then 5, then 2 passes; 1080 gives 9 and so 4 passes. Below 120 the
    // result is -1, which the clamp lifts to 2 for one pass.
    MLong h = d / 120 + ((d / 120) & 1) - 1;
    h = clampL(h, 2, 16);
    k.passes = h > 7 ? 4 : std::max<MLong>(1, h / 2);
    k.far = d >= 771 ? 3 : 1;
    k.chromaFar = d > 320 ? 5 : 3;
    return k;
}

} // namespace

// Rebuilds everything that depends on the strengths, the level and the pixel format, so it must
// run after any of these change. The new block is complete before the old one is released; if
// allocation fails, the stage is left untouched.
bool mdn_BuildTables(MIP_STAGE* s)
{
    auto* t = static_cast<MByte*>(MMemAlloc(nullptr, kTableBytes));
    if (t == nullptr)
        return false;
    // Zeroing matters because not every table is filled for every format, and a zero range weight
    // means no movement.
    MMemSet(t, 0, kTableBytes);
    mip_FillClip(t);
    auto* w = reinterpret_cast<MLong*>(t);
    const MLong* p = denoiseWords(s);
    const MLong sr = p[3], sg = p[4], sb = p[5], level = p[6];
    const MDWord format = s->pix.dwFormat;
    // The weight is the difference i times 1024, damped as i grows, so small differences are
    // smoothed and large ones, likely edges, are mostly kept. The sign of i survives, which makes
    // c move towards its neighbour.
    auto gauss = [](MLong i, double a) {
        return static_cast<MLong>(i * 1024 * std::exp(-i * static_cast<double>(i) / a));
    };
    // The inner division is an integer one, so a difference whose square is below a passes
    // undamped. With a = 200, i = 10 gives the full 10240, while i = 20 gives 20480 / 3 = 6826.
    // The added 1 keeps the divisor above zero.
    auto rational = [](MLong i, int64_t a) {
        return static_cast<MLong>((int64_t{i} * 1024) / (int64_t{i} * i / a + 1));
    };
    // Strengths come from the caller's record: their squares are taken in 64 bits.
    auto square = [](MLong v) { return std::max<int64_t>(1, int64_t{v / 5} * (v / 5)); };
    if (format == 0x16000777) {
        // The order is fixed by the offsets the skin test in mdn_SkinSmooth uses: 450 at 0, 377 at
        // 256, 73 at 512, 152 at 768 and 298 at 1024.
        static const MLong kColour[5] = {450, 377, 73, 152, 298};
        for (int n = 0; n < 5; ++n)
            for (MLong i = 0; i < 256; ++i)
                w[192 + 256 * n + i] = i * kColour[n];
        const int64_t a = square(sr), b = square(sg), c = square(sb);
        for (MLong i = -255; i <= 255; ++i) {
            const MLong k = i + 255;
            // Levels from 53 up use the slower-falling rational curve, which smooths harder at the
            // same strength. DenoiseUpdate offsets the strengths when the level crosses this same
            // boundary, so the two places must agree.
            if (level > 52) {
                w[kRange0 + k] = rational(i, 2 * a);
                w[kRange1 + k] = rational(i, 2 * b);
                w[kRange2 + k] = rational(i, 2 * c);
                w[kRange3 + k] = rational(i, 20);
            } else {
                w[kRange0 + k] = gauss(i, static_cast<double>(a));
                w[kRange1 + k] = gauss(i, static_cast<double>(b));
                w[kRange2 + k] = gauss(i, static_cast<double>(c));
                w[kRange3 + k] = gauss(i, 5);
            }
        }
    } else if (format == 0x50000800) {
        // The planar format has no per-colour tables, so the three strengths are merged into
        // roughly the square of their mean. The floor of 2 keeps both curves away from a zero
        // divisor.
        const int64_t sum = int64_t{sr / 5} + sg / 5 + sb / 5;
        const int64_t t2 = std::max<int64_t>(2, sum * sum / 9);
        for (MLong i = -255; i <= 255; ++i) {
            const MLong k = i + 255;
            if (level < 53) {
                w[kRange0 + k] = gauss(i, static_cast<double>(t2));
                w[kRange1 + k] = gauss(i, 2.0 * static_cast<double>(t2));
                w[kRange2 + k] = gauss(i, 7);
            } else {
                w[kRange0 + k] = rational(i, t2);
                w[kRange1 + k] = rational(i, 4 * t2);
                w[kRange2 + k] = rational(i, 7);
            }
        }
    }
    MMemFree(nullptr, s->table);
    s->table = t;
    s->tableSize = kTableBytes;
    s->tableKind = kTableData;
    return true;
}

// Copies the rectangle to dst and then filters dst in place, so each pixel sees neighbours already
// changed earlier in the same sweep. Changing the scan order changes the picture. Unless the level
// is zero, s->table must already hold tables built for this format.
MRESULT mdn_SkinSmooth(MIP_STAGE* s, const MRECT* r, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    const bool rgb = s->pix.dwFormat == 0x16000777;
    const bool planes444 = !rgb && mip_PlaneCount(s->pix) == 3 && s->pix.dwKind != kLayoutSemiPlanar
        && s->pix.lHorSub[1] == 1 && s->pix.lVerSub[1] == 1;
    if (!rgb && !planes444)
        return MERR_UNSUPPORTED;
    const int planes = rgb ? 1 : 3;
    const MLong bytes = rgb ? 3 : 1;
    for (MLong y = r->top; y < r->bottom; ++y)
        for (int p = 0; p < planes; ++p)
            std::memcpy(dst->ppRow[p][y] + bytes * r->left, src->ppRow[p][y] + bytes * r->left,
                static_cast<size_t>(bytes * (r->right - r->left)));
    // Level zero means no denoising: the plain copy is the result and the tables are not touched.
    if (denoiseWords(s)[6] == 0)
        return MOK;
    const MByte* C = s->table + 256;
    const auto* w = reinterpret_cast<const MLong*>(s->table);
    // Adding 255 puts the zero difference at index 0, so negative differences are valid
    // subscripts.
    const MLong* W0 = w + kRange0 + 255;
    const MLong* W1 = w + kRange1 + 255;
    const MLong* W2 = w + kRange2 + 255;
    const MLong* W3 = w + kRange3 + 255;
    const SizeClass k = sizeClassOf(s);
    // Clamping to the rectangle rather than to the picture matters because only the rectangle was
    // copied into dst. At a border, the pixel stands in for its own missing neighbour or the
    // nearest row or column is used.
    auto row = [&](MLong y) { return clampL(y, r->top, r->bottom - 1); };
    auto col = [&](MLong x) { return clampL(x, r->left, r->right - 1); };
    MByte** const* out = dst->ppRow;
    if (rgb) {
        const MLong* R = w + 192; // 450 i, 377 i, 73 i, 152 i, 298 i
        // Chroma offsets scaled by 1024, matching the planar test below with 128 taken off: cb
        // from -51 up to 0, cr from 5 up to 46. Red 200, green 150, blue 120 gives cb = -21100 and
        // cr = 24690, which counts as skin. Greys give cr = 0 and do not.
        auto skin = [&](const MByte* p) {
            const MLong cb = R[p[0]] - R[768 + p[2]] - R[1024 + p[1]];
            const MLong cr = R[p[2]] - R[256 + p[1]] - R[512 + p[0]];
            return cb >= -51 * 1024 && cb < 0 && cr - 5 * 1024 >= 0 && cr - 5 * 1024 < 41 * 1024;
        };
        // Range table 0 was built from the red strength, but red is the last byte of a pixel,
        // hence the reversed order.
        const MLong* tables[3] = {W2, W1, W0}; // bytes 0 (blue), 1 (green), 2 (red)
        for (int vertical = 1; vertical >= 0; --vertical)
            for (MLong y = r->top; y < r->bottom; ++y)
                for (MLong x = r->left; x < r->right; ++x) {
                    MByte* c = out[0][y] + 3 * x;
                    const MByte* p = vertical ? out[0][row(y - k.step)] + 3 * x
                                              : out[0][y] + 3 * col(x - k.step);
                    const MByte* q = vertical ? out[0][row(y + k.step)] + 3 * x
                                              : out[0][y] + 3 * col(x + k.step);
                    // Decided once, before any byte of the pixel changes, so that all three
                    // channels use the same shift. Skin moves half as far as the rest.
                    const int shift = skin(c) ? 12 : 11;
                    for (int b = 0; b < 3; ++b)
                        c[b] = smooth(C, tables[b], c[b], p[b], q[b], shift);
                }
        for (MLong pass = 0; pass < k.passes; ++pass) {
            const bool vertical = (pass % 2) == 0;
            for (MLong y = r->top; y < r->bottom; ++y)
                for (MLong x = r->left; x < r->right; ++x) {
                    MByte* c = out[0][y] + 3 * x;
                    // Bright pixels, averaging above about 220 per channel, are left out of the
                    // repeated passes.
                    if (c[0] + c[1] + c[2] > 662)
                        continue;
                    const MByte* p = vertical ? out[0][row(y - k.far)] + 3 * x
                                              : out[0][y] + 3 * col(x - k.far);
                    const MByte* q = vertical ? out[0][row(y + k.far)] + 3 * x
                                              : out[0][y] + 3 * col(x + k.far);
                    for (int b = 0; b < 3; ++b)
                        c[b] = smooth(C, W3, c[b], p[b], q[b], 11);
                }
        }
        return MOK;
    }
    auto isSkin = [&](MLong y, MLong x) {
        const MLong u = out[1][y][x], v = out[2][y][x];
        return u >= 77 && u <= 127 && v >= 133 && v <= 173;
    };
    for (int vertical = 1; vertical >= 0; --vertical)
        for (MLong y = r->top; y < r->bottom; ++y)
            for (MLong x = r->left; x < r->right; ++x) {
                if (out[0][y][x] == 255)
                    continue;
                // Skin takes its chroma neighbours from one pixel away, other areas from farther
                // off. The choice is made before U and V are overwritten below.
                const MLong e = isSkin(y, x) ? 1 : k.chromaFar;
                for (int p = 0; p < 3; ++p) {
                    const MLong reach = p == 0 ? k.step : e;
                    const MByte a
                        = vertical ? out[p][row(y - reach)][x] : out[p][y][col(x - reach)];
                    const MByte b
                        = vertical ? out[p][row(y + reach)][x] : out[p][y][col(x + reach)];
                    out[p][y][x] = smooth(C, p == 0 ? W0 : W1, out[p][y][x], a, b, 11);
                }
            }
    for (MLong pass = 0; pass < k.passes; ++pass) {
        const bool vertical = (pass % 2) == 0;
        for (MLong y = r->top; y < r->bottom; ++y)
            for (MLong x = r->left; x < r->right; ++x) {
                const MLong Y = out[0][y][x];
                // The brightness limit rises by 2 with each pass, from 219 in the first to 225 in
                // a fourth.
                if (Y > 219 + 2 * pass)
                    continue;
                const MByte a = vertical ? out[0][row(y - k.far)][x] : out[0][y][col(x - k.far)];
                const MByte b = vertical ? out[0][row(y + k.far)][x] : out[0][y][col(x + k.far)];
                out[0][y][x] = smooth(C, W2, Y, a, b, 11);
            }
    }
    return MOK;
}

// Estimates noise and contrast per channel, turns them into three strengths and a level in the
// stage's words 3-6, and rebuilds the tables. A picture without interior pixels yields strengths
// of 10 and level 0, unless words 0-2 force level 1.
MRESULT DenoiseAnalyse(MHandle handle, const MBITMAP* image, MLong result[4])
{
    MIP_STAGE* s = firstStage(handle);
    if (s == nullptr || !usableImage(image))
        return MERR_INVALID_PARAM;
    const MLong W = image->lWidth, H = image->lHeight;
    auto at = [&](MLong y, MLong x, int b) {
        return static_cast<MLong>(
            image->pPlane[0][static_cast<ptrdiff_t>(image->lPitch[0]) * y + 3 * x + b]);
    };
    int64_t lap[3] = {0, 0, 0}, sum[3] = {0, 0, 0};
    int64_t flat = 0, count = 0;
    for (MLong y = 1; y < H - 1; ++y)
        for (MLong x = 1; x < W - 1; ++x) {
            MLong gradient = 0, laplacian[3];
            for (int b = 0; b < 3; ++b) {
                MLong n[9];
                for (int k = 0; k < 9; ++k)
                    n[k] = at(y - 1 + k / 3, x - 1 + k % 3, b);
                const MLong gx = -n[0] + n[2] - 2 * n[3] + 2 * n[5] - n[6] + n[8];
                const MLong gy = -n[0] - 2 * n[1] - n[2] + n[6] + 2 * n[7] + n[8];
                laplacian[b] = 8 * n[4] - (n[0] + n[1] + n[2] + n[3] + n[5] + n[6] + n[7] + n[8]);
                gradient += std::abs(gx) + std::abs(gy);
                sum[b] += n[4];
            }
            ++count;
            // Only pixels with a weak gradient summed over all three channels count towards noise,
            // since an edge would also raise the Laplacian.
            if (gradient < 60) {
                for (int b = 0; b < 3; ++b)
                    lap[b] += std::abs(laplacian[b]);
                ++flat;
            }
        }
    MLong noise[3] = {0, 0, 0}, spread[3] = {0, 0, 0};
    for (int b = 0; b < 3; ++b) {
        // Without flat pixels (or without an interior) the noise reads as zero.
        if (flat > 0)
            noise[b] = static_cast<MLong>(static_cast<double>(lap[b]) * 1283.393134592826
                / (6.0 * static_cast<double>(flat)));
        if (count == 0)
            continue;
        const auto mean
            = static_cast<int64_t>(static_cast<double>(sum[b]) / static_cast<double>(count) * 1024);
        double squares = 0;
        for (MLong y = 1; y < H - 1; ++y)
            for (MLong x = 1; x < W - 1; ++x) {
                // The deviation is scaled by 1024, so a spread of 5000 is a standard deviation of
                // about 4.9 grey levels.
                const double d = static_cast<double>(1024 * at(y, x, b) - mean);
                squares += d * d;
            }
        spread[b] = static_cast<MLong>(std::sqrt(squares / static_cast<double>(count)));
    }
    MLong N = (noise[0] + noise[1] + noise[2]) / 3;
    const MLong G = (spread[0] + spread[1] + spread[2]) / 3;
    MLong strength[3];
    for (int b = 0; b < 3; ++b) {
        // Where spread clearly exceeds noise, the strength follows the noise; otherwise it mostly
        // follows the gap between them. Noise 900 with spread 6000 gives (900 + 650) / 250 = 6 and
        // strength 30.
        const MLong d = spread[b] - noise[b];
        MLong L;
        if (d > 5000)
            L = std::min<MLong>(15, (noise[b] + 650) / 250);
        else if (d > 3000)
            L = noise[b] < 900 ? 6
                               : (noise[b] < 1600 ? std::min<MLong>(15, (noise[b] + 650) / 250)
                                                  : std::min<MLong>(15, (std::abs(d) + 650) / 250));
        else
            L = std::min<MLong>(15, (std::abs(d) + 650) / 250);
        // Steps 13 to 15 fold back to 7 to 9, so strengths stay between 10 and 60.
        if (L > 12)
            L -= 6;
        strength[b] = 5 * L;
    }
    const MLong D = G - N;
    if (D > 5000) {
    } else if (D > 3000 && N < 1600) {
        // 910 maps to level 1 below, so this case still gets light smoothing instead of level 0.
        if (N < 900)
            N = 910;
    } else {
        N = (D >= -899 && D <= 899 && N > 2500) ? 900 : std::abs(D);
    }
    MLong level;
    if (G > 4500 && N > 2000)
        level = 53;
    else
        level = N < 900 ? 0 : (N > 4464 ? 100 : (N - 864) / 36);
    // N from 900 to 4464 maps to levels 1 to 100; 1800, for example, gives 936 / 36 = 26.
    MLong* p = denoiseWords(s);
    const auto A = static_cast<MDWord>(p[0]), B = static_cast<MDWord>(p[1]);
    const MDWord Cv = static_cast<MDWord>(p[2]) & 0xFFFFu;
    // The zero tests come first and also protect the division. It is an integer division, so A
    // must be at least three times B. The strengths computed above are kept.
    if (A != 0 && B != 0 && Cv != 0 && (Cv >= 1000 || A / B > 2))
        level = 1;
    p[3] = strength[2]; // red: byte 2
    p[4] = strength[1];
    p[5] = strength[0];
    p[6] = level;
    if (result != nullptr) {
        result[0] = p[3];
        result[1] = p[4];
        result[2] = p[5];
        result[3] = level;
    }
    (void)mdn_BuildTables(s); // without memory the previous tables stay in use
    return MOK;
}

// Shifts the stored strengths by the change in level; the three middle arguments are ignored.
// Since the tables use strength / 5, a small shift may leave them unchanged.
MRESULT DenoiseUpdate(MHandle handle, MLong, MLong, MLong, MLong level)
{
    MIP_STAGE* s = firstStage(handle);
    if (s == nullptr)
        return MERR_INVALID_PARAM;
    MLong* p = denoiseWords(s);
    const MLong old = p[6];
    MLong d = level - old;
    // Crossing into the rational curve lowers the strengths by an extra 28, and crossing back
    // restores it. Going from 50 to 60 gives 10 - 28 = -18, so strength 50 becomes 32; the way
    // back adds 18. The clamp can make the round trip inexact.
    if (old < 53 && level > 52)
        d -= 28;
    if (level < 53 && old > 52)
        d += 28;
    p[6] = level;
    for (int k = 3; k <= 5; ++k)
        p[k] = clampL(p[k] + d, 10, 100);
    (void)mdn_BuildTables(s);
    return MOK;
}

// Finds the most even window of the block's size, moving in half-block steps, and writes its edges
// into the block. The caller sets lHeight and lWidth first.
MRESULT NoiseProfileLocator(
    const MByte* pixels, MLong height, MLong width, MLong pitch, MIP_NOISEBLOCK* block)
{
    if (pixels == nullptr || block == nullptr)
        return MERR_INVALID_PARAM;
    const MLong rows = block->lHeight, cols = block->lWidth;
    // The top-left window is the answer when no candidate qualifies, or when the picture is less
    // than two blocks high or wide and the loops do not run.
    block->lTop = block->lLeft = 0;
    block->lBottom = rows;
    block->lRight = cols;
    if (rows <= 0 || cols <= 0)
        return MOK;
    const MLong vertical = (height / rows - 1) * 2, horizontal = (width / cols - 1) * 2;
    bool found = false;
    double best = 0;
    for (MLong i = 0; i < vertical; ++i)
        for (MLong j = 0; j < horizontal; ++j) {
            const MLong top = (i * rows) / 2, left = (j * cols) / 2;
            if (top + rows > height || left + cols > width)
                continue;
            int64_t sums[3] = {0, 0, 0};
            for (MLong y = top; y < top + rows; ++y)
                for (MLong x = left; x < left + cols; ++x)
                    for (int b = 0; b < 3; ++b)
                        sums[b] += pixels[static_cast<ptrdiff_t>(pitch) * y + 3 * x + b];
            const double n = static_cast<double>(rows) * cols;
            int64_t means[3];
            bool candidate = true;
            int64_t total = 0;
            for (int b = 0; b < 3; ++b) {
                means[b] = static_cast<int64_t>(static_cast<double>(sums[b]) / n * 1024);
                candidate &= means[b] > 2047;
                total += means[b];
            }
            // Rejects windows that are too dark or too bright: the three means must add up to
            // between 75 and 624 grey levels, or 25 to 208 on average.
            if (!candidate || total < 76800 || total >= 76800 + 562177)
                continue;
            double variance = 0;
            for (MLong y = top; y < top + rows; ++y)
                for (MLong x = left; x < left + cols; ++x)
                    for (int b = 0; b < 3; ++b) {
                        const double d
                            = 1024.0 * pixels[static_cast<ptrdiff_t>(pitch) * y + 3 * x + b]
                            - static_cast<double>(means[b]);
                        variance += d * d;
                    }
            // The sum needs no division because every window has the same number of pixels. On a
            // tie the later window wins.
            if (!found || variance <= best) {
                found = true;
                best = variance;
                block->lTop = top;
                block->lLeft = left;
                block->lBottom = top + rows;
                block->lRight = left + cols;
            }
        }
    return MOK;
}

MRESULT GetDenoiseRt(MHandle handle, const MBITMAP* image, MRECT* rect)
{
    MIP_STAGE* s = firstStage(handle);
    if (s == nullptr || rect == nullptr || !usableImage(image) || s->outW <= 0 || s->outH <= 0)
        return MERR_INVALID_PARAM;
    const MLong small = std::min(s->outW, s->outH);
    const MLong side = small <= 770 ? 24 : (small <= 1540 ? 48 : (small <= 2050 ? 64 : 80));
    MIP_NOISEBLOCK block{};
    // The side is chosen in engine pixels and converted to picture pixels for the search. With
    // side 48, engine height 1000 and picture height 500, the block is 24 rows high. A very small
    // picture can round this to 0, which leads to an empty rectangle.
    block.lHeight = static_cast<MLong>(static_cast<double>(side) * image->lHeight / s->outH + 0.5);
    block.lWidth = static_cast<MLong>(static_cast<double>(side) * image->lWidth / s->outW + 0.5);
    (void)NoiseProfileLocator(
        image->pPlane[0], image->lHeight, image->lWidth, image->lPitch[0], &block);
    auto toEngine = [](MLong v, MLong engine, MLong picture) {
        return static_cast<MLong>(static_cast<double>(v) * engine / picture + 0.5);
    };
    rect->left = toEngine(block.lLeft, s->outW, image->lWidth);
    rect->top = toEngine(block.lTop, s->outH, image->lHeight);
    // Rounding to the nearest pixel could pass the engine's edge, so the far sides are capped.
    rect->right = std::min(s->outW, toEngine(block.lRight, s->outW, image->lWidth));
    rect->bottom = std::min(s->outH, toEngine(block.lBottom, s->outH, image->lHeight));
    return MOK;
}

MRESULT ImageProcessGetVersionInfo(
    MLong* major, MLong* minor, MLong* build, char* text, MLong length)
{
    if (major != nullptr)
        *major = 1;
    if (minor != nullptr)
        *minor = 0;
    if (build != nullptr)
        *build = 8;
    // Eight characters and the terminator need nine bytes; a shorter buffer is left untouched and
    // the call still succeeds.
    if (text != nullptr && length > 8) {
        std::memset(text, 0, 9);
        std::memcpy(text, "07272010", 8);
    }
    return MOK;
}
