// The GL render driver over Mesa's headless EGL against the software rasterizer: the same
// display (bitmaps, clip layers, cached nodes, scroll rectangles) drawn into the test's canvas
// and onto a GL surface of its size, compared pixel by pixel; partial frames over this and the
// last frame's dirty rectangles; the renderer switched back and forth; the surface's clear
// rules; hosts that decline a frame; and the stage matrices on hand-worked values.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>

#include "HNBitmapData.h"
#include "HNRasterEGL.h"
#include "Deform2D.h"
#include "HNScript.h"
#include "YLMemoryManager.h"
#include "VZGLFilter.h"
#include "shaders/ShaderDescription.h"
#include "shaders/ShaderDispatch.h"
#include "display/display_fixture.h"
#include "display/gl_compare.h"
#include "display/gl_host.h"
#include "image/texture_files.h"
#include "raster/png_io.h"
#include "vzScriptAPI.h"

using namespace gl_host;

namespace {

using Image = std::vector<uint32_t>; // 0xRRGGBB, top row first

// A GL frame counts as the software frame when no channel of any pixel is more than
// kTolerance apart and at most kShare of the pixels are more than one apart (the GL side
// blends straight colours in floating point, the rasterizer premultiplied in 8 bits).
constexpr int kTolerance = 3;
constexpr double kShare = 0.05;

class GLRenderTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        GLHost::get() = GLHost{};
        GLHost::get().width = kWidth;
        GLHost::get().height = kHeight;
    }
    void TearDown() override
    {
        for (_vzObject* o : objects) {
            HNSBitmapData_dispose(o);
            vzObject_unref(o);
        }
        objects.clear();
        DisplayTest::TearDown();
    }

    // A bitmap of w x h pixels (bytes R, G, B, A from `colour`) attached to the root at the
    // depth and placed at (x, y) pixels.
    YLDisplayNode* bitmap(int w, int h, int32_t depth, int x, int y,
        const std::function<std::array<uint8_t, 4>(int, int)>& colour)
    {
        // The bitmap keeps pointing at the host's pixels: they live as long as the test.
        std::vector<uint8_t>& bytes = hostPixels.emplace_back(size_t(w) * size_t(h) * 4);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const std::array<uint8_t, 4> c = colour(i, j);
                std::copy(c.begin(), c.end(), bytes.begin() + ptrdiff_t((j * w + i) * 4));
            }
        _vzBitmap host{uint16_t(w), uint16_t(h), bytes.data(), 1};
        _vzObject* bd = HNS_NewBitmapDataFromBitmap(player, &host);
        EXPECT_NE(bd, nullptr);
        if (bd == nullptr)
            return nullptr;
        objects.push_back(bd);
        _vzObject* root = vzCore_getRootMovieClip(player);
        EXPECT_EQ(HNSMovieClip_attachBitmap(root, bd, depth), 1);
        vzObject_unref(root);
        YLDisplayNode* found = find(display().root, &HNObjectBitmapData_getBuffer(bd)->element);
        EXPECT_NE(found, nullptr);
        if (found != nullptr)
            moveTo(found, x, y);
        return found;
    }
    static YLDisplayNode* find(YLDisplayNode* under, const YLElement* element)
    {
        for (YLDisplayNode* n = under->firstChild; n != nullptr; n = n->nextSibling) {
            if (n->element == element)
                return n;
            if (YLDisplayNode* deeper = find(n, element))
                return deeper;
        }
        return nullptr;
    }
    void moveTo(YLDisplayNode* n, int x, int y)
    {
        n->matrix.tx = x * 20;
        n->matrix.ty = y * 20;
        n->setModified();
    }
    static std::array<uint8_t, 4> solid(uint32_t rgba)
    {
        return {uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8), uint8_t(rgba)};
    }

    static Image softwareImage()
    {
        Image out;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                out.push_back(at(x, y) & 0xFFFFFF);
        return out;
    }
    // The last swapped GL frame.
    static Image glImage()
    {
        const GLHost& h = GLHost::get();
        Image out;
        for (int y = 0; y < h.height; ++y)
            for (int x = 0; x < h.width; ++x) {
                const uint8_t* p
                    = h.shown.data() + (size_t(h.height - 1 - y) * size_t(h.width) + size_t(x)) * 4;
                out.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
        return out;
    }
    ::testing::AssertionResult switchRenderer(int32_t renderer)
    {
        if (renderer == 1) {
            installHostEGL(player);
            player->host.canvas.get = glCanvas;
        } else {
            player->host.canvas.get = canvasGet;
        }
        if (display().setRenderer(renderer, true) != 0)
            return ::testing::AssertionFailure() << "setRenderer refused";
        if (renderer == 1 && GLHost::get().initialised < 1)
            return ::testing::AssertionFailure()
                << "EGL (Mesa, package libegl-mesa0) refused: " << GLHost::get().error;
        return ::testing::AssertionSuccess();
    }
    // Pixels of a frame of the host's surface painted over (test's own clear) so that what a
    // partial frame leaves alone shows.
    static void paintSurface(uint32_t rgb)
    {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(float(rgb >> 16) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
            float(rgb & 0xFF) / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    static void expectLike(const Image& gl, const Image& software, const std::string& name)
    {
        expectFrameLike(gl, software, kWidth, kHeight, name, kTolerance, kShare);
    }
    // The scene drawn in software, then on GL: both images compared.
    void expectSceneLikeSoftware(const std::string& name)
    {
        display().invalidateAll();
        draw();
        const Image software = softwareImage();
        ASSERT_TRUE(switchRenderer(1));
        const int swaps = GLHost::get().swaps;
        draw();
        ASSERT_EQ(GLHost::get().swaps, swaps + 1);
        expectLike(glImage(), software, name);
    }

    HNRaster* raster() const { return display().raster; }

    std::vector<_vzObject*> objects;
    std::deque<std::vector<uint8_t>> hostPixels;
};

uint32_t pixel(const Image& image, int x, int y) { return image[size_t(y) * 40 + size_t(x)]; }

} // namespace

TEST_F(GLRenderTest, TranslucentBitmapsOverlapAsInSoftware)
{
    (void)bitmap(20, 16, 1, 2, 3, [](int x, int y) {
        return std::array<uint8_t, 4>{uint8_t(x * 12), uint8_t(255 - y * 15), 90, 255};
    });
    (void)bitmap(24, 14, 2, 12, 10, [](int x, int) {
        return std::array<uint8_t, 4>{250, 20, uint8_t(x * 10), uint8_t(60 + x * 8)};
    });
    expectSceneLikeSoftware("gl_bitmaps");
    // Against the colours written: the first bitmap's corner alone, white beside both.
    const Image gl = glImage();
    EXPECT_EQ(pixel(gl, 2, 3), 0x00FF5Au);
    EXPECT_EQ(pixel(gl, 1, 1), 0xFFFFFFu);
}

// A script bitmap holding an ETC1 file (PKM) as its compressed texture, attached to the root:
// the GL frame shows the block worked by hand (differential mode, base 16/8/4 and delta
// +1/-1/0, tables 0 and 1 on the two halves, row y taking index y); the software renderer
// has no pixels for it and shows the blue of a bitmap fill that could not be made.
TEST_F(GLRenderTest, ACompressedTextureBitmapShowsItsBlockOnGL)
{
    namespace tf = texture_files;
    const tf::Bytes file = tf::pkm(4, 4, {0x81, 0x47, 0x20, 0x06, 0xCC, 0xCC, 0xAA, 0xAA});
    HNObject* o = HNObjectBitmapData_new(1, 1, 0, kHNBitmapTypeTexture, player);
    ASSERT_NE(o, nullptr);
    objects.push_back(o);
    HNBitmapData* b = HNObjectBitmapData_getBuffer(o);
    ASSERT_EQ(b->loadCompressed(file.data(), uint32_t(file.size()), true), 1);
    EXPECT_EQ(b->type(), kHNBitmapTypeCompressedTexture);
    _vzObject* root = vzCore_getRootMovieClip(player);
    EXPECT_EQ(HNSMovieClip_attachBitmap(root, o, 1), 1);
    vzObject_unref(root);
    YLDisplayNode* node = find(display().root, &b->element);
    ASSERT_NE(node, nullptr);
    moveTo(node, 5, 6);
    display().invalidateAll();
    draw();
    EXPECT_EQ(pixel(softwareImage(), 5, 6), 0x0000FFu);
    ASSERT_TRUE(switchRenderer(1));
    draw();
    const Image gl = glImage();
    const uint32_t want[4][2]
        = {{0x864423, 0x913E26}, {0x8C4A29, 0x9D4A32}, {0x82401F, 0x87341C}, {0x7C3A19, 0x7B2810}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixel(gl, 5 + x, 6 + y), want[y][x / 2]) << x << "," << y;
    EXPECT_EQ(pixel(gl, 4, 6), 0xFFFFFFu);
    EXPECT_EQ(pixel(gl, 9, 6), 0xFFFFFFu);
}

TEST_F(GLRenderTest, AClipLayerMasksTheSiblingsUpToItsClipDepthOnly)
{
    // The layer at depth 3 with clip depth 6 covers the middle band; the bitmaps at depths 4
    // and 6 show only inside it, the one at depth 7 everywhere.
    YLDisplayNode* layer = bitmap(40, 10, 3, 0, 10, [](int, int) { return solid(0x000000FF); });
    YLDisplayNode* four = bitmap(10, 30, 4, 2, 0, [](int, int) { return solid(0xFF0000FF); });
    YLDisplayNode* six = bitmap(10, 30, 6, 15, 0, [](int, int) { return solid(0x00FF00FF); });
    YLDisplayNode* seven = bitmap(10, 30, 7, 28, 0, [](int, int) { return solid(0x0000FFFF); });
    ASSERT_TRUE(layer && four && six && seven);
    ASSERT_LT(layer->depth, four->depth);
    layer->clipDepth = six->depth;
    layer->setModified();
    expectSceneLikeSoftware("gl_clip_layer");
    const Image gl = glImage();
    EXPECT_EQ(pixel(gl, 5, 15), 0xFF0000u);  // depth 4 inside the layer
    EXPECT_EQ(pixel(gl, 5, 5), 0xFFFFFFu);   // and outside it
    EXPECT_EQ(pixel(gl, 18, 25), 0xFFFFFFu); // depth 6 outside
    EXPECT_EQ(pixel(gl, 18, 12), 0x00FF00u);
    EXPECT_EQ(pixel(gl, 30, 2), 0x0000FFu); // depth 7 past the clip depth
    EXPECT_EQ(pixel(gl, 30, 15), 0x0000FFu);
    EXPECT_EQ(pixel(gl, 38, 15), 0xFFFFFFu); // the layer itself is not drawn
}

TEST_F(GLRenderTest, CachedShapesAndAMaskThatIsVisibleShowAsInSoftware)
{
    // Shapes draw on GL through their caches; the script mask, visible itself, is not drawn
    // in the normal pass.
    RectShape red(900, {tw(2, 2, 20, 20)}, {255, 0, 0, 255});
    RectShape green(901, {tw(10, 8, 30, 26)}, {0, 255, 0, 128});
    // (GL scales the masked cache by the mask's colour too: the mask is white.)
    RectShape mask(902, {tw(22, 0, 40, 30)}, {255, 255, 255, 255});
    YLDisplayNode* r = place(&red, 1);
    YLDisplayNode* g = place(&green, 2);
    YLDisplayNode* m = place(&mask, 3);
    r->stateFlags |= kHNStateCacheAsBitmap;
    g->stateFlags |= kHNStateCacheAsBitmap;
    m->stateFlags |= kHNStateCacheAsBitmap;
    g->maskNode = m;
    m->maskedNode = g;
    expectSceneLikeSoftware("gl_cached");
    const Image gl = glImage();
    EXPECT_EQ(pixel(gl, 5, 5), 0xFF0000u);
    EXPECT_EQ(pixel(gl, 15, 15) >> 16, 0xFFu); // green left of the mask is masked away
    EXPECT_LT(pixel(gl, 25, 15) >> 16, 0x90u); // and shows over white inside it
    g->maskNode = nullptr;
    m->maskedNode = nullptr;
    for (YLDisplayNode* n : {r, g, m})
        YLDisplay::removeObjectForce(&display(), n);
}

TEST_F(GLRenderTest, AScrollRectangleCutsItsNodeAsInSoftware)
{
    YLDisplayNode* n = bitmap(30, 20, 1, 5, 5, [](int x, int y) {
        return std::array<uint8_t, 4>{uint8_t(x * 8), uint8_t(y * 12), 200, 255};
    });
    ASSERT_NE(n, nullptr);
    YLDisplayNodeSupplement* sup = n->getSupplement();
    ASSERT_NE(sup, nullptr);
    sup->scrollRect = tw(4, 2, 16, 12); // 12 x 10 pixels of the bitmap, from (4, 2)
    n->transformFlags |= kHNNodeScrollRect;
    n->setModified();
    expectSceneLikeSoftware("gl_scroll");
    const Image gl = glImage();
    EXPECT_EQ(pixel(gl, 5 + 11, 5 + 9) & 0xFF, 200u);
    EXPECT_EQ(pixel(gl, 5 + 13, 5 + 5), 0xFFFFFFu);
    EXPECT_EQ(pixel(gl, 5 + 3, 5 + 11), 0xFFFFFFu);
}

TEST_F(GLRenderTest, A3DSceneDrawsFirstAndTheTwoDStateComesBack)
{
    // The scene paints the top-left corner and leaves blending off, a small viewport, a
    // scissor and a buffer bound; the node's translucent bitmap must still blend as in
    // software over the whole surface.
    struct Scene : YLDisplayObject3D {
        int renders = 0;
        GLuint buffer = 0;
        void render(YLDisplayNode*) override
        {
            ++renders;
            glEnable(GL_SCISSOR_TEST);
            glScissor(0, 30 - 4, 4, 4);
            glClearColor(1, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_BLEND);
            glViewport(0, 0, 5, 5);
            glScissor(0, 0, 1, 1);
            if (buffer == 0)
                glGenBuffers(1, &buffer);
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
        }
    } scene;
    YLDisplayNode* n = bitmap(30, 20, 1, 6, 6, [](int x, int) {
        return std::array<uint8_t, 4>{40, uint8_t(x * 8), 200, 128};
    });
    ASSERT_NE(n, nullptr);
    display().invalidateAll();
    draw();
    const Image software = softwareImage();
    n->getSupplement()->display3D = &scene;
    ASSERT_TRUE(switchRenderer(1));
    draw();
    ASSERT_EQ(scene.renders, 1);
    Image gl = glImage();
    EXPECT_EQ(pixel(gl, 1, 1), 0xFF0000u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            gl[size_t(y) * 40 + size_t(x)] = software[size_t(y) * 40 + size_t(x)];
    expectLike(gl, software, "gl_3d");
    n->getSupplement()->display3D = nullptr;
    ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    glDeleteBuffers(1, &scene.buffer);
}

TEST_F(GLRenderTest, PartialFramesRedrawThisAndTheLastFramesRectangles)
{
    YLDisplayNode* n = bitmap(6, 6, 1, 2, 2, [](int, int) { return solid(0xC02040FF); });
    ASSERT_NE(n, nullptr);
    player->config |= 0x2000000;
    ASSERT_TRUE(switchRenderer(1));
    GLHost& h = GLHost::get();
    // The first two frames are whole: each paints over what the test left on the surface.
    for (int frame = 0; frame < 2; ++frame) {
        display().invalidateAll();
        ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
        paintSurface(0x123456);
        draw();
        ASSERT_EQ(h.swaps, frame + 1);
        EXPECT_EQ(pixel(glImage(), 39, 29), 0xFFFFFFu) << frame;
    }
    EXPECT_EQ(raster()->fullRedrawCount, 0);

    // Each frame draws its own rectangles and those of the frame before: the first partial
    // frame the whole canvas again, the next the bitmap's last two moves only.
    auto move = [&](int x, int y) {
        ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
        paintSurface(0x123456);
        moveTo(n, x, y);
        draw();
    };
    move(20, 10);
    ASSERT_EQ(h.swaps, 3);
    EXPECT_EQ(pixel(glImage(), 35, 25), 0xFFFFFFu);
    move(26, 14);
    ASSERT_EQ(h.swaps, 4);
    Image gl = glImage();
    EXPECT_EQ(pixel(gl, 28, 16), 0xC02040u); // where it is
    EXPECT_EQ(pixel(gl, 21, 11), 0xFFFFFFu); // where it was
    EXPECT_EQ(pixel(gl, 4, 4), 0xFFFFFFu);   // where it was the frame before
    EXPECT_EQ(pixel(gl, 36, 4), 0x123456u);  // far from all three, untouched
    EXPECT_EQ(pixel(gl, 10, 26), 0x123456u);
    // The host reads the frame's rectangles in pixels.
    ASSERT_GE(player->dirtyCount, 1u);
    ASSERT_LE(player->dirtyCount, 4u);
    for (uint32_t i = 0; i < player->dirtyCount; ++i) {
        const YLRect& r = player->dirtyRects[i];
        EXPECT_TRUE(r.xmin >= 0 && r.ymin >= 0 && r.xmax <= 40 && r.ymax <= 30) << i;
        EXPECT_FALSE(r.xmin <= 36 && 36 < r.xmax && r.ymin <= 4 && 4 < r.ymax) << i;
    }

    // Nothing changes: the next frame still redraws the last frame's rectangles (the buffer
    // shown next lacks them), the one after draws nothing and makes no swap.
    ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    paintSurface(0x123456);
    display().modified = 1;
    draw();
    ASSERT_EQ(h.swaps, 5);
    gl = glImage();
    EXPECT_EQ(pixel(gl, 28, 16), 0xC02040u);
    EXPECT_EQ(pixel(gl, 21, 11), 0xFFFFFFu);
    EXPECT_EQ(pixel(gl, 4, 4), 0x123456u);
    display().modified = 1;
    draw();
    EXPECT_EQ(h.swaps, 5);
}

TEST_F(GLRenderTest, TheRendererSwitchesBetweenSoftwareAndGLMidRun)
{
    (void)bitmap(16, 12, 1, 4, 4, [](int x, int y) {
        return std::array<uint8_t, 4>{uint8_t(x * 15), uint8_t(y * 20), 80, 255};
    });
    display().invalidateAll();
    draw();
    const Image software = softwareImage();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(switchRenderer(1));
        EXPECT_EQ(display().canvas.pixelFormat, kHNPixelFormatGL);
        EXPECT_EQ(raster()->fullRedrawCount, 2);
        const int swaps = GLHost::get().swaps;
        draw();
        ASSERT_EQ(GLHost::get().swaps, swaps + 1) << round;
        expectLike(glImage(), software, "gl_switch");
        fillAll(0);
        ASSERT_TRUE(switchRenderer(0));
        EXPECT_EQ(display().canvas.pixelFormat, kHNPixelFormatA8R8G8B8); // the host's again
        draw();
        EXPECT_EQ(GLHost::get().swaps, swaps + 1); // software frames reach no swap
        EXPECT_EQ(softwareImage(), software) << round;
    }
}

TEST_F(GLRenderTest, TheSurfaceIsClearedAsConfigured)
{
    // Bit 0x2 keeps the colour buffer: what was on the surface shows where nothing is drawn.
    (void)bitmap(4, 4, 1, 0, 0, [](int, int) { return solid(0x00FF00FF); });
    ASSERT_TRUE(switchRenderer(1));
    struct Case {
        uint32_t config, config2, want;
    } cases[] = {{0, 0, 0xFFFFFF}, {0x2, 0, 0x123456}, {0, 0x1, 0xFFFFFF}, {0x2, 0x1, 0x123456}};
    for (const Case& c : cases) {
        player->config = c.config;
        player->config2 = c.config2;
        ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
        paintSurface(0x123456);
        display().invalidateAll();
        draw();
        const Image gl = glImage();
        EXPECT_EQ(pixel(gl, 20, 20), c.want) << c.config << " " << c.config2;
        EXPECT_EQ(pixel(gl, 1, 1), 0x00FF00u) << c.config << " " << c.config2;
    }
}

TEST_F(GLRenderTest, ACanvasWithAlphaIsClearedToTheBackgroundAlpha)
{
    // Configuration bit 0x8000000: the content's background alpha (set through the embedding
    // interface) is the alpha the surface is cleared to; other canvases are cleared opaque.
    ASSERT_TRUE(switchRenderer(1));
    ASSERT_EQ(vzCore_setContentBackgroundAlpha(player, 0x40), 0);
    for (const uint32_t config : {0x8000000u, 0u}) {
        player->config = config;
        display().invalidateAll();
        draw();
        const GLHost& h = GLHost::get();
        const uint8_t* p = h.shown.data() + (size_t(h.height / 2) * size_t(h.width) + 4) * 4;
        EXPECT_EQ(p[3], config != 0 ? 0x40 : 0xFF) << config;
        EXPECT_EQ(p[0], 0xFF) << config; // the white background
    }
}

TEST_F(GLRenderTest, TheRenderersClipRectangleLimitsWholeFrames)
{
    // A bitmap over the whole stage, clipped to pixels 10..30 x 5..20: outside, the surface
    // keeps what it held; inside, the same pixels as in software.
    (void)bitmap(40, 30, 1, 0, 0, [](int x, int y) {
        return std::array<uint8_t, 4>{uint8_t(x * 6), uint8_t(y * 8), 99, 255};
    });
    display().extClipRect = tw(10, 5, 30, 20);
    display().invalidateAll();
    draw();
    const Image software = softwareImage();
    ASSERT_TRUE(switchRenderer(1));
    ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    paintSurface(0x123456);
    display().invalidateAll();
    draw();
    const Image gl = glImage();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= 10 && x < 30 && y >= 5 && y < 20;
            const uint32_t want = inside ? software[size_t(y) * kWidth + size_t(x)] : 0x123456;
            ASSERT_EQ(pixel(gl, x, y), want) << x << "," << y;
        }
}

