// Two uncalled helpers of the engine: the seam path blend of two overlapping pictures (a cut
// along the vertical path of least difference, the remaining step spread over a short ramp on
// both sides) and a small-angle rotation of an image with a 16-bit companion plane.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "pas_smoothrender.h"
#include "mmem.h"
#include "pas_wtz.h"

namespace {

inline MLong Abs(MLong v) { return v < 0 ? -v : v; }
inline MLong Min(MLong a, MLong b) { return a < b ? a : b; }
inline MLong Max(MLong a, MLong b) { return a > b ? a : b; }
inline MByte Clip(MLong v) { return MByte(v < 0 ? 0 : v > 255 ? 255 : v); }

// The weights sum to 256, so a weighted sum shifted right by 8 would be the mean of nine rows;
// PASBlend shifts by 9 to get half of it.
const MShort kKernel[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};

// Ramp of corrections around position p of a row of n entries: -o at p, o x (r - k + 1) >> z
// to the left and its negative to the right for k = 1 .. r.
void Ramp(signed char* row, MLong length, MLong p, MLong o, MLong r, MLong z)
{
    if (p >= 0 && p < length)
        row[p] = static_cast<signed char>(-o);
    // PASBlend passes r = 1 << z whenever this loop runs, so the neighbours at k = 1 get the full
    // o and the ramp falls evenly from there. With o = 8, r = 4, z = 2 the left side gets 8, 6, 4,
    // 2 and the right side -8, -6, -4, -2.
    for (MLong k = 1; k <= r; ++k) {
        if (p - k >= 0 && p - k < length)
            row[p - k] = static_cast<signed char>((o * (r - k + 1)) >> z);
        if (p + k >= 0 && p + k < length)
            row[p + k] = static_cast<signed char>((-o * (r - k + 1)) >> z);
    }
}

// Cosines and sines of 1 to 5 degrees, paired by index. Five entries are why PASRotateImage
// rejects an absolute k above 4.
const double kCos[5] = {0.999847695, 0.999390827, 0.998629534, 0.99756405, 0.99619498};
const double kSin[5] = {0.017452406, 0.034899497, 0.052335956, 0.069756474, 0.087155743};

// Samples a tightly packed plane at (px, py) plus a fraction in 1/1024 steps. The caller keeps px
// and py inside the plane; a neighbour beyond the right or bottom edge is replaced by one inside.
// With values 100 and 200, wx = 256 and wy = 0, the result is (100 x 768 + 200 x 256) >> 10 = 125.
template <typename T>
MLong Bilinear(const T* p, MLong w, MLong h, MLong px, MLong py, MLong wx, MLong wy)
{
    const T* row = p + py * w;
    // 64 bits are needed for the 16-bit plane: a sample times two 10-bit weights can pass 2^31.
    const int64_t p00 = row[px];
    const int64_t p01 = px + 1 < w ? row[px + 1] : p00;
    const int64_t p10 = py + 1 < h ? row[px + w] : p00;
    const int64_t p11 = px + 1 < w && py + 1 < h ? row[px + w + 1] : p10;
    if (wx && wy)
        return MLong(
            ((p00 * (1024 - wx) + p01 * wx) * (1024 - wy) + (p10 * (1024 - wx) + p11 * wx) * wy)
            >> 20);
    if (wx)
        return MLong((p00 * (1024 - wx) + p01 * wx) >> 10);
    if (wy)
        return MLong((p00 * (1024 - wy) + p10 * wy) >> 10);
    return MLong(p00);
}

} // namespace

// Runs the path search alone on a tightly packed cost plane of w bytes a row. Nothing is returned
// to signal failure: on bad arguments or lack of memory the path is left as the caller had it.
void KPS360_PASFindPath(const MByte* cost, MLong w, MLong h, MLong* path)
{
    if (cost == nullptr || path == nullptr || w <= 0 || h <= 0)
        return;
    auto* dirs = static_cast<signed char*>(KPS360_MemAlloc(w * h));
    auto* costs = static_cast<MLong*>(KPS360_MemAlloc(2 * w * 4));
    if (dirs != nullptr && costs != nullptr) {
        std::memset(dirs, 0, size_t(w) * h);
        KPS360_MinCostPath(cost, w, h, path, dirs, costs);
    }
    KPS360_MemFree(costs);
    KPS360_MemFree(dirs);
}

