// Polylines become closed outlines of the thick line: every outline point lies at the half
// width from the polyline, and the area is that of the thick line with round ends.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VZGLVertexList.h"

namespace {

class StrokeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        buffer.resize(kYLMinimumHeapBuffer + 256 * 1024);
        heap = YLMemoryManager::create(buffer.data(), static_cast<uint32_t>(buffer.size()));
        VZGLVertexListSet_initialize(&set, heap);
    }
    void TearDown() override { VZGLVertexListSet_finalize(&set); }
    void addLine(std::vector<VZGLPoint> points)
    {
        VZGLVertexList* list = VZGLVertexListSet_newList(&set);
        for (VZGLPoint p : points)
            VZGLVertexList_addTail(list, nullptr, &p, false);
    }
    static std::vector<VZGLPoint> pointsOf(const VZGLVertexList* list)
    {
        std::vector<VZGLPoint> out;
        for (VZGLPointNode* n = list->first; n; n = n->next)
            out.push_back(n->point);
        return out;
    }
    static double area(const std::vector<VZGLPoint>& poly)
    {
        double a = 0;
        for (size_t i = 0; i < poly.size(); ++i) {
            const VZGLPoint& p = poly[i];
            const VZGLPoint& q = poly[(i + 1) % poly.size()];
            a += double(p.x) * q.y - double(q.x) * p.y;
        }
        return std::fabs(a) / 2;
    }
    static double distanceToSegment(VZGLPoint p, VZGLPoint a, VZGLPoint b)
    {
        double dx = b.x - a.x, dy = b.y - a.y;
        double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
        t = std::fmax(0, std::fmin(1, t));
        return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
    }

    std::vector<uint8_t> buffer;
    YLMemoryManager* heap = nullptr;
    VZGLVertexListSet set;
};

TEST_F(StrokeTest, StraightLineHasRoundEnds)
{
    addLine({{0, 0}, {100, 0}});
    HNStroke_ListSetToStroke(&set, 200); // 10 pixels wide: half width 5
    ASSERT_EQ(set.count, 1u);
    std::vector<VZGLPoint> outline = pointsOf(set.first);
    ASSERT_GT(outline.size(), 8u);
    for (const VZGLPoint& p : outline)
        EXPECT_NEAR(distanceToSegment(p, {0, 0}, {100, 0}), 5.0, 0.05);
    EXPECT_NEAR(area(outline), 100 * 10 + M_PI * 25, 20);
}

TEST_F(StrokeTest, BendsGetRoundJoinsAndThinLinesTheMinimumWidth)
{
    addLine({{0, 0}, {100, 0}, {100, 100}});
    addLine({{0, 0}, {50, 0}, {100, 0}}); // collinear: no join points
    addLine({{5, 5}});                    // too short: conversion stops here
    addLine({{0, 0}, {10, 0}});
    HNStroke_ListSetToStroke(&set, 10); // below one pixel: strokes as 20 twips, half width 0.5
    ASSERT_EQ(set.count, 2u);
    std::vector<VZGLPoint> bend = pointsOf(set.first);
    for (const VZGLPoint& p : bend) {
        double d = std::fmin(
            distanceToSegment(p, {0, 0}, {100, 0}), distanceToSegment(p, {100, 0}, {100, 100}));
        EXPECT_NEAR(d, 0.5, 0.05);
    }
    EXPECT_NEAR(area(bend), 200 * 1.0 + M_PI * 0.25, 2.0);
    std::vector<VZGLPoint> straight = pointsOf(set.first->next);
    EXPECT_NEAR(area(straight), 100 * 1.0 + M_PI * 0.25, 1.0);
}

