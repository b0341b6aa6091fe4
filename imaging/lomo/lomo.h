// Inside the LOMO engine: the engine record, the vignette template, the layout filters and the
// template blur. Everything here is exported with the engine but called only by it.
#pragma once

#include "pixmora/lomo_effect.h"

// The vignette template: 256 x 256 one-byte brightness factors (new luma = luma x s / 256).
typedef struct _tag_LOMO_MASK {
    MLong lWidth;
    MLong lHeight;
    MLong lFormat; // 3: one byte a sample; 1 and 2: three bytes a sample
    MLong lLineBytes;
    MByte* pData;
} LOMO_MASK;

typedef struct _tag_LOMO_ENGINE {
    MLong lStrength;    // strength of the current template; -1 before the first build
    MLong lColorFilter; // blend factor of the warm look-up, 0..256
    LOMO_MASK stMask;
} LOMO_ENGINE;

// A plane of one byte a sample handed to the template blur.
typedef struct _tag_LOMO_BLURIMG {
    MLong lFormat; // 3 only
    MLong lWidth;
    MLong lHeight;
    MLong lLineBytes;
    MByte* pData;
} LOMO_BLURIMG;

#define LOMO_MASK_SIDE 256
#define LOMO_MASK_FORMAT 3

// Layout filters. Width and height set the template's scale; the end column and row bound the
// processed area; the start column and row offset the template coordinates only.
QUAVIX_API MRESULT LomoColorFilter(MHandle arena, MHandle engine, MByte* pixels, MLong width,
    MLong height, MLong unusedLineBytes, MLong endX, MLong endY, MLong lineBytes, MLong startX,
    MLong startY, MLong type, MLong strength);
QUAVIX_API MRESULT LomoColorFilterUYVY(MHandle arena, MHandle engine, MByte* pixels, MLong width,
    MLong height, MLong unusedLineBytes, MLong endX, MLong endY, MLong lineBytes, MLong startX,
    MLong startY, MLong type, MLong strength);
// order 0: Y0 U Y1 V; 1: V U Y0 Y1; 2: Y0 Y1 U V; 3: Y0 V Y1 U.
QUAVIX_API MRESULT LomoColorFilterYUYV(MHandle arena, MHandle engine, MByte* pixels, MLong width,
    MLong height, MLong unusedLineBytes, MLong endX, MLong endY, MLong lineBytes, MLong startX,
    MLong startY, MLong type, MLong strength, MLong reserved1, MLong reserved2, MLong order);
// selector 0: chroma pairs U,V; 1: V,U.
QUAVIX_API MRESULT LomoColorFilter420LP1LP2(MHandle arena, MHandle engine, MByte* y, MByte* uv,
    MLong width, MLong height, MLong endX, MLong endY, MLong startX, MLong startY, MLong yLineBytes,
    MLong uvLineBytes, MLong type, MLong strength, MLong reserved1, MLong reserved2,
    MLong selector);
// selector 0: 4:2:0 chroma planes (half height); 1: 4:2:2 (full height).
QUAVIX_API MRESULT LomoColorFilter420P422P(MHandle arena, MHandle engine, MByte* y, MByte* u,
    MByte* v, MLong width, MLong height, MLong endX, MLong endY, MLong startX, MLong startY,
    MLong yLineBytes, MLong uLineBytes, MLong vLineBytes, MLong type, MLong strength,
    MLong reserved1, MLong reserved2, MLong selector);

// Template operations.
QUAVIX_API MRESULT lomo_get_template_mask(
    MHandle arena, MLong unused, LOMO_MASK* mask, MLong a0, MLong a1, MLong a2, MLong a3);
QUAVIX_API MRESULT lomo_adjust_corners(
    MHandle arena, LOMO_MASK* mask, MLong a0, MLong a1, MLong a2, MLong a3);
QUAVIX_API void lomo_init_lum_table(MByte* table, MLong count, MLong value);
QUAVIX_API void lomo_ramp(
    MByte* out, MLong first, MLong last, MLong x1, MLong y1, MLong x2, MLong y2);
QUAVIX_API void lomo_reset_mask(LOMO_MASK* dst, const LOMO_MASK* src, const MByte* table);
QUAVIX_API void lomo_release_template_mask(MHandle arena, LOMO_MASK* mask);
QUAVIX_API void lomo_effect_release_mask(MHandle arena, LOMO_MASK* mask);

// Template blur: three box passes (1 done, 0 refused or out of memory).
QUAVIX_API MLong lomo_GaussianBlurA(
    MHandle arena, const LOMO_BLURIMG* src, LOMO_BLURIMG* dst, MLong radius);
QUAVIX_API MLong lomo_BoxBlurA(MHandle arena, const LOMO_BLURIMG* src, LOMO_BLURIMG* dst,
    MLong left, MLong top, MLong right, MLong bottom);
QUAVIX_API void lomo_BoxBlurGetModLengthRange(
    MLong* range, MLong before, MLong after, MLong length);
QUAVIX_API MLong* lomo_BoxBlurCreateModDivBuffer(
    MHandle arena, MLong xMin, MLong xEnd, MLong yMin, MLong yEnd);
QUAVIX_API MLong lomo_BoxBlurSumLine8(const MByte* row, MLong count, MLong* acc, MLong add);
QUAVIX_API MLong lomo_BoxBlurProcessRow8(
    const MLong* acc, MByte* out, MLong width, MLong left, MLong right, const MLong* reciprocals);
