// Exported interface of the facial-feature detector of the imaging library: the face input, the
// point sets, the progress callback and the one detection call, plus the grey-level erosion and
// dilation by structuring elements that the library exports beside it.
#pragma once

#include "quavix_types.h"

// Result code beyond the shared ones: the progress callback cancelled the call.
#define KMFB_ERR_CANCELLED 6

typedef struct {
    MLong x;
    MLong y;
} KMFB_POINT;
static_assert(sizeof(KMFB_POINT) == 8);

// Face input: the face rectangle in image pixels (right = x + width, bottom = y + height), the
// caller's point array (room for up to 16 points) and the point-set code 1 to 8:
//   1: outer eye corners, mouth corners                          (4 points)
//   2: set 1 and the nose tip                                    (5)
//   3: set 1, left and right cheek contour points, chin          (7)
//   4: set 3 and the nose tip                                    (8)
//   5: eye corners, eyebrow points, mouth corners and lip points (12)
//   6: set 5 and the nose tip                                    (13)
//   7: set 5, cheek contour points and chin                      (15)
//   8: set 7 and the nose tip                                    (16)
typedef struct _tag_KMFB_FACEINPUT {
    MLong left;
    MLong top;
    MLong right;
    MLong bottom;
    KMFB_POINT* pPoints;
    MLong lPointSet;
} KMFB_FACEINPUT;

// Progress in percent; a nonzero answer cancels the call (result 6).
typedef MLong (*KMFB_FNPROGRESS)(MLong percent, MLong reserved, MDWord userData);

// Image formats: 1 BGR bytes, 2 16-bit words blue 11-15 / green 5-10 / red 0-4, 3 4:2:2 pairs
// with the first pixel's luma in byte 2 and the second's in byte 0, 4 Y0 Cb Y1 Cr, 5 RGB
// bytes, 6 16-bit words red 11-15 / green 5-10 / blue 0-4, 7 Cb Y0 Cr Y1. The line bytes of the
// record are not read: every line is width x bytes-per-pixel rounded up to 4 bytes.
// Returns 0 (points written), 2 (invalid argument), 4 (out of memory) or 6 (cancelled).
QUAVIX_STATUS_API MRESULT KMFB_FeatureDetect(MHandle arena, const OFFSCREEN* image,
    KMFB_FACEINPUT* face, KMFB_FNPROGRESS callback, MDWord userData);
