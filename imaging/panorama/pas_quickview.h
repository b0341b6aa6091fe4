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
