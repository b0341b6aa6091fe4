// The script class of text fields: what scripts read and write through a field's properties,
// checked against the field's model and the frames it draws.
#include <gtest/gtest.h>

#include "HNInput.h"
#include "HNView.h"
#include "YLDisplayNodeDynamicText.h"
#include "script/script_fixture.h"
#include "script/script_text.h"

namespace {

using script_text::get;
using script_text::set;

class TextFieldClassTest : public ScriptTest {
protected:
    // A movie with the field "field" (embedded font, input, 100 x 20 pixels) showing "hello".
    void SetUp() override
    {
        ScriptTest::SetUp();
        std::vector<uint16_t> codes;
        for (uint16_t c = ' '; c <= 'z'; ++c)
            codes.push_back(c);
        swfw::Movie m;
        m.version = 7;
        m.add(swfw::tag(48, swfw::defineFont2Squares(1, codes, 384, 512, 1024, 0)));
        m.add(swfw::tag(37, swfw::defineEditTextWith(2, 1, "hello", 0x0100)));
        m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 0, 0, "field")));
        m.add(swfw::showFrame()).add(swfw::endTag());
        play(m.file());
    }
    YLDisplayNodeDynamicText* field() const
    {
        YLDisplayNode* root = player->core->display.root->firstChild;
        return root != nullptr ? static_cast<YLDisplayNodeDynamicText*>(root->firstChild) : nullptr;
    }
    // Writes `value` (assembler that pushes it) to field.member and traces the member.
    std::string writeRead(const std::string& member, const std::string& value)
    {
        const auto lines = runNow(set("field", member, value) + get("field", member) + "trace");
        return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
    }
};

