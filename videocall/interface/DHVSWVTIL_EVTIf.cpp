// The feature engine as the interface layer and the application layer see it: its context,
// queue and feature thread (ticked with the media timer), the live-camera, still-picture,
// call-recording and video-file features, and the stop of all features that ends a call.
// The camera feature drives the camera grabber's preview; the picture, recording and video
// file features are accepted and reported, with no media of their own yet.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "DHVSWVTIL_internal.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Semaphore.h"
#include "M4OSA_Thread.h"
#include "M4OSA_Trace.h"
#include "M4VT_Glue.h"

#define EVT_TRACE(...) M4OSA_TRACE_traceFunction(__LINE__, __FILE__, 0x0200, 1, __VA_ARGS__)

struct DHVEVTELS_AppContext {
    DHVSWVTIL_Context* vtil;
    KBTVTELS_AppContext* app;
    M4OSA_Context queue;
    M4OSA_Context thread;
    M4OSA_Context switchSemaphore;
    std::atomic<M4OSA_UInt32> tickFlag;
    std::atomic<M4OSA_Bool> stopAllPending, stopAllInitiated, txSwitching, rxSwitching;
    std::mutex lock;
    KBTVTELS_CallBackContext* stopAllRecord;
    bool cameraRunning, recording, sendingImage, sendingVideo, startSendImageReq;
    M4OSA_Context videoGrabber, audioGrabber;
    M4OSA_UInt32 ticks;
    // The video bridge: the engine's video grabber. It opens, powers and closes at once (the
    // camera itself belongs to the live-camera feature) and fills each frame asked for with
    // the camera's newest picture, or black while no camera runs, alternating two frames.
    struct VideoBridge {
        M4OSA_Context user = nullptr;
        M4VG_GrabCallback callback = nullptr;
        M4CB_CallBackContext* frameReady = nullptr;
        M4OSA_UInt32 state = 0; // 0 closed, 1 open, 2 powered on
        M4OSA_UInt8 frames[2][M4VT_LOCAL_FRAME_SIZE];
        M4VIFI_ImagePlane planes[2][3];
        int next = 0;
    } bridge;
};

namespace {

M4OSA_UInt32 gEVTelSTraceLevel = 0;

bool any_feature(DHVEVTELS_AppContext* f)
{
    return f->cameraRunning || f->recording || f->sendingImage || f->sendingVideo;
}

M4OSA_ERR camera_event(M4OSA_Context, M4OSA_ERR result, M4OSA_UInt32 event)
{
    if (result != M4NO_ERROR)
        EVT_TRACE("[EVT]: camera grabber event %u failed 0x%x", event, result);
    return M4NO_ERROR;
}

// The media tick asks for the newest picture itself; the frame-ready wake-up has no work.
M4OSA_ERR camera_frame_ready(M4OSA_Context, M4OSA_ERR) { return M4NO_ERROR; }

// The live camera: the grabber opened for QCIF pictures and powered on.
M4OSA_ERR open_camera(DHVEVTELS_AppContext* f)
{
    const M4VG_Interface& vg = M4VG_VTinterface;
    // One record for every grabber: it holds no context, so it outlives any of them.
    static M4CB_CallBackContext frameReady{camera_frame_ready, nullptr};
    M4OSA_ERR e = vg.setVideoGrabCallBack(f->videoGrabber, f, camera_event);
    const M4VG_OpenParams qcif{0, 0};
    if (e == M4NO_ERROR)
        e = vg.asyncOpenVideoGrab(f->videoGrabber, &qcif, &frameReady);
    if (e == M4NO_ERROR)
        e = vg.asyncPowerOnCamera(f->videoGrabber);
    else
        (void)vg.asyncCloseVideoGrab(f->videoGrabber); // frees what the failed open set up
    return e;
}

void close_camera(DHVEVTELS_AppContext* f)
{
    const M4VG_Interface& vg = M4VG_VTinterface;
    (void)vg.asyncPowerOffCamera(f->videoGrabber); // refused only when not powered on
    (void)vg.asyncCloseVideoGrab(f->videoGrabber); // likewise when already closed
}

// Stops what runs; the record waiting for the stop of all features then completes.
void stop_features(DHVEVTELS_AppContext* f)
{
    bool camera;
    {
        std::lock_guard<std::mutex> g(f->lock);
        camera = f->cameraRunning;
        f->cameraRunning = f->recording = f->sendingImage = f->sendingVideo = false;
    }
    if (camera) {
        close_camera(f);
        DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_CAMERA_STOPPED, nullptr, 0);
    }
}

