// Exported interface of the LOMO effect engine: a vignette over a still, alone or with a warm,
// cold or black-and-white look. The engine lives in an arena the caller built over its own
// buffer and keeps its vignette template there between stills.
#pragma once

#include "quavix_types.h"

// Result codes of the engine.
#define KLE_ERR_INVALID (-2)
#define KLE_ERR_FORMAT (-101)
#define KLE_ERR_SIZE (-102)
#define KLE_ERR_TEMPLATE (-201)

// Pixel-format codes of the engine (its own numbering).
enum LomoPixelFormat : MLong {
    LOMO_YCBCR24 = 1, // packed Y, Cb, Cr
    LOMO_BGR24 = 2,   // packed B, G, R
    LOMO_I420 = 3,    // planar 4:2:0
    LOMO_NV12 = 4,    // Y plane, then U,V pairs
    LOMO_NV21 = 5,    // Y plane, then V,U pairs
    LOMO_I422 = 6,    // planar 4:2:2
    LOMO_YUYV = 7,    // Y0 U Y1 V
    LOMO_VUYY = 8,    // V U Y0 Y1
    LOMO_YYUV = 9,    // Y0 Y1 U V
    LOMO_YVYU = 10,   // Y0 V Y1 U
    LOMO_UYVY = 11,   // U Y0 V Y1 (the camera's stills)
};

// Effect types (low byte of the type argument); anything else is the vignette alone.
#define LOMO_EFFECT_WARM 1
#define LOMO_EFFECT_COLD 2
#define LOMO_EFFECT_BLACK_WHITE 3

typedef struct {
    MLong lMajor;
    MLong lMinor;
    MLong lBuild;
    MLong lRevision;
    const char* Version;
    const char* BuildDate;
    const char* CopyRight;
} LOMO_VERSION;

QUAVIX_STATUS_API MRESULT KLE_LOMO_Init(MHandle arena, MHandle* engine);
QUAVIX_STATUS_API MRESULT KLE_LOMO_Uninit(MHandle arena, MHandle engine);
// Source and destination may be the same record. The two trailing arguments are not used.
QUAVIX_STATUS_API MRESULT KLE_RunLomoEffectImage(MHandle arena, MHandle engine,
    const OFFSCREEN* source, OFFSCREEN* destination, MLong type, MLong strength, MLong reserved1,
    MLong reserved2);
QUAVIX_STATUS_API MRESULT KLE_RunLomoEffectSubImage();
QUAVIX_STATUS_API MRESULT KLE_SetColorFilter(MHandle arena, MHandle engine, MLong blend);
QUAVIX_API LOMO_VERSION* KLE_GetVersion(LOMO_VERSION* version);
// In-place conversions of three-byte pixels, B,G,R <-> Y,Cb,Cr.
QUAVIX_API void LOMO_RGB2YUV(MByte* pixels, MLong width, MLong height, MLong lineBytes);
QUAVIX_API void LOMO_YUV2RGB(MByte* pixels, MLong width, MLong height, MLong lineBytes);