TEST_F(TextFieldClassTest, TextIsReadAndWrittenAndDrawn)
{
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(runNow(get("field", "text") + "trace\n" + get("field", "length") + "trace"),
        (std::vector<std::string>{"hello", "5"}));
    // One letter, a line break and one letter: three characters.
    EXPECT_EQ(runNow(set("field", "text", "push \"a\\nb\"\n") + get("field", "length") + "trace"),
        (std::vector<std::string>{"3"}));
    EXPECT_EQ(writeRead("text", "push \"abc\"\n"), "abc");
    step();
    const HNDrawItem* items = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(hn_player_get_draw_list(player, &items, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(items[0].text, "abc");
    // Markup given as htmlText to a field without the HTML bit is plain text.
    EXPECT_EQ(runNow(set("field", "htmlText", "push \"<b>x</b>\"\n") + get("field", "text")
                  + "trace\n" + get("field", "html") + "trace"),
        (std::vector<std::string>{"<b>x</b>", "false"}));
}

// A host code page of one byte per character whose upper half is the Hangul syllables
// U+AC00 to U+AC7F, so that neither UTF-8 nor Latin-1 reads it right.
int32_t hangulPageToUnits(void*, const char* text, int32_t n, char16_t* out, int32_t* count)
{
    for (int32_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        out[i] = b < 0x80 ? char16_t{b} : static_cast<char16_t>(0xAC00 + (b - 0x80));
    }
    *count = n;
    return 0;
}

int32_t unitsToHangulPage(void*, const char16_t* units, int32_t n, char* out, int32_t* count)
{
    for (int32_t i = 0; i < n; ++i) {
        const char16_t u = units[i];
        out[i] = static_cast<char>(u < 0x80 ? u
                : u >= 0xAC00 && u < 0xAC80 ? u - 0xAC00 + 0x80
                                            : '?');
    }
    *count = n;
    return 0;
}

// Script strings are in the host code page before content version 6 and UTF-8 from 6 on; the
// field takes and gives its text, and finds its glyphs, in the same encoding, whatever
// System.useCodepage says (that switch is for variables and text crossing to servers).
TEST_F(TextFieldClassTest, ScriptTextUsesTheContentsStringEncoding)
{
    struct Case {
        uint8_t version;
        bool useCodepage;
        std::string bytes; // one character as the script's strings hold it
        char16_t unit;     // that character
        std::string utf8;  // and as the trace lines give it to the host
    };
    const Case cases[] = {
        {5, false, "\xE9", u'\uAC69', "\xEA\xB1\xA9"},
        {7, true, "\xEA\xB0\x80", u'\uAC00', "\xEA\xB0\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.version));
        player->host.unicode.nativeToUTF16 = hangulPageToUnits;
        player->host.unicode.UTF16ToNative = unitsToHangulPage;
        swfw::Movie m;
        m.version = c.version;
        // The font's codes are code-page codes before version 6, UTF-16 units from 6 on.
        const uint16_t code = c.version < 6 ? uint16_t{0xE9} : uint16_t{c.unit};
        m.add(swfw::tag(48, swfw::defineFont2(1, "Mono", {'a', code}, true, false, true, 0, 512)));
        m.add(swfw::tag(37, swfw::defineEditTextWith(2, 1, "a", 0x0100 | 0x0200)));
        m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 0, 0, "field")));
        m.add(swfw::showFrame()).add(swfw::endTag());
        play(m.file());
        ASSERT_NE(field(), nullptr);
        const int32_t oneGlyph = std::stoi(runNow(get("field", "textWidth") + "trace").at(0));
        ASSERT_GT(oneGlyph, 0);
        player->useCodepage = c.useCodepage ? 1 : 0;
        const std::string pushed = "push \"" + c.bytes + "\"\n";
        EXPECT_EQ(runNow(set("field", "text", pushed) + get("field", "text") + "trace\n"
                      + get("field", "length") + "trace\n" + get("field", "textWidth") + "trace"),
            (std::vector<std::string>{c.utf8, "1", std::to_string(oneGlyph)}));
        const YLRichEdit& rich = field()->rich;
        ASSERT_EQ(rich.paraListCount, 1u);
        EXPECT_EQ(std::u16string(rich.paras[0]->text), std::u16string(1, c.unit));
        const std::vector<std::string> html = runNow(get("field", "htmlText") + "trace");
        ASSERT_EQ(html.size(), 1u);
        EXPECT_NE(html[0].find(">" + c.utf8 + "<"), std::string::npos) << html[0];
        // replaceText reads its text the same way.
        runNow(set("field", "text", "push \"ab\"\n")
            + script_text::call("field", "replaceText", {"0", "1", "\"" + c.bytes + "\""})
            + "pop\n");
        EXPECT_EQ(std::u16string(field()->rich.paras[0]->text), std::u16string(1, c.unit) + u"b");
    }
}

TEST_F(TextFieldClassTest, PropertiesParseAndReadBackTheirValues)
{
    struct Case {
        const char* member;
        std::string value; // assembler pushing the value
        const char* reads;
    };
    const Case cases[] = {
        {"maxChars", "push 70000\n", "4464"}, {"maxChars", "push 0\n", "null"},
        {"maxChars", "push 12\n", "12"},
        {"maxChars", "push \"5\"\n", "12"}, // a string changes nothing
        {"maxChars", "push true\n", "12"}, {"maxChars", "push null\n", "null"},
        {"autoSize", "push true\n", "left"}, {"autoSize", "push false\n", "none"},
        {"autoSize", "push \"CENTER\"\n", "center"}, {"autoSize", "push \"rightmost\"\n", "right"},
        {"autoSize", "push \"top\"\n", "none"}, {"wordWrapUnit", "push \"Word\"\n", "none"},
        {"wordWrapUnit", "push \"words\"\n", "word"}, {"wordWrapUnit", "push \"char\"\n", "char"},
        {"type", "push \"Dynamic\"\n", "input"}, {"type", "push \"dynamic\"\n", "dynamic"},
        {"type", "push \"input\"\n", "input"}, {"valign", "push \"CENTER\"\n", "top"},
        {"valign", "push \"bottomline\"\n", "bottom"}, {"valign", "push \"center\"\n", "center"},
        {"backgroundColor", "push 305419896\n", "3430008"}, // 0x12345678: the low 24 bits
        {"borderColor", "push 255\n", "255"}, {"textColor", "push 16711680\n", "16711680"},
        {"clipMethod", "push 9\n", "3"}, {"clipMethod", "push -2\n", "0"},
        {"selectable", "push false\n", "false"}, {"selectable", "push true\n", "true"},
        {"border", "push 1\n", "true"}, {"background", "push 0\n", "false"},
        {"multiline", "push true\n", "true"}, {"password", "push true\n", "true"},
        {"wordWrap", "push true\n", "true"}, {"condenseWhite", "push true\n", "true"},
        {"spaceAsNormal", "push true\n", "true"}, {"html", "push true\n", "true"},
        {"restrict", "push \"^0-9\"\n", "^0-9"}, {"restrict", "push null\n", "null"},
        {"scroll", "push 0\n", "1"},
        {"scroll", "push 50\n", "1"}, // every line fits: maxscroll is 1
        {"hscroll", "push -5\n", "0"}, {"hscroll", "push 40\n", "0"}, // nothing overflows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " = " + c.value);
        EXPECT_EQ(writeRead(c.member, c.value), c.reads);
    }
    EXPECT_EQ(runNow(get("field", "maxscroll") + "trace"), (std::vector<std::string>{"1"}));
}

