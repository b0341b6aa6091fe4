// Text field nodes in a playing movie: what a frame draws for them, a press that starts host
// text input and sets the caret under the pointer, fields that keep no caret, and the text
// corner the position queries answer.
#include <functional>

#include <gtest/gtest.h>

#include "HNView.h"
#include "YLDisplayNodeDynamicText.h"
#include "playback_fixture.h"

namespace {

using swfw::Bytes;

class LinkTest : public PlaybackTest {
protected:
    // The calls queued for nodes, without the focus notifications.
    std::vector<ScriptEvent> calls() const
    {
        std::vector<ScriptEvent> out;
        for (const ScriptEvent& e : forNodes())
            if (e.kind == kHNQueueCall && e.name.rfind("on", 0) != 0)
                out.push_back(e);
        return out;
    }
};
using swfw::tag;

// Font 1 "Mono": every glyph 512 of 1024 units, 6 pixels at 12 points.
Bytes fieldMovie(uint16_t extraFlags, int32_t x = 0)
{
    std::vector<uint16_t> codes{' '};
    for (uint16_t c = 'a'; c <= 'z'; ++c)
        codes.push_back(c);
    return movieOfFrames({{tag(26, swfw::placeObject2At(2, 1, x, 0))}}, 8, 20 << 8,
        {tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512)),
            tag(37,
                swfw::defineEditTextWith(
                    2, 1, "hello", static_cast<uint16_t>(0x0100 | extraFlags)))});
}

TEST_F(PlaybackTest, PressOnAnInputFieldStartsHostInputWithTheCaretUnderThePointer)
{
    ASSERT_EQ(open(fieldMovie(0)), 0);
    ASSERT_EQ(step(0), 0);
    const std::vector<HNDrawItem> items = drawList();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_STREQ(items[0].text, "hello");
    EXPECT_EQ(items[0].kind, kYLElementDynamicText);

    // The text starts 2 pixels in; the press lands 4 pixels into the third glyph, past its
    // middle: the caret goes after it.
    host.textInputAnswer = 1; // the host edits in place
    EXPECT_EQ(hn_player_mouse_press(player, 2 + 2 * 6 + 4, 5), 0);
    ASSERT_EQ(host.inputBegins.size(), 1u);
    EXPECT_EQ(host.inputBegins[0], "hello");
    HNCoreFocus& focus = player->core->focus;
    EXPECT_EQ(focus.inputField, child(rootClip(), 1));
    EXPECT_EQ(focus.focus, child(rootClip(), 1));
    EXPECT_EQ(focus.selectionStart, 3);
    EXPECT_EQ(focus.selectionEnd, 3);
    EXPECT_EQ(player->core->hostEditsText, 1);
    // The host is handed the caret the press set.
    EXPECT_EQ(host.selections, (std::vector<std::pair<int32_t, int32_t>>{{3, 3}}));
    // Dragging keeps the start and moves the end with the next frame, and the host hears it.
    EXPECT_EQ(hn_player_mouse_move(player, 2 + 5 * 6, 5), 0);
    ASSERT_EQ(step(50), 0);
    EXPECT_EQ(focus.selectionStart, 3);
    EXPECT_EQ(focus.selectionEnd, 5);
    ASSERT_FALSE(host.selections.empty());
    EXPECT_EQ(host.selections.back(), (std::pair<int32_t, int32_t>{3, 5}));
}

// A field the host edits takes a selection only when the host's editor does: a refused range
// leaves the field's selection as it was, from a press and from Selection.setSelection.
TEST_F(PlaybackTest, HostEditorRefusingASelectionLeavesTheFieldsSelection)
{
    for (const int32_t answer : {1, 0}) {
        ASSERT_EQ(open(fieldMovie(0)), 0);
        ASSERT_EQ(step(0), 0);
        host.textInputAnswer = 1; // the host edits in place
        host.selectionAnswer = answer;
        host.selections.clear();
        HNCoreFocus& focus = player->core->focus;
        // Beginning input puts the caret at the start; a refused range leaves it there.
        const std::pair<int32_t, int32_t> before{0, 0};
        EXPECT_EQ(hn_player_mouse_press(player, 2 + 2 * 6 + 4, 5), 0);
        ASSERT_EQ(focus.inputField, child(rootClip(), 1));
        const std::pair<int32_t, int32_t> pressed{focus.selectionStart, focus.selectionEnd};
        EXPECT_EQ(pressed, answer != 0 ? std::make_pair(3, 3) : before) << answer;
        EXPECT_EQ(focus.setSelection(4, 1), answer) << answer;
        const std::pair<int32_t, int32_t> set{focus.selectionStart, focus.selectionEnd};
        EXPECT_EQ(set, answer != 0 ? std::make_pair(4, 1) : before) << answer;
        // The host was asked both times, the range in order.
        EXPECT_EQ(host.selections, (std::vector<std::pair<int32_t, int32_t>>{{3, 3}, {1, 4}}))
            << answer;
        hn_player_close(player);
    }
}

TEST_F(PlaybackTest, ArrowKeysMoveTheCaretOfAFieldTheHostEdits)
{
    ASSERT_EQ(open(fieldMovie(0)), 0);
    ASSERT_EQ(step(0), 0);
    host.textInputAnswer = 1; // the host edits in place
    EXPECT_EQ(hn_player_mouse_press(player, 2 + 2 * 6 + 4, 5), 0);
    EXPECT_EQ(hn_player_mouse_release(player, 2 + 2 * 6 + 4, 5), 0);
    ASSERT_EQ(step(50), 0);
    HNCoreFocus& focus = player->core->focus;
    ASSERT_EQ(focus.selectionEnd, 3);
    struct Press {
        int32_t key;
        uint16_t caret;
        bool told; // the host hears the new caret
    };
    // Left and right move the caret by one within the text's five characters and tell the
    // host; other keys leave it.
    const Press presses[] = {{1, 2, true}, {1, 1, true}, {2, 2, true}, {'a', 2, false},
        {1, 1, true}, {1, 0, true}, {1, 0, false}};
    for (const Press& p : presses) {
        host.selections.clear();
        EXPECT_GE(hn_player_key_down(player, p.key), 0);
        ASSERT_EQ(step(50), 0);
        EXPECT_GE(hn_player_key_up(player, p.key), 0);
        ASSERT_EQ(step(50), 0);
        EXPECT_EQ(focus.selectionStart, p.caret) << p.key;
        EXPECT_EQ(focus.selectionEnd, p.caret) << p.key;
        if (p.told)
            EXPECT_EQ(host.selections,
                (std::vector<std::pair<int32_t, int32_t>>{{int32_t{p.caret}, int32_t{p.caret}}}))
                << p.key;
        else
            EXPECT_TRUE(host.selections.empty()) << p.key;
    }
}

