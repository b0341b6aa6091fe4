// The engine API: the single entry point of the call engine. Every operation takes the
// control context first and is gated by the control state machine.
#ifndef KBTVTELS_API_H
#define KBTVTELS_API_H

#include "KBTVTELS_ctrl.h"

// Frame-rate configuration: six TSTO values (sent for 2.5, 5, 7.5, 10, 12.5 and 15 frames per
// second) and the frame rate in tenths that each TSTO value 0-31 stands for; either may be null.
struct KBTVTELS_TSTOConfig {
    const M4OSA_UInt32* pTSTOValues;
    const M4OSA_UInt32* pTSTOToFpsMap;
};

// The engine's version: 1, 4, 1, 16.
struct KBTVTELS_versionInfo {
    M4OSA_UInt32 major;
    M4OSA_UInt32 minor;
    M4OSA_UInt32 revision;
    M4OSA_UInt32 build;
};

// What the engine tells about the running call (sixteen 32-bit words).
struct KBTVTELS_callInfo {
    M4OSA_UInt32 muxLevel;
    M4OSA_UInt32 videoAl; // 0 none, 1 AL2, 2 AL3
    M4OSA_UInt32 txMediaMode;
    M4OSA_UInt32 txVideoFrameSize;
    M4OSA_UInt32 txVideoCodec;
    M4OSA_UInt32 txVideoBitRate;
    M4OSA_UInt32 txVideoFrameRate;
    M4OSA_UInt32 txAudioCodec;
    M4OSA_UInt32 txAudioBitRate;
    M4OSA_UInt32 rxMediaMode;
    M4OSA_UInt32 rxVideoFrameSize;
    M4OSA_UInt32 rxVideoCodec;
    M4OSA_UInt32 rxVideoBitRate;
    M4OSA_UInt32 rxVideoFrameRate;
    M4OSA_UInt32 rxAudioCodec;
    M4OSA_UInt32 rxAudioBitRate;
};
static_assert(sizeof(KBTVTELS_callInfo) == 64, "the call information is 64 bytes");

// Creates the engine (control context and every sub-module) from the user parameters and the
// application's callback table; idle afterwards.
[[nodiscard]] M4OSA_ERR KBTVTELS_init(KBTVTELS_CtrlContext** context,
    const KBTVTELS_userParams* userParams, const KBTVTELS_Vtels_CBTbl* callbacks);
[[nodiscard]] M4OSA_ERR KBTVTELS_configure(
    KBTVTELS_CtrlContext* context, const KBTVTELS_userParams* userParams);
[[nodiscard]] M4OSA_ERR KBTVTELS_cleanUp(KBTVTELS_CtrlContext* context);

// A call: pre-start (prepares the media; the protocol-down record may be null), start over a
// network context with the call parameters, hang-up (reason 0 or 1). They answer 0,
// KBTVTELS_IO_PENDING (the record given reports the outcome) or an error.
[[nodiscard]] M4OSA_ERR KBTVTELS_callPreStart(KBTVTELS_CtrlContext* context,
    KBTVTELS_CallBackContext* preStartCb, KBTVTELS_CallBackContext* stopCb,
    KBTVTELS_CallBackContext* protocolDownCb);
[[nodiscard]] M4OSA_ERR KBTVTELS_callStart(KBTVTELS_CtrlContext* context,
    M4OSA_Context networkContext, const KBTVTELS_callParams* callParams,
    KBTVTELS_CallBackContext* startCb, KBTVTELS_CallBackContext* lcOpenCb,
    KBTVTELS_CallBackContext* firstFrameCb);
[[nodiscard]] M4OSA_ERR KBTVTELS_callHangUp(
    KBTVTELS_CtrlContext* context, const M4OSA_Void* callRecord, M4OSA_UInt32 reason);
[[nodiscard]] M4OSA_ERR KBTVTELS_getCallInfo(
    KBTVTELS_CtrlContext* context, KBTVTELS_callInfo* info);

