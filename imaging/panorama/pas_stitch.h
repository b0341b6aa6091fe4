// The panorama stitch core of buffer mode: projection, matching, overlaps, tone matching,
// composition, quick view, EXIF block, fit picture and the JPEG file, in one call; and the
// result call of the engine interface that chooses it by the stitch mode.
#pragma once

#include "pas_context.h"
#include "pixmora/exif_info.h"

QUAVIX_API MRESULT KPS360_PASRowStitch(KPS_OFFSCREEN** frames, MLong count, const MChar* path,
    MLong radius, MHandle arena, LPEXIFINFO exif, MLong exifArg, KPS_CONTEXT* ctx);
