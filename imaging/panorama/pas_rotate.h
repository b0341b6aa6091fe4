// Block rotation: a source image into three planes of YUV 4:2:0, turned by 0, 90 or 180
// degrees on the way.
#pragma once

#include "pixmora/panorama.h"

// Rotation codes.
#define KPS_ROT_CW90 0
#define KPS_ROT_CCW90 1
#define KPS_ROT_NONE 2
#define KPS_ROT_180 3

// Turns the rectangle of the source (codes 16, 18, 19, 34, 36, 49) into the planes Y, U, V
// (tightly packed; U and V half size both ways). 0, or 1 for a null source, an unknown
// format or rotation. work: 256 bytes of the caller.
MRESULT KPS360_PASBlockRotate(const KPS_OFFSCREEN* src, MLong rotation, const __tag_rect* rect,
    MByte* const* planes, MByte* work);
