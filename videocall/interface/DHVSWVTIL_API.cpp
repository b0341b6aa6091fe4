// The interface layer: creation of every component in its order and their release, the coarse
// call state, the checks made before a request goes on to the application layer or the
// feature engine, and the event callback towards Java.
#include <cstring>

#include "DHVSWVTIL_internal.h"
#include "M4OSA_Semaphore.h"
#include "M4OSA_Thread.h"
#include "M4OSA_Trace.h"
#include "M4VT_Glue.h"
#include "zjx/base/clock.h"

// The line number and file traced are those of the place that uses the macro, so it has to stay a
// macro; a function would report its own position each time.
#define VTIL_TRACE(...) M4OSA_TRACE_traceFunction(__LINE__, __FILE__, 0x0200, 1, __VA_ARGS__)

// Defaults that DHVSWVTIL_setTaskParams overrides. DHVEVTELS_App_Create reads the feature thread's
// priority and stack size from here just before it starts that thread, so a later change does not
// reach a thread already running.
DHVSWVTIL_TaskDetails gVTILTaskDetails = {0, 20, 30, 30, 16384, 16384, 16384};

namespace {

constexpr const char* kVersion = "RK4_1.3.0";
// How long the clean-up waits for the end-of-call chain to end the worker threads (protocol
// time). The chain takes a few ticks; a chain that stalls (a message lost, an event listener
// that does not return) must not hold the caller for ever.
constexpr int64_t kThreadEndBoundMs = 10000;
// Shared by all contexts. DHVSWVTIL_init reads it once, when both the video presenter and the
// video grabber exist, so a hook set afterwards has no effect on a context already made.
DHVSWVTIL_SurfaceHook gSurfaceHook = nullptr;

// The values used here: 1 after DHVSWVTIL_init, 2 after the pre-start, 3 after the start; the
// feature layer takes 4 as the call ending. Callers that compare against several values load the
// state once into a local, so that a change made by another thread cannot fall between two
// comparisons. The context must not be null.
M4OSA_UInt32 call_state(DHVSWVTIL_Context* c) { return c->callState.load(); }

} // namespace

void DHVSWVTIL_setSurfaceHook(DHVSWVTIL_SurfaceHook hook) { gSurfaceHook = hook; }

// Runs the listener on the calling thread and returns when it does, so a caller must not hold a
// lock the listener could need. With no context or no callback the event is dropped, and the
// listener's own result is ignored.
void DHVSWVTIL_raise(
    DHVSWVTIL_Context* c, M4OSA_UInt32 event, M4OSA_Void* param, M4OSA_UInt32 status)
{
    if (c && c->callback)
        (void)c->callback(c->userData, event, param, status);
}

// Stores whatever state it is given: neither the context nor the transition is checked here, so
// that is up to the caller.
M4OSA_ERR VTIL_SetCallState(DHVSWVTIL_Context* c, M4OSA_UInt32 state)
{
    VTIL_TRACE("[VTIL] VTIL_SetCallState(state = %d)", static_cast<int>(state));
    c->callState = state;
    return M4NO_ERROR;
}

M4OSA_ERR VTIL_GetCallState(DHVSWVTIL_Context* c, M4OSA_UInt32* state)
{
    if (!c || !state)
        return M4ERR_PARAMETER;
    *state = call_state(c);
    return M4NO_ERROR;
}

// The semaphore is opened with a count of 1 and so serves as a mutex, but not a recursive one: a
// thread that enters twice without leaving waits on itself. A null context makes this a no-op.
M4OSA_ERR DHVSWVTIL_enterCriticalSection(DHVSWVTIL_Context* c)
{
    if (c && M4OSA_semaphoreWait(c->semaphore, M4OSA_WAIT_FOREVER) != M4NO_ERROR)
        VTIL_TRACE("[VTIL] critical section wait failed");
    return M4NO_ERROR;
}

M4OSA_ERR DHVSWVTIL_exitCriticalSection(DHVSWVTIL_Context* c)
{
    if (c)
        (void)M4OSA_semaphorePost(c->semaphore);
    return M4NO_ERROR;
}

