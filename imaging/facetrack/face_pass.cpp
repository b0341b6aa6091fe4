// Detection pass of one frame: integral images (upside down for orientation 4, log-stretched in
// dark scenes), the detector or local tracker, orientation cycling, dark mode, smoothing and the
// colour models (see face_engine.h).
#include <cmath>
#include <cstring>

#include "af_memory.h"
#include "af_storage.h"
#include "face_classify.h"
#include "face_engine.h"
#include "face_histogram.h"
#include "face_internal.h"
#include "face_postprocess.h"
#include "face_prefilter.h"
#include "face_smooth.h"

using namespace facetrack;

namespace {

// floor(ln(1 + i) x 2^20).
const MLong* logTable()
{
    // Built once on the first call and shared afterwards. Entry 0 is 0 and entry 255 is 5814539,
    // so each value fits an MLong with plenty of room.
    static const auto table = [] {
        struct T {
            MLong v[256];
        } t{};
        for (int i = 0; i < 256; ++i)
            t.v[i] = static_cast<MLong>(std::floor(std::log1p(static_cast<double>(i)) * 1048576.0));
        return t;
    }();
    return table.v;
}

// Next orientation of modes 2 and 8 after n frames without faces.
const MLong kMode2Cycle[10] = {2, 3, 2, 3, 1, 3, 2, 3, 2, 1};
// Like the table above, this is read at noFaceFrames - 1, clamped to the table, so a longer count
// stays on the last entry. An entry of 1 keeps orientation 1 for one more pass.
const MLong kMode8Cycle[15] = {2, 3, 4, 2, 4, 4, 2, 3, 4, 4, 3, 4, 2, 3, 4};

void integralOf(FaceEngineContext* ctx, const afImage* image)
{
    fpaf_afIntegral(image, ctx->sumImage, ctx->sqSumImage);
}

// Integral images over the union of the tracked faces' neighbourhoods only.
void integralAroundFaces(FaceEngineContext* ctx, const TrackedFaceList* list, const afImage* image)
{
    // The rectangle starts inverted. With an empty list r stays below l, and the test further down
    // returns without touching the integral images.
    MLong l = 0x7FFFFFFF, t = 0x7FFFFFFF, r = -1, b = -1;
    for (MLong k = 0; k < list->length; ++k) {
        const FaceRect& f = list->measured[k];
        MLong x, y, s;
        TransformImageCoordinatestoDetectionCoordinates(
            f.left, f.top, f.right - f.left + 1, ctx, &x, &y, &s);
        // The margin on each side is 0.864 of the face size, rounded: a face of 20 detection
        // pixels gets 17.
        const MLong m = static_cast<MLong>(s * 1.728 * 0.5 + 0.5);
        l = minL(l, x - m);
        t = minL(t, y - m);
        r = maxL(r, x + s + m);
        b = maxL(b, y + s + m);
    }
    l = maxL(l, 0);
    t = maxL(t, 0);
    r = minL(r, image->width - 1);
    b = minL(b, image->height - 1);
    if (r < l || b < t)
        return;
    // Rounding the first row down to a multiple of four can only enlarge the region, and it cannot
    // go below 0 after the clamp above.
    t &= ~3;
    fpaf_afIntegral_RECT(image, l, t, r, b, ctx->sumImage, ctx->sqSumImage);
}

// Chooses the orientation of the next pass. Any face keeps the present one. Without faces, mode 1
// runs 1, 2, 3, 1 and mode 7 runs 1, 2, 3, 4, 1, except that the 45 degree search shortens these
// to 1 and to 1, 4, 1. Modes 2 and 8 go back to 1 after each other orientation, and modes 3 to 6
// never change it.
void orientationBookkeeping(FaceEngineContext* ctx, const TrackedFaceList* list)
{
    const MLong o = ctx->orientation;
    const MLong mode = ctx->orientationMode;
    const bool faces = list->length > 0;
    if (faces) {
        ctx->noFaceFrames = 0;
    } else if (o == 1) {
        if (ctx->noFaceFrames == 0)
            ctx->detectStep = 0;
        // The count moves only on empty passes in orientation 1, so in modes 2 and 8 a detour to
        // another orientation does not use up a table entry. Past the patience limit it restarts
        // at 1, not 0, because 0 means that faces were just seen and would reset detectStep.
        if (++ctx->noFaceFrames > ctx->orientationPatience)
            ctx->noFaceFrames = 1;
        if (ctx->detectStep == 4 && ctx->darkMode == 0) {
            // Every second time this point is reached a dark trial is armed, and the time between
            // disarms it. darkSkip runs through 0, 1, 2 and names the detectStep at which
            // DetectFace makes the trial.
            if (ctx->darkStep++ == 1) {
                ctx->darkPending = 1;
                ctx->darkStep = 0;
                if (++ctx->darkSkip > 2)
                    ctx->darkSkip = 0;
            } else {
                ctx->darkPending = 0;
            }
        }
        const MLong n = ctx->noFaceFrames;
        switch (mode) {
        case 1:
            ctx->orientation = ctx->searchMode == SEARCH_ROTATED_45 ? 1 : 2;
            break;
        case 7:
            ctx->orientation = ctx->searchMode == SEARCH_ROTATED_45 ? 4 : 2;
            break;
        case 2:
            ctx->orientation = kMode2Cycle[clampL(n, 1, 10) - 1];
            ctx->sideOrientation = ctx->orientation;
            break;
        case 8:
            ctx->orientation = kMode8Cycle[clampL(n, 1, 15) - 1];
            ctx->sideOrientation = ctx->orientation;
            break;
        default:
            break;
        }
    } else if (o == 2) {
        if (mode == 1 || mode == 7)
            ctx->orientation = 3;
        else if (mode == 2 || mode == 8)
            ctx->orientation = 1;
    } else if (o == 3) {
        if (mode == 7)
            ctx->orientation = 4;
        else if (mode == 1 || mode == 2 || mode == 8)
            ctx->orientation = 1;
    } else if (o == 4) {
        if (mode < 3 || mode > 6)
            ctx->orientation = 1;
    }
    // This tests o, the orientation the pass really used, because ctx->orientation may have
    // changed above. The sign flips each time and the scale advances when the sign returns to 0,
    // so six steps visit all pairs of two signs and three scales.
    if (ctx->detectFrame != 0 && ctx->detectStep == 0 && (o == 1 || faces)) {
        const MLong was = ctx->rotationSign;
        ctx->rotationSign = was != 0 ? 0 : 1;
        if (was != 0)
            ctx->rotatedScale = ctx->rotatedScale >= 2 ? 0 : ctx->rotatedScale + 1;
    }
}

} // namespace

