// Records of the facial-feature detector: the nineteen-point work record with the role of each
// point, the point sets a caller can ask for, the model list handed down the pipeline and the
// accepted pixel formats.
#pragma once

#include "fd_base.h"
#include "pixmora/facefeature.h"
#include "quavix_types.h"

// The detector lives in its own namespace beside the detector base it builds on.
namespace facefeature {
using namespace fdcore;

// Point roles in the work record (left and right are image directions; the first eye is the
// one nearer the image's left edge).
enum FeaturePoint : int {
    FP_EYE1_OUTER = 0, // holds the first eye's centre until the eye corners are refined
    FP_EYE1_BROW_OUTER = 1,
    FP_EYE1_BROW_INNER = 2,
    FP_EYE1_INNER = 3,
    FP_EYE2_INNER = 4,
    FP_EYE2_BROW_INNER = 5,
    FP_EYE2_BROW_OUTER = 6,
    FP_EYE2_OUTER = 7, // holds the second eye's centre until the eye corners are refined
    FP_MOUTH_LEFT = 8,
    FP_LIP_UPPER = 9,
    FP_MOUTH_RIGHT = 10,
    FP_LIP_LOWER = 11,
    FP_CHEEK_LEFT = 12,
    FP_CHEEK_RIGHT = 13,
    FP_CHIN = 14,
    FP_NOSE_TIP = 15,
    FP_NOSE_LEFT = 16,
    FP_NOSE_RIGHT = 17,
    FP_MOUTH_CENTRE = 18,
    FP_COUNT = 19,
};

// The work record: nineteen points of two signed 32-bit words (152 bytes).
struct afFeaturePoints {
    KMFB_POINT p[FP_COUNT];
};
static_assert(sizeof(afFeaturePoints) == 152);

// Models handed down the pipeline: face (always none), eye, nose, mouth.
struct afFeatureModels {
    const MByte* face;
    const MByte* eye;
    const MByte* nose;
    const MByte* mouth;
};

// The cascade models built into the library (see facefeature/model/).
extern "C" {
ZJX_EXPORT extern const MByte afEyeModel[];
ZJX_EXPORT extern const MByte afNoseModel[];
ZJX_EXPORT extern const MByte afMouthModel[];
ZJX_EXPORT extern const MByte afFaceModel[];
extern const MLong afEyeModelSize;
extern const MLong afNoseModelSize;
extern const MLong afMouthModelSize;
extern const MLong afFaceModelSize;
}

// Points of set 1..8, in the order they are copied out; -1 ends a set.
extern const signed char kFeaturePointSets[8][17];

// Bytes a pixel of an accepted format (1..7), 0 for any other code.
MLong FeatureBytesPerPixel(MDWord format);
// Line bytes of an image of that width: width x bytes per pixel rounded up to 4.
MLong FeatureLineBytes(MLong width, MLong bytesPerPixel);

// Progress report: 0 to go on, 6 when the callback cancels.
struct FeatureProgress {
    KMFB_FNPROGRESS callback;
    MDWord userData;
    [[nodiscard]] MRESULT report(MLong percent) const
    {
        return callback != nullptr && callback(percent, 0, userData) != 0 ? KMFB_ERR_CANCELLED : 0;
    }
};

// Rounding of the detector: x + 0.5 truncated toward zero.
inline MLong afRound(double x) { return static_cast<MLong>(x + 0.5); }
inline MLong afFloor(double x) { return static_cast<MLong>(x); }

} // namespace facefeature
