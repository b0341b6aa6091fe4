// The feature engine of a video call: its core (the camera, still-image, video-file and
// call-recording features as components with their states, the requests that check those
// states and post commands on the command FIFOs, the notices of the camera grabber and the clip
// manager, the reset machinery), the run loop that carries the commands out on the feature
// thread, and its trace module. The managers it holds are in KBTEVTELS_managers.h.
#ifndef KBTEVTELS_API_H
#define KBTEVTELS_API_H

#include "M4OSA_FileCommon.h"
#include "M4OSA_Types.h"
#include "M4VT_Glue.h"

// Component ids of the feature engine's modules.
#define KBTEVTELS_CORE_ID 0x1021
#define KBTEVTELS_VBRIDGE_ID 0x1022
#define KBTEVTELS_ABRIDGE_ID 0x1023
#define KBTEVTELS_SPLMGR_ID 0x1024
#define KBTEVTELS_FILERECORD_ID 0x1025
#define KBTEVTELS_BUFFMGR_ID 0x1026
#define KBTEVTELS_VPSMGR_ID 0x1027
#define KBTEVTELS_DBG_ID 0x1028
#define KBTEVTELS_MPAL_ID 0x1029

#define KBTEVTELS_IO_PENDING ((M4OSA_ERR)0x50210001)
#define KBTEVTELS_ERR_PARAMETER ((M4OSA_ERR)0x90210001)
#define KBTEVTELS_ERR_STATE ((M4OSA_ERR)0x90210002)
#define KBTEVTELS_ERR_ALLOC ((M4OSA_ERR)0x90210003)
#define KBTEVTELS_CAMERA_ERR_STATE ((M4OSA_ERR)0x90210005)
#define KBTEVTELS_AVATAR_ERR_STATE ((M4OSA_ERR)0x90210006)
#define KBTEVTELS_AVFILE_ERR_STATE ((M4OSA_ERR)0x90210007)
#define KBTEVTELS_CALLREC_ERR_STATE ((M4OSA_ERR)0x90210008)
#define KBTEVTELS_CAMERA_INTERFACE_NOT_SET ((M4OSA_ERR)0x9021000A)
#define KBTEVTELS_AVATAR_FILE_NOT_OPENED ((M4OSA_ERR)0x9021000B)
#define KBTEVTELS_AVATAR_NOT_SUPPORTED ((M4OSA_ERR)0x9021000C)
#define KBTEVTELS_AVFILE_TYPE_NOT_SUPPORTED ((M4OSA_ERR)0x9021000D)
#define KBTEVTELS_CALLREC_NOT_OPENED ((M4OSA_ERR)0x9021000E)
#define KBTEVTELS_FILESHARING_FILE_NOT_OPENED ((M4OSA_ERR)0x90210010)
// The recording reached its maximum file size.
#define KBTEVTELS_WAR_MAX_FILE_SIZE ((M4OSA_ERR)0x50210003)
// Pending answer of the clip manager and the player adaptation layer.
#define KBTEVTELS_MPAL_IO_PENDING ((M4OSA_ERR)0x50290001)

// Features of the requests.
enum : M4OSA_Int32 {
    KBTEVTELS_kCamera = 0,
    KBTEVTELS_kAvatar = 1,
    KBTEVTELS_kCallRecord = 2,
    KBTEVTELS_kAVFile = 3,
    KBTEVTELS_kAll = 5,
};

// Engine states.
enum : M4OSA_Int32 {
    KBTEVTELS_kEngineInvalid = -1,
    KBTEVTELS_kEngineIdle = 0,
    KBTEVTELS_kEngineOpening = 1,
    KBTEVTELS_kEngineOpened = 2,
    KBTEVTELS_kEngineStarting = 3,
    KBTEVTELS_kEngineStarted = 4,
    KBTEVTELS_kEngineStopping = 5,
    KBTEVTELS_kEngineClosing = 6,
    KBTEVTELS_kEngineError = 7,
};

// Component states.
enum : M4OSA_Int32 {
    KBTEVTELS_kNotInitialised = -1,
    KBTEVTELS_kClosed = 0,
    KBTEVTELS_kOpening = 1,
    KBTEVTELS_kOpened = 2,
    KBTEVTELS_kStarting = 4,
    KBTEVTELS_kStarted = 8,
    KBTEVTELS_kStopping = 16,
    KBTEVTELS_kClosing = 32,
};

// The completion record: of one layout with the call engine's and the player's records, so
// that records made by any of them are run and freed by any helper.
typedef M4CB_CallBackContext KBTEVTELS_CallBackContext;
typedef M4OSA_ERR (*KBTEVTELS_CallBackFct)(M4OSA_Context context, M4OSA_ERR result);
[[nodiscard]] M4OSA_ERR KBTEVTELS_initCallback(
    KBTEVTELS_CallBackContext** record, M4OSA_Context context, KBTEVTELS_CallBackFct function);
M4OSA_ERR KBTEVTELS_freeCallback(KBTEVTELS_CallBackContext* record);
M4OSA_ERR KBTEVTELS_executeCallback(KBTEVTELS_CallBackContext* record, M4OSA_ERR result);

