// The stroker: thin bands and thick outlines, checked by drawing them and by point tests.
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
