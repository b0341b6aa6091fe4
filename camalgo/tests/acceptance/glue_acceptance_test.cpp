// Acceptance of the per-still glue families of the installed libcamvolt, each driven as its
// algorithm class drives it for one still (create with the default settings, settings, start,
// process the packed UYVY still in place, stop, destroy): the still each gives back is the one
// the imaging engine it wraps gives, called directly through the installed
// libpixmora_camera_func with the engine arguments the glue is to pass; the defaults, the
// disabled settings and the refusals are those the families give.
#include "antishaking_glue.h"
#include "dynamic_lighting_glue.h"
#include "face_beauty_glue.h"
#include "face_fun_glue.h"
#include "kdl.h"
#include "lomo_glue.h"
#include "mmem.h"
#include "pixmora/antishaking.h"
#include "pixmora/face_beauty.h"
#include "pixmora/lomo_effect.h"
#include "pixmora/redeye.h"
#include "pixmora/softfocus.h"
#include "redeye_glue.h"
#include "soft_focus_glue.h"

#include "../../../imaging/tests/redeye/face_maker.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/photo.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using zjx::testing::kAstronautPhoto;
using zjx::testing::RgbImage;

// GoogleTest builds a new fixture for each test, so the tests share no glue handle, no engine and
// no modified pixels. Two libraries are open side by side: lib_ holds the glue under test,
// engines_ the imaging engines and the memory manager that hands out arenas.
class GlueAcceptance : public ::testing::Test {
protected:
    // The order matters: the libraries are opened first, then the symbols are looked up, then the
    // photograph is loaded. A fatal ASSERT here keeps GoogleTest from running the test body, so
    // the tests can use the members without checking them again.
    void SetUp() override
    {
        // The macro also declares the variable named by its first argument, which holds the
        // library's path and is used to open it a few lines below.
        ZJX_REQUIRE_INSTALLED(path, "lib/libcamvolt.so");
        ZJX_REQUIRE_INSTALLED(imaging, "lib/libpixmora_camera_func.so");
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        engines_ = std::make_unique<zjx::testing::InstalledLibrary>(imaging);
        ASSERT_TRUE(engines_->loaded()) << engines_->error();
        // The function types are taken from the declarations in mmem.h by decltype, so the
        // looked-up pointers keep the header's signatures. Both come from the imaging library, and
        // every arena in these tests is made and released through this pair, even where the engine
        // called is in lib_.
        create_ = engines_->get<decltype(::MMemMgrCreate)>("MMemMgrCreate");
        destroy_ = engines_->get<decltype(::MMemMgrDestroy)>("MMemMgrDestroy");
        ASSERT_TRUE(create_ && destroy_);
        photo_ = zjx::testing::load_png_rgb(kAstronautPhoto);
        ASSERT_FALSE(photo_.px.empty())
            << "needs " << kAstronautPhoto << " from the Debian package python3-skimage";
        still_ = zjx::testing::to_uyvy(photo_);
    }
    // The engine's own answer on a copy of `px`: `run` gets an arena as large as the glue's.
    template <typename F>
    std::vector<uint8_t> engine_result(std::vector<uint8_t> px, size_t arena, F run)
    {
        // The arena is plain memory owned by this vector, so the manager and whatever an engine
        // allocates from it are gone once this function returns. A caller that wants engine state
        // afterwards has to copy it inside `run`.
        std::vector<uint8_t> work(arena);
        MHandle mem = create_(work.data(), MLong(work.size()));
        EXPECT_NE(mem, nullptr);
        // `run` works on `px` in place, and `px` is a by-value copy, so the caller's picture keeps
        // its contents. An ASSERT inside the callback leaves just the callback: destroy_ still
        // runs, the pixels are returned as they are, and the test goes on to its comparisons.
        run(mem, px);
        destroy_(mem);
        return px;
    }
    // Describes a packed picture without copying it. The record points into `px`, so that vector
    // must outlive the record and must not be resized while it is in use.
    OFFSCREEN record(std::vector<uint8_t>& px, MLong format, int w, int h) const
    {
        OFFSCREEN o{};
        o.i32Width = w, o.i32Height = h, o.u32PixelArrayFormat = format;
        // Packed UYVY takes four bytes for two pixels, so a row without padding is 2 * w bytes:
        // 1024 for a width of 512.
        o.pixelArray.chunky.lLineBytes = 2 * w;
        o.pixelArray.chunky.pPixel = px.data();
        return o;
    }

    // The two function pointers below point into the library held by engines_, so they can be
    // called only while it stays loaded.
    std::unique_ptr<zjx::testing::InstalledLibrary> lib_, engines_;
    decltype(::MMemMgrCreate)* create_ = nullptr;
    decltype(::MMemMgrDestroy)* destroy_ = nullptr;
    RgbImage photo_;
    // The photograph as packed UYVY, the reference for "left alone" checks. Tests process copies
    // of it; writing to it directly would make those checks compare a picture with itself.
    std::vector<uint8_t> still_;
};

