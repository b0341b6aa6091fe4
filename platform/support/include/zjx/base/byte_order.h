// Loads and stores of fixed-width integers at a given byte order, for every byte-exact layout
// the system reads or writes (wire frames, file records, mailbox messages). The phone was
// little-endian; these never depend on the host's order or on alignment.
#ifndef ZJX_BASE_BYTE_ORDER_H
#define ZJX_BASE_BYTE_ORDER_H

#include <cstddef>
#include <cstdint>

namespace zjx {

// Both octets promote to int before the shift, so the result is at most 0xFFFF and the cast loses
// nothing. No load or store here checks a length: the caller vouches for the bytes, two in this
// case.
constexpr uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t load_le32(const uint8_t* p)
{
    // Each octet is widened before its shift; left as a promoted int, an octet of 0x80 or more
    // shifted by 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
        | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
constexpr uint64_t load_le64(const uint8_t* p)
{
    // The upper half must be 64 bits wide before the shift, since shifting a 32-bit value by 32 is
    // undefined. Octets 01 02 03 04 05 06 07 F8 load as 0x04030201 and 0xF8070605, joined to
    // 0xF807060504030201.
    return static_cast<uint64_t>(load_le32(p)) | (static_cast<uint64_t>(load_le32(p + 4)) << 32);
}
constexpr uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Three-octet big-endian fields (the value in the low 24 bits).
constexpr uint32_t load_be24(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8)
        | static_cast<uint32_t>(p[2]);
}
constexpr uint32_t load_be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16)
        | (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
constexpr uint64_t load_be64(const uint8_t* p)
{
    // Here the word at p is the upper half, the reverse of load_le64.
    return (static_cast<uint64_t>(load_be32(p)) << 32) | static_cast<uint64_t>(load_be32(p + 4));
}

constexpr void store_le16(uint8_t* p, uint16_t v)
{
    // The cast keeps the low eight bits, so no mask is needed in any of the stores.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void store_le32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
constexpr void store_le64(uint8_t* p, uint64_t v)
{
    // The first cast drops the upper half, which the second call then writes at p + 4.
    store_le32(p, static_cast<uint32_t>(v));
    store_le32(p + 4, static_cast<uint32_t>(v >> 32));
}
constexpr void store_be16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
// The low 24 bits of v, most significant octet first.
constexpr void store_be24(uint8_t* p, uint32_t v)
{
    // Bits 24 to 31 are dropped without notice: 0xAB123456 is written as 12 34 56, and p[3] is not
    // touched.
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}
constexpr void store_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
constexpr void store_be64(uint8_t* p, uint64_t v)
{
    store_be32(p, static_cast<uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<uint32_t>(v));
}

// The same loads for callers that hold signed or char buffers.
inline uint16_t load_le16(const void* p) { return load_le16(static_cast<const uint8_t*>(p)); }
// The cast selects the uint8_t overload, an exact match; without it the call would pick this
// function again and recurse forever.
inline uint32_t load_le32(const void* p) { return load_le32(static_cast<const uint8_t*>(p)); }
inline uint64_t load_le64(const void* p) { return load_le64(static_cast<const uint8_t*>(p)); }
inline uint16_t load_be16(const void* p) { return load_be16(static_cast<const uint8_t*>(p)); }
inline uint32_t load_be24(const void* p) { return load_be24(static_cast<const uint8_t*>(p)); }
inline uint32_t load_be32(const void* p) { return load_be32(static_cast<const uint8_t*>(p)); }
inline uint64_t load_be64(const void* p) { return load_be64(static_cast<const uint8_t*>(p)); }
// Stores take the same route for untyped buffers, except store_be24, which has only its uint8_t
// form.
inline void store_le16(void* p, uint16_t v) { store_le16(static_cast<uint8_t*>(p), v); }
inline void store_le32(void* p, uint32_t v) { store_le32(static_cast<uint8_t*>(p), v); }
inline void store_le64(void* p, uint64_t v) { store_le64(static_cast<uint8_t*>(p), v); }
inline void store_be16(void* p, uint16_t v) { store_be16(static_cast<uint8_t*>(p), v); }
inline void store_be32(void* p, uint32_t v) { store_be32(static_cast<uint8_t*>(p), v); }
inline void store_be64(void* p, uint64_t v) { store_be64(static_cast<uint8_t*>(p), v); }

} // namespace zjx

#endif
