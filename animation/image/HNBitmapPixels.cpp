// The pixel side of bitmap elements: decoding by type, size probes, release, single-pixel and
// bilinear reads and alpha masking.
#include "HNBitmapPixels.h"

#include <algorithm>
#include <cstring>

#include "HNImage.h"
#include "HNLossy.h"
#include "YLInflate.h"
#include "zjx/base/byte_order.h"

// Bilinear weights of single-pixel reads, rounded eighths of (8 - fx)(8 - fy), fx(8 - fy),
// (8 - fx)fy and fx.fy over 8. The blitters' table (HN_BLIT_COVERAGE) parts ways with this one
// at (fx, fy) = (5, 4), (5, 5), (5, 6), (6, 5) and (6, 6); neither is the plain rounding of
// the formula there (this one is nearer at (5, 5), (5, 6) and (6, 5), the blitters' at (5, 4)
// and (6, 6)), so each reader keeps its own table as the runtime has it.
// clang-format off
const int8_t HN_BITMAP_COVERAGE[64][4] = {
    {8,0,0,0}, {7,0,1,0}, {6,0,2,0}, {5,0,3,0}, {4,0,4,0}, {3,0,5,0}, {2,0,6,0}, {1,0,7,0},
    {7,1,0,0}, {6,1,1,0}, {5,1,2,0}, {4,1,3,0}, {2,1,4,1}, {3,0,4,1}, {2,0,5,1}, {1,0,6,1},
    {6,2,0,0}, {5,2,1,0}, {3,2,2,1}, {4,1,2,1}, {3,1,3,1}, {2,1,4,1}, {2,1,3,2}, {1,0,5,2},
    {5,3,0,0}, {4,3,1,0}, {4,2,1,1}, {3,2,2,1}, {1,2,3,2}, {2,1,3,2}, {1,1,4,2}, {1,0,4,3},
    {4,4,0,0}, {2,4,1,1}, {3,3,1,1}, {1,3,2,2}, {2,2,2,2}, {2,2,1,3}, {1,1,3,3}, {1,1,2,4},
    {3,5,0,0}, {3,4,0,1}, {2,4,1,1}, {2,3,1,2}, {2,1,2,3}, {1,2,2,3}, {1,1,2,4}, {0,1,3,4},
    {2,6,0,0}, {2,5,0,1}, {2,3,1,2}, {1,4,1,2}, {1,3,1,3}, {1,2,1,4}, {1,2,2,3}, {0,1,2,5},
    {1,7,0,0}, {1,6,0,1}, {1,5,0,2}, {1,4,0,3}, {1,2,1,4}, {0,3,1,4}, {0,2,1,5}, {0,1,1,6},
};
// clang-format on

