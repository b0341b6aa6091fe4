// Overlap matching of vertical sweeps in the temp-file compositor: a coarse estimate of the
// new picture's row offset from strongly reduced frames (the edge correlation of frame
// matching), refined on the two warped overlap images by a coarse-to-fine Laplacian block
// search, with a fitted luminance table and constant chroma shifts for the new picture.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "pas_match.h"
#include "pas_softfloat.h"
#include "pas_wtz.h"

namespace {

inline MLong Abs(MLong v) { return v < 0 ? -v : v; }
inline MByte Clip(MLong v) { return MByte(v < 0 ? 0 : v > 255 ? 255 : v); }

bool PlanarLuma(MDWord f) { return (f >= 16 && f <= 19) || f == 40 || f == 41; }
bool PackedAccepted(MDWord f) { return f == 34 || f == 36 || (f >= 48 && f <= 51) || f == 64; }

// R x atan(x / R) with the sign of x, through the software float.
MLong SignedArc(MLong R, MLong x)
{
    // R of zero or less cannot be divided by, and x = 0 has no arc, so both give 0. Otherwise the
    // magnitude goes through the float code and the sign is put back at the end, which makes the
    // result symmetric: R = 1280 and x = 320 give about 313, x = -320 about -313.
    if (R <= 0 || x == 0)
        return 0;
    const MLong ax = Abs(x);
    const PAS_FLOAT ratio = KPS360_FloatDivI(MDWord(ax), MDWord(R));
    const MLong v
        = KPS360_Float2Long(KPS360_FloatMulti(KPS360_Long2Float(R), KPS360_FastInvTan0(ratio)));
    return x < 0 ? -v : v;
}

MByte* HalfImage(const MByte* src, MLong w, MLong h, MLong line, MByte* dst)
{
    // An odd last column or row is dropped, so the 2 x 2 block read for each output pixel stays
    // inside the source.
    const MLong w2 = w / 2, h2 = h / 2;
    for (MLong y = 0; y < h2; ++y)
        for (MLong x = 0; x < w2; ++x) {
            const MByte* p = src + 2 * y * line + 2 * x;
            // The 2 rounds to nearest: 1, 2, 2, 2 sum to 7 and give 9 >> 2 = 2.
            dst[y * w2 + x] = MByte((p[0] + p[1] + p[line] + p[line + 1] + 2) >> 2);
        }
    return dst;
}

// Overlap of A and B (width w, height h) at offsets (x, y): A row y <-> B row 0 when y >= 0.
struct Window {
    // First column and row of the common rectangle in A and in B, then its size. The size turns
    // zero or negative when the offset reaches the image size, so callers test cols and rows
    // before using it.
    MLong ax, ay, bx, by, cols, rows;
};
Window OverlapAt(MLong w, MLong h, MLong x, MLong y)
{
    // For w = 64, h = 48, x = -3, y = 10 the rectangle starts at (0, 10) in A and (3, 0) in B and
    // measures 61 x 38.
    return {
        x >= 0 ? x : 0, y >= 0 ? y : 0, x >= 0 ? 0 : -x, y >= 0 ? 0 : -y, w - Abs(x), h - Abs(y)};
}

// The tone table of the smallest level, fitted between the overlaps' quantiles.
void FitTone(KPS_CONTEXT* ctx, const MByte* a, const MByte* b, MLong w, MLong h, MLong x, MLong y)
{
    const Window o = OverlapAt(w, h, x, y);
    MByte* table = ctx->wtzTone[0];
    // The table starts as the identity, so each early return below leaves a mapping that changes
    // nothing.
    for (MLong i = 0; i < 256; ++i)
        table[i] = MByte(i);
    if (o.cols <= 0 || o.rows <= 0)
        return;
    MLong hA[256] = {}, hB[256] = {};
    int64_t sumA = 0, sumB = 0;
    for (MLong r = 0; r < o.rows; ++r)
        for (MLong c = 0; c < o.cols; ++c) {
            const MByte va = a[(o.ay + r) * w + o.ax + c], vb = b[(o.by + r) * w + o.bx + c];
            ++hA[va], ++hB[vb], sumA += va, sumB += vb;
        }
    const MLong N = o.rows * o.cols;
    // N is positive here because empty overlaps have already returned.
    const MLong diff = MLong((sumA - sumB) / N);
    // Mean levels 120 or more apart are not fitted. The refused flag also makes KPS360_Match skip
    // its chroma shifts for this overlap.
    if (Abs(diff) >= 120) {
        ctx->bWtzToneRefused = 1;
        return;
    }
    KPS_QUANTILE_SUMS q;
    KPS360_QuantileSums(hA, hB, N, &q);
    const uint64_t Sk = q.a, Sb = q.b, Sbb = q.bb, Skb = q.ab;
    // The sums, scaled by 2^-16, in the software float.
    auto scaled = [](uint64_t v) { return KPS360_FloatDivI(MDWord(v >> 16), 1); };
    const PAS_FLOAT fk = scaled(Sk), fb = scaled(Sb), fbb = scaled(Sbb), fkb = scaled(Skb);
    // N is scaled by 2^-16 like the sums. P and Q are then both products of two scaled values, and
    // the scale cancels in P / Q.
    const PAS_FLOAT fn = KPS360_FloatDivI(MDWord(N), 65536);
    // XOR with this constant flips the sign bit of a software float, which turns the additions
    // below into subtractions.
    const PAS_FLOAT neg = 0x80000000u;
    // Least-squares line A = Y + s * B: P is Sbb * Sk - Sb * Skb, Q is N * Sbb - Sb * Sb, and the
    // intercept Y is P / Q.
    const MLong P = KPS360_Float2Long(
        KPS360_FloatAdd(KPS360_FloatMulti(fbb, fk), KPS360_FloatMulti(fb, fkb) ^ neg));
    const MLong Q = KPS360_Float2Long(
        KPS360_FloatAdd(KPS360_FloatMulti(fn, fbb), KPS360_FloatMulti(fb, fb) ^ neg));
    const MLong den = MLong(Sbb >> 16);
    // Q is 0 when B's values have no spread, which leaves the slope undetermined, and den is a
    // divisor below. The shift by 47 makes sure that the three sums tested stay under 2^31 once
    // they are scaled by 2^-16.
    if (Q == 0 || den == 0 || (Sk | Sbb | Skb) >> 47) {
        ctx->bWtzToneRefused = 1;
        return;
    }
    MLong Y = P / Q;
    const PAS_FLOAT num = KPS360_FloatAdd(KPS360_FloatDivI(MDWord(Skb >> 16), 1),
        KPS360_FloatMulti(KPS360_Long2Float(Y), KPS360_FloatDivI(MDWord(Sb >> 16), 1)) ^ neg);
    // The slope follows from the intercept as (Skb - Y * Sb) / Sbb and is kept in 16.16. With num
    // = 90 and den = 100 it is 58982, so level 200 contributes 179 to its table entry.
    const MLong s = MLong(int64_t(KPS360_Float2Long(num)) * 65536 / den);
    // This has to come after the slope, which is derived from the intercept as fitted. From here
    // on Y is only the table's offset.
    Y = KPS360_DampIntercept(Y);
    table[0] = Clip(Y);
    for (MLong i = 1; i < 256; ++i)
        table[i] = Clip(Y + MLong((int64_t(i) * s) >> 16));
    int64_t sumT = 0;
    for (MLong r = 0; r < o.rows; ++r)
        for (MLong c = 0; c < o.cols; ++c)
            sumT += table[b[(o.by + r) * w + o.bx + c]];
    // The fit is tested on the pixels it came from. The mean difference left after mapping B may
    // neither exceed the one before nor be above 24: a difference of 10 that becomes 12 puts the
    // identity back.
    const MLong d2 = Abs(MLong((sumA - sumT) / N));
    if (d2 > Abs(diff) || d2 > 24) {
        for (MLong i = 0; i < 256; ++i)
            table[i] = MByte(i);
        ctx->bWtzToneRefused = 1;
    }
}

// One level's search around the estimates; radius d across, 3 along.
void SearchLevel(
    KPS_CONTEXT* ctx, const MByte* a, const MByte* b, MLong W, MLong H, MLong d, MLong workOffset)
{
    // References into the context: the estimate is corrected in place, and every early return
    // leaves it as the caller set it.
    MLong& x = ctx->lWtzEstX;
    MLong& y = ctx->lWtzEstRow;
    // Both rectangles start one pixel inside the overlap, and n and m lose two, because the
    // Laplacian reads the four direct neighbours. With H = 48 and y = 10, A starts at row 11, B at
    // row 1, and n is 36.
    const MLong ay = y >= 0 ? y + 1 : 1, by = y >= 0 ? 1 : 1 - y;
    const MLong ax = x >= 0 ? x + 1 : 1, bx = x >= 0 ? 1 : 1 - x;
    const MLong n = H - Abs(y) - 2, m = W - Abs(x) - 2;
    // The search moves by up to 6 rows and 2 * d columns, so the overlap must be larger than that
    // for a block to remain to compare.
    if (n - 6 <= 0 || m - 2 * d <= 0)
        return;
    if (workOffset + 4 * n * m > ctx->lWtzAreaSize)
        return;
    // The offset is rounded up to even because the area is used as MShort values here.
    auto* LA = reinterpret_cast<MShort*>(KPS360_WtzAt(ctx, (workOffset + 1) & ~1));
    MShort* LB = LA + n * m;
    auto lap = [&](const MByte* img, MLong r0, MLong c0, MShort* out) {
        for (MLong r = 0; r < n; ++r)
            for (MLong c = 0; c < m; ++c) {
                const MByte* p = img + (r0 + r) * W + c0 + c;
                // The Laplacian lies in -1020..1020, so adding 1024 gives 4..2044. The offset
                // cancels in the differences; what remains is insensitive to a constant brightness
                // difference between the images.
                out[r * m + c] = MShort(p[-1] + p[1] + p[-W] + p[W] - 4 * p[0] + 1024);
            }
    };
    lap(a, ay, ax, LA);
    lap(b, by, bx, LB);
    int64_t best = 10000000;
    // Index (d, 3) stands for no correction, so the estimate survives if no candidate scores below
    // the start value.
    MLong bi = d, bj = 3;
    for (MLong j = 0; j <= 6; ++j)
        for (MLong i = 0; i <= 2 * d; ++i) {
            int64_t sum = 0;
            for (MLong k = 0; k < n - 6; ++k) {
                // B's block stays at row 3, column d while A's block moves over the candidates.
                // All of them compare the same number of pixels, so the raw sums can be ranked
                // without dividing by an area.
                const MShort* ra = LA + (j + k) * m + i;
                const MShort* rb = LB + (3 + k) * m + d;
                for (MLong l = 0; l < m - 2 * d; ++l)
                    sum += Abs(ra[l] - rb[l]);
            }
            // With equal sums the first candidate found stays.
            if (sum < best)
                best = sum, bi = i, bj = j;
        }
    // A match at bi = d + 1 means that B's block was found one column further right in A, so x
    // grows by one.
    x += bi - d;
    y += bj - 3;
}

} // namespace

