// The panorama engine's software floating point against exact arithmetic: the word layout is
// that of an IEEE binary32 number, so every result is read as the host's float and compared
// with the exact value (integers, rationals, the C library's trigonometry).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "pas_softfloat.h"

namespace {

// Two bit-copy helpers carry values between host floats and the engine's words, and the tests feed
// the engine hand-picked patterns or numbers from fixed-seed generators. Word routines are judged
// against host doubles, 128-bit products or library functions. The record routines are then
// compared bit for bit with the word routines, so that test leans on the earlier ones for
// correctness. Wide-integer and square-root routines have host arithmetic as their reference. The
// tests share no state and can run in any order.
double value_of(PAS_FLOAT w)
{
    float f;
    std::memcpy(&f, &w, sizeof(f));
    return f;
}

// The inverse bit copy: it takes the bits as they are, so word_of(1.0f) is 0x3F800000, where a
// cast would give the integer 1.
PAS_FLOAT word_of(float f)
{
    PAS_FLOAT w;
    std::memcpy(&w, &f, sizeof(w));
    return w;
}

// Size of one unit in the last place of a word's exponent.
double ulp(PAS_FLOAT w) { return std::ldexp(1.0, int((w >> 23) & 0xFF) - 150); }

TEST(PanoramaSoftFloat, ValuesTheEngineReliesOn)
{
    EXPECT_EQ(KPS360_Long2Float(0), 0u);
    // A magnitude below one converts to 1 or -1 by its sign bit, not to 0. Even the zero word
    // gives 1, so 0 does not survive a round trip through Long2Float and Float2Long.
    EXPECT_EQ(KPS360_Float2Long(0x00000000u), 1);
    EXPECT_EQ(KPS360_Float2Long(0x80000000u), -1);
    // 16777217 is 2^24 + 1 and needs 25 significant bits; the lowest is dropped, leaving 2^24.
    EXPECT_EQ(KPS360_Long2Float(16777217), word_of(16777216.0f));
    // The smallest integer has magnitude 2^31, so the exponent field is 127 + 31 = 158 with a zero
    // fraction.
    EXPECT_EQ(KPS360_Long2Float(-2147483647 - 1), (1u << 31) | (158u << 23));
    // Exponent field 128 and fraction 0x300000 mean 1.375 x 2 = 2.75, which is cut to 2; with the
    // sign bit set, -2.75 goes to -2, toward zero and not down to -3.
    EXPECT_EQ(KPS360_Float2Long(0x40300000u), 2);
    EXPECT_EQ(KPS360_Float2Long(0xC0300000u), -2);
    // This word is 2^31, one past the largest 32-bit integer, and the conversion saturates.
    EXPECT_EQ(KPS360_Float2Long(0x4F000000u), 0x7FFFFFFF);
    EXPECT_EQ(KPS360_Float2Long(word_of(0.25f)), 1);
    EXPECT_EQ(KPS360_Float2Long(word_of(-0.25f)), -1);
    EXPECT_EQ(KPS360_FloatAdd(PAS_FLOAT_ONE, word_of(-1.0f)), 0u);
    EXPECT_EQ(KPS360_FloatAdd(PAS_FLOAT_ONE, PAS_FLOAT_ONE), 0x40000000u);
    // The last place of 1.0 is worth 2^-23, so an addend of 2^-30 is shifted out entirely.
    EXPECT_EQ(KPS360_FloatAdd(PAS_FLOAT_ONE, word_of(std::ldexp(1.0f, -30))), PAS_FLOAT_ONE);
    // A zero operand gives the plain zero word: the negative sign of the second operand is not
    // kept.
    EXPECT_EQ(KPS360_FloatMulti(word_of(3.5f), 0x80000000u), 0u);
    // The exact product has a significand near 0xFFFF50, while the engine's fraction comes out as
    // all ones. The gap of 175 last-place units is within the product's roughly 16 good bits.
    EXPECT_EQ(KPS360_FloatMulti(0x3FFFFFC0u, 0x3FFFFF90u) & 0x7FFFFFu, 0x7FFFFFu);
    EXPECT_EQ(KPS360_FloatMulti(PAS_FLOAT_ONE, PAS_FLOAT_ONE), PAS_FLOAT_ONE);
    // The quotient is truncated: rounding to nearest would end in AB instead of AA.
    EXPECT_EQ(KPS360_FloatDivI(1, 3), 0x3EAAAAAAu);
    EXPECT_EQ(KPS360_FloatDivI(5, 0), 0x7FFFFFFFu);
    EXPECT_EQ(KPS360_FloatDivI(0, 0), 0u);
    EXPECT_EQ(KPS360_FastCos1(0), PAS_FLOAT_ONE);
    EXPECT_NEAR(value_of(KPS360_FastInvTan0(PAS_FLOAT_ONE)), M_PI / 4, 1e-4);
    // The root is rounded, not floored: 255.998 gives 256, and below 31.62 gives 32.
    EXPECT_EQ(KPS360_Sqrt_INTEGER_2(65535), 256u);
    EXPECT_EQ(KPS360_Sqrt_INTEGER_2(1000), 32u);
    EXPECT_EQ(KPS360_Sqrt_INTEGER_2(0), 0u);
}

TEST(PanoramaSoftFloat, ArithmeticAgainstExactValues)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_real_distribution<float> magnitude(-20.0f, 20.0f);
    for (int i = 0; i < 20000; ++i) {
        // Integers: exact below 2^24, truncated toward zero above.
        const int32_t n = any(rng) >> (rng() % 31);
        // The negation is done in 64 bits because the magnitude of INT32_MIN does not fit an
        // int32_t.
        const int64_t m = n < 0 ? -int64_t(n) : n;
        int64_t kept = m;
        int dropped = 0;
        // Counts the low bits a 24-bit significand cannot hold. For 16777219 one shift leaves
        // 8388609, and shifting back gives the expected 16777218.
        while (kept >= (1 << 24)) {
            kept >>= 1;
            ++dropped;
        }
        const double expected = double(kept << dropped) * (n < 0 ? -1 : 1);
        ASSERT_EQ(value_of(KPS360_Long2Float(n)), expected) << n;
        // Back to an integer: truncation toward zero, 1 or -1 below one.
        const float f = std::ldexp(magnitude(rng), int(rng() % 24));
        const int32_t back = KPS360_Float2Long(word_of(f));
        const double t = std::trunc(double(f));
        // std::signbit is used instead of f < 0 so that a negative zero also expects -1. The cast
        // fits, since f stays below 20 x 2^23.
        ASSERT_EQ(back, t == 0 ? (std::signbit(f) ? -1 : 1) : int32_t(t)) << f;

        // Sum: exact but for bits dropped from the smaller operand and the result.
        const float a = std::ldexp(magnitude(rng), int(rng() % 40) - 20);
        const float b = std::ldexp(magnitude(rng), int(rng() % 40) - 20);
        const PAS_FLOAT wa = word_of(a);
        const PAS_FLOAT wb = word_of(b);
        const PAS_FLOAT sum = KPS360_FloatAdd(wa, wb);
        const double exact = double(a) + double(b);
        // The bound is absolute and tied to the larger operand: when a and b nearly cancel, the
        // sum is tiny and a relative bound would reject bits legitimately lost during alignment.
        const double large_ulp = std::max(ulp(wa), ulp(wb));
        ASSERT_LE(std::fabs(value_of(sum) - exact), large_ulp + ulp(sum)) << a << " + " << b;
        // Product: about 16 significant bits.
        const PAS_FLOAT product = KPS360_FloatMulti(wa, wb);
        ASSERT_NEAR(value_of(product), double(a) * double(b),
            std::fabs(double(a) * double(b)) * std::ldexp(1.0, -14))
            << a << " * " << b;
    }
}

