/* OpenMAX IL components of ours that decode through Debian's FFmpeg libraries (zjx_av_core):
 *   OMX.zjx.av.demuxer     a demuxer: one output port per stream (audio first, then video) and
 *                          a trailing clock input port, laid out when the content URI is set;
 *                          each stream starts with a configuration buffer, then one packet per
 *                          buffer; answers duration, sync points, rotation and stream queries
 *   OMX.zjx.audio.decoder  compressed audio (AMR, AAC, MP3, Vorbis) to 16-bit PCM
 *   OMX.zjx.video.decoder  H.263, MPEG-4, AVC (and MPEG-2, MJPEG) to YUV 4:2:0 planar
 *   OMX.zjx.video.decoder.rgb565  the same decoder with RGB565 pictures
 *   OMX.zjx.video.sink     a video render: each picture goes to the engine's render callback
 * A decoder reports new output settings (PCM format, picture size) with a port settings
 * change before its first output in that format.
 */
#include <pthread.h>

#include "zjx_omx_av.h"

#include "zjx_av_core.h"
#include "zjx_media_registry.h"

#include <OMX_Audio.h>
#include <OMX_Other.h>
#include <OMX_Video.h>

#include <bellagio/omxcore.h>

#include <bellagio/omx_base_audio_port.h>
#include <bellagio/omx_base_filter.h>
#include <bellagio/omx_base_sink.h>
#include <bellagio/omx_base_source.h>
#include <bellagio/omx_base_video_port.h>

#include <errno.h>
#include <inttypes.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The demuxer's outputs and the decoders' inputs start with the same sizes, so a packet that fits
   the one side fits the other. */
#define ZJX_AUDIO_PACKET_SIZE (64 * 1024)
#define ZJX_VIDEO_PACKET_SIZE (512 * 1024)
#define ZJX_PCM_BUFFER_SIZE 32768 /* a little under 0.2 s of 44.1 kHz stereo */
/* The demuxer's most: audio, video and the clock. The per-port arrays have this length, and
   zjx_omx_construct refuses a setup with more. */
#define ZJX_MAX_PORTS 3
/* The longest the demuxer's thread sleeps before it looks at its ports again when nobody raises
   bMgmtSem. */
#define ZJX_POLL_MS 20

/* These lie above 0x7F000000, where OpenMAX IL's vendor indices begin. The decoders and the sink
   accept such an index in SetParameter even when they do nothing with it, so a client may send one
   setting to the whole graph. */
#define ZJX_INDEX_PICTURE ((OMX_INDEXTYPE)0x7F00000A)
#define ZJX_INDEX_SINGLE_FRAME ((OMX_INDEXTYPE)0x7F000016)
#define ZJX_INDEX_HEADERS ((OMX_INDEXTYPE)0x7F00001D)
#define ZJX_INDEX_SYNC_POINTS ((OMX_INDEXTYPE)0x7F000020)
#define ZJX_INDEX_AUDIO_RENDER_SETUP ((OMX_INDEXTYPE)0x7F000021)
#define ZJX_INDEX_ROTATION ((OMX_INDEXTYPE)0x7F000023)
#define ZJX_INDEX_INTERLACED ((OMX_INDEXTYPE)0x7F000030)
#define ZJX_INDEX_FOURCC ((OMX_INDEXTYPE)0x7F000031)
#define ZJX_INDEX_BLOCK_UNKNOWN ((OMX_INDEXTYPE)0x7F000034)

/* The sync points answer: requested position, zero, previous and next sync point (ms). */
typedef struct {
    /* Filled in by the client; demux_query reads it and writes previous and next. The record is
       passed as a bare pointer without a size field, which is why its layout is asserted below. */
    uint32_t position;
    uint32_t zero;
    int64_t previous;
    int64_t next;
} zjx_sync_points;
_Static_assert(sizeof(zjx_sync_points) == 24, "sync point record is 24 bytes");

/* The picture record a video render hands the engine with each picture. */
typedef struct {
    void* y;
    void* u;
    void* v;
    uint32_t picture[3];
    uint32_t width;
    uint32_t height;
    uint32_t colour;
} zjx_picture;

/* Vendor settings that the demuxer accepts without acting on them here. It handles
   ZJX_INDEX_SINGLE_FRAME itself before it asks this. */
static OMX_BOOL vendor_index(OMX_INDEXTYPE index)
{
    return index == ZJX_INDEX_SINGLE_FRAME || index == ZJX_INDEX_HEADERS
            || index == ZJX_INDEX_BLOCK_UNKNOWN || index == ZJX_INDEX_AUDIO_RENDER_SETUP
        ? OMX_TRUE
        : OMX_FALSE;
}

/* Answers the four per-domain port queries from the counts lay_out_ports keeps.
   OMX_ErrorUnsupportedIndex means "not one of these": the GetParameter functions go on to their
   other handlers on that result and return on every other one. */
OMX_ERRORTYPE zjx_get_domain_ports(OMX_COMPONENTTYPE* comp, OMX_INDEXTYPE index, OMX_PTR data)
{
    omx_base_component_PrivateType* p = comp->pComponentPrivate;
    int domain;
    switch (index) {
    case OMX_IndexParamAudioInit:
        domain = OMX_PortDomainAudio;
        break;
    case OMX_IndexParamVideoInit:
        domain = OMX_PortDomainVideo;
        break;
    case OMX_IndexParamImageInit:
        domain = OMX_PortDomainImage;
        break;
    case OMX_IndexParamOtherInit:
        domain = OMX_PortDomainOther;
        break;
    default:
        return OMX_ErrorUnsupportedIndex;
    }
    OMX_PORT_PARAM_TYPE* param = data;
    /* The caller's nSize must match exactly, since the two fields below are written on the
       strength of it. */
    if (param->nSize != sizeof(OMX_PORT_PARAM_TYPE)) {
        return OMX_ErrorBadParameter;
    }
    param->nPorts = p->sPortTypesParam[domain].nPorts;
    param->nStartPortNumber = p->sPortTypesParam[domain].nStartPortNumber;
    return OMX_ErrorNone;
}

/* The length of p->ports is not stored; it is the sum of the domain counts. The counts and the
   array must therefore change together, as they do in lay_out_ports and destroy_ports. */
static OMX_U32 total_ports(const omx_base_component_PrivateType* p)
{
    return p->sPortTypesParam[OMX_PortDomainAudio].nPorts
        + p->sPortTypesParam[OMX_PortDomainVideo].nPorts
        + p->sPortTypesParam[OMX_PortDomainImage].nPorts
        + p->sPortTypesParam[OMX_PortDomainOther].nPorts;
}

/* The bounds check for port numbers that come from a client: NULL when there is no such port or
   none are laid out. */
static omx_base_PortType* port_of(omx_base_component_PrivateType* p, OMX_U32 index)
{
    return (p->ports != NULL && index < total_ports(p)) ? p->ports[index] : NULL;
}

/* Frees the ports and their array. A second call finds ports NULL and only clears the counts
   again, so it can run both before a new layout and from a destructor. */
static void destroy_ports(omx_base_component_PrivateType* p)
{
    if (p->ports != NULL) {
        /* Taken before the counts are cleared below, since total_ports computes from them. */
        OMX_U32 n = total_ports(p);
        for (OMX_U32 i = 0; i < n; i++) {
            /* A layout that ran out of memory leaves an empty slot that is already counted. */
            if (p->ports[i] != NULL) {
                p->ports[i]->PortDestructor(p->ports[i]);
            }
        }
        free(p->ports);
        p->ports = NULL;
    }
    for (int d = 0; d < 4; d++) {
        p->sPortTypesParam[d].nPorts = 0;
        p->sPortTypesParam[d].nStartPortNumber = 0;
    }
}

/* Makes one port of a domain at an index; the port array has room for it. */
static OMX_ERRORTYPE make_port(OMX_COMPONENTTYPE* comp, omx_base_PortType** slot, OMX_U32 index,
    int domain, OMX_BOOL input, OMX_U32 size)
{
    OMX_ERRORTYPE err;
    /* The structure allocated must be the one its constructor expects: the audio and video ports
       are larger than the base port and carry a parameter record of their own. Domains other than
       these two become a time port, as the demuxer's clock input is. */
    if (domain == OMX_PortDomainAudio) {
        *slot = calloc(1, sizeof(omx_base_audio_PortType));
        if (*slot == NULL) {
            return OMX_ErrorInsufficientResources;
        }
        err = base_audio_port_Constructor(comp, slot, index, input);
    } else if (domain == OMX_PortDomainVideo) {
        *slot = calloc(1, sizeof(omx_base_video_PortType));
        if (*slot == NULL) {
            return OMX_ErrorInsufficientResources;
        }
        err = base_video_port_Constructor(comp, slot, index, input);
    } else {
        *slot = calloc(1, sizeof(omx_base_PortType));
        if (*slot == NULL) {
            return OMX_ErrorInsufficientResources;
        }
        err = base_port_Constructor(comp, slot, index, input);
        if (err == OMX_ErrorNone) {
            (*slot)->sPortParam.eDomain = OMX_PortDomainOther;
            (*slot)->sPortParam.format.other.eFormat = OMX_OTHER_FormatTime;
        }
    }
    if (err != OMX_ErrorNone) {
        return err;
    }
    (*slot)->sPortParam.nBufferSize = size;
    return OMX_ErrorNone;
}

/* Lays the ports out: per domain in audio, video, other order, each with a count. */
static OMX_ERRORTYPE lay_out_ports(OMX_COMPONENTTYPE* comp, const int* domains,
    const OMX_BOOL* inputs, const OMX_U32* sizes, OMX_U32 count)
{
    omx_base_component_PrivateType* p = comp->pComponentPrivate;
    /* The old ports go first, so pointers to them taken before this call are dead afterwards. A
       caller has to see to it that nobody uses the ports meanwhile; demux_open insists on the
       Loaded state. */
    destroy_ports(p);
    /* At least one slot is requested, since calloc may answer NULL for zero and that would look
       like a lack of memory. */
    p->ports = calloc(count > 0 ? count : 1, sizeof(omx_base_PortType*));
    if (p->ports == NULL) {
        return OMX_ErrorInsufficientResources;
    }
    for (OMX_U32 i = 0; i < count; i++) {
        /* A domain is recorded as a first index and a count, so its ports must stand next to each
           other. Audio, video, other gives starts 0, 1, 2 with one port each; a decoder's two
           audio ports give start 0 and count 2. */
        OMX_PORT_PARAM_TYPE* t = &p->sPortTypesParam[domains[i]];
        if (t->nPorts == 0) {
            t->nStartPortNumber = i;
        }
        /* Counted before the port is made: if make_port fails, destroy_ports still reaches this
           slot. The error return leaves the ports made so far in place for it. */
        t->nPorts++;
        OMX_ERRORTYPE err = make_port(comp, &p->ports[i], i, domains[i], inputs[i], sizes[i]);
        if (err != OMX_ErrorNone) {
            return err;
        }
        /* Ports laid out after the client's callbacks were set take them as the base does. */
        if (p->callbacks != NULL) {
            p->ports[i]->BufferProcessedCallback
                = inputs[i] ? p->callbacks->EmptyBufferDone : p->callbacks->FillBufferDone;
        }
    }
    return OMX_ErrorNone;
}

