// The call-engine application layer as the library exports it: the operations the interface
// layer and the feature engine call, the completions the engine calls back, and the engine's
// clock and sleep hooks. All are plain C functions; each returns an M4OSA_ERR unless said
// otherwise. There is one application context per library instance: the operations without a
// context argument reach it through the library-wide pointer, and answer for "no context" when
// the library has none. An operation given no context (or no record where it needs one) returns
// M4ERR_PARAMETER; a callback given no context does nothing and returns 0.
#ifndef KBTVTELS_APP_H
#define KBTVTELS_APP_H

#include "DHVSWVTIL_API.h"
#include "M4OSA_Types.h"
#include "zjx/base/export.h"

struct DHVEVTELS_AppContext;
struct DHVEVTELS_AVInterfaces;
struct KBTVTELS_AppContext;
struct KBTVTELS_callInfo;

extern "C" {

// ---- Operations of the interface layer and the feature engine ----------------------------

[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppInit(KBTVTELS_AppContext* app,
    const DHVEVTELS_AVInterfaces* interfaces, const MKBTVTELS_vendorId_params* vendor,
    M4OSA_UInt8 loopback);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppSetEVTelSAppContext(
    KBTVTELS_AppContext* app, DHVEVTELS_AppContext* feature);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppCallPreStart(
    KBTVTELS_AppContext* app, const DHVSWVTIL_CallPrefs* prefs);
// Connects the network, then starts the call (KBTVTELS_AppCallStart).
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppStartVTCall(
    KBTVTELS_AppContext* app, M4OSA_UInt8 clientId);
// The engine's call start with the start, channel and first-frame completions; the engine's
// result (the pending code once it has started).
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppCallStart(KBTVTELS_AppContext* app);
// A stop request: nothing when a stop is done or under way, else KBTVTELS_AppCallStop; 0 for a
// hang-up done, pending or refused in the engine's state.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppStopVTCall(
    KBTVTELS_AppContext* app, M4OSA_UInt32 reason);
// The engine's hang-up (reason 0 or 1); one done at once runs the stop completion here.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppCallStop(
    KBTVTELS_AppContext* app, M4OSA_UInt32 reason);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppstartMedia(
    DHVSWVTIL_Context* vtil, M4OSA_UInt32 channelType);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppSetTransmitMediaMode(
    KBTVTELS_AppContext* app, M4OSA_UInt32 mode);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppSetReceiveMediaMode(
    KBTVTELS_AppContext* app, M4OSA_UInt32 mode);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppGetTransmitMediaMode(
    KBTVTELS_AppContext* app, M4OSA_UInt32* mode);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppGetReceiveMediaMode(
    KBTVTELS_AppContext* app, M4OSA_UInt32* mode);
// The context argument of these two is not used: they post to the library's protocol thread.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppSendTSTO(
    KBTVTELS_AppContext* app, M4OSA_UInt8 value);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppSendUserInput(
    KBTVTELS_AppContext* app, const DHVSWVTIL_UserInput* input);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppReceiveUII(
    KBTVTELS_AppContext* app, DHVSWVTIL_UserInput* out);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppGetRemoteVendorId(
    KBTVTELS_AppContext* app, MKBTVTELS_vendorId_params* out);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppgetCallInfo(
    KBTVTELS_AppContext* app, KBTVTELS_callInfo* info);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppCaptureLocalFrame(
    KBTVTELS_AppContext* app, M4OSA_UInt8* buffer);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppCaptureRemoteFrame(
    KBTVTELS_AppContext* app, M4OSA_UInt8* buffer);
// terminal 0 local, 1 remote.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppTriggerIFrame(
    KBTVTELS_AppContext* app, M4OSA_UInt32 terminal);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppSetVideoTelephonyOptions(
    KBTVTELS_AppContext* app, const DHVSWVTIL_Options* options);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_App_TxFeatureStarted(KBTVTELS_AppContext* app);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppEVTelSCleanUpCnf(KBTVTELS_AppContext* app);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_App_ExitVTThreads(KBTVTELS_AppContext* app);
// The pre-start-called flag; 0 without a context.
ZJX_EXPORT M4OSA_Bool KBTVTELS_IsPreStartFnCalled();

// ---- Operations nothing in the library calls -------------------------------------------

// quality 0, 1, 2: 5, 10, 15 frames per second.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppSetTxVideoFrameRate(M4OSA_UInt32 quality);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_app_sendRTDRequest(KBTVTELS_AppContext* app);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppPauseIncomingVideo(M4OSA_UInt8 flag);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppFreezeOutgoingVideo(M4OSA_UInt8 flag);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppIsVideoCallConnected(M4OSA_UInt8* connected);
// The session identifier; 0 without a context.
ZJX_EXPORT M4OSA_UInt32 KBTVTELS_AppGetSessionID();
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_AppCSDConnClosed();
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_CSDDataSentIndiaction();
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTVTELS_firstWriteDoneInd();

// ---- Completions the engine calls (application context, value) ---------------------------

// The engine's callback table, in its order.
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_beginVidDecodeUpdate(M4OSA_Context app, M4OSA_UInt32 value);
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_recvTerminalType(M4OSA_Context app, M4OSA_UInt32 value);
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_PreStart(M4OSA_Context app, M4OSA_UInt32 result);
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_Start(M4OSA_Context app, M4OSA_UInt32 result);
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_Stop(M4OSA_Context app, M4OSA_UInt32 result);
// A failure is traced and returned; success raises the transmit-mode event.
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_SetTxMediaMode(M4OSA_Context app, M4OSA_UInt32 result);
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_SetRxMediaMode(M4OSA_Context app, M4OSA_UInt32 result);
// Completion records.
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_UserInput(M4OSA_Context app, M4OSA_UInt32 result);
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_VendorId(M4OSA_Context app, M4OSA_UInt32 result);
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_FirstFrameRcvd(M4OSA_Context app, M4OSA_UInt32 value);
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_LCOpen(M4OSA_Context app, M4OSA_UInt32 mask);
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_Start_T2(M4OSA_Context app, M4OSA_ERR result);
// The stop of all features at the end of a call is complete: the worker threads are told to end.
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_StopAllFeatures(M4OSA_Context app, M4OSA_ERR result);
ZJX_EXPORT M4OSA_ERR KBTVTELS_AppCB_RTDResponse(M4OSA_Context app, M4OSA_UInt32 result);
// Completions of a camera start and of the frame captures (events 65535, 7 and 6 with the
// result); nothing in the library asks for them.
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_StartCamera(M4OSA_Context app, M4OSA_UInt32 result);
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_CaptureLocalFrame(M4OSA_Context app, M4OSA_UInt32 result);
ZJX_EXPORT M4OSA_ERR KBTVTELS_App_CB_CaptureRemoteFrame(M4OSA_Context app, M4OSA_UInt32 result);

// ---- The engine's hooks in its user parameters -------------------------------------------

// The library clock in milliseconds; the audio clock is the same clock.
ZJX_EXPORT double VTelSApp_systemClock(M4OSA_Context app);
ZJX_EXPORT double VTelSApp_audioClock(M4OSA_Context app);
// Returns at once: the engine's waits are driven by the worker threads' ticks.
ZJX_EXPORT void VTelSApp_sleepFunction(M4OSA_Context app, M4OSA_UInt32 milliseconds);

} // extern "C"

#endif
