// The funny-face engine of libcamvolt: it deforms the faces of a still for fun. From the four
// feature points of a face it builds a twelve-point face model, names the rectangles to redraw
// and redraws each from an untouched copy of it: expressions (effects 1-8) by a field-morphing
// warp over control point and line pairs, distortions (9-23) by a radial mapping. All geometry
// is integer or Q15 fixed point (1.0 = 32768); memory comes from the caller's arena only.
#pragma once

#include <cstdint>

#include "pixmora/facefeature.h"
#include "quavix_types.h"

typedef struct {
    MLong left, top, right, bottom;
} KMFB_RECT;
static_assert(sizeof(KMFB_RECT) == 16);

// The rectangles the caller redraws, one KMFB_DoExpTransform call each; allocated by the
// initialisation, freed by the release.
typedef struct {
    KMFB_RECT* pRects;
    MLong lCount;
} KMFB_REGIONS;

typedef struct {
    MLong major, minor, revision, build;
    const MChar* version;
    const MChar* date;
    const MChar* notice;
} KMFB_VERSION;

// Progress of a redraw in percent; a nonzero answer stops it.
typedef MLong (*KMFB_FNPROGRESS_EXP)(MLong percent, MLong reserved, MDWord userData);

// --- Expression model --------------------------------------------------------------------------
typedef struct ET_POINTPAIR {
    MLong sx, sy, tx, ty; // source and target point, image coordinates
    struct ET_POINTPAIR* next;
} ET_POINTPAIR;

typedef struct ET_LINEPAIR {
    MLong s1x, s1y, s2x, s2y; // source line
    MLong t1x, t1y, t2x, t2y; // target line
    struct ET_LINEPAIR* next;
} ET_LINEPAIR;

typedef struct ET_REGION {
    KMFB_RECT rect;
    ET_POINTPAIR* points;
    ET_LINEPAIR* lines;
    struct ET_REGION* next;
} ET_REGION;

typedef struct {
    KMFB_POINT* points; // M0..M11
    MLong count;
    MLong H;      // eye-to-mouth distance
    MLong d, d2;  // 0.3 H rounded (brows and mouth)
    MLong Wm;     // mouth width
    MLong e1, e2; // eye to eye-line point
    MLong b1, b2; // brow widths
    KMFB_RECT clip;
    ET_REGION* regions;
    MLong s; // strength, Q15 (32768 = level 50)
} ET_EXPRESSION;

// --- Warp transform ----------------------------------------------------------------------------
typedef struct {
    MLong left, top, right, bottom;
    MLong qLeft, qTop, qRight, qBottom; // the box in Q15
    MLong limitX, limitY;               // source width and height, Q15
    MLong format;
    MLong offsetX, offsetY;
    MLong dstWidth, dstHeight;
    MByte* src0;
    MLong srcPitch0;
    MByte* src1;
    MByte* src2;
    MLong srcPitch1, srcPitch2;
    MByte* dst0;
    MLong dstPitch0;
    MByte* dst1;
    MByte* dst2;
    MLong dstPitch1, dstPitch2;
} ET_TRANSFORM;

typedef struct ET_POINTPAIR_AA {
    MLong sx, sy, tx, ty; // Q15
    MLong dx, dy;         // source - target, whole pixels
    struct ET_POINTPAIR_AA* next;
} ET_POINTPAIR_AA;

typedef struct ET_LINEPAIR_AA {
    MLong p1x, p1y, p2x, p2y, q1x, q1y, q2x, q2y; // Q15
    MLong projX, projY;                           // 16 (Qx, Qy) / |Q|^2
    MLong tNormX, tNormY;                         // target unit normal
    MLong sNormX, sNormY;                         // source unit normal
    MLong px, py;                                 // source direction, whole pixels
    struct ET_LINEPAIR_AA* next;
} ET_LINEPAIR_AA;

// --- Distortion model --------------------------------------------------------------------------
struct FD_MODEL;
typedef void (*FD_InitFunc)(MLong width, MLong height, MLong level, FD_MODEL* model);
typedef void (*FD_CenterFunc)(MLong* cx, MLong* cy, FD_MODEL* model);
typedef void (*FD_UpdateFunc)(MLong r2, MLong* x, MLong* y, FD_MODEL* model);

typedef struct FD_MODEL {
    MLong k0, k1;
    MLong work[6];
    MLong left, top, right, bottom;
    KMFB_POINT points[12];
    MLong mirror; // 1 left-right, 2 top-bottom, 0 none
    FD_InitFunc init;
    FD_CenterFunc center;
    FD_UpdateFunc update;
} FD_MODEL;

typedef struct {
    float left, top, right, bottom;
} FD_RECTF;

// --- Engine handle -----------------------------------------------------------------------------
typedef struct {
    MHandle arena;
    MLong width, height, format, effect, level;
    ET_EXPRESSION* expression;
    ET_TRANSFORM* transform;
    FD_MODEL* model;
} KMFB_EXPHANDLE;

extern "C" {
ZJX_EXPORT extern const MWord fdSqrtTable[1024];
ZJX_EXPORT extern const MLong fdPowTable_NEG_0_DOT_2[1024];
ZJX_EXPORT extern const MWord fdPowTable_POS_1_DOT_3[1024];
ZJX_EXPORT extern const MLong inverseTable1[1024];
ZJX_EXPORT extern const MLong weightTable[256];
ZJX_EXPORT extern const MLong __gl_rcp_tab[8];
ZJX_EXPORT extern const MByte nPtMap[12];
}

