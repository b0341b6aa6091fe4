// Call control: the engine's user of the 3G-324M stack. It owns the stack call, reports the
// call's progress to the engine control through the call-control callback table, and keeps the
// call options the configuration options switch (fast call set-up, vendor identification,
// multiplex level changes and trade-off commands from the remote).
#ifndef KBTVTELS_CC_API_H
#define KBTVTELS_CC_API_H

#include <cstddef>
#include <cstring>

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

// The call parameters (64 bytes): the engine copies them whole at call start and call control
// takes its mux level, transmit media and video codec from them.
struct KBTVTELS_callParams {
    M4OSA_UInt32 muxLevel;
    M4OSA_UInt32 videoAl; // 0 none, 1 AL2, 2 AL3
    M4OSA_UInt32 txMediaMode;
    M4OSA_UInt32 txVideoFrameSize; // 0 QCIF, 2 SQCIF
    M4OSA_UInt32 txVideoCodec;     // 0 MPEG-4, 1 H.263
    M4OSA_UInt32 txVideoBitRate;
    M4OSA_UInt32 txVideoFrameRate; // tenths of a frame per second
    M4OSA_UInt32 txAudioCodec;     // 1 AMR, 2 G.723.1
    M4OSA_UInt32 txAudioBitRate;
    M4OSA_UInt32 rxMediaMode;
    M4OSA_UInt32 rxVideoCodec;
    M4OSA_UInt32 rxVideoBitRate;
    M4OSA_UInt32 rxAudioCodec;
    M4OSA_UInt32 rxAudioBitRate;
    M4OSA_UInt16 intraFrameInterval;
    M4OSA_UInt16 intraFrameQp;
    M4OSA_UInt8 deblockingFilter;
    M4OSA_UInt8 dtx;
};
static_assert(sizeof(KBTVTELS_callParams) == 64, "the call parameters are 64 bytes");

// The engine's call parameters until the application sets its own: mux level 3, video on AL2,
// audio and video both ways, MPEG-4 QCIF at 40000 bit/s and 10 frames/s, AMR-NB at 12200 bit/s.
// The loopback test terminal starts its calls with them too.
inline constexpr KBTVTELS_callParams KBTVTELS_kDefaultCallParams{
    3, 1, 17, 0, 0, 40000, 100, 1, 12200, 17, 0, 40000, 1, 12200, 0, 0, 0, 0};

// The outgoing decoder configuration handed to call control at start.
struct KBTVTELS_CcDecoderConfig {
    M4OSA_UInt8* buffer; // freed by call control
    M4OSA_UInt32 length;
};

// Commands the engine API queues for the protocol tick.
enum : M4OSA_UInt32 {
    KBTVTELS_CC_CMD_NONE = 0,
    KBTVTELS_CC_CMD_FAST_UPDATE = 1,
    KBTVTELS_CC_CMD_TSTO = 2,
    KBTVTELS_CC_CMD_ROUND_TRIP = 3,
    KBTVTELS_CC_CMD_USER_INPUT = 4,
};
#define KBTVTELS_CC_FIFO_SIZE 50 // holds at most 49 unread commands
#define KBTVTELS_CC_UII_SIZE 513

// User input: type 0 non-standard with object identifier, 1 non-standard with T.35 code,
// 2 alphanumeric.
struct KBTVTELS_CcUserInput {
    M4OSA_UInt32 type;
    M4OSA_Char text[KBTVTELS_CC_UII_SIZE];
    M4OSA_UInt32 length;
    M4OSA_Char objectId[KBTVTELS_CC_UII_SIZE];
    M4OSA_UInt32 objectIdLength;
    M4OSA_UInt8 t35CountryCode;
    M4OSA_UInt8 t35Extension;
    M4OSA_UInt16 manufacturerCode;
};

struct KBTVTELS_CcCommand {
    M4OSA_UInt32 command;
    M4OSA_UInt32 value;
    KBTVTELS_CcUserInput* userInput; // owned by the FIFO entry
};

// The remote's vendor identification (kind 1 T.35, 0 object identifier).
struct KBTVTELS_CcVendorId {
    M4OSA_UInt32 kind;
    M4OSA_Char objectId[128];
    M4OSA_UInt32 objectIdLength;
    M4OSA_UInt8 t35CountryCode;
    M4OSA_UInt8 t35Extension;
    M4OSA_UInt16 manufacturerCode;
    M4OSA_Char productNumber[256];
    M4OSA_Char version[256];
};

