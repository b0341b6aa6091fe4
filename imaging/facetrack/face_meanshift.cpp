// Mean-shift face tracking (see face_meanshift.h). Integer arithmetic except the centroid,
// which is single precision as on the phone.
#include "face_meanshift.h"

#include <cstdlib>
#include <cstring>

#include "face_group.h"
#include "face_histogram.h"
#include "face_internal.h"

using namespace facetrack;

namespace {

// Follows faces between detections by sliding a window over an image of colour weights until it
// settles on their centroid. afTrackAllFacesMeanshift clears the update flags, runs
// fpaf_MeanshiftFace on each face and lets MoveTrackHist close the gaps. For one face, the
// rectangle is scaled to working coordinates, moved, checked against the stored histogram and
// against other updated faces, then scaled back; a failure at any step drops the face. The
// context's spareImage holds the weights and the list's workHistogram the comparison, so both are
// overwritten for each face tracked.
template <bool Dark>
void backProject(const FaceRect* r, afImage* dst, const MLong* ratio, const afImage* ui,
    const afImage* vi, const afImage* yi)
{
    if (r == nullptr || r->right < r->left || r->bottom < r->top)
        return;
    for (MLong y = r->top; y <= r->bottom; ++y) {
        const MByte* yr = row8(yi, y);
        const MByte* ur = row8(ui, y >> 1);
        const MByte* vr = row8(vi, y >> 1);
        MByte* out = row8(dst, y);
        for (MLong x = r->left; x <= r->right; ++x) {
            MLong bin = af_hist_bin_array_2[yr[x] >> 3];
            if (Dark)
                bin += 11 * fpaf_DarkChromaBin(ur[x >> 1]) + fpaf_DarkChromaBin(vr[x >> 1]);
            else
                bin += af_hist_bin_array_2[32 + (ur[x >> 1] >> 3)]
                    + af_hist_bin_array_2[64 + (vr[x >> 1] >> 3)];
            // The narrowing to a byte relies on ratioTable limiting its weights to 255.
            out[x] = static_cast<MByte>(ratio[bin]);
        }
    }
}

// Coordinates count from 1 at the window's left and top edges, so evenly spread weight has its
// centroid at (size + 1) / 2. The sums are 64-bit because a 300 x 300 window full of 255 already
// gives a first moment of about 3.45 billion.
void moments(const afImage* img, const FaceRect& r, int64_t* m00, int64_t* m10, int64_t* m01)
{
    int64_t a = 0, b = 0, c = 0;
    for (MLong y = r.top; y <= r.bottom; ++y) {
        const MByte* row = row8(img, y);
        int64_t rowSum = 0, rowX = 0;
        for (MLong x = r.left; x <= r.right; ++x) {
            rowSum += row[x];
            rowX += static_cast<int64_t>(x - r.left + 1) * row[x];
        }
        a += rowSum;
        b += rowX;
        c += static_cast<int64_t>(y - r.top + 1) * rowSum;
    }
    *m00 = a;
    *m10 = b;
    *m01 = c;
}

MLong rectArea(const FaceRect& r) { return (r.right - r.left + 1) * (r.bottom - r.top + 1); }

// Moves [lo, hi] of size n by delta inside [0, limit - 1].
void moveSpan(MLong* lo, MLong* hi, MLong delta, MLong n, MLong limit)
{
    *lo += delta;
    // Hitting an edge shifts the span back instead of shortening it. With a limit of 320, 270..309
    // moved by 20 becomes 280..319, still 40 long.
    if (*lo < 0) {
        *lo = 0;
        *hi = n - 1;
    } else {
        *hi += delta;
        if (*hi > limit - 1) {
            *hi = limit - 1;
            *lo = limit - n;
        }
    }
}

} // namespace

// The planes come in the order u, v, y here but y, u, v in the histogram functions. They share one
// type, so the compiler does not catch a swap.
void afGetBackProject(const FaceRect* rect, afImage* dst, const MLong* ratio, const afImage* u,
    const afImage* v, const afImage* y)
{
    backProject<false>(rect, dst, ratio, u, v, y);
}

