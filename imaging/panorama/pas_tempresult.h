// The result of temp-file mode: the compositor finished, its common band asked for, the quick
// view fitted to it, and the frames' strips joined into the result file.
#pragma once

#include "pas_assemble.h"

// Result codes of KPS360_FinalStitchBands.
QUAVIX_API MRESULT KPS360_FinalStitch(
    MLong (*rects)[4], MLong n, KPS_CONTEXT* ctx, LPEXIFINFO exif, MLong exifFlag);
// The temp-file branch of KPSGetResultFile: 0 without a file when no direction was found.
QUAVIX_API MRESULT KPS360_GetResultFile_Temp_File(KPS_CONTEXT* ctx, LPEXIFINFO exif, MLong size);
