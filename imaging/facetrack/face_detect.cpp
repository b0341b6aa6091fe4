// Multi-scale face detection drivers (see face_detect.h).
#include "face_detect.h"

#include "face_internal.h"
#include "face_meanshift.h"
#include "face_postprocess.h"
#include "face_prefilter.h"
#include "face_search.h"

using namespace facetrack;

namespace {

constexpr double kDown = 0.8333333333333334;

// Child storage and the raw, merged and spare sequences of one pass.
struct PassMemory {
    MHandle arena;
    afMemStorage* child = nullptr;
    afSeq* raw = nullptr;
    afSeq* merged = nullptr;
    afSeq* spare = nullptr;
    MLong* trackScales = nullptr;

    bool open(afMemStorage* storage, MLong sequences, MLong maxFaces)
    {
        child = fpaf_afCreateChildMemStorage(storage, arena);
        if (child == nullptr)
            return false;
        afSeq** seqs[3] = {&raw, &merged, &spare};
        for (MLong k = 0; k < sequences; ++k) {
            *seqs[k] = fpaf_afCreateSeq(0, AF_SEQ_HEADER_BYTES(AF_SEQ_MIN_HEADER),
                static_cast<MLong>(sizeof(FaceCandidate)), child, arena);
            if (*seqs[k] == nullptr)
                return false;
        }
        if (maxFaces > 0) {
            trackScales
                = static_cast<MLong*>(fpaf_afAlloc(static_cast<MDWord>(maxFaces) * 4, arena));
            if (trackScales == nullptr)
                return false;
        }
        return true;
    }
    ~PassMemory()
    {
        if (trackScales != nullptr) {
            MPVoid p = trackScales;
            fpaf_afFree(&p, arena);
        }
        if (child != nullptr)
            fpaf_afReleaseMemStorage(&child, arena);
    }
    bool anyDetection() const
    {
        return (raw && raw->count > 0) || (merged && merged->count > 0)
            || (spare && spare->count > 0);
    }
};

void clearUpdated(TrackedFaceList* list)
{
    for (MLong j = 0; j < list->maxFaces; ++j)
        list->updateFlag[j] = 0;
}

bool aborts(FaceAbortCallback cb, MPVoid param) { return cb != nullptr && cb(0, param) != 0; }

// Scale indices of the tracked faces and the limit index, as every pass sets them up.
MLong trackedScales(const LutHidCascade* cascade, const FaceEngineContext* ctx,
    const TrackedFaceList* list, double startScale, MLong startIndex, bool detectionCoordinates,
    MLong* out)
{
    const MLong C = cascade->scaleCount;
    if (list->length == 0)
        return C + 1;
    MLong limit = C;
    for (MLong j = 0; j < list->length; ++j) {
        const FaceRect& f = list->measured[j];
        MLong width = f.right - f.left + 1;
        MLong idx;
        if (detectionCoordinates) {
            MLong xd, yd, wd;
            TransformImageCoordinatestoDetectionCoordinates(
                f.left, f.top, width, ctx, &xd, &yd, &wd);
            width = wd;
            idx = width < cascade->windowWidth
                ? 255
                : fpaf_NearestScaleIndex(cascade, startScale, startIndex, width);
        } else {
            idx = fpaf_NearestScaleIndex(cascade, startScale, startIndex, width);
        }
        out[j] = idx;
        if (idx < limit)
            limit = idx;
    }
    return limit;
}

MLong centreSearch(LutHidCascade* cascade, FaceEngineContext* ctx, double u, MLong i,
    const MLong* ts, MLong minTs, MHandle arena, PassMemory& m, TrackedFaceList* list,
    FaceDetectResult* result, FaceResultCallback cb, MPVoid param, MLong orientation)
{
    if (orientation == 1)
        return SearchLoopBasingonFeature_center1(cascade, ctx, u, i, ts, minTs, arena, m.raw,
            m.merged, m.spare, list, result, cb, param);
    return SearchLoopBasingonFeature_center23(cascade, ctx, u, i, ts, minTs, arena, m.raw, m.merged,
        m.spare, list, result, cb, param, orientation);
}

MLong aroundSearch(LutHidCascade* cascade, FaceEngineContext* ctx, double u, MLong i,
    const MLong* ts, MLong minTs, MHandle arena, PassMemory& m, TrackedFaceList* list,
    FaceDetectResult* result, FaceResultCallback cb, MPVoid param, MLong orientation)
{
    if (orientation == 1)
        return SearchLoopBasingonFeature_around1(cascade, ctx, u, i, ts, minTs, arena, m.raw,
            m.merged, m.spare, list, result, cb, param);
    return SearchLoopBasingonFeature_around23(cascade, ctx, u, i, ts, minTs, arena, m.raw, m.merged,
        m.spare, list, result, cb, param, orientation);
}

MLong twoScaleSearch(LutHidCascade* cascade, FaceEngineContext* ctx, double u, MLong i,
    const MLong* ts, MHandle arena, PassMemory& m, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback cb, MPVoid param, MLong orientation)
{
    if (orientation == 1)
        return TwoScaleSearching_center1(
            cascade, ctx, u, i, ts, arena, m.raw, m.merged, m.spare, list, result, cb, param);
    return TwoScaleSearching_center23(cascade, ctx, u, i, ts, arena, m.raw, m.merged, m.spare, list,
        result, cb, param, orientation);
}

// Outer bands of two adjacent scales on a 2-pixel grid (two-scale driver, step 3).
MLong twoScaleBands(LutHidCascade* cascade, FaceEngineContext* ctx, double s, MLong i,
    MHandle arena, PassMemory& m, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback cb, MPVoid param, MLong orientation)
{
    const MLong ww = cascade->windowWidth;
    const MLong n = static_cast<MLong>(ww * s + 0.5);
    const MLong n2 = static_cast<MLong>(ww * s / 1.2 + 0.5);
    afSetImagesForHaarClassifierCascade(cascade, s);
    SixSegGrid gL, gS;
    if (orientation == 1) {
        PreCalculateSigFilter(&gL, n, ctx->sumImage);
        PreCalculateSigFilter(&gS, n2, ctx->sumImage);
    } else {
        PreCalculateSigFilter23(&gL, n, ctx->sumImage, orientation);
        PreCalculateSigFilter23(&gS, n2, ctx->sumImage, orientation);
    }
    const MLong h = n >> 1, Wd = ctx->detectionWidth - 1, G = ctx->detectionHeight;
    const MLong smallOffset = ((n - n2) >> 1) * (stride32(ctx->sumImage) + 1);
    struct Band {
        MLong y0, y1, x0, x1;
    };
    const Band bands[4] = {
        {0, ctx->centreTop - h, 0, Wd - n},
        {ctx->centreBottom - h, G - n - 1, 0, Wd - n},
        {ctx->centreTop - h, ctx->centreBottom - h, 0, ctx->centreLeft - h},
        {maxL(ctx->centreTop - h, 0), ctx->centreBottom - h, ctx->centreRight - h, Wd - n},
    };
    WindowCandidate* out = ctx->candidates;
    MLong count = 0;
    const afImage* edge = orientation == 1 ? ctx->hEdgeSum : ctx->vEdgeSum;
    for (const Band& b : bands) {
        if (b.y0 < 0 || b.x0 < 0 || b.y1 <= b.y0 || b.x1 <= b.x0)
            continue;
        if (orientation == 1)
            GetFaceCandidates_TwoScale(b.y1, b.x1, n >> 2, b.x0, b.y0, ctx->maskImage,
                ctx->sumImage, &gL, &gS, smallOffset, n, (n * n) >> 4, &out, edge, &count, ctx);
        else
            GetFaceCandidates_TwoScale23(b.y1, b.x1, n >> 2, b.x0, b.y0, ctx->maskImage,
                ctx->sumImage, &gL, &gS, smallOffset, n, (n * n) >> 4, &out, edge, &count, ctx,
                orientation);
    }
    if (count == 0)
        return 0;
    ComputeInvVar(cascade, ctx, i, ctx->candidates, count);
    const MLong windows[2] = {n, n2};
    const MLong r = orientation == 1
        ? FineSearching_2scales(arena, cascade, ctx->candidates, count, m.raw, m.merged, m.spare,
            windows, i, ctx, list, result, cb, param)
        : FineSearching_2scales23(arena, cascade, ctx->candidates, count, m.raw, m.merged, m.spare,
            windows, i, orientation, ctx, list, result, cb, param);
    if (r == 0)
        return 0;
    return (cb != nullptr || ctx->detectFrame == 0 || ctx->outputPriority == 0) ? 1 : 0;
}

// Orders the output list when no callback took the faces early (full-detection frames with a
// nonzero output priority).
void orderedOutput(
    PassMemory& m, TrackedFaceList* list, FaceEngineContext* ctx, FaceResultCallback cb)
{
    if (cb == nullptr && ctx->detectFrame != 0 && ctx->outputPriority != 0)
        OutputOrderedFaceList(m.merged, list, ctx);
}

// Two-scale driver steps 4 and 5: re-detect the faces not measured, then post-process or
// track. detected tells whether a search pass recorded anything.
void finishPass(MHandle arena, TrackedFaceList* list, FaceEngineContext* ctx,
    LutHidCascade* cascade, PassMemory& m, MLong orientation, bool detected, FaceResultCallback cb,
    FaceAbortCallback abortCb, MPVoid abortParam)
{
    bool redetected = false;
    for (MLong j = 0; j < list->length; ++j) {
        if (list->updateFlag[j] != 0)
            continue;
        fpaf_afClearSeq(m.spare);
        const FaceRect& f = list->measured[j];
        MLong xd, yd, sd;
        TransformImageCoordinatestoDetectionCoordinates((f.left + f.right + 1) >> 1,
            (f.top + f.bottom + 1) >> 1, f.right - f.left + 1, ctx, &xd, &yd, &sd);
        DetectFaceinRegion(cascade, ctx, list, m.spare, arena, orientation, xd, yd, sd, j);
        if (list->updateFlag[j] != 0)
            redetected = true;
        if (aborts(abortCb, abortParam)) {
            ctx->aborted = 1;
            break;
        }
    }
    if (!detected && !redetected) {
        if (list->length > 0)
            afTrackAllFacesMeanshift(list, ctx);
        return;
    }
    PurifyFaceSeqEle(arena, m.raw, m.spare);
    PostProcess_callbackbased(arena, m.raw, m.spare, list, ctx);
    orderedOutput(m, list, ctx, cb);
}

} // namespace