// A logical channel's parameters for the media path: codec (video 0 MPEG-4, 1 H.263; audio
// 1 AMR, 2 G.723.1), resolution code (video) or bit rate (audio), decoder configuration and its
// length, video bit rate.
struct KBTVTELS_CcLCParams {
    M4OSA_UInt32 codec;
    M4OSA_UInt32 resolutionOrBitRate;
    M4OSA_Void* decoderConfig;
    M4OSA_UInt32 decoderConfigLength;
    M4OSA_UInt32 videoBitRate;
};

// The descriptor of an outgoing channel, as codec negotiation fills it.
struct KBTVTELS_CcChannelDesc {
    M4OSA_UInt32 media;     // 0 audio, 1 video
    M4OSA_Int32 alCode;     // 0, 1 AL1; 2, 3 AL2; 4-6 AL3 (7-9 with a null reverse)
    M4OSA_UInt32 modeIndex; // audio mode 0-9
    M4OSA_UInt32 sduSize;
    M4OSA_Char codecName[32];
    M4OSA_UInt32 bitRate;
};

#define KBTVTELS_CC_DCI_SIZE 320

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
    // The call.
    Rv3G324mCallEvHandlers callEvents;
    cmChanEvent channelEvents;
    cmControlEvent controlEvents;
    M4OSA_UInt32 txVideoCodec; // 0 MPEG-4, 1 H.263, from the call preferences
    M4OSA_UInt32 txMediaMode;
    M4OSA_UInt32 remoteTerminalType;
    M4OSA_Bool callEnded;     // the stack's call went idle
    M4OSA_Bool startReported; // the start callback ran
    KBTVTELS_CcChannelContext* channelHead;
    KBTVTELS_CcChannelContext* channelTail;
    M4OSA_UInt8 channelCount;
    KBTVTELS_CcCommand fifo[KBTVTELS_CC_FIFO_SIZE];
    M4OSA_UInt32 fifoRead, fifoWrite;
    KBTVTELS_CcVendorId remoteVendor;
    KBTVTELS_CcUserInput received;
    // Codec negotiation: the call preferences, the outgoing descriptors and what the remote's
    // capability set says.
    KBTVTELS_callParams prefs;
    KBTVTELS_CcChannelDesc audioDesc, videoDesc;
    M4OSA_Bool audioToOpen, videoToOpen;
    M4OSA_Bool chosenAudioRxTx, chosenVideoRxTx, remoteFirstRxTx;
    M4OSA_Bool incomingAudioConnected, incomingVideoConnected;
    M4OSA_Bool audioRxSettled, videoRxSettled;
    M4OSA_Bool outVideoOneWay, outVideoBidirectional, outAudioOneWay, reverseNull;
    M4OSA_Int8 channelsToConnect;
    M4OSA_UInt32 firstAudioLcn, firstVideoLcn;
    M4OSA_Bool firstAudioMarker, firstVideoMarker;
    M4OSA_Bool remoteVideoAl2, remoteVideoAl3;
    M4OSA_UInt32 remoteAl2SduSize, remoteAl3SduSize;
    M4OSA_UInt32 remoteMpeg4MaxRate, remoteH263MaxRate, remoteAmrMaxRate; // 100 bit/s
    M4OSA_Bool remoteH263Tsto, remoteQcif, remoteSqcif;
    M4OSA_UInt32 amrCollapsing, g7231Frames;
    M4OSA_Bool g7231SilenceSuppression;
    M4OSA_UInt32 remoteAudioBitRate; // bit/s, from the remote's audio channel
    // The local decoder configuration (the encoder's) and the one the remote sent.
    M4OSA_UInt8 localDci[KBTVTELS_CC_DCI_SIZE];
    M4OSA_UInt32 localDciLength;
    M4OSA_UInt8 remoteDci[KBTVTELS_CC_DCI_SIZE];
    M4OSA_UInt32 remoteDciLength;
    M4OSA_Bool remoteDciReceived;
    M4OSA_UInt32 remoteDciMaxRate;
    M4OSA_Bool closingAllowed;     // cleared by stop and reset: our closings are kept back
    M4OSA_Bool endSessionReceived; // the remote ended the session
    M4OSA_Bool muxSyncLost;        // the call went down without level synchronisation
    M4OSA_Bool mesSucceeded;       // the remote acknowledged our multiplex table
    M4OSA_Bool audioStartedReported, videoStartedReported;
    // A multiplex table sent for a new channel of that medium is still to be acknowledged.
    M4OSA_Bool audioTablePending, videoTablePending;
    M4OSA_Bool outgoingAudioConnected, outgoingVideoConnected;
    M4OSA_Bool answerRemoteTable; // our table still answers the remote's
    HPST mesSyntax;               // multiplex entry descriptor lists, per call
    M4OSA_Bool mpeg4ProfileOk, remoteMpeg4Above64k, remoteVideoIdNotH245; // the remote's MPEG-4
    M4OSA_UInt32 lastFastUpdate; // ms, time of the last video fast update request
    M4OSA_Bool negotiated;       // the call reached Connected and the codecs were chosen
    M4OSA_ERR negotiation;       // with this result
};

