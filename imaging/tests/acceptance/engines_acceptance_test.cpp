// Acceptance of the still and preview engines of the installed libpixmora_camera_func, each
// driven through its exported entries as the camera-algorithm library drives it (an arena over
// the caller's buffer, create, settings, one picture, results, release): soft focus, LOMO,
// anti-shaking and the object tracker, on the astronaut photograph of python3-skimage or on
// small synthetic frames whose answer is known, with their refusals and version records.
#include "mmem.h"
#include "pas_order.h"
#include "pas_shear.h"
#include "pas_wtz.h"
#include "pixmora/antishaking.h"
#include "pixmora/face_beauty.h"
#include "pixmora/face_tracking.h"
#include "pixmora/lomo_effect.h"
#include "pixmora/object_tracking.h"
#include "pixmora/redeye.h"
#include "rer_base.h"

#include "../redeye/face_maker.h"
#include "../redeye/uyvy_picture.h"
#include "pixmora/smile_detection.h"
#include "pixmora/softfocus.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/photo.h"
#include "zjx/testing/tools.h"
#include "installed_pixmora.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zjx::testing::kAstronautPhoto;
using zjx::testing::RgbImage;

class EngineAcceptance : public InstalledPixmora {
protected:
    void SetUp() override
    {
        InstalledPixmora::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        create_ = lib_->get<decltype(::MMemMgrCreate)>("MMemMgrCreate");
        destroy_ = lib_->get<decltype(::MMemMgrDestroy)>("MMemMgrDestroy");
        ASSERT_TRUE(create_ && destroy_);
    }
    void TearDown() override
    {
        if (arena_ != nullptr)
            destroy_(arena_);
    }
    // An arena of `bytes` over a buffer of the test, as the glue builds one per engine.
    MHandle arena(size_t bytes)
    {
        work_.assign(bytes, 0);
        arena_ = create_(work_.data(), MLong(bytes));
        return arena_;
    }
    RgbImage photo()
    {
        RgbImage p = zjx::testing::load_png_rgb(kAstronautPhoto);
        EXPECT_FALSE(p.px.empty())
            << "needs " << kAstronautPhoto << " from the Debian package python3-skimage";
        return p;
    }

    decltype(::MMemMgrCreate)* create_ = nullptr;
    decltype(::MMemMgrDestroy)* destroy_ = nullptr;
    std::vector<uint8_t> work_;
    MHandle arena_ = nullptr;
};

// Mean of |Y(x+1) - Y(x)| of a UYVY picture over the pixels whose distance from (cx, cy) is at
// least `inner` and below `outer`: the detail a blur takes away.
double luma_detail(
    const std::vector<uint8_t>& uyvy, int w, int h, int cx, int cy, double inner, double outer)
{
    double sum = 0;
    long n = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x + 1 < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d < inner || d >= outer)
                continue;
            const int a = uyvy[size_t(y) * 2 * w + 2 * x + 1];
            const int b = uyvy[size_t(y) * 2 * w + 2 * (x + 1) + 1];
            sum += std::abs(a - b);
            ++n;
        }
    }
    return n ? sum / double(n) : 0.0;
}

template <typename V>
void expect_version(const V& v, std::array<int, 4> numbers, const char* text, const char* date)
{
    EXPECT_EQ(v.lMajor, numbers[0]);
    EXPECT_EQ(v.lMinor, numbers[1]);
    EXPECT_EQ(v.lBuild, numbers[2]);
    EXPECT_EQ(v.lRevision, numbers[3]);
    ASSERT_NE(v.Version, nullptr);
    EXPECT_STREQ(v.Version, text);
    ASSERT_NE(v.BuildDate, nullptr);
    EXPECT_STREQ(v.BuildDate, date);
    EXPECT_NE(v.CopyRight, nullptr);
}

// Soft focus as the glue runs it on a still: a fresh engine, a region of two points (the centre
// of the subject and a point on its rim), the default gaussian class, the packed UYVY still
// processed in place. The heart of the subject disc (inside the feathering of its edge) keeps
// every byte; the background well outside it loses
// most of its detail.
TEST_F(EngineAcceptance, SoftFocusKeepsTheSubjectDiscAndBlursTheBackground)
{
    ZJX_INSTALLED_SYM(*lib_, KSF_InitSoftFocus);
    ZJX_INSTALLED_SYM(*lib_, KSF_SetBackgroundEffect);
    ZJX_INSTALLED_SYM(*lib_, KSF_ImageSoftFocus);
    ZJX_INSTALLED_SYM(*lib_, KSF_UninitSoftFocus);
    ZJX_INSTALLED_SYM(*lib_, KSF_GetDefaultParam);
    ZJX_INSTALLED_SYM(*lib_, KSF_GetVersion);
    ASSERT_TRUE(KSF_InitSoftFocus && KSF_SetBackgroundEffect && KSF_ImageSoftFocus
        && KSF_UninitSoftFocus && KSF_GetDefaultParam && KSF_GetVersion);
    const RgbImage p = photo();
    ASSERT_FALSE(p.px.empty());
    MHandle mem = arena(4000000);
    ASSERT_NE(mem, nullptr);

    KSF_VERSION version{};
    KSF_GetVersion(&version);
    expect_version(version, {1, 0, 0, 7}, "1.0.0.7", "11/19/2009");
    KSF_GetVersion(nullptr);

    KSFEFFECT effect{};
    EXPECT_EQ(KSF_GetDefaultParam(nullptr), 2);
    ASSERT_EQ(KSF_GetDefaultParam(&effect), 0);
    EXPECT_EQ(effect.lEffect, KSF_EFFECT_BLUR);
    EXPECT_EQ(effect.lIntensity, 30);
    EXPECT_EQ(effect.lSubType, 1);

    // The subject: a disc of radius 100 around (256, 200), the face and helmet.
    const int w = p.w, h = p.h, cx = 256, cy = 200;
    MPOINTARRAY rim{nullptr, cx + 100, cy};
    KSFREGION region{};
    region.lType = 2;
    region.u.stPoints = MPOINTARRAY{&rim, cx, cy};

    // Refusals before an engine exists: sides below 16, a bad format, no region, region type 3.
    MHandle engine = nullptr;
    EXPECT_EQ(KSF_InitSoftFocus(mem, 15, h, KSF_FORMAT_UYVY, nullptr, &region, &engine), 2);
    EXPECT_EQ(KSF_InitSoftFocus(mem, w, h, 4, nullptr, &region, &engine), 2);
    EXPECT_EQ(KSF_InitSoftFocus(mem, w, h, KSF_FORMAT_UYVY, nullptr, nullptr, &engine), 2);
    KSFREGION bad_type{};
    bad_type.lType = 3;
    EXPECT_EQ(KSF_InitSoftFocus(mem, w, h, KSF_FORMAT_UYVY, nullptr, &bad_type, &engine), 55);
    // A face rectangle with left equal to right is empty: 53.
    __tag_rect empty_face{40, 40, 40, 90};
    KSFREGION faces{};
    faces.lType = 1;
    faces.u.face.lFaceNum = 1;
    faces.u.face.lOrient = 1;
    faces.u.face.prcFace = &empty_face;
    EXPECT_EQ(KSF_InitSoftFocus(mem, w, h, KSF_FORMAT_UYVY, nullptr, &faces, &engine), 53);
    EXPECT_EQ(engine, nullptr);

    ASSERT_EQ(KSF_InitSoftFocus(mem, w, h, KSF_FORMAT_UYVY, nullptr, &region, &engine), 0);
    ASSERT_NE(engine, nullptr);
    MLong overlap = -1;
    EXPECT_EQ(KSF_SetBackgroundEffect(nullptr, &effect, &overlap), 2);
    EXPECT_EQ(KSF_SetBackgroundEffect(engine, &effect, nullptr), 2);
    ASSERT_EQ(KSF_SetBackgroundEffect(engine, &effect, &overlap), 0);
    EXPECT_GE(overlap, 0);

    const std::vector<uint8_t> before = zjx::testing::to_uyvy(p);
    std::vector<uint8_t> still = before;
    KSF_OFFSCREEN image{};
    image.lWidth = w, image.lHeight = h, image.u32PixelArrayFormat = KSF_FORMAT_UYVY;
    image.pixelArray.chunky.lLineBytes = 2 * w;
    image.pixelArray.chunky.pPixel = still.data();
    // An odd width on a 4:2:2 picture, or a null picture, is refused without touching it.
    KSF_OFFSCREEN odd = image;
    odd.lWidth = w - 1;
    EXPECT_EQ(KSF_ImageSoftFocus(engine, &odd, nullptr, 0, 0), 2);
    EXPECT_EQ(KSF_ImageSoftFocus(engine, nullptr, nullptr, 0, 0), 2);
    EXPECT_EQ(still, before);

    ASSERT_EQ(KSF_ImageSoftFocus(engine, &image, nullptr, 0, 0), 0);
    int changed_inside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2)
            if (std::hypot(x - cx, y - cy) < 35 && std::hypot(x + 1 - cx, y - cy) < 35)
                changed_inside += std::memcmp(&still[size_t(y) * 2 * w + 2 * x],
                                      &before[size_t(y) * 2 * w + 2 * x], 4)
                    != 0;
    EXPECT_EQ(changed_inside, 0);
    const double detail_before = luma_detail(before, w, h, cx, cy, 170, 1e9);
    const double detail_after = luma_detail(still, w, h, cx, cy, 170, 1e9);
    EXPECT_LT(detail_after, 0.5 * detail_before) << detail_before << " -> " << detail_after;

    // With the mask built, a picture of another size is taken as the first strip of a new
    // strip sequence (a fresh effect record), into an output of its own.
    ASSERT_EQ(KSF_SetBackgroundEffect(engine, &effect, &overlap), 0);
    std::vector<uint8_t> strip_in = before, strip_out(size_t(2) * w * 64);
    KSF_OFFSCREEN strip = image, strip_dst = image;
    strip.lHeight = strip_dst.lHeight = 64;
    strip.pixelArray.chunky.pPixel = strip_in.data();
    strip_dst.pixelArray.chunky.pPixel = strip_out.data();
    EXPECT_EQ(KSF_ImageSoftFocus(engine, &strip, &strip_dst, 0, 0), 0);

    EXPECT_EQ(KSF_UninitSoftFocus(&engine), 0);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(KSF_UninitSoftFocus(&engine), 0);
    EXPECT_EQ(KSF_UninitSoftFocus(nullptr), 0);
}

