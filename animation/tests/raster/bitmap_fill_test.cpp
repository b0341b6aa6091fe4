// Bitmap fills: clipped fills extend their edge pixels, repeated fills wrap in both directions,
// smoothing follows fill type, quality and scale, colour transforms choose their maps, and
// fills that cannot be made show opaque blue. Pixels are computed by hand from small bitmaps.
#include <vector>

#include "HNBitmapFill.h"
#include "HNBitmapPixels.h"
#include "raster_fixture.h"

namespace {

constexpr int32_t kOne = 0x10000;

// A 32-bit bitmap whose pixel (x, y) has red `reds[y * w + x]`, green 0, blue y, alpha 255.
struct Bitmap32 {
    Bitmap32(int w, int h, std::vector<int> reds)
    {
        for (int i = 0; i < w * h; ++i)
            bytes.insert(bytes.end(), {uint8_t(reds[size_t(i)]), 0, uint8_t(i / w), 255});
        px.bitmapType = kHNBitmapTypeOpaque32;
        px.encodedData = bytes.data();
        px.encodedLength = uint32_t(bytes.size());
        px.decoded = HNDecodedBitmap{
            uint16_t(w), uint16_t(h), kHNBitmap32, uint32_t(w * 4), 0, nullptr, bytes.data()};
    }
    std::vector<uint8_t> bytes;
    HNBitmapPixels px{};
};

} // namespace

class BitmapFills : public RasterFixture {
protected:
    // A fill of `bm` placed by `bitmapMatrix` (bitmap pixels to twips); one twip is one device
    // pixel at every quality.
    HNFillStyle* make(
        HNBitmapPixels* bm, uint8_t type, YLMatrix bitmapMatrix, const YLCxform* cx = nullptr)
    {
        HNFillStyle* s = HNFillStyleList_addFillStyle(&list, heap, raster, 1);
        YLMatrix shape{kOne << raster->qualityShift, 0, 0, kOne << raster->qualityShift, 0, 0};
        HNFillStyle_makeBitmap(s, type, bm, &bitmapMatrix, &shape, cx);
        return s;
    }
    std::vector<int> reds(HNFillStyle* s, int32_t y, int32_t x0, int32_t x1)
    {
        raster->pixelRow = y;
        std::vector<HNColor2> buf(size_t(x1 - x0), HNColor2{7, 7, 7, 7});
        s->mixLineBuf(s, x0, x1, buf.data());
        std::vector<int> out;
        for (const HNColor2& c : buf)
            out.push_back(c.red);
        return out;
    }
    void TearDown() override
    {
        HNFillStyleList_free(&list);
        RasterFixture::TearDown();
    }
    HNFillStyle* list = nullptr;
};

TEST_F(BitmapFills, ClippedFillsExtendTheirEdgePixels)
{
    Bitmap32 bm(4, 2, {10, 20, 30, 40, 50, 60, 70, 80});
    HNFillStyle* s = make(&bm.px, kHNBitmapFillClip, {kOne, 0, 0, kOne, 2, 1});
    ASSERT_EQ(s->kind, kHNFillBitmap);
    EXPECT_EQ(s->translucent, 0);
    EXPECT_EQ(reds(s, 0, 0, 9), (std::vector<int>{10, 10, 10, 20, 30, 40, 40, 40, 40}));
    EXPECT_EQ(reds(s, 1, 0, 9), (std::vector<int>{10, 10, 10, 20, 30, 40, 40, 40, 40}));
    EXPECT_EQ(reds(s, 2, 0, 9), (std::vector<int>{50, 50, 50, 60, 70, 80, 80, 80, 80}));
    EXPECT_EQ(reds(s, 40, 3, 5), (std::vector<int>{60, 70}));
    EXPECT_EQ(bm.px.refCount, 1);
    HNFillStyleList_free(&list);
    EXPECT_EQ(bm.px.refCount, 0);
}

