// TextFormat and StyleSheet through scripts: the seventeen properties unset, set and unset
// again with their conversions and limits, the constructor's argument order and its own
// limits, the UTF-8 mark of font names by content version, getTextExtent against the test
// host's fixed-metric device font, and StyleSheet's members on sheets and other objects.
#include "HNObjectTextField.h"
#include "YLRichEdit.h"
#include "script_fixture.h"
#include "script_text.h"

namespace {

using namespace script_text;

// name = new TextFormat(args...)
std::string format(const std::string& name, const std::vector<std::string>& args)
{
    return "push \"" + name + "\"\n" + pushArgs(args)
        + "push \"TextFormat\"\nnewobject\nsetvariable\n";
}

// Traces f.member after f.member = value.
std::string setGet(const std::string& member, const std::string& value)
{
    return set("f", member, "push " + value + "\n") + get("f", member) + trace;
}

constexpr const char* kProperties[] = {"align", "blockIndent", "bold", "bullet", "color", "font",
    "indent", "italic", "kerning", "leading", "leftMargin", "letterSpacing", "rightMargin", "size",
    "target", "underline", "url"};

class TextFormatTest : public ScriptTest {
protected:
    // The test host's device font measures through the older callback table: the player has
    // both tables.
    void SetUp() override
    {
        ScriptTest::SetUp();
        remakeWithOlderTable(4u << 20);
    }
    void check(const char* what, const std::string& script, const std::string& expected,
        uint8_t version = 7)
    {
        EXPECT_EQ(joined(run(script, version)), expected) << what << "\n" << script;
        hn_player_close(player);
    }
    // The record of the TextFormat in the root's variable.
    YLTextFormat* record(const char* name) const
    {
        HNVariable* v = HNVariablePool_findVariable(root()->members, name, false);
        return v != nullptr && HNValue_isObject(v->value)
            ? HNObjectTextFormat_format(HNValue_object(v->value))
            : nullptr;
    }
};

TEST_F(TextFormatTest, EveryPropertyReadsNullUntilSetAndAfterSetToNull)
{
    std::string script = format("f", {});
    std::string expected;
    for (const char* p : kProperties) {
        script += get("f", p) + trace;
        expected += std::string(expected.empty() ? "" : "|") + "null";
    }
    check("a new TextFormat", script, expected);
    check("set, then null and undefined unset again",
        format("f", {}) + setGet("size", "12") + setGet("size", "null") + setGet("bold", "true")
            + setGet("bold", "undefined") + setGet("font", "\"Mono\"") + setGet("font", "null"),
        "12|null|true|null|Mono|null");
}

TEST_F(TextFormatTest, SettersConvertAndLimitAsEachPropertyDoes)
{
    const struct {
        const char* member;
        const char* value;
        const char* reads;
    } cases[] = {
        {"size", "0", "1"},
        {"size", "300", "127"},
        {"size", "\"12\"", "12"},
        {"leftMargin", "-5", "0"},
        {"leftMargin", "5000", "1600"},
        {"rightMargin", "77", "77"},
        {"indent", "-1", "0"},
        {"blockIndent", "1601", "1600"},
        {"leading", "-5", "-5"},
        {"leading", "70000", "4464"}, // the low 16 bits
        {"letterSpacing", "2.7", "2"},
        {"letterSpacing", "-2.7", "-2"},
        {"align", "\"CENTER\"", "center"},
        {"align", "\"bidi\"", "bidi"},
        {"align", "\"middle\"", "null"},
        {"color", "0xFF0000", "16711680"},
        {"color", "0x123456", "1193046"},
        {"bold", "1", "true"},
        {"italic", "0", "false"},
        {"underline", "\"x\"", "true"},
        {"kerning", "true", "true"},
        {"bullet", "false", "false"},
        {"url", "42", "42"},
        {"target", "\"_blank\"", "_blank"},
        {"font", "\"Sans\"", "Sans"},
    };
    std::string script = format("f", {});
    std::string expected;
    for (const auto& c : cases) {
        script += setGet(c.member, c.value);
        expected += std::string(expected.empty() ? "" : "|") + c.reads;
    }
    check("setters", script, expected);
    // A colour set by script is opaque.
    run(format("f", {}) + set("f", "color", "push 0x102030\n"));
    ASSERT_NE(record("f"), nullptr);
    EXPECT_EQ(record("f")->color[0], 0x10);
    EXPECT_EQ(record("f")->color[1], 0x20);
    EXPECT_EQ(record("f")->color[2], 0x30);
    EXPECT_EQ(record("f")->color[3], 255);
    EXPECT_EQ(record("f")->defined, kTFColor);
    hn_player_close(player);
}

TEST_F(TextFormatTest, TheConstructorTakesItsThirteenArgumentsInOrder)
{
    check("all thirteen",
        format("f",
            {"\"Mono\"", "14", "0x00FF00", "true", "false", "true", "\"u\"", "\"t\"", "\"right\"",
                "1", "2", "3", "4"})
            + get("f", "font") + trace + get("f", "size") + trace + get("f", "color") + trace
            + get("f", "bold") + trace + get("f", "italic") + trace + get("f", "underline") + trace
            + get("f", "url") + trace + get("f", "target") + trace + get("f", "align") + trace
            + get("f", "leftMargin") + trace + get("f", "rightMargin") + trace + get("f", "indent")
            + trace + get("f", "leading") + trace,
        "Mono|14|65280|true|false|true|u|t|right|1|2|3|4");
    check("null leaves a property unset; bidi and a negative leading are refused",
        format("f",
            {"null", "undefined", "null", "null", "null", "null", "null", "null", "\"bidi\"",
                "null", "null", "null", "-5"})
            + get("f", "font") + trace + get("f", "size") + trace + get("f", "align") + trace
            + get("f", "leading") + trace,
        "null|null|null|0");
    check("called as a function it does nothing",
        "push \"x\", 1\npush \"TextFormat\"\ncallfunction\ntrace\n", "undefined");
}

TEST_F(TextFormatTest, FontNamesAreMarkedUTF8FromVersionSix)
{
    for (uint8_t version : {5, 6, 7}) {
        run(format("f", {}) + set("f", "font", "push \"Mono\"\n"), version);
        ASSERT_NE(record("f"), nullptr) << int{version};
        EXPECT_EQ((record("f")->defined & kTFFontUTF8) != 0, version >= 6) << int{version};
        hn_player_close(player);
    }
    // Unset with the font, the mark goes too.
    run(format("f", {}) + set("f", "font", "push \"Mono\"\n") + set("f", "font", "push null\n"));
    ASSERT_NE(record("f"), nullptr);
    EXPECT_EQ(record("f")->defined, 0u);
}

TEST_F(TextFormatTest, TextExtentMeasuresWithTheDeviceFont)
{
    // The test host's device font advances half its pixel size per character; the line is
    // as high as the layout makes it for the size, which the text model's own estimate gives.
    auto extent = [](const std::string& args) {
        return keep("e", args + "push \"f\"\ngetvariable\npush \"getTextExtent\"\ncallmethod\n")
            + get("e", "width") + trace + get("e", "height") + trace + get("e", "textFieldWidth")
            + trace + get("e", "textFieldHeight") + trace;
    };
    const auto lines = run(format("f", {"\"Sans\"", "20"}) + extent("push \"hello world\", 1\n")
        + extent("push 100, \"hello world\", 2\n") + extent("push \"\", 1\n"));
    ASSERT_EQ(lines.size(), 12u) << joined(lines);
    // One line: 11 characters of 10 pixels.
    EXPECT_EQ(lines[0], "110");
    const int height = std::stoi(lines[1]);
    EXPECT_GT(height, 0);
    EXPECT_EQ(lines[2], "114");
    EXPECT_EQ(lines[3], std::to_string(height + 4));
    // Wrapped at 100 pixels (96 inside the gutters), by character as the player breaks
    // lines unless told to break by word: "hello wor" and "ld", two lines.
    EXPECT_EQ(lines[4], "90");
    EXPECT_EQ(lines[5], std::to_string(2 * height));
    EXPECT_EQ(lines[6], "100");
    EXPECT_EQ(lines[7], std::to_string(2 * height + 4));
    // The empty text measures nothing.
    EXPECT_EQ(joined({lines[8], lines[9], lines[10], lines[11]}), "0|0|0|0");
}

TEST_F(TextFormatTest, StyleSheetMembers)
{
    const std::string sheet = "push \"s\", 0, \"TextField\"\ngetvariable\npush "
                              "\"StyleSheet\"\nnewmethod\nsetvariable\n";
    check("parseCSS is true for any text or none; load needs a URL",
        sheet + call("s", "parseCSS", {"\"p { color: red }\""}) + trace + call("s", "parseCSS", {})
            + trace + call("s", "load", {}) + trace,
        "true|true|false");
    check("other objects get undefined from parseCSS, false from load",
        object("o", {}) + "push \"o\"\ngetvariable\npush 1\npush \"TextField\"\ngetvariable\n"
            + "push \"StyleSheet\"\ngetmember\npush \"prototype\"\ngetmember\n"
            + "push \"parseCSS\"\ngetmember\npush \"call\"\ncallmethod\ntrace\n"
            + "push \"u\", \"o\"\ngetvariable\npush 2\npush \"TextField\"\ngetvariable\n"
            + "push \"StyleSheet\"\ngetmember\npush \"prototype\"\ngetmember\n"
            + "push \"load\"\ngetmember\npush \"call\"\ncallmethod\ntrace\n",
        "undefined|false");
}

} // namespace
