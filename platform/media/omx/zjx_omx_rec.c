/* OpenMAX IL components of ours for the recording graph, encoding and muxing through Debian's
 * FFmpeg libraries (zjx_av_enc):
 *   OMX.zjx.audio.source   one PCM output port; the engine hands it each captured chunk (a
 *                          buffer header under index 0x7F00000B, times in milliseconds), which
 *                          it copies before the call returns and plays out in whole buffers
 *                          with continuous microsecond times; a header flagged end of
 *                          stream (with or without PCM) makes the last buffer carry the flag
 *   OMX.zjx.video.source   one video output port that only lends its buffers to the encoder
 *                          (the engine hands camera pictures to the encoder itself)
 *   OMX.zjx.audio.encoder  16-bit PCM in, AAC out (rate and channels from the input's PCM
 *                          record, bit rate from the output's AAC record)
 *   OMX.zjx.audio.encoder.amrnb, OMX.zjx.audio.encoder.amrwb
 *                          the same set-up (the recording graph sets every audio encoder up as
 *                          an AAC one), AMR narrow band (8000 Hz) or wide band (16000 Hz) out
 *   OMX.zjx.video.encoder  camera pictures (YUV 4:2:0 semi-planar) in, H.263, MPEG-4 or AVC
 *                          out as the output port's coding says; each picture handed to its
 *                          input is copied before the call returns (the camera takes it back)
 *   OMX.zjx.muxer          two inputs, each carrying one stream, written to the descriptor
 *                          given with the source indexes in the output format given (3GP
 *                          unless told: MP4, raw AMR narrow band, ADTS or ADIF AAC, the
 *                          last three audio alone, ADIF stating the AAC record's bit rate);
 *                          the file is closed when the muxer leaves Executing
 * Encoders start each stream with a configuration buffer (the "ZJXC" record of zjx_av_core.h)
 * that the muxer takes as the stream's description; every later buffer is one packet with its
 * time in microseconds. An end of stream drains each encoder into the muxer, whose last buffer
 * on an input carries the flag; the muxer then raises a buffer-flag event for that input.
 */
#include <pthread.h>

#include "zjx_omx_av.h"

#include "zjx_av_core.h"
#include "zjx_av_enc.h"

#include <OMX_Audio.h>
#include <OMX_Video.h>

#include <bellagio/omxcore.h>

#include <bellagio/omx_base_audio_port.h>
#include <bellagio/omx_base_filter.h>
#include <bellagio/omx_base_sink.h>
#include <bellagio/omx_base_source.h>
#include <bellagio/omx_base_video_port.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define ZJX_REC_POLL_MS 20
#define ZJX_PCM_OUT_SIZE 8192
#define ZJX_PCM_RING_MAX (2 * 1024 * 1024)
#define ZJX_AAC_PACKET_SIZE 8192
#define ZJX_VIDEO_OUT_SIZE (512 * 1024)
#define ZJX_FRAME_QUEUE 8
#define ZJX_CONFIG_ROOM 4096

static void wake(omx_base_component_PrivateType* p)
{
    if (p->bMgmtSem != NULL && p->bMgmtSem->semval == 0) {
        tsem_up(p->bMgmtSem);
    }
}

static void raise_error(OMX_COMPONENTTYPE* comp, int* raised, OMX_ERRORTYPE error)
{
    omx_base_component_PrivateType* p = comp->pComponentPrivate;
    if (!*raised && p->callbacks != NULL) {
        *raised = 1;
        p->callbacks->EventHandler(comp, p->callbackData, OMX_EventError, (OMX_U32)error, 0, NULL);
    }
}

/* What every recording component takes from a client: port definitions within its limits,
 * and the codec records it does not need, accepted and left. */
static OMX_ERRORTYPE common_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == OMX_IndexParamPortDefinition) {
        return zjx_omx_set_port_definition(handle, data);
    }
    if ((OMX_U32)index >= 0x7F000000u || index == OMX_IndexParamStandardComponentRole
        || index == OMX_IndexParamAudioPortFormat || index == OMX_IndexParamVideoPortFormat
        || index == OMX_IndexParamAudioPcm || index == OMX_IndexParamAudioAac
        || index == OMX_IndexParamVideoAvc || index == OMX_IndexParamVideoMpeg4
        || index == OMX_IndexParamVideoH263 || index == OMX_IndexParamVideoBitrate
        || index == OMX_IndexParamVideoMotionVector || index == OMX_IndexParamVideoIntraRefresh
        || index == OMX_IndexParamVideoVBSMC || index == OMX_IndexParamVideoErrorCorrection
        || index == OMX_IndexConfigCommonRotate) {
        return OMX_ErrorNone;
    }
    return omx_base_component_SetParameter(handle, index, data);
}

/* ===================================================================================== */
/* Audio source                                                                           */
/* ===================================================================================== */

DERIVEDCLASS(zjx_asrc_PrivateType, omx_base_source_PrivateType)
#define zjx_asrc_PrivateType_FIELDS                                                                \
    omx_base_source_PrivateType_FIELDS pthread_mutex_t ring_lock;                                  \
    uint8_t* ring;                                                                                 \
    size_t ring_size;                                                                              \
    size_t ring_cap;                                                                               \
    int timed;                                                                                     \
    int64_t base_us;                                                                               \
    uint64_t bytes_out;                                                                            \
    int ending;                                                                                    \
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
ENDCLASS(zjx_asrc_PrivateType)

static uint64_t asrc_bytes_per_second(const zjx_asrc_PrivateType* p)
{
    return (uint64_t)p->pcm.nSamplingRate * p->pcm.nChannels * 2;
}

/* A chunk from the engine: copied now, its time (when its capture ended) fixes the stream's
 * start on the first one. */
