// The display on an OpenGL surface: the host's EGL entries backed by Mesa's headless EGL (no
// window system), a frame that clears the surface to the background colour and reaches the
// host's swap, and the player stopped with the EGL codes when the host fails.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include "HNBitmapData.h"
#include "HNScript.h"
#include "display_fixture.h"

namespace {

// A GL surface of a host: a surfaceless context drawing into a framebuffer object.
struct GLHost {
    static constexpr int kWidth = 64, kHeight = 48;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, colour = 0, stencil = 0;
    int initialised = 0, terminated = 0, swaps = 0, resets = 0;
    bool failMakeCurrent = false;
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
        if (h.failMakeCurrent
            || !eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGLContext(c)))
            return 0;
        if (h.framebuffer == 0) {
            glGenFramebuffers(1, &h.framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, h.framebuffer);
            glGenTextures(1, &h.colour);
            glBindTexture(GL_TEXTURE_2D, h.colour);
            glTexImage2D(
                GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glFramebufferTexture2D(
                GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, h.colour, 0);
            glGenRenderbuffers(1, &h.stencil);
            glBindRenderbuffer(GL_RENDERBUFFER, h.stencil);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, kWidth, kHeight);
            glFramebufferRenderbuffer(
                GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, h.stencil);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, h.framebuffer);
        return 1;
    }
    static int32_t swapBuffers(void*, int32_t)
    {
        GLHost& h = get();
        h.shown.assign(size_t(kWidth) * kHeight * 4, 0);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, h.shown.data());
        ++h.swaps;
        return 1;
    }
    static void surfaceSize(void*, int32_t* w, int32_t* h)
    {
        *w = kWidth;
        *h = kHeight;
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

void glCanvas(void*, HNCanvas* canvas)
{
    canvas->width = GLHost::kWidth;
    canvas->height = GLHost::kHeight;
    canvas->pixels = nullptr;
    canvas->pixelFormat = kHNPixelFormatGL;
}

class GLDisplayTest : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        GLHost::get() = GLHost{};
        swfw::Movie m;
        m.add(swfw::showFrame()).add(swfw::endTag());
        ASSERT_EQ(open(m.file()), 0);
        ASSERT_EQ(step(0), 0);
        player->host.canvas.get = glCanvas;
    }
    void installEGL()
    {
        _vzHALEGL& egl = player->host.egl;
        egl.initialize = GLHost::initialize;
        egl.makeCurrent = GLHost::makeCurrent;
        egl.swapBuffers = GLHost::swapBuffers;
        egl.getSurfaceSize = GLHost::surfaceSize;
        egl.resetSurface = GLHost::resetSurface;
        egl.terminate = GLHost::terminate;
    }
};

} // namespace

TEST_F(GLDisplayTest, FramesOnAGLSurfaceClearToTheBackgroundAndReachTheSwap)
{
    installEGL();
    YLDisplay& d = player->core->display;
    d.backgroundRed = 0x20;
    d.backgroundGreen = 0x80;
    d.backgroundBlue = 0xF0;
    ASSERT_EQ(hn_player_reset_canvas(player), 0);
    GLHost& h = GLHost::get();
    ASSERT_EQ(h.initialised, 1) << "EGL (Mesa, package libegl-mesa0) refused: " << h.error;
    EXPECT_EQ(player->aborted, 0);
    EXPECT_EQ(d.surfaceWidth, GLHost::kWidth);
    EXPECT_EQ(d.surfaceHeight, GLHost::kHeight);
    EXPECT_EQ(d.stencilLimit, 256); // eight stencil bits
    EXPECT_GT(d.maxTextureSize, 0);

    ASSERT_EQ(vzCore_draw(player), 0);
    ASSERT_EQ(h.swaps, 1);
    for (size_t i = 0; i < h.shown.size(); i += 4) {
        ASSERT_EQ(h.shown[i], 0x20) << i;
        ASSERT_EQ(h.shown[i + 1], 0x80) << i;
        ASSERT_EQ(h.shown[i + 2], 0xF0) << i;
        ASSERT_EQ(h.shown[i + 3], 0xFF) << i;
    }
    // After the frame the context is released: the next GL use makes it current again.
    EXPECT_EQ(d.raster->glCurrent, 0);

    // A second reset renews the surface instead of starting GL again.
    ASSERT_EQ(hn_player_reset_canvas(player), 0);
    EXPECT_EQ(h.initialised, 1);
    EXPECT_EQ(h.resets, 1);
    hn_player_delete(player);
    player = nullptr;
    EXPECT_EQ(h.terminated, 1);
}

TEST_F(GLDisplayTest, HostsThatCannotGiveAGLSurfaceStopThePlayer)
{
    struct Case {
        const char* name;
        bool entries, failMakeCurrent;
        int32_t reason;
    } cases[] = {
        {"no EGL entries", false, false, -40000},
        {"make-current refused", true, true, -40001},
    };
    for (const Case& c : cases) {
        if (player == nullptr) {
            SetUp();
        }
        if (c.entries)
            installEGL();
        GLHost::get().failMakeCurrent = c.failMakeCurrent;
        EXPECT_EQ(hn_player_reset_canvas(player), c.reason) << c.name;
        EXPECT_EQ(player->aborted, 1) << c.name;
        EXPECT_EQ(hn_player_get_aborted_reason(player), c.reason) << c.name;
        // Drawing refuses quietly.
        EXPECT_EQ(player->core->display.renderGL(true), 0) << c.name;
        EXPECT_EQ(GLHost::get().swaps, 0) << c.name;
        hn_player_delete(player);
        player = nullptr;
        if (GLHost::get().initialised != 0)
            GLHost::terminate(nullptr);
    }
}

