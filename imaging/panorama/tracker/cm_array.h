// The preview tracker's own image toolkit: image and matrix headers, a 32-byte aligned
// allocator on the process heap, and the filters the tracker needs (Gaussian reduction,
// 3x3 Sobel, 3x3 box sum of 32-bit values, threshold). Nothing takes an arena handle.
#pragma once

#include "quavix_types.h"

// Result codes of the toolkit and the tracker.
#define CM_OK 0
#define CM_ERR_SIZE (-1)
#define CM_ERR_NULL (-2)
#define CM_ERR_MEMORY (-3)
#define CM_ERR_FLAGS (-9)
#define CM_ERR_RANGE (-11)
#define CM_ERR_CHANNELS_CORNER (-12)
#define CM_ERR_ARGUMENT (-14)
#define CM_ERR_CHANNELS (-102)
#define CM_ERR_TYPE (-104)
#define CM_ERR_SIZE_MISMATCH (-105)
#define CM_ERR_DEPTH (-108)

// Image depth codes; bit 31 marks signed integer samples.
#define CM_DEPTH_1U 1u
#define CM_DEPTH_8U 8u
#define CM_DEPTH_16U 16u
#define CM_DEPTH_32F 32u
#define CM_DEPTH_SIGN 0x80000000u
#define CM_DEPTH_8S (CM_DEPTH_SIGN | 8u)
#define CM_DEPTH_16S (CM_DEPTH_SIGN | 16u)
#define CM_DEPTH_32S (CM_DEPTH_SIGN | 32u)

#define CM_IMAGE_TAG 40
#define CM_MAT_MAGIC 0x42420000u
#define CM_MAT_CONT_FLAG 0x200u
#define CM_MAT_TYPE(depth, channels) ((depth) | (((channels)-1) << 3))

// Image header. The size tag (40) tells it from a matrix header.
typedef struct _tag_cmImage {
    MLong nSize;
    MLong nChannels;
    MDWord depth;
    MLong origin;
    MLong width;
    MLong height;
    MLong imageSize; // height x widthStep
    MByte* imageData;
    MLong widthStep;
    MByte* imageDataOrigin; // the block to free; null when the caller supplies the pixels
} cmImage;

// Matrix header.
typedef struct _tag_cmMat {
    MDWord type; // magic, continuity flag, element type
    MLong step;  // bytes; 0 for a single row
    MLong* refcount;
    MByte* data;
    MLong rows;
    MLong cols;
} cmMat;

typedef struct _tag_cmSize {
    MLong width;
    MLong height;
} cmSize;

typedef struct _tag_cmRect {
    MLong x;
    MLong y;
    MLong width;
    MLong height;
} cmRect;

extern const MLong icmPixSize[32];
extern const MLong icm8x32fpTab[256];
MLong icmDepthToType(MDWord depth); // element depth of an image depth, -1 when none

MPVoid cmAlloc(MDWord size);
void cmFree(MPVoid* p);

cmImage* cmInitImageHeader(cmImage* header, MLong width, MLong height, MDWord depth, MLong channels,
    MLong origin, MLong align);
cmImage* cmCreateImageHeader(MLong width, MLong height, MDWord depth, MLong channels);
MLong cmCreateData(void* array);
cmImage* cmCreateImage(MLong width, MLong height, MDWord depth, MLong channels);
cmImage* CM_RenderImage(MLong width, MLong height, MDWord depth, MLong channels);
void CM_FreeImage(cmImage* image);
cmMat* cmCreateMatHeader(MLong rows, MLong cols, MLong type);
cmMat* cmCreateMat(MLong rows, MLong cols, MLong type);
cmMat* cmInitMatHeader(cmMat* header, MLong rows, MLong cols, MLong type, MPVoid data, MLong step);
cmMat* cmGetMat(const void* array, cmMat* header);
cmSize cmGetSize(const void* array);
void cmReleaseData(void* array);
void cmReleaseImage(cmImage** image);
void cmReleaseImageHeader(cmImage** image);
void cmReleaseMat(cmMat** mat);
MLong cmThreshold(const void* src, void* dst, MLong threshold);

// Stripe kinds of the 3x3 filters.
#define CM_STRIPE_FIRST 1
#define CM_STRIPE_LAST 2
#define CM_STRIPE_MIDDLE 4

// Sample types of the filter states.
#define CM_TYPE_8U 1
#define CM_TYPE_16S 4
#define CM_TYPE_32S 7
#define CM_TYPE_32F 9

// State of a separable 3x3 stripe filter.
typedef struct _tag_cmFilterState {
    MLong kernelWidth;
    MLong kernelHeight;
    MLong anchorX;
    MLong anchorY;
    MLong kindX; // icmCalcKer kinds of the horizontal and vertical kernels
    MLong kindY;
    float scale;
    MLong width;
    MLong type;
    MLong channels;
    MLong rowStep;   // bytes of one row buffer
    MByte* rows[4];  // ring of three row buffers and a spare
    MLong rowsTaken; // input rows already taken in
} cmFilterState;

MLong icmCalcKer(MLong* kernel, MLong order, MLong size, MLong type, MLong flip);
MLong icmFilterInitAlloc(MLong width, MLong type, MLong channels, MLong kernelWidth,
    MLong kernelHeight, MLong anchorX, MLong anchorY, const MLong* kernel, const MLong* kinds,
    cmFilterState** state);
void icmFilterFree(cmFilterState** state);

MLong icmPyrDownGetBufSize_Gauss5x5_C1R(MLong width, MLong height, MLong type, MLong* size);
MLong icmPyrDown_Gauss5x5_8u_C1R(const MByte* src, MLong srcStep, MByte* dst, MLong dstStep,
    MLong width, MLong height, MByte* buffer);
MLong icmPyrDownBorder_8u_C1R(const MByte* src, MLong srcStep, MLong width, MLong height,
    MByte* dst, MLong dstStep, MLong dstWidth, MLong dstHeight, MByte* buffer);

// The 3x3 stripe filters: *rows holds the stripe's input rows on entry and the number of
// output rows written on return. Output rows lag the input by one row: the first stripe
// writes one row fewer than it takes, the last one row more, so that the stripes' outputs
// placed one after another give the whole output whatever the division.
MLong icmSobelInitAlloc(
    MLong width, MLong type, MLong aperture, MLong xOrder, MLong yOrder, cmFilterState** state);
MLong icmSobel_8u16s_C1R(const MByte* src, MLong srcStep, MShort* dst, MLong dstStep, cmSize* size,
    cmFilterState* state, MLong stripe);
MLong icmBlurInitAlloc(MLong width, MLong type, MLong channels, cmSize size, cmFilterState** state);
MLong icmBlur_32s_CnR(const MLong* src, MLong srcStep, MLong* dst, MLong dstStep, cmSize* size,
    cmFilterState* state, MLong stripe);
