// Per-frame driver, exhaustive still search and the exported interface of the face tracking
// engine (see face_engine.h).
#include "face_engine.h"

#include <cstring>

#include "af_memory.h"
#include "frontends/face_frontend.h"
#include "face_internal.h"
#include "face_setup.h"
#include "mmem.h"

using namespace facetrack;

namespace {

// Runs a preview frame or a still image through the front end and DetectFace, and implements the
// exported calls that set up, tune and release the engine. For a preview frame the tracked faces
// are sorted into classes, the scheduler picks a search region from them, the front end prepares
// that region and DetectFace searches it. The still search takes the same path but sets searchMode
// itself, runs one pass per region and orientation and merges the rectangles. The stages share
// their state through FaceEngineContext and TrackedFaceList, so they must run in that order, and a
// still search has to restore the preview state it overwrites.
void resetOrientation(FaceEngineContext* ctx)
{
    switch (ctx->orientationMode) {
    case 1:
    case 2:
    case 3:
        ctx->orientation = 1;
        break;
    case 4:
        ctx->orientation = 2;
        break;
    case 5:
        ctx->orientation = 3;
        break;
    case 6:
        ctx->orientation = 4;
        break;
    default:
        break;
    }
}

// Clears the flags of all maxFaces slots, not just the first length ones.
// fpaf_AddFaceFromCandidate, which fills a slot later, does not set histogramSlot or slotUsed, so
// stale values would pass to the next face there.
void emptyFaceList(TrackedFaceList* list)
{
    list->length = 0;
    for (MLong j = 0; j < list->maxFaces; ++j) {
        list->state[j] = list->outputFlag[j] = list->histogramSlot[j] = list->slotUsed[j] = 0;
        list->meanShiftFrames[j] = list->updateFlag[j] = 0;
    }
}

bool faceScaleMid(MLong s) { return s >= 9 && s <= 16; }

// Size classes of the tracked faces (one bit per class, OR over the faces).
MLong faceClasses(const FaceEngineContext* ctx, const TrackedFaceList* list)
{
    const MLong W = ctx->inputWidth, H = ctx->inputHeight;
    const MLong L = maxL(W, H);
    // The width limits grow with the longer input side, in 10-bit fixed point. A 640 pixel side
    // gives f = 2048 and limits of 110, 78 and 58 pixels.
    const MLong f = (L * 1024) / 320;
    const MLong tBig = (f * 55) >> 10, tMid = (f * 39) >> 10, tSmall = (f * 29) >> 10;
    const MLong d = ctx->detectionWidth, G = ctx->detectionHeight;
    // Each region is the detection size times its 10-bit scale, rounded, so 1024 covers exactly as
    // many input pixels as the detection image has.
    const MLong mx0 = ctx->midOriginX, mx1 = mx0 + ((d * ctx->midScale + 512) >> 10);
    const MLong my0 = ctx->midOriginY, my1 = my0 + ((G * ctx->midScale + 512) >> 10);
    const MLong fx0 = ctx->fineOriginX, fx1 = fx0 + ((d * ctx->fineScale + 512) >> 10);
    const MLong fy0 = ctx->fineOriginY, fy1 = fy0 + ((G * ctx->fineScale + 512) >> 10);
    MLong classes = 0;
    for (MLong k = 0; k < list->length; ++k) {
        const FaceRect& r = list->measured[k];
        const MLong w = r.right - r.left + 1;
        const MLong cx = (r.left + r.right + 1) >> 1, cy = (r.top + r.bottom + 1) >> 1;
        // The inclusive test only decides whether a fairly wide face may leave the whole-frame
        // class. The strict ones assign a region, so a centre lying exactly on a border falls
        // through to the next smaller region.
        const bool inMid = cx >= mx0 && cx <= mx1 && cy >= my0 && cy <= my1;
        const bool strictMid = cx > mx0 && cx < mx1 && cy > my0 && cy < my1;
        const bool strictFine = cx > fx0 && cx < fx1 && cy > fy0 && cy < fy1;
        // Order matters: the first matching test wins, so a face sets one bit. With a 640 pixel
        // side, a 90 pixel face centred outside the mid region gets 0x01, while one inside it gets
        // 0x02. Outside face scales 9 to 16 every face is a whole-frame face.
        if (!faceScaleMid(ctx->faceScale) || w > tBig || (w > tMid && !inMid))
            classes |= 0x01;
        else if (w > tSmall && strictMid)
            classes |= 0x02;
        else if (strictFine)
            classes |= 0x04;
        else if (cx >= W / 2)
            classes |= cy < H / 2 ? 0x20 : 0x40;
        else
            classes |= cy < H / 2 ? 0x08 : 0x10;
    }
    return classes;
}

// Chooses the region of the next detection frame. Steps 0 to 3 match the classAge entries that
// schedule keeps; step 4 has no entry there.
void advanceDetectStep(FaceEngineContext* ctx)
{
    const MLong s = ctx->faceScale;
    if (!faceScaleMid(s)) {
        ctx->detectStep = 0;
    } else if (s <= 12) {
        // Scales 9 to 12 alternate between steps 0 and 2: 0 + 1 is moved up to 2, and 2 + 1 wraps
        // to 0. Starting from step 4, as the still search leaves it, the result is 0.
        MLong n = ctx->detectStep + 1;
        if (n == 1)
            n = 2;
        else if (n > 2)
            n = 0;
        ctx->detectStep = n;
    } else if (ctx->redetectRequest != 0) {
        if (ctx->redetectMode == 2) {
            // A quadrant request stays active until quadrantDetect passes 3. Starting at -1, it
            // visits quadrants 0, 1, 2 and 3, and the fifth call wraps to 0 and ends the request.
            ctx->detectStep = 3;
            if (++ctx->quadrantDetect > 3) {
                ctx->quadrantDetect = 0;
                ctx->redetectRequest = 0;
            }
        } else if (ctx->redetectMode == 0 || ctx->redetectMode == 1) {
            // Toggles between steps 0 and 1 and ends the request once the requested step has been
            // reached, which takes at most two detection frames.
            MLong n = ctx->detectStep + 1;
            if (n > 1)
                n = 0;
            ctx->detectStep = n;
            if (n == ctx->redetectMode)
                ctx->redetectRequest = 0;
        } else if (ctx->redetectMode == 3) {
            ctx->redetectRequest = 0;
        }
    } else {
        // The normal cycle for scales 13 to 15 is 4, 0, 2, 1 and back to 4. Scale 16 inserts step
        // 3 after step 1 and moves on one quadrant per round, so covering all four quadrants takes
        // four rounds.
        switch (ctx->detectStep) {
        case 4:
            ctx->detectStep = 0;
            break;
        case 0:
            ctx->detectStep = 2;
            break;
        case 2:
            ctx->detectStep = 1;
            break;
        case 1:
            if (s == 16) {
                ctx->detectStep = 3;
                if (++ctx->quadrantDetect > 3)
                    ctx->quadrantDetect = 0;
            } else {
                ctx->detectStep = 4;
            }
            break;
        default:
            ctx->detectStep = 4;
            break;
        }
    }
}

// Sets searchMode for this frame. A detection frame follows detectStep, whereas a tracking frame
// serves the class that has waited longest, so faces in different regions take turns.
void schedule(FaceEngineContext* ctx, MLong classes)
{
    // While detectAllowed is 0 the step stands still, so the orientations tried meanwhile use the
    // same region.
    if (ctx->detectFrame != 0 && ctx->detectAllowed != 0)
        advanceDetectStep(ctx);
    static const MLong kClassBits[4] = {0x01, 0x02, 0x04, 0xF8};
    // The age counts frames since the class was last searched; -1 means that no tracked face is in
    // it. A class that appears again starts at 0.
    for (int k = 0; k < 4; ++k)
        ctx->classAge[k] = (classes & kClassBits[k]) != 0 ? ctx->classAge[k] + 1 : -1;
    const MLong L = maxL(ctx->inputWidth, ctx->inputHeight);
    if (ctx->detectFrame != 0) {
        ctx->searchMode = ctx->detectStep;
        if (ctx->detectStep <= 3 && ctx->detectStep >= 0)
            ctx->classAge[ctx->detectStep] = 0;
    } else {
        MLong k = 0, best = -1;
        // The strict comparison lets the lower class win a tie. With ages 2, -1, 2, 0 class 0 is
        // searched, and on the next frame class 2.
        for (int j = 0; j < 4; ++j)
            if (ctx->classAge[j] != -1 && ctx->classAge[j] > best) {
                best = ctx->classAge[j];
                k = j;
            }
        ctx->classAge[k] = 0;
        ctx->searchMode = k;
        // On small inputs the narrower regions are replaced by the whole frame. That search covers
        // class 0 as well, so its age restarts too.
        if ((k == 1 && L < 240) || (k == 2 && L < 160) || (k == 3 && L < 320)) {
            ctx->searchMode = SEARCH_WHOLE_FRAME;
            ctx->classAge[0] = 0;
        } else if (k == 3) {
            // Moves to the next quadrant that holds a face. From quadrant 1 with classes 0x48,
            // quadrant 2 is skipped because 0x20 is clear, and quadrant 3 is taken because 0x40 is
            // set. Starting at -1 leads to quadrant 0 first.
            MLong q = ctx->quadrantTrack;
            for (int tries = 0; tries < 4; ++tries) {
                q = q >= 3 ? 0 : q + 1;
                if (classes & (0x08 << q))
                    break;
            }
            ctx->quadrantTrack = q;
        }
    }
    if (ctx->detectFrame != 0 && ctx->searchMode == SEARCH_WHOLE_FRAME
        && (classes != 0 || ctx->orientation == 1))
        ctx->maskPhase = ctx->maskPhase >= 3 ? 0 : ctx->maskPhase + 1;
}

// Prepares the images for the region in searchMode, so it must run after schedule or after the
// still search has set the mode. bufferReleased is 0 while it works and 1 once it returns, before
// DetectFace runs; KMFPAF_UpdateBufferSignaled reports this value.
void frontEnd(FaceEngineContext* ctx, const TrackedFaceList* list)
{
    ctx->bufferReleased = 0;
    const bool refresh = (ctx->searchMode != SEARCH_WHOLE_FRAME && ctx->stillMode == 0)
        || (ctx->darkPending != 0 && ctx->orientation == 1 && ctx->detectFrame != 0
            && ctx->stillMode == 0 && ctx->darkSkip == 0);
    if (refresh)
        fpaf_RefreshTrackingCopy(ctx);
    if (ctx->searchMode == SEARCH_WHOLE_FRAME
        && (ctx->pixelFormat == PAF_B5G6R5 || ctx->pixelFormat == PAF_R5G6B5))
        fpaf_ZoomWholeFrame16(ctx);
    fpaf_FrontEndRegion(ctx, list);
    ctx->bufferReleased = 1;
}

} // namespace

