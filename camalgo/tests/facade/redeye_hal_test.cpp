// Red-eye removal through the facade: the "red-eye-removal" key, a generated face whose red
// pupils come out dark, and the glue's log lines for each of the engine's results (a stand-in
// engine gives the error codes).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CameraAlgo.h"
#include "face_maker.h"
#include "redeye_glue.h"
#include "zjx/testing/log_capture.h"

using namespace android;

namespace {

// FakeEngine is installed as a plain function and has no object of its own, so the test hands it
// the next result through g_result and reads back in g_calls how often it ran.
MLong g_result = 0;
int g_calls = 0;
// Checks what the glue hands over on each call before returning the chosen result: rows without
// padding at two bytes a pixel (a still 64 wide gives lLineBytes 128), a work buffer that is not
// null, and no progress callback.
MLong FakeEngine(const OFFSCREEN* image, MPVoid work, MLong bytes, KRER_PROGRESS cb, MLong)
{
    ++g_calls;
    EXPECT_EQ(image->u32PixelArrayFormat, 14);
    EXPECT_EQ(image->pixelArray.chunky.lLineBytes, 2 * image->i32Width);
    EXPECT_NE(work, nullptr);
    EXPECT_EQ(bytes, 1000000);
    EXPECT_EQ(cb, nullptr);
    return g_result;
}

// Mean of V - 128 over a square around the eye: 0 for grey, positive for red. The square reaches r
// / 2 each way, so its corners lie about 0.71 r from the centre, inside a circle of radius r. With
// x = 100 and r = 8 it takes columns 96 to 104.
double PupilRed(const UyvyPicture& p, const Eye& e)
{
    double red = 0;
    int n = 0;
    for (int j = int(e.y - e.r / 2); j <= int(e.y + e.r / 2); ++j)
        for (int i = int(e.x - e.r / 2); i <= int(e.x + e.r / 2); ++i, ++n)
            red += p.V(i, j) - 128;
    return red / n;
}

} // namespace

TEST(RedeyeHalTest, FacadeRepairsRedPupilsWhenTheKeyIsOn)
{
    std::mt19937 rng(20261218);
    std::vector<Eye> eyes;
    const UyvyPicture face = Face(rng, 640, 480, true, &eyes);
    CameraAlgo algo;
    CameraAlgoBase& a = algo;
    CameraParameters fresh;
    ASSERT_EQ(a.getParameters(fresh), 0);
    EXPECT_EQ(fresh.getInt("red-eye-removal"), 0);

    // The cases share one CameraAlgo and depend on their order: an absent key keeps what the case
    // before it left, so the third still repairs after the 1 and the fifth does not after the 0.
    struct Case {
        const char* what;
        int key; // -1: absent
        bool repaired;
    } cases[] = {{"off by default", -1, false}, {"on", 1, true}, {"absent keeps it on", -1, true},
        {"0 turns it off", 0, false}, {"absent keeps it off", -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zjx::testing::LogCapture log;
        CameraParameters p;
        p.setPictureSize(face.w, face.h);
        if (c.key >= 0)
            p.set("red-eye-removal", c.key);
        ASSERT_EQ(a.setParameters(p), 0);
        // processStill works in place, so each case starts from a new copy of the unrepaired face.
        UyvyPicture still = face;
        ASSERT_EQ(a.processStill(still.bytes.data(), still.w, still.h), 0);
        if (!c.repaired) {
            EXPECT_EQ(still.bytes, face.bytes);
            EXPECT_FALSE(log.contains("Redeye_Process()"));
            continue;
        }
        EXPECT_TRUE(log.contains("red eyes corrected"));
        int repaired = 0;
        // An eye counts as repaired when its mean red falls below 40 percent of what it was, for
        // example from 50 to under 20. One such eye is enough to pass.
        for (const Eye& e : eyes)
            repaired += PupilRed(still, e) < 0.4 * PupilRed(face, e);
        EXPECT_GE(repaired, 1);
    }
}

TEST(RedeyeHalTest, EngineResultsAreLoggedWithTheirMessages)
{
    Redeye_InstallEngine(FakeEngine);
    // Results from 0 up are the number of eyes corrected and appear in the message; -5, -6 and -9
    // share the unknown error text.
    struct Case {
        MLong result;
        const char* line;
    } cases[] = {
        {0, "lev 0 0 red eyes corrected"},
        {2, "lev 0 2 red eyes corrected"},
        {-2,
            "lev 0 Redeye error: pWorkMem or &Img is NULL or the specification of pInputImg "
            "iswrong."},
        {-3, "lev 0 Redeye error: The pixel array format is not supported by the SDK."},
        {-4, "lev 0 Redeye error: Insufficiency of working memory."},
        {-5, "lev 0 Redeye error: Unknown error."},
        {-6, "lev 0 Redeye error: Unknown error."},
        {-7, "lev 0 Redeye error: Function was interrupted by callback function."},
        {-8, "lev 0 Redeye error: Maximum processing time reached."},
        {-9, "lev 0 Redeye error: Unknown error."},
    };
    void* ctx = nullptr;
    ASSERT_EQ(Redeye_Create(&ctx), 0);
    std::vector<uint8_t> still(2 * 64 * 48, 0x80);
    {
        zjx::testing::LogCapture log;
        g_calls = 0;
        EXPECT_EQ(Redeye_Process(ctx, still.data(), 64, 48), 0); // disabled: no engine call
        EXPECT_EQ(g_calls, 0);
        EXPECT_TRUE(log.contains("lev 0 Red eye removal disabled."));
    }
    // Without this the glue would stay disabled, as in the block above, and FakeEngine would not
    // be reached.
    ASSERT_EQ(Redeye_SetConfig(ctx, 1), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        zjx::testing::LogCapture log;
        g_result = c.result;
        // The caller sees only success or failure: 2 becomes 0 and -7 becomes -1. Which error it
        // was can be told from the log line alone.
        EXPECT_EQ(Redeye_Process(ctx, still.data(), 64, 48), c.result >= 0 ? 0 : -1);
        EXPECT_TRUE(log.contains("lev 0 Redeye_Process() 64x48"));
        EXPECT_TRUE(log.contains(c.line));
    }
    EXPECT_EQ(Redeye_Destroy(ctx), 0);
    // The engine is set without a context, so destroying ctx does not take FakeEngine out; this
    // call keeps it from staying installed for tests that follow.
    Redeye_InstallEngine(nullptr);
}