static OMX_ERRORTYPE asrc_take_chunk(zjx_asrc_PrivateType* p, const OMX_BUFFERHEADERTYPE* h)
{
    const int last = (h->nFlags & OMX_BUFFERFLAG_EOS) != 0;
    if ((h->pBuffer == NULL || h->nFilledLen == 0) && !last) {
        return OMX_ErrorNone;
    }
    if (p->state != OMX_StateExecuting && p->state != OMX_StatePause) {
        return OMX_ErrorIncorrectStateOperation;
    }
    if (h->pBuffer == NULL || h->nFilledLen == 0) {
        pthread_mutex_lock(&p->ring_lock);
        p->ending = p->ending == 0 ? 1 : p->ending;
        pthread_mutex_unlock(&p->ring_lock);
        wake((omx_base_component_PrivateType*)p);
        return OMX_ErrorNone;
    }
    const uint8_t* data = h->pBuffer + h->nOffset;
    size_t length = h->nFilledLen;
    pthread_mutex_lock(&p->ring_lock);
    const uint64_t per_second = asrc_bytes_per_second(p);
    if (!p->timed && per_second != 0) {
        p->timed = 1;
        p->base_us = h->nTimeStamp * 1000 - (int64_t)(length * 1000000 / per_second);
    }
    if (length > ZJX_PCM_RING_MAX) {
        data += length - ZJX_PCM_RING_MAX;
        length = ZJX_PCM_RING_MAX;
    }
    if (p->ring_size + length > ZJX_PCM_RING_MAX) {
        /* Nobody is taking the PCM: the oldest goes, the times stay continuous. */
        const size_t drop = p->ring_size + length - ZJX_PCM_RING_MAX;
        memmove(p->ring, p->ring + drop, p->ring_size - drop);
        p->ring_size -= drop;
        p->bytes_out += drop;
    }
    if (p->ring_size + length > p->ring_cap) {
        size_t cap = p->ring_cap != 0 ? p->ring_cap : 65536;
        while (cap < p->ring_size + length) {
            cap *= 2;
        }
        uint8_t* grown = realloc(p->ring, cap);
        if (grown == NULL) {
            pthread_mutex_unlock(&p->ring_lock);
            return OMX_ErrorInsufficientResources;
        }
        p->ring = grown;
        p->ring_cap = cap;
    }
    memcpy(p->ring + p->ring_size, data, length);
    p->ring_size += length;
    if (last && p->ending == 0) {
        p->ending = 1;
    }
    pthread_mutex_unlock(&p->ring_lock);
    wake((omx_base_component_PrivateType*)p);
    return OMX_ErrorNone;
}

/* Fills an output buffer with whole samples of what is held; 1 when it goes out. Once the
 * stream was ended, the buffer that empties the ring (or an empty one) carries the flag, and
 * nothing follows it. */
static int asrc_fill(zjx_asrc_PrivateType* p, OMX_BUFFERHEADERTYPE* b)
{
    const size_t frame = (size_t)(p->pcm.nChannels > 0 ? p->pcm.nChannels : 1) * 2;
    pthread_mutex_lock(&p->ring_lock);
    /* One sample stays back until the end, so that the flag always goes with PCM (the base
     * filter answers an empty flagged input itself, before the encoder could drain). */
    size_t held = p->ring_size;
    if (p->ending == 0) {
        held = held > frame ? held - frame : 0;
    }
    size_t n = held < b->nAllocLen ? held : b->nAllocLen;
    n -= n % frame;
    const int last = p->ending == 1 && p->ring_size - n < frame;
    if ((n == 0 && !last) || p->ending == 2) {
        pthread_mutex_unlock(&p->ring_lock);
        return 0;
    }
    memcpy(b->pBuffer, p->ring, n);
    memmove(p->ring, p->ring + n, p->ring_size - n);
    p->ring_size -= n;
    const uint64_t per_second = asrc_bytes_per_second(p);
    b->nOffset = 0;
    b->nFilledLen = (OMX_U32)n;
    b->nFlags = OMX_BUFFERFLAG_ENDOFFRAME;
    if (last) {
        b->nFlags |= OMX_BUFFERFLAG_EOS;
        p->ending = 2;
        p->ring_size = 0; /* a part sample left over */
    }
    b->nTimeStamp
        = p->base_us + (per_second != 0 ? (int64_t)(p->bytes_out * 1000000 / per_second) : 0);
    p->bytes_out += n;
    pthread_mutex_unlock(&p->ring_lock);
    return 1;
}

static void* asrc_thread(void* param)
{
    OMX_COMPONENTTYPE* comp = param;
    zjx_asrc_PrivateType* p = comp->pComponentPrivate;
    omx_base_component_PrivateType* base = (omx_base_component_PrivateType*)p;
    OMX_BUFFERHEADERTYPE* held[1] = {NULL};
    while (zjx_omx_running(base)) {
        zjx_omx_serve_flushes(base, held, 1);
        if (p->state == OMX_StateLoaded || p->state == OMX_StateInvalid) {
            break;
        }
        zjx_omx_take_buffer(p->ports[0], &held[0]);
        int progress = 0;
        if (p->state == OMX_StateExecuting && held[0] != NULL && asrc_fill(p, held[0])) {
            p->ports[0]->ReturnBufferFunction(p->ports[0], held[0]);
            held[0] = NULL;
            progress = 1;
        }
        if (!progress) {
            zjx_omx_timed_down(p->bMgmtSem, ZJX_REC_POLL_MS);
        }
    }
    return NULL;
}

static OMX_ERRORTYPE asrc_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_asrc_PrivateType* p = comp->pComponentPrivate;
    if (index == OMX_IndexParamAudioPcm && data != NULL) {
        OMX_AUDIO_PARAM_PCMMODETYPE* pcm = data;
        if (pcm->nPortIndex != 0) {
            return OMX_ErrorBadPortIndex;
        }
        memcpy(pcm, &p->pcm, sizeof *pcm);
        return OMX_ErrorNone;
    }
    return zjx_omx_get_parameter(handle, index, data);
}

static OMX_ERRORTYPE asrc_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_asrc_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == ZJX_INDEX_AUDIO_DATA) {
        return asrc_take_chunk(p, data);
    }
    if (index == OMX_IndexParamAudioPcm) {
        const OMX_AUDIO_PARAM_PCMMODETYPE* pcm = data;
        if (pcm->nPortIndex != 0) {
            return OMX_ErrorBadPortIndex;
        }
        if (pcm->nChannels < 1 || pcm->nChannels > 2 || pcm->nSamplingRate < 1000
            || pcm->nSamplingRate > 192000 || pcm->nBitPerSample != 16) {
            return OMX_ErrorBadParameter;
        }
        pthread_mutex_lock(&p->ring_lock);
        p->pcm.nChannels = pcm->nChannels;
        p->pcm.nSamplingRate = pcm->nSamplingRate;
        pthread_mutex_unlock(&p->ring_lock);
        return OMX_ErrorNone;
    }
    return common_SetParameter(handle, index, data);
}

static OMX_ERRORTYPE asrc_Destructor(OMX_COMPONENTTYPE* comp)
{
    zjx_asrc_PrivateType* p = comp->pComponentPrivate;
    free(p->ring);
    p->ring = NULL;
    pthread_mutex_destroy(&p->ring_lock);
    zjx_omx_destroy_ports(comp);
    return omx_base_source_Destructor(comp);
}

