// The GL render driver: the surface through the host's EGL entries, a frame's projection over
// the surface in pixels, bitmap nodes drawn from their textures under their render matrices,
// the four stencil steps of masks, and the texture and drawing work the native bitmap services
// ask for outside frames.
#include "HNGLRenderDriver.h"

#include <cstring>
#include <new>

#include <GLES2/gl2.h>

#include "HNCore.h"
#include "HNDrawCmdSet.h"
#include "HNGLDrawCmdSet.h"
#include "HNGLMask.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNRasterEGL.h"
#include "YLDisplay.h"
#include "YLElementBitmap.h"
#include "YLMatrix4.h"
#include "VZGLShape.h"
#include "shaders/ShaderDispatch.h"
#include "textures/HNGLBitmap.h"

namespace {

// A 2D matrix from element pixels (20 twips each) to device pixels, for a matrix whose
// translation and results are in raster units (pixels << shift).
void pixelMatrix(float* n, const YLMatrix& m, uint8_t shift)
{
    std::memset(n, 0, 16 * sizeof(float));
    const float unit = 20.0f / 65536.0f / float(1 << shift);
    n[0] = float(m.a) * unit;
    n[1] = float(m.b) * unit;
    n[4] = float(m.c) * unit;
    n[5] = float(m.d) * unit;
    n[10] = 1.0f;
    n[12] = float(m.tx) / float(1 << shift);
    n[13] = float(m.ty) / float(1 << shift);
    n[15] = 1.0f;
}

class HNGLRenderDriver final : public YLRenderDriver {
public:
    explicit HNGLRenderDriver(YLDisplay* owner) : d(owner) { }
    ~HNGLRenderDriver() override
    {
        if (d->raster != nullptr) {
            ShaderDispatch::delete_(static_cast<ShaderDispatch*>(d->raster->shaderDispatch));
            d->raster->shaderDispatch = nullptr;
        }
    }

    int32_t resetCanvas() override
    {
        HNRaster* raster = d->raster;
        if (d->canvas.pixelFormat != kHNPixelFormatGL || raster == nullptr)
            return 1;
        return raster->glActive ? HNRaster_EGLResetSurface(raster)
                                : HNRaster_EGLInit(raster, kHNPixelFormatGL, 1);
    }

    void terminate(bool terminate) override
    {
        if (d->raster != nullptr && d->raster->glActive)
            (void)HNRaster_EGLTerm(d->raster, terminate ? 1 : 0, 0);
    }

    // Made current within the host's lock; the viewport and projection over the surface.
    bool beginFrame(const YLRect*, YLRect* clip) override
    {
        HNRaster* raster = d->raster;
        if (raster == nullptr || !raster->glActive || d->core == nullptr)
            return false;
        HNPlayer* p = d->core->player;
        if (!hncb_EGLLockSurface(p))
            return false;
        if (!HNRaster_EGLMakeCurrent(raster)) {
            hncb_EGLUnlockSurface(p);
            return false;
        }
        updateRenderState();
        const uint8_t s = d->rasterShift();
        *clip = YLRect{0, 0, d->surfaceWidth << s, d->surfaceHeight << s};
        inFrame = true;
        return true;
    }

    void clear(const HNColor& background) override
    {
        glClearColor(float(background.red) / 255.0f, float(background.green) / 255.0f,
            float(background.blue) / 255.0f, 1.0f);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        d->raster->stencilDepth = 0;
    }

    int32_t endFrame() override
    {
        if (!inFrame)
            return 0;
        inFrame = false;
        glDisable(GL_STENCIL_TEST);
        d->raster->stencilDepth = 0;
        const int32_t drawn = HNRaster_EGLSwapBuffers(d->raster) != 0 ? 1 : 0;
        hncb_EGLUnlockSurface(d->core->player);
        return drawn;
    }

    // Bitmap targets are drawn by the software rasterizer.
    bool beginBitmapTarget(HNCanvas*) override { return false; }
    void endBitmapTarget() override { }

    // Bitmap nodes show their texture, shapes and morph shapes their GL geometry; the other
    // kinds have no GL drawing yet.
    bool drawItem(const YLRenderItem& item) override
    {
        YLDisplayNode* n = item.node;
        if (n->supplement != nullptr && n->supplement->drawCmds != nullptr
            && n->supplement->drawCmds->count != 0 && shaders() != nullptr) {
            // What scripts drew lies under the node's children.
            float m[16];
            pixelMatrix(m, n->renderMatrix, d->rasterShift());
            const VZGLRenderNode node{
                d->raster, shaders(), &n->worldCxform, drawingMask ? uint8_t(1) : uint8_t(0)};
            HNGLDrawCmdSet_render(n->supplement->drawCmds, node, m);
        }
        if (n->element == nullptr)
            return true;
        const uint16_t kind = n->element->kind;
        if (kind == kYLElementShape || kind == kYLElementMorphShape) {
            drawShape(n);
            return true;
        }
        if (kind != kYLElementBitmap)
            return true;
        float m[16];
        pixelMatrix(m, n->renderMatrix, d->rasterShift());
        (void)HNGLBitmap_renderGL(
            static_cast<YLElementBitmap*>(n->element), &n->worldCxform, m, d->raster, shaders());
        return true;
    }
    // Caches are drawn into their pixels by the software rasterizer and shown from a texture.
    bool drawCachedBitmap(const YLRenderItem& item) override
    {
        return vzglCache_render(item.node, d->core->player) != 0;
    }
    bool renderAlpha(const YLRenderItem& item, YLDisplayNode* mask) override
    {
        return vzglMask_renderAlpha(item.node, mask, item.clip, d->core->player) != 0;
    }
    void drawFocusRect(const YLRect*, const uint8_t*) override { }

