// Resampling toolkit of the anti-shaking library: its image record, block reduction by whole
// factors, area reduction over column prefix sums and bilinear interpolation.
#pragma once

#include "quavix_types.h"

typedef struct _tag_RESAMPLE_OFFSCREEN {
    MLong width;
    MLong height;
    MDWord format; // 1 BGR888, 2 packed 4:2:2 (Cb Y0 Cr Y1), 4 4:2:0 semi-planar, 5 planar
                   // 4:2:2, 6 planar 4:2:0
    MLong pitch0;
    MByte* plane0;
    MLong pitch1;
    MLong pitch2;
    MLong unused;
    MByte* plane1;
    MByte* plane2;
} RESAMPLE_OFFSCREEN;

#define RESAMPLE_BGR888 1
#define RESAMPLE_YCBCR422 2
#define RESAMPLE_YCBCR420LP 4
#define RESAMPLE_YCBCR422P 5
#define RESAMPLE_YCBCR420P 6

QUAVIX_API MRESULT DownResample(
    MHandle arena, const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst, MLong factor);
QUAVIX_API void ResampleOneLineYCbCr422Planar_Channel(const MByte* src, MByte* dst, MLong lineBytes,
    MLong width, MLong blockHeight, MLong factor, MLong recip, MLong recipLast,
    MLong duplicateLast);
QUAVIX_API void ResampleOneLineBGR888(const MByte* src, MByte* dst, MLong lineBytes, MLong width,
    MLong blockHeight, MLong factor, MLong recip, MLong recipLast);

QUAVIX_API MRESULT ImgResampleYCbCr422Planar(MHandle arena, const RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, MLong dstWidth, MLong dstHeight);
QUAVIX_API MRESULT ImgResampleYCbCr420Planar(MHandle arena, const RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, MLong dstWidth, MLong dstHeight);
QUAVIX_API MRESULT fastImgResample(MHandle arena, const RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, MLong dstWidth, MLong dstHeight);

// Column prefix sums of one line for a destination width and Q10 step: per column the sum up
// to its boundary sample and through it, the line's total last. Add or store.
QUAVIX_API void SumOneLineY(
    const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step);
QUAVIX_API void SumOneLineY2(
    const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step);
QUAVIX_API MRESULT notIntegerZoomInYCbCr422PlanarChannel(MHandle arena, const MByte* src,
    MLong srcWidth, MLong srcHeight, MLong srcLineBytes, MByte* dst, MLong dstWidth,
    MLong dstHeight, MLong dstLineBytes);
QUAVIX_API MRESULT notIntegerZoomIn(MHandle arena, const MByte* src, MLong srcWidth,
    MLong srcHeight, MLong srcLineBytes, MByte* dst, MLong dstWidth, MLong dstHeight,
    MLong dstLineBytes);
