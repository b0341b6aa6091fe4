// Decoding of the packed bitmap encodings the content carries: zlib lossless images, and the
// runtime's own UCL (NRV2E) and LZO1X compressed bitmaps, into decoded pixels.
#pragma once

#include <array>
#include <cstdint>

#include "YLMemoryManager.h"

// Red, green and blue bytes as an R5G6B5 word, each cut to its top bits (only the low byte of
// each value counts).
constexpr uint16_t HN_packRGB565(uint32_t r, uint32_t g, uint32_t b)
{
    return uint16_t(((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | ((b & 0xFF) >> 3));
}

// 5- and 6-bit channel values of an R5G6B5 word widened to 8 bits by repeating their top
// bits, so that full scale stays full scale.
inline constexpr std::array<uint8_t, 32> HN_PIXEL_5_TO_8_MAP = [] {
    std::array<uint8_t, 32> map{};
    for (uint32_t v = 0; v < 32; ++v)
        map[v] = uint8_t((v << 3) | (v >> 2));
    return map;
}();
inline constexpr std::array<uint8_t, 64> HN_PIXEL_6_TO_8_MAP = [] {
    std::array<uint8_t, 64> map{};
    for (uint32_t v = 0; v < 64; ++v)
        map[v] = uint8_t((v << 2) | (v >> 4));
    return map;
}();

// Decoded pixel formats.
enum : uint8_t { kHNBitmapIndexed8 = 0, kHNBitmapRGB565 = 1, kHNBitmap32 = 2 };

// What a decoder fills in. The colour table (indexed pixels) always has 256 entries of R, G,
// B, A, unused ones zero; table and pixels come from the heap and belong to the caller.
struct HNDecodedBitmap {
    uint16_t width, height; // preset by the caller for lossless data
    uint8_t pixelFormat;
    uint32_t rowBytes;
    uint8_t hasAlpha;
    uint8_t* colorTable;
    uint8_t* decodedData; // null on failure
};

// Frees the table and the pixels of a decoded bitmap.
void HNDecodedBitmap_free(HNDecodedBitmap* bitmap);

// Lossless formats 3 (colour-mapped), 4 (16-bit) and 5 (32-bit) of one zlib stream.
void hn_image_decoder_lossless(YLMemoryManager* heap, const uint8_t* data, uint32_t length,
    uint32_t colorCountMinus1, uint32_t format, bool alpha, HNDecodedBitmap* bitmap);
// With `straight` the 32-bit pixels (and colour-table entries) keep straight alpha instead of
// being premultiplied (the GL renderer's form).
void hn_image_decoder_ucl(YLMemoryManager* heap, const uint8_t* data, uint32_t length,
    HNDecodedBitmap* bitmap, bool expand, bool straight = false);
void hn_image_decoder_lzo(
    YLMemoryManager* heap, const uint8_t* data, uint32_t length, HNDecodedBitmap* bitmap);
// Unpacks an NRV2E stream into at most *outLength bytes; *outLength becomes the unpacked size.
[[nodiscard]] int32_t hncb_DecodeUCL(
    const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLength);