TEST_F(BitmapFills, RepeatedFillsWrapBothWays)
{
    Bitmap32 bm(4, 2, {10, 20, 30, 40, 50, 60, 70, 80});
    HNFillStyle* s = make(&bm.px, kHNBitmapFillRepeat, {kOne, 0, 0, kOne, 1, 0});
    EXPECT_EQ(reds(s, 0, 0, 10), (std::vector<int>{40, 10, 20, 30, 40, 10, 20, 30, 40, 10}));
    EXPECT_EQ(reds(s, 3, 0, 2), (std::vector<int>{80, 50}));
    EXPECT_EQ(reds(s, -1, 0, 2), (std::vector<int>{80, 50}));
    // Mirrored: u starts at 0 and steps by -1: column 0, then 3, 2, 1, 0, 3.
    HNFillStyle* m = make(&bm.px, kHNBitmapFillRepeat, {-kOne, 0, 0, kOne, 0, 0});
    EXPECT_EQ(reds(m, 0, 0, 6), (std::vector<int>{10, 40, 30, 20, 10, 40}));
    // Rotated a quarter turn: pixel (x, y) reads column y, row -x, both wrapped.
    HNFillStyle* r = make(&bm.px, kHNBitmapFillRepeat, {0, kOne, -kOne, 0, 0, 0});
    EXPECT_EQ(reds(r, -1, 0, 4), (std::vector<int>{40, 80, 40, 80}));
    EXPECT_EQ(reds(r, -2, 0, 2), (std::vector<int>{30, 70}));
}

TEST_F(BitmapFills, SmoothingFollowsTypeQualityAndScale)
{
    // 2 x 2, red 0 | 160 in both rows, drawn twice as wide: pixel 1 sits half way.
    Bitmap32 bm(2, 2, {0, 160, 0, 160});
    struct Case {
        int8_t quality;
        uint8_t type;
        int32_t scale;
        std::vector<int> want;
    };
    const Case cases[] = {
        {kHNQualityHigh, kHNBitmapFillClip, 2 * kOne, {0, 80, 160, 160}},
        {kHNQualityBest, kHNBitmapFillClip, 2 * kOne, {0, 80, 160, 160}},
        {kHNQualityHigh, kHNBitmapFillClipHard, 2 * kOne, {0, 0, 160, 160}},
        {kHNQualityLow, kHNBitmapFillClip, 2 * kOne, {0, 0, 160, 160}},
        {kHNQualityHigh, kHNBitmapFillClip, kOne, {0, 160, 160, 160}},
        // Repeated and smoothed: the column right of the last one is column 0.
        {kHNQualityHigh, kHNBitmapFillRepeat, 2 * kOne, {0, 80, 160, 80}},
    };
    for (const Case& c : cases) {
        HNRaster_setQuality(raster, c.quality);
        HNFillStyle* s = make(&bm.px, c.type, {c.scale, 0, 0, kOne, 0, 0});
        EXPECT_EQ(reds(s, 0, 0, 4), c.want) << int(c.quality) << " " << int(c.type);
    }
}

TEST_F(BitmapFills, ColourTransformsPickTheirMaps)
{
    Bitmap32 bm(1, 1, {200});
    auto data = [](HNFillStyle* s) { return static_cast<HNFillStyleDataBitmap*>(s->data); };
    // Alpha only, half: a map of kind 1 and a translucent style; the colour halves.
    YLCxform half{1, 256, 256, 256, 128, 0, 0, 0, 0};
    HNFillStyle* s = make(&bm.px, kHNBitmapFillClip, {kOne, 0, 0, kOne, 0, 0}, &half);
    ASSERT_EQ(s->kind, kHNFillBitmap);
    ASSERT_NE(data(s)->colourMap, nullptr);
    EXPECT_EQ(data(s)->colourMap->mapKind, kHNColorMapAlpha);
    EXPECT_EQ(s->translucent, 1);
    raster->pixelRow = 0;
    HNColor2 c{};
    HNFillStyle_fillLineBufBitmap(s, 0, 1, &c);
    EXPECT_EQ(c.red, 100);
    EXPECT_EQ(c.alpha, 127);
    // No alpha left: a transparent solid that adds to no span.
    YLCxform none{1, 256, 256, 256, 0, 0, 0, 0, 0};
    s = make(&bm.px, kHNBitmapFillClip, {kOne, 0, 0, kOne, 0, 0}, &none);
    EXPECT_EQ(s->kind, kHNFillSolid);
    EXPECT_EQ(s->colour.alpha, 0);
    EXPECT_FALSE(HNFillStyle_contributes(s));
    // A red add term on an opaque bitmap: an opaque map, kind 0.
    YLCxform redder{2, 256, 256, 256, 256, 20, 0, 0, 0};
    s = make(&bm.px, kHNBitmapFillClip, {kOne, 0, 0, kOne, 0, 0}, &redder);
    ASSERT_NE(data(s)->colourMap, nullptr);
    EXPECT_EQ(data(s)->colourMap->mapKind, kHNColorMapOpaque);
    EXPECT_EQ(s->translucent, 0);
    HNFillStyle_fillLineBufBitmap(s, 0, 1, &c);
    EXPECT_EQ(c.red, 220);
}