namespace {

// The JPEG decoder's allocator carries a 32-bit context, too small for a heap pointer: the heap
// of the decode in progress on this thread serves it.
thread_local YLMemoryManager* tJpegHeap = nullptr;
// The context argument is ignored and the heap comes from tJpegHeap, which decodeJpeg sets just
// before HNImage_decode and clears right after it, so this allocator works only during that call.
void* jpegAlloc(uintptr_t, uint32_t bytes) { return YLMemoryManager::alloc(tJpegHeap, bytes); }

// Forgets the decoded result without freeing anything, so the caller must release the buffers
// first. Width and height stay, since they may come from the element and not from the decoder.
void clearDecoded(HNDecodedBitmap* d)
{
    d->pixelFormat = 0;
    d->rowBytes = 0;
    d->hasAlpha = 0;
    d->colorTable = nullptr;
    d->decodedData = nullptr;
}

// Types 17 and 51: the bytes still in the content file become the element's own.
void readFromFile(HNBitmapPixels* b, const HNBitmapDecodeContext* ctx)
{
    // Other types already have their bytes in memory. After a successful read the type has changed
    // too, so a repeated call ends here.
    if (b->bitmapType != kHNBitmapTypePackedInFile && b->bitmapType != kHNBitmapTypeTextureInFile)
        return;
    if (!ctx || !ctx->readFile || b->encodedLength == 0)
        return;
    auto* buffer = static_cast<uint8_t*>(YLMemoryManager::alloc(ctx->heap, b->encodedLength));
    if (!buffer)
        return;
    // When the read fails the element keeps its in-file type and its old pointers, so a later call
    // can try again.
    if (!ctx->readFile(ctx->owner, b->typeParam, buffer, b->encodedLength)) {
        YLMemoryManager::free(buffer);
        return;
    }
    // The old buffer goes only once the new bytes are complete, and only if the element owns it.
    if (b->ownsEncoded && b->encodedData)
        YLMemoryManager::free(const_cast<uint8_t*>(b->encodedData));
    b->encodedData = buffer;
    b->ownsEncoded = 1;
    // 17 becomes 16 and 51 becomes 50, the same content now held in memory. The callers switch on
    // bitmapType after this call and so see the new value.
    b->bitmapType = uint8_t(b->bitmapType - 1);
}

// Types 1, 2 and 3: `jpegLength` bytes of JPEG (or of a GIF or BMP picture), with the
// content's tables for type 1 and the zlib alpha plane after the picture for type 3.
void decodeJpeg(HNBitmapPixels* b, YLMemoryManager* heap, const uint8_t* tables,
    uint32_t tablesLength, bool alpha)
{
    HNDecodedBitmap* d = &b->decoded;
    const uint8_t* data = b->encodedData;
    // For the alpha type, typeParam is both the picture's length and the offset of the alpha
    // plane. With typeParam 5000 and 4000 encoded bytes the picture is cut to 4000, and the plane
    // test further down then rejects the bitmap.
    uint32_t jpegLength = alpha ? std::min(b->typeParam, b->encodedLength) : b->encodedLength;
    // A stream that starts FF D9 FF D8 (an empty tables stream written backwards): the image
    // follows the four bytes.
    if (jpegLength >= 4 && data[0] == 0xFF && data[1] == 0xD9 && data[2] == 0xFF
        && data[3] == 0xD8) {
        // HNImage_decode picks the JPEG decoder by a leading FF D8. With FF D9 in front no
        // signature would match, and with no host decoder passed the call would return 0.
        data += 4;
        jpegLength -= 4;
    }
    HNImageData request{};
    // Opaque pictures ask for two bytes a pixel. With alpha four are needed, because the fourth
    // byte later takes the plane's value.
    request.format = alpha ? kHNImageXRGB8888 : kHNImageRGB565;
    request.data = data;
    request.length = jpegLength;
    request.tablesFirst = 1;
    request.tables = tables;
    request.tablesLength = int32_t(tablesLength);
    request.allocator = jpegAlloc;
    HNDecodedImage result{};
    tJpegHeap = heap;
    // Through the signature dispatch: movies also carry GIF (or BMP) pictures under these types.
    int32_t ok = HNImage_decode(&request, &result, nullptr, nullptr);
    tJpegHeap = nullptr;
    // The format is read back from the result because the decoder may deliver another one than was
    // requested.
    const bool wide = result.format == kHNImageXRGB8888;
    // The alpha plane needs 32-bit colours (a 16-bit BMP comes as R5G6B5 whatever is asked).
    if (!ok || !result.pixels || result.height == 0 || (alpha && !wide)) {
        // Nothing in the decoded bitmap has been written yet, so only the picture's own buffer, if
        // there is one, has to be released.
        if (result.pixels)
            YLMemoryManager::free(result.pixels);
        return;
    }
    d->width = result.width;
    d->height = result.height;
    d->pixelFormat = wide ? kHNBitmap32 : kHNBitmapRGB565;
    // The row pitch is derived from the total: 100 x 50 pixels in RGB565 give 10000 bytes, so 200
    // a row. The zero-height test above keeps this division valid.
    d->rowBytes = result.size / result.height;
    d->colorTable = nullptr;
    d->decodedData = static_cast<uint8_t*>(result.pixels);
    d->hasAlpha = 0;
    if (!alpha)
        return;
    d->hasAlpha = 1;
    uint32_t count = uint32_t(d->width) * d->height;
    // Held while the alpha buffer is allocated: a purge during that allocation must not take
    // the colour pixels just decoded.
    ++b->refCount;
    auto* alphaBytes = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, count ? count : 1));
    --b->refCount;
    bool filled = false;
    // A typeParam beyond the encoded data would make the length subtraction below wrap around, so
    // it is tested before yl_inflate is reached.
    if (alphaBytes && b->typeParam <= b->encodedLength) {
        // The plane must be exactly one byte per pixel: a stream with more is not this
        // bitmap's plane.
        filled = count != 0
            && yl_inflate(heap, b->encodedData + b->typeParam, b->encodedLength - b->typeParam,
                   alphaBytes, count)
                == count;
    }
    // Without a full plane the colours are dropped as well: the element ends up undecoded, not
    // opaque. The pixels are freed before clearDecoded forgets the pointer.
    if (!filled) {
        if (alphaBytes)
            YLMemoryManager::free(alphaBytes);
        YLMemoryManager::free(d->decodedData);
        clearDecoded(d);
        return;
    }
    // Words 0xFFRRGGBB (bytes B, G, R, FF) become bytes R, G, B, A limited to A.
    for (uint32_t y = 0; y < d->height; ++y) {
        uint8_t* p = d->decodedData + size_t(y) * d->rowBytes;
        for (uint32_t x = 0; x < d->width; ++x, p += 4) {
            // The plane is packed at one byte a pixel, so it is indexed by width, while the colour
            // rows step by rowBytes.
            uint8_t a = alphaBytes[size_t(y) * d->width + x];
            // All three colours are read before any is written, since red and blue trade places in
            // the same four bytes. Bytes 200, 40, 90 with alpha 100 become 90, 40, 100, 100: blue
            // is cut to the alpha, as premultiplied pixels require.
            uint8_t bl = p[0], g = p[1], r = p[2];
            p[0] = std::min(r, a);
            p[1] = std::min(g, a);
            p[2] = std::min(bl, a);
            p[3] = a;
        }
    }
    YLMemoryManager::free(alphaBytes);
}

