// Strings over the C library, with the phone's number widths: long is 32-bit there, so the
// parsers clamp to 32-bit ranges and the printf modifiers for 32-bit values are rewritten.
#include "M4OSA_CharStar.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_CoreID kStringCore = 0xB4;

int base_of(M4OSA_chrNumBase kind)
{
    switch (kind) {
    case M4OSA_kchrDec:
        return 10;
    case M4OSA_kchrHexa:
        return 16;
    case M4OSA_kchrOct:
        return 8;
    default:
        return 0;
    }
}

// Signed conversion clamped to [lo, hi]: out of range gives the limit and M4WAR_CHR_NUM_RANGE.
template <typename T>
M4OSA_ERR get_signed(const M4OSA_Char* text, T* value, M4OSA_Char** end, M4OSA_chrNumBase kind,
    long long lo, long long hi)
{
    int base = base_of(kind);
    if (!text || !value || base == 0)
        return M4ERR_PARAMETER;
    char* stop = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &stop, base);
    if (stop == text) {
        *value = 0;
        return M4ERR_CHR_CONV_FAILED;
    }
    M4OSA_ERR e = M4NO_ERROR;
    if (errno == ERANGE || v < lo || v > hi) {
        v = v < 0 ? lo : hi;
        e = M4WAR_CHR_NUM_RANGE;
    }
    *value = static_cast<T>(v);
    if (end)
        *end = stop;
    return e;
}

template <typename T>
M4OSA_ERR get_unsigned(const M4OSA_Char* text, T* value, M4OSA_Char** end, M4OSA_chrNumBase kind,
    unsigned long long hi)
{
    int base = base_of(kind);
    if (!text || !value || base == 0)
        return M4ERR_PARAMETER;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '-') {
        *value = 0;
        return M4WAR_CHR_NEGATIVE_NUMBER;
    }
    char* stop = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &stop, base);
    if (stop == text) {
        *value = 0;
        return M4ERR_CHR_CONV_FAILED;
    }
    M4OSA_ERR e = M4NO_ERROR;
    if (errno == ERANGE || v > hi) {
        v = hi;
        e = M4WAR_CHR_NUM_RANGE;
    }
    *value = static_cast<T>(v);
    if (end)
        *end = stop;
    return e;
}

bool is_two_letter_modifier(const char* p)
{
    return (p[0] == 'l' && p[1] == 'l') || (p[0] == 't' && p[1] == 'm')
        || (p[0] == 'a' && p[1] == 'a');
}

// Copies format into out (when given) with each "ll", "tm" and "aa" of a conversion replaced:
// these values are 32-bit, which is a plain int conversion on this host. Returns their count.
size_t rewrite_format(const char* format, char* out)
{
    size_t count = 0;
    const char* p = format;
    auto put = [&](char c) {
        if (out)
            *out++ = c;
    };
    while (*p) {
        if (*p != '%') {
            put(*p++);
            continue;
        }
        put(*p++);
        while (*p && std::strchr("'-+ #0", *p))
            put(*p++);
        while (*p && std::strchr("*0123456789", *p))
            put(*p++);
        if (*p == '.') {
            put(*p++);
            while (*p && std::strchr("*0123456789", *p))
                put(*p++);
        }
        if (*p && p[1] && is_two_letter_modifier(p)) {
            p += 2;
            ++count;
        }
        while (*p && std::strchr("hlL", *p))
            put(*p++);
        if (*p)
            put(*p++);
    }
    put('\0');
    return count;
}

} // namespace

