// Text entries of the host table: fonts, measuring and drawing with the 2D drawing classes
// directly (not through Java), into the instance's canvas pixels or a given canvas.
#pragma once

#include <cstdint>

#include "HNRaster.h"
#include "vzHAL.h"

// The font handle is a paint carrying typeface (the default family in the request's style),
// size and flags; null only when memory runs out.
void* vzHALTextCreateFont(void* user, const HNFontRecord* request);
void vzHALTextDeleteFont(void* user, void* font);
// Ascent and descent in whole pixels, rounded; 0 and 0 without a font.
void vzHALTextGetFontMetrics(void* user, void* font, int32_t* ascent, int32_t* descent);
// The text is converted to UTF-8 in place (the descriptor then owns a runtime-heap buffer);
// 0 when that fails or there is no font.
int32_t vzHALTextGetTextWidth(void* user, void* font, _vzString* text);
// Into the canvas the instance got last.
void vzHALTextDrawText(void* user, _vzHALTextDrawInfo* request);
// Into the canvas's pixels (rows of width times the pixel size; the pitch is not read), with
// the request's y as the top of the line. Nothing for an unknown format, a canvas without
// pixels or of no size, or text that does not convert.
void vzHALTextDrawTextCanvas(void* user, _vzHALTextDrawInfo* request, const HNCanvas* canvas);
