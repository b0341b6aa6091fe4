// The feature engine as the interface layer and the application layer see it: its context,
// queue and feature thread (ticked with the media timer), and the engine itself, whose video
// and audio bridges the call engine takes as its grabbers. Requests from Java name the
// transmit feature wanted (live camera, still picture, video file); the feature thread walks
// the engine there one request at a time (stop and close what is sent, open and start the new
// feature), reporting each step to Java. The call recording writes the far end's audio and video
// into the file named, through the engine's recorder that the call engine feeds. The stop of all
// features ends with every feature closed.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "DHVSWVTIL_internal.h"
#include "KBTEVTELS_api.h"
#include "KBTEVTELS_managers.h"
#include "M4OSA_Clock.h"
#include "M4OSA_FileCommon.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Semaphore.h"
#include "M4OSA_Thread.h"
#include "M4OSA_Trace.h"
#include "M4VIFI_Feature.h"
#include "M4VT_Glue.h"

#define EVT_TRACE(...) M4OSA_TRACE_traceFunction(__LINE__, __FILE__, 0x0200, 1, __VA_ARGS__)

namespace {
// Messages of the feature thread beside those of the interface layer: a transmit feature
// asked for (payload: the request) and the stop of all features.
enum : M4OSA_UInt32 { kMsgTxRequest = 40, kMsgStopAll = 41, kMsgRecord = 42 };
// Transmit targets.
enum : M4OSA_Int32 { kTxNone = -1, kTxCamera = 0, kTxPicture = 1, kTxClip = 3 };

struct TxRequest {
    M4OSA_Int32 target;
    M4OSA_UInt32 avatarType; // the still-image manager's type
    M4OSA_UInt8* buffer;     // planar YUV 4:2:0 QCIF picture, taken over
    M4OSA_Char path[256];
};
// A recording asked for (start with its file and size limit) or ended.
struct RecordRequest {
    M4OSA_Bool start;
    M4OSA_UInt32 maxFileSize;
    M4OSA_Char path[256];
};
} // namespace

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
    bool recording, startSendImageReq;
    M4OSA_Context videoGrabber, audioGrabber;
    M4OSA_UInt32 ticks;
    // The engine and its bridges' tables; everything below is the feature thread's.
    KBTEVTELS_Context* engine;
    M4VG_Interface bridgeVG;
    M4AG_Interface bridgeAG;
    M4OSA_Int32 target;
    bool requestBusy;         // an engine request waits for its completion
    bool reopen;              // the next picture or file is opened afresh
    bool txReported;          // the first transmit start was told to the call engine
    bool stopAllRunning;      // the stop of all features is under way
    TxRequest wanted;         // the picture or file to send
    M4OSA_UInt8* picture;     // the buffer of the still image being sent
    bool recordWanted;        // the feature thread's: a recording is to run
    bool recordReopen;        // a new recording is to be opened
    bool errorReported;       // the recording's feature error was told since the last request
    RecordRequest recordFile; // its file and limit
    KBTEVTELS_FileRecordInterface recordTable;
    struct Completion {
        DHVEVTELS_AppContext* f;
        M4OSA_UInt32 step;
    } steps[14];
};

