// Exported interface of the face tracking engine of the imaging library: the records that cross
// the boundary, the pixel-format codes and the engine's functions. The engine works inside an
// arena that the caller built over its own buffer (MMemMgrCreate) and never logs.
#pragma once

#include "quavix_types.h"

struct FaceEngineContext;
// Opaque engine handle.
struct FaceEngineHandle;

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

// Result callback: called with the updated result as soon as the first faces of a detection
// frame are known; its return is ignored.
typedef MLong (*FaceResultCallback)(FaceDetectResult* result, MPVoid param, FaceEngineContext* ctx);
// Abort callback: called with (0, parameter) between scales or faces; nonzero stops the pass.
typedef MLong (*FaceAbortCallback)(MLong reserved, MPVoid param);

QUAVIX_STATUS_API MRESULT KMFPAF_InitialFaceEngine(MHandle arena, const FaceImageInfo* imageInfo,
    FaceDetectResult* result, FaceEngineHandle** handleOut, MLong orientationMode, MLong faceScale,
    MLong maxFaces);
QUAVIX_STATUS_API MRESULT KMFPAF_UninitialFaceEngine(
    MHandle arena, FaceEngineHandle** handlePtr, FaceRect** rectsPtr);
QUAVIX_STATUS_API MRESULT KMFPAF_FaceFeatureDetect(MHandle arena, FaceEngineHandle* handle,
    const MByte* pixels, FaceDetectResult* result, MLong orientation,
    FaceResultCallback resultCallback, MPVoid resultParam, FaceAbortCallback abortCallback,
    MPVoid abortParam);
QUAVIX_STATUS_API MRESULT KMFPAF_StillImageFaceDetection(MHandle arena, FaceEngineHandle* handle,
    const MByte* pixels, FaceDetectResult* result, const FaceImageInfo* stillInfo,
    FaceResultCallback resultCallback, MPVoid resultParam, FaceAbortCallback abortCallback,
    MPVoid abortParam);
QUAVIX_STATUS_API MRESULT KMFPAF_SetFaceOutPriority(FaceEngineHandle* handle, MLong priority);
QUAVIX_STATUS_API MRESULT KMFPAF_SetFaceOutNumber(FaceEngineHandle* handle, MLong number);
QUAVIX_STATUS_API MRESULT KMFPAF_SetTrackingFrameNumber(FaceEngineHandle* handle, MLong number);
QUAVIX_STATUS_API MRESULT KMFPAF_TuneRectangleStability(FaceEngineHandle* handle, MLong stability);
QUAVIX_STATUS_API MRESULT KMFPAF_EnableFaceTracking(FaceEngineHandle* handle, MLong enable);
QUAVIX_STATUS_API MRESULT KMFPAF_SetProcessArea(FaceEngineHandle* handle, const MLong* area);
QUAVIX_STATUS_API MRESULT KMFPAF_UpdateBufferSignaled(FaceEngineHandle* handle);

// Version record of the engine (static).
QUAVIX_API const FaceTrackingVersion* Pixmora_Face_Tracking_GetVersion(void);
