// Post-processing of a detection pass and ordered face output (see face_postprocess.h).
#include "face_postprocess.h"

#include <cstdlib>
#include <cstring>

#include "face_group.h"
#include "face_internal.h"
#include "face_meanshift.h"
#include "face_prefilter.h"
#include "mmem.h"

using namespace facetrack;

namespace {

// Claimed hits can no longer start a new face. With n = 0 neither array is read, so both may be
// null.
void claimInside(const FaceRect& r, const FaceCandidate* c, MLong* claimed, MLong n)
{
    for (MLong i = 0; i < n; ++i)
        if (!claimed[i] && inside(r, centreX(c[i]), centreY(c[i])))
            claimed[i] = 1;
}

// Steps 5-7: group the unclaimed single hits and start new faces from the strong ones.
void startNewFaces(
    MHandle arena, afSeq* raw, afSeq* spare, TrackedFaceList* list, FaceEngineContext* ctx)
{
    // spare brings in the unclaimed hits and, after grouping, holds the groups, so it is copied
    // out twice. Each early return frees what was copied so far and leaves the face list as it
    // was.
    MLong n = 0;
    FaceCandidate* left = fpaf_CopyCandidates(arena, spare, &n);
    if (left == nullptr)
        return;
    const MRESULT grouped = fpaf_GroupLeftovers(arena, left, n, ctx, raw, spare);
    MMemFree(arena, left);
    if (grouped != MOK)
        return;
    MLong m = 0;
    FaceCandidate* s = fpaf_CopyCandidates(arena, spare, &m);
    if (s == nullptr)
        return;
    auto* label = static_cast<MLong*>(MMemAlloc(arena, m * static_cast<MLong>(sizeof(MLong))));
    if (label == nullptr) {
        MMemFree(arena, s);
        return;
    }
    for (MLong i = 0; i < m; ++i) {
        // Two or more neighbours make a hit strong. A weaker one still counts in orientation 1
        // when it is small in detection pixels, at most baseWindow, or smallFaceWidth in search
        // mode 2.
        bool strong = s[i].neighbours > 1;
        if (!strong && ctx->orientation == 1) {
            MLong xd, yd, sd;
            TransformImageCoordinatestoDetectionCoordinates(
                s[i].x, s[i].y, s[i].width, ctx, &xd, &yd, &sd);
            strong = sd <= (ctx->searchMode == 2 ? ctx->smallFaceWidth : ctx->baseWindow);
        }
        label[i] = strong ? 2 : 1;
    }
    while (list->length < list->maxFaces) {
        const MLong k = fpaf_PickByPriority(s, label, m, ctx);
        if (k < 0)
            break;
        // Clearing the label takes the hit out of the next choice. A hit that overlaps a face does
        // not lengthen the list, so without this it could be chosen again without end.
        label[k] = 0;
        const FaceCandidate& c = s[k];
        const FaceRect cr = {c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
        bool overlaps = false;
        // Faces added in earlier rounds are compared too, so two leftovers on the same spot give
        // one face.
        for (MLong j = 0; j < list->length && !overlaps; ++j) {
            FaceRect& f = list->measured[j];
            const MLong l = maxL(f.left, cr.left), r = minL(f.right, cr.right);
            const MLong t = maxL(f.top, cr.top), b = minL(f.bottom, cr.bottom);
            if (!(l < r && t < b))
                continue;
            const MLong inter = (r - l + 1) * (b - t + 1);
            const MLong faceArea = (f.right - f.left + 1) * (f.bottom - f.top + 1);
            // More than half of either area is enough. A 40 x 40 hit inside a 100 x 100 face
            // covers only 16 percent of the face but all of itself, so it overlaps. A face that
            // was being followed by mean shift then takes over the hit's rectangle; otherwise the
            // hit is discarded.
            if (2 * inter > faceArea || 2 * inter > c.width * c.height) {
                if (list->meanShiftFrames[j] != 0)
                    f = cr;
                overlaps = true;
            }
        }
        if (!overlaps)
            fpaf_AddFaceFromCandidate(list, &c);
    }
    MMemFree(arena, label);
    MMemFree(arena, s);
}

// Makes entry j a fresh face, whether it was free or held another one. The list length is left to
// the caller.
void setFaceFromCandidate(TrackedFaceList* list, MLong j, const FaceCandidate& c)
{
    list->updateFlag[j] = 1;
    list->state[j] = 1;
    list->measured[j] = {c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
    MLong* h = list->history[j];
    // Both history samples get the same centre and width, so the new face starts without apparent
    // motion. x = 10 with width 21 gives centre 20.
    h[HIST_X2] = h[HIST_X1] = (2 * c.x + c.width) >> 1;
    h[HIST_Y2] = h[HIST_Y1] = (2 * c.y + c.height) >> 1;
    h[HIST_W2] = h[HIST_W1] = c.width;
    // Slots count from 1 and 0 means none. The former face's slot is released here, because its
    // colours do not belong to the new one.
    const MLong slot = list->histogramSlot[j];
    if (slot > 0 && slot <= list->maxFaces)
        list->slotUsed[slot - 1] = 0;
    list->histogramSlot[j] = 0;
    list->outputFlag[j] = 1;
}

} // namespace

// Lets each tracked face claim its hits first and offers only the rest as new faces. A face is
// either already measured, updated from its best hit, or followed by mean shift. Dropped entries
// keep their place until MoveTrackHist, so the index j stays valid throughout the loop.
MLong PostProcess_callbackbased(
    MHandle arena, afSeq* raw, afSeq* spare, TrackedFaceList* list, FaceEngineContext* ctx)
{
    if (raw == nullptr || spare == nullptr || list == nullptr || ctx == nullptr)
        return 0;
    MLong n = 0;
    FaceCandidate* c = fpaf_CopyCandidates(arena, raw, &n);
    MLong* claimed = nullptr;
    if (n > 0) {
        claimed = static_cast<MLong*>(MMemAlloc(arena, n * static_cast<MLong>(sizeof(MLong))));
        if (c == nullptr || claimed == nullptr) {
            // Without room for the bookkeeping the hits are left alone; tracked faces are still
            // followed below.
            if (c)
                MMemFree(arena, c);
            if (claimed)
                MMemFree(arena, claimed);
            c = nullptr;
            claimed = nullptr;
            n = 0;
        } else {
            std::memset(claimed, 0, sizeof(MLong) * static_cast<size_t>(n));
        }
    }
    const MLong o = ctx->orientation;
    const MLong W = ctx->inputWidth, H = ctx->inputHeight;
    for (MLong j = 0; j < list->length; ++j) {
        FaceRect r = list->measured[j];
        const MLong w = r.right - r.left + 1;
        if (list->updateFlag[j] != 0) {
            // r is a copy, so the stored face does not grow. In orientation 1 a face 90 wide also
            // claims hits centred up to 30 pixels below it, which then cannot become faces of
            // their own.
            const MLong d = w / 3;
            if (o == 1)
                r.bottom += d;
            else if (o == 2)
                r.right += d;
            else if (o == 3)
                r.left += d;
            claimInside(r, c, claimed, n);
            continue;
        }
        MLong best = 0, pick = -1;
        for (MLong i = 0; i < n; ++i) {
            if (claimed[i] || !inside(r, centreX(c[i]), centreY(c[i])))
                continue;
            // Every hit centred in the face is claimed, not just the winner, so the others do not
            // turn into duplicates. A score must exceed 0 to win, and on a tie the earlier hit
            // stays.
            claimed[i] = 1;
            const MLong score = fpaf_CandidateScore(c[i].confidence, c[i].width, w);
            if (score > best) {
                best = score;
                pick = i;
            }
        }
        if (pick >= 0) {
            FaceCandidate h = c[pick];
            // A hit whose area differs by more than a factor of two moves the face but does not
            // resize it. For a face 100 wide, a hit of 70 keeps the old size (10000 > 9800) while
            // one of 71 is taken as it is. The rectangle is then pushed back inside the frame.
            if (w * w > 2 * h.width * h.width || h.width * h.width > 2 * w * w) {
                h.x = h.x + h.width / 2 - (w >> 1);
                h.y = h.y + h.height / 2 - (w >> 1);
                h.width = h.height = w;
                h.x = maxL(h.x, 0);
                h.y = maxL(h.y, 0);
                if (h.x + w - 1 > W - 1)
                    h.x = W - w;
                if (h.y + w - 1 > H - 1)
                    h.y = H - w;
            }
            fpaf_UpdateFaceWithCandidate(list, j, &h, ctx);
            const MLong d = h.width / 2;
            for (MLong i = 0; i < n; ++i)
                if (!claimed[i] && fpaf_InClaimRegion(&h, d, o, centreX(c[i]), centreY(c[i])))
                    claimed[i] = 1;
            continue;
        }
        // The rectangle is read again because the mean shift may have moved it. If the face is
        // lost, its hits stay free and may start a new one.
        if (fpaf_MeanshiftFace(list, ctx, j))
            claimInside(list->measured[j], c, claimed, n);
    }
    MoveTrackHist(list, ctx);
    // New faces need a free entry, and on follow-up frames (trackedFrames not 0) they are sought
    // only once no face is left.
    if (!(list->length == list->maxFaces || (ctx->trackedFrames != 0 && list->length != 0))) {
        fpaf_afClearSeq(spare);
        for (MLong i = 0; i < n; ++i)
            if (!claimed[i])
                fpaf_afSeqPush(spare, &c[i], arena);
        if (spare->count == 0) {
            fpaf_afClearSeq(raw);
            fpaf_afClearSeq(spare);
        } else {
            startNewFaces(arena, raw, spare, list, ctx);
        }
    }
    if (claimed)
        MMemFree(arena, claimed);
    if (c)
        MMemFree(arena, c);
    return 0;
}

// Fills free entries first. Once the list is full, a candidate can only replace the worst face,
// and only if it ranks better.
void OutputOrderedFaceList(afSeq* merged, TrackedFaceList* list, FaceEngineContext* ctx)
{
    if (merged == nullptr || list == nullptr || ctx == nullptr)
        return;
    const MLong hw = ctx->inputWidth >> 1, hh = ctx->inputHeight >> 1;
    const bool byDistance = (ctx->outputPriority & 1) != 0;
    for (MLong k = 0; k < merged->count; ++k) {
        const FaceCandidate c = *static_cast<FaceCandidate*>(fpaf_afGetSeqElem(merged, k, nullptr));
        if (list->length < list->maxFaces) {
            const MLong j = list->length;
            const MLong keepFrames = list->meanShiftFrames[j];
            setFaceFromCandidate(list, j, c);
            list->meanShiftFrames[j] = keepFrames;
            list->length += 1;
            continue;
        }
        // A smaller key is better: the city-block distance from the frame centre, or the negated
        // width so that larger faces win.
        const MLong cKey = byDistance
            ? std::abs(c.y + (c.height >> 1) - hh) + std::abs(c.x + (c.width >> 1) - hw)
            : -c.width;
        // Starting from the candidate's own key leaves worst at -1 unless some face is strictly
        // worse. By size, a candidate 80 wide against faces of 60 and 90 replaces the 60.
        MLong worst = -1, worstKey = cKey;
        for (MLong j = 0; j < list->length; ++j) {
            const FaceRect& f = list->measured[j];
            const MLong key = byDistance ? std::abs(((f.top + f.bottom + 1) >> 1) - hh)
                    + std::abs(((f.left + f.right + 1) >> 1) - hw)
                                         : -(f.right - f.left + 1);
            if (key > worstKey) {
                worst = j;
                worstKey = key;
            }
        }
        if (worst >= 0)
            setFaceFromCandidate(list, worst, c);
    }
}

void fpaf_PostProcessDarkMode(TrackedFaceList* list, FaceEngineContext* ctx)
{
    if (list == nullptr || ctx == nullptr || list->length == 0 || ctx->darkMode == 0)
        return;
    const MLong W = ctx->inputWidth, H = ctx->inputHeight;
    // The update flags serve here as keep marks for MoveTrackHist, so the marks of the pass are
    // wiped first, including those beyond the current length.
    for (MLong j = 0; j < list->maxFaces; ++j)
        list->updateFlag[j] = 0;
    for (MLong j = 0; j < list->length; ++j) {
        const FaceRect& f = list->measured[j];
        // In a frame 640 wide a face must lie within columns 3 to 637. One nearer the border
        // survives up to 20 mean-shift frames and is dropped at 21.
        const bool within = f.left > 2 && f.top > 2 && f.right <= W - 3 && f.bottom <= H - 3;
        if (within || list->meanShiftFrames[j] <= 20)
            list->updateFlag[j] = 1;
        else
            fpaf_DropFace(list, j);
    }
    MoveTrackHist(list, ctx);
}
