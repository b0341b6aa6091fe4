// A call's life through the engine: pre-start, call start, hang-up, the internal reset every
// failure leads to, media selection and handover. Most of these finish later, in the
// completions of the sub-modules and in the protocol tick.
#include <cstring>

#include "KBTVTELS_ctrl_internal.h"

namespace {

const char* yes_no(M4OSA_UInt32 v) { return v ? "ON" : "OFF"; }

// Called once the codec checks and the call-start request have passed, so txVideoCodec is 0 or 1
// here and the two names cover it. The video bit rate is cut to whole kilobits: 47500 is traced as
// 47kbps.
void trace_call_params(const KBTVTELS_callParams& p)
{
    CTRL_TRACE(1, "VTelS: User Prefs:muxLevel is  %u", p.muxLevel);
    CTRL_TRACE(1, "VTelS: User Prefs:Video AL is %u", p.videoAl);
    CTRL_TRACE(1, "VTelS: User Prefs:Tx media mode is %u", p.txMediaMode);
    CTRL_TRACE(1, "VTelS: User Prefs:Tx Video Codec is %s", p.txVideoCodec ? "H.263" : "MPEG4");
    CTRL_TRACE(1, "VTelS: User Prefs:Tx Video Bitrate is %ukbps", p.txVideoBitRate / 1000);
    CTRL_TRACE(1, "VTelS: User Prefs:Tx Video Frame rate is %u", p.txVideoFrameRate);
    CTRL_TRACE(1, "VTelS: User Prefs:Tx Audio Bitrate is %ubps", p.txAudioBitRate);
    CTRL_TRACE(1, "VTelS: User Prefs:Rx media mode is %u", p.rxMediaMode);
    CTRL_TRACE(1, "VTelS: User Prefs:Deblocking filter is %s, DTX is %s",
        yes_no(p.deblockingFilter), yes_no(p.dtx));
}

// A sub-module failure during a call operation: the error request; accepted returns the code,
// refused the refusal pattern.
M4OSA_ERR sub_failure(KBTVTELS_CtrlContext* c, M4OSA_ERR code)
{
    // A non-zero answer from KBTVTELS_ctrl_isActivityAllowed means the request was refused, in
    // spite of the name; zero lets the operation go on. The other operations here test it the same
    // way.
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR))
        return KBTVTELS_ctrl_refuse(c);
    return code;
}

// Collects what the multiplexer needs from the control context and the user parameters. It hands
// out the addresses of callDropRequest and callDisconnectRequest, so the control context has to
// stay in place for as long as the multiplexer uses them. The network context is read from
// pUserParams, which must already hold the one for this call.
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
    p.dropCallRequest = &c->callDropRequest;
    p.disconnectRequest = &c->callDisconnectRequest;
    return p;
}

// Shared body of the two media mode setters; transmit picks the record slot, the stored parameter,
// the pending flag and the AVS call. The answer is 0 when the switch is done at once,
// KBTVTELS_IO_PENDING when AVS finishes it later, or an error.
M4OSA_ERR set_media_mode(
    KBTVTELS_CtrlContext* c, M4OSA_UInt32 mode, KBTVTELS_CallBackContext* record, bool transmit)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    // The modes combine 1 for audio and 16 for video, so 17 is both and 0 is neither. A value such
    // as 2 or 18 raises the error request before any record or stored mode has been touched.
    if (mode != 0 && mode != 1 && mode != 16 && mode != 17) {
        CTRL_TRACE(1, "VTCtrL:%s: Invalid mediaMode",
            transmit ? "KBTVTELS_setTransmitMediaMode" : "KBTVTELS_setReceiveMediaMode");
        KBTVTELS_ctrl_errorRequest(c);
        return M4ERR_PARAMETER;
    }
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_MEDIA_MODE))
        return KBTVTELS_ctrl_refuse(c);
    // The slot holds one record per direction, so the previous one is dropped before the new one
    // takes its place. This comes after the activity check: a refused request leaves the earlier
    // record and the stored mode as they were.
    KBTVTELS_CallBackContext** slot = transmit ? &c->txModeCb : &c->rxModeCb;
    KBTVTELS_ctrl_drop(slot);
    *slot = record;
    (transmit ? c->callParams.txMediaMode : c->callParams.rxMediaMode) = mode;
    // During a handover the media stays switched off, so the new mode is only stored and the
    // caller gets 0 at once. KBTVTELS_handoverStop later applies it: a transmit mode of 17 set
    // here is the one it passes to handover_side.
    if (c->handoverActive && !c->handoverStopping) {
        KBTVTELS_ctrl_drop(slot);
        return M4NO_ERROR;
    }
    (transmit ? c->txModePending : c->rxModePending) = 1;
    M4OSA_ERR e = transmit ? KBTVTELS_avs_setEncodeMediaMode(ctrl_avs(c), mode)
                           : KBTVTELS_avs_setDecodeMediaMode(ctrl_avs(c), mode);
    // An immediate success is reported by the return value alone, so the record is dropped instead
    // of being completed as well.
    if (e == M4NO_ERROR) {
        KBTVTELS_ctrl_drop(slot);
        return M4NO_ERROR;
    }
    if (e == M4AVS_IO_PENDING)
        return KBTVTELS_IO_PENDING;
    CTRL_TRACE(1, "VTCtrL: CheckParam return status with status code = 0x%x", e);
    return e;
}

