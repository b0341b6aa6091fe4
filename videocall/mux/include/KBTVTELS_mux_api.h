// The multiplexer adapter: between the 3G-324M stack's H.223 layer, the circuit-switched data
// channel and the media pools. It is created with the engine, started and stopped with each
// call, and keeps the playout delay of received audio.
#ifndef KBTVTELS_MUX_API_H
#define KBTVTELS_MUX_API_H

#include "KBTVTELS_buffmgr.h"
#include "KBTVTELS_recorder.h"
#include "KBTVTELS_rval.h"
#include "M4OSA_Types.h"

// Results of the multiplexer (component 0x1003).
#define KBTVTELS_MUX_PENDING ((M4OSA_ERR)0x50030001)
#define KBTVTELS_MUX_WAR_AUDIO_DELAY ((M4OSA_ERR)0x50030005)
#define KBTVTELS_MUX_ERR_AUDIO_PRODUCTION ((M4OSA_ERR)0x90030008)
#define KBTVTELS_MUX_ERR_VIDEO_PRODUCTION ((M4OSA_ERR)0x90030009)
#define KBTVTELS_MUX_ERR_STACK ((M4OSA_ERR)0x90030001)
#define KBTVTELS_MUX_ERR_NETWORK_WRITE ((M4OSA_ERR)0x90030006)
#define KBTVTELS_MUX_WAR_NETWORK_READ ((M4OSA_ERR)0x50030002)
#define KBTVTELS_MUX_WAR_BAD_AUDIO_HEADERS ((M4OSA_ERR)0x50030003)
#define KBTVTELS_MUX_WAR_OVERSIZED_VIDEO ((M4OSA_ERR)0x50030004)
#define KBTVTELS_MUX_ERR_CONTEXT ((M4OSA_ERR)0x9003000A)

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

// One entry of a sent-SDU ring: the buffer handed to the stack and whether the stack gave it back.
struct KBTVTELS_mux_SentSdu {
    M4OSA_UInt8* buffer;
    M4OSA_UInt8 released; // 1 when free
};
#define KBTVTELS_MUX_SENT_RING 101 // one more than the stack's send queue per channel

struct KBTVTELS_mux_SentRing {
    KBTVTELS_mux_SentSdu entries[KBTVTELS_MUX_SENT_RING];
    M4OSA_UInt32 head; // oldest frame in flight
    M4OSA_UInt32 tail; // next entry to fill
    M4OSA_UInt32 size;
};

// The 12 bytes of frame information that go with each received block.
struct KBTVTELS_mux_AudioFrameInfo {
    M4OSA_UInt32 dueTime; // arrival time plus the audio delay, ms
    M4OSA_UInt8 reserved;
    M4OSA_UInt8 crcError;
    M4OSA_UInt32 productionTime; // ms
};
struct KBTVTELS_mux_VideoFrameInfo {
    M4OSA_UInt32 timeStamp; // ms, against the audio clock
    M4OSA_UInt8 audioClock; // 1 when the audio clock moved since the last frame
    M4OSA_UInt8 crcError;
    M4OSA_UInt32 arrivalTime; // of the frame's first SDU, ms
};
static_assert(sizeof(KBTVTELS_mux_AudioFrameInfo) == 12, "frame information is 12 bytes");
static_assert(sizeof(KBTVTELS_mux_VideoFrameInfo) == 12, "frame information is 12 bytes");

#define KBTVTELS_MUX_DSI_SIZE 320
#define KBTVTELS_MUX_MAX_VIDEO_FRAME 20480

