// The display's OpenGL context through the host's EGL entries: bringing it up, making it
// current once per call, swapping, renewing the surface after a canvas reset and giving it up.
// The runtime never talks to EGL itself; it keeps the host's opaque handles in the raster.
#include "HNRasterEGL.h"

#include <cstdint>

#include <GLES2/gl2.h>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "VZGLShapeGradient.h"
#include "YLDisplay.h"
#include "shaders/ShaderDispatch.h"

namespace {

YLDisplay* displayOf(HNRaster* raster) { return static_cast<YLDisplay*>(raster->display); }
HNPlayer* playerOf(HNRaster* raster) { return static_cast<HNPlayer*>(raster->player); }

void readSurfaceSize(YLDisplay* d, HNPlayer* p)
{
    hncb_EGLGetSurfaceSize(p, &d->surfaceWidth, &d->surfaceHeight);
}

} // namespace

// Sets up what depends on the context, after each bring-up and again when HNRaster_EGLInit finds
// the context in use. The dispatcher object is made once and kept in the raster, while its _init
// runs at each call. Without memory for it the set-up still answers 1, so users of the raster's
// shaderDispatch must expect null.
int32_t initGLConfig(HNRaster* raster)
{
    YLDisplay* d = displayOf(raster);
    d->redrawAll = 1;
    raster->fullRedrawCount = 2;
    HNRaster_reallocTempTextureBuf(raster);
    auto* shaders = static_cast<ShaderDispatch*>(raster->shaderDispatch);
    if (shaders == nullptr) {
        shaders = ShaderDispatch::new_(raster->heap);
        raster->shaderDispatch = shaders;
    }
    if (shaders != nullptr)
        shaders->_init(playerOf(raster));
    // What the context tells about itself once current.
    GLint bits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &bits);
    // The number of values the stencil can hold: 8 bits give 1 << 8 = 256. Without a stencil
    // buffer the limit is 0.
    d->stencilLimit = bits > 0 ? (1 << bits) : 0;
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    d->maxTextureSize = size;
    return 1;
}

// Grows the buffer to configuredTextureSize squared at 4 bytes a pixel and never shrinks it: a
// side of 1024 needs 4194304 bytes. The old contents are not carried over.
void HNRaster_reallocTempTextureBuf(HNRaster* raster)
{
    if (!raster->glActive)
        return;
    // The product is taken in 64 bits because a side of 23171 already passes INT32_MAX.
    const int64_t side = raster->configuredTextureSize > 0 ? raster->configuredTextureSize : 0;
    const int64_t needed = side * side * 4;
    if (needed <= raster->tempTextureBufSize)
        return;
    // A size past the capacity's 32 bits is a buffer the heap cannot give.
    auto* grown = needed <= INT32_MAX
        ? static_cast<uint8_t*>(YLMemoryManager::alloc(raster->heap, uint32_t(needed)))
        : nullptr;
    // The old buffer goes even when the new one could not be had, so pointer and size stay in
    // step: null goes with 0, and a later call tries again.
    if (raster->tempTextureBuf != nullptr)
        YLMemoryManager::free(raster->tempTextureBuf);
    raster->tempTextureBuf = grown;
    raster->tempTextureBufSize = grown != nullptr ? int32_t(needed) : 0;
    if (grown == nullptr)
        hn_player_abort(playerOf(raster), -13);
}

// The host is asked only while glCurrent is 0. A failure leaves it 0, so the next call asks again.
int32_t HNRaster_EGLMakeCurrent(HNRaster* raster)
{
    if (!raster->glActive)
        return 0;
    if (raster->glCurrent)
        return 1;
    HNPlayer* p = playerOf(raster);
    const int32_t done = hncb_EGLMakeCurrent(p, raster->eglSurface, raster->eglContext);
    if (done == 0) {
        hn_player_abort(p, -40001);
        return 0;
    }
    raster->glCurrent = 1;
    return done;
}

int32_t HNRaster_EGLInit(HNRaster* raster, uint8_t format, uint8_t makeCurrentNow)
{
    YLDisplay* d = displayOf(raster);
    HNPlayer* p = playerOf(raster);
    if (raster->glActive && makeCurrentNow && HNRaster_EGLMakeCurrent(raster)) {
        if (format == kHNPixelFormatGL)
            (void)initGLConfig(raster);
        return 1;
    }
    if (format != kHNPixelFormatGL)
        return 0;
    if (!hncb_EGLInitialize(p, 2, &raster->eglDisplay, &raster->eglSurface, &raster->eglContext)) {
        hn_player_abort(p, -40000);
        return 0;
    }
    // HNRaster_EGLMakeCurrent refuses an inactive raster and skips the host while glCurrent is
    // set, so both flags must be written before it is called.
    raster->glActive = 1;
    raster->glCurrent = 0;
    // Counts the contexts brought up; renewing only the surface leaves the number as it was.
    ++raster->glContextSerial;
    if (makeCurrentNow) {
        if (!HNRaster_EGLMakeCurrent(raster))
            return 0;
        readSurfaceSize(d, p);
    }
    return initGLConfig(raster);
}

