// Matrix, ColorTransform and Transform of flash.geom and the global Color through scripts:
// constructions, the matrix algebra (concat, invert, rotate, scale, translate, the boxes,
// mapped points), the colour transform's terms, rgb and concat, the views of a clip's node,
// and BitmapData's draw and colorTransform taking the real classes. Expected values were worked
// out by hand from the 16.16 words and twips each script stores; rotations are compared with
// the cosine and sine of the C library within the tables' precision.
#include <cmath>
#include <cstdlib>

#include "script_fixture.h"
#include "script_text.h"

namespace {

using namespace script_text;

// Emits the script that builds a flash.geom object and leaves it in the script variable `name`.
// Arguments are script words: "2" is a number, a bare name such as "p" stands for the variable of
// that name, and a string needs its own inner quotes. Arguments left out are absent from the call,
// which the cases on default values rely on.
std::string make(const std::string& name, const std::string& cls, std::vector<std::string> args)
{
    return makeIn("geom", name, cls, args);
}

// trace consumes the string toString returns, so this adds one output line and leaves nothing on
// the stack. A call whose result is neither traced nor kept is followed by "pop" for the same
// reason.
std::string text(const std::string& name) { return call(name, "toString", {}) + trace; }

// name = new Color(args...)
std::string color(const std::string& name, const std::vector<std::string>& args)
{
    // The push order is fixed by the stack: the variable name waits at the bottom for setvariable,
    // the arguments and their count lie above it, and the class name comes last because newobject
    // takes it first. Color is a global class, so its bare name is enough and no package is walked
    // as in make.
    return "push \"" + name + "\"\n" + pushArgs(args) + "push \"Color\"\nnewobject\nsetvariable\n";
}

// The returned clip is popped because scripts reach it later by its name "c" under _root. The clip
// starts empty and untransformed, so position 0, scale 100 and colour 0 are the starting values
// the cases build on.
const std::string kClip = call("_root", "createEmptyMovieClip", {"\"c\"", "1"}) + "pop\n";

// One script with its expected output. The script is assembled from the helpers at run time and so
// owns its text, while the other two members only point at literals.
struct Case {
    const char* what;
    std::string script;
    // The whole joined text is compared, so the number and order of the traces count too:
    // "0.5|1.5|-0.05" needs exactly three lines in that order.
    const char* expected; // the traced lines joined by "|"
};

// Offers two ways to judge a script: check compares the traced text exactly, for values that
// fixed-point arithmetic determines, and near allows a tolerance, for values that come from a
// cosine or sine.
class TransformTest : public ScriptTest {
protected:
    // Runs the cases in order, one player after another. A failed comparison is reported with the
    // case's title and full script, and the loop goes on to the next case.
    void check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            EXPECT_EQ(joined(run(c.script)), c.expected) << c.what << "\n" << c.script;
            // Closing the player here ends the case's variables and clips with it, so the next
            // script can use names such as m, t and c again.
            hn_player_close(player);
        }
    }
    // The traced numbers of a script, each within `tolerance` of the expected value.
    void near(const std::string& script, const std::vector<double>& expected, double tolerance)
    {
        const std::vector<std::string> lines = run(script);
        // The count must match before the loop, which indexes `expected` by the line number.
        // ASSERT leaves the function on a mismatch, where EXPECT would go on and could read past
        // the end of the shorter list.
        ASSERT_EQ(lines.size(), expected.size()) << joined(lines);
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_NEAR(std::strtod(lines[i].c_str(), nullptr), expected[i], tolerance)
                << "line " << i << ": " << joined(lines);
        hn_player_close(player);
    }
};