namespace {

M4OSA_UInt32 gEVTelSTraceLevel = 0;

double system_clock(M4OSA_Context)
{
    M4OSA_Int32 ms = 0;
    (void)M4OSA_clockGetTime(&ms, 1000);
    return static_cast<double>(static_cast<M4OSA_UInt32>(ms));
}
// The passes are paced by the feature tick: nothing to sleep.
void no_sleep(M4OSA_Context, M4OSA_UInt32) { }

M4OSA_Int32 component(DHVEVTELS_AppContext* f, int shift)
{
    M4OSA_UInt32 s[2] = {};
    if (!f->engine || KBTEVTELS_getState(f->engine, s) != M4NO_ERROR)
        return -1;
    const M4OSA_UInt32 bits = (s[1] >> shift) & 0xFF;
    if (bits & 0x01)
        return KBTEVTELS_kClosed;
    for (M4OSA_Int32 state = 1; state <= 64; state <<= 1)
        if (bits == static_cast<M4OSA_UInt32>(state * 2))
            return state;
    return -1;
}
M4OSA_Int32 camera_state(DHVEVTELS_AppContext* f) { return component(f, 0); }
M4OSA_Int32 picture_state(DHVEVTELS_AppContext* f) { return component(f, 8); }
M4OSA_Int32 clip_state(DHVEVTELS_AppContext* f) { return component(f, 16); }
M4OSA_Int32 record_state(DHVEVTELS_AppContext* f) { return component(f, 24); }

// The completion of one engine request: the step it was, on the feature thread.
enum Step : M4OSA_UInt32 {
    kOpenCamera,
    kStartCamera,
    kStopCamera,
    kCloseCamera,
    kOpenPicture,
    kStartPicture,
    kStopPicture,
    kClosePicture,
    kOpenClip,
    kStartClip,
    kStopClip,
    kCloseClip,
    kStopRecord,
    kRecordLimit,
};
using Completion = DHVEVTELS_AppContext::Completion;

// The recording's feature error (event 13), told once between two recording requests.
void report_record_error(DHVEVTELS_AppContext* f, M4OSA_ERR code)
{
    if (f->errorReported)
        return;
    f->errorReported = true;
    DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_FEATURE_ERROR, nullptr, code);
}

void tx_started(DHVEVTELS_AppContext* f)
{
    f->txSwitching = 0;
    if (f->app) {
        if (!f->txReported)
            (void)KBTVTELS_App_TxFeatureStarted(f->app);
        (void)KBTVTELS_AppTriggerIFrame(f->app, 0);
    }
    f->txReported = true;
}

M4OSA_ERR step_done(M4OSA_Context context, M4OSA_ERR result)
{
    auto* c = static_cast<Completion*>(context);
    DHVEVTELS_AppContext* f = c->f;
    if (c->step != kRecordLimit)
        f->requestBusy = false;
    const bool ok = !M4OSA_ERR_IS_ERROR(result);
    if (!ok)
        EVT_TRACE("APP EVTELS: feature step %u failed with 0x%x", c->step, result);
    switch (c->step) {
    case kOpenCamera:
        if (!ok) {
            // A camera that cannot be opened hangs the call up, as the user would, and is not
            // asked again; the protocol thread runs the end of the call.
            EVT_TRACE("Open camera failed=0x%x", result);
            EVT_TRACE("APP EVTELS: hangup call");
            if (f->target == kTxCamera)
                f->target = kTxNone;
            f->txSwitching = 0;
            if (f->app && KBTVTELS_AppHangUpCall(f->app) != M4NO_ERROR)
                EVT_TRACE("APP EVTELS: hang-up request failed");
        }
        break;
    case kStartCamera:
        if (!ok) {
            DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_CAMERA_STARTED, nullptr, result);
            f->txSwitching = 0;
        }
        if (ok) {
            DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_CAMERA_STARTED, nullptr, 0);
            tx_started(f);
        }
        break;
    case kStopCamera:
        if (ok)
            DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_CAMERA_STOPPED, nullptr, 0);
        break;
    case kOpenPicture:
    case kOpenClip:
        if (!ok) {
            // The picture or file cannot be sent: the camera takes over again, so that the
            // far end keeps seeing a live picture.
            if (c->step == kOpenClip)
                DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_VIDEO_FILE_STARTED, nullptr, result);
            if (f->target == (c->step == kOpenClip ? kTxClip : kTxPicture))
                f->target = kTxCamera;
        }
        break;
    case kStartPicture:
        if (ok) {
            DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_PICTURE_STARTED, nullptr, 0);
            tx_started(f);
        }
        break;
    case kStopPicture:
        if (ok) {
            M4OSA_UInt32 state = 0;
            if (DHVSWVTIL_getCallState(f->vtil, &state) != M4NO_ERROR || state != 4)
                DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_PICTURE_STOPPED, nullptr, 0);
        }
        break;
    case kStartClip:
        if (ok) {
            DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_VIDEO_FILE_STARTED, nullptr, 0);
            tx_started(f);
        }
        break;
    case kStopRecord: {
        const M4OSA_ERR closed = KBTEVTELS_close(f->engine, KBTEVTELS_kCallRecord, nullptr);
        if (!ok)
            report_record_error(f, result);
        if (closed == M4NO_ERROR)
            DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_RECORDING_CLOSED, nullptr, 0);
        else
            report_record_error(f, closed);
        break;
    }
    case kRecordLimit:
        // The recording reached its size limit: it stays until it is stopped.
        report_record_error(f, 0);
        break;
    case kStopClip:
        if (ok) {
            M4OSA_UInt32 state = 0;
            if (DHVSWVTIL_getCallState(f->vtil, &state) != M4NO_ERROR || state != 4)
                DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_VIDEO_FILE_STOPPED, nullptr, 0);
        }
        break;
    default:
        break;
    }
    return M4NO_ERROR;
}

