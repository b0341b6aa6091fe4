// The face beautifier through the facade, as the HAL drives it: "face-beauty" switches still
// face detection on and picks the mask kind, "face-beauty-level" the strength; the astronaut
// photograph of python3-skimage (with luminance noise) gets its face smoothed at each level,
// nothing else changes, and the glue's log lines and refusals.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CameraAlgo.h"
#include "CameraAlgoEffects.h"
#include "face_beauty_glue.h"
#include "fb_photo.h"
#include "zjx/testing/log_capture.h"

using namespace android;
using fbtest::SameChroma;
using fbtest::Uyvy;

namespace {

// The photograph with luminance noise of sigma 5, the picture the beautifier should clean.
Uyvy NoisyAstronaut()
{
    Uyvy p = fbtest::LoadUyvy("astronaut");
    std::mt19937 rng(17);
    std::normal_distribution<double> n(0, 5);
    for (size_t i = 1; i < p.bytes.size(); i += 2)
        p.bytes[i] = uint8_t(std::clamp(p.bytes[i] + n(rng), 0.0, 255.0));
    return p;
}

// Mean absolute luminance change over a rectangle.
double Change(const Uyvy& a, const Uyvy& b, int x0, int y0, int x1, int y1)
{
    double s = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            s += std::abs(a.Y(x, y) - b.Y(x, y));
    return s / ((x1 - x0) * (y1 - y0));
}

} // namespace

TEST(FaceBeautyHalTest, StillFacesAreSmoothedAtEachLevelAndTheKeysGateIt)
{
    const Uyvy photo = NoisyAstronaut();
    ASSERT_GT(photo.w, 0) << "needs " << fbtest::PhotoPath("astronaut") << " from python3-skimage";
    CameraAlgo algo;
    CameraAlgoBase& a = algo;
    CameraParameters fresh;
    ASSERT_EQ(a.getParameters(fresh), 0);
    EXPECT_EQ(fresh.getInt("face-beauty"), 0);
    EXPECT_EQ(fresh.getInt("face-beauty-level"), 50);

    struct Case {
        const char* what;
        int type, level; // -1: key absent
        bool smoothed;
    } cases[] = {
        {"off by default", -1, -1, false},
        {"type 1 at the default level", 1, -1, true},
        {"level 20", -1, 20, true},
        {"level 100", -1, 100, true},
        {"type 2, skin masks", 2, 60, true},
        {"type 3 is refused", 3, -1, false},
        {"level 0 keeps it off", 1, 0, false},
        {"absent keys keep it off", -1, -1, false},
    };
    double level20 = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zjx::testing::LogCapture log;
        CameraParameters p;
        p.setPreviewSize(photo.w, photo.h);
        p.setPictureSize(photo.w, photo.h);
        if (c.type >= 0)
            p.set("face-beauty", c.type);
        if (c.level >= 0)
            p.set("face-beauty-level", c.level);
        ASSERT_EQ(a.setParameters(p), 0);
        Uyvy still = photo;
        ASSERT_EQ(a.detectStill(still.bytes.data(), still.w, still.h), 0);
        ASSERT_EQ(a.processStill(still.bytes.data(), still.w, still.h), 0);
        EXPECT_TRUE(SameChroma(still, photo));
        const double face = Change(still, photo, 200, 95, 250, 145);
        if (!c.smoothed) {
            EXPECT_EQ(still.bytes, photo.bytes);
            continue;
        }
        EXPECT_TRUE(log.contains("Populate 0 of 1 faces."));
        EXPECT_GT(face, 0.25) << "the face's luminance is smoothed"; // measured 0.35 to 0.6
        EXPECT_EQ(Change(still, photo, 0, 300, 512, 512), 0.0) << "far from the face";
        if (std::string(c.what) == "level 100")
            EXPECT_GT(face, level20) << "a higher level changes the face more";
        if (std::string(c.what) == "level 20")
            level20 = face;
    }
}

TEST(FaceBeautyHalTest, GlueBuildsRectanglesAndSkipsStillsWithoutFaces)
{
    void* ctx = nullptr;
    ASSERT_EQ(FaceBeauty_Create(&ctx), 0);
    EXPECT_EQ(FaceBeauty_Create(nullptr), -1);
    int32_t type = -1, level = -1;
    ASSERT_EQ(FaceBeauty_GetConfig(ctx, &type, &level), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(level, 50);
    Uyvy still;
    still.w = 160;
    still.h = 200;
    still.bytes.resize(size_t(2) * still.w * still.h);
    for (size_t i = 0; i < still.bytes.size(); ++i) // bluish grey: U 150 above V 110, no skin
        still.bytes[i] = i % 4 == 0 ? 150 : (i % 4 == 2 ? 110 : 128);
    const std::vector<uint8_t> before = still.bytes;
    FaceArray faces{};
    faces.faceCount = 1;
    faces.faces[0].x = 10;
    faces.faces[0].y = 20;
    faces.faces[0].width = 100;
    faces.faces[0].height = 120;
    {
        zjx::testing::LogCapture log;
        ASSERT_EQ(FaceBeauty_Process(ctx, still.bytes.data(), 160, 200, &faces), 0);
        EXPECT_TRUE(log.contains("lev 0 FaceBeauty effect disabled."));
    }
    ASSERT_EQ(FaceBeauty_SetConfig(ctx, 1, 50), 0);
    ASSERT_EQ(FaceBeauty_Start(ctx), 0);
    {
        zjx::testing::LogCapture log;
        // The face has no skin colour: the engine refuses it.
        EXPECT_EQ(FaceBeauty_Process(ctx, still.bytes.data(), 160, 200, &faces), -1);
        EXPECT_TRUE(log.contains("lev 0 FaceBeauty_Process() 160x200 nType:1 nLevel:50"));
        EXPECT_TRUE(log.contains("lev 0 Populate 0 of 1 faces. [10 - 110][20 - 140]"));
        EXPECT_TRUE(log.contains("in KFB_Beautify()"));
    }
    {
        zjx::testing::LogCapture log;
        faces.faceCount = 0;
        EXPECT_EQ(FaceBeauty_Process(ctx, still.bytes.data(), 160, 200, &faces), 0);
        EXPECT_TRUE(log.contains("lev 0 Have not faces to FaceBeauty."));
    }
    faces.faceCount = 1;
    ASSERT_EQ(FaceBeauty_SetConfig(ctx, 3, 50), 0);
    EXPECT_EQ(FaceBeauty_Process(ctx, still.bytes.data(), 160, 200, &faces), -1);
    EXPECT_EQ(still.bytes, before);
    ASSERT_EQ(FaceBeauty_Stop(ctx), 0);
    EXPECT_EQ(static_cast<FaceBeauty_Context*>(ctx)->arena, nullptr);
    ASSERT_EQ(FaceBeauty_Destroy(ctx), 0);
}
