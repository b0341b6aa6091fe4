// GLONASS string and SBAS message checks.
#include "TpMeNavChecks.h"

namespace TpMeNavChecks {

namespace {

uint32_t Parity(uint32_t x)
{
    x ^= x >> 16;
    x ^= x >> 8;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return x & 1;
}

} // namespace

bool CheckGlonassString(const uint32_t w[3])
{
    // clang-format off
    static const uint32_t kMasks[8][3] = {
        {0xAAAAB555, 0x55556AAA, 0xD5B01000}, {0xCCCCD999, 0x9999B333, 0x66D02000},
        {0x0F0F1E1E, 0x1E1E3C3C, 0x78E04000}, {0x0FF01FE0, 0x1FE03FC0, 0x7F008000},
        {0xF0001FFF, 0xE0003FFF, 0x80010000}, {0x00001FFF, 0xFFFFC000, 0x00020000},
        {0xFFFFE000, 0x00000000, 0x00040000}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFF000},
    };
    // clang-format on
    for (const auto& m : kMasks)
        if (Parity((w[0] & m[0]) ^ (w[1] & m[1]) ^ (w[2] & m[2])) != 0)
            return false;
    return true;
}

bool CheckSbasCrc(const uint32_t w[8], bool inverted)
{
    uint32_t reg = 0;
    for (int i = 0; i < 250; ++i) {
        uint32_t bit = (w[i / 32] >> (31 - i % 32)) & 1;
        if (inverted)
            bit ^= 1;
        reg = (reg << 1) | bit;
        if ((reg & 0x1000000u) != 0)
            reg ^= 0x1864CFBu;
    }
    return (reg & 0xFFFFFF) == 0;
}

} // namespace TpMeNavChecks
