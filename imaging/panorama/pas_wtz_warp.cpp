// Line warp of the temp-file compositor: output line j of a picture is its cross-sweep line at
// cylinder angle (j - K) / R, taken between two source lines and stretched along its length by
// 1 / cos of the angle. Lines go into the 16-line band, the last M of a call into an overlap
// image reserved at the work area's fill offset.
#include <cstdint>
#include <cstring>

#include "pas_rotate.h"
#include "pas_wtz.h"

namespace {

constexpr MLong kOne = 65536;

inline MLong Abs(MLong v) { return v < 0 ? -v : v; }

// Source position along the sweep of output line j, in 24.8.
MLong SweepPosition(const KPS_CONTEXT* ctx, const MLong* tangent, MLong j)
{
    const MLong t = j - ctx->lWtzHalf;
    const MLong half = (ctx->lWtzSweep / 2) * 256;
    if (t >= 0)
        return half + tangent[t];
    const MLong x = half - tangent[-t];
    return x < 0 ? 0 : x;
}

// Position along the line of output pixel k, 16.16 (64-bit so that no size can overflow it).
inline int64_t LinePosition(MLong centre, MLong k, MLong shift, MLong step)
{
    // The line is stretched about its centre: with centre 320, shift 0 and step 81920 (1.25),
    // pixel 420 reads position 445.
    return int64_t(centre) * kOne + int64_t(k - centre - shift) * step;
}

// Interpolated source line between block rows r and r + 1.
void InterpolateLine(const MByte* row, MLong lineBytes, MLong fraction, MLong length, MByte* out)
{
    // Besides saving work, the copy avoids touching the following row, so the last row of a block
    // may be used when its fraction is 0.
    if (fraction == 0) {
        std::memcpy(out, row, size_t(length));
        return;
    }
    const MByte* next = row + lineBytes;
    // The fraction counts in 256ths: values 100 and 108 with fraction 64 give 102.
    for (MLong i = 0; i < length; ++i)
        out[i] = MByte(row[i] + (((next[i] - row[i]) * fraction) >> 8));
}

// Bilinear luma at a 16.16 position already known to be inside the line.
inline MByte LumaAt(const MByte* line, int64_t s)
{
    const MLong i = MLong(s >> 16);
    const MLong g = MLong(s & 0xFFFF);
    // On a whole position the right neighbour is not read, so the last pixel of a line is a valid
    // input.
    if (g == 0)
        return line[i];
    return MByte(line[i] + ((g * (line[i + 1] - line[i])) >> 16));
}

// Table index |t| limited to K - 1 (the window bounds).
inline MLong WindowIndex(MLong t, MLong last) { return Abs(t) > last ? last : Abs(t); }

// Rounds the picture record's sizes in place before a turn.
void RoundPicture(KPS_OFFSCREEN* pic)
{
    auto& q = pic->u.planar;
    auto& p = pic->u.packed;
    const MDWord f = pic->u32PixelArrayFormat;
    switch (f) {
    case KPS_FMT_I420:
    case KPS_FMT_YV12:
        // Luma sizes drop to multiples of 16 and chroma to half of that: a width of 1290 becomes
        // 1280 with 640 for chroma. The caller's record keeps the smaller sizes; rounding it again
        // changes nothing.
        q.i32Width[1] = q.i32Width[2] = (q.i32Width[0] / 16) * 8;
        q.i32Height[1] = q.i32Height[2] = (q.i32Height[0] / 16) * 8;
        q.i32Width[0] &= ~15, q.i32Height[0] &= ~15;
        break;
    case KPS_FMT_NV12:
    case KPS_FMT_NV21:
        q.i32Height[1] = (q.i32Height[0] / 16) * 8;
        q.i32Width[0] &= ~15, q.i32Height[0] &= ~15;
        // U and V alternate in one plane, so a chroma row has as many bytes as a luma row, while
        // the number of rows is halved.
        q.i32Width[1] = q.i32Width[0];
        break;
    case KPS_FMT_I422:
    case KPS_FMT_YV16:
        q.i32Width[0] &= ~15, q.i32Height[0] &= ~15;
        q.i32Width[1] = q.i32Width[2] = q.i32Width[0] / 2;
        q.i32Height[1] = q.i32Height[2] = q.i32Height[0];
        break;
    case KPS_FMT_NV16:
    case KPS_FMT_NV61:
        q.i32Width[0] &= ~15, q.i32Height[0] &= ~15;
        q.i32Width[1] = q.i32Width[0];
        q.i32Height[1] = q.i32Height[0];
        break;
    case KPS_FMT_YUYV:
    case KPS_FMT_YVYU:
    case KPS_FMT_UYVY:
    case KPS_FMT_VYUY:
    case 48:
    case KPS_FMT_BGR24:
    case 50:
    case 51:
    case KPS_FMT_BLOCK422:
        p.i32Width &= ~15, p.i32Height &= ~15;
        break;
    default:
        break;
    }
}

bool Packed(MDWord f) { return (f >= 34 && f <= 37) || (f >= 48 && f <= 51) || f == 64; }

// Sizes of the picture as the turn reads it: extent along the sweep and across it.
void PictureSize(const KPS_OFFSCREEN* pic, MLong* w, MLong* h)
{
    if (Packed(pic->u32PixelArrayFormat)) {
        *w = pic->u.packed.i32Width, *h = pic->u.packed.i32Height;
    } else {
        *w = pic->u.planar.i32Width[0], *h = pic->u.planar.i32Height[0];
    }
}

// The picture's planes hold at least `w` x `h` pixels as the block turn reads them (before
// its sizes are rounded in place).
bool Covers(const KPS_OFFSCREEN* pic, MLong w, MLong h)
{
    const auto& q = pic->u.planar;
    const auto& p = pic->u.packed;
    switch (pic->u32PixelArrayFormat) {
    case KPS_FMT_I420:
        return q.pPlane[0] != nullptr && q.pPlane[1] != nullptr && q.pPlane[2] != nullptr
            && q.i32Width[0] >= w && q.i32Height[0] >= h && q.i32LineBytes[0] >= w
            && q.i32LineBytes[1] >= w / 2 && q.i32LineBytes[2] >= w / 2 && q.i32Height[1] >= h / 2
            && q.i32Height[2] >= h / 2;
    case KPS_FMT_NV12:
    case KPS_FMT_NV21:
        // One chroma plane holds both components, hence two bytes for each pair of pixels.
        return q.pPlane[0] != nullptr && q.pPlane[1] != nullptr && q.i32Width[0] >= w
            && q.i32Height[0] >= h && q.i32LineBytes[0] >= w && q.i32LineBytes[1] >= 2 * (w / 2)
            && q.i32Height[1] >= h / 2;
    case KPS_FMT_NV16:
    case KPS_FMT_NV61:
        return q.pPlane[0] != nullptr && q.pPlane[1] != nullptr && q.i32Width[0] >= w
            && q.i32Height[0] >= h && q.i32LineBytes[0] >= w && q.i32LineBytes[1] >= 2 * (w / 2)
            && q.i32Height[1] >= h;
    // The chroma plane has as many rows as luma in the two formats above; the formats from here on
    // keep everything in one plane at two bytes a pixel.
    case KPS_FMT_YUYV:
    case KPS_FMT_UYVY:
        return p.pPixel != nullptr && p.i32Width >= w && p.i32Height >= h
            && p.i32LineBytes >= 2 * w;
    case KPS_FMT_BLOCK422: // units of 16 bytes for eight pixels
        // A started unit counts in full: 20 pixels need three units, 48 bytes.
        return p.pPixel != nullptr && p.i32Width >= w && p.i32Height >= h
            && p.i32LineBytes >= (w + 7) / 8 * 16;
    case KPS_FMT_BGR24:
        return p.pPixel != nullptr && p.i32Width >= w && p.i32Height >= h
            && p.i32LineBytes >= 3 * w;
    default:
        return false; // the turn reads no other layout
    }
}

// Turned source block: rows of line length, block row r = source line d + r.
struct Block {
    // The planes point either into the work area or into the caller's picture, so a Block owns
    // nothing. U and V share one line size.
    MByte* y;
    MByte* u;
    MByte* v;
    MLong line;  // luma line bytes
    MLong cline; // chroma line bytes
    MLong rows;
};

// Rectangle of source lines [d, e) of a picture for a direction.
bool LineRect(
    MLong direction, MLong d, MLong e, MLong sweep, MLong length, __tag_rect* r, MLong* rotation)
{
    switch (direction) {
    case KPS_DIR_LEFT:
        *r = {d, 0, e, length}, *rotation = KPS_ROT_CW90;
        return true;
    case KPS_DIR_RIGHT:
        *r = {sweep - e, 0, sweep - d, length}, *rotation = KPS_ROT_CCW90;
        return true;
    case KPS_DIR_UP:
        *r = {0, d, length, e}, *rotation = KPS_ROT_NONE;
        return true;
    case KPS_DIR_DOWN:
        *r = {0, sweep - e, length, sweep - d}, *rotation = KPS_ROT_180;
        return true;
    default:
        return false;
    }
}

} // namespace