struct KBTVTELS_mux_Context {
    HAPP hStack;
    HCALL hCall;
    KBTVTELS_mux_userParams params;
    const KBTVTELS_MuxCallbackTable* callbacks;
    M4OSA_UInt32 state;
    M4OSA_UInt32 audioDelay; // ms added to the arrival time of received audio
    M4OSA_Int32 skew;        // ms, never negative
    M4OSA_UInt32 skewState;  // 0 none, 1 received and not applied, 2 applied
    M4OSA_Bool firstData;
    M4OSA_Bool linkGood;
    M4OSA_Bool txLinkSeen, rxLinkSeen; // the link-good flag each step saw last
    M4OSA_Bool handover;
    M4OSA_Int32 muxLevel;
    M4OSA_UInt8 stuffing[160];
    Rv3G324mCallEvHandlers callEvents; // the two data events the stack calls
    M4OSA_UInt8 lastMuxTxPdu[160];
    M4OSA_UInt8 lastMuxRxPdu[160];
    M4OSA_UInt32 inAudioCodec, inVideoCodec, outAudioCodec, outVideoCodec;
    M4OSA_Bool h263Stream, mpeg4Stream, shortVideoHeader;
    // Transmit: the audio frame waiting for the stack, the video frame being cut into SDUs.
    M4OSA_UInt8* audioSdu;
    M4OSA_UInt32 audioSduSize;
    M4OSA_UInt8* videoNext;
    M4OSA_UInt32 videoRemaining;
    M4OSA_UInt32 lastVideoSduSize;
    M4OSA_UInt32 remoteMaxSduSize;
    KBTVTELS_mux_SentRing sent[2]; // 0 audio, 1 video
    // Receive.
    M4OSA_UInt32 badAudioHeaders;
    M4OSA_UInt32 videoFrameLength;
    M4OSA_UInt8* videoFrameStart;
    M4OSA_Bool videoFramePending;
    // The last bytes of received video (at most 3), where a start code cut over SDUs begins.
    M4OSA_UInt8 videoTail[3];
    M4OSA_UInt32 videoTailLength;
    M4OSA_UInt32 oversizedFrames;
    M4OSA_Bool vosSeen, govSeen;
    M4OSA_UInt32 failures; // bit 0 audio production failed, bit 1 video
    KBTVTELS_mux_AudioFrameInfo audioInfo;
    KBTVTELS_mux_VideoFrameInfo videoInfo;
    double lastSystemClock, lastAudioClock;
    M4OSA_UInt32 audioMuteTime;
    M4OSA_UInt32 tieCounter;
    M4OSA_Bool audioClockMoved;
    M4OSA_UInt16 lastAudioSeq, lastVideoSeq;
    M4OSA_Bool resynchronise;
    M4OSA_Bool firstVideoFrameReported;
    // The video decoder configuration: signalled with the channel, or taken from the first
    // received frame.
    M4OSA_UInt8 dsi[KBTVTELS_MUX_DSI_SIZE];
    M4OSA_UInt32 dsiLength;
    M4OSA_Bool dsiSignalled;
    M4OSA_Bool dsiFromFirstFrame;
    M4OSA_UInt32 receivedAudioBytes, receivedVideoBytes; // AL-SDU payload of the call
    M4OSA_Context recorderContext;
    M4OSA_Void* recorderWrite;
    M4OSA_Void* recorderSetInfo;
    // What is recorded of the received streams.
    KBTVTELS_RecStreamDescription recVideoStream, recAudioStream;
    KBTVTELS_RecVideoInfo recVideoInfo;
    KBTVTELS_RecAudioInfo recAudioInfo;
    KBTVTELS_RecAccessUnit recVideoUnit;
    M4OSA_UInt8 recVideoConfig[KBTVTELS_MUX_DSI_SIZE];
    M4OSA_UInt8 recAudioConfig[KBTVTELS_MUX_DSI_SIZE];
    M4OSA_UInt8 videoDescribed, audioDescribed;
};

[[nodiscard]] M4OSA_ERR KBTVTELS_mux_init(KBTVTELS_mux_Context** context,
    const KBTVTELS_mux_userParams* params, const KBTVTELS_MuxCallbackTable* callbacks);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_cleanUp(KBTVTELS_mux_Context** context);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_configure(
    KBTVTELS_mux_Context* context, const KBTVTELS_mux_userParams* params);
// Below 2000 ms the delay is taken; 2000 or more gives 700 and KBTVTELS_MUX_WAR_AUDIO_DELAY.
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setAudioDelay(KBTVTELS_mux_Context* context, M4OSA_UInt32 ms);

