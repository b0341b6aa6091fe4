// UTF-8 / UTF-16 conversion and the UTF-16 string helpers of the remote-screen core. Only the
// Basic Multilingual Plane is handled: sequences of one to three bytes, surrogates passed
// through unit by unit.
#include "rvq_util.h"

#include "zjx/base/utf.h"

namespace {

size_t count_of(int32_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

} // namespace

extern "C" {

int32_t rvq_conv_utf8_to_utf16(
    const uint8_t* source, int32_t source_length, uint16_t* target, int32_t target_units)
{
    zjx::UtfCounts counts;
    if (!zjx::bmp_utf8_to_utf16(std::span<const uint8_t>(source, count_of(source_length)),
            std::span<uint16_t>(target, count_of(target_units)), counts)) {
        return -1;
    }
    return static_cast<int32_t>(counts.written);
}

int32_t rvq_conv_utf16_to_utf8(
    const uint16_t* source, int32_t units, uint8_t* target, int32_t target_bytes)
{
    const zjx::UtfCounts counts
        = zjx::bmp_utf16_to_utf8(std::span<const uint16_t>(source, count_of(units)),
            std::span<uint8_t>(target, count_of(target_bytes)));
    return static_cast<int32_t>(counts.written);
}

int32_t RVQ_Str_Len(const uint16_t* string)
{
    int32_t n = 0;
    while (string[n] != 0) {
        n++;
    }
    return n;
}

uint16_t* RVQ_Str_Copy(uint16_t* target, const uint16_t* source)
{
    int32_t i = 0;
    do {
        target[i] = source[i];
    } while (source[i++] != 0);
    return target;
}

uint16_t* RVQ_Str_Cat(uint16_t* target, const uint16_t* source)
{
    RVQ_Str_Copy(target + RVQ_Str_Len(target), source);
    return target;
}

uint16_t* RVQ_Str_AppendChar(uint16_t* string, uint16_t unit)
{
    int32_t n = RVQ_Str_Len(string);
    string[n] = unit;
    string[n + 1] = 0;
    return string;
}

uint16_t* RVQ_Str_SearchChar(const uint16_t* string, uint16_t unit)
{
    if (unit == 0) {
        return nullptr;
    }
    for (; *string != 0; string++) {
        if (*string == unit) {
            return const_cast<uint16_t*>(string);
        }
    }
    return nullptr;
}

uint16_t* RVQ_Str_SearchCharReverse(const uint16_t* string, uint16_t unit)
{
    const uint16_t* found = nullptr;
    if (unit == 0) {
        return nullptr;
    }
    for (; *string != 0; string++) {
        if (*string == unit) {
            found = string;
        }
    }
    return const_cast<uint16_t*>(found);
}

} // extern "C"
