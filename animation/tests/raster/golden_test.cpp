// Larger scenes against golden images. A scene that no longer matches leaves its image and
// a difference image (changed pixels red over a faded copy) in the build folder's
// golden-diff/; HN_UPDATE_GOLDEN=1 rewrites the golden files after a deliberate change.

#include "golden.h"
#include "HNBitmapFill.h"
#include "HNBitmapPixels.h"
#include "HNShapeParser.h"
#include "HNStroker.h"
#include "raster_fixture.h"
#include "scene.h"
#include "swf_writer.h"

namespace {

// Canvas pixels as straight RGBA.
std::vector<uint8_t> toRgba(const std::vector<uint8_t>& px, int w, int h, uint8_t format)
{
    // Four output bytes per pixel whatever the source format, so one comparison serves every
    // canvas. An empty canvas gives an empty vector.
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        uint8_t* o = &out[size_t(i) * 4];
        // Stored as B, G, R, A in memory, so red and blue swap places.
        if (format == kHNPixelFormatA8R8G8B8) {
            const uint8_t* p = &px[size_t(i) * 4];
            o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3];
        } else if (format == kHNPixelFormatR8G8B8A8BE) {
            const uint8_t* p = &px[size_t(i) * 4];
            o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = p[3];
        } else {
            // Any other format is read as RGB565, two bytes per pixel with the low byte first.
            uint32_t v = px[size_t(i) * 2] | px[size_t(i) * 2 + 1] << 8;
            uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            // The top bits are repeated below so that full scale stays full scale: red 31 becomes
            // 248 | 7 = 255 and red 16 becomes 128 | 4 = 132. A plain shift would stop at 248. The
            // format has no alpha, so it reads as opaque.
            o[0] = uint8_t(r << 3 | r >> 2), o[1] = uint8_t(g << 2 | g >> 4);
            o[2] = uint8_t(b << 3 | b >> 2), o[3] = 255;
        }
    }
    return out;
}

} // namespace

class Golden : public RasterFixture {
protected:
    // Compares the canvas with its golden image, or rewrites it with HN_UPDATE_GOLDEN set.
    void check(const char* name, const std::vector<uint8_t>& px, int w, int h, uint8_t format)
    {
        checkGoldenImage(HN_GOLDEN_DIR, HN_GOLDEN_OUT, name, w, h, toRgba(px, w, h, format));
    }
};

TEST_F(Golden, BusySceneInEveryQualityAndFormat)
{
    // Quality varies on one format, then the format varies at quality 2, so a mismatch in a single
    // image points to one of the two.
    struct Case {
        const char* name;
        int8_t quality;
        uint8_t format;
    } cases[] = {
        {"scene_q0_argb", 0, kHNPixelFormatA8R8G8B8},
        {"scene_q1_argb", 1, kHNPixelFormatA8R8G8B8},
        {"scene_q2_argb", 2, kHNPixelFormatA8R8G8B8},
        {"scene_q2_rgb565", 2, kHNPixelFormatR5G6B5},
        {"scene_q2_rgba", 2, kHNPixelFormatR8G8B8A8BE},
    };
    const int w = 160, h = 120;
    for (const Case& c : cases) {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, w, h, c.format);
        HNRaster_setQuality(raster, c.quality);
        RasterScene scene;
        // The arguments are the same for each case, so the images differ only by quality and
        // format. The quality is set before the scene is built.
        scene.build(raster, heap, makeScene(40, w, h, 7));
        scene.draw(raster, &canvas);
        scene.free();
        check(c.name, px, w, h, c.format);
    }
    // Every scene has been freed by now, so a ramp still counted here means that some gradient
    // style was not released.
    EXPECT_EQ(raster->gradientCache.count, 0);
}