void afGetBackProject_DARKMODE(const FaceRect* rect, afImage* dst, const MLong* ratio,
    const afImage* u, const afImage* v, const afImage* y)
{
    backProject<true>(rect, dst, ratio, u, v, y);
}

// reach-kept: mean-shift helper; the tracker does not call it
void afMoments_00_10_01(
    const afImage* image, const FaceRect* rect, MLong* m00, MLong* m10, MLong* m01)
{
    int64_t a, b, c;
    moments(image, *rect, &a, &b, &c);
    *m00 = static_cast<MLong>(a);
    *m10 = static_cast<MLong>(b);
    *m01 = static_cast<MLong>(c);
}

// Returns 1 when the face was found again, with *rect updated if it moved, and 0 when it was lost,
// leaving *rect untouched. model must point at a slot's histogram with its ratio table directly
// behind it.
MLong afTrackFaceMeanshift_FineScale(
    TrackedFaceList* list, FaceRect* rect, const MLong* model, FaceEngineContext* ctx)
{
    const afImage *py, *pu, *pv;
    fpaf_SelectColourPlanes(ctx, &py, &pu, &pv);
    afImage* bp = ctx->spareImage;
    if (py == nullptr || bp == nullptr || model == nullptr)
        return 0;
    const MLong W = py->width, H = py->height;
    const bool dark = ctx->darkMode != 0;
    const MLong o = ctx->orientation;
    const FaceRect given = *rect;
    const MLong w = given.right - given.left + 1;
    const MLong E = w >> 2;
    FaceRect r = given;
    MLong e = 0;
    // Outside dark mode the window grows by a quarter of the face width on the chin side.
    if (!dark) {
        if (o == 1)
            r.bottom += E;
        else if (o == 2)
            r.right += E;
        else if (o == 4) {
            // Growing up or left moves the window's origin, so e records the amount really added.
            // With top at 6 and E at 20 only 6 fits, and exactly 6 is taken off again after the
            // search.
            if (r.top - E < 0) {
                e = r.top;
                r.top = 0;
            } else {
                e = E;
                r.top -= E;
            }
        } else if (o == 3) {
            if (r.left - E < 0) {
                e = r.left;
                r.left = 0;
            } else {
                e = E;
                r.left -= E;
            }
        }
    }
    r.left = maxL(r.left, 0);
    r.top = maxL(r.top, 0);
    r.right = minL(r.right, W - 1);
    r.bottom = minL(r.bottom, H - 1);
    // The window keeps this size throughout the search; only its position changes.
    const MLong ws = r.right - r.left + 1, hs = r.bottom - r.top + 1;
    if (ws <= 0 || hs <= 0)
        return 0;

    // The margin of one window width is more than the half width the window may travel, so each
    // accepted position lies within the cleared area.
    const FaceRect clearArea = {maxL(r.left - ws, 0), maxL(r.top - ws, 0),
        minL(r.right + ws, W - 1), minL(r.bottom + ws, H - 1)};
    for (MLong y = clearArea.top; y <= clearArea.bottom; ++y)
        std::memset(row8(bp, y) + clearArea.left, 0,
            static_cast<size_t>(clearArea.right - clearArea.left + 1));
    const MLong* ratio = model + AF_HIST_BINS;
    auto project = [&](const FaceRect& a) {
        if (dark)
            afGetBackProject_DARKMODE(&a, bp, ratio, pu, pv, py);
        else
            afGetBackProject(&a, bp, ratio, pu, pv, py);
    };
    project(r);

    MLong cx = 0, cy = 0;
    // Squared limit on the total distance from the start: for ws = 80 it is 1600, or 40 pixels. A
    // step that would pass it is not taken, and the last accepted window stands.
    const MLong limit = (ws * ws) >> 2;
    for (int move = 0; move < 5; ++move) {
        int64_t m00, m10, m01;
        moments(bp, r, &m00, &m10, &m01);
        // No weight in the window means no centroid, and the divisions below would be by zero.
        if (m00 <= 0)
            break;
        // The cast drops the fraction, so an offset below one pixel counts as settled. With ws =
        // 80, a centroid at 45.7 gives 45.7 - 40.5, a move of 5.
        const MLong dx = static_cast<MLong>(
            static_cast<float>(m10) / static_cast<float>(m00) - static_cast<float>(ws + 1) * 0.5f);
        const MLong dy = static_cast<MLong>(
            static_cast<float>(m01) / static_cast<float>(m00) - static_cast<float>(hs + 1) * 0.5f);
        FaceRect n = r;
        moveSpan(&n.left, &n.right, dx, ws, W);
        moveSpan(&n.top, &n.bottom, dy, hs, H);
        // Measured after clamping, so a window pressed against the image edge reads as not moving
        // and ends the loop.
        const MLong mx = n.left - r.left, my = n.top - r.top;
        if (mx == 0 && my == 0)
            break;
        if ((cx + mx) * (cx + mx) + (cy + my) * (cy + my) > limit)
            break;
        cx += mx;
        cy += my;
        // Only the newly covered strips need projecting; the rest of the window already holds
        // this frame's values.
        if (mx > 0)
            project({r.right + 1 > n.left ? r.right + 1 : n.left, n.top, n.right, n.bottom});
        else if (mx < 0)
            project({n.left, n.top, minL(r.left - 1, n.right), n.bottom});
        // The side strip above spans the new window's full height, so the top or bottom strip
        // needs only the columns both windows share. Moving 100..179 right by 5 projects 180..184
        // first, then 105..179.
        const MLong cl = maxL(r.left, n.left), cr = minL(r.right, n.right);
        if (my > 0)
            project({cl, maxL(r.bottom + 1, n.top), cr, n.bottom});
        else if (my < 0)
            project({cl, n.top, cr, minL(r.top - 1, n.bottom)});
        r = n;
    }
    // Only the growth at the top or left has to be undone, because the final rectangle is rebuilt
    // from the left and top edges and the original width.
    if (o == 4)
        r.top += e;
    else if (o == 3)
        r.left += e;

    // Takes the same core shape as buildHistograms, with its reach past the chin, because the
    // stored histogram was counted over such a region.
    const MLong J = (r.right - r.left + 1) >> 3;
    FaceRect cmp;
    switch (o) {
    case 2:
        cmp = {r.left + J, r.top + J, r.right + 2 * J, r.bottom - J};
        break;
    case 3:
        cmp = {r.left - 2 * J, r.top + J, r.right - J, r.bottom - J};
        break;
    case 4:
        cmp = {r.left + J, r.top - 2 * J, r.right - J, r.bottom - J};
        break;
    default:
        cmp = {r.left + J, r.top + J, r.right - J, r.bottom + 2 * J};
        break;
    }
    cmp = {maxL(cmp.left, 0), maxL(cmp.top, 0), minL(cmp.right, W - 1), minL(cmp.bottom, H - 1)};
    MLong* work = list->workHistogram;
    std::memset(work, 0, sizeof(MLong) * AF_HIST_BINS);
    if (dark)
        fpaf_afGetRectHistogram_Darkmode(&cmp, work, py, pu, pv);
    else
        fpaf_afGetRectHistogram(&cmp, work, py, pu, pv);
    // Sums the smaller count of each bin, which is the number of pixels the two histograms have in
    // common.
    int64_t M = 0;
    for (MLong j = 0; j < AF_HIST_BINS; ++j)
        M += minL(work[j], model[j]);
    // rectArea has no guard for inverted rectangles, so emptiness is tested first.
    const int64_t N = (cmp.right >= cmp.left && cmp.bottom >= cmp.top) ? rectArea(cmp) : 0;
    // More than 60% of the compared pixels must match the model: of 5400, 3240 is still a loss and
    // 3241 passes. An empty region gives 0 on both sides and also counts as lost.
    if (10 * M <= 6 * N)
        return 0;
    // A shift of at most one pixel in total keeps the caller's rectangle as it was. A larger one
    // yields a box as high as it is wide, cut at the image's right and bottom edges.
    if (std::abs(given.left - r.left) + std::abs(given.top - r.top) <= 1)
        return 1;
    *rect = {r.left, r.top, minL(r.left + w - 1, W - 1), minL(r.top + w - 1, H - 1)};
    return 1;
}

