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
};

M4OSA_ERR KBTVTELS_mux_init(KBTVTELS_mux_Context** context, const KBTVTELS_mux_userParams* params,
    const KBTVTELS_MuxCallbackTable* callbacks);
M4OSA_ERR KBTVTELS_mux_cleanUp(KBTVTELS_mux_Context** context);
M4OSA_ERR KBTVTELS_mux_configure(
    KBTVTELS_mux_Context* context, const KBTVTELS_mux_userParams* params);
// Below 2000 ms the delay is taken; 2000 or more gives 700 and KBTVTELS_MUX_WAR_AUDIO_DELAY.
M4OSA_ERR KBTVTELS_mux_setAudioDelay(KBTVTELS_mux_Context* context, M4OSA_UInt32 ms);

#endif
