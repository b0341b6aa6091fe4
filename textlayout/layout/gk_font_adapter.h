// Font-class adapter: answers the shaper's font queries (glyphs of characters, advances,
// metrics, outline points, font tables) from the host's callbacks, shifting glyph ids by
// the host's glyph base on the way in and out.
#ifndef GLYPHKIT_GK_FONT_ADAPTER_H
#define GLYPHKIT_GK_FONT_ADAPTER_H

#include <hb.h>

#include "gk_context.h"

namespace glyphkit {

// Advances (26.6) of glyphs as the shaper numbers them.
void gk_glyph_advances(
    gk_context* context, const uint32_t* glyphs, int32_t count, int32_t* advances);
void gk_get_glyph_metrics(gk_context* context, uint32_t glyph, gk_glyph_metrics* metrics);
// Point of an outline; result is one of the GK_ERR_ codes. count gets the point count.
int gk_point_in_outline(
    gk_context* context, uint32_t glyph, uint32_t point, int32_t* x, int32_t* y, uint32_t* count);
// Font metric: only the ascent (metric 0) is answered.
int32_t gk_font_metric(gk_context* context, int metric);
// Font table through the host; GK_ERR_ code.
int gk_font_table(gk_context* context, uint32_t tag, uint8_t* buffer, uint32_t* length);

// The face and font HarfBuzz shapes with, built on the adapter.
hb_face_t* gk_create_face(gk_context* context);
hb_font_funcs_t* gk_font_funcs();

} // namespace glyphkit

#endif