double fpaf_StartScale(const LutHidCascade* cascade, MLong detW, MLong detH, MLong* index)
{
    const double l = (minL(detW, detH) - 1) / static_cast<double>(cascade->windowWidth);
    double scale = 1.0;
    MLong idx = cascade->scaleCount;
    while (scale < l) {
        scale *= 1.2;
        --idx;
    }
    scale /= 1.2;
    while (idx < 0) {
        ++idx;
        scale /= 1.2;
    }
    *index = idx;
    return scale;
}

MLong fpaf_NearestScaleIndex(
    const LutHidCascade* cascade, double startScale, MLong startIndex, double size)
{
    const double target = size / cascade->windowWidth;
    double sc = startScale;
    MLong idx = startIndex;
    while (sc > target && idx < cascade->scaleCount - 1) {
        sc *= kDown;
        ++idx;
    }
    if (idx > startIndex && sc * 1.2 - target < target - sc)
        --idx;
    return idx;
}

MRESULT fpaf_afHaarDetectObjects(MHandle arena, TrackedFaceList* list, FaceEngineContext* ctx,
    LutHidCascade* cascade, FaceDetectResult* result, afMemStorage* storage, MLong orientation,
    FaceResultCallback cb, MPVoid param, FaceAbortCallback abortCb, MPVoid abortParam)
{
    if (list == nullptr || ctx == nullptr || cascade == nullptr)
        return MERR_INVALID_PARAM;
    PassMemory m{arena};
    if (!m.open(storage, 3, list->maxFaces))
        return MERR_NO_MEMORY;
    clearUpdated(list);
    ctx->nextFaceId = 1;
    const MLong C = cascade->scaleCount;
    MLong start;
    const double startScale
        = fpaf_StartScale(cascade, ctx->detectionWidth, ctx->detectionHeight, &start);
    const MLong minTs = trackedScales(cascade, ctx, list, startScale, start, false, m.trackScales);
    bool detected = false;
    if (ctx->trackedFrames == 0) {
        bool completed = true;
        for (int pass = 0; pass < 2 && completed; ++pass) {
            double u = startScale;
            for (MLong i = start; u >= 1.0 && i < C; ++i, u *= kDown) {
                const MLong r = pass == 0 ? centreSearch(cascade, ctx, u, i, m.trackScales, minTs,
                                    arena, m, list, result, cb, param, orientation)
                                          : aroundSearch(cascade, ctx, u, i, m.trackScales, minTs,
                                              arena, m, list, result, cb, param, orientation);
                if (m.anyDetection())
                    detected = true;
                if (r != 0 || (i >= 2 && aborts(abortCb, abortParam))) {
                    completed = false;
                    break;
                }
            }
        }
        if (detected) {
            PurifyFaceSeqEle(arena, m.raw, m.spare);
            PostProcess_callbackbased(arena, m.raw, m.spare, list, ctx);
            orderedOutput(m, list, ctx, cb);
            return MOK;
        }
    }
    if (list->length > 0)
        afTrackAllFacesMeanshift(list, ctx);
    if (list->length > 0 && ctx->trackedFrames == 0) {
        const MLong mode = ctx->orientationMode;
        if (ctx->orientation == 2) {
            if (mode == 1)
                ctx->orientation = 3;
            else if (mode == 2)
                ctx->orientation = 1;
        } else if (ctx->orientation == 3) {
            if (mode == 1 || mode == 2)
                ctx->orientation = 1;
        } else if (ctx->orientation == 1) {
            if (mode == 1) {
                ctx->orientation = 2;
            } else if (mode == 2) {
                ctx->orientation = ctx->sideOrientation == 3 ? 2 : 3;
                ctx->sideOrientation = ctx->orientation;
            }
        }
    }
    return MOK;
}

