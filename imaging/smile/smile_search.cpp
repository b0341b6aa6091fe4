// Mouth-patch smile searches: one scale per preview frame with the face's history of kept
// candidates, all scales for stills, the older window-by-window still search, and the variant
// that grades an accepted smile.
#include "smile_search.h"

#include <cstring>
#include <initializer_list>

#include "fd_integral.h"
#include "smile_group.h"

namespace smile {

namespace {

// Finds the smile on a mouth patch by scoring a grid of windows with a cascade and grouping the
// windows that pass. A search opens its work arrays, integrates the patch into the cascade,
// switches the cascade to a scale, and pushes the surviving windows as candidates for the
// grouping. The preview path tries one scale and can carry ungrouped candidates to later frames
// through the working slot of the face history; the still paths go down from the largest scale
// until a grouping succeeds. Candidates live in a child storage released at the end, the result in
// the caller's storage.
constexpr MLong kMaxWindows = 800;
constexpr MLong kMissLimit = 5;
constexpr MLong kDegreeWindows = 50;

} // namespace

// Adds up the record and its arrays: 20 face rectangles (320 bytes), seven word arrays (560) and
// two history areas of 20 x 128 rectangles (81920), plus 4 bytes that the layout leaves
// unassigned. It has to change together with LayoutSmileFaceHistory, or the last array runs past
// the block.
MLong SmileFaceHistoryBytes()
{
    return static_cast<MLong>(sizeof(SmileFaceHistory)) + kFaceSlots * 16 + 7 * kFaceSlots * 4
        + 2 * kFaceSlots * kHistoryRects * 16 + 4;
}

// Walks one pointer through the bytes behind the record. Only the array pointers and inUseBytes
// are written, so counters and rectangles keep whatever the block held; a clear made after this
// call would wipe the pointers too.
void LayoutSmileFaceHistory(SmileFaceHistory* history)
{
    auto* at = reinterpret_cast<MByte*>(history) + sizeof(SmileFaceHistory);
    history->rects = reinterpret_cast<SmileHistoryRect*>(at);
    at += kFaceSlots * 16;
    // These arrays hold one word per face slot. A further one needs an entry here and a larger
    // factor than 7 in SmileFaceHistoryBytes.
    MLong** words[] = {&history->inUse, &history->scaleIndex, &history->kidsMode,
        &history->smileMiss, &history->kidsMiss, &history->smileCount, &history->kidsCount};
    for (MLong** w : words) {
        *w = reinterpret_cast<MLong*>(at);
        at += kFaceSlots * 4;
    }
    history->smileHistory = reinterpret_cast<SmileHistoryRect*>(at);
    at += kFaceSlots * kHistoryRects * 16;
    history->kidsHistory = reinterpret_cast<SmileHistoryRect*>(at);
    history->inUseBytes = kFaceSlots * 4;
}

// Derives window size and scan positions from the scale's factor f. With f = 1.5 the window is 30
// x 21 and the step 2, which gives (57 - 21 - 2) / 2 = 17 rows at 0, 2, ... 32; the last window
// ends at row 53, inside the 57 rows of the patch.
void SmileGridOf(MLong scaleIndex, SmileGrid* grid)
{
    const double f = scale115[3 + scaleIndex];
    grid->width = static_cast<MLong>(20 * f + 0.5);
    grid->height = static_cast<MLong>(14 * f + 0.5);
    // The step grows with the window but never drops below two pixels, which bounds the number of
    // windows at small scales.
    const double t = f > 2 ? f : 2;
    MLong rows = static_cast<MLong>((kPatchHeight - grid->height - t) / t + 0.5);
    MLong columns = static_cast<MLong>((kPatchWidth - grid->width - 2 * t) / t + 0.5);
    grid->rowCount = 0;
    for (MLong j = 0; j < rows && j < 50; j++)
        grid->rows[grid->rowCount++] = static_cast<MLong>(t * j + 0.5);
    grid->columnCount = 0;
    // Windows narrower than 35 use every second column, doubling their horizontal step. For f =
    // 1.5, 19 columns are computed and the even ones kept: 10 positions at 0, 4, ... 36. The limit
    // of 50 is the size of the position arrays.
    for (MLong k = 0; k < columns && k < 50; k++)
        if (grid->width >= 35 || k % 2 == 0)
            grid->columns[grid->columnCount++] = static_cast<MLong>(t * k + 0.5);
}

namespace {

// Work arrays and sequences of one search, released by Close.
struct SearchWork {
    MHandle arena = nullptr;
    MLong* columns = nullptr;
    MLong* indexes = nullptr;
    MLong* factors = nullptr;
    MLong* sums = nullptr;
    int64_t* margins = nullptr;
    afMemStorage* child = nullptr;
    afSeq* candidates = nullptr;
    afSeq* classes = nullptr;
    afSeq* result = nullptr;

