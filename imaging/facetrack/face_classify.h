// Per-window work of the face detector: integral images of the 8-bit detection image, the
// contrast normalisation of candidate windows and the cascade run on them, plus two small
// image utilities of the same family (threshold, copy of a region).
#pragma once

#include "af_memory.h"
#include "face_cascade.h"
#include "quavix_types.h"

struct FaceEngineContext;

// A window to classify: its top-left corner as an element offset into the sum image
// (x + y * sum width) and its inverse deviation (filled by ComputeInvVar).
typedef struct WindowCandidate {
    MLong offset;
    MLong invDev;
} WindowCandidate;
static_assert(sizeof(WindowCandidate) == 8);

// 256 entries floor(16 * sqrt(i)), then 36 zero words.
extern const MLong afSquareRootTable[256 + 36];

// Integral images of an 8-bit image (image or matrix headers). The sum is 32-bit signed with
// one more row and column than the source; the squared sum, when given, 32- or 64-bit signed
// of the same shape. Nothing is computed when the shapes or types do not fit.
void fpaf_afIntegral(const void* image, void* sum, void* sqsum);
// The same over an inclusive rectangle of the source, origin at its top-left corner.
void fpaf_afIntegral_RECT(
    const void* image, MLong left, MLong top, MLong right, MLong bottom, void* sum, void* sqsum);
// Row loops. Steps are in elements of the destination; width and height are the source's.
void iafIntegralImage_8u32s_C1R_inner(const MByte* src, MLong srcStep, MLong* sum, MLong sumStep,
    MLong* sqsum, MLong sqsumStep, MLong width, MLong height);
void iafIntegralImage_8u64s_C1R(const MByte* src, MLong srcStep, MLong* sum, MLong sumStep,
    int64_t* sqsum, MLong sqsumStep, MLong width, MLong height);
// Columns and rows of a matrix header.
void icvGetMatSize(const afMat* mat, MLong* cols, MLong* rows);

// Inverse deviation 2^28 / sqrt(N*Q - S*S) of each candidate's variance window at the scale
// the cascade was last prepared for (afSetImagesForHaarClassifierCascade).
void ComputeInvVar(const LutHidCascade* cascade, const FaceEngineContext* context, MLong scaleIndex,
    WindowCandidate* candidates, MLong count);
// The variance term N*Q - S*S (mod 2^64) of the window at one offset, and its inverse
// deviation; ComputeInvVar applies this to each candidate.
uint64_t fpaf_WindowVarianceTerm(const LutHidCascade* cascade, MLong scaleIndex, MLong offset);
MLong fpaf_InverseDeviation(uint64_t varianceTerm);

MLong affastSqrt(MLong x);
MDWord afSqrt64(uint64_t v);

// 1 when the window passes every stage, else -k for the first rejecting stage k; the
// confidence is written either way.
MLong runClassifier(const LutHidCascade* cascade, const WindowCandidate* candidate,
    MLong scaleIndex, MLong* confidence);
MLong runClassifier23(const LutHidCascade* cascade, const WindowCandidate* candidate,
    MLong scaleIndex, MLong orientation, MLong* confidence);
MLong afComputeStageSum(
    const LutHidStage* stage, const afCorner* corners, MLong invDev, MLong offset);
MLong afComputeStageSum23(
    const LutHidStage* stage, const afCorner* corners, MLong invDev, MLong offset);

// out = value where src > threshold, else 0 (8-bit images of the same size).
void fpaf_afThreshold(const afImage* src, afImage* dst, MLong threshold, MLong value);
// A new image holding a copy of an inclusive rectangle of image; 0 when it cannot be made.
afImage* fpaf_afGetImageROI(
    const afImage* image, MLong left, MLong top, MLong right, MLong bottom, afMemManager* manager);
