// The audio/video subsystem's audio path, run by the audio run loop on every protocol tick: the
// microphone's chunks due since the last tick are encoded into the writer (or dropped while
// audio transmit has not started, so the microphone is drained at its real rate), and the
// received frames due are decoded for the loudspeaker (or decoded and discarded while audio
// receive has not started, which keeps the receive pool drained).
#include <cstdint>
#include <cstring>

#include "KBTVTELS_H223W.h"
#include "KBTVTELS_audio.h"
#include "KBTVTELS_avs_internal.h"
#include "KBTVTELS_dbg.h"
#include "M4VT_Glue.h"

namespace {

// Moves speech in both directions, one pass per call. For sending, the clock decides how many
// chunks are due; they are pulled from the grabber and handed to the encoder driver. For
// receiving, the decoder driver returns PCM, which is cut into chunks for the presenter. The start
// functions set the frame duration, chunk size and started flags that the two process steps read,
// and the stop function clears the flags. In mediaStarted, 0x10 gates sending and 0x01 playing; in
// txMode and rxMode, 0x01 is the audio bit.
constexpr M4OSA_UInt32 kAvsModule = 0x1011;
constexpr M4OSA_UInt32 kTapMicrophone = 0;
constexpr M4OSA_UInt32 kSyncDelay = 700;
#define AVS_TRACE(level, ...) KBTVTELS_TRACE(kAvsModule, (level), __VA_ARGS__)

// Slot 0 is filled by KBTVTELS_avs_setAudioGrabberContext and is null while no microphone is
// registered, so callers check the result.
const M4AG_Interface* grabber(const KBTVTELS_AvsContext* c)
{
    return static_cast<const M4AG_Interface*>(c->grabberInterfaces[0]);
}

// Slot 1, filled by KBTVTELS_avs_setAudioPresenterContext; null while no loudspeaker is
// registered.
const M4AP_Interface* presenter(const KBTVTELS_AvsContext* c)
{
    return static_cast<const M4AP_Interface*>(c->grabberInterfaces[1]);
}

M4OSA_UInt32 now_ms(const KBTVTELS_AvsContext* c)
{
    return c->params.systemClock
        ? static_cast<M4OSA_UInt32>(static_cast<int64_t>(c->params.systemClock(nullptr)))
        : 0;
}

M4OSA_ERR encoder_process_impl(KBTVTELS_AvsContext* c)
{
    const M4AG_Interface* ag = grabber(c);
    const M4OSA_UInt32 d = c->audioFrameDuration;
    // A duration of 0 means no encoder start has chosen a codec yet; going on would divide by
    // zero.
    if (!ag || d == 0)
        return M4NO_ERROR;
    const M4OSA_UInt32 now = now_ms(c);
    const M4OSA_UInt32 elapsed = now - c->audioGrabTime;
    // Ticks rarely fall on frame borders, so the part of the elapsed time short of a whole frame
    // is carried over. With 20 ms frames and ticks of 50 ms, the first tick takes 40 ms (2 chunks)
    // and keeps 10; the second takes 40 more, the carry reaches 20 and adds a third chunk. That
    // makes 5 chunks for 100 ms, with no drift.
    c->audioRemainder += elapsed % d;
    M4OSA_UInt32 due = elapsed - elapsed % d;
    if (c->audioRemainder >= d) {
        c->audioRemainder -= d;
        due += d;
    }
    c->audioGrabTime = now;
    // Decided once per tick. Audio transmit has to be started, present in the mode and backed by a
    // started encoder; otherwise the loop still pulls the chunks and throws them away.
    const bool sending = (c->mediaStarted & 0x10) && (c->txMode & 0x01) && c->audioEncStarted;
    for (M4OSA_UInt32 consumed = 0; consumed < due; consumed += d) {
        M4OSA_UInt32 size = 0;
        M4OSA_UInt8* data = nullptr;
        const M4OSA_ERR err = ag->getAudioDataChunk(c->io.audioGrabber, &size, &data);
        if (M4OSA_ERR_IS_ERROR(err)) {
            AVS_TRACE(1, "AVS: M4AG_getAudioDataChunk returned error");
            return err;
        }
        // The grabber has nothing more to give, so the loop ends early without an error.
        if (size == 0 || !data)
            break;
        (void)KBTVTELS_dbg_dataTapFunction(kTapMicrophone, data, size);
        if (!sending)
            continue;
        const M4OSA_ERR encoded = KBTVTELS_ae_process(c->audioEnc, data, size);
        // This one error is swallowed and the loop continues with the next chunk. Other errors end
        // the tick and are returned to the run loop.
        if (encoded == KBTVTELS_H223W_ERR_AUDIO_PRODUCTION) {
            // The audio pool is full for now: this frame is lost, the call goes on.
            AVS_TRACE(1, "AVS: audio transmit pool full, one frame lost");
        } else if (encoded != M4NO_ERROR) {
            AVS_TRACE(1, "AVS: KBTVTELS_ae_process returned error");
            return encoded;
        }
    }
    return M4NO_ERROR;
}

M4OSA_ERR decoder_process_impl(KBTVTELS_AvsContext* c)
{
    if (!c->audioDecStarted)
        return M4NO_ERROR; // no reader was open when the decoder was asked for

    M4OSA_UInt8* pcm = nullptr;
    M4OSA_UInt32 size = 0;
    const M4AP_Interface* ap = presenter(c);
    const bool playing = (c->mediaStarted & 0x01) && (c->rxMode & 0x01) && ap && (c->apStatus & 1);
    // When nothing is to be played the output pointer is null, yet the call is still made so that
    // received frames keep being taken.
    const M4OSA_ERR err = KBTVTELS_ad_process(c->audioDec, playing ? &pcm : nullptr, &size);
    if (M4OSA_ERR_IS_ERROR(err)) {
        AVS_TRACE(1, "AVS: KBTVTELS_ad_process returned error");
        return err;
    }
    if (!playing || !pcm || c->decodedChunk == 0)
        return M4NO_ERROR;
    // Only whole chunks are stored. With a chunk of 320, a size of 640 is handed over in two
    // calls; a size below one chunk stores nothing.
    for (M4OSA_UInt32 i = 0; i < size / c->decodedChunk; ++i) {
        const M4OSA_ERR stored
            = ap->storeData(c->io.audioPresenter, pcm + i * c->decodedChunk, c->decodedChunk);
        if (M4OSA_ERR_IS_ERROR(stored)) {
            AVS_TRACE(1, "AVS: M4AP_storeDecodedData returned error");
            return stored;
        }
        // This warning from the presenter is the cue to start playing what has been stored so far.
        if (stored == M4WAR_AP_IO_PENDING) {
            const M4OSA_ERR played = ap->playStoredData(c->io.audioPresenter);
            if (M4OSA_ERR_IS_ERROR(played)) {
                AVS_TRACE(1, "AVS: M4AP_playStoredData returned error");
                return played;
            }
        }
    }
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR KBTVTELS_avs_audioInit(KBTVTELS_AvsContext* c)
{
    if (KBTVTELS_ae_init(&c->audioEnc) != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: Audio Encoder Initialization failed. Returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    if (KBTVTELS_ad_init(&c->audioDec) != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: Audio Decoder Initialization failed. Returning M4ERR_ALLOC");
        (void)KBTVTELS_ae_cleanUp(&c->audioEnc);
        return M4ERR_ALLOC;
    }
    // The decoder context has to exist before its delay can be set.
    KBTVTELS_avs_applySyncDelay(c);
    return M4NO_ERROR;
}

void KBTVTELS_avs_audioCleanUp(KBTVTELS_AvsContext* c)
{
    (void)KBTVTELS_avs_internalStopAudio(c, false);
    // Comes after the encoder has been stopped, so no chunk is on its way to the encoder when the
    // microphone closes.
    KBTVTELS_avs_closeAudioGrabberNow(c);
    if (c->audioEnc)
        (void)KBTVTELS_ae_cleanUp(&c->audioEnc);
    if (c->audioDec)
        (void)KBTVTELS_ad_cleanUp(&c->audioDec);
}

void KBTVTELS_avs_applySyncDelay(KBTVTELS_AvsContext* c)
{
    // A negative skew, or one not yet applied, counts as 0. With a skew of 120 the decoder gets
    // 820 and 700; with -50 it gets 700 and 700.
    const M4OSA_UInt32 skew = c->skewApplied && c->skew > 0 ? M4OSA_UInt32(c->skew) : 0;
    if (c->audioDec)
        (void)KBTVTELS_ad_setAVSyncDelay(c->audioDec, kSyncDelay + skew, kSyncDelay);
}

M4OSA_ERR KBTVTELS_avs_internalStartAudioEncoder(KBTVTELS_AvsContext* c)
{
    const KBTVTELS_AvsAudioEncParams& p = c->audioEncoder;
    // Frame length in milliseconds: AMR-NB codes 20 ms per frame and G.723.1 codes 30 ms. The
    // encoder step uses it to work out how many chunks are due.
    if (p.codec == 1) {
        c->audioFrameDuration = 20;
    } else if (p.codec == 2) {
        c->audioFrameDuration = 30;
    } else {
        AVS_TRACE(1, "AVS: Audio Encode format is wrong, returning M4AVS_MEDIATYPE_NOT_SUPPORTED");
        return M4AVS_MEDIATYPE_NOT_SUPPORTED;
    }
    if (!c->activeWriter || !c->writerData)
        return M4ERR_STATE;
    // The writer comes from the context, so it has to be open before the encoder starts. The check
    // above answers M4ERR_STATE when it is not.
    KBTVTELS_ae_UserParams up{p.bitRate, p.encoderKind, p.codec, c->writerData->pWriterContext,
        c->activeWriter, c->writerData, 60.0, c->params.systemClock, p.dtx};
    M4OSA_ERR err = KBTVTELS_ae_start(c->audioEnc, &up);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: KBTVTELS_ae_start returned error");
        (void)KBTVTELS_ae_stop(c->audioEnc);
        return err;
    }
    // Set after the start has fully succeeded. KBTVTELS_avs_internalStopAudio relies on it to stop
    // the encoder once.
    c->audioEncStarted = 1;
    return M4NO_ERROR;
}

// The microphone opened for the encoder's format and rate; it reports through the grab-event
// FIFO and is started once open.
M4OSA_ERR KBTVTELS_avs_internalOpenAG(KBTVTELS_AvsContext* c)
{
    const KBTVTELS_AvsAudioEncParams& p = c->audioEncoder;
    const M4AG_Interface* ag = grabber(c);
    if (!ag || !c->io.audioGrabber) {
        AVS_TRACE(1, "AVS: KBTVTELS_avs_internalOpenAG: no audio grabber registered");
        return M4ERR_STATE;
    }
    if (p.encoderKind > 2) {
        AVS_TRACE(1,
            "AVS: KBTVTELS_avs_internalOpenAG returning due to unsupported input audio "
            "format");
        return M4ERR_PARAMETER;
    }
    // The grabber numbers the formats differently: encoder kind 0 becomes 1, kind 1 becomes 0 and
    // kind 2 stays 2.
    const M4OSA_UInt32 format = p.encoderKind == 0 ? 1 : p.encoderKind == 1 ? 0 : 2;
    // Registered before the open is asked for, because the outcome of that open is reported
    // through this callback.
    M4OSA_ERR err
        = ag->setAudioGrabCallBack(c->io.audioGrabber, c, KBTVTELS_avs_executeAudioGrabCallback);
    if (err != M4NO_ERROR)
        return err;
    if (p.codec != 1 && p.codec != 2) {
        AVS_TRACE(
            1, "AVS: KBTVTELS_avs_internalOpenAG returning due to unsupported output audio format");
        return M4AVS_MEDIATYPE_NOT_SUPPORTED;
    }
    // One codec frame per chunk. At 8 kHz, 20 ms are 160 samples or 320 bytes of 16-bit PCM, and
    // 30 ms are 240 samples or 480 bytes. The value has to agree with audioFrameDuration.
    err = ag->setGrabFrameSize(c->io.audioGrabber, p.codec == 1 ? 320 : 480);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1,
            p.codec == 1 ? "AVS: M4AG_setGrabFrameSize returned error/warn for AMRNB 0x%x"
                         : "AVS: M4AG_setGrabFrameSize returned error/warn for G7231 0x%x",
            err);
        return err;
    }
    static const M4OSA_UInt32 kRates[10]
        = {4750, 5150, 5300, 5900, 6300, 6700, 7400, 7950, 10200, 12200};
    // The code is the position in the table counted from 1, which leaves 0 free to mean an unknown
    // rate. So 4750 gives 1, 5300 gives 3 and 12200 gives 10.
    M4OSA_UInt32 code = 0;
    for (M4OSA_UInt32 i = 0; i < 10; ++i)
        if (kRates[i] == p.bitRate)
            code = i + 1;
    if (code == 0)
        return M4AVS_MEDIATYPE_NOT_SUPPORTED;
    M4AG_OpenConfig config{format, code};
    err = ag->asyncOpenAudioGrab(c->io.audioGrabber, &config, nullptr);
    if (err != M4NO_ERROR)
        AVS_TRACE(1, "AVS: M4AG_asyncOpenAudioGrab returned error");
    return err;
}