OMX_ERRORTYPE zjx_audio_source_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name)
{
    static const zjx_omx_port_spec ports[] = {
        {OMX_PortDomainAudio, OMX_FALSE, ZJX_PCM_OUT_SIZE},
    };
    static const zjx_omx_setup setup = {
        .private_size = sizeof(zjx_asrc_PrivateType),
        .base = ZJX_OMX_SOURCE,
        .ports = ports,
        .port_count = 1,
        .thread = asrc_thread,
        .destructor = asrc_Destructor,
        .set_parameter = asrc_SetParameter,
        .get_parameter = asrc_GetParameter,
    };
    OMX_ERRORTYPE err = zjx_omx_construct(comp, name, &setup);
    if (err != OMX_ErrorNone) {
        return err;
    }
    zjx_asrc_PrivateType* p = comp->pComponentPrivate;
    pthread_mutex_init(&p->ring_lock, NULL);
    p->ports[0]->sPortParam.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    zjx_omx_init_record(&p->pcm, sizeof p->pcm, 0);
    p->pcm.nChannels = 1;
    p->pcm.nSamplingRate = 8000;
    p->pcm.nBitPerSample = 16;
    p->pcm.eNumData = OMX_NumericalDataSigned;
    p->pcm.eEndian = OMX_EndianLittle;
    p->pcm.bInterleaved = OMX_TRUE;
    p->pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
    return OMX_ErrorNone;
}

/* ===================================================================================== */
/* Video source                                                                           */
/* ===================================================================================== */

/* Holds the buffers it is given until they are flushed: pictures reach the encoder another
 * way, so there is never anything to fill. */
static void* vsrc_thread(void* param)
{
    OMX_COMPONENTTYPE* comp = param;
    omx_base_component_PrivateType* p = comp->pComponentPrivate;
    OMX_BUFFERHEADERTYPE* held[1] = {NULL};
    while (zjx_omx_running(p)) {
        zjx_omx_serve_flushes(p, held, 1);
        if (p->state == OMX_StateLoaded || p->state == OMX_StateInvalid) {
            break;
        }
        /* Every buffer in the queue stays there; the base returns them at a flush. */
        zjx_omx_timed_down(p->bMgmtSem, ZJX_REC_POLL_MS);
    }
    return NULL;
}

static OMX_ERRORTYPE vsrc_Destructor(OMX_COMPONENTTYPE* comp)
{
    zjx_omx_destroy_ports(comp);
    return omx_base_source_Destructor(comp);
}

OMX_ERRORTYPE zjx_video_source_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name)
{
    static const zjx_omx_port_spec ports[] = {
        {OMX_PortDomainVideo, OMX_FALSE, 176 * 144 * 3 / 2},
    };
    static const zjx_omx_setup setup = {
        .private_size = sizeof(omx_base_source_PrivateType),
        .base = ZJX_OMX_SOURCE,
        .ports = ports,
        .port_count = 1,
        .thread = vsrc_thread,
        .destructor = vsrc_Destructor,
        .set_parameter = common_SetParameter,
        .get_parameter = zjx_omx_get_parameter,
    };
    OMX_ERRORTYPE err = zjx_omx_construct(comp, name, &setup);
    if (err != OMX_ErrorNone) {
        return err;
    }
    omx_base_source_PrivateType* p = comp->pComponentPrivate;
    OMX_PARAM_PORTDEFINITIONTYPE* def = &p->ports[0]->sPortParam;
    def->format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    def->format.video.eColorFormat = OMX_COLOR_FormatYUV420PackedSemiPlanar;
    def->format.video.nFrameWidth = 176;
    def->format.video.nFrameHeight = 144;
    return OMX_ErrorNone;
}

/* ===================================================================================== */
/* Audio encoder                                                                          */
/* ===================================================================================== */

DERIVEDCLASS(zjx_aenc_PrivateType, omx_base_filter_PrivateType)
#define zjx_aenc_PrivateType_FIELDS                                                                \
    omx_base_filter_PrivateType_FIELDS zjx_av_encoder* av;                                         \
    int config_sent;                                                                               \
    int failed;                                                                                    \
    int ending;                                                                                    \
    int amr; /* 0 AAC, 1 AMR narrow band, 2 AMR wide band: by the component's name */              \
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;                                                               \
    OMX_AUDIO_PARAM_AACPROFILETYPE aac;
ENDCLASS(zjx_aenc_PrivateType)

/* The codec of the component's kind. The recording graph sets every audio encoder up as an AAC
 * one (the AAC record's bit rate is the one it gives); an AMR encoder takes the PCM format and
 * that bit rate from it and writes AMR at its highest mode not above it. */
static zjx_av_encoder* aenc_open(const zjx_aenc_PrivateType* p)
{
    const int rate = (int)p->pcm.nSamplingRate;
    const int channels = (int)p->pcm.nChannels;
    const int bit_rate = (int)p->aac.nBitRate;
    return p->amr != 0 ? zjx_av_encoder_open_amr(p->amr == 2, rate, channels, bit_rate)
                       : zjx_av_encoder_open_audio(rate, channels, bit_rate);
}

/* One packet of the draining codec a step; its end sends the flagged empty output and lets the
 * input go. */
static void aenc_drain_step(OMX_COMPONENTTYPE* comp, zjx_aenc_PrivateType* p,
    OMX_BUFFERHEADERTYPE* in, OMX_BUFFERHEADERTYPE* out)
{
    (void)comp;
    size_t length = 0;
    int64_t pts = 0;
    int key = 0;
    const int r = zjx_av_encoder_receive(p->av, out->pBuffer, out->nAllocLen, &length, &pts, &key);
    if (r == ZJX_AV_OK) {
        out->nFilledLen = (OMX_U32)length;
        out->nTimeStamp = pts;
        out->nFlags = OMX_BUFFERFLAG_ENDOFFRAME | OMX_BUFFERFLAG_SYNCFRAME;
        return;
    }
    /* Drained (or the codec failed on the way): the stream ends here. */
    p->ending = 3;
    in->nFilledLen = 0;
    out->nFilledLen = 0;
    out->nFlags = OMX_BUFFERFLAG_EOS;
}

/* One step: the configuration first, then a pending packet, else the input goes to the codec
 * and what comes out at once goes out. The input stays in hand while packets are pending. */
/* The end of the stream: once the input flagged it has given all its PCM, the codec drains
 * (its look-ahead and a last part frame) one packet a step, the input kept in hand by a one-byte
 * mark meanwhile, and an empty output flagged end of stream closes the stream. The flag is
 * taken off the input so that the base component's own end-of-stream handling never returns
 * the input before the codec is empty. */
