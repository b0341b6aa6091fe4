// The audio/video subsystem: between the grabbers and presenters and the media pools. The
// engine control creates it, registers grabbers and presenters, and drives a call's media
// through it; this is its context and the encoder settings taken before a call.
#ifndef KBTVTELS_AVS_API_H
#define KBTVTELS_AVS_API_H

#include "M4OSA_Types.h"
#include "M4VT_Glue.h"
#include "M4_MediaInterfaces.h"

#include <pthread.h>

// Results of the subsystem (component 0x1011).
#define M4AVS_IO_PENDING ((M4OSA_ERR)0x50110001)
#define KBTVTELS_AVS_ERR_NULL_CONTEXT ((M4OSA_ERR)0x90110005)
#define KBTVTELS_AVS_ERR_PRODUCTION ((M4OSA_ERR)0x90110002)
#define KBTVTELS_AVS_ERR_MEDIA_MODE ((M4OSA_ERR)0x90110004)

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

// Parameter records of the encoder and decoder operations.
struct KBTVTELS_AvsAudioEncParams {
    M4OSA_UInt32 mediaMode;
    M4OSA_UInt32 encoderKind;
    M4OSA_UInt32 codec;
    M4OSA_UInt32 bitRate;
    M4OSA_UInt8 dtx;
};
struct KBTVTELS_AvsVideoEncParams {
    M4OSA_UInt32 mediaMode;
    M4OSA_UInt32 codec;
    M4OSA_UInt32 bitRate;
    M4OSA_UInt32 frameRate;
    M4OSA_UInt32 frameSize;
};
struct KBTVTELS_AvsAudioDecParams {
    M4OSA_UInt32 mediaMode;
    M4OSA_UInt32 reserved[2];
    M4OSA_UInt32 codec;
    M4OSA_UInt32 flags;
    M4OSA_UInt32 bitRate;
};
struct KBTVTELS_AvsVideoDecParams {
    M4OSA_UInt32 mediaMode;
    M4OSA_Void* decoderConfig;
    M4OSA_UInt32 decoderConfigSize;
    M4OSA_UInt32 frameSize;
    M4OSA_UInt32 codec;
    M4OSA_UInt8 deblocking;
};
struct KBTVTELS_AvsIOContexts {
    M4OSA_Context preProcessor, videoPresenter, audioPresenter, videoGrabber, audioGrabber;
};

// External commands, carried out by the audio run loop.
enum : M4OSA_UInt32 {
    KBTVTELS_AVS_CMD_PREPARE = 1,
    KBTVTELS_AVS_CMD_PREPARE_ENCODERS = 2,
    KBTVTELS_AVS_CMD_START = 3,
    KBTVTELS_AVS_CMD_STOP = 4,
    KBTVTELS_AVS_CMD_RESET = 5,
};
#define KBTVTELS_AVS_FIFO_SIZE 50
// Internal commands (the run loop's own steps) and grab events.
enum : M4OSA_UInt32 {
    KBTVTELS_AVS_INT_PREPARE = 1,
    KBTVTELS_AVS_INT_ENCODERS = 2,
    KBTVTELS_AVS_INT_START = 3,
    KBTVTELS_AVS_INT_STOP = 4,
    KBTVTELS_AVS_INT_RESET = 5,
    KBTVTELS_AVS_INT_AUDIO = 6,
    KBTVTELS_AVS_INT_FIRST_PREVIEW = 7,
    KBTVTELS_AVS_INT_VIDEO_ENCODER_FAILED = 8,
};
enum : M4OSA_UInt32 {
    KBTVTELS_AVS_VG_OPENED = 1,
    KBTVTELS_AVS_VG_PWON = 2,
    KBTVTELS_AVS_VG_PWOFF = 3,
    KBTVTELS_AVS_VG_CLOSED = 4,
    KBTVTELS_AVS_AG_OPENED = 5,
    KBTVTELS_AVS_AG_STARTED = 6,
    KBTVTELS_AVS_AG_STOPPED = 7,
    KBTVTELS_AVS_AG_CLOSED = 8,
};
// A ring of commands: equal indexes mean empty, so at most 49 wait; code 0 never stands in it.
// Each entry carries a result and the completion to run for it.
struct KBTVTELS_AvsCommandEntry {
    M4OSA_UInt32 code;
    M4OSA_ERR result;
    KBTVTELS_AvsCallbackFct record;
};
struct KBTVTELS_AvsCommandFifo {
    KBTVTELS_AvsCommandEntry entries[KBTVTELS_AVS_FIFO_SIZE];
    M4OSA_UInt32 read, write;
};
#define KBTVTELS_AVS_SAVED_DSI_SIZE 323
#define KBTVTELS_AVS_PICTURE_SIZE 38016 // 176x144 planar YUV 4:2:0
#define M4AVS_MEDIATYPE_NOT_SUPPORTED ((M4OSA_ERR)0x90110001)

