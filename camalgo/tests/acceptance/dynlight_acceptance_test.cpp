// Acceptance of the installed libcamvolt's dynamic lighting routines offered beside its API,
// each looked up by its plain name and run on a small fixture whose result is worked out by
// hand: the pyramids of the plain retinex family and the type-1 Fast pyramid of a Y plane, the
// level-0 blend into mean and deviation, the plain family's per-block kernels, and the temporal
// filter of video frames with its eight row kernels. The tables are computed here from their
// rules: log i = floor(1024 ln(i + 1)), the square-root table floor(32 sqrt(2k + 64)) and the
// division table 344064 / k to the nearest integer.
#include "kdl.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

// The temporal filter of video frames, by its rule worked out here: weights
// w(d) = round(64 exp(-d^2 / (2 sigma^2))) (zero from the first zero on), each output value the
// weighted mean of the frame two frames back and the values of the other three frames of the
// history, scaled by floor(32768 / sum of weights) >> 15; the first frame fills the history and
// passes unchanged. Driven through the filter entries over UYVY and planar 4:2:0 sequences, and
// through each of the eight row kernels on a history laid out by hand.
class TemporalFilter : public CamvoltDynlight {
protected:
    void SetUp() override
    {
        CamvoltDynlight::SetUp();
        if (HasFatalFailure())
            return;
        for (int j = 0; j < 256; ++j) {
            const float q = float(j * j) / float(-2 * 9 * 9);
            const int wj = int(64.0f * float(std::exp(double(q))) + 0.5f);
            if (wj == 0)
                break;
            weights_[size_t(255 + j)] = weights_[size_t(255 - j)] = wj;
        }
    }
    int w(int d) const { return weights_[size_t(255 + d)]; }
    // Output of one byte from its four history slots, the centre being slot c.
    uint8_t smooth(const uint8_t h[4], int c) const
    {
        long sum = long(h[c]) * w(0), weight = w(0);
        for (int s = 0; s < 4; ++s)
            if (s != c) {
                sum += long(h[s]) * w(h[s] - h[c]);
                weight += w(h[s] - h[c]);
            }
        return uint8_t((uint64_t(sum) * uint64_t(32768 / weight)) >> 15);
    }
    std::array<MLong, 511> weights_{};
};

