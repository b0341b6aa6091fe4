// The display's OpenGL context through the host's EGL entries: bringing it up, making it
// current once per call, swapping, renewing the surface after a canvas reset and giving it up.
// The runtime never talks to EGL itself; it keeps the host's opaque handles in the raster.
#include "HNRasterEGL.h"

#include <GLES2/gl2.h>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "YLDisplay.h"

namespace {

// Two raster flags guard the host's context: glActive says there is one, glCurrent that it needs
// no further binding. HNRaster_EGLInit raises the first and HNRaster_EGLMakeCurrent the second;
// ending a process normally drops glCurrent, so the next use binds again. Host failures abort the
// player, each step with its own code, while a missing context merely returns 0.
YLDisplay* displayOf(HNRaster* raster) { return static_cast<YLDisplay*>(raster->display); }
HNPlayer* playerOf(HNRaster* raster) { return static_cast<HNPlayer*>(raster->player); }

void readSurfaceSize(YLDisplay* d, HNPlayer* p)
{
    hncb_EGLGetSurfaceSize(p, &d->surfaceWidth, &d->surfaceHeight);
}

// What the context tells about itself once current.
void initGLConfig(YLDisplay* d)
{
    GLint bits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &bits);
    // Counts the values a stencil pixel can hold: 8 bits give 256, no stencil gives 0.
    d->stencilLimit = bits > 0 ? (1 << bits) : 0;
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    d->maxTextureSize = size;
    d->redrawAll = 1;
}

} // namespace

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
    // An active context is reused only if it can be made current; its limits are then read again.
    if (raster->glActive && makeCurrentNow && HNRaster_EGLMakeCurrent(raster)) {
        if (format == kHNPixelFormatGL)
            initGLConfig(d);
        return 1;
    }
    if (format != kHNPixelFormatGL)
        return 0;
    if (!hncb_EGLInitialize(p, 2, &raster->eglDisplay, &raster->eglSurface, &raster->eglContext)) {
        hn_player_abort(p, -40000);
        return 0;
    }
    raster->glActive = 1;
    // The handles are new. A flag left at 1 would make HNRaster_EGLMakeCurrent return early
    // without binding them.
    raster->glCurrent = 0;
    if (makeCurrentNow) {
        if (!HNRaster_EGLMakeCurrent(raster))
            return 0;
        readSurfaceSize(d, p);
    }
    initGLConfig(d);
    return 1;
}

int32_t HNRaster_EGLSwapBuffers(HNRaster* raster)
{
    HNPlayer* p = playerOf(raster);
    const int32_t done = hncb_EGLSwapBuffers(p, 0);
    if (done == 0)
        hn_player_abort(p, -40003);
    // Done after a failed swap too.
    HNRaster_EGLEndProcess(raster);
    return done;
}

void HNRaster_EGLEndProcess(HNRaster* raster)
{
    HNPlayer* p = playerOf(raster);
    // With this config bit set the flag survives, and later calls skip the host's bind.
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
        // The surface handle may have changed, so it must be bound again before its size is read.
        raster->glCurrent = 0;
        if (!HNRaster_EGLMakeCurrent(raster))
            return 0;
        readSurfaceSize(d, p);
        d->redrawAll = 1;
        return 1;
    }
    // Later calls now see no context and return 0.
    raster->glActive = 0;
    hn_player_abort(p, -40004);
    return 0;
}

int32_t HNRaster_EGLTerm(HNRaster* raster, uint8_t terminate, uint8_t)
{
    YLDisplay* d = displayOf(raster);
    HNPlayer* p = playerOf(raster);
    // The context must be current while the GL objects are released below.
    if (!HNRaster_EGLMakeCurrent(raster))
        return 0;
    // The GL objects of nodes and elements go with the context.
    d->uncacheAllInCachedChain();
    if (d->root != nullptr)
        d->root->resetRenderData(1);
    // Without `terminate` only those objects go; context and handles stay usable.
    if (!terminate)
        return 1;
    const int32_t done = hncb_EGLTerminate(p);
    // On failure flags and handles keep their values.
    if (done == 0) {
        hn_player_abort(p, -40002);
        return 0;
    }
    raster->glActive = 0;
    raster->glCurrent = 0;
    raster->eglDisplay = raster->eglSurface = raster->eglContext = nullptr;
    return done;
}
