// BitmapData's pixel-transfer and channel methods through scripts: the clipping of source
// regions and destination points (copyPixels, copyChannel), channel selection, the defaults of
// paletteMap's tables, threshold's operations and counts, noise against the documented 48-bit
// generator stepped here, getColorBoundsRect and hitTest's modes, and the argument checks.
// Expected pixels are worked out from the colours each script writes.
#include "HNBitmapData.h"
#include "script_fixture.h"
#include "script_text.h"

namespace {

using namespace script_text;

std::string bitmap(const std::string& name, std::vector<std::string> args)
{
    return makeIn("display", name, "BitmapData", args);
}
std::string rect(const std::string& name, std::vector<std::string> args)
{
    return makeIn("geom", name, "Rectangle", args);
}
std::string point(const std::string& name, std::vector<std::string> args)
{
    return makeIn("geom", name, "Point", args);
}
std::string pop(const std::string& name, const std::string& method, std::vector<std::string> args)
{
    return call(name, method, args) + "pop\n";
}

class TransferTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        run("");
    }
    HNBitmapData* buffer(const char* name) const
    {
        HNVariable* v = HNVariablePool_findVariable(root()->members, name, false);
        return v != nullptr && HNValue_isObject(v->value)
            ? HNObjectBitmapData_getBuffer(HNValue_object(v->value))
            : nullptr;
    }
    // 0xAARRGGBB of the pixel.
    uint32_t pixel(const char* name, int x, int y) const
    {
        const HNBitmapData* b = buffer(name);
        if (b == nullptr)
            return 0xDEADBEEF;
        const uint8_t* p = b->pixels() + (static_cast<size_t>(y) * b->width() + x) * 4;
        return static_cast<uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
    }
};