static OMX_U32 picture_size(OMX_U32 width, OMX_U32 height)
{
    /* The chroma planes round up for odd sizes. A 176x144 picture takes 25344 + 2 * 88 * 72 =
       38016 bytes; a 5x3 one takes 15 + 2 * 3 * 2 = 27. */
    OMX_U32 cw = (width + 1) / 2;
    OMX_U32 ch = (height + 1) / 2;
    return width * height + 2 * cw * ch;
}

/* The bytes of one picture in a colour format (YUV 4:2:0 planar unless RGB565). */
static OMX_U32 picture_bytes(OMX_U32 width, OMX_U32 height, OMX_COLOR_FORMATTYPE colour)
{
    return colour == OMX_COLOR_Format16bitRGB565 ? width * height * 2 : picture_size(width, height);
}

/* Takes what a client may change in a port definition: the buffer count and size and the
 * stream format; a video port keeps room for a whole picture. */
static OMX_ERRORTYPE set_port_definition(
    omx_base_component_PrivateType* p, const OMX_PARAM_PORTDEFINITIONTYPE* def)
{
    omx_base_PortType* port = port_of(p, def->nPortIndex);
    if (port == NULL) {
        return OMX_ErrorBadPortIndex;
    }
    OMX_PARAM_PORTDEFINITIONTYPE* own = &port->sPortParam;
    /* Values outside the accepted range are ignored here and not reported: a count of 100 leaves
       the old count and the call still succeeds. A client that needs to know reads the definition
       back. */
    if (def->nBufferCountActual >= own->nBufferCountMin && def->nBufferCountActual <= 64) {
        own->nBufferCountActual = def->nBufferCountActual;
    }
    if (own->eDomain == OMX_PortDomainVideo) {
        /* The limit keeps the size computation within 32 bits: 4096 * 4096 * 2 is 33554432. Stride
           and slice height follow the picture size; the client's own values for them are not
           taken. */
        if (def->format.video.nFrameWidth <= 4096 && def->format.video.nFrameHeight <= 4096) {
            own->format.video.nFrameWidth = def->format.video.nFrameWidth;
            own->format.video.nFrameHeight = def->format.video.nFrameHeight;
            own->format.video.nStride = (OMX_S32)def->format.video.nFrameWidth;
            own->format.video.nSliceHeight = def->format.video.nFrameHeight;
        }
        own->format.video.eCompressionFormat = def->format.video.eCompressionFormat;
        if (def->format.video.eColorFormat != OMX_COLOR_FormatUnused) {
            own->format.video.eColorFormat = def->format.video.eColorFormat;
        }
        /* Only raw pictures have a size that follows from their dimensions. A compressed port
           keeps its packet size, whatever the picture. */
        if (own->format.video.eCompressionFormat == OMX_VIDEO_CodingUnused) {
            OMX_U32 need = picture_bytes(own->format.video.nFrameWidth,
                own->format.video.nFrameHeight, own->format.video.eColorFormat);
            if (own->nBufferSize < need) {
                own->nBufferSize = need;
            }
        }
    } else if (own->eDomain == OMX_PortDomainAudio) {
        own->format.audio.eEncoding = def->format.audio.eEncoding;
    }
    /* Buffers only grow, up to 64 MiB. This comes after the picture's need was applied, so a
       client's smaller value cannot take the size below one whole picture. */
    if (def->nBufferSize > own->nBufferSize && def->nBufferSize <= 64u * 1024 * 1024) {
        own->nBufferSize = def->nBufferSize;
    }
    return OMX_ErrorNone;
}

/* The port formats, answered from the port definitions. */
static OMX_ERRORTYPE get_port_format(
    omx_base_component_PrivateType* p, OMX_INDEXTYPE index, OMX_PTR data)
{
    if (index == OMX_IndexParamVideoPortFormat) {
        OMX_VIDEO_PARAM_PORTFORMATTYPE* f = data;
        omx_base_PortType* port = port_of(p, f->nPortIndex);
        if (port == NULL || port->sPortParam.eDomain != OMX_PortDomainVideo) {
            return OMX_ErrorBadPortIndex;
        }
        /* A client lists formats by counting nIndex up until OMX_ErrorNoMore. A port has the one
           format it is set to, so index 0 is answered and 1 ends the list. */
        if (f->nIndex > 0) {
            return OMX_ErrorNoMore;
        }
        f->eCompressionFormat = port->sPortParam.format.video.eCompressionFormat;
        f->eColorFormat = port->sPortParam.format.video.eColorFormat;
        f->xFramerate = port->sPortParam.format.video.xFramerate;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamAudioPortFormat) {
        OMX_AUDIO_PARAM_PORTFORMATTYPE* f = data;
        omx_base_PortType* port = port_of(p, f->nPortIndex);
        if (port == NULL || port->sPortParam.eDomain != OMX_PortDomainAudio) {
            return OMX_ErrorBadPortIndex;
        }
        if (f->nIndex > 0) {
            return OMX_ErrorNoMore;
        }
        f->eEncoding = port->sPortParam.format.audio.eEncoding;
        return OMX_ErrorNone;
    }
    return OMX_ErrorUnsupportedIndex;
}

/* Clears the record before it fills in the header, so a caller sets its own fields afterwards. The
   record must be one that has a port number after its version. */
void zjx_omx_init_record(void* record, size_t size, OMX_U32 port)
{
    memset(record, 0, size);
    OMX_PARAM_PORTDEFINITIONTYPE* h = record; /* every record starts with size, version, port */
    h->nSize = (OMX_U32)size;
    h->nVersion.s.nVersionMajor = 1;
    h->nVersion.s.nVersionMinor = 1;
    h->nVersion.s.nRevision = 2;
    h->nPortIndex = port;
}

/* The condition for a buffer thread to go on. While the component moves from Loaded to Idle its
   state may still read Loaded, so the transition counts as running too. */
OMX_BOOL zjx_omx_running(const omx_base_component_PrivateType* p)
{
    return p->state == OMX_StateIdle || p->state == OMX_StateExecuting || p->state == OMX_StatePause
            || p->transientState == OMX_TransStateLoadedToIdle
        ? OMX_TRUE
        : OMX_FALSE;
}

/* Takes one count from the semaphore, or gives up after ms milliseconds. The caller is not told
   which of the two happened and must look at its own state again. */
