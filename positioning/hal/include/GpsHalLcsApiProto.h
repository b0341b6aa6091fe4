// The records that cross the LCS socket between the platform's GPS HAL and the daemon: the
// 12-byte record codec (vorn_marshall_*), the message and event ids, and the byte layouts of
// every structured argument, written and read field by field in little-endian order.
#ifndef TPHAL_GPSHALLCSAPIPROTO_H
#define TPHAL_GPSHALLCSAPIPROTO_H

#include <cstddef>
#include <cstdint>

struct TpPe_FixStatus;
struct TpSuplNotification;

// Record kinds.
enum : int32_t {
    LCSAPI_KIND_DATA = 0,
    LCSAPI_KIND_STATUS = 5,
    LCSAPI_KIND_ID = 6,
    LCSAPI_KIND_MESSAGE = 8,
};

constexpr int LCSAPI_HEADER_SIZE = 12;

// Requests (client to daemon).
enum : int32_t {
    LCSAPI_INIT = 0,
    LCSAPI_SETPOSMODE = 4,
    LCSAPI_POWERSAVE = 6,
    LCSAPI_SINGLE = 7,
    LCSAPI_PERIODIC = 8,
    LCSAPI_STOPREQ = 9,
    LCSAPI_STOPALL = 10,
    LCSAPI_DELETEAIDING = 11,
    LCSAPI_SETREFPOS = 12,
    LCSAPI_SETREFTIME = 13,
    LCSAPI_LBSSYNC = 15,
    LCSAPI_FACT_TEST_COMBO = 16,
    LCSAPI_SETLBSMODE = 23,
    LCSAPI_LOGENABLE = 25,
    LCSAPI_SETWIFISCANLIST = 26,
    LCSAPI_FACT_TEST_COMBO_EX = 32,
    LCSAPI_SEVUENABLE = 33,
    SUPLAPI_REQUESTNI = 100,
    SUPLAPI_SETSERVER = 101,
    SUPLAPI_SETDEVNAME = 102,
    SUPLAPI_SETCAPABILITIES = 103,
    SUPLAPI_SETTLS = 104,
    SUPLAPI_VERIFICATION_RESPONSE = 105,
    SUPLAPI_SETREFLOCATION = 106,
    SUPLAPI_SETID = 107,
    SUPLAPI_ENABLE = 108,
    SUPLAPI_CONNECTION_ESTABLISHED = 109,
    SUPLAPI_RESOLVE_RESPONSE = 110,
    SUPLAPI_SETCERTPATH = 116,
    SUPLAPI_REQUESTSETID = 117,
};

// Events (daemon to client).
enum : int32_t {
    LCSAPI_ONPOSITION = 17,
    LCSAPI_ONNMEA = 18,
    LCSAPI_ONSTART = 19,
    LCSAPI_ONSTOP = 20,
    LCSAPI_ONFACTTEST = 22,
    LCSAPI_ONGPSSTATUS = 24,
    LCSAPI_INITREPLY = 27,
    LCSAPI_REQNOTIFVERIF = 111,
    LCSAPI_REQCELLID = 112,
    LCSAPI_REQUEST_CONNECTION = 113,
    LCSAPI_SUPL_SESSION_ENDED = 114,
    LCSAPI_RESOLVE = 115,
    LCSAPI_REQUEST_SETID = 118,
};

// ---- Record codec. "available" is the number of bytes readable from the record pointer. ----

// Payload length, or -1 when fewer than 12 bytes are available or the record runs past them.
[[nodiscard]] int32_t vorn_marshall_get_payload_len(const uint8_t* record, int64_t available);
// 12 + length, or -1 as for the payload length.
[[nodiscard]] int32_t vorn_marshall_get_record_size(const uint8_t* record, int64_t available);
// The value word, or 0 when fewer than 12 bytes are available.
[[nodiscard]] int32_t vorn_marshall_get_value(const uint8_t* record, int64_t available);
// The value word of a kind-8 record, else -1.
[[nodiscard]] int32_t vorn_marshall_get_msg_id(const uint8_t* record, int64_t available);
// Copies exactly `wanted` bytes from the start of the payload and returns the payload length;
// -1 (nothing copied) when the record is not valid or its payload is shorter than wanted.
[[nodiscard]] int32_t vorn_marshall_get_payload(
    const uint8_t* record, int64_t available, void* dest, int32_t wanted);
// First argument of a message and its total size (0 when it does not fit in the message);
// none when the message is not valid or its payload is empty.
const uint8_t* vorn_marshall_func_first_arg(
    const uint8_t* message, int64_t available, int32_t* argSize);
// The argument after `current` and its size; none when current lies outside the message, the
// message is not valid, or no further whole argument fits before the end of the message.
const uint8_t* vorn_marshall_func_next_arg(
    const uint8_t* message, int64_t available, const uint8_t* current, int32_t* argSize);