// Fills the luma plane of the reduced record with block means; the record's sizes and plane must
// be set beforehand. There is no return code: an unsupported format or unsuitable size leaves the
// plane as it was.
void KPS360_Vert_GetZoomData(const KPS_OFFSCREEN* frame, KPS_OFFSCREEN* reduced)
{
    if (frame == nullptr || reduced == nullptr || reduced->u.planar.pPlane[0] == nullptr)
        return;
    const MDWord f = frame->u32PixelArrayFormat;
    const bool planar = PlanarLuma(f);
    if (!planar && f != 34 && f != 35 && f != 36 && f != 37 && f != 64 && f != 49)
        return;
    const MLong fw = planar ? frame->u.planar.i32Width[0] : frame->u.packed.i32Width;
    const MLong fh = planar ? frame->u.planar.i32Height[0] : frame->u.packed.i32Height;
    const MLong line = planar ? frame->u.planar.i32LineBytes[0] : frame->u.packed.i32LineBytes;
    const MByte* src = planar ? frame->u.planar.pPlane[0] : frame->u.packed.pPixel;
    auto& r = reduced->u.planar;
    if (src == nullptr || r.i32Width[0] <= 0)
        return;
    // The block side comes from the widths alone, and the next test makes sure that the height
    // holds as many blocks. A 1280 wide frame reduced to 160 gives n = 8, a mean over 64 pixels;
    // source columns left over are not read.
    const MLong n = fw / r.i32Width[0];
    if (n <= 0 || r.i32Width[0] * n > fw || r.i32Height[0] * n > fh)
        return;
    const MLong used = r.i32Width[0] * n;
    const MLong rowBytes = planar ? used : f == 49 ? 3 * used : 2 * used;
    if (line < rowBytes || r.i32LineBytes[0] < r.i32Width[0])
        return;
    auto luma = [&](MLong x, MLong y) -> MLong {
        const MByte* row = src + y * line;
        switch (f) {
        case 34:
        case 35:
            return row[2 * x];
        case 36:
        case 37:
            return row[2 * x + 1];
        case 64:
            // Units of 16 bytes carry eight pixels, with the luma in the first eight bytes: pixel
            // 10 is byte 2 + 16 = 18.
            return row[(x % 8) + 16 * (x / 8)];
        case 49:
            // The three bytes are only added here; the factor 3 in div turns the sum into their
            // mean.
            return row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
        default:
            return row[x];
        }
    };
    const MLong div = n * n * (f == 49 ? 3 : 1);
    for (MLong y = 0; y < r.i32Height[0]; ++y)
        for (MLong x = 0; x < r.i32Width[0]; ++x) {
            MLong sum = 0;
            for (MLong j = 0; j < n; ++j)
                for (MLong i = 0; i < n; ++i)
                    sum += luma(x * n + i, y * n + j);
            r.pPlane[0][y * r.i32LineBytes[0] + x] = MByte(sum / div);
        }
}

