// Hex, BCD and string helpers. The clearing of secrets goes through a volatile pointer so the
// compiler cannot drop it as a dead store before free().
#include "ril_helpers.h"

#include "zjx/base/hex.h"

#include <cstdlib>
#include <cstring>

namespace {

// A character that is no hex digit counts as 0.
int hexDigitValue(char c)
{
    const int value = zjx::hex_value(c);
    return value < 0 ? 0 : value;
}

} // namespace

extern "C" char hexchar(int value) { return zjx::hex_digit(static_cast<unsigned>(value)); }

extern "C" unsigned char hex2char(const char* text)
{
    int high = hexDigitValue(text[0]);
    int low = text[0] != '\0' ? hexDigitValue(text[1]) : 0;
    return static_cast<unsigned char>((high << 4) | low);
}

extern "C" void encodeByteArrayToHexString(const unsigned char* bytes, int count, char* output)
{
    for (int i = 0; i < count; i++) {
        output[2 * i] = hexchar(bytes[i] >> 4);
        output[2 * i + 1] = hexchar(bytes[i] & 0x0F);
    }
    output[count > 0 ? 2 * count : 0] = '\0';
}

extern "C" void decodeByteArrayFromHexString(const char* text, unsigned char* output)
{
    size_t pairs = strlen(text) / 2;
    for (size_t i = 0; i < pairs; i++) {
        output[i] = hex2char(text + 2 * i);
    }
}

extern "C" int HexStr_to_DecInt(const char* text, int* output)
{
    int length = static_cast<int>(strlen(text));
    for (int i = 0; i + 1 < length; i += 2) {
        output[i / 2] = hexDigitValue(text[i]) * 16 + hexDigitValue(text[i + 1]);
    }
    return length;
}

extern "C" int bcdByteToInt(unsigned char byte)
{
    int tens = byte & 0x0F;
    int units = byte >> 4;
    return (tens > 9 ? 0 : tens) * 10 + (units > 9 ? 0 : units);
}

extern "C" unsigned char intToBcdByte(int value)
{
    if (value < 0 || value > 99) {
        return 0;
    }
    return static_cast<unsigned char>(((value % 10) << 4) | (value / 10));
}

extern "C" void removeTrailingCommas(char* text)
{
    if (text == nullptr) {
        return;
    }
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == ',') {
        text[--length] = '\0';
    }
}

extern "C" void zeroAndFree(void* buffer, size_t length)
{
    if (buffer == nullptr) {
        return;
    }
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(buffer);
    for (size_t i = 0; i < length; i++) {
        bytes[i] = 0;
    }
    free(buffer);
}

extern "C" void zeroAndFreeString(char* text)
{
    if (text == nullptr) {
        return;
    }
    zeroAndFree(text, strlen(text));
}
