// Scripts drawing into movie clips: what each drawing call hands to the clip's command set,
// the set's buffer growth and its bound, and the pixels the commands draw (fills closed where
// the script left them open, strokes of every width, curves, gradient and bitmap fills,
// clearing) against hand-computed pixels and a golden image.
#include <cmath>
#include <cstring>

#include "HNBitmapData.h"
#include "HNDrawCmdSet.h"
#include "HNScript.h"
#include "display_fixture.h"
#include "script/script_text.h"
#include "vzScriptAPI.h"

namespace {

using namespace script_text;

// clip.method(args...) with its result dropped.
std::string cmd(const std::string& method, const std::vector<std::string>& args)
{
    return call("c", method, args) + "pop\n";
}

// name = [items...] (items given first to last, pushed as literals or variables).
std::string array(const std::string& name, const std::vector<std::string>& items)
{
    std::string out = "push \"" + name + "\"\n";
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        out += "push " + *it + "\n";
    return out + "push " + std::to_string(items.size()) + "\ninitarray\nsetvariable\n";
}

class DrawingApiTest : public DisplayTest {
protected:
    void SetUp() override { PlaybackTest::SetUp(); }
    // A movie of the canvas's size whose frames run the scripts, each drawing into the clip
    // `c` made by the first; the first frame is drawn.
    void startWith(const std::vector<std::string>& frames, int8_t quality = 0)
    {
        swfw::Movie m;
        m.width = kWidth * 20;
        m.height = kHeight * 20;
        m.frameCount = uint16_t(frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            std::string script = frames[i];
            if (i == 0)
                script = call("_root", "createEmptyMovieClip", {"\"c\"", "1"}) + "pop\n"
                    + keep("c", get("_root", "c")) + script;
            if (i + 1 == frames.size())
                script += "stop\n";
            m.add(swfw::tag(12, swfw::doAction(swfw::actions(script))));
            m.add(swfw::showFrame());
        }
        m.add(swfw::endTag());
        start(m.file(), quality);
    }
    void startWith(const std::string& script, int8_t quality = 0)
    {
        startWith(std::vector<std::string>{script}, quality);
    }
    YLDisplayNode* clip() const { return child(rootClip(), 16384 + 1); }
    HNDrawCmdSet* commands() const
    {
        YLDisplayNode* c = clip();
        return c != nullptr && c->supplement != nullptr ? c->supplement->drawCmds : nullptr;
    }
    std::vector<uint32_t> codes() const
    {
        std::vector<uint32_t> out;
        if (HNDrawCmdSet* s = commands())
            for (uint32_t i = 0; i < s->count; ++i)
                out.push_back(HNDrawCmdSet_record<uint32_t>(s, i));
        return out;
    }
    template <typename T> T last() const
    {
        HNDrawCmdSet* s = commands();
        EXPECT_TRUE(s != nullptr && s->count > 0);
        return s != nullptr && s->count > 0 ? HNDrawCmdSet_record<T>(s, s->count - 1u) : T{};
    }
};

constexpr uint32_t kGreen = 0xFF00FF00;

} // namespace

TEST_F(DrawingApiTest, CoordinatesAndLineStylesReachTheCommandsConverted)
{
    struct Case {
        const char* what;
        std::string script;
        uint32_t code;
        std::vector<int32_t> fields; // the record's words after the code, as read below
    };
    const std::vector<Case> cases = {
        {"moveTo 0.125 rounds 2.5 twips up", cmd("moveTo", {"0.125", "-0.125"}), 7, {3, -2}},
        {"lineTo NaN gives 0", cmd("lineTo", {"NaN", "5"}), 6, {0, 100}},
        {"curveTo in twips, halves upward", cmd("curveTo", {"1", "2", "3.5", "-0.375"}), 3,
            {20, 40, 70, -7}},
    };
    for (const Case& c : cases) {
        startWith(c.script);
        SCOPED_TRACE(c.what);
        ASSERT_EQ(codes(), std::vector<uint32_t>{c.code});
        if (c.code == 3) {
            auto r = last<HNDrawCmdCurveRecord>();
            EXPECT_EQ((std::vector<int32_t>{r.cx, r.cy, r.x, r.y}), c.fields);
        } else {
            auto r = last<HNDrawCmdPointRecord>();
            EXPECT_EQ((std::vector<int32_t>{r.x, r.y}), c.fields);
        }
        hn_player_close(player);
    }

    struct Style {
        const char* what;
        std::vector<std::string> args;
        uint8_t enabled;
        int32_t width;
        uint16_t red, alpha;
        uint8_t hinting, scale, caps, joints, miter;
    };
    const std::vector<Style> styles = {
        {"no arguments: no line", {}, 0, 0, 0, 255, 0, 1, 1, 1, 0},
        {"0.9 is a hairline", {"0.9"}, 1, 0, 0, 255, 0, 1, 1, 1, 0},
        {"every argument",
            {"3", "0x804020", "50", "true", "\"vertical\"", "\"square\"", "\"bevel\""}, 1, 60, 0x80,
            127, 1, 3, 2, 3, 0},
        {"other names are the defaults",
            {"2", "0", "150", "false", "\"Vertical\"", "\"round\"", "\"miter\"", "300"}, 1, 40, 0,
            255, 0, 1, 1, 2, 255},
        {"undefined thickness is read as the colour", {"undefined", "0x20"}, 0, 0, 0, 81, 0, 1, 1,
            1, 0},
        {"300 pixels are 5100 twips", {"300"}, 1, 5100, 0, 255, 0, 1, 1, 1, 0},
    };
    for (const Style& s : styles) {
        startWith(cmd("lineStyle", s.args));
        SCOPED_TRACE(s.what);
        ASSERT_EQ(codes(), std::vector<uint32_t>{5});
        auto r = last<HNDrawCmdLineStyleRecord>();
        EXPECT_EQ(r.enabled, s.enabled);
        EXPECT_EQ(r.width, s.width);
        EXPECT_EQ(r.red, s.red);
        EXPECT_EQ(r.alpha, s.alpha);
        EXPECT_EQ(r.pixelHinting, s.hinting);
        EXPECT_EQ(r.scaleMode, s.scale);
        EXPECT_EQ(r.caps, s.caps);
        EXPECT_EQ(r.joints, s.joints);
        EXPECT_EQ(r.miterLimit, s.miter);
        hn_player_close(player);
    }
}

