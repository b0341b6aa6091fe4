// Engine control: the control context that owns the sub-module contexts, the control state
// machine every request passes through, and the completion records through which operations
// that finish later answer.
#ifndef KBTVTELS_CTRL_H
#define KBTVTELS_CTRL_H

#include <pthread.h>

#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_rval.h"
#include "M4OSA_Types.h"

// Results of the engine control (component 0x1001).
#define KBTVTELS_ERR_AUDIO_CODEC ((M4OSA_ERR)0x90010002)
#define KBTVTELS_ERR_VIDEO_CODEC ((M4OSA_ERR)0x90010003)
#define KBTVTELS_ERR_NULL_CONTEXT ((M4OSA_ERR)0x90010008)
#define KBTVTELS_IO_PENDING ((M4OSA_ERR)0x50010002)
#define KBTVTELS_WAR_BAD_RADIO_LINK ((M4OSA_ERR)0x50010004)

typedef M4OSA_UInt32 KBTVTELS_CTRL_STATE;
enum : KBTVTELS_CTRL_STATE {
    KBTVTELS_STATE_IDLE = 0,
    KBTVTELS_STATE_PRESTARTING = 1,
    KBTVTELS_STATE_IN_CALL = 2,
    KBTVTELS_STATE_PRESTARTED = 3,
    KBTVTELS_STATE_STARTING = 4,
    KBTVTELS_STATE_HANGING_UP = 5,
    KBTVTELS_STATE_ERROR = 6,
    KBTVTELS_STATE_RESETTING = 7,
};

typedef M4OSA_UInt32 KBTVTELS_REQUEST_FSM;
enum : KBTVTELS_REQUEST_FSM {
    KBTVTELS_REQ_INIT = 0,
    KBTVTELS_REQ_CONFIGURE = 1,
    KBTVTELS_REQ_PRESTART = 2,
    KBTVTELS_REQ_CALL_START = 3,
    KBTVTELS_REQ_HANGUP = 4,
    KBTVTELS_REQ_TICK = 5,
    KBTVTELS_REQ_ERROR = 6,
    KBTVTELS_REQ_CLEANUP = 7,
    KBTVTELS_REQ_MEDIA_MODE = 8,
    KBTVTELS_REQ_RESERVED9 = 9,
    KBTVTELS_REQ_RESERVED10 = 10,
    KBTVTELS_REQ_RESERVED11 = 11,
    KBTVTELS_REQ_SET_IO = 12,
    KBTVTELS_REQ_START_TX_MEDIA = 13,
    KBTVTELS_REQ_RESERVED14 = 14,
    KBTVTELS_REQ_TSTO = 15,
    KBTVTELS_REQ_RESERVED16 = 16,
    KBTVTELS_REQ_CC_START_OK = 17,
    KBTVTELS_REQ_CC_HANGUP_OK = 18,
    KBTVTELS_REQ_CC_RESET_OK = 19,
    KBTVTELS_REQ_CC_CLOSE_CHANNEL = 20,
    KBTVTELS_REQ_AVS_PREPARE_OK = 21,
    KBTVTELS_REQ_AVS_PREPARE_ENC_OK = 22,
    KBTVTELS_REQ_AVS_START_OK = 23,
    KBTVTELS_REQ_AVS_HANGUP_OK = 24,
    KBTVTELS_REQ_AVS_RESET_OK = 25,
    KBTVTELS_REQ_AVS_MEDIA_MODE_OK = 26,
    KBTVTELS_REQ_RESERVED27 = 27,
    KBTVTELS_REQ_RESERVED28 = 28,
    KBTVTELS_REQ_CC_START_FAIL = 29,
    KBTVTELS_REQ_CC_HANGUP_FAIL = 30,
    KBTVTELS_REQ_CC_RESET_FAIL = 31,
    KBTVTELS_REQ_AVS_PREPARE_FAIL = 32,
    KBTVTELS_REQ_AVS_PREPARE_ENC_FAIL = 33,
    KBTVTELS_REQ_AVS_START_FAIL = 34,
    KBTVTELS_REQ_AVS_HANGUP_FAIL = 35,
    KBTVTELS_REQ_AVS_RESET_FAIL = 36,
    KBTVTELS_REQ_AVS_MEDIA_MODE_FAIL = 37,
    KBTVTELS_REQ_COUNT = 38,
};

