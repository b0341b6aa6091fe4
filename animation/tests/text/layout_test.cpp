// Text field layout with an embedded font of fixed advances (every glyph 512 of 1024 units:
// 120 twips at 12 points, ascent 211 and descent 47 twips): line breaks by character and by
// word, trailing spaces, glyph positions, points to characters, scrolling and replacement.
#include <string>
#include <vector>

#include "YLRichEdit.h"
#include "player_fixture.h"

namespace {

constexpr int32_t kAdvance = 120;
constexpr int32_t kLineHeight = 258;

class LayoutTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        std::vector<uint16_t> codes{'\n', ' ', '-'};
        for (uint16_t c = 'a'; c <= 'z'; ++c)
            codes.push_back(c);
        ASSERT_EQ(open(movieWith({swfw::tag(
                      48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512))})),
            0);
        edit.initialize(nullptr, player);
        edit.content = main();
        YLString_unref(edit.defaultChar.fontName);
        edit.defaultChar.fontName = YLString_new("Mono", player->heap);
        edit.defaultChar.style = 0;
        edit.flags = kRTMultiline | kRTWordWrap | (1u << 8);
        edit.version = 8;
        edit.wrapUnit = 2;
        // Ten glyphs fit a line: the text area is the bounds less 40 twips on each side.
        HNRect_set(&edit.bounds, 0, 0, 80 + 10 * kAdvance, 80 + 3 * kLineHeight);
        edit.applyDefaultFormat();
    }
    void TearDown() override
    {
        edit.finalize();
        PlayerTest::TearDown();
    }
    void setText(const char* text)
    {
        edit.setTextNative(text);
        edit.updateMetrics(nullptr);
    }
    // Each line's text, over all paragraphs.
    std::vector<std::u16string> lines()
    {
        std::vector<std::u16string> out;
        for (uint16_t i = 0; i < edit.paraListCount; ++i) {
            const YLRichEditPara* p = edit.paras[i];
            int32_t start = 0;
            for (uint16_t l = 0; l < p->lineCount; ++l) {
                out.emplace_back(p->text + start, p->lines[l].end - start);
                start = p->lines[l].end;
            }
        }
        return out;
    }
    std::vector<int32_t> lineWidths()
    {
        std::vector<int32_t> out;
        for (uint16_t i = 0; i < edit.paraListCount; ++i)
            for (uint16_t l = 0; l < edit.paras[i]->lineCount; ++l)
                out.push_back(edit.paras[i]->lines[l].width);
        return out;
    }
    YLRichEdit edit{};
};

TEST_F(LayoutTest, BreaksByWordOrByCharacter)
{
    struct Case {
        const char* what;
        uint8_t wrapUnit;
        uint8_t version;
        const char* text;
        std::vector<std::u16string> lines;
        std::vector<int32_t> widths;
    };
    const Case cases[] = {
        // The space before the break stays on the first line with no width.
        {"words", 2, 8, "hello world foo", {u"hello ", u"world foo"}, {600, 1080}},
        {"run of spaces", 2, 8, "hello   world", {u"hello   ", u"world"}, {600, 600}},
        // Older content keeps trailing spaces' width.
        {"kept spaces", 2, 7, "hello world foo", {u"hello ", u"world foo"}, {720, 1080}},
        {"hyphen", 2, 8, "abcdefg-hijkl", {u"abcdefg-", u"hijkl"}, {960, 600}},
        {"characters", 1, 8, "hello world foo", {u"hello worl", u"d foo"}, {1200, 600}},
        // A word longer than the line is cut where it passes the edge.
        {"long word", 2, 8, "abcdefghijklmn", {u"abcdefghij", u"klmn"}, {1200, 480}},
    };
    for (const Case& c : cases) {
        edit.wrapUnit = c.wrapUnit;
        edit.version = c.version;
        setText(c.text);
        EXPECT_EQ(lines(), c.lines) << c.what;
        EXPECT_EQ(lineWidths(), c.widths) << c.what;
    }
    edit.flags &= ~kRTWordWrap;
    setText("hello world foo");
    EXPECT_EQ(lines(), (std::vector<std::u16string>{u"hello world foo"}));
    EXPECT_EQ(edit.maxhscroll, (15 * kAdvance - 10 * kAdvance) / 20);
}

