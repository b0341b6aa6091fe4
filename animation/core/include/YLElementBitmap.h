// The bitmap element: the pixels of a define tag, an image file or a script's bitmap data,
// decoded on first use, drawn as a rectangle filled from its pixels. It lives in the core so
// that the display list and the script bitmaps reach it; the define tags make most of them.
#pragma once

#include <cstdint>

#include "HNBitmapPixels.h"
#include "YLElementBase.h"

struct HNPlayer;

class YLElementBitmap : public YLElement {
public:
    YLElementBitmap(uint16_t id, uint8_t type, YLContent* content);
    ~YLElementBitmap() override;
    void freeRenderResources() override { textureIDPaddedImage = 0; }
    void getBoundary(YLRect* rect, YLDisplayNode* node) override;
    // The bitmap as a rectangle of its pixels (20 twips each) filled from them, clipped at its
    // edges, smoothed when the node asks for smoothing.
    uint8_t makeEdges(const YLMatrix* m, const YLCxform* cx, YLDisplayNode* node, uint8_t mask,
        const YLRect* grid) override;
    HNBitmapPixels* drawTarget() override { return &pixels; }
    void addRef() { HNBitmapPixels_addRef(&pixels); }
    uint32_t getTextureIDPaddedImage() const { return textureIDPaddedImage; }
    void setTextureIDPaddedImage(uint32_t name) { textureIDPaddedImage = name; }
    // Makes the decoded pixels unless they are there or the player has stopped. The player's
    // abort notification waits while the decoders run: bad packed data stops the player with
    // -8; running out of memory asks the host whether to go on without the pixels.
    void decode(HNPlayer* player);
    // Width and height from the encoded header (file-backed data is read first).
    void updateSize();
    // Reads the decoded pixel at (x, y), clamped into the image; false without pixels.
    [[nodiscard]] bool getPixel(int32_t x, int32_t y, HNColor2* colour) const;
    // Frees the decoded pixels (not the encoded bytes they may be) and the render resources.
    void freeDecodedData();
    // Frees the encoded bytes when the element owns them.
    void freeOriginalData() { HNBitmapPixels_freeOriginal(&pixels); }
    // Masks this bitmap's 32-bit pixels (types 100 and 101) by the mask bitmap's alpha where
    // the two pixel rectangles overlap (see HNBitmapPixels_decodeAlphaMasking); 0 when the
    // new pixels cannot be allocated.
    [[nodiscard]] int32_t decodeAlphaMasking(YLElementBitmap* mask, const YLRect* ownRect,
        const YLRect* maskRect, const YLCxform* ownCx, const YLCxform* maskCx, HNPlayer* player);
    void copyFrom(const YLElementBitmap* other);
    uint16_t width() const { return pixels.decoded.width; }
    uint16_t height() const { return pixels.decoded.height; }

    // Type, encoded bytes, decoded pixels and users; decodeHook runs decode() for the
    // rasterizer's bitmap fills.
    HNBitmapPixels pixels{};
    uint32_t imageWords[2] = {0, 0};
    // GL side: bytes per pixel of GL-ready pixels, the element's texture name (0: none) and
    // the part of the texture the image fills.
    uint32_t textureBytesPerPixel = 0;
    uint32_t textureIDPaddedImage = 0;
    uint32_t textureContext = 0; // the context the name was made in (the raster's serial)
    float textureScaleU = 1.0f, textureScaleV = 1.0f;
    uint8_t trailingFlag = 0;
};
