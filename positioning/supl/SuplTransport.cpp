// The SUPL client's transport pieces that need no session: its log, the verification hash of a
// SUPL INIT, the stored copy of a network-initiated SUPL INIT, and the checks of every received PDU.
#include "SuplTransport.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "SuplMessages.h"
#include "zjx/base/hex.h"

namespace {

// The pointer is borrowed, not copied: the sink given to SuplSetLogSink must stay alive until
// another one, or null, replaces it.
const SuplLogSink* g_sink = nullptr;

// Letters, digits, dot and hyphen. A terminating NUL fails the test, which also ends the scan in
// SuplComputeVer.
bool host_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
        || c == '-';
}

// Looks only at direct children and returns the first match, or -1, so callers must test the
// result before using it as a node.
int find_child(const zjx::asn1::ValueTree& tree, int node, const char* name)
{
    int field = zjx::asn1::field_id(name);
    for (int c = tree.first_child(node); c >= 0; c = tree.next_sibling(c))
        if (tree.at(c).field == field)
            return c;
    return -1;
}

bool has_slp_id(const zjx::asn1::ValueTree& tree, int pdu)
{
    int session = find_child(tree, pdu, "sessionID");
    return session >= 0 && find_child(tree, session, "slpSessionID") >= 0;
}

} // namespace

void SuplSetLogSink(const SuplLogSink* sink) { g_sink = sink; }

void SuplLog(int level, const char* format, ...)
{
    // Reading the global once means that the pointer tested here is also the one called below.
    const SuplLogSink* sink = g_sink;
    if (!sink || !sink->write)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off, and the line still ends in NUL.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    size_t n = strlen(line);
    // Drops one trailing newline, so the sink gets bare lines whether or not the format string
    // ended with one.
    if (n && line[n - 1] == '\n')
        line[n - 1] = '\0';
    sink->write(sink->owner, level, line);
}

// Fills ver with eight octets in one of three ways: zeros for a null address, the start of an HMAC
// for a host name, or the address's own first eight octets. Only a failed HMAC gives false, and
// ver is then zeroed.
bool SuplComputeVer(const char* address, const uint8_t* init, size_t length, uint8_t ver[8])
{
    bool ok = true;
    if (!address) {
        memset(ver, 0, 8);
    } else {
        // The first eight characters decide how the address is read. For "slp.test1" they are
        // "slp.test", all allowed in a host name, so the whole nine-character name becomes the
        // HMAC key. One other character among the eight makes them the hash itself.
        bool host = true;
        for (int i = 0; i < 8 && host; ++i)
            host = host_name_char(address[i]);
        if (host) {
            uint8_t mac[EVP_MAX_MD_SIZE];
            unsigned int mac_length = 0;
            static const uint8_t empty = 0;
            // A null init is hashed as an empty message; the one-octet dummy gives HMAC a valid
            // pointer to go with length 0.
            ok = HMAC(EVP_sha1(), address, static_cast<int>(strlen(address)), init ? init : &empty,
                     init ? length : 0, mac, &mac_length)
                != nullptr;
            // HMAC-SHA1 yields 20 octets, of which the first eight are kept. That makes the 64
            // bits the session later sends as "ver".
            if (ok && mac_length >= 8)
                memcpy(ver, mac, 8);
            else
                memset(ver, 0, 8);
            ok = ok && mac_length >= 8;
        } else {
            memcpy(ver, address, 8);
        }
    }
    SuplLog(7, "MAC Binary");
    SuplLog(
        7, "%s", zjx::hex_encode(std::span<const uint8_t>(ver, 8), zjx::HexCase::Upper).c_str());
    return ok;
}

