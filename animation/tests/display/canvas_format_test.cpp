// A canvas whose pixel format changes at a canvas reset: what is already on stage is drawn in
// the new format, as what is placed afterwards is.
#include <gtest/gtest.h>

#include "display_fixture.h"

namespace {

class CanvasFormatTest : public DisplayTest {
protected:
    static inline std::vector<uint16_t> pixels565;
    static void canvasGet565(void*, HNCanvas* canvas)
    {
        canvas->width = kWidth;
        canvas->height = kHeight;
        canvas->pixels = pixels565.data();
        canvas->stride = kWidth * 2;
        canvas->pixelFormat = kHNPixelFormatR5G6B5;
    }
    static uint16_t at565(int x, int y) { return pixels565[size_t(y) * kWidth + size_t(x)]; }
    // The canvas entry hands out the other format from now on; the host resets the canvas.
    void resetTo(void (*get)(void*, HNCanvas*))
    {
        pixels565.assign(size_t(kWidth) * kHeight, 0);
        pixels.assign(size_t(kWidth) * kHeight * 4, 0);
        player->host.canvas.get = get;
        ASSERT_EQ(hn_player_reset_canvas(player), 0);
        draw();
    }
};

// 0x204060 in 5-6-5 bits: 4, 16 and 12.
constexpr uint16_t kColour565 = 4 << 11 | 16 << 5 | 12;

TEST_F(CanvasFormatTest, ShapesOnStageDrawInTheFormatOfTheNewCanvas)
{
    RectShape before(911, {tw(0, 0, 10, 10)}, {0x20, 0x40, 0x60, 255});
    RectShape after(912, {tw(20, 0, 30, 10)}, {0x20, 0x40, 0x60, 255});
    YLDisplayNode* old = place(&before, 1);
    draw();
    ASSERT_EQ(at(5, 5), 0xFF204060u);
    ASSERT_EQ(at(15, 5), kWhite);

    resetTo(canvasGet565);
    YLDisplayNode* fresh = place(&after, 2);
    draw();
    EXPECT_EQ(at565(5, 5), kColour565);  // on stage before the reset
    EXPECT_EQ(at565(25, 5), kColour565); // placed after it
    EXPECT_EQ(at565(15, 5), 0xFFFF);     // the white background between them
    for (uint8_t byte : pixelBytes())
        ASSERT_EQ(byte, 0); // nothing lands in the old canvas

    // And back to 32-bit pixels.
    resetTo(canvasGet);
    EXPECT_EQ(at(5, 5), 0xFF204060u);
    EXPECT_EQ(at(25, 5), 0xFF204060u);
    EXPECT_EQ(at(15, 5), kWhite);
    YLDisplay::removeObjectForce(&display(), old);
    YLDisplay::removeObjectForce(&display(), fresh);
}

} // namespace
