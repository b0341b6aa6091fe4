// Timers, push, automatic retrieval, network and call events (eas_timers.cpp). The timer ids
// and flags themselves are declared with the dispatcher's hooks (eas_engine_hooks.h).
#pragma once

#include <zjx/base/export.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Period in ms of a retrieval interval code (1 5 min ... 9 24 h; anything else 0: off).
uint32_t ProcessEASGetRetrievalTime(int32_t nCode);
// 2 full service, 0 none.
int32_t ProcessEASGetNetworkServiceStatus(void);
// The retrieval timer fired: mail (and calendar and contacts when switched on) syncs start.
void ProcessEASReqRetrieveByIntervalTimer(void);
// Push off with hourly retrieval; 1 when the settings were stored.
int32_t ProcessEASPushOffandAutoRetrievalOn(void);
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
