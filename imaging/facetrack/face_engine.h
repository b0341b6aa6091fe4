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
