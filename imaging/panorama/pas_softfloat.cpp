// The panorama engine's software floating point: numbers in one 32-bit word laid out as an IEEE
// binary32 value (no infinities, NaNs or subnormals; exponents wrap modulo 256), worked with
// integer operations only.
#include "pas_softfloat.h"

#include <cstring>

namespace {

// A stored fraction has only the 23 bits below the leading 1; adding kImplied back gives the
// 24-bit significand that the integer arithmetic below works on.
constexpr MDWord kImplied = 0x800000u;
constexpr MDWord kFractionMask = 0x7FFFFFu;

// A number taken apart: fraction, exponent (64-bit so that the three-field form's unreduced
// exponents add without loss before they are stored), sign.
struct Parts {
    MDWord fraction;
    int64_t exponent;
    bool negative;
};

// Zero gets no special treatment here: it comes out as fraction 0 and exponent 0. In a sum it then
// drops out as the smaller operand once the other exponent exceeds 23; products have to test for
// it beforehand.
Parts unpack(PAS_FLOAT w)
{
    return {w & kFractionMask, static_cast<int64_t>((w >> 23) & 0xFFu), (w >> 31) != 0};
}

PAS_FLOAT pack(const Parts& p)
{
    const MDWord exponent = static_cast<MDWord>(p.exponent) & 0xFFu; // wraps modulo 256
    return (p.negative ? 0x80000000u : 0u) | (exponent << 23) | (p.fraction & kFractionMask);
}

// Keeping all 32 exponent bits lets chained products pass through exponents outside 0 to 255
// without loss. An exponent below zero becomes a large word, which add and to_integer then read as
// a large unsigned number.
PAS_BEFLOAT* pack(PAS_BEFLOAT* out, const Parts& p)
{
    out->fraction = p.fraction & kFractionMask;
    out->exponent = static_cast<MDWord>(p.exponent); // not reduced; wraps as a 32-bit word
    out->sign = p.negative ? 1u : 0u;
    return out;
}

PAS_BEFLOAT* zero(PAS_BEFLOAT* out)
{
    out->fraction = out->exponent = out->sign = 0;
    return out;
}

// Shifts a magnitude into [2^23, 2^24), dropping bits shifted out; returns the count (+1 per
// right shift, -1 per left shift). The magnitude is not zero.
int normalise(uint64_t& magnitude)
{
    // The count is what the caller adds to the exponent to keep the value unchanged. A magnitude
    // of 1 takes 23 left shifts and gives -23; a magnitude of 0 would never leave the second loop.
    int count = 0;
    while (magnitude >= (1ull << 24)) {
        magnitude >>= 1;
        ++count;
    }
    while (magnitude < (1ull << 23)) {
        magnitude <<= 1;
        --count;
    }
    return count;
}

Parts from_integer(MLong value)
{
    const bool negative = value < 0;
    // Negating in unsigned 64-bit arithmetic also covers the most negative MLong, whose magnitude
    // does not fit the signed type.
    uint64_t magnitude = negative ? uint64_t(0) - static_cast<uint64_t>(static_cast<int64_t>(value))
                                  : static_cast<uint64_t>(value);
    const int k = normalise(magnitude);
    // 150 is the bias 127 plus the 23 fraction bits, so an unshifted magnitude stands for itself.
    // For 5, 21 left shifts give 0xA00000, hence exponent 129 and fraction 0x200000, which is 1.25
    // * 4.
    return {static_cast<MDWord>(magnitude) & kFractionMask, 150 + k, negative};
}

// Integer of a number: saturated above 2^31, 1 below 1 (zero included), negated for a set
// sign; exponents compared as unsigned numbers.
MLong to_integer(MDWord fraction, uint64_t exponent, bool negative)
{
    // The number is m * 2^(exponent - 150), so the branches only choose the shift. With exponent
    // 129, 0xA00000 >> 21 gives 5. Left shifts are at most 7 and keep the 24-bit m below 2^31.
    const uint64_t m = kImplied + (fraction & kFractionMask);
    int64_t result;
    if (exponent >= 158) {
        result = 0x7FFFFFFF;
    } else if (exponent <= 126) {
        result = 1;
    } else if (exponent <= 150) {
        result = static_cast<int64_t>(m >> (150 - exponent));
    } else {
        result = static_cast<int64_t>(m << (exponent - 150));
    }
    // The sign goes on after the shift, so fractions are cut toward zero for both signs: -5.75
    // becomes -5.
    return static_cast<MLong>(negative ? -result : result);
}

// Sum of two numbers; `cancelled` tells an exact cancellation. Exponents compared unsigned.
Parts add(const Parts& a, const Parts& b, bool& cancelled)
{
    cancelled = false;
    const bool b_larger = static_cast<uint64_t>(b.exponent) > static_cast<uint64_t>(a.exponent);
    const Parts& large = b_larger ? b : a;
    const Parts& small = b_larger ? a : b;
    const uint64_t d
        = static_cast<uint64_t>(large.exponent) - static_cast<uint64_t>(small.exponent);
    // A 24-bit significand shifted right by 24 or more is 0, so the smaller operand cannot change
    // the result. Returning early also keeps the shift below the word width, which matters because
    // unreduced exponents may lie far apart.
    if (d > 23) {
        return large;
    }
    const int64_t ml = static_cast<int64_t>(kImplied + large.fraction);
    // Bits shifted out while aligning are dropped, not rounded.
    const int64_t ms = static_cast<int64_t>((kImplied + small.fraction) >> d);
    const int64_t sum = (large.negative ? -ml : ml) + (small.negative ? -ms : ms);
    // This has to be caught before normalise, which does not end on 0.
    if (sum == 0) {
        cancelled = true;
        return {0, 0, false};
    }
    uint64_t magnitude = static_cast<uint64_t>(sum < 0 ? -sum : sum);
    const int count = normalise(magnitude);
    // The larger operand's exponent is corrected by the shift count. For 1.5 + (-1.0), 0xC00000 -
    // 0x800000 leaves 0x400000; one left shift lowers the exponent from 127 to 126, which is 0.5.
    return {static_cast<MDWord>(magnitude) & kFractionMask, large.exponent + count, sum < 0};
}

// Product with 15-bit rounded fractions.
Parts multiply(const Parts& a, const Parts& b)
{
    // Each factor is cut to a 16-bit significand so that the product fits one 32-bit word.
    // Rounding can carry a fraction of 0x7FFF80 or more up to 0x10000.
    const MDWord fa = ((a.fraction + 128u) >> 8) + 0x8000u;
    const MDWord fb = ((b.fraction + 128u) >> 8) + 0x8000u;
    const bool negative = a.negative != b.negative;
    // Both exponents contain the bias, so one of the two is taken off again.
    const int64_t exponent = a.exponent + b.exponent - 127;
    // Here the product would be 2^32 and wrap to 0; the largest fraction one exponent higher is
    // returned instead, just under the exact value.
    if (fa == 0x10000u && fb == 0x10000u) {
        return {kFractionMask, exponent + 1, negative};
    }
    const MDWord p = fa * fb; // below 2^32: at most one of them is 0x10000
    // A product of 2^31 or more means the significands multiplied to at least 2, which costs one
    // more shift and raises the exponent. For 1.5 * 1.5, 0xC000 * 0xC000 = 0x90000000, giving
    // fraction 0x100000 with exponent 128, which is 2.25.
    if (p >= 0x80000000u) {
        return {(p >> 8) & kFractionMask, exponent + 1, negative};
    }
    return {(p >> 7) & kFractionMask, exponent, negative};
}

// n / d with truncated quotient bits; d is not zero. 64-bit working values: with 32-bit ones
// the scaling loops of large operands overflow and never end.
Parts divide(MDWord numerator, MDWord denominator)
{
    uint64_t n = numerator;
    uint64_t d = denominator;
    int64_t exponent = 127;
    // The two loops scale until d <= n < 2d, so the quotient's leading bit is 1 and can stay
    // implied. The numerator must not be 0 either, since doubling would never bring it up to d;
    // the callers answer that case first.
    while (n < d) {
        n <<= 1;
        --exponent;
    }
    while (2 * d <= n) {
        d <<= 1;
        ++exponent;
    }
    // Subtracting d takes off the implied 1, and each turn then yields one fraction bit while r
    // stays below 2d. For 3 / 2, r starts at 2, the first bit is 1 and the rest are 0: fraction
    // 0x400000, exponent 127.
    uint64_t r = (n - d) * 2;
    MDWord q = 0;
    for (int i = 0; i < 23; ++i) {
        q <<= 1;
        if (r >= d) {
            r -= d;
            q |= 1;
        }
        r <<= 1;
    }
    return {q & kFractionMask, exponent, false};
}

// The arithmetic of one number form, for the polynomials.
struct WordForm {
    using Number = PAS_FLOAT;
    static Number add(Number a, Number b) { return KPS360_FloatAdd(a, b); }
    static Number mul(Number a, Number b) { return KPS360_FloatMulti(a, b); }
    static Number constant(MDWord word) { return word; }
};

struct RecordForm {
    using Number = PAS_BEFLOAT;
    static Number add(Number a, Number b)
    {
        Number r;
        KPS360_BEFloatAdd(&r, a.fraction, a.exponent, a.sign, b.fraction, b.exponent, b.sign);
        return r;
    }
    static Number mul(Number a, Number b)
    {
        Number r;
        KPS360_BEFloatMulti(&r, a.fraction, a.exponent, a.sign, b.fraction, b.exponent, b.sign);
        return r;
    }
    // The coefficient tables hold one-word numbers; splitting them here lets both forms share the
    // same tables.
    static Number constant(MDWord word)
    {
        return {word & kFractionMask, (word >> 23) & 0xFFu, word >> 31};
    }
};

// Horner form on s = x * x from the highest coefficient: r = c_k s, then r = (r + c_i) s down
// to c_1, then r + c_0; multiplied by x for the odd functions.
template <typename Form, size_t N>
typename Form::Number polynomial(typename Form::Number x, const MDWord (&c)[N], bool odd)
{
    // The table needs at least two entries, because the loop index starts at N - 2 in an unsigned
    // type. With three entries the loop runs once and the result is ((c2 * s + c1) * s) + c0.
    const typename Form::Number s = Form::mul(x, x);
    typename Form::Number r = Form::mul(Form::constant(c[N - 1]), s);
    for (size_t i = N - 2; i >= 1; --i) {
        r = Form::add(r, Form::constant(c[i]));
        r = Form::mul(r, s);
    }
    r = Form::add(r, Form::constant(c[0]));
    return odd ? Form::mul(r, x) : r;
}

// Tables run from the lowest coefficient up, and their length sets the degree: N entries reach
// x^(2N-2) for the cosines and x^(2N-1) for the odd functions.
constexpr MDWord kCos0[] = {0x3F800000u, 0xBEFE4F76u, 0x3D17C1BEu};
constexpr MDWord kCos1[]
    = {0x3F800000u, 0xBF000000u, 0x3D2AAAA4u, 0xBAB609BAu, 0x37CFB5A1u, 0xB48BDAD9u};
constexpr MDWord kTan0[] = {0x3F800000u, 0x3EA295EAu, 0x3E502DE0u};
constexpr MDWord kTan1[]
    = {0x3F800000u, 0x3EAAAA6Au, 0x3E089804u, 0x3D5A9EC2u, 0x3CC93CBAu, 0x3B3E16BCu, 0x3C1BEC64u};
constexpr MDWord kInvTan0[] = {0x3F7FF738u, 0xBEA91D04u, 0x3E3876E2u, 0xBDAE5A36u, 0x3CAAAE5Fu};
constexpr MDWord kInvTan1[] = {0x3F800000u, 0xBEAAAA6Cu, 0x3E4CBBE5u, 0xBE117FC7u, 0x3DDA3D83u,
    0xBD9A3174u, 0x3D2FC1FEu, 0xBC846E02u, 0x3B3BD74Au};

PAS_BEFLOAT record(MDWord fraction, MDWord exponent, MDWord sign)
{
    return {fraction, exponent, sign};
}

} // namespace

