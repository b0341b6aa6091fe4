// The media file player engine: one source at a time through a registered reader, one video
// and one audio decoder shell, and the embedder's video and audio presenters. Requests only
// check and queue a command in a 50-entry ring; M4VPS_runLoop carries out one command per call
// and reports each request's outcome through the callback record given with it.
#ifndef M4VPS_API_H
#define M4VPS_API_H

#include "M4MDP_MetaData.h"
#include "M4OSA_FileCommon.h"
#include "M4OSA_Types.h"
#include "M4VT_Glue.h"
#include "M4_MediaInterfaces.h"
#include "zjx/base/export.h"

// Results of the engine (component 0x170).
#define M4WAR_VPS_NO_READER ((M4OSA_ERR)0x41700001)
#define M4WAR_VPS_STOPPED ((M4OSA_ERR)0x41700002)
#define M4WAR_VPS_PENDING ((M4OSA_ERR)0x41700003)
#define M4WAR_VPS_NO_COPYRIGHT ((M4OSA_ERR)0x41700004)
#define M4WAR_VPS_NO_VIDEO_DECODER ((M4OSA_ERR)0x41700005)
#define M4WAR_VPS_NOT_POSSIBLE ((M4OSA_ERR)0x41700006)
#define M4WAR_VPS_UNSUPPORTED_CONFIG ((M4OSA_ERR)0x41700007)
#define M4WAR_VPS_UNSUPPORTED_SIZE ((M4OSA_ERR)0x41700008)
#define M4WAR_VPS_MISSING_AVC_CONFIG ((M4OSA_ERR)0x41700010)
#define M4WAR_VPS_NO_METADATA ((M4OSA_ERR)0x41700011)
#define M4WAR_VPS_NO_POST_FILTER ((M4OSA_ERR)0x41700013)
#define M4ERR_VPS_OPEN_FAILED ((M4OSA_ERR)0x81700002)
#define M4WAR_VPS_BUFFERING_TIMEOUT ((M4OSA_ERR)0x40000005)
#define M4ERR_VPS_REFUSED_OPTION ((M4OSA_ERR)0x8000000A)

// Engine states.
enum : M4OSA_UInt32 {
    M4VPS_kStateIdle = 0,
    M4VPS_kStateOpened = 1,
    M4VPS_kStatePlaying = 2,
    M4VPS_kStatePaused = 3,
    M4VPS_kStateJumping = 4,
    M4VPS_kStateRebuffering = 5,
    M4VPS_kStateRedirecting = 6,
    M4VPS_kStateStopped = 7,
    M4VPS_kStateError = 8,
};

// Media types of M4VPS_open and M4VPS_switch (M4VPS_MediaType).
typedef M4OSA_Int32 M4VPS_MediaType;
enum : M4OSA_Int32 {
    M4VPS_kMedia3GP = 0,
    M4VPS_kMediaAMR = 2,
    M4VPS_kMediaURL = 4,
    M4VPS_kMedia3GPDownload = 5,
    M4VPS_kMediaSDP = 6,
    M4VPS_kMediaAAC = 12,
    M4VPS_kMediaASF = 13,
};

// The file descriptor record of an open or switch request.
struct M4VPS_FileDescriptor {
    M4OSA_Void* source;
    M4VPS_MediaType mediaType;
};

struct M4VPS_Context;

// The record of option 0x41700030: what an SDP description's "a=x-purge", "a=x-filesize" and
// "a=x-forward-allowed" attributes said.
struct M4VPS_SdpFlags {
    M4OSA_Bool purge;
    M4OSA_UInt32 fileSize;
    M4OSA_Bool forwardAllowed;
};

// The three clock functions: system clock and audio clock in ms, and the wait that lets the
// given milliseconds pass.
typedef double (*M4VPS_GetTimeFct)(M4OSA_Context player);
typedef M4OSA_Void (*M4VPS_WaitFct)(M4OSA_Context player, M4OSA_UInt32 ms);

// The decoder shells' entry points the engine registers.
typedef M4OSA_ERR (*M4DECODER_getInterface_fct)(
    M4DECODER_VideoType* type, M4DECODER_VideoInterface** table);
typedef M4OSA_ERR (*M4AD_getInterface_fct)(M4AD_Type* type, M4AD_Interface** table);