TEST_F(LayoutTest, JustifiedLinesSpreadTheMissingPixelsOverTheirSpaces)
{
    // Glyphs of 5 pixels in a text area of 100: "aaaa aaaa aaaa aaaa" is 95 pixels.
    hn_player_close(player);
    std::vector<uint16_t> codes{' ', 'a', 'b'};
    ASSERT_EQ(open(movieWith(
                  {swfw::tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 427))})),
        0);
    edit.content = main();
    edit.invalidateCharFormats();
    HNRect_set(&edit.bounds, 0, 0, 80 + 2000, 80 + 3 * kLineHeight);
    YLTextFormat justify{};
    justify.defined = kTFAlign;
    justify.align = 3;
    setText("aaaa aaaa aaaa aaaa bbbbbbbb");
    edit.applyFormat(0, edit.textLength(), &justify);
    edit.updateMetrics(nullptr);
    ASSERT_EQ(lines(), (std::vector<std::u16string>{u"aaaa aaaa aaaa aaaa ", u"bbbbbbbb"}));
    const YLRichEditPara* p = edit.paras[0];
    EXPECT_EQ(p->metrics[2 * 4], 100 + 20); // 1 pixel more
    EXPECT_EQ(p->metrics[2 * 9], 100 + 40); // and the last two spaces one more
    EXPECT_EQ(p->metrics[2 * 14], 100 + 40);
    EXPECT_EQ(p->metrics[2 * 19], 0); // the trailing space has none
    EXPECT_EQ(p->lines[0].width, 2000);
    EXPECT_EQ(p->lines[1].width, 800); // the last line is not spread
}

TEST_F(LayoutTest, TextFormatExtents)
{
    YLTextFormat format{};
    format.defined = kTFFont | kTFSize;
    format.font = YLString_new("Mono", player->heap);
    format.size = 12;
    int32_t w = 0, h = 0, ascent = 0, descent = 0;
    YLRichEdit::estimateMetrics(
        &format, "hello world", 0x7FFFFFFF, &w, &h, &ascent, &descent, player, main(), true);
    EXPECT_EQ(w, 66);
    EXPECT_EQ(h, kLineHeight / 20);
    EXPECT_EQ(ascent, 10);
    EXPECT_EQ(descent, 2);
    // Wrapped at 40 pixels (six glyphs after the margins): two lines of 5 glyphs.
    YLRichEdit::estimateMetrics(
        &format, "hello world", 40, &w, &h, &ascent, &descent, player, main(), true);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 2 * kLineHeight / 20);
    format.finalize();
}

TEST_F(LayoutTest, GlyphPositionsAndPointsToCharacters)
{
    setText("hello world foo\nbar");
    ASSERT_EQ(lines(), (std::vector<std::u16string>{u"hello ", u"world foo\n", u"bar"}));
    EXPECT_EQ(edit.getTotalLines(), 3);
    EXPECT_EQ(edit.getHeight(), 3 * kLineHeight / 20);
    struct Box {
        int32_t index;
        int32_t x, y;
    };
    const Box boxes[] = {{0, 40, 40}, {4, 40 + 4 * kAdvance, 40}, {6, 40, 40 + kLineHeight},
        {8, 40 + 2 * kAdvance, 40 + kLineHeight}, {16, 40, 40 + 2 * kLineHeight}};
    for (const Box& b : boxes) {
        YLRect r{};
        ASSERT_EQ(edit.getCharBoundaries(b.index, &r), 1) << b.index;
        EXPECT_EQ(r.xmin, b.x) << b.index;
        EXPECT_EQ(r.ymin, b.y) << b.index;
        EXPECT_EQ(r.xmax - r.xmin, kAdvance) << b.index;
        EXPECT_EQ(r.ymax - r.ymin, kLineHeight) << b.index;
    }
    YLRect r{};
    EXPECT_EQ(edit.getCharBoundaries(99, &r), 0);

    // A point picks the nearer side of a glyph's middle.
    EXPECT_EQ(edit.getCursorPosInField(40 + 59, 50), 0);
    EXPECT_EQ(edit.getCursorPosInField(40 + 60, 50), 1);
    EXPECT_EQ(edit.getCursorPosInField(40 + 130, 40 + kLineHeight + 5), 7);
    EXPECT_EQ(edit.getCursorPosInField(40 + 5000, 40 + kLineHeight + 5), 15); // before the break
    EXPECT_EQ(edit.getCursorPosInField(40 + 5000, 9000), 19);                 // below: last line

    int32_t line = -1, column = -1;
    EXPECT_EQ(edit.getLocationOfChar(0, &line, &column), 0);
    ASSERT_EQ(edit.getLocationOfChar(8, &line, &column), 1);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(column, 2);
    EXPECT_EQ(edit.getLineOffset(2), 16);
    EXPECT_EQ(edit.getLineCharsCount(1), 10);
    EXPECT_EQ(edit.getLineOffset(3), -1);
}

