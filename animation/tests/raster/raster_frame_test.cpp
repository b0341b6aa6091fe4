// The raster frame: quality levels, format selection, the pass clip and the per-format
// pixel operations, checked byte for byte against hand-computed pixels.
#include <algorithm>

#include "raster_fixture.h"

namespace {

// Builds the word from bytes, lowest first, so the expected values hold whatever the host's byte
// order. `index` counts pixels, so a caller in a later row adds the row's offset itself. The casts
// come before the shifts because a top byte of 0x80 or more shifted by 24 would overflow an int.
uint32_t le32(const std::vector<uint8_t>& px, size_t index)
{
    const uint8_t* p = px.data() + index * 4;
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& px, size_t index)
{
    return uint16_t(px[index * 2] | px[index * 2 + 1] << 8);
}
// Inverse of le32: 0x80FF4000 is laid down as the bytes 00 40 FF 80.
void put32(std::vector<uint8_t>& px, size_t index, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        px[index * 4 + i] = uint8_t(v >> (8 * i));
}
void put16(std::vector<uint8_t>& px, size_t index, uint16_t v)
{
    px[index * 2] = uint8_t(v);
    px[index * 2 + 1] = uint8_t(v >> 8);
}

} // namespace

using RasterFrame = RasterFixture;

// The level sets the sub-pixel shift up to 2. Levels 3 and 5 keep that shift and differ from 2
// only in bestQuality, and level 0 alone samples bitmaps with the nearest filter.
TEST_F(RasterFrame, QualityLevels)
{
    struct Case {
        int8_t level;
        int8_t shift;
        uint8_t best;
        uint32_t filter;
    } cases[] = {{0, 0, 0, kHNGLNearest}, {1, 1, 0, kHNGLLinear}, {2, 2, 0, kHNGLLinear},
        {3, 2, 1, kHNGLLinear}, {5, 2, 1, kHNGLLinear}};
    for (const Case& c : cases) {
        HNRaster_setQuality(raster, c.level);
        EXPECT_EQ(raster->qualityShift, c.shift) << int(c.level);
        EXPECT_EQ(raster->bestQuality, c.best) << int(c.level);
        EXPECT_EQ(raster->bitmapTextureFilter, c.filter) << int(c.level);
    }
    // These hold after all five quality changes, so none of them depends on the level.
    EXPECT_EQ(raster->bitmapDrawQuality, -1);
    EXPECT_EQ(raster->configuredTextureSize, 256);
    EXPECT_EQ(raster->squares[255], 65025);
    // 257 * 257 is 66049, past what 16 bits hold, so the table stops at 65535; 255 * 255 = 65025
    // still fits.
    EXPECT_EQ(raster->squares[257], 65535);
    // No pass has begun yet, so the scissor still carries the empty marker.
    EXPECT_EQ(raster->glScissor.xmin, kYLRectEmpty);
}

// Codes 0 and 7 have no table of their own here and fall back to the 16-bit one.
TEST_F(RasterFrame, FormatSelection)
{
    struct Case {
        uint8_t code;
        const HNRasterOps* ops;
    } cases[] = {{1, &HNRasterOps_R5G6B5}, {0, &HNRasterOps_R5G6B5}, {7, &HNRasterOps_R5G6B5},
        {12, &HNRasterOps_A8R8G8B8}, {18, &HNRasterOps_R8G8B8A8BE}};
    for (const Case& c : cases) {
        HNRaster_setPixelFormat(raster, c.code);
        EXPECT_EQ(raster->ops, c.ops) << int(c.code);
    }
    // The GL surface leaves the software table alone.
    HNRaster_setPixelFormat(raster, kHNPixelFormatGL);
    // The last case of the loop was code 18, so its table must still be in place. Falling back to
    // the 16-bit table, as codes 0 and 7 do, would fail here.
    EXPECT_EQ(raster->ops, &HNRasterOps_R8G8B8A8BE);
    EXPECT_EQ(HNRasterOps_R5G6B5.bytesPerPixel, 2);
    EXPECT_EQ(HNRasterOps_A8R8G8B8.bytesPerPixel, 4);
}

