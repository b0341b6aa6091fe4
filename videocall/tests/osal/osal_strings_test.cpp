// Strings of the OS abstraction against the C library's and the phone's 32-bit behaviour:
// bounded copies and formatting, number parsing with clamping, classes, the clock, and the
// memory helpers.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <string>

#include "M4OSA_CharStar.h"
#include "M4OSA_Clock.h"
#include "M4OSA_Memory.h"

namespace {

TEST(OsalStrings, BoundedCopiesAndFormattingCutAtTheGivenSize)
{
    char buf[16];
    // Filling with 'x' leaves no zero byte behind, so the comparison below passes only if the copy
    // writes its own terminator after the three characters.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(M4OSA_chrNCopy(buf, "abcdef", 3), M4NO_ERROR);
    EXPECT_STREQ(buf, "abc");
    // The bound counts the characters appended, not the size of the buffer: "abc" plus the first
    // two of "defgh" makes "abcde".
    EXPECT_EQ(M4OSA_chrNCat(buf, "defgh", 2), M4NO_ERROR);
    EXPECT_STREQ(buf, "abcde");

    std::memset(buf, 'x', sizeof buf);
    // The size leaves out the terminator: 5 keeps "abcde" and puts the zero in buf[5]. The cut
    // text is still delivered along with the overflow error.
    EXPECT_EQ(M4OSA_chrSPrintf(buf, 5, "%s", "abcdefg"), M4ERR_CHR_STR_OVERFLOW);
    EXPECT_STREQ(buf, "abcde");
    // Seven characters fit a size of 7 exactly, so this is no overflow; the terminator lands in
    // buf[7] and buf[8] keeps its fill.
    EXPECT_EQ(M4OSA_chrSPrintf(buf, 7, "%s", "abcdefg"), M4NO_ERROR);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(buf[8], 'x') << "nothing written past size + 1 bytes";

    // Time values and file positions are 32-bit: the two-letter modifiers print them as such.
    char out[64];
    // Variadic arguments are not converted to match the format, so the casts fix the width that
    // each modifier must consume. If %lld took 64 bits, the values after it could be misread; only
    // %ld is given a real long here.
    EXPECT_EQ(
        M4OSA_chrSPrintf(out, sizeof out - 1, "%lld|%tmd|%5aad|%ld|%%|%-3lli|%llx",
            static_cast<M4OSA_Int32>(-5), static_cast<M4OSA_Int32>(7), static_cast<M4OSA_Int32>(42),
            9L, static_cast<M4OSA_Int32>(3), static_cast<M4OSA_UInt32>(0xBEEFu)),
        M4NO_ERROR);
    EXPECT_STREQ(out, "-5|7|   42|9|%|3  |beef");
}

TEST(OsalStrings, SearchesAndWords)
{
    const char* text = "key = value; other";
    M4OSA_Char* at = nullptr;
    EXPECT_EQ(M4OSA_chrFindChar(text, 'e', &at), M4NO_ERROR);
    EXPECT_EQ(at, text + 1);
    // The letter stands at 1, 10 and 16; the forward search stops at the first and the reverse
    // search at the last.
    EXPECT_EQ(M4OSA_chrReverseFindChar(text, 'e', &at), M4NO_ERROR);
    EXPECT_EQ(at, text + 16);
    EXPECT_EQ(M4OSA_chrFindPattern(text, "value", &at), M4NO_ERROR);
    EXPECT_EQ(at, text + 6);
    EXPECT_EQ(M4OSA_chrFindChar(text, 'z', &at), M4WAR_CHR_NOT_FOUND);
    // The position in the text decides, not the order of the set: '=' at 4 comes before ';' at 11
    // although ';' is listed first.
    EXPECT_EQ(M4OSA_chrPbrk(text, ";=", &at), M4NO_ERROR);
    EXPECT_EQ(at, text + 4);
    EXPECT_EQ(M4OSA_chrPbrk(text, "#", &at), M4WAR_CHR_NOT_FOUND);
    M4OSA_UInt32 n = 0;
    // The span counts leading characters found in the set: 'k', 'e' and 'y' match and the space at
    // 3 ends it.
    EXPECT_EQ(M4OSA_chrSpan(text, "aekwy", &n), M4NO_ERROR);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(M4OSA_chrSpanComplement(text, ";", &n), M4NO_ERROR);
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(M4OSA_chrSpanComplement(text, "#", &n), M4WAR_CHR_NOT_FOUND);

    char word[6];
    M4OSA_UInt32 size = 5;
    M4OSA_Char* end = nullptr;
    // The size goes in as the longest word accepted, without the terminator, so 5 suits the
    // six-byte array. Leading spaces are skipped, and the end pointer stays on the ';' that closed
    // the word.
    EXPECT_EQ(M4OSA_chrGetWord("  value; x", " ", ";", word, &size, &end), M4NO_ERROR);
    EXPECT_STREQ(word, "value");
    EXPECT_STREQ(end, "; x");
    size = 4;
    std::memset(word, 'x', sizeof word);
    // On overflow the size comes back as the length needed, 5, so a caller can tell how much room
    // the word takes.
    EXPECT_EQ(M4OSA_chrGetWord("  value; x", " ", ";", word, &size, &end), M4ERR_CHR_STR_OVERFLOW);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(word[0], 'x') << "a word that does not fit is not copied";

    M4OSA_Bool same = 0;
    EXPECT_EQ(M4OSA_chrAreIdentical("abc", "abc", &same), M4NO_ERROR);
    EXPECT_EQ(same, 1);
    EXPECT_EQ(M4OSA_chrAreIdentical("abc", "abcd", &same), M4NO_ERROR);
    EXPECT_EQ(same, 0);
    M4OSA_Int32 cmp = 0;
    EXPECT_EQ(M4OSA_chrNCompare("abcX", "abcY", 3, &cmp), M4NO_ERROR);
    EXPECT_EQ(cmp, 0);
    // 0xE9 is 233 as an unsigned byte, above 'a' at 97; as a signed char it would be -23 and sort
    // first.
    EXPECT_EQ(M4OSA_chrCompare("\xE9", "a", &cmp), M4NO_ERROR);
    EXPECT_GT(cmp, 0) << "bytes compare unsigned";
}

TEST(OsalStrings, NumbersClampToTheirTypeAndReportWhy)
{
    M4OSA_Int8 i8 = 0;
    M4OSA_Char* end = nullptr;
    EXPECT_EQ(M4OSA_chrGetInt8("200", &i8, &end, M4OSA_kchrDec), M4WAR_CHR_NUM_RANGE);
    EXPECT_EQ(i8, 127);
    EXPECT_EQ(M4OSA_chrGetInt8("-200", &i8, nullptr, M4OSA_kchrDec), M4WAR_CHR_NUM_RANGE);
    EXPECT_EQ(i8, -128);
    M4OSA_Int16 i16 = 0;
    EXPECT_EQ(M4OSA_chrGetInt16("-7fff", &i16, nullptr, M4OSA_kchrHexa), M4NO_ERROR);
    EXPECT_EQ(i16, -32767);
    M4OSA_Int32 i32 = 0;
    // The value is one above the 32-bit maximum. Clamping does not stop the scan: every digit is
    // consumed and the end pointer lands on the 'x'.
    EXPECT_EQ(M4OSA_chrGetInt32("  2147483648x", &i32, &end, M4OSA_kchrDec), M4WAR_CHR_NUM_RANGE);
    EXPECT_EQ(i32, INT32_MAX);
    EXPECT_STREQ(end, "x");
    // Twenty nines exceed even 64 bits, so the clamp has to hold when a wider intermediate would
    // overflow too.
    EXPECT_EQ(M4OSA_chrGetInt32("-99999999999999999999", &i32, nullptr, M4OSA_kchrDec),
        M4WAR_CHR_NUM_RANGE);
    EXPECT_EQ(i32, INT32_MIN);
    EXPECT_EQ(M4OSA_chrGetInt32("0777", &i32, &end, M4OSA_kchrOct), M4NO_ERROR);
    EXPECT_EQ(i32, 511);

    M4OSA_UInt8 u8 = 9;
    // Cleared so that the check below can show that a negative number leaves the end pointer
    // unwritten, while the value is set to 0.
    end = nullptr;
    EXPECT_EQ(M4OSA_chrGetUInt8(" -5", &u8, &end, M4OSA_kchrDec), M4WAR_CHR_NEGATIVE_NUMBER);
    EXPECT_EQ(u8, 0);
    EXPECT_EQ(end, nullptr);
    M4OSA_UInt32 u32 = 0;
    EXPECT_EQ(M4OSA_chrGetUInt32("4294967296", &u32, nullptr, M4OSA_kchrDec), M4WAR_CHR_NUM_RANGE);
    EXPECT_EQ(u32, UINT32_MAX);
    M4OSA_UInt16 u16 = 0;
    EXPECT_EQ(M4OSA_chrGetUInt16("ffff", &u16, nullptr, M4OSA_kchrHexa), M4NO_ERROR);
    EXPECT_EQ(u16, 65535);

    i32 = 5;
    // Text without digits sets the value to 0, unlike the refused base below, which leaves it
    // alone.
    EXPECT_EQ(M4OSA_chrGetInt32("abc", &i32, nullptr, M4OSA_kchrDec), M4ERR_CHR_CONV_FAILED);
    EXPECT_EQ(i32, 0);
    i32 = 5;
    EXPECT_EQ(M4OSA_chrGetInt32("12", &i32, nullptr, 4), M4ERR_PARAMETER);
    EXPECT_EQ(i32, 5) << "a refused base writes nothing";
    EXPECT_EQ(M4OSA_chrGetTime("1500ms", &i32, &end), M4NO_ERROR);
    EXPECT_EQ(i32, 1500);

    double d = 1;
    EXPECT_EQ(M4OSA_chrGetDouble("2.5e1 rest", &d, &end), M4NO_ERROR);
    EXPECT_EQ(d, 25.0);
    EXPECT_STREQ(end, " rest");
    // A double out of range gives 0 and not infinity, unlike the integers, which clamp to their
    // limit.
    EXPECT_EQ(M4OSA_chrGetDouble("1e999", &d, &end), M4WAR_CHR_NUM_RANGE);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(M4OSA_chrGetDouble("x", &d, nullptr), M4ERR_CHR_CONV_FAILED);
}

TEST(OsalStrings, ClassesAndCaseFollowTheCLocaleOnBytes)
{
    EXPECT_TRUE(M4OSA_isdigit('7'));
    EXPECT_FALSE(M4OSA_isdigit(-1));
    EXPECT_TRUE(M4OSA_isspace('\v'));
    EXPECT_FALSE(M4OSA_isalpha(0xE9)) << "no accented letters in the C locale";
    EXPECT_TRUE(M4OSA_isalnum('Z'));
    EXPECT_FALSE(M4OSA_isalnum('_'));
    EXPECT_EQ(M4OSA_chrToLower('Q'), 'q');
    EXPECT_EQ(M4OSA_chrToUpper('q'), 'Q');
    // 0xE9 is 233, and 233 - 256 = -23. The value 300 below does not fit a byte and comes back
    // unchanged.
    EXPECT_EQ(M4OSA_chrToUpper(0xE9), -23) << "bytes above 127 come back as signed 8-bit";
    EXPECT_EQ(M4OSA_chrToLower(300), 300);
}

TEST(OsalClock, MillisecondsFollowTheTimeOfDayInThirtyOneBits)
{
    struct timeval before { };
    gettimeofday(&before, nullptr);
    M4OSA_Int32 t = -1;
    EXPECT_EQ(M4OSA_clockGetTime(&t, 1000), M4NO_ERROR);
    // The unsigned product wraps modulo 2^32 and the mask drops the top bit, which keeps the
    // expected value within a non-negative 32-bit integer.
    uint32_t expected = (static_cast<uint32_t>(before.tv_sec) * 1000u
                            + static_cast<uint32_t>(before.tv_usec) / 1000u)
        & 0x7FFFFFFFu;
    EXPECT_GE(t, 0);
    // The reference was taken first, so the difference is the time elapsed. Were t smaller, the
    // unsigned subtraction would wrap to a huge number and fail the check.
    EXPECT_LT(static_cast<uint32_t>(t) - expected, 1000u);
    EXPECT_EQ(M4OSA_clockGetTime(&t, 100000), M4WAR_TIMESCALE_TOO_BIG);
    EXPECT_EQ(M4OSA_clockGetTime(&t, 10000000), M4WAR_TIMESCALE_TOO_BIG) << "no division by 0";
    EXPECT_GE(t, 0);

    M4OSA_Date d{};
    EXPECT_EQ(M4OSA_clockGetDate(&d, 1, 2000), M4NO_ERROR);
    EXPECT_EQ(d.referenceYear, 2000u);
    // A refused scale clears the whole date, the reference year included, so the 2000 stored by
    // the call before must not remain.
    EXPECT_EQ(M4OSA_clockGetDate(&d, 1000, 1984), M4WAR_TIMESCALE_TOO_BIG);
    EXPECT_EQ(d.time, 0u);
    EXPECT_EQ(d.referenceYear, 0u);
}

} // namespace

