// Bitmaps on the OpenGL surface over Mesa's headless EGL: textures of script and host bitmaps
// read back against the colours written, a bitmap drawn with GL against the software
// rasterizer's drawing of it, images above the texture limit split into pieces, the size rule
// and the resizers on worked values, stencil masks nested, and the end of the GL work that
// every bitmap operation touching GL keeps.
#include <sys/stat.h>

#include <cstdlib>

#include "HNBitmapData.h"
#include "HNGLMask.h"
#include "HNRasterEGL.h"
#include "HNScript.h"
#include "HNTexture.h"
#include "gl_compare.h"
#include "gl_host.h"
#include "raster/png_io.h"
#include "vzScriptAPI.h"

using namespace gl_host;

namespace {

HNBitmapData* bufferOf(_vzObject* o) { return HNObjectBitmapData_getBuffer(o); }
GLuint textureOf(_vzObject* o) { return bufferOf(o)->element.textureIDPaddedImage; }

// Draws rectangles of one colour (pixels, top-left origin on the host's surface) for the
// stencil tests: the test's own program, so that only the masks are the runtime's.
struct SolidRects {
    GLuint program = 0;
    GLint colour = -1, position = -1;
    SolidRects()
    {
        const char* vs = "attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }";
        const char* fs
            = "precision mediump float; uniform vec4 c; void main() { gl_FragColor = c; }";
        program = glCreateProgram();
        for (auto [kind, text] : {std::pair{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
            const GLuint s = glCreateShader(kind);
            glShaderSource(s, 1, &text, nullptr);
            glCompileShader(s);
            glAttachShader(program, s);
            glDeleteShader(s);
        }
        glLinkProgram(program);
        colour = glGetUniformLocation(program, "c");
        position = glGetAttribLocation(program, "p");
    }
    ~SolidRects() { glDeleteProgram(program); }
    void fill(int x0, int y0, int x1, int y1, uint32_t rgb) const
    {
        const float w = GLHost::kWidth, h = GLHost::kHeight;
        auto nx = [&](int x) { return float(x) / w * 2 - 1; };
        auto ny = [&](int y) { return 1 - float(y) / h * 2; };
        const float v[8] = {nx(x0), ny(y0), nx(x1), ny(y0), nx(x1), ny(y1), nx(x0), ny(y1)};
        glUseProgram(program);
        glDisable(GL_BLEND);
        glUniform4f(colour, float((rgb >> 16) & 0xFF) / 255, float((rgb >> 8) & 0xFF) / 255,
            float(rgb & 0xFF) / 255, 1);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 0, v);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glDisableVertexAttribArray(GLuint(position));
    }
};

uint32_t surfacePixel(const std::vector<uint8_t>& s, int x, int y)
{
    const uint8_t* p = s.data() + (size_t(y) * GLHost::kWidth + size_t(x)) * 4;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

class GLBitmapTest : public GLDisplayTest {
protected:
    void SetUp() override
    {
        GLDisplayTest::SetUp();
        ASSERT_TRUE(bringUpSurface());
        ASSERT_EQ(vzCore_draw(player), 0); // one frame: the context is no longer current
        ASSERT_EQ(raster()->glCurrent, 0);
    }
    void TearDown() override
    {
        for (_vzObject* o : objects)
            vzObject_unref(o);
        objects.clear();
        GLDisplayTest::TearDown();
    }
    _vzObject* keep(_vzObject* o)
    {
        if (o != nullptr)
            objects.push_back(o);
        return o;
    }
    std::vector<_vzObject*> objects;
};

} // namespace

TEST_F(GLBitmapTest, TexturesOfBitmapDataHoldTheColoursWritten)
{
    // Host pixels of 3 x 2 in each format: bytes R, G, B, A (the opaque format's fourth bytes
    // are not alpha), or RGB565 words.
    std::vector<uint8_t> bytes = {0x10, 0x20, 0x30, 0x00, 0xFF, 0x80, 0x40, 0x80, 0xFE, 0xDC, 0xBA,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0xFF, 0x7F, 0x80, 0x81, 0x10};
    std::vector<uint8_t> words(12);
    const uint16_t colours565[6] = {0xF800, 0x07E0, 0x001F, 0x8410, 0xFFFF, 0x1234};
    for (int i = 0; i < 6; ++i) {
        words[size_t(i) * 2] = uint8_t(colours565[i]);
        words[size_t(i) * 2 + 1] = uint8_t(colours565[i] >> 8);
    }
    auto widen = [](uint16_t v) {
        const uint32_t r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
        return std::array<uint8_t, 4>{
            uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(b << 3 | b >> 2), 255};
    };
    struct Case {
        const char* name;
        uint8_t format;
    } cases[] = {{"opaque 32-bit", 0}, {"transparent 32-bit", 1}, {"RGB565", 2}};
    for (const Case& c : cases) {
        std::vector<uint8_t> host = c.format == 2 ? words : bytes;
        _vzBitmap bitmap{3, 2, host.data(), c.format};
        _vzObject* bd = keep(HNS_NewBitmapDataFromBitmap(player, &bitmap));
        ASSERT_NE(bd, nullptr) << c.name;
        ASSERT_EQ(HNSBitmapData_makeGLTexture(bd), 1) << c.name;
        ASSERT_NE(textureOf(bd), 0u) << c.name;
        const std::vector<uint8_t> got = readTexture(textureOf(bd), 3, 2);
        ASSERT_EQ(got.size(), 24u) << c.name << ": texture not readable";
        for (int i = 0; i < 6; ++i) {
            std::array<uint8_t, 4> want;
            if (c.format == 2)
                want = widen(colours565[i]);
            else
                std::copy_n(bytes.begin() + i * 4, 4, want.begin());
            if (c.format == 0)
                want[3] = 255;
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got[size_t(i) * 4 + size_t(k)], want[size_t(k)], c.format == 2 ? 1 : 0)
                    << c.name << " pixel " << i << " channel " << k;
        }
        // A changed pixel makes the texture stale: it goes, and the next one shows the change.
        ASSERT_EQ(HNSBitmapData_setPixel(bd, 0, 0, 0xFF00FF00), 1) << c.name;
        EXPECT_EQ(textureOf(bd), 0u) << c.name;
        ASSERT_EQ(HNSBitmapData_makeGLTexture(bd), 1) << c.name;
        const std::vector<uint8_t> again = readTexture(textureOf(bd), 3, 2);
        ASSERT_EQ(again.size(), 24u);
        EXPECT_EQ(again[0], 0) << c.name;
        EXPECT_GE(again[1], 254) << c.name;
        EXPECT_EQ(again[2], 0) << c.name;
    }
}

TEST_F(GLBitmapTest, HostBitmapsWithTheUploadBitBecomeTexturesAtOnce)
{
    // Bytes R, G, B, A of the host; the opaque format's fourth bytes are not alpha.
    std::vector<uint8_t> host = {0x11, 0x22, 0x33, 0x00, 0xAA, 0xBB, 0xCC, 0x7F};
    _vzBitmap bitmap{2, 1, host.data(), 0x80};
    _vzObject* bd = keep(HNS_NewBitmapDataFromBitmap(player, &bitmap));
    ASSERT_NE(bd, nullptr);
    ASSERT_NE(textureOf(bd), 0u);
    EXPECT_EQ(raster()->glCurrent, 0); // made current for the upload, released after it
    // The buffer keeps no pointer to the host's pixels; its size stays.
    _vzBitmap shown{};
    HNSBitmapData_getBitmap(bd, &shown);
    EXPECT_EQ(shown.pixels, nullptr);
    EXPECT_EQ(HNSBitmapData_getWidth(bd), 2);
    const std::vector<uint8_t> got = readTexture(textureOf(bd), 2, 1);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC, 0xFF}));
    // Pixel operations find no pixels; drawing and disposing still work on the texture.
    EXPECT_EQ(HNSBitmapData_setPixel(bd, 0, 0, 0), 0);
    EXPECT_EQ(HNSBitmapData_renderGL(bd), 1);
    const GLuint name = textureOf(bd);
    HNSBitmapData_dispose(bd);
    EXPECT_EQ(textureOf(bd), 0u);
    EXPECT_EQ(glIsTexture(name), GL_FALSE);

    // Without the bit the host's pixels stay in use.
    _vzBitmap plain{2, 1, host.data(), 1};
    _vzObject* kept = keep(HNS_NewBitmapDataFromBitmap(player, &plain));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(textureOf(kept), 0u);
    HNSBitmapData_getBitmap(kept, &shown);
    EXPECT_EQ(shown.pixels, host.data());
}

