// The pixel side of a bitmap element: its encoded bytes as the content, a file or a script gave
// them, the decoded pixels made from them on demand, and the reference count that keeps those
// pixels while a fill or a cache draws them. The element class embeds one of these and sets
// the decode hook; the rasterizer reaches bitmaps only through this record.
#pragma once

#include <cstdint>

#include "HNBitmapDecode.h"
#include "YLGeometry.h"
#include "YLSWFParser.h"

// Bitmap type codes of the encoded data.
enum : uint8_t {
    kHNBitmapTypeJPEGNoTables = 1, // tables from the content's JPEGTables record
    kHNBitmapTypeJPEG = 2,         // complete stream, may start with a tables-only stream
    kHNBitmapTypeJPEGAlpha = 3,    // JPEG of typeParam bytes, then zlib alpha bytes
    kHNBitmapTypeLossy = 6,        // the runtime's own lossy codec
    kHNBitmapTypeLossless = 11,    // typeParam: colour count - 1 | format << 8
    kHNBitmapTypeLosslessAlpha = 12,
    kHNBitmapTypePacked = 16,       // "UC" (UCL) or "LO" (LZO)
    kHNBitmapTypePackedInFile = 17, // type 16 still in the content file at typeParam
    kHNBitmapTypeRaw565 = 18,       // RGB565 rows, optionally colour-keyed
    kHNBitmapTypeTexture = 50,      // GL only
    kHNBitmapTypeTextureInFile = 51,
    kHNBitmapTypeCompressedTexture = 52,    // GL only: one block of GPU-compressed data
    kHNBitmapTypeCompressedTextureATC = 53, // the same for ATC rows re-laid to a power of two
    kHNBitmapTypeOpaque32 = 100,            // R, G, B, A bytes, all opaque
    kHNBitmapTypeAlpha32 = 101,             // R, G, B, A bytes with straight alpha
    kHNBitmapTypeEmpty = 255,               // no data yet
};

struct HNBitmapPixels;

// What decoding needs from the owning content.
struct HNBitmapDecodeContext {
    YLMemoryManager* heap;
    // The content's JPEG tables for type 1; null leaves type 1 undecoded (not a SWF content).
    const uint8_t* jpegTables;
    uint32_t jpegTablesLength;
    // Reads `length` bytes of the content file at `offset` into `out` (types 17 and 51);
    // false when the file cannot give them. Null: no content file.
    bool (*readFile)(void* owner, uint32_t offset, uint8_t* out, uint32_t length);
    void* owner;
};

struct HNBitmapPixels {
    uint8_t bitmapType;
    uint8_t hasColorKey; // type 18: pixels equal to colorKey are transparent
    uint8_t ownsEncoded; // encodedData came from the heap (file-backed data)
    uint16_t refCount;
    uint32_t colorKey;
    const uint8_t* encodedData;
    uint32_t encodedLength;
    uint32_t typeParam; // per type, see the type codes
    // Width, height (known after HNBitmapPixels_updateSize or a decode), pixel format
    // (kHNBitmapIndexed8 with a 256-entry colour table, kHNBitmapRGB565, kHNBitmap32 with bytes
    // R, G, B, A premultiplied when hasAlpha), rowBytes; decodedData may be encodedData itself.
    HNDecodedBitmap decoded;
    // Set by the owner: makes `decoded` for a reader that finds no pixels (the rasterizer's
    // bitmap fills call it), going through the owner's decode protocol; null: never decoded.
    void (*decodeHook)(HNBitmapPixels* self);
    void* owner;
};

// Result codes of a decode.
enum : int32_t { kHNBitmapDecodeOk = 0, kHNBitmapDecodeBadData = -8 };

// Decodes by type unless pixels are already there. Types 17 and 51 first read their bytes from
// the content file and become 16 and 50. Returns kHNBitmapDecodeBadData for a type 16 without
// a known signature (the player stops with that code); any other failure leaves
// decoded.decodedData null and returns kHNBitmapDecodeOk.
[[nodiscard]] int32_t HNBitmapPixels_decode(
    HNBitmapPixels* bitmap, const HNBitmapDecodeContext* context);
// The JPEG types: a complete stream (type 2), or with `alpha` a stream of typeParam bytes
// followed by a zlib plane of width x height alpha bytes (type 3, 32-bit pixels with colours
// limited to their alpha); type 1 streams take the content's separate tables. Failure leaves
// decoded.decodedData null.
void hn_image_decoder_jpeg(YLMemoryManager* heap, HNBitmapPixels* bitmap, bool alpha);
void hn_image_decoder_jpeg_table(
    YLMemoryManager* heap, HNBitmapPixels* bitmap, const uint8_t* tables, uint32_t tablesLength);
// Makes width and height known from the encoded header without decoding (types 17 and 51 read
// their bytes first).
void HNBitmapPixels_updateSize(HNBitmapPixels* bitmap, const HNBitmapDecodeContext* context);
// Frees the decoded pixels (unless they are the encoded bytes) and the colour table.
void HNBitmapPixels_freeDecoded(HNBitmapPixels* bitmap);
// Frees the encoded bytes when owned (clearing decoded pixels that are the same buffer).
void HNBitmapPixels_freeOriginal(HNBitmapPixels* bitmap);
void HNBitmapPixels_addRef(HNBitmapPixels* bitmap);
void HNBitmapPixels_release(HNBitmapPixels* bitmap);

// The pixel at (x, y) clamped into the bitmap as a premultiplied colour; false without pixels.
[[nodiscard]] bool HNBitmapPixels_getPixel(
    const HNBitmapPixels* bitmap, int32_t x, int32_t y, HNColor2* out);
// Bilinear sample at 16.16 pixel positions; positions outside extend the edge pixels.
void HNBitmap_getSmoothPixel(const HNBitmapPixels* bitmap, int32_t x, int32_t y, HNColor2* out);
// Bilinear weights in eighths of (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1), by
// fracX * 8 + fracY.
extern const int8_t HN_BITMAP_COVERAGE[64][4];

// Masks one 32-bit bitmap (types 100 and 101, from their encoded pixels) by another: the
// element's new decoded pixels carry ownAlpha * maskAlpha / 255 over the overlap of the two
// rectangles (pixels, one space) and are transparent elsewhere. 0 when the pixels cannot be
// allocated.
[[nodiscard]] int32_t HNBitmapPixels_decodeAlphaMasking(HNBitmapPixels* bitmap,
    const HNBitmapPixels* mask, const YLRect* ownRect, const YLRect* maskRect,
    const YLCxform* ownCx, const YLCxform* maskCx, YLMemoryManager* heap);
