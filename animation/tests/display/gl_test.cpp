// The display on an OpenGL surface: the host's EGL entries backed by Mesa's headless EGL (no
// window system), a frame that clears the surface to the background colour and reaches the
// host's swap, and the player stopped with the EGL codes when the host fails.
#include "gl_host.h"
#include "HNBitmapData.h"
#include "HNScript.h"

using namespace gl_host;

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

// Pause gives the GL surface up with the host's EGL and play brings it up again, the next step
// drawing the whole stage; with the keep-on-pause bit the surface stays and play only makes it
// current again.
TEST_F(GLDisplayTest, PauseEndsTheHostsEGLAndPlayBringsItBack)
{
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept over the pause" : "given up");
        if (player == nullptr)
            SetUp();
        ASSERT_TRUE(bringUpSurface());
        player->core->display.backgroundRed = 0x40;
        GLHost& h = GLHost::get();
        if (keep)
            player->config |= kHNConfigKeepCachesOnPause;
        ASSERT_EQ(step(1), 0);
        const int swaps = h.swaps;
        ASSERT_EQ(hn_player_pause(player), 0);
        EXPECT_EQ(h.terminated, keep ? 0 : 1);
        EXPECT_EQ(raster()->glActive, 1 - h.terminated);
        ASSERT_EQ(hn_player_play(player), 0);
        EXPECT_EQ(h.initialised, keep ? 1 : 2);
        EXPECT_EQ(h.resets, 0);
        EXPECT_EQ(raster()->glActive, 1);
        ASSERT_EQ(step(1), 0);
        EXPECT_EQ(player->aborted, 0);
        ASSERT_EQ(h.swaps, swaps + 1) << "the step after play draws";
        ASSERT_EQ(h.shown.size(), size_t(GLHost::kWidth) * GLHost::kHeight * 4);
        EXPECT_EQ(h.shown[0], 0x40);
        EXPECT_EQ(h.shown[h.shown.size() - 4], 0x40);
        hn_player_delete(player);
        player = nullptr;
        EXPECT_EQ(h.terminated, keep ? 1 : 2);
    }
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
    // On the GL surface the texture is there at once.
    EXPECT_NE(HNObjectBitmapData_getBuffer(bitmap)->element.getTextureIDPaddedImage(), 0u);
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

// Every pointer and key call ends the GL work done in it, as a frame does: the next GL use
// makes the context current again.
TEST_F(GLDisplayTest, PointerAndKeyCallsEndTheirGLWork)
{
    ASSERT_TRUE(bringUpSurface());
    ASSERT_EQ(vzCore_draw(player), 0);
    YLDisplay& d = player->core->display;
    ASSERT_EQ(d.raster->glCurrent, 0);
    struct Case {
        const char* name;
        int32_t (*call)(HNPlayer*);
    } cases[] = {
        {"press", [](HNPlayer* p) { return hn_player_mouse_press_multi(p, 10, 10, 1); }},
        {"move", [](HNPlayer* p) { return hn_player_mouse_move_multi(p, 20, 20, 1); }},
        {"release", [](HNPlayer* p) { return hn_player_mouse_release_multi(p, 20, 20, 1); }},
        {"wheel", [](HNPlayer* p) { return hn_player_mouse_wheel_multi(p, 20, 20, 3, 1); }},
        {"leave", [](HNPlayer* p) { return hn_player_mouse_leave_multi(p, 1); }},
        {"key down", [](HNPlayer* p) { return hn_player_key_down(p, 'a') >= 0 ? 0 : -1; }},
        {"key up", [](HNPlayer* p) { return hn_player_key_up(p, 'a'); }},
        {"all keys up", [](HNPlayer* p) { return hn_player_all_keys_up(p, 0); }},
    };
    for (const Case& c : cases) {
        // GL work inside the call (a handler touching a texture) leaves the context current.
        ASSERT_EQ(d.driver->glMakeCurrent(), 1) << c.name;
        ASSERT_EQ(d.raster->glCurrent, 1) << c.name;
        EXPECT_EQ(c.call(player), 0) << c.name;
        EXPECT_EQ(d.raster->glCurrent, 0) << c.name;
    }
}

// A step ends its GL work as the pointer and key calls do, also when it has nothing new to
// draw and so never reaches the swap.
TEST_F(GLDisplayTest, AStepThatDrawsNothingEndsItsGLWork)
{
    ASSERT_TRUE(bringUpSurface());
    ASSERT_EQ(vzCore_draw(player), 0);
    YLDisplay& d = player->core->display;
    GLHost& h = GLHost::get();
    const int swaps = h.swaps;
    // GL work of the step (a handler touching a texture) leaves the context current.
    ASSERT_EQ(d.driver->glMakeCurrent(), 1);
    ASSERT_EQ(d.raster->glCurrent, 1);
    EXPECT_EQ(vzCore_process(player), 0);
    EXPECT_EQ(h.swaps, swaps); // the one frame is shown already
    EXPECT_EQ(d.raster->glCurrent, 0);
    // The next GL use asks the host to make the context current again.
    const int makeCurrents = h.makeCurrents;
    ASSERT_EQ(d.driver->glMakeCurrent(), 1);
    EXPECT_EQ(h.makeCurrents, makeCurrents + 1);
    EXPECT_EQ(player->aborted, 0);
}