TEST(PanoramaSoftFloat, IntegerQuotientIsTheTruncatedBinaryQuotient)
{
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        const MDWord n = (rng() >> (rng() % 32)) | 1u;
        const MDWord d = (rng() >> (rng() % 32)) | 1u;
        const PAS_FLOAT q = KPS360_FloatDivI(n, d);
        ASSERT_EQ(q >> 31, 0u);
        // q = M 2^(e-150) with M the 24-bit significand: M 2^(e-150) <= n/d < (M+1) 2^(e-150).
        const int shift = int((q >> 23) & 0xFF) - 150;
        // Cross-multiplying in 128-bit integers checks both bounds without adding any rounding
        // from the test itself.
        const unsigned __int128 mant = 0x800000u + (q & 0x7FFFFFu);
        const unsigned __int128 nn = n;
        const unsigned __int128 dd = d;
        if (shift >= 0) {
            ASSERT_LE((mant * dd) << shift, nn) << n << "/" << d;
            ASSERT_GT(((mant + 1) * dd) << shift, nn) << n << "/" << d;
        } else {
            // For 1/3 the word 0x3EAAAAAA has M = 11184810 and shift -25: M x 3 = 33554430 <= 2^25
            // = 33554432, while (M + 1) x 3 = 33554433 exceeds it.
            ASSERT_LE(mant * dd, nn << -shift) << n << "/" << d;
            ASSERT_GT((mant + 1) * dd, nn << -shift) << n << "/" << d;
        }
    }
    // Operands above 2^31 end (the scaling steps would overflow 32-bit words).
    EXPECT_NEAR(value_of(KPS360_FloatDivI(0x80000001u, 0xFFFFFFFFu)), 0.5, 1e-6);
    EXPECT_NEAR(value_of(KPS360_FloatDivI(0xFFFFFFFFu, 0x80000000u)), 2.0, 1e-6);
}

