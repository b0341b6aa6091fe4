// Key, Mouse and Stage through scripts: the five-slot listener sets, key and pointer events
// from the host reaching the listeners in the next step, the key state in the scripts' key
// codes, the key constants, and the stage's size, alignment and scale mode.
#include "HNEmbed.h"
#include "HNInput.h"
#include "HNView.h"
#include "script_fixture.h"

namespace {

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += (out.empty() ? "" : "|") + l;
    return out;
}

// trace(OBJECT.METHOD(ARG)) with one argument script (or none).
std::string call(const std::string& object, const std::string& method, const std::string& arg = "")
{
    return (arg.empty() ? "push 0\n" : arg + "\npush 1\n") + "push \"" + object
        + "\"\ngetvariable\npush \"" + method + "\"\ncallmethod\ntrace\n";
}
std::string get(const std::string& object, const std::string& member)
{
    return "push \"" + object + "\"\ngetvariable\npush \"" + member + "\"\ngetmember\ntrace\n";
}
std::string set(const std::string& object, const std::string& member, const std::string& value)
{
    return "push \"" + object + "\"\ngetvariable\npush \"" + member + "\", " + value
        + "\nsetmember\n";
}
// A new object in the variable.
std::string object(const std::string& name)
{
    return "push \"" + name + "\", 0, \"Object\"\nnewobject\nsetvariable\n";
}
std::string var(const std::string& name) { return "push \"" + name + "\"\ngetvariable"; }

TEST_F(ScriptTest, ListenerSetsHoldFiveObjects)
{
    std::string script;
    for (int i = 1; i <= 6; ++i)
        script += object("o" + std::to_string(i)) + "push \"o" + std::to_string(i)
            + "\"\ngetvariable\npush \"n\", " + std::to_string(i) + "\nsetmember\n";
    for (int i = 1; i <= 6; ++i)
        script += call("Stage", "addListener", var("o" + std::to_string(i)));
    // The same object again, a number, an object never added.
    script += call("Stage", "addListener", var("o1")) + call("Stage", "addListener", "push 5")
        + call("Stage", "removeListener", var("o6"));
    script += call("Stage", "removeListener", var("o2")) + call("Stage", "addListener", var("o6"));
    // The listed objects by their numbers.
    script += "push \"Stage\"\ngetvariable\npush \"_listeners\"\ngetmember\npush \"l\"\nstackswap\n"
              "setvariable\n";
    for (int i = 0; i < 5; ++i)
        script += "push \"l\"\ngetvariable\npush " + std::to_string(i)
            + "\ngetmember\npush \"n\"\ngetmember\ntrace\n";
    EXPECT_EQ(
        joined(run(script)), "true|true|true|true|true|false|true|true|false|true|true|1|3|4|5|6");
}

TEST_F(ScriptTest, KeyAndMouseListenersHearTheHostsEvents)
{
    run(object("l") + R"(
        push "l"
        getvariable
        push "onKeyDown"
        function - 
          push 0, "Key"
          getvariable
          push "getCode"
          callmethod
          push 0, "Key"
          getvariable
          push "getAscii"
          callmethod
          add2
          push "/"
          stringadd
          trace
        end
        setmember
        push "l"
        getvariable
        push "onMouseDown"
        function - 
          push "down"
          trace
        end
        setmember
        push "l"
        getvariable
        push "onMouseWheel"
        function2 - 0 d:1
          push "wheel ", r:1
          stringadd
          trace
        end
        setmember
        push "l"
        getvariable
        push 1, "Key"
        getvariable
        push "addListener"
        callmethod
        pop
        push "l"
        getvariable
        push 1, "Mouse"
        getvariable
        push "addListener"
        callmethod
        pop
    )");
    host.debugLines.clear();
    // Non-negative: the host's events were taken (1 when nothing on the stage used a key).
    ASSERT_GE(hn_player_key_down(player, kTelvaneLeft), 0);
    ASSERT_GE(hn_player_key_up(player, kTelvaneLeft), 0);
    ASSERT_GE(hn_player_key_down(player, 'a'), 0);
    // Escape is the runtime's code 19; 27 names no key, so it has neither code nor character.
    ASSERT_GE(hn_player_key_down(player, 19), 0);
    ASSERT_GE(hn_player_key_down(player, 27), 0);
    ASSERT_GE(hn_player_mouse_press(player, 10, 10), 0);
    ASSERT_GE(hn_player_mouse_wheel(player, 10, 10, -3), 0);
    step();
    // Left is code 37 with no character; a is code 65 with the character 97.
    EXPECT_EQ(joined(traces()), "37/|162/|54/|0/|down|wheel -3");
}