TEST_F(GLBitmapTest, WithoutAContextTheUploadBitKeepsThePixels)
{
    std::vector<uint8_t> host(4 * 4, 0x40);
    _vzBitmap bitmap{2, 2, host.data(), 0x81};
    // The host refuses to make the context current: the player stops with the make-current
    // code, the bitmap is made over the pixels and nothing crashes.
    GLHost::get().failMakeCurrent = true;
    _vzObject* bd = keep(HNS_NewBitmapDataFromBitmap(player, &bitmap));
    ASSERT_NE(bd, nullptr);
    EXPECT_EQ(textureOf(bd), 0u);
    EXPECT_EQ(player->aborted, 1);
    EXPECT_EQ(hn_player_get_aborted_reason(player), -40001);
    _vzBitmap shown{};
    HNSBitmapData_getBitmap(bd, &shown);
    EXPECT_EQ(shown.pixels, host.data());
    EXPECT_EQ(HNSBitmapData_makeGLTexture(bd), 0);
    EXPECT_EQ(HNSBitmapData_renderGL(bd), 0);

    // Giving GL up when the context cannot be made current frees the buffers and answers 0
    // without terminating.
    ASSERT_NE(raster()->tempTextureBuf, nullptr);
    EXPECT_EQ(HNRaster_EGLTerm(raster(), 1, 0), 0);
    EXPECT_EQ(raster()->tempTextureBuf, nullptr);
    EXPECT_EQ(raster()->tempTextureBufSize, 0);
    EXPECT_EQ(GLHost::get().terminated, 0);
    EXPECT_EQ(raster()->glActive, 1);
    GLHost::get().failMakeCurrent = false;
}