TEST_F(BitmapFills, FillsThatCannotBeMadeShowBlue)
{
    Bitmap32 bm(2, 2, {1, 2, 3, 4});
    HNFillStyle* zero = make(&bm.px, kHNBitmapFillClip, {0, 0, 0, 0, 5, 5});
    HNBitmapPixels empty{};
    empty.bitmapType = kHNBitmapTypeEmpty;
    HNFillStyle* undecoded = make(&empty, kHNBitmapFillClip, {kOne, 0, 0, kOne, 0, 0});
    for (HNFillStyle* s : {zero, undecoded}) {
        EXPECT_EQ(s->kind, kHNFillSolid);
        EXPECT_EQ(s->colour.blue, 255);
        EXPECT_EQ(s->colour.red, 0);
        EXPECT_EQ(s->colour.alpha, 255);
    }
    EXPECT_EQ(bm.px.refCount, 0);
}

TEST_F(BitmapFills, DecodedOnFirstUseThroughTheHook)
{
    struct Owner {
        Bitmap32 source{1, 1, {99}};
        int calls = 0;
    } owner;
    HNBitmapPixels lazy{};
    lazy.bitmapType = kHNBitmapTypeOpaque32;
    lazy.owner = &owner;
    lazy.decodeHook = [](HNBitmapPixels* self) {
        auto* o = static_cast<Owner*>(self->owner);
        ++o->calls;
        self->decoded = o->source.px.decoded;
    };
    HNFillStyle* s = make(&lazy, kHNBitmapFillClip, {kOne, 0, 0, kOne, 0, 0});
    make(&lazy, kHNBitmapFillClip, {kOne, 0, 0, kOne, 0, 0});
    EXPECT_EQ(owner.calls, 1);
    EXPECT_EQ(lazy.refCount, 2);
    EXPECT_EQ(reds(s, 0, 0, 2), (std::vector<int>{99, 99}));
}

TEST_F(BitmapFills, DrawnThroughAPassInEachCanvasFormat)
{
    // RGB565 bitmap 3 x 2 drawn clipped and unscaled at (1, 0) over a 6 x 3 canvas: the 16-bit
    // canvas copies the words; the 32-bit canvas widens them.
    std::vector<uint8_t> words
        = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x10, 0x84};
    HNBitmapPixels bm{};
    bm.bitmapType = kHNBitmapTypeRaw565;
    bm.decoded = HNDecodedBitmap{3, 2, kHNBitmapRGB565, 6, 0, nullptr, words.data()};
    auto word = [&](int x, int y) {
        return uint16_t(words[size_t(y * 6 + x * 2)] | words[size_t(y * 6 + x * 2 + 1)] << 8);
    };
    for (uint8_t format : {kHNPixelFormatR5G6B5, kHNPixelFormatA8R8G8B8}) {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, 6, 3, format);
        raster->canvas = &canvas;
        HNFillStyleList_free(&list);
        HNFillStyle* s = make(&bm, kHNBitmapFillClip, {kOne, 0, 0, kOne, 1, 0});
        if (format == kHNPixelFormatR5G6B5) {
            EXPECT_EQ(s->drawLine, HNFillStyle_drawLineFastBitmap);
        }
        HNEdge* edges = nullptr;
        YLRect r{0, 0, 6, 3};
        HNEdgeList_addRect(&edges, &r, nullptr, s, heap);
        HNRaster_begin(raster, &canvas, nullptr, 0);
        HNRaster_addEdgesStyles(raster, edges, list, nullptr);
        HNRaster_end(raster);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x) {
                uint16_t w = word(std::clamp(x - 1, 0, 2), std::min(y, 1));
                if (format == kHNPixelFormatR5G6B5) {
                    const uint8_t* p = px.data() + size_t(y * 12 + x * 2);
                    EXPECT_EQ(uint16_t(p[0] | p[1] << 8), w) << x << "," << y;
                } else {
                    const uint8_t* p = px.data() + size_t(y * 24 + x * 4);
                    uint32_t r5 = w >> 11, g6 = (w >> 5) & 63, b5 = w & 31;
                    EXPECT_EQ(p[2], (r5 << 3) | (r5 >> 2)) << x << "," << y;
                    EXPECT_EQ(p[1], (g6 << 2) | (g6 >> 4)) << x << "," << y;
                    EXPECT_EQ(p[0], (b5 << 3) | (b5 >> 2)) << x << "," << y;
                    EXPECT_EQ(p[3], 255);
                }
            }
        HNEdgeList_free(&edges);
    }
}