// Pins down how a Matrix stores its members: a to d as 16.16 words, tx and ty as whole twips,
// twenty to the pixel. What a script reads back is the stored value, not the number it wrote.
TEST_F(TransformTest, MatrixConstructionMembersAndTextForm)
{
    // Writing ty = -0.01 gives -0.2 twips, which floors to -1 and reads back as -0.05; truncation
    // toward zero would give 0. A member read shows -0.05 in full precision, while toString shows
    // single-precision digits such as -3.0499999523. In the last case toString is fetched from the
    // matrix and invoked through "call" with the Point as its this, so the method meets an object
    // of the wrong class and yields undefined.
    check({
        {"no arguments: the identity", make("m", "Matrix", {}) + text("m"),
            "(a=1, b=0, c=0, d=1, tx=0, ty=0)"},
        {"one argument: d stays 1", make("m", "Matrix", {"2"}) + text("m"),
            "(a=2, b=0, c=0, d=1, tx=0, ty=0)"},
        // 201.4 and -60.2 twips floor to 201 and -61; the text is single precision.
        {"all six, translation floored",
            make("m", "Matrix", {"1", "0.5", "-0.25", "2", "10.07", "-3.01"}) + text("m"),
            "(a=1, b=0.5, c=-0.25, d=2, tx=10.050000191, ty=-3.0499999523)"},
        // 0.1 keeps 6553/65536, the fraction cut to 16 bits.
        {"16.16 words truncate", make("m", "Matrix", {"0.1"}) + text("m"),
            "(a=0.099990844727, b=0, c=0, d=1, tx=0, ty=0)"},
        {"a scale beyond 32768 saturates to infinity",
            make("m", "Matrix", {}) + set("m", "a", "push 40000\n") + get("m", "a") + trace
                + set("m", "b", "push -40000\n") + get("m", "b") + trace,
            "Infinity|-Infinity"},
        {"members read and write",
            make("m", "Matrix", {}) + set("m", "d", "push 0.5\n") + set("m", "tx", "push 1.5\n")
                + set("m", "ty", "push -0.01\n") + get("m", "d") + trace + get("m", "tx") + trace
                + get("m", "ty") + trace,
            "0.5|1.5|-0.05"},
        {"clone is a copy of its own",
            make("m", "Matrix", {"2", "0", "0", "3", "4", "5"}) + keep("k", call("m", "clone", {}))
                + set("k", "a", "push 7\n") + text("m") + text("k"),
            "(a=2, b=0, c=0, d=3, tx=4, ty=5)|(a=7, b=0, c=0, d=3, tx=4, ty=5)"},
        {"methods on another object do nothing",
            make("m", "Matrix", {}) + make("p", "Point", {"1", "1"}) + pushArgs({"p"})
                + get("m", "toString") + "push \"call\"\ncallmethod\n" + trace,
            "undefined"},
    });
}

