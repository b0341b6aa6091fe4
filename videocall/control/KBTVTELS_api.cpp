// The engine API: creation and clean-up of the engine with its sub-modules, configuration,
// registrations of grabbers, presenters and recording, call information and the call
// features. Every operation holds the control context's lock and is gated by the control
// state machine.
#include <cstring>
#include <initializer_list>

#include "KBTVTELS_ctrl_internal.h"
#include "M4OSA_Memory.h"

namespace {

// A missing argument: the error request; accepted gives M4ERR_PARAMETER, refused the
// refusal pattern.
M4OSA_ERR bad_argument(KBTVTELS_CtrlContext* c)
{
    // A non-zero result from the state machine means the request was refused, despite the
    // function's name; every gate in this module reads it that way. Here the refused branch ends
    // in M4ERR_STATE, the accepted one in M4ERR_PARAMETER.
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR))
        return KBTVTELS_ctrl_refuse(c);
    return M4ERR_PARAMETER;
}

// Unlike bad_argument, this ignores whether the error request was accepted, so the caller gets
// M4ERR_PARAMETER in any state. A null trace skips the message and nothing else. The caller must
// already hold the lock.
M4OSA_ERR missing(KBTVTELS_CtrlContext* c, const char* trace)
{
    if (trace)
        CTRL_TRACE(1, "%s", trace);
    KBTVTELS_ctrl_errorRequest(c);
    return M4ERR_PARAMETER;
}

// Builds the mux parameters from what the context holds at this moment, so the buffer manager and
// RVAL contexts must already be stored in it. KBTVTELS_init relies on this order, and
// KBTVTELS_configure calls it again after replacing the user parameters.
KBTVTELS_mux_userParams mux_params(KBTVTELS_CtrlContext* c)
{
    KBTVTELS_mux_userParams p{};
    p.ctrlContext = c;
    p.buffMgrContext = c->pBuffMgrContext;
    p.systemClock = c->pUserParams->systemClock;
    p.sleep = c->pUserParams->sleep;
    p.audioClock = c->pUserParams->audioClock;
    p.networkContext = c->pUserParams->networkContext;
    p.rvalContext = c->pRvalContext;
    // The two request flags are handed over by address, so they point into the context itself: the
    // context has to outlive the mux that received them.
    p.dropCallRequest = &c->callDropRequest;
    p.disconnectRequest = &c->callDisconnectRequest;
    return p;
}

// Without a system clock the time is 0.0, so callers need no check of their own.
double now_ms(KBTVTELS_CtrlContext* c)
{
    return c->pUserParams->systemClock ? c->pUserParams->systemClock(c->pUserParams->appContext)
                                       : 0.0;
}

// A registration while idle: passed on, a non-zero result only traced.
template <typename Body> M4OSA_ERR set_io(KBTVTELS_CtrlContext* c, Body body)
{
    // The null check comes before the lock because the lock is taken on the context itself. The
    // body also runs only after this point, so the lambdas passed in may use the context freely.
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_SET_IO))
        return KBTVTELS_ctrl_refuse(c);
    M4OSA_ERR e = body();
    if (e != M4NO_ERROR)
        CTRL_TRACE(1, "VTCtrL: registration returned 0x%x", e);
    return M4NO_ERROR;
}

// Fetches the whole set of AVS contexts and picks one through the member pointer, which lets five
// getters share this body. There is no state check, so it can be called outside the idle state;
// *out is written only when the query returns M4NO_ERROR.
M4OSA_ERR get_io(KBTVTELS_CtrlContext* c, M4OSA_Context* out, const char* trace,
    M4OSA_Context KBTVTELS_AvsIOContexts::*field)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!out)
        return missing(c, trace);
    KBTVTELS_AvsIOContexts io{};
    M4OSA_ERR e = KBTVTELS_avs_getAVIOContexts(ctrl_avs(c), &io);
    if (e == M4NO_ERROR)
        *out = io.*field;
    return e;
}

bool in_call(const KBTVTELS_CtrlContext* c) { return c->ctrlState == KBTVTELS_STATE_IN_CALL; }

// An operation that needs the call running: other states trace, submit the error request
// (refused: a trace and a second request) and give M4ERR_STATE.
M4OSA_ERR not_in_call(KBTVTELS_CtrlContext* c, const char* trace)
{
    CTRL_TRACE(1, "%s", trace);
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR))
        (void)KBTVTELS_ctrl_refuse(c);
    return M4ERR_STATE;
}

} // namespace

// The pending codes of the AVS, the mux and call control count as success: the operation was taken
// on and has yet to finish. Comparing with M4NO_ERROR alone would treat such work as failed.
bool KBTVTELS_ctrl_isSuccess(M4OSA_ERR e)
{
    return e == M4NO_ERROR || e == M4AVS_IO_PENDING || e == KBTVTELS_MUX_PENDING
        || e == KBTVTELS_CC_PENDING;
}

// Common ending for a request the state machine turned down: it submits the error request, ignores
// the answer and returns M4ERR_STATE. Callers can therefore return its result directly.
M4OSA_ERR KBTVTELS_ctrl_refuse(KBTVTELS_CtrlContext* c)
{
    CTRL_TRACE(1, "VTCtrL: Error, incorrect state ");
    (void)KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR);
    return M4ERR_STATE;
}