// Line lists: a bend's outline against the area of the thick line worked out by hand (two
// 100 x 10 bands less their 5 x 5 overlap, half discs at both ends and the quarter disc of the
// outer join: 1975 + 25 pi * 5 / 4), with the inner corner where the inner offsets meet.
TEST_F(StrokeTest, LineListOutlineIsTheThickLine)
{
    VZGLLineListSet lines;
    VZGLLineListSet_initialize(&lines, heap);
    int tag = 0;
    VZGLLineList* bend = VZGLLineListSet_newLineList(&lines, &tag);
    ASSERT_NE(bend, nullptr);
    EXPECT_EQ(bend->userData, &tag);
    for (VZGLPoint p : std::vector<VZGLPoint>{{0, 0}, {100, 0}, {100, 100}})
        EXPECT_EQ(VZGLLineList_addTail(bend, nullptr, &p, false), 1);
    VZGLVertexList* outline = HNStroke_ListToStroke(bend, 200);
    ASSERT_NE(outline, nullptr);
    std::vector<VZGLPoint> pts = pointsOf(outline);
    EXPECT_NEAR(area(pts), 1975 + 25 * M_PI * 5 / 4, 1.5);
    bool innerCorner = false;
    for (const VZGLPoint& p : pts) {
        double d = std::fmin(
            distanceToSegment(p, {0, 0}, {100, 0}), distanceToSegment(p, {100, 0}, {100, 100}));
        if (std::fabs(p.x - 95) < 1e-3 && std::fabs(p.y - 5) < 1e-3)
            innerCorner = true;
        else
            EXPECT_NEAR(d, 5.0, 0.05) << p.x << "," << p.y;
    }
    EXPECT_TRUE(innerCorner);
    VZGLVertexList_finalize(outline);
    YLMemoryManager::free(outline);

    // A point on the line between its neighbours adds nothing; a thin width strokes as 20
    // twips; a single point or no list gives no outline.
    VZGLLineList* straight = VZGLLineListSet_newLineList(&lines, nullptr);
    VZGLLineList* through = VZGLLineListSet_newLineList(&lines, nullptr);
    VZGLLineList* dot = VZGLLineListSet_newLineList(&lines, nullptr);
    for (VZGLPoint p : std::vector<VZGLPoint>{{0, 0}, {100, 0}})
        VZGLLineList_addTail(straight, nullptr, &p, false);
    for (VZGLPoint p : std::vector<VZGLPoint>{{0, 0}, {40, 0}, {100, 0}})
        VZGLLineList_addTail(through, nullptr, &p, false);
    VZGLPoint one{5, 5};
    VZGLLineList_addTail(dot, nullptr, &one, false);
    EXPECT_EQ(lines.count, 4u);
    VZGLVertexList* a = HNStroke_ListToStroke(straight, 5);
    VZGLVertexList* b = HNStroke_ListToStroke(through, 20);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    std::vector<VZGLPoint> pa = pointsOf(a), pb = pointsOf(b);
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i < pa.size(); ++i) {
        EXPECT_FLOAT_EQ(pa[i].x, pb[i].x);
        EXPECT_FLOAT_EQ(pa[i].y, pb[i].y);
        EXPECT_NEAR(distanceToSegment(pa[i], {0, 0}, {100, 0}), 0.5, 0.01);
    }
    // Each cap of half width 0.5 is drawn at steps of 2 radians: the band and, per cap, the
    // triangles of 2 and pi - 2 radians, 0.125 * (sin 2 + sin (pi - 2)).
    EXPECT_NEAR(area(pa), 100 + 0.5 * std::sin(2.0), 1e-3);
    for (VZGLVertexList* l : {a, b}) {
        VZGLVertexList_finalize(l);
        YLMemoryManager::free(l);
    }
    EXPECT_EQ(HNStroke_ListToStroke(dot, 200), nullptr);
    EXPECT_EQ(HNStroke_ListToStroke(nullptr, 200), nullptr);
    VZGLLineListSet_finalize(&lines);
    EXPECT_EQ(lines.count, 0u);
}

