// Composition of a stitched row into the output picture: the part of each frame that no
// neighbour covers is copied (sheared by its one-row steps in a closed row) and each overlap is
// blended, by the pyramid blend when its sides differ little and by a linear cross-fade when
// they differ much; plus the vertical cross-fades of stacked frames.
#pragma once

#include "pas_mem.h"

#define KPS_PYRAMID_BLEND_LIMIT 45 // mean absolute luma difference below which the pyramid blends

QUAVIX_API MRESULT KPS360_PASGetDstData(KPS_OFFSCREEN** frames, KPS_OVERLAP* overlaps, MLong count,
    MLong stride, MLong height, MByte* const* output, const KPS_CONTEXT* ctx);
QUAVIX_API MRESULT KPS360_PASGetDstData_PanoramaMode(KPS_OFFSCREEN** frames, KPS_OVERLAP* overlaps,
    MLong count, MLong stride, MLong height, MByte* const* output, const MLong* adj,
    const KPS_CONTEXT* ctx);
QUAVIX_API MRESULT KPS360_BlendOver(const MByte* aY, const MByte* aU, const MByte* aV,
    MLong aLineBytes, MByte* bY, MByte* bU, MByte* bV, MLong bLineBytes, MLong width, MLong rows);
QUAVIX_API MRESULT KPS360_BlendOverDG(const MByte* aY, const MByte* aU, const MByte* aV,
    MLong aLineBytes, MByte* bY, MByte* bU, MByte* bV, MLong bLineBytes, MLong width, MLong rows);

// Rows of a multi-row panorama (exported; nothing in the system calls them): the overlap of
// two frames matched across rows, and one row of frames matched, aligned and tone-matched with
// its picture allocated.
QUAVIX_API void KPS360_PASGetRowOver(
    KPS_OFFSCREEN* const* frames, KPS_OVERLAP* overlap, MLong direction);
QUAVIX_API MRESULT KPS360_PASGetRowData(
    KPS_OFFSCREEN** frames, MLong count, KPS_OVERLAP* overlaps, KPS_OFFSCREEN* row, MLong reverse);
