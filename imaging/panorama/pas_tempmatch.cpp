// Strip matching of temp-file mode: each pair of stored overlap strips is matched coarse to
// fine (reduced for a target of 80 pixels, then half size, then the strips themselves), and the
// strips' placement turns the strip offsets into frame offsets.
#include "pas_tempmatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "pas_match.h"
#include "pas_quickview.h"
#include "pas_wtz.h"

namespace {

MLong W0(const KPS_OFFSCREEN* f) { return f->u.planar.i32Width[0]; }
MLong H0(const KPS_OFFSCREEN* f) { return f->u.planar.i32Height[0]; }

// Image, gradient and contrast of one side at one size, in the arena: a planar 4:2:0 image
// (all three planes, for the cut-out reduction), of which the strips' reduction fills the
// luminance.
struct Level {
    KPS_OFFSCREEN rec{};
    MByte* pixels = nullptr;
    MByte* grad = nullptr;
    MShort* con = nullptr;
    MByte* skip = nullptr; // non-zero where the warp's fill reaches the gradient or contrast

    bool Take(MLong w, MLong h, bool contrast)
    {
        pixels = static_cast<MByte*>(KPS360_MemAlloc(w * h * 3 / 2 + 4));
        grad = static_cast<MByte*>(KPS360_MemAlloc(w * h));
        con = contrast ? static_cast<MShort*>(KPS360_MemAlloc(2 * w * h)) : nullptr;
        skip = static_cast<MByte*>(KPS360_MemAlloc(w * h));
        KPS360_SetPlanar420(&rec, w, h, w, pixels);
        return pixels != nullptr && grad != nullptr && (!contrast || con != nullptr)
            && skip != nullptr;
    }
    // Marks the pixels whose 3 x 3 neighbourhood holds any of the block warp's white fill, for
    // pixels of p x p picture pixels from output line j0 on (see KPS360_WarpFillSkip).
    void SkipFill(const KPS_CONTEXT* ctx, MLong j0, MLong p, MLong n)
    {
        KPS360_WarpFillSkip(ctx, j0, p, n, W0(&rec), H0(&rec), skip);
    }
    void Measure(const KPS_OFFSCREEN* src)
    {
        KPS360_GetGradImage(src, grad);
        if (con != nullptr) {
            KPS360_GetCorrelImage(src, con);
        }
    }
    // Reduces the strip to this level's size (a strip of this size is used as it is).
    void Prepare(const KPS_OFFSCREEN* strip)
    {
        if (W0(strip) == W0(&rec) && H0(strip) == H0(&rec)) {
            Measure(strip);
            return;
        }
        KPS360_GetZoomData(strip, &rec);
        Measure(&rec);
    }
    // The later strip reduced from its column `shift` on, into w columns of f (w f <= the
    // strip's width - shift): a coarse grid moved by shift / f of a coarse column.
    void PrepareShifted(const KPS_OFFSCREEN* strip, MLong shift, MLong f, MLong w)
    {
        KPS_OFFSCREEN moved = *strip;
        moved.u.planar.pPlane[0] += shift;
        moved.u.planar.i32Width[0] = w * f;
        KPS360_SetPlanar420(&rec, w, H0(&rec), w, pixels);
        KPS360_GetZoomData(&moved, &rec);
        Measure(&rec);
    }
    // n x n block means of an image from (n x0, n y0) on.
    void CutOut(const KPS_OFFSCREEN* image, MLong x0, MLong y0, MLong n)
    {
        const MLong at[2] = {x0, y0};
        KPS360_GetZoomData_ForCutOut_TempFile(image, &rec, at, n);
        Measure(&rec);
    }
    ~Level()
    {
        KPS360_MemFree(pixels);
        KPS360_MemFree(grad);
        KPS360_MemFree(con);
        KPS360_MemFree(skip);
    }
};

void progress(const KPS_CONTEXT* ctx, MLong value)
{
    if (ctx->fnProgress != nullptr) {
        (void)ctx->fnProgress(value, ctx->pUserData);
    }
}

void free_strips(KPS_CONTEXT* ctx, MLong count)
{
    auto** strips = static_cast<KPS_OFFSCREEN**>(ctx->pOverlapCopies);
    if (strips == nullptr) {
        return;
    }
    for (MLong i = 0; i < 2 * count; ++i) {
        if (strips[i] != nullptr) {
            KPS360_MemFree(strips[i]);
            strips[i] = nullptr;
        }
    }
}

// Mean absolute gradient difference over the overlap of A (wa x ha) and B (wb x hb) when column
// 0 of B lies on column x of A and row r of A shows row r + y of B; 1000 without an overlap.
// Pixels whose skip byte is non-zero on either side take no part.
MLong OverlapQuality(const MByte* a, MLong wa, MLong ha, const MByte* b, MLong wb, MLong hb,
    MLong x, MLong y, const MByte* skipA, const MByte* skipB)
{
    const MLong c0 = std::max<MLong>(0, x), c1 = std::min(wa, x + wb);
    const MLong r0 = std::max<MLong>(0, -y), r1 = std::min(ha, hb - y);
    if (c1 <= c0 || r1 <= r0) {
        return 1000;
    }
    MLong sum = 0, n = 0;
    for (MLong r = r0; r < r1; ++r) {
        for (MLong c = c0; c < c1; ++c) {
            const MLong ia = r * wa + c, ib = (r + y) * wb + c - x;
            if (skipA[ia] != 0 || skipB[ib] != 0) {
                continue;
            }
            sum += std::abs(MLong(a[ia]) - MLong(b[ib]));
            ++n;
        }
    }
    return n == 0 ? 1000 : sum / n;
}

bool ClosingFormat(MDWord f)
{
    return (f >= 16 && f <= 19) || (f >= 32 && f <= 37) || f == 40 || f == 41 || f == 64;
}

} // namespace

