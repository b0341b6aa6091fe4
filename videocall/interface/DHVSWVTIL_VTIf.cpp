// The call-engine application layer and the worker threads of the call engine. The
// application layer builds the engine's user and call parameters, creates the data channel's
// network context, registers grabbers and presenters with the engine, turns the interface
// layer's requests into engine calls and the engine's completions into Java events. The
// protocol thread (20 ms ticks) runs the engine's protocol side, the media thread (67 ms ticks,
// at most two waiting) its video side; both are loops over their message queues.
#include <cstring>
#include <vector>

#include "DHVSWVTIL_internal.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_T2.h"
#include "KBTVTELS_dumps.h"
#include "M4OSA_Clock.h"
#include "M4OSA_FileCommon.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"
#include "M4OSA_Timer.h"
#include "M4OSA_Trace.h"
#include "M4VT_Glue.h"
#include "zjx/base/clock.h"

// A macro rather than a function, so that __LINE__ and __FILE__ name the place of the call. It
// needs at least one argument, the format string.
#define APP_TRACE(...) M4OSA_TRACE_traceFunction(__LINE__, __FILE__, 0x0200, 1, __VA_ARGS__)

// The one application context of the process, set by DHVVTELS_App_Create and cleared by
// DHVVTELS_App_kill or a failed creation. Functions that take no context, and the two user-input
// senders that ignore theirs, work on this one, so they must cope with null before creation and
// after the end.
KBTVTELS_AppContext* gKBTVTELS_AppContext = nullptr;
// Counts the expiries of the media timer, including those that post no media tick. It is atomic
// because the timer callback changes it outside the threads that may read it.
std::atomic<M4OSA_UInt32> gTestTimerCalls{0};
// DHVVTELS_App_SetTraceLevel only stores these levels. KBTVTELS_AppInit hands them to the trace
// module, so a level set after that call has no effect until the next initialisation.
M4OSA_UInt32 gVTelSTraceLevel = 0, gCallControlTraceLevel = 0, gStack3g324mTraceLevel = 0;
// Only the value 1 counts as on, as dump_groups compares with 1. The transmit and receive switches
// are set in pairs by DHVVTELS_App_EnableDataDumps, audio and video together.
M4OSA_UInt8 gDumpNWVTData = 0, gDumpAudTx = 0, gDumpVidTX = 0, gDumpAudRx = 0, gDumpVidRx = 0;

namespace {

constexpr M4OSA_CoreID kAppCore = 0x0200;
constexpr M4OSA_UInt32 kTextMax = 256;

// A text copied into a 256-byte block (cut to 256 characters), or the default.
M4OSA_Char* copy_text(const M4OSA_Char* text, const char* fallback, const char* label)
{
    // The extra byte holds the terminator: a text of 300 characters is cut to 256 and fills all
    // 257 bytes. The caller owns the block, and null means the allocation failed.
    auto* b = static_cast<M4OSA_Char*>(M4OSA_malloc(kTextMax + 1, kAppCore, label));
    if (!b)
        return nullptr;
    // Only a null text gets the default; an empty one is copied as it is. The source must be
    // null-terminated, because its length is measured before it is cut.
    const char* src = text ? text : fallback;
    size_t n = std::strlen(src);
    if (n > kTextMax)
        n = kTextMax;
    std::memcpy(b, src, n);
    b[n] = '\0';
    return b;
}

// The pointers are cleared after the release, since both a failed KBTVTELS_AppInit and
// KBTVTELS_AppCleanUp come through here and must not free a block a second time.
void free_texts(KBTVTELS_AppContext* a)
{
    M4OSA_free(a->objectIdText);
    M4OSA_free(a->productNumber);
    M4OSA_free(a->version);
    a->objectIdText = a->productNumber = a->version = nullptr;
}

// The dump groups of the switches that are on.
std::vector<M4OSA_UInt32> dump_groups()
{
    std::vector<M4OSA_UInt32> g;
    if (gDumpNWVTData == 1)
        g.push_back(16 | 32);
    if (gDumpAudRx == 1)
        g.push_back(256);
    if (gDumpAudTx == 1)
        g.push_back(1);
    if (gDumpVidRx == 1)
        g.push_back(512);
    if (gDumpVidTX == 1)
        g.push_back(2);
    return g;
}

KBTVTELS_AppContext* app_of(M4OSA_Context c) { return static_cast<KBTVTELS_AppContext*>(c); }

// The single way from this layer to the interface layer's events. Without an application context,
// or before it is tied to an interface context, the event is dropped silently.
void raise(KBTVTELS_AppContext* a, M4OSA_UInt32 event, M4OSA_Void* param, M4OSA_UInt32 status)
{
    if (a && a->vtil)
        DHVSWVTIL_raise(a->vtil, event, param, status);
}

} // namespace

// ---- Engine hooks ------------------------------------------------------------------------

double VTelSApp_systemClock(M4OSA_Context)
{
    M4OSA_Int32 t = 0;
    (void)M4OSA_clockGetTime(&t, 1000);
    // The detour through the unsigned type keeps the time rising when the signed 32-bit value
    // turns negative: a reading of -2147483648 becomes 2147483648.0 instead of jumping far back.
    return static_cast<double>(static_cast<M4OSA_UInt32>(t));
}

double VTelSApp_audioClock(M4OSA_Context app) { return VTelSApp_systemClock(app); }

// Returns at once, so the engine never blocks a worker thread through this hook; the pace comes
// from the two thread timers.
void VTelSApp_sleepFunction(M4OSA_Context, M4OSA_UInt32) { }

// ---- Engine callbacks ------------------------------------------------------------------
// Each runs with the application context the engine was given; without one it does nothing.

