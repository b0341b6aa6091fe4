/* OpenMAX IL components of ours, registered with Debian's Bellagio core beside its own, for the
 * graphs the player engine builds where Bellagio has no component:
 *   OMX.zjx.file.reader   a demuxer stand-in: one audio (PCM) output port that reads a file or a
 *                         descriptor range given as content URI ("fd:<fd>:<offset>:<length>"),
 *                         and the clock input a demuxer has; it answers the duration a WAV
 *                         header states
 *   OMX.zjx.pcm.sink      an audio render stand-in: one audio input port whose bytes go to the
 *                         render callback the engine installs and to the file given as
 *                         content URI
 *   OMX.zjx.fault.refuse  a sink that refuses every state command
 *   OMX.zjx.fault.nostate a sink that never reports a finished state change to Idle
 *   OMX.zjx.fault.error   a sink that raises an error event on its first buffer
 * and the demuxer, decoders and video sink of zjx_omx_av.c and the recording components (audio
 * and video sources, AAC and video encoders, 3GP muxer) of zjx_omx_rec.c. The PCM sink passes the PCM format
 * the graph gave it with each buffer and answers the position it has played to.
 */
/* Bellagio's headers expect the OpenMAX IL and thread types to be known before them. */
#include <pthread.h>

#include <OMX_Component.h>
#include <OMX_Core.h>

#include <bellagio/omxcore.h>

#include "zjx_media_registry.h"
#include "zjx_omx_av.h"

#include <OMX_Audio.h>
#include <OMX_Other.h>

#include <bellagio/omx_base_audio_port.h>
#include <bellagio/omx_base_sink.h>
#include <bellagio/omx_base_source.h>
#include <bellagio/st_static_component_loader.h>

#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define ZJX_BUFFER_SIZE 4096

enum zjx_fault { ZJX_FAULT_NONE, ZJX_FAULT_REFUSE, ZJX_FAULT_NOSTATE, ZJX_FAULT_ERROR };

DERIVEDCLASS(zjx_reader_PrivateType, omx_base_source_PrivateType)
#define zjx_reader_PrivateType_FIELDS                                                              \
    omx_base_source_PrivateType_FIELDS int fd;                                                     \
    int own_fd;                                                                                    \
    off_t pos;                                                                                     \
    off_t end;                                                                                     \
    int64_t source_offset;                                                                         \
    int64_t source_length;                                                                         \
    int64_t duration_ms;
ENDCLASS(zjx_reader_PrivateType)

DERIVEDCLASS(zjx_sink_PrivateType, omx_base_sink_PrivateType)
#define zjx_sink_PrivateType_FIELDS                                                                \
    omx_base_sink_PrivateType_FIELDS FILE* out;                                                    \
    zjx_render_callback render;                                                                    \
    int eos_pending;                                                                               \
    volatile int eos_empty;                                                                        \
    OMX_U32 eos_port;                                                                              \
    OMX_U32 eos_flags;                                                                             \
    int fault;                                                                                     \
    int error_sent;                                                                                \
    OMX_CALLBACKTYPE client;                                                                       \
    OMX_CALLBACKTYPE filtered;                                                                     \
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;                                                               \
    volatile int64_t position_ms;                                                                  \
    OMX_ERRORTYPE (*base_send_command)(OMX_HANDLETYPE, OMX_COMMANDTYPE, OMX_U32, OMX_PTR);         \
    OMX_ERRORTYPE (*base_set_callbacks)(OMX_HANDLETYPE, OMX_CALLBACKTYPE*, OMX_PTR);               \
    OMX_ERRORTYPE (*base_empty_this_buffer)(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*);
ENDCLASS(zjx_sink_PrivateType)

/* The core's base answers the port-domain queries with no ports; ours have one audio port. */
static OMX_ERRORTYPE zjx_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    omx_base_component_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == OMX_IndexParamAudioInit) {
        OMX_PORT_PARAM_TYPE* param = data;
        if (param->nSize != sizeof(OMX_PORT_PARAM_TYPE)) {
            return OMX_ErrorBadParameter;
        }
        param->nPorts = p->sPortTypesParam[OMX_PortDomainAudio].nPorts;
        param->nStartPortNumber = p->sPortTypesParam[OMX_PortDomainAudio].nStartPortNumber;
        return OMX_ErrorNone;
    }
    return omx_base_component_GetParameter(handle, index, data);
}