[[nodiscard]] M4OSA_ERR KBTVTELS_cc_init(KBTVTELS_CcContext** context,
    const KBTVTELS_CcInitParams* params, const KBTVTELS_CcCallbackTable* callbacks);
// Frees the context and its copies and clears the caller's pointer.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_cleanUp(KBTVTELS_CcContext** context);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getState(KBTVTELS_CcContext* context, M4OSA_UInt32* state);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getMuxLevel(
    KBTVTELS_CcContext* context, M4OSA_UInt32* muxLevel);

// Options: scheme 1 turns fast call set-up on, any other scheme off.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_setFastCallSetupScheme(
    KBTVTELS_CcContext* context, M4OSA_UInt32 scheme);
// 1: vendor identification with the capability set; 2: after master/slave determination.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_changeVendorIDConfiguration(
    KBTVTELS_CcContext* context, M4OSA_UInt32 configuration);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_disableMuxLevelChangeSupport(KBTVTELS_CcContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_disableTSTOSupport(KBTVTELS_CcContext* context);

// A call's life over the stack. Start constructs and opens the stack call at the call
// preferences' mux level (KBTVTELS_CC_PENDING: the start callback reports the connected
// call); stop drops it (flag 0 sets the drop flag, non-zero the link-gone flag) and reset ends
// whatever runs; both complete through their callbacks when the call went idle.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_start(KBTVTELS_CcContext* context,
    KBTVTELS_CcDecoderConfig* decoderConfig, const KBTVTELS_callParams* params);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_stop(KBTVTELS_CcContext* context, M4OSA_UInt32 linkGone);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_reset(KBTVTELS_CcContext* context);
// Empties the command FIFO (a new call starts with none).
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_flushCommandFifo(KBTVTELS_CcContext* context);
// Carries out one queued command; 0 when there is none.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_runLoop(KBTVTELS_CcContext* context);
// Bits 0x40 / 0x10 while video / audio is still to open.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getTxLCopenStatus(
    KBTVTELS_CcContext* context, M4OSA_UInt32* bits);
// which: 0 outgoing video, 1 incoming video, 2 outgoing audio, 3 incoming audio.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getLCParams(
    KBTVTELS_CcContext* context, M4OSA_UInt32 which, KBTVTELS_CcLCParams* params);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getRemoteSduSize(
    KBTVTELS_CcContext* context, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getVideoAlType(KBTVTELS_CcContext* context, M4OSA_Int32* code);

// Commands queued for the protocol tick.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_sendVideoFastUpdatePicture(KBTVTELS_CcContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_sendVideoTemporalSpatialTradeOff(
    KBTVTELS_CcContext* context, M4OSA_UInt32 value);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_sendRoundTripDelay(
    KBTVTELS_CcContext* context, M4OSA_UInt32 maxDelay);
// t35 packs the country code (bits 0-7), extension (8-15) and manufacturer (16-31).
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_sendUserInputData(KBTVTELS_CcContext* context,
    M4OSA_UInt32 type, const M4OSA_Char* text, M4OSA_UInt32 length, const M4OSA_Char* objectId,
    M4OSA_UInt32 objectIdLength, M4OSA_UInt32 t35);