// Tests the moved rectangle, scaled to the coordinates of measured, against faces already updated.
// Faces are tracked in index order, so of two that converge on one spot the earlier keeps it.
MLong isValidShift_callbackbased_FineScale(
    const FaceRect* rect, const TrackedFaceList* list, MLong index, const FaceEngineContext* ctx)
{
    const FaceRect r = {q10(rect->left, ctx->zoom), q10(rect->top, ctx->zoom),
        q10(rect->right, ctx->zoom), q10(rect->bottom, ctx->zoom)};
    const MLong A = rectArea(r);
    for (MLong j = 0; j < list->length; ++j) {
        if (j == index || list->updateFlag[j] == 0)
            continue;
        const FaceRect& f = list->measured[j];
        const MLong l = maxL(r.left, f.left), t = maxL(r.top, f.top);
        const MLong rr = minL(r.right, f.right), b = minL(r.bottom, f.bottom);
        if (rr < l || b < t)
            continue;
        // More than a third of the moved rectangle's area overlapping another face rejects it. For
        // 30 x 30 an overlap of 300 is accepted and 301 is not.
        if (3 * (rr - l + 1) * (b - t + 1) > A)
            return 0;
    }
    return 1;
}

// Frees the model slot for HistogramMaintenance to hand out again. The entry stays in the list,
// and updateFlag is not touched: it must already be 0 for MoveTrackHist to remove the face.
void fpaf_DropFace(TrackedFaceList* list, MLong i)
{
    list->meanShiftFrames[i] = 0;
    list->outputFlag[i] = 0;
    list->state[i] = 0;
    const MLong slot = list->histogramSlot[i];
    if (slot > 0 && slot <= list->maxFaces)
        list->slotUsed[slot - 1] = 0;
    list->histogramSlot[i] = 0;
}

