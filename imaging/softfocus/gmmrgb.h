// Colour mixture model of the soft focus segmentation: up to 255 three-dimensional Gaussians over
// B, G, R samples, fitted by a fixed-seed k-means (the same samples always give the same model),
// stored in fixed point scaled by 4096 in a parameter block its users provide.
#pragma once

#include "quavix_types.h"

class ZJX_EXPORT CGmmRgb {
public:
    MLong m_lCompNum;   // requested components before KMeans2, kept ones after
    MLong m_lSampleNum; // samples of three bytes each
    MByte* m_pSamples;
    MLong* m_plLogWeight; // 4096 ln(share), per component
    MLong* m_plLogDet;    // 4096 ln(covariance determinant)
    MLong* m_plMean;      // three per component
    MLong* m_plInvCov;    // nine per component, times 4096
    MHandle m_hMem;

    // 0, 2 for a requested count outside 1..255, 4 when the arena is exhausted.
    [[nodiscard]] MRESULT KMeans2();
};

// Energy of colour (b, g, r) under the model: the smallest component term, scaled down by 4096;
// 262144 for a model without components.
MLong ksfGmmEnergy(const CGmmRgb& model, MLong b, MLong g, MLong r);
