// Temp-file compositor: each full-resolution picture is projected onto the cylinder one output
// line at a time, joined to the previous picture across their overlap (a tone transfer and a
// cross-fade for horizontal sweeps, a matched seam cut for vertical ones) and written out 16
// lines at a time through a strip output. Nothing holds a whole projected picture.
#pragma once

#include <cstdint>

#include "pas_bandout.h"
#include "pas_mem.h"

// Strip output (pas_bandout.h): its encode operation takes the 16-line strip (planar 4:2:0) and
// the output's state, and returns 0 on success. The state's first word receives the picture
// being added.

// Header of the compositor's work area; the 16-line band follows it, then the free space
// from the fill offset on.
typedef struct _tag_KPS_WTZ_HEADER {
    MLong lFill;             // offset of the first free byte from the start of the area
    MByte* pBand[3];         // band planes Y, U, V
    MByte* pFirstOverlap[3]; // the first picture's leading overlap, kept for a full circle
    MLong lCleared;
    MLong lWindow[3];     // source window of the latest warp: width in bytes, height, line
    MByte* pWindow;       // and its pixels
    KPS_OFFSCREEN rcBand; // the centre of the band, H wide
} KPS_WTZ_HEADER;
// The phone's header was 128 bytes of 32-bit words; the host's pointers need more room.
#define KPS_WTZ_HEADER_BYTES 256
static_assert(sizeof(KPS_WTZ_HEADER) <= KPS_WTZ_HEADER_BYTES);

inline KPS_WTZ_HEADER* KPS360_WtzHeader(const KPS_CONTEXT* ctx)
{
    return static_cast<KPS_WTZ_HEADER*>(ctx->pCompositorWork);
}
inline MByte* KPS360_WtzAt(const KPS_CONTEXT* ctx, MLong offset)
{
    return static_cast<MByte*>(ctx->pCompositorWork) + offset;
}

// Line warp (output lines j0 .. j1 - 1 of a picture) into the band and, for the last M lines,
// into an overlap image reserved at the fill offset.
QUAVIX_API MRESULT KPS360_Warp(KPS_CONTEXT* ctx, KPS_OFFSCREEN* picture, MLong preTurned,
    const MLong* invCos, const MLong* tangent, MLong j0, MLong j1, MLong crossShift);
// Warps lines j0 .. j1 - 1 of a picture into an upright planar 4:2:0 image (format 16) whose
// planes the caller provides in `out` (storage of at least the picture's size x 3/2).
QUAVIX_API MRESULT KPS360_KPS_BlockWarp(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* picture,
    KPS_OFFSCREEN* out, MLong j0, MLong j1, MLong crop, MByte* scratch);

// Seam cut of vertical sweeps.
QUAVIX_API MRESULT KPS360_TransposeImage(MByte* image, MLong m, MLong n);
QUAVIX_API MLong* KPS360_FindPath(KPS_CONTEXT* ctx, const MByte* cost, MLong m, MLong n);
QUAVIX_API MRESULT KPS360_Blend(KPS_CONTEXT* ctx, MByte* const* overlapA, MByte* const* overlapB);

// Sums over the pairs of equal rank of two histograms of `count` values each (made cumulative
// in place): the ranks' values a and b, b squared and a x b.
typedef struct _tag_KPS_QUANTILE_SUMS {
    uint64_t a, b, bb, ab;
} KPS_QUANTILE_SUMS;
void KPS360_QuantileSums(MLong* histA, MLong* histB, MLong count, KPS_QUANTILE_SUMS* out);
// The damping of a fitted tone intercept: 21-39 by 9/10, 41-59 by 8/10, above 60 by 7/10.
MLong KPS360_DampIntercept(MLong u);

// Tone transfer and cross-fade of horizontal sweeps.
QUAVIX_API MRESULT KPS360_ColorTran(
    KPS_CONTEXT* ctx, MByte* const* overlapA, MByte* const* overlapB);