M4OSA_ERR KBTVTELS_avs_internalStartAudioDecoder(KBTVTELS_AvsContext* c)
{
    if (!c->audioStreamHandler || !c->activeReader || !c->readerData)
        return M4NO_ERROR; // no reader open: nothing to decode from
    // A decoder already running is stopped first, so this function also serves as a restart with
    // new parameters.
    if (c->audioDecStarted) {
        (void)KBTVTELS_ad_stop(c->audioDec);
        c->audioDecStarted = 0;
    }
    c->audioStreamHandler->m_averageBitRate = c->audioDecoder.bitRate;
    KBTVTELS_ad_UserParams up{c->audioStreamHandler, c->readerData->m_readerContext,
        c->activeReader, c->readerData, 60.0, 0, c->params.systemClock};
    M4OSA_ERR err = KBTVTELS_ad_start(c->audioDec, &up);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: KBTVTELS_ad_start returned error");
        // A start that failed halfway is undone by a stop, and by a reset if even the stop fails.
        if (KBTVTELS_ad_stop(c->audioDec) != M4NO_ERROR)
            (void)KBTVTELS_ad_reset(c->audioDec);
        return err;
    }
    // Repeated on each start, so that the delay, the recorder and the stream descriptors set
    // earlier reach the decoder that has just been started.
    KBTVTELS_avs_applySyncDelay(c);
    (void)KBTVTELS_avs_giveRecorder(c);
    (void)KBTVTELS_ad_setAudioStreamDescriptors(
        c->audioDec, c->audioStreamType, c->audioStreamIncoming);
    c->audioDecStarted = 1;
    const bool amr = c->audioStreamHandler->m_streamType == M4DA_StreamTypeAudioAmrNarrowBand;
    // The bytes in one decoded frame, used by the decoder step to cut its output: 320 for AMR-NB,
    // 480 otherwise.
    c->decodedChunk = amr ? 320 : 480;

    // The loudspeaker.
    const M4AP_Interface* ap = presenter(c);
    // A loudspeaker that is already open is left as it is, which is what lets the decoder restart
    // without touching it. Without one registered the decoder runs alone and the start still
    // succeeds.
    if (!ap || !c->io.audioPresenter || (c->apStatus & 1))
        return M4NO_ERROR;
    const auto* h = reinterpret_cast<const M4_AudioStreamHandler*>(c->audioStreamHandler);
    // From here each step runs only if the one before succeeded: sizes and rates first, then open,
    // then start.
    err = ap->setOutputBufferSize(c->io.audioPresenter, h->m_nbChannels * h->m_byteFrameLength * 2);
    if (err == M4NO_ERROR)
        err = ap->setSampleFrequency(c->io.audioPresenter, h->m_samplingFrequency);
    if (err == M4NO_ERROR)
        err = ap->setNumberOfChannels(c->io.audioPresenter, h->m_nbChannels);
    if (err == M4NO_ERROR)
        err = ap->open(c->io.audioPresenter, amr ? M4SYS_kAMR : M4SYS_kG7231, 0);
    if (err == M4NO_ERROR)
        err = ap->start(c->io.audioPresenter);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: KBTVTELS_avs_internalStartAP returned error");
        return err;
    }
    // Set once the presenter has really started. The decoder step plays, and the stop function
    // closes the presenter, on the strength of this bit.
    c->apStatus |= 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_internalAudioEncoderProcess(KBTVTELS_AvsContext* c)
{
    const M4OSA_ERR err = encoder_process_impl(c);
    if (err != M4NO_ERROR)
        AVS_TRACE(1, "AVS: KBTVTELS_avs_internalAudioEncoderProcess returned error");
    return err;
}

