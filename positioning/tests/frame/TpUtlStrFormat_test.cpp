// The engine formatter's visible rules: integer padding and leads, strings, the float forms
// with three-digit exponents, non-finite texts, truncation and unsupported conversions.
#include "TpUtlStrFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

// Formats through the va_list entry, so that deliberately odd formats compile quietly.
std::string Fmt(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = TpUtlStrVFormat(buffer, sizeof buffer - 1, format, args);
    va_end(args);
    EXPECT_GE(n, 0);
    return std::string(buffer, static_cast<size_t>(n));
}

TEST(TpUtlStrFormatTest, Integers)
{
    EXPECT_EQ("-  42", Fmt("%5d", -42)); // blanks go between the sign and the digits
    EXPECT_EQ("-0042", Fmt("%05d", -42));
    EXPECT_EQ("-42  |", Fmt("%-5d|", -42));
    EXPECT_EQ("   42", Fmt("%5d", 42));
    EXPECT_EQ("+5", Fmt("%+d", 5));
    EXPECT_EQ(" 5", Fmt("% d", 5));
    EXPECT_EQ("+5", Fmt("%+u", 5u));
    EXPECT_EQ("0xff", Fmt("%#x", 255));
    EXPECT_EQ("0XFF", Fmt("%#X", 255));
    EXPECT_EQ("010", Fmt("%#o", 8));
    EXPECT_EQ("0", Fmt("%#o", 0));
    EXPECT_EQ("-2147483648", Fmt("%d", INT_MIN));
    EXPECT_EQ("4294967295", Fmt("%u", 0xFFFFFFFFu));
    EXPECT_EQ("70000", Fmt("%hd", 70000)); // length modifiers change nothing
    EXPECT_EQ("7", Fmt("%.3d", 7));        // precision is ignored for integers
    EXPECT_EQ("7   |", Fmt("%*d|", -4, 7));
    EXPECT_EQ("   7", Fmt("%*d", 4, 7));
    EXPECT_EQ("1,234", Fmt("%'d,%d", 1, 234));
}

TEST(TpUtlStrFormatTest, LongArgumentsAreThirtyTwoBit)
{
    EXPECT_EQ("-1", Fmt("%ld", 0x1FFFFFFFFL));
    EXPECT_EQ("ffffffff", Fmt("%lx", 0x7FFFFFFFFUL));
    EXPECT_EQ("0001ffff", Fmt("%08lx", 0x1FFFFUL));
}

TEST(TpUtlStrFormatTest, CharactersAndStrings)
{
    EXPECT_EQ("x", Fmt("%3c", 'x'));
    EXPECT_EQ("x", Fmt("%-3c", 'x'));
    EXPECT_EQ("ab", Fmt("%.2s", "abcdef"));
    EXPECT_EQ("    ab", Fmt("%6s", "ab"));
    EXPECT_EQ("ab    |", Fmt("%-6s|", "ab"));
    EXPECT_EQ("", Fmt("%.*s", -1, "abc"));        // a negative precision counts as 0
    const char unterminated[3] = {'x', 'y', 'z'}; // nothing read past the precision
    EXPECT_EQ("<xyz>", Fmt("<%.3s>", unterminated));
    EXPECT_EQ("100%", Fmt("%d%%", 100));
}

TEST(TpUtlStrFormatTest, FixedAndGeneralFloats)
{
    EXPECT_EQ("3", Fmt("%.0f", 2.5));
    EXPECT_EQ("1.0", Fmt("%.1f", 0.96));
    EXPECT_EQ("1.500000", Fmt("%f", 1.5));
    EXPECT_EQ("1.50", Fmt("%.2Lf", 1.5L)); // a long double argument is taken as a double
    EXPECT_EQ("0.000000", Fmt("%f", -0.0));
    EXPECT_EQ("   -1.50", Fmt("%8.2f", -1.5));
    EXPECT_EQ("-0001.50", Fmt("%08.2f", -1.5));
    EXPECT_EQ("-1.50   |", Fmt("%-8.2f|", -1.5));
    EXPECT_EQ("+2.0", Fmt("%+.1f", 2.0));
    EXPECT_EQ(" 2.0", Fmt("% .1f", 2.0));
    EXPECT_EQ("1234567890123.500000", Fmt("%f", 1234567890123.5));
    EXPECT_EQ("0.50000000000000000", Fmt("%.20f", 0.5)); // precision at most 17
    EXPECT_EQ("123.456789", Fmt("%g", 123.456789));
    EXPECT_EQ("1e-003", Fmt("%g", 0.001));
    EXPECT_EQ("2e+006", Fmt("%g", 2000000.0));
    EXPECT_EQ("2E+006", Fmt("%G", 2000000.0));
    EXPECT_EQ("0.05", Fmt("%g", 0.05));
    EXPECT_EQ("0", Fmt("%g", 0.0));
    EXPECT_EQ("12", Fmt("%g", 12.0));
    EXPECT_EQ("1.5", Fmt("%.1g", 1.5));    // precision 1: fixed form from 1 up
    EXPECT_EQ("5e-001", Fmt("%.1g", 0.5)); // and the exponent form below 1
}

