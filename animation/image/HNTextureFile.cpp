// Compressed texture files (DDS, PKM, PVR) rewritten into the runtime's own compressed texture
// (bitmap types 52 and 53): an 11-byte header (flags, piece size, width, height, format code, the
// data size of ATC data) followed by the file's blocks, ATC rows re-laid to a power-of-two
// width. The blocks are copied as they are; nothing is decoded.
#include <cstring>

#include "HNBitmapPixels.h"
#include "HNImage.h"
#include "zjx/base/byte_order.h"

namespace {

constexpr uint32_t kDDSHeader = 128;
constexpr uint32_t kPKMHeader = 16;
constexpr uint32_t kPVRHeader = 52;

uint64_t powerOfTwo(uint32_t v)
{
    uint64_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

// Where the blocks of a format start in the file, their byte count there, the flags byte, the
// format code and bytes 7-10 of the header; false for formats that are not stored.
struct Layout {
    uint32_t from;
    uint64_t bytes;  // copied from the file
    uint64_t stored; // after the header (the ATC re-layout pads it)
    uint8_t flags;
    uint8_t code;
    uint32_t word; // bytes 7-10
    uint8_t type;
};

bool layoutOf(const uint8_t* file, uint32_t length, const HNDecodedImage* h, Layout* l)
{
    const uint64_t w = h->width, ht = h->height, area = w * ht;
    if (w == 0 || ht == 0)
        return false;
    l->type = kHNBitmapTypeCompressedTexture;
    l->word = 0x00010000u; // bytes 0, 0, 1, 0
    switch (h->format) {
    case kHNImageATC:
    case kHNImageATCA: {
        const bool alpha = h->format == kHNImageATCA;
        const uint64_t m = powerOfTwo(h->width) * powerOfTwo(h->height);
        l->from = kDDSHeader;
        l->stored = alpha ? m : m / 2;
        // Whole block rows of four pixel rows, each 2 (4 with alpha) bytes per pixel column.
        l->bytes = (ht / 4) * w * (alpha ? 4 : 2);
        l->flags = alpha ? 0x41 : 0x40;
        l->code = 1;
        l->word = uint32_t(l->stored);
        l->type = kHNBitmapTypeCompressedTextureATC;
        break;
    }
    case kHNImageDXT1:
    case kHNImageDXT35:
        l->from = kDDSHeader;
        l->bytes = l->stored = h->format == kHNImageDXT1 ? area / 2 : area;
        l->flags = h->format == kHNImageDXT1 ? 0x40 : 0x41;
        l->code = 2;
        if (h->format == kHNImageDXT35)
            l->word = 0;
        break;
    case kHNImageETC1:
        l->from = length >= 4 && std::memcmp(file, "DDS ", 4) == 0 ? kDDSHeader
            : length >= 4 && std::memcmp(file, "PKM ", 4) == 0     ? kPKMHeader
                                                                   : 0;
        l->bytes = l->stored = area / 2;
        l->flags = 0x40;
        l->code = 4;
        break;
    case kHNImagePVRTC4:
    case kHNImagePVRTC2:
    case kHNImagePVRTC4A:
    case kHNImagePVRTC2A:
        l->from = kPVRHeader;
        l->bytes = l->stored = h->size;
        l->flags = h->format == kHNImagePVRTC4 || h->format == kHNImagePVRTC2 ? 0x40 : 0x41;
        l->code = h->format == kHNImagePVRTC4 || h->format == kHNImagePVRTC4A ? 5 : 6;
        break;
    default:
        return false;
    }
    // The blocks must lie in the file, and the result must fit a bitmap's 32-bit length.
    return l->from <= length && l->bytes <= length - l->from
        && l->stored + kHNCompressedTextureHeader <= UINT32_MAX;
}

} // namespace

int32_t HNBitmap_loadCompressedFile(const HNImageData* request, HNDecodedImage* result)
{
    const uint8_t* d = request->data;
    if (d == nullptr)
        return 0;
    if (request->length >= 4 && std::memcmp(d, "DDS ", 4) == 0)
        return HNBitmap_loadCompressedDDS(request, result);
    if (request->length >= 4 && std::memcmp(d, "PKM ", 4) == 0)
        return HNBitmap_loadCompressedPKM(request, result);
    if (request->length >= 48 && std::memcmp(d + 44, "PVR!", 4) == 0)
        return HNBitmap_loadCompressedPVR(request, result);
    return 0;
}

bool HNBitmap_isCompressedFile(const uint8_t* d, uint32_t length)
{
    return d != nullptr
        && ((length >= 4 && (std::memcmp(d, "DDS ", 4) == 0 || std::memcmp(d, "PKM ", 4) == 0))
            || (length >= 48 && std::memcmp(d + 44, "PVR!", 4) == 0));
}

uint32_t HNBitmap_compressedTextureLength(
    const uint8_t* file, uint32_t length, const HNDecodedImage* header)
{
    Layout l{};
    if (file == nullptr || header == nullptr || !layoutOf(file, length, header, &l))
        return 0;
    return uint32_t(kHNCompressedTextureHeader + l.stored);
}

uint8_t HNBitmap_writeCompressedTexture(const uint8_t* file, uint32_t length,
    const HNDecodedImage* header, uint8_t* out, uint32_t capacity)
{
    Layout l{};
    if (file == nullptr || header == nullptr || out == nullptr
        || !layoutOf(file, length, header, &l) || capacity < kHNCompressedTextureHeader + l.stored)
        return 0;
    out[0] = l.flags;
    out[1] = 11; // pieces up to 2048 pixels
    zjx::store_le16(out + 2, header->width);
    zjx::store_le16(out + 4, header->height);
    out[6] = l.code;
    zjx::store_le32(out + 7, l.word);
    uint8_t* data = out + kHNCompressedTextureHeader;
    const uint8_t* from = file + l.from;
    if (l.code != 1) {
        std::memcpy(data, from, size_t(l.bytes));
        return l.type;
    }
    // ATC: each block row at the stride of the power-of-two width, the rest zero.
    std::memset(data, 0, size_t(l.stored));
    const bool alpha = header->format == kHNImageATCA;
    const size_t row = size_t(header->width) * (alpha ? 4 : 2);
    const size_t stride = size_t(powerOfTwo(header->width)) * (alpha ? 4 : 2);
    for (uint32_t r = 0; r < header->height / 4u; ++r)
        std::memcpy(data + r * stride, from + r * row, row);
    return l.type;
}
