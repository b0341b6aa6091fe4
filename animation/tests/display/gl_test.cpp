// The display on an OpenGL surface: the host's EGL entries backed by Mesa's headless EGL (no
// window system), a frame that clears the surface to the background colour and reaches the
// host's swap, and the player stopped with the EGL codes when the host fails.
#include "gl_host.h"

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
