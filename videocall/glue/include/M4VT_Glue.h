// The platform glue of the video-call library: the camera grabber (M4VG), the remote-video
// presenter (M4VP), the microphone grabber (M4AG) and the loudspeaker presenter (M4AP) over the
// phone's camera client, display surfaces, audio recorder and player, and the player
// framework's services the library takes (callback records, video pre-processing, the colour
// conversion of the presenter). These are the contexts' life, registration and capture;
// the media paths through them come with the audio/video subsystem.
#ifndef M4VT_GLUE_H
#define M4VT_GLUE_H

#include <array>
#include <cstddef>
#include <memory>

#include "M4OSA_Types.h"
#include "zjx/base/export.h"

namespace vtandroid {
class Surface;
}

// Frame sizes of the local and remote frame captures.
#define M4VT_LOCAL_FRAME_SIZE 38016  // 176x144 planar YUV 4:2:0
#define M4VT_REMOTE_FRAME_SIZE 50688 // 176x144 RGB565

// ---- Player framework services ----------------------------------------------------------

struct M4CB_CallBackContext {
    M4OSA_ERR (*function)(M4OSA_Context context, M4OSA_ERR result);
    M4OSA_Context context;
};
// The player engine's embedder makes its requests' records with these (exported with the engine).
extern "C" {
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4CB_initCallback(M4CB_CallBackContext** record,
    M4OSA_Context context, M4OSA_ERR (*function)(M4OSA_Context, M4OSA_ERR));
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4CB_freeCallback(M4CB_CallBackContext* record);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4CB_executeCallback(
    M4CB_CallBackContext* record, M4OSA_ERR result);
} // extern "C"

