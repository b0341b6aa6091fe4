// Exported interface of the soft focus engine: the subject of a still is separated from its
// background (a feathered disc around a point region for now) and the background is blurred,
// inside an arena the caller built over its own buffer. Records and codes shared by the caller.
#pragma once

#include "quavix_types.h"
#include "pixmora/mrect.h"

// Pixel-format codes of the engine's interface.
#define KSF_FORMAT_BGR24 1 // B, G, R
#define KSF_FORMAT_UYVY 2  // U Y0 V Y1
#define KSF_FORMAT_YUY2 3  // Y0 U Y1 V
#define KSF_FORMAT_NV21 5  // luma plane, then V,U pairs at half size
#define KSF_FORMAT_I420 7  // luma, U and V planes

// Result codes of the engine besides the platform's 0 to 4.
#define KSF_ERR_TRAINING 52 // too few labelled pixels to train a colour model
#define KSF_ERR_FACE 53     // a face rectangle outside the image or empty
#define KSF_ERR_POINTS 54   // the point chain cannot be counted
#define KSF_ERR_REGION 55   // region type other than faces or points

// Background effect classes.
#define KSF_EFFECT_BLUR 1
#define KSF_EFFECT_MOTION 2
#define KSF_EFFECT_REPLACE 3

struct __tag_point {
    MLong x;
    MLong y;
};

// Image record: the chunky view (line bytes, pixels) or the planar view (line bytes and
// pointers of up to four planes) over the same storage.
typedef struct _tag_KSF_OFFSCREEN {
    MLong lWidth;
    MLong lHeight;
    MDWord u32PixelArrayFormat;
    union {
        struct {
            MLong lLineBytes;
            MByte* pPixel;
        } chunky;
        struct {
            MLong lLineBytes[4];
            MByte* pPlane[4];
        } planar;
    } pixelArray;
} KSF_OFFSCREEN;

// One node of a point chain. The head node lives inside the region record.
typedef struct _tag_MPOINTARRAY {
    struct _tag_MPOINTARRAY* next;
    MLong x;
    MLong y;
} MPOINTARRAY;

// Region of the subject handed to Init: lType 1 face rectangles, 2 a point chain.
typedef struct _tag_KSFREGION {
    MLong lType;
    union {
        struct {
            MLong lFaceNum;
            MLong lOrient; // 1 upright, 2 and 3 the two quarter turns
            __tag_rect* prcFace;
        } face;
        MPOINTARRAY stPoints;
    } u;
} KSFREGION;

// Background effect request.
typedef struct _tag_KSFEFFECT {
    MLong lEffect;
    MLong lIntensity;
    MLong lSubType;
} KSFEFFECT;

typedef struct {
    MLong lMajor;
    MLong lMinor;
    MLong lBuild;
    MLong lRevision;
    const char* Version;
    const char* BuildDate;
    const char* CopyRight;
} KSF_VERSION;

QUAVIX_STATUS_API MRESULT KSF_InitSoftFocus(MHandle arena, MLong width, MLong height, MLong format,
    KSF_OFFSCREEN* image, const KSFREGION* region, MHandle* engine);
QUAVIX_STATUS_API MRESULT KSF_SetBackgroundEffect(
    MHandle engine, const KSFEFFECT* request, MLong* overlapRows);
// output null: in place. The two trailing words are accepted and not read.
QUAVIX_STATUS_API MRESULT KSF_ImageSoftFocus(MHandle engine, KSF_OFFSCREEN* image,
    KSF_OFFSCREEN* output, MLong reserved1 = 0, MLong reserved2 = 0);
QUAVIX_STATUS_API MRESULT KSF_UninitSoftFocus(MHandle* engine);
QUAVIX_STATUS_API MRESULT KSF_GetDefaultParam(KSFEFFECT* request);
QUAVIX_API void KSF_GetVersion(KSF_VERSION* version);