// Joins two pictures of equal size, writing the result over the first; the second is only read.
// Chroma lines are taken as half the luma line bytes. On a parameter or memory error the first
// picture is still unchanged, since writing starts only after all blocks are there.
MRESULT KPS360_PASBlend(MByte* aY, MByte* aU, MByte* aV, MLong aLine, const MByte* bY,
    const MByte* bU, const MByte* bV, MLong bLine, MLong w, MLong h)
{
    if (aY == nullptr || aU == nullptr || aV == nullptr || bY == nullptr || bU == nullptr
        || bV == nullptr || w < 2 || h < 2 || aLine < w || bLine < w)
        return KPS_ERR_PARAM;
    // Pictures wider than 32 keep the cut 8 columns away from both sides, which leaves room for
    // the ramps: w = 40 searches 24 columns, 8 to 31. Narrower ones are searched over the full
    // width.
    const MLong margin = w - 16 > 16 ? 8 : 0;
    const MLong cw = w - 2 * margin;
    const MLong w2 = w / 2, h2 = h / 2;
    auto* path = static_cast<MLong*>(KPS360_MemAlloc(h * 4));
    auto* cost = static_cast<MByte*>(KPS360_MemAlloc(cw * h));
    auto* dirs = static_cast<signed char*>(KPS360_MemAlloc(cw * h));
    auto* costs = static_cast<MLong*>(KPS360_MemAlloc(2 * cw * 4));
    // One block for three arrays: h luma steps with four zero entries at either end, then h2 steps
    // each for U and V.
    auto* d = static_cast<MShort*>(KPS360_MemAlloc((h + 8) * 2 + 2 * h2 * 2));
    auto* corr = static_cast<signed char*>(KPS360_MemAlloc(w * h + 2 * w2 * h2));
    MRESULT rc = KPS_ERR_MEMORY;
    if (path != nullptr && cost != nullptr && dirs != nullptr && costs != nullptr && d != nullptr
        && corr != nullptr) {
        rc = KPS_OK;
        for (MLong y = 0; y < h; ++y)
            for (MLong x = 0; x < cw; ++x)
                cost[y * cw + x]
                    = MByte(Abs(aY[y * aLine + margin + x] - bY[y * bLine + margin + x]));
        std::memset(path, 0, size_t(h) * 4);
        std::memset(dirs, 0, size_t(cw) * h);
        KPS360_MinCostPath(cost, cw, h, path, dirs, costs);
        // The step at the path, second minus first, so that the ramp closes it.
        MShort* dp = d + 4;
        MShort* dU = d + h + 8;
        MShort* dV = dU + h2;
        MLong lo = w, hi = -1;
        for (MLong y = 0; y < h; ++y) {
            // The search counts columns within the cropped cost rows; from here on the path holds
            // picture columns, as the sampling and blending below expect.
            path[y] += margin;
            const MLong p = path[y];
            const MLong v = bY[y * bLine + p] - aY[y * aLine + p];
            dp[y] = MShort(y + 1 < h && Abs(v) > 50 ? 0 : v);
            lo = Min(lo, p), hi = Max(hi, p);
        }
        // The nine-row window reaches four rows past either end. The zeros there also weaken the
        // correction near the top and bottom: a constant step of 40 gives 12 in row 0 but 20 in
        // the middle.
        for (MLong i = 0; i < 4; ++i)
            d[i] = dp[h + i] = 0;
        // Chroma follows the luma path of every second row at half the column: path[6] = 21
        // becomes column 10 of chroma row 3.
        for (MLong r = 0; r < h2; ++r) {
            const MLong c = path[2 * r] / 2;
            const MLong u = bU[r * (bLine / 2) + c] - aU[r * (aLine / 2) + c];
            const MLong v = bV[r * (bLine / 2) + c] - aV[r * (aLine / 2) + c];
            // A chroma step above 10 levels is dropped, not limited: 12 is stored as 0, so that
            // row gets no ramp and keeps a plain cut.
            dU[r] = MShort(Abs(u) > 10 ? 0 : u);
            dV[r] = MShort(Abs(v) > 10 ? 0 : v);
        }
        // One ramp length serves all rows: the largest power of two that fits between the path's
        // extremes and the picture's sides. With lo = 20, hi = 90, w = 100, m is 10, so z = 3 and
        // n = 8. If the path touches column 0, n stays 0 and only the path's own column is
        // corrected.
        const MLong m = Min(lo, w - hi);
        MLong z = 0, n = 0;
        if (m >= 1) {
            for (MLong t = m; t > 1; t >>= 1)
                ++z;
            n = 1 << z;
        }
        // Ramp writes only around the path, so the other corrections must already be zero.
        std::memset(corr, 0, size_t(w * h + 2 * w2 * h2));
        signed char* cU = corr + w * h;
        signed char* cV = cU + w2 * h2;
        for (MLong y = 0; y < h; ++y) {
            MShort s = 0;
            for (MLong k = 0; k < 9; ++k)
                s = MShort(s + kKernel[k] * d[y + k]);
            // Half the smoothed step, because both sides of the cut move towards each other: a
            // step of 40 raises the left by 20 and lowers the right by 20.
            const MLong o = static_cast<signed char>(s >> 9);
            Ramp(corr + y * w, w, path[y], o, n, z);
        }
        for (MLong r = 0; r < h2; ++r) {
            const MLong c = path[2 * r] / 2;
            // Half the luma length at half resolution. When z is 0, n / 2 is 0 as well, so Ramp's
            // loop does not run and the shift by -1 is never carried out.
            Ramp(cU + r * w2, w2, c, static_cast<signed char>(dU[r] >> 1), n / 2, z - 1);
            Ramp(cV + r * w2, w2, c, static_cast<signed char>(dV[r] >> 1), n / 2, z - 1);
        }
        for (MLong y = 0; y < h; ++y) {
            MByte* ra = aY + y * aLine;
            const MByte* rb = bY + y * bLine;
            // The path's own column comes from the second picture, which is why Ramp puts the
            // negative correction there. This overwrites the first picture, so the steps had to be
            // measured beforehand.
            for (MLong x = 0; x < w; ++x)
                ra[x] = Clip((x < path[y] ? ra[x] : rb[x]) + corr[y * w + x]);
            // Chroma is written once for two luma rows. With an odd height the last even row has
            // no chroma row: h = 5 gives h2 = 2, and row 4 is skipped.
            if ((y & 1) || y / 2 >= h2)
                continue;
            const MLong r = y / 2, c = path[y] / 2;
            for (MLong p = 0; p < 2; ++p) {
                MByte* pa = (p == 0 ? aU : aV) + r * (aLine / 2);
                const MByte* pb = (p == 0 ? bU : bV) + r * (bLine / 2);
                const signed char* cc = (p == 0 ? cU : cV) + r * w2;
                for (MLong x = 0; x < w2; ++x)
                    pa[x] = Clip((x < c ? pa[x] : pb[x]) + cc[x]);
            }
        }
    }
    KPS360_MemFree(corr);
    KPS360_MemFree(d);
    KPS360_MemFree(costs);
    KPS360_MemFree(dirs);
    KPS360_MemFree(cost);
    KPS360_MemFree(path);
    return rc;
}

