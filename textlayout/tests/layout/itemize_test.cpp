// Bidi levels with the library's local rules, character types and mirroring, and the
// itemizer's runs in visual order.
#include <gtest/gtest.h>

#include <memory>

#include "font_host.h"
#include "glyphkit.h"
#include "test_text.h"

namespace {

std::vector<uint8_t> levels_of(
    const std::vector<uint16_t>& text, uint32_t paragraph, uint32_t* resolved = nullptr)
{
    std::vector<uint8_t> levels(text.size(), 0xEE);
    ubidi_context* bidi = ubidi_create();
    EXPECT_EQ(
        ubidi_getlevels(bidi, text.data(), int32_t(text.size()), &paragraph, levels.data()), 1);
    ubidi_destory(bidi);
    if (resolved)
        *resolved = paragraph;
    return levels;
}

TEST(BidiLevels, NumberInParenthesesStaysOneLeftToRightGroup)
{
    std::vector<uint16_t> text = u16("عدد (123) هنا");
    std::vector<uint8_t> lv = levels_of(text, GK_BIDI_ON);
    for (int i = 4; i <= 8; ++i)
        EXPECT_EQ(lv[i], 2) << i; // "(123)" including both brackets
    EXPECT_EQ(lv[0], 1);
    EXPECT_EQ(lv[3], 1);
}

TEST(BidiLevels, LeadingPlusOfALongNumber)
{
    uint32_t rtl = GK_BIDI_R;
    std::vector<uint8_t> four = levels_of(u16("טל +1234"), rtl);
    EXPECT_EQ(four[3], 2) << "plus sign stays in front of four digits";
    std::vector<uint8_t> three = levels_of(u16("טל +123"), rtl);
    EXPECT_EQ(three[3], 1) << "with three digits it does not";
    EXPECT_EQ(three[4], 2);
}

TEST(BidiLevels, EllipsisStaysWithLatinInRightToLeftParagraph)
{
    std::vector<uint16_t> text = u16("שלום abc\xE2\x80\xA6");
    std::vector<uint8_t> lv = levels_of(text, GK_BIDI_R);
    EXPECT_EQ(lv[5], 2);
    EXPECT_EQ(lv[8], 2);
}

TEST(BidiLevels, RightToLeftRequestForLatinTextIsLeftToRight)
{
    uint32_t resolved = 0;
    std::vector<uint8_t> lv = levels_of(u16("Hello, world 42"), GK_BIDI_R, &resolved);
    EXPECT_EQ(resolved, uint32_t(GK_BIDI_L));
    for (uint8_t l : lv)
        EXPECT_EQ(l, 0);
    // With a right-to-left letter the request stands.
    levels_of(u16("Hello א"), GK_BIDI_R, &resolved);
    EXPECT_EQ(resolved, uint32_t(GK_BIDI_R));
    // Neutral request: the first letter decides; without letters left to right.
    levels_of(u16("123 مرحبا abc"), GK_BIDI_ON, &resolved);
    EXPECT_EQ(resolved, uint32_t(GK_BIDI_R));
    levels_of(u16("123 !"), GK_BIDI_ON, &resolved);
    EXPECT_EQ(resolved, uint32_t(GK_BIDI_L));
    // Without letters a neutral request falls back on its own right-to-left bit.
    std::vector<uint8_t> lv2 = levels_of(u16("123 !"), GK_BIDI_ON | 1, &resolved);
    EXPECT_EQ(resolved, uint32_t(GK_BIDI_R));
    EXPECT_EQ(lv2[0], 2);
    EXPECT_EQ(lv2[4], 1);
    levels_of(u16("12 abc"), GK_BIDI_ON | 1, &resolved);
    EXPECT_EQ(resolved, uint32_t(GK_BIDI_L));
}

TEST(BidiLevels, NestingStopsAtLevel61AndDeeperCodesStillMatchTheirPdfs)
{
    std::vector<uint16_t> text;
    for (int i = 0; i < 70; ++i)
        text.push_back(i % 2 ? 0x202A : 0x202B); // RLE, LRE, ...
    size_t x = text.size();
    text.push_back('x');
    for (int i = 0; i < 9; ++i)
        text.push_back(0x202C); // PDFs of the 9 ignored codes
    size_t y = text.size();
    text.push_back('y');
    text.push_back(0x202C); // leaves level 61
    size_t z = text.size();
    text.push_back('z');
    std::vector<uint8_t> lv = levels_of(text, GK_BIDI_L);
    EXPECT_EQ(lv[x], 62); // L at embedding level 61
    EXPECT_EQ(lv[y], 62);
    EXPECT_EQ(lv[z], 60);
}

TEST(BidiLevels, EmbeddingAcrossShortAndLongTexts)
{
    // RLE, Latin letters, PDF in an L paragraph: the letters are L at embedding level 1, so
    // level 2; the RLE follows the paragraph start and the trailing PDF goes back to level 0.
    // Exact-size input around the length where the work area leaves the stack.
    for (size_t n : {3, 127, 128, 129, 300}) {
        std::vector<uint16_t> text(n, 'a');
        text.front() = 0x202B;
        text.back() = 0x202C;
        std::vector<uint8_t> expected(n, 2);
        expected.front() = expected.back() = 0;
        EXPECT_EQ(levels_of(text, GK_BIDI_L), expected) << n;
    }
}

TEST(BidiLevels, EmptyCountDoesNothing)
{
    uint8_t levels[1] = {0xEE};
    uint32_t p = GK_BIDI_R;
    const uint16_t t[] = {'a'};
    EXPECT_EQ(ubidi_getlevels(nullptr, t, 0, &p, levels), 1);
    EXPECT_EQ(levels[0], 0xEE);
    EXPECT_EQ(p, uint32_t(GK_BIDI_R));
}

TEST(BidiTypes, TypesAndMirroring)
{
    std::vector<uint16_t> text = u16("aאب1١+#,\xCC\x80!");
    std::vector<uint32_t> types(text.size());
    ubidi_gettypes(nullptr, text.data(), int32_t(text.size()), types.data());
    const uint32_t want[] = {GK_BIDI_L, GK_BIDI_R, GK_BIDI_AL, GK_BIDI_EN, GK_BIDI_AN, GK_BIDI_ES,
        GK_BIDI_ET, GK_BIDI_CS, GK_BIDI_NSM, GK_BIDI_ON};
    EXPECT_EQ(types, std::vector<uint32_t>(std::begin(want), std::end(want)));
    EXPECT_EQ(want[0], 272u);
    EXPECT_EQ(want[1], 273u);
    EXPECT_EQ(want[2], 275u);
    EXPECT_EQ(want[3], 544u);
    EXPECT_EQ(want[4], 546u);
    EXPECT_EQ(want[9], 64u);
    // A surrogate pair takes the class of its character (U+10900 Phoenician is R); a lone one is L.
    const uint16_t pair[] = {0xD802, 0xDD00, 0xD800};
    uint32_t t3[3];
    ubidi_gettypes(nullptr, pair, 3, t3);
    EXPECT_EQ(t3[0], uint32_t(GK_BIDI_R));
    EXPECT_EQ(t3[1], uint32_t(GK_BIDI_R));
    EXPECT_EQ(t3[2], uint32_t(GK_BIDI_L));
    EXPECT_EQ(ulib_getmirroring('('), ')');
    EXPECT_EQ(ulib_getmirroring(')'), '(');
    EXPECT_EQ(ulib_getmirroring('<'), '>');
    EXPECT_EQ(ulib_getmirroring(0x00AB), 0x00BB);
    EXPECT_EQ(ulib_getmirroring('a'), 'a');
}

class Itemizer : public testing::Test {
protected:
    void SetUp() override
    {
        host_ = FontHost::open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16);
        ASSERT_TRUE(host_);
        ctx_ = glyphkit_create(host_->handle(), FontHost::funcs());
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override { glyphkit_destroy(ctx_); }
    std::vector<gk_item> itemize(const std::vector<uint16_t>& text, int base)
    {
        std::vector<gk_item> items(text.size() + 1, gk_item{-1, -1, -1});
        int n = glyphkit_itemize(ctx_, text.data(), int32_t(text.size()), items.data(), base);
        EXPECT_GT(n, 0);
        items.resize(n > 0 ? n : 0);
        return items;
    }
    std::unique_ptr<FontHost> host_;
    gk_context* ctx_ = nullptr;
};

std::vector<int32_t> starts(const std::vector<gk_item>& items)
{
    std::vector<int32_t> s;
    for (const gk_item& i : items)
        s.push_back(i.start);
    return s;
}

TEST_F(Itemizer, MixedLineComesOutInVisualOrder)
{
    std::vector<gk_item> items = itemize(u16("abc אבג דהו def"), 0);
    EXPECT_EQ(starts(items), (std::vector<int32_t>{0, 8, 7, 4, 11}));
    EXPECT_EQ(items[1].script, GK_SCRIPT_HEBREW);
    EXPECT_EQ(items[1].end, 11);
    EXPECT_EQ(items[2].script, GK_SCRIPT_COMMON);
    // Right-to-left base: the whole line reverses, Latin runs keep their inner order.
    items = itemize(u16("abc אבג"), 2);
    EXPECT_EQ(starts(items), (std::vector<int32_t>{4, 3, 0}));
}

TEST_F(Itemizer, NumberInParenthesesInsideArabicIsOneItem)
{
    std::vector<gk_item> items = itemize(u16("عدد (123) هنا"), 0);
    // Visual: هنا, space, (123), space, عدد
    EXPECT_EQ(starts(items), (std::vector<int32_t>{10, 9, 4, 3, 0}));
    EXPECT_EQ(items[2].end, 9);
    EXPECT_EQ(items[0].script, GK_SCRIPT_ARABIC);
}

TEST_F(Itemizer, CombiningMarksContinueTheirBase)
{
    std::vector<gk_item> items = itemize(u16("بَاب"), 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].script, GK_SCRIPT_ARABIC);
    items = itemize(u16("a\xCC\x81"
                        "b ไทย"),
        1);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].end, 4);
    EXPECT_EQ(items[1].script, GK_SCRIPT_THAI);
    // A mark at the very start is Common.
    items = itemize(u16("\xCC\x81"
                        "a"),
        1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].script, GK_SCRIPT_COMMON);
}