int32_t HNRaster_EGLSwapBuffers(HNRaster* raster)
{
    HNPlayer* p = playerOf(raster);
    const int32_t done = hncb_EGLSwapBuffers(p, 0);
    if (done == 0)
        hn_player_abort(p, -40003);
    // Done after a failed swap too, so the call's hold on the context ends either way.
    HNRaster_EGLEndProcess(raster);
    return done;
}

// Only forgets that the context is current, without telling the host. With configuration bit
// 0x80000 the mark stays, and later calls skip the host's entry.
void HNRaster_EGLEndProcess(HNRaster* raster)
{
    HNPlayer* p = playerOf(raster);
    if (raster->glActive && !(p->config & 0x80000))
        raster->glCurrent = 0;
}

int32_t HNRaster_EGLResetSurface(HNRaster* raster)
{
    if (!raster->glActive)
        return 0;
    YLDisplay* d = displayOf(raster);
    HNPlayer* p = playerOf(raster);
    if (hncb_EGLResetSurface(p, &raster->eglSurface) != 0 && raster->eglSurface != nullptr) {
        // The context was current with the old surface; clearing the mark forces the host to bind
        // it to the new one.
        raster->glCurrent = 0;
        if (!HNRaster_EGLMakeCurrent(raster))
            return 0;
        readSurfaceSize(d, p);
        d->redrawAll = 1;
        return 1;
    }
    // An inactive raster makes the other entries answer 0 until HNRaster_EGLInit brings it up
    // again.
    raster->glActive = 0;
    hn_player_abort(p, -40004);
    return 0;
}

// Releases the GL objects and, with terminate set, the context as well. Without terminate the
// raster stays active, ready for another HNRaster_EGLInit.
int32_t HNRaster_EGLTerm(HNRaster* raster, uint8_t terminate, uint8_t)
{
    YLDisplay* d = displayOf(raster);
    HNPlayer* p = playerOf(raster);
    // Plain memory goes first, so it is freed even when the context cannot be made current and the
    // function returns early.
    if (raster->tempTextureBuf != nullptr)
        YLMemoryManager::free(raster->tempTextureBuf);
    raster->tempTextureBuf = nullptr;
    raster->tempTextureBufSize = 0;
    if (raster->gradientBuf != nullptr)
        YLMemoryManager::free(raster->gradientBuf);
    raster->gradientBuf = nullptr;
    raster->gradientBufLength = 0;
    if (!HNRaster_EGLMakeCurrent(raster))
        return 0;
    // The deletions from here on need the current context. The dispatcher is reset but not
    // deleted, since initGLConfig takes the same object again.
    if (auto* shaders = static_cast<ShaderDispatch*>(raster->shaderDispatch))
        shaders->resetAll();
    // Ramp textures go with the context; gradients still naming one find no entry for it.
    VZGLShapeGradient_releaseCache(raster);
    HNRaster_deleteFrameBufferObject(raster);
    // The GL objects of contents and nodes go with the context.
    if (d->core != nullptr)
        d->core->freeRenderResources(true);
    d->uncacheAllInCachedChain();
    if (d->root != nullptr)
        d->root->resetRenderData(1);
    if (!terminate)
        return 1;
    const int32_t done = hncb_EGLTerminate(p);
    if (done == 0) {
        hn_player_abort(p, -40002);
        return 0;
    }
    raster->glActive = 0;
    raster->glCurrent = 0;
    raster->stencilDepth = 0;
    raster->eglDisplay = raster->eglSurface = raster->eglContext = nullptr;
    return done;
}

// Makes the two names only; storage and attachment are left to the user. A nonzero frameBuffer
// marks the pair as made, so repeated calls do nothing.
void HNRaster_createFrameBufferObject(HNRaster* raster)
{
    if (raster == nullptr || raster->frameBuffer != 0)
        return;
    GLuint names[2] = {0, 0};
    glGenFramebuffers(1, &names[0]);
    glGenRenderbuffers(1, &names[1]);
    raster->frameBuffer = names[0];
    raster->renderBuffer = names[1];
}

void HNRaster_deleteFrameBufferObject(HNRaster* raster)
{
    if (raster == nullptr || raster->frameBuffer == 0)
        return;
    const GLuint framebuffer = raster->frameBuffer, renderbuffer = raster->renderBuffer;
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    // Zero lets HNRaster_createFrameBufferObject make a new pair later.
    raster->frameBuffer = raster->renderBuffer = 0;
}