void complete_stop_all(DHVEVTELS_AppContext* f)
{
    KBTVTELS_CallBackContext* r;
    {
        std::lock_guard<std::mutex> g(f->lock);
        r = f->stopAllRecord;
        f->stopAllRecord = nullptr;
    }
    f->stopAllInitiated = 0;
    if (r) {
        (void)KBTVTELS_executeCallback(r, M4NO_ERROR);
        (void)KBTVTELS_freeCallback(r);
    }
}

void start_camera(DHVEVTELS_AppContext* f)
{
    M4OSA_ERR e = open_camera(f);
    if (e == M4NO_ERROR) {
        std::lock_guard<std::mutex> g(f->lock);
        f->cameraRunning = true;
        f->sendingImage = false;
    }
    f->txSwitching = 0;
    DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_CAMERA_STARTED, nullptr, e);
    if (e == M4NO_ERROR && f->app)
        (void)KBTVTELS_App_TxFeatureStarted(f->app);
}

// The feature thread's whole life: waiting for its start, then its messages until the stop
// (17) or the kill (19).
M4OSA_ERR feature_thread(M4OSA_Void* param)
{
    auto* f = static_cast<DHVEVTELS_AppContext*>(param);
    bool running = true;
    while (running) {
        DHVVTIL_ThreadMsg* m = nullptr;
        if (DHVVTIL_ThreadRcvMsg(f->queue, &m, 0, nullptr) != M4NO_ERROR || !m)
            continue;
        switch (m->type) {
        case KBTVTELS_EVT_THREAD_START_REQ:
            f->tickFlag = 1;
            break;
        case DHVVTIL_MSG_EVT_TICK:
            ++f->ticks;
            if (f->stopAllPending && !f->txSwitching && !f->rxSwitching) {
                f->stopAllPending = 0;
                stop_features(f);
                complete_stop_all(f);
            }
            f->tickFlag = 1;
            break;
        case DHVVTIL_MSG_START_PREVIEW:
            start_camera(f);
            break;
        case DHVVTIL_MSG_EVT_STOP:
            stop_features(f);
            running = false;
            DHVVTIL_freeMsg(m);
            m = nullptr;
            if (f->app)
                (void)KBTVTELS_AppEVTelSCleanUpCnf(f->app);
            break;
        case DHVVTIL_MSG_EVT_KILL:
            running = false;
            break;
        default:
            break;
        }
        DHVVTIL_freeMsg(m);
    }
    return M4ERR_STATE;
}

} // namespace

M4OSA_ERR DHVEVTELS_App_Create(DHVEVTELS_AppContext** out, DHVSWVTIL_Context* vtil)
{
    auto* f = new (std::nothrow) DHVEVTELS_AppContext{};
    if (!f)
        return M4ERR_ALLOC;
    f->vtil = vtil;
    f->tickFlag = 0;
    M4OSA_ERR e = M4OSA_CreateQueue(&f->queue, "EVT_ThreadMSGQueue");
    if (e != M4NO_ERROR) {
        delete f;
        return e;
    }
    e = M4OSA_semaphoreOpen(&f->switchSemaphore, 1);
    if (e == M4NO_ERROR)
        e = M4OSA_threadSyncOpen(&f->thread, feature_thread);
    if (e == M4NO_ERROR) {
        M4OSA_UInt32 level = gVTILTaskDetails.featurePriority;
        M4OSA_UInt32 stack = DHVVTIL_stackSize(gVTILTaskDetails.featureStackSize);
        (void)M4OSA_threadSyncSetOption(f->thread, M4OSA_ThreadPriority, &level);
        (void)M4OSA_threadSyncSetOption(f->thread, M4OSA_ThreadStackSize, &stack);
        e = M4OSA_threadSyncStart(f->thread, f);
        if (e != M4NO_ERROR)
            (void)M4OSA_threadSyncClose(f->thread);
    }
    if (e != M4NO_ERROR) {
        if (f->switchSemaphore)
            (void)M4OSA_semaphoreClose(f->switchSemaphore);
        (void)M4OSA_DestroyQueue(f->queue);
        delete f;
        return e;
    }
    *out = f;
    return M4NO_ERROR;
}

