// GL-ready pixels and textures of bitmap elements with raw pixels, and their drawing: a fan of
// four vertices over the bitmap with the textured program.
#include "HNGLBitmap.h"

#include <algorithm>
#include <cstring>

#include <GLES2/gl2.h>

#include "HNBitmapDecode.h"
#include "HNImage.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNTexture.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "YLElementBitmap.h"
#include "YLMemoryManager.h"
#include "vzHAL.h"
#include "shaders/ShaderDispatch.h"
#include "zjx/base/byte_order.h"

namespace {

// The common ending: the texture from the pixels, or the pixels kept as the GL-ready ones.
int32_t finish(YLElementBitmap* e, uint8_t* pixels, bool owned, int32_t width, int32_t height,
    uint32_t bytesPerPixel, bool makeTexture, const HNRaster* raster)
{
    HNBitmapPixels& px = e->pixels;
    if (makeTexture) {
        const int32_t made = HNGLImage_makeTexture(
            pixels, width, height, int32_t(bytesPerPixel), &e->textureIDPaddedImage);
        e->textureContext = raster->glContextSerial;
        e->textureScaleU = e->textureScaleV = 1.0f;
        if (owned)
            YLMemoryManager::free(pixels);
        return made;
    }
    if (px.decoded.decodedData != nullptr && px.decoded.decodedData != px.encodedData)
        HNBitmapPixels_freeDecoded(&px);
    px.decoded.decodedData = pixels;
    e->textureBytesPerPixel = bytesPerPixel;
    return 1;
}

uint8_t* allocate(HNRaster* raster, size_t bytes)
{
    if (bytes > UINT32_MAX)
        return nullptr;
    return static_cast<uint8_t*>(YLMemoryManager::alloc(raster->heap, uint32_t(bytes)));
}

int32_t raw16(YLElementBitmap* e, bool makeTexture, HNRaster* raster, int32_t limit)
{
    HNBitmapPixels& px = e->pixels;
    const int32_t h = px.decoded.height;
    if (h == 0)
        return 0;
    const int32_t w = int32_t(px.encodedLength / (2u * uint32_t(h)));
    int32_t tw, th;
    HNGLImage_getTextureSize(w, h, limit, &tw, &th);
    const auto* words = px.encodedData;
    if (tw == w && th == h) {
        if (!px.hasColorKey) {
            if (makeTexture)
                return finish(e, const_cast<uint8_t*>(words), false, w, h, 2, true, raster);
            uint8_t* copy = allocate(raster, size_t(w) * h * 2);
            if (copy == nullptr)
                return 0;
            std::memcpy(copy, words, size_t(w) * h * 2);
            return finish(e, copy, true, w, h, 2, false, raster);
        }
        uint8_t* out = allocate(raster, size_t(w) * h * 4);
        if (out == nullptr)
            return 0;
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            const uint16_t v = zjx::load_le16(words + i * 2);
            uint8_t* o = out + i * 4;
            if (v == px.colorKey) {
                std::memset(o, 0, 4);
                continue;
            }
            o[0] = HN_PIXEL_5_TO_8_MAP[v >> 11];
            o[1] = HN_PIXEL_6_TO_8_MAP[(v >> 5) & 0x3F];
            o[2] = HN_PIXEL_5_TO_8_MAP[v & 0x1F];
            o[3] = 0xFF;
        }
        return finish(e, out, true, w, h, 4, makeTexture, raster);
    }
    uint8_t* out = allocate(raster, size_t(tw) * th * 4);
    if (out == nullptr)
        return 0;
    HNGLImage_makeResizedImage_565RGB(reinterpret_cast<const uint16_t*>(words), w, h, tw, th, out);
    return finish(e, out, true, tw, th, 4, makeTexture, raster);
}