void KPS360_WarpFillSkip(
    const KPS_CONTEXT* ctx, MLong j0, MLong p, MLong n, MLong w, MLong h, MByte* skip)
{
    if (skip == nullptr || w <= 0 || h <= 0) {
        return;
    }
    std::memset(skip, 0, static_cast<size_t>(w * h));
    const MLong K = ctx->lWtzHalf, G = ctx->lWtzLine / 2;
    if (ctx->pWtzInvCos == nullptr || K <= 0 || p <= 0 || n < 2) {
        return;
    }
    // The fill rows at either end of column x's lines: the warp writes 255 where the luminance
    // position G + (k - G) F of row k falls below 0 or from n - 1 on. Which way up the strips
    // lie is not assumed: both ends take the larger of the two fills.
    const int64_t limit = int64_t(n - 1) * 65536;
    const auto fill = [&](MLong x) {
        MLong most = 0;
        for (MLong j = j0 + p * x; j < j0 + p * (x + 1); ++j) {
            const int64_t F = ctx->pWtzInvCos[std::clamp<MLong>(std::abs(j - K), 0, K)];
            const auto pos = [&](MLong k) { return int64_t(G) * 65536 + int64_t(k - G) * F; };
            MLong t = 0, b = 0;
            while (t < n && pos(t) < 0) {
                ++t;
            }
            while (b < n - t && pos(n - 1 - b) >= limit) {
                ++b;
            }
            most = std::max({most, t, b});
        }
        return most;
    };
    // A pixel is left out when a pixel of its 3 x 3 neighbourhood covers a fill row.
    for (MLong x = 0; x < w; ++x) {
        MLong m = fill(x);
        if (x > 0) {
            m = std::max(m, fill(x - 1));
        }
        if (x + 1 < w) {
            m = std::max(m, fill(x + 1));
        }
        for (MLong y = 0; y < h; ++y) {
            const MLong above = std::max<MLong>(0, y - 1), below = std::min(h - 1, y + 1);
            if (p * above < m || p * (below + 1) > n - m) {
                skip[y * w + x] = 1;
            }
        }
    }
}

