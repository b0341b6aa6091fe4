// Window scans of the face detector at one scale (central region, outer bands, two adjacent
// scales at once), the cascade evaluation of the collected candidates with grouping and
// association of every hit, and the re-detection of one tracked face around its last place.
#pragma once

#include "af_storage.h"
#include "face_cascade.h"
#include "face_classify.h"
#include "face_group.h"
#include "face_records.h"
#include "face_setup.h"

// Window side, position step (1/1024 pixel) of a scale u for a cascade window ww.
MLong fpaf_ScanWindow(const LutHidCascade* cascade, double u);
MLong fpaf_ScanStep(double u);

// Scans return 1 when the caller may stop its scale loop, else 0.
MLong SearchLoopBasingonFeature_center1(LutHidCascade* cascade, FaceEngineContext* ctx, double u,
    MLong i, const MLong* trackScales, MLong minTrackScale, MHandle arena, afSeq* raw,
    afSeq* merged, afSeq* spare, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam);
MLong SearchLoopBasingonFeature_center23(LutHidCascade* cascade, FaceEngineContext* ctx, double u,
    MLong i, const MLong* trackScales, MLong minTrackScale, MHandle arena, afSeq* raw,
    afSeq* merged, afSeq* spare, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam, MLong orientation);
MLong SearchLoopBasingonFeature_around1(LutHidCascade* cascade, FaceEngineContext* ctx, double u,
    MLong i, const MLong* trackScales, MLong minTrackScale, MHandle arena, afSeq* raw,
    afSeq* merged, afSeq* spare, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam);
MLong SearchLoopBasingonFeature_around23(LutHidCascade* cascade, FaceEngineContext* ctx, double u,
    MLong i, const MLong* trackScales, MLong minTrackScale, MHandle arena, afSeq* raw,
    afSeq* merged, afSeq* spare, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam, MLong orientation);
MLong TwoScaleSearching_center1(LutHidCascade* cascade, FaceEngineContext* ctx, double u, MLong i,
    const MLong* trackScales, MHandle arena, afSeq* raw, afSeq* merged, afSeq* spare,
    TrackedFaceList* list, FaceDetectResult* result, FaceResultCallback resultCallback,
    MPVoid resultParam);
MLong TwoScaleSearching_center23(LutHidCascade* cascade, FaceEngineContext* ctx, double u, MLong i,
    const MLong* trackScales, MHandle arena, afSeq* raw, afSeq* merged, afSeq* spare,
    TrackedFaceList* list, FaceDetectResult* result, FaceResultCallback resultCallback,
    MPVoid resultParam, MLong orientation);

// Cascade evaluation of n candidates of window t at scale index i; returns the last association
// result. skip: candidates closer than this to a window rejected early are not evaluated.
MLong FaceBasedSearching(MHandle arena, LutHidCascade* cascade, WindowCandidate* candidates,
    MLong n, afSeq* raw, afSeq* merged, afSeq* spare, MLong t, MLong i, MLong skip,
    FaceEngineContext* ctx, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam);
MLong FaceBasedSearching23(MHandle arena, LutHidCascade* cascade, WindowCandidate* candidates,
    MLong n, afSeq* raw, afSeq* merged, afSeq* spare, MLong t, MLong i, MLong skip,
    FaceEngineContext* ctx, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam, MLong orientation);
// Two-scale evaluation: the large window (windows[0]) at index i, the concentric small one
// (windows[1]) at i + 1 when the large one passed or failed late.
MLong FineSearching_2scales(MHandle arena, LutHidCascade* cascade, WindowCandidate* candidates,
    MLong n, afSeq* raw, afSeq* merged, afSeq* spare, const MLong windows[2], MLong i,
    FaceEngineContext* ctx, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam);
MLong FineSearching_2scales23(MHandle arena, LutHidCascade* cascade, WindowCandidate* candidates,
    MLong n, afSeq* raw, afSeq* merged, afSeq* spare, const MLong windows[2], MLong i,
    MLong orientation, FaceEngineContext* ctx, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam);

// Re-detects tracked face `face` around centre (xd, yd), size sd (detection pixels); scratch is
// an empty FaceCandidate sequence and is left empty.
void DetectFaceinRegion(LutHidCascade* cascade, FaceEngineContext* ctx, TrackedFaceList* list,
    afSeq* scratch, MHandle arena, MLong orientation, MLong xd, MLong yd, MLong sd, MLong face);
