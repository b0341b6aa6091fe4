// Acceptance of the installed libcamvolt's dynamic lighting routines offered beside its API,
// each looked up by its plain name and run on a small fixture whose result is worked out by
// hand: the pyramids of the plain retinex family and the type-1 Fast pyramid of a Y plane, the
// level-0 blend into mean and deviation, and the plain family's per-block kernels. The tables
// are computed here from their rules: log i = floor(1024 ln(i + 1)), the square-root table
// floor(32 sqrt(2k + 64)) and the division table 344064 / k to the nearest integer.
#include "kdl.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

class CamvoltDynlight : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libcamvolt.so");
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        for (int i = 0; i < 256; ++i)
            log_[size_t(i)] = MShort(std::floor(1024 * std::log(i + 1.0)));
    }
    static MShort SqrtEntry(int k) { return MShort(std::floor(32 * std::sqrt(2.0 * k + 64))); }
    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;
    std::vector<MShort> log_ = std::vector<MShort>(256);
};

TEST_F(CamvoltDynlight, PyramidsOfAFlatPictureHoldItsLog)
{
    ZJX_INSTALLED_SYM(*lib_, kdlPyramidFilter_YUVChunky);
    ZJX_INSTALLED_SYM(*lib_, kdlPyramidFilter_YUVPlanar);
    ZJX_INSTALLED_SYM(*lib_, kdlPyramidFilter_YUVPlanar_Fast_2x2);
    ASSERT_TRUE(kdlPyramidFilter_YUVChunky && kdlPyramidFilter_YUVPlanar
        && kdlPyramidFilter_YUVPlanar_Fast_2x2);
    // 16 x 8 pixels of luma 90 (chroma 200 in the packed picture): every level and every
    // blend of levels is log 90, and the plain pyramids' deviation is the least, 256.
    const int w = 16, h = 8;
    std::vector<uint8_t> yuy2(size_t(2) * w * h, 200), plane(size_t(w) * h, 90);
    for (size_t i = 0; i < yuy2.size(); i += 2)
        yuy2[i] = 90;
    std::vector<MShort> scratch(2048);
    // Type 2: a 2 x 4 grid.
    std::vector<MShort> grid(8, 0), dev(8, 0);
    ASSERT_EQ(kdlPyramidFilter_YUVChunky(yuy2.data(), h, w, 2 * w, grid.data(), dev.data(), 2, 4,
                  log_.data(), KDL_FORMAT_YUY2, scratch.data(), 2048, 75, 2),
        MOK);
    EXPECT_EQ(grid, std::vector<MShort>(8, log_[90]));
    EXPECT_EQ(dev, std::vector<MShort>(8, SqrtEntry(0)));
    std::fill(grid.begin(), grid.end(), 0);
    std::fill(dev.begin(), dev.end(), 0);
    ASSERT_EQ(kdlPyramidFilter_YUVPlanar(plane.data(), h, w, w, grid.data(), dev.data(), 2, 4,
                  log_.data(), scratch.data(), 2048, 75, 2),
        MOK);
    EXPECT_EQ(grid, std::vector<MShort>(8, log_[90]));
    EXPECT_EQ(dev, std::vector<MShort>(8, SqrtEntry(0)));
    // The Fast pyramid of 2 x 2 blocks: a 4 x 8 grid.
    std::vector<MShort> fast(32 * 2, 0); // the grid and its spare units
    ASSERT_EQ(kdlPyramidFilter_YUVPlanar_Fast_2x2(
                  plane.data(), h, w, w, fast.data(), 4, 8, log_.data(), scratch.data(), 2048, 75),
        MOK);
    EXPECT_EQ(
        std::vector<MShort>(fast.begin(), fast.begin() + 32), std::vector<MShort>(32, log_[90]));
}

TEST_F(CamvoltDynlight, LevelZeroBlendGivesTheMeanAndTheDeviation)
{
    ZJX_INSTALLED_SYM(*lib_, kdlPyramidBlendMeanDev);
    ASSERT_TRUE(kdlPyramidBlendMeanDev);
    // A flat level 0 of 1000 (3 rows, 2 columns) blended half and half with the samples: the
    // sample 1400 becomes the mean 1200 and leaves r = 200, deviation table entry
    // 40000 >> 11 = 19; every other sample keeps 1000 and the deviation 256.
    MShort level0[6] = {1000, 1000, 1000, 1000, 1000, 1000};
    MShort grid[6] = {1000, 1000, 1000, 1400, 1000, 1000};
    MShort rows[3 * 4];
    kdlPyramidBlendMeanDev(level0, 3, 2, grid, 3, 2, 512, 512, rows);
    EXPECT_EQ(std::vector<MShort>(grid, grid + 6),
        (std::vector<MShort>{1000, 1000, 1000, 1200, 1000, 1000}));
    const MShort least = SqrtEntry(0);
    EXPECT_EQ(std::vector<MShort>(level0, level0 + 6),
        (std::vector<MShort>{least, least, least, SqrtEntry(19), least, least}));
}