// ---- Command FIFO ------------------------------------------------------------------------

#define KBTEVTELS_FIFO_SIZE 50
struct KBTEVTELS_CommandEntry {
    M4OSA_UInt32 command;
    M4OSA_Int32 data;
    KBTEVTELS_CallBackContext* record;
};
// Empty when the indexes are equal; a push does not check for a full FIFO.
struct KBTEVTELS_CommandFifo {
    KBTEVTELS_CommandEntry entries[KBTEVTELS_FIFO_SIZE];
    M4OSA_UInt32 readIndex;
    M4OSA_UInt32 writeIndex;
};
M4OSA_ERR KBTEVTELS_pushCommand(KBTEVTELS_CommandFifo* fifo, M4OSA_UInt32 command, M4OSA_Int32 data,
    KBTEVTELS_CallBackContext* record);
M4OSA_ERR KBTEVTELS_getCommand(KBTEVTELS_CommandFifo* fifo, M4OSA_UInt32* command);
M4OSA_ERR KBTEVTELS_getData(
    KBTEVTELS_CommandFifo* fifo, KBTEVTELS_CallBackContext** record, M4OSA_Int32* data);
M4OSA_ERR KBTEVTELS_popCommand(KBTEVTELS_CommandFifo* fifo);
M4OSA_ERR KBTEVTELS_flushCommandFifo(KBTEVTELS_CommandFifo* fifo);

// ---- Requests ----------------------------------------------------------------------------

// The open parameters, 32-bit words on the phone (default {0, 8, 3, 3, 4, then zeros}).
struct KBTEVTELS_OpenParams {
    M4OSA_UInt32 kind;       // 0 camera, 1 still image, 2 video file
    M4OSA_UInt32 audioMode;  // video file: 8 microphone, 16 the clip's audio, 64 both
    M4OSA_UInt32 recordMode; // recording: opens only when 0
    M4OSA_UInt32 reserved;
    M4OSA_UInt32 avatarType; // the still-image manager's picture type, 0 to 5
    M4OSA_UInt32 videoFileType;
    const M4OSA_Char* path;
    M4VIFI_ImagePlane avatarPlanes[3];
    M4OSA_UInt32 unused[5];
    M4OSA_UInt32 recordValue; // handed to the call recording manager's open
};
void KBTEVTELS_defaultOpenParams(KBTEVTELS_OpenParams* params);

// The error records of an open; the open keeps the one of its feature (recording: the first
// and the last).
struct KBTEVTELS_OpenCallbacks {
    KBTEVTELS_CallBackContext* maxSizeReached;
    KBTEVTELS_CallBackContext* cameraError;
    KBTEVTELS_CallBackContext* avatarError;
    KBTEVTELS_CallBackContext* avFileError;
    KBTEVTELS_CallBackContext* recordError;
};

typedef double (*KBTEVTELS_ClockFct)(M4OSA_Context context);
typedef void (*KBTEVTELS_SleepFct)(M4OSA_Context context, M4OSA_UInt32 ms);
struct KBTEVTELS_SystemFunctions {
    KBTEVTELS_ClockFct systemClock;
    KBTEVTELS_SleepFct sleep;
    KBTEVTELS_ClockFct audioClock;
    M4OSA_FileReaderOps reader;
    M4OSA_FileWriterOps writer;
};

struct KBTEVTELS_Context;

[[nodiscard]] M4OSA_ERR KBTEVTELS_init(
    KBTEVTELS_Context** context, const KBTEVTELS_SystemFunctions* system);
[[nodiscard]] M4OSA_ERR KBTEVTELS_cleanUp(KBTEVTELS_Context** context);
[[nodiscard]] M4OSA_ERR KBTEVTELS_getVersion(KBTEVTELS_Context* context, M4OSA_UInt32 version[4]);
// {outside engine state: 0 idle, 1 opened, 2 started, 3 error; component bits}.
[[nodiscard]] M4OSA_ERR KBTEVTELS_getState(KBTEVTELS_Context* context, M4OSA_UInt32 state[2]);
[[nodiscard]] M4OSA_ERR KBTEVTELS_setCameraVideoGrabber(
    KBTEVTELS_Context* context, M4OSA_Context grabber, const M4VG_Interface* table);
[[nodiscard]] M4OSA_ERR KBTEVTELS_setMicrophoneAudioGrabber(
    KBTEVTELS_Context* context, M4OSA_Context grabber, const M4AG_Interface* table);
// The video and audio bridges, as the call engine's grabbers.
[[nodiscard]] M4OSA_ERR KBTEVTELS_getVideoGrabber(
    KBTEVTELS_Context* context, M4OSA_Context* grabber, M4VG_Interface* table);
[[nodiscard]] M4OSA_ERR KBTEVTELS_getAudioGrabber(
    KBTEVTELS_Context* context, M4OSA_Context* grabber, M4AG_Interface* table);
struct KBTEVTELS_FileRecordInterface;
[[nodiscard]] M4OSA_ERR KBTEVTELS_getFileRecordInterface(
    KBTEVTELS_Context* context, M4OSA_Context* recorder, KBTEVTELS_FileRecordInterface* table);
