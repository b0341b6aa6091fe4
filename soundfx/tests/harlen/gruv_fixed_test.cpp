// Fixed-point primitives: saturation at the 32-bit edges, the wrapping (_NS) forms, shift
// limits, division, square root and the dB laws built on them.
#include <gtest/gtest.h>

#include <cmath>

#include "gruv_engine.h"
#include "gruv_fixed.h"

namespace {

// Each row holds a result that was already computed while the table was being built; the loop only
// compares, and the label names the failing primitive.
struct Case {
    const char* what;
    int32_t got;
    int32_t want;
};

TEST(GruvFixed, PrimitivesSaturateOrWrapAsNamed)
{
    // Worked rows: add_ls(1, 1, 4) is 1 + (1 << 4) = 17, dsub(10, 3) is 10 - 2 * 3 = 4, and
    // smac_ls_xy(1, 3, 4) is 1 + 2 * 12 = 25. Shifts of 32, 40 and 99 are listed because C++
    // leaves a shift by the full width or more undefined, so the primitives must handle those
    // counts themselves.
    const Case cases[] = {
        {"add saturates up", add(INT32_MAX, 1), INT32_MAX},
        {"add saturates down", add(INT32_MIN, -1), INT32_MIN},
        {"add_ls shifted term", add_ls(1, 1, 4), 17},
        {"add_ls saturates", add_ls(0, 0x40000000, 2), INT32_MAX},
        {"add_ls shift 32 adds nothing", add_ls(5, 1, 32), 5},
        {"add_ls_NS wraps", add_ls_NS(INT32_MAX, 1, 0), INT32_MIN},
        {"add_rs_NS clamps shift", add_rs_NS(0, -1024, 40), -1},
        {"sub saturates", sub(INT32_MIN, 1), INT32_MIN},
        {"dadd doubles then saturates", dadd(0, 0x40000000), INT32_MAX},
        {"dsub", dsub(10, 3), 4},
        {"smult_xy uses low halves", smult_xy(0x10002, 0x20003), 6},
        {"smult_xy signed", smult_xy(0xFFFF, 2), -2},
        {"umult_xy wraps", umult_xy(0x10000, 0x10000), 0},
        {"smult_Wy", smult_Wy(1 << 20, 16384), 1 << 18},
        {"smult_ls_Wy saturates", smult_ls_Wy(INT32_MIN, -32768), INT32_MAX},
        {"smult_ls_xy saturates", smult_ls_xy(-32768, -32768), INT32_MAX},
        {"smac_xy", smac_xy(10, 3, 4), 22},
        {"smac_xy saturates", smac_xy(INT32_MAX, 2, 2), INT32_MAX},
        {"smac_xy_NS wraps", smac_xy_NS(INT32_MAX, 1, 1), INT32_MIN},
        {"smac_Wy", smac_Wy(1, 1 << 16, 3), 4},
        {"smac_W800_NS adds b/32", smac_W800_NS(1, 64), 3},
        {"smac_ls_xy", smac_ls_xy(1, 3, 4), 25},
        {"smac_ls_Wy saturates", smac_ls_Wy(INT32_MAX, 1 << 30, 32767), INT32_MAX},
        {"lsl", lsl(3, 4), 48},
        {"lsl 32 is zero", lsl(-1, 32), 0},
        {"asr keeps sign", asr(-16, 2), -4},
        {"asr clamps shift", asr(INT32_MIN, 99), -1},
        {"lsr is unsigned", lsr(-1, 28), 15},
        {"lsr 32 is zero", lsr(-1, 32), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(GruvFixed, DivisionAndSquareRoot)
{
    // Covers a dividend below its divisor (5 / 9 gives 0, remainder 5) and dividends with the top
    // bit set, which signed arithmetic would get wrong.
    const uint32_t pairs[][2]
        = {{100, 7}, {0xFFFFFFFFu, 3}, {5, 9}, {1u << 31, 1}, {123456789, 1000}};
    for (const auto& p : pairs) {
        uint32_t q = 0;
        const uint32_t r = unsigned_divide(p[0], p[1], &q);
        EXPECT_EQ(q, p[0] / p[1]);
        EXPECT_EQ(r, p[0] % p[1]);
    }
    // Starting from 0 shows that the all-ones quotient is written by the call and not left over.
    uint32_t q = 0;
    unsigned_divide(42, 0, &q);
    EXPECT_EQ(q, 0xFFFFFFFFu) << "a zero divisor gives all ones, never a trap";
    EXPECT_EQ(unsigned_divide(7, 2, nullptr), 1u);

    // Roots round down: 63245 squared is 3999930025, while 63246 squared already exceeds
    // 4000000000.
    const uint32_t roots[][2] = {{0, 0}, {1, 1}, {2, 1}, {15, 3}, {16, 4}, {1u << 30, 1u << 15},
        {0xFFFFFFFFu, 65535}, {4000000000u, 63245}};
    for (const auto& r : roots)
        EXPECT_EQ(square_root(r[0]), r[1]) << r[0];
}

TEST(GruvFixed, LevelLaws)
{
    EXPECT_EQ(gruv::headroom_gain_of(0), 32767);
    EXPECT_EQ(gruv::headroom_gain_of(6144), 16329) << "the stated point of the headroom law";
    // One above the largest expected gain, so the first comparison passes; after that the gain may
    // never rise as attenuation grows.
    int32_t last = 32768;
    for (int32_t h = 0; h <= 24576; h += 256) {
        const int32_t g = gruv::headroom_gain_of(h);
        EXPECT_LE(g, last) << h;
        last = g;
        // Headroom counts 1024 per dB, so 6144 is 6 dB and the loop covers 0 to 24 dB in
        // quarter-dB steps.
        const double exact = 20.0 * std::log10(32768.0) - h / 1024.0;
        EXPECT_NEAR(20.0 * std::log10(std::max(g, 1)), exact, 0.25) << h;
    }
    // 0.25 dB steps: 24 steps are 6 dB down, the Q13 form boosts symmetrically.
    EXPECT_NEAR(20.0 * std::log10(gruv::quarter_db_to_q15(24) / 32768.0), -6.0, 0.05);
    EXPECT_NEAR(20.0 * std::log10(gruv::quarter_db_to_q13(24) / 8192.0), 6.0, 0.05);
    EXPECT_NEAR(20.0 * std::log10(gruv::quarter_db_to_q13(-14) / 8192.0), -3.5, 0.05);
    EXPECT_EQ(gruv::quarter_db_to_q13(0), 8192);
    // 200 steps are 50 dB, a factor of about 316, while Q13 in 16 bits ends just below 4.
    EXPECT_EQ(gruv::quarter_db_to_q13(200), 32767) << "saturates instead of wrapping";
}

} // namespace
