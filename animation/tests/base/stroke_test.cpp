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