static void aenc_BufferMgmtCallback(
    OMX_COMPONENTTYPE* comp, OMX_BUFFERHEADERTYPE* in, OMX_BUFFERHEADERTYPE* out)
{
    zjx_aenc_PrivateType* p = comp->pComponentPrivate;
    out->nOffset = 0;
    out->nFilledLen = 0;
    out->nFlags = 0;
    if ((in->nFlags & OMX_BUFFERFLAG_EOS) != 0) {
        in->nFlags &= ~(OMX_U32)OMX_BUFFERFLAG_EOS;
        p->ending = p->ending == 0 ? 1 : p->ending;
    }
    if (p->ending == 2) {
        aenc_drain_step(comp, p, in, out);
        return;
    }
    if (p->av == NULL && !p->failed) {
        p->av = aenc_open(p);
        if (p->av == NULL) {
            raise_error(comp, &p->failed, OMX_ErrorUnsupportedSetting);
        }
    }
    if (p->av == NULL) {
        in->nFilledLen = 0;
        if (p->ending == 1) {
            p->ending = 3;
            out->nFlags = OMX_BUFFERFLAG_EOS;
        }
        return;
    }
    if (!p->config_sent) {
        p->config_sent = 1;
        int n = zjx_av_encoder_config(p->av, out->pBuffer, out->nAllocLen);
        if (n > 0) {
            out->nFilledLen = (OMX_U32)n;
            out->nFlags = OMX_BUFFERFLAG_CODECCONFIG;
            return;
        }
    }
    size_t length = 0;
    int64_t pts = 0;
    int key = 0;
    int r = zjx_av_encoder_receive(p->av, out->pBuffer, out->nAllocLen, &length, &pts, &key);
    if (r != ZJX_AV_OK && in->nFilledLen > 0) {
        /* One AAC frame of PCM a step: the input stays in hand until the codec has had all of
         * it, so nothing waits inside the codec for an input that may never come. */
        const OMX_U32 frame = 1024 * 2 * (p->pcm.nChannels > 0 ? p->pcm.nChannels : 1);
        const OMX_U32 n = in->nFilledLen < frame ? in->nFilledLen : frame;
        if (zjx_av_encoder_send(p->av, in->pBuffer + in->nOffset, n, in->nTimeStamp)
            != ZJX_AV_AGAIN) {
            in->nOffset += n;
            in->nFilledLen -= n;
        }
        r = zjx_av_encoder_receive(p->av, out->pBuffer, out->nAllocLen, &length, &pts, &key);
    }
    if (r == ZJX_AV_OK) {
        out->nFilledLen = (OMX_U32)length;
        out->nTimeStamp = pts;
        out->nFlags = OMX_BUFFERFLAG_ENDOFFRAME | OMX_BUFFERFLAG_SYNCFRAME;
    }
    if (p->ending == 1 && in->nFilledLen == 0) {
        /* All the PCM is in the codec: it drains from the next step on. */
        (void)zjx_av_encoder_send(p->av, NULL, 0, 0);
        p->ending = 2;
        in->nOffset = 0;
        in->nFilledLen = 1;
        if (out->nFilledLen == 0) {
            aenc_drain_step(comp, p, in, out);
        }
    }
}

/* The codec opens with the move to Idle; a rate, channel count or bit rate it cannot take
 * raises an error event there and leaves the stream empty (the move goes on). */
static OMX_ERRORTYPE aenc_DoStateSet(OMX_COMPONENTTYPE* comp, OMX_U32 state)
{
    zjx_aenc_PrivateType* p = comp->pComponentPrivate;
    if (p->state == OMX_StateLoaded && state == OMX_StateIdle) {
        zjx_av_encoder_close(p->av);
        p->failed = 0;
        p->config_sent = 0;
        p->ending = 0;
        p->av = aenc_open(p);
        if (p->av == NULL) {
            raise_error(comp, &p->failed, OMX_ErrorUnsupportedSetting);
        }
    }
    return omx_base_component_DoStateSet(comp, state);
}

static OMX_ERRORTYPE aenc_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_aenc_PrivateType* p = comp->pComponentPrivate;
    if (data != NULL && index == OMX_IndexParamAudioPcm) {
        if (((OMX_AUDIO_PARAM_PCMMODETYPE*)data)->nPortIndex != 0) {
            return OMX_ErrorBadPortIndex;
        }
        memcpy(data, &p->pcm, sizeof p->pcm);
        return OMX_ErrorNone;
    }
    if (data != NULL && index == OMX_IndexParamAudioAac) {
        if (((OMX_AUDIO_PARAM_AACPROFILETYPE*)data)->nPortIndex != 1) {
            return OMX_ErrorBadPortIndex;
        }
        memcpy(data, &p->aac, sizeof p->aac);
        return OMX_ErrorNone;
    }
    return zjx_omx_get_parameter(handle, index, data);
}

static OMX_ERRORTYPE aenc_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_aenc_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == OMX_IndexParamAudioPcm) {
        const OMX_AUDIO_PARAM_PCMMODETYPE* pcm = data;
        if (pcm->nPortIndex != 0) {
            return OMX_ErrorBadPortIndex;
        }
        if (pcm->nChannels < 1 || pcm->nChannels > 2 || pcm->nBitPerSample != 16) {
            return OMX_ErrorBadParameter;
        }
        p->pcm.nChannels = pcm->nChannels;
        p->pcm.nSamplingRate = pcm->nSamplingRate;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamAudioAac) {
        const OMX_AUDIO_PARAM_AACPROFILETYPE* aac = data;
        if (aac->nPortIndex != 1) {
            return OMX_ErrorBadPortIndex;
        }
        p->aac.nBitRate = aac->nBitRate;
        p->aac.nChannels = aac->nChannels;
        p->aac.nSampleRate = aac->nSampleRate;
        return OMX_ErrorNone;
    }
    return common_SetParameter(handle, index, data);
}

static OMX_ERRORTYPE aenc_Destructor(OMX_COMPONENTTYPE* comp)
{
    zjx_aenc_PrivateType* p = comp->pComponentPrivate;
    zjx_av_encoder_close(p->av);
    p->av = NULL;
    zjx_omx_destroy_ports(comp);
    return omx_base_filter_Destructor(comp);
}

