// Runtime strings of the animation runtime: reference-counted, immutable once shared, one heap
// block each with the text inline (so the text is also a C string), plus the string builder,
// the percent and XML forms and the small C-string and UTF-16 helpers.
#pragma once

#include <array>
#include <cstdint>

#include "YLMemoryManager.h"

// Block layout: 32-bit byte length, 24-bit reference count in the next three bytes (least
// significant first), text from byte 7, then a NUL.
struct YLString {
    uint8_t raw[8];
};

constexpr uint32_t kYLStringTextOffset = 7;

inline uint32_t YLString_length(const YLString* s)
{
    return uint32_t{s->raw[0]} | uint32_t{s->raw[1]} << 8 | uint32_t{s->raw[2]} << 16
        | uint32_t{s->raw[3]} << 24;
}
inline uint32_t YLString_refCount(const YLString* s)
{
    return uint32_t{s->raw[4]} | uint32_t{s->raw[5]} << 8 | uint32_t{s->raw[6]} << 16;
}
inline char* YLString_text(YLString* s)
{
    return reinterpret_cast<char*>(s->raw + kYLStringTextOffset);
}
inline const char* YLString_text(const YLString* s)
{
    return reinterpret_cast<const char*>(s->raw + kYLStringTextOffset);
}
void YLString_ref(YLString* s);
void YLString_unref(YLString* s);

YLString* YLString_new(const char* text, YLMemoryManager* heap);
YLString* YLString_newN(const void* bytes, uint32_t n, YLMemoryManager* heap);
YLString* YLString_newAllocN(uint32_t n, YLMemoryManager* heap);
YLString* YLString_newFromAscii(uint16_t code, bool utf8, YLMemoryManager* heap);

YLString* YLString_substr(const YLString* s, int32_t start, int32_t count, YLMemoryManager* heap);
YLString* YLString_substr_mb(
    const YLString* s, int32_t start, int32_t count, YLMemoryManager* heap);
YLString* YLString_substr_utf8(
    const YLString* s, int32_t start, int32_t count, YLMemoryManager* heap);

YLString* YLString_quoteSpace(const YLString* s, bool plus, YLMemoryManager* heap);
YLString* YLString_escape(const YLString* s, bool plus, YLMemoryManager* heap);
YLString* YLString_unquote(const YLString* s, YLMemoryManager* heap);
YLString* YLString_xmlescape(YLString* s, YLMemoryManager* heap);
YLString* YLString_xmlunescape(const YLString* s, YLMemoryManager* heap);

bool YLString_equalNative(const YLString* s, const char* text);
bool YLString_equalNativeN_(const YLString* s, const char* text, uint32_t n);
bool YLString_equalNocaseNative(const YLString* s, const char* text);
bool YLString_equalNocaseNativeN_(const YLString* s, const char* text, uint32_t n);
int YLString_compare(const YLString* a, const YLString* b);

[[nodiscard]] bool YLString_add(YLString** target, const YLString* source, YLMemoryManager* heap);
[[nodiscard]] bool YLString_addNativeN(
    YLString** target, const void* bytes, uint32_t n, YLMemoryManager* heap);

// Growable text buffer; its users set heap, string (from YLString_newAllocN) and capacity.
struct YLStringBuilder {
    YLMemoryManager* heap;
    YLString* string;
    uint32_t capacity;

    [[nodiscard]] bool addNativeN(const void* bytes, uint32_t n);
    [[nodiscard]] bool addNative(const char* text);
    [[nodiscard]] bool addURLForm(const char* name, const char* value);
};

extern const std::array<uint8_t, 256> yl_tolower_table;
extern const std::array<uint8_t, 256> yl_toupper_table;

char16_t* yl_strcpy_wc(char16_t* destination, const char16_t* source);
const char16_t* yl_strstr_wc(const char16_t* text, const char16_t* pattern);
uint32_t yl_strlen_wc(const char16_t* text);
char* yl_strcpy_s(char* destination, int32_t size, const char* source);
uint32_t yl_str_hash(const char* name);
// The same hash, with the byte length of the name from the same pass.
struct YLStrHash {
    uint32_t hash;
    uint32_t length;
};
YLStrHash yl_str_hash_length(const char* name);
void yl_strlwr(char* text);
void yl_strlwr_wc(char16_t* text);
uint32_t yl_strlen_mb(const char* text);
const char* yl_stridx_mb(const char* text, uint32_t k);
uint32_t yl_strlen_utf8(const char* text);
const char* yl_stridx_utf8(const char* text, uint32_t k);
char* yl_strdup(const char* text, YLMemoryManager* heap);
char16_t* yl_strdup_wc(const char16_t* text, YLMemoryManager* heap);