M4OSA_ERR DHVEVTELS_App_kill(DHVEVTELS_AppContext* f)
{
    if (!f)
        return M4NO_ERROR;
    (void)M4OSA_threadSyncStop(f->thread);
    (void)M4OSA_threadSyncClose(f->thread);
    (void)M4OSA_DestroyQueue(f->queue);
    (void)M4OSA_semaphoreClose(f->switchSemaphore);
    (void)KBTVTELS_freeCallback(f->stopAllRecord);
    delete f;
    return M4NO_ERROR;
}

M4OSA_ERR DHVEVTELS_App_Destroy(DHVEVTELS_AppContext* f)
{
    if (!f)
        return M4NO_ERROR;
    if (DHVVTIL_post(f->queue, DHVVTIL_MSG_EVT_KILL, nullptr, "EVT kill req Message",
            "Sending messag to EVT process failed.")
        != M4NO_ERROR)
        return M4NO_ERROR;
    return DHVEVTELS_App_kill(f);
}

M4OSA_ERR DHVEVTELS_App_StopEVThread(DHVEVTELS_AppContext* f)
{
    return DHVVTIL_post(f->queue, DHVVTIL_MSG_EVT_STOP, nullptr, "VT-EVT stop req Message",
        "Sending message to Protocol process failed.");
}

M4OSA_ERR DHVEVTELS_App_SetTraceLevel(M4OSA_UInt32 level)
{
    gEVTelSTraceLevel = level;
    return M4NO_ERROR;
}

void DHVEVTELS_SetStopAllFeaturePending(DHVEVTELS_AppContext* f, M4OSA_Bool flag)
{
    f->stopAllPending = flag;
}

M4OSA_Bool DHVEVTELS_IsTxFeatureSwitching(DHVEVTELS_AppContext* f) { return f->txSwitching; }
M4OSA_Bool DHVEVTELS_IsRxFeatureSwitching(DHVEVTELS_AppContext* f) { return f->rxSwitching; }