// One engine request; true when it is under way (its completion will come).
bool request(DHVEVTELS_AppContext* f, Step step)
{
    Completion* c = &f->steps[step];
    c->f = f;
    c->step = step;
    KBTEVTELS_CallBackContext* r = nullptr;
    if (KBTEVTELS_initCallback(&r, c, step_done) != M4NO_ERROR)
        return false;
    KBTEVTELS_OpenParams p;
    KBTEVTELS_defaultOpenParams(&p);
    const M4OSA_Int32 feature = step <= kCloseCamera ? KBTEVTELS_kCamera
        : step <= kClosePicture                      ? KBTEVTELS_kAvatar
        : step <= kCloseClip                         ? KBTEVTELS_kAVFile
                                                     : KBTEVTELS_kCallRecord;
    M4OSA_ERR e = M4NO_ERROR;
    switch (feature == KBTEVTELS_kCallRecord ? 2 : step % 4) {
    case 0:
        if (feature == KBTEVTELS_kAvatar) {
            p.kind = 1;
            p.avatarType = f->wanted.avatarType;
            if (f->wanted.avatarType == 4) {
                M4OSA_UInt8* b = f->picture;
                p.avatarPlanes[0] = {176, 144, 0, 176, b};
                p.avatarPlanes[1] = {88, 72, 0, 88, b + 25344};
                p.avatarPlanes[2] = {88, 72, 0, 88, b + 25344 + 6336};
            } else {
                p.path = f->wanted.path;
            }
        } else if (feature == KBTEVTELS_kAVFile) {
            p.kind = 2;
            p.videoFileType = 0;
            p.path = f->wanted.path;
        }
        e = KBTEVTELS_open(f->engine, feature, &p, r, nullptr);
        break;
    case 1:
        if (feature == KBTEVTELS_kCamera && f->videoGrabber) {
            // The camera's picture goes out again as the user left it (frozen or live).
            M4OSA_UInt8 frozen = 0;
            (void)DHVSWVTIL_internalIsOutGoingVideoFreezed(f->vtil, &frozen);
            (void)M4VG_VTsetFreezeOutgoingVideo(f->videoGrabber, frozen);
        }
        e = KBTEVTELS_start(f->engine, feature, r);
        break;
    case 2:
        if (feature == KBTEVTELS_kCamera && f->videoGrabber) {
            // The outgoing picture holds still while the camera gives way to another feature.
            (void)M4VG_VTsetFreezeOutgoingVideo(f->videoGrabber, 1);
        }
        e = KBTEVTELS_stop(f->engine, feature, r);
        break;
    default:
        e = KBTEVTELS_close(f->engine, feature, r);
        break;
    }
    if (e == KBTEVTELS_IO_PENDING) {
        f->requestBusy = true;
        return true;
    }
    EVT_TRACE("APP EVTELS: feature step %u refused with 0x%x", step, e);
    if (M4OSA_ERR_IS_ERROR(e)) {
        // The record went with the refusal; the step's outcome is reported as a failure.
        Completion failed{f, step};
        (void)step_done(&failed, e);
    }
    return false;
}