void zjx_omx_timed_down(tsem_t* sem, unsigned ms)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline); /* the clock of the core's conditions */
    deadline.tv_sec += (time_t)(ms / 1000);
    /* Example: 20 ms from a time with 990000000 ns gives 1010000000 ns, which the carry below
       turns into one more second and 10000000 ns; a tv_nsec of a whole second or more would be
       refused as invalid. */
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&sem->mutex);
    /* The loop covers wake-ups without a count. The deadline is an absolute time, so waiting again
       does not lengthen the wait. */
    while (sem->semval == 0) {
        if (pthread_cond_timedwait(&sem->condition, &sem->mutex, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    /* Tested again after a timeout as well: a count that arrived just then is still taken. */
    if (sem->semval > 0) {
        sem->semval--;
    }
    pthread_mutex_unlock(&sem->mutex);
}

/* Called with flush_mutex held. It reads ports 0 to ports - 1 and so needs them all laid out. */
static OMX_BOOL any_flushing(omx_base_component_PrivateType* p, OMX_U32 ports)
{
    for (OMX_U32 i = 0; i < ports; i++) {
        if (PORT_IS_BEING_FLUSHED(p->ports[i])) {
            return OMX_TRUE;
        }
    }
    return OMX_FALSE;
}

void zjx_omx_serve_flushes(
    omx_base_component_PrivateType* p, OMX_BUFFERHEADERTYPE** held, OMX_U32 ports)
{
    pthread_mutex_lock(&p->flush_mutex);
    /* The flags are read under flush_mutex, but the mutex is released to return buffers and to
       wait, so that the flushing thread can work. The loop looks again afterwards, because another
       port may be under flush by then. */
    while (any_flushing(p, ports)) {
        pthread_mutex_unlock(&p->flush_mutex);
        for (OMX_U32 i = 0; i < ports; i++) {
            if (held[i] != NULL && PORT_IS_BEING_FLUSHED(p->ports[i])) {
                /* The buffer goes back empty: its contents belong to the stream before the flush.
                   The slot is cleared, as the buffer is no longer ours. */
                held[i]->nFilledLen = 0;
                p->ports[i]->ReturnBufferFunction(p->ports[i], held[i]);
                held[i] = NULL;
            }
        }
        /* The hand-shake with the base's flush: the first semaphore says that this thread has let
           go of its buffers, the second holds it until the flush is over. Raised before the
           buffers went back, it would let the flush finish while one is still held here. */
        tsem_up(p->flush_all_condition);
        tsem_down(p->flush_condition);
        pthread_mutex_lock(&p->flush_mutex);
    }
    pthread_mutex_unlock(&p->flush_mutex);
}

void zjx_omx_take_buffer(omx_base_PortType* port, OMX_BUFFERHEADERTYPE** held)
{
    /* The count is looked at first so that tsem_down does not put the thread to sleep here; one
       thread serves several ports and must not wait on a single one. A buffer already held stays,
       and an empty queue leaves *held NULL. */
    if (*held == NULL && PORT_IS_ENABLED(port) && port->pBufferSem->semval > 0) {
        tsem_down(port->pBufferSem);
        if (port->pBufferQueue->nelem > 0) {
            *held = dequeue(port->pBufferQueue);
        }
    }
}

/* ===================================================================================== */
/* The demuxer                                                                            */
/* ===================================================================================== */

DERIVEDCLASS(zjx_demux_PrivateType, omx_base_source_PrivateType)
#define zjx_demux_PrivateType_FIELDS                                                               \
    omx_base_source_PrivateType_FIELDS zjx_av_demuxer* av;                                         \
    pthread_mutex_t av_lock;                                                                       \
    pthread_mutex_t fill_lock;                                                                     \
    int thread_holds;                                                                              \
    OMX_ERRORTYPE (*base_fill_this_buffer)(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*);                 \
    int outputs;                                                                                   \
    int kind[ZJX_MAX_PORTS];                                                                       \
    int config_sent[ZJX_MAX_PORTS];                                                                \
    int eos_sent[ZJX_MAX_PORTS];                                                                   \
    uint8_t* config[ZJX_MAX_PORTS];                                                                \
    int config_size[ZJX_MAX_PORTS];                                                                \
    int64_t source_offset;                                                                         \
    int64_t source_length;                                                                         \
    int single_frame;
ENDCLASS(zjx_demux_PrivateType)

static int demux_port_of_kind(zjx_demux_PrivateType* p, int kind)
{
    /* Port numbers depend on the content: video is port 1 behind an audio stream and port 0
       without one. Returns -1 for a kind the content lacks, or before a source is set. */
    for (int i = 0; i < p->outputs; i++) {
        if (p->kind[i] == kind) {
            return i;
        }
    }
    return -1;
}

static const zjx_av_stream_info* demux_info(zjx_demux_PrivateType* p, OMX_U32 port)
{
    /* The clock input has the number p->outputs, so it has no stream and gives NULL, as does a
       demuxer without a source. */
    if (p->av == NULL || (int)port >= p->outputs) {
        return NULL;
    }
    return zjx_av_demuxer_stream(p->av, p->kind[port]);
}

/* Fills one output buffer: the stream's configuration first, then packets. Returns 1 when the
 * buffer goes back, 0 when it stays for later. */
static int demux_fill(zjx_demux_PrivateType* p, OMX_U32 port, OMX_BUFFERHEADERTYPE* b)
{
    b->nOffset = 0;
    b->nFilledLen = 0;
    b->nFlags = 0;
    b->nTimeStamp = 0;
    /* Nothing follows the end until a seek clears the mark. The buffer stays with the buffer
       thread, which returns it if the port is flushed. */
    if (p->eos_sent[port]) {
        return 0;
    }
    if (!p->config_sent[port]) {
        p->config_sent[port] = 1;
        /* A stream without a record, such as linear PCM, goes straight on to its first packet in
           this same buffer. */
        if (p->config[port] != NULL && (OMX_U32)p->config_size[port] <= b->nAllocLen) {
            memcpy(b->pBuffer, p->config[port], (size_t)p->config_size[port]);
            b->nFilledLen = (OMX_U32)p->config_size[port];
            b->nFlags = OMX_BUFFERFLAG_CODECCONFIG;
            return 1;
        }
    }
    size_t length = 0;
    int64_t pts = -1;
    int last = 0;
    /* A seek and demux_close take this lock as well, so the demuxer cannot move or vanish while a
       packet is copied. */
    pthread_mutex_lock(&p->av_lock);
    int r = p->av != NULL
        ? zjx_av_demuxer_read(p->av, p->kind[port], b->pBuffer, b->nAllocLen, &length, &pts, &last)
        : ZJX_AV_END;
    pthread_mutex_unlock(&p->av_lock);
    /* Nothing was written and no mark was set, so the same buffer can be offered again later. */
    if (r == ZJX_AV_AGAIN || r == ZJX_AV_TOO_SMALL) {
        return 0;
    }
    if (r == ZJX_AV_OK) {
        b->nFilledLen = (OMX_U32)length;
        b->nTimeStamp = pts < 0 ? 0 : pts;
        b->nFlags = OMX_BUFFERFLAG_ENDOFFRAME;
        /* In single-frame mode the first video packet is also the last: it leaves with data and
           the end flag together, and the port then counts as ended. */
        if (p->single_frame && p->kind[port] == ZJX_AV_VIDEO) {
            last = 1;
        }
    }
    /* An end or an error without a packet gives an empty buffer with the end flag; a last packet
       gets the flag beside its data. A broken stream therefore ends for the client instead of
       leaving it waiting. */
    if (r != ZJX_AV_OK || last) {
        b->nFlags |= OMX_BUFFERFLAG_EOS;
        p->eos_sent[port] = 1;
    }
    return 1;
}

/* A filled buffer goes back to the client, the end of a stream announced first. Called with
 * the fill lock held, so that buffers leave in the order their packets were read. */
static void demux_hand_back(
    OMX_COMPONENTTYPE* comp, zjx_demux_PrivateType* p, OMX_U32 port, OMX_BUFFERHEADERTYPE* b)
{
    /* The flags are read while the buffer is still ours. After ReturnBufferFunction the client may
       already be using it again. */
    if (b->nFlags & OMX_BUFFERFLAG_EOS) {
        p->callbacks->EventHandler(
            comp, p->callbackData, OMX_EventBufferFlag, port, b->nFlags, NULL);
    }
    p->ports[port]->ReturnBufferFunction(p->ports[port], b);
}

/* A buffer given while the demuxer plays is filled and handed back at once, in the caller's
 * thread (the decoder's, as it returns the buffer it has decoded): the next packet reaches the
 * decoder without a switch to the demuxer's thread and back, twice per packet. A buffer that
 * cannot be filled now (the stream at its end, the other stream's queue full), one given in
 * another state or while a port is flushed or disabled, and one given while the buffer thread
 * fills, go the base's way, to the buffer thread. */
static OMX_ERRORTYPE demux_FillThisBuffer(OMX_HANDLETYPE handle, OMX_BUFFERHEADERTYPE* b)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_demux_PrivateType* p = comp->pComponentPrivate;
    /* The lock is tried, not waited for. demux_hand_back runs client callbacks with this lock
       held, and a client may give the next buffer from inside such a callback, in the same thread;
       waiting would then block that thread for good. A failed try goes to the base's queue. */
    if (b != NULL && b->nOutputPortIndex < (OMX_U32)p->outputs && p->state == OMX_StateExecuting
        && p->transientState == OMX_TransStateMax && pthread_mutex_trylock(&p->fill_lock) == 0) {
        const OMX_U32 i = b->nOutputPortIndex;
        omx_base_PortType* port = p->ports[i];
        int done = 0;
        /* The state is tested a second time, as it may have changed between the first test and the
           lock. demux_fill comes last because it consumes a packet, which must not happen when the
           buffer is about to go the other way. */
        if (PORT_IS_ENABLED(port) && !PORT_IS_BEING_FLUSHED(port) && !PORT_IS_BEING_DISABLED(port)
            && !PORT_IS_TUNNELED(port) && p->state == OMX_StateExecuting
            && p->transientState == OMX_TransStateMax && demux_fill(p, i, b)) {
            demux_hand_back(comp, p, i, b);
            done = 1;
        }
        /* A buffer the thread holds may be fillable now that this one's packet is out. */
        const int wake = done && p->thread_holds;
        pthread_mutex_unlock(&p->fill_lock);
        if (wake) {
            tsem_up(p->bMgmtSem);
        }
        if (done) {
            return OMX_ErrorNone;
        }
    }
    /* Reached when nothing was filled. demux_fill may have reset the header's length, flags and
       time by then, which is right for a buffer that is still empty. */
    return p->base_fill_this_buffer(handle, b);
}

/* The buffer thread: serves every output port as its buffers come, waiting a bounded time when
 * nothing can be done (a stream at its end, the other stream's queue full, a pause). */
static void* demux_thread(void* param)
{
    OMX_COMPONENTTYPE* comp = param;
    zjx_demux_PrivateType* p = comp->pComponentPrivate;
    OMX_BUFFERHEADERTYPE* held[ZJX_MAX_PORTS] = {NULL, NULL, NULL};
    omx_base_component_PrivateType* base = (omx_base_component_PrivateType*)p;
    while (zjx_omx_running(base)) {
        zjx_omx_serve_flushes(base, held, (OMX_U32)p->outputs);
        /* The state is looked at again because serving a flush can wait a long time. */
        if (p->state == OMX_StateLoaded || p->state == OMX_StateInvalid) {
            break;
        }
        int progress = 0;
        for (int i = 0; i < p->outputs; i++) {
            zjx_omx_take_buffer(p->ports[i], &held[i]);
        }
        /* In other states, such as a pause, the buffers taken above stay in held unfilled until
           playback goes on or a flush returns them. */
        if (p->state == OMX_StateExecuting) {
            for (int i = 0; i < p->outputs; i++) {
                if (held[i] == NULL) {
                    continue;
                }
                /* Held over both the read and the hand-back. If it were released between them,
                   demux_FillThisBuffer could read the next packet and deliver it first. */
                pthread_mutex_lock(&p->fill_lock);
                const int filled = demux_fill(p, (OMX_U32)i, held[i]);
                if (filled) {
                    demux_hand_back(comp, p, (OMX_U32)i, held[i]);
                    held[i] = NULL;
                    progress = 1;
                }
                pthread_mutex_unlock(&p->fill_lock);
            }
        }
        /* After progress the ports are looked at again at once. Otherwise the thread sleeps until
           bMgmtSem is raised, by demux_FillThisBuffer, a seek or the base, or until the poll time
           is over. */
        if (!progress) {
            int holds = 0;
            for (int i = 0; i < p->outputs; i++) {
                holds |= held[i] != NULL;
            }
            pthread_mutex_lock(&p->fill_lock);
            /* Tells demux_FillThisBuffer whether a wake-up is worth its cost: with nothing in hand
               there is nothing a newly read packet could make fillable. */
            p->thread_holds = holds;
            pthread_mutex_unlock(&p->fill_lock);
            zjx_omx_timed_down(p->bMgmtSem, ZJX_POLL_MS);
        }
    }
    return NULL;
}

static void demux_close(zjx_demux_PrivateType* p)
{
    /* Waits for a read in progress and leaves NULL behind, which demux_fill takes as the end of
       the stream. */
    pthread_mutex_lock(&p->av_lock);
    zjx_av_demuxer_close(p->av);
    p->av = NULL;
    pthread_mutex_unlock(&p->av_lock);
    /* Goes over the whole arrays and not just p->outputs, so the next content, perhaps with more
       streams, starts with its records unsent and no port ended. */
    for (int i = 0; i < ZJX_MAX_PORTS; i++) {
        free(p->config[i]);
        p->config[i] = NULL;
        p->config_size[i] = 0;
        p->config_sent[i] = 0;
        p->eos_sent[i] = 0;
    }
}

/* The coding is written twice, to the port definition and to the audio or video port's own
   parameter record, so that both agree. A compressed stream has no colour format, hence
   OMX_COLOR_FormatUnused. */
static void describe_output(omx_base_PortType* port, const zjx_av_stream_info* info)
{
    OMX_PARAM_PORTDEFINITIONTYPE* def = &port->sPortParam;
    if (def->eDomain == OMX_PortDomainAudio) {
        def->format.audio.eEncoding = (OMX_AUDIO_CODINGTYPE)info->omx_coding;
        ((omx_base_audio_PortType*)port)->sAudioParam.eEncoding
            = (OMX_AUDIO_CODINGTYPE)info->omx_coding;
    } else {
        def->format.video.eCompressionFormat = (OMX_VIDEO_CODINGTYPE)info->omx_coding;
        def->format.video.eColorFormat = OMX_COLOR_FormatUnused;
        def->format.video.nFrameWidth = (OMX_U32)info->width;
        def->format.video.nFrameHeight = (OMX_U32)info->height;
        def->format.video.nStride = info->width;
        def->format.video.nSliceHeight = (OMX_U32)info->height;
        omx_base_video_PortType* v = (omx_base_video_PortType*)port;
        v->sVideoParam.eCompressionFormat = (OMX_VIDEO_CODINGTYPE)info->omx_coding;
        v->sVideoParam.eColorFormat = OMX_COLOR_FormatUnused;
    }
}

static OMX_ERRORTYPE demux_open(OMX_COMPONENTTYPE* comp, const char* uri)
{
    zjx_demux_PrivateType* p = comp->pComponentPrivate;
    /* The layout below frees the ports that exist, so content can be set only while the component
       is Loaded and no buffers are in use on them. */
    if (p->state != OMX_StateLoaded) {
        return OMX_ErrorIncorrectStateOperation;
    }
    demux_close(p);
    zjx_av_demuxer* av = zjx_av_demuxer_open(uri);
    if (av == NULL) {
        return OMX_ErrorFormatNotDetected;
    }
    int domains[ZJX_MAX_PORTS];
    OMX_BOOL inputs[ZJX_MAX_PORTS];
    OMX_U32 sizes[ZJX_MAX_PORTS];
    int n = 0;
    /* Audio is visited before video, which fixes the numbering: with both streams audio is 0,
       video 1 and the clock 2; with video alone video is 0 and the clock 1. p->kind maps a port
       back to its stream. */
    for (int kind = ZJX_AV_AUDIO; kind <= ZJX_AV_VIDEO; kind++) {
        const zjx_av_stream_info* info = zjx_av_demuxer_stream(av, kind);
        if (info->present) {
            p->kind[n] = kind;
            domains[n] = kind == ZJX_AV_AUDIO ? OMX_PortDomainAudio : OMX_PortDomainVideo;
            inputs[n] = OMX_FALSE;
            sizes[n] = kind == ZJX_AV_AUDIO ? ZJX_AUDIO_PACKET_SIZE : ZJX_VIDEO_PACKET_SIZE;
            n++;
        }
    }
    p->outputs = n;
    /* The clock input a demuxer has; the graphs leave it disabled. */
    domains[n] = OMX_PortDomainOther;
    inputs[n] = OMX_TRUE;
    sizes[n] = 64;
    OMX_ERRORTYPE err = lay_out_ports(comp, domains, inputs, sizes, (OMX_U32)n + 1);
    /* p->av has not been set yet, so the new demuxer must be closed here or it would be lost. */
    if (err != OMX_ErrorNone) {
        zjx_av_demuxer_close(av);
        p->outputs = 0;
        return err;
    }
    for (int i = 0; i < n; i++) {
        const zjx_av_stream_info* info = zjx_av_demuxer_stream(av, p->kind[i]);
        describe_output(p->ports[i], info);
        if (p->kind[i] == ZJX_AV_AUDIO && info->omx_coding == OMX_AUDIO_CodingPCM) {
            continue; /* linear PCM goes to the render as it stands: no record before it */
        }
        /* Sized for the largest record there can be. If there is no memory or no record, config
           stays NULL and demux_fill starts the stream with its first packet. */
        const size_t need = ZJX_AV_CONFIG_HEADER + ZJX_AV_CONFIG_MAX_EXTRA;
        p->config[i] = malloc(need);
        if (p->config[i] != NULL) {
            p->config_size[i] = zjx_av_demuxer_config(av, p->kind[i], p->config[i], need);
            if (p->config_size[i] <= 0) {
                free(p->config[i]);
                p->config[i] = NULL;
                p->config_size[i] = 0;
            }
        }
    }
    /* Published last, once ports and records are complete. Until then demux_info answers NULL and
       demux_fill would report the end. */
    pthread_mutex_lock(&p->av_lock);
    p->av = av;
    pthread_mutex_unlock(&p->av_lock);
    return OMX_ErrorNone;
}

/* The questions that GetParameter and GetConfig answer alike. OMX_ErrorUnsupportedIndex means the
   index is not one of them and the caller goes on; OMX_ErrorUnsupportedSetting means it is, but
   this content has no answer. */
static OMX_ERRORTYPE demux_query(zjx_demux_PrivateType* p, OMX_INDEXTYPE index, OMX_PTR data)
{
    if (index == ZJX_INDEX_DURATION) {
        zjx_duration_config* d = data;
        const zjx_av_stream_info* info = demux_info(p, d->nPortIndex);
        /* A negative duration stands for an unknown one and is reported as such rather than passed
           on. */
        if (info == NULL || info->duration_ms < 0) {
            return OMX_ErrorUnsupportedSetting;
        }
        d->duration = info->duration_ms;
        return OMX_ErrorNone;
    }
    if (index == ZJX_INDEX_SYNC_POINTS) {
        zjx_sync_points* s = data;
        pthread_mutex_lock(&p->av_lock);
        int r = zjx_av_demuxer_sync_points(p->av, s->position, &s->previous, &s->next);
        pthread_mutex_unlock(&p->av_lock);
        return r == ZJX_AV_OK ? OMX_ErrorNone : OMX_ErrorUnsupportedSetting;
    }
    /* Rotation, interlacing and the four-character code carry no port number, so the video stream
       is looked up here whatever its port. */
    int video = demux_port_of_kind(p, ZJX_AV_VIDEO);
    const zjx_av_stream_info* v = video >= 0 ? demux_info(p, (OMX_U32)video) : NULL;
    if (index == ZJX_INDEX_ROTATION || index == ZJX_INDEX_INTERLACED) {
        if (v == NULL) {
            return OMX_ErrorUnsupportedSetting;
        }
        *(uint32_t*)data = (uint32_t)(index == ZJX_INDEX_ROTATION ? v->rotation : v->interlaced);
        return OMX_ErrorNone;
    }
    if (index == ZJX_INDEX_FOURCC) {
        if (v == NULL) {
            return OMX_ErrorUnsupportedSetting;
        }
        uint8_t* out = data;
        /* The lowest byte goes first: 0x31637661 becomes 61 76 63 31, the text "avc1". Four bytes
           are written and no terminator. */
        for (int i = 0; i < 4; i++) {
            out[i] = (uint8_t)(v->fourcc >> (8 * i));
        }
        return OMX_ErrorNone;
    }
    return OMX_ErrorUnsupportedIndex;
}

static OMX_ERRORTYPE demux_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_demux_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    /* The handlers are tried in turn, and OMX_ErrorUnsupportedIndex alone passes the question on;
       a real error from one of them must not be hidden by the next. */
    OMX_ERRORTYPE err = zjx_get_domain_ports(comp, index, data);
    if (err != OMX_ErrorUnsupportedIndex) {
        return err;
    }
    err = demux_query(p, index, data);
    if (err != OMX_ErrorUnsupportedIndex) {
        return err;
    }
    if (index == OMX_IndexParamAudioMp3) {
        OMX_AUDIO_PARAM_MP3TYPE* mp3 = data;
        const zjx_av_stream_info* info = demux_info(p, mp3->nPortIndex);
        if (info == NULL || p->kind[mp3->nPortIndex] != ZJX_AV_AUDIO) {
            return OMX_ErrorBadPortIndex;
        }
        /* The record describes MP3, which has one or two main channels: a stream that reports six
           is given as 2, and the channel mode below follows from the limited number. */
        mp3->nChannels = (OMX_U32)(info->channels > 2 ? 2 : info->channels);
        mp3->nSampleRate = (OMX_U32)info->sample_rate;
        mp3->eChannelMode
            = mp3->nChannels == 1 ? OMX_AUDIO_ChannelModeMono : OMX_AUDIO_ChannelModeStereo;
        mp3->eFormat = OMX_AUDIO_MP3StreamFormatMP1Layer3;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamAudioPcm) {
        /* The sample format of a linear PCM stream, which the graph gives the render. */
        OMX_AUDIO_PARAM_PCMMODETYPE* pcm = data;
        const zjx_av_stream_info* info = demux_info(p, pcm->nPortIndex);
        if (info == NULL || p->kind[pcm->nPortIndex] != ZJX_AV_AUDIO) {
            return OMX_ErrorBadPortIndex;
        }
        /* Refused for a compressed stream: the format of its samples is for the decoder to tell. */
        if (info->omx_coding != OMX_AUDIO_CodingPCM || info->bits_per_sample == 0) {
            return OMX_ErrorUnsupportedSetting;
        }
        pcm->nChannels = (OMX_U32)info->channels;
        pcm->nSamplingRate = (OMX_U32)info->sample_rate;
        pcm->nBitPerSample = (OMX_U32)info->bits_per_sample;
        /* Linear PCM of 8 bits is unsigned with silence at 128, as in WAV files; wider samples are
           signed. */
        pcm->eNumData
            = info->bits_per_sample == 8 ? OMX_NumericalDataUnsigned : OMX_NumericalDataSigned;
        pcm->eEndian = OMX_EndianLittle;
        pcm->bInterleaved = OMX_TRUE;
        pcm->ePCMMode = OMX_AUDIO_PCMModeLinear;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamVideoProfileLevelCurrent) {
        OMX_VIDEO_PARAM_PROFILELEVELTYPE* pl = data;
        const zjx_av_stream_info* info = demux_info(p, pl->nPortIndex);
        if (info == NULL || p->kind[pl->nPortIndex] != ZJX_AV_VIDEO) {
            return OMX_ErrorBadPortIndex;
        }
        pl->eProfile = info->profile;
        pl->eLevel = info->level;
        return OMX_ErrorNone;
    }
    return omx_base_component_GetParameter(handle, index, data);
}

