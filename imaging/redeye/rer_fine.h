// Pupil detection and repair at full resolution: the fine detector finds the red pupil in a
// window around a coarse candidate (sampled so that no side exceeds 128 samples) and measures
// its centre and radius; the repair darkens and desaturates the red of a confirmed pupil with a
// soft, redness-weighted disc and smooths the repaired luma.
#pragma once

#include <cstdint>

#include "quavix_types.h"
#include "rer_label.h"

struct TRedEyeFineDetect {
    MByte* image;   // (Cb, Cr, Y) samples, 128 x 128 at most
    MByte* redness; // one byte per sample
    MByte* mask;    // one byte per sample
    int32_t valid;
    int32_t width, height; // in samples
    int32_t x0, y0;        // window origin at full resolution
    int32_t inner, outer;  // mean redness of the pupil and of the rest
    int32_t boxX0, boxX1, boxY0, boxY1;
    int32_t count;
    int32_t radius;
    int32_t cx, cy;
    int32_t fill;
    const OFFSCREEN* picture;
};

namespace rer {
constexpr int32_t kThreFineMinArea = 4;
constexpr int32_t kThreFineMeanGap = 10;
constexpr int32_t kThreFinePupilBall = 250;
constexpr int32_t kFineMaxSide = 128;
} // namespace rer

extern "C" {
// 0, or -1 for a step of 0 or less, a window over 128 samples a side or no memory.
ZJX_EXPORT MLong TRedEyeFineDetect_Init(void* pool, TRedEyeFineDetect* detector,
    const OFFSCREEN* picture, MLong formatId, MLong left, MLong top, MLong right, MLong bottom,
    MLong step);
// 1 when a pupil is found (centre, radius and means set), else 0.
ZJX_EXPORT MLong TRedEyeFineDetect_InitMask_Fast(
    void* pool, TRedEyeFineDetect* detector, MLong inner, MLong outer);
ZJX_EXPORT void TRedEyeFineDetect_Clear(void* pool, TRedEyeFineDetect* detector);
// The steps of the pupil search. getHist writes the redness map and its 256-bin histogram (-1
// without the division tables); getThreshold picks the split of the histogram with the largest
// gap between the means below and above it; getMask marks the red samples of the middle third
// (1 when the marked and unmarked means differ enough); RegionGrow adds the red samples of the
// central half above the level; initRegion picks the one clearly largest region away from the
// window's border (its position, or -1); getCenter keeps only that region (1 when it stands out
// by the mean gap); DetectPupilBall_Fast measures the disc about the box centre (1 when its fill
// exceeds the limit).
ZJX_EXPORT MLong TRedEyeFineDetect_InitMask_getHist(
    void* pool, TRedEyeFineDetect* detector, MLong* histogram);
ZJX_EXPORT MLong TRedEyeFineDetect_InitMask_getThreshold(
    const MLong* histogram, MLong hi, MLong lo);
ZJX_EXPORT MLong TRedEyeFineDetect_InitMask_getMask(TRedEyeFineDetect* detector, MLong threshold);
ZJX_EXPORT void TRedEyeFineDetect_RegionGrow(TRedEyeFineDetect* detector, MLong level);
ZJX_EXPORT MLong TRedEyeFineDetect_InitMask_initRegion(
    TRedEyeFineDetect* detector, const TRegionLabel* label, MLong count);
ZJX_EXPORT MLong TRedEyeFineDetect_InitMask_getCenter(
    TRedEyeFineDetect* detector, const TRegionLabel* label, MLong chosen);
ZJX_EXPORT MLong TRedEyeFineDetect_DetectPupilBall_Fast(TRedEyeFineDetect* detector, MLong limit);
// Repaints the pupil (cx, cy, r) over rows top..bottom and columns left..right with the
// redness-weighted table, then smooths the repainted luma.
ZJX_EXPORT void FuzzyFix_CBYCRY(const OFFSCREEN* picture, MLong cx, MLong cy, MLong r, MLong top,
    MLong bottom, MLong left, MLong right, const MByte* table);
// Radius of the red edge around the detector's centre (0: none).
ZJX_EXPORT MLong GetRedEdgeImage(TRedEyeFineDetect* detector);
// Repaints the pupil at (cx, cy) of radius r: 0, -2 for a bad picture or argument, -4 without
// memory for the weight table.
ZJX_EXPORT MLong FixRedeye(void* pool, const OFFSCREEN* picture, MLong formatId, MLong cx, MLong cy,
    MLong radius, MLong inner, MLong outer, void* pairing);
// The repaint weight of a pixel at (dx, dy) from the centre of a pupil of radius r.
ZJX_EXPORT MLong get_mask_dist(MLong dx, MLong dy, MLong radius);
}
