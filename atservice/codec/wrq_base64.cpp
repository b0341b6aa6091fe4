// Base64 codec of the test-command channel. Padding and anything outside the alphabet are
// skipped while decoding, so a line's "=" padding, blanks and line ends never stop it.
#include "wrq_base64.h"

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string wrq_base64_encode(const uint8_t* data, size_t length)
{
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t group = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        text += ALPHABET[group >> 18 & 63];
        text += ALPHABET[group >> 12 & 63];
        text += ALPHABET[group >> 6 & 63];
        text += ALPHABET[group & 63];
    }
    if (length - i == 1) {
        uint32_t group = uint32_t{data[i]} << 16;
        text += ALPHABET[group >> 18 & 63];
        text += ALPHABET[group >> 12 & 63];
        text += "==";
    } else if (length - i == 2) {
        uint32_t group = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8;
        text += ALPHABET[group >> 18 & 63];
        text += ALPHABET[group >> 12 & 63];
        text += ALPHABET[group >> 6 & 63];
        text += '=';
    }
    return text;
}

std::vector<uint8_t> wrq_base64_decode(const char* text, size_t limit)
{
    std::vector<uint8_t> bytes;
    uint32_t group = 0;
    int bits = 0;
    for (const char* c = text; *c != '\0'; c++) {
        int value = sextet(static_cast<unsigned char>(*c));
        if (value < 0) {
            continue;
        }
        group = (group << 6 | static_cast<uint32_t>(value)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (bytes.size() < limit) {
                bytes.push_back(static_cast<uint8_t>(group >> bits));
            }
        }
    }
    return bytes;
}
