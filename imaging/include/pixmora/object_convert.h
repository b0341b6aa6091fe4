// Plain colour conversions of the object tracker's module: windows of packed, semi-planar and
// planar YUV, RGB 5-6-5 and BGR frames into BGR24 crops (at full resolution or resampled), the
// forward conversions of BGR24 into the YUV layouts, nearest-neighbour zooms and one pixel's
// hue, saturation and lightness.
//
// YUV is full-range BT.601 in Q14 integers. Frame rows are as long as their width needs, rounded
// up to 4 bytes: packed 4:2:2 and RGB 5-6-5 rows 2 x width, luma rows width, chroma plane rows
// (width + 1) / 2, interleaved chroma rows the luma row; planes follow one another (luma, then
// U and V, or the interleaved plane). BGR24 rows are 3 x width rounded up to 4 bytes, BGR32 rows
// 4 x width. A window conversion takes the source, the crop, the frame's width and height, the
// crop's width and height, the window's left and top (right and bottom are not used) and, when
// it resamples, the reduced frame size the window's coordinates are in; it answers 2 (writing
// nothing) for a null pointer or a crop larger than its frame, else 0. Samples beyond the frame
// are read at its last row or column.
#pragma once

#include "quavix_types.h"

// Full resolution windows: UYVY, YUYV, semi-planar 4:2:0 with V first, YUYV with the chroma
// enhancement curve, and YUYV into hue, saturation, lightness bytes.
QUAVIX_STATUS_API MRESULT EXTRACT_UYV4222BGR(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom);
QUAVIX_STATUS_API MRESULT EXTRACT_YUV4222BGR(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom);
QUAVIX_STATUS_API MRESULT EXTRACT_YVU420LPToBGR(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom);
QUAVIX_STATUS_API MRESULT EXTRACT_YUV422Planar2BGR(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom);
QUAVIX_STATUS_API MRESULT EXTRACT_YUV4222HSV(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom);

// Reduced windows with the tracker's colour boost (gain, ceiling): packed 4:2:2 pairs share one
// colour; the semi-planar zoom makes 2 x 2 blocks and clears the 768-word histogram when given.
QUAVIX_STATUS_API MRESULT PMR_UYV422CHUNKY2RGB(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom,
    MLong reducedW, MLong reducedH, MLong gain, MLong ceiling);
QUAVIX_STATUS_API MRESULT PMR_YUV422CHUNKY2RGB(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom,
    MLong reducedW, MLong reducedH, MLong gain, MLong ceiling);
QUAVIX_STATUS_API MRESULT Zoom_YVU420LPToBGR(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom,
    MLong reducedW, MLong reducedH, MLong gain, MLong ceiling, MLong* histogram);

// Planar 4:2:2 (Y, U, V) and 4:2:0 (Y, U, V) windows, reduced or at scale 1 (reduced size equal
// to the frame's): chroma through the enhancement curve, then each channel through its level
// table (3 x 256 bytes, B, G, R; null keeps the values).
QUAVIX_STATUS_API MRESULT PMR_YUV422PLANAR2RGB(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom,
    MLong reducedW, MLong reducedH, const MByte* levelTables);
QUAVIX_STATUS_API MRESULT Zoom_YVU420PlanarToBGR(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom,
    MLong reducedW, MLong reducedH, const MByte* levelTables);

// Reduced windows without colour boost: BGR32 through YUV with the enhanced chroma, UYVY by the
// decimal equations, semi-planar 4:2:0 (V first / U first; even widths only), planar 4:2:2 into
// R, G, B byte order, and RGB 5-6-5 (little-endian words).
QUAVIX_STATUS_API MRESULT ZoomBGR322(const MByte* src, MByte* crop, MLong frameW, MLong frameH,
    MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom, MLong reducedW,
    MLong reducedH);
QUAVIX_STATUS_API MRESULT PMR_UYV4222RGB(const MByte* src, MByte* crop, MLong frameW, MLong frameH,
    MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom, MLong reducedW,
    MLong reducedH);