// Tries every offset in the range and reports the best through dx and dyp. These are written only
// when a score beats the start value, so the caller presets them.
MRESULT KPS360_Vert_Match(const MByte* gradA, const MByte* gradB, const MShort* conA,
    const MShort* conB, MLong w, MLong h, MLong* dx, MLong* dyp, MLong direction)
{
    const bool across = direction == KPS_DIR_LEFT || direction == KPS_DIR_RIGHT;
    // Along the sweep the shift is searched from 3/5 to 9/10 of the frame, across it within a
    // tenth either way. For w = 160 and a horizontal sweep, x runs from 96 to 144.
    const MLong x0 = across ? 3 * w / 5 : -(w / 10), x1 = across ? 9 * w / 10 : w / 10;
    const MLong y0 = across ? -(h / 10) : 3 * h / 5, y1 = across ? h / 10 : 9 * h / 10;
    MLong best = -10240000;
    // Every offset scores the same pair: where their edges lie is found once.
    const MLong tableBytes = KPS360_EdgeTableBytes(w, h);
    void* memory = tableBytes > 0 ? KPS360_MemAlloc(2 * tableBytes) : nullptr;
    KPS_EDGE_TABLE ta, tb;
    // Both tables share one allocation, the second starting at tableBytes. If the memory or either
    // table is unavailable, the loop below falls back to correlating the images directly, so this
    // is not an error.
    const bool tables = memory != nullptr && KPS360_BuildEdgeTable(gradA, conA, w, h, memory, &ta)
        && KPS360_BuildEdgeTable(gradB, conB, w, h, static_cast<MByte*>(memory) + tableBytes, &tb);
    for (MLong x = x0; x <= x1; ++x)
        for (MLong y = y0; y <= y1; ++y) {
            const MLong s = tables
                ? KPS360_GetTableCorrel(&ta, &tb, x, y)
                : KPS360_GetImageCorrel(gradA, gradB, conA, conB, w, h, w, h, x, y);
            if (s > best)
                best = s, *dx = x, *dyp = y;
        }
    // The tables live in this block, so it is released only after the last offset has been scored.
    if (memory != nullptr)
        KPS360_MemFree(memory);
    return KPS_OK;
}

