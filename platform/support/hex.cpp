// Hexadecimal texts of byte strings.
#include "zjx/base/hex.h"

namespace zjx {

void hex_encode(std::span<const uint8_t> in, char* out, HexCase letters)
{
    for (const uint8_t b : in) {
        *out++ = hex_digit(b >> 4, letters);
        *out++ = hex_digit(b, letters);
    }
}

std::string hex_encode(std::span<const uint8_t> in, HexCase letters)
{
    std::string text(2 * in.size(), '\0');
    hex_encode(in, text.data(), letters);
    return text;
}

bool hex_decode(std::string_view text, std::span<uint8_t> out, size_t* written)
{
    size_t n = 0;
    bool ok = text.size() % 2 == 0 && text.size() / 2 <= out.size();
    for (size_t i = 0; ok && i < text.size(); i += 2) {
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        ok = high >= 0 && low >= 0;
        if (ok) {
            out[n++] = static_cast<uint8_t>((high << 4) | low);
        }
    }
    if (written != nullptr) {
        *written = n;
    }
    return ok;
}

} // namespace zjx