TEST_F(GlueAcceptance, LomoGlueGivesTheEnginesVignetteOfItsSettings)
{
    ZJX_INSTALLED_SYM(*lib_, Lomo_Create);
    ZJX_INSTALLED_SYM(*lib_, Lomo_Destroy);
    ZJX_INSTALLED_SYM(*lib_, Lomo_Start);
    ZJX_INSTALLED_SYM(*lib_, Lomo_Stop);
    ZJX_INSTALLED_SYM(*lib_, Lomo_Process);
    ZJX_INSTALLED_SYM(*lib_, Lomo_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, Lomo_GetConfig);
    ZJX_INSTALLED_SYM(*lib_, Lomo_ResetConfig);
    ASSERT_TRUE(Lomo_Create && Lomo_Destroy && Lomo_Start && Lomo_Stop && Lomo_Process
        && Lomo_SetConfig && Lomo_GetConfig && Lomo_ResetConfig);
    ZJX_INSTALLED_SYM(*engines_, KLE_LOMO_Init);
    ZJX_INSTALLED_SYM(*engines_, KLE_LOMO_Uninit);
    ZJX_INSTALLED_SYM(*engines_, KLE_RunLomoEffectImage);
    ASSERT_TRUE(KLE_LOMO_Init && KLE_LOMO_Uninit && KLE_RunLomoEffectImage);
    const int w = photo_.w, h = photo_.h;

    // Without a place to store the handle, creation is refused with -1. The glue families report a
    // refusal as a negative number, unlike the KDL functions further down, which return 2.
    EXPECT_EQ(Lomo_Create(nullptr), -1);
    void* glue = nullptr;
    ASSERT_EQ(Lomo_Create(&glue), 0);
    ASSERT_NE(glue, nullptr);
    // The variables start at -1, a value different from both expected defaults, so a GetConfig
    // that returned 0 without writing them would be noticed.
    int32_t type = -1, strength = -1;
    ASSERT_EQ(Lomo_GetConfig(glue, &type, &strength), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(strength, 50);

    // Off (type 0) and an unknown type leave the still alone.
    std::vector<uint8_t> px = still_;
    ASSERT_EQ(Lomo_Start(glue), 0);
    EXPECT_EQ(Lomo_Process(glue, px.data(), w, h), 0);
    // The settings may change between Start and Stop, and the next Process uses them. SetConfig
    // itself accepts the unknown type 5 with 0; the refusal comes from Process.
    ASSERT_EQ(Lomo_SetConfig(glue, 5, 60), 0);
    EXPECT_EQ(Lomo_Process(glue, px.data(), w, h), -1);
    // One comparison covers both calls above, since they ran on the same buffer. It also shows
    // that `px` is still the original still, which the real run below needs, because the engine's
    // result is computed from still_.
    EXPECT_EQ(px, still_);

    // Type 3 is the engine's effect 2 (cold), at the strength set.
    ASSERT_EQ(Lomo_SetConfig(glue, 3, 60), 0);
    ASSERT_EQ(Lomo_GetConfig(glue, &type, &strength), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(strength, 60);
    EXPECT_EQ(Lomo_Process(glue, px.data(), w, h), 0);
    EXPECT_EQ(Lomo_Stop(glue), 0);
    const std::vector<uint8_t> expected
        = engine_result(still_, kLomoBufferBytes, [&](MHandle mem, std::vector<uint8_t>& e) {
              MHandle engine = nullptr;
              ASSERT_EQ(KLE_LOMO_Init(mem, &engine), 0);
              // `dst` is a copy of the record, not of the pixels, so both point at the same buffer
              // and the engine works in place, as the glue does on its still.
              OFFSCREEN src = record(e, LOMO_UYVY, w, h), dst = src;
              ASSERT_EQ(
                  KLE_RunLomoEffectImage(mem, engine, &src, &dst, LOMO_EFFECT_COLD, 60, 0, 0), 0);
              KLE_LOMO_Uninit(mem, engine);
          });
    // Guards the comparison that follows. If the engine changed nothing, a glue that did nothing
    // would match it as well.
    EXPECT_NE(expected, still_);
    EXPECT_TRUE(px == expected);

    // ResetConfig is declared with the typed context while the other calls take the untyped
    // handle. The cast relies on the handle from Create being the address of that context.
    ASSERT_EQ(Lomo_ResetConfig(static_cast<Lomo_Context*>(glue)), 0);
    ASSERT_EQ(Lomo_GetConfig(glue, &type, &strength), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(strength, 50);
    EXPECT_EQ(Lomo_Destroy(glue), 0);
}

TEST_F(GlueAcceptance, AntishakingGlueCorrectsTheStillTowardsThePreviewFrame)
{
    ZJX_INSTALLED_SYM(*lib_, Antishaking_Create);
    ZJX_INSTALLED_SYM(*lib_, Antishaking_Destroy);
    ZJX_INSTALLED_SYM(*lib_, Antishaking_Start);
    ZJX_INSTALLED_SYM(*lib_, Antishaking_Stop);
    ZJX_INSTALLED_SYM(*lib_, Antishaking_Process);
    ZJX_INSTALLED_SYM(*lib_, Antishaking_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, Antishaking_GetConfig);
    ZJX_INSTALLED_SYM(*lib_, Antishaking_ResetConfig);
    ASSERT_TRUE(Antishaking_Create && Antishaking_Destroy && Antishaking_Start && Antishaking_Stop
        && Antishaking_Process && Antishaking_SetConfig && Antishaking_GetConfig
        && Antishaking_ResetConfig);
    ZJX_INSTALLED_SYM(*engines_, KSL_InitDeblur);
    ZJX_INSTALLED_SYM(*engines_, KSL_ImageDeblur);
    ZJX_INSTALLED_SYM(*engines_, KSL_UninitDeblur);
    ASSERT_TRUE(KSL_InitDeblur && KSL_ImageDeblur && KSL_UninitDeblur);
    const int w = photo_.w, h = photo_.h;

    // The still at 60 % brightness; the preview frame is the photograph at half size.
    std::vector<uint8_t> dark = still_;
    // In UYVY the bytes run U, Y, V, Y, so the odd offsets are the brightness and the colour stays
    // as it was. The product is computed as int and cannot overflow a byte before the division:
    // 200 becomes 1200 / 10 = 120.
    for (size_t i = 1; i < dark.size(); i += 2)
        dark[i] = uint8_t(dark[i] * 6 / 10);
    const int pw = w / 2, ph = h / 2;
    std::vector<uint8_t> preview(size_t(2) * pw * ph);
    // Copies whole four-byte groups, so the two brightness values stay with the colour they share.
    // Every second group of every second row is taken: preview column 2 of row 1 (bytes 4 to 7 of
    // the row) comes from bytes 8 to 11 of still row 2, which are pixels 4 and 5. The source is
    // the bright still, not the darkened one.
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; x += 2)
            std::memcpy(
                &preview[size_t(y) * 2 * pw + 2 * x], &still_[size_t(2 * y) * 2 * w + 4 * x], 4);

    EXPECT_EQ(Antishaking_Create(nullptr), -1);
    void* glue = nullptr;
    ASSERT_EQ(Antishaking_Create(&glue), 0);
    auto* ctx = static_cast<Antishaking_Context*>(glue);
    int32_t state = -1;
    ASSERT_EQ(Antishaking_GetConfig(glue, &state), 0);
    EXPECT_EQ(state, 0);
    // The context is read directly because GetConfig returns the state alone. Before the first
    // SetConfig both preview sides are -1.
    EXPECT_EQ(ctx->previewWidth, -1);
    EXPECT_EQ(ctx->previewHeight, -1);

    std::vector<uint8_t> px = dark;
    ASSERT_EQ(Antishaking_Start(glue), 0);
    EXPECT_EQ(Antishaking_Process(glue, px.data(), w, h, preview.data()), 0) << "off";
    ASSERT_EQ(Antishaking_SetConfig(glue, pw, ph, 1), 0);
    ASSERT_EQ(Antishaking_GetConfig(glue, &state), 0);
    EXPECT_EQ(state, 1);
    // A missing preview frame is an error only once the correction is switched on. The call leaves
    // the still unchanged, so the same buffer can go into the real run below.
    EXPECT_EQ(Antishaking_Process(glue, px.data(), w, h, nullptr), -1) << "no preview frame";
    EXPECT_EQ(px, dark);
    ASSERT_EQ(Antishaking_Process(glue, px.data(), w, h, preview.data()), 0);
    EXPECT_EQ(Antishaking_Stop(glue), 0);
    const std::vector<uint8_t> expected
        = engine_result(dark, kAntishakingBufferBytes, [&](MHandle mem, std::vector<uint8_t>& e) {
              MHandle engine = nullptr;
              ASSERT_EQ(KSL_InitDeblur(mem, &engine, w, h, KSL_FORMAT_UYVY), 0);
              OFFSCREEN img = record(e, KSL_FORMAT_UYVY, w, h);
              // The reference has its own, smaller size: the engine is initialised for the still's
              // w by h, and the preview's pw by ph reach it through this record. They are the same
              // numbers that SetConfig gave the glue.
              OFFSCREEN ref = record(preview, KSL_FORMAT_UYVY, pw, ph);
              ASSERT_EQ(KSL_ImageDeblur(engine, &img, &ref, nullptr, 0, nullptr), 0);
              KSL_UninitDeblur(&engine);
          });
    EXPECT_NE(expected, dark);
    EXPECT_TRUE(px == expected);

    ASSERT_EQ(Antishaking_ResetConfig(glue), 0);
    ASSERT_EQ(Antishaking_GetConfig(glue, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(Antishaking_Destroy(glue), 0);
}

TEST_F(GlueAcceptance, FaceBeautyGlueCleansTheFacesItIsGiven)
{
    ZJX_INSTALLED_SYM(*lib_, FaceBeauty_Create);
    ZJX_INSTALLED_SYM(*lib_, FaceBeauty_Destroy);
    ZJX_INSTALLED_SYM(*lib_, FaceBeauty_Start);
    ZJX_INSTALLED_SYM(*lib_, FaceBeauty_Stop);
    ZJX_INSTALLED_SYM(*lib_, FaceBeauty_Process);
    ZJX_INSTALLED_SYM(*lib_, FaceBeauty_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, FaceBeauty_GetConfig);
    ZJX_INSTALLED_SYM(*lib_, FaceBeauty_ResetConfig);
    ASSERT_TRUE(FaceBeauty_Create && FaceBeauty_Destroy && FaceBeauty_Start && FaceBeauty_Stop
        && FaceBeauty_Process && FaceBeauty_SetConfig && FaceBeauty_GetConfig
        && FaceBeauty_ResetConfig);
    ZJX_INSTALLED_SYM(*engines_, KFB_Init);
    ZJX_INSTALLED_SYM(*engines_, KFB_UnInit);
    ZJX_INSTALLED_SYM(*engines_, KFB_SetCleanLevel);
    ZJX_INSTALLED_SYM(*engines_, KFB_SetCleanModel);
    ZJX_INSTALLED_SYM(*engines_, KFB_Beautify);
    ASSERT_TRUE(KFB_Init && KFB_UnInit && KFB_SetCleanLevel && KFB_SetCleanModel && KFB_Beautify);
    const int w = photo_.w, h = photo_.h;

    // The face of the astronaut where the still face detection reports it (x, y, width, height).
    FaceArray faces{};
    // The detection result carries the size of the picture it refers to. Here it equals the
    // still's size, so the rectangle's coordinates are already still pixels and the engine call
    // below can use the same numbers.
    faces.imageWidth = w, faces.imageHeight = h;
    faces.faceCount = 1;
    faces.faces[0].x = 176, faces.faces[0].y = 66, faces.faces[0].width = 95,
    faces.faces[0].height = 95;

    EXPECT_EQ(FaceBeauty_Create(nullptr), -1);
    void* glue = nullptr;
    ASSERT_EQ(FaceBeauty_Create(&glue), 0);
    int32_t type = -1, level = -1;
    ASSERT_EQ(FaceBeauty_GetConfig(glue, &type, &level), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(level, 50);

    std::vector<uint8_t> px = still_;
    ASSERT_EQ(FaceBeauty_Start(glue), 0);
    EXPECT_EQ(FaceBeauty_Process(glue, px.data(), w, h, &faces), 0) << "off";
    // As with Lomo, SetConfig stores a type it does not know and returns 0; Process then fails
    // with -1.
    ASSERT_EQ(FaceBeauty_SetConfig(glue, 3, 70), 0);
    EXPECT_EQ(FaceBeauty_Process(glue, px.data(), w, h, &faces), -1) << "unknown type";
    ASSERT_EQ(FaceBeauty_SetConfig(glue, 2, 70), 0);
    // The copy keeps the rectangle in its first entry and changes just the count, so this shows
    // that faceCount decides whether there is work, not what is left in the array.
    FaceArray none = faces;
    none.faceCount = 0;
    EXPECT_EQ(FaceBeauty_Process(glue, px.data(), w, h, &none), 0) << "no faces";
    // Covers the three calls above in one comparison: switched off, unknown type and no faces. The
    // buffer is then still the original for the run that counts.
    EXPECT_EQ(px, still_);
    ASSERT_EQ(FaceBeauty_GetConfig(glue, &type, &level), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(level, 70);
    ASSERT_EQ(FaceBeauty_Process(glue, px.data(), w, h, &faces), 0);
    EXPECT_EQ(FaceBeauty_Stop(glue), 0);
    // Type 2 is the engine's skin masks (model 0x10); the face as left, top, x + width, y + height.
    const std::vector<uint8_t> expected
        = engine_result(still_, kFaceBeautyBufferBytes, [&](MHandle mem, std::vector<uint8_t>& e) {
              MHandle engine = nullptr;
              ASSERT_EQ(KFB_Init(mem, &engine), 0);
              KFB_SetCleanLevel(engine, 70);
              KFB_SetCleanModel(engine, KFB_MODEL_SKIN_MASK);
              // The glue's face is a corner and a size, the engine's rectangle is two corners: 176
              // + 95 = 271 and 66 + 95 = 161, so the engine gets (176, 66, 271, 161).
              fb15Rect rect{176, 66, 176 + 95, 66 + 95};
              // The list refers to the rectangle rather than holding it, so `rect` has to stay
              // alive until KFB_Beautify has returned.
              fb15FaceList list{&rect, 1};
              OFFSCREEN img = record(e, KFB_UYVY, w, h);
              // The same record is passed as source and destination, so the result lands in `e`,
              // which engine_result returns.
              ASSERT_EQ(KFB_Beautify(engine, &img, &list, &img, 0, 0), 0);
              KFB_UnInit(engine);
          });
    EXPECT_NE(expected, still_);
    EXPECT_TRUE(px == expected);

    ASSERT_EQ(FaceBeauty_ResetConfig(static_cast<FaceBeauty_Context*>(glue)), 0);
    ASSERT_EQ(FaceBeauty_GetConfig(glue, &type, &level), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(level, 50);
    EXPECT_EQ(FaceBeauty_Destroy(glue), 0);
}

// Red-eye removal on a drawn face with two flash-red pupils (the imaging tests' face maker):
// the glue's still is the engine's, both eyes repaired.
TEST_F(GlueAcceptance, RedeyeGlueRepairsTheEyesTheEngineRepairs)
{
    // This family is driven without a Start and Stop pair: Process is called straight after Create
    // and SetConfig.
    ZJX_INSTALLED_SYM(*lib_, Redeye_Create);
    ZJX_INSTALLED_SYM(*lib_, Redeye_Destroy);
    ZJX_INSTALLED_SYM(*lib_, Redeye_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, Redeye_GetConfig);
    ZJX_INSTALLED_SYM(*lib_, Redeye_Process);
    ASSERT_TRUE(
        Redeye_Create && Redeye_Destroy && Redeye_SetConfig && Redeye_GetConfig && Redeye_Process);
    ZJX_INSTALLED_SYM(*engines_, KRER_AutoRemove);
    ASSERT_TRUE(KRER_AutoRemove);

    // The fixed seed makes the drawn face the same on every run with the same generator code, so a
    // failure can be repeated.
    std::mt19937 rng(5);
    std::vector<Eye> eyes;
    const UyvyPicture face = Face(rng, 640, 480, true, &eyes);
    ASSERT_EQ(eyes.size(), 2u);

    EXPECT_EQ(Redeye_Create(nullptr), -1);
    void* glue = nullptr;
    ASSERT_EQ(Redeye_Create(&glue), 0);
    int32_t enable = -1;
    ASSERT_EQ(Redeye_GetConfig(glue, &enable), 0);
    EXPECT_EQ(enable, 0);
    UyvyPicture p = face;
    EXPECT_EQ(Redeye_Process(glue, p.bytes.data(), p.w, p.h), 0) << "off";
    // `p` has to be unchanged at this point, because it is processed next and then compared with
    // the engine's result on a separate copy of `face`.
    EXPECT_EQ(p.bytes, face.bytes);
    ASSERT_EQ(Redeye_SetConfig(glue, 1), 0);
    ASSERT_EQ(Redeye_GetConfig(glue, &enable), 0);
    EXPECT_EQ(enable, 1);
    ASSERT_EQ(Redeye_Process(glue, p.bytes.data(), p.w, p.h), 0);
    // A picture the engine refuses (15 columns) fails the still.
    std::vector<uint8_t> narrow(2 * 15 * 20, 128);
    // The grey picture has its own buffer of 2 * 15 * 20 = 600 bytes, so the refused call cannot
    // touch `p`, whose repaired pixels are compared at the end.
    EXPECT_EQ(Redeye_Process(glue, narrow.data(), 15, 20), -1);
    EXPECT_EQ(Redeye_Destroy(glue), 0);

    UyvyPicture q = face;
    std::vector<uint8_t> work(kRedeyeWorkBytes);
    // This engine takes its work memory directly, without a memory manager, so engine_result is
    // not used here. The expected return value 2 matches the two eyes the face maker reported.
    ASSERT_EQ(KRER_AutoRemove(&q.rec, work.data(), MLong(work.size()), nullptr, 0), 2);
    EXPECT_TRUE(p.bytes == q.bytes);
}

// Soft focus: the region of interest from the settings (its default for a new picture size, a
// region text in either form, a region set by numbers scaled to a still of another size) and
// the type's effect class become the engine's two-point region and effect request.
TEST_F(GlueAcceptance, SoftFocusGlueBlursAroundTheRegionOfInterest)
{
    ZJX_INSTALLED_SYM(*lib_, SoftFocus_Create);
    ZJX_INSTALLED_SYM(*lib_, SoftFocus_Destroy);
    ZJX_INSTALLED_SYM(*lib_, SoftFocus_Start);
    ZJX_INSTALLED_SYM(*lib_, SoftFocus_Stop);
    ZJX_INSTALLED_SYM(*lib_, SoftFocus_Process);
    ZJX_INSTALLED_SYM(*lib_, SoftFocus_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, SoftFocus_SetRoi);
    ZJX_INSTALLED_SYM(*lib_, SoftFocus_SetRoiS);
    ZJX_INSTALLED_SYM(*lib_, SoftFocus_GetConfig);
    ZJX_INSTALLED_SYM(*lib_, SoftFocus_ResetConfig);
    ASSERT_TRUE(SoftFocus_Create && SoftFocus_Destroy && SoftFocus_Start && SoftFocus_Stop
        && SoftFocus_Process && SoftFocus_SetConfig && SoftFocus_SetRoi && SoftFocus_SetRoiS
        && SoftFocus_GetConfig && SoftFocus_ResetConfig);
    ZJX_INSTALLED_SYM(*engines_, KSF_InitSoftFocus);
    ZJX_INSTALLED_SYM(*engines_, KSF_SetBackgroundEffect);
    ZJX_INSTALLED_SYM(*engines_, KSF_ImageSoftFocus);
    ZJX_INSTALLED_SYM(*engines_, KSF_UninitSoftFocus);
    ASSERT_TRUE(
        KSF_InitSoftFocus && KSF_SetBackgroundEffect && KSF_ImageSoftFocus && KSF_UninitSoftFocus);
    const int w = photo_.w, h = photo_.h;

    EXPECT_EQ(SoftFocus_Create(nullptr), -1);
    void* glue = nullptr;
    ASSERT_EQ(SoftFocus_Create(&glue), 0);
    auto* ctx = static_cast<SoftFocus_Context*>(glue);
    // Reads the context anew at each call, so it shows the region as the latest setting left it.
    // No getter used here returns the region.
    auto region = [&] { return std::vector<int32_t>{ctx->x0, ctx->y0, ctx->x1, ctx->y1}; };
    int32_t type = -1, intensity = -1;
    ASSERT_EQ(SoftFocus_GetConfig(glue, &type, &intensity), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(intensity, 50);
    EXPECT_EQ(region(), std::vector<int32_t>({-1, -1, -1, -1}));

    // A new picture size sets the default region: the centre and 7/10 of both sides.
    ASSERT_EQ(SoftFocus_SetConfig(glue, 1000, 800, 1, 40), 0);
    // Worked out for 1000 by 800: the centre is 500, 400, and 7/10 of the sides are 700 and 560.
    EXPECT_EQ(region(), std::vector<int32_t>({500, 400, 700, 560}));
    ASSERT_EQ(SoftFocus_GetConfig(glue, &type, &intensity), 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(intensity, 40);
    // Region texts: four numbers, or x0,y0 x1,y1 rounded to the nearest; errors keep the region.
    EXPECT_EQ(SoftFocus_SetRoiS(glue, "10 20 30 40"), 0);
    EXPECT_EQ(region(), std::vector<int32_t>({10, 20, 30, 40}));
    EXPECT_EQ(SoftFocus_SetRoiS(glue, "100.4,120.5 180,200"), 1) << "a point is no digit";
    EXPECT_EQ(SoftFocus_SetRoiS(glue, "100,120 180,200"), 0);
    EXPECT_EQ(region(), std::vector<int32_t>({100, 120, 180, 200}));
    EXPECT_EQ(SoftFocus_SetRoiS(glue, "1 2 3"), 1);
    EXPECT_EQ(SoftFocus_SetRoiS(glue, "100 120,180 200"), 1);
    EXPECT_EQ(SoftFocus_SetRoiS(glue, "0,5 6,7"), 1) << "a value below 1";
    EXPECT_EQ(SoftFocus_SetRoiS(glue, "x"), 1);
    // One check for the four refused texts above: the region is still the one from the last
    // accepted text, so a text is taken whole or not at all.
    EXPECT_EQ(region(), std::vector<int32_t>({100, 120, 180, 200}));
    // An empty text is not an error. It sets all four numbers to 0, although a written 0 is
    // refused above as a value below 1.
    EXPECT_EQ(SoftFocus_SetRoiS(glue, ""), 0);
    EXPECT_EQ(region(), std::vector<int32_t>({0, 0, 0, 0}));
    // The subject of the photograph at twice its size: the glue scales it to the still.
    ASSERT_EQ(SoftFocus_SetRoi(glue, 512, 400, 712, 400), 0);
    // A changed picture size discards the region set one line earlier and puts the default in its
    // place: the centre 512 and 1024 * 7 / 10 = 716, with the fraction dropped. A caller therefore
    // has to set the size first and its own region afterwards, as the next SetRoi does.
    ASSERT_EQ(SoftFocus_SetConfig(glue, 1024, 1024, 1, 40), 0);
    EXPECT_EQ(region(), std::vector<int32_t>({512, 512, 716, 716})) << "a new size: the default";
    ASSERT_EQ(SoftFocus_SetRoi(glue, 512, 400, 712, 400), 0);

    std::vector<uint8_t> px = still_;
    ASSERT_EQ(SoftFocus_Start(glue), 0);
    // The size is the same as before, so this call and the one that switches the effect on again
    // keep the region. The comparison with the engine below depends on that, as it uses the region
    // from SetRoi.
    ASSERT_EQ(SoftFocus_SetConfig(glue, 1024, 1024, 0, 40), 0);
    EXPECT_EQ(SoftFocus_Process(glue, px.data(), w, h), 0) << "off";
    EXPECT_EQ(px, still_);
    ASSERT_EQ(SoftFocus_SetConfig(glue, 1024, 1024, 1, 40), 0);
    ASSERT_EQ(SoftFocus_Process(glue, px.data(), w, h), 0);
    EXPECT_EQ(SoftFocus_Stop(glue), 0);
    const std::vector<uint8_t> expected
        = engine_result(still_, kSoftFocusBufferBytes, [&](MHandle mem, std::vector<uint8_t>& e) {
              // The region is a chain of two points, the centre linking to the rim. Both are the
              // configured points scaled from 1024 to the 512 pixels of the still: 512 becomes
              // 256, 712 becomes 356 and 400 becomes 200. `rim` must outlive the engine call,
              // since the centre holds its address.
              MPOINTARRAY rim{nullptr, 356, 200};
              KSFREGION roi{};
              roi.lType = 2;
              roi.u.stPoints = MPOINTARRAY{&rim, 256, 200};
              MHandle engine = nullptr;
              ASSERT_EQ(KSF_InitSoftFocus(mem, w, h, KSF_FORMAT_UYVY, nullptr, &roi, &engine), 0);
              // The 40 is the intensity given to SoftFocus_SetConfig; the glue has to hand it on
              // unscaled for the two stills to match.
              KSFEFFECT effect{KSF_EFFECT_BLUR, 40, 1};
              MLong overlap = 0;
              ASSERT_EQ(KSF_SetBackgroundEffect(engine, &effect, &overlap), 0);
              // This engine has its own picture record with other field names, so record() cannot
              // be used. The layout is the same: packed UYVY rows of 2 * w bytes, processed in
              // place because no destination is passed.
              KSF_OFFSCREEN img{};
              img.lWidth = w, img.lHeight = h, img.u32PixelArrayFormat = KSF_FORMAT_UYVY;
              img.pixelArray.chunky.lLineBytes = 2 * w;
              img.pixelArray.chunky.pPixel = e.data();
              ASSERT_EQ(KSF_ImageSoftFocus(engine, &img, nullptr, 0, 0), 0);
              KSF_UninitSoftFocus(&engine);
          });
    EXPECT_NE(expected, still_);
    EXPECT_TRUE(px == expected);

    // A configured size of 0 cannot be scaled from: -2.
    ctx->width = 0;
    // Also shows that a glue can be started again after Stop. The failure is -2, which sets it
    // apart from the -1 used for other refusals.
    ASSERT_EQ(SoftFocus_Start(glue), 0);
    EXPECT_EQ(SoftFocus_Process(glue, px.data(), w, h), -2);
    EXPECT_EQ(SoftFocus_Stop(glue), 0);
    ASSERT_EQ(SoftFocus_ResetConfig(ctx), 0);
    EXPECT_EQ(region(), std::vector<int32_t>({-1, -1, -1, -1}));
    EXPECT_EQ(SoftFocus_Destroy(glue), 0);
}

// Dynamic lighting: the glue's defaults are the engine's default parameters; a dark still comes
// out with its shadows lifted, byte for byte as the engine's still path gives it (handle for the
// still's size and format 4, the context's parameters, in place); the scene the engine measured
// (its low and high percentiles and mean) is the one worked out here from the sampling rule;
// brightness 0 leaves the still alone; the refusals and the reset are as given.
TEST_F(GlueAcceptance, DynamicLightingGlueLiftsTheShadowsOfADarkStill)
{
    ZJX_INSTALLED_SYM(*lib_, DynamicLighting_Create);
    ZJX_INSTALLED_SYM(*lib_, DynamicLighting_Destroy);
    ZJX_INSTALLED_SYM(*lib_, DynamicLighting_Start);
    ZJX_INSTALLED_SYM(*lib_, DynamicLighting_Stop);
    ZJX_INSTALLED_SYM(*lib_, DynamicLighting_Process);
    ZJX_INSTALLED_SYM(*lib_, DynamicLighting_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, DynamicLighting_GetConfig);
    ZJX_INSTALLED_SYM(*lib_, DynamicLighting_ResetConfig);
    // The KDL engine functions are exported by the glue library itself, so they are looked up in
    // lib_ and not in engines_. The arena they get below still comes from the imaging library's
    // memory manager.
    ZJX_INSTALLED_SYM(*lib_, KDL_GetDynamiclightVersion);
    ZJX_INSTALLED_SYM(*lib_, KDL_GetDefaultParam);
    ZJX_INSTALLED_SYM(*lib_, KDL_GetVideoDefaultParam);
    ZJX_INSTALLED_SYM(*lib_, KDL_InitDynamiclight);
    ZJX_INSTALLED_SYM(*lib_, KDL_UninitDynamiclight);
    ZJX_INSTALLED_SYM(*lib_, KDL_ResetDynamiclight);
    ZJX_INSTALLED_SYM(*lib_, KDL_ImageDynamiclight);
    ASSERT_TRUE(DynamicLighting_Create && DynamicLighting_Destroy && DynamicLighting_Start
        && DynamicLighting_Stop && DynamicLighting_Process && DynamicLighting_SetConfig
        && DynamicLighting_GetConfig && DynamicLighting_ResetConfig && KDL_GetDynamiclightVersion
        && KDL_GetDefaultParam && KDL_GetVideoDefaultParam && KDL_InitDynamiclight
        && KDL_UninitDynamiclight && KDL_ResetDynamiclight && KDL_ImageDynamiclight);
    const int w = photo_.w, h = photo_.h;

    KDL_Version version{};
    // The function returns the pointer it was given after filling the record, and null for null.
    EXPECT_EQ(KDL_GetDynamiclightVersion(&version), &version);
    EXPECT_NE(version.version, nullptr);
    EXPECT_EQ(KDL_GetDynamiclightVersion(nullptr), nullptr);
    KDL_Param defaults{};
    EXPECT_EQ(KDL_GetDefaultParam(nullptr), 2);
    ASSERT_EQ(KDL_GetDefaultParam(&defaults), 0);
    EXPECT_EQ(std::vector<MLong>({defaults.brightness, defaults.sharpness, defaults.saturation,
                  defaults.contrast, defaults.sceneThreshold, defaults.reserved0}),
        std::vector<MLong>({60, 75, 32, 0, 128, 0}));
    KDL_VideoParam video{};
    // Both fields are set to 9 first so that the zeros expected below must have been written by
    // the call. The zero-initialised record would otherwise satisfy the check without it.
    video.tempFilter = video.autoContrast = 9;
    EXPECT_EQ(KDL_GetVideoDefaultParam(nullptr), 2);
    ASSERT_EQ(KDL_GetVideoDefaultParam(&video), 0);
    EXPECT_EQ(video.base.brightness, 60);
    EXPECT_EQ(video.tempFilter, 0);
    EXPECT_EQ(video.autoContrast, 0);

    EXPECT_EQ(DynamicLighting_Create(nullptr), -1);
    void* glue = nullptr;
    ASSERT_EQ(DynamicLighting_Create(&glue), 0);
    int32_t v[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(DynamicLighting_GetConfig(glue, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    // The first value is the on/off state, 0 for off. The other five are brightness, sharpness,
    // saturation, contrast and scene threshold, equal to the engine's defaults checked above.
    EXPECT_EQ(std::vector<int32_t>(v, v + 6), std::vector<int32_t>({0, 60, 75, 32, 0, 128}));

    // The photograph at 40 % brightness.
    std::vector<uint8_t> dark = still_;
    for (size_t i = 1; i < dark.size(); i += 2)
        dark[i] = uint8_t(dark[i] * 4 / 10);
    std::vector<uint8_t> px = dark;
    ASSERT_EQ(DynamicLighting_Start(glue), 0);
    EXPECT_EQ(DynamicLighting_Process(glue, px.data(), w, h), 0) << "off";
    EXPECT_EQ(px, dark);
    ASSERT_EQ(DynamicLighting_SetConfig(glue, 1, 60, 75, 32, 0, 128), 0);
    // The refused call gets its own copy, so `px` is sure to hold the dark still when the real run
    // starts. With a 512 pixel wide photograph the width tried is 511.
    std::vector<uint8_t> odd = dark;
    EXPECT_EQ(DynamicLighting_Process(glue, odd.data(), w - 1, h), -1) << "an odd width";
    ASSERT_EQ(DynamicLighting_Process(glue, px.data(), w, h), 0);
    EXPECT_EQ(DynamicLighting_Stop(glue), 0);

    KDL_Engine* measured = nullptr;
    const std::vector<uint8_t> expected = engine_result(
        dark, kDynamicLightingBufferBytes, [&](MHandle mem, std::vector<uint8_t>& e) {
            KDL_Engine* engine = nullptr;
            // Refused sizes and formats return 2 and leave the handle null, so there is nothing to
            // release after them. The BGR24 case has a valid size, so it is the format alone that
            // is refused.
            EXPECT_EQ(KDL_InitDynamiclight(mem, &engine, w - 1, h, KDL_FORMAT_UYVY), 2);
            EXPECT_EQ(KDL_InitDynamiclight(mem, &engine, w, h, KDL_FORMAT_BGR24), 2);
            EXPECT_EQ(engine, nullptr);
            ASSERT_EQ(KDL_InitDynamiclight(mem, &engine, w, h, KDL_FORMAT_UYVY), 0);
            ASSERT_NE(engine, nullptr);
            // The glue passes the settings of its context, which are the same numbers as these
            // defaults. They must be in place before the picture is processed, since the image
            // call reads them from the engine.
            engine->param.base = defaults;
            OFFSCREEN img = record(e, KDL_FORMAT_UYVY, w, h);
            EXPECT_EQ(KDL_ImageDynamiclight(mem, nullptr, engine, nullptr), 2);
            ASSERT_EQ(KDL_ImageDynamiclight(mem, &img, engine, nullptr), 0);
            measured = engine;
            // The engine lives in the arena, which is gone when engine_result returns. The static
            // copy survives the callback, so the measured scene can be checked at the end of the
            // test. It has to be taken before the reset and the second picture below change the
            // engine.
            static KDL_Engine copy;
            copy = *engine;
            measured = &copy;
            EXPECT_EQ(KDL_ResetDynamiclight(nullptr), 2);
            ASSERT_EQ(KDL_ResetDynamiclight(engine), 0);
            // Reset puts the kept level, gain key and contrast back to their "nothing kept"
            // values, but the measured mean remains, as the comparison with the copy shows.
            EXPECT_EQ(engine->keptLevel, -128);
            EXPECT_EQ(engine->gainKey, -1);
            EXPECT_EQ(engine->keptContrast, -128);
            EXPECT_EQ(engine->prevMean, copy.prevMean) << "the scene stays";
            // Brightness 0: the still is measured and left as it was.
            std::vector<uint8_t> same = dark;
            OFFSCREEN s = record(same, KDL_FORMAT_UYVY, w, h);
            engine->param.base.brightness = 0;
            ASSERT_EQ(KDL_ImageDynamiclight(mem, &s, engine, nullptr), 0);
            EXPECT_EQ(same, dark);
            // Uninit takes the address of the handle and sets it to null. A second call with the
            // null handle is accepted and returns 0, so releasing twice through the same variable
            // does no harm.
            EXPECT_EQ(KDL_UninitDynamiclight(mem, &engine), 0);
            EXPECT_EQ(engine, nullptr);
            EXPECT_EQ(KDL_UninitDynamiclight(mem, &engine), 0);
        });
    EXPECT_TRUE(px == expected);

    // Shadows lifted: the pixels darkest in the dark still come out brighter on average.
    double before = 0, after = 0;
    long n = 0;
    // Looks at brightness bytes below 40 in the dark still, which were below 100 in the
    // photograph: 99 * 4 / 10 = 39, while 100 gives 40 and is left out.
    for (size_t i = 1; i < dark.size(); i += 2)
        if (dark[i] < 40)
            before += dark[i], after += px[i], ++n;
    // Requires enough dark pixels for the average to mean something, and keeps the divisions by
    // `n` in the message away from zero.
    ASSERT_GT(n, 1000);
    // Both sums run over the same pixels, so comparing sums is the same as comparing averages: the
    // shadows have to come out more than half as bright again.
    EXPECT_GT(after, 1.5 * before) << before / n << " -> " << after / n;

    // The scene by the sampling rule: every 4th row, groups of 4 pixels, bin = sum >> 2; the
    // histogram smoothed 1-2-1; mean and the 0.5 and 99.5 per cent points.
    std::vector<long> raw(256, 0), sm(256, 0);
    // For a still of 512 by 512 this gives 128 rows of 128 groups, 16384 samples. Columns left
    // over when the width is not a multiple of 4 are not sampled.
    for (int y = 0; y < h; y += 4)
        for (int g = 0; g < w / 4; ++g) {
            const uint8_t* q = &dark[size_t(y) * 2 * w + size_t(8) * g];
            // The four odd offsets are the brightness of four neighbouring pixels. Their sum is at
            // most 4 * 255 = 1020, and 1020 >> 2 = 255, so the index stays within the 256 bins.
            ++raw[size_t((q[1] + q[3] + q[5] + q[7]) >> 2)];
        }
    // The end bins have a neighbour on one side only, so they are carried over unsmoothed.
    sm[0] = raw[0], sm[255] = raw[255];
    for (int i = 1; i < 255; ++i)
        sm[size_t(i)] = (raw[size_t(i - 1)] + 2 * raw[size_t(i)] + raw[size_t(i + 1)] + 2) >> 2;
    long T = 0, weighted = 0;
    // The total is taken from the smoothed bins, not from the number of samples, because the
    // rounding can change it. Bins of 0, 2, 0 become 1, 1, 1: a total of 3 from 2 samples.
    for (int i = 0; i < 256; ++i)
        T += sm[size_t(i)], weighted += sm[size_t(i)] * i;
    // Half a per cent of the total, rounded to the nearest. For a total of 16384 it is (81920 +
    // 500) / 1000 = 82. The 99.5 per cent point uses the same number, counted down from the bright
    // end.
    const long low_t = (5 * T + 500) / 1000, high_t = (5 * T + 500) / 1000;
    int low = 255, high = 0;
    for (long c = 0, i = 0; i < 256; ++i)
        if ((c += sm[size_t(i)]) > low_t) {
            low = int(i);
            break;
        }
    for (long c = 0, i = 255; i >= 0; --i)
        if ((c += sm[size_t(i)]) > high_t) {
            high = int(i);
            break;
        }
    // `measured` is still null if an ASSERT ended the callback before the copy was made, so this
    // has to stop the test before the fields are read.
    ASSERT_NE(measured, nullptr);
    // The mean bin is rounded to the nearest by adding 0.5 before the fraction is cut off: 41.5
    // gives 42, 41.4 gives 41.
    EXPECT_EQ(measured->prevMean, MLong(double(weighted) / double(T) + 0.5));
    EXPECT_EQ(measured->prevLow, low);
    EXPECT_EQ(measured->prevHigh, high);

    // None of these numbers equals its default, so the check after the reset can succeed only if
    // every setting was put back.
    ASSERT_EQ(DynamicLighting_SetConfig(glue, 1, 1, 2, 3, 4, 5), 0);
    ASSERT_EQ(DynamicLighting_ResetConfig(glue), 0);
    ASSERT_EQ(DynamicLighting_GetConfig(glue, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    EXPECT_EQ(std::vector<int32_t>(v, v + 6), std::vector<int32_t>({0, 60, 75, 32, 0, 128}));
    EXPECT_EQ(DynamicLighting_Destroy(glue), 0);
}

// The funny-face glue on the astronaut's face: off, no faces and an intensity of 0 leave the
// still alone; an effect number the warp does not know fails the still untouched; effect 1
// distorts the face in place and nothing beyond a face's size around it.
TEST_F(GlueAcceptance, FaceFunGlueDistortsTheFaceAndNothingElse)
{
    ZJX_INSTALLED_SYM(*lib_, FaceFun_Create);
    ZJX_INSTALLED_SYM(*lib_, FaceFun_Destroy);
    ZJX_INSTALLED_SYM(*lib_, FaceFun_Start);
    ZJX_INSTALLED_SYM(*lib_, FaceFun_Stop);
    ZJX_INSTALLED_SYM(*lib_, FaceFun_Process);
    ZJX_INSTALLED_SYM(*lib_, FaceFun_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, FaceFun_GetConfig);
    ZJX_INSTALLED_SYM(*lib_, FaceFun_ResetConfig);
    ASSERT_TRUE(FaceFun_Create && FaceFun_Destroy && FaceFun_Start && FaceFun_Stop
        && FaceFun_Process && FaceFun_SetConfig && FaceFun_GetConfig && FaceFun_ResetConfig);
    const int w = photo_.w, h = photo_.h;
    FaceArray faces{};
    faces.imageWidth = w, faces.imageHeight = h;
    faces.faceCount = 1;
    faces.faces[0].x = 176, faces.faces[0].y = 66, faces.faces[0].width = 95,
    faces.faces[0].height = 95;
    FaceArray none = faces;
    none.faceCount = 0;

    EXPECT_EQ(FaceFun_Create(nullptr), -1);
    void* glue = nullptr;
    ASSERT_EQ(FaceFun_Create(&glue), 0);
    int32_t type = -1, intensity = -1;
    ASSERT_EQ(FaceFun_GetConfig(glue, &type, &intensity), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(intensity, 50);

    std::vector<uint8_t> px = still_;
    ASSERT_EQ(FaceFun_Start(glue), 0);
    EXPECT_EQ(FaceFun_Process(glue, px.data(), w, h, &faces), 0) << "off";
    ASSERT_EQ(FaceFun_SetConfig(glue, 1, 0), 0);
    EXPECT_EQ(FaceFun_Process(glue, px.data(), w, h, &faces), 0) << "intensity 0";
    // The type stays 1 and the intensity goes from 0 to 60, so the next call is left alone because
    // of the face count and nothing else.
    ASSERT_EQ(FaceFun_SetConfig(glue, 1, 60), 0);
    EXPECT_EQ(FaceFun_Process(glue, px.data(), w, h, &none), 0) << "no faces";
    // The still must be untouched after all three calls, as the count of changed pixels below
    // compares the same buffer with still_.
    EXPECT_EQ(px, still_);
    ASSERT_EQ(FaceFun_GetConfig(glue, &type, &intensity), 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(intensity, 60);
    ASSERT_EQ(FaceFun_Process(glue, px.data(), w, h, &faces), 0);
    int inside = 0, far = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            // Compares one four-byte group, that is two pixels sharing their colour, so `inside`
            // and `far` count pairs of pixels rather than single ones.
            const size_t i = size_t(y) * 2 * w + 2 * x;
            const bool changed = std::memcmp(&px[i], &still_[i], 4) != 0;
            if (x >= 176 && x < 176 + 95 && y >= 66 && y < 66 + 95)
                inside += changed;
            else if (x < 176 - 95 || x >= 176 + 2 * 95 || y < 66 - 95 || y >= 66 + 2 * 95)
                far += changed;
        }
    // The face holds about 95 * 95 / 2 = 4512 pairs, and a twentieth of that is 225, so roughly 5
    // per cent of the face has to change. The exact result of the warp is not fixed by this test.
    EXPECT_GT(inside, 95 * 95 / 2 / 20) << "the face is distorted";
    EXPECT_EQ(far, 0);
    // `px` is already distorted, so the unknown effect gets a new copy of the still. As in the
    // other families, SetConfig accepts the number and Process refuses it.
    std::vector<uint8_t> again = still_;
    ASSERT_EQ(FaceFun_SetConfig(glue, 99, 60), 0);
    EXPECT_EQ(FaceFun_Process(glue, again.data(), w, h, &faces), -1) << "no effect 99";
    EXPECT_EQ(FaceFun_Stop(glue), 0);

    ASSERT_EQ(FaceFun_ResetConfig(glue), 0);
    ASSERT_EQ(FaceFun_GetConfig(glue, &type, &intensity), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(intensity, 50);
    EXPECT_EQ(FaceFun_Destroy(glue), 0);
}

// The video entry of dynamic lighting on a frame of the photograph: with the temporal filter
// asked for, the filter is made for the frame and, its history empty, passes the first frame
// unchanged, so the frame comes out as the still path gives it; without a parameter record the
// video defaults come back and the filter goes.
TEST_F(GlueAcceptance, VideoDynamicLightingFiltersThenEnhancesTheFrame)
{
    ZJX_INSTALLED_SYM(*lib_, KDL_GetVideoDefaultParam);
    ZJX_INSTALLED_SYM(*lib_, KDL_InitDynamiclight);
    ZJX_INSTALLED_SYM(*lib_, KDL_UninitDynamiclight);
    ZJX_INSTALLED_SYM(*lib_, KDL_ImageDynamiclight);
    ZJX_INSTALLED_SYM(*lib_, KDL_VideoDynamiclight);
    ASSERT_TRUE(KDL_GetVideoDefaultParam && KDL_InitDynamiclight && KDL_UninitDynamiclight
        && KDL_ImageDynamiclight && KDL_VideoDynamiclight);
    const int w = photo_.w, h = photo_.h;
    std::vector<uint8_t> dark = still_;
    for (size_t i = 1; i < dark.size(); i += 2)
        dark[i] = uint8_t(dark[i] * 4 / 10);
    KDL_VideoParam video{};
    ASSERT_EQ(KDL_GetVideoDefaultParam(&video), 0);

    const std::vector<uint8_t> still_path = engine_result(
        dark, kDynamicLightingBufferBytes, [&](MHandle mem, std::vector<uint8_t>& e) {
            KDL_Engine* engine = nullptr;
            ASSERT_EQ(KDL_InitDynamiclight(mem, &engine, w, h, KDL_FORMAT_UYVY), 0);
            // The whole parameter record is assigned, video fields included, so both paths run
            // with the same settings. The temporal filter is off in these defaults.
            engine->param = video;
            OFFSCREEN img = record(e, KDL_FORMAT_UYVY, w, h);
            ASSERT_EQ(KDL_ImageDynamiclight(mem, &img, engine, nullptr), 0);
            KDL_UninitDynamiclight(mem, &engine);
        });
    // This arena is larger by 8 bytes per pixel plus 65536, which is 2162688 bytes for 512 by 512,
    // as this run also creates a temporal filter. The cast makes the product a size_t before it is
    // multiplied by the height.
    const std::vector<uint8_t> video_path
        = engine_result(dark, kDynamicLightingBufferBytes + 8 * size_t(w) * h + 65536,
            [&](MHandle mem, std::vector<uint8_t>& e) {
                KDL_Engine* engine = nullptr;
                ASSERT_EQ(KDL_InitDynamiclight(mem, &engine, w, h, KDL_FORMAT_UYVY), 0);
                OFFSCREEN img = record(e, KDL_FORMAT_UYVY, w, h);
                // A missing engine and a missing picture are both refused with 2. They are tried
                // before the real call, on the same picture, so a refusal that altered the pixels
                // would show up in the final comparison.
                EXPECT_EQ(KDL_VideoDynamiclight(mem, nullptr, &img, nullptr, &video), 2);
                EXPECT_EQ(KDL_VideoDynamiclight(mem, engine, nullptr, nullptr, &video), 2);
                // The copy leaves `video` at its defaults; asking for the filter is the one
                // difference from the still path's settings.
                KDL_VideoParam filtered = video;
                filtered.tempFilter = 1;
                ASSERT_EQ(KDL_VideoDynamiclight(mem, engine, &img, nullptr, &filtered), 0);
                EXPECT_NE(engine->tempFilter, nullptr);
                // The engine keeps the settings passed with the frame, so they stay in force after
                // the call and not just during it.
                EXPECT_EQ(engine->param.tempFilter, 1);
                std::vector<uint8_t> again = dark;
                OFFSCREEN second = record(again, KDL_FORMAT_UYVY, w, h);
                // The second frame has its own buffer, so `e` keeps the result of the first, which
                // is the one compared with the still path. This call is checked for the engine's
                // state, not for its pixels.
                ASSERT_EQ(KDL_VideoDynamiclight(mem, engine, &second, nullptr, nullptr), 0);
                EXPECT_EQ(engine->tempFilter, nullptr);
                EXPECT_EQ(engine->param.tempFilter, 0);
                EXPECT_EQ(engine->param.base.brightness, 60);
                KDL_UninitDynamiclight(mem, &engine);
            });
    // As in the other tests, the reference has to differ from its input; otherwise two paths that
    // both did nothing would pass.
    EXPECT_NE(still_path, dark);
    EXPECT_TRUE(video_path == still_path);
}

} // namespace