OMX_ERRORTYPE zjx_audio_encoder_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name)
{
    static const zjx_omx_port_spec ports[] = {
        {OMX_PortDomainAudio, OMX_TRUE, ZJX_PCM_OUT_SIZE},
        {OMX_PortDomainAudio, OMX_FALSE, ZJX_AAC_PACKET_SIZE},
    };
    static const zjx_omx_setup setup = {
        .private_size = sizeof(zjx_aenc_PrivateType),
        .base = ZJX_OMX_FILTER,
        .ports = ports,
        .port_count = 2,
        .two_buffers = aenc_BufferMgmtCallback,
        .do_state_set = aenc_DoStateSet,
        .destructor = aenc_Destructor,
        .set_parameter = aenc_SetParameter,
        .get_parameter = aenc_GetParameter,
    };
    OMX_ERRORTYPE err = zjx_omx_construct(comp, name, &setup);
    if (err != OMX_ErrorNone) {
        return err;
    }
    zjx_aenc_PrivateType* p = comp->pComponentPrivate;
    p->amr = strcmp(name, "OMX.zjx.audio.encoder.amrnb") == 0 ? 1
        : strcmp(name, "OMX.zjx.audio.encoder.amrwb") == 0    ? 2
                                                              : 0;
    p->ports[0]->sPortParam.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    p->ports[1]->sPortParam.format.audio.eEncoding
        = p->amr != 0 ? OMX_AUDIO_CodingAMR : OMX_AUDIO_CodingAAC;
    zjx_omx_init_record(&p->pcm, sizeof p->pcm, 0);
    p->pcm.nChannels = 1;
    p->pcm.nSamplingRate = 8000;
    p->pcm.nBitPerSample = 16;
    p->pcm.eNumData = OMX_NumericalDataSigned;
    p->pcm.eEndian = OMX_EndianLittle;
    p->pcm.bInterleaved = OMX_TRUE;
    p->pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
    zjx_omx_init_record(&p->aac, sizeof p->aac, 1);
    p->aac.nChannels = 1;
    p->aac.nSampleRate = 8000;
    p->aac.nBitRate = 48000;
    p->aac.eAACProfile = OMX_AUDIO_AACObjectLC;
    p->aac.eAACStreamFormat = OMX_AUDIO_AACStreamFormatMP4FF;
    p->aac.eChannelMode = OMX_AUDIO_ChannelModeMono;
    return OMX_ErrorNone;
}

/* ===================================================================================== */
/* Video encoder                                                                          */
/* ===================================================================================== */

typedef struct {
    uint8_t* data;
    size_t length;
    int64_t pts_us;
} zjx_frame;

DERIVEDCLASS(zjx_venc_PrivateType, omx_base_filter_PrivateType)
#define zjx_venc_PrivateType_FIELDS                                                                \
    omx_base_filter_PrivateType_FIELDS zjx_av_encoder* av;                                         \
    int config_sent;                                                                               \
    int failed;                                                                                    \
    OMX_U32 bit_rate;                                                                              \
    pthread_mutex_t frame_lock;                                                                    \
    zjx_frame frames[ZJX_FRAME_QUEUE];                                                             \
    int frame_first;                                                                               \
    int frame_count;                                                                               \
    int ending;                                                                                    \
    unsigned long frames_dropped;
ENDCLASS(zjx_venc_PrivateType)

static OMX_U32 venc_picture_bytes(const zjx_venc_PrivateType* p)
{
    const OMX_PARAM_PORTDEFINITIONTYPE* def = &p->ports[0]->sPortParam;
    return def->format.video.nFrameWidth * def->format.video.nFrameHeight * 3 / 2;
}

/* A picture from the engine: copied before the call returns, since the camera takes its
 * memory back at once. The header is the engine's and is never handed back. */
static OMX_ERRORTYPE venc_EmptyThisBuffer(OMX_HANDLETYPE handle, OMX_BUFFERHEADERTYPE* b)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_venc_PrivateType* p = comp->pComponentPrivate;
    if (b == NULL || b->pBuffer == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (b->nInputPortIndex != 0) {
        return OMX_ErrorBadPortIndex;
    }
    if (p->state != OMX_StateExecuting && p->state != OMX_StatePause) {
        return OMX_ErrorIncorrectStateOperation;
    }
    if ((b->nFlags & OMX_BUFFERFLAG_EOS) != 0) {
        /* The stream ends after what is queued (a picture this header may still carry). */
        pthread_mutex_lock(&p->frame_lock);
        p->ending = p->ending == 0 ? 1 : p->ending;
        pthread_mutex_unlock(&p->frame_lock);
        wake((omx_base_component_PrivateType*)p);
    }
    const OMX_U32 need = venc_picture_bytes(p);
    if (need == 0 || b->nFilledLen < need) {
        return OMX_ErrorNone; /* not a whole picture of the size set: nothing to encode */
    }
    uint8_t* copy = malloc(need);
    if (copy == NULL) {
        return OMX_ErrorInsufficientResources;
    }
    memcpy(copy, b->pBuffer + b->nOffset, need);
    pthread_mutex_lock(&p->frame_lock);
    if (p->frame_count == ZJX_FRAME_QUEUE) {
        /* The encoder fell behind: the oldest picture goes. */
        free(p->frames[p->frame_first].data);
        p->frame_first = (p->frame_first + 1) % ZJX_FRAME_QUEUE;
        p->frame_count--;
        p->frames_dropped++;
    }
    zjx_frame* f = &p->frames[(p->frame_first + p->frame_count) % ZJX_FRAME_QUEUE];
    f->data = copy;
    f->length = need;
    f->pts_us = b->nTimeStamp * 1000; /* the engine's times are milliseconds */
    p->frame_count++;
    pthread_mutex_unlock(&p->frame_lock);
    wake((omx_base_component_PrivateType*)p);
    return OMX_ErrorNone;
}

static int venc_pop(zjx_venc_PrivateType* p, zjx_frame* out)
{
    pthread_mutex_lock(&p->frame_lock);
    int got = p->frame_count > 0;
    if (got) {
        *out = p->frames[p->frame_first];
        p->frame_first = (p->frame_first + 1) % ZJX_FRAME_QUEUE;
        p->frame_count--;
    }
    pthread_mutex_unlock(&p->frame_lock);
    return got;
}

/* An encoder for the ports' settings: the output's coding, the input's picture size and rate. */
static zjx_av_encoder* venc_codec(const zjx_venc_PrivateType* p)
{
    const OMX_PARAM_PORTDEFINITIONTYPE* in = &p->ports[0]->sPortParam;
    const OMX_PARAM_PORTDEFINITIONTYPE* out = &p->ports[1]->sPortParam;
    const int fps = (int)(in->format.video.xFramerate >> 16);
    return zjx_av_encoder_open_video((int)out->format.video.eCompressionFormat,
        (int)in->format.video.nFrameWidth, (int)in->format.video.nFrameHeight, fps > 0 ? fps : 15,
        (int)(p->bit_rate > 0 ? p->bit_rate : 192000), 1);
}

