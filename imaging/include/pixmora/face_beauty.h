// Exported interface of the face beautifier: it smooths the skin of the faces in a still. The
// caller gives an image and the face rectangles found in it; the engine draws a mask of the
// face or skin areas at a reduced resolution and cleans the luminance under each connected part
// of it. The engine lives in an arena the caller built over its own buffer.
#pragma once

#include "quavix_types.h"

// Result codes of the engine (0 success).
#define KFB_ERR_INVALID (-2)
#define KFB_ERR_FORMAT (-101)
#define KFB_ERR_SIZE (-102)
#define KFB_ERR_EMPTY_BLOCK (-103)
#define KFB_ERR_MEMORY (-201)
#define KFB_ERR_MASK (-1000)
#define KFB_ERR_NO_SKIN (-1001)
#define KFB_ERR_POSITION (-1101)

// Pixel-format codes of the engine's image records (its own numbering).
enum KfbPixelFormat : MLong {
    KFB_GRAY = 0,   // 8-bit gray
    KFB_Y1VY0U = 1, // packed 4:2:2, Y1 V Y0 U
    KFB_YUYV = 2,   // packed 4:2:2, Y0 U Y1 V
    KFB_NV12 = 3,   // semi-planar 4:2:0, U V pairs
    KFB_NV21 = 4,   // semi-planar 4:2:0, V U pairs
    KFB_I420 = 5,   // planar 4:2:0
    KFB_I422 = 6,   // planar 4:2:2
    KFB_YYUV = 7,   // packed: two Y, then U and V
    KFB_UYVY = 8,   // packed 4:2:2, U Y0 V Y1 (the camera's stills)
    KFB_YUV24 = 12, // three interleaved bytes Y, U, V
    KFB_Y8U4V4 = 13 // packed: eight Y, four U, four V
};

// Clean model flags: the mask kind in bits 4-7 (0x00 face masks, 0x10 skin masks).
#define KFB_MODEL_FACE_MASK 0x00
#define KFB_MODEL_SKIN_MASK 0x10

// A face in image pixels; right and bottom are exclusive.
typedef struct fb15Rect {
    MLong left, top, right, bottom;
} fb15Rect;

typedef struct fb15FaceList {
    fb15Rect* rects;
    MLong count;
} fb15FaceList;

typedef struct fb15Point {
    MLong x, y;
} fb15Point;

typedef struct {
    MLong lCodebase;
    MLong lMajor;
    MLong lMinor;
    MLong lBuild;
    const char* Version;
    const char* BuildDate;
    const char* CopyRight;
} KFB_VERSION;

QUAVIX_API const KFB_VERSION* KFB_GetVersion(void);
QUAVIX_STATUS_API MLong KFB_Init(MHandle arena, MHandle* engine);
QUAVIX_API void KFB_UnInit(MHandle engine);
// Both return the previous value (or -2 for a null engine).
QUAVIX_API MLong KFB_SetCleanLevel(MHandle engine, MLong level);
QUAVIX_API MLong KFB_SetCleanModel(MHandle engine, MLong model);
// Cleans the skin of the listed faces: the luminance is read from the source and written into
// the destination (one record for both cleans in place). The two last words are not used.
QUAVIX_STATUS_API MLong KFB_Beautify(MHandle engine, const OFFSCREEN* source,
    const fb15FaceList* faces, OFFSCREEN* destination, MLong reserved1, MLong reserved2);
QUAVIX_STATUS_API MLong KFB_AutoDetectSkin(
    MHandle engine, MLong width, MLong height, const OFFSCREEN* image, const fb15FaceList* faces);
QUAVIX_STATUS_API MLong KFB_BeautifyBlock(MHandle engine, OFFSCREEN* block,
    const fb15Point* blockPosition, OFFSCREEN* target, const fb15Point* targetPosition);
QUAVIX_API MLong KFB_SaveSkinMask(MHandle engine, MPVoid reserved1, MPVoid reserved2);
QUAVIX_API void KFB_SetPixel(const OFFSCREEN* image, MLong x, MLong y, MDWord value);
QUAVIX_API MDWord KFB_GetPixel(const OFFSCREEN* image, MLong x, MLong y);
QUAVIX_API OFFSCREEN* KFB_ImgOffSet(OFFSCREEN* out, const OFFSCREEN* image, MLong x, MLong y);
QUAVIX_STATUS_API MLong KFB_Cpy(const OFFSCREEN* source, OFFSCREEN* destination);
QUAVIX_STATUS_API MLong KFB_ImgFmtTrans(const OFFSCREEN* source, OFFSCREEN* destination);
QUAVIX_API void KFB_ImgRelease(MHandle arena, OFFSCREEN* image);
QUAVIX_STATUS_API MLong KFB_ImgCreate(
    MHandle arena, OFFSCREEN* image, MLong width, MLong height, MLong format);
