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
#include "VZGLText.h"
#include "HNGLDrawCmdSet.h"
#include "HNGLMask.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNRasterEGL.h"
#include "PV3DScene.h"
#include "YLDisplay.h"
#include "YLElementBitmap.h"
#include "YLMatrix4.h"
#include "VZGLShape.h"
#include "shaders/ShaderDispatch.h"
#include "textures/HNGLBitmap.h"

namespace {

constexpr uint32_t kConfigNoColourClear = 0x2;
constexpr uint32_t kConfigPartial = 0x2000000;
constexpr uint32_t kConfigAlphaCanvas = 0x8000000;
constexpr uint32_t kConfig2NoDepth = 0x1;

class HNGLRenderDriver final : public YLRenderDriver {
public:
    explicit HNGLRenderDriver(YLDisplay* owner) : d(owner) { }
    ~HNGLRenderDriver() override
    {
        fills.release();
        // Frames always end their scenes; what is left here has no script machine to go to.
        if (scenes3D.scenes != nullptr)
            YLMemoryManager::free(scenes3D.scenes);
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
        if (!raster->glActive)
            return HNRaster_EGLInit(raster, kHNPixelFormatGL, 1);
        // A surface in use takes the canvas again: the per-context set-up (the shader
        // dispatcher, a whole frame next) after a reset let the GL objects go, then the host
        // renews the surface.
        if (HNRaster_EGLInit(raster, kHNPixelFormatGL, 1) == 0)
            return 0;
        return HNRaster_EGLResetSurface(raster);
    }

    int32_t resumeSurface() override
    {
        HNRaster* raster = d->raster;
        if (d->canvas.pixelFormat != kHNPixelFormatGL || raster == nullptr)
            return 1;
        return HNRaster_EGLInit(raster, kHNPixelFormatGL, 1);
    }

    void terminate(bool terminate) override
    {
        fills.discard();
        if (d->raster != nullptr && d->raster->glActive)
            (void)HNRaster_EGLTerm(d->raster, terminate ? 1 : 0, 0);
    }

    // Made current within the host's lock; the viewport and projection over the surface.
    bool beginFrame(const YLRect*, YLRect* clip) override
    {
        // The 3D scenes' scripts run first, outside the walk and before the context is made
        // current (a script may end GL work); a frame one of them asks for is not drawn.
        if (preparing3D)
            return false;
        preparing3D = true;
        PV3DFrame_prepare(&scenes3D, d);
        preparing3D = false;
        HNRaster* raster = d->raster;
        if (raster == nullptr || !raster->glActive || d->core == nullptr) {
            PV3DFrame_finish(&scenes3D);
            return false;
        }
        HNPlayer* p = d->core->player;
        if (!hncb_EGLLockSurface(p)) {
            PV3DFrame_finish(&scenes3D);
            return false;
        }
        if (!HNRaster_EGLMakeCurrent(raster)) {
            hncb_EGLUnlockSurface(p);
            PV3DFrame_finish(&scenes3D);
            return false;
        }
        scissorDepth = 0;
        scissorOn = false;
        updateRenderState();
        // The host may have drawn with its own program between frames; within the frame the
        // dispatcher's programs are GL's until foreign GL work (restoreRenderState).
        if (ShaderDispatch* sh = shaders())
            sh->trustProgramInUse(true);
        fills.discard(); // what a frame left unfinished drew nothing
        fills.setStencilLimit(d->stencilLimit);
        fills.setSurfaceAlpha((p->config & kConfigAlphaCanvas) != 0);
        fills.stencilUnknown();
        const uint8_t s = d->rasterShift();
        *clip = YLRect{0, 0, d->surfaceWidth << s, d->surfaceHeight << s};
        inFrame = true;
        return true;
    }

    // The background over the frame (or, in a partial frame, the scissored rectangle): no
    // colour with configuration bit 0x2, no depth on a surface without one; the stencil of the
    // masks always starts empty.
    void clear(const HNColor& background) override
    {
        fills.flush();
        const HNPlayer* p = d->core->player;
        const bool alpha = (p->config & kConfigAlphaCanvas) != 0;
        glClearColor(float(background.red) / 255.0f, float(background.green) / 255.0f,
            float(background.blue) / 255.0f, alpha ? float(background.alpha) / 255.0f : 1.0f);
        GLbitfield bits = GL_STENCIL_BUFFER_BIT;
        if (!(p->config & kConfigNoColourClear))
            bits |= GL_COLOR_BUFFER_BIT;
        if (!(p->config2 & kConfig2NoDepth)) {
            glClearDepthf(1.0f);
            bits |= GL_DEPTH_BUFFER_BIT;
        }
        glClearStencil(0);
        glClear(bits);
        d->raster->stencilDepth = 0;
        // Partial frames clear their rectangle alone, where all their drawing lies.
        fills.stencilCleared();
    }

