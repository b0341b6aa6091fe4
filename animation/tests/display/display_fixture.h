// A player on the test host drawing into a canvas the test owns (32-bit A8R8G8B8 pixels), with
// a shape element of the test's own that fills rectangles, so scenes and their pixels can be
// computed by hand.
#pragma once

#include <cstdint>
#include <vector>

#include "HNRaster.h"
#include "YLDisplay.h"
#include "playback_fixture.h"
#include "raster/golden.h"

// Rectangles in twips filled with one colour under the even-odd rule (an inner rectangle
// makes a hole).
class RectShape : public YLElement {
public:
    RectShape(uint16_t id, std::vector<YLRect> r, HNColor c)
        : YLElement(kYLElementShape, id, nullptr), rects(std::move(r)), colour(c)
    { }
    void getBoundary(YLRect* out, YLDisplayNode*) override
    {
        HNRect_setEmpty(out);
        for (const YLRect& r : rects) {
            YLRect u;
            HNRect_union(out, &r, &u);
            *out = u;
        }
    }
    uint8_t makeEdges(const YLMatrix* m, const YLCxform* cx, YLDisplayNode* node, uint8_t mask,
        const YLRect*) override
    {
        ++builds;
        if (node->edges != nullptr || node->fillStyles != nullptr)
            return 0;
        HNRaster* raster = node->display->raster;
        YLMemoryManager* heap = node->display->heap;
        HNFillStyle* style = mask
            ? HNFillStyleList_addMaskFillStyle(&node->fillStyles, heap, raster)
            : HNFillStyleList_addFillStyle(&node->fillStyles, heap, raster, 1);
        if (!mask) {
            style->colour = HNColor2{colour.red, colour.green, colour.blue, colour.alpha};
            HNFillStyle_makeSolid(style, cx);
        }
        HNEdgeMaker maker;
        HNEdgeMaker_initialize(&maker, heap, &node->edges, kHNFillRuleEvenOdd);
        maker.fill0 = style;
        auto at = [m](int32_t x, int32_t y) {
            return HNPoint{int32_t((int64_t(m->a) * x + int64_t(m->c) * y + 0x8000) >> 16) + m->tx,
                int32_t((int64_t(m->b) * x + int64_t(m->d) * y + 0x8000) >> 16) + m->ty};
        };
        for (const YLRect& r : rects) {
            const HNPoint p[4]
                = {at(r.xmin, r.ymin), at(r.xmax, r.ymin), at(r.xmax, r.ymax), at(r.xmin, r.ymax)};
            for (int i = 0; i < 4; ++i)
                HNEdgeMaker_addLine(&maker, &p[i], &p[(i + 1) & 3]);
        }
        return 1;
    }

    std::vector<YLRect> rects;
    HNColor colour;
    int builds = 0;
};

class DisplayTest : public PlaybackTest {
public:
    static constexpr uint16_t kWidth = 40, kHeight = 30;
    static const std::vector<uint8_t>& pixelBytes() { return pixels; }

protected:
    static inline std::vector<uint8_t> pixels;

    static void canvasGet(void*, HNCanvas* canvas)
    {
        canvas->width = kWidth;
        canvas->height = kHeight;
        canvas->pixels = pixels.data();
        canvas->stride = kWidth * 4;
        canvas->pixelFormat = kHNPixelFormatA8R8G8B8;
    }
    void SetUp() override
    {
        PlaybackTest::SetUp();
        swfw::Movie m;
        m.width = kWidth * 20;
        m.height = kHeight * 20;
        m.add(swfw::showFrame()).add(swfw::endTag());
        start(m.file());
    }
    // Opens the movie, plays its first frame and draws it into the test's canvas: one canvas
    // pixel per 20 twips (no scaling), quality 0 (no sub-pixels) unless asked otherwise.
    void start(const swfw::Bytes& movie, int8_t quality = 0)
    {
        pixels.assign(size_t(kWidth) * kHeight * 4, 0);
        ASSERT_EQ(open(movie), 0);
        ASSERT_EQ(step(0), 0);
        player->host.canvas.get = canvasGet;
        ASSERT_EQ(hn_player_set_canvas_mode(player, 1), 0);
        display().setQuality(quality);
        display().backgroundRed = display().backgroundGreen = display().backgroundBlue = 255;
        ASSERT_EQ(hn_player_reset_canvas(player), 0);
        draw();
    }
    YLDisplay& display() const { return player->core->display; }
    void draw() { ASSERT_EQ(vzCore_draw(player), 0); }
    // Places `shape` under the display's root at `depth` with a translation in twips.
    YLDisplayNode* place(YLElement* shape, uint16_t depth, int32_t tx = 0, int32_t ty = 0,
        uint16_t clipDepth = 0, YLDisplayNode* parent = nullptr)
    {
        HNControlPlaceObject p{};
        p.flags
            = kHNPlaceCharacter | kHNPlaceMatrix | (clipDepth ? uint32_t{kHNPlaceClipDepth} : 0u);
        p.character = shape;
        p.depth = depth;
        p.matrix = YLMatrix{0x10000, 0, 0, 0x10000, tx, ty};
        p.clipDepth = clipDepth;
        return YLDisplay::placeObject(
            &display(), parent ? parent : display().root, 0xFFFF, &p, false, nullptr, player);
    }
    static uint32_t at(int x, int y)
    {
        const uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    static void fillAll(uint32_t value)
    {
        for (size_t i = 0; i < pixels.size(); i += 4)
            for (int b = 0; b < 4; ++b)
                pixels[i + size_t(b)] = uint8_t(value >> (8 * b));
    }
};

// A rectangle in pixels, as twips.
inline YLRect tw(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return YLRect{x0 * 20, y0 * 20, x1 * 20, y1 * 20};
}

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;

inline std::vector<uint8_t> canvasRgba()
{
    std::vector<uint8_t> out(size_t(DisplayTest::kWidth) * DisplayTest::kHeight * 4);
    for (size_t i = 0; i < out.size(); i += 4) {
        // A8R8G8B8 words stored little-endian: B, G, R, A in memory.
        out[i] = DisplayTest::pixelBytes()[i + 2];
        out[i + 1] = DisplayTest::pixelBytes()[i + 1];
        out[i + 2] = DisplayTest::pixelBytes()[i];
        out[i + 3] = DisplayTest::pixelBytes()[i + 3];
    }
    return out;
}

// Compares the canvas with data/golden/NAME.png (see raster/golden.h).
inline void checkGolden(const char* name)
{
    checkGoldenImage(HN_GOLDEN_DIR, HN_GOLDEN_OUT, name, DisplayTest::kWidth, DisplayTest::kHeight,
        canvasRgba());
}