TEST_F(TemporalFilter, FramesAreSmoothedTwoFramesBehindOverTheHistory)
{
    ZJX_INSTALLED_SYM(*lib_, KDL_InitTempFiltering);
    ZJX_INSTALLED_SYM(*lib_, KDL_UninitTempFiltering);
    ZJX_INSTALLED_SYM(*lib_, KDL_ResetTempFiltering);
    ZJX_INSTALLED_SYM(*lib_, KDL_DoTempFiltering);
    ASSERT_TRUE(KDL_InitTempFiltering && KDL_UninitTempFiltering && KDL_ResetTempFiltering
        && KDL_DoTempFiltering);
    EXPECT_EQ(w(0), 64);
    EXPECT_EQ(w(28), 1);
    EXPECT_EQ(w(29), 0);

    const int W = 8, H = 4;
    KDL_TempFilter* f = nullptr;
    EXPECT_EQ(KDL_InitTempFiltering(nullptr, nullptr, W, H, KDL_FORMAT_UYVY), 2);
    EXPECT_EQ(KDL_InitTempFiltering(nullptr, &f, W, H, KDL_FORMAT_BGR24), 2);
    EXPECT_EQ(KDL_InitTempFiltering(nullptr, &f, W + 1, H, KDL_FORMAT_UYVY), 2);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(KDL_DoTempFiltering(nullptr, nullptr, nullptr, 9), 2);
    EXPECT_EQ(KDL_ResetTempFiltering(nullptr), 2);

    // Five UYVY frames: a ramp plus a flicker of frame-dependent size, one byte jumping by 60.
    std::vector<std::vector<uint8_t>> frames;
    for (int t = 0; t < 6; ++t) {
        std::vector<uint8_t> px(size_t(2) * W * H);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = uint8_t(40 + 5 * i + ((t * 7 + int(i) * 3) % 11) - 5);
        if (t == 3)
            px[5] = uint8_t(px[5] + 60);
        frames.push_back(px);
    }
    for (const int format : {KDL_FORMAT_UYVY, KDL_FORMAT_YUV420P}) {
        SCOPED_TRACE(format == KDL_FORMAT_UYVY ? "UYVY" : "4:2:0");
        ASSERT_EQ(KDL_InitTempFiltering(nullptr, &f, W, H, format), 0);
        ASSERT_NE(f, nullptr);
        // Every byte of every plane has the same rule; the byte order of its history does not
        // change the result, so one history per byte position serves both layouts.
        const size_t n = format == KDL_FORMAT_UYVY ? size_t(2) * W * H : size_t(W) * H * 3 / 2;
        std::vector<std::array<uint8_t, 4>> history(n);
        for (int t = 0; t < 6; ++t) {
            std::vector<uint8_t> src(
                frames[size_t(t)].begin(), frames[size_t(t)].begin() + long(n));
            std::vector<uint8_t> dst(n, 0);
            OFFSCREEN in{}, out{};
            in.i32Width = out.i32Width = W, in.i32Height = out.i32Height = H;
            in.u32PixelArrayFormat = out.u32PixelArrayFormat = MLong(format);
            if (format == KDL_FORMAT_UYVY) {
                in.pixelArray.chunky.lLineBytes = out.pixelArray.chunky.lLineBytes = 2 * W;
                in.pixelArray.chunky.pPixel = src.data();
                out.pixelArray.chunky.pPixel = dst.data();
            } else {
                for (OFFSCREEN* o : {&in, &out}) {
                    uint8_t* base = o == &in ? src.data() : dst.data();
                    o->pixelArray.planar.lLinebytesArray[0] = W;
                    o->pixelArray.planar.lLinebytesArray[1] = W / 2;
                    o->pixelArray.planar.lLinebytesArray[2] = W / 2;
                    o->pixelArray.planar.pPixelArray[0] = base;
                    o->pixelArray.planar.pPixelArray[1] = base + W * H;
                    o->pixelArray.planar.pPixelArray[2] = base + W * H + W * H / 4;
                }
            }
            ASSERT_EQ(KDL_DoTempFiltering(f, &in, &out, 9), 0);
            const int slot = t % 4;
            int wrong = 0;
            for (size_t i = 0; i < n; ++i) {
                if (t == 0)
                    history[i].fill(src[i]);
                else
                    history[i][size_t(slot)] = src[i];
                const uint8_t expect = t == 0 ? src[i] : smooth(history[i].data(), (slot + 2) % 4);
                wrong += dst[i] != expect;
            }
            EXPECT_EQ(wrong, 0) << "frame " << t;
        }
        // Sigma 0 does nothing; a reset makes the next frame fill the history again.
        std::vector<uint8_t> a(frames[0].begin(), frames[0].begin() + long(n)), b(n, 7);
        OFFSCREEN in{}, out{};
        in.i32Width = out.i32Width = W, in.i32Height = out.i32Height = H;
        in.u32PixelArrayFormat = out.u32PixelArrayFormat = KDL_FORMAT_UYVY;
        in.pixelArray.chunky.lLineBytes = out.pixelArray.chunky.lLineBytes = 2 * W;
        in.pixelArray.chunky.pPixel = a.data();
        out.pixelArray.chunky.pPixel = b.data();
        if (format == KDL_FORMAT_UYVY) {
            EXPECT_EQ(KDL_DoTempFiltering(f, &in, &out, 0), 0);
            EXPECT_EQ(b, std::vector<uint8_t>(n, 7));
            ASSERT_EQ(KDL_ResetTempFiltering(f), 0);
            EXPECT_EQ(f->first, 1);
            EXPECT_EQ(f->slot, 0);
            ASSERT_EQ(KDL_DoTempFiltering(f, &in, &out, 9), 0);
            EXPECT_EQ(b, a) << "the first frame after a reset passes unchanged";
        }
        KDL_UninitTempFiltering(&f);
        EXPECT_EQ(f, nullptr);
        KDL_UninitTempFiltering(&f);
    }
}

