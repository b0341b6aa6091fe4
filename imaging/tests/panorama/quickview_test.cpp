// The panorama's quick-view reductions: box averages of every accepted layout, and the running
// quick view of temp-file mode with its reduction factor, placement and bounds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pas_quickview.h"
#include "stitch_test_util.h"

namespace {

// Checks the quick-view reductions on small pictures whose averages can be worked out by hand. The
// plain tests fill source records, run a reduction and compare single samples, while the
// QuickViewEngine tests feed crops to a context and follow the quick view it builds up. Planar420
// and FullChroma own their pixels and expose them through a record that points into their vectors,
// so they must stay in place while the record is used. Planar420 halves its chroma by integer
// division and so expects even sizes; its planes start at zero.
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
    // The 32 luma values run from 0 to 93 without wrapping, so a wrong row or column changes the
    // sums.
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
            // The first block holds 0, 3, 24 and 27: 54 / 4 is 13.5 and must come out as 13, which
            // a rounding average would fail.
            EXPECT_EQ(half.y[r * 4 + c], sum / 4);
        }
    }
    // Chroma rows are 4 samples long, so the block below 100, 101 is 104, 105. The sum 410 gives
    // 102, again cut down from 102.5.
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
    // The last of the four reduced chroma samples, so the byte order is checked at the row's end
    // as well as its start.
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
    // Luma alternates 10 and 30, so a true average gives 20, while picking one sample would give
    // 10 or 30.
    EXPECT_EQ(out2.y[0], 20);
    EXPECT_EQ(out2.u[0], 90);
    EXPECT_EQ(out2.v[1], 160);

    // Another layout leaves the destination as it was.
    Planar420 untouched(4, 2);
    // Just the format code changes; the planes stay valid, so the code alone must make the call do
    // nothing. The destination starts at zero, which is what the check compares with.
    src.rec.u32PixelArrayFormat = KPS_FMT_BGR24;
    KPS360_KPSZoomTo420P(&src.rec, &untouched.rec, 2);
    EXPECT_EQ(untouched.y, std::vector<MByte>(8, 0));
}

class QuickViewEngine : public stitchtest::ArenaTest {
protected:
    void SetUp() override
    {
        ArenaTest::SetUp();
        // make_unique value-initialises the context, and the tests set the fields they rely on.
        // The context holds a plain pointer to qv_, which the fixture owns.
        ctx_ = std::make_unique<KPS_CONTEXT>();
        ctx_->pQuickView = &qv_;
        ctx_->lThumbWidth = 160;
        ctx_->lThumbHeight = 120;
        // Marks the next crop as the first picture, the one that sets the factor and the result
        // size.
        ctx_->lFrameCount = 1;
    }
    std::unique_ptr<KPS_CONTEXT> ctx_;
    KPS_OFFSCREEN qv_{};
};

