// 32-bit arithmetic as the phone's processor does it: sums and differences wrap.
#ifndef QXR_WRAP32_H
#define QXR_WRAP32_H

#include <stdint.h>

inline int32_t wadd32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wsub32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

#endif
