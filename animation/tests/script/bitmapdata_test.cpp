// Script bitmaps: flash.display.BitmapData through assembled scripts (construction, the size
// limit, pixels by channel, fills, scrolls, clones, dispose), the pixel buffer's operations on
// its three formats (fills, colour transforms, hit tests, the rasterizer's premultiplied copy),
// compositing (copyPixels, merge, paletteMap, threshold, pixelDissolve, the flood fill against
// a breadth-first reference) and Perlin noise (lattice points give zero, determinism), and the
// host's bitmap services. Expected pixels are worked out by hand from the colour arithmetic.
#include <deque>

#include "HNBitmapData.h"
#include "YLUtilities.h"
#include "script_fixture.h"
#include "script_text.h"
#include "vzScriptAPI.h"
#include "zjx/testing/scratch_dir.h"

namespace {

using namespace script_text;

std::string make(const std::string& name, std::vector<std::string> args)
{
    return makeIn("display", name, "BitmapData", args);
}

std::string rect(const std::string& name, std::vector<std::string> args)
{
    return makeIn("geom", name, "Rectangle", args);
}

struct Case {
    const char* what;
    std::string script;
    const char* expected; // traced lines joined by "|"
};

class BitmapDataTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // An empty movie gives the services the SWF content they act under.
        run("");
    }
    void check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
            EXPECT_EQ(joined(runNow(c.script)), c.expected) << c.what << "\n" << c.script;
    }
    // A buffer of the host's services, with the reference the test drops at the end.
    HNBitmapData* buffer(int32_t w, int32_t h, uint8_t type, uint32_t fill)
    {
        _vzObject* o = type == kHNBitmapTypeRaw565
            ? HNS_NewBitmapData16(player, w, h, fill)
            : HNS_NewBitmapData(player, w, h, type == kHNBitmapTypeAlpha32, fill);
        EXPECT_NE(o, nullptr);
        if (o == nullptr)
            return nullptr;
        held.push_back(o);
        return HNObjectBitmapData_getBuffer(o);
    }
    void TearDown() override
    {
        for (_vzObject* o : held)
            HNObject_unref(o);
        held.clear();
        ScriptTest::TearDown();
    }
    std::vector<_vzObject*> held;
};

// The four bytes of a 32-bit pixel as one word R | G << 8 | B << 16 | A << 24.
uint32_t bytesAt(const HNBitmapData* b, int x, int y)
{
    const uint8_t* p = b->pixels() + (size_t(y) * b->width() + size_t(x)) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void setBytes(HNBitmapData* b, int x, int y, uint32_t word)
{
    uint8_t* p = b->pixels() + (size_t(y) * b->width() + size_t(x)) * 4;
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(word >> (8 * i));
}

} // namespace

TEST_F(BitmapDataTest, ConstructionPropertiesAndTheSizeLimit)
{
    check({
        {"transparent white by default",
            make("b", {"10", "10"}) + call("b", "getPixel32", {"0", "0"}) + trace
                + get("b", "transparent") + trace + get("b", "width") + trace,
            "-1|true|10"},
        {"an opaque buffer forces alpha",
            make("b", {"10", "10", "false", "0x00FF0000"}) + call("b", "getPixel32", {"0", "0"})
                + trace + call("b", "getPixel", {"0", "0"}) + trace + get("b", "transparent")
                + trace,
            "-65536|16711680|false"},
        {"rectangle in pixels",
            make("b", {"3", "2"}) + keep("r", get("b", "rectangle")) + call("r", "toString", {})
                + trace,
            "(x=0, y=0, w=3, h=2)"},
        {"sides past 16 bits, too many pixels, zero and negative sizes are refused",
            make("a", {"65536", "1"}) + get("a", "width") + trace + make("b", {"5000", "5000"})
                + get("b", "height") + trace + make("c", {"0", "4"}) + get("c", "rectangle") + trace
                + make("d", {"-3", "4"}) + get("d", "transparent") + trace
                + call("a", "getPixel", {"0", "0"}) + trace + make("e", {"65535", "2"})
                + get("e", "width") + trace + make("f", {"65535", "65535"})
                + call("f", "getPixel", {"5", "65000"}) + trace,
            "-1|-1|-1|-1|undefined|65535|undefined"},
        {"dispose",
            make("b", {"4", "4"}) + call("b", "dispose", {}) + "pop\n" + get("b", "width") + trace
                + call("b", "getPixel", {"0", "0"}) + trace,
            "-1|undefined"},
        {"properties are read-only",
            make("b", {"4", "4"}) + set("b", "width", "push 9\n") + get("b", "width") + trace, "4"},
    });
}

