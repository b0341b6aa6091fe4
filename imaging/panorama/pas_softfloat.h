// The panorama engine's software floating point: numbers in one 32-bit word laid out as an IEEE
// binary32 value (no infinities, NaNs or subnormals; exponents wrap modulo 256), worked with
// integer operations only, plus a three-field form of the same numbers, polynomial cosine,
// tangent and inverse tangent, 64-bit integer helpers on word pairs, two integer square roots
// and an inverse square root on hardware floats. No function keeps state or allocates.
#pragma once

#include <cstdint>

#include "quavix_types.h"

typedef MDWord PAS_FLOAT; // sign bit 31, biased exponent bits 30-23, fraction bits 22-0

// Three-field form: fraction (23 bits, leading 1 implied), biased exponent never reduced to 8
// bits, sign (0 positive, anything else negative). All zero is zero.
typedef struct _tag_PAS_BEFLOAT {
    MDWord fraction;
    MDWord exponent;
    MDWord sign;
} PAS_BEFLOAT;
static_assert(sizeof(PAS_BEFLOAT) == 12);

#define PAS_FLOAT_ONE 0x3F800000u
#define PAS_FLOAT_HALF 0x3F000000u
#define PAS_FLOAT_MINUS_HALF 0xBF000000u

QUAVIX_API PAS_FLOAT KPS360_Long2Float(MLong value);
QUAVIX_API PAS_BEFLOAT* KPS360_BELong2Float(PAS_BEFLOAT* out, MLong value);
QUAVIX_API MLong KPS360_Float2Long(PAS_FLOAT value);
QUAVIX_API MLong KPS360_BEFloat2Long(MDWord fraction, MDWord exponent, MDWord sign);
QUAVIX_API PAS_FLOAT KPS360_FloatAdd(PAS_FLOAT a, PAS_FLOAT b);
QUAVIX_API PAS_BEFLOAT* KPS360_BEFloatAdd(PAS_BEFLOAT* out, MDWord a_fraction, MDWord a_exponent,
    MDWord a_sign, MDWord b_fraction, MDWord b_exponent, MDWord b_sign);
QUAVIX_API PAS_FLOAT KPS360_FloatMulti(PAS_FLOAT a, PAS_FLOAT b);
QUAVIX_API PAS_BEFLOAT* KPS360_BEFloatMulti(PAS_BEFLOAT* out, MDWord a_fraction, MDWord a_exponent,
    MDWord a_sign, MDWord b_fraction, MDWord b_exponent, MDWord b_sign);
QUAVIX_API PAS_FLOAT KPS360_FloatDivI(MDWord numerator, MDWord denominator);
QUAVIX_API PAS_BEFLOAT* KPS360_BEFloatDivI(PAS_BEFLOAT* out, MDWord numerator, MDWord denominator);

QUAVIX_API PAS_FLOAT KPS360_FastCos0(PAS_FLOAT x);
QUAVIX_API PAS_FLOAT KPS360_FastCos1(PAS_FLOAT x);
QUAVIX_API PAS_BEFLOAT* KPS360_BEFastCos1(
    PAS_BEFLOAT* out, MDWord fraction, MDWord exponent, MDWord sign);
QUAVIX_API PAS_FLOAT KPS360_FastTan0(PAS_FLOAT x);
QUAVIX_API PAS_FLOAT KPS360_FastTan1(PAS_FLOAT x);
QUAVIX_API PAS_BEFLOAT* KPS360_BEFastTan1(
    PAS_BEFLOAT* out, MDWord fraction, MDWord exponent, MDWord sign);
QUAVIX_API PAS_FLOAT KPS360_FastInvTan0(PAS_FLOAT x);
QUAVIX_API PAS_FLOAT KPS360_FastInvTan1(PAS_FLOAT x);
QUAVIX_API PAS_BEFLOAT* KPS360_BEFastInvTan0(
    PAS_BEFLOAT* out, MDWord fraction, MDWord exponent, MDWord sign);

// 64-bit integers as word pairs, low word first.
QUAVIX_API MDWord* KPS360_Int64Add(
    MDWord out[2], MDWord a_low, MDWord a_high, MDWord b_low, MDWord b_high);
QUAVIX_API MDWord* KPS360_Int64Sub(
    MDWord out[2], MDWord a_low, MDWord a_high, MDWord b_low, MDWord b_high);
QUAVIX_API MDWord* KPS360_Multi32to64(MDWord out[2], MDWord a, MDWord b);
QUAVIX_API MDWord KPS360_DivI64to64(MDWord n_low, MDWord n_high, MDWord d_low, MDWord d_high);
// Quotient in the low word of the result, remainder in the high word.
QUAVIX_API uint64_t KPS360_DivI64to32(MDWord n_low, MDWord n_high, MDWord divisor);

QUAVIX_API MDWord KPS360_Sqrt_INTEGER_2(MDWord x);
QUAVIX_API MDWord KPS360_Sqrt_INTEGER_1(MDWord x, MDWord ignored, MDWord upper_square);
QUAVIX_API float KPS360_InvSqrt_FLOAT_WIN32(float x);
