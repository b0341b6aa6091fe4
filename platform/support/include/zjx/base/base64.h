// Base64 with the standard alphabet ("A".."Z", "a".."z", "0".."9", "+", "/") and "=" as
// padding. Encoding always pads. Decoding follows the form its caller names: the system's peers
// and formats differ at the edges (white space, padding, characters outside the alphabet), and
// each of them keeps its own edge rules.
#ifndef ZJX_BASE_BASE64_H
#define ZJX_BASE_BASE64_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zjx {

// Characters for n bytes: four for every group of three begun.
constexpr size_t base64_encoded_size(size_t n) { return (n + 2) / 3 * 4; }
// The most bytes that n characters decode to, in any form.
constexpr size_t base64_decoded_max(size_t n) { return (n + 3) / 4 * 3; }

// The value (0..63) of a character of the alphabet; -1 for any other character, "=" included.
int base64_value(char c);

// Writes base64_encoded_size(in.size()) characters to out, a last group of one or two bytes
// padded with "==" or "="; no terminator.
void base64_encode(std::span<const uint8_t> in, char* out);
std::string base64_encode(std::span<const uint8_t> in);

enum class Base64Form : uint8_t {
    // Groups of four characters; TAB, CR, LF and space are passed over, any other character
    // outside the alphabet refuses the whole text (the decode fails). A group whose third
    // character is "=" gives one byte, whose fourth is "=" two, and ends the data. A group is
    // taken only whole and only when its bytes fit the output; an incomplete group at the end,
    // a group starting with "=" and a group that does not fit stay unread (consumed tells where
    // the next call goes on).
    Groups,
    // A stream of sextets: only the characters of the alphabet count, everything else ("="
    // included) is passed over, and every eight bits make a byte, so a last group of two or
    // three characters gives one or two bytes. Bytes beyond the output are dropped.
    Sextets,
    // As Sextets, but the text ends at its first character outside the alphabet (the padding
    // or a line break ends it too).
    SextetsToFirstOther,
    // Groups of four gathered from the alphabet and "=", everything else passed over; "=" is a
    // zero sextet that raises a padding count which is never reset, and every group gives three
    // bytes less that count (none from a count above two). An incomplete group at the end is
    // dropped.
    CountedPadding,
};

struct Base64Decoded {
    size_t bytes = 0;    // written to the output
    size_t consumed = 0; // characters of the text read
};

// Decodes text into out by the rules of form. False (and nothing counted) when the form refuses
// a character; true otherwise, with the counts in result.
[[nodiscard]] bool base64_decode(
    std::string_view text, std::span<uint8_t> out, Base64Form form, Base64Decoded& result);

} // namespace zjx

#endif
