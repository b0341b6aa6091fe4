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

// The face frame of a pair of eyes (ten words): centre, limits along the eye line and across
// it, the half eye vector, its length and the unit.
struct FaceFrame {
    int32_t cx, cy;
    int32_t alongMin, alongMax, acrossMin, acrossMax;
    int32_t dx, dy, length, unit;
};

// An inclusive rectangle of the picture.
struct RerRect {
    int32_t left, top, right, bottom;
};

// One entry of the pair table: active flag and the two eyes' positions in the list.
struct EyePairEntry {
    int32_t active, a, b;
};
static_assert(sizeof(EyePairEntry) == 12);

// The pair finder: its table of n (n - 1) / 2 entries (cleared at start), the picture and the
// eye list it pairs, and the pool both came from.
struct EyePairFinder {
    EyePairEntry* table;
    int32_t size;
    const OFFSCREEN* picture;
    int32_t formatId;
    TRedEyeRegion* list;
    int32_t count;
    void* pool;
};

// What decides between competing pairs besides texture: the picture, the box divisors (3 for the
// width, 4 for the height, 3 for the outward shift), the eye centres, and the results: skin
// samples, luma difference sum, samples of the skin box, sample pairs of the difference boxes.
struct PairAssist {
    const OFFSCREEN* picture;
    int32_t formatId;
    int32_t widthDivisor, heightDivisor, shiftDivisor;
    int32_t x1, y1, x2, y2;
    int32_t skin, diffSum, skinCount, diffCount;
};

// The reduced grids of one template (the eye rectangle) and one search window: the rectangles
// after widening and rounding, the reduction level of each direction and the sizes in samples
// at that level; the same sizes in pixels (the unreduced grid) for callers that work at full
// resolution.
struct MateFeatureMap {
    RerRect eye, window;
    int32_t levelX, levelY;
    int32_t eyeWidth, eyeHeight, windowWidth, windowHeight;       // samples at the levels
    int32_t eyePixelsX, eyePixelsY, windowPixelsX, windowPixelsY; // right - left, bottom - top
};

// Progress callback of the engine: progress 0 to 100 and the caller's value; 0 goes on.
typedef MLong (*RerCallback)(MLong progress, MLong user);

// The search for a single eye's partner: the eye (centre, radius, rectangle, rednesses), the
// expected eye-line direction, the callback with its progress and user values, up to two search
// windows and the result.
struct EyeMatch {
    void* pool;
    const OFFSCREEN* picture;
    int32_t formatId;
    int32_t x, y, r;
    int32_t directionX, directionY;
    RerRect eye;
    int32_t inner, outer;
    RerCallback callback;
    MLong progress, user;
    int32_t windowCount;
    RerRect windows[2];
    RerRect result;
    int32_t extended; // the variant with windows of 1.5 times the eye rectangle's larger side
};

// The refinement of a match: the picture, the radius, the search rectangle, the reduction shift,
// the two-valued red map of the reduced rectangle and the results.
struct EyeRefine {
    void* pool;
    const OFFSCREEN* picture;
    int32_t formatId;
    int32_t r;
    RerRect rect;
    int32_t shift;
    MByte* map;
    int32_t mapWidth, mapHeight;
    int32_t x, y, radius, inner, outer;
};

