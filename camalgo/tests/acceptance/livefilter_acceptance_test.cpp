// Acceptance of the installed libcamvolt's live filter: the glue family as the live filter
// algorithm drives it for one still, and the filter manager's entries alone, on the astronaut of
// python3-skimage as a packed UYVY still: the cartoon item in its one slot, the identifiers
// without a slot, the property rules and the refusals; and the live effect wrapper's mosaic,
// checked against its rule worked out here.
#include "kmlive_api.h"
#include "live_filter_glue.h"
#include "mhistogram.h"
#include "mip.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/photo.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using zjx::testing::kAstronautPhoto;

class LiveFilterAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libcamvolt.so");
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        const zjx::testing::RgbImage photo = zjx::testing::load_png_rgb(kAstronautPhoto);
        ASSERT_FALSE(photo.px.empty())
            << "needs " << kAstronautPhoto << " from the Debian package python3-skimage";
        w_ = photo.w, h_ = photo.h;
        still_ = zjx::testing::to_uyvy(photo);
    }

    // The picture the filter manager gives with the cartoon item alone at depth and threshold
    // 6 over a copy of the still, through the manager's entries.
    std::vector<uint8_t> cartoon_by_manager() const
    {
        auto* create = lib_->get<decltype(::KMLiveFilter_Create)>("KMLiveFilter_Create");
        auto* destroy = lib_->get<decltype(::KMLiveFilter_Destroy)>("KMLiveFilter_Destroy");
        auto* add = lib_->get<decltype(::KMLiveFilter_AddItem)>("KMLiveFilter_AddItem");
        auto* remove = lib_->get<decltype(::KMLiveFilter_RemoveItem)>("KMLiveFilter_RemoveItem");
        auto* set = lib_->get<decltype(::KMLiveFilter_SetProp)>("KMLiveFilter_SetProp");
        auto* process = lib_->get<decltype(::KMLiveFilter_ProcessEx)>("KMLiveFilter_ProcessEx");
        std::vector<uint8_t> px = still_;
        EXPECT_TRUE(create && destroy && add && remove && set && process);
        if (!(create && destroy && add && remove && set && process))
            return px;
        MHandle filter = create();
        EXPECT_NE(filter, nullptr);
        MLong dims[2] = {w_, h_};
        MDWord format = kFormatUyvy;
        MLong cartoon[2] = {6, 6};
        EXPECT_EQ(add(filter, kLiveItemCartoon), 0);
        EXPECT_EQ(set(filter, KMLIVEFILTER_PROP_COM_SIZE, dims, sizeof dims), 0);
        EXPECT_EQ(set(filter, KMLIVEFILTER_PROP_COM_FORMAT, &format, sizeof format), 0);
        EXPECT_EQ(set(filter, KMLIVEFILTER_PROP_CARTOON, cartoon, sizeof cartoon), 0);
        MBITMAP bitmap = bitmap_of(px);
        EXPECT_EQ(process(filter, &bitmap), 0);
        EXPECT_EQ(remove(filter, kLiveItemCartoon), 0);
        EXPECT_EQ(destroy(filter), 0);
        return px;
    }
    MBITMAP bitmap_of(std::vector<uint8_t>& px) const
    {
        MBITMAP b{};
        b.dwPixelArrayFormat = kFormatUyvy;
        b.lWidth = w_, b.lHeight = h_;
        b.lPitch[0] = 2 * w_;
        b.pPlane[0] = px.data();
        return b;
    }

    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;
    // The still as planar 4:2:0: its luma, and the chroma pairs of its even rows.
    std::vector<uint8_t> planar_still() const
    {
        const int cw = w_ / 2, ch = h_ / 2;
        std::vector<uint8_t> px(size_t(w_) * h_ + size_t(2) * cw * ch);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                px[size_t(y) * w_ + x] = still_[size_t(y) * 2 * w_ + 2 * x + 1];
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                px[size_t(w_) * h_ + size_t(y) * cw + x] = still_[size_t(2 * y) * 2 * w_ + 4 * x];
                px[size_t(w_) * h_ + size_t(cw) * ch + size_t(y) * cw + x]
                    = still_[size_t(2 * y) * 2 * w_ + 4 * x + 2];
            }
        return px;
    }

    // The pixels of the 4:2:0 planes that break the mosaic rule for blocks of `block` pixels:
    // every luma of a block is the mean of the source luma at its even rows and columns
    // (truncated), and every chroma pair of the block is the one at its top left.
    int mosaic_mismatches(
        const std::vector<uint8_t>& src, uint8_t* const planes[3], int block) const
    {
        const int cw = w_ / 2;
        const long samples = long(block / 2) * (block / 2);
        int wrong = 0;
        for (int by = 0; by < h_; by += block)
            for (int bx = 0; bx < w_; bx += block) {
                long sum = 0;
                for (int y = by; y < by + block; y += 2)
                    for (int x = bx; x < bx + block; x += 2)
                        sum += src[size_t(y) * w_ + x];
                const int mean = int(sum / samples);
                const uint8_t u = planes[1][size_t(by / 2) * cw + bx / 2];
                const uint8_t v = planes[2][size_t(by / 2) * cw + bx / 2];
                for (int y = by; y < by + block; ++y)
                    for (int x = bx; x < bx + block; ++x)
                        wrong += planes[0][size_t(y) * w_ + x] != mean
                            || planes[1][size_t(y / 2) * cw + x / 2] != u
                            || planes[2][size_t(y / 2) * cw + x / 2] != v;
            }
        return wrong;
    }

    int w_ = 0, h_ = 0;
    std::vector<uint8_t> still_;
};