int32_t raw32(YLElementBitmap* e, bool makeTexture, HNRaster* raster, int32_t limit)
{
    HNBitmapPixels& px = e->pixels;
    const int32_t w = px.decoded.width, h = px.decoded.height;
    int32_t tw, th;
    HNGLImage_getTextureSize(w, h, limit, &tw, &th);
    const size_t count = size_t(w) * size_t(h);
    auto* source = const_cast<uint8_t*>(px.encodedData);
    // The opaque type says nothing of its fourth bytes: they are shown as opaque.
    bool opaque = px.bitmapType == kHNBitmapTypeOpaque32;
    if (opaque) {
        size_t i = 0;
        while (i < count && source[i * 4 + 3] == 0xFF)
            ++i;
        opaque = i < count;
    }
    uint8_t* pixels = source;
    if (opaque) {
        pixels = allocate(raster, count * 4);
        if (pixels == nullptr)
            return 0;
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(pixels + i * 4, source + i * 4, 3);
            pixels[i * 4 + 3] = 0xFF;
        }
    }
    if (tw == w && th == h)
        return finish(e, pixels, pixels != source, w, h, 4, makeTexture, raster);
    // The buffer's bytes are R, G, B, A: resampled as such, so colours keep their channels.
    uint8_t* out = allocate(raster, size_t(tw) * th * 4);
    if (out != nullptr)
        HNGLImage_makeResizedImage_8888RGBA(pixels, w, h, tw, th, out, 0);
    if (pixels != source)
        YLMemoryManager::free(pixels);
    if (out == nullptr)
        return 0;
    return finish(e, out, true, tw, th, 4, makeTexture, raster);
}

// An 8-bit channel of a premultiplied pixel made straight again.
uint8_t straight(uint32_t c, uint32_t a)
{
    const uint32_t v = c * 256 / a;
    return uint8_t(v > 255 ? 255 : v);
}

// The encodings the software decoders read (JPEG, own lossy, lossless, UCL), decoded by them
// when no pixels are there yet and made GL-ready: RGB565 rows as they are when their width is
// even and they fit, premultiplied colours made straight (a channel c of alpha a between 1 and
// 254 becomes min(c x 256 / a, 255); UCL data are decoded straight), colour tables expanded,
// and each side clamped to the limit with the resizers.
int32_t viaSoftware(YLElementBitmap* e, bool makeTexture, HNRaster* raster, int32_t limit)
{
    HNBitmapPixels& px = e->pixels;
    auto* player = static_cast<HNPlayer*>(raster->player);
    const bool hadPixels = px.decoded.decodedData != nullptr;
    // UCL data keep their straight alpha on this path (expanded, never indexed).
    const bool straightAlpha = !hadPixels && px.bitmapType == kHNBitmapTypePacked;
    if (straightAlpha)
        hn_image_decoder_ucl(
            raster->heap, px.encodedData, px.encodedLength, &px.decoded, true, true);
    else if (!hadPixels)
        e->decode(player);
    HNDecodedBitmap& d = px.decoded;
    if (d.decodedData == nullptr || d.width == 0 || d.height == 0)
        return 0;
    const int32_t w = d.width, h = d.height;
    // The software pixels go once the GL ones are made, unless someone had them before.
    auto done = [&](uint8_t* pixels, bool separate, int32_t tw, int32_t th, uint32_t bpp) {
        if (makeTexture) {
            const int32_t made = finish(e, pixels, separate, tw, th, bpp, true, raster);
            if (!hadPixels)
                HNBitmapPixels_freeDecoded(&px);
            return made;
        }
        uint8_t* own = d.decodedData;
        if (separate) {
            // The software pixels are replaced (the colour table goes with them).
            d.decodedData = nullptr;
            HNBitmapPixels_freeDecoded(&px);
            d.decodedData = pixels;
            if (own != pixels && own != px.encodedData)
                YLMemoryManager::free(own);
        }
        d.pixelFormat = bpp == 2 ? kHNBitmapRGB565 : kHNBitmap32;
        d.rowBytes = uint32_t(tw) * bpp;
        d.hasAlpha = bpp == 4;
        e->textureBytesPerPixel = bpp;
        return 1;
    };
    int32_t tw, th;
    if (d.pixelFormat == kHNBitmapRGB565) {
        // Rows of an even number of pixels; an odd image keeps its padding column.
        const int32_t ew = int32_t(d.rowBytes / 2);
        HNGLImage_getTextureSize(ew, h, limit, &tw, &th);
        if (ew == w && tw == ew && th == h)
            return done(d.decodedData, false, w, h, 2);
        uint8_t* out = allocate(raster, size_t(tw) * size_t(th) * 4);
        if (out == nullptr)
            return 0;
        HNGLImage_makeResizedImage_565RGB(
            reinterpret_cast<const uint16_t*>(d.decodedData), ew, h, tw, th, out);
        return done(out, true, tw, th, 4);
    }
    HNGLImage_getTextureSize(w, h, limit, &tw, &th);
    uint8_t* rgba = allocate(raster, size_t(w) * size_t(h) * 4);
    if (rgba == nullptr)
        return 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = d.decodedData + size_t(y) * d.rowBytes;
        uint8_t* o = rgba + size_t(y) * size_t(w) * 4;
        for (int32_t x = 0; x < w; ++x, o += 4) {
            if (d.pixelFormat == kHNBitmapIndexed8) {
                const uint8_t* entry
                    = d.colorTable != nullptr ? d.colorTable + size_t(row[x]) * 4 : nullptr;
                if (entry == nullptr) {
                    std::memset(o, 0, 4);
                    continue;
                }
                std::memcpy(o, entry, 3);
                o[3] = d.hasAlpha ? entry[3] : 0xFF;
                continue;
            }
            const uint8_t* p = row + size_t(x) * 4;
            const uint32_t a = d.hasAlpha ? p[3] : 0xFF;
            if (straightAlpha) {
                std::memcpy(o, p, 3);
                o[3] = uint8_t(a);
            } else if (a == 0) {
                std::memset(o, 0, 4);
            } else if (a == 255) {
                std::memcpy(o, p, 3);
                o[3] = 0xFF;
            } else {
                o[0] = straight(p[0], a);
                o[1] = straight(p[1], a);
                o[2] = straight(p[2], a);
                o[3] = uint8_t(a);
            }
        }
    }
    if (tw == w && th == h)
        return done(rgba, true, w, h, 4);
    uint8_t* out = allocate(raster, size_t(tw) * size_t(th) * 4);
    if (out != nullptr)
        HNGLImage_makeResizedImage_8888RGBA(rgba, w, h, tw, th, out, 0);
    YLMemoryManager::free(rgba);
    if (out == nullptr)
        return 0;
    return done(out, true, tw, th, 4);
}

