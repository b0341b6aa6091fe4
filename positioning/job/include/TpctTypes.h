// Records shared by the job, its configuration reader and its request managers: the request
// slot, the adapter descriptor, the job's engine-settings record and the batch job store.
#ifndef TPCT_TPCTTYPES_H
#define TPCT_TPCTTYPES_H

#include <cstdint>

#include "GpsHalJobRecords.h"
#include "GpsHalReactor.h"

struct GpsHalConfig;

// Copies only the request record (type to GSV rate).
void TpctReqCopyRecord(TpctReq* dest, const TpctReq* source);

constexpr int TPCT_REMAP_ENTRIES = 16;

// The tpl element's engine settings, applied by the settings callback at each engine start.
struct TpctEngSettings {
    int32_t RfType;
    int32_t FrqPlan;
    uint32_t LogPriMask;
    uint32_t LogFacMask;
    int32_t RfAtt;
    uint8_t PadNum;
    uint8_t ppsEnable;
    int32_t ppsOffsetMs;
    int32_t ppsWidthNs;
    uint32_t nvWritePeriodMs;
    int32_t cntinOffsetPpb;
    uint8_t burstOn;
    uint8_t burst1;
    uint8_t burst2;
    char configParameters[51];
    int32_t DynMode;
    uint8_t pqyCbeeQaTest;
    uint32_t psf;
    int16_t PeriodicTimeOutSec;
    uint32_t wait4UserTimeoutMs;
    uint32_t warmStandby1Ms;
    uint32_t warmStandby2Ms;
    int32_t remapIn[TPCT_REMAP_ENTRIES];
    int32_t remapOut[TPCT_REMAP_ENTRIES];
    int remapCount;
};

void TpctEngSettingsDefaults(TpctEngSettings* settings);

// Startup (NV-data handling) record handed to the engine with the NV image, 32 bytes.
struct TpctStartup {
    uint32_t NvStorageToIgnore;
    uint32_t ignore2;
    int32_t rtcErrorMs;
    uint8_t posError;
    uint8_t reserved[3];
    int32_t posAgeSec;
    int32_t oscOffsetPpb;
    int32_t oscAgeSec;
    int32_t oscUncPpb;
};
static_assert(sizeof(TpctStartup) == 32, "startup record is 32 bytes");

constexpr int TPCT_FEATURE_WORDS = 10;
constexpr int TPCT_FARSTART_WORDS = 5;
constexpr uint32_t TPCT_NOT_SET = 2;

// Feature word numbers, in configuration order.
enum TpctFeature {
    TPCT_FEAT_LOW_POWER = 0,
    TPCT_FEAT_STITCHING,
    TPCT_FEAT_FALSE_ALARMS,
    TPCT_FEAT_HAHM_MODE,
    TPCT_FEAT_PROPAGATE1S,
    TPCT_FEAT_LOW_POWER_EXT,
    TPCT_FEAT_HIGHEST_ELEVATION,
    TPCT_FEAT_LOW_POWER_TEST_MODE,
    TPCT_FEAT_FLIGHT_MODE,
    TPCT_FEAT_PQY_UPDATE_CALIBRATION,
};

void TpctFarStartDefaults(uint32_t farStart[TPCT_FARSTART_WORDS]);

// One assistance entry of a task.
struct TpctAsst {
    int32_t kind; // 0 none, 1 GPS time, 2 position, 4 frequency
    uint32_t towMs;
    uint16_t week;
    double latitude, longitude, altitude, horAcc, verAcc;
    int32_t ageSec;
    int32_t freqOffsetPpb;
    uint16_t freqUncPpb;
    int32_t freqKind;
    uint32_t freqAgeSec;
};

constexpr int TPCT_MAX_TASKS = 10;
constexpr int TPCT_MAX_TASK_REQS = 10;
constexpr int TPCT_MAX_TASK_ASST = 5;

struct TpctTask {
    char name[64];
    int16_t repeat;
    int16_t iteration;
    uint8_t randomSleep;
    int16_t reqCount;
    int16_t reqIndex;
    TpctReq reqs[TPCT_MAX_TASK_REQS];
    TpctReq* started[TPCT_MAX_TASK_REQS];
    int16_t asstCount;
    int16_t asstIndex;
    TpctAsst asst[TPCT_MAX_TASK_ASST];
    TpctStartup startup;
    uint32_t features[TPCT_FEATURE_WORDS];
    uint32_t farStart[TPCT_FARSTART_WORDS];
};

// The batch request manager's context: the one configured job and its tasks.
struct TpctJobStore {
    char name[80];
    int16_t repeat;
    int16_t iteration;
    int32_t state;
    int16_t taskCount;
    int16_t taskIndex;
    uint8_t empty; // no job selected
    TpctTask tasks[TPCT_MAX_TASKS];
};

#endif
