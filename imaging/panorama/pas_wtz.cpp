// Temp-file compositor: geometry and projection tables, the work area with its 16-line band
// and overlap images, and the order of work for each added picture of a horizontal sweep.
#include <cstdint>
#include <cstring>

#include "pas_rotate.h"
#include "pas_softfloat.h"
#include "pas_warp.h"
#include "pas_wtz.h"

namespace {

inline MLong Max(MLong a, MLong b) { return a > b ? a : b; }
inline MLong Min(MLong a, MLong b) { return a < b ? a : b; }

// R x atan(x / R) through the software float.
MLong ArcLength(MLong R, MLong x)
{
    // The cast to the unsigned MDWord would turn a negative x into a huge value. R must be above
    // 0; the start methods see to that by falling back to the picture width, which is at least 32.
    if (x <= 0)
        return 0;
    const PAS_FLOAT ratio = KPS360_FloatDivI(MDWord(x), MDWord(R));
    return KPS360_Float2Long(KPS360_FloatMulti(KPS360_Long2Float(R), KPS360_FastInvTan0(ratio)));
}

void FreeWork(KPS_CONTEXT* ctx)
{
    // The nulled pCompositorWork marks the compositor as not started: the add methods then return
    // KPS_ERR_PARAM and KPS360_WtzEnd returns at once.
    KPS360_MemFree(ctx->pCompositorWork);
    KPS360_MemFree(ctx->pWtzInvCos);
    KPS360_MemFree(ctx->pWtzTan);
    KPS360_MemFree(ctx->pWtzTurnScratch);
    ctx->pCompositorWork = nullptr;
    ctx->pWtzInvCos = ctx->pWtzTan = nullptr;
    ctx->pWtzTurnScratch = nullptr;
}

// Work area, tables and header for the geometry already in the context (L, W, K, S).
MRESULT Build(KPS_CONTEXT* ctx, MLong size, MLong extra, MLong* bandWidth)
{
    // The start methods must have stored line length, half width, overlap and radius before this
    // call. B is made even: S = 128 gives (1536 - 228) / 5 = 261, so 260. The last part of the
    // test below asks for at least one line between the leading and the trailing overlap.
    const MLong L = ctx->lWtzLine, K = ctx->lWtzHalf, S = ctx->lWtzOverlap;
    const MLong B = ((12 * S - 228) / 5) & ~1;
    // Pictures too small for an overlap of two band heights give no usable geometry.
    if (L < 32 || K < 2 || S < 32 || B < 2 || 2 * K - S <= S)
        return KPS_ERR_PARAM;
    ctx->lWtzBlockLines = B;
    FreeWork(ctx);
    // Replaces 128 bytes of the caller's size by the real header size.
    size += KPS_WTZ_HEADER_BYTES - 128;
    ctx->pCompositorWork = KPS360_MemAlloc(size + extra);
    ctx->pWtzInvCos = static_cast<MLong*>(KPS360_MemAlloc((K + 1) * 4));
    ctx->pWtzTan = static_cast<MLong*>(KPS360_MemAlloc((K + 1) * 4));
    ctx->pWtzTurnScratch = static_cast<MByte*>(KPS360_MemAlloc(256));
    if (ctx->pCompositorWork == nullptr || ctx->pWtzInvCos == nullptr || ctx->pWtzTan == nullptr
        || ctx->pWtzTurnScratch == nullptr) {
        FreeWork(ctx);
        return KPS_ERR_MEMORY;
    }
    // The recorded size includes extra, and AddHorizontal checks against it before placing the
    // closing overlap. The clear below leaves the extra bytes as they are.
    ctx->lWtzAreaSize = size + extra;
    std::memset(ctx->pCompositorWork, 0, size_t(size));
    std::memset(ctx->pWtzInvCos, 0, size_t(K + 1) * 4);
    std::memset(ctx->pWtzTan, 0, size_t(K + 1) * 4);
    KPS360_FillWarpTables(ctx->lWtzRadius, K, ctx->pWtzInvCos, ctx->pWtzTan);
    // C is the height the edge column can still fill, rounded down to 16; H takes about a tenth
    // off to leave room for vertical shifts. L = 1280 with an edge step of 81920 gives C = 1024, a
    // cut of 96 and H = 928.
    const MLong C = MLong((int64_t(L) * 65536) / ctx->pWtzInvCos[K]) & ~15;
    const MLong H = C - ((C / 10) & ~15);
    ctx->lWtzBandWidth = H;
    KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
    MByte* band = KPS360_WtzAt(ctx, KPS_WTZ_HEADER_BYTES);
    // The band is a 4:2:0 picture of 16 lines of L bytes: 16L luma and 4L for each chroma plane,
    // 24L together. lFill starts right behind it, as an offset into the work area where overlap
    // images are placed.
    hdr->lFill = 24 * L + KPS_WTZ_HEADER_BYTES;
    hdr->pBand[0] = band;
    hdr->pBand[1] = band + 16 * L;
    hdr->pBand[2] = band + 20 * L;
    hdr->lCleared = 0;
    // What the encoder sees is a window into the band, without a copy: the middle H columns, with
    // the stride still L. For L = 1280 and H = 928 it starts 176 bytes into a luma line and 88
    // into a chroma line.
    KPS_OFFSCREEN& r = hdr->rcBand;
    r.u32PixelArrayFormat = KPS_FMT_I420;
    r.u.planar.i32Width[0] = H;
    r.u.planar.i32Width[1] = r.u.planar.i32Width[2] = H / 2;
    r.u.planar.i32Height[0] = 16;
    r.u.planar.i32Height[1] = r.u.planar.i32Height[2] = 8;
    r.u.planar.i32LineBytes[0] = L;
    r.u.planar.i32LineBytes[1] = r.u.planar.i32LineBytes[2] = L / 2;
    r.u.planar.pPlane[0] = hdr->pBand[0] + (L - H) / 2;
    r.u.planar.pPlane[1] = hdr->pBand[1] + (L - H) / 4;
    r.u.planar.pPlane[2] = hdr->pBand[2] + (L - H) / 4;
    ctx->lWtzBandCount = 0;
    // Identity tables, which leave the tones unchanged until others are loaded.
    for (MLong p = 0; p < 3; ++p)
        for (MLong i = 0; i < 256; ++i)
            ctx->wtzTone[p][i] = MByte(i);
    if (bandWidth != nullptr)
        *bandWidth = H;
    return KPS_OK;
}

// Space the seam cut and the matcher take behind the two overlap images.
MLong JoinBytes(MLong L, MLong S) { return L * (24 + 3 * S + 2 * S + 8) + 4 * L + 256; }

// Lines j0 .. j1 - 1 in calls of B lines, with the overlap field 0.
MRESULT WarpRun(KPS_CONTEXT* ctx, KPS_OFFSCREEN* pic, MLong j0, MLong j1, MLong shift)
{
    ctx->lWtzOverlapField = 0;
    for (MLong j = j0; j < j1; j += ctx->lWtzBlockLines) {
        const MRESULT rc = KPS360_Warp(
            ctx, pic, 0, ctx->pWtzInvCos, ctx->pWtzTan, j, Min(j + ctx->lWtzBlockLines, j1), shift);
        if (rc != KPS_OK)
            return rc;
    }
    return KPS_OK;
}

// The last S lines into a new overlap A at the start offset.
MRESULT WarpTail(KPS_CONTEXT* ctx, KPS_OFFSCREEN* pic, MLong shift)
{
    // Setting lFill back places the new overlap over the old A, so the old one must be blended
    // before this call. The next picture takes lFill as the offset of its own overlap B.
    const MLong K = ctx->lWtzHalf, S = ctx->lWtzOverlap;
    KPS360_WtzHeader(ctx)->lFill = 24 * ctx->lWtzLine + KPS_WTZ_HEADER_BYTES;
    ctx->lWtzOverlapField = S;
    return KPS360_Warp(ctx, pic, 0, ctx->pWtzInvCos, ctx->pWtzTan, 2 * K - S, 2 * K, shift);
}

void OverlapPlanes(const KPS_CONTEXT* ctx, MLong offset, MByte** planes)
{
    // The planes lie back to back: S = 32 and L = 1280 put them at 0, 40960 and 51200 from offset,
    // 61440 bytes in total, which is the 3 * S * L / 2 used elsewhere.
    const MLong L = ctx->lWtzLine, S = ctx->lWtzOverlap;
    planes[0] = KPS360_WtzAt(ctx, offset);
    planes[1] = planes[0] + S * L;
    planes[2] = planes[1] + S * L / 4;
}

void UpdateCommon(KPS_CONTEXT* ctx, MLong n)
{
    // Narrows the rows that the pictures so far have in common. lWtzDx is the summed shift against
    // the first picture, so it compares directly with the earlier limits. With a band width of
    // 928, a shift of -12 raises the top to 12, and a later shift of 20 lowers the bottom to 908.
    const MLong dx = ctx->lWtzDx;
    if (n == 1) {
        if (dx < 0)
            ctx->lWtzCommonTop = -dx;
        else
            ctx->lWtzCommonBottom -= dx;
    } else {
        if (dx < 0)
            ctx->lWtzCommonTop = Max(ctx->lWtzCommonTop, -dx);
        if (dx >= 0)
            ctx->lWtzCommonBottom = Min(ctx->lWtzCommonBottom, ctx->lWtzBandWidth - dx);
    }
}

MRESULT Flush(KPS_CONTEXT* ctx)
{
    // Hands the 16-line window to the encoder, whose result 0 means success. The row counter is
    // not reset here; that is left to the callers.
    auto* enc = static_cast<KPS_ENCODER*>(ctx->pEncoder);
    if (enc == nullptr || enc->fnEncode == nullptr)
        return KPS_ERR_STRIP;
    return enc->fnEncode(&KPS360_WtzHeader(ctx)->rcBand, enc->pState) == 0 ? KPS_OK : KPS_ERR_STRIP;
}

// Copies rows [from, from + count) of overlap A into the band behind its counter.
void CopyOverlapRows(KPS_CONTEXT* ctx, MLong from, MLong count)
{
    // Copies full lines of L bytes, margins included. Chroma goes along on even band rows, so the
    // counter and from should both be even for chroma to match its luma rows. The caller keeps
    // lWtzBandCount + count within 16 and resets the counter itself.
    const MLong L = ctx->lWtzLine;
    KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
    MByte* A[3];
    OverlapPlanes(ctx, 24 * L + KPS_WTZ_HEADER_BYTES, A);
    for (MLong i = 0; i < count; ++i) {
        const MLong c = ctx->lWtzBandCount + i, r = from + i;
        std::memcpy(hdr->pBand[0] + c * L, A[0] + r * L, size_t(L));
        if ((c & 1) == 0) {
            std::memcpy(hdr->pBand[1] + (c / 2) * (L / 2), A[1] + (r / 2) * (L / 2), size_t(L / 2));
            std::memcpy(hdr->pBand[2] + (c / 2) * (L / 2), A[2] + (r / 2) * (L / 2), size_t(L / 2));
        }
    }
}

// The last picture: the band is completed from overlap A and its full blocks follow.
MRESULT FlushTail(KPS_CONTEXT* ctx)
{
    // With an empty band and S = 64, rows 0 to 15 of A fill the first block and the loop sends
    // rows 16 to 63 in three more. The counter is cleared before the loop because CopyOverlapRows
    // adds it to its target row.
    const MLong S = ctx->lWtzOverlap, c = ctx->lWtzBandCount;
    CopyOverlapRows(ctx, 0, 16 - c);
    MRESULT rc = Flush(ctx);
    ctx->lWtzBandCount = 0;
    for (MLong k = 0; rc == KPS_OK && k < (S - c) / 16 - 1; ++k) {
        CopyOverlapRows(ctx, 16 - c + 16 * k, 16);
        rc = Flush(ctx);
    }
    return rc;
}

// For a later picture: warp its first S lines as overlap B, join them with A kept from the
// previous picture, warp the middle, then store its last S lines as the new A. The first picture
// has nothing to join and only leaves an A behind.
MRESULT AddHorizontal(KPS_CONTEXT* ctx, KPS_OFFSCREEN* pic)
{
    const MLong L = ctx->lWtzLine, K = ctx->lWtzHalf, S = ctx->lWtzOverlap;
    const MLong B = ctx->lWtzBlockLines;
    const MLong n = ctx->lFramesComposited;
    const MLong start = 24 * L + KPS_WTZ_HEADER_BYTES;
    auto* overlaps = reinterpret_cast<KPS_OVERLAP*>(ctx->pFrameRecords);
    MRESULT rc;
    if (n > 0) {
        if (overlaps == nullptr)
            return KPS_ERR_MEMORY;
        // Must be read before the warp: it is the offset behind A, where B is about to be written.
        const MLong atB = KPS360_WtzHeader(ctx)->lFill;
        ctx->lWtzOverlapField = S;
        rc = KPS360_Warp(ctx, pic, 0, ctx->pWtzInvCos, ctx->pWtzTan, 0, S, 0);
        if (rc != KPS_OK)
            return rc;
        const KPS_OVERLAP& o = overlaps[n - 1];
        // The vertical shift adds up over the sweep, while the other one is set anew for each pair
        // as the deviation from the nominal distance 2K - S. With K = 296 and S = 128 that
        // distance is 464, so lefts of 470 and 4 give 2.
        ctx->lWtzDx += o.lSecondTop - o.lFirstTop;
        ctx->lWtzDy = o.lFirstLeft - o.lSecondLeft - (2 * K - S);
        MByte *A[3], *Bp[3];
        OverlapPlanes(ctx, start, A);
        OverlapPlanes(ctx, atB, Bp);
        // ColorTran comes first, so the blend works on the overlaps as it leaves them.
        rc = KPS360_ColorTran(ctx, A, Bp);
        if (rc == KPS_OK)
            rc = KPS360_LinearBlend(ctx, A, Bp);
        if (rc != KPS_OK)
            return rc;
        KPS360_WtzHeader(ctx)->lFill = start;
        rc = WarpRun(ctx, pic, S, 2 * K - S, ctx->lWtzDx);
        if (rc == KPS_OK)
            rc = WarpTail(ctx, pic, ctx->lWtzDx);
        if (rc != KPS_OK)
            return rc;
        UpdateCommon(ctx, n);
        KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
        // The last picture of a full circle also meets the first one. overlaps[n] is that closing
        // pair, and its shift is added like the others. WarpTail has just stored this picture's
        // tail in A, which is then blended with the saved start of the first picture.
        if (ctx->bFullCircle && ctx->lFrameCount == n + 1 && hdr->pFirstOverlap[0] != nullptr) {
            ctx->lWtzDy = 0;
            ctx->lWtzDx = overlaps[n].lSecondTop + ctx->lWtzDx - overlaps[n].lFirstTop;
            UpdateCommon(ctx, n + 1);
            KPS_OFFSCREEN first{};
            OverlapPlanes(ctx, hdr->lFill, Bp);
            // The turned first overlap goes behind A, so there must be 3 * S * L / 2 bytes left
            // from lFill on.
            if (hdr->lFill + 3 * S * L / 2 > ctx->lWtzAreaSize)
                return KPS_ERR_MEMORY;
            first.u.planar.pPlane[0] = Bp[0];
            first.u.planar.pPlane[1] = Bp[1];
            first.u.planar.pPlane[2] = Bp[2];
            (void)KPS360_RotateFirstOverlap(ctx, &first);
            hdr->lFill += 3 * S * L / 2;
            rc = KPS360_LinearBlend(ctx, A, Bp);
            if (rc != KPS_OK)
                return rc;
        }
        return KPS_OK;
    }
    ctx->lWtzDx = ctx->lWtzDy = 0;
    if (!ctx->bFullCircle || overlaps == nullptr || ctx->lFrameCount < 2) {
        rc = WarpRun(ctx, pic, 0, 2 * K - S, 0);
    } else {
        KPS_OVERLAP& o = overlaps[ctx->lFrameCount - 1];
        // A closing overlap wider than S is cut to its right-hand S columns on both sides. With S
        // = 128, a first range of 300 .. 500 becomes 372 .. 500. The change is written into the
        // context's own record.
        if (S < o.lFirstRight - o.lFirstLeft) {
            o.lFirstLeft = o.lFirstRight - S;
            o.lSecondLeft = o.lSecondRight - S;
        }
        const MLong c = Max(S, o.lSecondRight);
        rc = KPS_OK;
        MLong j = c;
        if (c + B <= 2 * K - S) {
            rc = WarpRun(ctx, pic, c, c + B, 0);
            j = c + B;
        }
        if (rc == KPS_OK && j < 2 * K - S)
            rc = WarpRun(ctx, pic, j, 2 * K - S, 0);
    }
    if (rc == KPS_OK)
        rc = WarpTail(ctx, pic, 0);
    // Nothing is cut off yet; UpdateCommon narrows this range with each later picture.
    ctx->lWtzCommonTop = 0;
    ctx->lWtzCommonBottom = ctx->lWtzBandWidth;
    return rc;
}

} // namespace