// Each getter lends the component and keeps ownership. A component that is not there, because
// DHVSWVTIL_init has not made it yet or DHVSWVTIL_App_cleanup has released it, gives 0x80000004
// and leaves the output untouched.
#define VTIL_GETTER(name, field)                                                                   \
    M4OSA_ERR name(DHVSWVTIL_Context* c, M4OSA_Context* out)                                       \
    {                                                                                              \
        if (!c || !out || !c->field) {                                                             \
            VTIL_TRACE("[VTIL] " #name ": no context");                                            \
            return (M4OSA_ERR)0x80000004;                                                          \
        }                                                                                          \
        *out = c->field;                                                                           \
        return M4NO_ERROR;                                                                         \
    }
// KBTEVTELS_AppInit fetches both grabbers through these getters while DHVSWVTIL_init is still
// running, which is why the grabbers have to be made before that call.
VTIL_GETTER(DHVSWVTIL_internalGetVGContext, videoGrabber)
VTIL_GETTER(DHVSWVTIL_internalGetAGContext, audioGrabber)
VTIL_GETTER(DHVSWVTIL_internalGetAPContext, audioPresenter)
VTIL_GETTER(DHVSWVTIL_internalGetVPContext, videoPresenter)
#undef VTIL_GETTER

M4OSA_ERR DHVSWVTIL_init(DHVSWVTIL_Context** out, DHVSWVTIL_EventCallback callback,
    M4OSA_Void* userData, const MKBTVTELS_vendorId_params* vendor, M4OSA_UInt8 loopback)
{
    VTIL_TRACE("[VTIL]: ---> DHVSWVTIL_init()- Version: %s ", kVersion);
    if (!out)
        return M4ERR_PARAMETER;
    auto* c = new (std::nothrow) DHVSWVTIL_Context{};
    if (!c) {
        VTIL_TRACE("[VTIL]: M4OSA_malloc Failed ");
        return M4ERR_ALLOC;
    }
    // Any non-zero value becomes 1, so a caller passing 7 stores 1.
    c->loopback = loopback ? 1 : 0;
    // Each stage undone in reverse order when a later one fails.
    int stage = 0;
    // From here on, stage counts the components that exist. A step adds one for its predecessor
    // before it tries its own, so a failing step is not counted. If the video grabber fails, stage
    // is 4, and the audio grabber, the application layer, the feature layer and the semaphore are
    // undone, but not the video grabber itself.
    M4OSA_ERR e = M4OSA_semaphoreOpen(&c->semaphore, 1);
    if (e != M4NO_ERROR)
        VTIL_TRACE("[VTIL]: M4OSA_semaphoreOpen() Failed with Err = 0x%x", e);
    // The increment sits inside the condition so that it happens only after the previous step
    // succeeded; its value is at least 1 and so does not stop the chain.
    if (e == M4NO_ERROR && ++stage
        && (e = DHVEVTELS_App_Create(&c->featureContext, c)) != M4NO_ERROR)
        VTIL_TRACE("[VTIL]: DHVEVTELS_App_Create() Failed with Err = 0x%x", e);
    if (e == M4NO_ERROR && ++stage && (e = DHVVTELS_App_Create(&c->appContext, c)) != M4NO_ERROR)
        VTIL_TRACE("[VTIL]: DHVVTELS_App_Create() Failed with Err = 0x%x", e);
    if (e == M4NO_ERROR && ++stage && (e = M4AG_VTinitAudioGrab(&c->audioGrabber)) != M4NO_ERROR)
        VTIL_TRACE("[VTIL]: M4AG_VTinitAudioGrab returned err = 0x%x", e);
    if (e == M4NO_ERROR && ++stage && (e = M4VG_VTinitVideoGrab(&c->videoGrabber)) != M4NO_ERROR)
        VTIL_TRACE("[VTIL]: M4VG_VTinitVideoGrab returned err = 0x%x", e);
    if (e == M4NO_ERROR && ++stage
        && (e = M4AP_VTinitAudioPresenter(&c->audioPresenter)) != M4NO_ERROR)
        VTIL_TRACE("[VTIL]: Audio presenter init failed");
    if (e == M4NO_ERROR && ++stage
        && (e = M4VP_VTinitVideoPresenter(&c->videoPresenter)) != M4NO_ERROR)
        VTIL_TRACE("[VTIL]: Video presenter init failed");
    if (e == M4NO_ERROR) {
        // The video presenter has no later creation step to count it, so it is counted here. A
        // failure in either of the two initialisations below therefore undoes all seven
        // components.
        ++stage;
        // A hook that fails is traced and the creation goes on; the result in e is left alone on
        // purpose, or the whole context would be torn down.
        if (gSurfaceHook && gSurfaceHook(c->videoPresenter, c->videoGrabber) != M4NO_ERROR)
            VTIL_TRACE("[VTIL]: setPresenterSurface failed");
    }
    // Filled by KBTEVTELS_AppInit and then handed to KBTVTELS_AppInit, so these two calls cannot
    // change places. The struct is local, but the interface pointers in it point into the feature
    // context, which must outlive their use by the application layer.
    DHVEVTELS_AVInterfaces av{};
    if (e == M4NO_ERROR && (e = KBTEVTELS_AppInit(c->featureContext, &av)) != M4NO_ERROR)
        VTIL_TRACE("[VTIL] KBTEVTELS_AppInit() Failed with err = 0x%x", e);
    if (e == M4NO_ERROR
        && (e = KBTVTELS_AppInit(c->appContext, &av, vendor, c->loopback)) != M4NO_ERROR)
        VTIL_TRACE("[VTIL] KBTVTELS_AppInit() Failed with err = 0x%x", e);
    // The caller's pointer is not written on this path, so after an error it still holds what it
    // held before the call.
    if (e != M4NO_ERROR) {
        if (stage >= 7)
            (void)M4VP_VTcleanUp(c->videoPresenter);
        if (stage >= 6)
            (void)M4AP_VTcleanUp(c->audioPresenter);
        if (stage >= 5)
            (void)M4VG_VTcleanUpVideoGrab(c->videoGrabber);
        if (stage >= 4)
            (void)M4AG_VTcleanUpAudioGrab(c->audioGrabber);
        if (stage >= 3)
            (void)DHVVTELS_App_Destroy(c->appContext);
        if (stage >= 2)
            (void)DHVEVTELS_App_Destroy(c->featureContext);
        if (stage >= 1)
            (void)M4OSA_semaphoreClose(c->semaphore);
        delete c;
        VTIL_TRACE("Exit- DHVSWVTIL_init: error = %x", e);
        return e;
    }
    (void)KBTEVTELS_AppSetVTelSAppContext(c->featureContext, c->appContext);
    (void)KBTVTELS_AppSetEVTelSAppContext(c->appContext, c->featureContext);
    // State 1 is what lets DHVSWVTIL_callStart go ahead; until here the state is 0.
    c->callState = 1;
    // Set only after all components are up: an event raised during the creation finds no callback
    // and is dropped, so a listener is not called for a context whose creation may still fail.
    c->callback = callback;
    c->userData = userData;
    c->frozen = 0;
    VTIL_TRACE("[VTIL]: <--- DHVSWVTIL_init() ");
    *out = c;
    return M4NO_ERROR;
}

// Releases the semaphore, the grabbers and the presenters, but neither the application and feature
// layers nor the context itself; those remain for DHVSWVTIL_cleanup. Each pointer is cleared so
// that the getters refuse it from then on.
M4OSA_ERR DHVSWVTIL_App_cleanup(DHVSWVTIL_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    (void)M4OSA_semaphoreClose(c->semaphore);
    // The null semaphore is also the mark by which DHVSWVTIL_cleanup knows that this release has
    // run.
    c->semaphore = nullptr;
    (void)M4AG_VTcleanUpAudioGrab(c->audioGrabber);
    c->audioGrabber = nullptr;
    (void)M4VG_VTcleanUpVideoGrab(c->videoGrabber);
    c->videoGrabber = nullptr;
    (void)M4AP_VTcleanUp(c->audioPresenter);
    c->audioPresenter = nullptr;
    (void)M4VP_VTcleanUp(c->videoPresenter);
    c->videoPresenter = nullptr;
    // Raised last, so that the listener finds the components already released. The context is
    // still allocated while the listener runs.
    DHVSWVTIL_raise(c, DHVSWVTIL_EVT_CLEANUP_DONE, nullptr, 0);
    return M4NO_ERROR;
}

// The result tells who owns the context afterwards: M4NO_ERROR means it has been deleted,
// M4ERR_STATE means it is still whole and the caller must keep it and call again. A null context
// counts as already cleaned up.
M4OSA_ERR DHVSWVTIL_cleanup(DHVSWVTIL_Context* c)
{
    if (!c) {
        VTIL_TRACE("[DHVSWVTIL_cleanup]: pVTILContext is NULL");
        return M4NO_ERROR;
    }
    // Called before the end-of-call chain ran: the chain is started here, so that the thread
    // stops below find loops that end. A call still set up is hung up first; its stop
    // completion starts the chain.
    if (c->appContext && c->appContext->engine && !c->appContext->protoExit) {
        // State 4 is left alone, as the call is then ending already.
        const M4OSA_UInt32 s = call_state(c);
        if (s == 2 || s == 3)
            (void)DHVSWVTIL_callHangUp(c, 0);
        // An idle engine has no stop completion to come (a second stop request is harmless).
        M4OSA_UInt32 engineState = 0;
        if (KBTVTELS_getCallState(c->appContext->engine, &engineState) == M4NO_ERROR
            && engineState == KBTVTELS_STATE_IDLE)
            (void)KBTVTELS_App_ExitVTThreads(c->appContext);
    }
    // Each thread's object goes once its thread has ended. A thread still running at the bound
    // may yet reach every context and queue: the clean-up is refused and they are all left as
    // they are, for a clean-up of the same context once the chain has ended.
    const int64_t deadline = zjx::now_ms() + kThreadEndBoundMs;
    // Both waits share one absolute deadline, so together they are bounded by about 10 seconds,
    // not 20: if the call engine's threads take 4000 ms, the feature thread has 6000 ms left. Each
    // result goes into its own variable before the test, so the second wait runs even when the
    // first one failed and the trace can report both.
    const bool engineEnded = DHVVTELS_App_endThreadsBy(c->appContext, deadline);
    const bool featureEnded = DHVEVTELS_App_endThreadBy(c->featureContext, deadline);
    if (!engineEnded || !featureEnded) {
        VTIL_TRACE("[DHVSWVTIL_cleanup]: the worker threads did not end within %d ms (call "
                   "engine %d, feature engine %d)",
            static_cast<int>(kThreadEndBoundMs), engineEnded ? 1 : 0, featureEnded ? 1 : 0);
        return M4ERR_STATE;
    }
    (void)DHVVTELS_App_kill(c->appContext);
    (void)DHVEVTELS_App_kill(c->featureContext);
    // A null semaphore means DHVSWVTIL_App_cleanup has released these components already, and a
    // second release must not follow. The two kills come before this because DHVEVTELS_App_kill
    // may still have to stop and close features in an engine that uses the grabbers.
    if (c->semaphore) {
        // The chain did not reach its end: release what it would have released.
        (void)M4OSA_semaphoreClose(c->semaphore);
        (void)M4AG_VTcleanUpAudioGrab(c->audioGrabber);
        (void)M4VG_VTcleanUpVideoGrab(c->videoGrabber);
        (void)M4AP_VTcleanUp(c->audioPresenter);
        (void)M4VP_VTcleanUp(c->videoPresenter);
    }
    delete c;
    return M4NO_ERROR;
}

// Takes no context. The feature layer only stores its level, and KBTEVTELS_AppInit applies it when
// it makes the engine, so this has to be called before DHVSWVTIL_init to have effect there.
M4OSA_ERR DHVSWVTIL_setTraceLevel(
    M4OSA_UInt32 vtels, M4OSA_UInt32 callControl, M4OSA_UInt32 evtels, M4OSA_UInt32 stack)
{
    (void)DHVVTELS_App_SetTraceLevel(vtels, callControl, stack);
    return DHVEVTELS_App_SetTraceLevel(evtels);
}

M4OSA_ERR DHVSWVTIL_enableDataDumps(M4OSA_UInt8 network, M4OSA_UInt8 transmit, M4OSA_UInt8 receive)
{
    return DHVVTELS_App_EnableDataDumps(network, transmit, receive);
}

// The camera is chosen first, so a refused camera id leaves the call state as it was. After that
// the state is 2 whatever the application layer answers, which lets a following
// DHVSWVTIL_callHangUp through.
M4OSA_ERR DHVSWVTIL_callPreStart(
    DHVSWVTIL_Context* c, const DHVSWVTIL_CallPrefs* prefs, M4OSA_Int32 cameraId)
{
    if (!c || !prefs)
        return M4ERR_PARAMETER;
    M4OSA_ERR e = M4VG_VTSetCameraIdInit(c->videoGrabber, cameraId);
    if (e != M4NO_ERROR)
        return e;
    (void)VTIL_SetCallState(c, 2);
    return KBTVTELS_AppCallPreStart(c->appContext, prefs);
}

// State 1 is accepted as well as 2, so the pre-start is optional. The state becomes 3 before the
// request goes on, and a second start is then refused with M4ERR_STATE.
M4OSA_ERR DHVSWVTIL_callStart(DHVSWVTIL_Context* c, M4OSA_UInt8 clientId)
{
    if (!c)
        return M4ERR_PARAMETER;
    M4OSA_UInt32 s = call_state(c);
    if (s != 1 && s != 2) {
        VTIL_TRACE("[VTIL] DHVSWVTIL_callStart() Invalid state Returning M4OSA_FALSE");
        return M4ERR_STATE;
    }
    (void)VTIL_SetCallState(c, 3);
    return KBTVTELS_AppStartVTCall(c->appContext, clientId);
}

M4OSA_ERR DHVSWVTIL_callHangUp(DHVSWVTIL_Context* c, M4OSA_UInt32 disconnectType)
{
    if (!c)
        return M4ERR_PARAMETER;
    M4OSA_UInt32 s = call_state(c);
    // With no call set up, or one already ending, there is nothing to do and that counts as
    // success, so a hang-up may be repeated. The state itself is not changed in this function.
    if (s == 0 || s == 1 || s == 4)
        return M4NO_ERROR;
    // After a pre-start the application layer is asked to stop the call, with any non-zero
    // disconnect type passed as 1. Otherwise KBTVTELS_App_CB_Stop is called directly with 0 and
    // the disconnect type is not used.
    if (KBTVTELS_IsPreStartFnCalled())
        return KBTVTELS_AppStopVTCall(c->appContext, disconnectType ? 1 : 0);
    return KBTVTELS_App_CB_Stop(c->appContext, 0);
}

M4OSA_ERR DHVSWVTIL_startMedia(DHVSWVTIL_Context* c, M4OSA_UInt32 channelType)
{
    if (!c)
        return M4ERR_PARAMETER;
    // Unlike most requests here, this one hands on the interface context and not the application
    // context.
    return KBTVTELS_AppstartMedia(c, channelType);
}

M4OSA_ERR DHVSWVTIL_startFeature(
    DHVSWVTIL_Context* c, M4OSA_Int32 feature, DHVSWVTIL_FeatureRecord* record)
{
    if (!c)
        return M4ERR_PARAMETER;
    // No call state is checked here and the switch semaphore is not taken; DHVSWVTIL_switchFeature
    // does both. No completion record is passed, so progress shows up as events.
    switch (feature) {
    case 0:
        return KBTEVTELS_AppStartCamera(c->featureContext, nullptr);
    // A null record gets as far as the feature layer, which refuses it: image type 0 with no data
    // gives M4ERR_PARAMETER.
    case 1:
        return KBTEVTELS_AppStartSendImage(c->featureContext, record ? record->data : nullptr,
            nullptr, record ? record->imageType : 0, record ? record->path : nullptr);
    case 2:
        return KBTEVTELS_AppStartVTCallRecord(c->featureContext, record, nullptr);
    // Accepted, but nothing is started from here; a video file is started through
    // DHVSWVTIL_switchFeature.
    case 3:
        return M4NO_ERROR;
    default:
        VTIL_TRACE("[VTIL]: KBTEVTELS_AppStartCamera() Invlid feature");
        return M4ERR_PARAMETER;
    }
}

// The semaphore taken first admits one switch request at a time. From there on errors are
// collected in e instead of being returned, because each path has to reach the unblock at the end;
// an early return would leave the next request waiting for ever.
M4OSA_ERR DHVSWVTIL_switchFeature(
    DHVSWVTIL_Context* c, M4OSA_Int32 stop, M4OSA_Int32 feature, DHVSWVTIL_FeatureRecord* record)
{
    if (!c)
        return M4ERR_PARAMETER;
    (void)KBTEVTELS_App_blockSwitchFeature(c->featureContext);
    // Read after the semaphore is taken, so that the decision rests on the state as it is once an
    // earlier request has gone through.
    const M4OSA_UInt32 s = call_state(c);
    M4OSA_ERR e = M4NO_ERROR;
    // Once the stop of all features has begun, nothing new may open. Recording and video file need
    // state 3, while camera and still picture also pass in state 2: in state 2 feature 0 goes
    // through and feature 2 gives M4ERR_STATE. Feature -1 meets no call state test, so a recording
    // can still be stopped while the call is ending.
    if (KBTEVTELS_App_isStopAllIntitiated(c->featureContext)
        || ((feature == 2 || feature == 3) && s != 3)) {
        VTIL_TRACE("[VTIL]: DHVSWVTIL_switchFeature not allowed. state= 0x%x and StopAllFeatures "
                   "= 0x%x",
            s, KBTEVTELS_App_isStopAllIntitiated(c->featureContext));
        e = M4ERR_STATE;
    } else if ((feature == 0 || feature == 1) && (s == 0 || s == 1 || s == 4)) {
        VTIL_TRACE("[VTIL]: DHVSWVTIL_switchFeature for avatar not allowed. state= 0x%x ", s);
        e = M4ERR_STATE;
    } else {
        switch (feature) {
        case 0:
            e = KBTEVTELS_AppStartCamera(c->featureContext, nullptr);
            break;
        case 1:
            e = KBTEVTELS_AppStartSendImage(c->featureContext, record ? record->data : nullptr,
                nullptr, record ? record->imageType : 0, record ? record->path : nullptr);
            // The feature layer keeps or frees the buffer whatever it answers, so the pointer is
            // cleared after a refusal too; otherwise the record's owner could free it a second
            // time.
            if (record)
                record->data = nullptr; // handed over
            break;
        case 2:
            e = KBTEVTELS_AppStartVTCallRecord(c->featureContext, record, nullptr);
            break;
        case 3:
            e = KBTEVTELS_AppStartSendVideoFile(c->featureContext, record, nullptr);
            break;
        // The stop argument is read for feature -1 alone, and 2 is the one value it accepts: stop
        // 2 with feature -1 ends the recording, stop 0 with feature -1 gives M4ERR_PARAMETER.
        case -1:
            e = stop == 2 ? KBTEVTELS_AppStopVTCallRecord(c->featureContext, nullptr)
                          : M4ERR_PARAMETER;
            break;
        default:
            e = M4ERR_PARAMETER;
            break;
        }
    }
    (void)KBTEVTELS_App_unblockSwitchFeature(c->featureContext);
    VTIL_TRACE("[VTIL]:<--- DHVSWVTIL_switchFeature returning with err = 0x%x", e);
    return e;
}

M4OSA_ERR DHVSWVTIL_sendUserInputIndication(DHVSWVTIL_Context* c, const DHVSWVTIL_UserInput* in)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (!in) {
        VTIL_TRACE("[VTIL] NULL UII pointer passed. Returning M4ERR_PARAMETER");
        return M4ERR_PARAMETER;
    }
    return KBTVTELS_AppSendUserInput(c->appContext, in);
}

