// Table-driven CRC-8 of the chip link.
#include "TpMeCrc8.h"

namespace {

// Computes an eight-bit CRC, high bit first with polynomial 0x4D, from a table built at compile
// time. The update methods carry the running value on, so data can be summed in pieces, while Of
// works on a fresh object.
struct Table {
    uint8_t entries[256];
    constexpr Table() : entries()
    {
        for (int i = 0; i < 256; ++i) {
            uint8_t c = static_cast<uint8_t>(i);
            // Entry 1 shifts up to 0x80 in seven steps; the eighth pushes that bit out and leaves
            // 0x4D.
            for (int bit = 0; bit < 8; ++bit)
                c = static_cast<uint8_t>((c & 0x80) != 0 ? (c << 1) ^ 0x4D : c << 1);
            entries[i] = c;
        }
    }
};

constexpr Table kBuilt;

} // namespace

const uint8_t TpMeCrc8::kTable[256] = {
#define ROW(n)                                                                                     \
    kBuilt.entries[n], kBuilt.entries[n + 1], kBuilt.entries[n + 2], kBuilt.entries[n + 3],        \
        kBuilt.entries[n + 4], kBuilt.entries[n + 5], kBuilt.entries[n + 6], kBuilt.entries[n + 7]
    ROW(0), ROW(8), ROW(16), ROW(24), ROW(32), ROW(40), ROW(48), ROW(56), ROW(64), ROW(72), ROW(80),
    ROW(88), ROW(96), ROW(104), ROW(112), ROW(120), ROW(128), ROW(136), ROW(144), ROW(152),
    ROW(160), ROW(168), ROW(176), ROW(184), ROW(192), ROW(200), ROW(208), ROW(216), ROW(224),
    ROW(232), ROW(240), ROW(248)
#undef ROW
};

static_assert(kBuilt.entries[1] == 0x4D && kBuilt.entries[2] == 0x9A && kBuilt.entries[3] == 0xD7,
    "first entries of the CRC-8 table");

uint8_t TpMeCrc8::UpdateBytes(const uint8_t* bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        Update(bytes[i]);
    return m_crc;
}

// Takes words low byte first, the order in which Serialise sends them, so the sum matches the same
// bytes fed singly.
uint8_t TpMeCrc8::UpdateWords(const uint32_t* words, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        for (int shift = 0; shift < 32; shift += 8)
            Update(static_cast<uint8_t>(words[i] >> shift));
    return m_crc;
}

uint8_t TpMeCrc8::Of(const uint8_t* bytes, uint32_t n)
{
    TpMeCrc8 crc;
    return crc.UpdateBytes(bytes, n);
}
