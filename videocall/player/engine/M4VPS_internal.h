// The player context and the operations the engine's four modules (requests and ring, state
// machine, media set-up, stepping and clocks) call in one another. Everything here runs on the
// thread that calls M4VPS_runLoop; the engine takes no lock.
#ifndef M4VPS_INTERNAL_H
#define M4VPS_INTERNAL_H

#include "M4VPS_API.h"

#include "M4OSA_Memory.h"

#define M4VPS_CORE_ID ((M4OSA_CoreID)0x170)
#define M4VPS_TAG 356359u
#define M4VPS_CONTEXT_SIZE 1704u
#define M4VPS_RING_SIZE 50u
#define M4VPS_READER_SLOTS 21u
#define M4VPS_VIDEO_SLOTS 5u
#define M4VPS_AUDIO_SLOTS 9u

// Commands of the ring.
enum : M4OSA_UInt32 {
    M4VPS_kCmdNone = 0,
    M4VPS_kCmdOpen = 1,
    M4VPS_kCmdStartBuffering = 2,
    M4VPS_kCmdStartRebuffering = 3,
    M4VPS_kCmdBuffering = 4,
    M4VPS_kCmdStartPlay = 5,
    M4VPS_kCmdPlayLoop = 6,
    M4VPS_kCmdPause = 7,
    M4VPS_kCmdPrefetch = 8,
    M4VPS_kCmdRedirect = 9,
    M4VPS_kCmdStartJump = 10,
    M4VPS_kCmdJump = 11,
    M4VPS_kCmdStop = 12,
    M4VPS_kCmdAudioMute = 13,
    M4VPS_kCmdSetSpeed = 14,
    M4VPS_kCmdStepNext = 15,
    M4VPS_kCmdStepPrevious = 16,
    M4VPS_kCmdUpdateFilter = 18,
    M4VPS_kCmdSwitch = 20,
    M4VPS_kCmdWaitNetwork = 21,
    M4VPS_kCmdDisplayMode = 22,
};

// Reader slots the engine treats apart.
enum : M4OSA_Int32 {
    M4VPS_kSlot3GP = 0,
    M4VPS_kSlotBackwards = 1,
    M4VPS_kSlotNetwork = 4,
    M4VPS_kSlot3GPDownload = 5,
    M4VPS_kSlotPVDownload = 6,
    M4VPS_kSlotExtDownload = 8,
    M4VPS_kSlotAAC = 9,
    M4VPS_kSlotNoFileOps = 10,
    M4VPS_kSlotASF = 11,
    M4VPS_kSlotNetwork2 = 12,
    M4VPS_kSlotCombined1 = 13,
    M4VPS_kSlotCombined2 = 14,
};

struct M4VPS_Command {
    M4OSA_UInt32 id;
    M4OSA_Void* parameter;
    M4CB_CallBackContext* callback;
};

struct M4VPS_ReaderSlot {
    M4READER_GlobalInterface* global;
    M4READER_DataInterface* data;
};

// The values the engine stores for readers (Part of the option table); restored by the reset.
struct M4VPS_Options {
    M4OSA_Void* downloadA;         // 0x81700000
    M4OSA_UInt32 downloadB;        // 0x81700001
    M4OSA_UInt32 downloadC;        // 0x81700002
    M4OSA_UInt32 downloadD;        // 0x81700003
    M4OSA_Void* pureDownloadCb;    // 0x81700004
    M4OSA_Bool ignoreAudio;        // 0x81700005
    M4OSA_Bool ignoreVideo;        // 0x81700006
    M4OSA_UInt32 netA;             // 0x81700007
    M4OSA_UInt32 bufferingTimeout; // 0x81700008
    M4OSA_UInt32 bufferingTarget;  // 0x81700009
    M4OSA_UInt32 netB;             // 0x8170000A
    M4OSA_UInt32 rtpPortBase;      // 0x8170000B
    M4OSA_Void* downloadE;         // 0x8170000D
    double jumpMargin;             // 0x81700013
    M4OSA_Bool postFilter;         // 0x81700014
    M4OSA_Void* downloadF;         // 0x81700015
    M4OSA_Void* fileReadFcts;      // 0x81700016
    M4OSA_Void* fileWriteFcts;     // 0x81700017
    M4OSA_Void* networkFcts;       // 0x81700018
    M4OSA_Void* extDownloadCb;     // 0x81700019
    M4OSA_Void* netPtrC;           // 0x81700022
    M4OSA_UInt32 commonWord;       // 0x81700027
    M4OSA_UInt32 netD;             // 0x81700029
    M4OSA_UInt32 netE;             // 0x8170002A
    M4OSA_UInt32 netRecord[3];     // 0x8170002B
    M4OSA_Void* netPtrF;           // 0x8170002E
    M4OSA_Void* netPtrG;           // 0x81700032
    M4OSA_Void* netPtrH;           // 0x81700033
    M4OSA_Int32 netI;              // 0x81700037
    M4OSA_UInt32 rtpPortFixed;     // 0x81700039
    M4OSA_Void* downloadG;         // 0x8170003C
    M4OSA_Char* proxyUrl;          // 0x8170003D
    M4OSA_Bool netJ;               // 0x8170003E
    double minDownloadBuffering;   // 0xC170001A
    M4OSA_Bool minDownloadBufferingSet;
    double keepAlivePeriod; // 0xC1700023
    double noticePeriod;    // 0xC1700031
    double fractionHigh;    // 0.95, 0x8104002C
    double fractionLow;     // 0.8, 0x8104002B
};