TEST_F(BitmapDataTest, PixelsFillsScrollsAndClones)
{
    check({
        {"setPixel32 keeps straight alpha; alpha 0 stores zero",
            make("b", {"4", "4", "true", "0"}) + call("b", "setPixel32", {"1", "1", "0x40FF0000"})
                + "pop\n" + call("b", "getPixel32", {"1", "1"}) + trace
                + call("b", "setPixel32", {"2", "1", "0x00FFFFFF"}) + "pop\n"
                + call("b", "getPixel32", {"2", "1"}) + trace,
            "1090453504|0"},
        {"setPixel keeps alpha in a transparent buffer, not in an opaque one",
            make("t", {"2", "2", "true", "0x80000001"})
                + call("t", "setPixel", {"0", "0", "0x12345678"}) + "pop\n"
                + call("t", "getPixel32", {"0", "0"}) + trace + make("o", {"2", "2", "false", "0"})
                + call("o", "setPixel32", {"0", "0", "0x12345678"}) + "pop\n"
                + call("o", "getPixel32", {"0", "0"}) + trace,
            "-2144053640|-13347208"},
        {"outside the buffer nothing is read or written",
            make("b", {"3", "3", "false", "0x0000FF"}) + call("b", "getPixel", {"-1", "0"}) + trace
                + call("b", "getPixel", {"3", "0"}) + trace
                + call("b", "setPixel", {"3", "0", "0xFFFFFF"}) + "pop\n"
                + call("b", "getPixel", {"2", "0"}) + trace,
            "0|0|255"},
        {"fillRect clips, a non-rectangle fills nothing",
            make("b", {"4", "4", "false", "0"}) + rect("r", {"-5", "-5", "10", "10"})
                + call("b", "fillRect", {"r", "0xFF00FF00"}) + "pop\n"
                + call("b", "getPixel", {"0", "0"}) + trace + call("b", "getPixel", {"3", "3"})
                + trace + make("c", {"2", "2", "false", "0"})
                + call("c", "fillRect", {"b", "0xFFFFFF"}) + "pop\n"
                + call("c", "getPixel", {"0", "0"}) + trace,
            "65280|65280|0"},
        {"scroll moves content and leaves uncovered pixels",
            make("b", {"3", "1", "false", "0"}) + call("b", "setPixel", {"0", "0", "10"}) + "pop\n"
                + call("b", "setPixel", {"1", "0", "20"}) + "pop\n"
                + call("b", "setPixel", {"2", "0", "30"}) + "pop\n"
                + call("b", "scroll", {"1", "0"}) + "pop\n" + call("b", "getPixel", {"0", "0"})
                + trace + call("b", "getPixel", {"1", "0"}) + trace
                + call("b", "getPixel", {"2", "0"}) + trace,
            "10|10|20"},
        {"clone copies the pixels, and the copy is its own",
            make("b", {"2", "2", "true", "0x11223344"}) + keep("c", call("b", "clone", {}))
                + call("c", "setPixel32", {"0", "0", "0xFF000000"}) + "pop\n"
                + call("b", "getPixel32", {"0", "0"}) + trace + call("c", "getPixel32", {"1", "1"})
                + trace + call("c", "getPixel32", {"0", "0"}) + trace,
            "287454020|287454020|-16777216"},
        {"floodFill fills the connected area only",
            make("b", {"5", "1", "false", "0"}) + call("b", "setPixel", {"2", "0", "0xFF"})
                + "pop\n" + call("b", "floodFill", {"0", "0", "0xFF0000"}) + "pop\n"
                + call("b", "getPixel", {"1", "0"}) + trace + call("b", "getPixel", {"3", "0"})
                + trace,
            "16711680|0"},
        {"colorTransform needs exactly a rectangle and a transform",
            make("b", {"2", "2", "false", "0xFF"}) + rect("r", {"0", "0", "2", "2"})
                + call("b", "colorTransform", {"r", "r", "r"}) + "pop\n"
                + call("b", "getPixel", {"0", "0"}) + trace,
            "255"},
        {"a method on another object does nothing",
            make("b", {"2", "2"}) + rect("r", {"0", "0", "2", "2"}) + pushArgs({"r", "0", "0"})
                + get("b", "getPixel") + "push \"call\"\ncallmethod\n" + trace,
            "undefined"},
    });
}