TEST_F(PlaybackTest, FieldsWithoutSelectionTakeInputButNoCaret)
{
    ASSERT_EQ(open(fieldMovie(0x1000)), 0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(hn_player_mouse_press(player, 20, 5), 0);
    EXPECT_EQ(host.inputBegins.size(), 1u);
    EXPECT_EQ(player->core->focus.selectionStart, 0xFFFF);
    // A host that refuses input leaves the field without it.
    hn_player_close(player);
    host.textInputAnswer = -1;
    ASSERT_EQ(open(fieldMovie(0)), 0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(hn_player_mouse_press(player, 20, 5), 0);
    EXPECT_EQ(player->core->focus.inputField, nullptr);
}

TEST_F(PlaybackTest, RemovingTheFieldUnderHostInputEndsTheInput)
{
    // The field placed in the first frame is removed by the second.
    std::vector<uint16_t> codes{' '};
    for (uint16_t c = 'a'; c <= 'z'; ++c)
        codes.push_back(c);
    ASSERT_EQ(open(movieOfFrames(
                  {{tag(26, swfw::placeObject2At(2, 1, 0, 0))}, {tag(28, swfw::removeObject2(1))}},
                  8, 20 << 8,
                  {tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512)),
                      tag(37, swfw::defineEditTextWith(2, 1, "hello", 0x0100))})),
        0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(hn_player_mouse_press(player, 20, 5), 0);
    EXPECT_EQ(hn_player_mouse_release(player, 20, 5), 0);
    ASSERT_EQ(host.inputBegins.size(), 1u);
    ASSERT_NE(player->core->focus.inputField, nullptr);
    EXPECT_TRUE(host.inputEnds.empty());
    ASSERT_EQ(step(50), 0); // the next frame, at 20 frames per second
    ASSERT_EQ(hn_player_get_main_current_frame(player), 1);
    EXPECT_EQ(player->core->focus.inputField, nullptr);
    EXPECT_EQ(host.inputEnds, std::vector<int32_t>{1});
}

TEST_F(PlaybackTest, HostInputGetsTheTextColourThroughTheFieldsColourTransform)
{
    // The field's text is black; the node's transform adds to each channel.
    ASSERT_EQ(open(fieldMovie(0)), 0);
    ASSERT_EQ(step(0), 0);
    YLDisplayNode* field = child(rootClip(), 1);
    ASSERT_NE(field, nullptr);
    field->cxform = YLCxform{2, 256, 256, 256, 256, 200, 16, 8, 0};
    host.textInputAnswer = 1;
    EXPECT_EQ(hn_player_mouse_press(player, 20, 5), 0);
    EXPECT_EQ(host.inputColours, std::vector<uint32_t>{200u | 16u << 8 | 8u << 16});
}

TEST_F(PlaybackTest, ReadOnlyFieldsStartNoInput)
{
    ASSERT_EQ(open(fieldMovie(0x0008)), 0);
    ASSERT_EQ(step(0), 0);
    EXPECT_EQ(hn_player_mouse_press(player, 20, 5), 0);
    EXPECT_TRUE(host.inputBegins.empty());
    EXPECT_EQ(player->core->focus.selectionEnd, 3);
    // The caret of a read-only field stays the runtime's own.
    EXPECT_TRUE(host.selections.empty());
}

TEST_F(LinkTest, ReleaseOverALinkQueuesTheTimelineFunction)
{
    std::vector<uint16_t> codes{' '};
    for (uint16_t c = 'a'; c <= 'z'; ++c)
        codes.push_back(c);
    const std::string html
        = "<a href=\"asfunction:go,7\">link</a> <a href=\"asfunction:stop\">x</a>";
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(2, 1, 0, 0))}}, 8, 20 << 8,
                  {tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512)),
                      tag(37, swfw::defineEditTextWith(2, 1, html, 0x0100 | 0x0200 | 0x0008))})),
        0);
    ASSERT_EQ(step(0), 0);
    struct Click {
        int32_t x;
        const char* name;
        const char* argument;
    };
    const Click clicks[] = {{10, "go", "7"}, {34, "stop", ""}};
    for (const Click& c : clicks) {
        script.clear();
        EXPECT_EQ(hn_player_mouse_press(player, c.x, 5), 0);
        EXPECT_EQ(hn_player_mouse_release(player, c.x, 5), 0);
        const std::vector<ScriptEvent> work = calls();
        ASSERT_EQ(work.size(), 1u) << c.name;
        EXPECT_EQ(work[0].kind, kHNQueueCall);
        EXPECT_EQ(work[0].name, c.name);
        EXPECT_EQ(work[0].argument, c.argument);
        EXPECT_EQ(work[0].depth, 0); // the level's timeline
    }
    // Between the links: nothing.
    script.clear();
    EXPECT_EQ(hn_player_mouse_press(player, 29, 5), 0);
    EXPECT_EQ(hn_player_mouse_release(player, 29, 5), 0);
    EXPECT_TRUE(calls().empty());
}

std::vector<HNTextItem> textItems(HNPlayer* player, uint8_t kind)
{
    const HNTextItem* items = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(hn_player_get_text_draw_list(player, &items, &count), 0);
    std::vector<HNTextItem> out;
    for (uint32_t i = 0; i < count; ++i)
        if (items[i].kind == kind)
            out.push_back(items[i]);
    return out;
}

// Underlines stop at the right margin: a line is drawn only for a pen left of the text
// area's right edge less the margin, and cut there.
TEST_F(PlaybackTest, UnderlinesStopAtTheRightMargin)
{
    ASSERT_EQ(open(fieldMovie(0)), 0);
    ASSERT_EQ(step(0), 0);
    auto* field = static_cast<YLDisplayNodeDynamicText*>(child(rootClip(), 1));
    ASSERT_NE(field, nullptr);
    YLRichEdit& rich = field->rich;
    rich.defaultChar.style |= kCFUnderline;
    for (uint32_t i = 0; i < rich.charCount; ++i)
        rich.charFormats[i].style |= kCFUnderline;
    // The text area ends 98 pixels in; 80 pixels of right margin leave its first 18.
    rich.defaultPara.rightMargin = 80 * 20;
    for (uint32_t i = 0; i < rich.paraCount; ++i)
        rich.paraFormats[i].rightMargin = 80 * 20;
    rich.invalidateCharFormats();
    field->resetRenderData(0);
    field->setModified();
    ASSERT_EQ(step(50), 0);
    // The field's border is a line item too (its rectangle); the underlines are flat.
    std::vector<HNTextItem> lines;
    for (const HNTextItem& item : textItems(player, kHNTextLine))
        if (item.y == item.y2)
            lines.push_back(item);
    ASSERT_EQ(lines.size(), 3u) << "h, e and the first l start left of 18 pixels";
    EXPECT_EQ(lines[0].x, 2);
    EXPECT_EQ(lines[0].x2, 8);
    EXPECT_EQ(lines[2].x, 14);
    EXPECT_EQ(lines[2].x2, 18);
}

