// The stack adapter: owns the 3G-324M stack instance built from the configuration text carried
// in the library, registers the event tables of call control and the multiplexer, finds the
// logical channels the multiplexer sends and receives on, and edits the stack's local H.245
// configuration before a call (codecs, user input, terminal type, H.263 picture size, timers).
#ifndef KBTVTELS_RVAL_H
#define KBTVTELS_RVAL_H

#include "M4OSA_Types.h"
#include "h324m/rv3g324m.h"

// Results of the adapter (component 0x1005).
#define KBTVTELS_RVAL_ERR_STACK ((M4OSA_ERR)0x90050001)
#define KBTVTELS_RVAL_ERR_NULL_CONTEXT ((M4OSA_ERR)0x90050002)

// The configuration text: 12617 bytes of CR LF lines in the stack's value-tree format.
extern const char KBTVTELS_rval_configText[];
extern const M4OSA_UInt32 KBTVTELS_rval_configSize;

struct KBTVTELS_rval_Context;

// Call control's logical-channel record (the stack channel's application handle); the
// adapter walks the list of these records to find channels for the multiplexer.
struct KBTVTELS_CcChannelContext {
    HCHAN hsChan;        // stack channel
    M4OSA_UInt32 lcn;    // logical channel number
    M4OSA_UInt32 origin; // 1 opened by this terminal, 0 by the remote
    M4OSA_UInt32 bitRate;
    M4OSA_UInt32 inTable; // 1 once the channel is part of a multiplex table sent
    M4OSA_UInt32 bidirectional;
    M4OSA_Char codecName[32];
    RvPvtNodeId dataTypeNode; // data type of an incoming channel
    M4OSA_UInt32 sduSize;
    M4OSA_UInt32 state; // stack channel state (3 also marks a rejected channel)
    M4OSA_UInt32 stateMode;
    M4OSA_UInt32 openReported;
    KBTVTELS_CcChannelContext* prev;
    KBTVTELS_CcChannelContext* next;
    M4OSA_Int32 media; // 0 audio, 1 video, 2 data, -1 unknown
    KBTVTELS_rval_Context* rvalContext;
    M4OSA_Int32 alCode;
    M4OSA_UInt32 remoteQcif;
    M4OSA_UInt32 remoteSqcif;
    M4OSA_UInt8 remoteTstoSupport;
};

// The adapter's context, also the call record through which call control's handlers find
// their context (the stack call's application handle).
struct KBTVTELS_rval_Context {
    HAPP hStack;                        // the stack instance
    HCALL hCall;                        // set by call control when it constructs the call
    Rv3G324mCallEvHandlers* callEvents; // call control's tables
    cmChanEvent* channelEvents;
    cmControlEvent* controlEvents;
    M4OSA_UInt32 readPosition; // in the configuration text
    KBTVTELS_CcChannelContext* channelHead;
    KBTVTELS_CcChannelContext* channelTail;
    M4OSA_Context muxContext;
    M4OSA_Context ccContext;
    M4OSA_UInt32 requestedEntries[16]; // multiplex entries the remote asked for
    M4OSA_UInt32 requestedEntryCount;
    M4OSA_Bool answerRequestedEntries;
};

[[nodiscard]] M4OSA_ERR KBTVTELS_rval_init(KBTVTELS_rval_Context** context);
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_ccInit(KBTVTELS_rval_Context* context,
    M4OSA_Context ccContext, Rv3G324mCallEvHandlers* callEvents, cmChanEvent* channelEvents,
    cmControlEvent* controlEvents);
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_muxInit(KBTVTELS_rval_Context* context,
    M4OSA_Context muxContext, const Rv3G324mCallEvHandlers* muxCallEvents,
    const cmChanEvent* muxChannelEvents, const cmControlEvent* muxControlEvents);
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_cleanup(KBTVTELS_rval_Context** context);
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_updateLogicalChnlInfo(KBTVTELS_rval_Context* context,
    KBTVTELS_CcChannelContext* head, KBTVTELS_CcChannelContext* tail);
// media 0 audio, 1 video; origin 1 a channel opened here (for sending), 0 one opened by the
// remote (for receiving). No match gives a null channel and still M4NO_ERROR.
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_getChannelHandle(KBTVTELS_rval_Context* context,
    M4OSA_UInt32 media, M4OSA_UInt32 origin, HCHAN* channel, M4OSA_UInt32* extra);
// codec 0 MPEG-4, 1 H.263, 2 AMR, 3 G.723.1.
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_removeAVCodecSupport(
    KBTVTELS_rval_Context* context, M4OSA_UInt32 codec);
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_removeUIISupport(KBTVTELS_rval_Context* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_ForceTerminalType(
    KBTVTELS_rval_Context* context, M4OSA_UInt32 value);
// resolution 0 QCIF, 2 SQCIF.
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_setVideoResolution(
    KBTVTELS_rval_Context* context, M4OSA_UInt32 resolution);
// timer 0 capabilities, 1 channels, 2 master/slave, 3 multiplex entry send, 4 round trip,
// 5 request close, 6 request mode.
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_configureTimers(
    KBTVTELS_rval_Context* context, M4OSA_UInt32 timer, M4OSA_UInt32 value);
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_guiGetRVStackHandle(
    KBTVTELS_rval_Context* context, HAPP* handle);
[[nodiscard]] M4OSA_ERR KBTVTELS_rval_guiSetRVStackHandle(
    KBTVTELS_rval_Context* context, HAPP handle);

// Reader callbacks that serve the configuration text to the stack.
int KBTVTELS_rval_openConfigInterface(void* context);
int KBTVTELS_rval_closeConfigInterface(void* context);
int KBTVTELS_rval_readConfigLine(void* context, char* buffer, int size);

#endif