// Submits a request whose only effect is the state change, and turns the answer into a result
// code: accepted gives M4NO_ERROR, refused runs the refusal pattern and gives M4ERR_STATE.
M4OSA_ERR KBTVTELS_ctrl_report(KBTVTELS_CtrlContext* c, KBTVTELS_REQUEST_FSM request)
{
    return KBTVTELS_ctrl_isActivityAllowed(c, request) ? KBTVTELS_ctrl_refuse(c) : M4NO_ERROR;
}

void KBTVTELS_ctrl_errorRequest(KBTVTELS_CtrlContext* c)
{
    (void)KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR);
}

// Hides a failure that arrives while the call is already being hung up, reset or handled as an
// error, since it must not start a second round of error handling. In other states the result
// passes through unchanged.
M4OSA_ERR KBTVTELS_ctrl_checkErrorType(KBTVTELS_CtrlContext* c, M4OSA_ERR result)
{
    if (c->ctrlState == KBTVTELS_STATE_HANGING_UP || c->ctrlState == KBTVTELS_STATE_ERROR
        || c->ctrlState == KBTVTELS_STATE_RESETTING)
        return M4NO_ERROR;
    return result;
}

// Runs a stored completion once and then frees its record. The caller's slot is the owner until
// this call.
void KBTVTELS_ctrl_complete(KBTVTELS_CallBackContext** slot, M4OSA_ERR value)
{
    // The slot is emptied before the callback runs, so a callback that stores a new record in the
    // same slot does not have it overwritten or freed here; only the detached record is released.
    KBTVTELS_CallBackContext* record = *slot;
    *slot = nullptr;
    (void)KBTVTELS_executeCallback(record, value);
    (void)KBTVTELS_freeCallback(record);
}

// Frees a record without running its callback, for completions that no longer have a meaning. The
// slot is null afterwards, so it can take a new record.
void KBTVTELS_ctrl_drop(KBTVTELS_CallBackContext** slot)
{
    (void)KBTVTELS_freeCallback(*slot);
    *slot = nullptr;
}

// Application slots are optional: a null one is skipped. The slot gets the application's own
// context, not the engine's, and its return value is ignored.
void KBTVTELS_ctrl_runAppSlot(KBTVTELS_CtrlContext* c, KBTVTELS_AppCbFct slot, M4OSA_UInt32 value)
{
    if (slot)
        (void)slot(c->pUserParams->appContext, value);
}

// Puts the per-call state back to its starting values. It serves two callers: KBTVTELS_init passes
// parameters to copy in, while KBTVTELS_ctrl_endOfCall passes null to keep the configured ones.
// The parameter block must already be allocated, as it is written through the context's pointer.
M4OSA_ERR KBTVTELS_ctrl_initContextParams(KBTVTELS_CtrlContext* c, const KBTVTELS_userParams* p)
{
    // Source and destination may not overlap in memcpy, hence the test for the context's own
    // block. The copy is shallow: pointers inside the parameters, such as the callback records,
    // are shared with the caller's structure afterwards.
    if (p && p != c->pUserParams)
        std::memcpy(c->pUserParams, p, sizeof *c->pUserParams);
    c->self = c;
    c->avsPrepared = c->ccStarted = c->encodersPrepared = 0;
    c->muxStopped = c->avsStopped = c->ccStopped = 0;
    c->muxResetDone = c->avsResetDone = c->ccResetDone = 0;
    c->pendingError = M4NO_ERROR;
    c->videoProductionFailures = 0;
    c->audioProductionFailures = 0;
    c->openChannelMask = c->usedChannelMask = 0;
    c->hangupNotified = c->handoverActive = c->handoverStopping = 0;
    c->txReadyMask = c->rxReadyMask = c->txStartedMask = c->rxStartedMask = 0;
    c->badLinkDrop = 0;
    c->badLinkSince = 0;
    c->audioTxAcked = c->videoTxAcked = c->audioTxRequested = c->videoTxRequested = 0;
    c->audioTxStarted = c->videoTxStarted = 0;
    c->callDropRequest = c->callDisconnectRequest = 0;
    // This flag starts at 1, unlike the other flags here, and is set again for each new call
    // because the end of a call comes through this function too.
    c->avsStartArmed = 1;
    // The state is written directly instead of through a request, so the return to idle cannot be
    // refused, whatever state the last call ended in.
    c->ctrlState = KBTVTELS_STATE_IDLE;
    return M4NO_ERROR;
}

// Makes the context ready for another call without a new KBTVTELS_init: the sub-modules and the
// user parameters stay, while buffers, flags and state are reset. Records in slots not dropped
// here, such as stopCb or rtdCb, are left in place.
void KBTVTELS_ctrl_endOfCall(KBTVTELS_CtrlContext* c)
{
    (void)KBTVTELS_buffmgr_reset(ctrl_buffmgr(c));
    (void)KBTVTELS_ctrl_initContextParams(c, nullptr);
    KBTVTELS_ctrl_drop(&c->lcOpenCb);
    KBTVTELS_ctrl_drop(&c->firstFrameCb);
    // A call that failed before its pre-start or start completed leaves their records behind
    // (a refused completion runs nothing); they would never run now.
    KBTVTELS_ctrl_drop(&c->preStartCb);
    KBTVTELS_ctrl_drop(&c->startCb);
}

