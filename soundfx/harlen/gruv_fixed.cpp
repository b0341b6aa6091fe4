// Fixed-point primitives of the surround and equaliser engine. Every result that can leave
// the 32-bit range saturates unless the name ends in _NS ("no saturation"), where it wraps
// as 32-bit ARM arithmetic does.
#include "gruv_fixed.h"

namespace {
// Keeps bits 0 to 15 and sign-extends them, so the upper half of an operand has no effect: 0x18000
// reads as -32768.
int32_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFFu); }
int32_t wrap(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
int32_t shl_wrap(int32_t b, int32_t s)
{
    // Shifting by a negative count or by 32 and more is undefined in C++, so those counts give 0
    // here.
    if (s < 0 || s >= 32)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(b) << s);
}
} // namespace

extern "C" {

int32_t add(int32_t a, int32_t b) { return gruv::sat32(int64_t{a} + b); }

int32_t add_ls(int32_t a, int32_t b, int32_t s)
{
    if (s >= 32 || s < 0)
        return a;
    // The shifted term itself saturates before the sum: (b << s) as a 64-bit value.
    return gruv::sat32(int64_t{a} + gruv::sat32(int64_t{b} * (int64_t{1} << s)));
}

int32_t add_ls_NS(int32_t a, int32_t b, int32_t s) { return wrap(int64_t{a} + shl_wrap(b, s)); }

int32_t add_rs_NS(int32_t a, int32_t b, int32_t s)
{
    // Clamping to 31 leaves only the sign: b = -5 with s = 40 adds -1, not 0.
    if (s > 31)
        s = 31;
    if (s < 0)
        s = 0;
    return wrap(int64_t{a} + (b >> s));
}

int32_t sub(int32_t a, int32_t b) { return gruv::sat32(int64_t{a} - b); }
// The doubled term saturates before the sum, so a = -1 and b = 2^30 give 2^31 - 2, one less than a
// single final saturation would.
int32_t dadd(int32_t a, int32_t b) { return gruv::sat32(int64_t{a} + gruv::sat32(int64_t{b} * 2)); }
int32_t dsub(int32_t a, int32_t b) { return gruv::sat32(int64_t{a} - gruv::sat32(int64_t{b} * 2)); }
int32_t smult_xy(int32_t a, int32_t b) { return low16(a) * low16(b); }
int32_t umult_xy(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t smult_Wy(int32_t a, int32_t b)
{
    return static_cast<int32_t>((int64_t{a} * low16(b)) >> 16);
}
int32_t smult_ls_Wy(int32_t a, int32_t b)
{
    // The low bit is lost before the doubling, so the result is even unless INT32_MIN times -32768
    // saturates to INT32_MAX.
    return gruv::sat32(2 * ((int64_t{a} * low16(b)) >> 16));
}
int32_t smult_ls_xy(int32_t a, int32_t b) { return gruv::sat32(2 * int64_t{low16(a)} * low16(b)); }
int32_t smac_xy(int32_t a, int32_t b, int32_t d)
{
    return gruv::sat32(int64_t{a} + int64_t{low16(b)} * low16(d));
}
int32_t smac_xy_NS(int32_t a, int32_t b, int32_t d)
{
    return wrap(int64_t{a} + int64_t{low16(b)} * low16(d));
}
int32_t smac_Wy(int32_t a, int32_t b, int32_t d)
{
    return gruv::sat32(int64_t{a} + ((int64_t{b} * low16(d)) >> 16));
}
int32_t smac_Wy_NS(int32_t a, int32_t b, int32_t d)
{
    return wrap(int64_t{a} + ((int64_t{b} * low16(d)) >> 16));
}
int32_t smac_W800_NS(int32_t a, int32_t b)
{
    // 2048 / 65536 is 1/32, so this adds b >> 5, rounded towards minus infinity.
    return wrap(int64_t{a} + ((int64_t{b} * 2048) >> 16));
}
int32_t smac_ls_xy(int32_t a, int32_t b, int32_t d)
{
    return gruv::sat32(int64_t{a} + gruv::sat32(2 * int64_t{low16(b)} * low16(d)));
}
int32_t smac_ls_Wy(int32_t a, int32_t b, int32_t d)
{
    return gruv::sat32(int64_t{a} + gruv::sat32(2 * ((int64_t{b} * low16(d)) >> 16)));
}
int32_t lsl(int32_t a, int32_t s) { return shl_wrap(a, s); }
int32_t asr(int32_t a, int32_t s)
{
    if (s > 31)
        s = 31;
    if (s < 0)
        s = 0;
    return a >> s;
}
int32_t lsr(int32_t a, int32_t s)
{
    if (s < 0 || s >= 32)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(a) >> s);
}

uint32_t unsigned_divide(uint32_t a, uint32_t b, uint32_t* quotient)
{
    // 64 bits wide, because the shifted remainder can pass 2^32 when b is above 2^31.
    uint64_t rem = 0;
    uint32_t q = 0;
    for (int i = 31; i >= 0; --i) {
        rem = (rem << 1) | ((a >> i) & 1u);
        q <<= 1;
        // With b = 0 this test holds in each step, so the remainder returned is a itself.
        if (rem >= b) {
            rem -= b;
            q |= 1u;
        }
    }
    if (quotient != nullptr)
        *quotient = q;
    return static_cast<uint32_t>(rem);
}

// Finds one root bit per two input bits and rounds down: a = 10 gives 3.
uint32_t square_root(uint32_t a)
{
    uint32_t rem = 0, root = 0;
    for (int i = 0; i < 16; ++i) {
        root <<= 1;
        rem = (rem << 2) | (a >> 30);
        a <<= 2;
        // Setting the new low bit of the root r makes its square grow by 2r + 1, the amount the
        // remainder must cover.
        const uint32_t trial = (root << 1) | 1u;
        if (rem >= trial) {
            rem -= trial;
            root |= 1u;
        }
    }
    return root;
}

} // extern "C"

