// A GL surface of a host for the display tests: Mesa's surfaceless EGL (no window system)
// with a framebuffer object as the surface, the host's EGL entries over it, and a fixture of a
// player with a one-frame movie of the surface's size on that surface.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <set>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include "HNScript.h"
#include "display_fixture.h"

namespace gl_host {

// Keeps Mesa's modules loaded until the process ends: its driver keeps allocations of its own
// past eglTerminate, which the leak check then traces to the driver by name (mesa.lsan) with
// the fast unwinder (the full one deadlocks in the unwinder's own lock once the driver's
// shader compiler has registered its code).
inline void pinMesaModules()
{
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> paths;
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        if (path.find("_dri.so") != std::string::npos
            || path.find("libEGL_mesa") != std::string::npos
            || path.find("libglapi") != std::string::npos)
            paths.insert(path);
    }
    for (const std::string& path : paths)
        (void)dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD); // never closed
}

// A GL surface of a host: a surfaceless context drawing into a framebuffer object.
struct GLHost {
    static constexpr int kWidth = 64, kHeight = 48;
    int width = kWidth, height = kHeight; // the surface, unless a test sets another
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, colour = 0, stencil = 0;
    int initialised = 0, terminated = 0, swaps = 0, resets = 0, makeCurrents = 0;
    bool failMakeCurrent = false;
    // With a depth buffer (packed with the stencil; left without when GL has no packed format).
    bool depth = false;
    std::vector<uint8_t> shown; // RGBA rows of the last swap, bottom row first
    std::string error;

    static GLHost& get()
    {
        static GLHost host;
        return host;
    }
    static int32_t initialize(void*, int32_t version, void** d, void** s, void** c)
    {
        GLHost& h = get();
        auto platformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (platformDisplay == nullptr) {
            h.error = "no eglGetPlatformDisplayEXT";
            return 0;
        }
        h.display = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (h.display == EGL_NO_DISPLAY || !eglInitialize(h.display, nullptr, nullptr)) {
            h.error = "surfaceless EGL display refused";
            return 0;
        }
        pinMesaModules();
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint want[] = {
            EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
        EGLConfig config;
        EGLint count = 0;
        if (!eglChooseConfig(h.display, want, &config, 1, &count) || count == 0) {
            h.error = "no GLES2 config";
            return 0;
        }
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE};
        h.context = eglCreateContext(h.display, config, EGL_NO_CONTEXT, attributes);
        if (h.context == EGL_NO_CONTEXT) {
            h.error = "no GLES2 context";
            return 0;
        }
        *d = h.display;
        *s = &h; // the surface is the host's framebuffer
        *c = h.context;
        ++h.initialised;
        return 1;
    }
    static int32_t makeCurrent(void*, void*, void* c)
    {
        GLHost& h = get();
        ++h.makeCurrents;
        if (h.failMakeCurrent
            || !eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGLContext(c)))
            return 0;
        if (h.framebuffer == 0) {
            glGenFramebuffers(1, &h.framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, h.framebuffer);
            glGenTextures(1, &h.colour);
            glBindTexture(GL_TEXTURE_2D, h.colour);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, h.width, h.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                nullptr);
            glFramebufferTexture2D(
                GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, h.colour, 0);
            glGenRenderbuffers(1, &h.stencil);
            glBindRenderbuffer(GL_RENDERBUFFER, h.stencil);
            const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
            const bool packed = h.depth && extensions != nullptr
                && std::strstr(extensions, "GL_OES_packed_depth_stencil") != nullptr;
            glRenderbufferStorage(GL_RENDERBUFFER,
                packed ? GL_DEPTH24_STENCIL8_OES : GL_STENCIL_INDEX8, h.width, h.height);
            glFramebufferRenderbuffer(
                GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, h.stencil);
            if (packed)
                glFramebufferRenderbuffer(
                    GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, h.stencil);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, h.framebuffer);
        return 1;
    }
    static int32_t swapBuffers(void*, int32_t)
    {
        GLHost& h = get();
        h.shown.assign(size_t(h.width) * size_t(h.height) * 4, 0);
        glReadPixels(0, 0, h.width, h.height, GL_RGBA, GL_UNSIGNED_BYTE, h.shown.data());
        ++h.swaps;
        return 1;
    }
    static void surfaceSize(void*, int32_t* w, int32_t* h)
    {
        *w = get().width;
        *h = get().height;
    }
    static int32_t resetSurface(void*, void** surface)
    {
        ++get().resets;
        return *surface != nullptr ? 1 : 0;
    }
    static int32_t terminate(void*)
    {
        GLHost& h = get();
        eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(h.display, h.context);
        eglTerminate(h.display);
        h.framebuffer = 0;
        ++h.terminated;
        return 1;
    }
};

