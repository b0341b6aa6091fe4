// The audio/video subsystem's video path, run by the video run loop on every media tick: the
// camera's latest picture goes to the encoder driver (which paces it against the frame rate)
// once video transmit has started, and received video is decoded up to the playout time and
// shown on the remote-video presenter once video receive has started. A new decoder
// configuration found in the received stream replaces the decoder; a damaged picture asks the
// remote for a fast update.
#include <algorithm>
#include <cstring>

#include "KBTVTELS_H223R.h"
#include "KBTVTELS_H223W.h"
#include "KBTVTELS_avs_internal.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_recorder.h"
#include "KBTVTELS_video.h"
#include "M4VT_Glue.h"

namespace {

constexpr M4OSA_UInt32 kAvsModule = 0x1011;
constexpr M4OSA_UInt32 kTapCamera = 1;
constexpr M4OSA_UInt32 kQcifW = 176, kQcifH = 144;
#define AVS_TRACE(level, ...) KBTVTELS_TRACE(kAvsModule, (level), __VA_ARGS__)

const M4VP_Interface* screen(const KBTVTELS_AvsContext* c)
{
    return static_cast<const M4VP_Interface*>(c->grabberInterfaces[3]);
}

// Three planes over a QCIF picture buffer; a smaller picture takes the centre of it.
void planes_of(M4OSA_UInt8* buffer, M4OSA_UInt32 w, M4OSA_UInt32 h, M4VIFI_ImagePlane (&p)[3])
{
    const M4OSA_UInt32 x = (kQcifW - w) / 2 & ~1u, y = (kQcifH - h) / 2 & ~1u;
    M4OSA_UInt8* u = buffer + kQcifW * kQcifH;
    M4OSA_UInt8* v = u + kQcifW * kQcifH / 4;
    p[0] = {w, h, y * kQcifW + x, kQcifW, buffer};
    p[1] = {w / 2, h / 2, y / 2 * (kQcifW / 2) + x / 2, kQcifW / 2, u};
    p[2] = {w / 2, h / 2, y / 2 * (kQcifW / 2) + x / 2, kQcifW / 2, v};
}

// The grabber's planes into the QCIF picture buffer, row by row; a smaller picture takes its
// top-left corner and a larger one is cut.
void copy_picture(const M4VIFI_ImagePlane* in, M4OSA_UInt8* buffer)
{
    M4VIFI_ImagePlane qcif[3];
    planes_of(buffer, kQcifW, kQcifH, qcif);
    for (int k = 0; k < 3; ++k) {
        const M4OSA_UInt32 w = std::min(in[k].u_width, qcif[k].u_width);
        const M4OSA_UInt32 h = std::min(in[k].u_height, qcif[k].u_height);
        for (M4OSA_UInt32 y = 0; y < h; ++y)
            std::memcpy(qcif[k].pac_data + size_t(y) * qcif[k].u_stride,
                in[k].pac_data + in[k].u_topleft + size_t(y) * in[k].u_stride, w);
    }
}

void frame_size(M4OSA_UInt32 code, M4OSA_UInt32* w, M4OSA_UInt32* h)
{
    *w = code == 2 ? 128 : code == 1 ? 160 : 176;
    *h = code == 2 ? 96 : code == 1 ? 120 : 144;
}

M4OSA_Context reader_of(const KBTVTELS_AvsContext* c)
{
    return c->readerData ? c->readerData->m_readerContext : nullptr;
}

M4OSA_ERR encoder_process(KBTVTELS_AvsContext* c)
{
    if (!(c->mediaStarted & 0x40) || !(c->txMode & 0x10))
        return M4NO_ERROR;
    if (!c->frameToEncode)
        return M4NO_ERROR; // no preview frame delivered yet
    M4OSA_UInt8 intra = 0;
    if (c->activeWriter && c->writerData && c->writerData->pWriterContext) {
        const M4OSA_ERR err = c->activeWriter->pFctGetOption(
            c->writerData->pWriterContext, KBTVTELS_kOptionID_RequestIntraFrame, &intra);
        if (err != M4NO_ERROR) {
            AVS_TRACE(1,
                "AVS: H223W getoption for KBTVTELS_kOptionID_RequestIntraFrame returned "
                "error");
            return err;
        }
    }
    if (c->intraFrameRequests != c->handledIntraRequests) {
        c->handledIntraRequests = c->intraFrameRequests;
        intra = 1;
    }
    if (intra) {
        const M4OSA_ERR err = KBTVTELS_ve_generateIVOP(c->videoEnc);
        if (err != M4NO_ERROR) {
            AVS_TRACE(1, "AVS: KBTVTELS_ve_generateIVOP returned error");
            return err;
        }
    }
    // The newest delivered frame with the time it was taken; the same frame handed again is
    // skipped by the encoder once its target time has passed that time.
    const double taken = c->frameTime;
    copy_picture(c->frameToEncode, c->grabbedPicture);
    (void)KBTVTELS_dbg_dataTapFunction(kTapCamera, c->grabbedPicture, KBTVTELS_AVS_PICTURE_SIZE);
    M4OSA_UInt32 w = 0, h = 0;
    frame_size(c->videoEncoder.frameSize, &w, &h);
    M4VIFI_ImagePlane planes[3];
    planes_of(c->grabbedPicture, w, h, planes);
    const M4OSA_ERR err = KBTVTELS_ve_process(c->videoEnc, planes, taken);
    if (err != M4NO_ERROR)
        AVS_TRACE(1, "AVS: KBTVTELS_ve_process returned error");
    return err;
}

M4OSA_DataOption as_value(uintptr_t v) { return reinterpret_cast<M4OSA_DataOption>(v); }

// The reader back on the negotiated configuration.
M4OSA_ERR restore_configuration(KBTVTELS_AvsContext* c)
{
    std::memcpy(c->readerDsi, c->savedDsi, c->savedDsiSize);
    return KBTVTELS_avs_readerConfiguration(c, c->savedDsiSize);
}

// A new configuration in the received stream (or a decoder that has to start again on the
// negotiated one): a replacement decoder is made beside the running one and decoding stops; the
// application is told through beginVidDecodeUpdate and resumes decoding, which lets the old
// decoder go. A replacement that cannot be made leaves the old decoder decoding on the
// negotiated configuration.
M4OSA_ERR replace_decoder(KBTVTELS_AvsContext* c, bool restart)
{
    AVS_TRACE(1, "AVS: core: New DSI is detected. Open the new decoder with the latest DSI");
    c->videoDecodingEnabled = 0;
    M4OSA_Context r = reader_of(c);
    M4OSA_UInt32 size = 0;
    if (restart) {
        size = c->savedDsiSize;
        std::memcpy(c->readerDsi, c->savedDsi, size);
        // The recording goes on with the configuration the new decoder starts on.
        auto setInfo = reinterpret_cast<KBTVTELS_RecSetInfoFct>(c->recorderFunctions[1]);
        if (c->recorder && setInfo) {
            KBTVTELS_RecVideoInfo video{0, 0, 0.0, c->savedDsi, c->savedDsiSize};
            KBTVTELS_RecStreamInfo info{nullptr, &video, 0, {1, 0, 0, 0, 1}};
            (void)setInfo(c->recorder, &info);
        }
        (void)c->activeReader->m_pFctSetOption(r, KBTVTELS_kOptionID_SetNewDSIFlag, as_value(1));
        M4OSA_Int32 again = 0;
        (void)c->activeReader->m_pFctGetOption(r, KBTVTELS_kOptionID_NewDSIFound, &again);
    } else {
        AVS_TRACE(1, "AVS: core: New DSI is detected. Open the new decoder with the latest DSI");
        (void)c->activeReader->m_pFctGetOption(r, KBTVTELS_kOptionID_VideoDSIinfoSize, &size);
    }
    M4OSA_ERR err = KBTVTELS_avs_readerConfiguration(c, size);
    if (err != M4NO_ERROR)
        return err;
    M4_StreamHandler* handler = nullptr;
    err = KBTVTELS_avs_readerNextStream(c, M4READER_kMediaFamilyVideo, &handler);
    if (err != M4NO_ERROR)
        return err;
    err = KBTVTELS_vd_createNewVideoDecoder(c->videoDec, handler);
    if (err != M4NO_ERROR) {
        err = restore_configuration(c);
        if (err != M4NO_ERROR)
            return err;
        (void)c->activeReader->m_pFctSetOption(r, KBTVTELS_kOptionID_ResetDSIState, nullptr);
        (void)KBTVTELS_vd_destroyNewVideoDecoder(c->videoDec);
        c->videoDecodingEnabled = 1;
        AVS_TRACE(1, "AVS: KBTVTELS_vd_createNewVideoDecoder returned error");
        return M4NO_ERROR;
    }
    c->videoStreamHandler = handler;
    if (c->callbacks && c->callbacks->beginVidDecodeUpdate)
        (void)c->callbacks->beginVidDecodeUpdate(c->params.ctrlContext, M4NO_ERROR);
    return M4NO_ERROR;
}

// How far the shown picture is from the sound heard with it: the production words of the last
// audio and video units the reader handed out, and the video's lead beyond the 400 ms the
// playout delays account for.
void trace_lip_sync(KBTVTELS_AvsContext* c, M4OSA_ERR decoded)
{
    M4OSA_UInt32 video = 0, audio = 0;
    M4OSA_Context r = reader_of(c);
    const M4OSA_ERR v
        = c->activeReader->m_pFctGetOption(r, KBTVTELS_kOptionID_VideoFrameInfo, &video);
    const M4OSA_ERR a
        = c->activeReader->m_pFctGetOption(r, KBTVTELS_kOptionID_AudioFrameInfo, &audio);
    if (decoded == M4NO_ERROR && v == M4NO_ERROR && a == M4NO_ERROR)
        AVS_TRACE(3, "LIPSYNC:%u\t%u\t%d", audio, video, M4OSA_Int32(video - audio - 400));
}

M4OSA_ERR decoder_process(KBTVTELS_AvsContext* c)
{
    const M4VP_Interface* vp = screen(c);
    const bool shown = (c->mediaStarted & 0x04) && (c->rxMode & 0x10) && vp && vp->beginDraw
        && c->io.videoPresenter;
    M4VIFI_ImagePlane planes[3];
    planes_of(c->decodedPicture, kQcifW, kQcifH, planes);
    const M4OSA_ERR r = KBTVTELS_vd_process(c->videoDec, shown ? planes : nullptr);
    if (r == KBTVTELS_VD_WAR_CORRUPT)
        c->fastUpdatePending = 1;
    else if (M4OSA_ERR_IS_ERROR(r)) {
        AVS_TRACE(1, "AVS: KBTVTELS_vd_process returned error");
        return r;
    }
    if (shown)
        trace_lip_sync(c, r);
    if ((r == M4NO_ERROR || r == KBTVTELS_VD_WAR_CORRUPT) && shown) {
        // Drawn through the presenter's output filter into the plane it gives (also when a
        // damaged unit came with it: what was decoded is shown); a picture the filter refuses,
        // or no plane to draw into, leaves the display as it was.
        M4VIFI_ImagePlane* out = nullptr;
        M4VP_OutputFilter filter = nullptr;
        M4OSA_Void* filterData = nullptr;
        M4OSA_ERR err = vp->beginDraw(c->io.videoPresenter, &out);
        if (err == M4NO_ERROR)
            err = vp->getOutputFilter(c->io.videoPresenter, &filter, &filterData);
        if (err == M4NO_ERROR)
            err = filter && out && out->pac_data ? filter(filterData, planes, out) : M4ERR_STATE;
        if (err != M4NO_ERROR)
            AVS_TRACE(1, "AVS: drawing the picture returned error 0x%x", err);
        err = vp->endDraw(c->io.videoPresenter, err != M4NO_ERROR);
        if (err != M4NO_ERROR)
            AVS_TRACE(1, "AVS: M4VP_endDraw returned error");
    }
    if (r == M4NO_ERROR && !c->firstFrameReported) {
        c->firstFrameReported = 1;
        if (c->callbacks && c->callbacks->firstVideoFrameReceived)
            (void)c->callbacks->firstVideoFrameReceived(c->params.ctrlContext, M4NO_ERROR);
    }
    M4OSA_Int32 newDsi = 0;
    (void)c->activeReader->m_pFctGetOption(reader_of(c), KBTVTELS_kOptionID_NewDSIFound, &newDsi);
    if (newDsi || r == KBTVTELS_VD_WAR_RESTART)
        return replace_decoder(c, r == KBTVTELS_VD_WAR_RESTART);
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR KBTVTELS_avs_videoInit(KBTVTELS_AvsContext* c)
{
    if (KBTVTELS_ve_init(&c->videoEnc) != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: Video Encoder Initialization failed. Returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    if (KBTVTELS_vd_init(&c->videoDec) != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: Video Decoder Initialization failed. Returning M4ERR_ALLOC");
        (void)KBTVTELS_ve_cleanUp(&c->videoEnc);
        return M4ERR_ALLOC;
    }
    // Recursive: a decoder start takes it around the reader's stream and the driver's start.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&c->videoLock, &attr);
    pthread_mutexattr_destroy(&attr);
    return M4NO_ERROR;
}

void KBTVTELS_avs_videoCleanUp(KBTVTELS_AvsContext* c)
{
    if (!c->videoEnc && !c->videoDec)
        return;
    (void)KBTVTELS_avs_internalStopVideo(c);
    (void)KBTVTELS_ve_cleanUp(&c->videoEnc);
    (void)KBTVTELS_vd_cleanUp(&c->videoDec);
    pthread_mutex_destroy(&c->videoLock);
}

M4OSA_ERR KBTVTELS_avs_encoderDSI(KBTVTELS_AvsContext* c, M4OSA_UInt8* buffer, M4OSA_UInt32* size,
    M4OSA_UInt32 frameSize, M4OSA_UInt32 bitRate, M4OSA_UInt32 frameRate)
{
    KBTVTELS_ve_UserParams p{};
    p.intraInterval = c->iFrameInterval;
    p.iFrameQuantiser = c->iFrameQp;
    pthread_mutex_lock(&c->videoLock);
    const M4OSA_ERR err = KBTVTELS_ve_createDestroyEncoderforDSI(
        c->videoEnc, buffer, size, frameSize, bitRate, frameRate, &p);
    pthread_mutex_unlock(&c->videoLock);
    return err;
}

M4OSA_ERR KBTVTELS_avs_internalStartVideoEncoder(KBTVTELS_AvsContext* c)
{
    if (!c->activeWriter || !c->writerData || !c->writerData->pWriterContext)
        return M4NO_ERROR; // no writer open: nothing to encode into
    const KBTVTELS_AvsVideoEncParams& v = c->videoEncoder;
    KBTVTELS_ve_UserParams p{c->io.preProcessor, c->writerData->pWriterContext, c->activeWriter,
        c->writerData, 66.0, v.codec, v.frameSize, v.bitRate, v.frameRate, c->iFrameInterval,
        c->iFrameQp, c->params.systemClock, nullptr, 0};
    pthread_mutex_lock(&c->videoLock);
    if (c->videoEncStarted) {
        (void)KBTVTELS_ve_stop(c->videoEnc);
        c->videoEncStarted = 0;
    }
    M4OSA_ERR err = KBTVTELS_ve_start(c->videoEnc, &p);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: KBTVTELS_ve_start returned error");
        (void)KBTVTELS_ve_stop(c->videoEnc);
    } else {
        c->videoEncStarted = 1;
        c->handledIntraRequests = c->intraFrameRequests;
    }
    pthread_mutex_unlock(&c->videoLock);
    return err;
}

M4OSA_ERR KBTVTELS_avs_internalStartVideoDecoder(KBTVTELS_AvsContext* c)
{
    if (!c->videoStreamHandler || !c->activeReader || !c->readerData)
        return M4NO_ERROR;
    KBTVTELS_vd_UserParams p{c->videoStreamHandler, c->readerData->m_readerContext, c->activeReader,
        c->readerData, 66.0, nullptr, 0, c->params.audioClock, c->params.systemClock,
        c->videoDecoder.deblocking};
    pthread_mutex_lock(&c->videoLock);
    if (c->videoDecStarted) {
        (void)KBTVTELS_vd_stop(c->videoDec);
        c->videoDecStarted = 0;
    }
    (void)KBTVTELS_vd_registerGetMuteTimefunc(c->videoDec, c->muteTimeContext, c->muteTime);
    const M4OSA_ERR err = KBTVTELS_vd_start(c->videoDec, &p);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: KBTVTELS_vd_start returned error");
        (void)KBTVTELS_vd_stop(c->videoDec);
    } else {
        c->videoDecStarted = 1;
        c->firstFrameReported = 0;
    }
    pthread_mutex_unlock(&c->videoLock);
    return err;
}

M4OSA_ERR KBTVTELS_avs_internalVideoTick(KBTVTELS_AvsContext* c)
{
    pthread_mutex_lock(&c->videoLock);
    M4OSA_ERR result = M4NO_ERROR;
    // Once the stop has been acknowledged (handshake 2) the encoder is the protocol thread's.
    if (c->videoEncoderRunning && c->videoEncStarted && c->videoLoopHandshake != 2) {
        result = encoder_process(c);
        if (result != M4NO_ERROR) {
            AVS_TRACE(1, "AVS: KBTVTELS_avs_internalVideoEncoderProcess call returned error 0x%x",
                result);
            // The protocol thread puts the subsystem into its error state.
            (void)KBTVTELS_avs_pushCommand(
                c, &c->internalFifo, KBTVTELS_AVS_INT_VIDEO_ENCODER_FAILED, result, nullptr);
        }
    }
    if (c->videoDecoderRunning && c->videoDecStarted && c->state >= 2 && c->state <= 6
        && c->activeReader && c->videoDecodingEnabled) {
        result = decoder_process(c);
        if (result != M4NO_ERROR)
            AVS_TRACE(1, "AVS: KBTVTELS_avs_internalVideoDecoderProcess call returned error 0x%x",
                result);
    }
    pthread_mutex_unlock(&c->videoLock);
    return result;
}

M4OSA_ERR KBTVTELS_avs_resumeVideoDecoding(KBTVTELS_AvsContext* c)
{
    if (!c)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    pthread_mutex_lock(&c->videoLock);
    const M4OSA_ERR err = KBTVTELS_vd_destroyOldVideoDecoder(c->videoDec);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: KBTVTELS_vd_destroyOldVideoDecoder returned error 0x%x", err);
    } else {
        c->videoDecodingEnabled = 1;
        AVS_TRACE(2, "AVS:KBTVTELS_avs_resumeVideoDecoding is called with pContext=0x%x ",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)));
    }
    pthread_mutex_unlock(&c->videoLock);
    return err;
}

M4OSA_ERR KBTVTELS_avs_internalStopVideo(KBTVTELS_AvsContext* c)
{
    pthread_mutex_lock(&c->videoLock);
    M4OSA_ERR first = M4NO_ERROR;
    if (c->videoDecStarted) {
        first = KBTVTELS_vd_stop(c->videoDec);
        if (first != M4NO_ERROR)
            AVS_TRACE(1, "AVS: KBTVTELS_vd_stop returned error 0x%x", first);
    }
    if (c->videoEncStarted) {
        const M4OSA_ERR e = KBTVTELS_ve_stop(c->videoEnc);
        if (e != M4NO_ERROR) {
            AVS_TRACE(1, "AVS: KBTVTELS_ve_stop returned error 0x%x", e);
            if (first == M4NO_ERROR)
                first = e;
        }
    }
    c->videoEncStarted = c->videoDecStarted = 0;
    c->fastUpdatePending = 0;
    pthread_mutex_unlock(&c->videoLock);
    return first;
}