[[nodiscard]] M4OSA_ERR KBTEVTELS_setMPALinterface(KBTEVTELS_Context* context, M4OSA_Void* table);
[[nodiscard]] M4OSA_ERR KBTEVTELS_getMpalContext(KBTEVTELS_Context* context, M4OSA_Context* out);
struct KBTEVTELS_AvatarFileInfo {
    M4OSA_UInt32 width;
    M4OSA_UInt32 height;
    M4OSA_UInt8 animated;
};
[[nodiscard]] M4OSA_ERR KBTEVTELS_getAvatarFileInfo(
    KBTEVTELS_Context* context, KBTEVTELS_AvatarFileInfo* info);
[[nodiscard]] M4OSA_ERR KBTEVTELS_getAvatarBuffer(KBTEVTELS_Context* context, M4OSA_Void** buffer);
[[nodiscard]] M4OSA_ERR KBTEVTELS_updateAvatarbuffer(
    KBTEVTELS_Context* context, M4VIFI_ImagePlane* planes);

// Each takes over the completion record (run once when the request completes, or freed where
// the request refuses it); an accepted asynchronous request answers KBTEVTELS_IO_PENDING.
[[nodiscard]] M4OSA_ERR KBTEVTELS_open(KBTEVTELS_Context* context, M4OSA_Int32 feature,
    const KBTEVTELS_OpenParams* params, KBTEVTELS_CallBackContext* completion,
    KBTEVTELS_OpenCallbacks* callbacks);
[[nodiscard]] M4OSA_ERR KBTEVTELS_start(
    KBTEVTELS_Context* context, M4OSA_Int32 feature, KBTEVTELS_CallBackContext* completion);
[[nodiscard]] M4OSA_ERR KBTEVTELS_stop(
    KBTEVTELS_Context* context, M4OSA_Int32 feature, KBTEVTELS_CallBackContext* completion);
[[nodiscard]] M4OSA_ERR KBTEVTELS_close(
    KBTEVTELS_Context* context, M4OSA_Int32 feature, KBTEVTELS_CallBackContext* completion);
[[nodiscard]] M4OSA_ERR KBTEVTELS_reset(
    KBTEVTELS_Context* context, KBTEVTELS_CallBackContext* completion);

// Notices: the camera grabber's events (1 opened, 2 closed, 3 powered on, 4 powered off) and
// the clip manager's (0 opened, 1 started, 2 stopped, 3 closed).
M4OSA_ERR KBTEVTELS_executeVideoGrabCallback(
    M4OSA_Context context, M4OSA_ERR result, M4OSA_UInt32 kind);
M4OSA_ERR KBTEVTELS_executeVPSMgrCallback(
    M4OSA_Context context, M4OSA_ERR result, M4OSA_UInt32 kind);

// One pass of the feature thread.
[[nodiscard]] M4OSA_ERR KBTEVTELS_runLoop(KBTEVTELS_Context* context);

// ---- Trace module ------------------------------------------------------------------------

// Module bits: 0x01 core, 0x02 video bridge, 0x04 audio bridge, 0x08 still-image manager, 0x10
// call recording manager, 0x20 recording buffer manager, 0x40 clip manager, 0x80 player
// adaptation. Mode 1 writes to the platform log.
[[nodiscard]] M4OSA_ERR KBTEVTELS_dbg_init();
[[nodiscard]] M4OSA_ERR KBTEVTELS_dbg_setTraceLevel(
    M4OSA_UInt8 mode, M4OSA_UInt32 moduleMask, M4OSA_UInt32 level);
[[nodiscard]] M4OSA_ERR KBTEVTELS_dbg_getTraceLevel(M4OSA_UInt32 moduleBit, M4OSA_UInt32* level);
[[nodiscard]] M4OSA_ERR KBTEVTELS_dbg_cleanup();
// A file writer context (or null) for the modules in another mode than 1: their lines are
// buffered and written to it 3000 bytes at a time; the pending lines go to the old file first.
[[nodiscard]] M4OSA_ERR KBTEVTELS_dbg_setTraceFileHandle(M4OSA_Context file);
// The feature engine has no data taps: these take the call and report every tap off.
[[nodiscard]] M4OSA_ERR KBTEVTELS_dbg_setDataTap(
    M4OSA_Context file, M4OSA_UInt32 tap, M4OSA_Bool enabled);
[[nodiscard]] M4OSA_ERR KBTEVTELS_dbg_getDataTapStatus(M4OSA_UInt32 tap, M4OSA_Bool* enabled);
[[nodiscard]] M4OSA_ERR KBTEVTELS_dbg_dataTapFunction(
    M4OSA_UInt32 tap, const M4OSA_UInt8* data, M4OSA_UInt32 length);
void KBTEVTELS_dbg_traceFunction(M4OSA_UInt32 line, const M4OSA_Char* file, M4OSA_CoreID coreId,
    M4OSA_UInt32 level, const M4OSA_Char* format, ...) __attribute__((format(printf, 5, 6)));

#endif
