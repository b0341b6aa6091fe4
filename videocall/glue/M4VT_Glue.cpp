// The platform glue over the Android media stand-ins: grabber and presenter contexts, their
// surfaces and cameras, frame capture, and the player framework's small services.
#include "M4VT_Glue.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "M4OSA_Memory.h"
#include "M4OSA_Trace.h"
#include "vtandroid/vtandroid.h"

namespace {

// The video pre-processor's component (its errors are 0x8175xxxx).
constexpr M4OSA_CoreID kVppCore = 373;
// The grabbers and presenters trace under a module id of their own.
constexpr M4OSA_CoreID kGlueTraceCore = 0x3FFF;

#define GLUE_TRACE(level, ...)                                                                     \
    M4OSA_TRACE_traceFunction(__LINE__, __FILE__, kGlueTraceCore, level, __VA_ARGS__)

// The camera grabber. The camera frame holds the newest preview frame as the camera gives it
// (semi-planar); a request converts it into the grab frame (planar), mirrored into the mirror
// frame for the mirrored camera types.
struct VideoGrabber {
    M4OSA_Context user = nullptr;
    M4VG_GrabCallback callback = nullptr;
    M4OSA_UInt32 state = 0; // 0 created, 1 callback set, 2 opened, 3 powered on
    M4CB_CallBackContext* frameReady = nullptr;
    M4OSA_UInt32 optionWord = 0;
    M4VIFI_ImagePlane grab[3] = {}, cameraFrame[3] = {}, mirror[3] = {};
    M4OSA_UInt32 mirrored = 0;
    M4OSA_UInt8 optionByte = 1;
    bool frameRequested = false;
    bool frozen = false; // the outgoing picture stays the one handed out last (bufferLock)
    M4VIFI_ImagePlane* handed = nullptr; // the picture handed out last (bufferLock)
    std::mutex bufferLock;               // the camera frame
    std::mutex requestLock;              // the frame-requested flag
    std::vector<uint8_t> grabData, cameraData, mirrorData;
    std::shared_ptr<vtandroid::Surface> preview;
    std::unique_ptr<vtandroid::Camera> camera;
    M4OSA_Int32 cameraType = 0;
    bool configured = false, viewfinder = false, capture = false;
};

// Three RGB565 frames in one block: the decoder draws into the current one while the surface
// shows the other; the display alternates between frames 0 and 1, the third is kept as the
// surface's registration holds three.
struct VideoPresenter {
    std::mutex lock;
    std::shared_ptr<vtandroid::Surface> remote;
    M4VP_OutputFilter filter = nullptr;
    M4OSA_Void* filterData = nullptr;
    M4OSA_UInt32 width = 240, height = 320, bytesPerPixel = 2, stride = 480;
    M4VIFI_ImagePlane planes[3] = {};
    M4OSA_UInt32 current = 0;
    std::vector<uint8_t> heap;
    M4OSA_UInt32 offsets[3] = {};
    VideoPresenter()
    {
        for (M4VIFI_ImagePlane& plane : planes)
            plane = {width, height, 0, width * 2, nullptr};
    }
};

// Grabber states: 1 initialised, 2 callback set, 3 opened, 5 starting, 4 recording, 9 stopped,
// 10 closed.
constexpr M4OSA_UInt32 kAgChunk = 320;                // 20 ms of 16-bit mono PCM at 8 kHz
constexpr M4OSA_UInt32 kAgReadSize = 4096;            // at most this much per recorder callback
constexpr M4OSA_UInt32 kAgRingSize = 1280 * kAgChunk; // 25.6 s

// The ring is shared without a lock between the recorder's thread (write index, full flag set)
// and the consumer (read index, full flag cleared, flush): each index has one writer, and the
// bytes a writer copies are published with its index.
struct AudioGrabber {
    M4OSA_UInt32 state = 1;
    M4OSA_Context user = nullptr;
    M4AG_StatusCallback status = nullptr;
    M4CB_CallBackContext* newData = nullptr;
    std::string path;
    // How many bytes the recorder gives per callback (VT_AUDIO_IN_READ; 320 by default).
    size_t recorderRead = kAgChunk;
    M4OSA_UInt32 frameSize = kAgChunk;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(kAgChunk, 0);
    std::vector<uint8_t> readBuffer = std::vector<uint8_t>(kAgReadSize, 0);
    std::vector<uint8_t> ring = std::vector<uint8_t>(kAgRingSize, 0);
    std::atomic<M4OSA_UInt32> writeIndex{0}, readIndex{0};
    std::atomic<uint8_t> full{0}, flushed{0};
    std::unique_ptr<vtandroid::AudioRecord> record;

    // The recorder's thread is stopped before the recorder goes: its callback reads it.
    void release()
    {
        if (record)
            (void)record->stop();
        record.reset();
    }
    ~AudioGrabber() { release(); }
};

// Presenter states: 0 closed, 1 opened, 2 started (silence queued), 3 receiving (data stored,
// track not yet started), 4 playing, 8 stopping, 9 stopped.
constexpr M4OSA_UInt32 kApFrame = 320;                // 20 ms of 16-bit mono PCM at 8 kHz
constexpr M4OSA_UInt32 kApRingSize = 1000 * kApFrame; // 20 s
constexpr M4OSA_UInt32 kApTrackFrames = 3200;
constexpr M4OSA_UInt32 kApPrimeSize = 10 * kApFrame; // 200 ms queued before playback starts
constexpr M4OSA_UInt32 kApPrimeStores = 10;
static_assert(kApPrimeSize <= kApTrackFrames, "the priming write fits the track buffer");

struct AudioPresenter {
    std::string path;
    std::unique_ptr<vtandroid::AudioTrack> track;
    M4OSA_UInt32 sampleRate = 8000, channels = 1;
    M4OSA_UInt32 trackFrames = kApTrackFrames;
    std::vector<uint8_t> ring = std::vector<uint8_t>(kApRingSize, 0);
    std::vector<uint8_t> trackBuffer = std::vector<uint8_t>(kApTrackFrames, 0);
    M4OSA_UInt32 writeIndex = 0, readIndex = 0;
    M4OSA_UInt32 lastSize = 0;
    M4OSA_UInt32 state = 0;
    M4OSA_UInt32 overrun = 0;
    M4OSA_UInt32 storeCounter = 1;
    uint8_t priming = 1;
    // Bytes given to every track this presenter has had (what the loudspeaker played).
    size_t played = 0;
};

AudioGrabber* AG(M4OSA_Context c) { return static_cast<AudioGrabber*>(c); }
AudioPresenter* AP(M4OSA_Context c) { return static_cast<AudioPresenter*>(c); }

void ag_event(AudioGrabber* g, M4OSA_UInt32 event)
{
    if (g->status)
        (void)g->status(g->user, M4NO_ERROR, event);
}

VideoGrabber* VG(M4OSA_Context c) { return static_cast<VideoGrabber*>(c); }
VideoPresenter* VP(M4OSA_Context c) { return static_cast<VideoPresenter*>(c); }

const char* env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

} // namespace

const M4VG_Interface M4VG_VTinterface = {M4VG_VTsetVideoGrabCallBack, M4VG_VTasyncOpenVideoGrab,
    M4VG_VTasyncCloseVideoGrab, M4VG_VTasyncRequestNewAU, M4VG_VTasyncRequestNewFrame,
    M4VG_VTasyncPowerOnCamera, M4VG_VTasyncPowerOffCamera, M4VG_VTGetOption, M4VG_VTSetOption};
const M4AG_Interface M4AG_VTinterface = {M4AG_VTsetAudioGrabCallBack, M4AG_VTasyncOpenAudioGrab,
    M4AG_VTasyncCloseAudioGrab, M4AG_VTasyncStartAudioRecord, M4AG_VTasyncStopAudioRecord,
    M4AG_VTgetAudioDataChunk, M4AG_VTGetOption, M4AG_VTSetOption, M4AG_VTsetGrabFrameSize};

// ---- Player framework services ----------------------------------------------------------

M4OSA_ERR M4CB_initCallback(M4CB_CallBackContext** record, M4OSA_Context context,
    M4OSA_ERR (*function)(M4OSA_Context, M4OSA_ERR))
{
    auto* r = static_cast<M4CB_CallBackContext*>(
        M4OSA_malloc(sizeof(M4CB_CallBackContext), 0, "M4CB_CallBackContext"));
    if (!r)
        return M4ERR_ALLOC;
    r->function = function;
    r->context = context;
    *record = r;
    return M4NO_ERROR;
}

M4OSA_ERR M4CB_freeCallback(M4CB_CallBackContext* record)
{
    M4OSA_free(record);
    return M4NO_ERROR;
}

