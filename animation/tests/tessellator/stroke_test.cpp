// Stroke strips: the exact corner, cap and curve figures of hand-worked examples, the strip
// split past 65,536 vertices, and the strips' coverage against the software stroker drawing
// the same line with every join and cap.
#include <cmath>
#include <cstdio>
#include <string>

#include "HNStroker.h"
#include "StrokeTri.h"
#include "tess_fixture.h"

namespace {

struct Line {
    std::vector<VZGLCurve> records; // pixels
    uint16_t flags;
    int32_t miterLimit;
    int32_t widthTwips;
};

class Stroke : public HeapFixture {
protected:
    void SetUp() override
    {
        HeapFixture::SetUp();
        ASSERT_EQ(StrokeTriState_Initialize(&state, &prop, heap), 1);
    }
    void TearDown() override
    {
        StrokeTriState_Finalize(&state);
        HeapFixture::TearDown();
    }
    // Strokes the line (records in pixels, stored in twips as a line shape keeps them).
    VZGLTriStripSet* stroke(const Line& line, int8_t quality, uint8_t tex = 0)
    {
        VZGLCurveList list;
        VZGLCurveList_initialize(&list, heap);
        for (VZGLCurve c : line.records) {
            for (float* v : {&c.sx, &c.sy, &c.cx, &c.cy, &c.ex, &c.ey})
                *v *= 20;
            EXPECT_EQ(VZGLCurveList_add(&list, &c), 1);
        }
        StrokeLineInput in{&list, line.flags, line.miterLimit, line.widthTwips};
        VZGLTriStripSet* out = TessellateCurveRecords(&state, &prop, &in, quality, tex);
        VZGLCurveList_finalize(&list);
        return out;
    }
    static std::vector<Tri> triangles(const VZGLTriStripSet* set)
    {
        std::vector<Tri> tris;
        for (; set != nullptr; set = set->next) {
            const uint32_t stride = set->texCoords ? 4 : 2;
            for (uint32_t i = 0; i + 2 < set->indexCount; ++i) {
                auto at = [&](uint32_t k) {
                    const uint16_t v = set->indices[i + k];
                    EXPECT_LT(v, set->vertexCount);
                    return Pt{set->vertices[stride * v], set->vertices[stride * v + 1]};
                };
                Tri t{at(0), at(1), at(2)};
                if (std::fabs(t.signedArea()) > 1e-9)
                    tris.push_back(t);
            }
        }
        return tris;
    }
    StrokeTriState state;
    StrokeProp prop{};
};

VZGLCurve seg(double x0, double y0, double x1, double y1)
{
    return VZGLCurve{float(x0), float(y0), 0, 0, float(x1), float(y1), 1};
}

VZGLCurve quad(double x0, double y0, double cx, double cy, double x1, double y1)
{
    return VZGLCurve{float(x0), float(y0), float(cx), float(cy), float(x1), float(y1), 0};
}

constexpr uint16_t kNoCaps = 0x40 | 0x100;
constexpr uint16_t kSquareCaps = 0x80 | 0x200;
constexpr uint16_t kBevel = 0x10;
constexpr uint16_t kMiter = 0x20;

bool near(float a, double b) { return std::fabs(a - b) < 1e-3; }

TEST_F(Stroke, RightAngleMiterAndClippedMiter)
{
    // (0,0)-(10,0)-(10,10), width 2 pixels, no caps. The corner step is the first emission.
    for (auto [limit, verts, idx] : {std::tuple<int, std::vector<Pt>, std::vector<int>>{4,
                                         {{10, -1}, {9, 1}, {11, 0}, {11, -1}}, {1, 0, 3, 3, 2, 1}},
             {1, {{10.414, -1}, {9, 1}, {11, -0.414}}, {1, 0, 2, 2, 1}}}) {
        VZGLTriStripSet* s = stroke(
            {{seg(0, 0, 10, 0), seg(10, 0, 10, 10)}, uint16_t(kNoCaps | kMiter), limit, 40}, 1);
        ASSERT_NE(s, nullptr);
        ASSERT_GE(s->vertexCount, verts.size());
        for (size_t i = 0; i < verts.size(); ++i)
            EXPECT_TRUE(
                near(s->vertices[2 * i], verts[i].x) && near(s->vertices[2 * i + 1], verts[i].y))
                << "limit " << limit << " vertex " << i << ": " << s->vertices[2 * i] << ","
                << s->vertices[2 * i + 1];
        ASSERT_GE(s->indexCount, idx.size());
        for (size_t i = 0; i < idx.size(); ++i)
            EXPECT_EQ(s->indices[i], idx[i]) << "limit " << limit << " index " << i;
        VZGLTriStripSet_finalize(s);
    }
}

TEST_F(Stroke, RoundCapPiecesBySize)
{
    // A single segment with round caps: the end-cap piece, then the start-cap piece that also
    // draws the segment.
    for (auto [quality, verts, indices] :
        {std::tuple<int8_t, uint32_t, uint32_t>{0, 15, 32}, {2, 25, 52}}) {
        VZGLTriStripSet* s = stroke({{seg(10, 10, 50, 10)}, 0, 3, 200}, quality);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->vertexCount, 2 * verts);
        EXPECT_EQ(s->indexCount, 2 * indices);
        EXPECT_EQ(s->next, nullptr);
        VZGLTriStripSet_finalize(s);
    }
}

