// Feature cascade detector: boosted cascades of Haar-like rectangle features loaded from the
// library's read-only model data, evaluated in integer fixed point on integral images, scanned
// over scales in two passes and grouped into detections. With no window passing the whole
// cascade, the eye and nose modes return the windows that got furthest (found flag 0).
//
// Model data (little-endian, packed): size word (160 + 24 x stages + 144 x classifiers), stage
// count, window width, window height (bytes); per stage: classifier count (32-bit), threshold
// (64-bit, Q40); per classifier: left and right leaf (64-bit, Q40), left and right index
// (bytes), node threshold (32-bit, Q31), tilt byte, rectangle count byte and 2 or 3 rectangles
// of weight code, x, y, width, height (bytes).
#pragma once

#include "fd_base.h"
#include "fd_storage.h"

// The detector lives in its own namespace beside the detector base it builds on.
namespace facefeature {
using namespace fdcore;

constexpr MLong FEATURE_CASCADE_TAG = 160;
constexpr MLong FEATURE_MAX_RECTS = 3;

struct FeatureRect {
    MByte x, y, width, height;
    MByte code; // weight code (the first rectangle's is derived)
};

// Corners are word offsets into the sum table from window position (0, 0), so that a cascade
// of a thousand classifiers stays small in the caller's arena.
struct FeatureScaledRect {
    MLong corner[4]; // top-left, top-right, bottom-left, bottom-right; corner[0] -1: no rectangle
    MLong weight;    // Q20 multiple of 1 / inner-window area
};

struct FeatureClassifier {
    int64_t leaf[2]; // left, right (Q40)
    MLong threshold; // Q31
    MByte leftIndex, rightIndex;
    MByte rectCount;
    FeatureRect rect[FEATURE_MAX_RECTS];
    FeatureScaledRect scaled[FEATURE_MAX_RECTS];
};

struct FeatureStage {
    int64_t threshold; // Q40
    MLong count;
    FeatureClassifier* classifiers;
    MLong twoRects; // every feature of the stage has two rectangles
};

struct FeatureCascade {
    MLong tag; // FEATURE_CASCADE_TAG
    MLong stageCount;
    MLong flags[2];
    MLong windowWidth, windowHeight;
    MLong realWidth, realHeight;
    double scale;
    int64_t area; // inner-window area
    FeatureStage* stages;
    afMat sum, tilted, squareSum;
    const MLong* pq[4]; // square-sum corners of the inner window at (0, 0)
    const MLong* p[4];  // sum corners of the inner window at (0, 0)
    MLong totalStages;
};

// A detection: score (not used), rectangle in input pixels, neighbour count.
struct FeatureHit {
    int64_t score;
    MLong x, y, width, height;
    MLong neighbors;
    MLong spare;
};
static_assert(sizeof(FeatureHit) == 32);

FeatureCascade* kmfb_LoadHidCascade(MHandle arena, const MByte* model, MLong modelBytes);
void kmfb_afReleaseHidHaarClassifierCascade(FeatureCascade** cascade, MHandle arena);

// Prepares the cascade for a scale (sum and square-sum tables of the image, 32-bit).
void afSetImagesForHaarClassifierCascade(FeatureCascade* cascade, const afImage* sum,
    const afImage* squareSum, double scale, MLong firstStage);
// 1 when the window passes every stage, -1 for a flat window, else -i for a failure at stage i.
MLong afRunHaarClassifierCascadeSimple(FeatureCascade* cascade, MLong x, MLong y, MLong firstStage);
void updateRealWindowSize(FeatureCascade* cascade, double scale);
MLong is_equal(const void* a, const void* b, MPVoid userData);
MDWord kmfb_afSqrt64(MDWord low, MDWord high);

// Groups the hits into classes of equal hits (is_equal), keeps the classes of at least the
// minimum neighbour count (2 with more than two classes and one of them that large, else 1) as
// candidates, and merges candidates closer than two fifths of their mean width into results
// (neighbour-weighted means) appended to result. Empties hits and candidates.
void GroupFeatureHits(
    MHandle arena, afSeq* hits, afSeq* candidates, afMemStorage* scratch, afSeq* result);

// Detection over scales on an 8-bit one-channel image in mode 1 (eyes), 2 (nose) or 3 (mouth).
// Returns the result sequence of FeatureHit in the storage, or none.
afSeq* kmfb_afHaarDetectObjects(MHandle arena, const afImage* image, FeatureCascade* cascade,
    afMemStorage* storage, double scaleFactor, MLong mode, MLong* found);

} // namespace facefeature