TEST(LineList, AppendsDropDuplicatesAndKeepTheFirstNode)
{
    std::vector<uint8_t> buffer(kYLMinimumHeapBuffer);
    YLMemoryManager* heap = YLMemoryManager::create(buffer.data(), kYLMinimumHeapBuffer);
    VZGLLineList list;
    VZGLLineList_initialize(&list, heap);
    VZGLPoint p{1, 1}, q{1, 1}, r{2, 2};
    EXPECT_EQ(VZGLLineList_addTail(&list, nullptr, &p, false), 1);
    EXPECT_EQ(VZGLLineList_addTail(&list, nullptr, &q, false), 0); // equals the last node
    VZGLPoint s{9, 9};
    EXPECT_EQ(VZGLLineList_addTail(&list, &p, &q, false), 0);
    EXPECT_EQ(VZGLLineList_addTail(&list, nullptr, &r, false), 1);
    VZGLPoint r2 = r;
    EXPECT_EQ(VZGLLineList_addTail(&list, &r, &r2, true), 1); // replaces the last node
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(VZGLLineList_addTail(&list, nullptr, &s, false), 1);
    VZGLLineList_removeTail(&list);
    VZGLLineList_removeTail(&list);
    VZGLLineList_removeTail(&list); // the first node stays
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.first, list.last);
    EXPECT_EQ(list.first->point.x, 1);
    VZGLLineList_finalize(&list);
    YLMemoryManager::destroy(heap);
}

TEST(StrokeMath, Intersections)
{
    VZGLPoint out{7, 7};
    EXPECT_EQ(yl_math_is_intersected_x(0, 0, 1, 0, 0, 1, 1, 1, &out), 0);
    EXPECT_EQ(out.x, 7); // unchanged for parallel lines
    EXPECT_EQ(yl_math_is_intersected_x(0, 0, 2, 2, 0, 2, 2, 0, &out), 1);
    EXPECT_FLOAT_EQ(out.x, 1);
    EXPECT_FLOAT_EQ(out.y, 1);
    VZGLPoint a{0, 0}, b{1, 0}, c{1, 0}, d{2, 5}, e{3, 3}, f{4, 4};
    EXPECT_EQ(evalIntersectLine(&a, &b, &c, &d), 1); // touching at an end point
    EXPECT_EQ(evalIntersectLine(&a, &b, &e, &f), 0);
    EXPECT_GT(yl_math_get_pt_location_x(0, 0, 1, 0, 0, 1), 0);
    Vertex2f x{};
    Intersect({0, 0}, {2, 2}, {0, 2}, {2, 0}, &x);
    EXPECT_FLOAT_EQ(x.x, 1);
    EXPECT_FLOAT_EQ(x.y, 1);
    Intersect({1, 0}, {1, 5}, {0, 3}, {4, 3}, &x);
    EXPECT_FLOAT_EQ(x.x, 1);
    EXPECT_FLOAT_EQ(x.y, 3);
}

TEST(VertexList, AppendsDropDuplicates)
{
    std::vector<uint8_t> buffer(kYLMinimumHeapBuffer);
    YLMemoryManager* heap = YLMemoryManager::create(buffer.data(), kYLMinimumHeapBuffer);
    VZGLVertexList list;
    VZGLVertexList_initialize(&list, heap);
    VZGLPoint p{1, 1}, q{1, 1}, r{2, 2};
    EXPECT_EQ(VZGLVertexList_addTail(&list, nullptr, &p, false), 1);
    EXPECT_EQ(VZGLVertexList_addTail(&list, nullptr, &q, false), 0); // equals the last node
    EXPECT_EQ(VZGLVertexList_addTail(&list, &p, &q, false), 0);
    EXPECT_EQ(VZGLVertexList_addTail(&list, nullptr, &r, false), 1);
    VZGLPoint r2 = r;
    EXPECT_EQ(VZGLVertexList_addTail(&list, &r, &r2, true), 1); // replaces the last node
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(
        VZGLVertexList_addHead(&list, nullptr, &p, false), 1); // no duplicate test at the head
    EXPECT_EQ(list.count, 3u);
    VZGLVertexList_removeHead(&list);
    VZGLVertexList_removeTail(&list);
    VZGLVertexList_removeTail(&list); // the last node stays
    EXPECT_EQ(list.count, 1u);
    VZGLVertexList_finalize(&list);
}

} // namespace
