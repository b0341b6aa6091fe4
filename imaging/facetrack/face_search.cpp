// Window scans, cascade evaluation and region re-detection of the face detector (see
// face_search.h). Window positions step in 1/1024 pixel so that fractional steps at large
// scales do not accumulate rounding.
#include "face_search.h"

#include <cstdlib>

#include "face_group.h"
#include "face_internal.h"
#include "face_prefilter.h"

using namespace facetrack;

MLong fpaf_ScanWindow(const LutHidCascade* cascade, double u)
{
    return static_cast<MLong>(cascade->windowWidth * u + 0.5);
}

MLong fpaf_ScanStep(double u) { return u > 2 ? static_cast<MLong>(1024 * u) : 2048; }

namespace {

struct Region {
    MLong x0, x1, y0, y1; // [x0, x1) x [y0, y1) in pixels
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Tells the caller whether a hit ends the search. On a detection frame without a callback, only
// output priority 0 does; in the other cases one hit is enough. This must agree with stopRule,
// which ends the candidate loop by the same conditions.
MLong scanResult(MLong evaluation, const FaceEngineContext* ctx, FaceResultCallback cb)
{
    if (evaluation == 0)
        return 0;
    if (cb != nullptr || ctx->detectFrame == 0)
        return 1;
    return ctx->outputPriority == 0 ? 1 : 0;
}

// Holds only for a whole-frame detection pass with a dark trial pending and dark mode still off.
// The central scan of orientation 1 then skips the six-segment test, but still applies the mask
// and edge tests.
bool darkTrialSkipsPrefilter(const FaceEngineContext* ctx)
{
    return ctx->detectFrame != 0 && ctx->searchMode == 0 && ctx->darkPending != 0
        && ctx->darkSkip == 0 && ctx->darkMode == 0;
}

// Central scan of one scale; orientation 1 or 2/3.
MLong centreScan(LutHidCascade* cascade, FaceEngineContext* ctx, double u, MLong i,
    const MLong* trackScales, MLong minTrackScale, MHandle arena, afSeq* raw, afSeq* merged,
    afSeq* spare, TrackedFaceList* list, FaceDetectResult* result, FaceResultCallback cb,
    MPVoid param, MLong orientation)
{
    // Collects the windows whose centre lies in the central area, then computes their deviations
    // and classifies them. The order matters: evaluation reads the invDev values that
    // ComputeInvVar fills in.
    const MLong W = ctx->detectionWidth, H = ctx->detectionHeight, S = cascade->scaleCount;
    const MLong t = fpaf_ScanWindow(cascade, u), half = (t + 1) >> 1;
    // Limits apply to the window's top-left corner. With centreLeft 100, centreRight 200 and t =
    // 40, x runs from 81 to 179, so centres run from 101 to 199. The W and H terms keep the whole
    // window inside the image.
    const Region reg
        = {maxL(ctx->centreLeft - half + 1, 0), minL(ctx->centreRight - half, W - t - 2),
            maxL(ctx->centreTop + 1 - half, 0), minL(ctx->centreBottom - half, H - t - 2)};
    if (reg.empty())
        return 0;
    afSetImagesForHaarClassifierCascade(cascade, u);
    SixSegGrid grid;
    if (orientation == 1)
        PreCalculateSigFilter(&grid, t, ctx->sumImage);
    else
        PreCalculateSigFilter23(&grid, t, ctx->sumImage, orientation);
    const MLong s = fpaf_ScanStep(u);
    // For faceScale up to 16, columns are stepped 1.5 times as wide: 2048 becomes 3072, or 3
    // pixels. Rows keep the normal step.
    MLong colStep = ctx->faceScale <= 16 ? (3 * s) >> 1 : s;
    if (ctx->detectStep == 4 && ctx->rotatedScale == 2)
        colStep = s;
    const bool prefilter = orientation != 1 || !darkTrialSkipsPrefilter(ctx);
    const afImage* edge = orientation == 1 ? ctx->hEdgeSum : ctx->vEdgeSum;
    const MLong sumW = stride32(ctx->sumImage);
    const afImage* mask = ctx->maskImage;
    // Same scale limit as in the single-scale scans: a minimum above the scale count switches it
    // off.
    const bool scaleOk = minTrackScale > S || i - minTrackScale <= 3;
    WindowCandidate* out = ctx->candidates;
    MLong n = 0;
    for (MLong by = reg.y0 * 1024; by < reg.y1 * 1024; by += s) {
        const MLong y = (by + 512) >> 10;
        for (MLong bx = reg.x0 * 1024; bx < reg.x1 * 1024; bx += colStep) {
            const MLong x = (bx + 512) >> 10;
            // Mask pixel under the window centre, in half resolution: a quarter of the side plus
            // half the position.
            const MLong mr = (t >> 2) + (y >> 1), mc = (t >> 2) + (x >> 1);
            if (mr >= mask->height || mc >= mask->width)
                continue;
            const MLong mv = pix8(mask, mc, mr);
            // Mask value 1 is open area, subject to the scale limit. A value v of 2 or more marks
            // tracked face v - 2, and only the sideways orientations may search there, within two
            // scales of that face: value 5 with trackScales[3] = 8 allows scales 6 to 10.
            bool take = mv == 1 && scaleOk;
            if (!take && orientation != 1 && mv >= 2 && mv - 2 < ctx->maxFaces
                && trackScales != nullptr)
                take = std::abs(i - trackScales[mv - 2]) <= 2;
            if (!take)
                continue;
            const MLong o = x + y * sumW;
            if (prefilter
                && !(orientation == 1 ? afSixSeg1_feature(&grid, o)
                                      : afSixSeg23_feature(&grid, o, orientation)))
                continue;
            // The threshold is a sixteenth of the window area. At t = 40 this is 100, while the
            // window covers some 250 map cells, so a mean edge value of about 0.4 is enough.
            if (ctx->trackedFrames == 0
                && !afHaarEdge(edge, x, y, t, (t * t) >> 4, orientation == 1))
                continue;
            // Leaves only the current row, but n never drops, so later rows cannot add anything
            // either.
            if (n >= ctx->candidateCapacity)
                break;
            out[n].offset = o;
            out[n].invDev = 0;
            ++n;
        }
    }
    if (n == 0)
        return 0;
    ComputeInvVar(cascade, ctx, i, ctx->candidates, n);
    // Reach, in sum-image elements, within which a neighbour may be skipped: a column step of 3072
    // gives 4, so the next window, 3 pixels on, is within reach.
    const MLong skip = (colStep >> 10) + 1;
    const MLong ev = orientation == 1
        ? FaceBasedSearching(arena, cascade, ctx->candidates, n, raw, merged, spare, t, i, skip,
            ctx, list, result, cb, param)
        : FaceBasedSearching23(arena, cascade, ctx->candidates, n, raw, merged, spare, t, i, skip,
            ctx, list, result, cb, param, orientation);
    return scanResult(ev, ctx, cb);
}

MLong bandScan(LutHidCascade* cascade, FaceEngineContext* ctx, double u, MLong i,
    MLong minTrackScale, MHandle arena, afSeq* raw, afSeq* merged, afSeq* spare,
    TrackedFaceList* list, FaceDetectResult* result, FaceResultCallback cb, MPVoid param,
    MLong orientation)
{
    // Counterpart of the central scan: covers window positions whose centres lie around the
    // central area, in four bands.
    const MLong W = ctx->detectionWidth, H = ctx->detectionHeight, S = cascade->scaleCount;
    const MLong t = fpaf_ScanWindow(cascade, u), half = (t + 1) >> 1, Wt = W - t - 1;
    afSetImagesForHaarClassifierCascade(cascade, u);
    SixSegGrid grid;
    if (orientation == 1)
        PreCalculateSigFilter(&grid, t, ctx->sumImage);
    else
        PreCalculateSigFilter23(&grid, t, ctx->sumImage, orientation);
    const MLong s = fpaf_ScanStep(u);
    // Lower scale indices mean larger windows, so the wide column step is limited to the six
    // largest sizes here.
    const MLong colStep = (i <= 5 && ctx->faceScale <= 16) ? (3 * s) >> 1 : s;
    const MLong top = ctx->centreTop, bottom = ctx->centreBottom;
    const MLong left = ctx->centreLeft, right = ctx->centreRight;
    // The upper and lower bands span the full width; the left and right ones fill only the rows
    // between them, so no position belongs to two bands.
    const Region bands[4] = {
        {0, Wt, 0, top - half - 1},
        {0, Wt, bottom - half + 1, H - t - 1},
        {0, left - half - 1, top - half + 1, bottom - half - 1},
        {right - half + 1, Wt, maxL(top - half + 1, 0), bottom - half - 1},
    };
    const afImage* edge = orientation == 1 ? ctx->hEdgeSum : ctx->vEdgeSum;
    // out and n run on through all four bands: the candidates form one contiguous list, and the
    // capacity applies to their total.
    WindowCandidate* out = ctx->candidates;
    MLong n = 0;
    for (const Region& b : bands) {
        // A band with a negative start is dropped as a whole, since its offsets would point before
        // the sum image.
        if (b.x0 < 0 || b.y0 < 0 || b.empty())
            continue;
        if (orientation == 1) {
            GetFaceCandidates(b.y1 * 1024, b.x1 * 1024, s, colStep, b.x0 * 1024, b.y0 * 1024,
                t >> 2, ctx->maskImage, ctx->sumImage, i, minTrackScale, S, &grid, t, (t * t) >> 4,
                &out, edge, &n, ctx);
        } else {
            GetFaceCandidates23(b.y1 * 1024, b.x1 * 1024, s, colStep, b.x0 * 1024, b.y0 * 1024,
                t >> 2, ctx->maskImage, ctx->sumImage, i, minTrackScale, S, &grid, t, (t * t) >> 4,
                &out, edge, &n, ctx, orientation);
        }
    }
    if (n == 0)
        return 0;
    ComputeInvVar(cascade, ctx, i, ctx->candidates, n);
    const MLong skip = (colStep >> 10) + 1;
    const MLong ev = orientation == 1
        ? FaceBasedSearching(arena, cascade, ctx->candidates, n, raw, merged, spare, t, i, skip,
            ctx, list, result, cb, param)
        : FaceBasedSearching23(arena, cascade, ctx->candidates, n, raw, merged, spare, t, i, skip,
            ctx, list, result, cb, param, orientation);
    return scanResult(ev, ctx, cb);
}

MLong twoScaleScan(LutHidCascade* cascade, FaceEngineContext* ctx, double u, MLong i, MHandle arena,
    afSeq* raw, afSeq* merged, afSeq* spare, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback cb, MPVoid param, MLong orientation)
{
    // Covers scale i and the next smaller one in a single pass over the positions. The region is
    // laid out for the larger window, and the smaller one is nested in its centre.
    const MLong W = ctx->detectionWidth, H = ctx->detectionHeight;
    const double big = cascade->windowWidth * u;
    const MLong t0 = static_cast<MLong>(big + 0.5);
    // Neighbouring scales differ by a factor of 1.2. A side of 48 gives t1 = 40 and d = 4, so the
    // small window starts 4 pixels to the right and 4 rows down.
    const MLong t1 = static_cast<MLong>(big * 5.0 / 6.0 + 0.5);
    const MLong d = (t0 - t1) >> 1, half = t0 >> 1;
    const Region reg
        = {maxL(ctx->centreLeft - half + 1, 0), minL(ctx->centreRight - half + 1, W - t0 - 2),
            maxL(ctx->centreTop - half + 1, 0), minL(ctx->centreBottom - half + 1, H - t0 - 2)};
    if (reg.empty())
        return 0;
    afSetImagesForHaarClassifierCascade(cascade, u);
    SixSegGrid gLarge, gSmall;
    if (orientation == 1) {
        PreCalculateSigFilter(&gLarge, t0, ctx->sumImage);
        PreCalculateSigFilter(&gSmall, t1, ctx->sumImage);
    } else {
        PreCalculateSigFilter23(&gLarge, t0, ctx->sumImage, orientation);
        PreCalculateSigFilter23(&gSmall, t1, ctx->sumImage, orientation);
    }
    // d rows plus d columns in one step, counted in elements of the sum image.
    const MLong smallOffset = d * (stride32(ctx->sumImage) + 1);
    WindowCandidate* out = ctx->candidates;
    MLong n = 0;
    if (orientation == 1) {
        GetFaceCandidates_TwoScale(reg.y1, reg.x1, t0 >> 2, reg.x0, reg.y0, ctx->maskImage,
            ctx->sumImage, &gLarge, &gSmall, smallOffset, t0, (t0 * t0) >> 4, &out, ctx->hEdgeSum,
            &n, ctx);
    } else {
        GetFaceCandidates_TwoScale23(reg.y1, reg.x1, t0 >> 2, reg.x0, reg.y0, ctx->maskImage,
            ctx->sumImage, &gLarge, &gSmall, smallOffset, t0, (t0 * t0) >> 4, &out, ctx->vEdgeSum,
            &n, ctx, orientation);
    }
    if (n == 0)
        return 0;
    // Deviations are computed for the larger window only; the evaluation derives those of the
    // smaller window from them.
    ComputeInvVar(cascade, ctx, i, ctx->candidates, n);
    const MLong windows[2] = {t0, t1};
    const MLong ev = orientation == 1
        ? FineSearching_2scales(arena, cascade, ctx->candidates, n, raw, merged, spare, windows, i,
            ctx, list, result, cb, param)
        : FineSearching_2scales23(arena, cascade, ctx->candidates, n, raw, merged, spare, windows,
            i, orientation, ctx, list, result, cb, param);
    return scanResult(ev, ctx, cb);
}

// A result of 1 is a hit. Callers also use the other values: -4 to 0 lets them pass over close
// neighbours, and below -10 makes the two-scale evaluation try the smaller window as well.
MLong classify(const LutHidCascade* cascade, const WindowCandidate* c, MLong i, MLong orientation,
    MLong* confidence)
{
    if (orientation == 1)
        return runClassifier(cascade, c, i, confidence);
    return runClassifier23(cascade, c, i, orientation, confidence);
}

bool stopRule(const FaceEngineContext* ctx, FaceResultCallback cb)
{
    return ctx->outputPriority == 0 || cb != nullptr || ctx->detectFrame == 0;
}

// Classifies the candidates in order and hands each hit at once to grouping and association, so
// that the search can end as soon as a face is confirmed. Returns the result of the last
// association, or 0 when there was no hit.
MLong evaluate(MHandle arena, LutHidCascade* cascade, WindowCandidate* cands, MLong n, afSeq* raw,
    afSeq* merged, afSeq* spare, MLong t, MLong i, MLong skip, FaceEngineContext* ctx,
    TrackedFaceList* list, FaceDetectResult* result, FaceResultCallback cb, MPVoid param,
    MLong orientation)
{
    const MLong rowLength = stride32(ctx->sumImage);
    MLong lastOffset = 0, prev = 1, last = 0;
    bool first = true;
    for (MLong k = 0; k < n; ++k) {
        WindowCandidate& c = cands[k];
        // "Near" means just after: the band scans append their bands one after the other, and a
        // band that starts above the previous band's last window must not be skipped whole.
        const MLong ahead = c.offset - lastOffset;
        // Skips windows close behind one that was rejected with -4 to 0. lastOffset does not move
        // on a skip, so the reach is counted from the last classified window and skips cannot
        // chain along a row. With skip = 4, a window 3 further on is passed over, one 6 further on
        // is classified.
        if (!first && ahead >= 0 && ahead < skip && prev >= -4 && prev <= 0)
            continue;
        // An offset is y * rowLength + x, so division recovers the position; rowLength must be the
        // stride with which the scan built it.
        const MLong x = c.offset % rowLength, y = c.offset / rowLength;
        MLong cx, cy, sz;
        TransformDetectionCoordinatestoImageCoordinates(
            x + t / 2, y + t / 2, t, ctx, &cx, &cy, &sz);
        // Tested for each window rather than once, because the association call below gets the
        // same list and may mark faces as measured while this loop runs.
        if (isInVeryfiedArea(list, ctx, cy, cx))
            continue;
        first = false;
        lastOffset = c.offset;
        MLong confidence = 0;
        const MLong r = classify(cascade, &c, i, orientation, &confidence);
        if (r != 1) {
            prev = r;
            continue;
        }
        // Hits are stored in input-frame pixels, as corner and side, so hits from different scales
        // and search modes can be grouped together.
        const FaceCandidate hit = {confidence, cx - (sz >> 1), cy - (sz >> 1), sz, 0, 1};
        // When the hit cannot be stored, the search ends with the result reached so far.
        if (fpaf_afSeqPush(raw, &hit, arena) == nullptr)
            return last;
        last = GroupSeqEleandDataAssociation(
            arena, raw, merged, spare, ctx, list, result, cb, param);
        if (last == 1 && stopRule(ctx, cb))
            return 1;
        // After a hit, the next window is always classified, since close neighbours are what forms
        // a group.
        prev = 1;
    }
    return last;
}

// Factor from detection to input pixels, x1024, chosen as in the coordinate mapping; it must
// follow any change made there.
MLong regionScale(const FaceEngineContext* ctx)
{
    switch (ctx->searchMode) {
    case 0:
        return ctx->zoom;
    case 1:
        return ctx->midScale;
    case 2:
    case 3:
        return ctx->fineScale;
    case 4:
        return ctx->rotatedScale == 2 ? ctx->zoom
                                      : (ctx->rotatedScale == 1 ? ctx->midScale : ctx->fineScale);
    default:
        return ctx->zoom;
    }
}

MLong evaluateTwoScale(MHandle arena, LutHidCascade* cascade, WindowCandidate* cands, MLong n,
    afSeq* raw, afSeq* merged, afSeq* spare, const MLong windows[2], MLong i,
    FaceEngineContext* ctx, TrackedFaceList* list, FaceDetectResult* result, FaceResultCallback cb,
    MPVoid param, MLong orientation)
{
    const MLong rowLength = stride32(ctx->sumImage);
    const MLong t0 = windows[0], d = (windows[0] - windows[1]) >> 1;
    // The inset between the two windows in input pixels, rounded: d = 4 at a scale of 2048 gives
    // 8.
    const MLong dPrime = (d * regionScale(ctx) + 512) >> 10;
    MLong lastOffset = 0, prev = 1, last = 0;
    bool first = true;
    // Stores a hit and runs association as in evaluate. stop is set when the hit cannot be stored
    // or the search may end; the caller then returns last.
    auto push = [&](MLong confidence, MLong x, MLong y, MLong size, bool* stop) {
        const FaceCandidate hit = {confidence, x, y, size, 0, 1};
        if (fpaf_afSeqPush(raw, &hit, arena) == nullptr) {
            *stop = true;
            return;
        }
        last = GroupSeqEleandDataAssociation(
            arena, raw, merged, spare, ctx, list, result, cb, param);
        if (last == 1 && stopRule(ctx, cb)) {
            *stop = true;
            last = 1;
        }
    };
    for (MLong k = 0; k < n; ++k) {
        WindowCandidate& c = cands[k];
        const MLong ahead = c.offset - lastOffset;
        // Positions lie on a grid of 2 pixels, so a reach of 3 covers just the next window in the
        // row.
        if (!first && ahead >= 0 && ahead <= 3 && prev >= -4 && prev <= 0)
            continue;
        const MLong x = c.offset % rowLength, y = c.offset / rowLength;
        MLong cx, cy, sz;
        TransformDetectionCoordinatestoImageCoordinates(
            x + t0 / 2, y + t0 / 2, t0, ctx, &cx, &cy, &sz);
        if (isInVeryfiedArea(list, ctx, cy, cx))
            continue;
        first = false;
        // Saved before the candidate may be moved below, so distances are always measured between
        // corners of the larger window.
        lastOffset = c.offset;
        MLong confidence = 0;
        const MLong r = classify(cascade, &c, i, orientation, &confidence);
        bool stop = false;
        if (r == 1) {
            push(confidence, cx - (sz >> 1), cy - (sz >> 1), sz, &stop);
            if (stop)
                return last;
        }
        prev = r;
        // The smaller window is tried after a hit or a result below -10, and only if the cascade
        // has a next scale.
        if ((r == 1 || r < -10) && i + 1 < cascade->scaleCount) {
            // Moves the candidate itself to the nested window, so the candidate array cannot be
            // reused for the larger size afterwards.
            c.offset += d * (rowLength + 1);
            // Avoids a second variance computation: 46/32 is 1.4375, close to 1.44, the area ratio
            // of windows whose sides differ by 1.2.
            c.invDev = (c.invDev * 46) >> 5;
            MLong conf2 = 0;
            const MLong r2 = classify(cascade, &c, i + 1, orientation, &conf2);
            if (r2 == 1) {
                // Moving the corner by dPrime and shrinking the side by twice that keeps the
                // centre: side 96 with dPrime 8 becomes 80, five sixths of it.
                push(conf2, cx + dPrime - (sz >> 1), cy + dPrime - (sz >> 1), sz - 2 * dPrime,
                    &stop);
                if (stop)
                    return last;
            }
            // The neighbour rule now follows the smaller window's result, so a hit there also
            // keeps the next position from being skipped.
            prev = r2;
        }
    }
    return last;
}

void updateFaceFromWindow(
    TrackedFaceList* list, FaceEngineContext* ctx, MLong j, MLong x, MLong y, MLong t)
{
    // Records a direct measurement for face j: the mean-shift count restarts, and flag 1 marks the
    // rectangle as not yet smoothed. j must be a valid index, as nothing is checked here.
    list->meanShiftFrames[j] = 0;
    list->updateFlag[j] = 1;
    list->state[j] += 1;
    // On the second measurement, the velocities start from zero.
    if (list->state[j] == 2)
        list->widthVelocity[j] = list->velocityX[j] = list->velocityY[j] = 0;
    fpaf_ShiftFaceHistory(list, j);
    MLong cx, cy, sz;
    // Maps the centre, not the corner, so the rectangle also comes out right when the rows are
    // flipped or the search area is rotated.
    TransformDetectionCoordinatestoImageCoordinates(
        x + (t >> 1), y + (t >> 1), t, ctx, &cx, &cy, &sz);
    const MLong W = ctx->inputWidth, H = ctx->inputHeight;
    // Each edge is clamped separately, so a face at the border gets a narrower rectangle instead
    // of a shifted one.
    list->measured[j] = {clampL(cx - (sz >> 1), 0, W - 1), clampL(cy - (sz >> 1), 0, H - 1),
        clampL(cx + (sz >> 1), 0, W - 1), clampL(cy + (sz >> 1), 0, H - 1)};
}

} // namespace

MLong SearchLoopBasingonFeature_center1(LutHidCascade* cascade, FaceEngineContext* ctx, double u,
    MLong i, const MLong* trackScales, MLong minTrackScale, MHandle arena, afSeq* raw,
    afSeq* merged, afSeq* spare, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam)
{
    return centreScan(cascade, ctx, u, i, trackScales, minTrackScale, arena, raw, merged, spare,
        list, result, resultCallback, resultParam, 1);
}

MLong SearchLoopBasingonFeature_center23(LutHidCascade* cascade, FaceEngineContext* ctx, double u,
    MLong i, const MLong* trackScales, MLong minTrackScale, MHandle arena, afSeq* raw,
    afSeq* merged, afSeq* spare, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam, MLong orientation)
{
    // Any orientation other than 3 is searched as 2.
    return centreScan(cascade, ctx, u, i, trackScales, minTrackScale, arena, raw, merged, spare,
        list, result, resultCallback, resultParam, orientation == 3 ? 3 : 2);
}

MLong SearchLoopBasingonFeature_around1(LutHidCascade* cascade, FaceEngineContext* ctx, double u,
    MLong i, const MLong* trackScales, MLong minTrackScale, MHandle arena, afSeq* raw,
    afSeq* merged, afSeq* spare, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam)
{
    (void)trackScales;
    // trackScales has no use here: the band scans accept only mask value 1, so areas marked for
    // tracked faces stay closed to them.
    return bandScan(cascade, ctx, u, i, minTrackScale, arena, raw, merged, spare, list, result,
        resultCallback, resultParam, 1);
}

MLong SearchLoopBasingonFeature_around23(LutHidCascade* cascade, FaceEngineContext* ctx, double u,
    MLong i, const MLong* trackScales, MLong minTrackScale, MHandle arena, afSeq* raw,
    afSeq* merged, afSeq* spare, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam, MLong orientation)
{
    (void)trackScales;
    return bandScan(cascade, ctx, u, i, minTrackScale, arena, raw, merged, spare, list, result,
        resultCallback, resultParam, orientation == 3 ? 3 : 2);
}

MLong TwoScaleSearching_center1(LutHidCascade* cascade, FaceEngineContext* ctx, double u, MLong i,
    const MLong* trackScales, MHandle arena, afSeq* raw, afSeq* merged, afSeq* spare,
    TrackedFaceList* list, FaceDetectResult* result, FaceResultCallback resultCallback,
    MPVoid resultParam)
{
    (void)trackScales;
    return twoScaleScan(cascade, ctx, u, i, arena, raw, merged, spare, list, result, resultCallback,
        resultParam, 1);
}

MLong TwoScaleSearching_center23(LutHidCascade* cascade, FaceEngineContext* ctx, double u, MLong i,
    const MLong* trackScales, MHandle arena, afSeq* raw, afSeq* merged, afSeq* spare,
    TrackedFaceList* list, FaceDetectResult* result, FaceResultCallback resultCallback,
    MPVoid resultParam, MLong orientation)
{
    (void)trackScales;
    return twoScaleScan(cascade, ctx, u, i, arena, raw, merged, spare, list, result, resultCallback,
        resultParam, orientation == 3 ? 3 : 2);
}

MLong FaceBasedSearching(MHandle arena, LutHidCascade* cascade, WindowCandidate* candidates,
    MLong n, afSeq* raw, afSeq* merged, afSeq* spare, MLong t, MLong i, MLong skip,
    FaceEngineContext* ctx, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam)
{
    return evaluate(arena, cascade, candidates, n, raw, merged, spare, t, i, skip, ctx, list,
        result, resultCallback, resultParam, 1);
}

MLong FaceBasedSearching23(MHandle arena, LutHidCascade* cascade, WindowCandidate* candidates,
    MLong n, afSeq* raw, afSeq* merged, afSeq* spare, MLong t, MLong i, MLong skip,
    FaceEngineContext* ctx, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam, MLong orientation)
{
    // The orientation goes through unchanged here, so the caller must already have reduced it to 2
    // or 3.
    return evaluate(arena, cascade, candidates, n, raw, merged, spare, t, i, skip, ctx, list,
        result, resultCallback, resultParam, orientation);
}

MLong FineSearching_2scales(MHandle arena, LutHidCascade* cascade, WindowCandidate* candidates,
    MLong n, afSeq* raw, afSeq* merged, afSeq* spare, const MLong windows[2], MLong i,
    FaceEngineContext* ctx, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam)
{
    return evaluateTwoScale(arena, cascade, candidates, n, raw, merged, spare, windows, i, ctx,
        list, result, resultCallback, resultParam, 1);
}

MLong FineSearching_2scales23(MHandle arena, LutHidCascade* cascade, WindowCandidate* candidates,
    MLong n, afSeq* raw, afSeq* merged, afSeq* spare, const MLong windows[2], MLong i,
    MLong orientation, FaceEngineContext* ctx, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam)
{
    return evaluateTwoScale(arena, cascade, candidates, n, raw, merged, spare, windows, i, ctx,
        list, result, resultCallback, resultParam, orientation);
}

void DetectFaceinRegion(LutHidCascade* cascade, FaceEngineContext* ctx, TrackedFaceList* list,
    afSeq* scratch, MHandle arena, MLong orientation, MLong xd, MLong yd, MLong sd, MLong face)
{
    // Set ahead of the early return, so it takes effect even when nothing is searched.
    ctx->nextFaceId = 1;
    const MLong ww = cascade->windowWidth;
    // A region smaller than the cascade's base window cannot hold any window. This exit leaves
    // scratch as it is.
    if (sd < ww || scratch == nullptr)
        return;
    const MLong S = cascade->scaleCount;
    // Orientations 1 and 4 use the upright grid and classifier; for 4, the coordinate mapping
    // flips the rows.
    const MLong o = (orientation & 2) ? (orientation == 3 ? 3 : 2) : 1;
    const double e = static_cast<double>(sd) / ww;
    double v = 1.0;
    MLong index = S - 1;
    // Finds the first scale that reaches the expected size; index S - 1 is scale 1.0, and each
    // step down multiplies by 1.2. With a base window of 20 and sd = 30, e is 1.5 and the loop
    // stops at 1.728, index S - 4.
    while (e > v && index > 0) {
        v *= 1.2;
        --index;
    }
    const double f = v * 5.0 / 6.0;
    MLong i0 = index;
    // Takes the next smaller scale when it is nearer: in the example 1.728 is 0.228 away and 1.44
    // only 0.06, so i0 becomes S - 3.
    if (v - e > e - f)
        i0 = index + 1;
    const MLong fullStages = cascade->stageCount;
    const MLong W = ctx->detectionWidth, H = ctx->detectionHeight;
    const MLong sumW = stride32(ctx->sumImage);
    // Nearest size first, then one larger, one smaller, two larger and two smaller. The search
    // ends at the first scale that gives a face.
    const MLong order[5] = {i0, i0 - 1, i0 + 1, i0 - 2, i0 + 2};
    bool done = false;
    for (int step = 0; step < 5 && !done; ++step) {
        const MLong idx = order[step];
        const bool firstScale = step == 0;
        // Outside whole-frame mode, the six largest sizes are not tried. If this drops the nearest
        // scale, its shortened cascade and single-hit fallback are dropped too.
        if (idx < 0 || idx > S - 1 || (ctx->searchMode != 0 && idx <= 5))
            continue;
        // The nearest scale runs at most nine stages, so it accepts more readily. The cascade is
        // shared, so its stage count must be put back before the next scale.
        if (firstScale && cascade->stageCount > 9)
            cascade->stageCount = 9;
        const double u = fpaf_CascadeScale(cascade, idx);
        const MLong t = fpaf_ScanWindow(cascade, u), half = t >> 1, s = fpaf_ScanStep(u),
                    r = sd / 3;
        // Window centres stay within about a third of the expected size. With xd = 100, sd = 30
        // and t = 30, x runs from 76 to 94, so centres run from 91 to 109.
        const Region reg = {maxL(xd + 1 - r - half, 0), minL(xd + r - half, W - t),
            maxL(yd + 1 - r - half, 0), minL(yd + r - half, H - t)};
        if (!reg.empty()) {
            afSetImagesForHaarClassifierCascade(cascade, u);
            SixSegGrid grid;
            if (o == 1)
                PreCalculateSigFilter(&grid, t, ctx->sumImage);
            else
                PreCalculateSigFilter23(&grid, t, ctx->sumImage, o);
            for (MLong by = reg.y0 * 1024; by < reg.y1 * 1024 && !done; by += s) {
                const MLong y = (by + 512) >> 10;
                for (MLong bx = reg.x0 * 1024; bx < reg.x1 * 1024 && !done; bx += s) {
                    const MLong x = (bx + 512) >> 10;
                    const MLong off = x + y * sumW;
                    if (!(o == 1 ? afSixSeg1_feature(&grid, off)
                                 : afSixSeg23_feature(&grid, off, o)))
                        continue;
                    // A zero term leaves nothing to invert, so the window is dropped before the
                    // inverse deviation is taken.
                    const uint64_t term = fpaf_WindowVarianceTerm(cascade, idx, off);
                    if (term == 0)
                        continue;
                    const WindowCandidate c = {off, fpaf_InverseDeviation(term)};
                    MLong confidence = 0;
                    if (classify(cascade, &c, idx, o, &confidence) != 1)
                        continue;
                    // Unlike in evaluate, the hit stays in detection pixels, because
                    // updateFaceFromWindow does the mapping; converting here would map it twice.
                    const FaceCandidate hit = {confidence, x, y, t, 0, 1};
                    if (fpaf_afSeqPush(scratch, &hit, arena) == nullptr) {
                        // The break leaves only the row; done ends the outer loops and also keeps
                        // the fallback below from running.
                        done = true;
                        break;
                    }
                    FaceCandidate m;
                    // Grouping runs after every hit, and the first group found becomes the
                    // measurement. Hits are kept from one scale to the next, so those of
                    // neighbouring sizes can form a group together.
                    if (GroupSeqElement(arena, scratch, ctx, &m)) {
                        updateFaceFromWindow(list, ctx, face, m.x, m.y, m.width);
                        done = true;
                    }
                }
            }
        }
        if (firstScale) {
            cascade->stageCount = fullStages;
            // At the nearest scale a single hit is enough: if no group formed, the first hit is
            // taken. The later scales have no such fallback and need a group.
            if (!done && scratch->count > 0) {
                const FaceCandidate* h
                    = static_cast<FaceCandidate*>(fpaf_afGetSeqElem(scratch, 0, nullptr));
                updateFaceFromWindow(list, ctx, face, h->x, h->y, h->width);
                done = true;
            }
        }
    }
    // Empties the scratch list so that these hits cannot join a group for the next face.
    fpaf_afClearSeq(scratch);
    cascade->stageCount = fullStages;
}
