// Exported interface of the anti-shaking engine: a still's tone, colour and noise brought
// towards a reference frame of the same scene, inside an arena the caller built over its own
// buffer.
#pragma once

#include "quavix_types.h"

// Pixel-format codes of the engine.
#define KSL_FORMAT_UYVY 2 // packed 4:2:2, U Y0 V Y1
#define KSL_FORMAT_YUYV 3 // packed 4:2:2, Y0 U Y1 V
#define KSL_FORMAT_I422 5 // planar 4:2:2
#define KSL_FORMAT_I420 6 // planar 4:2:0

typedef struct {
    MLong lMajor;
    MLong lMinor;
    MLong lBuild;
    MLong lRevision;
    const char* Version;
    const char* BuildDate;
    const char* CopyRight;
} KSL_VERSION;

QUAVIX_STATUS_API MRESULT KSL_InitDeblur(
    MHandle arena, MHandle* engine, MLong width, MLong height, MLong format);
// image: the picture or strip; reference: required; whole: the complete picture when image is
// a strip of it; destination: null to work in place.
QUAVIX_STATUS_API MRESULT KSL_ImageDeblur(MHandle engine, const OFFSCREEN* image,
    const OFFSCREEN* reference, const OFFSCREEN* whole, MLong reserved, OFFSCREEN* destination);
QUAVIX_STATUS_API MRESULT KSL_UninitDeblur(MHandle* engine);
QUAVIX_API KSL_VERSION* KSL_GetAntishakingVersion(KSL_VERSION* version);