TEST(PanoramaSoftFloat, PolynomialsAgainstTheLibraryFunctions)
{
    // The pointer type of truth selects the double overloads of std::cos, std::tan and std::atan.
    // The tolerances are absolute and hold just for the listed argument range.
    const struct {
        const char* name;
        PAS_FLOAT (*fn)(PAS_FLOAT);
        double (*truth)(double);
        double lo, hi, tolerance;
    } cases[] = {
        {"cos0", KPS360_FastCos0, std::cos, 0, M_PI / 2, 2e-3},
        {"cos1", KPS360_FastCos1, std::cos, 0, M_PI / 2, 1e-4},
        {"tan0", KPS360_FastTan0, std::tan, 0, M_PI / 4, 2e-3},
        {"tan1", KPS360_FastTan1, std::tan, 0, M_PI / 4, 2e-4},
        {"atan0", KPS360_FastInvTan0, std::atan, -1, 1, 1e-4},
        {"atan1", KPS360_FastInvTan1, std::atan, -1, 1, 1e-4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i <= 400; ++i) {
            const float x = float(c.lo + (c.hi - c.lo) * i / 400.0);
            // The reference is evaluated at x after its rounding to float, so the error of the
            // argument is not charged to the polynomial.
            ASSERT_NEAR(value_of(c.fn(word_of(x))), c.truth(x), c.tolerance) << x;
        }
    }
}

PAS_BEFLOAT record_of(PAS_FLOAT w) { return {w & 0x7FFFFFu, (w >> 23) & 0xFFu, w >> 31}; }

// Folds any nonzero sign into the sign bit and masks the exponent to 8 bits. A record whose
// exponent passes 255 would be misread, so the test below checks such fields directly.
PAS_FLOAT word_of(const PAS_BEFLOAT& r)
{
    return ((r.sign != 0 ? 1u : 0u) << 31) | ((r.exponent & 0xFFu) << 23) | r.fraction;
}

