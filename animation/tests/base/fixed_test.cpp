// Script numbers in 32.32 and the 16.16 helpers: special values, saturation, rounding,
// trigonometry against the double-precision functions, and the text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "YLFixed.h"

namespace {

// Checks the 32.32 and 16.16 functions against exact bit patterns where the result is fixed to the
// last bit, and against the C math functions within a tolerance where it is approximate. Doubles
// are turned into script numbers on the way in and results are read back as raw 64-bit values, so
// infinities and NaN compare like other numbers. The inputs themselves depend on the conversion
// from double, which the first test pins with literal patterns.
YLFixed2 F(double d)
{
    YLFixed2 x;
    YLFixed2_setDouble(&x, d);
    return x;
}
// NaN is integer INT32_MIN with fraction 0 and negative infinity is one raw step above it, so
// arithmetic that lands on these patterns has to be caught.
const YLFixed2 kNaN = YLFixed2_fromBits(kYLFixed2NaN);
const YLFixed2 kPInf = YLFixed2_fromBits(kYLFixed2PosInf);
const YLFixed2 kNInf = YLFixed2_fromBits(kYLFixed2NegInf);

std::string text(const YLFixed2& x)
{
    char buf[32];
    YLDouble_toString(&x, buf);
    return buf;
}
int64_t bits(const YLFixed2& x) { return YLFixed2_bits(x); }

using BinOp = void (*)(YLFixed2*, const YLFixed2*);
// Operations write into their first operand, so x is taken by value and the caller's number stays
// unchanged.
YLFixed2 apply(BinOp op, YLFixed2 x, YLFixed2 y)
{
    op(&x, &y);
    return x;
}

TEST(Fixed2, SpecialPatternsAndConversions)
{
    EXPECT_EQ(kNaN.integer, INT32_MIN);
    EXPECT_EQ(kNaN.fraction, 0u);
    EXPECT_EQ(kNInf.fraction, 1u);
    // The fraction is the first member, so this is integer -1: 4294967295 keeps its low 32 bits.
    // In the same way 2^31 becomes the NaN pattern, while 3000000000.5 saturates.
    EXPECT_EQ(bits(F(4294967295.0)), bits(YLFixed2{0, -1}));
    EXPECT_EQ(bits(F(2147483648.0)), kYLFixed2NaN);
    EXPECT_EQ(bits(F(3000000000.5)), kYLFixed2PosInf);
    EXPECT_EQ(bits(F(-1e300)), kYLFixed2NegInf);
    EXPECT_EQ(bits(F(std::nan(""))), kYLFixed2NaN);
    EXPECT_EQ(bits(F(1.7976931348623157e308)), kYLFixed2PosInf - 1);
    EXPECT_EQ(bits(F(-4.9406564584124654e-324)), -1);
    EXPECT_EQ(bits(F(0.5)), int64_t{1} << 31);
    EXPECT_EQ(bits(F(-0.25)), -(int64_t{1} << 30));
    EXPECT_EQ(bits(F(1e-12)), 0); // exponent below -32... rounding only from 2^-12 up
    EXPECT_DOUBLE_EQ(YLFixed2_value(&kNaN), -2147483648.0);
    YLFixed2 s;
    YLFixed2_setYLSingle(&s, 0x18000);
    EXPECT_EQ(s.integer, 1);
    EXPECT_EQ(s.fraction, 0x80000000u);
    YLFixed2_setYLSingle(&s, kFixed1PosInf);
    EXPECT_EQ(bits(s), kYLFixed2PosInf);
    // The 16.16 range ends just below 32768, so 40000 saturates. NaN narrows to negative infinity.
    YLFixed2 big{0, 40000};
    EXPECT_EQ(YLFixed2_valueYLSingle(&big), kFixed1PosInf);
    EXPECT_EQ(YLFixed2_valueYLSingle(&kNaN), kFixed1NegInf);
    YLFixed2 f;
    YLFixed2_setFloat(&f, -1.5f);
    EXPECT_EQ(bits(f), -(int64_t{3} << 31));
    YLFixed2_setFloat(&f, 1e20f);
    EXPECT_EQ(bits(f), kYLFixed2PosInf);
    EXPECT_FLOAT_EQ(YLFixed2_valueFloat(&f), 2147483648.0f);
}

TEST(Fixed2, AddSubMulDivMod)
{
    // An infinite first operand wins in add and sub, so inf - inf stays inf. The sign of a finite
    // operand does not flip an infinity: -2 * inf and inf / -2 are both positive. Mod follows the
    // sign of the dividend: -7 mod 3 is -1, 7 mod -3 is 1. One raw step times 0.5 is half a step
    // and rounds up to 1.
    struct {
        BinOp op;
        YLFixed2 x, y;
        int64_t expect;
        const char* what;
    } cases[] = {
        {YLFixed2_add, kPInf, kNInf, kYLFixed2PosInf, "inf + -inf"},
        {YLFixed2_add, kNaN, F(1), kYLFixed2NaN, "nan + 1"},
        {YLFixed2_add, F(1), kNInf, kYLFixed2NegInf, "1 + -inf"},
        {YLFixed2_add, YLFixed2{0, INT32_MAX}, F(1), kYLFixed2PosInf, "overflow"},
        {YLFixed2_sub, kPInf, kPInf, kYLFixed2PosInf, "inf - inf"},
        {YLFixed2_sub, F(1), kPInf, kYLFixed2NegInf, "1 - inf"},
        {YLFixed2_sub, YLFixed2{0, INT32_MIN + 2}, F(5), kYLFixed2NegInf, "underflow"},
        {YLFixed2_mul, F(0), kPInf, 0, "0 * inf"},
        {YLFixed2_mul, F(-2), kPInf, kYLFixed2PosInf, "-2 * inf"},
        {YLFixed2_mul, F(1.5), F(-2.25), bits(F(-3.375)), "1.5 * -2.25"},
        {YLFixed2_mul, F(70000), F(70000), kYLFixed2PosInf, "both >= 65536"},
        {YLFixed2_mul, F(-50000), F(50000), kYLFixed2NegInf, "product too large"},
        {YLFixed2_mul, YLFixed2{1, 0}, F(0.5), 1, "rounds half up"},
        {YLFixed2_div, F(1), F(0), kYLFixed2PosInf, "1 / 0"},
        {YLFixed2_div, F(-1), F(0), kYLFixed2NegInf, "-1 / 0"},
        {YLFixed2_div, F(0), F(0), kYLFixed2NaN, "0 / 0"},
        {YLFixed2_div, kPInf, F(-2), kYLFixed2PosInf, "inf / -2"},
        {YLFixed2_div, kPInf, kNInf, kYLFixed2NaN, "inf / inf"},
        {YLFixed2_div, F(1), kPInf, 0, "1 / inf"},
        {YLFixed2_div, F(1), F(3), 0x55555555, "1 / 3"},
        {YLFixed2_div, F(2), F(3), 0xAAAAAAAB, "2 / 3 rounds"},
        {YLFixed2_div, F(-7), F(2), bits(F(-3.5)), "-7 / 2"},
        {YLFixed2_div, F(2e9), F(0.5), kYLFixed2PosInf, "quotient too large"},
        {YLFixed2_mod, F(7), F(-3), bits(F(1)), "7 mod -3"},
        {YLFixed2_mod, F(-7), F(3), bits(F(-1)), "-7 mod 3"},
        {YLFixed2_mod, F(5.5), F(2), bits(F(1.5)), "5.5 mod 2"},
        {YLFixed2_mod, F(5), kPInf, 0, "mod inf"},
        {YLFixed2_mod, kNaN, F(2), kYLFixed2NaN, "nan mod"},
        {YLFixed2_mod, F(5), F(0), kYLFixed2NaN, "mod 0"},
        {YLFixed2_mod, YLFixed2{0, INT32_MIN + 1}, F(-1), 0, "min mod -1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bits(apply(c.op, c.x, c.y)), c.expect) << c.what;
    YLFixed2 x = F(3.25);
    YLFixed2_muli(&x, -4);
    EXPECT_EQ(bits(x), bits(F(-13)));
    // 2^30 times 4 is 2^32, whose low 32 bits are 0, so a wrapped result would look like a valid
    // zero.
    x = YLFixed2{0, 0x40000000};
    YLFixed2_muli(&x, 4);
    EXPECT_EQ(bits(x), kYLFixed2PosInf);
    x = F(7);
    YLFixed2_divi(&x, 2);
    EXPECT_EQ(bits(x), bits(F(3.5)));
}

TEST(Fixed2, IncDecNegate)
{
    YLFixed2 x{0, INT32_MAX};
    YLFixed2_inc(&x);
    EXPECT_EQ(bits(x), kYLFixed2PosInf);
    // One less than INT32_MIN + 1 with fraction 0 is exactly the NaN pattern, yet the result must
    // be negative infinity.
    x = YLFixed2{0, INT32_MIN + 1};
    YLFixed2_dec(&x);
    EXPECT_EQ(bits(x), kYLFixed2NegInf);
    x = YLFixed2{5, INT32_MIN};
    YLFixed2_dec(&x);
    EXPECT_EQ(bits(x), kYLFixed2NegInf);
    x = F(2.5);
    YLFixed2_dec(&x);
    EXPECT_EQ(bits(x), bits(F(1.5)));
    // NaN is the lowest 64-bit value and has no positive counterpart, so negating must leave it
    // alone.
    x = kNaN;
    YLFixed2_negate(&x);
    EXPECT_EQ(bits(x), kYLFixed2NaN);
    x = kPInf;
    YLFixed2_negate(&x);
    EXPECT_EQ(bits(x), kYLFixed2NegInf);
}

TEST(Fixed2, PowSqrtExpLog)
{
    YLFixed2 out;
    auto pow = [&](double a, double b) {
        YLFixed2 x = F(a), y = F(b);
        YLFixed2_pow(&x, &y, &out);
        return out;
    };
    EXPECT_EQ(bits(pow(2, 10)), bits(F(1024)));
    EXPECT_EQ(bits(pow(-2, 3)), bits(F(-8)));
    EXPECT_EQ(bits(pow(-8, 1.0 / 3)), kYLFixed2NaN);
    EXPECT_EQ(bits(pow(0, -1)), kYLFixed2PosInf);
    // About 2^-1100, far below the smallest step of 2^-32.
    EXPECT_EQ(bits(pow(0.5, 1100.5)), 0);
    EXPECT_EQ(bits(pow(3, 0)), bits(F(1)));
    EXPECT_EQ(bits(pow(3, 1000000)), kYLFixed2PosInf); // stops early once saturated
    EXPECT_EQ(bits(pow(0.5, 1000000)), 0);
    EXPECT_NEAR(YLFixed2_value(&(out = pow(2, 0.5))), std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(YLFixed2_value(&(out = pow(10, -2))), 0.01, 1e-8);
    for (double v : {0.25, 2.0, 10.0, 12345.678, 1e-6}) {
        YLFixed2 x = F(v);
        YLFixed2_sqrt(&x, &out);
        EXPECT_NEAR(YLFixed2_value(&out), std::sqrt(v), 1e-6) << v;
        YLFixed2_log(&x, &out);
        // Compared with the log of the stored value, not of v: one raw step is about 2.3e-4 of
        // 1e-6, so storing that input can shift its log by more than the tolerance.
        EXPECT_NEAR(YLFixed2_value(&out), std::log(YLFixed2_value(&x)), 1e-6) << v;
    }
    YLFixed2 neg = F(-4);
    YLFixed2_sqrt(&neg, &out);
    EXPECT_EQ(bits(out), kYLFixed2NaN);
    for (double v : {-5.0, -0.5, 0.0, 1.0, 3.7, 20.0}) {
        YLFixed2 x = F(v);
        YLFixed2_exp(&x, &out);
        // A ratio, because results run from about 0.0067 to 4.9e8 and one absolute tolerance would
        // not suit both ends.
        EXPECT_NEAR(YLFixed2_value(&out) / std::exp(v), 1.0, 1e-6) << v;
    }
    YLFixed2 huge = F(100);
    YLFixed2_exp(&huge, &out);
    EXPECT_EQ(bits(out), kYLFixed2PosInf);
}

TEST(Fixed2, TrigonometryFollowsTheTable)
{
    YLFixed2 out;
    // Covers more than three turns. The step is about 3.14 quarter-degree table entries, so
    // samples fall between entries and test the interpolation.
    for (double r = -10; r <= 10; r += 0.0137) {
        YLFixed2 x = F(r);
        YLFixed2_sin(&x, &out);
        ASSERT_NEAR(YLFixed2_value(&out), std::sin(r), 2e-5) << r;
        YLFixed2_cos(&x, &out);
        ASSERT_NEAR(YLFixed2_value(&out), std::cos(r), 2e-5) << r;
    }
    for (double v = -3; v <= 3; v += 0.01) {
        YLFixed2 x = F(v);
        YLFixed2_atan(&x, &out);
        ASSERT_NEAR(YLFixed2_value(&out), std::atan(v), 1e-4) << v;
    }
    // The inverse sine is an interpolation polynomial through 0, 0.1, ... 1.0: close to the true
    // function up to 0.9, and to its own double-precision value everywhere.
    auto model = [](double x) {
        // Newton form, worked from the highest coefficient inward: each round multiplies by the
        // distance to node i and adds coefficient i. At node 0 the last product vanishes and
        // coefficient 0 is left. Both tables are scaled by 2^22.
        double b = yl_asin_coef[10] / 4194304.0;
        for (int i = 9; i >= 0; --i)
            b = yl_asin_coef[i] / 4194304.0 + (x - yl_asin_xi[i] / 4194304.0) * b;
        return b;
    };
    for (double v = -1; v <= 1; v += 0.01) {
        YLFixed2 x = F(v);
        // The polynomial covers 0 to 1, so it gets the magnitude and the sign is put back
        // afterwards.
        double m = std::fabs(YLFixed2_value(&x));
        double expect = YLFixed2_value(&x) < 0 ? -model(m) : model(m);
        YLFixed2_asin(&x, &out);
        ASSERT_NEAR(YLFixed2_value(&out), expect, 1e-4) << v;
        if (m <= 0.9) {
            ASSERT_NEAR(YLFixed2_value(&out), std::asin(YLFixed2_value(&x)), 2e-3) << v;
        }
        YLFixed2_acos(&x, &out);
        // 102943 / 65536 is pi/2 cut to 16.16, about 1.1e-5 short.
        ASSERT_NEAR(YLFixed2_value(&out), 102943 / 65536.0 - expect, 1e-4) << v;
    }
    YLFixed2 two = F(2);
    YLFixed2_asin(&two, &out);
    EXPECT_EQ(bits(out), kYLFixed2NaN);
    YLFixed2 y = F(-1), x = F(-1);
    // y comes first. Both negative means -135 degrees, where the arctangent of y / x alone would
    // give 45.
    YLFixed2_atan2(&y, &x, &out);
    EXPECT_NEAR(YLFixed2_value(&out), -3 * M_PI / 4, 1e-4);
}

TEST(Fixed1, Helpers)
{
    // Sine, cosine and arctangent work in degrees here, but acos(0) below is 102943, which is pi/2
    // in radians.
    EXPECT_EQ(YLFixed1_sin(90 << 16), 0x10000);
    // As an angle this is about 32768 degrees, 8 past 91 whole turns, with a sine near 0.139; the
    // helper gives 0 instead.
    EXPECT_EQ(YLFixed1_sin(0x7FFFFFFF), 0);
    EXPECT_EQ(YLFixed1_sin(30 << 16), 0x8000);
    EXPECT_EQ(YLFixed1_sin(-90 << 16), -0x10000);
    EXPECT_EQ(YLFixed1_sin(-270 << 16), 0x10000);
    EXPECT_EQ(YLFixed1_cos(180 << 16), -0x10000);
    EXPECT_EQ(YLFixed1_cos(-60 << 16), 0x8000);
    EXPECT_EQ(YLFixed1_cos(720 << 16), 0x10000);
    EXPECT_EQ(YLFixed1_div(1 << 16, 3 << 16), 0x5555);
    // 43690.67 raw steps round up, while 1 / 3 at 21845.33 rounds down.
    EXPECT_EQ(YLFixed1_div(2 << 16, 3 << 16), 0xAAAB);
    EXPECT_EQ(YLFixed1_div(-1 << 16, 0), kFixed1NegInf);
    EXPECT_EQ(YLFixed1_div(5, kFixed1PosInf), 0);
    EXPECT_EQ(YLFixed1_div(0, 0), 0);
    EXPECT_NEAR(YLFixed1_sqrt(2 << 16) / 65536.0, std::sqrt(2.0), 1e-4);
    EXPECT_EQ(YLFixed1_sqrt(-5), 0);
    EXPECT_NEAR(YLFixed1_atan(1 << 16) / 65536.0, 45.0, 1e-3);
    EXPECT_NEAR(YLFixed1_atan(-3 << 16) / 65536.0, -71.565, 1e-2);
    EXPECT_EQ(YLFixed1_atan2(1 << 16, 1 << 16), 45 << 16);
    EXPECT_EQ(YLFixed1_atan2(0, -5), 180 << 16);
    EXPECT_EQ(YLFixed1_atan2(-5, 0), -90 << 16);
    EXPECT_EQ(YLFixed1_acos(0), 102943);
    EXPECT_EQ(YLFixed1_asin(0x10001), kFixed1PosInf);
    EXPECT_EQ(FixMul(0x18000, 0x18000), 0x24000);
    EXPECT_EQ(FixMul(-1, 0x8000), 0); // floor((-32768 + 32768) / 65536)
    // Entries are a quarter degree apart, so 360 is 90 degrees, and scaled by 2^31, so 1.0 needs
    // the top bit of an unsigned word.
    EXPECT_EQ(yl_sin_table[360], 0x80000000u);
    EXPECT_EQ(yl_sin_table[120], 0x40000000u);
}

TEST(Fixed2, TextForms)
{
    // Very small numbers switch to exponent form below 1e-8: 42 raw steps are 9.78e-9, while 43
    // are 1.001e-8 and print with eight decimals.
    struct {
        YLFixed2 x;
        const char* text;
    } cases[] = {{F(0.5), "0.5"}, {F(-0.25), "-0.25"}, {YLFixed2{0x55555555u, 0}, "0.33333333"},
        {YLFixed2{1, 0}, "2.32830644e-10"}, {YLFixed2{42, 0}, "9.77888703e-9"},
        {YLFixed2{43, 0}, "0.00000001"}, {F(2147483647.5), "2147483647.5"}, {kPInf, "Infinity"},
        {kNInf, "-Infinity"}, {kNaN, "NaN"}, {F(0), "0"}, {F(-12), "-12"},
        {YLFixed2{2, INT32_MIN}, "-2147483648"}};
    for (const auto& c : cases)
        EXPECT_EQ(text(c.x), c.text);

    struct {
        const char* in;
        // Strict refuses trailing text: 12abc fails and leaves NaN, while the loose form reads 12
        // and succeeds.
        bool strict;
        bool ok;
        int64_t expect;
    } parse[] = {{"  -12.5e1", true, true, bits(F(-125))}, {"1e10", true, true, kYLFixed2PosInf},
        {"00000000001", true, true, kYLFixed2PosInf}, {"12abc", false, true, bits(F(12))},
        {"12abc", true, false, kYLFixed2NaN}, {"", false, false, 0},
        {"", true, false, kYLFixed2NaN}, {".5", true, true, bits(F(0.5))},
        {"-1e-2", true, true, bits(F(-0.01))}, {"123456789", true, true, bits(F(123456789))}};
    for (const auto& c : parse) {
        YLFixed2 out;
        EXPECT_EQ(YLDouble_setString(&out, c.in, c.strict), c.ok) << c.in;
        // The output is compared after a failed parse too, so it has to be written either way. Two
        // raw steps of slack allow for decimals such as 0.01 that have no exact binary form.
        EXPECT_NEAR(static_cast<double>(bits(out)), static_cast<double>(c.expect), 2.0) << c.in;
    }
    YLFixed2 round;
    ASSERT_TRUE(YLDouble_setString(&round, "3.14159265", true));
    EXPECT_EQ(text(round), "3.14159265");
}

} // namespace
