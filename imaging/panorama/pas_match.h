// Frame matching: offsets between consecutive frames from strongly reduced luminance
// images, scored by an edge correlation and refined by the mean gradient difference; the
// pairwise drivers, the direction trial and the 360-degree closure of a full sweep.
//
// Offsets (dx, dy) of a later frame B against an earlier frame A: column c of A shows column
// c - dx of B, row r of A shows row r + dy of B. The searches use dy' = -dy internally.
#pragma once

#include <cstdint>

#include "pas_context.h"

#define KPS_SCORE_NONE (-1000000000)

// Reduction factor of a frame for a target size (80 pairwise, 40 for the direction trial).
MLong KPS360_ReduceFactor(MLong width, MLong height, MLong target);

void KPS360_GetZoomData(const KPS_OFFSCREEN* frame, KPS_OFFSCREEN* reduced);
void KPS360_GetGradImage(const KPS_OFFSCREEN* reduced, MByte* gradient);
void KPS360_GetCorrelImage(const KPS_OFFSCREEN* reduced, MShort* contrast);
// The edge score of an offset. A pixel of A whose skip byte is non-zero, or whose partner's skip
// byte in B is, takes no part (a null skip image leaves every pixel in): the temp-file strips
// leave out what the cylinder warp filled in beyond the picture.
MLong KPS360_GetImageCorrel(const MByte* gradA, const MByte* gradB, const MShort* conA,
    const MShort* conB, MLong wA, MLong hA, MLong wB, MLong hB, MLong dx, MLong dyp,
    const MByte* skipA = nullptr, const MByte* skipB = nullptr);
// Where the edge pixels of a gradient picture lie, for scoring many offsets of one pair without
// skip images: per row, the number of edges before each column (counted from the picture's
// first row), each edge's column and contrast in order, and every pixel's contrast (a marker
// where it is no edge). KPS360_GetTableCorrel gives KPS360_GetImageCorrel's score.
typedef struct _tag_KPS_EDGE {
    MShort col, con;
} KPS_EDGE;
typedef struct _tag_KPS_EDGE_TABLE {
    MLong w, h;
    const int32_t* before; // (w + 1) per row
    const KPS_EDGE* edges;
    const MShort* edgeCon;
} KPS_EDGE_TABLE;
// Bytes of the memory KPS360_BuildEdgeTable fills; 0 for a picture it cannot describe.
MLong KPS360_EdgeTableBytes(MLong w, MLong h);
// False when an edge pixel's contrast lies beyond +-255 (a table cannot score it).
bool KPS360_BuildEdgeTable(
    const MByte* grad, const MShort* con, MLong w, MLong h, void* memory, KPS_EDGE_TABLE* table);
MLong KPS360_GetTableCorrel(const KPS_EDGE_TABLE* A, const KPS_EDGE_TABLE* B, MLong dx, MLong dyp);
// The best offset of the range the flags choose; returns its score (KPS_SCORE_NONE when the range
// is empty).
MLong KPS360_PASMatch(const MByte* gradA, const MByte* gradB, const MShort* conA,
    const MShort* conB, MLong wA, MLong hA, MLong wB, MLong hB, MLong* dx, MLong* dyp,
    MLong vertical, MLong firstLast, MLong closing, MLong expectedDyp, const MByte* skipA = nullptr,
    const MByte* skipB = nullptr);
void KPS360_PASBCMatch(const MByte* gradA, const MByte* gradB, const MShort* conA,
    const MShort* conB, MLong wA, MLong hA, MLong wB, MLong hB, MLong* score, MLong* dx, MLong* dyp,
    MLong direction);
// Searches x0..x1, y0..y1 (both inclusive); returns the best score.
MLong KPS360_HighestLevelMatch(const MByte* gradA, const MByte* gradB, const MShort* conA,
    const MShort* conB, MLong wA, MLong hA, MLong wB, MLong hB, const MLong range[4], MLong* dx,
    MLong* dyp);
void KPS360_CalcOverlapRect(MLong W, MLong H, MLong dx, MLong dy, __tag_rect* inA, __tag_rect* inB);
float KPS360_GetAvgDiff(
    const MByte* a, const MByte* b, MLong width, MLong height, MLong lineA, MLong lineB);
// Refinement by the smallest mean gradient difference over the overlap; pixels with a non-zero
// skip byte on either side take no part (null: all do).
MLong KPS360_CoarseMatch(const MByte* gradA, const MByte* gradB, MLong W, MLong H, MLong line,
    MLong* dx, MLong* dy, MLong rx, MLong ry, const MByte* skipA = nullptr,
    const MByte* skipB = nullptr);

// Offsets of a row of frames (count - 1 pairs) in full-frame pixels. 0, 1 null or
// unreadable frames, 2 arena exhausted.
MRESULT KPS360_InitMatch(
    KPS_OFFSCREEN* const* frames, MLong count, MLong* dx, MLong* dy, MLong vertical, MHandle arena);
// Trial of one capture direction: reduced offsets (dx, dy') and the summed score.
MRESULT KPS360_BCMatch(KPS_OFFSCREEN* const* frames, MLong count, MLong direction, MLong* score,
    MLong* dx, MLong* dyp, MHandle arena);

// Offsets of the context's frames with the judgement of a closed circle (preview mode).
// 0, 1, 2, or -1 when the progress callback asked to stop.
MRESULT KPS360_InitMatch_and_PanoramaJudge(KPS_CONTEXT* ctx, MLong* dx, MLong* dy, MLong vertical);
// The same for strip mode, dropping frames that add too little first.
MRESULT KPS360_InitMatch_Snapper(KPS_CONTEXT* ctx, MLong* dx, MLong* dy, MLong vertical);
MRESULT KPS360_RemoveRedundantImage(KPS_CONTEXT* ctx, MLong* dx, MLong* dy, MLong reducedWidth);