TEST_F(PlaybackTest, FieldsDrawGlyphsCaretAndSelection)
{
    ASSERT_EQ(open(fieldMovie(0)), 0);
    ASSERT_EQ(step(0), 0);
    // Glyphs on the baseline (40 + 211 twips down), 6 pixels apart from 2 pixels in.
    std::vector<HNTextItem> glyphs = textItems(player, kHNTextGlyph);
    ASSERT_EQ(glyphs.size(), 5u);
    const char16_t* text = u"hello";
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(glyphs[i].code, text[i]);
        EXPECT_EQ(glyphs[i].x, static_cast<int32_t>(2 + 6 * i));
        EXPECT_EQ(glyphs[i].y, 13); // 12.55 pixels, rounded
        EXPECT_EQ(glyphs[i].red, 0);
    }
    EXPECT_EQ(textItems(player, kHNTextRect).size(), 1u); // the background
    EXPECT_TRUE(textItems(player, kHNTextCaret).empty());

    // Pressed between "e" and "l": the caret shows there with the next frame.
    EXPECT_EQ(hn_player_mouse_press(player, 16, 5), 0);
    ASSERT_EQ(step(50), 0);
    std::vector<HNTextItem> carets = textItems(player, kHNTextCaret);
    ASSERT_EQ(carets.size(), 1u);
    EXPECT_EQ(carets[0].x, 14);
    EXPECT_EQ(carets[0].y, 2);

    // Dragged over "ll": black rectangles behind white glyphs, no caret.
    EXPECT_EQ(hn_player_mouse_move(player, 28, 5), 0);
    ASSERT_EQ(step(50), 0);
    EXPECT_EQ(player->core->focus.selectionEnd, 4);
    ASSERT_EQ(step(50), 0);
    glyphs = textItems(player, kHNTextGlyph);
    ASSERT_EQ(glyphs.size(), 5u);
    EXPECT_EQ(glyphs[1].red, 0);
    EXPECT_EQ(glyphs[2].red, 255);
    EXPECT_EQ(glyphs[3].red, 255);
    EXPECT_EQ(glyphs[4].red, 0);
    const std::vector<HNTextItem> rects = textItems(player, kHNTextRect);
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[1].x, 14);
    EXPECT_EQ(rects[2].x2, 26);
    EXPECT_TRUE(textItems(player, kHNTextCaret).empty());
}

// A field without text puts its caret where an empty line would start: after the left
// margin, the block indent and the indent, or at the right edge less the right margin when it
// is right aligned.
TEST_F(PlaybackTest, TheCaretOfAFieldWithoutTextStartsItsEmptyLine)
{
    std::vector<uint16_t> codes{' '};
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(2, 1, 0, 0))}}, 8, 20 << 8,
                  {tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512)),
                      tag(37, swfw::defineEditTextWith(2, 1, "", 0x0100))})),
        0);
    ASSERT_EQ(step(0), 0);
    auto* field = static_cast<YLDisplayNodeDynamicText*>(child(rootClip(), 1));
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->rich.paraListCount, 0);
    field->rich.defaultPara.leftMargin = 3 * 20;
    field->rich.defaultPara.blockIndent = 4 * 20;
    field->rich.defaultPara.indent = 5 * 20;
    EXPECT_EQ(hn_player_mouse_press(player, 50, 5), 0);
    ASSERT_EQ(step(50), 0);
    std::vector<HNTextItem> carets = textItems(player, kHNTextCaret);
    ASSERT_EQ(carets.size(), 1u);
    EXPECT_EQ(carets[0].x, 2 + 3 + 4 + 5);
    // Right aligned: 98 pixels less 10 of right margin.
    field->rich.defaultPara.align = 1;
    field->rich.defaultPara.rightMargin = 10 * 20;
    field->resetRenderData(0);
    field->setModified();
    ASSERT_EQ(step(50), 0);
    carets = textItems(player, kHNTextCaret);
    ASSERT_EQ(carets.size(), 1u);
    EXPECT_EQ(carets[0].x, 88);
}

TEST_F(PlaybackTest, BottomAndCentreAlignmentMoveTheTextDown)
{
    // One line of 211 + 47 twips in a text area 320 twips tall leaves 62 twips: bottom
    // alignment moves the baseline down by all of them, centring by one whole pixel.
    ASSERT_EQ(open(fieldMovie(0)), 0);
    ASSERT_EQ(step(0), 0);
    auto* field = static_cast<YLDisplayNodeDynamicText*>(child(rootClip(), 1));
    ASSERT_NE(field, nullptr);
    struct Case {
        uint8_t align;
        int32_t y; // the glyphs' baseline in pixels
    } cases[] = {{1, 16}, {2, 14}, {0, 13}};
    for (const Case& c : cases) {
        field->rich.verticalAlign = c.align;
        field->setModified();
        ASSERT_EQ(step(50), 0);
        const std::vector<HNTextItem> glyphs = textItems(player, kHNTextGlyph);
        ASSERT_EQ(glyphs.size(), 5u);
        for (const HNTextItem& g : glyphs)
            EXPECT_EQ(g.y, c.y) << int{c.align};
    }
}

TEST_F(PlaybackTest, AFocusedInputFieldIsDarkenedUntilTheHostEditsIt)
{
    ASSERT_EQ(open(fieldMovie(0)), 0);
    ASSERT_EQ(step(0), 0);
    YLDisplayNode* field = child(rootClip(), 1);
    ASSERT_NE(field, nullptr);
    player->core->focus.setKeyboardFocus(field, true);
    ASSERT_EQ(player->core->focus.focusMark, 2);
    ASSERT_EQ(step(50), 0);
    // The background, then the field's bounds in black at alpha 50.
    std::vector<HNTextItem> rects = textItems(player, kHNTextRect);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[1].alpha, 50);
    EXPECT_EQ(rects[1].red + rects[1].green + rects[1].blue, 0);
    EXPECT_EQ(rects[1].x, 0);
    EXPECT_EQ(rects[1].x2, 100);
    // Once the host edits it the mark goes.
    host.textInputAnswer = 1;
    EXPECT_EQ(hn_player_mouse_press(player, 20, 5), 0);
    ASSERT_EQ(step(50), 0);
    rects = textItems(player, kHNTextRect);
    ASSERT_FALSE(rects.empty());
    for (const HNTextItem& r : rects)
        EXPECT_NE(r.alpha, 50);
}

TEST_F(PlaybackTest, ClipMethodsEndAWideLineWithTheirMarker)
{
    // 20 glyphs of 120 twips in a text area from 40 to 1960 twips; the markers are as wide.
    std::vector<uint16_t> codes;
    for (uint16_t c = 'a'; c <= 'z'; ++c)
        codes.push_back(c);
    codes.insert(codes.end(), {0x2025, 0x2026});
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(2, 1, 0, 0))}}, 8, 20 << 8,
                  {tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512)),
                      tag(37, swfw::defineEditTextWith(2, 1, "abcdefghijklmnopqrst", 0x0100))})),
        0);
    ASSERT_EQ(step(0), 0);
    auto* field = static_cast<YLDisplayNodeDynamicText*>(child(rootClip(), 1));
    ASSERT_NE(field, nullptr);
    struct Case {
        uint8_t method;
        size_t glyphs;   // letters drawn
        uint16_t marker; // 0: none
    };
    // Without a clip method drawing stops at the first pen past the right edge (char 17 at
    // 2080 twips); with one, the first letter that does not fit together with the marker
    // ends the line: char 16 for method 1 (no marker), char 15 at 1840 for the others.
    const Case cases[] = {{0, 17, 0}, {1, 16, 0}, {2, 15, 0x2025}, {3, 15, 0x2026}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        field->rich.clipMethod = c.method;
        ASSERT_EQ(hn_player_redraw_all(player), 0);
        const std::vector<HNTextItem> glyphs = textItems(player, kHNTextGlyph);
        ASSERT_EQ(glyphs.size(), c.glyphs + (c.marker != 0 ? 1 : 0));
        EXPECT_EQ(glyphs[c.glyphs - 1].code, u'a' + c.glyphs - 1);
        if (c.marker != 0) {
            EXPECT_EQ(glyphs.back().code, c.marker);
            EXPECT_EQ(glyphs.back().x, 92); // 1840 twips
            EXPECT_EQ(glyphs.back().y, glyphs[0].y);
        }
    }
    // A clipped field does not scroll sideways; an unclipped one does.
    field->rich.hscroll = 12;
    for (uint8_t method : {0, 3}) {
        field->rich.clipMethod = method;
        ASSERT_EQ(hn_player_redraw_all(player), 0);
        const std::vector<HNTextItem> glyphs = textItems(player, kHNTextGlyph);
        ASSERT_FALSE(glyphs.empty());
        EXPECT_EQ(glyphs[0].x, method == 0 ? 2 - 12 : 2) << static_cast<int>(method);
    }
}