MRESULT KPS360_GetFirstOverlap(
    KPS_CONTEXT* ctx, const KPS_OFFSCREEN* warped, MLong column, MLong offset, MLong width)
{
    if (ctx == nullptr || warped == nullptr || ctx->pCompositorWork == nullptr) {
        return KPS_ERR_PARAM;
    }
    // The first picture's leading overlap as the compositor keeps it: S wide, L high.
    const MLong S = ctx->lWtzOverlap, L = ctx->lWtzLine;
    auto* block = static_cast<MByte*>(KPS360_MemAlloc(S * L * 3 / 2));
    if (block == nullptr) {
        return KPS_ERR_MEMORY;
    }
    std::memset(block, 128, static_cast<size_t>(S * L * 3 / 2));
    MByte* planes[3] = {block, block + S * L, block + S * L + (S / 2) * (L / 2)};
    const auto& w = warped->u.planar;
    column = std::clamp<MLong>(column & ~1, 0, w.i32Width[0]);
    width = std::min({width, S, w.i32Width[0] - column}) & ~1;
    for (MLong r = 0; width > 0 && r + 1 < w.i32Height[0]; r += 2) {
        const MLong d = offset + r;
        if (d < 0 || d + 1 >= L) {
            continue;
        }
        for (MLong k = 0; k < 2; ++k) {
            std::memcpy(planes[0] + (d + k) * S,
                w.pPlane[0] + static_cast<ptrdiff_t>(r + k) * w.i32LineBytes[0] + column,
                static_cast<size_t>(width));
        }
        for (MLong c = 1; c < 3; ++c) {
            std::memcpy(planes[c] + (d / 2) * (S / 2),
                w.pPlane[c] + static_cast<ptrdiff_t>(r / 2) * w.i32LineBytes[c] + column / 2,
                static_cast<size_t>(width / 2));
        }
    }
    KPS_WTZ_HEADER* hdr = KPS360_WtzHeader(ctx);
    KPS360_MemFree(hdr->pFirstOverlap[0]);
    for (MLong c = 0; c < 3; ++c) {
        hdr->pFirstOverlap[c] = planes[c];
    }
    return KPS_OK;
}

