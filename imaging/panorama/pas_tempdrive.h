// Temp-file mode's driving steps: its preparation at configuration, and the two calls through
// which the caller hands over each confirmed frame's full-resolution picture. Horizontal sweeps
// keep, per frame, the warped overlap strips at half size until the sweep is over, then
// composite each picture as it comes and keep its finished part as an in-memory JPEG strip.
#pragma once

#include "pas_mem.h"

// Temp-file preparation of KPSConfigure: tables, the compositor started, the temporary-name
// prefix. 0; 1 result path without ".jp" or ".J" (or a picture too small); 2 no memory.
QUAVIX_API MRESULT PSInitialWTZData_Temp_File(KPS_CONTEXT* ctx);

// Overlap strips of a picture (s x h planar 4:2:0 records in the compositor's work area) and
// the warp target and work space behind them; adds the picture's luminance histogram to the
// set of `index`. 0; 1 unsupported picture code or no work area.
QUAVIX_API MRESULT GetImageOverlap_Hist_YpUpVp(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* picture,
    KPS_OFFSCREEN** left, KPS_OFFSCREEN** right, KPS_OFFSCREEN** target, KPS_OFFSCREEN** work,
    MLong index);

// Warps a picture's leading (first S projected lines) or trailing (last S lines) overlap into
// the target and keeps a half-size planar 4:2:0 copy of it in the arena. 0; 2 no memory; the
// warp's code.
QUAVIX_API MRESULT StartupBlockWarpOverlap_Temp_File(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* picture,
    MLong leading, KPS_OFFSCREEN* target, KPS_OFFSCREEN* work, KPS_OFFSCREEN** half);

// Vertical sweeps: the picture is composited as it comes (the rotating band output writes the
// finished part back into it), the compositor's unwritten lines are added beyond that part, and
// the whole picture is kept as its in-memory JPEG strip. 0 or -1 (the compositor's), 2 no
// memory, 4 the stream or the encoder failed, or the compositor's error.
QUAVIX_API MRESULT KPSAddImage_Vert(KPS_CONTEXT* ctx, KPS_OFFSCREEN* picture);

// Edge band of a vertical sweep: the band's pending lines and the overlap the compositor still
// holds, turned into the picture beyond the written rectangle (left, top, right, bottom) on
// the far side of the sweep. Only pictures of code 16.
QUAVIX_API void KPS360_AddVirtualData(
    KPS_CONTEXT* ctx, MLong left, MLong top, MLong right, MLong bottom, KPS_OFFSCREEN* picture);
