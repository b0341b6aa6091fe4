// The script value word of the animation runtime. On the phone it was one 32-bit word; here it
// is a 64-bit word with the same tags, because the runtime heap grows into host regions that
// lie anywhere in the address space. The inline integer range stays 31 bits, so scripts see the
// same numbers as on the phone.
//   bit 0 set           inline integer, value << 1 | 1, for -2^30 .. 2^30-1
//   low bits 000        object pointer (0 alone: undefined)
//   low bits 010        boxed 32.32 number pointer (2 alone: null)
//   low bits 100        runtime string pointer (4 alone: false)
//   6                   true
#pragma once

#include <cstdint>

typedef uint64_t HNValue;

constexpr HNValue kHNValueUndefined = 0;
constexpr HNValue kHNValueNull = 2;
constexpr HNValue kHNValueFalse = 4;
constexpr HNValue kHNValueTrue = 6;
constexpr uint64_t kHNValueTagMask = 7;
constexpr uint64_t kHNValueTagObject = 0;
constexpr uint64_t kHNValueTagNumber = 2;
constexpr uint64_t kHNValueTagString = 4;
constexpr int32_t kHNValueIntMin = -(1 << 30);
constexpr int32_t kHNValueIntMax = (1 << 30) - 1;

static_assert(sizeof(HNValue) == 8);

inline bool HNValue_isInteger(HNValue v) { return (v & 1) != 0; }
inline bool HNValue_fitsInline(int64_t n) { return n >= kHNValueIntMin && n <= kHNValueIntMax; }
inline HNValue HNValue_makeInteger(int32_t n)
{
    return (static_cast<uint64_t>(static_cast<int64_t>(n)) << 1) | 1;
}
inline int32_t HNValue_inlineInteger(HNValue v)
{
    return static_cast<int32_t>(static_cast<int64_t>(v) >> 1);
}
inline uint64_t HNValue_tag(HNValue v) { return v & kHNValueTagMask; }
// A pointer word: pointers of the runtime heap are 8-byte aligned, so the tag fits below them.
inline bool HNValue_isPointer(HNValue v)
{
    return !HNValue_isInteger(v) && (v & ~kHNValueTagMask) != 0;
}
inline void* HNValue_pointer(HNValue v) { return reinterpret_cast<void*>(v & ~kHNValueTagMask); }
inline HNValue HNValue_makePointer(const void* p, uint64_t tag)
{
    return reinterpret_cast<uint64_t>(p) | tag;
}
