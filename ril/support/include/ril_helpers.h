// Small stateless conversions shared by the request handlers: hexadecimal text to bytes and
// back (SIM file data, card identifiers, status words), semi-octet BCD as in GSM time stamps,
// trimming of answer lines, and the release of request data that may hold secrets.
#ifndef ZJX_RIL_RIL_HELPERS_H
#define ZJX_RIL_RIL_HELPERS_H

#include <stddef.h>

#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The upper-case hexadecimal digit of value 0-15.
ZJX_EXPORT char hexchar(int value);
// The byte of the first two characters (high digit first); a non-digit counts as 0.
ZJX_EXPORT unsigned char hex2char(const char* text);
// Two upper-case digits per byte and a NUL: output holds 2 * count + 1 characters.
ZJX_EXPORT void encodeByteArrayToHexString(const unsigned char* bytes, int count, char* output);
// length/2 bytes from text; an odd last character is ignored.
ZJX_EXPORT void decodeByteArrayFromHexString(const char* text, unsigned char* output);
// One int per pair of characters (non-digits count as 0); gives the text length.
ZJX_EXPORT int HexStr_to_DecInt(const char* text, int* output);
// Semi-octet BCD: the low nibble holds the tens, the high nibble the units; nibbles over 9 are 0.
ZJX_EXPORT int bcdByteToInt(unsigned char byte);
// 0-99 to semi-octet BCD; other values give 0.
ZJX_EXPORT unsigned char intToBcdByte(int value);
// Cuts every comma at the end of the text.
ZJX_EXPORT void removeTrailingCommas(char* text);
// Clears length bytes, then frees; null is accepted.
ZJX_EXPORT void zeroAndFree(void* buffer, size_t length);
ZJX_EXPORT void zeroAndFreeString(char* text);

#ifdef __cplusplus
}
#endif

#endif