QUAVIX_STATUS_API MRESULT PMR_YVU420LPToRGB(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom,
    MLong reducedW, MLong reducedH);
QUAVIX_STATUS_API MRESULT PMR_YUV420LPToRGB(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom,
    MLong reducedW, MLong reducedH);
QUAVIX_STATUS_API MRESULT PMR_YCbCr422PlanarToRGB(const MByte* src, MByte* crop, MLong frameW,
    MLong frameH, MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom,
    MLong reducedW, MLong reducedH);
QUAVIX_STATUS_API MRESULT PMR_RGB5652RGB(const MByte* src, MByte* crop, MLong frameW, MLong frameH,
    MLong cropW, MLong cropH, MLong left, MLong top, MLong right, MLong bottom, MLong reducedW,
    MLong reducedH);

// Whole semi-planar 4:2:0 images into BGR24: V first, U first, and U first into rows of exactly
// 3 x width bytes (no padding).
QUAVIX_STATUS_API MRESULT YVU420LPToBGR(const MByte* src, MByte* dst, MLong width, MLong height);
QUAVIX_STATUS_API MRESULT YUV420LPToRGB(const MByte* src, MByte* dst, MLong width, MLong height);
QUAVIX_STATUS_API MRESULT YUV420LPToRGB1(const MByte* src, MByte* dst, MLong width, MLong height);

// Forward conversions of a BGR24 image: packed 4:2:2, 4:2:2 semi-planar (Cb, Cr pairs) and planar,
// 4:2:0 semi-planar (V first / U first) and planar (Y, V, U). A last odd column or row is paired
// with itself.
QUAVIX_STATUS_API MRESULT BGRToUYVY(const MByte* src, MByte* dst, MLong width, MLong height);
QUAVIX_STATUS_API MRESULT BGRToYUYV(const MByte* src, MByte* dst, MLong width, MLong height);
QUAVIX_STATUS_API MRESULT BGRToYCbCr422LP(const MByte* src, MByte* dst, MLong width, MLong height);
QUAVIX_STATUS_API MRESULT BGRToYCbCr422Planar(
    const MByte* src, MByte* dst, MLong width, MLong height);
QUAVIX_STATUS_API MRESULT BGRToYVU420LP(const MByte* src, MByte* dst, MLong width, MLong height);
QUAVIX_STATUS_API MRESULT BGRToYUV420LP(const MByte* src, MByte* dst, MLong width, MLong height);
QUAVIX_STATUS_API MRESULT BGRToYVU420Planar(
    const MByte* src, MByte* dst, MLong width, MLong height);

// Nearest-neighbour zooms into the same layout: YUYV by whole macro-pixels, YUYV with each
// pixel's own luma, BGR24. Source position = destination position x source size / destination
// size; packed widths must be even.
QUAVIX_STATUS_API MRESULT ZoomYUV422CHUNKY(
    const MByte* src, MLong srcW, MLong srcH, MByte* dst, MLong dstW, MLong dstH);
QUAVIX_STATUS_API MRESULT ZoomYUV422CHUNKY1(
    const MByte* src, MLong srcW, MLong srcH, MByte* dst, MLong dstW, MLong dstH);
QUAVIX_STATUS_API MRESULT ZoomBGR24(
    const MByte* src, MLong srcW, MLong srcH, MByte* dst, MLong dstW, MLong dstH);
// The zoom scale words (Q10) for an object of the given half sizes in a frame.
QUAVIX_API void GetZoomScale1(
    MLong halfW, MLong halfH, MLong frameW, MLong frameH, MDWord* scaleX, MDWord* scaleY);

QUAVIX_STATUS_API MRESULT BGR24ToBGR32(const MByte* src, MByte* dst, MLong width, MLong height);
// Hue (0..251, sextants of 42), saturation and lightness ((max + min + 1) / 2) of one pixel.
QUAVIX_API void PxlBGR2HSV(MByte b, MByte g, MByte r, MByte* hsl);
// Bitmap headers are already in this machine's order: nothing to do.
QUAVIX_API void Correct_Endian_BMPHeader(MPVoid header);
