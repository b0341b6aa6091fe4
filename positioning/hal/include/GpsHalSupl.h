// The SUPL transport: carries the SUPL client's messages between the daemon and its SUPL server
// over TCP or TLS. It chooses the server (configured, or the home server address built from the
// IMSI), resolves it on the resolver thread with a process-wide cache, connects without blocking,
// runs the TLS handshake with the certificate checks, reads and writes on the reactor and posts
// what happens to the SUPL adapter as SUPL events (platform event 0x10000).
#ifndef TPHAL_GPSHALSUPL_H
#define TPHAL_GPSHALSUPL_H

#include <cstddef>
#include <cstdint>

#include "GpsHalTimer.h"
#include "tpsupl_api.h"

struct GpsHalConfig;
struct GpsHalSuplConn;

// SUPL event kinds.
enum GpsHalSuplEventKind : uint32_t {
    GPSHAL_SUPL_EV_CONNECTED = 0, // result 1 connected, 0 failed
    GPSHAL_SUPL_EV_DISCONNECTED = 1,
    GPSHAL_SUPL_EV_NETWORK_INITIATED = 2,
    GPSHAL_SUPL_EV_DATA = 3,
    GPSHAL_SUPL_EV_LOCATION_ID = 4, // data: a TpSuplLocationId, or none
    GPSHAL_SUPL_EV_VERIFY_ACCEPTED = 5,
    GPSHAL_SUPL_EV_VERIFY_REFUSED = 6,
    GPSHAL_SUPL_EV_ASSISTANCE = 7, // need word and wanted accuracy of the engine
};

// The SUPL event record (posted with length 5176).
struct GpsHalSuplEvent {
    uint32_t kind;
    uint32_t result;
    TpSuplSession* session;
    const uint8_t* data;
    uint16_t length;
    uint32_t need;      // kind 7
    uint32_t accuracyM; // kind 7
    uint8_t rest[GPSHAL_SUPL_EVENT_SIZE - 40];
};
static_assert(sizeof(GpsHalSuplEvent) == GPSHAL_SUPL_EVENT_SIZE, "the SUPL event record");

constexpr int GPSHAL_SUPL_HOST_SIZE = 128;
constexpr int GPSHAL_SUPL_RX_SIZE = 5000;
constexpr uint16_t GPSHAL_SUPL_DEFAULT_PORT = 7275;
constexpr uint32_t GPSHAL_SUPL_DNS_MAX_AGE_MS = 600000;

// Connection states and events.
enum : int32_t {
    GPSHAL_SUPL_STATE_NO_CONNECTED = 0,
    GPSHAL_SUPL_STATE_CONNECTED = 1,
    GPSHAL_SUPL_STATE_RESOLVING = 2,
    GPSHAL_SUPL_STATE_CONNECTING = 3,
    GPSHAL_SUPL_STATE_TLS = 4,
};
enum : int32_t {
    GPSHAL_SUPL_STATUS_START = 0,
    GPSHAL_SUPL_STATUS_DATA_CONN_FAILED = 1,
    GPSHAL_SUPL_STATUS_DATA_CONN_CLOSED = 2,
    GPSHAL_SUPL_STATUS_RESOLVED = 3,
    GPSHAL_SUPL_STATUS_RESOLVE_FAILED = 4,
    GPSHAL_SUPL_STATUS_TCP_CONNECTED = 5,
    GPSHAL_SUPL_STATUS_TLS_DONE = 6,
};

// What the transport needs of the SUPL adapter; bound by the adapter at its start. Any entry may
// be absent.
struct GpsHalSuplTransportOps {
    // Stops the connection timer and aborts the session (the connection failed for good).
    void (*abortSession)(GpsHalConfig* platform, TpSuplSession* session);
    // The server changed after a certificate mismatch: the new host is the SUPL INIT key.
    void (*serverKey)(TpSuplSession* session, const char* host);
    bool (*autoSlp)();           // arp-supl-auto-slp
    bool (*hmacKeyConfigured)(); // arp-supl-hmac-key set
    // The fixed cell (MCC, MNC, LAC, cell id); false when none is configured.
    bool (*fixedCell)(int32_t* mcc, int32_t* mnc, int32_t* lac, int32_t* cellId);
    TpSuplSession* (*currentSession)();
};
void GpsHalSuplSetTransportOps(const GpsHalSuplTransportOps* ops); // none: all absent

void GpsHalSuplInitConnection(GpsHalConfig* platform, GpsHalSuplConn* conn);
void GpsHalSuplSetServer(GpsHalConfig* platform, TpSuplSession* session);
// The host the session's server is known by (key of the SUPL INIT hash); none without a record.
const char* GpsHalSuplGetServerInfo(GpsHalConfig* platform, TpSuplSession* session);
void GpsHalSuplRequestConnection(
    GpsHalConfig* platform, TpSuplSession* session, const void* address);
void GpsHalSuplWrite(
    GpsHalConfig* platform, TpSuplSession* session, const uint8_t* bytes, int length);
void GpsHalSuplClose(GpsHalConfig* platform, TpSuplSession* session);
// The session is over: its record is freed, and a link still open is closed.
void GpsHalSuplReleaseSession(GpsHalConfig* platform, TpSuplSession* session);
// After a data event is consumed: reads what the TLS layer still holds (no readable event comes
// for it).
void GpsHalSuplReadPending(GpsHalConfig* platform, TpSuplSession* session);
void GpsHalSuplGetCapabilities(GpsHalConfig* platform, int32_t capabilities[11]);
void GpsHalSuplGetSetId(GpsHalConfig* platform, TpSuplSetId* id);
void GpsHalSuplGetLocationId(GpsHalConfig* platform);
void GpsHalSuplForwardNotification(
    GpsHalConfig* platform, TpSuplSession* session, const TpSuplNotification* notification);
// A serving cell from the platform's client (none: no cell) for the waiting session.
void GpsHalSuplDeliverLocationId(GpsHalConfig* platform, const TpSuplLocationId* id);
// A network-initiated message from the platform's client.
void GpsHalSuplPostNetworkInitiated(GpsHalConfig* platform, const uint8_t* message, int length);

// The home server name of an IMSI SET identity ("h-slp.mncNNN.mccNNN.pub.3gppnetwork.org"); a
// SET identity of another type is first replaced by the IMSI 001 01.
void GpsHalSuplHomeSlpName(TpSuplSetId* id, char* host, size_t size);
void GpsHalSuplAutoSlp(GpsHalConfig* platform, GpsHalSuplConn* conn);

// Forgets the cached server address (tests; a certificate mismatch does it too).
void GpsHalSuplDnsCacheInvalidate();

#endif
