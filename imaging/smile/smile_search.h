// Smile search on the 72 x 57 mouth patch of one face: the detection window of a smile cascade
// slides over the patch at one scale (preview frames, continuing from the face's history of
// earlier frames) or at all five scales from the largest down (stills), and the surviving
// windows are grouped into at most one smile rectangle. Also the variant that grades an
// accepted smile with a second cascade.
#pragma once

#include "fd_storage.h"
#include "smile_cascade.h"

namespace smile {

constexpr MLong kPatchWidth = 72;
constexpr MLong kPatchHeight = 57;
constexpr MLong kSumWidth = 73;
constexpr MLong kSearchScales = 5;
constexpr MLong kFaceSlots = 20;
constexpr MLong kHistoryRects = 128;
constexpr MLong kWorkingSlot = kFaceSlots - 1;

struct SmileEngineState {
    MLong type;
    MLong callKind; // 1 preview, 0 still
    MLong scaleIndex;
    MLong smileStages;
    MLong kidsStages;
    MLong smileThreshold;
    MLong kidsThreshold;
    MLong kidsPriority;
    MLong kidsMode;
    MLong reserved[2];
};
static_assert(sizeof(SmileEngineState) == 44);

struct SmileHistoryRect {
    MLong left, top, right, bottom;
};

// The face memory of the preview path: 20 slots, slot 19 doubling as the working copy of the
// face being processed. The arrays follow this record in the same arena block.
struct SmileFaceHistory {
    SmileHistoryRect* rects;        // the face rectangle as the caller gave it
    SmileHistoryRect* smileHistory; // 20 blocks of 128 rectangles in patch pixels
    SmileHistoryRect* kidsHistory;
    MLong* inUse;
    MLong* scaleIndex;
    MLong* kidsMode;
    MLong* smileMiss;
    MLong* kidsMiss;
    MLong* smileCount;
    MLong* kidsCount;
    MLong previousCount;
    MLong inUseBytes;
};

// Bytes of the history's arena block, and laying out its arrays after a clear.
MLong SmileFaceHistoryBytes();
void LayoutSmileFaceHistory(SmileFaceHistory* history);

typedef MLong (*SmileProgress)(MLong reserved, MPVoid userData);

// Each returns the result sequence (0 or 1 rectangles, in the engine's storage), or none when
// the arena or the storage cannot hold the search's work.
afSeq* afSmileDetect_PREVIEW(afImage* patch, SmileCascade* cascade, afMemStorage* storage,
    MHandle arena, SmileEngineState* state, SmileFaceHistory* history);
afSeq* afSmileDetect_STATICIMG(afImage* patch, SmileCascade* cascade, afMemStorage* storage,
    MHandle arena, SmileEngineState* state, SmileProgress callback, MPVoid userData);
afSeq* afSmileDetectold(afImage* patch, afImage* sum, afImage* square, SmileCascade* cascade,
    afMemStorage* storage, MHandle arena, MLong unused, SmileProgress callback, MPVoid userData);
// Exported: the library offers this variant to callers that hold their own cascades.
extern "C" ZJX_EXPORT afSeq* afSmileDetect_State(afImage* patch, SmileCascade* cascade,
    SmileCascade* degreeCascade, MLong* degree, afMemStorage* storage, MHandle arena,
    SmileEngineState* state, SmileFaceHistory* history, SmileProgress callback, MPVoid userData);
// Degree (30 or 80) of the first 50 candidates under the degree cascade; exported with the
// search variant that uses it.
extern "C" ZJX_EXPORT MLong SmileDegreeOnSeq(afSeq* candidates, SmileCascade* cascade,
    SmileCascade* degreeCascade, int64_t* margins, MLong* indexes, MLong* factors, MLong* sums);

// Window geometry of a search scale: window size, and the column and row positions scanned.
struct SmileGrid {
    MLong width, height;
    MLong columns[50];
    MLong columnCount;
    MLong rows[50];
    MLong rowCount;
};
void SmileGridOf(MLong scaleIndex, SmileGrid* grid);

} // namespace smile
