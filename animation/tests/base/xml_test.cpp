// The XML parser: the events of well-formed texts in order, the error of each malformed one,
// references, repeated attributes, the byte-order mark and the loose mode of the HTML import.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "YLMemoryManager.h"
#include "YLXMLParser.h"

namespace {

// Writes every event as a short line: <name a=v>, </name>, "text", decl, doctype, cdata.
class Recorder : public YLXMLParser::ICallback {
public:
    std::string log;
    // The parser reports even a self-closing element through this call and then endElement, so
    // "<a/>" is expected as "<a -></a>".
    void startElement(YLString* name, YLString** attributes) override
    {
        log += "<" + std::string(YLString_text(name));
        // A null array logs " -" while an array that is present but empty would log nothing, so
        // the expected strings also pin that an element without attributes gets a null pointer.
        if (attributes == nullptr)
            log += " -";
        // Names and values alternate and a null name ends the array, hence the step of two and the
        // test of a[0] alone.
        for (YLString** a = attributes; a != nullptr && a[0] != nullptr; a += 2)
            log += " " + std::string(YLString_text(a[0])) + "=" + YLString_text(a[1]);
        log += ">";
    }
    void endElement(YLString* name) override
    {
        log += "</" + std::string(YLString_text(name)) + ">";
    }
    void characters(const uint8_t* text, uint32_t n) override
    {
        // The text comes with a length, so the string is built from both. Each call adds its own
        // pair of quotes, which makes the log show where the parser splits text: "x &foo;" arrives
        // as "x ", "&" and "foo;".
        log += "\"" + std::string(reinterpret_cast<const char*>(text), n) + "\"";
    }
    void XMLDecl(const uint8_t* text, uint32_t n) override
    {
        log += "decl[" + std::string(reinterpret_cast<const char*>(text), n) + "]";
    }
    void doctypedecl(const uint8_t* text, uint32_t n) override
    {
        log += "doctype[" + std::string(reinterpret_cast<const char*>(text), n) + "]";
    }
    void cdataBlock(const uint8_t* text, uint32_t n) override
    {
        log += "cdata[" + std::string(reinterpret_cast<const char*>(text), n) + "]";
    }
};

class XMLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        heap = YLMemoryManager::create(buffer.data(), static_cast<uint32_t>(buffer.size()));
        ASSERT_NE(heap, nullptr);
    }
    // Parses one text with a parser and recorder of its own, so only the heap is shared between
    // calls. The callback and flags are set after initialize and before parse, and finalize runs
    // after a failed parse as well. The log is overwritten, not appended to.
    uint8_t run(const std::string& text, std::string* log, bool loose = false)
    {
        YLXMLParser parser;
        parser.initialize(heap, reinterpret_cast<const uint8_t*>(text.data()),
            static_cast<uint32_t>(text.size()));
        Recorder recorder;
        parser.callback = &recorder;
        // One argument drives both flags, so the tests see end-tag matching and prolog text change
        // together, not each by itself.
        parser.looseEndTags = loose ? 1 : 0;
        parser.keepPrologText = loose ? 1 : 0;
        const uint8_t rc = parser.parse();
        parser.finalize();
        *log = recorder.log;
        return rc;
    }
    // Backing memory of the heap: it must keep its size and address as long as heap is in use.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1u << 20);
    YLMemoryManager* heap = nullptr;
};

