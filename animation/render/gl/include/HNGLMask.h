// Masks on the GL surface through the stencil buffer, in four steps around the masked
// content: vzglMask_set, draw the mask's shapes; vzglMask_begin, draw the content; when
// vzglMask_unset answers 1, draw the mask's shapes again; vzglMask_end. Masks nest: the content
// of the n-th open mask passes where the stencil is at least n. The context is current.
#pragma once

#include <cstdint>

struct HNRaster;

int32_t vzglMask_set(HNRaster* raster);
int32_t vzglMask_begin(HNRaster* raster);
// 0 (and nothing done) at the outermost level, whose end clears the whole buffer instead.
int32_t vzglMask_unset(HNRaster* raster);
int32_t vzglMask_end(HNRaster* raster);