TEST_F(LayoutTest, PointsOnAFieldWithNoTextAreaStayInTheText)
{
    // Bounds narrower than the margins leave an empty text area, whose sides sit at the end of
    // the coordinate range: a point's offset from them wraps as the phone's 32-bit arithmetic
    // does (the sanitizer build traps an overflow), and every point still lands in the text.
    HNRect_set(&edit.bounds, 0, 0, 60, 60);
    setText("ab\ncd");
    const HNPoint points[] = {{280, 10}, {1377, 0}, {-5, -5}, {INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN}, {INT32_MIN, INT32_MAX}};
    for (const HNPoint& p : points) {
        const int32_t index = edit.getCursorPosInField(p.x, p.y);
        EXPECT_GE(index, -1) << p.x << "," << p.y;
        EXPECT_LE(index, 5) << p.x << "," << p.y;
        EXPECT_EQ(edit.getAnchorInField(p.x, p.y), nullptr) << p.x << "," << p.y;
    }
}

TEST_F(LayoutTest, ScrollingKeepsTheCaretVisible)
{
    // Room for two lines of five.
    HNRect_set(&edit.bounds, 0, 0, 80 + 10 * kAdvance, 80 + 2 * kLineHeight);
    setText("aaaa bbbb cccc dddd eeee");
    ASSERT_EQ(lines().size(), 3u);
    EXPECT_EQ(edit.maxscroll, 2);
    EXPECT_EQ(edit.getBottomScroll(), 2);
    edit.scrollBySelection(22); // in the last line
    EXPECT_EQ(edit.scroll, 2);
    EXPECT_EQ(edit.getBottomScroll(), 3);
    // The first line now lies above the text area.
    YLRect r{};
    ASSERT_EQ(edit.getCharBoundaries(0, &r), 1);
    EXPECT_EQ(r.ymin, 40 - kLineHeight);
    edit.scrollBySelection(0);
    EXPECT_EQ(edit.scroll, 1);
    edit.scroll = 9;
    edit.updateMetrics(nullptr);
    EXPECT_EQ(edit.scroll, 2); // clamped

    HNRect_set(&edit.bounds, 0, 0, 60, 60);
    edit.dirtyLayout = 1;
    EXPECT_EQ(edit.getBottomScroll(), -1); // an empty text area
}

TEST_F(LayoutTest, ReplacementSplitsAndJoinsParagraphs)
{
    setText("hello world");
    edit.replaceText(5, 6, u"\n", 1);
    ASSERT_EQ(edit.paraListCount, 2);
    EXPECT_EQ(std::u16string(edit.paras[0]->text, edit.paras[0]->length), u"hello\n");
    EXPECT_EQ(std::u16string(edit.paras[1]->text, edit.paras[1]->length), u"world");
    // Across the break: the rest of the second paragraph joins the first.
    edit.replaceText(3, 8, u"p", 1);
    ASSERT_EQ(edit.paraListCount, 1);
    EXPECT_EQ(std::u16string(edit.paras[0]->text, edit.paras[0]->length), u"helprld");
    // A removal without text, then an insertion past the end.
    edit.replaceText(0, 3, nullptr, 0);
    edit.replaceText(99, 99, u" x", 2);
    EXPECT_EQ(std::u16string(edit.paras[0]->text, edit.paras[0]->length), u"prld x");
    edit.updateMetrics(nullptr);
    EXPECT_EQ(lineWidths(), (std::vector<int32_t>{6 * kAdvance}));

    // Many paragraphs: cutting across the middle keeps every later one once, in order.
    setText("a\nb\nc\nd\ne\nf");
    edit.replaceText(2, 7, u"X", 1); // "b\nc\nd" becomes "X"
    std::u16string all;
    for (uint16_t i = 0; i < edit.paraListCount; ++i)
        all += std::u16string(edit.paras[i]->text, edit.paras[i]->length);
    EXPECT_EQ(all, u"a\nX\ne\nf");
}

} // namespace