M4OSA_ERR DHVSWVTIL_ReceiveUserInputIndication(DHVSWVTIL_Context* c, DHVSWVTIL_UserInput* out)
{
    if (!c || !out)
        return M4ERR_PARAMETER;
    return KBTVTELS_AppReceiveUII(c->appContext, out);
}

M4OSA_ERR DHVSWVTIL_getRemoteVendorId(DHVSWVTIL_Context* c, MKBTVTELS_vendorId_params* out)
{
    if (!c || !out)
        return M4ERR_PARAMETER;
    return KBTVTELS_AppGetRemoteVendorId(c->appContext, out);
}

M4OSA_ERR DHVSWVTIL_setVideoTelephonyOptions(DHVSWVTIL_Context* c, const DHVSWVTIL_Options* o)
{
    if (!c)
        return M4ERR_PARAMETER;
    M4OSA_ERR e = KBTVTELS_AppSetVideoTelephonyOptions(c->appContext, o);
    if (e != M4NO_ERROR)
        VTIL_TRACE("[VTIL] KBTVTELS_setTerminalType() failed with error 0x%x", e);
    return e;
}

// Serves both directions; transmit selects the getter, the setter and the event.
static M4OSA_ERR set_media_mode(DHVSWVTIL_Context* c, M4OSA_UInt32 mode, bool transmit)
{
    if (!c)
        return M4ERR_PARAMETER;
    M4OSA_UInt32 current = 0;
    M4OSA_ERR e = transmit ? KBTVTELS_AppGetTransmitMediaMode(c->appContext, &current)
                           : KBTVTELS_AppGetReceiveMediaMode(c->appContext, &current);
    if (e != M4NO_ERROR)
        return e;
    // Nothing is sent when the mode is already in force, so the event is raised here to answer a
    // listener that waits for it. With current and requested mode both 1, the listener gets status
    // 0 on this thread before the function returns.
    if (current == mode) {
        VTIL_TRACE("[VTIL]: current mediamode is already the same, returning M4NO_ERROR");
        DHVSWVTIL_raise(
            c, transmit ? DHVSWVTIL_EVT_TX_MEDIA_MODE : DHVSWVTIL_EVT_RX_MEDIA_MODE, nullptr, 0);
        return M4NO_ERROR;
    }
    return transmit ? KBTVTELS_AppSetTransmitMediaMode(c->appContext, mode)
                    : KBTVTELS_AppSetReceiveMediaMode(c->appContext, mode);
}