// Image plane: width, height, top-left offset, stride and data.
struct M4VIFI_ImagePlane {
    M4OSA_UInt32 u_width;
    M4OSA_UInt32 u_height;
    M4OSA_UInt32 u_topleft;
    M4OSA_UInt32 u_stride;
    M4OSA_UInt8* pac_data;
};
// The video pre-processor: a state word (0 ready, else every call is refused with M4ERR_STATE)
// and a mode. Modes 1-7, 9-12 and 14 are not provided (M4VPP_ERR_NOT_PROVIDED); every other
// mode copies the three planes (the source rows from the start of its data), which must be of
// equal sizes (M4VPP_ERR_PLANE_SIZE, the planes before it copied).
#define M4VPP_ERR_NOT_PROVIDED ((M4OSA_ERR)0x8000000A)
#define M4VPP_ERR_PLANE_SIZE ((M4OSA_ERR)0x81750001)
[[nodiscard]] M4OSA_ERR M4VPP_initVideoPreprocessing(M4OSA_Context* context);
[[nodiscard]] M4OSA_ERR M4VPP_cleanUpVideoPreprocessing(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VPP_setVideoPreprocessingMode(M4OSA_Context context, M4OSA_UInt32 mode);
[[nodiscard]] M4OSA_ERR M4VPP_applyVideoPreprocessing(
    M4OSA_Context context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
// Saturation to 0..255: entry i of the table is i - 500 clipped; the zero pointer is its entry
// 500, valid from -500 to 755.
inline constexpr std::array<M4OSA_UInt8, 1256> M4VIFI_ClipTable = [] {
    std::array<M4OSA_UInt8, 1256> t{};
    for (int i = 0; i < 1256; ++i)
        t[static_cast<size_t>(i)] = static_cast<M4OSA_UInt8>(i < 500 ? 0 : i > 755 ? 255 : i - 500);
    return t;
}();
inline constexpr const M4OSA_UInt8* M4VIFI_ClipTable_zero = M4VIFI_ClipTable.data() + 500;
// Plane-by-plane copy of planar YUV 4:2:0: each plane's destination height rows of its width.
[[nodiscard]] M4OSA_ERR M4VIFI_YUV420toYUV420(
    M4OSA_Void* userData, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
// The presenter's output filter: planar YUV 4:2:0 (three planes) to one RGB565 plane. Odd or
// unequal heights give 8, odd or unequal widths 9.
[[nodiscard]] M4OSA_ERR M4VIFI_YUV420toRGB565(
    M4OSA_Void* userData, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
// YUV 4:2:0 to one plane of B, G, R bytes with the same weights and checks (8: heights, 9:
// widths).
[[nodiscard]] M4OSA_ERR M4VIFI_YUV420toBGR24(
    M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);

// ---- Camera grabber ---------------------------------------------------------------------

// Completion events of the grabber, given as callback(user, result, event).
enum : M4OSA_UInt32 {
    M4VG_kGrabOpened = 1,
    M4VG_kGrabClosed = 2,
    M4VG_kGrabPoweredOn = 3,
    M4VG_kGrabPoweredOff = 4,
};
typedef M4OSA_ERR (*M4VG_GrabCallback)(M4OSA_Context user, M4OSA_ERR result, M4OSA_UInt32 event);
// The open parameters: the second field is the picture size (0 QCIF, 2 SQCIF, 4 QVGA).
struct M4VG_OpenParams {
    M4OSA_UInt32 reserved;
    M4OSA_UInt32 sizeCode;
};

[[nodiscard]] M4OSA_ERR M4VG_VTinitVideoGrab(M4OSA_Context* context);
[[nodiscard]] M4OSA_ERR M4VG_VTcleanUpVideoGrab(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTsetVideoGrabCallBack(
    M4OSA_Context context, M4OSA_Context user, M4VG_GrabCallback callback);
// Connects and configures the camera of the stored type and starts its viewfinder; the
// frame-ready record is run by the first preview frame after each frame request.
[[nodiscard]] M4OSA_ERR M4VG_VTasyncOpenVideoGrab(
    M4OSA_Context context, const M4VG_OpenParams* params, M4CB_CallBackContext* frameReady);
[[nodiscard]] M4OSA_ERR M4VG_VTasyncCloseVideoGrab(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTasyncRequestNewAU(M4OSA_Context context, M4OSA_Void* unused);
// The newest camera picture as three planar planes (mirrored for types 2 and 3), valid to the
// next request; powered on only.
[[nodiscard]] M4OSA_ERR M4VG_VTasyncRequestNewFrame(
    M4OSA_Context context, M4VIFI_ImagePlane** frame);
[[nodiscard]] M4OSA_ERR M4VG_VTasyncPowerOnCamera(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTasyncPowerOffCamera(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTGetOption(
    M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4VG_VTSetOption(
    M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4VG_VTsetSurface(
    M4OSA_Context context, std::shared_ptr<vtandroid::Surface> preview);
// Camera types: 0 front, 1 back, 2 front mirrored, 3 back mirrored. The first is stored for
// the next open, the second switches the running camera.
[[nodiscard]] M4OSA_ERR M4VG_VTSetCameraIdInit(M4OSA_Context context, M4OSA_Int32 type);
[[nodiscard]] M4OSA_ERR M4VG_VTSetCameraId(M4OSA_Context context, M4OSA_Int32 type);
// The ids the front and back cameras connect with (0 to 4).
[[nodiscard]] M4OSA_ERR M4VG_VTSetCameraIdNum(M4OSA_Int32 frontCamera, M4OSA_Int32 backCamera);
[[nodiscard]] M4OSA_ERR M4VG_VTSetCameraParam(
    M4OSA_Context context, const M4OSA_Char* key, const M4OSA_Char* value);
// Into a 4096-byte text.
[[nodiscard]] M4OSA_ERR M4VG_VTGetCameraParam(M4OSA_Context context, M4OSA_Char* text);
// The last preview frame as the camera gave it (M4VT_LOCAL_FRAME_SIZE bytes at most).
[[nodiscard]] M4OSA_ERR M4VG_VTcaptureLocalFrame(M4OSA_Context context, M4OSA_UInt8* buffer);
// Freezes (1) or releases (0) the outgoing picture: while frozen, a frame request hands out
// again the picture it handed out last (a request with none handed out yet takes the camera's).
[[nodiscard]] M4OSA_ERR M4VG_VTsetFreezeOutgoingVideo(M4OSA_Context context, M4OSA_UInt8 freeze);
[[nodiscard]] M4OSA_ERR M4VG_VTopenVideoCaptureSession(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTcloseVideoCaptureSession(M4OSA_Context context);
// Layers, picture-in-picture, zoom and display or record settings: accepted, nothing done; the
// capture flag set and cleared.
[[nodiscard]] M4OSA_ERR M4VG_VTchangeCameraLayer(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTsetPipMode(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTHideUnhideViewFinder(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTsetCameraZoom(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTcameraTransformation(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTSetDisplaySettings(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTSetRecordSettings(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTasyncStartVideoCapture(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VG_VTasyncStopVideoCapture(M4OSA_Context context);
// Frames the current camera has delivered.
M4OSA_UInt32 M4VG_VTframesGrabbed(M4OSA_Context context);

// ---- Remote-video presenter -------------------------------------------------------------

[[nodiscard]] M4OSA_ERR M4VP_VTinitVideoPresenter(M4OSA_Context* context);
[[nodiscard]] M4OSA_ERR M4VP_VTcleanUp(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VP_setSurface(
    M4OSA_Context context, std::shared_ptr<vtandroid::Surface> remote);
[[nodiscard]] M4OSA_ERR M4VP_VTsurfaceBufferRegister(M4OSA_Context context);
typedef M4OSA_ERR (*M4VP_OutputFilter)(
    M4OSA_Void* userData, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
[[nodiscard]] M4OSA_ERR M4VP_VTsetOutputFilter(
    M4OSA_Context context, M4VP_OutputFilter filter, M4OSA_Void* data);
[[nodiscard]] M4OSA_ERR M4VP_VTsetVideoInfo(M4OSA_Context context, M4OSA_UInt32 width,
    M4OSA_UInt32 height, M4OSA_UInt32 bytesPerPixel, M4OSA_UInt32 stride);
// Makes the presenter's three RGB565 frames (width x height x 2 bytes each) and gives their
// plane records; the presenter owns them, so caller planes are refused.
[[nodiscard]] M4OSA_ERR M4VP_VTprepareOutputPlane(
    M4OSA_Context context, M4VIFI_ImagePlane** planes, M4VIFI_ImagePlane* callerPlanes);
[[nodiscard]] M4OSA_ERR M4VP_VTfreeOutputPlane(M4OSA_Context context);
// The plane the decoder draws the next picture into (through the output filter).
[[nodiscard]] M4OSA_ERR M4VP_VTbeginDraw(M4OSA_Context context, M4VIFI_ImagePlane** planes);
// Skip 0 shows the drawn plane and moves to the other one; otherwise nothing changes.
[[nodiscard]] M4OSA_ERR M4VP_VTendDraw(M4OSA_Context context, M4OSA_UInt8 skip);
[[nodiscard]] M4OSA_ERR M4VP_VTgetOutputFilter(
    M4OSA_Context context, M4VP_OutputFilter* filter, M4OSA_Void** data);
// The frame shown last (M4VT_REMOTE_FRAME_SIZE bytes of RGB565 at most).
[[nodiscard]] M4OSA_ERR M4VP_VTcaptureRemoteFrame(M4OSA_Context context, M4OSA_UInt8* buffer);
// The presenter's operation table, handed to the engine.
struct M4VP_Interface {
    M4OSA_ERR (*beginDraw)(M4OSA_Context, M4VIFI_ImagePlane**);
    M4OSA_ERR (*endDraw)(M4OSA_Context, M4OSA_UInt8);
    M4OSA_ERR (*setOutputFilter)(M4OSA_Context, M4VP_OutputFilter, M4OSA_Void*);
    M4OSA_ERR (*getOutputFilter)(M4OSA_Context, M4VP_OutputFilter*, M4OSA_Void**);
};
[[nodiscard]] M4OSA_ERR M4VP_VTgetInterface(M4VP_Interface* table);

// The camera's semi-planar YUV 4:2:0 (V,U pairs) to planar: 7 when the source luma stride is
// not its width, 9 when the sizes differ.
[[nodiscard]] M4OSA_ERR M4VIFI_SemiplanarYUV420toYUV420(
    M4OSA_Void* unused, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
// Left-right mirror, in place when source and destination are the same memory.
[[nodiscard]] M4OSA_ERR M4VIFI_MirrorYUV420toYUV420(
    M4OSA_Void* unused, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);

// ---- Microphone grabber and loudspeaker presenter ----------------------------------------

// Results of the microphone grabber.
#define M4AG_ERR_BAD_FORMAT ((M4OSA_ERR)0x81760003)
#define M4WAR_AG_NO_DATA ((M4OSA_ERR)0x41760001)
#define M4WAR_AP_IO_PENDING ((M4OSA_ERR)0x41600002)
// Status events of the grabber, given as callback(user context, 0, event).
enum : M4OSA_UInt32 {
    M4CB_kAudioGrabOpen = 1,
    M4CB_kAudioGrabClose = 2,
    M4CB_kAudioGrabStart = 3,
    M4CB_kAudioGrabStop = 4,
};
typedef M4OSA_ERR (*M4AG_StatusCallback)(M4OSA_Context user, M4OSA_ERR result, M4OSA_UInt32 event);
// The open configuration: input format (0 AMR-NB, 1 PCM, 2 G.723.1) and bit-rate code.
struct M4AG_OpenConfig {
    M4OSA_UInt32 format;
    M4OSA_UInt32 bitRateCode;
};

// The recorder reads the file named by the environment variable VT_AUDIO_IN (silence without).
[[nodiscard]] M4OSA_ERR M4AG_VTinitAudioGrab(M4OSA_Context* context);
[[nodiscard]] M4OSA_ERR M4AG_VTcleanUpAudioGrab(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AG_VTflushAudioData(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AG_VTsetAudioGrabCallBack(
    M4OSA_Context context, M4OSA_Context user, M4AG_StatusCallback callback);
[[nodiscard]] M4OSA_ERR M4AG_VTasyncOpenAudioGrab(
    M4OSA_Context context, const M4AG_OpenConfig* config, M4CB_CallBackContext* newData);
[[nodiscard]] M4OSA_ERR M4AG_VTasyncCloseAudioGrab(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AG_VTasyncStartAudioRecord(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AG_VTasyncStopAudioRecord(M4OSA_Context context);
// One 20 ms chunk (320 bytes, valid to the next call) once 320 bytes are waiting in the ring;
// M4WAR_AG_NO_DATA and size 0 otherwise.
[[nodiscard]] M4OSA_ERR M4AG_VTgetAudioDataChunk(
    M4OSA_Context context, M4OSA_UInt32* size, M4OSA_UInt8** data);
[[nodiscard]] M4OSA_ERR M4AG_VTGetOption(
    M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4AG_VTSetOption(
    M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4AG_VTsetGrabFrameSize(M4OSA_Context context, M4OSA_UInt32 size);
// The recorder's callback, on the recorder's thread: what it recorded into the grabber's ring,
// then the new-data record run with result 0.
[[nodiscard]] M4OSA_ERR M4CB_AudioBuffer(
    M4OSA_Int32 event, M4OSA_Context context, M4OSA_Void* information);

// The player writes to the file named by VT_AUDIO_OUT (counts only without), once started.
[[nodiscard]] M4OSA_ERR M4AP_VTinitAudioPresenter(M4OSA_Context* context);
[[nodiscard]] M4OSA_ERR M4AP_VTcleanUp(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AP_VTopen(
    M4OSA_Context context, M4OSA_UInt32 streamType, M4OSA_UInt32 unused);
[[nodiscard]] M4OSA_ERR M4AP_VTclose(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AP_VTstart(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AP_VTstop(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AP_VTtogglePause(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AP_VTplayStoredData(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AP_VTisPlaybackOver(M4OSA_Context context, M4OSA_Bool* over);
// One decoded frame to the loudspeaker.
[[nodiscard]] M4OSA_ERR M4AP_VTstoreData(
    M4OSA_Context context, const M4OSA_UInt8* data, M4OSA_UInt32 size);
[[nodiscard]] M4OSA_ERR M4AP_VTsetOutputBufferSize(M4OSA_Context context, M4OSA_UInt32 size);
[[nodiscard]] M4OSA_ERR M4AP_VTsetSampleFrequency(M4OSA_Context context, M4OSA_UInt32 hz);
[[nodiscard]] M4OSA_ERR M4AP_VTsetNumberOfChannels(M4OSA_Context context, M4OSA_UInt32 n);
// Bytes the loudspeaker has played.
M4OSA_UInt32 M4AP_VTbytesPlayed(M4OSA_Context context);

struct M4AP_Interface {
    M4OSA_ERR (*open)(M4OSA_Context, M4OSA_UInt32, M4OSA_UInt32);
    M4OSA_ERR (*close)(M4OSA_Context);
    M4OSA_ERR (*start)(M4OSA_Context);
    M4OSA_ERR (*stop)(M4OSA_Context);
    M4OSA_ERR (*togglePause)(M4OSA_Context);
    M4OSA_ERR (*playStoredData)(M4OSA_Context);
    M4OSA_ERR (*isPlaybackOver)(M4OSA_Context, M4OSA_Bool*);
    M4OSA_ERR (*storeData)(M4OSA_Context, const M4OSA_UInt8*, M4OSA_UInt32);
    M4OSA_ERR (*setOutputBufferSize)(M4OSA_Context, M4OSA_UInt32);
    M4OSA_ERR (*setSampleFrequency)(M4OSA_Context, M4OSA_UInt32);
    M4OSA_ERR (*setNumberOfChannels)(M4OSA_Context, M4OSA_UInt32);
};
[[nodiscard]] M4OSA_ERR M4AP_VTgetInterface(M4AP_Interface* table);

// The grabbers' operation tables (opaque to the interface layer).
struct M4VG_Interface {
    M4OSA_ERR (*setVideoGrabCallBack)(M4OSA_Context, M4OSA_Context, M4VG_GrabCallback);
    M4OSA_ERR (*asyncOpenVideoGrab)(M4OSA_Context, const M4VG_OpenParams*, M4CB_CallBackContext*);
    M4OSA_ERR (*asyncCloseVideoGrab)(M4OSA_Context);
    M4OSA_ERR (*asyncRequestNewAU)(M4OSA_Context, M4OSA_Void*);
    M4OSA_ERR (*asyncRequestNewFrame)(M4OSA_Context, M4VIFI_ImagePlane**);
    M4OSA_ERR (*asyncPowerOnCamera)(M4OSA_Context);
    M4OSA_ERR (*asyncPowerOffCamera)(M4OSA_Context);
    M4OSA_ERR (*getOption)(M4OSA_Context, M4OSA_UInt32, M4OSA_Void*);
    M4OSA_ERR (*setOption)(M4OSA_Context, M4OSA_UInt32, M4OSA_Void*);
};
[[nodiscard]] M4OSA_ERR M4VG_VTgetInterface(M4VG_Interface* table);
struct M4AG_Interface {
    M4OSA_ERR (*setAudioGrabCallBack)(M4OSA_Context, M4OSA_Context, M4AG_StatusCallback);
    M4OSA_ERR (*asyncOpenAudioGrab)(M4OSA_Context, const M4AG_OpenConfig*, M4CB_CallBackContext*);
    M4OSA_ERR (*asyncCloseAudioGrab)(M4OSA_Context);
    M4OSA_ERR (*asyncStartAudioRecord)(M4OSA_Context);
    M4OSA_ERR (*asyncStopAudioRecord)(M4OSA_Context);
    M4OSA_ERR (*getAudioDataChunk)(M4OSA_Context, M4OSA_UInt32*, M4OSA_UInt8**);
    M4OSA_ERR (*getOption)(M4OSA_Context, M4OSA_UInt32, M4OSA_Void*);
    M4OSA_ERR (*setOption)(M4OSA_Context, M4OSA_UInt32, M4OSA_Void*);
    M4OSA_ERR (*setGrabFrameSize)(M4OSA_Context, M4OSA_UInt32);
};
[[nodiscard]] M4OSA_ERR M4AG_VTgetInterface(M4AG_Interface* table);
extern const M4VG_Interface M4VG_VTinterface;
extern const M4AG_Interface M4AG_VTinterface;

#endif
