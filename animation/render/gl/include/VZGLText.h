// Text on GL: the glyph outlines of embedded fonts drawn as solid GL shapes in the run's
// colour, and the solid rectangles of text fields (backgrounds, borders, selections, caret).
#pragma once

#include <cstdint>

#include "YLGeometry.h"

class YLElement;
struct HNTexture;
struct VZGLRenderNode;

// A 2D matrix from element pixels (20 twips each) to device pixels as a 4x4 column-major
// matrix, for a matrix whose translation and results are in raster units (pixels << shift).
void VZGL_pixelMatrix(float* out16, const YLMatrix& m, uint8_t shift);

// Draws one glyph shape of a font (its records use fill style 1, without style blocks) under
// `m`, em-square units to raster units (16.16), in the colour (R, G, B, A). The glyph is
// tessellated on its first draw and recoloured on every later one. 1 when drawn.
int32_t VZGLText_drawGlyph(
    YLElement* glyph, const uint8_t colour[4], const YLMatrix& m, const VZGLRenderNode& node);

// Fills the rectangle (pixels, xmax and ymax exclusive) in the colour (R, G, B, A), without
// the node's colour transform (text colours come transformed).
void VZGLEditText_fillRect(
    const YLRect& pixels, const uint8_t colour[4], const VZGLRenderNode& node);

// Fills the quad of four corners (x, y pixel pairs, in fan order) in the colour (R, G, B, A);
// for the stencil of a rotated field's clip.
void VZGLEditText_fillQuad(
    const float corners[8], const uint8_t colour[4], const VZGLRenderNode& node);

// Draws every piece of an 8-bit coverage texture with its corner at (x, y) pixels (piece
// positions added), in the colour (R, G, B) with the texture's values as alpha. A piece shows
// its uploadWidth x uploadHeight pixels: one texel a pixel where they fit its width x height,
// the last column and row repeated beyond.
void VZGLText_drawCoverage(const HNTexture* texture, int32_t x, int32_t y, const uint8_t rgb[3],
    const VZGLRenderNode& node);

// Limits what follows to the rectangle (pixels, y downwards) within the scissor box already
// set, on a surface of the height; 0 when nothing of it is left (the scissor is then unchanged).
int32_t VZGLEditText_clip(const YLRect& pixels, int32_t surfaceHeight);
