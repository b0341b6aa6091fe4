// The eye classifier: a boosted cascade of Haar-like features over the luma and red-difference
// channels of a square patch around a supposed pupil, sampled in six orientations and several
// window sizes. Its tables are trained data (rer_eye_cascade.cpp, written by
// model/train_eye_cascade.py).
#pragma once

#include <cstdint>

#include "quavix_types.h"

namespace rer {

constexpr int kEyeFeatures = 180;
constexpr int kEyeStages = 4;
constexpr int kEyeBins = 16;
constexpr int kEyeStageSizes[kEyeStages] = {5, 15, 60, 100};
constexpr int32_t kEyeStageThresholds[kEyeStages] = {-301, -349, -24, 10};
constexpr int32_t kEyeStageFloors[kEyeStages] = {-300, -100, 600, 1450};
constexpr int kEyeMaxPatch = 100;

// The stored cascade: per feature channel (0 Y, 2 Cr), type (0, 1, 4), x, y, width, height in
// a 24 x 24 window; left edge and width of its 16 response bins; the weight of each bin.
extern const uint8_t cFType[kEyeFeatures * 6];
extern const int16_t fLeftAndBin[kEyeFeatures * 2];
extern const int16_t fHVals[kEyeFeatures * kEyeBins];

} // namespace rer

// One feature of the loaded cascade (24 bytes).
struct EyeFeature {
    uint8_t channel, type, x, y, width, height;
    uint16_t bins;
    int32_t left, binWidth;
    int32_t weights; // index of its 16 weights in the loaded cascade's weight table
    int32_t reserved;
};
static_assert(sizeof(EyeFeature) == 24);

struct EyeStage {
    int32_t count, threshold, first; // first: index of its first feature
};

// The cascade as the work pool holds it.
struct EyeCascade {
    int32_t stageCount;
    EyeStage stages[rer::kEyeStages];
    EyeFeature features[rer::kEyeFeatures];
    int32_t weights[rer::kEyeFeatures * rer::kEyeBins];
};

extern "C" {
// Patch orientations and transforms (the first five used) and window sizes (the first ten used)
// of the single-eye validation.
ZJX_EXPORT extern const int32_t nDirection[8];
ZJX_EXPORT extern const int32_t iWindowSize[14];
ZJX_EXPORT EyeCascade* EX_LoadEyeCascade(void* pool);
ZJX_EXPORT void EX_ReleaseEyeCascade(void* pool, EyeCascade* cascade);
// 1 when some orientation and window size of the patch around (cx, cy) passes the cascade, 0
// when none does, -4 without memory for the patch buffers.
ZJX_EXPORT MLong ValidateSingle(void* pool, const EyeCascade* cascade, const OFFSCREEN* picture,
    MLong formatId, MLong cx, MLong cy, MLong radius);
ZJX_EXPORT MLong EX_RealTestEyeSample(const EyeCascade* cascade, const int32_t* yIntegral,
    const int32_t* crIntegral, MLong patchWidth, MLong patchHeight, MLong x, MLong y, MLong scale,
    MLong yDeviation, MLong crDeviation, MLong* score);
ZJX_EXPORT MLong CalHaarFeatures(const int32_t* integral, MLong rowLength, MLong ignored,
    MLong type, MLong x, MLong y, MLong width, MLong height);
ZJX_EXPORT void Downsample_Y_Cr(const OFFSCREEN* picture, MLong formatId, MLong cx, MLong cy,
    MLong side, MLong orientation, MByte* yPatch, MByte* crPatch, MLong patchSize, MLong step);
// The same for packed UYVY (the format-checking form above fills 128 for any other format).
ZJX_EXPORT void Downsample_Y_Cr_CBYCRY(const OFFSCREEN* picture, MLong cx, MLong cy, MLong side,
    MLong orientation, MByte* yPatch, MByte* crPatch, MLong patchSize, MLong step);
ZJX_EXPORT void IntegralTwoImage_Fast(
    const MByte* patch, MLong width, MLong height, int32_t* out, MLong transform);
ZJX_EXPORT void IntegralSquareTwoImage_Fast(
    const MByte* patch, MLong width, MLong height, uint32_t* out);
}