static void venc_open(OMX_COMPONENTTYPE* comp, zjx_venc_PrivateType* p)
{
    if (p->av != NULL || p->failed) {
        return;
    }
    p->av = venc_codec(p);
    if (p->av == NULL) {
        raise_error(comp, &p->failed, OMX_ErrorUnsupportedSetting);
    }
}

/* The stream's last buffer: empty, flagged end of stream. */
static int venc_end(zjx_venc_PrivateType* p, OMX_BUFFERHEADERTYPE* b)
{
    pthread_mutex_lock(&p->frame_lock);
    p->ending = 3;
    pthread_mutex_unlock(&p->frame_lock);
    b->nFilledLen = 0;
    b->nFlags = OMX_BUFFERFLAG_EOS;
    return 1;
}

/* Fills an output buffer: the configuration first, then packets; 1 when it goes out. */
static int venc_fill(OMX_COMPONENTTYPE* comp, zjx_venc_PrivateType* p, OMX_BUFFERHEADERTYPE* b)
{
    b->nOffset = 0;
    b->nFilledLen = 0;
    b->nFlags = 0;
    venc_open(comp, p);
    pthread_mutex_lock(&p->frame_lock);
    const int ending = p->ending;
    pthread_mutex_unlock(&p->frame_lock);
    if (ending == 3) {
        return 0;
    }
    if (p->av == NULL) {
        zjx_frame f;
        while (venc_pop(p, &f)) {
            free(f.data);
        }
        return ending == 1 ? venc_end(p, b) : 0;
    }
    if (!p->config_sent) {
        p->config_sent = 1;
        int n = zjx_av_encoder_config(p->av, b->pBuffer, b->nAllocLen);
        if (n > 0) {
            b->nFilledLen = (OMX_U32)n;
            b->nFlags = OMX_BUFFERFLAG_CODECCONFIG;
            return 1;
        }
    }
    for (;;) {
        size_t length = 0;
        int64_t pts = 0;
        int key = 0;
        int r = zjx_av_encoder_receive(p->av, b->pBuffer, b->nAllocLen, &length, &pts, &key);
        if (r == ZJX_AV_OK) {
            b->nFilledLen = (OMX_U32)length;
            b->nTimeStamp = pts;
            b->nFlags = OMX_BUFFERFLAG_ENDOFFRAME | (key ? OMX_BUFFERFLAG_SYNCFRAME : 0);
            return 1;
        }
        if (r == ZJX_AV_TOO_SMALL) {
            raise_error(comp, &p->failed, OMX_ErrorInsufficientResources);
            return 0;
        }
        zjx_frame f;
        if (!venc_pop(p, &f)) {
            /* Nothing queued: at the end of the stream the codec drains, then the flag goes. */
            pthread_mutex_lock(&p->frame_lock);
            const int now = p->ending;
            if (now == 1) {
                p->ending = 2;
            }
            pthread_mutex_unlock(&p->frame_lock);
            if (now == 1) {
                (void)zjx_av_encoder_send(p->av, NULL, 0, 0);
                continue;
            }
            return now == 2 ? venc_end(p, b) : 0;
        }
        (void)zjx_av_encoder_send(p->av, f.data, f.length, f.pts_us);
        free(f.data);
    }
}

static void* venc_thread(void* param)
{
    OMX_COMPONENTTYPE* comp = param;
    zjx_venc_PrivateType* p = comp->pComponentPrivate;
    omx_base_component_PrivateType* base = (omx_base_component_PrivateType*)p;
    OMX_BUFFERHEADERTYPE* held[2] = {NULL, NULL};
    while (zjx_omx_running(base)) {
        zjx_omx_serve_flushes(base, held, 2);
        if (p->state == OMX_StateLoaded || p->state == OMX_StateInvalid) {
            break;
        }
        zjx_omx_take_buffer(p->ports[1], &held[1]);
        int progress = 0;
        if (p->state == OMX_StateExecuting && held[1] != NULL && venc_fill(comp, p, held[1])) {
            p->ports[1]->ReturnBufferFunction(p->ports[1], held[1]);
            held[1] = NULL;
            progress = 1;
        }
        if (!progress) {
            zjx_omx_timed_down(p->bMgmtSem, ZJX_REC_POLL_MS);
        }
    }
    return NULL;
}

/* The codec opens with the move to Idle, from the settings the graph gave. Settings it cannot
 * take (an H.263 picture of no standard size, say) raise an error event there; the move itself
 * goes on, so the graph's state changes stay whole, and the stream stays empty. */
static OMX_ERRORTYPE venc_DoStateSet(OMX_COMPONENTTYPE* comp, OMX_U32 state)
{
    zjx_venc_PrivateType* p = comp->pComponentPrivate;
    if (p->state == OMX_StateLoaded && state == OMX_StateIdle) {
        zjx_av_encoder_close(p->av);
        p->failed = 0;
        p->config_sent = 0;
        p->av = NULL;
        p->ending = 0;
        venc_open(comp, p);
    }
    return omx_base_component_DoStateSet(comp, state);
}

static OMX_ERRORTYPE venc_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_venc_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == OMX_IndexParamPortDefinition) {
        const OMX_PARAM_PORTDEFINITIONTYPE* def = data;
        OMX_ERRORTYPE err = zjx_omx_set_port_definition(comp, def);
        if (err == OMX_ErrorNone && def->nPortIndex <= 1) {
            OMX_PARAM_PORTDEFINITIONTYPE* own = &p->ports[def->nPortIndex]->sPortParam;
            if (def->format.video.xFramerate != 0) {
                own->format.video.xFramerate = def->format.video.xFramerate;
            }
            if (def->nPortIndex == 1 && def->format.video.nBitrate != 0) {
                own->format.video.nBitrate = def->format.video.nBitrate;
                p->bit_rate = def->format.video.nBitrate;
            }
        }
        return err;
    }
    if (index == OMX_IndexParamVideoBitrate) {
        const OMX_VIDEO_PARAM_BITRATETYPE* rate = data;
        if (rate->nPortIndex == 1 && rate->nTargetBitrate != 0) {
            p->bit_rate = rate->nTargetBitrate;
        }
        return OMX_ErrorNone;
    }
    return common_SetParameter(handle, index, data);
}