    // Takes the arrays from the arena and creates the sequences. Candidates and classes go into a
    // child storage so that Close can drop them together, while the result is created in the
    // caller's storage and outlives the search. Close has to follow even when this returns false,
    // since some blocks may already be allocated.
    bool Open(MHandle a, afMemStorage* storage, MLong candidateSize, MLong resultSize,
        bool withMargins, bool withClasses)
    {
        arena = a;
        columns = static_cast<MLong*>(afAlloc(50 * 4, arena));
        indexes = static_cast<MLong*>(afAlloc(kMaxWindows * 4, arena));
        factors = static_cast<MLong*>(afAlloc(kMaxWindows * 4, arena));
        sums = static_cast<MLong*>(afAlloc(kMaxWindows * 4, arena));
        if (withMargins)
            margins = static_cast<int64_t*>(afAlloc(kMaxWindows * 8, arena));
        if (columns == nullptr || indexes == nullptr || factors == nullptr || sums == nullptr
            || (withMargins && margins == nullptr))
            return false;
        std::memset(indexes, 0, kMaxWindows * 4);
        std::memset(factors, 0, kMaxWindows * 4);
        std::memset(sums, 0, kMaxWindows * 4);
        if (margins != nullptr)
            std::memset(margins, 0, kMaxWindows * 8);
        child = afCreateChildMemStorage(storage, arena);
        candidates = afCreateSeq(0, sizeof(afSeq), candidateSize, child, arena);
        if (withClasses)
            classes = afCreateSeq(0, sizeof(afSeq), sizeof(SmileClass), child, arena);
        result = afCreateSeq(0, sizeof(afSeq), resultSize, storage, arena);
        return child != nullptr && candidates != nullptr && result != nullptr
            && (!withClasses || classes != nullptr);
    }