// Returns 5 with no faces when tracking is switched off, unless a still search is running. A frame
// is either a detection frame or a tracking frame, and only detection frames pass the callbacks
// on.
MRESULT afDetectFaceAndFeature(MHandle arena, FaceEngineHandle* handle, const MByte* pixels,
    FaceDetectResult* result, MLong orientation, FaceResultCallback resultCallback,
    MPVoid resultParam, FaceAbortCallback abortCallback, MPVoid abortParam)
{
    FaceEngineContext* ctx = handle->context;
    TrackedFaceList* list = handle->faceList;
    if (ctx->trackingEnabled == 0 && ctx->stillMode == 0) {
        result->count = 0;
        return 5;
    }
    // Only mode 9 takes the orientation from the caller, which is how the still search steers its
    // passes. Values outside 1 to 4 become 1.
    if (ctx->orientationMode == 9)
        ctx->orientation = (orientation >= 1 && orientation <= 4) ? orientation : 1;
    ctx->inputHeader->pixels = const_cast<MByte*>(pixels);
    ctx->holdWhenFull = resultCallback != nullptr ? 1 : 0;
    // With trackingFrameNumber 5 and faces present, one detection frame is followed by five
    // tracking frames: the counter reaches 6, exceeds 5 and is reset. A pending redetection
    // request forces a detection frame at once.
    if (ctx->trackedFrames > ctx->trackingFrameNumber || ctx->redetectRequest != 0)
        ctx->trackedFrames = 0;
    ctx->aborted = 0;
    ctx->detectFrame = (ctx->trackedFrames == 0 || list->length == 0) ? 1 : 0;
    MLong classes = 0;
    const MLong m = ctx->orientationMode;
    bool noClasses = false;
    if (ctx->stillMode == 0 && (m == 1 || m == 2 || m == 7 || m == 8)) {
        // In these modes a search in a turned orientation with an empty list skips the front end,
        // so the images prepared by an earlier call stay in place and the detection step is held.
        ctx->reuseOnly = (ctx->orientation >= 2 && list->length == 0) ? 1 : 0;
        if (ctx->orientation != 1 && list->length == 0) {
            ctx->detectAllowed = 0;
            noClasses = true;
        } else {
            ctx->detectAllowed = 1;
        }
    } else {
        ctx->reuseOnly = 0;
        ctx->detectAllowed = 1;
    }
    if (!noClasses)
        classes = faceClasses(ctx, list);
    // A still search has already chosen searchMode, which schedule would overwrite.
    if (ctx->stillMode == 0)
        schedule(ctx, classes);
    if (ctx->reuseOnly == 0)
        frontEnd(ctx, list);
    const bool detect = ctx->detectFrame != 0;
    const MRESULT r = DetectFace(arena, handle, ctx, list, result,
        detect ? resultCallback : nullptr, detect ? resultParam : nullptr,
        detect ? abortCallback : nullptr, detect ? abortParam : nullptr);
    // With an empty list the counter stays at 0, which makes the next frame a detection frame.
    ctx->trackedFrames = list->length != 0 ? ctx->trackedFrames + 1 : 0;
    return r;
}