    void setScissor(const YLRect* pixelRect) override
    {
        fills.flush();
        if (pixelRect == nullptr) {
            scissorOn = false;
            glDisable(GL_SCISSOR_TEST);
            return;
        }
        scissor = *pixelRect;
        scissorOn = true;
        applyScissor(scissor);
    }

    int32_t endFrame() override
    {
        if (!inFrame)
            return 0;
        fills.flush();
        inFrame = false;
        if (ShaderDispatch* sh = shaders())
            sh->trustProgramInUse(false);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        d->raster->stencilDepth = 0;
        hncb_EGLUnlockSurface(d->core->player);
        const int32_t swapped = HNRaster_EGLSwapBuffers(d->raster) != 0 ? 1 : 0;
        PV3DFrame_finish(&scenes3D);
        return swapped;
    }

    // Bitmap targets are drawn by the software rasterizer.
    bool beginBitmapTarget(HNCanvas*) override { return false; }
    void endBitmapTarget() override { }

    // What scripts drew into the node (under its children), then what the node shows by its
    // element's kind (text fields draw themselves); the walk goes on into its children.
    bool drawItem(const YLRenderItem& item) override
    {
        YLDisplayNode* n = item.node;
        flushUnlessPlainShape(n);
        // A 3D scene first; it may leave any GL state, so the 2D state is set again.
        if (n->supplement != nullptr && n->supplement->renderData3D != nullptr && inFrame
            && PV3DFrame_draw(&scenes3D, n, d->raster) != 0)
            restoreRenderState();
        if (n->supplement != nullptr && n->supplement->display3D != nullptr) {
            n->supplement->display3D->render(n);
            restoreRenderState();
        }
        if (n->supplement != nullptr && n->supplement->drawCmds != nullptr
            && n->supplement->drawCmds->count != 0 && shaders() != nullptr) {
            float m[16];
            VZGL_pixelMatrix(m, n->renderMatrix, d->rasterShift());
            const VZGLRenderNode node{
                d->raster, shaders(), &n->worldCxform, drawingMask ? uint8_t(1) : uint8_t(0)};
            // A clip's scale-9 grid places what scripts drew into it cell by cell.
            HNGLDrawCmdSet_render(n->supplement->drawCmds, node, m,
                (n->transformFlags & kHNNodeScale9) != 0 ? n : nullptr);
        }
        YLElement* e = n->element;
        if (e == nullptr)
            return true;
        switch (e->kind) {
        case kYLElementBitmap: {
            float m[16];
            VZGL_pixelMatrix(m, n->renderMatrix, d->rasterShift());
            (void)HNGLBitmap_renderGL(
                static_cast<YLElementBitmap*>(e), &n->worldCxform, m, d->raster, shaders());
            break;
        }
        case kYLElementShape:
        case kYLElementMorphShape:
            drawShape(n);
            break;
        case kYLElementStaticText:
            if (shaders() != nullptr) {
                const VZGLRenderNode node{
                    d->raster, shaders(), &n->worldCxform, drawingMask ? uint8_t(1) : uint8_t(0)};
                (void)e->renderGL(node, n);
            }
            break;
        case kYLElementDynamicText:
            if (shaders() != nullptr) {
                const VZGLRenderNode node{
                    d->raster, shaders(), nullptr, drawingMask ? uint8_t(1) : uint8_t(0)};
                (void)n->renderGL(node);
                restoreRenderState();
            }
            break;
        default:
            break;
        }
        return true;
    }
    // Caches are drawn into their pixels by the software rasterizer and shown from a texture.
    bool drawCachedBitmap(const YLRenderItem& item) override
    {
        fills.flush();
        return vzglCache_render(item.node, d->core->player) != 0;
    }
    bool renderAlpha(const YLRenderItem& item, YLDisplayNode* mask) override
    {
        fills.flush();
        return vzglMask_renderAlpha(item.node, mask, item.clip, d->core->player) != 0;
    }
    void drawFocusRect(const YLRect*, const uint8_t*) override { }