// LOMO as the glue runs it: one engine, a packed UYVY still given as source and destination.
// On a flat picture the vignette leaves the centre as it was, darkens the corners, keeps the
// chroma bytes, and is the same left and right of the centre; the warm look with the colour
// filter at 0 changes luma only, at its default 256 the chroma too. The YUYV order gives the
// same luma.
TEST_F(EngineAcceptance, LomoVignetteDarkensTheCornersOfAFlatStill)
{
    ZJX_INSTALLED_SYM(*lib_, KLE_LOMO_Init);
    ZJX_INSTALLED_SYM(*lib_, KLE_LOMO_Uninit);
    ZJX_INSTALLED_SYM(*lib_, KLE_RunLomoEffectImage);
    ZJX_INSTALLED_SYM(*lib_, KLE_RunLomoEffectSubImage);
    ZJX_INSTALLED_SYM(*lib_, KLE_SetColorFilter);
    ZJX_INSTALLED_SYM(*lib_, KLE_GetVersion);
    ASSERT_TRUE(KLE_LOMO_Init && KLE_LOMO_Uninit && KLE_RunLomoEffectImage
        && KLE_RunLomoEffectSubImage && KLE_SetColorFilter && KLE_GetVersion);
    MHandle mem = arena(1000000);
    ASSERT_NE(mem, nullptr);

    LOMO_VERSION version{};
    EXPECT_EQ(KLE_GetVersion(&version), &version);
    expect_version(version, {1, 0, 1430, 8}, "1.0.1430.8", "06/29/2009");
    EXPECT_EQ(KLE_RunLomoEffectSubImage(), 0);

    MHandle engine = nullptr;
    ASSERT_EQ(KLE_LOMO_Init(mem, &engine), 0);
    ASSERT_NE(engine, nullptr);

    const int w = 128, h = 96;
    auto flat = [&](bool uyvy) {
        std::vector<uint8_t> px(size_t(2) * w * h);
        for (size_t i = 0; i < px.size(); i += 4) {
            if (uyvy)
                px[i] = 100, px[i + 1] = 150, px[i + 2] = 160, px[i + 3] = 150;
            else
                px[i] = 150, px[i + 1] = 100, px[i + 2] = 150, px[i + 3] = 160;
        }
        return px;
    };
    auto record = [&](std::vector<uint8_t>& px, MLong format) {
        OFFSCREEN o{};
        o.i32Width = w, o.i32Height = h, o.u32PixelArrayFormat = format;
        o.pixelArray.chunky.lLineBytes = 2 * w;
        o.pixelArray.chunky.pPixel = px.data();
        return o;
    };
    std::vector<uint8_t> still = flat(true);
    OFFSCREEN img = record(still, LOMO_UYVY);

    // Refusals, each before anything is written.
    std::vector<uint8_t> other = flat(false);
    OFFSCREEN yuyv = record(other, LOMO_YUYV);
    OFFSCREEN bad = img;
    bad.u32PixelArrayFormat = 12;
    EXPECT_EQ(KLE_RunLomoEffectImage(mem, engine, &bad, &bad, 0, 50, 0, 0), KLE_ERR_FORMAT);
    bad.u32PixelArrayFormat = 0;
    EXPECT_EQ(KLE_RunLomoEffectImage(mem, engine, &bad, &bad, 0, 50, 0, 0), KLE_ERR_FORMAT);
    EXPECT_EQ(KLE_RunLomoEffectImage(mem, engine, &img, &yuyv, 0, 50, 0, 0), KLE_ERR_INVALID);
    EXPECT_EQ(KLE_RunLomoEffectImage(mem, engine, nullptr, &img, 0, 50, 0, 0), KLE_ERR_INVALID);
    OFFSCREEN wider = img;
    wider.i32Width = w + 2;
    EXPECT_EQ(KLE_RunLomoEffectImage(mem, engine, &img, &wider, 0, 50, 0, 0), KLE_ERR_SIZE);
    EXPECT_EQ(still, flat(true));
    EXPECT_EQ(other, flat(false));

    ASSERT_EQ(KLE_RunLomoEffectImage(mem, engine, &img, &img, 0, 50, 0, 0), 0);
    auto y_at = [&](const std::vector<uint8_t>& px, int x, int y, bool uyvy) {
        return int(px[size_t(y) * 2 * w + 2 * x + (uyvy ? 1 : 0)]);
    };
    int chroma_changed = 0, mirrored_off = 0, rows_rising = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 2) {
            const uint8_t* q = &still[size_t(y) * 2 * w + 2 * x];
            chroma_changed += q[0] != 100 || q[2] != 160;
        }
        // The template is stretched over the width with column x at x * 256 / w: its mirror
        // axis is column w / 2.
        for (int x = 1; x < w / 2; ++x)
            mirrored_off += std::abs(y_at(still, x, y, true) - y_at(still, w - x, y, true)) > 2;
    }
    for (int x = 0; x + 1 < w / 2; ++x)
        rows_rising += y_at(still, x, h / 2, true) > y_at(still, x + 1, h / 2, true);
    EXPECT_EQ(chroma_changed, 0);
    EXPECT_EQ(mirrored_off, 0);

    EXPECT_EQ(rows_rising, 0) << "luma falls from the centre towards the side";
    EXPECT_NEAR(y_at(still, w / 2, h / 2, true), 150, 3);
    EXPECT_LT(y_at(still, 0, 0, true), 150 - 20);
    EXPECT_LT(y_at(still, w - 1, h - 1, true), 150 - 20);

    // The same vignette in the YUYV byte order, into a second record.
    std::vector<uint8_t> out(other.size());
    OFFSCREEN dst = record(out, LOMO_YUYV);
    ASSERT_EQ(KLE_RunLomoEffectImage(mem, engine, &yuyv, &dst, 0, 50, 0, 0), 0);
    EXPECT_EQ(other, flat(false)) << "a separate destination leaves the source alone";
    int luma_differs = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            luma_differs += y_at(out, x, y, false) != y_at(still, x, y, true);
    EXPECT_EQ(luma_differs, 0);

    // Warm look: the colour filter at 0 keeps the chroma, at 256 (the default) it does not.
    EXPECT_EQ(KLE_SetColorFilter(mem, nullptr, 0), KLE_ERR_INVALID);
    auto warm_chroma_changes = [&]() {
        std::vector<uint8_t> px = flat(true);
        OFFSCREEN o = record(px, LOMO_UYVY);
        EXPECT_EQ(KLE_RunLomoEffectImage(mem, engine, &o, &o, LOMO_EFFECT_WARM, 50, 0, 0), 0);
        int changed = 0, luma_changed = 0;
        for (size_t i = 0; i < px.size(); i += 4) {
            changed += px[i] != 100 || px[i + 2] != 160;
            luma_changed += px[i + 1] != 150;
        }
        EXPECT_GT(luma_changed, 0);
        return changed;
    };
    EXPECT_GT(warm_chroma_changes(), 0);
    ASSERT_EQ(KLE_SetColorFilter(mem, engine, 0), 0);
    EXPECT_EQ(warm_chroma_changes(), 0);

    EXPECT_EQ(KLE_LOMO_Uninit(mem, engine), 0);
    EXPECT_EQ(KLE_LOMO_Uninit(mem, nullptr), 0);
}

// Anti-shaking as the glue runs it: one engine per still, the still processed in place towards
// a reference frame of the same scene. A still darkened to 60 % of the photograph comes out
// with its mean luma close to the reference's.
TEST_F(EngineAcceptance, AntishakingBringsADarkStillToTheReferenceBrightness)
{
    ZJX_INSTALLED_SYM(*lib_, KSL_InitDeblur);
    ZJX_INSTALLED_SYM(*lib_, KSL_ImageDeblur);
    ZJX_INSTALLED_SYM(*lib_, KSL_UninitDeblur);
    ZJX_INSTALLED_SYM(*lib_, KSL_GetAntishakingVersion);
    ASSERT_TRUE(KSL_InitDeblur && KSL_ImageDeblur && KSL_UninitDeblur && KSL_GetAntishakingVersion);
    const RgbImage p = photo();
    ASSERT_FALSE(p.px.empty());
    MHandle mem = arena(1000000);
    ASSERT_NE(mem, nullptr);

    KSL_VERSION version{};
    EXPECT_EQ(KSL_GetAntishakingVersion(&version), &version);
    expect_version(version, {1, 2, 1, 6}, "1.2.1.6", "04/24/2009");
    EXPECT_EQ(KSL_GetAntishakingVersion(nullptr), nullptr);

    const int w = p.w, h = p.h;
    std::vector<uint8_t> reference = zjx::testing::to_uyvy(p);
    auto mean_luma = [&](const std::vector<uint8_t>& px) {
        double s = 0;
        for (size_t i = 1; i < px.size(); i += 2)
            s += px[i];
        return s / double(px.size() / 2);
    };
    auto record = [&](std::vector<uint8_t>& px) {
        OFFSCREEN o{};
        o.i32Width = w, o.i32Height = h, o.u32PixelArrayFormat = KSL_FORMAT_UYVY;
        o.pixelArray.chunky.lLineBytes = 2 * w;
        o.pixelArray.chunky.pPixel = px.data();
        return o;
    };
    OFFSCREEN ref = record(reference);

    MHandle engine = nullptr;
    EXPECT_EQ(KSL_InitDeblur(mem, nullptr, w, h, KSL_FORMAT_UYVY), 2);
    EXPECT_EQ(KSL_InitDeblur(mem, &engine, w, h, 4), 2);
    EXPECT_EQ(engine, nullptr);

    // The still at 60 % brightness, chroma kept.
    std::vector<uint8_t> still = reference;
    for (size_t i = 1; i < still.size(); i += 2)
        still[i] = uint8_t(still[i] * 6 / 10);
    const std::vector<uint8_t> dark = still;
    ASSERT_EQ(KSL_InitDeblur(mem, &engine, w, h, KSL_FORMAT_UYVY), 0);
    ASSERT_NE(engine, nullptr);
    OFFSCREEN img = record(still);
    // No reference, a reference of another format, a destination of other line bytes, a strip
    // without the whole picture: all refused, the still untouched.
    EXPECT_EQ(KSL_ImageDeblur(engine, &img, nullptr, nullptr, 0, nullptr), 2);
    OFFSCREEN ref_yuyv = ref;
    ref_yuyv.u32PixelArrayFormat = KSL_FORMAT_YUYV;
    EXPECT_EQ(KSL_ImageDeblur(engine, &img, &ref_yuyv, nullptr, 0, nullptr), 2);
    std::vector<uint8_t> elsewhere(still.size() + 4 * size_t(h));
    OFFSCREEN dst = record(elsewhere);
    dst.pixelArray.chunky.lLineBytes = 2 * w + 4;
    EXPECT_EQ(KSL_ImageDeblur(engine, &img, &ref, nullptr, 0, &dst), 2);
    OFFSCREEN strip = img;
    strip.i32Height = 64;
    EXPECT_EQ(KSL_ImageDeblur(engine, &strip, &ref, nullptr, 0, nullptr), 2);
    EXPECT_EQ(still, dark);

    ASSERT_EQ(KSL_ImageDeblur(engine, &img, &ref, nullptr, 0, nullptr), 0);
    const double target = mean_luma(reference), start = mean_luma(dark), got = mean_luma(still);
    EXPECT_LT(std::abs(got - target), 0.25 * (target - start))
        << "reference " << target << ", still " << start << ", result " << got;
    EXPECT_EQ(KSL_UninitDeblur(&engine), 0);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(KSL_UninitDeblur(&engine), 0);
    EXPECT_EQ(KSL_UninitDeblur(nullptr), 0);
}

