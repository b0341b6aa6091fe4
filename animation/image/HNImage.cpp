// Dispatch by signature, BMP decoding, compressed texture headers and Base64.
#include <cstring>

#include "HNBitmapDecode.h"
#include "HNImage.h"
#include "zjx/base/base64.h"
#include "zjx/base/byte_order.h"

namespace { } // namespace

// Chooses the decoder by the first bytes of the data. The host function is asked only when no
// signature matches, and without one the answer is 0.
int32_t HNImage_decode(
    const HNImageData* request, HNDecodedImage* result, HNImageHostDecodeFn host, void* hostContext)
{
    // Set before any decoder runs, so a caller can test pixels after a failure to know whether
    // there is something to free.
    result->pixels = nullptr;
    result->hasColorKey = 0;
    result->format = request->format;
    const uint8_t* d = request->data;
    const uint32_t n = request->length;
    // Each length test comes before the bytes it covers are read, so short or empty data falls
    // through to the host.
    if (d && n >= 2 && d[0] == 0xFF && d[1] == 0xD8)
        return hncb_DecodeImageJPEG(request, result);
    if (d && n >= 3 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F')
        return hncb_DecodeImageGIF(request, result);
    if (d && n >= 2 && d[0] == 'B' && d[1] == 'M')
        return hncb_DecodeImageBMP(request, result);
    if (!host)
        return 0;
    return host(hostContext, request, result);
}

// Accepts four uncompressed layouts and writes tightly packed rows, top row first. The pixel
// buffer comes from the request's allocator and passes to the caller.
int32_t hncb_DecodeImageBMP(const HNImageData* request, HNDecodedImage* result)
{
    const uint8_t* d = request->data;
    const uint32_t n = request->length;
    // 54 bytes are the 14-byte file header and a 40-byte info header, which hold all the fields
    // read below.
    if (!d || n < 54)
        return 0;
    const uint32_t headerSize = zjx::load_le32(d + 14);
    const int32_t width = int32_t(zjx::load_le32(d + 18));
    const int32_t height = int32_t(zjx::load_le32(d + 22));
    const uint16_t bits = zjx::load_le16(d + 28);
    const uint32_t compression = zjx::load_le32(d + 30);
    const uint32_t imageSize = zjx::load_le32(d + 34);
    // A negative height, which marks a top-down BMP, is refused here. The upper limit keeps the
    // casts to 16 bits exact, and a height above zero keeps the stride division valid.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return 0;
    uint32_t masks[3] = {0, 0, 0};
    // The three masks occupy bytes 54 to 65. In a shorter file they stay zero, and the layouts
    // that depend on them do not match.
    if (n >= 66)
        for (int i = 0; i < 3; ++i)
            masks[i] = zjx::load_le32(d + 54 + 4 * i);
    // Pixels are taken to follow the info header directly: a 124-byte header puts them at 138.
    const uint64_t start = 14ull + headerSize;
    // The stride comes from the stored image size and so includes padding: 3 pixels of 24 bits in
    // 2 rows take 24 bytes, 12 a row for 9 used. A stored size of zero gives stride 0, which the
    // row test below refuses.
    const uint32_t stride = imageSize / uint32_t(height);

    enum { kBGRA32, kXBGR32, kBGR24, k565 } source;
    if (bits == 32 && compression == 0)
        source = kBGRA32;
    else if (bits == 32 && compression == 3 && masks[0] == 0xFF000000 && masks[1] == 0x00FF0000
        && masks[2] == 0x0000FF00)
        source = kXBGR32;
    else if (bits == 24 && compression == 0)
        source = kBGR24;
    else if (bits == 16 && compression == 3 && masks[0] == 0xF800 && masks[1] == 0x07E0
        && masks[2] == 0x001F)
        source = k565;
    else
        return 0;

    int32_t format = request->format;
    // Such rows are copied as they are, so the result says RGB565 even when 32 bits were
    // requested.
    if (source == k565)
        format = kHNImageRGB565;
    uint32_t outBpp;
    if (format == kHNImageXRGB8888 || format == kHNImageRGBX)
        outBpp = 4;
    else if (format == kHNImageRGB565)
        outBpp = 2;
    else
        return 0;
    const uint32_t inBpp = bits / 8;
    // Every source row must lie inside the data.
    if (stride < uint64_t(width) * inBpp || start + uint64_t(stride) * uint32_t(height) > n)
        return 0;
    result->format = format;
    result->width = uint16_t(width);
    result->height = uint16_t(height);
    const uint32_t rowBytes = uint32_t(width) * outBpp;
    result->size = rowBytes * uint32_t(height);
    if (!request->allocator)
        return 0;
    // Size and format are filled in before this call, so when it returns null the function fails
    // with pixels still null.
    result->pixels = request->allocator(request->allocatorData, result->size);
    if (!result->pixels)
        return 0;
    auto* out = static_cast<uint8_t*>(result->pixels);
    for (int32_t k = 0; k < height; ++k) {
        const uint8_t* in = d + start + size_t(k) * stride;
        // BMP rows run from bottom to top: with a height of 4, stored row 0 lands in output row 3.
        uint8_t* o = out + size_t(height - 1 - k) * rowBytes;
        if (source == k565) {
            // Copies the output row length, width * 2, and so leaves the source padding behind.
            std::memcpy(o, in, rowBytes);
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = in + size_t(x) * inBpp;
            uint32_t r, g, b, a = 0xFF;
            if (source == kXBGR32) {
                // With red under mask FF000000 in a little-endian word, red is byte 3, green byte
                // 2 and blue byte 1; byte 0 is not used.
                b = p[1];
                g = p[2];
                r = p[3];
            } else {
                b = p[0];
                g = p[1];
                r = p[2];
                if (source == kBGRA32)
                    a = p[3];
            }
            uint8_t* q = o + size_t(x) * outBpp;
            if (format == kHNImageXRGB8888) {
                if (source == kBGRA32) {
                    // Source and output share the byte order here, so the fourth byte is carried
                    // over as stored instead of being set to FF.
                    std::memcpy(q, p, 4);
                } else {
                    q[0] = uint8_t(b);
                    q[1] = uint8_t(g);
                    q[2] = uint8_t(r);
                    q[3] = 0xFF;
                }
            } else if (format == kHNImageRGBX) {
                q[0] = uint8_t(r);
                q[1] = uint8_t(g);
                q[2] = uint8_t(b);
                q[3] = uint8_t(a);
            } else {
                uint16_t v = HN_packRGB565(r, g, b);
                // Low byte first, the order in which zjx::load_le16 reads these pixels back.
                q[0] = uint8_t(v);
                q[1] = uint8_t(v >> 8);
            }
        }
    }
    return 1;
}

namespace {

// Uses result->size, so the loaders below must fill it in before they call this.
int32_t allocate(const HNImageData* request, HNDecodedImage* result)
{
    if (!request->allocator)
        return 0;
    result->pixels = request->allocator(request->allocatorData, result->size);
    return result->pixels ? 1 : 0;
}

} // namespace

int32_t HNBitmap_loadCompressedDDS(const HNImageData* request, HNDecodedImage* result)
{
    const uint8_t* d = request->data;
    // 128 bytes are the four-byte signature and the 124-byte header, whose own size field must say
    // 124.
    if (!d || request->length < 128 || std::memcmp(d, "DDS ", 4) != 0
        || zjx::load_le32(d + 4) != 124)
        return 0;
    // The header must declare its pixel format field (0x1000) as valid before the four-character
    // code at byte 84 is used.
    uint32_t flags = zjx::load_le32(d + 8);
    if ((flags & 0x1000) == 0 || (flags & 0x1) == 0)
        return 0;
    const uint8_t* code = d + 84;
    int32_t format;
    // Some codes share a result: ATCA and ATCI both give kHNImageATCA, DXT3 and DXT5 both
    // kHNImageDXT35, so the caller cannot tell them apart by format.
    if (std::memcmp(code, "ATC ", 4) == 0)
        format = kHNImageATC;
    else if (std::memcmp(code, "ATCA", 4) == 0 || std::memcmp(code, "ATCI", 4) == 0)
        format = kHNImageATCA;
    else if (std::memcmp(code, "DXT1", 4) == 0)
        format = kHNImageDXT1;
    else if (std::memcmp(code, "DXT3", 4) == 0 || std::memcmp(code, "DXT5", 4) == 0)
        format = kHNImageDXT35;
    else if (std::memcmp(code, "ETC ", 4) == 0)
        format = kHNImageETC1;
    else
        return 0;
    // The header stores height before width, each in 32 bits, of which the low 16 are kept.
    result->width = zjx::load_le16(d + 16);
    result->height = zjx::load_le16(d + 12);
    result->size = zjx::load_le32(d + 20);
    result->format = format;
    return allocate(request, result);
}

int32_t HNBitmap_loadCompressedPKM(const HNImageData* request, HNDecodedImage* result)
{
    const uint8_t* d = request->data;
    if (!d || request->length < 16 || std::memcmp(d, "PKM 10", 6) != 0 || d[6] != 0 || d[7] != 0)
        return 0;
    // PKM fields are big-endian, unlike those of the other two containers.
    result->width = zjx::load_be16(d + 8);
    result->height = zjx::load_be16(d + 10);
    // Three bytes a pixel is room for expanded colours, not for the ETC1 blocks: 64 x 64 gives
    // 12288, while the blocks take 2048.
    result->size = uint32_t(result->width) * result->height * 3;
    result->format = kHNImageETC1;
    return allocate(request, result);
}

int32_t HNBitmap_loadCompressedPVR(const HNImageData* request, HNDecodedImage* result)
{
    const uint8_t* d = request->data;
    // The signature sits near the end of the 52-byte header, at byte 44, so the length is tested
    // first.
    if (!d || request->length < 52 || std::memcmp(d + 44, "PVR!", 4) != 0)
        return 0;
    uint32_t bpp = zjx::load_le32(d + 24);
    if (bpp != 2 && bpp != 4)
        return 0;
    result->height = uint16_t(zjx::load_le32(d + 4));
    result->width = uint16_t(zjx::load_le32(d + 8));
    result->size = zjx::load_le32(d + 20);
    // The two accepted values differ only in bit 0x80, which selects the formats ending in A; bpp
    // then picks the 2 or 4 bit one.
    if (d[17] == 0x02)
        result->format = bpp == 4 ? kHNImagePVRTC4 : kHNImagePVRTC2;
    else if (d[17] == 0x82)
        result->format = bpp == 4 ? kHNImagePVRTC4A : kHNImagePVRTC2A;
    return allocate(request, result);
}

// Returns the number of decoded bytes, with *out a buffer from `heap` that the caller must free.
// Empty text, a failed decode or a failed allocation give 0 and a null *out.
uint32_t decodeBase64(const char* text, uint32_t length, uint8_t** out, YLMemoryManager* heap)
{
    *out = nullptr;
    // An estimate for the working buffer, exact only for unpadded groups of four: 8 characters
    // give 6 bytes, 10 give (10 + 2) * 3 / 4 = 9.
    uint32_t workSize = (length + length % 4) * 3 / 4;
    if (workSize == 0)
        return 0;
    auto* work = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, workSize));
    if (!work)
        return 0;
    // Characters outside the alphabet are skipped; the padding count is never reset.
    zjx::Base64Decoded decoded;
    uint32_t written = 0;
    if (zjx::base64_decode(std::string_view(text, length), std::span<uint8_t>(work, workSize),
            zjx::Base64Form::CountedPadding, decoded))
        written = static_cast<uint32_t>(decoded.bytes);
    uint32_t result = 0;
    // The result is copied into a block of its exact size, since padding and skipped characters
    // can leave the working buffer partly unused.
    if (written > 0) {
        *out = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, written));
        if (*out) {
            std::memcpy(*out, work, written);
            result = written;
        }
    }
    // Reached whether or not decoding or the second allocation worked, so the working buffer does
    // not outlive the call.
    YLMemoryManager::free(work);
    return result;
}