// Switches one side of the media to a mode for a handover; the side counts as pending when it
// answered 0 or pending, and an immediate 0 sets its step flag.
bool handover_side(KBTVTELS_CtrlContext* c, bool transmit, M4OSA_UInt32 mode)
{
    M4OSA_ERR e = transmit ? KBTVTELS_avs_setEncodeMediaMode(ctrl_avs(c), mode)
                           : KBTVTELS_avs_setDecodeMediaMode(ctrl_avs(c), mode);
    if (e == M4NO_ERROR)
        (transmit ? c->handoverTxDone : c->handoverRxDone) = 1;
    return e == M4NO_ERROR || e == M4AVS_IO_PENDING;
}

// Tells whether a handover may be started or stopped. The call must have got at least as far as
// starting; hanging up, error and resetting count too, while every other state is turned down.
bool handover_state(const KBTVTELS_CtrlContext* c)
{
    switch (c->ctrlState) {
    case KBTVTELS_STATE_IN_CALL:
    case KBTVTELS_STATE_STARTING:
    case KBTVTELS_STATE_HANGING_UP:
    case KBTVTELS_STATE_ERROR:
    case KBTVTELS_STATE_RESETTING:
        return true;
    default:
        return false;
    }
}

// An error request whose refusal gives a trace and a second request.
void error_request_twice(KBTVTELS_CtrlContext* c)
{
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR))
        (void)KBTVTELS_ctrl_refuse(c);
}

} // namespace

M4OSA_ERR KBTVTELS_callPreStart(KBTVTELS_CtrlContext* c, KBTVTELS_CallBackContext* preStartCb,
    KBTVTELS_CallBackContext* stopCb, KBTVTELS_CallBackContext* protocolDownCb)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_PRESTART))
        return KBTVTELS_ctrl_refuse(c);
    // Zero means that no deadline is set yet: the next protocol tick then takes its own clock as
    // the base, so the cadence of an earlier call is not carried over.
    c->nextTickDeadline = 0;
    c->tickLogCounter = 0;
    c->preStartCb = preStartCb;
    c->stopCb = stopCb;
    c->hangupNotifyCb = protocolDownCb;
    // AVS gets the multiplexer's mute time function before it is prepared. A non-zero code that is
    // not an error is still returned and ends the pre-start here, but without an error request.
    M4OSA_ERR e = KBTVTELS_avs_registerGetMuteTimefunc(
        ctrl_avs(c), c->pMuxContext, KBTVTELS_mux_getAudioMuteTime);
    if (e != M4NO_ERROR) {
        if (M4OSA_ERR_IS_ERROR(e)) {
            CTRL_TRACE(1, "VTCtrL: KBTVTELS_avs_registerGetMuteTimefunc returning err = 0x%x", e);
            KBTVTELS_ctrl_errorRequest(c);
        }
        return e;
    }
    e = KBTVTELS_avs_prepare(ctrl_avs(c));
    // When AVS is ready at once, the return value is the answer, so the pre-start record is
    // dropped. The prepare-OK request is made for its effect on the control state, which is why
    // its result is ignored. avsPrepared is one of the conditions KBTVTELS_ctrlrunloop waits for.
    if (e == M4NO_ERROR) {
        KBTVTELS_ctrl_drop(&c->preStartCb);
        c->avsPrepared = 1;
        (void)KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_AVS_PREPARE_OK);
        return M4NO_ERROR;
    }
    if (e == M4AVS_IO_PENDING)
        return KBTVTELS_IO_PENDING;
    CTRL_TRACE(1, "VTCtrL: ERROR -> AVS Prepare Failure, Error code = 0x%x", e);
    return sub_failure(c, e);
}

