// Writers of compressed texture files for the tests: DDS (the 128-byte header with a
// four-character code), PKM (version "10", ETC1) and PVR (the version 2 header of 52 bytes), each
// followed by the blocks given.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace texture_files {

using Bytes = std::vector<uint8_t>;

inline void le32(Bytes* b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Flags caps, height, width, pixel format and linear size; the pixel format by its code.
inline Bytes dds(const char* fourcc, uint16_t width, uint16_t height, const Bytes& blocks)
{
    Bytes f(128, 0);
    std::memcpy(f.data(), "DDS ", 4);
    le32(&f, 4, 124);
    le32(&f, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
    le32(&f, 12, height);
    le32(&f, 16, width);
    le32(&f, 20, uint32_t(blocks.size()));
    le32(&f, 76, 32);
    le32(&f, 80, 0x4); // the code names the format
    std::memcpy(f.data() + 84, fourcc, 4);
    le32(&f, 108, 0x1000); // a texture
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

// The padded and the original size, both big-endian.
inline Bytes pkm(uint16_t width, uint16_t height, const Bytes& blocks)
{
    const uint16_t pw = uint16_t((width + 3) & ~3), ph = uint16_t((height + 3) & ~3);
    Bytes f = {'P', 'K', 'M', ' ', '1', '0', 0, 0, uint8_t(pw >> 8), uint8_t(pw), uint8_t(ph >> 8),
        uint8_t(ph), uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height)};
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

// Bits per pixel 2 or 4; the flag byte 0x82 with alpha, 0x02 without (or `flagByte` as given).
inline Bytes pvr(uint32_t width, uint32_t height, uint32_t bits, bool alpha, const Bytes& blocks,
    int flagByte = -1)
{
    Bytes f(52, 0);
    le32(&f, 0, 52);
    le32(&f, 4, height);
    le32(&f, 8, width);
    f[16] = bits == 4 ? 0x18 : 0x19; // the pixel type
    f[17] = uint8_t(flagByte >= 0 ? flagByte : alpha ? 0x82 : 0x02);
    le32(&f, 20, uint32_t(blocks.size()));
    le32(&f, 24, bits);
    le32(&f, 40, alpha ? 1 : 0);
    std::memcpy(f.data() + 44, "PVR!", 4);
    le32(&f, 48, 1);
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

// Blocks of `n` bytes, byte i of the whole run being `seed + i`.
inline Bytes run(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i);
    return b;
}

} // namespace texture_files