TEST_F(TemporalFilter, EachRowKernelWritesItsSlotAndSmoothsAroundItsCentre)
{
    using Kernel = void(const MByte*, MByte*, MLong, MByte*, const MLong*, const MWord*);
    const char* packed[4] = {"TempSmooth_UYVY_Kernel_4_line_0", "TempSmooth_UYVY_Kernel_4_line_1",
        "TempSmooth_UYVY_Kernel_4_line_2", "TempSmooth_UYVY_Kernel_4_line_3"};
    const char* plane[4] = {"TempSmooth_1C_Kernel_4_line_0", "TempSmooth_1C_Kernel_4_line_1",
        "TempSmooth_1C_Kernel_4_line_2", "TempSmooth_1C_Kernel_4_line_3"};
    const MWord* table = lib_->get<const MWord>("scaletab");
    ASSERT_NE(table, nullptr);
    for (int k = 0; k < 4; ++k) {
        auto* p = lib_->get<Kernel>(packed[k]);
        auto* q = lib_->get<Kernel>(plane[k]);
        ASSERT_TRUE(p && q) << k;
        // Four pixel pairs (16 bytes), 16 history bytes each; four one-plane bytes, 4 each.
        const MLong width = 8;
        std::vector<MByte> src(16), hist(64), dst(16, 0), expect(16);
        for (int i = 0; i < 16; ++i) {
            src[size_t(i)] = MByte(100 + 9 * i);
            for (int s = 0; s < 4; ++s)
                hist[size_t(16 * (i / 4) + 4 * s + i % 4)] = MByte(100 + 9 * i + 7 * s - 10 + k);
        }
        std::vector<MByte> hist_plane(64), dst_plane(16, 0);
        for (int x = 0; x < 16; ++x)
            for (int s = 0; s < 4; ++s)
                hist_plane[size_t(4 * x + s)] = hist[size_t(16 * (x / 4) + 4 * s + x % 4)];
        for (int i = 0; i < 16; ++i) {
            uint8_t h[4];
            for (int s = 0; s < 4; ++s)
                h[s] = s == k ? src[size_t(i)] : hist[size_t(16 * (i / 4) + 4 * s + i % 4)];
            expect[size_t(i)] = smooth(h, (k + 2) % 4);
        }
        p(src.data(), hist.data(), width, dst.data(), &weights_[255], table);
        EXPECT_EQ(dst, expect) << packed[k];
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(hist[size_t(16 * (i / 4) + 4 * k + i % 4)], src[size_t(i)]) << packed[k];
        q(src.data(), hist_plane.data(), 16, dst_plane.data(), &weights_[255], table);
        EXPECT_EQ(dst_plane, expect) << plane[k];
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(hist_plane[size_t(4 * x + k)], src[size_t(x)]) << plane[k];
    }
}

// The grid upsamplers by their rules: x2 and x4 linear steps between neighbours (arithmetic
// shifts, the last sample repeated), and the mean of two rows without a 16-bit wrap.
TEST_F(CamvoltDynlight, UpsamplersStepBetweenNeighbours)
{
    ZJX_INSTALLED_SYM(*lib_, KDL_UpSample_4X4);
    ZJX_INSTALLED_SYM(*lib_, KDL_UpSample_8X8);
    ZJX_INSTALLED_SYM(*lib_, KDL_UpSample_Interp_New_8X8);
    ASSERT_TRUE(KDL_UpSample_4X4 && KDL_UpSample_8X8 && KDL_UpSample_Interp_New_8X8);
    const std::vector<MShort> s = {10, 21, -7, -8, 300};
    const MLong n = MLong(s.size());
    std::vector<MShort> x2(size_t(2 * n), 0), x4(size_t(4 * n), 0);
    KDL_UpSample_4X4(s.data(), n, x2.data());
    // (10 + 21) >> 1 = 15, (21 - 7) >> 1 = 7, (-7 - 8) >> 1 = -8, (-8 + 300) >> 1 = 146.
    EXPECT_EQ(x2, std::vector<MShort>({10, 15, 21, 7, -7, -8, -8, 146, 300, 300}));
    KDL_UpSample_8X8(s.data(), n, x4.data());
    // Between 10 and 21: mid 15, (10 + 15) >> 1 = 12, (15 + 21) >> 1 = 18; between -7 and -8:
    // mid -8, (-7 - 8) >> 1 = -8, (-8 - 8) >> 1 = -8.
    EXPECT_EQ(x4,
        std::vector<MShort>(
            {10, 12, 15, 18, 21, 14, 7, 0, -7, -8, -8, -8, -8, 69, 146, 223, 300, 300, 300, 300}));
    const std::vector<MShort> a = {30000, -5, 7, -32768}, b = {30000, 4, 8, -32768};
    std::vector<MShort> mean(4, 0);
    KDL_UpSample_Interp_New_8X8(a.data(), b.data(), mean.data(), 4);
    // 30000 + 30000 = 60000 >> 1 = 30000 (no wrap); -1 >> 1 = -1; 15 >> 1 = 7.
    EXPECT_EQ(mean, std::vector<MShort>({30000, -1, 7, -32768}));
}

} // namespace
