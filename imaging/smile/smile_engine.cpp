// The smile engine: creation in the caller's arena with its two cascades prepared for five
// scales, the per-face smile decision of preview frames (with the face memory) and stills,
// reset, release and the version records.
#include <cstring>
#include <initializer_list>

#include "fd_integral.h"
#include "pixmora/smile_detection.h"
#include "smile_cascade.h"
#include "smile_engine.h"
#include "smile_group.h"
#include "smile_models.h"
#include "smile_patch.h"
#include "smile_search.h"

namespace smile {

namespace {

// What differs between the five engine types: the smile model, and for each of the two cascades a
// threshold that KSSD_InitSmileEngine copies into the state. The model size is held by address and
// read when an engine is created.
struct TypeSettings {
    const MByte* model;
    const MLong* modelSize;
    MLong smileThreshold;
    MLong kidsThreshold;
};

// Indexed by the type argument, which KSSD_InitSmileEngine limits to 0 to 4 before any access.
// Types 0 and 1 share a model but differ in the kids threshold, and also in the stage count set at
// creation.
const TypeSettings kTypes[5] = {
    {cascSmile26, &cascSmile26Size, 3, 3},
    {cascSmile26, &cascSmile26Size, 3, 4},
    {cascSmile27, &cascSmile27Size, 3, 4},
    {cascSmile28, &cascSmile28Size, 3, 4},
    {cascSmile30, &cascSmile30Size, 3, 4},
};

// afFree takes the address of a pointer, so a local copy is handed in. The caller's own pointer
// keeps its old value and must be overwritten if it can be used again, as StartCall does.
void Release(MPVoid pointer, MHandle arena)
{
    MPVoid block = pointer;
    (void)afFree(&block, arena);
}

// Image record with its pixels in one block of the general allocator, pixels cleared.
afImage* CreateArenaImage(MLong width, MLong height, MDWord depth, MHandle arena)
{
    MLong rowBytes = afImageRowBytes(width, depth, 1);
    auto* block = static_cast<MByte*>(
        afAlloc(static_cast<MDWord>(sizeof(afImage) + height * rowBytes), arena));
    if (block == nullptr)
        return nullptr;
    // The header sits at the start of the block, so the image pointer is also the block pointer
    // and one release returns header and pixels together.
    auto* image = reinterpret_cast<afImage*>(block);
    *image
        = afImage{AF_IMAGE_HEADER_SIZE, width, height, depth, 1, rowBytes, block + sizeof(afImage)};
    std::memset(image->pixels, 0, static_cast<size_t>(height) * rowBytes);
    return image;
}

// Loads one model and ties it to the sum and square images. The kids and the smile cascade are
// both given the same two images, so these must exist first and must outlive both cascades.
// Returns null on any failure, with nothing left allocated by the load.
SmileCascade* LoadPrepared(
    const MByte* model, MLong size, afImage* sum, afImage* square, MHandle arena)
{
    SmileCascade* cascade = afLoadHidScaledHaarCascade(model, size, kSearchScales, arena);
    if (cascade == nullptr)
        return nullptr;
    afInitialOneTimeForSetImages(cascade, sum, square, 1.15f, kSearchScales, 3);
    // The cascade already owns a block at this point, so a failed table set-up has to release it
    // before reporting null.
    if (afInitialSetImagesFix(cascade, sum, square, factorTable115, kSearchScales, 3) != 0) {
        Release(cascade, arena);
        return nullptr;
    }
    return cascade;
}

// The clear wipes the whole block including what the layout step wrote, so LayoutSmileFaceHistory
// must run after it and before any slot is touched.
void ClearHistory(SmileFaceHistory* history)
{
    std::memset(history, 0, static_cast<size_t>(SmileFaceHistoryBytes()));
    LayoutSmileFaceHistory(history);
}

// Part of the image that is resampled into the mouth patch. The size can be 0: a face one pixel
// wide gives (4 * 1) / 5 = 0 in the sideways orientations, which both detection loops test for.
struct Region {
    MLong x0, y0, w, h;
};

// Picks four fifths of the face along its long axis, shifted so that it reaches a tenth past the
// chin side. Example for orientation 1 with top 100 and bottom 200: the face grows to 98 and 202,
// h is 104, the region is 83 high and starts at 98 + 31 = 129, so it ends at 212. When bottom + h
// / 10 passes the image height, it starts at 98 + 20 = 118 and ends at 201.
Region MouthRegion(const SmileRect& face, MLong orientation, MLong width, MLong height)
{
    MLong left = face.left, top = face.top, right = face.right, bottom = face.bottom;
    MLong g = right - left, h = bottom - top;
    // The face grows by a fortieth on all four sides or on none; a face close to one border keeps
    // its exact rectangle.
    if (left - g / 40 > 0 && right + g / 40 < width && top - h / 40 > 0
        && bottom + h / 40 < height) {
        left -= g / 40;
        right += g / 40;
        top -= h / 40;
        bottom += h / 40;
        // The size must be taken again after the growth, because the fractions below are measured
        // on the enlarged face.
        g = right - left;
        h = bottom - top;
    }
    Region r;
    if (orientation == 1) {
        r.x0 = left;
        r.w = g;
        r.h = (4 * h) / 5;
        r.y0 = bottom + h / 10 > height ? top + h / 5 : top + (3 * h) / 10;
    } else if (orientation == 2) {
        // Orientation 2 has the chin side at the right, so the region is cut along x and the right
        // border decides the fallback.
        r.y0 = top;
        r.h = h;
        r.w = (4 * g) / 5;
        r.x0 = right + g / 10 > width ? left + g / 5 : left + (3 * g) / 10;
    } else {
        // Orientation 3 has the chin side at the left: the region starts a tenth before the face,
        // or at its left edge when that would be negative.
        r.y0 = top;
        r.h = h;
        r.w = (4 * g) / 5;
        r.x0 = left - g / 10 < 0 ? left : left - g / 10;
    }
    return r;
}

// Maps a smile in patch pixels back into the image.
SmileRect MapBack(const SmileCandidate& s, const Region& r, MLong orientation)
{
    // The product is formed in 64 bits before the division. The divisors 72 and 57 used below are
    // the patch width and height, and must stay in step with the patch that afCvtSizeColor fills.
    auto scale = [](int64_t a, MLong b, MLong c) { return static_cast<MLong>(a * b / c); };
    switch (orientation) {
    case 1:
        return {r.x0 + scale(s.x, r.w, 72), r.y0 + scale(s.y, r.h, 57),
            r.x0 + scale(s.x + s.width, r.w, 72), r.y0 + scale(s.y + s.height, r.h, 57)};
    case 2:
        // Patch x runs upwards in the image here, so the far end of the smile gives the top. With
        // s.x 10, width 20 and r.h 144, the top is (72 - 30) * 144 / 72 = 84 below r.y0 and the
        // bottom is 62 * 2 = 124 below it.
        return {r.x0 + scale(s.y, r.w, 57), r.y0 + scale(72 - s.x - s.width, r.h, 72),
            r.x0 + scale(s.y + s.height, r.w, 57), r.y0 + scale(72 - s.x, r.h, 72)};
    default:
        // Patch y runs from right to left in the image here, so it is y that is turned over, while
        // patch x maps straight to image y.
        return {r.x0 + scale(57 - s.y - s.height, r.w, 57), r.y0 + scale(s.x, r.h, 72),
            r.x0 + scale(57 - s.y, r.w, 57), r.y0 + scale(s.x + s.width, r.h, 72)};
    }
}

// One bad face rejects the whole call. Later code relies on these checks: the count bounds the
// result buffers, the orientation selects the mapping, and right > left and bottom > top keep the
// face size positive.
bool FacesValid(const OFFSCREEN* image, const SmileFaceList* faces)
{
    if (image->i32Width <= 0 || image->i32Height <= 0)
        return false;
    if (image->u32PixelArrayFormat < 1 || image->u32PixelArrayFormat > 21)
        return false;
    if (faces->count < 1 || faces->count > 20)
        return false;
    if (faces->rects == nullptr || faces->orientations == nullptr)
        return false;
    for (MLong i = 0; i < faces->count; i++) {
        MLong o = faces->orientations[i];
        const SmileRect& r = faces->rects[i];
        if (o < 1 || o > 3)
            return false;
        // Corners are pixel positions inside the image, so a right edge equal to the width is
        // refused.
        if (r.left < 0 || r.left >= image->i32Width || r.right < 0 || r.right >= image->i32Width)
            return false;
        if (r.top < 0 || r.top >= image->i32Height || r.bottom < 0 || r.bottom >= image->i32Height)
            return false;
        if (r.left >= r.right || r.top >= r.bottom)
            return false;
    }
    // The frame's plane must hold what its record promises before anything is read.
    return SmileFrameReadable(image);
}

// Common set-up of both detection calls; 0 or 4.
MRESULT StartCall(
    MHandle arena, SmileEngine* engine, MLong kind, const SmileFaceList* faces, SmileResult* result)
{
    // 1 for a preview call, 0 for a still.
    engine->state->callKind = kind;
    result->faceCount = faces->count;
    result->smileCount = 0;
    // The buffers handed out by the previous call end here. A caller may use result->rects and
    // result->flags only until its next detection call or the release of the engine.
    Release(engine->resultRects, arena);
    Release(engine->resultFlags, arena);
    engine->resultRects
        = static_cast<SmileRect*>(afAlloc(static_cast<MDWord>(faces->count * 16), arena));
    engine->resultFlags
        = static_cast<MLong*>(afAlloc(static_cast<MDWord>(faces->count * 4), arena));
    // Either buffer may have been obtained alone. Both are released and the engine's pointers
    // cleared, otherwise the next call or the uninit would release the same blocks again.
    if (engine->resultRects == nullptr || engine->resultFlags == nullptr) {
        Release(engine->resultRects, arena);
        Release(engine->resultFlags, arena);
        engine->resultRects = nullptr;
        engine->resultFlags = nullptr;
        result->rects = nullptr;
        result->flags = nullptr;
        return MERR_NO_MEMORY;
    }
    // Faces without a smile are never written later, so these zeros are their result: flag 0 and
    // an empty rectangle.
    std::memset(engine->resultRects, 0, static_cast<size_t>(faces->count) * 16);
    std::memset(engine->resultFlags, 0, static_cast<size_t>(faces->count) * 4);
    result->rects = engine->resultRects;
    result->flags = engine->resultFlags;
    afClearMemStorage(engine->storage, arena);
    return MOK;
}

// Only a return value of exactly 1 cancels; without a callback the work always runs through.
bool Cancelled(SmileCallback callback, MPVoid userData)
{
    return callback != nullptr && callback(0, userData) == 1;
}

// Uses the first found rectangle only. The region and orientation must be those the patch was made
// with, or MapBack lands elsewhere in the image.
void Report(SmileResult* result, MLong face, afSeq* found, const Region& region, MLong orientation)
{
    if (found == nullptr || found->total == 0)
        return;
    const auto* smile = static_cast<const SmileCandidate*>(afGetSeqElem(found, 0));
    result->rects[face] = MapBack(*smile, region, orientation);
    result->flags[face] = 1;
    result->smileCount++;
}

// Copies slot `from` of the history (rectangle, scale, kids mode, both histories with their
// counts and miss counters) into slot `to`.
void MoveSlot(SmileFaceHistory* h, MLong from, MLong to)
{
    // Besides saving work, this keeps memcpy away from identical source and destination blocks.
    // The inUse mark is not copied; DetectPreview clears all marks once the slots are packed.
    if (from == to)
        return;
    h->rects[to] = h->rects[from];
    h->scaleIndex[to] = h->scaleIndex[from];
    h->kidsMode[to] = h->kidsMode[from];
    h->smileMiss[to] = h->smileMiss[from];
    h->kidsMiss[to] = h->kidsMiss[from];
    h->smileCount[to] = h->smileCount[from];
    h->kidsCount[to] = h->kidsCount[from];
    // Each slot owns kHistoryRects consecutive records of 16 bytes, so slot n starts at record n *
    // kHistoryRects.
    std::memcpy(h->smileHistory + to * kHistoryRects, h->smileHistory + from * kHistoryRects,
        kHistoryRects * 16);
    std::memcpy(h->kidsHistory + to * kHistoryRects, h->kidsHistory + from * kHistoryRects,
        kHistoryRects * 16);
}

// Copies one kind's history (block, count, miss counter) between slots.
void CopyHistory(SmileFaceHistory* h, bool kids, MLong from, MLong to)
{
    if (from == to)
        return;
    SmileHistoryRect* blocks = kids ? h->kidsHistory : h->smileHistory;
    MLong* counts = kids ? h->kidsCount : h->smileCount;
    MLong* misses = kids ? h->kidsMiss : h->smileMiss;
    std::memcpy(blocks + to * kHistoryRects, blocks + from * kHistoryRects, kHistoryRects * 16);
    counts[to] = counts[from];
    misses[to] = misses[from];
}

// For each face: find its slot from the previous frame, load its history into the working slot,
// search the patch with one cascade, then store the history and the choice for the next frame.
// Afterwards the slots are packed to the front. Smile and kids cascades thus take turns over
// frames instead of both running in one.
MRESULT DetectPreview(MHandle arena, SmileEngine* engine, const OFFSCREEN* image,
    const SmileFaceList* faces, SmileResult* result, SmileCallback callback, MPVoid userData)
{
    SmileEngineState* state = engine->state;
    SmileFaceHistory* h = engine->history;
    for (MLong i = 0; i < faces->count; i++) {
        const SmileRect& face = faces->rects[i];
        const MLong orientation = faces->orientations[i];
        MLong slot = -1;
        for (MLong k = 0; k < h->previousCount && k < kFaceSlots; k++) {
            const SmileHistoryRect& kept = h->rects[k];
            // The first overlapping slot wins, and a slot already taken in this frame is passed
            // over, so two faces cannot share one memory.
            if (h->inUse[k] == 0
                && isValidOverlapping(kept.left, kept.top, kept.right, kept.bottom, face.left,
                       face.top, face.right, face.bottom)
                    != 0) {
                slot = k;
                break;
            }
        }
        MLong scale;
        if (slot >= 0) {
            h->inUse[slot] = 1;
            scale = h->scaleIndex[slot];
            state->kidsMode = h->kidsMode[slot];
            // Only the kind searched in this frame is loaded. The other working block may still
            // hold an earlier face's data, which matters when storing below.
            CopyHistory(h, state->kidsMode != 0, slot, kWorkingSlot);
        } else {
            // A face not seen before starts with the smile cascade, empty histories and the last
            // scale index.
            state->kidsMode = 0;
            for (bool kids : {false, true}) {
                SmileHistoryRect* blocks = kids ? h->kidsHistory : h->smileHistory;
                std::memset(blocks + kWorkingSlot * kHistoryRects, 0, kHistoryRects * 16);
                (kids ? h->kidsCount : h->smileCount)[kWorkingSlot] = 0;
                (kids ? h->kidsMiss : h->smileMiss)[kWorkingSlot] = 0;
            }
            scale = kSearchScales - 1;
        }
        const Region region = MouthRegion(face, orientation, image->i32Width, image->i32Height);
        afCvtSizeColor(
            engine->patch, region.x0, region.y0, region.w, region.h, image, 0, orientation);
        if (Cancelled(callback, userData))
            return SMILE_CANCELLED;
        // An empty region gives no result for this face and leaves its stored scale and histories
        // as they were.
        if (region.w <= 0 || region.h <= 0)
            continue;

        state->scaleIndex = scale;
        // Remembered separately because state->kidsMode is changed below to the choice for the
        // next frame, while the history must be stored under the kind searched now.
        const bool kidsSearch = state->kidsMode != 0;
        afSeq* found = afSmileDetect_PREVIEW(engine->patch,
            kidsSearch ? engine->kids : engine->smile, engine->storage, arena, state, h);
        if (found == nullptr)
            return MERR_NO_MEMORY;
        // A kids search lasts one frame and then hands back to the smile cascade. A smile search
        // without a find asks for the kids cascade next time, if kids priority is on.
        if (kidsSearch) {
            state->kidsMode = 0;
        } else if (found->total == 0 && state->kidsPriority != 0) {
            state->kidsMode = 1;
        }
        if (Cancelled(callback, userData))
            return SMILE_CANCELLED;
        // The scale moves only once both cascades have failed at it. Without finds and with kids
        // priority on, a new face goes: smile at index 4, kids at 4, smile at 3, kids at 3, and
        // after 0 back to 4. With kids priority off it moves after every failed frame. A find
        // keeps the scale.
        if (found->total == 0 && state->kidsMode == 0)
            scale = scale == 0 ? kSearchScales - 1 : scale - 1;

        // A new face looks for a slot from previousCount upwards, since lower ones may belong to
        // kept faces that a later face of this frame will still match. If none is free, the face
        // is still reported but not remembered.
        MLong store = slot;
        if (store < 0) {
            for (MLong k = h->previousCount < 0 ? 0 : h->previousCount; k < kFaceSlots; k++) {
                if (h->inUse[k] == 0) {
                    store = k;
                    h->inUse[k] = 1;
                    break;
                }
            }
        }
        if (store >= 0) {
            h->rects[store] = SmileHistoryRect{face.left, face.top, face.right, face.bottom};
            h->scaleIndex[store] = scale;
            h->kidsMode[store] = state->kidsMode;
            // Only the searched kind goes back. The other kind in a matched slot is still current
            // and must not be overwritten from the working slot.
            CopyHistory(h, kidsSearch, kWorkingSlot, store);
            // A new face carries both working histories, both cleared when it was first seen.
            if (slot < 0)
                CopyHistory(h, !kidsSearch, kWorkingSlot, store);
        }
        Report(result, i, found, region, orientation);
    }
    h->previousCount = faces->count;
    // Packs the used slots to the front in their order, for example slots 0, 2 and 3 become 0, 1
    // and 2. As `to` never passes k, no slot is overwritten before it has been read.
    MLong to = 0;
    for (MLong k = 0; k < kFaceSlots; k++) {
        if (h->inUse[k] == 0)
            continue;
        MoveSlot(h, k, to);
        to++;
    }
    // The marks hold for one frame only; left set, they would hide every kept face from the next
    // frame's matching.
    std::memset(h->inUse, 0, static_cast<size_t>(h->inUseBytes));
    if (Cancelled(callback, userData))
        return SMILE_CANCELLED;
    return MOK;
}

// Treats each face on its own and neither reads nor writes the face history. Unlike the preview,
// both cascades can run on the same patch in one call.
MRESULT DetectStill(MHandle arena, SmileEngine* engine, const OFFSCREEN* image,
    const SmileFaceList* faces, SmileResult* result, SmileCallback callback, MPVoid userData)
{
    SmileEngineState* state = engine->state;
    for (MLong i = 0; i < faces->count; i++) {
        const MLong orientation = faces->orientations[i];
        const Region region
            = MouthRegion(faces->rects[i], orientation, image->i32Width, image->i32Height);
        afCvtSizeColor(
            engine->patch, region.x0, region.y0, region.w, region.h, image, 0, orientation);
        if (Cancelled(callback, userData))
            return SMILE_CANCELLED;
        if (region.w <= 0 || region.h <= 0)
            continue;
        state->kidsMode = 0;
        afSeq* found = afSmileDetect_STATICIMG(
            engine->patch, engine->smile, engine->storage, arena, state, callback, userData);
        if (found == nullptr)
            return MERR_NO_MEMORY;
        if (found->total == 0) {
            // The mode is set before the second search because the state is passed into it. The
            // kids cascade is tried only when the smile cascade found nothing.
            state->kidsMode = 1;
            if (state->kidsPriority != 0) {
                found = afSmileDetect_STATICIMG(
                    engine->patch, engine->kids, engine->storage, arena, state, callback, userData);
                if (found == nullptr)
                    return MERR_NO_MEMORY;
            }
        }
        if (Cancelled(callback, userData))
            return SMILE_CANCELLED;
        if (found->total > 0) {
            const auto* s = static_cast<const SmileStillResult*>(afGetSeqElem(found, 0));
            // Still results are 20 bytes with a fifth word, so the four coordinates are copied
            // into the type MapBack takes.
            SmileCandidate smile{s->x, s->y, s->width, s->height};
            result->rects[i] = MapBack(smile, region, orientation);
            result->flags[i] = 1;
            result->smileCount++;
        }
    }
    if (Cancelled(callback, userData))
        return SMILE_CANCELLED;
    return MOK;
}

// Shared path of both exported detection calls. All checks come before StartCall, so a rejected
// call leaves the previous call's results and buffers untouched.
MRESULT Detect(bool preview, MHandle arena, MHandle handle, const OFFSCREEN* image,
    const SmileFaceList* faces, SmileResult* result, SmileCallback callback, MPVoid userData)
{
    auto* engine = static_cast<SmileEngine*>(handle);
    if (engine == nullptr || image == nullptr || faces == nullptr || result == nullptr)
        return MERR_INVALID_PARAM;
    if (!FacesValid(image, faces))
        return MERR_INVALID_PARAM;
    MRESULT status = StartCall(arena, engine, preview ? 1 : 0, faces, result);
    if (status != MOK)
        return status;
    return preview ? DetectPreview(arena, engine, image, faces, result, callback, userData)
                   : DetectStill(arena, engine, image, faces, result, callback, userData);
}

// clang-format off
const SmileVersionInfo kSmileVersion = {2, 0, 1230, 9, "2.0.1230.9", "12/02/2008",
    "Smile detection of the camera imaging library"};
const SmileVersionInfo kBlinkVersion = {1, 5, 1230, 97, "1.5.1230.97", "12/02/2008",
    "Blink detection: version record only"};
// clang-format on

} // namespace

} // namespace smile

