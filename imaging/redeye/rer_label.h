// Regions of the red-eye detectors: connected groups of marked samples with a box, an area and
// colour statistics, in a list with a label map over the labelled rectangle of a (Cb, Cr, Y)
// image. Labelling, relabelling, the split by redness, the refinement that drops blobs inside
// larger uniform areas and lets pupils grow to their red edge, the size filter, the statistics
// and the ranking.
#pragma once

#include <cstdint>

#include "quavix_types.h"

// One region (56 bytes); the driver keeps its eye candidates in the same record.
struct TRedEyeRegion {
    int32_t area;
    int32_t index;                 // 0-based position; -1 once a check has removed it
    int32_t x0, y0, x1, y1;        // inclusive box; for a confirmed eye: centre x, y and radius
    int16_t meanY, meanCr, meanCb; // Cr and Cb minus 128
    int16_t inner, outer;          // mean redness of the region and of its surroundings
    int16_t spare;
    int16_t state; // 0 new candidate, 1 confirmed eye, 2 rejected or dropped
    uint16_t pair; // bit 15: paired; low 8 bits: the partner's position
    int32_t pairing[4];
};
static_assert(sizeof(TRedEyeRegion) == 56);

struct TRegionLabel {
    TRedEyeRegion* regions;
    int32_t* map; // one label per sample of the rectangle (0 none, k region k, 1-based)
    int32_t offsetX, offsetY;
    int32_t width, height;
    int32_t rowLength, imageHeight; // of the (Cb, Cr, Y) image
    int32_t count;
    int32_t capacity;
};

namespace rer {

// Region limits of the labelling and refinement.
constexpr int32_t kThreCheckRegion = 24;
constexpr int32_t kThreRegionSizeMaxArea = 128;
constexpr int32_t kThreRegionSizeMinArea = 0;
constexpr int32_t kThreRegionSizeSize = 15;
constexpr int32_t kThreRefineMaxArea = 200;
constexpr int32_t kThreRefineMinArea = 0;
constexpr int32_t kThreRefineSize = 16;
constexpr int32_t kThreRefineGrowUV = 32;
constexpr int32_t kThreRefine1GrowY = 12;

// The sample of image (x, y) of the rectangle.
inline const MByte* Sample(const TRegionLabel& l, const MByte* image, int x, int y)
{
    return image + 3 * (static_cast<int64_t>(l.rowLength) * (l.offsetY + y) + l.offsetX + x);
}

inline bool Valid(const TRedEyeRegion& r) { return r.index >= 0; }

} // namespace rer

extern "C" {
// A provisional label of the run labellers: its parent (0 for a root), area and box.
struct TRegionEquivalence {
    int32_t parent;
    int32_t area;
    int16_t x0, x1, y0, y1;
};
static_assert(sizeof(TRegionEquivalence) == 16);

// Takes the region array and then the label map from the pool; 0, or -1 without memory.
ZJX_EXPORT MLong TRegionLabel_Init(void* pool, TRegionLabel* list, MLong x, MLong y, MLong width,
    MLong height, MLong rowLength, MLong imageHeight, MLong capacity);
ZJX_EXPORT void TRegionLabel_Clear(void* pool, TRegionLabel* list);
ZJX_EXPORT MLong TRegionLabel_RegionLabel(void* pool, TRegionLabel* list, const MByte* mask,
    MLong connectivity, MLong value, MLong rewrite);
ZJX_EXPORT MLong TRegionLabel_RegionLabel_Self(void* pool, TRegionLabel* list, MLong connectivity);
// Run labelling with connectivity 4 or 8.
ZJX_EXPORT MLong TRegionLabel_RegionLabel4(
    void* pool, TRegionLabel* list, const MByte* mask, MLong value, MLong rewrite);
ZJX_EXPORT MLong TRegionLabel_RegionLabel8(
    void* pool, TRegionLabel* list, const MByte* mask, MLong value, MLong rewrite);
// The run labellers' final numbering: provisional labels first down to (not including) next, in
// creation order; a root gets the next final label and a region record, a linked label its
// parent's final label (into finals). Returns the region count. ReIndex rewrites the map.
ZJX_EXPORT MLong AdjustIndexList(
    TRegionLabel* list, const TRegionEquivalence* links, int32_t* finals, MLong first, MLong next);
ZJX_EXPORT void ReIndex(TRegionLabel* list, const int32_t* finals);
// The refinement's steps: the expansion test of small regions (a region inside a uniform area
// larger than a pupil grows past the size limits) and the growth of every region to its red
// edge (limits of Y and redness difference between neighbours); both return the region count.
ZJX_EXPORT MLong TRegionLabel_RegionExpand_4YUV(void* pool, TRegionLabel* list, const MByte* image,
    MByte* workMask, MLong yLimit, MLong uvLimit);
ZJX_EXPORT MLong TRegionLabel_RegionGrow_Optimized(void* pool, TRegionLabel* list,
    const MByte* image, MByte* workMask, MLong yLimit, MLong redLimit, MLong maxArea,
    MLong maxExtent);
ZJX_EXPORT MLong TRegionLabel_CheckRegion(
    void* pool, TRegionLabel* list, const MByte* image, MLong threshold);
ZJX_EXPORT MLong TRegionLabel_SplitRegion(void* pool, TRegionLabel* list, const MByte* image);
ZJX_EXPORT MLong TRegionLabel_SplitRegion_First(
    void* pool, TRegionLabel* list, const MByte* image, const MByte* mask);
ZJX_EXPORT MLong TRegionLabel_RemoveRegionSize(
    void* pool, TRegionLabel* list, MLong maxArea, MLong minArea, MLong maxExtent, MLong compact);
ZJX_EXPORT MLong TRegionLabel_RegionRefine_Optimized(void* pool, TRegionLabel* list,
    const MByte* image, MByte* workMask, MLong yLimit, MLong uvLimit);
ZJX_EXPORT MLong TRegionLabel_Statistic(void* pool, TRegionLabel* list, const MByte* image);
ZJX_EXPORT MLong TRegionLabel_Statistic1(void* pool, TRegionLabel* list, const MByte* image);
ZJX_EXPORT MLong TRegionLabel_SortEvaluation(void* pool, TRegionLabel* list);
ZJX_EXPORT MLong TRegionLabel_RemoveWorst(void* pool, TRegionLabel* list);
}
