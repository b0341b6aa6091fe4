// The audio/video subsystem's states and commands: requests that change its state are queued
// and carried out one per protocol tick by the audio run loop, which reports each outcome
// through the engine control's callback table; media modes, decoder and encoder starts and the
// registrations of grabbers and presenters.
#include <cstring>

#include "KBTVTELS_avs_api.h"
#include "KBTVTELS_avs_internal.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_UInt32 kAvsModule = 0x1011;
#define AVS_TRACE(level, ...) KBTVTELS_TRACE(kAvsModule, (level), __VA_ARGS__)

M4OSA_ERR refuse(const char* op, M4OSA_Int32 state)
{
    AVS_TRACE(1, "AVS: %s called in invalid state = 0x%x. Returning with M4ERR_STATE", op,
        static_cast<unsigned>(state));
    return M4ERR_STATE;
}

M4OSA_ERR queue(KBTVTELS_AvsContext* c, M4OSA_UInt32 command)
{
    M4OSA_UInt32 next = (c->fifoWrite + 1) % KBTVTELS_AVS_FIFO_SIZE;
    if (next == c->fifoRead)
        return M4ERR_ALLOC;
    AVS_TRACE(2, "AVS: Pushing command %u in command FIFO 0x%x", command,
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)));
    c->fifo[c->fifoWrite] = command;
    c->fifoWrite = next;
    return M4AVS_IO_PENDING;
}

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

// The writer and reader of a call, closed when its media stops or is reset.
void close_reader_and_writer(KBTVTELS_AvsContext* c)
{
    M4OSA_ERR err = KBTVTELS_avs_internalCloseReader(c);
    if (err != M4NO_ERROR)
        AVS_TRACE(1, "AVS: KBTVTELS_avs_internalCloseReader returned error 0x%x", err);
    err = KBTVTELS_avs_internalCloseWriter(c);
    if (err != M4NO_ERROR)
        AVS_TRACE(1, "AVS: KBTVTELS_avs_internalCloseWriter returned error 0x%x", err);
}

void set_defaults(KBTVTELS_AvsContext* c)
{
    c->mediaStarted = 0;
    c->audioEncoderRunning = c->videoEncoderRunning = 0;
    c->audioDecoderRunning = c->videoDecoderRunning = 0;
    c->inProgress = 0;
}

} // namespace

M4OSA_ERR KBTVTELS_avs_prepare(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    if (c->state != 0)
        return refuse("KBTVTELS_avs_prepare", c->state);
    return queue(c, KBTVTELS_AVS_CMD_PREPARE);
}

M4OSA_ERR KBTVTELS_avs_prepareAudioEncoder(
    KBTVTELS_AvsContext* c, const KBTVTELS_AvsAudioEncParams* p)
{
    if (!c || !p)
        return M4ERR_PARAMETER;
    if (c->state != 2)
        return refuse("KBTVTELS_avs_prepareAudioEncoder", c->state);
    c->audioEncoder = *p;
    c->txMode = c->requestedTxMode = p->mediaMode;
    return queue(c, KBTVTELS_AVS_CMD_PREPARE_ENCODERS);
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
    if (c->readerStatus & 0x1) {
        M4OSA_ERR err = KBTVTELS_avs_readerAudioStream(c, p->codec);
        if (!M4OSA_ERR_IS_ERROR(err))
            err = KBTVTELS_avs_internalStartAudioDecoder(c);
        if (M4OSA_ERR_IS_ERROR(err))
            return err;
    }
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
    if (c->state < 2 || (c->state > 4 && c->state != 6))
        return refuse("KBTVTELS_avs_startVideoDecoder", c->state);
    c->videoDecoder = *p;
    if (p->codec == 0 && p->decoderConfig && p->decoderConfigSize) {
        // The verdict is the engine control's; here the check only tells an H.263 short
        // header sent as MPEG-4, which is decoded as H.263 without a configuration.
        M4OSA_Bool valid = 0;
        (void)KBTVTELS_avs_validateDCI(
            c, static_cast<const M4OSA_UInt8*>(p->decoderConfig), p->decoderConfigSize, &valid);
        if (c->shortVideoHeader) {
            c->videoDecoder.decoderConfig = nullptr;
            c->videoDecoder.decoderConfigSize = 0;
            c->videoDecoder.codec = 1;
        }
    }
    // The media thread may be decoding through the reader: the configuration and the stream
    // change under the lock.
    pthread_mutex_lock(&c->videoLock);
    save_configuration(c);
    const M4OSA_ERR started = start_video_stream(c);
    pthread_mutex_unlock(&c->videoLock);
    if (M4OSA_ERR_IS_ERROR(started))
        return started;
    c->rxMode |= p->mediaMode & 0x10;
    c->requestedRxMode = c->rxMode;
    c->videoDecoderRunning = 1;
    return M4NO_ERROR;
}

