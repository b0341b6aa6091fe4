// Eye pairing and the search for missing partners: eyes of one face are paired (conflicts
// resolved by texture, skin between the eyes, luma beyond them and redness balance), the
// partner of a single eye is looked for where it should be by matching the eye's surroundings,
// refined on its redness and confirmed by the eye classifier, and single eyes inside a paired
// face but well off its eye line (nostrils, lips) are dropped.
#pragma once

#include <cstdint>

#include "quavix_types.h"
#include "rer_classifier.h"
#include "rer_label.h"

// Progress callback of the engine: progress 0 to 100 and the caller's value; 0 goes on.
typedef MLong (*RerCallback)(MLong progress, MLong user);

// The face frame of a pair of eyes (ten words): centre, limits along the eye line and across
// it, the half eye vector, its length and the unit.
struct FaceFrame {
    int32_t cx, cy;
    int32_t alongMin, alongMax, acrossMin, acrossMax;
    int32_t dx, dy, length, unit;
};

extern "C" {
ZJX_EXPORT MLong EyePose_GetEyeRect(MLong x, MLong y, MLong r, MLong width, MLong height,
    MLong* left, MLong* top, MLong* right, MLong* bottom);
ZJX_EXPORT MLong EyePose_GetEyeRectEx(MLong x, MLong y, MLong r, MLong width, MLong height,
    MLong* left, MLong* top, MLong* right, MLong* bottom);
ZJX_EXPORT void getFaceRectFromEyes(MLong x1, MLong y1, MLong x2, MLong y2, FaceFrame* frame);
// 1 when the eye (x, y, r) lies inside the face frame, else 0.
ZJX_EXPORT MLong isInsideFace(const FaceFrame* frame, MLong x, MLong y, MLong r);
// The single eye inside the pair's face frame but well off its eye line, or -1.
ZJX_EXPORT MLong searchInvalidSingleEye(
    const TRedEyeRegion* list, MLong count, MLong first, MLong second);
// Eye size along the direction (dx, dy) across a rectangle of the given sides.
ZJX_EXPORT MLong EyeMatch_getEyeSize(MLong dx, MLong dy, MLong width, MLong height);
// The position of the best normalised cross-correlation of a luma template (tw x th) in a luma
// area (aw x ah); 1 and the position, or 0 when the template does not fit.
ZJX_EXPORT MLong EyeMatch_MatchByCorrelation(const MByte* tpl, MLong tw, MLong th,
    const MByte* area, MLong aw, MLong ah, MLong* x, MLong* y);
// A rectangle of the picture resampled into a map-scale redness image of out width x height.
ZJX_EXPORT void EyeMatch_GetRedMapImageCBYCRY(void* pool, const OFFSCREEN* picture, MLong left,
    MLong top, MLong right, MLong bottom, MByte* out, MLong outWidth, MLong outHeight);
// Number of partner eyes appended after the given entries; *dropped gets the eyes set to
// state 2. The list must have room for 50 entries.
ZJX_EXPORT MLong EyeMate_Match(void* pool, const EyeCascade* cascade, RerCallback callback,
    MLong user, const OFFSCREEN* picture, MLong formatId, TRedEyeRegion* list, MLong count,
    MLong* dropped);
}

namespace rer {

// The eye rectangle of an eye at (x, y) of radius r: 3r on each side, left and top even, right
// and bottom odd, clipped to the picture. False when empty.
bool EyeRect(
    int x, int y, int r, int width, int height, int* left, int* top, int* right, int* bottom);

// Pairs the eyes with state 1 of the list; pair words set. False when the pairing fails.
bool PairEyes(void* pool, const OFFSCREEN* picture, TRedEyeRegion* list, int count);

} // namespace rer
