// The engine control's callbacks: call control, the multiplexer and the audio/video subsystem
// report here. Each advances the state machine, drives the call's next step and completes the
// application's pending operations through the records stored in the control context.
#include <cstdio>
#include <cstring>

#include "KBTVTELS_ctrl_internal.h"
#include "M4OSA_Trace.h"

namespace {

// Each callback in the tables at the end receives the control context as an opaque handle. The
// cast is unchecked, so these functions must be registered with that pointer and no other.
KBTVTELS_CtrlContext* ctx(M4OSA_Context c) { return static_cast<KBTVTELS_CtrlContext*>(c); }

// A decoder configuration this terminal's video decoder does not take.
constexpr M4OSA_ERR kDciNotTaken = static_cast<M4OSA_ERR>(0x8000000A);

// The same code reads differently by phase, and null means that nothing is logged. 0x9002000B
// gives "MSD failure" for a failed start and "unknown error" later, while 0x90020003 is silent for
// a failed start and gives "MES reject" later. Only 0x90020008 has the same text in both phases.
const char* drop_reason(M4OSA_ERR code, bool startFailure)
{
    switch (code) {
    case 0x90020003:
        return startFailure ? nullptr : "MES reject";
    case 0x90020006:
        return startFailure ? nullptr : "channel reject";
    case 0x90020007:
        return startFailure ? nullptr : "audio channle failure";
    case 0x90020008:
        return "video channel failure";
    case 0x9002000A:
        return startFailure ? "TCS reject" : "unknown error";
    case 0x9002000B:
        return startFailure ? "MSD failure" : "unknown error";
    case 0x9002000F:
        return startFailure ? "MUX Sync failure" : "unknown error";
    case 0x90020011:
        return startFailure ? nullptr : "MES send fail";
    case 0x90020013:
        return startFailure ? "TCS release" : "unknown error";
    default:
        return startFailure ? nullptr : "unknown error";
    }
}

// The null test is needed because the reason goes to a %s conversion. Codes without a text for the
// phase leave no entry in the event log.
void log_drop(M4OSA_ERR code, bool startFailure)
{
    if (const char* reason = drop_reason(code, startFailure))
        KBTVTELS_ctrl_logDrop(reason);
}

// The hang-up or reset found both halves stopped: the call is torn down and the stop record
// runs (with the bad-link warning when the call was dropped for the radio link).
void finish_call(KBTVTELS_CtrlContext* c, bool afterReset)
{
    // Read before the flag is cleared below. The hang-up path passes afterReset as false, so it
    // reports M4NO_ERROR even when the flag is set.
    const bool badLink = afterReset && c->badLinkDrop;
    // The record is taken out of the context first, so neither the teardown nor the application's
    // callback finds it there. From here this function owns it, runs it once and frees it.
    KBTVTELS_CallBackContext* stop = c->stopCb;
    c->stopCb = nullptr;
    // The teardown precedes the callback, so the application hears of the stop only when the
    // call's state is already gone.
    KBTVTELS_ctrl_endOfCall(c);
    // Cleared on both paths, so that a later call does not inherit the warning.
    c->badLinkDrop = 0;
    (void)KBTVTELS_executeCallback(stop, badLink ? KBTVTELS_WAR_BAD_RADIO_LINK : M4NO_ERROR);
    (void)KBTVTELS_freeCallback(stop);
}

// Tells the application that the protocol side is down while audio and video may still run.
// hangUpCc and resetCc call it after their own half is done; without a stored record it does
// nothing.
void notify_protocol_down(KBTVTELS_CtrlContext* c)
{
    if (c->hangupNotifyCb) {
        KBTVTELS_ctrl_complete(&c->hangupNotifyCb, M4NO_ERROR);
        // Remembers that the notice has gone out.
        c->hangupNotified = 1;
    }
}

// A start-phase failure: error request, then the start record runs with the code.
M4OSA_ERR start_failure(KBTVTELS_CtrlContext* c, M4OSA_ERR code)
{
    // A nonzero answer is the refusal, in spite of the function's name. In that case the start
    // record is not completed here and the refusal's code goes back to the caller.
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR))
        return KBTVTELS_ctrl_refuse(c);
    // The code travels to the application through the record, so the function itself returns
    // M4NO_ERROR once the failure has been delivered.
    KBTVTELS_ctrl_complete(&c->startCb, code);
    return M4NO_ERROR;
}

// Hands over the whole mask of open channels, not the one that changed, so callers must update
// openChannelMask first. The record is run but not freed here, because it serves each later
// opening and closing too.
void report_channels(KBTVTELS_CtrlContext* c)
{
    (void)KBTVTELS_executeCallback(c->lcOpenCb, c->openChannelMask);
}

// Marks one channel as open. The bits are 64 for outgoing video, 16 for outgoing audio, 4 for
// incoming video and 1 for incoming audio. With ready false the channel counts as open and used
// but its ready mask stays as it was.
void open_bits(KBTVTELS_CtrlContext* c, M4OSA_UInt32 bit, bool ready)
{
    // 0x50 is 64 + 16, the two outgoing bits. Bit 16 therefore lands in txReadyMask, while 4 &
    // 0x50 is 0 and bit 4 lands in rxReadyMask.
    if (ready)
        (bit & 0x50 ? c->txReadyMask : c->rxReadyMask) |= bit;
    c->openChannelMask |= bit;
    // clcCc clears only openChannelMask, so this bit outlives a close. olcCc tests it to avoid
    // preparing or starting the same codec again when the channel reopens.
    c->usedChannelMask |= bit;
}

// The video decoder's configuration: traced, then cut before the first group-of-VOP or VOP
// start code it carries (the decoder takes the headers only); the size is stored back.
void trim_decoder_config(KBTVTELS_CtrlContext* c, const char* where)
{
    KBTVTELS_VideoParams& rx = c->rxVideoParams;
    CTRL_TRACE(2, "VTCtrL: Video Decoder DSI -> %s()\t, Video DSI Size %d", where,
        static_cast<int>(rx.decoderConfigSize));
    // Only the length is shortened: the bytes and the pointer stay untouched, so whoever took the
    // full size earlier can still use it.
    const M4OSA_UInt32 size = KBTVTELS_ctrl_decoderConfigHeaders(
        static_cast<const M4OSA_UInt8*>(rx.decoderConfig), rx.decoderConfigSize);
    // When the configuration has nothing to cut, or there is none, the size comes back unchanged
    // and the second trace is skipped.
    if (size != rx.decoderConfigSize) {
        rx.decoderConfigSize = size;
        CTRL_TRACE(2, "VTCtrL: Video Decoder DSI -> %s()\t, Actual Video DSI Size %d", where,
            static_cast<int>(size));
    }
}

// ---- Reports of the sub-modules' steps ----------------------------------------------------