// Covers the operations that change a matrix in place and the two that map points. Exact cases go
// through check; the rotated ones follow through near.
TEST_F(TransformTest, MatrixAlgebra)
{
    // m1 = scale (2, 3) then move by (10, 20); m2 = (1, 0.5, 0, 1, 5, 0). The point (1, 1)
    // goes to (12, 23) under m1 and then to (12 + 5, 6 + 23) = (17, 29) under m2.
    const std::string pair = make("m", "Matrix", {"2", "0", "0", "3", "10", "20"})
        + make("n", "Matrix", {"1", "0.5", "0", "1", "5", "0"}) + call("m", "concat", {"n"})
        + "pop\n" + make("p", "Point", {"1", "1"});
    // Missing arguments differ by method. scale(3) takes the absent y factor as 0, so d and ty
    // become 0 while tx goes from 2 to 6. translate(1) leaves ty alone, and createGradientBox(100)
    // changes nothing, so its text repeats the line before it. deltaTransformPoint drops the
    // translation: (1, 1) gives (2, 1 + 3) = (2, 4). Inverting scale (2, 4) with move (10, 20)
    // gives -10 / 2 = -5 and -20 / 4 = -5.
    check({
        {"concat: this, then the argument", pair + text("m"), "(a=2, b=1, c=0, d=3, tx=15, ty=25)"},
        {"transformPoint and deltaTransformPoint",
            pair + keep("q", call("m", "transformPoint", {"p"})) + text("q")
                + keep("q", call("m", "deltaTransformPoint", {"p"})) + text("q"),
            "(x=17, y=29)|(x=2, y=4)"},
        {"points of another class map to nothing",
            pair + make("r", "Rectangle", {"1", "1", "1", "1"}) + call("m", "transformPoint", {"r"})
                + trace + call("m", "deltaTransformPoint", {"5"}) + trace
                + call("m", "concat", {"r"}) + "pop\n" + text("m"),
            "undefined|undefined|(a=2, b=1, c=0, d=3, tx=15, ty=25)"},
        {"invert of a scale and a shear",
            make("m", "Matrix", {"2", "0", "0", "4", "10", "20"}) + call("m", "invert", {})
                + "pop\n" + text("m") + make("s", "Matrix", {"1", "1", "0", "1"})
                + call("s", "invert", {}) + "pop\n" + text("s"),
            "(a=0.5, b=0, c=0, d=0.25, tx=-5, ty=-5)|(a=1, b=-1, c=0, d=1, tx=0, ty=0)"},
        {"scale with one factor collapses y; none collapses both",
            make("m", "Matrix", {"1", "0", "0", "1", "2", "3"}) + call("m", "scale", {"3"})
                + "pop\n" + text("m") + make("z", "Matrix", {}) + call("z", "scale", {}) + "pop\n"
                + text("z"),
            "(a=3, b=0, c=0, d=0, tx=6, ty=0)|(a=0, b=0, c=0, d=0, tx=0, ty=0)"},
        {"translate floors; y only with a second argument",
            make("m", "Matrix", {}) + call("m", "translate", {"1.5", "-2"}) + "pop\n"
                + call("m", "translate", {"1"}) + "pop\n" + call("m", "translate", {}) + "pop\n"
                + text("m"),
            "(a=1, b=0, c=0, d=1, tx=2.5, ty=-2)"},
        {"identity resets all six",
            make("m", "Matrix", {"2", "1", "1", "2", "3", "3"}) + call("m", "identity", {})
                + "pop\n" + text("m"),
            "(a=1, b=0, c=0, d=1, tx=0, ty=0)"},
        {"createBox without rotation",
            make("m", "Matrix", {"5", "5"}) + call("m", "createBox", {"2", "3"}) + "pop\n"
                + text("m") + call("m", "createBox", {"2", "3", "0", "10", "-1.01"}) + "pop\n"
                + text("m"),
            "(a=2, b=0, c=0, d=3, tx=0, ty=0)|(a=2, b=0, c=0, d=3, tx=10, ty=-1.0499999523)"},
        // 100 x 50 pixels over the gradient square of 32768 twips: 2000/32768 and 1000/32768,
        // centred at (50, 25) pixels; a given tx is the left edge.
        {"createGradientBox",
            make("m", "Matrix", {}) + call("m", "createGradientBox", {"100", "50"}) + "pop\n"
                + text("m") + call("m", "createGradientBox", {"100", "50", "0", "10"}) + "pop\n"
                + text("m") + call("m", "createGradientBox", {"100"}) + "pop\n" + text("m"),
            "(a=0.06103515625, b=0, c=0, d=0.030517578125, tx=50, ty=25)"
            "|(a=0.06103515625, b=0, c=0, d=0.030517578125, tx=60, ty=25)"
            "|(a=0.06103515625, b=0, c=0, d=0.030517578125, tx=60, ty=25)"},
    });
    // Reference values for the angle of 0.5 radians used in all three rotated checks. Rotation
    // rounds translations where the constructor floors them: 10 * cos(0.5) is 8.7758 pixels or
    // 175.5 twips, which becomes 176 twips, or 8.8 pixels. Flooring would give 8.75, well outside
    // the tolerance.
    const double c = std::cos(0.5), s = std::sin(0.5);
    // A translation lands on the nearest twip.
    const auto twips = [](double pixels) { return std::round(pixels * 20) / 20; };
    // Traces the six members one per line, since near parses a number from each line and could not
    // use toString's single bracketed text. The order a, b, c, d, tx, ty must match the expected
    // lists below.
    const auto members = [](const std::string& m) {
        return get(m, "a") + trace + get(m, "b") + trace + get(m, "c") + trace + get(m, "d") + trace
            + get(m, "tx") + trace + get(m, "ty") + trace;
    };
    // rotate: this, then the rotation; (2, 0, 0, 1, 10, 0) rotated maps x to (2c, 2s).
    near(make("m", "Matrix", {"2", "0", "0", "1", "10", "0"}) + call("m", "rotate", {"0.5"})
            + "pop\n" + members("m"),
        {2 * c, 2 * s, -s, c, twips(10 * c), twips(10 * s)}, 1e-3);
    // createBox rotates first and scales afterwards, so the y factor 3 lands on b and d and the x
    // factor 2 on a and c. Scaling first would give b = 2s and c = -3s instead. The translation
    // (1, 2) is applied last and stays unrotated.
    near(make("m", "Matrix", {}) + call("m", "createBox", {"2", "3", "0.5", "1", "2"}) + "pop\n"
            + members("m"),
        {2 * c, 3 * s, -2 * s, 3 * c, 1, 2}, 1e-3);
    // The rotated gradient box: the square's scale (width / 1638.4) on the rotated axes.
    near(make("m", "Matrix", {}) + call("m", "createGradientBox", {"100", "50", "0.5"}) + "pop\n"
            + members("m"),
        {c * 100 / 1638.4, s * 50 / 1638.4, -s * 100 / 1638.4, c * 50 / 1638.4, 50, 25}, 1e-4);
}