// The object tracker on a preview sequence: a red chequered square on a grey noise ground
// moves 2 pixels right and 1 down a frame. The tracker, given a rectangle around it, follows
// it; a region on the ground alone, which looks like its surroundings, is rejected on every
// frame; sizes, borders and formats the
// tracker does not take are refused.
TEST_F(EngineAcceptance, ObjectTrackerFollowsAMovingSquare)
{
    ZJX_INSTALLED_SYM(*lib_, KSOT_Initial);
    ZJX_INSTALLED_SYM(*lib_, KSOT_SetTrackingRegion);
    ZJX_INSTALLED_SYM(*lib_, KSOT_Tracking);
    ZJX_INSTALLED_SYM(*lib_, KSOT_Uninitial);
    ZJX_INSTALLED_SYM(*lib_, Pixmora_Object_Tracking_GetVersion);
    ASSERT_TRUE(KSOT_Initial && KSOT_SetTrackingRegion && KSOT_Tracking && KSOT_Uninitial
        && Pixmora_Object_Tracking_GetVersion);
    MHandle mem = arena(8242880);
    ASSERT_NE(mem, nullptr);
    const ObjectTrackingVersion* version = Pixmora_Object_Tracking_GetVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_NE(version->version, nullptr);
    EXPECT_EQ(Pixmora_Object_Tracking_GetVersion(), version);

    ObjectTracker* t = nullptr;
    EXPECT_EQ(KSOT_Initial(mem, &t, 1025, 768), 3);
    EXPECT_EQ(KSOT_Initial(mem, &t, 640, 143), 3);
    EXPECT_EQ(KSOT_Initial(mem, nullptr, 320, 240), 2);
    const int w = 320, h = 240;
    ASSERT_EQ(KSOT_Initial(mem, &t, w, h), 0);
    ASSERT_NE(t, nullptr);

    // Frames in UYVY: ground of grey noise, a 40 x 40 red square with darker stripes.
    uint32_t seed = 12345;
    std::vector<uint8_t> ground(size_t(w) * h);
    for (auto& g : ground) {
        seed = seed * 1103515245u + 12345u;
        g = uint8_t(100 + ((seed >> 16) % 40));
    }
    auto frame = [&](int ox, int oy, bool with_square) {
        RgbImage img;
        img.w = w, img.h = h;
        img.px.resize(size_t(3) * w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* c = &img.px[3 * (size_t(y) * w + x)];
                const uint8_t g = ground[size_t(y) * w + x];
                c[0] = c[1] = c[2] = g;
                if (with_square && x >= ox && x < ox + 40 && y >= oy && y < oy + 40) {
                    const bool stripe = (((x - ox) / 5) + ((y - oy) / 5)) % 2 == 0;
                    c[0] = stripe ? 220 : 160, c[1] = stripe ? 40 : 20, c[2] = 30;
                }
            }
        return zjx::testing::to_uyvy(img);
    };
    auto record = [&](std::vector<uint8_t>& px) {
        OFFSCREEN o{};
        o.i32Width = w, o.i32Height = h, o.u32PixelArrayFormat = OT_UYVY;
        o.pixelArray.chunky.lLineBytes = 2 * w;
        o.pixelArray.chunky.pPixel = px.data();
        return o;
    };

    EXPECT_EQ(KSOT_SetTrackingRegion(mem, nullptr, ObjectRect{80, 80, 120, 120}), 2);
    // A centre at x = 24 or within 24 rows of the bottom is refused.
    EXPECT_EQ(KSOT_SetTrackingRegion(mem, t, ObjectRect{4, 80, 44, 120}), 2);
    EXPECT_EQ(KSOT_SetTrackingRegion(mem, t, ObjectRect{80, 200, 120, 240}), 2);

    int ox = 60, oy = 60;
    std::vector<uint8_t> px = frame(ox, oy, true);
    OFFSCREEN img = record(px);
    ASSERT_EQ(KSOT_SetTrackingRegion(mem, t, ObjectRect{ox, oy, ox + 39, oy + 39}), 0);
    // A format the tracker has no conversion for leaves the result unwritten.
    ObjectRect out{7, 7, 7, 7};
    OFFSCREEN wrong = img;
    wrong.u32PixelArrayFormat = 2;
    EXPECT_EQ(KSOT_Tracking(mem, t, &out, &wrong, nullptr, nullptr), 3);
    wrong.u32PixelArrayFormat = OT_YUV420_SEMI;
    EXPECT_EQ(KSOT_Tracking(mem, t, &out, &wrong, nullptr, nullptr), 2);
    EXPECT_EQ(out.left, 7);
    EXPECT_EQ(KSOT_Tracking(mem, t, nullptr, &img, nullptr, nullptr), 2);

    // The frame that takes the region over answers with the settled centre +- 48.
    ASSERT_EQ(KSOT_Tracking(mem, t, &out, &img, nullptr, nullptr), 0);
    EXPECT_EQ(out.right - out.left, 96);
    EXPECT_EQ(out.bottom - out.top, 96);
    EXPECT_NEAR((out.left + out.right) / 2.0, ox + 19.5, 8);
    EXPECT_NEAR((out.top + out.bottom) / 2.0, oy + 19.5, 8);

    // A cancelling callback ends a cycle with 6 and leaves the rectangle alone.
    auto cancel = [](MLong, MPVoid) -> MLong { return 1; };
    ObjectRect untouched{7, 7, 7, 7};
    EXPECT_EQ(KSOT_Tracking(mem, t, &untouched, &img, cancel, nullptr), KSOT_ERR_CANCELLED);
    EXPECT_EQ(untouched.left, 7);
    EXPECT_EQ(untouched.bottom, 7);

    int calls = 0;
    auto count = [](MLong, MPVoid p) -> MLong {
        ++*static_cast<int*>(p);
        return 0;
    };
    for (int i = 1; i <= 30; ++i) {
        ox += 2, oy += 1;
        px = frame(ox, oy, true);
        img = record(px);
        ASSERT_EQ(KSOT_Tracking(mem, t, &out, &img, count, &calls), 0) << "frame " << i;
        ASSERT_NE(out.left, KSOT_LOST_MARK) << "lost at frame " << i;
        ASSERT_NE(out.left, KSOT_REJECTED_MARK) << "rejected at frame " << i;
        // The output holds still while the estimate stays within about 7 pixels of it, and
        // the estimate trails a moving object: the centre stays within the half size of the
        // region it was given (24) of the square's.
        EXPECT_NEAR((out.left + out.right) / 2.0, ox + 19.5, 24) << "frame " << i;
        EXPECT_NEAR((out.top + out.bottom) / 2.0, oy + 19.5, 24) << "frame " << i;
    }
    EXPECT_GE((out.left + out.right) / 2, 60 + 19 + 30) << "the output moved with the square";
    EXPECT_GE((out.top + out.bottom) / 2, 60 + 19 + 12) << "the output moved with the square";
    EXPECT_EQ(calls, 30 * 6) << "six cancel points a cycle";

    // A region on the noise ground alone has nothing to tell it from its neighbours: rejected,
    // frame after frame.
    std::vector<uint8_t> flat = frame(0, 0, false);
    OFFSCREEN plain = record(flat);
    ASSERT_EQ(KSOT_SetTrackingRegion(mem, t, ObjectRect{140, 100, 180, 140}), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(KSOT_Tracking(mem, t, &out, &plain, nullptr, nullptr), 0);
        EXPECT_EQ(out.left, KSOT_REJECTED_MARK);
        EXPECT_EQ(out.top, KSOT_REJECTED_MARK);
        EXPECT_EQ(out.right, KSOT_REJECTED_MARK);
        EXPECT_EQ(out.bottom, KSOT_REJECTED_MARK);
    }
    KSOT_Uninitial(mem, t);
    KSOT_Uninitial(mem, nullptr);

    // The sizes at the edges of the range are taken.
    for (const int side : {144, 1024}) {
        ObjectTracker* edge = nullptr;
        EXPECT_EQ(KSOT_Initial(mem, &edge, side, side), 0) << side;
        KSOT_Uninitial(mem, edge);
    }
}