// Sent at once.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_sendVideoTSTOIndication(
    KBTVTELS_CcContext* context, M4OSA_UInt32 value);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_sendSkewIndication(
    KBTVTELS_CcContext* context, M4OSA_Int32 skew);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_sendMaxPDUSize(KBTVTELS_CcContext* context, M4OSA_UInt32 size);
// Asks the remote to update those GOBs of every video channel it opened; 0x80000002 while no
// incoming video is connected.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_sendVideoFastUpdateGOB(
    KBTVTELS_CcContext* context, M4OSA_UInt32 firstGob, M4OSA_UInt32 gobCount);
// This terminal's vendor identification, at once.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_sendVendorIdentification(KBTVTELS_CcContext* context);
// Asks the remote to send at another mux level (the stack's coding); nothing when the level is
// the current one. doubleFlag is passed to the stack (0 none, 1 start, 2 stop the double flag).
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_sendMultiplexReconfiguration(
    KBTVTELS_CcContext* context, M4OSA_UInt32 muxLevel, M4OSA_Int32 doubleFlag);

[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getUserInputData(KBTVTELS_CcContext* context, M4OSA_Char* text,
    M4OSA_UInt32* length, M4OSA_UInt32* type, KBTVTELS_CcUserInput* nonStandard);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getRemoteVendorIdParam(
    KBTVTELS_CcContext* context, KBTVTELS_CcVendorId* out);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getRoundTripDelay(
    KBTVTELS_CcContext* context, M4OSA_Int32* delay);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getRemoteSkewValue(
    KBTVTELS_CcContext* context, M4OSA_Int32* skew);

// Capability exchange and codec negotiation.
void KBTVTELS_cc_setPrefParams(KBTVTELS_CcContext* context, const KBTVTELS_callParams* params);
// Put the preferred codec first in its alternative set of the local capabilities.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_setVideoPrefParams(
    KBTVTELS_CcContext* context, const KBTVTELS_callParams* params);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_setAudioPrefParams(
    KBTVTELS_CcContext* context, const KBTVTELS_callParams* params);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getRemoteParameters(KBTVTELS_CcContext* context);
// Chooses the codecs, opens the outgoing channels and sends the multiplex table: 0; 0x5002001a
// no audio, 0x5002001b no video, 0x5002001c neither; errors 0x90020007/0x90020008 (opening),
// 0x9002000b (master/slave), 0x9002000e (no usable codec), 0x90020001.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_createOutgoingLogicalChannels(KBTVTELS_CcContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_openLogicalChannel(
    KBTVTELS_CcContext* context, KBTVTELS_CcChannelDesc* desc, M4OSA_Bool nullReverse);
void KBTVTELS_cc_setAudioBitRate(KBTVTELS_CcContext* context, KBTVTELS_CcChannelDesc* desc);
void KBTVTELS_cc_setVideoBitRate(KBTVTELS_CcContext* context, KBTVTELS_CcChannelDesc* desc);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_addMpegDecoderConfigInfo(KBTVTELS_CcContext* context);
// Writes an MPEG-4 decoder configuration into a stack's local H.245 configuration: the third
// generic parameter of its first channel entry named genericVideoCapability. 0 when written;
// 0x90020002 without an H.245 configuration, 0x90020004 without such an entry.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_putDecoderConfig(
    HAPP stack, const M4OSA_UInt8* dci, M4OSA_UInt32 length);
// What reading the MPEG-4 decoder configuration of a data type found.
enum KBTVTELS_CcDciRead : M4OSA_Int32 {
    KBTVTELS_CC_DCI_NO_PARAMETERS = -2, // no genericVideoCapability with nonCollapsing parameters
    KBTVTELS_CC_DCI_ABSENT = -1,        // parameters, but none an octet string
    KBTVTELS_CC_DCI_UNUSABLE = 0,       // the first octet string is empty or longer than the buffer
    KBTVTELS_CC_DCI_READ = 1,
};
// Reads the decoder configuration a data type carries (genericVideoCapability at its top or
// under videoData): the first octet-string parameter into buffer (at most size bytes) with its
// length and the capability's maxBitRate (0 when absent). Length and rate are set only on
// KBTVTELS_CC_DCI_READ; the buffer may be written in any case.
KBTVTELS_CcDciRead KBTVTELS_cc_readDecoderConfig(HPVT tree, RvPvtNodeId dataType,
    M4OSA_UInt8* buffer, M4OSA_UInt32 size, M4OSA_UInt32* length, M4OSA_UInt32* maxRate);
