// Grouping and association of face hits (see face_group.h).
#include "face_group.h"

#include <cstdlib>
#include <cstring>

#include "face_internal.h"
#include "face_prefilter.h"
#include "face_smooth.h"
#include "mmem.h"

using namespace facetrack;

namespace {

// Turns the stream of raw face hits into entries of the tracked face list. Each new hit is
// compared with the earlier ones; a hit that completes a pair yields a merged face, which is
// blanked in the mask and associated with the tracked faces. Merged faces that fit no tracked face
// are grouped, thinned out and added to the list by priority while there is room. In the raw
// sequence the height field serves as a group number, with -1 for hits already merged, until
// PurifyFaceSeqEle restores it. The pairing looks only at the last element, so it must run after
// every push.
FaceCandidate* at(const afSeq* seq, MLong i)
{
    return static_cast<FaceCandidate*>(fpaf_afGetSeqElem(seq, i, nullptr));
}

// Pairing of the newest raw hit; 1 with the merged face when it completed a pair.
MLong pairNewest(afSeq* raw, FaceEngineContext* ctx, FaceCandidate* out)
{
    // A hit without a partner gets a fresh group number. If its partner is already marked -1, it
    // takes over the mark and produces nothing, so a group yields one merged face however many
    // hits follow.
    const MLong n = raw->count;
    if (n <= 0)
        return 0;
    FaceCandidate* newest = at(raw, n - 1);
    if (n == 1) {
        newest->height = ctx->nextFaceId++;
        return 0;
    }
    FaceCandidate* neighbour = nullptr;
    // Walks backwards, so the most recently pushed matching hit decides.
    for (MLong i = n - 2; i >= 0; --i) {
        FaceCandidate* a = at(raw, i);
        if (is_equal(a, newest)) {
            neighbour = a;
            break;
        }
    }
    if (neighbour == nullptr) {
        newest->height = ctx->nextFaceId++;
        return 0;
    }
    newest->height = neighbour->height;
    if (neighbour->height == -1)
        return 0;
    neighbour->height = -1;
    newest->height = -1;
    const FaceCandidate& a = *neighbour;
    const FaceCandidate& b = *newest;
    out->confidence = a.confidence > b.confidence ? a.confidence : b.confidence;
    // The mean of both hits, rounded half up: x of 10 and 13 gives (46 + 2) >> 2 = 12. The merged
    // face is square and takes the higher confidence.
    out->x = (2 * (a.x + b.x) + 2) >> 2;
    out->y = (2 * (a.y + b.y) + 2) >> 2;
    out->width = out->height = (2 * (a.width + b.width) + 2) >> 2;
    out->neighbours = 2;
    return 1;
}

// Zeroes the merged face's area, plus a margin, in the mask, which has half the detection image's
// resolution. For a detection size of 40 the margin m is 5 and the side q is (10 + 40) >> 1 = 25
// mask pixels. Without a mask nothing happens.
void maskMergedFace(FaceEngineContext* ctx, const FaceCandidate& f)
{
    afImage* mask = ctx->maskImage;
    if (mask == nullptr)
        return;
    MLong xd, yd, sd;
    TransformImageCoordinatestoDetectionCoordinates(
        centreX(f), centreY(f), f.width, ctx, &xd, &yd, &sd);
    const MLong m = (307 * sd) >> 11;
    MLong q = (2 * m + sd) >> 1;
    const MLong row0 = maxL((yd - (sd >> 1) - m) >> 1, 0);
    const MLong col0 = maxL((xd - (sd >> 1) - m) >> 1, 0);
    // Trims the side at the lower and right borders so the memset stays inside the mask; a face
    // beyond them leaves q at 0 or below.
    q = minL(q, mask->height - row0);
    q = minL(q, mask->width - col0);
    if (q <= 0)
        return;
    for (MLong r = row0; r <= row0 + q - 2; ++r)
        std::memset(row8(mask, r) + col0, 0, static_cast<size_t>(q));
}

// Small upright faces are accepted on a single hit, where others need more than one neighbour.
bool isSmall(const FaceCandidate& c, const FaceEngineContext* ctx)
{
    return ctx->orientation == 1 && c.width <= ctx->smallFaceWidth;
}

// Returns zeroed memory, or null both for n <= 0 and for a failed allocation, so callers have to
// look at n to tell these apart. The caller frees it.
template <typename T> T* arenaArray(MHandle arena, MLong n)
{
    if (n <= 0)
        return nullptr;
    auto* p = static_cast<T*>(MMemAlloc(arena, n * static_cast<MLong>(sizeof(T))));
    if (p != nullptr)
        std::memset(p, 0, sizeof(T) * static_cast<size_t>(n));
    return p;
}

void pushAll(afSeq* dst, const FaceCandidate* c, MLong n, MHandle arena)
{
    for (MLong i = 0; i < n; ++i)
        fpaf_afSeqPush(dst, &c[i], arena);
}

// Association of all merged faces with the list (steps 1-8); assoc counts faces updated or
// created.
MLong associate(MHandle arena, afSeq* merged, afSeq* spare, FaceEngineContext* ctx,
    TrackedFaceList* list, MLong* assoc)
{
    MLong result = 1;
    MLong n = 0;
    FaceCandidate* cands = fpaf_CopyCandidates(arena, merged, &n);
    MLong* claimed = arenaArray<MLong>(arena, n);
    if (n > 0 && (cands == nullptr || claimed == nullptr)) {
        if (cands)
            MMemFree(arena, cands);
        if (claimed)
            MMemFree(arena, claimed);
        return 0;
    }
    fpaf_afClearSeq(spare);
    const MLong o = ctx->orientation;
    for (MLong j = 0; j < list->length; ++j) {
        FaceRect r = list->measured[j];
        const MLong w = r.right - r.left + 1;
        // This face was already updated, so further candidates centred on it are repeats and are
        // only claimed. The region is stretched by a third of the width, for an upright face
        // downwards: a width of 90 adds 30 rows.
        if (list->updateFlag[j] != 0) {
            const MLong d = w / 3;
            if (o == 1)
                r.bottom += d;
            else if (o == 2)
                r.right += d;
            else if (o == 3)
                r.left += d;
            for (MLong i = 0; i < n; ++i)
                if (!claimed[i] && inside(r, centreX(cands[i]), centreY(cands[i])))
                    claimed[i] = 1;
            continue;
        }
        MLong best = 0, pick = -1;
        for (MLong i = 0; i < n; ++i) {
            if (claimed[i] || !inside(r, centreX(cands[i]), centreY(cands[i])))
                continue;
            // All candidates centred in the face are claimed, but only the best score updates it.
            // The losers would otherwise be added as new faces below.
            claimed[i] = 1;
            const MLong score = fpaf_CandidateScore(cands[i].confidence, cands[i].width, w);
            if (score > best) {
                best = score;
                pick = i;
            }
        }
        // Either nothing was centred in the face or no score was above 0.
        if (pick < 0) {
            result = 0;
            continue;
        }
        const FaceCandidate& c = cands[pick];
        fpaf_UpdateFaceWithCandidate(list, j, &c, ctx);
        ++*assoc;
        const MLong d = c.width / 3;
        // Also claims candidates around the new position, which may lie outside the old rectangle.
        for (MLong i = 0; i < n; ++i)
            if (!claimed[i] && fpaf_InClaimRegion(&c, d, o, centreX(cands[i]), centreY(cands[i])))
                claimed[i] = 1;
    }
    // Step 2: the unclaimed ones go on.
    MLong left = 0;
    // Compacts in place; the write index cannot overtake the read index.
    for (MLong i = 0; i < n; ++i)
        if (!claimed[i])
            cands[left++] = cands[i];
    fpaf_afClearSeq(merged);
    // With no free slot the remaining candidates go back into merged for a later call.
    if (list->length == list->maxFaces) {
        pushAll(merged, cands, left, arena);
    } else if (left > 0) {
        // Steps 5-6: leftover grouping into merged, containment into spare.
        if (fpaf_GroupLeftovers(arena, cands, left, ctx, merged, spare) == MOK) {
            MLong m = 0;
            FaceCandidate* s = fpaf_CopyCandidates(arena, spare, &m);
            MLong* label = arenaArray<MLong>(arena, m);
            if (s != nullptr && label != nullptr) {
                // Label 2 may enter the list now, 1 has to wait for more support, and 0 has been
                // added.
                for (MLong i = 0; i < m; ++i)
                    label[i] = (s[i].neighbours > 1 || isSmall(s[i], ctx)) ? 2 : 1;
                while (list->length < list->maxFaces) {
                    const MLong k = fpaf_PickByPriority(s, label, m, ctx);
                    if (k < 0)
                        break;
                    label[k] = 0;
                    fpaf_AddFaceFromCandidate(list, &s[k]);
                    ++*assoc;
                }
                fpaf_afClearSeq(merged);
                // Candidates that were not added remain in merged and take part in the next
                // association.
                for (MLong i = 0; i < m; ++i)
                    if (label[i] != 0)
                        fpaf_afSeqPush(merged, &s[i], arena);
            }
            if (s)
                MMemFree(arena, s);
            if (label)
                MMemFree(arena, label);
        }
        fpaf_afClearSeq(spare);
    }
    if (result == 1 && list->length < list->maxFaces)
        result = 0;
    if (cands)
        MMemFree(arena, cands);
    if (claimed)
        MMemFree(arena, claimed);
    return result;
}

} // namespace

