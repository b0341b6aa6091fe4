// The GLONASS string and SBAS message checks: an SBAS message whose 24 parity bits come from a
// byte-wise CRC-24Q (polynomial 0x1864CFB, checked against the standard's check value) passes
// in both polarities and fails with any single bit flipped; a GLONASS string built by solving
// its check bits passes and every single-bit error among its 84 checked bits is caught.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "TpMeNavChecks.h"

namespace {

// Byte-wise CRC-24Q over whole bytes (no initial value, no final inversion).
uint32_t Crc24q(const std::vector<uint8_t>& bytes)
{
    uint32_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= static_cast<uint32_t>(b) << 16;
        for (int k = 0; k < 8; ++k) {
            crc <<= 1;
            if ((crc & 0x1000000u) != 0)
                crc ^= 0x1864CFBu;
        }
    }
    return crc & 0xFFFFFF;
}

void SetBit(uint32_t* w, int i, uint32_t v)
{
    if (v != 0)
        w[i / 32] |= 1u << (31 - i % 32);
    else
        w[i / 32] &= ~(1u << (31 - i % 32));
}

uint32_t GetBit(const uint32_t* w, int i) { return (w[i / 32] >> (31 - i % 32)) & 1; }

TEST(NavChecks, Crc24qReferenceValue)
{
    const std::vector<uint8_t> text = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc24q(text), 0xCDE703u);
}

TEST(NavChecks, SbasMessagesPassInBothPolaritiesAndCatchSingleErrors)
{
    std::mt19937 rng(21);
    for (int n = 0; n < 20; ++n) {
        // 226 data bits, padded in front with 6 zero bits to whole bytes (zeros in front do
        // not change the CRC), then the 24 parity bits.
        uint32_t w[8] = {};
        std::vector<uint8_t> bytes(29, 0);
        for (int i = 0; i < 226; ++i) {
            const uint32_t bit = rng() & 1;
            SetBit(w, i, bit);
            const int j = i + 6;
            bytes[j / 8] |= static_cast<uint8_t>(bit << (7 - j % 8));
        }
        const uint32_t crc = Crc24q(bytes);
        for (int k = 0; k < 24; ++k)
            SetBit(w, 226 + k, (crc >> (23 - k)) & 1);
        ASSERT_TRUE(TpMeNavChecks::CheckSbasCrc(w, false));
        uint32_t inv[8];
        for (int i = 0; i < 8; ++i)
            inv[i] = ~w[i];
        EXPECT_TRUE(TpMeNavChecks::CheckSbasCrc(inv, true));
        EXPECT_FALSE(TpMeNavChecks::CheckSbasCrc(inv, false));
        for (int i = 0; i < 250; i += 7) {
            uint32_t bad[8];
            std::copy(w, w + 8, bad);
            bad[i / 32] ^= 1u << (31 - i % 32);
            ASSERT_FALSE(TpMeNavChecks::CheckSbasCrc(bad, false)) << i;
        }
    }
}

TEST(NavChecks, GlonassStringsPassAndCatchSingleErrors)
{
    // Random data in the first 76 bits; the 8 bits after them (positions 76..83) solved so that
    // every check sum is even, by trying the 256 values.
    std::mt19937 rng(4);
    int built = 0;
    for (int n = 0; n < 30; ++n) {
        uint32_t w[3] = {};
        for (int i = 0; i < 76; ++i)
            SetBit(w, i, rng() & 1);
        bool found = false;
        for (uint32_t c = 0; c < 256 && !found; ++c) {
            for (int k = 0; k < 8; ++k)
                SetBit(w, 76 + k, (c >> (7 - k)) & 1);
            found = TpMeNavChecks::CheckGlonassString(w);
        }
        ASSERT_TRUE(found) << "every data word has check bits";
        ++built;
        for (int i = 0; i < 84; ++i) {
            uint32_t bad[3] = {w[0], w[1], w[2]};
            SetBit(bad, i, GetBit(w, i) ^ 1);
            ASSERT_FALSE(TpMeNavChecks::CheckGlonassString(bad)) << i;
        }
        // Bits past the 84th take no part in the check.
        uint32_t tail[3] = {w[0], w[1], w[2] ^ 0x1u};
        EXPECT_TRUE(TpMeNavChecks::CheckGlonassString(tail));
    }
    EXPECT_EQ(built, 30);
}

} // namespace