/* ---- the reader ---- */

static void zjx_reader_close(zjx_reader_PrivateType* p)
{
    if (p->own_fd && p->fd >= 0) {
        close(p->fd);
    }
    p->fd = -1;
    p->own_fd = 0;
}

/* Composed here: this C file is built without the C++ support layer (zjx/base/byte_order.h). */
static uint32_t zjx_le32(const unsigned char* b)
{
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

/* The duration a RIFF/WAVE header states: the data chunk's length over the format chunk's byte
 * rate, in milliseconds; -1 when the range holds no such header. A data chunk that claims more
 * than the range holds (a file cut short, or written while streaming with the length left at
 * its maximum) counts what is there. */
static int64_t zjx_wav_duration_ms(int fd, off_t start, off_t end)
{
    unsigned char head[12];
    if (end - start < 12 || pread(fd, head, sizeof head, start) != (ssize_t)sizeof head
        || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) {
        return -1;
    }
    uint32_t byte_rate = 0;
    off_t at = start + 12;
    for (int chunks = 0; chunks < 64 && end - at >= 8; chunks++) {
        unsigned char chunk[16];
        if (pread(fd, chunk, 8, at) != 8) {
            return -1;
        }
        const uint32_t size = zjx_le32(chunk + 4);
        const off_t body = at + 8;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || end - body < 12 || pread(fd, chunk, 12, body) != 12) {
                return -1;
            }
            byte_rate = zjx_le32(chunk + 8);
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (byte_rate == 0) {
                return -1;
            }
            const int64_t there = (int64_t)(end - body);
            const int64_t length = (int64_t)size < there ? (int64_t)size : there;
            return length * 1000 / (int64_t)byte_rate;
        }
        at = body + (off_t)size + (off_t)(size & 1u);
    }
    return -1;
}

static OMX_ERRORTYPE zjx_reader_open(zjx_reader_PrivateType* p, const char* uri)
{
    zjx_reader_close(p);
    zjx_media_source source;
    if (zjx_media_source_open(uri, &source) != ZJX_MEDIA_OK) {
        return OMX_ErrorContentPipeOpenFailed;
    }
    p->fd = source.fd;
    p->own_fd = source.own_fd;
    p->pos = (off_t)source.start;
    p->end = (off_t)(source.start + source.size);
    p->duration_ms = zjx_wav_duration_ms(p->fd, p->pos, p->end);
    return OMX_ErrorNone;
}

static void zjx_reader_BufferMgmtCallback(OMX_COMPONENTTYPE* comp, OMX_BUFFERHEADERTYPE* out)
{
    zjx_reader_PrivateType* p = comp->pComponentPrivate;
    out->nOffset = 0;
    out->nFilledLen = 0;
    if (p->fd < 0 || p->pos >= p->end) {
        out->nFlags |= OMX_BUFFERFLAG_EOS;
        return;
    }
    off_t want = p->end - p->pos;
    if (want > (off_t)out->nAllocLen) {
        want = (off_t)out->nAllocLen;
    }
    ssize_t n = pread(p->fd, out->pBuffer, (size_t)want, p->pos);
    if (n <= 0) {
        out->nFlags |= OMX_BUFFERFLAG_EOS;
        p->pos = p->end;
        return;
    }
    out->nFilledLen = (OMX_U32)n;
    p->pos += n;
    if (p->pos >= p->end) {
        out->nFlags |= OMX_BUFFERFLAG_EOS;
    }
}