M4OSA_ERR DHVSWVTIL_setTxMediaMode(DHVSWVTIL_Context* c, M4OSA_UInt32 mode)
{
    return set_media_mode(c, mode, true);
}

M4OSA_ERR DHVSWVTIL_setRxMediaMode(DHVSWVTIL_Context* c, M4OSA_UInt32 mode)
{
    return set_media_mode(c, mode, false);
}

// Allowed in state 3 only. No size goes with the buffer, so the caller must provide one large
// enough for the frame.
M4OSA_ERR DHVSWVTIL_CaptureLocalFrame(DHVSWVTIL_Context* c, M4OSA_UInt8* buffer)
{
    if (!c || !buffer)
        return M4ERR_PARAMETER;
    if (call_state(c) != 3)
        return M4ERR_STATE;
    return KBTVTELS_AppCaptureLocalFrame(c->appContext, buffer);
}

M4OSA_ERR DHVSWVTIL_CaptureRemoteFrame(DHVSWVTIL_Context* c, M4OSA_UInt8* buffer)
{
    if (!c || !buffer)
        return M4ERR_PARAMETER;
    if (call_state(c) != 3)
        return M4ERR_STATE;
    return KBTVTELS_AppCaptureRemoteFrame(c->appContext, buffer);
}

M4OSA_ERR DHVSWVTIL_setCameraParams(
    DHVSWVTIL_Context* c, const M4OSA_Char* key, const M4OSA_Char* value)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (call_state(c) != 3)
        return M4ERR_STATE;
    return M4VG_VTSetCameraParam(c->videoGrabber, key, value);
}

