// The face cascade: the built-in model table afFaceModelTable (boosted stages of Haar-like
// features with look-up-table weak classifiers), the in-memory cascade that the loader builds
// from it in the caller's arena, and the one-time binding of every feature, at every scale and
// in three window orientations, to corners of the engine's integral image.
//
// The model's window is windowWidth x windowHeight of the loaded cascade (24 x 24 for the
// converted frontal-face model in face_model_table.cpp): searches take the window side from the
// cascade, not from a constant.
#pragma once

#include "af_memory.h"
#include "quavix_types.h"

#define AF_LUT_BINS 48
#define AF_FEATURE_TYPES 6
#define AF_ORIENTATIONS 3
#define AF_SCALE_STEP 1.2

// Feature types (see face_cascade.cpp for the geometry of each).
enum afFeatureType : MLong {
    AF_SPLIT_PAIR = 1,       // first half minus second half of one rectangle
    AF_CENTRED_THIRD = 2,    // 3 * middle third - whole
    AF_CHECKERBOARD = 3,     // top-left + bottom-right - top-right - bottom-left quarters
    AF_RECT_PAIR = 4,        // second rectangle - first, equal areas
    AF_ANCHORED_THIRD = 5,   // 3 * anchored third - whole
    AF_ANCHORED_QUARTER = 6, // 4 * anchored quarter - whole
};

// Byte layout of the model table (little-endian, read field by field).
#define AF_MODEL_HEADER_BYTES 16
#define AF_MODEL_STAGE_HEADER_BYTES 32
#define AF_MODEL_FEATURE_BYTES 208 // types 1, 2, 4, 5, 6
#define AF_MODEL_CHECKER_BYTES 212 // type 3: three rectangles
// The loader subtracts this from every stored stage threshold.
#define AF_STAGE_THRESHOLD_BIAS 358

extern const MByte afFaceModelTable[];
extern const MLong afFaceModelTableSize;

// A corner slot: element offset into the sum image from its first element, for a window whose
// top-left corner is the image origin. (On the phone a slot is a pointer; an offset keeps the
// slot 32 bits on every host and the block sizes of the phone.)
typedef MLong afCorner;

// Rectangles of one feature as the model stores them: x, y, width, height in window pixels.
typedef struct LutHidFeature {
    MByte rect[3][4];
    MLong type; // afFeatureType
    MLong reserved[2];
} LutHidFeature;
static_assert(sizeof(LutHidFeature) == 24);

typedef struct LutHidQuant {
    MLong binOffset; // 8192 - stored offset
    MLong binScale;
} LutHidQuant;

typedef struct LutHidStage {
    MLong threshold; // stored threshold - AF_STAGE_THRESHOLD_BIAS
    MLong count;     // features g
    MLong typeCount[AF_FEATURE_TYPES];
    LutHidFeature* features;
    // Per orientation 1..3 (index 0..2): scaleCount corner blocks; a block holds 8 slots per
    // feature (12 for a checkerboard) in model order.
    afCorner** corners[AF_ORIENTATIONS];
    LutHidQuant* quant;
    MLong (*lut)[AF_LUT_BINS];
    const MLong* sumData; // first element of the sum image, set by fpaf_afInitialCascade
} LutHidStage;

// A copy of a matrix header's geometry (Part of the cascade header).
typedef struct LutHidMat {
    MDWord elementType;
    MLong rowStep; // bytes
    MByte* data;
    MLong rows;
    MLong cols;
} LutHidMat;

typedef struct LutHidCascade {
    MLong stageCount;
    MLong scaleCount;
    MLong windowWidth;
    MLong windowHeight;
    int64_t* areas; // per scale index: pixels of the variance window (window less a border)
    LutHidStage* stages;
    LutHidMat sum;
    LutHidMat sqsum;
    // Variance window at the current scale: byte addresses of its corners (TL, TR, BL, BR).
    const MByte* varSqsum[4];
    const MByte* varSum[4];
} LutHidCascade;

// Bytes of the cascade block for a model and a scale count (the loader's request).
MLong fpaf_LutHidCascadeSize(const MByte* model, MLong scaleCount);
// Builds the cascade from a model table in one aligned arena block; 0 when the arena has no
// room or the model is malformed. Corner blocks are allocated, not filled.
LutHidCascade* fpaf_LoadLUTHidCascade(MHandle arena, const MByte* model, MLong scaleCount);
// Binds the cascade to the engine's integral images (image or matrix headers) and fills
// every corner block. The images must not move afterwards.
void fpaf_afInitialCascade(LutHidCascade* cascade, const void* sum, const void* sqsum);
// Points the variance window at one scale (> 0).
void afSetImagesForHaarClassifierCascade(LutHidCascade* cascade, double scale);

// Scale of a scale index: 1.2^(scaleCount - 1 - index).
double fpaf_CascadeScale(const LutHidCascade* cascade, MLong scaleIndex);
// Window side in pixels at a scale index: (int)(windowWidth * scale + 0.5).
MLong fpaf_CascadeWindowSide(const LutHidCascade* cascade, MLong scaleIndex);