TEST_F(PlaybackTest, AWrappedLineWhoseNextLineDoesNotFitEndsWithTheMarker)
{
    std::vector<uint16_t> codes{' '};
    for (uint16_t c = 'a'; c <= 'z'; ++c)
        codes.push_back(c);
    codes.push_back(0x2026);
    // Word wrap and multiline: lines of 16 and 10 letters 258 twips high, the second starting
    // inside the 320-twip text area but not fitting it.
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(2, 1, 0, 0))}}, 8, 20 << 8,
                  {tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512)),
                      tag(37,
                          swfw::defineEditTextWith(
                              2, 1, "abcdefgh abcdefgh abcdefgh", 0x0100 | 0x0040 | 0x0020))})),
        0);
    ASSERT_EQ(step(0), 0);
    auto* field = static_cast<YLDisplayNodeDynamicText*>(child(rootClip(), 1));
    ASSERT_NE(field, nullptr);
    const size_t unclipped = textItems(player, kHNTextGlyph).size();
    EXPECT_EQ(unclipped, 26u); // without a clip method the second line is drawn
    field->rich.clipMethod = 3;
    ASSERT_EQ(hn_player_redraw_all(player), 0);
    const std::vector<HNTextItem> glyphs = textItems(player, kHNTextGlyph);
    ASSERT_EQ(glyphs.size(), 17u); // the first line and the marker after it
    EXPECT_EQ(glyphs[15].code, u'g');
    EXPECT_EQ(glyphs[16].code, 0x2026);
    EXPECT_EQ(glyphs[16].x, 2 + 16 * 6);
    EXPECT_EQ(glyphs[16].y, glyphs[0].y);
}

TEST_F(PlaybackTest, SelectionOfTheFocusedField)
{
    ASSERT_EQ(open(fieldMovie(0x0008)), 0);
    ASSERT_EQ(step(0), 0);
    HNCoreFocus& focus = player->core->focus;
    EXPECT_EQ(focus.getIndex(0), -1); // no focus
    EXPECT_EQ(focus.setSelection(1, 2), 0);
    focus.setKeyboardFocus(child(rootClip(), 1), false);
    EXPECT_EQ(focus.getIndex(2), -1); // no selection yet
    EXPECT_EQ(focus.setSelection(4, 99), 1);
    EXPECT_EQ(focus.getIndex(0), 4);
    EXPECT_EQ(focus.getIndex(1), 5); // clamped to the text
    EXPECT_EQ(focus.setSelection(3, 1), 1);
    EXPECT_EQ(focus.getIndex(0), 1);
    EXPECT_EQ(focus.getIndex(1), 3);
    EXPECT_EQ(focus.getIndex(2), 1);
    EXPECT_EQ(focus.getIndex(7), -1);
}

TEST_F(PlaybackTest, DraggingBelowAFieldScrollsIt)
{
    std::vector<uint16_t> codes{'\n', ' '};
    for (uint16_t c = 'a'; c <= 'z'; ++c)
        codes.push_back(c);
    // One line shows in the field's 400 twips; five lines of text.
    ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(2, 1, 0, 0))}, {}}, 8, 20 << 8,
                  {tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512)),
                      tag(37, swfw::defineEditTextWith(2, 1, "a\nb\nc\nd\ne", 0x0100 | 0x0020))})),
        0);
    ASSERT_EQ(step(0), 0);
    auto* field = static_cast<YLDisplayNodeDynamicText*>(child(rootClip(), 1));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->rich.scroll, 1);
    EXPECT_EQ(hn_player_mouse_press(player, 5, 5), 0);
    EXPECT_EQ(hn_player_mouse_move(player, 5, 100), 0);
    EXPECT_EQ(field->state, kHNStateOutDown);
    ASSERT_EQ(step(250), 0);
    EXPECT_EQ(field->rich.scroll, field->rich.maxscroll);
    EXPECT_GT(field->rich.maxscroll, 1);
    EXPECT_GE(player->core->focus.selectionEnd, 8);
}

TEST_F(PlaybackTest, FieldPositionIsItsTextCorner)
{
    ASSERT_EQ(open(fieldMovie(0, 300)), 0);
    ASSERT_EQ(step(0), 0);
    auto* field = static_cast<YLDisplayNodeDynamicText*>(child(rootClip(), 1));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getX(), 300);
    field->setX(1000);
    EXPECT_EQ(field->matrix.tx, 1000);
    EXPECT_EQ(field->setWidth(0xA8000), 1); // 10.5: the whole pixels count
    EXPECT_EQ(field->rich.bounds.xmax - field->rich.bounds.xmin, 200);
}

// Fields with device fonts: the host measures with its text extent entry and draws runs
// through its text-out entry onto the canvas, for the area being redrawn. The test host's
// face advances half its pixel size per character, so a 12-point field (12 pixels at this
// view) places characters 6 pixels apart; it paints each run's rectangle, cut to its clip.
class DeviceTextTest : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        host.canvasPixels.assign(size_t{host.canvasWidth} * host.canvasHeight * 4, 0);
        remakeWithOlderTable();
    }
    static Bytes deviceField(const std::string& text, uint16_t extraFlags)
    {
        return movieOfFrames({{tag(26, swfw::placeObject2At(2, 1, 0, 0))}}, 8, 20 << 8,
            {tag(48, swfw::defineFont2(1, "Mono", {'a'}, true, false, true, 0, 512)),
                tag(37, swfw::defineEditTextWith(2, 1, text, extraFlags))});
    }
    std::vector<std::u16string> runTexts() const
    {
        std::vector<std::u16string> out;
        for (const auto& r : host.textRuns)
            out.push_back(r.text);
        return out;
    }
};

TEST_F(DeviceTextTest, WrappedLinesAreDrawnAsHostRunsAtTheirPens)
{
    // 100 x 20 pixels, 2 pixels of gutter: 96 pixels hold 16 characters, so (breaking by
    // character, word breaks being the extension object's switch) the first line ends after
    // "agai" and "n" goes to the second line, one 12-pixel line down.
    ASSERT_EQ(open(deviceField("hello world again", 0x0040 | 0x0020)), 0);
    ASSERT_EQ(step(0), 0);
    ASSERT_EQ(runTexts(), (std::vector<std::u16string>{u"hello world agai", u"n"}));
    const auto& first = host.textRuns[0];
    EXPECT_EQ(first.xmin, 2);
    EXPECT_EQ(first.ymin, 2);
    EXPECT_EQ(first.xmax, 2 + 16 * 6);
    EXPECT_EQ(first.ymax, 2 + 12);
    const auto& second = host.textRuns[1];
    EXPECT_EQ(second.xmin, 2);
    EXPECT_EQ(second.ymin, 14);
    EXPECT_EQ(second.xmax, 2 + 6);
    EXPECT_EQ(second.ymax, 14 + 12);
    EXPECT_EQ(first.red, 0);
}

