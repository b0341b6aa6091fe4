// Text fields on Mesa's headless EGL against the software renderer's frame of the same field,
// for what the GL side does on its own: device-font runs the host draws into coverage
// textures (kept between frames, drawn again when the run changes), and the stencil that
// clips a rotated field with embedded fonts. The test host's device face advances half its
// pixel size per character and paints each run's rectangle, cut to its clip, in the run's
// colour (on the canvas) or as full coverage (into the GL side's coverage buffers).
#include <cmath>
#include <string>

#include "HNCore.h"
#include "HNFontPool.h"
#include "HNTexture.h"
#include "YLDisplayNodeDynamicText.h"
#include "YLElement.h"
#include "display/gl_compare.h"
#include "display/gl_host.h"
#include "display/text_field.h"

using namespace gl_host;

namespace {

using Image = std::vector<uint32_t>; // 0xRRGGBB, top row first

constexpr int kW = GLHost::kWidth, kH = GLHost::kHeight;
// Device text and field rectangles lie on whole pixels: no channel more than 3 apart and no
// pixel more than 1 apart.
constexpr int kTolerance = 3;
constexpr double kNoShare = 0.0;

class GLFieldTest : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        GLHost::get() = GLHost{};
        host.canvasWidth = kW;
        host.canvasHeight = kH;
        host.canvasPixels.assign(size_t(kW) * kH * 4, 0);
        // Device fonts need the older callback table (text extent and text out).
        remakeWithOlderTable();
    }
    YLDisplay& display() const { return player->core->display; }

    // A field of `width` x `height` twips at (x, y) pixels, its text `fontHeight` twips high in
    // green. Font 1 is a device font unless `extraFlags` holds 0x0100 (outlines: "A" a square
    // of 640 em units advancing 1024).
    void start(uint16_t extraFlags, int32_t width, int32_t height, uint16_t fontHeight,
        const std::string& text, int32_t x = 2, int32_t y = 1)
    {
        swfw::Movie m;
        m.version = 8;
        m.width = kW * 20 / stageDivisor;
        m.height = kH * 20 / stageDivisor;
        if (extraFlags & 0x0100)
            m.add(swfw::tag(48, swfw::defineFont2Squares(1, {'A'}, 640, 1024, 1024, 0)));
        else
            m.add(swfw::tag(48, swfw::defineFont2(1, "Mono", {'a'}, true, false, true, 0, 512)));
        m.add(swfw::tag(37,
            swfw::defineEditTextBox(
                2, 1, width, height, fontHeight, 0x008000FF, text, extraFlags)));
        m.add(swfw::tag(26, swfw::placeObject2At(2, 1, x * 20, y * 20))).add(swfw::showFrame());
        m.add(swfw::endTag());
        ASSERT_EQ(open(m.file()), 0);
        ASSERT_EQ(step(0), 0);
        display().setQuality(0);
        display().backgroundRed = display().backgroundGreen = display().backgroundBlue = 255;
        field = findTextField(display().root);
        ASSERT_NE(field, nullptr);
    }
    void setMatrix(const YLMatrix& m)
    {
        field->matrix = m;
        field->setModified();
        display().invalidateAll();
    }
    void draw() { ASSERT_EQ(vzCore_draw(player), 0); }
    Image softwareFrame()
    {
        field->setModified();
        display().invalidateAll();
        draw();
        Image out;
        for (size_t i = 0; i < host.canvasPixels.size(); i += 4)
            out.push_back(uint32_t(host.canvasPixels[i]) | uint32_t(host.canvasPixels[i + 1]) << 8
                | uint32_t(host.canvasPixels[i + 2]) << 16);
        return out;
    }
    ::testing::AssertionResult toGL() { return useGLRenderer(player); }
    Image glFrame()
    {
        const int swaps = GLHost::get().swaps;
        display().invalidateAll();
        draw();
        EXPECT_EQ(GLHost::get().swaps, swaps + 1);
        Image out;
        const std::vector<uint8_t>& shown = GLHost::get().shown;
        for (int y = kH - 1; y >= 0; --y)
            for (int x = 0; x < kW; ++x) {
                const uint8_t* p = &shown[(size_t(y) * kW + size_t(x)) * 4];
                out.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
        return out;
    }
    static uint32_t pixel(const Image& image, int x, int y)
    {
        return image[size_t(y) * kW + size_t(x)];
    }
    // The runs the host drew into coverage buffers since the last call.
    std::vector<TestHost::TextRun> coverageRuns()
    {
        std::vector<TestHost::TextRun> out;
        for (const auto& r : host.textRuns)
            if (r.format == 20)
                out.push_back(r);
        host.textRuns.clear();
        return out;
    }
    std::vector<const HNTextTextureEntry*> entries() const
    {
        std::vector<const HNTextTextureEntry*> out;
        for (const HNTextTextureEntry* e = field->textTextures.head; e != nullptr; e = e->next)
            out.push_back(e);
        return out;
    }

    YLDisplayNodeDynamicText* field = nullptr;
    int stageDivisor = 1; // the stage's size: the surface's divided by it
};

} // namespace