struct KBTVTELS_AvsContext {
    M4OSA_Int32 state;
    KBTVTELS_AvsUserParams params;
    const KBTVTELS_AvsCallbackTable* callbacks;
    M4OSA_UInt32 txMode, rxMode;
    M4OSA_UInt32 requestedTxMode, requestedRxMode;
    M4OSA_UInt32 mediaStarted;
    M4OSA_UInt32 iFrameInterval; // seconds, for the next encoder start
    M4OSA_UInt32 iFrameQp;
    // The four FIFOs, read by the audio run loop only; pushes (from the engine control, the
    // grabbers' threads and the media thread) take the lock. The completion of the external
    // command in progress.
    KBTVTELS_AvsCommandFifo externalFifo, internalFifo, grabEventFifo, newDataFifo;
    pthread_mutex_t fifoLock;
    KBTVTELS_AvsCallbackFct pendingRequest;
    // The media thread's acknowledgement of a stop or reset: 0 idle, 1 video loop active, 2 it
    // has seen the stop and leaves the video drivers alone. The media-mode completions: 0 none,
    // 1 waiting for the video loop, 2 ready to report.
    M4OSA_UInt32 videoLoopHandshake;
    M4OSA_UInt32 txModeCompletion, rxModeCompletion;
    // The video grabber's status (0x1 opened, 0x2 powered on), the grabber closes asked for
    // during a stop or reset, and the camera's power-off asked for by one.
    M4OSA_UInt32 vgStatus;
    M4OSA_Bool agCloseAsked, vgCloseAsked, vgPowerOffAsked;
    // Preview frames: the slot the camera fills when it delivers, the frame the media tick
    // encodes (the last one taken from the slot) and when it was taken; the record the camera
    // runs when a frame is in the slot.
    M4VIFI_ImagePlane* frameSlot;
    M4VIFI_ImagePlane* frameToEncode;
    double frameTime;
    M4CB_CallBackContext* videoFrameRecord;
    KBTVTELS_AvsAudioEncParams audioEncoder;
    KBTVTELS_AvsVideoEncParams videoEncoder;
    KBTVTELS_AvsAudioDecParams audioDecoder;
    KBTVTELS_AvsVideoDecParams videoDecoder;
    M4OSA_Bool audioEncoderRunning, videoEncoderRunning, audioDecoderRunning, videoDecoderRunning;
    M4OSA_UInt32 encoderFps; // tenths of a frame per second
    M4OSA_Int32 skew;
    KBTVTELS_AvsIOContexts io;
    M4OSA_Void* grabberInterfaces[4]; // audio grabber, audio presenter, video grabber, presenter
    // The call recorder and the first two functions of its interface (frame writer, stream
    // information), handed to the audio decoder driver at every decoder start.
    M4OSA_Context recorder;
    M4OSA_Void* recorderFunctions[2];
    M4OSA_Context muteTimeContext;
    M4OSA_ERR (*muteTime)(M4OSA_Context, M4OSA_UInt32*);
    M4OSA_UInt32 intraFrameRequests;
    // The received audio stream as the call recorder is to describe it (stream type, 0 none)
    // and whether it is the incoming stream; the audio decoder driver takes it from here.
    M4OSA_UInt32 audioStreamType;
    M4OSA_Bool audioStreamIncoming;
    // The last decoder configuration checked was an H.263 short video header.
    M4OSA_Bool shortVideoHeader;
    // The H.223 writer and reader: their tables (from creation to clean-up), the active pair
    // and the instance while open (status bit 0x1).
    M4WRITER_GlobalInterface* writerGlobal;
    M4WRITER_DataInterface* writerData;
    M4READER_GlobalInterface* readerGlobal;
    M4READER_DataInterface* readerData;
    M4WRITER_GlobalInterface* activeWriter;
    M4READER_GlobalInterface* activeReader;
    M4OSA_UInt32 writerStatus, readerStatus;
    // The received video's negotiated decoder configuration, kept apart, and the buffer the
    // reader works in: it copies a new configuration the remote sends in-band there. Decoding
    // is off from such a configuration until the application has resumed it.
    M4OSA_UInt8 savedDsi[KBTVTELS_AVS_SAVED_DSI_SIZE];
    M4OSA_UInt32 savedDsiSize;
    M4OSA_UInt8 readerDsi[KBTVTELS_AVS_SAVED_DSI_SIZE];
    M4OSA_Bool videoDecodingEnabled;
    // The stream handlers the reader gave for the decoders.
    M4_StreamHandler* audioStreamHandler;
    M4_StreamHandler* videoStreamHandler;
    // The audio path: the two drivers, whether each runs a codec, the microphone grabber's
    // status (0x1 opened, 0x2 start asked, 0x4 started) and the clock of its chunks, the
    // loudspeaker's status.
    struct KBTVTELS_ae_Context* audioEnc;
    struct KBTVTELS_ad_Context* audioDec;
    M4OSA_Bool audioEncStarted, audioDecStarted;
    M4OSA_UInt32 agStatus, apStatus;
    M4OSA_UInt32 audioGrabTime, audioRemainder, audioFrameDuration, decodedChunk;
    M4OSA_Bool skewApplied;
    // The video path: the two drivers and whether each runs a codec; the media thread's tick and
    // the protocol thread's starts and stops of the drivers take the lock. The grabbed picture
    // and the decoded one (planar YUV 4:2:0, QCIF at most); the first decoded picture reported;
    // a fast update to ask of the remote (media thread sets, protocol thread sends).
    struct KBTVTELS_ve_Context* videoEnc;
    struct KBTVTELS_vd_Context* videoDec;
    M4OSA_Bool videoEncStarted, videoDecStarted, firstFrameReported, fastUpdatePending;
    pthread_mutex_t videoLock;
    M4OSA_UInt32 handledIntraRequests;
    M4OSA_UInt8 grabbedPicture[KBTVTELS_AVS_PICTURE_SIZE];
    M4OSA_UInt8 decodedPicture[KBTVTELS_AVS_PICTURE_SIZE];
};

