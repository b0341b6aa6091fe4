// The layer between the eye, nose and mouth searches and the cascade detector (building a
// cascade from a model, running it with the step of the mode and keeping the two strongest
// detections), and the band response map of dark horizontal bands with its histogram
// binarisation.
#pragma once

#include "fd_base.h"
#include "ff_cascade.h"

// The detector lives in its own namespace beside the detector base it builds on.
namespace facefeature {
using namespace fdcore;

// Detection rectangle: right = x + width, bottom = y + height.
struct FeatureBox {
    MLong left, top, right, bottom;
};

FeatureCascade* LoadModel(MHandle arena, const MByte* model);
// Up to two rectangles ranked by neighbour count; the count kept, negated when only best-window
// guesses were returned; 0 when nothing was found or memory ran out.
MLong DetectObject(
    MHandle arena, const afImage* image, FeatureCascade* cascade, FeatureBox rects[2], MLong mode);

// Map of how strongly each pixel sits in the middle of a dark horizontal band (orientation 1,
// half width h, half height v), scaled to 0..254. integral: none (the map builds its own).
void GetHaarEdgeMap(const afImage* source, const afImage* integral, afImage* destination,
    afMemManager* work, MLong orientation, MLong h, MLong v);
// 255 where the source lies above the level that fraction of the pixels reach, else 0.
void BinarizationHist(
    const afImage* source, afImage* destination, afMemManager* work, double fraction);

} // namespace facefeature