TEST_F(TextFieldClassTest, SettersReachTheFieldModel)
{
    YLDisplayNodeDynamicText* t = field();
    ASSERT_NE(t, nullptr);
    // The defined field starts selectable, as an input field, with all input classes.
    EXPECT_EQ(runNow(get("field", "selectable") + "trace\n" + get("field", "type") + "trace"),
        (std::vector<std::string>{"true", "input"}));
    EXPECT_EQ(t->rich.allowedClasses, kRTAllClasses);
    // A caret before a digit range allows every class but digits; letters alone allow none.
    runNow(set("field", "restrict", "push \"^0-9\"\n"));
    EXPECT_EQ(t->rich.allowedClasses, kRTAllClasses & ~(1u << 16));
    runNow(set("field", "restrict", "push \"abc\"\n"));
    EXPECT_EQ(t->rich.allowedClasses, 0u);
    runNow(set("field", "restrict", "push null\n"));
    EXPECT_EQ(t->rich.allowedClasses, kRTAllClasses);
    runNow(set("field", "maxChars", "push 7\n") + set("field", "type", "push \"dynamic\"\n"));
    EXPECT_EQ(t->maxLength, 7);
    EXPECT_NE(t->rich.flags & (1u << 1), 0u);
    EXPECT_NE(t->rich.flags & kRTReadOnly, 0u);
    runNow(set("field", "textColor", "push 1193046\n")); // 0x123456
    EXPECT_EQ(t->rich.defaultChar.color[0], 0x12);
    EXPECT_EQ(t->rich.defaultChar.color[1], 0x34);
    EXPECT_EQ(t->rich.defaultChar.color[2], 0x56);
    // The text's measures: five 6-pixel characters on one 12-pixel line.
    EXPECT_EQ(runNow(get("field", "textWidth") + "trace\n" + get("field", "textHeight") + "trace\n"
                  + get("field", "bottomScroll") + "trace"),
        (std::vector<std::string>{"30", "12", "1"}));
}