inline void glCanvas(void*, HNCanvas* canvas)
{
    canvas->width = uint16_t(GLHost::get().width);
    canvas->height = uint16_t(GLHost::get().height);
    canvas->pixels = nullptr;
    canvas->pixelFormat = kHNPixelFormatGL;
}

// The host's EGL entries of the player over the GL host.
inline void installHostEGL(HNPlayer* player)
{
    _vzHALEGL& egl = player->host.egl;
    egl.initialize = GLHost::initialize;
    egl.makeCurrent = GLHost::makeCurrent;
    egl.swapBuffers = GLHost::swapBuffers;
    egl.getSurfaceSize = GLHost::surfaceSize;
    egl.resetSurface = GLHost::resetSurface;
    egl.terminate = GLHost::terminate;
}

// The display switched to the GL renderer over the GL host; false (with the reason) when the
// display refused or Mesa did.
inline ::testing::AssertionResult useGLRenderer(HNPlayer* player)
{
    installHostEGL(player);
    player->host.canvas.get = glCanvas;
    if (player->core->display.setRenderer(1, true) != 0)
        return ::testing::AssertionFailure() << "setRenderer refused";
    if (GLHost::get().initialised < 1)
        return ::testing::AssertionFailure()
            << "EGL (Mesa, package libegl-mesa0) refused: " << GLHost::get().error;
    return ::testing::AssertionSuccess();
}

class GLDisplayTest : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        GLHost::get() = GLHost{};
        swfw::Movie m;
        m.width = GLHost::kWidth * 20;
        m.height = GLHost::kHeight * 20;
        m.add(swfw::showFrame()).add(swfw::endTag());
        ASSERT_EQ(open(m.file()), 0);
        ASSERT_EQ(step(0), 0);
        player->host.canvas.get = glCanvas;
    }
    void installEGL() { installHostEGL(player); }
    // The surface brought up through the player's canvas reset; false (with the reason) when
    // Mesa refused it.
    ::testing::AssertionResult bringUpSurface()
    {
        installEGL();
        if (hn_player_reset_canvas(player) != 0 || GLHost::get().initialised != 1)
            return ::testing::AssertionFailure()
                << "EGL (Mesa, package libegl-mesa0) refused: " << GLHost::get().error;
        return ::testing::AssertionSuccess();
    }
    HNRaster* raster() const { return player->core->display.raster; }
    YLRenderDriver* driver() const { return player->core->display.driver; }
};

// HNExt.METHOD(args...) with integer arguments; the result.
inline HNValue callExt(HNPlayer* player, const char* method, std::initializer_list<int32_t> args)
{
    HNValue ext = kHNValueUndefined, out = kHNValueUndefined;
    HNObject_getMember(player->vm.global, "HNExt", &ext);
    std::vector<HNValue> values;
    for (int32_t a : args)
        values.push_back(HNValue_makeInteger(a));
    if (HNValue_isObject(ext))
        HNObject_callMethodNoFrame(
            HNValue_object(ext), method, int32_t(values.size()), values.data(), &out);
    HNValue_free(&ext);
    return out;
}

// Bytes R, G, B, A of a texture's level 0 (rows from its first), read through a framebuffer of
// its own; the host's surface is bound again afterwards. `target` names a cube map's face.
inline std::vector<uint8_t> readTexture(
    GLuint texture, int width, int height, GLenum target = GL_TEXTURE_2D)
{
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 4, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    else
        out.clear();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    glDeleteFramebuffers(1, &fb);
    return out;
}

// The host's surface as bytes R, G, B, A, top row first.
inline std::vector<uint8_t> readSurface()
{
    const int w = GLHost::get().width, h = GLHost::get().height;
    std::vector<uint8_t> bottomUp(size_t(w) * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<uint8_t> out(bottomUp.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(bottomUp.begin() + ptrdiff_t(size_t(h - 1 - y) * w * 4), size_t(w) * 4,
            out.begin() + ptrdiff_t(size_t(y) * w * 4));
    return out;
}

// The last swapped frame as 0xRRGGBB, top row first.
inline std::vector<uint32_t> shownImage()
{
    const GLHost& h = GLHost::get();
    std::vector<uint32_t> out;
    out.reserve(h.shown.size() / 4);
    for (int y = 0; y < h.height; ++y)
        for (int x = 0; x < h.width; ++x) {
            const uint8_t* p
                = h.shown.data() + (size_t(h.height - 1 - y) * size_t(h.width) + size_t(x)) * 4;
            out.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    return out;
}

} // namespace gl_host
