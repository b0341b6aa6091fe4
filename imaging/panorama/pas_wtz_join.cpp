// Joins of the temp-file compositor: the seam cut of vertical sweeps (a least-difference path
// across the overlap with the remaining step spread by a ramp on both sides), and for
// horizontal sweeps the tone transfer of the new picture towards the previous one and the
// linear cross-fade of the overlap. Both write their rows into the 16-line band.
#include <cstdint>
#include <cstring>

#include "pas_smoothrender.h"
#include "pas_wtz.h"

namespace {

inline MLong Abs(MLong v) { return v < 0 ? -v : v; }
inline MByte Clip(MLong v) { return MByte(v < 0 ? 0 : v > 255 ? 255 : v); }
inline MLong Max(MLong a, MLong b) { return a > b ? a : b; }
inline MLong Min(MLong a, MLong b) { return a < b ? a : b; }

// Gives the floor of the base-2 logarithm, so 1 << result is the largest power of two not above v:
// 50 gives 5, hence 32. Values of 1 or less give 0, so callers test for an empty range themselves.
MLong Log2(MLong v)
{
    MLong z = 0;
    while (v > 1)
        v >>= 1, ++z;
    return z;
}

// The band's row for the next line and, on even band lines, its chroma rows.
struct BandRow {
    MByte* y;
    MByte* u;
    MByte* v;
};
// Both lines of a pair get the same chroma row because the count is halved, so callers write u and
// v only on even counts. The pointers hold for one line; take them again after each band step.
BandRow NextRow(const KPS_CONTEXT* ctx)
{
    const KPS_WTZ_HEADER* h = KPS360_WtzHeader(ctx);
    const MLong L = ctx->lWtzLine, c = ctx->lWtzBandCount;
    return {h->pBand[0] + c * L, h->pBand[1] + (c / 2) * (L / 2), h->pBand[2] + (c / 2) * (L / 2)};
}

// A row of B shifted by dx across the line: uncovered luma is 255, chroma 128.
void ShiftedRow(const MByte* src, MLong length, MLong dx, MByte fill, MByte* dst)
{
    // A shift as long as the row leaves nothing of the source visible; without this case the copy
    // lengths below would turn negative. A positive dx moves the content right, a negative one
    // left.
    if (Abs(dx) >= length) {
        std::memset(dst, fill, size_t(length));
    } else if (dx > 0) {
        std::memset(dst, fill, size_t(dx));
        std::memcpy(dst + dx, src, size_t(length - dx));
    } else {
        std::memcpy(dst, src - dx, size_t(length + dx));
        std::memset(dst + length + dx, fill, size_t(-dx));
    }
}

// Writes row `rowB` of B (and its chroma row on even band lines) shifted by dx.
MRESULT PutShiftedB(KPS_CONTEXT* ctx, MByte* const* b, MLong rowB, MLong dx, MLong lengthDx)
{
    const MLong L = ctx->lWtzLine, S = ctx->lWtzOverlap;
    const BandRow out = NextRow(ctx);
    ShiftedRow(b[0] + rowB * L, L, lengthDx, 255, out.y);
    if ((ctx->lWtzBandCount & 1) == 0) {
        // With an odd overlap height the last luma row has no chroma row of its own: for S = 5,
        // row 4 would ask for chroma row 2, so it reuses row 1.
        const MLong cr = Min(rowB / 2, S / 2 - 1);
        ShiftedRow(b[1] + cr * (L / 2), L / 2, dx / 2, 128, out.u);
        ShiftedRow(b[2] + cr * (L / 2), L / 2, dx / 2, 128, out.v);
    }
    return KPS360_WtzBandStep(ctx, 1, 1);
}

// Writes row `row` of A unchanged.
MRESULT PutA(KPS_CONTEXT* ctx, MByte* const* a, MLong row)
{
    const MLong L = ctx->lWtzLine;
    const BandRow out = NextRow(ctx);
    std::memcpy(out.y, a[0] + row * L, size_t(L));
    if ((ctx->lWtzBandCount & 1) == 0) {
        std::memcpy(out.u, a[1] + (row / 2) * (L / 2), size_t(L / 2));
        std::memcpy(out.v, a[2] + (row / 2) * (L / 2), size_t(L / 2));
    }
    return KPS360_WtzBandStep(ctx, 1, 1);
}

// Binomial weights that add up to 256; the shift applied to the weighted sum relies on that total.
const MShort kSmooth[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};

} // namespace

