// Image operations of the facial-feature pipeline on its grey and colour crops: nearest-
// neighbour and bilinear resizing, box-mean and Gaussian smoothing, and the smallest eigenvalue
// of the gradient covariance (a corner-strength map from 3 x 3 Sobel derivatives). Borders are
// replicated on all four sides; scratch rows come from the general allocator with the caller's
// arena handle.
#pragma once

#include "fd_base.h"

// The detector lives in its own namespace beside the detector base it builds on.
namespace facefeature {
using namespace fdcore;

// Depth code of 32-bit float images.
constexpr MDWord FF_DEPTH_32F = 32u;

// Smoothing types.
enum : MLong {
    AF_BLUR_NO_SCALE = 0,
    AF_BLUR = 1,
    AF_GAUSSIAN = 2,
    AF_MEDIAN = 3,
    AF_BILATERAL = 4
};

// Interpolation 0: nearest neighbour (any element size), else bilinear (8-bit, 1 to 4 channels).
// Source and destination have the same depth and channels; nothing happens otherwise.
void afResize(MHandle arena, const afImage* source, afImage* destination, MLong interpolation);
void iafResize_NN_8u_C1R(const MByte* source, MLong sourceStep, MLong sourceWidth,
    MLong sourceHeight, MByte* destination, MLong destinationStep, MLong destinationWidth,
    MLong destinationHeight, MLong elementSize, MHandle arena);
// Bilinear resize of 8-bit rows of c channels.
void iafResize_Bilinear_8u_CnR(const MByte* source, MLong sourceStep, MLong sourceWidth,
    MLong sourceHeight, MByte* destination, MLong destinationStep, MLong destinationWidth,
    MLong destinationHeight, MLong channels, MHandle arena);

// Smoothing: type 1 box mean (8-bit or float), type 0 unscaled box sum (float), type 2 Gaussian
// (float); size1 x size2 kernel (size2 0 means size1). Source and destination may be the same
// image. Other combinations leave the destination as it was.
void afSmooth(MHandle arena, const afImage* source, afImage* destination, MLong type, MLong size1,
    MLong size2);

// Smallest eigenvalue of the gradient covariance over blockSize x blockSize windows with Sobel
// derivatives of the aperture (3 here) into a float image of the source's size.
void afCornerMinEigenVal(
    MHandle arena, const afImage* source, afImage* destination, MLong blockSize, MLong aperture);

// Minimum and maximum of a float image over an inclusive rectangle (x0, y0, x1, y1), or the
// whole image when rect is none; ties keep the first in row order. An empty rectangle gives the
// largest float as minimum and its negative as maximum.
void afLocMaxMin(const afImage* image, const MLong* rect, double* minimum, double* maximum,
    afPointT* minimumAt, afPointT* maximumAt);

// Pixel accessors of 8-bit and float images.
inline MByte* ffRow(const afImage* image, MLong y)
{
    return image->pixels + static_cast<intptr_t>(y) * image->rowBytes;
}
inline float* ffRowF(const afImage* image, MLong y)
{
    return reinterpret_cast<float*>(ffRow(image, y));
}

} // namespace facefeature