// Sets up a sweep to the left or right and passes vertical ones on. It must succeed before a
// picture is added.
MRESULT KPS360_WtzStart(KPS_CONTEXT* ctx, MLong* bandWidth)
{
    if (ctx == nullptr)
        return KPS_ERR_PARAM;
    if (ctx->lDirection == KPS_DIR_UP || ctx->lDirection == KPS_DIR_DOWN)
        return KPS360_WtzStart_Vert(ctx, bandWidth);
    const MLong Wp = ctx->lPictureWidth, Hp = ctx->lPictureHeight;
    if (Wp < 32 || Hp < 32)
        return KPS_ERR_PARAM;
    const MLong R = ctx->lRadius > 0 ? ctx->lRadius : Wp;
    ctx->lWtzRadius = R;
    // Picture columns become lines in this sweep, so the line length L comes from the height and
    // the sweep W from the width, both rounded down to 16.
    const MLong W = Wp & ~15, Q = (Wp / 16) * 4, L = Hp & ~15;
    ctx->lWtzSweep = W, ctx->lWtzQuarter = Q, ctx->lWtzLine = ctx->lWtzLine2 = L;
    // The overlap is the arc between a quarter of the width and the edge. With a picture width and
    // radius of 640, K is about 296 and K4 about 156; the difference of 140 rounds down to S =
    // 128.
    const MLong K = ArcLength(R, W / 2), K4 = ArcLength(R, Q);
    const MLong S = (K - K4) & ~15;
    ctx->lWtzHalf = K, ctx->lWtzOverlap = S;
    // One block serves several layouts in turn, so it takes the size of the largest.
    const MLong size
        = Max(Max(2 * W + (3 * W * L) / 2 + 68, L * (W + Q + 24) + (L + 2 * S) * 4 + 128),
            Max(L * (9 * S / 2 + 24) + 128, JoinBytes(L, S)));
    return Build(ctx, size, 200000, bandWidth);
}