TEST_F(GLRenderTest, FramesTheHostDeclinesAreSkippedWithoutStoppingThePlayer)
{
    ASSERT_TRUE(switchRenderer(1));
    draw();
    GLHost& h = GLHost::get();
    const int swaps = h.swaps;
    // A lock-surface entry answering 0.
    static int locks = 0, unlocks = 0;
    player->host.egl.lockSurface = [](void*) -> int32_t {
        ++locks;
        return 0;
    };
    player->host.egl.unlockSurface = [](void*) { ++unlocks; };
    display().invalidateAll();
    draw();
    EXPECT_EQ(h.swaps, swaps);
    EXPECT_GE(locks, 1);
    EXPECT_EQ(unlocks, 0);
    EXPECT_EQ(player->aborted, 0);
    // Accepted again: the frame is drawn, and unlocked before its swap.
    player->host.egl.lockSurface = [](void*) -> int32_t { return 1; };
    display().invalidateAll();
    draw();
    EXPECT_EQ(h.swaps, swaps + 1);
    EXPECT_EQ(unlocks, 1);
    player->host.egl.lockSurface = nullptr;
    player->host.egl.unlockSurface = nullptr;
}

TEST_F(GLRenderTest, StageMatricesFollowTheStageModeAndTheCanvas)
{
    // Stage 40 x 30 pixels (the movie), canvas set by each case, zoom 1.
    YLDisplay& d = display();
    d.displayMatrix = YLMatrix{0x10000 / 20 * 2, 0, 0, 0x10000 / 20 * 2, 6 << 1, 10 << 1};
    d.subPixelShift = 1;
    player->zoom = 0x10000;
    struct Case {
        const char* name;
        int32_t mode;
        uint16_t w, h;
        std::array<float, 4> s;    // S[0], S[5], S[12], S[13]
        std::array<float, 4> turn; // S[0], S[1], S[4], S[5] for the turned cases
    } cases[] = {
        // rx = 2 > ry = 1: S[0] = (W / w) x ry, S[5] = 1; 0x40 moves it left by 1 - S[0].
        {"fit, wider canvas", 0x000, 80, 30, {0.5f, 1, 0, 0}, {}},
        {"fit, wider, left", 0x040, 80, 30, {0.5f, 1, -0.5f, 0}, {}},
        {"fit, wider, right", 0x060, 80, 30, {0.5f, 1, 0.5f, 0}, {}},
        // rx = 1 < ry = 2: S[0] = 1, S[5] = (H / h) x rx; 0x10 moves it by 1 - S[5].
        {"fit, taller canvas", 0x000, 40, 60, {1, 0.5f, 0, 0}, {}},
        {"fit, taller, top", 0x010, 40, 60, {1, 0.5f, 0, 0.5f}, {}},
        {"fit, taller, bottom", 0x080, 40, 60, {1, 0.5f, 0, -0.5f}, {}},
        // Fill: the larger ratio.
        {"fill, wider canvas", 0x100, 80, 30, {1, 2, 0, 0}, {}},
        // No scaling: the stage as it is on the canvas, at its top.
        {"no scale", 0x001, 80, 60, {0.5f, 0.5f, 0, 0.5f}, {}},
        {"exact fit", 0x101, 80, 60, {1, 1, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        player->canvasMode = c.mode;
        d.canvas.width = c.w;
        d.canvas.height = c.h;
        d.updateDisplayMatrixGL();
        const float* s = d.stageFitMatrix;
        EXPECT_FLOAT_EQ(s[0], c.s[0]) << c.name;
        EXPECT_FLOAT_EQ(s[5], c.s[1]) << c.name;
        EXPECT_FLOAT_EQ(s[12], c.s[2]) << c.name;
        EXPECT_FLOAT_EQ(s[13], c.s[3]) << c.name;
        EXPECT_FLOAT_EQ(s[10], 1) << c.name;
        EXPECT_FLOAT_EQ(s[15], 1) << c.name;
    }
    // Turned: 270 degrees for 0x4, 90 for 0xC; mirrored with 0x2.
    struct Turn {
        int32_t mode;
        float s0, s1, s4, s5;
    } turns[]
        = {{0x4, 0, -1, 1, 0}, {0x8, -1, 0, 0, -1}, {0xC, 0, 1, -1, 0}, {0x2 | 0x8, 1, 0, 0, -1},
            {0x2 | 0x4, 0, 1, 1, 0}, {0x2 | 0xC, 0, -1, -1, 0}, {0x2, -1, 0, 0, 1}};
    for (const Turn& t : turns) {
        player->canvasMode = t.mode;
        d.updateDisplayMatrixGL();
        const float* s = d.stageFitMatrix;
        EXPECT_EQ((std::array<float, 4>{s[0], s[1], s[4], s[5]}),
            (std::array<float, 4>{t.s0, t.s1, t.s4, t.s5}))
            << t.mode;
    }
    // The display matrix in pixels at the shift: (20 >> 1) x a / 65536 and tx >> 1.
    const float* m = d.glDisplayMatrix;
    EXPECT_FLOAT_EQ(m[0], 10.0f * float(0x10000 / 20 * 2) / 65536.0f);
    EXPECT_FLOAT_EQ(m[12], 6.0f);
    EXPECT_FLOAT_EQ(m[13], 10.0f);
    // A canvas of no size leaves both as they were.
    const float before = d.stageFitMatrix[1];
    d.canvas.width = 0;
    player->canvasMode = 0x000;
    d.updateDisplayMatrixGL();
    EXPECT_EQ(d.stageFitMatrix[1], before);
}

namespace {

// A clip's GL filter on the root clip of a GL display: its script properties, then the mesh
// draw after the filter's selection, a quad of a blue texture over the whole surface.
class GLFilterTest : public GLRenderTest {
protected:
    void SetUp() override
    {
        GLRenderTest::SetUp();
        ASSERT_TRUE(switchRenderer(1));
        draw();
        clip = vzCore_getRootMovieClip(player);
        ASSERT_NE(clip, nullptr);
        node = static_cast<YLDisplayNodeContainer*>(static_cast<HNProgram*>(clip)->node);
        mesh = keep(HNS_NewBitmapData(player, 4, 4, 0, 0x0000FF));
        ASSERT_EQ(HNSBitmapData_makeGLTexture(mesh), 1);
    }
    void TearDown() override
    {
        if (clip != nullptr)
            vzObject_unref(clip);
        GLRenderTest::TearDown();
    }
    _vzObject* keep(_vzObject* o)
    {
        if (o != nullptr)
            objects.push_back(o);
        return o;
    }
    void set(const char* name, double v)
    {
        vzValue value = vzCore_newValueDouble(player, v);
        vzObject_setProperty(clip, name, &value);
        vzValue_delete(&value);
    }
    double get(const char* name)
    {
        vzValue value = vzCore_newValueUndefined();
        EXPECT_EQ(vzObject_getProperty(clip, name, &value), 1) << name;
        const double d = vzValue_getDouble(&value);
        vzValue_delete(&value);
        return d;
    }
    ShaderDispatch* shaders() const
    {
        return static_cast<ShaderDispatch*>(raster()->shaderDispatch);
    }
    // The filter's selection, then the mesh drawn; the group selected and the centre pixel.
    std::pair<int32_t, uint32_t> drawMesh()
    {
        EXPECT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
        glViewport(0, 0, kWidth, kHeight);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        const int32_t group = vzglFilter_parseMovieClip(node);
        const GLuint texture = HNObjectBitmapData_getBitmap(mesh)->getTextureIDPaddedImage();
        static const float positions[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
        static const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        shaders()->clearProjectionMatrix()->clearViewMatrix()->clearModelMatrix();
        shaders()
            ->sendChannelTexture(
                kChannelTexture, kTypeSampler2D, texture, GL_NEAREST, GL_CLAMP_TO_EDGE)
            ->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, uv)
            ->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, positions)
            ->executeDrawArrays(GL_TRIANGLE_FAN, 0, 4, false);
        uint8_t rgba[4] = {};
        glReadPixels(kWidth / 2, kHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {group, uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2]};
    }
    // A uniform of the program the last draw used.
    float uniform(const char* name) const
    {
        const ShaderDescription* s = shaders()->currentShader();
        if (s == nullptr)
            return -1.0f;
        float v = -1.0f;
        glGetUniformfv(s->program, glGetUniformLocation(s->program, name), &v);
        return v;
    }

    _vzObject* clip = nullptr;
    YLDisplayNodeContainer* node = nullptr;
    _vzObject* mesh = nullptr;
};

} // namespace

TEST_F(GLFilterTest, ScriptPropertiesReachTheClipsFilterFields)
{
    set("glFilterType", 5);
    set("glFilterPower", 0.25);
    set("glFilterExtraParameter", -30.5);
    EXPECT_EQ(node->glFilterType, 5.0f);
    EXPECT_EQ(node->glFilterPower, 0.25f);
    EXPECT_EQ(node->glFilterExtraParameter, -30.5f);
    EXPECT_EQ(get("glFilterPower"), 0.25);
    EXPECT_EQ(get("glFilterExtraParameter"), -30.5);
    _vzObject* blend = keep(HNS_NewBitmapData(player, 2, 2, 0, 0xFF0000));
    vzValue v = vzCore_newValueObject(player, blend);
    vzObject_setProperty(clip, "glFilterBlendBitmapData", &v);
    vzValue_delete(&v);
    ASSERT_NE(node->glFilterBlendBitmapData, nullptr);
    EXPECT_EQ(&node->glFilterBlendBitmapData->element, HNObjectBitmapData_getBitmap(blend));
    vzValue back = vzCore_newValueUndefined();
    ASSERT_EQ(vzObject_getProperty(clip, "glFilterBlendBitmapData", &back), 1);
    EXPECT_EQ(vzValue_getObject(&back), blend);
    vzValue_delete(&back);
    // Anything else than a BitmapData leaves it, as other values than numbers leave the
    // filter's numbers.
    set("glFilterBlendBitmapData", 1);
    ASSERT_NE(node->glFilterBlendBitmapData, nullptr);
    EXPECT_EQ(&node->glFilterBlendBitmapData->element, HNObjectBitmapData_getBitmap(blend));
    vzValue text = vzCore_newValueString(player, "7");
    vzObject_setProperty(clip, "glFilterType", &text);
    vzValue_delete(&text);
    EXPECT_EQ(node->glFilterType, 5.0f);
}

TEST_F(GLFilterTest, TheBlendFilterCrossFadesWithItsBitmap)
{
    _vzObject* blend = keep(HNS_NewBitmapData(player, 4, 4, 0, 0xFF0000));
    vzValue v = vzCore_newValueObject(player, blend);
    vzObject_setProperty(clip, "glFilterBlendBitmapData", &v);
    vzValue_delete(&v);
    set("glFilterType", 4);
    struct Case {
        double power;
        int32_t group;
        uint32_t centre; // blue mesh, red blend: smoothstep(power) of red
    } cases[] = {{0.5, kGroupBlend, 0x800080}, {0.25, kGroupBlend, 0x2700D8},
        {0, kGroupTexture, 0x0000FF}, {-1, kGroupTexture, 0x0000FF}};
    for (const Case& c : cases) {
        set("glFilterPower", c.power);
        const auto [group, centre] = drawMesh();
        EXPECT_EQ(group, c.group) << c.power;
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((centre >> shift) & 0xFF), int((c.centre >> shift) & 0xFF), 2)
                << c.power << " " << std::hex << centre;
        if (c.group == kGroupBlend)
            EXPECT_FLOAT_EQ(uniform("blendWeight"), float(c.power));
    }
    // Without pixels (disposed) or without a bitmap: the plain texture.
    set("glFilterPower", 0.5);
    HNSBitmapData_dispose(blend);
    EXPECT_EQ(drawMesh().first, kGroupTexture);
    set("glFilterBlendBitmapData", 0);
    EXPECT_EQ(drawMesh(), (std::pair<int32_t, uint32_t>{kGroupTexture, 0x0000FF}));
}