static OMX_ERRORTYPE zjx_reader_SetParameter(
    OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_reader_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == OMX_IndexParamContentURI) {
        return zjx_reader_open(p, (const char*)((OMX_PARAM_CONTENTURITYPE*)data)->contentURI);
    }
    if (index == ZJX_INDEX_SOURCE_OFFSET) {
        p->source_offset = *(const int64_t*)data;
        return OMX_ErrorNone;
    }
    if (index == ZJX_INDEX_SOURCE_LENGTH) {
        p->source_length = *(const int64_t*)data;
        return OMX_ErrorNone;
    }
    if (index == ZJX_INDEX_SOURCE_ID) {
        /* The descriptor itself is the data pointer's value; the range came before it. */
        char uri[96];
        if (zjx_media_source_uri(
                uri, sizeof uri, (int)(intptr_t)data, p->source_offset, p->source_length)
            < 0) {
            return OMX_ErrorBadParameter;
        }
        return zjx_reader_open(p, uri);
    }
    if (index == OMX_IndexParamStandardComponentRole || (OMX_U32)index >= 0x7F000000u) {
        return OMX_ErrorNone;
    }
    return omx_base_component_SetParameter(handle, index, data);
}

static OMX_ERRORTYPE zjx_reader_SetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    if (data != NULL && index == OMX_IndexConfigTimeSeekMode) {
        return OMX_ErrorNone; /* every position is a sync point of raw PCM */
    }
    return omx_base_component_SetConfig(handle, index, data);
}

static OMX_ERRORTYPE zjx_reader_GetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_reader_PrivateType* p = comp->pComponentPrivate;
    if (data != NULL && index == ZJX_INDEX_DURATION) {
        zjx_duration_config* d = data;
        if (d->nPortIndex != 0 || p->fd < 0 || p->duration_ms < 0) {
            return OMX_ErrorUnsupportedSetting;
        }
        d->duration = p->duration_ms;
        return OMX_ErrorNone;
    }
    return omx_base_component_GetConfig(handle, index, data);
}

static OMX_ERRORTYPE zjx_reader_Destructor(OMX_COMPONENTTYPE* comp)
{
    zjx_reader_PrivateType* p = comp->pComponentPrivate;
    zjx_reader_close(p);
    zjx_omx_destroy_ports(comp);
    return omx_base_source_Destructor(comp);
}

/* The PCM output, then the clock input a demuxer has (the graphs leave it disabled). */
static const zjx_omx_port_spec zjx_pcm_output[] = {
    {OMX_PortDomainAudio, OMX_FALSE, ZJX_BUFFER_SIZE},
    {OMX_PortDomainOther, OMX_TRUE, 64},
};
static const zjx_omx_port_spec zjx_pcm_input[] = {
    {OMX_PortDomainAudio, OMX_TRUE, ZJX_BUFFER_SIZE},
};

static OMX_ERRORTYPE zjx_reader_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name)
{
    static const zjx_omx_setup setup = {
        .private_size = sizeof(zjx_reader_PrivateType),
        .base = ZJX_OMX_SOURCE,
        .ports = zjx_pcm_output,
        .port_count = 2,
        .one_buffer = zjx_reader_BufferMgmtCallback,
        .destructor = zjx_reader_Destructor,
        .set_parameter = zjx_reader_SetParameter,
        .get_parameter = zjx_omx_get_parameter,
        .set_config = zjx_reader_SetConfig,
        .get_config = zjx_reader_GetConfig,
    };
    OMX_ERRORTYPE err = zjx_omx_construct(comp, name, &setup);
    if (err != OMX_ErrorNone) {
        return err;
    }
    zjx_reader_PrivateType* p = comp->pComponentPrivate;
    p->ports[0]->sPortParam.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    p->fd = -1;
    p->duration_ms = -1;
    return OMX_ErrorNone;
}

/* ---- the sink and its faulty forms ---- */