// A step of the call flow that a sub-module answers: the state machine's requests for its
// success and its failure, and the trace of a failure (one %x, the result).
struct StepReport {
    KBTVTELS_REQUEST_FSM ok;
    KBTVTELS_REQUEST_FSM fail;
    const char* failureTrace; // none: a failure is not traced
    bool logsDrop;            // a failure writes the call's drop message to the event log
};

const StepReport kAvsPrepare{KBTVTELS_REQ_AVS_PREPARE_OK, KBTVTELS_REQ_AVS_PREPARE_FAIL,
    "VTCtrL: ERROR -> KBTVTELS_ctrl_preStartAvsCallback()\tAVS Prepare error, Error Code 0x%x",
    false};
const StepReport kAvsPrepareEncoders{KBTVTELS_REQ_AVS_PREPARE_ENC_OK,
    KBTVTELS_REQ_AVS_PREPARE_ENC_FAIL,
    "VTCtrL: ERROR -> KBTVTELS_ctrl_prepareEncAvsCallback()\tAVS PrepareEncoders error, Error "
    "Code = 0x%x",
    false};
const StepReport kAvsStart{KBTVTELS_REQ_AVS_START_OK, KBTVTELS_REQ_AVS_START_FAIL,
    "VTCtrL: ERROR -> KBTVTELS_ctrl_startAvsCallback()\tAVS Start error, Error Code = 0x%x", false};
const StepReport kAvsHangup{KBTVTELS_REQ_AVS_HANGUP_OK, KBTVTELS_REQ_AVS_HANGUP_FAIL,
    "VTCtrL: ERROR -> KBTVTELS_ctrl_hangupAvsCallback()\tAVS Hangup Failed, Error Code = 0x%x",
    false};
const StepReport kAvsReset{KBTVTELS_REQ_AVS_RESET_OK, KBTVTELS_REQ_AVS_RESET_FAIL,
    "VTCtrL: ERROR -> KBTVTELS_ctrl_resetAvsCallback()\tAVS Reset Failed. Error Code = 0x%x",
    false};
// Transmit mode, receive mode and preference changes share one pair of requests, so the state
// machine cannot tell which of them ended. Only the callback that received the answer knows.
const StepReport kAvsTxMediaMode{KBTVTELS_REQ_AVS_MEDIA_MODE_OK, KBTVTELS_REQ_AVS_MEDIA_MODE_FAIL,
    "VTCtrL: KBTVTELS_ctrl_setTxMediaModeAvsCallback()\t SetMode FailedError Code = 0x%x", false};
const StepReport kAvsRxMediaMode{KBTVTELS_REQ_AVS_MEDIA_MODE_OK, KBTVTELS_REQ_AVS_MEDIA_MODE_FAIL,
    "VTCtrL: KBTVTELS_ctrl_setRxMediaModeAvsCallback()\t SetMode FailedError Code = 0x%x", false};
const StepReport kAvsPreference{
    KBTVTELS_REQ_AVS_MEDIA_MODE_OK, KBTVTELS_REQ_AVS_MEDIA_MODE_FAIL, nullptr, false};
// The only step whose failure also writes a drop message, read with the start-phase meaning of the
// codes.
const StepReport kCcStart{KBTVTELS_REQ_CC_START_OK, KBTVTELS_REQ_CC_START_FAIL,
    "VTCtrL: ERROR -> KBTVTELS_ctrl_startCcCallback()\tStart Call Failed, Error Code 0x%x", true};
const StepReport kCcHangup{KBTVTELS_REQ_CC_HANGUP_OK, KBTVTELS_REQ_CC_HANGUP_FAIL,
    "VTCtrL: ERROR -> KBTVTELS_ctrl_hangUpCcCallback()\t CC HangUp Failed. Error Code = 0x%x",
    false};
const StepReport kCcReset{KBTVTELS_REQ_CC_RESET_OK, KBTVTELS_REQ_CC_RESET_FAIL,
    "VTCtrL: ERROR -> KBTVTELS_ctrl_resetCcCallback()\t CC Reset Failed. Error Code = 0x%x", false};

// The step's result reported to the state machine: a failure traced (and its drop message
// logged) and reported as the step's failure, anything else as its success. Not M4NO_ERROR:
// the state machine refused the report and moved to its error state.
[[nodiscard]] M4OSA_ERR report_step(
    KBTVTELS_CtrlContext* c, const StepReport& step, M4OSA_ERR result)
{
    // Only codes flagged as errors take the failure path; a warning counts as success, so the
    // callers must test the result with the same macro.
    if (!M4OSA_ERR_IS_ERROR(result))
        return KBTVTELS_ctrl_report(c, step.ok);
    // The trace and the drop message come before the report, so the failure is on record even if
    // the state machine refuses the report.
    if (step.failureTrace)
        CTRL_TRACE(1, step.failureTrace, result);
    if (step.logsDrop)
        log_drop(result, true);
    return KBTVTELS_ctrl_report(c, step.fail);
}

// A failed step whose error the next protocol tick handles: the error is kept.
bool keep_failure(KBTVTELS_CtrlContext* c, M4OSA_ERR result)
{
    if (!M4OSA_ERR_IS_ERROR(result))
        return false;
    // Replaces any code kept before. The callers then return M4NO_ERROR, because the failure
    // travels through this field and not through their return value.
    c->pendingError = result;
    return true;
}

// ---- Audio/video subsystem ----------------------------------------------------------------

M4OSA_ERR preStartAvs(M4OSA_Context context, M4OSA_ERR result)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    // A refused report ends the callback at once: the flag is not set and the application's record
    // is not completed here. The other step callbacks below follow the same pattern.
    if (M4OSA_ERR e = report_step(c, kAvsPrepare, result))
        return e;
    // Set before the record completes, so the application's callback already runs with the flag
    // up. A failure skips the flag but still completes the record with its code.
    if (!M4OSA_ERR_IS_ERROR(result))
        c->avsPrepared = 1;
    KBTVTELS_ctrl_complete(&c->preStartCb, result);
    return M4NO_ERROR;
}

// Second half of opening the outgoing audio channel. olcCc asks for the encoder and returns while
// the request is pending; the channel is marked open and reported only here, once the encoder is
// ready.
M4OSA_ERR prepareEncAvs(M4OSA_Context context, M4OSA_ERR result)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    if (M4OSA_ERR e = report_step(c, kAvsPrepareEncoders, result))
        return e;
    // On failure the channel is neither opened nor reported, and the start record is not completed
    // here; the kept error decides what follows.
    if (keep_failure(c, result))
        return M4NO_ERROR;
    open_bits(c, 16, true);
    report_channels(c);
    // startCc sets the same flag itself when there is no outgoing audio, since this callback is
    // then not expected.
    c->encodersPrepared = 1;
    return M4NO_ERROR;
}

