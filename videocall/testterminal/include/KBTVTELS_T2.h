// The loopback test terminal T2: a second, reduced 3G-324M terminal inside the library with its
// own stack instance, which answers the engine's call over the in-memory link of the network
// context, takes the first codecs the engine offers (it is always the slave), and sends every
// media SDU it receives straight back. Its stack is built from its own configuration text
// (KBTVTELS_T2_rval.h); its calls follow the test terminal's own state table.
#ifndef KBTVTELS_T2_H
#define KBTVTELS_T2_H

#include "KBTVTELS_Network.h"
#include "KBTVTELS_api.h"
#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_ctrl.h"
#include "KBTVTELS_rval.h"
#include "M4OSA_Types.h"

// Results of the test terminal (components 0x1008 control, 0x1009 call control, 0x100A
// multiplexer).
#define KBTVTELS_T2_PENDING ((M4OSA_ERR)0x50080002)
#define KBTVTELS_T2_ERR_STATE ((M4OSA_ERR)0x80000002)
#define KBTVTELS_T2_ERR_ALLOC ((M4OSA_ERR)0x80000003)
#define KBTVTELS_T2_ERR_STACK ((M4OSA_ERR)0x90090001)
#define KBTVTELS_T2_ERR_USER_INPUT ((M4OSA_ERR)0x9009000F)
#define KBTVTELS_T2_ERR_SEND ((M4OSA_ERR)0x900A0006)

// T2 states: 0 idle, 4 starting, 2 in call, 5 hanging up, 7 error, 8 resetting.
enum : M4OSA_UInt32 {
    KBTVTELS_T2_STATE_IDLE = 0,
    KBTVTELS_T2_STATE_IN_CALL = 2,
    KBTVTELS_T2_STATE_STARTING = 4,
    KBTVTELS_T2_STATE_HANGING_UP = 5,
    KBTVTELS_T2_STATE_ERROR = 7,
    KBTVTELS_T2_STATE_RESETTING = 8,
};

// Requests to T2's state table.
enum : M4OSA_UInt32 {
    KBTVTELS_T2_REQ_INIT = 0,
    KBTVTELS_T2_REQ_CONFIGURE = 1,
    KBTVTELS_T2_REQ_CALL_START = 3,
    KBTVTELS_T2_REQ_HANG_UP = 4,
    KBTVTELS_T2_REQ_ERROR_TICK = 5,
    KBTVTELS_T2_REQ_ERROR = 6,
    KBTVTELS_T2_REQ_CLEAN_UP = 7,
    KBTVTELS_T2_REQ_SEND_UII = 10,
    KBTVTELS_T2_REQ_RECEIVE_UII = 11,
    KBTVTELS_T2_REQ_CC_START_OK = 14,
    KBTVTELS_T2_REQ_CC_HANGUP_OK = 15,
    KBTVTELS_T2_REQ_CC_RESET_OK = 16,
    KBTVTELS_T2_REQ_CHANNEL_CLOSED = 17,
    KBTVTELS_T2_REQ_CC_START_FAIL = 24,
    KBTVTELS_T2_REQ_CC_HANGUP_FAIL = 25,
    KBTVTELS_T2_REQ_CC_RESET_FAIL = 26,
};

// The state table: 1 when the request is not allowed in *state (which then stays, except that
// a state outside the table becomes idle), 0 when allowed, *state moved to the next state.
[[nodiscard]] M4OSA_UInt32 KBTVTELS_T2_ctrl_isActivityAllowed(
    M4OSA_UInt32* state, M4OSA_UInt32 request);

#define KBTVTELS_T2_UII_SIZE 256

struct KBTVTELS_T2_CtrlContext;
using KBTVTELS_T2_Context = KBTVTELS_T2_CtrlContext;

struct KBTVTELS_T2_Channel {
    KBTVTELS_T2_Context* owner;
    HCHAN h;
    M4OSA_Int32 media; // 0 audio, 1 video
    M4OSA_Bool outgoing;
    M4OSA_Bool connected;
    M4OSA_Bool bidirectional;
    M4OSA_Bool rejected;                // refused by the remote, or by T2 itself when incoming
    M4OSA_Bool remoteQcif, remoteSqcif; // the picture formats of the remote's H.263
    M4OSA_Char name[32];
};