MRESULT fpaf_afHaarDetectObjects_TwoScale(MHandle arena, TrackedFaceList* list,
    FaceEngineContext* ctx, LutHidCascade* cascade, FaceDetectResult* result, afMemStorage* storage,
    MLong orientation, FaceResultCallback cb, MPVoid param, FaceAbortCallback abortCb,
    MPVoid abortParam)
{
    if (list == nullptr || ctx == nullptr || cascade == nullptr)
        return MERR_INVALID_PARAM;
    PassMemory m{arena};
    if (!m.open(storage, 3, list->maxFaces))
        return MERR_NO_MEMORY;
    clearUpdated(list);
    ctx->nextFaceId = 1;
    const MLong C = cascade->scaleCount;
    MLong start;
    const double startScale
        = fpaf_StartScale(cascade, ctx->detectionWidth, ctx->detectionHeight, &start);
    const MLong minTs = trackedScales(cascade, ctx, list, startScale, start, true, m.trackScales);

    // Step 1: which searches run.
    if (ctx->detectFrame != 0 && ctx->searchMode == 0 && (orientation == 1 || list->length > 0))
        ctx->outerSearchOn = ctx->outerSearchOn > 1 ? 0 : 1 - ctx->outerSearchOn;
    if (ctx->redetectRequest != 0)
        ctx->outerSearchOn = 1;
    ctx->centreSearchOn = 1 - ctx->outerSearchOn;
    if (ctx->stillMode != 0 || ctx->faceScale <= 8)
        ctx->outerSearchOn = ctx->centreSearchOn = 1;
    const bool rotatedZoom = ctx->searchMode == 4 && ctx->rotatedScale == 2;
    if (rotatedZoom)
        ctx->centreSearchOn = 1;

    bool detected = false;
    // Step 2: central pass, C-5 up to 0, then the pairs from C-4 downward.
    if (ctx->centreSearchOn != 0) {
        MLong i = C - 5;
        double u = 2.0736;
        while (u >= 1.0) {
            MLong r, next;
            if (i < C - 4) {
                r = centreSearch(cascade, ctx, u, i, m.trackScales, minTs, arena, m, list, result,
                    cb, param, orientation);
                next = i - 1;
                u *= 1.2;
                if (next < 0) {
                    next = C - 4;
                    u = 1.728;
                }
            } else {
                if (u < 1.2)
                    break;
                r = twoScaleSearch(cascade, ctx, u, i, m.trackScales, arena, m, list, result, cb,
                    param, orientation);
                next = i + 2;
                u /= 1.44;
            }
            if (m.anyDetection())
                detected = true;
            if (r != 0)
                break;
            if (next > 2 && aborts(abortCb, abortParam)) {
                ctx->aborted = 1;
                break;
            }
            i = next;
        }
    }
    // Step 3: outer bands.
    if (ctx->outerSearchOn != 0 && ctx->aborted == 0 && !rotatedZoom) {
        MLong i = start;
        double u = startScale;
        while (u >= 1.0 && i < C) {
            MLong r;
            if (i >= C - 4 && u >= 1.2 && i + 1 < C) {
                r = twoScaleBands(
                    cascade, ctx, u, i, arena, m, list, result, cb, param, orientation);
                i += 2;
                u /= 1.44;
            } else {
                r = aroundSearch(cascade, ctx, u, i, m.trackScales, minTs, arena, m, list, result,
                    cb, param, orientation);
                i += 1;
                u *= kDown;
            }
            if (m.anyDetection())
                detected = true;
            if (r != 0)
                break;
            if (i >= 2 && aborts(abortCb, abortParam)) {
                ctx->aborted = 1;
                break;
            }
        }
    }
    finishPass(arena, list, ctx, cascade, m, orientation, detected, cb, abortCb, abortParam);
    return MOK;
}

