// Text fields drawn by the software renderer: embedded-font glyphs as outline edges in the
// text colour with the field's background, border and selection, checked pixel by pixel. The
// font's glyphs are squares standing on the baseline, so every pixel follows from the field's
// bounds, the 2-pixel gutter, the font's ascent and the glyph size.
#include <functional>
#include <string>

#include "HNCore.h"
#include "YLDisplayNodeDynamicText.h"
#include "display_fixture.h"
#include "text_field.h"

namespace {

constexpr uint32_t kGreen = 0xFF008000;
constexpr uint32_t kBlack = 0xFF000000;

class TextDisplayTest : public DisplayTest {
protected:
    void SetUp() override { PlaybackTest::SetUp(); }

    // A 30 x 20 pixel field at (2, 1) pixels showing "A" in green, 16 pixels high (the
    // font's ascent is its em, no descent); "A" is a 10-pixel square advancing 16 pixels.
    void startField(uint16_t extraFlags, int32_t width = 600, const std::string& text = "A")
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
    void redraw()
    {
        field->markModified();
        draw();
    }
    // Every canvas pixel against the expected colour of its position.
    static void expectPixels(const std::function<uint32_t(int, int)>& expected)
    {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(at(x, y), expected(x, y)) << x << "," << y;
    }
    static bool in(int x, int y, int x0, int y0, int x1, int y1)
    {
        return x >= x0 && x < x1 && y >= y0 && y < y1;
    }
    // The glyph: pen at the text area's left (2 + 2 pixels), baseline 2 + 16 pixels below
    // the field's top, 10 pixels wide and high.
    static bool inGlyph(int x, int y) { return in(x, y, 4, 9, 14, 19); }

    YLDisplayNodeDynamicText* field = nullptr;
};

TEST_F(TextDisplayTest, EmbeddedGlyphsAreFilledInTheTextColour)
{
    startField(0);
    expectPixels([](int x, int y) { return inGlyph(x, y) ? kGreen : kWhite; });
}

// A host code page in which "\u00C4" is the byte 0x8E; other units below 0x80 stay as they are.
static int32_t codePage437(
    void*, const char16_t* text, int32_t length, char* out, int32_t* outLength)
{
    for (int32_t i = 0; i < length; ++i)
        out[i] = text[i] == u'\u00C4' ? '\x8E' : text[i] < 0x80 ? char(text[i]) : '?';
    *outLength = length;
    return 1;
}

TEST_F(TextDisplayTest, EmbeddedFontsAreLookedUpByTheHostCodePageCodeOutsideUTF8)
{
    // The font's only glyph has the code 0x8E, the code page's code of the field's "\u00C4":
    // with the player's strings in the host code page the glyph is found and drawn (the same
    // square as "A" elsewhere); with UTF-8 strings the code is 0xC4, which the font has not.
    swfw::Movie m;
    m.width = kWidth * 20;
    m.height = kHeight * 20;
    m.add(swfw::tag(48, swfw::defineFont2Squares(1, {0x8E}, 640, 1024, 1024, 0)));
    m.add(swfw::tag(
        37, swfw::defineEditTextBox(2, 1, 600, 400, 320, 0x008000FF, "\xC3\x84", 0x0100)));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 40, 20))).add(swfw::showFrame());
    m.add(swfw::endTag());
    start(m.file());
    field = findTextField(display().root);
    ASSERT_NE(field, nullptr);
    player->host.unicode.UTF16ToNative = codePage437;
    // The strings' encoding follows the content's version; the code-page switch of System
    // changes nothing here.
    const uint8_t utf8 = player->vm.utf8Strings;
    for (const uint8_t codePage : {0, 1, 0}) {
        player->vm.utf8Strings = codePage ? 0 : 1;
        player->useCodepage = codePage ? 0 : 1;
        fillAll(kWhite);
        redraw();
        expectPixels([&](int x, int y) { return codePage && inGlyph(x, y) ? kGreen : kWhite; });
    }
    player->vm.utf8Strings = utf8;
    player->useCodepage = 0;
}