TEST_F(Stroke, SquareCapsMoveByHalfTheWidth)
{
    VZGLTriStripSet* s = stroke({{seg(10, 10, 50, 10)}, kSquareCaps, 3, 200}, 1);
    ASSERT_NE(s, nullptr);
    // End pair moved forward, the unextended end pair, start pair moved back, first-end pair.
    const Pt want[] = {{55, 15}, {55, 5}, {50, 15}, {50, 5}, {5, 15}, {5, 5}, {50, 15}, {50, 5}};
    ASSERT_EQ(s->vertexCount, 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(near(s->vertices[2 * i], want[i].x) && near(s->vertices[2 * i + 1], want[i].y))
            << i;
    VZGLTriStripSet_finalize(s);
}

TEST_F(Stroke, CurvesFlattenThroughPieceMidpoints)
{
    // A hairline shows the flattened polyline as vertex pairs.
    VZGLTriStripSet* s = stroke({{quad(0, 0, 10, 10, 20, 0)}, 0, 3, 0}, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->indexCount, 0u);
    const Pt ends[] = {{2.5, 2.1875}, {7.5, 4.6875}, {12.5, 4.6875}, {17.5, 2.1875}, {20, 0}};
    ASSERT_EQ(s->vertexCount, 10u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(
            near(s->vertices[4 * i + 2], ends[i].x) && near(s->vertices[4 * i + 3], ends[i].y))
            << i;
        if (i > 0) // each piece starts where the last one ended
            EXPECT_EQ(s->vertices[4 * i], s->vertices[4 * i - 2]);
    }
    VZGLTriStripSet_finalize(s);
    s = stroke({{quad(0, 0, 10, 10, 20, 0)}, 0, 3, 0}, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->vertexCount, 18u); // 9 segments
    VZGLTriStripSet_finalize(s);
}

TEST_F(Stroke, LongOutlinesContinueInASecondStrip)
{
    // A zigzag with bevel joins: 3 vertices a corner, well past 65,536 in all.
    Line zig{{}, uint16_t(kNoCaps | kBevel), 3, 40};
    for (int i = 0; i < 30000; ++i)
        zig.records.push_back(seg(i * 2, (i % 2) * 10, (i + 1) * 2, ((i + 1) % 2) * 10));
    VZGLTriStripSet* s = stroke(zig, 1, 1);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->next, nullptr);
    const VZGLTriStripSet* b = s->next;
    EXPECT_LE(s->vertexCount, 65536u);
    // The second strip starts with copies of the vertices of the first's last two indices.
    const uint16_t i1 = s->indices[s->indexCount - 2], i2 = s->indices[s->indexCount - 1];
    EXPECT_EQ(b->indices[0], 0);
    EXPECT_EQ(b->indices[1], 1);
    EXPECT_EQ(b->vertices[0], s->vertices[4 * i1]);
    EXPECT_EQ(b->vertices[1], s->vertices[4 * i1 + 1]);
    EXPECT_EQ(b->vertices[4], s->vertices[4 * i2]);
    EXPECT_EQ(b->vertices[5], s->vertices[4 * i2 + 1]);
    for (const VZGLTriStripSet* n = s; n != nullptr; n = n->next)
        for (uint32_t i = 0; i < n->indexCount; ++i)
            ASSERT_LT(n->indices[i], n->vertexCount);
    VZGLTriStripSet_finalize(s);
}