TEST_F(DeviceTextTest, AScaledFieldIsDrawnInAHostFontOfItsShownSize)
{
    // The field of the test above shown twice as large: the host draws it in a 24-pixel font,
    // and what that font measures counts half in the field, so the lines break as before.
    ASSERT_EQ(open(deviceField("hello world again", 0x0040 | 0x0020)), 0);
    ASSERT_EQ(step(0), 0);
    YLDisplayNode* field = child(rootClip(), 1);
    ASSERT_NE(field, nullptr);
    field->matrix.a = field->matrix.d = 2 << 16;
    field->setModified();
    host.textRuns.clear();
    ASSERT_EQ(step(50), 0);
    ASSERT_EQ(runTexts(), (std::vector<std::u16string>{u"hello world agai", u"n"}));
    for (const auto& run : host.textRuns)
        EXPECT_EQ(run.fontPixels, 24);
    const auto& first = host.textRuns[0];
    EXPECT_EQ(first.xmin, 4);
    EXPECT_EQ(first.ymin, 4);
    EXPECT_EQ(first.xmax, 4 + 16 * 12);
    EXPECT_EQ(first.ymax, 4 + 24);
    EXPECT_EQ(host.textRuns[1].ymin, 28);
}

TEST_F(DeviceTextTest, ClosingGivesBackEveryHostFontAndTheRunsKeepTheirFace)
{
    // A host that serves content after content (the fuzz targets' player) keeps nothing of a
    // closed content's fonts, while the runs it recorded still name the face they were drawn in.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        host.textRuns.clear();
        ASSERT_EQ(open(deviceField("hello", 0)), 0);
        ASSERT_EQ(step(0), 0);
        ASSERT_FALSE(host.textRuns.empty());
        EXPECT_FALSE(host.fontSizes.empty());
        hn_player_close(player);
        EXPECT_TRUE(host.fontSizes.empty());
        EXPECT_TRUE(host.fontFaces.empty());
        EXPECT_EQ(host.textRuns[0].face.name, "Mono");
        EXPECT_EQ(host.textRuns[0].fontPixels, 12);
    }
}

// The x of a column in a device-font field counts the widths the host measured, in device
// pixels, after where the line starts: letter spacing does not enter, and a field shown twice
// as large counts its characters at the size they are shown.
TEST_F(DeviceTextTest, CharacterXPositionsCountTheMeasuredDevicePixels)
{
    ASSERT_EQ(open(deviceField("hello", 0)), 0);
    ASSERT_EQ(step(0), 0);
    auto* field = static_cast<YLDisplayNodeDynamicText*>(child(rootClip(), 1));
    ASSERT_NE(field, nullptr);
    YLRichEdit& rich = field->rich;
    EXPECT_EQ(rich.getCharXPos(0, 2), 2 + 2 * 6);
    EXPECT_EQ(rich.getCharXPos(0, 99), 2 + 5 * 6);
    EXPECT_EQ(rich.getCharXPos(1, 0), -1);
    EXPECT_EQ(rich.getCharXPos(0, -1), -1);
    // Three pixels of letter spacing move the characters' boxes but not these positions.
    rich.defaultChar.letterSpacing = 60;
    for (uint32_t i = 0; i < rich.charCount; ++i)
        rich.charFormats[i].letterSpacing = 60;
    rich.invalidateCharFormats();
    YLRect box{};
    ASSERT_EQ(rich.getCharBoundaries(2, &box), 1);
    EXPECT_EQ(box.xmin, 40 + 2 * (120 + 60));
    EXPECT_EQ(rich.getCharXPos(0, 2), 2 + 2 * 6);
    // Shown twice as large: the host measures 12 pixels a character.
    field->matrix.a = field->matrix.d = 2 << 16;
    field->setModified();
    ASSERT_EQ(step(50), 0);
    EXPECT_EQ(rich.getCharXPos(0, 2), 2 + 2 * 12);
}

// A host whose text sub-table measures and draws: it measures 8 pixels a character, and
// every run reaches its draw entries (the screen's, or the one naming the cache's pixels)
// instead of the older text-out entry.
struct HostTextLog {
    struct Draw {
        std::u16string text;
        int32_t x, y, left, top, right, bottom;
        uint8_t red, green, blue, alpha;
        bool canvas;
        HNCanvas target;
    };
    static inline std::vector<Draw> draws;
    static inline std::vector<std::u16string> measured;
    static std::u16string textOf(const _vzString* s)
    {
        return s->kind == kVZStringUTF16
            ? std::u16string(static_cast<const char16_t*>(s->data), s->length)
            : u"?";
    }
    static void record(_vzHALTextDrawInfo* r, const HNCanvas* canvas)
    {
        draws.push_back(
            {textOf(&r->text), r->x, r->y, r->left, r->top, r->right, r->bottom, r->red, r->green,
                r->blue, r->alpha, canvas != nullptr, canvas != nullptr ? *canvas : HNCanvas{}});
    }
};

TEST_F(DeviceTextTest, TheHostTextEntriesMeasureAndDrawWhenOffered)
{
    HostTextLog::draws.clear();
    HostTextLog::measured.clear();
    player->host.text.getTextWidth = [](void*, void*, _vzString* s) {
        HostTextLog::measured.push_back(HostTextLog::textOf(s));
        return int32_t(8 * s->length);
    };
    player->host.text.drawText
        = [](void*, _vzHALTextDrawInfo* r) { HostTextLog::record(r, nullptr); };
    player->host.text.drawTextCanvas
        = [](void*, _vzHALTextDrawInfo* r, const HNCanvas* c) { HostTextLog::record(r, c); };
    ASSERT_EQ(open(deviceField("hello", 0)), 0);
    ASSERT_EQ(step(0), 0);
    EXPECT_TRUE(host.textRuns.empty());
    EXPECT_FALSE(HostTextLog::measured.empty());
    ASSERT_EQ(HostTextLog::draws.size(), 1u);
    const HostTextLog::Draw& d = HostTextLog::draws[0];
    EXPECT_EQ(d.text, u"hello");
    EXPECT_FALSE(d.canvas);
    EXPECT_EQ(d.x, 2); // the run's corner: x and the top of its line
    EXPECT_EQ(d.y, 2);
    EXPECT_EQ(d.left, 2);
    EXPECT_EQ(d.top, 2);
    EXPECT_EQ(d.right, 98);
    EXPECT_EQ(d.bottom, 18);
    EXPECT_EQ(d.alpha, 255);

    // Cached: the run is drawn into the cache's pixels, described as a canvas.
    YLDisplayNode* field = child(rootClip(), 1);
    ASSERT_NE(field, nullptr);
    player->core->display.cacheAsBitmapType = 0;
    field->stateFlags |= kHNStateCacheAsBitmap;
    field->invalidateBitmapCacheRecurse();
    field->setModified();
    player->core->display.invalidateAll();
    HostTextLog::draws.clear();
    ASSERT_EQ(vzCore_draw(player), 0);
    ASSERT_NE(field->bitmapCache, nullptr);
    const HNDecodedBitmap& cache = field->bitmapCache->bitmap.decoded;
    ASSERT_EQ(HostTextLog::draws.size(), 1u);
    const HostTextLog::Draw& c = HostTextLog::draws[0];
    ASSERT_TRUE(c.canvas);
    EXPECT_EQ(c.target.pixels, field->bitmapCache->pixels);
    EXPECT_EQ(c.target.pixelFormat, 12);
    EXPECT_EQ(c.target.width, cache.width);
    EXPECT_EQ(c.target.height, cache.height);
    EXPECT_EQ(c.target.stride, cache.width * 4);
    EXPECT_EQ(c.text, u"hello");
}