// The smile engine on the astronaut, who smiles: the still search finds her smile where OpenCV's
// smile cascade (python3-opencv, opencv-data) finds it in the lower half of the face OpenCV's
// face cascade gives; the preview search finds it within the five frames of its scale sweep; a
// flat grey face has no smile. Refusals as the parameter checks give them.
TEST_F(EngineAcceptance, SmileEngineFindsTheSmileOpenCvFinds)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-opencv");
    ZJX_INSTALLED_SYM(*lib_, KSSD_InitSmileEngine);
    ZJX_INSTALLED_SYM(*lib_, KSSD_SetKidsPriority);
    ZJX_INSTALLED_SYM(*lib_, KSSD_ResestEngine);
    ZJX_INSTALLED_SYM(*lib_, KSSD_UninitSmileEngine);
    ZJX_INSTALLED_SYM(*lib_, KSSD_SmileDetect);
    ZJX_INSTALLED_SYM(*lib_, KSSD_SmileDetect_STATICIMG);
    ZJX_INSTALLED_SYM(*lib_, Pixmora_Smile_Detection_GetVersion);
    ZJX_INSTALLED_SYM(*lib_, Pixmora_Blink_Detection_GetVersion);
    ASSERT_TRUE(KSSD_InitSmileEngine && KSSD_SetKidsPriority && KSSD_ResestEngine
        && KSSD_UninitSmileEngine && KSSD_SmileDetect && KSSD_SmileDetect_STATICIMG
        && Pixmora_Smile_Detection_GetVersion && Pixmora_Blink_Detection_GetVersion);

    const SmileVersionInfo* sv = Pixmora_Smile_Detection_GetVersion();
    const SmileVersionInfo* bv = Pixmora_Blink_Detection_GetVersion();
    ASSERT_TRUE(sv && bv);
    EXPECT_EQ(std::vector<MLong>({sv->major, sv->minor, sv->build, sv->revision}),
        std::vector<MLong>({2, 0, 1230, 9}));
    EXPECT_STREQ(sv->version, "2.0.1230.9");
    EXPECT_STREQ(sv->date, "12/02/2008");
    EXPECT_EQ(std::vector<MLong>({bv->major, bv->minor, bv->build, bv->revision}),
        std::vector<MLong>({1, 5, 1230, 97}));
    EXPECT_STREQ(bv->version, "1.5.1230.97");
    EXPECT_STREQ(bv->date, "12/02/2008");

    // OpenCV's face, then its smile in the lower half of that face.
    const std::vector<zjx::testing::FaceBox> faces = zjx::testing::opencv_faces(kAstronautPhoto);
    ASSERT_EQ(faces.size(), 1u) << "OpenCV's cascade (python3-opencv, opencv-data)";
    const zjx::testing::FaceBox f = faces[0];
    const std::string script = "import cv2,sys\n"
                               "g=cv2.imread(sys.argv[1],0)\n"
                               "x,y,w,h=[int(v) for v in sys.argv[3:7]]\n"
                               "s=cv2.CascadeClassifier(sys.argv[2])\n"
                               "for a,b,c,d in s.detectMultiScale(g[y+h//2:y+h,x:x+w],1.1,10):\n"
                               " print(x+a,y+h//2+b,c,d)\n";
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 -c '" << script << "' '" << kAstronautPhoto
        << "' /usr/share/opencv4/haarcascades/haarcascade_smile.xml " << f.x << ' ' << f.y << ' '
        << f.w << ' ' << f.h << " 2>/dev/null";
    std::istringstream in(zjx::testing::tool_output(cmd.str()));
    zjx::testing::FaceBox smile{};
    ASSERT_TRUE(in >> smile.x >> smile.y >> smile.w >> smile.h) << "OpenCV's smile cascade";

    const RgbImage p = photo();
    ASSERT_FALSE(p.px.empty());
    std::vector<uint8_t> frame = zjx::testing::to_uyvy(p);
    OFFSCREEN img{};
    img.i32Width = p.w, img.i32Height = p.h, img.u32PixelArrayFormat = 8;
    img.pixelArray.chunky.lLineBytes = 2 * p.w;
    img.pixelArray.chunky.pPixel = frame.data();
    SmileRect face{f.x, f.y, f.x + f.w - 1, f.y + f.h - 1};
    MLong upright = 1;
    SmileFaceList list{&face, &upright, 1};

    MHandle mem = arena(1500000);
    ASSERT_NE(mem, nullptr);
    MHandle engine = nullptr;
    EXPECT_EQ(KSSD_InitSmileEngine(mem, &engine, 5), 2);
    EXPECT_EQ(KSSD_InitSmileEngine(mem, nullptr, 0), 2);
    EXPECT_EQ(KSSD_UninitSmileEngine(mem, nullptr), 2);
    ASSERT_EQ(KSSD_InitSmileEngine(mem, &engine, 0), 0);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(KSSD_SetKidsPriority(engine, 0), 0);

    // Parameter checks: each gives 2 and writes no result.
    SmileResult result{};
    MLong sideways = 4;
    SmileFaceList bad_orient{&face, &sideways, 1};
    SmileRect outside{f.x, f.y, p.w, f.y + 10};
    SmileFaceList bad_rect{&outside, &upright, 1};
    SmileFaceList none{&face, &upright, 0};
    OFFSCREEN bad_format = img;
    bad_format.u32PixelArrayFormat = 22;
    EXPECT_EQ(
        KSSD_SmileDetect_STATICIMG(mem, engine, &img, &bad_orient, &result, nullptr, nullptr), 2);
    EXPECT_EQ(
        KSSD_SmileDetect_STATICIMG(mem, engine, &img, &bad_rect, &result, nullptr, nullptr), 2);
    EXPECT_EQ(KSSD_SmileDetect_STATICIMG(mem, engine, &img, &none, &result, nullptr, nullptr), 2);
    EXPECT_EQ(KSSD_SmileDetect(mem, engine, &bad_format, &list, &result, nullptr, nullptr), 2);
    EXPECT_EQ(KSSD_SmileDetect(mem, nullptr, &img, &list, &result, nullptr, nullptr), 2);
    EXPECT_EQ(result.rects, nullptr);
    auto cancel = [](MLong, MPVoid) -> MLong { return 1; };
    EXPECT_EQ(KSSD_SmileDetect_STATICIMG(mem, engine, &img, &list, &result, cancel, nullptr),
        SMILE_CANCELLED);

    auto centre_in_opencv_smile = [&](const SmileRect& r) {
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        return x >= smile.x && x < smile.x + smile.w && y >= smile.y && y < smile.y + smile.h;
    };
    ASSERT_EQ(KSSD_SmileDetect_STATICIMG(mem, engine, &img, &list, &result, nullptr, nullptr), 0);
    EXPECT_EQ(result.faceCount, 1);
    ASSERT_EQ(result.smileCount, 1);
    ASSERT_NE(result.flags, nullptr);
    EXPECT_EQ(result.flags[0], 1);
    EXPECT_TRUE(centre_in_opencv_smile(result.rects[0]))
        << result.rects[0].left << "," << result.rects[0].top << " - " << result.rects[0].right
        << "," << result.rects[0].bottom << "; OpenCV " << smile.x << "," << smile.y << " "
        << smile.w << "x" << smile.h;

    // Preview frames: one scale a frame, from index 4 down; the smile shows within five frames.
    EXPECT_EQ(KSSD_ResestEngine(engine), 0);
    int first = -1;
    for (int i = 0; i < 5 && first < 0; ++i) {
        ASSERT_EQ(KSSD_SmileDetect(mem, engine, &img, &list, &result, nullptr, nullptr), 0);
        if (result.smileCount == 1 && result.flags[0] == 1) {
            first = i;
            EXPECT_TRUE(centre_in_opencv_smile(result.rects[0]));
        }
    }
    EXPECT_GE(first, 0) << "no smile in five preview frames";

    // A flat grey face: no smile, its rectangle all zero.
    std::vector<uint8_t> grey(frame.size());
    for (size_t i = 0; i < grey.size(); i += 2)
        grey[i] = 128, grey[i + 1] = 110;
    OFFSCREEN plain = img;
    plain.pixelArray.chunky.pPixel = grey.data();
    ASSERT_EQ(KSSD_SmileDetect_STATICIMG(mem, engine, &plain, &list, &result, nullptr, nullptr), 0);
    EXPECT_EQ(result.smileCount, 0);
    EXPECT_EQ(result.flags[0], 0);
    EXPECT_EQ(
        result.rects[0].left | result.rects[0].top | result.rects[0].right | result.rects[0].bottom,
        0);

    ASSERT_EQ(KSSD_UninitSmileEngine(mem, &engine), 0);
    EXPECT_EQ(engine, nullptr);
}

