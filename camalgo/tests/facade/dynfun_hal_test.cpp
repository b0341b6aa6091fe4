// Dynamic lighting and the funny face through the facade, as the HAL drives it: the keys and
// their mapping, stills of python3-skimage's photographs brightened in their shadows, preview
// frames left alone, faces that still face detection found distorted around them, and the glue
// on generated frames with no face, several faces, faces at the border and odd sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CameraAlgo.h"
#include "CameraAlgoFaceFun.h"
#include "dynamic_lighting_glue.h"
#include "face_fun_glue.h"
#include "photo.h"
#include "zjx/testing/log_capture.h"

using namespace android;

namespace {

std::vector<uint8_t> PhotoStill(const char* name, int w, int h, int percent = 100)
{
    auto photo = livefilter_test::LoadPhoto(name);
    EXPECT_GT(photo.w, 0) << "needs " << name << " from the Debian package python3-skimage";
    for (auto& c : photo.px)
        c = uint8_t(c * percent / 100);
    return livefilter_test::ToUyvy(livefilter_test::Fit(photo, w, h));
}

double MeanLumaBelow(const std::vector<uint8_t>& ref, const std::vector<uint8_t>& px, int limit)
{
    double sum = 0;
    int n = 0;
    for (size_t i = 1; i < px.size(); i += 2)
        if (ref[i] < limit) {
            sum += px[i];
            ++n;
        }
    return n > 0 ? sum / n : 0;
}

TEST(DynamicLightingHal, KeysMappingAndStillsThroughTheFacade)
{
    zjx::testing::LogCapture log;
    CameraAlgo algo;
    const int W = 640, H = 480;
    const std::vector<uint8_t> original = PhotoStill("coffee.png", W, H, 45);
    // Off by default: the still stays as it is.
    std::vector<uint8_t> still = original;
    ASSERT_EQ(algo.processStill(still.data(), W, H), 0);
    EXPECT_EQ(still, original);

    CameraParameters p;
    p.set("dynamic-lighting", 1);
    p.set("dynamic-threshold", 300);
    p.set("brightness", 101);
    p.set("sharpness", 200);
    p.set("saturation", 7);
    p.set("contrast", 150);
    ASSERT_EQ(algo.setParameters(p), 0);
    EXPECT_TRUE(log.contains("Scene threshold 255(300)"));
    EXPECT_TRUE(log.contains("Map brightness 101 -> 50"));
    EXPECT_TRUE(log.contains("Map sharpness 200 -> 90"));
    EXPECT_TRUE(log.contains("Map saturation 7 -> 17"));
    EXPECT_TRUE(log.contains("Map conttrast 150 -> 32"));
    CameraParameters back;
    ASSERT_EQ(algo.getParameters(back), 0);
    EXPECT_EQ(back.getInt("dynamic-lighting"), 1);
    EXPECT_EQ(back.getInt("dynamic-threshold"), 255);

    // Preview frames pass untouched; the still's shadows come up.
    std::vector<uint8_t> frame = original;
    ASSERT_EQ(algo.startVideo(), 0);
    ASSERT_EQ(algo.detectVideo(frame.data()), 0);
    ASSERT_EQ(algo.processVideo(frame.data()), 0);
    EXPECT_EQ(frame, original);
    ASSERT_EQ(algo.stopVideo(), 0);
    still = original;
    ASSERT_EQ(algo.processStill(still.data(), W, H), 0);
    EXPECT_GT(MeanLumaBelow(original, still, 40), MeanLumaBelow(original, original, 40) * 1.5);
    EXPECT_TRUE(log.contains("DynamicLighting_Process() type:1 I:640x480"));

    // An odd width is refused by the engine: logged, the still untouched, processStill 0.
    std::vector<uint8_t> odd(size_t(2) * 641 * 3, 77), oddKeep = odd;
    ASSERT_EQ(algo.processStill(odd.data(), 641, 3), 0);
    EXPECT_EQ(odd, oddKeep);
    EXPECT_TRUE(log.contains("Error 2 (2) in KDL_ImageDynamiclight()"));

    // Absent keys keep the settings; "dynamic-lighting" 0 switches the effect off again.
    CameraParameters off;
    off.set("dynamic-lighting", 0);
    ASSERT_EQ(algo.setParameters(off), 0);
    still = original;
    ASSERT_EQ(algo.processStill(still.data(), W, H), 0);
    EXPECT_EQ(still, original);
    ASSERT_EQ(algo.getParameters(back), 0);
    EXPECT_EQ(back.getInt("dynamic-threshold"), 255);
}

TEST(DynamicLightingHal, GlueOnGeneratedFramesOfManySizes)
{
    void* ctx = nullptr;
    ASSERT_EQ(DynamicLighting_Create(&ctx), 0);
    ASSERT_EQ(DynamicLighting_SetConfig(ctx, 1, 60, 75, 32, 0, 128), 0);
    for (const auto& [w, h] :
        {std::pair{2, 2}, {4, 2}, {18, 6}, {2, 900}, {1600, 2}, {2048, 1536}}) {
        std::vector<uint8_t> frame(size_t(2) * w * h);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = uint8_t((i * 7) ^ (i >> 9));
        ASSERT_EQ(DynamicLighting_Start(ctx), 0);
        EXPECT_EQ(DynamicLighting_Process(ctx, frame.data(), w, h), 0) << w << "x" << h;
        ASSERT_EQ(DynamicLighting_Stop(ctx), 0);
    }
    EXPECT_EQ(DynamicLighting_Process(nullptr, nullptr, 2, 2), -1);
    EXPECT_EQ(DynamicLighting_Destroy(ctx), 0);
}

// The still of 640 x 480 with the astronaut photograph (512 x 512) in its top-left corner,
// whose face still face detection finds.
std::vector<uint8_t> AstronautStill(int W, int H)
{
    auto photo = livefilter_test::LoadPhoto("astronaut.png");
    EXPECT_GT(photo.w, 0) << "needs astronaut.png from the Debian package python3-skimage";
    livefilter_test::Rgb still;
    still.w = W;
    still.h = H;
    still.px.assign(size_t(W) * H * 3, 90);
    for (int y = 0; y < std::min(photo.h, H); ++y)
        std::memcpy(&still.px[size_t(y) * W * 3], &photo.px[size_t(y) * photo.w * 3],
            size_t(std::min(photo.w, W)) * 3);
    return livefilter_test::ToUyvy(still);
}

TEST(FunnyFaceHal, StillFacesAreDistortedAroundThemOnly)
{
    zjx::testing::LogCapture log;
    CameraAlgo algo;
    const int W = 640, H = 480;
    CameraParameters p;
    p.setPreviewSize(W, H);
    p.setPictureSize(W, H);
    p.set("face-tracking", 2);
    p.set("funnyface", 11);
    ASSERT_EQ(algo.setParameters(p), 0);
    CameraParameters back;
    ASSERT_EQ(algo.getParameters(back), 0);
    EXPECT_EQ(back.getInt("funnyface"), 11);
    EXPECT_EQ(back.getInt("funnyface-level"), 50);

    const std::vector<uint8_t> original = AstronautStill(W, H);
    std::vector<uint8_t> still = original;
    ASSERT_EQ(algo.detectStill(still.data(), W, H), 0);
    ASSERT_EQ(algo.processStill(still.data(), W, H), 0);
    const FaceArray& faces
        = static_cast<CameraAlgoFaceFun*>(algo.algorithm("FUNNYFACE"))->imageFaceArray();
    ASSERT_EQ(faces.faceCount, 1);
    const FaceRectangle f = faces.faces[0];
    // Changed pixels: many, and all within twice the face's size around it.
    int changed = 0, outside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * 2 * W + 2 * x + 1;
            if (still[i] == original[i])
                continue;
            ++changed;
            const int cx = int(f.x + f.width / 2), cy = int(f.y + f.height / 2);
            outside += std::abs(x - cx) > int(f.width) || std::abs(y - cy) > int(f.height);
        }
    EXPECT_GT(changed, int(f.width * f.height) / 4);
    EXPECT_EQ(outside, 0);
    EXPECT_TRUE(log.contains("Funny Face 0 point 0"));