// Zero is answered here because from_integer would hand normalise a magnitude it cannot finish.
PAS_FLOAT KPS360_Long2Float(MLong value) { return value == 0 ? 0u : pack(from_integer(value)); }

PAS_BEFLOAT* KPS360_BELong2Float(PAS_BEFLOAT* out, MLong value)
{
    return value == 0 ? zero(out) : pack(out, from_integer(value));
}

// Since to_integer gives 1 for anything below 1, a zero converted by KPS360_Long2Float comes back
// as 1.
MLong KPS360_Float2Long(PAS_FLOAT value)
{
    return to_integer(value & kFractionMask, (value >> 23) & 0xFFu, (value >> 31) != 0);
}

MLong KPS360_BEFloat2Long(MDWord fraction, MDWord exponent, MDWord sign)
{
    return to_integer(fraction, exponent, sign != 0);
}

PAS_FLOAT KPS360_FloatAdd(PAS_FLOAT a, PAS_FLOAT b)
{
    bool cancelled = false;
    const Parts sum = add(unpack(a), unpack(b), cancelled);
    return cancelled ? 0u : pack(sum);
}

PAS_BEFLOAT* KPS360_BEFloatAdd(PAS_BEFLOAT* out, MDWord a_fraction, MDWord a_exponent,
    MDWord a_sign, MDWord b_fraction, MDWord b_exponent, MDWord b_sign)
{
    bool cancelled = false;
    const Parts sum = add({a_fraction & kFractionMask, a_exponent, a_sign != 0},
        {b_fraction & kFractionMask, b_exponent, b_sign != 0}, cancelled);
    return cancelled ? zero(out) : pack(out, sum);
}