// Builds the engine from the bottom up: context, parameters, buffer manager, RVAL, call control,
// mux, then AVS. The order matters because later modules receive the contexts of earlier ones.
// When a module fails to start, those already created are cleaned up, the context is freed and the
// module's error is returned.
M4OSA_ERR KBTVTELS_init(KBTVTELS_CtrlContext** context, const KBTVTELS_userParams* userParams,
    const KBTVTELS_Vtels_CBTbl* callbacks)
{
    // The callback table is not checked here; it goes straight to the allocation of the context.
    // The output pointer is cleared after this test, so it is null on later failures.
    if (!context || !userParams)
        return M4ERR_PARAMETER;
    *context = nullptr;
    KBTVTELS_CtrlContext* c = KBTVTELS_ctrl_allocControllerContext(callbacks);
    if (!c) {
        CTRL_TRACE(1, "VTCtrL: LEAVE - KBTVTELS_init()");
        return M4ERR_ALLOC;
    }
    if (M4OSA_ERR e = KBTVTELS_ctrl_initContextParams(c, userParams)) {
        CTRL_TRACE(1, "VTCtrL: Error occured with error code = 0x%x", e);
        (void)KBTVTELS_ctrl_freeControllerContext(c);
        return e;
    }
    // The clock is taken from the context's copy of the parameters, which the preceding step
    // filled in.
    KBTVTELS_BuffMgrParams bm{c->pUserParams->systemClock};
    KBTVTELS_BuffMgrContext* buffMgr = nullptr;
    M4OSA_ERR e = KBTVTELS_buffmgr_init(&buffMgr, &bm);
    if (e != M4NO_ERROR) {
        CTRL_TRACE(
            1, "VTCtrL: KBTVTELS_init()\tFailed to allocate memory for Buffer Manager(BM) Context");
        (void)KBTVTELS_ctrl_freeControllerContext(c);
        return e;
    }
    // Stored at once because mux_params reads it from the context; the local pointer is kept for
    // the clean-up calls, which take its address.
    c->pBuffMgrContext = buffMgr;
    e = KBTVTELS_rval_init(&c->pRvalContext);
    if (e != M4NO_ERROR) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_init()\tFailed to allocate memory for RVAL Context");
        (void)KBTVTELS_buffmgr_cleanup(&buffMgr);
        (void)KBTVTELS_ctrl_freeControllerContext(c);
        return e;
    }
    // From here on the values come from the stored copy, not from the caller's structure. Call
    // control also receives the address of that copy and of the two request flags, so these must
    // stay in place as long as it exists.
    const KBTVTELS_userParams& u = *c->pUserParams;
    KBTVTELS_CcInitParams ccParams{c, c->pUserParams, c->pRvalContext, u.systemClock,
        &c->callDropRequest, &c->callDisconnectRequest, u.vendorIdKind, u.objectId,
        u.objectIdLength, u.t35CountryCode, u.t35Extension, u.manufacturerCode, u.productNumber,
        u.version, 2, 1, 1};
    KBTVTELS_CcContext* cc = nullptr;
    e = KBTVTELS_cc_init(&cc, &ccParams, &KBTVTELS_ctrl_ccCallbacks);
    if (e != M4NO_ERROR) {
        CTRL_TRACE(
            1, "VTCtrL: KBTVTELS_init()\tFailed to allocate memory for Call Control(CC) Context");
        (void)KBTVTELS_rval_cleanup(&c->pRvalContext);
        (void)KBTVTELS_buffmgr_cleanup(&buffMgr);
        (void)KBTVTELS_ctrl_freeControllerContext(c);
        return e;
    }
    c->pCcContext = cc;
    // Only possible now: the buffer manager and RVAL contexts that this call copies have both been
    // stored.
    KBTVTELS_mux_userParams mp = mux_params(c);
    KBTVTELS_mux_Context* mux = nullptr;
    e = KBTVTELS_mux_init(&mux, &mp, &KBTVTELS_ctrl_muxCallbacks);
    if (e != M4NO_ERROR) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_init()\tFailed to allocate memory for MUX  Context");
        (void)KBTVTELS_rval_cleanup(&c->pRvalContext);
        (void)KBTVTELS_buffmgr_cleanup(&buffMgr);
        (void)KBTVTELS_cc_cleanUp(&cc);
        (void)KBTVTELS_ctrl_freeControllerContext(c);
        return e;
    }
    c->pMuxContext = mux;
    KBTVTELS_AvsUserParams ap{c, buffMgr, u.systemClock, u.audioClock, 0, 2, 0};
    KBTVTELS_AvsContext* avs = nullptr;
    e = KBTVTELS_avs_init(&avs, &ap, &KBTVTELS_ctrl_avsCallbacks);
    if (e != M4NO_ERROR) {
        CTRL_TRACE(1,
            "VTCtrL: KBTVTELS_init()\tFailed to allocate memory for Audio Video "
            "Subsystem (AVS) Context");
        (void)KBTVTELS_rval_cleanup(&c->pRvalContext);
        (void)KBTVTELS_buffmgr_cleanup(&buffMgr);
        (void)KBTVTELS_cc_cleanUp(&cc);
        (void)KBTVTELS_mux_cleanUp(&mux);
        (void)KBTVTELS_ctrl_freeControllerContext(c);
        return e;
    }
    c->pAvsContext = avs;
    // Both tick statistics start counting from the present time, or from 0 when the application
    // gave no clock.
    c->protocolTicks = KBTVTELS_TickStats{0, static_cast<M4OSA_UInt32>(now_ms(c)), 0, 0.0};
    c->mediaTicks = KBTVTELS_TickStats{0, static_cast<M4OSA_UInt32>(now_ms(c)), 0, 0.0};
    // The init request is submitted only once all sub-modules exist, and the context is handed to
    // the caller only after it has been accepted.
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_INIT))
        return M4ERR_STATE;
    *context = c;
    // The version is read just for the trace; failing to get it does not affect the result.
    KBTVTELS_versionInfo v{};
    if (KBTVTELS_getVersion(c, &v) == M4NO_ERROR)
        CTRL_TRACE(1, "VT CORE LIB VER: %d.%d.%d", static_cast<int>(v.major),
            static_cast<int>(v.minor), static_cast<int>(v.revision));
    return M4NO_ERROR;
}