// Turns the best shift of the reduced pair into the starting row for KPS360_Match, stored in
// lWtzEstRow. Both images are taken to have A's size.
MRESULT KPS360_Vert_InitMatch(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* A, const KPS_OFFSCREEN* B)
{
    const MLong w = A->u.planar.i32Width[0], h = A->u.planar.i32Height[0];
    const MLong n = w * h;
    // Two gradient images of n bytes and two correlation images of n MShort values, with a few
    // spare bytes.
    auto* buf = static_cast<MByte*>(KPS360_MemAlloc(2 * n + 4 * n + 8));
    if (buf == nullptr)
        return KPS_ERR_MEMORY;
    std::memset(buf, 0, size_t(6 * n + 8));
    MByte* gA = buf;
    MByte* gB = buf + n;
    auto* cA = reinterpret_cast<MShort*>(buf + ((2 * n + 1) & ~1));
    MShort* cB = cA + n;
    KPS360_GetGradImage(A, gA);
    KPS360_GetGradImage(B, gB);
    KPS360_GetCorrelImage(A, cA);
    KPS360_GetCorrelImage(B, cB);
    MLong dx = 0, dyp = 0;
    KPS360_Vert_Match(gA, gB, cA, cB, w, h, &dx, &dyp, ctx->lDirection);
    KPS360_MemFree(buf);
    const bool across = ctx->lDirection == KPS_DIR_LEFT || ctx->lDirection == KPS_DIR_RIGHT;
    const MLong extent = ctx->lWtzExtent;
    // Back to full frame pixels: a shift of 120 in a 160 wide reduced frame with extent 1280 is
    // 960, which leaves an overlap o of 320.
    const MLong s = (across ? dx : dyp) * extent / (across ? w : h);
    const MLong o = extent - s;
    const MLong F = ctx->lWtzFocal;
    // The overlap is measured on the cylinder, as the arc from its inner edge to the frame's edge.
    // With F = 1280, extent 1280 and o = 320, e is about 593 and g about 313, so the overlap
    // covers about 280 rows. Clearing the low bit keeps it even.
    const MLong e = SignedArc(F, extent / 2), g = SignedArc(F, extent / 2 - o);
    ctx->lWtzEstRow = ctx->lWtzOverlap - ((e - g) & ~1);
    return KPS_OK;
}