M4OSA_ERR startAvs(M4OSA_Context context, M4OSA_ERR result)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    if (M4OSA_ERR e = report_step(c, kAvsStart, result))
        return e;
    // Success and failure both end the application's start here. startCc completes the record only
    // for a failure and leaves it pending when call control has started.
    KBTVTELS_ctrl_complete(&c->startCb, result);
    return M4NO_ERROR;
}

M4OSA_ERR hangupAvs(M4OSA_Context context, M4OSA_ERR result)
{
    // Hang-up has two halves, this one and hangUpCc, which may end in either order.
    KBTVTELS_CtrlContext* c = ctx(context);
    if (M4OSA_ERR e = report_step(c, kAvsHangup, result))
        return e;
    if (keep_failure(c, result))
        return M4NO_ERROR;
    // The own flag is set before the other half's is tested. If call control is not yet stopped,
    // nothing more happens here and hangUpCc finds avsStopped set and finishes the call.
    c->avsStopped = 1;
    if (c->ccStopped)
        finish_call(c, false);
    return M4NO_ERROR;
}

M4OSA_ERR resetAvs(M4OSA_Context context, M4OSA_ERR result)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    if (M4OSA_ERR e = report_step(c, kAvsReset, result))
        return e;
    if (keep_failure(c, result))
        return M4NO_ERROR;
    // Same meeting point as for the hang-up, with resetCc as the other half. Finishing from a
    // reset is what lets the stop record carry the bad-link warning.
    c->avsResetDone = 1;
    if (c->ccResetDone)
        finish_call(c, true);
    return M4NO_ERROR;
}

// Shared end of a transmit or receive mode change. The record, the pending flag and the handover
// flag are picked by direction, so the two directions can be under way independently.
M4OSA_ERR media_mode_done(KBTVTELS_CtrlContext* c, M4OSA_ERR result, bool transmit)
{
    KBTVTELS_CallBackContext** record = transmit ? &c->txModeCb : &c->rxModeCb;
    // A reference, so that clearing it below reaches the context.
    M4OSA_Bool& pending = transmit ? c->txModePending : c->rxModePending;
    if (M4OSA_ERR e = report_step(c, transmit ? kAvsTxMediaMode : kAvsRxMediaMode, result))
        return e;
    if (M4OSA_ERR_IS_ERROR(result)) {
        KBTVTELS_ctrl_complete(record, result);
    } else {
        // After a transmit change the encoder is asked for an intra-coded picture, which the
        // remote can decode without the pictures that preceded the change.
        if (transmit)
            (void)KBTVTELS_avs_generateIVOP(ctrl_avs(c));
        // During a handover a successful change does not complete the record, unless the handover
        // is already stopping. For example, pending 1 with handoverActive 1 and handoverStopping 0
        // leaves both flag and record as they are.
        if (pending && (!c->handoverActive || c->handoverStopping)) {
            pending = 0;
            KBTVTELS_ctrl_complete(record, result);
        }
    }
    // Marks this direction as answered for the handover, after a failed change as well as a
    // successful one.
    if (c->handoverActive)
        (transmit ? c->handoverTxDone : c->handoverRxDone) = 1;
    return M4NO_ERROR;
}

M4OSA_ERR setTxMediaModeAvs(M4OSA_Context context, M4OSA_ERR result)
{
    return media_mode_done(ctx(context), result, true);
}

M4OSA_ERR setRxMediaModeAvs(M4OSA_Context context, M4OSA_ERR result)
{
    return media_mode_done(ctx(context), result, false);
}

M4OSA_ERR reqVideoFastUpdate(M4OSA_Context context, M4OSA_ERR)
{
    // The request goes to the remote terminal by way of call control: it is the remote's encoder
    // that has to supply the fresh picture.
    M4OSA_ERR e = KBTVTELS_cc_sendVideoFastUpdatePicture(ctrl_cc(ctx(context)));
    // Only the stack error is translated for the audio/video subsystem; every other result passes
    // through unchanged.
    return e == KBTVTELS_CC_ERR_STACK ? (M4OSA_ERR)0x8000000A : e;
}

M4OSA_ERR firstVideoFrameReceived(M4OSA_Context context, M4OSA_ERR)
{
    KBTVTELS_ctrl_complete(&ctx(context)->firstFrameCb, M4NO_ERROR);
    return M4NO_ERROR;
}

M4OSA_ERR beginVidDecodeUpdate(M4OSA_Context context, M4OSA_ERR)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    // The application's callback table is optional, so it is tested before a slot is read from it.
    if (c->pAppCallbacks)
        KBTVTELS_ctrl_runAppSlot(c, c->pAppCallbacks->KBTVTELS_App_CB_beginVidDecodeUpdate, 0);
    return M4NO_ERROR;
}

M4OSA_ERR shortVideoHeader(M4OSA_Context context, M4OSA_ERR)
{
    (void)KBTVTELS_mux_setSVHFlag(ctrl_mux(ctx(context)), 1);
    return M4NO_ERROR;
}

// Serves the last six slots of the audio/video table. The record it completes is startCb, the same
// slot a start uses, so a preference operation and a start share one pending record.
M4OSA_ERR preference(M4OSA_Context context, M4OSA_ERR result)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    if (M4OSA_ERR e = report_step(c, kAvsPreference, result))
        return e;
    KBTVTELS_ctrl_complete(&c->startCb, result);
    return M4NO_ERROR;
}

// ---- Call control ---------------------------------------------------------------------

// The received streams as the call recorder is to know them: MPEG-4 or H.263 video with its
// picture size and decoder configuration, AMR audio.
void describe_received_streams(KBTVTELS_CtrlContext* c)
{
    CTRL_TRACE(2, "VTCtrL:KBTVTELS_ctrl_getAVStreamDescriptors is called with pContext=0x%x",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)));
    const KBTVTELS_VideoParams& rx = c->rxVideoParams;
    // Codec 0 is MPEG-4 and 1 is H.263; any other value gives no video description. The picture is
    // given height first: frame size 0 becomes 144 by 176, 2 becomes 96 by 128, and other sizes
    // become 0 by 0.
    if (rx.codec == 0 || rx.codec == 1) {
        KBTVTELS_RecVideoInfo video{rx.frameSize == 0 ? 144u
                : rx.frameSize == 2                   ? 96u
                                                      : 0u,
            rx.frameSize == 0       ? 176u
                : rx.frameSize == 2 ? 128u
                                    : 0u,
            10.0, static_cast<M4OSA_UInt8*>(rx.decoderConfig), rx.decoderConfigSize};
        (void)KBTVTELS_mux_setVideoStreamDescriptors(
            ctrl_mux(c), rx.codec == 0 ? 513u : 514u, &video, 1);
    }
    // Only AMR, codec 1, is described. With G.723.1, codec 2, neither the multiplexer nor the
    // audio/video subsystem is given an audio description.
    if (c->rxAudioParams[0] == 1) {
        KBTVTELS_RecAudioInfo audio{8000, 0, 1, nullptr, 0};
        (void)KBTVTELS_mux_setAudioStreamDescriptors(ctrl_mux(c), 259, &audio, 1);
        (void)KBTVTELS_avs_setAudioStreamDescriptors(ctrl_avs(c), 259, 1);
    }
    (void)KBTVTELS_mux_setAVInfo(ctrl_mux(c), 1);
}