MLong fpaf_MeanshiftFace(TrackedFaceList* list, FaceEngineContext* ctx, MLong i)
{
    const FaceRect old = list->measured[i];
    FaceRect r = {q10(old.left, ctx->invZoom), q10(old.top, ctx->invZoom),
        q10(old.right, ctx->invZoom), q10(old.bottom, ctx->invZoom)};
    // Faces flagged for output and the others have separate limits on how many frames they may
    // live on mean shift alone.
    const MLong limit
        = list->outputFlag[i] ? AF_MEANSHIFT_LIMIT_CONFIRMED : AF_MEANSHIFT_LIMIT_UNCONFIRMED;
    const MLong slot = list->histogramSlot[i];
    // The order of the tests matters: the slot is range-checked before it indexes histograms, and
    // the overlap test needs the r that tracking has just moved. As the count is compared with >,
    // a limit of L allows L + 1 successive steps from zero.
    if (list->meanShiftFrames[i] > limit || slot <= 0 || slot > list->maxFaces
        || !afTrackFaceMeanshift_FineScale(list, &r, list->histograms[slot - 1][0], ctx)
        || !isValidShift_callbackbased_FineScale(&r, list, i, ctx)) {
        fpaf_DropFace(list, i);
        return 0;
    }
    const FaceRect n = {q10(r.left, ctx->zoom), q10(r.top, ctx->zoom), q10(r.right, ctx->zoom),
        q10(r.bottom, ctx->zoom)};
    list->updateFlag[i] = 1;
    list->state[i] += 1;
    list->meanShiftFrames[i] += 1;
    // On reaching state 2 the velocities are set directly from the two rectangles. Centres moving
    // from 100..179 to 106..185 go from 140 to 146, a velocity of 6.
    if (list->state[i] == 2) {
        list->widthVelocity[i] = (n.right - n.left) - (old.right - old.left);
        list->velocityX[i] = ((n.left + n.right + 1) >> 1) - ((old.left + old.right + 1) >> 1);
        list->velocityY[i] = ((n.top + n.bottom + 1) >> 1) - ((old.top + old.bottom + 1) >> 1);
    }
    // Must run before measured is overwritten, or the old rectangle would be missing from the
    // history.
    fpaf_ShiftFaceHistory(list, i);
    list->measured[i] = n;
    return 1;
}

