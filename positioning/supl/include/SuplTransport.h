// The SUPL client's transport pieces that need no session: the log it writes to, the
// verification hash of a SUPL INIT (HMAC-SHA-1 over the message, keyed with the server address)
// and the checks of every received PDU
// (length field, version, decoding) with the status each failure ends in.
#ifndef TP_SUPL_TRANSPORT_H
#define TP_SUPL_TRANSPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "zjx/asn1/value_tree.h"

// The SUPL log: levels 0 (errors) to 7 (detail), printf-style lines, written through the sink
// the daemon binds at start-up (none: lines are dropped).
struct SuplLogSink {
    void (*write)(void* owner, int level, const char* line) = nullptr;
    void* owner = nullptr;
};
void SuplSetLogSink(const SuplLogSink* sink);
void SuplLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Status codes of a SUPL END that the checks below end in.
constexpr int kSuplProtocolError = 3;
constexpr int kSuplDataMissing = 4;
constexpr int kSuplUnexpectedDataValue = 5;
constexpr int kSuplVersionNotSupported = 10;
constexpr int kSuplResourceShortage = 11;
constexpr int kSuplInvalidSessionId = 12;

// The session's message buffer: the largest PDU sent and, less one, the largest SUPL INIT taken.
constexpr size_t kSuplMessageBufferSize = 2000;

// The verification hash of a SUPL INIT. With no address, 8 zero octets. When the first eight
// characters of the address are all host-name characters (letters, digits, '.', '-'), the
// first 8 octets of HMAC-SHA-1 keyed with the address text over the SUPL INIT octets; otherwise
// the first 8 octets of the address buffer as they are (the caller's buffer holds at least 8).
// Logs "MAC Binary" and the octets at level 7. False only when the hash library fails.
[[nodiscard]] bool SuplComputeVer(
    const char* address, const uint8_t* init, size_t length, uint8_t ver[8]);

// What the checks found in one received PDU.
struct SuplReceived {
    int status = 0;      // 0 when the PDU is taken, else the SUPL END status it ends in
    int node = -1;       // the decoded ULP-PDU (a root of the tree) when taken
    int head = -1;       // when refused: the PDU as decoded, or, when it did not decode, its
                         // length, version and session id if those did (a root of the tree)
    bool slp_id = false; // the PDU carried an SLP session id (taken, or under head)
};

// Checks and decodes one received PDU into tree. Missing octets end in dataMissing, 5 octets or
// fewer in protocolError; a length field that differs from length logs "PDU size mismatch: %d,
// %d" and ends in protocolError; a major version other than 1 logs "Unsupported version: %d"
// and ends in versionNotSupported; an undecodable PDU ends in resourceShortage when the tree ran
// out, else in unexpectedDataValue.
SuplReceived SuplReceivePdu(const uint8_t* bytes, size_t length, zjx::asn1::ValueTree& tree);

// The hex dump of an encoded ULP-PDU for the log, with the SET identity hidden: the PDU is
// encoded again with every octet of its identity (MSISDN, MDN, MIN, IMSI, NAI or address) zero,
// which keeps every other bit where it was. "(not shown)" when that encoding fails.
std::string SuplLogDump(const zjx::asn1::ValueTree& tree, int pdu);

// The message types in the order of the ULP message choice.
enum SuplMessageType : int {
    kSuplInit = 0,
    kSuplStart,
    kSuplResponse,
    kSuplPosInit,
    kSuplPos,
    kSuplEnd,
    kSuplAuthReq,
    kSuplAuthResp,
};
// The type of a decoded ULP-PDU's message, -1 for none or a newer one.
int SuplMessageTypeOf(const zjx::asn1::ValueTree& tree, int pdu);
// "SUPLINIT", "SUPLSTART", "SUPLRESPONSE", "SUPLPOSINIT", "SUPLPOS", "SUPLEND", "SUPLAUTHREQ",
// "SUPLAUTHRESP"; "?" for any other.
const char* SuplMessageName(int type);

// A session id as the session holds it: the SET part (session number, the SET identity's kind
// as its choice index and its octets) and the SLP part (4 octets, the address's kind and value).
struct SuplSessionId {
    bool has_set = false;
    uint16_t set_session = 0;
    int set_id_kind = -1;
    std::string set_id;
    bool has_slp = false;
    std::string slp_session;
    int slp_kind = -1;
    std::string slp_address;

    bool same_set(const SuplSessionId& other) const;
    bool same_slp(const SuplSessionId& other) const;
};
// The session id of a decoded ULP-PDU (or of its head).
SuplSessionId SuplSessionIdOf(const zjx::asn1::ValueTree& tree, int pdu);

// The session-id check of a received message of that type against the session's id: 0, or
// invalidSessionId with its line. A SUPL INIT must carry an SLP and no SET session id; a SUPL
// RESPONSE the session's SET session id; a SUPL END, when the session holds an SLP session id,
// both parts equal to the session's, else the session's SET session id. Other types pass.
int SuplCheckSessionId(int type, const SuplSessionId& held, const SuplSessionId& received);

#endif