// What codec negotiation gave, per direction.
void trace_negotiated(KBTVTELS_CtrlContext* c, M4OSA_UInt32 outgoing)
{
    // Indexed by the codec number, which is why both video queries check that it is below 2 before
    // using it.
    static const char* const kVideo[] = {"MPEG4", "H.263"};
    KBTVTELS_CcLCParams lc{};
    // Channel numbers for the query are 0 outgoing video, 1 incoming video, 2 outgoing audio and 3
    // incoming audio, as in olcCc. Outgoing channels must also have their bit, 64 or 16, in the
    // open status.
    if ((outgoing & 64) && KBTVTELS_cc_getLCParams(ctrl_cc(c), 0, &lc) == M4NO_ERROR
        && lc.codec < 2)
        CTRL_TRACE(1, "VTelS: Negotiated:Video encode format is %s, bitrate is %dbps",
            kVideo[lc.codec], static_cast<int>(lc.videoBitRate));
    else
        CTRL_TRACE(1,
            "VTelS: Negotiated:Video encode format is None, since Remote terminal does not "
            "support Video decoding");
    // Cleared before each query so that values of the previous direction cannot show up in the
    // next trace.
    lc = KBTVTELS_CcLCParams{};
    if (KBTVTELS_cc_getLCParams(ctrl_cc(c), 1, &lc) == M4NO_ERROR && lc.codec < 2)
        CTRL_TRACE(1, "VTelS: Negotiated:Video decode format is %s", kVideo[lc.codec]);
    else
        CTRL_TRACE(1,
            "VTelS: Negotiated:Video decode format is None, since Remote terminal does not "
            "support Video encoding");
    lc = KBTVTELS_CcLCParams{};
    // For audio, codec 2 is traced as G.723.1 and anything else as AMR, so no range check is
    // needed here.
    if ((outgoing & 16) && KBTVTELS_cc_getLCParams(ctrl_cc(c), 2, &lc) == M4NO_ERROR)
        CTRL_TRACE(1, "VTelS: Negotiated:Audio encode format is %s, bitrate is %dbps",
            lc.codec == 2 ? "G.723.1" : "AMR", static_cast<int>(lc.resolutionOrBitRate));
    else
        CTRL_TRACE(1,
            "VTelS: Negotiated:Audio encode format is None, since Remote terminal does not "
            "support Audio decoding");
    lc = KBTVTELS_CcLCParams{};
    if (KBTVTELS_cc_getLCParams(ctrl_cc(c), 3, &lc) == M4NO_ERROR)
        CTRL_TRACE(
            1, "VTelS: Negotiated:Audio decode format is %s", lc.codec == 2 ? "G.723.1" : "AMR");
    else
        CTRL_TRACE(1,
            "VTelS: Negotiated:Audio decode format is None, since Remote terminal does not "
            "support Audio encoding");
}

M4OSA_ERR startCc(M4OSA_Context context, M4OSA_ERR result)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    if (M4OSA_ERR e = report_step(c, kCcStart, result))
        return e;
    if (M4OSA_ERR_IS_ERROR(result)) {
        // For these two codes the start record is handed to KBTVTELS_ctrl_drop and the result is
        // not passed on; other failures complete it with their code.
        if (result == 0x9002000B || result == 0x900200FF)
            KBTVTELS_ctrl_drop(&c->startCb);
        else
            KBTVTELS_ctrl_complete(&c->startCb, result);
        return M4NO_ERROR;
    }
    // Starts at 0, so a query that leaves it alone reads as no outgoing channels: the trace then
    // says None for both outgoing formats and no audio encoder is waited for.
    M4OSA_UInt32 outgoing = 0;
    (void)KBTVTELS_cc_getTxLCopenStatus(ctrl_cc(c), &outgoing);
    trace_negotiated(c, outgoing);
    if (c->sendMaxPduSize)
        (void)KBTVTELS_cc_sendMaxPDUSize(ctrl_cc(c), 160);
    // Asks the remote for a fresh picture so that decoding can begin early. This command and the
    // skew indication are extras: a failure is traced and the start goes on.
    if (KBTVTELS_cc_sendVideoFastUpdatePicture(ctrl_cc(c)) != M4NO_ERROR)
        CTRL_TRACE(
            1, "VTelS: fast update picture command failed in KBTVTELS_ctrl_startCcCallback ");
    if (c->sendSkewIndication
        && M4OSA_ERR_IS_ERROR(KBTVTELS_cc_sendSkewIndication(ctrl_cc(c), 200)))
        CTRL_TRACE(1, "VTelS: skew command failed in KBTVTELS_ctrl_startCcCallback ");
    // Without outgoing audio no audio encoder is prepared, so none is waited for.
    if (!(outgoing & 16))
        c->encodersPrepared = 1;
    c->ccStarted = 1;
    // Placed after negotiation because it reads the receive parameters that olcCc stores as the
    // channels open.
    describe_received_streams(c);
    return M4NO_ERROR;
}

M4OSA_ERR hangUpCc(M4OSA_Context context, M4OSA_ERR result)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    if (M4OSA_ERR e = report_step(c, kCcHangup, result))
        return e;
    if (keep_failure(c, result))
        return M4NO_ERROR;
    // The multiplexer is stopped before the audio/video side and only once. If the stop fails, the
    // function returns before ccStopped is set, so hangupAvs will not finish the call on its own.
    if (!c->muxStopped) {
        M4OSA_ERR e = KBTVTELS_mux_stop(ctrl_mux(c));
        if (!KBTVTELS_ctrl_isSuccess(e)) {
            CTRL_TRACE(1, "VTCtrL: Error occured with error code = 0x%x", e);
            return e;
        }
        c->muxStopped = 1;
    }
    // Set before the audio/video stop is requested, so that hangupAvs can finish the call when
    // that stop answers later.
    c->ccStopped = 1;
    M4OSA_Int32 avsState = 0;
    (void)KBTVTELS_avs_getState(ctrl_avs(c), &avsState);
    if (!c->avsStopped && avsState == 6) {
        // When the application asked to be told of the protocol's end, audio and video are not
        // stopped here; only the encode mode is set to 0. The call is then finished below only if
        // avsStopped was already set.
        if (c->hangupNotifyCb) {
            (void)KBTVTELS_avs_setEncodeMediaMode(ctrl_avs(c), 0);
        } else {
            M4OSA_ERR e = KBTVTELS_avs_stop(ctrl_avs(c));
            // A stop that ends at once gives no reason to wait, so its flags are set here and the
            // call is finished below. M4AVS_IO_PENDING matches neither branch: avsStopped stays 0
            // and hangupAvs finishes the call.
            if (e == M4NO_ERROR) {
                c->encodersPrepared = 0;
                c->avsPrepared = 0;
                c->avsStopped = 1;
            } else if (e != M4AVS_IO_PENDING) {
                CTRL_TRACE(1, "VTCtrL: ERROR -> AVS Stop Failure, Error code = 0x%x", e);
                if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR))
                    return KBTVTELS_ctrl_refuse(c);
                // The error is kept for the next protocol tick, and the stop record stays pending
                // because avsStopped is still 0.
                c->pendingError = e;
            }
        }
    }
    notify_protocol_down(c);
    // True if hangupAvs came first or the stop above succeeded at once; otherwise the other half
    // finishes the call.
    if (c->avsStopped)
        finish_call(c, false);
    return M4NO_ERROR;
}

