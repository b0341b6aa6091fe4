// The feature engine as the interface layer and the application layer see it: its context,
// queue and feature thread (ticked with the media timer), and the engine itself, whose video
// and audio bridges the call engine takes as its grabbers. Each request for a feature becomes
// a chain of open, start, stop and close requests on the engine, each link started by the
// completion of the one before: the books of each side (transmit: camera, still picture, video
// file; receive: the call recording) hold the features opened and started with the previous,
// current and next feature. A feature asked to stop while it is still on its way is stopped
// once its start completes; the end of a call during a switch is taken by the next start
// completion (or the recording's close). Progress goes to Java as events; a caller's completion
// record is run once its request has completed, and freed.
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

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

#define EVT_TRACE(...) M4OSA_TRACE_traceFunction(__LINE__, __FILE__, 0x3FFF, 1, __VA_ARGS__)

namespace {
// Feature codes of the books (the engine's, and none).
enum : M4OSA_Int32 { kCamera = 0, kAvatar = 1, kRecord = 2, kAVFile = 3, kNone = 6 };
// Feature bits of the opened and started masks.
enum : M4OSA_UInt32 { kBitCamera = 0x1, kBitAvatar = 0x2, kBitAVFile = 0x4, kBitRecord = 0x10000 };
// Steps of the completion chain.
enum : M4OSA_UInt32 { kOpenDone = 0, kStartDone = 1, kStopDone = 2, kCloseDone = 3 };
// The caller completion slots.
enum Slot : int {
    kSlotStartCamera,
    kSlotStopCamera,
    kSlotStartAvatar,
    kSlotStopAvatar,
    kSlotStartRecord,
    kSlotStopRecord,
    kSlotStartAVFile,
    kSlotStopAVFile,
    kSlotStopAll,
    kSlotCount,
    kSlotNone = -1,
};
// The feature error message: nothing in the library sends it.
constexpr M4OSA_UInt32 kMsgFeatureError = 20;
constexpr M4OSA_UInt32 kPathSize = 256;
} // namespace

struct DHVEVTELS_FeatureRecord {
    M4OSA_UInt32 opened;
    M4OSA_UInt32 started;
    M4OSA_Int32 previous;
    M4OSA_Int32 current;
    M4OSA_Int32 next;
};

struct DHVEVTELS_AppContext {
    DHVSWVTIL_Context* vtil;
    KBTVTELS_AppContext* app;
    KBTEVTELS_Context* engine;
    std::atomic<M4OSA_UInt32> tickAllowed;
    std::atomic<M4OSA_Bool> txSwitching, rxSwitching, stopAllPending, stopAllInitiated;
    M4OSA_Context videoGrabber, audioGrabber;
    M4VG_Interface bridgeVG;
    M4AG_Interface bridgeAG;
    KBTEVTELS_FileRecordInterface recordTable;
    M4OSA_Char recordPath[kPathSize];
    bool errorReported;
    M4OSA_Char videoFilePath[kPathSize];
    M4OSA_Char stillImagePath[kPathSize];
    DHVEVTELS_FeatureRecord tx, rx;
    // A stop was asked for a transmit feature still on its way: it is stopped once its start
    // completes, and followNext follows it.
    bool stopNextFeature;
    M4OSA_Int32 followNext;
    // The transmit feature being opened or started (none when no switch brings one).
    M4OSA_Int32 txOnItsWay;
    // A still picture or video file that could not be opened or started: the camera comes back
    // once the engine has closed it.
    M4OSA_Int32 txFailed;
    KBTEVTELS_OpenParams txParams, rxParams;
    M4OSA_Context thread;
    M4OSA_Context queue;
    M4OSA_Context switchSemaphore;
    bool running;
    bool startSendImageReq;
    // The planar picture lent to the still picture being opened and started, and the one of the
    // transmit open parameters, not opened yet.
    M4OSA_UInt8* stillImageBuffer;
    M4OSA_UInt8* queuedStillImageBuffer;
    KBTVTELS_CallBackContext* slots[kSlotCount];
    bool txStartedReported;
    // Guards the engine and the books: the feature thread holds it for a pass of the run loop
    // (the completions run inside), a requesting thread for its request; a completion that asks
    // for the next link takes it again. The events and the intra-frame request of a locked
    // stretch wait until it ends, so that neither Java nor the call engine is called with it
    // held (an event handler may ask for another feature, the call engine may be stopping the
    // features).
    std::recursive_mutex lock;
    int depth;
    std::vector<std::pair<M4OSA_UInt32, M4OSA_UInt32>> events;
    bool intraFrameWanted;
};