namespace {

TEST(OsalMemory, AlignedBuffersAreUsableWholeAndByteOperationsFollowC)
{
    // 31, 32 and 33 lie on both sides of the alignment, where an error in the padding would show.
    for (M4OSA_UInt32 size : {1u, 31u, 32u, 33u, 76032u}) {
        M4OSA_Void* b = nullptr;
        ASSERT_EQ(M4OSA_memAlloc32ByteAligned(size, &b), M4NO_ERROR);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
        M4OSA_memset(b, size, 0xA5); // the sanitizer checks every byte is inside the block
        EXPECT_EQ(M4OSA_free32BytesAligned(b), M4NO_ERROR);
    }
    EXPECT_EQ(M4OSA_free32BytesAligned(nullptr), M4NO_ERROR);
    const char a[] = "abc", z[] = "abd";
    // The results are exactly -1 and 1, stricter than the C library, which promises only the sign.
    EXPECT_EQ(M4OSA_memcmp(a, z, 3), -1);
    EXPECT_EQ(M4OSA_memcmp(z, a, 3), 1);
    EXPECT_EQ(M4OSA_memcmp(a, z, 2), 0);
    char buf[8] = "abcdef";
    // Source bytes 0 to 3 overlap destination bytes 1 to 4. A plain forward copy would repeat the
    // first 'a'; the right result keeps "abcd" from index 1 and leaves the 'f'.
    M4OSA_memmove(buf + 1, buf, 4);
    EXPECT_STREQ(buf, "aabcdf");
}

} // namespace