MRESULT KMFPAF_InitialFaceEngine(MHandle arena, const FaceImageInfo* imageInfo,
    FaceDetectResult* result, FaceEngineHandle** handleOut, MLong orientationMode, MLong faceScale,
    MLong maxFaces)
{
    if (result == nullptr || maxFaces < 1 || handleOut == nullptr || imageInfo == nullptr)
        return MERR_INVALID_PARAM;
    // Frames the front ends could not read inside their bounds are refused here.
    if (fpaf_FrameBytes(imageInfo, false) == 0)
        return MERR_INVALID_PARAM;
    return fpaf_SetupFaceEngine(
        arena, imageInfo, faceScale, maxFaces, orientationMode, result, handleOut);
}

// Both pointers are optional and the result is MOK in every case. The context's result pointer is
// cleared before the release because the rectangles are freed here, with the same arena.
MRESULT KMFPAF_UninitialFaceEngine(MHandle arena, FaceEngineHandle** handlePtr, FaceRect** rectsPtr)
{
    if (handlePtr != nullptr && *handlePtr != nullptr) {
        // The rectangle array is the caller's to free below.
        if ((*handlePtr)->context != nullptr)
            (*handlePtr)->context->result = nullptr;
        fpaf_ReleaseFaceEngine(arena, handlePtr);
    }
    if (rectsPtr != nullptr && *rectsPtr != nullptr) {
        MMemFree(arena, *rectsPtr);
        *rectsPtr = nullptr;
    }
    return MOK;
}