    YLRenderMask* maskSet(YLRenderMask*) override
    {
        fills.flush();
        (void)vzglMask_set(d->raster);
        return reinterpret_cast<YLRenderMask*>(d->raster);
    }
    void drawMaskItem(const YLRenderItem& item, YLRenderMask*) override
    {
        fills.flush();
        drawingMask = true;
        (void)drawItem(item);
        drawingMask = false;
    }
    void maskBegin(YLRenderMask*) override
    {
        fills.flush();
        (void)vzglMask_begin(d->raster);
    }
    bool maskUnset(YLRenderMask*) override
    {
        fills.flush();
        return vzglMask_unset(d->raster) != 0;
    }
    void maskEnd(YLRenderMask*) override
    {
        fills.flush();
        (void)vzglMask_end(d->raster);
    }
    // A scroll rectangle as the scissor: the rectangle under the node's matrix within the
    // walk's clip and the scissor already set, in pixels; the scissor before it comes back
    // at the end.
    YLRenderMask* clipSet(const YLRenderItem& item) override
    {
        fills.flush();
        YLDisplayNode* n = item.node;
        if (!inFrame || n->supplement == nullptr || scissorDepth >= kScissorLevels)
            return nullptr;
        YLRect r;
        HNMatrix_transformRect(&n->renderMatrix, &n->supplement->scrollRect, &r);
        if (item.clip != nullptr) {
            YLRect within;
            HNRect_intersection(&r, item.clip, &within);
            r = within;
        }
        const uint8_t s = d->rasterShift();
        YLRect pixels{r.xmin >> s, r.ymin >> s, r.xmax >> s, r.ymax >> s};
        if (HNRect_isEmpty(&r) || pixels.xmin > pixels.xmax || pixels.ymin > pixels.ymax)
            pixels = YLRect{0, 0, 0, 0};
        if (scissorOn) {
            YLRect both;
            HNRect_intersection(&pixels, &scissor, &both);
            pixels = HNRect_isEmpty(&both) ? YLRect{0, 0, 0, 0} : both;
        }
        saved[scissorDepth] = Saved{scissor, scissorOn};
        ++scissorDepth;
        scissor = pixels;
        scissorOn = true;
        applyScissor(scissor);
        return reinterpret_cast<YLRenderMask*>(&saved[scissorDepth - 1]);
    }
    void clipEnd(YLRenderMask*) override
    {
        fills.flush();
        if (scissorDepth == 0)
            return;
        --scissorDepth;
        scissor = saved[scissorDepth].rect;
        scissorOn = saved[scissorDepth].on;
        if (scissorOn)
            applyScissor(scissor);
        else
            glDisable(GL_SCISSOR_TEST);
    }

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
        fills.flush();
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
        fills.flush();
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
        fills.flush();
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
        fills.flush();
        if (!inFrame)
            updateRenderState();
        // At the stage's origin under the display matrix.
        float m[16];
        VZGL_pixelMatrix(m, d->displayMatrix, d->subPixelShift);
        return HNGLBitmap_renderGL(bitmap, nullptr, m, d->raster, shaders());
    }

private:
    ShaderDispatch* shaders() const
    {
        return static_cast<ShaderDispatch*>(d->raster->shaderDispatch);
    }

    // The 2D state of the frame after foreign GL work: the render state, no buffers bound,
    // the scissor in force.
    void restoreRenderState()
    {
        updateRenderState();
        if (ShaderDispatch* sh = shaders())
            sh->trustProgramInUse(inFrame);
        fills.stencilUnknown(); // foreign GL work may have used it
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        if (scissorOn)
            applyScissor(scissor);
        else
            glDisable(GL_SCISSOR_TEST);
    }

    // A pixel rectangle (y downwards) as the GL scissor (y upwards).
    void applyScissor(const YLRect& r)
    {
        glEnable(GL_SCISSOR_TEST);
        glScissor(r.xmin, d->surfaceHeight - r.ymax, r.xmax - r.xmin, r.ymax - r.ymin);
    }

