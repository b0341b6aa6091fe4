// The live filter layer: the C API and its item manager, and the cartoon item cutting a
// picture into bands that must give the same picture as one pass of the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kmlive.h"
#include "photo.h"

using namespace livefilter_test;

namespace {

struct Live {
    MHandle h = KMLiveFilter_Create();
    ~Live() { EXPECT_EQ(KMLiveFilter_Destroy(h), MOK); }
};

MBITMAP Uyvy(std::vector<uint8_t>& px, int w, int h)
{
    MBITMAP b{};
    b.dwPixelArrayFormat = 0x50000410;
    b.lWidth = w;
    b.lHeight = h;
    b.lPitch[0] = 2 * w;
    b.pPlane[0] = px.data();
    return b;
}

MRESULT Configure(MHandle h, MDWord format, MLong w, MLong height, MLong depth, MLong threshold)
{
    MLong size[2] = {w, height};
    MLong cartoon[2] = {depth, threshold};
    MRESULT r = KMLiveFilter_SetProp(h, KMLIVEFILTER_PROP_COM_SIZE, size, 8);
    if (r == 0)
        r = KMLiveFilter_SetProp(h, KMLIVEFILTER_PROP_COM_FORMAT, &format, 4);
    if (r == 0)
        r = KMLiveFilter_SetProp(h, KMLIVEFILTER_PROP_CARTOON, cartoon, 8);
    return r;
}

TEST(LiveFilterApiTest, ItemsPropertiesAndRefusals)
{
    Live live;
    ASSERT_NE(live.h, nullptr);
    std::vector<uint8_t> px(2 * 64 * 32, 40);
    MBITMAP picture = Uyvy(px, 64, 32);
    // Identifiers without an item class: accepted, nothing created, nothing done.
    for (MDWord id : {2049u, 2050u, 2051u, 2064u, 7u}) {
        EXPECT_EQ(KMLiveFilter_AddItem(live.h, id), 0) << id;
        EXPECT_EQ(KMLiveFilter_SetProp(live.h, 0x8010000, px.data(), 4), 0);
        EXPECT_EQ(KMLiveFilter_ProcessEx(live.h, &picture), 0);
        EXPECT_EQ(KMLiveFilter_RemoveItem(live.h, id), 0);
    }
    EXPECT_EQ(px, std::vector<uint8_t>(2 * 64 * 32, 40));
    MLong size[2] = {64, 32};
    EXPECT_EQ(KMLiveFilter_SetProp(live.h, KMLIVEFILTER_PROP_COM_SIZE, size, 4), 2);
    EXPECT_EQ(KMLiveFilter_SetProp(live.h, KMLIVEFILTER_PROP_COM_SIZE, nullptr, 8), 2);
    EXPECT_EQ(
        KMLiveFilter_SetProp(live.h, KMLIVEFILTER_PROP_COM_TARGET, size, 4), 0); // no item yet
    EXPECT_EQ(KMLiveFilter_AddItem(live.h, 2048), 0);
    EXPECT_EQ(KMLiveFilter_AddItem(live.h, 2048), 0); // kept, not replaced
    EXPECT_EQ(KMLiveFilter_SetProp(live.h, KMLIVEFILTER_PROP_COM_TARGET, size, 4),
        3); // the item refuses it
    EXPECT_EQ(KMLiveFilter_SetProp(live.h, KMLIVEFILTER_PROP_CARTOON, size, 4), 2);
    MLong untouched = 1234;
    EXPECT_EQ(KMLiveFilter_GetProp(live.h, KMLIVEFILTER_PROP_CARTOON, &untouched, 4), 0);
    EXPECT_EQ(untouched, 1234);
    // The item has no geometry yet: the picture is refused.
    EXPECT_EQ(KMLiveFilter_ProcessEx(live.h, &picture), 2);
    ASSERT_EQ(Configure(live.h, 0x50000410, 64, 32, 3, 6), 0);
    MBITMAP taller = Uyvy(px, 64, 31);
    EXPECT_EQ(KMLiveFilter_ProcessEx(live.h, &taller), 2);
    // Begin by the caller, then ProcessEx: the live effect is already begun.
    EXPECT_EQ(KMLiveFilter_Begin(live.h), 0);
    EXPECT_EQ(KMLiveFilter_ProcessEx(live.h, &picture), 3);
    EXPECT_EQ(KMLiveFilter_End(live.h), 0);
    EXPECT_EQ(KMLiveFilter_End(live.h), 3);
    EXPECT_EQ(KMLiveFilter_ProcessEx(live.h, &picture), 0);

    EXPECT_EQ(KMLiveFilter_AddItem(nullptr, 2048), 2);
    EXPECT_EQ(KMLiveFilter_ProcessEx(nullptr, &picture), 2);
    EXPECT_EQ(KMLiveFilter_Destroy(nullptr), 2);
    // A handle whose cell holds no manager.
    MHandle other = KMLiveFilter_Create();
    ASSERT_NE(other, nullptr);
    void* manager = *static_cast<void**>(other);
    *static_cast<void**>(other) = nullptr;
    EXPECT_EQ(KMLiveFilter_AddItem(other, 2048), 2);
    EXPECT_EQ(KMLiveFilter_SetProp(other, 1, size, 8), 2);
    *static_cast<void**>(other) = manager;
    EXPECT_EQ(KMLiveFilter_Destroy(other), 0);
}

TEST(LiveFilterItemTest, BandsGiveTheEngineSPicture)
{
    // 1280 x 960: bands of 224 lines, written back one band late; the result must equal one
    // pass of the engine over the untouched picture.
    for (const auto& [w, h] : {std::pair{1280, 960}, std::pair{640, 480}, std::pair{200, 150}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const std::vector<uint8_t> photo = ToUyvy(Fit(LoadPhoto("astronaut.png"), w, h));
        MIP_CARTOON_PARAM cartoon{6, 6};
        MIP_EFFECT effect{0x3500, &cartoon, 8};
        MIP_EFFECTLIST list{&effect, 1, 0};
        MIP_IMGINFO info{0x50000410, w, h};
        MHandle engine = nullptr;
        ASSERT_EQ(MIPCreate(&info, &info, &list, &engine), 0);
        std::vector<uint8_t> reference(photo.size());
        MIP_PLANES src{{const_cast<uint8_t*>(photo.data()), nullptr, nullptr}, {2 * w, 0, 0}};
        MIP_PLANES dst{{reference.data(), nullptr, nullptr}, {2 * w, 0, 0}};
        ASSERT_EQ(MIPProcess(engine, &dst, &src, nullptr), 0);
        MIPDestroy(engine);

        Live live;
        ASSERT_EQ(KMLiveFilter_AddItem(live.h, 2048), 0);
        ASSERT_EQ(Configure(live.h, 0x50000410, w, h, 6, 6), 0);
        std::vector<uint8_t> picture = photo;
        MBITMAP b = Uyvy(picture, w, h);
        ASSERT_EQ(KMLiveFilter_ProcessEx(live.h, &b), 0);
        EXPECT_EQ(picture, reference);
        EXPECT_NE(picture, photo);
        // A second picture of the same geometry reuses the item's blocks.
        picture = photo;
        ASSERT_EQ(KMLiveFilter_ProcessEx(live.h, &b), 0);
        EXPECT_EQ(picture, reference);
    }
}

TEST(LiveFilterItemTest, PlanarAndSemiPlanarBandsWriteBackTheirChroma)
{
    const int w = 1280, h = 960; // bands of 224 lines, chroma lines written back with them
    const Rgb photo = Fit(LoadPhoto("astronaut.png"), w, h);
    for (MDWord format : {0x50000811u, 0x70000002u}) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        std::vector<uint8_t> original(size_t(w) * h * 3 / 2);
        for (int i = 0; i < w * h; ++i)
            original[i] = photo.px[3 * i + 1];
        for (size_t i = size_t(w) * h; i < original.size(); ++i)
            original[i] = uint8_t(90 + i % 70);
        auto bitmapOf = [&](std::vector<uint8_t>& px) {
            MBITMAP b{};
            b.dwPixelArrayFormat = format;
            b.lWidth = w;
            b.lHeight = h;
            b.pPlane[0] = px.data();
            b.lPitch[0] = w;
            if (format == 0x50000811) {
                b.pPlane[1] = px.data() + w * h;
                b.pPlane[2] = b.pPlane[1] + (w / 2) * (h / 2);
                b.lPitch[1] = b.lPitch[2] = w / 2;
            } else {
                b.pPlane[2] = px.data() + w * h;
                b.pPlane[1] = b.pPlane[2] + 1;
                b.lPitch[1] = b.lPitch[2] = w;
            }
            return b;
        };
        MIP_CARTOON_PARAM cartoon{6, 6};
        MIP_EFFECT effect{0x3500, &cartoon, 8};
        MIP_EFFECTLIST list{&effect, 1, 0};
        MIP_IMGINFO info{format, w, h};
        MHandle engine = nullptr;
        ASSERT_EQ(MIPCreate(&info, &info, &list, &engine), 0);
        std::vector<uint8_t> source = original, reference(original.size());
        MBITMAP s = bitmapOf(source), d = bitmapOf(reference);
        MIP_PLANES sp{
            {s.pPlane[0], s.pPlane[1], s.pPlane[2]}, {s.lPitch[0], s.lPitch[1], s.lPitch[2]}};
        MIP_PLANES dp{
            {d.pPlane[0], d.pPlane[1], d.pPlane[2]}, {d.lPitch[0], d.lPitch[1], d.lPitch[2]}};
        ASSERT_EQ(MIPProcess(engine, &dp, &sp, nullptr), 0);
        MIPDestroy(engine);

        Live live;
        ASSERT_EQ(KMLiveFilter_AddItem(live.h, 2048), 0);
        ASSERT_EQ(Configure(live.h, format, w, h, 6, 6), 0);
        std::vector<uint8_t> picture = original;
        MBITMAP b = bitmapOf(picture);
        ASSERT_EQ(KMLiveFilter_ProcessEx(live.h, &b), 0);
        EXPECT_EQ(picture, reference);
        EXPECT_NE(picture, original);
        // The chroma is copied through unchanged.
        EXPECT_TRUE(std::equal(picture.begin() + w * h, picture.end(), original.begin() + w * h));
    }
}

TEST(LiveFilterItemTest, PicturesWithoutBandsOrTooWide)
{
    Live live;
    ASSERT_EQ(KMLiveFilter_AddItem(live.h, 2048), 0);
    // 24-bit RGB: accepted by the set-up, no band views, the picture stays as it was.
    ASSERT_EQ(Configure(live.h, 0x16000777, 64, 32, 3, 6), 0);
    std::vector<uint8_t> rgb(3 * 64 * 32, 17);
    MBITMAP b{};
    b.dwPixelArrayFormat = 0x16000777;
    b.lWidth = 64;
    b.lHeight = 32;
    b.lPitch[0] = 192;
    b.pPlane[0] = rgb.data();
    EXPECT_EQ(KMLiveFilter_ProcessEx(live.h, &b), 0);
    EXPECT_EQ(rgb, std::vector<uint8_t>(3 * 64 * 32, 17));

    // 9601 pixels wide: the band height is 0 and the block allocation refuses it.
    Live wide;
    ASSERT_EQ(KMLiveFilter_AddItem(wide.h, 2048), 0);
    ASSERT_EQ(Configure(wide.h, 0x50000410, 9601, 2, 3, 6), 0);
    std::vector<uint8_t> px(2 * 9601 * 2, 50);
    MBITMAP w = Uyvy(px, 9601, 2);
    EXPECT_EQ(KMLiveFilter_ProcessEx(wide.h, &w), 3);
    EXPECT_EQ(px, std::vector<uint8_t>(2 * 9601 * 2, 50));
}

} // namespace
