// Records of the face tracking engine that several of its layers share: the caller's image
// description and result record, the engine handle, the version record, the pixel-format
// codes, the search modes and the list of tracked faces with their colour-model slots.
#pragma once

#include "pixmora/face_tracking.h"
#include "quavix_types.h"

struct LutHidCascade;

// The engine handle the caller holds: three pointers in this order.
struct FaceEngineHandle {
    LutHidCascade* cascade;
    FaceEngineContext* context;
    struct TrackedFaceList* faceList;
};

// Formats accepted by the engine's initialisation (and so by the per-frame front ends).
MBool fpaf_IsFrameFormat(MLong format);
// Formats the still search accepts (it converts the others into planar 4:2:0 first).
MBool fpaf_IsStillFormat(MLong format);

// Region of the frame that a frame's search samples.
enum SearchMode : MLong {
    SEARCH_WHOLE_FRAME = 0,
    SEARCH_MID_SCALE = 1,
    SEARCH_FINE_REGION = 2,
    SEARCH_QUADRANT = 3,
    SEARCH_ROTATED_45 = 4,
};

#define AF_HIST_BINS 1331 // 11 x 11 x 11 colour bins

// Tracked faces of one engine. One 32-byte aligned arena block holds this header and, after
// it, every per-face array (maxFaces entries each) and the colour-model slots.
typedef struct TrackedFaceList {
    MLong length;  // tracked faces, 0..maxFaces
    MLong posGain; // x1024 weight of the measured position
    MLong velGain; // x1024 weight of the measured velocity
    MLong maxFaces;
    // Per face.
    MLong* width; // smoothed face width, input pixels
    FaceRect* measured;
    MLong* updateFlag; // 1 = new measurement not yet smoothed, 2 = smoothed, 0 = not measured
    MLong* widthVelocity;
    MLong* state; // 1 first measurement, > 1 established, <= 0 unused
    MLong* centreX;
    MLong* velocityX;
    MLong* centreY;
    MLong* velocityY;
    MLong (*history)[6]; // x two ago, x one ago, y two ago, y one ago, w two ago, w one ago
    FaceRect* lastOutput;
    MLong* meanShiftFrames;
    MLong* outputFlag;
    MLong* histogramSlot; // 1-based colour-model slot, 0 = none
    // Per slot (indexed by slot - 1).
    MLong* slotUsed;
    MLong (*histograms)[2][AF_HIST_BINS]; // face histogram, ratio histogram
    MLong* workHistogram;                 // AF_HIST_BINS entries of scratch
} TrackedFaceList;

// Indices into TrackedFaceList::history.
enum { HIST_X2 = 0, HIST_X1 = 1, HIST_Y2 = 2, HIST_Y1 = 3, HIST_W2 = 4, HIST_W1 = 5 };

// Allocates a face list from the arena (32-byte aligned block, arrays zeroed); 0 on failure
// or when maxFaces is below 1.
TrackedFaceList* fpaf_CreateTrackedFaceList(MHandle arena, MLong maxFaces);
// Returns the face list's block to the arena and clears the caller's pointer.
void fpaf_ReleaseTrackedFaceList(TrackedFaceList** list, MHandle arena);
