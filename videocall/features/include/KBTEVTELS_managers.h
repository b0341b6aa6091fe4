// The managers of the feature engine: the video bridge (the call engine's video grabber and the
// player's video presenter), the audio bridge (the call engine's audio grabber and the player's
// audio presenter), the still-image manager, and the clip and call recording managers.
#ifndef KBTEVTELS_MANAGERS_H
#define KBTEVTELS_MANAGERS_H

#include "KBTEVTELS_api.h"
#include "KBTVTELS_recorder.h"

// ---- Video bridge ------------------------------------------------------------------------

#define KBTEVTELS_VBRIDGE_ERR_PARAMETER ((M4OSA_ERR)0x90220001)
#define KBTEVTELS_VBRIDGE_ERR_ALLOC ((M4OSA_ERR)0x90220003)
#define KBTEVTELS_VBRIDGE_ERR_RESOLUTION ((M4OSA_ERR)0x90220007)
// The QCIF picture of every bridge buffer: Y, then U, then V.
#define KBTEVTELS_QCIF_SIZE 38016u

struct KBTEVTELS_vbridge_Context;
[[nodiscard]] M4OSA_ERR KBTEVTELS_vbridge_init(KBTEVTELS_vbridge_Context** context);
M4OSA_ERR KBTEVTELS_vbridge_cleanUp(KBTEVTELS_vbridge_Context** context);
M4OSA_ERR KBTEVTELS_vbridge_reset(KBTEVTELS_vbridge_Context* context);
M4OSA_ERR KBTEVTELS_vbridge_setCamVG(
    KBTEVTELS_vbridge_Context* context, M4OSA_Context camera, const M4VG_Interface* table);
M4OSA_ERR KBTEVTELS_vbridge_setVGCallBack(
    KBTEVTELS_vbridge_Context* context, M4OSA_Context user, M4VG_GrabCallback callback);
M4OSA_ERR KBTEVTELS_vbridge_asyncOpenVG(KBTEVTELS_vbridge_Context* context,
    const M4VG_OpenParams* config, M4CB_CallBackContext* frameReady);
M4OSA_ERR KBTEVTELS_vbridge_asyncCloseVG(KBTEVTELS_vbridge_Context* context);
M4OSA_ERR KBTEVTELS_vbridge_asyncPowerOnCamera(KBTEVTELS_vbridge_Context* context);
M4OSA_ERR KBTEVTELS_vbridge_asyncPowerOffCamera(KBTEVTELS_vbridge_Context* context);
M4OSA_ERR KBTEVTELS_vbridge_newFrameCallback(M4OSA_Context context, M4OSA_ERR result);
M4OSA_ERR KBTEVTELS_vbridge_startCamera(KBTEVTELS_vbridge_Context* context);
M4OSA_ERR KBTEVTELS_vbridge_startAvatar(KBTEVTELS_vbridge_Context* context);
M4OSA_ERR KBTEVTELS_vbridge_startAVClip(KBTEVTELS_vbridge_Context* context);
// 0, or KBTEVTELS_IO_PENDING while an engine request is outstanding.
M4OSA_ERR KBTEVTELS_vbridge_stopCamera(KBTEVTELS_vbridge_Context* context);
M4OSA_ERR KBTEVTELS_vbridge_stopAvatar(KBTEVTELS_vbridge_Context* context);
M4OSA_ERR KBTEVTELS_vbridge_stopAVClip(KBTEVTELS_vbridge_Context* context);
M4OSA_ERR KBTEVTELS_vbridge_setVideoFlag(KBTEVTELS_vbridge_Context* context, M4OSA_UInt8 flag);
M4OSA_ERR KBTEVTELS_vbridge_setResetFlag(KBTEVTELS_vbridge_Context* context);
M4OSA_ERR KBTEVTELS_vbridge_getAvatarBuffer(KBTEVTELS_vbridge_Context* context, M4OSA_Void** out);
M4OSA_ERR KBTEVTELS_vbridge_GetAvatarRGB24BufDim(KBTEVTELS_vbridge_Context* context,
    M4OSA_UInt32* width, M4OSA_UInt32* height, M4OSA_UInt32* bytesPerPixel);
// The engine-facing grabber table (the new-AU slot is left as the caller had it).
M4OSA_ERR KBTEVTELS_vbridge_getVGInterface(M4VG_Interface* table);
// A presenter table allocated for the caller, who frees it with M4OSA_free.
[[nodiscard]] M4OSA_ERR KBTEVTELS_vbridge_getVPInterface(M4VP_Interface** table);
M4OSA_ERR KBTEVTELS_vbridge_beginDraw(M4OSA_Context context, M4VIFI_ImagePlane** planes);
M4OSA_ERR KBTEVTELS_vbridge_endDraw(M4OSA_Context context, M4OSA_UInt8 unused);
M4OSA_ERR KBTEVTELS_vbridge_asyncRequestNewFrame(M4OSA_Context context, M4VIFI_ImagePlane** out);

