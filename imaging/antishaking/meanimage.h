// Local-mean images and chroma line packing of the colour-transfer toolkit.
#pragma once

#include "resample.h"

// 3 x 3 box mean of a 4:4:4 image (Cr, Cb, Y) into packed 4:2:2 (Cb, Y0, Cr, Y1) of the same
// size; nothing is written when the work block cannot be had.
QUAVIX_API void calcMeanImage(
    MHandle arena, const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst);
// Per pixel pair: word 0 = (Cr sums high, Cb sums low) of both pixels' 3-pixel windows; word 1 =
// (second pixel's 3-pixel Y sum high, first pixel's low).
QUAVIX_API void calcMeanHorizontal(const MByte* line, MLong* pairs, MLong width);
QUAVIX_API void calcMeanVertical(MByte* out, MLong* const rows[3], MLong width, MLong rowWords);
QUAVIX_API void YCbCr420Planar2PackedUV_OneLine(
    MLong width, MByte* line, const MByte* cb, const MByte* cr);
QUAVIX_API void YCbCr420Packed2PlanarUV_OneLine(
    MLong width, const MByte* line, MByte* cb, MByte* cr);
