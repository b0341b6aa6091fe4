// The multiplexer adapter's context: creation with the engine, its user parameters, and the
// playout delay of received audio.
#include <algorithm>
#include <cstring>

#include "KBTVTELS_Network.h"
#include "KBTVTELS_mux_internal.h"
#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_CoreID kMuxCore = 0x1003;
constexpr M4OSA_UInt32 kDefaultAudioDelay = 700;
constexpr M4OSA_UInt32 kAudioDelayLimit = 2000;
constexpr M4OSA_UInt32 kSlice = 160;

} // namespace

M4OSA_ERR KBTVTELS_mux_init(KBTVTELS_mux_Context** context, const KBTVTELS_mux_userParams* params,
    const KBTVTELS_MuxCallbackTable* callbacks)
{
    if (!context || !params)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* c = static_cast<KBTVTELS_mux_Context*>(
        M4OSA_malloc(sizeof(KBTVTELS_mux_Context), kMuxCore, "KBTVTELS_mux_Context"));
    if (!c) {
        MUX_TRACE(1, "MUX : context allocation failed");
        return M4ERR_ALLOC;
    }
    std::memset(c, 0, sizeof *c);
    c->params = *params;
    c->callbacks = callbacks;
    c->state = KBTVTELS_MUX_STATE_RESET;
    c->audioDelay = kDefaultAudioDelay;
    c->linkGood = c->txLinkSeen = c->rxLinkSeen = 1;
    c->firstData = 1;
    c->muxLevel = -1;
    KBTVTELS_mux_clearRings(c);
    c->callEvents.Rv3G324mEvCallLogicalChannelReleaseSendBuffer
        = KBTVTELS_mux_rvCallLogicalChannelReleaseSendBufferEv;
    c->callEvents.Rv3G324mEvMediaCallLogicalChannelReceivedDataExt
        = KBTVTELS_mux_rvMediaCallLogicalChannelReceivedDataExtEv;
    if (c->params.rvalContext
        && KBTVTELS_rval_muxInit(c->params.rvalContext, c, &c->callEvents, nullptr, nullptr)
            != M4NO_ERROR) {
        M4OSA_free(c);
        return M4ERR_PARAMETER;
    }
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_cleanUp(KBTVTELS_mux_Context** context)
{
    if (!context || !*context) {
        MUX_TRACE(1, "MUX:Reset has null Mux Context passed\n");
        return KBTVTELS_MUX_ERR_CONTEXT;
    }
    M4OSA_free(*context);
    *context = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_configure(KBTVTELS_mux_Context* c, const KBTVTELS_mux_userParams* params)
{
    if (!c || !params)
        return M4ERR_PARAMETER;
    c->params = *params;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setAudioDelay(KBTVTELS_mux_Context* c, M4OSA_UInt32 ms)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (ms >= kAudioDelayLimit) {
        MUX_TRACE(1, "MUX : audio delay %u ms out of range, using %u", ms, kDefaultAudioDelay);
        c->audioDelay = kDefaultAudioDelay;
        return KBTVTELS_MUX_WAR_AUDIO_DELAY;
    }
    c->audioDelay = ms;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_start(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (c->params.rvalContext) {
        c->hStack = c->params.rvalContext->hStack;
        c->hCall = c->params.rvalContext->hCall;
    }
    c->failures = 0;
    c->videoFrameLength = 0;
    c->videoFramePending = 0;
    c->videoTailLength = 0;
    c->videoFrameStart = nullptr;
    c->oversizedFrames = 0;
    c->badAudioHeaders = 0;
    std::memset(&c->audioInfo, 0, sizeof c->audioInfo);
    std::memset(&c->videoInfo, 0, sizeof c->videoInfo);
    c->audioMuteTime = 0;
    c->lastSystemClock = c->lastAudioClock = 0;
    c->tieCounter = 0;
    c->audioClockMoved = 1;
    c->audioSdu = nullptr;
    c->audioSduSize = 0;
    c->videoNext = nullptr;
    c->videoRemaining = 0;
    c->lastVideoSduSize = 0;
    c->remoteMaxSduSize = 0;
    c->skew = 0;
    c->firstData = 1;
    c->videoDescribed = c->audioDescribed = 0; // each call describes its own streams
    c->handover = 0;
    KBTVTELS_mux_clearRings(c);
    c->vosSeen = c->govSeen = 0;
    c->dsiFromFirstFrame = 1;
    c->linkGood = c->txLinkSeen = c->rxLinkSeen = 1;
    c->firstVideoFrameReported = 0;
    c->h263Stream = c->mpeg4Stream = c->shortVideoHeader = 0;
    c->skewState = 0;
    c->lastAudioSeq = c->lastVideoSeq = 0;
    c->resynchronise = 0;
    c->receivedAudioBytes = c->receivedVideoBytes = 0;
    c->state = KBTVTELS_MUX_STATE_STARTED;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_stop(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->state = KBTVTELS_MUX_STATE_STOPPED;
    c->handover = 0;
    KBTVTELS_mux_dropPendingVideo(c);
    c->skewState = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_reset(KBTVTELS_mux_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->state = KBTVTELS_MUX_STATE_RESET;
    c->handover = 0;
    KBTVTELS_mux_dropPendingVideo(c);
    return M4NO_ERROR;
}

M4OSA_UInt32 KBTVTELS_mux_GetNetworkLinkStatus(KBTVTELS_mux_Context* c, M4OSA_UInt32 running)
{
    if (!c)
        return 0;
    M4OSA_UInt32 good = 1;
    (void)KBTVTELS_isNetworkLinkGood(
        &good, reinterpret_cast<M4OSA_Context>(static_cast<uintptr_t>(running ? kSlice : 0)));
    c->linkGood = good ? 1 : 0;
    return c->linkGood;
}

M4OSA_ERR KBTVTELS_getMuxState(KBTVTELS_mux_Context* c, M4OSA_UInt32* started)
{
    if (!c || !started)
        return M4ERR_PARAMETER;
    *started = c->state == KBTVTELS_MUX_STATE_STARTED ? 1 : 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setHandover(KBTVTELS_mux_Context* c, M4OSA_Bool handover)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->handover = handover;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_flushNwBuffer(KBTVTELS_mux_Context* c, M4OSA_UInt32 mask)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (mask & 0x01)
        (void)KBTVTELS_flushNetworkBuffers(c->params.networkContext, 1);
    if (mask & 0x10)
        (void)KBTVTELS_flushNetworkBuffers(c->params.networkContext, 16);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_flushMediaBuffer(KBTVTELS_mux_Context* c, M4OSA_UInt32 mask)
{
    if (!c)
        return M4ERR_PARAMETER;
    HCALL call = KBTVTELS_mux_call(c);
    if ((mask & 0x01) && call) {
        HCHAN audio = nullptr, video = nullptr;
        (void)KBTVTELS_rval_getChannelHandle(c->params.rvalContext, 0, 1, &audio, nullptr);
        (void)KBTVTELS_rval_getChannelHandle(c->params.rvalContext, 1, 1, &video, nullptr);
        if (audio && Rv3G324mCallLogicalChannelClear(call, audio) != RV_OK) {
            MUX_TRACE(
                1, "MUX : ERROR - KBTVTELS_mux_flushMediaBuffer(). Error in flushing Tx Audio");
            return KBTVTELS_MUX_ERR_STACK;
        }
        if (video && Rv3G324mCallLogicalChannelClear(call, video) != RV_OK) {
            MUX_TRACE(
                1, "MUX : ERROR - KBTVTELS_mux_flushMediaBuffer(). Error in flushing Tx Video");
            return KBTVTELS_MUX_ERR_STACK;
        }
    }
    if (mask & 0x01) {
        c->audioSdu = nullptr;
        c->audioSduSize = 0;
        c->videoNext = nullptr;
        c->videoRemaining = 0;
        // The stack gives nothing back after a clear: every SDU in flight is forgotten.
        KBTVTELS_mux_clearRings(c);
    }
    if ((mask & 0x10) && c->params.rvalContext) {
        HCHAN incoming = nullptr;
        (void)KBTVTELS_rval_getChannelHandle(c->params.rvalContext, 1, 0, &incoming, nullptr);
        if (incoming)
            KBTVTELS_mux_dropPendingVideo(c);
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setRemoteSduSize(KBTVTELS_mux_Context* c, M4OSA_UInt32 size)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->remoteMaxSduSize = size < 140 ? size : 140;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setVideoCodec(
    KBTVTELS_mux_Context* c, M4OSA_UInt32 codec, M4OSA_UInt32 direction)
{
    if (!c)
        return M4ERR_PARAMETER;
    (direction == 1 ? c->outVideoCodec : c->inVideoCodec) = codec;
    if (codec == 1)
        c->h263Stream = 1;
    else if (codec == 0)
        (c->shortVideoHeader ? c->h263Stream : c->mpeg4Stream) = 1;
    else
        MUX_TRACE(1, "MUX : Unsupported codec type");
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setAudioCodec(
    KBTVTELS_mux_Context* c, M4OSA_UInt32 codec, M4OSA_UInt32 direction)
{
    if (!c)
        return M4ERR_PARAMETER;
    (direction == 1 ? c->outAudioCodec : c->inAudioCodec) = codec;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setDSIFlag(KBTVTELS_mux_Context* c, M4OSA_Bool flag)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->dsiSignalled = flag;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setSVHFlag(KBTVTELS_mux_Context* c, M4OSA_Bool flag)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->shortVideoHeader = flag;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setSkew(KBTVTELS_mux_Context* c, M4OSA_Int32 skew)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->skew = skew < 0 ? 0 : skew;
    if (c->skewState == 0)
        c->skewState = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setMuxLevel(KBTVTELS_mux_Context* c, M4OSA_UInt32 level)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->muxLevel = static_cast<M4OSA_Int32>(level);
    return KBTVTELS_mux_fillBufWithMuxSyncBytes(c, c->stuffing, sizeof c->stuffing);
}

M4OSA_ERR KBTVTELS_mux_fillBufWithMuxSyncBytes(
    KBTVTELS_mux_Context* c, M4OSA_UInt8* buffer, M4OSA_UInt32 length)
{
    if (!c || !buffer)
        return M4ERR_PARAMETER;
    static const M4OSA_UInt8 level0[] = {0x7E};
    static const M4OSA_UInt8 level1[] = {0xE1, 0x4D};
    static const M4OSA_UInt8 level3[] = {0xE1, 0x4D, 0x00, 0x00, 0x00};
    static const M4OSA_UInt8 level4[] = {0xE1, 0x4D, 0x00, 0x00, 0x00, 0x00};
    const M4OSA_UInt8* pattern = nullptr;
    M4OSA_UInt32 n = 0;
    switch (c->muxLevel) {
    case 0:
        pattern = level0, n = sizeof level0;
        break;
    case 1:
    case 2:
        pattern = level1, n = sizeof level1;
        break;
    case 3:
        pattern = level3, n = sizeof level3;
        break;
    case 4:
        pattern = level4, n = sizeof level4;
        break;
    default:
        return M4NO_ERROR;
    }
    for (M4OSA_UInt32 i = 0; i < length; ++i)
        buffer[i] = pattern[i % n];
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_getAudioFrameSize(
    KBTVTELS_mux_Context* c, const M4OSA_UInt8* frame, M4OSA_UInt32* size)
{
    if (!c || !frame || !size)
        return M4ERR_PARAMETER;
    // AMR in IF2 framing: the frame type in the low four bits of the first byte.
    static const M4OSA_UInt8 amr[16] = {13, 14, 16, 18, 19, 21, 26, 31, 6, 6, 6, 6, 0, 0, 0, 1};
    // G.723.1: the low two bits.
    static const M4OSA_UInt8 g7231[4] = {24, 20, 4, 1};
    *size = 0;
    if (c->inAudioCodec == 1)
        *size = amr[frame[0] & 0x0F];
    else if (c->inAudioCodec == 2)
        *size = g7231[frame[0] & 0x03];
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_getDSI(KBTVTELS_mux_Context* c, M4OSA_UInt8** dsi, M4OSA_UInt32* length)
{
    if (!c || !dsi || !length)
        return M4ERR_PARAMETER;
    *dsi = c->dsi;
    *length = c->dsiLength;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setFileRecordMgrContext(
    KBTVTELS_mux_Context* c, M4OSA_Context recorder, M4OSA_Void** interface)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->recorderContext = recorder;
    c->recorderWrite = interface ? interface[0] : nullptr;
    c->recorderSetInfo = interface ? interface[1] : nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setVideoStreamDescriptors(KBTVTELS_mux_Context* c, M4OSA_UInt32 streamId,
    const KBTVTELS_RecVideoInfo* video, M4OSA_UInt32)
{
    if (!c || !video)
        return M4ERR_PARAMETER;
    // A configuration longer than the buffer is cut to it.
    const M4OSA_UInt32 n = video->decoderConfig
        ? std::min<M4OSA_UInt32>(video->decoderConfigSize, KBTVTELS_MUX_DSI_SIZE)
        : 0;
    if (n)
        std::memcpy(c->recVideoConfig, video->decoderConfig, n);
    c->recVideoInfo
        = KBTVTELS_RecVideoInfo{video->height, video->width, 10.0, c->recVideoConfig, n};
    c->recVideoStream = KBTVTELS_RecStreamDescription{2, streamId, 255, 1000, 0, 0, 0, nullptr};
    c->recVideoUnit = KBTVTELS_RecAccessUnit{&c->recVideoStream, nullptr, 0, 0, 0, 4};
    c->videoDescribed = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setAudioStreamDescriptors(KBTVTELS_mux_Context* c, M4OSA_UInt32 streamId,
    const KBTVTELS_RecAudioInfo* audio, M4OSA_UInt32)
{
    if (!c || !audio)
        return M4ERR_PARAMETER;
    const M4OSA_UInt32 n = audio->decoderConfig
        ? std::min<M4OSA_UInt32>(audio->decoderConfigSize, KBTVTELS_MUX_DSI_SIZE)
        : 0;
    if (n)
        std::memcpy(c->recAudioConfig, audio->decoderConfig, n);
    c->recAudioInfo = KBTVTELS_RecAudioInfo{
        audio->samplingRate, audio->word1, audio->word2, c->recAudioConfig, n};
    c->recAudioStream = KBTVTELS_RecStreamDescription{1, streamId, 255, 8000, 0, 0, 0, nullptr};
    c->audioDescribed = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_mux_setAVInfo(KBTVTELS_mux_Context* c, M4OSA_UInt32)
{
    if (!c)
        return M4ERR_PARAMETER;
    auto setInfo = reinterpret_cast<KBTVTELS_RecSetInfoFct>(c->recorderSetInfo);
    if (!setInfo)
        return M4NO_ERROR;
    KBTVTELS_RecStreamInfo info{c->audioDescribed ? &c->recAudioInfo : nullptr,
        c->videoDescribed ? &c->recVideoInfo : nullptr, 0,
        {1, c->audioDescribed, c->videoDescribed, 1, c->videoDescribed}};
    return setInfo(c->recorderContext, &info);
}

M4OSA_ERR KBTVTELS_mux_getAudioMuteTime(M4OSA_Context context, M4OSA_UInt32* ms)
{
    auto* c = static_cast<KBTVTELS_mux_Context*>(context);
    if (!c || !ms)
        return M4ERR_PARAMETER;
    *ms = c->audioMuteTime;
    return M4NO_ERROR;
}