static OMX_ERRORTYPE venc_Destructor(OMX_COMPONENTTYPE* comp)
{
    zjx_venc_PrivateType* p = comp->pComponentPrivate;
    zjx_frame f;
    while (venc_pop(p, &f)) {
        free(f.data);
    }
    zjx_av_encoder_close(p->av);
    p->av = NULL;
    pthread_mutex_destroy(&p->frame_lock);
    zjx_omx_destroy_ports(comp);
    return omx_base_filter_Destructor(comp);
}

OMX_ERRORTYPE zjx_video_encoder_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name)
{
    static const zjx_omx_port_spec ports[] = {
        {OMX_PortDomainVideo, OMX_TRUE, 176 * 144 * 3 / 2},
        {OMX_PortDomainVideo, OMX_FALSE, ZJX_VIDEO_OUT_SIZE},
    };
    static const zjx_omx_setup setup = {
        .private_size = sizeof(zjx_venc_PrivateType),
        .base = ZJX_OMX_FILTER,
        .ports = ports,
        .port_count = 2,
        .thread = venc_thread,
        .do_state_set = venc_DoStateSet,
        .destructor = venc_Destructor,
        .set_parameter = venc_SetParameter,
        .get_parameter = zjx_omx_get_parameter,
    };
    OMX_ERRORTYPE err = zjx_omx_construct(comp, name, &setup);
    if (err != OMX_ErrorNone) {
        return err;
    }
    zjx_venc_PrivateType* p = comp->pComponentPrivate;
    pthread_mutex_init(&p->frame_lock, NULL);
    OMX_PARAM_PORTDEFINITIONTYPE* in = &p->ports[0]->sPortParam;
    in->format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    in->format.video.eColorFormat = OMX_COLOR_FormatYUV420PackedSemiPlanar;
    in->format.video.nFrameWidth = 176;
    in->format.video.nFrameHeight = 144;
    OMX_PARAM_PORTDEFINITIONTYPE* out = &p->ports[1]->sPortParam;
    out->format.video.eCompressionFormat = OMX_VIDEO_CodingH263;
    out->format.video.eColorFormat = OMX_COLOR_FormatUnused;
    out->format.video.nFrameWidth = 176;
    out->format.video.nFrameHeight = 144;
    comp->EmptyThisBuffer = venc_EmptyThisBuffer;
    return OMX_ErrorNone;
}

/* ===================================================================================== */
/* Muxer                                                                                  */
/* ===================================================================================== */

DERIVEDCLASS(zjx_mux_PrivateType, omx_base_sink_PrivateType)
#define zjx_mux_PrivateType_FIELDS                                                                 \
    omx_base_sink_PrivateType_FIELDS pthread_mutex_t mux_lock;                                     \
    zjx_av_muxer* av;                                                                              \
    int fd;                                                                                        \
    int64_t offset;                                                                                \
    int64_t length;                                                                                \
    int stream_of[2];                                                                              \
    int failed;                                                                                    \
    int finished;                                                                                  \
    int audio_bit_rate;                                                                            \
    const char* container;
ENDCLASS(zjx_mux_PrivateType)

/* The container of each output format the engine names (its container type values). */
static const char* mux_container_of(int32_t type)
{
    switch (type) {
    case 0:
    case 14:
        return "3gp";
    case 15:
        return "mp4";
    case 33:
        return "amr";
    case 34:
        return "awb";
    case 4:
        return "aac";
    case 35:
        return "adif";
    default:
        return NULL;
    }
}

static int mux_enabled_inputs(zjx_mux_PrivateType* p)
{
    int n = 0;
    for (int i = 0; i < 2; i++) {
        n += PORT_IS_ENABLED(p->ports[i]) ? 1 : 0;
    }
    return n;
}

/* One buffer of an input: a configuration opens its stream, anything else is a packet of it. */
static void mux_take(
    OMX_COMPONENTTYPE* comp, zjx_mux_PrivateType* p, int port, const OMX_BUFFERHEADERTYPE* b)
{
    if (b->nFilledLen == 0 || p->failed || p->finished) {
        return;
    }
    const uint8_t* data = b->pBuffer + b->nOffset;
    pthread_mutex_lock(&p->mux_lock);
    if (p->av == NULL) {
        p->av = p->fd >= 0
            ? zjx_av_muxer_open_container(p->fd, p->offset, mux_enabled_inputs(p), p->container)
            : NULL;
        if (p->av == NULL) {
            pthread_mutex_unlock(&p->mux_lock);
            raise_error(comp, &p->failed, OMX_ErrorContentPipeOpenFailed);
            return;
        }
        (void)zjx_av_muxer_set_bit_rate(p->av, p->audio_bit_rate);
    }
    int r = ZJX_AV_OK;
    if ((b->nFlags & OMX_BUFFERFLAG_CODECCONFIG) != 0 || zjx_av_config_is(data, b->nFilledLen)) {
        if (p->stream_of[port] < 0) {
            r = zjx_av_muxer_add_stream(p->av, data, b->nFilledLen);
            p->stream_of[port] = r >= 0 ? r : -1;
        }
    } else if (p->stream_of[port] >= 0) {
        r = zjx_av_muxer_write(p->av, p->stream_of[port], data, b->nFilledLen, b->nTimeStamp,
            (b->nFlags & OMX_BUFFERFLAG_SYNCFRAME) != 0);
    }
    pthread_mutex_unlock(&p->mux_lock);
    if (r < 0) {
        raise_error(comp, &p->failed, OMX_ErrorStreamCorrupt);
    }
}

static void* mux_thread(void* param)
{
    OMX_COMPONENTTYPE* comp = param;
    zjx_mux_PrivateType* p = comp->pComponentPrivate;
    omx_base_component_PrivateType* base = (omx_base_component_PrivateType*)p;
    OMX_BUFFERHEADERTYPE* held[2] = {NULL, NULL};
    while (zjx_omx_running(base)) {
        zjx_omx_serve_flushes(base, held, 2);
        if (p->state == OMX_StateLoaded || p->state == OMX_StateInvalid) {
            break;
        }
        int progress = 0;
        if (p->state == OMX_StateExecuting) {
            for (int i = 0; i < 2; i++) {
                zjx_omx_take_buffer(p->ports[i], &held[i]);
                if (held[i] != NULL) {
                    mux_take(comp, p, i, held[i]);
                    const OMX_U32 flags = held[i]->nFlags;
                    held[i]->nFilledLen = 0;
                    held[i]->nFlags = 0;
                    p->ports[i]->ReturnBufferFunction(p->ports[i], held[i]);
                    held[i] = NULL;
                    progress = 1;
                    if ((flags & OMX_BUFFERFLAG_EOS) != 0 && p->callbacks != NULL) {
                        /* This input's stream is whole in the muxer. */
                        p->callbacks->EventHandler(
                            comp, p->callbackData, OMX_EventBufferFlag, (OMX_U32)i, flags, NULL);
                    }
                }
            }
        }
        if (!progress) {
            zjx_omx_timed_down(p->bMgmtSem, ZJX_REC_POLL_MS);
        }
    }
    return NULL;
}

