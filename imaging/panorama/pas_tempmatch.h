// Strip matching of temp-file mode. The temp-file capture keeps, for every pair of consecutive
// frames, the trailing overlap strip of the earlier frame and the leading strip of the later
// one (half size, planar 4:2:0), in the context's overlap list: entries 2i and 2i + 1 are pair
// i. Matching the strips of each pair and adding the strips' placement gives the frames'
// offsets (dx, dy in half-size pixels, column 0 of frame i + 1 showing column dx[i] of frame i).
#pragma once

#include "pas_mem.h"

// A sweep of ten frames or more that travelled 92 % of the circumference closes a circle: the
// trailing strips of its last frames are matched against the first frame (`first`, the
// full-size picture) warped onto the cylinder, the best one becomes the closing pair (entry
// count - 1 of the offsets, the frame count cut to it) and the first frame's closing overlap
// is kept for the compositor. 0; 1 null result arrays, or a first frame of a format the warp
// cannot read when the sweep closes; 2 arena exhausted; the warp's code. Every strip is freed.
QUAVIX_API MRESULT KPS360_InitMatch_PanoramaMode_Temp_File(
    KPS_CONTEXT* ctx, const KPS_OFFSCREEN* first, MLong* dx, MLong* dy, MLong vertical);
// The first picture's leading overlap kept for the closing join of a full circle (S wide, L
// high, grey where the warped first picture has no rows): `width` columns of the warped picture
// from `column` on, its rows from row `offset` of the overlap on. 0; 2 no memory.
QUAVIX_API MRESULT KPS360_GetFirstOverlap(
    KPS_CONTEXT* ctx, const KPS_OFFSCREEN* warped, MLong column, MLong offset, MLong width);
// Marks in `skip` (w x h, one byte a pixel, 1 = left out) the pixels of a reduced image of the
// block warp's output whose 3 x 3 neighbourhood holds any of the white fill the warp writes beyond
// the picture's lines: pixel (x, y) covers output lines j0 + p x .. j0 + p x + p - 1 and rows
// p y .. p y + p - 1 of lines n rows long. Nothing is marked without the warp's tables.
QUAVIX_API void KPS360_WarpFillSkip(
    const KPS_CONTEXT* ctx, MLong j0, MLong p, MLong n, MLong w, MLong h, MByte* skip);
// Box-averages n x n blocks of all three planes of a planar 4:2:0 image from (n x, n y) of the
// luminance (rect: x, y in reduced pixels) into the reduced image.
QUAVIX_API void KPS360_GetZoomData_ForCutOut_TempFile(
    const KPS_OFFSCREEN* image, KPS_OFFSCREEN* reduced, const MLong* rect, MLong n);
// Stitch parameters of the whole row once the sweep is over: puts the stored strips (per frame
// its two strips, in the order of the sweep's direction) into pair order, matches them, doubles
// the offsets to full resolution and fills the overlap records (pFrameRecords), the vertical
// corrections (zero for an open row) and the result size. newest is the frame a closing seam is
// matched against. 0; 1 no strips or records; 2 arena exhausted; the matcher's and the
// rectangle routines' codes.
QUAVIX_API MRESULT KPS360_CalcStitchParameter_Temp_File(
    KPS_CONTEXT* ctx, const KPS_OFFSCREEN* newest);