void release(void* block)
{
    if (block != nullptr)
        YLMemoryManager::free(block);
}

// GL-ready pixels of the direct decoders: the texture from them, or the pixels kept with
// their layout.
int32_t ready(YLElementBitmap* e, uint8_t* pixels, int32_t width, int32_t height,
    uint32_t bytesPerPixel, bool makeTexture, const HNRaster* raster)
{
    const int32_t made = finish(e, pixels, true, width, height, bytesPerPixel, makeTexture, raster);
    if (!makeTexture) {
        HNDecodedBitmap& d = e->pixels.decoded;
        d.colorTable = nullptr;
        d.pixelFormat = bytesPerPixel == 2 ? kHNBitmapRGB565 : kHNBitmap32;
        d.rowBytes = uint32_t(width) * bytesPerPixel;
        d.hasAlpha = bytesPerPixel == 4;
    }
    return made;
}

// Bytes R, G, B, A from premultiplied colours and their alpha.
void straightPixel(uint8_t* o, uint8_t r, uint8_t g, uint8_t b, uint32_t a)
{
    if (a == 0) {
        std::memset(o, 0, 4);
    } else if (a == 255) {
        o[0] = r;
        o[1] = g;
        o[2] = b;
        o[3] = 0xFF;
    } else {
        o[0] = straight(r, a);
        o[1] = straight(g, a);
        o[2] = straight(b, a);
        o[3] = uint8_t(a);
    }
}

// 4-byte straight pixels of w x h, resampled to the texture size when it differs (the
// buffer is freed either way); null when out of memory.
uint8_t* toTextureSize(
    uint8_t* rgba, int32_t w, int32_t h, int32_t tw, int32_t th, HNRaster* raster)
{
    if (tw == w && th == h)
        return rgba;
    uint8_t* out = allocate(raster, size_t(tw) * size_t(th) * 4);
    if (out != nullptr)
        HNGLImage_makeResizedImage_8888RGBA(rgba, w, h, tw, th, out, 0);
    YLMemoryManager::free(rgba);
    return out;
}

