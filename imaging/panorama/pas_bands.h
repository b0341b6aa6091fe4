// Operations of the panorama engine that nothing in the system calls, kept in the exported
// set: block-mean reductions of a panorama to a packed thumbnail or quick view (from a finished
// picture or straight from the open row of frames), and the banded writer of a stacked row,
// which writes frames overlapping top to bottom into a JPEG 16 rows at a time.
#pragma once

#include "pas_mem.h"

QUAVIX_API MRESULT KPS360_GetExifInfoData(
    MByte* const* planes, MLong width, MLong height, MLong lineBytes, KPS_OFFSCREEN* target);
QUAVIX_API MRESULT KPS360_GetQWData(
    MByte* const* planes, MLong width, MLong height, MLong lineBytes, KPS_OFFSCREEN* target);
QUAVIX_API MRESULT KPS360_GetExifData(KPS_OFFSCREEN** frames, const KPS_OVERLAP* overlaps,
    MLong count, MLong width, MLong height, MLong lineWidth, KPS_OFFSCREEN* target);
// Turn types 1 and 3 write under a temporary name and turn the file into the result path.
QUAVIX_API MRESULT KPS360_PASGetFinalResult(
    KPS_OFFSCREEN* frames, MLong count, const KPS_OVERLAP* overlaps, const MChar* path, MLong turn);
