// Curves and edges: splitting, orientation, rectangles and the point test.
#include <vector>

#include "raster_fixture.h"

namespace {

// New edges go to the head of the list, so each one is put in front to restore the order of
// creation. The pointers are borrowed and dangle once the list is freed.
std::vector<HNEdge*> toVector(HNEdge* list)
{
    std::vector<HNEdge*> v;
    for (HNEdge* e = list; e; e = e->next)
        v.insert(v.begin(), e); // oldest first
    return v;
}

} // namespace

using Edges = RasterFixture;

TEST_F(Edges, CurvesBecomeMonotonicEdges)
{
    HNEdge* list = nullptr;
    HNEdgeMaker maker;
    // The maker keeps the address of list, which is why the same maker can go on adding after the
    // list has been freed and emptied below.
    HNEdgeMaker_initialize(&maker, heap, &list, kHNFillRuleEvenOdd);

    HNPoint a{0, 5}, b{40, 5};
    // A horizontal line covers no rows, so no edge is made; the count of 1 further down relies on
    // that.
    EXPECT_EQ(HNEdgeMaker_addLine(&maker, &a, &b), nullptr);

    // Control two units above the top is clamped onto it.
    HNCurve c;
    HNPoint p0{0, 0}, p1{100, 10}, near{50, -2}, far{50, -3};
    HNCurve_initialize(&c, &p0, &near, &p1);
    HNEdgeMaker_addCurve(&maker, &c);
    auto v = toVector(list);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->cy, 0);
    EXPECT_EQ(v[0]->direction, 1);
    HNEdgeList_free(&list);

    // Three units above: split at the extremum t = 3/16.
    HNCurve_initialize(&c, &p0, &far, &p1);
    HNEdgeMaker_addCurve(&maker, &c);
    v = toVector(list);
    ASSERT_EQ(v.size(), 2u);
    HNCurve first, second;
    HNCurve_splitFraction(&c, YLFixed1_div(3, 16), &first, &second);
    EXPECT_EQ(YLFixed1_div(3, 16), 0x3000);
    // Stored edges run top to bottom with the control between the ends, so y never turns back
    // within an edge.
    for (HNEdge* e : v) {
        EXPECT_LE(e->y0, e->y1);
        EXPECT_GE(e->cy, e->y0);
        EXPECT_LE(e->cy, e->y1);
    }
    EXPECT_EQ(v[0]->direction, -1); // the first half runs upward to the extremum
    EXPECT_EQ(v[1]->direction, 1);
    HNEdgeList_free(&list);

    // Tall curves are halved until at most 256 rows; straight pieces never are.
    HNPoint q0{0, 0}, qc{100, 500}, q1{0, 1000};
    HNCurve_initialize(&c, &q0, &qc, &q1);
    HNEdgeMaker_addCurve(&maker, &c);
    v = toVector(list);
    ASSERT_EQ(v.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i]->y0, int16_t(250 * i));
        EXPECT_EQ(v[i]->y1, int16_t(250 * (i + 1)));
    }
    HNEdgeList_free(&list);
    HNCurve_initializeLine(&c, &q0, &q1);
    HNEdgeMaker_addCurve(&maker, &c);
    EXPECT_EQ(toVector(list).size(), 1u);
    HNEdgeList_free(&list);

    // An upward line is stored top first with direction -1.
    HNPoint u0{0, 10}, u1{0, 0};
    HNEdge* e = HNEdgeMaker_addLine(&maker, &u0, &u1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->y0, 0);
    EXPECT_EQ(e->y1, 10);
    EXPECT_EQ(e->direction, -1);
    EXPECT_EQ(e->cy, 5);
    HNEdgeList_free(&list);
}

