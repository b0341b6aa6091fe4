// Channel denoisers of the anti-shaking toolkit: flat areas of a plane pulled towards local
// means kept as rolling window sums, in place, with progress reporting.
#pragma once

#include "quavix_types.h"

typedef MLong (*DENOISE_CALLBACK)(MLong percent, MLong reserved, MDWord userData);

typedef struct _tag_DENOISE_PROGRESS {
    MLong startPercent;
    MLong endPercent;
    DENOISE_CALLBACK callback; // non-zero return stops the operation; may be null
    MDWord userData;
} DENOISE_PROGRESS;

#define DENOISE_STOPPED 6

QUAVIX_API MRESULT DenoiseYChannel(MHandle arena, MByte* plane, MDWord width, MDWord height,
    MDWord lineBytes, const DENOISE_PROGRESS* progress);
QUAVIX_API MRESULT DenoiseCbCrChannel(MHandle arena, MByte* plane, MDWord width, MDWord height,
    MDWord lineBytes, const DENOISE_PROGRESS* progress);
QUAVIX_API void calcSumH4H8Y(MLong* h4, MLong* h8, const MByte* line, MLong width);
QUAVIX_API void CalcSumH8Y(MLong* h8, const MByte* line, MLong width);
QUAVIX_API void CalcSumH4Y(MLong* h4, const MByte* line, MLong length);
// Pair sums of a planar 4:2:0 chroma line (samples 2t - 2 ... 2t + 1) and of an interleaved one
// (per channel the samples of words j - 1 and j).
QUAVIX_API void CalcSum420Planar_CbCr(MLong* row, const MByte* line, MLong lumaWidth);
QUAVIX_API void CalcSum20LP(MLong* row, const MByte* line, MLong width);
// Luma plane of a 4:2:0 image, every line filtered once; strength 0..100 sets how far line
// pairs may move (0: groups from the second on stay).
QUAVIX_API MRESULT DenoiseY420_LP(MHandle arena, MByte* plane, MDWord width, MDWord height,
    MDWord lineBytes, const DENOISE_PROGRESS* progress, MLong strength);
// One chroma plane of planar 4:2:0 (lumaWidth / 2 samples a line, `lines` lines).
QUAVIX_API MRESULT DenoiseCbCr420_Planar(MHandle arena, MByte* plane, MDWord lumaWidth,
    MDWord lines, MDWord lineBytes, const DENOISE_PROGRESS* progress);
// The interleaved chroma plane of a 4:2:0 image (even bytes one channel, odd bytes the other).
QUAVIX_API MRESULT DenoiseCbCr420_LP(MHandle arena, MByte* plane, MDWord width, MDWord lines,
    MDWord lineBytes, const DENOISE_PROGRESS* progress);
