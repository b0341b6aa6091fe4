// Multi-scale face detection drivers: one detection pass over the prepared detection image in
// one orientation — which scales are searched in which order and where, when to stop, and what
// happens when nothing is found (mean-shift tracking, orientation change).
#pragma once

#include "af_storage.h"
#include "face_cascade.h"
#include "face_group.h"
#include "face_records.h"
#include "face_setup.h"

// The drivers return 0, or MERR_NO_MEMORY when the storage, a sequence or the scale index array
// cannot be had. orientation: 1 upright (also upside down on the flipped image), 2 or 3.
MRESULT fpaf_afHaarDetectObjects(MHandle arena, TrackedFaceList* list, FaceEngineContext* ctx,
    LutHidCascade* cascade, FaceDetectResult* result, afMemStorage* storage, MLong orientation,
    FaceResultCallback resultCallback, MPVoid resultParam, FaceAbortCallback abortCallback,
    MPVoid abortParam);
MRESULT fpaf_afHaarDetectObjects_TwoScale(MHandle arena, TrackedFaceList* list,
    FaceEngineContext* ctx, LutHidCascade* cascade, FaceDetectResult* result, afMemStorage* storage,
    MLong orientation, FaceResultCallback resultCallback, MPVoid resultParam,
    FaceAbortCallback abortCallback, MPVoid abortParam);
MRESULT fpaf_afHaarDetectObjects_FineScale(MHandle arena, TrackedFaceList* list,
    FaceEngineContext* ctx, LutHidCascade* cascade, FaceDetectResult* result, afMemStorage* storage,
    MLong orientation, FaceResultCallback resultCallback, MPVoid resultParam,
    FaceAbortCallback abortCallback, MPVoid abortParam);
MRESULT fpaf_LocalFaceDetect(MHandle arena, TrackedFaceList* list, FaceEngineContext* ctx,
    LutHidCascade* cascade, FaceDetectResult* result, afMemStorage* storage, MLong orientation,
    FaceResultCallback resultCallback, MPVoid resultParam, FaceAbortCallback abortCallback,
    MPVoid abortParam);

// Start scale of a pass: the largest power of 1.2 below (min(d, G) - 1) / window, with its
// index; *index < 0 when no scale fits.
double fpaf_StartScale(const LutHidCascade* cascade, MLong detW, MLong detH, MLong* index);
// Index of the scale nearest to size / window, walking down from the start scale.
MLong fpaf_NearestScaleIndex(
    const LutHidCascade* cascade, double startScale, MLong startIndex, double size);