// Checks the codecs, fetches the decoder configuration for the transmitted video, stores the
// call's parameters and records, then starts call control and after it the multiplexer. Success is
// KBTVTELS_IO_PENDING, never 0: the call counts as started only when KBTVTELS_ctrlrunloop has got
// the media running.
M4OSA_ERR KBTVTELS_callStart(KBTVTELS_CtrlContext* c, M4OSA_Context networkContext,
    const KBTVTELS_callParams* p, KBTVTELS_CallBackContext* startCb,
    KBTVTELS_CallBackContext* lcOpenCb, KBTVTELS_CallBackContext* firstFrameCb)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!networkContext || !p)
        return KBTVTELS_ctrl_badArgument(c);
    c->dciReceived = 0;
    // One row per codec rule, walked in order, and the first bad row decides the answer. With
    // txAudioCodec 2 and rxVideoCodec 5, the second row matches first, so the caller gets
    // KBTVTELS_ERR_AUDIO_CODEC with the G7231 trace. Audio codec 1 is the one accepted in both
    // directions.
    struct Check {
        bool bad;
        const char* trace;
        M4OSA_ERR code;
    } checks[] = {
        {p->txVideoCodec > 1, "VTCtrL: LEAVE - KBTVTELS_callStart(). Invalid Tx Video Codec.",
            KBTVTELS_ERR_VIDEO_CODEC},
        {p->txAudioCodec != 1,
            p->txAudioCodec == 2
                ? "VTCtrL: LEAVE - KBTVTELS_callStart(). Tx G7231 Audio Codec not supported"
                : "VTCtrL: LEAVE - KBTVTELS_callStart(). Invalid Tx Audio Codec.",
            KBTVTELS_ERR_AUDIO_CODEC},
        {p->rxVideoCodec > 1, "VTCtrL: LEAVE - KBTVTELS_callStart(). Invalid Rx Video Codec.",
            KBTVTELS_ERR_VIDEO_CODEC},
        {p->rxAudioCodec != 1,
            p->rxAudioCodec == 2
                ? "VTCtrL: LEAVE - KBTVTELS_callStart(). Rx G7231 Audio Codec not supported"
                : "VTCtrL: LEAVE - KBTVTELS_callStart(). Invalid Rx Audio Codec.",
            KBTVTELS_ERR_AUDIO_CODEC},
    };
    for (const Check& k : checks) {
        if (k.bad) {
            CTRL_TRACE(1, "%s", k.trace);
            KBTVTELS_ctrl_errorRequest(c);
            return k.code;
        }
    }
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_CALL_START))
        return KBTVTELS_ctrl_refuse(c);
    trace_call_params(*p);
    // The configuration depends on the frame size, bit rate, frame rate and codec of the
    // transmitted video, and call control receives it when it starts. Nothing of the new call has
    // been stored yet, so a failure here leaves the previous parameters and records in place.
    KBTVTELS_CcDecoderConfig dsi{};
    M4OSA_ERR e = KBTVTELS_avs_getDSI(ctrl_avs(c), &dsi.buffer, &dsi.length, p->txVideoFrameSize,
        p->txVideoBitRate, p->txVideoFrameRate, p->txVideoCodec);
    if (e != M4NO_ERROR) {
        if (M4OSA_ERR_IS_ERROR(e)) {
            CTRL_TRACE(1, "VTCtrL: KBTVTELS_avs_getDSI() returned err = 0x%x", e);
            KBTVTELS_ctrl_errorRequest(c);
        }
        return e;
    }
    // The parameters are copied into the context because later steps, such as the end of a
    // handover, read them again after the caller's structure may be gone.
    std::memcpy(&c->callParams, p, sizeof c->callParams);
    c->startCb = startCb;
    c->lcOpenCb = lcOpenCb;
    c->firstFrameCb = firstFrameCb;
    // Has to come before mux_params below, which reads the network context from pUserParams;
    // otherwise the multiplexer would be configured with the one from before.
    c->pUserParams->networkContext = networkContext;
    (void)KBTVTELS_avs_setDecodeMediaMode(ctrl_avs(c), p->rxMediaMode);
    e = KBTVTELS_cc_start(ctrl_cc(c), &dsi, &c->callParams);
    if (e != M4NO_ERROR && e != KBTVTELS_CC_PENDING) {
        CTRL_TRACE(1, "VTCtrL: ERROR -> CC Start Failure, Error code = 0x%x", e);
        return sub_failure(c, e);
    }
    KBTVTELS_mux_userParams mp = mux_params(c);
    (void)KBTVTELS_mux_configure(ctrl_mux(c), &mp);
    e = KBTVTELS_mux_start(ctrl_mux(c));
    if (e == M4NO_ERROR || e == KBTVTELS_MUX_PENDING)
        return KBTVTELS_IO_PENDING;
    CTRL_TRACE(1, "VTCtrL: ERROR -> MUX Start Failure, Error code = 0x%x", e);
    return sub_failure(c, e);
}