TEST(TpUtlStrFormatTest, ExponentForm)
{
    EXPECT_EQ("0.000000e+000", Fmt("%e", 0.0));
    EXPECT_EQ("1.500000e+003", Fmt("%e", 1500.0));
    EXPECT_EQ("1.500000E+003", Fmt("%E", 1500.0));
    EXPECT_EQ("-2.50e-004", Fmt("%.2e", -0.00025));
    EXPECT_EQ("1.000000e+001", Fmt("%e", 9.9999999)); // rounding carries into the exponent
    EXPECT_EQ("  1.500e+003", Fmt("%12.3e", 1500.0));
    EXPECT_EQ("1.000e-310", Fmt("%.3e", 1e-310)); // scaled without underflow
    EXPECT_EQ("1e+300", Fmt("%.0e", 1e300));
}

TEST(TpUtlStrFormatTest, NonFiniteAndTooBigValues)
{
    EXPECT_EQ("0.NaN", Fmt("%8.2f", std::nan("")));
    EXPECT_EQ("1.!FINITE", Fmt("%+e", INFINITY));
    EXPECT_EQ("1.!FINITE", Fmt("%g", -INFINITY));
    EXPECT_EQ("-[%f -> %g as number too big!]-1e+018", Fmt("%f", 1e18));
    EXPECT_EQ("100000000000000000.000000", Fmt("%f", 1e17));
}

TEST(TpUtlStrFormatTest, CutsAtTheSizeAndTerminatesOnlyWithRoom)
{
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(4, TpUtlStrFormat(buffer, 4, "%s", "abcdef"));
    EXPECT_EQ("abcd#", std::string(buffer, 5));
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(6, TpUtlStrFormat(buffer, 7, "%s", "abcdef"));
    EXPECT_STREQ("abcdef", buffer);
    EXPECT_EQ(0, TpUtlStrFormat(nullptr, 7, "x"));
    EXPECT_EQ(0, TpUtlStrFormat(buffer, 0, "x"));
    // Plain text and padding are cut at the size too.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(5, TpUtlStrFormat(buffer, 5, "abcdefgh%d", 1));
    EXPECT_EQ("abcde#", std::string(buffer, 6));
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(5, TpUtlStrFormat(buffer, 5, "a%8d", 1));
    EXPECT_EQ("a    #", std::string(buffer, 6));
    char big[100];
    EXPECT_EQ(5, TpUtlStrPrintf(big, "%05d", 3));
    EXPECT_STREQ("00003", big);
}

TEST(TpUtlStrFormatTest, UnsupportedConversionEndsTheOutput)
{
    EXPECT_EQ("a***Unsupported format***:'%ll'\n", Fmt("a%lld b", 5LL));
    EXPECT_EQ("***Unsupported format***:'%-4p'\n", Fmt("%-4p%d", nullptr, 1));
    EXPECT_EQ("***Unsupported format***:'%n'\n", Fmt("%n"));
    EXPECT_EQ("x***Unsupported format***:'%'\n", Fmt("x%"));
    // Out of room while storing the text: its last stored character becomes the terminator.
    char buffer[12];
    int n = TpUtlStrFormat(buffer, sizeof buffer, "ab%F", 1.0);
    EXPECT_EQ(11, n);
    EXPECT_STREQ("ab***Unsup", std::string(buffer).substr(0, 10).c_str());
    EXPECT_EQ('\0', buffer[11]);
}

} // namespace
