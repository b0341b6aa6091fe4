// The real-time integrity status text: a short list of satellites currently unfit for use,
// enciphered with XXTEA under a key the daemon is configured with (the sender's key). The parser
// deciphers it in place and turns it into four satellite masks; it keeps no state.
#ifndef TP_RTI_STATUS_H
#define TP_RTI_STATUS_H

#include <cstdarg>
#include <cstdint>

// The parse result: a presence word per constellation (all bits set when its attribute line was
// there, else 0), then a mask per constellation in the same order. Bit k of a mask stands for
// number base + k: GPS PRN 1, SBAS PRN 120, GLONASS slot 1, QZSS PRN 193.
struct TpRtiStatus {
    enum : int { kGps = 0, kSbas = 1, kGlonass = 2, kQzss = 3 };
    uint32_t present[4] = {};
    uint32_t mask[4] = {};
};
static_assert(sizeof(TpRtiStatus) == 32, "eight 32-bit words");

// The key of the text: a setting bound at start-up (null: none). TpRtiKey returns the bound key
// (four words), or null while none is configured; the key never reaches a log.
void TpRtiSetKey(const uint32_t* key);
const uint32_t* TpRtiKey();

// Where the parser's error lines go (printf-style, each ending in a newline); null drops them.
using TpRtiLogFn = void (*)(const char* format, va_list args);
void TpRtiSetLog(TpRtiLogFn log);

// Deciphers the first length / 4 words of buffer in place, writes two zero bytes after the text
// (the buffer must have room for them) and parses it: 0 on success, -1 for a missing or malformed
// structure, an unknown attribute or a list item that is not a number (also when no key is
// configured), -2 for an unsupported version or a number out of range. The masks set before a
// failure stay in result.
int TpRtiStatusParse(char* buffer, int length, TpRtiStatus* result);

#endif