PAS_FLOAT KPS360_FloatMulti(PAS_FLOAT a, PAS_FLOAT b)
{
    // The sign bit is masked so that a negative zero counts too. Without the test, zero times zero
    // would get exponent -127, which wraps to 129 and reads as 4.0.
    if ((a & 0x7FFFFFFFu) == 0 || (b & 0x7FFFFFFFu) == 0) {
        return 0u;
    }
    return pack(multiply(unpack(a), unpack(b)));
}

PAS_BEFLOAT* KPS360_BEFloatMulti(PAS_BEFLOAT* out, MDWord a_fraction, MDWord a_exponent,
    MDWord a_sign, MDWord b_fraction, MDWord b_exponent, MDWord b_sign)
{
    // Unlike the one-word form, all three fields must be 0 here; a record with just its sign set
    // is multiplied as a number.
    if ((a_fraction | a_exponent | a_sign) == 0 || (b_fraction | b_exponent | b_sign) == 0) {
        return zero(out);
    }
    // Signs are compared as negative or not: two negative fields of different values still
    // give a positive product.
    return pack(out,
        multiply({a_fraction & kFractionMask, a_exponent, a_sign != 0},
            {b_fraction & kFractionMask, b_exponent, b_sign != 0}));
}

PAS_FLOAT KPS360_FloatDivI(MDWord numerator, MDWord denominator)
{
    if (numerator == 0) {
        return 0u;
    }
    // With no infinity in this format, division by zero gives the word with the largest exponent
    // and fraction. The numerator is tested first, so 0 / 0 is 0.
    if (denominator == 0) {
        return 0x7FFFFFFFu;
    }
    return pack(divide(numerator, denominator));
}

