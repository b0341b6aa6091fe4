// The smile engine as the face tracking glue calls it: a table of calls that holds the imaging
// library's smile engine (KSSD_*). Tests may install a stand-in, or none, in which case the glue
// tracks faces and reports none smiling.
#pragma once

#include "pixmora/face_tracking.h"
#include "pixmora/smile_detection.h"
#include "quavix_types.h"

// Faces handed to the smile engine (caller storage for ten faces).
typedef SmileFaceList SmileInput;

struct SmileEngineCalls {
    MRESULT (*init)(MHandle arena, MHandle* engine, MLong type);
    MRESULT (*setKidsPriority)(MHandle engine, MLong priority);
    MRESULT(*detect)
    (MHandle arena, MHandle engine, const OFFSCREEN* image, const SmileInput* faces,
        SmileResult* result, SmileCallback callback, MPVoid callbackData);
    MRESULT (*uninit)(MHandle arena, MHandle* engine);
};

// The calls in use (null: no smile engine): the library's engine.
const SmileEngineCalls* FaceTracking_SmileEngine();
