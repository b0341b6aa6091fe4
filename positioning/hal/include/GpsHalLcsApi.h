// The LCS socket server: the job's request manager through which the platform's GPS HAL asks
// for fixes and hands over SUPL settings, cells, reference position and time. It owns the LCS
// socket (one client at a time), turns fix requests into job requests whose listeners send the
// position, NMEA, status and release events back, and offers the SUPL, location-server and
// control-plane parts the outbound questions to the client.
#ifndef TPHAL_GPSHALLCSAPI_H
#define TPHAL_GPSHALLCSAPI_H

#include <cstdint>

#include "GpsHalLcsApiProto.h"
#include "GpsHalReactor.h"
#include "GpsHalJobRecords.h"
#include "tpsupl_api.h"

class TpEngine;
struct GpsHalConfig;
struct TpPe_FixStatus;

constexpr int LCSAPI_PENDING_ENTRIES = 100;
constexpr int LCSAPI_RX_BUFFER = 4096;
constexpr uint32_t LCSAPI_PENDING_MAX_AGE_MS = 300000;
constexpr uint32_t LCSAPI_REFERENCE_MAX_AGE_MS = 600000;
constexpr int LCSAPI_CLIENT_STALL_MS = 50; // how long a write waits for a full client socket
// The one client slot is kept only by a client that takes part (protocol time): one with no
// whole message this long after it connected, or whose socket has stayed full this long, loses
// it. The server looks at its client every LCSAPI_CLIENT_WATCH_MS while either can happen, so
// the slot is free at most one look after the bound.
constexpr uint32_t LCSAPI_CLIENT_SILENT_MS = 10000;
constexpr uint32_t LCSAPI_CLIENT_UNREAD_MS = 10000;
constexpr uint32_t LCSAPI_CLIENT_WATCH_MS = 1000;

// Answer callback of a pending question: (platform object, answer, callback data).
typedef void (*GpsHalLcsApiAnswer)(GpsHalConfig* platform, int32_t answer, void* data);

// The parts of the daemon this server hands work to that live in other adapters (SUPL adapter,
// location-server adapter, sensor adapter, re-aiding controller). Each entry may be absent; an
// absent entry means that part is not in the build and the step is skipped.
struct GpsHalLcsApiPeers {
    TpSuplSession* (*suplSession)(); // the SUPL client instance, none when not created
    bool (*suplSessionRunning)();
    void (*suplEnable)(GpsHalConfig* platform, bool on);
    void (*suplCancel)(GpsHalConfig* platform);
    void (*suplNetworkInitiated)(GpsHalConfig* platform, const uint8_t* message, int length);
    // A serving cell (none: no cell to be had) for whichever adapter waits for one.
    void (*suplLocationId)(GpsHalConfig* platform, const TpSuplLocationId* id);
    void (*lbsLocationId)(GpsHalConfig* platform, const TpSuplLocationId* id);
    void (*lbsSync)(GpsHalConfig* platform);
    void (*lbsMode)(GpsHalConfig* platform, uint8_t mode);
    void (*lbsWifiList)(GpsHalConfig* platform, const char* text);
    void (*lbsSessionStart)(GpsHalConfig* platform);
    void (*lbsSessionStop)(GpsHalConfig* platform);
    void (*sensorAiding)(GpsHalConfig* platform, bool on);
    void (*sensorSessionStart)(GpsHalConfig* platform);
    void (*sensorSessionStop)(GpsHalConfig* platform);
    void (*sensorFix)(GpsHalConfig* platform, const TpPe_FixStatus* fix);
    void (*aidingInit)(GpsHalConfig* platform);
    void (*aidingStart)(GpsHalConfig* platform);
    void (*aidingStop)(GpsHalConfig* platform);
    // Converts the engine's factory-test report into the socket's result; false: nothing to send.
    bool (*factTestResult)(const void* report, LcsApiFactTest* result);
};
void GpsHalLcsApiSetPeers(const GpsHalLcsApiPeers* peers); // none: all absent

// SUPL settings the SUPL request handlers keep for the SUPL adapter and transport (host, port,
// certificate path and interface name live in the platform object's own fields).
struct GpsHalLcsSuplSettings {
    int32_t tlsEnabled;
    int32_t capabilities[11];
    TpSuplSetId setId;
    TpSuplLocationId locationId;
};
const GpsHalLcsSuplSettings* GpsHalLcsApiSuplSettings();
// The same settings to change (the SUPL transport's home server address replaces the SET
// identity).
GpsHalLcsSuplSettings* GpsHalLcsApiSuplStore();

// Module entries for the job.
[[nodiscard]] int GpsHalLcsApiStart(
    GpsHalConfig* platform); // 0, or -1 when the socket could not be set up
void GpsHalLcsApiStop(GpsHalConfig* platform);
void GpsHalLcsApiDispatch(GpsHalConfig* platform, TpEngine* engine, const GpsHalEvent* event);
// The hal key chain's LCS keys (lcsApiSockName, posAccOverride, ignoreBadPQY): 1 when taken.
[[nodiscard]] int GpsHalLcsApiConfigKey(GpsHalConfig* platform, const char* key, const char* value);
// The adapter descriptor of the job (adapter 3).
const TpctAdapter* GpsHalLcsApiAdapter();

// Outbound operations.
void GpsHalLcsApi_request_setid(GpsHalConfig* platform, int32_t type);
void GpsHalLcsApi_request_connection(
    GpsHalConfig* platform, GpsHalLcsApiAnswer callback, void* data);
void GpsHalLcsApi_supl_session_ended(GpsHalConfig* platform);
void GpsHalLcsApi_send_reqcellid(GpsHalConfig* platform);
void GpsHalLcsApi_send_reqnotifverif(GpsHalConfig* platform, const TpSuplNotification* notification,
    GpsHalLcsApiAnswer callback, void* data);

// GPS status of the platform (1 started, 2 stopped), as the platform's start/stop handlers run it.
void lcsapi_ongpsstatus(GpsHalConfig* platform, int32_t value);

// Where the PQY status file lives (the phone's "/data/gps/pqyStatus.txt"); a test build points
// it into its scratch directory.
void GpsHalLcsApiSetPqyStatusPath(const char* path);
const char* GpsHalLcsApiPqyStatusPath();

// For inspection by tests and diagnostics.
int GpsHalLcsApiListenFd();
int GpsHalLcsApiClientFd();
int GpsHalLcsApiPendingInUse();

#endif
