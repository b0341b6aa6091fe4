// Colour models of the tracked faces (see face_histogram.h).
#include "face_histogram.h"

#include <cstring>

#include "face_internal.h"

using namespace facetrack;

// Builds and refreshes the colour model that each confirmed face is tracked with.
// HistogramMaintenance picks the image planes, scales each measured rectangle to working
// coordinates and finds or reuses a model slot. From there buildHistograms counts colours inside
// the face and in the ring around it, and ratioTable turns the two counts into weights from 0 to
// 255. A slot keeps the face histogram in its first table and the weights in its second, while the
// ring uses the list's shared workHistogram, so faces must be handled one at a time.
const MLong af_hist_bin_array[32] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6,
    7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10};

#define AF_BIN_ROW(k)                                                                              \
    0 * (k), 0 * (k), 0 * (k), 1 * (k), 1 * (k), 1 * (k), 2 * (k), 2 * (k), 2 * (k), 3 * (k),      \
        3 * (k), 3 * (k), 4 * (k), 4 * (k), 4 * (k), 5 * (k), 5 * (k), 5 * (k), 6 * (k), 6 * (k),  \
        6 * (k), 7 * (k), 7 * (k), 7 * (k), 8 * (k), 8 * (k), 8 * (k), 9 * (k), 9 * (k), 9 * (k),  \
        10 * (k), 10 * (k)
// One lookup per block, added together, gives the bin. Y 200, U 128 and V 100 shift to 25, 16 and
// 12, giving 8 x 121 + 5 x 11 + 4 = 1027; the largest sum is 1330.
const MLong af_hist_bin_array_2[96] = {AF_BIN_ROW(121), AF_BIN_ROW(11), AF_BIN_ROW(1)};
#undef AF_BIN_ROW

