// Strip matching of temp-file mode: each pair of stored overlap strips is matched coarse to
// fine (reduced for a target of 80 pixels, then half size, then the strips themselves), and the
// strips' placement turns the strip offsets into frame offsets.
#include "pas_tempmatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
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

    bool Take(MLong w, MLong h, bool contrast)
    {
        pixels = static_cast<MByte*>(KPS360_MemAlloc(w * h * 3 / 2 + 4));
        grad = static_cast<MByte*>(KPS360_MemAlloc(w * h));
        con = contrast ? static_cast<MShort*>(KPS360_MemAlloc(2 * w * h)) : nullptr;
        KPS360_SetPlanar420(&rec, w, h, w, pixels);
        return pixels != nullptr && grad != nullptr && (!contrast || con != nullptr);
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
MLong OverlapQuality(
    const MByte* a, MLong wa, MLong ha, const MByte* b, MLong wb, MLong hb, MLong x, MLong y)
{
    const MLong c0 = std::max<MLong>(0, x), c1 = std::min(wa, x + wb);
    const MLong r0 = std::max<MLong>(0, -y), r1 = std::min(ha, hb - y);
    if (c1 <= c0 || r1 <= r0) {
        return 1000;
    }
    MLong sum = 0;
    for (MLong r = r0; r < r1; ++r) {
        for (MLong c = c0; c < c1; ++c) {
            sum += std::abs(MLong(a[r * wa + c]) - MLong(b[(r + y) * wb + c - x]));
        }
    }
    return sum / ((c1 - c0) * (r1 - r0));
}

bool ClosingFormat(MDWord f)
{
    return (f >= 16 && f <= 19) || (f >= 32 && f <= 37) || f == 40 || f == 41 || f == 64;
}

} // namespace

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
    MLong best = 1000, closing = count, bx = 0, by = 0;
    for (MLong k = count; k >= 10; --k) {
        const KPS_OFFSCREEN* strip = strips[2 * (k - 1)];
        if (strip == nullptr) {
            continue;
        }
        coarse.Prepare(strip);
        MLong x = 0, yp = 0;
        KPS360_PASMatch(coarse.grad, first_coarse.grad, coarse.con, first_coarse.con, cwA, ch, cwB,
            ch, &x, &yp, 0, 1, 1, 0);
        const MLong y = -yp;
        if (k == count && x < 0
            && (x < cwA - cwB || 6 * (d + std::abs(x) * f - dx[count - 2]) >= c)) {
            --count; // the last frame reaches too far into the first: not a candidate
            closing = count;
            continue;
        }
        const MLong q = OverlapQuality(coarse.grad, cwA, ch, first_coarse.grad, cwB, ch, x, y);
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
        MLong sx = x < 0 ? 0 : x;
        (void)KPS360_CoarseMatch(a.grad, b.grad, w, hh, w, &sx, &y, radius, radius);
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
        for (int s = 0; s < 2; ++s) {
            if (!coarse[s].Take(cw, ch, true) || (f > 2 && !half[s].Take(d / 2, h / 2, false))
                || !full[s].Take(d, h, false)) {
                return KPS_ERR_MEMORY;
            }
        }
        for (MLong i = 0; i < pairs; ++i) {
            const KPS_OFFSCREEN* a = strips[2 * i];
            const KPS_OFFSCREEN* b = strips[2 * i + 1];
            coarse[0].Prepare(a);
            coarse[1].Prepare(b);
            MLong x = 0;
            MLong yp = 0;
            KPS360_PASMatch(coarse[0].grad, coarse[1].grad, coarse[0].con, coarse[1].con, cw, ch,
                cw, ch, &x, &yp, vertical, 1, 0, 0);
            MLong y = -yp;
            if (f > 2) {
                x = x * f / 2;
                y = y * f / 2;
                half[0].Prepare(a);
                half[1].Prepare(b);
                (void)KPS360_CoarseMatch(
                    half[0].grad, half[1].grad, d / 2, h / 2, d / 2, &x, &y, f / 2, f / 2);
            }
            if (f > 1) {
                x *= 2;
                y *= 2;
            }
            full[0].Prepare(a);
            full[1].Prepare(b);
            (void)KPS360_CoarseMatch(full[0].grad, full[1].grad, d, h, d, &x, &y, 1, 1);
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