TEST(PanoramaSoftFloat, RecordFormMatchesTheWordForm)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> v(-8.0f, 8.0f);
    for (int i = 0; i < 5000; ++i) {
        const PAS_FLOAT a = word_of(v(rng));
        const PAS_FLOAT b = word_of(v(rng));
        const PAS_BEFLOAT ra = record_of(a);
        const PAS_BEFLOAT rb = record_of(b);
        // The same record receives the results of all the calls in this pass, so a routine that
        // left a field unwritten could show a stale value in the comparison.
        PAS_BEFLOAT out{};
        KPS360_BEFloatAdd(
            &out, ra.fraction, ra.exponent, ra.sign, rb.fraction, rb.exponent, rb.sign);
        ASSERT_EQ(word_of(out), KPS360_FloatAdd(a, b));
        KPS360_BEFloatMulti(
            &out, ra.fraction, ra.exponent, ra.sign, rb.fraction, rb.exponent, rb.sign);
        ASSERT_EQ(word_of(out), KPS360_FloatMulti(a, b));
        const MDWord n = rng() >> 8;
        const MDWord d = (rng() >> 12) | 1u;
        KPS360_BEFloatDivI(&out, n, d);
        // For a zero dividend the record is not examined; the check then asks just that the word
        // form returns 0.
        ASSERT_EQ(n == 0 ? 0u : word_of(out), KPS360_FloatDivI(n, d));
        const int32_t k = int32_t(rng());
        KPS360_BELong2Float(&out, k);
        ASSERT_EQ(word_of(out), KPS360_Long2Float(k));
        ASSERT_EQ(KPS360_BEFloat2Long(ra.fraction, ra.exponent, ra.sign), KPS360_Float2Long(a));
    }
    const float x = 0.3f;
    const PAS_BEFLOAT rx = record_of(word_of(x));
    PAS_BEFLOAT out{};
    KPS360_BEFastCos1(&out, rx.fraction, rx.exponent, rx.sign);
    EXPECT_EQ(word_of(out), KPS360_FastCos1(word_of(x)));
    KPS360_BEFastTan1(&out, rx.fraction, rx.exponent, rx.sign);
    EXPECT_EQ(word_of(out), KPS360_FastTan1(word_of(x)));
    KPS360_BEFastInvTan0(&out, rx.fraction, rx.exponent, rx.sign);
    EXPECT_EQ(word_of(out), KPS360_FastInvTan0(word_of(x)));
    // The three-field form keeps exponents past 255; zeros and cancellation give zero records.
    KPS360_BEFloatMulti(&out, 0, 200, 0, 0, 200, 0);
    // Exponents add and lose one bias: 200 + 200 - 127 = 273, a value the word form has no room
    // for.
    EXPECT_EQ(out.exponent, 273u);
    KPS360_BEFloatAdd(&out, 5, 130, 0, 5, 130, 1);
    EXPECT_EQ(out.fraction | out.exponent | out.sign, 0u);
    // A zero fraction alone does not mean zero, as (0, 200, 0) above is 2^73; here the exponent is
    // zero as well, and the product is an all-zero record despite the other operand's sign.
    KPS360_BEFloatMulti(&out, 0, 0, 0, 123, 140, 1);
    EXPECT_EQ(out.fraction | out.exponent | out.sign, 0u);
    KPS360_BEFloatDivI(&out, 7, 0);
    EXPECT_EQ(out.fraction, 0x7FFFFFu);
    EXPECT_EQ(out.exponent, 255u);
    // Two negative sign fields of different values give a positive product.
    KPS360_BEFloatMulti(&out, 0, 127, 1, 0, 127, 2);
    // Sign fields count as zero or nonzero: an exclusive or of the raw values 1 and 2 would give 3
    // and a negative result.
    EXPECT_EQ(out.sign, 0u);
}

