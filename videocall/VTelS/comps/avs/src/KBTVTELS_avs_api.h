// The audio/video subsystem: between the grabbers and presenters and the media pools. The
// engine control creates it, registers grabbers and presenters, and drives a call's media
// through it; this is its context and the encoder settings taken before a call.
#ifndef KBTVTELS_AVS_API_H
#define KBTVTELS_AVS_API_H

#include "M4OSA_Types.h"

// Results of the subsystem (component 0x1011).
#define M4AVS_IO_PENDING ((M4OSA_ERR)0x50110001)
#define KBTVTELS_AVS_ERR_NULL_CONTEXT ((M4OSA_ERR)0x90110005)

typedef M4OSA_ERR (*KBTVTELS_AvsCallbackFct)(M4OSA_Context ctrlContext, M4OSA_ERR value);

struct KBTVTELS_AvsCallbackTable {
    KBTVTELS_AvsCallbackFct preStart;
    KBTVTELS_AvsCallbackFct prepareEnc;
    KBTVTELS_AvsCallbackFct start;
    KBTVTELS_AvsCallbackFct hangup;
    KBTVTELS_AvsCallbackFct reset;
    KBTVTELS_AvsCallbackFct setTxMediaMode;
    KBTVTELS_AvsCallbackFct setRxMediaMode;
    KBTVTELS_AvsCallbackFct reqVideoFastUpdate;
    KBTVTELS_AvsCallbackFct firstVideoFrameReceived;
    KBTVTELS_AvsCallbackFct beginVidDecodeUpdate;
    KBTVTELS_AvsCallbackFct shortVideoHeader;
    KBTVTELS_AvsCallbackFct setVdoDecPref;
    KBTVTELS_AvsCallbackFct setVdoEncPref;
    KBTVTELS_AvsCallbackFct setAdoDecPref;
    KBTVTELS_AvsCallbackFct setBrightness;
    KBTVTELS_AvsCallbackFct setContrast;
    KBTVTELS_AvsCallbackFct setVolume;
};

typedef double (*KBTVTELS_AvsClockFct)(M4OSA_Context appContext);

struct KBTVTELS_AvsUserParams {
    M4OSA_Context ctrlContext;
    M4OSA_Context buffMgrContext;
    KBTVTELS_AvsClockFct systemClock;
    KBTVTELS_AvsClockFct audioClock;
    M4OSA_UInt32 unused;
    M4OSA_UInt32 videoGrabFormat;
    M4OSA_UInt32 reserved;
};

struct KBTVTELS_AvsContext {
    M4OSA_Int32 state;
    KBTVTELS_AvsUserParams params;
    const KBTVTELS_AvsCallbackTable* callbacks;
    M4OSA_UInt32 txMode, rxMode;
    M4OSA_UInt32 mediaStarted;
    M4OSA_UInt32 iFrameInterval; // seconds, for the next encoder start
    M4OSA_UInt32 iFrameQp;
};

M4OSA_ERR KBTVTELS_avs_init(KBTVTELS_AvsContext** context, const KBTVTELS_AvsUserParams* params,
    const KBTVTELS_AvsCallbackTable* callbacks);
M4OSA_ERR KBTVTELS_avs_cleanUp(KBTVTELS_AvsContext** context);
M4OSA_ERR KBTVTELS_avs_setIFrameInterval(KBTVTELS_AvsContext* context, M4OSA_UInt32 seconds);
M4OSA_ERR KBTVTELS_avs_setIFrameQPValue(KBTVTELS_AvsContext* context, M4OSA_UInt32 qp);

#endif