TEST_F(DrawingApiTest, FillsGradientsAndBitmapFillsReachTheCommands)
{
    struct Fill {
        std::string script;
        uint8_t enabled;
        uint16_t red, blue, alpha;
    };
    const std::string nullColour
        = "push type:2\npush 1\npush \"c\"\ngetvariable\npush \"beginFill\"\ncallmethod\npop\n";
    for (const Fill& f : std::vector<Fill>{{cmd("beginFill", {}), 0, 0, 0, 255},
             {cmd("beginFill", {"0xFF0080"}), 1, 255, 0x80, 255},
             {cmd("beginFill", {"0x10", "150"}), 1, 0, 0x10, 255},
             {cmd("beginFill", {"0x10", "-5"}), 1, 0, 0x10, 0},
             {cmd("beginFill", {"0x10", "50"}), 1, 0, 0x10, 127}, {nullColour, 1, 0, 0, 255}}) {
        startWith(f.script);
        ASSERT_EQ(codes(), std::vector<uint32_t>{1});
        auto r = last<HNDrawCmdSolidRecord>();
        EXPECT_EQ(r.enabled, f.enabled);
        EXPECT_EQ(r.red, f.red);
        EXPECT_EQ(r.blue, f.blue);
        EXPECT_EQ(r.alpha, f.alpha);
        hn_player_close(player);
    }

    // Gradients: mismatched arrays, a ratio above 255 and an unknown type add nothing; twenty
    // entries keep the first fifteen; the box gives the matrix of the gradient square.
    std::vector<std::string> twenty, ratios20, alphas20;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back(std::to_string(i * 0x010101));
        ratios20.push_back(std::to_string(i * 10));
        alphas20.push_back(std::to_string(i * 10));
    }
    const std::string setup = array("c3", {"0xFF0000", "0x00FF00", "0x0000FF"})
        + array("a3", {"100", "50", "0"}) + array("r3", {"0", "128", "255"})
        + array("r2", {"0", "255"}) + array("rBad", {"0", "128", "256"}) + array("c20", twenty)
        + array("a20", alphas20) + array("r20", ratios20)
        + object("box",
            {{"matrixType", "\"box\""}, {"x", "10"}, {"y", "20"}, {"w", "100"}, {"h", "50"},
                {"r", "0"}})
        + object("old", {{"a", "2"}, {"b", "0"}, {"d", "0"}, {"e", "1"}, {"g", "5"}, {"h", "6"}});
    startWith(setup + cmd("beginGradientFill", {"\"linear\"", "c3", "a3", "r2", "box"})
        + cmd("beginGradientFill", {"\"radial\"", "c3", "a3", "rBad", "box"})
        + cmd("beginGradientFill", {"\"conic\"", "c3", "a3", "r3", "box"})
        + cmd("beginGradientFill", {"\"linear\"", "c3", "a3", "r3", "c3"})
        + cmd("beginGradientFill",
            {"\"radial\"", "c20", "a20", "r20", "old", "\"reflect\"", "\"linearRGB\"", "-0.5"})
        + cmd("lineGradientStyle", {"\"linear\"", "c3", "a3", "r3", "box", "\"repeat\""})
        + cmd("beginGradientFill", {}));
    ASSERT_EQ(codes(), (std::vector<uint32_t>{2, 9, 2}));
    HNDrawCmdSet* s = commands();
    auto radial = HNDrawCmdSet_record<HNDrawCmdGradientRecord>(s, 0);
    EXPECT_EQ(radial.enabled, 1);
    EXPECT_EQ(radial.linear, 0);
    EXPECT_EQ(radial.gradient.count, 15);
    EXPECT_EQ(radial.gradient.ratios[14], 140);
    EXPECT_EQ(radial.gradient.colours[14][0], 14);
    EXPECT_EQ(radial.gradient.colours[14][3], 255); // 140 % clamped to 100
    EXPECT_EQ(radial.gradient.colours[5][3], 50 * 255 / 100);
    EXPECT_EQ(radial.gradient.spread, 1);
    EXPECT_EQ(radial.gradient.interpolation, 1);
    EXPECT_EQ(radial.gradient.focalFlag, 1);
    EXPECT_EQ(radial.gradient.focalRatio, -128);
    // a..h: scales x 40 (the square is 32768 twips), translation in twips.
    EXPECT_EQ(radial.matrix.a, 80);
    EXPECT_EQ(radial.matrix.d, 40);
    EXPECT_EQ(radial.matrix.tx, 100);
    EXPECT_EQ(radial.matrix.ty, 120);
    auto line = HNDrawCmdSet_record<HNDrawCmdGradientRecord>(s, 1);
    EXPECT_EQ(line.linear, 1);
    EXPECT_EQ(line.gradient.spread, 2);
    EXPECT_EQ(line.gradient.focalFlag, 0);
    EXPECT_EQ(line.gradient.colours[1][1], 255);
    EXPECT_EQ(line.gradient.colours[1][3], 127);
    // The box: centre (60, 45) pixels, 100 x 50 pixels wide.
    EXPECT_EQ(line.matrix.tx, 1200);
    EXPECT_EQ(line.matrix.ty, 900);
    EXPECT_EQ(line.matrix.a, 4000);
    EXPECT_EQ(line.matrix.d, 2000);
    EXPECT_EQ(line.matrix.b, 0);
    auto none = HNDrawCmdSet_record<HNDrawCmdGradientRecord>(s, 2);
    EXPECT_EQ(none.enabled, 0);
    EXPECT_EQ(none.gradient.count, 0);
    hn_player_close(player);

    // Bitmap fills: only a BitmapData adds one; a plain matrix needs all six members.
    startWith(makeIn("display", "bd", "BitmapData", {"4", "4", "false", "0xFF0000"})
        + object("noTy", {{"a", "2"}, {"b", "0"}, {"c", "0"}, {"d", "2"}, {"tx", "1"}})
        + object(
            "full", {{"a", "2"}, {"b", "0.5"}, {"c", "0"}, {"d", "2"}, {"tx", "1.5"}, {"ty", "-1"}})
        + cmd("beginBitmapFill", {"box"}) + cmd("beginBitmapFill", {"bd", "noTy"})
        + cmd("beginBitmapFill", {"bd", "full", "false", "true"}));
    ASSERT_EQ(codes(), (std::vector<uint32_t>{8, 8}));
    s = commands();
    auto plain = HNDrawCmdSet_record<HNDrawCmdBitmapRecord>(s, 0);
    EXPECT_NE(plain.bitmap, nullptr);
    EXPECT_EQ(plain.matrix.a, 20 << 16);
    EXPECT_EQ(plain.matrix.d, 20 << 16);
    EXPECT_EQ(plain.matrix.tx, 0);
    EXPECT_EQ(plain.repeat, 1);
    EXPECT_EQ(plain.smoothing, 0);
    auto full = HNDrawCmdSet_record<HNDrawCmdBitmapRecord>(s, 1);
    EXPECT_EQ(full.matrix.a, 40 << 16);
    EXPECT_EQ(full.matrix.b, 10 << 16);
    EXPECT_EQ(full.matrix.tx, 30);
    EXPECT_EQ(full.matrix.ty, -20);
    EXPECT_EQ(full.repeat, 0);
    EXPECT_EQ(full.smoothing, 1);

    // Matrix objects give their own words: the gradient box of 100 x 50 pixels at (10, 20)
    // is the box description's matrix above; the bitmap matrix is the plain one above.
    hn_player_close(player);
    startWith(makeIn("display", "bd", "BitmapData", {"4", "4", "false", "0xFF0000"})
        + array("c3", {"0xFF0000", "0x00FF00", "0x0000FF"}) + array("a3", {"100", "50", "0"})
        + array("r3", {"0", "128", "255"}) + makeIn("geom", "g", "Matrix", {})
        + call("g", "createGradientBox", {"100", "50", "0", "10", "20"}) + "pop\n"
        + makeIn("geom", "m", "Matrix", {"2", "0.5", "0", "2", "1.5", "-1"})
        + cmd("beginGradientFill", {"\"linear\"", "c3", "a3", "r3", "g"})
        + cmd("beginBitmapFill", {"bd", "m"}));
    ASSERT_EQ(codes(), (std::vector<uint32_t>{2, 8}));
    s = commands();
    auto boxed = HNDrawCmdSet_record<HNDrawCmdGradientRecord>(s, 0);
    EXPECT_EQ(boxed.matrix.a, 4000);
    EXPECT_EQ(boxed.matrix.d, 2000);
    EXPECT_EQ(boxed.matrix.tx, 1200);
    EXPECT_EQ(boxed.matrix.ty, 900);
    auto mapped = HNDrawCmdSet_record<HNDrawCmdBitmapRecord>(s, 1);
    EXPECT_EQ(mapped.matrix.a, 40 << 16);
    EXPECT_EQ(mapped.matrix.b, 10 << 16);
    EXPECT_EQ(mapped.matrix.tx, 30);
    EXPECT_EQ(mapped.matrix.ty, -20);

    // clear forgets everything; what follows is the whole list.
    hn_player_close(player);
    startWith(cmd("moveTo", {"1", "1"}) + cmd("lineTo", {"5", "5"}) + cmd("clear", {})
        + cmd("endFill", {}));
    EXPECT_EQ(codes(), std::vector<uint32_t>{4});
}

