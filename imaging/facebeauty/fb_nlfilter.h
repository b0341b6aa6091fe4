// The beautifier's nonlinear block filter: every 8 x 8 block of a pyramid level becomes the
// weighted mean of the blocks at small offsets around it, each weight falling with the block
// distance scaled by the mask value under it, blended back toward the input by a keep weight;
// flat blocks take a cheaper pre-filter. Also the noise estimation and the multi-level filter
// tables of the same family.
#pragma once

#include "fb_block.h"
#include "fb_mask.h"

struct fb15NLParam {
    MLong keep;      // J: 0 full filtering, 256 leaves the level unchanged
    MLong K;         // distance scale
    MLong blockSize; // 8
    MLong G;         // pre-filter gain, 0 switches it off
    MLong radius;
    MLong walk;
    const fb15CoordBlock* guide; // next coarser level, or none
};

// The mask as the filter reads it: cells of level-`level` blocks at ratio xRatio x yRatio.
struct fb15MaskBlock {
    MByte* data;
    MLong level;
    MLong width, height, lineBytes;
    MLong left, top, right, bottom;
    MLong xRatio, yRatio;
};

struct fb15NLF {
    MByte* table;
    MLong length;
};

struct fb15NLFEntry {
    fb15NLF function;
    MLong reserved;
};

struct fb15NLFLevel {
    fb15NLFEntry* entries;
    MLong count;
};

struct fb15MultiNLF {
    fb15NLFLevel* levels;
    MLong count;
};

extern const MByte g_fb15NLWeights[64];

[[nodiscard]] MLong fb15FLT_NL(MHandle arena, const fb15ExtBlock* source, const fb15MaskBlock* mask,
    const fb15NLParam* param, fb15ExtBlock* destination);
void fb15NL_OneBlock(const MByte* source, MLong sourceLine, MByte* destination,
    MLong destinationLine, MLong type, MLong size, MLong walk, MLong radius, MLong keep,
    MLong maskValue, MLong K, const MByte* table, MByte* work);
MLong fb15PreFilter(MByte* destination, MLong destinationLine, const MByte* source,
    MLong sourceLine, MLong size, const MByte* guide, MLong guideLine, MLong keep, MLong type,
    MLong threshold);
[[nodiscard]] MLong fb15CreateNLTable(MHandle arena, fb15NLF* out);
void fb15ReleaseNLTable(MHandle arena, fb15NLF* function);
MLong fb15DiffAbsSum(const MByte* a, MLong aLine, const MByte* b, MLong bLine, MLong type);
MLong fb15DiffAbsSum_I8_C(const MByte* a, MLong aLine, const MByte* b, MLong bLine);
// Weighted sums of size x size blocks into 16-bit or 32-bit lanes, the widening of the lanes in
// place, and the outputs: mean a = (acc + total / 2) / total, out = J (in - a) / 256 + a.
void fb15OneWeightSum_U8_U16(MWord* acc, const MByte* block, MLong line, MLong weight, MLong size);
void fb15OneWeightSum_U8_U32(MDWord* acc, const MByte* block, MLong line, MLong weight, MLong size);
void fb15TwoWeightSum_U8_U16(MWord* acc, const MByte* a, MLong weightA, const MByte* b,
    MLong weightB, MLong line, MLong size);
void _UpBitsU16_32(void* acc, MLong lanes);
void fb15ImgFromSum_U8_U16(const MByte* input, MLong inputLine, MLong total, MLong keep, MLong size,
    MByte* out, MLong outLine, const MWord* acc);
void fb15ImgFromSum_U8_U32(const MByte* input, MLong inputLine, MLong total, MLong keep, MLong size,
    MByte* out, MLong outLine, const MDWord* acc);
void fb15ImgFromSum_I8_I16(const MByte* input, MLong inputLine, MLong total, MLong keep, MLong size,
    MByte* out, MLong outLine, const MShort* acc);
void fb15ImgFromSum_I8_I32(const MByte* input, MLong inputLine, MLong total, MLong keep, MLong size,
    MByte* out, MLong outLine, const MLong* acc);
void fb15CpyBlk_U8_to_U8_Arm(MByte* destination, MLong destinationLine, const MByte* source,
    MLong sourceLine, MLong rowBytes, MLong rows);
// out = a + (((b - a) e + 65536) >> 17) with e = (d << 17) / n over an 8 x 8 block.
void fb15Blend88_U8(const MByte* a, MLong aLine, const MByte* b, MLong bLine, MByte* out,
    MLong outLine, MLong n, MLong d);
void fb15GetMeanAndVar_B8_U8_Arm(const MByte* block, MLong line, MLong* sum, MLong* variance);
[[nodiscard]] MLong fb15EstConstVarFromImg(MHandle arena, const fb15ExtBlock* level,
    const fb15Mask* map, MLong precision, MByte* peak, MDWord* histogram);
[[nodiscard]] MLong fb15CreateMultiNLF(MHandle arena, fb15MultiNLF* set, MLong levels,
    MLong entries0, MLong bytes0, MLong entries, MLong bytes);
void fb15ReleaseMultiNLF(MHandle arena, fb15MultiNLF* set);
MLong fb15NLF_IsNoSet(const fb15NLF* function);