TEST_F(GLBitmapTest, ADisplayWithoutAGLSurfaceMakesNoTextures)
{
    // A second player on the software canvas of the test host.
    hn_player_delete(player);
    player = nullptr;
    PlaybackTest::SetUp();
    swfw::Movie m;
    m.add(swfw::showFrame()).add(swfw::endTag());
    ASSERT_EQ(open(m.file()), 0);
    std::vector<uint8_t> host(4, 0x40);
    _vzBitmap bitmap{1, 1, host.data(), 0x80};
    _vzObject* bd = keep(HNS_NewBitmapDataFromBitmap(player, &bitmap));
    ASSERT_NE(bd, nullptr);
    EXPECT_EQ(textureOf(bd), 0u);
    EXPECT_EQ(HNSBitmapData_makeGLTexture(bd), 0);
    EXPECT_EQ(HNSBitmapData_renderGL(bd), 0);
    EXPECT_EQ(player->aborted, 0);
    for (_vzObject* o : objects)
        vzObject_unref(o);
    objects.clear();
}

TEST_F(GLBitmapTest, RenderGLMatchesTheSoftwareDrawingOfTheBitmap)
{
    // A transparent 40 x 30 bitmap whose alpha and colours run across it, drawn at the stage's
    // origin over the background, with GL and by the software rasterizer into a buffer.
    constexpr int kW = 40, kH = 30;
    constexpr uint32_t kBackground = 0x3060A0;
    std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = pixels.data() + (size_t(y) * kW + size_t(x)) * 4;
            p[3] = uint8_t(x * 255 / (kW - 1));
            p[0] = uint8_t(y * 255 / (kH - 1));
            p[1] = uint8_t(255 - p[3]);
            p[2] = uint8_t(x * 6);
        }
    _vzBitmap bitmap{kW, kH, pixels.data(), 1};
    _vzObject* bd = keep(HNS_NewBitmapDataFromBitmap(player, &bitmap));
    ASSERT_NE(bd, nullptr);
    YLDisplay& d = player->core->display;
    d.backgroundRed = kBackground >> 16;
    d.backgroundGreen = (kBackground >> 8) & 0xFF;
    d.backgroundBlue = kBackground & 0xFF;
    d.invalidateAll();
    ASSERT_EQ(vzCore_draw(player), 0); // the surface cleared to the background
    ASSERT_EQ(HNSBitmapData_renderGL(bd), 1);
    const std::vector<uint8_t> gl = readSurface();

    _vzObject* reference
        = keep(HNS_NewBitmapData(player, GLHost::kWidth, GLHost::kHeight, 0, kBackground));
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(HNSBitmapData_draw(reference, bd, nullptr), 1);

    // Straight-alpha blending in floating point against the rasterizer's premultiplied 8-bit
    // arithmetic: at most 3 apart in any channel (2 measured on llvmpipe).
    constexpr int kTolerance = 3;
    std::vector<uint8_t> software(gl.size()), difference(gl.size());
    int worst = 0;
    for (int y = 0; y < GLHost::kHeight; ++y)
        for (int x = 0; x < GLHost::kWidth; ++x) {
            const uint32_t s = HNSBitmapData_getPixel(reference, x, y);
            const size_t at = (size_t(y) * GLHost::kWidth + size_t(x)) * 4;
            const uint8_t want[3] = {uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)};
            for (int k = 0; k < 3; ++k) {
                const int delta = std::abs(int(gl[at + size_t(k)]) - int(want[k]));
                worst = std::max(worst, delta);
                software[at + size_t(k)] = want[k];
                difference[at + size_t(k)] = uint8_t(std::min(255, delta * 32));
            }
            software[at + 3] = difference[at + 3] = 255;
        }
    EXPECT_LE(worst, kTolerance);
    // Against the colours written: the opaque last column as it is, the transparent first
    // column and the area beside the bitmap the background.
    EXPECT_EQ(surfacePixel(gl, kW - 1, 10), 0x5700EAu);
    EXPECT_EQ(surfacePixel(gl, 0, 10), kBackground);
    EXPECT_EQ(surfacePixel(gl, kW + 5, 5), kBackground);
    if (worst > kTolerance) {
        ::mkdir(HN_GOLDEN_OUT, 0755);
        const std::string out = HN_GOLDEN_OUT;
        writePng(out + "/render_gl.gl.png", GLHost::kWidth, GLHost::kHeight, gl);
        writePng(out + "/render_gl.software.png", GLHost::kWidth, GLHost::kHeight, software);
        writePng(out + "/render_gl.diff.png", GLHost::kWidth, GLHost::kHeight, difference);
        ADD_FAILURE() << "images and their difference in " << out;
    }
}

