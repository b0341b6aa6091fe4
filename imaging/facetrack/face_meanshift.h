// Mean-shift face tracking: follows a tracked face that no detection found by the colours of
// its model (back projection of the ratio table, at most five centroid moves), accepts the new
// place only when the colours still match and no measured face is covered, and compacts the
// face list after a pass.
#pragma once

#include "af_memory.h"
#include "face_records.h"
#include "face_setup.h"

// Frame limits of meanShiftFrames beyond which a face is no longer followed.
#define AF_MEANSHIFT_LIMIT_CONFIRMED 1073741822
#define AF_MEANSHIFT_LIMIT_UNCONFIRMED 536870911

// Tracks every face of the list and compacts it.
void afTrackAllFacesMeanshift(TrackedFaceList* list, FaceEngineContext* ctx);
// Mean shift of one face; rect in detection pixels, replaced in place when the face moves;
// model is the face's 2 x 1331 slot. 1 kept, 0 lost.
MLong afTrackFaceMeanshift_FineScale(
    TrackedFaceList* list, FaceRect* rect, const MLong* model, FaceEngineContext* ctx);
// 0 when rect (detection pixels, the new place of face index) covers a face measured in this
// frame by more than a third of its own area, else 1.
MLong isValidShift_callbackbased_FineScale(
    const FaceRect* rect, const TrackedFaceList* list, MLong index, const FaceEngineContext* ctx);
void afGetBackProject(const FaceRect* rect, afImage* dst, const MLong* ratio, const afImage* u,
    const afImage* v, const afImage* y);
void afGetBackProject_DARKMODE(const FaceRect* rect, afImage* dst, const MLong* ratio,
    const afImage* u, const afImage* v, const afImage* y);
void afMoments_00_10_01(
    const afImage* image, const FaceRect* rect, MLong* m00, MLong* m10, MLong* m01);
// Compaction: keeps the entries whose update flag is set, moving the last kept entries into
// the holes (order not kept); colour models stay in their slots.
void MoveTrackHist(TrackedFaceList* list, FaceEngineContext* ctx);
// Normal-bin histogram of rect read from one contiguous I420 buffer (Y, then U, then V), added
// to the 1331 bins: every pixel with fine set, else every second column of every second row.
// Exported for callers of the library; the engine itself does not use it.
extern "C" ZJX_EXPORT void fpaf_afGetRectHistogram_FineScale(
    const FaceRect* rect, MLong* histogram, const afImage* image, MLong fine);

// The per-face step shared by the trackers: follows face i (not measured in this frame) by mean
// shift and updates it (update flag, counters, velocities on the second hit, history, new
// rectangle), or drops it. 1 when kept.
MLong fpaf_MeanshiftFace(TrackedFaceList* list, FaceEngineContext* ctx, MLong i);
// Drops face i: counters and output flag cleared, its colour-model slot freed.
void fpaf_DropFace(TrackedFaceList* list, MLong i);