MRESULT fpaf_afHaarDetectObjects_FineScale(MHandle arena, TrackedFaceList* list,
    FaceEngineContext* ctx, LutHidCascade* cascade, FaceDetectResult* result, afMemStorage* storage,
    MLong orientation, FaceResultCallback cb, MPVoid param, FaceAbortCallback abortCb,
    MPVoid abortParam)
{
    if (list == nullptr || ctx == nullptr || cascade == nullptr)
        return MERR_INVALID_PARAM;
    PassMemory m{arena};
    if (!m.open(storage, 3, list->maxFaces))
        return MERR_NO_MEMORY;
    clearUpdated(list);
    ctx->nextFaceId = 1;
    const MLong C = cascade->scaleCount;
    MLong start;
    const double startScale
        = fpaf_StartScale(cascade, ctx->detectionWidth, ctx->detectionHeight, &start);
    trackedScales(cascade, ctx, list, startScale, start, true, m.trackScales);
    const MLong saved[4] = {ctx->centreLeft, ctx->centreTop, ctx->centreRight, ctx->centreBottom};
    ctx->centreLeft = 0;
    ctx->centreTop = 0;
    ctx->centreRight = ctx->detectionWidth - 1;
    ctx->centreBottom = ctx->detectionHeight - 1;
    bool detected = false;
    const MLong idx[2] = {C - 4, C - 2};
    const double scale[2] = {1.728, 1.2};
    for (int k = 0; k < 2; ++k) {
        const MLong r = twoScaleSearch(cascade, ctx, scale[k], idx[k], m.trackScales, arena, m,
            list, result, cb, param, orientation);
        if (m.anyDetection())
            detected = true;
        if (r != 0)
            break;
        if (aborts(abortCb, abortParam)) {
            ctx->aborted = 1;
            break;
        }
    }
    ctx->centreLeft = saved[0];
    ctx->centreTop = saved[1];
    ctx->centreRight = saved[2];
    ctx->centreBottom = saved[3];
    finishPass(arena, list, ctx, cascade, m, orientation, detected, cb, abortCb, abortParam);
    return MOK;
}