static void zjx_sink_BufferMgmtCallback(OMX_COMPONENTTYPE* comp, OMX_BUFFERHEADERTYPE* in)
{
    zjx_sink_PrivateType* p = comp->pComponentPrivate;
    if (p->fault == ZJX_FAULT_ERROR && !p->error_sent && p->client.EventHandler != NULL) {
        p->error_sent = 1;
        p->client.EventHandler(
            comp, p->callbackData, OMX_EventError, (OMX_U32)OMX_ErrorStreamCorrupt, 0, NULL);
    }
    if (in->nFilledLen > 0 && p->pcm.nSamplingRate > 0 && p->pcm.nChannels > 0) {
        /* The position is the end of what this buffer plays. */
        const OMX_U32 bytes = p->pcm.nBitPerSample >= 8 ? p->pcm.nBitPerSample / 8 : 2;
        const int64_t frames = in->nFilledLen / (p->pcm.nChannels * bytes);
        p->position_ms = in->nTimeStamp / 1000 + frames * 1000 / (int64_t)p->pcm.nSamplingRate;
    }
    if (p->render.proc != NULL && in->nFilledLen > 0) {
        /* The PCM format goes along once the graph has told it. */
        (void)p->render.proc(NULL, p->render.context, in, (OMX_INDEXTYPE)0,
            p->pcm.nSamplingRate > 0 ? &p->pcm : NULL);
    }
    if (p->out != NULL && in->nFilledLen > 0) {
        fwrite(in->pBuffer + in->nOffset, 1, in->nFilledLen, p->out);
        fflush(p->out);
    }
    /* A render reports the end of the stream once the last buffer has been rendered. */
    if (p->eos_pending && p->client.EventHandler != NULL) {
        p->eos_pending = 0;
        p->client.EventHandler(
            comp, p->callbackData, OMX_EventBufferFlag, p->eos_port, p->eos_flags, NULL);
    }
    in->nFilledLen = 0;
}

/* Passes every event on, except the completion of a move to Idle for the nostate fault. */
static OMX_ERRORTYPE zjx_sink_filter_event(OMX_HANDLETYPE handle, OMX_PTR appData,
    OMX_EVENTTYPE event, OMX_U32 d1, OMX_U32 d2, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_sink_PrivateType* p = comp->pComponentPrivate;
    if (p->fault == ZJX_FAULT_NOSTATE && event == OMX_EventCmdComplete && d1 == OMX_CommandStateSet
        && d2 == OMX_StateIdle) {
        return OMX_ErrorNone;
    }
    if (event == OMX_EventBufferFlag && (d2 & OMX_BUFFERFLAG_EOS) != 0 && !p->eos_empty) {
        /* The base raises it before handing the buffer over; it goes out after rendering. */
        p->eos_pending = 1;
        p->eos_port = d1;
        p->eos_flags = d2;
        return OMX_ErrorNone;
    }
    p->eos_empty = 0; /* an empty last buffer renders nothing: the end goes out now */
    if (p->client.EventHandler == NULL) {
        return OMX_ErrorNone;
    }
    return p->client.EventHandler(handle, appData, event, d1, d2, data);
}

static OMX_ERRORTYPE zjx_sink_SetCallbacks(
    OMX_HANDLETYPE handle, OMX_CALLBACKTYPE* callbacks, OMX_PTR appData)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_sink_PrivateType* p = comp->pComponentPrivate;
    if (callbacks == NULL) {
        return OMX_ErrorBadParameter;
    }
    p->client = *callbacks;
    p->filtered = *callbacks;
    p->filtered.EventHandler = zjx_sink_filter_event;
    return p->base_set_callbacks(handle, &p->filtered, appData);
}

/* Notes whether the buffer that ends the stream carries data (rendered after the base raised
 * the end) or nothing (no rendering follows). */
static OMX_ERRORTYPE zjx_sink_EmptyThisBuffer(OMX_HANDLETYPE handle, OMX_BUFFERHEADERTYPE* b)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_sink_PrivateType* p = comp->pComponentPrivate;
    if (b != NULL && (b->nFlags & OMX_BUFFERFLAG_EOS) != 0) {
        p->eos_empty = b->nFilledLen == 0;
    }
    return p->base_empty_this_buffer(handle, b);
}

static OMX_ERRORTYPE zjx_sink_SendCommand(
    OMX_HANDLETYPE handle, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_sink_PrivateType* p = comp->pComponentPrivate;
    if (p->fault == ZJX_FAULT_REFUSE && cmd == OMX_CommandStateSet) {
        return OMX_ErrorIncorrectStateTransition;
    }
    return p->base_send_command(handle, cmd, param, data);
}