// Red-eye removal on a still of a drawn face with two flash-red pupils (whole face: skin, lids,
// brows, nose, lips, on a textured ground) whose centres and radii are known. Every entry of the
// engine repairs both pupils in place: their red mostly gone, nothing changed far from them; the
// marker hears of each eye at its centre. Bad pictures, formats, work buffers and callbacks
// answer as the interface gives them.
TEST_F(EngineAcceptance, RedeyeEntriesRepairBothRedPupils)
{
    ZJX_INSTALLED_SYM(*lib_, KRER_AutoRemove);
    ZJX_INSTALLED_SYM(*lib_, KRER_AutoRemoveEx);
    ZJX_INSTALLED_SYM(*lib_, KRER_GetVersion);
    ZJX_INSTALLED_SYM(*lib_, KRER_MoveTo);
    ZJX_INSTALLED_SYM(*lib_, Pmr_AutoRedEyeRemoveEx);
    ZJX_INSTALLED_SYM(*lib_, Pmr_AutoRedEyeRemoveEx2);
    ZJX_INSTALLED_SYM(*lib_, Pmr_AutoRedEyeRemoveEx_STAT);
    ZJX_INSTALLED_SYM(*lib_, Pmr_AutoRedEyeRemoveEx2_STAT);
    ASSERT_TRUE(KRER_AutoRemove && KRER_AutoRemoveEx && KRER_GetVersion && KRER_MoveTo
        && Pmr_AutoRedEyeRemoveEx && Pmr_AutoRedEyeRemoveEx2 && Pmr_AutoRedEyeRemoveEx_STAT
        && Pmr_AutoRedEyeRemoveEx2_STAT);

    const KRER_VERSION* v = KRER_GetVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::vector<MLong>({v->lCodebase, v->lMajor, v->lMinor, v->lBuild}),
        std::vector<MLong>({2, 6, 0, 59}));
    EXPECT_STREQ(v->Version, "2.6.0.59");
    EXPECT_STREQ(v->BuildDate, "07/14/2009");

    // KRER_MoveTo: id 1 (packed CbYCrY) moves y lines and x / 2 macropixels; other ids stay.
    static MByte base[4096];
    MByte* at = base;
    EXPECT_EQ(KRER_MoveTo(&at, 100, 1, 7, 3), &at);
    EXPECT_EQ(at, base + 3 * 100 + 3 * 4);
    at = base;
    KRER_MoveTo(&at, 100, 0, 7, 3);
    EXPECT_EQ(at, base);

    std::mt19937 rng(5);
    std::vector<Eye> eyes;
    const UyvyPicture face = Face(rng, 640, 480, true, &eyes);
    ASSERT_EQ(eyes.size(), 2u);
    std::vector<uint8_t> work(1000000);
    const MLong bytes = MLong(work.size());

    // Refusals, the picture untouched.
    {
        UyvyPicture p = face;
        OFFSCREEN bad = p.rec;
        bad.u32PixelArrayFormat = 8;
        EXPECT_EQ(
            KRER_AutoRemove(&bad, work.data(), bytes, nullptr, 0), KRER_ERR_UNSUPPORTED_FORMAT);
        bad = p.rec;
        bad.i32Width = 15;
        EXPECT_EQ(KRER_AutoRemove(&bad, work.data(), bytes, nullptr, 0), KRER_ERR_INVALID_PARAM);
        bad = p.rec;
        bad.pixelArray.chunky.lLineBytes = 2 * p.w - 2;
        EXPECT_EQ(
            KRER_AutoRemoveEx(&bad, 0, work.data(), bytes, nullptr, 0), KRER_ERR_INVALID_PARAM);
        EXPECT_EQ(KRER_AutoRemove(nullptr, work.data(), bytes, nullptr, 0), KRER_ERR_INVALID_PARAM);
        EXPECT_EQ(KRER_AutoRemove(&p.rec, nullptr, bytes, nullptr, 0), KRER_ERR_INVALID_PARAM);
        EXPECT_EQ(KRER_AutoRemove(&p.rec, work.data(), KRER_MIN_WORK_BYTES - 1, nullptr, 0),
            KRER_ERR_NO_MEMORY);
        // A callback answering -7 during the scan ends the call with -7 before any repair.
        auto abort_scan = [](MLong progress, MLong) -> MLong { return progress < 75 ? -7 : 0; };
        EXPECT_EQ(Pmr_AutoRedEyeRemoveEx2(&p.rec, 0, work.data(), bytes, abort_scan, 0), -7);
        EXPECT_EQ(p.bytes, face.bytes);
    }

    // Both pupils lose most of their red and get no lighter; bytes more than 4 radii away from
    // both eyes keep their values.
    auto expect_repaired = [&](const UyvyPicture& after) {
        for (const Eye& e : eyes) {
            double red0 = 0, red1 = 0, y0 = 0, y1 = 0;
            for (int j = int(e.y - e.r * 0.6); j <= int(e.y + e.r * 0.6); ++j)
                for (int i = int(e.x - e.r * 0.6); i <= int(e.x + e.r * 0.6); ++i)
                    if ((i - e.x) * (i - e.x) + (j - e.y) * (j - e.y) <= 0.36 * e.r * e.r) {
                        red0 += face.V(i, j) - 128, red1 += after.V(i, j) - 128;
                        y0 += face.Y(i, j), y1 += after.Y(i, j);
                    }
            EXPECT_GT(red0, 0);
            EXPECT_LT(red1, 0.4 * red0) << "eye at " << e.x << "," << e.y;
            EXPECT_LE(y1, y0);
        }
        int far_changed = 0;
        for (int j = 0; j < face.h; ++j)
            for (int i = 0; i < face.w; i += 2) {
                bool near = false;
                for (const Eye& e : eyes)
                    near = near
                        || (std::abs(i - e.x) < 4 * e.r + 2 && std::abs(j - e.y) < 4 * e.r + 2);
                if (!near)
                    far_changed += std::memcmp(after.At(i, j), face.At(i, j), 4) != 0;
            }
        EXPECT_EQ(far_changed, 0);
    };
    struct Entry {
        const char* name;
        std::function<MLong(UyvyPicture&)> run;
    };
    auto pixels
        = [](UyvyPicture& p) { return static_cast<MByte*>(p.rec.pixelArray.chunky.pPixel); };
    const Entry entries[] = {
        {"KRER_AutoRemove",
            [&](UyvyPicture& p) {
                return KRER_AutoRemove(&p.rec, work.data(), bytes, nullptr, 0);
            }},
        {"KRER_AutoRemoveEx",
            [&](UyvyPicture& p) {
                return KRER_AutoRemoveEx(&p.rec, 99, work.data(), bytes, nullptr, 0);
            }},
        {"Pmr_AutoRedEyeRemoveEx2",
            [&](UyvyPicture& p) {
                return Pmr_AutoRedEyeRemoveEx2(&p.rec, 99, work.data(), bytes, nullptr, 0);
            }},
        {"Pmr_AutoRedEyeRemoveEx",
            [&](UyvyPicture& p) {
                return Pmr_AutoRedEyeRemoveEx(
                    pixels(p), p.w, p.h, 2 * p.w, KRER_FORMAT_UYVY, work.data(), bytes, nullptr, 0);
            }},
        {"Pmr_AutoRedEyeRemoveEx2_STAT with the face",
            [&](UyvyPicture& p) {
                const int fx = int((eyes[0].x + eyes[1].x) / 2), fy = int(eyes[0].y);
                const int half = int(std::abs(eyes[1].x - eyes[0].x));
                const KRER_FACE rect{fx - half, fy - half, fx + half, fy + 2 * half};
                return Pmr_AutoRedEyeRemoveEx2_STAT(
                    &p.rec, 0, work.data(), bytes, nullptr, 0, nullptr, 1, &rect, 1);
            }},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        UyvyPicture p = face;
        EXPECT_EQ(e.run(p), 2);
        expect_repaired(p);
    }

    // The loose-field driver with a marker: told of each eye at its centre, outlines drawn.
    struct Marks {
        KRER_MARKER marker;
        std::vector<Eye> seen;
    } marks{{[](KRER_MARKER* self, MLong x, MLong y, MLong r) {
                reinterpret_cast<Marks*>(self)->seen.push_back({double(x), double(y), double(r)});
            }},
        {}};
    UyvyPicture p = face;
    EXPECT_EQ(Pmr_AutoRedEyeRemoveEx_STAT(pixels(p), p.w, p.h, 2 * p.w, KRER_FORMAT_UYVY,
                  work.data(), bytes, nullptr, 0, &marks.marker, 1),
        2);
    ASSERT_EQ(marks.seen.size(), 2u);
    for (const Eye& m : marks.seen) {
        double nearest = 1e9;
        for (const Eye& e : eyes)
            nearest = std::min(nearest, std::hypot(m.x - e.x, m.y - e.y));
        EXPECT_LT(nearest, eyes[0].r + 2);
    }
    int outline = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; x += 2)
            outline += p.At(x, y)[0] == 255 && p.At(x, y)[1] == 29 && p.At(x, y)[2] == 107;
    EXPECT_GT(outline, 20) << "the eye outline's colour (Y 29, U 255, V 107)";
}

