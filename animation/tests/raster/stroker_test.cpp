// The stroker: thin bands and thick outlines, checked by drawing them and by point tests.
#include <algorithm>
#include <cmath>

#include "HNStroker.h"
#include "raster_fixture.h"

namespace {

uint32_t px32(const std::vector<uint8_t>& px, int w, int x, int y)
{
    const uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

class Strokes : public RasterFixture {
protected:
    void SetUp() override
    {
        RasterFixture::SetUp();
        style = HNFillStyleList_addFillStyle(&styles, heap, raster, 1);
        style->colour = HNColor2{255, 255, 255, 255};
    }
    void TearDown() override
    {
        HNEdgeList_free(&edges);
        HNFillStyleList_free(&styles);
        RasterFixture::TearDown();
    }
    // A path of straight pieces through `points` in raster units at quality q.
    void path(int q, HNStrokerStyle st, std::initializer_list<HNPoint> points)
    {
        HNStroker s;
        HNStroker_initialize(&s, heap, &edges, q, 0);
        HNStroker_begin(&s, &st, style);
        const HNPoint* prev = nullptr;
        for (const HNPoint& p : points) {
            if (prev) {
                HNCurve c;
                HNCurve_initializeLine(&c, prev, &p);
                HNStroker_addCurve(&s, &c);
            }
            prev = &p;
        }
        HNStroker_end(&s);
    }
    bool inside(int32_t x, int32_t y)
    {
        HNPoint p{x, y};
        return HNEdgeList_hitTest(edges, styles, &p) != 0;
    }
    void draw(std::vector<uint8_t>& px, int w, int h, int8_t q)
    {
        canvas = bind(px, uint16_t(w), uint16_t(h), kHNPixelFormatA8R8G8B8);
        HNRaster_setQuality(raster, q);
        HNFillStyle_makeSolid(style, nullptr);
        HNRaster_begin(raster, &canvas, nullptr, 0);
        HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
        HNRaster_end(raster);
    }
    HNFillStyle* styles = nullptr;
    HNFillStyle* style = nullptr;
    HNEdge* edges = nullptr;
    HNCanvas canvas{};
};

TEST_F(Strokes, ThicknessFromWidthAndMatrix)
{
    HNStrokerStyle hair{0, 0, nullptr, 0};
    EXPECT_EQ(HNStroker_makeThickness(&hair, 0), 1);
    HNStrokerStyle ten{0, 0, nullptr, 200}; // 10 pixels
    EXPECT_EQ(HNStroker_makeThickness(&ten, 0), 10);
    EXPECT_EQ(HNStroker_makeThickness(&ten, 2), 40);
    YLMatrix twice{2 << 16, 0, 0, 3 << 16, 0, 0};
    HNStrokerStyle scaled{0x04, 0, &twice, 100}; // no horizontal scale: y factors
    EXPECT_EQ(HNStroker_makeThickness(&scaled, 0), 300);
    scaled.flags = 0x02;
    EXPECT_EQ(HNStroker_makeThickness(&scaled, 0), 200);

    // At quality 2 even a hairline is a pixel wide and thick; at 0 it is thin.
    HNStroker s;
    HNStroker_initialize(&s, heap, &edges, 2, 0);
    HNStroker_begin(&s, &hair, style);
    EXPECT_EQ(s.thickness, 4);
    EXPECT_EQ(s.thick, 1);
    HNStroker_initialize(&s, heap, &edges, 0, 0);
    HNStroker_begin(&s, &hair, style);
    EXPECT_EQ(s.thickness, 1);
    EXPECT_EQ(s.thick, 0);
}

TEST_F(Strokes, ThinAndSnappedBandsArePixelExact)
{
    // A hairline at quality 0 toward +x fills the row below its y.
    path(0, HNStrokerStyle{0, 0, nullptr, 0}, {{2, 5}, {10, 5}});
    std::vector<uint8_t> px;
    draw(px, 12, 8, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(px32(px, 12, x, y), (y == 5 && x >= 2 && x < 10) ? 0xFFFFFFFFu : 0u)
                << x << "," << y;
    HNEdgeList_free(&edges);

    // A 3-pixel vertical line at quality 2 from x 9 is snapped to the pixel centre 10 and
    // covers pixels 1 to 3 exactly.
    path(2, HNStrokerStyle{0x40 | 0x100, 0, nullptr, 60}, {{9, 0}, {9, 100}});
    draw(px, 6, 25, 2);
    for (int y = 1; y < 24; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(px32(px, 6, x, y), (x >= 1 && x <= 3) ? 0xFFFFFFFFu : 0u) << x << "," << y;

    // A path of zero-length pieces adds nothing.
    HNEdgeList_free(&edges);
    path(0, HNStrokerStyle{0, 0, nullptr, 200}, {{5, 5}, {5, 5}, {5, 5}});
    EXPECT_EQ(edges, nullptr);
}

TEST_F(Strokes, CapsAndJoins)
{
    // 10-unit thick horizontal line from 20 to 80 at y 50, quality 0.
    struct Case {
        const char* name;
        uint16_t flags;
        bool beyondEnd;   // (83, 50): 3 units past the end
        bool cornerOfEnd; // (84, 54): off the round cap, inside the square one
    } caps[] = {{"flat", 0x40 | 0x100, false, false}, {"square", 0x80 | 0x200, true, true},
        {"round", 0, true, false}};
    for (const Case& c : caps) {
        HNEdgeList_free(&edges);
        path(0, HNStrokerStyle{c.flags, 3, nullptr, 200}, {{20, 50}, {80, 50}});
        EXPECT_TRUE(inside(50, 52)) << c.name;
        EXPECT_FALSE(inside(50, 57)) << c.name;
        EXPECT_EQ(inside(83, 50), c.beyondEnd) << c.name;
        EXPECT_EQ(inside(84, 54), c.cornerOfEnd) << c.name;
    }

    // A right angle: the outer corner (h = 5 out on both axes) is covered by a miter with
    // limit 3 (ratio 1.41), not by a bevel; a limit below 1 turns miters into bevels.
    struct Join {
        const char* name;
        uint16_t flags;
        int32_t limit;
        bool corner;
    } joins[] = {{"miter", 0x20 | 0x40 | 0x100, 3, true}, {"bevel", 0x10 | 0x40 | 0x100, 3, false},
        {"miter limit 0", 0x20 | 0x40 | 0x100, 0, false}};
    for (const Join& j : joins) {
        HNEdgeList_free(&edges);
        path(0, HNStrokerStyle{j.flags, j.limit, nullptr, 200}, {{20, 50}, {60, 50}, {60, 90}});
        EXPECT_EQ(inside(64, 46), j.corner) << j.name;
        EXPECT_TRUE(inside(60, 70)) << j.name;
    }

    // A closed square: joins at the corners, the middle stays empty.
    HNEdgeList_free(&edges);
    path(0, HNStrokerStyle{0x20, 3, nullptr, 100},
        {{10, 10}, {50, 10}, {50, 50}, {10, 50}, {10, 10}});
    EXPECT_FALSE(inside(30, 30));
    EXPECT_TRUE(inside(30, 11));
    EXPECT_TRUE(inside(9, 9)); // the miter at the closing corner
    EXPECT_FALSE(inside(5, 30));

    // A rectangle stroked as a hairline.
    HNEdgeList_free(&edges);
    HNStroker s;
    HNStroker_initialize(&s, heap, &edges, 0, 0);
    YLRect r{2, 2, 8, 6};
    HNStroker_addRect(&s, &r, nullptr, style);
    std::vector<uint8_t> px;
    draw(px, 10, 8, 0);
    EXPECT_EQ(px32(px, 10, 4, 2), 0xFFFFFFFFu);
    EXPECT_EQ(px32(px, 10, 4, 4), 0u);
}

TEST_F(Strokes, HalfPixelHairlinesThinCurvesAndDots)
{
    // At quality 1 a hairline is a 2-unit band centred on an odd row: y 5 stays, y 4 moves to
    // 5, y 3 stays; each band covers one pixel row exactly.
    struct Hair {
        int32_t y;
        int row;
    } hairs[] = {{5, 2}, {4, 2}, {3, 1}};
    for (const Hair& h : hairs) {
        HNEdgeList_free(&edges);
        path(1, HNStrokerStyle{0, 0, nullptr, 0}, {{0, h.y}, {20, h.y}});
        std::vector<uint8_t> px;
        draw(px, 12, 5, 1);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 12; ++x)
                ASSERT_EQ(px32(px, 12, x, y), (y == h.row && x < 10) ? 0xFFFFFFFFu : 0u)
                    << "from y " << h.y << " at " << x << "," << y;
    }

    // A thin arch at quality 0, 1 and 3 units wide: every painted pixel lies next to the
    // curve, and the curve passes through painted pixels all along.
    for (int32_t width : {0, 40, 60}) {
        HNEdgeList_free(&edges);
        HNStroker s;
        HNStroker_initialize(&s, heap, &edges, 0, 0);
        HNStrokerStyle st{0x40 | 0x100, 0, nullptr, width};
        HNStroker_begin(&s, &st, style);
        ASSERT_EQ(s.thick, 0);
        const HNPoint p0{4, 36}, c{32, -20}, p1{60, 36};
        HNCurve arch;
        HNCurve_initialize(&arch, &p0, &c, &p1);
        HNStroker_addCurve(&s, &arch);
        HNStroker_end(&s);
        std::vector<uint8_t> px;
        draw(px, 64, 40, 0);
        auto onCurve = [&](double t, double* x, double* y) {
            const double u = 1 - t;
            *x = u * u * p0.x + 2 * u * t * c.x + t * t * p1.x;
            *y = u * u * p0.y + 2 * u * t * c.y + t * t * p1.y;
        };
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x) {
                if (px32(px, 64, x, y) == 0)
                    continue;
                double best = 1e9;
                for (int k = 0; k <= 400; ++k) {
                    double cx, cy;
                    onCurve(k / 400.0, &cx, &cy);
                    best = std::min(best, std::hypot(x + 0.5 - cx, y + 0.5 - cy));
                }
                ASSERT_LT(best, 3.0) << "width " << width << " stray pixel " << x << "," << y;
            }
        for (int k = 2; k < 98; ++k) {
            double cx, cy;
            onCurve(k / 100.0, &cx, &cy);
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = px32(px, 64, int(cx) + dx, int(cy) + dy) != 0;
            ASSERT_TRUE(near) << "width " << width << " gap at t " << k / 100.0;
        }
    }

    // Ending a path twice draws a dot at its end: a 3-unit square about (10, 6).
    HNEdgeList_free(&edges);
    HNStroker s;
    HNStroker_initialize(&s, heap, &edges, 0, 0);
    HNStrokerStyle three{0, 0, nullptr, 60};
    HNStroker_begin(&s, &three, style);
    HNCurve piece;
    const HNPoint a{2, 6}, b{10, 6};
    HNCurve_initializeLine(&piece, &a, &b);
    HNStroker_addCurve(&s, &piece);
    HNStroker_end(&s);
    HNEdgeList_free(&edges);
    HNStroker_end(&s);
    std::vector<uint8_t> px;
    draw(px, 14, 10, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 14; ++x)
            ASSERT_EQ(
                px32(px, 14, x, y), (x >= 9 && x <= 11 && y >= 5 && y <= 7) ? 0xFFFFFFFFu : 0u)
                << x << "," << y;
}

TEST_F(Strokes, SharpMitersAreCutAtTheLimit)
{
    // A 10-unit line turning back by about 170 degrees at (80, 50). Unclipped, its miter tip
    // lies h / cos(85 degrees), some 57 units, out along the bisector; a limit of 3 cuts it at
    // about 3 h = 15 units.
    const double inX = 1, inY = 0, outLen = std::hypot(59.0, 10.0);
    const double outX = -59 / outLen, outY = 10 / outLen;
    const double bx = inX - outX, by = inY - outY, bl = std::hypot(bx, by);
    auto along = [&](double d) {
        return HNPoint{
            int32_t(std::lround(80 + d * bx / bl)), int32_t(std::lround(50 + d * by / bl))};
    };
    struct Case {
        int32_t limit;
        bool reaches25;
    } cases[] = {{3, false}, {100, true}};
    for (const Case& c : cases) {
        HNEdgeList_free(&edges);
        path(0, HNStrokerStyle{0x20 | 0x40 | 0x100, c.limit, nullptr, 200},
            {{20, 50}, {80, 50}, {21, 60}});
        const HNPoint near = along(10), far = along(25);
        EXPECT_TRUE(inside(near.x, near.y)) << "limit " << c.limit;
        EXPECT_EQ(inside(far.x, far.y), c.reaches25) << "limit " << c.limit;
        const HNPoint beyond = along(70);
        EXPECT_FALSE(inside(beyond.x, beyond.y)) << "limit " << c.limit;
    }
}
