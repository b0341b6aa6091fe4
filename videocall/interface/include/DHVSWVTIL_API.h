// The interface layer: the one entry of the video-call library below the Java bridge. It owns
// the interface-layer context, creates and destroys every other component in a fixed order,
// checks the coarse call state before forwarding each request to the call-engine application
// layer or the feature engine, and reports back to Java through the event callback it was
// given.
#ifndef DHVSWVTIL_API_H
#define DHVSWVTIL_API_H

#include "M4OSA_Types.h"
#include "zjx/base/export.h"

// Events passed to the callback (DHVSWVTIL_eventType).
enum : M4OSA_UInt32 {
    DHVSWVTIL_EVT_CHANNEL_OPENED = 0,
    DHVSWVTIL_EVT_CHANNEL_CLOSED = 1,
    DHVSWVTIL_EVT_PRESTART_DONE = 2,
    DHVSWVTIL_EVT_CALL_STARTED = 3,
    DHVSWVTIL_EVT_FIRST_REMOTE_FRAME = 4,
    DHVSWVTIL_EVT_USER_INPUT = 5,
    DHVSWVTIL_EVT_REMOTE_FRAME_CAPTURED = 6,
    DHVSWVTIL_EVT_LOCAL_FRAME_CAPTURED = 7,
    DHVSWVTIL_EVT_PICTURE_STARTED = 8,
    DHVSWVTIL_EVT_PICTURE_STOPPED = 9,
    DHVSWVTIL_EVT_CLEANUP_DONE = 10,
    DHVSWVTIL_EVT_RECORDING_STARTED = 11,
    DHVSWVTIL_EVT_RECORDING_CLOSED = 12,
    DHVSWVTIL_EVT_FEATURE_ERROR = 13,
    DHVSWVTIL_EVT_VIDEO_FILE_STARTED = 14,
    DHVSWVTIL_EVT_VIDEO_FILE_STOPPED = 15,
    DHVSWVTIL_EVT_RX_MEDIA_MODE = 16,
    DHVSWVTIL_EVT_TX_MEDIA_MODE = 17,
    DHVSWVTIL_EVT_CAMERA_STARTED = 18,
    DHVSWVTIL_EVT_CAMERA_STOPPED = 19,
    DHVSWVTIL_EVT_TERMINAL_TYPE = 20,
    DHVSWVTIL_EVT_VENDOR_ID = 21,
    DHVSWVTIL_EVT_CAMERA_START_DONE = 65535,
};

// The event callback: user data, event, parameter pointer (or null), status.
typedef M4OSA_ERR (*DHVSWVTIL_EventCallback)(
    M4OSA_Void* userData, M4OSA_UInt32 event, M4OSA_Void* param, M4OSA_UInt32 status);

// Call preferences of the pre-start.
struct DHVSWVTIL_CallPrefs {
    M4OSA_Int32 txVideoCodingFormat, txVideoBitRate, txVideoFrameRate, txAudioCodingFormat,
        txAudioBitRate;
    M4OSA_UInt32 rxVideoCodingFormat, rxVideoBitRate, rxAudioCodingFormat, rxAudioBitRate;
    M4OSA_UInt32 intraFrameInterval, intraFrameQp;
    M4OSA_UInt8 deblockingFilter, dtx;
};

// Options applied by DHVSWVTIL_setVideoTelephonyOptions.
struct DHVSWVTIL_Options {
    M4OSA_UInt8 terminalType;
    M4OSA_UInt8 disableMpeg4, disableH263, disableUii, disableMaxPduSize, disableSkew, disableTsto,
        disableMuxLevelChange;
    M4OSA_UInt32 vendorIdConfiguration;
};

// Vendor identification (kind 0 object identifier, 1 T.35).
struct MKBTVTELS_vendorId_params {
    M4OSA_UInt32 kind;
    M4OSA_Char* objectId;
    M4OSA_UInt32 objectIdLength;
    M4OSA_UInt8 t35CountryCode;
    M4OSA_UInt8 t35Extension;
    M4OSA_UInt16 manufacturerCode;
    M4OSA_Char* productNumber;
    M4OSA_Char* productVersion;
};

// User input (type 0 non-standard with object identifier, 1 with T.35 code, 2 plain).
struct DHVSWVTIL_UserInput {
    M4OSA_UInt32 type;
    M4OSA_Char* text;
    M4OSA_UInt32 length; // on receive: the capacity of text (512) going in
    M4OSA_Char* objectId;
    M4OSA_UInt32 objectIdLength;
    M4OSA_UInt8 t35CountryCode;
    M4OSA_UInt8 t35Extension;
    M4OSA_UInt16 manufacturerCode;
};

// A feature record: the image type, picture data or file path, and for call recording the
// recording's values.
struct DHVSWVTIL_FeatureRecord {
    M4OSA_UInt32 imageType;
    M4OSA_Void* data;
    M4OSA_Char* path;
    M4OSA_UInt32 kind;
    M4OSA_UInt32 value;
};

// Task parameters of the worker threads.
struct DHVSWVTIL_TaskDetails {
    M4OSA_UInt32 set;
    M4OSA_UInt32 protoPriority, mediaPriority, featurePriority;
    M4OSA_UInt32 protoStackSize, mediaStackSize, featureStackSize;
};
extern DHVSWVTIL_TaskDetails gVTILTaskDetails;