TEST_F(GLFilterTest, ThePageTurnSendsThePageAngles)
{
    set("glFilterType", 5);
    set("glFilterExtraParameter", 30);
    struct Case {
        double power;
        float left, right;
    } cases[] = {{1, 30, 0}, {2, 180, 30}, {3, 180, 0}, {0.5, 180, 0}};
    for (const Case& c : cases) {
        set("glFilterPower", c.power);
        EXPECT_EQ(drawMesh().first, kGroupPopup) << c.power;
        EXPECT_FLOAT_EQ(uniform("leftPageAngle"), c.left) << c.power;
        EXPECT_FLOAT_EQ(uniform("rightPageAngle"), c.right) << c.power;
    }
    set("glFilterType", 3);
    EXPECT_EQ(drawMesh().first, kGroupTexture);
}

namespace {

// The deformation sheet on a test heap: the simulation stepped by hand (no clock), then drawn.
class Deform2DTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        heap = YLMemoryManager::create(block.data(), uint32_t(block.size()));
        ASSERT_NE(heap, nullptr);
    }
    void TearDown() override
    {
        Deform2D_Finalize(&d);
        YLMemoryManager::destroy(heap);
    }
    // A sheet of 40 x 40 from (0, 0), all coordinates free and no force.
    void build(int32_t split, int32_t out, int32_t iterations = 4)
    {
        ASSERT_EQ(
            Deform2D_Initialize(20, 20, 40, 40, split, split, out, out, iterations, &d, heap), 1);
        const int32_t n = d.input.particleCount * 3;
        for (int32_t i = 0; i < n; ++i) {
            d.input.pinned[i] = kDeform2DFree;
            d.input.forces[i] = 0.0f;
        }
    }
    const float* particle(int32_t k) const { return d.particles.positions + size_t(k) * 3; }
    void step(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            ParticleSystem_timeStep(&d.particles, &d.input);
    }

    std::vector<uint8_t> block = std::vector<uint8_t>(1u << 20);
    YLMemoryManager* heap = nullptr;
    Deform2D d{};
};

} // namespace