// Stretches the image in place so that the logarithms of its darkest and brightest pixels span the
// grey range. scratch must hold 256 entries. Columns beyond the last multiple of four are neither
// measured nor changed, and sum receives the total of the pixels before the change.
void LogTransform(afImage* image, MLong* scratch, int64_t* sum)
{
    const MLong* lt = logTable();
    const MLong w = image->width & ~3;
    MLong lo = 0x7FFFFFFF, hi = -1;
    int64_t total = 0;
    for (MLong y = 0; y < image->height; ++y) {
        const MByte* row = row8(image, y);
        for (MLong x = 0; x < w; ++x) {
            lo = minL(lo, lt[row[x]]);
            hi = maxL(hi, lt[row[x]]);
            total += row[x];
        }
    }
    if (sum != nullptr)
        *sum = total;
    // Table values are never negative, so hi is still -1 only when no pixel was visited.
    if (hi < 0)
        return;
    MLong range = hi - lo;
    MLong factor;
    // A flat image would divide by zero. With range 1 its single grey level has t = 0 and maps to
    // 0.
    if (range == 0) {
        range = 1;
        factor = 255 << 20;
    } else {
        // The division truncates, so the top may fall short of 255: for an image holding both 0
        // and 255 the factor is 45 and white becomes 249.
        factor = (255 << 20) / range;
    }
    for (MLong v = 0; v < 256; ++v) {
        const MLong t = lt[v] - lo;
        scratch[v]
            = t < 0 ? 0 : (t > range ? 255 : static_cast<MLong>((int64_t{factor} * t) >> 20));
    }
    for (MLong y = 0; y < image->height; ++y) {
        MByte* row = row8(image, y);
        for (MLong x = 0; x < w; ++x)
            row[x] = static_cast<MByte>(scratch[row[x]]);
    }
}

