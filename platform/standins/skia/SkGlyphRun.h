// What the paint and the canvas share: the FreeType library and its lock, UTF-8 decoding and
// the glyph walk that places each glyph of a text on the pen line.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "SkTypes.h"

class SkPaint;

namespace sk_internal {

// FreeType is not safe for concurrent use of one library or face: every use holds this lock.
std::mutex& faceLock();
// The process's FreeType library (made at first use), null when it cannot be made.
FT_Library library();

// The code point at *at, which moves past it; a malformed or cut sequence gives U+FFFD and
// moves one byte.
uint32_t nextUtf8(const uint8_t*& at, const uint8_t* end);

// The face of the paint's typeface sized to the paint's size times the scale (0 means 1);
// null without a typeface or size. Call with the lock held.
FT_Face sizedFace(const SkPaint& paint, SkScalar scale);

// Calls visit(glyph index, pen x offset) for every character of the UTF-8 text and returns
// the total advance. Call with the lock held and a face from sizedFace.
template <typename Visit>
SkScalar walkGlyphs(FT_Face face, bool kern, const void* text, size_t byteLength, Visit visit)
{
    const auto* at = static_cast<const uint8_t*>(text);
    const uint8_t* end = at + (text != nullptr ? byteLength : 0);
    const bool hasKerning = kern && FT_HAS_KERNING(face);
    FT_UInt previous = 0;
    SkScalar pen = 0;
    while (at < end) {
        const FT_UInt glyph = FT_Get_Char_Index(face, nextUtf8(at, end));
        if (hasKerning && previous != 0 && glyph != 0) {
            FT_Vector delta{};
            if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNFITTED, &delta) == 0)
                pen += static_cast<SkScalar>(delta.x) / 64.0f;
        }
        visit(glyph, pen);
        FT_Fixed advance = 0;
        if (FT_Get_Advance(face, glyph, FT_LOAD_NO_HINTING, &advance) == 0)
            pen += static_cast<SkScalar>(advance) / 65536.0f;
        previous = glyph;
    }
    return pen;
}

} // namespace sk_internal