// A call's life: start takes the stack call and gives state 1, stop state 2, reset state 0.
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_start(KBTVTELS_mux_Context* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_stop(KBTVTELS_mux_Context* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_reset(KBTVTELS_mux_Context* context);
// The receive step of a tick: everything the data channel holds, 160 bytes at a time, into the
// stack. The transmit step: one 160-byte slice of the multiplexed stream onto the data channel.
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_rxThread(KBTVTELS_mux_Context* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_txThread(KBTVTELS_mux_Context* context);
// 1 while the link is good; running is 1 while the multiplexer runs.
M4OSA_UInt32 KBTVTELS_mux_GetNetworkLinkStatus(KBTVTELS_mux_Context* context, M4OSA_UInt32 running);
[[nodiscard]] M4OSA_ERR KBTVTELS_getMuxState(KBTVTELS_mux_Context* context, M4OSA_UInt32* started);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setHandover(
    KBTVTELS_mux_Context* context, M4OSA_Bool handover);
// Mask 0x01 the transmit side, 0x10 the receive side.
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_flushNwBuffer(
    KBTVTELS_mux_Context* context, M4OSA_UInt32 mask);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_flushMediaBuffer(
    KBTVTELS_mux_Context* context, M4OSA_UInt32 mask);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setRemoteSduSize(
    KBTVTELS_mux_Context* context, M4OSA_UInt32 size);
// direction 1: outgoing, else incoming.
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setVideoCodec(
    KBTVTELS_mux_Context* context, M4OSA_UInt32 codec, M4OSA_UInt32 direction);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setAudioCodec(
    KBTVTELS_mux_Context* context, M4OSA_UInt32 codec, M4OSA_UInt32 direction);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setDSIFlag(KBTVTELS_mux_Context* context, M4OSA_Bool flag);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setSVHFlag(KBTVTELS_mux_Context* context, M4OSA_Bool flag);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setSkew(KBTVTELS_mux_Context* context, M4OSA_Int32 skew);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setMuxLevel(KBTVTELS_mux_Context* context, M4OSA_UInt32 level);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setFileRecordMgrContext(
    KBTVTELS_mux_Context* context, M4OSA_Context recorder, M4OSA_Void** interface);
// The received streams as the recorder is to know them (direction flag: 1 received); setAVInfo
// hands them to the recorder.
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setVideoStreamDescriptors(KBTVTELS_mux_Context* context,
    M4OSA_UInt32 streamId, const KBTVTELS_RecVideoInfo* video, M4OSA_UInt32 direction);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setAudioStreamDescriptors(KBTVTELS_mux_Context* context,
    M4OSA_UInt32 streamId, const KBTVTELS_RecAudioInfo* audio, M4OSA_UInt32 direction);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_setAVInfo(
    KBTVTELS_mux_Context* context, M4OSA_UInt32 received);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_getAudioMuteTime(M4OSA_Context context, M4OSA_UInt32* ms);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_getDSI(
    KBTVTELS_mux_Context* context, M4OSA_UInt8** dsi, M4OSA_UInt32* length);
// Fills the buffer with the synchronisation pattern of the stored mux level.
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_fillBufWithMuxSyncBytes(
    KBTVTELS_mux_Context* context, M4OSA_UInt8* buffer, M4OSA_UInt32 length);
// The size in bytes of the received audio frame that begins with this byte (0: no valid frame).
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_getAudioFrameSize(
    KBTVTELS_mux_Context* context, const M4OSA_UInt8* frame, M4OSA_UInt32* size);

// Hand pooled frames to the stack (the transmit step calls them).
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_sendVideoData(KBTVTELS_mux_Context* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_mux_sendAudioData(KBTVTELS_mux_Context* context);
// The stack's data events.
[[nodiscard]] int KBTVTELS_mux_rvCallLogicalChannelReleaseSendBufferEv(
    HAPPCALL haCall, HCALL hsCall, HAPPCHAN haChan, HCHAN hsChan, RvUint8* buffer, RvUint32 size);
[[nodiscard]] int KBTVTELS_mux_rvMediaCallLogicalChannelReceivedDataExtEv(HAPPCALL haCall,
    HCALL hsCall, HAPPCHAN haChan, HCHAN hsChan, RvUint8* data, RvUint32 size,
    RvInt32 sequenceNumber, RvBool isCorrupted);

#endif