void complete_stop_all(DHVEVTELS_AppContext* f)
{
    KBTVTELS_CallBackContext* r;
    {
        std::lock_guard<std::mutex> g(f->lock);
        r = f->stopAllRecord;
        f->stopAllRecord = nullptr;
    }
    f->stopAllRunning = false;
    f->stopAllInitiated = 0;
    if (r) {
        (void)KBTVTELS_executeCallback(r, M4NO_ERROR);
        (void)KBTVTELS_freeCallback(r);
    }
}

// The recording side: a recording not wanted (or to be replaced) is stopped and closed, one
// wanted is opened and started (both at once). True while a stop waits.
bool advance_recording(DHVEVTELS_AppContext* f)
{
    const M4OSA_Int32 rec = record_state(f);
    if (!f->recordWanted || (f->recordReopen && rec != KBTEVTELS_kClosed)) {
        if (rec == KBTEVTELS_kStarted)
            return request(f, kStopRecord);
        if (rec == KBTEVTELS_kOpened) {
            // Opened but never started (its start failed): closed at once.
            (void)KBTEVTELS_close(f->engine, KBTEVTELS_kCallRecord, nullptr);
            return false;
        }
    }
    if (f->recordWanted && f->recordReopen && rec == KBTEVTELS_kClosed) {
        f->recordReopen = false;
        KBTEVTELS_OpenParams p;
        KBTEVTELS_defaultOpenParams(&p);
        p.recordMode = 0;
        p.path = f->recordFile.path;
        p.recordValue = f->recordFile.maxFileSize;
        KBTEVTELS_OpenCallbacks cb{};
        Completion* limit = &f->steps[kRecordLimit];
        limit->f = f;
        limit->step = kRecordLimit;
        (void)KBTEVTELS_initCallback(&cb.maxSizeReached, limit, step_done);
        M4OSA_ERR e = KBTEVTELS_open(f->engine, KBTEVTELS_kCallRecord, &p, nullptr, &cb);
        if (e == M4NO_ERROR)
            e = KBTEVTELS_start(f->engine, KBTEVTELS_kCallRecord, nullptr);
        if (e == M4NO_ERROR) {
            DHVSWVTIL_raise(f->vtil, DHVSWVTIL_EVT_RECORDING_STARTED, nullptr, 0);
        } else {
            EVT_TRACE("[EVTIf] error: Open File Record failed!! 0x%x", e);
            report_record_error(f, e);
            f->recordWanted = false;
            (void)KBTEVTELS_close(f->engine, KBTEVTELS_kCallRecord, nullptr);
        }
    }
    return false;
}

