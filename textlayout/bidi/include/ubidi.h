// Bidi analysis of the layout library: character types, mirroring and the embedding levels
// of one paragraph (the Unicode Bidirectional Algorithm with this library's local rules).
#ifndef GLYPHKIT_UBIDI_H
#define GLYPHKIT_UBIDI_H

#include <stdint.h>

#include "glyphkit.h"
#include "unicode_tables.h"

namespace glyphkit {

// Which of the library's own rules apply on top of the standard algorithm. Production code
// always uses the defaults; the conformance test switches single rules off to explain each
// difference from the Unicode test files.
struct BidiRules {
    bool ellipsis = true;            // U+2026 after an L character is L
    bool number_groups = true;       // (123), +12345 keep together as numbers
    bool rtl_without_letters = true; // an R paragraph without R/AL letters becomes L
    int max_depth = 61;              // deepest explicit level
};

// Neutral requests leave the choice to the text's first letter; without one the paragraph
// is L, or R for kParagraphNeutralR.
enum BidiParagraph {
    kParagraphL = 0,
    kParagraphR = 1,
    kParagraphNeutral = 2,
    kParagraphNeutralR = 3
};

// Bidi class index of a code point.
uint8_t bidi_class_of(uint32_t codepoint);
// Classes of UTF-16 text; both units of a surrogate pair take the pair's class, a lone
// surrogate is L.
void bidi_classes_of_text(const uint16_t* text, int32_t count, uint8_t* classes);
// Type bit set of a class index.
uint32_t bidi_type_of_class(uint8_t bidi_class);

// Levels of count characters of the given classes (text may be null: no character rules).
// Returns the highest level and stores the paragraph level, or -1 when memory runs out.
[[nodiscard]] int bidi_resolve(ubidi_context* bidi, const uint8_t* classes, const uint16_t* text,
    int32_t count, BidiParagraph requested, const BidiRules& rules, uint8_t* levels,
    int* paragraph_level);

// Reorders indexes[0..count) (visual positions) by the levels of rule L2.
void bidi_visual_order(const uint8_t* levels, int32_t count, int32_t* indexes);

} // namespace glyphkit

#endif
