// Point and Rectangle of flash.geom through scripts: coordinates kept in twips (floored or
// rounded as each member converts), the text forms in single precision, the static helpers,
// the rectangle's edges, corners and set operations, and members that refuse other classes.
// Expected values were worked out by hand from the twips each script stores.
#include "script_fixture.h"
#include "script_text.h"

namespace {

using namespace script_text;

// The text leaves the package and the class name on the script's stack without joining them, so a
// caller appends "getmember" to get the constructor itself, as the instanceof checks do.
std::string geomClass(const std::string& cls) { return packageClass("geom", cls); }

// name = new flash.geom.CLASS(args...)
std::string make(const std::string& name, const std::string& cls, std::vector<std::string> args)
{
    // Arguments are script text: a number stands for itself and a bare word is read as a variable,
    // so "p" passes the object an earlier step stored under that name.
    return makeIn("geom", name, cls, args);
}

// The result stays on the script's stack. The caller has to trace it, store it with keep or call a
// method on it straight away, as the polar case does with toString.
std::string callStatic(const std::string& method, std::vector<std::string> args)
{
    return callStaticIn("geom", "Point", method, args);
}

// One script and the lines it must trace. The script text is built before anything runs, so a case
// can hold several steps and check them in one joined string, in the order they are traced.
struct GeomCase {
    const char* what;
    std::string script;
    const char* expected; // the traced lines joined by "|"
};

// Runs tables of cases on the player inherited from ScriptTest, one script after another within a
// single test.
class GeomTest : public ScriptTest {
protected:
    void check(const std::vector<GeomCase>& cases)
    {
        for (const GeomCase& c : cases) {
            // An EXPECT rather than an ASSERT lets the remaining cases run after a mismatch, and
            // the script is printed because the case name alone does not show which step traced
            // the wrong line.
            EXPECT_EQ(joined(run(c.script)), c.expected) << c.what << "\n" << c.script;
            // The player is closed between cases, so a script must create the objects it relies on
            // and not count on those of the case before it.
            hn_player_close(player);
        }
    }
};

// A twip is a twentieth of a pixel, so -0.01 is -0.2 twips, which floors to -1 and reads back as
// -0.05. Reading a property gives the plain value, while toString goes through single precision:
// one twip prints as 0.05 from x but as 0.050000000745 in the text.
TEST_F(GeomTest, PointCoordinatesAndTextForms)
{
    // A rectangle's corner carries rounded twips, which a point's own setters would floor.
    const std::string oneTwip = make("r", "Rectangle", {"0.05", "0", "0", "0"})
        + keep("a", get("r", "topLeft")) + make("b", "Point", {});
    // Some results worth tracing: offset moves y from 20 twips by -1 to 19, the single-precision
    // 0.95. normalize without an argument scales (3, 4) to length 1, which is 12 and 16 twips.
    // interpolate gives its first point at 1 and its second at 0, and half a twip rounds up to one
    // in either argument order. Changing the clone's x leaves p at 1, which shows that the two
    // share no coordinates.
    check({
        {"floored on construction",
            make("p", "Point", {"1.5", "-0.01"}) + get("p", "x") + trace + get("p", "y") + trace,
            "1.5|-0.05"},
        {"missing arguments are 0", make("p", "Point", {"7"}) + call("p", "toString", {}) + trace,
            "(x=7, y=0)"},
        {"single-precision text",
            make("r", "Rectangle", {"0.15", "0", "0", "0"}) + keep("p", get("r", "topLeft"))
                + call("p", "toString", {}) + trace,
            "(x=0.15000000596, y=0)"},
        {"infinite length",
            make("p", "Point", {"1", "1"}) + set("p", "x", "push \"Infinity\"\ngetvariable\n")
                + get("p", "length") + trace,
            "Infinity"},
        {"length is read-only",
            make("p", "Point", {"3", "4"}) + get("p", "length") + trace
                + set("p", "length", "push 9\n") + get("p", "length") + trace,
            "5|5"},
        {"add, subtract, clone, equals",
            make("p", "Point", {"1", "2"}) + make("q", "Point", {"0.5", "-3"})
                + keep("s", call("p", "add", {"q"})) + call("s", "toString", {}) + trace
                + keep("d", call("p", "subtract", {"q"})) + call("d", "toString", {}) + trace
                + keep("c", call("p", "clone", {})) + call("c", "equals", {"p"}) + trace
                + call("p", "equals", {"q"}) + trace + call("p", "equals", {"r"}) + trace
                + set("c", "x", "push 5\n") + get("p", "x") + trace,
            "(x=1.5, y=-1)|(x=0.5, y=5)|true|false|undefined|1"},
        {"a point argument of the wrong class or none",
            make("p", "Point", {"1", "2"}) + make("r", "Rectangle", {"1", "2", "3", "4"})
                + call("p", "add", {}) + trace + call("p", "add", {"r"}) + trace,
            "undefined|undefined"},
        {"offset floors",
            make("p", "Point", {"1", "1"}) + call("p", "offset", {"0.5", "-0.01"}) + "pop\n"
                + call("p", "toString", {}) + trace,
            "(x=1.5, y=0.94999998808)"},
        {"normalize",
            make("p", "Point", {"3", "4"}) + call("p", "normalize", {}) + "pop\n" + get("p", "x")
                + trace + get("p", "y") + trace + keep("n", call("p", "normalize", {"5"}))
                + call("n", "toString", {}) + trace + make("z", "Point", {"0", "0"})
                + call("z", "normalize", {"5"}) + "pop\n" + call("z", "toString", {}) + trace,
            "0.6|0.8|(x=3, y=4)|(x=0, y=0)"},
        {"distance truncates to whole pixels",
            make("a", "Point", {"0", "0"}) + make("b", "Point", {"0.9", "0"})
                + callStatic("distance", {"a", "b"}) + trace + make("c", "Point", {"3", "-4"})
                + callStatic("distance", {"a", "c"}) + trace + callStatic("distance", {"a"})
                + trace,
            "0|5|undefined"},
        {"interpolate ends and the half-up midpoint",
            oneTwip + keep("i", callStatic("interpolate", {"a", "b", "1"}))
                + call("i", "toString", {}) + trace
                + keep("i", callStatic("interpolate", {"a", "b", "0"})) + call("i", "toString", {})
                + trace + keep("i", callStatic("interpolate", {"a", "b", "0.5"})) + get("i", "x")
                + trace + keep("i", callStatic("interpolate", {"b", "a", "0.5"})) + get("i", "x")
                + trace,
            "(x=0.050000000745, y=0)|(x=0, y=0)|0.05|0.05"},
        {"polar", callStatic("polar", {"2", "0"}) + "push \"toString\"\ncallmethod\n" + trace,
            "(x=2, y=0)"},
    });
}

// Checks both a point built by a script and one the player creates for topLeft: the second must
// carry the class's prototype too, or instanceof would answer false for it.
TEST_F(GeomTest, PointsAreInstancesOfTheirClass)
{
    EXPECT_EQ(
        joined(run(make("p", "Point", {"1", "2"}) + "push \"p\"\ngetvariable\n" + geomClass("Point")
            + "getmember\ninstanceof\n" + trace + make("r", "Rectangle", {})
            + keep("t", get("r", "topLeft")) + "push \"t\"\ngetvariable\n" + geomClass("Point")
            + "getmember\ninstanceof\n" + trace)),
        "true|true");
}

// The rectangle spans 1 to 11 across and 2 to 22 down. Moving x or y shifts both edges of an axis,
// while setting left, top or topLeft moves one edge and changes the size: left 0 gives width 11.
TEST_F(GeomTest, RectangleEdgesAndCorners)
{
    const std::string r = make("r", "Rectangle", {"1", "2", "10", "20"});
    // Reads r only when the script gets there, so the same text can follow several setters in one
    // case and show the state after each.
    const std::string text = call("r", "toString", {}) + trace;
    // In the NaN case left becomes -2147483648 twips and right stays at 220. The difference,
    // 2147483868, wraps to -2147483428, which is -107374171.4 pixels, and a negative width counts
    // as empty. In the last case size (3, 4) puts the far corner at (4, 6), so topLeft (3, 4)
    // leaves 1 by 2; a rectangle given as bottomRight changes nothing.
    check({
        {"non-finite width is zero",
            make("r", "Rectangle", {"0", "0", "NaN", "10"}) + get("r", "width") + trace, "0"},
        {"edges read back",
            r + get("r", "left") + trace + get("r", "bottom") + trace + get("r", "width") + trace,
            "1|22|10"},
        {"x and y keep the size", r + set("r", "x", "push 5\n") + set("r", "y", "push -1\n") + text,
            "(x=5, y=-1, w=10, h=20)"},
        {"left and top keep the far edges",
            r + set("r", "left", "push 0\n") + set("r", "top", "push 0\n") + text,
            "(x=0, y=0, w=11, h=22)"},
        // The lowest twip reads back as NaN, whose pattern it shares; the width wraps.
        {"a NaN left edge is the lowest twip",
            r + set("r", "left", "push \"NaN\"\ngetvariable\n") + get("r", "left") + trace
                + get("r", "width") + trace + call("r", "isEmpty", {}) + trace,
            "NaN|-107374171.4|true"},
        {"a NaN x is zero", r + set("r", "x", "push \"NaN\"\ngetvariable\n") + text,
            "(x=0, y=2, w=10, h=20)"},
        {"right, bottom, width and height",
            r + set("r", "right", "push 4\n") + set("r", "height", "push 3\n") + text,
            "(x=1, y=2, w=3, h=3)"},
        {"corner points",
            r + keep("p", get("r", "bottomRight")) + call("p", "toString", {}) + trace
                + keep("p", get("r", "size")) + call("p", "toString", {}) + trace,
            "(x=11, y=22)|(x=10, y=20)"},
        {"corners set from points",
            r + make("p", "Point", {"3", "4"}) + set("r", "size", "push \"p\"\ngetvariable\n")
                + text + set("r", "topLeft", "push \"p\"\ngetvariable\n") + text
                + set("r", "bottomRight", "push \"r\"\ngetvariable\n") + text,
            "(x=1, y=2, w=3, h=4)|(x=3, y=4, w=1, h=2)|(x=3, y=4, w=1, h=2)"},
    });
}

// Points on the right or bottom edge are outside, yet a rectangle contains itself, because
// containsRectangle lets the far edges coincide. A wrong class is answered differently by member:
// containsPoint gives false, intersects gives undefined.
TEST_F(GeomTest, RectangleOperations)
{
    const std::string r = make("r", "Rectangle", {"0", "0", "10", "10"});
    // Unlike the text of the edges test, this calls toString on whatever object the previous call
    // left on the stack, so union and intersection results need no variable. It pushes no argument
    // count, so earlier results must be popped or traced first.
    const std::string text = "push \"toString\"\ncallmethod\n" + trace;
    // contains rounds to twips: 9.99 becomes 200, the bottom edge itself, and is outside, while
    // 9.97 becomes 199 and is inside. Rectangles that only touch, as at x = 10, do not intersect
    // and give an all-zero result. In the inflate case the point (-1, -2) shrinks (0, -1, 12, 14)
    // to (1, 1, 10, 10), and offsetPoint then moves it to (0, -1).
    check({
        {"right and bottom edges are outside",
            r + call("r", "contains", {"10", "5"}) + trace + call("r", "contains", {"0", "9.99"})
                + trace + call("r", "contains", {"0", "9.97"}) + trace
                + call("r", "contains", {"5"}) + trace,
            "false|false|true|undefined"},
        {"contains a point or a rectangle",
            r + make("p", "Point", {"9", "9"}) + call("r", "containsPoint", {"p"}) + trace
                + call("r", "containsRectangle", {"r"}) + trace
                + make("s", "Rectangle", {"5", "5", "6", "1"})
                + call("r", "containsRectangle", {"s"}) + trace + call("r", "containsPoint", {"r"})
                + trace,
            "true|true|false|false"},
        {"union with an empty rectangle",
            r + make("e", "Rectangle", {}) + call("r", "union", {"e"}) + text
                + call("e", "union", {"r"}) + text,
            "(x=0, y=0, w=10, h=10)|(x=0, y=0, w=10, h=10)"},
        {"union and intersection",
            r + make("s", "Rectangle", {"5", "-5", "10", "10"}) + call("r", "union", {"s"}) + text
                + call("r", "intersection", {"s"}) + text + call("r", "intersects", {"s"}) + trace,
            "(x=0, y=-5, w=15, h=15)|(x=5, y=0, w=5, h=5)|true"},
        {"disjoint rectangles",
            r + make("s", "Rectangle", {"10", "0", "5", "5"}) + call("r", "intersection", {"s"})
                + text + call("r", "intersects", {"s"}) + trace + make("p", "Point", {})
                + call("r", "intersects", {"p"}) + trace,
            "(x=0, y=0, w=0, h=0)|false|undefined"},
        {"inflate, offset and their point forms",
            r + call("r", "inflate", {"1", "2"}) + "pop\n" + call("r", "toString", {}) + trace
                + call("r", "offset", {"1", "1"}) + "pop\n" + call("r", "toString", {}) + trace
                + make("p", "Point", {"-1", "-2"}) + call("r", "inflatePoint", {"p"}) + "pop\n"
                + call("r", "offsetPoint", {"p"}) + "pop\n" + call("r", "toString", {}) + trace,
            "(x=-1, y=-2, w=12, h=14)|(x=0, y=-1, w=12, h=14)|(x=0, y=-1, w=10, h=10)"},
        {"empty, setEmpty, equals and clone",
            r + keep("c", call("r", "clone", {})) + call("c", "equals", {"r"}) + trace
                + call("r", "setEmpty", {}) + "pop\n" + call("r", "isEmpty", {}) + trace
                + call("c", "equals", {"r"}) + trace + call("c", "isEmpty", {}) + trace,
            "true|true|false|false"},
    });
}

} // namespace