namespace {

DHVEVTELS_AppContext::VideoBridge& bridge_of(M4OSA_Context context)
{
    return static_cast<DHVEVTELS_AppContext*>(context)->bridge;
}

M4OSA_ERR bridge_report(DHVEVTELS_AppContext::VideoBridge& b, M4OSA_UInt32 event)
{
    return b.callback ? b.callback(b.user, M4NO_ERROR, event) : M4NO_ERROR;
}

M4OSA_ERR bridge_set_callback(M4OSA_Context context, M4OSA_Context user, M4VG_GrabCallback callback)
{
    if (!context || !callback)
        return M4ERR_PARAMETER;
    bridge_of(context).user = user;
    bridge_of(context).callback = callback;
    return M4NO_ERROR;
}

M4OSA_ERR bridge_open(
    M4OSA_Context context, const M4VG_OpenParams*, M4CB_CallBackContext* frameReady)
{
    if (!context)
        return M4ERR_PARAMETER;
    auto& b = bridge_of(context);
    if (b.state != 0)
        return M4ERR_STATE;
    b.frameReady = frameReady;
    for (int i = 0; i < 2; ++i) {
        // Black: luma 16, neutral chroma.
        std::memset(b.frames[i], 16, 176 * 144);
        std::memset(b.frames[i] + 176 * 144, 128, 176 * 144 / 2);
        M4OSA_UInt8* d = b.frames[i];
        b.planes[i][0] = {176, 144, 0, 176, d};
        b.planes[i][1] = {88, 72, 0, 88, d + 176 * 144};
        b.planes[i][2] = {88, 72, 0, 88, d + 176 * 144 * 5 / 4};
    }
    b.state = 1;
    return bridge_report(b, M4VG_kGrabOpened);
}

M4OSA_ERR bridge_close(M4OSA_Context context)
{
    if (!context)
        return M4ERR_PARAMETER;
    auto& b = bridge_of(context);
    if (b.state != 1)
        return M4ERR_STATE;
    b.state = 0;
    b.frameReady = nullptr;
    return bridge_report(b, M4VG_kGrabClosed);
}

M4OSA_ERR bridge_power(M4OSA_Context context, bool on)
{
    if (!context)
        return M4ERR_PARAMETER;
    auto& b = bridge_of(context);
    if (b.state != (on ? 1u : 2u))
        return M4ERR_STATE;
    b.state = on ? 2 : 1;
    return bridge_report(b, on ? M4VG_kGrabPoweredOn : M4VG_kGrabPoweredOff);
}
M4OSA_ERR bridge_power_on(M4OSA_Context context) { return bridge_power(context, true); }
M4OSA_ERR bridge_power_off(M4OSA_Context context) { return bridge_power(context, false); }

M4OSA_ERR bridge_request_au(M4OSA_Context, M4OSA_Void*) { return M4NO_ERROR; }

// The next frame: the camera's newest picture while the live camera runs (under the feature
// lock, so the camera cannot close under the copy), delivered at once through the frame record.
M4OSA_ERR bridge_request_frame(M4OSA_Context context, M4VIFI_ImagePlane** slot)
{
    if (!context || !slot)
        return M4ERR_PARAMETER;
    auto* f = static_cast<DHVEVTELS_AppContext*>(context);
    auto& b = f->bridge;
    if (b.state != 2)
        return M4ERR_STATE;
    M4VIFI_ImagePlane* out = b.planes[b.next];
    {
        std::lock_guard<std::mutex> g(f->lock);
        M4VIFI_ImagePlane* picture = nullptr;
        if (f->cameraRunning
            && M4VG_VTinterface.asyncRequestNewFrame(f->videoGrabber, &picture) == M4NO_ERROR
            && picture) {
            for (int k = 0; k < 3; ++k) {
                const M4OSA_UInt32 w = std::min(picture[k].u_width, out[k].u_width);
                const M4OSA_UInt32 h = std::min(picture[k].u_height, out[k].u_height);
                for (M4OSA_UInt32 y = 0; y < h; ++y)
                    std::memcpy(out[k].pac_data + size_t(y) * out[k].u_stride,
                        picture[k].pac_data + picture[k].u_topleft
                            + size_t(y) * picture[k].u_stride,
                        w);
            }
        }
    }
    *slot = out;
    b.next ^= 1;
    return M4CB_executeCallback(b.frameReady, M4NO_ERROR);
}

// The bridge has no options of its own.
M4OSA_ERR bridge_option(M4OSA_Context, M4OSA_UInt32, M4OSA_Void*)
{
    return static_cast<M4OSA_ERR>(0x80000007);
}

const M4VG_Interface kVideoBridge
    = {bridge_set_callback, bridge_open, bridge_close, bridge_request_au, bridge_request_frame,
        bridge_power_on, bridge_power_off, bridge_option, bridge_option};

} // namespace

