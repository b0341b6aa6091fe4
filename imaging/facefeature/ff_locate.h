// Eye, nose and mouth search on the grey face image: the eye band clustered into two blobs and
// confirmed by the eye cascade, the nose below the eyes with its geometric fallback, the mouth
// with the mouth cascade, and the mouth corners traced on band maps of the mouth region.
#pragma once

#include "fd_base.h"
#include "ff_records.h"
#include "ff_search.h"

// The detector lives in its own namespace beside the detector base it builds on.
namespace facefeature {
using namespace fdcore;

// P15 to P17 from the eye centres in P0 and P7; the signed count of the nose search (0: the
// geometric fallback was used).
MLong DetectNose(MHandle arena, FeatureCascade* nose, const afImage* grey, afFeaturePoints* pts);
// P18, P8 and P10; the mouth box is inclusive (meaningful when mouthCount > 0).
void EstimateMouthCorner(MHandle arena, const afImage* grey, afFeaturePoints* pts, MLong mouthCount,
    MLong noseCount, MLong left, MLong top, MLong right, MLong bottom);
// P0 and P7 (eye centres), P15 to P17, P18, P8, P10. Returns 0, 4 (a cascade could not be
// built) or 6 (cancelled at the progress report c x 3 / 4).
MRESULT DetectEyeNoseMouth(MHandle arena, const afFeatureModels* models, const afImage* grey,
    afFeaturePoints* pts, MLong extraRows, const FeatureProgress& progress, MLong ceiling);

// Crop of the inclusive rectangle resized to dw x dh (interpolation 0 nearest, else
// bilinear), in the manager; none when the rectangle is empty, outside the image or the manager
// is full.
afImage* CropResize(MHandle arena, afMemManager* work, const afImage* image, MLong left, MLong top,
    MLong right, MLong bottom, MLong dw, MLong dh, MLong interpolation);

} // namespace facefeature