TEST_F(GLBitmapTest, ImagesAboveTheTextureLimitAreSplitIntoPieces)
{
    const int32_t limit = player->core->display.maxTextureSize;
    ASSERT_GT(limit, 0);
    // Three columns past the limit, two rows: two pieces side by side.
    const int32_t w = limit + 3, h = 2;
    std::vector<uint8_t> image(size_t(w) * h * 4);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + i / 4096);
    ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    HNTexture* t = HNTexture_new(w, h, limit, limit, player);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->columns, 2);
    ASSERT_EQ(t->rows, 1);
    ASSERT_EQ(HNTexture_uploadImage32(
                  t, image.data(), w, raster()->tempTextureBuf, raster()->tempTextureBufSize),
        1);
    for (int32_t c = 0; c < 2; ++c) {
        HNTexturePiece* p = HNTexture_piece(t, c, 0);
        EXPECT_EQ(p->x, uint32_t(c * limit));
        EXPECT_EQ(p->width, c == 0 ? limit : 3);
        const std::vector<uint8_t> got = readTexture(p->name, p->width, p->height);
        ASSERT_EQ(got.size(), size_t(p->width) * 2 * 4) << c;
        for (int32_t y = 0; y < 2; ++y)
            ASSERT_TRUE(std::equal(got.begin() + ptrdiff_t(size_t(y) * p->width * 4),
                got.begin() + ptrdiff_t(size_t(y + 1) * p->width * 4),
                image.begin() + ptrdiff_t((size_t(y) * w + p->x) * 4)))
                << "piece " << c << " row " << y;
    }
    const GLuint first = HNTexture_piece(t, 0, 0)->name;
    HNTexture_delete(t);
    EXPECT_EQ(glIsTexture(first), GL_FALSE);
    // A wrapped name is someone else's: deleting the record leaves it.
    GLuint own = 0;
    glGenTextures(1, &own);
    ASSERT_EQ(HNGLImage_makeTexture(image.data(), 1, 1, 4, &own), 1);
    HNTexture_delete(HNTexture_newWithID(1, 1, own, player));
    EXPECT_EQ(glIsTexture(own), GL_TRUE);
    glDeleteTextures(1, &own);
    HNRaster_EGLEndProcess(raster());
}