// Type 18: RGB565 rows in place, or with a colour key a 32-bit copy with transparent keys.
void decodeRaw565(HNBitmapPixels* b, YLMemoryManager* heap)
{
    HNDecodedBitmap* d = &b->decoded;
    uint32_t w = d->width, h = d->height;
    // This data has no header to take a size from, so width and height must be set before
    // decoding.
    if (w == 0 || h == 0)
        return;
    // Rows may carry padding: 10000 bytes over 50 rows give a pitch of 200, which a width of 99
    // (198 bytes) fits.
    uint32_t rowBytes = b->encodedLength / h;
    if (rowBytes < w * 2)
        return; // rows shorter than the width: not this bitmap's data
    d->rowBytes = rowBytes;
    d->pixelFormat = kHNBitmapRGB565;
    d->hasAlpha = 0;
    d->colorTable = nullptr;
    if (!b->hasColorKey) {
        // The decoded pointer now aliases the encoded buffer. HNBitmapPixels_freeDecoded compares
        // the two pointers to avoid freeing it, and HNBitmapPixels_freeOriginal drops the alias
        // when the buffer goes.
        d->decodedData = const_cast<uint8_t*>(b->encodedData);
        return;
    }
    auto* out = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, w * h * 4));
    // The RGB565 fields set above still describe the encoded rows, so the bitmap stays usable
    // without the copy; its key pixels are then opaque.
    if (!out) {
        d->decodedData = const_cast<uint8_t*>(b->encodedData); // the uncoloured 16-bit form
        return;
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = b->encodedData + size_t(y) * rowBytes;
        uint8_t* o = out + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, o += 4) {
            uint16_t p = zjx::load_le16(row + 2 * x);
            if (p == b->colorKey) {
                // Colour is zeroed along with alpha, which keeps the pixel valid as premultiplied
                // data and stops the key colour from bleeding into bilinear reads.
                std::memset(o, 0, 4);
                continue;
            }
            // The high bits are repeated in the low ones so that the full range is reached: 31
            // becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
            uint32_t r = p >> 11, g = (p >> 5) & 0x3F, bl = p & 0x1F;
            o[0] = uint8_t(r << 3 | r >> 2);
            o[1] = uint8_t(g << 2 | g >> 4);
            o[2] = uint8_t(bl << 3 | bl >> 2);
            o[3] = 255;
        }
    }
    // The description switches to 32 bits together with the pointer. The copy has no row padding,
    // so its pitch is w * 4 and no longer the source's.
    d->decodedData = out;
    d->hasAlpha = 1;
    d->rowBytes = w * 4;
    d->pixelFormat = kHNBitmap32;
}