// Hangs up from whatever state allows it. The request moves the control state, and the new state
// selects the work: an orderly stop of AVS, call control and multiplexer, or a continued internal
// reset. The answer is 0 only if everything ended within this call.
M4OSA_ERR KBTVTELS_callHangUp(
    KBTVTELS_CtrlContext* c, const M4OSA_Void* callRecord, M4OSA_UInt32 reason)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!callRecord)
        return KBTVTELS_ctrl_badArgument(c);
    if (reason > 1) {
        KBTVTELS_ctrl_errorRequest(c);
        return M4ERR_PARAMETER;
    }
    // A hang-up or reset is already under way and nobody is waiting to be told, so a repeated
    // hang-up changes nothing. With hangupNotified set the call goes on instead: it is then the
    // application's answer to the protocol-down report, and the reset needs it to finish.
    if ((c->ctrlState == KBTVTELS_STATE_HANGING_UP || c->ctrlState == KBTVTELS_STATE_RESETTING)
        && !c->hangupNotified && !c->hangupNotifyCb)
        return KBTVTELS_IO_PENDING;
    // Kept because the request below changes ctrlState, while the records to drop depend on how
    // far the call had got before it.
    const KBTVTELS_CTRL_STATE before = c->ctrlState;
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_HANGUP))
        return KBTVTELS_ctrl_refuse(c);
    c->hangupNotified = 0;
    KBTVTELS_ctrl_drop(&c->hangupNotifyCb);
    if (before == KBTVTELS_STATE_IN_CALL) {
        KBTVTELS_ctrl_drop(&c->startCb);
        KBTVTELS_ctrl_drop(&c->preStartCb);
    } else if (before == KBTVTELS_STATE_STARTING) {
        KBTVTELS_ctrl_drop(&c->startCb);
        KBTVTELS_ctrl_drop(&c->preStartCb);
        KBTVTELS_ctrl_drop(&c->lcOpenCb);
    } else if (before == KBTVTELS_STATE_PRESTARTING) {
        KBTVTELS_ctrl_drop(&c->preStartCb);
    }
    // The three stopped flags let each part be stopped once: a part that is already down is
    // skipped, and one that answers pending leaves its flag at 0. A real failure ends the sequence
    // at that point and becomes an error request.
    if (c->ctrlState == KBTVTELS_STATE_HANGING_UP) {
        if (!c->avsStopped) {
            M4OSA_ERR e = KBTVTELS_avs_stop(ctrl_avs(c));
            if (e == M4NO_ERROR) {
                c->encodersPrepared = c->avsPrepared = 0;
                c->avsStopped = 1;
            } else if (e != M4AVS_IO_PENDING) {
                CTRL_TRACE(1, "VTCtrL: ERROR -> AVS Stop Failure, Error code = 0x%x", e);
                return sub_failure(c, e);
            }
        }
        if (!c->ccStopped) {
            M4OSA_ERR e = KBTVTELS_cc_stop(ctrl_cc(c), reason);
            if (e == M4NO_ERROR) {
                c->ccStopped = 1;
            } else if (e != KBTVTELS_CC_PENDING) {
                CTRL_TRACE(1, "VTCtrL: ERROR -> CC Stop Failure, Error code = 0x%x", e);
                return sub_failure(c, e);
            }
        }
        // The multiplexer goes down only after call control. If call control answered pending,
        // this step is skipped here and the hang-up stays pending.
        if (c->ccStopped && !c->muxStopped) {
            (void)KBTVTELS_mux_stop(ctrl_mux(c));
            c->muxStopped = 1;
        }
        if (c->avsStopped && c->ccStopped && c->muxStopped) {
            KBTVTELS_ctrl_endOfCall(c);
            return M4NO_ERROR;
        }
        return KBTVTELS_IO_PENDING;
    }
    // Resumes a reset that KBTVTELS_ctrl_resetVtels had left waiting. The protocol-down record has
    // been dropped above, so AVS can now be reset as well.
    if (c->ctrlState == KBTVTELS_STATE_RESETTING)
        return KBTVTELS_ctrl_resetVtels(c);
    return KBTVTELS_IO_PENDING;
}

