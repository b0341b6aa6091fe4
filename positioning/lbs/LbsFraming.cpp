// Encode and decode of whole LBS1 messages: the length octets, the version check, the cipher
// of the octets after the fifth, and the logging the engine's exchange relies on.
#include "LbsFraming.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "LbsCipher.h"
#include "LbsLog.h"

namespace {

// The length (two octets, high first) and the version in the third stay clear, so they can be
// checked before deciphering.
constexpr size_t kClearOctets = 5;

int encode_failed(Lbs1Context& ctx, int status, const uint8_t* buffer, size_t shown)
{
    // The error offset is logged before Reset() is called on the context. Every failure ends as -1
    // for the caller, whatever the status.
    LbsLog(
        0, "Encoding failed: stat=%d offset %d", status, static_cast<int>(ctx.error().bit_offset));
    LbsLogHexDump(0, buffer, shown);
    ctx.Reset();
    return -1;
}

} // namespace

void LbsLogHexDump(int level, const uint8_t* bytes, size_t count)
{
    // Up to 3010 octets are shown whole, in 86 lines. One more and only 67 appear, as lines of 35
    // and 32, the second ending in dots.
    constexpr size_t kWhole = 3010, kCut = 67, kLine = 35; // 35 octets = 70 digits
    if (!bytes)
        return;
    bool cut = count > kWhole;
    size_t shown = cut ? kCut : count;
    static const char digits[] = "0123456789ABCDEF";
    for (size_t at = 0; at < shown; at += kLine) {
        char line[2 * kLine + 1];
        size_t n = std::min(kLine, shown - at);
        for (size_t i = 0; i < n; ++i) {
            line[2 * i] = digits[bytes[at + i] >> 4];
            line[2 * i + 1] = digits[bytes[at + i] & 15];
        }
        line[2 * n] = '\0';
        bool last = at + n >= shown;
        LbsLog(level, last && cut ? "BIN: %s..." : "BIN: %s", line);
    }
}

int TpLbsBinEncode(Lbs1Context& ctx, int pdu, uint8_t* buffer, size_t size)
{
    if (!buffer)
        return -1;
    // Encoding goes to a separate vector, so a message too large for the buffer, or for the 16-bit
    // length field, is refused before the caller's buffer is touched.
    std::vector<uint8_t> out;
    int status = ctx.Encode("Lbs1Pdu", pdu, out);
    if (status != kLbs1Ok)
        return encode_failed(ctx, status, buffer, 0);
    if (out.size() > size || out.size() > 65535)
        return encode_failed(ctx, kLbs1OutOfMemory, buffer, 0);
    size_t n = out.size();
    std::memcpy(buffer, out.data(), n);
    // The length counts the whole message, itself included: 300 octets give 1 and 44.
    buffer[0] = static_cast<uint8_t>(n >> 8);
    buffer[1] = static_cast<uint8_t>(n);
    if (n > kClearOctets
        && !LbsMsgEncipher(buffer + kClearOctets, static_cast<int>(n - kClearOctets))) {
        LbsLog(0, "LBS message key not set");
        return encode_failed(ctx, kLbs1BadValue, buffer, 0);
    }
    LbsLog(3, "BIN: Encode: %d bytes", static_cast<int>(n));
    // The dump follows the encipher step, and the one in TpLbsBinDecode() precedes the decipher
    // step, so both log the octets as they travel.
    LbsLogHexDump(3, buffer, n);
    return static_cast<int>(n);
}

int TpLbsBinDecode(Lbs1Context& ctx, uint8_t* bytes, size_t count, int& pdu)
{
    // Set first, so every refusal leaves -1 here beside the result 0.
    pdu = -1;
    LbsLog(3, "BIN: Decode: %d bytes", static_cast<int>(count));
    if (!bytes || count <= kClearOctets || bytes[2] != kLbs1MajorVersion) {
        LbsLog(0, "LBS Protocol version error: %d != %d", bytes && count > 2 ? bytes[2] : -1,
            kLbs1MajorVersion);
        return 0;
    }
    // The stream reader cuts messages by this field; one that disagrees with the octets
    // handed over is not a message of this client's protocol.
    size_t length = (static_cast<size_t>(bytes[0]) << 8) | bytes[1];
    if (length != count) {
        LbsLog(0, "LBS length error: %d != %d", static_cast<int>(length), static_cast<int>(count));
        return 0;
    }
    LbsLogHexDump(3, bytes, count);
    // Deciphering changes the caller's octets in place, so the same buffer cannot be handed in for
    // a second decode.
    if (!LbsMsgDecipher(bytes + kClearOctets, static_cast<int>(count - kClearOctets))) {
        LbsLog(0, "LBS message key not set");
        return 0;
    }
    size_t used = 0;
    int node = -1;
    int status = ctx.Decode("Lbs1Pdu", std::span<const uint8_t>(bytes, count), -1,
        zjx::asn1::field_id("Lbs1Pdu"), node, &used);
    // Octets left over after the message make it a failure as well, even when the decode itself
    // succeeded.
    if (status != kLbs1Ok || used != count) {
        LbsLog(0, "Decoding failed");
        ctx.Reset();
        return 0;
    }
    const zjx::asn1::ValueTree& tree = ctx.tree();
    // An end status is only logged; the message still counts as decoded.
    int end = tree.find(node, "body.msLBSEND.status");
    if (end >= 0)
        LbsLog(1, "errorCode = %s", Lbs1StatusName(tree.at(end).value));
    pdu = node;
    return 1;
}

void TpLbsBinRelease(Lbs1Context& ctx, int pdu) { ctx.Release(pdu); }

// reach-kept: test hook: the tests reach the codec's operations
const LbsCodecOps& TpLbsCodecOps()
{
    static const LbsCodecOps ops = {TpLbsBinEncode, TpLbsBinDecode, TpLbsBinRelease};
    return ops;
}