TEST_F(DrawingApiTest, TheBufferDoublesMovingItsRecordsAndARunawayDrawingIsBounded)
{
    startWith("");
    HNDrawCmdSet* set = clip()->getDrawCmdSet();
    ASSERT_NE(set, nullptr);
    // 341 line records of 12 bytes fill 4092 bytes; the 342nd needs the 4097th byte.
    for (int32_t i = 0; i < 341; ++i)
        HNDrawCmdSet_addLineTo(set, i, -i);
    EXPECT_EQ(set->bufferCapacity, 4096u);
    HNDrawCmdSet_addLineTo(set, 341, -341);
    EXPECT_EQ(set->bufferCapacity, 8192u);
    for (uint32_t i = 0; i < set->count; ++i) {
        auto r = HNDrawCmdSet_record<HNDrawCmdPointRecord>(set, i);
        ASSERT_EQ(r.x, int32_t(i));
        ASSERT_EQ(r.y, -int32_t(i));
        ASSERT_TRUE(set->commands[i] >= set->buffer && set->commands[i] < set->buffer + set->used);
    }
    EXPECT_EQ(set->plainBounds.xmax, 341);
    EXPECT_EQ(set->plainBounds.ymin, -341);
    // A runaway drawing: the set stops at its limit, and the frame is still drawn.
    HNDrawCmdSet_addLineStyle(set, 1, 20, 100, 0xFF, 0, 1, 1, 1, 0);
    HNDrawCmdSet_addBeginFill(set, 1, 100, 0xFF0000);
    for (int32_t i = 0; i < 1000000; ++i)
        HNDrawCmdSet_addLineTo(set, i % 800, (i * 7) % 600);
    EXPECT_EQ(set->bufferCapacity, kHNDrawCmdMaxBytes);
    EXPECT_GE(set->count, kHNDrawCmdMaxBytes / sizeof(HNDrawCmdPointRecord) - 4);
    draw();
    EXPECT_EQ(player->aborted, 0) << player->abortReason;
}

