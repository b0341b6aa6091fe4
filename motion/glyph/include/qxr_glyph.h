// The glyph recogniser: strokes drawn in the air become point sequences, 32 small features
// per piece, a library of up to 255 pieces under 16-bit identifiers (serialised as a
// QxrGlyphLibrary), and a hidden-Markov-model match of a new stroke against the library.
#ifndef QXR_GLYPH_H
#define QXR_GLYPH_H

#include <stdint.h>

#include "qxlite.h"
#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

[[nodiscard]] ZJX_EXPORT qxerror_t QXResetGlyphLibrary(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXAddGlyph(uint16_t id);
[[nodiscard]] ZJX_EXPORT qxerror_t QXBestGlyph(uint16_t* id);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetGlyphSpeedThresh(uint16_t threshold);
[[nodiscard]] ZJX_EXPORT qxerror_t QXSetGlyphProbThresh(uint16_t threshold);
[[nodiscard]] ZJX_EXPORT qxerror_t QXStartGlyph(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXStopGlyph(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXGetGlyph(int index, int32_t* first, int32_t* second);
[[nodiscard]] ZJX_EXPORT qxerror_t QXGetGlyphLength(int16_t* length);
[[nodiscard]] ZJX_EXPORT qxerror_t QXClearGlyph(void);
// Reads a serialised library of `length` bytes (2 + 35 x entries); a library that declares
// more than 255 entries or more bytes than given is refused with 2 and nothing changes.
[[nodiscard]] ZJX_EXPORT qxerror_t QXLoadGlyphs(const uint8_t* bytes, uint16_t length);
// Writes the library into out (QXGetLibraryLength bytes) and its length.
[[nodiscard]] ZJX_EXPORT qxerror_t QXStoreGlyphs(uint8_t* out, int16_t* length);
[[nodiscard]] ZJX_EXPORT qxerror_t QXGetLibraryLength(int16_t* length);
[[nodiscard]] ZJX_EXPORT qxerror_t QXEnableGlyph(void);
[[nodiscard]] ZJX_EXPORT qxerror_t QXDisableGlyph(void);

#ifdef __cplusplus
}
#endif

#endif
