// The runtime's extension object HNExt through assembled scripts: its settings as properties
// (the frame rate in 8.8 with its interval, the background colour and its redraw, the 8-bit
// settings), host commands with their answer, the clip rectangle, the collector request and
// cache trimming, and the pixel operations of its BitmapData member (screen capture from an
// RGB565 canvas, dimming, row copies, scaled merging) against pixels worked out by hand.
#include <png.h>
#include <zlib.h>

#include <fstream>

#include "HNBitmapData.h"
#include "HNEmbed.h"
#include "HNCore.h"
#include "HNRaster.h"
#include "image/texture_files.h"
#include "YLContent.h"
#include "script_fixture.h"
#include "script_text.h"
#include "test_host.h"
#include "vzScriptAPI.h"
#include "zjx/testing/scratch_dir.h"

namespace {

using namespace script_text;

// HNExt.member = value
std::string setExt(const std::string& member, const std::string& value)
{
    return set("HNExt", member, "push " + value + "\n");
}
std::string getExt(const std::string& member) { return get("HNExt", member) + trace; }
std::string callExt(const std::string& method, const std::vector<std::string>& args)
{
    return call("HNExt", method, args);
}
// Leaves HNExt.BitmapData.method(args...) on the stack.
std::string callBitmap(const std::string& method, const std::vector<std::string>& args)
{
    return pushArgs(args) + "push \"HNExt\"\ngetvariable\npush \"BitmapData\"\ngetmember\npush \""
        + method + "\"\ncallmethod\n";
}
std::string bitmap(const std::string& name, int w, int h, bool transparent, const std::string& fill)
{
    return makeIn("display", name, "BitmapData",
        {std::to_string(w), std::to_string(h), transparent ? "true" : "false", fill});
}
std::string setPixel32(const std::string& name, int x, int y, const std::string& colour)
{
    return call(name, "setPixel32", {std::to_string(x), std::to_string(y), colour}) + "pop\n";
}

class ExtensionTest : public ScriptTest {
protected:
    void SetUp() override
    {
        host.enableDevice(); // the host command entry
        ScriptTest::SetUp();
        run("");
        ASSERT_NE(root(), nullptr);
    }
    HNCore* core() const { return player->core; }
    HNBitmapData* buffer(const char* name) const
    {
        HNVariable* v = HNVariablePool_findVariable(root()->members, name, false);
        return v != nullptr && HNValue_isObject(v->value)
            ? HNObjectBitmapData_getBuffer(HNValue_object(v->value))
            : nullptr;
    }
    // Bytes R, G, B, A of a 32-bit buffer's pixel.
    static std::vector<int> rgba(HNBitmapData* b, int x, int y)
    {
        const uint8_t* p = b->pixels() + (static_cast<size_t>(y) * b->width() + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

TEST_F(ExtensionTest, FrameRateIsStoredInEightEightWithItsInterval)
{
    YLContent* main = core()->contents;
    ASSERT_EQ(main->type, kYLContentFlash);
    EXPECT_EQ(joined(runNow(setExt("frameRate", "12.5") + getExt("frameRate"))), "12.5");
    EXPECT_EQ(main->frameRateRaw(), 3200);
    EXPECT_EQ(main->frameTime(), 80u);
    // Outside 0.01 up to below 256 nothing changes.
    for (const char* value : {"300", "0", "256", "0.005", "-4"}) {
        EXPECT_EQ(joined(runNow(setExt("frameRate", value) + getExt("frameRate"))), "12.5")
            << value;
        EXPECT_EQ(main->frameTime(), 80u) << value;
    }
    EXPECT_EQ(joined(runNow(setExt("frameRate", "30") + getExt("frameRate"))), "30");
    EXPECT_EQ(main->frameTime(), 33u);
}

TEST_F(ExtensionTest, BackgroundColourRedrawsOnlyWhenItsLowBitsChange)
{
    YLDisplay& d = core()->display;
    runNow(setExt("backgroundColor", "0x123456"));
    EXPECT_EQ(joined(runNow(getExt("backgroundColor"))), std::to_string(0x123456));
    EXPECT_EQ(d.redrawAll, 1);
    d.redrawAll = 0;
    // The same colour with a top byte: no change, no redraw.
    runNow(setExt("backgroundColor", std::to_string(0x7F123456)));
    EXPECT_EQ(d.redrawAll, 0);
    EXPECT_EQ(d.backgroundRed, 0x12);
    runNow(setExt("backgroundColor", "0x00FF00"));
    EXPECT_EQ(d.redrawAll, 1);
    EXPECT_EQ(d.backgroundRed, 0);
    EXPECT_EQ(d.backgroundGreen, 0xFF);
}

TEST_F(ExtensionTest, SettingsReachTheCoreAndRenderer)
{
    struct Row {
        const char* member;
        const char* value;
        const char* reads;
    };
    // 300 keeps its low 8 bits (44); booleans written as numbers read as booleans.
    const Row rows[] = {{"cursorBlinkRate", "300", "44"}, {"bitmapDataDrawQuality", "2", "2"},
        {"cacheAsBitmapType", "258", "2"}, {"breakByWord", "1", "true"},
        {"disableFocusMoveByKey", "true", "true"}, {"noDelayLoadMovie", "true", "true"},
        {"showCursorOfDynamicText", "1", "true"}, {"clearThinLine", "true", "true"},
        {"freeNativeBitmapDataOnPV3D", "true", "true"}};
    for (const Row& r : rows)
        EXPECT_EQ(joined(runNow(setExt(r.member, r.value) + getExt(r.member))), r.reads)
            << r.member;
    EXPECT_EQ(core()->focus.blinkPeriod, 44);
    EXPECT_EQ(core()->display.cacheAsBitmapType, 2);
    EXPECT_EQ(core()->breakByWord, 1);
    EXPECT_EQ(core()->keyNavigationDisabled, 1);
    EXPECT_EQ(core()->noDelayLoadMovie, 1);
    EXPECT_EQ(core()->focus.showCaretInDynamicText, 1);
    EXPECT_EQ(core()->display.raster->clearThinLine, 1);
    EXPECT_EQ(core()->display.raster->bitmapDrawQuality, 2);
    // A setter without its value writes false.
    runNow("push \"HNExt\"\ngetvariable\npush \"breakByWord\"\npush undefined\nsetmember\n");
    EXPECT_EQ(core()->breakByWord, 0);
}

TEST_F(ExtensionTest, CommandsReachTheHostAndAnswer)
{
    host.hnAnswer = "done";
    EXPECT_EQ(joined(runNow(callExt("command", {"\"open\"", "\"mail\""}) + trace
                  + callExt("command", {"\"close\""}) + trace + callExt("command", {}) + trace)),
        "done|done|undefined");
    ASSERT_EQ(host.hnCommands.size(), 2u);
    EXPECT_EQ(host.hnCommands[0], std::make_pair(std::string("open"), std::string("mail")));
    EXPECT_EQ(host.hnCommands[1], std::make_pair(std::string("close"), std::string("")));
    host.hnAnswer.clear();
    EXPECT_EQ(joined(runNow(callExt("command", {"\"x\""}) + trace)), "undefined");
}

TEST_F(ExtensionTest, ConfigClipRectCollectorAndCacheTrim)
{
    EXPECT_EQ(joined(runNow(callExt("setHNConfig", {"5"}) + trace)), "false");
    EXPECT_EQ(player->config, 5u);
    const YLDisplay& d = core()->display;
    runNow(callExt("setClipRect", {"10", "20", "-5", "30"}) + "pop\n");
    EXPECT_EQ(d.extClipRect.xmin, 100);
    EXPECT_EQ(d.extClipRect.xmax, 200);
    EXPECT_EQ(d.extClipRect.ymin, 400);
    EXPECT_EQ(d.extClipRect.ymax, 1000);
    runNow(callExt("setClipRect", {"1", "2", "3"}) + "pop\n");
    EXPECT_TRUE(HNRect_isEmpty(&d.extClipRect));
    runNow(callExt("setMaxTextureSize", {"512.75"}) + trace + callExt("setMinTextureSize", {"8"})
        + "pop\n" + callExt("setLoadImageSize", {"64", "48"}) + "pop\n");
    EXPECT_EQ(d.raster->configuredTextureSize, 512);
    EXPECT_EQ(d.raster->minTextureSize, 8);
    EXPECT_EQ(core()->loadImageWidth, 64);
    EXPECT_EQ(core()->loadImageHeight, 48);
    // One argument resets the size.
    runNow(callExt("setLoadImageSize", {"64"}) + "pop\n");
    EXPECT_EQ(core()->loadImageWidth, 0);
    player->vm.gcRequested = 0;
    runNow(callExt("doGC", {}) + "pop\n" + callExt("freeCache", {"1"}) + "pop\n");
    EXPECT_EQ(player->vm.gcRequested, 1);
    EXPECT_EQ(core()->cacheTrimThreshold, 1);
    // The next rendering trims (the heap holds more than one byte) and forgets the request.
    core()->render(true);
    EXPECT_EQ(core()->cacheTrimThreshold, 0);
    EXPECT_EQ(joined(runNow(callExt("getRenderer", {}) + trace)), "0");
}

TEST_F(ExtensionTest, CaptureRectReadsAnRGB565Canvas)
{
    // A 20 x 4 canvas of the phone's format: pure red, pure green, the smallest green and blue.
    const uint16_t values[] = {0xF800, 0x07E0, 0x0020, 0x001F};
    std::vector<uint16_t> canvas(20 * 4);
    for (size_t i = 0; i < canvas.size(); ++i)
        canvas[i] = values[i % 4];
    HNCanvas& c = core()->display.canvas;
    const HNCanvas saved = c;
    c.width = 20;
    c.height = 4;
    c.stride = 40;
    c.pixels = canvas.data();
    c.pixelFormat = kHNPixelFormatR5G6B5;
    runNow(keep("all", callBitmap("captureRect", {}))
        + keep("edge", callBitmap("captureRect", {"16", "-3", "100", "2"}))
        + keep("none", callBitmap("captureRect", {"20", "0", "5", "5"}))
        + keep("negative", callBitmap("captureRect", {"0", "0", "-1", "5"})));
    HNBitmapData* all = buffer("all");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->width(), 20);
    EXPECT_EQ(all->height(), 4);
    EXPECT_EQ(rgba(all, 0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(rgba(all, 1, 0), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(rgba(all, 2, 0), (std::vector<int>{0, 7, 0, 255}));
    EXPECT_EQ(rgba(all, 3, 0), (std::vector<int>{0, 0, 255, 255}));
    // x 16 with width 100 keeps the 4 columns left; y below 0 starts at 0.
    HNBitmapData* edge = buffer("edge");
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->width(), 4);
    EXPECT_EQ(edge->height(), 2);
    EXPECT_EQ(rgba(edge, 1, 1), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(joined(runNow(get("none", "width") + trace + get("negative", "width") + trace)),
        "undefined|undefined");
    // Any other software format captures opaque blue.
    c.pixelFormat = kHNPixelFormatA8R8G8B8;
    runNow(keep("blue", callBitmap("captureRect", {"0", "0", "2", "1"})));
    ASSERT_NE(buffer("blue"), nullptr);
    EXPECT_EQ(rgba(buffer("blue"), 1, 0), (std::vector<int>{0, 0, 255, 255}));
    c = saved;
}

TEST_F(ExtensionTest, DimCopyLowersColourAndKeepsDestinationAlpha)
{
    runNow(bitmap("src", 2, 1, true, "0x80C80564") + bitmap("dst", 2, 1, true, "0x40000000")
        + setPixel32("src", 1, 0, "0xFF0A0B0C") + callBitmap("dimCopy", {"dst", "src", "10"})
        + "pop\n" + bitmap("small", 1, 1, true, "0xFFFFFFFF")
        + callBitmap("dimCopy", {"small", "src", "10"}) + "pop\n");
    // 0xC8 200 -> 190, 5 -> 0, 0x64 100 -> 90; the alpha stays the destination's 0x40.
    EXPECT_EQ(rgba(buffer("dst"), 0, 0), (std::vector<int>{190, 0, 90, 0x40}));
    EXPECT_EQ(rgba(buffer("dst"), 1, 0), (std::vector<int>{0, 1, 2, 0x40}));
    // Sizes that differ: nothing.
    EXPECT_EQ(rgba(buffer("small"), 0, 0), (std::vector<int>{255, 255, 255, 255}));
}

TEST_F(ExtensionTest, LineCopyCopiesWholeRowsByGroup)
{
    std::string script
        = bitmap("src", 2, 4, false, "0xFF000000") + bitmap("dst", 2, 4, false, "0xFFFFFFFF");
    for (int y = 0; y < 4; ++y)
        script += setPixel32("src", 0, y, "0xFF0000" + std::to_string(10 + y));
    // Rows 1-2 of the source to rows 0-1; a group starting beyond the source copies nothing;
    // rows 3.. cut to the one row left.
    script += callBitmap("lineCopy", {"dst", "src", "1", "2", "0", "9", "1", "2", "3", "5", "3"})
        + "pop\n";
    runNow(script);
    HNBitmapData* d = buffer("dst");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(rgba(d, 0, 0)[2], 0x11);
    EXPECT_EQ(rgba(d, 0, 1)[2], 0x12);
    EXPECT_EQ(rgba(d, 0, 2)[2], 0xFF);
    EXPECT_EQ(rgba(d, 0, 3)[2], 0x13);
    EXPECT_EQ(rgba(d, 1, 3), (std::vector<int>{0, 0, 0, 255}));

    // Six arguments: the one group, and the sixth is left to the caller (the value under the
    // call stays where it was).
    const auto lines = runNow("push \"under\"\n"
        + callBitmap("lineCopy", {"dst", "src", "0", "1", "2", "7"}) + "pop\n" + trace);
    EXPECT_EQ(joined(lines), "under");
    EXPECT_EQ(rgba(d, 0, 2)[2], 0x10);
}

TEST_F(ExtensionTest, MergeRectScalesAndBlends)
{
    std::string script = bitmap("src", 2, 2, true, "0xFF000000")
        + bitmap("dst", 6, 6, false, "0xFF646464") + setPixel32("src", 0, 0, "0xFFFF0000")
        + setPixel32("src", 1, 0, "0x8000FF00") + setPixel32("src", 0, 1, "0x00FFFFFF")
        + makeIn("geom", "r", "Rectangle", {"1", "1", "4", "4"});
    script += callBitmap("mergeRect", {"dst", "src", "r"}) + "pop\n" + get("r", "x") + trace
        + get("r", "width") + trace;
    EXPECT_EQ(joined(runNow(script)), "1|4");
    HNBitmapData* d = buffer("dst");
    ASSERT_NE(d, nullptr);
    // Each source pixel covers a 2 x 2 block from (1, 1).
    const std::vector<int> grey{100, 100, 100, 255}, red{255, 0, 0, 255}, black{0, 0, 0, 255};
    // 0x80 green over opaque grey: (128 * 255 + 127 * 100) / 256 = 177, (127 * 100) / 256 = 49.
    const std::vector<int> green{49, 177, 49, 255};
    EXPECT_EQ(rgba(d, 0, 0), grey);
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 2; ++x) {
            EXPECT_EQ(rgba(d, x, y), red) << x << "," << y;
            EXPECT_EQ(rgba(d, x + 2, y), green) << x << "," << y;
            EXPECT_EQ(rgba(d, x, y + 2), grey) << x << "," << y; // alpha 0 leaves it
            EXPECT_EQ(rgba(d, x + 2, y + 2), black) << x << "," << y;
        }
    EXPECT_EQ(rgba(d, 5, 5), grey);
}

TEST_F(ExtensionTest, MergeRectOverTransparentPixelsAndOutside)
{
    runNow(bitmap("src", 1, 1, true, "0x80FF0000") + bitmap("dst", 2, 1, true, "0x400000FF")
        + makeIn("geom", "r", "Rectangle", {"-1", "0", "2", "1"})
        + callBitmap("mergeRect", {"dst", "src", "r"}) + "pop\n"
        + makeIn("geom", "far", "Rectangle", {"3", "0", "1", "1"})
        + callBitmap("mergeRect", {"dst", "src", "far"}) + "pop\n");
    // A = 128 + 64 * 127 / 256 = 159; red (128 * 255) / 159 = 205, blue (127 * 255) / 159 = 203.
    EXPECT_EQ(rgba(buffer("dst"), 0, 0), (std::vector<int>{205, 0, 203, 159}));
    // The rectangle beyond the right edge draws nothing.
    EXPECT_EQ(rgba(buffer("dst"), 1, 0), (std::vector<int>{0, 0, 255, 0x40}));
}

TEST_F(ExtensionTest, CreateBitmapData16ReducesTheColour)
{
    runNow(keep("b", callExt("createBitmapData16", {"3", "2", "0xFF18FF08"}))
        + keep("c", callBitmap("create16", {"1", "1"})));
    HNBitmapData* b = buffer("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type(), kHNBitmapTypeRaw565);
    EXPECT_EQ(b->width(), 3);
    EXPECT_EQ(b->height(), 2);
    // 0x18 -> 3 of 31, 0xFF -> 63 of 63, 0x08 -> 1 of 31.
    const uint16_t word = static_cast<uint16_t>(b->pixels()[0] | b->pixels()[1] << 8);
    EXPECT_EQ(word, (3 << 11) | (63 << 5) | 1);
    ASSERT_NE(buffer("c"), nullptr);
    EXPECT_EQ(buffer("c")->pixels()[0], 0);
}

// The interactive node under a stage point, through the display's stage-to-canvas matrix: a
// 20-pixel button at (100, 200) px, the view zoomed by two (so the button covers 200-240 px of
// the canvas while stage points stay where they were).
TEST_F(ScriptTest, GetHitObjectFindsTheButtonUnderAStagePoint)
{
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(2, swfw::defineShape(1, 1)));
    m.add(swfw::tag(34, swfw::defineButton2Records(2, false, {{0x0F, 1, 1, 0, 0}}, {})));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 2000, 4000, "btn")));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    const auto hit = [&](int x, int y) {
        return runNow(callExt("getHitObject", {std::to_string(x), std::to_string(y)})
            + "push \"_name\"\ngetmember\ntrace\n" + callExt("getHitObject", {std::to_string(x)})
            + "typeof\ntrace\n");
    };
    EXPECT_EQ(hit(105, 205), (std::vector<std::string>{"btn", "undefined"}));
    EXPECT_EQ(hit(5, 5), (std::vector<std::string>{"undefined", "undefined"}));
    YLMatrix& d = player->core->display.displayMatrix;
    const YLMatrix saved = d;
    d.a *= 2;
    d.d *= 2;
    // Stage (105, 205) is canvas (210, 410): still the button; stage (55, 105) is canvas
    // (110, 210), where the unzoomed button was, and nothing is there now.
    EXPECT_EQ(hit(105, 205)[0], "btn");
    EXPECT_EQ(hit(55, 105)[0], "undefined");
    d = saved;
}

// An asset file into the main content, or, with a target, into the target clip's content with
// its scripts run for that clip: both arguments are taken.
TEST_F(ExtensionTest, AddAssetLoadsIntoTheMainOrTheTargetsContent)
{
    zjx::testing::ScratchDir dir("anim-ext-assets");
    swfw::Movie asset;
    asset.version = 7;
    asset.add(swfw::tag(2, swfw::defineShape(5))).add(swfw::showFrame()).add(swfw::endTag());
    const swfw::Bytes bytes = asset.file();
    const std::string lib = dir.write("lib.swf", std::string(bytes.begin(), bytes.end()));
    const std::string other = dir.write("other.swf", std::string(bytes.begin(), bytes.end()));
    const auto lines = runNow(callExt("addAsset", {"\"" + lib + "\""}) + trace
        + callExt("addAsset", {"\"" + dir.file("missing.swf") + "\""}) + trace + "push \"under\"\n"
        + callExt("addAsset", {"\"" + other + "\"", "\"_root\""}) + trace + trace);
    EXPECT_EQ(joined(lines), "true|false|true|under");
    int assets = 0;
    for (YLContent* c = core()->assets; c != nullptr; c = c->next)
        ++assets;
    EXPECT_EQ(assets, 2);
    EXPECT_EQ(core()->assets->mainProgram(), root());
}

TEST_F(ExtensionTest, CreateBitmapDataFromFileTypesByRequestOrPicture)
{
    zjx::testing::ScratchDir dir("anim-ext-pictures");
    const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        return dir.write(name, std::string(bytes.begin(), bytes.end()));
    };
    const std::string opaque = write("opaque.timg", TestHost_makeImage(3, 2, false, 255));
    const std::string clear = write("clear.timg", TestHost_makeImage(2, 2, true, 0x80));
    const auto from = [&](const std::string& var, const std::string& path,
                          const std::vector<std::string>& type) {
        std::vector<std::string> args{"\"" + path + "\""};
        args.insert(args.end(), type.begin(), type.end());
        return keep(var, callExt("createBitmapDataFromFile", args));
    };
    runNow(from("a", opaque, {}) + from("b", clear, {}) + from("c", opaque, {"0"})
        + from("d", clear, {"1"}) + from("e", opaque, {"2"}) + from("f", opaque, {"3"})
        + from("g", dir.file("missing.timg"), {})
        + keep("h", callBitmap("createFromFile", {"\"" + clear + "\"", "9"})));
    struct Row {
        const char* var;
        uint8_t type;
        std::vector<int> pixel; // R, G, B, A of (1, 1)
    };
    const Row rows[] = {{"a", kHNBitmapTypeOpaque32, {0x11, 0x22, 0x33, 255}},
        {"b", kHNBitmapTypeAlpha32, {0x11, 0x22, 0x33, 0x80}},
        {"c", kHNBitmapTypeAlpha32, {0x11, 0x22, 0x33, 255}},
        {"d", kHNBitmapTypeOpaque32, {0x11, 0x22, 0x33, 255}},
        {"h", kHNBitmapTypeAlpha32, {0x11, 0x22, 0x33, 0x80}}};
    for (const Row& r : rows) {
        HNBitmapData* b = buffer(r.var);
        ASSERT_NE(b, nullptr) << r.var;
        EXPECT_EQ(b->type(), r.type) << r.var;
        EXPECT_EQ(rgba(b, 1, 1), r.pixel) << r.var;
    }
    EXPECT_EQ(buffer("a")->width(), 3);
    EXPECT_EQ(buffer("a")->height(), 2);
    // RGB565: 0x11 -> 2, 0x22 -> 8, 0x33 -> 6.
    HNBitmapData* e = buffer("e");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type(), kHNBitmapTypeRaw565);
    EXPECT_EQ(e->pixels()[0] | e->pixels()[1] << 8, (2 << 11) | (8 << 5) | 6);
    // The compressed type takes no picture; a missing file gives nothing.
    EXPECT_EQ(buffer("f"), nullptr);
    EXPECT_EQ(buffer("g"), nullptr);
}