MRESULT KPS360_WtzStart_Vert(KPS_CONTEXT* ctx, MLong* bandWidth)
{
    if (ctx == nullptr)
        return KPS_ERR_PARAM;
    const MLong Wp = ctx->lPictureWidth, Hp = ctx->lPictureHeight;
    if (Wp < 32 || Hp < 32)
        return KPS_ERR_PARAM;
    const MLong R = ctx->lRadius > 0 ? ctx->lRadius : Wp;
    ctx->lWtzRadius = R;
    // Here lines are picture rows, so L comes from the width and the sweep from the height. For a
    // height of 1000, e is 496 and the inner arc is taken at 496 - 250 = 246. The radius still
    // falls back to the width.
    const MLong L = Wp & ~15, W = Hp & ~15, Q = (Hp / 16) * 4, e = (Hp / 16) * 8;
    ctx->lWtzSweep = W, ctx->lWtzQuarter = Q, ctx->lWtzLine = ctx->lWtzLine2 = L;
    const MLong K = ArcLength(R, e), K4 = ArcLength(R, e - Hp / 4);
    const MLong S = (K - K4) & ~15;
    ctx->lWtzHalf = K, ctx->lWtzOverlap = S;
    const MLong size
        = Max(Max(L * (9 * S / 2 + 24) + 128, L * ((Hp / 4) * 5 + 24) + (L + 2 * S) * 4 + 128),
            JoinBytes(L, S));
    ctx->bWtzToneSwitch = 1;
    ctx->bWtzChromaSwitch = 1;
    ctx->bWtzToneRefused = 0;
    return Build(ctx, size, 0, bandWidth);
}