M4OSA_ERR M4CB_executeCallback(M4CB_CallBackContext* record, M4OSA_ERR result)
{
    if (!record || !record->function)
        return result;
    return record->function(record->context, result);
}

M4OSA_ERR M4VPP_initVideoPreprocessing(M4OSA_Context* context)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* c = static_cast<M4OSA_UInt32*>(M4OSA_malloc(8, kVppCore, "M4VPP_InternalContext"));
    if (!c) {
        M4OSA_TRACE_traceFunction(__LINE__, __FILE__, kVppCore, 1,
            "M4VPP_initVideoPreprocessing: unable to allocate M4VPP_InternalContext, returning "
            "M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    c[0] = c[1] = 0;
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR M4VPP_cleanUpVideoPreprocessing(M4OSA_Context context)
{
    auto* c = static_cast<M4OSA_UInt32*>(context);
    if (c && c[0] != 0)
        return M4ERR_STATE;
    M4OSA_free(c);
    return M4NO_ERROR;
}

// reach-kept: the pre-processor's mode setting; the application layer keeps the copying mode
M4OSA_ERR M4VPP_setVideoPreprocessingMode(M4OSA_Context context, M4OSA_UInt32 mode)
{
    if (!context)
        return M4ERR_PARAMETER;
    static_cast<M4OSA_UInt32*>(context)[1] = mode;
    return M4NO_ERROR;
}

M4OSA_ERR M4VPP_applyVideoPreprocessing(
    M4OSA_Context context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    auto* c = static_cast<const M4OSA_UInt32*>(context);
    if (!c || !in || !out)
        return M4ERR_PARAMETER;
    if (c[0] != 0)
        return M4ERR_STATE;
    const M4OSA_UInt32 mode = c[1];
    if ((mode >= 1 && mode <= 7) || (mode >= 9 && mode <= 12) || mode == 14)
        return M4VPP_ERR_NOT_PROVIDED;
    // Every other mode copies, plane by plane; the source rows start at its data.
    for (int k = 0; k < 3; ++k) {
        if (in[k].u_width != out[k].u_width || in[k].u_height != out[k].u_height)
            return M4VPP_ERR_PLANE_SIZE;
        for (M4OSA_UInt32 y = 0; y < in[k].u_height; ++y)
            std::memcpy(out[k].pac_data + out[k].u_topleft + size_t(y) * out[k].u_stride,
                in[k].pac_data + size_t(y) * in[k].u_stride, out[k].u_width);
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4VIFI_YUV420toYUV420(M4OSA_Void*, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    for (int k = 0; k < 3; ++k)
        for (M4OSA_UInt32 y = 0; y < out[k].u_height; ++y)
            std::memcpy(out[k].pac_data + out[k].u_topleft + size_t(y) * out[k].u_stride,
                in[k].pac_data + in[k].u_topleft + size_t(y) * in[k].u_stride, out[k].u_width);
    return M4NO_ERROR;
}

namespace {

// The sizes both converters from YUV 4:2:0 take: 8 for the heights, 9 for the widths, else 0.
M4OSA_ERR check_yuv420_to(const M4VIFI_ImagePlane* in, const M4VIFI_ImagePlane* out)
{
    const M4OSA_UInt32 w = in[0].u_width, h = in[0].u_height;
    if ((h & 1) || (out->u_height & 1) || h != out->u_height || in[1].u_height * 2 != h
        || in[2].u_height * 2 != h)
        return 8;
    if ((w & 1) || (out->u_width & 1) || w != out->u_width || in[1].u_width * 2 != w
        || in[2].u_width * 2 != w)
        return 9;
    return M4NO_ERROR;
}

} // namespace

// Each pixel of a 2x2 block with the block's chroma pair, integer BT.601 weights in Q13, blue,
// green, red bytes.
M4OSA_ERR M4VIFI_YUV420toBGR24(M4OSA_Void*, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    const M4OSA_ERR err = check_yuv420_to(in, out);
    if (err != M4NO_ERROR)
        return err;
    const M4OSA_UInt8* clip = M4VIFI_ClipTable_zero;
    for (M4OSA_UInt32 row = 0; row < in[0].u_height; ++row) {
        const M4OSA_UInt8* ly = in[0].pac_data + in[0].u_topleft + size_t(row) * in[0].u_stride;
        const M4OSA_UInt8* lu = in[1].pac_data + in[1].u_topleft + size_t(row / 2) * in[1].u_stride;
        const M4OSA_UInt8* lv = in[2].pac_data + in[2].u_topleft + size_t(row / 2) * in[2].u_stride;
        M4OSA_UInt8* o = out->pac_data + out->u_topleft + size_t(row) * out->u_stride;
        for (M4OSA_UInt32 x = 0; x < in[0].u_width; ++x) {
            const M4OSA_Int32 yy = ly[x] * 9576, cb = lu[x / 2], cr = lv[x / 2];
            o[3 * x] = clip[(yy + cb * 16591 - 2276864) >> 13];
            o[3 * x + 1] = clip[(yy + 1114496 - cr * 6686 - cb * 3218) >> 13];
            o[3 * x + 2] = clip[(yy + cr * 13123 - 1832960) >> 13];
        }
    }
    return M4NO_ERROR;
}

// Two rows at a time, a 2x2 block per step sharing one chroma pair, two pixels written per
// 32-bit word (the left one in its low half, so first in memory); integer BT.601 weights in Q13.
M4OSA_ERR M4VIFI_YUV420toRGB565(M4OSA_Void*, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    const M4OSA_ERR err = check_yuv420_to(in, out);
    if (err != M4NO_ERROR)
        return err;
    const M4OSA_UInt32 w = in[0].u_width, h = in[0].u_height;
    const M4OSA_UInt8* clip = M4VIFI_ClipTable_zero;
    const M4OSA_UInt32 stride = out->u_stride & ~3u;
    const M4OSA_UInt8* py = in[0].pac_data + in[0].u_topleft;
    const M4OSA_UInt8* pu = in[1].pac_data + in[1].u_topleft;
    const M4OSA_UInt8* pv = in[2].pac_data + in[2].u_topleft;
    M4OSA_UInt8* po = out->pac_data + out->u_topleft;
    auto pixel = [clip](M4OSA_Int32 y, M4OSA_Int32 cb, M4OSA_Int32 cr) {
        const M4OSA_Int32 yy = y * 9576;
        const M4OSA_UInt32 r = clip[(yy + cr * 13123 - 1832960) >> 13];
        const M4OSA_UInt32 g = clip[(yy - cb * 3218 - cr * 6686 + 1114496) >> 13];
        const M4OSA_UInt32 b = clip[(yy + cb * 16591 - 2276864) >> 13];
        return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    };
    for (M4OSA_UInt32 row = 0; row < h; row += 2) {
        for (M4OSA_UInt32 x = 0; x < w; x += 2) {
            const M4OSA_Int32 cb = pu[x / 2], cr = pv[x / 2];
            for (M4OSA_UInt32 half = 0; half < 2; ++half) {
                const M4OSA_UInt8* ly = py + half * in[0].u_stride;
                const M4OSA_UInt32 pair = pixel(ly[x], cb, cr) | pixel(ly[x + 1], cb, cr) << 16;
                M4OSA_UInt8* o = po + half * stride + 2 * x;
                o[0] = static_cast<M4OSA_UInt8>(pair);
                o[1] = static_cast<M4OSA_UInt8>(pair >> 8);
                o[2] = static_cast<M4OSA_UInt8>(pair >> 16);
                o[3] = static_cast<M4OSA_UInt8>(pair >> 24);
            }
        }
        py += 2 * in[0].u_stride;
        pu += in[1].u_stride;
        pv += in[2].u_stride;
        po += 2 * stride;
    }
    return M4NO_ERROR;
}

// ---- Camera grabber ---------------------------------------------------------------------

namespace {

constexpr M4OSA_ERR kVgNoCamera = static_cast<M4OSA_ERR>(0x81770003);
constexpr M4OSA_ERR kBadOptionId = static_cast<M4OSA_ERR>(0x80000007);
constexpr M4OSA_UInt32 kVgOptionWord = 0x81770007;
constexpr M4OSA_UInt32 kVgOptionIgnored = 0x81770008;
constexpr size_t kVgMaxFrame = 38016; // a QCIF picture

// Library-wide camera numbering: the id the camera client connects and the "video-input" text.
// The texts are never destroyed: a process may exit with the feature thread still opening a
// camera.
std::mutex gCameraIdsLock;
int gFrontCameraId = 1, gBackCameraId = 0;
std::string& gFrontCameraText = *new std::string("0");
std::string& gBackCameraText = *new std::string("1");
std::string& gCameraParameters = *new std::string; // as read after the first configuration

bool front_type(M4OSA_Int32 type) { return type != 1 && type != 3; }

int camera_id_of(M4OSA_Int32 type)
{
    std::lock_guard<std::mutex> l(gCameraIdsLock);
    return front_type(type) ? gFrontCameraId : gBackCameraId;
}

std::string camera_text_of(M4OSA_Int32 type)
{
    std::lock_guard<std::mutex> l(gCameraIdsLock);
    return front_type(type) ? gFrontCameraText : gBackCameraText;
}

void vg_event(VideoGrabber* g, M4OSA_ERR result, M4OSA_UInt32 event)
{
    if (g->callback)
        (void)g->callback(g->user, result, event);
}

void vg_planes(M4VIFI_ImagePlane (&p)[3], M4OSA_UInt32 w, M4OSA_UInt32 h, uint8_t* data)
{
    p[0] = {w, h, 0, w, data};
    p[1] = {w / 2, h / 2, 0, w / 2, data ? data + w * h : nullptr};
    p[2] = {w / 2, h / 2, 0, w / 2, data ? data + w * h + w * h / 4 : nullptr};
}

void vg_black(std::vector<uint8_t>& b)
{
    const size_t luma = b.size() * 2 / 3;
    std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(luma), uint8_t{0});
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(luma), b.end(), uint8_t{128});
}

// Every picture buffer back to black (luma 0, chroma 128).
void vg_buffer_init(VideoGrabber* g)
{
    std::lock_guard<std::mutex> l(g->bufferLock);
    vg_black(g->grabData);
    vg_black(g->cameraData);
    vg_black(g->mirrorData);
}

// The camera's preview callback: the newest frame kept, and the consumer woken when it asked.
void vg_post_data(VideoGrabber* g, const uint8_t* frame, size_t size)
{
    bool requested;
    {
        std::lock_guard<std::mutex> l(g->requestLock);
        requested = g->frameRequested;
    }
    {
        std::lock_guard<std::mutex> l(g->bufferLock);
        // Only a whole frame of the picture's size is taken: a shorter one would leave a picture
        // made of two frames, a longer one does not fit.
        if (size == g->cameraData.size() && size <= kVgMaxFrame) {
            std::memcpy(g->cameraData.data(), frame, size);
            if (g->preview)
                g->preview->post(static_cast<int>(g->cameraFrame[0].u_width),
                    static_cast<int>(g->cameraFrame[0].u_height), 1, frame,
                    static_cast<size_t>(g->cameraFrame[0].u_width) * g->cameraFrame[0].u_height);
        } else {
            GLUE_TRACE(1, "VG : ERROR!!! IMemoryHeap size = %d greater than VG Buffer size %d ",
                static_cast<int>(size), static_cast<int>(g->cameraData.size()));
        }
    }
    if (requested) {
        {
            std::lock_guard<std::mutex> l(g->requestLock);
            g->frameRequested = false;
        }
        if (g->frameReady)
            (void)M4CB_executeCallback(g->frameReady, M4NO_ERROR);
    }
}

void vg_listen(VideoGrabber* g)
{
    g->camera->setPreviewCallback(
        [g](const uint8_t* frame, size_t size) { vg_post_data(g, frame, size); });
}

// Connects and configures the camera of a type: any type but the back ones connects the front
// camera, and the type is judged once the camera is there. With checked set, a camera that
// refuses the parameters fails the configuration (a switch goes on with the camera as it is).
M4OSA_ERR vg_connect(VideoGrabber* g, M4OSA_Int32 type, bool checked)
{
    const int id = camera_id_of(type);
    GLUE_TRACE(
        3, front_type(type) ? "M4VG: Real Front CameraID=%d" : "M4VG: Real Back CameraID=%d", id);
    g->camera = vtandroid::Camera::open(id);
    if (!g->camera) {
        GLUE_TRACE(1, "M4VG : Error in Connecting camera");
        return kVgNoCamera;
    }
    g->cameraType = type;
    if (type < 0 || type > 3) {
        GLUE_TRACE(1, "M4VG_VTInitCamera: Invalid Camera ID, returning M4ERR_PARAMETER");
        return M4ERR_PARAMETER;
    }
    g->mirrored = type >= 2 ? 1 : 0;
    const int status = g->camera->setParameters("preview-size=" + std::to_string(g->grab[0].u_width)
        + "x" + std::to_string(g->grab[0].u_height)
        + ";preview-format=yuv420sp;preview-frame-rate=15;video-input=" + camera_text_of(type));
    if (status != 0 && checked) {
        GLUE_TRACE(1, "Error in Configuring Camera errorCode = %x", status);
        return M4ERR_PARAMETER;
    }
    return M4NO_ERROR;
}

void vg_release_camera(VideoGrabber* g)
{
    if (!g->camera)
        return;
    g->camera->setPreviewCallback(nullptr);
    g->camera->stopPreview(); // waits for the callback thread, which takes the buffer lock
    g->camera.reset();
}

} // namespace

M4OSA_ERR M4VG_VTinitVideoGrab(M4OSA_Context* context)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = new (std::nothrow) VideoGrabber;
    return *context ? M4NO_ERROR : M4ERR_ALLOC;
}

M4OSA_ERR M4VG_VTcleanUpVideoGrab(M4OSA_Context context)
{
    if (!context)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    if (g->state > 1)
        GLUE_TRACE(1, "M4VG_VTcleanUpVideoGrab: wrong state (%d), returning M4ERR_STATE",
            static_cast<int>(g->state));
    // The camera's thread must be gone before its context is.
    vg_release_camera(g);
    delete g;
    return M4NO_ERROR;
}

M4OSA_ERR M4VG_VTsetVideoGrabCallBack(
    M4OSA_Context context, M4OSA_Context user, M4VG_GrabCallback callback)
{
    if (!context || !user || !callback)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    if (g->state > 1) {
        GLUE_TRACE(1, "<<<< M4VG_VTsetVideoGrabCallBack: Bad state!");
        return M4ERR_STATE;
    }
    g->user = user;
    g->callback = callback;
    g->state = 1;
    return M4NO_ERROR;
}

M4OSA_ERR M4VG_VTasyncOpenVideoGrab(
    M4OSA_Context context, const M4VG_OpenParams* params, M4CB_CallBackContext* frameReady)
{
    if (!context || !params || !frameReady)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    if (g->state != 1) {
        GLUE_TRACE(1, "<<<< M4VG_asyncOpenVideoGrab: Bad state!");
        return M4ERR_STATE;
    }
    g->frameReady = frameReady;
    M4OSA_UInt32 w = 0, h = 0;
    switch (params->sizeCode) {
    case 0:
        w = 176, h = 144;
        break;
    case 2:
        w = 128, h = 96;
        break;
    case 4:
        w = 320, h = 240;
        break;
    default:
        GLUE_TRACE(1, "M4VG_asyncOpenVideoGrab Wrong video size");
        return M4ERR_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> l(g->bufferLock);
        try {
            g->grabData.assign(w * h * 3 / 2, 0);
            g->cameraData.assign(w * h * 3 / 2, 0);
            g->mirrorData.assign(kVgMaxFrame, 0);
        } catch (const std::bad_alloc&) {
            return M4ERR_ALLOC;
        }
        vg_planes(g->grab, w, h, g->grabData.data());
        vg_planes(g->cameraFrame, w, h, g->cameraData.data());
        vg_planes(g->mirror, w, h, g->mirrorData.data());
        g->handed = nullptr;
    }
    g->state = 2;
    M4OSA_ERR e = vg_connect(g, g->cameraType, true);
    if (e == M4NO_ERROR) {
        {
            std::lock_guard<std::mutex> l(gCameraIdsLock);
            if (gCameraParameters.empty())
                gCameraParameters = g->camera->getParameters();
        }
        g->configured = true;
        if (!g->viewfinder && !g->camera->startPreview()) {
            GLUE_TRACE(1, "M4VG_StartViewFinder, error in StartViewfinder");
            GLUE_TRACE(1, "M4VG_VTStartViewFinder failed !!!");
            e = M4ERR_STATE;
        } else {
            g->viewfinder = true;
        }
    } else {
        GLUE_TRACE(1, "M4VG_VTInitCamera failed !!!");
    }
    vg_event(g, e, M4VG_kGrabOpened);
    return e;
}

M4OSA_ERR M4VG_VTasyncCloseVideoGrab(M4OSA_Context context)
{
    if (!context)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    if (g->state == 1) {
        GLUE_TRACE(3, "M4VG_VTasyncCloseVideoGrab : Already closed");
        return M4NO_ERROR;
    }
    if (g->state != 2) {
        GLUE_TRACE(1, "<<<< M4VG_VTasyncCloseVideoGrab: Bad state!");
        return M4ERR_STATE;
    }
    // A camera still previewing (opened but never powered) is let go first.
    vg_release_camera(g);
    g->configured = g->viewfinder = false;
    {
        std::lock_guard<std::mutex> l(g->bufferLock);
        g->grabData = {};
        g->cameraData = {};
        g->mirrorData = {};
    }
    g->state = 1;
    vg_event(g, M4NO_ERROR, M4VG_kGrabClosed);
    return M4NO_ERROR;
}

M4OSA_ERR M4VG_VTasyncRequestNewAU(M4OSA_Context, M4OSA_Void*) { return M4NO_ERROR; }

M4OSA_ERR M4VG_VTasyncRequestNewFrame(M4OSA_Context context, M4VIFI_ImagePlane** frame)
{
    if (!context || !frame)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    if (g->state != 3) {
        GLUE_TRACE(1, "M4VG_VTasyncRequestNewFrame: wrong state (%d), returning M4ERR_STATE",
            static_cast<int>(g->state));
        return M4ERR_STATE;
    }
    {
        std::lock_guard<std::mutex> l(g->bufferLock);
        if (g->frozen && g->handed) {
            // Frozen: the picture handed out last is handed out again. The request is still
            // armed below: the consumer asks again only once the camera's next frame wakes it,
            // and a stop of the camera waits for that wake-up.
            *frame = g->handed;
        } else {
            // The camera frame's chroma is V,U pairs over the two halves its chroma records name.
            M4VIFI_ImagePlane in[3] = {g->cameraFrame[0], g->cameraFrame[1], g->cameraFrame[2]};
            const M4OSA_ERR e = M4VIFI_SemiplanarYUV420toYUV420(nullptr, in, g->grab);
            if (e != M4NO_ERROR)
                GLUE_TRACE(1, "VG : M4VIFI_SemiplanarYUV420toYUV420() failed with err(0x%08x)", e);
            if (g->mirrored) {
                (void)M4VIFI_MirrorYUV420toYUV420(nullptr, g->grab, g->mirror); // always 0
                *frame = g->mirror;
            } else {
                *frame = g->grab;
            }
            g->handed = *frame;
        }
    }
    std::lock_guard<std::mutex> l(g->requestLock);
    g->frameRequested = true;
    return M4NO_ERROR;
}

M4OSA_ERR M4VG_VTasyncPowerOnCamera(M4OSA_Context context)
{
    if (!context)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    g->state = 3;
    g->capture = true;
    if (g->camera)
        vg_listen(g);
    vg_event(g, M4NO_ERROR, M4VG_kGrabPoweredOn);
    return M4NO_ERROR;
}

M4OSA_ERR M4VG_VTasyncPowerOffCamera(M4OSA_Context context)
{
    if (!context)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    if (g->state != 3) {
        GLUE_TRACE(1, "M4VG_VTasyncPowerOffCamera: wrong state (%d), returning M4ERR_STATE",
            static_cast<int>(g->state));
        return M4ERR_STATE;
    }
    g->state = 2;
    vg_release_camera(g);
    g->configured = g->viewfinder = false;
    vg_event(g, M4NO_ERROR, M4VG_kGrabPoweredOff);
    g->capture = false;
    return M4NO_ERROR;
}

M4OSA_ERR M4VG_VTGetOption(M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value)
{
    if (!context || !value)
        return M4ERR_PARAMETER;
    if (option != kVgOptionWord) {
        GLUE_TRACE(1, "M4VG_VTGetOption: wrong optionId (%d), returning M4ERR_BAD_OPTION_ID",
            static_cast<int>(option));
        return kBadOptionId;
    }
    *static_cast<M4OSA_UInt32*>(value) = VG(context)->optionWord;
    return M4NO_ERROR;
}

M4OSA_ERR M4VG_VTSetOption(M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value)
{
    if (!context)
        return M4ERR_PARAMETER;
    if (option == kVgOptionWord) {
        if (!value)
            return M4ERR_PARAMETER;
        VG(context)->optionByte = *static_cast<const M4OSA_UInt8*>(value);
        return M4NO_ERROR;
    }
    if (option == kVgOptionIgnored)
        return M4NO_ERROR;
    GLUE_TRACE(1, "M4VG_SetOption: wrong optionId (%d), returning M4ERR_BAD_OPTION_ID",
        static_cast<int>(option));
    return kBadOptionId;
}

// A new preview surface; a running viewfinder restarts on it from a black picture.
M4OSA_ERR M4VG_VTsetSurface(M4OSA_Context context, std::shared_ptr<vtandroid::Surface> preview)
{
    if (!context)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    {
        std::lock_guard<std::mutex> l(g->bufferLock);
        g->preview = std::move(preview);
    }
    if (!g->viewfinder || !g->camera)
        return M4NO_ERROR;
    g->camera->setPreviewCallback(nullptr);
    g->camera->stopPreview();
    vg_buffer_init(g);
    const bool started = g->camera->startPreview();
    if (g->state == 3)
        vg_listen(g);
    return started ? M4NO_ERROR : M4ERR_STATE;
}

M4OSA_ERR M4VG_VTSetCameraIdInit(M4OSA_Context context, M4OSA_Int32 type)
{
    if (!context)
        return M4ERR_PARAMETER;
    VG(context)->cameraType = type;
    return M4NO_ERROR;
}

// Switches the running camera at once: the old one is released, the picture goes black until
// the new one delivers, and the new one's preview starts.
M4OSA_ERR M4VG_VTSetCameraId(M4OSA_Context context, M4OSA_Int32 type)
{
    if (!context)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    if (!g->viewfinder || !g->camera) {
        GLUE_TRACE(1, "--> Camera viewfinder closed");
        return M4ERR_PARAMETER;
    }
    if (type < 0 || type > 3) {
        GLUE_TRACE(1, "M4VG_VTSetCameraId: Invalid Camera ID, returning M4ERR_PARAMETER");
        return M4ERR_PARAMETER;
    }
    GLUE_TRACE(3, "M4VG: Camera disconnect");
    vg_release_camera(g);
    const M4OSA_ERR e = vg_connect(g, type, false);
    if (e != M4NO_ERROR) {
        g->configured = g->viewfinder = false;
        return e;
    }
    vg_buffer_init(g);
    const M4OSA_ERR started = g->camera->startPreview() ? M4NO_ERROR : M4ERR_STATE;
    if (g->state == 3)
        vg_listen(g);
    GLUE_TRACE(3, "<-- M4VG_VTSetCameraId = 0x%x", started);
    return started;
}

M4OSA_ERR M4VG_VTSetCameraIdNum(M4OSA_Int32 frontCamera, M4OSA_Int32 backCamera)
{
    std::lock_guard<std::mutex> l(gCameraIdsLock);
    if (frontCamera < 0 || frontCamera > 4)
        return M4ERR_PARAMETER;
    gFrontCameraId = frontCamera;
    gFrontCameraText = std::to_string(frontCamera);
    if (backCamera < 0 || backCamera > 4)
        return M4ERR_PARAMETER;
    gBackCameraId = backCamera;
    gBackCameraText = std::to_string(backCamera);
    return M4NO_ERROR;
}

M4OSA_ERR M4VG_VTSetCameraParam(
    M4OSA_Context context, const M4OSA_Char* key, const M4OSA_Char* value)
{
    if (!context || !key || !value)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    if (!g->viewfinder || !g->camera) {
        GLUE_TRACE(3, "--> Camera viewfinder closed");
        return M4NO_ERROR;
    }
    GLUE_TRACE(3, "BEFORE - KEY:(%s), VALUE:(%s)", key, value);
    const int status
        = g->camera->setParameters(g->camera->getParameters() + ";" + key + "=" + value);
    if (status != 0) {
        GLUE_TRACE(1, "Error in Configuring Camera");
        return static_cast<M4OSA_ERR>(status); // the camera service's status, as it is
    }
    GLUE_TRACE(3, "AFTER - KEY:(%s), VALUE:(%s)", key, value);
    return M4NO_ERROR;
}

M4OSA_ERR M4VG_VTGetCameraParam(M4OSA_Context context, M4OSA_Char* text)
{
    if (!context || !text)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    if (!g->viewfinder || !g->camera) {
        GLUE_TRACE(3, "--> Camera viewfinder closed");
        return M4NO_ERROR;
    }
    const std::string p = g->camera->getParameters();
    const size_t n = std::min<size_t>(p.size(), 4095);
    std::memcpy(text, p.data(), n);
    text[n] = '\0';
    return M4NO_ERROR;
}

// The raw camera frame as the camera gave it; nothing before the grabber is opened.
M4OSA_ERR M4VG_VTcaptureLocalFrame(M4OSA_Context context, M4OSA_UInt8* buffer)
{
    if (!context || !buffer)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    std::lock_guard<std::mutex> l(g->bufferLock);
    if (g->cameraData.empty())
        return M4ERR_STATE;
    std::memcpy(buffer, g->cameraData.data(), std::min(g->cameraData.size(), kVgMaxFrame));
    return M4NO_ERROR;
}

M4OSA_ERR M4VG_VTsetFreezeOutgoingVideo(M4OSA_Context context, M4OSA_UInt8 freeze)
{
    if (!context)
        return M4ERR_PARAMETER;
    VideoGrabber* g = VG(context);
    std::lock_guard<std::mutex> l(g->bufferLock);
    g->frozen = freeze != 0;
    return M4NO_ERROR;
}
M4OSA_ERR M4VG_VTopenVideoCaptureSession(M4OSA_Context context)
{
    return context ? M4NO_ERROR : M4ERR_PARAMETER;
}
M4OSA_ERR M4VG_VTcloseVideoCaptureSession(M4OSA_Context context)
{
    return context ? M4NO_ERROR : M4ERR_PARAMETER;
}

// Camera settings the phone's other camera applications use: nothing here calls them.
// reach-kept: the camera's operation outside the grabber table; nothing in the system calls it
M4OSA_ERR M4VG_VTchangeCameraLayer(M4OSA_Context) { return M4NO_ERROR; }
// reach-kept: the camera's operation outside the grabber table; nothing in the system calls it
M4OSA_ERR M4VG_VTsetPipMode(M4OSA_Context) { return M4NO_ERROR; }
// reach-kept: the camera's operation outside the grabber table; nothing in the system calls it
M4OSA_ERR M4VG_VTHideUnhideViewFinder(M4OSA_Context) { return M4NO_ERROR; }
// reach-kept: the camera's operation outside the grabber table; nothing in the system calls it
M4OSA_ERR M4VG_VTsetCameraZoom(M4OSA_Context) { return M4NO_ERROR; }
// reach-kept: the camera's operation outside the grabber table; nothing in the system calls it
M4OSA_ERR M4VG_VTcameraTransformation(M4OSA_Context) { return M4NO_ERROR; }
// reach-kept: the camera's operation outside the grabber table; nothing in the system calls it
M4OSA_ERR M4VG_VTSetDisplaySettings(M4OSA_Context) { return M4NO_ERROR; }
// reach-kept: the camera's operation outside the grabber table; nothing in the system calls it
M4OSA_ERR M4VG_VTSetRecordSettings(M4OSA_Context) { return M4NO_ERROR; }

// reach-kept: the camera's operation outside the grabber table; nothing in the system calls it
M4OSA_ERR M4VG_VTasyncStartVideoCapture(M4OSA_Context context)
{
    if (auto* g = static_cast<VideoGrabber*>(context))
        g->capture = true;
    return M4NO_ERROR;
}

// reach-kept: the camera's operation outside the grabber table; nothing in the system calls it
M4OSA_ERR M4VG_VTasyncStopVideoCapture(M4OSA_Context context)
{
    if (auto* g = static_cast<VideoGrabber*>(context))
        g->capture = false;
    return M4NO_ERROR;
}

M4OSA_ERR M4VG_VTgetInterface(M4VG_Interface* table)
{
    if (!table)
        return M4ERR_PARAMETER;
    *table = M4VG_VTinterface;
    return M4NO_ERROR;
}

// reach-kept: the device's count, for tests and debugging
M4OSA_UInt32 M4VG_VTframesGrabbed(M4OSA_Context context)
{
    if (!context)
        return 0;
    return VG(context)->camera ? VG(context)->camera->framesDelivered() : 0;
}

// ---- Remote-video presenter -------------------------------------------------------------

M4OSA_ERR M4VP_VTinitVideoPresenter(M4OSA_Context* context)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = new (std::nothrow) VideoPresenter;
    return *context ? M4NO_ERROR : M4ERR_ALLOC;
}