M4OSA_ERR resetCc(M4OSA_Context context, M4OSA_ERR result)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    if (M4OSA_ERR e = report_step(c, kCcReset, result))
        return e;
    if (keep_failure(c, result))
        return M4NO_ERROR;
    (void)KBTVTELS_mux_reset(ctrl_mux(c));
    // Both flags go up before the audio/video reset is requested, so that resetAvs sees the
    // protocol half as done whenever its answer comes.
    c->muxResetDone = 1;
    c->ccResetDone = 1;
    M4OSA_Int32 avsState = 0;
    (void)KBTVTELS_avs_getState(ctrl_avs(c), &avsState);
    if (!c->avsResetDone && avsState != 8) {
        // As in hangUpCc, a stored notification record keeps audio and video from being reset
        // here, and only the encode mode is set to 0.
        if (c->hangupNotifyCb) {
            (void)KBTVTELS_avs_setEncodeMediaMode(ctrl_avs(c), 0);
        } else {
            M4OSA_ERR e = KBTVTELS_avs_reset(ctrl_avs(c));
            if (e == M4NO_ERROR) {
                c->encodersPrepared = 0;
                c->avsPrepared = 0;
                c->avsResetDone = 1;
            } else if (e == M4AVS_IO_PENDING) {
                // resetAvs finishes the call when the answer arrives. Skipping
                // notify_protocol_down loses nothing, since this branch runs only when there is no
                // hangupNotifyCb.
                return M4NO_ERROR;
            } else {
                CTRL_TRACE(1, "VTCtrL: ERROR -> AVS Reset Failure, Error code = 0x%x", e);
                if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR))
                    return KBTVTELS_ctrl_refuse(c);
                c->pendingError = e;
                return M4NO_ERROR;
            }
        }
    }
    notify_protocol_down(c);
    if (c->avsResetDone)
        finish_call(c, true);
    return M4NO_ERROR;
}

// Takes errors from both call control and the multiplexer, and also the codes that indicationCc
// and olcCc do not know.
M4OSA_ERR errorCallback(M4OSA_Context context, M4OSA_ERR code)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    CTRL_TRACE(1, "VTCtrL: KBTVTELS_ctrl_errorCallback\t(M4OSA_Void* 0x%x, M4OSA_ERR 0x%x)",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), code);
    // Only codes classed as errors write a drop message and put the error request to the state
    // machine. If the request is refused, the function returns before the code is stored.
    if (M4OSA_ERR_IS_ERROR(KBTVTELS_ctrl_checkErrorType(c, code))) {
        log_drop(code, false);
        if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR))
            return KBTVTELS_ctrl_refuse(c);
    }
    // Stored for the other codes as well; the protocol tick picks it up from here.
    c->pendingError = code;
    return M4NO_ERROR;
}

M4OSA_ERR indicationCc(M4OSA_Context context, M4OSA_ERR code)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    switch (code) {
    // The record belongs to the user parameters and is run without being freed, so it can fire
    // again.
    case KBTVTELS_CC_IND_USER_INPUT:
        (void)KBTVTELS_executeCallback(c->pUserParams->userInputCb, code);
        return M4NO_ERROR;
    // The remote asks for a fresh picture, and the local encoder answers with an intra-coded one.
    case KBTVTELS_CC_IND_FAST_UPDATE:
        (void)KBTVTELS_avs_generateIVOP(ctrl_avs(c));
        return M4NO_ERROR;
    case KBTVTELS_CC_IND_SEND_TSTO: {
        static const M4OSA_UInt32 rates[6] = {25, 50, 75, 100, 125, 150};
        for (int i = 0; i < 6; ++i) {
            // The configured frame rate must match an entry exactly, as its position is the index
            // into the map. A rate of 100 is found at i = 3 and sends pFpsToTSTOMap[3]; 110
            // matches nothing and ends in M4ERR_PARAMETER.
            if (rates[i] != c->callParams.txVideoFrameRate)
                continue;
            M4OSA_ERR e = KBTVTELS_cc_sendVideoTSTOIndication(
                ctrl_cc(c), c->pTSTOTableStruct->pFpsToTSTOMap[i]);
            if (e != M4NO_ERROR) {
                CTRL_TRACE(1,
                    "VTCtrL: KBTVTELS_ctrl_indicationCcCallback: Could not send VTSTO "
                    "indication");
                KBTVTELS_ctrl_errorRequest(c);
            }
            return e;
        }
        CTRL_TRACE(1,
            "VTCtrL: KBTVTELS_ctrl_indicationCcCallback: Incorrect txVideoFrameRate "
            "parameter");
        KBTVTELS_ctrl_errorRequest(c);
        return M4ERR_PARAMETER;
    }
    case KBTVTELS_CC_IND_SKEW: {
        // The remote's skew goes to both the multiplexer and the audio/video subsystem so that
        // they work with the same value.
        M4OSA_Int32 skew = 0;
        (void)KBTVTELS_cc_getRemoteSkewValue(ctrl_cc(c), &skew);
        (void)KBTVTELS_mux_setSkew(ctrl_mux(c), skew);
        (void)KBTVTELS_avs_setSkew(ctrl_avs(c), skew);
        return M4NO_ERROR;
    }
    case KBTVTELS_CC_IND_VENDOR_ID:
        (void)KBTVTELS_executeCallback(c->pUserParams->vendorIdCb, code);
        return M4NO_ERROR;
    default:
        // An unknown indication is treated as a reported error, but its outcome is discarded and
        // call control gets M4NO_ERROR.
        CTRL_TRACE(1,
            "VTCtrL: ERROR -> KBTVTELS_ctrl_indicationCcCallback, Indication not handled. "
            "Received Indication = 0x%x",
            code);
        (void)errorCallback(context, code);
        return M4NO_ERROR;
    }
}