// Lossless data (formats 3 and 5) inflated straight into GL-ready pixels: colour tables
// expanded as they stand, premultiplied 32-bit pixels made straight. The stream must give
// exactly the bytes the format and size need.
int32_t losslessDirect(YLElementBitmap* e, bool makeTexture, HNRaster* raster, int32_t limit)
{
    HNBitmapPixels& px = e->pixels;
    auto* player = static_cast<HNPlayer*>(raster->player);
    const uint32_t format = (px.typeParam >> 8) & 0xFF;
    const bool alpha = px.bitmapType == kHNBitmapTypeLosslessAlpha;
    const int32_t w = px.decoded.width, h = px.decoded.height;
    const uint32_t colours = (px.typeParam & 0xFF) + 1;
    const uint32_t entryBytes = alpha ? 4 : 3;
    const size_t rowBytes = format == 3 ? (size_t(w) + 3) & ~size_t(3) : size_t(w) * 4;
    const size_t tableBytes = format == 3 ? size_t(colours) * entryBytes : 0;
    const size_t expected = tableBytes + rowBytes * size_t(h);
    if (expected > UINT32_MAX || size_t(w) * size_t(h) * 4 > UINT32_MAX)
        return 0;
    uint8_t* raw = allocate(raster, expected);
    if (raw == nullptr)
        return 0;
    uint32_t got = uint32_t(expected);
    if (!hncb_DecodeZlib(player, px.encodedData, px.encodedLength, raw, &got) || got != expected) {
        YLMemoryManager::free(raw);
        return 0;
    }
    int32_t tw, th;
    HNGLImage_getTextureSize(w, h, limit, &tw, &th);
    if (format == 5 && (tw != w || th != h)) {
        // The premultiplied source resampled and made straight on the way; an opaque type's
        // fourth bytes are padding, shown as opaque.
        if (!alpha)
            for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
                raw[i * 4] = 0xFF;
        uint8_t* out = allocate(raster, size_t(tw) * size_t(th) * 4);
        if (out != nullptr)
            HNGLImage_makeResizedImage_8888ARGB(raw, w, h, tw, th, out, 1);
        YLMemoryManager::free(raw);
        return out != nullptr ? ready(e, out, tw, th, 4, makeTexture, raster) : 0;
    }
    uint8_t* rgba = allocate(raster, size_t(w) * size_t(h) * 4);
    if (rgba == nullptr) {
        YLMemoryManager::free(raw);
        return 0;
    }
    if (format == 3) {
        // Entries past the table are transparent black.
        uint8_t table[256 * 4] = {};
        for (uint32_t i = 0; i < colours; ++i) {
            std::memcpy(table + i * 4, raw + i * entryBytes, 3);
            table[i * 4 + 3] = alpha ? raw[i * entryBytes + 3] : 0xFF;
        }
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = raw + tableBytes + size_t(y) * rowBytes;
            uint8_t* o = rgba + size_t(y) * size_t(w) * 4;
            for (int32_t x = 0; x < w; ++x)
                std::memcpy(o + size_t(x) * 4, table + size_t(row[x]) * 4, 4);
        }
    } else {
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            const uint8_t* p = raw + i * 4;
            straightPixel(rgba + i * 4, p[1], p[2], p[3], alpha ? p[0] : 0xFF);
        }
    }
    YLMemoryManager::free(raw);
    uint8_t* out = toTextureSize(rgba, w, h, tw, th, raster);
    return out != nullptr ? ready(e, out, tw, th, 4, makeTexture, raster) : 0;
}

// The image decoder's allocator carries a 32-bit context: the heap of the decode in progress
// serves it (the runtime decodes on one thread).
YLMemoryManager* gDecodeHeap = nullptr;
void* decodeAlloc(uintptr_t, uint32_t bytes) { return YLMemoryManager::alloc(gDecodeHeap, bytes); }

