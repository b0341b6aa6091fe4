// The engine's two ticks. The protocol tick (20 ms, protocol thread) starts the media once a
// call is set up, watches the radio link, runs the multiplexer's receive and transmit steps,
// the audio run loop and call control, counts media production failures, finishes handovers,
// turns the error state into an internal reset and keeps its own cadence. The media tick runs
// the video run loop.
#include <atomic>

#include "KBTVTELS_ctrl_internal.h"

namespace {

// The failure limits count ticks. If each 20 ms tick fails, 100 audio failures last about 2
// seconds and 30 video failures about 0.6 seconds. The statistics cover 50 ticks, about one
// second.
constexpr M4OSA_UInt32 kTickMs = 20;
constexpr M4OSA_UInt32 kBadLinkLimitMs = 30000;
constexpr M4OSA_UInt32 kAudioFailureLimit = 100;
constexpr M4OSA_UInt32 kVideoFailureLimit = 30;
constexpr M4OSA_UInt32 kProductionRequestLimit = 30;
constexpr M4OSA_UInt32 kStatTicks = 50;
constexpr M4OSA_ERR kAvsProductionRequestFailed = 0x90110002;

// The media tick's periodic trace counter is one per process.
std::atomic<M4OSA_UInt32> gMediaTickLogCounter{0};

// Milliseconds of the system clock as the unsigned 32-bit value the ticks keep.
M4OSA_UInt32 clock_ms(KBTVTELS_CtrlContext* c)
{
    // Without a clock function the time is always 0, so intervals measure as 0 and the bad link
    // limit is never reached.
    if (!c->pUserParams->systemClock)
        return 0;
    double ms = c->pUserParams->systemClock(c->pUserParams->appContext);
    // The value goes through 64 bits because converting a double that is too large for 32 bits
    // directly is undefined. Above 4294967295 it wraps, so callers compare times by subtracting
    // them, not by size.
    return ms <= 0 ? 0 : static_cast<M4OSA_UInt32>(static_cast<uint64_t>(ms));
}

// Adds the time since the previous tick and traces the mean after 50 ticks, then starts a new
// window. Intervals adding up to 1000 ms give 20.00 ms.
void count_tick(KBTVTELS_TickStats& s, M4OSA_UInt32 now, const char* name)
{
    s.previousClock = s.currentClock;
    s.currentClock = now;
    ++s.ticks;
    s.intervalSum += static_cast<double>(s.currentClock - s.previousClock);
    if (s.ticks >= kStatTicks) {
        CTRL_TRACE(1, "VTCtrl: Avg %s scheduling time = %.2f ms in %d iterations", name,
            s.intervalSum / kStatTicks, static_cast<int>(s.ticks));
        s.intervalSum = 0.0;
        s.ticks = 0;
    }
}

void error_request(KBTVTELS_CtrlContext* c) { KBTVTELS_ctrl_errorRequest(c); }

// Runs in each protocol tick and acts once both sides have reported their switch. Clearing the two
// flags first makes each phase complete once. The starting phase leaves handoverActive set, since
// the handover lasts until it is stopped; the stopping phase clears it.
void finish_handover(KBTVTELS_CtrlContext* c)
{
    if (!c->handoverActive || !c->handoverTxDone || !c->handoverRxDone)
        return;
    c->handoverTxDone = c->handoverRxDone = 0;
    // Both directions are silent now. The start record is completed first, then the buffer pools
    // and multiplexer buffers are flushed, and only then is the handover record completed.
    if (!c->handoverStopping) {
        KBTVTELS_ctrl_complete(&c->handoverStartCb, M4NO_ERROR);
        (void)KBTVTELS_buffmgr_flushPool(ctrl_buffmgr(c), 0);
        (void)KBTVTELS_buffmgr_flushPool(ctrl_buffmgr(c), 1);
        (void)KBTVTELS_mux_flushMediaBuffer(ctrl_mux(c), 1);
        (void)KBTVTELS_mux_flushMediaBuffer(ctrl_mux(c), 16);
        (void)KBTVTELS_buffmgr_flushPool(ctrl_buffmgr(c), 2);
        (void)KBTVTELS_buffmgr_flushPool(ctrl_buffmgr(c), 3);
        (void)KBTVTELS_mux_flushNwBuffer(ctrl_mux(c), 16);
        KBTVTELS_ctrl_complete(&c->handoverCb, M4NO_ERROR);
    } else {
        c->handoverStopping = 0;
        KBTVTELS_ctrl_complete(&c->handoverCb, M4NO_ERROR);
        c->handoverActive = 0;
    }
}

} // namespace