// Multipliers are kept as 16-bit words in 1/256 steps and offsets as 16-bit integers, so large
// values wrap instead of saturating as the matrix scales do.
TEST_F(TransformTest, ColorTransformTermsRgbAndConcat)
{
    // A multiplier of 300 is 76800 steps; less 65536 that leaves 11264, which reads as 44. An
    // offset of 70000 wraps to 4464, while 300 and -20 are kept, as offsets are not clamped to the
    // byte range. Reading rgb shifts the signed red offset, so -1 becomes -65536. Alpha's offset
    // 1.9 is cut to 1. The last concat passes a Matrix, which leaves the colour transform as it
    // was.
    check({
        {"no arguments: the identity", make("t", "ColorTransform", {}) + text("t"),
            "(redMultiplier=1, greenMultiplier=1, blueMultiplier=1, alphaMultiplier=1, "
            "redOffset=0, greenOffset=0, blueOffset=0, alphaOffset=0)"},
        {"all eight",
            make("t", "ColorTransform", {"0.5", "1", "2", "0.25", "10", "-20", "300", "1.9"})
                + text("t"),
            "(redMultiplier=0.5, greenMultiplier=1, blueMultiplier=2, alphaMultiplier=0.25, "
            "redOffset=10, greenOffset=-20, blueOffset=300, alphaOffset=1)"},
        {"multipliers and offsets keep 16 bits",
            make("t", "ColorTransform", {}) + set("t", "redMultiplier", "push 0.5\n")
                + get("t", "redMultiplier") + trace + set("t", "redMultiplier", "push 300\n")
                + get("t", "redMultiplier") + trace + set("t", "blueOffset", "push 70000\n")
                + get("t", "blueOffset") + trace,
            "0.5|44|4464"},
        {"rgb of a negative offset is sign-extended",
            make("t", "ColorTransform", {}) + set("t", "redOffset", "push -1\n") + get("t", "rgb")
                + trace,
            "-65536"},
        {"setting rgb clears the colour multipliers and keeps alpha",
            make("t", "ColorTransform", {"2", "2", "2", "0.5", "1", "1", "1", "7"})
                + set("t", "rgb", "push 0x123456\n") + get("t", "rgb") + trace + text("t"),
            "1193046|(redMultiplier=0, greenMultiplier=0, blueMultiplier=0, "
            "alphaMultiplier=0.5, redOffset=18, greenOffset=52, blueOffset=86, alphaOffset=7)"},
        // this = (0.5, +10) on red, second = (2, +20): 0.5 * (2v + 20) + 10 = v + 20.
        {"concat applies the argument first",
            make("a", "ColorTransform", {"0.5", "1", "1", "1", "10"})
                + make("b", "ColorTransform", {"2", "1", "1", "1", "20"})
                + call("a", "concat", {"b"}) + "pop\n" + get("a", "redMultiplier") + trace
                + get("a", "redOffset") + trace,
            "1|20"},
        {"concat with the identity on either side",
            make("i", "ColorTransform", {})
                + make("b", "ColorTransform", {"2", "1", "1", "1", "20"})
                + call("i", "concat", {"b"}) + "pop\n" + get("i", "redMultiplier") + trace
                + get("i", "redOffset") + trace + make("j", "ColorTransform", {})
                + call("b", "concat", {"j"}) + "pop\n" + get("b", "redOffset") + trace
                + make("m", "Matrix", {}) + call("b", "concat", {"m"}) + "pop\n"
                + get("b", "redMultiplier") + trace,
            "2|20|20|2"},
    });
}

