// The control-plane glue: turns the network's position instructions and assistance elements
// into job requests and engine assistance, and the engine's position, measurement and
// assistance-need reports into the records the AT control plane sends back as documents.
#ifndef TPHAL_VORNCPLANE_H
#define TPHAL_VORNCPLANE_H

#include <cstdint>

#include "VornGpsRil.h"

class TpEngine;
struct GpsHalConfig;
struct GpsHal3GPPATSender;
struct TpctReq;

struct VornCPlane;
typedef void (*VornCPlaneOnPos)(VornCPlane* instance, GpsHalConfig* context,
    GpsHal3GPPATSender* sender, const VornGpsRilPosition* position);
typedef void (*VornCPlaneOnMeas)(VornCPlane* instance, GpsHalConfig* context,
    GpsHal3GPPATSender* sender, const VornGpsRilMeasurement* measurement);
typedef void (*VornCPlaneOnReqAsst)(VornCPlane* instance, GpsHalConfig* context,
    GpsHal3GPPATSender* sender, const VornGpsRilAssistReq* request);

struct VornCPlaneCallbacks {
    VornCPlaneOnReqAsst onreqasst;
    VornCPlaneOnPos onpos;
    VornCPlaneOnMeas onmeas;
};

// Owner identifiers of the glue's own job requests.
constexpr uint32_t VORN_CP_KEEPALIVE_OWNER = 0x87AECCFE;
constexpr uint32_t VORN_CP_WARM_STANDBY_OWNER = 0x87AECDFE;
constexpr uint32_t VORN_CP_KEEPALIVE_TIMER_OWNER = 0x9AE4DE12;
constexpr uint32_t VORN_CP_KEEPALIVE_MS = 20000;

// Creation flags.
constexpr uint32_t VORN_CP_ENHANCED_ASSISTED = 0x1;
constexpr uint32_t VORN_CP_TIS_ENABLED = 0x2;
constexpr uint32_t VORN_CP_TIS_WARM_STANDBY = 0x4;

struct VornCPlane {
    bool enhancedAssisted;
    int32_t positionMethod;
    TpctReq* current;
    VornCPlaneCallbacks callbacks;
    GpsHal3GPPATSender* sender;
    GpsHalConfig* context; // where the glue logs (null: the default platform)
    bool TISEnabled;
    bool TISWarmStandby;
};

VornCPlane* VornCPlaneCreate(const VornCPlaneCallbacks& callbacks, GpsHal3GPPATSender* sender,
    uint32_t flags, GpsHalConfig* context);
void VornCPlaneDestroy(VornCPlane* instance);
void VornCPlaneSetAssistance(
    VornCPlane* instance, TpEngine* engine, const VornGpsRilAssistElem* element);
[[nodiscard]] int VornCPlaneFixRequest(
    VornCPlane* instance, TpEngine* engine, const VornGpsRilPosInstruct* instruct);
void VornCPlaneKeepAliveStop(TpEngine* engine);

// Job request callbacks (the job calls them with the slot and the engine's record).
void VornCPOnReqAsst(TpctReq* req, const void* need);    // a TpPeRqdAsst
void VornCPOnPosition_cb(TpctReq* req, const void* fix); // a TpPe_FixStatus
void VornCPOnMeas_cb(TpctReq* req, const void* report);  // a measurement report
void VornCPOnStop_cb(TpctReq* req);
void vorn_cp_reqperiodic_destroy(TpctReq* req, const void* unused);

// The measurement report's second half: the record built from the engine's report goes to the
// network, then the keep-alive and warm-standby rules run.
void VornCPlaneReportMeasurement(TpEngine* engine, const VornGpsRilMeasurement& measurement);

#endif