static OMX_ERRORTYPE zjx_sink_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_sink_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == OMX_IndexParamContentURI) {
        if (p->out != NULL) {
            fclose(p->out);
        }
        p->out = fopen((const char*)((OMX_PARAM_CONTENTURITYPE*)data)->contentURI, "wbe");
        return p->out != NULL ? OMX_ErrorNone : OMX_ErrorContentPipeOpenFailed;
    }
    if (index == OMX_IndexParamStandardComponentRole) {
        return OMX_ErrorNone;
    }
    if (index == ZJX_INDEX_RENDER_CALLBACK) {
        p->render = *(const zjx_render_callback*)data;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamAudioPcm) {
        const OMX_AUDIO_PARAM_PCMMODETYPE* pcm = data;
        if (pcm->nPortIndex != 0 || pcm->nChannels < 1 || pcm->nChannels > 8
            || pcm->nSamplingRate < 1000 || pcm->nSamplingRate > 192000) {
            return OMX_ErrorBadParameter;
        }
        p->pcm = *pcm;
        p->pcm.nSize = sizeof p->pcm;
        if (p->pcm.nBitPerSample == 0) {
            p->pcm.nBitPerSample = 16;
        }
        return OMX_ErrorNone;
    }
    if ((OMX_U32)index >= 0x7F000000u) {
        return OMX_ErrorNone;
    }
    return omx_base_component_SetParameter(handle, index, data);
}

static OMX_ERRORTYPE zjx_sink_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_sink_PrivateType* p = comp->pComponentPrivate;
    if (data != NULL && index == OMX_IndexParamAudioPcm) {
        OMX_AUDIO_PARAM_PCMMODETYPE* pcm = data;
        if (pcm->nPortIndex != 0) {
            return OMX_ErrorBadPortIndex;
        }
        if (p->pcm.nSamplingRate == 0) {
            return OMX_ErrorUnsupportedSetting;
        }
        const OMX_U32 size = pcm->nSize;
        const OMX_VERSIONTYPE version = pcm->nVersion;
        *pcm = p->pcm;
        pcm->nSize = size;
        pcm->nVersion = version;
        return OMX_ErrorNone;
    }
    return zjx_GetParameter(handle, index, data);
}

static OMX_ERRORTYPE zjx_sink_GetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_sink_PrivateType* p = comp->pComponentPrivate;
    if (data != NULL && index == OMX_IndexConfigTimePosition) {
        ((OMX_TIME_CONFIG_TIMESTAMPTYPE*)data)->nTimestamp = p->position_ms;
        return OMX_ErrorNone;
    }
    return omx_base_component_GetConfig(handle, index, data);
}

static OMX_ERRORTYPE zjx_sink_SetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_sink_PrivateType* p = comp->pComponentPrivate;
    if (data != NULL && index == OMX_IndexConfigTimePosition) {
        p->position_ms = ((const OMX_TIME_CONFIG_TIMESTAMPTYPE*)data)->nTimestamp;
        return OMX_ErrorNone;
    }
    return omx_base_component_SetConfig(handle, index, data);
}

static OMX_ERRORTYPE zjx_sink_Destructor(OMX_COMPONENTTYPE* comp)
{
    zjx_sink_PrivateType* p = comp->pComponentPrivate;
    if (p->out != NULL) {
        fclose(p->out);
        p->out = NULL;
    }
    zjx_omx_destroy_ports(comp);
    return omx_base_sink_Destructor(comp);
}

static OMX_ERRORTYPE zjx_sink_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name)
{
    static const zjx_omx_setup setup = {
        .private_size = sizeof(zjx_sink_PrivateType),
        .base = ZJX_OMX_SINK,
        .ports = zjx_pcm_input,
        .port_count = 1,
        .one_buffer = zjx_sink_BufferMgmtCallback,
        .destructor = zjx_sink_Destructor,
        .set_parameter = zjx_sink_SetParameter,
        .get_parameter = zjx_sink_GetParameter,
        .set_config = zjx_sink_SetConfig,
        .get_config = zjx_sink_GetConfig,
    };
    OMX_ERRORTYPE err = zjx_omx_construct(comp, name, &setup);
    if (err != OMX_ErrorNone) {
        return err;
    }
    zjx_sink_PrivateType* p = comp->pComponentPrivate;
    p->ports[0]->sPortParam.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    p->fault = ZJX_FAULT_NONE;
    if (strcmp(name, "OMX.zjx.fault.refuse") == 0) {
        p->fault = ZJX_FAULT_REFUSE;
    } else if (strcmp(name, "OMX.zjx.fault.nostate") == 0) {
        p->fault = ZJX_FAULT_NOSTATE;
    } else if (strcmp(name, "OMX.zjx.fault.error") == 0) {
        p->fault = ZJX_FAULT_ERROR;
    }
    p->base_send_command = comp->SendCommand;
    p->base_set_callbacks = comp->SetCallbacks;
    comp->SendCommand = zjx_sink_SendCommand;
    comp->SetCallbacks = zjx_sink_SetCallbacks;
    p->base_empty_this_buffer = comp->EmptyThisBuffer;
    comp->EmptyThisBuffer = zjx_sink_EmptyThisBuffer;
    return OMX_ErrorNone;
}