TEST_F(BitmapDataTest, SixteenBitBuffersAndThePremultipliedCopy)
{
    HNBitmapData* b = buffer(3, 1, kHNBitmapTypeRaw565, 0xFFFF0000);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reinterpret_cast<const uint16_t*>(b->pixels())[i], 0xF800) << i;
    EXPECT_EQ(b->getPixel32(0, 0), 0xFFFF0000u);
    // fillRect leaves 16-bit buffers alone; single pixels go through 5-6-5.
    YLRect all{0, 0, 3, 1};
    b->fillRect(&all, 0xFF00FF00);
    EXPECT_EQ(b->getPixel(1, 0), 0xFF0000u);
    EXPECT_EQ(b->setPixel32(1, 0, 0xFF0C0C0C), 1);
    EXPECT_EQ(b->getPixel(1, 0), 0x080C08u); // 0x0C: 5 bits 1 -> 8, 6 bits 3 -> 12
    // Scrolls move the 16-bit pixels: (red, grey, red) by one gives (red, red, grey).
    b->scroll(1, 0);
    EXPECT_EQ(b->getPixel(0, 0), 0xFF0000u);
    EXPECT_EQ(b->getPixel(1, 0), 0xFF0000u);
    EXPECT_EQ(b->getPixel(2, 0), 0x080C08u);

    HNBitmapData* a = buffer(4, 4, kHNBitmapTypeAlpha32, 0);
    ASSERT_NE(a, nullptr);
    // The rasterizer's copy, made before the change, is refreshed premultiplied once the
    // change is marked and taken.
    HNBitmapPixels& px = a->element.pixels;
    px.decodeHook(&px);
    ASSERT_NE(px.decoded.decodedData, nullptr);
    ASSERT_NE(px.decoded.decodedData, px.encodedData);
    EXPECT_EQ(a->setPixel32(0, 0, 0x40FF0000), 1);
    EXPECT_EQ(bytesAt(a, 0, 0), 0x400000FFu); // bytes FF 00 00 40
    EXPECT_EQ(a->getPixel32(0, 0), 0x40FF0000u);
    EXPECT_EQ(px.decoded.decodedData[0], 0);
    YLRect one{0, 0, 1, 1};
    a->invalidate(&one);
    EXPECT_EQ(one.xmax, 20); // came back in twips
    a->refreshDecoded();
    const uint8_t* c = px.decoded.decodedData;
    EXPECT_EQ(c[0], 0x40);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[3], 0x40);
    // A rectangle hanging over the edges fills all and comes back clamped, in twips.
    YLRect over{-5, -5, 10, 10};
    a->fillRect(&over, 0xFF0000FF);
    EXPECT_EQ(over.xmin, 0);
    EXPECT_EQ(over.ymin, 0);
    EXPECT_EQ(over.xmax, 80);
    EXPECT_EQ(over.ymax, 80);
    EXPECT_EQ(a->getPixel32(3, 3), 0xFF0000FFu);
}

TEST_F(BitmapDataTest, ColourTransformsClampThroughTheirTables)
{
    struct Row {
        const char* what;
        uint8_t type;
        YLCxform cx;
        uint32_t before, after;
    };
    const Row rows[] = {
        {"red multiplier 128", kHNBitmapTypeAlpha32, {1, 128, 256, 256, 256, 0, 0, 0, 0},
            0xFFFF8040, 0xFF7F8040},
        {"add past 255 clamps", kHNBitmapTypeAlpha32, {2, 256, 256, 256, 256, 300, 0, 0, 0},
            0x80102030, 0x80FF2030},
        {"negative add clamps at 0", kHNBitmapTypeAlpha32, {2, 256, 256, 256, 256, 0, -64, 0, 0},
            0xFF103050, 0xFF100050},
        {"alpha darkens an opaque buffer", kHNBitmapTypeOpaque32,
            {1, 256, 256, 256, 128, 0, 0, 0, 0}, 0xFFFF8040, 0x7F7F4020},
    };
    for (const Row& r : rows) {
        HNBitmapData* b = buffer(2, 1, r.type, r.before);
        ASSERT_NE(b, nullptr);
        const YLRect left{0, 0, 1, 1};
        b->colorTransform(&left, &r.cx);
        EXPECT_EQ(b->getPixel32(0, 0), r.after) << r.what;
        EXPECT_EQ(b->getPixel32(1, 0),
            r.type == kHNBitmapTypeOpaque32 ? (r.before | 0xFF000000u) : r.before)
            << r.what;
    }
}

