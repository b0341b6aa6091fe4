// The feature-point pipeline: the face region as a small grey image, the eye, nose and mouth
// search on it, the four eye corners from a corner-strength analysis of each eye window, the
// eyebrow and lip points, and every point mapped back to image coordinates.
#pragma once

#include "fd_base.h"
#include "ff_records.h"

// The detector lives in its own namespace beside the detector base it builds on.
namespace facefeature {
using namespace fdcore;

// Returns 0, 2 (a none argument, a face whose left or top lies outside the image, or a face
// region under 24 x 24 pixels), 4 (no memory, or a cascade could not be built) or 6
// (cancelled). The pixel buffer holds height lines of width x bytes-per-pixel rounded up to 4.
MRESULT afDetectFeature(MHandle arena, const afFeatureModels* models, const MByte* pixels,
    MLong width, MLong height, MLong bitsPerPixel, MDWord format, const KMFB_FACEINPUT* face,
    afFeaturePoints* points, const FeatureProgress& progress, MLong ceiling);

// Grey level of pixel x of a line in an accepted format.
MLong FeatureGrey(const MByte* line, MLong x, MLong width, MDWord format);

// Weighted centroid of the strong values of a float image inside an inclusive strip, relative
// to the strip's top-left corner.
void EstimateCorners(const afImage* image, const MLong* rect, afPointT* out);

// afLogTab[i] = floor(2^20 x ln(1 + i)).
extern const MLong afLogTab[256];

} // namespace facefeature