// Replaces the user parameters as a whole and passes them on to the mux. Fields are not merged:
// one left at zero in the new structure becomes zero in the context, so the caller has to fill in
// a complete set.
M4OSA_ERR KBTVTELS_configure(KBTVTELS_CtrlContext* c, const KBTVTELS_userParams* userParams)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!userParams) {
        KBTVTELS_ctrl_errorRequest(c);
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_configure : pUserParams is NULL");
        return M4ERR_PARAMETER;
    }
    // Checked before the copy, so a refused request leaves the old parameters untouched.
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_CONFIGURE))
        return KBTVTELS_ctrl_refuse(c);
    std::memcpy(c->pUserParams, userParams, sizeof *c->pUserParams);
    // Rebuilt from the context after the copy, so the mux sees the new clocks and network context
    // along with the unchanged buffer manager and RVAL contexts. Its result does not influence the
    // return value.
    KBTVTELS_mux_userParams mp = mux_params(c);
    (void)KBTVTELS_mux_configure(ctrl_mux(c), &mp);
    return M4NO_ERROR;
}

// Takes the engine apart and frees the context. After M4NO_ERROR the caller's pointer is dangling
// and must not be used again; a refused request leaves everything in place.
M4OSA_ERR KBTVTELS_cleanUp(KBTVTELS_CtrlContext* c)
{
    if (!c) {
        CTRL_TRACE(1, "VTelsController: pContext is M4OSA_NULL in KBTVTELS_cleanUp");
        return KBTVTELS_ERR_NULL_CONTEXT;
    }
    {
        // The lock lives in an inner block so that it is released before the context is freed.
        // Widening its scope would make the lock's destructor work on freed memory.
        KBTVTELS_CtrlLock lock(c);
        if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_CLEANUP))
            return KBTVTELS_ctrl_refuse(c);
        // The clean-up functions take the address of a typed pointer, whereas the context stores a
        // generic one. That is why each module goes through a local variable and its field is set
        // to null separately.
        KBTVTELS_CcContext* cc = ctrl_cc(c);
        M4OSA_ERR e = KBTVTELS_cc_cleanUp(&cc);
        // Call control comes first, and its failure ends the clean-up before any other module has
        // been touched, with the context still allocated.
        if (e != M4NO_ERROR) {
            CTRL_TRACE(1, "VTCtrL: Error occured with error code = 0x%x", e);
            return e;
        }
        c->pCcContext = nullptr;
        KBTVTELS_mux_Context* mux = ctrl_mux(c);
        (void)KBTVTELS_mux_cleanUp(&mux);
        c->pMuxContext = nullptr;
        (void)KBTVTELS_rval_cleanup(&c->pRvalContext);
        KBTVTELS_AvsContext* avs = ctrl_avs(c);
        (void)KBTVTELS_avs_cleanUp(&avs);
        c->pAvsContext = nullptr;
        // The buffer manager goes last because the mux and the AVS were both given its context at
        // creation and have to be gone before it.
        KBTVTELS_BuffMgrContext* bm = ctrl_buffmgr(c);
        e = KBTVTELS_buffmgr_cleanup(&bm);
        if (e != M4NO_ERROR) {
            CTRL_TRACE(1, "VTCtrL: Error occured with error code = 0x%x", e);
            return e;
        }
        c->pBuffMgrContext = nullptr;
        // These two records came in with the user parameters, yet they are freed here: passing
        // them to the engine hands over their ownership.
        KBTVTELS_ctrl_drop(&c->pUserParams->userInputCb);
        KBTVTELS_ctrl_drop(&c->pUserParams->vendorIdCb);
        // Completions still waiting are freed without being run, so the application gets no
        // callback for them from this point.
        for (KBTVTELS_CallBackContext** r : {&c->preStartCb, &c->startCb, &c->stopCb,
                 &c->hangupNotifyCb, &c->lcOpenCb, &c->firstFrameCb, &c->txModeCb, &c->rxModeCb,
                 &c->handoverCb, &c->handoverStartCb, &c->rtdCb})
            KBTVTELS_ctrl_drop(r);
    }
    M4OSA_ERR e = KBTVTELS_ctrl_freeControllerContext(c);
    if (e != M4NO_ERROR)
        CTRL_TRACE(1, "VTCtrL: Error occured with error code = 0x%x", e);
    return e;
}