namespace {

M4OSA_UInt32 gEVTelSTraceLevel = 0;

// The context's lock for one stretch; the outermost one delivers what the stretch raised once
// the lock is free.
class Locked {
public:
    explicit Locked(DHVEVTELS_AppContext* f) : f_(f)
    {
        f_->lock.lock();
        ++f_->depth;
    }
    ~Locked()
    {
        std::vector<std::pair<M4OSA_UInt32, M4OSA_UInt32>> events;
        bool intra = false;
        if (--f_->depth == 0) {
            events.swap(f_->events);
            intra = f_->intraFrameWanted;
            f_->intraFrameWanted = false;
        }
        KBTVTELS_AppContext* app = f_->app;
        DHVSWVTIL_Context* vtil = f_->vtil;
        f_->lock.unlock();
        if (intra && app)
            (void)KBTVTELS_AppTriggerIFrame(app, 0);
        for (const auto& [event, status] : events)
            DHVSWVTIL_raise(vtil, event, nullptr, status);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    DHVEVTELS_AppContext* f_;
};

double system_clock(M4OSA_Context)
{
    M4OSA_Int32 ms = 0;
    (void)M4OSA_clockGetTime(&ms, 1000);
    return static_cast<double>(static_cast<M4OSA_UInt32>(ms));
}
// The passes are paced by the feature tick: nothing to sleep.
void no_sleep(M4OSA_Context, M4OSA_UInt32) { }

void copy_path(M4OSA_Char (&to)[kPathSize], const M4OSA_Char* from)
{
    to[0] = '\0';
    if (from) {
        std::strncpy(to, from, kPathSize - 1);
        to[kPathSize - 1] = '\0';
    }
}

M4OSA_Int32 component_state(DHVEVTELS_AppContext* f, M4OSA_Int32 feature)
{
    M4OSA_UInt32 s[2] = {};
    if (!f->engine || KBTEVTELS_getState(f->engine, s) != M4NO_ERROR)
        return -1;
    const int shift = feature == kCamera ? 0
        : feature == kAvatar             ? 8
        : feature == kAVFile             ? 16
                                         : 24;
    const M4OSA_UInt32 bits = (s[1] >> shift) & 0xFF;
    if (bits & 0x01)
        return KBTEVTELS_kClosed;
    for (M4OSA_Int32 state = 1; state <= 64; state <<= 1)
        if (bits == static_cast<M4OSA_UInt32>(state * 2))
            return state;
    return -1;
}

M4OSA_UInt32 bit_of(M4OSA_Int32 feature)
{
    switch (feature) {
    case kCamera:
        return kBitCamera;
    case kAvatar:
        return kBitAvatar;
    case kAVFile:
        return kBitAVFile;
    case kRecord:
        return kBitRecord;
    default:
        return 0;
    }
}

// ---- Caller completion slots -------------------------------------------------------------

void store_slot(DHVEVTELS_AppContext* f, Slot slot, KBTVTELS_CallBackContext* record)
{
    if (!record)
        return;
    // A record still waiting in the slot belongs to a request that was overtaken: it goes.
    (void)KBTVTELS_freeCallback(f->slots[slot]);
    f->slots[slot] = record;
}

void execute_slot(DHVEVTELS_AppContext* f, Slot slot, M4OSA_ERR result)
{
    KBTVTELS_CallBackContext* r = f->slots[slot];
    f->slots[slot] = nullptr;
    if (r) {
        (void)KBTVTELS_executeCallback(r, result);
        (void)KBTVTELS_freeCallback(r);
    }
}

void drop_slot(DHVEVTELS_AppContext* f, Slot slot)
{
    (void)KBTVTELS_freeCallback(f->slots[slot]);
    f->slots[slot] = nullptr;
}

Slot start_slot_of(M4OSA_Int32 feature)
{
    switch (feature) {
    case kCamera:
        return kSlotStartCamera;
    case kAvatar:
        return kSlotStartAvatar;
    case kAVFile:
        return kSlotStartAVFile;
    case kRecord:
        return kSlotStartRecord;
    default:
        return kSlotNone;
    }
}

// ---- Events ------------------------------------------------------------------------------

// Raised once the context's lock is free (always held here).
void raise(DHVEVTELS_AppContext* f, M4OSA_UInt32 event, M4OSA_UInt32 status)
{
    f->events.emplace_back(event, status);
}

bool call_ending(DHVEVTELS_AppContext* f)
{
    M4OSA_UInt32 state = 0;
    return DHVSWVTIL_getCallState(f->vtil, &state) == M4NO_ERROR && state == 4;
}

// The recording's feature error (event 13), told once between two recording requests.
void report_record_error(DHVEVTELS_AppContext* f, M4OSA_ERR code)
{
    if (f->errorReported)
        return;
    f->errorReported = true;
    raise(f, DHVSWVTIL_EVT_FEATURE_ERROR, code);
}

bool ok(M4OSA_ERR e) { return e == M4NO_ERROR || e == KBTEVTELS_IO_PENDING; }

// ---- Requests to the engine --------------------------------------------------------------

M4OSA_ERR app_open(DHVEVTELS_AppContext* f, M4OSA_Int32 feature, const KBTEVTELS_OpenParams* p);
M4OSA_ERR app_start(DHVEVTELS_AppContext* f, M4OSA_Int32 feature);
M4OSA_ERR app_stop(DHVEVTELS_AppContext* f, M4OSA_Int32 feature);
M4OSA_ERR app_close(DHVEVTELS_AppContext* f, M4OSA_Int32 feature);
M4OSA_ERR stop_all_features(DHVEVTELS_AppContext* f, KBTVTELS_CallBackContext* record);

// The end of the call waited for a switch: once the other side is not switching either, the
// stop of all features starts (the record of the start that ends the switch is not run). True
// when it started.
bool take_pending_stop_all(DHVEVTELS_AppContext* f, bool otherSwitching, Slot startSlot)
{
    if (otherSwitching || !f->stopAllPending)
        return false;
    f->stopAllPending = 0;
    if (startSlot != kSlotNone)
        drop_slot(f, startSlot);
    KBTVTELS_CallBackContext* r = nullptr;
    if (!f->app || KBTVTELS_initCallback(&r, f->app, KBTVTELS_App_CB_StopAllFeatures) != M4NO_ERROR)
        return false;
    const M4OSA_ERR e = stop_all_features(f, r);
    if (!ok(e))
        EVT_TRACE("EVTELS APP: KBTEVTELS_AppStopAllFeatures() returned lerr = 0x%x in "
                  "KBTEVTELS_AppProcessEVTelS_CB()",
            e);
    return true;
}

// A link of a transmit switch that the engine refused: a still picture or video file is
// unwound once the engine has it closed (the camera comes back); for the camera the switch
// ends there.
void tx_link_failed(DHVEVTELS_AppContext* f, M4OSA_Int32 feature)
{
    if (feature != kCamera) {
        f->txFailed = feature;
        return;
    }
    f->txOnItsWay = kNone;
    f->txSwitching = 0;
    (void)take_pending_stop_all(f, f->rxSwitching, kSlotNone);
}

// The camera back after a still picture or video file that could not be sent, as the engine
// has it (a reset of the engine may have closed it).
void bring_camera_back(DHVEVTELS_AppContext* f)
{
    f->tx.next = kCamera;
    const M4OSA_Int32 s = component_state(f, kCamera);
    if (s != KBTEVTELS_kOpened && s != KBTEVTELS_kStarted) {
        f->tx.opened &= ~kBitCamera;
        f->tx.started &= ~kBitCamera;
    }
    if (s == KBTEVTELS_kStarted) {
        f->tx.started |= kBitCamera;
        f->tx.current = kCamera;
        tx_link_failed(f, kCamera);
        return;
    }
    if (f->stopAllPending || f->stopAllInitiated) {
        // The call ends: nothing more is opened.
        f->tx.next = kNone;
        if (s != KBTEVTELS_kOpened || !ok(app_close(f, kCamera)))
            tx_link_failed(f, kCamera);
        return;
    }
    M4OSA_ERR e;
    if (s == KBTEVTELS_kOpened) {
        e = app_start(f, kCamera);
    } else {
        KBTEVTELS_defaultOpenParams(&f->txParams);
        e = app_open(f, kCamera, &f->txParams);
    }
    if (!ok(e)) {
        EVT_TRACE("APP EVTELS: the camera could not be brought back: 0x%x", e);
        tx_link_failed(f, kCamera);
    }
}

bool settled(M4OSA_Int32 state)
{
    return state == KBTEVTELS_kClosed || state == KBTEVTELS_kOpened || state == KBTEVTELS_kStarted;
}

// After a pass: a still picture or video file that failed is unwound once the engine has
// closed it; a feature that the engine reset on its own (a streaming failure, or the reset
// after a refused request) leaves the books.
void unwind_failed(DHVEVTELS_AppContext* f)
{
    const M4OSA_Int32 failed = f->txFailed;
    if (failed != kNone) {
        if (component_state(f, failed) != KBTEVTELS_kClosed
            || !settled(component_state(f, kCamera)))
            return;
        f->txFailed = kNone;
        f->tx.opened &= ~bit_of(failed);
        f->tx.started &= ~bit_of(failed);
        if (f->tx.current == failed) {
            f->tx.previous = failed;
            f->tx.current = kNone;
        }
        if (failed == kAvatar) {
            M4OSA_free(f->stillImageBuffer);
            f->stillImageBuffer = nullptr;
        }
        f->txOnItsWay = kNone;
        f->stopNextFeature = false;
        bring_camera_back(f);
        return;
    }
    const M4OSA_Int32 c = f->tx.current;
    if (!f->txSwitching && c != kNone && component_state(f, c) == KBTEVTELS_kClosed
        && settled(component_state(f, kCamera))) {
        EVT_TRACE("APP EVTELS: feature 0x%x was reset by the engine", c);
        f->tx.opened &= ~bit_of(c);
        f->tx.started &= ~bit_of(c);
        f->tx.previous = c;
        f->tx.current = kNone;
        f->txSwitching = 1;
        bring_camera_back(f);
    }
    if (!f->rxSwitching && f->rx.current == kRecord
        && component_state(f, kRecord) == KBTEVTELS_kClosed) {
        f->rx.opened = f->rx.started = 0;
        f->rx.current = kNone;
    }
}

// The completion chain: step 0 open done, 1 start done, 2 stop done, 3 close done.
M4OSA_ERR process_cb(DHVEVTELS_AppContext* f, M4OSA_UInt32 step, M4OSA_UInt32 bit)
{
    const bool receive = bit == kBitRecord;
    DHVEVTELS_FeatureRecord& r = receive ? f->rx : f->tx;
    M4OSA_Int32 feature;
    switch (bit) {
    case kBitCamera:
        feature = kCamera;
        break;
    case kBitAvatar:
        feature = kAvatar;
        break;
    case kBitAVFile:
        feature = kAVFile;
        break;
    case kBitRecord:
        feature = kRecord;
        break;
    default:
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR e = M4NO_ERROR;
    switch (step) {
    case kOpenDone:
        r.opened |= bit;
        e = app_start(f, feature);
        if (!ok(e))
            EVT_TRACE("KBTEVTELS_AppProcessEVTelS_CB: Appstart failed with an error = 0x%x", e);
        return e;
    case kStartDone: {
        if (!f->txStartedReported) {
            f->txStartedReported = true;
            if (f->app)
                (void)KBTVTELS_App_TxFeatureStarted(f->app);
        }
        r.started |= bit;
        r.current = feature;
        if (!receive) {
            f->txOnItsWay = kNone;
            f->intraFrameWanted = true;
        }
        EVT_TRACE("[KBTEVTELS_AppProcessEVTelS_CB] featureType = 0x%08x", bit);
        if (receive)
            f->rxSwitching = 0;
        else
            f->txSwitching = 0;
        // The end of the call waited for this switch.
        if (take_pending_stop_all(
                f, receive ? f->txSwitching : f->rxSwitching, start_slot_of(feature))
            || receive)
            return M4NO_ERROR;
        // A stop asked while this feature was on its way.
        if (f->stopNextFeature) {
            f->stopNextFeature = false;
            const M4OSA_Int32 follow = f->followNext;
            if (follow != f->tx.current) {
                const M4OSA_Int32 remembered = f->tx.next;
                f->tx.next = follow;
                e = app_stop(f, f->tx.current);
                if (!ok(e)) {
                    EVT_TRACE("EVTELS APP: KBTEVTELS_AppStop( ) returned 0x%x in "
                              "KBTEVTELS_AppProcessEVTelS_CB()",
                        e);
                    f->tx.next = remembered;
                    f->txSwitching = 0;
                }
            }
        }
        return e;
    }
    case kStopDone: {
        r.started &= ~bit;
        r.previous = r.current;
        r.current = kNone;
        const M4OSA_Int32 next = r.next;
        if (feature == kCamera && next != kNone && next != kCamera) {
            // The camera stays open, stopped, under the feature that follows it.
            e = app_open(f, next, &f->txParams);
            if (!ok(e))
                tx_link_failed(f, next);
        } else {
            e = app_close(f, feature);
            if (!ok(e) && !receive)
                tx_link_failed(f, feature);
        }
        return e;
    }
    case kCloseDone:
        r.opened &= ~bit;
        r.current = kNone;
        if (receive) {
            if (r.next == kRecord) {
                r.next = kNone;
                e = app_open(f, kRecord, &f->rxParams);
            }
            f->rxSwitching = 0;
            (void)take_pending_stop_all(f, f->txSwitching, kSlotNone);
        } else if (r.next == kCamera) {
            e = component_state(f, kCamera) == KBTEVTELS_kOpened
                ? app_start(f, kCamera)
                : app_open(f, kCamera, &f->txParams);
            if (!ok(e))
                tx_link_failed(f, kCamera);
        } else if (r.next != kNone) {
            e = app_open(f, r.next, &f->txParams);
            if (!ok(e))
                tx_link_failed(f, r.next);
        } else if (r.opened & kBitCamera) {
            e = app_close(f, kCamera);
            if (!ok(e))
                tx_link_failed(f, kCamera);
        } else {
            f->txSwitching = 0;
            (void)take_pending_stop_all(f, f->rxSwitching, kSlotNone);
        }
        if (f->tx.opened == 0 && f->rx.opened == 0 && !f->txSwitching) {
            execute_slot(f, kSlotStopAll, M4NO_ERROR);
            f->stopAllInitiated = 0;
        }
        return e;
    default:
        return M4ERR_PARAMETER;
    }
}

// ---- Feature callbacks (each returns 0) ----------------------------------------------------

DHVEVTELS_AppContext* app_of(M4OSA_Context c) { return static_cast<DHVEVTELS_AppContext*>(c); }

M4OSA_ERR CB_OpenCamera(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        // A camera that cannot be opened hangs the call up, as the user would; the protocol
        // thread runs the end of the call.
        EVT_TRACE("Open camera failed=0x%x", result);
        EVT_TRACE("APP EVTELS: hangup call");
        f->txOnItsWay = kNone;
        f->txSwitching = 0;
        execute_slot(f, kSlotStartCamera, result);
        if (f->app && KBTVTELS_AppHangUpCall(f->app) != M4NO_ERROR)
            EVT_TRACE("APP EVTELS: hang-up request failed");
        (void)take_pending_stop_all(f, f->rxSwitching, kSlotNone);
        return M4NO_ERROR;
    }
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_OpenCamera Success");
    if (!ok(process_cb(f, kOpenDone, kBitCamera)))
        tx_link_failed(f, kCamera);
    return M4NO_ERROR;
}

M4OSA_ERR CB_StartCamera(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        // Told to Java as the camera-started event with the grabber's code; the call goes on.
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StartCamera errCode = 0x%x", result);
        f->txOnItsWay = kNone;
        f->txSwitching = 0;
        execute_slot(f, kSlotStartCamera, result);
        raise(f, DHVSWVTIL_EVT_CAMERA_STARTED, result);
        (void)take_pending_stop_all(f, f->rxSwitching, kSlotNone);
        return M4NO_ERROR;
    }
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StartCamera Success");
    (void)process_cb(f, kStartDone, kBitCamera);
    execute_slot(f, kSlotStartCamera, M4NO_ERROR);
    raise(f, DHVSWVTIL_EVT_CAMERA_STARTED, 0);
    if (f->tx.previous == kAvatar)
        execute_slot(f, kSlotStopAvatar, M4NO_ERROR);
    else if (f->tx.previous == kAVFile)
        execute_slot(f, kSlotStopAVFile, M4NO_ERROR);
    return M4NO_ERROR;
}

M4OSA_ERR CB_StopCamera(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StopCamera errCode = 0x%x", result);
        return M4NO_ERROR;
    }
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StopCamera Success");
    (void)process_cb(f, kStopDone, kBitCamera);
    raise(f, DHVSWVTIL_EVT_CAMERA_STOPPED, 0);
    return M4NO_ERROR;
}