TEST_F(ScriptTest, KeyStateAndConstants)
{
    run("");
    ASSERT_GE(hn_player_key_down(player, 209), 0); // the right shift key
    host.debugLines.clear();
    const auto lines = runNow(call("Key", "isDown", "push 16") + call("Key", "isDown", "push 17")
        + call("Key", "isDown", "push 300") + call("Key", "isDown")
        + call("Key", "isToggled", "push 20") + set("Key", "LEFT", "99") + get("Key", "LEFT")
        + "push \"Key\"\ngetvariable\npush \"LEFT\"\n" + "delete\npop\n" + get("Key", "LEFT")
        + get("Key", "SOFT1")
        + "push \"Key\"\ngetvariable\npush \"SOFT1\"\ngetmember\ntypeof\ntrace\n"
        + get("ExtendedKey", "ENTER"));
    EXPECT_EQ(joined(lines), "true|false|false|undefined|false|37|37|soft1|string|13");
}

// isDown reads the runtime key its script code names; a code the table leaves out (0 among
// them) names no key, so a held key without a script code (runtime 7) is down for none.
TEST_F(ScriptTest, KeyIsDownOnlyForTheCodesThatNameAKey)
{
    run("");
    for (int32_t code : {7, 3, 200})
        ASSERT_GE(hn_player_key_down(player, code), 0);
    host.debugLines.clear();
    std::string script;
    for (int code = 0; code < 256; ++code)
        script += call("Key", "isDown", "push " + std::to_string(code));
    const auto lines = runNow(script);
    ASSERT_EQ(lines.size(), 256u);
    std::vector<std::string> down;
    for (size_t code = 0; code < lines.size(); ++code)
        if (lines[code] == "true")
            down.push_back(std::to_string(code));
    // Home (runtime 3) is script code 36, F9 (runtime 200) is 120.
    EXPECT_EQ(down, (std::vector<std::string>{"36", "120"}));
}

TEST_F(ScriptTest, StageSizeAlignmentAndScaleMode)
{
    // The movie is 240 by 320 pixels; the canvas is the host's 240 by 320 too, so noScale is
    // checked on a smaller canvas.
    host.canvasWidth = 100;
    host.canvasHeight = 50;
    const auto lines = run(get("Stage", "width") + get("Stage", "height")
        + set("Stage", "align", "\"tl\"") + get("Stage", "align") + set("Stage", "align", "\"\"")
        + get("Stage", "align") + set("Stage", "align", "\"bottom\"") + get("Stage", "align")
        + set("Stage", "scaleMode", "\"EXACTFIT\"") + get("Stage", "scaleMode")
        + set("Stage", "scaleMode", "\"noScale\"") + get("Stage", "scaleMode")
        + get("Stage", "width") + get("Stage", "height") + get("Stage", "align"));
    EXPECT_EQ(joined(lines), "240|320|LT|LT|LT|exactFit|noScale|100|50|LT");
    EXPECT_EQ(player->canvasMode, 0x011);
}

} // namespace

namespace {

// Full screen asked by script fills the screen with Stage.fullScreenSourceRect when that is a
// Rectangle (its pixels), else with the whole stage; "normal" leaves it.
TEST_F(ScriptTest, StageDisplayStateTakesTheSourceRectangle)
{
    const std::string rectangle = "push \"Stage\"\ngetvariable\npush \"fullScreenSourceRect\"\n"
                                  "push 50, 100, 20, 10, 4, \"flash\"\ngetvariable\n"
                                  "push \"geom\"\ngetmember\npush \"Rectangle\"\nnewmethod\n"
                                  "setmember\n";
    run(rectangle + set("Stage", "displayState", "\"FULLSCREEN\"")
        + set("Stage", "displayState", "\"normal\"")
        + set("Stage", "fullScreenSourceRect", "\"none\"")
        + set("Stage", "displayState", "\"fullScreen\""));
    ASSERT_EQ(host.fullScreenRequests.size(), 3u);
    const int32_t want[3][3] = {{1, 100, 50}, {0, 0, 0}, {1, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host.fullScreenRequests[i].on, want[i][0]) << i;
        EXPECT_EQ(host.fullScreenRequests[i].width, want[i][1]) << i;
        EXPECT_EQ(host.fullScreenRequests[i].height, want[i][2]) << i;
    }
}

TEST_F(ScriptTest, StageListenersHearResizesAndFullScreen)
{
    run(object("l") + R"(
        push "l"
        getvariable
        push "onResize"
        function - 
          push "resize ", "Stage"
          getvariable
          push "width"
          getmember
          add2
          trace
        end
        setmember
        push "l"
        getvariable
        push "onFullScreen"
        function2 - 0 on:1
          push "full screen ", r:1
          add2
          trace
        end
        setmember
        push "l"
        getvariable
        push 1, "Stage"
        getvariable
        push "addListener"
        callmethod
        pop
    )");
    host.debugLines.clear();
    // Another size in showAll changes nothing the stage reports.
    host.canvasWidth = 200;
    ASSERT_EQ(hn_player_reset_canvas(player), 0);
    EXPECT_TRUE(traces().empty());
    // In noScale every reset of a canvas without a logical size reports it, a full-screen
    // change after it.
    runNow(set("Stage", "scaleMode", "\"noScale\""));
    host.canvasWidth = 120;
    ASSERT_EQ(hn_player_reset_canvas(player), 0);
    host.fullScreen = true;
    ASSERT_EQ(hn_player_reset_canvas(player), 0);
    host.fullScreen = false;
    ASSERT_EQ(hn_player_reset_canvas(player), 0);
    EXPECT_EQ(
        joined(traces()), "resize 120|resize 120|full screen true|resize 120|full screen false");
    // A host that gives a logical size keeps the stage at it: no resize.
    host.debugLines.clear();
    host.onCanvasGet = [](HNCanvas* c) { c->logicalWidth = c->logicalHeight = 100; };
    ASSERT_EQ(hn_player_reset_canvas(player), 0);
    host.onCanvasGet = nullptr;
    EXPECT_TRUE(traces().empty());
}

} // namespace

