// The quick-view image of a panorama under construction: box-filter reductions of pictures and
// finished outputs by a power of two, and the running quick view of temp-file mode.
#pragma once

#include "pas_context.h"

// Box average of n x n blocks of a planar 4:2:0 (code 16), semi-planar V/U 4:2:0 (code 19) or
// packed Y0 U Y1 V (code 34) picture into the planes of a planar 4:2:0 destination; other
// codes leave the destination unchanged. Rows and columns are limited to the destination's
// sizes where it has them.
QUAVIX_API void KPS360_KPSZoomTo420P(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MLong n);
// Adds the crop (left, top, right, bottom) of a picture, reduced by the quick-view factor, at
// the running end of the context's quick-view image (allocated at the first call).
QUAVIX_API MRESULT KPS360_KPSZoomBaseImg(
    KPS_CONTEXT* ctx, MLong left, MLong top, MLong right, MLong bottom, const KPS_OFFSCREEN* pic);

// How the quick-view picture of a finished output is sized.
#define KPS_QV_SIDE_BY_SIDE 0 // a row: width (w / G / 2) x 2, height of the usable band / G
#define KPS_QV_STACKED 1      // stacked cuts: both sides rounded to even after adding one
#define KPS_QV_FIT_STRIP 0    // fit pictures of codes 19, 50 and 51 give the target size
#define KPS_QV_FIT_ANY 1      // codes 16-19 (planar height), 34-37 and 48-51 (packed height)

// When the context's quick-view picture has no plane yet: chooses the reduction factor G (the
// remaining sides halved while twice the target is below them; the target is the fit picture
// or twice the thumbnail box), stores it with dimension 0 and takes the planes from the arena.
// 0; 1 for a fit picture of another code; 2 out of memory; 5 for an empty quick view. With
// neither a fit picture nor a thumbnail box no quick view is made (0, the record keeps no plane).
MRESULT KPS360_AllocQuickView(KPS_CONTEXT* ctx, MLong w, MLong h, MLong layout, MLong fit_formats);

// The older family of reduced copies with full-size chroma planes (exported; nothing in the
// system calls it): the fixed fit-in image, its quick views and a thumbnail drawn from them.
QUAVIX_API MRESULT KPS360_KPSAddFitinImage(
    const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MLong factor, MLong lineBytes);
QUAVIX_API void KPS360_KPS_GetFitInImage(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* src);
QUAVIX_API void KPS360_KPSGetQuickViewZoom(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst);
QUAVIX_API void KPS360_KPSRealFitInImage(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst);
QUAVIX_API void KPS360_KPSGetFitInQuickView(const KPS_OFFSCREEN* src, MByte* dst, MLong width,
    MLong height, MLong orientation, MDWord code);
QUAVIX_API void KPS360_GetThumbNailDataFromQuick(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst);
QUAVIX_API MRESULT KPS360_KPSGetQuickViewData(const KPS_OFFSCREEN* fitIn, KPS_OFFSCREEN* packed,
    MLong width, MLong height, MLong orientation);

// Describes a planar 4:2:0 picture of w x h over one block with luma line bytes `line`: Y at
// the block's start, U behind line x h bytes, V behind (line / 2) x (h / 2) more.
void KPS360_SetPlanar420(KPS_OFFSCREEN* r, MLong w, MLong h, MLong line, MByte* block);