namespace {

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
    if (c->state != 2 && c->state != 4)
        return refuse("KBTVTELS_avs_start", c->state);
    return queue(c, KBTVTELS_AVS_CMD_START);
}

M4OSA_ERR KBTVTELS_avs_stop(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    if (c->state != 6)
        return refuse("KBTVTELS_avs_stop", c->state);
    return queue(c, KBTVTELS_AVS_CMD_STOP);
}

M4OSA_ERR KBTVTELS_avs_reset(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    if (c->state == 8)
        return refuse("KBTVTELS_avs_reset", c->state);
    if (c->state == 0) {
        c->fifoRead = c->fifoWrite = 0;
        AVS_TRACE(2,
            "AVS: KBTVTELS_avs_reset called in initialized state. Returning with "
            "M4NO_ERROR");
        return M4NO_ERROR;
    }
    return queue(c, KBTVTELS_AVS_CMD_RESET);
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
    if (c->state != 6) {
        c->txMode = c->requestedTxMode = mode;
        return M4NO_ERROR;
    }
    if (c->requestedTxMode == mode)
        return M4NO_ERROR;
    c->requestedTxMode = mode;
    return M4AVS_IO_PENDING;
}

M4OSA_ERR KBTVTELS_avs_setDecodeMediaMode(KBTVTELS_AvsContext* c, M4OSA_UInt32 mode)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    const bool audioChanges = c->audioDecoderRunning && ((mode ^ c->rxMode) & 0x01);
    const bool videoChanges = c->videoDecoderRunning && ((mode ^ c->rxMode) & 0x10);
    if (audioChanges || videoChanges) {
        c->requestedRxMode = mode;
        return M4AVS_IO_PENDING;
    }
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
    if (c->state < 1 || c->state > 6 || c->state == 5)
        return refuse("KBTVTELS_avs_startMedia", c->state);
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
    const bool known = frameRate == 50 || frameRate == 60 || frameRate == 75 || frameRate == 100
        || frameRate == 125 || frameRate == 150;
    M4OSA_UInt32 length = 0;
    const M4OSA_ERR err
        = KBTVTELS_avs_encoderDSI(c, out, &length, frameSize, bitRate, known ? frameRate : 100);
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
    ++c->intraFrameRequests;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_setVideoEncoderFPS(KBTVTELS_AvsContext* c, M4OSA_UInt32 tenths)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    c->encoderFps = tenths;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_getVideoCodecFPS(
    KBTVTELS_AvsContext* c, M4OSA_UInt32* decoderFps, M4OSA_UInt32* encoderFps)
{
    if (!c || !decoderFps || !encoderFps)
        return M4ERR_PARAMETER;
    *decoderFps = 0;
    *encoderFps = c->encoderFps ? c->encoderFps : c->videoEncoder.frameRate;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_getRxAudioBitrate(KBTVTELS_AvsContext* c, M4OSA_UInt32* bitRate)
{
    if (!c || !bitRate)
        return M4ERR_PARAMETER;
    *bitRate = c->audioDecoder.bitRate;
    return M4NO_ERROR;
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
    c->muteTimeContext = muxContext;
    c->muteTime = muteTime;
    return M4NO_ERROR;
}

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

M4OSA_ERR KBTVTELS_avs_setFileRecordMgrContext(
    KBTVTELS_AvsContext* c, M4OSA_Context recorder, M4OSA_Void**)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    c->recorder = recorder;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_getAVIOContexts(KBTVTELS_AvsContext* c, KBTVTELS_AvsIOContexts* out)
{
    if (!c || !out)
        return M4ERR_PARAMETER;
    *out = c->io;
    return M4NO_ERROR;
}

namespace {

M4OSA_ERR run_commands(KBTVTELS_AvsContext* c)
{
    const KBTVTELS_AvsCallbackTable* t = c->callbacks;
    // A media mode asked for while running is applied on the next tick.
    if (c->state == 6 && c->requestedTxMode != c->txMode) {
        c->txMode = c->requestedTxMode;
        complete(c, t ? t->setTxMediaMode : nullptr, M4NO_ERROR);
    }
    if (c->state == 6 && c->requestedRxMode != c->rxMode) {
        c->rxMode = c->requestedRxMode;
        complete(c, t ? t->setRxMediaMode : nullptr, M4NO_ERROR);
    }
    // A command in progress moves on by one step per tick.
    switch (c->inProgress) {
    case KBTVTELS_AVS_CMD_PREPARE: {
        M4OSA_ERR err = KBTVTELS_avs_internalOpenWriter(c);
        if (err == M4NO_ERROR)
            err = KBTVTELS_avs_internalOpenReader(c);
        c->inProgress = 0;
        if (err != M4NO_ERROR) {
            close_reader_and_writer(c);
            c->state = 0;
            complete(c, t ? t->preStart : nullptr, err);
            return err;
        }
        c->state = 2;
        complete(c, t ? t->preStart : nullptr, M4NO_ERROR);
        return M4NO_ERROR;
    }
    case KBTVTELS_AVS_CMD_PREPARE_ENCODERS: {
        c->inProgress = 0;
        const M4OSA_ERR err = KBTVTELS_avs_internalStartAudioEncoder(c);
        if (err != M4NO_ERROR) {
            c->state = 2;
            complete(c, t ? t->prepareEnc : nullptr, err);
            return err;
        }
        c->state = 4;
        c->audioEncoderRunning = 1;
        complete(c, t ? t->prepareEnc : nullptr, M4NO_ERROR);
        return M4NO_ERROR;
    }
    case KBTVTELS_AVS_CMD_START:
        c->state = 6;
        c->inProgress = 0;
        complete(c, t ? t->start : nullptr, M4NO_ERROR);
        return M4NO_ERROR;
    case KBTVTELS_AVS_CMD_STOP:
    case KBTVTELS_AVS_CMD_RESET: {
        const bool stop = c->inProgress == KBTVTELS_AVS_CMD_STOP;
        KBTVTELS_avs_internalStopVideo(c);
        KBTVTELS_avs_internalStopAudio(c);
        close_reader_and_writer(c);
        c->state = 0;
        set_defaults(c);
        complete(c, t ? (stop ? t->hangup : t->reset) : nullptr, M4NO_ERROR);
        return M4NO_ERROR;
    }
    default:
        break;
    }
    if (c->fifoRead == c->fifoWrite)
        return M4NO_ERROR;
    M4OSA_UInt32 command = c->fifo[c->fifoRead];
    c->fifoRead = (c->fifoRead + 1) % KBTVTELS_AVS_FIFO_SIZE;
    struct Row {
        M4OSA_Int32 from, to;
    };
    static const Row rows[] = {{0, 0}, {0, 1}, {2, 3}, {-2, 5}, {6, 7}, {-3, 8}};
    const Row& row = rows[command < 6 ? command : 0];
    bool accepted = row.from >= 0 ? c->state == row.from
        : row.from == -2          ? (c->state == 2 || c->state == 4)
                                  : (c->state != 0 && c->state != 8);
    if (command == 0 || command > 5 || !accepted) {
        if (command == KBTVTELS_AVS_CMD_RESET)
            return M4NO_ERROR; // dropped in states 0 and 8
        AVS_TRACE(1,
            "AVS: Bad state in runLoop, during step %d, received command %u, current state: %d\n",
            2, command, static_cast<int>(c->state));
        return M4ERR_STATE;
    }
    c->state = row.to;
    c->inProgress = command;
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR KBTVTELS_avs_audioRunLoop(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    const M4OSA_ERR err = run_commands(c);
    if (err != M4NO_ERROR)
        return err;
    // The audio of this tick, both ways.
    return KBTVTELS_avs_internalAudioTick(c);
}

M4OSA_ERR KBTVTELS_avs_videoRunLoop(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    return KBTVTELS_avs_internalVideoTick(c);
}