// Pairs the k-th smallest value of A with the k-th smallest of B without sorting pixels. Each
// histogram must hold at least `count` entries, or the bin searches run past 255. Both arrays are
// cumulative afterwards and no longer usable as histograms.
void KPS360_QuantileSums(MLong* histA, MLong* histB, MLong count, KPS_QUANTILE_SUMS* out)
{
    for (MLong k = 1; k < 256; ++k)
        histA[k] += histA[k - 1], histB[k] += histB[k - 1];
    *out = KPS_QUANTILE_SUMS{};
    // Runs of ranks that fall in the same pair of bins are added at once.
    MLong qa = 0, qb = 0;
    for (MLong k = 0; k < count;) {
        while (histA[qa] <= k)
            ++qa;
        while (histB[qb] <= k)
            ++qb;
        // Both cumulative counts exceed k here, so the run is at least 1 and the loop advances. If
        // A holds 10, 10, 10, 20 and B holds 12, 12, 30, 30, the runs are 2, 1 and 1, giving a =
        // 50 and b = 84.
        const uint64_t run = uint64_t(Min(histA[qa], histB[qb]) - k);
        out->a += run * qa, out->b += run * qb;
        out->bb += run * qb * qb, out->ab += run * qa * qb;
        k += MLong(run);
    }
}

// Works in integers, rounding down: 30 becomes 27, 50 becomes 40 and 70 becomes 49. Values up to
// 20, negatives included, and exactly 40 or 60 come back unchanged.
MLong KPS360_DampIntercept(MLong u)
{
    if (u >= 21 && u <= 39)
        return u * 9 / 10;
    if (u >= 41 && u <= 59)
        return u * 8 / 10;
    if (u > 60)
        return u * 7 / 10;
    return u;
}

// The source has n rows of m bytes; the result has m rows of n bytes and is written directly
// behind it, so the buffer must hold 2 * m * n bytes. The source stays intact.
MRESULT KPS360_TransposeImage(MByte* image, MLong m, MLong n)
{
    MByte* out = image + m * n;
    for (MLong i = 0; i < m; ++i)
        for (MLong j = 0; j < n; ++j)
            out[i * n + j] = image[j * m + i];
    return KPS_OK;
}

// Finds one position in 0 .. m - 1 for each of the n rows of `cost`. The path stays reserved at
// the old fill offset, and the caller gives it back by restoring that offset. Returns null, with
// nothing reserved, on bad arguments or lack of room.
MLong* KPS360_FindPath(KPS_CONTEXT* ctx, const MByte* cost, MLong m, MLong n)
{
    if (ctx == nullptr || cost == nullptr || m <= 0 || n <= 0)
        return nullptr;
    KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
    const MLong at = hdr->lFill;
    // Path, then the directions table, then two rows of running costs.
    const MLong costsAt = (at + 4 * n + m * n + 7) & ~7;
    if (costsAt + 8 * m > ctx->lWtzAreaSize)
        return nullptr;
    // Only the path is reserved. The directions and running costs lie in free space above it and
    // may be overwritten once the search returns.
    hdr->lFill = at + 4 * n;
    auto* path = reinterpret_cast<MLong*>(KPS360_WtzAt(ctx, at));
    auto* dirs = reinterpret_cast<signed char*>(KPS360_WtzAt(ctx, at + 4 * n));
    auto* costs = reinterpret_cast<MLong*>(KPS360_WtzAt(ctx, costsAt));
    std::memset(dirs, 0, size_t(m));
    KPS360_MinCostPath(cost, m, n, path, dirs, costs);
    return path;
}