M4OSA_ERR CB_CloseCamera(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_CloseCamera errCode = 0x%x", result);
        return M4NO_ERROR;
    }
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_CloseCamera Success");
    (void)process_cb(f, kCloseDone, kBitCamera);
    execute_slot(f, kSlotStopCamera, M4NO_ERROR);
    return M4NO_ERROR;
}

// A still picture or video file that cannot be sent: the camera comes back once the engine
// has it closed again (see unwind_failed).
void tx_failed(DHVEVTELS_AppContext* f, M4OSA_Int32 feature) { tx_link_failed(f, feature); }

M4OSA_ERR CB_OpenAvatar(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_OpenAvatar errCode = 0x%x", result);
        execute_slot(f, kSlotStartAvatar, result);
        tx_failed(f, kAvatar);
        return M4NO_ERROR;
    }
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_OpenAvatar Success");
    if (!ok(process_cb(f, kOpenDone, kBitAvatar)))
        tx_failed(f, kAvatar);
    return M4NO_ERROR;
}

M4OSA_ERR CB_StartAvatar(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    // The still-image manager took its copy of the picture at its start.
    M4OSA_free(f->stillImageBuffer);
    f->stillImageBuffer = nullptr;
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StartAvatar errCode = 0x%x", result);
        execute_slot(f, kSlotStartAvatar, result);
        tx_failed(f, kAvatar);
        return M4NO_ERROR;
    }
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StartAvatar Success");
    (void)process_cb(f, kStartDone, kBitAvatar);
    execute_slot(f, kSlotStartAvatar, M4NO_ERROR);
    raise(f, DHVSWVTIL_EVT_PICTURE_STARTED, 0);
    return M4NO_ERROR;
}

M4OSA_ERR CB_StopAvatar(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StopAvatar errCode = 0x%x", result);
        return M4NO_ERROR;
    }
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StopAvatar Success");
    (void)process_cb(f, kStopDone, kBitAvatar);
    execute_slot(f, kSlotStopAvatar, M4NO_ERROR);
    if (!call_ending(f))
        raise(f, DHVSWVTIL_EVT_PICTURE_STOPPED, 0);
    return M4NO_ERROR;
}

M4OSA_ERR CB_CloseAvatar(M4OSA_Context c, M4OSA_ERR)
{
    DHVEVTELS_AppContext* f = app_of(c);
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_CloseAvatar Success");
    (void)process_cb(f, kCloseDone, kBitAvatar);
    if (!(f->tx.opened & kBitCamera))
        execute_slot(f, kSlotStopAvatar, M4NO_ERROR);
    return M4NO_ERROR;
}