TEST_F(BitmapDataTest, HitTestsByPointRectangleAndBitmap)
{
    HNBitmapData* t = buffer(4, 2, kHNBitmapTypeAlpha32, 0);
    HNBitmapData* u = buffer(4, 2, kHNBitmapTypeAlpha32, 0);
    HNBitmapData* o = buffer(2, 2, kHNBitmapTypeOpaque32, 0);
    ASSERT_TRUE(t && u && o);
    // t is opaque only in its left half, u only in its right half.
    YLRect left{0, 0, 2, 2}, right{2, 0, 4, 2};
    t->fillRect(&left, 0xFF000000);
    u->fillRect(&right, 0xFF000000);
    const HNPoint at{10, 10};
    struct PointRow {
        HNPoint p;
        uint32_t threshold;
        int32_t hit;
    };
    for (const PointRow& r : std::vector<PointRow>{{{10, 10}, 1, 1}, {{13, 10}, 1, 0},
             {{13, 10}, 0, 1}, {{14, 10}, 0, 0}, {{9, 11}, 0, 0}, {{11, 11}, 255, 1}})
        EXPECT_EQ(t->hitTest(&at, r.threshold, kHNHitPoint, &r.p, nullptr, 0), r.hit)
            << r.p.x << "," << r.p.y << " over " << r.threshold;
    const YLRect onRight{12, 10, 20, 20}, onLeft{0, 0, 11, 11}, touching{12, 0, 20, 20};
    EXPECT_EQ(t->hitTest(&at, 1, kHNHitRect, &onRight, nullptr, 0), 0);
    EXPECT_EQ(t->hitTest(&at, 1, kHNHitRect, &onLeft, nullptr, 0), 1);
    EXPECT_EQ(o->hitTest(&at, 1, kHNHitRect, &touching, nullptr, 0), 0);
    // Both transparent: the opaque pixels need not be the same ones.
    const HNPoint same{10, 10}, apart{14, 10}, shifted{12, 10};
    EXPECT_EQ(t->hitTest(&at, 1, kHNHitBitmap, u, &same, 1), 1);
    EXPECT_EQ(t->hitTest(&at, 1, kHNHitBitmap, u, &apart, 1), 0);
    EXPECT_EQ(t->hitTest(&at, 1, kHNHitBitmap, u, &shifted, 1), 0); // u's left half over t's right
    EXPECT_EQ(t->hitTest(&at, 1, kHNHitBitmap, o, &shifted, 1), 1); // an opaque one always hits
}

TEST_F(BitmapDataTest, CopyPixelsAndMerge)
{
    HNBitmapData* src = buffer(2, 1, kHNBitmapTypeAlpha32, 0x80FF0000);
    HNBitmapData* dst = buffer(2, 1, kHNBitmapTypeAlpha32, 0xFF0000FF);
    ASSERT_TRUE(src && dst);
    const YLRect all{0, 0, 2, 1};
    const HNPoint origin{0, 0};
    dst->copyPixels(src, &all, &origin, nullptr, nullptr, 1, player);
    EXPECT_EQ(bytesAt(dst, 0, 0), 0xFF7F0080u); // (128, 0, 127, 255)

    // An alpha buffer: alpha 0 clears without merging; otherwise alpha scales.
    HNBitmapData* mask = buffer(2, 1, kHNBitmapTypeAlpha32, 0);
    ASSERT_NE(mask, nullptr);
    setBytes(mask, 1, 0, 0x80000000);
    dst->copyPixels(src, &all, &origin, mask, &origin, 0, player);
    EXPECT_EQ(bytesAt(dst, 0, 0), 0u);
    EXPECT_EQ(bytesAt(dst, 1, 0), 0x400000FFu); // alpha 128 * 128 / 255 = 64

    // Copying a buffer onto itself reads the pixels as they were.
    HNBitmapData* row = buffer(3, 1, kHNBitmapTypeOpaque32, 0);
    ASSERT_NE(row, nullptr);
    for (int x = 0; x < 3; ++x)
        setBytes(row, x, 0, 0xFF000000u | uint32_t(x + 1));
    const YLRect firstTwo{0, 0, 2, 1};
    const HNPoint one{1, 0};
    row->copyPixels(row, &firstTwo, &one, nullptr, nullptr, 0, player);
    EXPECT_EQ(bytesAt(row, 1, 0) & 0xFF, 1u);
    EXPECT_EQ(bytesAt(row, 2, 0) & 0xFF, 2u);

    struct Row {
        uint32_t mul;
        uint32_t expect;
    };
    for (const Row& r : std::vector<Row>{
             {256, 0x80FF0000}, {0, 0xFF0000FF}, {1000, 0x80FF0000}, {128, 0xBF7F007F}}) {
        HNBitmapData* d = buffer(1, 1, kHNBitmapTypeAlpha32, 0xFF0000FF);
        ASSERT_NE(d, nullptr);
        YLRect r1{0, 0, 1, 1};
        d->merge(src, &r1, &origin, r.mul, r.mul, r.mul, r.mul);
        EXPECT_EQ(d->getPixel32(0, 0), r.expect) << r.mul;
    }
}