void afTrackAllFacesMeanshift(TrackedFaceList* list, FaceEngineContext* ctx)
{
    if (list == nullptr || ctx == nullptr)
        return;
    // Clears up to maxFaces rather than length, because MoveTrackHist counts flags over the whole
    // array and would take a stale one for a face.
    for (MLong j = 0; j < list->maxFaces; ++j)
        list->updateFlag[j] = 0;
    for (MLong i = 0; i < list->length; ++i)
        fpaf_MeanshiftFace(list, ctx, i);
    MoveTrackHist(list, ctx);
}

// Keeps the entries whose updateFlag is set and fills each gap with the last kept entry, so the
// order can change. Flags 1,0,1,0,1 leave the faces 0, 4, 2 and a length of 3. Indices held from
// before the call may then refer to another face.
void MoveTrackHist(TrackedFaceList* list, FaceEngineContext* ctx)
{
    (void)ctx;
    if (list == nullptr)
        return;
    MLong kept = 0;
    for (MLong j = 0; j < list->maxFaces; ++j)
        if (list->updateFlag[j] != 0)
            ++kept;
    MLong j = list->maxFaces - 1;
    for (MLong i = 0; i < j; ++i) {
        if (list->updateFlag[i] != 0)
            continue;
        // Skips removed entries at the end; if none is left beyond i, the kept faces are already
        // contiguous.
        while (j > i && list->updateFlag[j] == 0)
            --j;
        if (j <= i)
            break;
        list->updateFlag[i] = list->updateFlag[j];
        list->measured[i] = list->measured[j];
        list->width[i] = list->width[j];
        list->widthVelocity[i] = list->widthVelocity[j];
        list->centreX[i] = list->centreX[j];
        list->velocityX[i] = list->velocityX[j];
        list->centreY[i] = list->centreY[j];
        list->velocityY[i] = list->velocityY[j];
        std::memcpy(list->history[i], list->history[j], sizeof list->history[i]);
        list->state[i] = list->state[j];
        list->lastOutput[i] = list->lastOutput[j];
        list->meanShiftFrames[i] = list->meanShiftFrames[j];
        list->outputFlag[i] = list->outputFlag[j];
        list->histogramSlot[i] = list->histogramSlot[j];
        // The slot now belongs to entry i, so only the reference is cleared. Calling fpaf_DropFace
        // here would release a model still in use. The entry overwritten at i must have given up
        // its own slot beforehand.
        list->histogramSlot[j] = 0;
        list->outputFlag[j] = 0;
        list->meanShiftFrames[j] = 0;
        list->state[j] = 0;
        list->updateFlag[j] = 0;
        --j;
    }
    list->length = kept;
}

// Counts straight from one buffer holding Y, U and V back to back, with rows packed at the image
// width. The rectangle is not clipped, and the counts are added to what histogram already holds.
void fpaf_afGetRectHistogram_FineScale(
    const FaceRect* rect, MLong* histogram, const afImage* image, MLong fine)
{
    if (rect == nullptr || histogram == nullptr || image == nullptr)
        return;
    const MLong W = image->width, H = image->height;
    const MByte* Y = image->pixels;
    // For 320 x 240, U starts at 76800 and V at 96000.
    const MByte* U = Y + W * H;
    const MByte* V = U + (W / 2) * (H / 2);
    // Without fine, every second pixel of every second row is counted, about a quarter of the
    // total, so coarse and fine counts are not directly comparable.
    const MLong step = fine ? 1 : 2;
    for (MLong y = rect->top; y <= rect->bottom; y += step) {
        for (MLong x = rect->left; x <= rect->right; x += step) {
            const MLong c = (y >> 1) * (W / 2) + (x >> 1);
            ++histogram[af_hist_bin_array_2[Y[y * W + x] >> 3]
                + af_hist_bin_array_2[32 + (U[c] >> 3)] + af_hist_bin_array_2[64 + (V[c] >> 3)]];
        }
    }
}