TEST_F(QuickViewEngine, FirstCropSetsFactorSizeAndResult)
{
    Planar420 pic(1400, 1000);
    std::fill(pic.y.begin(), pic.y.end(), 77);
    ctx_->lDirection = KPS_DIR_LEFT;
    // Left and right are both 50, so the crop has no width. It must run before the real crop,
    // because the null plane shows that nothing has been set up yet.
    EXPECT_EQ(KPS360_KPSZoomBaseImg(ctx_.get(), 50, 20, 50, 980, &pic.rec), KPS_OK);
    EXPECT_EQ(qv_.u.planar.pPlane[0], nullptr) << "an empty crop adds nothing";
    // A 1280 x 960 crop for a 160 x 120 thumbnail box: box 320 x 240, factor 4.
    ASSERT_EQ(KPS360_KPSZoomBaseImg(ctx_.get(), 60, 20, 1340, 980, &pic.rec), KPS_OK);
    EXPECT_EQ(ctx_->lQuickViewFactor, 4);
    EXPECT_EQ(qv_.u.planar.i32Height[0], 240);
    EXPECT_EQ(qv_.u.planar.i32Width[0], 320);
    // The crop's 1280 columns divided by 4 are the 320 filled so far along the sweep.
    EXPECT_EQ(ctx_->lQuickViewDimension, 320);
    EXPECT_EQ(ctx_->lResultWidth, 1280);
    EXPECT_EQ(ctx_->lResultHeight, 960);
    // The bottom-right sample shows that the crop was drawn over the whole 320 x 240 plane.
    EXPECT_EQ(qv_.u.planar.pPlane[0][239 * 320 + 319], 77);
    // A further crop past the image's end is cut off at its edge (ASan watches the block).
    ctx_->lFrameCount = 2;
    ASSERT_EQ(KPS360_KPSZoomBaseImg(ctx_.get(), 0, 20, 400, 980, &pic.rec), KPS_OK);
    // The 400 columns add 400 / 4 = 100 to the 320 already counted, although the plane was 320
    // wide after the first crop.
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
    // The first sample of the last row: the first crop of a downward sweep must land at the
    // bottom. The row is found through the line bytes, not the width.
    EXPECT_EQ(q.pPlane[0][(q.i32Height[0] - 1) * q.i32LineBytes[0]], 200);
    // A vertical sweep counts rows, so the 160 rows at factor 1 give 160.
    EXPECT_EQ(ctx_->lQuickViewDimension, 160);

    ctx_->lDirection = 7;
    EXPECT_EQ(KPS360_KPSZoomBaseImg(ctx_.get(), 0, 0, 64, 64, &pic.rec), KPS_ERR_PARAM);
    // Restores a valid direction so that the format is the one reason left for the next refusal.
    ctx_->lDirection = KPS_DIR_LEFT;
    pic.rec.u32PixelArrayFormat = KPS_FMT_BGR24;
    EXPECT_EQ(KPS360_KPSZoomBaseImg(ctx_.get(), 0, 0, 64, 64, &pic.rec), KPS_ERR_PARAM);
}

} // namespace