// With a tracking frame number of 0 nothing is carried between frames: the old faces are dropped
// and the orientation restarts, so every call is a fresh detection.
MRESULT KMFPAF_FaceFeatureDetect(MHandle arena, FaceEngineHandle* handle, const MByte* pixels,
    FaceDetectResult* result, MLong orientation, FaceResultCallback resultCallback,
    MPVoid resultParam, FaceAbortCallback abortCallback, MPVoid abortParam)
{
    if (pixels == nullptr || handle == nullptr || result == nullptr || handle->context == nullptr)
        return MERR_INVALID_PARAM;
    FaceEngineContext* ctx = handle->context;
    if (ctx->trackingFrameNumber == 0 && handle->faceList->length > 0) {
        emptyFaceList(handle->faceList);
        ctx->trackedFrames = 0;
        resetOrientation(ctx);
    }
    return afDetectFaceAndFeature(arena, handle, pixels, result, orientation, resultCallback,
        resultParam, abortCallback, abortParam);
}

// Searches a still image with the preview's engine. Below face scale 17 the image is first
// converted to twice the detection size and searched in nine passes per orientation. Otherwise it
// must match the preview's format, size and line length, and gets one whole-frame pass. The
// tracked faces of the preview are lost either way.
MRESULT KMFPAF_StillImageFaceDetection(MHandle arena, FaceEngineHandle* handle, const MByte* pixels,
    FaceDetectResult* result, const FaceImageInfo* stillInfo, FaceResultCallback resultCallback,
    MPVoid resultParam, FaceAbortCallback abortCallback, MPVoid abortParam)
{
    if (result != nullptr)
        result->count = 0;
    if (handle == nullptr || handle->context == nullptr || result == nullptr || pixels == nullptr
        || stillInfo == nullptr)
        return MERR_INVALID_PARAM;
    FaceEngineContext* ctx = handle->context;
    TrackedFaceList* list = handle->faceList;
    const MLong d = ctx->detectionWidth, G = ctx->detectionHeight;
    // One side of at least 160 is enough; the call is refused only when both are shorter.
    if (d < 160 && G < 160)
        return MERR_INVALID_PARAM;
    const bool converted = ctx->faceScale < 17;
    if (fpaf_FrameBytes(stillInfo, true) == 0)
        return MERR_INVALID_PARAM;
    if (!converted
        && (stillInfo->format != ctx->pixelFormat || stillInfo->width != ctx->inputWidth
            || stillInfo->height != ctx->inputHeight
            || stillInfo->lineBytes != ctx->inputHeader->lineBytes))
        return MERR_INVALID_PARAM;
    const MLong maxFaces = ctx->maxFaces;
    auto* collected = static_cast<FaceRect*>(MMemAlloc(arena, maxFaces * 16));
    if (collected == nullptr)
        return MERR_NO_MEMORY;
    // From here on engine state changes, so the checks and the first allocation come before it.
    // Mode 9 lets the passes below set the orientation.
    ctx->stillMode = 1;
    ctx->aborted = 0;
    const MLong savedMode = ctx->orientationMode;
    ctx->orientationMode = 9;

    // Saved geometry of the preview engine (converted stills only).
    struct Saved {
        MLong format, width, height, lineBytes, zoom, invZoom, fine, fineInv, mid, midInv;
        MLong fineX, fineY, midX, midY, rot[6], search[4], report[4];
    } saved{};
    auto restoreGeometry = [&] {
        ctx->pixelFormat = saved.format;
        ctx->inputWidth = ctx->inputHeader->width = saved.width;
        ctx->inputHeight = ctx->inputHeader->height = saved.height;
        ctx->inputHeader->lineBytes = saved.lineBytes;
        ctx->zoom = saved.zoom;
        ctx->invZoom = saved.invZoom;
        ctx->fineScale = saved.fine;
        ctx->fineInvScale = saved.fineInv;
        ctx->midScale = saved.mid;
        ctx->midInvScale = saved.midInv;
        ctx->fineOriginX = saved.fineX;
        ctx->fineOriginY = saved.fineY;
        ctx->midOriginX = saved.midX;
        ctx->midOriginY = saved.midY;
        std::memcpy(ctx->rotCoef, saved.rot, sizeof saved.rot);
        std::memcpy(ctx->searchArea, saved.search, sizeof saved.search);
        std::memcpy(ctx->reportArea, saved.report, sizeof saved.report);
    };
    MByte* buffer = nullptr;
    const MByte* image = pixels;
    MLong step = 1024;
    if (converted) {
        saved = {ctx->pixelFormat, ctx->inputWidth, ctx->inputHeight, ctx->inputHeader->lineBytes,
            ctx->zoom, ctx->invZoom, ctx->fineScale, ctx->fineInvScale, ctx->midScale,
            ctx->midInvScale, ctx->fineOriginX, ctx->fineOriginY, ctx->midOriginX, ctx->midOriginY,
            {}, {}, {}};
        std::memcpy(saved.rot, ctx->rotCoef, sizeof saved.rot);
        std::memcpy(saved.search, ctx->searchArea, sizeof saved.search);
        std::memcpy(saved.report, ctx->reportArea, sizeof saved.report);
        // The geometry now describes a 2d x 2G image. Scales are 10-bit fixed point: fine 1.0, mid
        // 1.5 and zoom 2.0, with inverses 1024, 682 and 512.
        ctx->pixelFormat = PAF_YUV420;
        ctx->inputWidth = ctx->inputHeader->width = 2 * d;
        ctx->inputHeight = ctx->inputHeader->height = 2 * G;
        ctx->inputHeader->lineBytes = 2 * d;
        ctx->zoom = 2048;
        ctx->invZoom = 512;
        ctx->fineScale = ctx->fineInvScale = 1024;
        ctx->midScale = 1536;
        ctx->midInvScale = 682;
        const MLong scales[6] = {1024, 1536, 2048, 1024, 682, 512};
        for (int k = 0; k < 6; ++k)
            ctx->rotCoef[k] = 181 * scales[k];
        // Centres the fine and mid regions in the converted image. With d = 320 the image is 640
        // wide: the fine region covers 320 pixels from 160, the mid region 480 pixels from 80.
        ctx->fineOriginX = (d + 1) >> 1;
        ctx->fineOriginY = (G + 1) >> 1;
        ctx->midOriginX = (2 * d - ((d * 1536 + 512) >> 10) + 1) >> 1;
        ctx->midOriginY = (2 * G - ((G * 1536 + 512) >> 10) + 1) >> 1;
        buffer = static_cast<MByte*>(MMemAlloc(arena, (2 * G) * (2 * d) * 3 / 2));
        // The span tables have not been touched yet, so restoring the geometry and the two modes
        // is enough on this path.
        if (buffer == nullptr) {
            restoreGeometry();
            ctx->orientationMode = savedMode;
            ctx->stillMode = 0;
            MMemFree(arena, collected);
            return MERR_NO_MEMORY;
        }
        // The value 128 is mid grey and, in the chroma planes, no colour, so whatever part the
        // zoom does not fill stays neutral.
        std::memset(buffer, 128, static_cast<size_t>((2 * G) * (2 * d) * 3 / 2));
        MLong usedW = 0, usedH = 0;
        step = ZoomInput2Yuv420(buffer, 2 * d, 2 * G, 2 * d, pixels, stillInfo, &usedW, &usedH);
        // Limits search and report to the filled part. The corners are inclusive, hence the - 1,
        // and an unused dimension is held at 0.
        const MLong area[4] = {0, 0, maxL(usedW - 1, 0), maxL(usedH - 1, 0)};
        std::memcpy(ctx->searchArea, area, sizeof area);
        std::memcpy(ctx->reportArea, area, sizeof area);
        image = buffer;
        // The rough level's span tables follow the converted image (2d x 2G at 2048).
        std::memset(ctx->scaleTables[0], 0, static_cast<size_t>(2 * G));
        std::memset(ctx->scaleTables[1], 0, static_cast<size_t>(2 * G));
        CreateScaleTables(ctx->scaleTables[0], ctx->scaleTables[1], 2 * d, 2 * G, d, G, 2048);
    }

    MLong count = 0, foundOrientation = 1;
    bool aborted = false;
    // Orientation 4 is tried only for modes above 5. The loop ends after the first orientation
    // that yields a face.
    const MLong lastOrientation = savedMode > 5 ? 5 : 4;
    for (MLong o = 1; o < lastOrientation && count == 0 && !aborted; ++o) {
        const MLong passes = converted ? 9 : 1;
        for (MLong i = 0; i < passes && count < maxFaces; ++i) {
            if (converted) {
                // Passes 0 to 2 use the pass number as search mode, 3 to 6 take quadrants 0 to 3,
                // and 7 and 8 the rotated search with either sign.
                if (i <= 2) {
                    ctx->searchMode = i;
                } else if (i <= 6) {
                    ctx->searchMode = SEARCH_QUADRANT;
                    ctx->quadrantDetect = i - 3;
                } else {
                    ctx->searchMode = SEARCH_ROTATED_45;
                    ctx->rotatedScale = 2;
                    ctx->rotationSign = i == 8 ? 1 : 0;
                }
            } else {
                ctx->searchMode = SEARCH_WHOLE_FRAME;
            }
            // Makes the pass a detection frame; otherwise the previous pass's count could turn it
            // into a tracking frame.
            ctx->trackedFrames = 0;
            // A pass that fails contributes no faces.
            if (KMFPAF_FaceFeatureDetect(arena, handle, image, result, o, resultCallback,
                    resultParam, abortCallback, abortParam)
                != MOK)
                result->count = 0;
            for (MLong k = 0; k < result->count && count < maxFaces; ++k) {
                const FaceRect& r = result->rects[k];
                const MLong cx = (r.left + r.right + 1) >> 1, cy = (r.top + r.bottom + 1) >> 1;
                bool known = false;
                for (MLong j = 0; j < count && !known; ++j) {
                    const FaceRect& c = collected[j];
                    // Neighbouring regions overlap, so the same face can turn up twice. With 100
                    // to 199 collected on both axes, a new rectangle from 110 to 205 has its
                    // centre at 158 and is dropped. The first one found is kept.
                    known = cx > c.left && cx < c.right && cy > c.top && cy < c.bottom;
                }
                if (!known) {
                    collected[count++] = r;
                    foundOrientation = result->orientation;
                }
            }
            // Each pass must start with an empty list, or it would treat this pass's faces as
            // tracked ones.
            emptyFaceList(list);
            // Must be read before the next pass, because the driver resets aborted on entry.
            if (ctx->aborted != 0) {
                aborted = true;
                break;
            }
        }
    }
    // After an abort the result stays as the last pass left it, and the call still returns MOK.
    if (!aborted) {
        result->orientation = foundOrientation;
        result->count = count;
        for (MLong k = 0; k < count; ++k) {
            const FaceRect& c = collected[k];
            // step converts back to the caller's pixels in 10-bit fixed point: with step 2048, a
            // left edge of 100 becomes 200. Without conversion it is 1024 and changes nothing.
            result->rects[k] = {(step * c.left) >> 10, (step * c.top) >> 10, (step * c.right) >> 10,
                (step * c.bottom) >> 10};
        }
    }
    ctx->orientationMode = savedMode;
    // Step 4 is followed by step 0, and the quadrant counters are incremented before use, so the
    // preview's detection cycle starts from the beginning.
    ctx->detectStep = 4;
    ctx->orientationOverride = -1;
    ctx->darkPending = 0;
    ctx->darkSkip = 2;
    ctx->darkStep = 0;
    ctx->stillMode = 0;
    ctx->trackedFrames = 0;
    ctx->outerSearchOn = 1;
    ctx->rotationSign = 0;
    ctx->noFaceFrames = 0;
    ctx->quadrantDetect = ctx->quadrantTrack = -1;
    ctx->aborted = 0;
    if (converted) {
        // Must come before the tables are rebuilt, since they are computed from the restored input
        // size and zoom.
        restoreGeometry();
        // Put the preview's rough-level tables back.
        std::memset(ctx->scaleTables[0], 0, static_cast<size_t>(2 * G));
        std::memset(ctx->scaleTables[1], 0, static_cast<size_t>(2 * G));
        CreateScaleTables(ctx->scaleTables[0], ctx->scaleTables[1], ctx->inputWidth,
            ctx->inputHeight, d, G, ctx->zoom);
    }
    // Depends on orientationMode having been restored above. Modes above 6 are not handled there
    // and would keep the orientation of the last pass, so they are set to 1 here.
    resetOrientation(ctx);
    if (savedMode < 4 || savedMode > 6)
        ctx->orientation = 1;
    ctx->sideOrientation = 3;
    if (buffer != nullptr)
        MMemFree(arena, buffer);
    MMemFree(arena, collected);
    return MOK;
}