TEST_F(Deform2DTest, TheGridStartsAtRestAndStaysFlatWithoutForces)
{
    build(4, 9);
    const Deform2D_ParticleSystem& s = d.particles;
    EXPECT_EQ(s.particleCount, 25);
    EXPECT_EQ(s.constraintCount, 4 * 16 + 8);
    EXPECT_EQ(s.indexCount, 96);
    EXPECT_FLOAT_EQ(s.cellWidth, 10);
    // Every constraint joins two particles at its rest length; the weak ones span the sheet.
    for (int32_t i = 0; i < s.constraintCount; ++i) {
        const Deform2D_Constraint& c = s.constraints[i];
        ASSERT_NE(c.a, c.b) << i;
        const float* a = particle(c.a);
        const float* b = particle(c.b);
        EXPECT_NEAR(std::hypot(b[0] - a[0], b[1] - a[1]), c.rest, 1e-4) << i;
    }
    EXPECT_EQ(s.weak[0].a, 10);
    EXPECT_EQ(s.weak[0].b, 14);
    EXPECT_FLOAT_EQ(s.weak[0].rest, 40);
    EXPECT_EQ(s.weak[1].a, 2);
    EXPECT_EQ(s.weak[1].b, 22);
    step(20);
    for (int32_t k = 0; k < s.particleCount; ++k) {
        EXPECT_NEAR(particle(k)[0], float(k % 5) * 10, 1e-4) << k;
        EXPECT_NEAR(particle(k)[1], float(k / 5) * 10, 1e-4) << k;
        EXPECT_EQ(particle(k)[2], 0.0f) << k;
    }
    // The two triangle sets of the particles cover the sheet: areas add up to 40 x 40.
    double area = 0;
    for (int32_t t = 0; t < s.indexCount; t += 3) {
        const float* a = particle(s.indices[t]);
        const float* b = particle(s.indices[t + 1]);
        const float* c = particle(s.indices[t + 2]);
        area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
    }
    EXPECT_NEAR(area, 1600, 1e-3);
}