// The glue: defaults; type 1 (cartoon) gives the still the manager gives with the cartoon item
// and the set depth and threshold; the other effect types name items the manager has no slot
// for, so the still comes back as it was; types outside 1 to 4 are off.
TEST_F(LiveFilterAcceptance, GlueRunsTheCartoonItemOfItsSettings)
{
    ZJX_INSTALLED_SYM(*lib_, LiveFilter_Create);
    ZJX_INSTALLED_SYM(*lib_, LiveFilter_Destroy);
    ZJX_INSTALLED_SYM(*lib_, LiveFilter_Start);
    ZJX_INSTALLED_SYM(*lib_, LiveFilter_Stop);
    ZJX_INSTALLED_SYM(*lib_, LiveFilter_Process);
    ZJX_INSTALLED_SYM(*lib_, LiveFilter_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, LiveFilter_GetConfig);
    ZJX_INSTALLED_SYM(*lib_, LiveFilter_ResetConfig);
    ASSERT_TRUE(LiveFilter_Create && LiveFilter_Destroy && LiveFilter_Start && LiveFilter_Stop
        && LiveFilter_Process && LiveFilter_SetConfig && LiveFilter_GetConfig
        && LiveFilter_ResetConfig);

    EXPECT_EQ(LiveFilter_Create(nullptr), -1);
    void* glue = nullptr;
    ASSERT_EQ(LiveFilter_Create(&glue), 0);
    int32_t c[5];
    ASSERT_EQ(LiveFilter_GetConfig(glue, &c[0], &c[1], &c[2], &c[3], &c[4]), 0);
    EXPECT_EQ(std::vector<int32_t>(c, c + 5), std::vector<int32_t>({0, 6, 6, 6, 25}));

    std::vector<uint8_t> px = still_;
    ASSERT_EQ(LiveFilter_Start(glue), 0);
    for (const int32_t type : {0, 5, 2, 3, 4}) {
        ASSERT_EQ(LiveFilter_SetConfig(glue, type, 6, 6, 6, 25), 0);
        EXPECT_EQ(LiveFilter_Process(glue, px.data(), w_, h_), 0) << "type " << type;
        EXPECT_EQ(px, still_) << "type " << type;
    }
    ASSERT_EQ(LiveFilter_SetConfig(glue, 1, 6, 6, 7, 30), 0);
    ASSERT_EQ(LiveFilter_GetConfig(glue, &c[0], &c[1], &c[2], &c[3], &c[4]), 0);
    EXPECT_EQ(std::vector<int32_t>(c, c + 5), std::vector<int32_t>({1, 6, 6, 7, 30}));
    ASSERT_EQ(LiveFilter_Process(glue, px.data(), w_, h_), 0);
    EXPECT_EQ(LiveFilter_Stop(glue), 0);
    const std::vector<uint8_t> expected = cartoon_by_manager();
    EXPECT_NE(expected, still_);
    EXPECT_TRUE(px == expected);

    ASSERT_EQ(LiveFilter_ResetConfig(static_cast<LiveFilter_Context*>(glue)), 0);
    ASSERT_EQ(LiveFilter_GetConfig(glue, &c[0], &c[1], &c[2], &c[3], &c[4]), 0);
    EXPECT_EQ(std::vector<int32_t>(c, c + 5), std::vector<int32_t>({0, 6, 6, 6, 25}));
    EXPECT_EQ(LiveFilter_Destroy(glue), 0);
}