// The face beautifier as the glue runs it on a still: the astronaut with a low luma noise, the
// face OpenCV's cascade finds (python3-opencv, opencv-data), level 80, face masks, in place. The
// luma inside the face loses detail (a fifth of it or more changed), the chroma stays byte for
// byte, and the picture far from the face is untouched; level 0 and an unknown mask kind leave
// the still as it was. Then the image helpers on small records whose bytes are worked out by
// hand.
TEST_F(EngineAcceptance, FaceBeautifierSmoothsTheFaceOpenCvFinds)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-opencv");
    ZJX_INSTALLED_SYM(*lib_, KFB_GetVersion);
    ZJX_INSTALLED_SYM(*lib_, KFB_Init);
    ZJX_INSTALLED_SYM(*lib_, KFB_UnInit);
    ZJX_INSTALLED_SYM(*lib_, KFB_SetCleanLevel);
    ZJX_INSTALLED_SYM(*lib_, KFB_SetCleanModel);
    ZJX_INSTALLED_SYM(*lib_, KFB_Beautify);
    ZJX_INSTALLED_SYM(*lib_, KFB_AutoDetectSkin);
    ZJX_INSTALLED_SYM(*lib_, KFB_BeautifyBlock);
    ZJX_INSTALLED_SYM(*lib_, KFB_SaveSkinMask);
    ASSERT_TRUE(KFB_GetVersion && KFB_Init && KFB_UnInit && KFB_SetCleanLevel && KFB_SetCleanModel
        && KFB_Beautify && KFB_AutoDetectSkin && KFB_BeautifyBlock && KFB_SaveSkinMask);

    const KFB_VERSION* v = KFB_GetVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::vector<MLong>({v->lCodebase, v->lMajor, v->lMinor, v->lBuild}),
        std::vector<MLong>({1, 5, 0, 10}));
    ASSERT_NE(v->Version, nullptr);
    EXPECT_TRUE(std::string(v->Version).ends_with(" - 1.5.0.10")) << v->Version;
    EXPECT_STREQ(v->BuildDate, "01/08/2010");

    const std::vector<zjx::testing::FaceBox> found = zjx::testing::opencv_faces(kAstronautPhoto);
    ASSERT_EQ(found.size(), 1u) << "OpenCV's cascade (python3-opencv, opencv-data)";
    const zjx::testing::FaceBox f = found[0];
    const RgbImage p = photo();
    ASSERT_FALSE(p.px.empty());
    const int w = p.w, h = p.h;
    // The photograph with a low sensor noise (+-6 on the luma) for the cleaner to take away.
    std::vector<uint8_t> noisy = zjx::testing::to_uyvy(p);
    uint32_t seed = 7;
    for (size_t i = 1; i < noisy.size(); i += 2) {
        seed = seed * 1103515245u + 12345u;
        noisy[i] = uint8_t(std::clamp(int(noisy[i]) + int((seed >> 16) % 13) - 6, 0, 255));
    }
    const std::vector<uint8_t> before = noisy;
    auto record = [&](std::vector<uint8_t>& px) {
        OFFSCREEN o{};
        o.i32Width = w, o.i32Height = h, o.u32PixelArrayFormat = KFB_UYVY;
        o.pixelArray.chunky.lLineBytes = 2 * w;
        o.pixelArray.chunky.pPixel = px.data();
        return o;
    };
    fb15Rect rect{f.x, f.y, f.x + f.w, f.y + f.h};
    fb15FaceList faces{&rect, 1};

    MHandle mem = arena(4000000);
    ASSERT_NE(mem, nullptr);
    MHandle engine = nullptr;
    ASSERT_EQ(KFB_Init(mem, &engine), 0);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(KFB_SetCleanLevel(nullptr, 80), KFB_ERR_INVALID);
    EXPECT_EQ(KFB_SetCleanModel(nullptr, 0), KFB_ERR_INVALID);
    EXPECT_EQ(KFB_SetCleanLevel(engine, 80), 50) << "the default level";
    EXPECT_EQ(KFB_SetCleanModel(engine, KFB_MODEL_FACE_MASK), 0) << "the default model";
    EXPECT_EQ(
        KFB_SaveSkinMask(engine, nullptr, nullptr), KFB_SaveSkinMask(engine, nullptr, nullptr));

    // Refusals before any change: no faces, sizes or formats that differ.
    std::vector<uint8_t> still = before, other(before.size());
    OFFSCREEN img = record(still), dst = record(other);
    fb15FaceList no_faces{&rect, 0};
    EXPECT_EQ(KFB_Beautify(engine, &img, &no_faces, &img, 0, 0), KFB_ERR_INVALID);
    dst.i32Width = w - 2;
    EXPECT_EQ(KFB_Beautify(engine, &img, &faces, &dst, 0, 0), KFB_ERR_SIZE);
    dst = record(other);
    dst.u32PixelArrayFormat = KFB_YUYV;
    EXPECT_EQ(KFB_Beautify(engine, &img, &faces, &dst, 0, 0), KFB_ERR_FORMAT);
    EXPECT_EQ(still, before);

    ASSERT_EQ(KFB_Beautify(engine, &img, &faces, &img, 0, 0), 0);
    int chroma_changed = 0, far_changed = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            const size_t i = size_t(y) * 2 * w + 2 * x;
            chroma_changed += still[i] != before[i] || still[i + 2] != before[i + 2];
            const bool far
                = x < f.x - f.w || x > f.x + 2 * f.w || y < f.y - f.h || y > f.y + 2 * f.h;
            if (far)
                far_changed += std::memcmp(&still[i], &before[i], 4) != 0;
        }
    EXPECT_EQ(chroma_changed, 0);
    EXPECT_EQ(far_changed, 0);
    const int fcx = f.x + f.w / 2, fcy = f.y + f.h / 2;
    const double detail_before = luma_detail(before, w, h, fcx, fcy, 0, f.w / 3.0);
    const double detail_after = luma_detail(still, w, h, fcx, fcy, 0, f.w / 3.0);
    EXPECT_LT(detail_after, detail_before);
    long face_luma_changed = 0;
    for (int y = f.y; y < f.y + f.h; ++y)
        for (int x = f.x; x < f.x + f.w; ++x)
            face_luma_changed
                += still[size_t(y) * 2 * w + 2 * x + 1] != before[size_t(y) * 2 * w + 2 * x + 1];
    EXPECT_GT(face_luma_changed, f.w * f.h / 5);

    // Level 0 skips every component; an unknown mask kind draws none.
    for (const std::pair<MLong, MLong>& lm : {std::pair<MLong, MLong>{0, 0}, {80, 0x20}}) {
        KFB_SetCleanLevel(engine, lm.first);
        KFB_SetCleanModel(engine, lm.second);
        std::vector<uint8_t> again = before;
        OFFSCREEN o = record(again);
        EXPECT_EQ(KFB_Beautify(engine, &o, &faces, &o, 0, 0), 0);
        EXPECT_EQ(again, before) << "level " << lm.first << " model " << lm.second;
    }

    // Skin detection alone, then the block clean over the stored mask: a block of the face
    // cleaned inside a target window of its own size; positions outside the picture refused.
    KFB_SetCleanLevel(engine, 80);
    KFB_SetCleanModel(engine, KFB_MODEL_FACE_MASK);
    EXPECT_EQ(KFB_AutoDetectSkin(engine, w, h, nullptr, &faces), KFB_ERR_INVALID);
    std::vector<uint8_t> photo_copy = before;
    OFFSCREEN whole = record(photo_copy);
    ASSERT_EQ(KFB_AutoDetectSkin(engine, w, h, &whole, &faces), 0);
    const int bx = f.x & ~1, by = f.y, bw = (f.w + 1) & ~1, bh = f.h;
    std::vector<uint8_t> block(size_t(2) * bw * bh), target(size_t(2) * bw * bh);
    for (int y = 0; y < bh; ++y)
        std::memcpy(&target[size_t(y) * 2 * bw], &before[size_t(by + y) * 2 * w + 2 * bx], 2 * bw);
    OFFSCREEN blk{}, tgt{};
    blk.i32Width = tgt.i32Width = bw, blk.i32Height = tgt.i32Height = bh;
    blk.u32PixelArrayFormat = tgt.u32PixelArrayFormat = KFB_UYVY;
    blk.pixelArray.chunky.lLineBytes = tgt.pixelArray.chunky.lLineBytes = 2 * bw;
    blk.pixelArray.chunky.pPixel = block.data();
    tgt.pixelArray.chunky.pPixel = target.data();
    const fb15Point at{bx, by}, outside{w - bw + 2, by};
    EXPECT_EQ(KFB_BeautifyBlock(engine, &blk, &outside, &tgt, &outside), KFB_ERR_POSITION);
    EXPECT_EQ(KFB_BeautifyBlock(engine, &blk, nullptr, &tgt, &at), KFB_ERR_INVALID);
    ASSERT_EQ(KFB_BeautifyBlock(engine, &blk, &at, &tgt, &at), 0);
    int block_differs_from_target = 0, block_luma_changed = 0;
    for (size_t i = 0; i < block.size(); ++i) {
        block_differs_from_target += block[i] != target[i];
        const size_t y = i / (2 * bw), x = i % (2 * bw);
        if (i % 2 == 1)
            block_luma_changed += block[i] != before[(by + y) * 2 * w + 2 * bx + x];
    }
    EXPECT_EQ(block_differs_from_target, 0) << "the block is the target's cleaned window";
    EXPECT_GT(block_luma_changed, bw * bh / 4);
    KFB_UnInit(engine);
    KFB_UnInit(nullptr);
}

TEST_F(EngineAcceptance, FaceBeautifierImageHelpersAddressPixelsAsLaidOut)
{
    ZJX_INSTALLED_SYM(*lib_, KFB_ImgCreate);
    ZJX_INSTALLED_SYM(*lib_, KFB_ImgRelease);
    ZJX_INSTALLED_SYM(*lib_, KFB_SetPixel);
    ZJX_INSTALLED_SYM(*lib_, KFB_GetPixel);
    ZJX_INSTALLED_SYM(*lib_, KFB_ImgOffSet);
    ZJX_INSTALLED_SYM(*lib_, KFB_Cpy);
    ZJX_INSTALLED_SYM(*lib_, KFB_ImgFmtTrans);
    ASSERT_TRUE(KFB_ImgCreate && KFB_ImgRelease && KFB_SetPixel && KFB_GetPixel && KFB_ImgOffSet
        && KFB_Cpy && KFB_ImgFmtTrans);
    MHandle mem = arena(200000);
    ASSERT_NE(mem, nullptr);

    // A 10 x 6 UYVY image: line bytes 20 (2 x 10 rounded up to 4), format code kept.
    OFFSCREEN a{};
    ASSERT_EQ(KFB_ImgCreate(mem, &a, 10, 6, KFB_UYVY), 0);
    EXPECT_EQ(a.i32Width, 10);
    EXPECT_EQ(a.i32Height, 6);
    EXPECT_EQ(a.u32PixelArrayFormat, KFB_UYVY);
    ASSERT_EQ(a.pixelArray.chunky.lLineBytes, 20);
    auto* pa = static_cast<MByte*>(a.pixelArray.chunky.pPixel);
    ASSERT_NE(pa, nullptr);
    std::memset(pa, 0, 20 * 6);
    // Pixel (3, 2) packs Y << 16 | U << 8 | V: Y at byte 2 x 3 + 1 of row 2, U and V of its pair
    // at bytes 4 and 6.
    KFB_SetPixel(&a, 3, 2, 0xA0B0C0);
    EXPECT_EQ(pa[2 * 20 + 7], 0xA0);
    EXPECT_EQ(pa[2 * 20 + 4], 0xB0);
    EXPECT_EQ(pa[2 * 20 + 6], 0xC0);
    EXPECT_EQ(pa[2 * 20 + 5], 0) << "the pair's other luma";
    EXPECT_EQ(KFB_GetPixel(&a, 3, 2), 0xA0B0C0u);
    EXPECT_EQ(KFB_GetPixel(&a, 2, 2), 0x00B0C0u) << "the same chroma, its own luma";

    // Moved to (3, 2): two bytes a pixel, 20 a row.
    OFFSCREEN moved{};
    EXPECT_EQ(KFB_ImgOffSet(&moved, &a, 3, 2), &moved);
    EXPECT_EQ(moved.pixelArray.chunky.pPixel, pa + 2 * 20 + 6);
    EXPECT_EQ(moved.u32PixelArrayFormat, KFB_UYVY);

    // A copy into a second image of the same kind; a gray image refuses it.
    OFFSCREEN b{};
    ASSERT_EQ(KFB_ImgCreate(mem, &b, 10, 6, KFB_UYVY), 0);
    for (int i = 0; i < 20 * 6; ++i)
        pa[i] = MByte(i * 7);
    ASSERT_EQ(KFB_Cpy(&a, &b), 0);
    EXPECT_EQ(std::memcmp(pa, b.pixelArray.chunky.pPixel, 20 * 6), 0);
    OFFSCREEN g{};
    ASSERT_EQ(KFB_ImgCreate(mem, &g, 10, 6, KFB_GRAY), 0);
    EXPECT_EQ(KFB_Cpy(&a, &g), KFB_ERR_FORMAT);
    // Gray reads Y << 16 and writes value >> 16.
    KFB_SetPixel(&g, 4, 1, 0x5A0000);
    EXPECT_EQ(
        static_cast<MByte*>(g.pixelArray.chunky.pPixel)[g.pixelArray.chunky.lLineBytes + 4], 0x5A);
    EXPECT_EQ(KFB_GetPixel(&g, 4, 1), 0x5A0000u);

    // The format transfer copies between records of one format only.
    OFFSCREEN planar{};
    ASSERT_EQ(KFB_ImgCreate(mem, &planar, 10, 6, KFB_I422), 0);
    EXPECT_EQ(KFB_ImgFmtTrans(&a, &planar), KFB_ERR_FORMAT);
    std::memset(b.pixelArray.chunky.pPixel, 0, 20 * 6);
    ASSERT_EQ(KFB_ImgFmtTrans(&a, &b), 0);
    EXPECT_EQ(std::memcmp(pa, b.pixelArray.chunky.pPixel, 20 * 6), 0);
    for (OFFSCREEN* o : {&planar, &g, &b, &a})
        KFB_ImgRelease(mem, o);
}