TEST_F(TextFieldClassTest, MethodsEditAndMeasureTheText)
{
    using script_text::call;
    auto text = [&] { return runNow(get("field", "text") + "trace")[0]; };
    // replaceText(begin, end, text): an insertion, refused ranges, a deletion.
    runNow(call("field", "replaceText", {"0", "0", "\"x\""}) + "pop");
    EXPECT_EQ(text(), "xhello");
    runNow(call("field", "replaceText", {"2", "1", "\"q\""}) + "pop\n"
        + call("field", "replaceText", {"-1", "2", "\"q\""}) + "pop\n"
        + call("field", "replaceText", {"1", "2"}) + "pop");
    EXPECT_EQ(text(), "xhello");
    runNow(call("field", "replaceText", {"1", "3", "\"\""}) + "pop");
    EXPECT_EQ(text(), "xllo");
    // Lines of "ab" and "cd": their offsets, lengths (the break counts) and positions.
    runNow(set("field", "text", "push \"ab\\ncd\"\n"));
    EXPECT_EQ(
        runNow(call("field", "getTotalLines", {}) + "trace\n"
            + call("field", "getLineOffset", {"1"}) + "trace\n" + call("field", "getLineOffset", {})
            + "trace\n" + call("field", "getLineOffset", {"-1"}) + "trace\n"
            + call("field", "getLineOffset", {"2"}) + "trace\n"
            + call("field", "getLineCharsCount", {"0"}) + "trace\n"
            + call("field", "getLineCharsCount", {"7"}) + "trace\n"
            + script_text::keep("at", call("field", "getLocationOfChar", {"4"})) + get("at", "row")
            + "trace\n" + get("at", "column") + "trace\n"
            + call("field", "getLocationOfChar", {"9"}) + "trace"),
        (std::vector<std::string>{"2", "3", "0", "null", "null", "3", "-1", "1", "1", "null"}));
    // A field the timeline placed keeps its place; its depth reads as script depths do.
    EXPECT_EQ(runNow(call("field", "removeTextField", {}) + "pop\n" + call("field", "getDepth", {})
                  + "trace"),
        (std::vector<std::string>{"-16383"}));
    EXPECT_NE(field(), nullptr);
}

// The field's font "Sq" is 12 pixels high (240 twips) with glyphs advancing 512 of its 1024
// units: 6 pixels a character; the text starts inside the 2-pixel gutter.
TEST_F(TextFieldClassTest, FormatsOfRangesAndOfTheDefaults)
{
    using script_text::call;
    using script_text::keep;
    auto read = [](const std::string& f) {
        std::string out;
        for (const char* m : {"font", "size", "bold", "color", "align", "leftMargin"})
            out += get(f, m) + "trace\n";
        return out;
    };
    EXPECT_EQ(runNow(keep("f", call("field", "getTextFormat", {})) + read("f")),
        (std::vector<std::string>{"Sq", "12", "false", "0", "left", "0"}));
    // Bold from 1 to 3: the whole text differs in bold, the range and its characters not.
    runNow("push \"b\", 0, \"TextFormat\"\nnewobject\nsetvariable\n"
        + set("b", "bold", "push true\n") + call("field", "setTextFormat", {"1", "3", "b"})
        + "pop\n");
    EXPECT_EQ(
        runNow(keep("f", call("field", "getTextFormat", {})) + get("f", "bold") + "trace\n"
            + get("f", "size") + "trace\n" + keep("g", call("field", "getTextFormat", {"1", "3"}))
            + get("g", "bold") + "trace\n" + keep("h", call("field", "getTextFormat", {"2"}))
            + get("h", "bold") + "trace\n" + keep("i", call("field", "getTextFormat", {"3"}))
            + get("i", "bold") + "trace\n" + call("field", "getTextFormat", {"2", "2"}) + "trace\n"
            + call("field", "getTextFormat", {"9"}) + "trace"),
        (std::vector<std::string>{
            "null", "12", "true", "true", "false", "undefined", "undefined"}));
    // Refused: an empty range, a plain object; one argument: the whole text.
    runNow("push \"o\", 0\ninitobject\nsetvariable\n" + set("o", "bold", "push false\n")
        + call("field", "setTextFormat", {"5", "2", "b"}) + "pop\n"
        + call("field", "setTextFormat", {"o"}) + "pop\n");
    EXPECT_EQ(
        runNow(keep("g", call("field", "getTextFormat", {"1", "3"})) + get("g", "bold") + "trace\n"
            + keep("h", call("field", "getTextFormat", {"0"})) + get("h", "bold") + "trace"),
        (std::vector<std::string>{"true", "false"}));
    runNow(set("b", "size", "push 20\n") + call("field", "setTextFormat", {"b"}) + "pop\n");
    EXPECT_EQ(runNow(keep("f", call("field", "getTextFormat", {})) + get("f", "bold") + "trace\n"
                  + get("f", "size") + "trace"),
        (std::vector<std::string>{"true", "20"}));
    // The defaults: every property set; setNewTextFormat takes exactly one argument and leaves
    // the text as it is.
    EXPECT_EQ(runNow(keep("n", call("field", "getNewTextFormat", {})) + read("n") + get("n", "url")
                  + "trace\n" + get("n", "kerning") + "trace"),
        (std::vector<std::string>{"Sq", "12", "false", "0", "left", "0", "", "false"}));
    runNow("push \"d\", 0, \"TextFormat\"\nnewobject\nsetvariable\n" + set("d", "size", "push 30\n")
        + set("d", "leftMargin", "push 4\n") + call("field", "setNewTextFormat", {"d", "1"})
        + "pop\n");
    EXPECT_EQ(runNow(keep("n", call("field", "getNewTextFormat", {})) + get("n", "size") + "trace"),
        (std::vector<std::string>{"12"}));
    runNow(call("field", "setNewTextFormat", {"d"}) + "pop\n");
    EXPECT_EQ(runNow(keep("n", call("field", "getNewTextFormat", {})) + get("n", "size") + "trace\n"
                  + get("n", "leftMargin") + "trace\n"
                  + keep("f", call("field", "getTextFormat", {"0"})) + get("f", "size") + "trace"),
        (std::vector<std::string>{"30", "4", "20"}));
}