TEST_F(DeviceTextTest, RunsAreDrawnOverTheFieldOnlyWhereRedrawn)
{
    ASSERT_EQ(open(deviceField("hello world again", 0x0040 | 0x0020)), 0);
    ASSERT_EQ(step(0), 0);
    auto pixel = [this](int x, int y) {
        const uint8_t* p = &host.canvasPixels[(size_t(y) * host.canvasWidth + size_t(x)) * 4];
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    // The whole canvas was drawn: both runs clipped to the text area (2..98 by 2..18), the
    // black text on top of the field's white background.
    ASSERT_EQ(host.textRuns.size(), 2u);
    for (const auto& r : host.textRuns) {
        EXPECT_EQ(r.clip.xmin, 2);
        EXPECT_EQ(r.clip.ymin, 2);
        EXPECT_EQ(r.clip.xmax, 98);
        EXPECT_EQ(r.clip.ymax, 18);
    }
    EXPECT_EQ(pixel(50, 8), 0xFF000000u);
    EXPECT_EQ(pixel(50, 16), 0xFFFFFFFFu); // the second line holds one character
    EXPECT_EQ(pixel(4, 16), 0xFF000000u);
    // A redraw of an area of the second line alone draws only its run, clipped to it.
    host.textRuns.clear();
    const YLRect lost{3, 15, 6, 17};
    ASSERT_EQ(hn_player_redraw(player, &lost), 0);
    ASSERT_EQ(runTexts(), (std::vector<std::u16string>{u"n"}));
    const YLRect& c = host.textRuns[0].clip;
    EXPECT_EQ(c.xmin, 3);
    EXPECT_EQ(c.ymin, 15);
    EXPECT_EQ(c.xmax, 6);
    EXPECT_EQ(c.ymax, 17);
    // A redraw that meets no text draws no run.
    host.textRuns.clear();
    const YLRect empty{150, 200, 160, 210};
    ASSERT_EQ(hn_player_redraw(player, &empty), 0);
    EXPECT_TRUE(host.textRuns.empty());
}

TEST_F(DeviceTextTest, CachedFieldsHaveTheHostDrawIntoTheCache)
{
    ASSERT_EQ(open(deviceField("hello world again", 0x0040 | 0x0020)), 0);
    ASSERT_EQ(step(0), 0);
    YLDisplayNode* field = child(rootClip(), 1);
    ASSERT_NE(field, nullptr);
    YLDisplay& display = player->core->display;
    auto pixel = [this](int x, int y) {
        const uint8_t* p = &host.canvasPixels[(size_t(y) * host.canvasWidth + size_t(x)) * 4];
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    struct Case {
        uint8_t cacheType;
        int32_t format, bytesPerPixel;
        uint32_t flags;
    } cases[] = {{0, 12, 4, kHNTextInfo32}, {2, 1, 2, 0}};
    field->stateFlags |= kHNStateCacheAsBitmap;
    for (const Case& c : cases) {
        display.cacheAsBitmapType = c.cacheType;
        field->invalidateBitmapCacheRecurse();
        field->setModified();
        display.invalidateAll();
        host.textRuns.clear();
        std::fill(host.canvasPixels.begin(), host.canvasPixels.end(), uint8_t{0x55});
        ASSERT_EQ(vzCore_draw(player), 0);
        ASSERT_NE(field->bitmapCache, nullptr);
        const HNDecodedBitmap& cache = field->bitmapCache->bitmap.decoded;
        // Only the cache's pass drew text, into the cache's pixels, at the same places.
        ASSERT_EQ(runTexts(), (std::vector<std::u16string>{u"hello world agai", u"n"}));
        for (const auto& r : host.textRuns) {
            EXPECT_EQ(r.target, field->bitmapCache->pixels);
            EXPECT_EQ(r.format, c.format);
            EXPECT_EQ(r.stride, cache.width * c.bytesPerPixel);
            EXPECT_EQ(r.flags & kHNTextInfo32, c.flags);
            EXPECT_EQ(r.xmax, cache.width);
            EXPECT_EQ(r.ymax, cache.height);
            EXPECT_EQ(r.clip.xmin, 2);
            EXPECT_EQ(r.clip.xmax, 98);
            EXPECT_EQ(r.clip.ymin, 2);
            EXPECT_EQ(r.clip.ymax, 18);
        }
        EXPECT_EQ(host.textRuns[1].xmin, 2);
        EXPECT_EQ(host.textRuns[1].ymin, 14);
        // On screen through the cache: the text over the field's white background, inside its
        // one-pixel border.
        EXPECT_EQ(pixel(50, 8), 0xFF000000u) << int(c.cacheType);
        EXPECT_EQ(pixel(50, 16), 0xFFFFFFFFu) << int(c.cacheType);
        EXPECT_EQ(pixel(4, 16), 0xFF000000u) << int(c.cacheType);
        EXPECT_EQ(pixel(4, 18), 0xFFFFFFFFu) << int(c.cacheType);
    }
}

// Fields whose characters the host draws keep drawing them on screen: only texts drawn from
// outlines are moved into caches.
TEST_F(DeviceTextTest, HostDrawnFieldsGetNoOutlineCache)
{
    ASSERT_EQ(open(deviceField("hello", 0)), 0);
    ASSERT_EQ(step(0), 0);
    YLDisplayNode* field = child(rootClip(), 1);
    ASSERT_NE(field, nullptr);
    player->core->display.root->setCacheOfShapeText();
    EXPECT_FALSE(field->stateFlags & (kHNStateCacheAsBitmap | kHNStateOnCachedChain));
}

TEST_F(DeviceTextTest, PasswordCharactersAreDrawnOneByOne)
{
    ASSERT_EQ(open(deviceField("abc", 0x0010)), 0);
    ASSERT_EQ(step(0), 0);
    ASSERT_EQ(runTexts(), (std::vector<std::u16string>{u"*", u"*", u"*"}));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(host.textRuns[i].xmin, static_cast<int32_t>(2 + 6 * i));
        EXPECT_EQ(host.textRuns[i].xmax, static_cast<int32_t>(2 + 6 * (i + 1)));
    }
}

} // namespace

