// The skin clean of one mask component: levels and per-level parameters from the clean level
// and model, the memory estimate that cuts the component into strips of mask rows, the strip
// loop over block pyramids and the per-level nonlinear filtering.
#pragma once

#include "fb_mask.h"
#include "fb_nlfilter.h"
#include "fb_pyramid.h"

struct fb15CleanOption {
    MLong level;
    MLong edgeMask;
    MLong halfResolution;
    MLong strongFlags;
    MLong areaCap;
    MLong chroma;
    MLong scale;
    MLong mode;
};

// Words: 0 mode; 1-4 luma mask weights; 5-8 luma strengths; 9-11 luma band multipliers;
// 12 luma filter flags (byte i for level i); 13-24 the same for chroma.
struct fb15CleanParam {
    MLong word[25];
};
static_assert(sizeof(fb15CleanParam) == 100, "the parameter record is 100 bytes");

struct fb15CleanWork {
    fb15CleanParam* param;
    MLong lumaLevels;
    MLong chromaLevels;
    MLong strength;
    MLong edgeMask;
    MLong halfResolution;
    MLong mode;
};

constexpr MLong FB_STRIP_LIMIT = 0x160000;

void fb15SetDefaultCleanParam(
    fb15CleanParam* param, MLong levels, MLong level, MLong strong, MLong mode);
MLong _FltMemBytes(MLong width, MLong height, MLong lumaLevels, MLong chromaLevels, MLong cell,
    MLong edgeMask, MLong halfResolution, MLong lumaFlags, MLong chromaFlags, MDWord format);
[[nodiscard]] MLong fb15FaceCleanByMask(MHandle arena, const fb15Image* source,
    const fb15Mask* mask, const fb15CleanOption* options, fb15Image* destination);
[[nodiscard]] MLong fb15SkinClean_LineByLine(MHandle arena, const fb15Image* source,
    const fb15Mask* mask, MLong scale, const fb15CleanWork* work, fb15Image* destination);
[[nodiscard]] MLong fb15NormalCleanOnPyd(MHandle arena, fb15ImagePyramid* pyramid,
    const fb15Mask* mask, MLong scale, const fb15CleanParam* param);

struct fb15FilterRecord {
    MLong keep;
    MLong channel;
    MLong level;
    MLong levels;
    MLong flags;
    const fb15CoordBlock* guide;
    MLong mode;
};
[[nodiscard]] MLong fb15Flt_Block(MHandle arena, const fb15ExtBlock* source,
    const fb15MaskBlock* mask, const fb15FilterRecord* filter, fb15ExtBlock* destination);
