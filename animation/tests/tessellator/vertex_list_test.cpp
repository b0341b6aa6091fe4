// Vertex lists and the triangulation front: loose segments chained into closed rings, spikes
// pruned, curves flattened onto the true curve, and a curved outline filled as the software
// scan converter fills the same curves.
#include <algorithm>
#include <cmath>

#include "VZGLTriangulate.h"
#include "tess_fixture.h"

namespace {

class VertexLists : public HeapFixture {
protected:
    void SetUp() override
    {
        HeapFixture::SetUp();
        VZGLVertexListSet_initialize(&set, heap);
    }
    void TearDown() override
    {
        VZGLVertexListSet_finalize(&set);
        HeapFixture::TearDown();
    }
    std::vector<VZGLPoint> ring(const VZGLVertexList* l)
    {
        std::vector<VZGLPoint> out;
        for (VZGLPointNode* n = l->first; n != nullptr; n = n->next)
            out.push_back(n->point);
        return out;
    }
    std::vector<Tri> indexedTriangles(VZGLFillRule rule, uint8_t textureSlot = 0)
    {
        VZGLIdxTriangleList list;
        VZGLIdxTriangleList_initialize(&list, heap);
        EXPECT_EQ(VZGLTri_makeListSet_Index(&set, &list, rule, textureSlot), 1);
        const uint32_t stride = textureSlot ? 4 : 2;
        std::vector<Tri> tris;
        for (uint32_t i = 0; i + 2 < list.indexCount; i += 3) {
            auto at = [&](uint32_t k) {
                const uint16_t v = list.indices[i + k];
                EXPECT_LT(v, list.vertexCount);
                return Pt{list.vertices[stride * v], list.vertices[stride * v + 1]};
            };
            tris.push_back(Tri{at(0), at(1), at(2)});
        }
        VZGLIdxTriangleList_finalize(&list);
        return tris;
    }
    VZGLVertexListSet set;
};

TEST_F(VertexLists, MixedSegmentsBecomeOneClosedRing)
{
    // Top, bottom, left, right, in mixed directions, and a segment of length zero.
    ASSERT_EQ(VZGLVertexListSet_add(&set, {0, 10}, {10, 10}), 1);
    ASSERT_EQ(VZGLVertexListSet_add(&set, {10, 0}, {0, 0}), 1);
    EXPECT_EQ(VZGLVertexListSet_add(&set, {5, 5}, {5, 5}), 0);
    ASSERT_EQ(VZGLVertexListSet_add(&set, {0, 0}, {0, 10}), 1);
    ASSERT_EQ(VZGLVertexListSet_add(&set, {10, 10}, {10, 0}), 1);
    VZGLVertexListSet_organize(&set);
    ASSERT_EQ(set.count, 1u);
    std::vector<VZGLPoint> r = ring(set.first);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_TRUE(r.front().x == r.back().x && r.front().y == r.back().y);
    EXPECT_EQ(set.minX, 0);
    EXPECT_EQ(set.maxY, 10);
    std::vector<Tri> tris = indexedTriangles(kVZGLFillRuleEvenOdd);
    EXPECT_NEAR(totalArea(tris), 100, 1e-4);

    // The stencil copy holds the ring and the box corners in strip order.
    VZGLStencilVtxData st;
    VZGLStencilVtxData_initialize(&st, heap);
    VZGLTri_makeStencilVtxSet(&set, &st);
    ASSERT_EQ(st.ringCount, 1u);
    EXPECT_EQ(st.ringSizes[0], 5u);
    const float box[8] = {0, 0, 0, 10, 10, 0, 10, 10};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(st.bounds[i], box[i]) << i;
    VZGLStencilVtxData_finalize(&st);
}

TEST_F(VertexLists, SeparateRingsSpikesAndCollapsedRings)
{
    // Two triangles with no common point, both filled by the even-odd rule.
    for (auto [p, q] : {std::pair<VZGLPoint, VZGLPoint>{{0, 0}, {10, 0}}, {{10, 0}, {0, 10}},
             {{0, 10}, {0, 0}}, {{20, 0}, {30, 0}}, {{30, 0}, {20, 10}}, {{20, 10}, {20, 0}}})
        (void)VZGLVertexListSet_add(&set, p, q);
    // A ring with a spike out to (60, 5) and straight back.
    for (auto [p, q] :
        {std::pair<VZGLPoint, VZGLPoint>{{40, 0}, {50, 0}}, {{50, 0}, {50, 5}}, {{50, 5}, {60, 5}},
            {{60, 5}, {50, 5}}, {{50, 5}, {50, 10}}, {{50, 10}, {40, 10}}, {{40, 10}, {40, 0}}})
        (void)VZGLVertexListSet_add(&set, p, q);
    // A chain that only goes out and back collapses.
    (void)VZGLVertexListSet_add(&set, {80, 80}, {90, 90});
    (void)VZGLVertexListSet_add(&set, {90, 90}, {80, 80});
    VZGLVertexListSet_organize(&set);
    ASSERT_EQ(set.count, 3u);
    for (VZGLVertexList* l = set.first; l != nullptr; l = l->next)
        for (const VZGLPoint& p : ring(l))
            EXPECT_FALSE(p.x == 60 && p.y == 5) << "the spike is gone";
    EXPECT_NEAR(totalArea(indexedTriangles(kVZGLFillRuleEvenOdd)), 50 + 50 + 100, 1e-3);
}

// Distance from p to the quadratic curve: sampled, then refined around the best sample.
double curveDistance(
    const VZGLPoint& p, double x1, double y1, double x2, double y2, double x3, double y3)
{
    auto dist = [&](double t) {
        double u = 1 - t;
        double x = u * u * x1 + 2 * u * t * x2 + t * t * x3;
        double y = u * u * y1 + 2 * u * t * y2 + t * t * y3;
        return std::hypot(x - p.x, y - p.y);
    };
    int best = 0;
    for (int i = 0; i <= 512; ++i)
        if (dist(i / 512.0) < dist(best / 512.0))
            best = i;
    double lo = std::fmax(0, (best - 1) / 512.0), hi = std::fmin(1, (best + 1) / 512.0);
    for (int k = 0; k < 60; ++k) {
        double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
        if (dist(a) < dist(b))
            hi = b;
        else
            lo = a;
    }
    return dist(0.5 * (lo + hi));
}

TEST_F(VertexLists, CurvesFlattenOntoTheCurve)
{
    // A control point on the chord: one piece to the midpoint, then the end (twips to pixels).
    VZGLCurve straight{0, 0, 200, 0, 400, 0, 0};
    VZGLVertexListSet_addQuadCurve(&set, &straight);
    ASSERT_EQ(set.count, 1u);
    std::vector<VZGLPoint> r = ring(set.first);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_FLOAT_EQ(r[1].x, 10);
    EXPECT_FLOAT_EQ(r[2].x, 20);
    VZGLVertexListSet_finalize(&set);

    // A sharp curve is cut until every piece turns by less than 0.2 radians; every point is on
    // the curve, the last piece ends at the curve's end.
    VZGLVertexListSet_initialize(&set, heap);
    VZGLCurve bend{0, 0, 4000, 8000, 8000, 0, 0};
    VZGLVertexListSet_addQuadCurve(&set, &bend);
    r = ring(set.first);
    EXPECT_GT(r.size(), 8u);
    EXPECT_LE(r.size(), 258u);
    for (const VZGLPoint& p : r)
        EXPECT_LT(curveDistance(p, 0, 0, 200, 400, 400, 0), 1e-3) << p.x << "," << p.y;
    for (size_t i = 2; i < r.size(); ++i) {
        double a0 = std::atan2(r[i - 1].y - r[i - 2].y, r[i - 1].x - r[i - 2].x);
        double a1 = std::atan2(r[i].y - r[i - 1].y, r[i].x - r[i - 1].x);
        double turn = std::fabs(a1 - a0);
        EXPECT_LT(std::fmin(turn, 2 * M_PI - turn), 0.45) << i;
    }
    EXPECT_FLOAT_EQ(r.back().x, 400);
    EXPECT_FLOAT_EQ(r.back().y, 0);
}

// The flattening's three limits, each side of each: a piece is finished when its control
// point lies within 12.5 pixels of its chord and its control polygon turns by less than 0.2
// radians (or, with the control point on the chord, when its second difference is at most 100
// pixels); pieces below depth 8 are dropped. Points counted: the start, one per finished
// piece, the end. Worked by hand: halving a quadratic quarters its second difference and its
// control point's distance from the chord, and halves a symmetric curve's turn.
TEST_F(VertexLists, FlatteningStopsAtItsDistanceAngleAndDepthLimits)
{
    const struct {
        double x1, y1, cx, cy, x2, y2; // pixels
        size_t points;
        const char* why;
    } cases[] = {
        {0, 0, 50, 4.76, 100, 0, 3, "turn 2 atan(4.76 / 50) = 0.190: one piece"},
        {0, 0, 50, 5.27, 100, 0, 4, "turn 0.209: halved, 0.105 each"},
        {0, 0, 1000, 12, 2000, 0, 3, "12 pixels from the chord: one piece"},
        {0, 0, 1000, 13, 2000, 0, 4, "13 pixels: halved, 3.25 each"},
        {0, 0, 450, 0, 1000, 0, 3, "on the chord, second difference 100: one piece"},
        {0, 0, 448, 0, 1000, 0, 4, "second difference 104: halved, 26 each"},
        {0, 0, 3e6, 0, 1000, 0, 258,
            "second difference 5.999e6 / 4^8 = 91.5 at depth 8: 256 pieces"},
        {0, 0, 4e6, 0, 1000, 0, 2, "still 122 at depth 8: every piece dropped, the end joins"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        VZGLVertexListSet_finalize(&set);
        VZGLVertexListSet_initialize(&set, heap);
        VZGLCurve curve{float(c.x1 * 20), float(c.y1 * 20), float(c.cx * 20), float(c.cy * 20),
            float(c.x2 * 20), float(c.y2 * 20), 0};
        VZGLVertexListSet_addQuadCurve(&set, &curve);
        ASSERT_EQ(set.count, 1u);
        const std::vector<VZGLPoint> r = ring(set.first);
        EXPECT_EQ(r.size(), c.points);
        EXPECT_FLOAT_EQ(r.back().x, float(c.x2));
    }
}

TEST_F(VertexLists, CurvedOutlineFillsAsTheScanConverterDoes)
{
    // A rounded blob from four curves and a hole from straight lines, in pixels 20 twips each.
    struct Q {
        double x1, y1, cx, cy, x2, y2;
    } blob[] = {{48, 8, 88, 8, 88, 48}, {88, 48, 88, 88, 48, 88}, {48, 88, 8, 88, 8, 48},
        {8, 48, 8, 8, 48, 8}};
    for (const Q& q : blob) {
        VZGLCurve c{float(q.x1 * 20), float(q.y1 * 20), float(q.cx * 20), float(q.cy * 20),
            float(q.x2 * 20), float(q.y2 * 20), 0};
        VZGLVertexListSet_addQuadCurve(&set, &c);
    }
    const VZGLPoint hole[] = {{40, 40}, {56, 40}, {56, 56}, {40, 56}};
    for (int i = 0; i < 4; ++i)
        (void)VZGLVertexListSet_add(&set, hole[i], hole[(i + 1) % 4]);
    VZGLVertexListSet_organize(&set);
    ASSERT_EQ(set.count, 2u);
    std::vector<Tri> tris = indexedTriangles(kVZGLFillRuleEvenOdd);
    ASSERT_FALSE(tris.empty());

    // The scan converter draws the same curves itself.
    std::vector<uint8_t> ref
        = softwareCoverage(heap, 96, 96, [&](HNFillStyle* fill, HNEdge** edges) {
              HNEdgeMaker maker;
              HNEdgeMaker_initialize(&maker, heap, edges, kHNFillRuleEvenOdd);
              maker.fill0 = fill;
              for (const Q& q : blob) {
                  HNCurve c;
                  HNPoint a{int32_t(q.x1), int32_t(q.y1)}, k{int32_t(q.cx), int32_t(q.cy)},
                      b{int32_t(q.x2), int32_t(q.y2)};
                  HNCurve_initialize(&c, &a, &k, &b);
                  HNEdgeMaker_addCurve(&maker, &c);
              }
              for (int i = 0; i < 4; ++i) {
                  HNPoint a{int32_t(hole[i].x), int32_t(hole[i].y)};
                  HNPoint b{int32_t(hole[(i + 1) % 4].x), int32_t(hole[(i + 1) % 4].y)};
                  HNEdgeMaker_addLine(&maker, &a, &b);
              }
          });
    // Outside truth for the band: the exact curves and the hole.
    auto nearOutline = [&](double x, double y) {
        const VZGLPoint p{float(x), float(y)};
        for (const Q& q : blob)
            if (curveDistance(p, q.x1, q.y1, q.cx, q.cy, q.x2, q.y2) < 1.5)
                return true;
        return std::fabs(x - 40) < 1.5 || std::fabs(x - 56) < 1.5 || std::fabs(y - 40) < 1.5
            || std::fabs(y - 56) < 1.5;
    };
    int interior = 0, filled = 0;
    for (int y = 0; y < 96; y += 1)
        for (int x = 0; x < 96; x += 1) {
            const bool want = ref[size_t(y) * 96 + x] != 0;
            filled += want;
            const bool got = coverCount(tris, x + 0.5 + 1.0 / 1024, y + 0.5 + 1.0 / 4096) > 0;
            if (want != got && !nearOutline(x + 0.5, y + 0.5))
                ++interior;
        }
    EXPECT_GT(filled, 3000);
    EXPECT_EQ(interior, 0);
}

// The 4 x 4 pixel blocks a rasterizer shades for the triangles: for each triangle the blocks
// holding a pixel centre inside it, summed over the triangles (thin slivers share blocks along
// their long sides, and each shades them again).
int shadedBlocks(const std::vector<Tri>& tris, int size)
{
    int blocks = 0;
    for (const Tri& t : tris) {
        std::vector<uint8_t> hit(size_t(size / 4) * size_t(size / 4), 0);
        const int x0 = std::max(0, int(std::floor(std::fmin(t.a.x, std::fmin(t.b.x, t.c.x)))));
        const int y0 = std::max(0, int(std::floor(std::fmin(t.a.y, std::fmin(t.b.y, t.c.y)))));
        const int x1 = std::min(size - 1, int(std::fmax(t.a.x, std::fmax(t.b.x, t.c.x))));
        const int y1 = std::min(size - 1, int(std::fmax(t.a.y, std::fmax(t.b.y, t.c.y))));
        const std::vector<Tri> one{t};
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (coverCount(one, x + 0.5 + 1.0 / 1024, y + 0.5 + 1.0 / 4096) > 0)
                    hit[size_t(y / 4) * size_t(size / 4) + size_t(x / 4)] = 1;
        for (uint8_t h : hit)
            blocks += h;
    }
    return blocks;
}

TEST_F(VertexLists, ConvexRingsAreCutIntoEarsConcaveOnesKeepTheSweep)
{
    // A round blob of four curves (convex), and the same with one corner pushed in (concave),
    // in pixels 20 twips each; the pixel grid is 96 x 96.
    struct Q {
        double x1, y1, cx, cy, x2, y2;
    };
    const Q round[] = {{48, 8, 88, 8, 88, 48}, {88, 48, 88, 88, 48, 88}, {48, 88, 8, 88, 8, 48},
        {8, 48, 8, 8, 48, 8}};
    const Q notched[] = {{48, 8, 88, 8, 88, 48}, {88, 48, 88, 88, 48, 88}, {48, 88, 40, 56, 8, 48},
        {8, 48, 8, 8, 48, 8}};
    for (bool convex : {true, false}) {
        for (uint8_t slot : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE(
                ::testing::Message() << (convex ? "convex" : "concave") << ", slot " << int(slot));
            VZGLVertexListSet_finalize(&set);
            VZGLVertexListSet_initialize(&set, heap);
            for (const Q& q : convex ? round : notched) {
                VZGLCurve c{float(q.x1 * 20), float(q.y1 * 20), float(q.cx * 20), float(q.cy * 20),
                    float(q.x2 * 20), float(q.y2 * 20), 0};
                VZGLVertexListSet_addQuadCurve(&set, &c);
            }
            VZGLVertexListSet_organize(&set);
            ASSERT_EQ(set.count, 1u);
            Contour ringPoints;
            for (const VZGLPoint& p : ring(set.first))
                ringPoints.push_back(Pt{p.x, p.y});
            if (ringPoints.size() > 1 && ringPoints.front().x == ringPoints.back().x
                && ringPoints.front().y == ringPoints.back().y)
                ringPoints.pop_back();
            const Path path{ringPoints};
            const std::vector<Tri> tris = indexedTriangles(kVZGLFillRuleEvenOdd, slot);
            // The sweep itself over the same ring.
            const TessResult sweep = tessellate(heap, path, kVZGLFillRuleEvenOdd, true);
            ASSERT_TRUE(sweep.output);
            ASSERT_EQ(tris.size(), sweep.tris.size());
            // Every point of the ring's inside is covered once, nothing outside it.
            EXPECT_EQ(windingMismatches(path, true, tris), 0);
            EXPECT_NEAR(totalArea(tris), std::fabs(shoelace(ringPoints)), 1e-3);
            const int blocks = shadedBlocks(tris, 96), sweepBlocks = shadedBlocks(sweep.tris, 96);
            if (convex) {
                // The same corners (n - 2 triangles of the ring's own points), all turning
                // alike, and far fewer blocks shaded twice than the sweep's slivers.
                EXPECT_EQ(tris.size() + 2, ringPoints.size());
                for (const Tri& t : tris)
                    EXPECT_GT(t.signedArea() * tris[0].signedArea(), 0);
                EXPECT_LT(blocks * 10, sweepBlocks * 8) << blocks << " against " << sweepBlocks;
            } else {
                EXPECT_EQ(blocks, sweepBlocks);
            }
            // The polygon by which the GL runs hide cells of earlier fills: corners of the
            // convex ring in its order, the chords between them inside it, and most of its
            // area; none for the concave one.
            VZGLIdxTriangleList list;
            VZGLIdxTriangleList_initialize(&list, heap);
            ASSERT_EQ(VZGLTri_makeListSet_Index(&set, &list, kVZGLFillRuleEvenOdd, slot), 1);
            float inner[16][2] = {};
            const uint32_t found = VZGLTri_innerRing(&list, slot ? 4 : 2, inner, 16);
            VZGLIdxTriangleList_finalize(&list);
            EXPECT_EQ(found != 0, convex);
            if (found != 0) {
                EXPECT_EQ(found, std::min<size_t>(16, ringPoints.size()));
                Contour polygon;
                size_t at = 0; // corners follow the ring one way or the other
                std::vector<size_t> where;
                for (uint32_t k = 0; k < found; ++k) {
                    polygon.push_back(Pt{inner[k][0], inner[k][1]});
                    at = std::find_if(ringPoints.begin(), ringPoints.end(), [&](const Pt& p) {
                        return p.x == inner[k][0] && p.y == inner[k][1];
                    }) - ringPoints.begin();
                    ASSERT_LT(at, ringPoints.size()) << "not a corner of the ring: " << k;
                    where.push_back(at);
                }
                Pt centre{0, 0};
                for (const Pt& p : polygon)
                    centre = Pt{centre.x + p.x / found, centre.y + p.y / found};
                for (uint32_t k = 0; k < found; ++k) {
                    const Pt& a = polygon[k];
                    const Pt& b = polygon[(k + 1) % found];
                    const Pt mid{(a.x + b.x) / 2 * 0.999 + centre.x * 0.001,
                        (a.y + b.y) / 2 * 0.999 + centre.y * 0.001};
                    EXPECT_EQ(windingNumber(path, mid.x, mid.y) & 1, 1) << mid.x << ", " << mid.y;
                }
                int turns = 0;
                for (size_t k = 0; k < where.size(); ++k)
                    turns += where[(k + 1) % where.size()] < where[k] ? 1 : 0;
                EXPECT_EQ(turns, 1) << "corners out of the ring's order";
                EXPECT_GT(std::fabs(shoelace(polygon)), 0.9 * std::fabs(shoelace(ringPoints)));
            }
        }
    }
}

// Regular polygons of 5 to 20 corners: the ear passes halve the ring (a pass over four corners
// cuts it whole), so every size gives n - 2 triangles covering the polygon once, written within
// the index list (the sanitizer build sees the list's end through the runtime heap).
TEST_F(VertexLists, EveryConvexRingSizeIsCutIntoItsOwnTriangles)
{
    for (int n = 5; n <= 20; ++n) {
        SCOPED_TRACE(::testing::Message() << n << " corners");
        VZGLVertexListSet_finalize(&set);
        VZGLVertexListSet_initialize(&set, heap);
        Contour corners;
        for (int k = 0; k < n; ++k) {
            const double a = 2 * M_PI * k / n;
            corners.push_back(
                Pt{std::round(1000 + 800 * std::cos(a)), std::round(1000 + 800 * std::sin(a))});
        }
        for (int k = 0; k < n; ++k) {
            const Pt& a = corners[size_t(k)];
            const Pt& b = corners[size_t((k + 1) % n)];
            ASSERT_EQ(
                VZGLVertexListSet_add(&set, {float(a.x), float(a.y)}, {float(b.x), float(b.y)}), 1);
        }
        VZGLVertexListSet_organize(&set);
        ASSERT_EQ(set.count, 1u);
        const std::vector<Tri> tris = indexedTriangles(kVZGLFillRuleEvenOdd);
        EXPECT_EQ(tris.size() + 2, size_t(n));
        EXPECT_EQ(windingMismatches(Path{corners}, true, tris), 0);
        EXPECT_NEAR(totalArea(tris), std::fabs(shoelace(corners)), 1e-3);
    }
}

TEST_F(VertexLists, CurveListsKeepRecordsAcrossPages)
{
    VZGLCurveList list;
    VZGLCurveList_initialize(&list, heap);
    for (int i = 0; i < 300; ++i) { // 2100 words: 33 pages
        VZGLCurve c{float(i), 1, 2, 3, 4, float(-i), uint8_t(i & 1)};
        ASSERT_EQ(VZGLCurveList_add(&list, &c), 1);
    }
    EXPECT_EQ(list.count, 300u);
    for (int i : {0, 9, 10, 151, 299}) {
        VZGLCurve c;
        VZGLCurveList_get(&list, uint32_t(i), &c);
        EXPECT_EQ(c.sx, float(i));
        EXPECT_EQ(c.ey, float(-i));
        EXPECT_EQ(c.straight, uint8_t(i & 1));
    }
    VZGLCurveList_finalize(&list);
}

} // namespace