using namespace smile;

// Obtains every block first and tests them together, so one clean-up covers every partial start.
// The handle is written only on success. The same arena must be passed to the later calls, which
// allocate and release in it.
MRESULT KSSD_InitSmileEngine(MHandle arena, MHandle* handle, MLong type)
{
    if (handle == nullptr || type < 0 || type > 4)
        return MERR_INVALID_PARAM;
    auto* state = static_cast<SmileEngineState*>(afAlloc(sizeof(SmileEngineState), arena));
    // The state is tested at once because it is written right away; the other blocks wait for the
    // common test.
    if (state == nullptr)
        return MERR_NO_MEMORY;
    std::memset(state, 0, sizeof *state);
    state->kidsPriority = 1;
    state->type = type;
    afImage* patch = CreateArenaImage(kPatchWidth, kPatchHeight, AF_IPL_DEPTH_8U, arena);
    // The sums need one row more than the patch, since an integral image carries a zero row above
    // the first pixel row.
    afImage* sum = CreateArenaImage(kSumWidth, kPatchHeight + 1, AF_IPL_DEPTH_32S, arena);
    afImage* square = CreateArenaImage(kSumWidth, kPatchHeight + 1, AF_IPL_DEPTH_32S, arena);
    SmileCascade* kids = nullptr;
    SmileCascade* model = nullptr;
    // Without the images the cascades stay null, and the common test below then reports the
    // failure.
    if (patch != nullptr && sum != nullptr && square != nullptr) {
        kids = LoadPrepared(cascKidSmileOnly32, cascKidSmileOnly32Size, sum, square, arena);
        model = LoadPrepared(kTypes[type].model, *kTypes[type].modelSize, sum, square, arena);
    }
    auto* history = static_cast<SmileFaceHistory*>(
        afAlloc(static_cast<MDWord>(SmileFaceHistoryBytes()), arena));
    auto* engine = static_cast<SmileEngine*>(afAlloc(sizeof(SmileEngine), arena));
    MPVoid spare = afAlloc(4, arena);
    afMemStorage* storage = afCreateMemStorage(0, arena);
    if (patch == nullptr || sum == nullptr || square == nullptr || kids == nullptr
        || model == nullptr || history == nullptr || engine == nullptr || spare == nullptr
        || storage == nullptr) {
        // Nothing of a failed start stays in the caller's arena.
        for (MPVoid block :
            {static_cast<MPVoid>(state), static_cast<MPVoid>(patch), static_cast<MPVoid>(sum),
                static_cast<MPVoid>(square), static_cast<MPVoid>(kids), static_cast<MPVoid>(model),
                static_cast<MPVoid>(history), static_cast<MPVoid>(engine), spare})
            Release(block, arena);
        afReleaseMemStorage(&storage, arena);
        return MERR_NO_MEMORY;
    }
    state->kidsStages = kids->stageCount;
    state->kidsThreshold = kTypes[type].kidsThreshold;
    state->smileThreshold = kTypes[type].smileThreshold;
    // Types 0 and 4 leave out the model's last stage: a model of 20 stages would be entered as 19.
    state->smileStages = type == 0 || type == 4 ? model->stageCount - 1 : model->stageCount;
    // Overrides the 1 set above, so a new engine of type 4 starts without the kids search.
    if (type == 4)
        state->kidsPriority = 0;
    ClearHistory(history);
    // Leaves the result pointers null until the first detection call fills them.
    std::memset(engine, 0, sizeof *engine);
    engine->smile = model;
    engine->kids = kids;
    engine->state = state;
    engine->spare = spare;
    engine->patch = patch;
    engine->sum = sum;
    engine->square = square;
    engine->storage = storage;
    engine->history = history;
    *handle = engine;
    return MOK;
}