// Collects a snapshot from call control, the AVS and the parameters stored in the context. Results
// of the single queries are ignored, so M4NO_ERROR says that the state was right, not that each
// query delivered a value.
M4OSA_ERR KBTVTELS_getCallInfo(KBTVTELS_CtrlContext* c, KBTVTELS_callInfo* info)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!info)
        return missing(c, "VTCtrL: KBTVTELS_getCallInfo: pCallInfo is NULL");
    // Being in call or starting is enough; in any other state the structure is left untouched.
    if (c->ctrlState != KBTVTELS_STATE_IN_CALL && c->ctrlState != KBTVTELS_STATE_STARTING) {
        KBTVTELS_ctrl_errorRequest(c);
        return M4ERR_STATE;
    }
    (void)KBTVTELS_cc_getMuxLevel(ctrl_cc(c), &info->muxLevel);
    // Starts at -1 so that a query that sets nothing ends up as videoAl 0. The codes are grouped:
    // 3 gives 1, 5 gives 2, and 0 or 7 gives 0. A value outside -1 to 7 leaves the caller's field
    // as it was.
    M4OSA_Int32 al = -1;
    (void)KBTVTELS_cc_getVideoAlType(ctrl_cc(c), &al);
    if (al == 2 || al == 3)
        info->videoAl = 1;
    else if (al >= 4 && al <= 6)
        info->videoAl = 2;
    else if (al == -1 || al == 0 || al == 1 || al == 7)
        info->videoAl = 0;
    (void)KBTVTELS_avs_getEncodeMediaMode(ctrl_avs(c), &info->txMediaMode);
    info->txVideoFrameSize = c->callParams.txVideoFrameSize;
    info->txVideoBitRate = c->callParams.txVideoBitRate;
    info->txVideoCodec = c->txVideoParams[0];
    info->txAudioCodec = c->txAudioParams[0];
    info->txAudioBitRate = c->txAudioParams[1];
    (void)KBTVTELS_avs_getDecodeMediaMode(ctrl_avs(c), &info->rxMediaMode);
    info->rxVideoFrameSize = c->rxVideoParams.frameSize;
    info->rxVideoCodec = c->rxVideoParams.codec;
    info->rxVideoBitRate = c->callParams.rxVideoBitRate;
    // The AVS delivers frame rate codes, which are converted in place before being stored: a
    // decoder code of 15 is reported as 150. Codes still at 0 are reported as 10.
    M4OSA_UInt32 decoderFps = 0, encoderFps = 0;
    (void)KBTVTELS_avs_getVideoCodecFPS(ctrl_avs(c), &decoderFps, &encoderFps);
    KBTVTELS_frameRateCodeToValue(&decoderFps);
    KBTVTELS_frameRateCodeToValue(&encoderFps);
    info->rxVideoFrameRate = decoderFps;
    info->txVideoFrameRate = encoderFps;
    info->rxAudioCodec = c->rxAudioParams[0];
    (void)KBTVTELS_avs_getRxAudioBitrate(ctrl_avs(c), &info->rxAudioBitRate);
    return M4NO_ERROR;
}

// Only notes which media the application wants to send; nothing is started in this function. The
// flags add up over several calls and are cleared when the context parameters are reset at the end
// of the call.
M4OSA_ERR KBTVTELS_startTxMedia(KBTVTELS_CtrlContext* c, M4OSA_UInt32 bits)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_START_TX_MEDIA))
        return KBTVTELS_ctrl_refuse(c);
    // The argument is a bit mask: 16 asks for audio and 64 for video, so 80 asks for both. Other
    // bits are ignored without an error.
    if (bits & 16)
        c->audioTxRequested = 1;
    if (bits & 64)
        c->videoTxRequested = 1;
    return M4NO_ERROR;
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_startRxMedia(KBTVTELS_CtrlContext* c, M4OSA_UInt32)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    // The error request is submitted in every state, so calling this function can itself affect a
    // running call.
    KBTVTELS_ctrl_errorRequest(c);
    return M4ERR_API_NOT_SUPPORTED;
}

