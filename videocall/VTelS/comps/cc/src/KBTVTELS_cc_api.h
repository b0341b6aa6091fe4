// Call control: the engine's user of the 3G-324M stack. It owns the stack call, reports the
// call's progress to the engine control through the call-control callback table, and keeps the
// call options the configuration options switch (fast call set-up, vendor identification,
// multiplex level changes and trade-off commands from the remote).
#ifndef KBTVTELS_CC_API_H
#define KBTVTELS_CC_API_H

#include "KBTVTELS_rval.h"
#include "M4OSA_Types.h"

// Results of call control (component 0x1002).
#define KBTVTELS_CC_PENDING ((M4OSA_ERR)0x50020000)
#define KBTVTELS_CC_ERR_STACK ((M4OSA_ERR)0x90020001)
#define KBTVTELS_CC_ERR_NO_CALL ((M4OSA_ERR)0x90020002)
#define KBTVTELS_CC_ERR_NULL_CONTEXT ((M4OSA_ERR)0x90020016)

// Indications to the engine control.
#define KBTVTELS_CC_IND_TX_VIDEO_OPEN ((M4OSA_ERR)0x10020000)
#define KBTVTELS_CC_IND_RX_VIDEO_OPEN ((M4OSA_ERR)0x10020001)
#define KBTVTELS_CC_IND_TX_AUDIO_OPEN ((M4OSA_ERR)0x10020002)
#define KBTVTELS_CC_IND_RX_AUDIO_OPEN ((M4OSA_ERR)0x10020003)
#define KBTVTELS_CC_IND_USER_INPUT ((M4OSA_ERR)0x10020005)
#define KBTVTELS_CC_IND_FAST_UPDATE ((M4OSA_ERR)0x10020006)
#define KBTVTELS_CC_IND_SEND_TSTO ((M4OSA_ERR)0x10020007)
#define KBTVTELS_CC_IND_TX_VIDEO_ACK ((M4OSA_ERR)0x10020008)
#define KBTVTELS_CC_IND_TX_AUDIO_ACK ((M4OSA_ERR)0x10020009)
#define KBTVTELS_CC_IND_SKEW ((M4OSA_ERR)0x1002000C)
#define KBTVTELS_CC_IND_VENDOR_ID ((M4OSA_ERR)0x1002000F)

// Call-control states.
enum : M4OSA_UInt32 {
    KBTVTELS_CC_STATE_INIT = 0,
    KBTVTELS_CC_STATE_STARTING = 1,
    KBTVTELS_CC_STATE_STOPPING = 2,
    KBTVTELS_CC_STATE_RESETTING = 3,
    KBTVTELS_CC_STATE_IN_CALL = 5,
    KBTVTELS_CC_STATE_IDLE = 6,
};

// Every slot takes the engine control context and one value.
typedef M4OSA_ERR (*KBTVTELS_CtrlCallbackFct)(M4OSA_Context ctrlContext, M4OSA_ERR value);

struct KBTVTELS_CcCallbackTable {
    KBTVTELS_CtrlCallbackFct start;
    KBTVTELS_CtrlCallbackFct hangUp;
    KBTVTELS_CtrlCallbackFct reset;
    KBTVTELS_CtrlCallbackFct indication;
    KBTVTELS_CtrlCallbackFct error;
    KBTVTELS_CtrlCallbackFct olc;
    KBTVTELS_CtrlCallbackFct olcStart;
    KBTVTELS_CtrlCallbackFct clc;
    KBTVTELS_CtrlCallbackFct tsto;
    KBTVTELS_CtrlCallbackFct rtd;
    KBTVTELS_CtrlCallbackFct evalDCI;
    KBTVTELS_CtrlCallbackFct muxSync;
    KBTVTELS_CtrlCallbackFct msdRx;
};

typedef double (*KBTVTELS_CcClockFct)(M4OSA_Context appContext);