TEST(GLTexture, PieceGridsSizesAndResizersFollowTheirRules)
{
    int32_t tw = 0, th = 0;
    HNGLImage_getTextureSize(3000, 200, 2048, &tw, &th);
    EXPECT_EQ(tw, 2048);
    EXPECT_EQ(th, 200);

    // Black and white resized to four columns: samples at x 0, 0.5, 1 and 1.5, the last
    // clamped to the right edge.
    const uint8_t twoPixels[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    uint8_t four[16];
    HNGLImage_makeResizedImage_8888RGBA(twoPixels, 2, 1, 4, 1, four, 0);
    EXPECT_EQ((std::vector<uint8_t>{four[0], four[4], four[8], four[12]}),
        (std::vector<uint8_t>{0, 127, 255, 255}));
    // The channel orders of the 32-bit sources, each read into R, G, B, A.
    const uint8_t argb[4] = {0x40, 0x10, 0x20, 0x30}, bgra[4] = {0x30, 0x20, 0x10, 0x40};
    uint8_t out[4];
    HNGLImage_makeResizedImage_8888ARGB(argb, 1, 1, 1, 1, out, 0);
    EXPECT_EQ((std::vector<uint8_t>(out, out + 4)), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
    HNGLImage_makeResizedImage_8888BGRA(bgra, 1, 1, 1, 1, out, 0);
    EXPECT_EQ((std::vector<uint8_t>(out, out + 4)), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
    const uint16_t word = 0xF81F; // magenta
    HNGLImage_makeResizedImage_565RGB(&word, 1, 1, 1, 1, out);
    EXPECT_EQ((std::vector<uint8_t>(out, out + 4)), (std::vector<uint8_t>{255, 0, 255, 255}));
    // Un-premultiplying: (64, 0, 0, 128) gives 128; (200, 0, 0, 100) is held at 255.
    struct Case {
        uint8_t in[4], want[4];
    } cases[] = {{{64, 0, 0, 128}, {128, 0, 0, 128}}, {{200, 0, 0, 100}, {255, 0, 0, 100}},
        {{200, 10, 0, 255}, {200, 10, 0, 255}}, {{9, 0, 0, 0}, {9, 0, 0, 0}}};
    for (const Case& c : cases) {
        HNGLImage_makeResizedImage_8888RGBA(c.in, 1, 1, 1, 1, out, 1);
        EXPECT_EQ((std::vector<uint8_t>(out, out + 4)), (std::vector<uint8_t>(c.want, c.want + 4)))
            << int(c.in[0]) << "/" << int(c.in[3]);
    }
    // No pixels, no name; a cube map of three bytes a pixel is refused.
    uint32_t name = 0;
    EXPECT_EQ(HNGLImage_makeTexture(nullptr, 1, 1, 4, &name), 0);
    EXPECT_EQ(name, 0u);
    const void* faces[6] = {};
    EXPECT_EQ(HNGLImage_makeTextureCubeMap(faces, 1, 1, 3), 0u);
}

TEST_F(GLBitmapTest, PieceGridsCoverTheImage)
{
    ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    HNTexture* t = HNTexture_new(513, 256, 256, 256, player);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->columns, 3);
    ASSERT_EQ(t->rows, 1);
    const int32_t xs[3] = {0, 256, 512}, widths[3] = {256, 256, 1};
    for (int c = 0; c < 3; ++c) {
        const HNTexturePiece* p = HNTexture_piece(t, c, 0);
        EXPECT_EQ(p->x, uint32_t(xs[c]));
        EXPECT_EQ(p->width, widths[c]);
        EXPECT_EQ(p->uploadWidth, widths[c]);
        EXPECT_EQ(p->height, 256);
        EXPECT_NE(p->name, 0u);
        EXPECT_EQ(p->external, 0);
    }
    HNTexture_delete(t);
    EXPECT_EQ(HNTexture_new(0, 10, 256, 256, player), nullptr);
    HNRaster_EGLEndProcess(raster());
}

TEST_F(GLBitmapTest, StencilMasksNestAndTheOutermostEndClearsThem)
{
    ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    glViewport(0, 0, GLHost::kWidth, GLHost::kHeight);
    SolidRects rects;
    constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kGrey = 0x808080;
    struct Case {
        const char* name;
        int32_t limit; // the context's stencil limit as the runtime knows it
    } cases[] = {{"eight stencil bits", 256}, {"no stencil bits", 0}};
    for (const Case& c : cases) {
        player->core->display.stencilLimit = c.limit;
        glClearColor(0.5f, 0.5f, 0.5f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        HNRaster* r = raster();
        // Outer mask A = x 0-32; its content red everywhere.
        ASSERT_EQ(vzglMask_set(r), 1);
        rects.fill(0, 0, 32, 48, 0);
        ASSERT_EQ(vzglMask_begin(r), 1);
        rects.fill(0, 0, 64, 48, kRed);
        // Inner mask B = y 0-24 inside A; its content green everywhere.
        ASSERT_EQ(vzglMask_set(r), 1);
        rects.fill(0, 0, 64, 24, 0);
        ASSERT_EQ(vzglMask_begin(r), 1);
        EXPECT_EQ(r->stencilDepth, 2);
        rects.fill(0, 0, 64, 48, kGreen);
        // The inner mask is taken back by drawing it again.
        ASSERT_EQ(vzglMask_unset(r), 1);
        rects.fill(0, 0, 64, 24, 0);
        ASSERT_EQ(vzglMask_end(r), 1);
        // The outer mask applies again: blue over the left quarter lands only inside A.
        rects.fill(0, 0, 16, 48, kBlue);
        EXPECT_EQ(vzglMask_unset(r), 0); // the outermost is not erased shape by shape
        ASSERT_EQ(vzglMask_end(r), 1);
        EXPECT_EQ(r->stencilDepth, 0);
        // The buffer is clear: a test for stencil 0 passes everywhere.
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_EQUAL, 0, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        rects.fill(60, 0, 64, 48, 0xFFFFFF);
        glDisable(GL_STENCIL_TEST);
        const std::vector<uint8_t> s = readSurface();
        // Without stencil bits to test against, the content of each level covers everything.
        const bool masked = c.limit > 0;
        EXPECT_EQ(surfacePixel(s, 8, 40), kBlue) << c.name;
        EXPECT_EQ(surfacePixel(s, 24, 10), kGreen) << c.name;
        EXPECT_EQ(surfacePixel(s, 24, 40), masked ? kRed : kGreen) << c.name;
        EXPECT_EQ(surfacePixel(s, 40, 10), masked ? kGrey : kGreen) << c.name;
        EXPECT_EQ(surfacePixel(s, 40, 40), masked ? kGrey : kGreen) << c.name;
        EXPECT_EQ(surfacePixel(s, 62, 30), 0xFFFFFFu) << c.name;
    }
    HNRaster_EGLEndProcess(raster());
}

TEST_F(GLBitmapTest, OperationsThatTouchGLEndTheGLWorkTheyBegan)
{
    GLHost& host = GLHost::get();
    struct Case {
        const char* name;
        void (*op)(_vzObject*);
    } cases[] = {
        {"makeGLTexture", [](_vzObject* b) { (void)HNSBitmapData_makeGLTexture(b); }},
        {"renderGL", [](_vzObject* b) { (void)HNSBitmapData_renderGL(b); }},
        {"setPixel", [](_vzObject* b) { (void)HNSBitmapData_setPixel(b, 0, 0, 0xFF000000); }},
        {"invalidate", [](_vzObject* b) { HNSBitmapData_invalidate(b); }},
        {"draw",
            [](_vzObject* b) {
                (void)HNSBitmapData_draw(b, b, nullptr); // into itself: a change of its pixels
            }},
        {"dispose", [](_vzObject* b) { HNSBitmapData_dispose(b); }},
    };
    for (const Case& c : cases)
        for (const bool currentBefore : {false, true}) {
            _vzObject* bd = keep(HNS_NewBitmapData(player, 4, 4, 1, 0x80FFFFFF));
            ASSERT_NE(bd, nullptr);
            // A texture to touch.
            ASSERT_EQ(HNSBitmapData_makeGLTexture(bd), 1) << c.name;
            ASSERT_EQ(raster()->glCurrent, 0) << c.name;
            if (currentBefore)
                ASSERT_EQ(driver()->glMakeCurrent(), 1);
            const int calls = host.makeCurrents;
            c.op(bd);
            EXPECT_EQ(raster()->glCurrent, currentBefore ? 1 : 0)
                << c.name << (currentBefore ? " (current before)" : "");
            EXPECT_EQ(host.makeCurrents - calls, currentBefore ? 0 : 1) << c.name;
            driver()->glEndProcess();
        }
    // A player configured to keep the context keeps it past every operation.
    player->config |= 0x80000;
    _vzObject* bd = keep(HNS_NewBitmapData(player, 2, 2, 0, 0));
    ASSERT_EQ(HNSBitmapData_makeGLTexture(bd), 1);
    EXPECT_EQ(raster()->glCurrent, 1);
    const int calls = host.makeCurrents;
    ASSERT_EQ(HNSBitmapData_makeGLTexture(bd), 1);
    EXPECT_EQ(host.makeCurrents, calls); // current already: no host call
}

// A canvas reset on a GL surface lets every GL object go before the host renews the surface
// (the host's EGL stays): a bitmap's texture is made again from its pixels at its next use.
TEST_F(GLBitmapTest, ACanvasResetLetsTheGLObjectsGoAndKeepsTheHostsEGL)
{
    _vzObject* bitmap = keep(HNS_NewBitmapData(player, 2, 2, 0, 0x00FF00));
    ASSERT_EQ(HNSBitmapData_makeGLTexture(bitmap), 1);
    ASSERT_NE(textureOf(bitmap), 0u);
    ASSERT_EQ(hn_player_reset_canvas(player), 0);
    EXPECT_EQ(GLHost::get().initialised, 1);
    EXPECT_EQ(GLHost::get().terminated, 0);
    EXPECT_EQ(GLHost::get().resets, 1);
    EXPECT_EQ(textureOf(bitmap), 0u);
    ASSERT_EQ(HNSBitmapData_makeGLTexture(bitmap), 1);
    ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    const std::vector<uint8_t> got = readTexture(textureOf(bitmap), 2, 2);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 255);
    HNRaster_EGLEndProcess(raster());
}

TEST_F(GLBitmapTest, TextureNamesOfAnEarlierContextAreNotDeletedInTheNext)
{
    _vzObject* old = keep(HNS_NewBitmapData(player, 2, 2, 0, 0xFF0000));
    ASSERT_EQ(HNSBitmapData_makeGLTexture(old), 1);
    const GLuint oldName = textureOf(old);
    // The host's EGL goes and comes back: a new context, whose names start again.
    driver()->terminate(true);
    ASSERT_EQ(GLHost::get().terminated, 1);
    ASSERT_EQ(hn_player_reset_canvas(player), 0);
    ASSERT_EQ(GLHost::get().initialised, 2);
    _vzObject* fresh = keep(HNS_NewBitmapData(player, 2, 2, 0, 0x00FF00));
    ASSERT_EQ(HNSBitmapData_makeGLTexture(fresh), 1);
    ASSERT_EQ(textureOf(fresh), oldName) << "the new context did not reuse the name";
    // Changing and disposing the old bitmap leaves the new one's texture alone.
    ASSERT_EQ(HNSBitmapData_setPixel(old, 0, 0, 0x0000FF), 1);
    HNSBitmapData_dispose(old);
    ASSERT_EQ(HNRaster_EGLMakeCurrent(raster()), 1);
    EXPECT_EQ(glIsTexture(textureOf(fresh)), GL_TRUE);
    const std::vector<uint8_t> got = readTexture(textureOf(fresh), 2, 2);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[1], 255);
    HNRaster_EGLEndProcess(raster());
}

namespace {

// The software canvas of the display tests, then the same display on a GL surface of its size.
class GLCacheTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        GLHost::get() = GLHost{};
        GLHost::get().width = kWidth;
        GLHost::get().height = kHeight;
    }
    // The canvas as 0xRRGGBB words, top row first.
    static std::vector<uint32_t> softwareImage()
    {
        std::vector<uint32_t> out;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                out.push_back(at(x, y) & 0xFFFFFF);
        return out;
    }
    ::testing::AssertionResult switchToGL()
    {
        installHostEGL(player);
        player->host.canvas.get = glCanvas;
        if (hn_player_reset_canvas(player) != 0 || GLHost::get().initialised != 1)
            return ::testing::AssertionFailure()
                << "EGL (Mesa, package libegl-mesa0) refused: " << GLHost::get().error;
        display().invalidateAll();
        if (vzCore_draw(player) != 0 || GLHost::get().swaps != 1)
            return ::testing::AssertionFailure() << "no GL frame";
        return ::testing::AssertionSuccess();
    }
    // At most 3 apart in any channel of any pixel; the two images and their difference are
    // written to the golden-diff folder when not.
    static void expectLikeSoftware(const std::vector<uint32_t>& gl,
        const std::vector<uint32_t>& software, const std::string& name)
    {
        expectFrameLike(gl, software, kWidth, kHeight, name, 3);
    }
    // The last swapped frame as 0xRRGGBB words, top row first.
    static std::vector<uint32_t> glImage()
    {
        const GLHost& h = GLHost::get();
        std::vector<uint32_t> out;
        for (int y = 0; y < h.height; ++y)
            for (int x = 0; x < h.width; ++x) {
                const uint8_t* p
                    = h.shown.data() + (size_t(h.height - 1 - y) * size_t(h.width) + size_t(x)) * 4;
                out.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
        return out;
    }
};

} // namespace