// Success leaves the message in r.node. A refusal sets r.status and, where anything could be
// decoded, r.head, so that the caller can still find the session id it has to answer with.
SuplReceived SuplReceivePdu(const uint8_t* bytes, size_t length, zjx::asn1::ValueTree& tree)
{
    SuplReceived r;
    if (!bytes) {
        r.status = kSuplDataMissing;
        return r;
    }
    // The checks below read the first three octets directly, so this test must come before them.
    if (length <= 5) {
        r.status = kSuplProtocolError;
        return r;
    }
    std::span<const uint8_t> in(bytes, length);
    // The length field is big-endian and counts the whole PDU, itself included: octets 00 2E mean
    // 46, and exactly 46 octets must have arrived.
    size_t length_field = (size_t(bytes[0]) << 8) | bytes[1];
    int major = bytes[2]; // the length is 16 bits, the major version the next 8
    zjx::asn1::PerDecodeReport report;
    // Decoding comes before the length and version verdicts, because even a PDU refused for those
    // can supply its session id.
    int node = SuplDecode(
        SuplModule::Ulp, "ULP-PDU", in, tree, -1, zjx::asn1::field_id("ULP-PDU"), &report);
    if (node >= 0 && length_field == length && major == 1) {
        r.node = node;
        r.slp_id = has_slp_id(tree, node);
        return r;
    }
    if (node >= 0) {
        r.head = node; // decoded whole, refused for its length field or version
        r.slp_id = has_slp_id(tree, node);
    } else {
        // The full decode failed, so only the leading part is tried, under the same field id. If
        // it holds an SLP session id, the error answer can still carry it.
        zjx::asn1::PerDecodeReport head_report;
        r.head = SuplDecode(SuplModule::Ulp, "ULP-PDU-head", in, tree, -1,
            zjx::asn1::field_id("ULP-PDU"), &head_report);
        r.slp_id = r.head >= 0 && has_slp_id(tree, r.head);
    }
    // The order fixes which status wins: a wrong length hides a wrong version, and both hide a
    // decoding fault. A PDU with a wrong length and major version 2 is therefore reported as a
    // protocol error.
    if (length_field != length) {
        SuplLog(3, "PDU size mismatch: %d, %d", static_cast<int>(length),
            static_cast<int>(length_field));
        r.status = kSuplProtocolError;
    } else if (major != 1) {
        SuplLog(3, "Unsupported version: %d", major);
        r.status = kSuplVersionNotSupported;
    } else {
        // Running out of tree nodes is a shortage on this side, so it is told apart from bad
        // content in the message.
        r.status = report.fault == zjx::asn1::PerFault::TreeFull ? kSuplResourceShortage
                                                                 : kSuplUnexpectedDataValue;
    }
    return r;
}

namespace {

// The position in this list is the message type number. It must keep the same order as the kSupl
// type constants and the names in SuplMessageName.
const char* const kMessageFields[] = {"msSUPLINIT", "msSUPLSTART", "msSUPLRESPONSE",
    "msSUPLPOSINIT", "msSUPLPOS", "msSUPLEND", "msSUPLAUTHREQ", "msSUPLAUTHRESP"};

// The chosen alternative's index in the named choice type, -1 when none of its root ones.
int choice_index(const zjx::asn1::ValueTree& tree, int node, const char* const* names, int count)
{
    // A choice node holds its selected alternative as its first child, so only that child is
    // compared with the names.
    int chosen = node >= 0 ? tree.first_child(node) : -1;
    if (chosen < 0)
        return -1;
    for (int i = 0; i < count; ++i)
        if (tree.at(chosen).field == zjx::asn1::field_id(names[i]))
            return i;
    return -1;
}

std::string bytes_of(const zjx::asn1::ValueTree& tree, int node)
{
    return node >= 0 ? tree.print(node) : std::string();
}

} // namespace

int SuplMessageTypeOf(const zjx::asn1::ValueTree& tree, int pdu)
{
    return choice_index(tree, find_child(tree, pdu, "message"), kMessageFields, 8);
}

const char* SuplMessageName(int type)
{
    static const char* const names[] = {"SUPLINIT", "SUPLSTART", "SUPLRESPONSE", "SUPLPOSINIT",
        "SUPLPOS", "SUPLEND", "SUPLAUTHREQ", "SUPLAUTHRESP"};
    return type >= 0 && type < 8 ? names[type] : "?";
}

bool SuplSessionId::same_set(const SuplSessionId& o) const
{
    // Two ids that both lack the SET part count as equal. If only one has it they differ, and
    // otherwise number, identity kind and identity value must all match.
    return has_set == o.has_set
        && (!has_set
            || (set_session == o.set_session && set_id_kind == o.set_id_kind
                && set_id == o.set_id));
}

bool SuplSessionId::same_slp(const SuplSessionId& o) const
{
    return has_slp == o.has_slp
        && (!has_slp
            || (slp_session == o.slp_session && slp_kind == o.slp_kind
                && slp_address == o.slp_address));
}

