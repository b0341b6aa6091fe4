// Fixed-point operations of the funny-face engine: the Q15 reciprocal by a 3-bit seed and two
// Newton-Raphson steps, the quotient over it, the bitwise square root of a 64-bit value and the
// length of a vector.
#include <bit>

#include "kmfb.h"
#include "zjx/base/int_sqrt.h"

MLong KMFB_Inverse(MLong a)
{
    if (a == 0)
        return 0x7FFFFFFF;
    const uint32_t m = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
    const int n = std::countl_zero(m);
    const int index = n > 28 ? 0 : static_cast<int>((m >> (28 - n)) & 7);
    MLong x = __gl_rcp_tab[index] << 1;
    if (n - 16 > 0)
        x <<= n - 16;
    else
        x >>= 16 - n;
    const auto mm = static_cast<MLong>(m);
    for (int step = 0; step < 2; ++step) {
        const MLong e = 65536 - KMFB_Mul(x, mm);
        x = KMFB_Mul(x, e);
    }
    return a < 0 ? -x : x;
}

MLong KMFB_Divide(MLong a, MLong b)
{
    if (b >= -(1 << 24) && b < (1 << 24))
        return KMFB_Mul(a, KMFB_Inverse(b));
    return KMFB_Mul(KMFB_Inverse(b >> 8), a >> 8);
}

MLong KMFB_SQRT(MDWord high, MDWord low)
{
    if (high >= (1u << 30))
        return 0x7FFFFFFF;
    // floor(sqrt(v / 4)) = floor(sqrt(v)) / 2.
    const uint64_t v = (static_cast<uint64_t>(high) << 32) | low;
    return static_cast<MLong>(zjx::isqrt64(v) >> 1);
}

MLong KMFB_LENTH(MLong a, MLong b)
{
    const uint64_t ua = a < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(a)) : uint64_t(a);
    const uint64_t ub = b < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(b)) : uint64_t(b);
    const uint64_t sum = ua * ua + ub * ub;
    // Doubling wraps in 32 bits, as on the phone.
    return static_cast<MLong>(2u
        * static_cast<uint32_t>(
            KMFB_SQRT(static_cast<MDWord>(sum >> 32), static_cast<MDWord>(sum))));
}
