// Local colour transfer: the window means of a small source and a small reference image, the
// transfer of full-size lines from the source means to the reference means with weighted
// detail, and the packed 4:2:2 driver built from them.
#pragma once

#include "denoise.h"
#include "resample.h"

// Mean words: Y mean x 16 in bits 18-31, Cb in bits 9-17, Cr in bits 0-8. A mean row holds two
// words [source, reference] for every small column -1 ... smallWidth; pointers address column 0.
QUAVIX_API void InitMean_Byte_Optimize(MWord** ring, MDWord* meanRow, MLong smallWidth);
// rowDistFrac: distance between mean rows in 32-bit words in bits 18-31, vertical fraction in
// bits 14-17. step is (smallWidth x 32768) / width, doubled inside.
QUAVIX_API void TransferColorYCbCr_Byte_Optimize_Adpt(MDWord weights, const MDWord* means,
    MByte* line, MDWord rowDistFrac, MDWord step, MLong reserved0, MLong reserved1, MLong width);
// The planar form: Y, Cb and Cr line buffers of one line.
QUAVIX_API void TransferColorYCbCr_Planar_Byte_Optimize_Adpt(MDWord weights, const MDWord* means,
    MByte* y, MByte* cb, MByte* cr, MDWord rowDistFrac, MDWord step, MLong width);
QUAVIX_API void CalcYCbCrNeighborPixels(const MByte* input, MByte* transferred, MLong width);
QUAVIX_API void CalcYCbCrNeighborPixels_YCbCr422_Planar(
    const MByte* input, MByte* transferred, MLong width);
// Writes destination line L from its buffer and lines L + 1, L + 2 from the changes of lines L and
// L + 3; the destination holds the input values of lines L ... L + 3. Even: buffer = line L,
// buffer + distance = line L + 3; Odd: the other way round.
QUAVIX_API void CalcYCbCrPlannarChannelFromUpDownLines_OptimizeEven(
    MByte* dst, const MByte* buffer, MLong lineBytes, MLong distance);
QUAVIX_API void CalcYCbCrPlannarChannelFromUpDownLines_OptimizeOdd(
    MByte* dst, const MByte* buffer, MLong lineBytes, MLong distance);
// The Y forms map the stored values of lines L + 1, L + 2 through the lightening table first.
QUAVIX_API void CalcYCbCrPlannarChannelFromUpDownLines_OptimizeEvenY(
    MByte* dst, const MByte* buffer, MLong lineBytes, MLong distance, const MByte* table);
QUAVIX_API void CalcYCbCrPlannarChannelFromUpDownLines_OptimizeOddY(
    MByte* dst, const MByte* buffer, MLong lineBytes, MLong distance, const MByte* table);
// The three planes at line L: Y buffers one Y line-byte value apart, chroma buffers 2 x
// rowDistance apart with Cr one rowDistance after Cb; table may be null.
QUAVIX_API void CalcYCbCrPlanarFromUpDownLines_Optimize2(MByte* const planes[3],
    const MByte* yBuffer, const MByte* cbBuffer, const MLong lineBytes[3], MLong rowDistance,
    MLong width, MLong even, const MByte* table);

QUAVIX_API MRESULT LocalColorTransferYCbCr422(MHandle arena, RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, RESAMPLE_OFFSCREEN* smallSrc, const RESAMPLE_OFFSCREEN* smallRef,
    MLong width, MLong height, MLong smallWidth, MLong smallHeight, MLong factor, MLong integerZoom,
    MDWord levels, const DENOISE_PROGRESS* progress, MByte* table);
// Planar 4:2:2 in place (destination = source).
QUAVIX_API MRESULT LocalColorTransferYCbCr422Planar2(MHandle arena, RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, RESAMPLE_OFFSCREEN* smallSrc, const RESAMPLE_OFFSCREEN* smallRef,
    MLong width, MLong height, MLong smallWidth, MLong smallHeight, MLong factor, MLong integerZoom,
    MDWord levels, const DENOISE_PROGRESS* progress, MByte* table);
// Planar 4:2:2, destination distinct from the source (the same image is handed to the in-place
// form): non-adaptive weights with a search of neighbouring windows.
QUAVIX_API MRESULT LocalColorTransferYCbCr422Planar(MHandle arena, RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, RESAMPLE_OFFSCREEN* smallSrc, const RESAMPLE_OFFSCREEN* smallRef,
    MLong width, MLong height, MLong smallWidth, MLong smallHeight, MLong factor, MLong integerZoom,
    MDWord levels, const DENOISE_PROGRESS* progress, MByte* table);
QUAVIX_API void TransferColorYCbCr_Planar_Byte_Optimize(const MDWord* means, MByte* y, MByte* cb,
    MByte* cr, MDWord rowDistFrac, MDWord step, MLong width);
// Out of place: four input lines and four transferred lines lineDistance apart; transferred lines
// 1 and 2 are rebuilt from the others.
QUAVIX_API void CalcYCbCrPlannarChannelFromUpDownLines_Optimize(
    const MByte* inputs, MByte* transferred, MLong bytes, MLong lineDistance);
QUAVIX_API void CalcYCbCrPlanarFromUpDownLines_Optimize(
    const MByte* inputs, MByte* transferred, MLong width, MLong rowDistance);

// Streaming resampler of the window means of two small 4:4:4 images into full-size packed 4:2:2
// lines of interpolated source and reference means.
typedef struct _tag_MEAN_RESAMPLER {
    const MByte* pSmallSrc;
    const MByte* pSmallRef;
    MLong lSmallWidth;
    MLong lSmallHeight;
    MLong lSmallPitch;
    MLong lWidth;
    MLong lRing;
    MLong lRowsDone;
    MLong lNextLine;
    MLong lHeight;
    MWord** pTumble;
    MByte* pMeanRows;
    MLong lStepX;
    MLong lStepY;
} MEAN_RESAMPLER;

QUAVIX_API MEAN_RESAMPLER* BeginResampleImage(MHandle arena, const MByte* smallSrc,
    const MByte* smallRef, MLong smallWidth, MLong smallHeight, MLong smallPitch, MLong integerZoom,
    MLong width, MLong height, MLong factor);
QUAVIX_API void ResampleImageLines(
    MEAN_RESAMPLER* state, MLong endLine, MByte* srcMeans, MByte* refMeans, MLong lineBytes);
QUAVIX_API void EndResampleImage(MHandle arena, MEAN_RESAMPLER* state);
