// Grouping of smile detection windows: neighbouring windows of similar position and size form a
// class, a class needs a minimum number of members, and at most one averaged smile rectangle
// comes out of a search. Also the test that tells whether a face of the current preview frame
// is the face kept in a slot of the face history.
#pragma once

#include "fd_storage.h"

namespace smile {

using namespace fdcore;

// Preview candidate and result: x, y, width, height in mouth-patch pixels.
struct SmileCandidate {
    MLong x, y, width, height;
};
static_assert(sizeof(SmileCandidate) == 16);

// Still candidate: 0, x, y, width, height, 0, then the window's cascade margin.
struct SmileStillCandidate {
    MLong zero0, x, y, width, height, zero1;
    int64_t margin;
};
static_assert(sizeof(SmileStillCandidate) == 32);

// Grouped class of the still grouping.
struct SmileClass {
    MLong x, y, width, height, count, unused;
    int64_t margin;
};
static_assert(sizeof(SmileClass) == 32);

// Still result: x, y, width, height and a word of no meaning.
struct SmileStillResult {
    MLong x, y, width, height, unused;
};
static_assert(sizeof(SmileStillResult) == 20);

MLong is_equal_mini(const void* a, const void* b, MPVoid userData);
MLong is_equal(const void* a, const void* b, MPVoid userData);

// Appends at most one rectangle (the first class, in order of first members, reaching the
// threshold) to the result. 0, or 4 when the arena cannot hold the work.
MLong PatternRec_Mini(afSeq* candidates, afSeq* result, MLong threshold, MHandle arena);
// Appends the classes reaching the threshold to `classes` and the one with the greatest margin
// above 0 (the earliest on a tie) to the result. 0, or 4 when the arena cannot hold the work.
MLong PatternRec(afSeq* candidates, afSeq* classes, afSeq* result, MLong threshold, MHandle arena);

// 1 when the second (new) face is the first (kept) face: their overlap is more than half of the
// new face's area and more than a quarter of the kept face's. Corners are inclusive.
MLong isValidOverlapping(MLong left1, MLong top1, MLong right1, MLong bottom1, MLong left2,
    MLong top2, MLong right2, MLong bottom2);

} // namespace smile
