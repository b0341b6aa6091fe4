// Fixed-point numbers of the animation runtime: script numbers in signed 32.32 (`YLFixed2`)
// with reserved NaN and infinity patterns, and the single-word 16.16 form used by geometry
// and the trigonometry helpers. No floating point but in the double conversions, exp, log
// and pow.
#pragma once

#include <cstdint>

struct YLFixed2 {
    uint32_t fraction; // units of 2^-32
    int32_t integer;   // floor of the value
};
static_assert(sizeof(YLFixed2) == 8);

typedef int32_t YLFixed1; // 16.16

constexpr int32_t kFixed1One = 0x10000;
constexpr int32_t kFixed1PosInf = 0x7FFFFFFF;
constexpr int32_t kFixed1NegInf = INT32_MIN;

// The phone's 32-bit integer add and subtract: coordinates and deltas wrap, never trap.
inline int32_t YLInt32_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t YLInt32_sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The 64-bit value integer * 2^32 + fraction and back.
inline int64_t YLFixed2_bits(const YLFixed2& x)
{
    return static_cast<int64_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(x.integer)) << 32) | x.fraction);
}
inline YLFixed2 YLFixed2_fromBits(int64_t v)
{
    auto u = static_cast<uint64_t>(v);
    return YLFixed2{static_cast<uint32_t>(u), static_cast<int32_t>(static_cast<uint32_t>(u >> 32))};
}
inline YLFixed2 YLFixed2_fromInt(int32_t n) { return YLFixed2{0, n}; }

constexpr int64_t kYLFixed2NaN = INT64_MIN;
constexpr int64_t kYLFixed2PosInf = INT64_MAX;
constexpr int64_t kYLFixed2NegInf = INT64_MIN + 1;
inline bool YLFixed2_isSpecial(const YLFixed2& x)
{
    int64_t v = YLFixed2_bits(x);
    return v == kYLFixed2NaN || v == kYLFixed2PosInf || v == kYLFixed2NegInf;
}
inline bool YLFixed2_isNaN(const YLFixed2& x) { return YLFixed2_bits(x) == kYLFixed2NaN; }

extern const uint32_t* const yl_sin_table; // 361 entries, floor(sin(k/4 deg) * 2^31)
extern const int32_t yl_atan_xi[11];
extern const int32_t yl_atan_coef[11];
extern const int32_t yl_asin_xi[11];
extern const int32_t yl_asin_coef[11];

// floor((a*b + 2^15) / 2^16) kept to 32 bits.
int32_t FixMul(int32_t a, int32_t b);

YLFixed1 YLFixed1_div(YLFixed1 a, YLFixed1 b);
YLFixed1 YLFixed1_sqrt(YLFixed1 a);
YLFixed1 YLFixed1_sin(YLFixed1 degrees);
YLFixed1 YLFixed1_cos(YLFixed1 degrees);
YLFixed1 YLFixed1_atan_(YLFixed1 x);
YLFixed1 YLFixed1_atan(YLFixed1 x);
YLFixed1 YLFixed1_atan2(YLFixed1 y, YLFixed1 x);
YLFixed1 YLFixed1_asin(YLFixed1 x);
YLFixed1 YLFixed1_acos(YLFixed1 x);

void YLFixed2_setYLSingle(YLFixed2* out, YLFixed1 v);
YLFixed1 YLFixed2_valueYLSingle(const YLFixed2* x);
double YLFixed2_value(const YLFixed2* x);
float YLFixed2_valueFloat(const YLFixed2* x);
void YLFixed2_setFloat(YLFixed2* out, float f);
void YLFixed2_setDouble(YLFixed2* out, double d);

void YLFixed2_negate(YLFixed2* x);
void YLFixed2_inc(YLFixed2* x);
void YLFixed2_dec(YLFixed2* x);
void YLFixed2_add(YLFixed2* x, const YLFixed2* y);
void YLFixed2_sub(YLFixed2* x, const YLFixed2* y);
void YLFixed2_mul(YLFixed2* x, const YLFixed2* y);
void YLFixed2_muli(YLFixed2* x, int32_t n);
void YLFixed2_div(YLFixed2* x, const YLFixed2* y);
void YLFixed2_divi(YLFixed2* x, int32_t n);
void YLFixed2_mod(YLFixed2* x, const YLFixed2* y);
void YLFixed2_sqrt(const YLFixed2* x, YLFixed2* out);
void YLFixed2_exp(const YLFixed2* x, YLFixed2* out);
void YLFixed2_log(const YLFixed2* x, YLFixed2* out);
void YLFixed2_pow(const YLFixed2* x, const YLFixed2* y, YLFixed2* out);
void YLFixed2_sin(const YLFixed2* x, YLFixed2* out);
void YLFixed2_cos(const YLFixed2* x, YLFixed2* out);
void YLFixed2_atan(const YLFixed2* x, YLFixed2* out);
void YLFixed2_atan2(const YLFixed2* y, const YLFixed2* x, YLFixed2* out);
void YLFixed2_asin(const YLFixed2* x, YLFixed2* out);
void YLFixed2_acos(const YLFixed2* x, YLFixed2* out);

void YLFixed2_div_unsigned_(uint64_t a, uint64_t b, uint64_t* quotient, uint64_t* remainder);
void YLFixed2_div_signed_(const YLFixed2* x, const YLFixed2* y, YLFixed2* out);

// Text forms: at most 8 decimals, buffer of at least 25 bytes.
void YLDouble_toString(const YLFixed2* x, char* buffer);
[[nodiscard]] bool YLDouble_setString(YLFixed2* out, const char* text, bool strict);
