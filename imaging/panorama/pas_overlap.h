// Overlap rectangles of neighbouring frames, the panorama's width and common band, and the
// spreading of the vertical drift of a closed 360-degree row over its frames.
#pragma once

#include "pas_mem.h"

QUAVIX_API MRESULT KPS360_PASSetOverRc(KPS_OVERLAP* rc, const MLong* dx, const MLong* dy,
    MLong count, MLong* width, MLong* height, MLong closing);
QUAVIX_API MRESULT KPS360_PASSetOverRc_and_AdjustY_Improve(KPS_OVERLAP* rc, const MLong* dx,
    const MLong* dy, MLong count, MLong* width, MLong* height, MLong* adj);
QUAVIX_API MRESULT KPS360_PASSetOverRc_and_AdjustY_Improve_Temp_File(KPS_OVERLAP* rc,
    const MLong* dx, const MLong* dy, MLong count, MLong* width, MLong* height, MLong* adj);
QUAVIX_API MRESULT KPS360_AdjustRCfor3Overlap(KPS_OVERLAP* rc, MLong count, MLong closing);
