// The live filter algorithm: the "lf-" keys, which stills get an effect, and the cartoon look on
// a still through the glue and the library's own effect engine.
#include <gtest/gtest.h>

#include <vector>

#include "CameraAlgoEffects.h"
#include "live_filter_glue.h"
#include "zjx/testing/log_capture.h"

using namespace android;

namespace {

// A still with a dark square on a light background: the cartoon outlines its edges.
std::vector<uint8_t> Square(int w, int h)
{
    std::vector<uint8_t> s(size_t(2) * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &s[size_t(y) * 2 * w + 2 * x];
            p[0] = (x & 1) ? 160 : 100; // U at even, V at odd pixels
            p[1] = (x >= w / 4 && x < 3 * w / 4 && y >= h / 4 && y < 3 * h / 4) ? 60 : 200;
        }
    return s;
}

TEST(LiveFilterAlgorithmTest, KeysChooseTheEffectAndGateTheStills)
{
    const int W = 64, H = 48;
    const std::vector<uint8_t> original = Square(W, H);
    struct Case {
        int type;
        bool changed;
        const char* log;
    } cases[] = {
        {-1, false, nullptr}, // nothing set: never started
        {1, true, nullptr},   // cartoon
        {2, false, nullptr},  // items without a class in the engine
        {4, false, nullptr},
        {5, false, "LiveFilter effect disabled."}, // started, logs and returns 0
        {0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lf-type " << c.type);
        zjx::testing::LogCapture log;
        CameraAlgoLiveFilter lf;
        CameraParameters p;
        if (c.type >= 0)
            p.set("lf-type", c.type);
        EXPECT_EQ(lf.setParameters(p), 0);
        std::vector<uint8_t> still = original;
        EXPECT_EQ(lf.processStill(still.data(), W, H), 0);
        EXPECT_EQ(still != original, c.changed);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log));
        }
        if (c.type <= 0) {
            EXPECT_FALSE(log.contains("LiveFilter_Process()"));
        }
    }
}

TEST(LiveFilterAlgorithmTest, SettingsKeepTheirValuesUntilChanged)
{
    CameraAlgoLiveFilter lf;
    CameraParameters p;
    p.set("lf-type", 1);
    p.set("lf-cartoon-depth", 9);
    p.set("lf-mosaic-size", 40);
    ASSERT_EQ(lf.setParameters(p), 0);
    CameraParameters q;
    q.set("lf-cartoon-depth", -1); // a negative value keeps the previous one
    q.set("lf-cartoon-thre", 12);
    ASSERT_EQ(lf.setParameters(q), 0);
    CameraParameters back;
    ASSERT_EQ(lf.getParameters(back), 0);
    EXPECT_EQ(back.getInt("lf-type"), 1);
    EXPECT_EQ(back.getInt("lf-cartoon-depth"), 9);
    EXPECT_EQ(back.getInt("lf-cartoon-thre"), 12);
    EXPECT_EQ(back.getInt("lf-wp-size"), 6);
    EXPECT_EQ(back.getInt("lf-mosaic-size"), 40);
}

TEST(LiveFilterGlueTest, CartoonOutlinesAndFailures)
{
    const int W = 64, H = 48;
    void* glue = nullptr;
    ASSERT_EQ(LiveFilter_Create(&glue), 0);
    ASSERT_EQ(LiveFilter_SetConfig(glue, 1, 3, 6, 6, 25), 0);
    ASSERT_EQ(LiveFilter_Start(glue), 0);
    std::vector<uint8_t> still = Square(W, H);
    ASSERT_EQ(LiveFilter_Process(glue, still.data(), W, H), 0);
    ASSERT_EQ(LiveFilter_Stop(glue), 0);
    // The dark side of the square's edge (luma 60 beside a brighter window) turns black:
    // 2 x 60 - 234 clamps to 0. Flat areas keep their luma, the chroma is untouched.
    auto luma = [&](int x, int y) { return int(still[size_t(y) * 2 * W + 2 * x + 1]); };
    EXPECT_EQ(luma(W / 4, H / 2), 0);
    EXPECT_EQ(luma(W / 4 + 1, H / 2), 0);
    EXPECT_EQ(luma(W / 2, H / 2), 60);
    EXPECT_EQ(luma(W / 4 - 1, H / 2), 200);
    EXPECT_EQ(luma(2, 2), 200);
    EXPECT_EQ(still[0], 100);
    EXPECT_EQ(still[2], 160);
    // Without an engine every call fails and is logged; Process reports the failed add.
    zjx::testing::LogCapture log;
    EXPECT_EQ(LiveFilter_Process(glue, still.data(), W, H), -2);
    EXPECT_TRUE(log.contains("in KMLiveFilter_AddItem()"));
    EXPECT_EQ(LiveFilter_Stop(glue), -1);
    int t, d, th, wp, mo;
    EXPECT_EQ(LiveFilter_GetConfig(glue, &t, &d, &th, &wp, &mo), 0);
    EXPECT_EQ(d, 3);
    EXPECT_EQ(LiveFilter_Destroy(glue), 0);
    EXPECT_EQ(LiveFilter_Create(nullptr), -1);
}

} // namespace
