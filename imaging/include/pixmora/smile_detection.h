// Exported interface of the smile engine of the imaging library: per face rectangle of a frame,
// whether the face smiles and where. The engine works inside an arena that the caller built over
// its own buffer (MMemMgrCreate), passed with every call, and never logs.
#pragma once

#include "quavix_types.h"

// Rectangle of four signed words; corners as the face tracking engine reports them.
typedef struct {
    MLong left;
    MLong top;
    MLong right;
    MLong bottom;
} SmileRect;
static_assert(sizeof(SmileRect) == 16);

// Faces to search: 1 to 20 rectangles inside the image with their orientations (1 upright,
// 2 mouth toward the right edge of the rectangle, 3 toward the left edge).
typedef struct {
    SmileRect* rects;
    MLong* orientations;
    MLong count;
} SmileFaceList;

// What a detection call writes: arrays owned by the engine, valid until its next detection call
// or its release; flag i is 1 and rectangle i the smile of face i when face i smiles.
typedef struct {
    SmileRect* rects;
    MLong* flags;
    MLong faceCount;
    MLong smileCount;
} SmileResult;

// Version record: major, minor, build, revision, then version, date and notice texts.
typedef struct {
    MLong major;
    MLong minor;
    MLong build;
    MLong revision;
    char version[20];
    char date[20];
    char notice[52];
} SmileVersionInfo;
static_assert(sizeof(SmileVersionInfo) == 108);

// Called as callback(0, userData) between steps; returning 1 cancels the call with result 6.
typedef MLong (*SmileCallback)(MLong reserved, MPVoid userData);

// Result codes: MOK, MERR_INVALID_PARAM, MERR_NO_MEMORY, and this one.
#define SMILE_CANCELLED 6

// Engine types 0 to 4 pick the smile model and its settings; the camera path uses 0.
QUAVIX_STATUS_API MRESULT KSSD_InitSmileEngine(MHandle arena, MHandle* engine, MLong type);
QUAVIX_STATUS_API MRESULT KSSD_SetKidsPriority(MHandle engine, MLong priority);
QUAVIX_STATUS_API MRESULT KSSD_ResestEngine(MHandle engine);
QUAVIX_STATUS_API MRESULT KSSD_UninitSmileEngine(MHandle arena, MHandle* engine);
// Preview frames: the engine follows each face from frame to frame.
QUAVIX_STATUS_API MRESULT KSSD_SmileDetect(MHandle arena, MHandle engine, const OFFSCREEN* image,
    const SmileFaceList* faces, SmileResult* result, SmileCallback callback, MPVoid userData);
// Stills: every face is searched at all scales, with no memory.
QUAVIX_STATUS_API MRESULT KSSD_SmileDetect_STATICIMG(MHandle arena, MHandle engine,
    const OFFSCREEN* image, const SmileFaceList* faces, SmileResult* result, SmileCallback callback,
    MPVoid userData);
QUAVIX_API const SmileVersionInfo* Pixmora_Smile_Detection_GetVersion();
QUAVIX_API const SmileVersionInfo* Pixmora_Blink_Detection_GetVersion();
// size + 1 bytes from the preferred arena (first byte 1) or else the fallback arena (first byte
// 0); the caller's data starts behind that byte. None when both fail.
QUAVIX_API MPVoid SramAlloc(MLong size, MHandle fallbackArena, MHandle preferredArena);