    // Level 0 keeps the effect off; an effect the engine does not have is logged, no change.
    for (const auto& [type, level] : {std::pair{11, 0}, std::pair{24, 50}}) {
        CameraParameters q;
        q.set("funnyface", type);
        q.set("funnyface-level", level);
        ASSERT_EQ(algo.setParameters(q), 0);
        still = original;
        ASSERT_EQ(algo.detectStill(still.data(), W, H), 0);
        ASSERT_EQ(algo.processStill(still.data(), W, H), 0);
        EXPECT_EQ(still, original) << type << " " << level;
    }
    EXPECT_TRUE(log.contains("Error 2 (2) in KMFB_InitExpTransform()"));
}

TEST(FunnyFaceHal, GlueWithNoFaceSeveralFacesBorderFacesAndOddSizes)
{
    zjx::testing::LogCapture log;
    void* ctx = nullptr;
    ASSERT_EQ(FaceFun_Create(&ctx), 0);
    int32_t type = -1, level = -1;
    ASSERT_EQ(FaceFun_GetConfig(ctx, &type, &level), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(level, 50);
    const int W = 640, H = 480;
    const std::vector<uint8_t> original = AstronautStill(W, H);
    FaceArray none{};
    std::vector<uint8_t> still = original;
    ASSERT_EQ(FaceFun_SetConfig(ctx, 11, 50), 0);
    ASSERT_EQ(FaceFun_Start(ctx), 0);
    EXPECT_EQ(FaceFun_Process(ctx, still.data(), W, H, &none), 0);
    EXPECT_TRUE(log.contains("Have not faces to Funny Face."));
    EXPECT_EQ(still, original);
    ASSERT_EQ(FaceFun_Stop(ctx), 0);

    // Several faces, faces over the border and beyond it, every effect: the glue never reads
    // or writes outside the still (the sanitizer watches), and faces inside change the still.
    FaceArray many{};
    const uint32_t rects[][4] = {{97, 97, 168, 60}, {120, 120, 560, 400}, {80, 80, 600, 10},
        {60, 60, 0, 0}, {300, 300, 500, 300}};
    many.faceCount = 5;
    for (int i = 0; i < 5; ++i) {
        many.faces[i].width = rects[i][0];
        many.faces[i].height = rects[i][1];
        many.faces[i].x = rects[i][2];
        many.faces[i].y = rects[i][3];
    }
    for (int effect = 1; effect <= 23; ++effect) {
        still = original;
        ASSERT_EQ(FaceFun_SetConfig(ctx, effect, 80), 0);
        ASSERT_EQ(FaceFun_Start(ctx), 0);
        const int32_t r = FaceFun_Process(ctx, still.data(), W, H, &many);
        ASSERT_EQ(FaceFun_Stop(ctx), 0);
        EXPECT_TRUE(r == 0 || r == -1) << effect;
        EXPECT_NE(still, original) << effect;
    }
    // Odd and tiny stills.
    for (const auto& [w, h] : {std::pair{641, 3}, {7, 480}, {2, 2}}) {
        std::vector<uint8_t> small(size_t(2) * w * h, 100);
        FaceArray one{};
        one.faceCount = 1;
        one.faces[0].width = uint32_t(w);
        one.faces[0].height = uint32_t(h);
        ASSERT_EQ(FaceFun_SetConfig(ctx, 9, 50), 0);
        ASSERT_EQ(FaceFun_Start(ctx), 0);
        const int32_t r = FaceFun_Process(ctx, small.data(), w, h, &one);
        ASSERT_EQ(FaceFun_Stop(ctx), 0);
        EXPECT_TRUE(r == 0 || r == -1) << w << "x" << h;
    }
    EXPECT_EQ(FaceFun_Destroy(ctx), 0);
}

} // namespace
