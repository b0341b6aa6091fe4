// The HTML form of text fields: tags opening and closing formats, paragraphs from p, br and
// sbr, and the export's P, FONT and style tags with escaped characters.
#include <string>
#include <vector>

#include "YLRichEdit.h"
#include "player_fixture.h"

namespace {

constexpr char kDefaultFont[]
    = "<FONT FACE=\"Times New Roman\" SIZE=\"12\" COLOR=\"#000000\" LETTERSPACING=\"0\" "
      "KERNING=\"0\">";

class HTMLTextTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        player->vm.setVersion(8); // the texts of UTF-8 content
        edit.initialize(nullptr, player);
        edit.flags = kRTHTML | kRTMultiline;
    }
    void TearDown() override
    {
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
    const YLCharFormat& formatOf(uint16_t para, uint32_t k) const
    {
        return edit.charFormats[edit.paras[para]->formats[k]];
    }
    std::string html() const
    {
        YLString* s = edit.getHTMLText();
        std::string out = s != nullptr ? YLString_text(s) : "<null>";
        if (s != nullptr)
            YLString_unref(s);
        return out;
    }
    YLRichEdit edit{};
};

TEST_F(HTMLTextTest, TagsOpenAndCloseFormats)
{
    edit.setHTMLTextNative("<b>x</b>y<font size=\"20\" kerning=\"0\" color=\"#FF8000\">z</font>");
    ASSERT_EQ(paragraphs(), (std::vector<std::u16string>{u"xyz"}));
    EXPECT_TRUE(formatOf(0, 0).style & kCFBold);
    EXPECT_FALSE(formatOf(0, 1).style & kCFBold);
    EXPECT_EQ(formatOf(0, 1).size, 240);
    EXPECT_EQ(formatOf(0, 2).size, 400);
    EXPECT_EQ(formatOf(0, 2).kerning, 0);
    EXPECT_EQ(formatOf(0, 2).color[0], 0xFF);
    EXPECT_EQ(formatOf(0, 2).color[1], 0x80);
    EXPECT_FALSE(edit.defaultChar.style & kCFBold);

    // Points become twips in 32-bit arithmetic that wraps: 293717788 * 20 keeps its low 16 bits.
    edit.setHTMLTextNative("<font size=\"293717788\" letterspacing=\"-293717788\">w</font>");
    EXPECT_EQ(formatOf(0, 0).size, 36400);
    EXPECT_EQ(formatOf(0, 0).letterSpacing, 29136);

    // A tag never closed leaves the field's default format changed; CDATA is dropped.
    edit.setHTMLTextNative("<i>a<![CDATA[dropped]]>");
    EXPECT_EQ(paragraphs(), (std::vector<std::u16string>{u"a"}));
    EXPECT_TRUE(edit.defaultChar.style & kCFItalic);
}

TEST_F(HTMLTextTest, ParagraphsFromBreaks)
{
    // A p tag opens a paragraph without closing the text before it with a break.
    edit.setHTMLTextNative("a<br>b<p>c</p>");
    EXPECT_EQ(paragraphs(), (std::vector<std::u16string>{u"a\n", u"b", u"c\n"}));
    edit.flags &= ~kRTMultiline;
    edit.setHTMLTextNative("a<br>b<sbr>c");
    EXPECT_EQ(paragraphs(), (std::vector<std::u16string>{u"ab\r", u"c"}));
    // Without the HTML bit the text is plain.
    edit.flags &= ~kRTHTML;
    edit.setHTMLTextNative("<b>x</b>");
    EXPECT_EQ(paragraphs(), (std::vector<std::u16string>{u"<b>x</b>"}));
    EXPECT_EQ(html(), "<b>x</b>");
}

TEST_F(HTMLTextTest, ExportWritesParagraphFontAndStyleTags)
{
    edit.setHTMLTextNative("abc");
    EXPECT_EQ(html(), std::string("<P ALIGN=\"LEFT\">") + kDefaultFont + "abc</FONT></P>");

    edit.setHTMLTextNative("<b>x</b>&lt;&amp;&gt;<font face=\"Other\">q</font>");
    EXPECT_EQ(html(),
        std::string("<P ALIGN=\"LEFT\">") + kDefaultFont + "<B>x</B>&lt;&amp;&gt;q</FONT></P>");

    YLTextFormat centre{};
    centre.defined = kTFAlign;
    centre.align = 2;
    edit.setHTMLTextNative("<font size=\"20\">big</font>");
    edit.applyFormat(0, 3, &centre);
    EXPECT_EQ(html(),
        "<P ALIGN=\"CENTER\"><FONT FACE=\"Times New Roman\" SIZE=\"20\" COLOR=\"#000000\" "
        "LETTERSPACING=\"0\" KERNING=\"0\">big</FONT></P>");
}

} // namespace