namespace gruv {

// Evaluates 32767 - 22662x + 7590x^2 - 1314x^3 from the inside out; frac = 32767 gives 16380,
// close to the half that a full octave means.
int32_t pow2_neg_q15(int32_t frac)
{
    if (frac <= 0)
        return 32767;
    if (frac > 32767)
        frac = 32767;
    const int64_t x = frac;
    int64_t p = -1314;
    p = 7590 + ((x * p) >> 15);
    p = -22662 + ((x * p) >> 15);
    p = 32767 + ((x * p) >> 15);
    return static_cast<int32_t>(p);
}

int32_t quarter_db_to_q15(int32_t quarter_db)
{
    if (quarter_db <= 0)
        return 32767;
    // 0.25 dB = 0.0415 octave: 21771 / 32768 / 16 octaves per step.
    const int64_t e = (int64_t{quarter_db} * 21771) >> 4;
    // Whole octaves become a right shift and the rest goes through the polynomial: 24 steps (6 dB)
    // give e = 32656, so no shift and a gain near one half. From 386 steps on, 16 octaves are
    // reached and the result is 0.
    const int64_t oct = e >> 15;
    if (oct >= 16)
        return 0;
    return pow2_neg_q15(static_cast<int32_t>(e & 32767)) >> oct;
}

int32_t quarter_db_to_q13(int32_t quarter_db)
{
    if (quarter_db <= 0) {
        const int32_t g = quarter_db_to_q15(-quarter_db);
        // The rounding makes 0 dB exactly 8192: (32767 + 2) >> 2.
        return (g + 2) >> 2;
    }
    const int64_t e = (int64_t{quarter_db} * 21771) >> 4;
    // Rounds the octaves up and takes the excess back as attenuation: 24 steps give e = 32656, oct
    // = 1, frac = 112 and a gain of 16344. From 49 steps on the result is held at 32767.
    const int64_t oct = (e + 32767) >> 15;
    const int64_t frac = oct * 32768 - e;
    const int64_t g = ((int64_t{8192} << oct) * pow2_neg_q15(static_cast<int32_t>(frac))) >> 15;
    return static_cast<int32_t>(g > 32767 ? 32767 : g);
}

} // namespace gruv
