// Strings: the byte-per-unit conversions with their cut-off rule, UTF-8 in both directions
// on a table (including ill-formed input and too-small outputs), ASCII-only case changes,
// the phone's 32-bit number parsing and formatting that writes exactly what it reports.
#include "mstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Units = std::vector<MWChar>;
using Bytes = std::vector<MByte>;

TEST(MCharToWChar, CutsAtTheOutputLengthAndAlwaysTerminates)
{
    struct Case {
        const char* source;
        MLong length;
        MLong result;
        Units stored;
    } cases[] = {
        {"abc", 10, 4, {'a', 'b', 'c', 0}}, {"abc", 4, 4, {'a', 'b', 'c', 0}},
        {"abc", 3, 3, {'a', 'b', 0}}, {"abc", 1, 1, {0}}, {"abc", 0, 1, {}},
        {"\xE9\xFF", 5, 3, {0xE9, 0xFF, 0}}, // bytes are unsigned, never sign-extended
    };
    for (const Case& c : cases) {
        Units out(12, 0x7777);
        EXPECT_EQ(MCharToWChar(c.source, out.data(), c.length), c.result) << c.source << c.length;
        Units stored(out.begin(), out.begin() + static_cast<long>(c.stored.size()));
        EXPECT_EQ(stored, c.stored) << c.source << " " << c.length;
        EXPECT_EQ(out[c.stored.size()], 0x7777) << "wrote past what it reports";
    }
}

TEST(MWCharToChar, KeepsTheLowByteOfEachUnit)
{
    const MWChar source[] = {'A', 0x20AC, 0x01FF, 0};
    char out[8];
    std::memset(out, 0x77, sizeof out);
    EXPECT_EQ(MWCharToChar(source, out, 8), 4);
    EXPECT_EQ(std::memcmp(out, "A\xAC\xFF\0", 4), 0);
    EXPECT_EQ(MWCharToChar(source, out, 2), 2);
    EXPECT_EQ(std::memcmp(out, "A\0", 2), 0);
}

TEST(MUnicodeToUTF8, EncodesEachUnitAndNeedsRoomForTheTerminator)
{
    const MWChar text[] = {0x41, 0xE9, 0x20AC, 0};
    EXPECT_EQ(MUnicodeToUTF8(text, nullptr, 0), 6); // measuring only
    MByte out[8];
    EXPECT_EQ(MUnicodeToUTF8(text, out, 6), 0);
    std::memset(out, 0x77, sizeof out);
    EXPECT_EQ(MUnicodeToUTF8(text, out, 7), 6);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0, 0x77}));

    // Boundaries of each length; surrogates are encoded one unit at a time.
    const MWChar edges[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0xD83D, 0xDE00, 0};
    MByte wide[32];
    EXPECT_EQ(MUnicodeToUTF8(edges, wide, sizeof wide), 1 + 2 + 2 + 3 + 3 + 3 + 3);
    EXPECT_EQ(Bytes(wide, wide + 18),
        (Bytes{0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF, 0xED, 0xA0, 0xBD,
            0xED, 0xB8, 0x80, 0}));
    const MWChar empty[] = {0};
    out[0] = 0x77;
    EXPECT_EQ(MUnicodeToUTF8(empty, out, 1), 0); // no bytes, but the terminator is written
    EXPECT_EQ(out[0], 0);
}