namespace {

// The host's edits of the text of the field it edits: a range replaced must leave the frame the
// field shows as it is when the resulting text is set whole, wherever the range lies.
class HostEditTest : public DeviceTextTest {
protected:
    // Opens the input field showing `text`, starts host input on it, lets `edit` change it,
    // puts the caret at the start and draws a frame: the canvas.
    template <typename Edit>
    std::vector<uint8_t> frameAfter(
        const std::string& text, uint16_t flags, bool inPlace, Edit edit)
    {
        std::fill(host.canvasPixels.begin(), host.canvasPixels.end(), 0);
        host.textRuns.clear();
        EXPECT_EQ(open(flags != 0 ? squareField(text) : deviceField(text, 0)), 0);
        EXPECT_EQ(step(0), 0);
        // The host's editor shows the field while it edits in place; the frames show it
        // otherwise, and when input ends.
        host.textInputAnswer = inPlace ? 1 : 0;
        // Below the corner whose taps count toward the version overlay.
        EXPECT_EQ(hn_player_mouse_press(player, 4, 9), 0);
        EXPECT_EQ(hn_player_mouse_release(player, 4, 9), 0);
        EXPECT_NE(player->core->focus.inputField, nullptr);
        edit();
        EXPECT_EQ(vzCore_applyInputTextSelection(player, 0, 0), 0);
        if (inPlace) {
            EXPECT_EQ(vzCore_endInputText(player), 0);
        }
        EXPECT_EQ(step(1000), 0);
        return host.canvasPixels;
    }
    // An embedded-font field whose glyphs are squares of 384 units (4.5 pixels at 12 points)
    // advancing 512 (6 pixels): each character leaves its own block of ink.
    static Bytes squareField(const std::string& text)
    {
        std::vector<uint16_t> codes;
        for (uint16_t c = ' '; c <= 'z'; ++c)
            codes.push_back(c);
        return movieOfFrames({{tag(26, swfw::placeObject2At(2, 1, 0, 0))}}, 8, 20 << 8,
            {tag(48, swfw::defineFont2Squares(1, codes, 384, 512, 1024, 0)),
                tag(37, swfw::defineEditTextWith(2, 1, text, 0x0100))});
    }
    static _vzString utf8(const std::string& s)
    {
        return _vzString{kVZStringUTF8, 0, static_cast<uint16_t>(s.size()), s.data()};
    }
};

// Latin-1 as the host code page: one byte per unit.
int32_t latin1ToUnits(void*, const char* text, int32_t n, char16_t* out, int32_t* outLength)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    *outLength = n;
    return 0;
}
int32_t unitsToLatin1(void*, const char16_t* units, int32_t n, char* out, int32_t* outLength)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(units[i] < 256 ? units[i] : '?');
    *outLength = n;
    return 0;
}

// The older calls of host text input: the field's text from the host code page or UTF-16
// (none: empty), the end of input with a last text or without; with no field under input they
// answer 0 and change nothing.
TEST_F(HostEditTest, OlderTextCallsEditAndEndTheFieldUnderInput)
{
    player->host.unicode.nativeToUTF16 = latin1ToUnits;
    player->host.unicode.UTF16ToNative = unitsToLatin1;
    // Before any content the player has no core yet.
    EXPECT_EQ(hn_player_text_value_changed(player, "early"), kHNErrNoCore);
    EXPECT_EQ(hn_player_text_end_input(player, "early"), kHNErrNoCore);
    ASSERT_EQ(open(deviceField("hello", 0)), 0);
    ASSERT_EQ(step(0), 0);
    host.textInputAnswer = 0; // the frames show the field while the host edits it
    auto shown = [this] {
        EXPECT_EQ(step(100), 0);
        const std::vector<HNDrawItem> items = drawList();
        return items.size() == 1 ? std::string(items[0].text) : std::string("<none>");
    };
    auto begin = [this] {
        EXPECT_EQ(hn_player_mouse_press(player, 4, 9), 0);
        EXPECT_EQ(hn_player_mouse_release(player, 4, 9), 0);
        EXPECT_NE(player->core->focus.inputField, nullptr);
    };
    EXPECT_EQ(hn_player_text_value_changed(player, "nobody"), 0);
    EXPECT_EQ(shown(), "hello");
    begin();
    // Version 8 content keeps UTF-8: the host's Latin-1 "\xE9t\xE9" arrives as two-byte forms.
    EXPECT_EQ(hn_player_text_value_changed(player, "\xE9t\xE9"), 0);
    EXPECT_EQ(shown(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(hn_player_text_value_changed_w(player, u"wide\u4E00"), 0);
    EXPECT_EQ(shown(), "wide\xE4\xB8\x80");
    EXPECT_EQ(hn_player_text_value_changed(player, nullptr), 0);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(hn_player_text_end_input(player, "done"), 0);
    EXPECT_EQ(player->core->focus.inputField, nullptr);
    EXPECT_EQ(player->core->focus.inputActive, 0);
    EXPECT_EQ(shown(), "done");
    EXPECT_EQ(hn_player_text_value_changed(player, "late"), 0);
    EXPECT_EQ(shown(), "done");
    begin();
    EXPECT_EQ(hn_player_text_end_input_w(player, nullptr), 0);
    EXPECT_EQ(player->core->focus.inputField, nullptr);
    EXPECT_EQ(shown(), "done");
    begin();
    EXPECT_EQ(hn_player_text_end_input_w(player, u"last"), 0);
    EXPECT_EQ(player->core->focus.inputField, nullptr);
    EXPECT_EQ(shown(), "last");
}

// A field of version 5 content exchanges its text with the host in the host code page: what
// the host's editor gives, in any of its forms, shows as the characters it names (Latin-1
// 0xE9 is U+00E9) with the player's code-page switch off, as it is by default.
TEST_F(HostEditTest, AVersion5FieldShowsTheHostsTextInItsCodePage)
{
    player->host.unicode.nativeToUTF16 = latin1ToUnits;
    player->host.unicode.UTF16ToNative = unitsToLatin1;
    const std::u16string shown = u"\u00E9t\u00E9";
    const std::string latin1 = "\xE9t\xE9", utf8 = "\xC3\xA9t\xC3\xA9";
    struct Case {
        const char* name;
        std::function<int32_t(HNPlayer*)> edit;
    } cases[] = {
        {"code page",
            [&](HNPlayer* p) {
                const _vzString s{kVZStringNative, 0, 3, latin1.data()};
                return vzCore_applyInputTextValue(p, &s);
            }},
        {"UTF-8",
            [&](HNPlayer* p) {
                const _vzString s{kVZStringUTF8, 0, 5, utf8.data()};
                return vzCore_applyInputTextValue(p, &s);
            }},
        {"UTF-16",
            [&](HNPlayer* p) {
                const _vzString s{kVZStringUTF16, 0, 3, shown.data()};
                return vzCore_applyInputTextValue(p, &s);
            }},
        {"older, code page",
            [&](HNPlayer* p) { return hn_player_text_value_changed(p, "\xE9t\xE9"); }},
        {"older, UTF-16",
            [&](HNPlayer* p) { return hn_player_text_value_changed_w(p, shown.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(2, 1, 0, 0))}}, 5, 20 << 8,
                      {tag(48, swfw::defineFont2(1, "Mono", {'a'}, true, false, true, 0, 512)),
                          tag(37, swfw::defineEditTextWith(2, 1, "hello", 0))})),
            0);
        ASSERT_EQ(step(0), 0);
        host.textInputAnswer = 0; // the frames show the field while the host edits it
        ASSERT_EQ(hn_player_mouse_press(player, 4, 9), 0);
        ASSERT_EQ(hn_player_mouse_release(player, 4, 9), 0);
        ASSERT_NE(player->core->focus.inputField, nullptr);
        ASSERT_EQ(player->useCodepage, 0);
        EXPECT_EQ(c.edit(player), 0);
        host.textRuns.clear();
        ASSERT_EQ(step(100), 0);
        EXPECT_EQ(runTexts(), (std::vector<std::u16string>{shown}));
    }
}

