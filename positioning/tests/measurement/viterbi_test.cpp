// The SBAS Viterbi decoder against a textbook encoder of the rate-1/2, constraint-length-7 code
// (generators 171 and 133 octal, newest bit in the generator's most significant tap): clean
// streams decode exactly with the 35-bit lag across calls, single and spread symbol errors are
// corrected and counted, the first call after a reset skips its first 84 comparisons.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeViterbi.h"

namespace {

// Symbols of the bits: for each bit the register takes it at the top (bit 6); G1 = 1111001,
// G2 = 1011011 over the register, as the SBAS signal specification draws it.
std::vector<int> Encode(const std::vector<int>& bits, uint32_t* reg)
{
    std::vector<int> out;
    for (int b : bits) {
        *reg = ((*reg >> 1) | (static_cast<uint32_t>(b) << 6)) & 0x7F;
        out.push_back(static_cast<int>(Parity32(*reg & 0x79)));
        out.push_back(static_cast<int>(Parity32(*reg & 0x5B)));
    }
    return out;
}

std::vector<uint32_t> Pack(const std::vector<int>& symbols, size_t from, size_t count)
{
    std::vector<uint32_t> w(16, 0);
    for (size_t j = 0; j < count; ++j)
        if (symbols[from + j] != 0)
            w[j / 32] |= 1u << (31 - j % 32);
    return w;
}

std::vector<int> Unpack(const std::vector<uint32_t>& w, size_t n)
{
    std::vector<int> bits;
    for (size_t k = 0; k < n; ++k)
        bits.push_back((w[k / 32] >> (31 - k % 32)) & 1);
    return bits;
}

TEST(Viterbi, ParityFoldsAllBits)
{
    const uint32_t cases[][2] = {{0, 0}, {1, 1}, {0x80000000u, 1}, {0xFFFFFFFFu, 0},
        {0x12345678u, 1}, {0x27, 0}, {0x36, 0}, {0x4F, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(Parity32(c[0]), c[1]) << std::hex << c[0];
}

TEST(Viterbi, CleanStreamDecodesWithItsLagAcrossCalls)
{
    PublishedLog log;
    std::mt19937 rng(7);
    std::vector<int> bits(600);
    for (int& b : bits)
        b = static_cast<int>(rng() & 1);
    uint32_t reg = 0;
    const std::vector<int> symbols = Encode(bits, &reg);
    TpMeViterbiMem mem;
    TpMeViterbi::Reset(&mem);
    std::vector<int> decoded;
    const size_t perCall[] = {200, 250, 150};
    size_t at = 0;
    bool first = true;
    for (size_t nBits : perCall) {
        std::vector<uint32_t> w = Pack(symbols, 2 * at, 2 * nBits);
        const uint16_t errors
            = TpMeViterbi::DecodeBits(static_cast<uint16_t>(2 * nBits), w.data(), first, &mem);
        EXPECT_EQ(errors, 0) << at;
        const std::vector<int> out = Unpack(w, nBits);
        decoded.insert(decoded.end(), out.begin(), out.end());
        // Nothing past the last decoded bit.
        for (size_t k = nBits; k < 256; ++k)
            EXPECT_EQ((w[k / 32] >> (31 - k % 32)) & 1, 0u) << k;
        at += nBits;
        first = false;
    }
    // The first 35 bits come from the cleared window; then the bits, 35 late.
    for (size_t k = 0; k < 35; ++k)
        EXPECT_EQ(decoded[k], 0) << k;
    for (size_t k = 35; k < decoded.size(); ++k)
        ASSERT_EQ(decoded[k], bits[k - 35]) << k;
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST(Viterbi, SymbolErrorsAreCorrectedAndCounted)
{
    std::mt19937 rng(11);
    std::vector<int> bits(480);
    for (int& b : bits)
        b = static_cast<int>(rng() & 1);
    uint32_t reg = 0;
    std::vector<int> symbols = Encode(bits, &reg);
    // Errors spread well apart (more than the code's memory): each corrected and counted.
    const std::vector<size_t> flips = {5, 200, 260, 330, 400, 700};
    for (size_t j : flips)
        symbols[j] ^= 1;
    TpMeViterbiMem mem;
    TpMeViterbi::Reset(&mem);
    std::vector<int> decoded;
    uint16_t total = 0;
    for (size_t at = 0; at < bits.size(); at += 240) {
        std::vector<uint32_t> w = Pack(symbols, 2 * at, 480);
        total
            = static_cast<uint16_t>(total + TpMeViterbi::DecodeBits(480, w.data(), at == 0, &mem));
        const std::vector<int> out = Unpack(w, 240);
        decoded.insert(decoded.end(), out.begin(), out.end());
    }
    for (size_t k = 35; k < decoded.size(); ++k)
        ASSERT_EQ(decoded[k], bits[k - 35]) << k;
    // A received symbol is compared with the re-encoded symbol 70 later: the two calls compare
    // received symbols 14..889 (the first call skips its first 84 comparisons), so the flip at
    // 5 is corrected but not counted and the other five are counted.
    EXPECT_EQ(total, 5);
}

TEST(Viterbi, AllZeroAfterResetAndTheTooLongCall)
{
    PublishedLog log;
    TpMeViterbiMem mem;
    TpMeViterbi::Reset(&mem);
    std::vector<uint32_t> w(16, 0);
    EXPECT_EQ(TpMeViterbi::DecodeBits(500, w.data(), true, &mem), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w[i], 0u);
    // An odd count decodes whole pairs only.
    EXPECT_EQ(TpMeViterbi::DecodeBits(21, w.data(), false, &mem), 0);
    std::vector<uint32_t> big(17, 0);
    TpMeViterbi::DecodeBits(502, big.data(), false, &mem);
    ASSERT_FALSE(log.sink.asserts.empty());
    EXPECT_EQ(log.sink.asserts[0], "tpmarloctrl/dsp/DSPTrack/tpme_viterbi:78");
}

} // namespace