TEST_F(TextFieldClassTest, CharacterPositionsAndLineMetrics)
{
    using script_text::call;
    using script_text::keep;
    // "hello": line 0 starts at 2 pixels; two characters further it is at 14.
    EXPECT_EQ(runNow(call("field", "getCharXPos", {"0", "2"}) + "trace\n"
                  + call("field", "getCharXPos", {"0", "99"}) + "trace\n"
                  + call("field", "getCharXPos", {"1", "0"}) + "trace\n"
                  + call("field", "getCharXPos", {"0", "-1"}) + "trace\n"
                  + call("field", "getCharXPos", {"0"}) + "trace"),
        (std::vector<std::string>{"14", "32", "-1", "-1", "undefined"}));
    // The box of "e": 6 pixels wide from 8, on the first line below the gutter.
    EXPECT_EQ(runNow(keep("r", call("field", "getCharBoundaries", {"1"})) + get("r", "x")
                  + "trace\n" + get("r", "y") + "trace\n" + get("r", "width") + "trace\n"
                  + call("field", "getCharBoundaries", {"5"}) + "trace\n"
                  + call("field", "getCharBoundaries", {"-1"}) + "trace"),
        (std::vector<std::string>{"8", "2", "6", "null", "null"}));
    // The call expression consumes its argument: what was on the stack before stays.
    EXPECT_EQ(runNow("push \"kept\"\n" + call("field", "getCharBoundaries", {"1"}) + "pop\ntrace"),
        (std::vector<std::string>{"kept"}));
    // "ab", a line break and "c": the break's edge reads 2147483647.
    runNow(set("field", "text", "push \"ab\\nc\"\n"));
    EXPECT_EQ(runNow(keep("m", call("field", "getLinesMetrics", {})) + get("m", "length")
                  + "trace\n" + "push \"m\"\ngetvariable\npush 0\ngetmember\ntrace\n"
                  + "push \"m\"\ngetvariable\npush 1\ngetmember\ntrace"),
        (std::vector<std::string>{"2", "6,12,2147483647", "6"}));
}