// Brings a newly opened channel into use: the negotiated parameters are stored, the multiplexer is
// told, and the codec is prepared or started unless the channel was used before. Then the channel
// is marked open and reported. A failing codec goes through the common exit at the end and fails
// the start.
M4OSA_ERR olcCc(M4OSA_Context context, M4OSA_ERR code)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    KBTVTELS_CcLCParams lc{};
    // Stays M4NO_ERROR when the codec step is skipped, so a reopened channel passes the error
    // tests below.
    M4OSA_ERR e = M4NO_ERROR;
    const char* failure = nullptr;
    switch (code) {
    case 0:
        return M4NO_ERROR;
    case KBTVTELS_CC_IND_TX_VIDEO_OPEN: {
        M4OSA_UInt32 sdu = 0;
        (void)KBTVTELS_cc_getRemoteSduSize(ctrl_cc(c), &sdu);
        (void)KBTVTELS_mux_setRemoteSduSize(ctrl_mux(c), sdu);
        (void)KBTVTELS_mux_setVideoCodec(ctrl_mux(c), c->rxVideoParams.codec, 1);
        // If the query fails, the parameters stored earlier remain in use. The other three
        // channels do the same.
        if (KBTVTELS_cc_getLCParams(ctrl_cc(c), 0, &lc) == M4NO_ERROR) {
            c->txVideoParams[0] = lc.codec;
            c->txVideoParams[1] = lc.resolutionOrBitRate;
            c->txVideoParams[4] = lc.videoBitRate;
        }
        // A set bit means that the encoder was prepared in an earlier opening, so the channel is
        // only marked open and reported again.
        if (!(c->usedChannelMask & 64)) {
            KBTVTELS_AvsVideoEncParams p{c->callParams.txMediaMode, c->txVideoParams[0],
                c->txVideoParams[4], c->callParams.txVideoFrameRate, c->txVideoParams[1]};
            e = KBTVTELS_avs_prepareVideoEncoder(ctrl_avs(c), &p);
            failure = "AVS prepare  Video Encoder Call Failed";
        }
        if (!M4OSA_ERR_IS_ERROR(e)) {
            open_bits(c, 64, true);
            report_channels(c);
        }
        break;
    }
    case KBTVTELS_CC_IND_RX_VIDEO_OPEN:
        if (KBTVTELS_cc_getLCParams(ctrl_cc(c), 1, &lc) == M4NO_ERROR) {
            c->rxVideoParams.codec = lc.codec;
            c->rxVideoParams.frameSize = lc.resolutionOrBitRate;
            c->rxVideoParams.decoderConfig = lc.decoderConfig;
            c->rxVideoParams.decoderConfigSize = lc.decoderConfigLength;
        }
        (void)KBTVTELS_mux_setVideoCodec(ctrl_mux(c), c->rxVideoParams.codec, 0);
        (void)KBTVTELS_mux_setDSIFlag(ctrl_mux(c), c->dciReceived);
        // MPEG-4 without a configuration waits for one in the stream.
        if (c->rxVideoParams.codec == 0 && c->rxVideoParams.decoderConfigSize == 0)
            return M4NO_ERROR;
        // Cut before the parameters are built, so here the decoder receives the shortened size.
        trim_decoder_config(c, "KBTVTELS_ctrl_olcCcCallback");
        if (!(c->usedChannelMask & 4)) {
            KBTVTELS_AvsVideoDecParams p{c->callParams.rxMediaMode, c->rxVideoParams.decoderConfig,
                c->rxVideoParams.decoderConfigSize, c->rxVideoParams.frameSize,
                c->rxVideoParams.codec, c->callParams.deblockingFilter};
            e = KBTVTELS_avs_startVideoDecoder(ctrl_avs(c), &p);
            failure = "AVS Start Video Decoder Call Failed";
        }
        if (!M4OSA_ERR_IS_ERROR(e)) {
            open_bits(c, 4, true);
            report_channels(c);
            // The incoming bit is added first, because the media start takes the full set of
            // started channels in both directions, not just the new one.
            c->rxStartedMask |= 4;
            (void)KBTVTELS_avs_startMedia(ctrl_avs(c), c->rxStartedMask | c->txStartedMask);
        }
        break;
    case KBTVTELS_CC_IND_TX_AUDIO_OPEN:
        if (KBTVTELS_cc_getLCParams(ctrl_cc(c), 2, &lc) == M4NO_ERROR) {
            c->txAudioParams[0] = lc.codec;
            c->txAudioParams[1] = lc.resolutionOrBitRate;
        }
        (void)KBTVTELS_mux_setAudioCodec(ctrl_mux(c), c->rxAudioParams[0], 1);
        if (!(c->usedChannelMask & 16)) {
            // The encoder takes the channel as it was opened: the codec and rate of the
            // negotiation (an AMR rate down to the remote's maximum, or the master's G.723.1).
            KBTVTELS_AvsAudioEncParams p{c->callParams.txMediaMode,
                c->txAudioParams[0] == 2 ? 2u : 0u, c->txAudioParams[0], c->txAudioParams[1],
                c->callParams.dtx};
            e = KBTVTELS_avs_prepareAudioEncoder(ctrl_avs(c), &p);
            failure = "AVS prepare  Audio Encoder Call Failed";
            // The expected answer. The channel is not open yet: prepareEncAvs marks and reports it
            // when the encoder is ready.
            if (e == M4AVS_IO_PENDING)
                return M4NO_ERROR;
            // The opening relies on the later callback, so a preparation that ends at once without
            // an error is turned into M4ERR_STATE and fails the start.
            if (!M4OSA_ERR_IS_ERROR(e))
                e = M4ERR_STATE;
        } else {
            // The encoder exists from before, so no callback will follow and the channel is
            // reported here. Passing false leaves txReadyMask unchanged.
            open_bits(c, 16, false);
            report_channels(c);
        }
        break;
    case KBTVTELS_CC_IND_RX_AUDIO_OPEN:
        if (KBTVTELS_cc_getLCParams(ctrl_cc(c), 3, &lc) == M4NO_ERROR) {
            c->rxAudioParams[0] = lc.codec;
            c->rxAudioParams[1] = lc.resolutionOrBitRate;
        }
        (void)KBTVTELS_mux_setAudioCodec(ctrl_mux(c), c->rxAudioParams[0], 0);
        if (!(c->usedChannelMask & 1)) {
            KBTVTELS_AvsAudioDecParams p{
                c->callParams.rxMediaMode, {0, 0}, c->rxAudioParams[0], 0, c->rxAudioParams[1]};
            e = KBTVTELS_avs_startAudioDecoder(ctrl_avs(c), &p);
            failure = "AVS Start Audio Decoder Call Failed";
        }
        if (!M4OSA_ERR_IS_ERROR(e)) {
            open_bits(c, 1, true);
            report_channels(c);
            c->rxStartedMask |= 1;
            (void)KBTVTELS_avs_startMedia(ctrl_avs(c), c->rxStartedMask | c->txStartedMask);
        }
        break;
    default:
        CTRL_TRACE(1,
            "VTCtrL: ERROR -> KBTVTELS_ctrl_olcCcCallback, LC Opened Indication not handled. "
            "Received Indication = 0x%x",
            code);
        return errorCallback(context, code);
    }
    if (M4OSA_ERR_IS_ERROR(e)) {
        CTRL_TRACE(1, "VTCtrL: ERROR -> KBTVTELS_ctrl_olcCcCallback()\t%s, Error Code 0x%x",
            failure ? failure : "", e);
        // Returns M4NO_ERROR when the state machine accepts the error, since the start record
        // carries the code to the application.
        return start_failure(c, e);
    }
    return M4NO_ERROR;
}