// Takes the reset as far as it can go and may be called again: the three done flags make it skip
// finished parts and retry the others. Suppose a protocol-down record is set: the first pass
// resets call control and the multiplexer, mutes the sender and completes the record, then returns
// pending. The hang-up that follows runs a second pass, which resets AVS, ends the call and
// returns 0.
M4OSA_ERR KBTVTELS_ctrl_resetVtels(KBTVTELS_CtrlContext* c)
{
    if (!c->ccResetDone) {
        M4OSA_ERR e = KBTVTELS_cc_reset(ctrl_cc(c));
        if (e == M4NO_ERROR)
            c->ccResetDone = 1;
        else if (e == M4ERR_STATE)
            CTRL_TRACE(1,
                "VTCtrL: KBTVTELS_ctrl_resetVtels() - CC Reset Callback Pending. Mux & "
                "AVS will be reset once CC Reset callback is received ");
    }
    // The multiplexer is reset only once call control is done. If its reset fails, the flag stays
    // 0 and the next pass tries again.
    if (c->ccResetDone && !c->muxResetDone && KBTVTELS_mux_reset(ctrl_mux(c)) == M4NO_ERROR)
        c->muxResetDone = 1;
    M4OSA_Int32 avsState = 0;
    (void)KBTVTELS_avs_getState(ctrl_avs(c), &avsState);
    if (!c->avsResetDone && avsState != 8) {
        // While the application still has to be told that the protocol is down, AVS is not reset;
        // only its sending side is switched to mode 0.
        if (c->hangupNotifyCb) {
            (void)KBTVTELS_avs_setEncodeMediaMode(ctrl_avs(c), 0);
        } else if (KBTVTELS_avs_reset(ctrl_avs(c)) == M4NO_ERROR) {
            c->avsResetDone = 1;
            c->encodersPrepared = c->avsPrepared = 0;
        }
    }
    if (c->ccResetDone) {
        if (c->hangupNotifyCb) {
            KBTVTELS_ctrl_complete(&c->hangupNotifyCb, M4NO_ERROR);
            c->hangupNotified = 1;
        }
        if (c->muxResetDone && c->avsResetDone) {
            KBTVTELS_ctrl_endOfCall(c);
            return M4NO_ERROR;
        }
    }
    return KBTVTELS_IO_PENDING;
}

M4OSA_ERR KBTVTELS_setTransmitMediaMode(
    KBTVTELS_CtrlContext* c, M4OSA_UInt32 mode, KBTVTELS_CallBackContext* record)
{
    return set_media_mode(c, mode, record, true);
}

M4OSA_ERR KBTVTELS_setReceiveMediaMode(
    KBTVTELS_CtrlContext* c, M4OSA_UInt32 mode, KBTVTELS_CallBackContext* record)
{
    return set_media_mode(c, mode, record, false);
}