namespace {

// The closing seam of a full circle: the trailing strips of the last frames (from frame 9 on)
// against the first frame warped onto the cylinder. Sets dx, dy of the closing pair, the frame
// count to the closing frame's and the first frame's closing overlap; the flag is cleared when
// the closure is refused.
MRESULT CloseCircle(
    KPS_CONTEXT* ctx, const KPS_OFFSCREEN* first, MLong d, MLong h, MLong* dx, MLong* dy)
{
    auto** strips = static_cast<KPS_OFFSCREEN**>(ctx->pOverlapCopies);
    MLong count = ctx->lFrameCount;
    const MLong f = KPS360_ReduceFactor(d, h, 80);
    const MLong c = ctx->lStripPlacement;
    const MLong u = c - d;
    const MLong K = ctx->lWtzHalf;
    const MDWord fmt = first->u32PixelArrayFormat;
    const bool packed = (fmt >= 34 && fmt <= 37) || (fmt >= 48 && fmt <= 51) || fmt == 64;
    const MLong n = packed ? first->u.packed.i32Height : first->u.planar.i32Height[0];
    // The first frame's projected lines 0 .. 2K - 1, upright (2K wide, n high).
    const MLong ww = 2 * K;
    auto* warpedBlock = static_cast<MByte*>(KPS360_MemAlloc(ww * n * 3 / 2));
    if (warpedBlock == nullptr) {
        return KPS_ERR_MEMORY;
    }
    struct Release {
        MByte* p;
        ~Release() { KPS360_MemFree(p); }
    } release{warpedBlock};
    std::memset(warpedBlock, 0, static_cast<size_t>(ww * n * 3 / 2));
    KPS_OFFSCREEN warped{};
    warped.u.planar.pPlane[0] = warpedBlock;
    warped.u.planar.pPlane[1] = warpedBlock + ww * n;
    warped.u.planar.pPlane[2] = warpedBlock + ww * n + (ww / 2) * (n / 2);
    const MLong direction = ctx->lDirection;
    ctx->lDirection = KPS_DIR_LEFT;
    const MRESULT warpedRc = KPS360_KPS_BlockWarp(ctx, first, &warped, 0, ww, 0, nullptr);
    ctx->lDirection = direction;
    if (warpedRc != KPS_OK) {
        return warpedRc;
    }
    const MLong start = ctx->lMatchProgress[0], end = ctx->lMatchProgress[1];
    progress(ctx, start + (3 * (end - start)) / 5);
    // Coarse level: the strips reduced by f, the warped frame by 2 f (it is full size).
    const MLong cwA = d / f, ch = h / f;
    const MLong cwB = W0(&warped) / (2 * f);
    Level coarse;
    Level first_coarse;
    if (cwA < 4 || ch < 4 || cwB < cwA || !coarse.Take(cwA, ch, true)
        || !first_coarse.Take(cwB, ch, true)) {
        return KPS_ERR_MEMORY;
    }
    first_coarse.CutOut(&warped, 0, 0, 2 * f);
    // The fill the warp wrote beyond the pictures takes no part: the strips are the last output
    // lines of their frames, the warped first frame all of its lines.
    const MLong jA = 2 * K - 2 * d, n1 = H0(&warped);
    coarse.SkipFill(ctx, jA, 2 * f, 2 * h);
    first_coarse.SkipFill(ctx, 0, 2 * f, n1);
    MLong best = 1000, closing = count, bx = 0, by = 0;
    for (MLong k = count; k >= 10; --k) {
        const KPS_OFFSCREEN* strip = strips[2 * (k - 1)];
        if (strip == nullptr) {
            continue;
        }
        coarse.Prepare(strip);
        MLong x = 0, yp = 0;
        (void)KPS360_PASMatch(coarse.grad, first_coarse.grad, coarse.con, first_coarse.con, cwA, ch,
            cwB, ch, &x, &yp, 0, 1, 1, 0, coarse.skip, first_coarse.skip);
        const MLong y = -yp;
        if (k == count && x < 0
            && (x < cwA - cwB || 6 * (d + std::abs(x) * f - dx[count - 2]) >= c)) {
            --count; // the last frame reaches too far into the first: not a candidate
            closing = count;
            continue;
        }
        const MLong q = OverlapQuality(
            coarse.grad, cwA, ch, first_coarse.grad, cwB, ch, x, y, coarse.skip, first_coarse.skip);
        if (q < best) {
            best = q;
            closing = k;
            bx = x;
            by = y;
        }
    }
    if (best >= 1000) {
        ctx->bFullCircle = 0;
        return KPS_OK;
    }
    const KPS_OFFSCREEN* strip = strips[2 * (closing - 1)];
    MLong x = bx, y = by;
    // Refined at a quarter of full size (f of 3 and more), then at the strips' size, against
    // the warped frame cut out where the strip begins when it lies inside the frame.
    const auto refine = [&](MLong w, MLong hh, MLong reduce, MLong radius) {
        Level a;
        Level b;
        if (!a.Take(w, hh, false) || !b.Take(w, hh, false)) {
            return false;
        }
        a.Prepare(strip);
        const MLong x0 = x < 0 ? -x : 0;
        b.CutOut(&warped, x0, 0, reduce);
        a.SkipFill(ctx, jA, reduce, 2 * h);
        b.SkipFill(ctx, reduce * x0, reduce, n1);
        MLong sx = x < 0 ? 0 : x;
        (void)KPS360_CoarseMatch(a.grad, b.grad, w, hh, w, &sx, &y, radius, radius, a.skip, b.skip);
        x = x < 0 ? x + sx : sx;
        return true;
    };
    if (f >= 3) {
        x = x * f / 2;
        y = y * f / 2;
        if (!refine(d / 2, h / 2, 4, f / 2)) {
            return KPS_ERR_MEMORY;
        }
    }
    if (f > 1) {
        x *= 2;
        y *= 2;
    }
    if (!refine(d, h, 2, 2)) {
        return KPS_ERR_MEMORY;
    }
    if (u + x < 0) {
        ctx->bFullCircle = 0;
        return KPS_OK;
    }
    dx[closing - 1] = u + x;
    dy[closing - 1] = y;
    ctx->lFrameCount = closing;
    const MLong cc = c - dx[closing - 1];
    return KPS360_GetFirstOverlap(
        ctx, &warped, d < cc ? 2 * (cc - d) : 0, (ctx->lPictureHeight - H0(&warped)) / 2, 2 * d);
}

} // namespace

