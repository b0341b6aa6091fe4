// What the interface layer, the call-engine application layer and the feature engine share:
// their contexts, the worker threads' messages, and the operations they call on each other.
#ifndef DHVSWVTIL_INTERNAL_H
#define DHVSWVTIL_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "DHVSWVTIL_API.h"
#include "KBTVTELS_App.h"
#include "KBTVTELS_Network.h"
#include "KBTVTELS_api.h"
#include "M4OSA_Types.h"

// Messages between the worker threads (DHVVTIL_THREAD_MSG_TYPE).
enum : M4OSA_UInt32 {
    KBTVTELS_VTPROTO_THREAD_START_REQ = 0,
    DHVVTIL_MSG_PROTO_TICK = 1,
    DHVVTIL_MSG_UII = 2,
    DHVVTIL_MSG_TSTO = 3,
    DHVVTIL_MSG_PROTO_STOP = 4,
    DHVVTIL_MSG_MEDIA_STOP_CNF = 5,
    DHVVTIL_MSG_PROTO_KILL = 6,
    KBTVTELS_VTMEDIA_THREAD_START_REQ = 7,
    DHVVTIL_MSG_MEDIA_TICK = 8,
    DHVVTIL_MSG_PAUSE_INCOMING = 12,
    DHVVTIL_MSG_FREEZE_OUTGOING = 13,
    DHVVTIL_MSG_MEDIA_STOP = 14,
    DHVVTIL_MSG_MEDIA_KILL = 15,
    KBTVTELS_EVT_THREAD_START_REQ = 16,
    DHVVTIL_MSG_EVT_STOP = 17,
    DHVVTIL_MSG_EVT_TICK = 18,
    DHVVTIL_MSG_EVT_KILL = 19,
    DHVVTIL_MSG_START_PREVIEW = 21,
    DHVVTIL_MSG_TX_VIDEO_RENDEZVOUS = 22,
    DHVVTIL_MSG_EVT_EXIT_CNF = 23,
    DHVVTIL_MSG_HANG_UP = 24, // the call is hung up as by the user (a camera that cannot open)
};

struct DHVVTIL_ThreadMsg {
    M4OSA_UInt32 type;
    M4OSA_Void* payload;
};

// The user input handed to the protocol thread.
struct DHVSWVTIL_uiiSendRecord {
    M4OSA_UInt32 kind;
    M4OSA_Char* text;
    M4OSA_UInt32 length;
    M4OSA_Char* objectId;
    M4OSA_UInt32 objectIdLength;
    M4OSA_UInt8 t35CountryCode;
    M4OSA_UInt8 t35Extension;
    M4OSA_UInt16 manufacturerCode;
};

struct DHVEVTELS_AppContext;
struct KBTVTELS_AppContext;

struct DHVSWVTIL_Context {
    KBTVTELS_AppContext* appContext;
    DHVEVTELS_AppContext* featureContext;
    M4OSA_Context videoPresenter, audioPresenter, videoGrabber, audioGrabber;
    DHVSWVTIL_EventCallback callback;
    M4OSA_Void* userData;
    M4OSA_Context semaphore;
    M4OSA_UInt8 frozen;
    std::atomic<M4OSA_UInt32> callState;
    M4OSA_UInt8 loopback;
};

// The feature engine's audio/video interfaces record.
struct DHVEVTELS_AVInterfaces {
    M4OSA_Context audioGrabber;
    M4OSA_Context featureAudioGrabber;
    const M4OSA_Void* audioGrabberInterface;
    M4OSA_Context videoGrabber;
    M4OSA_Context featureVideoGrabber;
    const M4OSA_Void* videoGrabberInterface;
    M4OSA_Void** fileRecordInterface;
    M4OSA_Context fileRecordContext;
};

struct KBTVTELS_AppContext {
    DHVEVTELS_AppContext* featureContext;
    std::atomic<KBTVTELS_CtrlContext*> engine; // cleared by the protocol thread at its end
    M4OSA_Context testEngine;                  // the loopback test terminal, in loopback test mode
    std::atomic<M4OSA_UInt8> testCallPending;  // its call is to start at the next protocol tick
    M4OSA_Context preProcessor;
    M4OSA_Context videoPresenter, audioPresenter;
    M4OSA_Context videoGrabber, audioGrabber;
    M4OSA_Context protoThread, mediaThread;
    DHVSWVTIL_Context* vtil;
    M4OSA_Context protoQueue, mediaQueue;
    KBTVTELS_userParams* userParams;
    M4OSA_UInt32 sessionId;
    KBTVTELS_NetworkContext* network;
    KBTVTELS_callParams callParams;
    M4OSA_UInt32 channelMask;
    M4OSA_UInt8 preStartCalled, callStarted, stopDone, txVideoRendezvous, delayedAudioCapture;
    M4OSA_UInt8 loopback;
    M4OSA_Context mediaTimer;
    std::atomic<M4OSA_Context> protoTimer;
    M4OSA_Char* objectIdText;
    M4OSA_Char* productNumber;
    M4OSA_Char* version;
    M4OSA_UInt32 objectIdLength;
    M4OSA_Char uiiBuffer[512];
    std::atomic<M4OSA_UInt32> mediaTicksPending;
    std::atomic<M4OSA_UInt32> protoTicksPending;
    std::atomic<M4OSA_UInt8> mediaStop, protoExit;
    M4OSA_UInt32 protoTicks, mediaTicks; // counted, for tests and traces
    M4OSA_UInt8 firstWriteDone;
};

