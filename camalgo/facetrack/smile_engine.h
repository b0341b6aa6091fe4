// The smile engine as the face tracking glue calls it. The smile engine of the imaging library
// is not part of this build yet, so the glue reaches it through this table of calls, which is
// empty until the engine is there: without it the glue tracks faces and reports none smiling.
#pragma once

#include "pixmora/face_tracking.h"
#include "quavix_types.h"

// Faces handed to the smile engine (caller storage for ten faces).
struct SmileInput {
    FaceRect* rects;
    MLong* orientations;
    MLong count;
};

// What the smile engine writes: smile rectangles, one flag per face, the count.
struct SmileResult {
    FaceRect* rects;
    MLong* flags;
    MLong count;
    MLong reserved;
};

struct SmileEngineCalls {
    MRESULT (*init)(MHandle arena, MHandle* engine, MLong type);
    MRESULT (*setKidsPriority)(MHandle engine, MLong priority);
    MRESULT(*detect)
    (MHandle arena, MHandle engine, const OFFSCREEN* image, const SmileInput* faces,
        SmileResult* result, MPVoid callback, MPVoid callbackData);
    MRESULT (*uninit)(MHandle arena, MHandle* engine);
};

// The calls in use (null: no smile engine); a host that has one installs it before Start.
const SmileEngineCalls* FaceTracking_SmileEngine();
void FaceTracking_InstallSmileEngine(const SmileEngineCalls* calls);
