// The multiplexer adapter: between the 3G-324M stack's H.223 layer, the circuit-switched data
// channel and the media pools. It is created with the engine, started and stopped with each
// call, and keeps the playout delay of received audio.
#ifndef KBTVTELS_MUX_API_H
#define KBTVTELS_MUX_API_H

#include "KBTVTELS_rval.h"
#include "M4OSA_Types.h"

// Results of the multiplexer (component 0x1003).
#define KBTVTELS_MUX_PENDING ((M4OSA_ERR)0x50030001)
#define KBTVTELS_MUX_WAR_AUDIO_DELAY ((M4OSA_ERR)0x50030005)
#define KBTVTELS_MUX_ERR_AUDIO_PRODUCTION ((M4OSA_ERR)0x90030008)
#define KBTVTELS_MUX_ERR_VIDEO_PRODUCTION ((M4OSA_ERR)0x90030009)

typedef M4OSA_ERR (*KBTVTELS_MuxCallbackFct)(M4OSA_Context ctrlContext, M4OSA_ERR value);

struct KBTVTELS_MuxCallbackTable {
    KBTVTELS_MuxCallbackFct error;
    KBTVTELS_MuxCallbackFct txLinkStatus;
    KBTVTELS_MuxCallbackFct rxLinkStatus;
    KBTVTELS_MuxCallbackFct callRecordingStarted;
    KBTVTELS_MuxCallbackFct firstVideoFrame;
    KBTVTELS_MuxCallbackFct evalDSI;
    KBTVTELS_MuxCallbackFct startVideoDecoder;
};

typedef double (*KBTVTELS_MuxClockFct)(M4OSA_Context appContext);
typedef void (*KBTVTELS_MuxSleepFct)(M4OSA_Context appContext, M4OSA_UInt32 ms);

// The nine user parameters, given at creation and again at every configuration.
struct KBTVTELS_mux_userParams {
    M4OSA_Context ctrlContext;
    M4OSA_Context buffMgrContext;
    KBTVTELS_MuxClockFct systemClock;
    KBTVTELS_MuxSleepFct sleep;
    KBTVTELS_MuxClockFct audioClock;
    M4OSA_Context networkContext;
    KBTVTELS_rval_Context* rvalContext;
    M4OSA_Bool* dropCallRequest;
    M4OSA_Bool* disconnectRequest;
};

enum : M4OSA_UInt32 {
    KBTVTELS_MUX_STATE_RESET = 0,
    KBTVTELS_MUX_STATE_STARTED = 1,
    KBTVTELS_MUX_STATE_STOPPED = 2,
};

struct KBTVTELS_mux_Context {
    HAPP hStack;
    HCALL hCall;
    KBTVTELS_mux_userParams params;
    const KBTVTELS_MuxCallbackTable* callbacks;
    M4OSA_UInt32 state;
    M4OSA_UInt32 audioDelay; // ms added to the arrival time of received audio
    M4OSA_Int32 skew;
    M4OSA_UInt32 skewState; // 0 none, 1 received and not applied, 2 applied
    M4OSA_Bool linkGood;
    M4OSA_Bool handover;
    M4OSA_Int32 muxLevel;
    Rv3G324mCallEvHandlers callEvents; // the two data events the stack calls
    M4OSA_UInt8 lastMuxTxPdu[160];
    M4OSA_UInt8 lastMuxRxPdu[160];
    M4OSA_UInt32 inAudioCodec, inVideoCodec, outAudioCodec, outVideoCodec;
    M4OSA_Bool h263Stream, mpeg4Stream, shortVideoHeader, dsiSignalled;
    M4OSA_UInt32 remoteMaxSduSize;
    M4OSA_UInt32 audioMuteTime;
    M4OSA_UInt32 receivedAudioBytes, receivedVideoBytes; // AL-SDU payload of the call
    M4OSA_Context recorderContext;
    M4OSA_Void* recorderWrite;
    M4OSA_Void* recorderSetInfo;
};

