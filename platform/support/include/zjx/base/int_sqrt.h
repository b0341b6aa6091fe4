// Integer square root of a 64-bit value by the restoring method, two bits at a time: the
// fixed-point engines of the imaging and camera-algorithm libraries take their square roots
// from it, bit for bit as the phone's integer code did.
#pragma once

#include <cstdint>

namespace zjx {

// floor(sqrt(v)).
constexpr uint64_t isqrt64(uint64_t v)
{
    uint64_t root = 0, bit = uint64_t{1} << 62;
    while (bit > v)
        bit >>= 2;
    while (bit != 0) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

static_assert(isqrt64(0) == 0 && isqrt64(24) == 4 && isqrt64(25) == 5);
static_assert(isqrt64(UINT64_MAX) == 0xFFFFFFFFu);

} // namespace zjx
