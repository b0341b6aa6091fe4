// Chin and cheek contour points of the facial-feature detector: colour crops converted to
// luma/chroma pixels, central-difference gradients, radial gradient maps around a centre inside
// the face, the chin on the strongest edge below the mouth and the cheek points on the contour
// at mouth height, chosen among candidate edges by a power-curve fit from the chin.
#pragma once

#include "fd_base.h"
#include "ff_records.h"

// The detector lives in its own namespace beside the detector base it builds on.
namespace facefeature {
using namespace fdcore;

// 3-byte pixels (Y, Cr, Cb) of an inclusive rectangle (none: the whole image) of BGR bytes (24
// bits a pixel) or 5-6-5 words (16); none for other depths or without work memory. Rows of
// ((x1 - x0 + 2) x 3) bytes rounded down to 4.
MByte* rgb2YCbCr(const MByte* pixels, MLong width, MLong height, MLong bitsPerPixel,
    const MLong* rect, afMemManager* work);
// 3-byte pixels (Y, Cb, Cr) of a rectangle of Y0 Cb Y1 Cr pairs (16 bits a pixel only).
MByte* GetYCbCrROI(const MByte* pixels, MLong width, MLong height, MLong bitsPerPixel,
    const MLong* rect, afMemManager* work);
// Central differences with step s over the interior: (width - 2s) x (height - 2s) planes.
void afComputeGradientMap(
    const MShort* plane, MShort* gx, MShort* gy, MLong width, MLong height, MLong s);
// Radial test of every pixel (either direction); the largest value written.
MLong CalculateScaleGradientWithoutDiret(MLong width, MLong height, MLong cx, MLong cy, MLong k,
    const MShort* gx, const MShort* gy, MShort* out);
// Radial map around (cx, cy): pointing set, the second gradients towards the centre only; else
// the two maps combined on the first one's scale.
void afGradientFilter(MHandle arena, const MShort* gx1, const MShort* gy1, const MShort* gx2,
    const MShort* gy2, MShort* out, MLong cx, MLong cy, MLong width, MLong height, MLong pointing,
    afMemManager* work);

// P14, then P12 and P13 on a crop of the image in its own format (rows of width x bytes per
// pixel rounded up to 4); faceLeft and faceRight are the face's edges in crop columns. Returns
// 0, 4 (no work memory) or 6 (cancelled at a progress report: 91, 95, 100).
MRESULT ChinCheekRefine(MHandle arena, const MByte* crop, MLong width, MLong height, MDWord format,
    MLong faceLeft, MLong faceRight, afFeaturePoints* points, const FeatureProgress& progress);

} // namespace facefeature