TEST(PanoramaSoftFloat, WideIntegerRoutinesAgainstHostArithmetic)
{
    std::mt19937_64 rng(5);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t a = rng();
        const uint64_t b = rng() >> (rng() % 64);
        MDWord out[2];
        // Operands and results are passed low word first. Sums and differences wrap modulo 2^64,
        // as the host's unsigned arithmetic does.
        KPS360_Int64Add(out, MDWord(a), MDWord(a >> 32), MDWord(b), MDWord(b >> 32));
        ASSERT_EQ((uint64_t(out[1]) << 32) | out[0], a + b);
        KPS360_Int64Sub(out, MDWord(a), MDWord(a >> 32), MDWord(b), MDWord(b >> 32));
        ASSERT_EQ((uint64_t(out[1]) << 32) | out[0], a - b);
        KPS360_Multi32to64(out, MDWord(a), MDWord(b));
        ASSERT_EQ((uint64_t(out[1]) << 32) | out[0], uint64_t(MDWord(a)) * MDWord(b));
        // 64 by 32 bits: exact while the quotient fits 32 bits.
        const MDWord divisor = MDWord(b) | 1u;
        // Reducing the high word below the divisor guarantees a 32-bit quotient: with divisor 7 a
        // high word of 10 becomes 3. The routine returns the quotient in the low half and the
        // remainder in the high half.
        const uint64_t n = ((a >> 32) % divisor) << 32 | MDWord(a);
        const uint64_t r = KPS360_DivI64to32(MDWord(n), MDWord(n >> 32), divisor);
        ASSERT_EQ(MDWord(r), MDWord(n / divisor));
        ASSERT_EQ(MDWord(r >> 32), MDWord(n % divisor));
        // 64 by 64 bits: the quotient of both shifted until the dividend fits 32 bits.
        const uint64_t d = b | 1u;
        uint64_t sn = a;
        uint64_t sd = d;
        // Both operands lose the same number of bits, so the quotient is approximate. With a =
        // 2^33 two shifts are needed: d = 5 becomes 1 and gives 2^31, while d = 3 becomes 0 and
        // gives all ones.
        while (sn >> 32) {
            sn >>= 1;
            sd >>= 1;
        }
        const MDWord q = KPS360_DivI64to64(MDWord(a), MDWord(a >> 32), MDWord(d), MDWord(d >> 32));
        ASSERT_EQ(q, sd == 0 ? 0xFFFFFFFFu : MDWord(sn / sd));
    }
    // Zero over zero is 1 here, unlike KPS360_FloatDivI, which gives 0.
    EXPECT_EQ(KPS360_DivI64to64(0, 0, 0, 0), 1u);
    EXPECT_EQ(KPS360_DivI64to64(5, 0, 0, 0), 0xFFFFFFFFu);
}

TEST(PanoramaSoftFloat, SquareRoots)
{
    // The bisection root is the nearest integer root, off by one at most where the square is
    // nearly half-way; exact on whole squares.
    for (MDWord x = 0; x <= 65535; ++x) {
        const double truth = std::sqrt(double(x));
        const MDWord r2 = KPS360_Sqrt_INTEGER_2(x);
        ASSERT_LE(std::fabs(double(r2) - truth), 1.0) << x;
        const MDWord r1 = KPS360_Sqrt_INTEGER_1(x, 0, 0);
        if (x <= 64771) { // above, the 8-bit root wraps past 255
            ASSERT_LE(std::fabs(double(r1) - truth), 1.0) << x;
        }
    }
    for (MDWord r = 0; r <= 255; ++r) {
        // Squares run up to 65025, beyond the limit used above, yet their roots still fit 8 bits.
        ASSERT_EQ(KPS360_Sqrt_INTEGER_2(r * r), r);
        ASSERT_EQ(KPS360_Sqrt_INTEGER_1(r * r, 0, 0), r);
    }
    EXPECT_EQ(KPS360_Sqrt_INTEGER_1(65535, 0, 0), 0u); // 256 held in 8 bits
    for (float x : {0.01f, 0.5f, 1.0f, 2.0f, 1000.0f, 1e6f}) {
        // The tolerance is 0.2 percent of the true value: at x = 0.01 the result may miss 10 by
        // 0.02.
        EXPECT_NEAR(KPS360_InvSqrt_FLOAT_WIN32(x), 1 / std::sqrt(x), 2e-3 / std::sqrt(x)) << x;
    }
}

} // namespace