// Width and height from an MPEG-4 VOL or H.263 picture header inside a decoder configuration
// (0 x 0 when there is none).
void KBTVTELS_cc_getVideoSizeFromDCI(
    const M4OSA_UInt8* dci, M4OSA_UInt32 length, M4OSA_UInt32* width, M4OSA_UInt32* height);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_getDCI(
    KBTVTELS_CcContext* context, M4OSA_UInt8** dci, M4OSA_UInt32* length);
// Whether a generic capability's identifier is an H.245 one ({itu-t recommendation h 245 ...}).
M4OSA_Bool KBTVTELS_cc_isH245Identifier(KBTVTELS_CcContext* context, RvPvtNodeId genericCapability);
// As slave, once the codecs are chosen and before the channels open: the master's one-way video
// taken before the choice, in a codec both ends take both ways, becomes this terminal's video.
void KBTVTELS_cc_followMastersVideo(KBTVTELS_CcContext* context);
// AL3 with 0, 1 or 2 control-field octets on a channel record (codes 4 to 6); another count
// leaves the record without an adaptation layer (code -1).
void KBTVTELS_cc_setAlType(KBTVTELS_CcChannelContext* channel, M4OSA_Int32 controlFieldOctets);
// The remote's bidirectional MPEG-4 channel with a real reverse while this terminal's video is
// still to open: refused for a profile or rate this terminal does not take (unspecified,
// insufficientBandwidth), else refused as to its reverse parameters and replaced by a
// bidirectional MPEG-4 channel of this terminal whose reverse is the remote's forward data type.
// 0 when the channel was refused (or replaced); 0x90020001 or 0x80000003 on failures.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_resolveMpegVideoConflict(
    KBTVTELS_CcContext* context, KBTVTELS_CcChannelContext* incoming, HCHAN channel);
// This terminal's MPEG-4 channel both ways in place of the remote's (refused as to its reverse
// parameters): `own`, a new channel of the call already made duplex and given its adaptation
// layer, is opened in MPEG-4 at 40 kbit/s with `reverse` as its reverse data type and `sduSize` as its
// largest SDU (left to the stack when negative); once it is opened the multiplex table goes out
// again for it. The channel lets go of `reverse` either way. 0 when opened, else 0x90020001.
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_openMpegBothWays(
    HCALL call, HCHAN own, RvPvtNodeId reverse, RvInt32 sduSize);
// The remote's MPEG-4 decoder configuration carried by an incoming channel's data type, kept
// when there is one; what the data type held.
KBTVTELS_CcDciRead KBTVTELS_cc_readRemoteDci(KBTVTELS_CcContext* context, RvPvtNodeId dataType);

// Answers a request this terminal does not carry out (hsChan: the channel it concerned).
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_functionNotSupported(KBTVTELS_CcContext* context, HCHAN hsChan);

// Channel records: a new one at the end of the list (hsChan none for an outgoing channel not
// created yet; origin 1 opened here), and the release of one (its stack channel closed).
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_createLogicalChannel(KBTVTELS_CcContext* context, HCHAN hsChan,
    M4OSA_UInt32 origin, KBTVTELS_CcChannelContext** record);
// 1 when every channel record is connected and one of them sends.
M4OSA_UInt32 KBTVTELS_cc_channelsConnected(KBTVTELS_CcContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_cc_freeLogicalChannel(
    KBTVTELS_CcContext* context, KBTVTELS_CcChannelContext* record);

// Internal to call control: its stack event tables, and the release of the stack call and its
// channel records.
void KBTVTELS_cc_fillEventTables(KBTVTELS_CcContext* context);
void KBTVTELS_cc_releaseCall(KBTVTELS_CcContext* context);

// Sets a codec name field: the name cut to fit, always terminated, the rest of the field zero.
template <std::size_t N>
inline void KBTVTELS_cc_setCodecName(M4OSA_Char (&field)[N], const M4OSA_Char* name)
{
    const std::size_t length = strnlen(name, N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, name, length);
}

#endif