// JPEG data through the image decoder: RGB565 rows (types 1 and 2; 1 with the content's
// shared tables) uploaded as they are when their width is even and they fit, or 32-bit
// colours with the zlib alpha plane after them (type 3) made straight. Other results (a GIF
// or BMP under a JPEG type) answer -1 for the software decoders' path.
int32_t jpegDirect(YLElementBitmap* e, bool makeTexture, HNRaster* raster, int32_t limit)
{
    HNBitmapPixels& px = e->pixels;
    auto* player = static_cast<HNPlayer*>(raster->player);
    const bool withAlpha = px.bitmapType == kHNBitmapTypeJPEGAlpha;
    const uint8_t* data = px.encodedData;
    uint32_t length = withAlpha ? std::min(px.typeParam, px.encodedLength) : px.encodedLength;
    // An empty tables stream written backwards (FF D9 FF D8) before the image.
    if (length >= 4 && data[0] == 0xFF && data[1] == 0xD9 && data[2] == 0xFF && data[3] == 0xD8) {
        data += 4;
        length -= 4;
    }
    HNImageData request{};
    request.format = withAlpha ? kHNImageXRGB8888 : kHNImageRGB565;
    request.data = data;
    request.length = length;
    request.tablesFirst = 1;
    if (px.bitmapType == kHNBitmapTypeJPEGNoTables) {
        uint32_t tablesLength = 0;
        request.tables
            = e->content != nullptr ? e->content->sharedJPEGTables(&tablesLength) : nullptr;
        if (request.tables == nullptr)
            return 0;
        request.tablesLength = int32_t(tablesLength);
    }
    request.allocator = decodeAlloc;
    HNDecodedImage result{};
    gDecodeHeap = raster->heap;
    const bool decoded = hncb_DecodeImage(player, &request, &result);
    gDecodeHeap = nullptr;
    auto* pixels = static_cast<uint8_t*>(result.pixels);
    const int32_t wanted = withAlpha ? kHNImageXRGB8888 : kHNImageRGB565;
    if (!decoded || pixels == nullptr || result.width == 0 || result.height == 0
        || result.format != wanted) {
        release(pixels);
        return decoded && pixels != nullptr && result.format != wanted ? -1 : 0;
    }
    const int32_t w = result.width, h = result.height;
    const uint32_t rowBytes = result.size / uint32_t(h);
    px.decoded.width = uint16_t(w);
    px.decoded.height = uint16_t(h);
    int32_t tw, th;
    if (!withAlpha) {
        const int32_t even = (w + 1) & ~1;
        if (rowBytes < uint32_t(even) * 2) {
            YLMemoryManager::free(pixels);
            return 0;
        }
        HNGLImage_getTextureSize(even, h, limit, &tw, &th);
        if (even == w && tw == w && th == h && rowBytes == uint32_t(w) * 2)
            return ready(e, pixels, w, h, 2, makeTexture, raster);
        uint8_t* out = allocate(raster, size_t(tw) * size_t(th) * 4);
        if (out != nullptr)
            HNGLImage_makeResizedImage_565RGB(
                reinterpret_cast<const uint16_t*>(pixels), even, h, tw, th, out);
        YLMemoryManager::free(pixels);
        return out != nullptr ? ready(e, out, tw, th, 4, makeTexture, raster) : 0;
    }
    // The alpha plane: exactly one byte a pixel.
    const uint32_t count = uint32_t(w) * uint32_t(h);
    uint8_t* alphaPlane = allocate(raster, count);
    uint32_t got = count;
    const bool plane = alphaPlane != nullptr && rowBytes >= uint32_t(w) * 4
        && px.typeParam <= px.encodedLength
        && hncb_DecodeZlib(player, px.encodedData + px.typeParam, px.encodedLength - px.typeParam,
            alphaPlane, &got)
        && got == count;
    uint8_t* rgba = plane ? allocate(raster, size_t(count) * 4) : nullptr;
    if (rgba == nullptr) {
        release(alphaPlane);
        YLMemoryManager::free(pixels);
        return 0;
    }
    // Words 0xFFRRGGBB: bytes B, G, R, FF.
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = pixels + size_t(y) * rowBytes;
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const uint8_t* p = row + size_t(x) * 4;
            straightPixel(rgba + i * 4, p[2], p[1], p[0], alphaPlane[i]);
        }
    }
    YLMemoryManager::free(alphaPlane);
    YLMemoryManager::free(pixels);
    HNGLImage_getTextureSize(w, h, limit, &tw, &th);
    uint8_t* out = toTextureSize(rgba, w, h, tw, th, raster);
    return out != nullptr ? ready(e, out, tw, th, 4, makeTexture, raster) : 0;
}