TEST_F(CamvoltDynlight, PlainKernelsTakeTheGainOfTheBlocksLumaAndContrast)
{
    ZJX_INSTALLED_SYM(*lib_, kdlUPDATE_PIXEL_TWO_LINES_YUY2);
    ZJX_INSTALLED_SYM(*lib_, kdlUPDATE_PIXEL_TWO_LINES_YUY2_BL);
    ZJX_INSTALLED_SYM(*lib_, kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR);
    ZJX_INSTALLED_SYM(*lib_, kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_BL);
    ASSERT_TRUE(kdlUPDATE_PIXEL_TWO_LINES_YUY2 && kdlUPDATE_PIXEL_TWO_LINES_YUY2_BL
        && kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR && kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_BL);
    // Gain 256 + index, curve 1.0, saturation 32, black point 20, a neutral contrast table. The
    // block's first luma 100 (lt = log 100) against the mean lt - 40 with deviation 256 (division
    // entry 128: 2688) and a = lt + 100: index (100 + ((2688 x 40) >> 10)) >> 1 = 102, g = 358.
    std::vector<MShort> gainTable(2048);
    for (int i = -1024; i < 1024; ++i)
        gainTable[size_t(i + 1024)] = MShort(256 + i);
    const MShort* gain = gainTable.data() + 1024;
    const std::vector<MLong> curve(256, 16384);
    std::vector<MByte> contrast(2560);
    for (int k = 0; k < 2560; ++k)
        contrast[size_t(k)] = MByte(std::clamp(k - 1024, 0, 255));
    const int lt = log_[100], a = lt + 100;
    const int g = 256 + ((100 + ((2688 * 40) >> 10)) >> 1);
    ASSERT_EQ(g, 358);
    auto luma = [&](int y) { return MByte(std::clamp(20 + (((y - 20) * g) >> 8), 0, 255)); };
    const MShort mean[1] = {MShort(lt - 40)}, dev[1] = {256};
    // Two lines that average to the same: (lt - 70, 100) and (lt - 10, 412).
    const MShort mean1[1] = {MShort(lt - 70)}, dev1[1] = {100}, mean2[1] = {MShort(lt - 10)},
                 dev2[1] = {412};
    // YUY2 rows Y0 U Y1 V with their own chroma; (C - 128) g + 128 shifted right by 8: U 178
    // gives 128 + 70, V 78 gives 128 - 70 (the shift rounds down), V 200 gives 128 + 101.
    const std::vector<MByte> rows = {100, 178, 110, 78, 120, 128, 130, 200};
    const std::vector<MByte> packed
        = {luma(100), 198, luma(110), 58, luma(120), 128, luma(130), 229};
    for (bool bl : {false, true}) {
        std::vector<MByte> px = rows;
        if (bl)
            kdlUPDATE_PIXEL_TWO_LINES_YUY2_BL(px.data(), 2, 4, a, 32, 20, mean1, dev1, mean2, dev2,
                gain, curve.data(), contrast.data());
        else
            kdlUPDATE_PIXEL_TWO_LINES_YUY2(
                px.data(), 2, 4, a, 32, 20, mean, dev, gain, curve.data(), contrast.data());
        EXPECT_EQ(px, packed) << bl;
        // 4:2:0 planar: the block's U and V, divided by 256 toward zero (V 78 gives 128 - 69).
        MByte y[4] = {100, 110, 120, 130}, u[1] = {178}, v[1] = {78};
        if (bl)
            kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_BL(y, 2, 2, u, v, a, 32, 20, mean1, dev1, mean2,
                dev2, gain, curve.data(), contrast.data());
        else
            kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR(
                y, 2, 2, u, v, a, 32, 20, mean, dev, gain, curve.data(), contrast.data());
        EXPECT_EQ(std::vector<MByte>(y, y + 4),
            (std::vector<MByte>{luma(100), luma(110), luma(120), luma(130)}))
            << bl;
        EXPECT_EQ(u[0], 198) << bl;
        EXPECT_EQ(v[0], 59) << bl;
    }
}

} // namespace