static OMX_ERRORTYPE demux_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_demux_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == OMX_IndexParamContentURI) {
        return demux_open(comp, (const char*)((OMX_PARAM_CONTENTURITYPE*)data)->contentURI);
    }
    /* Offset and length are merely stored. ZJX_INDEX_SOURCE_ID opens the source with them, so a
       client has to set both before it. */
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
        /* Descriptor 7 with offset 100 and length 0 gives "fd:7:100:0". The longest text has 3 +
           11 + 1 + 20 + 1 + 20 = 56 characters, well within the 96 bytes. */
        if (zjx_media_source_uri(
                uri, sizeof uri, (int)(intptr_t)data, p->source_offset, p->source_length)
            < 0) {
            return OMX_ErrorBadParameter;
        }
        return demux_open(comp, uri);
    }
    if (index == ZJX_INDEX_SINGLE_FRAME) {
        p->single_frame = *(const int32_t*)data != 0;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamStandardComponentRole || vendor_index(index)) {
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamPortDefinition) {
        return set_port_definition((omx_base_component_PrivateType*)p, data);
    }
    return omx_base_component_SetParameter(handle, index, data);
}

static OMX_ERRORTYPE demux_GetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    OMX_ERRORTYPE err = demux_query(comp->pComponentPrivate, index, data);
    return err != OMX_ErrorUnsupportedIndex ? err
                                            : omx_base_component_GetConfig(handle, index, data);
}

static OMX_ERRORTYPE demux_SetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_demux_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == OMX_IndexConfigTimePosition) {
        const OMX_TIME_CONFIG_TIMESTAMPTYPE* t = data;
        /* The seek and the clearing of the end marks happen under the lock a read takes, so no
           packet is read halfway through the move. */
        pthread_mutex_lock(&p->av_lock);
        int r = zjx_av_demuxer_seek(p->av, t->nTimestamp);
        if (r == ZJX_AV_OK) {
            for (int i = 0; i < p->outputs; i++) {
                /* A stream that had ended delivers again. config_sent is left alone: the decoder
                   has its configuration, so packets follow directly. After a failed seek the marks
                   stay as they were. */
                p->eos_sent[i] = 0;
            }
        }
        pthread_mutex_unlock(&p->av_lock);
        /* The buffer thread may be asleep with buffers of an ended stream in hand, which can be
           filled from now on. */
        if (p->bMgmtSem != NULL) {
            tsem_up(p->bMgmtSem);
        }
        return r == ZJX_AV_OK ? OMX_ErrorNone : OMX_ErrorUnsupportedSetting;
    }
    if (index == ZJX_INDEX_SINGLE_FRAME) {
        p->single_frame = *(const int32_t*)data != 0;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexConfigTimeSeekMode) {
        return OMX_ErrorNone; /* seeks always land on the sync point before the position */
    }
    return omx_base_component_SetConfig(handle, index, data);
}