    YLRenderMask* maskSet(YLRenderMask*) override
    {
        (void)vzglMask_set(d->raster);
        return reinterpret_cast<YLRenderMask*>(d->raster);
    }
    void drawMaskItem(const YLRenderItem& item, YLRenderMask*) override
    {
        drawingMask = true;
        (void)drawItem(item);
        drawingMask = false;
    }
    void maskBegin(YLRenderMask*) override { (void)vzglMask_begin(d->raster); }
    bool maskUnset(YLRenderMask*) override { return vzglMask_unset(d->raster) != 0; }
    void maskEnd(YLRenderMask*) override { (void)vzglMask_end(d->raster); }
    YLRenderMask* clipSet(const YLRenderItem&) override { return nullptr; }
    void clipEnd(YLRenderMask*) override { }

    bool glIsCurrent() override
    {
        return d->raster != nullptr && d->raster->glActive && d->raster->glCurrent;
    }
    int32_t glMakeCurrent() override
    {
        return d->raster != nullptr ? HNRaster_EGLMakeCurrent(d->raster) : 0;
    }
    void glEndProcess() override
    {
        if (d->raster != nullptr)
            HNRaster_EGLEndProcess(d->raster);
    }

    int32_t makeBitmapTexture(YLElementBitmap* bitmap) override
    {
        if (glMakeCurrent() == 0)
            return 0;
        HNGLBitmap_forgetStale(bitmap, d->raster);
        freeTexture(bitmap);
        return HNGLBitmap_decodeGL(bitmap, 1, d->raster) != 0 && bitmap->textureIDPaddedImage != 0
            ? 1
            : 0;
    }

    void freeBitmapTexture(YLElementBitmap* bitmap) override
    {
        if (bitmap->textureIDPaddedImage == 0)
            return;
        // Without the context, or made under an earlier one, the name went with it.
        if (glMakeCurrent() != 0) {
            HNGLBitmap_forgetStale(bitmap, d->raster);
            freeTexture(bitmap);
        }
        bitmap->textureIDPaddedImage = 0;
    }

    // One row of the GL surface (row 0 at the bottom) as R, G, B, A bytes.
    bool readSurfaceRow(int32_t x, int32_t row, int32_t width, uint8_t* rgba) override
    {
        HNRaster* raster = d->raster;
        if (d->canvas.pixelFormat != kHNPixelFormatGL || raster == nullptr || !raster->glActive
            || !HNRaster_EGLMakeCurrent(raster))
            return false;
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, row, width, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return glGetError() == GL_NO_ERROR;
    }
    void textureSizeChanged() override
    {
        if (d->raster != nullptr)
            HNRaster_reallocTempTextureBuf(d->raster);
    }
    int32_t renderBitmapGL(YLElementBitmap* bitmap) override
    {
        if (glMakeCurrent() == 0 || shaders() == nullptr)
            return 0;
        if (!inFrame)
            updateRenderState();
        // At the stage's origin under the display matrix.
        float m[16];
        pixelMatrix(m, d->displayMatrix, d->subPixelShift);
        return HNGLBitmap_renderGL(bitmap, nullptr, m, d->raster, shaders());
    }

private:
    ShaderDispatch* shaders() const
    {
        return static_cast<ShaderDispatch*>(d->raster->shaderDispatch);
    }

    // The viewport, no scissor, and the projection of the surface in pixels.
    void updateRenderState()
    {
        glViewport(0, 0, d->surfaceWidth, d->surfaceHeight);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        // Straight colours over the surface; its alpha gathers coverage.
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        if (ShaderDispatch* s = shaders()) {
            // Pixels with y downwards: x 0..w to -1..1, y 0..h to 1..-1.
            YLMatrix4 p;
            p.orthoLH(0.0f, float(d->surfaceWidth > 0 ? d->surfaceWidth : 1),
                float(d->surfaceHeight > 0 ? d->surfaceHeight : 1), 0.0f, -1.0f, 100.0f);
            s->setProjectionMatrix(p.m);
            s->clearViewMatrix();
        }
    }

    void drawShape(YLDisplayNode* n)
    {
        VZGLShapeSource source{};
        VZGLShapeListSet* set = n->element->glShapeSet(&source, n);
        if (set == nullptr || shaders() == nullptr)
            return;
        float m[16];
        pixelMatrix(m, n->renderMatrix, d->rasterShift());
        const VZGLRenderNode node{
            d->raster, shaders(), &n->worldCxform, drawingMask ? uint8_t(1) : uint8_t(0)};
        if (n->element->kind == kYLElementMorphShape)
            (void)VZGLShape_morphShape(&source, set, node, m);
        else if (VZGLShape_renderShape(&source, set, node, m, true) != 0)
            (void)n->element->refGLVGRenderData();
    }

    static void freeTexture(YLElementBitmap* bitmap)
    {
        if (bitmap->textureIDPaddedImage == 0)
            return;
        const GLuint name = bitmap->textureIDPaddedImage;
        glDeleteTextures(1, &name);
        bitmap->textureIDPaddedImage = 0;
    }

    YLDisplay* d;
    bool inFrame = false;
    bool drawingMask = false;
};

} // namespace

YLRenderDriver* HNGLRenderDriver_new(YLDisplay* display)
{
    void* memory = YLMemoryManager::allocClear(display->heap, sizeof(HNGLRenderDriver));
    if (memory == nullptr)
        return nullptr;
    return new (memory) HNGLRenderDriver(display);
}