// ---- Audio bridge ------------------------------------------------------------------------

#define KBTEVTELS_ABRIDGE_ERR_PARAMETER ((M4OSA_ERR)0x90230001)
#define KBTEVTELS_ABRIDGE_ERR_ALLOC ((M4OSA_ERR)0x90230003)
#define M4WAR_AP_BUFFER_UNDERFLOW ((M4OSA_ERR)0x41600001)

struct KBTEVTELS_abridge_Context;
[[nodiscard]] M4OSA_ERR KBTEVTELS_abridge_init(
    KBTEVTELS_abridge_Context** context, KBTEVTELS_ClockFct clock);
M4OSA_ERR KBTEVTELS_abridge_cleanUp(KBTEVTELS_abridge_Context** context);
M4OSA_ERR KBTEVTELS_abridge_reset(KBTEVTELS_abridge_Context* context);
M4OSA_ERR KBTEVTELS_abridge_setMicAG(
    KBTEVTELS_abridge_Context* context, M4OSA_Context microphone, const M4AG_Interface* table);
M4OSA_ERR KBTEVTELS_abridge_useMicrophone(KBTEVTELS_abridge_Context* context);
M4OSA_ERR KBTEVTELS_abridge_useAVClip(KBTEVTELS_abridge_Context* context);
M4OSA_ERR KBTEVTELS_abridge_useAVClipAndMicrophone(KBTEVTELS_abridge_Context* context);
M4OSA_ERR KBTEVTELS_abridge_setResetFlag(KBTEVTELS_abridge_Context* context);
M4OSA_ERR KBTEVTELS_abridge_getAGInterface(M4AG_Interface* table);
[[nodiscard]] M4OSA_ERR KBTEVTELS_abridge_getAPInterface(M4AP_Interface** table);
M4OSA_ERR KBTEVTELS_abridge_apSetAudioMode(KBTEVTELS_abridge_Context* context, M4OSA_UInt32 mode);
M4OSA_ERR KBTEVTELS_abridge_apSetTime(
    KBTEVTELS_abridge_Context* context, double audioClock, double lastReading, M4OSA_UInt8 reset);
M4OSA_ERR KBTEVTELS_abridge_apGetTime(KBTEVTELS_abridge_Context* context, double* audioClock,
    double* lastReading, double* now, M4OSA_UInt8* reset);
M4OSA_ERR KBTEVTELS_abridge_apResetPlayBackOver(KBTEVTELS_abridge_Context* context);
M4OSA_ERR KBTEVTELS_abridge_getAudioDataChunk(
    M4OSA_Context context, M4OSA_UInt32* size, M4OSA_UInt8** data);

// ---- Still-image manager -----------------------------------------------------------------

#define KBTEVTELS_SPL_ERR_ALLOC ((M4OSA_ERR)0x90240003)
#define KBTEVTELS_SPL_ERR_DECODER_INIT ((M4OSA_ERR)0x90240005)
#define KBTEVTELS_SPL_ERR_ANIMATION ((M4OSA_ERR)0x90240006)
#define KBTEVTELS_SPL_ERR_SIZE ((M4OSA_ERR)0x90240007)
#define KBTEVTELS_SPL_ERR_DECODE ((M4OSA_ERR)0x90240008)
#define KBTEVTELS_SPL_ERR_DRAW ((M4OSA_ERR)0x90240009)

struct KBTEVTELS_splmgr_Context;
struct KBTEVTELS_splmgr_Params {
    M4OSA_FileReaderOps reader;
    KBTEVTELS_vbridge_Context* bridge;
};
[[nodiscard]] M4OSA_ERR KBTEVTELS_splmgr_init(
    KBTEVTELS_splmgr_Context** context, const KBTEVTELS_splmgr_Params* params);
M4OSA_ERR KBTEVTELS_splmgr_cleanUp(KBTEVTELS_splmgr_Context** context);
// Types 0 JPEG, 1 GIF, 2 WBMP, 3 PNG file; 4 planar YUV 4:2:0 buffer of any size, 5 RGB 565
// buffer of 176 by 144 (the caller's planes).
[[nodiscard]] M4OSA_ERR KBTEVTELS_splmgr_start(KBTEVTELS_splmgr_Context* context,
    const M4OSA_Char* path, M4OSA_UInt32 type, const M4VIFI_ImagePlane* planes);
