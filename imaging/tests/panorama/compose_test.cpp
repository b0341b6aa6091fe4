// Composition of a stitched row and the vertical shear of blocks, on frames whose content tells
// where each output sample came from (a column ramp, a row ramp, flat levels).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "mmem.h"
#include "pas_compose.h"
#include "pas_shear.h"
#include "stitch_test_util.h"

namespace {

// A frame whose luma is given per pixel, chroma flat.
struct Frame : stitchtest::Picture420 {
    Frame(MLong width, MLong height, const stitchtest::Luma& luma, MByte chroma)
        : Picture420(width, height, luma, chroma, chroma)
    { }
};

struct Picture {
    MLong stride, rows;
    std::vector<MByte> px;
    MByte* planes[3];
    Picture(MLong s, MLong h) : stride(s), rows(h), px(size_t(s) * h * 3 / 2, 0)
    {
        planes[0] = px.data();
        planes[1] = px.data() + s * h;
        planes[2] = planes[1] + (s / 2) * (h / 2);
    }
    MByte y(MLong x, MLong r) const { return px[size_t(r) * stride + x]; }
};

class PanoramaCompose : public stitchtest::ArenaTest {
protected:
    PanoramaCompose() : ArenaTest(8 << 20) { }
    void SetUp() override
    {
        ArenaTest::SetUp();
        ctx_ = std::make_unique<KPS_CONTEXT>();
    }
    std::unique_ptr<KPS_CONTEXT> ctx_;
};

TEST(PanoramaShear, FloorDivisionAndTheBlockShear)
{
    EXPECT_EQ(KPS360_lower(-1, 2048), -1);
    EXPECT_EQ(KPS360_lower(0, 2048), 0);
    EXPECT_EQ(KPS360_lower(2047, 2048), 0);
    EXPECT_EQ(KPS360_lower(-2049, 2048), -2);
    std::vector<MByte> arena_buf(32 << 20);
    MHandle arena = MMemMgrCreate(arena_buf.data(), MLong(arena_buf.size()));
    // Rows count 10 levels each: a sample tells the row it came from.
    Frame f(
        1536, 40, [](MLong, MLong y) { return MByte(y * 5); }, 128);
    __tag_rect rect{0, 10, 1536, 30};
    // Own step 3 over 1536 columns: slope 4; the last column sits between rows 2 and 3 below.
    ASSERT_EQ(KPS360_PASDstBlockRotate_YUV420P_YpUpVp(&f.rec, &rect, 3, 0, 3, arena), KPS_OK);
    EXPECT_EQ(rect.top, 10);
    EXPECT_EQ(f.at(0, 0), 50) << "column 0 is not shifted: row 10 moves to row 0";
    const MLong expect = (2044 * (13 * 5) + 4 * (12 * 5)) >> 11;
    EXPECT_EQ(f.at(1535, 0), expect);
    // A negative total moves the top by it: -5, preceding 2, top 10 -> 17.
    Frame g(
        64, 40, [](MLong, MLong y) { return MByte(y * 5); }, 128);
    __tag_rect r2{0, 10, 64, 30};
    ASSERT_EQ(KPS360_PASDstBlockRotate_YUV420P_YpUpVp(&g.rec, &r2, -5, 2, 0, arena), KPS_OK);
    EXPECT_EQ(r2.top, 17);
    EXPECT_EQ(g.at(5, 0), 17 * 5);
    EXPECT_EQ(g.at(5, 12), 29 * 5);
    MMemMgrDestroy(arena);
}

TEST_F(PanoramaCompose, LargeDifferencesCrossFadeAndSmallOnesGoThroughThePyramid)
{
    const MLong w = 80, h = 32;
    for (int difference : {60, 20}) {
        SCOPED_TRACE(difference);
        Frame a(
            w, h, [](MLong, MLong) { return MByte(100); }, 128);
        Frame b(
            w, h, [&](MLong, MLong) { return MByte(100 + difference); }, 128);
        KPS_OFFSCREEN* frames[2] = {&a.rec, &b.rec};
        // Frame 1 starts at column 48 of frame 0: a 32-column overlap.
        KPS_OVERLAP ov[1] = {{48, 0, 80, 32, 0, 0, 32, 32}};
        Picture out(128, h);
        ASSERT_EQ(KPS360_PASGetDstData(frames, ov, 2, 128, h, out.planes, ctx_.get()), KPS_OK);
        EXPECT_EQ(out.y(10, 5), 100);
        EXPECT_EQ(out.y(127, 5), 100 + difference);
        if (difference == 60) {
            for (MLong x = 0; x < 31; ++x) {
                EXPECT_EQ(out.y(48 + x, 5), (32 - x) * 100 / 32 + x * 160 / 32) << x;
            }
        }
        EXPECT_EQ(out.y(48 + 31, 5), 100 + difference) << "the last column takes B";
        for (MLong x = 1; x < 128; ++x) {
            ASSERT_GE(out.y(x, 5) + 1, out.y(x - 1, 5)) << "the join rises smoothly at " << x;
        }
    }
}

TEST_F(PanoramaCompose, NarrowOverlapsAndANextOverlapInsideThisOne)
{
    const MLong w = 40, h = 12;
    // One-column overlap: output takes B's sample there.
    Frame a(
        w, h, [](MLong, MLong) { return MByte(30); }, 128);
    Frame b(
        w, h, [](MLong, MLong) { return MByte(40); }, 128);
    KPS_OFFSCREEN* two[2] = {&a.rec, &b.rec};
    KPS_OVERLAP one[1] = {{39, 0, 40, 12, 0, 0, 1, 12}};
    Picture out(80, h);
    ASSERT_EQ(KPS360_PASGetDstData(two, one, 2, 80, h, out.planes, ctx_.get()), KPS_OK);
    EXPECT_EQ(out.y(38, 3), 30);
    EXPECT_EQ(out.y(39, 3), 40);
    EXPECT_EQ(out.y(40, 3), 40);
    // Three frames whose column tells the frame (levels 50, 120, 200); overlap 1 begins in frame 1
    // at column 10, inside overlap 0 (which covers frame 1's columns 0..20).
    Frame f0(
        w, h, [](MLong, MLong) { return MByte(50); }, 128);
    Frame f1(
        w, h, [](MLong, MLong) { return MByte(120); }, 128);
    Frame f2(
        w, h, [](MLong, MLong) { return MByte(200); }, 128);
    KPS_OFFSCREEN* three[3] = {&f0.rec, &f1.rec, &f2.rec};
    KPS_OVERLAP ov[2] = {{20, 0, 40, 12, 0, 0, 20, 12}, {10, 0, 40, 12, 0, 0, 30, 12}};
    Picture out3(96, h);
    ASSERT_EQ(KPS360_PASGetDstData(three, ov, 3, 96, h, out3.planes, ctx_.get()), KPS_OK);
    EXPECT_EQ(out3.y(0, 3), 50);
    // Pair 0 is blended only over 10 columns (to where overlap 1 begins), the next 10 come from
    // frame 1, and pair 1 starts 10 columns later than its record said.
    EXPECT_EQ(out3.y(29, 3), 120);
    EXPECT_EQ(out3.y(30, 3), 120);
    EXPECT_EQ(out3.y(39, 3), 120);
    EXPECT_EQ(ov[1].lFirstLeft, 20);
    EXPECT_EQ(ov[1].lSecondLeft, 10);
    EXPECT_EQ(out3.y(40 + 19, 3), 200) << "pair 1's last column";
}

TEST_F(PanoramaCompose, ClosedRowShearsTheOwnParts)
{
    const MLong w = 64, h = 48;
    // Luma = row x 4: a sample tells the row it was read from.
    const auto rows = [](MLong, MLong y) { return MByte(y * 4); };
    Frame f0(w, h, rows, 128), f1(w, h, rows, 128), f2(w, h, rows, 128);
    KPS_OFFSCREEN* frames[3] = {&f0.rec, &f1.rec, &f2.rec};
    // Each frame overlaps the next by 16 columns; the band starts at row 4 everywhere.
    KPS_OVERLAP ov[3];
    for (auto& r : ov) {
        r = {48, 4, 64, 36, 0, 4, 16, 36};
    }
    const MLong adj[3] = {2, 0, -1};
    Picture out(160, 32);
    ASSERT_EQ(
        KPS360_PASGetDstData_PanoramaMode(frames, ov, 3, 160, 32, out.planes, adj, ctx_.get()),
        KPS_OK);
    // Frame 0's own part (columns 16..48, 32 wide) is read up to 2 rows lower at its right end.
    EXPECT_EQ(out.y(0, 0), 4 * 4);
    EXPECT_NEAR(out.y(31, 0), (4 + 2) * 4, 4);
    // Frame 1's own part is copied: row 4 for output row 0.
    EXPECT_EQ(out.y(48 + 5, 0), 16);
    // Frame 2's reads up to 1 row higher at its right end.
    EXPECT_NEAR(out.y(96 + 31, 0), (4 - 1) * 4, 4);
}

TEST_F(PanoramaCompose, VerticalCrossFades)
{
    const MLong w = 16, rows = 20;
    std::vector<MByte> a(size_t(w) * rows * 3 / 2, 100), b(size_t(w) * rows * 3 / 2, 200);
    ASSERT_EQ(KPS360_BlendOver(a.data(), a.data() + w * rows, a.data() + w * rows * 5 / 4, w,
                  b.data(), b.data() + w * rows, b.data() + w * rows * 5 / 4, w, w, rows),
        KPS_OK);
    EXPECT_EQ(b[0], 100);
    EXPECT_EQ(b[size_t(10) * w], (10 * 100 + 10 * 200) / 20);
    EXPECT_EQ(b[size_t(19) * w], (1 * 100 + 19 * 200) / 20);
    std::vector<MByte> c(size_t(w) * rows * 3 / 2, 100), d(size_t(w) * rows * 3 / 2, 100);
    ASSERT_EQ(KPS360_BlendOverDG(c.data(), c.data() + w * rows, c.data() + w * rows * 5 / 4, w,
                  d.data(), d.data() + w * rows, d.data() + w * rows * 5 / 4, w, w, rows),
        KPS_OK);
    EXPECT_NEAR(d[5 * w + 5], 100, 1);
}

} // namespace
