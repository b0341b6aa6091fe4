// The pixel buffer behind a script bitmap: a bitmap element whose encoded bytes are the pixels
// scripts read and write (RGB565 words, or bytes R, G, B, A with straight alpha), the display
// nodes that show it and the nodes whose drawing uses it as a fill, and the area changed since
// the rasterizer's premultiplied copy was last refreshed. Every operation takes pixels;
// rectangles are (xmin, ymin, xmax, ymax) with the maxima exclusive. Colours at this interface
// are 0xAARRGGBB words.
#pragma once

#include <cstdint>

#include "YLElementBitmap.h"
#include "YLFixed.h"
#include "YLGeometry.h"

struct HNObject;
struct HNPlayer;
struct YLDisplayNode;
struct YLMemoryManager;
class YLRenderDriver;

// The largest buffer a script or the host may make: each side fits the element's 16 bits and
// the pixels stay within 16 Mi (64 MiB of 32-bit pixels).
constexpr uint32_t kHNBitmapDataMaxSide = 0xFFFF;
constexpr uint64_t kHNBitmapDataMaxPixels = 16u * 1024u * 1024u;

// The kinds of hitTest's second shape.
enum : uint8_t { kHNHitPoint = 0, kHNHitRect = 1, kHNHitBitmap = 2 };

struct HNBitmapData {
    HNBitmapData() : element(0xFFFF, kHNBitmapTypeEmpty, nullptr) { }
    HNBitmapData(const HNBitmapData&) = delete;
    HNBitmapData& operator=(const HNBitmapData&) = delete;

    // Sizes, type and pixels filled with the colour; false (and no pixels) when the size is
    // refused (zero, above the limits) or the heap has no room. The own texture types (50 to
    // 53) keep no pixels.
    bool initialize(
        uint32_t width, uint32_t height, uint32_t colour, uint8_t bitmapType, HNPlayer* player);
    // The same over pixels the host keeps (not copied, not freed); colour keying for type 18.
    bool initializeOver(
        uint16_t width, uint16_t height, uint8_t* pixels, uint8_t bitmapType, HNPlayer* player);
    HNBitmapData* addRef();
    void release();
    // Links a node that shows the buffer (one reference on the owner); false when the table
    // cannot grow.
    bool attach(YLDisplayNode* node);
    void detach(YLDisplayNode* node);
    HNBitmapData* attachDraw(YLDisplayNode* node);
    void detachDraw(YLDisplayNode* node);
    // Removes the showing nodes from the display and frees the pixels; type 255 afterwards.
    void dispose();
    // Records a change of `rect` (clamped in place to the buffer, then turned into twips) or of
    // the whole buffer when null: the showing nodes redraw it.
    void invalidate(YLRect* rect);
    // Refreshes the rasterizer's copy over the changed area; the node's area to redraw (twips)
    // or null when the node does not show the buffer.
    YLRect* getInvalidateRect(YLDisplayNode* node);
    // Brings the premultiplied copy up to date with the pixels (what getInvalidateRect does).
    void refreshDecoded();
    // The display's driver, null without a core; the GL texture of the buffer deleted through it
    // (it goes stale with every change of the pixels).
    YLRenderDriver* driver() const;
    void dropTexture();
    bool hasTexture() const { return element.textureIDPaddedImage != 0; }

    bool hasPixels() const { return element.pixels.encodedData != nullptr; }
    bool is32() const
    {
        return element.pixels.bitmapType == kHNBitmapTypeOpaque32
            || element.pixels.bitmapType == kHNBitmapTypeAlpha32;
    }
    uint8_t type() const { return element.pixels.bitmapType; }
    uint16_t width() const { return element.pixels.decoded.width; }
    uint16_t height() const { return element.pixels.decoded.height; }
    uint8_t* pixels() const { return const_cast<uint8_t*>(element.pixels.encodedData); }
    // The runtime's own GL texture types (50 to 53): their bytes are no pixels, so no pixel
    // operation reads or writes them.
    bool isTexture() const
    {
        return type() >= kHNBitmapTypeTexture && type() <= kHNBitmapTypeCompressedTextureATC;
    }
    bool hasRawPixels() const { return hasPixels() && !isTexture(); }