// Writes a kind-8 header with length 0; 12, or -1 when the capacity is below 12.
[[nodiscard]] int32_t vorn_marshall_begin_msg(uint8_t* buffer, int32_t capacity, int32_t messageId);
// Appends one argument record after the message's payload and rewrites the message length;
// the new total size, or -1 (nothing written) when the message is not valid, the record would
// not fit, or a non-zero length comes without payload bytes.
[[nodiscard]] int32_t vorn_marshall_append_arg(uint8_t* buffer, int32_t capacity, int32_t kind,
    int32_t value, const void* payload, int32_t length);

// ---- Structured arguments. ----

constexpr int LCSAPI_VERSION_SIZE = 8;
constexpr int LCSAPI_LOCATION_SIZE = 344;
constexpr int LCSAPI_LOCATION_SV_SIZE = 20;
constexpr int LCSAPI_LOCATION_MAX_SV = 12;
constexpr int LCSAPI_NOTIFICATION_SIZE = 120;
constexpr int LCSAPI_NOTIFICATION_TEXT = 50;
constexpr int LCSAPI_CELLINFO_SIZE = 60;
constexpr int LCSAPI_SETID_SIZE = 20;
constexpr int LCSAPI_REFPOS_SIZE = 32;
constexpr int LCSAPI_CAPABILITIES_SIZE = 7;
constexpr int LCSAPI_FACTTEST_SIZE = 168;
constexpr int LCSAPI_REFTIME_SIZE = 8;

struct LcsApiVersion {
    uint16_t major;
    uint16_t minor;
    uint32_t build;
};
constexpr LcsApiVersion LCSAPI_SERVER_VERSION = {1, 2, 772};
void LcsApiVersionWrite(const LcsApiVersion& version, uint8_t out[LCSAPI_VERSION_SIZE]);
LcsApiVersion LcsApiVersionRead(const uint8_t in[LCSAPI_VERSION_SIZE]);

// The position report built from a fix status record.
void LcsApiLocationWrite(const TpPe_FixStatus& fix, uint8_t out[LCSAPI_LOCATION_SIZE]);

// The notification/verification request built from the SUPL client's notification record.
void LcsApiNotificationWrite(
    const TpSuplNotification& notification, uint8_t out[LCSAPI_NOTIFICATION_SIZE]);

struct LcsApiCellInfo {
    uint32_t networkType; // 1 GSM, 2 WCDMA
    uint8_t flags;        // WCDMA: bit 0 frequency information, bit 1 primary scrambling code
    uint16_t mcc;
    uint16_t mnc;
    uint16_t lac;          // GSM
    uint16_t cellId;       // GSM
    uint32_t cellIdentity; // WCDMA: the two 16-bit halves at offset 12 as one value
    uint32_t status;
};
LcsApiCellInfo LcsApiCellInfoRead(const uint8_t in[LCSAPI_CELLINFO_SIZE]);

struct LcsApiSetId {
    uint32_t type; // 0 MSISDN, 1 MDN, 2 MIN, 3 IMSI, 4 IPv4, 5 IPv6
    uint8_t bytes[16];
};
LcsApiSetId LcsApiSetIdRead(const uint8_t in[LCSAPI_SETID_SIZE]);

struct LcsApiRefPos {
    uint8_t flags; // bit 0 altitude present, bit 1 uncertainty present
    double latitude;
    double longitude;
    int16_t altitude;
    uint16_t uncertainty;
};
LcsApiRefPos LcsApiRefPosRead(const uint8_t in[LCSAPI_REFPOS_SIZE]);

struct LcsApiCapabilities {
    uint8_t setAssisted;
    uint8_t setBased;
    uint8_t autonomous;
    uint8_t enhancedCellId;
};
LcsApiCapabilities LcsApiCapabilitiesRead(const uint8_t in[LCSAPI_CAPABILITIES_SIZE]);

// The factory-test result as carried on the socket, field by field in the band report's order.
struct LcsApiFactTest {
    uint32_t itemState;
    int32_t satellite;
    int32_t measured;
    int32_t averaged;
    double firstPower, averagePower, firstCn0, averageCn0, reference;
    int32_t frequencyValid;
    double frequencyOffset, frequencyUncertainty;
    int32_t bitErrorValid;
    uint32_t bitErrors, bits;
    uint32_t cntinStatus;
    int32_t cntinOk;
    double cntinOffset;
    int16_t status16;
    double statusDouble;
    uint8_t status8;
    uint32_t lostCount;
    int16_t cwValue16;
    uint32_t cwValues[4];
    double cwDouble;
};
void LcsApiFactTestWrite(const LcsApiFactTest& result, uint8_t out[LCSAPI_FACTTEST_SIZE]);

// Little-endian field helpers shared by the writers and the tests' client.
void LcsApiPut16(uint8_t* at, uint16_t value);
void LcsApiPut32(uint8_t* at, uint32_t value);
void LcsApiPut64(uint8_t* at, uint64_t value);
void LcsApiPutDouble(uint8_t* at, double value);
uint16_t LcsApiGet16(const uint8_t* at);
uint32_t LcsApiGet32(const uint8_t* at);
uint64_t LcsApiGet64(const uint8_t* at);
double LcsApiGetDouble(const uint8_t* at);

#endif