// A Transform is a view of a clip's node: assigning one of its properties changes the clip,
// whereas the Matrix it hands out is detached from the node.
TEST_F(TransformTest, TransformViewsOfAClip)
{
    // Besides creating the clip, this stores it in the variable c, so the scripts below can set
    // its properties and call its methods directly.
    const std::string clip = kClip + keep("c", get("_root", "c"));
    // Assigning matrix (1, 0, 0, 2, 5, 6) replaces the old scale as well, so _xscale falls from
    // 200 to 100. The nested clip's x is 2 * 5 + 10 = 20, its own position scaled and then moved
    // by its parent. Assigning 5 as a colorTransform leaves _alpha at 100. In the last case the
    // Transform is taken before removeMovieClip, so it outlives its clip and then reads undefined.
    check({
        {"matrix reads the node and writes it back",
            clip + set("c", "_x", "push 10\n") + set("c", "_xscale", "push 200\n")
                + keep("t", get("c", "transform")) + keep("m", get("t", "matrix")) + text("m")
                + make("n", "Matrix", {"1", "0", "0", "2", "5", "6"})
                + set("t", "matrix", "push \"n\"\ngetvariable\n") + get("c", "_x") + trace
                + get("c", "_yscale") + trace + get("c", "_xscale") + trace,
            "(a=2, b=0, c=0, d=1, tx=10, ty=0)|5|200|100"},
        {"the matrix read is a copy",
            clip + keep("t", get("c", "transform")) + keep("m", get("t", "matrix"))
                + set("m", "tx", "push 50\n") + get("c", "_x") + trace,
            "0"},
        {"concatenated matrix of a nested clip",
            clip + set("c", "_x", "push 10\n") + set("c", "_xscale", "push 200\n")
                + call("c", "createEmptyMovieClip", {"\"d\"", "1"}) + "pop\n"
                + keep("d", get("c", "d")) + set("d", "_x", "push 5\n")
                + keep("t", get("d", "transform")) + keep("m", get("t", "concatenatedMatrix"))
                + text("m"),
            "(a=2, b=0, c=0, d=1, tx=20, ty=0)"},
        {"colour transforms in and out",
            clip + make("k", "ColorTransform", {"0.5", "1", "1", "1", "0", "0", "64"})
                + keep("t", get("c", "transform"))
                + set("t", "colorTransform", "push \"k\"\ngetvariable\n")
                + keep("o", get("t", "colorTransform")) + get("o", "blueOffset") + trace
                + keep("w", get("t", "concatenatedColorTransform")) + get("w", "redMultiplier")
                + trace + set("t", "colorTransform", "push 5\n") + get("c", "_alpha") + trace,
            "64|0.5|100"},
        {"pixelBounds in the parent's pixels",
            clip + call("c", "beginFill", {"0"}) + "pop\n" + call("c", "moveTo", {"0", "0"})
                + "pop\n" + call("c", "lineTo", {"10", "0"}) + "pop\n"
                + call("c", "lineTo", {"10", "4"}) + "pop\n" + call("c", "lineTo", {"0", "4"})
                + "pop\n" + call("c", "endFill", {}) + "pop\n" + set("c", "_x", "push 5\n")
                + keep("t", get("c", "transform")) + keep("r", get("t", "pixelBounds")) + text("r"),
            "(x=5, y=0, w=10, h=4)"},
        {"a Transform of no clip, or of a removed one, reads nothing",
            clip + make("t", "Transform", {"5"}) + get("t", "matrix") + trace
                + keep("u", get("c", "transform")) + call("c", "removeMovieClip", {}) + "pop\n"
                + get("u", "matrix") + trace,
            "undefined|undefined"},
    });
}

