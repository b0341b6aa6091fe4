// The soft focus algorithm and its glue: region texts, the default region of a picture size and
// its scaling to the still delivered, the settings that gate stills, and stills blurred around
// the region by the imaging library's engine (the subject kept, the background smoothed).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CameraAlgoEffects.h"
#include "soft_focus_glue.h"
#include "zjx/testing/log_capture.h"

using namespace android;

namespace {

struct Glue {
    void* h = nullptr;
    Glue() { EXPECT_EQ(SoftFocus_Create(&h), 0); }
    ~Glue() { EXPECT_EQ(SoftFocus_Destroy(h), 0); }
    SoftFocus_Context* ctx() const { return static_cast<SoftFocus_Context*>(h); }
    std::vector<int32_t> region() const { return {ctx()->x0, ctx()->y0, ctx()->x1, ctx()->y1}; }
};

// A UYVY still of fine vertical stripes (luma 40 and 220 every 2 pixels), chroma flat.
std::vector<uint8_t> Stripes(int w, int h)
{
    std::vector<uint8_t> s(size_t(2) * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &s[(size_t(y) * w + x) * 2];
            p[0] = 128;
            p[1] = (x / 2) % 2 ? 220 : 40;
        }
    return s;
}

double Contrast(const std::vector<uint8_t>& s, int w, int x0, int y0, int side)
{
    double sum = 0;
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x)
            sum += std::abs(
                int(s[(size_t(y) * w + x + 1) * 2 + 1]) - int(s[(size_t(y) * w + x) * 2 + 1]));
    return sum / (side * side);
}

} // namespace

TEST(SoftFocusGlueTest, RegionTexts)
{
    struct Case {
        const char* text;
        int32_t result;
        std::vector<int32_t> region; // after the call, from (1, 2, 3, 4)
        const char* log;
    } cases[] = {
        {"100,80 300,240", 0, {100, 80, 300, 240}, "Dimensions"},
        {"100 80 300 240", 0, {100, 80, 300, 240}, nullptr},
        {"100,80,300,240", 1, {1, 2, 3, 4}, "have not ' ' delimiter"},
        {"100 80,300 240", 1, {1, 2, 3, 4}, "have not ',' delimiter"},
        {"100,80 300,240x", 1, {1, 2, 3, 4}, "cannot parse dimensions"},
        {"100,80 300,240 ", 0, {100, 80, 300, 240}, "Have resting symbols"},
        {"0 0 0 0", 0, {0, 0, 0, 0}, nullptr},
        {"0,0 0,0", 1, {1, 2, 3, 4}, "Some dimensions too little"},
        {"1.5,2 3,4", 1, {1, 2, 3, 4}, "cannot parse dimensions"},
        {"1 2 3", 1, {1, 2, 3, 4}, "have 3 coordinates instead of 4"},
        {"", 0, {0, 0, 0, 0}, "Empty roi string."},
        {nullptr, 0, {0, 0, 0, 0}, "Empty roi string."},
        // A number no 32-bit coordinate holds cannot be a dimension: the region stays.
        {"99999999999,80 300,240", 1, {1, 2, 3, 4}, "cannot parse dimensions"},
        {"100,80 300,2147483648", 1, {1, 2, 3, 4}, "cannot parse dimensions"},
        {"4294967396 80 300 240", 1, {1, 2, 3, 4}, "cannot parse dimensions"},
        {"100,80 300,2147483647", 0, {100, 80, 300, 2147483647}, "Dimensions"},
        {"2147483647 80 300 240", 0, {2147483647, 80, 300, 240}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        zjx::testing::LogCapture log;
        Glue g;
        ASSERT_EQ(SoftFocus_SetRoi(g.h, 1, 2, 3, 4), 0);
        EXPECT_EQ(SoftFocus_SetRoiS(g.h, c.text), c.result);
        EXPECT_EQ(g.region(), c.region);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log));
        }
    }
}