TEST_F(BitmapDataTest, PaletteMapAndThreshold)
{
    HNBitmapData* src = buffer(4, 1, kHNBitmapTypeAlpha32, 0);
    HNBitmapData* dst = buffer(4, 1, kHNBitmapTypeAlpha32, 0xFFFFFFFF);
    ASSERT_TRUE(src && dst);
    setBytes(src, 1, 0, 0xFF000010); // opaque, red 0x10
    setBytes(src, 2, 0, 0x80300000); // half transparent, blue 0x30
    setBytes(src, 3, 0, 0xFF0000FF);

    // Red values land in blue, alpha passes through; the colours of the tables are or-ed.
    std::vector<uint32_t> red(256), zero(256, 0), alpha(256);
    for (uint32_t v = 0; v < 256; ++v) {
        red[v] = v;
        alpha[v] = v << 24;
    }
    YLRect all{0, 0, 4, 1};
    const HNPoint origin{0, 0};
    dst->paletteMap(src, &all, &origin, red.data(), zero.data(), zero.data(), alpha.data());
    EXPECT_EQ(dst->getPixel32(1, 0), 0xFF000010u);
    EXPECT_EQ(dst->getPixel32(3, 0), 0xFF0000FFu);
    EXPECT_EQ(dst->getPixel32(2, 0), 0x80000000u);

    struct Row {
        const char* op;
        uint32_t threshold, mask;
        uint8_t copy;
        uint32_t passed;
        uint32_t pixel0; // destination pixel 0 afterwards
    };
    const auto code = [](const char* s) { return uint16_t(uint8_t(s[0]) | uint8_t(s[1]) << 8); };
    for (const Row& r : std::vector<Row>{
             {"==", 0x00000000, 0xFF000000, 0, 1, 0xFF00FF00}, // only the transparent pixel
             {"<", 0x81000000, 0xFF000000, 0, 2, 0xFF00FF00},
             {"?x", 0x81000000, 0xFF000000, 0, 2, 0xFF00FF00}, // unknown: less than
             {">", 0x80000000, 0xFF000000, 0, 2, 0xFFFFFFFF},
             {">=", 0x80000000, 0xFF000000, 1, 3, 0x00000000},    // the failing one is copied
             {"!=", 0x00000030, 0x000000FF, 0, 3, 0xFF00FF00},    // blue against 0x30
             {"<=", 0x00300000, 0x00FF0000, 0, 3, 0xFF00FF00}}) { // red up to 0x30
        HNBitmapData* d = buffer(4, 1, kHNBitmapTypeAlpha32, 0xFFFFFFFF);
        ASSERT_NE(d, nullptr);
        YLRect area{0, 0, 4, 1};
        EXPECT_EQ(
            d->threshold(src, &area, &origin, code(r.op), r.threshold, 0xFF00FF00, r.mask, r.copy),
            r.passed)
            << r.op;
        EXPECT_EQ(d->getPixel32(0, 0), r.pixel0) << r.op;
    }
}

TEST_F(BitmapDataTest, PixelDissolveVisitsOneOrderPerSeed)
{
    auto dissolved = [&](int32_t seed, int32_t count) {
        HNBitmapData* s = buffer(8, 8, kHNBitmapTypeOpaque32, 0xFFFF0000);
        HNBitmapData* d = buffer(8, 8, kHNBitmapTypeOpaque32, 0xFF0000FF);
        YLRect all{0, 0, 8, 8};
        const HNPoint origin{0, 0};
        s->pixelDissolve(&all, &origin, seed, count, 0, d, player);
        std::vector<uint32_t> out;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                out.push_back(d->getPixel(x, y));
        return out;
    };
    const auto a = dissolved(0, 20), b = dissolved(0, 20), c = dissolved(7, 20);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(std::count(a.begin(), a.end(), 0xFF0000u), 20);
    // More than the area: every differing pixel is copied.
    const auto all = dissolved(3, 1000);
    EXPECT_EQ(std::count(all.begin(), all.end(), 0xFF0000u), 64);
    // The default count is a thirtieth of the source: 64 / 30 = 2.
    const auto few = dissolved(3, 0);
    EXPECT_EQ(std::count(few.begin(), few.end(), 0xFF0000u), 2);
    // On itself the fill colour lands where the colour differs.
    HNBitmapData* self = buffer(4, 4, kHNBitmapTypeAlpha32, 0xFF000000);
    YLRect area{0, 0, 4, 4};
    const HNPoint origin{0, 0};
    self->pixelDissolve(&area, &origin, 5, 16, 0x80FFFFFF, self, player);
    EXPECT_EQ(self->getPixel32(2, 2), 0x80FFFFFFu);
}