TEST_F(Stroke, NoRecordsOrNoWidthGiveNothing)
{
    EXPECT_EQ(stroke({{}, 0, 3, 200}, 1), nullptr);
    EXPECT_EQ(stroke({{seg(0, 0, 10, 0)}, 0, 3, 0x7FFFFFFF}, 1), nullptr);
    // Degenerate records only: one empty node.
    VZGLTriStripSet* s = stroke({{seg(5, 5, 5, 5), quad(1, 1, 9, 9, 1, 1)}, 0, 3, 200}, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->vertexCount, 0u);
    EXPECT_EQ(s->indexCount, 0u);
    VZGLTriStripSet_finalize(s);
}

// ---- against the software stroker ----

struct StrokeCase {
    const char* name;
    Line line;
    int8_t quality;
};

double polyDistance(const std::vector<VZGLCurve>& recs, double x, double y)
{
    double best = 1e300;
    for (const VZGLCurve& c : recs) {
        if (c.straight) {
            best = std::fmin(best, segDistance({x, y}, {c.sx, c.sy}, {c.ex, c.ey}));
            continue;
        }
        Pt prev{c.sx, c.sy};
        for (int i = 1; i <= 64; ++i) {
            double t = i / 64.0, u = 1 - t;
            Pt p{u * u * c.sx + 2 * u * t * c.cx + t * t * c.ex,
                u * u * c.sy + 2 * u * t * c.cy + t * t * c.ey};
            best = std::fmin(best, segDistance({x, y}, prev, p));
            prev = p;
        }
    }
    return best;
}

std::vector<StrokeCase> strokeCases()
{
    std::vector<VZGLCurve> zig{seg(10, 20, 40, 70), seg(40, 70, 60, 25), seg(60, 25, 86, 60)};
    std::vector<VZGLCurve> box{
        seg(20, 20, 76, 20), seg(76, 20, 76, 76), seg(76, 76, 20, 76), seg(20, 76, 20, 20)};
    std::vector<VZGLCurve> curve{quad(12, 80, 48, 0, 84, 80)};
    std::vector<VZGLCurve> back{seg(20, 48, 76, 48), seg(76, 48, 20, 48)};
    std::vector<VZGLCurve> mixed{seg(10, 50, 40, 50), quad(40, 50, 60, 10, 80, 50)};
    return {
        {"zigzag_round", {zig, 0, 3, 160}, 1},
        {"zigzag_bevel", {zig, kBevel, 3, 160}, 1},
        {"zigzag_miter", {zig, kMiter, 3, 160}, 1},
        {"zigzag_miter_clipped", {zig, kMiter, 1, 160}, 1},
        {"zigzag_square_caps", {zig, uint16_t(kSquareCaps | kBevel), 3, 160}, 1},
        {"zigzag_no_caps", {zig, uint16_t(kNoCaps | kBevel), 3, 160}, 1},
        {"closed_box_miter", {box, kMiter, 3, 200}, 1},
        {"closed_box_round", {box, 0, 3, 200}, 2},
        {"curve_round", {curve, 0, 3, 200}, 1},
        {"curve_square_low_quality", {curve, kSquareCaps, 3, 120}, 0},
        {"there_and_back_round", {back, 0, 3, 200}, 1},
        {"line_then_curve_miter", {mixed, kMiter, 4, 160}, 2},
    };
}