M4OSA_ERR KBTVTELS_avs_internalAudioDecoderProcess(KBTVTELS_AvsContext* c)
{
    const M4OSA_ERR err = decoder_process_impl(c);
    if (err != M4NO_ERROR)
        AVS_TRACE(1, "AVS: KBTVTELS_avs_internalAudioDecoderProcess returned error");
    return err;
}

M4OSA_ERR KBTVTELS_avs_internalStopAudio(KBTVTELS_AvsContext* c, bool onlyActive)
{
    M4OSA_ERR first = M4NO_ERROR;
    // Keeps the first error and lets the remaining stops run, so that one failing part does not
    // leave the others open.
    auto note = [&](M4OSA_ERR e, const char* trace) {
        if (e == M4NO_ERROR)
            return;
        AVS_TRACE(1, trace, e);
        if (first == M4NO_ERROR)
            first = e;
    };
    const M4AP_Interface* ap = presenter(c);
    if (ap && (!onlyActive || (c->apStatus & 1)) && c->io.audioPresenter) {
        if (c->apStatus & 1) {
            note(ap->stop(c->io.audioPresenter), "AVS: M4AP_stop returned error 0x%x");
            note(ap->close(c->io.audioPresenter), "AVS: M4AP_close returned error 0x%x");
        }
    }
    c->apStatus = 0;
    if (c->audioDecStarted) {
        // The flag falls before the stop, so a failure does not make a later call stop the decoder
        // again.
        c->audioDecStarted = 0;
        const M4OSA_ERR e = KBTVTELS_ad_stop(c->audioDec);
        if (e != M4NO_ERROR)
            (void)KBTVTELS_ad_reset(c->audioDec);
        note(e, "AVS: KBTVTELS_ad_stop returned error/warn 0x%x");
    }
    if (c->audioEncStarted) {
        c->audioEncStarted = 0;
        note(KBTVTELS_ae_stop(c->audioEnc), "AVS: KBTVTELS_ae_stop returned error 0x%x");
    }
    return first;
}

void KBTVTELS_avs_closeAudioGrabberNow(KBTVTELS_AvsContext* c)
{
    const M4AG_Interface* ag = grabber(c);
    // Used by the clean-up, which does not wait for the grabber's events: a running recording
    // (0x4) is stopped and the grabber closed in the same call, and the status is zeroed at once.
    if (ag && c->agStatus) {
        if (c->agStatus & 0x4)
            (void)ag->asyncStopAudioRecord(c->io.audioGrabber);
        (void)ag->asyncCloseAudioGrab(c->io.audioGrabber);
    }
    c->agStatus = 0;
}

const M4AG_Interface* KBTVTELS_avs_audioGrabber(const KBTVTELS_AvsContext* c) { return grabber(c); }
