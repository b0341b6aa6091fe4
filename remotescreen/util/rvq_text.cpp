// UTF-8 / UTF-16 conversion and the UTF-16 string helpers of the remote-screen core. Only the
// Basic Multilingual Plane is handled: sequences of one to three bytes, surrogates passed
// through unit by unit.
#include "rvq_util.h"

extern "C" {

int32_t rvq_conv_utf8_to_utf16(
    const uint8_t* source, int32_t source_length, uint16_t* target, int32_t target_units)
{
    int32_t in = 0;
    int32_t out = 0;
    while (in < source_length && out < target_units) {
        uint8_t lead = source[in];
        int32_t size;
        uint32_t unit;
        if (lead < 0x80) {
            size = 1;
            unit = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            size = 2;
            unit = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            size = 3;
            unit = lead & 0x0F;
        } else {
            return -1;
        }
        if (in + size > source_length) {
            break;
        }
        for (int32_t i = 1; i < size; i++) {
            unit = (unit << 6) | (source[in + i] & 0x3F);
        }
        target[out++] = static_cast<uint16_t>(unit);
        in += size;
    }
    return out;
}

int32_t rvq_conv_utf16_to_utf8(
    const uint16_t* source, int32_t units, uint8_t* target, int32_t target_bytes)
{
    int32_t out = 0;
    for (int32_t i = 0; i < units; i++) {
        uint16_t unit = source[i];
        if (unit < 0x80) {
            if (out + 1 > target_bytes) {
                break;
            }
            target[out++] = static_cast<uint8_t>(unit);
        } else if (unit < 0x800) {
            if (out + 2 > target_bytes) {
                break;
            }
            target[out++] = static_cast<uint8_t>(0xC0 | (unit >> 6));
            target[out++] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
        } else {
            if (out + 3 > target_bytes) {
                break;
            }
            target[out++] = static_cast<uint8_t>(0xE0 | (unit >> 12));
            target[out++] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F));
            target[out++] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
        }
    }
    return out;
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