// The copy stays valid when the sequence is cleared. The caller frees it with MMemFree. Whenever
// null is returned, for an empty sequence or a failed allocation, *n is 0.
FaceCandidate* fpaf_CopyCandidates(MHandle arena, const afSeq* seq, MLong* n)
{
    *n = seq != nullptr ? seq->count : 0;
    if (*n <= 0) {
        *n = 0;
        return nullptr;
    }
    auto* c = static_cast<FaceCandidate*>(
        MMemAlloc(arena, *n * static_cast<MLong>(sizeof(FaceCandidate))));
    if (c == nullptr) {
        *n = 0;
        return nullptr;
    }
    for (MLong i = 0; i < *n; ++i)
        c[i] = *at(seq, i);
    return c;
}

// Must run before measured[j] is overwritten, because the newest history entry is taken from the
// old rectangle. Edges are inclusive: 100 to 149 gives centre 125 and width 50.
void fpaf_ShiftFaceHistory(TrackedFaceList* list, MLong j)
{
    const FaceRect& r = list->measured[j];
    MLong* h = list->history[j];
    h[HIST_X2] = h[HIST_X1];
    h[HIST_Y2] = h[HIST_Y1];
    h[HIST_W2] = h[HIST_W1];
    h[HIST_X1] = (r.left + r.right + 1) >> 1;
    h[HIST_Y1] = (r.top + r.bottom + 1) >> 1;
    h[HIST_W1] = r.right - r.left + 1;
}