// The compressed texture format of a code and pixel kind (0 where there is none).
GLenum compressedFormat(uint8_t code, uint8_t kind)
{
    switch (code) {
    case 1:
        return kind == 1 ? 0x87EE : 0x8C92;
    case 2:
        return kind == 1 ? 0x8D66 : kind == 2 ? 0 : 0x8D65;
    case 3:
        return kind == 1 ? 0x83F3 : kind == 2 ? 0 : 0x83F0;
    case 4:
        return kind == 1 || kind == 2 ? 0 : 0x8D64;
    case 5:
        return kind == 1 ? 0x8C02 : kind == 2 ? 0 : 0x8C00;
    case 6:
        return kind == 1 ? 0x8C03 : kind == 2 ? 0 : 0x8C01;
    default:
        return 0;
    }
}

void compressedUpload(
    GLuint name, GLenum format, int32_t w, int32_t h, const uint8_t* data, uint32_t length)
{
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, GLsizei(length), data);
    (void)glGetError(); // refused formats are not reported
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The element's texture is the first piece's; the other pieces' textures go with the grid,
// since no one else can name them.
void keepFirstPiece(YLElementBitmap* e, HNTexture* t, const HNRaster* raster)
{
    e->textureIDPaddedImage = t->pieces[0].name;
    e->textureContext = raster->glContextSerial;
    e->textureScaleU = e->textureScaleV = 1.0f;
    t->pieces[0].external = 1;
    HNTexture_delete(t);
}

struct TextureHeader {
    uint8_t kind;    // 1 RGBA, 2 RGB565 with an alpha plane, other RGB565
    bool compressed; // bit 6
    bool raw;        // bit 7
    int32_t piece;   // the piece edge
    int32_t width, height;
    uint8_t code;
};

bool readTextureHeader(const HNBitmapPixels& px, const HNRaster* raster, TextureHeader* t)
{
    if (px.encodedLength < 7)
        return false;
    const uint8_t* p = px.encodedData;
    t->kind = p[0] & 0x3F;
    t->compressed = (p[0] & 0x40) != 0;
    t->raw = (p[0] & 0x80) != 0;
    // Pieces past 2^15 would be larger than any texture limit.
    t->piece = p[1] == 0 ? raster->configuredTextureSize : p[1] < 16 ? 1 << p[1] : 0;
    t->width = zjx::load_le16(p + 2);
    t->height = zjx::load_le16(p + 4);
    t->code = p[6];
    return t->piece > 0 && t->width > 0 && t->height > 0;
}

// Each side padded to its whole pieces plus the last piece rounded up to a power of two.
int64_t paddedSide(int32_t size, int32_t piece)
{
    const int32_t r = size % piece;
    if (r == 0)
        return size;
    int64_t p2 = 1;
    while (p2 < r)
        p2 <<= 1;
    return int64_t(size) - r + p2;
}