TEST_F(Golden, StrokesOfEveryJoinAndCap)
{
    const int w = 160, h = 120;
    // flags: caps and joins of each path; widths in twips.
    struct Path {
        uint16_t flags;
        int32_t width;
        bool curved;
        int32_t y;
    } paths[] = {
        {0x00, 160, false, 10},
        {0x10 | 0x40 | 0x100, 160, false, 30},
        {0x20 | 0x80 | 0x200, 160, false, 50},
        {0x00, 20, true, 70},
        {0x20, 80, true, 85},
        {0x10 | 0x80 | 0x200, 240, true, 100},
    };
    // The quality doubles as the sub-pixel shift here: 0 gives k = 1 and 2 gives k = 4.
    // Coordinates passed to the stroker are multiplied by k, while the width stays in twips.
    for (int8_t q : {0, 2}) {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, w, h, kHNPixelFormatA8R8G8B8);
        HNRaster_setQuality(raster, q);
        HNFillStyle* styles = nullptr;
        HNFillStyle* s = HNFillStyleList_addFillStyle(&styles, heap, raster, 1);
        s->colour = HNColor2{20, 40, 160, 255};
        HNFillStyle_makeSolid(s, nullptr);
        HNEdge* edges = nullptr;
        HNStroker st;
        // The stroker is given the address of the list head, so the edges it makes end up in this
        // variable, which is freed by hand below.
        HNStroker_initialize(&st, heap, &edges, q, 0);
        const int32_t k = 1 << q;
        for (const Path& p : paths) {
            HNStrokerStyle style{p.flags, 3, nullptr, p.width};
            HNStroker_begin(&st, &style, s);
            // A zig-zag (sharp and right angles) or a wave of quadratic curves.
            HNPoint pts[4] = {{10 * k, p.y * k}, {50 * k, (p.y + 8) * k}, {90 * k, p.y * k},
                {150 * k, (p.y + 4) * k}};
            for (int i = 0; i < 3; ++i) {
                HNCurve c;
                if (p.curved) {
                    // The control point lies midway in x and 14 pixels above the segment's start,
                    // so each of the three pieces bulges upwards and they meet at an angle.
                    HNPoint ctl{(pts[i].x + pts[i + 1].x) / 2, pts[i].y - 14 * k};
                    HNCurve_initialize(&c, &pts[i], &ctl, &pts[i + 1]);
                } else {
                    HNCurve_initializeLine(&c, &pts[i], &pts[i + 1]);
                }
                HNStroker_addCurve(&st, &c);
            }
            // Each path is ended on its own and left open, which gives it two caps and two inner
            // joins.
            HNStroker_end(&st);
        }
        YLRect box{2 * k, 2 * k, 157 * k, 117 * k};
        HNStroker_addRect(&st, &box, nullptr, s);
        HNRaster_begin(raster, &canvas, nullptr, 0);
        YLRect all{0, 0, w, h};
        HNColor white{255, 255, 255, 255};
        // The background goes straight to the canvas, in whole pixels without k, and before the
        // edges are added, so that the strokes land on top of it.
        raster->ops->fillRect(&canvas, &all, &white, 0);
        HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
        HNRaster_end(raster);
        check(q == 0 ? "strokes_q0" : "strokes_q2", px, w, h, kHNPixelFormatA8R8G8B8);
        // The edges refer to the styles, so they go first, and both go only after the pass has
        // ended.
        HNEdgeList_free(&edges);
        HNFillStyleList_free(&styles);
    }
}

namespace {

// A 16 x 16 test card: colour ramps with a dark grid, in premultiplied 32-bit pixels with an
// alpha hole in the middle, and the same card in RGB565.
struct TestCard {
    // Pixels are appended row by row, and the bitmap records are filled in last because growing
    // the vectors may move their data. The records point into this object's own vectors, so a
    // copied card would still refer to the first one's bytes.
    TestCard()
    {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                bool grid = x % 4 == 0 || y % 4 == 0;
                uint8_t r = grid ? 20 : uint8_t(x * 16), g = grid ? 20 : uint8_t(y * 16);
                uint8_t b = grid ? 60 : uint8_t(255 - x * 8);
                // The hole is the 4 x 4 block from 6 to 9 in both directions, with alpha 96.
                uint8_t a = (x >= 6 && x < 10 && y >= 6 && y < 10) ? 96 : 255;
                // Premultiplies by (a + 1) / 256: in the hole, red 96 becomes 96 * 97 >> 8 = 36.
                auto pm = [a](uint8_t c) { return uint8_t(a == 255 ? c : (c * (a + 1)) >> 8); };
                rgba.insert(rgba.end(), {pm(r), pm(g), pm(b), a});
                // Packed from the plain colours, so the 16-bit card has no hole and is opaque
                // throughout.
                uint16_t w = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
                words.insert(words.end(), {uint8_t(w), uint8_t(w >> 8)});
            }
        card32.bitmapType = kHNBitmapTypeAlpha32;
        // Row sizes in bytes: 16 pixels take 64 at 32 bits and 32 at 16 bits.
        card32.decoded = HNDecodedBitmap{16, 16, kHNBitmap32, 64, 1, nullptr, rgba.data()};
        card565.bitmapType = kHNBitmapTypeRaw565;
        card565.decoded = HNDecodedBitmap{16, 16, kHNBitmapRGB565, 32, 0, nullptr, words.data()};
    }
    std::vector<uint8_t> rgba, words;
    HNBitmapPixels card32{}, card565{};
};

} // namespace