MRESULT KPS360_InitMatch_PanoramaMode_Temp_File(
    KPS_CONTEXT* ctx, const KPS_OFFSCREEN* first, MLong* dx, MLong* dy, MLong vertical)
{
    if (ctx == nullptr || dx == nullptr || dy == nullptr || ctx->pOverlapCopies == nullptr) {
        return KPS_ERR_PARAM;
    }
    const MLong count = ctx->lFrameCount;
    auto** strips = static_cast<KPS_OFFSCREEN**>(ctx->pOverlapCopies);
    const MLong pairs = count - 1;
    for (MLong i = 0; i < 2 * pairs; ++i) {
        if (strips[i] == nullptr || W0(strips[i]) != W0(strips[0])
            || H0(strips[i]) != H0(strips[0])) {
            return KPS_ERR_PARAM;
        }
    }
    const MLong c = ctx->lStripPlacement;
    MLong travel = vertical != 0 ? -c : c;
    if (pairs > 0) {
        const MLong d = W0(strips[0]);
        const MLong h = H0(strips[0]);
        const MLong f = KPS360_ReduceFactor(d, h, 80);
        const MLong u = vertical != 0 ? d - c : c - d;
        const MLong cw = d / f;
        const MLong ch = h / f;
        if (cw < 4 || ch < 4) {
            return KPS_ERR_PARAM;
        }
        Level coarse[2];
        Level half[2];
        Level full[2];
        Level moved;
        for (int s = 0; s < 2; ++s) {
            if (!coarse[s].Take(cw, ch, true) || (f > 2 && !half[s].Take(d / 2, h / 2, false))
                || !full[s].Take(d, h, false)) {
                return KPS_ERR_MEMORY;
            }
        }
        if (f > 1 && vertical == 0 && !moved.Take(cw, ch, true)) {
            return KPS_ERR_MEMORY;
        }
        // The earlier frame's strip holds its last output lines, the later frame's its first:
        // the fill the warp wrote beyond the picture at their outer ends takes no part.
        const MLong K = ctx->lWtzHalf;
        const MLong jA = 2 * K - 2 * d;
        coarse[0].SkipFill(ctx, jA, 2 * f, 2 * h);
        coarse[1].SkipFill(ctx, 0, 2 * f, 2 * h);
        if (f > 2) {
            half[0].SkipFill(ctx, jA, 4, 2 * h);
            half[1].SkipFill(ctx, 0, 4, 2 * h);
        }
        full[0].SkipFill(ctx, jA, 2, 2 * h);
        full[1].SkipFill(ctx, 0, 2, 2 * h);
        for (MLong i = 0; i < pairs; ++i) {
            const KPS_OFFSCREEN* a = strips[2 * i];
            const KPS_OFFSCREEN* b = strips[2 * i + 1];
            coarse[0].Prepare(a);
            coarse[1].Prepare(b);
            MLong x = 0;
            MLong yp = 0;
            MLong best
                = KPS360_PASMatch(coarse[0].grad, coarse[1].grad, coarse[0].con, coarse[1].con, cw,
                    ch, cw, ch, &x, &yp, vertical, 1, 0, 0, coarse[0].skip, coarse[1].skip);
            // The same search on the later strip's coarse grid moved by 1 .. f - 1 strip columns:
            // a true offset between two coarse columns puts the fine structure out of step in
            // both, and no column near it scores. A moved grid wins only by a higher score.
            MLong shift = 0;
            for (MLong s = 1; vertical == 0 && s < f; ++s) {
                const MLong wb = (d - s) / f;
                if (wb < 4) {
                    break;
                }
                moved.PrepareShifted(b, s, f, wb);
                moved.SkipFill(ctx, 2 * s, 2 * f, 2 * h);
                MLong mx = 0;
                MLong myp = 0;
                const MLong score
                    = KPS360_PASMatch(coarse[0].grad, moved.grad, coarse[0].con, moved.con, cw, ch,
                        wb, ch, &mx, &myp, vertical, 1, 0, 0, coarse[0].skip, moved.skip);
                if (score > best) {
                    best = score;
                    x = mx;
                    yp = myp;
                    shift = s;
                }
            }
            MLong y = -yp;
            // In strip columns: column c of the earlier strip shows column c - (f x - shift)
            // of the later one.
            x = f * x - shift;
            if (f > 2) {
                x = x / 2;
                y = y * f / 2;
                half[0].Prepare(a);
                half[1].Prepare(b);
                (void)KPS360_CoarseMatch(half[0].grad, half[1].grad, d / 2, h / 2, d / 2, &x, &y,
                    f / 2, f / 2, half[0].skip, half[1].skip);
            }
            if (f > 2) {
                x *= 2;
                y *= 2;
            } else if (f > 1) {
                y *= 2;
            }
            full[0].Prepare(a);
            full[1].Prepare(b);
            (void)KPS360_CoarseMatch(
                full[0].grad, full[1].grad, d, h, d, &x, &y, 1, 1, full[0].skip, full[1].skip);
            dy[i] = y;
            dx[i] = u + x;
            travel += u + x;
        }
    }
    ctx->lMatchProgress[0] = 0;
    ctx->lMatchProgress[1] = 25;
    progress(ctx, 10);
    // A closed circle: ten frames or more and a travel of 92 % of the circumference (the
    // travel is in half-size pixels, the radius in full-size ones).
    MRESULT rc = KPS_OK;
    const MLong closure = MLong(double(ctx->lRadius) * 2.0 * 3.14159265358979 * 0.5 * 0.92 + 0.5);
    ctx->bFullCircle = count >= 10 && std::abs(travel) >= closure ? 1 : 0;
    if (ctx->bFullCircle != 0) {
        if (first == nullptr || !ClosingFormat(first->u32PixelArrayFormat)) {
            free_strips(ctx, count);
            return KPS_ERR_PARAM;
        }
        // Only the trailing strips of the frames that may close the circle are still needed.
        const MLong d = W0(strips[0]);
        const MLong h = H0(strips[0]);
        free_strips(ctx, 9);
        rc = CloseCircle(ctx, first, d, h, dx, dy);
        if (rc != KPS_OK) {
            ctx->bFullCircle = 0;
        }
    }
    free_strips(ctx, count);
    progress(ctx, ctx->lMatchProgress[1]);
    return rc;
}

