// Colour, image and mask routines of the red-eye engine that its own steps do not call but
// callers of the library may: HSV and RGB conversions, image differences and resizing, Sobel
// and Laplace grids of UYVY luma, thumbnails, integral images, the mask operations of the coarse
// stage and the duplicate-seed test and dotted outlines of the driver.
#pragma once

#include <cstdint>

#include "pixmora/redeye.h"
#include "quavix_types.h"
#include "rer_coarse.h"
#include "rer_label.h"

extern "C" {
// The engine's version record, as KRER_GetVersion returns it.
ZJX_EXPORT extern const KRER_VERSION gPmr_RER_version;
// The engine's format id of an interface pixel-format code: 1 for packed UYVY (14), else 0.
ZJX_EXPORT MLong GetPixelFormat(MLong code);
// 1 when the engine can read the picture: packed UYVY, sides above 0, a pixel pointer and line
// bytes of at least 2 times the width; else 0.
ZJX_EXPORT MLong isValidOffscreen(const OFFSCREEN* image);
// Rectangle outline in colour code 1 to 3 (other codes: a fourth colour), written as whole
// macropixels; nothing for other formats, rectangles outside the picture or short lines.
ZJX_EXPORT void Debug_DrawRectangle(const OFFSCREEN* picture, MLong formatId, MLong left, MLong top,
    MLong right, MLong bottom, MLong code);
ZJX_EXPORT void Debug_DrawRectangle_CBYCRY(
    const OFFSCREEN* picture, MLong left, MLong top, MLong right, MLong bottom, MLong code);

// Hue (0 to 359 degrees), saturation (per cent) and value (100 max / 255) of an 8-bit R, G, B;
// hue and saturation 0 for grey.
ZJX_EXPORT void rgb2hsv(MLong r, MLong g, MLong b, MLong* h, MLong* s, MLong* v);
ZJX_EXPORT MLong rgb2h(MLong r, MLong g, MLong b);
ZJX_EXPORT void rgb2sv(MLong r, MLong g, MLong b, MLong* s, MLong* v);
// rgb2hsv over `count` pixels of 3 bytes into 16-bit triples.
ZJX_EXPORT void sRGB2HSV(const MByte* rgb, MShort* hsv, MLong count);
// R, G, B of Y, Cr' and Cb' (clamped to 0..255).
ZJX_EXPORT void ycbcr2rgb(MLong y, MLong crp, MLong cbp, MLong* r, MLong* g, MLong* b);
// Mean absolute difference of two 8-bit images (255 for bad arguments).
ZJX_EXPORT MLong imminus_gray(const MByte* a, const MByte* b, MLong width, MLong height);
// Nearest-neighbour resizing of 8-bit, 16-bit and 16-bit three-channel images.
ZJX_EXPORT void imresize(const MByte* src, MLong sw, MLong sh, MByte* dst, MLong dw, MLong dh);
ZJX_EXPORT void imresizes(const MShort* src, MLong sw, MLong sh, MShort* dst, MLong dw, MLong dh);
ZJX_EXPORT void imresize_rgb_s(
    const MShort* src, MLong sw, MLong sh, MShort* dst, MLong dw, MLong dh);
// Horizontal ('H' or 'h') or vertical ('V' or 'v') Sobel gradient of an 8-bit image (borders 0).
ZJX_EXPORT void sobel_dir(
    const MByte* src, MLong width, MLong height, MShort* out, MLong direction);
// Sobel magnitude (|gx| + |gy|, at most 255) of the luma of a UYVY picture on a grid of 2^s.
ZJX_EXPORT void sobel_for_match(
    const OFFSCREEN* picture, MLong shift, MByte* out, MLong outWidth, MLong outHeight);
// The luma of a UYVY picture on a grid of 2^s into a 16-bit image whose first row and column are 0.
ZJX_EXPORT void laplace_ycbycr(
    const OFFSCREEN* picture, MLong shift, MShort* out, MLong outWidth, MLong outHeight);
// The picture scaled into a grey (128) UYVY thumbnail of at most 360,000 bytes with a 10-bit
// scale factor keeping its proportions; the thumbnail's width and height go to *tw, *th.
ZJX_EXPORT MLong CropThumbImage_CBYCRY(
    const OFFSCREEN* picture, MByte* thumb, MLong maxWidth, MLong maxHeight, MLong* tw, MLong* th);
ZJX_EXPORT MLong IsValidPitch_CBYCRY(const OFFSCREEN* picture);
// Integral image (inclusive) and row-wise sums of squares of an 8-bit image.
ZJX_EXPORT void IntegralTwoImage(
    const MByte* src, MLong width, MLong height, int32_t* integral, uint32_t* rowSquares);
ZJX_EXPORT void MoveTo_CBYCRY(MByte** pixel, MLong lineBytes, MLong x, MLong y);
ZJX_EXPORT void CropImage_CBYCRY(
    const OFFSCREEN* picture, MByte* out, MLong x0, MLong y0, MLong x1, MLong y1);

// Mask operations on the coarse detector's half-size mask.
ZJX_EXPORT MLong TRedEyeCoarseDetect_FillHoles_Single(
    void* pool, TRedEyeCoarseDetect* detector, MByte* mask);
ZJX_EXPORT MLong TRedEyeCoarseDetect_Shrink(
    void* pool, TRedEyeCoarseDetect* detector, MByte* mask, MLong n);
ZJX_EXPORT MLong TRedEyeCoarseDetect_Expand(
    void* pool, TRedEyeCoarseDetect* detector, MByte* mask, MLong n);

// Position (from 1) of the first list entry the candidate box duplicates when it is the weaker
// one and not a confirmed eye; -1 when that entry is better or an eye; 0 for none.
ZJX_EXPORT MLong isDuplicatSeed(
    const TRedEyeRegion* list, MLong count, const TRedEyeRegion* candidate);
// A dotted outline: every second pixel on the top and bottom edges, every row on the sides.
ZJX_EXPORT void DEBUG_DrawRect(MByte* pixels, MLong width, MLong height, MLong lineBytes,
    MLong left, MLong right, MLong top, MLong bottom, MLong bytesPerPixel, MLong a, MLong b,
    MLong c);
}
