// GLONASS satellites of the simulated chip: the navigation strings (check bits, relative code,
// meander and time mark) against the layout of the GLONASS interface description.
#include <gtest/gtest.h>

#include <initializer_list>

#include "tpchip_model.h"

namespace {

// Check bits as the interface description lists them: each one the sum modulo 2 of the
// information bits it names (beta-sigma over the check bits and every information bit).
uint8_t ListedCheck(const TpChipGlonassString& s)
{
    auto sum = [&](std::initializer_list<int> bits) {
        int v = 0;
        for (int b : bits)
            v ^= TpChipGlonassStringBit(s, b);
        return v;
    };
    auto range = [&](int from, int to) {
        int v = 0;
        for (int b = from; b <= to; ++b)
            v ^= TpChipGlonassStringBit(s, b);
        return v;
    };
    int beta[8] = {};
    beta[0] = sum({9, 10, 12, 13, 15, 17, 19, 20, 22, 24, 26, 28, 30, 32, 34, 35, 37, 39, 41, 43,
        45, 47, 49, 51, 53, 55, 57, 59, 61, 63, 65, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84});
    beta[1] = sum({9, 11, 12, 14, 15, 18, 19, 21, 22, 25, 26, 29, 30, 33, 34, 36, 37, 40, 41, 44,
        45, 48, 49, 52, 53, 56, 57, 60, 61, 64, 65, 67, 68, 71, 72, 75, 76, 79, 80, 83, 84});
    beta[2] = sum({10, 11, 12, 16, 17, 18, 19, 23, 24, 25, 26, 31, 32, 33, 34, 38, 39, 40, 41, 46,
        47, 48, 49, 54, 55, 56, 57, 62, 63, 64, 65, 69, 70, 71, 72, 77, 78, 79, 80, 85});
    beta[3] = range(13, 19) ^ range(27, 34) ^ range(42, 49) ^ range(58, 65) ^ range(73, 80);
    beta[4] = range(20, 34) ^ range(50, 65) ^ range(81, 85);
    beta[5] = range(35, 65);
    beta[6] = range(66, 85);
    int all = range(9, 85);
    for (int k = 0; k < 7; ++k)
        all ^= beta[k];
    beta[7] = all;
    uint8_t out = 0;
    for (int k = 0; k < 8; ++k)
        out |= static_cast<uint8_t>(beta[k] << k);
    return out;
}

TEST(ChipGlonass, CheckBitsFollowTheListedSumsAndCatchEverySingleFlip)
{
    for (int k : {-7, 0, 6}) {
        for (int n = 1; n <= 15; ++n) {
            const TpChipGlonassString s = TpChipGlonassStringOf(k, n, 30 * (n + k + 100));
            EXPECT_EQ(TpChipGlonassStringBit(s, 85), 0);
            int number = 0;
            for (int b = 84; b >= 81; --b)
                number = number << 1 | TpChipGlonassStringBit(s, b);
            EXPECT_EQ(number, n);
            uint8_t sent = 0;
            for (int b = 1; b <= 8; ++b)
                sent |= static_cast<uint8_t>(TpChipGlonassStringBit(s, b) << (b - 1));
            ASSERT_EQ(sent, ListedCheck(s)) << "k " << k << " string " << n;
            EXPECT_EQ(TpChipGlonassSyndrome(s), 0);
            for (int flip = 1; flip <= 85; ++flip) {
                TpChipGlonassString bad = s;
                const int i = 85 - flip;
                bad[i / 8] = static_cast<uint8_t>(bad[i / 8] ^ (0x80 >> (i % 8)));
                EXPECT_NE(TpChipGlonassSyndrome(bad), 0) << "bit " << flip;
            }
        }
    }
}

TEST(ChipGlonass, SymbolsAreRelativeCodeOnTheMeanderThenTheTimeMark)
{
    // Time mark of the interface description: 111110001101110101000010010110.
    const char* mark = "111110001101110101000010010110";
    // Strings 999..1001 of the week: GPS second 2000 is GLONASS day second
    // 2000 - 18 + 10800 = 12782, string 2 of the frame that starts at 12780 (03:33:00).
    for (int k : {-7, 3}) {
        for (int64_t string : {int64_t{999}, int64_t{1000}, int64_t{1001}}) {
            const int64_t first = string * 200;
            for (int i = 0; i < 30; ++i)
                EXPECT_EQ(TpChipGlonassSymbol(k, first + 170 + i), mark[i] - '0');
            // Meander: the two symbols of a bit differ; XOR of adjacent relative bits gives
            // back the data bit, the first one against a zero reference.
            TpChipGlonassString got{};
            int previous = 0;
            for (int b = 0; b < 85; ++b) {
                const int s0 = TpChipGlonassSymbol(k, first + 2 * b);
                const int s1 = TpChipGlonassSymbol(k, first + 2 * b + 1);
                ASSERT_EQ(s0 ^ s1, 1) << "bit " << b;
                const int data = s0 ^ previous;
                previous = s0;
                if (data != 0)
                    got[b / 8] = static_cast<uint8_t>(got[b / 8] | (0x80 >> (b % 8)));
            }
            EXPECT_EQ(TpChipGlonassSyndrome(got), 0);
            const int64_t dayS = string * 2 - 18 + 10800;
            const int n = static_cast<int>(dayS % 30 / 2) + 1;
            EXPECT_EQ(got, TpChipGlonassStringOf(k, n, dayS - dayS % 30));
        }
    }
    // String 1 of the frame at GPS second 2028 (GLONASS 12810 s, 03:33:30): 3 h, 33 min, second half.
    const int64_t first = 1014 * 200;
    TpChipGlonassString got{};
    int previous = 0;
    for (int b = 0; b < 85; ++b) {
        const int s0 = TpChipGlonassSymbol(0, first + 2 * b);
        if ((s0 ^ previous) != 0)
            got[b / 8] = static_cast<uint8_t>(got[b / 8] | (0x80 >> (b % 8)));
        previous = s0;
    }
    auto field = [&](int hi, int width) {
        int v = 0;
        for (int b = hi; b > hi - width; --b)
            v = v << 1 | TpChipGlonassStringBit(got, b);
        return v;
    };
    EXPECT_EQ(field(84, 4), 1);
    EXPECT_EQ(field(76, 5), 3);
    EXPECT_EQ(field(71, 6), 33);
    EXPECT_EQ(field(65, 1), 1);
}

} // namespace