struct M4VPS_Context {
    M4OSA_UInt32 tag;
    M4OSA_UInt32 size;
    M4OSA_UInt32 streamsTypes;

    // Components.
    M4OSA_Context audioDecoder;
    M4OSA_Context videoDecoder;
    M4OSA_Context reader;
    M4OSA_Context videoPresenter;
    M4VP_Interface* vpInterface;
    M4OSA_Context audioPresenter;
    M4AP_Interface* apInterface;

    // Streams.
    M4_VideoStreamHandler* videoStream;
    M4_AudioStreamHandler* audioStream;
    M4_AccessUnit videoAU;
    M4_AccessUnit audioAU;
    M4OSA_UInt32 consumedBytes;

    // Decoded audio.
    M4OSA_UInt8* pcmBuffer;
    M4OSA_UInt32 pcmSize;
    double pcmDuration;

    // Stream flags.
    M4OSA_Bool hasAudio, hasVideo;
    M4OSA_Bool audioFinished, videoEnded, audioEnded;
    M4OSA_Bool audioMuted, videoJumpPending, audioJumpPending;
    M4OSA_Bool pauseAfterStart, stepDone, switchInProgress, emergencyStop;
    M4OSA_Bool audioSuspendedBySpeed, clockSwitchPending, endReached;
    M4OSA_Bool audioSwitchPointKnown, videoSwitchPointKnown;
    M4OSA_Bool quickStartEnabled, quickStartEndSignalled;
    M4OSA_Bool aacReopen; // network AAC to be made again once its first unit is buffered
    M4OSA_Bool aacHeldBack, jumpFromSpeed, wasPaused, startPending, freshTimes;
    M4OSA_Bool local3GP;
    M4OSA_Bool switchStreamsTaken; // a network switch has taken the new session's streams
    M4OSA_Bool pauseStopPending;   // a pause waits for the network reader's stop to be answered

    // Times.
    double currentTime, lastVideoTime, lastAudioTime, videoTargetTime;
    double timeIncrement, timeIncrementSetting;
    float frameRate;
    double audioPrefetch, aacPreroll, clockBase, bufferingStart, openTime;
    // bufferOffset: the first buffered time of a network source's streams, -1 while unknown.
    double playToTime, bufferOffset, audioLead, lastKeepAlive, lastNotice;
    double normalBuffering, quickStartBuffering, speed, speedBaseTime;
    double videoStartOffset, audioStartOffset, lastBufferingCheck, downloadThreshold;
    double downloadBufferingTime;
    double audioDecodeTime, audioPresentTime, videoDecodeTime;
    double downloadedAheadAudio, downloadedAheadVideo;
    M4OSA_UInt32 aacMode;

    // Clocks.
    M4VPS_GetTimeFct getTime;
    M4VPS_GetTimeFct audioClock;
    M4VPS_WaitFct wait;

    // Ring.
    M4VPS_Command ring[M4VPS_RING_SIZE];
    M4OSA_UInt32 readIndex, writeIndex;

