// The panorama's quick-view reductions: box averages of every accepted layout, and the running
// quick view of temp-file mode with its reduction factor, placement and bounds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mmem.h"
#include "pas_mem.h"
#include "pas_quickview.h"

namespace {

struct Planar420 {
    MLong w, h;
    std::vector<MByte> y, u, v;
    KPS_OFFSCREEN rec{};
    Planar420(MLong width, MLong height) : w(width), h(height)
    {
        y.resize(size_t(w) * h);
        u.resize(size_t(w / 2) * (h / 2));
        v.resize(u.size());
        rec.u32PixelArrayFormat = KPS_FMT_I420;
        auto& p = rec.u.planar;
        p.i32Width[0] = w;
        p.i32Width[1] = p.i32Width[2] = w / 2;
        p.i32Height[0] = h;
        p.i32Height[1] = p.i32Height[2] = h / 2;
        p.i32LineBytes[0] = w;
        p.i32LineBytes[1] = p.i32LineBytes[2] = w / 2;
        p.pPlane[0] = y.data();
        p.pPlane[1] = u.data();
        p.pPlane[2] = v.data();
    }
};

TEST(PanoramaQuickView, BoxAveragesOfEveryLayout)
{
    // Planar: factor 1 copies, factor 2 averages 2 x 2 blocks (truncating).
    Planar420 src(8, 4);
    for (size_t i = 0; i < src.y.size(); ++i) {
        src.y[i] = MByte(i * 3);
    }
    for (size_t i = 0; i < src.u.size(); ++i) {
        src.u[i] = MByte(100 + i);
        src.v[i] = MByte(200 - i);
    }
    Planar420 copy(8, 4);
    KPS360_KPSZoomTo420P(&src.rec, &copy.rec, 1);
    EXPECT_EQ(copy.y, src.y);
    EXPECT_EQ(copy.u, src.u);
    EXPECT_EQ(copy.v, src.v);
    Planar420 half(4, 2);
    KPS360_KPSZoomTo420P(&src.rec, &half.rec, 2);
    for (MLong r = 0; r < 2; ++r) {
        for (MLong c = 0; c < 4; ++c) {
            const MLong sum = src.y[(2 * r) * 8 + 2 * c] + src.y[(2 * r) * 8 + 2 * c + 1]
                + src.y[(2 * r + 1) * 8 + 2 * c] + src.y[(2 * r + 1) * 8 + 2 * c + 1];
            EXPECT_EQ(half.y[r * 4 + c], sum / 4);
        }
    }
    EXPECT_EQ(half.u[0], (100 + 101 + 104 + 105) / 4);

    // Semi-planar V, U pairs: U from the odd bytes, V from the even ones.
    std::vector<MByte> ny(16 * 4, 50), nvu(16 * 2);
    for (size_t i = 0; i < nvu.size(); i += 2) {
        nvu[i] = 30;      // V
        nvu[i + 1] = 220; // U
    }
    KPS_OFFSCREEN nv21{};
    nv21.u32PixelArrayFormat = KPS_FMT_NV21;
    nv21.u.planar.i32Width[0] = 16;
    nv21.u.planar.i32Height[0] = 4;
    nv21.u.planar.i32LineBytes[0] = nv21.u.planar.i32LineBytes[1] = 16;
    nv21.u.planar.i32Height[1] = 2;
    nv21.u.planar.pPlane[0] = ny.data();
    nv21.u.planar.pPlane[1] = nvu.data();
    Planar420 out(8, 2);
    KPS360_KPSZoomTo420P(&nv21, &out.rec, 2);
    EXPECT_EQ(out.y[0], 50);
    EXPECT_EQ(out.u[0], 220);
    EXPECT_EQ(out.v[0], 30);
    EXPECT_EQ(out.u[3], 220);

    // Packed Y0 U Y1 V.
    std::vector<MByte> packed(8 * 2 * 4);
    for (size_t i = 0; i < packed.size(); i += 4) {
        packed[i] = 10;
        packed[i + 1] = 90;
        packed[i + 2] = 30;
        packed[i + 3] = 160;
    }
    KPS_OFFSCREEN yuyv{};
    yuyv.u32PixelArrayFormat = KPS_FMT_YUYV;
    yuyv.u.packed.i32Width = 8;
    yuyv.u.packed.i32Height = 4;
    yuyv.u.packed.i32LineBytes = 16;
    yuyv.u.packed.pPixel = packed.data();
    Planar420 out2(4, 2);
    KPS360_KPSZoomTo420P(&yuyv, &out2.rec, 2);
    EXPECT_EQ(out2.y[0], 20);
    EXPECT_EQ(out2.u[0], 90);
    EXPECT_EQ(out2.v[1], 160);

    // Another layout leaves the destination as it was.
    Planar420 untouched(4, 2);
    src.rec.u32PixelArrayFormat = KPS_FMT_BGR24;
    KPS360_KPSZoomTo420P(&src.rec, &untouched.rec, 2);
    EXPECT_EQ(untouched.y, std::vector<MByte>(8, 0));
}

class QuickViewEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        buffer_.resize(16 << 20);
        arena_ = MMemMgrCreate(buffer_.data(), MLong(buffer_.size()));
        KPS360_MemAllocInit(arena_);
        ctx_ = std::make_unique<KPS_CONTEXT>();
        ctx_->pQuickView = &qv_;
        ctx_->lThumbWidth = 160;
        ctx_->lThumbHeight = 120;
        ctx_->lFrameCount = 1;
    }
    void TearDown() override
    {
        KPS360_MemAllocInit(nullptr);
        MMemMgrDestroy(arena_);
    }
    std::vector<MByte> buffer_;
    MHandle arena_ = nullptr;
    std::unique_ptr<KPS_CONTEXT> ctx_;
    KPS_OFFSCREEN qv_{};
};