    // Decodes an image file (read through the host, decoded as hncb_DecodeImage does) into the
    // pixels at the buffer's size: rows and columns beyond the image keep their values. 1 when
    // pixels were written.
    // A compressed texture file (DDS, PKM, PVR) becomes the buffer's own compressed texture
    // (type 52, 53 for ATC) instead, written into the existing bytes when they hold it.
    int32_t load(const char* path);
    // A compressed texture file's bytes as the buffer's compressed texture: written over the
    // buffer's bytes (`replace` false: they must hold it) or into a new buffer of the file's
    // size. 1 when stored; -1 when the bytes are no texture file; 0 when the file is refused or
    // does not fit (the buffer unchanged).
    int32_t loadCompressed(const uint8_t* file, uint32_t length, bool replace);

    uint32_t getPixel(int32_t x, int32_t y) const;
    uint32_t getPixel32(int32_t x, int32_t y) const;
    int32_t setPixel(int32_t x, int32_t y, uint32_t colour);
    int32_t setPixel32(int32_t x, int32_t y, uint32_t colour);
    void fillRect(YLRect* rect, uint32_t colour);
    void scroll(int32_t dx, int32_t dy);
    void colorTransform(const YLRect* rect, const YLCxform* cx);
    int32_t hitTest(const HNPoint* first, uint32_t threshold, uint8_t kind, const void* shape,
        const HNPoint* second, uint32_t secondThreshold) const;

    // Compositing of 32-bit buffers (HNBitmapDataCompose.cpp).
    void copyPixels(HNBitmapData* source, const YLRect* rect, const HNPoint* point,
        HNBitmapData* alpha, const HNPoint* alphaPoint, uint8_t mergeAlpha, HNPlayer* player);
    void merge(HNBitmapData* source, YLRect* rect, const HNPoint* point, uint32_t red,
        uint32_t green, uint32_t blue, uint32_t alpha);
    void paletteMap(HNBitmapData* source, YLRect* rect, const HNPoint* point, const uint32_t* red,
        const uint32_t* green, const uint32_t* blue, const uint32_t* alpha);
    uint32_t threshold(HNBitmapData* source, YLRect* rect, const HNPoint* point, uint16_t operation,
        uint32_t thresholdColour, uint32_t colour, uint32_t mask, uint8_t copySource);
    // Called on the source; `destination` is the buffer the pixels land in (may be this one).
    void pixelDissolve(YLRect* rect, const HNPoint* point, int32_t seed, int32_t count,
        uint32_t fill, HNBitmapData* destination, HNPlayer* player);
    void floodFill(int32_t x, int32_t y, uint32_t colour, YLMemoryManager* heap);
    void perlinNoise(YLFixed2 baseX, YLFixed2 baseY, uint32_t octaves, int32_t seed, uint8_t stitch,
        uint8_t fractal, uint32_t channels, uint8_t greyscale, HNPoint* offsets);

    YLElementBitmap element;
    HNObject* owner = nullptr;
    int32_t nodeCount = 0;
    YLDisplayNode** nodes = nullptr;
    int32_t drawCount = 0;
    YLDisplayNode** drawNodes = nullptr;
    YLRect dirty{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};
    YLRect* nodeDirty = nullptr;
    HNPlayer* player = nullptr;
    YLMemoryManager* heap = nullptr;
};

// 0xAARRGGBB to the stored form of a 32-bit buffer of the type, as four bytes R, G, B, A in
// one little-endian word; and to RGB565.
uint32_t HNBitmapData_storageWord(uint32_t colour, uint8_t bitmapType);
uint16_t HNBitmapData_to565(uint32_t colour);
// Reads an image file through the host and decodes it as hncb_DecodeImage does, asking for
// RGB565 or R, G, B, A pixels; the caller frees the pixels (hncb_MemFree), also on failure.
struct HNDecodedImage;
[[nodiscard]] bool HNBitmapData_decodeFile(
    HNPlayer* player, const char* path, bool sixteen, HNDecodedImage* image);