// Walks the engine one request nearer to the transmit feature wanted.
void advance(DHVEVTELS_AppContext* f)
{
    if (!f->engine || f->requestBusy)
        return;
    const M4OSA_Int32 camera = camera_state(f), picture = picture_state(f), clip = clip_state(f);
    const M4OSA_Int32 t = f->target;
    if (advance_recording(f))
        return;
    // What is sent but not wanted goes first (also the picture or file to be replaced).
    if (t != kTxPicture || (f->reopen && picture != KBTEVTELS_kClosed)) {
        if (picture == KBTEVTELS_kStarted && request(f, kStopPicture))
            return;
        if (picture == KBTEVTELS_kOpened && request(f, kClosePicture))
            return;
    }
    if (t != kTxClip || (f->reopen && clip != KBTEVTELS_kClosed)) {
        if (clip == KBTEVTELS_kStarted && request(f, kStopClip))
            return;
        if (clip == KBTEVTELS_kOpened && request(f, kCloseClip))
            return;
    }
    if (t != kTxCamera) {
        if (camera == KBTEVTELS_kStarted && request(f, kStopCamera))
            return;
        // The camera stays open under a picture or a file; it closes at the end.
        if (t == kTxNone && camera == KBTEVTELS_kOpened && request(f, kCloseCamera))
            return;
    }
    switch (t) {
    case kTxCamera:
        if (camera == KBTEVTELS_kClosed)
            (void)request(f, kOpenCamera);
        else if (camera == KBTEVTELS_kOpened)
            (void)request(f, kStartCamera);
        else if (camera == KBTEVTELS_kStarted)
            f->txSwitching = 0;
        break;
    case kTxPicture:
    case kTxClip: {
        const M4OSA_Int32 state = t == kTxPicture ? picture : clip;
        const Step open = t == kTxPicture ? kOpenPicture : kOpenClip;
        if (state == KBTEVTELS_kClosed && f->reopen) {
            f->reopen = false;
            (void)request(f, open);
        } else if (state == KBTEVTELS_kOpened) {
            (void)request(f, static_cast<Step>(open + 1));
        } else if (state == KBTEVTELS_kStarted || state == KBTEVTELS_kClosed) {
            f->txSwitching = 0;
        }
        break;
    }
    default:
        if (f->stopAllRunning && camera == KBTEVTELS_kClosed && picture == KBTEVTELS_kClosed
            && clip == KBTEVTELS_kClosed && record_state(f) == KBTEVTELS_kClosed) {
            f->txSwitching = 0;
            complete_stop_all(f);
        }
        break;
    }
}

// One pass of the engine, then the next step towards the feature wanted; while a step waits,
// a few more passes (every notice of the camera and the managers comes at once) so that a
// switch does not wait for ticks it may not get.
void run_engine(DHVEVTELS_AppContext* f)
{
    if (!f->engine)
        return;
    for (int i = 0; i < 32; ++i) {
        const M4OSA_ERR e = KBTEVTELS_runLoop(f->engine);
        if (M4OSA_ERR_IS_ERROR(e)) {
            EVT_TRACE("APP EVTELS: KBTEVTELS_runLoop returned err = 0x%x", e);
            // A file error of the recording (the file components of the OS layer) is the
            // recording's feature error.
            const M4OSA_UInt32 component = (static_cast<M4OSA_UInt32>(e) >> 16) & 0x3FFF;
            if (f->recordWanted && (component == 0x61 || component == 0x62))
                report_record_error(f, e);
        }
        if (!f->requestBusy)
            advance(f);
        if (!f->requestBusy)
            break;
    }
}

void take_request(DHVEVTELS_AppContext* f, TxRequest* r)
{
    f->target = r->target;
    if (r->target == kTxPicture || r->target == kTxClip) {
        std::memcpy(f->wanted.path, r->path, sizeof r->path);
        f->wanted.avatarType = r->avatarType;
        // The buffer of the picture sent so far is no longer read: its still image took its
        // copy when it opened.
        if (r->buffer) {
            M4OSA_free(f->picture);
            f->picture = r->buffer;
            r->buffer = nullptr;
        }
        f->reopen = true;
    }
    f->txSwitching = 1;
    advance(f);
    run_engine(f);
}