// The input method's selection, by either call, scrolls the field under input to show the end
// of the selection.
TEST_F(HostEditTest, SelectionFromTheHostScrollsTheField)
{
    const std::string text = "a long line that runs past the field"; // 36 of 16 visible
    for (int older = 0; older < 2; ++older) {
        SCOPED_TRACE(older ? "hn_player_text_selection_changed" : "vzCore_applyInputTextSelection");
        ASSERT_EQ(open(deviceField(text, 0)), 0);
        ASSERT_EQ(step(0), 0);
        EXPECT_EQ(hn_player_mouse_press(player, 4, 9), 0);
        EXPECT_EQ(hn_player_mouse_release(player, 4, 9), 0);
        auto* field = static_cast<YLDisplayNodeDynamicText*>(player->core->focus.inputField);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->rich.hscroll, 0);
        const int32_t end = static_cast<int32_t>(text.size());
        EXPECT_EQ(older ? hn_player_text_selection_changed(player, end, end)
                        : vzCore_applyInputTextSelection(player, end, end),
            0);
        EXPECT_EQ(player->core->focus.selectionStart, end);
        EXPECT_EQ(player->core->focus.selectionEnd, end);
        EXPECT_GT(field->rich.hscroll, 0);
    }
}

TEST_F(HostEditTest, AReplacedRangeDrawsAsTheTextSetWhole)
{
    struct Case {
        int32_t start, end;
        std::string with, result;
    };
    // Dark pixels of the field's text line (the field's white background elsewhere).
    auto inked = [this](const std::vector<uint8_t>& frame) {
        int n = 0;
        for (int y = 2; y < 14; ++y)
            for (int x = 2; x < 98; ++x)
                n += frame[(size_t(y) * host.canvasWidth + size_t(x)) * 4] < 128;
        return n;
    };
    const std::string start = "hello world";
    for (auto [flags, inPlace] :
        {std::pair<uint16_t, bool>{0, false}, {0x0100, false}, {0, true}, {0x0100, true}})
        for (const Case& c : {Case{6, 11, "there", "hello there"}, Case{5, 11, "", "hello"},
                 Case{0, 5, "jelly", "jelly world"}, Case{2, 4, "", "heo world"},
                 Case{11, 11, " again", "hello world again"}, Case{0, 11, "new", "new"},
                 Case{8, 11, "x\ny", "hello wox\ny"}, Case{4, 99, "", "hell"},
                 Case{11, 11, "\n", "hello world\n"}}) {
            SCOPED_TRACE(c.result + (flags != 0 ? " (embedded font" : " (device font")
                + (inPlace ? ", edited in place)" : ")"));
            const std::vector<uint8_t> whole = frameAfter(start, flags, inPlace, [&] {
                const _vzString s = utf8(c.result);
                EXPECT_EQ(vzCore_applyInputTextValue(player, &s), 0);
            });
            const std::vector<HNDrawItem> set = drawList();
            ASSERT_EQ(set.size(), 1u);
            EXPECT_STREQ(set[0].text, c.result.c_str());
            // The text is there to see: a few pixels of ink for every character at least.
            EXPECT_GT(inked(whole), 4 * static_cast<int>(c.result.size()));
            const std::vector<uint8_t> replaced = frameAfter(start, flags, inPlace, [&] {
                const _vzString s = utf8(c.with);
                EXPECT_EQ(vzCore_replaceInputTextValue(player, c.start, c.end, &s), 0);
            });
            const std::vector<HNDrawItem> edited = drawList();
            ASSERT_EQ(edited.size(), 1u);
            EXPECT_STREQ(edited[0].text, c.result.c_str());
            EXPECT_EQ(inked(replaced), inked(whole));
            EXPECT_TRUE(replaced == whole);
        }
}

} // namespace

namespace {

// Glyphs of a square font (640 of 1024 units, advancing 1024, at 16 points: 10-pixel squares
// 16 pixels apart, the first 2 pixels in): every character leaves its own square, repeated
// ones included.
TEST_F(HostEditTest, RepeatedGlyphsEachDrawTheirSquare)
{
    for (const std::string text : {"a", "aa", "ab", "hhhh", "abab", "hi"}) {
        SCOPED_TRACE(text);
        std::fill(host.canvasPixels.begin(), host.canvasPixels.end(), 0);
        ASSERT_EQ(
            open(movieOfFrames({{tag(26, swfw::placeObject2At(2, 1, 0, 0))}}, 8, 20 << 8,
                {tag(48, swfw::defineFont2Squares(1, {'a', 'b', 'h', 'i'}, 640, 1024, 1024, 0)),
                    tag(37,
                        swfw::defineEditTextBox(2, 1, 2000, 400, 320, 0x102030FF, text, 0x0100))})),
            0);
        ASSERT_EQ(step(0), 0);
        std::string row, expected;
        for (int x = 0; x < 96; ++x) {
            row += host.canvasPixels[(size_t(12) * host.canvasWidth + size_t(x)) * 4] < 128 ? '#'
                                                                                            : '.';
            const int into = x - 2;
            expected += into >= 0 && into / 16 < int(text.size()) && into % 16 < 10 ? '#' : '.';
        }
        EXPECT_EQ(row, expected);
    }
}

} // namespace

TEST_F(PlaybackTest, HostInputGetsTheDeviceFontOfTheFieldAsShown)
{
    // A field of a 12-pixel device font gives the host that font; a field drawn with embedded
    // outlines gives none.
    struct Case {
        uint16_t flags;
        int scale;
        uint16_t pixels; // 0: no host font
    } cases[] = {{0, 1, 12}, {0, 2, 24}, {0x0100, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " x" + std::to_string(c.scale));
        host.inputFonts.clear();
        std::vector<uint16_t> codes{' '};
        for (uint16_t k = 'a'; k <= 'z'; ++k)
            codes.push_back(k);
        ASSERT_EQ(open(movieOfFrames({{tag(26, swfw::placeObject2At(2, 1, 0, 0))}}, 8, 20 << 8,
                      {tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512)),
                          tag(37, swfw::defineEditTextWith(2, 1, "hello", c.flags))})),
            0);
        ASSERT_EQ(step(0), 0);
        YLDisplayNode* field = child(rootClip(), 1);
        ASSERT_NE(field, nullptr);
        field->matrix.a = field->matrix.d = c.scale << 16;
        field->setModified();
        ASSERT_EQ(step(50), 0);
        host.textInputAnswer = 1;
        EXPECT_EQ(hn_player_mouse_press(player, 4, 4), 0);
        ASSERT_EQ(host.inputFonts.size(), 1u);
        if (c.pixels == 0) {
            EXPECT_EQ(host.inputFonts[0], nullptr);
        } else {
            ASSERT_NE(host.inputFonts[0], nullptr);
            EXPECT_EQ(host.fontSizes[reinterpret_cast<intptr_t>(host.inputFonts[0])], c.pixels);
        }
        hn_player_close(player);
    }
}
