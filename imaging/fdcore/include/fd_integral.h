// Integral images (with the integral of squares) of 8-bit single-channel images, the binary
// threshold, and the copy of a rectangular region into a new image.
#pragma once

#include "fd_base.h"

// The base lives in its own namespace: the face engine keeps records of the same names.
namespace fdcore {

// Squares of every 8-bit value.
extern const MLong ikmfb_af8x32fSqrTab[256];

// Sum (and square sum, when given) of an 8-bit image into 32-bit tables one column and one row
// larger; does nothing on mismatched shapes or types. Sums wrap at 32 bits.
void afIntegral(const void* source, void* sum, void* squareSum);
[[nodiscard]] MLong iafIntegralImage_8u32s_C1R(const MByte* source, MLong sourceStep, MLong* sum,
    MLong sumStep, MLong* squareSum, MLong squareSumStep, MLong width, MLong height);

// destination = value where source > threshold, else 0 (thresholds -1 to 255).
const afImage* afThreshold(
    const afImage* source, afImage* destination, MLong threshold, MLong value);

// Inclusive rectangle.
struct afRectLTRB {
    MLong left;
    MLong top;
    MLong right;
    MLong bottom;
};

// New image holding the rectangle's pixels; none when the rectangle is empty or reaches outside
// the source, or when the manager cannot supply the image.
afImage* afGetImageROI(const afImage* source, const afRectLTRB* rect, afMemManager* manager);

} // namespace fdcore