[[nodiscard]] M4OSA_ERR KBTVTELS_avs_init(KBTVTELS_AvsContext** context,
    const KBTVTELS_AvsUserParams* params, const KBTVTELS_AvsCallbackTable* callbacks);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_cleanUp(KBTVTELS_AvsContext** context);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setIFrameInterval(
    KBTVTELS_AvsContext* context, M4OSA_UInt32 seconds);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setIFrameQPValue(
    KBTVTELS_AvsContext* context, M4OSA_UInt32 qp);

// States: -1 error, 0 initialised, 1 preparing, 2 prepared, 3 preparing encoders, 4 encoders
// prepared, 5 starting, 6 running, 7 stopping, 8 resetting. Prepare, prepare encoders, start,
// stop and reset queue a command (M4AVS_IO_PENDING) that the audio run loop carries out; the
// callback table's slot reports the outcome. A refused state gives M4ERR_STATE.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_prepare(KBTVTELS_AvsContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_prepareAudioEncoder(
    KBTVTELS_AvsContext* context, const KBTVTELS_AvsAudioEncParams* params);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_prepareVideoEncoder(
    KBTVTELS_AvsContext* context, const KBTVTELS_AvsVideoEncParams* params);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_startAudioDecoder(
    KBTVTELS_AvsContext* context, const KBTVTELS_AvsAudioDecParams* params);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_startVideoDecoder(
    KBTVTELS_AvsContext* context, const KBTVTELS_AvsVideoDecParams* params);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_start(KBTVTELS_AvsContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_stop(KBTVTELS_AvsContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_reset(KBTVTELS_AvsContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getState(KBTVTELS_AvsContext* context, M4OSA_Int32* state);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setEncodeMediaMode(
    KBTVTELS_AvsContext* context, M4OSA_UInt32 mode);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setDecodeMediaMode(
    KBTVTELS_AvsContext* context, M4OSA_UInt32 mode);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getEncodeMediaMode(
    KBTVTELS_AvsContext* context, M4OSA_UInt32* mode);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getDecodeMediaMode(
    KBTVTELS_AvsContext* context, M4OSA_UInt32* mode);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_startMedia(KBTVTELS_AvsContext* context, M4OSA_UInt32 bits);
// The outgoing decoder configuration for the settings (a buffer the caller frees, or none).
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getDSI(KBTVTELS_AvsContext* context, M4OSA_UInt8** buffer,
    M4OSA_UInt32* size, M4OSA_UInt32 frameSize, M4OSA_UInt32 bitRate, M4OSA_UInt32 frameRate,
    M4OSA_UInt32 codec);
// Whether this terminal's video decoder takes a received MPEG-4 decoder configuration (valid 1):
// a rectangular QCIF or SQCIF video object layer without sprites or complexity estimation, with
// well-formed quantiser matrices, or an H.263 short video header (which runs the
// shortVideoHeader callback). Always 0; the verdict is the flag.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_validateDCI(
    KBTVTELS_AvsContext* context, const M4OSA_UInt8* dci, M4OSA_UInt32 size, M4OSA_Bool* valid);
// The received audio stream's type (259 AMR-NB) for the call recorder, and whether it is the
// incoming stream; 0.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setAudioStreamDescriptors(
    KBTVTELS_AvsContext* context, M4OSA_UInt32 streamType, M4OSA_Bool incoming);
// The replacement decoder made for a new in-band configuration takes over (the old one is
// destroyed) and decoding goes on; an error keeps decoding off.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_resumeVideoDecoding(KBTVTELS_AvsContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_generateIVOP(KBTVTELS_AvsContext* context);
// Bit rates for the next encoder start, taken in the running state only (else M4ERR_STATE).
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setEncodeVideoBitRate(
    KBTVTELS_AvsContext* context, M4OSA_UInt32 bitRate);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setEncodeAudioBitRate(
    KBTVTELS_AvsContext* context, M4OSA_UInt32 bitRate);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getEncodeVideoBitRate(
    KBTVTELS_AvsContext* context, M4OSA_UInt32* bitRate);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getEncodeAudioBitRate(
    KBTVTELS_AvsContext* context, M4OSA_UInt32* bitRate);
// The file-sharing feature is not built into this subsystem: M4ERR_API_NOT_SUPPORTED.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setCSAVFSFlag(KBTVTELS_AvsContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_csavfsEOFNotification(KBTVTELS_AvsContext* context);
// The audio decoder's shell instance.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getADShellContext(
    KBTVTELS_AvsContext* context, M4OSA_Context* shell);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getVDShellContext(
    KBTVTELS_AvsContext* context, M4OSA_Context* shell);