// Warps output lines j0 up to but not including j1 of one picture. The first j1 - j0 - M lines go
// to the band and may reach the encoder; the last M are kept at the old fill offset as a 4:2:0
// image for matching. A picture that is not turned yet has its sizes rounded in place.
MRESULT KPS360_Warp(KPS_CONTEXT* ctx, KPS_OFFSCREEN* pic, MLong preTurned, const MLong* invCos,
    const MLong* tangent, MLong j0, MLong j1, MLong a)
{
    if (ctx == nullptr || pic == nullptr || invCos == nullptr || tangent == nullptr
        || ctx->pCompositorWork == nullptr)
        return KPS_ERR_PARAM;
    if (ctx->lWtzBandWidth & 1)
        return KPS_ERR_PARAM;
    KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
    const MLong L = ctx->lWtzLine, W = ctx->lWtzSweep, K = ctx->lWtzHalf;
    const MLong M = ctx->lWtzOverlapField;
    if (L <= 0 || W <= 0 || K <= 0 || j0 < 0 || j1 > 2 * K || j0 > j1 || M < 0 || j1 - j0 < M)
        return KPS_ERR_PARAM;
    if (ctx->lDirection < KPS_DIR_LEFT || ctx->lDirection > KPS_DIR_DOWN)
        return KPS_ERR_PARAM;
    const MLong entry = hdr->lFill;
    const MLong N = entry;
    // L * M bytes of luma and a quarter of that for each chroma plane.
    const MLong overlapBytes = 3 * L * M / 2;

    // Source window along the sweep.
    const MLong P = K - 1;
    // Only the source lines that this range of output lines can reach are turned. d is the first,
    // J the one after the last.
    const MLong t0 = j0 - K, t1 = j1 - K;
    MLong d, J;
    if (t0 < 0) {
        // One line of margin, then down to a multiple of 16: with W = 640 and a distance of 100
        // the window starts at 219, rounded to 208.
        const MLong v = W / 2 - (tangent[WindowIndex(t0, P)] >> 8) - 1;
        d = (v < 0 ? 0 : v) & ~15;
    } else {
        d = (W / 2 + (tangent[WindowIndex(t0, P)] >> 8) - 1) & ~15;
    }
    if (t1 < 0) {
        J = (W / 2 - (tangent[WindowIndex(t1, P)] >> 8) + 17) & ~15;
    } else {
        // The end leaves room for the second line of the interpolation and is rounded up: 320 +
        // 100 + 2 = 422 becomes 432, but never more than W.
        const MLong q = W / 2 + (tangent[WindowIndex(t1, P)] >> 8) + 2;
        J = q > W ? W : (q + 15) & ~15;
    }
    if (d < 0)
        d = 0;
    if (J > W)
        J = W;
    // Interpolation works between two lines, so a shorter window cannot be used.
    if (J - d < 2)
        return KPS_ERR_TRACK;

    // The block follows the overlap image, its line buffer follows the block.
    Block blk{};
    const MLong rows = J - d;
    // The overlap image, one line buffer and, if the picture still has to be turned, the block in
    // 4:2:0 must all fit behind the current fill.
    MLong need = N + overlapBytes + L;
    if (!preTurned)
        need += rows * L * 3 / 2;
    if (need > ctx->lWtzAreaSize)
        return KPS_ERR_MEMORY;
    MByte* base = KPS360_WtzAt(ctx, N + overlapBytes);
    MByte* lineBuf;
    if (preTurned) {
        // The picture already holds lines of length L as rows of a planar 4:2:0 image.
        const auto& q = pic->u.planar;
        if (q.i32Height[0] < J || q.i32Width[0] < L || q.pPlane[0] == nullptr
            || q.pPlane[1] == nullptr || q.pPlane[2] == nullptr || q.i32LineBytes[0] < L
            || q.i32LineBytes[1] < L / 2 || q.i32LineBytes[2] < L / 2 || q.i32Height[1] < J / 2
            || q.i32Height[2] < J / 2)
            return KPS_ERR_PARAM;
        // The picture is used where it lies, without a copy. d is a multiple of 16, so d / 2 is
        // the matching chroma row.
        blk = {q.pPlane[0] + d * q.i32LineBytes[0], q.pPlane[1] + (d / 2) * q.i32LineBytes[1],
            q.pPlane[2] + (d / 2) * q.i32LineBytes[2], q.i32LineBytes[0], q.i32LineBytes[1], rows};
        lineBuf = base;
    } else {
        blk = {base, base + rows * L, base + rows * L + rows * L / 4, L, L / 2, rows};
        lineBuf = base + rows * L * 3 / 2;
    }
    if (j0 == 0 && M != 0) {
        MLong pw, ph;
        PictureSize(pic, &pw, &ph);
        const MLong bpp = Packed(pic->u32PixelArrayFormat) ? 2 : 1;
        hdr->lWindow[0] = pw * bpp;
        hdr->lWindow[1] = rows;
        hdr->lWindow[2] = Packed(pic->u32PixelArrayFormat) ? pic->u.packed.i32LineBytes
                                                           : pic->u.planar.i32LineBytes[0];
        hdr->pWindow = blk.y;
    }
    if (!preTurned) {
        const bool across = ctx->lDirection <= KPS_DIR_RIGHT;
        const MLong needW = across ? W : L, needH = across ? L : W;
        // The check must see the sizes as delivered, hence its place before the rounding.
        if (!Covers(pic, needW, needH))
            return KPS_ERR_PARAM;
        RoundPicture(pic);
        __tag_rect r;
        MLong rotation;
        if (!LineRect(ctx->lDirection, d, J, W, L, &r, &rotation))
            return KPS_ERR_PARAM;
        MByte* planes[3] = {blk.y, blk.u, blk.v};
        const MRESULT rc = KPS360_PASBlockRotate(pic, rotation, &r, planes, ctx->pWtzTurnScratch);
        if (rc != KPS_OK)
            return rc;
    }
    // Only the overlap image is claimed, and only after the turn has succeeded, so the returns
    // above leave the fill as it was. The block and line buffer behind it stay scratch:
    // KPS360_Match begins its work at this offset.
    hdr->lFill = N + overlapBytes;

    const MLong V = L / 2;
    const int64_t limit = int64_t(L - 1) * kOne;
    // Picture samples go through the current tone tables on their way out. The fill values 255 and
    // 128 do not.
    const MByte* tY = ctx->wtzTone[0];
    const MByte* tU = ctx->wtzTone[1];
    const MByte* tV = ctx->wtzTone[2];
    // Lines into the band.
    for (MLong j = j0; j < j1 - M; ++j) {
        const MLong x = SweepPosition(ctx, tangent, j);
        const MLong p = x >> 8, f = x & 255;
        // The position must lie inside the turned block, and on its last line the fraction has to
        // be 0 because there is no following line to blend with.
        if (p < d || p > J - 1 || (p == J - 1 && f != 0))
            return KPS_ERR_TRACK;
        InterpolateLine(blk.y + (p - d) * blk.line, blk.line, f, L, lineBuf);
        const MLong step = invCos[Abs(j - K)];
        MByte* out = hdr->pBand[0] + ctx->lWtzBandCount * L;
        for (MLong k = 0; k < L; ++k) {
            const int64_t s = LinePosition(V, k, a, step);
            // Positions off the source line become white. Stopping short of L - 1 guarantees that
            // the right neighbour exists for the interpolation.
            out[k] = s < 0 || s >= limit ? 255 : tY[LumaAt(lineBuf, s)];
        }
        // Two luma lines share one chroma line, written with the odd one. Chroma takes the nearest
        // sample, without interpolation.
        if (j & 1) {
            const MLong crow = (ctx->lWtzBandCount / 2) * (L / 2);
            const MByte* bu = blk.u + ((p - d) / 2) * blk.cline;
            const MByte* bv = blk.v + ((p - d) / 2) * blk.cline;
            for (MLong k = 1; k < L; k += 2) {
                const int64_t s = LinePosition(V, k, a, step);
                const bool in = s >= 0 && s < limit;
                // The shift by 17 drops the 16 fraction bits and halves the position: 101.0 reads
                // chroma sample 50. Outside the line, 128 stands for no colour.
                hdr->pBand[1][crow + k / 2] = in ? tU[bu[s >> 17]] : 128;
                hdr->pBand[2][crow + k / 2] = in ? tV[bv[s >> 17]] : 128;
            }
        }
        // This moves the band count on, so it has to follow both the luma and the chroma writes of
        // the line, which use the count as their row.
        const MRESULT rc = KPS360_WtzBandStep(ctx, 1, ctx->lFrameCount > 1);
        if (rc != KPS_OK)
            return rc;
    }
    // Lines into the overlap image.
    MByte* oy = KPS360_WtzAt(ctx, N);
    MByte* ou = oy + L * M;
    MByte* ov = ou + L * M / 4;
    for (MLong j = j1 - M; j < j1; ++j) {
        const MLong m = j - (j1 - M);
        const MLong x = SweepPosition(ctx, tangent, j);
        const MLong p = x >> 8, f = x & 255;
        if (p < d || p > J - 1 || (p == J - 1 && f != 0))
            return KPS_ERR_TRACK;
        InterpolateLine(blk.y + (p - d) * blk.line, blk.line, f, L, lineBuf);
        const MLong step = invCos[Abs(j - K)];
        MByte* out = oy + m * L;
        for (MLong k = 0; k < L; ++k) {
            const int64_t s = LinePosition(V, k, a, step);
            // Unlike in the band loop, the last pixel of the line is accepted when it is hit
            // exactly.
            const bool in = s >= 0 && (s >> 16) < L && !((s >> 16) == L - 1 && (s & 0xFFFF));
            out[k] = in ? tY[LumaAt(lineBuf, s)] : 255;
        }
    }
    for (MLong plane = 0; plane < 2; ++plane) {
        MByte* dst = plane == 0 ? ou : ov;
        const MByte* table = plane == 0 ? tU : tV;
        for (MLong m = 0; m < M; m += 2) {
            const MLong j = j1 - M + m;
            // No range test is needed: the luma loop above has already accepted each of these
            // lines.
            const MLong p = SweepPosition(ctx, tangent, j) >> 8;
            const MByte* src = (plane == 0 ? blk.u : blk.v) + ((p - d) / 2) * blk.cline;
            const MLong step = invCos[Abs(j - K)];
            MByte* row = dst + (m / 2) * (L / 2);
            for (MLong k = 0; k + 1 < L; k += 2) {
                const int64_t s = LinePosition(V, k, a, step);
                row[k / 2] = s < 0 || (s >> 16) >= L ? 128 : table[src[s >> 17]];
            }
        }
    }
    return KPS_OK;
}

