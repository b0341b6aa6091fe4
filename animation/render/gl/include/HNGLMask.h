// Masks on the GL surface through the stencil buffer, in four steps around the masked
// content: vzglMask_set, draw the mask's shapes; vzglMask_begin, draw the content; when
// vzglMask_unset answers 1, draw the mask's shapes again; vzglMask_end. Masks nest: the content
// of the n-th open mask passes where the stencil is at least n. The context is current.
#pragma once

#include <cstdint>

struct HNPlayer;
struct HNRaster;
struct YLDisplayNode;
struct YLRect;

int32_t vzglMask_set(HNRaster* raster);
int32_t vzglMask_begin(HNRaster* raster);
// 0 (and nothing done) at the outermost level, whose end clears the whole buffer instead.
int32_t vzglMask_unset(HNRaster* raster);
int32_t vzglMask_end(HNRaster* raster);

// A node and its script mask, both shown through 32-bit caches: the node's cache times the
// mask's (colour and alpha) where the two overlap, within the clip (raster units; null: none),
// drawn one cache pixel per surface pixel. 0 when the caches are not both 32-bit.
int32_t vzglMask_renderAlpha(
    YLDisplayNode* node, YLDisplayNode* mask, const YLRect* clip, HNPlayer* player);
// The node's cache drawn in place of its subtree, one cache pixel per surface pixel; 0 without
// a cache.
int32_t vzglCache_render(YLDisplayNode* node, HNPlayer* player);