PAS_BEFLOAT* KPS360_BEFloatDivI(PAS_BEFLOAT* out, MDWord numerator, MDWord denominator)
{
    if (numerator == 0) {
        return zero(out);
    }
    if (denominator == 0) {
        out->fraction = kFractionMask;
        out->exponent = 255;
        out->sign = 0;
        return out;
    }
    return pack(out, divide(numerator, denominator));
}

// The argument goes into the polynomial as given, with no folding of the angle into a base range;
// callers have to do that themselves.
PAS_FLOAT KPS360_FastCos0(PAS_FLOAT x) { return polynomial<WordForm>(x, kCos0, false); }
PAS_FLOAT KPS360_FastCos1(PAS_FLOAT x) { return polynomial<WordForm>(x, kCos1, false); }
PAS_FLOAT KPS360_FastTan0(PAS_FLOAT x) { return polynomial<WordForm>(x, kTan0, true); }
PAS_FLOAT KPS360_FastTan1(PAS_FLOAT x) { return polynomial<WordForm>(x, kTan1, true); }
PAS_FLOAT KPS360_FastInvTan0(PAS_FLOAT x) { return polynomial<WordForm>(x, kInvTan0, true); }
PAS_FLOAT KPS360_FastInvTan1(PAS_FLOAT x) { return polynomial<WordForm>(x, kInvTan1, true); }