TEST_F(TextFieldClassTest, ListenersFillFiveSlotsInOrder)
{
    using script_text::call;
    std::string make;
    for (const char* n : {"a", "b", "c", "d", "e", "g"})
        make += std::string("push \"") + n + "\", \"name\", \"" + n
            + "\", 1\ninitobject\nsetvariable\n";
    runNow(make);
    EXPECT_EQ(
        runNow(call("field", "addListener", {"a"}) + "trace\n" + call("field", "addListener", {"a"})
            + "trace\n" + call("field", "addListener", {"5"}) + "trace\n"
            + call("field", "addListener", {}) + "trace\n" + call("field", "addListener", {"b"})
            + "pop\n" + call("field", "addListener", {"c"}) + "pop\n"
            + call("field", "addListener", {"d"}) + "pop\n" + call("field", "addListener", {"e"})
            + "trace\n" + call("field", "addListener", {"g"}) + "trace\n"
            + get("field", "_listeners") + "push \"length\"\ngetmember\ntrace"),
        (std::vector<std::string>{"true", "true", "true", "true", "true", "false", "6"}));
    // Removing "b" moves the later ones down; the field itself comes first.
    auto names = [&] {
        std::string script = "push \"l\"\n" + get("field", "_listeners") + "setvariable\n";
        for (int i = 1; i < 6; ++i)
            script += "push \"l\"\ngetvariable\npush " + std::to_string(i)
                + "\ngetmember\npush \"name\"\ngetmember\ntrace\n";
        return runNow(script
            + "push \"l\"\ngetvariable\npush 0\ngetmember\npush "
              "\"_name\"\ngetmember\ntrace");
    };
    EXPECT_EQ(runNow(call("field", "removeListener", {"b"}) + "trace\n"
                  + call("field", "removeListener", {"b"}) + "trace\n"
                  + call("field", "removeListener", {"7"}) + "trace\n"
                  + call("field", "removeListener", {}) + "trace"),
        (std::vector<std::string>{"true", "false", "false", "false"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "c", "d", "e", "undefined", "field"}));
}

// FSCommand2 SetInputTextType gives every field bound to the variable its input-type bits,
// which the host receives with the others when input begins.
TEST_F(TextFieldClassTest, InputTextTypeReachesTheHostWithTheFieldsInput)
{
    using script_text::call;
    runNow(set("field", "variable", "push \"v\"\n")
        + "push \"Numeric\", \"v\", \"SetInputTextType\", 3\nfscommand2\npop\n"
        + "push \"NUMERIC\", \"nobody\", \"SetInputTextType\", 3\nfscommand2\npop\n"
        + call("Selection", "setFocus", {"\"field\""}) + "pop");
    ASSERT_EQ(host.inputFlags.size(), 1u);
    EXPECT_EQ(host.inputFlags[0] & 0x1F0000u, 0x10000u);
    runNow("push \"latin\", \"v\", \"SetInputTextType\", 3\nfscommand2\npop\n"
        + call("Selection", "setFocus", {"null"}) + "pop\n"
        + call("Selection", "setFocus", {"\"field\""}) + "pop");
    ASSERT_EQ(host.inputFlags.size(), 2u);
    EXPECT_EQ(host.inputFlags[1] & 0x1F0000u, 0x170000u);
}

// The host's edits run onChanged on the field, then on its listeners in slot order, each
// with the field as the argument and the text already changed; a script's text does not.
TEST_F(TextFieldClassTest, HostEditsRunTheChangeHandlers)
{
    using script_text::call;
    auto handler = [](const std::string& on, const std::string& tag) {
        return "push \"" + on + "\"\ngetvariable\npush \"onChanged\"\nfunction - f\npush \"" + tag
            + " \"\npush \"f\"\ngetvariable\npush \"text\"\ngetmember\nadd2\ntrace\nend\n"
              "setmember\n";
    };
    runNow("push \"a\", 0\ninitobject\nsetvariable\npush \"b\", 0\ninitobject\nsetvariable\n"
        + handler("field", "field") + handler("a", "a") + handler("b", "b")
        + call("field", "addListener", {"b"}) + "pop\n" + call("field", "addListener", {"a"})
        + "pop\n" + set("field", "text", "push \"scripted\"\n"));
    ASSERT_EQ(hn_player_mouse_press(player, 5, 5), 0);
    ASSERT_EQ(hn_player_mouse_release(player, 5, 5), 0);
    ASSERT_NE(player->core->focus.inputField, nullptr);
    host.debugLines.clear();
    const _vzString all{kVZStringUTF8, 0, 3, "top"};
    ASSERT_EQ(vzCore_applyInputTextValue(player, &all), 0);
    EXPECT_EQ(traces(), (std::vector<std::string>{"field top", "b top", "a top"}));
    host.debugLines.clear();
    const _vzString tail{kVZStringUTF8, 0, 2, "ic"};
    ASSERT_EQ(vzCore_replaceInputTextValue(player, 1, 3, &tail), 0);
    EXPECT_EQ(traces(), (std::vector<std::string>{"field tic", "b tic", "a tic"}));
}