M4OSA_ERR KBTVTELS_getTransmitMediaMode(KBTVTELS_CtrlContext* c, M4OSA_UInt32* mode)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!mode) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_getTransmitMediaMode :pMediaMode is NULL");
        KBTVTELS_ctrl_errorRequest(c);
        return M4ERR_PARAMETER;
    }
    // AVS has been switched to mode 0 for the handover, so asking it would report no media. The
    // stored mode is the one the user chose and the one that comes back afterwards.
    if (c->handoverActive) {
        *mode = c->callParams.txMediaMode;
        return M4NO_ERROR;
    }
    M4OSA_ERR e = KBTVTELS_avs_getEncodeMediaMode(ctrl_avs(c), mode);
    if (e != M4NO_ERROR) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_avs_getEncodeMediaMode returned err=0x%x ", e);
        KBTVTELS_ctrl_errorRequest(c);
    }
    return e;
}

M4OSA_ERR KBTVTELS_getReceiveMediaMode(KBTVTELS_CtrlContext* c, M4OSA_UInt32* mode)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!mode) {
        KBTVTELS_ctrl_errorRequest(c);
        return M4ERR_PARAMETER;
    }
    if (c->handoverActive) {
        *mode = c->callParams.rxMediaMode;
        return M4NO_ERROR;
    }
    M4OSA_ERR e = KBTVTELS_avs_getDecodeMediaMode(ctrl_avs(c), mode);
    if (e != M4NO_ERROR) {
        CTRL_TRACE(1, "VTCtrL:KBTVTELS_avs_getDecodeMediaMode returned err = 0x%x", e);
        KBTVTELS_ctrl_errorRequest(c);
    }
    return e;
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_handoverStart(KBTVTELS_CtrlContext* c, KBTVTELS_CallBackContext* handoverCb,
    KBTVTELS_CallBackContext* handoverStartCb)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!handover_state(c)) {
        CTRL_TRACE(1, "VTCtrL: Invalid state");
        KBTVTELS_ctrl_errorRequest(c);
        return M4ERR_STATE;
    }
    if (c->handoverActive) {
        error_request_twice(c);
        return M4ERR_STATE;
    }
    c->handoverActive = 1;
    c->handoverCb = handoverCb;
    c->handoverStartCb = handoverStartCb;
    (void)KBTVTELS_mux_setHandover(ctrl_mux(c), 1);
    // Cleared before the two switches because handover_side sets a flag itself when AVS answers 0
    // at once. Even with both flags set here the caller gets pending: finish_handover completes
    // the records in the protocol tick.
    c->handoverTxDone = c->handoverRxDone = 0;
    const bool tx = handover_side(c, true, 0);
    const bool rx = handover_side(c, false, 0);
    if (!tx && !rx) {
        KBTVTELS_ctrl_errorRequest(c);
        return M4ERR_STATE;
    }
    return KBTVTELS_IO_PENDING;
}

// reach-kept: the engine's entry in its interface; the application layer does not call it
M4OSA_ERR KBTVTELS_handoverStop(KBTVTELS_CtrlContext* c, KBTVTELS_CallBackContext* handoverCb)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!handover_state(c)) {
        CTRL_TRACE(1, "VTCtrL: Invalid state");
        return M4ERR_STATE;
    }
    // A stop needs a handover that is active and not already stopping, so a second stop is turned
    // down before it can replace the first one's record.
    if (!c->handoverActive || c->handoverStopping) {
        error_request_twice(c);
        return M4ERR_STATE;
    }
    // handoverActive stays set until finish_handover has seen both sides switched back; this flag
    // makes it take the closing branch. The record left from the start is dropped before the slot
    // is reused.
    c->handoverStopping = 1;
    KBTVTELS_ctrl_drop(&c->handoverCb);
    c->handoverCb = handoverCb;
    (void)KBTVTELS_mux_flushNwBuffer(ctrl_mux(c), 1);
    (void)KBTVTELS_mux_setHandover(ctrl_mux(c), 0);
    (void)KBTVTELS_cc_sendVideoFastUpdatePicture(ctrl_cc(c));
    c->handoverTxDone = c->handoverRxDone = 0;
    // Both sides return to the stored modes, including any change made during the handover. One
    // side accepting is enough to go on; the stop fails only when both refuse.
    const bool tx = handover_side(c, true, c->callParams.txMediaMode);
    const bool rx = handover_side(c, false, c->callParams.rxMediaMode);
    if (!tx && !rx) {
        KBTVTELS_ctrl_errorRequest(c);
        return M4ERR_STATE;
    }
    return KBTVTELS_IO_PENDING;
}