// The manager's answers: null handles give 2; reading a property writes nothing; identifiers
// of no slot and kinds the factory does not make add nothing, so the picture stays as it was;
// the cartoon item changes the luma and, run twice, gives the same picture.
TEST_F(LiveFilterAcceptance, FilterManagerSlotsPropertiesAndProcessing)
{
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_Create);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_Destroy);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_AddItem);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_RemoveItem);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_SetProp);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_GetProp);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_ProcessEx);
    ASSERT_TRUE(KMLiveFilter_Create && KMLiveFilter_Destroy && KMLiveFilter_AddItem
        && KMLiveFilter_RemoveItem && KMLiveFilter_SetProp && KMLiveFilter_GetProp
        && KMLiveFilter_ProcessEx);
    MLong dims[2] = {w_, h_};
    EXPECT_EQ(KMLiveFilter_Destroy(nullptr), 2);
    EXPECT_EQ(KMLiveFilter_AddItem(nullptr, kLiveItemCartoon), 2);
    EXPECT_EQ(KMLiveFilter_SetProp(nullptr, KMLIVEFILTER_PROP_COM_SIZE, dims, sizeof dims), 2);

    MHandle filter = KMLiveFilter_Create();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(KMLiveFilter_SetProp(filter, KMLIVEFILTER_PROP_COM_SIZE, nullptr, 8), 2);
    EXPECT_EQ(KMLiveFilter_SetProp(filter, KMLIVEFILTER_PROP_COM_SIZE, dims, 4), 2);
    ASSERT_EQ(KMLiveFilter_SetProp(filter, KMLIVEFILTER_PROP_COM_SIZE, dims, sizeof dims), 0);
    MDWord format = kFormatUyvy;
    ASSERT_EQ(
        KMLiveFilter_SetProp(filter, KMLIVEFILTER_PROP_COM_FORMAT, &format, sizeof format), 0);
    MLong back[2] = {-7, -7};
    EXPECT_EQ(KMLiveFilter_GetProp(filter, KMLIVEFILTER_PROP_COM_SIZE, back, sizeof back), 0);
    EXPECT_EQ(back[0], -7) << "nothing is written";
    EXPECT_EQ(back[1], -7);

    std::vector<uint8_t> px = still_;
    MBITMAP bitmap = bitmap_of(px);
    for (const MDWord id : {MDWord(0x801), MDWord(2064), MDWord(2080), MDWord(2096)}) {
        EXPECT_EQ(KMLiveFilter_AddItem(filter, id), 0) << id;
        EXPECT_EQ(KMLiveFilter_ProcessEx(filter, &bitmap), 0) << id;
        EXPECT_EQ(px, still_) << id;
        EXPECT_EQ(KMLiveFilter_RemoveItem(filter, id), 0) << id;
    }
    EXPECT_EQ(KMLiveFilter_Destroy(filter), 0);

    const std::vector<uint8_t> once = cartoon_by_manager();
    int luma_changed = 0, chroma_changed = 0;
    for (size_t i = 0; i < once.size(); ++i)
        (i % 2 ? luma_changed : chroma_changed) += once[i] != still_[i];
    EXPECT_GT(luma_changed, w_ * h_ / 10);
    EXPECT_TRUE(cartoon_by_manager() == once);
}

