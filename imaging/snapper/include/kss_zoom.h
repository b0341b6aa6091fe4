// The area-average rescale of planar 4:2:0 images that the snapper and the 360 viewer share.
#pragma once

#include "pixmora/panorama.h"
#include "quavix_types.h"

// Rescales src into the allocated dst of any size; tail raises the last column-map entries so
// that the last boxes end at the image's edge. Work memory from the arena (0: process heap).
MRESULT kss_area_zoom(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MHandle arena, bool tail);
