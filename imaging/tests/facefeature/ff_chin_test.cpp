// The chin and cheek refinement's fallbacks on a flat crop, where every gradient is zero: the
// points its rules place without an edge to follow, worked out by hand from the face's points.
#include <gtest/gtest.h>

#include <vector>

#include "../common/test_arena.h"
#include "ff_contour.h"

using namespace facefeature;

namespace {

std::vector<MLong> g_reports;

MLong Record(MLong percent, MLong, MDWord)
{
    g_reports.push_back(percent);
    return 0;
}

struct FaceCase {
    const char* what;
    // Eyebrow-side eye points (P0 = P2, P4 = P6), the inner eye corners P3 and outer P7, the
    // mouth corners P8 and P10, the face's edges in the crop.
    KMFB_POINT eye1, eye2, inner1, outer2, mouthLeft, mouthRight;
    MLong faceLeft, faceRight;
    KMFB_POINT chin, cheekLeft, cheekRight;
    std::vector<MLong> reports;
};

} // namespace

TEST(FeatureChinCheekTest, FlatCropPlacesThePointsByTheirRules)
{
    const KMFB_POINT kUnset{-7, -7};
    const FaceCase cases[] = {
        // Brow distance E 60 (a 51, b 17), mouth centre (90, 110): a chin band of rows 137..161
        // with no edge takes its fourth map row; no cheek candidates: each cheek point lies a
        // third (left) or two thirds (right) into its side's map, at row (9 x 110 + 60 + 5) / 10.
        {"no edges", {60, 60}, {120, 60}, {80, 60}, {100, 60}, {75, 110}, {105, 110}, 40, 160,
            {90, 141}, {18 + 2 + 43 / 3, 105}, {116 + 2 + 2 * 43 / 3, 105}, {91, 95, 100}},
        // E 2: a chin band of two rows (111 and 112) gives its middle row without a search and
        // without the report at 91; the cheek maps are too narrow for the template.
        {"two-row chin band", {60, 60}, {62, 60}, {61, 60}, {64, 60}, {55, 110}, {65, 110}, 40, 80,
            {60, 111}, {48 + 2 + 10 / 3, 105}, {59 + 2 + 2 * 10 / 3, 105}, {95, 100}},
        // E 18 (a 15, b 5) with the left mouth corner at column 2: the left cheek region is
        // columns 0..3, too narrow, so neither cheek point is computed; the chin map has six
        // rows, so the chin lies at its middle (band top 118 + 1 + 3).
        {"narrow cheek region", {10, 60}, {28, 60}, {12, 60}, {30, 60}, {2, 110}, {30, 110}, 0, 60,
            {16, 122}, kUnset, kUnset, {91}},
    };
    const MLong S = 200, R = 200;
    const std::vector<MByte> crop(size_t(FeatureLineBytes(S, 3)) * R, 100);
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        imagingtest::Arena<400000> arena;
        afFeaturePoints pts{};
        for (KMFB_POINT& p : pts.p)
            p = kUnset;
        pts.p[FP_EYE1_OUTER] = pts.p[FP_EYE1_BROW_INNER] = c.eye1;
        pts.p[FP_EYE1_INNER] = c.inner1;
        pts.p[FP_EYE2_INNER] = pts.p[FP_EYE2_BROW_OUTER] = c.eye2;
        pts.p[FP_EYE2_OUTER] = c.outer2;
        pts.p[FP_MOUTH_LEFT] = c.mouthLeft;
        pts.p[FP_MOUTH_RIGHT] = c.mouthRight;
        g_reports.clear();
        const FeatureProgress progress{Record, 0};
        ASSERT_EQ(ChinCheekRefine(
                      arena.get(), crop.data(), S, R, 1, c.faceLeft, c.faceRight, &pts, progress),
            0);
        EXPECT_EQ(pts.p[FP_CHIN].x, c.chin.x);
        EXPECT_EQ(pts.p[FP_CHIN].y, c.chin.y);
        EXPECT_EQ(pts.p[FP_CHEEK_LEFT].x, c.cheekLeft.x);
        EXPECT_EQ(pts.p[FP_CHEEK_LEFT].y, c.cheekLeft.y);
        EXPECT_EQ(pts.p[FP_CHEEK_RIGHT].x, c.cheekRight.x);
        EXPECT_EQ(pts.p[FP_CHEEK_RIGHT].y, c.cheekRight.y);
        EXPECT_EQ(g_reports, c.reports);
    }
}
