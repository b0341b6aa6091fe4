// The cube map's GL side: the six faces decoded for upload without padding, uploaded as one
// cube-map texture when all decode in one pixel format, their upload pixels freed afterwards;
// and the texture deleted with the display's context current.
#include "VZ3DTextureCubeMap.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstring>

#include "HNBitmapData.h"
#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNRasterEGL.h"
#include "HNTexture.h"
#include "YLDisplay.h"
#include "YLMemoryManager.h"
#include "textures/HNGLBitmap.h"

namespace {

HNRaster* glRaster(HNPlayer* player)
{
    HNCore* core = player != nullptr ? player->core : nullptr;
    HNRaster* r = core != nullptr ? core->display.raster : nullptr;
    return r != nullptr && r->glActive ? r : nullptr; // GL brought up on the display
}

HNPlayer* playerOf(const VZ3DTextureCubeMap* c)
{
    return c->owner != nullptr && c->owner->machine != nullptr ? c->owner->machine->player
                                                               : nullptr;
}

// A face's upload pixels of another size than face 1's, cropped or filled with zeros to that
// size, so that GL reads no byte past them. Null without memory.
uint8_t* fitted(const uint8_t* pixels, int32_t w, int32_t h, int32_t toW, int32_t toH,
    int32_t bytesPerPixel, YLMemoryManager* heap)
{
    const uint64_t bytes = uint64_t(toW) * uint64_t(toH) * uint64_t(bytesPerPixel);
    if (heap == nullptr || bytes == 0 || bytes > UINT32_MAX)
        return nullptr;
    auto* out = static_cast<uint8_t*>(YLMemoryManager::allocClear(heap, uint32_t(bytes)));
    if (out == nullptr)
        return nullptr;
    const size_t row = size_t(std::min(w, toW)) * size_t(bytesPerPixel);
    for (int32_t y = 0; y < std::min(h, toH); y++)
        std::memcpy(out + size_t(y) * size_t(toW) * size_t(bytesPerPixel),
            pixels + size_t(y) * size_t(w) * size_t(bytesPerPixel), row);
    return out;
}

} // namespace

bool VZ3DTextureCubeMap::makeTextureCubeMap(HNBitmapData* f1, HNBitmapData* f2, HNBitmapData* f3,
    HNBitmapData* f4, HNBitmapData* f5, HNBitmapData* f6, HNPlayer* player)
{
    HNBitmapData* given[6] = {f1, f2, f3, f4, f5, f6};
    for (HNBitmapData* f : given)
        if (f == nullptr)
            return false;
    clear();
    std::copy(given, given + 6, faces);
    return isValid(player);
}

bool VZ3DTextureCubeMap::isValid(HNPlayer* player)
{
    if (texture != 0)
        return true;
    for (HNBitmapData* f : faces)
        if (f == nullptr)
            return false;
    HNRaster* raster = glRaster(player);
    if (raster == nullptr)
        return false;
    const int32_t limit = static_cast<YLDisplay*>(raster->display)->maxTextureSize;
    const void* upload[6] = {};
    int32_t width[6] = {}, height[6] = {};
    uint32_t format[6] = {};
    bool all = true;
    for (int i = 0; i < 6; i++) {
        YLElementBitmap* e = &faces[i]->element;
        // A bitmap on several faces is decoded once: its upload pixels serve each of them.
        int earlier = 0;
        while (earlier < i && &faces[earlier]->element != e)
            earlier++;
        if (earlier < i) {
            upload[i] = upload[earlier];
            format[i] = format[earlier];
            width[i] = width[earlier];
            height[i] = height[earlier];
            all = all && upload[i] != nullptr;
            continue;
        }
        // Pixels decoded for the software rasterizer (premultiplied) are not upload pixels.
        HNBitmapPixels_freeDecoded(&e->pixels);
        if (HNGLBitmap_decodeGL(e, 0, raster) == 0 || e->pixels.decoded.decodedData == nullptr) {
            all = false;
            continue;
        }
        upload[i] = e->pixels.decoded.decodedData;
        format[i] = e->textureBytesPerPixel;
        // The upload pixels are the element's size brought within the texture limit.
        HNGLImage_getTextureSize(e->width(), e->height(), limit, &width[i], &height[i]);
    }
    for (int i = 1; i < 6 && all; i++)
        all = format[i] == format[0];
    if (all && (format[0] == 2 || format[0] == 4)) {
        const auto bpp = int32_t(format[0]);
        uint8_t* owned[6] = {};
        for (int i = 1; i < 6 && all; i++)
            if (width[i] != width[0] || height[i] != height[0]) {
                owned[i] = fitted(static_cast<const uint8_t*>(upload[i]), width[i], height[i],
                    width[0], height[0], bpp, player->heap);
                upload[i] = owned[i];
                all = owned[i] != nullptr;
            }
        if (all) {
            while (glGetError() != GL_NO_ERROR) { }
            GLuint name = HNGLImage_makeTextureCubeMap(upload, width[0], height[0], bpp);
            // A refused upload (GL wants square faces within its cube-map limit) makes none.
            if (name != 0 && glGetError() != GL_NO_ERROR) {
                glDeleteTextures(1, &name);
                name = 0;
            }
            texture = name;
            contextSerial = raster->glContextSerial;
        }
        for (uint8_t* block : owned)
            if (block != nullptr)
                YLMemoryManager::free(block);
    }
    // The upload pixels go, unless they are the face's own pixel buffer (then only forgotten).
    for (HNBitmapData* f : faces)
        HNBitmapPixels_freeDecoded(&f->element.pixels);
    return texture != 0;
}

void VZ3DTextureCubeMap::releaseTexture()
{
    if (texture == 0)
        return;
    HNRaster* raster = glRaster(playerOf(this));
    // A name of an earlier context names nothing of ours in this one: it is only forgotten.
    if (raster != nullptr && raster->glContextSerial == contextSerial
        && HNRaster_EGLMakeCurrent(raster)) {
        const GLuint name = texture;
        glDeleteTextures(1, &name);
    }
    texture = 0;
}

void VZ3DTextureCubeMap::clear()
{
    releaseTexture();
    for (HNBitmapData*& f : faces) {
        if (f != nullptr)
            f->release();
        f = nullptr;
    }
}