M4OSA_ERR KBTVTELS_setAudioGrabber(KBTVTELS_CtrlContext* c, M4OSA_Context g, M4OSA_Void* i)
{
    // The lambda is run by set_io after the null check, under the lock and only if the state
    // machine accepts. This and the following setters thus need no checks of their own, and a
    // failed registration shows up only in the trace.
    return set_io(c, [&] { return KBTVTELS_avs_setAudioGrabberContext(ctrl_avs(c), g, i); });
}
M4OSA_ERR KBTVTELS_setAudioPresenter(KBTVTELS_CtrlContext* c, M4OSA_Context p, M4OSA_Void* i)
{
    return set_io(c, [&] { return KBTVTELS_avs_setAudioPresenterContext(ctrl_avs(c), p, i); });
}
M4OSA_ERR KBTVTELS_setVideoGrabber(KBTVTELS_CtrlContext* c, M4OSA_Context g, M4OSA_Void* i)
{
    return set_io(c, [&] { return KBTVTELS_avs_setVideoGrabberContext(ctrl_avs(c), g, i); });
}
M4OSA_ERR KBTVTELS_setVideoPresenter(KBTVTELS_CtrlContext* c, M4OSA_Context p, M4OSA_Void* i)
{
    return set_io(c, [&] { return KBTVTELS_avs_setVideoPresenterContext(ctrl_avs(c), p, i); });
}
M4OSA_ERR KBTVTELS_setVideoPreProcessor(KBTVTELS_CtrlContext* c, M4OSA_Context p)
{
    return set_io(c, [&] { return KBTVTELS_avs_setVideoPreprocessorContext(ctrl_avs(c), p); });
}
M4OSA_ERR KBTVTELS_setFileRecordInterface(
    KBTVTELS_CtrlContext* c, M4OSA_Void** interface, M4OSA_Context recorder)
{
    // The recorder is registered with both the mux and the AVS, and the second is tried even if
    // the first fails. Each failure is traced here, so the body returns M4NO_ERROR to keep set_io
    // from tracing it again.
    return set_io(c, [&] {
        M4OSA_ERR e = KBTVTELS_mux_setFileRecordMgrContext(ctrl_mux(c), recorder, interface);
        if (e != M4NO_ERROR)
            CTRL_TRACE(1, "KBTVTELS_setFileRecordInterface returned error 0x%x", e);
        M4OSA_ERR f = KBTVTELS_avs_setFileRecordMgrContext(ctrl_avs(c), recorder, interface);
        if (f != M4NO_ERROR)
            CTRL_TRACE(1, "KBTVTELS_setFileRecordInterface returned error 0x%x", f);
        return M4NO_ERROR;
    });
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_getVideoPreProcessor(KBTVTELS_CtrlContext* c, M4OSA_Context* out)
{
    return get_io(c, out, "VTCtrL:KBTVTELS_getVideoPreProcessor: pVideoPreProcessor is NULL",
        &KBTVTELS_AvsIOContexts::preProcessor);
}
// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_getVideoPresenter(KBTVTELS_CtrlContext* c, M4OSA_Context* out)
{
    return get_io(c, out, "VTCtrL:KBTVTELS_getVideoPresenter: pVideoPresenter is NULL",
        &KBTVTELS_AvsIOContexts::videoPresenter);
}
// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_getAudioPresenter(KBTVTELS_CtrlContext* c, M4OSA_Context* out)
{
    return get_io(c, out, "VTCtrL:KBTVTELS_getAudioPresenter: pAudioPresenter is NULL",
        &KBTVTELS_AvsIOContexts::audioPresenter);
}
// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_getVideoGrabber(KBTVTELS_CtrlContext* c, M4OSA_Context* out)
{
    return get_io(c, out, "VTCtrL:KBTVTELS_getVideoGrabber: pVideoGrabber is NULL",
        &KBTVTELS_AvsIOContexts::videoGrabber);
}
// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_getAudioGrabber(KBTVTELS_CtrlContext* c, M4OSA_Context* out)
{
    return get_io(c, out, "VTCtrL:KBTVTELS_getAudioGrabber: pAudioGrabber is NULL",
        &KBTVTELS_AvsIOContexts::audioGrabber);
}

// There is no state check here; call control decides whether the text can be sent, and only a real
// error from it leads to an error request.
M4OSA_ERR KBTVTELS_sendUserInput(KBTVTELS_CtrlContext* c, const M4OSA_Char* text,
    M4OSA_UInt32 length, M4OSA_UInt32 kind, const M4OSA_Char* objectId, M4OSA_UInt32 objectIdLength,
    M4OSA_UInt32 t35)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!text)
        return missing(c, "VTCtrL: KBTVTELS_sendUserInput: pUserStr is NULL");
    // Kind 0 carries an object identifier, 1 a T.35 code; without either it is plain text.
    M4OSA_UInt32 type = kind == 0 && objectId && objectIdLength ? 0 : kind == 1 ? 1 : 2;
    // Example: kind 0 with an identifier of length 7 is sent as type 0, the same kind with length
    // 0 falls back to type 2, and kind 5 also becomes type 2.
    M4OSA_ERR e = KBTVTELS_cc_sendUserInputData(
        ctrl_cc(c), type, text, length, objectId, objectIdLength, t35);
    // Three outcomes are kept apart: an error submits the error request, a success or pending code
    // becomes M4NO_ERROR, and any other non-error code is traced and returned as it is.
    if (M4OSA_ERR_IS_ERROR(e)) {
        KBTVTELS_ctrl_errorRequest(c);
        return e;
    }
    if (KBTVTELS_ctrl_isSuccess(e))
        return M4NO_ERROR;
    CTRL_TRACE(1, "VTCtrL: Error occured with error code = 0x%x", e);
    return e;
}

