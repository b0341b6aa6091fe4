// Fixed-point arithmetic of the surround and equaliser engine: the exported primitives
// (saturating adds, 16x16 and 32x16 multiplies, shifts, division and square root) and the
// inline forms the engine and its modules use on every sample.
#pragma once

#include <cstdint>
#include <cstring>

#include "vexa_vector.h"

extern "C" {
#pragma GCC visibility push(default)
int32_t add(int32_t a, int32_t b);
int32_t add_ls(int32_t a, int32_t b, int32_t s);
int32_t add_ls_NS(int32_t a, int32_t b, int32_t s);
int32_t add_rs_NS(int32_t a, int32_t b, int32_t s);
int32_t sub(int32_t a, int32_t b);
int32_t dadd(int32_t a, int32_t b);
int32_t dsub(int32_t a, int32_t b);
int32_t smult_xy(int32_t a, int32_t b);
int32_t umult_xy(int32_t a, int32_t b);
int32_t smult_Wy(int32_t a, int32_t b);
int32_t smult_ls_Wy(int32_t a, int32_t b);
int32_t smult_ls_xy(int32_t a, int32_t b);
int32_t smac_xy(int32_t a, int32_t b, int32_t d);
int32_t smac_xy_NS(int32_t a, int32_t b, int32_t d);
int32_t smac_Wy(int32_t a, int32_t b, int32_t d);
int32_t smac_Wy_NS(int32_t a, int32_t b, int32_t d);
int32_t smac_W800_NS(int32_t a, int32_t b);
int32_t smac_ls_xy(int32_t a, int32_t b, int32_t d);
int32_t smac_ls_Wy(int32_t a, int32_t b, int32_t d);
int32_t lsl(int32_t a, int32_t s);
int32_t asr(int32_t a, int32_t s);
int32_t lsr(int32_t a, int32_t s);
// Restoring division of unsigned a by b in 32 steps; the quotient goes to *quotient (all
// ones for a zero divisor, as the hardware-free loop naturally gives). Returns the remainder.
uint32_t unsigned_divide(uint32_t a, uint32_t b, uint32_t* quotient);
uint32_t square_root(uint32_t a);
#pragma GCC visibility pop
}

// The hot module loops are picked at load time among copies for wider vector units.
#define GRUV_VECTOR_CLONES VEXA_VECTOR_CLONES

namespace gruv {

// Eight 64-bit lanes (GCC and Clang vector extension): independent filters side by side.
typedef int64_t Lanes8 __attribute__((vector_size(64)));
// Helpers take the lanes by reference: a vector passed by value would change with the unit
// each clone is built for.
inline void load_lanes(Lanes8& v, const int64_t* p) { std::memcpy(&v, p, sizeof v); }
inline void store_lanes(int64_t* p, const Lanes8& v) { std::memcpy(p, &v, sizeof v); }
// Each lane saturated to the signed 32-bit range.
inline void sat32_lanes(Lanes8& v)
{
    const Lanes8 hi = v > INT32_MAX; // all ones where true
    v = (v & ~hi) | ((Lanes8{} + INT32_MAX) & hi);
    const Lanes8 lo = v < INT32_MIN;
    v = (v & ~lo) | ((Lanes8{} + INT32_MIN) & lo);
}

// Saturate a 64-bit intermediate to the signed 32-bit range.
inline int32_t sat32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}
// Saturate to a signed range of the given number of bits (28 for the engine's audio).
inline int32_t satbits(int64_t v, int bits)
{
    const int64_t hi = (int64_t{1} << (bits - 1)) - 1;
    const int64_t lo = -(int64_t{1} << (bits - 1));
    if (v > hi)
        return static_cast<int32_t>(hi);
    if (v < lo)
        return static_cast<int32_t>(lo);
    return static_cast<int32_t>(v);
}
inline int16_t sat16(int64_t v) { return static_cast<int16_t>(satbits(v, 16)); }
inline int32_t sadd(int32_t a, int32_t b) { return sat32(int64_t{a} + b); }
inline int32_t ssub(int32_t a, int32_t b) { return sat32(int64_t{a} - b); }
// Q27 sample times Q15 gain, saturated.
inline int32_t mulq15(int32_t x, int32_t g) { return sat32((int64_t{x} * g) >> 15); }
inline int32_t iabs(int32_t x) { return x == INT32_MIN ? INT32_MAX : (x < 0 ? -x : x); }

// One biquad section in direct form I on Q27 samples with Q26 coefficients.
struct Biquad {
    int32_t x1, x2, y1, y2;
};
inline int32_t biquad_step(const int32_t* c, Biquad& s, int32_t x)
{
    const int64_t acc = int64_t{c[0]} * x + int64_t{c[1]} * s.x1 + int64_t{c[2]} * s.x2
        - int64_t{c[3]} * s.y1 - int64_t{c[4]} * s.y2;
    const int32_t y = sat32(acc >> 26);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// 2^(-frac) for frac in [0, 32768) (Q15 of one octave), Q15 result, cubic polynomial.
int32_t pow2_neg_q15(int32_t frac);
// Linear Q15 gain of an attenuation of `quarter_db` x 0.25 dB (0 gives 32767).
int32_t quarter_db_to_q15(int32_t quarter_db);
// Linear gain in Q13 of a signed level in 0.25 dB units (positive boosts), saturated to 16 bits.
int32_t quarter_db_to_q13(int32_t quarter_db);

} // namespace gruv