// The live effect wrapper with the mosaic effect (type 0x8001, block size 16) from one planar
// 4:2:0 picture into another: each 16 x 16 block takes the average of its luma at even rows and
// columns and one chroma pair; the calls out of order and the records it does not take are
// refused.
TEST_F(LiveFilterAcceptance, LiveEffectMosaicsIntoASecondPicture)
{
    ZJX_INSTALLED_SYM(*lib_, MLiveEffect_Create);
    ZJX_INSTALLED_SYM(*lib_, MLiveEffect_Destroy);
    ZJX_INSTALLED_SYM(*lib_, MLiveEffect_Begin);
    ZJX_INSTALLED_SYM(*lib_, MLiveEffect_End);
    ZJX_INSTALLED_SYM(*lib_, MLiveEffect_CalcRect);
    ZJX_INSTALLED_SYM(*lib_, MLiveEffect_Process);
    ASSERT_TRUE(MLiveEffect_Create && MLiveEffect_Destroy && MLiveEffect_Begin && MLiveEffect_End
        && MLiveEffect_CalcRect && MLiveEffect_Process);
    MLong size = 16;
    LIVEEFFECT_HANDLE* fx = nullptr;
    EXPECT_EQ(MLiveEffect_Create(w_, h_, kFormatGrey, 0x8001, &size, 4, &fx), 2);
    EXPECT_EQ(MLiveEffect_Create(w_, h_, kFormatI420, 0x8001, &size, 8, &fx), 2);
    EXPECT_EQ(MLiveEffect_Create(w_, h_, kFormatI420, 0x8009, &size, 4, &fx), 2);
    ASSERT_EQ(MLiveEffect_Create(w_, h_, kFormatI420, 0x8001, &size, 4, &fx), 0);
    ASSERT_NE(fx, nullptr);

    const int cw = w_ / 2, ch = h_ / 2;
    std::vector<uint8_t> src = planar_still(), dst(src.size(), 0);
    const std::vector<uint8_t> original = src;
    auto planar = [&](std::vector<uint8_t>& px) {
        MBITMAP b{};
        b.dwPixelArrayFormat = kFormatI420;
        b.lWidth = w_, b.lHeight = h_;
        b.lPitch[0] = w_, b.lPitch[1] = b.lPitch[2] = cw;
        b.pPlane[0] = px.data();
        b.pPlane[1] = px.data() + size_t(w_) * h_;
        b.pPlane[2] = px.data() + size_t(w_) * h_ + size_t(cw) * ch;
        return b;
    };
    MBITMAP in = planar(src), out = planar(dst);
    MRECT whole{0, 0, w_, h_}, need{};
    EXPECT_EQ(MLiveEffect_End(fx), 3) << "not begun";
    EXPECT_EQ(MLiveEffect_Process(fx, &whole, &in, &whole, &out), 3) << "not begun";
    ASSERT_EQ(MLiveEffect_Begin(fx), 0);
    EXPECT_EQ(MLiveEffect_Begin(fx), 3) << "begun already";
    ASSERT_EQ(MLiveEffect_CalcRect(fx, &whole, &need), 0);
    EXPECT_EQ(std::vector<MLong>({need.left, need.top, need.right, need.bottom}),
        std::vector<MLong>({0, 0, w_, h_}));
    MBITMAP other = out;
    other.dwPixelArrayFormat = kFormatUyvy;
    EXPECT_EQ(MLiveEffect_Process(fx, &whole, &in, &whole, &other), 2);
    ASSERT_EQ(MLiveEffect_Process(fx, &need, &in, &whole, &out), 0);
    EXPECT_EQ(src, original) << "the source is only read";
    EXPECT_EQ(mosaic_mismatches(src, out.pPlane, 16), 0);
    ASSERT_EQ(MLiveEffect_End(fx), 0);
    EXPECT_EQ(MLiveEffect_Destroy(fx), 0);
}