M4OSA_ERR CB_OpenAVfile(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_OpenAVfile errCode = 0x%x", result);
        execute_slot(f, kSlotStartAVFile, result);
        raise(f, DHVSWVTIL_EVT_VIDEO_FILE_STARTED, result);
        tx_failed(f, kAVFile);
        return M4NO_ERROR;
    }
    const M4OSA_ERR e = process_cb(f, kOpenDone, kBitAVFile);
    if (!ok(e)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_OpenAVfile: AvFile Start failed, Error= 0x%x", e);
        tx_failed(f, kAVFile);
    } else {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_OpenAVfile: AvFile Start pending, Error= 0x%x", e);
    }
    return M4NO_ERROR;
}

M4OSA_ERR CB_StartAVfile(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StartAVfile errCode = 0x%x", result);
        execute_slot(f, kSlotStartAVFile, result);
        tx_failed(f, kAVFile);
        return M4NO_ERROR;
    }
    EVT_TRACE(
        "APP EVTELS: KBTEVTELS_App_CB_StartAVfile Success; prevFeature = 0x%x", f->tx.previous);
    (void)process_cb(f, kStartDone, kBitAVFile);
    execute_slot(f, kSlotStartAVFile, M4NO_ERROR);
    raise(f, DHVSWVTIL_EVT_VIDEO_FILE_STARTED, 0);
    return M4NO_ERROR;
}

M4OSA_ERR CB_StopAVfile(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StopAVfile errCode = 0x%x", result);
        return M4NO_ERROR;
    }
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StopAVfile Success");
    (void)process_cb(f, kStopDone, kBitAVFile);
    if (!call_ending(f))
        raise(f, DHVSWVTIL_EVT_VIDEO_FILE_STOPPED, 0);
    return M4NO_ERROR;
}

M4OSA_ERR CB_CloseAVfile(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_CloseAVfile errCode = 0x%x", result);
        return M4NO_ERROR;
    }
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_CloseAVfile Success; new feature = 0x%x", f->tx.next);
    (void)process_cb(f, kCloseDone, kBitAVFile);
    return M4NO_ERROR;
}

// A recording that could not be opened or started leaves nothing open, and its side is no
// longer switching.
void record_failed(DHVEVTELS_AppContext* f)
{
    if (component_state(f, kRecord) == KBTEVTELS_kOpened)
        (void)KBTEVTELS_close(f->engine, KBTEVTELS_kCallRecord, nullptr);
    f->rx.opened &= ~kBitRecord;
    f->rx.started &= ~kBitRecord;
    f->rx.current = kNone;
    f->rx.next = kNone;
    f->rxSwitching = 0;
    (void)take_pending_stop_all(f, f->txSwitching, kSlotNone);
}

M4OSA_ERR CB_OpenFileRecord(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("[EVTIf] error: Open File Record failed!!");
        execute_slot(f, kSlotStartRecord, result);
        record_failed(f);
        return M4NO_ERROR;
    }
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_OpenFileRecord Success");
    (void)process_cb(f, kOpenDone, kBitRecord);
    return M4NO_ERROR;
}

M4OSA_ERR CB_StartFileRecord(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StartFileRecord errCode = 0x%x", result);
        report_record_error(f, result);
        execute_slot(f, kSlotStartRecord, result);
        record_failed(f);
        return M4NO_ERROR;
    }
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StartFileRecord Success");
    (void)process_cb(f, kStartDone, kBitRecord);
    execute_slot(f, kSlotStartRecord, M4NO_ERROR);
    raise(f, DHVSWVTIL_EVT_RECORDING_STARTED, 0);
    return M4NO_ERROR;
}

M4OSA_ERR CB_StopFileRecord(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StopFileRecord errCode = 0x%x", result);
        report_record_error(f, result);
    } else {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_StopFileRecord Success");
    }
    // The engine has the recording opened again after a failed stop too: it is closed.
    (void)process_cb(f, kStopDone, kBitRecord);
    return M4NO_ERROR;
}

M4OSA_ERR CB_CloseFileRecord(DHVEVTELS_AppContext* f, M4OSA_ERR result)
{
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_CloseFileRecord errCode = 0x%x", result);
        report_record_error(f, result);
    } else {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_CloseFileRecord Success");
    }
    // The engine closes the recording whatever its writer answered.
    (void)process_cb(f, kCloseDone, kBitRecord);
    execute_slot(f, kSlotStopRecord, result);
    // The application sees the end of every recording: closed whole (0), or with the failure
    // that left no file (nothing was received) or an unfinished one; the feature error above is
    // not passed on to it.
    raise(f, DHVSWVTIL_EVT_RECORDING_CLOSED, M4OSA_ERR_IS_ERROR(result) ? result : 0);
    return M4NO_ERROR;
}

M4OSA_ERR CB_CallRecMaxFileSizeCb(M4OSA_Context c, M4OSA_ERR result)
{
    DHVEVTELS_AppContext* f = app_of(c);
    if (M4OSA_ERR_IS_ERROR(result)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_CallRecMaxFileSizeCb errCode = 0x%x", result);
        return M4NO_ERROR;
    }
    // The recording reached its maximum file size: it stays until it is stopped.
    EVT_TRACE("APP EVTELS: KBTEVTELS_App_CB_CallRecMaxFileSizeCb Success");
    report_record_error(f, 0);
    return M4NO_ERROR;
}

M4OSA_ERR with_record(
    DHVEVTELS_AppContext* f, KBTEVTELS_CallBackFct fn, KBTEVTELS_CallBackContext** r)
{
    return KBTEVTELS_initCallback(r, f, fn);
}

M4OSA_ERR app_open(DHVEVTELS_AppContext* f, M4OSA_Int32 feature, const KBTEVTELS_OpenParams* p)
{
    KBTEVTELS_CallBackContext* r = nullptr;
    KBTEVTELS_OpenCallbacks callbacks{};
    M4OSA_ERR e;
    switch (feature) {
    case kCamera:
    case kAvatar:
    case kAVFile:
        f->txSwitching = 1;
        f->txOnItsWay = feature;
        if (feature == kAvatar) {
            // The picture of these parameters is lent to this open.
            M4OSA_free(f->stillImageBuffer);
            f->stillImageBuffer = f->queuedStillImageBuffer;
            f->queuedStillImageBuffer = nullptr;
        }
        e = with_record(f,
            feature == kCamera       ? CB_OpenCamera
                : feature == kAvatar ? CB_OpenAvatar
                                     : CB_OpenAVfile,
            &r);
        if (e == M4NO_ERROR)
            e = KBTEVTELS_open(f->engine, feature, p, r, &callbacks);
        if (!ok(e)) {
            EVT_TRACE("APP EVTELS: KBTEVTELS_open returned err = 0x%x ", e);
            f->txOnItsWay = kNone;
        }
        return e;
    case kRecord:
        f->rxSwitching = 1;
        e = with_record(f, CB_CallRecMaxFileSizeCb, &callbacks.maxSizeReached);
        if (e == M4NO_ERROR) {
            e = KBTEVTELS_open(f->engine, feature, p, nullptr, &callbacks);
            if (!ok(e))
                EVT_TRACE("APP EVTELS: KBTEVTELS_open returned err = 0x%x ", e);
            (void)CB_OpenFileRecord(f, e);
        }
        return e;
    default:
        EVT_TRACE("APP EVTELS: KBTEVTELS_AppOpen - Invalid feature. Returning M4ERR_PARAMETER");
        return M4ERR_PARAMETER;
    }
}

