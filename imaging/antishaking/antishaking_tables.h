// Read-only tables of the anti-shaking engine and toolkit (generated into
// antishaking_tables.cpp by tables/).
#pragma once

#include "quavix_types.h"

extern const MLong sqrt_table[256];    // floor(16 sqrt(i))
extern const MByte GammaTab[15 * 256]; // gamma 1.1 + 0.1 r, r = 0..14
// Full-strength chroma correction by luma: [luma x 256 + chroma] -> chroma.
extern const MByte ColorMapTbl[65536];
extern const MWord LabCubeRootTab[256]; // 1024 f(i / 255), f the Lab cube root
extern const MByte LTab[1025];          // lightness from a cube-root value