TEST_F(BitmapDataTest, FloodFillMatchesABreadthFirstFillOfAMaze)
{
    // A serpentine corridor through 400 x 200 pixels: walls every other row, each open at
    // alternating ends, so the region is one path tens of thousands of pixels long.
    constexpr int W = 400, H = 200;
    HNBitmapData* b = buffer(W, H, kHNBitmapTypeOpaque32, 0xFFFFFFFF);
    ASSERT_NE(b, nullptr);
    for (int y = 1; y < H; y += 2)
        for (int x = 0; x < W; ++x)
            if ((y / 2) % 2 == 0 ? x != W - 1 : x != 0)
                b->setPixel(x, y, 0);
    // Pockets hanging off the corridor are reached too.
    for (int y = 3; y < H; y += 4)
        b->setPixel(W / 2, y, 0xFFFFFF);
    std::vector<uint8_t> want(size_t(W) * H, 0);
    std::deque<std::pair<int, int>> queue{{5, 0}};
    want[5] = 1;
    while (!queue.empty()) {
        const auto [x, y] = queue.front();
        queue.pop_front();
        const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int i = 0; i < 4; ++i)
            if (nx[i] >= 0 && ny[i] >= 0 && nx[i] < W && ny[i] < H
                && b->getPixel(nx[i], ny[i]) == 0xFFFFFF && !want[size_t(ny[i]) * W + nx[i]]) {
                want[size_t(ny[i]) * W + nx[i]] = 1;
                queue.emplace_back(nx[i], ny[i]);
            }
    }
    b->floodFill(5, 0, 0xFF00FF00, player->heap);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(b->getPixel(x, y), want[size_t(y) * W + x] ? 0x00FF00u : 0u) << x << "," << y;
    EXPECT_EQ(b->getPixel(W - 1, 1), 0x00FF00u);

    // Coordinates past 32767 (sides reach 65535) stay whole: a fill from the far end of a
    // 40000-pixel strip reaches its start.
    HNBitmapData* strip = buffer(40000, 2, kHNBitmapTypeOpaque32, 0xFF000000);
    ASSERT_NE(strip, nullptr);
    strip->floodFill(39999, 0, 0xFF0000FF, player->heap);
    EXPECT_EQ(strip->getPixel(0, 1), 0xFFu);
    EXPECT_EQ(strip->getPixel(39999, 1), 0xFFu);

    // A start that already has the colour changes nothing and marks nothing changed.
    HNBitmapData* same = buffer(2, 2, kHNBitmapTypeOpaque32, 0xFF00FF00);
    ASSERT_NE(same, nullptr);
    same->floodFill(0, 0, 0xFF00FF00, player->heap);
    EXPECT_TRUE(HNRect_isEmpty(&same->dirty));
    same->floodFill(0, 0, 0xFF0000FF, player->heap);
    EXPECT_FALSE(HNRect_isEmpty(&same->dirty));
    EXPECT_EQ(same->getPixel(1, 1), 0xFFu);
}

