// Bitmap elements on the GL side: their texture (or GL-ready pixels) made from their pixels,
// and the whole bitmap drawn from its texture through the shader dispatcher.
#pragma once

#include <cstdint>

#include "YLGeometry.h"

class YLElementBitmap;
class ShaderDispatch;
struct HNRaster;

// With `makeTexture` the element's texture (textureIDPaddedImage) is made from its pixels and no
// GL-ready pixels are kept; without it GL-ready pixels (RGB565 words or bytes R, G, B, A with
// straight alpha) replace the decoded ones. Each side is clamped to the display's texture limit,
// the pixels resampled when it bites. Every bitmap type: raw 16-bit and 32-bit pixels (script
// and host bitmaps), the encoded types through their decoders, and the own piece and
// compressed textures (always a texture). 1 when the texture or the pixels were made.
int32_t HNGLBitmap_decodeGL(YLElementBitmap* bitmap, uint8_t makeTexture, HNRaster* raster);
// The element's texture made when it has none: 1 (both texture scales 1.0) when it has one
// afterwards, else 0 with the scales as they were.
int32_t HNGLBitmap_decodeGLPadded(YLElementBitmap* bitmap, HNRaster* raster);
// Forgets a texture name made under an earlier context (it names nothing, or another's
// texture, in this one).
void HNGLBitmap_forgetStale(YLElementBitmap* bitmap, HNRaster* raster);
// Draws the bitmap (its width x height pixels from the origin of its space) under the 4x4
// column-major matrix (null: identity) and colour transform (null: none), uploading its texture
// first when needed; the projection is the dispatcher's. 0 when it has no texture to show.
int32_t HNGLBitmap_renderGL(YLElementBitmap* bitmap, const YLCxform* cxform, const float* matrix,
    HNRaster* raster, ShaderDispatch* shaders);
