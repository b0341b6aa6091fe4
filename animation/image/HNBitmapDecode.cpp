// Lossless (zlib), UCL and LZO bitmap decoding.
#include <algorithm>
#include <cstring>

#include <lzo/lzo1x.h>
#include <ucl/ucl.h>

#include "HNBitmapDecode.h"
#include "YLInflate.h"
#include "zjx/base/byte_order.h"

namespace {

// Premultiplies straight bytes R, G, B by A.
inline void premulInto(uint8_t* out, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    // The factor a + 1 makes the shift by 8 land right at the top end: a full channel of 255 at
    // alpha 128 gives (255 * 129) >> 8 = 128, so no channel exceeds its alpha.
    auto pm = [a](uint32_t c) { return a == 255 ? c : (a == 0 ? 0u : (c * (a + 1)) >> 8); };
    out[0] = uint8_t(pm(r));
    out[1] = uint8_t(pm(g));
    out[2] = uint8_t(pm(b));
    out[3] = uint8_t(a);
}

// An RGB565 pair, first byte high: the 8-bit R, G, B.
inline void expand565(uint8_t a, uint8_t b, uint32_t* r, uint32_t* g, uint32_t* bl)
{
    *r = a & 0xF8u;
    *g = uint8_t((a << 5) | ((b & 0xE0) >> 3));
    *bl = uint8_t(b << 3);
}

// The table has room for 256 entries of four bytes whatever the colour count, so a one-byte index
// from the pixel data stays inside it.
uint8_t* allocTable(YLMemoryManager* heap)
{
    return static_cast<uint8_t*>(YLMemoryManager::allocClear(heap, 256 * 4));
}

// Returns void so that a decoder can clean up and leave in one statement. Size and format fields
// stay as set; a null decodedData is what tells the caller of the failure.
void failed(HNDecodedBitmap* bitmap) { HNDecodedBitmap_free(bitmap); }

} // namespace

// Frees the two buffers but not the struct. Both pointers must be null or own a block; they are
// nulled afterwards, so a second call does nothing.
void HNDecodedBitmap_free(HNDecodedBitmap* bitmap)
{
    if (bitmap->colorTable)
        YLMemoryManager::free(bitmap->colorTable);
    if (bitmap->decodedData)
        YLMemoryManager::free(bitmap->decodedData);
    bitmap->colorTable = nullptr;
    bitmap->decodedData = nullptr;
}

// Width and height are inputs here, set by the caller, whereas the UCL and LZO decoders take them
// from the data and store them.
void hn_image_decoder_lossless(YLMemoryManager* heap, const uint8_t* data, uint32_t length,
    uint32_t colorCountMinus1, uint32_t format, bool alpha, HNDecodedBitmap* bitmap)
{
    // Nulled before the first check, so each early return reads as failure. Nothing is freed here:
    // buffers from an earlier decode must be released first.
    bitmap->decodedData = nullptr;
    bitmap->colorTable = nullptr;
    if (format < 3 || format > 5)
        return;
    const uint32_t w = bitmap->width, h = bitmap->height;
    const uint32_t bpp = format == 3 ? 1 : (format == 4 ? 2 : 4);
    // Rows are padded to a multiple of four bytes: a width of 5 becomes 8 one-byte pixels or 6
    // two-byte pixels (12 bytes). Four-byte pixels need no padding.
    const uint32_t rowPixels = format == 3 ? (w + 3) & ~3u : (format == 4 ? (w + 1) & ~1u : w);
    bitmap->hasAlpha = alpha ? 1 : 0;
    bitmap->pixelFormat = uint8_t(format - 3);
    bitmap->rowBytes = bpp * rowPixels;
    // The product is taken in 64 bits so that the limit is tested on the true size, before it is
    // narrowed for the allocation.
    const uint64_t size = uint64_t(bitmap->rowBytes) * h;
    if (size == 0 || size > 0x7FFFFFFF)
        return;
    bitmap->decodedData = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, uint32_t(size)));
    if (!bitmap->decodedData)
        return;
    if (format == 3) {
        // The mask bounds the count to 1 to 256, which is what the table can hold.
        const uint32_t count = (colorCountMinus1 & 0xFF) + 1;
        bitmap->colorTable = allocTable(heap);
        if (!bitmap->colorTable)
            return failed(bitmap);
        const uint32_t colourBytes = count * (alpha ? 4 : 3);
        // Three-byte colours are unpacked at the end of the count * 4 area so they can be widened
        // in place from the front. With 4 colours, tail is at offset 4: entry 0 moves from 4 to 0,
        // entry 3 from 13 to 12. With alpha, tail is the table's start and nothing needs moving.
        uint8_t* tail = bitmap->colorTable + count * 4 - colourBytes;
        // One stream: the colours, then the index rows, both filled.
        if (yl_inflate_l(heap, data, length, tail, colourBytes, bitmap->decodedData, uint32_t(size),
                static_cast<uint8_t*>(nullptr))
            != colourBytes + uint32_t(size))
            return failed(bitmap);
        if (!alpha)
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* s = tail + i * 3;
                // The last entries overlap their own destination, so the three bytes are copied
                // out before the write.
                uint8_t rgb[3] = {s[0], s[1], s[2]};
                uint8_t* d = bitmap->colorTable + i * 4;
                d[0] = rgb[0];
                d[1] = rgb[1];
                d[2] = rgb[2];
                d[3] = 255;
            }
        return;
    }
    if (yl_inflate(heap, data, length, bitmap->decodedData, uint32_t(size)) == 0)
        return failed(bitmap);
    uint8_t* p = bitmap->decodedData;
    if (format == 4) {
        // Swaps the bytes of each 16-bit pixel, row padding included: 12 34 becomes 34 12.
        for (uint64_t i = 0; i + 1 < size; i += 2) {
            uint8_t t = p[i];
            p[i] = p[i + 1];
            p[i + 1] = t;
        }
    } else {
        // Without alpha the first byte of a pixel is reserved (files write 0): the pixel is
        // opaque, and the samplers read its fourth byte as alpha.
        for (uint64_t i = 0; i + 3 < size; i += 4) {
            // Alpha moves from the first byte to the fourth, so it is saved before the shift
            // overwrites it. The colours are stored as read, without premultiplying.
            uint8_t a = alpha ? p[i] : 255;
            p[i] = p[i + 1];
            p[i + 1] = p[i + 2];
            p[i + 2] = p[i + 3];
            p[i + 3] = a;
        }
    }
}