// Results of the codec choice (not errors): a medium for which nothing could be chosen.
#define KBTVTELS_T2_NO_AUDIO ((M4OSA_ERR)0x50020018)
#define KBTVTELS_T2_NO_VIDEO ((M4OSA_ERR)0x50020019)
#define KBTVTELS_T2_NO_CODEC ((M4OSA_ERR)0x5002001A)
// Failures of the test call control.
#define KBTVTELS_T2_ERR_MS_STATUS ((M4OSA_ERR)0x9009000B)
#define KBTVTELS_T2_ERR_CHOICE ((M4OSA_ERR)0x9009000E)
#define KBTVTELS_T2_ERR_AUDIO_OPEN ((M4OSA_ERR)0x90090007)
#define KBTVTELS_T2_ERR_VIDEO_OPEN ((M4OSA_ERR)0x90090008)
#define KBTVTELS_T2_ERR_CHANNEL ((M4OSA_ERR)0x90090006)
#define KBTVTELS_T2_ERR_NO_DCI ((M4OSA_ERR)0x90090005)
#define KBTVTELS_T2_ERR_NO_CHANNEL ((M4OSA_ERR)0x9009000F)

// The codecs T2 sends with: "nocodec" for a medium without one.
struct KBTVTELS_T2_CodecChoice {
    const char* audio;
    const char* video;
};

// Walks a capability descriptor as the stack lists it (descriptorSize pointers: alternative
// sets in order, each ended by a null pointer, the list ended by a second null) and takes the
// first AMR-NB or G.723.1 entry and the first MPEG-4 or H.263 entry, whatever their direction.
// As slave (remote null) the descriptor is the remote's and every entry counts; as master it is
// T2's own and an entry counts only when the remote's capability table (remoteCount records)
// lists the same capability in a receive or receive-and-transmit form. Returns 0, or
// KBTVTELS_T2_NO_AUDIO, KBTVTELS_T2_NO_VIDEO, KBTVTELS_T2_NO_CODEC for what is missing.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_cc_chooseCodecs(cmCapStruct* const* descriptor,
    int descriptorSize, const cmCapStruct* remote, int remoteCount,
    KBTVTELS_T2_CodecChoice* choice);

// The vendor identification T2 sends after master/slave determination: an object identifier
// (objectLength octets) or, with objectLength 0, a T.35 code; product and version texts.
struct KBTVTELS_T2_VendorId {
    M4OSA_UInt8 objectLength;
    M4OSA_UInt8 object[128];
    M4OSA_UInt8 t35CountryCode;
    M4OSA_UInt8 t35Extension;
    M4OSA_UInt16 manufacturerCode;
    M4OSA_Char productNumber[64];
    M4OSA_Char versionNumber[64];
};

#define KBTVTELS_T2_CHANNELS 8
#define KBTVTELS_T2_ECHO_SLOTS 64
#define KBTVTELS_T2_ECHO_SIZE 512
// A picture is sent back until it has gone past this many bytes.
#define KBTVTELS_T2_PICTURE_LIMIT 5000
// The receive step's report of an audio SDU that ended inside a frame.
#define KBTVTELS_T2_ERR_FRAMING ((M4OSA_ERR)0x900A0008)

// A channel's parameters as the channel-open callback keeps them: incoming ones with the
// remote's decoder configuration (pointing into the context), outgoing ones codec and picture
// format or bit rate alone.
struct KBTVTELS_T2_RxLCParams {
    M4OSA_UInt32 codec;
    M4OSA_UInt32 resolutionOrBitRate; // video 0 QCIF, 2 SQCIF; audio bit/s
    const M4OSA_Void* decoderConfig;
    M4OSA_UInt32 decoderConfigLength;
};
struct KBTVTELS_T2_TxLCParams {
    M4OSA_UInt32 codec;
    M4OSA_UInt32 resolutionOrBitRate;
};

// Indications of the test call control to the control layer: a channel of T2 opened (outgoing
// video, incoming video, outgoing audio, incoming audio).
#define KBTVTELS_T2_IND_TX_VIDEO_OPEN ((M4OSA_ERR)0x10090000)
#define KBTVTELS_T2_IND_RX_VIDEO_OPEN ((M4OSA_ERR)0x10090001)
#define KBTVTELS_T2_IND_TX_AUDIO_OPEN ((M4OSA_ERR)0x10090002)
#define KBTVTELS_T2_IND_RX_AUDIO_OPEN ((M4OSA_ERR)0x10090003)