// The stack a worker thread gets: the configured size (16384 bytes, the phone's 32-bit build)
// is too small for this 64-bit build with its run-time checks, so it is raised to this floor.
constexpr M4OSA_UInt32 DHVVTIL_MIN_STACK_SIZE = 1024 * 1024;
inline M4OSA_UInt32 DHVVTIL_stackSize(M4OSA_UInt32 configured)
{
    return configured > DHVVTIL_MIN_STACK_SIZE ? configured : DHVVTIL_MIN_STACK_SIZE;
}

// Ends a worker thread's object once its thread has left its loop, waiting for that at most
// until deadlineMs (protocol time, zjx::now_ms): true when the thread ended and its object was
// closed (the field cleared), false when it still runs and is left as it is.
bool DHVVTIL_endThreadBy(M4OSA_Context* thread, int64_t deadlineMs);

// Library-wide pointer of the application layer.
extern KBTVTELS_AppContext* gKBTVTELS_AppContext;
extern std::atomic<M4OSA_UInt32> gTestTimerCalls;

// Messages.
[[nodiscard]] M4OSA_ERR DHVVTIL_SendMsgToThread(M4OSA_Context queue, DHVVTIL_ThreadMsg* message);
[[nodiscard]] M4OSA_ERR DHVVTIL_ThreadRcvMsg(
    M4OSA_Context queue, DHVVTIL_ThreadMsg** message, M4OSA_UInt32 timeout, M4OSA_UInt32* word);
// Allocates and posts a message; a failure is traced with the text and the message freed.
[[nodiscard]] M4OSA_ERR DHVVTIL_post(M4OSA_Context queue, M4OSA_UInt32 type, M4OSA_Void* payload,
    const char* label, const char* failure);
void DHVVTIL_freeMsg(DHVVTIL_ThreadMsg* message);

// Interface layer, for the other two.
[[nodiscard]] M4OSA_ERR DHVSWVTIL_internalGetVGContext(
    DHVSWVTIL_Context* context, M4OSA_Context* out);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_internalGetAGContext(
    DHVSWVTIL_Context* context, M4OSA_Context* out);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_internalGetAPContext(
    DHVSWVTIL_Context* context, M4OSA_Context* out);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_internalGetVPContext(
    DHVSWVTIL_Context* context, M4OSA_Context* out);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_enterCriticalSection(DHVSWVTIL_Context* context);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_exitCriticalSection(DHVSWVTIL_Context* context);
[[nodiscard]] M4OSA_ERR VTIL_SetCallState(DHVSWVTIL_Context* context, M4OSA_UInt32 state);
[[nodiscard]] M4OSA_ERR VTIL_GetCallState(DHVSWVTIL_Context* context, M4OSA_UInt32* state);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_App_cleanup(DHVSWVTIL_Context* context);
// Raises an event through the interface layer's callback.
void DHVSWVTIL_raise(
    DHVSWVTIL_Context* context, M4OSA_UInt32 event, M4OSA_Void* param, M4OSA_UInt32 status);

// Call-engine application side (its exported operations and callbacks: KBTVTELS_App.h).
[[nodiscard]] M4OSA_ERR DHVVTELS_App_Create(KBTVTELS_AppContext** app, DHVSWVTIL_Context* vtil);
[[nodiscard]] M4OSA_ERR DHVVTELS_App_kill(KBTVTELS_AppContext* app);
// The protocol and media threads' objects closed as DHVVTIL_endThreadBy does; true once both
// threads have ended.
bool DHVVTELS_App_endThreadsBy(KBTVTELS_AppContext* app, int64_t deadlineMs);
[[nodiscard]] M4OSA_ERR DHVVTELS_App_Destroy(KBTVTELS_AppContext* app);
[[nodiscard]] M4OSA_ERR DHVVTELS_App_SetTraceLevel(
    M4OSA_UInt32 vtels, M4OSA_UInt32 callControl, M4OSA_UInt32 stack);
[[nodiscard]] M4OSA_ERR DHVVTELS_App_EnableDataDumps(
    M4OSA_UInt8 network, M4OSA_UInt8 tx, M4OSA_UInt8 rx);