// Lowers the confidence as the candidate's area departs from the tracked face's. Widths 45 and 30
// give an area ratio of 2.25 and a factor of 0.6875, so confidence 100 scores 68. Twice the width
// gives a factor of -0.8, which associate rejects, while a much narrower candidate loses at most a
// fifth.
MLong fpaf_CandidateScore(MLong confidence, MLong wc, MLong w)
{
    if (w == 0)
        return 0;
    const float ratio = static_cast<float>(wc) * static_cast<float>(wc)
        / (static_cast<float>(w) * static_cast<float>(w));
    const float k = ratio - 1.0f;
    return static_cast<MLong>(static_cast<float>(confidence) * (1.0f - k * k / 5.0f));
}

void fpaf_UpdateFaceWithCandidate(
    TrackedFaceList* list, MLong j, const FaceCandidate* c, const FaceEngineContext* ctx)
{
    list->meanShiftFrames[j] = 0;
    list->updateFlag[j] = 1;
    list->state[j] += 1;
    // On the second sighting the velocities start from zero. A face not yet flagged for output
    // needs a candidate with several neighbours or a small one; otherwise it falls back to state 1
    // and is tested again next time.
    if (list->state[j] == 2) {
        list->widthVelocity[j] = list->velocityX[j] = list->velocityY[j] = 0;
        if (c->neighbours > 1 || isSmall(*c, ctx))
            list->outputFlag[j] = 1;
        if (list->outputFlag[j] == 0)
            list->state[j] = 1;
    }
    fpaf_ShiftFaceHistory(list, j);
    // Edges are inclusive, so x = 10 and width 20 give a right edge of 29.
    list->measured[j] = {c->x, c->y, c->x + c->width - 1, c->y + c->height - 1};
}