// Compressed texture files stay compressed: createBitmapDataFromFile makes a BitmapData of the
// file's size holding the own compressed texture (type 52, 53 for ATC) for the compressed type
// or the file's own type, and loadBitmapData writes it over a bitmap's bytes when they hold it.
// The texture's bytes are no pixels: pixel operations leave them alone; clone copies them.
TEST_F(ExtensionTest, CompressedTextureFilesStayCompressed)
{
    namespace tf = texture_files;
    zjx::testing::ScratchDir dir("anim-ext-textures");
    const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        return "\"" + dir.write(name, std::string(bytes.begin(), bytes.end())) + "\"";
    };
    const tf::Bytes blocks = tf::run(16, 1);
    const std::string pkm = write("t.pkm", tf::pkm(8, 4, blocks));
    const std::string dot = write("dot.dds", tf::dds("ETC ", 1, 1, {}));
    const std::string atc = write("t.dds", tf::dds("ATC ", 100, 60, tf::run(15 * 200, 0)));
    const std::string cut = write("cut.dds", tf::dds("DXT1", 8, 8, tf::run(31, 0)));
    const std::string picture = write("p.timg", TestHost_makeImage(3, 2, false, 255));
    // The header: compressed without alpha, pieces of 2048, 8 x 4, ETC1, bytes 0 0 1 0.
    tf::Bytes texture = {0x40, 11, 8, 0, 4, 0, 4, 0, 0, 1, 0};
    texture.insert(texture.end(), blocks.begin(), blocks.end());
    const auto lines = runNow(keep("a", callExt("createBitmapDataFromFile", {pkm}))
        + keep("b", callExt("createBitmapDataFromFile", {pkm, "3"}))
        + keep("t", callBitmap("createFromFile", {atc}))
        + keep("c", callExt("createBitmapDataFromFile", {pkm, "0"}))
        + keep("d", callExt("createBitmapDataFromFile", {picture, "3"}))
        + keep("e", callExt("createBitmapDataFromFile", {cut}))
        + keep("dot", callExt("createBitmapDataFromFile", {dot}))
        + keep("k", call("a", "clone", {})) + get("a", "width") + trace + get("a", "height") + trace
        + bitmap("f", 4, 4, true, "0x80112233") + bitmap("g", 2, 1, false, "0x445566")
        + callExt("loadBitmapData", {pkm, "f"}) + trace + callExt("loadBitmapData", {pkm, "g"})
        + trace
        // A picture into a texture's bytes, a short file into a bitmap: nothing.
        + callExt("loadBitmapData", {picture, "f"}) + trace + callExt("loadBitmapData", {cut, "g"})
        + trace);
    EXPECT_EQ(joined(lines), "8|4|true|false|false|false");
    for (const char* name : {"a", "b", "k"}) {
        HNBitmapData* b = buffer(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->type(), kHNBitmapTypeCompressedTexture) << name;
        EXPECT_EQ(tf::Bytes(b->pixels(), b->pixels() + b->element.pixels.encodedLength), texture)
            << name;
    }
    HNBitmapData* t = buffer("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type(), kHNBitmapTypeCompressedTextureATC);
    EXPECT_EQ(t->width(), 100);
    EXPECT_EQ(t->element.pixels.encodedLength, 11u + 128 * 64 / 2);
    for (const char* name : {"c", "d", "e"})
        EXPECT_EQ(buffer(name), nullptr) << name;
    // Through the native interface the texture has no pixels to hand out or copy (a 1 x 1
    // texture's 11 bytes would not fit a pixel's 4).
    HNBitmapData* dotBuffer = buffer("dot");
    ASSERT_NE(dotBuffer, nullptr);
    EXPECT_EQ(dotBuffer->element.pixels.encodedLength, 11u);
    _vzBitmap shown{1, 1, nullptr, 0};
    HNSBitmapData_getBitmap(dotBuffer->owner, &shown);
    EXPECT_EQ(shown.pixels, nullptr);
    EXPECT_EQ(HNSBitmapData_clone(dotBuffer->owner), nullptr);
    // Written over the 4 x 4 bitmap's first bytes; the 2 x 1 bitmap keeps its pixels.
    HNBitmapData* f = buffer("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type(), kHNBitmapTypeCompressedTexture);
    const tf::Bytes held(f->pixels(), f->pixels() + f->element.pixels.encodedLength);
    EXPECT_EQ(tf::Bytes(held.begin(), held.begin() + ptrdiff_t(texture.size())), texture);
    EXPECT_EQ(buffer("g")->type(), kHNBitmapTypeOpaque32);
    EXPECT_EQ(rgba(buffer("g"), 1, 0), (std::vector<int>{0x44, 0x55, 0x66, 255}));
    const auto after = runNow(call("f", "getPixel32", {"1", "1"}) + trace
        + setPixel32("f", 1, 1, "0xFFFFFFFF")
        + makeIn("geom", "r", "Rectangle", {"0", "0", "4", "4"}) + call("f", "fillRect", {"r", "0"})
        + "pop\n" + call("f", "scroll", {"1", "1"}) + "pop\n");
    EXPECT_EQ(joined(after), "0");
    EXPECT_EQ(tf::Bytes(f->pixels(), f->pixels() + f->element.pixels.encodedLength), held);
}

// A saved bitmap as libpng reads it, with the chunk types in order and the private chunk's data
// and CRC as stored.
struct SavedPNG {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    std::vector<std::string> chunks;
    std::string object;
    bool crcMatches = false;
};
SavedPNG readSaved(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    SavedPNG out;
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&p, bytes.data(), bytes.size()))
        return out;
    p.format = PNG_FORMAT_RGBA;
    out.width = p.width;
    out.height = p.height;
    out.rgba.resize(PNG_IMAGE_SIZE(p));
    if (!png_image_finish_read(&p, nullptr, out.rgba.data(), 0, nullptr))
        out.rgba.clear();
    const auto be32 = [&](size_t at) {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    };
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t n = be32(at);
        if (n > bytes.size() - at - 12)
            break;
        const std::string type = bytes.substr(at + 4, 4);
        out.chunks.push_back(type);
        if (type == "hnSo") {
            out.object = bytes.substr(at + 8, n);
            const auto* typeAndData = reinterpret_cast<const Bytef*>(bytes.data() + at + 4);
            out.crcMatches = crc32(0L, typeAndData, n + 4) == be32(at + 8 + n);
        }
        at += n + 12;
    }
    return out;
}