TEST_F(Golden, BitmapFillsInEveryQualityAndFormat)
{
    struct Case {
        const char* name;
        int8_t quality;
        uint8_t format;
    } cases[] = {
        {"bitmaps_q0_argb", kHNQualityLow, kHNPixelFormatA8R8G8B8},
        {"bitmaps_q2_argb", kHNQualityHigh, kHNPixelFormatA8R8G8B8},
        {"bitmaps_q3_argb", kHNQualityBest, kHNPixelFormatA8R8G8B8},
        {"bitmaps_q2_rgb565", kHNQualityHigh, kHNPixelFormatR5G6B5},
    };
    const int w = 160, h = 120;
    TestCard card;
    for (const Case& c : cases) {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, w, h, c.format);
        HNRaster_setQuality(raster, c.quality);
        // The styles are made before HNRaster_begin receives the canvas, so it is set by hand
        // first.
        raster->canvas = &canvas;
        // Read back from the raster after the quality is set, so the scale follows the raster's
        // own shift and not the quality number.
        const int32_t k = 1 << raster->qualityShift;
        const YLMatrix shape{kOne * k, 0, 0, kOne * k, 0, 0};
        HNFillStyle* styles = nullptr;
        HNEdge* edges = nullptr;
        // Multipliers are in 1/256: colours are kept and alpha is scaled by 160 / 256 = 0.625,
        // despite the name.
        YLCxform half{1, 256, 256, 256, 160, 0, 0, 0, 0};
        // The matrices map card pixels to canvas pixels in 16.16 fixed point; the shape matrix
        // adds the factor k. In the first, 0x29920 is 2.598 = 3 cos 30° and 0x18000 is 1.5 = 3 sin
        // 30°.
        struct Fill {
            HNBitmapPixels* bitmap;
            uint8_t type;
            YLMatrix m;
            YLRect area; // pixels
            const YLCxform* cx;
        } fills[] = {
            // Rotated by 30 degrees and tripled, clipped, smoothed.
            {&card.card32, kHNBitmapFillClip, {0x29920, 0x18000, -0x18000, 0x29920, 40, 4},
                {4, 4, 76, 58}, nullptr},
            // One and a half times, repeated, unsmoothed, under a colour transform.
            {&card.card32, kHNBitmapFillRepeatHard, {0x18000, 0, 0, 0x18000, 84, 4},
                {84, 4, 156, 58}, &half},
            // Minified to 0.4 and mirrored, repeated and smoothed (box filter at the best).
            {&card.card565, kHNBitmapFillRepeat, {-0x6666, 0, 0, 0x6666, 40, 62}, {4, 62, 76, 116},
                nullptr},
            // Unscaled 16-bit card, clipped: the copy path on a 16-bit canvas.
            {&card.card565, kHNBitmapFillClip, {kOne, 0, 0, kOne, 110, 80}, {84, 62, 156, 116},
                nullptr},
        };
        uint32_t key = 1;
        for (const Fill& f : fills) {
            HNFillStyle* s = HNFillStyleList_addFillStyle(&styles, heap, raster, key++);
            HNFillStyle_makeBitmap(s, f.type, f.bitmap, &f.m, &shape, f.cx);
            // With k = 4 the first area, 4, 4 to 76, 58, becomes 16, 16 to 304, 232.
            YLRect r{f.area.xmin * k, f.area.ymin * k, f.area.xmax * k, f.area.ymax * k};
            HNEdgeList_addRect(&edges, &r, nullptr, s, heap);
        }
        HNRaster_begin(raster, &canvas, nullptr, 0);
        YLRect all{0, 0, w, h};
        HNColor grey{200, 200, 200, 255};
        raster->ops->fillRect(&canvas, &all, &grey, 0);
        HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
        HNRaster_end(raster);
        check(c.name, px, w, h, c.format);
        HNEdgeList_free(&edges);
        HNFillStyleList_free(&styles);
        // The card is shared by all the cases, so freeing the styles must give back every
        // reference they took.
        EXPECT_EQ(card.card32.refCount, 0);
        EXPECT_EQ(card.card565.refCount, 0);
    }
}