M4OSA_ERR app_start(DHVEVTELS_AppContext* f, M4OSA_Int32 feature)
{
    KBTEVTELS_CallBackContext* r = nullptr;
    M4OSA_ERR e;
    switch (feature) {
    case kCamera:
        if (f->videoGrabber) {
            // The camera's picture goes out again as the user left it (frozen or live).
            M4OSA_UInt8 frozen = 0;
            (void)DHVSWVTIL_internalIsOutGoingVideoFreezed(f->vtil, &frozen);
            (void)M4VG_VTsetFreezeOutgoingVideo(f->videoGrabber, frozen);
        }
        [[fallthrough]];
    case kAvatar:
    case kAVFile:
        f->txOnItsWay = feature;
        e = with_record(f,
            feature == kCamera       ? CB_StartCamera
                : feature == kAvatar ? CB_StartAvatar
                                     : CB_StartAVfile,
            &r);
        if (e == M4NO_ERROR)
            e = KBTEVTELS_start(f->engine, feature, r);
        if (!ok(e)) {
            EVT_TRACE("APP EVTELS: KBTEVTELS_start returned err = 0x%x ", e);
            f->txOnItsWay = kNone;
        }
        return e;
    case kRecord:
        e = KBTEVTELS_start(f->engine, feature, nullptr);
        if (!ok(e))
            EVT_TRACE("APP EVTELS: KBTEVTELS_start returned err = 0x%x ", e);
        (void)CB_StartFileRecord(f, e);
        return e;
    default:
        EVT_TRACE("APP EVTELS: KBTEVTELS_AppStart - Invalid feature. Returning M4ERR_PARAMETER");
        return M4ERR_PARAMETER;
    }
}

M4OSA_ERR app_stop(DHVEVTELS_AppContext* f, M4OSA_Int32 feature)
{
    KBTEVTELS_CallBackContext* r = nullptr;
    KBTEVTELS_CallBackFct fn;
    switch (feature) {
    case kCamera:
        // The outgoing picture holds still while the camera gives way to another feature.
        if (f->videoGrabber)
            (void)M4VG_VTsetFreezeOutgoingVideo(f->videoGrabber, 1);
        fn = CB_StopCamera;
        break;
    case kAvatar:
        fn = CB_StopAvatar;
        break;
    case kAVFile:
        fn = CB_StopAVfile;
        break;
    case kRecord:
        fn = CB_StopFileRecord;
        break;
    default:
        EVT_TRACE("APP EVTELS: KBTEVTELS_AppStop - Invalid feature. Returning M4ERR_PARAMETER");
        return M4ERR_PARAMETER;
    }
    if (feature == kRecord)
        f->rxSwitching = 1;
    else
        f->txSwitching = 1;
    M4OSA_ERR e = with_record(f, fn, &r);
    if (e == M4NO_ERROR)
        e = KBTEVTELS_stop(f->engine, feature, r);
    if (!ok(e))
        EVT_TRACE("APP EVTELS: KBTEVTELS_stop returned err = 0x%x ", e);
    return e;
}

M4OSA_ERR app_close(DHVEVTELS_AppContext* f, M4OSA_Int32 feature)
{
    KBTEVTELS_CallBackContext* r = nullptr;
    M4OSA_ERR e;
    switch (feature) {
    case kCamera:
    case kAvatar:
    case kAVFile:
        e = with_record(f,
            feature == kCamera       ? CB_CloseCamera
                : feature == kAvatar ? CB_CloseAvatar
                                     : CB_CloseAVfile,
            &r);
        if (e == M4NO_ERROR)
            e = KBTEVTELS_close(f->engine, feature, r);
        break;
    case kRecord:
        e = KBTEVTELS_close(f->engine, feature, nullptr);
        (void)CB_CloseFileRecord(f, e);
        break;
    default:
        EVT_TRACE("APP EVTELS: KBTEVTELS_AppClose - Invalid feature. Returning M4ERR_PARAMETER");
        return M4ERR_PARAMETER;
    }
    if (!ok(e))
        EVT_TRACE("APP EVTELS: KBTEVTELS_close returned err = 0x%x ", e);
    return e;
}

// ---- Switches ----------------------------------------------------------------------------

// Whether the engine has the feature started (its stop may be asked for).
bool started_in_engine(DHVEVTELS_AppContext* f, M4OSA_Int32 feature)
{
    return component_state(f, feature) == KBTEVTELS_kStarted;
}

M4OSA_ERR switch_tx(
    DHVEVTELS_AppContext* f, M4OSA_Int32 feature, const KBTEVTELS_OpenParams* p, bool on)
{
    DHVEVTELS_FeatureRecord& t = f->tx;
    EVT_TRACE("APP EVTELS: [KBTEVTELS_AppSwitchTxFeature] feature=0x%x, crn =0x%x, new=0x%x",
        feature, t.current, t.next);
    if (on) {
        const M4OSA_Int32 c = t.current;
        if (c == kCamera || c == kAvatar || c == kAVFile) {
            if (!started_in_engine(f, c)) {
                // The current feature's stop is under way: the new one follows it instead of
                // the one asked for before (asking the engine for a second stop would reset it).
                t.next = feature;
                f->txParams = *p;
                return M4NO_ERROR;
            }
            if (c == kCamera && feature == kCamera && !f->txSwitching) {
                // The camera is sent already.
                execute_slot(f, kSlotStartCamera, M4NO_ERROR);
                return M4NO_ERROR;
            }
            const M4OSA_Int32 remembered = t.next;
            t.next = feature;
            f->txParams = *p;
            const M4OSA_ERR e = app_stop(f, c);
            if (!ok(e))
                t.next = remembered;
            return e;
        }
        if (c != kNone)
            return M4ERR_PARAMETER;
        if (f->txSwitching && f->txOnItsWay != kNone) {
            // A feature is on its way: it is stopped once its start completes, and the one asked
            // for now follows it.
            f->stopNextFeature = f->txOnItsWay != feature;
            f->followNext = feature;
            t.next = feature;
            f->txParams = *p;
            return M4NO_ERROR;
        }
        if (feature == kNone)
            return M4NO_ERROR;
        f->txParams = *p;
        return app_open(f, feature, p);
    }
    EVT_TRACE("APP EVTELS: [KBTEVTELS_AppSwitchTxFeature] bSwitchOn FALSE");
    if (feature != t.current && feature != t.next) {
        const M4OSA_Int32 remembered = t.next;
        t.next = t.current != kCamera ? kCamera : kNone;
        const M4OSA_ERR e = app_stop(f, t.current);
        if (!ok(e))
            t.next = remembered;
        return e;
    }
    const M4OSA_Int32 remembered = t.next;
    const M4OSA_Int32 follow = feature != kCamera ? kCamera : kNone;
    if (feature == t.current && started_in_engine(f, feature)) {
        t.next = follow;
        const M4OSA_ERR e = app_stop(f, feature);
        if (ok(e))
            return e;
        EVT_TRACE("APP EVTELS: [KBTEVTELS_AppSwitchTxFeature] KBTEVTELS_AppStop failed 0x%x", e);
        t.next = remembered;
        return e;
    }
    // Not started yet: asking the engine would reset it. The feature still on its way is
    // stopped once its start completes.
    if (f->txSwitching && f->txOnItsWay == feature) {
        f->stopNextFeature = true;
        f->followNext = follow;
        EVT_TRACE("APP EVTELS: [KBTEVTELS_AppSwitchTxFeature] bstopNewFeature set to TRUE");
    }
    return M4NO_ERROR;
}

M4OSA_ERR switch_rx(
    DHVEVTELS_AppContext* f, M4OSA_Int32 feature, const KBTEVTELS_OpenParams* p, bool on)
{
    DHVEVTELS_FeatureRecord& r = f->rx;
    if (on) {
        if (r.current == kRecord) {
            if (!started_in_engine(f, kRecord)) {
                r.next = feature;
                f->rxParams = *p;
                return M4NO_ERROR;
            }
            const M4OSA_ERR e = app_stop(f, kRecord);
            if (ok(e)) {
                r.next = feature;
                f->rxParams = *p;
            }
            return e;
        }
        if (r.current != kNone)
            return M4ERR_PARAMETER;
        if (feature == kNone)
            return M4NO_ERROR;
        f->rxParams = *p;
        r.next = kNone;
        return app_open(f, feature, p);
    }
    if (feature == r.current && started_in_engine(f, feature)) {
        const M4OSA_ERR e = app_stop(f, feature);
        if (ok(e))
            r.next = kNone;
        return e;
    }
    if (feature == r.current)
        r.next = kNone; // its stop is under way already
    return M4NO_ERROR;
}