// Starts AVS once call control has started, the encoders and AVS are prepared, and the started
// channels match the ready ones in both directions. Until then it returns 0 and is tried again on
// the next tick. The start record is completed here on an immediate result and kept when AVS
// answers pending.
M4OSA_ERR KBTVTELS_ctrlrunloop(KBTVTELS_CtrlContext* c)
{
    if (c->txStartedMask != c->txReadyMask || c->rxStartedMask != c->rxReadyMask || !c->ccStarted
        || !c->encodersPrepared || !c->avsPrepared || !c->avsStartArmed)
        return M4NO_ERROR;
    // Disarming makes this a single attempt per arming, whatever AVS answers. The transmit mask
    // restarts from 0 and is filled again by the transmit start steps of the protocol tick.
    c->avsStartArmed = 0;
    c->txStartedMask = 0;
    M4OSA_ERR e = KBTVTELS_avs_start(ctrl_avs(c));
    if (e == M4NO_ERROR) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_ctrlrunloop()\tAVS Start Success ");
        if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_AVS_START_OK))
            return KBTVTELS_ctrl_refuse(c);
        KBTVTELS_ctrl_complete(&c->startCb, M4NO_ERROR);
        return M4NO_ERROR;
    }
    if (e == M4AVS_IO_PENDING)
        return KBTVTELS_IO_PENDING;
    CTRL_TRACE(1, "VTCtrL: ERROR -> AVS Start Failure, Error code = 0x%x", e);
    if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_ERROR))
        return KBTVTELS_ctrl_refuse(c);
    KBTVTELS_ctrl_complete(&c->startCb, e);
    return e;
}

