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
    MLong limit = szA != nullptr ? lLenA : INT32_MAX;
    MLong bytes = 0;
    for (; *szW != 0; ++szW) {
        uint32_t unit = *szW;
        int length = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        bytes += length;
        if (bytes >= limit)
            return 0;
        if (szA == nullptr)
            continue;
        MByte* out = szA + bytes - length;
        for (int i = length - 1; i > 0; --i) {
            out[i] = static_cast<MByte>((unit & 0x3F) | 0x80);
            unit >>= 6;
        }
        out[0] = static_cast<MByte>(length == 1 ? unit
                : length == 2                   ? 0xC0 | (unit & 0x1F)
                                                : 0xE0 | (unit & 0x0F));
    }
    if (szA != nullptr)
        szA[bytes] = 0;
    return bytes;
}

MLong MUTF8ToUnicode(const MByte* szA, MWChar* szW, MLong lLenW)
{
    MLong limit = szW != nullptr ? lLenW : INT32_MAX;
    MLong units = 0;
    while (*szA != 0) {
        MByte lead = *szA;
        ++units;
        if (units >= limit)
            return 0;
        int length;
        uint32_t unit;
        if (lead < 0x80) {
            length = 1;
            unit = lead & 0x7F;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            unit = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            unit = lead & 0x0F;
        } else {
            return -1; // a continuation byte or the lead of a four-byte or longer sequence
        }
        for (int i = 1; i < length; ++i) {
            if (szA[i] == 0)
                return -1; // cut short by the terminator
            unit = (unit << 6) | (szA[i] & 0x3F);
        }
        if (szW != nullptr)
            szW[units - 1] = static_cast<MWChar>(unit);
        szA += length;
    }
    if (szW != nullptr)
        szW[units] = 0;
    return units;
}
