// Channel denoisers of the anti-shaking toolkit: flat areas of a plane pulled towards local
// means kept as rolling window sums, in place, with progress reporting.
//
// Line sums and window lanes are 16-bit values, two to a 32-bit word with the low half first:
// an array of MWord, lane k being the sum of group k. Lines are read 4 bytes at a time.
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

// Line sums. H4: bytes 4k .. 4k + 3, width / 4 of them. H8: bytes 4k - 2, 4k, 4k + 2, 4k + 4 (byte
// 0 for byte -2), width / 4 - 1 of them. CalcSumH4Y: the H4 sums of every whole group of four
// bytes, only the first below eight bytes.
QUAVIX_API void calcSumH4H8Y(MWord* h4, MWord* h8, const MByte* line, MLong width);
QUAVIX_API void CalcSumH8Y(MWord* h8, const MByte* line, MLong width);
QUAVIX_API void CalcSumH4Y(MWord* h4, const MByte* line, MLong length);
// Pair sums of a planar 4:2:0 chroma line of lumaWidth / 2 samples (samples 2t - 2 .. 2t + 1,
// the two before the line read as sample 0; lumaWidth / 4 of them) and of an interleaved one
// (word j: lane 2j the even bytes, lane 2j + 1 the odd bytes of words j - 1 and j, word -1 two
// copies of the first pair; width / 4 - 1 words).
QUAVIX_API void CalcSum420Planar_CbCr(MWord* row, const MByte* line, MLong lumaWidth);
QUAVIX_API void CalcSum20LP(MWord* row, const MByte* line, MLong width);

// The per-line rules, each for the groups 1 to width / 4 - 2 unless said otherwise.
// The luma line pair (above, line) with the small window (3 H4 rows) and the large one (4 H8
// rows): flat groups halfway to the large mean, the others by their contrast or not at all.
QUAVIX_API void DenoiseYChannel_Oneline(
    MByte* above, MByte* line, const MWord* small, const MWord* large, MLong width);
// One 4:2:0 luma line towards the large mean, weighted by how far the two means lie apart.
QUAVIX_API void DenoiseY420_LP_Oneline(
    MByte* line, const MWord* small, const MWord* large, MLong width);
// A 4:2:0 luma line pair; group 0 and the bytes after the last whole group included, weights
// not below 256 - 2 x strength.
QUAVIX_API void DenoiseY420_LP_Twoline(
    MByte* above, MByte* line, const MWord* small, const MWord* large, MLong width, MLong strength);
// Three chroma lines from `first`, `stride` 32-bit words apart, with the window of 5 H8 rows.
QUAVIX_API void DenoiseCbCrChannel_Oneline(
    MByte* first, MLong stride, const MWord* window, MLong width);
// Three interleaved chroma lines from `first`, `stride` 32-bit words apart, words 0 to
// (width - 5) / 4 - 1; the window block holds the pair-sum window from lane 0 and the vertical
// variation from lane 2 x width (byte 4 x width).
QUAVIX_API void DenoiseCbCr420_LP_OneLine(
    MByte* first, MLong stride, MLong width, const MWord* window);
// Three planar chroma lines from `first`, `stride` 16-bit units apart, sample pairs 0 to
// (lumaWidth - 5) / 4 - 1.
QUAVIX_API void DenoiseCbCr420_Planar_OneLine(
    MByte* first, MLong stride, MLong lumaWidth, const MWord* window);