// The operand arrives by value and the result is complete before it is stored, so out may be the
// record the operand was read from.
PAS_BEFLOAT* KPS360_BEFastCos1(PAS_BEFLOAT* out, MDWord fraction, MDWord exponent, MDWord sign)
{
    *out = polynomial<RecordForm>(record(fraction, exponent, sign), kCos1, false);
    return out;
}

PAS_BEFLOAT* KPS360_BEFastTan1(PAS_BEFLOAT* out, MDWord fraction, MDWord exponent, MDWord sign)
{
    *out = polynomial<RecordForm>(record(fraction, exponent, sign), kTan1, true);
    return out;
}

PAS_BEFLOAT* KPS360_BEFastInvTan0(PAS_BEFLOAT* out, MDWord fraction, MDWord exponent, MDWord sign)
{
    *out = polynomial<RecordForm>(record(fraction, exponent, sign), kInvTan0, true);
    return out;
}

MDWord* KPS360_Int64Add(MDWord out[2], MDWord a_low, MDWord a_high, MDWord b_low, MDWord b_high)
{
    const MDWord low = a_low + b_low;
    // An unsigned sum that wrapped is smaller than either operand, which reveals the carry:
    // 0xFFFFFFFF + 1 gives 0 and carries 1. A carry out of the high word is lost.
    out[1] = a_high + b_high + (low < a_low ? 1u : 0u);
    out[0] = low;
    return out;
}

MDWord* KPS360_Int64Sub(MDWord out[2], MDWord a_low, MDWord a_high, MDWord b_low, MDWord b_high)
{
    // A borrow is due when the low word of a is the smaller: (low 0, high 1) minus (low 1, high 0)
    // gives low 0xFFFFFFFF and high 0.
    out[1] = a_high - b_high - (a_low < b_low ? 1u : 0u);
    out[0] = a_low - b_low;
    return out;
}

MDWord* KPS360_Multi32to64(MDWord out[2], MDWord a, MDWord b)
{
    const MDWord a0 = a & 0xFFFFu;
    const MDWord a1 = a >> 16;
    const MDWord b0 = b & 0xFFFFu;
    const MDWord b1 = b >> 16;
    const MDWord cross1 = a1 * b0;
    const MDWord middle = cross1 + a0 * b1;
    // The two cross products can overflow 32 bits together. The lost carry stands for 2^48 in the
    // full product, which is 0x10000 in the high word.
    const MDWord middle_carry = middle < cross1 ? 0x10000u : 0u;
    const MDWord low_part = a0 * b0;
    const MDWord low = low_part + (middle << 16);
    const MDWord low_carry = low < low_part ? 1u : 0u;
    out[0] = low;
    // For 0xFFFFFFFF squared, both carries occur and the high word is 0xFFFE0001 + 0xFFFC +
    // 0x10000 + 1 = 0xFFFFFFFE, with low word 1.
    out[1] = a1 * b1 + (middle >> 16) + middle_carry + low_carry;
    return out;
}

MDWord KPS360_DivI64to64(MDWord n_low, MDWord n_high, MDWord d_low, MDWord d_high)
{
    uint64_t n = (static_cast<uint64_t>(n_high) << 32) | n_low;
    uint64_t d = (static_cast<uint64_t>(d_high) << 32) | d_low;
    if (d == 0) {
        return n == 0 ? 1u : 0xFFFFFFFFu;
    }
    // Halving both operands keeps their ratio roughly the same until the dividend fits 32 bits.
    // The quotient is exact if no shift is needed; otherwise the dropped bits make it an
    // approximation.
    while ((n >> 32) != 0) {
        n >>= 1;
        d >>= 1;
    }
    // The shifts can use up a small divisor: 2^33 / 1 shifts twice and leaves 0, so the quotient,
    // too large for 32 bits, saturates.
    if (d == 0) {
        return n == 0 ? 1u : 0xFFFFFFFFu;
    }
    // A divisor still above 32 bits exceeds the shifted dividend: the quotient is 0.
    return static_cast<MDWord>(n / d);
}

