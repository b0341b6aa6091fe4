// GL-ready pixels and textures of bitmap elements with raw pixels, and their drawing: a fan of
// four vertices over the bitmap with the textured program.
#include "HNGLBitmap.h"

#include <cstring>

#include <GLES2/gl2.h>

#include "HNRaster.h"
#include "HNTexture.h"
#include "YLDisplay.h"
#include "YLElementBitmap.h"
#include "YLMemoryManager.h"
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
    const int32_t limit = static_cast<YLDisplay*>(raster->display)->maxTextureSize;
    if (limit <= 0 || px.decoded.width == 0 || px.decoded.height == 0)
        return 0;
    switch (px.bitmapType) {
    case kHNBitmapTypeRaw565:
        return raw16(e, makeTexture != 0, raster, limit);
    case kHNBitmapTypeOpaque32:
    case kHNBitmapTypeAlpha32:
        return raw32(e, makeTexture != 0, raster, limit);
    default:
        return 0;
    }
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
