// Movies played through the embedding interface draw their shapes into the host canvas, frame
// after frame redrawing only what the timeline changed; larger scenes with rotation and
// anti-aliasing against golden images (HN_UPDATE_GOLDEN=1 rewrites them after a deliberate
// change, a failing one leaves its image and a difference image in golden-diff/).
#include "display_fixture.h"

namespace {

class ContentDisplayTest : public DisplayTest {
protected:
    void SetUp() override { PlaybackTest::SetUp(); }
};

constexpr uint32_t kSquare = 0xFF204060; // the writer's square shape

} // namespace

TEST_F(ContentDisplayTest, TimelineShapesDrawAndMovesRedrawOnlyTheirAreas)
{
    // A 10-pixel square at (5, 5) in frame 1, moved to (15, 5) in frame 2.
    swfw::Movie m;
    m.width = kWidth * 20;
    m.height = kHeight * 20;
    m.frameCount = 2;
    m.frameRate = 20 << 8;
    m.add(swfw::tag(2, swfw::defineShape(1, 1, 200)));
    m.add(swfw::tag(26, swfw::placeObject2At(1, 1, 100, 100))).add(swfw::showFrame());
    m.add(swfw::tag(26, swfw::placeObject2Move(1, 300, 100))).add(swfw::showFrame());
    m.add(swfw::endTag());
    start(m.file());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 5 && y < 15;
            ASSERT_EQ(at(x, y), inside ? kSquare : kWhite) << x << "," << y;
        }

    // The next frame's move: the old and the new area with two pixels around them, merged
    // into one rectangle from (3, 3) to (27, 17); nothing else is written.
    fillAll(0x12345678);
    const size_t refreshes = host.refreshes.size();
    ASSERT_EQ(step(50), 0);
    ASSERT_GT(host.refreshes.size(), refreshes);
    int written = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (at(x, y) == 0x12345678u)
                continue;
            ++written;
            ASSERT_TRUE(x >= 3 && x < 27 && y >= 3 && y < 17) << x << "," << y;
            const bool inside = x >= 15 && x < 25 && y >= 5 && y < 15;
            ASSERT_EQ(at(x, y), inside ? kSquare : kWhite) << x << "," << y;
        }
    EXPECT_EQ(written, 24 * 14);

    // A frame that changes nothing draws nothing.
    fillAll(0x12345678);
    ASSERT_EQ(step(50), 0);
    ASSERT_EQ(step(50), 0);
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_EQ(at(int(i / 4) % kWidth, int(i / 4) / kWidth), 0x12345678u) << i / 4;
}

TEST_F(ContentDisplayTest, ButtonsAndShapesAreHitWhereTheyAreFilled)
{
    // A button whose up and hit states are the square, at (20, 10) pixels.
    swfw::Movie m;
    m.width = kWidth * 20;
    m.height = kHeight * 20;
    m.add(swfw::tag(2, swfw::defineShape(1, 1, 200)));
    m.add(swfw::tag(34, swfw::defineButton2(2, 1, {})));
    m.add(swfw::tag(26, swfw::placeObject2At(1, 1, 20, 20)));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 2, 400, 200, "b")));
    m.add(swfw::showFrame()).add(swfw::endTag());
    start(m.file());
    YLDisplayNode* level = rootClip();
    ASSERT_NE(level, nullptr);
    YLDisplayNode* shape = child(level, 1);
    YLDisplayNode* button = child(level, 2);
    ASSERT_NE(shape, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(at(25, 15), kSquare);
    auto* root = static_cast<YLDisplayNodeInteractive*>(display().root);
    const HNPoint onShape{3, 3}, onButton{25, 15}, between{17, 12};
    EXPECT_EQ(root->hitTest(&onShape, 0, 0), shape);
    EXPECT_EQ(root->hitButton(&onShape, 0), nullptr);
    EXPECT_EQ(root->hitButton(&onButton, 0), button);
    EXPECT_EQ(root->hitButton(&between, 0), nullptr);

    // The pointer finds the button the same way, from canvas pixels.
    EXPECT_EQ(hn_player_mouse_move(player, onButton.x, onButton.y), 0);
    EXPECT_EQ(button->state, kHNStateOver);
    EXPECT_EQ(hn_player_mouse_move(player, between.x, between.y), 0);
    EXPECT_EQ(button->state, kHNStateUp);
}

TEST_F(DisplayTest, TurnedAndMaskedScenesMatchTheirGoldenImages)
{
    // Quality 2 (anti-aliased): a turned translucent square over a frame with a hole, and a
    // turned mask layer cutting a bar below them.
    display().setQuality(2);
    RectShape frame(905, {tw(4, 4, 20, 20), tw(8, 8, 16, 16)}, {0, 0, 255, 255});
    RectShape square(900, {tw(-6, -6, 6, 6)}, {255, 0, 0, 160});
    RectShape bar(902, {tw(0, 20, 40, 28)}, {0, 160, 0, 255});
    RectShape diamond(908, {tw(-5, -5, 5, 5)}, {0, 0, 0, 255});
    YLDisplayNode* a = place(&frame, 1);
    YLDisplayNode* b = place(&square, 2, 20 * 20, 12 * 20);
    // 30 degrees: cos 0.866, sin 0.5.
    b->matrix.a = b->matrix.d = 56756;
    b->matrix.b = 32768;
    b->matrix.c = -32768;
    b->setModified();
    YLDisplayNode* mask = place(&diamond, 3, 30 * 20, 24 * 20, 4);
    mask->matrix.a = mask->matrix.d = 46341; // 45 degrees
    mask->matrix.b = 46341;
    mask->matrix.c = -46341;
    mask->setModified();
    YLDisplayNode* masked = place(&bar, 4);
    display().invalidateAll();
    draw();
    checkGolden("turned_and_masked_q2");
    for (YLDisplayNode* n : {a, b, mask, masked})
        YLDisplay::removeObjectForce(&display(), n);
}