// Fixed-point operations.
QUAVIX_API MLong KMFB_Inverse(MLong a);
QUAVIX_API MLong KMFB_Divide(MLong a, MLong b);
QUAVIX_API MLong KMFB_SQRT(MDWord high, MDWord low);
QUAVIX_API MLong KMFB_LENTH(MLong a, MLong b);
// a (x) b = (a b) >> 15 with a 64-bit product, truncated to 32 bits.
inline MLong KMFB_Mul(MLong a, MLong b)
{
    return static_cast<MLong>(
        static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(a) * b) >> 15)));
}

// The engine.
QUAVIX_STATUS_API MRESULT KMFB_InitExpTransform(MHandle arena, MHandle* handle, MLong width,
    MLong height, MLong format, KMFB_FACEINPUT* face, MLong effect, MLong level,
    KMFB_REGIONS* regions);
QUAVIX_STATUS_API MRESULT KMFB_DoExpTransform(MHandle handle, const OFFSCREEN* source,
    const OFFSCREEN* destination, const KMFB_RECT* rect, KMFB_FNPROGRESS_EXP callback,
    MDWord userData);
QUAVIX_API MRESULT KMFB_UninitExpTransform(MHandle* handle, KMFB_REGIONS* regions);
QUAVIX_API void KMFB_GetVersion(KMFB_VERSION* version);

// Face model: the eight derived points around the four feature points, clamped into the image.
QUAVIX_API void ET_Add8Point(KMFB_POINT* points, MLong width, MLong height, MLong ox, MLong oy);

// Expression model.
QUAVIX_API ET_EXPRESSION* ET_CreateExpression(MHandle arena);
QUAVIX_API void ET_DestroyExpression(MHandle arena, ET_EXPRESSION** expression);
QUAVIX_API void ET_InitFaceParams(
    ET_EXPRESSION* expression, MLong count, KMFB_POINT* points, MLong level, const KMFB_RECT* clip);
QUAVIX_STATUS_API MRESULT ET_GetExpression(
    MHandle arena, ET_EXPRESSION* expression, MLong effect, MLong* flags);
QUAVIX_API ET_REGION* ET_CreateRegion(MHandle arena);
QUAVIX_API void ET_DestroyRegion(MHandle arena, ET_REGION** list);
QUAVIX_API MRESULT ET_AddPointPair(
    MHandle arena, ET_POINTPAIR** list, MLong sx, MLong sy, MLong tx, MLong ty);
QUAVIX_API MRESULT ET_AddLinePair(MHandle arena, ET_LINEPAIR** list, MLong s1x, MLong s1y,
    MLong s2x, MLong s2y, MLong t1x, MLong t1y, MLong t2x, MLong t2y);
QUAVIX_API void ET_AppendRegion(ET_REGION** list, ET_REGION* region);
QUAVIX_API void ET_GetRegionBound(
    const KMFB_RECT* clip, const KMFB_POINT* points, MLong group, ET_REGION* region);
QUAVIX_API void ET_GetBrowPeak(
    KMFB_POINT* out, MLong x1, MLong y1, MLong x2, MLong y2, MLong d, MLong first);

// Warp transform.
QUAVIX_API ET_TRANSFORM* ET_CreateTransform(MHandle arena);
QUAVIX_API void ET_DestroyTransform(MHandle arena, ET_TRANSFORM** transform);
QUAVIX_API void ET_InitTransform(ET_TRANSFORM* transform, const OFFSCREEN* source,
    const OFFSCREEN* destination, MLong offsetX, MLong offsetY);
QUAVIX_API void ET_SetRegionBox(ET_TRANSFORM* transform, const KMFB_RECT* rect);
QUAVIX_API MLong ET_DoTransform(MHandle arena, ET_TRANSFORM* transform, ET_REGION* region,
    KMFB_FNPROGRESS_EXP callback, MDWord userData);
// Prepared pairs of the warp: Q15 ends and what the mapping needs per pair. A line whose source
// or target has no length has no direction and is not prepared (result 0; else 1).
QUAVIX_API void ET_InitPointPairAA(ET_POINTPAIR_AA* prepared, const ET_POINTPAIR* pair);
QUAVIX_API MLong ET_InitLinePairAA(ET_LINEPAIR_AA* prepared, const ET_LINEPAIR* pair);
QUAVIX_API void ET_DestroyPointPairAA(MHandle arena, ET_POINTPAIR_AA** list);
QUAVIX_API void ET_DestroyLinePairAA(MHandle arena, ET_LINEPAIR_AA** list);
QUAVIX_API void ET_MapPoint(const ET_TRANSFORM* transform, const ET_POINTPAIR_AA* points,
    const ET_LINEPAIR_AA* lines, MLong* outX, MLong* outY, MLong x, MLong y);
QUAVIX_API void ET_MemCopy2D(MByte* destination, MLong destinationPitch, const MByte* source,
    MLong sourcePitch, MLong bytesPerRow, MLong rows);

// Distortion engine.
QUAVIX_API void FD_GetDistortRegion(
    MLong width, MLong height, MLong effect, MLong level, FD_MODEL* model);
QUAVIX_API MRESULT FD_CallForModel(MHandle arena, FD_MODEL* model, const OFFSCREEN* source,
    const OFFSCREEN* destination, MLong bytesPerPixel, MLong offsetX, MLong offsetY, MLong width,
    MLong height, MLong effect, MLong level, MLong format, KMFB_FNPROGRESS_EXP callback,
    MDWord userData);
QUAVIX_API void FD_CalcPairRect(const KMFB_POINT* p, const KMFB_POINT* q, float scaleX,
    float scaleY, float shiftX, float shiftY, FD_RECTF* out);
QUAVIX_API void FD_CalcBubbleRect(const KMFB_POINT* a, const KMFB_POINT* b, const KMFB_POINT* c,
    const KMFB_POINT* d, const KMFB_POINT* e, const KMFB_POINT* f, FD_RECTF* out);
