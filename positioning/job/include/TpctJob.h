// The daemon's one job: built from the configuration text, it creates the position engine with
// the shell's callbacks, runs the event loop that feeds the engine and the job's adapters, and
// owns the eight request slots through which every part of the shell starts engine work.
#ifndef TPCT_TPCTJOB_H
#define TPCT_TPCTJOB_H

#include <cstdint>

#include "TpctTypes.h"

class TpEngine;
struct GpsHalConfig;
struct TpEngineCallbacks;

constexpr int TPCT_REQ_SLOTS = 8;
constexpr int TPCT_MAX_ADAPTERS = 8;
constexpr uint32_t TPCT_IDLE_WAKE_MS = 100;

// Job control records.
constexpr uint32_t TPCT_CTRL_STARTUP = 0x4000003;
constexpr uint32_t TPCT_CTRL_FEATURES = 0x4000004;
constexpr uint32_t TPCT_CTRL_FARSTART = 0x4000005;
constexpr uint32_t TPCT_CTRL_QUIT = 0x400000A;

// What the result listeners receive for the request kinds whose engine callback carries values.
struct TpctCntinResult {
    int32_t status;
    double offsetPpb;
    double uncertaintyPpb;
};
struct TpctSyncinData {
    uint32_t value1;
    uint32_t value2;
};
struct TpctSyncinStatus {
    int32_t status;
};
struct TpctSyncinPulse {
    int32_t kind;
    double time;
};
struct TpctGpsDataItem {
    uint32_t item;
    const void* value;
};

struct TpctJob {
    GpsHalConfig* platform;
    TpEngine* engine;
    TpctEngSettings settings;
    TpctReq slots[TPCT_REQ_SLOTS];
    uint16_t adapterCount;
    TpctAdapter adapters[TPCT_MAX_ADAPTERS];
    void* instances[TPCT_MAX_ADAPTERS];
    TpctJobStore* store; // the batch request manager's instance
    uint32_t nextWakeMs;
    TpctStartup startup;
    uint32_t features[TPCT_FEATURE_WORDS];
    uint32_t farStart[TPCT_FARSTART_WORDS];
    TpctCntinListener cntinListener;
    // The control FIFO's frequency aiding: the age of the offset it gave (s) and the
    // uncertainty growth (ppb) it asked for.
    uint32_t freqOffsetAgeS;
    int32_t freqUncGrowthPpb;
    int32_t exitCode;
    uint8_t running;
    uint8_t stopping;
    uint8_t quitPending;
    uint8_t abort;
    uint8_t engineBusy;
    uint8_t nvOpen;
};

// Creates the engine for a job; GpsRun passes the engine's own factory.
typedef TpEngine* (*TpctEngineFactory)(const TpEngineCallbacks& callbacks);

// Builds the job from the configuration text, runs it and returns its exit code (2 when it
// cannot be built). overrides holds overrideCount key/value pairs (2 * count texts).
[[nodiscard]] int GpsRun(
    const char* configText, const char* jobName, int overrideCount, const char* const* overrides);
[[nodiscard]] int GpsRunWith(const char* configText, const char* jobName, int overrideCount,
    const char* const* overrides, TpctEngineFactory factory);

// The text of an exit code.
const char* TpctExitText(int32_t code);

[[nodiscard]] int TpctReqInit(TpctReq* req, int32_t type, const TpctEngSettings* settings);
TpctReq* TpctReqNew(int32_t type, TpEngine* engine);
[[nodiscard]] int TpctReqStart(TpEngine* engine, TpctReq* req);
void TpctReqStop(TpEngine* engine, TpctReq* req);
TpctReq* TpctReqFind(uint32_t ownerId, TpEngine* engine);
void TpctStopAll(TpEngine* engine);
[[nodiscard]] int TpctAbort(TpEngine* engine, uint32_t clearFlags);
void TpctQuit(TpEngine* engine);
[[nodiscard]] int TpctJobPost(TpEngine* engine, const GpsHalEvent* record);
void TpctSetCntinListener(TpEngine* engine, TpctCntinListener listener);
GpsHalConfig* TpctGetPlatform(TpEngine* engine);
bool TpctEngineIdle(TpEngine* engine);
// Whether any job request slot still holds an engine request.
bool TpctJobHasActiveRequest(TpEngine* engine);

// Hands the job's operations to the platform layer (its servers start job requests through
// them); GpsRun does it, a caller that builds the job itself does it first.
void TpctConnectPlatform();

// The one job record (for the engine callbacks and for inspection).
TpctJob* TpctGetJob();
// Routes one platform event as the job loop does.
void TpctDispatch(TpctJob* job, const GpsHalEvent* event);
// Hands an event to every adapter whose event mask shares a bit with its type, in creation order.
void TpctSendToAdapters(TpctJob* job, const GpsHalEvent* event);

// Logs to the job's platform object (500-byte line); nothing when the job has none.
void TpctLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The engine's state report as the job handles it (also the engine state callback).
void TpctOnEngineState(TpctJob* job, int32_t state);

#endif