// Media selection: modes 0 none, 1 audio, 16 video, 17 both.
[[nodiscard]] M4OSA_ERR KBTVTELS_setTransmitMediaMode(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 mode, KBTVTELS_CallBackContext* record);
[[nodiscard]] M4OSA_ERR KBTVTELS_setReceiveMediaMode(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 mode, KBTVTELS_CallBackContext* record);
[[nodiscard]] M4OSA_ERR KBTVTELS_getTransmitMediaMode(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32* mode);
[[nodiscard]] M4OSA_ERR KBTVTELS_getReceiveMediaMode(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32* mode);
// bits 16 audio, 64 video.
[[nodiscard]] M4OSA_ERR KBTVTELS_startTxMedia(KBTVTELS_CtrlContext* context, M4OSA_UInt32 bits);
[[nodiscard]] M4OSA_ERR KBTVTELS_startRxMedia(KBTVTELS_CtrlContext* context, M4OSA_UInt32 channel);
[[nodiscard]] M4OSA_ERR KBTVTELS_handoverStart(KBTVTELS_CtrlContext* context,
    KBTVTELS_CallBackContext* handoverCb, KBTVTELS_CallBackContext* handoverStartCb);
[[nodiscard]] M4OSA_ERR KBTVTELS_handoverStop(
    KBTVTELS_CtrlContext* context, KBTVTELS_CallBackContext* handoverCb);

// Grabbers, presenters and recording, registered while idle.
[[nodiscard]] M4OSA_ERR KBTVTELS_setAudioGrabber(
    KBTVTELS_CtrlContext* context, M4OSA_Context grabber, M4OSA_Void* interface);
[[nodiscard]] M4OSA_ERR KBTVTELS_setAudioPresenter(
    KBTVTELS_CtrlContext* context, M4OSA_Context presenter, M4OSA_Void* interface);
[[nodiscard]] M4OSA_ERR KBTVTELS_setVideoGrabber(
    KBTVTELS_CtrlContext* context, M4OSA_Context grabber, M4OSA_Void* interface);
[[nodiscard]] M4OSA_ERR KBTVTELS_setVideoPresenter(
    KBTVTELS_CtrlContext* context, M4OSA_Context presenter, M4OSA_Void* interface);
[[nodiscard]] M4OSA_ERR KBTVTELS_setVideoPreProcessor(
    KBTVTELS_CtrlContext* context, M4OSA_Context preProcessor);
[[nodiscard]] M4OSA_ERR KBTVTELS_setFileRecordInterface(
    KBTVTELS_CtrlContext* context, M4OSA_Void** interface, M4OSA_Context recorder);
[[nodiscard]] M4OSA_ERR KBTVTELS_getVideoPreProcessor(
    KBTVTELS_CtrlContext* context, M4OSA_Context* out);
[[nodiscard]] M4OSA_ERR KBTVTELS_getVideoPresenter(
    KBTVTELS_CtrlContext* context, M4OSA_Context* out);
[[nodiscard]] M4OSA_ERR KBTVTELS_getAudioPresenter(
    KBTVTELS_CtrlContext* context, M4OSA_Context* out);
[[nodiscard]] M4OSA_ERR KBTVTELS_getVideoGrabber(KBTVTELS_CtrlContext* context, M4OSA_Context* out);
[[nodiscard]] M4OSA_ERR KBTVTELS_getAudioGrabber(KBTVTELS_CtrlContext* context, M4OSA_Context* out);

// Call features.
[[nodiscard]] M4OSA_ERR KBTVTELS_sendUserInput(KBTVTELS_CtrlContext* context,
    const M4OSA_Char* text, M4OSA_UInt32 length, M4OSA_UInt32 kind, const M4OSA_Char* objectId,
    M4OSA_UInt32 objectIdLength, M4OSA_UInt32 t35);
[[nodiscard]] M4OSA_ERR KBTVTELS_receiveUII(KBTVTELS_CtrlContext* context, M4OSA_Char* text,
    M4OSA_UInt32* length, M4OSA_UInt32* kind, KBTVTELS_CcUserInput* extra);
[[nodiscard]] M4OSA_ERR KBTVTELS_remoteVendorId(
    KBTVTELS_CtrlContext* context, KBTVTELS_CcVendorId* vendor);
[[nodiscard]] M4OSA_ERR KBTVTELS_sendTSTO(KBTVTELS_CtrlContext* context, M4OSA_UInt32 value);
[[nodiscard]] M4OSA_ERR KBTVTELS_setRxVideoFrameRate(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 tenths);
[[nodiscard]] M4OSA_ERR KBTVTELS_setTxVideoFrameRate(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 tenths);
[[nodiscard]] M4OSA_ERR KBTVTELS_requestRoundTripDelay(
    KBTVTELS_CtrlContext* context, KBTVTELS_CallBackContext* record);