// Adds one picture of a vertical sweep. On a failure after the similarity step, lFill is put back
// and the picture count stays unchanged.
MRESULT KPS360_WtzAdd_Vert(KPS_CONTEXT* ctx, MLong preTurned, KPS_OFFSCREEN* pic)
{
    if (ctx == nullptr || pic == nullptr || ctx->pCompositorWork == nullptr)
        return KPS_ERR_PARAM;
    if (ctx->lDirection != KPS_DIR_UP && ctx->lDirection != KPS_DIR_DOWN)
        return KPS_ERR_PARAM;
    KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
    const MLong entry = hdr->lFill;
    const MLong L = ctx->lWtzLine, K = ctx->lWtzHalf, S = ctx->lWtzOverlap;
    const MLong B = ctx->lWtzBlockLines;
    const MLong n = ctx->lFramesComposited;
    const MLong start = 24 * L + KPS_WTZ_HEADER_BYTES;
    // Unlike in the horizontal sweep, the shift starts from 0 for each picture; the running sum is
    // kept in lWtzShiftTotal.
    ctx->lWtzDx = ctx->lWtzDy = 0;
    for (MLong p = 0; p < 3; ++p)
        for (MLong i = 0; i < 256; ++i)
            ctx->wtzTone[p][i] = MByte(i);
    // KPS_ERR_CANCEL does not stop the work here: the picture is still composited and counted, and
    // the code is returned at the end. A caller that gets it must not assume that the picture was
    // left out.
    const MRESULT similar = KPS360_Vert_SimilarMatch(ctx, pic);
    if (similar != KPS_OK && similar != KPS_ERR_CANCEL)
        return similar;
    auto* enc = static_cast<KPS_ENCODER*>(ctx->pEncoder);
    // The encoder state must begin with a KPS_OFFSCREEN pointer, which is set to the current
    // picture before lines are warped.
    if (enc != nullptr && enc->pState != nullptr)
        *static_cast<KPS_OFFSCREEN**>(enc->pState) = pic;
    auto warp = [&](MLong j0, MLong j1, MLong shift) {
        return KPS360_Warp(ctx, pic, preTurned, ctx->pWtzInvCos, ctx->pWtzTan, j0, j1, shift);
    };
    MRESULT rc = KPS_OK;
    MLong shift = 0;
    if (n > 0) {
        ctx->lWtzOverlapField = S;
        rc = warp(0, S, 0);
        if (rc == KPS_OK) {
            MByte *A[3], *Bp[3];
            OverlapPlanes(ctx, start, A);
            // B was written where lFill stood on entry, behind the A of the previous picture.
            OverlapPlanes(ctx, entry, Bp);
            KPS360_Match(ctx, A, Bp);
            rc = KPS360_Blend(ctx, A, Bp);
        }
        if (rc != KPS_OK) {
            hdr->lFill = entry;
            return rc;
        }
        // Read after the match and the blend, so the rest of the picture uses the shift that
        // stands in the context by then.
        shift = ctx->lWtzDx;
        hdr->lFill = start;
        ctx->lWtzOverlapField = 0;
        // Full blocks first, then the remainder. With K = 296, S = 128 and B = 260, one call
        // covers 128 .. 388 and the next step 388 .. 464.
        const MLong calls = ((K - S) * 2) / B;
        MLong j = S;
        for (MLong c = 0; rc == KPS_OK && c < calls && j + B <= 2 * K - S; ++c, j += B)
            rc = warp(j, j + B, shift);
        if (rc == KPS_OK && j < 2 * K - S)
            rc = warp(j, 2 * K - S, shift);
    } else {
        ctx->lWtzOverlapField = 0;
        MLong j = 0;
        for (MLong c = 0; rc == KPS_OK && c < (2 * K - S) / B; ++c, j += B)
            rc = warp(j, j + B, 0);
        if (rc == KPS_OK && j < 2 * K - S)
            rc = warp(j, 2 * K - S, 0);
    }
    if (rc == KPS_OK) {
        // The last S lines overwrite A, which has been blended by now, and wait there for the next
        // picture.
        hdr->lFill = start;
        ctx->lWtzOverlapField = S;
        rc = warp(2 * K - S, 2 * K, shift);
    }
    if (rc != KPS_OK) {
        hdr->lFill = entry;
        return rc;
    }
    // The sign works opposite to UpdateCommon: a positive shift cuts the top, a negative one the
    // bottom. With a band width of 928, a second picture at -6 lowers the bottom to 922, and a
    // third at 10 raises the top to 10.
    const MLong dx = ctx->lWtzDx;
    if (n == 0) {
        ctx->lWtzCommonTop = 0;
        ctx->lWtzCommonBottom = ctx->lWtzBandWidth;
        ctx->lWtzShiftTotal = 0;
    } else if (n == 1) {
        if (dx <= 0)
            ctx->lWtzCommonBottom += dx;
        else
            ctx->lWtzCommonTop = dx;
        ctx->lWtzShiftTotal += dx;
    } else {
        ctx->lWtzCommonTop = Max(ctx->lWtzCommonTop, dx);
        if (dx < 0)
            ctx->lWtzCommonBottom = Min(ctx->lWtzCommonBottom, ctx->lWtzBandWidth + dx);
        ctx->lWtzShiftTotal += dx;
    }
    ctx->lFramesComposited = n + 1;
    return similar;
}

