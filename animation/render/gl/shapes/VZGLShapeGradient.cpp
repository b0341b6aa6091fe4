// Gradient ramps, their texture cache and the fill's texture coordinates.
#include "VZGLShapeGradient.h"

#include <cstring>

#include <GLES2/gl2.h>

#include "HNGradient.h"
#include "HNRaster.h"
#include "HNTexture.h"
#include "YLMemoryManager.h"

namespace {

// Returns a reference to the list head stored in the raster, so callers can replace the head as
// well as read it.
VZGLGradientCacheEntry*& cacheOf(HNRaster* raster)
{
    return *reinterpret_cast<VZGLGradientCacheEntry**>(&raster->glGradientTextures);
}

uint8_t channel(uint32_t colour, int k) { return uint8_t(colour >> (8 * k)); }

// A 16.16 product rounded to nearest.
int64_t mul16(int64_t a, int64_t b) { return (a * b + 0x8000) >> 16; }

} // namespace

// The texture is shared, so this gives back one reference instead of deleting it. The last one out
// deletes GL names, which needs the GL context current.
VZGLShapeGradient::~VZGLShapeGradient()
{
    if (texture != 0)
        removeCachedTexture(texture);
    if (texCoords != nullptr)
        YLMemoryManager::free(texCoords);
    VZGLVertexListSet_finalize(&outline);
    VZGLIdxTriangleList_finalize(&triangles);
    VZGLTriStripSet_finalize(strips);
}

// Fills 256 four-byte entries: the first colour up to its ratio, blends between neighbours, and
// the last colour to the end. No records give a fully transparent ramp.
void VZGLShapeGradient::makePalette(uint8_t* ramp) const
{
    const int32_t n = count > kVZGLGradientRecords ? kVZGLGradientRecords : count;
    if (n == 0) {
        std::memset(ramp, 0, 1024);
        return;
    }
    const bool linear = interpolation == 1;
    // Records as channels, red, green and blue in linear light for the linear-RGB mode.
    int32_t c[kVZGLGradientRecords][4] = {};
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) {
            const uint8_t v = channel(colours[i], k);
            // Alpha, channel 3, is not a light value and is left unconverted both here and in put.
            c[i][k] = linear && k < 3 ? HN_COLOR_S_TO_L[v] : v;
        }
    auto put = [&](int32_t at, const int32_t* value, bool convert) {
        uint8_t* e = ramp + at * 4;
        for (int k = 0; k < 4; ++k) {
            const int32_t v = value[k] & 0xFF;
            e[k] = convert && k < 3 ? HN_COLOR_L_TO_S[v] : uint8_t(v);
        }
    };
    for (int32_t at = 0; at <= ratios[0]; ++at)
        put(at, c[0], linear);
    for (int32_t i = 1; i < n; ++i) {
        const int32_t a = ratios[i - 1];
        // Equal ratios give a span of 0, so the loop is skipped, nothing divides by zero and the
        // colour steps sharply. With 0, 128, 128, 255, entry 128 has the second record's colour
        // and entry 129 already blends from the third.
        const int32_t span = (ratios[i] - ratios[i - 1]) & 0xFF;
        for (int32_t j = 1; j <= span; ++j) {
            // Keeps writes inside the ramp when ratios fall: 200 then 100 wraps to a span of 156,
            // which is cut after entry 255.
            if (a + j > 255)
                break;
            // Weight out of 255, reaching exactly 255 at j == span, so a record's own entry gets
            // its exact colour. Halfway through a span of 100, t is 255 * 50 / 100 = 127.
            const int32_t t = (255 * j / span) & 0xFF;
            int32_t v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = (c[i - 1][k] * 255 + t * (c[i][k] - c[i - 1][k])) / 255;
            put(a + j, v, linear);
        }
    }
    for (int32_t at = ratios[n - 1] + 1; at <= 255; ++at)
        put(at, c[n - 1], linear);
}

// Checking the records is enough, since a blend of two alphas of 255 is 255. No records count as
// not opaque, matching the cleared ramp.
bool VZGLShapeGradient::opaqueRamp() const
{
    const int32_t n = count > kVZGLGradientRecords ? kVZGLGradientRecords : count;
    for (int32_t i = 0; i < n; ++i)
        if (channel(colours[i], 3) != 255)
            return false;
    return n != 0;
}

// A hit takes a reference that removeCachedTexture must give back, so call it just while this
// gradient holds no texture. The matrix is not compared, so gradients placed differently can share
// a ramp.
int32_t VZGLShapeGradient::checkCachedTexture()
{
    if (raster == nullptr)
        return 0;
    const int32_t n = count > kVZGLGradientRecords ? kVZGLGradientRecords : count;
    for (VZGLGradientCacheEntry* e = cacheOf(raster); e != nullptr; e = e->next) {
        if (e->count != count || e->type != type || e->interpolation != interpolation)
            continue;
        if (std::memcmp(e->ratios, ratios, size_t(n)) != 0
            || std::memcmp(e->colours, colours, size_t(n) * 4) != 0)
            continue;
        texture = e->texture;
        premultipliedTexture = e->premultipliedTexture;
        ++e->references;
        return 1;
    }
    return 0;
}