TEST_F(GLFieldTest, DeviceTextRunsBecomeTexturesKeptUntilTheRunChanges)
{
    // 50 x 30 pixels at (2, 1) with border and background, wrapping, 12-pixel text.
    start(0x0800 | 0x0040 | 0x0020, 1000, 600, 240, "hello world ab");
    const YLMatrix placed = field->matrix;
    const Image software = softwareFrame();
    setMatrix(YLMatrix{0x20000, 0, 0, 0x20000, 0, 0});
    const Image scaledSoftware = softwareFrame();
    setMatrix(placed);
    ASSERT_TRUE(toGL());
    host.textRuns.clear();
    const Image gl = glFrame();
    expectFrameLike(gl, software, kW, kH, "gl_device_text", kTolerance, kNoShare);
    EXPECT_EQ(pixel(gl, 6, 8), 0x008000u);   // inside the first run
    EXPECT_EQ(pixel(gl, 2, 8), 0x000000u);   // the border
    EXPECT_EQ(pixel(gl, 60, 40), 0xFFFFFFu); // past the field
    const auto drawn = coverageRuns();
    ASSERT_EQ(drawn.size(), 2u);
    for (const auto& r : drawn) {
        // Each run from its own corner, its buffer one byte a pixel as wide as the run.
        EXPECT_EQ(r.xmin, 0);
        EXPECT_EQ(r.ymin, 0);
        EXPECT_EQ(r.stride, r.xmax);
        EXPECT_EQ(r.ymax, 12);
    }
    const auto first = entries();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]->x, 4);
    EXPECT_EQ(first[0]->y, 3);
    EXPECT_EQ(first[1]->y, 15);

    // Nothing changed: the textures are drawn again without the host.
    const Image again = glFrame();
    expectFrameLike(again, software, kW, kH, "gl_device_text_again", kTolerance, kNoShare);
    EXPECT_TRUE(coverageRuns().empty());
    EXPECT_EQ(entries(), first);
    // The same host handles now naming other faces (a host may give a freed handle to a new
    // font): the runs are drawn anew.
    for (HNFontPoolEntry& font : player->core->fontPool.entries)
        if (font.hostFont != nullptr)
            font.description ^= 1;
    (void)glFrame();
    EXPECT_EQ(coverageRuns().size(), 2u);

    // Scaled by 2: the runs are drawn anew, twice as high.
    setMatrix(YLMatrix{0x20000, 0, 0, 0x20000, 0, 0});
    const Image scaled = glFrame();
    const auto redrawn = coverageRuns();
    ASSERT_FALSE(redrawn.empty());
    EXPECT_EQ(redrawn[0].ymax, 24);
    expectFrameLike(scaled, scaledSoftware, kW, kH, "gl_device_text_scaled", kTolerance, kNoShare);
}

TEST_F(GLFieldTest, ARunWiderThanTheTextureLimitRepeatsTheTexturesLastColumn)
{
    // One 54-pixel run ("hello wor" at 6 pixels a character) over a texture limit of 16: a
    // 16 x 12 texture whose last column (full coverage) fills the rest of the quad.
    start(0, 1200, 400, 240, "hello wor");
    const Image software = softwareFrame();
    ASSERT_TRUE(toGL());
    display().maxTextureSize = 16;
    const Image gl = glFrame();
    expectFrameLike(gl, software, kW, kH, "gl_device_text_limit", kTolerance, kNoShare);
    const auto runs = entries();
    ASSERT_EQ(runs.size(), 1u);
    const HNTexturePiece& piece = runs[0]->texture->pieces[0];
    EXPECT_EQ(piece.width, 16);
    EXPECT_EQ(piece.height, 12);
    EXPECT_EQ(piece.uploadWidth, 54);
    EXPECT_EQ(piece.uploadHeight, 12);
    EXPECT_EQ(pixel(gl, 50, 8), 0x008000u);
}