TEST_F(Itemizer, ScriptsAreThoseOfUnicode5)
{
    // Characters of a numbered script that Unicode 5.0 did not yet have are Common: Myanmar
    // MON NGA (U+105A) and Devanagari CANDRA A (U+0972) came later, KA (U+1000, U+0915) did not.
    struct Case {
        uint16_t unit;
        int32_t script;
    } cases[]
        = {{0x1000, GK_SCRIPT_MYANMAR}, {0x105A, GK_SCRIPT_COMMON}, {0x0915, GK_SCRIPT_DEVANAGARI},
            {0x0972, GK_SCRIPT_COMMON}, {0x0CF1, GK_SCRIPT_KANNADA}, {0x0D3D, GK_SCRIPT_COMMON}};
    for (const Case& c : cases) {
        std::vector<gk_item> items = itemize({c.unit}, 1);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].script, c.script) << std::hex << c.unit;
    }
}

TEST_F(Itemizer, EmptyLongAndBadInput)
{
    gk_item one{-1, -1, -1};
    const uint16_t t[] = {0};
    EXPECT_EQ(glyphkit_itemize(ctx_, t, 0, &one, 0), 1);
    EXPECT_EQ(one.start, 0);
    EXPECT_EQ(one.end, 0);
    EXPECT_EQ(glyphkit_itemize(nullptr, t, 0, &one, 0), 0);
    // 2049 units use an allocated work area; exact-size input so ASan sees any overrun.
    std::vector<uint16_t> text(2049, 'a');
    text[2048] = 0x05D0;
    std::vector<gk_item> items = itemize(text, 1);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].end, 2048);
    EXPECT_EQ(items[1].start, 2048);
    // Lone surrogates are itemized like any other unit.
    items = itemize({0xD800, 'a', 0xDC00, 0x05D0}, 0);
    EXPECT_EQ(items.back().start, 3);
}

} // namespace
