// The AT control plane: the local socket on which the modem side drives positioning with the
// positioning AT commands. It frames the documents it sends as AT+CPOS pieces, assembles the
// +CPOSR results it receives, forwards registered unsolicited results (+CMTLR, +CRESET) to
// their handlers and holds the control-plane configuration keys.
#ifndef TPHAL_GPSHAL3GPPAT_H
#define TPHAL_GPSHAL3GPPAT_H

#include <cstdint>

#include "GpsHalJobRecords.h"
#include "GpsHalReactor.h"
#include "zjx/base/fd.h"

class TpEngine;
struct GpsHalConfig;
struct VornCPlane;

constexpr int GPSHAL_3GPPAT_BUFFER = 4056;
constexpr int GPSHAL_3GPPAT_GROW = 1014;
constexpr int GPSHAL_3GPPAT_PIECE = 1005;
// Received bytes held while a result or a document is incomplete; beyond this the modem's text
// is dropped (a document is bounded by the reader's limit as well).
constexpr int GPSHAL_3GPPAT_MAX_BUFFER = 65536 + 2 * GPSHAL_3GPPAT_GROW;
// How long a write waits for a modem that does not read before the text is dropped.
constexpr int GPSHAL_3GPPAT_STALL_MS = 200;
constexpr uint32_t GPSHAL_3GPPAT_EVENT_MASK = 0x60000;
constexpr uint32_t GPSHAL_EVT_CPLANE2 = 0x40000;

struct GpsHal3GPPATSender;
typedef int (*GpsHal3GPPATSendFn)(GpsHal3GPPATSender* sender, const char* text, int length);
struct GpsHal3GPPATSender {
    GpsHal3GPPATSendFn send;
    int32_t guardTimeSec;
    bool forceColdStart;
    VornCPlane* cplane;
};

typedef void (*GpsHal3GPPATFwdCb)(GpsHal3GPPATSender* sender, const char* text, int length);
struct GpsHal3GPPATFwd {
    char* tag;
    int tagLength;
    char* terminator;
    int terminatorLength;
    GpsHal3GPPATFwdCb callback;
    GpsHal3GPPATFwd* next;
};

struct GpsHal3GPPAT {
    GpsHalConfig* context;
    zjx::unique_fd listenFd; // the control-plane socket
    zjx::unique_fd connFd;   // the modem's connection
    GpsHal3GPPATSender* sender;
    char* buffer;
    int capacity;
    int length;
    GpsHal3GPPATFwd* registry;
    bool hasRegistry;
    int pendingCposr;
    bool enhancedAssisted;
    bool TISEnabled;
    bool TISWarmStandby;
    int32_t guardTimeSec;
    bool forceColdStart;
    bool stalled;    // the last write found the modem not reading
    bool discarding; // an oversized text is being dropped up to its end
    TpEngine* engine;
    int32_t mtlrHandleId;
    char socketPath[108];
};

void* GpsHal3GPPATCreate();
void GpsHal3GPPATDestroy(void* adapter, TpEngine* engine);
void GpsHal3GPPATConfigKey(void* adapter, const char* key, const char* value);
void GpsHal3GPPATStart(void* adapter, TpEngine* engine);
void GpsHal3GPPATOnEvent(void* adapter, TpEngine* engine, const GpsHalEvent* event);
[[nodiscard]] int GpsHal3GPPATRegFwd(
    GpsHal3GPPAT* adapter, const char* tag, const char* terminator, GpsHal3GPPATFwdCb callback);
// The adapter descriptor of the job (platform adapter 0).
const TpctAdapter* GpsHal3GPPATAdapter();
// The one adapter (for the eCID code and for inspection).
GpsHal3GPPAT* GpsHal3GPPATGet();

[[nodiscard]] int at_3gpp_send(GpsHal3GPPATSender* sender, const char* text, int length);
[[nodiscard]] int VornGpsRilAtRecv(
    GpsHal3GPPATSender* sender, TpEngine* engine, const char* text, int length);

// Byte routines: positions, or -1 for none.
int at_3gpp_find_byte(const char* bytes, int length, char byte);
int at_3gpp_find_byte_back(const char* bytes, int end, char byte);
int at_3gpp_find_text(const char* bytes, const char* text, int length);
void at_3gpp_move_bytes(char* buffer, int from, int count, int to);

// The fixed answer for a missing fix or missing measurements (129 bytes).
extern const char GPSHAL_3GPPAT_ERROR_DOCUMENT[];

#endif