// A movie whose sprite "s" holds a 20 x 10 pixel shape filled with a 2 x 2 lossless bitmap
// without alpha (black column, white column; `pad` is the first byte of each pixel, which the
// format reserves) ten times enlarged, clipped and smoothed by its fill type; `script` runs in
// the first frame.
static swfw::Bytes bitmapFillMovie(uint8_t pad, const std::string& script)
{
    swfw::ByteWriter pixels;
    for (int i = 0; i < 4; ++i) {
        const uint8_t v = (i & 1) ? 255 : 0;
        pixels.u8(pad).u8(v).u8(v).u8(v); // X, R, G, B
    }
    swfw::ByteWriter bitmap;
    bitmap.u16(1).u8(5).u16(2).u16(2).raw(swfw::zlibCompress(pixels.bytes));

    swfw::BitWriter matrix; // scale 200.0 (ten pixels a bitmap pixel), no translation
    matrix.put(1, 1);
    matrix.put(5, 25);
    matrix.put(25, 200 << 16);
    matrix.put(25, 200 << 16);
    matrix.put(1, 0);
    matrix.put(5, 0);
    swfw::BitWriter records;
    records.put(1, 0);
    records.put(5, 0x05); // a move and fill style 1
    records.put(5, 1);
    records.put(1, 0);
    records.put(1, 0);
    records.put(1, 1);
    swfw::putBoxEdges(records, 400, 200);
    records.put(6, 0);
    swfw::ByteWriter shape;
    shape.u16(2).raw(swfw::rect(0, 400, 0, 200));
    shape.u8(1).u8(0x41).u16(1).raw(matrix.finish()); // one clipped, smoothed bitmap fill
    shape.u8(0).u8(0x10).raw(records.finish());       // no lines; one fill bit

    swfw::Movie m;
    m.version = 6;
    m.width = DisplayTest::kWidth * 20;
    m.height = DisplayTest::kHeight * 20;
    m.add(swfw::tag(20, bitmap.bytes)).add(swfw::tag(2, shape.bytes));
    m.add(swfw::tag(
        39, swfw::defineSprite(3, 1, spriteFrames({{swfw::tag(26, swfw::placeObject2(2, 1))}}))));
    m.add(swfw::tag(26, swfw::placeObject2At(3, 1, 0, 0, "s")));
    if (!script.empty())
        m.add(swfw::tag(12, swfw::doAction(swfw::actions(script))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    return m.file();
}

TEST_F(ContentDisplayTest, AClipThatForcesSmoothingSmoothsTheBitmapFillsOfItsShapes)
{
    // Content of version 6 at quality HIGH samples the bitmap unsmoothed, so pixel 5 of a row
    // is the black column; with s.forceSmoothing the fill is bilinear there, half way between
    // black and white.
    for (const bool force : {false, true}) {
        start(
            bitmapFillMovie(255,
                force ? "push \"s\"\ngetvariable\npush \"forceSmoothing\", true\nsetmember\n" : ""),
            kHNQualityHigh);
        for (const int y : {2, 7}) {
            const uint32_t blue = at(5, y) & 0xFF;
            if (force)
                EXPECT_TRUE(blue > 96 && blue < 160) << blue << " at y " << y;
            else
                EXPECT_EQ(blue, 0u) << "y " << y;
            EXPECT_EQ(at(15, y) & 0xFF, 255u) << force << " y " << y; // the white column
        }
        ASSERT_EQ(hn_player_close(player), 0);
    }
}

TEST_F(ContentDisplayTest, LosslessBitmapsWithoutAlphaAreOpaqueWhateverTheirReservedBytes)
{
    // The reserved first byte of a pixel of a bitmap without alpha (0 as files write it, or
    // any other value) is not its alpha: the canvas shows opaque black and white, sampled
    // nearest (quality 0) or smoothed (quality HIGH, forced).
    const std::string force = "push \"s\"\ngetvariable\npush \"forceSmoothing\", true\nsetmember\n";
    for (const uint8_t pad : {0, 0x40})
        for (const int8_t quality : {kHNQualityLow, kHNQualityHigh}) {
            start(bitmapFillMovie(pad, quality == kHNQualityLow ? "" : force), quality);
            for (const int y : {2, 7}) {
                EXPECT_EQ(at(0, y), 0xFF000000u) << int(pad) << " q" << int(quality);
                EXPECT_EQ(at(17, y), kWhite) << int(pad) << " q" << int(quality);
            }
            ASSERT_EQ(hn_player_close(player), 0);
        }
}