TEST_F(Deform2DTest, BernsteinWeightsAndTheSurface)
{
    struct Case {
        int32_t k, n;
        float u, want;
    } cases[] = {{1, 2, 0.5f, 0.5f}, {0, 3, 0.25f, 0.421875f}, {2, 4, 0.5f, 0.375f},
        {3, 3, 1.0f, 1.0f}, {0, 3, 1.0f, 0.0f}, {5, 7, 0.3f, 21 * 0.00243f * 0.49f}};
    for (const Case& c : cases)
        EXPECT_NEAR(BezierSurface_bezierBlend(c.k, c.u, c.n), c.want, 1e-5) << c.k << c.n;
    // One cell: the surface is the bilinear blend of its four particles.
    build(1, 3);
    float* p = d.particles.positions;
    const float corners[4][3] = {{0, 0, 0}, {40, 0, 8}, {0, 40, 0}, {60, 50, -4}};
    std::memcpy(p, corners, sizeof corners);
    BezierSurface_bezierSurface(&d.surface, p, d.surfacePositions, d.mirroredPositions);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const float u = float(j) / 2, v = float(i) / 2;
            for (int axis = 0; axis < 3; ++axis) {
                const float want = (1 - v) * ((1 - u) * corners[0][axis] + u * corners[1][axis])
                    + v * ((1 - u) * corners[2][axis] + u * corners[3][axis]);
                EXPECT_NEAR(d.surfacePositions[(i * 3 + j) * 3 + axis], want, 1e-4);
                EXPECT_EQ(d.mirroredPositions[(i * 3 + (2 - j)) * 3 + axis],
                    d.surfacePositions[(i * 3 + j) * 3 + axis]);
            }
        }
    // Texture coordinates run against the columns.
    EXPECT_EQ(d.textureCoordinates[0], 1.0f);
    EXPECT_EQ(d.textureCoordinates[2 * 2], 0.0f);
    EXPECT_EQ(d.textureCoordinates[6 * 2 + 1], 1.0f);
}

