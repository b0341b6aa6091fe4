// Subtrees drawn into the pixels of a bitmap element, as scripts draw into their bitmaps: a
// 16-bit element takes R5G6B5 pixels, any other R8G8B8A8BE, under the caller's matrix.
#include <cstring>
#include <vector>

#include "YLElement.h"
#include "display_fixture.h"

namespace {

class DrawIntoBitmapTest : public DisplayTest {
protected:
    // Draws a red 2 x 2 pixel square at (1, 1) pixels into a 4 x 4 bitmap of `type` whose
    // pixels are `bytes` (the caller's, handed back before the element goes).
    void drawSquare(uint8_t type, std::vector<uint8_t>& bytes, uint32_t pixelBytes)
    {
        RectShape square(40, {tw(1, 1, 3, 3)}, HNColor{255, 0, 0, 255});
        YLDisplayNode* n = place(&square, 5);
        ASSERT_NE(n, nullptr);
        YLElementBitmap bitmap(41, type, nullptr);
        bytes.assign(4 * 4 * pixelBytes, 0);
        bitmap.pixels.decoded.width = bitmap.pixels.decoded.height = 4;
        bitmap.pixels.decoded.rowBytes = 4 * pixelBytes;
        bitmap.pixels.decoded.decodedData = bytes.data();
        // Twips to pixels at quality 0.
        const YLMatrix m{0x10000 / 20 + 1, 0, 0, 0x10000 / 20 + 1, 0, 0};
        const YLCxform identity{0, 256, 256, 256, 256, 0, 0, 0, 0};
        n->draw(&bitmap, &m, &identity);
        bitmap.pixels.decoded.decodedData = nullptr;
        YLDisplay::removeObjectForce(&display(), n);
    }
};

TEST_F(DrawIntoBitmapTest, ThirtyTwoBitBitmapsTakeBigEndianRGBA)
{
    std::vector<uint8_t> bytes;
    drawSquare(20, bytes, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t* p = &bytes[size_t(y * 4 + x) * 4];
            const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
            const uint8_t want[4] = {uint8_t(inside ? 255 : 0), 0, 0, uint8_t(inside ? 255 : 0)};
            EXPECT_EQ(std::memcmp(p, want, 4), 0) << x << "," << y;
        }
}

TEST_F(DrawIntoBitmapTest, SixteenBitBitmapsTakeR5G6B5)
{
    std::vector<uint8_t> bytes;
    drawSquare(18, bytes, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint16_t v;
            std::memcpy(&v, &bytes[size_t(y * 4 + x) * 2], 2);
            const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
            EXPECT_EQ(v, inside ? 0xF800 : 0) << x << "," << y;
        }
}

} // namespace
