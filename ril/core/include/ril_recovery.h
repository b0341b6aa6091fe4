// Radio state and recovery of the modem link: the state the daemon reads, radio power
// (request 23), channels that close or stop answering, modem reset requests, the resource
// clean-up request and the start-up watchdog that ends a process whose start-up hangs.
#ifndef ZJX_RIL_RIL_RECOVERY_H
#define ZJX_RIL_RIL_RECOVERY_H

#include <pthread.h>
#include <stddef.h>
#include <telephony/ril.h>

#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// This system's request to the framework to restart the radio daemon.
#define RIL_UNSOL_ZJX_RESTART_RILD 1051

// Reset causes.
#define RIL_RESET_CAUSE_AT_TIMEOUT 1
#define RIL_RESET_CAUSE_CP_CRASH 2
#define RIL_RESET_CAUSE_CP_AUTO_SHUTDOWN 3

RIL_RadioState currentState(void);
void setRadioState(RIL_RadioState state);
int allChannelsClosed(void);
pthread_mutex_t* getAllChannelsClosedSyncMutex(void);
pthread_cond_t* getAllChannelsClosedSyncCond(void);

int isRilRecoveryActivated(void);
void setRilRecoveryActivated(int value);

// The first value of "+CFUN:" when it is 0 or 1, else -1.
int isRadioOn(int dlc);
void requestRadioPower(int dlc, void* data, size_t datalen, RIL_Token t);
// The lock that serialises network requests (radio power among them).
pthread_mutex_t* getNwRequestMutex(void);

void onATReaderClosed(int dlc);
void onATTimeout(int dlc);
void RecoveryOnNotResponding(int dlc);
void handleCpResetRequest(int cause, int dlc);
void sendRildRestartRequest(int dlc);
void propertyRilSetReset(int flag);
void handleResourceCleanupRequest(RIL_Token t);
ZJX_EXPORT void unsolisitedRadioStateChanged(const char* line);

// Thread body of the start-up watchdog "rild_init_watchdog".
void* rildInitWatchdog(void* argument);

#ifdef __cplusplus
}
#endif

#endif