// Draws the picture (the next frame of an animation) into the bridge; the frame's display
// time in milliseconds, 0 for none.
[[nodiscard]] M4OSA_ERR KBTEVTELS_splmgr_process(KBTEVTELS_splmgr_Context* context, double* delay);
M4OSA_ERR KBTEVTELS_splmgr_stop(KBTEVTELS_splmgr_Context* context);
M4OSA_ERR KBTEVTELS_splmgr_reset(KBTEVTELS_splmgr_Context* context);
M4OSA_ERR KBTEVTELS_splmgr_getAvatarFileInfo(
    KBTEVTELS_splmgr_Context* context, KBTEVTELS_AvatarFileInfo* info);
M4OSA_ERR KBTEVTELS_splmgr_updateAvatarbuffer(
    KBTEVTELS_splmgr_Context* context, const M4VIFI_ImagePlane* planes);

// ---- Clip manager and player adaptation layer ---------------------------------------------

#define KBTEVTELS_VPSMGR_ERR_ALLOC ((M4OSA_ERR)0x90270003)
typedef M4OSA_ERR (*KBTEVTELS_NoticeFct)(
    M4OSA_Context context, M4OSA_ERR result, M4OSA_UInt32 kind);
struct KBTEVTELS_vpsmgr_Context;
struct KBTEVTELS_mpal_Context;
struct KBTEVTELS_vpsmgr_Params {
    M4OSA_Context core;
    KBTEVTELS_vbridge_Context* videoBridge;
    KBTEVTELS_abridge_Context* audioBridge;
    KBTEVTELS_NoticeFct notice;
    M4OSA_FileReaderOps reader;
    KBTEVTELS_ClockFct systemClock;
    KBTEVTELS_SleepFct sleep;
    KBTEVTELS_ClockFct audioClock;
};
// The seven operations of the player adaptation layer, in order.
struct KBTEVTELS_MpalInterface {
    M4OSA_ERR (*init)(KBTEVTELS_mpal_Context** context, const KBTEVTELS_vpsmgr_Params* params);
    M4OSA_ERR (*cleanUp)(KBTEVTELS_mpal_Context** context);
    M4OSA_ERR(*open)
    (KBTEVTELS_mpal_Context* context, const M4OSA_Char* path, M4OSA_UInt32 selector,
        M4OSA_UInt32 audioMode, KBTEVTELS_CallBackContext* caller);
    M4OSA_ERR (*start)(KBTEVTELS_mpal_Context* context, KBTEVTELS_CallBackContext* caller);
    M4OSA_ERR (*stop)(KBTEVTELS_mpal_Context* context, KBTEVTELS_CallBackContext* caller);
    M4OSA_ERR (*process)(KBTEVTELS_mpal_Context* context);
    M4OSA_ERR (*close)(KBTEVTELS_mpal_Context* context, KBTEVTELS_CallBackContext* caller);
};
extern const KBTEVTELS_MpalInterface KBTEVTELS_mpal_interface;
M4OSA_ERR KBTEVTELS_mpal_init(
    KBTEVTELS_mpal_Context** context, const KBTEVTELS_vpsmgr_Params* params);
M4OSA_ERR KBTEVTELS_mpal_cleanUp(KBTEVTELS_mpal_Context** context);
M4OSA_ERR KBTEVTELS_mpal_open(KBTEVTELS_mpal_Context* context, const M4OSA_Char* path,
    M4OSA_UInt32 selector, M4OSA_UInt32 audioMode, KBTEVTELS_CallBackContext* caller);
M4OSA_ERR KBTEVTELS_mpal_start(KBTEVTELS_mpal_Context* context, KBTEVTELS_CallBackContext* caller);
M4OSA_ERR KBTEVTELS_mpal_stop(KBTEVTELS_mpal_Context* context, KBTEVTELS_CallBackContext* caller);
M4OSA_ERR KBTEVTELS_mpal_process(KBTEVTELS_mpal_Context* context);
M4OSA_ERR KBTEVTELS_mpal_close(KBTEVTELS_mpal_Context* context, KBTEVTELS_CallBackContext* caller);
// The clip's audio clock handed to the player.
double SetAudioClock(M4OSA_Context player);

[[nodiscard]] M4OSA_ERR KBTEVTELS_vpsmgr_init(
    KBTEVTELS_vpsmgr_Context** context, const KBTEVTELS_vpsmgr_Params* params);
M4OSA_ERR KBTEVTELS_vpsmgr_cleanUp(KBTEVTELS_vpsmgr_Context** context);
M4OSA_ERR KBTEVTELS_vpsmgr_reset(KBTEVTELS_vpsmgr_Context* context);
// 0x50290001 while the step is queued; the clip callback reports it (0 opened, 1 started, 2
// stopped, 3 closed).
M4OSA_ERR KBTEVTELS_vpsmgr_open(KBTEVTELS_vpsmgr_Context* context, const M4OSA_Char* path,
    M4OSA_UInt32 type, M4OSA_UInt32 audioMode);
