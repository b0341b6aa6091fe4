// Glue of the face tracking algorithm over the face engine of the imaging library: preview
// faces tracked on every frame (with smile detection when a smile engine is present) and
// published as one face array under a lock, and faces detected once per still into an array
// that the caller owns.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "algo_records.h"
#include "pixmora/face_tracking.h"
#include "smile_engine.h"
#include "zjx/base/export.h"

struct FaceTracking_Context {
    void* workBuffer;
    MHandle arena;
    FaceEngineHandle* faceEngine;
    FaceImageInfo frame;
    FaceDetectResult faceRes;
    MHandle smileEngine;
    SmileResult smileRes;
    FaceArray published;
    int32_t enable;
    int32_t started;
    int32_t orientPriority;
    int32_t outputPriority;
    int32_t frameNumber;
    int32_t stability;
    int32_t nFaceScale;
    int32_t nMaxFaces;
    int32_t smileDetection;
    int32_t kidsPriority;
    pthread_mutex_t lock;
    int32_t previewWidth;
    int32_t previewHeight;
};

struct FaceDetect_Context {
    void* workBuffer;
    MHandle arena;
    FaceEngineHandle* faceEngine;
    FaceImageInfo frame;
    FaceDetectResult faceRes;
    int32_t nEnable;
    int32_t eOrientPriority;
    int32_t eOutputPriority;
    int32_t nFaceScale;
    int32_t nMaxFaces;
};

// The face engine's arena. On the phone 1,500,000 bytes hold it; this build's face cascade
// carries host-width pointers and its per-scale tables, and a 640 x 480 engine needs about
// 3.5 MB, so the arena is sized for that.
constexpr int32_t kFaceTrackingBufferBytes = 4000000;

extern "C" {
ZJX_EXPORT int32_t FaceTracking_Create(void** handle);
ZJX_EXPORT int32_t FaceTracking_Destroy(void* handle);
ZJX_EXPORT int32_t FaceTracking_SetConfig(void* handle, int32_t previewWidth, int32_t previewHeight,
    int32_t enable, int32_t orientPriority, int32_t outputPriority, int32_t frameNumber,
    int32_t stability, int32_t nFaceScale, int32_t nMaxFaces, int32_t smileDetection,
    int32_t kidsPriority);
ZJX_EXPORT int32_t FaceTracking_GetConfig(void* handle, int32_t* enable, int32_t* orientPriority,
    int32_t* outputPriority, int32_t* frameNumber, int32_t* stability, int32_t* nFaceScale,
    int32_t* nMaxFaces, int32_t* smileDetection, int32_t* kidsPriority);
ZJX_EXPORT int32_t FaceTracking_ResetConfig(FaceTracking_Context* ctx);
ZJX_EXPORT int32_t FaceTracking_Start(void* handle);
ZJX_EXPORT int32_t FaceTracking_ApplySettings(FaceTracking_Context* ctx);
ZJX_EXPORT int32_t FaceTracking_Stop(void* handle);
ZJX_EXPORT int32_t FaceTracking_DetectFaces(void* handle, const uint8_t* frame);
ZJX_EXPORT void FaceTracking_GetFaces(void* handle, FaceArray* out, int32_t clear);
ZJX_EXPORT int32_t FaceTracking_PopulateFaceRes(
    FaceTracking_Context* ctx, const FaceDetectResult* faceRes, const SmileResult* smileRes);
ZJX_EXPORT int32_t FaceTracking_FaceArrayCmp(const FaceArray* a, const FaceArray* b);
ZJX_EXPORT int32_t FaceTracking_ClearFaceRes(FaceTracking_Context* ctx);
ZJX_EXPORT int32_t Tracking2Smile_FaceRes(const FaceDetectResult* faceRes, SmileInput* smile);

ZJX_EXPORT int32_t FaceDetect_Create(void** handle);
ZJX_EXPORT int32_t FaceDetect_Destroy(void* handle);
ZJX_EXPORT int32_t FaceDetect_SetConfig(void* handle, int32_t nEnable, int32_t eOrientPriority,
    int32_t eOutputPriority, int32_t nFaceScale, int32_t nMaxFaces);
ZJX_EXPORT int32_t FaceDetect_GetConfig(void* handle, int32_t* nEnable, int32_t* eOrientPriority,
    int32_t* eOutputPriority, int32_t* nFaceScale, int32_t* nMaxFaces);
ZJX_EXPORT int32_t FaceDetect_ResetConfig(FaceDetect_Context* ctx);
ZJX_EXPORT int32_t FaceDetect_ApplySettings(FaceDetect_Context* ctx);
ZJX_EXPORT int32_t FaceDetect_Start(void* handle, int32_t width, int32_t height);
ZJX_EXPORT int32_t FaceDetect_DetectFaces(
    void* handle, const uint8_t* image, int32_t width, int32_t height, FaceArray* out);
ZJX_EXPORT int32_t FaceDetect_PopulateFaceRes(
    FaceArray* out, const FaceDetectResult* faceRes, int32_t width, int32_t height);
ZJX_EXPORT int32_t FaceDetect_Stop(void* handle);
}

// Orientation conversions of the glue (exposed for the tests).
int32_t ft_CreationOrientation(int32_t priority);
int32_t ft_FrameOrientationMode(int32_t priority);
int32_t ft_StillOrientation(int32_t priority);
int32_t ft_SmileEngineType(int32_t smileDetection);
int32_t ft_ArrayOrientation(int32_t engineCode);