TEST_F(GLFieldTest, AnEditFieldShowsItsSelectionAndARotatedOneNothing)
{
    // An input field (not read-only) on red with "ab" selected: the white run over the
    // selection's black rectangle (which the host's run covers), the rest of the text in its
    // colour, each run its own texture.
    start(0x0800, 1000, 400, 240, "abcd");
    field->rich.background[0] = 255;
    field->rich.background[1] = field->rich.background[2] = 0;
    HNCoreFocus& focus = player->core->focus;
    focus.focus = field;
    focus.selectionStart = 0;
    focus.selectionEnd = 2;
    const Image software = softwareFrame();
    const YLMatrix placed = field->matrix;
    setMatrix(YLMatrix{0, 0x10000, -0x10000, 0, 40 * 20, 2 * 20}); // a quarter turn
    const Image rotatedSoftware = softwareFrame();
    setMatrix(placed);
    ASSERT_TRUE(toGL());
    const Image gl = glFrame();
    expectFrameLike(gl, software, kW, kH, "gl_device_edit", kTolerance, kNoShare);
    EXPECT_EQ(pixel(gl, 6, 8), 0xFFFFFFu);  // the selected run
    EXPECT_EQ(pixel(gl, 18, 8), 0x008000u); // the run after it
    EXPECT_EQ(pixel(gl, 40, 8), 0xFF0000u); // the background
    EXPECT_EQ(entries().size(), 2u);
    // The selection gone: the runs change colour and are drawn again.
    focus.focus = nullptr;
    host.textRuns.clear();
    const Image plain = glFrame();
    EXPECT_EQ(pixel(plain, 6, 8), 0x008000u);
    EXPECT_FALSE(coverageRuns().empty());

    // A device-font field on its side is not drawn at all, as in software.
    setMatrix(YLMatrix{0, 0x10000, -0x10000, 0, 40 * 20, 2 * 20});
    const Image rotated = glFrame();
    expectFrameLike(rotated, rotatedSoftware, kW, kH, "gl_device_rotated", kTolerance, kNoShare);
    EXPECT_TRUE(coverageRuns().empty());
    EXPECT_EQ(pixel(rotated, 30, 10), 0xFFFFFFu);
}

TEST_F(GLFieldTest, ARotatedEmbeddedFieldIsClippedByTheStencil)
{
    // "AAAA" (10-pixel squares 16 pixels apart) in a 30 x 20 pixel field turned by 45
    // degrees: the glyphs past the field's bounds are cut by the stencil as by the software
    // renderer's mask; the stencil is empty again afterwards. The edges of a turned outline
    // differ between the two, so only the share of differing pixels is held.
    start(0x0100, 600, 400, 320, "AAAA", 0, 0);
    const int32_t r = 46341; // cos 45 degrees in 16.16
    setMatrix(YLMatrix{r, r, -r, r, 24 * 20, 4 * 20});
    const Image software = softwareFrame();
    ASSERT_TRUE(toGL());
    const Image gl = glFrame();
    expectFrameLike(gl, software, kW, kH, "gl_text_rotated", 255, 0.02);
    // The middles of the first two glyphs, and of the third one, outside the field.
    EXPECT_EQ(pixel(gl, 19, 19), 0x008000u);
    EXPECT_EQ(pixel(gl, 31, 31), 0x008000u);
    EXPECT_EQ(pixel(gl, 42, 42), 0xFFFFFFu);
    EXPECT_EQ(player->core->display.raster->stencilDepth, 0);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
}

TEST_F(GLFieldTest, AFieldOnAStageSmallerThanTheSurfaceIsScaledWithIt)
{
    // A 32 x 24 stage on the 64 x 48 surface: the field and its 8-pixel text twice as large
    // in both renderers.
    stageDivisor = 2;
    start(0x0800, 400, 300, 160, "ab c", 1, 1);
    const Image software = softwareFrame();
    ASSERT_TRUE(toGL());
    const Image gl = glFrame();
    expectFrameLike(gl, software, kW, kH, "gl_device_stage", kTolerance, kNoShare);
    EXPECT_EQ(pixel(gl, 2, 10), 0x000000u); // the border, two pixels wide
    EXPECT_EQ(pixel(gl, 3, 10), 0x000000u);
    EXPECT_EQ(pixel(gl, 8, 12), 0x008000u); // the first character
}

TEST_F(GLFieldTest, ReplacedRangesShowAsTheTextSetWhole)
{
    // Ranges reaching the end of the text and ranges inside it: the frame is the software
    // renderer's frame of the resulting text.
    struct Case {
        int32_t start, end;
        std::u16string with;
        std::string result;
    };
    for (const Case& c : {Case{6, 11, u"there", "hello there"}, Case{0, 5, u"jelly", "jelly world"},
             Case{5, 11, u"", "hello"}, Case{2, 4, u"LL", "heLLo world"}}) {
        SCOPED_TRACE(c.result);
        // A new player for every case: each starts on the software renderer.
        TearDown();
        SetUp();
        start(0x0800, 1200, 400, 240, c.result);
        const Image software = softwareFrame();
        ASSERT_TRUE(toGL());
        field->hostSetText("hello world");
        (void)glFrame();
        field->hostReplaceText(c.start, c.end, c.with.data(), uint32_t(c.with.size()));
        const Image gl = glFrame();
        expectFrameLike(gl, software, kW, kH, "gl_device_text_replaced", kTolerance, kNoShare);
    }
}