M4OSA_ERR KBTEVTELS_vpsmgr_start(KBTEVTELS_vpsmgr_Context* context);
M4OSA_ERR KBTEVTELS_vpsmgr_stop(KBTEVTELS_vpsmgr_Context* context);
M4OSA_ERR KBTEVTELS_vpsmgr_close(KBTEVTELS_vpsmgr_Context* context);
M4OSA_ERR KBTEVTELS_vpsmgr_process(KBTEVTELS_vpsmgr_Context* context);
M4OSA_ERR KBTEVTELS_vpsmgr_setMPALinterface(KBTEVTELS_vpsmgr_Context* context, M4OSA_Void* table);
M4OSA_ERR KBTEVTELS_vpsmgr_getMpalContext(KBTEVTELS_vpsmgr_Context* context, M4OSA_Context* out);

// ---- Call recording manager --------------------------------------------------------------

#define KBTEVTELS_FILEREC_ERR_ALLOC ((M4OSA_ERR)0x90250003)
// The error bits of getError: a frame could not be queued.
#define KBTEVTELS_FILEREC_ERR_QUEUE ((M4OSA_ERR)0x90250004)
#define KBTEVTELS_FILEREC_ERR_CONTEXT ((M4OSA_ERR)0x90250006)
struct KBTEVTELS_filerecordmgr_Context;
// The file-record interface the call engine calls on its threads: writeFrame and setAVInfo of
// the call engine's recorder types (KBTVTELS_RecWriteFct, KBTVTELS_RecSetInfoFct), then the
// recording direction.
struct KBTEVTELS_FileRecordInterface {
    M4OSA_Void* writeFrame;
    M4OSA_Void* setAVInfo;
    M4OSA_Void* setRecordingDir;
};
[[nodiscard]] M4OSA_ERR KBTEVTELS_filerecordmgr_init(KBTEVTELS_filerecordmgr_Context** context,
    const M4OSA_FileWriterOps* writer, const M4OSA_FileReaderOps* reader);
M4OSA_ERR KBTEVTELS_filerecordmgr_cleanUp(KBTEVTELS_filerecordmgr_Context** context);
// The engine's clock (ms), by which the recorder stops waiting for audio after a stop.
void KBTEVTELS_filerecordmgr_setClock(
    KBTEVTELS_filerecordmgr_Context* context, KBTEVTELS_ClockFct clock);
M4OSA_ERR KBTEVTELS_filerecordmgr_reset(KBTEVTELS_filerecordmgr_Context* context);
// The recording's file and its size limit in bytes.
M4OSA_ERR KBTEVTELS_filerecordmgr_open(
    KBTEVTELS_filerecordmgr_Context* context, const M4OSA_Char* path, M4OSA_UInt32 maxFileSize);
M4OSA_ERR KBTEVTELS_filerecordmgr_start(KBTEVTELS_filerecordmgr_Context* context);
// KBTEVTELS_IO_PENDING until a process call has run after it.
M4OSA_ERR KBTEVTELS_filerecordmgr_stop(KBTEVTELS_filerecordmgr_Context* context);
M4OSA_ERR KBTEVTELS_filerecordmgr_close(KBTEVTELS_filerecordmgr_Context* context);
M4OSA_ERR KBTEVTELS_filerecordmgr_getError(KBTEVTELS_filerecordmgr_Context* context);
// KBTEVTELS_WAR_MAX_FILE_SIZE once the writer refused a unit.
M4OSA_ERR KBTEVTELS_filerecordmgr_process(KBTEVTELS_filerecordmgr_Context* context);
M4OSA_ERR KBTEVTELS_filerecordmgr_getFileRecordInterface(KBTEVTELS_FileRecordInterface* table);
M4OSA_ERR KBTEVTELS_filerecordmgr_writeFrame(M4OSA_Context context,
    KBTVTELS_RecStreamDescription* stream, KBTVTELS_RecAccessUnit* unit, M4OSA_UInt32 direction,
    M4OSA_UInt32* status);
M4OSA_ERR KBTEVTELS_filerecordmgr_setAVInfo(M4OSA_Context context, KBTVTELS_RecStreamInfo* info);
M4OSA_UInt32 KBTEVTELS_filerecordmgr_IF2toStorageConv(M4OSA_UInt8* frame, M4OSA_UInt32 length);
void KBTEVTELS_filerecordmgr_getTempfilepath(const M4OSA_Char* path, M4OSA_Char* out);

#endif
