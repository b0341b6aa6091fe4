// Cylindrical projection of the frames of a row: each frame is turned a quarter so that its
// columns are lines, every projected column is resampled from its source column (8-bit
// fractions across, 16.16 steps down), and the band that every column covers is turned back.
#pragma once

#include "pas_context.h"

// Tables of the projection for a frame of width w on a cylinder of radius f: the projected half
// width N, and N + 1 entries of the vertical step (16.16) and of the source offset (1/256 px).
struct KPS_WARP_TABLES {
    MLong n;
    MLong* scale;
    MLong* offset;
};
// Builds the tables with heap memory; false when it cannot be had.
bool KPS360_WarpTables(MLong width, MLong radius, KPS_WARP_TABLES* tables);
void KPS360_FreeWarpTables(KPS_WARP_TABLES* tables);
// Fills entries 0 .. n of both tables (the 1/cos step in 16.16, the tangent offset in 24.8).
void KPS360_FillWarpTables(MLong radius, MLong n, MLong* scale, MLong* offset);

QUAVIX_API MRESULT KPS360_PASWarpAllImage(
    KPS_OFFSCREEN** frames, MLong count, MLong radius, MHandle arena, const KPS_CONTEXT* ctx);
QUAVIX_API MRESULT KPS360_PASWarp(KPS_OFFSCREEN* frame, MLong radius, MHandle arena);
