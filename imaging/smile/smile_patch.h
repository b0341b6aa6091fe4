// Mouth patch extraction: a region of the caller's frame, turned so that the mouth stands
// upright, resampled bilinearly into an 8-bit luminance image, for every pixel format the smile
// engine accepts. Also the histogram comparison of two image regions.
#pragma once

#include "fd_base.h"

namespace smile {

using namespace fdcore;

// True when the frame's record describes a plane the extraction can read: a pixel pointer and
// line bytes holding a whole row of the format's luminance plane. Formats without a conversion
// (7, 17 to 20) need only a positive size.
bool SmileFrameReadable(const OFFSCREEN* image);

// Resamples the region (x0, y0, w, h) of the image into the destination (orientation 1 upright,
// 2 mouth toward the right of the region, 3 toward the left). Samples never leave the image: a
// neighbour beyond the region or the image is replaced by the sample's own pixel. Formats
// without a conversion clear the destination; an unreadable record leaves it cleared too.
void afCvtSizeColor(afImage* destination, MLong x0, MLong y0, MLong w, MLong h,
    const OFFSCREEN* image, MLong mirror, MLong orientation);

// Largest ratio of histogram A's bins to histogram B's (32 bins, the last one ignored) over two
// packed regions (x, y, width, height in bytes 0 to 3) of rows starting at the given pixels.
MLong ImageDivide_1d(const MByte* imageA, const MByte* imageB, MLong unused1, MLong unused2,
    MLong lineBytes, MDWord regionA, MDWord regionB);

} // namespace smile