TEST_F(Deform2DTest, ForcesPinsAndTheZLimitMoveTheParticles)
{
    build(2, 3);
    // The same force on every particle: the sheet moves whole, by 1, then 1 + 1 + 1.
    for (int32_t k = 0; k < d.input.particleCount; ++k)
        d.input.forces[k * 3 + 2] = 64;
    step();
    EXPECT_FLOAT_EQ(particle(4)[2], 1);
    step();
    EXPECT_FLOAT_EQ(particle(4)[2], 3);
    EXPECT_NEAR(particle(4)[0], 20, 1e-4);
    // The z limit, by its side; 32767 is none.
    struct Case {
        float limit;
        int32_t side;
        float want; // z of the centre particle after the next step (6 unlimited)
    } cases[] = {{kDeform2DFree, 1, 6}, {2, 1, 2}, {9, 0, 9}};
    for (const Case& c : cases) {
        d.input.zLimit = c.limit;
        d.input.zLimitSide = c.side;
        const float before = particle(4)[2];
        std::memcpy(d.particles.previous, d.particles.positions,
            size_t(d.particles.particleCount) * 3 * sizeof(float));
        for (int32_t k = 0; k < d.particles.particleCount; ++k)
            d.particles.previous[k * 3 + 2] = before - 2; // moving by 2 a step, plus the force
        step();
        EXPECT_FLOAT_EQ(particle(4)[2], c.want == 6 ? before + 3 : c.want) << c.limit;
        for (int32_t k = 0; k < d.particles.particleCount; ++k)
            d.particles.positions[k * 3 + 2] = 3;
    }
    // A pinned coordinate holds whatever the rest does.
    d.input.zLimit = kDeform2DFree;
    d.input.pinned[0] = -5;
    step();
    EXPECT_EQ(particle(0)[0], -5.0f);
}

