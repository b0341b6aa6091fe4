// Script bitmaps on the stage: a BitmapData attached by a script draws its pixels into the
// canvas, a host's change shows in the next frame, dispose takes it off; bitmaps and clips
// drawn into a BitmapData land where the matrix puts them; a composed scene against its
// golden image.
#include "HNBitmapData.h"
#include "HNScript.h"
#include "display_fixture.h"
#include "script/script_text.h"
#include "vzScriptAPI.h"

namespace {

using namespace script_text;

class BitmapDataDisplayTest : public DisplayTest {
protected:
    void SetUp() override { PlaybackTest::SetUp(); }
    // A movie of the canvas's size whose first frame runs the script, drawn once.
    void startWith(const std::string& script)
    {
        swfw::Movie m;
        m.width = kWidth * 20;
        m.height = kHeight * 20;
        m.add(swfw::tag(12, swfw::doAction(swfw::actions(script))));
        m.add(swfw::showFrame()).add(swfw::endTag());
        start(m.file());
    }
    HNProgram* root() const { return main()->mainProgram(); }
    // A variable of the root holding an object, without a reference of its own.
    HNObject* object(const char* name) const
    {
        HNValue v = kHNValueUndefined;
        HNObject_getMember(root(), name, &v);
        HNObject* o = HNValue_isObject(v) ? HNValue_object(v) : nullptr;
        HNValue_free(&v);
        return o;
    }
};

} // namespace

TEST_F(BitmapDataDisplayTest, AttachedBitmapsDrawAndRedrawTheirPixels)
{
    // A 10 x 6 opaque red buffer whose right half is blue, attached to the root at (0, 0).
    startWith(makeIn("display", "bd", "BitmapData", {"10", "6", "false", "0xFF0000"})
        + makeIn("geom", "r", "Rectangle", {"5", "0", "5", "6"})
        + call("bd", "fillRect", {"r", "0xFF0000FF"}) + "pop\n"
        + call("_root", "attachBitmap", {"bd", "1"}) + "pop\n");
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t want = y >= 6 || x >= 10 ? kWhite : x < 5 ? kRed : kBlue;
            ASSERT_EQ(at(x, y), want) << x << "," << y;
        }
    HNObject* bd = object("bd");
    ASSERT_NE(bd, nullptr);

    // The host writes a pixel: the next frame shows it, and only the changed node redraws.
    EXPECT_EQ(HNSBitmapData_setPixel(bd, 0, 0, 0x00FF00), 1);
    fillAll(0x12345678);
    draw();
    EXPECT_EQ(at(0, 0), 0xFF00FF00u);
    EXPECT_EQ(at(1, 0), kRed);
    EXPECT_EQ(at(9, 5), kBlue);
    EXPECT_EQ(at(30, 20), 0x12345678u);

    // Pixels written straight into the buffer show once marked.
    _vzBitmap pixels{};
    HNSBitmapData_getBitmap(bd, &pixels);
    ASSERT_NE(pixels.pixels, nullptr);
    pixels.pixels[(5 * 10 + 9) * 4 + 1] = 0xFF; // (9, 5) becomes blue + green
    const YLRect corner{9, 5, 10, 6};
    HNSBitmapData_invalidateRect(bd, &corner);
    draw();
    EXPECT_EQ(at(9, 5), 0xFF00FFFFu);

    // Dispose takes the bitmap off the stage.
    HNSBitmapData_dispose(bd);
    draw();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(at(x, y), kWhite) << x << "," << y;
    EXPECT_EQ(HNSBitmapData_getWidth(bd), 0);
}

TEST_F(BitmapDataDisplayTest, TransparentBitmapsBlendOverTheStage)
{
    // Half-transparent red over the white background: (255, 127 or 128, same) by the
    // source-over of premultiplied colours.
    startWith(makeIn("display", "bd", "BitmapData", {"4", "4", "true", "0x80FF0000"})
        + call("_root", "attachBitmap", {"bd", "1"}) + "pop\n");
    const uint32_t p = at(1, 1);
    EXPECT_EQ(p >> 16 & 0xFF, 255u);
    EXPECT_NEAR(double(p >> 8 & 0xFF), 127.5, 0.6);
    EXPECT_EQ(p >> 8 & 0xFF, p & 0xFF);
    EXPECT_EQ(at(4, 4), kWhite);
    // Closing with the bitmap still shown leaves no script object behind.
    host.debugLines.clear();
    EXPECT_EQ(hn_player_close(player), 0);
    for (const std::string& line : host.debugLines)
        EXPECT_EQ(line.find("Object Leak"), std::string::npos) << line;
    EXPECT_EQ(player->aborted, 0);
}

