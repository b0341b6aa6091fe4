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

// The current control state (KBTVTELS_CTRL_STATE).
M4OSA_ERR KBTVTELS_getCallState(KBTVTELS_CtrlContext* context, M4OSA_UInt32* callState);
M4OSA_ERR KBTVTELS_getVersion(KBTVTELS_CtrlContext* context, KBTVTELS_versionInfo* version);
// The engine's fixed capability word.
M4OSA_ERR KBTVTELS_getCapabilities(KBTVTELS_CtrlContext* context, M4OSA_UInt32* capabilities);

// Configuration options, applied by the application layer from the user's preferences. Those
// that edit the stack configuration or the call's options need the idle state (no call yet)
// and stay in force for the following calls.
M4OSA_ERR KBTVTELS_setTerminalType(KBTVTELS_CtrlContext* context, M4OSA_UInt32 value);
M4OSA_ERR KBTVTELS_configureTSTO(KBTVTELS_CtrlContext* context, const KBTVTELS_TSTOConfig* config);
M4OSA_ERR KBTVTELS_configureMONA(
    KBTVTELS_CtrlContext* context, M4OSA_Bool enable, M4OSA_Void* params);
// timer 0 capabilities, 1 channels, 2 master/slave, 3 multiplex entry send, 4 round trip,
// 5 request close, 6 request mode.
M4OSA_ERR KBTVTELS_configureTimers(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 timer, M4OSA_UInt32 value);
// codec 0 MPEG-4, 1 H.263.
M4OSA_ERR KBTVTELS_disableVideoCodec(KBTVTELS_CtrlContext* context, M4OSA_UInt32 codec);
M4OSA_ERR KBTVTELS_disableUIISupport(KBTVTELS_CtrlContext* context);
M4OSA_ERR KBTVTELS_disableMaxPDUSizeCommand(KBTVTELS_CtrlContext* context);
M4OSA_ERR KBTVTELS_disableSkewIndication(KBTVTELS_CtrlContext* context);
// Vendor identification: 1 with the capability set, 2 after master/slave determination.
M4OSA_ERR KBTVTELS_configureVendorIdenfication(
    KBTVTELS_CtrlContext* context, M4OSA_UInt32 configuration);
M4OSA_ERR KBTVTELS_disableTSTOSupport(KBTVTELS_CtrlContext* context);
M4OSA_ERR KBTVTELS_disableMuxLevelChange(KBTVTELS_CtrlContext* context);
// Options taken outside idle too: fast call set-up (scheme 0, 1 or 2; refused while a call is
// starting or running), the playout delay of received audio (ms), the encoder's intra-frame
// interval (seconds) and quantiser.
M4OSA_ERR KBTVTELS_setFastCallSetupScheme(KBTVTELS_CtrlContext* context, M4OSA_UInt32 scheme);
M4OSA_ERR KBTVTELS_setAudioDelay(KBTVTELS_CtrlContext* context, M4OSA_UInt32 ms);
M4OSA_ERR KBTVTELS_setIFrameInterval(KBTVTELS_CtrlContext* context, M4OSA_UInt32 seconds);
M4OSA_ERR KBTVTELS_setIFrameQPValue(KBTVTELS_CtrlContext* context, M4OSA_UInt32 qp);

#endif
