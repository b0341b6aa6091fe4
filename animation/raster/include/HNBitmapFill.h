// Bitmap fill styles: a decoded bitmap painted through a matrix, repeated over the plane or
// clipped to the bitmap with its edge pixels extended, with nearest, bilinear or box-filtered
// samplers by quality, under a colour transform applied through a colour map.
#pragma once

#include <cstdint>

#include "HNBlitter.h"
#include "HNColor.h"
#include "HNRaster.h"

struct HNBitmapPixels;

// Fill types of the content format: bit 0 clipped, bit 1 unsmoothed.
enum : uint8_t {
    kHNBitmapFillRepeat = 0x40,
    kHNBitmapFillClip = 0x41,
    kHNBitmapFillRepeatHard = 0x42,
    kHNBitmapFillClipHard = 0x43,
};

struct HNFillStyleDataBitmap {
    YLMatrix matrix;  // bitmap pixels to shape space, as given
    YLMatrix inverse; // device pixel (x, y) to bitmap position (16.16): u = a x + c y + tx
    YLCxform cxform;
    HNColorMap* colourMap; // null for an identity transform
    HNBlitter blitter;
    HNRaster* raster;
    HNBlitFn sampler;
    HNBlitFastFn fastSampler; // a canvas format's fast member, or null
    HNBitmapPixels* bitmap;   // one reference held
    uint8_t fillType;
    uint8_t smooth;
};

// Makes `style` a bitmap fill (decoding the bitmap through its hook when it has no pixels).
// A degenerate matrix, a failed allocation or an undecodable bitmap make it solid opaque blue;
// an alpha-only transform that removes all alpha makes it transparent.
void HNFillStyle_makeBitmap(HNFillStyle* style, uint8_t fillType, HNBitmapPixels* bitmap,
    const YLMatrix* bitmapMatrix, const YLMatrix* shapeMatrix, const YLCxform* cx);
// The device-to-bitmap mapping of the bitmap matrix under `shapeMatrix` (sub-pixels).
void HNFillStyleDataBitmap_makeInverse(
    HNFillStyleDataBitmap* data, const HNRaster* raster, const YLMatrix* shapeMatrix);
// Frees what a bitmap fill holds (the fill-style finaliser calls it).
void HNFillStyle_releaseBitmap(HNFillStyle* style);

// The run operations of bitmap fills on the raster's current row.
void HNFillStyle_fillLineBufBitmap(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer);
void HNFillStyle_mixLineBufBitmap(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer);
void HNFillStyle_drawLineBitmap(HNFillStyle* style, int32_t x0, int32_t x1);
void HNFillStyle_drawLineFastBitmap(HNFillStyle* style, int32_t x0, int32_t x1);
void HNFillStyle_updateRGBBitmap(HNFillStyle* style, int32_t x, int32_t y);