// The face tracking engine on preview frames of the astronaut, as the camera's preview path
// drives it: initialised for UYVY frames, the settings applied, frames until the face is
// reported where OpenCV's cascade (python3-opencv, opencv-data) finds it. A report area clips
// what is reported; tracking switched off reports nothing and refuses frames with 5 until it
// is switched on again; the settings and areas the engine does not take are refused.
TEST_F(EngineAcceptance, FaceTrackerReportsTheFaceOpenCvFindsOnPreviewFrames)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-opencv");
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_InitialFaceEngine);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_UninitialFaceEngine);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_FaceFeatureDetect);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_SetFaceOutPriority);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_SetFaceOutNumber);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_SetTrackingFrameNumber);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_TuneRectangleStability);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_EnableFaceTracking);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_SetProcessArea);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_UpdateBufferSignaled);
    ZJX_INSTALLED_SYM(*lib_, Pixmora_Face_Tracking_GetVersion);
    ASSERT_TRUE(KMFPAF_InitialFaceEngine && KMFPAF_UninitialFaceEngine && KMFPAF_FaceFeatureDetect
        && KMFPAF_SetFaceOutPriority && KMFPAF_SetFaceOutNumber && KMFPAF_SetTrackingFrameNumber
        && KMFPAF_TuneRectangleStability && KMFPAF_EnableFaceTracking && KMFPAF_SetProcessArea
        && KMFPAF_UpdateBufferSignaled && Pixmora_Face_Tracking_GetVersion);
    const FaceTrackingVersion* version = Pixmora_Face_Tracking_GetVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(Pixmora_Face_Tracking_GetVersion(), version);

    const std::vector<zjx::testing::FaceBox> found = zjx::testing::opencv_faces(kAstronautPhoto);
    ASSERT_EQ(found.size(), 1u) << "OpenCV's cascade (python3-opencv, opencv-data)";
    const RgbImage p = photo();
    ASSERT_FALSE(p.px.empty());
    const std::vector<uint8_t> frame = zjx::testing::to_uyvy(p);
    MHandle mem = arena(4000000);
    ASSERT_NE(mem, nullptr);
    FaceImageInfo info{p.w, p.h, PAF_UYV422, 2 * p.w};
    FaceDetectResult result{};
    FaceEngineHandle* engine = nullptr;
    EXPECT_EQ(KMFPAF_InitialFaceEngine(mem, &info, &result, &engine, 3, 16, 0), 2);
    FaceImageInfo still_only = info;
    still_only.format = PAF_VYU422;
    EXPECT_EQ(KMFPAF_InitialFaceEngine(mem, &still_only, &result, &engine, 3, 16, 4), 2);
    ASSERT_EQ(KMFPAF_InitialFaceEngine(mem, &info, &result, &engine, 3, 16, 4), 0);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(result.count, 0);

    // The camera path's settings right after initialisation; null handles refused.
    EXPECT_EQ(KMFPAF_SetFaceOutPriority(engine, 7), 0);
    EXPECT_EQ(KMFPAF_SetFaceOutNumber(engine, 0), 0);
    EXPECT_EQ(KMFPAF_TuneRectangleStability(engine, 3), 0);
    EXPECT_EQ(KMFPAF_SetTrackingFrameNumber(engine, 2), 0);
    EXPECT_EQ(KMFPAF_SetTrackingFrameNumber(engine, -1), 0);
    EXPECT_EQ(KMFPAF_SetFaceOutPriority(nullptr, 0), 2);
    EXPECT_EQ(KMFPAF_SetFaceOutNumber(nullptr, 1), 2);
    EXPECT_EQ(KMFPAF_SetTrackingFrameNumber(nullptr, 2), 2);
    EXPECT_EQ(KMFPAF_TuneRectangleStability(nullptr, 3), 2);
    EXPECT_EQ(KMFPAF_EnableFaceTracking(nullptr, 1), 2);
    EXPECT_EQ(KMFPAF_SetProcessArea(nullptr, nullptr), 2);
    EXPECT_EQ(KMFPAF_UpdateBufferSignaled(nullptr), 2);
    EXPECT_EQ(KMFPAF_FaceFeatureDetect(
                  mem, engine, nullptr, &result, 1, nullptr, nullptr, nullptr, nullptr),
        2);
    const MLong bad_area[8] = {0, 0, p.w, p.h - 1, 0, 0, p.w - 1, p.h - 1};
    EXPECT_EQ(KMFPAF_SetProcessArea(engine, bad_area), 2);

    auto run_frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const MRESULT r = KMFPAF_FaceFeatureDetect(
                mem, engine, frame.data(), &result, 1, nullptr, nullptr, nullptr, nullptr);
            if (r != 0)
                return r;
            EXPECT_EQ(KMFPAF_UpdateBufferSignaled(engine), 1) << "the frame is read by now";
            if (result.count > 0)
                return MRESULT(0);
        }
        return MRESULT(0);
    };
    auto as_box = [](const FaceRect& r) {
        return zjx::testing::FaceBox{
            int(r.left), int(r.top), int(r.right - r.left + 1), int(r.bottom - r.top + 1)};
    };
    ASSERT_EQ(run_frames(6), 0);
    ASSERT_EQ(result.count, 1);
    EXPECT_GE(zjx::testing::overlap(as_box(result.rects[0]), found[0]), 0.5);

    // Report only the left half: the face, which crosses column 255, is cut there.
    const MLong half = p.w / 2 - 1;
    const MLong area[8] = {0, 0, p.w - 1, p.h - 1, 0, 0, half, p.h - 1};
    ASSERT_EQ(KMFPAF_SetProcessArea(engine, area), 0);
    ASSERT_EQ(run_frames(1), 0);
    ASSERT_EQ(result.count, 1);
    EXPECT_LE(result.rects[0].right, half);
    EXPECT_GE(result.rects[0].left, found[0].x - found[0].w / 4);
    ASSERT_EQ(KMFPAF_SetProcessArea(engine, nullptr), 0);
    ASSERT_EQ(run_frames(1), 0);
    ASSERT_EQ(result.count, 1);
    EXPECT_GT(result.rects[0].right, half);

    // Switched off: nothing reported, frames refused with 5; switched on: found again.
    EXPECT_EQ(KMFPAF_EnableFaceTracking(engine, 1), 0);
    EXPECT_EQ(result.count, 1) << "enabling an enabled engine changes nothing";
    ASSERT_EQ(KMFPAF_EnableFaceTracking(engine, 0), 0);
    EXPECT_EQ(result.count, 0);
    result.count = 3;
    EXPECT_EQ(KMFPAF_FaceFeatureDetect(
                  mem, engine, frame.data(), &result, 1, nullptr, nullptr, nullptr, nullptr),
        5);
    EXPECT_EQ(result.count, 0);
    ASSERT_EQ(KMFPAF_EnableFaceTracking(engine, 1), 0);
    // Switched on again, the search goes on through its regions in turn (whole frame, fine,
    // mid-scale, quadrant, rotated) with nothing tracked: within two cycles the face is back.
    double best = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(KMFPAF_FaceFeatureDetect(
                      mem, engine, frame.data(), &result, 1, nullptr, nullptr, nullptr, nullptr),
            0);
        for (MLong k = 0; k < result.count; ++k)
            best = std::max(best, zjx::testing::overlap(as_box(result.rects[k]), found[0]));
    }
    EXPECT_GE(best, 0.5);

    EXPECT_EQ(KMFPAF_UninitialFaceEngine(mem, &engine, &result.rects), 0);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(result.rects, nullptr);
    EXPECT_EQ(KMFPAF_UninitialFaceEngine(mem, &engine, nullptr), 0);
}

// The panorama's stitch sense from the capture positions (x, y pairs): 0 with the sense of the
// last horizontal step (1 rising, 0 falling), 1 as soon as a step is vertical; fewer than two
// positions leave the sense alone.
TEST_F(EngineAcceptance, PanoramaStitchSenseFromCapturePositions)
{
    ZJX_INSTALLED_SYM(*lib_, KPS360_PASComputeDirection);
    ASSERT_TRUE(KPS360_PASComputeDirection);
    struct Case {
        std::vector<MLong> positions;
        MLong result, sense;
    } cases[] = {
        {{0, 0, 40, 3, 80, -2}, 0, 1}, {{0, 0, -30, 2, -70, 9}, 0, 0},
        {{0, 0, 40, 3, 10, 0}, 0, 0},  // the last step wins
        {{0, 0, 40, 0, 45, 41}, 1, 1}, // the first step set 1 before the vertical one
        {{0, 0, 5, 5}, 0, 1},          // a tie is horizontal
        {{7, 7}, 0, 9},                // one position: sense untouched
    };
    for (const Case& c : cases) {
        MLong sense = 9;
        EXPECT_EQ(
            KPS360_PASComputeDirection(c.positions.data(), MLong(c.positions.size() / 2), &sense),
            c.result)
            << c.positions.size() / 2 << " positions from " << c.positions[0];
        EXPECT_EQ(sense, c.sense) << c.positions.size() / 2 << " positions";
    }
}

// The panorama's small-angle rotation of a flat 100 x 50 picture: index 1 turns by 2 degrees
// one way and -1 the other, into an output two pixels wider and higher than the turned box
// (102 x 54: half extents 50.65 and 26.2 truncated); the picture's pixels stay 100 (8-bit) and
// 1000 (16-bit) wherever the source covers the output, about the picture's area of them, and
// the rest is 255 and 0.
TEST_F(EngineAcceptance, PanoramaSmallAngleRotationOfAFlatPicture)
{
    ZJX_INSTALLED_SYM(*lib_, KPS360_PASRotateImage);
    ASSERT_TRUE(KPS360_PASRotateImage);
    MHandle mem = arena(1000000);
    ASSERT_NE(mem, nullptr);
    const int w = 100, h = 50;
    const std::vector<MByte> src8(size_t(w) * h, 100);
    const std::vector<MShort> src16(size_t(w) * h, 1000);
    std::vector<MByte> first;
    for (const MLong k : {MLong(1), MLong(-1)}) {
        MByte* out8 = nullptr;
        MShort* out16 = nullptr;
        MLong ow = 0, oh = 0;
        KPS360_PASRotateImage(src8.data(), src16.data(), w, h, k, 0, &out8, &out16, &ow, &oh, mem);
        ASSERT_TRUE(out8 && out16) << k;
        EXPECT_EQ(ow, 102) << k;
        EXPECT_EQ(oh, 54) << k;
        int covered = 0, odd = 0;
        for (MLong i = 0; i < ow * oh; ++i) {
            if (out8[i] == 100) {
                ++covered;
                odd += out16[i] != 1000;
            } else {
                odd += out8[i] != 255 || out16[i] != 0;
            }
        }
        EXPECT_EQ(odd, 0) << k;
        EXPECT_NEAR(covered, w * h, w * h / 20) << k;
        EXPECT_EQ(out8[0], 255) << "a corner of the output lies outside the picture";
        // Turned the other way, the covered pixels mirror left to right.
        std::vector<MByte> cover(out8, out8 + ow * oh);
        if (first.empty()) {
            first = cover;
        } else {
            int mirrored = 0;
            for (MLong y = 0; y < oh; ++y)
                for (MLong x = 0; x < ow; ++x)
                    mirrored += (first[size_t(y * ow + x)] == 100)
                        != (cover[size_t(y * ow + (ow - 1 - x))] == 100);
            EXPECT_LT(mirrored, ow * oh / 50) << "about mirrored";
        }
    }
}

