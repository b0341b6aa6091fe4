// The audio/video subsystem's states and commands: requests that change its state are queued
// and carried out one per protocol tick by the audio run loop, which reports each outcome
// through the engine control's callback table; media modes, decoder and encoder starts and the
// registrations of grabbers and presenters.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "KBTVTELS_H223R.h"
#include "KBTVTELS_H223W.h"
#include "KBTVTELS_audio.h"
#include "KBTVTELS_video.h"
#include "KBTVTELS_avs_api.h"
#include "KBTVTELS_avs_internal.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

namespace {

// Drives the subsystem as a state machine. API calls check the state and either act at once or put
// a command on the external FIFO; the audio run loop accepts it, makes its completion the pending
// request and works through internal commands, which queue themselves again while they wait for a
// grabber. Grabber and frame callbacks push to FIFOs of their own, so their effects also happen in
// the run loop. The video run loop confirms mode changes and stops through small handshake
// counters that both loops share.
constexpr M4OSA_UInt32 kAvsModule = 0x1011;
#define AVS_TRACE(level, ...) KBTVTELS_TRACE(kAvsModule, (level), __VA_ARGS__)

// Traces the refusal and returns M4ERR_STATE; the state itself is not changed.
M4OSA_ERR refuse(const char* op, M4OSA_Int32 state)
{
    AVS_TRACE(1, "AVS: %s called in invalid state = 0x%x. Returning with M4ERR_STATE", op,
        static_cast<unsigned>(state));
    return M4ERR_STATE;
}

// A request queued as an external command with the completion of its slot.
M4OSA_ERR queue(KBTVTELS_AvsContext* c, M4OSA_UInt32 command, KBTVTELS_AvsCallbackFct record)
{
    // Acceptance is reported as M4AVS_IO_PENDING, since the work is done in a later tick and its
    // outcome goes to the recorded callback. A full FIFO returns M4ERR_ALLOC and the callback is
    // then not used.
    const M4OSA_ERR err = KBTVTELS_avs_pushCommand(c, &c->externalFifo, command, 0, record);
    return err == M4NO_ERROR ? M4AVS_IO_PENDING : err;
}

KBTVTELS_AvsCallbackFct slot_of(
    const KBTVTELS_AvsContext* c, KBTVTELS_AvsCallbackFct KBTVTELS_AvsCallbackTable::*slot)
{
    // The callback table is optional. Without one the slot is null, which complete() accepts.
    return c->callbacks ? c->callbacks->*slot : nullptr;
}

M4OSA_UInt32 now_ms(const KBTVTELS_AvsContext* c)
{
    return c->params.systemClock
        ? static_cast<M4OSA_UInt32>(static_cast<int64_t>(c->params.systemClock(nullptr)))
        : 0;
}

// The result is delivered with the engine control's context; an empty slot is skipped and what the
// callback returns is ignored.
void complete(KBTVTELS_AvsContext* c, KBTVTELS_AvsCallbackFct slot, M4OSA_ERR result)
{
    if (slot)
        (void)slot(c->params.ctrlContext, result);
}

// The received video's negotiated configuration, kept for the reader. One longer than the room
// kept is not taken: the reader then finds the remote's configuration in its first picture.
void save_configuration(KBTVTELS_AvsContext* c)
{
    const M4OSA_UInt32 size = c->videoDecoder.decoderConfigSize;
    // Zeroed first, so an absent or overlong configuration does not leave that of the previous
    // decoder start behind.
    c->savedDsiSize = 0;
    if (!c->videoDecoder.decoderConfig || size == 0)
        return;
    if (size > KBTVTELS_AVS_SAVED_DSI_SIZE) {
        AVS_TRACE(1, "AVS: decoder configuration of %u bytes is longer than the %u kept", size,
            static_cast<unsigned>(KBTVTELS_AVS_SAVED_DSI_SIZE));
        return;
    }
    std::memcpy(c->savedDsi, c->videoDecoder.decoderConfig, size);
    c->savedDsiSize = size;
}

M4OSA_ERR start_video_stream(KBTVTELS_AvsContext* c);

} // namespace

// What a stop or a reset leaves for the next call (registrations, tables, user parameters and
// callbacks stay).
void KBTVTELS_avs_internalSetDefaults(KBTVTELS_AvsContext* c)
{
    c->skewApplied = 0;
    c->skew = 0;
    // Called after the skew has been cleared, which brings the decoder back to its plain delay.
    KBTVTELS_avs_applySyncDelay(c);
    // Commands still waiting disappear here without their completions being called.
    for (KBTVTELS_AvsCommandFifo* f :
        {&c->grabEventFifo, &c->externalFifo, &c->internalFifo, &c->newDataFifo})
        (void)KBTVTELS_avs_flushCommandFifo(c, f);
    c->pendingRequest = nullptr;
    c->mediaStarted = 0;
    c->audioEncoderRunning = c->videoEncoderRunning = 0;
    c->audioDecoderRunning = c->videoDecoderRunning = 0;
    c->agStatus = c->vgStatus = c->apStatus = 0;
    c->agCloseAsked = c->vgCloseAsked = c->vgPowerOffAsked = 0;
    c->frameSlot = c->frameToEncode = nullptr;
    c->frameTime = 0;
    (void)M4CB_freeCallback(c->videoFrameRecord);
    c->videoFrameRecord = nullptr;
    // 0: the video loop takes no part in a stop. The prepare sets 1, and KBTVTELS_avs_videoRunLoop
    // answers a stop or reset with 2.
    c->videoLoopHandshake = 0;
    c->txModeCompletion = c->rxModeCompletion = 0;
    c->fastUpdatePending = 0;
    c->audioGrabTime = c->audioRemainder = 0;
    c->savedDsiSize = 0;
    c->videoDecodingEnabled = 1;
    // 17 is 0x11, audio and video together. The requested modes get the same value, as a
    // difference would be read as a pending mode change.
    c->txMode = c->rxMode = c->requestedTxMode = c->requestedRxMode = 17;
    // States as the run loop uses them: 0 initial, 1 preparing, 2 prepared, 3 opening the
    // encoder's microphone, 4 encoders ready, 5 starting, 6 running, 7 stopping, 8 resetting, and
    // -1 after a failure, until a reset. It is set last, once the other fields hold their
    // defaults.
    c->state = 0;
}

M4OSA_ERR KBTVTELS_avs_prepare(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    if (c->state != 0)
        return refuse("KBTVTELS_avs_prepare", c->state);
    return queue(c, KBTVTELS_AVS_CMD_PREPARE, slot_of(c, &KBTVTELS_AvsCallbackTable::preStart));
}

M4OSA_ERR KBTVTELS_avs_prepareAudioEncoder(
    KBTVTELS_AvsContext* c, const KBTVTELS_AvsAudioEncParams* p)
{
    if (!c || !p)
        return M4ERR_PARAMETER;
    if (c->state != 2)
        return refuse("KBTVTELS_avs_prepareAudioEncoder", c->state);
    // The parameters are stored now and read when the run loop handles the command. State 2 is
    // required here and checked again there.
    c->audioEncoder = *p;
    c->txMode = c->requestedTxMode = p->mediaMode;
    return queue(
        c, KBTVTELS_AVS_CMD_PREPARE_ENCODERS, slot_of(c, &KBTVTELS_AvsCallbackTable::prepareEnc));
}