// The mask is turned over in place, so a second call on the same mask would undo the first. The
// flip buffer must have room for the whole mask as well as for the detection image.
void FlipYandMask(const afImage* detection, afImage* mask, afImage* flip)
{
    // The flip image's buffer holds the mask upside down, which is then copied back.
    const size_t mb = static_cast<size_t>(mask->lineBytes);
    // The mask has to go first, since the detection rows written below overwrite the buffer it
    // passes through.
    for (MLong y = 0; y < mask->height; ++y)
        std::memcpy(flip->pixels + y * mb, row8(mask, mask->height - 1 - y), mb);
    std::memcpy(mask->pixels, flip->pixels, mb * static_cast<size_t>(mask->height));
    const size_t db = static_cast<size_t>(detection->width);
    for (MLong y = 0; y < detection->height; ++y)
        std::memcpy(row8(flip, y), row8(detection, detection->height - 1 - y), db);
}

MRESULT DetectFace(MHandle arena, FaceEngineHandle* handle, FaceEngineContext* ctx,
    TrackedFaceList* list, FaceDetectResult* result, FaceResultCallback resultCallback,
    MPVoid resultParam, FaceAbortCallback abortCallback, MPVoid abortParam)
{
    if (handle == nullptr || handle->cascade == nullptr)
        return MERR_NO_MEMORY;
    afMemStorage* storage = fpaf_afCreateMemStorage(0, arena);
    if (storage != nullptr) {
        const bool first = ctx->trackedFrames == 0;
        if (ctx->stillMode != 0)
            ctx->notified = 1;
        else if (list->length == 0)
            ctx->notified = 0;
        const bool flipped = ctx->orientation == 4;
        afImage* det = ctx->detectionImage;
        // The sum image's memory serves as the lookup table of LogTransform, so every stretch has
        // to come before the integral images are built.
        MLong* scratch = reinterpret_cast<MLong*>(ctx->sumImage->pixels);
        if (ctx->reuseOnly != 0) {
            if (flipped) {
                FlipYandMask(det, ctx->maskImage, ctx->flipImage);
                integralOf(ctx, ctx->flipImage);
            }
        } else {
            if (flipped)
                FlipYandMask(det, ctx->maskImage, ctx->flipImage);
            bool trialDark = false;
            if (ctx->darkRequest != 0) {
                if (ctx->searchMode != SEARCH_WHOLE_FRAME || ctx->detectFrame == 0) {
                    LogTransform(det, scratch);
                    if (ctx->searchMode != SEARCH_WHOLE_FRAME)
                        LogTransform(ctx->trackY, scratch);
                } else {
                    // The sum is taken before the stretch, so the mean describes the scene and not
                    // the brightened picture. n counts the same columns that LogTransform visits.
                    int64_t sum = 0;
                    LogTransform(det, scratch, &sum);
                    const int64_t n = int64_t{det->width & ~3} * det->height;
                    ctx->meanBrightness = n > 0 ? static_cast<MLong>(sum / n) : 0;
                }
                ctx->darkMode = 1;
            } else {
                ctx->darkMode = 0;
                // A trial stretches one pass while darkMode stays 0, so the steps that depend on
                // dark mode do not treat it as a dark scene.
                if (ctx->orientation == 1 && ctx->darkPending != 0 && ctx->detectFrame != 0
                    && ctx->stillMode == 0 && ctx->detectStep == ctx->darkSkip) {
                    LogTransform(det, scratch);
                    trialDark = true;
                }
            }
            const afImage* source = flipped ? ctx->flipImage : det;
            if (first) {
                integralOf(ctx, source);
                if (ctx->darkMode == 0 && ctx->detectFrame != 0
                    && ctx->searchMode == SEARCH_WHOLE_FRAME) {
                    const afImage* s = ctx->sumImage;
                    // The last corner of the integral image is the sum of all pixels. It is
                    // divided as unsigned, so a total above 0x7FFFFFFF still gives the right mean.
                    // A trial reports 255, which keeps the stretched picture from raising a dark
                    // request at the end.
                    const MLong total = row32(s, det->height)[det->width];
                    ctx->meanBrightness = trialDark
                        ? 255
                        : static_cast<MLong>(static_cast<MDWord>(total)
                            / static_cast<MDWord>(det->width * det->height));
                }
            } else if (list->length > 0) {
                integralAroundFaces(ctx, list, source);
            }
        }
        // Orientation 4 searches as 1 because its image has already been turned over. Entry 0 only
        // fills the index.
        static const MLong kDetectorOrientation[5] = {1, 1, 2, 3, 1};
        const MLong u = kDetectorOrientation[clampL(ctx->orientation, 1, 4)];
        if (first && !(ctx->orientation == 3 && ctx->reuseOnly != 0 && ctx->orientationMode == 1))
            fpaf_GetHaarEdgeSumMap(ctx, u);
        MRESULT r;
        LutHidCascade* cascade = handle->cascade;
        // The order of the tests matters: a local pass ignores the scale, and a scale above 16
        // overrides the search mode.
        if (ctx->detectFrame == 0)
            r = fpaf_LocalFaceDetect(arena, list, ctx, cascade, result, storage, u, resultCallback,
                resultParam, abortCallback, abortParam);
        else if (ctx->faceScale > 16)
            r = fpaf_afHaarDetectObjects(arena, list, ctx, cascade, result, storage, u,
                resultCallback, resultParam, abortCallback, abortParam);
        else if (ctx->searchMode == SEARCH_WHOLE_FRAME
            || (ctx->searchMode == SEARCH_ROTATED_45 && ctx->rotatedScale == 2))
            r = fpaf_afHaarDetectObjects_TwoScale(arena, list, ctx, cascade, result, storage, u,
                resultCallback, resultParam, abortCallback, abortParam);
        else
            r = fpaf_afHaarDetectObjects_FineScale(arena, list, ctx, cascade, result, storage, u,
                resultCallback, resultParam, abortCallback, abortParam);
        if (r <= 0) {
            // The bookkeeping counts faces before the dark-mode step can drop some, and smoothing
            // comes last so that it works on the compacted list.
            orientationBookkeeping(ctx, list);
            fpaf_PostProcessDarkMode(list, ctx);
            fpaf_afExpSmooth(result, list, ctx);
        }
        fpaf_afReleaseMemStorage(&storage, arena);
    }
    // This runs even when no storage could be created, and its value is what the caller receives.
    const MRESULT kept = HistogramMaintenance(ctx, list);
    if (ctx->searchMode == SEARCH_ROTATED_45 && ctx->detectFrame != 0 && ctx->stillMode == 0) {
        // The request takes effect on the next call. A mean of 34 still asks for dark mode and 35
        // cancels it. A real request also disarms a waiting trial.
        if (ctx->meanBrightness > 34) {
            ctx->darkRequest = 0;
        } else {
            ctx->darkRequest = 1;
            ctx->darkPending = 0;
        }
    }
    return kept;
}