// Types 100 and 101: 32-bit pixels in place, or premultiplied into a copy.
void decodeRaw32(HNBitmapPixels* b, YLMemoryManager* heap)
{
    HNDecodedBitmap* d = &b->decoded;
    // Computed in 64 bits so that a large size cannot wrap and pass the length test. Zero stands
    // for a missing width or height; bytes beyond the needed ones are accepted.
    uint64_t need = uint64_t(d->width) * d->height * 4;
    if (!b->encodedData || need == 0 || need > b->encodedLength)
        return;
    d->pixelFormat = kHNBitmap32;
    d->rowBytes = uint32_t(d->width) * 4;
    d->colorTable = nullptr;
    if (b->bitmapType == kHNBitmapTypeOpaque32) {
        d->hasAlpha = 0;
        d->decodedData = const_cast<uint8_t*>(b->encodedData);
        return;
    }
    // The copy spans the whole encoded length, but only the first `need` bytes are premultiplied.
    // If the allocation fails decodedData stays as it was, and that pointer is what readers test.
    auto* out = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, b->encodedLength));
    if (!out)
        return;
    std::memcpy(out, b->encodedData, b->encodedLength);
    for (uint64_t i = 0; i + 4 <= need; i += 4) {
        uint8_t* p = out + i;
        uint32_t a = p[3];
        // At alpha 255 the product would give the same value back, so the pixel is left alone.
        // Otherwise a colour of 200 at alpha 128 becomes 25600 / 255 = 100, and alpha 0 clears it.
        if (a != 255)
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(p[c] * a / 255);
    }
    d->decodedData = out;
    d->hasAlpha = 1;
}

// The pixel at a column and row inside the bitmap as R, G, B, A.
inline void readPixel(const HNDecodedBitmap* d, int32_t x, int32_t y, uint32_t c[4])
{
    // There is no bounds check here: both callers clamp the column and row first and have passed
    // readable().
    const uint8_t* row = d->decodedData + size_t(y) * d->rowBytes;
    switch (d->pixelFormat) {
    case kHNBitmapIndexed8: {
        // A colour table entry is four bytes in R, G, B, A order, so index 3 starts at byte 12.
        const uint8_t* e = d->colorTable + size_t(row[x]) * 4;
        c[0] = e[0], c[1] = e[1], c[2] = e[2], c[3] = e[3];
        break;
    }
    case kHNBitmapRGB565: {
        uint32_t p = zjx::load_le16(row + 2 * x);
        uint32_t r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        c[0] = r << 3 | r >> 2, c[1] = g << 2 | g >> 4, c[2] = b << 3 | b >> 2, c[3] = 255;
        break;
    }
    default: {
        const uint8_t* p = row + size_t(x) * 4;
        c[0] = p[0], c[1] = p[1], c[2] = p[2], c[3] = p[3];
        break;
    }
    }
}

// Guards readPixel against a missing buffer, an empty size, for which clamping to width - 1 would
// give -1, and indexed pixels without their table.
inline bool readable(const HNDecodedBitmap* d)
{
    return d->decodedData && d->width && d->height
        && (d->pixelFormat != kHNBitmapIndexed8 || d->colorTable);
}

} // namespace

