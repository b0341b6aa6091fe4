// Window pre-filters and coordinate mapping of the face detector: the six-segment grid and
// test, the bar-edge maps and edge test on a real engine context, the candidate scans' mask
// and scale rules, the grouping predicate, the verified-area test and the mapping between
// detection and input coordinates in every search mode.
#include "face_prefilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "af_memory.h"
#include "face_classify.h"
#include "face_setup.h"
#include "facetrack_engine_fixture.h"
#include "mmem.h"

namespace {

TEST_F(EngineFixture, SixSegmentGridOfWindow20)
{
    SixSegGrid g;
    PreCalculateSigFilter(&g, 20, ctx_->sumImage);
    const MLong W = ctx_->sumImage->lineBytes / 4;
    const MLong xs[4] = {3, 8, 12, 17}, ys[3] = {3, 7, 11};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(g.corner[4 * r + c], xs[c] + ys[r] * W);
}

TEST_F(EngineFixture, SixSegmentTestWantsDarkEyesBesideABrightBridge)
{
    fill(200);
    eyes(40, 40);
    box(100, 60, 105, 64, 50); // one dark eye only at (97, 57)
    integrate();
    SixSegGrid g;
    PreCalculateSigFilter(&g, 20, ctx_->sumImage);
    const MLong W = ctx_->sumImage->lineBytes / 4;
    EXPECT_EQ(afSixSeg1_feature(&g, 40 + 40 * W), 1);
    EXPECT_EQ(afSixSeg1_feature(&g, 10 + 10 * W), 0); // uniform grey: 9 x 4 < 4 x 10 in width
    // Eyes below the cheeks (face upside down) fail.
    fill(200);
    box(43, 47, 48, 51, 50);
    box(52, 47, 57, 51, 50);
    integrate();
    EXPECT_EQ(afSixSeg1_feature(&g, 40 + 40 * W), 0);
}

TEST_F(EngineFixture, SixSegmentTurnedGridMirrorsBetweenOrientations)
{
    // Eyes of a face turned a quarter: a dark column pair above and below a bright bridge.
    fill(200);
    integrate();
    SixSegGrid g2, g3;
    PreCalculateSigFilter23(&g2, 20, ctx_->sumImage, 2);
    PreCalculateSigFilter23(&g3, 20, ctx_->sumImage, 3);
    const MLong W = ctx_->sumImage->lineBytes / 4;
    // The two turned tests differ only in the sign of the eyes-minus-cheeks term: with the
    // eyes on one side of the window exactly one of them can pass.
    fill(200);
    box(43, 44, 47, 49, 40);
    box(43, 51, 47, 56, 40);
    integrate();
    EXPECT_NE(afSixSeg23_feature(&g2, 40 + 40 * W, 2), afSixSeg23_feature(&g3, 40 + 40 * W, 3));
    // Orientation 2 grid: X = (3, 7, 11), Y = (p-1, f-1, g-1, g+f-p-1) with p 16, f 12, g 8.
    EXPECT_EQ(g2.corner[0], 3 + 15 * W);
    EXPECT_EQ(g2.corner[11], 11 + 3 * W);
    // Orientation 3 grid: X = (2*12 - 16 - 1, 11, 15), Y = (17, 12, 8, 3).
    EXPECT_EQ(g3.corner[0], 7 + 17 * W);
    EXPECT_EQ(g3.corner[11], 15 + 3 * W);
}

TEST_F(EngineFixture, BarEdgeMapFindsADarkBand)
{
    fill(180);
    box(60, 60, 100, 62, 40); // a dark band two rows high (eyes and brows)
    integrate();
    fpaf_GetHaarEdgeSumMap(ctx_, 1);
    const afImage* m = ctx_->hEdgeMap;
    // Cell (j, k) covers columns 2j..2j+3 and rows 3k..3k+5 and weighs its middle rows 3k+2,
    // 3k+3 by -3: cell (30, 19) holds the band in rows 60, 61 with row 60 in the middle.
    EXPECT_EQ(
        m->pixels[19 * m->lineBytes + 30], (4 * (4 * 180 + 2 * 40) - 3 * 4 * (180 + 40)) >> 4);
    MLong strongest = 0;
    for (MLong k = 0; k < m->height; ++k)
        for (MLong j = 0; j < m->width; ++j)
            strongest = std::max<MLong>(strongest, m->pixels[k * m->lineBytes + j]);
    EXPECT_GT(strongest, 0);
    EXPECT_EQ(m->pixels[5 * m->lineBytes + 5], 0); // flat area
    // The edge test over a window holding the band passes; over flat grey it does not.
    EXPECT_EQ(afHaarEdge(ctx_->hEdgeSum, 60, 50, 30, (30 * 30) >> 4, 1), 1);
    EXPECT_EQ(afHaarEdge(ctx_->hEdgeSum, 10, 10, 30, (30 * 30) >> 4, 1), 0);
    // Vertical bars: the same band gives nothing in the vertical map's flat parts.
    fpaf_GetHaarEdgeSumMap(ctx_, 2);
    EXPECT_EQ(afHaarEdge(ctx_->vEdgeSum, 10, 10, 30, (30 * 30) >> 4, 0), 0);
}

TEST_F(EngineFixture, CandidateScanKeepsOnlySearchableCentresAtNearbyScales)
{
    fill(200);
    eyes(40, 40);
    integrate();
    fpaf_GetHaarEdgeSumMap(ctx_, 1);
    ctx_->trackedFrames = 1; // no edge test
    SixSegGrid g;
    PreCalculateSigFilter(&g, 20, ctx_->sumImage);
    const MLong W = ctx_->sumImage->lineBytes / 4;
    auto scan = [&](MLong scaleIndex, MLong limit, MLong count) {
        WindowCandidate* out = ctx_->candidates;
        MLong n = 0;
        GetFaceCandidates(41 * 1024, 41 * 1024, 2048, 2048, 40 * 1024, 40 * 1024, 5,
            ctx_->maskImage, ctx_->sumImage, scaleIndex, limit, count, &g, 20, 25, &out,
            ctx_->hEdgeSum, &n, ctx_);
        return n == 1 && ctx_->candidates[0].offset == 40 + 40 * W ? 1 : (n == 0 ? 0 : -1);
    };
    EXPECT_EQ(scan(9, 11, 10), 1); // no tracked face: any scale
    EXPECT_EQ(scan(9, 5, 10), 0);  // tracked face at 5: index 9 is too far
    EXPECT_EQ(scan(8, 5, 10), 1);  // 8 - 5 <= 3
    MByte& centre = ctx_->maskImage->pixels[(5 + 20) * ctx_->maskImage->lineBytes + 5 + 20];
    for (MByte v : {0, 2, 3}) {
        centre = v;
        EXPECT_EQ(scan(9, 11, 10), 0) << int(v);
    }
    centre = 1;
    // Two-scale walk on a 2-pixel grid: the larger window's offset is stored.
    WindowCandidate* out = ctx_->candidates;
    MLong n = 0;
    SixSegGrid small;
    PreCalculateSigFilter(&small, 17, ctx_->sumImage);
    GetFaceCandidates_TwoScale(41, 41, 5, 40, 40, ctx_->maskImage, ctx_->sumImage, &g, &small,
        1 * (W + 1), 20, 25, &out, ctx_->hEdgeSum, &n, ctx_);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(ctx_->candidates[0].offset, 40 + 40 * W);
}

TEST_F(EngineFixture, CoordinateMappingInEverySearchMode)
{
    struct Case {
        MLong mode, orientation;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 1}, Case{0, 4}}) {
        ctx_->searchMode = c.mode;
        ctx_->orientation = c.orientation;
        ctx_->quadrantDetect = 3;
        ctx_->rotatedScale = 2;
        for (MLong rs : {0, 1}) {
            ctx_->rotationSign = rs;
            MLong X, Y, S, x, y, s;
            TransformDetectionCoordinatestoImageCoordinates(60, 50, 24, ctx_, &X, &Y, &S);
            TransformImageCoordinatestoDetectionCoordinates(X, Y, S, ctx_, &x, &y, &s);
            SCOPED_TRACE(
                testing::Message() << "mode " << c.mode << " orientation " << c.orientation);
            EXPECT_NEAR(x, 60, 1);
            EXPECT_NEAR(y, 50, 1);
            EXPECT_NEAR(s, 24, 1);
        }
    }
    ctx_->searchMode = 0;
    ctx_->orientation = 1;
    MLong X, Y, S;
    TransformDetectionCoordinatestoImageCoordinates(10, 20, 20, ctx_, &X, &Y, &S);
    EXPECT_EQ(X, 20);
    EXPECT_EQ(Y, 40);
    EXPECT_EQ(S, 40);
    ctx_->searchMode = 3;
    ctx_->detectFrame = 0;
    ctx_->quadrantTrack = 2; // right half, top half
    TransformDetectionCoordinatestoImageCoordinates(10, 20, 20, ctx_, &X, &Y, &S);
    EXPECT_EQ(X, 10 + 160);
    EXPECT_EQ(Y, 20);
    ctx_->searchMode = 0;
    ctx_->orientation = 4; // flipped detection image
    TransformDetectionCoordinatestoImageCoordinates(10, 0, 20, ctx_, &X, &Y, &S);
    EXPECT_EQ(Y, 119 * 2);
    ctx_->searchMode = 9; // unknown: outputs untouched
    X = Y = S = -7;
    TransformDetectionCoordinatestoImageCoordinates(10, 20, 20, ctx_, &X, &Y, &S);
    EXPECT_EQ(X, -7);
}

