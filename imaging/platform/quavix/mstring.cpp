// Narrow, wide and UTF-8 string functions of the imaging platform base. Wide text is 16-bit
// units as on the phone; UTF-8 handles one unit at a time (no surrogate pairing), so only
// one- to three-byte sequences exist in either direction.
#include "mstring.h"

#include <strings.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "zjx/base/utf.h"

namespace {

// The phone's long is 32 bits: its atoi/atol saturate where a 64-bit long would not.
MLong ParseDecimal(const MChar* string)
{
    long value = strtol(string, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<MLong>(value);
}

template <typename Unit> MRESULT ChangeCase(Unit* string, int from_first, int from_last, int shift)
{
    if (string == nullptr)
        return MERR_INVALID_PARAM;
    for (; *string != 0; ++string) {
        // Bytes above 127 are never letters here: the phone's char is unsigned.
        int value = static_cast<int>(static_cast<std::make_unsigned_t<Unit>>(*string));
        if (value >= from_first && value <= from_last)
            *string = static_cast<Unit>(value + shift);
    }
    return MOK;
}

} // namespace

MLong MSCsLen(const MChar* string) { return static_cast<MLong>(strlen(string)); }

MChar* MSCsStr(const MChar* string, const MChar* pattern)
{
    return const_cast<MChar*>(strstr(string, pattern));
}

MChar* MSCsChr(const MChar* string, MLong character)
{
    return const_cast<MChar*>(strchr(string, character & 0xFF));
}

MChar* MSCsRChr(const MChar* string, MLong character)
{
    return const_cast<MChar*>(strrchr(string, character & 0xFF));
}

MChar* MSCsCat(MChar* destination, const MChar* source) { return strcat(destination, source); }

MChar* MSCsCpy(MChar* destination, const MChar* source) { return strcpy(destination, source); }

MChar* MSCsNCpy(MChar* destination, const MChar* source, MLong n)
{
    return strncpy(destination, source, static_cast<size_t>(n));
}

MLong MSCsCmp(const MChar* a, const MChar* b) { return strcmp(a, b); }

MLong MSCsNCmp(const MChar* a, const MChar* b, MLong n)
{
    return strncmp(a, b, static_cast<size_t>(n));
}

MLong MSCsICmp(const MChar* a, const MChar* b) { return strcasecmp(a, b); }

MLong MSCsNICmp(const MChar* a, const MChar* b, MLong n)
{
    return strncasecmp(a, b, static_cast<size_t>(n));
}

MLong MSSprintf(MChar* buffer, const MChar* format, ...)
{
    va_list args;
    va_start(args, format);
    int written = vsprintf(buffer, format, args);
    va_end(args);
    return written;
}

int MStoi(const MChar* string) { return ParseDecimal(string); }

MLong MStol(const MChar* string) { return ParseDecimal(string); }

MLong MWCsLen(const MWChar* string)
{
    MLong length = 0;
    while (string[length] != 0)
        ++length;
    return length;
}

MWChar* MWCsCpy(MWChar* destination, const MWChar* source)
{
    MWChar* out = destination;
    while ((*out++ = *source++) != 0) { }
    return destination;
}

MWChar* MWCsCat(MWChar* destination, const MWChar* source)
{
    MWCsCpy(destination + MWCsLen(destination), source);
    return destination;
}

// Wide case-insensitive comparison is not provided by this library: every pair is "equal".
MLong MWCsICmp(const MWChar*, const MWChar*) { return 0; }

MRESULT MSCsMakeLower(MChar* pszString) { return ChangeCase(pszString, 'A', 'Z', 'a' - 'A'); }
MRESULT MSCsMakeUpper(MChar* pszString) { return ChangeCase(pszString, 'a', 'z', 'A' - 'a'); }
MRESULT MWCsMakeLower(MWChar* pszString) { return ChangeCase(pszString, 'A', 'Z', 'a' - 'A'); }
MRESULT MWCsMakeUpper(MWChar* pszString) { return ChangeCase(pszString, 'a', 'z', 'A' - 'a'); }

MLong MCharToWChar(const MChar* szA, MWChar* szW, MLong lLenW)
{
    MLong count = 1;
    while (lLenW != 0) {
        // The phone's char is unsigned: byte 0xE9 is unit 0x00E9, never a sign-extended one.
        MWChar unit = lLenW == 1 ? 0 : static_cast<MByte>(*szA);
        *szW = unit;
        if (unit == 0)
            break;
        ++szA;
        ++szW;
        --lLenW;
        ++count;
    }
    return count;
}

MLong MWCharToChar(const MWChar* szW, MChar* szA, MLong lLenA)
{
    MLong count = 1;
    while (lLenA != 0) {
        MByte byte = lLenA == 1 ? 0 : static_cast<MByte>(*szW & 0xFF);
        *szA = static_cast<MChar>(byte);
        if (byte == 0)
            break;
        ++szW;
        ++szA;
        --lLenA;
        ++count;
    }
    return count;
}

MLong MUnicodeToUTF8(const MWChar* szW, MByte* szA, MLong lLenA)
{
    size_t count = 0;
    while (szW[count] != 0)
        ++count;
    const std::span<const uint16_t> units(szW, count);
    MLong bytes = 0;
    for (uint16_t unit : units)
        bytes += static_cast<MLong>(zjx::bmp_utf8_size(unit));
    // The text and its terminator must fit.
    if (bytes >= (szA != nullptr ? lLenA : INT32_MAX))
        return 0;
    if (szA != nullptr) {
        (void)zjx::bmp_utf16_to_utf8(units, std::span<uint8_t>(szA, static_cast<size_t>(bytes)));
        szA[bytes] = 0;
    }
    return bytes;
}

MLong MUTF8ToUnicode(const MByte* szA, MWChar* szW, MLong lLenW)
{
    const std::span<const uint8_t> text(szA, strlen(reinterpret_cast<const char*>(szA)));
    // Counting only: room for every unit the text can hold.
    std::vector<uint16_t> counted(szW == nullptr ? text.size() : 0);
    const std::span<uint16_t> out = szW != nullptr
        ? std::span<uint16_t>(szW, lLenW > 1 ? static_cast<size_t>(lLenW - 1) : 0)
        : std::span<uint16_t>(counted);
    zjx::UtfCounts converted;
    const bool valid = zjx::bmp_utf8_to_utf16(text, out, converted);
    if (valid && converted.read == text.size()) {
        if (szW != nullptr)
            szW[converted.written] = 0;
        return static_cast<MLong>(converted.written);
    }
    // A unit more than the room with its terminator; else a continuation byte, the lead of a
    // four-byte or longer sequence, or a sequence cut short by the terminator.
    return converted.written == out.size() ? 0 : -1;
}