TEST_F(TextDisplayTest, FieldUnderTheHostsOwnEditorIsLeftToIt)
{
    startField(0x0800);
    HNCore* core = player->core;
    core->focus.inputField = field;
    core->hostEditsText = 1;
    fillAll(kWhite);
    redraw();
    expectPixels([](int, int) { return kWhite; });
    core->hostEditsText = 0;
    redraw();
    EXPECT_EQ(at(5, 12), kGreen);
    core->focus.inputField = nullptr;
}

TEST_F(TextDisplayTest, GlyphsAreClippedToTheFieldsBounds)
{
    // A 25-pixel field (2..26): the second glyph starts at 2 + 2 + 16 pixels and is cut at
    // the field's right edge.
    startField(0, 500, "AA");
    expectPixels(
        [](int x, int y) { return inGlyph(x, y) || in(x, y, 20, 9, 27, 19) ? kGreen : kWhite; });
}

TEST_F(TextDisplayTest, BackgroundAndBorderFrameTheField)
{
    startField(0x0800);
    field->rich.background[0] = 255;
    field->rich.background[1] = field->rich.background[2] = 0;
    field->rich.border[2] = 255;
    redraw();
    // The field covers pixels 2..31 by 1..20: a one-pixel blue frame inside its bounds, red
    // within, the glyph on top.
    expectPixels([](int x, int y) {
        if (!in(x, y, 2, 1, 32, 21))
            return kWhite;
        if (x == 2 || x == 31 || y == 1 || y == 20)
            return kBlue;
        return inGlyph(x, y) ? kGreen : kRed;
    });
}

TEST_F(TextDisplayTest, SelectionIsBlackWithWhiteGlyphs)
{
    startField(0);
    HNCoreFocus& focus = player->core->focus;
    focus.focus = field;
    focus.selectionStart = 1;
    focus.selectionEnd = 0; // either order
    redraw();
    // From the pen over the advance (16 pixels), from the line top (1 + 2) down the line
    // height (16 pixels).
    expectPixels([](int x, int y) {
        if (inGlyph(x, y))
            return kWhite;
        return in(x, y, 4, 3, 20, 19) ? kBlack : kWhite;
    });
    focus.focus = nullptr;
}

TEST_F(TextDisplayTest, DeviceTextKeepsTheMasksOfWhatIsDrawnAfterIt)
{
    // A group holding a device-font field and, above it, a red shape over the whole canvas;
    // the group is clipped by a scroll rectangle or a script mask. The host's text flushes the
    // raster, and the red drawn after it is still clipped.
    startField(0);
    RectShape none(950, {}, {0, 0, 0, 0});
    RectShape red(951, {tw(0, 0, 40, 30)}, {255, 0, 0, 255});
    RectShape top(952, {tw(0, 0, 40, 10)}, {0, 0, 255, 255});
    YLElement* element = field->element;
    YLDisplay::removeObjectForce(&display(), field);
    for (const bool scroll : {true, false}) {
        YLDisplayNode* group = place(&none, 10);
        ASSERT_NE(group, nullptr);
        auto* text = static_cast<YLDisplayNodeDynamicText*>(place(element, 1, 0, 0, 0, group));
        ASSERT_NE(text, nullptr);
        text->rich.flags &= ~kRTEmbeddedFonts;
        ASSERT_NE(place(&red, 2, 0, 0, 0, group), nullptr);
        YLDisplayNode* mask = nullptr;
        if (scroll) {
            group->getSupplement()->scrollRect = tw(0, 0, 20, 30);
            group->transformFlags |= kHNNodeScrollRect;
        } else {
            mask = place(&top, 11);
            group->maskNode = mask;
            mask->maskedNode = group;
        }
        group->setModified();
        display().invalidateAll();
        draw();
        expectPixels([scroll](int x, int y) { return (scroll ? x < 20 : y < 10) ? kRed : kWhite; });
        if (mask != nullptr) {
            group->maskNode = nullptr;
            mask->maskedNode = nullptr;
            YLDisplay::removeObjectForce(&display(), mask);
        }
        YLDisplay::removeObjectForce(&display(), group);
    }
}

} // namespace