namespace {

// A full-size-chroma picture (three planes of one size), as the older family keeps them.
struct FullChroma {
    // The sizes are declared before px because members are initialised in declaration order. The
    // three planes lie back to back in px, each w * h bytes, so tests reach U at w * h and V at 2
    // * w * h.
    MLong w, h;
    std::vector<MByte> px;
    KPS_OFFSCREEN rec{};
    FullChroma(MLong width, MLong height, MByte y, MByte u, MByte v)
        : w(width), h(height), px(size_t(width) * height * 3)
    {
        std::fill(px.begin(), px.begin() + w * h, y);
        std::fill(px.begin() + w * h, px.begin() + 2 * w * h, u);
        std::fill(px.begin() + 2 * w * h, px.end(), v);
        rec.u32PixelArrayFormat = KPS_FMT_I420;
        for (int p = 0; p < 3; ++p) {
            rec.u.planar.i32Width[p] = w;
            rec.u.planar.i32Height[p] = h;
            rec.u.planar.i32LineBytes[p] = w;
            rec.u.planar.pPlane[p] = px.data() + p * w * h;
        }
    }
};

TEST_F(QuickViewEngine, OlderFitInFamily)
{
    // The fit-in copy: full-size chroma, luma averaged by the factor.
    Planar420 src(64, 32);
    for (size_t i = 0; i < src.y.size(); ++i) {
        // Rows are 64 wide, so i % 64 is the column. The edge at column 32 falls between two boxes
        // of the factor 2, so no average mixes 40 and 200.
        src.y[i] = MByte(i % 64 < 32 ? 40 : 200);
    }
    std::fill(src.u.begin(), src.u.end(), 100);
    std::fill(src.v.begin(), src.v.end(), 150);
    FullChroma fit(32, 16, 0, 0, 0);
    ASSERT_EQ(KPS360_KPSAddFitinImage(&src.rec, &fit.rec, 2, 32), KPS_OK);
    EXPECT_EQ(fit.px[0], 40);
    EXPECT_EQ(fit.px[31], 200);
    EXPECT_EQ(fit.px[32 * 16 + 5], 100) << "U at every pixel";
    EXPECT_EQ(fit.px[2 * 32 * 16 + 5], 150) << "V at every pixel";
    src.rec.u32PixelArrayFormat = KPS_FMT_NV21;
    EXPECT_EQ(KPS360_KPSAddFitinImage(&src.rec, &fit.rec, 2, 32), KPS_ERR_PARAM);
    // Area average to another size, and the fixed 160-row fit-in.
    FullChroma big(90, 60, 77, 90, 160);
    FullChroma small(30, 20, 0, 0, 0);
    // Both sides shrink by three, from 90 x 60 to 30 x 20. The planes are flat, so any correct
    // average returns the source value.
    KPS360_KPSGetQuickViewZoom(&big.rec, &small.rec);
    EXPECT_EQ(small.px[0], 77);
    EXPECT_EQ(small.px[30 * 20 + 29], 90);
    std::vector<MByte> fixed(120 * 160 + 2 * 60 * 80, 0);
    // The record carries plane pointers alone; the call is expected to fill in the sizes. The luma
    // rows in this buffer are 120 bytes apart.
    KPS_OFFSCREEN fixed_rec{};
    fixed_rec.u.planar.pPlane[0] = fixed.data();
    fixed_rec.u.planar.pPlane[1] = fixed.data() + 120 * 160;
    fixed_rec.u.planar.pPlane[2] = fixed.data() + 120 * 160 + 60 * 80;
    Planar420 tall(100, 200);
    std::fill(tall.y.begin(), tall.y.end(), 66);
    KPS360_KPSRealFitInImage(&tall.rec, &fixed_rec);
    // Fitting 200 rows into 160 scales by 0.8, so 100 columns become 80.
    EXPECT_EQ(fixed_rec.u.planar.i32Width[0], 80);
    EXPECT_EQ(fixed_rec.u.planar.i32Height[0], 160);
    // The last drawn pixel, row 159 and column 79, found with the 120-byte row step rather than
    // the picture's width of 80.
    EXPECT_EQ(fixed[159 * 120 + 79], 66);
    // The packed quick view: cleared to neutral, then drawn turned or unturned.
    KPS_OFFSCREEN packed{};
    packed.u32PixelArrayFormat = KPS_FMT_YUYV;
    FullChroma view(40, 20, 120, 110, 140);
    // The record comes in with its format set; the line bytes (40 x 2 = 80) and the pixel pointer
    // are read back after the call. The view has 20 rows for a height of 40, so row 30 shows the
    // cleared part.
    ASSERT_EQ(KPS360_KPSGetQuickViewData(&view.rec, &packed, 40, 40, 2), KPS_OK);
    EXPECT_EQ(packed.u.packed.i32LineBytes, 80);
    const MByte* px = packed.u.packed.pPixel;
    EXPECT_EQ(px[0], 120);
    EXPECT_EQ(px[1], 110);
    EXPECT_EQ(px[3], 140);
    EXPECT_EQ(px[30 * 80], 0) << "below the drawn rows: cleared luma";
    EXPECT_EQ(px[30 * 80 + 1], 128) << "below the drawn rows: neutral chroma";
    // A view without pixels must be refused, even though the packed record is already set up from
    // the call before.
    FullChroma empty(0, 0, 0, 0, 0);
    EXPECT_EQ(KPS360_KPSGetQuickViewData(&empty.rec, &packed, 40, 40, 2), KPS_ERR_PARAM);
    // The thumbnail from a packed picture: five pixels to two, two rows to one.
    std::vector<MByte> yuyv(20 * 2 * 8);
    for (size_t i = 0; i < yuyv.size(); i += 4) {
        yuyv[i] = 60;
        yuyv[i + 1] = 100;
        yuyv[i + 2] = 60;
        yuyv[i + 3] = 180;
    }
    KPS_OFFSCREEN psrc{};
    psrc.u.packed.i32Width = 20;
    psrc.u.packed.i32Height = 8;
    psrc.u.packed.i32LineBytes = 40;
    psrc.u.packed.pPixel = yuyv.data();
    // 20 columns make four groups of five, so 4 x 2 = 8 wide, and 8 rows halve to 4.
    Planar420 thumb(8, 4);
    KPS360_GetThumbNailDataFromQuick(&psrc, &thumb.rec);
    EXPECT_EQ(thumb.y[0], 60);
    // The second of the two pixels made from the first group of five.
    EXPECT_EQ(thumb.y[1], 60);
    EXPECT_EQ(thumb.u[0], 100);
    EXPECT_EQ(thumb.v[0], 180);
}

} // namespace
