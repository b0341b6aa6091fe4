// Vertical shear of output blocks: a block's rows move down by the one-row steps of the frames
// before it and its columns shear by its own steps (11-bit fractions, 2048 = one row).
#pragma once

#include "pas_context.h"

#define KPS_SHEAR_ONE 2048

// floor(a / n) for n > 0.
QUAVIX_API MLong KPS360_lower(MLong a, MLong n);
QUAVIX_API MRESULT KPS360_PASDstBlockRotate_YUV420P_YpUpVp(KPS_OFFSCREEN* block, __tag_rect* rect,
    MLong total, MLong preceding, MLong step, MHandle arena);
QUAVIX_API MRESULT KPS360_PASDstBlockRotate_YUV420C_YpUV(KPS_OFFSCREEN* block, __tag_rect* rect,
    MLong total, MLong preceding, MLong step, MHandle arena);
QUAVIX_API MRESULT KPS360_PASDstBlockRotate_YUV422C(KPS_OFFSCREEN* block, __tag_rect* rect,
    MLong total, MLong preceding, MLong step, MHandle arena);
QUAVIX_API MRESULT KPS360_PASGetDstDataBlock_YUV420P_YpUpVp(
    KPS_OFFSCREEN* picture, __tag_rect* source, const __tag_rect* rows, MLong step, MHandle arena);

// One sheared sample between rows K and K+1 of a plane below `base`, at column `col`; rows are
// held inside the plane (the shear never reads outside it).
MByte KPS360_ShearSample(
    const MByte* plane, MLong line_bytes, MLong rows, MLong base, MLong col, MLong s);