// Type 50: the pixels piece by piece (raw or UCL-compressed), or compressed blocks per piece.
int32_t pieceTexture(YLElementBitmap* e, HNRaster* raster)
{
    HNBitmapPixels& px = e->pixels;
    auto* player = static_cast<HNPlayer*>(raster->player);
    TextureHeader h{};
    if (!readTextureHeader(px, raster, &h))
        return 0;
    px.decoded.width = uint16_t(h.width);
    px.decoded.height = uint16_t(h.height);
    const uint32_t bpp = h.kind == 1 ? 4 : h.kind == 2 ? 3 : 2;
    const uint8_t* data = px.encodedData + 7;
    const uint8_t* end = px.encodedData + px.encodedLength;
    uint8_t* work = nullptr;
    if (!h.compressed) {
        // The pieces' areas, at most the padded image.
        const int64_t bytes = paddedSide(h.width, h.piece) * paddedSide(h.height, h.piece) * bpp;
        if (!h.raw) {
            work = bytes <= INT32_MAX ? allocate(raster, size_t(bytes)) : nullptr;
            if (work == nullptr)
                return 0;
            uint32_t produced = uint32_t(bytes);
            if (hncb_DecodeUCL(data, uint32_t(end - data), work, &produced) == 0)
                produced = 0;
            data = work;
            end = work + produced;
        }
    }
    HNTexture* t = HNTexture_new(h.width, h.height, h.piece, h.piece, player);
    if (t == nullptr) {
        if (work != nullptr)
            YLMemoryManager::free(work);
        return 0;
    }
    const GLenum format = h.compressed ? compressedFormat(h.code, h.kind) : 0;
    for (int32_t row = 0; row < t->rows; ++row)
        for (int32_t column = 0; column < t->columns; ++column) {
            HNTexturePiece* piece = HNTexture_piece(t, column, row);
            const size_t area = size_t(piece->width) * size_t(piece->height);
            if (h.compressed) {
                if (end - data < 4)
                    break;
                const uint32_t length = zjx::load_le32(data);
                if (uint64_t(length) > uint64_t(end - data - 4))
                    break;
                compressedUpload(
                    piece->name, format, piece->width, piece->height, data + 4, length);
                data += 4 + length;
                if (h.code == 1 && h.kind == 2)
                    data += std::min<size_t>(area, size_t(end - data));
                continue;
            }
            // Pieces the data do not cover stay empty.
            if (size_t(end - data) < area * bpp)
                break;
            if (h.kind == 1)
                HNTexturePiece_setPixels32(piece, data);
            else if (h.kind == 2)
                HNTexturePiece_setPixelsRGB565A8(piece, data, raster->heap);
            else
                HNTexturePiece_setPixels16(piece, data);
            data += area * bpp;
        }
    if (work != nullptr)
        YLMemoryManager::free(work);
    keepFirstPiece(e, t, raster);
    return e->textureIDPaddedImage != 0 ? 1 : 0;
}

// Types 52 and 53: one block of GPU-compressed data from byte 11.
int32_t compressedTexture(YLElementBitmap* e, HNRaster* raster)
{
    HNBitmapPixels& px = e->pixels;
    TextureHeader h{};
    if (!readTextureHeader(px, raster, &h) || !h.compressed || px.encodedLength < 11)
        return 0;
    px.decoded.width = uint16_t(h.width);
    px.decoded.height = uint16_t(h.height);
    HNTexture* t = HNTexture_new(
        h.width, h.height, h.piece, h.piece, static_cast<HNPlayer*>(raster->player));
    if (t == nullptr)
        return 0;
    // One texture of the whole size, whatever the grid says.
    HNTexturePiece* piece = &t->pieces[0];
    piece->uploadWidth = h.width;
    piece->uploadHeight = h.height;
    uint64_t length = h.code == 1 ? zjx::load_le32(px.encodedData + 7)
        : h.kind == 1             ? uint64_t(h.width) * uint64_t(h.height)
                                  : uint64_t(h.width) * uint64_t(h.height) / 2;
    length = std::min<uint64_t>(length, px.encodedLength - 11);
    compressedUpload(piece->name, compressedFormat(h.code, h.kind), h.width, h.height,
        px.encodedData + 11, uint32_t(length));
    keepFirstPiece(e, t, raster);
    return 1;
}

} // namespace

void HNGLBitmap_forgetStale(YLElementBitmap* e, HNRaster* raster)
{
    if (e->textureIDPaddedImage != 0 && e->textureContext != raster->glContextSerial)
        e->textureIDPaddedImage = 0;
}