M4OSA_ERR KBTVTELS_protocolRunLoop(KBTVTELS_CtrlContext* c)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!c->pMuxContext) {
        CTRL_TRACE(1, "VTCtrL: KBTVTELS_protocolRunLoop :pCtrlContext->pMuxContext is NULL");
        error_request(c);
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt32 now = clock_ms(c);
    count_tick(c->protocolTicks, now, "Protocolrunloop");
    // The deadline advances by a fixed 20 ms from the previous one, not from the current time, so
    // small delays do not add up: 1020 is followed by 1040 even if this tick began at 1025. With
    // no deadline set, the current time is the base.
    c->nextTickDeadline = (c->nextTickDeadline ? c->nextTickDeadline : now) + kTickMs;

    M4OSA_ERR e = KBTVTELS_ctrlrunloop(c);
    if (e != M4NO_ERROR && e != KBTVTELS_IO_PENDING) {
        CTRL_TRACE(1, "VTCtrl: KBTVTELS_ctrlrunloop returned error = 0x%x", e);
        error_request(c);
    }

    // Radio link supervision.
    M4OSA_UInt32 synchronised = 0;
    (void)KBTVTELS_getMuxState(ctrl_mux(c), &synchronised);
    const M4OSA_UInt32 good = KBTVTELS_mux_GetNetworkLinkStatus(ctrl_mux(c), synchronised);
    now = clock_ms(c);
    // A good link clears the timer, so only an unbroken bad stretch counts. In the error and
    // resetting states the call is already being taken down, and the timer is held at zero.
    if (good || c->ctrlState == KBTVTELS_STATE_ERROR || c->ctrlState == KBTVTELS_STATE_RESETTING) {
        c->badLinkSince = 0;
    } else {
        if (c->badLinkSince == 0)
            c->badLinkSince = now;
        // Unsigned subtraction keeps the elapsed time right when the clock wraps. A link that went
        // bad at 5000 reaches the limit at 35000.
        if (now - c->badLinkSince >= kBadLinkLimitMs) {
            CTRL_TRACE(1,
                "VTCtrL: ERROR -> KBTVTelS_protocolRunLoop()\tis in bad radio link for more "
                "than 3sec = 0x%x",
                KBTVTELS_WAR_BAD_RADIO_LINK);
            c->badLinkDrop = 1;
            error_request(c);
        }
    }

    // Receive.
    M4OSA_ERR r = KBTVTELS_ctrl_checkErrorType(c, KBTVTELS_mux_rxThread(ctrl_mux(c)));
    // Single production failures are tolerated: below the limit the code is turned into success,
    // so this tick does not report it. The 30th video failure, or the 100th audio one, keeps its
    // code, restarts its count and raises the error request.
    if (r == KBTVTELS_MUX_ERR_AUDIO_PRODUCTION || r == KBTVTELS_MUX_ERR_VIDEO_PRODUCTION) {
        const bool audio = r == KBTVTELS_MUX_ERR_AUDIO_PRODUCTION;
        const M4OSA_UInt32 count
            = audio ? ++c->audioProductionFailures : ++c->videoProductionFailures;
        if (count >= (audio ? kAudioFailureLimit : kVideoFailureLimit)) {
            if (audio)
                c->audioProductionFailures = 0;
            else
                c->videoProductionFailures = 0;
            CTRL_TRACE(1,
                "VTCtrL: ERROR -> KBTVTelS_protocolRunLoop()\tError returned by Mux Rx Thread = "
                "0x%x",
                r);
            KBTVTELS_ctrl_logDrop(audio ? "audio production failure" : "video production failure");
            error_request(c);
        } else {
            r = M4NO_ERROR;
        }
    } else {
        // Any other result, success included, clears both counts, so they measure failures in a
        // row. An audio failure does not clear the video count, nor the other way round.
        c->audioProductionFailures = 0;
        c->videoProductionFailures = 0;
        if (M4OSA_ERR_IS_ERROR(r)) {
            CTRL_TRACE(1,
                "VTCtrL: ERROR -> KBTVTelS_protocolRunLoop()\tError returned by Mux Rx Thread = "
                "0x%x",
                r);
            error_request(c);
        }
    }

    // Transmit start, once asked for and acknowledged.
    if (!c->audioTxStarted && c->audioTxRequested && c->audioTxAcked) {
        c->txStartedMask |= 16;
        (void)KBTVTELS_avs_startMedia(ctrl_avs(c), c->txStartedMask | c->rxStartedMask);
        c->audioTxStarted = 1;
    }
    if (!c->videoTxStarted && c->videoTxRequested && c->videoTxAcked) {
        c->txStartedMask |= 64;
        (void)KBTVTELS_avs_startMedia(ctrl_avs(c), c->txStartedMask | c->rxStartedMask);
        c->videoTxStarted = 1;
    }

    // Audio.
    M4OSA_ERR a = KBTVTELS_ctrl_checkErrorType(c, KBTVTELS_avs_audioRunLoop(ctrl_avs(c)));
    if (a == kAvsProductionRequestFailed) {
        // The test is made with greater-than, so 30 failures in a row are absorbed and the 31st
        // raises the error request.
        if (++c->productionRequestFailures > kProductionRequestLimit) {
            c->productionRequestFailures = 0;
            CTRL_TRACE(1,
                "VTCtrl: Number of successive Production Request failures exceeds "
                "threshold");
            error_request(c);
        } else {
            a = M4NO_ERROR;
        }
    } else {
        c->productionRequestFailures = 0;
        if (M4OSA_ERR_IS_ERROR(a)) {
            CTRL_TRACE(1,
                "VTCtrL: ERROR -> KBTVTelS_protocolRunLoop()\tError returned by AudioRunLoop = "
                "0x%x",
                a);
            error_request(c);
        }
    }

    finish_handover(c);
    (void)KBTVTELS_cc_runLoop(ctrl_cc(c));

    M4OSA_ERR t = KBTVTELS_ctrl_checkErrorType(c, KBTVTELS_mux_txThread(ctrl_mux(c)));
    if (M4OSA_ERR_IS_ERROR(t)) {
        CTRL_TRACE(1,
            "VTCtrL: ERROR -> KBTVTelS_protocolRunLoop()\tError returned by Mux Tx Thread = 0x%x",
            t);
        error_request(c);
    }

    M4OSA_ERR result;
    // An error left by a callback takes precedence over this tick's own results and is cleared as
    // it is read, so it is reported once. Otherwise the first non-zero code counts, in the order
    // receive, audio, transmit.
    if (c->pendingError) {
        result = c->pendingError;
        CTRL_TRACE(1,
            "VTCtrL: ERROR -> KBTVTelS_protocolRunLoop()\tError received through Error/Stop "
            "Callback = 0x%x",
            result);
        c->pendingError = M4NO_ERROR;
    } else {
        result = r ? r : a ? a : t;
    }

    // While the call is still being set up, the error reaches the application through the waiting
    // record, and the tick itself returns 0 so that it is not reported twice.
    if (M4OSA_ERR_IS_ERROR(result)) {
        if (c->ctrlState == KBTVTELS_STATE_PRESTARTING) {
            KBTVTELS_ctrl_complete(&c->preStartCb, result);
            result = M4NO_ERROR;
        } else if (c->ctrlState == KBTVTELS_STATE_STARTING) {
            if (result == 0x900200FF || result == 0x9002000B)
                KBTVTELS_ctrl_drop(&c->startCb);
            else
                KBTVTELS_ctrl_complete(&c->startCb, result);
            result = M4NO_ERROR;
        }
    }

    // Reached in the same tick in which an error request moved the state. The stop record is
    // completed only if the reset finishes at once; if not, it stays in place.
    if (c->ctrlState == KBTVTELS_STATE_ERROR) {
        if (KBTVTELS_ctrl_isActivityAllowed(c, KBTVTELS_REQ_TICK))
            return KBTVTELS_ctrl_refuse(c);
        CTRL_TRACE(1, "VTCtrL: Initiating VTelS Internal Reset from KBTVTelS_protocolRunLoop()");
        if (KBTVTELS_ctrl_resetVtels(c) == M4NO_ERROR) {
            KBTVTELS_ctrl_complete(&c->stopCb, M4NO_ERROR);
            result = M4NO_ERROR;
        }
    }

    // Pacing: at most one tick period of sleep; a late tick re-bases the deadline.
    now = clock_ms(c);
    // The signed difference stays right across a clock wrap. With a deadline of 1020 and the time
    // at 1007 the tick sleeps 13 ms. At 1050 it does not sleep, and the deadline becomes 1050, so
    // the next one is 1070 and no burst of ticks tries to catch up.
    const M4OSA_Int32 d = static_cast<M4OSA_Int32>(c->nextTickDeadline - now);
    M4OSA_UInt32 sleep = 0;
    if (d > static_cast<M4OSA_Int32>(kTickMs)) {
        sleep = kTickMs;
    } else if (d > 0) {
        sleep = static_cast<M4OSA_UInt32>(d);
    } else if (d < 0) {
        c->nextTickDeadline = now;
        CTRL_TRACE(2, "VTCtrL: KBTVTelS_protocolRunLoop()\tThread Sleep = 0");
    }
    if (sleep && c->pUserParams->sleep)
        c->pUserParams->sleep(c->pUserParams->appContext, sleep);

    if (c->tickLogCounter == kStatTicks)
        c->tickLogCounter = 0;
    if (c->tickLogCounter == 0)
        CTRL_TRACE(2, "VTCtrL: KBTVTelS_protocolRunLoop()\tTime = 0x%u after %d runloop counts ",
            now, static_cast<int>(kStatTicks));
    ++c->tickLogCounter;
    return result;
}