// What the engine control hands call control at creation.
struct KBTVTELS_CcInitParams {
    M4OSA_Context ctrlContext;
    M4OSA_Context userParams;
    KBTVTELS_rval_Context* rvalContext;
    KBTVTELS_CcClockFct clock;
    M4OSA_Bool* dropFlag;
    M4OSA_Bool* linkGoneFlag;
    M4OSA_UInt32 vendorIdKind; // 0 object identifier, 1 T.35
    const M4OSA_Char* objectId;
    M4OSA_UInt32 objectIdLength;
    M4OSA_UInt8 t35CountryCode;
    M4OSA_UInt8 t35Extension;
    M4OSA_UInt16 manufacturerCode;
    const M4OSA_Char* productNumber;
    const M4OSA_Char* version;
    M4OSA_UInt32 vendorIdConfiguration; // 1 with the capability set, 2 after master/slave
    M4OSA_UInt8 muxReconfigurationSupport;
    M4OSA_UInt8 tstoSupport;
};

// The call preferences call control takes at start.
struct KBTVTELS_callParams;

// The outgoing decoder configuration handed to call control at start.
struct KBTVTELS_CcDecoderConfig {
    M4OSA_UInt8* buffer; // freed by call control
    M4OSA_UInt32 length;
};

struct KBTVTELS_CcContext {
    M4OSA_UInt32 muxLevel;
    M4OSA_UInt32 state;
    M4OSA_Context ctrlContext;
    M4OSA_Context userParams;
    KBTVTELS_rval_Context* rvalContext;
    KBTVTELS_CcClockFct clock;
    M4OSA_Bool* dropFlag;
    M4OSA_Bool* linkGoneFlag;
    // This terminal's vendor identification.
    M4OSA_UInt8 vendorIdKind;
    M4OSA_Char* objectId;
    M4OSA_UInt32 objectIdLength;
    M4OSA_UInt8 t35CountryCode;
    M4OSA_UInt8 t35Extension;
    M4OSA_UInt16 manufacturerCode;
    M4OSA_Char* productNumber;
    M4OSA_Char* version;
    M4OSA_UInt32 vendorIdConfiguration;
    // Feature switches.
    M4OSA_UInt8 muxReconfigurationSupport;
    M4OSA_UInt8 tstoSupport;
    M4OSA_UInt8 fastCallSetup;
    const KBTVTELS_CcCallbackTable* callbacks;
    M4OSA_Int32 roundTripDelay; // ms, negative when the measurement failed
    M4OSA_Int32 remoteSkew;
};

M4OSA_ERR KBTVTELS_cc_init(KBTVTELS_CcContext** context, const KBTVTELS_CcInitParams* params,
    const KBTVTELS_CcCallbackTable* callbacks);
// Frees the context and its copies and clears the caller's pointer.
M4OSA_ERR KBTVTELS_cc_cleanUp(KBTVTELS_CcContext** context);
M4OSA_ERR KBTVTELS_cc_getState(KBTVTELS_CcContext* context, M4OSA_UInt32* state);
M4OSA_ERR KBTVTELS_cc_getMuxLevel(KBTVTELS_CcContext* context, M4OSA_UInt32* muxLevel);

// Options: scheme 1 turns fast call set-up on, any other scheme off.
M4OSA_ERR KBTVTELS_cc_setFastCallSetupScheme(KBTVTELS_CcContext* context, M4OSA_UInt32 scheme);
// 1: vendor identification with the capability set; 2: after master/slave determination.
M4OSA_ERR KBTVTELS_cc_changeVendorIDConfiguration(
    KBTVTELS_CcContext* context, M4OSA_UInt32 configuration);
M4OSA_ERR KBTVTELS_cc_disableMuxLevelChangeSupport(KBTVTELS_CcContext* context);
M4OSA_ERR KBTVTELS_cc_disableTSTOSupport(KBTVTELS_CcContext* context);

#endif