extern "C" {
// The pair finder over the list (null when the pool cannot hold it); EyePair_Release returns
// its memory. EyePair_GetPairs: 0, or -1 when the table fills or a measure fails.
ZJX_EXPORT EyePairFinder* EyePair_Init(
    void* pool, const OFFSCREEN* picture, MLong formatId, TRedEyeRegion* list, MLong count);
ZJX_EXPORT MLong EyePair_GetPairs(EyePairFinder* finder);
ZJX_EXPORT void EyePair_Mark(EyePairFinder* finder);
ZJX_EXPORT void EyePair_Release(EyePairFinder* finder);
// Eye i's partner (the closest in radius among the eyes 5 to 30 radii away), or -1.
ZJX_EXPORT MLong EyePair_findPair(const EyePairFinder* finder, MLong i);
// Records the pair unless it is there in either order; -1 when the table is full.
ZJX_EXPORT MLong EyePair_addPair(EyePairFinder* finder, MLong a, MLong b);
// Conflict rules between pairs sharing an eye: the scored competition of the pipeline, and the
// older rule (smallest texture difference, then the closer rednesses). 0, or -1 on failure.
ZJX_EXPORT MLong EyePair_resolveConflictEx5(EyePairFinder* finder);
ZJX_EXPORT MLong EyePair_resolveConflict(EyePairFinder* finder);
// Sum of |Y difference| of the two eyes' surroundings over a common grid; *area the grid's
// area. -1 for an empty grid.
ZJX_EXPORT MLong EyePair_getTextureAbsDiff(const OFFSCREEN* picture, MLong formatId,
    const TRedEyeRegion* first, const TRedEyeRegion* second, MLong* area);
// Sum of |Y difference| of two windows laid over a common grid of gw x gh pixels.
ZJX_EXPORT MLong EyePair_diffCBYCRY(
    const OFFSCREEN* picture, const RerRect* first, const RerRect* second, MLong gw, MLong gh);
// Boxes of half sides hw, hh turned by (cos, sin) in 10-bit fixed point: skin samples about
// (cx, cy) (*samples: the box positions inside the picture), and the sum of |Y difference|
// between the same positions about two points (*pairs: the positions inside for both).
ZJX_EXPORT MLong EyePair_GetSkinCountWithRotation_CBYCRY(const OFFSCREEN* picture, MLong cx,
    MLong cy, MLong cosine, MLong sine, MLong hw, MLong hh, MLong* samples);
ZJX_EXPORT MLong EyePair_CalDifferenceWithRotation_CBYCRY(const OFFSCREEN* picture, MLong x1,
    MLong y1, MLong x2, MLong y2, MLong cosine, MLong sine, MLong hw, MLong hh, MLong* pairs);
// Skin and luma-difference values of the assist record; -1 when the eyes coincide.
ZJX_EXPORT MLong EyePair_GetPairAssistInfo(PairAssist* assist);

// Reduced grids of a template and a search window; 0, or -1 when the template is too small,
// the window cannot hold it or the pool cannot hold the maps.
ZJX_EXPORT MLong MateFeatureMap_Init(MateFeatureMap* map, void* pool, const OFFSCREEN* picture,
    const RerRect* eye, const RerRect* window);
ZJX_EXPORT void MateFeatureMap_GetEeye(const MateFeatureMap* map, MLong* width, MLong* height);
ZJX_EXPORT void MateFeatureMap_GetEwin(const MateFeatureMap* map, MLong* width, MLong* height);
ZJX_EXPORT void MateFeatureMap_GetLeye(const MateFeatureMap* map, MLong* width, MLong* height);
ZJX_EXPORT void MateFeatureMap_GetLwin(const MateFeatureMap* map, MLong* width, MLong* height);

// The partner search object (null when the pool cannot hold it) and its variant.
ZJX_EXPORT EyeMatch* EyeMatch_Init(void* pool, RerCallback callback, MLong progress, MLong user,
    const OFFSCREEN* picture, MLong formatId, MLong x, MLong y, MLong r, MLong directionX,
    MLong directionY, const RerRect* eye, MLong inner, MLong outer);
ZJX_EXPORT void EyeMatch_Release(EyeMatch* match);
ZJX_EXPORT EyeMatch* EyeMatchEx_Init(void* pool, RerCallback callback, MLong progress, MLong user,
    const OFFSCREEN* picture, MLong formatId, MLong x, MLong y, MLong r, MLong directionX,
    MLong directionY, const RerRect* eye, MLong inner, MLong outer);
ZJX_EXPORT void EyeMatchEx_Release(EyeMatch* match);
// The search windows of the object (its window count is returned).
ZJX_EXPORT MLong EyeMatch_getSearchWindow(EyeMatch* match);
ZJX_EXPORT MLong EyeMatch_getSearchWindowEx(EyeMatch* match);
ZJX_EXPORT MLong EyeMatch_GetHorizonSearchWindowEx(EyeMatch* match);
// 1 and match->result when a partner's surroundings were found, 0 when not, -1 when the callback
// abandoned the eye.
ZJX_EXPORT MLong EyeMatch_Search(EyeMatch* match);
// The best match of the eye's template in one window: 1 with the rectangle and dissimilarity,
// 0 when refused or without candidates, -1 when the callback abandoned it.
ZJX_EXPORT MLong EyeMatch_getMatchedEye(
    EyeMatch* match, const RerRect* window, RerRect* result, MLong* dissimilarity);
// Candidate positions of a window: its redness grid into red (window samples), the centre
// contrast of every template-sized box into contrast (positions); returns the threshold that
// only the strongest positions exceed.
ZJX_EXPORT MLong EyeMatch_explore_init(
    const EyeMatch* match, const MateFeatureMap* map, MByte* red, MByte* contrast);
// The candidate above the threshold that looks most like the template: 1 with its rectangle and
// dissimilarity, 0 without candidates, -1 when the callback abandoned the search.
ZJX_EXPORT MLong EyeMatch_getMate(const EyeMatch* match, const MateFeatureMap* map,
    const MByte* contrast, MLong threshold, RerRect* result, MLong* dissimilarity);
// Sampling step exponent of the dissimilarity for a template side.
ZJX_EXPORT MLong EyeMatch_calcScale(MLong side);
// Dissimilarity of the template rectangle and the patch of its size at (x, y).
ZJX_EXPORT MLong EyeMatch_similarityCBYCRY(
    const OFFSCREEN* picture, const RerRect* eye, MLong x, MLong y, MLong scale);

// The refinement of a match rectangle (null when the rectangle is too large for the pool or too
// small); EyeRefine_Run: 0 with the centre, radius and rednesses, else -1.
ZJX_EXPORT EyeRefine* EyeRefine_Init(void* pool, const OFFSCREEN* picture, MLong formatId,
    MLong unused1, MLong unused2, MLong r, MLong left, MLong top, MLong right, MLong bottom);
ZJX_EXPORT MLong EyeRefine_Run(EyeRefine* refine);
ZJX_EXPORT void EyeRefine_Release(EyeRefine* refine);
// Map-scale redness of the reduced rectangle (one sample per 2^shift pixels) into map.
ZJX_EXPORT void EyeRefine_getRedness_CBYCRY(const OFFSCREEN* picture, const int32_t* divisionMap,
    const RerRect* rect, MLong shift, MByte* map, MLong width, MLong height);
// The refined eye's inner and outer redness, over a window about it of at most 128 x 128.
ZJX_EXPORT void EyeRefine_getRedness(EyeRefine* refine);
// Mean map-scale redness of the pixels of luma at most 200 of l..r x t..b inside the circle
// (cx, cy, radius) and outside it (0 when there are none).
ZJX_EXPORT void EyeRefine_getMeans_CBYCRY(const OFFSCREEN* picture, const int32_t* divisionMap,
    MLong l, MLong t, MLong r, MLong b, MLong cx, MLong cy, MLong radius, MLong* inner,
    MLong* outer);
// Limits a side lo..hi (inclusive) to 128 pixels about its middle within 4..size - 3.
ZJX_EXPORT void LimitRectSize(MLong* lo, MLong* hi, MLong size);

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
// The format-checking form reads packed UYVY and fills the image with 128 (no redness) for any
// other format, returning -1; 0 when the image was made.
ZJX_EXPORT MLong EyeMatch_GetRedMapImage(void* pool, const OFFSCREEN* picture, MLong formatId,
    MLong left, MLong top, MLong right, MLong bottom, MByte* out, MLong outWidth, MLong outHeight);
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