// The cast turns negative values into large unsigned ones, so a single comparison sends everything
// outside 0 to 3 to 0. fpaf_PickByPriority interprets the value: 1 and 3 prefer the frame centre,
// 2 the width, 0 the confidence.
MRESULT KMFPAF_SetFaceOutPriority(FaceEngineHandle* handle, MLong priority)
{
    if (handle == nullptr || handle->context == nullptr)
        return MERR_INVALID_PARAM;
    handle->context->outputPriority = static_cast<MDWord>(priority) <= 3 ? priority : 0;
    return MOK;
}

// A number outside 1 to maxFaces selects maxFaces and is not reported as an error.
MRESULT KMFPAF_SetFaceOutNumber(FaceEngineHandle* handle, MLong number)
{
    if (handle == nullptr || handle->context == nullptr)
        return MERR_INVALID_PARAM;
    FaceEngineContext* ctx = handle->context;
    ctx->outputNumber = (number <= 0 || number > ctx->maxFaces) ? ctx->maxFaces : number;
    return MOK;
}

MRESULT KMFPAF_SetTrackingFrameNumber(FaceEngineHandle* handle, MLong number)
{
    if (handle == nullptr || handle->context == nullptr)
        return MERR_INVALID_PARAM;
    // A negative number leaves the setting as it was, and the call still succeeds.
    if (number >= 0)
        handle->context->trackingFrameNumber = number;
    return MOK;
}