TEST_F(BitmapDataDisplayTest, DrawPlacesBitmapsAndClipsThroughTheMatrix)
{
    startWith("");
    _vzObject* target = HNS_NewBitmapData(player, 4, 4, 0, 0xFFFFFFFF);
    _vzObject* red = HNS_NewBitmapData(player, 2, 2, 0, 0xFFFF0000);
    ASSERT_TRUE(target && red);
    const double shifted[6] = {1, 0, 0, 1, 1, 1};
    EXPECT_EQ(HNSBitmapData_draw(target, red, shifted), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(HNSBitmapData_getPixel(target, x, y),
                x >= 1 && x < 3 && y >= 1 && y < 3 ? 0xFF0000u : 0xFFFFFFu)
                << x << "," << y;
    // Doubled: the 2 x 2 source covers 4 x 4.
    const double doubled[6] = {2, 0, 0, 2, 0, 0};
    EXPECT_EQ(HNSBitmapData_draw(target, red, doubled), 1);
    EXPECT_EQ(HNSBitmapData_getPixel(target, 3, 3), 0xFF0000u);

    // A clip holding a blue square from (1, 1) to (3, 3) pixels, drawn into a 16-bit buffer.
    _vzObject* clip = HNSMovieClip_createEmptyMovieClip(root(), "c", 3);
    ASSERT_NE(clip, nullptr);
    RectShape square(900, {tw(1, 1, 3, 3)}, HNColor{0, 0, 255, 255});
    ASSERT_NE(place(&square, 1, 0, 0, 0, static_cast<HNProgram*>(clip)->node), nullptr);
    _vzObject* sixteen = HNS_NewBitmapData16(player, 4, 4, 0xFF000000);
    ASSERT_NE(sixteen, nullptr);
    EXPECT_EQ(HNSBitmapData_draw(sixteen, clip, nullptr), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(HNSBitmapData_getPixel(sixteen, x, y),
                x >= 1 && x < 3 && y >= 1 && y < 3 ? 0x0000FFu : 0u)
                << x << "," << y;
    HNSMovieClip_removeMovieClip(clip);
    for (_vzObject* o : {target, red, clip, sixteen})
        HNObject_unref(o);
}

TEST_F(BitmapDataDisplayTest, AComposedSceneMatchesItsGoldenImage)
{
    startWith("");
    // Fractal noise under a half-transparent panel with a flood-filled ring, dissolved
    // pixels and a merged band, shown through the host's attach at depth 1 and 2.
    _vzObject* noise = HNS_NewBitmapData(player, kWidth, kHeight, 0, 0);
    _vzObject* panel = HNS_NewBitmapData(player, 24, 16, 1, 0x80FFFFFF);
    ASSERT_TRUE(noise && panel);
    HNBitmapData* n = HNObjectBitmapData_getBuffer(noise);
    HNBitmapData* p = HNObjectBitmapData_getBuffer(panel);
    n->perlinNoise(YLFixed2_fromInt(12), YLFixed2_fromInt(9), 3, 11, 0, 1, 7, 0, nullptr);
    YLRect ring{4, 4, 20, 12};
    p->fillRect(&ring, 0xFF203080);
    YLRect hole{7, 6, 17, 10};
    p->fillRect(&hole, 0x80FFFFFF);
    p->floodFill(0, 0, 0xC0F0C000, player->heap);
    YLRect band{0, 0, 24, 4};
    const HNPoint at{0, 12};
    p->merge(n, &band, &at, 128, 64, 256, 256);
    YLRect all{0, 0, 24, 16};
    const HNPoint origin{0, 0};
    n->pixelDissolve(&all, &origin, 3, 60, 0, p, player);
    ASSERT_EQ(HNSMovieClip_attachBitmap(root(), noise, 1), 1);
    ASSERT_EQ(HNSMovieClip_attachBitmap(root(), panel, -1), 1);
    YLDisplayNode* shown = child(rootClip(), 16384 + 2);
    ASSERT_NE(shown, nullptr);
    shown->setXY(8 * 20, 7 * 20);
    draw();
    checkGolden("bitmapdata_composite");
    HNObject_unref(noise);
    HNObject_unref(panel);
}

// A purge of the heap (what its low-memory call runs) frees the premultiplied copy of a
// buffer no display shows and keeps that of a shown one; shown again, the freed one is made
// afresh from its pixels and draws as before.
TEST_F(BitmapDataDisplayTest, APurgeFreesTheDrawnCopiesOfBuffersNoDisplayShows)
{
    startWith(makeIn("display", "shown", "BitmapData", {"4", "4", "true", "0x80FF0000"})
        + makeIn("display", "hidden", "BitmapData", {"4", "4", "true", "0x800000FF"})
        + call("_root", "createEmptyMovieClip", {"\"c\"", "2"}) + "pop\n"
        + call("c", "attachBitmap", {"hidden", "1"}) + "pop\n"
        + call("_root", "attachBitmap", {"shown", "1"}) + "pop\n");
    HNBitmapData* shown = HNObjectBitmapData_getBuffer(object("shown"));
    HNBitmapData* hidden = HNObjectBitmapData_getBuffer(object("hidden"));
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(hidden, nullptr);
    ASSERT_NE(shown->element.pixels.decoded.decodedData, nullptr);
    ASSERT_NE(hidden->element.pixels.decoded.decodedData, nullptr);
    // The clip showing "hidden" goes; a purge frees its copy only.
    HNSMovieClip_removeMovieClip(hn_program_get_by_path(root(), "c"));
    draw();
    player->core->freeRenderResources(false);
    EXPECT_NE(shown->element.pixels.decoded.decodedData, nullptr);
    EXPECT_EQ(hidden->element.pixels.decoded.decodedData, nullptr);
    EXPECT_NE(hidden->pixels(), nullptr); // the pixels stay
    // Shown again above "shown": half-transparent blue over (half-transparent red over
    // white), from a copy made again.
    ASSERT_EQ(HNSMovieClip_attachBitmap(root(), object("hidden"), 3), 1);
    fillAll(kWhite);
    draw();
    ASSERT_NE(hidden->element.pixels.decoded.decodedData, nullptr);
    const double a = 128.0 / 255.0;
    const uint32_t p = at(1, 1);
    EXPECT_NEAR(double(p >> 16 & 0xFF), 255.0 * (1 - a), 2.0);
    const double under = 255.0 * (1 - a); // green and blue of red over white
    EXPECT_NEAR(double(p >> 8 & 0xFF), under * (1 - a), 2.0);
    EXPECT_NEAR(double(p & 0xFF), 255.0 * a + under * (1 - a), 2.0);
}
