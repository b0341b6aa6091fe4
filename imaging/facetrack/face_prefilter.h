// Cheap tests that throw most windows away before the face cascade sees them (search mask,
// six-segment eye/bridge/cheek brightness test, bar-edge energy), the scans that collect the
// surviving windows as candidates, and the mapping between detection-image and input-frame
// coordinates under the current search mode, orientation and scales.
#pragma once

#include "af_memory.h"
#include "face_classify.h"
#include "face_records.h"
#include "face_setup.h"

// Builds the bar-edge map of an orientation from the sum image and integrates it: 1 (or less)
// horizontal bars into hEdgeMap/hEdgeSum, 2 or 3 vertical bars into vEdgeMap/vEdgeSum.
MLong fpaf_GetHaarEdgeSumMap(FaceEngineContext* ctx, MLong orientation);

// 1 when the bar-edge energy under the window (x, y, side n) exceeds threshold.
MLong afHaarEdge(
    const afImage* edgeSum, MLong x, MLong y, MLong n, MLong threshold, MLong horizontal);

// Six-segment grid: twelve element offsets into the sum image (corners relative to a window's
// top-left corner) for one window size; a grid reads sums through its base pointer.
typedef struct {
    const MLong* base; // first element of the sum image
    MLong corner[12];
} SixSegGrid;
void PreCalculateSigFilter(SixSegGrid* grid, MLong size, const afImage* sumImage);
void PreCalculateSigFilter23(
    SixSegGrid* grid, MLong size, const afImage* sumImage, MLong orientation);
MLong afSixSeg1_feature(const SixSegGrid* grid, MLong offset);
MLong afSixSeg23_feature(const SixSegGrid* grid, MLong offset, MLong orientation);

// Candidate scans. Positions and steps of the single-scale scans are in 1/1024 pixel; those of
// the two-scale scans in whole pixels (grid of 2). Each passing window appends its sum-image
// offset at *out (which advances) and increments *count; the scans stop at the context's
// candidate capacity.
void GetFaceCandidates(MLong endY, MLong endX, MLong rowStep, MLong colStep, MLong startX,
    MLong startY, MLong maskOffset, const afImage* mask, const afImage* sumImage, MLong scaleIndex,
    MLong limitIndex, MLong scaleCount, const SixSegGrid* grid, MLong n, MLong threshold,
    WindowCandidate** out, const afImage* edgeSum, MLong* count, const FaceEngineContext* ctx);
void GetFaceCandidates23(MLong endY, MLong endX, MLong rowStep, MLong colStep, MLong startX,
    MLong startY, MLong maskOffset, const afImage* mask, const afImage* sumImage, MLong scaleIndex,
    MLong limitIndex, MLong scaleCount, const SixSegGrid* grid, MLong n, MLong threshold,
    WindowCandidate** out, const afImage* edgeSum, MLong* count, const FaceEngineContext* ctx,
    MLong orientation);
void GetFaceCandidates_TwoScale(MLong endY, MLong endX, MLong maskOffset, MLong startX,
    MLong startY, const afImage* mask, const afImage* sumImage, const SixSegGrid* gridLarge,
    const SixSegGrid* gridSmall, MLong smallOffset, MLong n, MLong threshold, WindowCandidate** out,
    const afImage* edgeSum, MLong* count, const FaceEngineContext* ctx);
void GetFaceCandidates_TwoScale23(MLong endY, MLong endX, MLong maskOffset, MLong startX,
    MLong startY, const afImage* mask, const afImage* sumImage, const SixSegGrid* gridLarge,
    const SixSegGrid* gridSmall, MLong smallOffset, MLong n, MLong threshold, WindowCandidate** out,
    const afImage* edgeSum, MLong* count, const FaceEngineContext* ctx, MLong orientation);

// 1 when the input-frame point lies strictly inside a face already measured in this frame.
MLong isInVeryfiedArea(const TrackedFaceList* list, const FaceEngineContext* ctx, MLong y, MLong x);

// 1 when two detections are close enough to be one face (grouping predicate).
MLong is_equal(const FaceCandidate* a, const FaceCandidate* b);

// Point and length between detection-image pixels and input-frame pixels.
void TransformDetectionCoordinatestoImageCoordinates(MLong x, MLong y, MLong size,
    const FaceEngineContext* ctx, MLong* outX, MLong* outY, MLong* outSize);
void TransformImageCoordinatestoDetectionCoordinates(MLong x, MLong y, MLong size,
    const FaceEngineContext* ctx, MLong* outX, MLong* outY, MLong* outSize);