void KPS360_GetZoomData_ForCutOut_TempFile(
    const KPS_OFFSCREEN* image, KPS_OFFSCREEN* reduced, const MLong* rect, MLong n)
{
    if (image == nullptr || reduced == nullptr || rect == nullptr || n <= 0) {
        return;
    }
    const auto& s = image->u.planar;
    auto& r = reduced->u.planar;
    for (int c = 0; c < 3; ++c) {
        const MLong x0 = c == 0 ? n * rect[0] : n * rect[0] / 2;
        const MLong y0 = c == 0 ? n * rect[1] : n * rect[1] / 2;
        const MLong area = n * n;
        for (MLong y = 0; y < r.i32Height[c]; ++y) {
            for (MLong x = 0; x < r.i32Width[c]; ++x) {
                MLong total = 0;
                for (MLong j = 0; j < n; ++j) {
                    const MLong row = std::min(y0 + n * y + j, s.i32Height[c] - 1);
                    for (MLong i = 0; i < n; ++i) {
                        const MLong col = std::min(x0 + n * x + i, s.i32Width[c] - 1);
                        total += s.pPlane[c][static_cast<ptrdiff_t>(row) * s.i32LineBytes[c] + col];
                    }
                }
                r.pPlane[c][static_cast<ptrdiff_t>(y) * r.i32LineBytes[c] + x]
                    = static_cast<MByte>(total / area);
            }
        }
    }
}