M4OSA_ERR olcStartCc(M4OSA_Context context, M4OSA_ERR code)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    // Only notes that the remote acknowledged an outgoing channel; codes other than these two are
    // ignored.
    if (code == KBTVTELS_CC_IND_TX_VIDEO_ACK)
        c->videoTxAcked = 1;
    else if (code == KBTVTELS_CC_IND_TX_AUDIO_ACK)
        c->audioTxAcked = 1;
    return M4NO_ERROR;
}

M4OSA_ERR clcCc(M4OSA_Context context, M4OSA_ERR code)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    // The state machine must accept the close first; if it refuses, no mask or flag changes and
    // nothing is reported.
    if (M4OSA_ERR e = KBTVTELS_ctrl_report(c, KBTVTELS_REQ_CC_CLOSE_CHANNEL))
        return e;
    // The close callback names the channel with the same codes as the opening one.
    switch (code) {
    case KBTVTELS_CC_IND_TX_VIDEO_OPEN:
        // The three transmit flags go back to 0 together, so a later opening does not start from
        // the old request or acknowledgement.
        c->videoTxStarted = c->videoTxAcked = c->videoTxRequested = 0;
        c->openChannelMask &= ~64u;
        break;
    case KBTVTELS_CC_IND_RX_VIDEO_OPEN:
        c->openChannelMask &= ~4u;
        break;
    case KBTVTELS_CC_IND_TX_AUDIO_OPEN:
        c->audioTxStarted = c->audioTxAcked = c->audioTxRequested = 0;
        c->openChannelMask &= ~16u;
        break;
    case KBTVTELS_CC_IND_RX_AUDIO_OPEN:
        c->openChannelMask &= ~1u;
        break;
    default:
        break;
    }
    // The application receives what is still open. With all four channels open the mask is 85;
    // closing outgoing video leaves 21. An unknown code reports the mask unchanged.
    report_channels(c);
    return M4NO_ERROR;
}

M4OSA_ERR tstoCc(M4OSA_Context context, M4OSA_ERR value)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    // The value is an index into the map, which must therefore hold 32 entries. Larger values are
    // ignored without an error.
    if (value > 31)
        return M4NO_ERROR;
    M4OSA_ERR e
        = KBTVTELS_avs_setVideoEncoderFPS(ctrl_avs(c), c->pTSTOTableStruct->pTSTOToFpsMap[value]);
    if (e != M4NO_ERROR)
        CTRL_TRACE(1, "VTCtrL:KBTVTELS_avs_setVideoEncoderFPS retunred error 0x%x", e);
    return e;
}

M4OSA_ERR rtdCc(M4OSA_Context context, M4OSA_ERR result)
{
    KBTVTELS_ctrl_complete(&ctx(context)->rtdCb, result);
    return M4NO_ERROR;
}

// Whether the audio/video subsystem's decoder takes a decoder configuration.
bool decoder_takes(KBTVTELS_CtrlContext* c, const M4OSA_UInt8* dci, M4OSA_UInt32 size)
{
    // Starts at 0, so a configuration counts as refused unless the subsystem says otherwise.
    M4OSA_Bool valid = 0;
    (void)KBTVTELS_avs_validateDCI(ctrl_avs(c), dci, size, &valid); // always 0: the flag tells
    return valid != 0;
}

// The remote's decoder configuration from its capabilities or channel: call control refuses
// the incoming MPEG-4 channel when this terminal's decoder does not take it.
M4OSA_ERR evalDCICc(M4OSA_Context context, M4OSA_ERR)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    // Set before the verdict, so it records that a configuration came, even one that is refused.
    // olcCc passes it to the multiplexer as the DSI flag.
    c->dciReceived = 1;
    M4OSA_UInt8* dci = nullptr;
    M4OSA_UInt32 size = 0;
    (void)KBTVTELS_cc_getDCI(ctrl_cc(c), &dci, &size); // fails only without a context
    // The return value is the verdict that call control acts on, not a report of how this function
    // fared.
    return decoder_takes(c, dci, size) ? M4NO_ERROR : kDciNotTaken;
}

M4OSA_ERR muxSyncCc(M4OSA_Context context, M4OSA_ERR)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    // Carries the level from call control to the multiplexer, which does not ask for it itself.
    M4OSA_UInt32 level = 0;
    (void)KBTVTELS_cc_getMuxLevel(ctrl_cc(c), &level);
    (void)KBTVTELS_mux_setMuxLevel(ctrl_mux(c), level);
    return M4NO_ERROR;
}

// The second argument is a value for the application here, not a result, and is passed on
// untouched.
M4OSA_ERR msdRxCc(M4OSA_Context context, M4OSA_ERR value)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    if (c->pAppCallbacks)
        KBTVTELS_ctrl_runAppSlot(c, c->pAppCallbacks->KBTVTELS_App_CB_recvTerminalType, value);
    return M4NO_ERROR;
}

// ---- Multiplexer ------------------------------------------------------------------------

M4OSA_ERR txLinkStatus(M4OSA_Context context, M4OSA_ERR status)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    // Status 0 means that the link went bad, and any other value that it recovered. Buffered media
    // is flushed on loss; on recovery the local encoder sends an intra-coded picture so that the
    // remote can resume decoding.
    if (status == 0) {
        CTRL_TRACE(1, "VTCtrL: BAD Network TX link detected");
        (void)KBTVTELS_mux_flushMediaBuffer(ctrl_mux(c), 1);
    } else {
        CTRL_TRACE(1, "VTCtrL: Network TX link recovered GOOD");
        (void)KBTVTELS_avs_generateIVOP(ctrl_avs(c));
    }
    return M4NO_ERROR;
}

M4OSA_ERR rxLinkStatus(M4OSA_Context context, M4OSA_ERR status)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    if (status == 0) {
        CTRL_TRACE(1, "VTCtrL: BAD Network RX link detected");
        (void)KBTVTELS_mux_flushMediaBuffer(ctrl_mux(c), 16);
        return M4NO_ERROR;
    }
    CTRL_TRACE(1, "VTCtrL: Network RX link recovered GOOD");
    // In this direction the missing pictures are the remote's, so the remote is asked for a fresh
    // one. The outcome does not reach the multiplexer, which gets M4NO_ERROR either way.
    if (KBTVTELS_cc_sendVideoFastUpdatePicture(ctrl_cc(c)) == KBTVTELS_CC_ERR_STACK)
        CTRL_TRACE(1, "VTCtrL: Send VFU not implemented");
    return M4NO_ERROR;
}