// Reading works in any call state, whereas DHVSWVTIL_setCameraParams needs state 3. The length of
// the text buffer is not passed on.
M4OSA_ERR DHVSWVTIL_getCameraParams(DHVSWVTIL_Context* c, M4OSA_Char* text)
{
    if (!c)
        return M4ERR_PARAMETER;
    return M4VG_VTGetCameraParam(c->videoGrabber, text);
}

M4OSA_ERR DHVSWVTIL_setCameraId(DHVSWVTIL_Context* c, M4OSA_Int32 id)
{
    // Ids 0 to 3 are accepted. DHVSWVTIL_callPreStart does not apply this range and leaves its
    // camera id to the grabber to judge.
    if (!c || id < 0 || id > 3)
        return M4ERR_PARAMETER;
    return M4VG_VTSetCameraId(c->videoGrabber, id);
}

// Takes no context, so the setting is not tied to one call and can be made before DHVSWVTIL_init.
M4OSA_ERR DHVSWVTIL_setCameraIdNum(M4OSA_Int32 frontCamera, M4OSA_Int32 idNumber)
{
    return M4VG_VTSetCameraIdNum(frontCamera, idNumber);
}

M4OSA_ERR DHVSWVTIL_getCallState(DHVSWVTIL_Context* c, M4OSA_UInt32* state)
{
    return VTIL_GetCallState(c, state);
}