TEST_F(GLCacheTest, CachedNodesAndTheirAlphaMasksShowOnGLAsInSoftware)
{
    // Opaque red, translucent green over it, and blue under a half-transparent white script
    // mask, each drawn through its cache.
    RectShape red(900, {tw(2, 2, 20, 20)}, {255, 0, 0, 255});
    RectShape green(901, {tw(10, 8, 30, 26)}, {0, 255, 0, 128});
    RectShape blue(902, {tw(22, 4, 38, 28)}, {0, 0, 255, 255});
    RectShape half(903, {tw(26, 0, 40, 30)}, {255, 255, 255, 128});
    std::vector<YLDisplayNode*> cached
        = {place(&red, 1), place(&green, 2), place(&blue, 3), place(&half, 4)};
    cached[2]->maskNode = cached[3];
    cached[3]->maskedNode = cached[2];
    for (YLDisplayNode* n : cached)
        n->stateFlags |= kHNStateCacheAsBitmap;
    display().invalidateAll();
    draw();
    for (YLDisplayNode* n : cached)
        ASSERT_NE(n->bitmapCache, nullptr);
    const std::vector<uint32_t> software = softwareImage();
    ASSERT_TRUE(switchToGL());
    const std::vector<uint32_t> gl = glImage();
    ASSERT_EQ(gl.size(), software.size());
    // Against what the shapes say: red alone, green half over red, blue at half under the mask.
    auto near = [](uint32_t got, uint32_t want) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 3)
                return false;
        return true;
    };
    EXPECT_TRUE(near(gl[size_t(5) * kWidth + 5], 0xFF0000)) << std::hex << gl[5 * kWidth + 5];
    EXPECT_TRUE(near(gl[size_t(12) * kWidth + 15], 0x7F8000)) << std::hex << gl[12 * kWidth + 15];
    EXPECT_TRUE(near(gl[size_t(20) * kWidth + 30], 0x7F7FFF)) << std::hex << gl[20 * kWidth + 30];
    EXPECT_EQ(gl[size_t(27) * kWidth + 24], 0xFFFFFFu); // blue outside its mask
    // And pixel by pixel against the software frame.
    expectLikeSoftware(gl, software, "gl_caches");
    cached[2]->maskNode = nullptr;
    cached[3]->maskedNode = nullptr;
    for (YLDisplayNode* n : cached)
        YLDisplay::removeObjectForce(&display(), n);
}

