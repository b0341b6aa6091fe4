// The polygon tessellator against outside truth: the software scan converter's pixels for the
// same path and fill rule, and areas computed here with the shoelace formula; degenerate and
// huge inputs end without output or with bounded work, never with a crash.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "tess_fixture.h"

namespace {

constexpr VZGLFillRule kEO = kVZGLFillRuleEvenOdd;
constexpr VZGLFillRule kNZ = 1;

Contour square(double x0, double y0, double x1, double y1, bool ccw = true)
{
    Contour c{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (!ccw)
        c = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    return c;
}

Contour regular(double cx, double cy, double r, int n, double phase = 0.3, int step = 1)
{
    Contour c;
    for (int i = 0; i < n; ++i) {
        double a = phase + 2 * M_PI * double(i * step) / n;
        c.push_back({std::round(cx + r * std::cos(a)), std::round(cy + r * std::sin(a))});
    }
    return c;
}

struct FillCase {
    const char* name;
    Path path;
    VZGLFillRule rule;
    double area; // exact filled area, or < 0 when only the coverage is checked
};

std::vector<FillCase> fillCases()
{
    Contour comb;
    // A comb: teeth pointing up, so many vertices start and end inside the sweep.
    comb.push_back({4, 4});
    comb.push_back({92, 4});
    for (int i = 0; i < 11; ++i) {
        double x = 92 - 8 * i;
        comb.push_back({x, 90});
        comb.push_back({x - 4, 90});
        comb.push_back({x - 4, 20});
        comb.push_back({x - 8, 20});
    }
    comb.back() = {4, 20};
    comb.push_back({4, 90});
    comb.pop_back();
    Contour spiral{{10, 10}, {86, 10}, {86, 86}, {20, 86}, {20, 30}, {66, 30}, {66, 66}, {40, 66},
        {40, 50}, {50, 50}, {50, 56}, {56, 56}, {56, 40}, {30, 40}, {30, 76}, {76, 76}, {76, 20},
        {10, 20}};
    Contour star = regular(48, 48, 42, 5, 0.3, 2);
    Contour bowtie{{8, 8}, {88, 88}, {88, 8}, {8, 88}};
    Contour concaveL{{8, 8}, {80, 8}, {80, 30}, {30, 30}, {30, 88}, {8, 88}};
    // Two squares sharing a side, and a contour traced twice.
    Contour left = square(10, 10, 48, 80);
    Contour right = square(48, 10, 86, 80);
    Contour diamond{{48, 4}, {92, 48}, {48, 92}, {4, 48}};
    // Two squares touching at one corner point.
    Contour cornerA = square(10, 10, 48, 48);
    Contour cornerB = square(48, 48, 86, 86);
    // A vertex of one contour exactly on an edge of another.
    Contour tri{{48, 30}, {70, 10}, {70, 50}};
    return {
        {"triangle", {{{8, 8}, {88, 20}, {30, 85}}}, kEO, -1},
        {"triangle_closed", {{{8, 8}, {88, 20}, {30, 85}, {8, 8}}}, kNZ, -1},
        {"square", {square(10, 10, 86, 70)}, kEO, 76.0 * 60},
        {"square_cw", {square(10, 10, 86, 70, false)}, kNZ, 76.0 * 60},
        {"octagon", {regular(48, 48, 40, 8)}, kEO, -2},
        {"polygon_60", {regular(48, 48, 44, 60)}, kNZ, -2},
        {"diamond", {diamond}, kEO, 2.0 * 44 * 44},
        {"concave_l", {concaveL}, kEO, -2},
        {"comb", {comb}, kNZ, -2},
        {"spiral", {spiral}, kEO, -2},
        {"hole_same_evenodd", {square(8, 8, 88, 88), square(30, 30, 60, 60)}, kEO,
            80.0 * 80 - 30 * 30},
        {"hole_same_nonzero", {square(8, 8, 88, 88), square(30, 30, 60, 60)}, kNZ, 80.0 * 80},
        {"hole_opposite_evenodd", {square(8, 8, 88, 88), square(30, 30, 60, 60, false)}, kEO,
            80.0 * 80 - 30 * 30},
        {"hole_opposite_nonzero", {square(8, 8, 88, 88), square(30, 30, 60, 60, false)}, kNZ,
            80.0 * 80 - 30 * 30},
        {"two_holes",
            {square(4, 4, 92, 92), square(10, 10, 40, 40, false), regular(66, 66, 18, 12)}, kEO,
            -1},
        {"star_evenodd", {star}, kEO, -1},
        {"star_nonzero", {star}, kNZ, -1},
        {"bowtie_evenodd", {bowtie}, kEO, 2 * 0.5 * 80 * 40},
        {"bowtie_nonzero", {bowtie}, kNZ, 2 * 0.5 * 80 * 40},
        {"overlapping_squares_evenodd", {square(10, 10, 60, 60), square(36, 36, 86, 86)}, kEO,
            2 * 50.0 * 50 - 2 * 24 * 24},
        {"overlapping_squares_nonzero", {square(10, 10, 60, 60), square(36, 36, 86, 86)}, kNZ,
            2 * 50.0 * 50 - 24 * 24},
        {"shared_side", {left, right}, kNZ, 76.0 * 70},
        {"touching_corners", {cornerA, cornerB}, kEO, 2 * 38.0 * 38},
        {"vertex_on_edge", {square(20, 10, 48, 50), tri}, kNZ, -1},
        {"nested_three", {square(4, 4, 92, 92), square(20, 20, 76, 76), square(36, 36, 60, 60)},
            kEO, 88.0 * 88 - 56 * 56 + 24 * 24},
    };
}

class TessFill : public HeapFixture, public ::testing::WithParamInterface<FillCase> { };

TEST_P(TessFill, CoversWhatTheScanConverterFills)
{
    const FillCase& c = GetParam();
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "flat");
        TessResult r = tessellate(heap, c.path, c.rule, indexed, indexed);
        ASSERT_TRUE(r.output);
        EXPECT_TRUE(r.indicesInRange);
        CoverageDiff d = compareCoverage(heap, c.path, c.rule == kEO, r.tris, 96, 96);
        EXPECT_GT(d.filled, 0);
        EXPECT_EQ(d.interiorMismatches, 0);
        EXPECT_EQ(d.overlaps, 0);
        double area = c.area;
        if (area == -2 && c.path.size() == 1)
            area = std::fabs(shoelace(c.path[0]));
        if (area > 0)
            EXPECT_NEAR(totalArea(r.tris), area, area * 1e-5);
        // Every triangle turns the same way.
        int pos = 0, neg = 0;
        for (const Tri& t : r.tris) {
            double a = t.signedArea();
            pos += a > 1e-9;
            neg += a < -1e-9;
        }
        EXPECT_TRUE(pos == 0 || neg == 0) << pos << " " << neg;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, TessFill, ::testing::ValuesIn(fillCases()),
    [](const ::testing::TestParamInfo<FillCase>& i) { return std::string(i.param.name); });

class Tess : public HeapFixture { };

TEST_F(Tess, DegenerateContoursGiveNothing)
{
    const Path cases[] = {
        {}, {{{0, 0}}}, {{{0, 0}, {10, 10}}},
        {{{0, 0}, {5, 5}, {10, 10}, {20, 20}}}, // all on one line
        {{{0, 0}, {10, 0}, {20, 0}, {10, 0}}},  // a spike folding back on its line
        {{{3, 3}, {3, 3}, {3, 3}, {3, 3}}},     // one point repeated
        {{{0, 0}, {1e-10f, 0}, {0, 1e-10f}}},   // closer than the tolerance
    };
    for (const Path& p : cases)
        for (VZGLFillRule rule : {kEO, kNZ})
            for (bool indexed : {false, true}) {
                TessResult r = tessellate(heap, p, rule, indexed);
                EXPECT_FALSE(r.output);
            }
}

TEST_F(Tess, RepeatedAndStraightThroughPointsAreDropped)
{
    // A square with repeated points, points on its sides and its start point on a side: the
    // vertex count of the indexed form shows what was kept.
    Path p{{{10, 10}, {10, 10}, {30, 10}, {50, 10}, {50, 10}, {50, 50}, {50, 50}, {30, 50},
        {10, 50}, {10, 30}}};
    TessResult r = tessellate(heap, p, kEO, true);
    ASSERT_TRUE(r.output);
    EXPECT_EQ(r.vertexCount, 4u);
    EXPECT_EQ(r.tris.size(), 2u);
    EXPECT_NEAR(totalArea(r.tris), 1600, 1e-3);
    // A point within the tolerance of the previous one is ignored.
    Path q{{{0, 0}, {40, 0}, {40, 1e-10}, {40, 40}}};
    r = tessellate(heap, q, kNZ, true);
    ASSERT_TRUE(r.output);
    EXPECT_EQ(r.vertexCount, 3u);
}

TEST_F(Tess, CrossingsAddTwoVerticesEach)
{
    // A bowtie crosses once: 4 corners and one new vertex on each of the two crossing edges.
    Path bowtie{{{8, 8}, {88, 88}, {88, 8}, {8, 88}}};
    TessResult r = tessellate(heap, bowtie, kEO, true);
    ASSERT_TRUE(r.output);
    EXPECT_EQ(r.vertexCount, 6u);
    EXPECT_TRUE(r.indicesInRange);
    // A pentagram crosses five times.
    TessResult s = tessellate(heap, {regular(48, 48, 42, 5, 0.3, 2)}, kNZ, true);
    ASSERT_TRUE(s.output);
    EXPECT_EQ(s.vertexCount, 15u);
}

TEST_F(Tess, DoubleCoverIsEmptyUnderEvenOdd)
{
    // A contour traced twice, and two copies of one square: winding 2 everywhere inside.
    Contour twice{{10, 10}, {80, 10}, {80, 80}, {10, 80}, {10, 10}, {80, 10}, {80, 80}, {10, 80}};
    EXPECT_FALSE(tessellate(heap, {twice}, kEO).output);
    Path copies{square(10, 10, 80, 80), square(10, 10, 80, 80)};
    EXPECT_FALSE(tessellate(heap, copies, kEO).output);
    // Under the non-zero rule the two copies add up to winding 2: filled once.
    for (const Path& p : {Path{twice}, copies}) {
        TessResult nz = tessellate(heap, p, kNZ);
        ASSERT_TRUE(nz.output);
        EXPECT_NEAR(totalArea(nz.tris), 4900, 1e-3);
        EXPECT_EQ(windingMismatches(p, false, nz.tris), 0);
    }
}

// One square traced several times, as one contour or as copies, some of them reversed: the
// copies of each side sum to the winding number that the fill rule then reads.
TEST_F(Tess, CopiesOfOneOutlineFillByTheirWinding)
{
    const Contour sq = square(10, 10, 80, 80);
    const Contour rev(sq.rbegin(), sq.rend());
    std::vector<std::pair<std::string, Path>> paths;
    for (int k = 1; k <= 5; ++k) {
        Contour traced;
        Path copies;
        for (int i = 0; i < k; ++i) {
            traced.insert(traced.end(), sq.begin(), sq.end());
            copies.push_back(sq);
        }
        paths.emplace_back("traced_" + std::to_string(k), Path{traced});
        paths.emplace_back("copies_" + std::to_string(k), copies);
        copies.push_back(rev);
        paths.emplace_back("copies_" + std::to_string(k) + "_one_reversed", copies);
    }
    // Opposite copies among same-way ones, in every order.
    paths.emplace_back("reversed_first", Path{rev, sq, sq});
    paths.emplace_back("reversed_between", Path{sq, rev, sq});
    paths.emplace_back("two_reversed_of_five", Path{sq, rev, sq, rev, sq});
    for (const auto& [name, p] : paths)
        for (VZGLFillRule rule : {kEO, kNZ})
            for (bool indexed : {false, true}) {
                TessResult r = tessellate(heap, p, rule, indexed);
                EXPECT_EQ(windingMismatches(p, rule == kEO, r.tris), 0)
                    << name << (rule == kEO ? " even-odd" : " non-zero")
                    << (indexed ? " indexed" : " flat");
            }
}

// Paths on which single-precision predicates or edges running along each other out of one
// vertex once gave overlapping triangles; the truth is the winding number at grid points.
TEST_F(Tess, NearTouchingAndCollinearEdgesStayExact)
{
    struct Case {
        const char* name;
        Path path;
        VZGLFillRule rule;
    } cases[] = {
        // A vertex 0.005 above a 6,000-long edge, crossed by both of its edges near it.
        {"near_touching",
            {{{-0.25, 0}, {-6144, -6104}, {-6104, -0.25}, {127.75, 0}, {-64, -8182.5},
                {-6104, -6104}}},
            kNZ},
        {"near_touching_scaled",
            {{{-0.25 / 64, 0}, {-96, -95.375}, {-95.375, -0.25 / 64}, {127.75 / 64, 0},
                {-1, -127.8515625}, {-95.375, -95.375}}},
            kEO},
        // Two vertical edges down to one point along x = 40, one ending at a vertex on the other.
        {"collinear_from_one_vertex",
            {{{-0.25, 40}, {40, 0}, {40, -8192}, {0, 64}, {40, 40}, {40, -8192}}}, kEO},
        // A contour whose closing point folds back over its first edge (a spike there): its two
        // vertices at (80, 0) merge and the edge between them, now without length, goes.
        {"spike_at_the_closing_point",
            {{{0, 0}, {40, 0}, {40, 2664}, {80, 0}},
                {{40, 2625}, {80, 0}, {80, 40}, {40, 2664}, {80, 0}}},
            kEO},
        {"spike_at_the_closing_point_nonzero",
            {{{0, 0}, {40, 0}, {40, 2664}, {80, 0}},
                {{40, 2625}, {80, 0}, {80, 40}, {40, 2664}, {80, 0}}},
            kNZ},
        // An edge traced twice, with a diagonal that must not land between its two copies.
        {"diagonal_beside_a_doubled_edge",
            {{{10, 20}, {1280, 0}, {0, -0.25}, {-0.25, 1280}, {5, 5}, {1285, 1280.5}, {-0.25, 1280},
                {5, 5}}},
            kEO},
        // Beside the vertex (4096, 4096.25), in a wedge of winding 2: an edge passing 1.5e-5
        // below it crosses both of its edges (in floats both crossings fall on it), and a steep
        // edge crosses the lower one 3e-5 to its right and 0.45 below (in floats at its x).
        {"crossings_next_to_a_vertex",
            {{{16, 0}, {0, 0}, {4096, 4096.25}, {4096.25, 0.25}, {0, 4096}, {0.25, 4096},
                {4096.25, 4096.25}, {1156.75, -1156.75}, {0.25, 1}}},
            kNZ},
        // Two copies of one edge (a bow tie and an outline sharing its diagonal) that a
        // crossing meets: both are split at the one point.
        {"copies_split_by_a_crossing",
            {{{0, 0}, {80, 80}, {80, 0}, {0, 80}},
                {{0, 0}, {80, 80}, {80, 2624}, {0, 4112}, {0.25, 32}}},
            kNZ},
        // Two bow ties sharing three corners: two copies of one edge from the event cross one
        // edge, whose crossing computed for each copy would differ by a float step.
        {"copies_crossed_at_one_point",
            {{{0, 0}, {80, 80}, {80, 0}, {0, 80}}, {{0, 0.25}, {80, 80}, {80, 0}, {0, 80}}}, kNZ},
        // Three edges along y = -0.25 out of one vertex, split into copies: two copies that
        // cancel by the even-odd rule end where faces go on to the right on both sides.
        {"cancelled_copies_between_faces",
            {{{-64, -0.25}, {2815.75, -0.25}, {-3541.25, -64}, {-64, -0.25}, {-33.5, -0.25},
                {-3520.25, -6144}, {-64, -0.25}, {-0.25, -0.25}, {0, 40}, {-8191, 0}}},
            kEO},
        // A triangle traced twice, crossed by an outline around one of its corners: both pairs
        // of copies cancel by the even-odd rule at the corner, inside the outline.
        {"cancelled_copies_at_a_corner",
            {{{0, 50}, {40, -3584}, {0, 0}, {0, 50}, {40, -3584}, {0, 0}, {1384, -8064},
                {0, -6132.75}, {5.25, 32.5}}},
            kEO},
        // A triangle traced twice with an edge between two of its copies' corners: where two
        // copies that cancel by the even-odd rule end, the faces either side of them stay
        // apart (joined, the triangle of winding 0 beyond them was filled twice).
        {"cancelled_copies_joining_faces",
            {{{0, 50}, {0.25, -3584}, {-0.25, 0}, {0.25, -0.25}, {-0.25, 127.75}, {0, 50},
                {0.25, -3584}, {-6016.25, 0}}},
            kEO},
        // Copies from a vertex to a crossing 1.7e-8 to its right (by the non-zero rule they
        // cancel): both go, as the vertices at either end hardly differ.
        {"cancelled_copies_shorter_than_a_step",
            {{{20, 0}, {3008, 0}, {80, 80}, {-0.25, -0.25}, {-0.25, 4159.75}, {1156.75, 123.25},
                {0, 0}, {80, 0}, {80, 80}}},
            kNZ},
        // Two crossings 1e-4 apart along y = 4102.2 joined by two copies that cancel.
        {"cancelled_copies_between_close_crossings",
            {{{0.25, 0}, {0, 0}, {4096, 4096.25}, {0, 4102.25}, {4096.25, 4096.25}, {0.25, 64.25},
                {4299.75, 2312}, {2694.25, 0}, {0, 4160}}},
            kNZ},
        // A vertex 1.5e-5 below a long edge, where the edge's float height is the vertex's: the
        // vertex starts inside the region under the edge all the same.
        {"vertex_just_under_an_edge",
            {{{0.25, 4096}, {80.25, 2640}, {0, 2944}, {0, 4096}, {4096.25, 4096.25}, {0.25, 4608},
                {2624, 0}}},
            kNZ},
        // Crossing paths without copies whose float crossing points fall out of order with a
        // feature a few float steps away, which the sweep alone filled twice or left empty:
        // a vertex exactly on an edge, and crossings 1.5e-5 apart at angles down to 6e-5.
        {"crossings_beside_a_vertex_on_an_edge",
            {{{4096, 4096.25}, {4096.25, 0}, {0, 0}, {4096.25, 4096.25}, {0.25, 0}}}, kNZ},
        // A vertex 0.018 from an edge it is not an end of, crossings 1e-7 apart.
        {"vertex_near_an_edge_among_crossings",
            {{{4096.25, 4096.25}, {0, 4416}, {0.25, 0}, {3712, 4096.25}, {0, 4096}}}, kNZ},
        // Two edges crossing at an angle of 4e-5, the crossing 0.044 from a third edge.
        {"edge_near_a_shallow_crossing",
            {{{0.25, -0.25}, {4096.25, 4096.25}, {0.25, 0}, {6144, 6144}}}, kNZ},
        // Crossings at an angle of 2.5e-4 a quarter from a vertex, 1.4e-4 from each other.
        {"vertex_near_shallow_crossings",
            {{{4098, 4096.25}, {0.25, 0}, {4096, 4096}, {4096.25, -0.25}, {80, 80}}}, kNZ},
        // Among crossings near x = 8,000 (a float step 0.0005), a vertex 0.054 from an edge.
        {"vertex_near_an_edge_far_out",
            {{{8128, 63.75}, {0, 0}, {0, -0.25}, {-245.25, -5376.25}, {50.75, 62.75},
                {63.75, 63.75}, {-6144, 6720}, {6746.25, 6746.25}, {6746.25, 7770.25},
                {6746.25, 6746.25}, {6746.25, 6682.25}, {6746.25, 6746.25}, {90.25, 0}, {0, 0},
                {6720, 6746.25}, {6746.25, 6746.25}, {6234.25, 6754.5}, {-8181.75, 0.25}}},
            kEO},
        // Two steep edges crossing at an angle of 0.003, nothing else within 10 of the crossing.
        {"shallow_crossing_apart_from_the_rest",
            {{{64, 1280}, {7936, 7967}, {7936, 7936}, {7945.25, 0}, {1024, 1280}, {7952, 63.75},
                {1028, 1024}, {7940, 1280}, {7952, 7999.75}}},
            kEO},
        // The same with an edge out of the origin: a steep edge crosses two edges 0.25 apart
        // whose crossings' x differ by 3e-4, under a float step at x = 7,945, so the rounding
        // of x alone decides which the sweep meets first (a vertex 0.18 from an edge nearby
        // is not what goes wrong: without it the sweep failed alike).
        {"steep_edge_crossed_twice_within_a_step",
            {{{192, 1280}, {7936, 7967}, {7936, 7936}, {7945.25, 0}, {1024, 1280}, {7952, 63.75},
                {1028, 1024}, {7940, 1280}, {0.25, 0}, {0, 0}, {7952, 7999.75}}},
            kEO},
    };
    for (const Case& c : cases)
        for (bool indexed : {false, true}) {
            TessResult r = tessellate(heap, c.path, c.rule, indexed);
            ASSERT_TRUE(r.output) << c.name;
            EXPECT_EQ(windingMismatches(c.path, c.rule == kEO, r.tris), 0) << c.name;
        }
}

// Edges traced more than once among crossings: the copies of each stretch sum to the winding
// number on either side of it, so each region is filled once or left empty by the rule.
TEST_F(Tess, CopiesAmongCrossingsFillEachRegionOnce)
{
    const Contour bowtie{{0, 0}, {80, 80}, {80, 0}, {0, 80}};
    const Contour sq = square(10, 10, 80, 80);
    auto traced = [](const Contour& c, int times) {
        Contour t;
        for (int i = 0; i < times; ++i)
            t.insert(t.end(), c.begin(), c.end());
        return t;
    };
    const struct Case {
        const char* name;
        Path path;
    } cases[] = {
        // A contour whose edges run along the bow tie's left side and cross its diagonals
        // near the corners.
        {"bowtie_with_a_contour_along_its_side",
            {bowtie, {{0, 4096.25}, {0.25, 80}, {16, 0}, {-47.75, 2683.75}, {0, 0.25}}}},
        // Traced three and four times, as one contour, each crossing itself.
        {"bowtie_traced_three_times", {traced(bowtie, 3)}},
        {"star_traced_four_times", {traced(regular(48, 48, 42, 5, 0.3, 2), 4)}},
        // A square traced three times with a triangle across two of its sides, and with a
        // second square sharing half of one side the other way.
        {"square_traced_three_times_crossed", {traced(sq, 3), {{40, -20}, {120, 45}, {40, 110}}}},
        {"square_traced_three_times_beside_another",
            {traced(sq, 3), {{80, 40}, {80, 80}, {120, 80}, {120, 40}}}},
        // One diagonal of a bow tie traced again by a second contour, both ways.
        {"bowtie_diagonal_traced_again", {bowtie, {{0, 0}, {80, 80}, {40, 100}}}},
        {"bowtie_diagonal_traced_back", {bowtie, {{80, 80}, {0, 0}, {40, 100}}}},
        // Traced three times with a triangle from its left side to its crossing, along its
        // diagonals: the side and the diagonals' halves are copies between the crossings.
        {"bowtie_traced_three_times_with_a_triangle_on_it",
            {traced(bowtie, 3), {{0, 0}, {0, 80}, {40, 40}}}},
        // Copies along x = 0 and y = 0 among edges that cross near (1.5, 1.5): a corner of one
        // filled region lies on the diagonal that bounds another, where the outline handed on
        // must turn at that corner rather than pass straight through it.
        {"copies_with_a_corner_on_another_side",
            {{{1.5, -0.25}, {-0.25, -16.25}, {0, 0.25}, {0, 0}, {2912, 64}, {64, 4112},
                {4096.25, 4096.25}, {0, 0}, {4096, -4095.75}, {-4480.5, -0.5}, {-0.25, 46},
                {128.5, 128.5}, {0.25, 32}, {0, 0}, {0, 4096}}}},
    };
    for (const Case& c : cases)
        for (VZGLFillRule rule : {kNZ, kEO})
            for (bool indexed : {false, true}) {
                TessResult r = tessellate(heap, c.path, rule, indexed);
                EXPECT_TRUE(r.indicesInRange) << c.name;
                EXPECT_EQ(windingMismatches(c.path, rule == kEO, r.tris), 0)
                    << c.name << (rule == kEO ? " even-odd" : " non-zero")
                    << (indexed ? " indexed" : " flat");
            }
}

// Two crossing edges 1.25 apart at their left ends, whose pieces left of the crossing become
// two copies of one edge running the same way (the sliver between them is given up): under
// the non-zero rule one copy stays between the faces on either side, and away from the sliver
// every region is filled once.
TEST_F(Tess, CrossingPiecesThatBecomeCopiesKeepBothSides)
{
    const Path path{{{0, 0}, {40, 0}, {0, 32}, {-6144, 0}, {4096, 0.25}, {4096, 0},
        {-6143.75, -6144}, {-6144, 1.25}}};
    for (VZGLFillRule rule : {kEO, kNZ})
        for (bool indexed : {false, true}) {
            TessResult r = tessellate(heap, path, rule, indexed);
            ASSERT_TRUE(r.output);
            EXPECT_EQ(windingMismatches(path, rule == kEO, r.tris, 120, 2.0), 0)
                << (rule == kEO ? "even-odd" : "non-zero") << (indexed ? " indexed" : " flat");
        }
}

TEST_F(Tess, StarRulesDifferByTheInnerPentagon)
{
    Contour star = regular(48, 48, 42, 5, 0.3, 2);
    TessResult eo = tessellate(heap, {star}, kEO);
    TessResult nz = tessellate(heap, {star}, kNZ);
    ASSERT_TRUE(eo.output && nz.output);
    EXPECT_EQ(coverCount(eo.tris, 48.01, 48.02), 0); // the centre stays empty
    EXPECT_EQ(coverCount(nz.tris, 48.01, 48.02), 1);
    // The non-zero fill is the even-odd one plus the pentagon inside.
    EXPECT_GT(totalArea(nz.tris), totalArea(eo.tris) + 100);
}

// Concentric polygons with many edges (a large path) on a finite budget of time and memory.
TEST_F(Tess, LargePathsStayBoundedAndExact)
{
    const int n = 20000;
    Contour big;
    for (int i = 0; i < n; ++i) {
        double a = 2 * M_PI * i / n;
        big.push_back({5000 + 4000 * std::cos(a), 5000 + 4000 * std::sin(a)});
    }
    const double want = std::fabs(shoelace(big));
    auto t0 = std::chrono::steady_clock::now();
    TessResult r = tessellate(heap, {big}, kEO);
    double ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(r.output);
    EXPECT_NEAR(totalArea(r.tris), want, want * 1e-6);
    std::printf("tessellated %d edges into %zu triangles in %.1f ms\n", n, r.tris.size(), ms);
    // A convex polygon of v corners gives v - 2 triangles (float rounding makes some runs of
    // points near the extremes straight, and those merge).
    TessResult ri = tessellate(heap, {big}, kNZ, true);
    ASSERT_TRUE(ri.output);
    EXPECT_EQ(ri.tris.size() + 2, size_t(ri.vertexCount));
    EXPECT_GT(ri.vertexCount, n * 9 / 10);
    // The indexed form holds 16-bit indices: a path beyond them gives no output rather than
    // indices that wrap; the flat form has no such limit.
    Contour huge;
    for (int i = 0; i < 70000; ++i) {
        double a = 2 * M_PI * i / 70000;
        double radius = i % 2 ? 1e5 : 0.999e5;
        huge.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    EXPECT_FALSE(tessellate(heap, {huge}, kEO, true).output);
    TessResult rf = tessellate(heap, {huge}, kEO);
    ASSERT_TRUE(rf.output);
    EXPECT_NEAR(totalArea(rf.tris), std::fabs(shoelace(huge)), std::fabs(shoelace(huge)) * 1e-5);
}

TEST_F(Tess, CoordinatesNearTheLimitsEndWithoutACrash)
{
    const double big = 3e38;
    const Path cases[] = {
        {{{-big, -big}, {big, -big}, {big, big}, {-big, big}}},
        {{{-big, -big}, {big, big}, {big, -big}, {-big, big}}},
        {{{0, 0}, {1e-30, 0}, {1e-30, 1e-30}, {0, 1e-30}}},
        {{{1e20, 1e20}, {1e20 + 1e6, 1e20}, {1e20, 1e20 + 1e6}}},
        {{{0, 0}, {NAN, 5}, {10, 0}, {10, 10}, {INFINITY, 3}}},
    };
    for (const Path& p : cases)
        for (VZGLFillRule rule : {kEO, kNZ}) {
            TessResult r = tessellate(heap, p, rule, false);
            for (const Tri& t : r.tris)
                for (const Pt& q : {t.a, t.b, t.c})
                    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
            (void)tessellate(heap, p, rule, true);
        }
}

// A heap too small for the path: the tessellation stops without output and frees what it took.
class TessSmallHeap : public HeapFixture {
protected:
    size_t heapBytes() const override { return 96u << 10; }
};

TEST_F(TessSmallHeap, RunningOutOfMemoryGivesNoOutput)
{
    Contour c;
    for (int i = 0; i < 3000; ++i) {
        double a = 2 * M_PI * i / 3000;
        c.push_back({100 * std::cos(a), 100 * std::sin(a)});
    }
    uint32_t freeBefore = 0, total = 0;
    heap->getMemoryUsage(&freeBefore, &total);
    EXPECT_FALSE(tessellate(heap, {c}, kEO).output);
    uint32_t freeAfter = 0;
    heap->getMemoryUsage(&freeAfter, &total);
    EXPECT_EQ(freeAfter, freeBefore);
    // A small path still fits.
    EXPECT_TRUE(tessellate(heap, {square(0, 0, 10, 10)}, kEO).output);
}

} // namespace
