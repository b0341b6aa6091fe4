// Hex, BCD and string helpers on tables of known values.
#include "ril_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The helpers fall back to zero for input they cannot use instead of reporting an error, and these
// tables pin down that fallback beside the ordinary values. An unusable hex digit clears its own
// nibble, so "G5" gives 0x05 and a lone "9" gives 0x90.
TEST(RilHelpers, HexDigitsAndBytes)
{
    EXPECT_EQ('0', hexchar(0));
    EXPECT_EQ('9', hexchar(9));
    EXPECT_EQ('A', hexchar(10));
    EXPECT_EQ('F', hexchar(15));
    const std::pair<const char*, unsigned char> bytes[] = {
        {"a5", 0xA5},
        {"A5", 0xA5},
        {"G5", 0x05},
        {"ff", 0xFF},
        {"0x", 0x00},
        {"9", 0x90},
    };
    for (const auto& [text, byte] : bytes) {
        EXPECT_EQ(byte, hex2char(text)) << text;
    }
}

TEST(RilHelpers, ByteArraysToHexAndBack)
{
    const unsigned char bytes[] = {0x01, 0xAB, 0x00, 0xFF};
    char text[2 * sizeof(bytes) + 1];
    // The filler is not zero, so the string comparison after encoding two bytes passes only if the
    // encoder writes its own terminator.
    memset(text, 'x', sizeof(text));
    encodeByteArrayToHexString(bytes, 2, text);
    EXPECT_STREQ("01AB", text);
    encodeByteArrayToHexString(bytes, 4, text);
    EXPECT_STREQ("01AB00FF", text);

    unsigned char decoded[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    decodeByteArrayFromHexString("01ab00f", decoded);
    EXPECT_EQ(0x01, decoded[0]);
    EXPECT_EQ(0xAB, decoded[1]);
    EXPECT_EQ(0x00, decoded[2]);
    EXPECT_EQ(0xEE, decoded[3]); // the odd last character is ignored

    int values[3] = {-1, -1, -1};
    // The result is the length of the text, 5, not the number of values stored, 2; the unpaired Z
    // leaves values[2] untouched.
    EXPECT_EQ(5, HexStr_to_DecInt("9000Z", values));
    EXPECT_EQ(0x90, values[0]);
    EXPECT_EQ(0x00, values[1]);
    EXPECT_EQ(-1, values[2]);
}

TEST(RilHelpers, SemiOctetBcd)
{
    EXPECT_EQ(12, bcdByteToInt(0x21));
    EXPECT_EQ(90, bcdByteToInt(0x09));
    EXPECT_EQ(7, bcdByteToInt(0x7F)); // a nibble above 9 counts as 0
    // The tens digit sits in the low nibble, so 12 is stored as 0x21. Values outside 0 to 99 do
    // not fit two digits and give 0x00.
    EXPECT_EQ(0x21, intToBcdByte(12));
    EXPECT_EQ(0x99, intToBcdByte(99));
    EXPECT_EQ(0x00, intToBcdByte(100));
    EXPECT_EQ(0x00, intToBcdByte(-1));
    for (int value = 0; value < 100; value++) {
        EXPECT_EQ(value, bcdByteToInt(intToBcdByte(value)));
    }
}

TEST(RilHelpers, TrailingCommas)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1,2,,", "1,2"},
        {"1,,2", "1,,2"},
        {",,,", ""},
        {"", ""},
        {"abc", "abc"},
    };
    for (const auto& [before, after] : cases) {
        std::string text = before;
        // The commas are cut in place, so the helper gets a writable copy rather than the literal.
        removeTrailingCommas(text.data());
        EXPECT_STREQ(after, text.c_str()) << before;
    }
    removeTrailingCommas(nullptr);
}

TEST(RilHelpers, ZeroAndFreeAcceptsNull)
{
    zeroAndFree(nullptr, 16);
    zeroAndFreeString(nullptr);
    // The helper frees its argument, so the string has to come from the heap.
    zeroAndFreeString(strdup("1234"));
    zeroAndFree(calloc(1, 8), 8);
}

} // namespace
