// Position documents of the AT control plane: the records the control-plane glue fills and
// reads (positions, measurement reports, assistance requests, position instructions and
// assistance elements), the builders of the three documents the daemon sends and the reader of
// the documents the network sends. Both directions share the shape kinds, uncertainty codes and
// coordinate encodings defined here; the XML itself is libxml2's.
#ifndef TPHAL_VORNGPSRIL_H
#define TPHAL_VORNGPSRIL_H

#include <cstddef>
#include <cstdint>

// Shape kinds of a position.
enum VornGpsRilShape : int32_t {
    VORN_GPS_RIL_positionInvalid = 0,
    VORN_GPS_RIL_ellipsoidPoint = 1,
    VORN_GPS_RIL_ellipsoidPointUncertCircle = 2,
    VORN_GPS_RIL_ellipsoidPointUncertEllipse = 3,
    VORN_GPS_RIL_ellipsoidPointAlt = 4,
    VORN_GPS_RIL_ellipsoidPointAltUncertEllipsoid = 5,
};

struct VornGpsRilPosition {
    int32_t shape;
    double latitude;  // degrees, north positive
    double longitude; // degrees, east positive
    uint32_t radius;  // kind 2
    int32_t altitude; // kinds 4 and 5, metres (negative is depth)
    uint32_t semiMajor;
    uint32_t semiMinor;
    uint16_t orientation; // degrees
    uint32_t altitudeUnc; // kind 5, metres
    uint8_t confidence;   // percent
    int32_t time;         // the location's time and its time of fix
};

constexpr int VORN_GPS_RIL_MAX_MEAS_SATS = 16;
struct VornGpsRilMeasSat {
    uint8_t satId;
    uint8_t cn0;
    int32_t doppler;
    uint16_t wholeChips;
    uint16_t fractChips;
    int32_t multipath; // 1 low, 2 medium, 3 high, other: not measured
    uint8_t psrRmsErr;
};
struct VornGpsRilMeasurement {
    int32_t kind;    // always 2
    int32_t refTime; // GPS time of week, ms
    int32_t count;
    VornGpsRilMeasSat sats[VORN_GPS_RIL_MAX_MEAS_SATS];
};

// Assistance request flags.
enum : uint32_t {
    VORN_GPS_RIL_REQ_REF_TIME = 0x02,
    VORN_GPS_RIL_REQ_REF_LOC = 0x04,
    VORN_GPS_RIL_REQ_NAV_MODEL = 0x08,
    VORN_GPS_RIL_REQ_ACQ = 0x10,
    VORN_GPS_RIL_REQ_ALM = 0x20,
};
constexpr int VORN_GPS_RIL_MAX_ADDL_SATS = 32;
struct VornGpsRilAssistReq {
    uint32_t assistanceFlag;
    uint8_t count;
    uint16_t gpsWeek;
    uint8_t gpsToe;
    uint8_t ttoeLimit;
    uint8_t satId[VORN_GPS_RIL_MAX_ADDL_SATS];
    uint8_t iode[VORN_GPS_RIL_MAX_ADDL_SATS];
};

// Position methods of an instruction.
enum : int32_t {
    VORN_GPS_RIL_METHOD_NONE = 0,
    VORN_GPS_RIL_METHOD_ABORT = 1,
    VORN_GPS_RIL_METHOD_UE_BASED = 3,
    VORN_GPS_RIL_METHOD_UE_ASSISTED = 4,
};
struct VornGpsRilPosInstruct {
    int32_t positionMethod;
    uint32_t accuracyMeter;
    int32_t timeoutSecond; // 0: periodic reporting
    int32_t timePeriodMs;  // held in seconds
};

// Assistance element data types.
enum : int32_t {
    VORN_GPS_RIL_ASST_NONE = 0,
    VORN_GPS_RIL_ASST_REF_TIME = 2,
    VORN_GPS_RIL_ASST_REF_LOC = 4,
    VORN_GPS_RIL_ASST_NAV_MODEL = 8,
    VORN_GPS_RIL_ASST_DGPS = 16,
    VORN_GPS_RIL_ASST_IONO = 32,
    VORN_GPS_RIL_ASST_UTC = 64,
    VORN_GPS_RIL_ASST_ALMANAC = 128,
    VORN_GPS_RIL_ASST_ACQ = 256,
    VORN_GPS_RIL_ASST_RTI = 512,
};

constexpr int VORN_GPS_RIL_MAX_TOW_SATS = 16;
struct VornGpsRilTowSat {
    uint8_t satId;
    uint16_t tlmWord;
    bool antiSpoof;
    bool alert;
    uint8_t tlmRes;
};
struct VornGpsRilRefTime {
    uint16_t gpsWeek;
    uint32_t gpsTow; // ms
    uint8_t count;
    VornGpsRilTowSat sats[VORN_GPS_RIL_MAX_TOW_SATS];
};

enum : uint32_t {
    VORN_GPS_RIL_LOC_ALT = 0x1,
    VORN_GPS_RIL_LOC_HOR_UNC = 0x2,
    VORN_GPS_RIL_LOC_ALT_UNC = 0x4,
};
struct VornGpsRilRefLocation {
    uint32_t flags;
    double latitude;
    double longitude;
    int16_t altitude;
    uint16_t horizontalUnc;
    uint16_t altitudeUnc;
};