// On entry outLength holds the capacity of out, on return the bytes produced. Returns 1 on success
// and 0 on failure.
int32_t hncb_DecodeUCL(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLength)
{
    if (ucl_init() != UCL_E_OK)
        return 0;
    ucl_uint n = *outLength;
    // The safe variant checks both buffer bounds and returns an error on bad data instead of
    // running past them.
    int rc = ucl_nrv2e_decompress_safe_8(data, length, out, &n, nullptr);
    *outLength = uint32_t(n);
    return rc == UCL_E_OK ? 1 : 0;
}

void hn_image_decoder_ucl(YLMemoryManager* heap, const uint8_t* data, uint32_t length,
    HNDecodedBitmap* bitmap, bool expand, bool straight)
{
    bitmap->decodedData = nullptr;
    bitmap->colorTable = nullptr;
    // Ten header bytes come before the packed stream: the three letters, the format, the direct
    // flag, width and height as little-endian 16-bit values, and the colour count less one.
    if (!data || length < 10 || data[0] != 'U' || data[1] != 'C' || data[2] != 'L')
        return;
    const uint32_t f = data[3];
    if (f < 1 || f > 4)
        return;
    const bool direct = data[4] == 1;
    const uint32_t w = zjx::load_le16(data + 5), h = zjx::load_le16(data + 7),
                   C = uint32_t(data[9]) + 1;
    bitmap->width = uint16_t(w);
    bitmap->height = uint16_t(h);
    // Sizes below are at most 4N + 3C bytes; keep them well inside 32 bits.
    if (uint64_t(w) * h == 0 || uint64_t(w) * h > (64u << 20))
        return;
    const uint32_t N = w * h;
    uint32_t full, needed; // needed: the size without an alpha plane
    // Bytes per palette entry: R, G, B for format 1, a 565 pair for format 2, a 565 pair and an
    // alpha byte for 3 and 4. Direct format 4 has two-byte pixels and does its own indexing below.
    uint32_t stride = f == 1 ? 3 : (f == 2 ? 2 : 3);
    if (direct) {
        if (f == 3)
            return;
        // Direct data is N pixels of three or two bytes, followed by an optional plane of N alpha
        // bytes.
        full = f == 1 ? 4 * N : 3 * N;
        needed = full - N;
    } else if (f <= 2) {
        // Palette, N one-byte indices, then the optional alpha plane. For format 1 with C = 16 and
        // N = 100, full is 48 + 200 = 248 and needed is 148.
        full = stride * C + 2 * N;
        needed = full - N;
    } else {
        // Up to 16 colours, two indices share a byte, packed across row ends: 5 pixels take 3
        // bytes. Alpha sits in the palette entries, so there is no optional part.
        full = 3 * C + (C <= 16 ? (N + 1) / 2 : N);
        needed = full;
    }
    auto* unpacked = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, full));
    if (!unpacked)
        return;
    uint32_t got = full;
    // Output that stops between needed and full is accepted, but its partial alpha plane is
    // ignored.
    if (!hncb_DecodeUCL(data + 10, length - 10, unpacked, &got) || got < needed) {
        YLMemoryManager::free(unpacked);
        return;
    }
    const bool complete = got == full;
    // Palette formats 3 and 4 can be complete without a plane, so hasAlpha follows complete and
    // not this flag.
    const bool plane = complete && (direct || f <= 2);
    const uint8_t* alphaPlane = unpacked + full - N;
    const uint8_t* colours = unpacked;
    const uint8_t* indices = unpacked + (direct ? 0 : stride * C);
    bitmap->hasAlpha = complete ? 1 : 0;

    // Looks up one palette colour. An index past the palette gives opaque black instead of reading
    // the bytes behind it.
    auto entry = [&](uint32_t idx, uint32_t* r, uint32_t* g, uint32_t* b, uint32_t* a) {
        *a = 255;
        if (idx >= C) {
            *r = *g = *b = 0;
            return;
        }
        const uint8_t* e = colours + idx * stride;
        if (f == 1) {
            *r = e[0];
            *g = e[1];
            *b = e[2];
        } else {
            expand565(e[0], e[1], r, g, b);
            if (f >= 3)
                *a = e[2];
        }
    };
    // For direct data the index is the pixel number itself. Packed indices have the high half
    // first: a byte 0x3A gives 3, then 10.
    auto indexAt = [&](uint32_t i) -> uint32_t {
        if (direct)
            return i;
        if (f >= 3 && C <= 16)
            return (indices[i / 2] >> ((i & 1) ? 0 : 4)) & 0x0F;
        return indices[i];
    };

    // The indexed result has one alpha per colour, so an image with a per-pixel plane has to take
    // the 32-bit path below, as does a caller asking for expansion.
    if (!direct && !plane && !expand) {
        bitmap->colorTable = allocTable(heap);
        bitmap->pixelFormat = kHNBitmapIndexed8;
        bitmap->rowBytes = w;
        bitmap->decodedData = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, N));
        if (!bitmap->colorTable || !bitmap->decodedData) {
            YLMemoryManager::free(unpacked);
            return failed(bitmap);
        }
        for (uint32_t i = 0; i < C; ++i) {
            uint32_t r, g, b, a;
            entry(i, &r, &g, &b, &a);
            // Format 4 colours stay unmultiplied, here and in the 32-bit path. Opaque entries are
            // skipped because (255 * 255) >> 8 would darken 255 to 254.
            if (f == 3 && a != 255 && !straight) {
                auto mul = [a](uint32_t c) { return std::min((a * c) >> 8, a); };
                r = mul(r);
                g = mul(g);
                b = mul(b);
            }
            uint8_t* t = bitmap->colorTable + i * 4;
            t[0] = uint8_t(r);
            t[1] = uint8_t(g);
            t[2] = uint8_t(b);
            t[3] = uint8_t(a);
        }
        for (uint32_t i = 0; i < N; ++i)
            bitmap->decodedData[i] = uint8_t(indexAt(i));
        YLMemoryManager::free(unpacked);
        return;
    }

    // Format 2 without a plane can stay at 16 bits, as there is no alpha to store.
    const bool sixteen = f == 2 && !plane;
    bitmap->pixelFormat = sixteen ? kHNBitmapRGB565 : kHNBitmap32;
    bitmap->rowBytes = (sixteen ? 2 : 4) * w;
    bitmap->decodedData = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, bitmap->rowBytes * h));
    if (!bitmap->decodedData) {
        YLMemoryManager::free(unpacked);
        return failed(bitmap);
    }
    uint8_t* out = bitmap->decodedData;
    for (uint32_t i = 0; i < N; ++i) {
        const uint32_t idx = indexAt(i);
        if (sixteen) {
            // An index past the palette falls back to entry 0 here, not to black as in entry().
            // The pair is then written low byte first.
            const uint8_t* e = colours + (idx < (direct ? N : C) ? idx : 0) * 2;
            out[i * 2] = e[1];
            out[i * 2 + 1] = e[0];
            continue;
        }
        uint8_t* o = out + i * 4;
        // The high byte of the pair comes first when there is a plane and second when there is
        // none. Both cases write the low five-bit field first, the reverse of expand565: with a
        // plane, F8 00 gives 0, 0, F8.
        if (f == 4 && direct) {
            const uint8_t a = colours[i * 2], b = colours[i * 2 + 1];
            if (plane) {
                o[0] = uint8_t(b << 3);
                o[1] = uint8_t((a << 5) | ((b & 0xE0) >> 3));
                o[2] = uint8_t(a & 0xF8);
                o[3] = alphaPlane[i];
            } else {
                o[0] = uint8_t(a << 3);
                o[1] = uint8_t((b << 5) | ((a & 0xE0) >> 3));
                o[2] = uint8_t(b & 0xF8);
                o[3] = 255;
            }
            continue;
        }
        uint32_t r, g, b, a;
        if (direct) {
            const uint8_t* e = colours + i * stride;
            if (f == 1) {
                r = e[0];
                g = e[1];
                b = e[2];
            } else {
                expand565(e[0], e[1], &r, &g, &b);
            }
            a = 255;
        } else {
            entry(idx, &r, &g, &b, &a);
        }
        // The plane replaces the 255 set above, so it must be applied before premultiplying.
        if (plane)
            a = alphaPlane[i];
        if (f == 4 || straight)
            o[0] = uint8_t(r), o[1] = uint8_t(g), o[2] = uint8_t(b), o[3] = uint8_t(a);
        else
            premulInto(o, r, g, b, a);
    }
    YLMemoryManager::free(unpacked);
}