// Has the protocol thread hang the call up (KBTVTELS_AppStopVTCall with reason 0), for a
// thread that must not run the end of the call itself (the feature thread).
[[nodiscard]] M4OSA_ERR KBTVTELS_AppHangUpCall(KBTVTELS_AppContext* app);
[[nodiscard]] M4OSA_ERR KBTVTELS_AppCleanUp(KBTVTELS_AppContext* app);
void KBTVTELS_SetPreStartFnCalled(M4OSA_Bool value);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_internalIsOutGoingVideoFreezed(
    DHVSWVTIL_Context* context, M4OSA_UInt8* flag);
M4OSA_Bool DHVSWVTIL_App_isAudioRenderStarted();
M4OSA_Bool DHVSWVTIL_App_setDelayedAudioCaptureStart();

// Feature engine.
[[nodiscard]] M4OSA_ERR DHVEVTELS_App_Create(
    DHVEVTELS_AppContext** feature, DHVSWVTIL_Context* vtil);
[[nodiscard]] M4OSA_ERR DHVEVTELS_App_kill(DHVEVTELS_AppContext* feature);
// The feature thread's object closed as DHVVTIL_endThreadBy does; true once it has ended.
bool DHVEVTELS_App_endThreadBy(DHVEVTELS_AppContext* feature, int64_t deadlineMs);
[[nodiscard]] M4OSA_ERR DHVEVTELS_App_Destroy(DHVEVTELS_AppContext* feature);
[[nodiscard]] M4OSA_ERR DHVEVTELS_App_StopEVThread(DHVEVTELS_AppContext* feature);
[[nodiscard]] M4OSA_ERR DHVEVTELS_App_SetTraceLevel(M4OSA_UInt32 level);
void DHVEVTELS_SetStopAllFeaturePending(DHVEVTELS_AppContext* feature, M4OSA_Bool flag);
M4OSA_Bool DHVEVTELS_IsStopAllFeaturePending(DHVEVTELS_AppContext* feature);
M4OSA_Bool DHVEVTELS_IsTxFeatureSwitching(DHVEVTELS_AppContext* feature);
M4OSA_Bool DHVEVTELS_IsRxFeatureSwitching(DHVEVTELS_AppContext* feature);
[[nodiscard]] M4OSA_ERR KBTEVTELS_AppInit(
    DHVEVTELS_AppContext* feature, DHVEVTELS_AVInterfaces* out);
[[nodiscard]] M4OSA_ERR KBTEVTELS_AppSetVTelSAppContext(
    DHVEVTELS_AppContext* feature, KBTVTELS_AppContext* app);
void KBTEVTELS_AppEVTelSTimerCBFn(DHVEVTELS_AppContext* feature);
[[nodiscard]] M4OSA_ERR KBTEVTELS_SetStartSendImageReq(
    DHVEVTELS_AppContext* feature, M4OSA_Bool flag);
// The feature requests. Each takes an optional completion record (the last argument but for
// the still picture's), run with 0 once the request has completed and freed; a request refused
// at once frees it without running it.
[[nodiscard]] M4OSA_ERR KBTEVTELS_AppStartCamera(
    DHVEVTELS_AppContext* feature, KBTVTELS_CallBackContext* record);
[[nodiscard]] M4OSA_ERR KBTEVTELS_AppStopCamera(
    DHVEVTELS_AppContext* feature, KBTVTELS_CallBackContext* record);
[[nodiscard]] M4OSA_ERR KBTEVTELS_AppStartSendImage(DHVEVTELS_AppContext* feature, M4OSA_Void* data,
    KBTVTELS_CallBackContext* record, M4OSA_UInt32 imageType, const M4OSA_Char* path);
[[nodiscard]] M4OSA_ERR KBTEVTELS_AppStopSendImage(
    DHVEVTELS_AppContext* feature, KBTVTELS_CallBackContext* record);
[[nodiscard]] M4OSA_ERR KBTEVTELS_AppStartVTCallRecord(
    DHVEVTELS_AppContext* feature, DHVSWVTIL_FeatureRecord* request, M4OSA_Void* record);
[[nodiscard]] M4OSA_ERR KBTEVTELS_AppStopVTCallRecord(
    DHVEVTELS_AppContext* feature, M4OSA_Void* record);
[[nodiscard]] M4OSA_ERR KBTEVTELS_AppStartSendVideoFile(
    DHVEVTELS_AppContext* feature, DHVSWVTIL_FeatureRecord* info, M4OSA_Void* record);
[[nodiscard]] M4OSA_ERR KBTEVTELS_AppStopSendVideoFile(
    DHVEVTELS_AppContext* feature, M4OSA_Void* record);
[[nodiscard]] M4OSA_ERR KBTEVTELS_AppStopAllFeatures(
    DHVEVTELS_AppContext* feature, KBTVTELS_CallBackContext* record);
[[nodiscard]] M4OSA_ERR KBTEVTELS_App_blockSwitchFeature(DHVEVTELS_AppContext* feature);
[[nodiscard]] M4OSA_ERR KBTEVTELS_App_unblockSwitchFeature(DHVEVTELS_AppContext* feature);
M4OSA_Bool KBTEVTELS_App_isStopAllIntitiated(DHVEVTELS_AppContext* feature);

#endif