M4OSA_ERR stop_all_features(DHVEVTELS_AppContext* f, KBTVTELS_CallBackContext* record)
{
    store_slot(f, kSlotStopAll, record);
    f->stopAllInitiated = 1;
    KBTEVTELS_OpenParams p;
    KBTEVTELS_defaultOpenParams(&p);
    M4OSA_ERR e = switch_tx(f, kNone, &p, true);
    if (ok(e))
        e = switch_rx(f, kNone, &p, true);
    if (!ok(e))
        return e;
    if (f->tx.opened == 0 && f->rx.opened == 0 && !f->txSwitching) {
        execute_slot(f, kSlotStopAll, M4NO_ERROR);
        f->stopAllInitiated = 0;
    }
    return M4NO_ERROR;
}

// ---- The feature thread --------------------------------------------------------------------

// One pass; true while a switch or an unwinding is under way.
bool run_pass(DHVEVTELS_AppContext* f)
{
    Locked g(f);
    if (!f->engine)
        return false;
    const M4OSA_ERR e = KBTEVTELS_runLoop(f->engine);
    if (M4OSA_ERR_IS_ERROR(e)) {
        EVT_TRACE("APP EVTELS: KBTEVTELS_runLoop returned err = 0x%x", e);
        // A file error of the recording (the file components of the OS layer) is the
        // recording's feature error.
        const M4OSA_UInt32 component = (static_cast<M4OSA_UInt32>(e) >> 16) & 0x3FFF;
        if (f->rx.current == kRecord && (component == 0x61 || component == 0x62))
            report_record_error(f, e);
    }
    unwind_failed(f);
    return f->txSwitching || f->rxSwitching || f->txFailed != kNone;
}

// The engine's pending command FIFOs: while a switch or a stop is under way a tick carries out
// a few passes (every notice of the camera and the managers is there at once), so that a switch
// does not wait for ticks it may not get.
void serve_tick(DHVEVTELS_AppContext* f)
{
    for (int i = 0; i < 32 && run_pass(f); ++i) { }
}

// Whatever is still open when the engine goes (no stop of all features ran) is stopped and
// closed by the engine itself; the books and slots go with it.
void shut_engine(DHVEVTELS_AppContext* f)
{
    Locked g(f);
    f->txSwitching = f->rxSwitching = f->stopAllPending = 0;
    f->stopAllInitiated = 0;
    if (f->engine) {
        for (int i = 0; i < 200; ++i) {
            bool all_closed = true, none_started = true;
            for (M4OSA_Int32 feature : {kCamera, kAvatar, kAVFile, kRecord}) {
                const M4OSA_Int32 s = component_state(f, feature);
                all_closed = all_closed && s == KBTEVTELS_kClosed;
                none_started = none_started && s != KBTEVTELS_kStarted;
                if (s == KBTEVTELS_kStarted)
                    (void)KBTEVTELS_stop(f->engine, feature, nullptr);
                else if (s == KBTEVTELS_kOpened)
                    (void)KBTEVTELS_close(f->engine, feature, nullptr);
            }
            if (all_closed)
                break;
            (void)KBTEVTELS_runLoop(f->engine);
        }
        const M4OSA_ERR e = KBTEVTELS_cleanUp(&f->engine);
        if (e != M4NO_ERROR)
            EVT_TRACE("APP EVTELS: KBTEVTELS_cleanUp returning err = 0x%x", e);
        const M4OSA_ERR d = KBTEVTELS_dbg_cleanup();
        if (d != M4NO_ERROR)
            EVT_TRACE("APP EVTELS: KBTEVTELS_dbg_cleanup returning err = 0x%x", d);
    }
    for (int s = 0; s < kSlotCount; ++s)
        drop_slot(f, static_cast<Slot>(s));
    M4OSA_free(f->stillImageBuffer);
    M4OSA_free(f->queuedStillImageBuffer);
    f->stillImageBuffer = f->queuedStillImageBuffer = nullptr;
}

// The feature thread's whole life: waiting for its start, then serving its messages until the
// stop (17), or the kill (19) while it still waits.
M4OSA_ERR feature_thread(M4OSA_Void* param)
{
    auto* f = static_cast<DHVEVTELS_AppContext*>(param);
    EVT_TRACE("EVT thread started. ");
    for (bool waiting = true; waiting;) {
        DHVVTIL_ThreadMsg* m = nullptr;
        if (DHVVTIL_ThreadRcvMsg(f->queue, &m, 0, nullptr) != M4NO_ERROR || !m) {
            EVT_TRACE("KBTEVTELS_AppEVTELSThreadFn: pEvtThreadMsg IS NULL ");
            continue;
        }
        const M4OSA_UInt32 type = m->type;
        DHVVTIL_freeMsg(m);
        switch (type) {
        case KBTVTELS_EVT_THREAD_START_REQ:
            EVT_TRACE("E-VTAPP: Received KBTVTELS_EVT_THREAD_START_REQ");
            waiting = false;
            break;
        case DHVVTIL_MSG_EVT_KILL:
            EVT_TRACE("E-VTAPP: EVELS thread kill request");
            return M4ERR_STATE;
        case DHVVTIL_MSG_START_PREVIEW:
            break;
        default:
            EVT_TRACE("KBTEVTELS_AppEVTELSThreadFn: E-VTAPP: Default Case");
            break;
        }
    }
    while (f->running) {
        DHVVTIL_ThreadMsg* m = nullptr;
        if (DHVVTIL_ThreadRcvMsg(f->queue, &m, 0, nullptr) != M4NO_ERROR || !m)
            continue;
        switch (m->type) {
        case DHVVTIL_MSG_EVT_STOP:
            EVT_TRACE("E-VTAPP: KBTVTELS_EVT_THREAD_EXIT_REQ received by E-VT Thread");
            f->running = false;
            break;
        case DHVVTIL_MSG_EVT_TICK:
            f->tickAllowed = 1;
            serve_tick(f);
            break;
        case kMsgFeatureError: {
            Locked g(f);
            raise(f, DHVSWVTIL_EVT_FEATURE_ERROR, 0);
            f->errorReported = true;
            break;
        }
        case DHVVTIL_MSG_EVT_KILL:
            // A failed initialisation after the start: the context goes once the thread ends.
            EVT_TRACE("E-VTAPP: EVELS thread kill request");
            f->running = false;
            break;
        default:
            break;
        }
        DHVVTIL_freeMsg(m);
    }
    f->tickAllowed = 0;
    shut_engine(f);
    if (f->app)
        (void)KBTVTELS_AppEVTelSCleanUpCnf(f->app);
    EVT_TRACE("APP EVTELS: Returning from EVT Thread Function");
    return M4ERR_STATE;
}

// The open parameters of a request: the fixed defaults with the fields it names.
KBTEVTELS_OpenParams defaults()
{
    KBTEVTELS_OpenParams p;
    KBTEVTELS_defaultOpenParams(&p);
    return p;
}

// A transmit feature's: its kind (0 the camera, 1 a still picture, 2 a video file, which sends
// the microphone and is read as file type 0).
KBTEVTELS_OpenParams tx_params(M4OSA_Int32 feature)
{
    KBTEVTELS_OpenParams p = defaults();
    p.kind = feature == kCamera ? 0 : feature == kAvatar ? 1 : 2;
    if (feature == kAVFile) {
        p.audioMode = 8;
        p.videoFileType = 0;
    }
    return p;
}

// The recording's: it opens only in record mode 0.
KBTEVTELS_OpenParams record_params()
{
    KBTEVTELS_OpenParams p = defaults();
    p.recordMode = 0;
    return p;
}

// A request without a context: the caller's completion record goes.
M4OSA_ERR refuse(KBTVTELS_CallBackContext* record)
{
    (void)KBTVTELS_freeCallback(record);
    return M4ERR_PARAMETER;
}