M4OSA_ERR KBTVTELS_App_CB_beginVidDecodeUpdate(M4OSA_Context c, M4OSA_UInt32)
{
    if (KBTVTELS_AppContext* a = app_of(c))
        (void)KBTVTELS_completeVidDecodeUpdate(a->engine);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_CB_recvTerminalType(M4OSA_Context c, M4OSA_UInt32 value)
{
    raise(app_of(c), DHVSWVTIL_EVT_TERMINAL_TYPE, nullptr, value);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_CB_PreStart(M4OSA_Context c, M4OSA_UInt32 result)
{
    raise(app_of(c), DHVSWVTIL_EVT_PRESTART_DONE, nullptr, result);
    return M4NO_ERROR;
}

// The test terminal's call start: traced only.
M4OSA_ERR KBTVTELS_App_CB_Start_T2(M4OSA_Context, M4OSA_ERR result)
{
    if (result == M4NO_ERROR)
        APP_TRACE("CallStart Sucess");
    else
        APP_TRACE("CallStart Failed with err = 0x%x", result);
    return M4NO_ERROR;
}

// Completion of the engine's call start, which KBTVTELS_AppCallStart registers. Java gets the
// result as the status of the event, whether the start succeeded or not.
M4OSA_ERR KBTVTELS_App_CB_Start(M4OSA_Context c, M4OSA_UInt32 result)
{
    KBTVTELS_AppContext* a = app_of(c);
    if (!a)
        return M4NO_ERROR;
    // In loopback test mode the test terminal has done its part once the call is up: from now
    // on the engine's stream comes back to the engine itself.
    if (a->testEngine) {
        (void)KBTVTELS_App_setNwLoopbackMode(a->network, 1);
        (void)KBTVTELS_T2_callHangUp(
            static_cast<KBTVTELS_T2_Context*>(a->testEngine), a->sessionId);
    }
    raise(a, DHVSWVTIL_EVT_CALL_STARTED, nullptr, result);
    a->callStarted = 1;
    return M4NO_ERROR;
}

// A failed change is only traced and handed back to the engine as the return value. On success the
// event carries a pointer to the mode kept in the call parameters.
M4OSA_ERR KBTVTELS_App_CB_SetTxMediaMode(M4OSA_Context c, M4OSA_UInt32 result)
{
    KBTVTELS_AppContext* a = app_of(c);
    if (result != 0) {
        APP_TRACE("VTelS: SetTxMediaMode errCode = 0x%x", result);
        return result;
    }
    if (a)
        raise(a, DHVSWVTIL_EVT_TX_MEDIA_MODE, &a->callParams.txMediaMode, result);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_CB_SetRxMediaMode(M4OSA_Context c, M4OSA_UInt32 result)
{
    if (KBTVTELS_AppContext* a = app_of(c))
        raise(a, DHVSWVTIL_EVT_RX_MEDIA_MODE, &a->callParams.rxMediaMode, result);
    return M4NO_ERROR;
}

// Both indications reach Java with call control's indication code as their status.
M4OSA_ERR KBTVTELS_App_CB_UserInput(M4OSA_Context c, M4OSA_UInt32 result)
{
    raise(app_of(c), DHVSWVTIL_EVT_USER_INPUT, nullptr, result);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_CB_VendorId(M4OSA_Context c, M4OSA_UInt32 result)
{
    raise(app_of(c), DHVSWVTIL_EVT_VENDOR_ID, nullptr, result);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_CB_FirstFrameRcvd(M4OSA_Context c, M4OSA_UInt32)
{
    raise(app_of(c), DHVSWVTIL_EVT_FIRST_REMOTE_FRAME, nullptr, 0);
    return M4NO_ERROR;
}

// Receives the full set of open channels, one bit each, and works out the change against the last
// set. From 1 to 65 the change is 64 and channel 64 is reported open; from 1 to 0 the change is 1,
// which is no longer in the mask, so channel 1 is reported closed.
M4OSA_ERR KBTVTELS_App_CB_LCOpen(M4OSA_Context c, M4OSA_UInt32 mask)
{
    KBTVTELS_AppContext* a = app_of(c);
    if (!a)
        return M4NO_ERROR;
    M4OSA_UInt32 changed = mask ^ a->channelMask;
    // Stored before the filter below, so the mask stays true even when no event is raised. The
    // transmit video rendezvous and DHVSWVTIL_App_isAudioRenderStarted read it.
    a->channelMask = mask;
    if (changed & mask) {
        // An opening is reported for one channel at a time. A step from 1 to 5 changes bit 4 and
        // is reported; a step from 0 to 5 changes both bits and ends here without an event.
        if (changed != 1 && changed != 4 && changed != 16 && changed != 64)
            return M4NO_ERROR; // several channels at once
        if (changed == 1) {
            // The state is looked up for the trace alone; the opening is reported whatever it is.
            M4OSA_UInt32 state = 0;
            (void)VTIL_GetCallState(a->vtil, &state);
            if (state != 3)
                APP_TRACE("LCOPEN CB: Audio Rx: Warning current OemSys state is (%d)",
                    static_cast<int>(state));
        }
        // The event parameter points to a local variable, so it is valid only while the raise call
        // runs.
        raise(a, DHVSWVTIL_EVT_CHANNEL_OPENED, &changed, 0);
        return M4NO_ERROR;
    }
    // A closed channel also moves the call state on to 4, unless it is 0 or 4 already. Reading and
    // setting the state are one step inside the critical section, so that a change made by another
    // thread under the same lock is not overwritten.
    raise(a, DHVSWVTIL_EVT_CHANNEL_CLOSED, &changed, 0);
    (void)DHVSWVTIL_enterCriticalSection(a->vtil);
    M4OSA_UInt32 state = 0;
    (void)VTIL_GetCallState(a->vtil, &state);
    if (state != 0 && state != 4)
        (void)VTIL_SetCallState(a->vtil, 4);
    (void)DHVSWVTIL_exitCriticalSection(a->vtil);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_CB_StartCamera(M4OSA_Context c, M4OSA_UInt32 result)
{
    raise(app_of(c), DHVSWVTIL_EVT_CAMERA_START_DONE, nullptr, result);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_CB_CaptureLocalFrame(M4OSA_Context c, M4OSA_UInt32 result)
{
    raise(app_of(c), DHVSWVTIL_EVT_LOCAL_FRAME_CAPTURED, nullptr, result);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_CB_CaptureRemoteFrame(M4OSA_Context c, M4OSA_UInt32 result)
{
    raise(app_of(c), DHVSWVTIL_EVT_REMOTE_FRAME_CAPTURED, nullptr, result);
    return M4NO_ERROR;
}

namespace {

// ---- Worker threads --------------------------------------------------------------------

void proto_timer(M4OSA_Void* data)
{
    auto* a = static_cast<KBTVTELS_AppContext*>(data);
    // The stop handling empties protoTimer before it stops the timer, so an expiry that still
    // comes through in that gap posts nothing.
    if (!a->protoTimer.load())
        return;
    // At most two ticks wait, as for the media thread: a protocol thread that falls behind
    // must not find its queue full of ticks and lose the requests posted between them.
    M4OSA_UInt32 pending = a->protoTicksPending.load();
    // The slot is reserved before the message is posted. A failed exchange reloads the count and
    // tests it again: with one tick waiting the count goes to 2 and a tick is posted, and the next
    // expiry returns until the protocol thread has taken one.
    do {
        if (pending >= 2)
            return;
    } while (!a->protoTicksPending.compare_exchange_weak(pending, pending + 1));
    if (DHVVTIL_post(a->protoQueue, DHVVTIL_MSG_PROTO_TICK, nullptr, "ProtoTimerExpiry Message",
            "Sending message(KBTVTELS_appProtoTimerCBFn) to proto process failed.")
        != M4NO_ERROR)
        --a->protoTicksPending;
}

// Runs at each expiry of the media timer and serves two parties: the feature engine directly, here
// in the timer's context, and the media thread through a queued tick.
void media_timer(M4OSA_Void* data)
{
    auto* a = static_cast<KBTVTELS_AppContext*>(data);
    ++gTestTimerCalls;
    // Called before the tick limit is looked at, so the feature engine gets its time even when the
    // media thread lags behind or has ended.
    KBTEVTELS_AppEVTelSTimerCBFn(a->featureContext);
    M4OSA_UInt32 pending = a->mediaTicksPending.load();
    // With two ticks waiting the loop is not entered and this expiry is dropped for the media
    // thread. The media thread sets the count to 2 when it ends and so uses the same test to shut
    // the posting off.
    while (pending < 2) {
        if (a->mediaTicksPending.compare_exchange_weak(pending, pending + 1)) {
            if (DHVVTIL_post(a->mediaQueue, DHVVTIL_MSG_MEDIA_TICK, nullptr,
                    "MediaTimerExpiry Message", "Sending message to media process failed.")
                != M4NO_ERROR)
                --a->mediaTicksPending;
            break;
        }
    }
}

// Body of the protocol thread, in two phases. It first waits until KBTVTELS_AppInit posts the
// start request, or until a kill message ends it unused. Then it handles ticks and requests one
// after another, so that engine calls made here cannot overlap each other.
M4OSA_ERR KBTVTELS_appProtoThreadFn(M4OSA_Void* param)
{
    auto* a = static_cast<KBTVTELS_AppContext*>(param);
    M4OSA_Context timer = nullptr;
    if (M4OSA_createTimer(&timer, "ProtoThreadTimer", proto_timer, a) != M4NO_ERROR) {
        APP_TRACE("VT-App: KBTVTELS_appProtoThreadFn(), Unable to create a timer");
        return M4ERR_STATE;
    }
    // Published before the wait so that proto_timer lets its ticks through and DHVVTELS_App_kill
    // can find the timer. The timer itself is started only after the start request.
    a->protoTimer = timer;
    // Waiting phase.
    for (;;) {
        DHVVTIL_ThreadMsg* m = nullptr;
        if (DHVVTIL_ThreadRcvMsg(a->protoQueue, &m, 0, nullptr) != M4NO_ERROR || !m)
            continue;
        // The type is copied because the message is released before it is tested.
        const M4OSA_UInt32 type = m->type;
        DHVVTIL_freeMsg(m);
        // KBTVTELS_AppInit posts this request only after it has set the engine pointer, which the
        // loop below tests. A request arriving earlier would make the thread fall straight
        // through.
        if (type == KBTVTELS_VTPROTO_THREAD_START_REQ)
            break;
        if (type == DHVVTIL_MSG_PROTO_KILL) {
            APP_TRACE("VTAPP: Proto thread kill request");
            // Emptied before the timer is destroyed, so that DHVVTELS_App_kill does not destroy
            // the same timer again.
            a->protoTimer = nullptr;
            (void)M4OSA_destroyTimer(timer);
            return M4ERR_STATE;
        }
        // Any other message taken during the wait is freed and lost, so requests count only once
        // the start request has been handled.
        APP_TRACE("pProtoThreadStartMsg : Default Message");
    }
    if (M4OSA_startTimer(timer, 20) != M4NO_ERROR)
        APP_TRACE("VT-App: ProtoThreadFn(), Unable to start the proto timer");
    // Left only through the exit confirmation below or when there is no engine. A failed or empty
    // receive just tries again.
    while (a->engine && !a->protoExit) {
        DHVVTIL_ThreadMsg* m = nullptr;
        if (DHVVTIL_ThreadRcvMsg(a->protoQueue, &m, 0, nullptr) != M4NO_ERROR || !m)
            continue;
        switch (m->type) {
        case DHVVTIL_MSG_PROTO_TICK: {
            // Ticks from post_tick are not counted when they are posted, so the count may be 0
            // here. Taking one off then would wrap it round to its largest value, and proto_timer,
            // finding it above 2, would post no further tick.
            if (m->payload == nullptr && a->protoTicksPending.load() > 0)
                --a->protoTicksPending;
            ++a->protoTicks;
            M4OSA_ERR e = KBTVTELS_protocolRunLoop(a->engine);
            // Tests the error class instead of comparing with M4NO_ERROR, so that warnings and
            // pending results are not traced as failures at each tick.
            if (M4OSA_ERR_IS_ERROR(e))
                APP_TRACE("KBTVTELS_protocolRunLoop Failed with err = 0x%x", e);
            // The test terminal's tick follows the engine's while the two are joined.
            if (a->testEngine && a->testCallPending.exchange(0)) {
                (void)KBTVTELS_App_setNwLoopbackMode(a->network, 0);
                // The request flag was taken with an exchange, so the test terminal's call is
                // started once for each engine start. The link was put in mode 0 just before,
                // which joins the two ends, and the completion given here only traces.
                KBTVTELS_CallBackContext* t2Start = nullptr;
                (void)KBTVTELS_initCallback(&t2Start, a, KBTVTELS_App_CB_Start_T2);
                const M4OSA_ERR t2e
                    = KBTVTELS_T2_callStart(static_cast<KBTVTELS_T2_Context*>(a->testEngine),
                        a->network, &a->callParams, t2Start);
                if (M4OSA_ERR_IS_ERROR(t2e))
                    APP_TRACE("T2 Call start failed with err = 0x%x", t2e);
                else
                    APP_TRACE("T2 Call start success ");
            }
            // Preset to 1 so that a failing query counts as not joined. Mode 0 means the ends are
            // joined; KBTVTELS_App_CB_Start sets 1 once the call is up, and from then on the test
            // terminal gets no more ticks.
            M4OSA_UInt8 mode = 1;
            if (a->testEngine && KBTVTELS_App_getNwLoopbackMode(a->network, &mode) == M4NO_ERROR
                && mode == 0)
                (void)KBTVTELS_T2_protocolRunLoop(static_cast<KBTVTELS_T2_Context*>(a->testEngine));
            break;
        }
        case DHVVTIL_MSG_UII: {
            auto* r = static_cast<DHVSWVTIL_uiiSendRecord*>(m->payload);
            // Packs three fields into one word: country code in the low byte, extension in the
            // next, manufacturer code in the upper half. Country 0xB5, extension 1 and
            // manufacturer 0x0102 give 0x010201B5.
            M4OSA_UInt32 t35 = r->t35CountryCode | (r->t35Extension << 8)
                | (static_cast<M4OSA_UInt32>(r->manufacturerCode) << 16);
            M4OSA_ERR e = KBTVTELS_sendUserInput(
                a->engine, r->text, r->length, r->kind, r->objectId, r->objectIdLength, t35);
            if (e == M4NO_ERROR)
                APP_TRACE("VTELS APP: KBTVTELS_sendUserInput() Success");
            else
                APP_TRACE("VTELS APP: KBTVTELS_sendUserInput() Failed 0x%x", e);
            // The record owns these two blocks, and freeing the message releases only the record
            // itself, so they have to go first.
            M4OSA_free(r->text);
            M4OSA_free(r->objectId);
            break;
        }
        // Posted by KBTVTELS_AppHangUpCall, so that the hang-up runs between two ticks and not in
        // the middle of one.
        case DHVVTIL_MSG_HANG_UP: {
            M4OSA_ERR e = KBTVTELS_AppStopVTCall(a, 0);
            if (e != M4NO_ERROR)
                APP_TRACE("VTELS APP: hang-up of the call failed 0x%x", e);
            break;
        }
        case DHVVTIL_MSG_TSTO: {
            // The payload is a single heap byte, released with the message after the switch.
            M4OSA_ERR e = KBTVTELS_sendTSTO(a->engine, *static_cast<M4OSA_UInt8*>(m->payload));
            if (e == M4NO_ERROR)
                APP_TRACE("VTELS APP: KBTVTELS_sendTSTO() Success");
            else
                APP_TRACE("VTELS APP: KBTVTELS_sendTSTO() Failed 0x%x", e);
            break;
        }
        // First link of the shutdown chain. This stops the protocol ticks and asks the media
        // thread to stop; that thread confirms, the confirmation stops the feature engine's
        // thread, and KBTVTELS_AppEVTelSCleanUpCnf then posts the exit confirmation that ends this
        // loop. The queue goes on being served meanwhile, only without timer ticks.
        case DHVVTIL_MSG_PROTO_STOP: {
            // The exchange makes one side the owner of the timer: either this case or
            // DHVVTELS_App_kill gets the handle and destroys it, and the other finds null.
            M4OSA_Context t = a->protoTimer.exchange(nullptr);
            (void)DHVVTIL_post(a->mediaQueue, DHVVTIL_MSG_MEDIA_STOP, nullptr,
                "VT-Media stop req Message", "Sending messag to Protocol process failed.");
            if (t) {
                (void)M4OSA_stopTimer(t);
                (void)M4OSA_destroyTimer(t);
            }
            break;
        }
        case DHVVTIL_MSG_MEDIA_STOP_CNF:
            (void)DHVEVTELS_App_StopEVThread(a->featureContext);
            break;
        // One half of the meeting that starts transmit video; KBTVTELS_AppstartMedia with channel
        // 64 is the other. Whoever comes first only sets the flag, and whoever finds it set does
        // the start. This side also requires bit 64 in the channel mask.
        case DHVVTIL_MSG_TX_VIDEO_RENDEZVOUS: {
            bool start = false;
            (void)DHVSWVTIL_enterCriticalSection(a->vtil);
            if (!a->txVideoRendezvous)
                a->txVideoRendezvous = 1;
            else
                start = (a->channelMask & 64) != 0;
            (void)DHVSWVTIL_exitCriticalSection(a->vtil);
            // The decision is made under the lock but the engine is called after leaving it, so
            // the lock is not held during the engine's work.
            if (start) {
                M4OSA_ERR e = KBTVTELS_startTxMedia(a->engine, 64);
                APP_TRACE(e == M4NO_ERROR ? "VTELS APP: KBTVTELS_startTxMedia() Success for Video"
                                          : "VTELS APP: KBTVTELS_startTxMedia() Failed for Video");
            }
            break;
        }
        // Last message of the shutdown chain. Engine, network and parameters are released here, on
        // the thread that ran the protocol, so no tick can be in progress.
        case DHVVTIL_MSG_EVT_EXIT_CNF: {
            // Copied first because the application context may be gone once the interface layer
            // has been told about the end.
            DHVSWVTIL_Context* vtil = a->vtil;
            (void)KBTVTELS_AppCleanUp(a);
            a->protoExit = 1;
            // Freed here since this case returns and does not reach the common release after the
            // switch.
            DHVVTIL_freeMsg(m);
            m = nullptr;
            APP_TRACE("VTELS APP: Rerurning from Protocol thread Fn");
            // Event 10 last: Java may clean the library up as soon as it arrives.
            (void)DHVSWVTIL_App_cleanup(vtil);
            return M4ERR_STATE;
        }
        default:
            break;
        }
        DHVVTIL_freeMsg(m);
    }
    return M4ERR_STATE;
}

// Body of the media thread, with the same two phases as the protocol thread: a wait for the start
// or kill message, then one run of the engine's video side for each tick.
M4OSA_ERR KBTVTELS_appMediaThreadFn(M4OSA_Void* param)
{
    auto* a = static_cast<KBTVTELS_AppContext*>(param);
    APP_TRACE("Media thread started. ");
    if (M4OSA_createTimer(&a->mediaTimer, "MediaThreadTimer", media_timer, a) != M4NO_ERROR) {
        APP_TRACE("[VTIf] MediaThreadFn(), Unable to create a timer!!");
        // A missing timer does not end the thread. It still answers start, stop and kill messages,
        // so the shutdown chain is not broken, but it gets no ticks. The handle is null so that
        // the later tests skip it.
        a->mediaTimer = nullptr;
    }
    for (;;) {
        DHVVTIL_ThreadMsg* m = nullptr;
        if (DHVVTIL_ThreadRcvMsg(a->mediaQueue, &m, 0, nullptr) != M4NO_ERROR || !m)
            continue;
        const M4OSA_UInt32 type = m->type;
        DHVVTIL_freeMsg(m);
        if (type == KBTVTELS_VTMEDIA_THREAD_START_REQ)
            break;
        if (type == DHVVTIL_MSG_MEDIA_KILL) {
            APP_TRACE("VTAPP: Media thread kill request");
            if (a->mediaTimer)
                (void)M4OSA_destroyTimer(a->mediaTimer);
            a->mediaTimer = nullptr;
            return M4ERR_STATE;
        }
        APP_TRACE("KBTVTELS_appMediaThreadFn: Received Default Message");
    }
    // Has to precede the timer start: reset afterwards, the count could lose a tick that is
    // already in the queue.
    a->mediaTicksPending = 0;
    if (a->mediaTimer && M4OSA_startTimer(a->mediaTimer, 67) != M4NO_ERROR)
        APP_TRACE("VT-App: MediaThreadFn(), Unable to start the media timer");
    while (a->engine && !a->mediaStop) {
        DHVVTIL_ThreadMsg* m = nullptr;
        if (DHVVTIL_ThreadRcvMsg(a->mediaQueue, &m, 0, nullptr) != M4NO_ERROR || !m)
            continue;
        if (m->type == DHVVTIL_MSG_MEDIA_TICK) {
            // The slot is given back before the engine runs, so a new tick can queue up during a
            // long run and the video side catches up by at most two.
            --a->mediaTicksPending;
            ++a->mediaTicks;
            M4OSA_ERR e = KBTVTelS_mediaRunLoop(a->engine);
            if (M4OSA_ERR_IS_ERROR(e))
                APP_TRACE("KBTVTelS_mediaRunLoop Failed with err = 0x%x", e);
        } else if (m->type == DHVVTIL_MSG_MEDIA_STOP) {
            // Ends the loop after this message has been freed. Messages still behind it stay in
            // the queue until destroy_queue releases them.
            a->mediaStop = 1;
        } else if (m->type == 10 || m->type == 11) {
            APP_TRACE("VTAPP: media message %u", m->type);
        }
        DHVVTIL_freeMsg(m);
    }
    // The timer keeps ticking the feature engine; media ticks are no longer posted.
    a->mediaTicksPending = 2;
    (void)DHVVTIL_post(a->protoQueue, DHVVTIL_MSG_MEDIA_STOP_CNF, nullptr,
        "VT-Media stop CNF Message", "Sending messag to Protocol process failed.");
    APP_TRACE("VTAPP: Returning from MediaThread Function");
    return M4ERR_STATE;
}

// Opens a thread without starting it, so that priority and stack size are in place before it runs.
// The results of the two option calls are ignored: a refused option does not stop the creation.
M4OSA_ERR open_thread(
    M4OSA_Context* thread, M4OSA_ThreadDoIt fn, M4OSA_UInt32 level, M4OSA_UInt32 stack)
{
    M4OSA_ERR e = M4OSA_threadSyncOpen(thread, fn);
    if (e != M4NO_ERROR)
        return e;
    // Options are passed by address.
    (void)M4OSA_threadSyncSetOption(*thread, M4OSA_ThreadPriority, &level);
    // The requested size passes through DHVVTIL_stackSize first, and the option call then gets the
    // address of the adjusted value.
    stack = DHVVTIL_stackSize(stack);
    (void)M4OSA_threadSyncSetOption(*thread, M4OSA_ThreadStackSize, &stack);
    return M4NO_ERROR;
}

// Frees the messages a queue still holds, then the queue.
void destroy_queue(M4OSA_Context queue)
{
    if (!queue)
        return;
    M4OSA_Void* m = nullptr;
    while (M4OSA_TakeMessagefromQueue(queue, &m) == M4NO_ERROR)
        DHVVTIL_freeMsg(static_cast<DHVVTIL_ThreadMsg*>(m));
    (void)M4OSA_DestroyQueue(queue);
}

void stop_and_close(M4OSA_Context thread)
{
    if (!thread)
        return;
    (void)M4OSA_threadSyncStop(thread);
    (void)M4OSA_threadSyncClose(thread);
}

} // namespace

// Waits for a thread's own end until an absolute deadline and closes it only if it ended. On false
// the handle is kept, so the caller can try again; on true it is null and a later
// DHVVTELS_App_kill passes over it.
bool DHVVTIL_endThreadBy(M4OSA_Context* thread, int64_t deadlineMs)
{
    if (!*thread)
        return true;
    const int64_t left = deadlineMs - zjx::now_ms();
    // Once the deadline has passed the wait is 0. With 200 ms left, the value passed on is what
    // zjx::real_wait_ms makes of 200.
    const int wait = left > 0 ? zjx::real_wait_ms(left) : 0;
    if (M4OSA_threadSyncWaitEnd(*thread, wait) != M4NO_ERROR)
        return false;
    stop_and_close(*thread);
    *thread = nullptr;
    return true;
}

// ---- Messages ----------------------------------------------------------------------------

M4OSA_ERR DHVVTIL_SendMsgToThread(M4OSA_Context queue, DHVVTIL_ThreadMsg* message)
{
    return M4OSA_SendMessagetoQueue(queue, message);
}

// Takes the next message from the queue. The caller owns it and must release it with
// DHVVTIL_freeMsg. The unnamed parameter has no effect, and the optional word is set to 0.
M4OSA_ERR DHVVTIL_ThreadRcvMsg(
    M4OSA_Context queue, DHVVTIL_ThreadMsg** message, M4OSA_UInt32, M4OSA_UInt32* word)
{
    if (!message)
        return M4ERR_PARAMETER;
    if (word)
        *word = 0;
    // Starts as null, so that a receive that fails without writing anything leaves the caller with
    // null, which both thread loops test for.
    M4OSA_Void* m = nullptr;
    M4OSA_ERR e = M4OSA_RcvMessagefromQueue(queue, &m);
    *message = static_cast<DHVVTIL_ThreadMsg*>(m);
    return e;
}

// Takes over the payload in every outcome: on success it travels with the message, on failure it
// is freed here. A caller must not touch or free it after the call. The payload must be a single
// heap block or null.
M4OSA_ERR DHVVTIL_post(M4OSA_Context queue, M4OSA_UInt32 type, M4OSA_Void* payload,
    const char* label, const char* failure)
{
    auto* m
        = static_cast<DHVVTIL_ThreadMsg*>(M4OSA_malloc(sizeof(DHVVTIL_ThreadMsg), kAppCore, label));
    if (!m) {
        APP_TRACE("%s: Alloc Error", failure);
        M4OSA_free(payload);
        return M4ERR_ALLOC;
    }
    m->type = type;
    m->payload = payload;
    M4OSA_ERR e = DHVVTIL_SendMsgToThread(queue, m);
    if (e != M4NO_ERROR) {
        APP_TRACE("%s", failure);
        // The queue did not take the message, so it is released here together with its payload.
        DHVVTIL_freeMsg(m);
    }
    return e;
}

// Releases the payload block and the message, one level deep. A payload that owns further blocks,
// such as the user-input record, needs those freed beforehand.
void DHVVTIL_freeMsg(DHVVTIL_ThreadMsg* message)
{
    if (!message)
        return;
    M4OSA_free(message->payload);
    M4OSA_free(message);
}

// ---- Creation and end of the call-engine side --------------------------------------------

M4OSA_ERR DHVVTELS_App_Create(KBTVTELS_AppContext** out, DHVSWVTIL_Context* vtil)
{
    auto* a = new (std::nothrow) KBTVTELS_AppContext{};
    if (!a)
        return M4ERR_ALLOC;
    gKBTVTELS_AppContext = a;
    a->vtil = vtil;
    M4OSA_ERR e = M4OSA_CreateQueue(&a->protoQueue, "VT_ProtoThreadMSGQueue");
    if (e == M4NO_ERROR)
        e = M4OSA_CreateQueue(&a->mediaQueue, "VT_MediaThreadMSGQueue");
    if (e == M4NO_ERROR) {
        APP_TRACE("VTELS APP: Creating threads VTelS");
        e = open_thread(&a->protoThread, KBTVTELS_appProtoThreadFn, gVTILTaskDetails.protoPriority,
            gVTILTaskDetails.protoStackSize);
        if (e == M4NO_ERROR)
            e = open_thread(&a->mediaThread, KBTVTELS_appMediaThreadFn,
                gVTILTaskDetails.mediaPriority, gVTILTaskDetails.mediaStackSize);
        // Remembers how far the start got, because a running thread needs a kill message to leave
        // its wait while one that was only opened can simply be closed.
        bool protoStarted = false;
        if (e == M4NO_ERROR)
            protoStarted = (e = M4OSA_threadSyncStart(a->protoThread, a)) == M4NO_ERROR;
        if (e == M4NO_ERROR)
            e = M4OSA_threadSyncStart(a->mediaThread, a);
        if (e == M4NO_ERROR) {
            APP_TRACE("VTELS APP: Successfully created the threads ");
        } else {
            if (protoStarted) {
                (void)DHVVTIL_post(a->protoQueue, DHVVTIL_MSG_PROTO_KILL, nullptr,
                    "VT-Proto kill req Message", "Sending messag to Protocol process failed.");
                stop_and_close(a->protoThread);
            } else if (a->protoThread) {
                (void)M4OSA_threadSyncClose(a->protoThread);
            }
            // Starting the media thread is the last step, so in this branch it never ran and needs
            // no kill message.
            if (a->mediaThread)
                (void)M4OSA_threadSyncClose(a->mediaThread);
        }
    }
    if (e != M4NO_ERROR) {
        // The threads are closed by now. The queues come after them because a running thread would
        // still be reading from its queue.
        destroy_queue(a->protoQueue);
        destroy_queue(a->mediaQueue);
        gKBTVTELS_AppContext = nullptr;
        delete a;
        return e;
    }
    *out = a;
    return M4NO_ERROR;
}

// Final release of everything DHVVTELS_App_Create made. Threads go first, then the timers whose
// callbacks post, then the queues they post to, and last the context all of them use. Another
// order would leave a callback or a thread with a freed object.
M4OSA_ERR DHVVTELS_App_kill(KBTVTELS_AppContext* a)
{
    if (!a)
        return M4NO_ERROR;
    stop_and_close(a->protoThread);
    stop_and_close(a->mediaThread);
    if (M4OSA_Context t = a->protoTimer.exchange(nullptr)) {
        (void)M4OSA_stopTimer(t);
        (void)M4OSA_destroyTimer(t);
    }
    if (a->mediaTimer) {
        (void)M4OSA_stopTimer(a->mediaTimer);
        (void)M4OSA_destroyTimer(a->mediaTimer);
        a->mediaTimer = nullptr;
    }
    destroy_queue(a->protoQueue);
    destroy_queue(a->mediaQueue);
    // Cleared only if it still points to this context, so that a newer one is not lost.
    if (gKBTVTELS_AppContext == a)
        gKBTVTELS_AppContext = nullptr;
    delete a;
    return M4NO_ERROR;
}

// Both threads are looked at even when the first has not ended, because the results are taken
// before they are combined. Whichever thread has ended is closed at once, so a later call waits
// only for the rest.
bool DHVVTELS_App_endThreadsBy(KBTVTELS_AppContext* a, int64_t deadlineMs)
{
    if (!a)
        return true;
    // The protocol thread ends last in the chain; the media thread's end is then only looked at.
    const bool proto = DHVVTIL_endThreadBy(&a->protoThread, deadlineMs);
    const bool media = DHVVTIL_endThreadBy(&a->mediaThread, deadlineMs);
    return proto && media;
}

// For a context that was created but not initialised. The context is deleted even if a kill
// message could not be posted; the first of the two errors is what the caller gets.
M4OSA_ERR DHVVTELS_App_Destroy(KBTVTELS_AppContext* a)
{
    if (!a)
        return M4NO_ERROR;
    // Both threads are still waiting for their start; the kill messages end them.
    M4OSA_ERR e
        = DHVVTIL_post(a->protoQueue, DHVVTIL_MSG_PROTO_KILL, nullptr, "VT-Proto kill req Message",
            "Sending messag(pKillProtoThrdReqMsg) to Protocol process failed.");
    M4OSA_ERR f
        = DHVVTIL_post(a->mediaQueue, DHVVTIL_MSG_MEDIA_KILL, nullptr, "VT-Media kill req Message",
            "Sending messag(pKillMediaThrdReqMsg) to Media process failed.");
    (void)DHVVTELS_App_kill(a);
    return e != M4NO_ERROR ? e : f;
}

M4OSA_ERR DHVVTELS_App_SetTraceLevel(
    M4OSA_UInt32 vtels, M4OSA_UInt32 callControl, M4OSA_UInt32 stack)
{
    gVTelSTraceLevel = vtels;
    gCallControlTraceLevel = callControl;
    gStack3g324mTraceLevel = stack;
    return M4NO_ERROR;
}

M4OSA_ERR DHVVTELS_App_EnableDataDumps(M4OSA_UInt8 network, M4OSA_UInt8 tx, M4OSA_UInt8 rx)
{
    gDumpNWVTData = network;
    gDumpAudTx = gDumpVidTX = tx;
    gDumpAudRx = gDumpVidRx = rx;
    return M4NO_ERROR;
}

// Releases what KBTVTELS_AppInit built, while threads, queues and the context itself stay for
// DHVVTELS_App_kill. With no engine it does nothing, so a second call is harmless.
M4OSA_ERR KBTVTELS_AppCleanUp(KBTVTELS_AppContext* a)
{
    APP_TRACE("VTELS APP: KBTVTELS_AppCleanUp() ------>");
    M4OSA_ERR e = M4NO_ERROR;
    if (a->engine) {
        a->preStartCalled = 0;
        e = KBTVTELS_cleanUp(a->engine);
        // This result leaves the engine and everything below in place. Any other error still goes
        // through the whole release and is returned at the end.
        if (e == M4ERR_STATE)
            return e;
        // The engine goes before the preprocessor, the network context and the user parameters,
        // because it was handed pointers to all of them.
        a->engine = nullptr;
        if (a->testEngine)
            (void)KBTVTELS_T2_cleanUp(static_cast<KBTVTELS_T2_Context*>(a->testEngine));
        a->testEngine = nullptr;
        (void)KBTVTELS_dbg_cleanup();
        (void)M4VPP_cleanUpVideoPreprocessing(a->preProcessor);
        a->preProcessor = nullptr;
        (void)M4VP_VTfreeOutputPlane(a->videoPresenter);
        (void)KBTVTELS_App_networkClose(a->network);
        a->network = nullptr;
        M4OSA_free(a->userParams);
        a->userParams = nullptr;
        free_texts(a);
    }
    APP_TRACE("VTELS APP:KBTVTELS_AppCleanUp()return with M4NO_ERROR <--");
    return e;
}

// ---- Application layer -------------------------------------------------------------------

M4OSA_ERR KBTVTELS_AppInit(KBTVTELS_AppContext* a, const DHVEVTELS_AVInterfaces* av,
    const MKBTVTELS_vendorId_params* vendor, M4OSA_UInt8 loopback)
{
    if (!a || !av)
        return M4ERR_PARAMETER;
    a->engine = nullptr;
    a->testEngine = nullptr;
    a->testCallPending = 0;
    a->preProcessor = a->videoPresenter = a->audioPresenter = nullptr;
    a->videoGrabber = a->audioGrabber = nullptr;
    a->callStarted = a->stopDone = 0;
    KBTVTELS_SetPreStartFnCalled(0);
    a->loopback = loopback;
    std::memset(&a->callParams, 0, sizeof a->callParams);
    a->userParams = static_cast<KBTVTELS_userParams*>(
        M4OSA_malloc(sizeof(KBTVTELS_userParams), kAppCore, "KBTVTELS_userParams*"));
    if (!a->userParams) {
        APP_TRACE("VTELS APP: Could not allocate memory for Userparams");
        return M4ERR_ALLOC;
    }
    std::memset(a->userParams, 0, sizeof *a->userParams);
    a->channelMask = 0;
    // Common way out for failures. It releases what this function allocated but neither the engine
    // nor the trace module, so steps that come after those were set up must clean them up before
    // calling it.
    auto fail = [&](M4OSA_ERR e) {
        (void)M4VPP_cleanUpVideoPreprocessing(a->preProcessor);
        a->preProcessor = nullptr;
        (void)M4VP_VTfreeOutputPlane(a->videoPresenter);
        if (a->network)
            (void)KBTVTELS_App_networkClose(a->network);
        a->network = nullptr;
        M4OSA_free(a->userParams);
        a->userParams = nullptr;
        free_texts(a);
        return e;
    };
    if (!av->audioGrabberInterface) {
        APP_TRACE("VTELS APP: pEVTelSAVInterfaces->pAGInterface is NULL");
        // All four device checks come before any pointer is taken over, so a missing device leaves
        // no grabber set in the context.
        return fail(0x80000004);
    }
    if (!av->audioGrabber) {
        APP_TRACE("VTELS APP: pEVTelSAVInterfaces->pAudioGrabberContext is NULL");
        return fail(0x80000004);
    }
    if (!av->videoGrabberInterface) {
        APP_TRACE("VTELS APP: pEVTelSAVInterfaces->pVGInterface is NULL");
        return fail(0x80000004);
    }
    if (!av->videoGrabber) {
        APP_TRACE("VTELS APP: pEVTelSAVInterfaces->pVideoGrabberContext is NULL");
        return fail(0x80000004);
    }
    a->audioGrabber = av->audioGrabber;
    a->videoGrabber = av->videoGrabber;
    // The engine gets the addresses of these tables, so they are static and outlive this function.
    static M4AP_Interface apTable;
    static M4VP_Interface vpTable;
    (void)M4AP_VTgetInterface(&apTable);
    (void)M4VP_VTgetInterface(&vpTable);
    if (DHVSWVTIL_internalGetAPContext(a->vtil, &a->audioPresenter) != M4NO_ERROR) {
        APP_TRACE("VTELS APP: OemSys_GetAudioPresenterContext failed");
        return fail(0x80000004);
    }
    // The presenter is set up below for pictures of 176 by 144 in RGB565. That format takes 2
    // bytes a pixel, which gives the row length of 352 bytes.
    if (DHVSWVTIL_internalGetVPContext(a->vtil, &a->videoPresenter) != M4NO_ERROR) {
        APP_TRACE("VTELS APP: OemSys_GetVideoPresenterContext failed");
        return fail(0x80000004);
    }
    (void)M4VP_VTsetOutputFilter(a->videoPresenter, M4VIFI_YUV420toRGB565, nullptr);
    (void)M4VP_VTsetVideoInfo(a->videoPresenter, 176, 144, 2, 352);
    (void)M4VP_VTprepareOutputPlane(a->videoPresenter, nullptr, nullptr); // checked at draw
    M4OSA_ERR e = M4VPP_initVideoPreprocessing(&a->preProcessor);
    if (e != M4NO_ERROR) {
        APP_TRACE("VTELS APP: Video presenter init failed");
        return fail(e);
    }
    e = KBTVTELS_App_networkInit(&a->network, loopback);
    if (e != M4NO_ERROR)
        return fail(e);
    (void)KBTVTELS_App_nwSetAppContext(a->network, a);
    e = KBTVTELS_dbg_init();
    // M4ERR_STATE from the trace module is tolerated and the start goes on; any other error ends
    // it.
    if (e != M4NO_ERROR && e != M4ERR_STATE) {
        APP_TRACE("VTELSIL: KBTVTELS_dbg_init() failed");
        return fail(e);
    }
    (void)KBTVTELS_dbg_setTraceLevel(1, 255, 0);
    (void)KBTVTELS_dbg_setTraceLevel(1, 1 | 2, gVTelSTraceLevel);
    (void)KBTVTELS_dbg_setTraceLevel(1, 4 | 8, gCallControlTraceLevel);
    (void)KBTVTELS_dbg_setTraceLevel(1, 16, gVTelSTraceLevel);
    // A stack level beyond 3 sets the stack adapter's modules and leaves the stack's own log
    // off (the trace module refuses it after setting them); that result is not needed here.
    (void)KBTVTELS_dbg_setTraceLevel(1, 32, gStack3g324mTraceLevel);
    (void)KBTVTELS_AppCreateDumpFileNames();
    // Files are opened before their dump is switched on, and KBTVTELS_App_CB_Stop undoes it the
    // other way round, so data is not directed at a closed file.
    for (M4OSA_UInt32 groups : dump_groups()) {
        (void)KBTVTELS_AppOpenDumpFiles(groups);
        (void)KBTVTELS_AppEnableDataDumps(groups);
    }

    // User parameters.
    KBTVTELS_userParams& u = *a->userParams;
    u.configName = "/system/etc/3g324mconfig.val";
    u.systemClock = VTelSApp_systemClock;
    // Audio gets the same clock function as the system clock, so both kinds of time stamp share
    // one time base.
    u.audioClock = VTelSApp_systemClock;
    u.sleep = VTelSApp_sleepFunction;
    u.networkContext = a->network;
    u.appContext = a;
    // Only kinds 0 (object identifier) and 1 (T.35 codes) exist here. A null vendor is allowed and
    // means kind 0 with the built-in texts.
    if (vendor && vendor->kind > 1) {
        APP_TRACE("VTELS APP: Invalid Vendor Identification Type returning M4ERR_PARAMETER");
        (void)KBTVTELS_dbg_cleanup();
        return fail(M4ERR_PARAMETER);
    }
    u.vendorIdKind = vendor ? vendor->kind : 0;
    if (vendor && vendor->kind == 1) {
        u.t35CountryCode = vendor->t35CountryCode;
        u.t35Extension = vendor->t35Extension;
        u.manufacturerCode = vendor->manufacturerCode;
    } else {
        a->objectIdText
            = copy_text(vendor ? vendor->objectId : nullptr, "DHV Software", "Vendor ID OEM Name");
        // The caller's length may be shorter than its text: "ABCDEF" with length 4 becomes "ABCD".
        // A length beyond the text but below 256 writes a zero behind the existing terminator,
        // still inside the block, and changes nothing.
        if (vendor && vendor->objectId && a->objectIdText && vendor->objectIdLength < kTextMax)
            a->objectIdText[vendor->objectIdLength] = '\0';
    }
    a->productNumber = copy_text(
        vendor ? vendor->productNumber : nullptr, "VLX-T350A", "Vendor ID ProductNumber");
    a->version = copy_text(
        vendor ? vendor->productVersion : nullptr, "RK4_1.3.0", "Vendor ID ProdcutVersion");
    // The object identifier is needed for kind 0 only; with kind 1 its pointer stays null and that
    // is no error.
    if ((u.vendorIdKind == 0 && !a->objectIdText) || !a->productNumber || !a->version) {
        (void)KBTVTELS_dbg_cleanup();
        return fail(M4ERR_ALLOC);
    }
    if (a->objectIdText) {
        u.objectId = a->objectIdText;
        // Measured on the copy and not taken from the caller, so the length matches the text after
        // both cuts.
        u.objectIdLength = static_cast<M4OSA_UInt32>(std::strlen(a->objectIdText));
    }
    u.productNumber = a->productNumber;
    u.version = a->version;
    // Until KBTVTELS_init succeeds the two callback records belong to this function and are freed
    // on each failure path. Afterwards the engine owns them.
    if (KBTVTELS_initCallback(&u.userInputCb, a, KBTVTELS_App_CB_UserInput) != M4NO_ERROR) {
        APP_TRACE("VTELS APP: KBTVTELS_initCallback() failed");
        (void)KBTVTELS_dbg_cleanup();
        return fail(M4ERR_ALLOC);
    }
    if (KBTVTELS_initCallback(&u.vendorIdCb, a, KBTVTELS_App_CB_VendorId) != M4NO_ERROR) {
        APP_TRACE("VTELS APP: KBTVTELS_initCallback() failed for Vendor Id");
        (void)KBTVTELS_freeCallback(u.userInputCb);
        (void)KBTVTELS_dbg_cleanup();
        return fail(M4ERR_ALLOC);
    }
    static const KBTVTELS_Vtels_CBTbl table = {KBTVTELS_App_CB_beginVidDecodeUpdate,
        KBTVTELS_App_CB_recvTerminalType, KBTVTELS_App_CB_PreStart, KBTVTELS_App_CB_Start,
        KBTVTELS_App_CB_Stop, KBTVTELS_App_CB_SetTxMediaMode, KBTVTELS_App_CB_SetRxMediaMode};
    KBTVTELS_CtrlContext* engine = nullptr;
    e = KBTVTELS_init(&engine, &u, &table);
    a->engine = engine;
    if (e != M4NO_ERROR) {
        APP_TRACE("VTELS APP: KBTVTELS_init() failed");
        (void)KBTVTELS_freeCallback(u.userInputCb);
        (void)KBTVTELS_freeCallback(u.vendorIdCb);
        (void)KBTVTELS_dbg_cleanup();
        return fail(e);
    }
    if (M4OSA_ERR_IS_ERROR(KBTVTELS_setAudioDelay(a->engine, 0)))
        APP_TRACE("VTELS APP: Set Audio Delay failed");
    // The setter calls are the initialisers of this array, so all seven run in the order written,
    // even if an early one fails. The loop afterwards only looks for the first failure, reports it
    // and takes the engine down.
    struct Step {
        M4OSA_ERR result;
        const char* failure;
    } steps[] = {
        {KBTVTELS_setAudioGrabber(a->engine, av->featureAudioGrabber,
             const_cast<M4OSA_Void*>(av->audioGrabberInterface)),
            "VTELS APP: Set Audio Grabber failed"},
        {KBTVTELS_setAudioPresenter(a->engine, a->audioPresenter, &apTable),
            "VTELS APP: Set Audio presenter failed"},
        {KBTVTELS_setVideoGrabber(a->engine, av->featureVideoGrabber,
             const_cast<M4OSA_Void*>(av->videoGrabberInterface)),
            "VTELS APP: Set Video Grabber failed"},
        {KBTVTELS_setVideoPresenter(a->engine, a->videoPresenter, &vpTable),
            "VTELS APP: Set Video presenter failed"},
        {KBTVTELS_setVideoPreProcessor(a->engine, a->preProcessor),
            "VTELS APP: Set Video Pre processor failed"},
        {KBTVTELS_configure(a->engine, &u), "VTELS APP: KBTVTELS_configure() failed"},
        {KBTVTELS_setFileRecordInterface(a->engine, av->fileRecordInterface, av->fileRecordContext),
            "VTELS APP: KBTVTELS_setFileRecordInterface() failed"},
    };
    for (const Step& s : steps) {
        if (s.result != M4NO_ERROR) {
            APP_TRACE("%s", s.failure);
            (void)KBTVTELS_cleanUp(a->engine); // frees the two callback records too
            a->engine = nullptr;
            (void)KBTVTELS_dbg_cleanup();
            return fail(s.result);
        }
    }
    if (loopback) {
        // The test terminal gets the engine's user parameters; it builds its stack from its own
        // configuration whatever they name.
        KBTVTELS_userParams t2Params = u;
        // Changed on a copy, so the engine's own parameters keep their configuration name.
        t2Params.configName = "/system/etc/3g324mConfig_T2.val";
        KBTVTELS_T2_Context* t2 = nullptr;
        e = KBTVTELS_T2_init(&t2, &t2Params);
        if (e != M4NO_ERROR) {
            APP_TRACE("VTELS APP: KBTVTELS_T2_init() failed");
            (void)KBTVTELS_cleanUp(a->engine);
            a->engine = nullptr;
            (void)KBTVTELS_dbg_cleanup();
            return fail(e);
        }
        a->testEngine = t2;
    }
    // The values are given by position, so their order must follow the structure's fields. They
    // are the defaults that KBTVTELS_AppCallPreStart overwrites with the caller's preferences.
    a->callParams = KBTVTELS_callParams{
        3, 1, 17, 0, 0, 40000, 75, 1, 12200, 17, 0, 40000, 1, 12200, 0, 0, 0, 0};
    a->sessionId = 0;
    (void)DHVVTIL_post(a->protoQueue, KBTVTELS_VTPROTO_THREAD_START_REQ, nullptr,
        "VTProtoStartReq Message", "Sending messag to Protocol process failed.");
    // The start requests come last because both threads use the engine as soon as they receive
    // them. Posted earlier, they would find no engine and leave their loops.
    e = DHVVTIL_post(a->mediaQueue, KBTVTELS_VTMEDIA_THREAD_START_REQ, nullptr,
        "VTMediaStartReq Message", "Sending messag to media process failed.");
    a->txVideoRendezvous = 0;
    a->delayedAudioCapture = 0;
    return e;
}

// Stores the feature engine's context, which media_timer and KBTVTELS_App_CB_Stop pass on. The
// context is not owned here: DHVVTELS_App_kill does not release it.
M4OSA_ERR KBTVTELS_AppSetEVTelSAppContext(KBTVTELS_AppContext* a, DHVEVTELS_AppContext* f)
{
    if (!a)
        return M4ERR_PARAMETER;
    a->featureContext = f;
    return M4NO_ERROR;
}

// Copies the preferences into the call parameters, which KBTVTELS_AppCallStart later gives to the
// engine, and then runs the engine's pre-start. Needs an initialised engine.
M4OSA_ERR KBTVTELS_AppCallPreStart(KBTVTELS_AppContext* a, const DHVSWVTIL_CallPrefs* p)
{
    if (!a || !p)
        return M4ERR_PARAMETER;
    KBTVTELS_callParams& c = a->callParams;
    // An unknown coding format leaves the earlier value in place instead of failing. A transmit
    // video format of 5, for example, keeps the codec set by KBTVTELS_AppInit. The other three
    // codec fields are treated the same way.
    if (p->txVideoCodingFormat == 0 || p->txVideoCodingFormat == 1)
        c.txVideoCodec = static_cast<M4OSA_UInt32>(p->txVideoCodingFormat);
    c.txVideoBitRate = static_cast<M4OSA_UInt32>(p->txVideoBitRate);
    c.txVideoFrameRate = static_cast<M4OSA_UInt32>(p->txVideoFrameRate);
    if (p->txAudioCodingFormat == 1 || p->txAudioCodingFormat == 2)
        c.txAudioCodec = static_cast<M4OSA_UInt32>(p->txAudioCodingFormat);
    c.txAudioBitRate = static_cast<M4OSA_UInt32>(p->txAudioBitRate);
    if (p->rxVideoCodingFormat <= 1)
        c.rxVideoCodec = p->rxVideoCodingFormat;
    c.rxVideoBitRate = p->rxVideoBitRate;
    if (p->rxAudioCodingFormat == 1 || p->rxAudioCodingFormat == 2)
        c.rxAudioCodec = p->rxAudioCodingFormat;
    c.rxAudioBitRate = p->rxAudioBitRate;
    c.intraFrameInterval = static_cast<M4OSA_UInt16>(p->intraFrameInterval);
    c.intraFrameQp = static_cast<M4OSA_UInt16>(p->intraFrameQp);
    c.deblockingFilter = p->deblockingFilter;
    c.dtx = p->dtx;
    (void)KBTVTELS_setIFrameInterval(a->engine, p->intraFrameInterval);
    (void)KBTVTELS_setIFrameQPValue(a->engine, p->intraFrameQp);
    KBTVTELS_CallBackContext* preStart = nullptr;
    KBTVTELS_CallBackContext* stop = nullptr;
    M4OSA_ERR e = KBTVTELS_initCallback(&preStart, a, KBTVTELS_App_CB_PreStart);
    if (e != M4NO_ERROR)
        return e;
    e = KBTVTELS_initCallback(&stop, a, KBTVTELS_App_CB_Stop);
    if (e != M4NO_ERROR) {
        (void)KBTVTELS_freeCallback(preStart);
        return e;
    }
    // From here the engine holds both callback records if it accepts the request, at once or as
    // pending. Only an outright refusal gives them back to be freed below.
    e = KBTVTELS_callPreStart(a->engine, preStart, stop, nullptr);
    if (a->testEngine)
        (void)KBTVTELS_T2_callPreStart(
            static_cast<KBTVTELS_T2_Context*>(a->testEngine), nullptr, nullptr);
    if (e == M4NO_ERROR) {
        APP_TRACE("VTELS APP: KBTVTELS_callPreStart() Success");
        a->preStartCalled = 1;
    } else if (e == KBTVTELS_IO_PENDING) {
        a->preStartCalled = 1;
        APP_TRACE("VTELS APP: KBTVTELS_callPreStart() pending");
    } else {
        (void)KBTVTELS_freeCallback(preStart);
        (void)KBTVTELS_freeCallback(stop);
        APP_TRACE("VTELS APP: KBTVTELS_callPreStart() Failed with err = 0x%x", e);
    }
    return e;
}

M4OSA_ERR KBTVTELS_AppStartVTCall(KBTVTELS_AppContext* a, M4OSA_UInt8 clientId)
{
    if (!a)
        return M4ERR_PARAMETER;
    // Opens the way for the next stop: KBTVTELS_AppStopVTCall ignores requests while this flag is
    // set.
    a->stopDone = 0;
    // The data device, or in loopback test mode the in-memory link to the test terminal.
    (void)KBTVTELS_App_networkConnect(a->network,
        a->loopback ? KBTVTELS_NETWORK_LOCAL_LOOPBACK : KBTVTELS_NETWORK_DEVICE, &clientId);
    (void)KBTVTELS_App_networkWaitforconnect(a->network, 0);
    M4OSA_UInt32 state = 0;
    (void)VTIL_GetCallState(a->vtil, &state);
    if (state != 3)
        APP_TRACE("VTelS: PRESTART error!! Call ended already!!");
    const M4OSA_ERR e = KBTVTELS_AppCallStart(a);
    if (M4OSA_ERR_IS_ERROR(e))
        APP_TRACE("KBTVTELS_AppCallStart Failed with err = %x", e);
    return e;
}

M4OSA_ERR KBTVTELS_AppCallStart(KBTVTELS_AppContext* a)
{
    if (!a)
        return M4ERR_PARAMETER;
    KBTVTELS_CallBackContext *start = nullptr, *channels = nullptr, *first = nullptr;
    M4OSA_ERR e = KBTVTELS_initCallback(&start, a, KBTVTELS_App_CB_Start);
    if (e == M4NO_ERROR)
        e = KBTVTELS_initCallback(&channels, a, KBTVTELS_App_CB_LCOpen);
    if (e == M4NO_ERROR)
        e = KBTVTELS_initCallback(&first, a, KBTVTELS_App_CB_FirstFrameRcvd);
    // The record for the first frame is not freed here, because its creation is the last step and
    // a failure means that either it or an earlier one was not made.
    if (e != M4NO_ERROR) {
        (void)KBTVTELS_freeCallback(start);
        (void)KBTVTELS_freeCallback(channels);
        return e;
    }
    e = KBTVTELS_callStart(a->engine, a->network, &a->callParams, start, channels, first);
    // Only a true error returns the three records to this function; a pending start keeps them
    // with the engine.
    if (M4OSA_ERR_IS_ERROR(e)) {
        (void)KBTVTELS_freeCallback(start);
        (void)KBTVTELS_freeCallback(channels);
        (void)KBTVTELS_freeCallback(first);
        APP_TRACE("VTELS APP: KBTVTELS_callStart() Failed");
    } else {
        APP_TRACE("VTELS APP: KBTVTELS_callStart() Success");
        // In loopback test mode the test terminal answers through the joined link; the
        // protocol thread, which alone drives it, starts its call at its next tick.
        if (a->testEngine)
            a->testCallPending = 1;
    }
    return e;
}

// Makes the stop a one-time action. The first request hangs up, later ones are answered with
// success and do nothing until KBTVTELS_AppStartVTCall clears the flag.
M4OSA_ERR KBTVTELS_AppStopVTCall(KBTVTELS_AppContext* a, M4OSA_UInt32 reason)
{
    if (!a)
        return M4ERR_PARAMETER;
    (void)DHVSWVTIL_enterCriticalSection(a->vtil);
    // Cleared before anything else, so that a half-finished meeting does not start transmit video
    // for the next call with only one side present.
    a->txVideoRendezvous = 0;
    (void)DHVSWVTIL_exitCriticalSection(a->vtil);
    if (a->stopDone) {
        APP_TRACE(a->engine ? "VTELS APP: KBTVTELS_AppStopVTCall - VTelS-Stop/eVTelS-Stop "
                              "ongoing/just completed. Hence, ignoring CallStop request"
                            : "VTELS APP: KBTVTELS_AppStopVTCall - VT Call is already stopped. "
                              "Hence Stop Request is invalid.");
        return M4NO_ERROR;
    }
    const M4OSA_ERR e = KBTVTELS_AppCallStop(a, reason);
    // A pending hang-up finishes through KBTVTELS_App_CB_Stop. M4ERR_STATE is also taken as done.
    // In all three cases the flag is set and the caller sees plain success; any other error leaves
    // the flag clear so that the stop can be tried again.
    if (e == M4NO_ERROR || e == KBTVTELS_IO_PENDING || e == M4ERR_STATE) {
        a->stopDone = 1;
        return M4NO_ERROR;
    }
    APP_TRACE("VTELS APP: KBTVTELS_AppCallStop() returned 0x%x", e);
    return e;
}

// The test terminal of the loopback test mode has hung up when the call came up (the start
// completion), on the protocol thread that alone drives it; only the engine hangs up here.
M4OSA_ERR KBTVTELS_AppCallStop(KBTVTELS_AppContext* a, M4OSA_UInt32 reason)
{
    if (!a)
        return M4ERR_PARAMETER;
    const M4OSA_ERR e = KBTVTELS_callHangUp(a->engine, &a->sessionId, reason ? 1 : 0);
    // When the engine hangs up at once, the completion is called directly, so the work after a
    // stop is done in one place for both the immediate and the pending case.
    if (e == M4NO_ERROR) {
        APP_TRACE("VTELS APP: KBTVTELS_callHangUp() Success");
        (void)KBTVTELS_App_CB_Stop(a, 0);
    } else {
        APP_TRACE("VTELS APP: KBTVTELS_callHangUp() failed with err = 0x%x", e);
    }
    return e;
}

// Work after the end of a call, reached from the engine or straight from KBTVTELS_AppCallStop. It
// moves the call state from 3 to 4, closes the dumps and, on success, sets off the shutdown:
// features stop first, KBTVTELS_App_CB_StopAllFeatures then posts the protocol stop.
M4OSA_ERR KBTVTELS_App_CB_Stop(M4OSA_Context c, M4OSA_UInt32 result)
{
    KBTVTELS_AppContext* a = app_of(c);
    if (!a)
        return M4NO_ERROR;
    M4OSA_UInt32 state = 0;
    (void)VTIL_GetCallState(a->vtil, &state);
    if (state == 3)
        (void)VTIL_SetCallState(a->vtil, 4);
    (void)DHVSWVTIL_enterCriticalSection(a->vtil);
    a->txVideoRendezvous = 0;
    a->delayedAudioCapture = 0;
    (void)DHVSWVTIL_exitCriticalSection(a->vtil);
    // Set here as well, because the engine can end a call without KBTVTELS_AppStopVTCall having
    // been asked.
    a->stopDone = 1;
    for (M4OSA_UInt32 groups : dump_groups()) {
        (void)KBTVTELS_AppDisableDataDumps(groups);
        (void)KBTVTELS_AppCloseDumpFiles(groups);
    }
    (void)KBTEVTELS_SetStartSendImageReq(a->featureContext, 0);
    if (result != 0) {
        APP_TRACE("VTelS: STOP errCode = 0x%x", result);
    } else {
        APP_TRACE("VTelS: STOP success");
        (void)KBTEVTELS_App_blockSwitchFeature(a->featureContext);
        // Switching is blocked around this test, so that no feature switch can begin between the
        // answer and the action. If one is already running, only a mark is left with the feature
        // engine and the stop of all features is not requested here.
        if (DHVEVTELS_IsTxFeatureSwitching(a->featureContext)
            || DHVEVTELS_IsRxFeatureSwitching(a->featureContext)) {
            DHVEVTELS_SetStopAllFeaturePending(a->featureContext, 1);
        } else {
            KBTVTELS_CallBackContext* r = nullptr;
            if (KBTVTELS_initCallback(&r, a, KBTVTELS_App_CB_StopAllFeatures) == M4NO_ERROR) {
                M4OSA_ERR e = KBTEVTELS_AppStopAllFeatures(a->featureContext, r);
                // The value 0x50210001 is not traced as a failure.
                if (e != M4NO_ERROR && e != 0x50210001)
                    APP_TRACE("VTELS APP: KBTEVTELS_AppStopAllFeatures() returned lerr = 0x%x in "
                              "KBTVTELS_App_CB_Stop()",
                        e);
            }
        }
        (void)KBTEVTELS_App_unblockSwitchFeature(a->featureContext);
    }
    a->callStarted = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_AppstartMedia(DHVSWVTIL_Context* vtil, M4OSA_UInt32 channel)
{
    if (!vtil || !vtil->appContext)
        return M4ERR_PARAMETER;
    KBTVTELS_AppContext* a = vtil->appContext;
    // Second half of the meeting described at the protocol thread's rendezvous message. The first
    // side to arrive returns M4NO_ERROR without having started anything, so success here does not
    // yet mean that video is being sent.
    if (channel == 64) {
        // The test and the set are one step, so exactly one side starts transmit video.
        bool start = false;
        (void)DHVSWVTIL_enterCriticalSection(vtil);
        if (a->txVideoRendezvous)
            start = true;
        else
            a->txVideoRendezvous = 1;
        (void)DHVSWVTIL_exitCriticalSection(vtil);
        if (!start)
            return M4NO_ERROR;
        M4OSA_ERR e = KBTVTELS_startTxMedia(a->engine, 64);
        APP_TRACE(e == M4NO_ERROR ? "VTELS APP: KBTVTELS_startTxMedia() Success for Video"
                                  : "VTELS APP: KBTVTELS_startTxMedia() Failed for Video");
        return e;
    }
    // The grabber is flushed before the start, so that sending does not begin with audio collected
    // earlier.
    if (channel == 16) {
        (void)M4AG_VTflushAudioData(a->audioGrabber);
        M4OSA_ERR e = KBTVTELS_startTxMedia(a->engine, 16);
        APP_TRACE(e == M4NO_ERROR ? "VTELS APP: KBTVTELS_startTxMedia() Success for Audio"
                                  : "VTELS APP: KBTVTELS_startTxMedia() Failed for Audio");
        return e;
    }
    // Other channels need no start from this side and count as success.
    return M4NO_ERROR;
}

static M4OSA_ERR set_mode(KBTVTELS_AppContext* a, M4OSA_UInt32 mode, bool transmit)
{
    if (!a)
        return M4ERR_PARAMETER;
    // Accepts 0, 1 and 16 and turns everything else into 17, which is 16 and 1 together. A mode of
    // 5 becomes 17 and is not refused.
    const M4OSA_UInt32 m = mode == 0 || mode == 1 || mode == 16 ? mode : 17;
    KBTVTELS_CallBackContext* r = nullptr;
    M4OSA_ERR e = KBTVTELS_initCallback(
        &r, a, transmit ? KBTVTELS_App_CB_SetTxMediaMode : KBTVTELS_App_CB_SetRxMediaMode);
    if (e != M4NO_ERROR)
        return e;
    e = transmit ? KBTVTELS_setTransmitMediaMode(a->engine, m, r)
                 : KBTVTELS_setReceiveMediaMode(a->engine, m, r);
    // The engine still holds the callback record and will use it on completion, so it must not be
    // freed. The caller sees a pending change as success.
    if (e == KBTVTELS_IO_PENDING)
        return M4NO_ERROR;
    if (e != M4NO_ERROR)
        (void)KBTVTELS_freeCallback(r);
    else
        (transmit ? a->callParams.txMediaMode : a->callParams.rxMediaMode) = m;
    return e;
}

M4OSA_ERR KBTVTELS_AppSetTransmitMediaMode(KBTVTELS_AppContext* a, M4OSA_UInt32 mode)
{
    return set_mode(a, mode, true);
}

M4OSA_ERR KBTVTELS_AppSetReceiveMediaMode(KBTVTELS_AppContext* a, M4OSA_UInt32 mode)
{
    return set_mode(a, mode, false);
}

M4OSA_ERR KBTVTELS_AppGetTransmitMediaMode(KBTVTELS_AppContext* a, M4OSA_UInt32* mode)
{
    if (!a || !mode)
        return M4ERR_PARAMETER;
    // Read into a local first, so the caller's variable keeps its value when the query fails.
    M4OSA_UInt32 m = 0;
    M4OSA_ERR e = KBTVTELS_getTransmitMediaMode(a->engine, &m);
    if (e == M4NO_ERROR)
        *mode = m;
    return e;
}

M4OSA_ERR KBTVTELS_AppGetReceiveMediaMode(KBTVTELS_AppContext* a, M4OSA_UInt32* mode)
{
    if (!a || !mode)
        return M4ERR_PARAMETER;
    M4OSA_UInt32 m = 0;
    M4OSA_ERR e = KBTVTELS_getReceiveMediaMode(a->engine, &m);
    if (e == M4NO_ERROR)
        *mode = m;
    return e;
}

// Works on the global context and ignores the one passed in. The value travels in a heap byte,
// since the protocol thread reads it after this function has returned.
M4OSA_ERR KBTVTELS_AppSendTSTO(KBTVTELS_AppContext*, M4OSA_UInt8 value)
{
    KBTVTELS_AppContext* a = gKBTVTELS_AppContext;
    if (!a)
        return M4ERR_PARAMETER;
    auto* payload = static_cast<M4OSA_UInt8*>(M4OSA_malloc(1, kAppCore, "TSTO Req Message"));
    if (!payload)
        return M4ERR_ALLOC;
    *payload = value;
    // The post owns the byte from here, also when it fails. Success means only that the request is
    // queued; the engine's own result is just traced by the protocol thread.
    return DHVVTIL_post(a->protoQueue, DHVVTIL_MSG_TSTO, payload, "TSTO Req Message",
        "Sending messag to Protocol process failed.");
}

// Makes a deep copy of the input for the protocol thread, so the caller may reuse its buffers as
// soon as this returns. The global context is used here too.
M4OSA_ERR KBTVTELS_AppSendUserInput(KBTVTELS_AppContext*, const DHVSWVTIL_UserInput* in)
{
    KBTVTELS_AppContext* a = gKBTVTELS_AppContext;
    if (!a || !in)
        return M4ERR_PARAMETER;
    auto* r = static_cast<DHVSWVTIL_uiiSendRecord*>(
        M4OSA_malloc(sizeof(DHVSWVTIL_uiiSendRecord), kAppCore, "UII Send structure"));
    if (!r) {
        APP_TRACE("Sending messag(KBTVTELS_AppSendUserInput) to Protocol process failed: Alloc "
                  "Error");
        return M4ERR_ALLOC;
    }
    std::memset(r, 0, sizeof *r);
    r->kind = in->type;
    r->length = in->length;
    // One byte more than the length holds a terminator: 5 characters take 6 bytes. The length is
    // passed on separately, so the text may contain zeros.
    r->text = static_cast<M4OSA_Char*>(M4OSA_malloc(in->length + 1, kAppCore, "UII Send string"));
    if (r->text) {
        std::memcpy(r->text, in->text, in->length);
        r->text[in->length] = '\0';
    }
    // Only the fields of the given kind are copied; the rest stay zero from the clearing above.
    if (in->type == 1) {
        r->t35CountryCode = in->t35CountryCode;
        r->t35Extension = in->t35Extension;
        r->manufacturerCode = in->manufacturerCode;
    } else if (in->type == 0 && in->objectId) {
        r->objectIdLength = in->objectIdLength;
        r->objectId = static_cast<M4OSA_Char*>(
            M4OSA_malloc(in->objectIdLength + 1, kAppCore, "UII Object String"));
        if (r->objectId) {
            std::memcpy(r->objectId, in->objectId, in->objectIdLength);
            r->objectId[in->objectIdLength] = '\0';
        } else {
            APP_TRACE("KBTVTELS_AppSendUserInput: Object ID alloc error");
        }
    }
    // Checked together, so one place releases a half-built record. A missing object identifier is
    // an error only if the caller supplied one.
    if (!r->text || (in->type == 0 && in->objectId && !r->objectId)) {
        M4OSA_free(r->text);
        M4OSA_free(r->objectId);
        M4OSA_free(r);
        return M4ERR_ALLOC;
    }
    // Built by hand and not through DHVVTIL_post, which would free only the record on failure and
    // lose the two blocks it owns.
    auto* m = static_cast<DHVVTIL_ThreadMsg*>(
        M4OSA_malloc(sizeof(DHVVTIL_ThreadMsg), kAppCore, "UII Req Message"));
    if (!m) {
        M4OSA_free(r->text);
        M4OSA_free(r->objectId);
        M4OSA_free(r);
        return M4ERR_ALLOC;
    }
    m->type = DHVVTIL_MSG_UII;
    m->payload = r;
    M4OSA_ERR e = DHVVTIL_SendMsgToThread(a->protoQueue, m);
    if (e != M4NO_ERROR) {
        APP_TRACE("Sending messag to Protocol process failed.");
        // The two inner blocks go first because the record that points to them is released with
        // the message.
        M4OSA_free(r->text);
        M4OSA_free(r->objectId);
        DHVVTIL_freeMsg(m);
    }
    return e;
}

M4OSA_ERR KBTVTELS_AppReceiveUII(KBTVTELS_AppContext* a, DHVSWVTIL_UserInput* out)
{
    if (!a || !out)
        return M4ERR_PARAMETER;
    // Goes in as the size of the buffer and comes back as the length received.
    M4OSA_UInt32 length = sizeof a->uiiBuffer;
    M4OSA_UInt32 kind = 0;
    KBTVTELS_CcUserInput extra{};
    M4OSA_ERR e = KBTVTELS_receiveUII(a->engine, a->uiiBuffer, &length, &kind, &extra);
    if (e != M4NO_ERROR)
        APP_TRACE("VTELS APP: KBTVTELS_receiveUII() failed 0x%x", e);
    out->type = kind;
    // Points into the application context, so the text lasts only until the next input is
    // received. The output is filled even when the engine reports an error, so the caller has to
    // test the result first.
    out->text = a->uiiBuffer;
    out->length = length;
    if (kind == 1) {
        out->t35CountryCode = extra.t35CountryCode;
        out->t35Extension = extra.t35Extension;
        out->manufacturerCode = extra.manufacturerCode;
    } else if (kind == 0) {
        // The object identifier must outlive this call, while the structure it comes from does
        // not. The static copy is kept per thread and is overwritten by that thread's next call.
        static thread_local M4OSA_Char objectId[KBTVTELS_CC_UII_SIZE];
        std::memcpy(objectId, extra.objectId, sizeof objectId);
        out->objectId = objectId;
        out->objectIdLength = extra.objectIdLength;
    }
    return e;
}

M4OSA_ERR KBTVTELS_AppGetRemoteVendorId(KBTVTELS_AppContext* a, MKBTVTELS_vendorId_params* out)
{
    if (!a || !out)
        return M4ERR_PARAMETER;
    // The output receives pointers into this structure, so they hold until the same thread asks
    // again; one thread's query does not disturb another's. On failure the output is not touched.
    static thread_local KBTVTELS_CcVendorId v;
    M4OSA_ERR e = KBTVTELS_remoteVendorId(a->engine, &v);
    if (e != M4NO_ERROR)
        return e;
    out->kind = v.kind;
    if (v.kind == 0) {
        out->objectId = v.objectId;
        out->objectIdLength = v.objectIdLength;
    } else {
        out->t35CountryCode = v.t35CountryCode;
        out->t35Extension = v.t35Extension;
        out->manufacturerCode = v.manufacturerCode;
    }
    out->productNumber = v.productNumber;
    out->productVersion = v.version;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_AppCaptureLocalFrame(KBTVTELS_AppContext* a, M4OSA_UInt8* buffer)
{
    if (!a)
        return M4ERR_PARAMETER;
    M4OSA_ERR e = M4VG_VTcaptureLocalFrame(a->videoGrabber, buffer);
    if (e != M4NO_ERROR)
        APP_TRACE("VTELS APP: M4VG_VTcaptureLocalFrame failed 0x%x", e);
    return e;
}

M4OSA_ERR KBTVTELS_AppCaptureRemoteFrame(KBTVTELS_AppContext* a, M4OSA_UInt8* buffer)
{
    if (!a)
        return M4ERR_PARAMETER;
    M4OSA_ERR e = M4VP_VTcaptureRemoteFrame(a->videoPresenter, buffer);
    if (e != M4NO_ERROR)
        APP_TRACE("VTELS APP: M4VP_VTcaptureRemoteFrame failed 0x%x", e);
    return e;
}

// Applies the terminal type, then the switches, then the vendor identification setting. It stops
// at the first failure, and what was applied before that stays in force.
M4OSA_ERR KBTVTELS_AppSetVideoTelephonyOptions(KBTVTELS_AppContext* a, const DHVSWVTIL_Options* o)
{
    if (!a || !o || !a->engine) {
        APP_TRACE("VTELS APP: KBTVTELS_AppSetVideoTelephonyOptions() Failed!! error code = "
                  "M4ERR_PARAMETER");
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR e = KBTVTELS_setTerminalType(a->engine, o->terminalType);
    if (e != M4NO_ERROR) {
        APP_TRACE("VTELS APP: KBTVTELS_setTerminalType() Failed!! error code = 0x%x", e);
        return e;
    }
    struct Switch {
        M4OSA_UInt8 on;
        // Entries that need an extra argument use lambdas without captures, which convert to this
        // plain pointer type. Codec 0 is MPEG4 and codec 1 is H263.
        M4OSA_ERR (*apply)(KBTVTELS_CtrlContext*);
        const char* name;
    } switches[] = {
        {o->disableMpeg4, [](KBTVTELS_CtrlContext* c) { return KBTVTELS_disableVideoCodec(c, 0); },
            "KBTVTELS_disableVideoCodec(MPEG4)"},
        {o->disableH263, [](KBTVTELS_CtrlContext* c) { return KBTVTELS_disableVideoCodec(c, 1); },
            "KBTVTELS_disableVideoCodec(H263)"},
        {o->disableUii, KBTVTELS_disableUIISupport, "KBTVTELS_disableUIISupport"},
        {o->disableMaxPduSize, KBTVTELS_disableMaxPDUSizeCommand,
            "KBTVTELS_disableMaxPDUSizeCommand"},
        {o->disableSkew, KBTVTELS_disableSkewIndication, "KBTVTELS_disableSkewIndication"},
        {o->disableTsto, KBTVTELS_disableTSTOSupport, "KBTVTELS_disableTSTOSupport"},
        {o->disableMuxLevelChange, KBTVTELS_disableMuxLevelChange,
            "KBTVTELS_disableMuxLevelChange"},
    };
    for (const Switch& s : switches) {
        // Only the exact value 1 disables something. There is no way back here: a 0 does not
        // enable a function that was disabled before.
        if (s.on != 1)
            continue;
        e = s.apply(a->engine);
        if (e != M4NO_ERROR) {
            APP_TRACE("VTELS APP: %s Failed!! error code = 0x%x", s.name, e);
            return e;
        }
    }
    return KBTVTELS_configureVendorIdenfication(a->engine, o->vendorIdConfiguration);
}

// Completion of the feature stop that KBTVTELS_App_CB_Stop requested. The result is traced but not
// tested, so the threads are shut down even if a feature failed to stop.
M4OSA_ERR KBTVTELS_App_CB_StopAllFeatures(M4OSA_Context c, M4OSA_ERR result)
{
    APP_TRACE("VTELS APP: all features stopped (0x%x)", result);
    if (KBTVTELS_AppContext* a = app_of(c)) {
        const M4OSA_ERR e = KBTVTELS_App_ExitVTThreads(a);
        if (e != M4NO_ERROR)
            APP_TRACE("VTELS APP: KBTVTELS_App_ExitVTThreads() failed 0x%x", e);
    }
    return M4NO_ERROR;
}

// The feature side's half of the transmit video meeting. It is posted to the protocol thread,
// which makes the decision and the engine call there.
M4OSA_ERR KBTVTELS_App_TxFeatureStarted(KBTVTELS_AppContext* a)
{
    if (!a)
        return M4ERR_PARAMETER;
    return DHVVTIL_post(a->protoQueue, DHVVTIL_MSG_TX_VIDEO_RENDEZVOUS, nullptr,
        "VT-Start Tx VIdeo Mode req", "Sending messag to Protocol process failed.");
}

M4OSA_ERR KBTVTELS_AppEVTelSCleanUpCnf(KBTVTELS_AppContext* a)
{
    if (!a)
        return M4ERR_PARAMETER;
    // The media timer has been serving the feature engine beyond the media thread's end and is no
    // longer needed. It has to be gone before the message below, because that leads to the release
    // of the context its callback uses.
    if (a->mediaTimer) {
        (void)M4OSA_stopTimer(a->mediaTimer);
        (void)M4OSA_destroyTimer(a->mediaTimer);
        a->mediaTimer = nullptr;
    }
    return DHVVTIL_post(a->protoQueue, DHVVTIL_MSG_EVT_EXIT_CNF, nullptr,
        "EVT-Thread Exit CNF Message", "Sending messag to Protocol process failed.");
}

// The hang-up itself happens later on the protocol thread, so the result tells only whether the
// request was queued.
M4OSA_ERR KBTVTELS_AppHangUpCall(KBTVTELS_AppContext* a)
{
    return DHVVTIL_post(a->protoQueue, DHVVTIL_MSG_HANG_UP, nullptr, "VT-Proto hang-up Message",
        "Sending messag to Protocol process failed.");
}

// Entry to the shutdown chain. It returns at once; both threads end by themselves as the messages
// pass through.
M4OSA_ERR KBTVTELS_App_ExitVTThreads(KBTVTELS_AppContext* a)
{
    if (!a)
        return M4ERR_PARAMETER;
    return DHVVTIL_post(a->protoQueue, DHVVTIL_MSG_PROTO_STOP, nullptr, "VT-Proto stop req Message",
        "Sending messag to Protocol process failed.");
}

// Answers 0 when there is no context. The flag is set by an accepted pre-start and cleared by
// KBTVTELS_AppInit and KBTVTELS_AppCleanUp.
M4OSA_Bool KBTVTELS_IsPreStartFnCalled()
{
    return gKBTVTELS_AppContext ? gKBTVTELS_AppContext->preStartCalled : 0;
}

void KBTVTELS_SetPreStartFnCalled(M4OSA_Bool value)
{
    if (gKBTVTELS_AppContext)
        gKBTVTELS_AppContext->preStartCalled = value;
}

// ---- Operations nothing in the library calls ---------------------------------------------

// reach-kept: the application layer's answer for the interface layer; nothing in the system asks it
M4OSA_Bool DHVSWVTIL_App_isAudioRenderStarted()
{
    // Bit 1 of the channel mask is the receive audio channel, as kept by KBTVTELS_App_CB_LCOpen.
    return gKBTVTELS_AppContext && (gKBTVTELS_AppContext->channelMask & 1) ? 1 : 0;
}

// reach-kept: the application layer's answer for the interface layer; nothing in the system asks it
M4OSA_Bool DHVSWVTIL_App_setDelayedAudioCaptureStart()
{
    if (gKBTVTELS_AppContext)
        gKBTVTELS_AppContext->delayedAudioCapture = 1;
    return 1;
}

M4OSA_ERR KBTVTELS_AppgetCallInfo(KBTVTELS_AppContext* a, KBTVTELS_callInfo* info)
{
    if (!a || !info)
        return M4ERR_PARAMETER;
    KBTVTELS_callInfo out{};
    M4OSA_ERR e = KBTVTELS_getCallInfo(a->engine, &out);
    if (e == M4NO_ERROR)
        *info = out;
    return e;
}

M4OSA_ERR KBTVTELS_AppTriggerIFrame(KBTVTELS_AppContext* a, M4OSA_UInt32 terminal)
{
    // Only two terminals can be named, 0 and 1.
    if (!a || terminal > 1)
        return M4ERR_PARAMETER;
    return KBTVTELS_triggerIFrame(a->engine, terminal);
}

// reach-kept: exported by the application layer; nothing in the system calls it
M4OSA_ERR KBTVTELS_AppSetTxVideoFrameRate(M4OSA_UInt32 quality)
{
    // Indexed by quality: 0 gives 50, 1 gives 100 and 2 gives 150. A quality of 3 is refused
    // before the table is read.
    static const M4OSA_UInt32 rates[3] = {50, 100, 150};
    if (quality > 2) {
        APP_TRACE(
            "VTELS APP: PARAMETER is invalid value!! quality = %d", static_cast<int>(quality));
        return M4ERR_PARAMETER;
    }
    if (!gKBTVTELS_AppContext)
        return M4ERR_PARAMETER;
    return KBTVTELS_setTxVideoFrameRate(gKBTVTELS_AppContext->engine, rates[quality]);
}

// The completion carries no delay itself, so the value is asked from the engine. It is only
// traced.
M4OSA_ERR KBTVTELS_AppCB_RTDResponse(M4OSA_Context c, M4OSA_UInt32)
{
    M4OSA_UInt32 delay = 0;
    if (app_of(c) && KBTVTELS_getRoundTripDelay(app_of(c)->engine, &delay) == M4NO_ERROR)
        APP_TRACE("VTELS APP: round trip delay %u ms", delay);
    return M4NO_ERROR;
}

// reach-kept: exported by the application layer; nothing in the system calls it
M4OSA_ERR KBTVTELS_app_sendRTDRequest(KBTVTELS_AppContext* a)
{
    if (!a)
        return M4ERR_PARAMETER;
    KBTVTELS_CallBackContext* r = nullptr;
    M4OSA_ERR e = KBTVTELS_initCallback(&r, a, KBTVTELS_AppCB_RTDResponse);
    if (e != M4NO_ERROR)
        return e;
    e = KBTVTELS_requestRoundTripDelay(a->engine, r);
    if (e == M4ERR_STATE)
        (void)KBTVTELS_freeCallback(r); // refused before the engine kept it
    return e;
}

// Hands a one-byte flag to the media thread through the global context. The post releases the byte
// if it fails, so no path here has to.
static M4OSA_ERR post_flag(M4OSA_UInt32 type, M4OSA_UInt8 flag, const char* label)
{
    KBTVTELS_AppContext* a = gKBTVTELS_AppContext;
    if (!a)
        return M4ERR_PARAMETER;
    auto* payload = static_cast<M4OSA_UInt8*>(M4OSA_malloc(1, kAppCore, label));
    if (!payload)
        return M4ERR_ALLOC;
    *payload = flag;
    return DHVVTIL_post(
        a->mediaQueue, type, payload, label, "Sending message to media process failed.");
}

// reach-kept: exported by the application layer; nothing in the system calls it
M4OSA_ERR KBTVTELS_AppPauseIncomingVideo(M4OSA_UInt8 flag)
{
    return post_flag(
        DHVVTIL_MSG_PAUSE_INCOMING, flag, "PauseIncomingVideo Request Message Message");
}

// reach-kept: exported by the application layer; nothing in the system calls it
M4OSA_ERR KBTVTELS_AppFreezeOutgoingVideo(M4OSA_UInt8 flag)
{
    return post_flag(
        DHVVTIL_MSG_FREEZE_OUTGOING, flag, "FreezeOutgoingVideo Request Message Message");
}

// reach-kept: exported by the application layer; nothing in the system calls it
M4OSA_ERR KBTVTELS_AppIsVideoCallConnected(M4OSA_UInt8* connected)
{
    if (!connected || !gKBTVTELS_AppContext)
        return M4ERR_PARAMETER;
    *connected = gKBTVTELS_AppContext->callStarted;
    return M4NO_ERROR;
}

// reach-kept: exported by the application layer; nothing in the system calls it
M4OSA_UInt32 KBTVTELS_AppGetSessionID()
{
    return gKBTVTELS_AppContext ? gKBTVTELS_AppContext->sessionId : 0;
}

// Asks for one protocol run outside the timer's rhythm. It goes past the limit of two waiting
// ticks and does not raise the count, which the protocol thread allows for when it takes a tick
// off.
static M4OSA_ERR post_tick()
{
    KBTVTELS_AppContext* a = gKBTVTELS_AppContext;
    if (!a)
        return M4ERR_PARAMETER;
    return DHVVTIL_post(a->protoQueue, DHVVTIL_MSG_PROTO_TICK, nullptr,
        "CSD Trig Indication Message", "Sending message to Protocol process failed.");
}

// reach-kept: the data channel's notice for its owner; the channel here is served by the protocol tick
M4OSA_ERR KBTVTELS_AppCSDConnClosed() { return post_tick(); }
// reach-kept: the data channel's notice for its owner; the channel here is served by the protocol tick
M4OSA_ERR KBTVTELS_CSDDataSentIndiaction() { return post_tick(); }

// reach-kept: exported by the application layer; nothing in the system calls it
M4OSA_ERR KBTVTELS_firstWriteDoneInd()
{
    if (gKBTVTELS_AppContext)
        gKBTVTELS_AppContext->firstWriteDone = 1;
    return M4NO_ERROR;
}