// A host text the host's code-page conversion refuses leaves the field's text as it was, and
// the change handlers still run: for the whole text and for a range.
TEST_F(TextFieldClassTest, HostEditsThatCannotBeConvertedStillRunTheChangeHandlers)
{
    using script_text::call;
    runNow("push \"a\", 0\ninitobject\nsetvariable\npush \"a\"\ngetvariable\npush "
           "\"onChanged\"\nfunction - f\npush \"a \"\npush \"f\"\ngetvariable\npush "
           "\"text\"\ngetmember\nadd2\ntrace\nend\nsetmember\n"
        + call("field", "addListener", {"a"}) + "pop\n" + set("field", "text", "push \"kept\"\n"));
    ASSERT_EQ(hn_player_mouse_press(player, 5, 5), 0);
    ASSERT_EQ(hn_player_mouse_release(player, 5, 5), 0);
    ASSERT_NE(player->core->focus.inputField, nullptr);
    player->host.unicode.nativeToUTF16
        = [](void*, const char*, int32_t, char16_t*, int32_t*) { return int32_t{-1}; };
    const _vzString latin1{kVZStringNative, 0, 3, "\xE9t\xE9"};
    for (int replace = 0; replace < 2; ++replace) {
        SCOPED_TRACE(replace ? "vzCore_replaceInputTextValue" : "vzCore_applyInputTextValue");
        host.debugLines.clear();
        EXPECT_EQ(replace ? vzCore_replaceInputTextValue(player, 0, 2, &latin1)
                          : vzCore_applyInputTextValue(player, &latin1),
            0);
        EXPECT_EQ(traces(), (std::vector<std::string>{"a kept"}));
        EXPECT_EQ(runNow(get("field", "text") + "trace"), (std::vector<std::string>{"kept"}));
    }
}

// A scroll position that changed reaches onScroller on the field and its listeners once, after
// the display's walk has seen it; a walk that finds the positions as they were sends nothing.
TEST_F(TextFieldClassTest, ScrollChangesRunTheScrollerHandlers)
{
    using script_text::call;
    auto handler = [](const std::string& on, const std::string& tag) {
        return "push \"" + on + "\"\ngetvariable\npush \"onScroller\"\nfunction - f\npush \"" + tag
            + " \"\npush \"f\"\ngetvariable\npush \"scroll\"\ngetmember\nadd2\ntrace\nend\n"
              "setmember\n";
    };
    runNow("push \"a\", 0\ninitobject\nsetvariable\n" + handler("field", "field")
        + handler("a", "a") + call("field", "addListener", {"a"}) + "pop\n"
        + set("field", "text", "push \"1\\n2\\n3\\n4\\n5\"\n"));
    step();
    step();
    ASSERT_TRUE(traces().empty());
    host.debugLines.clear();
    runNow(set("field", "scroll", "push 3\n"));
    step();
    step();
    EXPECT_EQ(traces(), (std::vector<std::string>{"field 3", "a 3"}));
    host.debugLines.clear();
    runNow(set("field", "scroll", "push 3\n"));
    step();
    step();
    EXPECT_TRUE(traces().empty());
}