    void Close()
    {
        // The loop hands afFree the address of a copy, so the members keep their old values and
        // must not be used after Close.
        for (MPVoid block : {static_cast<MPVoid>(columns), static_cast<MPVoid>(indexes),
                 static_cast<MPVoid>(factors), static_cast<MPVoid>(sums),
                 static_cast<MPVoid>(margins)})
            (void)afFree(&block, arena);
        afReleaseMemStorage(&child, arena);
    }
};

// Stages and grouping threshold of the model the state's kids mode selects.
MLong SelectStages(SmileCascade* cascade, const SmileEngineState* state)
{
    if (state->kidsMode != 0) {
        cascade->stagesInUse = state->kidsStages;
        return state->kidsThreshold;
    }
    cascade->stagesInUse = state->smileStages;
    return state->smileThreshold;
}

// Fills the sum and square images inside the cascade. One call serves every scale of a search, but
// it must come before the first window is evaluated.
void Integrate(afImage* patch, SmileCascade* cascade)
{
    afIntegral(patch, &cascade->sumImage, &cascade->squareImage);
}

// Has to be called whenever the scale changes, before windows of the new scale are tested or
// evaluated, because the cascade holds the set-up of one scale at a time.
void SwitchScale(SmileCascade* cascade, MLong scale)
{
    afOneTimeForSetImages(cascade, scale);
    afSetImagesForHaarClassifierCascade(cascade, scale);
}

// Fills the window list of a scale with the windows' normalisation factors; returns the count.
MLong FillWindows(const SmileCascade* cascade, MLong scale, SearchWork& work, SmileGrid* grid)
{
    SmileGridOf(scale, grid);
    MLong n = 0;
    for (MLong j = 0; j < grid->rowCount; j++) {
        // The count is tested here because the index and factor arrays end at 800 entries; once
        // they are full, the remaining rows add nothing.
        for (MLong k = 0; k < grid->columnCount && n < kMaxWindows; k++) {
            MLong x = grid->columns[k], y = grid->rows[j];
            if (!SmileWindowInside(cascade, x, y))
                continue;
            // A window is stored as one offset into the 73-wide sum image: x = 4, y = 2 becomes 2
            // * 73 + 4 = 150, and the callers get it back as 150 % 73 = 4 and 150 / 73 = 2.
            work.indexes[n] = y * kSumWidth + x;
            // A window for which no factor is obtained stays in the list with factor 0, so indexes
            // and factors keep matching positions.
            if (afRunPositionTb(cascade, work.indexes[n], &work.factors[n]) == 0)
                work.factors[n] = 0;
            n++;
        }
    }
    return n;
}

// Evaluates one scale and appends its survivors as preview candidates; false when the
// candidate sequence cannot grow.
bool PreviewCandidates(SmileCascade* cascade, MLong scale, SearchWork& work)
{
    SmileGrid grid;
    SwitchScale(cascade, scale);
    MLong windows = FillWindows(cascade, scale, work, &grid);
    MLong survivors = 0;
    afRunLookTbOrigin_Mini(cascade, nullptr, nullptr, work.indexes, work.factors, work.sums,
        &survivors, &windows, nullptr, nullptr);
    // The survivors are read from the front of the index list, so this relies on the run moving
    // them there and reporting their number.
    for (MLong i = 0; i < survivors; i++) {
        SmileCandidate c{
            work.indexes[i] % kSumWidth, work.indexes[i] / kSumWidth, grid.width, grid.height};
        if (afSeqPush(work.candidates, &c, work.arena) == nullptr)
            return false;
    }
    return true;
}

struct WorkingHistory {
    SmileHistoryRect* block;
    MLong* count;
    MLong* miss;
};

// Points into slot 19 of either the smile or the kids arrays: the block starts 19 * 128 = 2432
// rectangles in, and its count and miss words are entry 19 of their arrays. The two models thus
// never mix their histories.
WorkingHistory WorkingOf(SmileFaceHistory* history, bool kids)
{
    SmileHistoryRect* blocks = kids ? history->kidsHistory : history->smileHistory;
    return {blocks + kWorkingSlot * kHistoryRects,
        (kids ? history->kidsCount : history->smileCount) + kWorkingSlot,
        (kids ? history->kidsMiss : history->smileMiss) + kWorkingSlot};
}

// The preview rules of a face's history: group this frame's candidates with the kept ones;
// when nothing is accepted keep them all (at most 128) and count a miss. Returns false when
// the arena is short.
bool GroupWithHistory(SearchWork& work, SmileFaceHistory* history, bool kids, MLong threshold)
{
    WorkingHistory h = WorkingOf(history, kids);
    if (work.candidates->total > 0) {
        // The stored count is capped at the size of one block, so a larger value cannot make the
        // loop read into the next area.
        MLong kept = *h.count < kHistoryRects ? *h.count : kHistoryRects;
        for (MLong i = 0; i < kept; i++) {
            // Rectangles are kept as edges while candidates carry a size, so width and height are
            // formed again here. A kept rectangle retains the window width of the frame it came
            // from.
            const SmileHistoryRect& r = h.block[i];
            SmileCandidate c{r.left, r.top, r.right - r.left, r.bottom - r.top};
            if (afSeqPush(work.candidates, &c, work.arena) == nullptr)
                return false;
        }
        if (PatternRec_Mini(work.candidates, work.result, threshold, work.arena) != 0)
            return false;
        // An accepted smile leaves at once, with the kept rectangles and the miss counter
        // unchanged.
        if (work.result->total > 0)
            return true;
        // This frame's candidates were pushed first and are written back first, so the oldest kept
        // ones fall out when the block is full: 30 new and 110 kept make 140, of which the 30 new
        // and 98 kept remain.
        MLong n = 0;
        afSeqReader reader;
        afStartReadSeq(work.candidates, &reader);
        for (MLong i = 0; i < work.candidates->total && n < kHistoryRects; i++, n++) {
            const auto* c = reinterpret_cast<const SmileCandidate*>(reader.ptr);
            h.block[n] = SmileHistoryRect{c->x, c->y, c->x + c->width, c->y + c->height};
            afNextSeqElem(&reader);
        }
        *h.count = n;
    }
    // Reached when nothing was accepted, also when the frame had no candidates, in which case the
    // kept rectangles are left for the next frame. The fifth miss counted empties the block, so
    // old positions cannot support a grouping for ever.
    if (++*h.miss >= kMissLimit) {
        *h.miss = 0;
        *h.count = 0;
        std::memset(h.block, 0, kHistoryRects * sizeof(SmileHistoryRect));
    }
    return true;
}

} // namespace

// Evaluates the single scale named in the state. Without a history the frame is judged on its own
// candidates alone. A null return means the work could not be done; a frame without a smile
// returns an empty sequence.
afSeq* afSmileDetect_PREVIEW(afImage* patch, SmileCascade* cascade, afMemStorage* storage,
    MHandle arena, SmileEngineState* state, SmileFaceHistory* history)
{
    MLong threshold = SelectStages(cascade, state);
    SearchWork work;
    bool ok
        = work.Open(arena, storage, sizeof(SmileCandidate), sizeof(SmileCandidate), false, false);
    if (ok) {
        Integrate(patch, cascade);
        ok = PreviewCandidates(cascade, state->scaleIndex, work);
        if (ok && history != nullptr)
            ok = GroupWithHistory(work, history, state->kidsMode != 0, threshold);
        else if (ok && work.candidates->total > 0)
            ok = PatternRec_Mini(work.candidates, work.result, threshold, arena) == 0;
    }
    work.Close();
    return ok ? work.result : nullptr;
}

// Goes from scale 4 down to 0 and regroups after each scale, with candidates of the larger scales
// still in the sequence. The first scale that yields a result ends the search, so smaller windows
// are tried only when the larger ones gave none.
afSeq* afSmileDetect_STATICIMG(afImage* patch, SmileCascade* cascade, afMemStorage* storage,
    MHandle arena, SmileEngineState* state, SmileProgress callback, MPVoid userData)
{
    MLong threshold = SelectStages(cascade, state);
    SearchWork work;
    bool ok = work.Open(
        arena, storage, sizeof(SmileStillCandidate), sizeof(SmileStillResult), true, true);
    if (ok) {
        Integrate(patch, cascade);
        for (MLong scale = kSearchScales - 1; scale >= 0 && ok; scale--) {
            SmileGrid grid;
            SwitchScale(cascade, scale);
            MLong windows = FillWindows(cascade, scale, work, &grid);
            MLong survivors = 0;
            // Cleared per scale so that no margin of the previous scale is left in the list.
            std::memset(work.margins, 0, kMaxWindows * 8);
            afRunLookTbOrigin(cascade, work.margins, nullptr, work.indexes, work.factors, work.sums,
                &survivors, &windows, nullptr, nullptr);
            for (MLong i = 0; i < survivors && ok; i++) {
                // The margin is taken at the same position as the index, so the run must keep both
                // lists in step when it compacts the survivors.
                SmileStillCandidate c{0, work.indexes[i] % kSumWidth, work.indexes[i] / kSumWidth,
                    grid.width, grid.height, 0, work.margins[i]};
                ok = afSeqPush(work.candidates, &c, arena) != nullptr;
            }
            if (!ok)
                break;
            if (work.candidates->total > 0) {
                ok = PatternRec(work.candidates, work.classes, work.result, threshold, arena) == 0;
                if (work.result->total > 0)
                    break;
            }
            // The callback is asked only after a scale without a result. An answer of 1 ends the
            // search, which then returns its sequence, not null.
            bool stop = callback != nullptr && callback(0, userData) == 1;
            if (stop || scale == 0) {
                if (ok && work.candidates->total > 0)
                    ok = PatternRec(work.candidates, work.classes, work.result, threshold, arena)
                        == 0;
                break;
            }
        }
    }
    work.Close();
    return ok ? work.result : nullptr;
}

// reach-kept: no caller: the earlier smile search, superseded by the current one
afSeq* afSmileDetectold(afImage* patch, afImage* sum, afImage* square, SmileCascade* cascade,
    afMemStorage* storage, MHandle arena, MLong, SmileProgress callback, MPVoid userData)
{
    // A stage count already set in the cascade is respected; only 0 is replaced by 10.
    if (cascade->stagesInUse == 0)
        cascade->stagesInUse = 10;
    SearchWork work;
    bool ok = work.Open(
        arena, storage, sizeof(SmileStillCandidate), sizeof(SmileStillResult), false, true);
    if (ok) {
        // The caller may supply its own images for the integrals; each one left null falls back to
        // the cascade's.
        afIntegral(patch, sum != nullptr ? sum : &cascade->sumImage,
            square != nullptr ? square : &cascade->squareImage);
        for (MLong scale = kSearchScales - 1; scale >= 0 && ok; scale--) {
            SmileGrid grid;
            SwitchScale(cascade, scale);
            SmileGridOf(scale, &grid);
            bool any = false;
            for (MLong j = 0; j < grid.rowCount && ok; j++)
                for (MLong k = 0; k < grid.columnCount && ok; k++) {
                    int64_t margin = 0;
                    // Only a return of exactly -1 counts as a pass; any other value skips the
                    // window.
                    if (afRunHaarClassifierCascade(cascade, grid.columns[k], grid.rows[j], &margin)
                        != -1)
                        continue;
                    SmileStillCandidate c{
                        0, grid.columns[k], grid.rows[j], grid.width, grid.height, 0, margin};
                    ok = afSeqPush(work.candidates, &c, arena) != nullptr;
                    any = true;
                }
            // Grouping runs only when this scale added a candidate, yet it then covers those of
            // the larger scales too. The threshold is fixed at 3 here.
            if (ok && any) {
                ok = PatternRec(work.candidates, work.classes, work.result, 3, arena) == 0;
                if (work.result->total > 0)
                    break;
            }
            if (callback != nullptr && callback(0, userData) == 1)
                break;
        }
    }
    work.Close();
    return ok ? work.result : nullptr;
}

namespace {

// Maps a window width back to its scale, so the table must agree with the widths SmileGridOf
// produces. A width of 46 gives scale 3; a width not in the table keeps the previous scale.
MLong ScaleOfWidth(MLong width, MLong previous)
{
    static constexpr MLong kWidths[kSearchScales] = {30, 35, 40, 46, 53};
    for (MLong s = 0; s < kSearchScales; s++)
        if (kWidths[s] == width)
            return s;
    return previous;
}

} // namespace

// Evaluates at most 50 candidates again under the degree cascade. The sequence must hold
// SmileCandidate records, as the still search's records start with another field, and the four
// work arrays need room for 50 entries. Their former contents are overwritten.
MLong SmileDegreeOnSeq(afSeq* candidates, SmileCascade*, SmileCascade* degreeCascade,
    int64_t* margins, MLong* indexes, MLong* factors, MLong* sums)
{
    if (candidates == nullptr || candidates->total == 0)
        return 30;
    const MLong taken = candidates->total < kDegreeWindows ? candidates->total : kDegreeWindows;
    int64_t total = 0;
    bool allStrong = true;
    MLong current = -1, groupSize = 0;
    // Candidates are collected while their scale stays the same and evaluated as one batch,
    // because the cascade is set up for one scale at a time. The pending batch must therefore run
    // before SwitchScale, and once more after the loop for the last group.
    auto evaluate = [&]() {
        if (groupSize == 0)
            return;
        afRunLookTbOrigin_State(degreeCascade, margins, indexes, factors, sums, groupSize);
        for (MLong i = 0; i < groupSize; i++) {
            total += margins[i];
            if (margins[i] < 30000000)
                allStrong = false;
        }
        groupSize = 0;
    };
    afSeqReader reader;
    afStartReadSeq(candidates, &reader);
    for (MLong i = 0; i < taken; i++, afNextSeqElem(&reader)) {
        const auto* c = reinterpret_cast<const SmileCandidate*>(reader.ptr);
        // Starting from -1 forces a switch at the first candidate, whose unknown width falls back
        // to scale 0.
        MLong scale = ScaleOfWidth(c->width, current < 0 ? 0 : current);
        if (scale != current) {
            evaluate();
            SwitchScale(degreeCascade, scale);
            current = scale;
        }
        MLong index = c->x + kSumWidth * c->y;
        MLong factor = 0;
        if (SmileWindowInside(degreeCascade, c->x, c->y)) {
            if (afRunPositionTb(degreeCascade, index, &factor) == 0)
                factor = 0;
        } else {
            index = 0; // a window the degree cascade cannot read counts as a flat one at the origin
        }
        indexes[groupSize] = index;
        factors[groupSize] = factor;
        groupSize++;
    }
    evaluate();
    // Margins of 20 and 60 million average 40 million, and one is below 30 million, so the degree
    // is 80. With 29 and 70 million the mean of 49.5 million is enough for 30, and 31 and 32
    // million give 30 because both are strong.
    int64_t mean = total / taken;
    return allStrong || mean > 45000000 ? 30 : 80;
}

// Runs either the preview or the still procedure, chosen by callKind, and grades the candidates
// behind an accepted smile. Both branches produce SmileCandidate records, which SmileDegreeOnSeq
// requires. The degree is written only on acceptance; otherwise the caller's value stays.
afSeq* afSmileDetect_State(afImage* patch, SmileCascade* cascade, SmileCascade* degreeCascade,
    MLong* degree, afMemStorage* storage, MHandle arena, SmileEngineState* state,
    SmileFaceHistory* history, SmileProgress callback, MPVoid userData)
{
    MLong threshold = SelectStages(cascade, state);
    SearchWork work;
    bool ok
        = work.Open(arena, storage, sizeof(SmileCandidate), sizeof(SmileCandidate), true, false);
    // The work arrays can be reused for grading because the survivors have already been copied out
    // as candidates. After a grouping with history the sequence also contains the kept rectangles,
    // so they can count toward the degree.
    auto grade = [&]() {
        MLong d = SmileDegreeOnSeq(work.candidates, cascade, degreeCascade, work.margins,
            work.indexes, work.factors, work.sums);
        if (degree != nullptr)
            *degree = d;
    };
    if (ok) {
        Integrate(patch, cascade);
        if (state->callKind == 1) {
            MLong scale = state->scaleIndex;
            SwitchScale(degreeCascade, scale);
            ok = PreviewCandidates(cascade, scale, work);
            if (ok && history != nullptr) {
                ok = GroupWithHistory(work, history, state->kidsMode != 0, threshold);
            } else if (ok && work.candidates->total > 0) {
                ok = PatternRec_Mini(work.candidates, work.result, threshold, arena) == 0;
            }
            if (ok && work.result->total > 0) {
                grade();
                if (callback != nullptr)
                    (void)callback(0, userData);
            }
            if (callback != nullptr)
                (void)callback(0, userData);
        } else {
            // Any callKind other than 1 ends up here. The history and the state's scale index are
            // not used, and candidates add up from scale to scale.
            for (MLong scale = kSearchScales - 1; scale >= 0 && ok; scale--) {
                SwitchScale(degreeCascade, scale);
                ok = PreviewCandidates(cascade, scale, work);
                if (ok && work.candidates->total > 0) {
                    ok = PatternRec_Mini(work.candidates, work.result, threshold, arena) == 0;
                    if (ok && work.result->total > 0) {
                        grade();
                        break;
                    }
                }
                if (callback != nullptr && callback(0, userData) == 1)
                    break;
                if (scale == 0 && ok && work.candidates->total > 0)
                    ok = PatternRec_Mini(work.candidates, work.result, threshold, arena) == 0;
            }
        }
    }
    work.Close();
    return ok ? work.result : nullptr;
}

} // namespace smile
