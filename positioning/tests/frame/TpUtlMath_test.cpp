// Numeric helpers: rounding half away from zero, floor and ceiling, narrowing and the
// phone's 32-bit wrap and saturation.
#include "TpUtlMath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

TEST(TpUtlMathTest, RoundingFloorAndCeiling)
{
    struct Case {
        double x;
        int32_t round, floor, ceil;
    } cases[] = {
        {-2.5, -3, -3, -2},
        {2.5, 3, 2, 3},
        {-2.3, -2, -3, -2},
        {2.3, 2, 2, 3},
        {0.0, 0, 0, 0},
        {-0.4, 0, -1, 0},
        {1e12, INT32_MAX, INT32_MAX, INT32_MAX},
        {-1e12, INT32_MIN, INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.round, TpRound(c.x)) << c.x;
        EXPECT_EQ(c.floor, TpFloor(c.x)) << c.x;
        EXPECT_EQ(c.ceil, TpCeil(c.x)) << c.x;
    }
    EXPECT_EQ(0, TpRound(std::nan("")));
}

// Conversions the phone's instruction performs: truncation toward zero, saturation at both
// ends of the range, NaN to 0; values outside the range are undefined in C++.
TEST(TpUtlMathTest, DoubleConversionsSaturate)
{
    struct Case {
        double x;
        int32_t s32;
        uint32_t u32;
    } cases[] = {
        {1.9, 1, 1u},
        {-1.9, -1, 0u},
        {3e9, INT32_MAX, 3000000000u},
        {4294967295.5, INT32_MAX, UINT32_MAX},
        {1e300, INT32_MAX, UINT32_MAX},
        {-1e300, INT32_MIN, 0u},
        {INFINITY, INT32_MAX, UINT32_MAX},
        {-INFINITY, INT32_MIN, 0u},
        {std::nan(""), 0, 0u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.s32, TpDoubleToS32(c.x)) << c.x;
        EXPECT_EQ(c.u32, TpDoubleToU32(c.x)) << c.x;
    }
}

TEST(TpUtlMathTest, FixedWidthResults)
{
    EXPECT_EQ(-56, TpMinS8(200, 300)); // narrowed to 8 bits
    EXPECT_EQ(-3, TpMinS16(-3, 4));
    EXPECT_EQ(44, TpMinU8(300, 400));
    EXPECT_EQ(0xFFFFu, TpMaxU16(0xFFFF, 3));
    EXPECT_EQ(0xFFFFFFFFu, TpMaxU32(0xFFFFFFFFu, 1));
    EXPECT_EQ(INT_MIN, TpAbs(INT_MIN)); // 32-bit negation wraps
    EXPECT_EQ(5, TpAbsLong(-5));
    EXPECT_EQ(-32768, TpAbsS16(-32768));
    EXPECT_EQ(2.0f, TpMinFloat(2.0f, 2.0f));
    EXPECT_EQ(-1.5, TpMaxDouble(-1.5, -2.0));
    EXPECT_EQ(1.5, TpFabs(-1.5));
    EXPECT_EQ(6.25, TpSquare(-2.5));
}

TEST(TpUtlMathTest, ShiftsByTheFullWidthGiveZero)
{
    EXPECT_EQ(0u, TpShl32(1, 32));
    EXPECT_EQ(0u, TpShr32(0x80000000u, 40));
    EXPECT_EQ(0x80000000u, TpShl32(1, 31));
    EXPECT_EQ(1u, TpShr32(0x80000000u, 31));
}

} // namespace