// The manager's band entries on the cartoon item over the whole picture at once give the
// picture its whole-picture operation gives.
TEST_F(LiveFilterAcceptance, FilterManagerBandEntriesMatchTheWholePictureOperation)
{
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_Create);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_Destroy);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_AddItem);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_SetProp);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_Begin);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_CalcRect);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_Process);
    ZJX_INSTALLED_SYM(*lib_, KMLiveFilter_End);
    ASSERT_TRUE(KMLiveFilter_Create && KMLiveFilter_Destroy && KMLiveFilter_AddItem
        && KMLiveFilter_SetProp && KMLiveFilter_Begin && KMLiveFilter_CalcRect
        && KMLiveFilter_Process && KMLiveFilter_End);
    EXPECT_EQ(KMLiveFilter_Begin(nullptr), 2);
    MHandle filter = KMLiveFilter_Create();
    ASSERT_NE(filter, nullptr);
    MRECT whole{0, 0, w_, h_}, need{};
    EXPECT_EQ(KMLiveFilter_Begin(filter), 0) << "no item: nothing to begin";
    ASSERT_EQ(KMLiveFilter_AddItem(filter, kLiveItemCartoon), 0);
    EXPECT_EQ(KMLiveFilter_CalcRect(filter, &whole, &need), 3) << "no live effect yet";
    MLong dims[2] = {w_, h_};
    MDWord format = kFormatUyvy;
    MLong cartoon[2] = {6, 6};
    ASSERT_EQ(KMLiveFilter_SetProp(filter, KMLIVEFILTER_PROP_COM_SIZE, dims, sizeof dims), 0);
    ASSERT_EQ(
        KMLiveFilter_SetProp(filter, KMLIVEFILTER_PROP_COM_FORMAT, &format, sizeof format), 0);
    ASSERT_EQ(KMLiveFilter_SetProp(filter, KMLIVEFILTER_PROP_CARTOON, cartoon, sizeof cartoon), 0);
    ASSERT_EQ(KMLiveFilter_Begin(filter), 0);
    EXPECT_EQ(KMLiveFilter_CalcRect(filter, &whole, nullptr), 2);
    ASSERT_EQ(KMLiveFilter_CalcRect(filter, &whole, &need), 0);
    std::vector<uint8_t> src = still_, dst(still_.size(), 0);
    MBITMAP in = bitmap_of(src), out = bitmap_of(dst);
    EXPECT_EQ(KMLiveFilter_Process(filter, &need, nullptr, &whole, &out), 2);
    ASSERT_EQ(KMLiveFilter_Process(filter, &need, &in, &whole, &out), 0);
    ASSERT_EQ(KMLiveFilter_End(filter), 0);
    EXPECT_EQ(KMLiveFilter_Destroy(filter), 0);
    EXPECT_TRUE(dst == cartoon_by_manager());
}