TEST_F(EngineFixture, VerifiedAreaIsStrictlyInsideMeasuredFaces)
{
    TrackedFaceList* list = handle_->faceList;
    list->length = 2;
    list->measured[0] = {10, 10, 50, 50};
    list->updateFlag[0] = 1;
    list->measured[1] = {100, 100, 150, 150};
    list->updateFlag[1] = 0; // not measured in this frame
    EXPECT_EQ(isInVeryfiedArea(list, ctx_, 30, 30), 1);
    EXPECT_EQ(isInVeryfiedArea(list, ctx_, 10, 30), 0); // on the edge
    EXPECT_EQ(isInVeryfiedArea(list, ctx_, 120, 120), 0);
}

TEST(FacePrefilterTest, GroupingPredicate)
{
    struct Case {
        MLong dx, dy, sa, sb, equal;
    } cases[] = {
        {6, 0, 20, 20, 1},
        {7, 0, 20, 20, 0},
        {0, -6, 20, 20, 1},
        {0, 7, 20, 20, 0},
        {0, 0, 20, 28, 1},
        {0, 0, 20, 29, 0},
        {0, 0, 28, 20, 1},
        {0, 0, 29, 20, 0},
    };
    for (const Case& c : cases) {
        const FaceCandidate a = {0, 100, 100, c.sa, 0, 1};
        const FaceCandidate b = {0, 100 + c.dx, 100 + c.dy, c.sb, 0, 1};
        EXPECT_EQ(is_equal(&a, &b), c.equal) << c.dx << "," << c.dy << " " << c.sa << "/" << c.sb;
    }
}

} // namespace