// Call once per frame in sweep order. The first frame only sets up the reduced records and is
// stored; each later one is matched against its predecessor and then takes its place.
MRESULT KPS360_Vert_SimilarMatch(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* frame)
{
    if (ctx == nullptr || frame == nullptr)
        return KPS_ERR_PARAM;
    const MDWord f = frame->u32PixelArrayFormat;
    MLong w, h;
    if (PlanarLuma(f)) {
        w = frame->u.planar.i32Width[0], h = frame->u.planar.i32Height[0];
    } else if (PackedAccepted(f)) {
        w = frame->u.packed.i32Width, h = frame->u.packed.i32Height;
    } else {
        return KPS_ERR_PARAM;
    }
    KPS_OFFSCREEN& prev = ctx->rcWtzReduced[0];
    KPS_OFFSCREEN& cur = ctx->rcWtzReduced[1];
    const bool across = ctx->lDirection == KPS_DIR_LEFT || ctx->lDirection == KPS_DIR_RIGHT;
    if (ctx->lFramesComposited == 0) {
        const MLong side = across ? w : h;
        const MLong r = KPS360_ReduceFactor(side, side, 80);
        const MLong rw = w / r, rh = h / r;
        if (rw < 4 || rh < 4)
            return KPS_ERR_PARAM;
        for (KPS_OFFSCREEN* rec : {&prev, &cur}) {
            // The plane is freed before the record is cleared, since clearing loses the pointer.
            // Both records get the same size, which is what later allows swapping the plane
            // pointers alone.
            KPS360_MemFree(rec->u.planar.pPlane[0]);
            *rec = KPS_OFFSCREEN{};
            rec->u32PixelArrayFormat = KPS_FMT_I420;
            rec->u.planar.i32Width[0] = rw;
            rec->u.planar.i32Height[0] = rh;
            rec->u.planar.i32LineBytes[0] = rw;
            rec->u.planar.pPlane[0] = static_cast<MByte*>(KPS360_MemAlloc(rw * rh));
        }
        if (prev.u.planar.pPlane[0] == nullptr || cur.u.planar.pPlane[0] == nullptr)
            return KPS_ERR_MEMORY;
        ctx->lWtzExtent = across ? w : h;
        if (ctx->lWtzFocal <= 0)
            ctx->lWtzFocal = ctx->lWtzRadius > 0 ? ctx->lWtzRadius : w;
        KPS360_Vert_GetZoomData(frame, &prev);
        return KPS_OK;
    }
    if (prev.u.planar.pPlane[0] == nullptr || cur.u.planar.pPlane[0] == nullptr)
        return KPS_ERR_MEMORY;
    KPS360_Vert_GetZoomData(frame, &cur);
    // KPS360_Vert_Match searches only positive shifts along the sweep, so for right and down the
    // new frame takes the part of A.
    const bool swapped = ctx->lDirection == KPS_DIR_RIGHT || ctx->lDirection == KPS_DIR_DOWN;
    const MRESULT rc = swapped ? KPS360_Vert_InitMatch(ctx, &cur, &prev)
                               : KPS360_Vert_InitMatch(ctx, &prev, &cur);
    // An error leaves the planes unswapped, so the previous frame remains the reference.
    if (rc >= KPS_ERR_MEMORY)
        return rc;
    // The new reduced frame becomes the reference, and the old buffer is overwritten by the next
    // frame.
    MByte* t = prev.u.planar.pPlane[0];
    prev.u.planar.pPlane[0] = cur.u.planar.pPlane[0];
    cur.u.planar.pPlane[0] = t;
    return rc;
}

