// Stencil masks: the mask's shapes raise the stencil from the open level L to L + 1 with
// colour writes off, the content is tested against the level (capped at the context's stencil
// limit), an inner mask is taken back by drawing its shapes again with a decrement, and the
// outermost end clears the buffer.
#include "HNGLMask.h"

#include <algorithm>

#include <GLES2/gl2.h>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNTexture.h"
#include "YLDisplay.h"
#include "shaders/ShaderDispatch.h"

namespace {

int32_t limitOf(HNRaster* raster) { return static_cast<YLDisplay*>(raster->display)->stencilLimit; }

void colourWrites(bool on) { glColorMask(on, on, on, on); }

// One stencil state: the test against the reference, what a passing pixel does to the stencil,
// and whether colours are written.
void stencilState(GLenum test, int32_t reference, GLenum onPass, bool colours)
{
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(test, reference, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, onPass);
    colourWrites(colours);
}

// Where a node's cache lands on the surface, in pixels: the render translation less the
// cache's own (kept in quarter pixels), on whole pixels.
struct CacheRect {
    float left, top, right, bottom;
};

CacheRect cacheRect(const YLDisplayNode* n, uint8_t s)
{
    const int32_t whole = ~((1 << s) - 1);
    const int32_t tx = (n->renderMatrix.tx - (n->cacheMatrix.tx >> (2 - s))) & whole;
    const int32_t ty = (n->renderMatrix.ty - (n->cacheMatrix.ty >> (2 - s))) & whole;
    const float left = float(tx >> s), top = float(ty >> s);
    return {left, top, left + float(n->bitmapCache->bitmap.decoded.width),
        top + float(n->bitmapCache->bitmap.decoded.height)};
}

bool is32(const HNNodeCache* c)
{
    return c != nullptr && c->pixels != nullptr
        && (c->bitmapType == kHNNodeCacheOpaque || c->bitmapType == kHNNodeCacheAlpha);
}

// A texture of the cache's own pixels (straight alpha), for one draw.
GLuint cacheTexture(const HNNodeCache* c)
{
    uint32_t name = 0;
    (void)HNGLImage_makeTexture(c->pixels, c->bitmap.decoded.width, c->bitmap.decoded.height,
        c->bitmapType == kHNNodeCache565 ? 2 : 4, &name);
    return name;
}

void deleteTexture(GLuint name)
{
    if (name != 0)
        glDeleteTextures(1, &name);
}

} // namespace

int32_t vzglMask_set(HNRaster* raster)
{
    const int32_t level = raster->stencilDepth;
    if (level <= 0) {
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
    }
    stencilState(GL_EQUAL, level, GL_INCR, false);
    return 1;
}

int32_t vzglMask_begin(HNRaster* raster)
{
    const int32_t level = ++raster->stencilDepth;
    stencilState(GL_LEQUAL, std::min(level, limitOf(raster)), GL_KEEP, true);
    return 1;
}

int32_t vzglMask_unset(HNRaster* raster)
{
    const int32_t level = raster->stencilDepth;
    if (level < 2)
        return 0;
    stencilState(GL_EQUAL, level, GL_DECR, false);
    return 1;
}

int32_t vzglMask_end(HNRaster* raster)
{
    const int32_t level = --raster->stencilDepth;
    if (level <= 0) {
        // Unbalanced ends count as the outermost.
        raster->stencilDepth = 0;
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
        glDisable(GL_STENCIL_TEST);
        colourWrites(true);
    } else {
        // The enclosing mask applies again.
        stencilState(GL_LEQUAL, std::min(level, limitOf(raster)), GL_KEEP, true);
    }
    return 1;
}