MRESULT KMFPAF_TuneRectangleStability(FaceEngineHandle* handle, MLong stability)
{
    if (handle == nullptr || handle->faceList == nullptr)
        return MERR_INVALID_PARAM;
    // The gain falls by 51 per step: stability 0 gives 1024, 5 gives 769, and 10 or more gives
    // 514.
    handle->faceList->posGain
        = stability < 0 ? 1024 : (stability > 10 ? 514 : 1024 - 51 * stability);
    return MOK;
}

MRESULT KMFPAF_EnableFaceTracking(FaceEngineHandle* handle, MLong enable)
{
    if (handle == nullptr || handle->context == nullptr)
        return MERR_INVALID_PARAM;
    FaceEngineContext* ctx = handle->context;
    const MLong state = enable != 0 ? 1 : 0;
    // Repeating the current state must not disturb running tracking, so nothing is reset.
    if (state == ctx->trackingEnabled)
        return MOK;
    ctx->trackingEnabled = state;
    ctx->darkPending = 0;
    ctx->darkStep = 0;
    ctx->darkSkip = 2;
    ctx->rotatedScale = 0;
    if (state != 0) {
        ctx->redetectRequest = 0;
        ctx->prevFaceCount = 0;
    } else {
        ctx->redetectRequest = 0;
        ctx->prevFaceCount = 0;
        // Switching off drops faces, orientation progress and the last result, so a later switch
        // on starts with a detection frame.
        ctx->trackedFrames = 0;
        resetOrientation(ctx);
        emptyFaceList(handle->faceList);
        if (ctx->result != nullptr)
            ctx->result->count = 0;
    }
    return MOK;
}