TEST_F(Edges, CurveGeometry)
{
    HNCurve c;
    HNPoint s{-3, 0}, ctl{10, 20}, e{6, 4};
    HNCurve_initialize(&c, &s, &ctl, &e);
    HNCurve first, second;
    HNCurve_split(&c, &first, &second);
    // (-3 + 10) / 2 = 3 (truncated), (10 + 6) / 2 = 8, (3 + 8) / 2 = 5.
    EXPECT_EQ(first.cx, 3);
    EXPECT_EQ(second.cx, 8);
    EXPECT_EQ(first.x1, 5);
    EXPECT_EQ(second.x0, 5);
    // The two half controls have y = (0 + 20) / 2 = 10 and (20 + 4) / 2 = 12, and the split point
    // lies midway at 11.
    EXPECT_EQ(first.y1, (10 + 12) / 2);

    // Curvature: chord midpoint ((−3 + 6) >> 1, 2) = (1, 2); a = 9, b = 18: 27 − 4 = 23.
    EXPECT_EQ(HNCurve_curvature(&c), 23);
    EXPECT_EQ(HNCurve_isExtreme(&c), 1);
    HNCurve line;
    HNCurve_initializeLine(&line, &s, &e);
    EXPECT_EQ(line.cx, 1); // (−3 + 6) / 2 truncated
    EXPECT_EQ(HNCurve_curvature(&line), 0);
    YLRect box;
    // The box takes in the control point, so it can be larger than the curve, which itself only
    // reaches a y of about 11.
    HNCurve_getBounds(&c, &box);
    EXPECT_EQ(box.ymax, 20);
    HNCurve_getBounds(&line, &box);
    EXPECT_EQ(box.ymax, 4);

    HNCurve r;
    HNCurve_reverse(&c, &r);
    EXPECT_EQ(r.x0, 6);
    EXPECT_EQ(r.x1, -3);

    // Crossings of the ray toward +x.
    HNPoint p0{0, 0}, p1{0, 10};
    HNCurve v;
    HNCurve_initializeLine(&v, &p0, &p1);
    // The start row counts and the end row does not, so a ray through the joint of two stacked
    // edges counts one crossing, not two. The point at x = 5 has the line behind it.
    HNPoint at0{-5, 0}, at10{-5, 10}, right{5, 5};
    EXPECT_EQ(HNCurve_countXIntersect(&v, &at0, 0), 1);
    EXPECT_EQ(HNCurve_countXIntersect(&v, &at10, 0), 0);
    EXPECT_EQ(HNCurve_countXIntersect(&v, &right, 0), 0);

    // Adjusting keeps the shape: a doubled chord doubles the control offset.
    HNPoint a0{0, 0}, ac{50, 100}, a1{100, 0}, n0{0, 0}, n1{200, 0};
    HNCurve_initialize(&c, &a0, &ac, &a1);
    HNCurve adj;
    HNCurve_adjust(&c, &n0, &n1, &adj);
    EXPECT_EQ(adj.x1, 200);
    EXPECT_EQ(adj.cy, 200);
    EXPECT_EQ(adj.cx, 100);
}

TEST_F(Edges, RectanglesAndHitTests)
{
    struct Case {
        const char* name;
        YLMatrix m;
        bool useMatrix;
        size_t edges;
    } cases[] = {
        {"plain", {}, false, 2},
        {"rotated 90", {0, 1 << 16, -(1 << 16), 0, 0, 0}, true, 2},
        {"rotated 45", {46341, 46341, -46341, 46341, 0, 0}, true, 4},
    };
    YLRect r{0, 0, 100, 50};
    for (const Case& c : cases) {
        HNEdge* list = nullptr;
        HNEdgeList_addRect(&list, &r, c.useMatrix ? &c.m : nullptr, nullptr, heap);
        auto v = toVector(list);
        EXPECT_EQ(v.size(), c.edges) << c.name;
        for (HNEdge* e : v) {
            EXPECT_EQ(e->fillRule, kHNFillRuleNonZero);
            EXPECT_LT(e->y0, e->y1);
        }
        HNEdgeList_free(&list);
    }

    // A square traced twice the same way winds to 2 (inside); once each way to 0 (outside).
    HNFillStyle* styles = nullptr;
    HNFillStyle* s = HNFillStyleList_addFillStyle(&styles, heap, raster, 1);
    ASSERT_NE(s, nullptr);
    YLRect sq{0, 0, 10, 10};
    HNEdge* twice = nullptr;
    HNEdgeList_addRect(&twice, &sq, nullptr, s, heap);
    HNEdgeList_addRect(&twice, &sq, nullptr, s, heap);
    HNPoint in{5, 5}, out{15, 5};
    EXPECT_EQ(HNEdgeList_hitTest(twice, styles, &in), 1);
    EXPECT_EQ(HNEdgeList_hitTest(twice, styles, &out), 0);
    // The test counts winding in the style itself, so the count must be back at 0 afterwards or
    // the next test would start wrong.
    EXPECT_EQ(s->inside, 0);

    HNEdge* opposed = nullptr;
    HNEdgeList_addRect(&opposed, &sq, nullptr, s, heap);
    // x' = 10 - x maps the square onto itself but reverses its direction, so the windings 1 and -1
    // cancel.
    YLMatrix mirror{-(1 << 16), 0, 0, 1 << 16, 10, 0}; // same square, traced the other way
    HNEdgeList_addRect(&opposed, &sq, &mirror, s, heap);
    EXPECT_EQ(HNEdgeList_hitTest(opposed, styles, &in), 0);

    // Even-odd edges toggle.
    HNEdge* eo = nullptr;
    HNEdgeMaker maker;
    HNEdgeMaker_initialize(&maker, heap, &eo, kHNFillRuleEvenOdd);
    // The lines run in opposite directions, but even-odd ignores that. A point between them has
    // one line on either side and toggles once; a point outside toggles twice or not at all.
    maker.fill0 = s;
    HNPoint l0{0, 0}, l1{0, 10}, r0{10, 0}, r1{10, 10};
    HNEdgeMaker_addLine(&maker, &l0, &l1);
    HNEdgeMaker_addLine(&maker, &r1, &r0);
    EXPECT_EQ(HNEdgeList_hitTest(eo, styles, &in), 1);
    HNPoint left{-5, 5};
    EXPECT_EQ(HNEdgeList_hitTest(eo, styles, &left), 0);
    EXPECT_EQ(HNEdgeList_hitTest(nullptr, styles, &in), 0);

    // The edges point to the style, so they are freed before it.
    HNEdgeList_free(&twice);
    HNEdgeList_free(&opposed);
    HNEdgeList_free(&eo);
    HNFillStyleList_free(&styles);
}