TEST_F(DrawingApiTest, OpenFillsAreClosedAndCurvesFollowTheirControlPoint)
{
    // A triangle from the origin (no moveTo) closed by endFill; an open rectangle closed by
    // the next fill; a half-transparent fill; a curve closed when the pen moves.
    startWith(cmd("beginFill", {"0x0000FF"}) + cmd("lineTo", {"10", "0"})
        + cmd("lineTo", {"10", "10"}) + cmd("endFill", {}) + cmd("beginFill", {"0xFF0000"})
        + cmd("moveTo", {"12", "2"}) + cmd("lineTo", {"22", "2"}) + cmd("lineTo", {"22", "8"})
        + cmd("lineTo", {"12", "8"}) + cmd("beginFill", {"0x00FF00", "50"})
        + cmd("moveTo", {"26", "2"}) + cmd("lineTo", {"36", "2"}) + cmd("lineTo", {"36", "8"})
        + cmd("lineTo", {"26", "8"}) + cmd("beginFill", {"0x000000"}) + cmd("moveTo", {"0", "30"})
        + cmd("curveTo", {"20", "10", "40", "30"}) + cmd("moveTo", {"0", "0"}));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint32_t want = kWhite;
            if (x < 10 && y < x)
                want = kBlue;
            else if (x >= 12 && x < 22 && y >= 2 && y < 8)
                want = kRed;
            else if (x >= 26 && x < 36 && y >= 2 && y < 8)
                want = 0xFF80FF80; // 127/255 green over white
            if (want == 0xFF80FF80) {
                ASSERT_NEAR(double(at(x, y) >> 16 & 0xFF), 128, 1) << x << "," << y;
                ASSERT_EQ(at(x, y) & 0xFF00FF00, 0xFF00FF00) << x << "," << y;
            } else if (x != y) { // the diagonal's pixels are half covered
                ASSERT_EQ(at(x, y), want) << x << "," << y;
            }
        }
    // The curve: y = 30 - 40 t (1 - t) at x = 40 t; its top (20, 20), at x = 10 y = 22.5.
    EXPECT_EQ(at(20, 21), 0xFF000000u);
    EXPECT_EQ(at(20, 19), kWhite);
    EXPECT_EQ(at(10, 23), 0xFF000000u);
    EXPECT_EQ(at(10, 21), kWhite);
}

TEST_F(DrawingApiTest, StrokesOfEveryWidthCoverTheirWidth)
{
    // Horizontal strokes at y = 4, 10, 16, 22 and a vertical one: hairline, 2, 4 and 6
    // pixels; square caps reach half the width past the ends.
    startWith(cmd("lineStyle", {}) + cmd("moveTo", {"1", "1"}) + cmd("lineTo", {"5", "1"})
        + cmd("lineStyle", {"0", "0x0000FF"}) + cmd("moveTo", {"5", "4"})
        + cmd("lineTo", {"30", "4"}) + cmd("lineStyle", {"2", "0x0000FF"})
        + cmd("moveTo", {"5", "10"}) + cmd("lineTo", {"30", "10"})
        + cmd("lineStyle", {"4", "0x0000FF", "100", "false", "\"normal\"", "\"square\""})
        + cmd("moveTo", {"5", "16"}) + cmd("lineTo", {"30", "16"})
        + cmd("lineStyle", {"6", "0x00FF00", "100", "false", "\"normal\"", "\"none\""})
        + cmd("moveTo", {"5", "24"}) + cmd("lineTo", {"30", "24"}));
    EXPECT_EQ(at(3, 1), kWhite); // lineStyle() draws nothing
    struct Band {
        int y0, y1; // rows covered at x = 17
        uint32_t colour;
    };
    for (const Band& b : {Band{9, 10, kBlue}, Band{14, 17, kBlue}, Band{21, 26, kGreen}})
        for (int y = b.y0 - 1; y <= b.y1 + 1; ++y)
            EXPECT_EQ(at(17, y), y >= b.y0 && y <= b.y1 ? b.colour : kWhite) << "row " << y;
    // Hairline: exactly one blue row at x = 17 around y = 4.
    int hair = 0;
    for (int y = 2; y <= 6; ++y)
        hair += at(17, y) == kBlue ? 1 : 0;
    EXPECT_EQ(hair, 1);
    // Square caps reach 2 pixels past x = 5 and 30; flat caps stop at the ends.
    EXPECT_EQ(at(3, 16), kBlue);
    EXPECT_EQ(at(31, 16), kBlue);
    EXPECT_EQ(at(2, 16), kWhite);
    EXPECT_EQ(at(4, 24), kWhite);
    EXPECT_EQ(at(5, 24), kGreen);
    EXPECT_EQ(at(30, 24), kWhite);
}