// A completion: the function is run with the registered context and a result (or, for
// notifications, a value such as a channel mask).
typedef M4OSA_ERR (*KBTVTELS_CallBackPtrFct)(M4OSA_Context context, M4OSA_ERR value);
struct KBTVTELS_CallBackContext {
    KBTVTELS_CallBackPtrFct function;
    M4OSA_Context context;
};

// The engine's user parameters (64 bytes on the phone); the engine keeps its own copy.
typedef double (*KBTVTELS_ClockFct)(M4OSA_Context appContext);
typedef void (*KBTVTELS_SleepFct)(M4OSA_Context appContext, M4OSA_UInt32 ms);
typedef M4OSA_ERR (*KBTVTELS_DataFct)(M4OSA_Context context, M4OSA_UInt8* data, M4OSA_UInt32 size);
struct KBTVTELS_userParams {
    const M4OSA_Char* configName;
    KBTVTELS_ClockFct systemClock;
    KBTVTELS_ClockFct audioClock;
    KBTVTELS_SleepFct sleep;
    KBTVTELS_DataFct fileRead;
    KBTVTELS_DataFct fileWrite;
    M4OSA_Context networkContext;
    M4OSA_Context appContext;
    KBTVTELS_CallBackContext* userInputCb;
    KBTVTELS_CallBackContext* vendorIdCb;
    M4OSA_UInt32 vendorIdKind; // 0 object identifier, 1 T.35
    const M4OSA_Char* objectId;
    M4OSA_UInt32 objectIdLength;
    M4OSA_UInt8 t35CountryCode;
    M4OSA_UInt8 t35Extension;
    M4OSA_UInt16 manufacturerCode;
    const M4OSA_Char* productNumber;
    const M4OSA_Char* version;
};

// The application's callback table (each called with the application context and a value).
typedef M4OSA_ERR (*KBTVTELS_AppCbFct)(M4OSA_Context appContext, M4OSA_UInt32 value);
struct KBTVTELS_Vtels_CBTbl {
    KBTVTELS_AppCbFct KBTVTELS_App_CB_beginVidDecodeUpdate;
    KBTVTELS_AppCbFct KBTVTELS_App_CB_recvTerminalType;
    KBTVTELS_AppCbFct KBTVTELS_App_CB_PreStart;
    KBTVTELS_AppCbFct KBTVTELS_App_CB_Start;
    KBTVTELS_AppCbFct KBTVTELS_App_CB_Stop;
    KBTVTELS_AppCbFct KBTVTELS_App_CB_SetTxMediaMode;
    KBTVTELS_AppCbFct KBTVTELS_App_CB_SetRxMediaMode;
};

// The frame-rate tables: the TSTO value sent for each of the frame rates 2.5 to 15 per
// second, and the frame rate (tenths) each TSTO value 0-31 stands for.
struct KBTVTELS_TSTOTableStruct {
    M4OSA_UInt32* pFpsToTSTOMap; // 6 entries
    M4OSA_UInt32* pTSTOToFpsMap; // 32 entries
};

struct KBTVTELS_VideoParams {
    M4OSA_UInt32 codec;
    M4OSA_UInt32 frameSize;
    M4OSA_Void* decoderConfig;
    M4OSA_UInt32 decoderConfigSize;
    M4OSA_UInt32 extra[2];
};

struct KBTVTELS_TickStats {
    M4OSA_UInt32 previousClock;
    M4OSA_UInt32 currentClock;
    M4OSA_UInt32 ticks;
    double intervalSum;
};