// Adds one picture of a horizontal sweep. The pictures must come in sweep order, because the count
// so far selects both the tone table and the overlap record.
MRESULT KPS360_WtzAddBuffer_Temp_File(KPS_CONTEXT* ctx, KPS_OFFSCREEN* pic)
{
    if (ctx == nullptr || pic == nullptr || ctx->pCompositorWork == nullptr)
        return KPS_ERR_PARAM;
    if (ctx->lDirection != KPS_DIR_LEFT && ctx->lDirection != KPS_DIR_RIGHT)
        return KPS_ERR_PARAM;
    KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
    const MLong entry = hdr->lFill;
    const MLong n = ctx->lFramesComposited;
    // Each frame has three tables of 256 bytes, so frame 2 starts at byte 1536. Without stored
    // tables the ones already in the context stay in force.
    if (ctx->pFrameTables != nullptr && n < KPS_MAX_FRAMES)
        std::memcpy(ctx->wtzTone, ctx->pFrameTables + 768 * n, 768);
    auto* enc = static_cast<KPS_ENCODER*>(ctx->pEncoder);
    if (enc != nullptr && enc->pState != nullptr)
        *static_cast<KPS_OFFSCREEN**>(enc->pState) = pic;
    MRESULT rc = AddHorizontal(ctx, pic);
    if (rc == KPS_OK) {
        ctx->lFramesComposited = n + 1;
        // In temp-file mode the last picture also empties the band. In a full circle the closing
        // blend has used up A, so one flush is enough; otherwise the rows of A still have to
        // follow.
        if (n + 1 == ctx->lFrameCount && ctx->lModeCopy == KPS_MODE_TEMPFILE && enc != nullptr
            && n + 1 > 1)
            rc = ctx->bFullCircle ? Flush(ctx) : FlushTail(ctx);
    }
    if (rc != KPS_OK)
        hdr->lFill = entry;
    return rc;
}