TEST_F(GLBitmapTest, BitmapsPastTheTextureLimitAreResampledKeepingTheirChannels)
{
    // Four pixels in a row under a limit of two: columns 0 and 2 are sampled whole.
    std::vector<uint8_t> host = {0xFF, 0x00, 0x10, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x20, 0x40, 0xFF,
        0xFF, 0x00, 0x00, 0x00, 0xFF};
    _vzBitmap bitmap{4, 1, host.data(), 1};
    _vzObject* bd = keep(HNS_NewBitmapDataFromBitmap(player, &bitmap));
    ASSERT_NE(bd, nullptr);
    player->core->display.maxTextureSize = 2;
    ASSERT_EQ(HNSBitmapData_makeGLTexture(bd), 1);
    EXPECT_EQ(readTexture(textureOf(bd), 2, 1),
        (std::vector<uint8_t>{0xFF, 0x00, 0x10, 0xFF, 0x20, 0x40, 0xFF, 0xFF}));
}

TEST_F(GLBitmapTest, ATemporaryTextureBufferTheHeapCannotGiveStopsThePlayer)
{
    ASSERT_NE(raster()->tempTextureBuf, nullptr);
    EXPECT_EQ(raster()->tempTextureBufSize, 256 * 256 * 4); // the configured size squared
    raster()->configuredTextureSize = 40000;                // 6.4 GB of pixels
    HNRaster_reallocTempTextureBuf(raster());
    EXPECT_EQ(player->aborted, 1);
    EXPECT_EQ(hn_player_get_aborted_reason(player), -13);
    EXPECT_EQ(raster()->tempTextureBuf, nullptr);
    EXPECT_EQ(raster()->tempTextureBufSize, 0);
}