class StrokeCoverage : public Stroke, public ::testing::WithParamInterface<StrokeCase> { };

TEST_P(StrokeCoverage, MatchesTheSoftwareStroker)
{
    const StrokeCase& c = GetParam();
    VZGLTriStripSet* strips = stroke(c.line, c.quality);
    ASSERT_NE(strips, nullptr);
    std::vector<Tri> tris = triangles(strips);
    VZGLTriStripSet_finalize(strips);

    // The software stroker's outline of the same line (raster units = pixels).
    const int w = 96, h = 96;
    std::vector<uint8_t> ref = softwareCoverage(heap, w, h, [&](HNFillStyle* fill, HNEdge** edges) {
        HNStroker sk;
        HNStroker_initialize(&sk, heap, edges, 0, 0);
        HNStrokerStyle st{c.line.flags, c.line.miterLimit, nullptr, c.line.widthTwips};
        (void)HNStroker_begin(&sk, &st, fill);
        for (const VZGLCurve& r : c.line.records) {
            HNCurve hc;
            HNPoint a{int32_t(r.sx), int32_t(r.sy)}, k{int32_t(r.cx), int32_t(r.cy)},
                b{int32_t(r.ex), int32_t(r.ey)};
            if (r.straight)
                HNCurve_initializeLine(&hc, &a, &b);
            else
                HNCurve_initialize(&hc, &a, &k, &b);
            HNStroker_addCurve(&sk, &hc);
        }
        HNStroker_end(&sk);
    });

    // Pixels within 1.5 of the ideal outline (half the width from the path, or the end line of
    // an open path) and the zones of miter tips and square caps are sampled differently by the
    // two and only counted. A pixel the software stroker leaves empty though its centre lies
    // inside the stroke (nearer the path than half the width) is the software's miss.
    const double hw = c.line.widthTwips * 0.05 * 0.5;
    const Pt first{c.line.records.front().sx, c.line.records.front().sy};
    const Pt last{c.line.records.back().ex, c.line.records.back().ey};
    int interior = 0, band = 0, filled = 0, softwareMiss = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool want = ref[size_t(y) * w + x] != 0;
            const double cx = x + 0.5 + 1.0 / 1024, cy = y + 0.5 + 1.0 / 4096;
            const bool got = coverCount(tris, cx, cy) > 0;
            filled += want;
            if (want == got)
                continue;
            const double d = polyDistance(c.line.records, cx, cy);
            const double ends = std::fmin(
                std::hypot(cx - first.x, cy - first.y), std::hypot(cx - last.x, cy - last.y));
            if (std::fabs(d - hw) <= 1.5 || ends <= hw + 1.5)
                ++band;
            else if (d > hw && d < hw * 3 && c.line.flags & kMiter)
                ++band; // beyond the corners, where a miter's tip sits
            else if (got && d < hw)
                ++softwareMiss;
            else
                ++interior;
        }
    EXPECT_GT(filled, 200);
    EXPECT_EQ(interior, 0) << "band mismatches " << band;
    EXPECT_LE(softwareMiss, 2);
    EXPECT_LT(band, filled / 8);
}

INSTANTIATE_TEST_SUITE_P(Lines, StrokeCoverage, ::testing::ValuesIn(strokeCases()),
    [](const ::testing::TestParamInfo<StrokeCase>& i) { return std::string(i.param.name); });

} // namespace