// The clip is handed over in pixels and kept in sub-pixels, so at quality 1 each bound doubles.
TEST_F(RasterFrame, PassClipAndBuckets)
{
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 320, 240, kHNPixelFormatR5G6B5);
    HNRaster_setQuality(raster, 1);
    YLRect clip{0, 0, 100, 50};
    HNRaster_begin(raster, &canvas, &clip, 0);
    EXPECT_EQ(raster->clipXMin, 0);
    EXPECT_EQ(raster->clipYMin, 0);
    EXPECT_EQ(raster->clipXMax, 200);
    EXPECT_EQ(raster->clipYMax, 100);
    // One bucket for each sub-pixel row of the clip and one more: 50 rows * 2 + 1 = 101.
    EXPECT_EQ(raster->bucketCount, 101);
    HNRaster_end(raster);

    // A clip beyond the canvas leaves the canvas rectangle cut to it; one that misses it
    // leaves nothing to draw.
    YLRect wide{300, 200, 400, 300};
    HNRaster_begin(raster, &canvas, &wide, 0);
    // The left bound stays at 300 * 2 = 600, while the right one is cut from 400 to the canvas
    // width, 320 * 2 = 640.
    EXPECT_EQ(raster->clipXMin, 600);
    EXPECT_EQ(raster->clipXMax, 640);
    YLRect away{400, 300, 500, 400};
    HNRaster_begin(raster, &canvas, &away, 0);
    // Only the extents are checked: a missed canvas must give a zero size, not a negative one, and
    // where the empty rectangle lies does not matter.
    EXPECT_EQ(raster->clipXMax - raster->clipXMin, 0);
    EXPECT_EQ(raster->clipYMax - raster->clipYMin, 0);
    // No rectangle: the whole canvas; the bucket array keeps its larger capacity.
    HNRaster_begin(raster, &canvas, nullptr, 0);
    EXPECT_EQ(raster->clipYMax, 480);
    EXPECT_EQ(raster->bucketCount, 481);
    HNRaster_begin(raster, &canvas, &clip, 0);
    // This clip needs only 101 buckets, but the count stays at the largest size reached, 240 * 2 +
    // 1 = 481.
    EXPECT_EQ(raster->bucketCount, 481);

    // A flush of a pass without edges keeps its state.
    raster->layerCounter = 5 << 16;
    HNRaster_flush(raster);
    EXPECT_EQ(raster->layerCounter, 5 << 16);
    // Setting the flag by hand makes the flush take its full path although no edge was added. It
    // then clears both the layer counter and the flag.
    raster->hasEdges = 1;
    HNRaster_flush(raster);
    EXPECT_EQ(raster->layerCounter, 0);
    EXPECT_EQ(raster->hasEdges, 0);
    HNRaster_end(raster);
}

// Flag 0 forces alpha to 255 in the 32-bit formats. Flag 1 stores the colour's own alpha in
// A8R8G8B8, where alpha 0 gives a zero word, and gives a zero word in R8G8B8A8BE. The 16-bit
// format ignores the flag.
TEST_F(RasterFrame, FillRectPerFormat)
{
    struct Case {
        uint8_t format;
        HNColor colour;
        int32_t flag;
        // The word as le16 or le32 reads it. For 5-6-5, red 0xFF gives 0xF800, green 0x80 gives
        // 0x0400 and blue 0x08 gives 1, together 0xFC01.
        uint32_t expect;
    } cases[] = {
        {kHNPixelFormatR5G6B5, {0xFF, 0x80, 0x08, 0x10}, 0, 0xFC01},
        {kHNPixelFormatR5G6B5, {0xFF, 0x80, 0x08, 0x10}, 1, 0xFC01},
        {kHNPixelFormatA8R8G8B8, {0x11, 0x22, 0x33, 0x44}, 0, 0xFF112233},
        {kHNPixelFormatA8R8G8B8, {0x11, 0x22, 0x33, 0x44}, 1, 0x44112233},
        {kHNPixelFormatA8R8G8B8, {0x11, 0x22, 0x33, 0x00}, 1, 0},
        {kHNPixelFormatA8R8G8B8, {0x11, 0x22, 0x33, 0xFF}, 1, 0xFF112233},
        {kHNPixelFormatR8G8B8A8BE, {0x11, 0x22, 0x33, 0x44}, 0, 0xFF332211},
        {kHNPixelFormatR8G8B8A8BE, {0x11, 0x22, 0x33, 0xFF}, 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, 7, 5, c.format);
        if (c.flag == 1 && c.expect == 0)
            std::fill(px.begin(), px.end(), 0xAB); // show that zero was written
        // The right and bottom bounds are exclusive: columns 1 to 5 and rows 1 to 3 are filled,
        // leaving a one-pixel border on all sides to catch overruns.
        YLRect rect{1, 1, 6, 4};
        raster->ops->fillRect(&canvas, &rect, &c.colour, c.flag);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                bool inside = x >= 1 && x < 6 && y >= 1 && y < 4;
                // bind leaves no padding between rows, so a pixel's index is simply row times
                // width plus column.
                size_t i = size_t(y) * 7 + x;
                uint32_t got = raster->ops->bytesPerPixel == 2 ? le16(px, i) : le32(px, i);
                uint32_t outside = c.flag == 1 && c.expect == 0
                    ? (raster->ops->bytesPerPixel == 2 ? 0xABABu : 0xABABABABu)
                    : 0u;
                ASSERT_EQ(got, inside ? c.expect : outside)
                    << "format " << int(c.format) << " flag " << c.flag << " at " << x << "," << y;
            }
    }
}