M4OSA_ERR callRecordingStarted(M4OSA_Context context, M4OSA_ERR)
{
    // A recording needs to begin with a picture that decodes by itself, so the remote is asked for
    // one. Unlike in rxLinkStatus, the result is returned to the multiplexer.
    const M4OSA_ERR e = KBTVTELS_cc_sendVideoFastUpdatePicture(ctrl_cc(ctx(context)));
    if (e == KBTVTELS_CC_ERR_STACK)
        CTRL_TRACE(1, "VTCtrL: Send VFU not implemented");
    return e;
}

// A decoder configuration found in the received video stream: one the decoder does not take
// is refused (the decoder is not started from it); else its picture size becomes the receive
// frame size (QCIF 0, SQCIF 2; other sizes leave it).
M4OSA_ERR muxEvalDsi(M4OSA_Context context, M4OSA_ERR)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    M4OSA_UInt8* dsi = nullptr;
    M4OSA_UInt32 size = 0, width = 0, height = 0;
    (void)KBTVTELS_mux_getDSI(ctrl_mux(c), &dsi, &size);
    if (!decoder_takes(c, dsi, size))
        return kDciNotTaken;
    // Without data to parse, width and height stay 0, match neither size below and leave the frame
    // size alone.
    if (dsi && size)
        KBTVTELS_cc_getVideoSizeFromDCI(dsi, size, &width, &height);
    // muxStartVideoDecoder hands this frame size to the decoder, so the evaluation has to come
    // before that start.
    if (width == 176 && height == 144)
        c->rxVideoParams.frameSize = 0;
    else if (width == 128 && height == 96)
        c->rxVideoParams.frameSize = 2;
    return M4NO_ERROR;
}

// The video decoder started from that in-band configuration.
M4OSA_ERR muxStartVideoDecoder(M4OSA_Context context, M4OSA_ERR)
{
    KBTVTELS_CtrlContext* c = ctx(context);
    M4OSA_UInt8* dsi = nullptr;
    M4OSA_UInt32 size = 0;
    (void)KBTVTELS_mux_getDSI(ctrl_mux(c), &dsi, &size);
    // The context keeps the multiplexer's pointer and not a copy, so that buffer must stay valid
    // for as long as the configuration is in use.
    c->rxVideoParams.decoderConfig = dsi;
    c->rxVideoParams.decoderConfigSize = size;
    // The decoder's record keeps the whole configuration; the stored size is cut.
    KBTVTELS_AvsVideoDecParams p{c->callParams.rxMediaMode, dsi, size, c->rxVideoParams.frameSize,
        c->rxVideoParams.codec, c->callParams.deblockingFilter};
    // Runs before the size is cut, so the call recorder's description carries the whole
    // configuration.
    describe_received_streams(c);
    trim_decoder_config(c, "KBTVTELS_ctrl_mux_startVideoDecCallBack");
    // If the incoming video channel was used before, the decoder is not started again and the
    // steps below only reopen the channel and start the media.
    if (!(c->usedChannelMask & 4)) {
        const M4OSA_ERR e = KBTVTELS_avs_startVideoDecoder(ctrl_avs(c), &p);
        if (M4OSA_ERR_IS_ERROR(e)) {
            CTRL_TRACE(1,
                "VTCtrL: ERROR -> KBTVTELS_ctrl_mux_startVideoDecCallBack()\tAVS Start Video "
                "Decoder Call Failed, Error Code 0x%x",
                e);
            // The state machine's refusal takes precedence. Otherwise the decoder's own error is
            // returned, although the start record has already been given it, so that the
            // multiplexer knows the start failed.
            if (M4OSA_ERR r = start_failure(c, e))
                return r;
            return e;
        }
    }
    open_bits(c, 4, true);
    report_channels(c);
    c->rxStartedMask |= 4;
    (void)KBTVTELS_avs_startMedia(ctrl_avs(c), c->rxStartedMask | c->txStartedMask);
    return M4NO_ERROR;
}

} // namespace

// The slots are filled by position and all the functions share one signature, so the compiler does
// not notice two entries that are swapped. The order must follow the table type's declaration.
const KBTVTELS_AvsCallbackTable KBTVTELS_ctrl_avsCallbacks
    = {preStartAvs, prepareEncAvs, startAvs, hangupAvs, resetAvs, setTxMediaModeAvs,
        setRxMediaModeAvs, reqVideoFastUpdate, firstVideoFrameReceived, beginVidDecodeUpdate,
        shortVideoHeader, preference, preference, preference, preference, preference, preference};

// Filled by position as well. errorCallback stands here and in the multiplexer's table, so errors
// from both sides take the same path.
const KBTVTELS_CcCallbackTable KBTVTELS_ctrl_ccCallbacks
    = {startCc, hangUpCc, resetCc, indicationCc, errorCallback, olcCc, olcStartCc, clcCc, tstoCc,
        rtdCc, evalDCICc, muxSyncCc, msdRxCc};

// The first-video-frame slot stays empty: the audio/video subsystem reports that event.
const KBTVTELS_MuxCallbackTable KBTVTELS_ctrl_muxCallbacks = {errorCallback, txLinkStatus,
    rxLinkStatus, callRecordingStarted, nullptr, muxEvalDsi, muxStartVideoDecoder};

// The reason must not be null; log_drop filters out codes that have no text before calling.
void KBTVTELS_ctrl_logDrop(const char* reason)
{
    char text[128];
    int n = std::snprintf(text, sizeof text, "Brightane: CSVT call got dropped due to %s", reason);
    if (n > 0)
        M4OSA_Trace_IntoFile(text, static_cast<M4OSA_UInt32>(n));
}

// Returns the offset of the first matching start code, which is also the length of the headers
// before it. With 30 bytes and 00 00 01 B6 at offset 18 the result is 18; a start code at offset 0
// gives 0, and none gives the full size.
M4OSA_UInt32 KBTVTELS_ctrl_decoderConfigHeaders(const M4OSA_UInt8* dci, M4OSA_UInt32 size)
{
    if (!dci)
        return size;
    // Written as i + 3 < size because size - 3 would wrap around for sizes below 3. Inputs shorter
    // than four bytes skip the loop and keep their size.
    for (M4OSA_UInt32 i = 0; i + 3 < size; ++i)
        if (dci[i] == 0 && dci[i + 1] == 0 && dci[i + 2] == 1
            && (dci[i + 3] == 0xB3 || dci[i + 3] == 0xB6))
            return i;
    return size;
}
