// The face tracking engine's exported interface and its per-frame machinery: the detection pass
// (integral images, detector choice, orientation cycling, dark mode), the per-frame driver
// (detection and tracking frames, search regions, face size classes) and the exhaustive still
// search.
#pragma once

#include "face_detect.h"
#include "face_records.h"

struct afImage;

// Log stretch of an 8-bit image in place (scratch: at least 256 int32). When sum is given it
// receives the sum of the visited pixels before the stretch.
void LogTransform(afImage* image, MLong* scratch, int64_t* sum = nullptr);
// Copies the mask upside down (in place) and writes the detection image upside down into flip.
void FlipYandMask(const afImage* detection, afImage* mask, afImage* flip);

// One frame's detection or tracking pass after the front end.
MRESULT DetectFace(MHandle arena, FaceEngineHandle* handle, FaceEngineContext* ctx,
    TrackedFaceList* list, FaceDetectResult* result, FaceResultCallback resultCallback,
    MPVoid resultParam, FaceAbortCallback abortCallback, MPVoid abortParam);
// The per-frame driver.
MRESULT afDetectFaceAndFeature(MHandle arena, FaceEngineHandle* handle, const MByte* pixels,
    FaceDetectResult* result, MLong orientation, FaceResultCallback resultCallback,
    MPVoid resultParam, FaceAbortCallback abortCallback, MPVoid abortParam);

QUAVIX_API MRESULT KMFPAF_InitialFaceEngine(MHandle arena, const FaceImageInfo* imageInfo,
    FaceDetectResult* result, FaceEngineHandle** handleOut, MLong orientationMode, MLong faceScale,
    MLong maxFaces);
QUAVIX_API MRESULT KMFPAF_UninitialFaceEngine(
    MHandle arena, FaceEngineHandle** handlePtr, FaceRect** rectsPtr);
QUAVIX_API MRESULT KMFPAF_FaceFeatureDetect(MHandle arena, FaceEngineHandle* handle,
    const MByte* pixels, FaceDetectResult* result, MLong orientation,
    FaceResultCallback resultCallback, MPVoid resultParam, FaceAbortCallback abortCallback,
    MPVoid abortParam);
QUAVIX_API MRESULT KMFPAF_StillImageFaceDetection(MHandle arena, FaceEngineHandle* handle,
    const MByte* pixels, FaceDetectResult* result, const FaceImageInfo* stillInfo,
    FaceResultCallback resultCallback, MPVoid resultParam, FaceAbortCallback abortCallback,
    MPVoid abortParam);
QUAVIX_API MRESULT KMFPAF_SetFaceOutPriority(FaceEngineHandle* handle, MLong priority);
QUAVIX_API MRESULT KMFPAF_SetFaceOutNumber(FaceEngineHandle* handle, MLong number);
QUAVIX_API MRESULT KMFPAF_SetTrackingFrameNumber(FaceEngineHandle* handle, MLong number);
QUAVIX_API MRESULT KMFPAF_TuneRectangleStability(FaceEngineHandle* handle, MLong stability);
QUAVIX_API MRESULT KMFPAF_EnableFaceTracking(FaceEngineHandle* handle, MLong enable);
QUAVIX_API MRESULT KMFPAF_SetProcessArea(FaceEngineHandle* handle, const MLong* area);
QUAVIX_API MRESULT KMFPAF_UpdateBufferSignaled(FaceEngineHandle* handle);