TEST(SoftFocusGlueTest, DefaultRegionScalingAndSizes)
{
    Glue g;
    int32_t type = -1, level = -1;
    ASSERT_EQ(SoftFocus_GetConfig(g.h, &type, &level), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(level, 50);
    EXPECT_EQ(g.region(), (std::vector<int32_t>{-1, -1, -1, -1}));
    std::vector<uint8_t> still = Stripes(64, 48);
    {
        zjx::testing::LogCapture log;
        ASSERT_EQ(SoftFocus_SetConfig(g.h, -1, -1, 1, 50), 0);
        EXPECT_EQ(SoftFocus_Process(g.h, still.data(), 64, 48), -2);
        EXPECT_TRUE(log.contains("NOT VALID"));
    }
    ASSERT_EQ(SoftFocus_SetConfig(g.h, 2048, 1536, 1, 50), 0);
    EXPECT_EQ(g.region(), (std::vector<int32_t>{1024, 768, 1433, 1075}));
    ASSERT_EQ(SoftFocus_SetRoi(g.h, 10, 20, 30, 40), 0);
    ASSERT_EQ(SoftFocus_SetConfig(g.h, 2048, 1536, 2, 60), 0);
    EXPECT_EQ(g.region(), (std::vector<int32_t>{10, 20, 30, 40})) << "same size keeps the region";
    ASSERT_EQ(SoftFocus_SetConfig(g.h, 2048, 1536, 1, 50), 0);
    ASSERT_EQ(SoftFocus_SetRoi(g.h, 1024, 768, 1433, 1075), 0);
    // A still of 128 x 96 from a picture of 2048 x 1536: the region is scaled.
    std::vector<uint8_t> small = Stripes(128, 96);
    zjx::testing::LogCapture log;
    ASSERT_EQ(SoftFocus_Start(g.h), 0);
    EXPECT_EQ(SoftFocus_Process(g.h, small.data(), 128, 96), 0);
    EXPECT_EQ(SoftFocus_Stop(g.h), 0);
    EXPECT_TRUE(log.contains("Use ROI [64,48,89,67]."));
    EXPECT_EQ(g.ctx()->engine, nullptr);
    EXPECT_EQ(g.ctx()->arena, nullptr);
}

// Each type's background effect: class and sub-type as the table of types gives them (the
// motion types 2 to 6 each a sub-type of its own, everything past them the first), intensity
// passed on.
TEST(SoftFocusGlueTest, EachTypeNamesItsBackgroundEffect)
{
    struct Row {
        int32_t type;
        MLong effect, subType;
    } rows[] = {{-3, KSF_EFFECT_BLUR, 1}, {0, KSF_EFFECT_BLUR, 1}, {1, KSF_EFFECT_BLUR, 1},
        {2, KSF_EFFECT_MOTION, 1}, {3, KSF_EFFECT_MOTION, 2}, {4, KSF_EFFECT_MOTION, 3},
        {5, KSF_EFFECT_MOTION, 4}, {6, KSF_EFFECT_MOTION, 5}, {7, KSF_EFFECT_MOTION, 1},
        {40, KSF_EFFECT_MOTION, 1}};
    for (const Row& r : rows) {
        const KSFEFFECT e = sf_BackgroundEffect(r.type, 37);
        EXPECT_EQ(e.lEffect, r.effect) << "type " << r.type;
        EXPECT_EQ(e.lSubType, r.subType) << "type " << r.type;
        EXPECT_EQ(e.lIntensity, 37) << "type " << r.type;
    }
}

// Through the algorithm as the facade drives it: the settings gate the stills; type 1 blurs
// the background and keeps the centre; the motion types leave the still as it was (the
// engine's motion blur does not take packed 4:2:2 stills) and log the failing call.
TEST(SoftFocusAlgorithmTest, SettingsGateStillsAndTheBackgroundIsBlurred)
{
    const int W = 320, H = 240;
    const std::vector<uint8_t> original = Stripes(W, H);
    struct Case {
        int type, level;
        bool blurred;
        const char* log;
    } cases[] = {
        {0, 50, false, nullptr},
        {1, 0, false, nullptr},
        {1, 50, true, nullptr},
        {1, 200, true, nullptr},
        {3, 50, false, "in KSF_ImageSoftFocus()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " level " << c.level);
        zjx::testing::LogCapture log;
        CameraAlgoSoftFocus sf;
        CameraParameters p;
        p.setPictureSize(W, H);
        p.set("soft-focus", c.type);
        p.set("soft-focus-level", c.level);
        ASSERT_EQ(sf.setParameters(p), 0);
        CameraParameters back;
        ASSERT_EQ(sf.getParameters(back), 0);
        EXPECT_EQ(back.getInt("soft-focus"), c.type);
        EXPECT_EQ(back.getInt("soft-focus-level"), c.level);
        std::vector<uint8_t> still = original;
        EXPECT_EQ(sf.processStill(still.data(), W, H), 0);
        if (!c.blurred) {
            EXPECT_EQ(still, original);
        } else {
            // Default region: centre (160, 120), rim (224, 168), radius 80.
            EXPECT_GT(Contrast(still, W, 150, 110, 20), 60) << "the subject stays sharp";
            EXPECT_LT(Contrast(still, W, 0, 0, 20), 15) << "the corner is smoothed";
            EXPECT_LT(Contrast(still, W, W - 21, H - 20, 20), 15);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log));
        }
    }
    // A region text given together with a new picture size is kept.
    CameraAlgoSoftFocus sf;
    CameraParameters p;
    p.setPictureSize(W, H);
    p.set("soft-focus", 1);
    p.set("soft-focus-level", 50);
    p.set("soft-focus-region", "40,40 60,60");
    ASSERT_EQ(sf.setParameters(p), 0);
    std::vector<uint8_t> still = original;
    EXPECT_EQ(sf.processStill(still.data(), W, H), 0);
    EXPECT_GT(Contrast(still, W, 40, 40, 10), 60) << "the subject is where the text put it";
    EXPECT_LT(Contrast(still, W, 150, 110, 20), 15);
}
