// Read-only tables of the LOMO engine (generated into lomo_tables.cpp by tables/).
#pragma once

#include "quavix_types.h"

// One quarter of the vignette template as a triangle: row r (0..127) holds r + 1 samples, so
// sample (r, c) with c <= r lies at r (r + 1) / 2 + c; the quarter is symmetric about its
// diagonal, with (0, 0) at the image corner.
extern const MByte g_lomo_Mask[8256];
// Luma curve of the black-and-white look.
extern const MByte g_pLomoBlackYUVTable[256];
// Warm and cold looks: a 256-byte luma curve, then 16 luma bands x 9 V nodes x 9 U nodes of
// (new U, new V); node n stands for chroma 32 n.
extern const MByte g_pLomoWarmYUVTable[2848];
extern const MByte g_pLomoColdYUVTable[2848];