TEST_F(GLCacheTest, AttachedBitmapsShowOnGLAsInSoftware)
{
    // A translucent bitmap whose colours and alpha run across it, attached to the root (shapes
    // have no GL drawing yet, so the background is all there is below it).
    constexpr int kW = 24, kH = 16;
    std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = pixels.data() + (size_t(y) * kW + size_t(x)) * 4;
            p[0] = uint8_t(x * 10);
            p[1] = uint8_t(y * 15);
            p[2] = uint8_t(255 - x * 10);
            p[3] = uint8_t(40 + x * 9);
        }
    _vzBitmap bitmap{kW, kH, pixels.data(), 1};
    _vzObject* bd = HNS_NewBitmapDataFromBitmap(player, &bitmap);
    ASSERT_NE(bd, nullptr);
    _vzObject* root = vzCore_getRootMovieClip(player);
    ASSERT_EQ(HNSMovieClip_attachBitmap(root, bd, 5), 1);
    vzObject_unref(root);
    display().invalidateAll();
    draw();
    const std::vector<uint32_t> software = softwareImage();
    ASSERT_TRUE(switchToGL());
    const std::vector<uint32_t> gl = glImage();
    // The bitmap's opaque-most column over white, as written: colour x alpha + white x rest.
    const uint32_t a = 40 + 23 * 9;
    auto over = [&](uint32_t c, uint32_t bg) { return (c * a + bg * (255 - a) + 127) / 255; };
    const uint32_t want = over(230, 255) << 16 | over(5 * 15, 255) << 8 | over(25, 255);
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(
            int((gl[size_t(5) * kWidth + 23] >> shift) & 0xFF), int((want >> shift) & 0xFF), 3)
            << std::hex << gl[5 * kWidth + 23] << " for " << want;
    expectLikeSoftware(gl, software, "gl_bitmap");
    HNSBitmapData_dispose(bd);
    vzObject_unref(bd);
}