static OMX_ERRORTYPE demux_Destructor(OMX_COMPONENTTYPE* comp)
{
    zjx_demux_PrivateType* p = comp->pComponentPrivate;
    /* demux_close takes av_lock, so it has to run before the mutexes are destroyed, and the
       private structure is last used here before the base's destructor. */
    demux_close(p);
    destroy_ports((omx_base_component_PrivateType*)p);
    pthread_mutex_destroy(&p->av_lock);
    pthread_mutex_destroy(&p->fill_lock);
    return omx_base_source_Destructor(comp);
}

OMX_ERRORTYPE zjx_demuxer_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name)
{
    /* Before a source: one audio output, as a demuxer of no known content. */
    static const zjx_omx_port_spec ports[] = {
        {OMX_PortDomainAudio, OMX_FALSE, ZJX_AUDIO_PACKET_SIZE},
    };
    static const zjx_omx_setup setup = {
        .private_size = sizeof(zjx_demux_PrivateType),
        .base = ZJX_OMX_SOURCE,
        .ports = ports,
        .port_count = 1,
        .thread = demux_thread,
        .destructor = demux_Destructor,
        .set_parameter = demux_SetParameter,
        .get_parameter = demux_GetParameter,
        .set_config = demux_SetConfig,
        .get_config = demux_GetConfig,
    };
    OMX_ERRORTYPE err = zjx_omx_construct(comp, name, &setup);
    if (err != OMX_ErrorNone) {
        return err;
    }
    zjx_demux_PrivateType* p = comp->pComponentPrivate;
    pthread_mutex_init(&p->av_lock, NULL);
    pthread_mutex_init(&p->fill_lock, NULL);
    /* The base's function is kept for the buffers that demux_FillThisBuffer does not fill itself.
       Both lines must follow zjx_omx_construct, whose base constructor sets the handle's
       functions. */
    p->base_fill_this_buffer = comp->FillThisBuffer;
    comp->FillThisBuffer = demux_FillThisBuffer;
    p->ports[0]->sPortParam.format.audio.eEncoding = OMX_AUDIO_CodingAutoDetect;
    /* The placeholder port is not counted as an output: until content is set, the thread and
       demux_FillThisBuffer have no stream to serve. */
    p->outputs = 0;
    return OMX_ErrorNone;
}

/* ===================================================================================== */
/* The decoders                                                                           */
/* ===================================================================================== */

DERIVEDCLASS(zjx_decoder_PrivateType, omx_base_filter_PrivateType)
#define zjx_decoder_PrivateType_FIELDS                                                             \
    omx_base_filter_PrivateType_FIELDS int av_kind;                                                \
    zjx_av_decoder* av;                                                                            \
    int draining;                                                                                  \
    volatile int flush_pending;                                                                    \
    int rgb565;                                                                                    \
    int failed;                                                                                    \
    int out_a;                                                                                     \
    int out_b;                                                                                     \
    OMX_BUFFERHEADERTYPE* gather_out;                                                              \
    size_t gathered;                                                                               \
    OMX_TICKS gather_pts;                                                                          \
    uint8_t* carry;                                                                                \
    size_t carry_size;                                                                             \
    size_t carried;                                                                                \
    OMX_TICKS carry_pts;                                                                           \
    volatile int reconfiguring;                                                                    \
    struct timespec announced;                                                                     \
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
ENDCLASS(zjx_decoder_PrivateType)

static int decoder_coding(zjx_decoder_PrivateType* p)
{
    /* The coding the client set on the input port. It is used when a stream's first packet arrives
       without a configuration record before it. */
    const OMX_PARAM_PORTDEFINITIONTYPE* def = &p->ports[0]->sPortParam;
    return p->av_kind == ZJX_AV_AUDIO ? (int)def->format.audio.eEncoding
                                      : (int)def->format.video.eCompressionFormat;
}

/* A new output format: recorded on the output port and announced before the first output in
 * it. Returns 1 when announced (the buffer in hand goes out empty). */
static int decoder_format_changed(OMX_COMPONENTTYPE* comp, zjx_decoder_PrivateType* p)
{
    /* For sound a is the sample rate and b the channel count; for pictures they are width and
       height. Values of zero or less mean that the codec does not know yet. */
    int a = 0;
    int b = 0;
    zjx_av_decoder_format(p->av, &a, &b);
    if (a <= 0 || b <= 0 || (a == p->out_a && b == p->out_b)) {
        return 0;
    }
    /* Remembered even if no event follows, so that the comparison above stays cheap for later
       packets and gather_target has its numbers. */
    p->out_a = a;
    p->out_b = b;
    OMX_PARAM_PORTDEFINITIONTYPE* out = &p->ports[1]->sPortParam;
    OMX_INDEXTYPE what;
    if (p->av_kind == ZJX_AV_AUDIO) {
        /* No event when the port already has this format. The default is 44100 Hz stereo, so such
           a stream starts without a reconfiguration, while an 8000 Hz mono one is announced. */
        if (p->pcm.nSamplingRate == (OMX_U32)a && p->pcm.nChannels == (OMX_U32)b) {
            return 0;
        }
        p->pcm.nSamplingRate = (OMX_U32)a;
        p->pcm.nChannels = (OMX_U32)b;
        what = OMX_IndexParamAudioPcm;
    } else {
        if (out->format.video.nFrameWidth == (OMX_U32)a
            && out->format.video.nFrameHeight == (OMX_U32)b) {
            return 0;
        }
        out->format.video.nFrameWidth = (OMX_U32)a;
        out->format.video.nFrameHeight = (OMX_U32)b;
        out->format.video.nStride = a;
        out->format.video.nSliceHeight = (OMX_U32)b;
        const OMX_U32 need = picture_bytes((OMX_U32)a, (OMX_U32)b, out->format.video.eColorFormat);
        /* The buffer size only grows; a change to a smaller picture keeps the larger buffers. */
        if (out->nBufferSize < need) {
            out->nBufferSize = need;
        }
        what = OMX_IndexParamPortDefinition;
    }
    /* The client disables the output port, sets the new format along the graph and enables the
     * port again: output made before that would be returned unplayed. */
    p->reconfiguring = 1;
    clock_gettime(CLOCK_MONOTONIC, &p->announced);
    p->callbacks->EventHandler(
        comp, p->callbackData, OMX_EventPortSettingsChanged, 1, (OMX_U32)what, NULL);
    return 1;
}

/* Whether output waits for the client to take a new format: until it enables the output port
 * again, and at most half a second (a client that does not reconfigure). */