TEST_F(TextFieldClassTest, MembersOfOtherObjectsDoNothing)
{
    // An object the constructor makes, and a clip, are no text fields.
    EXPECT_EQ(
        runNow("push \"o\", 0, \"TextField\"\nnewobject\nsetvariable\n"
            + set("o", "text", "push \"x\"\n") + get("o", "text") + "trace\n" + get("o", "length")
            + "trace\n" + "push \"_root\"\ngetvariable\npush \"text\"\ngetmember\ntrace"),
        (std::vector<std::string>{"undefined", "undefined", "undefined"}));
}

// Two fields bound to the root's variable "score": what the host's editor and scripts put in
// one reaches the variable and the other field; what scripts assign to the variable is kept as
// it is.
TEST_F(ScriptTest, EditsOfABoundFieldReachItsVariable)
{
    std::vector<uint16_t> codes;
    for (uint16_t c = ' '; c <= 'z'; ++c)
        codes.push_back(c);
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512)));
    m.add(swfw::tag(37, swfw::defineEditText(2, 1, "score", "none")));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 0, 0, "field")));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 2, 0, 2000, "mirror")));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    ASSERT_EQ(variable("score"), "none");
    auto texts = [&] {
        step();
        const HNDrawItem* items = nullptr;
        uint32_t count = 0;
        std::vector<std::string> out;
        if (hn_player_get_draw_list(player, &items, &count) == 0)
            for (uint32_t i = 0; i < count; ++i)
                out.emplace_back(items[i].text);
        return out;
    };
    // The host's editor on the first field.
    ASSERT_EQ(hn_player_mouse_press(player, 5, 5), 0);
    ASSERT_EQ(hn_player_mouse_release(player, 5, 5), 0);
    ASSERT_NE(player->core->focus.inputField, nullptr);
    const _vzString high{kVZStringUTF8, 0, 4, "high"};
    ASSERT_EQ(vzCore_replaceInputTextValue(player, 2, 4, &high), 0);
    EXPECT_EQ(variable("score"), "nohigh");
    EXPECT_EQ(texts(), (std::vector<std::string>{"nohigh", "nohigh"}));
    const _vzString all{kVZStringUTF8, 0, 3, "top"};
    ASSERT_EQ(vzCore_applyInputTextValue(player, &all), 0);
    EXPECT_EQ(variable("score"), "top");
    EXPECT_EQ(texts(), (std::vector<std::string>{"top", "top"}));
    // A script's text.
    runNow(set("mirror", "text", "push \"low\"\n"));
    EXPECT_EQ(variable("score"), "low");
    EXPECT_EQ(texts(), (std::vector<std::string>{"low", "low"}));
    // The fields name their variable; an empty name unbinds one, which keeps its text.
    EXPECT_EQ(runNow(get("field", "variable") + "trace"), (std::vector<std::string>{"score"}));
    EXPECT_EQ(
        runNow(set("mirror", "variable", "push \"\"\n") + get("mirror", "variable") + "trace"),
        (std::vector<std::string>{"null"}));
    runNow("push \"score\", \"gone\"\nsetvariable");
    EXPECT_EQ(texts(), (std::vector<std::string>{"gone", "low"}));
    // Bound again: to a variable holding a value the field shows it, to a new one the variable
    // takes the field's text.
    runNow(set("mirror", "variable", "push \"score\"\n"));
    EXPECT_EQ(texts(), (std::vector<std::string>{"gone", "gone"}));
    runNow(set("mirror", "variable", "push \"fresh\"\n"));
    EXPECT_EQ(variable("fresh"), "gone");
    runNow(set("mirror", "variable", "push \"score\"\n"));
    // A number assigned to the variable stays a number while both fields show it.
    EXPECT_EQ(runNow("push \"score\", 42\nsetvariable\npush \"score\"\ngetvariable\ntypeof\ntrace"),
        (std::vector<std::string>{"number"}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"42", "42"}));
}

} // namespace