    // The viewport, the scissor of a whole frame (none: partial frames set theirs), and the
    // projection of the surface in pixels. Node matrices already hold the display matrix,
    // so the projection is the surface's alone.
    void updateRenderState()
    {
        glViewport(0, 0, d->surfaceWidth, d->surfaceHeight);
        const HNPlayer* p = d->core != nullptr ? d->core->player : nullptr;
        const uint32_t config = p != nullptr ? p->config : 0;
        if (!(config & kConfigPartial)) {
            // The renderer's clip rectangle (stage twips, one pixel each 20) as the scissor.
            const YLRect& c = d->extClipRect;
            if (c.xmin == INT32_MIN) {
                scissorOn = false;
                glDisable(GL_SCISSOR_TEST);
            } else {
                const int32_t x = c.xmin / 20, y = c.ymin / 20;
                scissor = YLRect{x, y, x + (c.xmax - c.xmin) / 20, y + (c.ymax - c.ymin) / 20};
                scissorOn = true;
                applyScissor(scissor);
            }
        }
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        // Straight colours over the surface; a canvas with alpha gathers coverage in its own.
        glEnable(GL_BLEND);
        if (config & kConfigAlphaCanvas)
            glBlendFuncSeparate(
                GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        else
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        if (ShaderDispatch* s = shaders()) {
            // Pixels with y downwards: x 0..w to -1..1, y 0..h to 1..-1.
            YLMatrix4 p;
            p.orthoLH(0.0f, float(d->surfaceWidth > 0 ? d->surfaceWidth : 1),
                float(d->surfaceHeight > 0 ? d->surfaceHeight : 1), 0.0f, -1.0f, 100.0f);
            s->setProjectionMatrix(p.m);
            s->clearViewMatrix();
        }
    }

    // What the node draws first is not a plain shape's fills (a 3D scene, script drawing,
    // any other element, a mask's shapes): the fills taken so far are drawn before it.
    void flushUnlessPlainShape(YLDisplayNode* n)
    {
        const bool plain = !drawingMask && n->element != nullptr
            && n->element->kind == kYLElementShape
            && (n->supplement == nullptr
                || (n->supplement->display3D == nullptr
                    && (n->supplement->drawCmds == nullptr
                        || n->supplement->drawCmds->count == 0)));
        if (!plain)
            fills.flush();
        // 3D scenes and text fields use the stencil in their own ways.
        if ((n->supplement != nullptr && n->supplement->display3D != nullptr)
            || (n->element != nullptr && n->element->kind == kYLElementDynamicText))
            fills.clearMarks();
    }

    void drawShape(YLDisplayNode* n)
    {
        VZGLShapeSource source{};
        VZGLShapeListSet* set = n->element->glShapeSet(&source, n);
        if (set == nullptr || shaders() == nullptr)
            return;
        // A shape directly under a clip with a scale-9 grid is placed cell by cell, from a
        // set made for this draw (a mask's shapes are not).
        if (n->element->kind == kYLElementShape && !drawingMask && n->parent != nullptr
            && (n->parent->transformFlags & kHNNodeScale9) != 0) {
            fills.flush();
            const VZGLRenderNode node{d->raster, shaders(), &n->worldCxform, 0, nullptr};
            bool applied = false;
            (void)VZGLShape_renderScale9(&source, n, node, &applied);
            if (applied)
                return;
        }
        float m[16];
        VZGL_pixelMatrix(m, n->renderMatrix, d->rasterShift());
        // Shapes' sets stay as they are through the frame; a morph shape's is made anew at
        // each draw, so it is drawn at once, and so is all drawing under a mask (the stencil
        // is the mask's).
        const bool now = n->element->kind == kYLElementMorphShape || drawingMask
            || d->raster->stencilDepth != 0;
        if (now)
            fills.flush();
        const VZGLRenderNode node{d->raster, shaders(), &n->worldCxform,
            drawingMask ? uint8_t(1) : uint8_t(0), now ? nullptr : &fills};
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

    static constexpr int kScissorLevels = 16;
    struct Saved {
        YLRect rect;
        bool on;
    };

    YLDisplay* d;
    VZGLFillRun fills; // plain fills waiting to be drawn together
    bool inFrame = false;
    PV3DFrame scenes3D{}; // the 3D scenes of the frame being drawn
    bool preparing3D = false;
    bool drawingMask = false;
    // The scissor in pixels (y downwards) and those scroll rectangles replaced.
    YLRect scissor{};
    bool scissorOn = false;
    Saved saved[kScissorLevels]{};
    int scissorDepth = 0;
};

} // namespace

YLRenderDriver* HNGLRenderDriver_new(YLDisplay* display)
{
    void* memory = YLMemoryManager::allocClear(display->heap, sizeof(HNGLRenderDriver));
    if (memory == nullptr)
        return nullptr;
    return new (memory) HNGLRenderDriver(display);
}