TEST_F(Golden, ParsedShapeWithEveryStyleKind)
{
    // One DefineShape4 body: a radial gradient, a bitmap and a solid fill, a wide line with
    // round joins and a thin one, straight and curved edges, a translucent square inside.
    SwfWriter s;
    s.u8(3);
    s.u8(0x12);
    // The gradient square of 32768 units shrinks to 4096 twips, centred on pixel (80, 60), which
    // gives a radius of about 102 pixels.
    s.matrix(kOne / 8, 1600, 1200);
    s.u8(0x03);
    // Each word packs a ratio and a colour: 0x80E04080 is ratio 128 with red 224, green 64 and
    // blue 128. Alpha follows separately.
    for (uint32_t rec : {0x00FFD040u, 0x80E04080u, 0xFF2040C0u}) {
        s.u8(uint8_t(rec >> 24));
        s.rgb(uint8_t(rec >> 16), uint8_t(rec >> 8), uint8_t(rec));
        s.u8(255);
    }
    // A repeating bitmap with id 7, which the lookup below must recognise. Each card pixel covers
    // 40 twips, or 2 canvas pixels.
    s.u8(0x40);
    s.u16(7);
    s.matrix(kOne * 40, 200, 200);
    s.u8(0x00);
    s.rgb(40, 160, 90);
    s.u8(200);
    s.u8(2);
    // 120 twips is a 6 pixel line; the zero flags after it select round caps and joins. The second
    // line has width 0.
    s.u16(120);
    s.u16(0x0000);
    s.rgb(30, 30, 30);
    s.u8(255);
    s.u16(0);
    s.u16(0x0000);
    s.rgb(250, 250, 250);
    s.u8(255);
    s.styleBits(2, 2);
    // 0x0B sets the position, the first fill and the line. The edges that follow are relative and
    // must add up to zero to close the outline: 1400 + 600 - 2000 across, 600 + 800 - 1400 down.
    s.change(0x0B, 200, 200, 1, 0, 1);
    s.line(1400, 0);
    s.curve(600, 0, 0, 600);
    s.line(0, 800);
    s.line(-2000, 0);
    s.line(0, -1400);
    s.change(0x0B, 600, 600, 3, 0, 2);
    s.line(600, 0);
    s.line(0, 600);
    s.curve(-600, 0, 0, -600);
    s.change(0x03, 1800, 1700, 2, 0, 0);
    s.line(1000, 0);
    s.line(0, 500);
    s.line(-1000, 0);
    s.line(0, -500);
    s.end();

    TestCard card;
    const int w = 160, h = 120;
    for (int8_t q : {kHNQualityLow, kHNQualityHigh}) {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, w, h, kHNPixelFormatA8R8G8B8);
        HNRaster_setQuality(raster, q);
        raster->canvas = &canvas;
        HNEdge* edges = nullptr;
        HNFillStyle* styles = nullptr;
        YLRect bounds{0, 0, 0, 0};
        HNShapeTarget target{raster, heap, &edges, &styles, &bounds, &card,
            [](void* c, uint16_t id, uint8_t* version) -> HNBitmapPixels* {
                *version = 10;
                return id == 7 ? &static_cast<TestCard*>(c)->card32 : nullptr;
            },
            nullptr};
        // Twips to raster units: 1/20 pixel, times the sub-pixel factor.
        const int32_t k = 1 << raster->qualityShift;
        // With k = 4, the 2000 twip side becomes 400 raster units, or 100 pixels.
        YLMatrix m{kOne * k / 20, 0, 0, kOne * k / 20, 0, 0};
        HNShapeParser p;
        HNShapeParser_initialize(&p, s.bytes.data(), uint32_t(s.bytes.size()), &m, &target);
        // The body does not say which tag it came from, so the caller does. Both flags must match
        // the bytes written above, RGBA colours and line styles with flags, or the parser would
        // lose its place.
        p.styles2 = 1;
        p.colorsHaveAlpha = 1;
        ASSERT_EQ(HNShapeParser_makeEdges(&p, true, false, nullptr), 1);
        // The edges and styles belong to the lists passed in the target, so they outlive the
        // parser and are drawn afterwards.
        HNShapeParser_finalize(&p);
        HNRaster_begin(raster, &canvas, nullptr, 0);
        YLRect all{0, 0, w, h};
        HNColor white{255, 255, 255, 255};
        raster->ops->fillRect(&canvas, &all, &white, 0);
        HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
        HNRaster_end(raster);
        check(q == kHNQualityLow ? "shape_q0" : "shape_q2", px, w, h, kHNPixelFormatA8R8G8B8);
        HNEdgeList_free(&edges);
        HNFillStyleList_free(&styles);
    }
}