void hn_image_decoder_jpeg(YLMemoryManager* heap, HNBitmapPixels* bitmap, bool alpha)
{
    decodeJpeg(bitmap, heap, nullptr, 0, alpha);
}

void hn_image_decoder_jpeg_table(
    YLMemoryManager* heap, HNBitmapPixels* bitmap, const uint8_t* tables, uint32_t tablesLength)
{
    decodeJpeg(bitmap, heap, tables, tablesLength, false);
}

// Decodes once and keeps the result until HNBitmapPixels_freeDecoded. Ok does not promise pixels:
// a missing heap, missing data or a failed decoder also return it, so callers must look at
// decodedData. Bad data is returned only for a packed element with an unknown signature.
int32_t HNBitmapPixels_decode(HNBitmapPixels* b, const HNBitmapDecodeContext* ctx)
{
    if (b->decoded.decodedData)
        return kHNBitmapDecodeOk;
    readFromFile(b, ctx);
    // Data, length and type are read only from here on, since readFromFile may have replaced all
    // three.
    YLMemoryManager* heap = ctx ? ctx->heap : nullptr;
    if (!heap || !b->encodedData || b->encodedLength == 0)
        return kHNBitmapDecodeOk;
    HNDecodedBitmap* d = &b->decoded;
    const uint8_t* data = b->encodedData;
    uint32_t length = b->encodedLength;
    switch (b->bitmapType) {
    case kHNBitmapTypeJPEGNoTables:
        // This type keeps its tables in the content; without them the element is left undecoded.
        if (ctx->jpegTables)
            hn_image_decoder_jpeg_table(heap, b, ctx->jpegTables, ctx->jpegTablesLength);
        break;
    case kHNBitmapTypeJPEG:
        hn_image_decoder_jpeg(heap, b, false);
        break;
    case kHNBitmapTypeJPEGAlpha:
        hn_image_decoder_jpeg(heap, b, true);
        break;
    case kHNBitmapTypeLossy:
        if (length >= 3 && data[0] == 'Y' && data[1] == 'L' && data[2] == 'I')
            hn_image_decoder_yl_lossy_bindct(heap, data, length, d, false);
        else
            hn_image_decoder_yl_lossy(heap, data, length, d);
        break;
    case kHNBitmapTypeLossless:
    case kHNBitmapTypeLosslessAlpha:
        // typeParam packs two one-byte parameters: 0x0503 passes 3 and then 5.
        hn_image_decoder_lossless(heap, data, length, b->typeParam & 0xFF,
            (b->typeParam >> 8) & 0xFF, b->bitmapType == kHNBitmapTypeLosslessAlpha, d);
        break;
    case kHNBitmapTypePacked:
        // The first two bytes tell which compressor packed the data, as the type alone does not.
        if (length >= 2 && data[0] == 'U' && data[1] == 'C')
            hn_image_decoder_ucl(heap, data, length, d, false);
        else if (length >= 2 && data[0] == 'L' && data[1] == 'O')
            hn_image_decoder_lzo(heap, data, length, d);
        else
            return kHNBitmapDecodeBadData;
        break;
    case kHNBitmapTypeRaw565:
        decodeRaw565(b, heap);
        break;
    case kHNBitmapTypeOpaque32:
    case kHNBitmapTypeAlpha32:
        decodeRaw32(b, heap);
        break;
    default:
        break;
    }
    return kHNBitmapDecodeOk;
}

