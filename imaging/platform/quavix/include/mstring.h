// Strings of the imaging platform base: narrow (MSCs) and 16-bit wide (MWCs) operations,
// number parsing, formatting, ASCII case changes and conversions between narrow text, wide
// text and UTF-8. The narrow functions are the C library's under the library's own names.
#pragma once

#include "quavix_types.h"

QUAVIX_API MLong MSCsLen(const MChar* string);
QUAVIX_API MChar* MSCsStr(const MChar* string, const MChar* pattern);
QUAVIX_API MChar* MSCsChr(const MChar* string, MLong character);
QUAVIX_API MChar* MSCsRChr(const MChar* string, MLong character);
QUAVIX_API MChar* MSCsCat(MChar* destination, const MChar* source);
QUAVIX_API MChar* MSCsCpy(MChar* destination, const MChar* source);
QUAVIX_API MChar* MSCsNCpy(MChar* destination, const MChar* source, MLong n);
QUAVIX_API MLong MSCsCmp(const MChar* a, const MChar* b);
QUAVIX_API MLong MSCsNCmp(const MChar* a, const MChar* b, MLong n);
QUAVIX_API MLong MSCsICmp(const MChar* a, const MChar* b);
QUAVIX_API MLong MSCsNICmp(const MChar* a, const MChar* b, MLong n);
QUAVIX_API MLong MSSprintf(MChar* buffer, const MChar* format, ...)
    __attribute__((format(printf, 2, 3)));
QUAVIX_API int MStoi(const MChar* string);
QUAVIX_API MLong MStol(const MChar* string);

QUAVIX_API MLong MWCsLen(const MWChar* string);
QUAVIX_API MWChar* MWCsCat(MWChar* destination, const MWChar* source);
QUAVIX_API MWChar* MWCsCpy(MWChar* destination, const MWChar* source);
QUAVIX_API MLong MWCsICmp(const MWChar* a, const MWChar* b);

QUAVIX_STATUS_API MRESULT MSCsMakeLower(MChar* pszString);
QUAVIX_STATUS_API MRESULT MSCsMakeUpper(MChar* pszString);
QUAVIX_STATUS_API MRESULT MWCsMakeLower(MWChar* pszString);
QUAVIX_STATUS_API MRESULT MWCsMakeUpper(MWChar* pszString);

// Byte-per-unit conversions; the output is always terminated when its length is >= 1.
QUAVIX_API MLong MCharToWChar(const MChar* szA, MWChar* szW, MLong lLenW);
QUAVIX_API MLong MWCharToChar(const MWChar* szW, MChar* szA, MLong lLenA);
// UTF-8 conversions; a null output only measures. 0: output too small; -1: bad UTF-8.
QUAVIX_API MLong MUnicodeToUTF8(const MWChar* szW, MByte* szA, MLong lLenA);
QUAVIX_API MLong MUTF8ToUnicode(const MByte* szA, MWChar* szW, MLong lLenW);
