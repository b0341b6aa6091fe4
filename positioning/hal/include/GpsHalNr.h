// Network-request status: follows one location session of the platform's client (protocol,
// origin, assistance received, fix result, step times, final error) and, when the session is
// over, writes one "$PTPOR,NET" summary sentence to the sink given at initialisation.
#ifndef TPHAL_GPSHALNR_H
#define TPHAL_GPSHALNR_H

#include <cstdint>

struct GpsHalConfig;

// Event bits reported with GpsHalNrProtocol.
enum : uint32_t {
    GPSHAL_NR_SUCCESS = 0x1,
    GPSHAL_NR_SINGLE_FIX = 0x2,
    GPSHAL_NR_PERIODIC_FIX = 0x4,
    GPSHAL_NR_CP_PROTOCOL1 = 0x10,
    GPSHAL_NR_CP_PROTOCOL2 = 0x20,
    GPSHAL_NR_SUPL = 0x40,
    GPSHAL_NR_VALID_FIX = 0x80,
    GPSHAL_NR_ASST_OTHER1 = 0x100,
    GPSHAL_NR_ASST_OTHER2 = 0x800,
    GPSHAL_NR_REF_LOCATION = 0x1000,
    GPSHAL_NR_REF_TIME = 0x2000,
    GPSHAL_NR_NAV_MODEL = 0x4000,
    GPSHAL_NR_ACQ_ASST = 0x8000,
    GPSHAL_NR_ALM_IONO_UTC = 0x10000,
    GPSHAL_NR_FAILURE = 0x20000,
    GPSHAL_NR_FIX_FAILED = 0x40000,
    GPSHAL_NR_SESSION_END = 0x80000,
    GPSHAL_NR_RESET = 0x2000000,
    GPSHAL_NR_CP_PROTOCOL3 = 0x4000000,
    GPSHAL_NR_LOCATION_SERVER = 0x8000000,
    GPSHAL_NR_SUPL_END_POSITION = 0x10000000,
};

// Where the summary sentence goes (platform object, sentence, its length).
typedef void (*GpsHalNrOutput)(GpsHalConfig* platform, const char* sentence, int length);

constexpr int GPSHAL_NR_SENTENCE_SIZE = 80;

void GpsHalNrInit(GpsHalConfig* platform, GpsHalNrOutput output, int clear);
void GpsHalNrReset();
void GpsHalNrStart(int clear);
void GpsHalNrProtocol(uint32_t bits, int32_t code);
void GpsHalNrEndSession(uint32_t bitsToClear, int32_t code);
void GpsHalNrFixStart(uint32_t bits);
void GpsHalNrFixEnd(uint32_t bits);
void GpsHalNrSetAidSource(int32_t kind);
int32_t GpsHalNrGetAidSource();
void GpsHalNrSetFixOrigin(uint32_t origin);
uint32_t GpsHalNrGetFixOrigin();
// Appends "*HH\r\n" after the sentence in buffer; 5, or 0 (nothing written) when the buffer
// length is 4 or less or fewer than 6 bytes remain after the sentence.
int GpsHalNrChecksum(char* buffer, int length);
// Current event bits (for the reporters' own checks).
uint32_t GpsHalNrGetFlags();

#endif
