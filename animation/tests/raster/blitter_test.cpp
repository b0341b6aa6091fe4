// Bitmap samplers: nearest, bilinear and the fast canvas members on tiny bitmaps.
#include <utility>

#include "raster_fixture.h"

namespace {

// A 2 x 2 bitmap of 32-bit pixels R, G, B, A and the same as a colour table with indices.
const uint8_t kPixels32[2 * 8] = {200, 0, 0, 255, 0, 100, 0, 255, // row 0
    0, 0, 40, 255, 80, 80, 80, 255};                              // row 1
const uint8_t kIndices[2 * 4] = {0, 1, 0, 0, 2, 3, 0, 0};

HNBlitter blitter(const uint8_t* px, uint16_t rowBytes, int32_t stepX, int32_t stepY)
{
    return HNBlitter{stepX, stepY, px, kPixels32, rowBytes, 2, 2};
}

} // namespace

TEST(Blitter, NearestReadsFirstByteAsRedInEveryLayout)
{
    HNBlitter b4 = blitter(kPixels32, 8, 0x10000, 0);
    HNBlitter b1 = blitter(kIndices, 4, 0x10000, 0);
    const uint16_t px16[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    HNBlitter b2 = blitter(reinterpret_cast<const uint8_t*>(px16), 4, 0x10000, 0);
    HNColor2 out[2];
    const std::pair<HNBlitFn, const HNBlitter*> members[]
        = {{HNBlitter_blit4B, &b4}, {HNBlitter_blit1B, &b1}};
    for (const auto& [blit, b] : members) {
        HNPoint pos{0, 1 << 16};
        blit(b, &pos, 2, out);
        EXPECT_EQ(out[0].blue, 40);
        EXPECT_EQ(out[1].red, 80);
        EXPECT_EQ(pos.x, 2 << 16);
    }
    HNPoint pos{0, 0};
    HNBlitter_blit2B(&b2, &pos, 2, out);
    EXPECT_EQ(out[0].red, 255);
    EXPECT_EQ(out[1].green, 255);
    EXPECT_EQ(out[1].red, 0);
    EXPECT_EQ(out[0].alpha, 255);

    // Half steps read each pixel twice; a diagonal step walks both coordinates.
    HNBlitter half = blitter(kPixels32, 8, 0x8000, 0);
    HNColor2 four[4];
    pos = HNPoint{0, 0};
    HNBlitter_blit4B(&half, &pos, 0, four); // a count of 0 writes nothing
    EXPECT_EQ(pos.x, 0);
    HNBlitter_blit4B(&half, &pos, 4, four);
    EXPECT_EQ(four[1].red, 200);
    EXPECT_EQ(four[2].green, 100);
    HNBlitter diag = blitter(kPixels32, 8, 0x10000, 0x10000);
    pos = HNPoint{0, 0};
    HNBlitter_blit4B(&diag, &pos, 2, out);
    EXPECT_EQ(out[1].red, 80);
}

TEST(Blitter, BilinearWeightsFromTheCoverageTable)
{
    // Every coverage entry sums to eight.
    for (const auto& w : HN_BLIT_COVERAGE)
        ASSERT_EQ(w[0] + w[1] + w[2] + w[3], 8);
    // Halfway between the four pixels: weights (2, 2, 2, 2).
    HNBlitter b = blitter(kPixels32, 8, 0x10000, 0);
    HNPoint pos{0x8000, 0x8000};
    HNColor2 out;
    HNBlitter_blit4BSmooth(&b, &pos, 1, &out);
    EXPECT_EQ(out.red, (2 * 200 + 2 * 80) / 8);
    EXPECT_EQ(out.green, (2 * 100 + 2 * 80) / 8);
    // Blue keeps seven bits: (40 >> 1) and (80 >> 1) weighted, then back to eight bits.
    EXPECT_EQ(out.blue, ((2 * 20 + 2 * 40) >> 2) & 255);
    EXPECT_EQ(out.alpha, 255);
    pos = HNPoint{0x8000, 0x8000};
    HNBlitter_blit4BSmoothAlpha(&b, &pos, 1, &out);
    EXPECT_EQ(out.blue, (2 * 40 + 2 * 80) / 8);
    EXPECT_EQ(out.alpha, 255);
    // The last column wraps to the first.
    pos = HNPoint{(1 << 16) + 0x8000, 0};
    HNBlitter_blit4BSmoothAlpha(&b, &pos, 1, &out);
    EXPECT_EQ(out.red, (4 * 200) / 8);
    EXPECT_EQ(out.green, (4 * 100) / 8);
}

TEST(Blitter, BoxFilterAveragesTheFootprint)
{
    // A 4 x 4 bitmap whose red is 16 * x + y; a step of 4 pixels averages 4 x 2 pixels.
    uint8_t px[4 * 16];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = px + (y * 4 + x) * 4;
            p[0] = uint8_t(16 * x + y), p[1] = 0, p[2] = 0, p[3] = uint8_t(x == 0 ? 0 : 255);
        }
    HNBlitter b{4 << 16, 0, px, nullptr, 16, 4, 4};
    HNPoint pos{0, 1 << 16};
    HNColor2 out;
    HNBlitter_blit4BSmoothBest(&b, &pos, 1, &out);
    // Columns 0-3, rows 1-2: red sums to 2 * (0 + 16 + 32 + 48) + 4 * (1 + 2) = 204; / 8.
    EXPECT_EQ(out.red, 204 / 8);
    EXPECT_EQ(out.alpha, 255);
    pos = HNPoint{0, 1 << 16};
    HNBlitter_blit4BSmoothAlphaBest(&b, &pos, 1, &out);
    EXPECT_EQ(out.alpha, (6 * 255) / 8);
    // A plain step uses the 2 x 2 coverage weights, clamped at the last column.
    HNBlitter unit{0x10000, 0, px, nullptr, 16, 4, 4};
    pos = HNPoint{3 << 16, 0};
    HNBlitter_blit4BSmoothBest(&unit, &pos, 1, &out);
    EXPECT_EQ(out.red, (((8 * 48) >> 1) >> 2));
}

using BlitFast = RasterFixture;

TEST_F(BlitFast, CanvasMembersPerFormat)
{
    HNBlitter b = blitter(kPixels32, 8, 0x10000, 0);
    struct Case {
        uint8_t format;
        uint32_t first, second; // pixels of row 1: (0, 0, 40) and (80, 80, 80)
    } cases[] = {{kHNPixelFormatA8R8G8B8, 0xFF000028, 0xFF505050},
        {kHNPixelFormatR8G8B8A8BE, 0xFF280000, 0xFF505050}, {kHNPixelFormatR5G6B5, 0x0005, 0x528A}};
    for (const Case& c : cases) {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, 4, 1, c.format);
        HNPoint pos{0, 1 << 16};
        raster->ops->blit4BFast(&b, &pos, 2, static_cast<uint8_t*>(canvas.pixels), 1);
        auto at = [&](int i) {
            if (raster->ops->bytesPerPixel == 2)
                return uint32_t(px[i * 2] | px[i * 2 + 1] << 8);
            return uint32_t(px[i * 4] | px[i * 4 + 1] << 8 | px[i * 4 + 2] << 16
                | uint32_t(px[i * 4 + 3]) << 24);
        };
        EXPECT_EQ(at(0), 0u) << int(c.format);
        EXPECT_EQ(at(1), c.first) << int(c.format);
        EXPECT_EQ(at(2), c.second) << int(c.format);
        EXPECT_EQ(at(3), 0u) << int(c.format);
    }
}