namespace {

void softwareCanvas(void*, HNCanvas* canvas)
{
    static std::vector<uint8_t> pixels(size_t(GLHost::kWidth) * GLHost::kHeight * 4);
    canvas->width = GLHost::kWidth;
    canvas->height = GLHost::kHeight;
    canvas->pixels = pixels.data();
    canvas->stride = GLHost::kWidth * 4;
    canvas->pixelFormat = kHNPixelFormatA8R8G8B8;
}

// HNExt.METHOD(args...) with integer arguments; the result.
HNValue callExt(HNPlayer* player, const char* method, std::initializer_list<int32_t> args)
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

} // namespace

// The extension object switches a software canvas to the GL surface and back: GL is brought
// up through the host's EGL, the renderer reads 1, and going back to software takes the host's
// canvas again and ends the EGL context unless asked to keep it.
TEST_F(GLDisplayTest, ExtensionSwitchesBetweenSoftwareAndGL)
{
    player->host.canvas.get = softwareCanvas;
    ASSERT_EQ(hn_player_reset_canvas(player), 0);
    YLDisplay& d = player->core->display;
    ASSERT_EQ(d.canvas.pixelFormat, kHNPixelFormatA8R8G8B8);
    // Without the host's EGL nothing changes.
    (void)callExt(player, "setRenderer", {1});
    EXPECT_EQ(d.canvas.pixelFormat, kHNPixelFormatA8R8G8B8);
    installEGL();
    GLHost& h = GLHost::get();
    EXPECT_EQ(callExt(player, "getRenderer", {}), HNValue_makeInteger(0));
    (void)callExt(player, "setRenderer", {1});
    ASSERT_EQ(h.initialised, 1) << "EGL (Mesa, package libegl-mesa0) refused: " << h.error;
    EXPECT_EQ(callExt(player, "getRenderer", {}), HNValue_makeInteger(1));
    EXPECT_EQ(d.raster->glActive, 1);
    d.backgroundRed = 0x30;
    d.backgroundGreen = 0x60;
    d.backgroundBlue = 0x90;
    d.redrawAll = 1;
    ASSERT_EQ(vzCore_draw(player), 0);
    EXPECT_EQ(h.swaps, 1);
    // The surface captured by the BitmapData member: its rows as opaque pixels.
    HNValue member = kHNValueUndefined, captured = kHNValueUndefined;
    HNValue extension = kHNValueUndefined;
    HNObject_getMember(player->vm.global, "HNExt", &extension);
    HNObject_getMember(HNValue_object(extension), "BitmapData", &member);
    const HNValue rect[4] = {HNValue_makeInteger(60), HNValue_makeInteger(0),
        HNValue_makeInteger(10), HNValue_makeInteger(2)};
    HNObject_callMethodNoFrame(HNValue_object(member), "captureRect", 4, rect, &captured);
    HNBitmapData* shot = HNValue_isObject(captured)
        ? HNObjectBitmapData_getBuffer(HNValue_object(captured))
        : nullptr;
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->width(), GLHost::kWidth - 60);
    EXPECT_EQ(shot->height(), 2);
    for (int i = 0; i < shot->width() * shot->height(); ++i)
        EXPECT_EQ(std::vector<uint8_t>(shot->pixels() + 4 * i, shot->pixels() + 4 * i + 4),
            (std::vector<uint8_t>{0x30, 0x60, 0x90, 0xFF}))
            << i;
    for (HNValue* v : {&captured, &member, &extension})
        HNValue_free(v);
    // makeTexture needs the context current and a bitmap with pixels.
    HNObject* bitmap = HNObjectBitmapData_new(4, 4, 0, kHNBitmapTypeOpaque32, player);
    ASSERT_NE(bitmap, nullptr);
    HNValue ext = kHNValueUndefined, yes = kHNValueUndefined, no = kHNValueUndefined;
    HNObject_getMember(player->vm.global, "HNExt", &ext);
    HNValue args[1] = {kHNValueUndefined};
    HNValue_setObject(&args[0], bitmap);
    HNObject_callMethodNoFrame(HNValue_object(ext), "makeTexture", 1, args, &yes);
    HNValue_setInteger(&args[0], 5, &player->vm);
    HNObject_callMethodNoFrame(HNValue_object(ext), "makeTexture", 1, args, &no);
    EXPECT_EQ(yes, kHNValueTrue);
    EXPECT_EQ(no, kHNValueFalse);
    HNValue_free(&ext);
    HNObject_unref(bitmap);

    // Back to software keeping the context, then again to GL and back ending it.
    (void)callExt(player, "setRenderer", {0, 1});
    EXPECT_EQ(d.canvas.pixelFormat, kHNPixelFormatA8R8G8B8);
    EXPECT_EQ(callExt(player, "getRenderer", {}), HNValue_makeInteger(0));
    EXPECT_EQ(h.terminated, 0);
    (void)callExt(player, "setRenderer", {1});
    EXPECT_EQ(callExt(player, "getRenderer", {}), HNValue_makeInteger(1));
    (void)callExt(player, "setRenderer", {});
    EXPECT_EQ(d.canvas.pixelFormat, kHNPixelFormatA8R8G8B8);
    EXPECT_EQ(h.terminated, 1);
    EXPECT_EQ(d.raster->glActive, 0);
    EXPECT_EQ(player->aborted, 0);
}
