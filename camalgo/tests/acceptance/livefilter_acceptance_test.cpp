// Acceptance of the installed libcamvolt's live filter: the glue family as the live filter
// algorithm drives it for one still, and the filter manager's entries alone, on the astronaut of
// python3-skimage as a packed UYVY still: the cartoon item in its one slot, the identifiers
// without a slot, the property rules and the refusals.
#include "kmlive_api.h"
#include "live_filter_glue.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/photo.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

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

} // namespace