TEST_F(TransferTest, CopyPixelsClipsTheSourceRegionAndTheDestinationPoint)
{
    // Source 10 x 10: column x holds red x * 10, opaque. Destination 20 x 4, white.
    std::string script
        = bitmap("s", {"10", "10", "false", "0"}) + bitmap("d", {"20", "4", "false", "0xFFFFFFFF"});
    for (int x = 0; x < 10; ++x)
        script += rect("c", {std::to_string(x), "0", "1", "10"})
            + pop("s", "fillRect", {"c", std::to_string(0xFF000000u | (x * 10u) << 16)});
    runNow(script + rect("r", {"-5", "0", "10", "10"}) + point("p", {"0", "0"})
        + pop("d", "copyPixels", {"s", "r", "p"}));
    // The rectangle (x -5, width 10) reaches column 5: its columns 0-4 land at 5-9, the part
    // left of 0 having moved the point right.
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(pixel("d", x, 0), 0xFFFFFFFFu) << x;
    for (int x = 5; x < 10; ++x)
        EXPECT_EQ(pixel("d", x, 2), 0xFF000000u | static_cast<uint32_t>((x - 5) * 10) << 16) << x;
    EXPECT_EQ(pixel("d", 10, 0), 0xFFFFFFFFu);
    // A negative point cuts the source instead; four arguments ignore the fourth.
    runNow(rect("r", {"0", "0", "10", "10"}) + point("q", {"-3", "1"})
        + pop("d", "copyPixels", {"s", "r", "q", "s"}));
    EXPECT_EQ(pixel("d", 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(pixel("d", 0, 1), 0xFF1E0000u); // source column 3
    EXPECT_EQ(pixel("d", 6, 3), 0xFF5A0000u); // column 9
    EXPECT_EQ(pixel("d", 7, 3), 0xFF140000u); // the first copy's column 2
    EXPECT_EQ(pixel("d", 7, 0), 0xFF140000u); // row 0 is above the second copy
}

TEST_F(TransferTest, CopyChannelMovesOneByteAndReadsTheOriginalOnOverlap)
{
    runNow(bitmap("s", {"4", "1", "true", "0x80112233"})
        + bitmap("d", {"4", "1", "true", "0xFF445566"}) + rect("r", {"0", "0", "4", "1"})
        + point("p", {"0", "0"})
        + pop("d", "copyChannel", {"s", "r", "p", "4", "1"})); // blue 0x33 into red
    EXPECT_EQ(pixel("d", 0, 0), 0xFF335566u);
    runNow(pop("d", "copyChannel", {"s", "r", "p", "8", "2"})); // alpha 0x80 into green
    EXPECT_EQ(pixel("d", 1, 0), 0xFF338066u);
    runNow(pop("d", "copyChannel", {"s", "r", "p", "3", "4"})); // a mixed source writes 0
    EXPECT_EQ(pixel("d", 2, 0), 0xFF338000u);
    runNow(pop("d", "copyChannel", {"s", "r", "p", "1", "3"})); // a mixed destination: nothing
    EXPECT_EQ(pixel("d", 3, 0), 0xFF338000u);
    // Onto itself, shifted one to the right: each pixel takes its left neighbour's original red.
    runNow(bitmap("m", {"4", "1", "false", "0"}) + rect("one", {"0", "0", "1", "1"})
        + pop("m", "fillRect", {"one", "0xFF010000"}) + rect("two", {"1", "0", "1", "1"})
        + pop("m", "fillRect", {"two", "0xFF020000"}) + rect("three", {"2", "0", "1", "1"})
        + pop("m", "fillRect", {"three", "0xFF030000"}) + point("p1", {"1", "0"})
        + pop("m", "copyChannel", {"m", "r", "p1", "1", "1"}));
    EXPECT_EQ(pixel("m", 0, 0), 0xFF010000u);
    EXPECT_EQ(pixel("m", 1, 0), 0xFF010000u);
    EXPECT_EQ(pixel("m", 2, 0), 0xFF020000u);
    EXPECT_EQ(pixel("m", 3, 0), 0xFF030000u);
}

TEST_F(TransferTest, MergePaletteMapAndThreshold)
{
    // merge: (source * m + destination * (256 - m)) / 256 per channel.
    runNow(bitmap("s", {"2", "1", "true", "0xFF8040C0"})
        + bitmap("d", {"2", "1", "true", "0xFF000000"}) + rect("r", {"0", "0", "2", "1"})
        + point("p", {"0", "0"}) + pop("d", "merge", {"s", "r", "p", "128", "256", "0", "256"}));
    EXPECT_EQ(pixel("d", 0, 0), 0xFF404000u);
    // paletteMap with a red table of ten entries: red 5 maps to 0x000A0B0C's entry, red 200 to
    // itself; every pixel's alpha becomes 255.
    std::string table = "push ";
    for (int i = 9; i >= 0; --i)
        table += std::to_string(i == 5 ? 0x00123456 : i << 16) + (i > 0 ? ", " : "");
    runNow(bitmap("q", {"2", "1", "true", "0x40050607"}) + rect("right", {"1", "0", "1", "1"})
        + pop("q", "fillRect", {"right", "0x10C80000"}) + "push \"t\"\n" + table
        + "\npush 10\ninitarray\nsetvariable\n" + bitmap("o", {"2", "1", "true", "0"})
        + pop("o", "paletteMap", {"q", "r", "p", "t"}));
    EXPECT_EQ(pixel("o", 0, 0), 0xFF123456u | 0x0607u);
    EXPECT_EQ(pixel("o", 1, 0), 0xFFC80000u);
    // threshold: the pixels whose value passes become the colour; the count comes back.
    runNow(bitmap("g", {"4", "1", "false", "0"}));
    for (int x = 0; x < 4; ++x)
        runNow(rect("c", {std::to_string(x), "0", "1", "1"})
            + pop("g", "fillRect", {"c", std::to_string(0xFF000000u | (x * 0x40u) << 16)}));
    const struct {
        const char* op;
        const char* count;
    } ops[] = {{"\">\"", "2"}, {"\">=\"", "3"}, {"\"<\"", "1"}, {"\"<=\"", "2"}, {"\"==\"", "1"},
        {"\"!=\"", "3"}, {"\"\"", "1"}, {"\"?\"", "1"}};
    runNow(rect("r4", {"0", "0", "4", "1"}));
    for (const auto& o : ops) {
        runNow(bitmap("h", {"4", "1", "false", "0xFF00FF00"}));
        EXPECT_EQ(
            joined(runNow(call("h", "threshold",
                              {"g", "r4", "p", o.op, "0xFF400000", "0xFF0000FF", "0x00FF0000"})
                + trace)),
            o.count)
            << o.op;
    }
    // ">" over red 0, 0x40, 0x80, 0xC0 against 0x40: the last two take the colour, the others
    // keep the destination's green.
    runNow(bitmap("h", {"4", "1", "false", "0xFF00FF00"})
        + pop(
            "h", "threshold", {"g", "r4", "p", "\">\"", "0xFF400000", "0xFF0000FF", "0x00FF0000"}));
    EXPECT_EQ(pixel("h", 1, 0), 0xFF00FF00u);
    EXPECT_EQ(pixel("h", 2, 0), 0xFF0000FFu);
}

// The generator as documented: state = (seed ^ 0x5DEECE66D) mod 2^48, each draw steps it by
// state * 0x5DEECE66D + 11 and yields bits 16-47; a value in [0, n) is that modulo n.
struct Lcg {
    uint64_t state;
    explicit Lcg(uint32_t seed) : state((seed ^ 0x5DEECE66Dull) & ((1ull << 48) - 1)) { }
    uint32_t next(uint32_t n)
    {
        state = (state * 0x5DEECE66Dull + 11) & ((1ull << 48) - 1);
        return static_cast<uint32_t>(state >> 16) % n;
    }
};

TEST_F(TransferTest, NoiseDrawsItsChannelsInOrderFromTheSeededGenerator)
{
    runNow(bitmap("n", {"3", "2", "true", "0"}) + pop("n", "noise", {"77", "10", "200", "15"})
        + bitmap("g", {"3", "2", "true", "0"}) + pop("g", "noise", {"5", "0", "255", "1", "true"})
        + bitmap("e", {"2", "1", "true", "0"}) + pop("e", "noise", {"9", "40", "40", "6"}));
    Lcg lcg(77);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const uint32_t a = 10 + lcg.next(190), b = 10 + lcg.next(190), g = 10 + lcg.next(190),
                           r = 10 + lcg.next(190);
            EXPECT_EQ(pixel("n", x, y), a << 24 | r << 16 | g << 8 | b) << x << "," << y;
        }
    // Grey: one value for the three colours, alpha 255 when not chosen.
    Lcg grey(5);
    for (int i = 0; i < 6; ++i) {
        const uint32_t v = grey.next(255);
        EXPECT_EQ(pixel("g", i % 3, i / 3), 0xFF000000u | v << 16 | v << 8 | v) << i;
    }
    // low == high: the chosen channels take low, the others 0.
    EXPECT_EQ(pixel("e", 1, 0), 0xFF002828u);
}

TEST_F(TransferTest, ColorBoundsAndHitTests)
{
    runNow(bitmap("b", {"10", "10", "true", "0"}) + "push 0xFF000000, 3, 2, 3\npush \"b\"\n"
        + "getvariable\npush \"setPixel32\"\ncallmethod\npop\n"
        + "push 0xFF000000, 7, 5, 3\npush \"b\"\ngetvariable\npush \"setPixel32\"\n"
        + "callmethod\npop\n");
    auto box = [&](const std::string& args) {
        return runNow(keep("k",
                          "push " + args
                              + "\npush \"b\"\ngetvariable\npush "
                                "\"getColorBoundsRect\"\ncallmethod\n")
            + call("k", "toString", {}) + trace)[0];
    };
    EXPECT_EQ(box("0xFF000000, 0xFFFFFFFF, 2"), "(x=2, y=3, w=4, h=5)");
    EXPECT_EQ(box("false, 0xFF000000, 0xFF000000, 3"), "(x=0, y=0, w=10, h=10)");
    EXPECT_EQ(box("0xFF00FF00, 0xFFFFFFFF, 2"), "(x=0, y=0, w=0, h=0)");
    // hitTest: a point, a rectangle and another buffer, each against alpha thresholds.
    runNow(point("at", {"100", "100"}) + point("on", {"102", "103"}) + point("off", {"101", "103"})
        + rect("near", {"104", "106", "3", "3"}) + rect("far", {"90", "90", "5", "5"})
        + bitmap("o", {"2", "2", "true", "0xFF000000"}) + point("oAt", {"105", "107"})
        + point("oAway", {"106", "106"}));
    EXPECT_EQ(joined(runNow(call("b", "hitTest", {"at", "255", "on"}) + trace
                  + call("b", "hitTest", {"at", "255", "off"}) + trace
                  + call("b", "hitTest", {"at", "1", "near"}) + trace
                  + call("b", "hitTest", {"at", "1", "far"}) + trace
                  + call("b", "hitTest", {"at", "1", "o", "oAt", "1"}) + trace
                  + call("b", "hitTest", {"at", "1", "o", "oAway", "1"}) + trace
                  + call("b", "hitTest", {"at", "0", "\"text\""}) + trace
                  + call("b", "hitTest", {"at", "0", "o"}) + trace
                  + call("b", "hitTest", {"on", "0"}) + trace)),
        "true|false|true|false|true|false|false|false|undefined");
}

TEST_F(TransferTest, RefusedArgumentsChangeNothing)
{
    runNow(bitmap("s", {"4", "4", "true", "0xFF102030"}) + bitmap("d", {"4", "4", "true", "0"})
        + rect("r", {"0", "0", "4", "4"}) + point("p", {"0", "0"})
        + "push \"o\", 0\ninitobject\nsetvariable\n");
    EXPECT_EQ(
        joined(runNow(pop("d", "copyPixels", {"o", "r", "p"})
            + pop("d", "copyPixels", {"s", "5", "p"}) + pop("d", "paletteMap", {"s", "o", "p"})
            + pop("d", "merge", {"s", "r", "p", "256"})
            + call("d", "threshold", {"s", "o", "p", "\">\"", "0"}) + trace
            + pop("o", "noise", {"1"}) + call("o", "hitTest", {"p", "0", "p"}) + trace)),
        "undefined|undefined");
    EXPECT_EQ(pixel("d", 1, 1), 0u);
    // A plain object as the rectangle of copyPixels is the empty rectangle.
    runNow(pop("d", "copyPixels", {"s", "o", "p"}));
    EXPECT_EQ(pixel("d", 1, 1), 0u);
    runNow(pop("d", "copyPixels", {"s", "r", "p"}));
    EXPECT_EQ(pixel("d", 1, 1), 0xFF102030u);
}

} // namespace