TEST_F(ExtensionTest, BitmapFilesKeepTheirPixelsAndObject)
{
    zjx::testing::ScratchDir dir("anim-ext-files");
    ASSERT_EQ(hn_player_set_file_storage(player, dir.path().c_str()), 0);
    const std::string saved = dir.file("pic.png");
    std::string script = bitmap("b", 2, 2, true, "0x80112233") + setPixel32("b", 1, 0, "0xFF445566")
        + "push \"o\", \"name\", \"x\", \"n\", 3, 2\ninitobject\nsetvariable\n"
        + callExt("saveBitmapData", {"\"pic.png\"", "b", "o"}) + trace
        + callExt("saveBitmapData", {"\"plain.png\"", "b"})
        + trace
        // Outside the storage folder, or a 16-bit bitmap: nothing is written.
        + callExt("saveBitmapData", {"\"../out.png\"", "b", "o"}) + trace
        + callExt("saveBitmapData", {"\"/tmp/anim-never.png\"", "b"}) + trace
        + keep("s", callExt("createBitmapData16", {"2", "2"}))
        + callExt("saveBitmapData", {"\"s.png\"", "s"}) + trace;
    EXPECT_EQ(joined(runNow(script)), "true|true|false|false|false");
    const SavedPNG png = readSaved(saved);
    ASSERT_EQ(png.width, 2u);
    ASSERT_EQ(png.height, 2u);
    EXPECT_EQ(png.rgba,
        (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66, 0xFF, 0x11, 0x22, 0x33,
            0x80, 0x11, 0x22, 0x33, 0x80}));
    // The private chunk sits just before IEND, with a valid CRC and a well-formed object.
    ASSERT_GE(png.chunks.size(), 3u);
    EXPECT_EQ(png.chunks.back(), "IEND");
    EXPECT_EQ(png.chunks[png.chunks.size() - 2], "hnSo");
    EXPECT_TRUE(png.crcMatches);
    EXPECT_TRUE(HNObject_serializeCheck(reinterpret_cast<const uint8_t*>(png.object.data()),
        static_cast<uint32_t>(png.object.size())));
    const SavedPNG plain = readSaved(dir.file("plain.png"));
    EXPECT_EQ(std::count(plain.chunks.begin(), plain.chunks.end(), "hnSo"), 0);
    EXPECT_EQ(plain.rgba, png.rgba);
    EXPECT_FALSE(std::ifstream(dir.file("s.png")).good());

    // Loading: the pixels into an opaque bitmap, the stored variables replacing the object's.
    const auto lines = runNow(bitmap("c", 2, 2, false, "0")
        + "push \"p\", \"old\", 1, 1\n"
          "initobject\nsetvariable\n"
        + callBitmap("load", {"\"" + saved + "\"", "c", "p"}) + trace + get("p", "name") + trace
        + get("p", "n") + trace + get("p", "old") + trace
        + callBitmap("load", {"\"" + dir.file("missing.png") + "\"", "c"}) + trace);
    EXPECT_EQ(joined(lines), "true|x|3|undefined|false");
    EXPECT_EQ(rgba(buffer("c"), 0, 0), (std::vector<int>{0x11, 0x22, 0x33, 255}));
    EXPECT_EQ(rgba(buffer("c"), 1, 0), (std::vector<int>{0x44, 0x55, 0x66, 255}));
}

} // namespace