void KPS360_WtzEnd(KPS_CONTEXT* ctx)
{
    if (ctx == nullptr || ctx->pCompositorWork == nullptr)
        return;
    // The pointers are nulled so that a second call does not free the reduced pictures twice.
    for (auto& r : ctx->rcWtzReduced) {
        KPS360_MemFree(r.u.planar.pPlane[0]);
        r.u.planar.pPlane[0] = nullptr;
    }
    // In temp-file mode the last add has already sent the remaining rows, so encoding them again
    // here would repeat them.
    if (ctx->lModeCopy == KPS_MODE_TEMPFILE || ctx->pEncoder == nullptr
        || ctx->lFramesComposited == 0)
        return;
    const MLong S = ctx->lWtzOverlap, c = ctx->lWtzBandCount;
    CopyOverlapRows(ctx, 0, 16 - c);
    if (Flush(ctx) != KPS_OK) {
        FreeWork(ctx);
        return;
    }
    ctx->lWtzBandCount = 0;
    // The band took the first 16 - c rows of A, so the blocks start behind them. With S = 64 and c
    // = 8, rows 0 to 7 complete the band, three blocks take rows 8 to 55, and the last 8 rows,
    // less than a block, are not encoded.
    for (MLong k = 0; k < (c + S - 16) / 16; ++k) {
        CopyOverlapRows(ctx, 16 - c + 16 * k, 16);
        if (Flush(ctx) != KPS_OK)
            return;
    }
}