void VZGLShapeGradient::addCachedTexture()
{
    if (raster == nullptr)
        return;
    auto* e = static_cast<VZGLGradientCacheEntry*>(
        YLMemoryManager::allocClear(raster->heap, sizeof(VZGLGradientCacheEntry)));
    if (e == nullptr)
        return;
    const int32_t n = count > kVZGLGradientRecords ? kVZGLGradientRecords : count;
    e->count = count;
    e->type = type;
    e->interpolation = interpolation;
    std::memcpy(e->colours, colours, size_t(n) * 4);
    std::memcpy(e->ratios, ratios, size_t(n));
    e->texture = texture;
    e->premultipliedTexture = premultipliedTexture;
    // The gradient that made the texture holds the first reference.
    e->references = 1;
    e->next = cacheOf(raster);
    cacheOf(raster) = e;
}

void VZGLShapeGradient::removeCachedTexture(uint32_t name)
{
    if (raster == nullptr)
        return;
    // Walking the links instead of the entries lets the head be unlinked like any other entry.
    for (VZGLGradientCacheEntry** link = &cacheOf(raster); *link != nullptr;
         link = &(*link)->next) {
        VZGLGradientCacheEntry* e = *link;
        if (e->texture != name)
            continue;
        if (--e->references == 0) {
            *link = e->next;
            const GLuint t[2] = {e->texture, e->premultipliedTexture};
            glDeleteTextures(t[1] != 0 ? 2 : 1, t);
            YLMemoryManager::free(e);
        }
        break;
    }
    if (texture == name)
        texture = premultipliedTexture = 0;
}

// Gets the ramp from the cache or builds and registers it. A ramp that is not opaque gets a
// second, premultiplied texture; failing to make that one is not fatal and leaves its name 0.
bool VZGLShapeGradient::ensureTexture()
{
    if (texture != 0 || checkCachedTexture())
        return true;
    uint8_t* ramp = raster != nullptr ? HNRaster_getGradientBuf(raster, 1024) : nullptr;
    if (ramp == nullptr)
        return false;
    makePalette(ramp);
    if (!HNGLImage_makeTexture(ramp, 256, 1, 4, &texture) || texture == 0)
        return false;
    if (!opaqueRamp()) {
        // Each entry times its alpha, rounded (what a straight blend gives the colour).
        for (int32_t i = 0; i < 256; ++i) {
            // Works in place, so it must come after the straight texture is made from the same
            // buffer. A colour of 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
            uint8_t* e = ramp + i * 4;
            for (int k = 0; k < 3; ++k)
                e[k] = uint8_t((e[k] * e[3] + 127) / 255);
        }
        if (!HNGLImage_makeTexture(ramp, 256, 1, 4, &premultipliedTexture))
            premultipliedTexture = 0;
    }
    addCachedTexture();
    return true;
}

// Interleaved vertices are x, y, u, v, and the coordinates go into the last two slots. Otherwise
// x, y pairs are read and a separate array of n pairs replaces the previous one; if it cannot be
// allocated, texCoords stays null.
void VZGLShapeGradient::writeCoordinates(float* vertices, int32_t n, bool radial)
{
    float* out = nullptr;
    int32_t stride = 2;
    if (interleavedTexCoords) {
        out = vertices + 2;
        stride = 4;
    } else {
        if (texCoords != nullptr)
            YLMemoryManager::free(texCoords);
        texCoords = static_cast<float*>(
            YLMemoryManager::alloc(raster->heap, uint32_t(n) * 2 * uint32_t(sizeof(float))));
        if (texCoords == nullptr)
            return;
        out = texCoords;
    }
    const int32_t in = interleavedTexCoords ? 4 : 2;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t x = int64_t(vertices[i * in] * 65536.0f);
        const int64_t y = int64_t(vertices[i * in + 1] * 65536.0f);
        int64_t gx = mul16(matrix.a, x) + matrix.tx;
        if (matrix.c != 0)
            gx += mul16(matrix.c, y);
        int64_t gy = mul16(matrix.d, y) + matrix.ty;
        if (matrix.b != 0)
            gy += mul16(matrix.b, x);
        float u, v;
        // Gradient space reaches 819.2 units each way from its centre. Radial coordinates put the
        // centre at 0 and that distance at 1; linear ones use half the scale plus 0.5, so -819.2
        // to 819.2 spans 0 to 1.
        if (radial) {
            u = float((gx * 80 + 0x8000) >> 16) / 65536.0f;
            v = float((gy * 80 + 0x8000) >> 16) / 65536.0f;
        } else {
            u = float(((gx * 40 + 0x8000) >> 16) + 0x8000) / 65536.0f;
            v = float(((gy * 40 + 0x8000) >> 16) + 0x8000) / 65536.0f;
        }
        out[i * stride] = u;
        out[i * stride + 1] = v;
    }
}

void VZGLShapeGradient::makeLinearTexture(float* vertices, int32_t n)
{
    // Fewer than three vertices make no triangle, so no texture is built for them. When the
    // texture fails, the coordinates are left unwritten.
    if (n <= 2 || !ensureTexture())
        return;
    writeCoordinates(vertices, n, false);
}

void VZGLShapeGradient::makeRadialTexture(float* vertices, int32_t n)
{
    if (n <= 2 || !ensureTexture())
        return;
    writeCoordinates(vertices, n, true);
}

// Deletes every entry whatever its reference count, so no gradient may go on drawing with a name
// it took before. The next pointer is read before the entry is freed.
void VZGLShapeGradient_releaseCache(HNRaster* raster)
{
    VZGLGradientCacheEntry* e = cacheOf(raster);
    while (e != nullptr) {
        VZGLGradientCacheEntry* next = e->next;
        const GLuint t[2] = {e->texture, e->premultipliedTexture};
        glDeleteTextures(t[1] != 0 ? 2 : 1, t);
        YLMemoryManager::free(e);
        e = next;
    }
    cacheOf(raster) = nullptr;
}
