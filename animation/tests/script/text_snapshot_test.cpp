// TextSnapshot and Selection through scripts: a snapshot of two static texts of a font with
// layout (ranges, selection, the texts joined with and without line endings, search with and
// without case, hit tests by position, the glyph descriptions against the font's metrics), and
// the focus and text selection Selection reports and moves, with its five listeners. Expected
// values are worked out from the glyphs, advances and metrics the test's tags declare.
#include <cmath>
#include <cstdlib>

#include "script_fixture.h"
#include "script_text.h"

namespace {

using namespace script_text;
using swfw::tag;

swfw::Bytes emptyTimeline()
{
    swfw::Bytes out = swfw::showFrame();
    const swfw::Bytes end = swfw::endTag();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// A timeline showing text 2.
swfw::Bytes spriteOfText()
{
    swfw::Bytes out = tag(26, swfw::placeObject2At(2, 1, 0, 0));
    const swfw::Bytes rest = emptyTimeline();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Font 1 "Mono" codes a, b, c, x (glyphs 0-3; glyph i advances 500 + i of 1024 units, ascent
// 900, descent 200); static text 2 "xabc" at (0, 0) and 3 "abc" at (0, 50) pixels, each
// record starting 2 pixels in at 12 pixels high, every glyph 10 pixels wide; an input field
// "t" of ten characters; an empty clip "e".
std::vector<swfw::Bytes> scene()
{
    return {tag(48, swfw::defineFont2(1, "Mono", {'a', 'b', 'c', 'x'}, false, false, true)),
        tag(33, swfw::defineText(2, 1, {3, 0, 1, 2}, true)),
        tag(33, swfw::defineText(3, 1, {0, 1, 2}, true)),
        tag(37, swfw::defineEditText(4, 1, "v", "0123456789")),
        tag(39, swfw::defineSprite(5, 1, emptyTimeline())),
        tag(26, swfw::placeObject2At(2, 1, 0, 0)), tag(26, swfw::placeObject2At(3, 2, 0, 1000)),
        tag(26, swfw::placeObject2At(4, 3, 0, 2000, "t")),
        tag(26, swfw::placeObject2At(5, 4, 0, 3000, "e")),
        tag(39, swfw::defineSprite(6, 1, spriteOfText())),
        tag(26, swfw::placeObject2At(6, 5, 0, 0, "k"))};
}

const std::string kSnap = keep("s", call("_root", "getTextSnapshot", {}));

struct Case {
    const char* what;
    std::string script;
    const char* expected; // the traced lines joined by "|"
};

class TextSnapshotTest : public ScriptTest {
protected:
    std::vector<std::string> runScene(const std::string& script)
    {
        const std::vector<swfw::Bytes> tags = scene();
        swfw::Movie m;
        m.version = 7;
        for (const auto& t : tags)
            m.add(t);
        m.add(tag(12, swfw::doAction(swfw::actions(script))));
        m.add(swfw::showFrame()).add(swfw::endTag());
        return play(m.file());
    }
    void check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            EXPECT_EQ(joined(runScene(c.script)), c.expected) << c.what << "\n" << c.script;
            hn_player_close(player);
        }
    }
};

TEST_F(TextSnapshotTest, RangesSelectionAndTexts)
{
    check({
        {"two runs of seven characters",
            kSnap + call("s", "getCount", {}) + trace + call("s", "getText", {"0", "7"}) + trace
                + call("s", "getText", {"0", "7", "true"}) + trace
                + call("s", "getText", {"2", "5", "true"}) + trace
                + call("s", "getText", {"-3", "1"}) + trace,
            "7|xabcabc|xabc\nabc|bc\na|x"},
        {"a range of one position holds that character",
            kSnap + call("s", "getSelected", {"3", "3"}) + trace
                + call("s", "setSelected", {"3", "3", "true"}) + "pop\n"
                + call("s", "getSelected", {"3", "3"}) + trace + call("s", "getSelected", {"2"})
                + trace + call("s", "getSelected", {"5", "2"}) + trace
                + call("s", "getSelected", {"4"}) + trace,
            "false|true|true|false|false"},
        {"selected text across the run boundary",
            kSnap + call("s", "setSelected", {"3", "5", "true"}) + "pop\n"
                + call("s", "getSelectedText", {"true"}) + trace + call("s", "getSelectedText", {})
                + trace,
            "c\na|ca"},
        {"positions beyond the end select the last character",
            kSnap + call("s", "setSelected", {"10", "20", "true"}) + "pop\n"
                + call("s", "getSelectedText", {}) + trace
                + call("s", "setSelected", {"0", "7", "false"}) + "pop\n"
                + call("s", "getSelectedText", {"true"}) + trace,
            "c|\n"},
        {"findText searches each run, the later run wins",
            kSnap + call("s", "findText", {"0", "\"ABC\""}) + trace
                + call("s", "findText", {"0", "\"ABC\"", "true"}) + trace
                + call("s", "findText", {"0", "\"XaB\""}) + trace
                + call("s", "findText", {"0", "\"c\"", "true"}) + trace
                + call("s", "findText", {"0", "\"ca\""}) + trace + call("s", "findText", {"0"})
                + trace,
            "4|-1|0|6|-1|undefined"},
        {"a clip without static text",
            keep("s", call("e", "getTextSnapshot", {})) + call("s", "getCount", {}) + trace
                + call("s", "getText", {"0", "5"}) + trace + call("s", "getSelected", {"0"}) + trace
                + call("s", "hitTestTextNearPos", {"1", "1"}) + trace,
            "0||false|-1"},
        {"a snapshot made with new answers nothing",
            "push \"s\"\npush 0\npush \"TextSnapshot\"\nnewobject\nsetvariable\n"
                + call("s", "getCount", {}) + trace + call("s", "getText", {"0", "1"}) + trace,
            "undefined|undefined"},
    });
}

TEST_F(TextSnapshotTest, HitTestsAndGlyphDescriptions)
{
    // Glyphs are 10 pixels wide from each node's left edge (the record's own offset is not
    // counted); the second text lies 50 pixels lower.
    check({
        {"hit tests by position",
            kSnap + call("s", "hitTestTextNearPos", {"25", "5"}) + trace
                + call("s", "hitTestTextNearPos", {"90", "5"}) + trace
                + call("s", "hitTestTextNearPos", {"25", "55"}) + trace
                + call("s", "hitTestTextNearPos", {"25", "300"}) + trace,
            "2|4|6|-1"},
        {"run info ranges",
            kSnap + keep("a", call("s", "getTextRunInfo", {"2", "1"})) + get("a", "length") + trace
                + keep("a", call("s", "getTextRunInfo", {"5", "100"})) + get("a", "length") + trace,
            "0|2"},
    });

    // The snapshot keeps its characters; the nodes it no longer finds are passed over. The
    // clip's timeline has placed its text once the first frame has played.
    runScene("");
    step();
    EXPECT_EQ(joined(runNow(keep("s", call("k", "getTextSnapshot", {})) + call("s", "getCount", {})
                  + trace + call("k", "swapDepths", {"10"}) + "pop\n"
                  + call("k", "removeMovieClip", {}) + "pop\n" + call("s", "getText", {"0", "4"})
                  + trace + call("s", "hitTestTextNearPos", {"25", "5"}) + trace
                  + keep("a", call("s", "getTextRunInfo", {"0", "3"})) + get("a", "length") + trace
                  + "push \"a\"\ngetvariable\npush 0\ngetmember\ntrace\n")),
        "4|xabc|-1|4|undefined");
    hn_player_close(player);

    // Position 5 is "b", the second glyph of text 3: its pen is 2 + 10 pixels in, on the
    // baseline 50 pixels down; 12 pixels high on an em of 1024 units.
    const std::string info = kSnap + "push \"g\"\n" + call("s", "getTextRunInfo", {"5", "6"})
        + "push 0\ngetmember\nsetvariable\n";
    const std::vector<std::string> lines = runScene(info + [] {
        std::string out;
        for (const char* m : {"indexInRun", "selected", "font", "color", "height", "matrix_a",
                 "matrix_b", "matrix_tx", "matrix_ty"})
            out += get("g", m) + trace;
        return out;
    }());
    // Opaque black is 0xFF000000, beyond the machine's numbers (32.32 with a signed integer
    // word): it reads as the word's signed value.
    EXPECT_EQ(joined(lines), "1|false|Mono|-16777216|12|1|0|12|50");
    hn_player_close(player);

    const double scale = 12.0 / 1024;
    const double left = 12, right = 12 + 501 * scale, top = 50 - 900 * scale,
                 bottom = 50 + 200 * scale;
    std::string corners;
    for (const char* m : {"corner0x", "corner0y", "corner1x", "corner1y", "corner2x", "corner2y",
             "corner3x", "corner3y"})
        corners += get("g", m) + trace;
    const std::vector<std::string> at = runScene(info + corners);
    const double expected[] = {left, bottom, right, bottom, right, top, left, top};
    ASSERT_EQ(at.size(), 8u) << joined(at);
    for (size_t i = 0; i < 8; ++i) // to the twip
        EXPECT_NEAR(std::strtod(at[i].c_str(), nullptr), expected[i], 0.05) << i;
}

TEST_F(TextSnapshotTest, SelectionFocusStartsHostInputUnlessAskedNot)
{
    host.textInputAnswer = 1;
    EXPECT_EQ(joined(runScene(call("Selection", "setFocus", {"\"t\"", "true"}) + trace)), "true");
    EXPECT_TRUE(host.inputBegins.empty());
    hn_player_close(player);
    EXPECT_EQ(joined(runScene(call("Selection", "setFocus", {"\"t\""}) + trace)), "true");
    ASSERT_EQ(host.inputBegins.size(), 1u);
    EXPECT_EQ(host.inputBegins[0], "0123456789");
    EXPECT_EQ(player->core->focus.inputField, player->core->focus.focus);
}

TEST_F(TextSnapshotTest, SelectionFocusAndListeners)
{
    const auto sel = [](const std::string& method, const std::vector<std::string>& args) {
        return call("Selection", method, args);
    };
    // A listener tracing the kinds of the two focuses it is told of.
    const std::string listener = "push \"l\"\npush 0\ninitobject\nsetvariable\n"
                                 "push \"l\"\ngetvariable\npush \"onSetFocus\"\n"
                                 "function - o n\n"
                                 "push \"o\"\ngetvariable\ntypeof\n"
                                 "push \"n\"\ngetvariable\ntypeof\nadd2\ntrace\nend\n"
                                 "setmember\n";
    check({
        {"nothing focused", sel("getBeginIndex", {}) + trace + sel("getFocus", {}) + trace,
            "-1|null"},
        {"a focused field of ten characters",
            sel("setFocus", {"\"t\"", "true"}) + trace + sel("setSelection", {"5", "2"}) + "pop\n"
                + sel("getBeginIndex", {}) + trace + sel("getEndIndex", {}) + trace
                + sel("getCaretIndex", {}) + trace + sel("setSelection", {"-4", "40"}) + "pop\n"
                + sel("getBeginIndex", {}) + trace + sel("getEndIndex", {}) + trace
                + keep("f", sel("getFocus", {})) + "push \"f\"\ngetvariable\n" + get("_root", "t")
                + "strictequals\ntrace\n",
            "true|2|5|2|0|10|true"},
        {"a clip without handlers needs focusEnabled",
            sel("setFocus", {"\"t\"", "true"}) + "pop\n" + sel("setFocus", {"\"e\""}) + trace
                + sel("getCaretIndex", {}) + trace + sel("getFocus", {}) + "push \"_name\"\n"
                + "getmember\ntrace\n",
            "false|-1|t"},
        {"a path naming no clip removes the focus",
            sel("setFocus", {"\"t\"", "true"}) + "pop\n" + sel("setFocus", {"\"nowhere\""}) + trace
                + sel("getFocus", {}) + trace + sel("setFocus", {}) + trace,
            "true|null|false"},
        {"listeners hear the old and the new focus",
            listener + sel("addListener", {"l"}) + trace + sel("setFocus", {"\"t\"", "true"})
                + "pop\n" + sel("setFocus", {"\"nowhere\""}) + "pop\n"
                + sel("removeListener", {"l"}) + trace + sel("setFocus", {"\"t\"", "true"})
                + "pop\n" + sel("removeListener", {"l"}) + trace,
            "true|nullobject|objectnull|true|false"},
        {"the focused object hears its own focus events",
            "push \"_root\"\ngetvariable\npush \"t\"\ngetmember\npush \"onSetFocus\"\n"
            "function - old\npush \"set\"\ntrace\nend\nsetmember\n"
            "push \"_root\"\ngetvariable\npush \"t\"\ngetmember\npush \"onKillFocus\"\n"
            "function - now\npush \"kill\"\ntrace\nend\nsetmember\n"
                + sel("setFocus", {"\"t\"", "true"}) + "pop\n" + sel("setFocus", {"null"})
                + "pop\n",
            "set|kill"},
        {"a sixth listener is refused",
            [] {
                std::string out;
                for (int i = 0; i < 6; ++i)
                    out += "push \"o\"\npush 0\ninitobject\nsetvariable\n"
                        + call("Selection", "addListener", {"o"}) + trace;
                return out;
            }() + get("Selection", "_listeners")
                + "push \"length\"\ngetmember\ntrace\n",
            "true|true|true|true|true|false|5"},
    });
}

} // namespace