// The MIP effect engine alone: which effects run on which format classes and keep their area,
// which pairs merge; an engine of one mosaic stage (block size 20, stored as 32) over planar
// 4:2:0, its rectangle relation and line count, and its output by the mosaic rule; packed 4:2:2
// takes the cartoon effect only.
TEST_F(LiveFilterAcceptance, MipEngineMosaicStageByItsRule)
{
    ZJX_INSTALLED_SYM(*lib_, MIPIsSupport);
    ZJX_INSTALLED_SYM(*lib_, MIPIsSameInOutArea);
    ZJX_INSTALLED_SYM(*lib_, MIPIsSupEffMerge);
    ZJX_INSTALLED_SYM(*lib_, MIPMergeable);
    ZJX_INSTALLED_SYM(*lib_, MIPCreate);
    ZJX_INSTALLED_SYM(*lib_, MIPDestroy);
    ZJX_INSTALLED_SYM(*lib_, MIPFreeMemory);
    ZJX_INSTALLED_SYM(*lib_, MIPCalcRect);
    ZJX_INSTALLED_SYM(*lib_, MIPCalcRectReset);
    ZJX_INSTALLED_SYM(*lib_, MIPGetMaxOutLine);
    ZJX_INSTALLED_SYM(*lib_, MIPProcess);
    ASSERT_TRUE(MIPIsSupport && MIPIsSameInOutArea && MIPIsSupEffMerge && MIPMergeable && MIPCreate
        && MIPDestroy && MIPFreeMemory && MIPCalcRect && MIPCalcRectReset && MIPGetMaxOutLine
        && MIPProcess);

    EXPECT_EQ(MIPIsSupport(kFormatI420, 0x4200), 1);
    EXPECT_EQ(MIPIsSupport(kFormatGrey, 0x4200), 1);
    EXPECT_EQ(MIPIsSupport(kFormatI420, 0x1300), 0) << "RGB and grey only";
    EXPECT_EQ(MIPIsSupport(kFormatRgb24, 0x1400), 1);
    EXPECT_EQ(MIPIsSupport(kFormatGrey, 0x1400), 0);
    EXPECT_EQ(MIPIsSupport(kFormatRgb24, 0x1500), 0);
    EXPECT_EQ(MIPIsSameInOutArea(0x1100), 1);
    EXPECT_EQ(MIPIsSameInOutArea(0x3500), 0) << "the cartoon reads neighbouring lines";
    EXPECT_EQ(MIPIsSupEffMerge(0x1300, 0x1800), 1);
    EXPECT_EQ(MIPIsSupEffMerge(0x1600, 0x1600), 0) << "0x1600 merges only as the first";
    EXPECT_EQ(MIPIsSupEffMerge(0x4200, 0x1300), 0);
    MIP_EFFECT two[2] = {{0x1300, nullptr, 0}, {0x1800, nullptr, 0}};
    MIP_EFFECTLIST pair{two, 2, 0}, single{two, 1, 0};
    EXPECT_EQ(MIPMergeable(kFormatRgb24, &pair), 1);
    EXPECT_EQ(MIPMergeable(kFormatRgb24, &single), 0);
    EXPECT_EQ(MIPMergeable(kFormatRgb24, nullptr), 0);
    two[1].dwEffect = 0x4200;
    EXPECT_EQ(MIPMergeable(kFormatRgb24, &pair), 0);

    MLong block = 20;
    MIP_EFFECT mosaic{0x4200, &block, 4};
    MIP_EFFECTLIST list{&mosaic, 1, 0};
    const MIP_IMGINFO uyvy{kFormatUyvy, w_, h_}, i420{kFormatI420, w_, h_};
    MHandle mip = nullptr;
    EXPECT_EQ(MIPCreate(&uyvy, &uyvy, &list, &mip), 3) << "packed 4:2:2 takes the cartoon only";
    EXPECT_EQ(mip, nullptr);
    ASSERT_EQ(MIPCreate(&i420, &i420, &list, &mip), 0);
    ASSERT_NE(mip, nullptr);
    MRECT whole{0, 0, w_, h_}, need{};
    ASSERT_EQ(MIPCalcRect(mip, &whole, &need), 0);
    EXPECT_EQ(std::vector<MLong>({need.left, need.top, need.right, need.bottom}),
        std::vector<MLong>({0, 0, w_, h_}));
    MLong lines = 0;
    ASSERT_EQ(MIPGetMaxOutLine(mip, 64, &lines), 0);
    EXPECT_GE(lines, 64);
    EXPECT_LE(lines, h_);
    ASSERT_EQ(MIPCalcRectReset(mip), 0);

    const int cw = w_ / 2, ch = h_ / 2;
    std::vector<uint8_t> src = planar_still(), dst(src.size(), 0);
    auto planes = [&](std::vector<uint8_t>& px) {
        return MIP_PLANES{
            {px.data(), px.data() + size_t(w_) * h_, px.data() + size_t(w_) * h_ + size_t(cw) * ch},
            {w_, cw, cw}};
    };
    const MIP_PLANES in = planes(src), out = planes(dst);
    MRECT area{0, 0, w_, h_};
    EXPECT_EQ(MIPProcess(nullptr, &out, &in, &area), 2);
    ASSERT_EQ(MIPProcess(mip, &out, &in, &area), 0);
    EXPECT_EQ(std::vector<MLong>({area.left, area.top, area.right, area.bottom}),
        std::vector<MLong>({0, 0, w_, h_}))
        << "the area produced";
    EXPECT_EQ(mosaic_mismatches(src, out.pPlane, 32), 0);
    EXPECT_EQ(MIPFreeMemory(mip), 0);
    EXPECT_EQ(MIPDestroy(mip), 0);
    EXPECT_EQ(MIPDestroy(nullptr), 0);
}

