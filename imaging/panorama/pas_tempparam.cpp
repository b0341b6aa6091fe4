// Stitch parameters of temp-file mode: the stored half-size overlap strips put into pair order,
// matched, scaled back to full resolution and turned into the row's overlap records, vertical
// corrections and panorama size.
#include "pas_tempmatch.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "pas_overlap.h"
#include "pas_tone.h"

namespace {

// Zeroed arena block of n words, null when the arena is exhausted.
MLong* zeroed(MLong n)
{
    auto* p = static_cast<MLong*>(KPS360_MemAlloc(n * MLong(sizeof(MLong))));
    if (p != nullptr) {
        std::memset(p, 0, size_t(n) * sizeof(MLong));
    }
    return p;
}

} // namespace

MRESULT KPS360_CalcStitchParameter_Temp_File(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* newest)
{
    if (ctx == nullptr || ctx->pOverlapCopies == nullptr) {
        return KPS_ERR_PARAM;
    }
    auto** strips = static_cast<KPS_OFFSCREEN**>(ctx->pOverlapCopies);
    const MLong count = ctx->lFrameCount;
    if (count < 1 || count > KPS_MAX_FRAMES || strips[0] == nullptr) {
        return KPS_ERR_PARAM;
    }
    MLong width = 2 * ctx->lWtzHalf;
    MLong height = 2 * strips[0]->u.planar.i32Height[0];
    const MLong entries = 2 * count;
    // The capture stores per frame its leading then trailing strip (right to left sweeps:
    // trailing then leading); the matcher wants pair i as (strip of frame i, strip of frame
    // i + 1) from left to right.
    if (ctx->lDirection == KPS_DIR_LEFT) {
        std::rotate(strips, strips + 1, strips + entries);
    } else if (ctx->lDirection == KPS_DIR_RIGHT) {
        std::reverse(strips, strips + entries - 1);
        if (ctx->pHistograms != nullptr) {
            // The histogram store holds two sets a frame.
            const MLong sets = std::min(entries - 1, MLong(2 * KPS_MAX_FRAMES));
            for (MLong a = 0, b = sets - 1; a < b; ++a, --b) {
                std::swap_ranges(ctx->pHistograms + KPS_HIST_BINS * a,
                    ctx->pHistograms + KPS_HIST_BINS * (a + 1),
                    ctx->pHistograms + KPS_HIST_BINS * b);
            }
        }
    }
    MLong* dx = zeroed(entries);
    MLong* dy = zeroed(entries);
    if (dx == nullptr || dy == nullptr) {
        KPS360_MemFree(dx);
        KPS360_MemFree(dy);
        return KPS_ERR_MEMORY;
    }
    MRESULT rc = KPS360_InitMatch_PanoramaMode_Temp_File(ctx, newest, dx, dy, 0);
    if (rc == KPS_OK) {
        const MLong n = ctx->lFrameCount;
        for (MLong i = 0; i < entries; ++i) {
            dx[i] *= 2;
            dy[i] *= 2;
        }
        auto* overlaps = reinterpret_cast<KPS_OVERLAP*>(ctx->pFrameRecords);
        if (overlaps == nullptr || ctx->pCorrections == nullptr) {
            rc = KPS_ERR_PARAM;
        } else if (ctx->bFullCircle != 0) {
            rc = KPS360_PASSetOverRc_and_AdjustY_Improve_Temp_File(
                overlaps, dx, dy, n, &width, &height, ctx->pCorrections);
        } else {
            rc = KPS360_PASSetOverRc(overlaps, dx, dy, n, &width, &height, 0);
            std::memset(ctx->pCorrections, 0, size_t(n) * sizeof(MLong));
        }
    }
    KPS360_MemFree(dx);
    KPS360_MemFree(dy);
    if (rc != KPS_OK) {
        return rc;
    }
    ctx->lResultWidth = width;
    ctx->lResultHeight = height;
    return KPS_OK;
}