// In the running state: the rate handed to the running encoder (its refusal only traced), 0;
// other states M4ERR_STATE.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setVideoEncoderFPS(
    KBTVTELS_AvsContext* context, M4OSA_UInt32 tenths);
// The received and sent frame rates in whole pictures of the last second, from the reader and
// the writer; an output without its reader or writer open is left as it is.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getVideoCodecFPS(
    KBTVTELS_AvsContext* context, M4OSA_UInt32* decoderFps, M4OSA_UInt32* encoderFps);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getRxAudioBitrate(
    KBTVTELS_AvsContext* context, M4OSA_UInt32* bitRate);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setSkew(KBTVTELS_AvsContext* context, M4OSA_Int32 skew);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_registerGetMuteTimefunc(KBTVTELS_AvsContext* context,
    M4OSA_Context muxContext, M4OSA_ERR (*muteTime)(M4OSA_Context, M4OSA_UInt32*));
// Registrations, taken only in state 0.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setAudioGrabberContext(
    KBTVTELS_AvsContext* context, M4OSA_Context grabber, M4OSA_Void* interface);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setAudioPresenterContext(
    KBTVTELS_AvsContext* context, M4OSA_Context presenter, M4OSA_Void* interface);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setVideoGrabberContext(
    KBTVTELS_AvsContext* context, M4OSA_Context grabber, M4OSA_Void* interface);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setVideoPresenterContext(
    KBTVTELS_AvsContext* context, M4OSA_Context presenter, M4OSA_Void* interface);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setVideoPreprocessorContext(
    KBTVTELS_AvsContext* context, M4OSA_Context preProcessor);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_setFileRecordMgrContext(
    KBTVTELS_AvsContext* context, M4OSA_Context recorder, M4OSA_Void** interface);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getAVIOContexts(
    KBTVTELS_AvsContext* context, KBTVTELS_AvsIOContexts* out);