TEST_F(DrawingApiTest, GradientAndBitmapFillsPaintThroughTheirMatrices)
{
    // A red-to-blue linear gradient over the box (0, 0, 40, 10), left to right.
    startWith(array("cs", {"0xFF0000", "0x0000FF"}) + array("as", {"100", "100"})
        + array("rs", {"0", "255"})
        + object("box",
            {{"matrixType", "\"box\""}, {"x", "0"}, {"y", "0"}, {"w", "40"}, {"h", "10"},
                {"r", "0"}})
        + cmd("beginGradientFill", {"\"linear\"", "cs", "as", "rs", "box"})
        + cmd("lineTo", {"40", "0"}) + cmd("lineTo", {"40", "10"}) + cmd("lineTo", {"0", "10"})
        + cmd("endFill", {})
        // A 2 x 2 bitmap: red, green / blue, black, repeated 1:1 and then scaled by 2.
        + makeIn("display", "bd", "BitmapData", {"2", "2", "false", "0xFF0000"})
        + call("bd", "setPixel", {"1", "0", "0x00FF00"}) + "pop\n"
        + call("bd", "setPixel", {"0", "1", "0x0000FF"}) + "pop\n"
        + call("bd", "setPixel", {"1", "1", "0"}) + "pop\n" + cmd("beginBitmapFill", {"bd"})
        + cmd("moveTo", {"0", "12"}) + cmd("lineTo", {"10", "12"}) + cmd("lineTo", {"10", "20"})
        + cmd("lineTo", {"0", "20"})
        + object("m", {{"a", "2"}, {"b", "0"}, {"c", "0"}, {"d", "2"}, {"tx", "20"}, {"ty", "12"}})
        + cmd("beginBitmapFill", {"bd", "m", "false"}) + cmd("moveTo", {"14", "12"})
        + cmd("lineTo", {"40", "12"}) + cmd("lineTo", {"40", "30"}) + cmd("lineTo", {"14", "30"})
        + cmd("endFill", {}));
    for (int x = 0; x < kWidth; ++x) {
        // The ramp position where the raster samples its runs (the pixel's left edge).
        const double t = x / 40.0;
        const uint32_t p = at(x, 5);
        EXPECT_NEAR(double(p >> 16 & 0xFF), 255 * (1 - t), 2) << x;
        EXPECT_NEAR(double(p & 0xFF), 255 * t, 2) << x;
        EXPECT_EQ(p >> 8 & 0xFF, 0u) << x;
    }
    const uint32_t texel[2][2] = {{0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFF000000}};
    for (int y = 12; y < 20; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(at(x, y), texel[(y - 12) & 1][x & 1]) << x << "," << y;
    // Clipped, two pixels a texel from (20, 12) (the pixels on the texel boundary are left
    // out: the sampler takes them at their centre); the edge texels reach beyond the bitmap.
    for (int y : {12, 13, 15})
        for (int x : {20, 21, 23})
            ASSERT_EQ(at(x, y), texel[y >= 14][x >= 22]) << x << "," << y;
    EXPECT_EQ(at(15, 13), texel[0][0]);
    EXPECT_EQ(at(35, 25), texel[1][1]);

    // The host changes a texel: the drawing shows it in the next frame; disposed, the fills
    // paint nothing.
    HNValue v = kHNValueUndefined;
    HNObject_getMember(main()->mainProgram(), "bd", &v);
    ASSERT_TRUE(HNValue_isObject(v));
    HNObject* bd = HNValue_object(v);
    EXPECT_EQ(HNSBitmapData_setPixel(bd, 0, 0, 0xFFFFFF), 1);
    draw();
    EXPECT_EQ(at(0, 12), kWhite);
    EXPECT_EQ(at(2, 14), kWhite);
    EXPECT_EQ(at(20, 12), kWhite);
    HNSBitmapData_dispose(bd);
    draw();
    EXPECT_EQ(at(1, 12), kWhite);
    EXPECT_EQ(at(23, 12), kWhite);
    EXPECT_NEAR(double(at(0, 5) >> 16 & 0xFF), 252, 4); // the gradient stays
    HNValue_free(&v);
}

TEST_F(DrawingApiTest, ClearRedrawsTheOldAreaAndDuplicatesKeepTheDrawing)
{
    // Frame 1 fills (5, 5, 15, 15); frame 2 clears it and fills (30, 20, 35, 25).
    startWith({cmd("beginFill", {"0xFF0000"}) + cmd("moveTo", {"5", "5"})
            + cmd("lineTo", {"15", "5"}) + cmd("lineTo", {"15", "15"}) + cmd("lineTo", {"5", "15"}),
        cmd("clear", {}) + cmd("beginFill", {"0x0000FF"}) + cmd("moveTo", {"30", "20"})
            + cmd("lineTo", {"35", "20"}) + cmd("lineTo", {"35", "25"})
            + cmd("lineTo", {"30", "25"})});
    EXPECT_EQ(at(10, 10), 0xFFFF0000u);
    // The pointer finds the clip where it drew (raster units are pixels at this quality).
    const HNPoint inside{10, 10}, outside{20, 10};
    EXPECT_EQ(clip()->hitTest(&inside, 0, 0), clip());
    EXPECT_EQ(clip()->hitTest(&outside, 0, 0), nullptr);
    YLRect r;
    clip()->getRect(&r, 0);
    EXPECT_EQ(r.xmin, 100);
    EXPECT_EQ(r.ymax, 300);
    ASSERT_EQ(step(1000), 0);
    draw();
    EXPECT_EQ(at(10, 10), kWhite);
    EXPECT_EQ(at(32, 22), kBlue);
    EXPECT_EQ(at(36, 22), kWhite);
}

TEST_F(DrawingApiTest, ADrawnSceneMatchesItsGoldenImage)
{
    // Anti-aliased: a radial gradient disc of curves with a focal point, a bitmap-filled
    // rectangle rotated by its matrix, strokes with miter, bevel and round joins, a gradient
    // line and a half-transparent overlapping fill.
    const std::string disc = cmd("moveTo", {"12", "2"}) + cmd("curveTo", {"22", "2", "22", "12"})
        + cmd("curveTo", {"22", "22", "12", "22"}) + cmd("curveTo", {"2", "22", "2", "12"})
        + cmd("curveTo", {"2", "2", "12", "2"});
    startWith(array("cs", {"0xFFFF00", "0xFF0000", "0x400080"}) + array("as", {"100", "100", "60"})
            + array("rs", {"0", "128", "255"})
            + object("box",
                {{"matrixType", "\"box\""}, {"x", "2"}, {"y", "2"}, {"w", "20"}, {"h", "20"},
                    {"r", "0"}})
            + cmd("beginGradientFill",
                {"\"radial\"", "cs", "as", "rs", "box", "\"pad\"", "\"RGB\"", "0.5"})
            + disc + cmd("endFill", {})
            + makeIn("display", "bd", "BitmapData", {"3", "3", "false", "0x2040C0"})
            + call("bd", "setPixel", {"1", "1", "0xFFFFFF"}) + "pop\n"
            + object("rot",
                {{"a", "1.5"}, {"b", "0.8"}, {"c", "-0.8"}, {"d", "1.5"}, {"tx", "28"},
                    {"ty", "2"}})
            + cmd("beginBitmapFill", {"bd", "rot", "true", "true"}) + cmd("moveTo", {"24", "2"})
            + cmd("lineTo", {"38", "2"}) + cmd("lineTo", {"38", "12"}) + cmd("lineTo", {"24", "12"})
            + cmd("endFill", {})
            + cmd("lineStyle",
                {"3", "0x008000", "100", "false", "\"normal\"", "\"none\"", "\"miter\"", "4"})
            + cmd("moveTo", {"25", "27"}) + cmd("lineTo", {"29", "16"})
            + cmd("lineTo", {"33", "27"})
            + cmd("lineStyle",
                {"3", "0x800000", "100", "false", "\"normal\"", "\"round\"", "\"bevel\""})
            + cmd("moveTo", {"31", "27"}) + cmd("lineTo", {"35", "16"})
            + cmd("lineTo", {"39", "27"})
            + cmd("lineGradientStyle", {"\"linear\"", "cs", "as", "rs", "box"})
            + cmd("moveTo", {"2", "26"}) + cmd("curveTo", {"12", "18", "22", "26"})
            + cmd("lineStyle", {}) + cmd("beginFill", {"0x0080FF", "40"})
            + cmd("moveTo", {"14", "14"}) + cmd("lineTo", {"30", "14"})
            + cmd("lineTo", {"22", "29"}),
        2);
    checkGolden("drawing_api_scene");
}

TEST_F(DrawingApiTest, ACopyKeepsEveryRecordAndUsesTheSameBitmaps)
{
    startWith(makeIn("display", "bd", "BitmapData", {"2", "2", "false", "0xFF0000"})
        + cmd("lineStyle", {"2", "0x00FF00"}) + cmd("beginBitmapFill", {"bd"})
        + cmd("moveTo", {"1", "1"}) + cmd("curveTo", {"5", "1", "5", "5"}) + cmd("endFill", {})
        + call("_root", "createEmptyMovieClip", {"\"d\"", "2"}) + "pop\n");
    HNDrawCmdSet* set = commands();
    YLDisplayNode* other = child(rootClip(), 16384 + 2);
    ASSERT_TRUE(set != nullptr && other != nullptr);
    auto users = [&] {
        auto r = HNDrawCmdSet_record<HNDrawCmdBitmapRecord>(set, 1);
        int n = 0;
        for (int32_t i = 0; i < r.bitmap->drawCount; ++i)
            n += r.bitmap->drawNodes[i] != nullptr ? 1 : 0;
        return n;
    };
    EXPECT_EQ(users(), 1);
    HNDrawCmdSet* copy = HNDrawCmdSet_newCopy(set, other);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->count, set->count);
    EXPECT_EQ(copy->used, set->used);
    EXPECT_EQ(std::memcmp(copy->buffer, set->buffer, set->used), 0);
    EXPECT_TRUE(HNRect_isSame(&copy->widenedBounds, &set->widenedBounds));
    EXPECT_EQ(copy->penX, 100);
    EXPECT_EQ(copy->lineWidth, 40);
    EXPECT_EQ(users(), 2);
    HNDrawCmdSet_delete(copy);
    EXPECT_EQ(users(), 1);
    // The widened bounds reach half the line width past the curve's (20 to 100 twips).
    EXPECT_EQ(set->plainBounds.xmin, 20);
    EXPECT_EQ(set->widenedBounds.xmin, 0);
    EXPECT_EQ(set->widenedBounds.ymax, 120);
}

