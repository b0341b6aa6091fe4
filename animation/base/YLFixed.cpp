// Fixed-point arithmetic of the animation runtime. Special values saturate instead of failing;
// the common operations are integer code, trigonometry reads a quarter-degree sine table.
#include "YLFixed.h"

#include <cmath>
#include <cstring>

#include "YLUtilities.h"

namespace {

struct SinTable {
    uint32_t v[361];
    SinTable()
    {
        const long double pi = 3.141592653589793238462643383279502884L;
        for (int k = 0; k <= 360; ++k) {
            long double s = std::sin(static_cast<long double>(k) * pi / 720.0L) * 2147483648.0L;
            // Values that are integers (sin 0, 30 and 90 degrees) must not fall one below.
            v[k] = static_cast<uint32_t>(std::floor(s + 1e-7L));
        }
    }
};
const SinTable& sinTable()
{
    static const SinTable table;
    return table;
}

constexpr int32_t kDeg = 1 << 16;

uint32_t magnitude32(int32_t v)
{
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}
int32_t wrap32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Table value (16.16) of a Fixed1 angle in [0, 90] degrees.
int32_t tableFixed1(int32_t a)
{
    uint32_t k = static_cast<uint32_t>(a + 0x2000) >> 14;
    if (k > 360)
        k = 360;
    return static_cast<int32_t>((yl_sin_table[k] + 0x4000u) >> 15);
}

// Newton-form polynomial of the inverse tangent or sine; scaleShift 9 (atan) or 6 (asin).
int32_t polynomial(int32_t x, const int32_t* xi, const int32_t* coef, int scaleShift)
{
    const int productShift = 16 - scaleShift; // 7 for atan, 10 for asin
    const int32_t half = 1 << (scaleShift - 1);
    int32_t b = coef[10];
    for (int i = 9; i >= 0; --i) {
        int32_t t = wrapAdd(static_cast<int32_t>(static_cast<uint32_t>(x) << scaleShift), -xi[i]);
        int32_t bh = b >> 16, th = t >> 16;
        uint32_t bl = static_cast<uint32_t>(b) & 0xFFFF, tl = static_cast<uint32_t>(t) & 0xFFFF;
        uint32_t high = static_cast<uint32_t>(bh * th) << productShift;
        uint32_t mid = static_cast<uint32_t>(bh * static_cast<int32_t>(tl))
            + static_cast<uint32_t>(static_cast<int32_t>(bl) * th) + ((bl * tl) >> 16)
            + static_cast<uint32_t>(half);
        int32_t m = static_cast<int32_t>(
            high + static_cast<uint32_t>(static_cast<int32_t>(mid) >> scaleShift));
        b = wrapAdd(coef[i], m);
    }
    return (b + half) >> scaleShift;
}

uint64_t isqrt64(uint64_t v)
{
    uint64_t result = 0, bit = uint64_t{1} << 62;
    while (bit > v)
        bit >>= 2;
    while (bit != 0) {
        if (v >= result + bit) {
            v -= result + bit;
            result = (result >> 1) + bit;
        } else {
            result >>= 1;
        }
        bit >>= 2;
    }
    return result;
}

YLFixed2 bitsOf(int64_t v) { return YLFixed2_fromBits(v); }
int64_t saturated(bool negative) { return negative ? kYLFixed2NegInf : kYLFixed2PosInf; }

// Magnitude of a finite value (never the NaN pattern).
uint64_t mag(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
int64_t signedOf(uint64_t m, bool negative)
{
    return negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
}

// Sine table read at an angle of [0, 90] degrees in 32.32, interpolated below the quarter
// degree; the 1.31 result as a 32.32 value.
int64_t tableFixed2(uint64_t angle)
{
    uint32_t integer = static_cast<uint32_t>(angle >> 32);
    uint32_t fraction = static_cast<uint32_t>(angle);
    uint32_t k = 4 * integer + (fraction >> 30);
    if (k > 360)
        k = 360;
    uint32_t w = (fraction >> 14) & 0xFFFF;
    uint32_t r;
    if (w == 0 || k == 360) {
        r = yl_sin_table[k];
    } else if (w == 0xFFFF) {
        r = yl_sin_table[k + 1];
    } else {
        int32_t delta = static_cast<int32_t>(yl_sin_table[k + 1] - yl_sin_table[k]);
        uint32_t low = (w * (static_cast<uint32_t>(delta) & 0xFFFF) + 0x8000) >> 16;
        r = yl_sin_table[k] + low + static_cast<uint32_t>(static_cast<int32_t>(w) * (delta >> 16));
    }
    return static_cast<int64_t>((uint64_t{r >> 31} << 32) | static_cast<uint32_t>(r << 1));
}

// |x| in degrees as 32.32, with the integer part reduced modulo 360.
uint64_t degreesOf(const YLFixed2* x, bool* negative)
{
    static const YLFixed2 kRadToDeg{1270363336u, 57};
    YLFixed2 d = *x;
    YLFixed2_mul(&d, &kRadToDeg);
    int64_t v = YLFixed2_bits(d);
    *negative = v < 0;
    uint64_t m = mag(v);
    uint32_t integer = static_cast<uint32_t>(m >> 32) % 360;
    return (uint64_t{integer} << 32) | static_cast<uint32_t>(m);
}

constexpr uint64_t deg2(uint32_t d) { return uint64_t{d} << 32; }

double pow2Poly(double t)
{
    double n = std::trunc(t);
    double P = std::ldexp(1.0, static_cast<int>(n));
    double f = t - n;
    if (f < 0) {
        P /= 2;
        f += 1;
    }
    if (f == 0)
        return P;
    double C = 1;
    if (f >= 0.5) {
        f -= 0.5;
        C = 1.4142135623730951;
    }
    double z = f * f;
    double Pf = f * (z * 0.0576900723731 + 7.2152891511493);
    double Q = z + 20.8189237930062;
    return C * P * (Q + Pf) / (Q - Pf);
}

// s*p of the logarithm series for v = m * 2^(E+1) with m in [0.5, 1).
double logSeries(double v, int* exponent)
{
    int e2;
    double m = std::frexp(v, &e2); // v = m * 2^e2, m in [0.5, 1)
    *exponent = e2 - 1;
    m *= 1.4142135623730951;
    double s = (m - 1) / (m + 1);
    double z = s * s;
    double p = 2.000000000046727
        + z * (0.666666635059382 + z * (0.4000059794795 + z * (0.28525381498 + z * 0.2376245609)));
    return s * p;
}

bool isPowerOfTwo(double v)
{
    int e;
    return std::frexp(v, &e) == 0.5;
}

} // namespace

const uint32_t* const yl_sin_table = sinTable().v;
const int32_t yl_atan_xi[11]
    = {0, 3355, 16777, 33554, 335544, 3355443, 10066329, 16777216, 23488102, 30198988, 33554432};
const int32_t yl_atan_coef[11] = {0, 1922527331, -384492, -640841711, 4459892, 381432251,
    -104783335, -174281885, 172290461, -51671014, -30088283};
const int32_t yl_asin_xi[11]
    = {0, 419430, 838860, 1258291, 1677721, 2097152, 2516582, 2936012, 3355443, 3774873, 4194304};
const int32_t yl_asin_coef[11]
    = {0, 4201326, 214555, 783744, 391590, 695497, 1004016, 2271185, 7155600, 39957224, 1813269069};

int32_t FixMul(int32_t a, int32_t b)
{
    int64_t p = int64_t{a} * b + 0x8000;
    return wrap32(p >> 16);
}

// ---- 16.16 ----

YLFixed1 YLFixed1_div(YLFixed1 a, YLFixed1 b)
{
    if (a == 0 || b == kFixed1PosInf || b == kFixed1NegInf)
        return 0;
    if (b == 0)
        return a < 0 ? kFixed1NegInf : kFixed1PosInf;
    uint64_t ua = magnitude32(a), ub = magnitude32(b);
    uint64_t num = ua << 16;
    uint64_t q = num / ub, r = num % ub;
    if (2 * r >= ub)
        q += 1;
    uint32_t result = static_cast<uint32_t>(q);
    if ((a < 0) != (b < 0))
        result = 0u - result;
    return static_cast<int32_t>(result);
}

YLFixed1 YLFixed1_sqrt(YLFixed1 a)
{
    if (a <= 0)
        return 0;
    int32_t x0 = static_cast<int32_t>(isqrt64(static_cast<uint32_t>(a))) * 256;
    uint32_t sum = static_cast<uint32_t>(YLFixed1_div(a, x0)) + static_cast<uint32_t>(x0);
    return static_cast<int32_t>(sum >> 1);
}

YLFixed1 YLFixed1_sin(YLFixed1 a)
{
    if (a == kFixed1PosInf || a == kFixed1NegInf)
        return 0;
    bool negate = false;
    if (a >= 360 * kDeg) {
        a %= 360 * kDeg;
    } else if (a < 0 && a > -180 * kDeg) {
        a = -a;
        negate = true;
    } else if (a <= -180 * kDeg) {
        a = static_cast<int32_t>((static_cast<uint32_t>(-a) - 180u * kDeg) % (360u * kDeg));
    }
    if (a >= 180 * kDeg) {
        a -= 180 * kDeg;
        negate = !negate;
    }
    if (a > 90 * kDeg)
        a = 180 * kDeg - a;
    int32_t r = tableFixed1(a);
    return negate ? -r : r;
}

YLFixed1 YLFixed1_cos(YLFixed1 a)
{
    if (a == kFixed1PosInf || a == kFixed1NegInf)
        return 0;
    if (a >= 360 * kDeg)
        a %= 360 * kDeg;
    else if (a < 0)
        a = static_cast<int32_t>(static_cast<uint32_t>(-a) % (360u * kDeg));
    if (a >= 270 * kDeg)
        return tableFixed1(a - 270 * kDeg);
    if (a < 90 * kDeg)
        return tableFixed1(90 * kDeg - a);
    int32_t s = a - 90 * kDeg;
    if (s > 90 * kDeg)
        s = 180 * kDeg - s;
    return -tableFixed1(s);
}

YLFixed1 YLFixed1_atan_(YLFixed1 x) { return polynomial(x, yl_atan_xi, yl_atan_coef, 9); }

YLFixed1 YLFixed1_atan(YLFixed1 x)
{
    bool negative = x < 0;
    int32_t m = x == kFixed1NegInf ? kFixed1PosInf : (negative ? -x : x);
    int32_t r = m > kFixed1One ? 90 * kDeg - YLFixed1_atan_(YLFixed1_div(kFixed1One, m))
                               : YLFixed1_atan_(m);
    return negative ? -r : r;
}

YLFixed1 YLFixed1_atan2(YLFixed1 y, YLFixed1 x)
{
    auto P = YLFixed1_atan_;
    auto D = YLFixed1_div;
    if (x == 0)
        return y > 0 ? 90 * kDeg : (y < 0 ? -90 * kDeg : 0);
    if (x > 0) {
        if (y >= 0) {
            if (x > y)
                return P(D(y, x));
            if (x == y)
                return 45 * kDeg;
            return 90 * kDeg - P(D(x, y));
        }
        int32_t ny = -y;
        if (x > ny)
            return -P(D(ny, x));
        if (x == ny)
            return -45 * kDeg;
        return P(D(x, ny)) - 90 * kDeg;
    }
    int32_t nx = -x;
    if (y >= 0) {
        if (y < nx)
            return 180 * kDeg - P(D(y, nx));
        if (y == nx)
            return 135 * kDeg;
        return P(D(nx, y)) + 90 * kDeg;
    }
    int32_t ny = -y;
    if (nx > ny)
        return P(D(ny, nx)) - 180 * kDeg;
    if (nx == ny)
        return -135 * kDeg;
    return -90 * kDeg - P(D(nx, ny));
}

YLFixed1 YLFixed1_asin(YLFixed1 x)
{
    if (x > kFixed1One || x < -kFixed1One)
        return kFixed1PosInf;
    if (x == 0)
        return 0;
    return x > 0 ? polynomial(x, yl_asin_xi, yl_asin_coef, 6)
                 : -polynomial(-x, yl_asin_xi, yl_asin_coef, 6);
}

YLFixed1 YLFixed1_acos(YLFixed1 x)
{
    YLFixed1 s = YLFixed1_asin(x);
    if (s == kFixed1PosInf)
        return kFixed1PosInf;
    return 102943 - s;
}

// ---- conversions ----

void YLFixed2_setYLSingle(YLFixed2* out, YLFixed1 v)
{
    if (v == kFixed1PosInf)
        *out = bitsOf(kYLFixed2PosInf);
    else if (v == kFixed1NegInf)
        *out = bitsOf(kYLFixed2NegInf);
    else
        *out = YLFixed2{static_cast<uint32_t>(v & 0xFFFF) << 16, v >> 16};
}

YLFixed1 YLFixed2_valueYLSingle(const YLFixed2* x)
{
    if (x->integer > 32767)
        return kFixed1PosInf;
    if (x->integer < -32768)
        return kFixed1NegInf;
    return static_cast<int32_t>((static_cast<uint32_t>(x->integer) << 16) | (x->fraction >> 16));
}

double YLFixed2_value(const YLFixed2* x) { return x->integer + x->fraction * 0x1p-32; }

float YLFixed2_valueFloat(const YLFixed2* x)
{
    return static_cast<float>(x->integer) + static_cast<float>(x->fraction) * 0x1p-32f;
}

void YLFixed2_setFloat(YLFixed2* out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bool negative = bits >> 31;
    if ((bits & 0x7FFFFFFF) == 0) {
        *out = YLFixed2{0, 0};
        return;
    }
    int e = static_cast<int>((bits >> 23) & 0xFF) - 127;
    if (e > 30) {
        *out = bitsOf(saturated(negative));
        return;
    }
    if (e < -32) {
        *out = YLFixed2{0, 0};
        return;
    }
    uint64_t m = (bits & 0x7FFFFF) | 0x800000;
    uint64_t v = e + 9 >= 0 ? m << (e + 9) : m >> -(e + 9);
    *out = bitsOf(signedOf(v, negative));
}

void YLFixed2_setDouble(YLFixed2* out, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const bool negative = bits >> 63;
    const uint64_t abs = bits & 0x7FFFFFFFFFFFFFFFull;
    if (bits == 0x7FF8000000000000ull) {
        *out = bitsOf(kYLFixed2NaN);
        return;
    }
    if (abs == 0x7FEFFFFFFFFFFFFFull) {
        *out = bitsOf(signedOf(static_cast<uint64_t>(kYLFixed2PosInf) - 1, negative));
        return;
    }
    if (abs == 1) {
        *out = bitsOf(signedOf(1, negative));
        return;
    }
    int e = static_cast<int>((abs >> 52) & 0x7FF) - 1023;
    uint64_t full = (abs & 0xFFFFFFFFFFFFFull) | (uint64_t{1} << 52);
    if (e > 30) {
        if (e == 31 && !negative && (abs & 0x1FFFFF) == 0) {
            *out = YLFixed2{0, static_cast<int32_t>(static_cast<uint32_t>(full >> 21))};
            return;
        }
        *out = bitsOf(saturated(negative));
        return;
    }
    if (e < -32) {
        *out = YLFixed2{0, 0};
        return;
    }
    uint64_t v;
    if (e < 0) {
        v = full >> (20 - e);
        // A carry of 0.99999... into 1 goes to the integer word.
        if (e >= -12 && ((full >> (19 - e)) & 1))
            v += 1;
    } else if (e < 20) {
        v = full >> (20 - e);
        if ((full >> (19 - e)) & 1)
            v += 1;
    } else {
        v = full << (e - 20);
    }
    *out = bitsOf(signedOf(v, negative));
}

// ---- arithmetic ----

void YLFixed2_negate(YLFixed2* x)
{
    *x = bitsOf(static_cast<int64_t>(0 - static_cast<uint64_t>(YLFixed2_bits(*x))));
}

void YLFixed2_inc(YLFixed2* x)
{
    if (YLFixed2_isSpecial(*x))
        return;
    if (x->integer == INT32_MAX)
        *x = bitsOf(kYLFixed2PosInf);
    else
        x->integer += 1;
}

void YLFixed2_dec(YLFixed2* x)
{
    if (YLFixed2_isSpecial(*x))
        return;
    if (x->integer == INT32_MIN || (x->integer == INT32_MIN + 1 && x->fraction == 0)) {
        *x = bitsOf(kYLFixed2NegInf);
        return;
    }
    x->integer -= 1;
}

void YLFixed2_add(YLFixed2* x, const YLFixed2* y)
{
    if (YLFixed2_isSpecial(*x))
        return;
    if (YLFixed2_isSpecial(*y)) {
        *x = *y;
        return;
    }
    int64_t a = YLFixed2_bits(*x), b = YLFixed2_bits(*y);
    int64_t s = static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    if ((a < 0) == (b < 0) && (s < 0) != (a < 0))
        s = saturated(a < 0);
    *x = bitsOf(s);
}

void YLFixed2_sub(YLFixed2* x, const YLFixed2* y)
{
    if (YLFixed2_isSpecial(*x))
        return;
    int64_t b = YLFixed2_bits(*y);
    if (b == kYLFixed2NaN) {
        *x = *y;
        return;
    }
    if (b == kYLFixed2NegInf || b == kYLFixed2PosInf) {
        *x = bitsOf(b == kYLFixed2NegInf ? kYLFixed2PosInf : kYLFixed2NegInf);
        return;
    }
    int64_t a = YLFixed2_bits(*x);
    int64_t s = static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    if ((a < 0) != (b < 0) && (s < 0) != (a < 0))
        s = saturated(a < 0);
    *x = bitsOf(s);
}

void YLFixed2_mul(YLFixed2* x, const YLFixed2* y)
{
    int64_t a = YLFixed2_bits(*x), b = YLFixed2_bits(*y);
    if (b == kYLFixed2NaN) {
        *x = *y;
        return;
    }
    if (a == 0)
        return;
    if (YLFixed2_isSpecial(*x))
        return;
    if (b == 0) {
        *x = YLFixed2{0, 0};
        return;
    }
    if (YLFixed2_isSpecial(*y)) {
        *x = *y;
        return;
    }
    bool negative = (a < 0) != (b < 0);
    uint64_t ma = mag(a), mb = mag(b);
    if ((ma >> 32) >= 65536 && (mb >> 32) >= 65536) {
        *x = bitsOf(saturated(negative));
        return;
    }
    unsigned __int128 p = static_cast<unsigned __int128>(ma) * mb + (uint64_t{1} << 31);
    unsigned __int128 m = p >> 32;
    if (m >= (static_cast<unsigned __int128>(1) << 63)) {
        *x = bitsOf(saturated(negative));
        return;
    }
    *x = bitsOf(signedOf(static_cast<uint64_t>(m), negative));
}

void YLFixed2_muli(YLFixed2* x, int32_t n)
{
    int64_t a = YLFixed2_bits(*x);
    if (a == 0 || YLFixed2_isSpecial(*x))
        return;
    if (n == 0) {
        *x = YLFixed2{0, 0};
        return;
    }
    bool negative = (a < 0) != (n < 0);
    unsigned __int128 m = static_cast<unsigned __int128>(mag(a)) * magnitude32(n);
    if (m >= (static_cast<unsigned __int128>(1) << 63)) {
        *x = bitsOf(saturated(negative));
        return;
    }
    *x = bitsOf(signedOf(static_cast<uint64_t>(m), negative));
}

void YLFixed2_div_unsigned_(uint64_t a, uint64_t b, uint64_t* quotient, uint64_t* remainder)
{
    *quotient = a / b;
    *remainder = a % b;
}

void YLFixed2_div_signed_(const YLFixed2* x, const YLFixed2* y, YLFixed2* out)
{
    int64_t a = YLFixed2_bits(*x), b = YLFixed2_bits(*y);
    if (a == 0) {
        *out = b == 0 ? bitsOf(kYLFixed2NaN) : YLFixed2{0, 0};
        return;
    }
    if (b == 0) {
        *out = bitsOf(a < 0 ? kYLFixed2NegInf : kYLFixed2PosInf);
        return;
    }
    bool negative = (a < 0) != (b < 0);
    uint64_t ma = mag(a), mb = mag(b), q, r;
    YLFixed2_div_unsigned_(ma, mb, &q, &r);
    if (q >= (uint64_t{1} << 31)) {
        *out = bitsOf(saturated(negative));
        return;
    }
    // round(|a| * 2^32 / |b|), half up.
    unsigned __int128 num = static_cast<unsigned __int128>(ma) << 32;
    unsigned __int128 quot = num / mb, rest = num % mb;
    if (2 * rest >= mb)
        quot += 1;
    if (quot >= (static_cast<unsigned __int128>(1) << 63)) {
        *out = bitsOf(saturated(negative));
        return;
    }
    *out = bitsOf(signedOf(static_cast<uint64_t>(quot), negative));
}

void YLFixed2_div(YLFixed2* x, const YLFixed2* y)
{
    int64_t a = YLFixed2_bits(*x), b = YLFixed2_bits(*y);
    if (a == kYLFixed2NaN)
        return;
    if (a == kYLFixed2PosInf || a == kYLFixed2NegInf) {
        if (b == kYLFixed2PosInf || b == kYLFixed2NegInf)
            *x = bitsOf(kYLFixed2NaN);
        return;
    }
    if (b == kYLFixed2NaN) {
        *x = *y;
        return;
    }
    if (b == kYLFixed2PosInf || b == kYLFixed2NegInf) {
        *x = YLFixed2{0, 0};
        return;
    }
    YLFixed2 result;
    YLFixed2_div_signed_(x, y, &result);
    *x = result;
}

void YLFixed2_divi(YLFixed2* x, int32_t n)
{
    YLFixed2 y{0, n};
    YLFixed2_div(x, &y);
}

void YLFixed2_mod(YLFixed2* x, const YLFixed2* y)
{
    int64_t a = YLFixed2_bits(*x), b = YLFixed2_bits(*y);
    if (b == kYLFixed2PosInf || b == kYLFixed2NegInf) {
        *x = YLFixed2{0, 0};
        return;
    }
    if (b == kYLFixed2NaN || b == 0) {
        *x = bitsOf(kYLFixed2NaN);
        return;
    }
    if (YLFixed2_isSpecial(*x) || a == 0)
        return;
    if (x->fraction == 0 && y->fraction == 0) {
        int64_t r = y->integer == -1 ? 0 : x->integer % y->integer;
        *x = YLFixed2{0, static_cast<int32_t>(r)};
        return;
    }
    uint64_t q, r;
    YLFixed2_div_unsigned_(mag(a), mag(b), &q, &r);
    *x = bitsOf(signedOf(r, a < 0));
}

void YLFixed2_sqrt(const YLFixed2* x, YLFixed2* out)
{
    int64_t v = YLFixed2_bits(*x);
    if (v < 0) {
        *out = bitsOf(kYLFixed2NaN);
        return;
    }
    if (v == 0) {
        *out = YLFixed2{0, 0};
        return;
    }
    YLFixed2 g = bitsOf(static_cast<int64_t>(isqrt64(static_cast<uint64_t>(v)) << 16));
    YLFixed2 q = *x;
    YLFixed2_div(&q, &g);
    YLFixed2_add(&q, &g);
    *out = bitsOf(YLFixed2_bits(q) >> 1);
}

void YLFixed2_exp(const YLFixed2* x, YLFixed2* out)
{
    double v = YLFixed2_value(x);
    if (v > 88) {
        YLFixed2_setDouble(out, 1.7014117331926443e38);
        return;
    }
    if (v < -88) {
        *out = YLFixed2{0, 0};
        return;
    }
    double u = 1;
    while (v > 1) {
        u *= 2.718281828459;
        v -= 1;
    }
    while (v < -1) {
        u *= 0.367879441171;
        v += 1;
    }
    double term = 1, sum = 1;
    for (int k = 1; std::fabs(term) > 1e-12; ++k) {
        term = term * v / k;
        sum += term;
    }
    YLFixed2_setDouble(out, u * sum);
}

void YLFixed2_log(const YLFixed2* x, YLFixed2* out)
{
    double v = YLFixed2_value(x);
    if (v <= 0) {
        *out = YLFixed2{0, 0};
        return;
    }
    int E;
    double sp = logSeries(v, &E);
    double result
        = isPowerOfTwo(v) ? E * 0.693147180559945 : sp + ((E + 1) - 0.5) * 0.693147180559945;
    YLFixed2_setDouble(out, result);
}

void YLFixed2_pow(const YLFixed2* x, const YLFixed2* y, YLFixed2* out)
{
    if (y->integer >= 0 && y->fraction == 0) {
        if (y->integer == 0) {
            *out = YLFixed2{0, 1};
            return;
        }
        YLFixed2 r = *x;
        const int64_t xv = YLFixed2_bits(*x);
        for (int32_t i = 1; i < y->integer; ++i) {
            YLFixed2_mul(&r, x);
            if (i <= 50)
                continue;
            int64_t rv = YLFixed2_bits(r);
            if (x->integer != 0 && x->integer != -1) {
                if (rv == kYLFixed2PosInf || rv == kYLFixed2NegInf)
                    break;
            } else if (xv > 0 && x->integer == 0) {
                if (rv == 1) {
                    r = YLFixed2{0, 0};
                    break;
                }
            } else if (rv == -1) { // integer part -1, or x = 0
                r = YLFixed2{0, 0};
                break;
            }
        }
        *out = r;
        return;
    }
    bool negateResult = false;
    if (YLFixed2_bits(*x) < 0) {
        if (y->fraction != 0) {
            *out = bitsOf(kYLFixed2NaN);
            return;
        }
        negateResult = (y->integer & 1) != 0;
    }
    double a = std::fabs(YLFixed2_value(x));
    double L;
    if (a == 0) {
        L = -1023;
    } else {
        int E;
        double sp = logSeries(a, &E);
        L = isPowerOfTwo(a) ? E : sp * 1.442695040888634 + (E + 1) - 0.5;
    }
    double t = YLFixed2_value(y) * L;
    double result;
    if (t > 1023)
        result = 1e307;
    else if (t < -1023)
        result = 0;
    else
        result = pow2Poly(t);
    YLFixed2_setDouble(out, result);
    if (negateResult)
        YLFixed2_negate(out);
}

// ---- trigonometry in radians ----

void YLFixed2_sin(const YLFixed2* x, YLFixed2* out)
{
    bool negative;
    uint64_t d = degreesOf(x, &negative);
    if (d >= deg2(180)) {
        d -= deg2(180);
        negative = !negative;
    }
    if ((d >> 32) > 89)
        d = deg2(180) - d;
    int64_t r = tableFixed2(d);
    *out = bitsOf(negative ? -r : r);
}

void YLFixed2_cos(const YLFixed2* x, YLFixed2* out)
{
    bool negative;
    uint64_t d = degreesOf(x, &negative);
    int64_t r;
    if (d >= deg2(270))
        r = tableFixed2(d - deg2(270));
    else if (d >= deg2(180))
        r = -tableFixed2(deg2(270) - d);
    else if (d >= deg2(90))
        r = -tableFixed2(d - deg2(90));
    else
        r = tableFixed2(deg2(90) - d);
    *out = bitsOf(r);
}

namespace {
void degreesToRadians(YLFixed1 degrees, YLFixed2* out)
{
    static const YLFixed2 kDegToRad{0x0477D1A9u, 0};
    YLFixed2_setYLSingle(out, degrees);
    YLFixed2_mul(out, &kDegToRad);
}
void radiansOrNaN(YLFixed1 r, YLFixed2* out)
{
    if (r == kFixed1PosInf)
        *out = bitsOf(kYLFixed2NaN);
    else
        YLFixed2_setYLSingle(out, r);
}
} // namespace

void YLFixed2_atan(const YLFixed2* x, YLFixed2* out)
{
    degreesToRadians(YLFixed1_atan(YLFixed2_valueYLSingle(x)), out);
}
void YLFixed2_atan2(const YLFixed2* y, const YLFixed2* x, YLFixed2* out)
{
    degreesToRadians(YLFixed1_atan2(YLFixed2_valueYLSingle(y), YLFixed2_valueYLSingle(x)), out);
}
void YLFixed2_asin(const YLFixed2* x, YLFixed2* out)
{
    radiansOrNaN(YLFixed1_asin(YLFixed2_valueYLSingle(x)), out);
}
void YLFixed2_acos(const YLFixed2* x, YLFixed2* out)
{
    radiansOrNaN(YLFixed1_acos(YLFixed2_valueYLSingle(x)), out);
}

// ---- text ----

void YLDouble_toString(const YLFixed2* x, char* buffer)
{
    int64_t v = YLFixed2_bits(*x);
    if (v == kYLFixed2PosInf)
        return (void)std::strcpy(buffer, "Infinity");
    if (v == kYLFixed2NegInf)
        return (void)std::strcpy(buffer, "-Infinity");
    if (v == kYLFixed2NaN)
        return (void)std::strcpy(buffer, "NaN");
    if (v == 0)
        return (void)std::strcpy(buffer, "0");
    char* w = buffer;
    if (v < 0)
        *w++ = '-';
    uint64_t m = mag(v);
    const char* suffix = "";
    if (m <= 42) {
        m *= 1000000000u;
        suffix = "e-9";
        if ((m >> 32) == 0) {
            m *= 10;
            suffix = "e-10";
        }
    }
    m += 21;
    uint32_t integer = static_cast<uint32_t>(m >> 32);
    char digits[16];
    char* first;
    if (integer <= INT32_MAX) {
        first = HNInteger2String(static_cast<int32_t>(integer), 10, digits, sizeof digits);
    } else { // 2^31 and above only as a magnitude of the most negative values
        first = digits + sizeof digits - 1;
        *first = 0;
        do {
            *--first = static_cast<char>('0' + integer % 10);
            integer /= 10;
        } while (integer != 0);
    }
    for (; *first; ++first)
        *w++ = *first;
    uint64_t f = m & 0xFFFFFFFFu;
    if (f != 0) {
        char* dot = w;
        *w++ = '.';
        for (int i = 0; i < 8 && f != 0; ++i) {
            f *= 10;
            *w++ = static_cast<char>('0' + (f >> 32));
            f &= 0xFFFFFFFFu;
        }
        while (w > dot + 1 && w[-1] == '0')
            --w;
        if (w == dot + 1)
            w = dot;
    }
    std::strcpy(w, suffix);
}

bool YLDouble_setString(YLFixed2* out, const char* text, bool strict)
{
    *out = YLFixed2{0, 0};
    const char* p = text;
    while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    const char* digitsStart = p;
    int integerDigits = 0, anyDigits = 0;
    while (*p >= '0' && *p <= '9')
        ++p, ++integerDigits;
    anyDigits = integerDigits;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9')
            ++p, ++anyDigits;
    }
    const char* digitsEnd = p;
    int64_t E = integerDigits - 1;
    if (anyDigits != 0 && (*p == 'e' || *p == 'E')) {
        ++p;
        bool expNegative = false;
        if (*p == '-' || *p == '+')
            expNegative = *p++ == '-';
        int64_t exponent = 0;
        while (*p >= '0' && *p <= '9') {
            if (exponent < 100000)
                exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        E += expNegative ? -exponent : exponent;
    }
    if ((strict && *p != 0) || anyDigits == 0) {
        if (strict)
            *out = bitsOf(kYLFixed2NaN);
        return false;
    }
    if (E > 9) {
        *out = bitsOf(negative ? kYLFixed2NegInf : kYLFixed2PosInf);
        return true;
    }
    static const YLFixed2 kTen{0, 10};
    YLFixed2 sum{0, 0};
    for (const char* q = digitsStart; q < digitsEnd && E >= -10; ++q) {
        if (*q == '.')
            continue;
        int digit = *q - '0';
        if (digit != 0) {
            YLFixed2 term{0, digit};
            YLFixed2 power = kTen; // 10^(2^i)
            for (int64_t n = E < 0 ? -E : E; n != 0; n >>= 1) {
                if (n & 1) {
                    if (E > 0)
                        YLFixed2_mul(&term, &power);
                    else
                        YLFixed2_div(&term, &power);
                }
                if (n > 1)
                    YLFixed2_mul(&power, &power);
            }
            YLFixed2_add(&sum, &term);
        }
        --E;
    }
    if (negative)
        YLFixed2_negate(&sum);
    *out = sum;
    return true;
}
