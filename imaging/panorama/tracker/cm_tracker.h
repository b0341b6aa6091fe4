// The preview feature tracker: up to eight corners followed from frame to frame by a
// pyramidal Lucas-Kanade flow in Q14 fixed point; the whole-frame displacement is the mean
// of their motion. Memory comes from the process heap only.
#pragma once

#include "cm_array.h"

#define CM_MAX_FEATURES 8

// Input types of the tracker.
#define CM_INPUT_RGB24 1 // R in the first byte
#define CM_INPUT_BGR24 2 // B in the first byte
#define CM_INPUT_GREY 4
#define CM_INPUT_GREY2 8

typedef struct _tag_cmPoint2D32f {
    float x;
    float y;
} cmPoint2D32f;

#define CM_TERMCRIT_ITER 1
#define CM_TERMCRIT_EPS 2

typedef struct _tag_cmTermCriteria {
    MLong type; // 1 iterations, 2 accuracy, 3 both
    MLong maxIter;
    float epsilon;
} cmTermCriteria;

// Flow flags.
#define CM_LKFLOW_PYR_A_READY 1
#define CM_LKFLOW_PYR_B_READY 2
#define CM_LKFLOW_INITIAL_GUESSES 4

typedef struct _tag_cmTracker {
    cmImage* current;
    cmImage* previous;
    cmImage* pyramidCurrent;
    cmImage* pyramidPrevious;
    float displacement[CM_MAX_FEATURES][2];
    cmPoint2D32f* previousFeatures;
    cmPoint2D32f* currentFeatures;
    MLong featureCount;
    MLong inputType;
    MLong flowFlags;
    MLong resetRequest;
} cmTracker;

// Q14 product floor(a x b / 16384) from 14-bit partial products, in 32-bit arithmetic.
MLong KM_Mul(MLong a, MLong b);

MLong KMCM_CreateTracker(cmTracker** tracker, MLong width, MLong height, MLong inputType);
MLong KMCM_GlobalMatching(cmTracker* tracker, const MByte* frame, MLong* dx, MLong* dy);
void KMCM_DestroyTracker(cmTracker** tracker);
MLong KMCM_GetFeaturePoints(const cmTracker* tracker, MLong* points, MLong* count);
MLong CM_ResetTracker(cmTracker* tracker);
MLong CM_RGB24ToGrey(const MByte* frame, MLong width, MLong height, cmImage* grey, MLong order);
cmImage* CM_CropImage(const cmImage* image, cmRect rect);

MLong icmMinEigenVal_8u32s_C1R(const MByte* src, MLong srcStep, MLong* response, MLong responseStep,
    MLong* maximum, MLong width, MLong height, MLong aperture, MLong block);
MLong cmGoodFeaturesToTrack(
    const cmImage* image, cmPoint2D32f* corners, MLong* count, double quality, MLong minDistance);
MLong cmCalcOpticalFlowPyrLK(const cmImage* previous, const cmImage* next, cmImage* prevPyramid,
    cmImage* nextPyramid, const cmPoint2D32f* prevFeatures, cmPoint2D32f* nextFeatures, MLong count,
    cmSize window, MLong levels, MByte* status, float* error, cmTermCriteria criteria, MLong flags);

// Q14 samples of a patch of dstW x dstH centred on (cx, cy) of an 8-bit image, bilinear,
// edge pixels repeated outside.
void icmGetRectSubPix_8u32f_C1R(const MByte* src, MLong srcStep, MLong width, MLong height,
    MLong* dst, MLong dstW, MLong dstH, float cx, float cy);
// Intersection of two windows (x0, y0, x1, y1; right and bottom exclusive); false when empty.
bool icmIntersect(const MLong a[4], const MLong b[4], MLong out[4]);