void shut_engine(DHVEVTELS_AppContext* f)
{
    if (!f->engine)
        return;
    f->target = kTxNone;
    f->recordWanted = false;
    f->stopAllRunning = false;
    for (int i = 0; i < 64; ++i) {
        advance(f);
        (void)KBTEVTELS_runLoop(f->engine);
    }
    const M4OSA_ERR e = KBTEVTELS_cleanUp(&f->engine);
    if (e != M4NO_ERROR)
        EVT_TRACE("APP EVTELS: KBTEVTELS_cleanUp returning err = 0x%x", e);
    (void)KBTEVTELS_dbg_cleanup();
    M4OSA_free(f->picture);
    f->picture = nullptr;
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
            f->tickFlag = 1;
            run_engine(f);
            if (f->stopAllPending && !f->txSwitching && !f->rxSwitching) {
                f->stopAllPending = 0;
                f->stopAllRunning = true;
                f->target = kTxNone;
                f->recordWanted = false;
                {
                    std::lock_guard<std::mutex> g(f->lock);
                    f->recording = false;
                }
                run_engine(f);
            }
            break;
        case kMsgTxRequest:
            take_request(f, static_cast<TxRequest*>(m->payload));
            if (auto* r = static_cast<TxRequest*>(m->payload))
                M4OSA_free(r->buffer);
            break;
        case kMsgRecord: {
            const auto* r = static_cast<const RecordRequest*>(m->payload);
            f->recordWanted = r->start;
            f->errorReported = false;
            if (r->start) {
                f->recordFile = *r;
                f->recordReopen = true;
            }
            advance(f);
            run_engine(f);
            break;
        }
        case kMsgStopAll:
            f->recordWanted = false;
            f->stopAllRunning = true;
            f->target = kTxNone;
            f->txSwitching = 1;
            advance(f);
            run_engine(f);
            advance(f);
            break;
        case DHVVTIL_MSG_EVT_STOP:
            shut_engine(f);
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

// Posts a transmit request to the feature thread.
M4OSA_ERR post_tx(DHVEVTELS_AppContext* f, TxRequest* r)
{
    f->txSwitching = 1;
    const M4OSA_ERR e = DHVVTIL_post(f->queue, kMsgTxRequest, r, "Feature switch Message",
        "Sending message to eVTelS process failed.");
    if (e != M4NO_ERROR)
        f->txSwitching = 0;
    return e;
}

TxRequest* new_request(M4OSA_Int32 target)
{
    auto* r = static_cast<TxRequest*>(M4OSA_malloc(sizeof(TxRequest), 0x0200, "EVT request"));
    if (r) {
        std::memset(r, 0, sizeof *r);
        r->target = target;
    }
    return r;
}

} // namespace