TEST_F(RasterFrame, ThirtyTwoBitPixelsPremultiplyOnReadAndStraightenOnWrite)
{
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 4, 1, kHNPixelFormatA8R8G8B8);
    // Reads and writes of runs go to the raster's current canvas and row, so this must come before
    // them.
    pointAt(&canvas, 0);
    put32(px, 0, 0x80FF4000); // straight (255, 64, 0) at alpha 128
    put32(px, 1, 0xFF102030);
    put32(px, 2, 0x00FF0000); // transparent with colour bits
    HNColor2 buf[3];
    raster->ops->getBackground(raster, 0, 3, buf);
    // Premultiplying is c * (alpha + 1) >> 8, so red 255 at alpha 128 reads as 128 and green 64 as
    // 32.
    EXPECT_EQ(buf[0].red, (255 * 129) >> 8);
    EXPECT_EQ(buf[0].green, (64 * 129) >> 8);
    EXPECT_EQ(buf[0].alpha, 128);
    EXPECT_EQ(buf[1].blue, 0x30);
    EXPECT_EQ(buf[2].red, 0);

    // Premultiplied colours. The blue of 200 exceeds its alpha of 128 on purpose, to reach the
    // upper limit when it is straightened.
    HNColor2 out[3] = {{64, 32, 200, 128}, {1, 2, 3, 255}, {9, 9, 9, 0}};
    // The end column is exclusive and the buffer starts at the first column, so out[0] lands on
    // pixel 1.
    raster->ops->drawLineBuf(raster, 1, 4, out);
    // 64 * 256 / 128 = 128; 32 -> 64; 200 * 256 / 128 = 400 held at 255.
    EXPECT_EQ(le32(px, 1), 0x808040FFu);
    EXPECT_EQ(le32(px, 2), 0xFF010203u);
    // Alpha 0 stores a zero word and drops the colour 9; there is no alpha to divide by.
    EXPECT_EQ(le32(px, 3), 0u);

    // The other 32-bit format puts red in the low byte.
    std::vector<uint8_t> be;
    // Binding also switches raster->ops to the new canvas's format, so the calls below use the
    // other layout.
    HNCanvas beCanvas = bind(be, 2, 1, kHNPixelFormatR8G8B8A8BE);
    pointAt(&beCanvas, 0);
    raster->ops->drawLineBuf(raster, 0, 2, out);
    EXPECT_EQ(be[0], 128);
    EXPECT_EQ(be[1], 64);
    EXPECT_EQ(be[2], 255);
    EXPECT_EQ(be[3], 128);
    EXPECT_EQ(le32(be, 1), 0xFF030201u);
    HNColor2 back[2];
    raster->ops->getBackground(raster, 0, 2, back);
    EXPECT_EQ(back[1].red, 1);
    EXPECT_EQ(back[1].blue, 3);
}