int32_t vzglCache_render(YLDisplayNode* n, HNPlayer* player)
{
    HNNodeCache* c = n->bitmapCache;
    if (c == nullptr || c->pixels == nullptr || player == nullptr || player->core == nullptr)
        return 0;
    YLDisplay* d = &player->core->display;
    auto* shaders = static_cast<ShaderDispatch*>(d->raster->shaderDispatch);
    if (shaders == nullptr)
        return 0;
    const CacheRect r = cacheRect(n, d->rasterShift());
    const float positions[12]
        = {r.left, r.top, 0, r.right, r.top, 0, r.right, r.bottom, 0, r.left, r.bottom, 0};
    const float coordinates[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const GLuint texture = cacheTexture(c);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    shaders->setGroup(kGroupTexture)->clearModelMatrix()->clearViewMatrix();
    shaders->sendChannelTexture(
        kChannelTexture, kTypeSampler2D, texture, kHNGLNearest, GL_CLAMP_TO_EDGE);
    shaders->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, coordinates);
    shaders->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, positions);
    shaders->executeDrawArrays(GL_TRIANGLE_FAN, 0, 4, false);
    deleteTexture(texture);
    return 1;
}

int32_t vzglMask_renderAlpha(
    YLDisplayNode* n, YLDisplayNode* m, const YLRect* clip, HNPlayer* player)
{
    if (!is32(n->bitmapCache) || !is32(m->bitmapCache) || player == nullptr
        || player->core == nullptr)
        return 0;
    YLDisplay* d = &player->core->display;
    HNRaster* raster = d->raster;
    auto* shaders = static_cast<ShaderDispatch*>(raster->shaderDispatch);
    if (shaders == nullptr)
        return 0;
    const uint8_t s = d->rasterShift();
    const CacheRect own = cacheRect(n, s), by = cacheRect(m, s);
    CacheRect r{std::max(own.left, by.left), std::max(own.top, by.top),
        std::min(own.right, by.right), std::min(own.bottom, by.bottom)};
    if (clip != nullptr) {
        r.left = std::max(r.left, float(clip->xmin >> s));
        r.top = std::max(r.top, float(clip->ymin >> s));
        r.right = std::min(r.right, float(clip->xmax >> s));
        r.bottom = std::min(r.bottom, float(clip->ymax >> s));
    }
    if (r.left >= r.right || r.top >= r.bottom)
        return 1; // nothing of the pair shows here
    const float positions[12]
        = {r.left, r.top, 0, r.right, r.top, 0, r.right, r.bottom, 0, r.left, r.bottom, 0};
    auto coordinatesIn = [&](const CacheRect& b, float* out) {
        const float w = b.right - b.left, h = b.bottom - b.top;
        const float xs[4] = {r.left, r.right, r.right, r.left};
        const float ys[4] = {r.top, r.top, r.bottom, r.bottom};
        for (int i = 0; i < 4; ++i) {
            out[i * 2] = (xs[i] - b.left) / w;
            out[i * 2 + 1] = (ys[i] - b.top) / h;
        }
    };
    float ownCoordinates[8], maskCoordinates[8];
    coordinatesIn(own, ownCoordinates);
    coordinatesIn(by, maskCoordinates);
    shaders->setGroup(kGroupMultiTexture)->clearModelMatrix()->clearViewMatrix();
    const GLuint ownTexture = cacheTexture(n->bitmapCache);
    const GLuint maskTexture = cacheTexture(m->bitmapCache);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    shaders->sendChannelTexture(
        kChannelTexture, kTypeSampler2D, ownTexture, raster->bitmapTextureFilter, GL_CLAMP_TO_EDGE);
    shaders->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, ownCoordinates);
    shaders->sendChannelTexture(kChannelTexture, kTypeSampler2D, maskTexture,
        raster->bitmapTextureFilter, GL_CLAMP_TO_EDGE);
    shaders->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, maskCoordinates);
    shaders->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, positions);
    shaders->executeDrawArrays(GL_TRIANGLE_FAN, 0, 4, false);
    deleteTexture(ownTexture);
    deleteTexture(maskTexture);
    return 1;
}