// Counts finished band lines and hands the band to the encoder once 16 are there. The lines must
// be written before the call, as the count selects the row to fill next.
MRESULT KPS360_WtzBandStep(KPS_CONTEXT* ctx, MLong lines, MLong flush)
{
    ctx->lWtzBandCount += lines;
    if (ctx->lWtzBandCount < 16)
        return KPS_OK;
    // The count restarts before the encoder runs, so it is 0 even after a failure.
    ctx->lWtzBandCount = 0;
    // A single picture is never flushed by the warp: its band rows are simply reused.
    if (!flush)
        return KPS_OK;
    auto* enc = static_cast<KPS_ENCODER*>(ctx->pEncoder);
    if (enc == nullptr || enc->fnEncode == nullptr)
        return KPS_ERR_STRIP;
    KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
    // The next lines overwrite the band, so the encoder has to be done with its rows when it
    // returns. Any result other than 0 is reported as KPS_ERR_STRIP.
    return enc->fnEncode(&hdr->rcBand, enc->pState) == 0 ? KPS_OK : KPS_ERR_STRIP;
}

// Warps output lines j0 to j1 of a horizontal sweep straight into a small upright 4:2:0 picture,
// without band, encoder or tone tables. The steps are: turn the picture so that its columns become
// rows, warp those, and turn the result back. The caller supplies the out planes, each large
// enough for its rows x e block or the halved size.
MRESULT KPS360_KPS_BlockWarp(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* pic, KPS_OFFSCREEN* out,
    MLong j0, MLong j1, MLong crop, MByte* scratch)
{
    if (ctx == nullptr || pic == nullptr || out == nullptr || ctx->pWtzInvCos == nullptr)
        return KPS_ERR_PARAM;
    const MDWord fmt = pic->u32PixelArrayFormat;
    MLong n, b;
    if ((fmt >= 16 && fmt <= 19) || fmt == 32 || fmt == 33 || fmt == 40 || fmt == 41) {
        // n is the height, which becomes the line length after the turn; b is the width, the
        // extent along the sweep.
        n = pic->u.planar.i32Height[0], b = pic->u.planar.i32Width[0];
    } else if ((fmt >= 34 && fmt <= 37) || fmt == 64) {
        n = pic->u.packed.i32Height, b = pic->u.packed.i32Width;
    } else {
        return KPS_ERR_PARAM;
    }
    const MLong K = ctx->lWtzHalf, W = ctx->lWtzSweep, H = ctx->lWtzBandWidth;
    const MLong* F = ctx->pWtzInvCos;
    const MLong* T = ctx->pWtzTan;
    // Asked with the picture's own sizes, this tests the planes, the line sizes and the format. It
    // narrows the formats accepted above to those Covers knows.
    if (!Covers(pic, b, n))
        return KPS_ERR_PARAM;
    // Sizes and line count must be even because the chroma planes are exact halves. A crop cannot
    // be taller than the picture.
    if (n < 2 || b < 2 || (n & 1) || (b & 1) || j0 < 0 || j1 > 2 * K || j0 >= j1 || ((j1 - j0) & 1)
        || (crop && (H > n || H < 0)))
        return KPS_ERR_PARAM;
    if (ctx->lDirection != KPS_DIR_LEFT && ctx->lDirection != KPS_DIR_RIGHT)
        return KPS_ERR_TRACK;
    const MLong rows = j1 - j0;
    const MLong e = crop ? H : n;
    // The out record's planes hold the warped block turned back: e x rows and halves.
    auto& o = out->u.planar;
    if (o.pPlane[0] == nullptr || o.pPlane[1] == nullptr || o.pPlane[2] == nullptr)
        return KPS_ERR_PARAM;
    // The turned 4:2:0 picture, one interpolated line of n bytes, and a tail passed on to the turn
    // as its last argument. A scratch buffer from the caller must be at least this large.
    const MLong workBytes = b * n * 3 / 2 + n + 256;
    MByte* work = scratch;
    if (work == nullptr) {
        work = static_cast<MByte*>(KPS360_MemAlloc(workBytes));
        if (work == nullptr)
            return KPS_ERR_MEMORY;
    }
    // The whole picture turned: b rows of n bytes, chroma b/2 rows of n/2.
    MByte* turned[3] = {work, work + b * n, work + b * n + b * n / 4};
    MByte* line = work + b * n * 3 / 2;
    __tag_rect all = {0, 0, b, n};
    MRESULT rc = KPS360_PASBlockRotate(pic,
        ctx->lDirection == KPS_DIR_LEFT ? KPS_ROT_CW90 : KPS_ROT_CCW90, &all, turned, line + n);
    // The warped lines are built in the out planes' storage, rows x n, then turned back.
    MByte* warped = nullptr;
    if (rc == KPS_OK) {
        // The warped lines get a buffer of their own; the out planes are first written by the
        // closing turn.
        warped = static_cast<MByte*>(KPS360_MemAlloc(rows * n * 3 / 2));
        if (warped == nullptr)
            rc = KPS_ERR_MEMORY;
    }
    if (rc == KPS_OK) {
        const MLong t0 = j0 - K, t1 = j1 - K;
        const MLong a0 = T[Abs(t0)] >> 8, a1 = T[Abs(t1)] >> 8;
        // Range of turned rows that may be read, with an even start: W = 640 and a distance of 100
        // give 220. The end is then limited to the width b.
        MLong first = t0 >= 0 ? (W / 2 + a0) & ~1 : (a0 < W / 2 ? (W / 2 - a0) & ~1 : 0);
        MLong u;
        if (t1 < 0) {
            u = (W / 2 - a1 + 3) & ~1;
        } else {
            const MLong q = W / 2 + a1 + 2;
            u = q > W ? W : (q + 1) & ~1;
        }
        MLong last = u < b + first ? u : b + first;
        if (last > b)
            last = b;
        if (first < 0)
            first = 0;
        const MLong G = ctx->lWtzLine / 2;
        const int64_t limit = int64_t(n - 1) * kOne;
        MByte* wy = warped;
        MByte* wu = warped + rows * n;
        MByte* wv = wu + rows * n / 4;
        for (MLong j = j0; j < j1; ++j) {
            MLong x = SweepPosition(ctx, T, j);
            MLong c = x >> 8, f = x & 255;
            // Where KPS360_Warp gives up on a position outside its block, this function moves it
            // to the nearest usable row, so the edge repeats.
            if (c < first)
                c = first, f = 0;
            if (c >= last - 1 && !(c == last - 1 && f == 0))
                c = last - 2 < first ? first : last - 2;
            // The last turned row has no successor to blend with.
            if (c + 1 >= b)
                f = 0;
            InterpolateLine(turned[0] + c * n, n, f, n, line);
            const MLong step = F[Abs(j - K)];
            MByte* dst = wy + (j - j0) * n;
            for (MLong k = 0; k < n; ++k) {
                // The stretch is centred on half of lWtzLine rather than half of n, and has no
                // shift.
                const int64_t s = int64_t(G) * kOne + int64_t(k - G) * step;
                dst[k] = s < 0 || s >= limit ? 255 : LumaAt(line, s);
            }
            if ((j & 1) && (j - j0) / 2 < rows / 2) {
                const MByte* su = turned[1] + (c / 2) * (n / 2);
                const MByte* sv = turned[2] + (c / 2) * (n / 2);
                MByte* du = wu + ((j - j0) / 2) * (n / 2);
                MByte* dv = wv + ((j - j0) / 2) * (n / 2);
                for (MLong k = 1; k < n; k += 2) {
                    const int64_t s = int64_t(G) * kOne + int64_t(k - G) * step;
                    const bool in = s >= 0 && s < limit;
                    du[k / 2] = in ? su[s >> 17] : 128;
                    dv[k / 2] = in ? sv[s >> 17] : 128;
                }
            }
        }
        // Turn the centred e bytes of every warped line back upright.
        KPS_OFFSCREEN blk{};
        blk.u32PixelArrayFormat = KPS_FMT_I420;
        auto& q = blk.u.planar;
        // The temporary record describes e bytes out of each warped line while the line size stays
        // n, so the crop needs no copy.
        q.i32Width[0] = e, q.i32Width[1] = q.i32Width[2] = e / 2;
        q.i32Height[0] = rows, q.i32Height[1] = q.i32Height[2] = rows / 2;
        q.i32LineBytes[0] = n, q.i32LineBytes[1] = q.i32LineBytes[2] = n / 2;
        // The cropped part is centred: n = 480 and e = 320 skip 80 luma and 40 chroma bytes in
        // each line.
        q.pPlane[0] = wy + (n - e) / 2;
        q.pPlane[1] = wu + (n - e) / 4;
        q.pPlane[2] = wv + (n - e) / 4;
        __tag_rect r = {0, 0, e, rows};
        // The opposite rotation to the first turn brings the lines back to columns.
        rc = KPS360_PASBlockRotate(&blk,
            ctx->lDirection == KPS_DIR_LEFT ? KPS_ROT_CCW90 : KPS_ROT_CW90, &r, o.pPlane, line + n);
        out->u32PixelArrayFormat = KPS_FMT_I420;
        // The result is rows wide and e high with no padding between lines. These fields are set
        // even when the turn failed, so the return code decides whether the planes can be used.
        o.i32Width[0] = rows, o.i32Width[1] = o.i32Width[2] = rows / 2;
        o.i32Height[0] = e, o.i32Height[1] = o.i32Height[2] = e / 2;
        o.i32LineBytes[0] = rows, o.i32LineBytes[1] = o.i32LineBytes[2] = rows / 2;
    }
    KPS360_MemFree(warped);
    // Only a work buffer allocated here is released; a scratch buffer remains the caller's.
    if (scratch == nullptr)
        KPS360_MemFree(work);
    return rc;
}
