// UTF-8 and UTF-16 conversion over the platform's utilities library (libutils' Unicode
// functions). Two kinds: the standard conversions, and the phone's converters of the Basic
// Multilingual Plane, which many of the system's formats and interfaces are defined by.
#ifndef ZJX_BASE_UTF_H
#define ZJX_BASE_UTF_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zjx {

// Standard conversions: code points above U+FFFF are 4-byte sequences in UTF-8 and surrogate
// pairs in UTF-16. False (and out left empty) when text is not UTF-8 the library accepts.
[[nodiscard]] bool utf8_to_utf16(std::string_view text, std::u16string& out);
// A surrogate without its partner is left out.
std::string utf16_to_utf8(std::u16string_view text);

// The Basic Multilingual Plane converters: every UTF-16 unit is one UTF-8 sequence of one to
// three bytes, surrogates too (three bytes each, unit by unit), and UTF-8 is read in sequences
// of one to three bytes whose continuation bytes give their low six bits unchecked.

// What a byte that leads no such sequence (10xxxxxx, 11110xxx and above) does.
enum class Utf8Lead : uint8_t {
    Refuse,  // the conversion fails there
    LowBits, // it is one unit, its low seven bits
};

struct UtfCounts {
    size_t read = 0;    // units or bytes of the input converted
    size_t written = 0; // units or bytes of the output written
};

// UTF-8 to UTF-16 until the text is used up, out is full, or a sequence would run past the end
// of the text (it stays unread). False at a refused lead byte; counts then holds what was
// converted before it.
[[nodiscard]] bool bmp_utf8_to_utf16(std::span<const uint8_t> text, std::span<char16_t> out,
    UtfCounts& counts, Utf8Lead lead = Utf8Lead::Refuse);
[[nodiscard]] bool bmp_utf8_to_utf16(std::span<const uint8_t> text, std::span<uint16_t> out,
    UtfCounts& counts, Utf8Lead lead = Utf8Lead::Refuse);

// UTF-16 to UTF-8, stopping before a unit whose bytes do not fit out.
UtfCounts bmp_utf16_to_utf8(std::span<const char16_t> units, std::span<uint8_t> out);
UtfCounts bmp_utf16_to_utf8(std::span<const uint16_t> units, std::span<uint8_t> out);

// The bytes one unit takes: 1, 2 or 3.
constexpr size_t bmp_utf8_size(uint32_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

} // namespace zjx

#endif