// The engine's interface for its embedder carries ZJX_EXPORT (the library's export list names
// the same functions); the rest is the framework's own.
extern "C" {

// ---- Life of the engine ----
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_init(M4OSA_Context* context, M4OSA_Void* fileReadFcts,
    M4OSA_Void* fileWriteFcts, M4OSA_Void* networkFcts);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_initClocks(M4OSA_Context context, M4VPS_GetTimeFct getTime,
    M4VPS_GetTimeFct audioClock, M4VPS_WaitFct wait);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_setVideoPresenter(
    M4OSA_Context context, M4OSA_Context presenter, M4VP_Interface* table);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_setAudioPresenter(
    M4OSA_Context context, M4OSA_Context presenter, M4AP_Interface* table);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getVideoPresenter(
    M4OSA_Context context, M4OSA_Context* presenter);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getAudioPresenter(
    M4OSA_Context context, M4OSA_Context* presenter);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_close(M4OSA_Context context);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_cleanUp(M4OSA_Context context);

// ---- Registry ----
[[nodiscard]] M4OSA_ERR M4VPS_registerReader(M4OSA_Context context, M4READER_MediaType slot,
    M4READER_GlobalInterface* global, M4READER_DataInterface* data);
[[nodiscard]] M4OSA_ERR M4VPS_unRegisterAllReaders(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VPS_setCurrentReader(M4OSA_Context context, M4VPS_MediaType mediaType);
[[nodiscard]] M4OSA_ERR M4VPS_internalRegisterVideoDecoder(
    M4OSA_Context context, M4OSA_UInt32 slot, M4DECODER_VideoInterface* table);
[[nodiscard]] M4OSA_ERR M4VPS_internalRegisterAudioDecoder(
    M4OSA_Context context, M4OSA_UInt32 slot, M4AD_Interface* table);
// An application's video decoder through the outside-decoder shell: decoder type 0 or 1 takes
// the MPEG-4/H.263 slot, 2 the H.264 slot; the decoder gets its user data at open.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_registerVideoDecoder(M4OSA_Context context,
    M4OSA_UInt32 decoderType, M4VD_Interface* functions, M4OSA_Void* userData);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_registerAudioDecoder(
    M4OSA_Context context, M4OSA_UInt32 slot, M4AD_Interface* table, M4OSA_Void* userData);
[[nodiscard]] M4OSA_ERR M4VPS_setCurrentVideoDecoder(M4OSA_Context context, M4OSA_UInt32 slot);
[[nodiscard]] M4OSA_ERR M4VPS_setCurrentAudioDecoder(M4OSA_Context context, M4OSA_UInt32 slot);
[[nodiscard]] M4OSA_ERR M4VPS_unRegisterAllDecoders(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VPS_clearInterfaceTables(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VPS_subscribeReaderAndCodec(M4OSA_Context context);

// ---- Requests (0x41700003 when queued; any other answer frees the callback unexecuted) ----
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_open(M4OSA_Context context, M4OSA_Void* fileDescriptor,
    M4VPS_MediaType mediaType, M4CB_CallBackContext* callback);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_play(
    M4OSA_Context context, M4CB_CallBackContext* callback);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_playFromTo(
    M4OSA_Context context, M4CB_CallBackContext* callback, double start, double end);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_jump(
    M4OSA_Context context, M4CB_CallBackContext* callback, double time);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_pause(
    M4OSA_Context context, M4CB_CallBackContext* callback);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_stop(
    M4OSA_Context context, M4CB_CallBackContext* callback);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_switch(M4OSA_Context context, M4OSA_Void* fileSource,
    M4VPS_MediaType mediaType, M4CB_CallBackContext* callback);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_audioMute(
    M4OSA_Context context, M4CB_CallBackContext* callback);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_setSpeedMode(M4OSA_Context context,
    M4CB_CallBackContext* callback, M4OSA_UInt32 mode, M4OSA_UInt32 direction);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_stepNextVideoFrame(
    M4OSA_Context context, M4CB_CallBackContext* callback);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_stepPreviousVideoFrame(
    M4OSA_Context context, M4CB_CallBackContext* callback);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_changeDisplayMode(
    M4OSA_Context context, M4CB_CallBackContext* callback);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_updateConversionFilter(M4OSA_Context context);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_emergencyStop(M4OSA_Context context);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_runLoop(M4OSA_Context context);

// ---- Options ----
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);

// ---- Queries ----
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getState(M4OSA_Context context, M4OSA_UInt32* state);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_hasAudio(M4OSA_Context context, M4OSA_Bool* has);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_hasVideo(M4OSA_Context context, M4OSA_Bool* has);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_hasText(M4OSA_Context context, M4OSA_Bool* has);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getStreamsTypes(
    M4OSA_Context context, M4OSA_UInt32* flags);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getMovieDuration(M4OSA_Context context, double* duration);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getCurrentTime(M4OSA_Context context, double* time);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getVideoTimestamp(M4OSA_Context context, double* time);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getVideoStreamSize(
    M4OSA_Context context, M4OSA_UInt32* width, M4OSA_UInt32* height);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getCopyright(
    M4OSA_Context context, M4OSA_Void* buffer, M4OSA_UInt32* size);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getVersion(M4_VersionInfo* version);
[[nodiscard]] M4OSA_ERR M4VPS_getVPSVersion(M4_VersionInfo* version);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getComponentVersion(
    M4OSA_Context context, M4OSA_UInt32 component, M4_VersionInfo* version);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getBuiltInCapabilities(
    const M4OSA_UInt32* in, M4OSA_UInt32* out);
M4VPS_MediaType M4VPS_ConvertFromMdpMediaType(M4OSA_Int32 mdpType);
// The media type of a file (by its name checked against its first bytes) and of a buffer of
// first bytes, as the media data provider finds it, converted to the engine's types; -1 (with
// the result 0) when the provider does not know it. A size of 0 is refused.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getMediaTypeFromFile(
    const M4OSA_Char* path, const M4OSA_FileReaderOps* ops, M4VPS_MediaType* type);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getMediaTypeFromContent(
    const M4OSA_UInt8* buffer, M4OSA_UInt32 size, M4VPS_MediaType* type);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getMediaType(
    M4OSA_Context context, const M4OSA_Char* path, M4VPS_MediaType* type);

// The metadata of the opened medium (option 0x41700028): one entry per record of the media
// data provider, led by the record's video and audio stream types. The texts and pictures stay
// the engine's until the medium is closed. A cover picture the reader gives coded (picture kind
// 7) is decoded into the first entry as three planes Y, U, V (picture kind 6, m_pPicture the
// three M4VIFI_ImagePlane records, size 20).
struct M4VPS_MetaDataEntry {
    M4_StreamType videoStreamType;
    M4_StreamType audioStreamType;
    M4MDP_MetaDataFields fields;
};
struct M4VPS_MetaData {
    M4OSA_UInt32 count;
    M4VPS_MetaDataEntry* entries;
};
// Collects the metadata of the opened medium into the engine (kept until the medium closes).
[[nodiscard]] M4OSA_ERR M4VPS_privGetMetadata(M4OSA_Context context);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_setUserData(M4OSA_Context context, M4OSA_Void* userData);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_getUserData(M4OSA_Context context, M4OSA_Void** userData);
typedef M4OSA_ERR (*M4VPS_APSetOptionFct)(
    M4OSA_Context presenter, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_setAPSetOptionFunc(
    M4OSA_Context context, M4VPS_APSetOptionFct fct);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_setNextTrack(
    M4OSA_Context context, const M4OSA_Char* path);

// ---- Settings of the stepping ----
[[nodiscard]] M4OSA_ERR M4VPS_setTimeIncrement(M4OSA_Context context, double increment);
[[nodiscard]] M4OSA_ERR M4VPS_getTimeIncrement(M4OSA_Context context, double* increment);
[[nodiscard]] M4OSA_ERR M4VPS_setAudioPrefetchTime(M4OSA_Context context, double time);
[[nodiscard]] M4OSA_ERR M4VPS_getAudioPrefetchTime(M4OSA_Context context, double* time);
[[nodiscard]] M4OSA_ERR M4VPS_setBufferingTime(
    M4OSA_Context context, double bufferingTime, double quickStartBufferingTime);

// ---- Direct opening ----
[[nodiscard]] M4OSA_ERR M4VPS_synchronousOpen(
    M4OSA_Context context, M4OSA_Void* fileDescriptor, M4VPS_MediaType mediaType);

// ---- One coded picture, redirection, download callbacks ----
// Decodes one MPEG-4 picture with the video decoder of the slot into three planes it
// allocates (Y, U, V; the caller frees their data); the answer is the decoder's destroy.
[[nodiscard]] M4OSA_ERR M4VPS_decodeOneFrame(M4OSA_Context context, M4OSA_UInt32 slot,
    M4OSA_UInt8* data, M4OSA_UInt32 size, M4VIFI_ImagePlane* planes);
[[nodiscard]] M4OSA_ERR M4VPS_getFrameToDecode(
    M4OSA_Context picture, M4_StreamHandler* handler, M4_AccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4VPS_redirect(M4OSA_Context context, const M4OSA_Char* address);
[[nodiscard]] M4OSA_ERR M4VPS_startPureDownloadCallback(M4OSA_ERR code, M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VPS_startPureExtDownloadCallback(M4OSA_ERR code, M4OSA_Context context);

// ---- Direct decoding and the AAC decoder's parameters ----
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_decodeFirstFrame(M4OSA_Context context);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_decodeFrame(M4OSA_Context context, double time);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_decodeLastDecodedFrame(M4OSA_Context context);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VPS_setAACDecoderFeatures(
    M4OSA_Context context, M4OSA_UInt32 features, M4OSA_UInt32 mode, M4OSA_UInt32 extra);

// ---- Ring ----
// Push answers M4ERR_ALLOC, keeping nothing, when 49 commands already wait.
[[nodiscard]] M4OSA_ERR M4VPS_pushCommand(M4OSA_Context context, M4OSA_UInt32 command,
    M4OSA_Void* parameter, M4CB_CallBackContext* callback);
M4OSA_UInt32 M4VPS_popCommand(
    M4OSA_Context context, M4CB_CallBackContext** callback, M4OSA_Void** parameter);
M4OSA_UInt32 M4VPS_getHeadCommand(M4OSA_Context context);
M4OSA_Void M4VPS_flushCommands(M4OSA_Context context);

} // extern "C"

#endif