TEST_F(RasterFrame, ThirtyTwoBitRunsMixingOpaqueAndTranslucentPixels)
{
    // Long runs from every start, where opaque, translucent and transparent pixels mix in every
    // position: each pixel read and written by the per-pixel rules above, in both layouts.
    constexpr int kN = 37;
    // Holds the special alphas 0 and 255 and their neighbours 1 and 254, with opaque runs of
    // different lengths between them.
    const uint8_t alphas[] = {255, 255, 255, 128, 255, 0, 255, 255, 1, 255, 255, 255, 255, 254};
    for (uint8_t format : {kHNPixelFormatA8R8G8B8, kHNPixelFormatR8G8B8A8BE}) {
        const bool redHigh = format == kHNPixelFormatA8R8G8B8;
        for (int start = 0; start < 4; ++start) {
            std::vector<uint8_t> px;
            HNCanvas canvas = bind(px, kN, 1, format);
            pointAt(&canvas, 0);
            uint32_t r[kN], g[kN], b[kN], a[kN];
            for (int i = 0; i < kN; ++i) {
                // A step of 5 shares no factor with 14, so 14 successive pixels meet every entry
                // once, and 37 pixels go round more than twice. `start` shifts the pattern as well
                // as the first column.
                a[i] = alphas[(i * 5 + start) % 14];
                r[i] = uint32_t(i * 7 + 3) & 0xFF;
                g[i] = uint32_t(255 - i * 3);
                b[i] = uint32_t(i * 11) & 0xFF;
                const uint32_t word = redHigh ? (a[i] << 24 | r[i] << 16 | g[i] << 8 | b[i])
                                              : (a[i] << 24 | b[i] << 16 | g[i] << 8 | r[i]);
                put32(px, size_t(i), word);
            }
            HNColor2 buf[kN];
            raster->ops->getBackground(raster, start, kN, buf);
            for (int i = start; i < kN; ++i) {
                // Model of the read: opaque colours pass unchanged and transparent ones become 0.
                // At alpha 1, a colour of 255 gives 255 * 2 >> 8 = 1.
                auto pre = [&](uint32_t c) {
                    return a[i] == 255 ? c : a[i] == 0 ? 0u : (c * (a[i] + 1)) >> 8;
                };
                const HNColor2& c = buf[i - start];
                ASSERT_TRUE(c.red == pre(r[i]) && c.green == pre(g[i]) && c.blue == pre(b[i])
                    && c.alpha == (a[i] == 0 ? 0 : a[i]))
                    << "format " << int(format) << " from " << start << " read at " << i;
            }
            // Written back: premultiplied colours of the same alphas, straightened.
            HNColor2 out[kN];
            // Dividing by 255 keeps each colour at or below its alpha, as premultiplied colours
            // must be.
            for (int i = start; i < kN; ++i)
                out[i - start] = HNColor2{uint16_t(r[i] * a[i] / 255), uint16_t(g[i] * a[i] / 255),
                    uint16_t(b[i] * a[i] / 255), uint16_t(a[i])};
            raster->ops->drawLineBuf(raster, start, kN, out);
            for (int i = start; i < kN; ++i) {
                const HNColor2& c = out[i - start];
                // Straightening can still pass 255: colour 255 at alpha 254 is premultiplied to
                // 254, and 254 * 256 / 254 = 256, hence the limit. It divides by alpha, so it is
                // called only where alpha is not 0.
                auto straight
                    = [&](uint32_t v) { return a[i] == 255 ? v : std::min(255u, v * 256 / a[i]); };
                uint32_t want = 0;
                if (a[i] != 0) {
                    const uint32_t sr = straight(c.red), sg = straight(c.green),
                                   sb = straight(c.blue);
                    want = redHigh ? (a[i] << 24 | sr << 16 | sg << 8 | sb)
                                   : (a[i] << 24 | sb << 16 | sg << 8 | sr);
                }
                ASSERT_EQ(le32(px, size_t(i)), want)
                    << "format " << int(format) << " from " << start << " written at " << i;
            }
        }
    }
}

// Colours are premultiplied, and a blend is the source plus the background times (256 - source
// alpha) >> 8.
TEST_F(RasterFrame, DrawPixelBlends)
{
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 4, 1, kHNPixelFormatA8R8G8B8);
    pointAt(&canvas, 0);
    put32(px, 0, 0xFF204060);
    put32(px, 1, 0xFF204060);
    put32(px, 2, 0x00FF0000);
    put32(px, 3, 0xFF000000);
    HNColor2 opaque{1, 2, 3, 255}, nothing{0, 0, 0, 0}, half{64, 0, 0, 128};
    raster->ops->drawPixel(raster, 0, &opaque);
    EXPECT_EQ(le32(px, 0), 0xFF010203u);
    raster->ops->drawPixel(raster, 1, &nothing);
    // With source alpha 0 the background is scaled by 256 / 256, so it comes back unchanged.
    EXPECT_EQ(le32(px, 1), 0xFF204060u);
    raster->ops->drawPixel(raster, 2, &nothing); // result alpha 0 stores the word 0
    EXPECT_EQ(le32(px, 2), 0u);
    raster->ops->drawPixel(raster, 3, &half);
    // Over opaque black: red 64, alpha 128 + (255 * 128 >> 8) = 255.
    EXPECT_EQ(le32(px, 3), 0xFF400000u);

    std::vector<uint8_t> px16;
    HNCanvas c16 = bind(px16, 2, 1, kHNPixelFormatR5G6B5);
    pointAt(&c16, 0);
    put16(px16, 0, 0xFFFF);
    // A plain shift would widen all three channels to 128; 132 and 130 show that the low bits are
    // filled too.
    put16(px16, 1, 0x8410); // widens to (132, 130, 132)
    raster->ops->drawPixel(raster, 0, &half);
    // Over white: red 64 + (255 * 128 >> 8) = 191, green and blue 127.
    EXPECT_EQ(le16(px16, 0), uint16_t(((191 << 8) & 0xF800) | ((127 << 3) & 0x07E0) | (127 >> 3)));
    HNColor2 bg;
    raster->ops->getBackground(raster, 1, 2, &bg);
    EXPECT_EQ(bg.red, 132);
    EXPECT_EQ(bg.green, 130);
    EXPECT_EQ(bg.blue, 132);
    // The 16-bit format has no alpha, so its pixels read as opaque.
    EXPECT_EQ(bg.alpha, 255);
}