// reach-kept: the interface layer's API; the Java natives call none of it
M4OSA_ERR DHVSWVTIL_getVersion(DHVSWVTIL_Context* c, M4OSA_Char* text)
{
    if (!c || !text)
        return M4ERR_PARAMETER;
    // The terminator is copied too: nine characters and the null make ten bytes, which the
    // caller's buffer must hold. The context is checked but not otherwise used.
    std::memcpy(text, kVersion, std::strlen(kVersion) + 1);
    return M4NO_ERROR;
}

// reach-kept: the interface layer's API; the Java natives call none of it
M4OSA_ERR DHVSWVTIL_setTaskParams(const DHVSWVTIL_TaskDetails* d)
{
    if (!d)
        return M4ERR_PARAMETER;
    gVTILTaskDetails.set = 1;
    // Pointers to members let one loop treat the six values alike; a new tunable value has to be
    // added to this list to be taken over.
    M4OSA_UInt32 DHVSWVTIL_TaskDetails::*const fields[]
        = {&DHVSWVTIL_TaskDetails::protoPriority, &DHVSWVTIL_TaskDetails::mediaPriority,
            &DHVSWVTIL_TaskDetails::featurePriority, &DHVSWVTIL_TaskDetails::protoStackSize,
            &DHVSWVTIL_TaskDetails::mediaStackSize, &DHVSWVTIL_TaskDetails::featureStackSize};
    for (auto f : fields)
        if (d->*f)
            gVTILTaskDetails.*f = d->*f;
    return M4NO_ERROR;
}

