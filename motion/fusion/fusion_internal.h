// State shared by the fusion modules and their tests.
#ifndef QXR_FUSION_INTERNAL_H
#define QXR_FUSION_INTERNAL_H

#include "qxr_fusion.h"

extern int32_t compassFusionData; // ms timer of the compass state machine
extern float g_motionAmount;
extern float angThresh;

struct NoMotionWindow {
    int32_t prevAcc[3];
    int32_t prevMag[3];
    int64_t gyroSum[3];
    int32_t gyroSumCount;
    float maxAngle;
    int32_t errTime;
    int32_t bigAngleCount;
    int32_t resetCount;
};
extern NoMotionWindow g_windows[2];

// Rotates a raw chip vector into the body frame by a 2.30 matrix (64-bit products).
void chip_to_body(const int32_t matrix[9], const int32_t raw[3], int64_t out[3]);

#endif