    // Registry.
    M4VPS_ReaderSlot readers[M4VPS_READER_SLOTS];
    M4OSA_UInt32 readerCount;
    M4DECODER_VideoInterface* videoDecoders[M4VPS_VIDEO_SLOTS];
    M4OSA_Void* videoDecoderUserData[M4VPS_VIDEO_SLOTS];
    M4OSA_UInt32 videoDecoderCount;
    M4AD_Interface* audioDecoders[M4VPS_AUDIO_SLOTS];
    M4OSA_Bool audioDecoderCallerOwned[M4VPS_AUDIO_SLOTS];
    M4OSA_Void* audioDecoderUserData;
    M4OSA_Int32 readerSlot; // the current reader's slot, -1 without
    M4READER_GlobalInterface* readerGlobal;
    M4READER_DataInterface* readerData;
    M4DECODER_VideoInterface* videoDecoderTable;
    M4AD_Interface* audioDecoderTable;
    M4OSA_Int32 videoSlot, audioSlot;

    // Options, state and the rest.
    M4VPS_Options opt;
    M4OSA_UInt32 state;
    M4OSA_Void* userData;
    M4VPS_APSetOptionFct apSetOption;
    M4VPS_FileDescriptor* nextTrack;
    M4CB_CallBackContext* switchCallback;
    M4OSA_Int32 streamingMode;
    M4OSA_Void* readerRedirect[2]; // the network reader's redirection record
    M4OSA_UInt32 readerClientPort;
    M4OSA_Void* readerLateMoov[2]; // the download readers' late-movie-box record
    M4OSA_UInt32 jumpAwaited;      // the reader state a jump's wait looks for (4 or 5)
    M4OSA_Int32 openMediaType;
    M4OSA_Void* extHttpWord;
    M4OSA_UInt32 downloadedSize;
    M4OSA_Char* redirectAddress;
    M4VP_OutputFilter savedFilter;
    M4OSA_Void* savedFilterContext;
    M4VPS_MetaData* metadata; // collected once a medium is open, freed at its reset

    // What an SDP description of an open gave.
    M4OSA_Char* controlUrl;
    M4OSA_Char* launchUrl;
    M4OSA_Bool sdpPurge, sdpForwardAllowed;
    M4OSA_UInt32 sdpFileSize;
};

inline M4VPS_Context* M4VPS_ctx(M4OSA_Context c) { return static_cast<M4VPS_Context*>(c); }

// The reader's kind, from its slot.
// Hands the network reader the engine's settings before its open.
M4OSA_ERR M4VPS_setNetworkReaderOptions(M4VPS_Context* c);
// Hands the progressive-download readers the engine's settings before their open.
M4OSA_ERR M4VPS_setDownloadReaderOptions(M4VPS_Context* c);

inline bool M4VPS_isNetwork(const M4VPS_Context* c)
{
    return c->readerSlot == M4VPS_kSlotNetwork || c->readerSlot == M4VPS_kSlotNetwork2;
}
inline bool M4VPS_isDownload(const M4VPS_Context* c)
{
    return c->readerSlot == M4VPS_kSlot3GPDownload || c->readerSlot == M4VPS_kSlotPVDownload
        || c->readerSlot == M4VPS_kSlotExtDownload;
}

// The network reader's buffer status of a stream (its option 0x41040002): the player fills the
// stream id and reads the rest.
#define M4VPS_kReaderBufferStatus ((M4OSA_OptionID)0x41040002)
using M4VPS_BufferStatus = M4READER_NetBufferStatus;
// Told to the network reader for each stream played when play resumes and after a jump: the
// record is the stream id and the present time in ms of the library's clock, so that the
// stream's silence measure starts again from now instead of counting the pause or the jump.
#define M4VPS_kReaderStreamResumed ((M4OSA_OptionID)0x41040032)

// Clock and wait, through the functions of M4VPS_initClocks.
double M4VPS_systemClock(M4VPS_Context* c);
double M4VPS_audioClockNow(M4VPS_Context* c);
void M4VPS_waitMs(M4VPS_Context* c, M4OSA_UInt32 ms);

// Callback records: executed and freed.
M4OSA_ERR M4VPS_completeCallback(M4CB_CallBackContext* callback, M4OSA_ERR result);

