// The framing of one LBS1 message: the PER encoding of Lbs1Pdu whose first two octets carry
// the message's octet count and whose octets after the fifth are enciphered with the message
// key in whole 32-bit words. The codec operation table is how the engine reaches it.
#ifndef TP_LBS_FRAMING_H
#define TP_LBS_FRAMING_H

#include <cstddef>
#include <cstdint>

#include "Lbs1Codec.h"

// The major version this client speaks and accepts.
constexpr uint8_t kLbs1MajorVersion = 2;

// Encodes the Lbs1Pdu node into buffer (size octets), writes the octet count n into octets 0
// and 1 and enciphers the octets after the fifth. Returns n, or -1 with nothing usable in
// buffer (no buffer, an encoding failure, no room, no message key); the context's memory is
// reset after a failure.
[[nodiscard]] int TpLbsBinEncode(Lbs1Context& ctx, int pdu, uint8_t* buffer, size_t size);

// Deciphers bytes (in place) and decodes them as one Lbs1Pdu into a new root node of the
// context. Returns 1 with pdu set, or 0: a message of five octets or less or of another major
// version, a length field other than count, an undecodable body or octets left over after it
// (the context's memory is reset then).
[[nodiscard]] int TpLbsBinDecode(Lbs1Context& ctx, uint8_t* bytes, size_t count, int& pdu);

// Frees a message of the context.
void TpLbsBinRelease(Lbs1Context& ctx, int pdu);

struct LbsCodecOps {
    int (*encode)(Lbs1Context& ctx, int pdu, uint8_t* buffer, size_t size);
    int (*decode)(Lbs1Context& ctx, uint8_t* bytes, size_t count, int& pdu);
    void (*release)(Lbs1Context& ctx, int pdu);
};
const LbsCodecOps& TpLbsCodecOps();

// The hex dump of a message as the framing logs it: every octet up to 3010 octets, the first
// 67 otherwise, 70 digits a line "BIN: %s", a cut message's last line ending in "...".
void LbsLogHexDump(int level, const uint8_t* bytes, size_t count);

#endif
