// Fixed-width numeric helpers. Narrowing keeps the low bits (two's complement), and
// double-to-integer conversion saturates with NaN giving 0, as the phone's ARM code does.
#include "TpUtlMath.h"

#include <cmath>

// reach-kept: the engine's fixed-width numeric set, kept whole; not every width has a user
int8_t TpMinS8(int32_t a, int32_t b) { return static_cast<int8_t>(a < b ? a : b); }
int16_t TpMinS16(int32_t a, int32_t b) { return static_cast<int16_t>(a < b ? a : b); }
// reach-kept: the numeric set, kept whole
int TpMinInt(int a, int b) { return a < b ? a : b; }
int32_t TpMinLong(int32_t a, int32_t b) { return a < b ? a : b; }
// reach-kept: the numeric set, kept whole
uint8_t TpMinU8(uint32_t a, uint32_t b) { return static_cast<uint8_t>(a < b ? a : b); }
uint16_t TpMinU16(uint32_t a, uint32_t b) { return static_cast<uint16_t>(a < b ? a : b); }
// reach-kept: the numeric set, kept whole
uint32_t TpMinU32(uint32_t a, uint32_t b) { return a < b ? a : b; }
float TpMinFloat(float a, float b) { return a < b ? a : b; }
// reach-kept: the numeric set, kept whole
double TpMinDouble(double a, double b) { return a < b ? a : b; }

// reach-kept: the engine's fixed-width numeric set, kept whole; not every width has a user
int8_t TpMaxS8(int32_t a, int32_t b) { return static_cast<int8_t>(a > b ? a : b); }
int TpMaxInt(int a, int b) { return a > b ? a : b; }
// reach-kept: the numeric set, kept whole
int32_t TpMaxLong(int32_t a, int32_t b) { return a > b ? a : b; }
uint16_t TpMaxU16(uint32_t a, uint32_t b) { return static_cast<uint16_t>(a > b ? a : b); }
// reach-kept: the numeric set, kept whole
uint32_t TpMaxU32(uint32_t a, uint32_t b) { return a > b ? a : b; }
float TpMaxFloat(float a, float b) { return a > b ? a : b; }
// reach-kept: the numeric set, kept whole
double TpMaxDouble(double a, double b) { return a > b ? a : b; }

// The most negative value stays itself, as 32-bit negation wraps.
// reach-kept: the engine's fixed-width numeric set, kept whole; not every width has a user
int TpAbs(int a) { return a < 0 ? static_cast<int>(0u - static_cast<unsigned>(a)) : a; }
int32_t TpAbsLong(int32_t a)
{
    return a < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a;
}
// reach-kept: the numeric set, kept whole
int16_t TpAbsS16(int32_t a) { return static_cast<int16_t>(TpAbsLong(a)); }
float TpFabsFloat(float a) { return std::fabs(a); }
// reach-kept: the numeric set, kept whole
double TpFabs(double a) { return std::fabs(a); }
double TpSquare(double x) { return x * x; }

int32_t TpDoubleToS32(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

uint32_t TpDoubleToU32(double x)
{
    if (!(x > 0.0)) // negative or not a number
        return 0;
    if (x >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(x);
}

int32_t TpRound(double x)
{
    if (x > 0.0)
        return TpDoubleToS32(x + 0.5);
    if (x < 0.0)
        return TpDoubleToS32(x - 0.5);
    return 0;
}

// reach-kept: the engine's fixed-width numeric set, kept whole; not every width has a user
int32_t TpFloor(double x) { return TpDoubleToS32(std::floor(x)); }
int32_t TpCeil(double x) { return TpDoubleToS32(std::ceil(x)); }
