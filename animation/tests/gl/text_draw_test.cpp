// Text on Mesa's headless EGL. Text fields with embedded fonts against the software
// renderer's frame of the same field: the glyph outlines as GL shapes in the run colour, the
// background, border and selection rectangles, and the field's clip as the scissor. Static
// text against the software renderer's frame and against pixels worked by hand. The font's
// glyphs are squares standing on the baseline, so the pixels checked by hand follow from the
// bounds, the pen positions and the glyph size.
#include <string>

#include "HNCore.h"
#include "YLDisplayNodeDynamicText.h"
#include "YLElement.h"
#include "display/display_fixture.h"
#include "display/gl_compare.h"
#include "display/gl_host.h"
#include "display/text_field.h"

using namespace gl_host;

namespace {

using Image = std::vector<uint32_t>; // 0xRRGGBB, top row first

// No channel more than 3 apart, and at most 5% of the pixels more than one apart: the
// tessellated glyph edges and the rasterizer's coverage differ only along the outlines.
constexpr int kTolerance = 3;
constexpr double kShare = 0.05;

class GLTextTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        GLHost::get() = GLHost{};
        GLHost::get().width = kWidth;
        GLHost::get().height = kHeight;
    }

    // A field of `width` twips by 20 pixels at (2, 1) pixels showing `text` in green, 16
    // pixels high; "A" is a 10-pixel square advancing 16 pixels, "B" a 6-pixel one.
    void startField(uint16_t extraFlags, int32_t width, const std::string& text)
    {
        swfw::Movie m;
        m.width = kWidth * 20;
        m.height = kHeight * 20;
        m.add(swfw::tag(48, swfw::defineFont2Squares(1, {'A'}, 640, 1024, 1024, 0)));
        m.add(swfw::tag(37,
            swfw::defineEditTextBox(2, 1, width, 400, 320, 0x008000FF, text, 0x0100 | extraFlags)));
        m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 40, 20))).add(swfw::showFrame());
        m.add(swfw::endTag());
        start(m.file());
        field = findTextField(display().root);
        ASSERT_NE(field, nullptr);
    }
    static Image softwareImage()
    {
        Image out;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                out.push_back(at(x, y) & 0xFFFFFF);
        return out;
    }
    static Image glImage() { return shownImage(); }
    ::testing::AssertionResult toGL() { return useGLRenderer(player); }
    // The field drawn in software, then on GL; both frames compared, the GL one kept.
    Image expectLikeSoftware(const std::string& name)
    {
        field->markModified();
        display().invalidateAll();
        draw();
        const Image software = softwareImage();
        EXPECT_TRUE(toGL());
        const int swaps = GLHost::get().swaps;
        field->markModified();
        draw();
        EXPECT_EQ(GLHost::get().swaps, swaps + 1);
        const Image gl = glImage();
        expectFrameLike(gl, software, kWidth, kHeight, name, kTolerance, kShare);
        return gl;
    }
    static uint32_t pixel(const Image& image, int x, int y)
    {
        return image[size_t(y) * kWidth + size_t(x)];
    }

    YLDisplayNodeDynamicText* field = nullptr;
};

} // namespace

TEST_F(GLTextTest, GlyphsBackgroundAndBorderAsInSoftwareClippedToTheField)
{
    // A 25-pixel field (2..26) with "AA": the second glyph starts at 2 + 2 + 16 pixels and is
    // cut at the field's right edge by the scissor.
    startField(0x0800, 500, "AA");
    field->rich.background[0] = 255;
    field->rich.background[1] = field->rich.background[2] = 0;
    field->rich.border[2] = 255;
    const Image gl = expectLikeSoftware("gl_text_field");
    EXPECT_EQ(pixel(gl, 5, 12), 0x008000u);  // the first glyph
    EXPECT_EQ(pixel(gl, 24, 12), 0x008000u); // the second, inside the field
    EXPECT_EQ(pixel(gl, 28, 12), 0xFFFFFFu); // past the field's edge
    EXPECT_EQ(pixel(gl, 2, 10), 0x0000FFu);  // the border, inside the bounds
    EXPECT_EQ(pixel(gl, 16, 5), 0xFF0000u);  // the background
    EXPECT_EQ(pixel(gl, 1, 10), 0xFFFFFFu);
}

