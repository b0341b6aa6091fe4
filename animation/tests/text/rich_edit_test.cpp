// The rich text model: paragraphs split at every line break, text read back whole, shared
// format tables with their 255-entry limit, common formats over ranges, paragraph edits with
// their dirty ranges, and restrict classes.
#include <string>
#include <vector>

#include "YLRichEdit.h"
#include "player_fixture.h"

namespace {

// Each test gets a fresh field bound to the base fixture's player, with content version 8 set
// before any text goes in.
class RichEditTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        player->vm.setVersion(8); // the texts of UTF-8 content
        edit.initialize(nullptr, player);
    }
    void TearDown() override
    {
        // The field was initialized with the player that the base fixture provides, so it is
        // finalized first, in the reverse order of SetUp.
        edit.finalize();
        PlayerTest::TearDown();
    }
    std::vector<std::u16string> paragraphs() const
    {
        std::vector<std::u16string> out;
        for (uint16_t i = 0; i < edit.paraListCount; ++i)
            out.emplace_back(edit.paras[i]->text, edit.paras[i]->length);
        return out;
    }
    std::string text() const
    {
        // The string returned by getText is copied and then unreferenced here. A null result reads
        // as "<null>", so a test can tell it from an empty text.
        YLString* s = edit.getText();
        std::string out = s != nullptr ? YLString_text(s) : "<null>";
        if (s != nullptr)
            YLString_unref(s);
        return out;
    }
    YLRichEdit edit{};
};

TEST_F(RichEditTest, ParagraphsEndAtEveryBreak)
{
    // Before any text is set the field reads as an empty string, not null, and a format query over
    // five absent characters defines nothing.
    EXPECT_EQ(text(), "");
    YLTextFormat untouched{};
    edit.getFormat(0, 5, &untouched);
    EXPECT_EQ(untouched.defined, 0u);

    edit.setTextNative("a\r\nb");
    // The carriage return and the line feed each end a paragraph, so the pair leaves a middle
    // paragraph holding just the line feed. Paragraphs keep their breaks, which is why joining
    // them gives the text back.
    EXPECT_EQ(paragraphs(), (std::vector<std::u16string>{u"a\r", u"\n", u"b"}));
    EXPECT_EQ(text(), "a\r\nb");

    // A closing break leaves an empty last paragraph in input fields only.
    edit.setTextNative("line\n");
    EXPECT_EQ(paragraphs(), (std::vector<std::u16string>{u"line\n", u""}));
    edit.flags |= kRTReadOnly;
    edit.setTextNative("line\n");
    EXPECT_EQ(paragraphs(), (std::vector<std::u16string>{u"line\n"}));
    // The read-only flag is still set here; showing the caret is enough to bring the empty last
    // paragraph back.
    edit.showCaretInDynamicText = 1;
    edit.setTextNative("line\n");
    EXPECT_EQ(paragraphs().size(), 2u);

    // UTF-8 in, UTF-16 inside, UTF-8 out; the text gets the default format.
    edit.setTextNative("h\xC3\xA9llo");
    EXPECT_EQ(paragraphs(), (std::vector<std::u16string>{u"h\u00e9llo"}));
    EXPECT_EQ(text(), "h\xC3\xA9llo");
    EXPECT_EQ(edit.charCount, 1);
    EXPECT_EQ(edit.paras[0]->formats[4], 0);
}

TEST_F(RichEditTest, FormatTablesShareEqualFormatsAndStopAt255)
{
    YLCharFormat f{};
    f.initializeCopy(edit.defaultChar);
    const uint8_t first = edit.findCharFormat(f);
    // Differences the table ignores: the font handle and the name's encoding bit.
    f.style = static_cast<uint16_t>(f.style ^ kCFNameUTF8);
    f.fontHandle = reinterpret_cast<void*>(intptr_t{7});
    f.style |= kCFEmbeddedFont;
    EXPECT_EQ(edit.findCharFormat(f), first);
    f.style = static_cast<uint16_t>(f.style & ~kCFEmbeddedFont);
    f.fontHandle = nullptr;
    // Entry 0 is the default; 254 more distinct colours fill the table.
    for (uint32_t i = 1; i < 255; ++i) {
        // The lookup adds a format it does not find, so each new colour takes the next index and i
        // doubles as the expected result.
        f.color[0] = static_cast<uint8_t>(i);
        ASSERT_EQ(edit.findCharFormat(f), i);
    }
    EXPECT_EQ(edit.charCount, 255);
    EXPECT_EQ(edit.charCapacity, 255);
    f.color[1] = 1; // the 256th distinct format
    // A full table does not grow: a format that finds no room falls back to entry 0, while those
    // already stored are still found, as colour 9 shows below.
    EXPECT_EQ(edit.findCharFormat(f), 0);
    f.color[1] = 0;
    f.color[0] = 9;
    EXPECT_EQ(edit.findCharFormat(f), 9);
    f.finalize(player);
}