/* ---- registration with the core ---- */

struct zjx_entry {
    const char* name;
    const char* role;
    OMX_ERRORTYPE (*constructor)(OMX_COMPONENTTYPE*, OMX_STRING);
};

static const struct zjx_entry zjx_entries[] = {
    {"OMX.zjx.file.reader", "demuxer.pcm", zjx_reader_Constructor},
    {"OMX.zjx.pcm.sink", "audio_render.pcm", zjx_sink_Constructor},
    {"OMX.zjx.fault.refuse", "audio_render.pcm", zjx_sink_Constructor},
    {"OMX.zjx.fault.nostate", "audio_render.pcm", zjx_sink_Constructor},
    {"OMX.zjx.fault.error", "audio_render.pcm", zjx_sink_Constructor},
    {"OMX.zjx.av.demuxer", "demuxer.av", zjx_demuxer_Constructor},
    {"OMX.zjx.audio.decoder", "audio_decoder.av", zjx_audio_decoder_Constructor},
    {"OMX.zjx.video.decoder", "video_decoder.av", zjx_video_decoder_Constructor},
    {"OMX.zjx.video.decoder.rgb565", "video_decoder.av", zjx_video_decoder_Constructor},
    {"OMX.zjx.video.sink", "video_render.yuv", zjx_video_sink_Constructor},
    {"OMX.zjx.audio.source", "audio_source.pcm", zjx_audio_source_Constructor},
    {"OMX.zjx.video.source", "video_source.yuv", zjx_video_source_Constructor},
    {"OMX.zjx.audio.encoder", "audio_encoder.aac", zjx_audio_encoder_Constructor},
    {"OMX.zjx.audio.encoder.amrnb", "audio_encoder.amrnb", zjx_audio_encoder_Constructor},
    {"OMX.zjx.audio.encoder.amrwb", "audio_encoder.amrwb", zjx_audio_encoder_Constructor},
    {"OMX.zjx.video.encoder", "video_encoder.av", zjx_video_encoder_Constructor},
    {"OMX.zjx.muxer", "muxer.3gp", zjx_muxer_Constructor},
};

#define ZJX_ENTRIES ((int)(sizeof zjx_entries / sizeof zjx_entries[0]))

static char* zjx_copy(const char* s)
{
    char* copy = calloc(1, OMX_MAX_STRINGNAME_SIZE);
    if (copy != NULL) {
        strncpy(copy, s, OMX_MAX_STRINGNAME_SIZE - 1);
    }
    return copy;
}

/* The core calls this once with NULL for the count, then with the records to fill. */
int omx_component_library_Setup(stLoaderComponentType** components)
{
    if (components == NULL) {
        return ZJX_ENTRIES;
    }
    for (int i = 0; i < ZJX_ENTRIES; i++) {
        stLoaderComponentType* c = components[i];
        c->componentVersion.s.nVersionMajor = 1;
        c->componentVersion.s.nVersionMinor = 1;
        c->componentVersion.s.nRevision = 1;
        c->componentVersion.s.nStep = 1;
        c->name = zjx_copy(zjx_entries[i].name);
        c->name_specific_length = 1;
        c->name_specific = calloc(1, sizeof(char*));
        c->role_specific = calloc(1, sizeof(char*));
        if (c->name == NULL || c->name_specific == NULL || c->role_specific == NULL) {
            return OMX_ErrorInsufficientResources;
        }
        c->name_specific[0] = zjx_copy(zjx_entries[i].name);
        c->role_specific[0] = zjx_copy(zjx_entries[i].role);
        c->constructor = zjx_entries[i].constructor;
    }
    return ZJX_ENTRIES;
}
