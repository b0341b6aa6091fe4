// UTF-8 literals to UTF-16 for the text layout tests.
#ifndef GLYPHKIT_TEST_TEXT_H
#define GLYPHKIT_TEST_TEXT_H

#include <stdint.h>

#include <string>
#include <vector>

inline std::vector<uint16_t> u16(const std::string& utf8)
{
    std::vector<uint16_t> out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the number of continuation bytes and the mask for its own bits: E0
        // B8 81 has two, so 0x0, then 0x38, then 0xE01.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        uint32_t c = extra ? (b & (0x3F >> extra)) : b;
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        // Code points above the BMP become a surrogate pair: 0x1F600 gives 0xD83D, 0xDE00.
        if (c >= 0x10000) {
            out.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(c));
        }
    }
    return out;
}

#endif