TEST_F(XMLTest, WellFormedTextsGiveTheirEvents)
{
    // In the case with two x attributes the first value, 1, is kept and the later one dropped, and
    // the unquoted y=a is accepted. For &#x110000; the last digit would pass the limit, so the
    // value stays 0x11000, whose low 16 bits 0x1000 encode as E1 80 80.
    struct Case {
        std::string text, events;
    } cases[] = {
        {"", ""},
        {"<a/>", "<a -></a>"},
        {"\xEF\xBB\xBF<a/>", "<a -></a>"},
        {"<?xml version=\"1.0\"?>\n<!-- c --><!DOCTYPE r [<!ELEMENT r ANY>]><r x='1' x=\"2\" "
         "y=a>t</r>",
            "decl[<?xml version=\"1.0\"?>]doctype[<!DOCTYPE r [<!ELEMENT r ANY>]>]<r x=1 "
            "y=a>\"t\"</r>"},
        {"<a>x &foo; &amp;&#x20AC;&#65;</a>",
            "<a ->\"x \"\"&\"\"foo; \"\"&\"\"\xE2\x82\xAC\"\"A\"</a>"},
        {"<a v=\"&lt;&#66;&bad\"><![CDATA[<raw>]]></a>", "<a v=<B&bad>cdata[<raw>]</a>"},
        // Above U+FFFF three bytes of the low 16 bits (U+10041 too), a lone surrogate three
        // bytes, and digits past U+10FFFF are not taken.
        {"<a>&#x1F600;&#x10041;&#xD800;&#x110000;</a>",
            "<a ->\"\xEF\x98\x80\"\"\xE0\x81\x81\"\"\xED\xA0\x80\"\"\xE1\x80\x80\"</a>"},
        {"<a/><b>2</b>", "<a -></a><b ->\"2\"</b>"},
        {"<a><b/><!-- note --><?pi x?></a>", "<a -><b -></b></a>"},
    };
    for (const Case& c : cases) {
        std::string log;
        EXPECT_EQ(run(c.text, &log), YLXMLParser::kOk) << c.text;
        EXPECT_EQ(log, c.events) << c.text;
    }
}

TEST_F(XMLTest, MalformedTextsStopWithTheirError)
{
    // The same fault can have two codes by place: an open comment inside an element is
    // kInvalidComment, but before the first element kUnknown. End tags differ too: in "<a><b></a>"
    // the tag names an open outer element and gives kNoEndTag, in "<a></b>" it names none that is
    // open and gives kNotMatchedEndTag.
    struct Case {
        std::string text;
        uint8_t error;
    } cases[] = {
        {"<?xml version", YLXMLParser::kInvalidXMLDecl},
        {"<a><![CDATA[x</a>", YLXMLParser::kInvalidCDATA},
        {"<!DOCTYPE r [x>", YLXMLParser::kInvalidDOCTYPE},
        {"<!DOCTYPE r", YLXMLParser::kInvalidDOCTYPE},
        {"<a><!DOCTYPE r></a>", YLXMLParser::kInvalidDOCTYPE},
        {"<a><!-- open</a>", YLXMLParser::kInvalidComment},
        {"<>", YLXMLParser::kInvalidElement},
        {"<a x>", YLXMLParser::kInvalidElement},
        {"<a x=\"1\"", YLXMLParser::kInvalidElement},
        {"<a x=\"<\">", YLXMLParser::kInvalidAttribute},
        {"<a x=\"1>", YLXMLParser::kInvalidAttribute},
        {"<a x=>", YLXMLParser::kInvalidAttribute},
        {"<a>", YLXMLParser::kNoEndTag},
        {"<r/></a>", YLXMLParser::kNotMatchedEndTag},
        {"</a>", YLXMLParser::kNotMatchedEndTag},
        {"<a><b></a>", YLXMLParser::kNoEndTag},
        {"<a></b>", YLXMLParser::kNotMatchedEndTag},
        {"<!-- open", YLXMLParser::kUnknown},
        {"<a><?pi</a>", YLXMLParser::kUnknown},
    };
    for (const Case& c : cases) {
        std::string log;
        EXPECT_EQ(run(c.text, &log), c.error) << c.text;
    }
    // Events before the error were reported.
    std::string log;
    EXPECT_EQ(run("<a>text</b>", &log), YLXMLParser::kNotMatchedEndTag);
    // The mismatched end tag itself produces no event.
    EXPECT_EQ(log, "<a ->\"text\"");
}

TEST_F(XMLTest, LooseModeClosesAnyOpenElementAndKeepsLeadingText)
{
    std::string log;
    // The end event carries the name written in the tag, "i", although it closes b. The two
    // leading spaces are reported here, while strict mode drops the line break after the XML
    // declaration.
    EXPECT_EQ(run("  <b>bold</i> after", &log, true), YLXMLParser::kOk);
    EXPECT_EQ(log, "\"  \"<b ->\"bold\"</i>\" after\"");
}

} // namespace
