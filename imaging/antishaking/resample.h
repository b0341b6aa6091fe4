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
// Block workers into packed 4:2:2: a semi-planar 4:2:0 luma line into every second byte, a
// packed 4:2:2 line (one group per 2f pixels), and the semi-planar chroma of a band pair of 2f
// luma lines into the chroma bytes of two destination lines (other band heights: the 2 form).
QUAVIX_API void ResampleOneLineYCbCr420LPTo422Y(const MByte* src, MByte* dst, MLong lineBytes,
    MLong width, MLong blockHeight, MLong factor, MLong recip, MLong recipLast,
    MLong duplicateLast);
QUAVIX_API void ResampleOneLineYCbCr422(const MByte* src, MByte* dst, MLong lineBytes, MLong width,
    MLong blockHeight, MLong factor, MLong recip, MLong recipLast);
QUAVIX_API void ResampleTwoLineYCbCr420LPTo422CbCr(const MByte* chroma, MByte* dst,
    MLong chromaLineBytes, MLong width, MLong dstLineBytes, MLong lumaLines, MLong factor,
    MLong recip, MLong recipLast);
QUAVIX_API void ResampleTwoLineYCbCr420LPTo422CbCr2(const MByte* chroma, MByte* dst,
    MLong chromaLineBytes, MLong width, MLong dstLineBytes, MLong lumaLines, MLong factor);
QUAVIX_API void ResampleOneLineBGR888(const MByte* src, MByte* dst, MLong lineBytes, MLong width,
    MLong blockHeight, MLong factor, MLong recip, MLong recipLast);

QUAVIX_API MRESULT ImgResampleYCbCr422Planar(MHandle arena, const RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, MLong dstWidth, MLong dstHeight);
QUAVIX_API MRESULT ImgResampleYCbCr420Planar(MHandle arena, const RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, MLong dstWidth, MLong dstHeight);
// Packed 4:2:2 (format 2) and semi-planar 4:2:0 (format 4) into packed 4:2:2: reductions only,
// even widths, even heights for format 4; 2 for sizes they cannot serve.
QUAVIX_API MRESULT ImgResampleYCbCr422(MHandle arena, const RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, MLong dstWidth, MLong dstHeight);
QUAVIX_API MRESULT ImgResampleYCbCr420LPToYCbCr422(MHandle arena, const RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, MLong dstWidth, MLong dstHeight);
QUAVIX_API MRESULT fastImgResample(MHandle arena, const RESAMPLE_OFFSCREEN* src,
    RESAMPLE_OFFSCREEN* dst, MLong dstWidth, MLong dstHeight);

// Column prefix sums of one line for a destination width and Q10 step: per column the sum up
// to its boundary sample and through it, the line's total last. Add or store.
QUAVIX_API void SumOneLineY(
    const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step);
QUAVIX_API void SumOneLineY2(
    const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step);
// The interleaved 4:2:0 chroma line (pairs Cr, Cb; srcWidth counts luma pixels): four words a
// column, the two befores (Cb, Cr) then the two throughs. Three channels: six words a column.
QUAVIX_API void SumOneLineCbCr(
    const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step);
QUAVIX_API void SumOneLineCbCr2(
    const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step);
QUAVIX_API void SumOneLine(
    const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step);
QUAVIX_API void SumOneLine2(
    const MByte* line, MLong srcWidth, MLong* sums, MLong dstWidth, MLong step);
QUAVIX_API MRESULT notIntegerZoomInYCbCr420LPToY(MHandle arena, const MByte* src, MLong srcWidth,
    MLong srcHeight, MLong srcLineBytes, MByte* dst, MLong dstWidth, MLong dstHeight,
    MLong dstLineBytes);
QUAVIX_API MRESULT notIntegerZoomInYCbCr420LPToCbCr(MHandle arena, const MByte* src, MLong srcWidth,
    MLong srcHeight, MLong srcLineBytes, MByte* dst, MLong dstWidth, MLong dstHeight,
    MLong dstLineBytes);
QUAVIX_API MRESULT notIntegerZoomInYCbCr422PlanarChannel(MHandle arena, const MByte* src,
    MLong srcWidth, MLong srcHeight, MLong srcLineBytes, MByte* dst, MLong dstWidth,
    MLong dstHeight, MLong dstLineBytes);
QUAVIX_API MRESULT notIntegerZoomIn(MHandle arena, const MByte* src, MLong srcWidth,
    MLong srcHeight, MLong srcLineBytes, MByte* dst, MLong dstWidth, MLong dstHeight,
    MLong dstLineBytes);
