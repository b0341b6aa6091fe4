// Smile cascades: boosted look-up-table classifiers over Haar-like rectangle features of a
// 20 x 14 window, unpacked from a model blob into one arena block and prepared once for a fixed
// set of window scales against the engine's 73 x 58 sum and squared-sum images; then evaluated
// on lists of window positions stage by stage, or on single windows.
//
// Corner "addresses" are kept as element offsets from the start of the sum image (the squared
// sum image has the same geometry), so a window's corner value is data[corner + window index]
// with the window index y * 73 + x.
#pragma once

#include "fd_base.h"

namespace smile {

using namespace fdcore;

constexpr MLong kSmileBins = 48;
constexpr MLong kMaxScales = 8;
constexpr MLong kReferenceScales = 4;

struct SmileWeakClassifier {
    MLong offset;
    MLong binScale;
    MLong bins[kSmileBins];
    MByte rects[3][5]; // x, y, width, height, 0; kinds other than 3 fill two
    MByte kind;        // 1 to 6
    MLong* corners;    // corner record: weight -1 rectangle first, then the positive one(s)
};

struct SmileStage {
    MLong threshold;
    MLong count;
    MLong kindCounts[6];
    SmileWeakClassifier* first;
};

struct SmileCascade {
    MLong stagesInUse;
    MLong scaleCount;
    MLong tableBytes;
    MLong area; // normalisation area of the current scale
    MLong scaleArea[kMaxScales];
    MLong windowWidth;
    MLong windowHeight;
    MLong stageCount;
    MLong classifierCount;
    MLong currentScale; // -1 until a scale is selected
    // Largest corner column and row of each scale's features and normalisation window, from
    // the window's top-left corner: a window at (x, y) reads inside the 73 x 58 tables when
    // x + reach x <= 72 and y + reach y <= 57.
    MLong featureReach[kMaxScales][2];
    MLong normReach[kMaxScales][2];
    SmileStage* stages;
    SmileWeakClassifier* classifiers;
    afImage sumImage;     // copy of the sum image's record
    afImage squareImage;  // copy of the squared-sum image's record
    MLong* scaleTables;   // scaleCount tables of tableBytes each
    MLong normCorners[8]; // squared TL, TR, BL, BR, then sum TL, TR, BL, BR
    MLong scaleNormCorners[kMaxScales][8];
};

// Scale tables of the library: 1.2^k, 1.15^k and 1.1^k to six decimals, and the same powers
// as floor(x * 2^24).
extern const double scale12[9];
extern const double scale115[12];
extern const double scale11[16];
extern const MLong factorTable12[16];
extern const MLong factorTable115[16];
extern const MLong factorTable11[16];

// Bytes of arena the unpacked cascade of a blob takes for `scales` scales; 0 for a blob that
// does not hold a well-formed model within `blobSize` bytes.
MLong SmileCascadeBytes(const MByte* blob, MLong blobSize, MLong scales);
// Unpacks a model; none when the blob is malformed, the scale count is not 1 to 8 or the arena
// is short.
SmileCascade* afLoadHidScaledHaarCascade(
    const MByte* blob, MLong blobSize, MLong scales, MHandle arena);
// Normalisation windows of every scale; returns factor^(firstPower + scales).
double afInitialOneTimeForSetImages(SmileCascade* cascade, const afImage* sum,
    const afImage* square, float factor, MLong scales, MLong firstPower);
// Feature corner tables of every scale from a 2^24 fixed-point factor table. 0, or -1 when a
// scaled rectangle leaves its window (the cascade is then unusable).
[[nodiscard]] MLong afInitialSetImagesFix(SmileCascade* cascade, const afImage* sum,
    const afImage* square, const MLong* factors, MLong scales, MLong firstIndex);
// The same tables from a double-precision factor.
[[nodiscard]] MLong afInitialSetImages(SmileCascade* cascade, const afImage* sum, MPVoid unused,
    float factor, MLong scales, MLong firstPower);
SmileCascade* afOneTimeForSetImages(SmileCascade* cascade, MLong scale);
void afSetImagesForHaarClassifierCascade(SmileCascade* cascade, MLong scale);

// Evaluation (at the selected scale).
MDWord afSqrt64(MDWord low, MDWord high);
MLong afRunPositionTb(const SmileCascade* cascade, MLong index, MLong* factor);
typedef MLong (*SmileListCallback)(MPVoid userData, MLong reserved);
MLong afRunLookTbOrigin_Mini(const SmileCascade* cascade, MPVoid unused, MLong* snapshot,
    MLong* indexes, MLong* factors, MLong* sums, MLong* survivors, MLong* windows,
    SmileListCallback callback, MPVoid userData);
MLong afRunLookTbOrigin(const SmileCascade* cascade, int64_t* margins, MLong* snapshot,
    MLong* indexes, MLong* factors, MLong* sums, MLong* survivors, MLong* windows,
    SmileListCallback callback, MPVoid userData);
// Margins of the last stage in use for every window, none dropped (exported with the graded
// search variant).
extern "C" ZJX_EXPORT void afRunLookTbOrigin_State(const SmileCascade* cascade, int64_t* margins,
    const MLong* indexes, const MLong* factors, MLong* sums, MLong windows);
// -1 when the window passed every stage in use, 0 when it has no variance or lies outside the
// grid of the selected scale, else the rejecting stage counted from 1.
MLong afRunHaarClassifierCascade(const SmileCascade* cascade, MLong x, MLong y, int64_t* margin);

// True when the window at (x, y) reads only inside the tables at the selected scale.
bool SmileWindowInside(const SmileCascade* cascade, MLong x, MLong y);

// Weighted rectangle sum of a classifier's feature at a window (32-bit, wrapping).
MLong SmileFeatureValue(const SmileWeakClassifier* classifier, const MLong* sum, MLong index);

// Response of one weak classifier at a window with its normalisation factor.
MLong SmileClassifierBin(
    const SmileWeakClassifier* classifier, const MLong* sum, MLong index, MLong factor);

} // namespace smile