// A request's switch (the recording's on the receive side, any other feature's on the transmit
// side), the context's lock held: the caller's record waits in its slot for the completion; a
// switch refused drops it, unless a completion has run it already.
M4OSA_ERR request_switch(DHVEVTELS_AppContext* f, Slot slot, KBTVTELS_CallBackContext* record,
    M4OSA_Int32 feature, const KBTEVTELS_OpenParams& p, bool on)
{
    store_slot(f, slot, record);
    const M4OSA_ERR e
        = feature == kRecord ? switch_rx(f, feature, &p, on) : switch_tx(f, feature, &p, on);
    if (ok(e))
        return M4NO_ERROR;
    if (record && f->slots[slot] == record)
        drop_slot(f, slot);
    return e;
}

// The stop request of a transmit feature: the camera follows it (nothing follows the camera).
M4OSA_ERR request_tx_stop(
    DHVEVTELS_AppContext* f, KBTVTELS_CallBackContext* record, Slot slot, M4OSA_Int32 feature)
{
    if (!f)
        return refuse(record);
    Locked g(f);
    return request_switch(f, slot, record, feature, tx_params(feature), false);
}

} // namespace

M4OSA_ERR DHVEVTELS_App_Create(DHVEVTELS_AppContext** out, DHVSWVTIL_Context* vtil)
{
    auto* f = new (std::nothrow) DHVEVTELS_AppContext{};
    if (!f)
        return M4ERR_ALLOC;
    f->vtil = vtil;
    f->tickAllowed = 0;
    f->tx = f->rx = {0, 0, kNone, kNone, kNone};
    f->txOnItsWay = f->txFailed = f->followNext = kNone;
    M4OSA_ERR e = M4OSA_CreateQueue(&f->queue, "EVT_ThreadMSGQueue");
    if (e != M4NO_ERROR) {
        delete f;
        return e;
    }
    e = M4OSA_semaphoreOpen(&f->switchSemaphore, 1);
    if (e == M4NO_ERROR) {
        EVT_TRACE("APP EVTELS: Creating eVTelS Thread");
        e = M4OSA_threadSyncOpen(&f->thread, feature_thread);
    }
    if (e == M4NO_ERROR) {
        M4OSA_UInt32 level = gVTILTaskDetails.featurePriority;
        M4OSA_UInt32 stack = DHVVTIL_stackSize(gVTILTaskDetails.featureStackSize);
        (void)M4OSA_threadSyncSetOption(f->thread, M4OSA_ThreadPriority, &level);
        (void)M4OSA_threadSyncSetOption(f->thread, M4OSA_ThreadStackSize, &stack);
        f->running = false;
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
    EVT_TRACE("APP EVTELS: Successfully created the eVTelS thread");
    *out = f;
    return M4NO_ERROR;
}

bool DHVEVTELS_App_endThreadBy(DHVEVTELS_AppContext* f, int64_t deadlineMs)
{
    return !f || DHVVTIL_endThreadBy(&f->thread, deadlineMs);
}

M4OSA_ERR DHVEVTELS_App_kill(DHVEVTELS_AppContext* f)
{
    if (!f)
        return M4NO_ERROR;
    if (f->thread) {
        (void)M4OSA_threadSyncStop(f->thread);
        (void)M4OSA_threadSyncClose(f->thread);
    }
    // The thread is gone: what it left of the engine ends here.
    shut_engine(f);
    (void)M4OSA_DestroyQueue(f->queue);
    (void)M4OSA_semaphoreClose(f->switchSemaphore);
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
    // The context goes once the thread has ended on the message.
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
    EVT_TRACE(
        "[DHVEVTELS_SetStopAllFeaturePending] pEVTelSApplInst->bStopAllFeaturePending = %d", flag);
    f->stopAllPending = flag;
}

// reach-kept: the call engine sets the flag and the feature chain takes it; tests ask for it
M4OSA_Bool DHVEVTELS_IsStopAllFeaturePending(DHVEVTELS_AppContext* f) { return f->stopAllPending; }

M4OSA_Bool DHVEVTELS_IsTxFeatureSwitching(DHVEVTELS_AppContext* f) { return f->txSwitching; }
M4OSA_Bool DHVEVTELS_IsRxFeatureSwitching(DHVEVTELS_AppContext* f) { return f->rxSwitching; }

M4OSA_ERR KBTEVTELS_AppInit(DHVEVTELS_AppContext* f, DHVEVTELS_AVInterfaces* out)
{
    std::memset(out, 0, sizeof *out);
    Locked g(f);
    f->tx = f->rx = {0, 0, kNone, kNone, kNone};
    f->stopNextFeature = false;
    f->stopAllInitiated = 0;
    f->errorReported = false;
    f->startSendImageReq = false;
    f->tickAllowed = 1;
    if (DHVSWVTIL_internalGetVGContext(f->vtil, &f->videoGrabber) != M4NO_ERROR
        || !f->videoGrabber) {
        EVT_TRACE("APP EVTELS: pVideoGrabberContext is NULL!!");
        return (M4OSA_ERR)0x80000005;
    }
    if (DHVSWVTIL_internalGetAGContext(f->vtil, &f->audioGrabber) != M4NO_ERROR
        || !f->audioGrabber) {
        EVT_TRACE("APP EVTELS: pAudioGrabberContext is NULL!!");
        return (M4OSA_ERR)0x80000005;
    }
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
            e = KBTEVTELS_setMicrophoneAudioGrabber(f->engine, f->audioGrabber, &microphone);
        M4OSA_Context vbridge = nullptr, abridge = nullptr, recorder = nullptr;
        if (e == M4NO_ERROR)
            e = KBTEVTELS_getAudioGrabber(f->engine, &abridge, &f->bridgeAG);
        if (e == M4NO_ERROR)
            e = KBTEVTELS_setCameraVideoGrabber(f->engine, f->videoGrabber, &camera);
        if (e == M4NO_ERROR)
            e = KBTEVTELS_getVideoGrabber(f->engine, &vbridge, &f->bridgeVG);
        if (e == M4NO_ERROR)
            e = KBTEVTELS_getFileRecordInterface(f->engine, &recorder, &f->recordTable);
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
        out->fileRecordContext = recorder;
        out->featureVideoGrabber = vbridge;
        out->featureAudioGrabber = abridge;
    }
    f->running = true;
    M4OSA_ERR e = DHVVTIL_post(f->queue, KBTVTELS_EVT_THREAD_START_REQ, nullptr,
        "E-VTMediaStartReq Message", "Sending messag to Evtels process failed.");
    if (e != M4NO_ERROR) {
        f->running = false;
        return e;
    }
    f->txSwitching = f->rxSwitching = f->stopAllPending = 0;
    f->txStartedReported = false;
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
    if (!f || !f->tickAllowed.compare_exchange_strong(one, 0))
        return;
    if (DHVVTIL_post(f->queue, DHVVTIL_MSG_EVT_TICK, nullptr, "eVTelSTimerExpiry Message",
            "Sending message to eVTelS process failed.")
        != M4NO_ERROR)
        f->tickAllowed = 1;
}