// Turns both planes about the picture's centre into new, larger planes from the arena, which pass
// to the caller. Callers must test the output pointers: they are null after any failure, while the
// sizes may already be set.
void KPS360_PASRotateImage(const MByte* src8, const MShort* src16, MLong w, MLong h, MLong k, MLong,
    MByte** out8, MShort** out16, MLong* outW, MLong* outH, MHandle arena)
{
    if (out8 != nullptr)
        *out8 = nullptr;
    if (out16 != nullptr)
        *out16 = nullptr;
    if (src8 == nullptr || src16 == nullptr || out8 == nullptr || out16 == nullptr
        || outW == nullptr || outH == nullptr || w < 1 || h < 1 || Abs(k) > 4)
        return;
    const MLong e = Abs(k);
    const double c = kCos[e];
    const double s = (k > 0 ? 1 : k < 0 ? -1 : 0) * kSin[e];
    const float ex = float(w - 1) * 0.5f, ey = float(h - 1) * 0.5f;
    const float ox = float(w - 1) - ex, oy = float(h - 1) - ey;
    const double cx[4] = {-ex, ox, -ex, ox}, cy[4] = {-ey, -ey, oy, oy};
    double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30;
    // The turned corners, relative to the centre, give the extent of the output.
    for (int i = 0; i < 4; ++i) {
        const double X = cx[i] * c + cy[i] * s, Y = -cx[i] * s + cy[i] * c;
        x0 = std::fmin(x0, X), x1 = std::fmax(x1, X);
        y0 = std::fmin(y0, Y), y1 = std::fmax(y1, Y);
    }
    const MLong X0 = MLong(x0), X1 = MLong(x1), Y0 = MLong(y0), Y1 = MLong(y1);
    // Counts both end columns and one more: an extent of -50.7 to 50.7 truncates to -50 and 50,
    // giving W = 102.
    const MLong W = X1 - X0 + 2, H = Y1 - Y0 + 2;
    *outW = W, *outH = H;
    auto* o8 = static_cast<MByte*>(MMemAlloc(arena, W * H));
    auto* o16 = static_cast<MShort*>(MMemAlloc(arena, W * H * 2));
    if (o8 == nullptr || o16 == nullptr) {
        MMemFree(arena, o8);
        MMemFree(arena, o16);
        return;
    }
    *out8 = o8, *out16 = o16;
    for (MLong i = 0; i < H; ++i) {
        const double Y = double(Y0 + i);
        // The inverse of the corner turn leads from an output pixel back to the source, so no
        // output pixel is left unset. One column to the right moves the source position by (c, s).
        double x = double(X0) * c - Y * s + ex;
        double y = double(X0) * s + Y * c + ey;
        for (MLong j = 0; j < W; ++j, x += c, y += s) {
            const MLong at = i * W + j;
            // Positions outside the source get fixed fill values. The test also keeps px and py
            // valid for Bilinear, and makes the truncation below a true floor.
            if (x < 0 || x > w - 1 || y < 0 || y > h - 1) {
                o8[at] = 255, o16[at] = 0;
                continue;
            }
            const MLong px = MLong(x), py = MLong(y);
            const MLong wx = MLong((x - px) * 1024 + 0.5), wy = MLong((y - py) * 1024 + 0.5);
            o8[at] = MByte(Bilinear(src8, w, h, px, py, wx, wy));
            o16[at] = MShort(Bilinear(src16, w, h, px, py, wx, wy));
        }
    }
}