// Library-wide trace levels and dump switches, set from Java.
extern M4OSA_UInt32 gVTelSTraceLevel, gCallControlTraceLevel, gStack3g324mTraceLevel;
extern M4OSA_UInt8 gDumpNWVTData, gDumpAudTx, gDumpVidTX, gDumpAudRx, gDumpVidRx;

struct DHVSWVTIL_Context;

// Hands the two surfaces to the presenter and grabber during initialisation (the Java bridge).
typedef M4OSA_ERR (*DHVSWVTIL_SurfaceHook)(M4OSA_Context presenter, M4OSA_Context grabber);
void DHVSWVTIL_setSurfaceHook(DHVSWVTIL_SurfaceHook hook);

[[nodiscard]] M4OSA_ERR DHVSWVTIL_init(DHVSWVTIL_Context** context,
    DHVSWVTIL_EventCallback callback, M4OSA_Void* userData, const MKBTVTELS_vendorId_params* vendor,
    M4OSA_UInt8 loopback);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_cleanup(DHVSWVTIL_Context* context);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_setTraceLevel(
    M4OSA_UInt32 vtels, M4OSA_UInt32 callControl, M4OSA_UInt32 evtels, M4OSA_UInt32 stack);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_enableDataDumps(
    M4OSA_UInt8 network, M4OSA_UInt8 transmit, M4OSA_UInt8 receive);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_callPreStart(
    DHVSWVTIL_Context* context, const DHVSWVTIL_CallPrefs* prefs, M4OSA_Int32 cameraId);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_callStart(DHVSWVTIL_Context* context, M4OSA_UInt8 clientId);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_callHangUp(
    DHVSWVTIL_Context* context, M4OSA_UInt32 disconnectType);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_startMedia(DHVSWVTIL_Context* context, M4OSA_UInt32 channelType);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_startFeature(
    DHVSWVTIL_Context* context, M4OSA_Int32 feature, DHVSWVTIL_FeatureRecord* record);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_switchFeature(DHVSWVTIL_Context* context, M4OSA_Int32 stop,
    M4OSA_Int32 feature, DHVSWVTIL_FeatureRecord* record);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_sendUserInputIndication(
    DHVSWVTIL_Context* context, const DHVSWVTIL_UserInput* input);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_ReceiveUserInputIndication(
    DHVSWVTIL_Context* context, DHVSWVTIL_UserInput* input);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_getRemoteVendorId(
    DHVSWVTIL_Context* context, MKBTVTELS_vendorId_params* out);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_setVideoTelephonyOptions(
    DHVSWVTIL_Context* context, const DHVSWVTIL_Options* options);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_setTxMediaMode(DHVSWVTIL_Context* context, M4OSA_UInt32 mode);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_setRxMediaMode(DHVSWVTIL_Context* context, M4OSA_UInt32 mode);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_CaptureLocalFrame(
    DHVSWVTIL_Context* context, M4OSA_UInt8* buffer);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_CaptureRemoteFrame(
    DHVSWVTIL_Context* context, M4OSA_UInt8* buffer);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_setCameraParams(
    DHVSWVTIL_Context* context, const M4OSA_Char* key, const M4OSA_Char* value);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_getCameraParams(DHVSWVTIL_Context* context, M4OSA_Char* text);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_setCameraId(DHVSWVTIL_Context* context, M4OSA_Int32 id);
[[nodiscard]] M4OSA_ERR DHVSWVTIL_setCameraIdNum(M4OSA_Int32 frontCamera, M4OSA_Int32 idNumber);

// Operations the library exports without calling them itself.
extern "C" {
[[nodiscard]] ZJX_EXPORT M4OSA_ERR DHVSWVTIL_startStopSwitchCameraMode(
    DHVSWVTIL_Context* context, M4OSA_UInt32 mode);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR DHVSWVTIL_freezeOutGoingVideo(
    DHVSWVTIL_Context* context, M4OSA_UInt8 mode);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR DHVSWVTIL_sendTemporalSpatialTradeOff(
    DHVSWVTIL_Context* context, M4OSA_UInt8 value);
// info: a KBTVTELS_callInfo (64 bytes).
[[nodiscard]] ZJX_EXPORT M4OSA_ERR DHVSWVTIL_getCallInfo(
    DHVSWVTIL_Context* context, M4OSA_Void* info);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR DHVSWVTIL_getCallState(
    DHVSWVTIL_Context* context, M4OSA_UInt32* state);
// text: room for the version text and its end (10 bytes).
[[nodiscard]] ZJX_EXPORT M4OSA_ERR DHVSWVTIL_getVersion(
    DHVSWVTIL_Context* context, M4OSA_Char* text);
// Sets the "set" flag and takes every priority and stack size of the record that is not 0, for
// the threads created afterwards.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR DHVSWVTIL_setTaskParams(const DHVSWVTIL_TaskDetails* details);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR DHVSWVTIL_getTaskParams(DHVSWVTIL_TaskDetails* details);
// Blocks the caller (holding the critical section) until another thread unblocks it.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR DHVSWVTIL_blockVTIL(DHVSWVTIL_Context* context);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR DHVSWVTIL_UnblockVTIL(DHVSWVTIL_Context* context);
} // extern "C"

#endif