TEST_F(GLTextTest, ASelectedGlyphIsRecolouredWithoutANewTessellation)
{
    startField(0, 600, "A");
    Image gl = expectLikeSoftware("gl_text_plain");
    EXPECT_EQ(pixel(gl, 5, 12), 0x008000u);
    auto* font = static_cast<YLElementFont*>(field->rich.defaultChar.fontHandle);
    ASSERT_NE(font, nullptr);
    const uint16_t index = font->findGlyphIndexForCode('A');
    ASSERT_LT(index, font->glyphCount);
    ASSERT_NE(font->glyphs[index].glSet, nullptr);
    const VZGLShapeListSet& set = *font->glyphs[index].glSet;
    ASSERT_TRUE(set.analyzed);
    const VZGLShape* geometry = set.order.head;
    ASSERT_NE(geometry, nullptr);

    // Selected: a black rectangle over the advance and line height, the glyph white on it.
    HNCoreFocus& focus = player->core->focus;
    focus.focus = field;
    focus.selectionStart = 0;
    focus.selectionEnd = 1;
    field->markModified();
    draw();
    gl = glImage();
    EXPECT_EQ(set.order.head, geometry);
    EXPECT_EQ(pixel(gl, 5, 12), 0xFFFFFFu);
    EXPECT_EQ(pixel(gl, 16, 12), 0x000000u);
    EXPECT_EQ(pixel(gl, 5, 5), 0x000000u);
    EXPECT_EQ(pixel(gl, 22, 12), 0xFFFFFFu);
    focus.focus = nullptr;
}

TEST_F(GLTextTest, StaticTextRecordsKeepTheirFontAndHeightAndShareTheGlyphGeometry)
{
    // Two records of glyph 0 (a 640-unit square, 10 pixels at a height of 16 pixels): the
    // first sets font, red, x = 2 and y = 20 pixels; the second only blue and x = 20 pixels,
    // so it goes on with the first one's font and height.
    swfw::ByteWriter t;
    t.u16(3).raw(swfw::rect(0, 800, 0, 600)).raw(swfw::matrixTranslate(0, 0)).u8(8).u8(12);
    t.u8(0x80 | 0x08 | 0x04 | 0x02 | 0x01).u16(1).u8(255).u8(0).u8(0).u16(40).u16(400).u16(320);
    t.u8(1).u8(0).u8(0x14).u8(0x00); // glyph 0, advance 320 (12 bits), padded
    t.u8(0x80 | 0x04 | 0x01).u8(0).u8(0).u8(255).u16(400);
    t.u8(1).u8(0).u8(0x14).u8(0x00);
    t.u8(0);
    swfw::Movie m;
    m.width = kWidth * 20;
    m.height = kHeight * 20;
    m.add(swfw::tag(48, swfw::defineFont2Squares(1, {'A'}, 640, 1024, 1024, 0)));
    m.add(swfw::tag(11, t.bytes)).add(swfw::tag(26, swfw::placeObject2(3, 1)));
    m.add(swfw::showFrame()).add(swfw::endTag());
    start(m.file());
    // The software renderer draws the same glyphs; its frame is the reference of the GL one.
    display().invalidateAll();
    draw();
    const Image software = softwareImage();
    EXPECT_EQ(pixel(software, 3, 11), 0xFF0000u);
    EXPECT_EQ(pixel(software, 28, 18), 0x0000FFu);
    EXPECT_EQ(pixel(software, 13, 15), 0xFFFFFFu);
    ASSERT_TRUE(toGL());
    display().invalidateAll();
    draw();
    const Image gl = glImage();
    expectFrameLike(gl, software, kWidth, kHeight, "gl_static_text", kTolerance, kShare);
    EXPECT_EQ(pixel(gl, 3, 11), 0xFF0000u);
    EXPECT_EQ(pixel(gl, 10, 18), 0xFF0000u);
    EXPECT_EQ(pixel(gl, 21, 11), 0x0000FFu);
    EXPECT_EQ(pixel(gl, 28, 18), 0x0000FFu);
    for (const auto& [x, y] : {std::pair{1, 15}, {13, 15}, {5, 9}, {5, 20}, {30, 15}})
        EXPECT_EQ(pixel(gl, x, y), 0xFFFFFFu) << x << "," << y;
    // One tessellation for both records.
    YLDisplayNode* n = display().root;
    while (n != nullptr && (n->element == nullptr || n->element->kind != kYLElementStaticText))
        n = n->firstChild;
    ASSERT_NE(n, nullptr);
    const YLElementFont* font = static_cast<YLElementStaticText*>(n->element)->records->font;
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->glyphs[0].renderReferences, 1);
}