M4OSA_ERR KBTVTelS_mediaRunLoop(KBTVTELS_CtrlContext* c)
{
    if (!c)
        return KBTVTELS_ERR_NULL_CONTEXT;
    KBTVTELS_CtrlLock lock(c);
    if (!c->pAvsContext) {
        CTRL_TRACE(1, "VTCtrL: KBTVTelS_mediaRunLoop :pCtrlContext->pAvsContext is NULL");
        error_request(c);
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 now = clock_ms(c);
    count_tick(c->mediaTicks, now, "MediaRunloop");
    M4OSA_ERR v = KBTVTELS_ctrl_checkErrorType(c, KBTVTELS_avs_videoRunLoop(ctrl_avs(c)));
    M4OSA_ERR result = M4NO_ERROR;
    // Only real errors are returned; pending and other non-error codes from the video run loop end
    // as 0.
    if (M4OSA_ERR_IS_ERROR(v)) {
        CTRL_TRACE(1,
            "VTCtrL: ERROR -> KBTVTelS_mediaRunLoop()\tError returned by Video Runloop = 0x%x", v);
        error_request(c);
        result = v;
    }
    // fetch_add gives the value before the increment, so the first tick is traced and then every
    // 50th, counted over all contexts in the process.
    if (gMediaTickLogCounter.fetch_add(1) % kStatTicks == 0)
        CTRL_TRACE(2, "VTCtrL: KBTVTelS_mediaRunLoop()\tTime = 0x%u after %d runloop counts ", now,
            static_cast<int>(kStatTicks));
    return result;
}
