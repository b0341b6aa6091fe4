// A decoded GPS or QZSS navigation subframe as the measurement engine hands it on: satellite id,
// subframe number, time of week at the end of the subframe (the HOW's count x 6) and the ten
// 30-bit words with their data bits restored (data at bits 29..6, parity at 5..0). Bit 30 set:
// the word did not decode cleanly; bit 31 set: the word is marked invalid.
#pragma once

#include <cstdint>

struct TpPeFrameMeas {
    uint16_t svId = 0; // 1..32 GPS, 66..70 QZSS
    uint8_t subFrame = 0;
    uint32_t towSec = 0;
    uint32_t words[10] = {};
};

constexpr uint32_t TP_NAV_WORD_UNCLEAN = 1u << 30;
constexpr uint32_t TP_NAV_WORD_INVALID = 1u << 31;

[[nodiscard]] inline bool TpNavWordUsable(uint32_t word) { return (word & 0xC0000000u) == 0; }
// Bits lo..hi (inclusive, bit 0 the last parity bit) of a word.
inline uint32_t TpNavBits(uint32_t word, int lo, int hi)
{
    return (word >> lo) & ((1u << (hi - lo + 1)) - 1u);
}
[[nodiscard]] inline int32_t TpNavSignedBits(uint32_t word, int lo, int hi)
{
    const uint32_t v = TpNavBits(word, lo, hi);
    const uint32_t sign = 1u << (hi - lo);
    return static_cast<int32_t>((v ^ sign) - sign);
}