// State machine (one handler per command).
M4OSA_ERR M4VPS_runCommand(
    M4VPS_Context* c, M4OSA_UInt32 id, M4OSA_Void* parameter, M4CB_CallBackContext* callback);
M4OSA_ERR M4VPS_internalOpen(
    M4VPS_Context* c, M4VPS_FileDescriptor* desc, M4CB_CallBackContext* cb);
M4OSA_ERR M4VPS_internalUpdateFilter(M4VPS_Context* c);
// Reads an SDP description's control URL and "a=x-..." attributes into the context; the media
// type the control URL's scheme gives (6 rtsp, 5 http), or -1 for another scheme.
M4VPS_MediaType M4VPS_internalGetSdpInfos(M4VPS_Context* c, const M4OSA_Char* sdp);

// Media set-up.
M4OSA_ERR M4VPS_reset(M4OSA_Context context);
M4OSA_ERR M4VPS_fileOpen(M4OSA_Context context, M4OSA_Void* descriptor, M4VPS_MediaType mediaType);
M4OSA_ERR M4VPS_parseVideo(M4OSA_Context context);
M4OSA_ERR M4VPS_parseAudio(M4OSA_Context context);
M4OSA_ERR M4VPS_setUpAudioStream(M4OSA_Context context);
M4OSA_ERR M4VPS_cleanVideo(M4OSA_Context context);
M4OSA_ERR M4VPS_cleanAudio(M4OSA_Context context);
M4OSA_ERR M4VPS_allocatePcm(M4VPS_Context* c);
// Makes the audio decoder again (with the AAC user parameters when given), starts it, reads
// its AAC output mode, sizes the PCM buffer and sets the audio presenter up again; a failure
// puts the error state.
M4OSA_ERR M4VPS_recreateAudioDecoder(M4VPS_Context* c, const M4OSA_UInt32* aacParameters);
// Frees the metadata collected for the medium.
void M4VPS_freeMetadata(M4VPS_Context* c);
void M4VPS_restoreDefaults(M4VPS_Context* c);

// Stepping and clocks.
double M4VPS_getTime(M4OSA_Context context);
M4OSA_ERR M4VPS_stepVideo(M4OSA_Context context, M4OSA_Bool* rendered);
M4OSA_ERR M4VPS_stepAudio(M4OSA_Context context);
M4OSA_ERR M4VPS_checkBufferingForDownloading(
    M4OSA_Context context, double threshold, double period);
// The download readers' sizes and times: the whole download's size (the reader's, or the
// description's "x-filesize" when the reader has none), the bytes present, and the smaller of the
// playable times of the selected streams.
M4OSA_ERR M4VPS_downloadTotalSize(M4VPS_Context* c, M4OSA_UInt32* size);
M4OSA_ERR M4VPS_downloadPlayableTime(M4VPS_Context* c, M4OSA_UInt32* ms);
// The engine's own estimate of a download's buffering (unless the minimum buffering time was
// set): wait is true while the download has not grown since the open, or while at its pace it
// would not be complete before the play reaches its end (with 4000 ms to spare). The estimate
// is kept as the download buffering time.
M4OSA_ERR M4VPS_downloadEstimate(M4VPS_Context* c, bool* wait);
M4OSA_ERR M4VPS_checkEndOfStreaming(M4OSA_Context context, M4OSA_Bool isAudio);
M4OSA_ERR M4VPS_checkBufferingForStreaming(
    M4OSA_Context context, double threshold, double period, M4OSA_UInt32 buffering);
M4OSA_ERR M4VPS_checkBufferingForQuickStart(
    M4OSA_Context context, double target, M4OSA_UInt32 buffering);
M4OSA_ERR M4VPS_enableQuickStart(M4OSA_Context context, M4OSA_Bool enable);
M4OSA_ERR M4VPS_resetQuickStart(M4OSA_Context context);
M4OSA_ERR M4VPS_PlayerSwitchJumpDoneCB(M4OSA_Context context, M4OSA_ERR error);
M4OSA_ERR M4VPS_prepareNextTrack(M4OSA_Context context);
M4OSA_ERR M4VPS_jumpToBeginning(M4OSA_Context context);
M4OSA_ERR M4VPS_resetTime(M4OSA_Context context);
M4OSA_ERR M4VPS_privateSetSpeed(
    M4OSA_Context context, M4CB_CallBackContext* callback, double* speed);

#endif