TEST_F(Deform2DTest, TheGrabTakesFourParticlesAndDragsThem)
{
    build(4, 5);
    Deform2D_ParticleSystem& s = d.particles;
    // On a particle: only that one lies strictly within a cell, so nothing is grabbed.
    ParticleSystem_makeConstraint(10, 10, &s);
    EXPECT_EQ(s.grabX, kDeform2DFree);
    // Inside a cell: its four corners.
    ParticleSystem_makeConstraint(15, 15, &s);
    ASSERT_EQ(s.grabX, 15.0f);
    int32_t taken[4];
    for (int i = 0; i < 4; ++i)
        taken[i] = s.grab[i].particle;
    EXPECT_EQ((std::array<int32_t, 4>{taken[0], taken[1], taken[2], taken[3]}),
        (std::array<int32_t, 4>{6, 7, 11, 12}));
    EXPECT_NEAR(s.grab[0].rest, std::sqrt(50.0f), 1e-5);
    // Dragged right with the left column pinned: the grabbed cell follows, the pins hold.
    for (int32_t row = 0; row <= 4; ++row) {
        d.input.pinned[row * 5 * 3] = 0;
        d.input.pinned[row * 5 * 3 + 1] = float(row) * 10;
    }
    ParticleSystem_moveConstraint(25, 15, &s);
    EXPECT_EQ(s.grabX, 25.0f);
    step(10);
    EXPECT_GT(particle(6)[0], 11.0f);
    EXPECT_GT(particle(12)[0], 20.2f);
    EXPECT_EQ(particle(5)[0], 0.0f);
    EXPECT_EQ(particle(10)[1], 20.0f);
    ParticleSystem_releaseConstraint(&s);
    EXPECT_EQ(s.grabX, kDeform2DFree);
    EXPECT_EQ(s.grab[3].particle, kDeform2DNoParticle);
    // The box of the first, top-right and last particles, bounds included.
    ParticleSystem_releaseConstraint(&s);
    build(4, 5);
    EXPECT_EQ(ParticleSystem_inRange(0, 0, &d.particles), 1);
    EXPECT_EQ(ParticleSystem_inRange(40, 40, &d.particles), 1);
    EXPECT_EQ(ParticleSystem_inRange(41, 20, &d.particles), 0);
    EXPECT_EQ(ParticleSystem_inRange(20, -1, &d.particles), 0);
}

