// The SUPL adapter: joins the SUPL client library to the daemon. It is platform adapter 4 of the
// job; the library reaches the daemon through the tpcb_supl_ callbacks bound here (memory, the
// session timer, the connection, the log, position, measurement and cell requests, and the
// assistance it received, which goes to the engine). Everything runs on the reactor thread.
#ifndef TPCT_TPARPSUPL_H
#define TPCT_TPARPSUPL_H

#include <cstdint>

#include "GpsHalJobRecords.h"
#include "GpsHalTimer.h"
#include "TpSuplApi.h"

class TpEngine;
struct GpsHalConfig;
struct GpsHalEvent;

constexpr int TPARP_SUPL_MEMORY = 52000;
constexpr int TPARP_SUPL_FIX_SLOTS = 5;
constexpr int TPARP_SUPL_HMAC_KEY = 128;
constexpr int TPARP_SUPL_RTI_CONFIG = 256;
constexpr uint32_t TPARP_SUPL_EVENT_MASK = 0x10400;
constexpr uint32_t TPARP_SUPL_TIMER_OWNER = 0x53550001;

struct TpArpSuplSlot {
    uint8_t inUse;
    TpctReq* req;
};

struct TpArpSupl {
    alignas(16) uint8_t memory[TPARP_SUPL_MEMORY];
    uint8_t memoryInUse;
    GpsHalConfig* platform;
    TpEngine* engine;
    uint8_t enable;
    uint8_t enhancedAssisted;
    uint8_t preferCoarseTime;
    uint8_t autoSlp;
    int32_t capMsa; // 0 not configured, 1 "true", 2 other text
    int32_t capMsb;
    int32_t capEcid;
    char hmacKey[TPARP_SUPL_HMAC_KEY + 1];
    TpArpSuplSlot timer;
    TpArpSuplSlot fix[TPARP_SUPL_FIX_SLOTS];
    TpSuplQoP lastQop;
    uint8_t qopPresent;
    uint8_t networkInitiated;
    uint32_t asstNeed; // the engine's assistance request kept for a SET-initiated session
    uint32_t asstAccuracyM;
    uint8_t siPending;
    int32_t posMethod;
    TpSuplSession* session;
    int32_t aidCount;
    int32_t maxAidTries;
    TpSuplPosInstruct lastSingleShot;
    char rtiConfig[TPARP_SUPL_RTI_CONFIG + 1];
    uint32_t userTimersMs[3];
    int32_t fixedMnc;
    int32_t fixedMcc;
    int32_t fixedLac;
    int32_t fixedCellId;
    GpsHalTimer connectionTimer; // "SUPL-connection"
    GpsHalTimer cellIdTimer;     // "SUPL-CID"
    char logLine[2000];
};

// Adapter entries.
void* TpArpSuplCreate();
void TpArpSuplConfigKey(void* instance, const char* key, const char* value);
void TpArpSuplStart(void* instance, TpEngine* engine);
void TpArpSuplEvents(void* instance, TpEngine* engine, const GpsHalEvent* event);
const TpctAdapter* TpArpSuplAdapter();

void TpArpSuplEnable(GpsHalConfig* platform, bool on);
void TpArpSuplCancel(GpsHalConfig* platform);
TpArpSupl* TpArpSuplGet();
// The session while the session memory is in use, else none.
TpSuplSession* TpArpSuplSession();
bool TpArpSuplSessionRunning();
// Writes a line to the SUPL log (the client's log, with the level's prefix).
void TpArpSuplLogText(int level, const char* text);

// Accuracy in metres of an uncertainty code K: 10 x (1.1^K - 1); the inverse, clamped to 0..127.
double TpArpSuplUncertaintyMetres(int code);
int TpArpSuplUncertaintyCode(double metres);
int TpArpSuplAltitudeCode(double metres);

// The SUPL message in a network-initiated push: the bytes after the restart marker or inside the
// modem's wrapper blocks. Returns the offset and length through the arguments; false when none.
bool TpArpSuplFindInitMessage(
    const uint8_t* bytes, int length, int* offset, int* messageLength, bool* restart);

// Real-time-integrity download (started by an engine assistance request with bit 5).
void TpArpSuplRtiStart(TpArpSupl* supl);
// The integrity text's key (rti-key: 32 hexadecimal digits; anything else leaves none).
void TpArpSuplRtiSetKey(const char* hex);
// rti-config split into host, port and path; false when it has no path.
bool TpArpSuplRtiSplit(
    const char* config, char* host, int hostSize, int* port, char* path, int pathSize);

#endif