void hn_image_decoder_lzo(
    YLMemoryManager* heap, const uint8_t* data, uint32_t length, HNDecodedBitmap* bitmap)
{
    bitmap->decodedData = nullptr;
    bitmap->colorTable = nullptr;
    if (!data || length < 10 || data[0] != 'L' || data[1] != 'O')
        return;
    // Any non-zero byte means direct here, while the UCL header requires exactly 1.
    const bool direct = data[4] != 0;
    const uint32_t w = zjx::load_le16(data + 5), h = zjx::load_le16(data + 7),
                   C = uint32_t(data[9]) + 1;
    bitmap->width = uint16_t(w);
    bitmap->height = uint16_t(h);
    // Sizes below are at most 4N + 3C bytes; keep them well inside 32 bits.
    if (uint64_t(w) * h == 0 || uint64_t(w) * h > (64u << 20))
        return;
    const uint32_t N = w * h;
    const uint32_t full = direct ? 4 * N : 3 * C + 2 * N;
    const uint32_t needed = full - N;
    auto* unpacked = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, full));
    if (!unpacked)
        return;
    lzo_uint got = full;
    // The order matters: the library is initialised first, and got, which goes in as the capacity,
    // holds the real size by the time it is compared.
    if (lzo_init() != LZO_E_OK
        || lzo1x_decompress_safe(data + 10, length - 10, unpacked, &got, nullptr) != LZO_E_OK
        || got < needed) {
        YLMemoryManager::free(unpacked);
        return;
    }
    const bool plane = got == full;
    bitmap->hasAlpha = plane ? 1 : 0;
    const uint8_t* indices = unpacked + 3 * C;
    const uint8_t* alphaPlane = unpacked + full - N;
    if (!direct && !plane) {
        bitmap->colorTable = allocTable(heap);
        bitmap->pixelFormat = kHNBitmapIndexed8;
        bitmap->rowBytes = w;
        bitmap->decodedData = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, N));
        if (bitmap->colorTable && bitmap->decodedData) {
            for (uint32_t i = 0; i < C; ++i) {
                // Palette colours keep their stream order here; the 32-bit path below reverses
                // them.
                std::memcpy(bitmap->colorTable + i * 4, unpacked + i * 3, 3);
                bitmap->colorTable[i * 4 + 3] = 255;
            }
            std::memcpy(bitmap->decodedData, indices, N);
        } else {
            // Releases whichever of the two allocations succeeded, then falls through to free the
            // unpacked data.
            failed(bitmap);
        }
        YLMemoryManager::free(unpacked);
        return;
    }
    bitmap->pixelFormat = kHNBitmap32;
    bitmap->rowBytes = 4 * w;
    bitmap->decodedData = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, 4 * N));
    if (!bitmap->decodedData) {
        YLMemoryManager::free(unpacked);
        return;
    }
    for (uint32_t i = 0; i < N; ++i) {
        const uint8_t* t;
        if (direct) {
            t = unpacked + 3 * i;
        } else {
            uint32_t idx = indices[i];
            // An index past the palette uses the first colour.
            t = unpacked + 3 * (idx < C ? idx : 0);
        }
        const uint32_t m = plane ? alphaPlane[i] : 255;
        uint8_t* o = bitmap->decodedData + 4 * i;
        const uint32_t src[3] = {t[2], t[1], t[0]};
        for (int k = 0; k < 3; ++k) {
            // With m = 0 the colour passes through and the clamp below brings it to 0. Without a
            // plane m is 255 and the multiply still applies, so 200 is stored as 199.
            uint32_t v = m != 0 ? (src[k] * m) >> 8 : src[k];
            o[k] = uint8_t(v > m ? m : v);
        }
        o[3] = uint8_t(m);
    }
    YLMemoryManager::free(unpacked);
}