// Color works on the same node transform as ColorTransform, but states multipliers as percentages
// and leaves members that are not given untouched.
TEST_F(TransformTest, ColorOfAClip)
{
    // The Color is given the clip's path as a quoted string, not the clip itself. The clip has to
    // exist first, hence the order of the two parts.
    const std::string clip = kClip + color("k", {"\"c\""});
    // Reads the eight members of a getTransform result, multiplier before offset for red, green,
    // blue and alpha. The expected strings below follow this order, so 16 in the sixth place is
    // the blue offset.
    const auto all = [](const std::string& o) {
        std::string out;
        for (const char* m : {"ra", "rb", "ga", "gb", "ba", "bb", "aa", "ab"})
            out += get(o, m) + trace;
        return out;
    };
    // setRGB zeroes the three colour multipliers and leaves alpha at 100 percent. The second case
    // builds on that: after setRGB(0x000010), passing only ra = 50 gives red 50 while green and
    // blue stay 0 and the blue offset stays 16. With a path that names no clip, calls on n return
    // undefined, and k's clip still reads 0.
    check({
        {"setRGB makes the colour the offsets",
            clip + call("k", "setRGB", {"0xFF8000"}) + "pop\n" + call("k", "getRGB", {}) + trace
                + keep("o", call("k", "getTransform", {})) + all("o"),
            "16744448|0|255|0|128|0|0|100|0"},
        {"setTransform changes only what is given",
            clip + call("k", "setRGB", {"0x000010"}) + "pop\n" + object("x", {{"ra", "50"}})
                + call("k", "setTransform", {"x"}) + "pop\n"
                + keep("o", call("k", "getTransform", {})) + all("o"),
            "50|0|0|0|0|16|100|0"},
        {"null and undefined members count as absent",
            clip + object("x", {{"ra", "null"}, {"ab", "undefined"}, {"bb", "-5"}})
                + call("k", "setTransform", {"x"}) + "pop\n"
                + keep("o", call("k", "getTransform", {})) + all("o"),
            "100|0|100|0|100|-5|100|0"},
        // A multiplier of -1/256 reports -100/256, truncated toward zero.
        {"small negative multipliers truncate toward zero",
            clip + make("m", "ColorTransform", {"-0.00390625"}) + keep("t", get("c", "transform"))
                + set("t", "colorTransform", "push \"m\"\ngetvariable\n")
                + keep("o", call("k", "getTransform", {})) + get("o", "ra") + trace,
            "0"},
        {"the colour shows in the node's transform",
            clip + call("k", "setRGB", {"0x102030"}) + "pop\n" + keep("t", get("c", "transform"))
                + keep("o", get("t", "colorTransform")) + get("o", "rgb") + trace
                + get("o", "redMultiplier") + trace,
            "1056816|0"},
        {"no target: nothing happens",
            clip + color("n", {"\"nowhere\""}) + call("n", "setRGB", {"5"}) + trace
                + call("n", "getRGB", {}) + trace + call("k", "getRGB", {}) + trace,
            "undefined|undefined|0"},
    });
}

// Checks that BitmapData accepts real Matrix and ColorTransform objects and takes their stored
// values, by reading back single pixels inside and outside the affected area.
TEST_F(TransformTest, BitmapDataDrawsAndTransformsThroughTheClasses)
{
    // b is a 4 x 4 opaque black target and s a single opaque red pixel, so a drawn pixel stands
    // out at exactly one position and the rest of b stays 0.
    const std::string bitmaps = makeIn("display", "b", "BitmapData", {"4", "4", "false", "0"})
        + makeIn("display", "s", "BitmapData", {"1", "1", "false", "0xFF0000"});
    // Red with blue raised by 64 is 0xFF0040, or 16711744. In the second case a plain object with
    // tx = 2 is not taken as a matrix, so the red pixel lands at (0, 0) and (2, 0) stays 0. In the
    // third the rectangle covers one column and two rows: (0, 1) becomes 0x4A8000, or 4882432,
    // while (1, 0) keeps 0x804020, or 8405024.
    check({
        // The 1 x 1 source moved by (2, 1) pixels, its blue raised by 64.
        {"draw through a Matrix and a ColorTransform",
            bitmaps + make("m", "Matrix", {}) + call("m", "translate", {"2", "1"}) + "pop\n"
                + make("k", "ColorTransform", {"1", "1", "1", "1", "0", "0", "64"})
                + call("b", "draw", {"s", "m", "k"}) + "pop\n" + call("b", "getPixel", {"2", "1"})
                + trace + call("b", "getPixel", {"0", "0"}) + trace,
            "16711744|0"},
        {"draw with other objects uses the identity",
            bitmaps + object("m", {{"tx", "2"}}) + call("b", "draw", {"s", "m", "m"}) + "pop\n"
                + call("b", "getPixel", {"0", "0"}) + trace + call("b", "getPixel", {"2", "0"})
                + trace,
            "16711680|0"},
        // 0x80 * 0.5 + 10 = 74, 0x40 * 2 = 128, 0x20 - 32 = 0; the second column stays.
        {"colorTransform of a rectangle",
            makeIn("display", "b", "BitmapData", {"2", "2", "false", "0x804020"})
                + makeIn("geom", "r", "Rectangle", {"0", "0", "1", "2"})
                + make("k", "ColorTransform", {"0.5", "2", "1", "1", "10", "0", "-32"})
                + call("b", "colorTransform", {"r", "k"}) + "pop\n"
                + call("b", "getPixel", {"0", "1"}) + trace + call("b", "getPixel", {"1", "0"})
                + trace,
            "4882432|8405024"},
    });
}

} // namespace
