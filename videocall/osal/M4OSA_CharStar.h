// Zero-terminated 8-bit strings and character classes of the OS abstraction: the modules above
// use these instead of the C library. Results are M4OSA_ERR values (component 0xB4).
#ifndef M4OSA_CHARSTAR_H
#define M4OSA_CHARSTAR_H

#include "M4OSA_Types.h"

#define M4WAR_CHR_NOT_FOUND ((M4OSA_ERR)0x40B40001)
#define M4WAR_CHR_NUM_RANGE ((M4OSA_ERR)0x40B40002)
#define M4WAR_CHR_NEGATIVE_NUMBER ((M4OSA_ERR)0x40B40003)
#define M4ERR_CHR_STR_OVERFLOW ((M4OSA_ERR)0x80B40001)
#define M4ERR_CHR_CONV_FAILED ((M4OSA_ERR)0x80B40002)

// Number bases of the parsing functions.
typedef M4OSA_UInt32 M4OSA_chrNumBase;
#define M4OSA_kchrDec 1
#define M4OSA_kchrHexa 2
#define M4OSA_kchrOct 3

M4OSA_UInt32 M4OSA_chrLength(const M4OSA_Char* text);
// Copies at most n characters; a source of n or more characters gets a zero at index n (the
// destination holds n + 1 bytes).
[[nodiscard]] M4OSA_ERR M4OSA_chrNCopy(
    M4OSA_Char* destination, const M4OSA_Char* source, M4OSA_UInt32 n);
[[nodiscard]] M4OSA_ERR M4OSA_chrNCat(
    M4OSA_Char* destination, const M4OSA_Char* source, M4OSA_UInt32 n);
[[nodiscard]] M4OSA_ERR M4OSA_chrCompare(
    const M4OSA_Char* a, const M4OSA_Char* b, M4OSA_Int32* result);
[[nodiscard]] M4OSA_ERR M4OSA_chrNCompare(
    const M4OSA_Char* a, const M4OSA_Char* b, M4OSA_UInt32 n, M4OSA_Int32* result);
[[nodiscard]] M4OSA_ERR M4OSA_chrAreIdentical(
    const M4OSA_Char* a, const M4OSA_Char* b, M4OSA_Bool* identical);
[[nodiscard]] M4OSA_ERR M4OSA_chrFindChar(
    const M4OSA_Char* text, M4OSA_Char c, M4OSA_Char** position);
[[nodiscard]] M4OSA_ERR M4OSA_chrReverseFindChar(
    const M4OSA_Char* text, M4OSA_Char c, M4OSA_Char** position);
[[nodiscard]] M4OSA_ERR M4OSA_chrFindPattern(
    const M4OSA_Char* text, const M4OSA_Char* pattern, M4OSA_Char** position);
[[nodiscard]] M4OSA_ERR M4OSA_chrPbrk(
    const M4OSA_Char* text, const M4OSA_Char* set, M4OSA_Char** position);
[[nodiscard]] M4OSA_ERR M4OSA_chrSpan(
    const M4OSA_Char* text, const M4OSA_Char* set, M4OSA_UInt32* length);
[[nodiscard]] M4OSA_ERR M4OSA_chrSpanComplement(
    const M4OSA_Char* text, const M4OSA_Char* set, M4OSA_UInt32* length);
// Skips leading characters of leading, takes the run up to the first character of endSet into
// destination (size + 1 bytes); a longer run gives its length in *size and
// M4ERR_CHR_STR_OVERFLOW. *end (optional) is the position after the run.
[[nodiscard]] M4OSA_ERR M4OSA_chrGetWord(const M4OSA_Char* text, const M4OSA_Char* leading,
    const M4OSA_Char* endSet, M4OSA_Char* destination, M4OSA_UInt32* size, M4OSA_Char** end);
M4OSA_Int32 M4OSA_chrToLower(M4OSA_Int32 c);
M4OSA_Int32 M4OSA_chrToUpper(M4OSA_Int32 c);
// C printf into buffer (size characters and a zero), with the modifiers "ll", "tm" (time values)
// and "aa" (file positions), which are 32-bit. A cut output gives M4ERR_CHR_STR_OVERFLOW. (Not
// marked as printf-like: the compiler does not know the three modifiers.)
[[nodiscard]] M4OSA_ERR M4OSA_chrSPrintf(
    M4OSA_Char* buffer, M4OSA_UInt32 size, const M4OSA_Char* format, ...);

[[nodiscard]] M4OSA_ERR M4OSA_chrGetInt8(
    const M4OSA_Char* text, M4OSA_Int8* value, M4OSA_Char** end, M4OSA_chrNumBase base);
[[nodiscard]] M4OSA_ERR M4OSA_chrGetInt16(
    const M4OSA_Char* text, M4OSA_Int16* value, M4OSA_Char** end, M4OSA_chrNumBase base);
[[nodiscard]] M4OSA_ERR M4OSA_chrGetInt32(
    const M4OSA_Char* text, M4OSA_Int32* value, M4OSA_Char** end, M4OSA_chrNumBase base);
[[nodiscard]] M4OSA_ERR M4OSA_chrGetUInt8(
    const M4OSA_Char* text, M4OSA_UInt8* value, M4OSA_Char** end, M4OSA_chrNumBase base);
[[nodiscard]] M4OSA_ERR M4OSA_chrGetUInt16(
    const M4OSA_Char* text, M4OSA_UInt16* value, M4OSA_Char** end, M4OSA_chrNumBase base);
[[nodiscard]] M4OSA_ERR M4OSA_chrGetUInt32(
    const M4OSA_Char* text, M4OSA_UInt32* value, M4OSA_Char** end, M4OSA_chrNumBase base);
[[nodiscard]] M4OSA_ERR M4OSA_chrGetFilePosition(
    const M4OSA_Char* text, M4OSA_Int32* value, M4OSA_Char** end, M4OSA_chrNumBase base);
[[nodiscard]] M4OSA_ERR M4OSA_chrGetInt64(
    const M4OSA_Char* text, M4OSA_Int32* value, M4OSA_Char** end);
[[nodiscard]] M4OSA_ERR M4OSA_chrGetTime(
    const M4OSA_Char* text, M4OSA_Int32* value, M4OSA_Char** end);
[[nodiscard]] M4OSA_ERR M4OSA_chrGetDouble(const M4OSA_Char* text, double* value, M4OSA_Char** end);

// C-locale classes of a byte value; -1 (end of file) is in none.
M4OSA_Bool M4OSA_isdigit(M4OSA_Int32 c);
M4OSA_Bool M4OSA_isspace(M4OSA_Int32 c);
M4OSA_Bool M4OSA_isalpha(M4OSA_Int32 c);
M4OSA_Bool M4OSA_isalnum(M4OSA_Int32 c);

#endif