// Cuts from A to B along the path of least luma difference, one seam row per column, then hides
// the remaining step by adding a signed correction map to the rows around the seam. Rows above
// that zone are copies of A, rows below it shifted copies of B. Writes S + dy lines unless a band
// step fails.
MRESULT KPS360_Blend(KPS_CONTEXT* ctx, MByte* const* A, MByte* const* B)
{
    if (ctx == nullptr || A == nullptr || B == nullptr || ctx->pCompositorWork == nullptr)
        return KPS_ERR_PARAM;
    KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
    const MLong L = ctx->lWtzLine, S = ctx->lWtzOverlap, dx = ctx->lWtzDx, dy = ctx->lWtzDy;
    // The common rectangle of both overlaps: w by h, starting at column cA, row rA in A and at cB,
    // rB in B. With dy = 6, B's row 0 lies on A's row 6 and h is S - 6. Later row numbers without
    // rA or rB count from the top of this rectangle.
    const MLong cA = dx >= 0 ? dx : 0, cB = dx < 0 ? -dx : 0, w = L - Abs(dx);
    const MLong rA = Max(dy, 0), rB = Max(-dy, 0), h = S - rA - rB;
    if (w < 2 || h < 2)
        return KPS_ERR_PARAM;
    const MLong g = Max(1, (ctx->lWtzSweep + 639) / 640);
    // Keeps the seam away from the upper and lower edges when there is height to spare, leaving
    // room for the ramp. A sweep of 1300 gives g = 3; with h = 200 the margin is 48 and the search
    // covers 104 rows, while h = 90 gets no margin.
    const MLong e = 32 * g < h ? 16 * g : 0;
    const MLong m = h - 2 * e, n = w;
    const MLong entry = hdr->lFill;
    // Room for the path, the directions, the running costs, the difference image and its
    // transpose; the correction maps reuse the space behind the path afterwards.
    const MLong diffAt = entry + 4 * n + ((m * n + 8 * m + 15) & ~7) - m * n;
    const MLong mapBytes = h * w + 2 * (h / 2) * (w / 2) + 2 * (w + 8);
    // Checks the larger of the two uses of the same space: the search with its images, and the
    // maps that replace them. The transposed image must lie beyond the search's scratch, because
    // the search reads it while writing there. The untransposed image may be overwritten by then.
    if (Max(diffAt + 2 * m * n, entry + 4 * n + mapBytes + 8) > ctx->lWtzAreaSize)
        return KPS_ERR_MEMORY;
    MByte* diff = KPS360_WtzAt(ctx, diffAt);
    for (MLong k = 0; k < m; ++k) {
        const MByte* a = A[0] + (rA + e + k) * L + cA;
        const MByte* b = B[0] + (rB + e + k) * L + cB;
        for (MLong l = 0; l < w; ++l)
            diff[k * w + l] = MByte(Abs(a[l] - b[l]));
    }
    // The search yields one position per row of its input, so the image is turned to make each
    // picture column a row.
    KPS360_TransposeImage(diff, w, m);
    MLong* seam = KPS360_FindPath(ctx, diff + m * n, m, n);
    if (seam == nullptr) {
        hdr->lFill = entry;
        return KPS_ERR_MEMORY;
    }
    MLong lo = h, hi = -1;
    // The fill offset now stands just behind the path, so the maps take over the space of the
    // directions, costs and difference images, which are finished with. The path itself must
    // survive until the last row is written.
    auto* ymap = reinterpret_cast<signed char*>(KPS360_WtzAt(ctx, hdr->lFill));
    signed char* umap = ymap + h * w;
    signed char* vmap = umap + (h / 2) * (w / 2);
    auto* D = reinterpret_cast<MShort*>(
        KPS360_WtzAt(ctx, (hdr->lFill + h * w + 2 * (h / 2) * (w / 2) + 1) & ~1));
    for (MLong l = 0; l < w; ++l) {
        seam[l] += e;
        const MLong s = seam[l];
        MLong d = B[0][(rB + s) * L + cB + l] - A[0][(rA + s) * L + cA + l];
        // A difference above 50 counts as picture content rather than a tone step and is left out
        // of the correction. The offset of 4 leaves room for the zero padding that the nine-tap
        // filter reads at both ends.
        D[l + 4] = MShort(Abs(d) > 50 ? 0 : d);
        lo = Min(lo, s), hi = Max(hi, s);
    }
    for (MLong i = 0; i < 4; ++i)
        D[i] = D[w + 4 + i] = 0;
    // The ramp must fit on both sides of the seam in every column, so its length is the largest
    // power of two within the smallest distance to an edge. With h = 200, lo = 50 and hi = 140 the
    // distance is 50 and r is 32, keeping s - r and s + r inside the map.
    const MLong a = Min(lo, h - hi - 1);
    const MLong z = a >= 1 ? Log2(a) : 0;
    const MLong r = a >= 1 ? 1 << z : 0;
    std::memset(ymap, 0, size_t(h * w + 2 * (h / 2) * (w / 2)));
    for (MLong l = 0; l < w; ++l) {
        MShort acc = 0;
        for (MLong k = 0; k < 9; ++k)
            acc = MShort(acc + kSmooth[k] * D[l + k]);
        // Dividing by 512 instead of the weights' 256 halves the smoothed step, so each picture
        // covers half of it. A steady difference of 20 sums to 5120 and gives E = 10: A rises by
        // 10 at the seam and B falls by 10.
        const MLong E = acc >> 9;
        const MLong s = seam[l];
        // The seam row itself is taken from B, so it carries B's sign and the full correction.
        ymap[s * w + l] = static_cast<signed char>(-E);
        for (MLong i = 1; i <= r; ++i) {
            ymap[(s - i) * w + l] = static_cast<signed char>((E * (r - i + 1)) >> z);
            ymap[(s + i) * w + l] = static_cast<signed char>((-E * (r - i + 1)) >> z);
        }
    }
    const MLong L2 = L / 2, w2 = w / 2, h2 = h / 2;
    const MLong r2 = r / 2;
    for (MLong plane = 1; plane <= 2; ++plane) {
        signed char* map = plane == 1 ? umap : vmap;
        for (MLong k = 0; k < w2; ++k) {
            const MLong s = seam[2 * k];
            MLong d = B[plane][((s + rB) / 2) * L2 + cB / 2 + k]
                - A[plane][((s + rA) / 2) * L2 + cA / 2 + k];
            if (Abs(d) > 10)
                d = 0;
            const MLong C = static_cast<signed char>(d >> 1);
            const MLong row = s / 2;
            if (row < h2)
                map[row * w2 + k] = static_cast<signed char>(-C);
            // Chroma uses half the ramp length, hence a shift of z - 1. When z is 0, r2 is 0 too
            // and the loop is skipped, so that shift never becomes negative.
            for (MLong i = 1; i <= r2; ++i) {
                if (row - i >= 0 && row - i < h2)
                    map[(row - i) * w2 + k]
                        = static_cast<signed char>((C * (r2 - i + 1)) >> (z - 1));
                if (row + i < h2)
                    map[(row + i) * w2 + k]
                        = static_cast<signed char>((-C * (r2 - i + 1)) >> (z - 1));
            }
        }
    }

    MRESULT rc = KPS_OK;
    MLong i = 0;
    for (; rc == KPS_OK && i < lo + rA - r; ++i)
        rc = PutA(ctx, A, i);
    // The corrected zone ends one row before the last common row; from there on the rows come from
    // B alone. Columns outside the common rectangle keep A's pixels here.
    for (; rc == KPS_OK && i <= rA + h - 2; ++i) {
        const BandRow out = NextRow(ctx);
        const MByte* ra = A[0] + i * L;
        const MByte* rb = B[0] + (i - rA + rB) * L;
        const signed char* mrow = ymap + (i - rA) * w;
        for (MLong x = 0; x < L; ++x) {
            const MLong l = x - cA;
            if (l < 0 || l >= w) {
                out.y[x] = ra[x];
                continue;
            }
            const MLong v = i < seam[l] + rA ? ra[x] : rb[l + cB];
            out.y[x] = Clip(v + mrow[l]);
        }
        // Chroma follows the parity of the band line, not of the picture row, since the band may
        // have been at an odd count on entry.
        if ((ctx->lWtzBandCount & 1) == 0) {
            const MLong crA = i / 2, crB = (i - rA + rB) / 2, cm = Min((i - rA) / 2, h2 - 1);
            for (MLong plane = 1; plane <= 2; ++plane) {
                const MByte* pa = A[plane] + crA * L2;
                const MByte* pb = B[plane] + Min(crB, S / 2 - 1) * L2;
                const signed char* map = (plane == 1 ? umap : vmap) + cm * w2;
                MByte* o = plane == 1 ? out.u : out.v;
                for (MLong x = 0; x < L2; ++x) {
                    const MLong l = x - cA / 2;
                    if (l < 0 || l >= w2 || cm < 0) {
                        o[x] = pa[x];
                        continue;
                    }
                    // One chroma row serves this line and the next, so it switches to B as soon as
                    // either of the two reaches the seam.
                    const MLong v = i < seam[2 * l] + rA - 1 ? pa[x] : pb[l + cB / 2];
                    o[x] = Clip(v + map[l]);
                }
            }
        }
        rc = KPS360_WtzBandStep(ctx, 1, 1);
    }
    for (; rc == KPS_OK && i < S + rA - rB; ++i)
        rc = PutShiftedB(ctx, B, i - rA + rB, dx, dx);
    // Releases the path on success and on a failed band step alike, so the next join starts from
    // the same fill offset.
    hdr->lFill = entry;
    return rc;
}