// Any nonzero value turns the kids search on, from the next face searched. A preview face already
// marked for a kids search still gets that one search after the priority is set to 0.
MRESULT KSSD_SetKidsPriority(MHandle handle, MLong priority)
{
    auto* engine = static_cast<SmileEngine*>(handle);
    if (engine == nullptr)
        return MERR_INVALID_PARAM;
    engine->state->kidsPriority = priority;
    return MOK;
}

// Forgets all faces and the running state but keeps the type, thresholds, stage counts, cascades
// and result buffers, so detection can go on with the same handle.
MRESULT KSSD_ResestEngine(MHandle handle)
{
    auto* engine = static_cast<SmileEngine*>(handle);
    if (engine == nullptr)
        return MERR_INVALID_PARAM;
    SmileEngineState* state = engine->state;
    state->kidsPriority = 1;
    state->callKind = 0;
    state->scaleIndex = 0;
    state->kidsMode = 0;
    state->reserved[0] = state->reserved[1] = 0;
    ClearHistory(engine->history);
    return MOK;
}

// Accepts a handle that is already null and clears it afterwards, so a second call on the same
// variable does nothing and returns MOK.
MRESULT KSSD_UninitSmileEngine(MHandle arena, MHandle* handle)
{
    if (handle == nullptr)
        return MERR_INVALID_PARAM;
    auto* engine = static_cast<SmileEngine*>(*handle);
    if (engine != nullptr) {
        for (MPVoid block : {static_cast<MPVoid>(engine->smile), static_cast<MPVoid>(engine->kids),
                 static_cast<MPVoid>(engine->state), engine->spare,
                 static_cast<MPVoid>(engine->resultRects), static_cast<MPVoid>(engine->resultFlags),
                 static_cast<MPVoid>(engine->history)})
            Release(block, arena);
        afReleaseImage(&engine->patch, arena);
        afReleaseImage(&engine->sum, arena);
        afReleaseImage(&engine->square, arena);
        afReleaseMemStorage(&engine->storage, arena);
        // The engine record goes last, because all the other pointers are read from it.
        Release(engine, arena);
    }
    *handle = nullptr;
    return MOK;
}

