// Luma lightening of the anti-shaking toolkit: a 256-byte luma mapping chosen from a level pair
// or a strength and applied in place to the luma bytes of the toolkit's images.
#pragma once

#include "resample.h"

QUAVIX_API void GetGammaTableYCbCr422Planar(MByte* table, MDWord levels, MByte* scratch);
QUAVIX_API void LightenImagesYCbCr422(
    RESAMPLE_OFFSCREEN* image, RESAMPLE_OFFSCREEN* small, MDWord levels, MByte* buffer);
QUAVIX_API void LightenOneImageYCbCr422(
    MByte* first, MLong lines, MLong lineBytes, const MByte* table);
QUAVIX_API void LightenImagesYCbCr422Planar(
    RESAMPLE_OFFSCREEN* image, RESAMPLE_OFFSCREEN* small, MDWord levels, MByte* buffer);
QUAVIX_API void LightenOneImageYCbCr422Planar(
    MByte* first, MLong lines, MLong lineBytes, const MByte* table);
QUAVIX_API void LightenOneImageYCbCr422Planar_OneLine(
    MByte* line, MByte* buffer, MLong bytes, const MByte* table);
QUAVIX_API void LightenOneImageYCbCr422Planar_TwoLine(
    MByte* first, MLong bytes, const MByte* table);
QUAVIX_API void LightenImagesYCbCr422Planar_Optimize(
    RESAMPLE_OFFSCREEN* image, RESAMPLE_OFFSCREEN* small, const MByte* table);
QUAVIX_API void LightenImagesYCbCr420LP(
    RESAMPLE_OFFSCREEN* image, RESAMPLE_OFFSCREEN* small, MLong strength, MByte* buffer);