// Finds width and height from the encoded header without decoding any pixels. If the header is too
// short or not recognised the size stays as it was.
void HNBitmapPixels_updateSize(HNBitmapPixels* b, const HNBitmapDecodeContext* ctx)
{
    readFromFile(b, ctx);
    HNDecodedBitmap* d = &b->decoded;
    // A size that is already known is never overwritten. The raw 32-bit types and those numbered
    // above them are not probed.
    if ((d->width && d->height) || b->bitmapType >= kHNBitmapTypeOpaque32 || !b->encodedData)
        return;
    const uint8_t* data = b->encodedData;
    uint32_t length = b->encodedLength;
    switch (b->bitmapType) {
    case kHNBitmapTypeJPEGNoTables:
    case kHNBitmapTypeJPEG:
    case kHNBitmapTypeJPEGAlpha: {
        uint32_t at = 0;
        // Walks the JPEG segments from marker to marker. It stops at a byte that is not FF or when
        // fewer than four bytes remain, enough for a marker and its length; the sum is 64-bit so
        // it cannot wrap.
        while (uint64_t(at) + 4 <= length && data[at] == 0xFF) {
            uint8_t marker = data[at + 1];
            if (marker == 0xD9) {
                // Skips the FF D8 after the end marker as well, which covers streams that begin FF
                // D9 FF D8.
                at += 4;
            } else if (marker == 0xD8) {
                // The start marker has no length field, so only its own two bytes are passed.
                at += 2;
            } else if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9
                || marker == 0xCA) {
                // A frame header holds the marker (2 bytes), length (2), precision (1), then
                // height at 5 and width at 7, so nine bytes must be present. The walk ends here
                // either way.
                if (uint64_t(at) + 9 <= length) {
                    d->height = zjx::load_be16(data + at + 5);
                    d->width = zjx::load_be16(data + at + 7);
                }
                return;
            } else {
                // The stored length counts its own two bytes but not the marker: FF E0 00 10 moves
                // on by 2 + 16 = 18.
                at += 2 + zjx::load_be16(data + at + 2);
            }
        }
        break;
    }
    case kHNBitmapTypeLossy:
        if (length >= 8) {
            d->width = zjx::load_be16(data + 4);
            d->height = zjx::load_be16(data + 6);
        }
        break;
    case kHNBitmapTypePacked:
        if (length >= 9
            && ((data[0] == 'U' && data[1] == 'C') || (data[0] == 'L' && data[1] == 'O'))) {
            // These sizes are little-endian, unlike the JPEG and lossy ones: bytes 40 01 read as
            // 0x0140 = 320.
            d->width = zjx::load_le16(data + 5);
            d->height = zjx::load_le16(data + 7);
        }
        break;
    case kHNBitmapTypeTexture:
    case kHNBitmapTypeCompressedTexture:
    case kHNBitmapTypeCompressedTextureATC:
        if (length >= 6) {
            d->width = zjx::load_le16(data + 2);
            d->height = zjx::load_le16(data + 4);
        }
        break;
    default:
        break;
    }
}

// Ownership is told by comparing pointers: a decodedData equal to encodedData is only an alias and
// is left alone. Width, height and encoded bytes remain, so the element can be decoded again.
void HNBitmapPixels_freeDecoded(HNBitmapPixels* b)
{
    HNDecodedBitmap* d = &b->decoded;
    if (d->decodedData && d->decodedData != b->encodedData)
        YLMemoryManager::free(d->decodedData);
    if (d->colorTable)
        YLMemoryManager::free(d->colorTable);
    // Clearing both pointers makes a second call harmless and lets HNBitmapPixels_decode run
    // again.
    d->decodedData = nullptr;
    d->colorTable = nullptr;
}

void HNBitmapPixels_freeOriginal(HNBitmapPixels* b)
{
    // An in-place decoded pointer would dangle after the free below, so it is cleared first, while
    // the two can still be compared. A separate decoded copy survives.
    if (b->decoded.decodedData && b->decoded.decodedData == b->encodedData)
        b->decoded.decodedData = nullptr;
    if (b->ownsEncoded && b->encodedData)
        YLMemoryManager::free(const_cast<uint8_t*>(b->encodedData));
    b->encodedData = nullptr;
    b->ownsEncoded = 0;
}

void HNBitmapPixels_addRef(HNBitmapPixels* b) { ++b->refCount; }

// Only lowers the count, which stops at zero; nothing is freed here.
void HNBitmapPixels_release(HNBitmapPixels* b)
{
    if (b->refCount > 0)
        --b->refCount;
}

