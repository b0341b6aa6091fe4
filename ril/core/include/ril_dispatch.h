// Request dispatch: the gates of onRequest, the request table's record, the per-DLC handler
// threads with their queues, and the shared error completion. Requests of one DLC run one at a
// time in arrival order on that DLC's handler thread; different DLCs run in parallel.
#ifndef ZJX_RIL_RIL_DISPATCH_H
#define ZJX_RIL_RIL_DISPATCH_H

#include "at_channel.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIL_REQUEST_LAST 339
#define DLC_COMMAND_BUFFER_SIZE 2048

// Handler contract: runs on the DLC's handler thread, sends its commands on dlc, completes t
// exactly once before returning, and leaves data (the copy, owned by the dispatcher) alone.
typedef void (*RequestHandler)(int dlc, void* data, size_t datalen, RIL_Token t);
typedef void* (*RequestCopyFunction)(void* data, size_t datalen);
typedef void (*RequestCleanupFunction)(void* copy, size_t datalen);

typedef struct {
    int requestId;
    int group; // -1: no channel group (not supported / not assigned)
    RequestHandler handler;
    RequestCopyFunction copy;
    RequestCleanupFunction cleanup;
} RequestDispatchEntry;

// What the request handler modules give the dispatcher, start-up and recovery: the request
// table (RIL_REQUEST_LAST + 1 rows, indexed by request number) with its check and request
// names, the unsolicited dispatch for the channels, and the handler functions this layer calls
// (the data-call module's choice of control DLC, the SIM-ready follow-up, the preferred network
// type after radio power-on, the SIM file module's step after a DLC's initialisation). Bound once before start-up (RIL_Init does); without them every
// request is unsupported.
typedef struct {
    const RequestDispatchEntry* table;
    int (*checkTable)(void);
    const char* (*requestName)(int request);
    ATUnsolHandler onUnsolicited;
    int (*dataControlDlc)(int defaultDlc, int request, void* data, size_t datalen);
    void (*onSimReady)(void);
    int (*setPreferredNetworkType)(int dlc, int networkType);
    void (*afterDlcInit)(int dlc);
} RilHandlerBindings;

void setRilHandlerBindings(const RilHandlerBindings* bindings);
// The bound record, or null before binding.
const RilHandlerBindings* getRilHandlerBindings(void);

// Allocates the handler records for the DLC count. 0 or -1.
[[nodiscard]] int InitTlsDlcHandlerData(int dlcCount);

void onRequest(int request, void* data, size_t datalen, RIL_Token t);
// Queues a request without the gates of onRequest (the library's own requests, null token).
void runRequestFunction(int request, void* data, size_t datalen, RIL_Token t);
int getDlcForRequest(int request, void* data, size_t datalen);
// Completes with no data: error 17 for an AT time-out (-4), else the generic failure.
void OnRILRequestProcessingError(RIL_Token t, int error);

void setServerReady(int ready);

// Per-DLC flags of the handler records (0 for a DLC outside the table).
int isDlcClosed(int dlc);
void setDlcClosed(int dlc, int closed);
int getAtInitCmptFlag(int dlc);
void setAtInitCmptFlag(int dlc, int value);
// The DLC's command buffer (DLC_COMMAND_BUFFER_SIZE bytes), for its handler thread only.
char* getDlcCommandBuffer(int dlc);

// Wakes every existing handler thread (used when recovery starts).
void sendSignalToActivateHandlers(void);
// Handler threads still alive (bit n = DLC n); the mutex guards the mask and the condition is
// signalled when the last one ends during recovery.
pthread_mutex_t* getHandlerTrackerMutex(void);
pthread_cond_t* getHandlerTrackerCond(void);
uint64_t getHandlerTrackerBits(void); // call with the tracker mutex held

#ifdef __cplusplus
}
#endif

#endif
