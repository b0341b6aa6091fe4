// Decoding of standard image files into the runtime's pixel formats: JPEG (through the
// system's JPEG library), GIF, BMP, the headers of compressed texture files, and Base64.
#pragma once

#include <cstdint>

#include "YLMemoryManager.h"

// Output formats.
enum : int32_t {
    kHNImageRGB565 = 0,
    kHNImageXRGB8888 = 1, // 32-bit words 0xAARRGGBB
    kHNImageRGBX = 4,     // bytes R, G, B, A
    kHNImageATC = 10,
    kHNImageATCA = 11,
    kHNImageDXT1 = 20,
    kHNImageDXT35 = 21,
    kHNImageETC1 = 30,
    kHNImagePVRTC4 = 40,
    kHNImagePVRTC2 = 41,
    kHNImagePVRTC4A = 42,
    kHNImagePVRTC2A = 43,
};

// The allocator's first argument is the request's allocator data: a word wide enough to carry
// a pointer (the player, a heap) on every target.
typedef void* (*HNImageAllocFn)(uintptr_t allocatorData, uint32_t bytes);

// One request and one result record serve every decoder: the runtime's own (JPEG, GIF, BMP),
// the texture headers and the host's image entry of the host abstraction table.

struct HNImageData {
    int32_t format;
    const uint8_t* data;
    uint32_t length;
    uint8_t tablesFirst;
    const uint8_t* tables;
    int32_t tablesLength;
    uint16_t width, height;
    uintptr_t allocatorData;
    HNImageAllocFn allocator;
};

struct HNDecodedImage {
    int32_t format;
    uint16_t width, height;
    void* pixels; // from the request's allocator; the caller frees it, also on failure
    uint32_t size;
    uint8_t hasColorKey;
    uint32_t colorKey;
};

// Decoders for anything the runtime does not decode itself (the host's image entry).
typedef int32_t (*HNImageHostDecodeFn)(
    void* context, const HNImageData* request, HNDecodedImage* result);

// Presets the result and dispatches by signature; other signatures go to `host` (0 without).
[[nodiscard]] int32_t HNImage_decode(const HNImageData* request, HNDecodedImage* result,
    HNImageHostDecodeFn host, void* hostContext);
[[nodiscard]] int32_t hncb_DecodeImageJPEG(const HNImageData* request, HNDecodedImage* result);
[[nodiscard]] int32_t hncb_DecodeImageBMP(const HNImageData* request, HNDecodedImage* result);
[[nodiscard]] int32_t hncb_DecodeImageGIF(const HNImageData* request, HNDecodedImage* result);

// The JPEG decoder's scanline converters: `width` pixels of interleaved Y, Cb, Cr (standard
// JFIF conversion) or of grey samples into R5G6B5 words, 0xFFRRGGBB words or bytes R, G, B, FF.
void ycc_rgb565_convert(const uint8_t* in, uint32_t width, uint8_t* out);
void ycc_xrgb8888_convert(const uint8_t* in, uint32_t width, uint8_t* out);
void ycc_rgbx8888_be_convert(const uint8_t* in, uint32_t width, uint8_t* out);
void gray_rgb565_convert(const uint8_t* in, uint32_t width, uint8_t* out);
void gray_xrgb8888_convert(const uint8_t* in, uint32_t width, uint8_t* out);
void gray_rgbx8888_be_convert(const uint8_t* in, uint32_t width, uint8_t* out);

[[nodiscard]] int32_t HNBitmap_loadCompressedDDS(
    const HNImageData* request, HNDecodedImage* result);
[[nodiscard]] int32_t HNBitmap_loadCompressedPKM(
    const HNImageData* request, HNDecodedImage* result);
[[nodiscard]] int32_t HNBitmap_loadCompressedPVR(
    const HNImageData* request, HNDecodedImage* result);

// Compressed texture files rewritten as the runtime's own compressed texture (bitmap types 52
// and 53): the 11-byte header, then the file's blocks (HNTextureFile.cpp).
constexpr uint32_t kHNCompressedTextureHeader = 11;
// Whether the bytes start as a DDS or PKM file or carry a PVR file's tag.
[[nodiscard]] bool HNBitmap_isCompressedFile(const uint8_t* data, uint32_t length);
// The header reader of the file's kind (DDS, PKM, PVR); 0 for other files.
[[nodiscard]] int32_t HNBitmap_loadCompressedFile(
    const HNImageData* request, HNDecodedImage* result);
// The bytes the own texture of an accepted file takes (header and blocks); 0 when its format is
// not stored or its blocks do not lie inside the file.
[[nodiscard]] uint32_t HNBitmap_compressedTextureLength(
    const uint8_t* file, uint32_t length, const HNDecodedImage* header);
// Writes that texture into `out`; its bitmap type (52, or 53 for ATC), 0 when nothing was
// written (a format not stored, blocks outside the file, `capacity` too small).
[[nodiscard]] uint8_t HNBitmap_writeCompressedTexture(const uint8_t* file, uint32_t length,
    const HNDecodedImage* header, uint8_t* out, uint32_t capacity);

// Decoded byte count (0 on failure); *out is a new buffer from `heap` owned by the caller.
[[nodiscard]] uint32_t decodeBase64(
    const char* text, uint32_t length, uint8_t** out, YLMemoryManager* heap);