MRESULT fpaf_LocalFaceDetect(MHandle arena, TrackedFaceList* list, FaceEngineContext* ctx,
    LutHidCascade* cascade, FaceDetectResult* result, afMemStorage* storage, MLong orientation,
    FaceResultCallback resultCallback, MPVoid resultParam, FaceAbortCallback abortCb,
    MPVoid abortParam)
{
    (void)result;
    (void)resultCallback;
    (void)resultParam;
    if (list == nullptr || ctx == nullptr || cascade == nullptr)
        return MERR_INVALID_PARAM;
    PassMemory m{arena};
    if (!m.open(storage, 1, 0))
        return MERR_NO_MEMORY;
    clearUpdated(list);
    for (MLong j = 0; j < list->length; ++j) {
        const FaceRect& f = list->measured[j];
        MLong xd, yd, sd;
        TransformImageCoordinatestoDetectionCoordinates((f.left + f.right + 1) >> 1,
            (f.top + f.bottom + 1) >> 1, f.right - f.left + 1, ctx, &xd, &yd, &sd);
        DetectFaceinRegion(cascade, ctx, list, m.raw, arena, orientation, xd, yd, sd, j);
        if (aborts(abortCb, abortParam)) {
            ctx->aborted = 1;
            break;
        }
    }
    for (MLong j = 0; j < list->length; ++j)
        if (list->updateFlag[j] == 0)
            fpaf_MeanshiftFace(list, ctx, j);
    MoveTrackHist(list, ctx);
    fpaf_afClearSeq(m.raw);
    return MOK;
}