TEST_F(BitmapDataTest, PerlinNoiseIsZeroOnLatticePointsAndRepeatsPerSeed)
{
    // With base sizes of one pixel every pixel is a lattice point once the offsets (taken in
    // pixels, 256 lattice units each) cancel the greyscale channel's seed, the second draw of
    // the generator; a seed whose draw is a whole number of cells is looked for.
    int32_t seed = 0, s2 = 1;
    for (; s2 % 256 != 0; ++seed) {
        YLRandGen g;
        YLRandGen_init(&g, uint32_t(seed));
        (void)YLRandGen_randRange(&g, 0x7FFFFFFF);
        s2 = int32_t(YLRandGen_randRange(&g, 0x7FFFFFFF));
    }
    --seed;
    const YLFixed2 one = YLFixed2_fromInt(1);
    HNBitmapData* b = buffer(6, 4, kHNBitmapTypeAlpha32, 0);
    ASSERT_NE(b, nullptr);
    HNPoint cancel[1] = {{-s2 / 256, -s2 / 256}};
    b->perlinNoise(one, one, 1, seed, 0, 0, 7, 1, cancel);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(b->getPixel32(x, y), 0xFF000000u) << x << "," << y;
    // Off the lattice the noise shows: a base of two pixels puts odd pixels half a cell off.
    HNPoint again[1] = {{-s2 / 256 * 2, -s2 / 256 * 2}};
    b->perlinNoise(YLFixed2_fromInt(2), YLFixed2_fromInt(2), 1, seed, 0, 0, 7, 1, again);
    EXPECT_EQ(b->getPixel32(0, 0), 0xFF000000u);
    EXPECT_NE(b->getPixel32(1, 1), 0xFF000000u);

    // Offsets are converted in place into lattice units: (20, 0) with base 10 is (512, 0).
    HNPoint offsets[1] = {{20, 0}};
    b->perlinNoise(YLFixed2_fromInt(10), YLFixed2_fromInt(10), 1, 3, 0, 0, 1, 0, offsets);
    EXPECT_EQ(offsets[0].x, 512);
    EXPECT_EQ(offsets[0].y, 0);

    auto image = [&](int32_t seed, uint32_t channels, uint8_t fractal, uint32_t octaves) {
        HNBitmapData* n = buffer(16, 8, kHNBitmapTypeAlpha32, 0);
        n->perlinNoise(YLFixed2_fromInt(7), YLFixed2_fromInt(5), octaves, seed, 0, fractal,
            channels, 0, nullptr);
        return std::vector<uint8_t>(n->pixels(), n->pixels() + 16 * 8 * 4);
    };
    const auto first = image(9, 15, 1, 3);
    (void)image(1234, 15, 1, 3); // the tables are rebuilt for another seed
    EXPECT_EQ(image(9, 15, 1, 3), first);
    EXPECT_NE(image(10, 15, 1, 3), first);
    // Fractal noise of no octaves is 128 in every selected channel.
    const auto flat = image(9, 2 | 8, 1, 0);
    for (size_t i = 0; i < flat.size(); i += 4) {
        ASSERT_EQ(flat[i], 0);
        ASSERT_EQ(flat[i + 1], 128);
        ASSERT_EQ(flat[i + 2], 0);
        ASSERT_EQ(flat[i + 3], 128);
    }
    // Red alone lands in byte 0, the others stay 0 and alpha 255.
    const auto red = image(9, 1, 1, 2);
    bool any = false;
    for (size_t i = 0; i < red.size(); i += 4) {
        any = any || red[i] != 0;
        ASSERT_EQ(red[i + 1], 0);
        ASSERT_EQ(red[i + 2], 0);
        ASSERT_EQ(red[i + 3], 255);
    }
    EXPECT_TRUE(any);
}