struct KBTVTELS_CtrlContext {
    KBTVTELS_userParams* pUserParams;
    M4OSA_Void* pCallStruct;
    KBTVTELS_CTRL_STATE ctrlState;
    KBTVTELS_callParams callParams;
    KBTVTELS_VideoParams rxVideoParams;
    M4OSA_UInt32 txVideoParams[5];
    M4OSA_UInt32 rxAudioParams[4];
    M4OSA_UInt32 txAudioParams[2];
    M4OSA_Bool avsPrepared, ccStarted, muxStopped, avsStopped, ccStopped, encodersPrepared,
        muxResetDone, avsResetDone, ccResetDone, handoverTxDone, handoverRxDone;
    M4OSA_ERR pendingError;
    M4OSA_UInt8 videoProductionFailures;
    M4OSA_UInt32 audioProductionFailures;
    KBTVTELS_CtrlContext* self;
    M4OSA_Context pAvsContext;
    M4OSA_Context pMuxContext;
    M4OSA_Context pCcContext;
    KBTVTELS_rval_Context* pRvalContext;
    M4OSA_Context pBuffMgrContext;
    KBTVTELS_CallBackContext *preStartCb, *startCb, *stopCb, *hangupNotifyCb, *lcOpenCb,
        *firstFrameCb;
    M4OSA_UInt32 openChannelMask, usedChannelMask;
    KBTVTELS_CallBackContext *txModeCb, *rxModeCb, *handoverCb, *handoverStartCb, *rtdCb;
    M4OSA_Bool hangupNotified, handoverActive, handoverStopping, txModePending, rxModePending,
        avsStartArmed, audioTxAcked, videoTxAcked, audioTxRequested, videoTxRequested,
        audioTxStarted, videoTxStarted;
    M4OSA_UInt32 productionRequestFailures;
    M4OSA_Bool callDropRequest, callDisconnectRequest;
    KBTVTELS_TickStats protocolTicks;
    KBTVTELS_TickStats mediaTicks;
    M4OSA_UInt32 txReadyMask, rxReadyMask, txStartedMask, rxStartedMask;
    M4OSA_Bool badLinkDrop;
    M4OSA_UInt32 badLinkSince;
    M4OSA_UInt32 nextTickDeadline, tickLogCounter;
    KBTVTELS_TSTOTableStruct* pTSTOTableStruct;
    const KBTVTELS_Vtels_CBTbl* pAppCallbacks;
    M4OSA_Bool sendSkewIndication, sendMaxPduSize, dciReceived;
    // One operation or tick at a time on the context: the API callers, the protocol thread and
    // the media thread all come through it (recursive, for completions that call back in).
    pthread_mutex_t lock;
};

// Holds the context's lock for a scope (no-op on a null context).
class KBTVTELS_CtrlLock {
public:
    explicit KBTVTELS_CtrlLock(KBTVTELS_CtrlContext* c) : c_(c)
    {
        if (c_)
            pthread_mutex_lock(&c_->lock);
    }
    ~KBTVTELS_CtrlLock()
    {
        if (c_)
            pthread_mutex_unlock(&c_->lock);
    }
    KBTVTELS_CtrlLock(const KBTVTELS_CtrlLock&) = delete;
    KBTVTELS_CtrlLock& operator=(const KBTVTELS_CtrlLock&) = delete;

private:
    KBTVTELS_CtrlContext* c_;
};

// Submits a request: answers 1 when it is NOT allowed in the current state, 0 when it is, and
// writes the next state (a refusal keeps the state; a state outside 0-7 becomes idle).
[[nodiscard]] M4OSA_Bool KBTVTELS_ctrl_isActivityAllowed(
    KBTVTELS_CtrlContext* context, KBTVTELS_REQUEST_FSM request);

[[nodiscard]] M4OSA_ERR KBTVTELS_initCallback(
    KBTVTELS_CallBackContext** record, M4OSA_Context context, KBTVTELS_CallBackPtrFct function);
[[nodiscard]] M4OSA_ERR KBTVTELS_executeCallback(KBTVTELS_CallBackContext* record, M4OSA_ERR value);
[[nodiscard]] M4OSA_ERR KBTVTELS_freeCallback(KBTVTELS_CallBackContext* record);

// The control context with its owned parts (user parameters, call record, frame-rate tables)
// and its defaults, idle, without sub-modules; null when memory is short.
KBTVTELS_CtrlContext* KBTVTELS_ctrl_allocControllerContext(const KBTVTELS_Vtels_CBTbl* callbacks);
// Frees the owned parts and the context; a null context or a missing part gives
// KBTVTELS_ERR_NULL_CONTEXT.
[[nodiscard]] M4OSA_ERR KBTVTELS_ctrl_freeControllerContext(KBTVTELS_CtrlContext* context);

#endif