#define ZJX_RECONFIGURE_MS 500
static int decoder_reconfiguring(zjx_decoder_PrivateType* p)
{
    if (!p->reconfiguring) {
        return 0;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s it is 1000 - 800
       = 200 ms. The monotonic clock keeps a change of the wall time out of this. */
    const long long ms = (long long)(now.tv_sec - p->announced.tv_sec) * 1000
        + (now.tv_nsec - p->announced.tv_nsec) / 1000000;
    if (ms >= ZJX_RECONFIGURE_MS) {
        p->reconfiguring = 0;
        return 0;
    }
    return 1;
}

static void decoder_fail(OMX_COMPONENTTYPE* comp, zjx_decoder_PrivateType* p)
{
    /* One error event per component, however many packets follow. The mark also stops
       decoder_BufferMgmtCallback from trying to open by coding again; a later configuration record
       can still open a decoder. */
    if (!p->failed) {
        p->failed = 1;
        p->callbacks->EventHandler(
            comp, p->callbackData, OMX_EventError, (OMX_U32)OMX_ErrorFormatNotDetected, 0, NULL);
    }
}

/* Decoded sound is gathered into the output buffer in hand over several packets, up to a tenth
 * of a second (or the buffer's size): one hand-off to the render, and one back, for several
 * codec frames instead of each. While it gathers, the buffer stays in hand showing no data (the
 * base keeps an output buffer with no data and no end of stream) and its length is kept here;
 * a flag on the buffer marks it as the one gathered into, since the client clears the flags of
 * every buffer it gives (a flushed buffer that comes back starts empty). The gathered sound goes
 * out when the buffer is full enough, at the end of the stream, before a configuration record
 * and before sound of another format, which waits in the carry for the next buffer. */
#define ZJX_BUFFERFLAG_GATHERING 0x00100000u
#define ZJX_GATHER_DIVISOR 10 /* a tenth of a second */

static size_t gather_target(const zjx_decoder_PrivateType* p, const OMX_BUFFERHEADERTYPE* out)
{
    /* Two bytes per sample: 44100 Hz stereo gives 44100 * 2 * 2 / 10 = 17640 bytes, 8000 Hz mono
       1600. At 192000 Hz stereo it would be 76800, so a buffer of 32768 bytes sets the limit. */
    const size_t tenth = (size_t)p->out_a * (size_t)p->out_b * 2 / ZJX_GATHER_DIVISOR;
    return tenth < out->nAllocLen ? tenth : out->nAllocLen;
}

/* Sends out what was gathered, with the time of its first sample. */
static void gather_send(zjx_decoder_PrivateType* p, OMX_BUFFERHEADERTYPE* out, size_t length)
{
    /* The end-of-stream flag is not set here: the end follows in an empty buffer of its own. */
    out->nFilledLen = (OMX_U32)length;
    out->nTimeStamp = p->gather_pts;
    out->nFlags = OMX_BUFFERFLAG_ENDOFFRAME;
}

/* Keeps the buffer in hand with length bytes gathered. */
static void gather_keep(zjx_decoder_PrivateType* p, OMX_BUFFERHEADERTYPE* out, size_t length)
{
    /* The samples themselves stay in pBuffer. The next step recognises them by this pointer
       together with the flag, and appends behind length. */
    p->gather_out = out;
    p->gathered = length;
    out->nFilledLen = 0;
    out->nFlags = ZJX_BUFFERFLAG_GATHERING;
}

/* Keeps decoded output for a later buffer; 0 when there is no memory for it. */
static int decoder_keep_carry(
    zjx_decoder_PrivateType* p, const uint8_t* data, size_t length, OMX_TICKS when)
{
    /* The block is reused and grows when needed. On failure the old block stays valid and what was
       carried is unchanged. One output is carried at a time, as the callback sends it before it
       decodes more. */
    if (p->carry_size < length) {
        uint8_t* grown = realloc(p->carry, length);
        if (grown == NULL) {
            return 0;
        }
        p->carry = grown;
        p->carry_size = length;
    }
    memcpy(p->carry, data, length);
    p->carried = length;
    p->carry_pts = when;
    return 1;
}

/* One step of the filter: hand out pending output, else take the input. The input stays in
 * hand (non-zero length) while a stream's last packet is being drained. */
static void decoder_BufferMgmtCallback(
    OMX_COMPONENTTYPE* comp, OMX_BUFFERHEADERTYPE* in, OMX_BUFFERHEADERTYPE* out)
{
    zjx_decoder_PrivateType* p = comp->pComponentPrivate;
    /* Bytes count as gathered only if this is the same buffer and still has the flag. A buffer
       that went to the client and came back has the same address but not the flag, and starts at
       0. */
    size_t gathered
        = out == p->gather_out && (out->nFlags & ZJX_BUFFERFLAG_GATHERING) != 0 ? p->gathered : 0;
    p->gather_out = NULL;
    p->gathered = 0;
    /* The buffer starts each step empty, and the base keeps it in that state. A path that wants it
       sent fills in length or flags; a path that just returns leaves it for the next step. */
    out->nOffset = 0;
    out->nFilledLen = 0;
    out->nFlags = 0;
    const uint8_t* data = in->pBuffer + in->nOffset;
    /* Runs here and not in decoder_SendCommand because the codec is in use by this thread. A drain
       under way and carried or gathered sound all belong to the old position and are dropped. */
    if (p->flush_pending) {
        p->flush_pending = 0;
        p->draining = 0;
        p->carried = 0;
        gathered = 0;
        zjx_av_decoder_flush(p->av);
    }
    /* Neither buffer is touched while the client takes the format. Nothing gathered can be lost by
       returning: a format is announced only when nothing is gathered. */
    if (decoder_reconfiguring(p)) {
        sched_yield(); /* the buffers stay; the client's thread moves the ports */
        return;
    }
    if (p->carried > 0) {
        /* Output of a new format, decoded before: announced, then sent once the client took
         * the format. */
        if (decoder_format_changed(comp, p)) {
            return;
        }
        const size_t n = p->carried < out->nAllocLen ? p->carried : out->nAllocLen;
        memcpy(out->pBuffer, p->carry, n);
        p->carried = 0;
        p->gather_pts = p->carry_pts;
        gather_send(p, out, n);
        return;
    }
    /* A record is known by its flag or by its content, for clients that drop the flag. While
       draining, the input in hand is a packet that was already decoded, so its bytes are not
       looked at again. */
    const int config = !p->draining
        && ((in->nFlags & OMX_BUFFERFLAG_CODECCONFIG) || zjx_av_config_is(data, in->nFilledLen));
    /* The old decoder's sound has to leave before its successor is opened. The input is not marked
       as used, so the same record comes back in the next step with nothing gathered. */
    if (gathered > 0 && (config || p->av == NULL)) {
        gather_send(p, out, gathered); /* the input waits for the next step */
        return;
    }
    if (config) {
        zjx_av_decoder_close(p->av);
        p->av = zjx_av_decoder_open(p->av_kind, data, in->nFilledLen);
        zjx_av_decoder_set_rgb565(p->av, p->rgb565);
        /* Forgets the old stream's format, so the new one is compared with what the output port is
           set to. */
        p->out_a = 0;
        p->out_b = 0;
        if (p->av == NULL) {
            decoder_fail(comp, p);
        } else {
            /* The stream's headers tell the output format: announced before any output. */
            (void)decoder_format_changed(comp, p);
        }
        /* A length of zero marks the input as used up, and the base returns it. The codec-config
           flag is removed with it, so the buffer is not taken for a record again. */
        in->nFilledLen = 0;
        in->nFlags &= ~(OMX_U32)OMX_BUFFERFLAG_CODECCONFIG;
        return;
    }
    /* A stream without a configuration record: the decoder is opened at the first packet from the
       port's coding. */
    if (p->av == NULL && !p->failed) {
        p->av = zjx_av_decoder_open_coding(p->av_kind, decoder_coding(p));
        zjx_av_decoder_set_rgb565(p->av, p->rgb565);
        if (p->av == NULL) {
            decoder_fail(comp, p);
        }
    }
    if (p->av == NULL) {
        /* Without a decoder the input is swallowed so that the graph keeps moving, and the end of
           the stream is moved to the output so that it still finishes. */
        in->nFilledLen = 0;
        if (in->nFlags & OMX_BUFFERFLAG_EOS) {
            out->nFlags |= OMX_BUFFERFLAG_EOS;
            in->nFlags &= ~(OMX_U32)OMX_BUFFERFLAG_EOS;
        }
        return;
    }
    uint8_t* at = out->pBuffer + gathered;
    const size_t room = out->nAllocLen - gathered;
    size_t length = 0;
    int64_t pts = -1;
    /* Output is asked for before input is given: one packet may hold several frames, and each step
       takes one of them. The input is sent only when the codec has nothing left, and until then it
       stays in hand untouched. */
    int r = zjx_av_decoder_receive(p->av, at, room, &length, &pts);
    if (r == ZJX_AV_TOO_SMALL && gathered > 0) {
        gather_send(p, out, gathered); /* full: what does not fit goes in the next buffer */
        return;
    }
    if (r == ZJX_AV_AGAIN && !p->draining) {
        int s = zjx_av_decoder_send(p->av, data, in->nFilledLen, in->nTimeStamp);
        (void)s; /* a corrupt packet is skipped; the stream goes on */
        /* The second call, without data, starts the drain: the codec gives out the frames it has
           held back. Sending it once is ensured by draining, which keeps later steps out of this
           branch. */
        if (in->nFlags & OMX_BUFFERFLAG_EOS) {
            (void)zjx_av_decoder_send(p->av, NULL, 0, -1);
            p->draining = 1;
            in->nFilledLen = 1; /* held until drained */
        } else {
            in->nFilledLen = 0;
        }
        r = zjx_av_decoder_receive(p->av, at, room, &length, &pts);
        if (r == ZJX_AV_TOO_SMALL && gathered > 0) {
            gather_send(p, out, gathered);
            return;
        }
    }
    if (r == ZJX_AV_OK) {
        /* A frame without a time of its own takes that of the input in hand. */
        const OMX_TICKS when = pts < 0 ? in->nTimeStamp : pts;
        if (gathered > 0) {
            int a = 0;
            int b = 0;
            zjx_av_decoder_format(p->av, &a, &b);
            /* out_a and out_b still describe the gathered sound, and a buffer can hold one format.
               They are left unchanged, so decoder_format_changed sees the difference when the
               carry's turn comes. */
            if (a > 0 && b > 0 && (a != p->out_a || b != p->out_b)) {
                /* Another format: what was gathered goes first, the new sound waits. */
                (void)decoder_keep_carry(p, at, length, when); /* lost without memory */
                gather_send(p, out, gathered);
                return;
            }
        } else {
            /* Gathered sound is timed by its first sample, so the time is set when gathering
               starts and not for the frames appended. */
            p->gather_pts = when;
            if (decoder_format_changed(comp, p)) {
                /* The first output of a new format waits for the client to take it. */
                (void)decoder_keep_carry(p, at, length, when); /* lost without memory */
                return;
            }
        }
        const size_t total = gathered + length;
        /* Pictures go out one by one. AMR frames of 320 bytes at 8000 Hz reach the 1600-byte
           target after five; AAC frames of 4096 bytes at 44.1 kHz stereo also need five, as four
           make 16384 of 17640. While draining, nothing is held back, since no further input will
           complete the buffer. */
        if (p->av_kind == ZJX_AV_AUDIO && !p->draining && total < gather_target(p, out)) {
            gather_keep(p, out, total);
            return;
        }
        gather_send(p, out, total);
        return;
    }
    if (gathered > 0) {
        /* No new output this time. In mid-stream the sound waits for the next packet. In a drain
           it goes now, with draining still set, so the next step finds nothing gathered and sends
           the end. */
        if (p->draining) {
            gather_send(p, out, gathered); /* the end follows in the next step */
        } else {
            gather_keep(p, out, gathered);
        }
        return;
    }
    if (p->draining && r != ZJX_AV_AGAIN) {
        /* Drained (or broken): the stream ends here. */
        p->draining = 0;
        /* A drained FFmpeg decoder takes no packets until it is flushed, and after a seek the same
           one is used again. The input is released, and its end flag moves to the empty output
           buffer. */
        zjx_av_decoder_flush(p->av);
        in->nFilledLen = 0;
        in->nFlags &= ~(OMX_U32)OMX_BUFFERFLAG_EOS;
        out->nFlags |= OMX_BUFFERFLAG_EOS;
    } else if (p->draining) {
        /* The codec asks for more input although none is left. It is treated as the end too;
           otherwise the held input would keep the graph here for good. */
        in->nFilledLen = 0;
        p->draining = 0;
        out->nFlags |= OMX_BUFFERFLAG_EOS;
    }
}

static OMX_ERRORTYPE decoder_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_decoder_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    OMX_ERRORTYPE err = zjx_get_domain_ports(comp, index, data);
    if (err != OMX_ErrorUnsupportedIndex) {
        return err;
    }
    err = get_port_format((omx_base_component_PrivateType*)p, index, data);
    if (err != OMX_ErrorUnsupportedIndex) {
        return err;
    }
    if (index == OMX_IndexParamAudioPcm && p->av_kind == ZJX_AV_AUDIO) {
        OMX_AUDIO_PARAM_PCMMODETYPE* pcm = data;
        if (pcm->nPortIndex != 1) {
            return OMX_ErrorBadPortIndex;
        }
        /* The client's own size and version are put back after the copy, which would otherwise
           replace them with those of p->pcm. */
        OMX_U32 size = pcm->nSize;
        OMX_VERSIONTYPE version = pcm->nVersion;
        *pcm = p->pcm;
        pcm->nSize = size;
        pcm->nVersion = version;
        return OMX_ErrorNone;
    }
    return omx_base_component_GetParameter(handle, index, data);
}