QUAVIX_API MRESULT KPS360_LinearBlend(
    KPS_CONTEXT* ctx, MByte* const* overlapA, MByte* const* overlapB);

// Compositor.
QUAVIX_API MRESULT KPS360_WtzStart(KPS_CONTEXT* ctx, MLong* bandWidth);
QUAVIX_API MRESULT KPS360_WtzStart_Vert(KPS_CONTEXT* ctx, MLong* bandWidth);
QUAVIX_API MRESULT KPS360_WtzAddBuffer_Temp_File(KPS_CONTEXT* ctx, KPS_OFFSCREEN* picture);
QUAVIX_API MRESULT KPS360_WtzAdd_Vert(KPS_CONTEXT* ctx, MLong preTurned, KPS_OFFSCREEN* picture);
QUAVIX_API void KPS360_WtzEnd(KPS_CONTEXT* ctx);
QUAVIX_API KPS_CONTEXT* KPS360_SetEncoder(KPS_CONTEXT* ctx, KPS_ENCODER* encoder);
QUAVIX_API KPS_ENCODER* KPS360_GetEncoder(const KPS_CONTEXT* ctx);
QUAVIX_API KPS_CONTEXT* KPS360_GetEdge(KPS_CONTEXT* ctx, MLong* top, MLong* bottom);
QUAVIX_API MRESULT KPS360_RotateFirstOverlap(KPS_CONTEXT* ctx, KPS_OFFSCREEN* out);

// Band: `lines` more lines were written; when the band completes 16 lines it is flushed
// through the strip output (when `flush` is set) and refilled from row 0. 0 or 4.
MRESULT KPS360_WtzBandStep(KPS_CONTEXT* ctx, MLong lines, MLong flush);

// Overlap matching of vertical sweeps.
QUAVIX_API MRESULT KPS360_Vert_SimilarMatch(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* frame);
QUAVIX_API MRESULT KPS360_Vert_InitMatch(
    KPS_CONTEXT* ctx, const KPS_OFFSCREEN* reducedA, const KPS_OFFSCREEN* reducedB);
QUAVIX_API MRESULT KPS360_Vert_Match(const MByte* gradA, const MByte* gradB, const MShort* conA,
    const MShort* conB, MLong width, MLong height, MLong* dx, MLong* dyp, MLong direction);
QUAVIX_API void KPS360_Vert_GetZoomData(const KPS_OFFSCREEN* frame, KPS_OFFSCREEN* reduced);
// Refines the offsets of the new overlap B against A (planes Y, U, V) and corrects B's tones.
QUAVIX_API MRESULT KPS360_Match(KPS_CONTEXT* ctx, MByte* const* overlapA, MByte* const* overlapB);
QUAVIX_API MRESULT KPS360_MatchLayer(
    KPS_CONTEXT* ctx, const MByte* a, const MByte* b, MLong width, MLong height, MLong workOffset);

// Uncalled helpers: a seam path blend of two pictures (the first receives the joined result;
// 0, 1 bad arguments, 2 arena exhausted with the first picture unchanged) with its path
// search, and a small-angle rotation with a 16-bit companion plane (index k: (|k| + 1)
// degrees, the sign giving the way; outputs null when the arena cannot hold them).
QUAVIX_API void KPS360_PASFindPath(const MByte* cost, MLong w, MLong h, MLong* path);
QUAVIX_API MRESULT KPS360_PASBlend(MByte* aY, MByte* aU, MByte* aV, MLong aLine, const MByte* bY,
    const MByte* bU, const MByte* bV, MLong bLine, MLong w, MLong h);
QUAVIX_API void KPS360_PASRotateImage(const MByte* src8, const MShort* src16, MLong w, MLong h,
    MLong k, MLong ignored, MByte** out8, MShort** out16, MLong* outW, MLong* outH, MHandle arena);