namespace {

template <bool Dark>
void rectHistogram(
    const FaceRect* r, MLong* hist, const afImage* yi, const afImage* ui, const afImage* vi)
{
    if (r == nullptr || hist == nullptr || yi == nullptr || ui == nullptr || vi == nullptr)
        return;
    // The rectangle is not clipped here, so the caller must keep it inside the planes. An inverted
    // rectangle counts nothing.
    for (MLong y = r->top; y <= r->bottom; ++y) {
        const MByte* yr = row8(yi, y);
        const MByte* ur = row8(ui, y >> 1);
        const MByte* vr = row8(vi, y >> 1);
        for (MLong x = r->left; x <= r->right; ++x) {
            MLong bin = af_hist_bin_array_2[yr[x] >> 3];
            // Luma keeps its normal bins in dark mode. Only chroma changes, to steps of 4 levels
            // instead of 24, so weak colours near neutral still fall into different bins.
            if (Dark) {
                bin += 11 * fpaf_DarkChromaBin(ur[x >> 1]) + fpaf_DarkChromaBin(vr[x >> 1]);
            } else {
                bin += af_hist_bin_array_2[32 + (ur[x >> 1] >> 3)]
                    + af_hist_bin_array_2[64 + (vr[x >> 1] >> 3)];
            }
            ++hist[bin];
        }
    }
}

struct Planes {
    const afImage* y;
    const afImage* u;
    const afImage* v;
};

// A rectangle wholly outside the image comes back inverted, which area reports as 0 and the
// counting loops skip.
FaceRect clipRect(FaceRect r, MLong w, MLong h)
{
    r.left = maxL(r.left, 0);
    r.top = maxL(r.top, 0);
    r.right = minL(r.right, w - 1);
    r.bottom = minL(r.bottom, h - 1);
    return r;
}

MLong area(const FaceRect& r)
{
    if (r.right < r.left || r.bottom < r.top)
        return 0;
    return (r.right - r.left + 1) * (r.bottom - r.top + 1);
}

void addHistogram(const FaceRect& r, MLong* hist, const Planes& p, bool dark)
{
    if (dark)
        fpaf_afGetRectHistogram_Darkmode(&r, hist, p.y, p.u, p.v);
    else
        fpaf_afGetRectHistogram(&r, hist, p.y, p.u, p.v);
}

// Face histogram F of the core and area-scaled ring histogram B of face rectangle (x0..y1,
// working coordinates).
void buildHistograms(
    const FaceEngineContext* ctx, const Planes& p, const FaceRect& f, MLong* face, MLong* ring)
{
    const MLong W = p.y->width, H = p.y->height;
    const MLong x0 = f.left, y0 = f.top, x1 = f.right, y1 = f.bottom;
    // The core is inset by an eighth of the face width but reaches two eighths past the chin side,
    // which the orientation selects. For an 80 pixel wide face u is 10, so the default case trims
    // 10 pixels left, right and top and adds 20 below.
    const MLong u = (x1 - x0 + 1) >> 3;
    FaceRect core;
    switch (ctx->orientation) {
    case 2:
        core = {x0 + u, y0 + u, x1 + 2 * u, y1 - u};
        break;
    case 3:
        core = {x0 - 2 * u, y0 + u, x1 - u, y1 - u};
        break;
    case 4:
        core = {x0 + u, y0 - 2 * u, x1 - u, y1 - u};
        break;
    default:
        core = {x0 + u, y0 + u, x1 - u, y1 + 2 * u};
        break;
    }
    core = clipRect(core, W, H);
    std::memset(face, 0, sizeof(MLong) * AF_HIST_BINS);
    std::memset(ring, 0, sizeof(MLong) * AF_HIST_BINS);
    const bool dark = ctx->darkMode != 0;
    addHistogram(core, face, p, dark);

    // The surroundings reach half a face width beyond each side, less where the image ends.
    const MLong h = (x1 - x0 + 1) >> 1;
    const FaceRect outer = clipRect({x0 - h, y0 - h, x1 + h, y1 + h}, W, H);
    const MLong iL = maxL(x0, 0), iT = maxL(y0, 0), iR = minL(x1, W - 1), iB = minL(y1, H - 1);
    addHistogram({outer.left, outer.top, outer.right, iT}, ring, p, dark);
    addHistogram({outer.left, iB, outer.right, outer.bottom}, ring, p, dark);
    addHistogram({outer.left, iT, iL, iB}, ring, p, dark);
    addHistogram({iR, iT, outer.right, iB}, ring, p, dark);

    // Only the interior is subtracted, because the four strips include the face's own border
    // lines. An unclipped 80 x 80 face gives 160 x 160 - 78 x 78 = 19516.
    const MLong denominator = area(outer) - (iR - iL - 1) * (iB - iT - 1);
    // A ring of no pixels (face covering the whole image) would divide by zero on the phone;
    // such a face keeps an unscaled, empty ring.
    if (denominator <= 0)
        return;
    // Scales the ring counts to the core's area so that the two histograms can be compared bin by
    // bin. A core of 5400 pixels over 19516 gives 283, which turns a ring count of 1000 into 276.
    // The products are 64-bit because area x 1024 can exceed 32 bits.
    const int64_t a = static_cast<int64_t>(area(core)) * 1024 / denominator;
    for (MLong i = 0; i < AF_HIST_BINS; ++i)
        ring[i] = static_cast<MLong>((ring[i] * a) >> 10);
}

// Ratio table of face F against ring B into out; refresh selects the "<=" rule.
void ratioTable(const MLong* F, const MLong* B, MLong* out, bool refresh)
{
    MLong K = 0;
    for (MLong i = 0; i < AF_HIST_BINS; ++i) {
        MLong r;
        // The ratio is in 1/128 units and capped at 2048: 30 against 10 gives 31 x 128 / 11 = 360.
        // Equal counts matter for colours absent from both histograms: a first build gives them
        // 128, a refresh gives them 0.
        if (refresh ? F[i] <= B[i] : F[i] < B[i])
            r = 0;
        else if (F[i] + 1 > 16 * (B[i] + 1))
            r = 2048;
        else
            r = ((F[i] + 1) << 7) / (B[i] + 1);
        out[i] = r;
        if (r > K)
            K = r;
    }
    // 522240 is 255 x 2048, so the strongest bin maps to at most 255 and each weight fits the byte
    // that back-projection stores. With K = 360, s is 1450 and that bin becomes 254.
    const MLong s = K == 0 ? 522240 : 522240 / K;
    for (MLong i = 0; i < AF_HIST_BINS; ++i)
        out[i] = (s * out[i]) >> 11;
}

} // namespace

void fpaf_afGetRectHistogram(
    const FaceRect* rect, MLong* histogram, const afImage* y, const afImage* u, const afImage* v)
{
    rectHistogram<false>(rect, histogram, y, u, v);
}