// The histogram entries on an 8 x 4 picture of known bytes: the effect histograms count raw
// values (three tables, or all channels in one), the common histograms scale each bin by
// 6553600 / pixels, grey being (9798 b0 + 19235 b1 + 3735 b2) >> 15, and a grey picture's table
// is copied to the channels; formats and ids they do not take are refused.
TEST_F(LiveFilterAcceptance, HistogramsCountAndScaleByTheirRules)
{
    ZJX_INSTALLED_SYM(*lib_, MIP_GetHistogram);
    ZJX_INSTALLED_SYM(*lib_, MIP_GetCommonHistogram);
    ZJX_INSTALLED_SYM(*lib_, MIP_GetHistogramRGB);
    ZJX_INSTALLED_SYM(*lib_, MIP_GetHistogramGray);
    ASSERT_TRUE(
        MIP_GetHistogram && MIP_GetCommonHistogram && MIP_GetHistogramRGB && MIP_GetHistogramGray);
    const int W = 8, H = 4, N = W * H;
    std::vector<uint8_t> rgb(size_t(3) * N);
    for (int i = 0; i < N; ++i)
        rgb[size_t(3 * i)] = uint8_t(10 * (i % 4)), rgb[size_t(3 * i + 1)] = uint8_t(200 - i),
                       rgb[size_t(3 * i + 2)] = 77;
    MBITMAP pic{};
    pic.dwPixelArrayFormat = kFormatRgb24;
    pic.lWidth = W, pic.lHeight = H;
    pic.lPitch[0] = 3 * W;
    pic.pPlane[0] = rgb.data();

    std::vector<MDWord> t(768, 0), expect(768, 0);
    // The effect histograms take the channels in the format description's order: for
    // 0x16000777 channel 0 is the pixel word's top byte (byte 2), channel 2 its low byte.
    ASSERT_EQ(MIP_GetHistogram(&pic, 0x1600, t.data()), 0);
    for (int i = 0; i < N; ++i)
        for (int c = 0; c < 3; ++c)
            ++expect[size_t(256 * c + rgb[size_t(3 * i + 2 - c)])];
    EXPECT_EQ(t, expect);
    std::fill(t.begin(), t.end(), 0);
    std::fill(expect.begin(), expect.end(), 0);
    ASSERT_EQ(MIP_GetHistogram(&pic, 0x4500, t.data()), 0);
    for (int i = 0; i < N; ++i)
        for (int c = 0; c < 3; ++c)
            ++expect[rgb[size_t(3 * i + c)]];
    EXPECT_EQ(t, expect);
    EXPECT_EQ(MIP_GetHistogram(&pic, 0x1234, t.data()), 2);
    EXPECT_EQ(MIP_GetHistogram(nullptr, 0x1600, t.data()), 2);

    std::vector<MDWord> tables[4];
    MIP_HISTOGRAM hist{};
    for (int k = 0; k < 4; ++k) {
        tables[k].assign(256, 0);
        hist.pTable[k] = tables[k].data();
    }
    ASSERT_EQ(MIP_GetCommonHistogram(&pic, 3, &hist), 0);
    const MDWord scale = 6553600 / N;
    std::vector<MDWord> grey(256, 0), chan[3];
    for (auto& c : chan)
        c.assign(256, 0);
    for (int i = 0; i < N; ++i) {
        const int b0 = rgb[size_t(3 * i)], b1 = rgb[size_t(3 * i + 1)], b2 = rgb[size_t(3 * i + 2)];
        grey[size_t((9798 * b0 + 19235 * b1 + 3735 * b2) >> 15)] += scale;
        chan[0][size_t(b0)] += scale, chan[1][size_t(b1)] += scale, chan[2][size_t(b2)] += scale;
    }
    EXPECT_EQ(tables[3], grey);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(tables[c], chan[c]) << "channel " << c;

    // A grey picture: its grey table, copied into the three channel tables.
    std::vector<uint8_t> g(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i)
        g[size_t(i)] = uint8_t(i * 5);
    MBITMAP gp{};
    gp.dwPixelArrayFormat = kFormatGrey;
    gp.lWidth = W, gp.lHeight = H;
    gp.lPitch[0] = W;
    gp.pPlane[0] = g.data();
    for (auto& tb : tables)
        std::fill(tb.begin(), tb.end(), 0);
    ASSERT_EQ(MIP_GetHistogramGray(&gp, &hist), 0);
    std::vector<MDWord> gexpect(256, 0);
    for (int i = 0; i < N; ++i)
        gexpect[size_t(i * 5)] += scale;
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(tables[k], gexpect) << "table " << k;
    EXPECT_EQ(MIP_GetHistogram(&gp, 0x4700, t.data()), 3);
    EXPECT_EQ(MIP_GetHistogramGray(nullptr, &hist), 2);
    MBITMAP uyvy = gp;
    uyvy.dwPixelArrayFormat = kFormatUyvy;
    EXPECT_EQ(MIP_GetCommonHistogram(&uyvy, 3, &hist), 3);
    EXPECT_EQ(MIP_GetCommonHistogram(&pic, 3, nullptr), 2);
    for (auto& tb : tables)
        std::fill(tb.begin(), tb.end(), 0);
    ASSERT_EQ(MIP_GetHistogramRGB(&pic, &hist), 0);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(tables[c], chan[c]) << "channel " << c;
}

} // namespace