// reach-kept: the interface layer's API; the Java natives call none of it
M4OSA_ERR DHVSWVTIL_getTaskParams(DHVSWVTIL_TaskDetails* d)
{
    if (!d)
        return M4ERR_PARAMETER;
    *d = gVTILTaskDetails;
    return M4NO_ERROR;
}

// Gives the user's choice as stored by DHVSWVTIL_freezeOutGoingVideo, not what the grabber is
// doing. The feature layer freezes the picture itself when it stops the camera, and asks here
// which setting to restore when it starts the camera again.
M4OSA_ERR DHVSWVTIL_internalIsOutGoingVideoFreezed(DHVSWVTIL_Context* c, M4OSA_UInt8* flag)
{
    if (!c || !flag)
        return M4ERR_PARAMETER;
    *flag = c->frozen;
    return M4NO_ERROR;
}

// reach-kept: the interface layer's API; the Java natives call none of it
M4OSA_ERR DHVSWVTIL_startStopSwitchCameraMode(DHVSWVTIL_Context* c, M4OSA_UInt32 mode)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (call_state(c) != 3) {
        VTIL_TRACE("VTIL: DHVSWVTIL_startStopSwitchCameraMode not allowed. Invalid state (0x%x)",
            call_state(c));
        return M4ERR_STATE;
    }
    M4OSA_ERR e;
    // The picture is frozen before the capture session closes, and the session is left open if the
    // freeze fails. Any mode other than 1 takes the reverse order: reopen first, then set the
    // freeze.
    if (mode == 1) {
        e = M4VG_VTsetFreezeOutgoingVideo(c->videoGrabber, 1);
        if (e == M4NO_ERROR)
            e = M4VG_VTcloseVideoCaptureSession(c->videoGrabber);
    } else {
        e = M4VG_VTopenVideoCaptureSession(c->videoGrabber);
        // Restores the user's choice and does not simply unfreeze: a picture frozen through
        // DHVSWVTIL_freezeOutGoingVideo is still frozen after the camera has been closed and
        // reopened.
        if (e == M4NO_ERROR)
            e = M4VG_VTsetFreezeOutgoingVideo(c->videoGrabber, c->frozen);
    }
    return e;
}