// Needs a free slot; associate checks length against maxFaces before each call.
void fpaf_AddFaceFromCandidate(TrackedFaceList* list, const FaceCandidate* c)
{
    const MLong j = list->length;
    list->updateFlag[j] = 1;
    list->state[j] = 1;
    list->outputFlag[j] = 1;
    list->meanShiftFrames[j] = 0;
    list->measured[j] = {c->x, c->y, c->x + c->width - 1, c->y + c->height - 1};
    MLong* h = list->history[j];
    // Both history entries get the same centre and width, so a new face shows no movement.
    h[HIST_X2] = h[HIST_X1] = (2 * c->x + c->width) >> 1;
    h[HIST_Y2] = h[HIST_Y1] = (2 * c->y + c->height) >> 1;
    h[HIST_W2] = h[HIST_W1] = c->width;
    list->length += 1;
}

// d lengthens the candidate's region towards where repeats are also claimed; for an upright face
// at y = 50 with height 60 and d = 20 it reaches down to 130.
MLong fpaf_InClaimRegion(const FaceCandidate* c, MLong d, MLong orientation, MLong px, MLong py)
{
    FaceRect r = {c->x, c->y, c->x + c->width, c->y + c->height};
    if (orientation == 1)
        r.bottom += d;
    else if (orientation == 2)
        r.right += d;
    else if (orientation == 3) {
        r.left -= d;
        r.right += d;
    }
    return inside(r, px, py) ? 1 : 0;
}

// Joins overlapping candidates into groups and writes each group's best to dst, then copies those
// not enclosed by a much larger one to dst2. Both are cleared first, so c must not point into
// them.
MRESULT fpaf_GroupLeftovers(MHandle arena, const FaceCandidate* c, MLong n,
    const FaceEngineContext* ctx, afSeq* dst, afSeq* dst2)
{
    fpaf_afClearSeq(dst);
    fpaf_afClearSeq(dst2);
    if (n <= 0)
        return MOK;
    MLong* label = arenaArray<MLong>(arena, n);
    if (label == nullptr)
        return MERR_NO_MEMORY;
    for (MLong i = 0; i < n; ++i)
        label[i] = -1;
    auto area = [](const FaceCandidate& a) { return a.width * a.height; };
    auto intersection = [](const FaceCandidate& a, const FaceCandidate& b) {
        const MLong x0 = maxL(a.x, b.x), x1 = minL(a.x + a.width, b.x + b.width);
        const MLong y0 = maxL(a.y, b.y), y1 = minL(a.y + a.height, b.y + b.height);
        return (x1 > x0 && y1 > y0) ? (x1 - x0) * (y1 - y0) : 0;
    };
    MLong labels = 0;
    for (MLong l = 0; l < n; ++l) {
        if (label[l] >= 0)
            continue;
        const MLong g = labels++;
        label[l] = g;
        // Repeats until no label changes, so membership spreads along chains: two candidates can
        // share a group without overlapping each other.
        for (bool changed = true; changed;) {
            changed = false;
            for (MLong j = 0; j < n; ++j) {
                if (label[j] != g)
                    continue;
                for (MLong k = 0; k < n; ++k) {
                    if (k == j || label[k] >= 0)
                        continue;
                    const MLong aj = area(c[j]), ak = area(c[k]);
                    const MLong big = maxL(aj, ak), small = minL(aj, ak);
                    // Integer division lets area ratios just below 5 pass: 490 to 100 counts as 4,
                    // 500 to 100 as 5.
                    if (small <= 0 || big / small > 4)
                        continue;
                    const MLong twice = 2 * intersection(c[j], c[k]);
                    // The overlap must exceed half of either area, in effect the smaller one.
                    // Squares of 40 at 0,0 and 30 at 15,15 share 625 pixels; 1250 > 900 joins
                    // them.
                    if (twice > aj || twice > ak) {
                        label[k] = g;
                        changed = true;
                    }
                }
            }
        }
    }
    for (MLong g = 0; g < labels; ++g) {
        MLong best = -1;
        for (MLong i = 0; i < n; ++i) {
            if (label[i] != g)
                continue;
            if (best < 0 || c[i].neighbours > c[best].neighbours) {
                best = i;
            } else if (c[i].neighbours == c[best].neighbours) {
                // On equal neighbours a small face replaces the current best even with lower
                // confidence.
                if (isSmall(c[i], ctx) || c[i].confidence > c[best].confidence)
                    best = i;
            }
        }
        fpaf_afSeqPush(dst, &c[best], arena);
    }
    MMemFree(arena, label);
    // Containment: drop a candidate strictly inside one of more than four times its area.
    for (MLong i = 0; i < dst->count; ++i) {
        const FaceCandidate a = *at(dst, i);
        bool drop = false;
        for (MLong j = 0; j < dst->count && !drop; ++j) {
            if (j == i)
                continue;
            const FaceCandidate& b = *at(dst, j);
            // A 20 x 20 face inside a 50 x 50 one is dropped, as 2500 > 1600; inside a 40 x 40 one
            // it is kept.
            drop = b.width * b.height > 4 * a.width * a.height && b.x < a.x && b.y < a.y
                && a.x + a.width < b.x + b.width && a.y + a.height < b.y + b.height;
        }
        if (!drop)
            fpaf_afSeqPush(dst2, &a, arena);
    }
    return MOK;
}