// The command FIFOs' operations, each 0 (a push onto a FIFO with 49 waiting is refused with
// M4ERR_ALLOC and loses nothing there).
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_pushCommand(KBTVTELS_AvsContext* context,
    KBTVTELS_AvsCommandFifo* fifo, M4OSA_UInt32 code, M4OSA_ERR result,
    KBTVTELS_AvsCallbackFct record);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getCommand(
    KBTVTELS_AvsContext* context, KBTVTELS_AvsCommandFifo* fifo, M4OSA_UInt32* code);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_getData(KBTVTELS_AvsContext* context,
    KBTVTELS_AvsCommandFifo* fifo, KBTVTELS_AvsCallbackFct* record, M4OSA_ERR* result);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_popCommand(
    KBTVTELS_AvsContext* context, KBTVTELS_AvsCommandFifo* fifo);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_flushCommandFifo(
    KBTVTELS_AvsContext* context, KBTVTELS_AvsCommandFifo* fifo);
// The grabbers' event entry points: kind 1 opened, 2 closed, 3 started (audio) or powered on
// (video), 4 stopped or powered off, pushed onto the grab-event FIFO with the result; another
// kind gives M4ERR_PARAMETER.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_executeAudioGrabCallback(
    M4OSA_Context context, M4OSA_ERR result, M4OSA_UInt32 kind);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_executeVideoGrabCallback(
    M4OSA_Context context, M4OSA_ERR result, M4OSA_UInt32 kind);
// The camera's frame record: a frame is in the slot (the first one while preparing).
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_NewVideoFrameCallback(M4OSA_Context context, M4OSA_ERR result);
// The per-tick work: the audio run loop (protocol thread) carries the commands out; the video
// run loop runs on the media thread.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_audioRunLoop(KBTVTELS_AvsContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_videoRunLoop(KBTVTELS_AvsContext* context);

#endif