[[nodiscard]] M4OSA_ERR KBTVTELS_getRoundTripDelay(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32* delay);
// terminal 0 local, non-zero remote.
[[nodiscard]] M4OSA_ERR KBTVTELS_triggerIFrame(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 terminal);
[[nodiscard]] M4OSA_ERR KBTVTELS_generateIVOP(KBTVTELS_CtrlContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_completeVidDecodeUpdate(KBTVTELS_CtrlContext* context);
// A frame rate in whole pictures a second turned, in place, into tenths: 2 to 15 become 20 to
// 150, anything else 10.
void KBTVTELS_frameRateCodeToValue(M4OSA_UInt32* rate);
[[nodiscard]] M4OSA_ERR KBTVTELS_getCcContext(KBTVTELS_CtrlContext* context, M4OSA_Context* cc);
[[nodiscard]] M4OSA_ERR KBTVTELS_getRVStackHandle(KBTVTELS_CtrlContext* context, HAPP* handle);
[[nodiscard]] M4OSA_ERR KBTVTELS_setRVStackHandle(KBTVTELS_CtrlContext* context, HAPP handle);

// The ticks: the protocol thread every 20 ms, the media thread every media tick.
[[nodiscard]] M4OSA_ERR KBTVTELS_protocolRunLoop(KBTVTELS_CtrlContext* context);
[[nodiscard]] M4OSA_ERR KBTVTelS_mediaRunLoop(KBTVTELS_CtrlContext* context);

// The current control state (KBTVTELS_CTRL_STATE).
[[nodiscard]] M4OSA_ERR KBTVTELS_getCallState(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32* callState);
[[nodiscard]] M4OSA_ERR KBTVTELS_getVersion(
    KBTVTELS_CtrlContext* context, KBTVTELS_versionInfo* version);
// The engine's fixed capability word.
[[nodiscard]] M4OSA_ERR KBTVTELS_getCapabilities(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32* capabilities);

// Configuration options, applied by the application layer from the user's preferences. Those
// that edit the stack configuration or the call's options need the idle state (no call yet)
// and stay in force for the following calls.
[[nodiscard]] M4OSA_ERR KBTVTELS_setTerminalType(KBTVTELS_CtrlContext* context, M4OSA_UInt32 value);
[[nodiscard]] M4OSA_ERR KBTVTELS_configureTSTO(
    KBTVTELS_CtrlContext* context, const KBTVTELS_TSTOConfig* config);
[[nodiscard]] M4OSA_ERR KBTVTELS_configureMONA(
    KBTVTELS_CtrlContext* context, M4OSA_Bool enable, M4OSA_Void* params);
// timer 0 capabilities, 1 channels, 2 master/slave, 3 multiplex entry send, 4 round trip,
// 5 request close, 6 request mode.
[[nodiscard]] M4OSA_ERR KBTVTELS_configureTimers(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 timer, M4OSA_UInt32 value);
// codec 0 MPEG-4, 1 H.263.
[[nodiscard]] M4OSA_ERR KBTVTELS_disableVideoCodec(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 codec);
[[nodiscard]] M4OSA_ERR KBTVTELS_disableUIISupport(KBTVTELS_CtrlContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_disableMaxPDUSizeCommand(KBTVTELS_CtrlContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_disableSkewIndication(KBTVTELS_CtrlContext* context);
// Vendor identification: 1 with the capability set, 2 after master/slave determination.
[[nodiscard]] M4OSA_ERR KBTVTELS_configureVendorIdenfication(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 configuration);
[[nodiscard]] M4OSA_ERR KBTVTELS_disableTSTOSupport(KBTVTELS_CtrlContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_disableMuxLevelChange(KBTVTELS_CtrlContext* context);
// Options taken outside idle too: fast call set-up (scheme 0, 1 or 2; refused while a call is
// starting or running), the playout delay of received audio (ms), the encoder's intra-frame
// interval (seconds) and quantiser.
[[nodiscard]] M4OSA_ERR KBTVTELS_setFastCallSetupScheme(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 scheme);
[[nodiscard]] M4OSA_ERR KBTVTELS_setAudioDelay(KBTVTELS_CtrlContext* context, M4OSA_UInt32 ms);
[[nodiscard]] M4OSA_ERR KBTVTELS_setIFrameInterval(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 seconds);
[[nodiscard]] M4OSA_ERR KBTVTELS_setIFrameQPValue(KBTVTELS_CtrlContext* context, M4OSA_UInt32 qp);

#endif