M4OSA_ERR DHVEVTELS_App_Create(DHVEVTELS_AppContext** out, DHVSWVTIL_Context* vtil)
{
    auto* f = new (std::nothrow) DHVEVTELS_AppContext{};
    if (!f)
        return M4ERR_ALLOC;
    f->vtil = vtil;
    f->tickFlag = 0;
    f->target = kTxNone; // nothing is sent until a feature is asked for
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
    // The thread is gone: what it left of the engine ends here.
    shut_engine(f);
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

M4OSA_ERR KBTEVTELS_AppInit(DHVEVTELS_AppContext* f, DHVEVTELS_AVInterfaces* out)
{
    std::memset(out, 0, sizeof *out);
    if (DHVSWVTIL_internalGetVGContext(f->vtil, &f->videoGrabber) != M4NO_ERROR
        || DHVSWVTIL_internalGetAGContext(f->vtil, &f->audioGrabber) != M4NO_ERROR)
        return (M4OSA_ERR)0x80000005;
    if (!f->engine) {
        (void)KBTEVTELS_dbg_init();
        (void)KBTEVTELS_dbg_setTraceLevel(1, 0xFF, gEVTelSTraceLevel);
        const KBTEVTELS_SystemFunctions system{
            system_clock, no_sleep, system_clock, M4OSA_kFileReaderOps, M4OSA_kFileWriterOps};
        M4VG_Interface camera{};
        M4AG_Interface microphone{};
        M4OSA_ERR e = M4VG_VTgetInterface(&camera);
        if (e == M4NO_ERROR)
            e = M4AG_VTgetInterface(&microphone);
        if (e == M4NO_ERROR)
            e = KBTEVTELS_init(&f->engine, &system);
        if (e == M4NO_ERROR)
            e = KBTEVTELS_setCameraVideoGrabber(f->engine, f->videoGrabber, &camera);
        if (e == M4NO_ERROR)
            e = KBTEVTELS_setMicrophoneAudioGrabber(f->engine, f->audioGrabber, &microphone);
        M4OSA_Context vbridge = nullptr, abridge = nullptr;
        if (e == M4NO_ERROR)
            e = KBTEVTELS_getVideoGrabber(f->engine, &vbridge, &f->bridgeVG);
        if (e == M4NO_ERROR)
            e = KBTEVTELS_getAudioGrabber(f->engine, &abridge, &f->bridgeAG);
        // The clip manager plays video files through the player adaptation layer's table.
        if (e == M4NO_ERROR)
            e = KBTEVTELS_setMPALinterface(
                f->engine, const_cast<KBTEVTELS_MpalInterface*>(&KBTEVTELS_mpal_interface));
        if (e != M4NO_ERROR) {
            EVT_TRACE("APP EVTELS: the feature engine could not be made: 0x%x", e);
            if (f->engine)
                (void)KBTEVTELS_cleanUp(&f->engine);
            (void)KBTEVTELS_dbg_cleanup();
            return e;
        }
        M4OSA_Context recorder = nullptr;
        if (KBTEVTELS_getFileRecordInterface(f->engine, &recorder, &f->recordTable) == M4NO_ERROR)
            out->fileRecordContext = recorder;
        out->featureVideoGrabber = vbridge;
        out->featureAudioGrabber = abridge;
    }
    M4OSA_ERR e = DHVVTIL_post(f->queue, KBTVTELS_EVT_THREAD_START_REQ, nullptr,
        "E-VTMediaStartReq Message", "Sending message to eVTelS process failed.");
    if (e != M4NO_ERROR)
        return e;
    // The call engine takes the engine's two bridges as its grabbers.
    out->audioGrabber = f->audioGrabber;
    out->audioGrabberInterface = &f->bridgeAG;
    out->videoGrabber = f->videoGrabber;
    out->videoGrabberInterface = &f->bridgeVG;
    // The call engine feeds the recorder through its file-record interface.
    out->fileRecordInterface = reinterpret_cast<M4OSA_Void**>(&f->recordTable);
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
    TxRequest* r = new_request(kTxCamera);
    if (!r)
        return M4ERR_ALLOC;
    return post_tx(f, r);
}

// Image types: 0 a planar YUV 4:2:0 QCIF buffer, 1 an RGB 565 QCIF buffer (stride 352), 2 a
// JPEG, 3 a PNG, 4 a WBMP file at the path.
M4OSA_ERR KBTEVTELS_AppStartSendImage(DHVEVTELS_AppContext* f, M4OSA_Void* data,
    KBTVTELS_CallBackContext* record, M4OSA_UInt32 imageType, const M4OSA_Char* path)
{
    (void)KBTVTELS_freeCallback(record);
    auto* bytes = static_cast<M4OSA_UInt8*>(data);
    if (!f) {
        M4OSA_free(bytes);
        return M4ERR_PARAMETER;
    }
    TxRequest* r = new_request(kTxPicture);
    if (!r) {
        M4OSA_free(bytes);
        return M4ERR_ALLOC;
    }
    switch (imageType) {
    case 0:
    case 1:
        if (!bytes) {
            M4OSA_free(r);
            return M4ERR_PARAMETER;
        }
        r->avatarType = 4;
        if (imageType == 0) {
            r->buffer = bytes; // the caller's buffer holds at least a QCIF picture
        } else {
            r->buffer = static_cast<M4OSA_UInt8*>(
                M4OSA_malloc(38016, 0x0200, "APP EVTELS: Avatar YUV buffer"));
            if (r->buffer) {
                M4VIFI_ImagePlane in = {176, 144, 0, 352, bytes};
                M4VIFI_ImagePlane out[3] = {{176, 144, 0, 176, r->buffer},
                    {88, 72, 0, 88, r->buffer + 25344}, {88, 72, 0, 88, r->buffer + 25344 + 6336}};
                (void)M4VIFI_RGB565LEtoYUV420(nullptr, &in, out);
            }
            M4OSA_free(bytes);
            if (!r->buffer) {
                M4OSA_free(r);
                return M4ERR_ALLOC;
            }
        }
        break;
    case 2:
    case 3:
    case 4:
        M4OSA_free(bytes);
        if (!path) {
            M4OSA_free(r);
            return M4ERR_PARAMETER;
        }
        r->avatarType = imageType == 2 ? 0 : imageType == 3 ? 3 : 2;
        std::strncpy(r->path, path, sizeof r->path - 1);
        EVT_TRACE("[VTIL]: avatar file path in EVIF= %s", r->path);
        break;
    default:
        M4OSA_free(bytes);
        M4OSA_free(r);
        EVT_TRACE("[VTIL]: Unsupported avatar format");
        return M4ERR_PARAMETER;
    }
    // A buffer that cannot be posted goes with the message.
    M4OSA_UInt8* buffer = r->buffer;
    const M4OSA_ERR e = post_tx(f, r);
    if (e != M4NO_ERROR)
        M4OSA_free(buffer);
    return e;
}

namespace {
M4OSA_ERR post_record(
    DHVEVTELS_AppContext* f, bool start, const M4OSA_Char* path, M4OSA_UInt32 limit)
{
    auto* r
        = static_cast<RecordRequest*>(M4OSA_malloc(sizeof(RecordRequest), 0x0200, "EVT record"));
    if (!r)
        return M4ERR_ALLOC;
    std::memset(r, 0, sizeof *r);
    r->start = start;
    r->maxFileSize = limit;
    if (path)
        std::strncpy(r->path, path, sizeof r->path - 1);
    return DHVVTIL_post(f->queue, kMsgRecord, r, "Call record Message",
        "Sending message to eVTelS process failed.");
}
} // namespace

// The recording request: its file and its size limit (0: the recorder's own, 500000 bytes).
// Its two leading fields, the kind and the image type the bridge hands in, must both be 0.
M4OSA_ERR KBTEVTELS_AppStartVTCallRecord(
    DHVEVTELS_AppContext* f, DHVSWVTIL_FeatureRecord* record, M4OSA_Void*)
{
    if (!f || !record || !record->path || record->kind != 0 || record->imageType != 0)
        return M4ERR_PARAMETER;
    const M4OSA_ERR e = post_record(f, true, record->path, record->value ? record->value : 500000);
    if (e == M4NO_ERROR) {
        std::lock_guard<std::mutex> g(f->lock);
        f->recording = true;
    }
    return e;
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
    return post_record(f, false, nullptr, 0);
}

M4OSA_ERR KBTEVTELS_AppStartSendVideoFile(
    DHVEVTELS_AppContext* f, DHVSWVTIL_FeatureRecord* record, M4OSA_Void*)
{
    if (!f || !record)
        return M4ERR_PARAMETER;
    TxRequest* r = new_request(kTxClip);
    if (!r)
        return M4ERR_ALLOC;
    if (record->path)
        std::strncpy(r->path, record->path, sizeof r->path - 1);
    return post_tx(f, r);
}

M4OSA_ERR KBTEVTELS_AppStopAllFeatures(DHVEVTELS_AppContext* f, KBTVTELS_CallBackContext* record)
{
    if (!f)
        return M4ERR_PARAMETER;
    {
        std::lock_guard<std::mutex> g(f->lock);
        (void)KBTVTELS_freeCallback(f->stopAllRecord);
        f->stopAllRecord = record;
        f->recording = false;
    }
    f->stopAllInitiated = 1;
    // The feature thread stops and closes what runs, then completes the record.
    const M4OSA_ERR e = DHVVTIL_post(f->queue, kMsgStopAll, nullptr, "Stop all features Message",
        "Sending message to eVTelS process failed.");
    if (e != M4NO_ERROR)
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