M4OSA_ERR M4VP_VTcleanUp(M4OSA_Context context)
{
    delete VP(context);
    return M4NO_ERROR;
}

M4OSA_ERR M4VP_setSurface(M4OSA_Context context, std::shared_ptr<vtandroid::Surface> remote)
{
    if (!context)
        return M4ERR_PARAMETER;
    std::lock_guard<std::mutex> l(VP(context)->lock);
    VP(context)->remote = std::move(remote);
    return M4NO_ERROR;
}

namespace {

void vp_reset_planes(VideoPresenter* p)
{
    for (M4VIFI_ImagePlane& plane : p->planes)
        plane = {p->width, p->height, 0, p->width * 2, nullptr};
}

// The three frames made and registered again (the stand-in surface takes any posted buffer, so
// registering is keeping the frames).
M4OSA_ERR vp_make_buffers(VideoPresenter* p)
{
    const size_t frame = static_cast<size_t>(p->width) * p->height * 2;
    GLUE_TRACE(3, "M4VP_VTprepareOutputPlane - frame size = %d", static_cast<int>(frame));
    p->heap.clear();
    try {
        p->heap.assign(frame * 3, 0);
    } catch (const std::bad_alloc&) {
        GLUE_TRACE(1, "M4VP_VTprepareOutputPlane - ERROR creating frame buffer heap");
        return M4ERR_ALLOC;
    }
    for (M4OSA_UInt32 i = 0; i < 3; ++i) {
        p->offsets[i] = static_cast<M4OSA_UInt32>(i * frame);
        p->planes[i].pac_data = p->heap.data() + p->offsets[i];
    }
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR M4VP_VTsurfaceBufferRegister(M4OSA_Context context)
{
    if (!context)
        return M4ERR_PARAMETER;
    VideoPresenter* p = VP(context);
    std::lock_guard<std::mutex> l(p->lock);
    if (!p->remote)
        return M4ERR_PARAMETER;
    return vp_make_buffers(p);
}

M4OSA_ERR M4VP_VTsetOutputFilter(M4OSA_Context context, M4VP_OutputFilter filter, M4OSA_Void* data)
{
    if (!context)
        return M4ERR_PARAMETER;
    std::lock_guard<std::mutex> l(VP(context)->lock);
    VP(context)->filter = filter;
    if (data)
        VP(context)->filterData = data;
    return M4NO_ERROR;
}

M4OSA_ERR M4VP_VTgetOutputFilter(
    M4OSA_Context context, M4VP_OutputFilter* filter, M4OSA_Void** data)
{
    if (!context || !filter)
        return M4ERR_PARAMETER;
    std::lock_guard<std::mutex> l(VP(context)->lock);
    *filter = VP(context)->filter;
    if (data)
        *data = VP(context)->filterData;
    return M4NO_ERROR;
}

M4OSA_ERR M4VP_VTsetVideoInfo(M4OSA_Context context, M4OSA_UInt32 width, M4OSA_UInt32 height,
    M4OSA_UInt32 bytesPerPixel, M4OSA_UInt32 stride)
{
    if (!context)
        return M4ERR_PARAMETER;
    std::lock_guard<std::mutex> l(VP(context)->lock);
    VideoPresenter* p = VP(context);
    p->width = width;
    p->height = height;
    p->bytesPerPixel = bytesPerPixel;
    p->stride = stride;
    vp_reset_planes(p);
    return M4NO_ERROR;
}

M4OSA_ERR M4VP_VTprepareOutputPlane(
    M4OSA_Context context, M4VIFI_ImagePlane** planes, M4VIFI_ImagePlane* callerPlanes)
{
    if (!context)
        return M4ERR_PARAMETER;
    if (callerPlanes) {
        GLUE_TRACE(1,
            "!!! M4VP_VTprepareOutputPlane - ERROR Video presenter MUST own the output plane "
            "(not allowed when pOutputPlane!=0)");
        return M4ERR_PARAMETER;
    }
    VideoPresenter* p = VP(context);
    std::lock_guard<std::mutex> l(p->lock);
    const M4OSA_ERR e = vp_make_buffers(p);
    if (e == M4NO_ERROR && planes)
        *planes = p->planes;
    return e;
}

M4OSA_ERR M4VP_VTfreeOutputPlane(M4OSA_Context context)
{
    if (!context)
        return M4ERR_PARAMETER;
    VideoPresenter* p = VP(context);
    std::lock_guard<std::mutex> l(p->lock);
    // The frames leave the surface with the surface itself: a presenter freed at clean-up or
    // after a failed start holds no display of Java's any longer.
    p->remote.reset();
    for (M4OSA_UInt32& o : p->offsets)
        o = 0;
    p->heap.clear();
    p->heap.shrink_to_fit();
    for (M4VIFI_ImagePlane& plane : p->planes)
        plane.pac_data = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR M4VP_VTbeginDraw(M4OSA_Context context, M4VIFI_ImagePlane** planes)
{
    if (!context || !planes)
        return M4ERR_PARAMETER;
    VideoPresenter* p = VP(context);
    std::lock_guard<std::mutex> l(p->lock);
    *planes = &p->planes[p->current];
    return M4NO_ERROR;
}

M4OSA_ERR M4VP_VTendDraw(M4OSA_Context context, M4OSA_UInt8 skip)
{
    if (!context)
        return M4ERR_PARAMETER;
    VideoPresenter* p = VP(context);
    std::lock_guard<std::mutex> l(p->lock);
    if (skip)
        return M4NO_ERROR;
    if (p->remote && !p->heap.empty()) {
        const size_t frame = static_cast<size_t>(p->width) * p->height * 2;
        GLUE_TRACE(3, "M4VP_endDraw - Release buffer");
        p->remote->post(static_cast<int>(p->width), static_cast<int>(p->height),
            static_cast<int>(p->bytesPerPixel), p->heap.data() + p->offsets[p->current], frame);
    }
    p->current = p->current == 0 ? 1 : 0;
    GLUE_TRACE(3, "M4VP_endDraw - Image displayed");
    return M4NO_ERROR;
}

// The buffer posted last. The caller's buffer holds one QCIF frame, so a larger picture is cut
// there rather than written beyond it; without frames there is nothing to copy.
M4OSA_ERR M4VP_VTcaptureRemoteFrame(M4OSA_Context context, M4OSA_UInt8* buffer)
{
    if (!context || !buffer)
        return M4ERR_PARAMETER;
    VideoPresenter* p = VP(context);
    std::lock_guard<std::mutex> l(p->lock);
    if (p->heap.empty())
        return M4ERR_STATE;
    const M4OSA_UInt32 last = p->current == 0 ? 1 : p->current - 1;
    const size_t frame = static_cast<size_t>(p->width) * p->height * 2;
    std::memcpy(
        buffer, p->heap.data() + p->offsets[last], std::min<size_t>(frame, M4VT_REMOTE_FRAME_SIZE));
    return M4NO_ERROR;
}

M4OSA_ERR M4VP_VTgetInterface(M4VP_Interface* table)
{
    if (!table)
        return M4ERR_ALLOC;
    table->beginDraw = M4VP_VTbeginDraw;
    table->endDraw = M4VP_VTendDraw;
    table->setOutputFilter = M4VP_VTsetOutputFilter;
    table->getOutputFilter = M4VP_VTgetOutputFilter;
    return M4NO_ERROR;
}

// ---- Colour conversions of the camera path ----------------------------------------------

// The camera's semi-planar picture (luma, then V,U pairs described as two halves by the source's
// chroma records) to planar YUV 4:2:0.
M4OSA_ERR M4VIFI_SemiplanarYUV420toYUV420(
    M4OSA_Void*, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    if (in[0].u_width != in[0].u_stride)
        return 7;
    if (in[0].u_width != out[0].u_width || in[0].u_height != out[0].u_height)
        return 9;
    const size_t luma = static_cast<size_t>(in[0].u_width) * in[0].u_height;
    std::memcpy(out[0].pac_data + out[0].u_topleft, in[0].pac_data + in[0].u_topleft, luma);
    const size_t n = static_cast<size_t>(out[1].u_width) * out[1].u_height;
    if (n <= 1)
        return M4NO_ERROR;
    M4OSA_UInt8* u = out[1].pac_data + out[1].u_topleft;
    M4OSA_UInt8* v = out[2].pac_data + out[2].u_topleft;
    for (int half = 1; half <= 2; ++half) {
        const M4OSA_UInt8* src = in[half].pac_data + in[half].u_topleft;
        for (size_t i = 0; i < n / 2; ++i) {
            *v++ = src[2 * i];
            *u++ = src[2 * i + 1];
        }
    }
    return M4NO_ERROR;
}

// Left-right mirror of the three planes, in place or into another picture.
M4OSA_ERR M4VIFI_MirrorYUV420toYUV420(
    M4OSA_Void*, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    for (int k = 0; k < 3; ++k) {
        const M4OSA_UInt32 w = out[k].u_width, h = out[k].u_height;
        const M4OSA_UInt8* src = in[k].pac_data + in[k].u_topleft;
        M4OSA_UInt8* dst = out[k].pac_data + out[k].u_topleft;
        for (M4OSA_UInt32 y = 0; y < h; ++y) {
            const M4OSA_UInt8* s = src + static_cast<size_t>(y) * in[k].u_stride;
            M4OSA_UInt8* d = dst + static_cast<size_t>(y) * out[k].u_stride;
            if (s == d)
                std::reverse(d, d + w);
            else
                for (M4OSA_UInt32 x = 0; x < w; ++x)
                    d[x] = s[w - 1 - x];
        }
    }
    return M4NO_ERROR;
}

// ---- Microphone grabber and loudspeaker presenter ----------------------------------------

M4OSA_ERR M4AG_VTinitAudioGrab(M4OSA_Context* context)
{
    if (!context)
        return M4ERR_PARAMETER;
    auto* g = new (std::nothrow) AudioGrabber;
    if (!g)
        return M4ERR_ALLOC;
    g->path = env("VT_AUDIO_IN");
    if (const char* read = std::getenv("VT_AUDIO_IN_READ")) {
        const long n = std::strtol(read, nullptr, 10);
        if (n > 0 && n <= static_cast<long>(kAgReadSize))
            g->recorderRead = static_cast<size_t>(n);
    }
    *context = g;
    return M4NO_ERROR;
}

// The caller closes first: a recorder still there is stopped with the grabber.
M4OSA_ERR M4AG_VTcleanUpAudioGrab(M4OSA_Context context)
{
    delete AG(context);
    return M4NO_ERROR;
}

// Audio recorded before the audio channel transmits is dropped: the next chunk is the first
// recorded after the flush.
M4OSA_ERR M4AG_VTflushAudioData(M4OSA_Context context)
{
    AudioGrabber* g = AG(context);
    if (!g)
        return M4ERR_PARAMETER;
    g->readIndex.store(
        g->writeIndex.load(std::memory_order_acquire) % kAgRingSize, std::memory_order_release);
    g->flushed.store(1);
    g->full.store(0);
    return M4NO_ERROR;
}

M4OSA_ERR M4AG_VTgetInterface(M4AG_Interface* table)
{
    if (!table)
        return M4ERR_PARAMETER;
    *table = M4AG_VTinterface;
    return M4NO_ERROR;
}

M4OSA_ERR M4AG_VTsetAudioGrabCallBack(
    M4OSA_Context context, M4OSA_Context user, M4AG_StatusCallback callback)
{
    AudioGrabber* g = AG(context);
    if (!g)
        return M4ERR_PARAMETER;
    if (g->state != 1 && g->state != 10) {
        GLUE_TRACE(1, "<<<< M4AG_VTsetAudioGrabCallBack error state!");
        return M4ERR_STATE;
    }
    g->user = user;
    g->status = callback;
    g->state = 2;
    return M4NO_ERROR;
}

// Returns the recorder's own check: the grabber is open whatever it says.
M4OSA_ERR M4AG_VTasyncOpenAudioGrab(
    M4OSA_Context context, const M4AG_OpenConfig* config, M4CB_CallBackContext* newData)
{
    AudioGrabber* g = AG(context);
    if (!g || !config)
        return M4ERR_PARAMETER;
    if (g->state != 2) {
        GLUE_TRACE(1, "<<<< M4AG_VTasyncOpenAudioGrab error state!");
        return M4ERR_STATE;
    }
    if (config->format > 1) {
        GLUE_TRACE(1, "<<<< M4AG_VTasyncOpenAudioGrab bad format!");
        return M4AG_ERR_BAD_FORMAT;
    }
    g->record.reset(new (std::nothrow) vtandroid::AudioRecord(
        g->path, [g] { (void)M4CB_AudioBuffer(0, g, nullptr); }, g->recorderRead));
    if (!g->record)
        return M4ERR_ALLOC;
    const int check = g->record->initCheck();
    if (check != 0)
        GLUE_TRACE(1, "Init Check NOT OK, returned err = %d", check);
    g->state = 3;
    g->newData = newData;
    ag_event(g, M4CB_kAudioGrabOpen);
    return static_cast<M4OSA_ERR>(check);
}

M4OSA_ERR M4AG_VTasyncStartAudioRecord(M4OSA_Context context)
{
    AudioGrabber* g = AG(context);
    if (!g)
        return M4ERR_PARAMETER;
    if (g->state != 3 && g->state != 9) {
        GLUE_TRACE(1, "<<<< M4AG_VTasyncStartAudioRecord error state");
        return M4ERR_STATE;
    }
    if (const int e = g->record ? g->record->start() : -1; e != 0)
        GLUE_TRACE(1, "M4AG Audio Record Start failed, error = 0x%x", static_cast<unsigned>(e));
    g->state = 5;
    ag_event(g, M4CB_kAudioGrabStart);
    g->state = 4;
    return M4NO_ERROR;
}

M4OSA_ERR M4AG_VTasyncStopAudioRecord(M4OSA_Context context)
{
    AudioGrabber* g = AG(context);
    if (!g)
        return M4ERR_PARAMETER;
    if (g->state == 9) {
        GLUE_TRACE(2, "<<<< M4AG_VTasyncStopAudioRecord :: it's already stopped!");
        return M4NO_ERROR;
    }
    if (g->state != 4)
        return M4ERR_STATE;
    if (const int e = g->record ? g->record->stop() : -1; e != 0)
        GLUE_TRACE(1, "M4AG Audio Record Stop failed, error = 0x%x", static_cast<unsigned>(e));
    g->state = 9;
    ag_event(g, M4CB_kAudioGrabStop);
    return M4NO_ERROR;
}

M4OSA_ERR M4AG_VTasyncCloseAudioGrab(M4OSA_Context context)
{
    AudioGrabber* g = AG(context);
    if (!g)
        return M4ERR_PARAMETER;
    if (g->state == 10) {
        GLUE_TRACE(2, "<--- M4AG_VTasyncCloseAudioGrab (already closed)");
        return M4NO_ERROR;
    }
    if (g->state != 3 && g->state != 9)
        return M4ERR_STATE;
    g->release();
    g->state = 10;
    ag_event(g, M4CB_kAudioGrabClose);
    return M4NO_ERROR;
}

// What the recorder read goes into the ring behind what is there; a writer that reaches the
// reader marks the ring full.
M4OSA_ERR M4CB_AudioBuffer(M4OSA_Int32, M4OSA_Context context, M4OSA_Void*)
{
    AudioGrabber* g = AG(context);
    if (!g || !g->record)
        return M4ERR_PARAMETER;
    M4OSA_UInt32 w = g->writeIndex.load(std::memory_order_relaxed);
    if (w == kAgRingSize) {
        w = 0;
        g->writeIndex.store(0, std::memory_order_release);
        GLUE_TRACE(3,
            "M4AG_VTaudioDataRecordCBFn : Buffer full! Next iteration starts with "
            "position 0");
    }
    // Equal indices before the write mean an empty ring as often as a full one: the ring is
    // full when this write brings the writer onto the reader, and it says so only once the
    // bytes are there.
    g->flushed.store(0);
    const size_t n = g->record->read(g->readBuffer.data(), kAgReadSize);
    GLUE_TRACE(3, "M4AG Audio recieved size=%d", static_cast<int>(n));
    const M4OSA_UInt32 r = g->readIndex.load(std::memory_order_acquire);
    const M4OSA_UInt32 queued = (w + kAgRingSize - r) % kAgRingSize;
    for (size_t done = 0; done < n;) {
        if (w == kAgRingSize)
            w = 0;
        const size_t part = std::min<size_t>(n - done, kAgRingSize - w);
        std::memcpy(g->ring.data() + w, g->readBuffer.data() + done, part);
        w += static_cast<M4OSA_UInt32>(part);
        done += part;
    }
    g->writeIndex.store(w, std::memory_order_release);
    if (n > 0 && queued + n >= kAgRingSize) {
        GLUE_TRACE(2,
            "APPBM: M4AG_VTaudioDataRecordCBFn(): WriteIndex & ReadIndex Same => "
            "Buffer Full!!!!.");
        g->full.store(1);
    }
    (void)M4CB_executeCallback(g->newData, M4NO_ERROR); // the consumer only learns of new data
    return M4NO_ERROR;
}

// One 320-byte chunk from the ring at the read index (whole even across the ring's end), or
// M4WAR_AG_NO_DATA while fewer than 320 bytes are waiting.
M4OSA_ERR M4AG_VTgetAudioDataChunk(M4OSA_Context context, M4OSA_UInt32* size, M4OSA_UInt8** data)
{
    AudioGrabber* g = AG(context);
    if (!g || !size || !data)
        return M4ERR_PARAMETER;
    *size = 0;
    *data = nullptr;
    const M4OSA_UInt32 w = g->writeIndex.load(std::memory_order_acquire);
    const M4OSA_UInt32 r = g->readIndex.load(std::memory_order_relaxed);
    const int64_t d = static_cast<int64_t>(w) - static_cast<int64_t>(r);
    if (d == 0 && !g->full.load()) {
        GLUE_TRACE(3, "M4AG_VTgetAudioDataChunk(), No data to give!!!. Buffer empty");
        return M4WAR_AG_NO_DATA;
    }
    if (d > 0 && d < kAgChunk) {
        GLUE_TRACE(3,
            "M4AG_VTgetAudioDataChunk(), No data to give!!!. Insufficient data. "
            "datalen > 0");
        return M4WAR_AG_NO_DATA;
    }
    if (d < 0 && d + kAgRingSize < kAgChunk) {
        GLUE_TRACE(3,
            "M4AG_VTgetAudioDataChunk(), No data to give!!!. Insufficient data. "
            "datalen < 0");
        return M4WAR_AG_NO_DATA;
    }
    const M4OSA_UInt32 first = std::min(kAgChunk, kAgRingSize - r);
    std::memcpy(g->chunk.data(), g->ring.data() + r, first);
    std::memcpy(g->chunk.data() + first, g->ring.data(), kAgChunk - first);
    g->full.store(0);
    g->readIndex.store((r + kAgChunk) % kAgRingSize, std::memory_order_release);
    *size = kAgChunk;
    *data = g->chunk.data();
    return M4NO_ERROR;
}

M4OSA_ERR M4AG_VTGetOption(M4OSA_Context, M4OSA_UInt32, M4OSA_Void*) { return M4NO_ERROR; }
M4OSA_ERR M4AG_VTSetOption(M4OSA_Context, M4OSA_UInt32, M4OSA_Void*) { return M4NO_ERROR; }

M4OSA_ERR M4AG_VTsetGrabFrameSize(M4OSA_Context context, M4OSA_UInt32 size)
{
    AudioGrabber* g = AG(context);
    if (!g)
        return M4ERR_PARAMETER;
    g->frameSize = size;
    return M4NO_ERROR;
}

M4OSA_ERR M4AP_VTinitAudioPresenter(M4OSA_Context* context)
{
    if (!context)
        return M4ERR_PARAMETER;
    auto* p = new (std::nothrow) AudioPresenter;
    if (!p)
        return M4ERR_ALLOC;
    p->path = env("VT_AUDIO_OUT");
    *context = p;
    return M4NO_ERROR;
}

M4OSA_ERR M4AP_VTcleanUp(M4OSA_Context context)
{
    AudioPresenter* p = AP(context);
    M4OSA_ERR e = M4NO_ERROR;
    if (p && p->state != 0) {
        GLUE_TRACE(1, "M4AP:  M4AP_VTcleanUp <---- !!Returning M4ERR_STATE");
        e = M4ERR_STATE;
    }
    delete p;
    return e;
}

// The further arguments (a stream type and 0) are not read: the track always plays as a voice
// call.
M4OSA_ERR M4AP_VTopen(M4OSA_Context context, M4OSA_UInt32, M4OSA_UInt32)
{
    AudioPresenter* p = AP(context);
    if (!p)
        return M4ERR_PARAMETER;
    if (p->state != 0) {
        GLUE_TRACE(1, "M4AP:  M4AP_VTopen <---- !Returning M4ERR_STATE");
        return M4ERR_STATE;
    }
    p->track.reset(new (std::nothrow) vtandroid::AudioTrack(p->path));
    if (!p->track) {
        GLUE_TRACE(1, "M4AP: New Audio track cannot be created");
        return M4ERR_ALLOC;
    }
    const int check = p->track->initCheck();
    if (check != 0)
        GLUE_TRACE(1, "M4AP: Android Audio Track init check failed with error = %d", check);
    else
        p->state = 1;
    return M4NO_ERROR;
}

M4OSA_ERR M4AP_VTclose(M4OSA_Context context)
{
    AudioPresenter* p = AP(context);
    if (!p)
        return M4ERR_PARAMETER;
    if (p->state != 1 && p->state != 9) {
        GLUE_TRACE(1, "M4AP: M4AP_VTclose<*************** Returning M4ERR_STATE");
        return M4ERR_STATE;
    }
    p->state = 0;
    p->track.reset();
    return M4NO_ERROR;
}

namespace {

// Copies n bytes of the ring from the read index into the track buffer, continuing at the ring's
// start, and moves the read index on.
void ap_take(AudioPresenter* p, M4OSA_UInt32 n)
{
    for (M4OSA_UInt32 done = 0; done < n;) {
        if (p->readIndex >= kApRingSize)
            p->readIndex = 0;
        const M4OSA_UInt32 part = std::min(n - done, kApRingSize - p->readIndex);
        std::memcpy(p->trackBuffer.data() + done, p->ring.data() + p->readIndex, part);
        p->readIndex += part;
        done += part;
    }
}

// Bytes stored and not yet taken by the track.
M4OSA_UInt32 ap_queued(const AudioPresenter* p)
{
    if (p->writeIndex == p->readIndex)
        return p->overrun ? kApRingSize : 0;
    return (p->writeIndex + kApRingSize - p->readIndex) % kApRingSize;
}

// Copies n bytes into the ring at the write index, continuing at the ring's start.
void ap_put(AudioPresenter* p, const uint8_t* data, M4OSA_UInt32 n)
{
    for (M4OSA_UInt32 done = 0; done < n;) {
        const M4OSA_UInt32 part = std::min(n - done, kApRingSize - p->writeIndex);
        std::memcpy(p->ring.data() + p->writeIndex, data + done, part);
        p->writeIndex += part;
        done += part;
        if (p->writeIndex == kApRingSize)
            p->writeIndex = 0;
    }
}

void ap_write(AudioPresenter* p, M4OSA_UInt32 n)
{
    if (!p->track)
        return;
    // A stalled loudspeaker takes less than a frame; the rest is lost, not waited for.
    const size_t taken = p->track->write(p->trackBuffer.data(), n);
    if (taken < n)
        GLUE_TRACE(1, "M4AP: loudspeaker took %d of %d bytes", static_cast<int>(taken),
            static_cast<int>(n));
    p->played += n;
}

} // namespace

// A frame of silence goes in front of what will be stored; a start in the wrong state still
// queues it and moves on, but says so.
M4OSA_ERR M4AP_VTstart(M4OSA_Context context)
{
    AudioPresenter* p = AP(context);
    if (!p)
        return M4ERR_PARAMETER;
    const bool ok = p->state == 1 || p->state == 9;
    if (!ok)
        GLUE_TRACE(1, "M4AP: M4AP_VTstart()<*************** Returning M4ERR_STATE");
    static const uint8_t silence[kApFrame] = {};
    ap_put(p, silence, kApFrame);
    p->state = 2;
    p->overrun = 0;
    p->lastSize = kApFrame;
    return ok ? M4NO_ERROR : M4ERR_STATE;
}

M4OSA_ERR M4AP_VTstop(M4OSA_Context context)
{
    AudioPresenter* p = AP(context);
    if (!p)
        return M4ERR_PARAMETER;
    if (p->state == 8)
        return M4ERR_STATE;
    if (p->state != 4) {
        p->state = 9;
        return M4NO_ERROR;
    }
    p->state = 8;
    if (p->track) {
        p->track->stop();
        p->track->flush();
    }
    p->state = 9;
    p->priming = 1;
    p->writeIndex = p->readIndex = 0;
    p->overrun = 0;
    p->lastSize = 0;
    p->storeCounter = 1;
    return M4NO_ERROR;
}

M4OSA_ERR M4AP_VTtogglePause(M4OSA_Context) { return M4NO_ERROR; }
M4OSA_ERR M4AP_VTplayStoredData(M4OSA_Context) { return M4NO_ERROR; }

M4OSA_ERR M4AP_VTisPlaybackOver(M4OSA_Context, M4OSA_Bool* over)
{
    if (over)
        *over = 0;
    return M4NO_ERROR;
}

// One decoded frame into the ring, then the track fed: nothing until 200 ms are queued, then
// those at once and the track started, then one frame per store.
M4OSA_ERR M4AP_VTstoreData(M4OSA_Context context, const M4OSA_UInt8* data, M4OSA_UInt32 size)
{
    AudioPresenter* p = AP(context);
    if (!p || (!data && size))
        return M4ERR_PARAMETER;
    const int32_t d = static_cast<int32_t>(p->writeIndex) - static_cast<int32_t>(p->readIndex);
    GLUE_TRACE(3, "M4AP_VTstoreData :: dataLen=%d,wrtSize=%u", d, size);
    p->storeCounter += 1;
    if (p->state != 2 && p->state != 3 && p->state != 4)
        GLUE_TRACE(1, "M4AP: M4AP_VTstoreData()<*************** Invalid state. Ignoring.");
    if (p->state == 2) {
        p->state = 3;
        GLUE_TRACE(3, "M4AP_VTstoreData :: state = started");
    }
    if (d == 0 && p->overrun) {
        GLUE_TRACE(1,
            "M4AP: M4AP_VTstoreData()  <***Buffer Full*******> Write index and read "
            "index is same");
    } else {
        // Room up to the read index, whichever side of it the writer is on: a frame never
        // overwrites what the track has not taken yet. A frame that does not fit is dropped, and
        // the track still takes its frame below so that the ring drains.
        const M4OSA_UInt32 room
            = d < 0 ? static_cast<M4OSA_UInt32>(-d) : kApRingSize - static_cast<M4OSA_UInt32>(d);
        if (size > room) {
            GLUE_TRACE(1, "M4AP_VTstoreData Error...Android reading is slow than Vtels Writing");
            p->overrun = 1;
        } else {
            ap_put(p, data, size);
            // A writer that lands on the reader has filled the ring.
            p->overrun = size > 0 && p->writeIndex == p->readIndex ? 1 : 0;
            p->lastSize = size;
        }
    }
    if (!p->priming) {
        // The track never gets bytes the writer has not put there: with less than a frame
        // queued it plays a frame of silence.
        if (ap_queued(p) < kApFrame) {
            std::memset(p->trackBuffer.data(), 0, kApFrame);
        } else {
            ap_take(p, kApFrame);
            p->overrun = 0;
        }
        ap_write(p, kApFrame);
        GLUE_TRACE(3, "M4AP: track write bytesWritten=%u", kApFrame);
        return M4NO_ERROR;
    }
    GLUE_TRACE(3, "Inside Flag");
    if (p->storeCounter <= kApPrimeStores)
        return M4NO_ERROR;
    p->storeCounter = 0;
    // Normally the start's silence and ten frames are queued; fewer are padded with silence
    // rather than taken from beyond the writer.
    const M4OSA_UInt32 queued = std::min(ap_queued(p), kApPrimeSize);
    std::memset(p->trackBuffer.data(), 0, kApPrimeSize);
    ap_take(p, queued);
    if (queued > 0)
        p->overrun = 0;
    ap_write(p, kApPrimeSize);
    GLUE_TRACE(3, "M4AP: first track write bytesWritten=%u", kApPrimeSize);
    p->priming = 0;
    if (p->track)
        p->track->start();
    p->state = 4;
    return M4NO_ERROR;
}

M4OSA_ERR M4AP_VTsetOutputBufferSize(M4OSA_Context, M4OSA_UInt32) { return M4NO_ERROR; }

M4OSA_ERR M4AP_VTsetSampleFrequency(M4OSA_Context context, M4OSA_UInt32 hz)
{
    AudioPresenter* p = AP(context);
    if (!p)
        return M4ERR_PARAMETER;
    p->sampleRate = hz;
    return M4NO_ERROR;
}

M4OSA_ERR M4AP_VTsetNumberOfChannels(M4OSA_Context context, M4OSA_UInt32 n)
{
    AudioPresenter* p = AP(context);
    if (!p)
        return M4ERR_PARAMETER;
    p->channels = n;
    return M4NO_ERROR;
}

// reach-kept: the device's count, for tests and debugging
M4OSA_UInt32 M4AP_VTbytesPlayed(M4OSA_Context context)
{
    AudioPresenter* p = AP(context);
    return p ? static_cast<M4OSA_UInt32>(p->played) : 0;
}

M4OSA_ERR M4AP_VTgetInterface(M4AP_Interface* table)
{
    if (!table)
        return M4ERR_PARAMETER;
    *table = M4AP_Interface{M4AP_VTopen, M4AP_VTclose, M4AP_VTstart, M4AP_VTstop,
        M4AP_VTtogglePause, M4AP_VTplayStoredData, M4AP_VTisPlaybackOver, M4AP_VTstoreData,
        M4AP_VTsetOutputBufferSize, M4AP_VTsetSampleFrequency, M4AP_VTsetNumberOfChannels};
    return M4NO_ERROR;
}