M4OSA_ERR KBTEVTELS_SetStartSendImageReq(DHVEVTELS_AppContext* f, M4OSA_Bool flag)
{
    if (!f) {
        EVT_TRACE("KBTEVTELS_SetStartSendImageReq: assertion, null context");
        return (M4OSA_ERR)0x80000004;
    }
    EVT_TRACE("KBTEVTELS_SetStartSendImageReq(%d).", flag);
    Locked g(f);
    f->startSendImageReq = flag;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_AppStartCamera(DHVEVTELS_AppContext* f, KBTVTELS_CallBackContext* record)
{
    if (!f)
        return refuse(record);
    EVT_TRACE("Enter: ---> KBTEVTELS_AppStartCamera pContext = %p", static_cast<void*>(f));
    Locked g(f);
    const M4OSA_ERR e
        = request_switch(f, kSlotStartCamera, record, kCamera, tx_params(kCamera), true);
    if (e != M4NO_ERROR)
        EVT_TRACE("Exit:< --- KBTEVTELS_AppStartCamera error = %x", e);
    return e;
}

// reach-kept: the transmit stop requests are the feature layer's own; the interface layer asks
// for the next feature instead
M4OSA_ERR KBTEVTELS_AppStopCamera(DHVEVTELS_AppContext* f, KBTVTELS_CallBackContext* record)
{
    return request_tx_stop(f, record, kSlotStopCamera, kCamera);
}

// Image types: 0 a planar YUV 4:2:0 QCIF buffer, 1 an RGB 565 QCIF buffer (stride 352), 2 a
// JPEG, 3 a PNG, 4 a WBMP file at the path. A buffer given is taken over.
M4OSA_ERR KBTEVTELS_AppStartSendImage(DHVEVTELS_AppContext* f, M4OSA_Void* data,
    KBTVTELS_CallBackContext* record, M4OSA_UInt32 imageType, const M4OSA_Char* path)
{
    auto* bytes = static_cast<M4OSA_UInt8*>(data);
    if (!f) {
        M4OSA_free(bytes);
        return refuse(record);
    }
    Locked g(f);
    KBTEVTELS_OpenParams p = tx_params(kAvatar);
    M4OSA_UInt8* picture = nullptr;
    switch (imageType) {
    case 0:
    case 1:
        if (!bytes)
            return refuse(record);
        p.avatarType = 4;
        if (imageType == 0) {
            picture = bytes; // the caller's buffer holds at least a QCIF picture
        } else {
            picture = static_cast<M4OSA_UInt8*>(
                M4OSA_malloc(38016, 0x3FFF, "APP EVTELS: Avatar YUV buffer"));
            if (picture) {
                M4VIFI_ImagePlane in = {176, 144, 0, 352, bytes};
                M4VIFI_ImagePlane planes[3] = {{176, 144, 0, 176, picture},
                    {88, 72, 0, 88, picture + 25344}, {88, 72, 0, 88, picture + 25344 + 6336}};
                (void)M4VIFI_RGB565LEtoYUV420(nullptr, &in, planes);
            }
            M4OSA_free(bytes);
            if (!picture) {
                (void)KBTVTELS_freeCallback(record);
                return M4ERR_ALLOC;
            }
        }
        p.avatarPlanes[0] = {176, 144, 0, 176, picture};
        p.avatarPlanes[1] = {88, 72, 0, 88, picture + 25344};
        p.avatarPlanes[2] = {88, 72, 0, 88, picture + 25344 + 6336};
        break;
    case 2:
    case 3:
    case 4:
        M4OSA_free(bytes);
        if (!path)
            return refuse(record);
        p.avatarType = imageType == 2 ? 0 : imageType == 3 ? 3 : 2;
        copy_path(f->stillImagePath, path);
        p.path = f->stillImagePath;
        EVT_TRACE("[VTIL]: avatar file path in EVIF= %s", f->stillImagePath);
        break;
    default:
        M4OSA_free(bytes);
        EVT_TRACE("[VTIL]: Unsupported avatar format");
        return refuse(record);
    }
    // The picture belongs to the transmit open parameters until the still image opens with it.
    M4OSA_UInt8* replaced = f->queuedStillImageBuffer;
    f->queuedStillImageBuffer = picture;
    const M4OSA_ERR e = request_switch(f, kSlotStartAvatar, record, kAvatar, p, true);
    if (e == M4NO_ERROR) {
        M4OSA_free(replaced);
        return M4NO_ERROR;
    }
    // Refused: the picture goes, the one queued before stays queued.
    if (f->queuedStillImageBuffer == picture) {
        f->queuedStillImageBuffer = replaced;
        M4OSA_free(picture);
    } else {
        M4OSA_free(replaced);
    }
    return e;
}

// reach-kept: the transmit stop requests are the feature layer's own; the interface layer asks
// for the next feature instead
M4OSA_ERR KBTEVTELS_AppStopSendImage(DHVEVTELS_AppContext* f, KBTVTELS_CallBackContext* record)
{
    return request_tx_stop(f, record, kSlotStopAvatar, kAvatar);
}

// The recording request: its file and its size limit (0: the recorder's own, 500000 bytes).
// Its two leading fields, the kind and the image type the bridge hands in, must both be 0.
M4OSA_ERR KBTEVTELS_AppStartVTCallRecord(
    DHVEVTELS_AppContext* f, DHVSWVTIL_FeatureRecord* request, M4OSA_Void* record)
{
    auto* completion = static_cast<KBTVTELS_CallBackContext*>(record);
    if (!f || !request || !request->path || request->kind != 0 || request->imageType != 0)
        return refuse(completion);
    Locked g(f);
    f->errorReported = false;
    copy_path(f->recordPath, request->path);
    {
        M4OSA_Char folder[kPathSize];
        std::memcpy(folder, f->recordPath, sizeof folder);
        if (M4OSA_Char* slash = std::strrchr(folder, '/'))
            *slash = '\0';
        EVT_TRACE("EVTELS APP: [KBTEVTELS_AppStartVTCallRecord]: file Path = %s", folder);
    }
    KBTEVTELS_OpenParams p = record_params();
    p.path = f->recordPath;
    p.recordValue = request->value ? request->value : 500000;
    return request_switch(f, kSlotStartRecord, completion, kRecord, p, true);
}

M4OSA_ERR KBTEVTELS_AppStopVTCallRecord(DHVEVTELS_AppContext* f, M4OSA_Void* record)
{
    auto* completion = static_cast<KBTVTELS_CallBackContext*>(record);
    if (!f)
        return refuse(completion);
    Locked g(f);
    f->errorReported = false;
    return request_switch(f, kSlotStopRecord, completion, kRecord, record_params(), false);
}

M4OSA_ERR KBTEVTELS_AppStartSendVideoFile(
    DHVEVTELS_AppContext* f, DHVSWVTIL_FeatureRecord* info, M4OSA_Void* record)
{
    auto* completion = static_cast<KBTVTELS_CallBackContext*>(record);
    if (!f || !info)
        return refuse(completion);
    Locked g(f);
    // The file-streaming information's first field is the path (the record's data field when
    // the interface layer hands the record over as it came).
    copy_path(f->videoFilePath, info->path);
    KBTEVTELS_OpenParams p = tx_params(kAVFile);
    p.path = f->videoFilePath;
    return request_switch(f, kSlotStartAVFile, completion, kAVFile, p, true);
}

// reach-kept: the transmit stop requests are the feature layer's own; the interface layer asks
// for the next feature instead
M4OSA_ERR KBTEVTELS_AppStopSendVideoFile(DHVEVTELS_AppContext* f, M4OSA_Void* record)
{
    return request_tx_stop(
        f, static_cast<KBTVTELS_CallBackContext*>(record), kSlotStopAVFile, kAVFile);
}

M4OSA_ERR KBTEVTELS_AppStopAllFeatures(DHVEVTELS_AppContext* f, KBTVTELS_CallBackContext* record)
{
    if (!f)
        return refuse(record);
    Locked g(f);
    return stop_all_features(f, record);
}

M4OSA_ERR KBTEVTELS_App_blockSwitchFeature(DHVEVTELS_AppContext* f)
{
    EVT_TRACE("[APP EVTELS]: KBTEVTELS_App_blockSwitchFeature ");
    M4OSA_ERR e = M4OSA_semaphoreWait(f->switchSemaphore, M4OSA_WAIT_FOREVER);
    if (e != M4NO_ERROR)
        EVT_TRACE("[APP EVTELS] M4OSA_semaphoreWait() failed with err(0x%08x)", e);
    return e;
}

M4OSA_ERR KBTEVTELS_App_unblockSwitchFeature(DHVEVTELS_AppContext* f)
{
    M4OSA_ERR e = M4OSA_semaphorePost(f->switchSemaphore);
    if (e != M4NO_ERROR)
        EVT_TRACE("[APP EVTELS] M4OSA_semaphorePost() failed with err(0x%08x)", e);
    return e;
}

M4OSA_Bool KBTEVTELS_App_isStopAllIntitiated(DHVEVTELS_AppContext* f)
{
    return f ? f->stopAllInitiated.load() : 0;
}
