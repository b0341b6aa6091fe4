// Noise analysis of the skin-smoothing effect (0x5700): the noise of a picture sets the effect's
// channel strengths and level, from which its range-weight tables are built; the flattest block
// of a picture; the library's version query.
#pragma once

#include "mip.h"

typedef struct __tag_MIP_DENOISE_PARAM {
    MLong lSceneA;
    MLong lSceneB;
    MLong lSceneC; // low 16 bits used, unsigned
    MLong lStrengthRed;
    MLong lStrengthGreen;
    MLong lStrengthBlue;
    MLong lLevel; // 0..100, 53 for the strong setting; 0 leaves pictures unsmoothed
} MIP_DENOISE_PARAM;
static_assert(sizeof(MIP_DENOISE_PARAM) == 28);

// The block handed to NoiseProfileLocator: its size in, the found rectangle out.
typedef struct __tag_MIP_NOISEBLOCK {
    MLong lWidth, lHeight;
    MLong lTop, lLeft, lBottom, lRight;
} MIP_NOISEBLOCK;

extern "C" {
ZJX_EXPORT MRESULT DenoiseAnalyse(MHandle handle, const MBITMAP* image, MLong result[4]);
ZJX_EXPORT MRESULT DenoiseUpdate(
    MHandle handle, MLong unused1, MLong unused2, MLong unused3, MLong level);
ZJX_EXPORT MRESULT GetDenoiseRt(MHandle handle, const MBITMAP* image, MRECT* rect);
ZJX_EXPORT MRESULT NoiseProfileLocator(
    const MByte* pixels, MLong height, MLong width, MLong pitch, MIP_NOISEBLOCK* block);
ZJX_EXPORT MRESULT ImageProcessGetVersionInfo(
    MLong* major, MLong* minor, MLong* build, char* text, MLong length);
}

// The 14080-byte tables of a 0x5700 stage from its strengths and level; false when no memory
// (the previous tables stay).
[[nodiscard]] bool mdn_BuildTables(MIP_STAGE* stage);
// The skin-smoothing kernels (24-bit RGB, three full planes); 3 for other layouts.
MRESULT mdn_SkinSmooth(
    MIP_STAGE* stage, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src);