TEST_F(BitmapDataTest, HostServicesMakeReadAndShareBitmaps)
{
    // 16-bit buffers with a key colour: the key reads transparent in the rasterizer's copy.
    _vzObject* keyed
        = vzCore_newBitmapData16WithTransparentColor(player, 2, 1, 0xFF00FF00, 0x00FF00);
    ASSERT_NE(keyed, nullptr);
    HNBitmapData* k = HNObjectBitmapData_getBuffer(keyed);
    EXPECT_EQ(k->element.pixels.colorKey, 0x07E0u);
    k->element.pixels.decodeHook(&k->element.pixels);
    ASSERT_NE(k->element.pixels.decoded.decodedData, nullptr);
    EXPECT_EQ(k->element.pixels.decoded.decodedData[3], 0);
    _vzBitmap shown{};
    HNSBitmapData_getBitmap(keyed, &shown);
    EXPECT_EQ(shown.format, 2);
    EXPECT_EQ(shown.width, 2);
    HNObject_unref(keyed);

    // Over host pixels: writes land in the host's memory, and the host's writes show after
    // it marks them.
    std::vector<uint8_t> pixels(3 * 2 * 4, 0x40);
    const _vzBitmap host{3, 2, pixels.data(), 1};
    _vzObject* over = HNS_NewBitmapDataFromBitmap(player, &host);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(HNSBitmapData_getWidth(over), 3);
    EXPECT_EQ(HNSBitmapData_getHeight(over), 2);
    EXPECT_EQ(HNSBitmapData_setPixel(over, 2, 1, 0x123456), 1);
    EXPECT_EQ(pixels[(1 * 3 + 2) * 4], 0x12);
    EXPECT_EQ(pixels[(1 * 3 + 2) * 4 + 3], 0x40);
    EXPECT_EQ(HNSBitmapData_setPixel(over, 3, 0, 0), 0);
    pixels[0] = 0xAB;
    const YLRect first{0, 0, 1, 1};
    HNSBitmapData_invalidateRect(over, &first);
    EXPECT_EQ(first.xmax, 1); // the caller's rectangle is not changed
    EXPECT_EQ(HNSBitmapData_getPixel(over, 0, 0), 0xAB4040u);
    _vzObject* copy = HNSBitmapData_clone(over);
    ASSERT_NE(copy, nullptr);
    HNSBitmapData_dispose(over);
    EXPECT_EQ(HNSBitmapData_getWidth(over), 0);
    EXPECT_EQ(pixels[0], 0xAB); // the host's pixels stay the host's
    EXPECT_EQ(HNSBitmapData_getPixel(copy, 2, 1), 0x123456u);
    HNObject_unref(over);
    HNObject_unref(copy);

    // The key colour form is only for 16-bit host pixels; wrong kinds give 0 and null.
    EXPECT_EQ(HNS_NewBitmapDataFromBitmapWithTransparentColor(player, &host, 0), nullptr);
    EXPECT_EQ(HNS_NewBitmapData(player, 70000, 1, 1, 0), nullptr);
    EXPECT_EQ(HNSBitmapData_getWidth(root()), 0);
    EXPECT_EQ(HNSBitmapData_draw(root(), root(), nullptr), 0);
    EXPECT_EQ(HNSMovieClip_attachBitmap(root(), root(), 0), 0);
}

TEST_F(BitmapDataTest, LoadBitmapAndImageFiles)
{
    // Exported 32-bit lossless bitmaps (pixels 0x10, 0x20, 0x30): with alpha the buffer is
    // transparent, without it opaque; an unknown name or a non-bitmap gives nothing.
    const std::string load
        = keep("a", callStaticIn("display", "BitmapData", "loadBitmap", {"\"withAlpha\""}))
        + keep("o", callStaticIn("display", "BitmapData", "loadBitmap", {"\"opaque\""}))
        + call("a", "getPixel32", {"1", "2"}) + trace + get("a", "transparent") + trace
        + get("a", "height") + trace + call("o", "getPixel32", {"0", "0"}) + trace
        + get("o", "transparent") + trace
        + callStaticIn("display", "BitmapData", "loadBitmap", {"\"missing\""}) + trace
        + callStaticIn("display", "BitmapData", "loadBitmap", {"\"shape\""}) + trace;
    EXPECT_EQ(joined(run(load, 8,
                  {swfw::tag(36, swfw::defineBitsLossless(1, 5, 2, 3, true)),
                      swfw::tag(20, swfw::defineBitsLossless(2, 5, 1, 1, false)),
                      swfw::tag(2, swfw::defineShape(3)),
                      swfw::exportAssets({{1, "withAlpha"}, {2, "opaque"}, {3, "shape"}})})),
        "-15720400|true|3|-15720400|false|undefined|undefined");

    // An image file through the host's files and image entry, into a larger buffer: the
    // image's pixels land top-left, the rest keeps the fill; opaque buffers keep alpha 255.
    run("");
    zjx::testing::ScratchDir dir("anim-bitmap");
    const std::vector<uint8_t> image = TestHost_makeImage(2, 2, true, 0x80);
    const std::string path = dir.write("pic.timg", std::string(image.begin(), image.end()));
    HNBitmapData* t = buffer(3, 3, kHNBitmapTypeAlpha32, 0xFF000000);
    HNBitmapData* o = buffer(3, 3, kHNBitmapTypeOpaque32, 0xFF000000);
    ASSERT_TRUE(t && o);
    EXPECT_EQ(HNSBitmapData_loadImage(held[0], path.c_str()), 1);
    EXPECT_EQ(HNSBitmapData_loadImage(held[1], path.c_str()), 1);
    EXPECT_EQ(t->getPixel32(1, 1), 0x80112233u);
    EXPECT_EQ(t->getPixel32(2, 2), 0xFF000000u);
    EXPECT_EQ(o->getPixel32(0, 1), 0xFF112233u);
    EXPECT_EQ(HNSBitmapData_loadImage(held[0], dir.file("missing").c_str()), 0);
    EXPECT_EQ(t->getPixel32(0, 0), 0x80112233u);
}