// Changes all of B's overlap in place, so it has to run before the cross-fade reads those planes.
// Statistics come only from the area common to both overlaps. Luma gets a fitted line, chroma a
// constant offset; a plane whose test fails stays as it was.
MRESULT KPS360_ColorTran(KPS_CONTEXT* ctx, MByte* const* A, MByte* const* B)
{
    if (ctx == nullptr || A == nullptr || B == nullptr)
        return KPS_ERR_PARAM;
    const MLong L = ctx->lWtzLine, S = ctx->lWtzOverlap, dx = ctx->lWtzDx, dy = ctx->lWtzDy;
    auto* hist = static_cast<MLong*>(KPS360_MemAlloc(2 * 256 * 4));
    if (hist == nullptr)
        return KPS_ERR_MEMORY;
    std::memset(hist, 0, 2 * 256 * 4);
    MLong* hA = hist;
    MLong* hB = hist + 256;
    const MLong ax = dx > 0 ? dx : 0, bx = dx <= 0 ? -dx : 0;
    const MLong n = dx <= 0 ? Min(L, L + dx - 1) : L - dx - 1;
    const MLong ay = dy > 0 ? dy : 0, by = dy <= 0 ? -dy : 0;
    const MLong mrows = dy <= 0 ? S + dy - 1 : S - dy - 1;
    if (n > 0 && mrows > 0) {
        const MLong N = n * mrows;
        MLong sumA = 0, sumB = 0;
        for (MLong j = 0; j < mrows; ++j) {
            const MByte* ra = A[0] + (ay + j) * L + ax;
            const MByte* rb = B[0] + (by + j) * L + bx;
            for (MLong i = 0; i < n; ++i) {
                ++hA[ra[i]], ++hB[rb[i]];
                sumA += ra[i], sumB += rb[i];
            }
        }
        const MLong o = (sumA - sumB) / N;
        // Mean levels 120 or more apart are not taken for an exposure difference, and luma is then
        // left alone.
        if (Abs(o) < 120) {
            KPS_QUANTILE_SUMS q;
            KPS360_QuantileSums(hA, hB, N, &q);
            const double sa = double(q.a), sb = double(q.b), sbb = double(q.bb), sab = double(q.ab);
            const double den = double(N) * sbb - sb * sb;
            // The denominator is zero when all of B's samples have one value; no slope can be
            // fitted then.
            if (den != 0 && sbb != 0) {
                // Least-squares line A = u + v * B over the rank pairs, with v in 16.16 fixed
                // point. The slope uses the intercept before damping. With u = 30 and v = 52428
                // (about 0.8), the intercept is damped to 27 and B's level 100 maps to 27 + 79 =
                // 106.
                MLong u = MLong((sbb * sa - sb * sab) / den);
                const MLong v = MLong((sab - double(u) * sb) * 65536.0 / sbb);
                u = KPS360_DampIntercept(u);
                MByte* t = ctx->wtzTone[0];
                t[0] = Clip(u);
                for (MLong k = 1; k < 256; ++k)
                    t[k] = Clip(u + MLong((int64_t(k) * v) >> 16));
                for (MLong k = 0; k < S * L; ++k)
                    B[0][k] = t[B[0][k]];
            }
        }
    }
    KPS360_MemFree(hist);

    const MLong L2 = L / 2;
    const MLong crows = S / 2 - Abs(dy) / 2 - 1;
    const MLong ccols = dx > 0 ? L2 - dx / 2 - 1 : Min(L2 - (-dx) / 2 - 1, L2);
    const MLong cax = dx > 0 ? dx / 2 : 0, cay = dy > 0 ? dy / 2 : 0;
    const MLong cbx = dx <= 0 ? -dx / 2 : 0, cby = dy <= 0 ? -dy / 2 : 0;
    if (crows <= 0 || ccols <= 0)
        return KPS_OK;
    MLong su[2] = {0, 0}, sv[2] = {0, 0};
    for (MLong j = 0; j < crows; ++j) {
        for (MLong i = 0; i < ccols; ++i) {
            su[0] += A[1][(cay + j) * L2 + cax + i], sv[0] += A[2][(cay + j) * L2 + cax + i];
            su[1] += B[1][(cby + j) * L2 + cbx + i], sv[1] += B[2][(cby + j) * L2 + cbx + i];
        }
    }
    const MLong count = crows * ccols;
    const MLong dU = (su[0] - su[1]) / count, dV = (sv[0] - sv[1]) / count;
    // Both chroma offsets must be below 30 or neither is applied, which avoids correcting one
    // colour axis alone. The offsets are A's mean minus B's, so adding them moves B towards A.
    if (Abs(dU) < 30 && Abs(dV) < 30) {
        for (MLong k = 0; k < 256; ++k) {
            ctx->wtzTone[1][k] = Clip(k + dU);
            ctx->wtzTone[2][k] = Clip(k + dV);
        }
        for (MLong plane = 1; plane <= 2; ++plane) {
            if ((plane == 1 ? dU : dV) == 0)
                continue;
            const MByte* t = ctx->wtzTone[plane];
            for (MLong k = 0; k < (S / 2) * L2; ++k)
                B[plane][k] = t[B[plane][k]];
        }
    }
    return KPS_OK;
}