struct VornGpsRilEphemeris {
    uint8_t l2_code, ura, sv_health;
    uint16_t iodc;
    uint8_t l2p_flag;
    uint32_t esr1, esr2, esr3;
    uint16_t esr4;
    int8_t tgd;
    uint16_t toc;
    int8_t af2;
    int16_t af1;
    int32_t af0;
    int16_t crs, delta_n;
    int32_t m0;
    int16_t cuc;
    uint32_t ecc;
    int16_t cus;
    uint32_t power_half;
    uint16_t toe;
    uint8_t fit_flag, aoda;
    int16_t cic;
    int32_t omega0;
    int16_t cis;
    int32_t i0;
    int16_t crc;
    int32_t omega, omega_dot;
    int16_t idot;
};
struct VornGpsRilNavModel {
    uint8_t satId;
    int32_t satStatus; // 1 "NS_NN-U", 4 "REVD", 0 otherwise
    VornGpsRilEphemeris eph;
};

constexpr int VORN_GPS_RIL_MAX_ALM_SATS = 16;
struct VornGpsRilAlmSat {
    uint8_t data_id;
    uint8_t sat_id;
    uint16_t alm_ecc;
    uint8_t alm_toa;
    int16_t alm_ksii;
    int16_t alm_omega_dot;
    uint8_t alm_sv_health;
    uint32_t alm_power_half;
    int32_t alm_omega0, alm_omega, alm_m0;
    int16_t alm_af0, alm_af1;
};
struct VornGpsRilAlmanac {
    uint8_t wna;
    uint8_t count;
    VornGpsRilAlmSat sats[VORN_GPS_RIL_MAX_ALM_SATS];
};

constexpr int VORN_GPS_RIL_MAX_ACQ_SATS = 20;
struct VornGpsRilAcqSat {
    bool dopplerExtra;
    bool azEl;
    uint8_t satId;
    int16_t dopl0;
    uint8_t dopl1;
    int32_t doplUncert;
    uint16_t codePh;
    uint8_t codePhInt;
    uint8_t gpsBitNo;
    int32_t srchW;
    uint8_t az;
    uint8_t elev;
};
struct VornGpsRilAcqAssist {
    uint32_t gpsTow; // ms
    uint8_t count;
    VornGpsRilAcqSat sats[VORN_GPS_RIL_MAX_ACQ_SATS];
};

struct VornGpsRilIono {
    int8_t alpha[4];
    int8_t beta[4];
};
struct VornGpsRilUtc {
    int32_t a1, a0;
    uint8_t tot, wnt;
    int8_t dtls;
    uint8_t wnlsf, dn;
    int8_t dtlsf;
};

struct VornGpsRilAssistElem {
    int32_t dataType;
    union {
        VornGpsRilRefTime refTime;
        VornGpsRilRefLocation refLocation;
        VornGpsRilNavModel navModel;
        VornGpsRilAlmanac almanac;
        VornGpsRilAcqAssist acqAssist;
        VornGpsRilIono iono;
        VornGpsRilUtc utc;
    };
};

struct VornGpsRilAssistList {
    int current;  // index of the element being filled
    int capacity; // of the pointer array (16 at start, doubled when full)
    int count;
    VornGpsRilAssistElem** elems;
};

// Message kinds.
enum : int32_t {
    VORN_GPS_RIL_MSG_NONE = 0,
    VORN_GPS_RIL_MSG_POS_INSTRUCT = 1,
    VORN_GPS_RIL_MSG_LOCATION = 2,
    VORN_GPS_RIL_MSG_ASSIST = 4,
};
struct VornGpsRilMessage {
    int32_t kind;
    VornGpsRilPosInstruct instruct;
    VornGpsRilPosition location;
    VornGpsRilAssistList assist; // owned; VornGpsRilMessageFree releases it
};

// Uncertainty codes (horizontal: r = 10 (1.1^K - 1); altitude: h = 45 (1.025^K - 1)).
uint8_t VornGpsRilHorizontalCode(double metres);
uint8_t VornGpsRilAltitudeCode(double metres);
double VornGpsRilHorizontalMetres(int32_t code);
double VornGpsRilAltitudeMetres(int32_t code);

// The largest document the reader accepts and the builders produce, in bytes.
constexpr int VORN_GPS_RIL_MAX_DOCUMENT = 65536;

// Builders: the document's text in buffer (cut to size - 1 and NUL-terminated); the full length
// when below size, else size (the caller retries with a larger buffer); -1 when the document
// cannot be created (also for a position of no or an unknown shape).
[[nodiscard]] int VornGpsRilBuildLocation(
    char* buffer, int size, const VornGpsRilPosition& position);
[[nodiscard]] int VornGpsRilBuildMeasurement(
    char* buffer, int size, const VornGpsRilMeasurement& measurement);
[[nodiscard]] int VornGpsRilBuildAssistReq(
    char* buffer, int size, const VornGpsRilAssistReq& request);

// Decodes one document (length < 0: NUL-terminated text) into a zeroed message; 0, or -1 when
// the text is no position document (reasons on standard error). Free the message afterwards,
// whatever the result.
[[nodiscard]] int VornGpsRilDecode(VornGpsRilMessage* message, const char* text, int length);
void VornGpsRilMessageFree(VornGpsRilMessage* message);

#endif