// Recurses to the smallest level first, then refines on the way back. On return lWtzEstX and
// lWtzEstRow are in pixels of this level, and the caller doubles them for its own.
MRESULT KPS360_MatchLayer(
    KPS_CONTEXT* ctx, const MByte* a, const MByte* b, MLong W, MLong H, MLong workOffset)
{
    // The row estimate arrives in pixels of the next larger level. The column estimate needs no
    // halving because KPS360_Match starts it at 0.
    ctx->lWtzEstRow /= 2;
    if (W >= 64 && H >= 64) {
        const MLong w2 = W / 2, h2 = H / 2;
        if (workOffset + 2 * w2 * h2 <= ctx->lWtzAreaSize) {
            // The halved images sit at workOffset and deeper levels work behind them. Once the
            // recursion is back they are no longer needed, and SearchLevel reuses their space.
            MByte* a2 = HalfImage(a, W, H, W, KPS360_WtzAt(ctx, workOffset));
            MByte* b2 = HalfImage(b, W, H, W, a2 + w2 * h2);
            KPS360_MatchLayer(ctx, a2, b2, w2, h2, workOffset + 2 * w2 * h2);
        }
        ctx->lWtzEstX *= 2;
        ctx->lWtzEstRow *= 2;
        SearchLevel(ctx, a, b, W, H, 3, workOffset);
        return KPS_OK;
    }
    const MLong d = ctx->lWtzBandWidth == 160 || ctx->lWtzExtent == 160 ? 3 : 15;
    SearchLevel(ctx, a, b, W, H, d, workOffset);
    // Only the smallest level fits the tone, after its own search has aligned the images. Clearing
    // the switch limits this to one fit until KPS360_Match sets it again.
    if (ctx->bWtzToneSwitch) {
        ctx->bWtzToneSwitch = 0;
        FitTone(ctx, a, b, W, H, ctx->lWtzEstX, ctx->lWtzEstRow);
    }
    return KPS_OK;
}