M4OSA_ERR KBTEVTELS_AppInit(DHVEVTELS_AppContext* f, DHVEVTELS_AVInterfaces* out)
{
    std::memset(out, 0, sizeof *out);
    if (DHVSWVTIL_internalGetVGContext(f->vtil, &f->videoGrabber) != M4NO_ERROR
        || DHVSWVTIL_internalGetAGContext(f->vtil, &f->audioGrabber) != M4NO_ERROR)
        return (M4OSA_ERR)0x80000005;
    M4OSA_ERR e = DHVVTIL_post(f->queue, KBTVTELS_EVT_THREAD_START_REQ, nullptr,
        "E-VTMediaStartReq Message", "Sending message to eVTelS process failed.");
    if (e != M4NO_ERROR)
        return e;
    // The feature bridges are the feature engine itself, in front of the two grabbers.
    out->audioGrabber = f->audioGrabber;
    // The audio bridge passes every call through to the microphone unchanged.
    out->featureAudioGrabber = f->audioGrabber;
    out->audioGrabberInterface = &M4AG_VTinterface;
    out->videoGrabber = f->videoGrabber;
    // The video bridge gives the engine the live camera's pictures.
    out->featureVideoGrabber = f;
    out->videoGrabberInterface = &kVideoBridge;
    out->fileRecordInterface = nullptr;
    out->fileRecordContext = f;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_AppSetVTelSAppContext(DHVEVTELS_AppContext* f, KBTVTELS_AppContext* app)
{
    f->app = app;
    return M4NO_ERROR;
}

void KBTEVTELS_AppEVTelSTimerCBFn(DHVEVTELS_AppContext* f)
{
    M4OSA_UInt32 one = 1;
    if (!f || !f->tickFlag.compare_exchange_strong(one, 0))
        return;
    if (DHVVTIL_post(f->queue, DHVVTIL_MSG_EVT_TICK, nullptr, "eVTelSTimerExpiry Message",
            "Sending message to eVTelS process failed.")
        != M4NO_ERROR)
        f->tickFlag = 1;
}

M4OSA_ERR KBTEVTELS_SetStartSendImageReq(DHVEVTELS_AppContext* f, M4OSA_Bool flag)
{
    if (!f)
        return (M4OSA_ERR)0x80000004;
    std::lock_guard<std::mutex> g(f->lock);
    f->startSendImageReq = flag;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_AppStartCamera(DHVEVTELS_AppContext* f, KBTVTELS_CallBackContext* record)
{
    if (!f)
        return M4ERR_PARAMETER;
    (void)KBTVTELS_freeCallback(record);
    f->txSwitching = 1;
    // The preview starts on the feature thread, which reports it.
    M4OSA_ERR e = DHVVTIL_post(f->queue, DHVVTIL_MSG_START_PREVIEW, nullptr,
        "Start preview Message", "Sending message to eVTelS process failed.");
    if (e != M4NO_ERROR)
        f->txSwitching = 0;
    return e;
}

M4OSA_ERR KBTEVTELS_AppStartSendImage(DHVEVTELS_AppContext* f, M4OSA_Void* data,
    KBTVTELS_CallBackContext* record, M4OSA_UInt32, const M4OSA_Char*)
{
    M4OSA_free(data); // the feature engine owns the picture
    (void)KBTVTELS_freeCallback(record);
    if (!f)
        return M4ERR_PARAMETER;
    bool camera;
    {
        std::lock_guard<std::mutex> g(f->lock);
        camera = f->cameraRunning;
        f->cameraRunning = false;
        f->sendingImage = true;
    }
    if (camera)
        close_camera(f);
    DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_PICTURE_STARTED, nullptr, 0);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_AppStartVTCallRecord(
    DHVEVTELS_AppContext* f, DHVSWVTIL_FeatureRecord* record, M4OSA_Void*)
{
    if (!f || !record)
        return M4ERR_PARAMETER;
    {
        std::lock_guard<std::mutex> g(f->lock);
        f->recording = true;
    }
    DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_RECORDING_STARTED, nullptr, 0);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_AppStopVTCallRecord(DHVEVTELS_AppContext* f, M4OSA_Void*)
{
    if (!f)
        return M4ERR_PARAMETER;
    {
        std::lock_guard<std::mutex> g(f->lock);
        if (!f->recording)
            return M4ERR_STATE;
        f->recording = false;
    }
    DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_RECORDING_CLOSED, nullptr, 0);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_AppStartSendVideoFile(
    DHVEVTELS_AppContext* f, DHVSWVTIL_FeatureRecord* record, M4OSA_Void*)
{
    if (!f || !record)
        return M4ERR_PARAMETER;
    {
        std::lock_guard<std::mutex> g(f->lock);
        f->sendingVideo = true;
    }
    DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_VIDEO_FILE_STARTED, nullptr, 0);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_AppStopAllFeatures(DHVEVTELS_AppContext* f, KBTVTELS_CallBackContext* record)
{
    if (!f)
        return M4ERR_PARAMETER;
    {
        std::lock_guard<std::mutex> g(f->lock);
        (void)KBTVTELS_freeCallback(f->stopAllRecord);
        f->stopAllRecord = record;
    }
    f->stopAllInitiated = 1;
    stop_features(f);
    bool left;
    {
        std::lock_guard<std::mutex> g(f->lock);
        left = any_feature(f);
    }
    if (!left)
        complete_stop_all(f);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_App_blockSwitchFeature(DHVEVTELS_AppContext* f)
{
    M4OSA_ERR e = M4OSA_semaphoreWait(f->switchSemaphore, M4OSA_WAIT_FOREVER);
    if (e != M4NO_ERROR)
        EVT_TRACE("EVT: feature switch lock failed 0x%x", e);
    return e;
}

M4OSA_ERR KBTEVTELS_App_unblockSwitchFeature(DHVEVTELS_AppContext* f)
{
    M4OSA_ERR e = M4OSA_semaphorePost(f->switchSemaphore);
    if (e != M4NO_ERROR)
        EVT_TRACE("EVT: feature switch unlock failed 0x%x", e);
    return e;
}

M4OSA_Bool KBTEVTELS_App_isStopAllIntitiated(DHVEVTELS_AppContext* f)
{
    return f ? f->stopAllInitiated.load() : 0;
}
