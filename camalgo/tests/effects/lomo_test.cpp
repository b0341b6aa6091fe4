// The LOMO algorithm and its glue: the "lomo" keys with their defaults, which stills reach the
// engine and with which effect, and the still left alone when the engine refuses or is absent.
// A stand-in LOMO engine (installed in the glue's table of calls) records what it is asked.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CameraAlgoEffects.h"
#include "lomo_glue.h"
#include "zjx/testing/log_capture.h"

using namespace android;

namespace {

struct Recorded {
    int runs = 0;
    MLong effect = -1, strength = -1, format = -1, lineBytes = -1;
    bool inPlace = false;
    MLong result = 0;
} g_rec;

MLong fakeInit(MHandle, MHandle* engine)
{
    static int state;
    *engine = &state;
    return 0;
}

MLong fakeRun(MHandle, MHandle, const OFFSCREEN* src, OFFSCREEN* dst, MLong effect, MLong strength,
    MLong, MLong)
{
    ++g_rec.runs;
    g_rec.effect = effect;
    g_rec.strength = strength;
    g_rec.format = src->u32PixelArrayFormat;
    g_rec.lineBytes = src->pixelArray.chunky.lLineBytes;
    g_rec.inPlace = src->pixelArray.chunky.pPixel == dst->pixelArray.chunky.pPixel;
    if (g_rec.result == 0)
        static_cast<uint8_t*>(dst->pixelArray.chunky.pPixel)[1] = 0xEE;
    return g_rec.result;
}

MLong fakeUninit(MHandle, MHandle) { return 0; }

const LomoEngineCalls kFake = {fakeInit, fakeRun, fakeUninit};

} // namespace

TEST(LomoAlgorithmTest, KeysSelectTheEffectAndGateTheStills)
{
    Lomo_InstallEngine(&kFake);
    struct Case {
        int lomo, strength; // -1: key absent
        int runs;
        MLong effect, usedStrength;
    } cases[] = {
        {-1, -1, 0, -1, -1}, // nothing set: class copies 0, stills left alone
        {2, 0, 0, -1, -1},   // strength 0: nothing
        {2, -1, 1, 1, 50},   // context default strength 50
        {4, 70, 1, 3, 70},
        {5, 50, 0, -1, -1}, // unknown effect: Process refuses, the still is unchanged
        {0, 50, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lomo " << c.lomo << " strength " << c.strength);
        g_rec = Recorded{};
        CameraAlgoLomo lomo;
        CameraParameters p;
        if (c.lomo >= 0)
            p.set("lomo", c.lomo);
        if (c.strength >= 0)
            p.set("lomo-strength", c.strength);
        EXPECT_EQ(lomo.setParameters(p), 0);
        std::vector<uint8_t> still(2 * 64 * 48, 0x80);
        EXPECT_EQ(lomo.processStill(still.data(), 64, 48), 0);
        EXPECT_EQ(g_rec.runs, c.runs);
        if (c.runs > 0) {
            EXPECT_EQ(g_rec.effect, c.effect);
            EXPECT_EQ(g_rec.strength, c.usedStrength);
            EXPECT_EQ(g_rec.format, 11);
            EXPECT_EQ(g_rec.lineBytes, 128);
            EXPECT_TRUE(g_rec.inPlace);
            EXPECT_EQ(still[1], 0xEE);
        } else {
            EXPECT_EQ(still[1], 0x80);
        }
        CameraParameters back;
        EXPECT_EQ(lomo.getParameters(back), 0);
        EXPECT_EQ(back.getInt("lomo-strength"), c.strength >= 0 ? c.strength : 50);
    }
    // An engine failure is logged and the class still reports 0.
    zjx::testing::LogCapture log;
    g_rec = Recorded{};
    g_rec.result = -101;
    CameraAlgoLomo lomo;
    CameraParameters p;
    p.set("lomo", 1);
    EXPECT_EQ(lomo.setParameters(p), 0);
    std::vector<uint8_t> still(2 * 64 * 48, 0x80);
    EXPECT_EQ(lomo.processStill(still.data(), 64, 48), 0);
    EXPECT_TRUE(log.contains("in KLE_RunLomoEffectImage()"));
    // Without an engine the glue's Start fails and the still stays as it was.
    Lomo_InstallEngine(nullptr);
    g_rec = Recorded{};
    EXPECT_EQ(lomo.processStill(still.data(), 64, 48), 0);
    EXPECT_EQ(g_rec.runs, 0);
    EXPECT_TRUE(log.contains("LOMO engine not available"));
}