M4OSA_ERR KBTVTELS_avs_prepareVideoEncoder(
    KBTVTELS_AvsContext* c, const KBTVTELS_AvsVideoEncParams* p)
{
    if (!c || !p)
        return M4ERR_PARAMETER;
    if (c->state < 2 || c->state > 4)
        return refuse("KBTVTELS_avs_prepareVideoEncoder", c->state);
    c->videoEncoder = *p;
    c->txMode = c->requestedTxMode = p->mediaMode;
    // Unlike the audio encoder, this one starts within the call, so its result is returned
    // directly and no completion follows.
    const M4OSA_ERR err = KBTVTELS_avs_internalStartVideoEncoder(c);
    if (err != M4NO_ERROR)
        return err;
    c->videoEncoderRunning = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_startAudioDecoder(
    KBTVTELS_AvsContext* c, const KBTVTELS_AvsAudioDecParams* p)
{
    if (!c || !p)
        return M4ERR_PARAMETER;
    if (c->state < 2 || c->state > 4)
        return refuse("KBTVTELS_avs_startAudioDecoder", c->state);
    c->audioDecoder = *p;
    // Bit 0x1 of readerStatus means the reader is open. Without it just the parameters, the mode
    // and the running flag are taken, and the call still succeeds.
    if (c->readerStatus & 0x1) {
        M4OSA_ERR err = KBTVTELS_avs_readerAudioStream(c, p->codec);
        if (!M4OSA_ERR_IS_ERROR(err))
            err = KBTVTELS_avs_internalStartAudioDecoder(c);
        if (M4OSA_ERR_IS_ERROR(err))
            return err;
    }
    // Only the audio bit is added, so the video bit stays as the video decoder's start left it.
    // Setting both mode fields alike keeps check_set_params from reporting a change nobody asked
    // for.
    c->rxMode |= p->mediaMode & 0x01;
    c->requestedRxMode = c->rxMode;
    c->audioDecoderRunning = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_startVideoDecoder(
    KBTVTELS_AvsContext* c, const KBTVTELS_AvsVideoDecParams* p)
{
    if (!c || !p)
        return M4ERR_PARAMETER;
    // States 2, 3, 4 and 6 are accepted. In contrast to the audio decoder, this one may also be
    // started while the call is running.
    if (c->state < 2 || (c->state > 4 && c->state != 6))
        return refuse("KBTVTELS_avs_startVideoDecoder", c->state);
    // The media thread may be decoding through the reader: the configuration and the stream
    // change under the lock.
    pthread_mutex_lock(&c->videoLock);
    c->videoDecoder = *p;
    // The negotiated configuration is kept as it was negotiated.
    save_configuration(c);
    if (p->codec == 0 && p->decoderConfig && p->decoderConfigSize) {
        // The verdict is the engine control's; here the check only tells an H.263 short
        // header sent as MPEG-4, which is decoded as H.263 without a configuration.
        M4OSA_Bool valid = 0;
        const M4OSA_ERR checked = KBTVTELS_avs_validateDCI(
            c, static_cast<const M4OSA_UInt8*>(p->decoderConfig), p->decoderConfigSize, &valid);
        if (M4OSA_ERR_IS_ERROR(checked)) {
            AVS_TRACE(1, "AVS: KBTVTELS_avs_validateDCI is returning err/warn = 0x%x", checked);
            pthread_mutex_unlock(&c->videoLock);
            return checked;
        }
        if (c->shortVideoHeader) {
            // Only the working parameters change. The bytes in savedDsi were copied before this
            // and stay as negotiated.
            c->videoDecoder.decoderConfig = nullptr;
            c->videoDecoder.decoderConfigSize = 0;
            c->videoDecoder.codec = 1;
        }
    }
    // The receive mode asked for is taken before the decoder starts, whether it starts or not.
    c->rxMode |= p->mediaMode & 0x10;
    c->requestedRxMode = c->rxMode;
    const M4OSA_ERR started = start_video_stream(c);
    pthread_mutex_unlock(&c->videoLock);
    if (M4OSA_ERR_IS_ERROR(started))
        return started;
    // Set after a successful start. It lets the mode setter defer video changes and tells
    // stop_step that there is video to stop.
    c->videoDecoderRunning = 1;
    return M4NO_ERROR;
}

namespace {

// Expects videoLock to be held by the caller. Without an open reader it does nothing and reports
// success.
M4OSA_ERR start_video_stream(KBTVTELS_AvsContext* c)
{
    if (c->readerStatus & 0x1) {
        const M4OSA_ERR err = KBTVTELS_avs_readerVideoStream(c);
        if (M4OSA_ERR_IS_ERROR(err))
            return err;
        if (c->videoStreamHandler && c->videoDecoder.codec == 0) {
            // A decoder started again takes the configuration negotiated this time.
            c->videoStreamHandler->m_pDecoderSpecificInfo = c->readerDsi;
            c->videoStreamHandler->m_decoderSpecificInfoSize = c->savedDsiSize;
        }
        c->videoDecodingEnabled = 1;
        return KBTVTELS_avs_internalStartVideoDecoder(c);
    }
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR KBTVTELS_avs_start(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    // Starting from state 2 means that no audio encoder was prepared; INT_START then finds
    // agStatus 0 and goes straight to running.
    if (c->state != 2 && c->state != 4)
        return refuse("KBTVTELS_avs_start", c->state);
    return queue(c, KBTVTELS_AVS_CMD_START, slot_of(c, &KBTVTELS_AvsCallbackTable::start));
}

M4OSA_ERR KBTVTELS_avs_stop(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    if (c->state != 6)
        return refuse("KBTVTELS_avs_stop", c->state);
    return queue(c, KBTVTELS_AVS_CMD_STOP, slot_of(c, &KBTVTELS_AvsCallbackTable::hangup));
}

M4OSA_ERR KBTVTELS_avs_reset(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    if (c->state == 8)
        return refuse("KBTVTELS_avs_reset", c->state);
    // Nothing has been started, so the reset is complete at once: waiting commands are dropped and
    // no completion is called, because the result is returned directly.
    if (c->state == 0) {
        (void)KBTVTELS_avs_flushCommandFifo(c, &c->externalFifo);
        (void)KBTVTELS_avs_flushCommandFifo(c, &c->internalFifo);
        AVS_TRACE(2,
            "AVS: KBTVTELS_avs_reset called in initialized state. Returning with "
            "M4NO_ERROR");
        return M4NO_ERROR;
    }
    // Accepted in the error state -1 too, which is the way out of it. A reset already in progress
    // is refused above.
    return queue(c, KBTVTELS_AVS_CMD_RESET, slot_of(c, &KBTVTELS_AvsCallbackTable::reset));
}

M4OSA_ERR KBTVTELS_avs_getState(KBTVTELS_AvsContext* c, M4OSA_Int32* state)
{
    if (!c || !state)
        return M4ERR_PARAMETER;
    *state = c->state;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_setEncodeMediaMode(KBTVTELS_AvsContext* c, M4OSA_UInt32 mode)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    // Outside the running state no picture or chunk is being sent under the old mode, so the new
    // one holds at once and nothing is reported later.
    if (c->state != 6) {
        c->txMode = c->requestedTxMode = mode;
        return M4NO_ERROR;
    }
    if (c->requestedTxMode == mode)
        return M4NO_ERROR;
    // Only the request is noted. check_set_params sees it differ from txMode on the next tick,
    // applies it and calls setTxMediaMode.
    c->requestedTxMode = mode;
    return M4AVS_IO_PENDING;
}

M4OSA_ERR KBTVTELS_avs_setDecodeMediaMode(KBTVTELS_AvsContext* c, M4OSA_UInt32 mode)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    // The XOR leaves the bits that differ. With rxMode 17 and a new mode of 1 it gives 16: the
    // video bit changes, so the call is deferred if the video decoder runs, while the audio bit
    // alone would cause no delay.
    const bool audioChanges = c->audioDecoderRunning && ((mode ^ c->rxMode) & 0x01);
    const bool videoChanges = c->videoDecoderRunning && ((mode ^ c->rxMode) & 0x10);
    if (audioChanges || videoChanges) {
        c->requestedRxMode = mode;
        return M4AVS_IO_PENDING;
    }
    // Reached when no running decoder is affected. With both running, mode bits 0x01 and 0x10
    // already match, so there is nothing to store.
    if (c->audioDecoderRunning && c->videoDecoderRunning)
        return M4NO_ERROR;
    c->rxMode = c->requestedRxMode = mode;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_getEncodeMediaMode(KBTVTELS_AvsContext* c, M4OSA_UInt32* mode)
{
    if (!c || !mode)
        return M4ERR_PARAMETER;
    *mode = c->txMode;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_getDecodeMediaMode(KBTVTELS_AvsContext* c, M4OSA_UInt32* mode)
{
    if (!c || !mode)
        return M4ERR_PARAMETER;
    *mode = c->rxMode;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_startMedia(KBTVTELS_AvsContext* c, M4OSA_UInt32 bits)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    // States 1 to 4 and 6 are accepted; the transition state 5, stopping, resetting, error and the
    // initial state are not.
    if (c->state < 1 || c->state > 6 || c->state == 5)
        return refuse("KBTVTELS_avs_startMedia", c->state);
    // The bits accumulate over several calls and are cleared together by
    // KBTVTELS_avs_internalSetDefaults.
    c->mediaStarted |= bits;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_getDSI(KBTVTELS_AvsContext* c, M4OSA_UInt8** buffer, M4OSA_UInt32* size,
    M4OSA_UInt32 frameSize, M4OSA_UInt32 bitRate, M4OSA_UInt32 frameRate, M4OSA_UInt32 codec)
{
    if (!c || !buffer || !size)
        return M4ERR_PARAMETER;
    *buffer = nullptr;
    *size = 0;
    if (codec != 0)
        return M4NO_ERROR; // H.263 carries its picture format in every picture header
    if (frameSize != 0 && frameSize != 2)
        return M4ERR_PARAMETER;
    // The configuration the call's MPEG-4 encoder will send, from an encoder made for it.
    auto* out = static_cast<M4OSA_UInt8*>(M4OSA_malloc(320, 0x1011, "mediaDSI Buffer"));
    if (!out) {
        AVS_TRACE(1, "AVS:KBTVTELS_avs_getDSI failed to allocate Memory for MediaDSI ");
        return M4ERR_ALLOC;
    }
    // Frame rates outside this list are replaced by 100 for the encoder, so a rate of 80 yields
    // the configuration for 100.
    const bool known = frameRate == 50 || frameRate == 60 || frameRate == 75 || frameRate == 100
        || frameRate == 125 || frameRate == 150;
    M4OSA_UInt32 length = 0;
    const M4OSA_ERR err
        = KBTVTELS_avs_encoderDSI(c, out, &length, frameSize, bitRate, known ? frameRate : 100);
    // An encoder that succeeds but writes nothing is a failure too, reported as M4ERR_STATE. The
    // buffer is freed here on failure; on success it passes to the caller, who has to free it.
    if (err != M4NO_ERROR || length == 0) {
        AVS_TRACE(1, "AVS:KBTVTELS_avs_getDSI returning err/warn = 0x%x", err);
        M4OSA_free(out);
        return err != M4NO_ERROR ? err : M4ERR_STATE;
    }
    *buffer = out;
    *size = length;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_generateIVOP(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    // Outside a running call the request is ignored with success, so callers need not check the
    // state first.
    if (c->state != 6 || !c->videoEncoderRunning) {
        AVS_TRACE(2,
            "AVS: KBTVTELS_avs_generateIVOP is not called in active state , Current State = "
            "0x%x. Returning M4NO_ERROR",
            static_cast<unsigned>(c->state));
        return M4NO_ERROR;
    }
    // The media thread's next encode makes it an intra picture.
    ++c->intraFrameRequests;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_setVideoEncoderFPS(KBTVTELS_AvsContext* c, M4OSA_UInt32 tenths)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    if (c->state != 6) {
        AVS_TRACE(1, "AVS:KBTVTELS_avs_setVideoEncoderFPS returning M4ERR_STATE");
        return M4ERR_STATE;
    }
    // Kept in the context even if no encoder is started at the moment. The lock keeps the media
    // thread out of the encoder while its rate changes, and a failure there is traced but not
    // returned.
    c->encoderFps = tenths;
    pthread_mutex_lock(&c->videoLock);
    if (c->videoEncStarted) {
        const M4OSA_ERR err = KBTVTELS_ve_setVideoEncoderFPS(c->videoEnc, tenths);
        if (err != M4NO_ERROR)
            AVS_TRACE(1, "AVS:KBTVTELS_avs_setVideoEncoderFPS returning err/warn = 0x%x", err);
    }
    pthread_mutex_unlock(&c->videoLock);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_getVideoCodecFPS(
    KBTVTELS_AvsContext* c, M4OSA_UInt32* decoderFps, M4OSA_UInt32* encoderFps)
{
    if (!c || !decoderFps || !encoderFps)
        return M4ERR_PARAMETER;
    // Whole pictures of the last full second, as the reader and the writer counted them.
    if (c->activeReader && c->readerData && c->readerData->m_readerContext) {
        // Each output is written only if its side is open; with neither reader nor writer the
        // caller's values remain as they were. The caller should therefore set them beforehand.
        const M4OSA_ERR err = c->activeReader->m_pFctGetOption(
            c->readerData->m_readerContext, KBTVTELS_kOptionID_VideoFrameRate, decoderFps);
        if (err != M4NO_ERROR) {
            AVS_TRACE(1,
                "AVS: KBTVTELS_avs_getVideoCodecFPS, Reader getOption returned error/warn 0x%x",
                err);
            return err;
        }
    }
    if (c->activeWriter && c->writerData && c->writerData->pWriterContext) {
        const M4OSA_ERR err = c->activeWriter->pFctGetOption(
            c->writerData->pWriterContext, M4WRITER_kVideoEncoderFPS, encoderFps);
        if (err != M4NO_ERROR) {
            AVS_TRACE(1,
                "AVS: KBTVTELS_avs_getVideoCodecFPS, Writer getOption returned error/warn 0x%x",
                err);
            return err;
        }
    }
    return M4NO_ERROR;
}

// reach-kept: the audio/video subsystem's entry in its interface; nothing in the system calls it
M4OSA_ERR KBTVTELS_avs_setEncodeVideoBitRate(KBTVTELS_AvsContext* c, M4OSA_UInt32 bitRate)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    if (c->state != 6) {
        AVS_TRACE(1,
            "AVS: KBTVTELS_avs_setEncodeVideoBitRate called in invalid state = 0x%x. Returning "
            "M4ERR_STATE",
            static_cast<unsigned>(c->state));
        return M4ERR_STATE;
    }
    c->videoEncoder.bitRate = bitRate;
    return M4NO_ERROR;
}

// reach-kept: the audio/video subsystem's entry in its interface; nothing in the system calls it
M4OSA_ERR KBTVTELS_avs_setEncodeAudioBitRate(KBTVTELS_AvsContext* c, M4OSA_UInt32 bitRate)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    if (c->state != 6) {
        AVS_TRACE(1,
            "AVS: KBTVTELS_avs_setEncodeAudioBitRate called in invalid state = 0x%x. Returning "
            "M4ERR_STATE",
            static_cast<unsigned>(c->state));
        return M4ERR_STATE;
    }
    c->audioEncoder.bitRate = bitRate;
    return M4NO_ERROR;
}

// reach-kept: the audio/video subsystem's entry in its interface; nothing in the system calls it
M4OSA_ERR KBTVTELS_avs_getEncodeVideoBitRate(KBTVTELS_AvsContext* c, M4OSA_UInt32* bitRate)
{
    if (!c || !bitRate)
        return M4ERR_PARAMETER;
    *bitRate = c->videoEncoder.bitRate;
    return M4NO_ERROR;
}

// reach-kept: the audio/video subsystem's entry in its interface; nothing in the system calls it
M4OSA_ERR KBTVTELS_avs_getEncodeAudioBitRate(KBTVTELS_AvsContext* c, M4OSA_UInt32* bitRate)
{
    if (!c || !bitRate)
        return M4ERR_PARAMETER;
    *bitRate = c->audioEncoder.bitRate;
    return M4NO_ERROR;
}

// reach-kept: the audio/video subsystem's entry in its interface; nothing in the system calls it
M4OSA_ERR KBTVTELS_avs_setCSAVFSFlag(KBTVTELS_AvsContext*)
{
    AVS_TRACE(1, "AVS: KBTVTELS_avs_setCSAVFSFlag - Feature compile time disabled");
    return M4ERR_API_NOT_SUPPORTED;
}

// reach-kept: the audio/video subsystem's entry in its interface; nothing in the system calls it
M4OSA_ERR KBTVTELS_avs_csavfsEOFNotification(KBTVTELS_AvsContext*)
{
    AVS_TRACE(1, "AVS: KBTVTELS_avs_csavfsEOFNotification - Feature compile time disabled");
    return M4ERR_API_NOT_SUPPORTED;
}

// reach-kept: the audio/video subsystem's entry in its interface; nothing in the system calls it
M4OSA_ERR KBTVTELS_avs_getADShellContext(KBTVTELS_AvsContext* c, M4OSA_Context* shell)
{
    if (!c || !shell)
        return M4ERR_PARAMETER;
    return KBTVTELS_ad_getADShellContext(c->audioDec, shell);
}

// reach-kept: the audio/video subsystem's entry in its interface; nothing in the system calls it
M4OSA_ERR KBTVTELS_avs_getVDShellContext(KBTVTELS_AvsContext* c, M4OSA_Context* shell)
{
    if (!c || !shell)
        return M4ERR_PARAMETER;
    return KBTVTELS_vd_getVDShellContext(c->videoDec, shell);
}

M4OSA_ERR KBTVTELS_avs_getRxAudioBitrate(KBTVTELS_AvsContext* c, M4OSA_UInt32* bitRate)
{
    if (!c || !bitRate)
        return M4ERR_PARAMETER;
    // The rate of the last audio frame the reader handed out; without a reader the output stays.
    if (!c->activeReader || !c->readerData || !c->readerData->m_readerContext)
        return M4NO_ERROR;
    const M4OSA_ERR err = c->activeReader->m_pFctGetOption(
        c->readerData->m_readerContext, M4READER_kOptionID_Bitrate, bitRate);
    if (err != M4NO_ERROR)
        AVS_TRACE(1,
            "AVS: KBTVTELS_avs_getRxAudioBitrate, Reader getOption returned error/warn 0x%x", err);
    return err;
}

M4OSA_ERR KBTVTELS_avs_setSkew(KBTVTELS_AvsContext* c, M4OSA_Int32 skew)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    // Only the first skew after the defaults moves the audio decoder's sync delay.
    if (!c->skewApplied) {
        c->skew = skew;
        c->skewApplied = 1;
        KBTVTELS_avs_applySyncDelay(c);
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_registerGetMuteTimefunc(KBTVTELS_AvsContext* c, M4OSA_Context muxContext,
    M4OSA_ERR (*muteTime)(M4OSA_Context, M4OSA_UInt32*))
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    // Both values are stored together, as the function is meant to be called with this context. A
    // null function removes the registration.
    c->muteTimeContext = muxContext;
    c->muteTime = muteTime;
    return M4NO_ERROR;
}

// Defines one registration function. The device context goes to its io field and the function
// table to the numbered slot, which the accessors read back by the same number: 0 and 1 in the
// audio path, 2 in video_grabber. A registration is possible in state 0 only, so a device cannot
// change under a call, and it survives stop and reset.
#define AVS_REGISTER(name, field, slot)                                                            \
    M4OSA_ERR name(KBTVTELS_AvsContext* c, M4OSA_Context context, M4OSA_Void* interface)           \
    {                                                                                              \
        if (!c)                                                                                    \
            return KBTVTELS_AVS_ERR_NULL_CONTEXT;                                                  \
        if (c->state != 0)                                                                         \
            return refuse(#name, c->state);                                                        \
        c->io.field = context;                                                                     \
        c->grabberInterfaces[slot] = interface;                                                    \
        return M4NO_ERROR;                                                                         \
    }
AVS_REGISTER(KBTVTELS_avs_setAudioGrabberContext, audioGrabber, 0)
AVS_REGISTER(KBTVTELS_avs_setAudioPresenterContext, audioPresenter, 1)
AVS_REGISTER(KBTVTELS_avs_setVideoGrabberContext, videoGrabber, 2)
AVS_REGISTER(KBTVTELS_avs_setVideoPresenterContext, videoPresenter, 3)
#undef AVS_REGISTER

M4OSA_ERR KBTVTELS_avs_setVideoPreprocessorContext(KBTVTELS_AvsContext* c, M4OSA_Context pre)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    if (c->state != 0)
        return refuse("KBTVTELS_avs_setVideoPreprocessorContext", c->state);
    c->io.preProcessor = pre;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_giveRecorder(KBTVTELS_AvsContext* c)
{
    // The audio decoder driver hands the received audio to the recorder's frame writer.
    const KBTVTELS_ad_RecordInterface record{
        reinterpret_cast<KBTVTELS_ad_RecordWriteFct>(c->recorderFunctions[0]),
        c->recorderFunctions[1]};
    // Called on registration and again on each audio decoder start, so the order of the two does
    // not matter.
    return KBTVTELS_ad_setFileRecordMgrContext(c->audioDec, c->recorder, &record);
}

M4OSA_ERR KBTVTELS_avs_setFileRecordMgrContext(
    KBTVTELS_AvsContext* c, M4OSA_Context recorder, M4OSA_Void** interface)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    c->recorder = recorder;
    // The interface is an array of two pointers, copied here, so the caller's array need not stay.
    // A null array clears both.
    c->recorderFunctions[0] = interface ? interface[0] : nullptr;
    c->recorderFunctions[1] = interface ? interface[1] : nullptr;
    return KBTVTELS_avs_giveRecorder(c);
}

M4OSA_ERR KBTVTELS_avs_getAVIOContexts(KBTVTELS_AvsContext* c, KBTVTELS_AvsIOContexts* out)
{
    if (!c || !out)
        return M4ERR_PARAMETER;
    *out = c->io;
    return M4NO_ERROR;
}

// ---- Command FIFOs ------------------------------------------------------------------------

M4OSA_ERR KBTVTELS_avs_pushCommand(KBTVTELS_AvsContext* c, KBTVTELS_AvsCommandFifo* f,
    M4OSA_UInt32 code, M4OSA_ERR result, KBTVTELS_AvsCallbackFct record)
{
    // Code 0 is refused because KBTVTELS_avs_getCommand returns 0 to mean that the FIFO is empty.
    if (!c || !f || code == 0)
        return M4ERR_PARAMETER;
    pthread_mutex_lock(&c->fifoLock);
    // A ring in which read equal to write means empty, so one entry stays unused to tell full from
    // empty: a FIFO of size N holds N - 1 commands. With write at N - 1 and read at 0, next
    // becomes 0 and the push is refused.
    const M4OSA_UInt32 next = (f->write + 1) % KBTVTELS_AVS_FIFO_SIZE;
    if (next == f->read) {
        pthread_mutex_unlock(&c->fifoLock);
        AVS_TRACE(1, "AVS: command FIFO 0x%x full, command %u refused",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(f)), code);
        return M4ERR_ALLOC;
    }
    // The entry is filled and the index advanced under one lock, so a reader does not see a
    // half-written command.
    f->entries[f->write] = {code, result, record};
    f->write = next;
    pthread_mutex_unlock(&c->fifoLock);
    AVS_TRACE(2, "AVS: Pushing command %u in command FIFO 0x%x", code,
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(f)));
    return M4NO_ERROR;
}

// Looks at the oldest command without removing it. The run loop peeks, handles and then pops, so
// the entry stays in place until the pop.
M4OSA_ERR KBTVTELS_avs_getCommand(
    KBTVTELS_AvsContext* c, KBTVTELS_AvsCommandFifo* f, M4OSA_UInt32* code)
{
    if (!c || !f || !code)
        return M4ERR_PARAMETER;
    pthread_mutex_lock(&c->fifoLock);
    *code = f->read == f->write ? 0 : f->entries[f->read].code;
    pthread_mutex_unlock(&c->fifoLock);
    return M4NO_ERROR;
}

// Reads the callback and result that belong to the code from KBTVTELS_avs_getCommand. Both refer
// to the same entry as long as nothing is popped or flushed in between.
M4OSA_ERR KBTVTELS_avs_getData(KBTVTELS_AvsContext* c, KBTVTELS_AvsCommandFifo* f,
    KBTVTELS_AvsCallbackFct* record, M4OSA_ERR* result)
{
    if (!c || !f || !record || !result)
        return M4ERR_PARAMETER;
    pthread_mutex_lock(&c->fifoLock);
    const bool empty = f->read == f->write;
    *record = empty ? nullptr : f->entries[f->read].record;
    *result = empty ? M4NO_ERROR : f->entries[f->read].result;
    pthread_mutex_unlock(&c->fifoLock);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_popCommand(KBTVTELS_AvsContext* c, KBTVTELS_AvsCommandFifo* f)
{
    if (!c || !f)
        return M4ERR_PARAMETER;
    pthread_mutex_lock(&c->fifoLock);
    // Popping an empty FIFO does nothing. The run loop depends on this: the last step of a stop
    // flushes the FIFOs through KBTVTELS_avs_internalSetDefaults, and the command it was handling
    // is popped afterwards.
    if (f->read != f->write) {
        f->entries[f->read] = {};
        f->read = (f->read + 1) % KBTVTELS_AVS_FIFO_SIZE;
    }
    pthread_mutex_unlock(&c->fifoLock);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_flushCommandFifo(KBTVTELS_AvsContext* c, KBTVTELS_AvsCommandFifo* f)
{
    if (!c || !f)
        return M4ERR_PARAMETER;
    pthread_mutex_lock(&c->fifoLock);
    *f = KBTVTELS_AvsCommandFifo{};
    pthread_mutex_unlock(&c->fifoLock);
    return M4NO_ERROR;
}

namespace {

// A grabber's event kind (1 opened, 2 closed, 3 started or powered on, 4 stopped or powered
// off) onto the grab-event FIFO with its result.
M4OSA_ERR push_grab_event(M4OSA_Context context, M4OSA_ERR result, M4OSA_UInt32 kind,
    const M4OSA_UInt32 (&events)[4], const char* refusal)
{
    auto* c = static_cast<KBTVTELS_AvsContext*>(context);
    if (!c || kind < 1 || kind > 4) {
        AVS_TRACE(1, "%s", refusal);
        return M4ERR_PARAMETER;
    }
    // Kinds count from 1 and the array from 0, so kind 3 of the audio grabber becomes
    // KBTVTELS_AVS_AG_STARTED. The callback only queues the event; state and status change later,
    // in the run loop.
    return KBTVTELS_avs_pushCommand(c, &c->grabEventFifo, events[kind - 1], result, nullptr);
}

} // namespace

M4OSA_ERR KBTVTELS_avs_executeVideoGrabCallback(
    M4OSA_Context context, M4OSA_ERR result, M4OSA_UInt32 kind)
{
    // The order follows the event kinds and must not be changed alone: opened, closed, powered on,
    // powered off.
    static const M4OSA_UInt32 kEvents[4] = {KBTVTELS_AVS_VG_OPENED, KBTVTELS_AVS_VG_CLOSED,
        KBTVTELS_AVS_VG_PWON, KBTVTELS_AVS_VG_PWOFF};
    return push_grab_event(context, result, kind, kEvents,
        "AVS: KBTVTELS_avs_executeVideoGrabCallback is returning with M4ERR_PARAMETER");
}

M4OSA_ERR KBTVTELS_avs_executeAudioGrabCallback(
    M4OSA_Context context, M4OSA_ERR result, M4OSA_UInt32 kind)
{
    static const M4OSA_UInt32 kEvents[4] = {KBTVTELS_AVS_AG_OPENED, KBTVTELS_AVS_AG_CLOSED,
        KBTVTELS_AVS_AG_STARTED, KBTVTELS_AVS_AG_STOPPED};
    return push_grab_event(context, result, kind, kEvents,
        "AVS: M4CB_executeAudioGrabCallback is returning with M4ERR_PARAMETER");
}

M4OSA_ERR KBTVTELS_avs_NewVideoFrameCallback(M4OSA_Context context, M4OSA_ERR result)
{
    auto* c = static_cast<KBTVTELS_AvsContext*>(context);
    if (!c)
        return M4ERR_PARAMETER;
    // During the prepare a frame is the first preview, which completes the request, and it goes to
    // the internal FIFO. In other states it is an ordinary new frame, pushed with code 1.
    return c->state == 1 ? KBTVTELS_avs_pushCommand(
               c, &c->internalFifo, KBTVTELS_AVS_INT_FIRST_PREVIEW, result, nullptr)
                         : KBTVTELS_avs_pushCommand(c, &c->newDataFifo, 1, result, nullptr);
}

namespace {

// ---- Run loop steps -----------------------------------------------------------------------

enum class Step { Done, Failed, BadState, Error };

// Reports the mismatch and leaves the state as it is; the step number says which part of the tick
// met the command.
M4OSA_ERR bad_state(KBTVTELS_AvsContext* c, int step, M4OSA_UInt32 command)
{
    AVS_TRACE(1,
        "AVS: Bad state in runLoop, during step %d, received command %u, current state: %d\n", step,
        command, static_cast<int>(c->state));
    return M4ERR_STATE;
}

void complete_pending(KBTVTELS_AvsContext* c, M4OSA_ERR result)
{
    KBTVTELS_AvsCallbackFct record = c->pendingRequest;
    // Cleared before the callback runs, so that the request is answered once even if a later
    // failure comes here again.
    c->pendingRequest = nullptr;
    complete(c, record, result);
}

// A step that failed: the subsystem is in error until a reset, and the request in progress
// learns why.
void failing_step(KBTVTELS_AvsContext* c, M4OSA_ERR result)
{
    // Set before the completion, so a callback that asks for the state already sees -1.
    c->state = -1;
    complete_pending(c, result);
}

bool in(M4OSA_Int32 state, std::initializer_list<M4OSA_Int32> states)
{
    for (M4OSA_Int32 s : states)
        if (s == state)
            return true;
    return false;
}

// A media mode asked for is applied; false when the transmit side refuses it.
M4OSA_ERR apply_tx_mode(KBTVTELS_AvsContext* c, M4OSA_UInt32 mode)
{
    constexpr M4OSA_UInt32 kCapabilities = 17;
    // Mode 0, nothing sent, needs no capability and no intra picture, so it is taken at once.
    if (mode == 0) {
        c->txMode = 0;
        return M4NO_ERROR;
    }
    // Translates the mode into the media bits it needs; values other than 1, 16 and 17 give 0 and
    // are refused.
    const M4OSA_UInt32 needed = mode == 1 ? 0x01 : mode == 16 ? 0x10 : mode == 17 ? 0x11 : 0;
    if (needed == 0 || (kCapabilities & needed) != needed)
        return KBTVTELS_AVS_ERR_MEDIA_MODE;
    if (mode & 0x10) {
        // txMode is left alone here, so it still differs from the requested mode and
        // check_set_params comes back on the next tick.
        if (!c->videoEncoderRunning)
            return M4NO_ERROR;   // asked again once the encoder runs
        ++c->intraFrameRequests; // the picture the remote sees first is whole
    }
    c->txMode = mode;
    return M4NO_ERROR;
}

M4OSA_ERR apply_rx_mode(KBTVTELS_AvsContext* c, M4OSA_UInt32 mode)
{
    // No condition on the decoders here, unlike the transmit side: any of the four valid modes
    // holds at once.
    if (mode != 0 && mode != 1 && mode != 16 && mode != 17)
        return KBTVTELS_AVS_ERR_MEDIA_MODE;
    c->rxMode = mode;
    return M4NO_ERROR;
}

// Media-mode completions: a change of the video bit is reported only once the video loop has
// seen it.
void check_set_params(KBTVTELS_AvsContext* c)
{
    // One direction of the media mode. The members are references into the context, so applying a
    // mode or setting the completion changes the shared fields directly.
    struct Side {
        M4OSA_UInt32 &mode, &requested, &completion;
        M4OSA_ERR (*apply)(KBTVTELS_AvsContext*, M4OSA_UInt32);
        KBTVTELS_AvsCallbackFct KBTVTELS_AvsCallbackTable::*slot;
    };
    const Side sides[] = {
        {c->txMode, c->requestedTxMode, c->txModeCompletion, apply_tx_mode,
            &KBTVTELS_AvsCallbackTable::setTxMediaMode},
        {c->rxMode, c->requestedRxMode, c->rxModeCompletion, apply_rx_mode,
            &KBTVTELS_AvsCallbackTable::setRxMediaMode},
    };
    for (const Side& s : sides) {
        if (s.requested != s.mode) {
            // Remembered before apply runs, because s.mode refers to the field that apply
            // overwrites.
            const M4OSA_UInt32 old = s.mode;
            const M4OSA_ERR err = s.apply(c, s.requested);
            // Going from 17 to 16 changes the audio bit alone (17 ^ 16 = 1) and is reported at
            // once. Going from 17 to 1 changes the video bit (17 ^ 1 = 16), so completion becomes
            // 1; the video loop raises it to 2 and the branch below reports it on a later tick.
            if (((old ^ s.requested) & 0x10) == 0)
                complete(c, slot_of(c, s.slot), err);
            else
                s.completion = 1;
        } else if (s.completion == 2) {
            s.completion = 0;
            complete(c, slot_of(c, s.slot), M4NO_ERROR);
        }
    }
}

M4OSA_ERR handle_grab_event(KBTVTELS_AvsContext* c, M4OSA_UInt32 event)
{
    // One grab event: the states in which it may arrive, the status word it affects, and the bits
    // it sets and clears there.
    struct Row {
        std::initializer_list<M4OSA_Int32> states;
        M4OSA_UInt32* status;
        M4OSA_UInt32 set, clear;
        const char* trace;
    };
    // The rows are indexed by event code minus 1, so their order has to match the values of the
    // event constants. An opening event is expected while preparing, a closing one while stopping,
    // resetting or in error.
    const Row rows[] = {
        {{1, 8}, &c->vgStatus, 0x1, 0, "AVS: VG_OPENED callback received in runLoop"},
        {{1, 8}, &c->vgStatus, 0x2, 0, "AVS: VG_PWON callback received in runLoop"},
        {{-1, 7, 8}, &c->vgStatus, 0, 0x2, "AVS: VG_PWOFF callback received in runLoop"},
        {{-1, 7, 8}, &c->vgStatus, 0, 0x1, "AVS: VG_CLOSED callback received in runLoop"},
        {{3}, &c->agStatus, 0x1, 0, "AVS: AG_OPENED callback received in runLoop"},
        {{3, 5}, &c->agStatus, 0x4, 0x2, "AVS: AG_STARTED callback received in runLoop"},
        {{-1, 7, 8}, &c->agStatus, 0, 0x6, "AVS: AG_STOPPED callback received in runLoop"},
        {{-1, 7, 8}, &c->agStatus, 0, 0x1, "AVS: AG_CLOSED callback received in runLoop"},
    };
    if (event < 1 || event > 8 || !in(c->state, rows[event - 1].states))
        return bad_state(c, 1, event);
    const Row& r = rows[event - 1];
    AVS_TRACE(2, "%s", r.trace);
    *r.status = (*r.status | r.set) & ~r.clear;
    // The audio clock starts with the recording. Without this the time before it would count as
    // elapsed, and the first encoder step would ask for far too many chunks.
    if (event == KBTVTELS_AVS_AG_STARTED) {
        c->audioGrabTime = now_ms(c);
        c->audioRemainder = 0;
    }
    return M4NO_ERROR;
}

const M4VG_Interface* video_grabber(const KBTVTELS_AvsContext* c)
{
    // Both the device context and the function table are needed; if the context is missing the
    // camera counts as absent, and the prepare runs without one.
    return c->io.videoGrabber ? static_cast<const M4VG_Interface*>(c->grabberInterfaces[2])
                              : nullptr;
}

// The camera opened for the preview: it reports its open and power events through the
// grab-event FIFO and its frames through the frame record.
M4OSA_ERR open_video_grabber(KBTVTELS_AvsContext* c, const M4VG_Interface* vg)
{
    // Set before the open is asked for, as the open event arrives through this callback.
    M4OSA_ERR err
        = vg->setVideoGrabCallBack(c->io.videoGrabber, c, KBTVTELS_avs_executeVideoGrabCallback);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: KBTVTELS_avs_internalOpenVG returned error");
        return err;
    }
    // Maps the configured grab format to the grabber's own number: 0 to 0, 1 to 4 and 2 to 5. The
    // check that follows keeps the index inside the table.
    static const M4OSA_UInt32 kFormats[] = {0, 4, 5};
    if (c->params.videoGrabFormat > 2) {
        AVS_TRACE(1, "AVS: KBTVTELS_avs_internalOpenVG returning due to unsupported video format");
        return M4ERR_PARAMETER;
    }
    // Created once and kept; a stop frees it and sets it to null, so the next prepare makes a new
    // one.
    if (!c->videoFrameRecord) {
        err = M4CB_initCallback(&c->videoFrameRecord, c, KBTVTELS_avs_NewVideoFrameCallback);
        if (err != M4NO_ERROR)
            return err;
    }
    const M4VG_OpenParams open{kFormats[c->params.videoGrabFormat], 0};
    err = vg->asyncOpenVideoGrab(c->io.videoGrabber, &open, c->videoFrameRecord);
    if (err != M4NO_ERROR)
        AVS_TRACE(1, "AVS: M4VG_asyncOpenVideoGrab returned error");
    return err;
}

// External commands: the request accepted becomes the one in progress.
M4OSA_ERR handle_external(
    KBTVTELS_AvsContext* c, M4OSA_UInt32 command, KBTVTELS_AvsCallbackFct record)
{
    // A case that breaks out arrives in a state that does not allow it and ends in bad_state. The
    // state was checked when the request was queued, but it may have changed by the time the
    // command is handled.
    switch (command) {
    case KBTVTELS_AVS_CMD_PREPARE:
        if (c->state != 0)
            break;
        AVS_TRACE(2, "AVS: external prepare received in internal loop");
        c->pendingRequest = record;
        // The state moves to 1 before the camera is opened, since VG_OPENED is accepted there and
        // a frame arriving in state 1 counts as the first preview.
        c->state = 1;
        if (const M4VG_Interface* vg = video_grabber(c)) {
            const M4OSA_ERR err = open_video_grabber(c, vg);
            if (err != M4NO_ERROR) {
                failing_step(c, err);
                return M4NO_ERROR;
            }
        }
        return KBTVTELS_avs_pushCommand(c, &c->internalFifo, KBTVTELS_AVS_INT_PREPARE, 0, nullptr);
    case KBTVTELS_AVS_CMD_PREPARE_ENCODERS: {
        if (c->state != 2)
            break;
        AVS_TRACE(2, "AVS: external prepare encoders received in internal loop");
        c->pendingRequest = record;
        // Comes before the microphone is opened: it checks the codec and sets the frame duration
        // that the audio steps use.
        M4OSA_ERR err = KBTVTELS_avs_internalStartAudioEncoder(c);
        if (err == M4NO_ERROR) {
            c->audioEncoderRunning = 1;
            // Without a microphone registered the encoder has nothing to take.
            if (KBTVTELS_avs_audioGrabber(c) && c->io.audioGrabber)
                err = KBTVTELS_avs_internalOpenAG(c);
        }
        if (err != M4NO_ERROR) {
            failing_step(c, err);
            return M4NO_ERROR;
        }
        // In state 3 the AG_OPENED event is accepted. INT_ENCODERS then starts the recording and
        // completes the request.
        c->state = 3;
        return KBTVTELS_avs_pushCommand(c, &c->internalFifo, KBTVTELS_AVS_INT_ENCODERS, 0, nullptr);
    }
    case KBTVTELS_AVS_CMD_START:
        if (c->state != 2 && c->state != 4)
            break;
        AVS_TRACE(2, "AVS: external start received in internal loop");
        c->pendingRequest = record;
        // State 5 lasts until the microphone, if there is one, is recording. INT_START makes that
        // decision and moves on to 6.
        c->state = 5;
        return KBTVTELS_avs_pushCommand(c, &c->internalFifo, KBTVTELS_AVS_INT_START, 0, nullptr);
    case KBTVTELS_AVS_CMD_STOP:
        if (c->state != 6)
            break;
        AVS_TRACE(2, "AVS: external stop received in internal loop");
        c->pendingRequest = record;
        // In state 7 the audio command ends itself, the grabbers' closing events are accepted, and
        // the video loop sees that it has to acknowledge the stop.
        c->state = 7;
        return KBTVTELS_avs_pushCommand(c, &c->internalFifo, KBTVTELS_AVS_INT_STOP, 0, nullptr);
    case KBTVTELS_AVS_CMD_RESET:
        // The request may have been overtaken: with nothing left to reset, or a reset already
        // running, it is ignored and its completion is not called.
        if (c->state == 0 || c->state == 8)
            return M4NO_ERROR; // dropped
        AVS_TRACE(2, "AVS: external reset received in internal loop");
        c->pendingRequest = record;
        c->state = 8;
        return KBTVTELS_avs_pushCommand(c, &c->internalFifo, KBTVTELS_AVS_INT_RESET, 0, nullptr);
    default:
        break;
    }
    return bad_state(c, 2, command);
}

// The writer and reader of the call, opened at the end of the prepare.
M4OSA_ERR open_writer_and_reader(KBTVTELS_AvsContext* c)
{
    // The reader is opened only if the writer was; a failure ends the prepare through
    // failing_step.
    M4OSA_ERR err = KBTVTELS_avs_internalOpenWriter(c);
    if (err == M4NO_ERROR)
        err = KBTVTELS_avs_internalOpenReader(c);
    return err;
}

// A delivered frame becomes the one to encode, and the next is asked for.
M4OSA_ERR take_preview(KBTVTELS_AvsContext* c)
{
    const M4VG_Interface* vg = video_grabber(c);
    c->frameTime = double(now_ms(c));
    // Taken before the next request is made, because that request hands the address of frameSlot
    // to the grabber for the coming frame.
    c->frameToEncode = c->frameSlot;
    if (!vg)
        return M4NO_ERROR;
    const M4OSA_ERR err = vg->asyncRequestNewFrame(c->io.videoGrabber, &c->frameSlot);
    if (err != M4NO_ERROR)
        AVS_TRACE(1, "AVS: M4VG_asyncRequestNewFrame returned error");
    return err;
}

// One step of a stop (or a reset, which stops only what is active and goes on past failures).
// Sets *wait when the command is to run again; a failure of a stop is returned.
M4OSA_ERR stop_step(KBTVTELS_AvsContext* c, bool reset, M4OSA_UInt32* wait)
{
    const M4OSA_UInt32 self = reset ? KBTVTELS_AVS_INT_RESET : KBTVTELS_AVS_INT_STOP;
    // A stop takes several ticks, and this function is entered anew on each. The handshake says
    // how far it is: 1 waits for the video loop, 2 stops drivers, reader and writer, and 0 goes on
    // to closing the grabbers. Waiting is done by naming the command in *wait, not by blocking the
    // protocol thread.
    if (c->videoLoopHandshake == 1) {
        *wait = self; // the media thread has not seen the stop yet
        return M4NO_ERROR;
    }
    if (c->videoLoopHandshake == 2) {
        // Audio and video are stopped before the reader and writer below them are closed. The
        // first error is kept while the remaining parts are still stopped.
        M4OSA_ERR first = KBTVTELS_avs_internalStopAudio(c, reset);
        c->audioDecoderRunning = c->audioEncoderRunning = 0;
        if (c->videoDecoderRunning || c->videoEncoderRunning) {
            c->videoDecoderRunning = c->videoEncoderRunning = 0;
            const M4OSA_ERR e = KBTVTELS_avs_internalStopVideo(c);
            if (first == M4NO_ERROR)
                first = e;
        }
        M4OSA_ERR e = KBTVTELS_avs_internalCloseReader(c);
        if (e != M4NO_ERROR) {
            AVS_TRACE(1, "AVS: KBTVTELS_avs_internalCloseReader returned error 0x%x", e);
            if (first == M4NO_ERROR)
                first = e;
        }
        e = KBTVTELS_avs_internalCloseWriter(c);
        if (e != M4NO_ERROR) {
            AVS_TRACE(1, "AVS: KBTVTELS_avs_internalCloseWriter returned error 0x%x", e);
            if (first == M4NO_ERROR)
                first = e;
        }
        const M4VG_Interface* vg = video_grabber(c);
        // 0x3 is open (0x1) and powered on (0x2). The camera can be closed only after the
        // power-off event has taken away 0x2.
        if (vg && c->vgStatus == 0x3) {
            c->vgPowerOffAsked = 1;
            e = vg->asyncPowerOffCamera(c->io.videoGrabber);
            if (e != M4NO_ERROR) {
                AVS_TRACE(1,
                    reset ? "AVS: KBTVTELS_avs_internalStopVG returned error 0x%x"
                          : "AVS: M4VG_asyncPowerOffCamera returned error 0x%x",
                    e);
                if (first == M4NO_ERROR)
                    first = e;
            }
        }
        // The pictures belong to the grabber, so both pointers are dropped before it closes.
        c->frameToEncode = c->frameSlot = nullptr;
        const M4AG_Interface* ag = KBTVTELS_avs_audioGrabber(c);
        // 0x5 is open (0x1) and recording (0x4). AG_STOPPED will bring it down to 0x1, which is
        // what the closing step further on waits for.
        if (ag && c->agStatus == 0x5) {
            e = ag->asyncStopAudioRecord(c->io.audioGrabber);
            if (e != M4NO_ERROR) {
                AVS_TRACE(1,
                    reset ? "AVS: KBTVTELS_avs_internalStopAG returned error 0x%x"
                          : "AVS: M4AG_asyncStopAudioRecord returned error 0x%x",
                    e);
                if (first == M4NO_ERROR)
                    first = e;
            }
        }
        // A stop gives up here with the handshake still at 2, so the reset that has to follow
        // finds it and goes through this block again. A reset ignores the error and carries on.
        if (first != M4NO_ERROR && !reset) {
            AVS_TRACE(1, "AVS: KBTVTELS_avs_internalStop call returned error/warn = 0x%x", first);
            return first;
        }
        // The drivers are down. With 0 the next tick passes both handshake checks and comes to the
        // grabbers.
        c->videoLoopHandshake = 0;
        *wait = self;
        return M4NO_ERROR;
    }
    // A reset taken while the prepare was still under way, the camera powered on but the
    // prepare's last step (and with it the video loop) not reached: nothing above powered the
    // camera off, so its power-off event would never come. It is asked for here, once.
    if (const M4VG_Interface* vg = video_grabber(c);
        reset && vg && c->vgStatus == 0x3 && !c->vgPowerOffAsked) {
        c->vgPowerOffAsked = 1;
        const M4OSA_ERR e = vg->asyncPowerOffCamera(c->io.videoGrabber);
        if (e != M4NO_ERROR)
            AVS_TRACE(1, "AVS: KBTVTELS_avs_internalStopVG returned error 0x%x", e);
        *wait = self;
        return M4NO_ERROR;
    }
    const M4AG_Interface* ag = KBTVTELS_avs_audioGrabber(c);
    // Until the events of the stop and the power-off have been handled, closing has to wait. The
    // microphone is closed first, then the camera.
    if ((c->agStatus & 0x5) == 0x5 || c->vgStatus == 0x3) {
        *wait = self; // the stop events are due
        return M4NO_ERROR;
    }
    if (c->agStatus & 0x1) {
        // The flag makes sure the close is asked for once although this step runs on each tick.
        // AG_CLOSED then clears 0x1 and the step is passed.
        if (!c->agCloseAsked && ag) {
            c->agCloseAsked = 1;
            const M4OSA_ERR e = ag->asyncCloseAudioGrab(c->io.audioGrabber);
            if (e != M4NO_ERROR) {
                AVS_TRACE(1, "AVS: M4AG_asyncCloseAudioGrab returned error");
                return e;
            }
        }
        *wait = self;
        return M4NO_ERROR;
    }
    if (c->vgStatus & 0x1) {
        const M4VG_Interface* vg = video_grabber(c);
        if (!c->vgCloseAsked && vg) {
            c->vgCloseAsked = 1;
            (void)M4CB_freeCallback(c->videoFrameRecord);
            // Set to null so that KBTVTELS_avs_internalSetDefaults does not hand the same record
            // to M4CB_freeCallback a second time.
            c->videoFrameRecord = nullptr;
            const M4OSA_ERR e = vg->asyncCloseVideoGrab(c->io.videoGrabber);
            if (e != M4NO_ERROR) {
                AVS_TRACE(1, "AVS: M4VG_asyncCloseVideoGrab returned error");
                return e;
            }
        }
        *wait = self;
        return M4NO_ERROR;
    }
    // Both grabbers closed: the subsystem is back where it started.
    KBTVTELS_avs_internalSetDefaults(c);
    return M4NO_ERROR;
}

// Internal commands. *wait names the command to queue again at the end of the tick; *word is
// the tick's result for a handled command. A failing step returns Failed.
Step handle_internal(KBTVTELS_AvsContext* c, M4OSA_UInt32 command, M4OSA_ERR result,
    M4OSA_UInt32* wait, M4OSA_ERR* word)
{
    *wait = 0;
    *word = M4NO_ERROR;
    // The state at entry decides whether the command is allowed. A case that breaks out ends in
    // bad_state; commands left over from before a stop or reset return Done where that is
    // expected.
    const M4OSA_Int32 state = c->state;
    switch (command) {
    case KBTVTELS_AVS_INT_PREPARE: {
        if (state == 8)
            return Step::Done;
        if (state != 1)
            break;
        const M4VG_Interface* vg = video_grabber(c);
        // The prepare advances with the camera's status: at 0 it waits for VG_OPENED, at 0x1 it
        // asks for power, and at 0x3 it asks for the first frame and opens the writer and reader.
        // It comes back on later ticks until 0x3 is reached.
        if (vg && c->vgStatus == 0) {
            *wait = KBTVTELS_AVS_INT_PREPARE; // the camera is opening
            return Step::Done;
        }
        if (vg && c->vgStatus == 0x1) {
            const M4OSA_ERR err = vg->asyncPowerOnCamera(c->io.videoGrabber);
            if (err != M4NO_ERROR) {
                AVS_TRACE(1, "AVS: M4VG_asyncPowerOnCamera returned error");
                failing_step(c, err);
                return Step::Failed;
            }
            *wait = KBTVTELS_AVS_INT_PREPARE;
            return Step::Done;
        }
        M4OSA_ERR err = M4NO_ERROR;
        if (vg) {
            // Powered on: the first preview frame is asked for and completes the prepare.
            err = vg->asyncRequestNewFrame(c->io.videoGrabber, &c->frameSlot);
            if (err != M4NO_ERROR)
                AVS_TRACE(1, "AVS: M4VG_asyncRequestNewFrame returned error");
        }
        if (err == M4NO_ERROR)
            err = open_writer_and_reader(c);
        if (err != M4NO_ERROR) {
            failing_step(c, err);
            return Step::Failed;
        }
        // From now on a stop has to wait for the video loop, which answers by turning this 1 into
        // 2. With a camera the state stays 1 here, and the first preview frame completes the
        // prepare.
        c->videoLoopHandshake |= 0x1;
        if (!vg) {
            // No camera: nothing to wait for.
            c->state = 2;
            complete_pending(c, M4NO_ERROR);
        }
        return Step::Done;
    }
    case KBTVTELS_AVS_INT_ENCODERS: {
        if (state == 7 || state == 8)
            return Step::Done;
        // State 5 is allowed because a start may be asked for before the microphone is recording;
        // INT_START then sends the work back here.
        if (state != 3 && state != 5)
            break;
        const M4AG_Interface* ag = KBTVTELS_avs_audioGrabber(c);
        const bool none = !ag || !c->io.audioGrabber;
        // 0x1 means open but not yet asked to record. Setting 0x2 makes it 0x3, so the start is
        // not asked for twice; AG_STARTED then sets 0x4 and clears 0x2, which gives the 0x5 tested
        // below.
        if (c->agStatus == 0x1 && !none) {
            AVS_TRACE(2, "AVS: Calling internal start AG");
            const M4OSA_ERR err = ag->asyncStartAudioRecord(c->io.audioGrabber);
            if (err != M4NO_ERROR) {
                failing_step(c, err);
                return Step::Failed;
            }
            c->agStatus |= 0x2;
            *wait = KBTVTELS_AVS_INT_ENCODERS;
        } else if (c->agStatus == 0x5 || none) {
            // In state 3 this was the end of the encoders' preparation and its request is
            // completed. In state 5 the pending request is the start, so control goes back to
            // INT_START, which completes it.
            if (state == 3) {
                c->state = 4;
                complete_pending(c, M4NO_ERROR);
            } else {
                (void)KBTVTELS_avs_pushCommand(
                    c, &c->internalFifo, KBTVTELS_AVS_INT_START, 0, nullptr);
            }
        } else {
            *wait = KBTVTELS_AVS_INT_ENCODERS;
        }
        return Step::Done;
    }
    case KBTVTELS_AVS_INT_START:
        if (state != 5)
            break;
        // Ready when no microphone is open (0) or when it is recording (0x5). Queuing INT_AUDIO
        // begins the chain that runs the audio once per tick while the state is 6.
        if (c->agStatus == 0 || c->agStatus == 0x5) {
            c->state = 6;
            complete_pending(c, M4NO_ERROR);
            *wait = KBTVTELS_AVS_INT_AUDIO;
        } else {
            *wait = c->agStatus == 0x1 ? KBTVTELS_AVS_INT_ENCODERS : KBTVTELS_AVS_INT_START;
        }
        return Step::Done;
    case KBTVTELS_AVS_INT_STOP:
    case KBTVTELS_AVS_INT_RESET: {
        const bool reset = command == KBTVTELS_AVS_INT_RESET;
        // A reset overtook the stop and does the same work under its own command.
        if (!reset && state == 8)
            return Step::Done;
        if (state != (reset ? 8 : 7))
            break;
        // Saved beforehand, because the last step of stop_step restores the defaults and sets
        // pendingRequest to null.
        KBTVTELS_AvsCallbackFct record = c->pendingRequest;
        const M4OSA_ERR err = stop_step(c, reset, wait);
        if (err != M4NO_ERROR) {
            if (reset) {
                // A grabber that cannot be closed: the reset ends in error, still resetting.
                complete_pending(c, err);
                *wait = 0;
            } else {
                failing_step(c, err);
            }
            return Step::Failed;
        }
        // State 0 shows that the last step has run, and the stop or reset is reported now. On the
        // ticks before that the command has merely been named in *wait.
        if (c->state == 0)
            complete(c, record, M4NO_ERROR);
        return Step::Done;
    }
    case KBTVTELS_AVS_INT_AUDIO: {
        // This is how the audio chain ends: *wait is still 0, so the command is not queued again
        // and the stop or reset behind it gets its turn.
        if (state == 7 || state == 8)
            return Step::Done;
        if (state != 6)
            break;
        M4OSA_ERR err = M4NO_ERROR;
        // Received audio is handled first, and an error there skips the encoder for this tick.
        // After an error the command does not name itself again, so the chain ends and the error
        // is returned to the caller.
        if (c->audioDecoderRunning)
            err = KBTVTELS_avs_internalAudioDecoderProcess(c);
        if (err == M4NO_ERROR && c->audioEncoderRunning)
            err = KBTVTELS_avs_internalAudioEncoderProcess(c);
        if (err != M4NO_ERROR) {
            AVS_TRACE(
                1, "AVS: KBTVTELS_avs_internalAudioProcess call returned error/warn = 0x%x", err);
            *word = err;
            return Step::Error;
        }
        *wait = KBTVTELS_AVS_INT_AUDIO;
        return Step::Done;
    }
    case KBTVTELS_AVS_INT_FIRST_PREVIEW: {
        if (state == 8)
            return Step::Done;
        if (state != 1)
            break;
        // The prepare is complete with the first picture. The request is answered before that
        // picture is taken and the next one is asked for, so an error of the latter goes to the
        // caller of the run loop and not to the request.
        c->state = 2;
        complete_pending(c, M4NO_ERROR);
        const M4OSA_ERR err = take_preview(c);
        if (err != M4NO_ERROR) {
            *word = err;
            return Step::Error;
        }
        return Step::Done;
    }
    case KBTVTELS_AVS_INT_VIDEO_ENCODER_FAILED:
        if (state == 8)
            return Step::Done;
        if (state != 6)
            break;
        // No completion is called here. The failure that came with the command becomes the result
        // of the tick.
        c->state = -1;
        *word = result;
        return Step::Done;
    default:
        break;
    }
    *word = bad_state(c, 3, command);
    return Step::BadState;
}

// The writer's note that a video production request failed since it was last asked.
bool production_request_failed(KBTVTELS_AvsContext* c)
{
    // Without an open writer there is no production to fail, and an option that cannot be read
    // counts as no failure as well.
    if (!c->activeWriter || !c->writerData || !c->writerData->pWriterContext)
        return false;
    AVS_TRACE(3, "AVS:KBTVTELS_avs_internalCheckProdReqFailure called with pContext= 0x%x",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)));
    M4OSA_UInt8 failed = 0;
    if (c->activeWriter->pFctGetOption(
            c->writerData->pWriterContext, KBTVTELS_kOptionID_ProdReqFailedorNot, &failed)
        != M4NO_ERROR)
        return false;
    return failed == 1;
}

} // namespace

M4OSA_ERR KBTVTELS_avs_audioRunLoop(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    AVS_TRACE(3, "AVS: External KBTVTELS_avs_audioRunLoop called with pContext=0x%x",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)));
    // Runs before the commands, so that a mode change confirmed by the video loop is reported even
    // on a tick that ends early.
    check_set_params(c);

    // A fast update the video decoder asked for goes to the remote from here; refused for now,
    // it is asked again next tick.
    if ((c->rxMode & 0x10) && c->fastUpdatePending) {
        const KBTVTELS_AvsCallbackFct ask
            = slot_of(c, &KBTVTELS_AvsCallbackTable::reqVideoFastUpdate);
        // Any answer other than M4ERR_STATE settles the request, and so does a missing callback,
        // since nobody could ever take it.
        if (!ask || ask(c->params.ctrlContext, M4NO_ERROR) != M4ERR_STATE)
            c->fastUpdatePending = 0;
    }

    // Grab events.
    AVS_TRACE(3, "AVS: Analyzing external callback commands in KBTVTELS_avs_audioRunLoop");
    AVS_TRACE(3, "AVS: Current state is %d", static_cast<int>(c->state));
    M4OSA_UInt32 code = 0;
    KBTVTELS_AvsCallbackFct record = nullptr;
    M4OSA_ERR result = M4NO_ERROR;
    (void)KBTVTELS_avs_getCommand(c, &c->grabEventFifo, &code);
    // At most one event from this FIFO is handled per tick. The code was set to 0 by
    // KBTVTELS_avs_getCommand if there was none.
    if (code) {
        (void)KBTVTELS_avs_getData(c, &c->grabEventFifo, &record, &result);
        // The event is popped whatever the outcome, so one that does not fit the state cannot
        // block those behind it.
        const M4OSA_ERR err = handle_grab_event(c, code);
        (void)KBTVTELS_avs_popCommand(c, &c->grabEventFifo);
        if (err != M4NO_ERROR)
            return err;
        // The grabber reported a failure: the request waiting for it gets that result, and the
        // rest of the tick is left out.
        if (result != M4NO_ERROR) {
            complete_pending(c, result);
            AVS_TRACE(1, "AVS: KBTVTELS_avs_getData call returned error/warn %d", result);
            return M4NO_ERROR;
        }
    }

    // External commands.
    AVS_TRACE(3, "AVS: Analyzing external commands in KBTVTELS_avs_audioRunLoop");
    (void)KBTVTELS_avs_getCommand(c, &c->externalFifo, &code);
    if (code) {
        (void)KBTVTELS_avs_getData(c, &c->externalFifo, &record, &result);
        (void)KBTVTELS_avs_popCommand(c, &c->externalFifo);
        // An accepted command pushes its internal follow-up, which can be handled further down in
        // this same tick if nothing is queued ahead of it.
        const M4OSA_ERR err = handle_external(c, code, record);
        if (err != M4NO_ERROR)
            return err;
        if (c->state == -1)
            return M4NO_ERROR; // the failing step has reported
    }

    // New data: a preview frame delivered becomes the one to encode.
    AVS_TRACE(3, "AVS: Analyzing new data available commands in KBTVTELS_avs_audioRunLoop");
    (void)KBTVTELS_avs_getCommand(c, &c->newDataFifo, &code);
    if (code) {
        (void)KBTVTELS_avs_popCommand(c, &c->newDataFifo);
        // A frame in states 2 to 6 is taken. In the error state, while preparing, stopping or
        // resetting it is dropped silently, as the grabber may still deliver late; in state 0 it
        // is a bad state.
        if (code == 1 && c->state >= 2 && c->state <= 6) {
            const M4OSA_ERR err = take_preview(c);
            if (err != M4NO_ERROR)
                return err;
        } else if (!(code == 1 && in(c->state, {-1, 1, 7, 8}))
            && !(code == 2 && in(c->state, {-1, 5, 6, 7}))) {
            return bad_state(c, 4, code);
        }
    }

    // Internal commands.
    AVS_TRACE(3, "AVS: Analyzing internal commands in KBTVTELS_avs_audioRunLoop");
    M4OSA_UInt32 internal = 0, wait = 0;
    M4OSA_ERR word = M4NO_ERROR;
    (void)KBTVTELS_avs_getCommand(c, &c->internalFifo, &internal);
    if (internal) {
        (void)KBTVTELS_avs_getData(c, &c->internalFifo, &record, &result);
        const Step step = handle_internal(c, internal, result, &wait, &word);
        // The command is removed without being queued again, so *wait has no effect after a
        // failure.
        if (step != Step::Done) {
            (void)KBTVTELS_avs_popCommand(c, &c->internalFifo);
            return step == Step::Failed ? M4NO_ERROR : word;
        }
    }

    // Audio before the running state: the microphone drained (or encoded once transmit has
    // started) from the encoders' preparation, the decoder run from its start.
    M4OSA_ERR err = M4NO_ERROR;
    // In state 6 the INT_AUDIO command does this work, so the two paths do not both run in one
    // tick. The encoder side also needs a recording microphone (0x4), whereas the decoder can run
    // from state 2.
    if ((c->state == 4 || c->state == 5) && (c->agStatus & 0x4) && c->audioEncoderRunning)
        err = KBTVTELS_avs_internalAudioEncoderProcess(c);
    if (err == M4NO_ERROR && c->state >= 2 && c->state <= 5 && c->audioDecoderRunning)
        err = KBTVTELS_avs_internalAudioDecoderProcess(c);
    if (err != M4NO_ERROR)
        return err;

    if (internal) {
        (void)KBTVTELS_avs_popCommand(c, &c->internalFifo);
        // Popped first and then pushed at the end of the queue, so other waiting commands get
        // their turn in between. This is how a waiting step is tried again once per tick.
        if (wait)
            (void)KBTVTELS_avs_pushCommand(c, &c->internalFifo, wait, 0, nullptr);
    }

    // Asked only while video is being sent. This error takes precedence over the result of the
    // internal command.
    if (c->state == 6 && (c->txMode & 0x10) && production_request_failed(c)) {
        AVS_TRACE(1,
            "AVS: Production request failed. KBTVTELS_avs_audioRunLoop returning with 0x%x",
            KBTVTELS_AVS_ERR_PRODUCTION);
        return KBTVTELS_AVS_ERR_PRODUCTION;
    }
    if (internal) {
        AVS_TRACE(3, "AVS: External KBTVTELS_avs_audioRunLoop returning with 0x%x", word);
        return word;
    }
    AVS_TRACE(3, "AVS: External KBTVTELS_avs_audioRunLoop returning with 0x0");
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_videoRunLoop(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    // Mode changes seen by the video side.
    if (c->txModeCompletion == 1)
        c->txModeCompletion = 2;
    if (c->rxModeCompletion == 1)
        c->rxModeCompletion = 2;
    // The mode changes are confirmed before the picture work, which then already runs under the
    // new mode.
    const M4OSA_ERR err = KBTVTELS_avs_internalVideoTick(c);
    // A stop or reset seen: from now on the protocol thread may stop the video drivers.
    if (c->videoLoopHandshake == 1 && (c->state == 7 || c->state == 8))
        c->videoLoopHandshake = 2;
    // The acknowledgement above comes after the tick, when this thread has finished with the video
    // drivers for good; given earlier, the protocol thread could stop them in the middle of a
    // picture.
    return err;
}
