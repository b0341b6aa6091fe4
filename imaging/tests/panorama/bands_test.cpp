// Block-mean reductions and the banded writer of a stacked row: sizes and values worked out
// by hand, files read back by djpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "pas_bands.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "stitch_test_util.h"

namespace {

class PanoramaBands : public stitchtest::ArenaTest {
protected:
    PanoramaBands() : ArenaTest(32 << 20) { }
    // A planar frame in the arena; luma from a function of the row, flat chroma.
    KPS_OFFSCREEN frame(MLong w, MLong h, MByte (*luma)(MLong), MByte u = 128, MByte v = 128)
    {
        return *ArenaFrame(
            w, h, [luma](MLong, MLong y) { return luma(y); }, u, v);
    }
    zjx::testing::ScratchDir dir_{"panorama-bands"};
};

TEST_F(PanoramaBands, BlockMeansIntoPackedTargets)
{
    // 1600 x 400 into 160 x 120: 40 rows of 10 x 10 blocks, output rows 40 ... 79.
    KPS_OFFSCREEN pano = frame(
        1600, 400, [](MLong y) { return MByte(y < 200 ? 50 : 150); }, 90, 170);
    KPS_OFFSCREEN thumb{};
    thumb.u32PixelArrayFormat = KPS_FMT_YUYV;
    thumb.u.packed.i32Width = 160;
    thumb.u.packed.i32Height = 120;
    ASSERT_EQ(KPS360_GetExifInfoData(pano.u.planar.pPlane, 1600, 400, 1600, &thumb), KPS_OK);
    const MByte* px = thumb.u.packed.pPixel;
    EXPECT_EQ(thumb.u.packed.i32LineBytes, 320);
    EXPECT_EQ(px[39 * 320], 0) << "above the blocks";
    EXPECT_EQ(px[39 * 320 + 1], 128);
    EXPECT_EQ(px[40 * 320], 50);
    EXPECT_EQ(px[40 * 320 + 1], 90) << "U at even pixels";
    EXPECT_EQ(px[40 * 320 + 3], 170) << "V at odd pixels";
    EXPECT_EQ(px[79 * 320], 150);
    EXPECT_EQ(px[80 * 320], 0) << "below the blocks";
    // Grey into RGB 5-6-5 is 0x8410; a code other than 50 or 51 is refused.
    KPS_OFFSCREEN grey = frame(64, 48, [](MLong) { return MByte(128); });
    KPS_OFFSCREEN qv{};
    qv.u32PixelArrayFormat = 50;
    qv.u.packed.i32Width = 32;
    qv.u.packed.i32Height = 24;
    ASSERT_EQ(KPS360_GetQWData(grey.u.planar.pPlane, 64, 48, 64, &qv), KPS_OK);
    EXPECT_EQ(qv.u.packed.pPixel[0] | (qv.u.packed.pPixel[1] << 8), 0x8410);
    qv.u32PixelArrayFormat = KPS_FMT_YUYV;
    EXPECT_EQ(KPS360_GetQWData(grey.u.planar.pPlane, 64, 48, 64, &qv), KPS_ERR_PARAM);
    // A source so wide that fewer than two rows keep the aspect ratio: nothing drawn.
    KPS_OFFSCREEN wide = frame(4000, 20, [](MLong) { return MByte(200); });
    KPS_OFFSCREEN small{};
    small.u.packed.i32Width = 100;
    small.u.packed.i32Height = 10;
    ASSERT_EQ(KPS360_GetExifInfoData(wide.u.planar.pPlane, 4000, 20, 4000, &small), KPS_OK);
    EXPECT_EQ(small.u.packed.pPixel[5 * 200], 0);
    EXPECT_EQ(KPS360_GetExifInfoData(wide.u.planar.pPlane, 4000, 20, 4000, nullptr), KPS_OK);
}

TEST_F(PanoramaBands, ThumbnailStraightFromTheOpenRow)
{
    // Two flat frames side by side, 100 columns of overlap: the thumbnail's halves keep them.
    KPS_OFFSCREEN f0 = frame(400, 200, [](MLong) { return MByte(60); });
    KPS_OFFSCREEN f1 = frame(400, 200, [](MLong) { return MByte(180); });
    KPS_OFFSCREEN* frames[2] = {&f0, &f1};
    const KPS_OVERLAP ov[1] = {{300, 0, 400, 200, 0, 0, 100, 200}};
    KPS_OFFSCREEN thumb{};
    thumb.u.packed.i32Width = 70;
    thumb.u.packed.i32Height = 40;
    ASSERT_EQ(KPS360_GetExifData(frames, ov, 2, 700, 200, 704, &thumb), KPS_OK);
    const MByte* row = thumb.u.packed.pPixel + ((40 - 20) / 2) * 140;
    EXPECT_EQ(row[0], 60);
    EXPECT_EQ(row[2 * 69], 180);
}

TEST_F(PanoramaBands, StackedFramesWrittenInBandsAndTurned)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    // Two 640 x 480 frames overlapping in rows 400 ... 479 of frame 0 and 0 ... 79 of frame 1.
    KPS_OFFSCREEN frames[2] = {frame(640, 480, [](MLong) { return MByte(40); }),
        frame(640, 480, [](MLong) { return MByte(200); })};
    const KPS_OVERLAP ov[1] = {{0, 400, 640, 480, 0, 0, 640, 80}};
    const std::string path = dir_.file("stack.jpg");
    ASSERT_EQ(KPS360_PASGetFinalResult(frames, 2, ov, path.c_str(), 0), KPS_OK);
    const std::string pgm = stitchtest::RunTool(djpeg + " -grayscale -pnm " + path);
    ASSERT_EQ(pgm.substr(0, 11), "P5\n640 880\n");
    const size_t h = std::string("P5\n640 880\n255\n").size();
    EXPECT_NEAR(MByte(pgm[h + 100 * 640 + 5]), 40, 2);
    EXPECT_NEAR(MByte(pgm[h + 440 * 640 + 5]), 120, 6) << "the overlap cross-faded";
    EXPECT_NEAR(MByte(pgm[h + 800 * 640 + 5]), 200, 2);
    // Turned a quarter: the result is 880 x 640. The unturned picture stays under the
    // intermediate name (".jp" and the two characters behind it become ".temp"), 640 x 880.
    KPS_OFFSCREEN again[2] = {frame(640, 480, [](MLong) { return MByte(40); }),
        frame(640, 480, [](MLong) { return MByte(200); })};
    const std::string turned = dir_.file("turned.jpeg");
    ASSERT_EQ(KPS360_PASGetFinalResult(again, 2, ov, turned.c_str(), 3), KPS_OK);
    EXPECT_EQ(
        stitchtest::RunTool(djpeg + " -grayscale -pnm " + turned).substr(0, 11), "P5\n880 640\n");
    struct stat st;
    ASSERT_EQ(stat(dir_.file("turned.temp").c_str(), &st), 0) << "the intermediate file stays";
    EXPECT_EQ(
        stitchtest::RunTool(djpeg + " -grayscale -pnm " + dir_.file("turned.temp")).substr(0, 11),
        "P5\n640 880\n");
    // Turning needs ".jp" in the path.
    EXPECT_EQ(KPS360_PASGetFinalResult(again, 2, ov, dir_.file("noext").c_str(), 1), KPS_ERR_PARAM);
}

} // namespace