MLong fpaf_PickByPriority(
    const FaceCandidate* c, const MLong* label, MLong n, const FaceEngineContext* ctx)
{
    MLong pick = -1, bestKey = 0;
    const MLong hw = ctx->inputWidth >> 1, hh = ctx->inputHeight >> 1;
    for (MLong i = 0; i < n; ++i) {
        if (label[i] != 2)
            continue;
        MLong key; // larger is better
        switch (ctx->outputPriority) {
        case 1:
        case 3:
            // The negated city-block distance to the frame centre, so nearer means larger. In a
            // 640 x 480 frame, a 60 pixel face at 280,200 has its centre at 310,230 and key -20.
            key = -(std::abs(c[i].x + (c[i].width >> 1) - hw)
                + std::abs(c[i].y + (c[i].width >> 1) - hh));
            break;
        case 2:
            key = c[i].width;
            break;
        default:
            key = c[i].confidence;
            break;
        }
        // Keys can be negative, so the first eligible candidate is taken unconditionally. Ties
        // keep the earlier one.
        if (pick < 0 || key > bestKey) {
            pick = i;
            bestKey = key;
        }
    }
    return pick;
}

// Pairing only: mask and face list stay untouched, and out is filled only when 1 is returned.
MLong GroupSeqElement(MHandle arena, afSeq* raw, FaceEngineContext* ctx, FaceCandidate* out)
{
    (void)arena;
    if (raw == nullptr || ctx == nullptr || out == nullptr)
        return 0;
    return pairNewest(raw, ctx, out);
}

// Handles the newest raw hit in full. Returns 0 if it completed no pair, otherwise the answer of
// associate, where 1 means a full list with every face updated.
MLong GroupSeqEleandDataAssociation(MHandle arena, afSeq* raw, afSeq* merged, afSeq* spare,
    FaceEngineContext* ctx, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam)
{
    if (raw == nullptr || merged == nullptr || spare == nullptr || ctx == nullptr
        || list == nullptr)
        return 0;
    FaceCandidate f;
    if (!pairNewest(raw, ctx, &f))
        return 0;
    maskMergedFace(ctx, f);
    ctx->orientationOverride = ctx->orientation;
    fpaf_afSeqPush(merged, &f, arena);
    MLong assoc = 0;
    const MLong r = associate(arena, merged, spare, ctx, list, &assoc);
    // result is filled before the callback sees it. Setting notified keeps later pairs from
    // reporting again while it remains set.
    if (assoc > 0 && resultCallback != nullptr && ctx->notified == 0) {
        fpaf_afExpSmooth(result, list, ctx);
        ctx->notified = 1;
        resultCallback(result, resultParam, ctx);
    }
    return r;
}

// Keeps only hits that found no partner and gives them back a real height. They pass through
// spare, whose old contents are lost, because raw has to be cleared before it can be refilled.
void PurifyFaceSeqEle(MHandle arena, afSeq* raw, afSeq* spare)
{
    if (raw == nullptr || spare == nullptr)
        return;
    fpaf_afClearSeq(spare);
    for (MLong i = 0; i < raw->count; ++i) {
        FaceCandidate c = *at(raw, i);
        if (c.height == -1)
            continue;
        c.height = c.width;
        fpaf_afSeqPush(spare, &c, arena);
    }
    fpaf_afClearSeq(raw);
    for (MLong i = 0; i < spare->count; ++i)
        fpaf_afSeqPush(raw, at(spare, i), arena);
}