uint64_t KPS360_DivI64to32(MDWord n_low, MDWord n_high, MDWord divisor)
{
    // Bitwise long division: dividend bits leave low at the top while quotient bits enter at the
    // bottom. The quotient fits its word only if n_high is below the divisor. high is 64 bits wide
    // because doubling the remainder can need 33.
    uint64_t high = n_high;
    MDWord low = n_low;
    for (int i = 0; i < 32; ++i) {
        high = (high << 1) | (low >> 31);
        low <<= 1;
        if (high >= divisor) {
            high -= divisor;
            low |= 1u;
        }
        high &= 0x1FFFFFFFFull; // the word and the bit shifted out of it
    }
    return (static_cast<uint64_t>(static_cast<MDWord>(high)) << 32) | low;
}

MDWord KPS360_Sqrt_INTEGER_2(MDWord x)
{
    MLong lo = 0;
    MLong b = 0; // lo squared
    MLong c = 1024;
    // This finds the 32-wide interval whose lower root squared is below x; if none matches, the
    // interval 0 to 32 set above stays.
    for (MLong r0 = 224; r0 > 0; r0 -= 32) {
        if (static_cast<MLong>(x) > r0 * r0) {
            lo = r0;
            b = r0 * r0;
            c = (r0 + 32) * (r0 + 32);
            break;
        }
    }
    MLong g = 256;
    for (MLong step = 16; step >= 2; step /= 2, g /= 4) {
        // The square of the midpoint comes without multiplying: the mean of the two end squares
        // exceeds it by the half-width squared, which is g. Between 0 and 32 that is 512 - 256 =
        // 256.
        const MLong mid_square = (b + c) / 2 - g;
        if (static_cast<MLong>(x) > mid_square) {
            lo += step;
            b = mid_square;
        } else {
            c = mid_square;
        }
    }
    // The interval is now 2 wide and q equals lo + 1, so the tests round to the nearest root. For
    // x = 50, lo is 6, b 36, c 64 and q 7; 50 lies between 43 and 57, giving 7.
    const MLong q = (c - b) >> 2;
    if (static_cast<MLong>(x) < b + q) {
        return static_cast<MDWord>(lo);
    }
    if (static_cast<MLong>(x) < c - q) {
        return static_cast<MDWord>(lo + 1);
    }
    return static_cast<MDWord>(lo + 2);
}

MDWord KPS360_Sqrt_INTEGER_1(MDWord x, MDWord, MDWord upper_square)
{
    MLong lo_square = 0;
    MLong hi_square = upper_square == 0 ? 65536 : static_cast<MLong>(upper_square);
    uint8_t d = static_cast<uint8_t>(256); // the root is an 8-bit value: 256 reads as 0
    MLong g = 0x4000;
    // The same halving as in KPS360_Sqrt_INTEGER_2, but d follows the upper end of the interval
    // and moves down when the midpoint square reaches x.
    for (MLong step = 128; step >= 2; step /= 2, g /= 4) {
        const MLong mid_square = (lo_square + hi_square) / 2 - g;
        if (mid_square >= static_cast<MLong>(x)) {
            hi_square = mid_square;
            d = static_cast<uint8_t>(d - step);
        } else {
            lo_square = mid_square;
        }
    }
    const MLong q = ((hi_square - lo_square) >> 2) & 0xFF;
    // The rounding steps down from the upper root by 0, 1 or 2. With the default bound, an x above
    // 65280 rounds to 256 and therefore returns 0.
    if (static_cast<MLong>(x) < hi_square - q) {
        d = static_cast<uint8_t>(d - 1);
        if (static_cast<MLong>(x) < lo_square + q) {
            d = static_cast<uint8_t>(d - 1);
        }
    }
    return d;
}

float KPS360_InvSqrt_FLOAT_WIN32(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    // Shifting the bits right halves the exponent, and subtracting from the constant negates it,
    // giving a first guess at 1 / sqrt(x). memcpy moves the bits without breaking the aliasing
    // rules. x must be positive; 0 yields a large finite number.
    bits = 0x5F3759DFu - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof(y));
    // One Newton step refines the guess.
    return y * (1.5f - 0.5f * x * y * y);
}
