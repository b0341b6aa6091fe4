// After the searches of a detection pass: lets every tracked face that the pass did not measure
// take the best single hit inside it (or follows it by mean shift), starts new faces from the
// remaining single hits, puts left-over faces into a full list by output priority, and drops
// border faces tracked too long in dark mode.
#pragma once

#include "af_storage.h"
#include "face_records.h"
#include "face_setup.h"

MLong PostProcess_callbackbased(
    MHandle arena, afSeq* raw, afSeq* spare, TrackedFaceList* list, FaceEngineContext* ctx);
void OutputOrderedFaceList(afSeq* merged, TrackedFaceList* list, FaceEngineContext* ctx);
void fpaf_PostProcessDarkMode(TrackedFaceList* list, FaceEngineContext* ctx);