// area holds eight values: the search rectangle, then the report rectangle, each as left, top,
// right, bottom with inclusive edges, so 639 is the largest right edge for a width of 640. Null
// sets the report area to the whole frame.
MRESULT KMFPAF_SetProcessArea(FaceEngineHandle* handle, const MLong* area)
{
    if (handle == nullptr || handle->context == nullptr)
        return MERR_INVALID_PARAM;
    FaceEngineContext* ctx = handle->context;
    const MLong W = ctx->inputWidth, H = ctx->inputHeight;
    if (area == nullptr) {
        const MLong whole[4] = {0, 0, W - 1, H - 1};
        std::memcpy(ctx->reportArea, whole, sizeof whole);
        return MOK;
    }
    // Both rectangles are checked before either is stored, so a refused call changes nothing.
    for (int k = 0; k < 8; k += 4)
        if (area[k] < 0 || area[k + 1] < 0 || area[k + 2] > W - 1 || area[k + 3] > H - 1)
            return MERR_INVALID_PARAM;
    std::memcpy(ctx->searchArea, area, 4 * sizeof(MLong));
    std::memcpy(ctx->reportArea, area + 4, 4 * sizeof(MLong));
    ctx->searchAreaSet = 1;
    return MOK;
}

MRESULT KMFPAF_UpdateBufferSignaled(FaceEngineHandle* handle)
{
    if (handle == nullptr || handle->context == nullptr)
        return MERR_INVALID_PARAM;
    return handle->context->bufferReleased;
}