TEST_F(DrawingApiTest, ADrawnClipMasksAnother)
{
    // c fills (0, 0, 40, 30) red; the drawn clip m (a rectangle from (10, 5) to (20, 15), its
    // stroke not part of the mask) masks it by script.
    auto inM = [](const std::string& method, const std::vector<std::string>& args) {
        return call("mm", method, args) + "pop\n";
    };
    startWith(cmd("beginFill", {"0xFF0000"}) + cmd("moveTo", {"0", "0"})
        + cmd("lineTo", {"40", "0"}) + cmd("lineTo", {"40", "30"}) + cmd("lineTo", {"0", "30"})
        + call("_root", "createEmptyMovieClip", {"\"m\"", "2"}) + "pop\n"
        + keep("mm", get("_root", "m")) + inM("lineStyle", {"4", "0x00FF00"})
        + inM("beginFill", {"0"}) + inM("moveTo", {"10", "5"}) + inM("lineTo", {"20", "5"})
        + inM("lineTo", {"20", "15"}) + inM("lineTo", {"10", "15"}) + pushArgs({"mm"})
        + get("_root", "c") + "push \"setMask\"\ncallmethod\npop\n");
    ASSERT_NE(clip()->maskNode, nullptr);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(at(x, y), x >= 10 && x < 20 && y >= 5 && y < 15 ? kRed : kWhite)
                << x << "," << y;
}