/* Closes the file; a failure is reported as an error event unless the component is going
 * away (its client may be gone too). */
static void mux_finish(OMX_COMPONENTTYPE* comp, zjx_mux_PrivateType* p, int report)
{
    pthread_mutex_lock(&p->mux_lock);
    int r = ZJX_AV_OK;
    if (p->av != NULL && !p->finished) {
        r = zjx_av_muxer_finish(p->av);
    }
    p->finished = p->av != NULL;
    zjx_av_muxer_close(p->av);
    p->av = NULL;
    pthread_mutex_unlock(&p->mux_lock);
    if (r != ZJX_AV_OK && report) {
        raise_error(comp, &p->failed, OMX_ErrorStreamCorrupt);
    }
}

/* Leaving Executing closes the file: what the inputs delivered until then is in it. */
static OMX_ERRORTYPE mux_DoStateSet(OMX_COMPONENTTYPE* comp, OMX_U32 state)
{
    zjx_mux_PrivateType* p = comp->pComponentPrivate;
    const OMX_STATETYPE from = p->state;
    if (from == OMX_StateLoaded && state == OMX_StateIdle && PORT_IS_ENABLED(p->ports[1])
        && (strcmp(p->container, "amr") == 0 || strcmp(p->container, "awb") == 0
            || strcmp(p->container, "aac") == 0 || strcmp(p->container, "adif") == 0)) {
        /* An audio file cannot take the video stream: the recording is refused here. */
        raise_error(comp, &p->failed, OMX_ErrorUnsupportedSetting);
    }
    OMX_ERRORTYPE err = omx_base_component_DoStateSet(comp, state);
    if ((from == OMX_StateExecuting || from == OMX_StatePause)
        && (state == OMX_StateIdle || state == OMX_StateLoaded || state == OMX_StateInvalid)) {
        mux_finish(comp, p, 1);
    }
    return err;
}

static OMX_ERRORTYPE mux_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_mux_PrivateType* p = comp->pComponentPrivate;
    if (index == ZJX_INDEX_SOURCE_ID) {
        /* The descriptor itself is the data pointer's value; the range came before it. */
        const int fd = (int)(intptr_t)data;
        const int copy = fd > 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
        if (copy < 0) {
            return OMX_ErrorContentPipeOpenFailed;
        }
        pthread_mutex_lock(&p->mux_lock);
        if (p->fd >= 0) {
            close(p->fd);
        }
        p->fd = copy;
        pthread_mutex_unlock(&p->mux_lock);
        return OMX_ErrorNone;
    }
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == ZJX_INDEX_CONTAINER_TYPE) {
        const OMX_U32 type = *(const OMX_U32*)data;
        const char* container = mux_container_of((int32_t)type);
        if (container == NULL) {
            return OMX_ErrorUnsupportedSetting;
        }
        if (p->state != OMX_StateLoaded) {
            return OMX_ErrorIncorrectStateOperation;
        }
        pthread_mutex_lock(&p->mux_lock);
        p->container = container;
        pthread_mutex_unlock(&p->mux_lock);
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamAudioAac
        && ((const OMX_AUDIO_PARAM_AACPROFILETYPE*)data)->nPortIndex == 0) {
        /* The bit rate the encoder encodes at, which an ADIF header states. */
        const OMX_U32 rate = ((const OMX_AUDIO_PARAM_AACPROFILETYPE*)data)->nBitRate;
        pthread_mutex_lock(&p->mux_lock);
        p->audio_bit_rate = rate < (1u << 23) ? (int)rate : 0;
        pthread_mutex_unlock(&p->mux_lock);
        return OMX_ErrorNone;
    }
    if (index == ZJX_INDEX_SOURCE_OFFSET || index == ZJX_INDEX_SOURCE_LENGTH) {
        const int64_t value = *(const int64_t*)data;
        if (value < 0) {
            return OMX_ErrorBadParameter;
        }
        pthread_mutex_lock(&p->mux_lock);
        *(index == ZJX_INDEX_SOURCE_OFFSET ? &p->offset : &p->length) = value;
        pthread_mutex_unlock(&p->mux_lock);
        return OMX_ErrorNone;
    }
    return common_SetParameter(handle, index, data);
}

static OMX_ERRORTYPE mux_Destructor(OMX_COMPONENTTYPE* comp)
{
    zjx_mux_PrivateType* p = comp->pComponentPrivate;
    mux_finish(comp, p, 0);
    if (p->fd >= 0) {
        close(p->fd);
        p->fd = -1;
    }
    pthread_mutex_destroy(&p->mux_lock);
    zjx_omx_destroy_ports(comp);
    return omx_base_sink_Destructor(comp);
}

OMX_ERRORTYPE zjx_muxer_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name)
{
    static const zjx_omx_port_spec ports[] = {
        {OMX_PortDomainAudio, OMX_TRUE, ZJX_VIDEO_OUT_SIZE},
        {OMX_PortDomainVideo, OMX_TRUE, ZJX_VIDEO_OUT_SIZE},
    };
    static const zjx_omx_setup setup = {
        .private_size = sizeof(zjx_mux_PrivateType),
        .base = ZJX_OMX_SINK,
        .ports = ports,
        .port_count = 2,
        .thread = mux_thread,
        .do_state_set = mux_DoStateSet,
        .destructor = mux_Destructor,
        .set_parameter = mux_SetParameter,
        .get_parameter = zjx_omx_get_parameter,
    };
    OMX_ERRORTYPE err = zjx_omx_construct(comp, name, &setup);
    if (err != OMX_ErrorNone) {
        return err;
    }
    zjx_mux_PrivateType* p = comp->pComponentPrivate;
    pthread_mutex_init(&p->mux_lock, NULL);
    p->fd = -1;
    p->container = "3gp";
    p->stream_of[0] = -1;
    p->stream_of[1] = -1;
    p->ports[0]->sPortParam.format.audio.eEncoding = OMX_AUDIO_CodingAAC;
    p->ports[1]->sPortParam.format.video.eCompressionFormat = OMX_VIDEO_CodingMPEG4;
    return OMX_ErrorNone;
}