// T2's control context. Its test call control and multiplexer keep their state further down in
// the same record (pCcContext and pMuxContext point at it); the stack adapter is apart.
struct KBTVTELS_T2_CtrlContext {
    KBTVTELS_userParams* pUserParams; // owned copy; its callback records stay the engine's
    M4OSA_UInt8* pCallStruct;         // owned 8-byte call record, read by nothing
    M4OSA_UInt32 state;
    KBTVTELS_callParams params; // the current call's, the engine's defaults until the first
    KBTVTELS_T2_RxLCParams rxVideoParams;
    KBTVTELS_T2_TxLCParams txVideoParams;
    KBTVTELS_T2_RxLCParams rxAudioParams;
    KBTVTELS_T2_TxLCParams txAudioParams;
    M4OSA_Bool ccStarted, muxStopped, ccStopped, muxResetDone, ccResetDone;
    M4OSA_ERR pendingError; // a failure met inside a stack event, reported by the next tick
    KBTVTELS_T2_CtrlContext* self;
    M4OSA_Void* pMuxContext;
    M4OSA_Void* pCcContext;
    KBTVTELS_rval_Context* rval;
    // Completion records of the current call (owned): pre-start is freed at once, start is run
    // when the call is up or has failed to start, stop once T2 is idle again after the call.
    KBTVTELS_CallBackContext* preStartCb;
    KBTVTELS_CallBackContext* startCb;
    KBTVTELS_CallBackContext* stopCb;

    KBTVTELS_NetworkContext* network;
    M4OSA_UInt32 frameRate, frameSize; // choose T2's own MPEG-4 decoder configuration
    KBTVTELS_T2_Channel channels[KBTVTELS_T2_CHANNELS];
    M4OSA_UInt32 channelCount;
    Rv3G324mCallEvHandlers callEvents;
    cmChanEvent channelEvents;
    cmControlEvent controlEvents;
    // SDUs sent back, kept until the stack gives them back.
    M4OSA_UInt8 echo[KBTVTELS_T2_ECHO_SLOTS][KBTVTELS_T2_ECHO_SIZE];
    M4OSA_Bool echoBusy[KBTVTELS_T2_ECHO_SLOTS];
    M4OSA_UInt32 echoed; // audio frames and video SDUs sent back in the call
    // The multiplexer's side of the echo: incoming data is ignored from init, stop and reset
    // until call control has started; an audio SDU that ends inside a frame sets the framing
    // flag, which the next receive step reports.
    M4OSA_Bool muxIgnoreInput;
    M4OSA_Bool framingError;
    M4OSA_UInt32 audioTimeMs;   // 20 ms per audio frame sent back
    M4OSA_UInt32 pictures;      // video pictures begun by a start code
    M4OSA_UInt32 pictureBytes;  // of the current picture, sent back so far
    M4OSA_Bool pictureDropping; // the current picture went past its limit
    M4OSA_UInt8 transmit[1024]; // the transmit step's slices, sent in one piece
    M4OSA_UInt8 received[4096]; // the receive step's reads from the link
    // The last user input received in call: kind 0 non-standard, 1 alphanumeric.
    M4OSA_Char userInput[KBTVTELS_T2_UII_SIZE];
    M4OSA_UInt32 userInputLength;
    M4OSA_UInt32 userInputKind;
    M4OSA_UInt32 userInputCount;
    // The call's codecs and T2's outgoing video: one way, or both ways (replacing the remote's
    // MPEG-4 both ways).
    KBTVTELS_T2_CodecChoice codecs;
    M4OSA_Bool outVideoOneWay;
    M4OSA_Bool outVideoBidirectional;
    M4OSA_Int32 videoAlCode;
    // The remote's MPEG-4 decoder configuration and rate, its audio rate (bit/s), its skew (ms,
    // negative when told on a video channel).
    M4OSA_UInt8 remoteDci[64];
    M4OSA_UInt32 remoteDciLength;
    M4OSA_UInt32 remoteDciMaxRate;
    M4OSA_UInt32 remoteAudioBitRate;
    M4OSA_Int32 remoteSkew;
    KBTVTELS_T2_VendorId vendor;
};

// Creates T2 from the engine's user parameters (copied; the configuration name is not read, T2
// always builds its stack from its own text), idle afterwards. 0x80000003 when memory is short.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_init(
    KBTVTELS_T2_Context** context, const KBTVTELS_userParams* userParams);
// The same with user parameters naming only that network context.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_init(
    KBTVTELS_T2_Context** context, KBTVTELS_NetworkContext* network);
// Idle only (else KBTVTELS_T2_ERR_STATE): takes a new copy of the user parameters, forgets the
// last user input received and hands the multiplexer the network context they name.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_configure(
    KBTVTELS_T2_Context* context, const KBTVTELS_userParams* userParams);
// T2 has nothing to prepare: the pre-start record is freed at once; the stop record is kept and
// run with 0 once T2 is idle again after its next call. Both may be null. Returns 0.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_callPreStart(KBTVTELS_T2_Context* context,
    KBTVTELS_CallBackContext* preStart, KBTVTELS_CallBackContext* stop);
// In call only (else KBTVTELS_T2_ERR_STATE): the mux level, the video adaptation layer (0 none,
// 1 AL2, 2 AL3), the call parameters and the parameters of the channels opened.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_getCallInfo(
    KBTVTELS_T2_Context* context, KBTVTELS_callInfo* info);