M4OSA_ERR KBTVTELS_mux_init(KBTVTELS_mux_Context** context, const KBTVTELS_mux_userParams* params,
    const KBTVTELS_MuxCallbackTable* callbacks);
M4OSA_ERR KBTVTELS_mux_cleanUp(KBTVTELS_mux_Context** context);
M4OSA_ERR KBTVTELS_mux_configure(
    KBTVTELS_mux_Context* context, const KBTVTELS_mux_userParams* params);
// Below 2000 ms the delay is taken; 2000 or more gives 700 and KBTVTELS_MUX_WAR_AUDIO_DELAY.
M4OSA_ERR KBTVTELS_mux_setAudioDelay(KBTVTELS_mux_Context* context, M4OSA_UInt32 ms);

// A call's life: start takes the stack call and gives state 1, stop state 2, reset state 0.
M4OSA_ERR KBTVTELS_mux_start(KBTVTELS_mux_Context* context);
M4OSA_ERR KBTVTELS_mux_stop(KBTVTELS_mux_Context* context);
M4OSA_ERR KBTVTELS_mux_reset(KBTVTELS_mux_Context* context);
// The receive step of a tick: everything the data channel holds, 160 bytes at a time, into the
// stack. The transmit step: one 160-byte slice of the multiplexed stream onto the data channel.
M4OSA_ERR KBTVTELS_mux_rxThread(KBTVTELS_mux_Context* context);
M4OSA_ERR KBTVTELS_mux_txThread(KBTVTELS_mux_Context* context);
// 1 while the link is good; running is 1 while the multiplexer runs.
M4OSA_UInt32 KBTVTELS_mux_GetNetworkLinkStatus(KBTVTELS_mux_Context* context, M4OSA_UInt32 running);
M4OSA_ERR KBTVTELS_getMuxState(KBTVTELS_mux_Context* context, M4OSA_UInt32* started);
M4OSA_ERR KBTVTELS_mux_setHandover(KBTVTELS_mux_Context* context, M4OSA_Bool handover);
// Mask 0x01 the transmit side, 0x10 the receive side.
M4OSA_ERR KBTVTELS_mux_flushNwBuffer(KBTVTELS_mux_Context* context, M4OSA_UInt32 mask);
M4OSA_ERR KBTVTELS_mux_flushMediaBuffer(KBTVTELS_mux_Context* context, M4OSA_UInt32 mask);
M4OSA_ERR KBTVTELS_mux_setRemoteSduSize(KBTVTELS_mux_Context* context, M4OSA_UInt32 size);
// direction 1: outgoing, else incoming.
M4OSA_ERR KBTVTELS_mux_setVideoCodec(
    KBTVTELS_mux_Context* context, M4OSA_UInt32 codec, M4OSA_UInt32 direction);
M4OSA_ERR KBTVTELS_mux_setAudioCodec(
    KBTVTELS_mux_Context* context, M4OSA_UInt32 codec, M4OSA_UInt32 direction);
M4OSA_ERR KBTVTELS_mux_setDSIFlag(KBTVTELS_mux_Context* context, M4OSA_Bool flag);
M4OSA_ERR KBTVTELS_mux_setSVHFlag(KBTVTELS_mux_Context* context, M4OSA_Bool flag);
M4OSA_ERR KBTVTELS_mux_setSkew(KBTVTELS_mux_Context* context, M4OSA_Int32 skew);
M4OSA_ERR KBTVTELS_mux_setMuxLevel(KBTVTELS_mux_Context* context, M4OSA_UInt32 level);
M4OSA_ERR KBTVTELS_mux_setFileRecordMgrContext(
    KBTVTELS_mux_Context* context, M4OSA_Context recorder, M4OSA_Void** interface);
M4OSA_ERR KBTVTELS_mux_getAudioMuteTime(M4OSA_Context context, M4OSA_UInt32* ms);

#endif