static OMX_ERRORTYPE decoder_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_decoder_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    /* Settings with no effect on a decoder are accepted, so that a client can configure different
       decoders the same way. */
    if (index == OMX_IndexParamStandardComponentRole || vendor_index(index)
        || (OMX_U32)index >= 0x7F000000u) {
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamPortDefinition) {
        /* Goes through set_port_definition and not the base, so an uncompressed video output keeps
           room for a whole picture. */
        return set_port_definition((omx_base_component_PrivateType*)p, data);
    }
    if (index == OMX_IndexParamAudioPcm && p->av_kind == ZJX_AV_AUDIO) {
        const OMX_AUDIO_PARAM_PCMMODETYPE* pcm = data;
        if (pcm->nPortIndex != 1) {
            return OMX_ErrorBadPortIndex;
        }
        /* Our output is always 16-bit interleaved; rate and channels are the stream's. */
        if (pcm->nChannels >= 1 && pcm->nChannels <= 2 && pcm->nSamplingRate >= 1000
            && pcm->nSamplingRate <= 192000) {
            /* If the stream turns out to have the rate and channels set here,
               decoder_format_changed finds them equal and sends no event. Values out of range are
               ignored, and the call still succeeds. */
            p->pcm.nChannels = pcm->nChannels;
            p->pcm.nSamplingRate = pcm->nSamplingRate;
        }
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamAudioMp3 || index == OMX_IndexParamAudioAac
        || index == OMX_IndexParamAudioAmr) {
        return OMX_ErrorNone; /* the stream's own headers tell */
    }
    if (index == OMX_IndexParamAudioPortFormat) {
        const OMX_AUDIO_PARAM_PORTFORMATTYPE* f = data;
        omx_base_PortType* port = port_of((omx_base_component_PrivateType*)p, f->nPortIndex);
        if (port == NULL || port->sPortParam.eDomain != OMX_PortDomainAudio) {
            return OMX_ErrorBadPortIndex;
        }
        /* Changed in the definition and in the audio port's own record; decoder_coding reads the
           first of them. */
        port->sPortParam.format.audio.eEncoding = f->eEncoding;
        ((omx_base_audio_PortType*)port)->sAudioParam.eEncoding = f->eEncoding;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamVideoPortFormat) {
        const OMX_VIDEO_PARAM_PORTFORMATTYPE* f = data;
        omx_base_PortType* port = port_of((omx_base_component_PrivateType*)p, f->nPortIndex);
        if (port == NULL || port->sPortParam.eDomain != OMX_PortDomainVideo) {
            return OMX_ErrorBadPortIndex;
        }
        omx_base_video_PortType* v = (omx_base_video_PortType*)port;
        /* The coding of the compressed input alone is the client's choice here. */
        if (f->nPortIndex == 0) {
            port->sPortParam.format.video.eCompressionFormat = f->eCompressionFormat;
            v->sVideoParam.eCompressionFormat = f->eCompressionFormat;
        }
        return OMX_ErrorNone; /* the output stays YUV 4:2:0 planar */
    }
    return omx_base_component_SetParameter(handle, index, data);
}

static OMX_ERRORTYPE decoder_SendCommand(
    OMX_HANDLETYPE handle, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data);

/* One pointer for all decoders: each is built on the same filter base, and decoder_construct
   stores the function that base put into the handle. */
static OMX_ERRORTYPE (*base_filter_send_command)(OMX_HANDLETYPE, OMX_COMMANDTYPE, OMX_U32, OMX_PTR);

/* A flush forgets what the codec holds, so that a seek starts clean. */
static OMX_ERRORTYPE decoder_SendCommand(
    OMX_HANDLETYPE handle, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_decoder_PrivateType* p = comp->pComponentPrivate;
    /* The flag is set before the base carries out the flush, so the buffer thread finds it in its
       first step afterwards, before it decodes a packet of the new position. */
    if (cmd == OMX_CommandFlush) {
        p->flush_pending = 1; /* done by the buffer thread, which owns the codec */
    }
    /* Cleared before the base enables the port, so output is not held back once buffers arrive.
       Port 1 is the output; enabling the input alone says nothing about the format. */
    if (cmd == OMX_CommandPortEnable && (param == 1 || param == OMX_ALL)) {
        p->reconfiguring = 0; /* the client has taken the new format */
    }
    return base_filter_send_command(handle, cmd, param, data);
}

static OMX_ERRORTYPE decoder_Destructor(OMX_COMPONENTTYPE* comp)
{
    zjx_decoder_PrivateType* p = comp->pComponentPrivate;
    /* Codec and carry are freed while the private structure is still there; the base's destructor
       comes last. */
    zjx_av_decoder_close(p->av);
    p->av = NULL;
    free(p->carry);
    p->carry = NULL;
    destroy_ports((omx_base_component_PrivateType*)p);
    return omx_base_filter_Destructor(comp);
}

static OMX_ERRORTYPE decoder_construct(OMX_COMPONENTTYPE* comp, OMX_STRING name, int kind)
{
    const int domain = kind == ZJX_AV_AUDIO ? OMX_PortDomainAudio : OMX_PortDomainVideo;
    /* These tables may live on the stack, as zjx_omx_construct copies what it needs and keeps no
       pointer to them. The video output starts with 38016 bytes for 176x144. */
    const zjx_omx_port_spec ports[2] = {
        {domain, OMX_TRUE, kind == ZJX_AV_AUDIO ? ZJX_AUDIO_PACKET_SIZE : ZJX_VIDEO_PACKET_SIZE},
        {domain, OMX_FALSE, kind == ZJX_AV_AUDIO ? ZJX_PCM_BUFFER_SIZE : picture_size(176, 144)},
    };
    const zjx_omx_setup setup = {
        .private_size = sizeof(zjx_decoder_PrivateType),
        .base = ZJX_OMX_FILTER,
        .ports = ports,
        .port_count = 2,
        .two_buffers = decoder_BufferMgmtCallback,
        .destructor = decoder_Destructor,
        .set_parameter = decoder_SetParameter,
        .get_parameter = decoder_GetParameter,
    };
    OMX_ERRORTYPE err = zjx_omx_construct(comp, name, &setup);
    if (err != OMX_ErrorNone) {
        return err;
    }
    zjx_decoder_PrivateType* p = comp->pComponentPrivate;
    p->av_kind = kind;
    if (kind == ZJX_AV_AUDIO) {
        p->ports[0]->sPortParam.format.audio.eEncoding = OMX_AUDIO_CodingUnused;
        p->ports[1]->sPortParam.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
        /* Clears the record and makes it one for port 1, so the fields are set after it. Rate and
           channels are a first guess; the stream's own replace them through
           decoder_format_changed. */
        zjx_omx_init_record(&p->pcm, sizeof p->pcm, 1);
        p->pcm.nChannels = 2;
        p->pcm.nSamplingRate = 44100;
        p->pcm.nBitPerSample = 16;
        p->pcm.eNumData = OMX_NumericalDataSigned;
        p->pcm.eEndian = OMX_EndianLittle;
        p->pcm.bInterleaved = OMX_TRUE;
        p->pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
    } else {
        /* Both video decoders share this constructor, and the component's name decides the pixel
           format. p->rgb565 is handed to each decoder opened later. */
        p->rgb565 = strcmp(name, "OMX.zjx.video.decoder.rgb565") == 0;
        const OMX_COLOR_FORMATTYPE colour
            = p->rgb565 ? OMX_COLOR_Format16bitRGB565 : OMX_COLOR_FormatYUV420Planar;
        OMX_PARAM_PORTDEFINITIONTYPE* out = &p->ports[1]->sPortParam;
        out->format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
        out->format.video.eColorFormat = colour;
        out->format.video.nFrameWidth = 176;
        out->format.video.nFrameHeight = 144;
        /* 176 * 144 * 2 = 50688 bytes for RGB565, more than the planar size given in the table
           above, so it is set again here. */
        out->nBufferSize = picture_bytes(176, 144, colour);
        ((omx_base_video_PortType*)p->ports[1])->sVideoParam.eColorFormat = colour;
    }
    /* Taken after construction, when the handle has the base's function. In the opposite order
       decoder_SendCommand would end up calling something else. */
    base_filter_send_command = comp->SendCommand;
    comp->SendCommand = decoder_SendCommand;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE zjx_audio_decoder_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name)
{
    return decoder_construct(comp, name, ZJX_AV_AUDIO);
}

OMX_ERRORTYPE zjx_video_decoder_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name)
{
    return decoder_construct(comp, name, ZJX_AV_VIDEO);
}

/* ===================================================================================== */
/* The video sink                                                                         */
/* ===================================================================================== */

DERIVEDCLASS(zjx_vsink_PrivateType, omx_base_sink_PrivateType)
#define zjx_vsink_PrivateType_FIELDS                                                               \
    omx_base_sink_PrivateType_FIELDS zjx_render_callback render;                                   \
    volatile int64_t position_ms;                                                                  \
    int eos_pending;                                                                               \
    volatile int eos_empty;                                                                        \
    OMX_U32 eos_port;                                                                              \
    OMX_U32 eos_flags;                                                                             \
    OMX_CALLBACKTYPE client;                                                                       \
    OMX_CALLBACKTYPE filtered;                                                                     \
    OMX_ERRORTYPE (*base_set_callbacks)(OMX_HANDLETYPE, OMX_CALLBACKTYPE*, OMX_PTR);               \
    OMX_ERRORTYPE (*base_empty_this_buffer)(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*);
ENDCLASS(zjx_vsink_PrivateType)

/* The base raises the end of stream before the last buffer is rendered; it goes out after. */
static OMX_ERRORTYPE vsink_filter_event(OMX_HANDLETYPE handle, OMX_PTR appData, OMX_EVENTTYPE event,
    OMX_U32 d1, OMX_U32 d2, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_vsink_PrivateType* p = comp->pComponentPrivate;
    /* The end of a stream whose last buffer has a picture is stored instead of delivered;
       vsink_BufferMgmtCallback sends it once that picture has been shown. Other events pass
       straight through. */
    if (event == OMX_EventBufferFlag && (d2 & OMX_BUFFERFLAG_EOS) != 0 && !p->eos_empty) {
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

/* Notes whether the buffer that ends the stream carries a picture (it is rendered after the
 * base raised the end) or nothing (no rendering follows). */
static OMX_ERRORTYPE vsink_EmptyThisBuffer(OMX_HANDLETYPE handle, OMX_BUFFERHEADERTYPE* b)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_vsink_PrivateType* p = comp->pComponentPrivate;
    if (b != NULL && (b->nFlags & OMX_BUFFERFLAG_EOS) != 0) {
        /* Noted before the base sees the buffer, since the base may raise the end of stream as
           soon as it has it, and vsink_filter_event then needs the answer. */
        p->eos_empty = b->nFilledLen == 0;
    }
    return p->base_empty_this_buffer(handle, b);
}

static OMX_ERRORTYPE vsink_SetCallbacks(
    OMX_HANDLETYPE handle, OMX_CALLBACKTYPE* callbacks, OMX_PTR appData)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_vsink_PrivateType* p = comp->pComponentPrivate;
    if (callbacks == NULL) {
        return OMX_ErrorBadParameter;
    }
    /* Two copies: client is what the application gave and is called for delivery, filtered differs
       in its event handler alone. The base gets the address of filtered, so it lives in the
       component and not on the stack. */
    p->client = *callbacks;
    p->filtered = *callbacks;
    p->filtered.EventHandler = vsink_filter_event;
    return p->base_set_callbacks(handle, &p->filtered, appData);
}