TEST_F(RichEditTest, CommonFormatOverRangesAndApplying)
{
    edit.setTextNative("abcd\nef");
    YLTextFormat big{};
    big.defined = kTFSize | kTFBold;
    big.size = 30;
    big.bold = 1;
    // The second argument is a count, not an end: start 1 and count 2 cover b and c.
    edit.applyFormat(1, 2, &big); // b, c
    YLTextFormat bold{};
    bold.defined = kTFBold;
    bold.bold = 1;
    // Bold alone is defined here, so the size 30 given to b and c survives, as the query of that
    // range below confirms.
    edit.applyFormat(0, 4, &bold);
    EXPECT_EQ(edit.paras[0]->dirtyFirst, 0u);

    YLTextFormat r{};
    // An attribute stays defined only if the whole range agrees on it.
    edit.getFormat(0, 4, &r); // sizes 12 and 30, all bold
    EXPECT_TRUE(r.defined & kTFBold);
    EXPECT_EQ(r.bold, 1);
    EXPECT_FALSE(r.defined & kTFSize);
    EXPECT_TRUE(r.defined & kTFFont);
    r.finalize();

    YLTextFormat one{};
    edit.getFormat(1, 2, &one);
    EXPECT_TRUE(one.defined & kTFSize);
    EXPECT_EQ(one.size, 30);
    EXPECT_STREQ(YLString_text(one.font), "Times New Roman");
    one.finalize();

    // Paragraph formats: margins in pixels, stored in twips, shared by equal paragraphs.
    YLTextFormat margin{};
    margin.defined = kTFLeftMargin | kTFAlign;
    margin.leftMargin = 5;
    margin.align = 2;
    // Index 5 is the e after "abcd" and its break. Formatting that one character changes its whole
    // paragraph and leaves the first on entry 0.
    edit.applyFormat(5, 1, &margin);
    EXPECT_EQ(edit.paraFormats[edit.paras[1]->paraFormat].leftMargin, 100);
    EXPECT_EQ(edit.paras[0]->paraFormat, 0);
    YLTextFormat both{};
    edit.getFormat(0, 7, &both);
    EXPECT_FALSE(both.defined & kTFLeftMargin);
    both.finalize();
}

TEST_F(RichEditTest, ParagraphEditsTrackDirtyRanges)
{
    YLMemoryManager* heap = player->heap;
    const std::u16string start = u"hello\nworld";
    YLRichEditPara* p = YLRichEditPara::newInstance(
        heap, start.data(), start.data() + start.size(), static_cast<uint32_t>(start.size()));
    ASSERT_NE(p, nullptr);
    // This is the empty dirty range: with the first index at its maximum and the last at 0, the
    // next edit sets both ends.
    p->dirtyFirst = 0x7FFFFFFF;
    p->dirtyLast = 0;
    const std::u16string xy = u"XY";
    ASSERT_TRUE(p->insert(heap, 2, 3, xy.data(), xy.data() + 2, 2));
    EXPECT_EQ(std::u16string(p->text, p->length), u"heXYllo\nworld");
    // X and Y take format 3 at indices 2 and 3, and the l pushed to index 4 keeps its format 0.
    EXPECT_EQ(p->formats[3], 3);
    EXPECT_EQ(p->formats[4], 0);
    EXPECT_EQ(p->dirtyFirst, 2u);
    EXPECT_EQ(p->dirtyLast, 4u);
    // The end is exclusive: 1 to 3 removes e and X. The dirty end moves back with the text, from 4
    // to 2, and the start drops to 1.
    p->cut(heap, 1, 3);
    EXPECT_EQ(std::u16string(p->text, p->length), u"hYllo\nworld");
    EXPECT_EQ(p->dirtyFirst, 1u);
    EXPECT_EQ(p->dirtyLast, 2u);
    // Splitting cuts after the first break, which stays with the old paragraph. The rest comes
    // back as a new instance to be deleted separately, or as null when there is no break.
    YLRichEditPara* rest = p->split(heap);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(std::u16string(p->text, p->length), u"hYllo\n");
    EXPECT_EQ(std::u16string(rest->text, rest->length), u"world");
    EXPECT_EQ(rest->split(heap), nullptr);
    // An end past the text is clamped to its length, and the emptied text still has its
    // terminating zero.
    p->cut(heap, 0, 100);
    EXPECT_EQ(p->length, 0u);
    EXPECT_EQ(p->text[0], 0);
    YLRichEditPara::deleteInstance(p);
    YLRichEditPara::deleteInstance(rest);
}

TEST_F(RichEditTest, RestrictClasses)
{
    struct Case {
        const char* restrict;
        uint32_t classes;
    } cases[] = {
        {"^", kRTAllClasses},
        {"0-9A-Z", 0x30000},
        {"^0-9", kRTAllClasses & ~0x10000u},
        {"a-z\xE3\x84\xB0-\xE3\x86\x8F\xEA\xB0\x80-\xED\x9E\xAF", 0xC0000},
    };
    // The cases run on one field, so each restriction must replace the last. A leading caret
    // subtracts from all classes: "^" alone removes none, and "^0-9" clears just the digits' bit
    // 0x10000.
    for (const Case& c : cases) {
        YLString* s = YLString_new(c.restrict, player->heap);
        edit.setRestrictString(s);
        YLString_unref(s);
        EXPECT_EQ(edit.allowedClasses, c.classes) << c.restrict;
    }
    edit.setRestrictString(nullptr);
    EXPECT_EQ(edit.allowedClasses, kRTAllClasses);
}

} // namespace