int32_t HNGLBitmap_decodeGL(YLElementBitmap* e, uint8_t makeTexture, HNRaster* raster)
{
    HNGLBitmap_forgetStale(e, raster);
    HNBitmapPixels& px = e->pixels;
    if (px.encodedData == nullptr)
        return 0;
    if (makeTexture ? e->textureIDPaddedImage != 0 : px.decoded.decodedData != nullptr)
        return 1;
    e->updateSize();
    const int32_t limit = static_cast<YLDisplay*>(raster->display)->maxTextureSize;
    switch (px.bitmapType) {
    case kHNBitmapTypeTexture:
        return pieceTexture(e, raster);
    case kHNBitmapTypeCompressedTexture:
    case kHNBitmapTypeCompressedTextureATC:
        return compressedTexture(e, raster);
    default:
        break;
    }
    if (limit <= 0 || px.decoded.width == 0 || px.decoded.height == 0)
        return 0;
    switch (px.bitmapType) {
    case kHNBitmapTypePacked:
        // Only UCL has a GL path.
        if (px.encodedLength < 2 || px.encodedData[0] != 'U' || px.encodedData[1] != 'C') {
            hn_player_abort(static_cast<HNPlayer*>(raster->player), kHNErrMalformed);
            return 0;
        }
        return viaSoftware(e, makeTexture != 0, raster, limit);
    case kHNBitmapTypeJPEGNoTables:
    case kHNBitmapTypeJPEG:
    case kHNBitmapTypeJPEGAlpha:
        // Pixels decoded before (the software renderer's) are used as they are.
        if (px.decoded.decodedData == nullptr) {
            const int32_t made = jpegDirect(e, makeTexture != 0, raster, limit);
            if (made >= 0)
                return made;
        }
        return viaSoftware(e, makeTexture != 0, raster, limit);
    case kHNBitmapTypeLossless:
    case kHNBitmapTypeLosslessAlpha:
        if (px.decoded.decodedData == nullptr && ((px.typeParam >> 8) & 0xFF) != 4)
            return ((px.typeParam >> 8) & 0xFF) == 3 || ((px.typeParam >> 8) & 0xFF) == 5
                ? losslessDirect(e, makeTexture != 0, raster, limit)
                : 0;
        // 16-bit rows through the software decoder (RGB565 kept or resampled).
        return viaSoftware(e, makeTexture != 0, raster, limit);
    case kHNBitmapTypeLossy:
        return viaSoftware(e, makeTexture != 0, raster, limit);
    case kHNBitmapTypeRaw565:
        return raw16(e, makeTexture != 0, raster, limit);
    case kHNBitmapTypeOpaque32:
    case kHNBitmapTypeAlpha32:
        return raw32(e, makeTexture != 0, raster, limit);
    default:
        return 0;
    }
}

int32_t HNGLBitmap_decodeGLPadded(YLElementBitmap* e, HNRaster* raster)
{
    const float u = e->textureScaleU, v = e->textureScaleV;
    (void)HNGLBitmap_decodeGL(e, 1, raster);
    if (e->textureIDPaddedImage == 0) {
        e->textureScaleU = u;
        e->textureScaleV = v;
        return 0;
    }
    e->textureScaleU = e->textureScaleV = 1.0f;
    return 1;
}

int32_t HNGLBitmap_renderGL(YLElementBitmap* e, const YLCxform* cx, const float* matrix,
    HNRaster* raster, ShaderDispatch* shaders)
{
    if (shaders == nullptr)
        return 0;
    HNGLBitmap_forgetStale(e, raster);
    if (e->textureIDPaddedImage == 0)
        (void)HNGLBitmap_decodeGL(e, 1, raster);
    if (e->textureIDPaddedImage == 0)
        return 0;
    shaders->setGroup(kGroupTexture)->clearModelMatrix();
    const float w = e->width(), h = e->height();
    const float su = e->textureScaleU, sv = e->textureScaleV;
    const float positions[12] = {0, 0, 0, w, 0, 0, w, h, 0, 0, h, 0};
    const float coordinates[8] = {0, 0, su, 0, su, sv, 0, sv};
    if (matrix != nullptr)
        shaders->setViewMatrix(matrix);
    else
        shaders->clearViewMatrix();
    if (cx != nullptr) {
        const float mul[4] = {float(cx->multRed) / 256.0f, float(cx->multGreen) / 256.0f,
            float(cx->multBlue) / 256.0f, float(cx->multAlpha) / 256.0f};
        const float add[4] = {float(cx->addRed) / 255.0f, float(cx->addGreen) / 255.0f,
            float(cx->addBlue) / 255.0f, float(cx->addAlpha) / 255.0f};
        shaders->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, mul);
        shaders->sendChannelUniform(kChannelAddColor, kTypeVec4, add);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    shaders->sendChannelTexture(kChannelTexture, kTypeSampler2D, e->textureIDPaddedImage,
        raster->bitmapTextureFilter, GL_CLAMP_TO_EDGE);
    shaders->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, coordinates);
    shaders->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, positions);
    shaders->executeDrawArrays(GL_TRIANGLE_FAN, 0, 4, false);
    return 1;
}