static void vsink_BufferMgmtCallback(OMX_COMPONENTTYPE* comp, OMX_BUFFERHEADERTYPE* in)
{
    zjx_vsink_PrivateType* p = comp->pComponentPrivate;
    const OMX_PARAM_PORTDEFINITIONTYPE* def = &p->ports[0]->sPortParam;
    const OMX_U32 w = def->format.video.nFrameWidth;
    const OMX_U32 h = def->format.video.nFrameHeight;
    const OMX_COLOR_FORMATTYPE colour
        = def->format.video.eColorFormat == OMX_COLOR_Format16bitRGB565
        ? OMX_COLOR_Format16bitRGB565
        : OMX_COLOR_FormatYUV420Planar;
    /* A buffer shorter than one picture of the port's size is not shown, as the planes below would
       reach past its data. It is still consumed, and a pending end still goes out. */
    if (in->nFilledLen > 0 && w > 0 && h > 0 && in->nFilledLen >= picture_bytes(w, h, colour)) {
        /* Timestamps are in microseconds and the position is kept in milliseconds: 1500000 is
           stored as 1500. */
        p->position_ms = in->nTimeStamp / 1000;
        uint8_t* y = in->pBuffer + in->nOffset;
        zjx_picture picture;
        /* For RGB565 the plane pointers u and v stay NULL, and y points to the whole picture. */
        memset(&picture, 0, sizeof picture);
        picture.y = y;
        if (colour == OMX_COLOR_FormatYUV420Planar) {
            /* At 176x144 u starts at 25344 and v at 25344 + 88 * 72 = 31680, the same rounding as
               in picture_size. */
            picture.u = y + w * h;
            picture.v = y + w * h + ((w + 1) / 2) * ((h + 1) / 2);
        }
        picture.width = (uint32_t)w;
        picture.height = (uint32_t)h;
        picture.colour = colour;
        if (p->render.proc != NULL) {
            (void)p->render.proc(NULL, p->render.context, in, ZJX_INDEX_PICTURE, &picture);
        }
    }
    /* Runs after the picture was rendered. The event goes to client directly: through p->callbacks
       it would reach vsink_filter_event, which would store it again. The mark is cleared first, so
       the end is announced once. */
    if (p->eos_pending && p->client.EventHandler != NULL) {
        p->eos_pending = 0;
        p->client.EventHandler(
            comp, p->callbackData, OMX_EventBufferFlag, p->eos_port, p->eos_flags, NULL);
    }
    /* Marks the buffer as used, so the base returns it to its sender. */
    in->nFilledLen = 0;
}

static OMX_ERRORTYPE vsink_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_vsink_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == ZJX_INDEX_RENDER_CALLBACK) {
        /* Copied by value, so the client's record may go away after the call; what its context
           points to has to stay valid while pictures are rendered. */
        p->render = *(const zjx_render_callback*)data;
        return OMX_ErrorNone;
    }
    if (index == OMX_IndexParamPortDefinition) {
        return set_port_definition((omx_base_component_PrivateType*)p, data);
    }
    if (index == OMX_IndexParamVideoPortFormat || index == OMX_IndexParamStandardComponentRole
        || (OMX_U32)index >= 0x7F000000u) {
        return OMX_ErrorNone;
    }
    return omx_base_component_SetParameter(handle, index, data);
}

/* The plain GetParameter for components without queries of their own: port counts, then port
   formats, then the base. */
OMX_ERRORTYPE zjx_omx_get_parameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    OMX_ERRORTYPE err = zjx_get_domain_ports(handle, index, data);
    if (err == OMX_ErrorUnsupportedIndex) {
        err = get_port_format(((OMX_COMPONENTTYPE*)handle)->pComponentPrivate, index, data);
    }
    return err != OMX_ErrorUnsupportedIndex ? err
                                            : omx_base_component_GetParameter(handle, index, data);
}

static OMX_ERRORTYPE vsink_GetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_vsink_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == OMX_IndexConfigTimePosition) {
        ((OMX_TIME_CONFIG_TIMESTAMPTYPE*)data)->nTimestamp = p->position_ms;
        return OMX_ErrorNone;
    }
    return omx_base_component_GetConfig(handle, index, data);
}

static OMX_ERRORTYPE vsink_SetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data)
{
    OMX_COMPONENTTYPE* comp = handle;
    zjx_vsink_PrivateType* p = comp->pComponentPrivate;
    if (data == NULL) {
        return OMX_ErrorBadParameter;
    }
    if (index == OMX_IndexConfigTimePosition) {
        /* In milliseconds, like the value vsink_GetConfig returns. It lets a client state the
           position after a seek; the next picture shown replaces it. */
        p->position_ms = ((const OMX_TIME_CONFIG_TIMESTAMPTYPE*)data)->nTimestamp;
        return OMX_ErrorNone;
    }
    if ((OMX_U32)index >= 0x7F000000u) {
        return OMX_ErrorNone;
    }
    return omx_base_component_SetConfig(handle, index, data);
}

static OMX_ERRORTYPE vsink_Destructor(OMX_COMPONENTTYPE* comp)
{
    /* The ports are freed while the private structure is still valid, then the base takes down the
       rest. */
    destroy_ports(comp->pComponentPrivate);
    return omx_base_sink_Destructor(comp);
}

OMX_ERRORTYPE zjx_video_sink_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name)
{
    static const zjx_omx_port_spec ports[] = {
        {OMX_PortDomainVideo, OMX_TRUE, 176 * 144 * 3 / 2},
    };
    static const zjx_omx_setup setup = {
        .private_size = sizeof(zjx_vsink_PrivateType),
        .base = ZJX_OMX_SINK,
        .ports = ports,
        .port_count = 1,
        .one_buffer = vsink_BufferMgmtCallback,
        .destructor = vsink_Destructor,
        .set_parameter = vsink_SetParameter,
        .get_parameter = zjx_omx_get_parameter,
        .set_config = vsink_SetConfig,
        .get_config = vsink_GetConfig,
    };
    OMX_ERRORTYPE err = zjx_omx_construct(comp, name, &setup);
    if (err != OMX_ErrorNone) {
        return err;
    }
    zjx_vsink_PrivateType* p = comp->pComponentPrivate;
    OMX_PARAM_PORTDEFINITIONTYPE* def = &p->ports[0]->sPortParam;
    def->format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    def->format.video.eColorFormat = OMX_COLOR_FormatYUV420Planar;
    def->format.video.nFrameWidth = 176;
    def->format.video.nFrameHeight = 144;
    /* The base's two functions are kept so that the replacements can pass their calls on.
       SetCallbacks must be replaced before the client calls it, or the end of stream would reach
       the client unfiltered. */
    p->base_set_callbacks = comp->SetCallbacks;
    comp->SetCallbacks = vsink_SetCallbacks;
    p->base_empty_this_buffer = comp->EmptyThisBuffer;
    comp->EmptyThisBuffer = vsink_EmptyThisBuffer;
    return OMX_ErrorNone;
}

/* ===================================================================================== */
/* Port helpers shared with the recording components (zjx_omx_rec.c)                      */
/* ===================================================================================== */

OMX_ERRORTYPE zjx_omx_construct(OMX_COMPONENTTYPE* comp, OMX_STRING name, const zjx_omx_setup* s)
{
    /* The arrays below have room for ZJX_MAX_PORTS entries. */
    if (s->port_count > ZJX_MAX_PORTS) {
        return OMX_ErrorBadParameter;
    }
    if (!comp->pComponentPrivate) {
        /* Allocated before the base's constructor runs, at the size of the whole derived
           structure, whose first fields are those of the base. The zeros from calloc are the
           starting values of fields that no constructor sets. */
        comp->pComponentPrivate = calloc(1, s->private_size);
        if (comp->pComponentPrivate == NULL) {
            return OMX_ErrorInsufficientResources;
        }
    }
    omx_base_component_PrivateType* p = comp->pComponentPrivate;
    /* lay_out_ports starts by freeing the ports that exist, so the pointer must be NULL when there
       are none. */
    p->ports = NULL;
    OMX_ERRORTYPE err = s->base == ZJX_OMX_SOURCE ? omx_base_source_Constructor(comp, name)
        : s->base == ZJX_OMX_SINK                 ? omx_base_sink_Constructor(comp, name)
                                                  : omx_base_filter_Constructor(comp, name);
    if (err != OMX_ErrorNone) {
        return err;
    }
    int domains[ZJX_MAX_PORTS];
    OMX_BOOL inputs[ZJX_MAX_PORTS];
    OMX_U32 sizes[ZJX_MAX_PORTS];
    for (OMX_U32 i = 0; i < s->port_count; i++) {
        domains[i] = s->ports[i].domain;
        inputs[i] = s->ports[i].input;
        sizes[i] = s->ports[i].buffer_size;
    }
    /* Needs the base constructed, because the port constructors work on the component. After an
       error here the ports made so far remain for destroy_ports. */
    err = lay_out_ports(comp, domains, inputs, sizes, s->port_count);
    if (err != OMX_ErrorNone) {
        return err;
    }
    /* The three bases keep the callback in structures of their own, so the cast has to match
       s->base. A callback of the wrong kind for its base is ignored: a filter takes two buffers, a
       source or sink one. */
    if (s->one_buffer != NULL && s->base == ZJX_OMX_SOURCE) {
        ((omx_base_source_PrivateType*)p)->BufferMgmtCallback = s->one_buffer;
    } else if (s->one_buffer != NULL && s->base == ZJX_OMX_SINK) {
        ((omx_base_sink_PrivateType*)p)->BufferMgmtCallback = s->one_buffer;
    } else if (s->two_buffers != NULL && s->base == ZJX_OMX_FILTER) {
        ((omx_base_filter_PrivateType*)p)->BufferMgmtCallback = s->two_buffers;
    }
    /* Replaces the base's thread function, so it must come after the base's constructor. Entries
       left NULL in the setup keep what the base installed. */
    if (s->thread != NULL) {
        p->BufferMgmtFunction = s->thread;
    }
    if (s->do_state_set != NULL) {
        p->DoStateSet = s->do_state_set;
    }
    /* Assigned without a test, unlike its neighbours: a setup has to give a destructor, which
       frees the ports and then calls its base's. */
    p->destructor = s->destructor;
    if (s->set_parameter != NULL) {
        comp->SetParameter = s->set_parameter;
    }
    if (s->get_parameter != NULL) {
        comp->GetParameter = s->get_parameter;
    }
    if (s->set_config != NULL) {
        comp->SetConfig = s->set_config;
    }
    if (s->get_config != NULL) {
        comp->GetConfig = s->get_config;
    }
    return OMX_ErrorNone;
}

/* The arrays need count entries each, with the ports of one domain next to each other. Existing
   ports are destroyed first. */
OMX_ERRORTYPE zjx_omx_lay_out_ports(OMX_COMPONENTTYPE* comp, const int* domains,
    const OMX_BOOL* inputs, const OMX_U32* sizes, OMX_U32 count)
{
    return lay_out_ports(comp, domains, inputs, sizes, count);
}

/* Meant for a component's destructor, ahead of the base's. Repeating it does no harm, as the first
   call leaves no ports and zero counts. */
void zjx_omx_destroy_ports(OMX_COMPONENTTYPE* comp) { destroy_ports(comp->pComponentPrivate); }

OMX_ERRORTYPE zjx_omx_set_port_definition(
    OMX_COMPONENTTYPE* comp, const OMX_PARAM_PORTDEFINITIONTYPE* def)
{
    return set_port_definition(comp->pComponentPrivate, def);
}

OMX_ERRORTYPE zjx_omx_get_port_format(OMX_COMPONENTTYPE* comp, OMX_INDEXTYPE index, OMX_PTR data)
{
    return get_port_format(comp->pComponentPrivate, index, data);
}
