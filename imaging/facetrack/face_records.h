// Records of the face tracking engine that several of its layers share: the caller's image
// description and result record, the engine handle, the version record, the pixel-format
// codes, the search modes and the list of tracked faces with their colour-model slots.
#pragma once

#include "quavix_types.h"

struct LutHidCascade;
struct FaceEngineContext;

// Caller's description of a frame (initialisation and still search).
typedef struct {
    MLong width;     // pixels
    MLong height;    // rows
    MLong format;    // PixelArrayFormat code
    MLong lineBytes; // bytes from one row of the first plane to the next
} FaceImageInfo;
static_assert(sizeof(FaceImageInfo) == 16);

// Inclusive rectangle in input-frame pixels (width = right - left + 1).
typedef struct {
    MLong left;
    MLong top;
    MLong right;
    MLong bottom;
} FaceRect;
static_assert(sizeof(FaceRect) == 16);

// Caller's result record; the engine keeps a pointer to it until release.
typedef struct {
    FaceRect* rects;   // maxFaces rectangles from the arena, set at initialisation
    MLong count;       // faces reported by the last call
    MLong orientation; // 1..4, see FaceOrientation
} FaceDetectResult;

// A detection of the face searches, in input pixels (region re-detection: detection pixels).
// While a pass runs, a raw hit's height is its group tag: 0 ungrouped, > 0 group, -1 merged.
typedef struct FaceCandidate {
    MLong confidence;
    MLong x;
    MLong y;
    MLong width;
    MLong height;
    MLong neighbours;
} FaceCandidate;
static_assert(sizeof(FaceCandidate) == 24);

// Which way the chin points in the frame.
enum FaceOrientation : MLong {
    FACE_ORIENT_UP = 1,    // chin down: upright face
    FACE_ORIENT_RIGHT = 2, // chin toward +x
    FACE_ORIENT_LEFT = 3,  // chin toward -x
    FACE_ORIENT_DOWN = 4,  // chin up: face upside down
};

// Opaque engine handle held by the caller: three pointers in this order.
typedef struct {
    LutHidCascade* cascade;
    FaceEngineContext* context;
    struct TrackedFaceList* faceList;
} FaceEngineHandle;

// Version record returned by the engine's version call.
typedef struct {
    MLong major;
    MLong minor;
    MLong build;
    MLong revision;
    const char* version;
    const char* buildDate;
    const char* copyright;
} FaceTrackingVersion;

// Pixel-format codes of the face engine (PixelArrayFormat).
enum PixelArrayFormat : MLong {
    PAF_B8G8R8 = 1,
    PAF_B5G6R5 = 2,
    PAF_YUV422 = 4,
    PAF_YUV420 = 5,
    PAF_R5G6B5 = 6,
    PAF_UYV422 = 8,
    PAF_P8YUV422 = 9,
    PAF_LPYUV420 = 10,
    PAF_LPYIUV420 = 11,
    PAF_PYUV422 = 13,
    PAF_VYU422 = 14,
    PAF_YV12 = 15,
    PAF_R8G8B8 = 17,
    PAF_NEGUYV422 = 18,
    PAF_B8G8R8A8 = 21,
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

// Bytes of one face list for maxFaces faces (header and arrays).
MLong fpaf_TrackedFaceListSize(MLong maxFaces);
// Allocates a face list from the arena (32-byte aligned block, arrays zeroed); 0 on failure
// or when maxFaces is below 1.
TrackedFaceList* fpaf_CreateTrackedFaceList(MHandle arena, MLong maxFaces);
// Returns the face list's block to the arena and clears the caller's pointer.
void fpaf_ReleaseTrackedFaceList(TrackedFaceList** list, MHandle arena);

// Version record of the engine (static).
QUAVIX_API const FaceTrackingVersion* Pixmora_Face_Tracking_GetVersion(void);
