// The job's request slot and adapter descriptor as the platform layer sees them: the records
// through which the platform's servers (the LCS socket) start and follow job requests, and
// GpsHalJobOps, the job operations they call. The job above fills the records and installs its
// operations (GpsHalSetJobOps); this layer never calls the job directly.
#ifndef TPHAL_GPSHALJOBRECORDS_H
#define TPHAL_GPSHALJOBRECORDS_H

#include <cstdint>

#include "GpsHalReactor.h"

struct TpAsstEph;
struct TpAsstPos;
struct TpAsstTime;

class TpEngine;
class TpRequest;
struct TpctReq;
struct GpsHalConfig;

// Job request types.
enum TpctReqType : int32_t {
    TPCT_REQ_NONE = 0,
    TPCT_REQ_POS_PERIODIC = 1,
    TPCT_REQ_POS_SINGLE = 2,
    TPCT_REQ_MEAS_SINGLE = 3,
    TPCT_REQ_MEAS_PERIODIC = 4,
    TPCT_REQ_COLLECT_EPH = 5,
    TPCT_REQ_CNTIN = 6,
    TPCT_REQ_SYNCIN = 7,
    TPCT_REQ_TIMER = 8,
    TPCT_REQ_FACTORY_TEST = 9,
    TPCT_REQ_RQD_ASST = 10,
    TPCT_REQ_GPS_DATA = 11,
    TPCT_REQ_BENCH = 12,
    TPCT_REQ_FREQ_SCAN = 13,
};

// Listeners a request's owner may set; each gets the slot's record back.
typedef void (*TpctResultListener)(TpctReq* req, const void* result);
typedef void (*TpctStatusListener)(TpctReq* req, int32_t status);
typedef void (*TpctReleaseListener)(TpctReq* req);
typedef void (*TpctNmeaListener)(TpctReq* req, const char* text, uint16_t length);
typedef void (*TpctCntinListener)(
    GpsHalConfig* platform, int32_t status, double offsetPpb, double uncertaintyPpb);

struct TpctReq {
    // The request record that callers fill.
    int32_t type;
    int32_t words[9]; // type-specific, numbered 1..9 (index 0..8)
    int32_t timeout;
    int16_t gsvRate;
    // The job's part of the slot.
    TpctResultListener result1;
    TpctResultListener result2;
    TpctResultListener result3;
    TpctStatusListener status;
    TpctReleaseListener release;
    TpctNmeaListener nmea;
    uint32_t ownerId;
    TpEngine* engine;
    TpRequest* request; // not null: the slot is in use
    uint8_t stopping;
};

// Adapter descriptor of the job: any operation may be absent.
struct TpctAdapter {
    void* (*Create)();
    void (*Destroy)(void* instance, TpEngine* engine);
    void (*ConfigKey)(void* instance, const char* key, const char* value);
    void (*Start)(void* instance, TpEngine* engine);
    uint32_t eventMask;
    void (*OnEvent)(void* instance, TpEngine* engine, const GpsHalEvent* event);
};

// The job operations the platform layer uses; an absent entry makes the call do nothing
// (a null slot, a failure result).
struct GpsHalJobOps {
    TpctReq* (*reqNew)(int32_t type, TpEngine* engine);
    int (*reqStart)(TpEngine* engine, TpctReq* req);
    void (*reqStop)(TpEngine* engine, TpctReq* req);
    TpctReq* (*reqFind)(uint32_t ownerId, TpEngine* engine);
    void (*stopAll)(TpEngine* engine);
    int (*postStartupIgnore)(
        TpEngine* engine, uint32_t ignore, int32_t rtcErrorMs, uint8_t posError, int32_t posAgeSec);
    int (*setAsstPos)(TpEngine* engine, const TpAsstPos* position);
    int (*setAsstTimeAcc)(TpEngine* engine, const TpAsstTime* time, uint32_t accuracyMs);
    int (*enablePowerSave)(TpEngine* engine, int32_t value);
    GpsHalConfig* (*platformOf)(TpEngine* engine);
    int (*forceReadPqy)(TpEngine* engine); // the engine reads its PQY file again
    int (*setAsstEph)(TpEngine* engine, const TpAsstEph* eph);
};
void GpsHalSetJobOps(const GpsHalJobOps* ops); // none: all absent
const GpsHalJobOps& GpsHalJob();

#endif
