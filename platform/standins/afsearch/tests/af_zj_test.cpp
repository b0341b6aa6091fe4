// The stand-in search driven the way the auto-focus library drives it: one focus value per
// lens position from a sharpness curve, until it reports done; the end call names the peak.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "af_zj.h"
#include "zjx/base/byte_order.h"

namespace {

struct Outcome {
    int32_t final_position = 0;
    uint32_t end_status = 99;
    int steps = 0;
};

// A sharpness curve peaking at `peak` over a floor, as a lens sweep on a textured subject.
uint32_t sharpness(int32_t position, int32_t peak, double width)
{
    double d = double(position - peak) / width;
    return uint32_t(1000 + 50000 * std::exp(-d * d));
}

template <typename Curve> Outcome run(int32_t infinity, int32_t macro, Curve curve)
{
    uint8_t area[AF_ZJ_INIT_OUTPUT_SIZE] = {};
    int32_t position = AF_Slant_Init(infinity, macro, area, AF_ZJ_SEARCH_NORMAL, 33000);
    EXPECT_EQ(position, infinity) << "the search starts at the infinity end";
    Outcome out;
    uint32_t done = 0;
    while (!done && out.steps < 200) {
        int32_t at = position;
        AF_Slant_FindNextLensPosion(&done, &position, curve(at));
        ++out.steps;
        int32_t low = std::min(infinity, macro), high = std::max(infinity, macro);
        EXPECT_GE(position, low);
        EXPECT_LE(position, high);
    }
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(AF_Slant_End(&out.final_position, &out.end_status), 0);
    return out;
}

TEST(AfSearchStandIn, HillClimbEndsOnThePeak)
{
    struct Case {
        int32_t infinity, macro, peak;
    } cases[] = {
        {100, 500, 180}, {100, 500, 420}, {100, 500, 100}, {100, 500, 500}, {0, 1023, 700},
        {500, 100, 300}, // stoppers the other way round
    };
    for (const Case& c : cases) {
        Outcome out = run(c.infinity, c.macro, [&](int32_t p) { return sharpness(p, c.peak, 60); });
        int32_t fine = std::abs(c.macro - c.infinity) / 16 / 4;
        EXPECT_LE(std::abs(out.final_position - c.peak), fine) << "peak " << c.peak;
        EXPECT_EQ(out.end_status, AF_ZJ_END_GOOD);
        EXPECT_LE(out.steps, 16 + 2 + 8 + 1) << "coarse sweep, two falling, fine sweep";
    }
}

TEST(AfSearchStandIn, FlatCurveEndsWithoutAPeakAndInitFillsTheWindow)
{
    Outcome out = run(100, 500, [](int32_t) { return 5000u; });
    EXPECT_EQ(out.end_status, AF_ZJ_END_NO_PEAK);
    int32_t position = 0;
    uint32_t status = 0;
    EXPECT_EQ(AF_Slant_End(&position, &status), -1) << "no search after the end";

    uint8_t area[AF_ZJ_INIT_OUTPUT_SIZE] = {};
    AF_Slant_Init(100, 500, area, AF_ZJ_SEARCH_FACE, 33000);
    EXPECT_EQ(zjx::load_le16(area + 0), 14u);
    EXPECT_EQ(zjx::load_le16(area + 4), 238u);
    EXPECT_NE(zjx::load_le16(area + 8), 0u) << "filter 0 gain";
    EXPECT_NE(zjx::load_le16(area + 30), 0u) << "filter 1 gain";
    EXPECT_EQ(AfLib_Get_AfVersion(), 0x0200u);
}

} // namespace