// reach-kept: the interface layer's API; the Java natives call none of it
M4OSA_ERR DHVSWVTIL_freezeOutGoingVideo(DHVSWVTIL_Context* c, M4OSA_UInt8 mode)
{
    if (!c)
        return M4ERR_PARAMETER;
    M4OSA_ERR e = M4VG_VTsetFreezeOutgoingVideo(c->videoGrabber, mode);
    // Stored whatever the grabber answered, because the feature layer applies this value again at
    // the next start of the camera.
    c->frozen = mode;
    return e;
}

// reach-kept: the interface layer's API; the Java natives call none of it
M4OSA_ERR DHVSWVTIL_sendTemporalSpatialTradeOff(DHVSWVTIL_Context* c, M4OSA_UInt8 value)
{
    if (!c)
        return M4ERR_PARAMETER;
    M4OSA_ERR e = KBTVTELS_AppSendTSTO(c->appContext, value);
    if (e != M4NO_ERROR)
        VTIL_TRACE("[VTIL] KBTVTELS_AppSendTSTO() failed with error = %d", static_cast<int>(e));
    return e;
}

// reach-kept: the interface layer's API; the Java natives call none of it
M4OSA_ERR DHVSWVTIL_getCallInfo(DHVSWVTIL_Context* c, M4OSA_Void* info)
{
    if (!c || !info)
        return M4ERR_PARAMETER;
    // The cast is unchecked: the caller's pointer has to refer to a KBTVTELS_callInfo.
    return KBTVTELS_AppgetCallInfo(c->appContext, static_cast<KBTVTELS_callInfo*>(info));
}

// reach-kept: the interface layer's API; the Java natives call none of it
M4OSA_ERR DHVSWVTIL_blockVTIL(DHVSWVTIL_Context* c)
{
    // Holds the calling thread until another one posts. The semaphore starts at 1: the first wait
    // takes it to 0, and the second one sleeps until a post arrives. As this is the critical
    // section's semaphore, DHVSWVTIL_enterCriticalSection waits as well in the meantime, and a
    // post from DHVSWVTIL_exitCriticalSection can end the block too.
    if (!c)
        return M4ERR_PARAMETER;
    (void)M4OSA_semaphoreWait(c->semaphore, M4OSA_WAIT_FOREVER);
    (void)M4OSA_semaphoreWait(c->semaphore, M4OSA_WAIT_FOREVER);
    // Gives back the count taken by the first wait, so that the semaphore is at 1 again and the
    // critical section can be entered.
    return M4OSA_semaphorePost(c->semaphore);
}

// reach-kept: the interface layer's API; the Java natives call none of it
M4OSA_ERR DHVSWVTIL_UnblockVTIL(DHVSWVTIL_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    // Has to come from a thread other than the blocked one, and should be paired with a waiting
    // DHVSWVTIL_blockVTIL, since the post goes to the semaphore that guards the critical section.
    return M4OSA_semaphorePost(c->semaphore);
}