// The context keeps the bare pointer, so the encoder must outlive the adds and KPS360_WtzEnd.
KPS_CONTEXT* KPS360_SetEncoder(KPS_CONTEXT* ctx, KPS_ENCODER* encoder)
{
    if (ctx != nullptr)
        ctx->pEncoder = encoder;
    return ctx;
}

KPS_ENCODER* KPS360_GetEncoder(const KPS_CONTEXT* ctx)
{
    return ctx == nullptr ? nullptr : static_cast<KPS_ENCODER*>(ctx->pEncoder);
}

KPS_CONTEXT* KPS360_GetEdge(KPS_CONTEXT* ctx, MLong* top, MLong* bottom)
{
    if (ctx == nullptr)
        return ctx;
    // A positive correction moves both limits up, the top no further than 0. A single frame has no
    // neighbour to limit it and gets the full line length, whatever the correction.
    MLong t = ctx->lWtzCommonTop, b = ctx->lWtzCommonBottom;
    const MLong T = ctx->lCorrectionTotal;
    if (T > 0) {
        t = Max(0, t - T);
        b -= T;
    }
    if (ctx->lFrameCount == 1) {
        t = 0;
        b = ctx->lWtzLine;
    }
    // The top rounds up and the bottom down, so the result stays inside the common rows. Limits of
    // 20 and 900 with a correction of 6 become 14 and 894, and then 16 and 880.
    if (top != nullptr)
        *top = (t + 15) & ~15;
    if (bottom != nullptr)
        *bottom = b & ~15;
    return ctx;
}