M4OSA_UInt32 M4OSA_chrLength(const M4OSA_Char* text)
{
    return text ? static_cast<M4OSA_UInt32>(std::strlen(text)) : 0;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrNCopy(M4OSA_Char* destination, const M4OSA_Char* source, M4OSA_UInt32 n)
{
    if (!destination || !source)
        return M4ERR_PARAMETER;
    std::strncpy(destination, source, n);
    if (std::strlen(source) >= n)
        destination[n] = '\0';
    return M4NO_ERROR;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrNCat(M4OSA_Char* destination, const M4OSA_Char* source, M4OSA_UInt32 n)
{
    if (!destination || !source)
        return M4ERR_PARAMETER;
    std::strncat(destination, source, n);
    return M4NO_ERROR;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrCompare(const M4OSA_Char* a, const M4OSA_Char* b, M4OSA_Int32* result)
{
    if (!a || !b || !result)
        return M4ERR_PARAMETER;
    *result = std::strcmp(a, b);
    return M4NO_ERROR;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrNCompare(
    const M4OSA_Char* a, const M4OSA_Char* b, M4OSA_UInt32 n, M4OSA_Int32* result)
{
    if (!a || !b || !result)
        return M4ERR_PARAMETER;
    *result = std::strncmp(a, b, n);
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_chrAreIdentical(const M4OSA_Char* a, const M4OSA_Char* b, M4OSA_Bool* identical)
{
    if (!a || !b || !identical)
        return M4ERR_PARAMETER;
    *identical = std::strcmp(a, b) == 0 ? 1 : 0;
    return M4NO_ERROR;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrFindChar(const M4OSA_Char* text, M4OSA_Char c, M4OSA_Char** position)
{
    if (!text)
        return M4ERR_PARAMETER;
    const char* p = std::strchr(text, c);
    if (position)
        *position = const_cast<M4OSA_Char*>(p);
    return p ? M4NO_ERROR : M4WAR_CHR_NOT_FOUND;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrReverseFindChar(const M4OSA_Char* text, M4OSA_Char c, M4OSA_Char** position)
{
    if (!text)
        return M4ERR_PARAMETER;
    const char* p = std::strrchr(text, c);
    if (position)
        *position = const_cast<M4OSA_Char*>(p);
    return p ? M4NO_ERROR : M4WAR_CHR_NOT_FOUND;
}

M4OSA_ERR M4OSA_chrFindPattern(
    const M4OSA_Char* text, const M4OSA_Char* pattern, M4OSA_Char** position)
{
    if (!text || !pattern)
        return M4ERR_PARAMETER;
    const char* p = std::strstr(text, pattern);
    if (position)
        *position = const_cast<M4OSA_Char*>(p);
    return p ? M4NO_ERROR : M4WAR_CHR_NOT_FOUND;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrPbrk(const M4OSA_Char* text, const M4OSA_Char* set, M4OSA_Char** position)
{
    if (!text || !set)
        return M4ERR_PARAMETER;
    const char* p = std::strpbrk(text, set);
    if (position)
        *position = const_cast<M4OSA_Char*>(p);
    return p ? M4NO_ERROR : M4WAR_CHR_NOT_FOUND;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrSpan(const M4OSA_Char* text, const M4OSA_Char* set, M4OSA_UInt32* length)
{
    if (!text || !set || !length)
        return M4ERR_PARAMETER;
    *length = static_cast<M4OSA_UInt32>(std::strspn(text, set));
    return M4NO_ERROR;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrSpanComplement(
    const M4OSA_Char* text, const M4OSA_Char* set, M4OSA_UInt32* length)
{
    if (!text || !set || !length)
        return M4ERR_PARAMETER;
    size_t n = std::strcspn(text, set);
    *length = static_cast<M4OSA_UInt32>(n);
    return n == std::strlen(text) ? M4WAR_CHR_NOT_FOUND : M4NO_ERROR;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrGetWord(const M4OSA_Char* text, const M4OSA_Char* leading,
    const M4OSA_Char* endSet, M4OSA_Char* destination, M4OSA_UInt32* size, M4OSA_Char** end)
{
    if (!text || !leading || !endSet || !destination || !size)
        return M4ERR_PARAMETER;
    const char* start = text + std::strspn(text, leading);
    size_t run = std::strcspn(start, endSet);
    if (run > *size) {
        *size = static_cast<M4OSA_UInt32>(run);
        return M4ERR_CHR_STR_OVERFLOW;
    }
    std::memcpy(destination, start, run);
    destination[run] = '\0';
    *size = static_cast<M4OSA_UInt32>(run);
    if (end)
        *end = const_cast<M4OSA_Char*>(start + run);
    return M4NO_ERROR;
}

M4OSA_Int32 M4OSA_chrToLower(M4OSA_Int32 c)
{
    if (c < 0 || c > 255)
        return c;
    return static_cast<M4OSA_Int8>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_Int32 M4OSA_chrToUpper(M4OSA_Int32 c)
{
    if (c < 0 || c > 255)
        return c;
    return static_cast<M4OSA_Int8>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
}

M4OSA_ERR M4OSA_chrSPrintf(M4OSA_Char* buffer, M4OSA_UInt32 size, const M4OSA_Char* format, ...)
{
    if (!buffer || !format)
        return M4ERR_PARAMETER;
    size_t count = rewrite_format(format, nullptr);
    char* rewritten = nullptr;
    if (count > 0) {
        rewritten
            = static_cast<char*>(M4OSA_malloc(static_cast<M4OSA_UInt32>(std::strlen(format) + 1),
                kStringCore, "M4OSA_chrPrintf: newFormat"));
        if (!rewritten)
            return M4ERR_ALLOC;
        rewrite_format(format, rewritten);
    }
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(
        buffer, static_cast<size_t>(size) + 1, rewritten ? rewritten : format, args);
#pragma GCC diagnostic pop
    va_end(args);
    M4OSA_free(rewritten);
    if (n < 0 || static_cast<M4OSA_UInt32>(n) > size) {
        buffer[size] = '\0';
        return M4ERR_CHR_STR_OVERFLOW;
    }
    return M4NO_ERROR;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrGetInt8(
    const M4OSA_Char* text, M4OSA_Int8* value, M4OSA_Char** end, M4OSA_chrNumBase base)
{
    return get_signed(text, value, end, base, -128, 127);
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrGetInt16(
    const M4OSA_Char* text, M4OSA_Int16* value, M4OSA_Char** end, M4OSA_chrNumBase base)
{
    return get_signed(text, value, end, base, -32768, 32767);
}

M4OSA_ERR M4OSA_chrGetInt32(
    const M4OSA_Char* text, M4OSA_Int32* value, M4OSA_Char** end, M4OSA_chrNumBase base)
{
    return get_signed(text, value, end, base, INT32_MIN, INT32_MAX);
}

M4OSA_ERR M4OSA_chrGetUInt8(
    const M4OSA_Char* text, M4OSA_UInt8* value, M4OSA_Char** end, M4OSA_chrNumBase base)
{
    return get_unsigned(text, value, end, base, 255);
}

M4OSA_ERR M4OSA_chrGetUInt16(
    const M4OSA_Char* text, M4OSA_UInt16* value, M4OSA_Char** end, M4OSA_chrNumBase base)
{
    return get_unsigned(text, value, end, base, 65535);
}

M4OSA_ERR M4OSA_chrGetUInt32(
    const M4OSA_Char* text, M4OSA_UInt32* value, M4OSA_Char** end, M4OSA_chrNumBase base)
{
    return get_unsigned(text, value, end, base, UINT32_MAX);
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrGetFilePosition(
    const M4OSA_Char* text, M4OSA_Int32* value, M4OSA_Char** end, M4OSA_chrNumBase base)
{
    return M4OSA_chrGetInt32(text, value, end, base);
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrGetInt64(const M4OSA_Char* text, M4OSA_Int32* value, M4OSA_Char** end)
{
    return M4OSA_chrGetInt32(text, value, end, M4OSA_kchrDec);
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_chrGetTime(const M4OSA_Char* text, M4OSA_Int32* value, M4OSA_Char** end)
{
    return M4OSA_chrGetInt32(text, value, end, M4OSA_kchrDec);
}

M4OSA_ERR M4OSA_chrGetDouble(const M4OSA_Char* text, double* value, M4OSA_Char** end)
{
    if (!text || !value)
        return M4ERR_PARAMETER;
    char* stop = nullptr;
    errno = 0;
    double v = std::strtod(text, &stop);
    if (stop == text) {
        *value = 0.0;
        return M4ERR_CHR_CONV_FAILED;
    }
    if (end)
        *end = stop;
    if (errno == ERANGE) {
        *value = 0.0;
        return M4WAR_CHR_NUM_RANGE;
    }
    *value = v;
    return M4NO_ERROR;
}

namespace {
bool byte_value(M4OSA_Int32 c) { return c >= 0 && c <= 255; }
} // namespace

M4OSA_Bool M4OSA_isdigit(M4OSA_Int32 c) { return byte_value(c) && c >= '0' && c <= '9'; }

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_Bool M4OSA_isspace(M4OSA_Int32 c)
{
    return byte_value(c) && (c == ' ' || (c >= '\t' && c <= '\r'));
}

M4OSA_Bool M4OSA_isalpha(M4OSA_Int32 c)
{
    return byte_value(c) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_Bool M4OSA_isalnum(M4OSA_Int32 c) { return M4OSA_isalpha(c) || M4OSA_isdigit(c); }