// Expects the coarse row in lWtzEstRow and leaves the refined offset in lWtzDx and lWtzDy. B's
// planes are changed in place by the tone and chroma corrections; A's are only read.
MRESULT KPS360_Match(KPS_CONTEXT* ctx, MByte* const* A, MByte* const* B)
{
    if (ctx == nullptr || A == nullptr || B == nullptr || ctx->pCompositorWork == nullptr)
        return KPS_OK;
    const MLong L = ctx->lWtzLine, S = ctx->lWtzOverlap;
    // Memory from the fill offset on is scratch here; the fill itself is not moved.
    const MLong at = KPS360_WtzHeader(ctx)->lFill;
    const MLong w2 = L / 2, h2 = S / 2;
    ctx->lWtzEstX = 0;
    if (at + 2 * w2 * h2 <= ctx->lWtzAreaSize) {
        MByte* a2 = HalfImage(A[0], L, S, L, KPS360_WtzAt(ctx, at));
        MByte* b2 = HalfImage(B[0], L, S, L, a2 + w2 * h2);
        KPS360_MatchLayer(ctx, a2, b2, w2, h2, at + 2 * w2 * h2);
    }
    ctx->lWtzEstX *= 2;
    ctx->lWtzEstRow *= 2;
    const MByte* table = ctx->wtzTone[0];
    bool identity = true;
    for (MLong i = 0; i < 256 && identity; ++i)
        identity = table[i] == i;
    if (!identity)
        for (MLong i = 0; i < S * L; ++i)
            B[0][i] = table[B[0][i]];
    ctx->lWtzDx = ctx->lWtzEstX;
    ctx->lWtzDy = ctx->lWtzEstRow;
    if (ctx->bWtzChromaSwitch) {
        // The chroma planes have half the size, so the offsets are halved too.
        const Window o = OverlapAt(L / 2, S / 2, ctx->lWtzEstX / 2, ctx->lWtzEstRow / 2);
        if (o.cols > 0 && o.rows > 0) {
            MLong diff[2] = {0, 0};
            for (MLong p = 1; p <= 2; ++p) {
                int64_t sum = 0;
                for (MLong r = 0; r < o.rows; ++r)
                    for (MLong c = 0; c < o.cols; ++c)
                        sum += A[p][(o.ay + r) * w2 + o.ax + c] - B[p][(o.by + r) * w2 + o.bx + c];
                diff[p - 1] = MLong(sum / (o.rows * o.cols));
            }
            // The shifts are applied for both chroma planes or for neither: one mean difference of
            // 30 or more, or a refused luma fit, rules out both.
            if (Abs(diff[0]) < 30 && Abs(diff[1]) < 30 && !ctx->bWtzToneRefused) {
                for (MLong p = 1; p <= 2; ++p) {
                    // A shift of 5 maps 100 to 105 and 253 to 255. The table is written for a zero
                    // shift as well, which replaces any earlier content with the identity.
                    for (MLong i = 0; i < 256; ++i)
                        ctx->wtzTone[p][i] = Clip(i + diff[p - 1]);
                    if (diff[p - 1] != 0)
                        for (MLong i = 0; i < h2 * w2; ++i)
                            B[p][i] = ctx->wtzTone[p][B[p][i]];
                }
            }
        }
    }
    // Reset only now, since the chroma step above still reads the flag. The next overlap starts
    // with a fresh fit.
    ctx->bWtzToneRefused = 0;
    ctx->bWtzToneSwitch = 1;
    return KPS_OK;
}