TEST_F(RasterFrame, SixteenBitRunsAtEveryAlignment)
{
    // Runs of every start and length, each compared with a plain per-pixel model.
    for (int32_t x0 = 0; x0 < 4; ++x0)
        for (int32_t n = 1; n <= 6; ++n) {
            std::vector<uint8_t> px;
            // The longest run ends before column 3 + 6 = 9, so columns past it stay in the row as
            // guards.
            HNCanvas canvas = bind(px, 12, 2, kHNPixelFormatR5G6B5);
            std::fill(px.begin(), px.end(), 0x5A);
            // Drawing in the second row leaves the first one to show a write that strays before
            // the row.
            pointAt(&canvas, 1);
            HNColor2 buf[6];
            // Neighbouring entries differ in colour, so a run shifted by one pixel is caught.
            for (int i = 0; i < 6; ++i)
                buf[i] = HNColor2{uint16_t(i * 40), uint16_t(255 - i * 30), uint16_t(i * 8), 255};
            raster->ops->drawLineBuf(raster, x0, x0 + n, buf);
            for (int32_t x = 0; x < 12; ++x) {
                uint16_t want = 0x5A5A;
                if (x >= x0 && x < x0 + n) {
                    const HNColor2& c = buf[x - x0];
                    want = uint16_t(
                        ((c.red << 8) & 0xF800) | ((c.green << 3) & 0x07E0) | (c.blue >> 3));
                }
                ASSERT_EQ(le16(px, 12 + size_t(x)), want) << x0 << "+" << n << " at " << x;
                ASSERT_EQ(le16(px, size_t(x)), 0x5A5A);
            }
        }
}

TEST_F(RasterFrame, GradientBufferServesGLOnlyAndStopsThePlayerWhenItCannotGrow)
{
    // Static because a lambda turned into a plain function pointer can capture nothing. The
    // separate assignment resets it each time the test runs.
    static int32_t stopCode;
    stopCode = 0;
    raster->stopPlayer = [](void*, int32_t code) { stopCode = code; };

    // Without GL there is no buffer, and nothing is allocated.
    EXPECT_EQ(HNRaster_getGradientBuf(raster, 1024), nullptr);
    EXPECT_EQ(raster->gradientBuf, nullptr);

    // The flag alone opens the buffer; no GL context is needed.
    raster->glActive = 1;
    uint8_t* first = HNRaster_getGradientBuf(raster, 1024);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(raster->gradientBufLength, 1024);
    first[1023] = 0x5A; // the whole length is usable
    // A smaller or equal request reuses the buffer; a larger one replaces it.
    EXPECT_EQ(HNRaster_getGradientBuf(raster, 512), first);
    EXPECT_EQ(HNRaster_getGradientBuf(raster, 1024), first);
    // From here `first` is stale and must not be used again.
    uint8_t* second = HNRaster_getGradientBuf(raster, 4096);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(raster->gradientBufLength, 4096);
    EXPECT_EQ(stopCode, 0);

    // More than the heap holds: the player is stopped for want of memory and the old buffer
    // stays the raster's (freed with it at the end).
    EXPECT_EQ(HNRaster_getGradientBuf(raster, int32_t(heapBuffer.size())), nullptr);
    EXPECT_EQ(stopCode, -13);
    EXPECT_EQ(raster->gradientBuf, second);
    // Pointer and length must stay a pair after a failure. If the length had grown alone, a later
    // request above 4096 would be handed the old, shorter buffer.
    EXPECT_EQ(raster->gradientBufLength, 4096);
}
