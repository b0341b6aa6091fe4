// Timers, push, automatic retrieval, network and call events (eas_timers.cpp). The session
// timer is the HTTP queue's (eas_httpq.h), the network flag the dispatcher's (eas_dispatcher.h).
#pragma once

#include <zjx/base/export.h>

#include <stdint.h>

#include "eas_session_data.h"

#ifdef __cplusplus
extern "C" {
#endif

extern ZJX_EXPORT uint32_t ulHeartbeatTimerId;
extern ZJX_EXPORT uint32_t ulReqSendMailTimerId;
extern ZJX_EXPORT uint32_t ulRetrieveIntervalTimerId;
extern ZJX_EXPORT int32_t g_bFlightMode;
extern ZJX_EXPORT int32_t g_bCallActivated;

// A timer of the engine fired.
void ProcessEASTimeout(uint32_t timerId, int32_t size);
void ProcessEASSetAutoRetrieveTimer(void);
void ProcessEASUnSetAutoRetrieveTimer(void);
// 1 when a Ping may go out under these settings.
[[nodiscard]] int ProcessEASCheckPushSetting(const EASSettingData* setting);

// Period in ms of a retrieval interval code (1 5 min ... 9 24 h; anything else 0: off).
uint32_t ProcessEASGetRetrievalTime(int32_t nCode);
// 2 full service, 0 none.
[[nodiscard]] int32_t ProcessEASGetNetworkServiceStatus(void);
// The retrieval timer fired: mail (and calendar and contacts when switched on) syncs start.
void ProcessEASReqRetrieveByIntervalTimer(void);
// Push off with hourly retrieval; 1 when the settings were stored.
[[nodiscard]] int32_t ProcessEASPushOffandAutoRetrievalOn(void);
void ProcessEASReqSendMailSchedulerByTimer(void);
void ProcessEASOutboxSendHook(void);
void ProcessEASSendMailTimerHook(void);
void IsEnableRetrieveByInterval(void);

// Entry points of the application's native layer: network state (1 no service, 2 full
// service) and voice calls (6 started, 7 ended).
ZJX_EXPORT void EAS_ProcessNWSigChange(int32_t nState);
ZJX_EXPORT void EAS_ProcessCallEvent(int32_t nType);

#ifdef __cplusplus
}
#endif