M4OSA_ERR KBTVTELS_receiveUII(KBTVTELS_CtrlContext* c, M4OSA_Char* text, M4OSA_UInt32* length,
    M4OSA_UInt32* kind, KBTVTELS_CcUserInput* extra)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    // The extra argument is not part of this test and is passed on unchecked, null included.
    if (!text || !length || !kind)
        return missing(c,
            "VTCtrL:KBTVTELS_receiveUII: either pUserStr or pLength or pUIIType is "
            "NULL ");
    M4OSA_ERR e = KBTVTELS_cc_getUserInputData(ctrl_cc(c), text, length, kind, extra);
    if (e != M4NO_ERROR)
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_cc_getUserInputData returned 0x%x", e);
    return e;
}

M4OSA_ERR KBTVTELS_remoteVendorId(KBTVTELS_CtrlContext* c, KBTVTELS_CcVendorId* vendor)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!vendor)
        return missing(c, "VTCtrL:KBTVTELS_remoteVendorId:  pVendorParam is NULL ");
    // A non-zero result is traced and returned but does not submit an error request, so asking for
    // the vendor data has no effect on the call state.
    M4OSA_ERR e = KBTVTELS_cc_getRemoteVendorIdParam(ctrl_cc(c), vendor);
    if (e != M4NO_ERROR)
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_cc_getRemoteVendorIdParam returned 0x%x", e);
    return e;
}

M4OSA_ERR KBTVTELS_sendTSTO(KBTVTELS_CtrlContext* c, M4OSA_UInt32 value)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    // The trade-off value runs from 0 to 31: 31 is passed on, 32 is rejected. The range is tested
    // before the state, so a bad value gives M4ERR_PARAMETER even when the request would be
    // refused.
    if (value >= 32) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_sendTSTO: TSTO value provided is out-of-range");
        KBTVTELS_ctrl_errorRequest(c);
        return M4ERR_PARAMETER;
    }
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_TSTO))
        return KBTVTELS_ctrl_refuse(c);
    M4OSA_ERR e = KBTVTELS_cc_sendVideoTemporalSpatialTradeOff(ctrl_cc(c), value);
    // Only error codes are reported; a pending code from call control ends as M4NO_ERROR.
    if (M4OSA_ERR_IS_ERROR(e)) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_sendTSTO returned 0x%x", e);
        KBTVTELS_ctrl_errorRequest(c);
        return e;
    }
    return M4NO_ERROR;
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_setRxVideoFrameRate(KBTVTELS_CtrlContext* c, M4OSA_UInt32 tenths)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!in_call(c))
        return not_in_call(c, "VTCtrL: KBTVTELS_setRxVideoFrameRate returning M4ERR_STATE");
    // The rates are in tenths of a frame per second, and the position in this table selects the
    // entry of the trade-off map: 75, meaning 7.5 frames, is index 2. Both tables must keep the
    // same order and length. Only exact matches count, so 80 is a parameter error.
    static const M4OSA_UInt32 rates[6] = {25, 50, 75, 100, 125, 150};
    for (int i = 0; i < 6; ++i) {
        if (rates[i] != tenths)
            continue;
        // The wanted receive rate is expressed as a trade-off command to the other terminal, since
        // that side encodes the picture; no local decoder setting changes here.
        M4OSA_ERR e = KBTVTELS_cc_sendVideoTemporalSpatialTradeOff(
            ctrl_cc(c), c->pTSTOTableStruct->pFpsToTSTOMap[i]);
        if (M4OSA_ERR_IS_ERROR(e))
            KBTVTELS_ctrl_errorRequest(c);
        return e;
    }
    CTRL_TRACE(1, "VTCtrL: KBTVTELS_setRxVideoFrameRate: Incorrect rxFrameRate parameter");
    KBTVTELS_ctrl_errorRequest(c);
    return M4ERR_PARAMETER;
}

M4OSA_ERR KBTVTELS_setTxVideoFrameRate(KBTVTELS_CtrlContext* c, M4OSA_UInt32 tenths)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!in_call(c))
        return not_in_call(c, "VTCtrL: KBTVTELS_setTxVideoFrameRate returning M4ERR_STATE");
    // The rate is not checked here: range handling is left to the AVS, whose result goes back
    // unchanged.
    return KBTVTELS_avs_setVideoEncoderFPS(ctrl_avs(c), tenths);
}

M4OSA_ERR KBTVTELS_requestRoundTripDelay(KBTVTELS_CtrlContext* c, KBTVTELS_CallBackContext* record)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    // Tested before the record is stored, so on M4ERR_STATE the record has not been taken over by
    // the engine.
    if (!in_call(c)) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_requestRoundTripDelay returning M4ERR_STATE");
        KBTVTELS_ctrl_errorRequest(c);
        return M4ERR_STATE;
    }
    // One request is tracked at a time: a record still waiting from an earlier request is freed
    // without being run. The new one is stored before the command is sent, so it is already in
    // place when an answer comes in.
    KBTVTELS_ctrl_drop(&c->rtdCb);
    c->rtdCb = record;
    M4OSA_ERR e = KBTVTELS_cc_sendRoundTripDelay(ctrl_cc(c), 10);
    if (e != M4NO_ERROR) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_cc_sendRoundTripDelay returned 0x%x", e);
        KBTVTELS_ctrl_errorRequest(c);
    }
    return e;
}