TEST_F(QuickViewEngine, FirstCropSetsFactorSizeAndResult)
{
    Planar420 pic(1400, 1000);
    std::fill(pic.y.begin(), pic.y.end(), 77);
    ctx_->lDirection = KPS_DIR_LEFT;
    EXPECT_EQ(KPS360_KPSZoomBaseImg(ctx_.get(), 50, 20, 50, 980, &pic.rec), KPS_OK);
    EXPECT_EQ(qv_.u.planar.pPlane[0], nullptr) << "an empty crop adds nothing";
    // A 1280 x 960 crop for a 160 x 120 thumbnail box: box 320 x 240, factor 4.
    ASSERT_EQ(KPS360_KPSZoomBaseImg(ctx_.get(), 60, 20, 1340, 980, &pic.rec), KPS_OK);
    EXPECT_EQ(ctx_->lQuickViewFactor, 4);
    EXPECT_EQ(qv_.u.planar.i32Height[0], 240);
    EXPECT_EQ(qv_.u.planar.i32Width[0], 320);
    EXPECT_EQ(ctx_->lQuickViewDimension, 320);
    EXPECT_EQ(ctx_->lResultWidth, 1280);
    EXPECT_EQ(ctx_->lResultHeight, 960);
    EXPECT_EQ(qv_.u.planar.pPlane[0][239 * 320 + 319], 77);
    // A further crop past the image's end is cut off at its edge (ASan watches the block).
    ctx_->lFrameCount = 2;
    ASSERT_EQ(KPS360_KPSZoomBaseImg(ctx_.get(), 0, 20, 400, 980, &pic.rec), KPS_OK);
    EXPECT_EQ(ctx_->lQuickViewDimension, 420);
    EXPECT_EQ(ctx_->lResultWidth, 1280) << "only the first picture sets the result size";
}

TEST_F(QuickViewEngine, DownwardSweepFillsFromTheBottomAndBadInputIsRefused)
{
    Planar420 pic(640, 480);
    std::fill(pic.y.begin(), pic.y.end(), 200);
    ctx_->lDirection = KPS_DIR_DOWN;
    ctx_->bFullCircle = 0;
    // A vertical sweep allows three boxes: 640 x 160 with box 320 x 240 x 3: factor 1.
    ASSERT_EQ(KPS360_KPSZoomBaseImg(ctx_.get(), 0, 0, 640, 160, &pic.rec), KPS_OK);
    EXPECT_EQ(ctx_->lQuickViewFactor, 1);
    const auto& q = qv_.u.planar;
    EXPECT_EQ(q.pPlane[0][(q.i32Height[0] - 1) * q.i32LineBytes[0]], 200);
    EXPECT_EQ(ctx_->lQuickViewDimension, 160);

    ctx_->lDirection = 7;
    EXPECT_EQ(KPS360_KPSZoomBaseImg(ctx_.get(), 0, 0, 64, 64, &pic.rec), KPS_ERR_PARAM);
    ctx_->lDirection = KPS_DIR_LEFT;
    pic.rec.u32PixelArrayFormat = KPS_FMT_BGR24;
    EXPECT_EQ(KPS360_KPSZoomBaseImg(ctx_.get(), 0, 0, 64, 64, &pic.rec), KPS_ERR_PARAM);
}

} // namespace