// Writes A down to the start of the fade, mixes A and B over F rows, then continues with B. The
// fade length is a power of two so that the weights can be divided out by a shift.
MRESULT KPS360_LinearBlend(KPS_CONTEXT* ctx, MByte* const* A, MByte* const* B)
{
    if (ctx == nullptr || A == nullptr || B == nullptr || ctx->pCompositorWork == nullptr)
        return KPS_ERR_PARAM;
    const MLong L = ctx->lWtzLine, S = ctx->lWtzOverlap, dx = ctx->lWtzDx, dy = ctx->lWtzDy;
    const MLong L2 = L / 2;
    const MLong d = S - Abs(dy);
    const MLong z = d > 0 ? Log2(d) : 0;
    const MLong F = d > 0 ? 1 << z : 0;
    // Centres the fade on the common rows and rounds its start to an even row. With S = 100 and dy
    // = 4, the 96 common rows give F = 64 and c = 20: rows 20 .. 83 are mixed, around the middle
    // at 52.
    MLong c = ((((dy + S - F) >> 1) + 1) & ~1);
    c = Max(0, Min(c, S));
    MRESULT rc = KPS_OK;
    MLong j = 0;
    for (; rc == KPS_OK && j < c; ++j)
        rc = PutA(ctx, A, j);
    for (; rc == KPS_OK && j < c + F && j < S; ++j) {
        // The weights always add up to F. The first row is pure A; 16 rows into a fade of 64 they
        // are 48 and 16, so 100 and 140 mix to 110.
        const MLong f = F - (j - c), g = j - c;
        const MLong jb = j - dy;
        const BandRow out = NextRow(ctx);
        const MByte* ra = A[0] + j * L;
        const bool rowB = jb >= 0 && jb < S;
        const MByte* rb = B[0] + (rowB ? jb : 0) * L;
        for (MLong x = 0; x < L; ++x) {
            const MLong xb = x - dx;
            out.y[x] = rowB && xb >= 0 && xb < L ? MByte((f * ra[x] + g * rb[xb]) >> z) : ra[x];
        }
        if ((ctx->lWtzBandCount & 1) == 0) {
            // A negative row needs its own marker, because -1 / 2 truncates to 0 and would pass
            // for B's first chroma row.
            const MLong cb = jb >= 0 ? jb / 2 : -1;
            for (MLong plane = 1; plane <= 2; ++plane) {
                const MByte* pa = A[plane] + (j / 2) * L2;
                const MByte* pb = B[plane] + (cb >= 0 && cb < S / 2 ? cb : 0) * L2;
                MByte* o = plane == 1 ? out.u : out.v;
                for (MLong x = 0; x < L2; ++x) {
                    const MLong xb = x - dx / 2;
                    // The luma range is tested as well as the chroma range because dx / 2
                    // truncates: with dx = 1, column 0 maps to B's column 0 although its luma lies
                    // outside B, so A's sample is kept.
                    const bool in = cb >= 0 && cb < S / 2 && 2 * x - dx >= 0 && 2 * x - dx < L
                        && xb >= 0 && xb < L2;
                    o[x] = in ? MByte((f * pa[x] + g * pb[xb]) >> z) : pa[x];
                }
            }
        }
        rc = KPS360_WtzBandStep(ctx, 1, 1);
    }
    for (; rc == KPS_OK && j < S + dy; ++j) {
        // Rows that B does not have are passed over without writing a line, which can happen when
        // the shift leaves no common rows.
        if (j - dy < 0 || j - dy >= S)
            continue;
        rc = PutShiftedB(ctx, B, j - dy, dx, dx);
    }
    return rc;
}