// Takes whole pixel coordinates, and positions outside the bitmap read the nearest edge pixel.
// When nothing is readable it returns false and leaves `out` untouched.
bool HNBitmapPixels_getPixel(const HNBitmapPixels* b, int32_t x, int32_t y, HNColor2* out)
{
    const HNDecodedBitmap* d = &b->decoded;
    if (!readable(d))
        return false;
    x = std::clamp<int32_t>(x, 0, d->width - 1);
    y = std::clamp<int32_t>(y, 0, d->height - 1);
    uint32_t c[4];
    readPixel(d, x, y, c);
    *out = HNColor2{uint16_t(c[0]), uint16_t(c[1]), uint16_t(c[2]), uint16_t(c[3])};
    return true;
}

// Takes 16.16 fixed-point coordinates and blends up to four neighbouring pixels. An unreadable
// bitmap gives transparent black.
void HNBitmap_getSmoothPixel(const HNBitmapPixels* b, int32_t x, int32_t y, HNColor2* out)
{
    const HNDecodedBitmap* d = &b->decoded;
    if (!readable(d)) {
        *out = HNColor2{0, 0, 0, 0};
        return;
    }
    // The top three fraction bits of each coordinate pick the entry. x = 0x14000 (1.25) gives fx =
    // 2 and y = 0x8000 (0.5) gives fy = 4, so entry 20 with weights 3, 1, 3, 1.
    const int8_t* cw = HN_BITMAP_COVERAGE[((x >> 13) & 7) * 8 + ((y >> 13) & 7)];
    int32_t w[4] = {cw[0], cw[1], cw[2], cw[3]}; // top-left, top-right, bottom-left, bottom-right
    int32_t col0, col1, row0, row1;
    if (x < 0) {
        // Left of the bitmap both samples fall on column 0, so the right weights are folded into
        // the left ones and the total stays 8.
        col0 = col1 = 0;
        w[0] += w[1], w[1] = 0, w[2] += w[3], w[3] = 0;
    } else if ((x >> 16) >= d->width - 1) {
        // From the last column on there is no right neighbour, so the whole weight moves to that
        // column. col0 is then unused, and max keeps it from going negative when the bitmap is one
        // pixel wide.
        col0 = std::max(d->width - 2, 0), col1 = d->width - 1;
        w[1] += w[0], w[0] = 0, w[3] += w[2], w[2] = 0;
    } else {
        col0 = x >> 16, col1 = col0 + 1;
    }
    if (y < 0) {
        // The rows fold the weights already folded by column, so beyond a corner a single pixel
        // carries all 8.
        row0 = row1 = 0;
        w[0] += w[2], w[2] = 0, w[1] += w[3], w[3] = 0;
    } else if ((y >> 16) >= d->height - 1) {
        row0 = std::max(d->height - 2, 0), row1 = d->height - 1;
        w[2] += w[0], w[0] = 0, w[3] += w[1], w[1] = 0;
    } else {
        row0 = y >> 16, row1 = row0 + 1;
    }
    const int32_t cols[4] = {col0, col1, col0, col1}, rows[4] = {row0, row0, row1, row1};
    int32_t sum[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        // Folded and zero table weights cost no pixel read.
        if (w[k] == 0)
            continue;
        uint32_t c[4];
        readPixel(d, cols[k], rows[k], c);
        for (int ch = 0; ch < 4; ++ch)
            sum[ch] += w[k] * int32_t(c[ch]);
    }
    *out = HNColor2{
        uint16_t(sum[0] >> 3), uint16_t(sum[1] >> 3), uint16_t(sum[2] >> 3), uint16_t(sum[3] >> 3)};
}