TEST_F(Deform2DTest, GridsTheSheetCannotHaveAreRefused)
{
    Deform2D other{};
    EXPECT_EQ(Deform2D_Initialize(0, 0, 10, 10, 0, 2, 4, 4, 1, &other, heap), 0);
    EXPECT_EQ(Deform2D_Initialize(0, 0, 10, 10, 2, 2, 1, 4, 1, &other, heap), 0);
    EXPECT_EQ(Deform2D_Initialize(0, 0, 10, 10, 2, 2, 300, 300, 1, &other, heap), 0);
    // A heap too small for the arrays: nothing is kept.
    std::vector<uint8_t> small(kYLMinimumHeapBuffer + 1024);
    YLMemoryManager* tiny = YLMemoryManager::create(small.data(), uint32_t(small.size()));
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(Deform2D_Initialize(0, 0, 10, 10, 20, 20, 200, 200, 1, &other, tiny), 0);
    EXPECT_EQ(other.particles.positions, nullptr);
    YLMemoryManager::destroy(tiny);
}

TEST_F(GLRenderTest, TheDeformedSheetShowsItsFrontAndItsBack)
{
    ASSERT_TRUE(switchRenderer(1));
    draw();
    _vzObject* front = HNS_NewBitmapData(player, 8, 8, 0, 0xFF0000);
    _vzObject* back = HNS_NewBitmapData(player, 8, 8, 0, 0x0000FF);
    ASSERT_TRUE(front && back);
    objects.push_back(front);
    objects.push_back(back);
    Deform2D d{};
    // A flat sheet over pixels 10..30 x 5..25 of the surface.
    ASSERT_EQ(Deform2D_Initialize(20, 15, 20, 20, 3, 3, 6, 6, 2, &d, display().heap), 1);
    for (int32_t i = 0; i < d.input.particleCount * 3; ++i) {
        d.input.pinned[i] = kDeform2DFree;
        d.input.forces[i] = 0.0f;
    }
    auto render = [&](bool flipped) {
        EXPECT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
        glViewport(0, 0, kWidth, kHeight);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        YLMatrix4 p;
        // Pixels with y downwards, or mirrored left to right to show the other side.
        if (flipped)
            p.orthoLH(float(kWidth), 0, float(kHeight), 0, -100, 100);
        else
            p.orthoLH(0, float(kWidth), float(kHeight), 0, -100, 100);
        auto* shaders = static_cast<ShaderDispatch*>(raster()->shaderDispatch);
        shaders->setProjectionMatrix(p.m)->clearViewMatrix()->clearModelMatrix();
        Deform2D_Renderer(HNObjectBitmapData_getBitmap(front), HNObjectBitmapData_getBitmap(back),
            &d, nullptr, raster());
        glDisable(GL_CULL_FACE);
        std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        Image out;
        for (int y = kHeight - 1; y >= 0; --y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* q = rgba.data() + (size_t(y) * kWidth + size_t(x)) * 4;
                out.push_back(uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]);
            }
        return out;
    };
    const Image one = render(false), other = render(true);
    // Each side shows one bitmap over the whole sheet and nothing past it.
    auto count
        = [](const Image& im, uint32_t colour) { return std::count(im.begin(), im.end(), colour); };
    EXPECT_EQ(count(one, 0xFF0000) + count(one, 0x0000FF), 400);
    EXPECT_EQ(count(other, 0xFF0000) + count(other, 0x0000FF), 400);
    EXPECT_TRUE(count(one, 0xFF0000) == 400 || count(one, 0x0000FF) == 400);
    EXPECT_NE(pixel(one, 20, 15), pixel(other, 40 - 1 - 20, 15));
    EXPECT_EQ(pixel(one, 5, 15), 0xFFFFFFu);
    Deform2D_Finalize(&d);
}