// The panorama's seam search and seam join on pictures worked out by hand: a cost picture with
// one free column gives a straight path along it, equal costs send the path to column 1 and the
// last row to column 0; two flat pictures whose luma differ by more than the kept 50 (and whose
// last rows agree) are joined with no correction along that path, 8 columns in from the
// overlap's edge, the chroma of even rows along half of it.
TEST_F(EngineAcceptance, PanoramaSeamPathAndJoin)
{
    ZJX_INSTALLED_SYM(*lib_, KPS360_PASFindPath);
    ZJX_INSTALLED_SYM(*lib_, KPS360_PASBlend);
    ASSERT_TRUE(KPS360_PASFindPath && KPS360_PASBlend);
    {
        const int w = 7, h = 5;
        std::vector<MByte> cost(size_t(w) * h, 255);
        for (int y = 0; y < h; ++y)
            cost[size_t(y) * w + 4] = 0;
        std::vector<MLong> path(size_t(h), -1);
        KPS360_PASFindPath(cost.data(), w, h, path.data());
        EXPECT_EQ(path, std::vector<MLong>(size_t(h), 4));
        std::fill(cost.begin(), cost.end(), 3);
        KPS360_PASFindPath(cost.data(), w, h, path.data());
        EXPECT_EQ(path, std::vector<MLong>({1, 1, 1, 1, 0}));
    }
    const int w = 40, h = 8, line = 40;
    std::vector<MByte> aY(size_t(line) * h, 60), bY(size_t(line) * h, 200);
    std::vector<MByte> aU(size_t(line / 2) * h / 2, 100), bU(aU.size(), 130);
    std::vector<MByte> aV(aU.size(), 150), bV(aU.size(), 120);
    for (int x = 0; x < w; ++x)
        aY[size_t(h - 1) * line + x] = bY[size_t(h - 1) * line + x] = 120;
    ASSERT_EQ(KPS360_PASBlend(aY.data(), aU.data(), aV.data(), line, bY.data(), bU.data(),
                  bV.data(), line, w, h),
        0);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
        const int seam = y == h - 1 ? 8 : 9;
        for (int x = 0; x < w; ++x) {
            const int expect = y == h - 1 ? 120 : x < seam ? 60 : 200;
            wrong += aY[size_t(y) * line + x] != expect;
        }
        if (y % 2 == 0)
            for (int c = 0; c < w / 2; ++c) {
                wrong += aU[size_t(y / 2) * (line / 2) + c] != (c < seam / 2 ? 100 : 130);
                wrong += aV[size_t(y / 2) * (line / 2) + c] != (c < seam / 2 ? 150 : 120);
            }
    }
    EXPECT_EQ(wrong, 0);
}

// The panorama's vertical shear of an output block, against the rule worked out here, on a
// packed 4:2:2 block, a planar and a semi-planar 4:2:0 block of 16 columns: own step 2 gives
// slope 2 x 2048 / 16 = 256; with a positive total the top moves down by the preceding sum
// (2 + 1 = 3); every byte is interpolated between the rows K and K + 1 below its own (s the
// column, pair or chroma index times the slope, K = s >> 11, fraction s - 2048 K) and the block
// is written back from the picture's origin.
TEST_F(EngineAcceptance, PanoramaBlockShearOfPackedAndPlanarBlocks)
{
    ZJX_INSTALLED_SYM(*lib_, KPS360_PASDstBlockRotate_YUV422C);
    ASSERT_TRUE(KPS360_PASDstBlockRotate_YUV422C);
    MHandle mem = arena(200000);
    ASSERT_NE(mem, nullptr);
    const int w = 16, h = 16, line = 2 * w;
    std::vector<MByte> px(size_t(line) * h);
    for (int y = 0; y < h; ++y)
        for (int b = 0; b < line; ++b)
            px[size_t(y) * line + b] = MByte(7 * y + 3 * b + (y * b) % 5);
    const std::vector<MByte> before = px;
    KPS_OFFSCREEN block{};
    block.u32PixelArrayFormat = 36;
    block.u.packed.i32Width = w, block.u.packed.i32Height = h;
    block.u.packed.i32LineBytes = line;
    block.u.packed.pPixel = px.data();
    __tag_rect rect{0, 2, w, 12};
    ASSERT_EQ(KPS360_PASDstBlockRotate_YUV422C(&block, &rect, 4, 1, 2, mem), 0);
    const int T = 3, n = 12 - T, slope = 2 * 2048 / w;
    EXPECT_EQ(rect.top, T);
    int wrong = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < w / 2; ++j) {
            const int sh = 2 * j * slope, K = sh >> 11, f = sh - 2048 * K;
            for (int b = 0; b < 4; ++b) {
                const int lo = before[size_t(T + i + K) * line + 4 * j + b];
                const int hi = before[size_t(T + i + K + 1) * line + 4 * j + b];
                wrong
                    += px[size_t(i) * line + 4 * j + b] != MByte((f * hi + (2048 - f) * lo) >> 11);
            }
        }
    EXPECT_EQ(wrong, 0);

    // The same shear of a planar 4:2:0 block: luma by column (s = x slope), chroma by chroma
    // column from chroma row T / 2, one chroma row after each odd output row.
    ZJX_INSTALLED_SYM(*lib_, KPS360_PASDstBlockRotate_YUV420P_YpUpVp);
    ASSERT_TRUE(KPS360_PASDstBlockRotate_YUV420P_YpUpVp);
    std::vector<MByte> y(size_t(w) * h), u(size_t(w / 2) * h / 2), v(u.size());
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = MByte(5 * i + (i * i) % 7);
    for (size_t i = 0; i < u.size(); ++i)
        u[i] = MByte(90 + 3 * i), v[i] = MByte(200 - 2 * i);
    const std::vector<MByte> y0 = y, u0 = u, v0 = v;
    KPS_OFFSCREEN pl{};
    pl.u32PixelArrayFormat = 16;
    pl.u.planar.i32Width[0] = w, pl.u.planar.i32Width[1] = pl.u.planar.i32Width[2] = w / 2;
    pl.u.planar.i32Height[0] = h, pl.u.planar.i32Height[1] = pl.u.planar.i32Height[2] = h / 2;
    pl.u.planar.i32LineBytes[0] = w;
    pl.u.planar.i32LineBytes[1] = pl.u.planar.i32LineBytes[2] = w / 2;
    pl.u.planar.pPlane[0] = y.data(), pl.u.planar.pPlane[1] = u.data(),
    pl.u.planar.pPlane[2] = v.data();
    __tag_rect prect{0, 2, w, 12};
    ASSERT_EQ(KPS360_PASDstBlockRotate_YUV420P_YpUpVp(&pl, &prect, 4, 1, 2, mem), 0);
    EXPECT_EQ(prect.top, T);
    auto lerp = [](int sh, int lo, int hi) {
        const int f = sh - 2048 * (sh >> 11);
        return MByte((f * hi + (2048 - f) * lo) >> 11);
    };
    // Output luma row i against rows T + i + K and K + 1 of the luma before, column by column.
    auto lumaRowWrong = [&](int i) {
        int bad = 0;
        for (int x = 0; x < w; ++x) {
            const int sh = x * slope, K = sh >> 11;
            bad += y[size_t(i) * w + x]
                != lerp(sh, y0[size_t(T + i + K) * w + x], y0[size_t(T + i + K + 1) * w + x]);
        }
        return bad;
    };
    wrong = 0;
    for (int i = 0; i < n; ++i) {
        wrong += lumaRowWrong(i);
        if (i % 2 == 1)
            for (int c = 0; c < w / 2; ++c) {
                const int sh = c * slope, K = sh >> 11, r = T / 2 + i / 2 + K;
                const size_t lo = size_t(r) * (w / 2) + c, hi = lo + w / 2;
                wrong += u[size_t(i / 2) * (w / 2) + c] != lerp(sh, u0[lo], u0[hi]);
                wrong += v[size_t(i / 2) * (w / 2) + c] != lerp(sh, v0[lo], v0[hi]);
            }
    }
    EXPECT_EQ(wrong, 0);
    // Semi-planar 4:2:0: the interleaved chroma pairs both take the pair's shift.
    ZJX_INSTALLED_SYM(*lib_, KPS360_PASDstBlockRotate_YUV420C_YpUV);
    ASSERT_TRUE(KPS360_PASDstBlockRotate_YUV420C_YpUV);
    y = y0;
    std::vector<MByte> vu(size_t(w) * h / 2);
    for (size_t q = 0; q < vu.size(); ++q)
        vu[q] = MByte(60 + 7 * q);
    const std::vector<MByte> vu0 = vu;
    KPS_OFFSCREEN sp{};
    sp.u32PixelArrayFormat = 19;
    sp.u.planar.i32Width[0] = sp.u.planar.i32Width[1] = w;
    sp.u.planar.i32Height[0] = h, sp.u.planar.i32Height[1] = h / 2;
    sp.u.planar.i32LineBytes[0] = sp.u.planar.i32LineBytes[1] = w;
    sp.u.planar.pPlane[0] = y.data(), sp.u.planar.pPlane[1] = vu.data();
    __tag_rect srect{0, 2, w, 12};
    ASSERT_EQ(KPS360_PASDstBlockRotate_YUV420C_YpUV(&sp, &srect, 4, 1, 2, mem), 0);
    EXPECT_EQ(srect.top, T);
    wrong = 0;
    for (int i = 0; i < n; ++i) {
        wrong += lumaRowWrong(i);
        if (i % 2 == 1)
            for (int c = 0; c < w / 2; ++c) {
                const int sh = c * slope, K = sh >> 11, r = T / 2 + i / 2 + K;
                for (int b = 0; b < 2; ++b) {
                    const size_t lo = size_t(r) * w + 2 * c + b, hi = lo + w;
                    wrong += vu[size_t(i / 2) * w + 2 * c + b] != lerp(sh, vu0[lo], vu0[hi]);
                }
            }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