TEST_F(DrawingApiTest, MinimalRefreshRedrawsOnlyTheNewSegments)
{
    // Every frame's draw starts from a canvas painted with a marker colour: a pixel keeps the
    // marker unless its area was redrawn.
    constexpr uint32_t kMarker = 0xFF00FF00;
    constexpr uint32_t kRed = 0xFFFF0000;
    const std::string pen = cmd("lineStyle", {"2", "0xFF0000", "100"});
    const std::vector<std::string> frames{
        pen + cmd("moveTo", {"2", "5"}) + cmd("lineTo", {"12", "5"}),
        // Far from the first line.
        cmd("moveTo", {"25", "25"}) + cmd("lineTo", {"35", "25"}),
        // Across the first line near its left end.
        cmd("moveTo", {"5", "1"}) + cmd("lineTo", {"5", "10"}),
        cmd("clear", {}) + pen + cmd("moveTo", {"2", "18"}) + cmd("lineTo", {"12", "18"}),
        set("c", "_x", "push 20\n")};
    const auto next = [this] {
        fillAll(kMarker);
        ASSERT_EQ(step(1000), 0);
        draw();
    };

    // Without the mode each frame redraws the whole drawing.
    startWith(frames);
    next();
    EXPECT_EQ(at(30, 25), kRed);
    EXPECT_EQ(at(8, 5), kRed);
    hn_player_close(player);

    std::vector<std::string> minimal = frames;
    minimal[0] = cmd("setDrawAPIMinimalRefresh", {"true"}) + minimal[0];
    startWith(minimal);
    EXPECT_EQ(at(8, 5), kRed);
    const auto edgeCount = [this] {
        size_t n = 0;
        for (const HNEdge* e = clip()->edges; e != nullptr; e = e->next)
            ++n;
        return n;
    };
    const size_t oneLine = edgeCount();
    EXPECT_GT(oneLine, 0u);
    next();
    // The kept edges grew by those of the second line, of the same shape as the first.
    EXPECT_EQ(edgeCount(), 2 * oneLine);
    EXPECT_EQ(at(30, 25), kRed);    // the new segment
    EXPECT_EQ(at(8, 5), kMarker);   // the first line is left as it is
    EXPECT_EQ(at(20, 15), kMarker); // nothing else is touched
    next();
    // Where the new segment's area meets the first line, the kept edges draw it again.
    EXPECT_EQ(at(5, 7), kRed);
    EXPECT_EQ(at(3, 5), kRed);
    EXPECT_EQ(at(11, 5), kMarker);
    EXPECT_EQ(at(30, 25), kMarker);
    next();
    // clear: the whole old drawing is redrawn once, and the new line drawn.
    EXPECT_EQ(at(30, 25), kWhite);
    EXPECT_EQ(at(11, 5), kWhite);
    EXPECT_EQ(at(8, 18), kRed);
    next();
    // A move shows the whole drawing at its new place and clears the old one.
    EXPECT_EQ(at(8, 18), kWhite);
    EXPECT_EQ(at(28, 18), kRed);
    EXPECT_EQ(at(30, 25), kMarker);
}