TEST(MUTF8ToUnicode, DecodesAndRejectsIllFormedInput)
{
    struct Case {
        Bytes input; // without the terminator
        MLong result;
        Units units;
    } cases[] = {
        {{0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, 3, {0x41, 0xE9, 0x20AC}}, {{}, 0, {}},
        {{0xF0, 0x9F, 0x98, 0x80}, -1, {}}, // four-byte lead
        {{0x80, 0x41}, -1, {}},             // stray continuation byte
        {{0x41, 0xC3}, -1, {}},             // cut by the terminator
        {{0xE2, 0x82}, -1, {}},
        {{0xC0, 0x80}, 1, {0x0000}}, // over-long forms are not rejected, just decoded
        {{0xC3, 0x29}, 1, {0xE9}},   // following bytes are not checked
    };
    for (const Case& c : cases) {
        Bytes input = c.input;
        input.push_back(0);
        Units out(8, 0x7777);
        MLong result = MUTF8ToUnicode(input.data(), out.data(), 8);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(MUTF8ToUnicode(input.data(), nullptr, 0), c.result);
        if (result >= 0) {
            EXPECT_EQ(Units(out.begin(), out.begin() + result), c.units);
            EXPECT_EQ(out[static_cast<size_t>(result)], 0);
        }
    }
    // The output must hold every unit and the terminator.
    const MByte text[] = {0x61, 0x62, 0x63, 0};
    MWChar out[4];
    EXPECT_EQ(MUTF8ToUnicode(text, out, 3), 0);
    EXPECT_EQ(MUTF8ToUnicode(text, out, 4), 3);
}

TEST(MCaseChange, OnlyAsciiLettersChange)
{
    char narrow[] = "Abc-9z\xE9\xC9[@`{";
    EXPECT_EQ(MSCsMakeUpper(narrow), MOK);
    EXPECT_STREQ(narrow, "ABC-9Z\xE9\xC9[@`{");
    EXPECT_EQ(MSCsMakeLower(narrow), MOK);
    EXPECT_STREQ(narrow, "abc-9z\xE9\xC9[@`{");
    EXPECT_EQ(MSCsMakeLower(nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(MSCsMakeUpper(nullptr), MERR_INVALID_PARAM);

    MWChar wide[] = {'a', 'Z', 0xE9, 0x0161, 0x0041 + 0x100, '1', 0};
    EXPECT_EQ(MWCsMakeUpper(wide), MOK);
    EXPECT_EQ(Units(wide, wide + 6), (Units{'A', 'Z', 0xE9, 0x0161, 0x0141, '1'}));
    EXPECT_EQ(MWCsMakeLower(wide), MOK);
    EXPECT_EQ(Units(wide, wide + 6), (Units{'a', 'z', 0xE9, 0x0161, 0x0141, '1'}));
    EXPECT_EQ(MWCsMakeLower(nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(MWCsMakeUpper(nullptr), MERR_INVALID_PARAM);
}

TEST(MWCs, LengthCopyConcatenate)
{
    const MWChar hello[] = {'h', 0x20AC, 0};
    const MWChar world[] = {'w', 0};
    MWChar out[8] = {0};
    EXPECT_EQ(MWCsCpy(out, hello), out);
    EXPECT_EQ(MWCsCat(out, world), out);
    EXPECT_EQ(MWCsLen(out), 3);
    EXPECT_EQ(Units(out, out + 4), (Units{'h', 0x20AC, 'w', 0}));
    // Not implemented in this library: every pair compares equal.
    EXPECT_EQ(MWCsICmp(hello, world), 0);
}

TEST(MSCs, CLibraryMeaningsWithTheEightBitCharacterRule)
{
    const char text[] = "path/to/file.jpg";
    EXPECT_EQ(MSCsLen(text), 16);
    EXPECT_EQ(MSCsChr(text, '/'), text + 4);
    EXPECT_EQ(MSCsChr(text, 0x100 + '/'), text + 4); // reduced to the low 8 bits
    EXPECT_EQ(MSCsRChr(text, '/'), text + 7);
    EXPECT_EQ(MSCsChr(text, 0), text + 16);
    EXPECT_EQ(MSCsStr(text, "file"), text + 8);
    EXPECT_EQ(MSCsStr(text, "png"), nullptr);
    EXPECT_LT(MSCsCmp("a", "\xE9"), 0); // bytes compare unsigned, as on the phone
    EXPECT_EQ(MSCsNCmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(MSCsICmp("JPEG", "jpeg"), 0);
    EXPECT_NE(MSCsNICmp("JPEG", "jpgx", 3), 0);

    char out[8];
    std::memset(out, 'x', sizeof out);
    MSCsNCpy(out, "abcdef", 4); // no terminator when the source is n or longer
    EXPECT_EQ(std::string(out, 8), "abcdxxxx");
    MSCsNCpy(out, "ab", 5); // zero padding
    EXPECT_EQ(std::string(out, 8), std::string("ab\0\0\0xxx", 8));
    EXPECT_STREQ(MSCsCat(MSCsCpy(out, "ab"), "cd"), "abcd");
}

TEST(MSSprintf, WritesExactlyWhatItReports)
{
    char out[32];
    std::memset(out, 0x77, sizeof out);
    MLong written = MSSprintf(out, "%s_%04d_%x", "IMG", 7, 255u);
    EXPECT_EQ(written, 11);
    EXPECT_STREQ(out, "IMG_0007_ff");
    EXPECT_EQ(out[12], 0x77);
    EXPECT_EQ(MSSprintf(out, "%s", ""), 0);
    EXPECT_EQ(out[0], 0);
}

TEST(MStoi, ParsesAsThePhonesThirtyTwoBitLong)
{
    EXPECT_EQ(MStoi("  -42xyz"), -42);
    EXPECT_EQ(MStol("+17"), 17);
    EXPECT_EQ(MStol("abc"), 0);
    EXPECT_EQ(MStol("4294967296"), INT32_MAX); // saturates, never wraps to 0
    EXPECT_EQ(MStoi("-99999999999"), INT32_MIN);
}

} // namespace