M4OSA_ERR KBTVTELS_getRoundTripDelay(KBTVTELS_CtrlContext* c, M4OSA_UInt32* delay)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!delay)
        return missing(c, nullptr);
    M4OSA_Int32 d = 0;
    M4OSA_ERR e = KBTVTELS_cc_getRoundTripDelay(ctrl_cc(c), &d);
    if (e != M4NO_ERROR) {
        KBTVTELS_ctrl_errorRequest(c);
        return e;
    }
    // A negative delay marks an earlier measurement that failed. It is caught before the
    // conversion to unsigned, where -1 would turn into 4294967295, and *delay keeps its old value.
    if (d < 0) {
        CTRL_TRACE(1,
            "VTCtrL: KBTVTELS_cc_getRoundTripDelay returning FATAL_ERROR as RTD command "
            "has failed earlier");
        return M4ERR_STATE;
    }
    *delay = static_cast<M4OSA_UInt32>(d);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_triggerIFrame(KBTVTELS_CtrlContext* c, M4OSA_UInt32 terminal)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    // Being outside a call is only traced and returned here; unlike in the frame rate setters, no
    // error request is submitted.
    if (!in_call(c)) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_triggerIFrame returning M4ERR_STATE");
        return M4ERR_STATE;
    }
    // A non-zero terminal asks the remote side for a fast update of its picture, and the result of
    // sending is returned. Zero makes the local encoder produce an intra picture, with M4NO_ERROR
    // returned whatever the AVS answers.
    if (terminal) {
        M4OSA_ERR e = KBTVTELS_cc_sendVideoFastUpdatePicture(ctrl_cc(c));
        if (e == KBTVTELS_CC_ERR_STACK)
            CTRL_TRACE(1, "VTCtrL: Send VFU not implemented");
        return e;
    }
    (void)KBTVTELS_avs_generateIVOP(ctrl_avs(c));
    return M4NO_ERROR;
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_generateIVOP(KBTVTELS_CtrlContext* c)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    return KBTVTELS_avs_generateIVOP(ctrl_avs(c));
}

// Converts a code in place to tenths of a frame per second. Codes 2 to 15 are multiplied by ten,
// so 7 becomes 70; everything else, such as 0, 1 or 16, becomes 10. It must run only once per
// value, as a second pass would turn 70 into 10.
void KBTVTELS_frameRateCodeToValue(M4OSA_UInt32* rate)
{
    *rate = *rate >= 2 && *rate <= 15 ? *rate * 10 : 10;
}

// Finishes a change of the video decoder: decoding is resumed first and the remote side is asked
// for a fresh picture afterwards, so that the picture meets a decoder that is running again.
M4OSA_ERR KBTVTELS_completeVidDecodeUpdate(KBTVTELS_CtrlContext* c)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    CTRL_TRACE(2, "VTCtrL: ENTER - KBTVTELS_completeVidDecodeUpdate(M4OSA_Void* 0x%x)",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)));
    const M4OSA_ERR e = KBTVTELS_avs_resumeVideoDecoding(ctrl_avs(c));
    // Any result other than M4NO_ERROR, a pending one included, returns before the picture request
    // is sent. The error request is kept for real errors.
    if (e != M4NO_ERROR) {
        if (M4OSA_ERR_IS_ERROR(e)) {
            CTRL_TRACE(1, "VTCtrL: KBTVTELS_avs_resumeVideoDecoding() returned err = 0x%x", e);
            KBTVTELS_ctrl_errorRequest(c);
        }
        return e;
    }
    // The new decoder starts from an intra picture.
    if (KBTVTELS_cc_sendVideoFastUpdatePicture(ctrl_cc(c)) == KBTVTELS_CC_ERR_STACK)
        CTRL_TRACE(1, "VTCtrL: Send VFU not implemented");
    CTRL_TRACE(2, "VTCtrL: LEAVE - KBTVTELS_completeVidDecodeUpdate()");
    return M4NO_ERROR;
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_getCcContext(KBTVTELS_CtrlContext* c, M4OSA_Context* cc)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    // What the caller receives is the engine's own pointer, not a copy. It is protected by the
    // lock only during this call and becomes invalid with KBTVTELS_cleanUp.
    if (!cc)
        return missing(c, "VCtrL:KBTVTELS_getCcContext: pCcContext is M4OSA_NULL ");
    *cc = c->pCcContext;
    return M4NO_ERROR;
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_getRVStackHandle(KBTVTELS_CtrlContext* c, HAPP* handle)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    // Neither the lock nor the state machine is involved here or in the matching setter, so the
    // caller has to keep both from overlapping with KBTVTELS_cleanUp, which releases the RVAL
    // context.
    return KBTVTELS_rval_guiGetRVStackHandle(c->pRvalContext, handle);
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_setRVStackHandle(KBTVTELS_CtrlContext* c, HAPP handle)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    return KBTVTELS_rval_guiSetRVStackHandle(c->pRvalContext, handle);
}

// bad_argument is the pattern of the call operations (in the call-flow module).
M4OSA_ERR KBTVTELS_ctrl_badArgument(KBTVTELS_CtrlContext* c) { return bad_argument(c); }