TEST_F(DrawingApiTest, AScaleNineGridKeepsCornersAndStretchesEdgesAndCentre)
{
    // A 10 x 10 pixel drawing with a grid inset 2 pixels on every side, shown three times as
    // wide and twice as high: the columns 0-2, 2-8 and 8-10 land on 0-2, 2-28 and 28-30,
    // the rows on 0-2, 2-18 and 18-20. Over a black square: a red top-left and a blue
    // bottom-right corner, a green top edge piece (4-6 across), a yellow left edge piece (4-6
    // down) and a magenta centre piece (4-6 both ways), which land on 10.67-19.33 across and
    // 7.33-12.67 down.
    auto rect = [](const char* colour, int x0, int y0, int x1, int y1) {
        auto n = [](int v) { return std::to_string(v); };
        return cmd("beginFill", {colour}) + cmd("moveTo", {n(x0), n(y0)})
            + cmd("lineTo", {n(x1), n(y0)}) + cmd("lineTo", {n(x1), n(y1)})
            + cmd("lineTo", {n(x0), n(y1)}) + cmd("endFill", {});
    };
    // The second frame sets the grid by script: a Rectangle of pixels.
    startWith({rect("0x000000", 0, 0, 10, 10) + rect("0xFF0000", 0, 0, 2, 2)
            + rect("0x0000FF", 8, 8, 10, 10) + rect("0x00FF00", 4, 0, 6, 2)
            + rect("0xFFFF00", 0, 4, 2, 6) + rect("0xFF00FF", 4, 4, 6, 6)
            + set("c", "_xscale", "push 300\n") + set("c", "_yscale", "push 200\n"),
        makeIn("geom", "g", "Rectangle", {"2", "2", "6", "6"})
            + set("c", "scale9Grid", "push \"g\"\ngetvariable\n")});
    YLDisplayNode* c = clip();
    ASSERT_NE(c, nullptr);
    // Without the grid the whole drawing scales: the red corner is 6 x 4 pixels.
    EXPECT_EQ(at(5, 3), kRed);
    EXPECT_EQ(c->transformFlags & kHNNodeScale9, 0);
    ASSERT_EQ(step(1000), 0);
    ASSERT_NE(c->transformFlags & kHNNodeScale9, 0);
    EXPECT_EQ(c->supplement->scale9Grid.xmin, 40);
    EXPECT_EQ(c->supplement->scale9Grid.ymax, 160);
    draw();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (x == 10 || x == 19 || y == 7 || y == 12)
                continue; // pixels the stretched pieces' edges cross
            const bool middleX = x >= 11 && x <= 18, middleY = y >= 8 && y <= 11;
            uint32_t want = 0xFF000000;
            if (x >= 30 || y >= 20)
                want = kWhite;
            else if (x < 2 && y < 2)
                want = kRed;
            else if (x >= 28 && y >= 18)
                want = kBlue;
            else if (middleX && y < 2)
                want = kGreen;
            else if (x < 2 && middleY)
                want = 0xFFFFFF00;
            else if (middleX && middleY)
                want = 0xFFFF00FF;
            ASSERT_EQ(at(x, y), want) << x << "," << y;
        }
}

TEST_F(DrawingApiTest, ADefinedSpritesGridKeepsItsShapesAtTheirSize)
{
    // Sprite 3 holds two 10-pixel squares, at 0 and at 30 pixels; its grid's middle column is
    // the gap between them (10 to 30 pixels). Shown at half its width the middle vanishes and
    // the squares keep their size side by side (0-20 pixels filled); scaled as a whole they
    // would be 5 pixels wide with a gap from 5 to 15.
    const swfw::Bytes body = swfw::ByteWriter()
                                 .raw(swfw::tag(26, swfw::placeObject2At(1, 1, 0, 0)))
                                 .raw(swfw::tag(26, swfw::placeObject2At(1, 2, 600, 0)))
                                 .raw(swfw::showFrame())
                                 .raw(swfw::endTag())
                                 .bytes;
    swfw::Movie m;
    m.width = kWidth * 20;
    m.height = kHeight * 20;
    m.add(swfw::tag(2, swfw::defineShape(1, 1, 200), true));
    m.add(swfw::tag(39, swfw::defineSprite(3, 1, body)));
    m.add(swfw::tag(78, swfw::ByteWriter().u16(3).raw(swfw::rect(200, 600, 40, 160)).bytes));
    m.add(swfw::tag(26, swfw::placeObject2At(3, 1, 0, 0, "s")));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions(set("s", "_xscale", "push 50\n")))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    start(m.file());
    ASSERT_EQ(step(100), 0);
    ASSERT_EQ(step(100), 0);
    draw();
    constexpr uint32_t kSquare = 0xFF204060;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(at(x, y), x < 20 && y < 10 ? kSquare : kWhite) << x << "," << y;
}

TEST_F(DrawingApiTest, UpdateAfterEventDrawsTheMovedClipBeforeTheNextFrame)
{
    // A pointer listener moves the red square 20 pixels right; only with updateAfterEvent does
    // the pointer call itself draw it there, else it shows at the next frame's drawing.
    for (const bool update : {false, true}) {
        const std::string handler = std::string("push \"l\"\ngetvariable\npush \"onMouseMove\"\n")
            + "function - \n" + set("c", "_x", get("c", "_x") + "push 20\nadd2\n")
            + (update ? "push 0, \"updateAfterEvent\"\ncallfunction\npop\n" : "") + "end\n"
            + "setmember\n";
        startWith(cmd("beginFill", {"0xFF0000"}) + cmd("lineTo", {"10", "0"})
            + cmd("lineTo", {"10", "10"}) + cmd("lineTo", {"0", "10"}) + cmd("endFill", {})
            + object("l", {}) + handler + call("Mouse", "addListener", {"l"}) + "pop\n");
        ASSERT_EQ(at(5, 5), kRed) << update;
        ASSERT_EQ(hn_player_mouse_move(player, 3, 3), 0);
        EXPECT_EQ(at(25, 5), update ? kRed : kWhite) << update;
        EXPECT_EQ(at(5, 5), update ? kWhite : kRed) << update;
        ASSERT_EQ(step(100), 0);
        draw();
        EXPECT_EQ(at(25, 5), kRed) << update;
        EXPECT_EQ(at(5, 5), kWhite) << update;
        ASSERT_EQ(hn_player_close(player), 0);
    }
}