SuplSessionId SuplSessionIdOf(const zjx::asn1::ValueTree& tree, int pdu)
{
    static const char* const set_ids[] = {"msisdn", "mdn", "min", "imsi", "nai", "iPAddress"};
    static const char* const slp_addresses[] = {"iPAddress", "fQDN"};
    SuplSessionId id;
    int session = find_child(tree, pdu, "sessionID");
    int set = session >= 0 ? find_child(tree, session, "setSessionID") : -1;
    if (set >= 0) {
        id.has_set = true;
        int number = find_child(tree, set, "sessionId");
        // An absent number reads as 0; NewSetSessionId gives out numbers from 1.
        id.set_session = number >= 0 ? static_cast<uint16_t>(tree.at(number).value) : 0;
        int set_id = find_child(tree, set, "setId");
        id.set_id_kind = choice_index(tree, set_id, set_ids, 6);
        // The identity's value, compared whole; printed text serves as its canonical form.
        id.set_id = set_id >= 0 ? bytes_of(tree, tree.first_child(set_id)) : std::string();
    }
    int slp = session >= 0 ? find_child(tree, session, "slpSessionID") : -1;
    if (slp >= 0) {
        id.has_slp = true;
        id.slp_session = bytes_of(tree, find_child(tree, slp, "sessionID"));
        int address = find_child(tree, slp, "slpId");
        id.slp_kind = choice_index(tree, address, slp_addresses, 2);
        id.slp_address = address >= 0 ? bytes_of(tree, tree.first_child(address)) : std::string();
    }
    return id;
}

int SuplCheckSessionId(int type, const SuplSessionId& held, const SuplSessionId& received)
{
    switch (type) {
    case kSuplInit:
        // A SUPL INIT opens the session from the network side, so it must bring an SLP id and no
        // SET id; nothing held is compared.
        if (received.has_slp && !received.has_set)
            return 0;
        SuplLog(3, "5.1.1.2.2\tSUPL-1.0-con-003 - Invalid SET Session ID.");
        return kSuplInvalidSessionId;
    case kSuplResponse:
        // Only the SET part is compared here, since the response is where the SLP part may first
        // appear.
        if (held.has_set && received.has_set && held.same_set(received))
            return 0;
        SuplLog(3, "5.1.1.2.3\tSUPL-1.0-con-004 - Missing or incorrect SLP Session ID.");
        return kSuplInvalidSessionId;
    case kSuplEnd: {
        // What must match depends on how far the session got. Once an SLP id is held, both parts
        // must be present and equal; before that the SET part alone decides, and an SLP id in the
        // message is ignored.
        bool same = held.has_slp ? received.has_set && received.has_slp && held.same_set(received)
                && held.same_slp(received)
                                 : held.same_set(received);
        if (same)
            return 0;
        SuplLog(3, "5.1.1.2.3   SUPL-1.0-con-004 - Missing or incorrect SLP Session ID.");
        return kSuplInvalidSessionId;
    }
    default:
        return 0;
    }
}

std::string SuplLogDump(const zjx::asn1::ValueTree& tree, int pdu)
{
    // Masking works on a copy, so the caller's tree keeps the real identity for encoding.
    zjx::asn1::ValueTree copy(tree.size() + 8);
    int node = copy.copy_from(tree, pdu, -1);
    int session = node >= 0 ? find_child(copy, node, "sessionID") : -1;
    int set = session >= 0 ? find_child(copy, session, "setSessionID") : -1;
    int set_id = set >= 0 ? find_child(copy, set, "setId") : -1;
    // The identity is the chosen alternative, or for an address the octets under it.
    for (int n = set_id >= 0 ? copy.first_child(set_id) : -1; n >= 0;) {
        zjx::asn1::ValueTree::Node& v = copy.at(n);
        if (v.is_string)
            std::fill(
                v.bytes.begin(), v.bytes.end(), v.field == zjx::asn1::field_id("nai") ? '0' : '\0');
        // Going down by first child reaches the octets below an address alternative; a plain
        // identity has no child and ends the loop.
        n = copy.first_child(n);
    }
    std::vector<uint8_t> out;
    if (node < 0 || !SuplEncodeUlpPdu(copy, node, out))
        return "(not shown)";
    return zjx::hex_encode(out, zjx::HexCase::Upper);
}