MRESULT KSSD_SmileDetect(MHandle arena, MHandle handle, const OFFSCREEN* image,
    const SmileFaceList* faces, SmileResult* result, SmileCallback callback, MPVoid userData)
{
    return Detect(true, arena, handle, image, faces, result, callback, userData);
}

MRESULT KSSD_SmileDetect_STATICIMG(MHandle arena, MHandle handle, const OFFSCREEN* image,
    const SmileFaceList* faces, SmileResult* result, SmileCallback callback, MPVoid userData)
{
    return Detect(false, arena, handle, image, faces, result, callback, userData);
}

const SmileVersionInfo* Pixmora_Smile_Detection_GetVersion() { return &kSmileVersion; }
const SmileVersionInfo* Pixmora_Blink_Detection_GetVersion() { return &kBlinkVersion; }

// Tries the preferred arena first, then the fallback, and notes the source in a byte before the
// returned address: 1 for preferred, 0 for fallback. A request of 100 bytes takes 101. Whoever
// frees the block must step back one byte and use the arena the mark names.
MPVoid SramAlloc(MLong size, MHandle fallbackArena, MHandle preferredArena)
{
    // The limit is exclusive so that size + 1 still stays within AF_MAX_ALLOC. A size of 0 is
    // accepted and holds the mark alone.
    if (size < 0 || size >= static_cast<MLong>(AF_MAX_ALLOC))
        return nullptr;
    auto* block = static_cast<MByte*>(afAlloc(static_cast<MDWord>(size + 1), preferredArena));
    MByte mark = 1;
    if (block == nullptr) {
        block = static_cast<MByte*>(afAlloc(static_cast<MDWord>(size + 1), fallbackArena));
        mark = 0;
    }
    if (block == nullptr)
        return nullptr;
    block[0] = mark;
    return block + 1;
}
