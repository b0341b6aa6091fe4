// Gradient fills on GL: the colour records of a gradient as a 256-entry ramp uploaded as a
// 256 x 1 RGBA texture, shared by gradients of equal records through a reference-counted cache
// held by the display's raster, and the texture coordinates of a fill's vertices from the
// gradient's matrix (linear gradients sample the ramp directly in 0..1; radial and focal ones
// get coordinates in -1..1 for the gradient shader). The shape classes give this record its
// place among the GL shapes; here it holds the gradient fields and the ramp's texture.
#pragma once

#include <cstdint>

#include "VZGLShape.h"
#include "YLGeometry.h"

struct HNRaster;

constexpr int32_t kVZGLGradientRecords = 15;
enum : uint8_t {
    kVZGLGradientLinear = 0x10,
    kVZGLGradientRadial = 0x12,
    kVZGLGradientFocal = 0x13
};

// One ramp texture of the cache (the raster's glGradientTextures list, newest first).
struct VZGLGradientCacheEntry {
    VZGLGradientCacheEntry* next;
    uint32_t colours[kVZGLGradientRecords];
    uint8_t ratios[kVZGLGradientRecords];
    uint8_t type;
    uint8_t count;
    uint32_t texture;
    uint32_t references;
    uint8_t interpolation;
    // The ramp's entries times their alpha, for a ramp that is not opaque (0: none).
    uint32_t premultipliedTexture;
};

// The gradient fill of a shape (kind 2); `raster` is the display's: ramp buffer, cache, heap.
struct VZGLShapeGradient : VZGLShape {
    VZGLShapeGradient() : VZGLShape(kGradient) { }
    explicit VZGLShapeGradient(HNRaster* r);
    // Colour records: bytes red, green, blue, alpha (first byte lowest).
    uint32_t colours[kVZGLGradientRecords]{};
    uint8_t ratios[kVZGLGradientRecords]{};
    uint8_t count = 0;
    uint8_t type = kVZGLGradientLinear;
    int16_t focalPoint = 0;    // 8.8 fixed
    uint8_t spreadMode = 0;    // 0 pad, 1 reflect, 2 repeat (the wrap mode when drawn)
    uint8_t interpolation = 0; // 0 RGB, 1 linear RGB
    // Shape pixels to the gradient square (16.16 terms, translation in 16.16 pixels).
    YLMatrix matrix{65536, 0, 0, 65536, 0, 0};
    uint32_t texture = 0; // the ramp, one reference on its cache entry
    // The cache entry's premultiplied ramp (not a reference of its own; 0: none), drawn
    // where the fill blends as premultiplied colour.
    uint32_t premultipliedTexture = 0;
    // Texture coordinates: the third and fourth floats of each 4-float vertex, or a separate
    // array of 2 floats per vertex owned by the gradient.
    bool interleavedTexCoords = false;
    float* texCoords = nullptr;

    // The fill's outline (pixels), its triangles (4 floats a vertex) and the strips of the
    // line this object is the fill of.
    VZGLVertexListSet outline{};
    VZGLIdxTriangleList triangles{};
    VZGLTriStripSet* strips = nullptr;

    // Gives the ramp's reference back and frees the separate coordinates and the geometry.
    ~VZGLShapeGradient() override;
    void addVertexList(VZGLPoint p, VZGLPoint q) override;
    void render(const VZGLRenderNode& node, const float* view, VZGLShapeListSet* set) override;
    int32_t organize(StrokeTriState*, StrokeProp*) override;

    // The 256 RGBA entries of the ramp (1024 bytes).
    void makePalette(uint8_t* ramp) const;
    // Every entry of the ramp has alpha 255 (every record has).
    bool opaqueRamp() const;
    // With more than 2 vertices: the ramp texture made or found, then each vertex's texture
    // coordinates. `vertices` holds x, y pairs (2 floats a vertex), or 4 floats a vertex with
    // interleaved coordinates.
    void makeLinearTexture(float* vertices, int32_t count);
    void makeRadialTexture(float* vertices, int32_t count);

    // 1 when an equal ramp is cached (its texture taken with one more reference).
    int32_t checkCachedTexture();
    // The current texture cached with one reference (nothing on allocation failure).
    void addCachedTexture();
    // One reference less on the entry of the texture; at none the texture is deleted and the
    // entry freed. A texture not in the cache is left alone.
    void removeCachedTexture(uint32_t name);

private:
    bool ensureTexture();
    void writeCoordinates(float* vertices, int32_t count, bool radial);
};

// Deletes every ramp texture of the cache and frees its entries (the context is current).
void VZGLShapeGradient_releaseCache(HNRaster* raster);