void fpaf_afGetRectHistogram_Darkmode(
    const FaceRect* rect, MLong* histogram, const afImage* y, const afImage* u, const afImage* v)
{
    rectHistogram<true>(rect, histogram, y, u, v);
}

// Mean-shift tracking selects its planes here too, so models and back-projection follow the same
// rule.
void fpaf_SelectColourPlanes(
    const FaceEngineContext* ctx, const afImage** y, const afImage** u, const afImage** v)
{
    const bool trialDark = ctx->darkPending != 0 && ctx->detectFrame != 0 && ctx->darkSkip == 0
        && ctx->darkMode == 0;
    if (ctx->searchMode == 0 && !trialDark) {
        *y = ctx->detectionImage;
        *u = ctx->regionU;
        *v = ctx->regionV;
    } else {
        *y = ctx->trackY;
        *u = ctx->trackU;
        *v = ctx->trackV;
    }
}

MLong HistogramMaintenance(FaceEngineContext* ctx, TrackedFaceList* list)
{
    if (ctx == nullptr || list == nullptr)
        return 0;
    // The request is raised only on the step from no faces to some, and remembers the search mode
    // of that moment. An empty list withdraws it.
    if (list->length != 0 && ctx->prevFaceCount == 0) {
        if (ctx->searchMode > 3) {
            ctx->redetectRequest = 0;
        } else {
            ctx->redetectRequest = 1;
            ctx->redetectMode = ctx->searchMode;
            if (ctx->searchMode == 2)
                ctx->quadrantDetect = -1;
        }
    } else if (list->length == 0) {
        ctx->redetectRequest = 0;
    }
    // Stored before the plane check below, so a frame without planes still counts as seen and the
    // request is not raised twice.
    ctx->prevFaceCount = list->length;

    Planes p;
    fpaf_SelectColourPlanes(ctx, &p.y, &p.u, &p.v);
    if (p.y == nullptr || p.u == nullptr || p.v == nullptr)
        return 0;

    MLong result = 0;
    for (MLong j = 0; j < list->length; ++j) {
        const FaceRect& m = list->measured[j];
        const FaceRect f = {q10(m.left, ctx->invZoom), q10(m.top, ctx->invZoom),
            q10(m.right, ctx->invZoom), q10(m.bottom, ctx->invZoom)};
        // First model: the face must be active, flagged for output and still without a slot.
        if (list->state[j] > 0 && list->outputFlag[j] != 0 && list->histogramSlot[j] == 0) {
            MLong slot = -1;
            for (MLong s = 0; s < list->maxFaces; ++s) {
                if (list->slotUsed[s] == 0) {
                    slot = s;
                    break;
                }
            }
            if (slot < 0) {
                // The loop goes on after a failed slot search, since later faces that own a slot
                // still need their refresh.
                result = 1;
                continue;
            }
            list->slotUsed[slot] = 1;
            // Stored one-based, because 0 means that the face has no model.
            list->histogramSlot[j] = slot + 1;
            MLong* face = list->histograms[slot][0];
            buildHistograms(ctx, p, f, face, list->workHistogram);
            ratioTable(face, list->workHistogram, list->histograms[slot][1], false);
            continue;
        }
        // Only faces with no mean-shift steps pending are refreshed. A rectangle placed by mean
        // shift came from this very model, and learning from it would reinforce any drift.
        if (list->histogramSlot[j] != 0 && list->meanShiftFrames[j] == 0) {
            const MLong slot = list->histogramSlot[j] - 1;
            MLong* face = list->histograms[slot][0];
            MLong* ring = list->workHistogram;
            buildHistograms(ctx, p, f, face, ring);
            // Input and output are the same table here. This works because ratioTable reads each
            // ring bin before overwriting it.
            ratioTable(face, ring, ring, true);
            // Averaging old and new weights keeps them within 0 to 255 and lets a vanished colour
            // fade by halves, 200, 100, 50, rather than drop out at once.
            MLong* R = list->histograms[slot][1];
            for (MLong i = 0; i < AF_HIST_BINS; ++i)
                R[i] = (R[i] + ring[i]) >> 1;
        }
    }
    // Cleared last because darkPending takes part in the plane selection above.
    if (list->length != 0) {
        ctx->darkPending = 0;
        ctx->darkStep = 0;
    }
    return result;
}
