// Hexadecimal digits and texts: one byte as two digits, most significant first.
#ifndef ZJX_BASE_HEX_H
#define ZJX_BASE_HEX_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zjx {

enum class HexCase : uint8_t { Upper, Lower };

// The value (0..15) of a hexadecimal digit in either case; -1 for any other character.
constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The digit of the low four bits of v.
constexpr char hex_digit(unsigned v, HexCase letters = HexCase::Upper)
{
    return (letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 15];
}

// Writes 2 * in.size() digits to out; no terminator.
void hex_encode(std::span<const uint8_t> in, char* out, HexCase letters = HexCase::Upper);
std::string hex_encode(std::span<const uint8_t> in, HexCase letters = HexCase::Upper);

// Decodes text, two digits a byte, into out. False when the length is odd, when out is too
// small for text.size() / 2 bytes, or at a character that is no digit; the bytes before the
// failure stay written. written (when given) counts the bytes written.
[[nodiscard]] bool hex_decode(
    std::string_view text, std::span<uint8_t> out, size_t* written = nullptr);

} // namespace zjx

#endif