namespace {

// trace(HNExt.Multitouch.METHOD())
std::string touch(const std::string& method)
{
    return "push 0, \"HNExt\"\ngetvariable\npush \"Multitouch\"\ngetmember\npush \"" + method
        + "\"\ncallmethod\n";
}
std::string touchMode() { return "push \"HNExt\"\ngetvariable\npush \"Multitouch\"\ngetmember\n"; }

TEST_F(ScriptTest, MultitouchPointsInTouchPointMode)
{
    const auto modes = run(touchMode() + "push \"inputMode\"\ngetmember\ntrace\n" + touchMode()
        + "push \"inputMode\", \"gesture\"\nsetmember\n" + touchMode()
        + "push \"inputMode\"\ngetmember\ntrace\n" + object("l") + R"(
        push "l"
        getvariable
        push "onTouchBegin"
        function - 
    )" + touch("getTouchPointID")
        + touch("getStageX") + "add2\npush \" \"\nstringadd\n" + touch("getStageY") + R"(
          stringadd
          trace
        end
        setmember
        push "l"
        getvariable
        push 1, "HNExt"
        getvariable
        push "Multitouch"
        getmember
        push "addListener"
        callmethod
        pop
    )");
    EXPECT_EQ(joined(modes), "none|none");
    host.debugLines.clear();
    ASSERT_GE(hn_player_mouse_press_multi(player, 40, 60, 2), 0);
    step();
    EXPECT_TRUE(traces().empty()); // not in the touch-point mode
    runNow(touchMode() + "push \"inputMode\", \"TouchPoint\"\nsetmember\n");
    host.debugLines.clear();
    ASSERT_GE(hn_player_mouse_release_multi(player, 40, 60, 2), 0);
    ASSERT_GE(hn_player_mouse_press_multi(player, 40, 60, 2), 0);
    step();
    // Point 2 at (40, 60): its number plus its x, then its y.
    EXPECT_EQ(joined(traces()), "42 60");
    EXPECT_EQ(runNow(touchMode() + "push \"inputMode\"\ngetmember\ntrace\n"),
        std::vector<std::string>{"touchPoint"});
    // A press of the primary pointer reaches the Mouse listeners before the touch listeners.
    runNow(R"(
        push "l"
        getvariable
        push "onMouseDown"
        function -
            push "mouse"
            trace
        end
        setmember
        push "l"
        getvariable
        push "onTouchBegin"
        function -
            push "touch"
            trace
        end
        setmember
        push "l"
        getvariable
        push 1, "Mouse"
        getvariable
        push "addListener"
        callmethod
        pop
    )");
    host.debugLines.clear();
    ASSERT_GE(hn_player_mouse_press(player, 10, 10), 0);
    step();
    EXPECT_EQ(joined(traces()), "mouse|touch");
    // The capabilities object is the same through System and HNExt.
    EXPECT_EQ(runNow("push \"System\"\ngetvariable\npush \"capabilities\"\ngetmember\npush "
                     "\"HNExt\"\ngetvariable\npush \"capabilities\"\ngetmember\nstrictequals\n"
                     "trace\n"),
        std::vector<std::string>{"true"});
}

} // namespace