// Turns the saved start of the first picture from upright columns into lines of L, the layout of
// overlap A. Only the plane pointers of out are used, and they must have room for 3 * S * L / 2
// bytes.
MRESULT KPS360_RotateFirstOverlap(KPS_CONTEXT* ctx, KPS_OFFSCREEN* out)
{
    if (ctx == nullptr || out == nullptr || ctx->pCompositorWork == nullptr)
        return KPS_ERR_PARAM;
    KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
    const MLong entry = hdr->lFill;
    const MLong S = ctx->lWtzOverlap, L = ctx->lWtzLine;
    if (hdr->pFirstOverlap[0] == nullptr)
        return KPS_ERR_MEMORY;
    KPS_OFFSCREEN src{};
    src.u32PixelArrayFormat = KPS_FMT_I420;
    auto& q = src.u.planar;
    q.i32Width[0] = S, q.i32Width[1] = q.i32Width[2] = S / 2;
    q.i32Height[0] = L, q.i32Height[1] = q.i32Height[2] = L / 2;
    q.i32LineBytes[0] = S, q.i32LineBytes[1] = q.i32LineBytes[2] = S / 2;
    for (MLong p = 0; p < 3; ++p)
        q.pPlane[p] = hdr->pFirstOverlap[p];
    auto* scratch = static_cast<MByte*>(KPS360_MemAlloc(256));
    // The saved overlap is kept in this case, unlike after the turn, where it is released even if
    // the turn failed.
    if (scratch == nullptr) {
        hdr->lFill = entry;
        return KPS_ERR_MEMORY;
    }
    __tag_rect r = {0, 0, S, L};
    const MRESULT rc = KPS360_PASBlockRotate(&src,
        ctx->lDirection == KPS_DIR_RIGHT ? KPS_ROT_CCW90 : KPS_ROT_CW90, &r, out->u.planar.pPlane,
        scratch);
    KPS360_MemFree(scratch);
    // The three planes share one block, so freeing the first releases them. Nulling the pointers
    // makes the overlap single-use: a further call returns KPS_ERR_MEMORY, and AddHorizontal skips
    // the closing step.
    KPS360_MemFree(hdr->pFirstOverlap[0]);
    for (auto& p : hdr->pFirstOverlap)
        p = nullptr;
    if (rc != KPS_OK)
        hdr->lFill = entry;
    return rc;
}