// Frees T2 with its stack. Outside the idle state a call still up is dropped and everything is
// freed all the same, but the result is KBTVTELS_T2_ERR_STATE.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_cleanUp(KBTVTELS_T2_Context* context);
// Opens T2's call at the engine's preferred frame rate and size: KBTVTELS_T2_PENDING, or
// KBTVTELS_T2_ERR_STATE outside the idle state.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_callStart(
    KBTVTELS_T2_Context* context, M4OSA_UInt32 frameRate, M4OSA_UInt32 frameSize);
// The same with the engine's call parameters (kept for the call: the preferred frame rate and
// size choose T2's decoder configuration, the audio codec orders its audio alternatives, the
// audio rate is what its audio channel announces) over that network context.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_callStart(KBTVTELS_T2_Context* context,
    KBTVTELS_NetworkContext* network, const KBTVTELS_callParams* params);
// The same with a start record (owned from here on, may be null), run with 0 when the call is
// up, or with the failure when it could not start, and freed.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_callStart(KBTVTELS_T2_Context* context,
    KBTVTELS_NetworkContext* network, const KBTVTELS_callParams* params,
    KBTVTELS_CallBackContext* start);
// In call: the call ends at once (0 once T2 is idle again); while starting: the call is
// dropped (reset) and T2 is idle once the stack let it go. KBTVTELS_T2_PENDING while a
// hang-up or reset is under way.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_callHangUp(KBTVTELS_T2_Context* context);
// The session identifier is not read: T2 holds one call.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_callHangUp(
    KBTVTELS_T2_Context* context, M4OSA_UInt32 sessionId);
// The parameters of a connected channel (0 outgoing video, 1 incoming video, 2 outgoing audio,
// 3 incoming audio): video codec 0 MPEG-4 or 1 H.263 with the preferred frame size (outgoing),
// the remote's decoder configuration or else its H.263 picture format, 0 QCIF or 2 SQCIF
// (incoming); audio codec 1 AMR-NB or 2 G.723.1 with the preferred rate (outgoing) or the
// remote's (incoming). 0x9009000F when no connected channel matches.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_cc_getLCParams(
    KBTVTELS_T2_Context* context, M4OSA_UInt32 which, KBTVTELS_CcLCParams* params);
// Commands to the remote in call, as the engine's call control sends them (nothing in the
// library calls them on T2): a GOB update and a trade-off command on the remote's video, a
// round-trip delay request, a multiplex level change, the skew of T2's video against its audio
// (ms). 0x80000002 without the channels they need, 0x90090001 when the stack refuses.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_cc_sendVideoFastUpdateGOB(
    KBTVTELS_T2_Context* context, M4OSA_UInt32 firstGob, M4OSA_UInt32 gobCount);
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_cc_sendVideoTemporalSpatialTradeOff(
    KBTVTELS_T2_Context* context, M4OSA_UInt32 value);
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_cc_sendRoundTripDelay(
    KBTVTELS_T2_Context* context, M4OSA_UInt32 maxDelay);
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_cc_sendMultiplexReconfiguration(
    KBTVTELS_T2_Context* context, M4OSA_UInt32 muxLevel);
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_cc_sendSkewIndication(
    KBTVTELS_T2_Context* context, M4OSA_UInt32 skew);
// 4, 1, 1, 16.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_getVersion(
    KBTVTELS_T2_Context* context, M4OSA_UInt8 version[4]);
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_getVersion(
    KBTVTELS_T2_Context* context, KBTVTELS_versionInfo* version);
// One 20 ms tick: up to three slices of T2's stream to the engine, then a framing fault left by
// the echo, else what the engine sent into T2's stack; a failure puts T2 into its error state,
// from which the next tick resets it.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_protocolRunLoop(KBTVTELS_T2_Context* context);
// The vendor identification T2 names itself with from its next call on.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_setVendorIdentification(
    KBTVTELS_T2_Context* context, const KBTVTELS_T2_VendorId* vendor);
// The state of T2's call (the state table's).
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_getCallState(KBTVTELS_T2_Context* context, M4OSA_UInt32* state);
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_getState(KBTVTELS_T2_Context* context, M4OSA_UInt32* state);
// In call only: an alphanumeric user input indication to the engine (KBTVTELS_T2_ERR_STATE
// outside the call, KBTVTELS_T2_ERR_USER_INPUT when the stack refuses it).
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_sendUserInput(
    KBTVTELS_T2_Context* context, const M4OSA_Char* text);
// In call only: the last user input received, its length and kind (0 non-standard,
// 1 alphanumeric); length 0 when none came.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_receiveUserInput(
    KBTVTELS_T2_Context* context, M4OSA_Char* buffer, M4OSA_UInt32* length, M4OSA_UInt32* kind);

#endif