// Builds b's decoded pixels from its encoded ones multiplied by the mask's alpha, with the two
// placed by their rectangles. Returns 0 when there is no buffer to show and 1 otherwise, even if
// nothing overlapped.
int32_t HNBitmapPixels_decodeAlphaMasking(HNBitmapPixels* b, const HNBitmapPixels* mask,
    const YLRect* ownRect, const YLRect* maskRect, const YLCxform*, const YLCxform* maskCx,
    YLMemoryManager* heap)
{
    HNDecodedBitmap* d = &b->decoded;
    if (d->decodedData && d->decodedData != b->encodedData)
        YLMemoryManager::free(d->decodedData);
    // Cleared before the size and allocation tests, so their early returns leave no pointer to
    // freed memory.
    d->decodedData = nullptr;
    uint32_t w = d->width, h = d->height;
    d->rowBytes = w * 4;
    d->pixelFormat = kHNBitmap32;
    d->hasAlpha = 1;
    uint64_t bytes = uint64_t(w) * h * 4;
    // The limit also makes the cast to 32 bits below lossless.
    if (bytes == 0 || bytes > 0x7FFFFFFF)
        return 0;
    // The buffer starts at zero because the loops write only the overlap; everything outside the
    // mask stays transparent.
    d->decodedData = static_cast<uint8_t*>(YLMemoryManager::allocClear(heap, uint32_t(bytes)));
    if (!d->decodedData)
        return 0;
    uint32_t mw = mask->decoded.width, mh = mask->decoded.height;
    // Both masks read 32-bit encoded pixels; data shorter than its size masks nothing.
    if (!b->encodedData || !mask->encodedData || bytes > b->encodedLength
        || uint64_t(mw) * mh * 4 > mask->encodedLength)
        return 1;
    // For each axis, one bitmap is entered at an offset and the other at zero. With own xmin 10
    // and mask xmin 30, ownCol is 20 and maskCol 0.
    int64_t ownRow = 0, maskRow = 0, ownCol = 0, maskCol = 0;
    if (maskRect->ymin > ownRect->ymin)
        ownRow = int64_t(maskRect->ymin) - ownRect->ymin;
    else
        maskRow = int64_t(ownRect->ymin) - maskRect->ymin;
    if (maskRect->xmin > ownRect->xmin)
        ownCol = int64_t(maskRect->xmin) - ownRect->xmin;
    else
        maskCol = int64_t(ownRect->xmin) - maskRect->xmin;
    // The overlap is what remains of the shorter side: widths 100 and 50 with ownCol 20 give
    // min(80, 50) = 50 columns. Rectangles that do not meet give zero or less, and the loops do
    // not run.
    int64_t rows = std::min<int64_t>(int64_t(h) - ownRow, int64_t(mh) - maskRow);
    int64_t cols = std::min<int64_t>(int64_t(w) - ownCol, int64_t(mw) - maskCol);
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* src = b->encodedData + size_t((ownRow + r) * w + ownCol) * 4;
        const uint8_t* m = mask->encodedData + size_t((maskRow + r) * mw + maskCol) * 4;
        uint8_t* out = d->decodedData + size_t((ownRow + r) * w + ownCol) * 4;
        for (int64_t c = 0; c < cols; ++c, src += 4, m += 4, out += 4) {
            int32_t ma = m[3];
            // Tested before the colour transform, so a pixel the mask leaves out stays clear even
            // when addAlpha is positive.
            if (ma == 0)
                continue;
            if (maskCx && maskCx->addAlpha != 0) {
                // multAlpha is 8.8 fixed point, with 256 as one. Alpha 200 with a multiplier of
                // 128 and 20 added gives 20 + 100 = 120; the clamp then holds it within a byte.
                ma = maskCx->multAlpha == 256 ? maskCx->addAlpha + ma
                                              : maskCx->addAlpha + ((ma * maskCx->multAlpha) >> 8);
                ma = std::clamp(ma, 0, 255);
            }
            // The two alphas multiply: mask 128 over source 200 gives 25600 / 255 = 100. The
            // colours are then scaled by that result, so 200 becomes (200 * 101) >> 8 = 78 and the
            // output is premultiplied.
            uint32_t a = uint32_t(ma) * src[3] / 255;
            for (int k = 0; k < 3; ++k)
                out[k] = a == 255 ? src[k] : (a == 0 ? 0 : uint8_t((src[k] * (a + 1)) >> 8));
            out[3] = uint8_t(a);
        }
    }
    return 1;
}
