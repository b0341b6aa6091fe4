// The GPS word checks against an encoder written from the interface specification's parity
// equations: encoded words pass, every single-bit error fails, TLM and HOW words are recognised
// directly and complemented, and the fixed last bits and continuity rules hold.
#include <gtest/gtest.h>

#include <random>

#include "TpMeGpsWord.h"

namespace {

using namespace TpMeGpsWord;

// Window of a word: previous D29*, D30*, the 24 source data bits (d1 first, in bits 23..0 of
// data), transmitted as d xor D30*, with D25..D30 from the source bits.
uint32_t Encode(uint32_t data, uint32_t d29s, uint32_t d30s)
{
    auto d = [&](int i) { return (data >> (24 - i)) & 1u; };
    auto x = [&](std::initializer_list<int> idx) {
        uint32_t v = 0;
        for (int i : idx)
            v ^= d(i);
        return v;
    };
    const uint32_t p25 = d29s ^ x({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23});
    const uint32_t p26 = d30s ^ x({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24});
    const uint32_t p27 = d29s ^ x({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22});
    const uint32_t p28 = d30s ^ x({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23});
    const uint32_t p29 = d30s ^ x({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24});
    const uint32_t p30 = d29s ^ x({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24});
    const uint32_t transmitted = d30s != 0 ? (~data & 0xFFFFFF) : data;
    return (d29s << 31) | (d30s << 30) | (transmitted << 6) | (p25 << 5) | (p26 << 4) | (p27 << 3)
        | (p28 << 2) | (p29 << 1) | p30;
}

TEST(GpsWord, ParityAcceptsEncodedWordsAndCatchesEverySingleError)
{
    std::mt19937 rng(9);
    for (int n = 0; n < 200; ++n) {
        const uint32_t data = rng() & 0xFFFFFF;
        const uint32_t prev = rng() & 3;
        const uint32_t w = Encode(data, prev >> 1, prev & 1);
        ASSERT_TRUE(CheckParity(w)) << std::hex << w;
        for (int bit = 0; bit < 32; ++bit)
            ASSERT_FALSE(CheckParity(w ^ (1u << bit))) << std::hex << w << " bit " << bit;
    }
}

TEST(GpsWord, TlmAndHowWords)
{
    // TLM: preamble 10001011, the rest zero, after a word ending in 00.
    const uint32_t tlm = Encode(0x8B0000, 0, 0);
    EXPECT_TRUE(IsTlm(tlm));
    EXPECT_TRUE(IsTlm(~tlm)) << "complemented";
    EXPECT_FALSE(IsTlm(Encode(0x8A0000, 0, 0)));
    EXPECT_FALSE(IsTlm(tlm | 0x80000000u)) << "D29* must be 0";
    // HOW: count in d1..d17, subframe id in d20..d22, two solved bits so that D29 = D30 = 0.
    struct Case {
        uint32_t count, id;
        bool valid;
    };
    const Case cases[] = {{1000, 5, true}, {1001, 1, true}, {100, 3, false}, {100, 5, true},
        {100799, 4, true}, {100800, 5, false}};
    for (const Case& c : cases) {
        const uint32_t base = (c.count << 7) | (c.id << 2);
        uint32_t w = 0;
        for (uint32_t solve = 0; solve < 4; ++solve) {
            w = Encode(base | solve, 0, 0);
            if ((w & 3) == 0)
                break;
        }
        ASSERT_EQ(w & 3, 0u);
        uint32_t count = 0;
        EXPECT_EQ(DecodeHow(w, &count), c.valid) << c.count << " id " << c.id;
        EXPECT_EQ(count, c.count);
        // After a word that ended in 1 1 the HOW arrives complemented, D30* set.
        const uint32_t flipped = Encode(base | (w >> 6 & 3), 1, 1);
        EXPECT_EQ(DecodeHow(flipped, &count), c.valid) << "complemented " << c.count;
    }
}

TEST(GpsWord, PolarityAndFixedBits)
{
    const uint32_t w = Encode(0x123456, 0, 1);
    EXPECT_EQ((FixPolarity(w) >> 6) & 0xFFFFFF, 0x123456u) << "data restored";
    EXPECT_EQ(FixPolarity(Encode(0x123456, 0, 0)), Encode(0x123456, 0, 0));
    // Words 1 and 3 begin with D29* = D30*; words 2 and 10 end with D29 = D30.
    EXPECT_TRUE(CheckLastBits(0x00000000u, 0, 0, false));
    EXPECT_FALSE(CheckLastBits(0x40000000u, 2, 0, false));
    EXPECT_TRUE(CheckLastBits(0x00000003u, 9, 0, false));
    EXPECT_FALSE(CheckLastBits(0x00000001u, 1, 0, false));
    // Other words continue the previous word's last bits, directly or complemented.
    EXPECT_TRUE(CheckLastBits(0x80000000u, 4, 0x2, true));
    EXPECT_TRUE(CheckLastBits(0x40000000u, 4, 0x2, true));
    EXPECT_FALSE(CheckLastBits(0x00000000u, 4, 0x2, true));
    EXPECT_TRUE(CheckLastBits(0x00000000u, 4, 0x2, false)) << "no good previous word";
    EXPECT_FALSE(IsValidWord(kNotAvailable));
    EXPECT_FALSE(IsValidWord(kFailed));
    EXPECT_TRUE(IsValidWord(w));
}

} // namespace
