// Strip matching of temp-file mode: each pair of stored overlap strips is matched coarse to
// fine (reduced for a target of 80 pixels, then half size, then the strips themselves), and the
// strips' placement turns the strip offsets into frame offsets.
#include "pas_tempmatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "pas_match.h"

namespace {

MLong W0(const KPS_OFFSCREEN* f) { return f->u.planar.i32Width[0]; }
MLong H0(const KPS_OFFSCREEN* f) { return f->u.planar.i32Height[0]; }

// Luminance image, gradient and contrast of one side at one size, in the arena.
struct Level {
    KPS_OFFSCREEN rec{};
    MByte* pixels = nullptr;
    MByte* grad = nullptr;
    MShort* con = nullptr;

    bool Take(MLong w, MLong h, bool contrast)
    {
        pixels = static_cast<MByte*>(KPS360_MemAlloc(w * h));
        grad = static_cast<MByte*>(KPS360_MemAlloc(w * h));
        con = contrast ? static_cast<MShort*>(KPS360_MemAlloc(2 * w * h)) : nullptr;
        rec.u32PixelArrayFormat = KPS_FMT_I420;
        rec.u.planar.i32Width[0] = w;
        rec.u.planar.i32Height[0] = h;
        rec.u.planar.i32LineBytes[0] = w;
        rec.u.planar.pPlane[0] = pixels;
        return pixels != nullptr && grad != nullptr && (!contrast || con != nullptr);
    }
    // Reduces the strip to this level's size (a strip of this size is used as it is).
    void Prepare(const KPS_OFFSCREEN* strip)
    {
        const KPS_OFFSCREEN* src = &rec;
        if (W0(strip) == W0(&rec) && H0(strip) == H0(&rec)) {
            src = strip;
        } else {
            KPS360_GetZoomData(strip, &rec);
        }
        KPS360_GetGradImage(src, grad);
        if (con != nullptr) {
            KPS360_GetCorrelImage(src, con);
        }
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

} // namespace

MRESULT KPS360_InitMatch_PanoramaMode_Temp_File(
    KPS_CONTEXT* ctx, const KPS_OFFSCREEN* first, MLong* dx, MLong* dy, MLong vertical)
{
    (void)first;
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
        }
    }
    ctx->lMatchProgress[0] = 0;
    ctx->lMatchProgress[1] = 25;
    progress(ctx, 10);
    // A closed circle (ten frames or more and a travel of 92 % of the circumference) has its
    // closing seam matched against the first frame warped by the compositor; that step is
    // joined with the compositor, and until then every row is written open.
    ctx->bFullCircle = 0;
    free_strips(ctx, count);
    progress(ctx, ctx->lMatchProgress[1]);
    return KPS_OK;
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
