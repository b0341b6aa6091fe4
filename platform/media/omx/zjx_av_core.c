/* Demuxing and decoding through Debian's FFmpeg libraries for our OpenMAX IL components. The
 * demuxer reads a descriptor range with pread (the descriptor stays shared with the caller),
 * keeps one packet queue per stream so that each output port can be served on its own, and
 * bounds what it holds for a stream nobody is reading.
 */
#include "zjx_av_core.h"
#include "zjx_media_registry.h"

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>

#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define ZJX_IO_BUFFER 32768
/* These limits apply to the queue of the stream that is not being read. They are tested before a
   packet is read, so a queue can pass the byte limit (16777216) by its last packet. */
#define ZJX_QUEUE_MAX_PACKETS 512
#define ZJX_QUEUE_MAX_BYTES (16 * 1024 * 1024)

/* ---- OpenMAX IL codings ---- */

/* The sample size of the linear PCM the audio render takes as it stands; 0 for other codecs. */
static int pcm_bits(enum AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_PCM_U8:
        return 8;
    case AV_CODEC_ID_PCM_S16LE:
        return 16;
    case AV_CODEC_ID_PCM_S24LE:
        return 24;
    case AV_CODEC_ID_PCM_S32LE:
        return 32;
    default:
        return 0;
    }
}

/* Results of 2 and above mean a codec that is played, and 1 one that is merely present;
   listed_codec relies on that split. Both AMR forms share 4, so the coding alone cannot tell them
   apart, while the FFmpeg codec id in a configuration record can. */
static int omx_audio_coding(enum AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_AMR_NB:
    case AV_CODEC_ID_AMR_WB:
        return 4;
    case AV_CODEC_ID_AAC:
        return 21;
    case AV_CODEC_ID_MP3:
        return 22;
    case AV_CODEC_ID_VORBIS:
        return 24;
    default:
        break;
    }
    /* Linear PCM goes to the audio render as it stands, which takes little-endian samples of
     * 8 (unsigned), 16, 24 and 32 bits (the last it refuses itself); other sample forms
     * (float, big-endian, signed 8-bit, companded) are nothing we play. */
    if (pcm_bits(id) > 0) {
        return 2;
    }
    return 1; /* present, but nothing we decode */
}

/* Follows the same split as the audio codings: an unlisted codec has to give 1, or listed_codec
   would admit it. */
static int omx_video_coding(enum AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MPEG2VIDEO:
        return 2;
    case AV_CODEC_ID_H263:
        return 3;
    case AV_CODEC_ID_MPEG4:
        return 4;
    case AV_CODEC_ID_H264:
        return 7;
    case AV_CODEC_ID_MJPEG:
        return 8;
    default:
        return 1;
    }
}

/* The way back from a coding to a codec, for streams opened without a configuration record. The
   kind is needed because the numbers overlap: 4 is AMR for audio and MPEG-4 for video. AMR gives
   the narrowband codec, and linear PCM has no entry, so opening it by coding fails. */
static enum AVCodecID codec_of_coding(int kind, int coding)
{
    if (kind == ZJX_AV_AUDIO) {
        switch (coding) {
        case 4:
            return AV_CODEC_ID_AMR_NB;
        case 21:
            return AV_CODEC_ID_AAC;
        case 22:
            return AV_CODEC_ID_MP3;
        case 24:
            return AV_CODEC_ID_VORBIS;
        default:
            return AV_CODEC_ID_NONE;
        }
    }
    switch (coding) {
    case 2:
        return AV_CODEC_ID_MPEG2VIDEO;
    case 3:
        return AV_CODEC_ID_H263;
    case 4:
        return AV_CODEC_ID_MPEG4;
    case 7:
        return AV_CODEC_ID_H264;
    case 8:
        return AV_CODEC_ID_MJPEG;
    default:
        return AV_CODEC_ID_NONE;
    }
}

/* Whether a codec is one the player plays (a coding of its graphs); no other decoder of
 * FFmpeg's is ever opened. */
static int listed_codec(int kind, enum AVCodecID id)
{
    /* Linear PCM passes too, with coding 2. */
    return kind == ZJX_AV_AUDIO ? omx_audio_coding(id) >= 2 : omx_video_coding(id) >= 2;
}

/* The demuxers and decoders FFmpeg may open for us, as its whitelist options take them: the
 * registry's containers, and the decoders FFmpeg picks for the listed codecs. */
static char format_whitelist[256];
/* Both lists are filled once, under whitelists_once, and only read afterwards, so demuxers opened
   on several threads share them without a lock. */
static char codec_whitelist[512];
static pthread_once_t whitelists_once = PTHREAD_ONCE_INIT;

static void append_name(char* list, size_t capacity, const char* name)
{
    const size_t used = strlen(list);
    /* The 2 covers the comma and the terminator: adding "ogg" to "mov" needs 3 + 3 + 2 = 8 bytes
       for "mov,ogg". A name that does not fit is left out whole, because a cut name would no
       longer name the same thing. */
    if (name != NULL && used + strlen(name) + 2 <= capacity) {
        snprintf(list + used, capacity - used, "%s%s", used > 0 ? "," : "", name);
    }
}

static void make_whitelists(void)
{
    const zjx_media_container* c;
    for (int i = 0; (c = zjx_media_reader_at(i)) != NULL; i++) {
        append_name(format_whitelist, sizeof format_whitelist, c->ffmpeg_name);
    }
    const AVCodec* codec;
    void* at = NULL;
    while ((codec = av_codec_iterate(&at)) != NULL) {
        const int kind = codec->type == AVMEDIA_TYPE_AUDIO ? ZJX_AV_AUDIO
            : codec->type == AVMEDIA_TYPE_VIDEO            ? ZJX_AV_VIDEO
                                                           : -1;
        /* FFmpeg may hold several decoders for one codec, and the iteration also returns encoders.
           Only the decoder that lookup by id returns is listed, which is the one decoder_create
           would open as well. */
        if (kind >= 0 && av_codec_is_decoder(codec) && listed_codec(kind, codec->id)
            && avcodec_find_decoder(codec->id) == codec) {
            append_name(codec_whitelist, sizeof codec_whitelist, codec->name);
        }
    }
    /* The stream-info pass of a bounded probe names the raw picture decoder for video. */
    append_name(codec_whitelist, sizeof codec_whitelist, "rawvideo");
}

/* OpenMAX IL profile and level of the streams the player checks (0 when not mapped). */
static void omx_profile_level(const AVCodecParameters* par, uint32_t* profile, uint32_t* level)
{
    *profile = 0;
    *level = 0;
    /* Constrained baseline is baseline with a flag bit. */
    if (par->codec_id == AV_CODEC_ID_H264
        && (par->profile & ~FF_PROFILE_H264_CONSTRAINED) == FF_PROFILE_H264_BASELINE) {
        /* Pairs H.264's level_idc, ten times the level, with the OpenMAX IL level bit: level 3.0
           is 30 and gives 0x100. A level missing from the table leaves profile and level at 0,
           since both are set only on a match. */
        static const struct {
            int idc;
            uint32_t omx;
        } levels[] = {{10, 0x1}, {11, 0x4}, {12, 0x8}, {13, 0x10}, {20, 0x20}, {21, 0x40},
            {22, 0x80}, {30, 0x100}, {31, 0x200}, {32, 0x400}, {40, 0x800}};
        for (size_t i = 0; i < sizeof levels / sizeof levels[0]; i++) {
            if (levels[i].idc == par->level) {
                *profile = 0x1;
                *level = levels[i].omx;
            }
        }
    } else if (par->codec_id == AV_CODEC_ID_MPEG4 && par->profile == FF_PROFILE_MPEG4_SIMPLE) {
        static const uint32_t levels[] = {0x1, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80};
        /* The level is used as an index, so it is checked first; FFmpeg's negative value for an
           unknown level leaves both results 0. Level 3 gives 0x10. */
        if (par->level >= 0 && par->level <= 5) {
            *profile = 0x1;
            *level = levels[par->level];
        }
    }
}

/* ---- packet queues ---- */

typedef struct zjx_packet_node {
    /* Owned by the node until queue_pop passes it to the caller. */
    AVPacket* packet;
    struct zjx_packet_node* next;
} zjx_packet_node;

/* A first-in, first-out list. head and tail are both null when it is empty, and count and bytes
   cover exactly the linked packets. All zeros is a valid empty queue, which is how calloc leaves
   it in a new demuxer. */
typedef struct {
    zjx_packet_node* head;
    zjx_packet_node* tail;
    int count;
    size_t bytes;
} zjx_packet_queue;

static int queue_push(zjx_packet_queue* q, AVPacket* packet)
{
    zjx_packet_node* node = calloc(1, sizeof *node);
    if (node == NULL) {
        return ZJX_AV_ERROR;
    }
    /* The clone is a new reference to the packet's data, so the caller still has to unreference
       its own. On failure the queue is unchanged. */
    node->packet = av_packet_clone(packet);
    if (node->packet == NULL) {
        free(node);
        return ZJX_AV_ERROR;
    }
    if (q->tail != NULL) {
        q->tail->next = node;
    } else {
        q->head = node;
    }
    q->tail = node;
    q->count++;
    q->bytes += (size_t)packet->size;
    return ZJX_AV_OK;
}

/* Takes the oldest packet off the queue, or returns null when there is none. The caller then owns
   it and frees it with av_packet_free. */
static AVPacket* queue_pop(zjx_packet_queue* q)
{
    zjx_packet_node* node = q->head;
    if (node == NULL) {
        return NULL;
    }
    q->head = node->next;
    /* Without this reset the next push would link its node onto the one freed here. */
    if (q->head == NULL) {
        q->tail = NULL;
    }
    q->count--;
    q->bytes -= (size_t)node->packet->size;
    AVPacket* p = node->packet;
    free(node);
    return p;
}

static void queue_clear(zjx_packet_queue* q)
{
    AVPacket* p;
    while ((p = queue_pop(q)) != NULL) {
        av_packet_free(&p);
    }
}

/* ---- the demuxer ---- */

struct zjx_av_demuxer {
    int fd;
    /* A flag, not a descriptor: when it is set, closing the demuxer also closes fd. */
    int own_fd;
    /* The content is the range of size bytes at start within the descriptor. pos counts from
       start, so FFmpeg sees the range as a whole file beginning at 0. */
    int64_t start;
    int64_t size;
    int64_t pos;
    AVFormatContext* fmt;
    AVIOContext* io;
    AVPacket* packet;
    /* The chosen stream of each kind as an index into fmt's streams, or -1 for none. info and
       queue use the same kind as their subscript. */
    int index[2];
    zjx_av_stream_info info[2];
    zjx_packet_queue queue[2];
    /* Set when FFmpeg can read no further, for an error as well as the true end, and cleared by a
       seek. */
    int eof;
};

static int io_read(void* opaque, uint8_t* buf, int size)
{
    zjx_av_demuxer* d = opaque;
    int64_t left = d->size - d->pos;
    if (left <= 0) {
        return AVERROR_EOF;
    }
    /* Clips the read to the range, so bytes that follow it in the descriptor are not taken for
       content: with size 100 and pos 90, a request for 32768 bytes becomes 10. */
    if ((int64_t)size > left) {
        size = (int)left;
    }
    ssize_t n = pread(d->fd, buf, (size_t)size, (off_t)(d->start + d->pos));
    /* A failed read is reported as the end of the input too, so what came before it can still be
       played. */
    if (n <= 0) {
        return AVERROR_EOF;
    }
    d->pos += n;
    return (int)n;
}

static int64_t io_seek(void* opaque, int64_t offset, int whence)
{
    zjx_av_demuxer* d = opaque;
    /* FFmpeg asks for the size this way; the position has to stay as it is. */
    if (whence == AVSEEK_SIZE) {
        return d->size;
    }
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = d->pos;
        break;
    case SEEK_END:
        base = d->size;
        break;
    default:
        return -1;
    }
    int64_t target = base + offset;
    /* The end itself is a valid target, and the next read there reports the end of input. A
       refused seek leaves pos unchanged. */
    if (target < 0 || target > d->size) {
        return -1;
    }
    d->pos = target;
    return target;
}

static int64_t to_ms(int64_t value, AVRational base)
{
    return av_rescale_q(value, base, (AVRational){1, 1000});
}

/* Fills the description of one kind from FFmpeg's parameters. The index for that kind has to be
   settled first; for -1 the record still gets its defaults, with present at 0 and duration_ms at
   -1. */
static void describe_stream(zjx_av_demuxer* d, int kind)
{
    zjx_av_stream_info* info = &d->info[kind];
    memset(info, 0, sizeof *info);
    info->duration_ms = -1;
    if (d->index[kind] < 0) {
        return;
    }
    const AVStream* s = d->fmt->streams[d->index[kind]];
    const AVCodecParameters* par = s->codecpar;
    info->present = 1;
    info->codec_id = (int)par->codec_id;
    info->omx_coding
        = kind == ZJX_AV_AUDIO ? omx_audio_coding(par->codec_id) : omx_video_coding(par->codec_id);
    info->sample_rate = par->sample_rate;
    info->channels = par->ch_layout.nb_channels;
    info->bits_per_sample = kind == ZJX_AV_AUDIO ? pcm_bits(par->codec_id) : 0;
    info->width = par->width;
    info->height = par->height;
    info->interlaced
        = par->field_order != AV_FIELD_UNKNOWN && par->field_order != AV_FIELD_PROGRESSIVE;
    info->fourcc = par->codec_tag;
    /* The stream's own duration comes first, in its own time base; the container's, in
       microseconds, stands in for it. */
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0) {
        info->duration_ms = to_ms(s->duration, s->time_base);
    } else if (d->fmt->duration != AV_NOPTS_VALUE && d->fmt->duration > 0) {
        info->duration_ms = to_ms(d->fmt->duration, AV_TIME_BASE_Q);
    }
    size_t matrix_size = 0;
    const uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size);
    if (matrix != NULL && matrix_size >= 9 * sizeof(int32_t)) {
        /* The angle FFmpeg reads from the container's matrix, which is the clockwise
         * display rotation a rotation tag asks for (90 for a portrait recording). */
        double angle = av_display_rotation_get((const int32_t*)matrix);
        /* Rounds to the nearest degree and brings the result into 0 to 359: -90 becomes (-90 +
           360) % 360 = 270. */
        int degrees = (int)(angle < 0 ? angle - 0.5 : angle + 0.5);
        info->rotation = ((degrees % 360) + 360) % 360;
    }
    omx_profile_level(par, &info->profile, &info->level);
}

#define ZJX_BOUNDED_PROBE_BYTES 4096

/* The stream-info pass of a bounded probe: a stream whose sample or pixel format only a decoder
 * would tell is given one, and the pass counts no frames for a frame rate, so it stops reading
 * once the container and the parsers have stated the rest (for most content, before a packet).
 * It takes the decoders the context
 * names for audio and video streams, and one of another codec refuses to open before it
 * allocates anything (the raw PCM and picture decoders cost nothing for their own streams);
 * H.264 streams it would still decode with FFmpeg's own decoder if it read them. */
static int find_stream_info_bounded(AVFormatContext* fmt)
{
    for (unsigned i = 0; i < fmt->nb_streams; i++) {
        AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->format < 0 && par->codec_type == AVMEDIA_TYPE_AUDIO) {
            par->format = AV_SAMPLE_FMT_S16;
        } else if (par->format < 0 && par->codec_type == AVMEDIA_TYPE_VIDEO) {
            par->format = AV_PIX_FMT_YUV420P;
        }
    }
    fmt->fps_probe_size = 0;
    fmt->max_ts_probe = 0; /* nor a packet for each stream's first time */
    /* A codec named on the context is used for every stream of its type, so both fields are
       cleared after the pass, whatever its result. */
    fmt->audio_codec = avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
    fmt->video_codec = avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
    const int r = avformat_find_stream_info(fmt, NULL);
    fmt->audio_codec = NULL;
    fmt->video_codec = NULL;
    return r;
}

/* Opens the content with FFmpeg's demuxer format (NULL: the one FFmpeg detects) and reads
 * its stream parameters; 0, or -1 with nothing left open. */
static int open_input(zjx_av_demuxer* d, const AVInputFormat* format, int flags)
{
    /* The demuxer may be tried a second time with another format, and each attempt has to start at
       the beginning of the range. */
    d->pos = 0;
    uint8_t* buffer = av_malloc(ZJX_IO_BUFFER);
    d->io = buffer != NULL ? avio_alloc_context(buffer, ZJX_IO_BUFFER, 0, d, io_read, NULL, io_seek)
                           : NULL;
    d->fmt = avformat_alloc_context();
    if (d->io == NULL || d->fmt == NULL) {
        if (d->io == NULL) {
            /* The buffer passes to the I/O context when that is created; until then it has to be
               freed on its own. */
            av_free(buffer);
        }
        goto fail;
    }
    d->fmt->pb = d->io;
    /* Tells FFmpeg that the I/O context is ours, so closing the input leaves it alone and it is
       freed separately. */
    d->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    /* Only the listed containers and codecs: content another of FFmpeg's demuxers claims is
     * refused before that demuxer reads it, and a stream of another codec is described but
     * never decoded. */
    pthread_once(&whitelists_once, make_whitelists);
    if (av_opt_set(d->fmt, "format_whitelist", format_whitelist, 0) < 0
        || av_opt_set(d->fmt, "codec_whitelist", codec_whitelist, 0) < 0) {
        goto fail;
    }
    if (flags & ZJX_AV_OPEN_BOUNDED_PROBE) {
        /* The first limit bounds the detection of the format and the second the reading for stream
           information, so a bounded probe needs both. */
        d->fmt->format_probesize = ZJX_BOUNDED_PROBE_BYTES;
        d->fmt->probesize = ZJX_BOUNDED_PROBE_BYTES;
    }
    if (avformat_open_input(&d->fmt, NULL, format, NULL) < 0) {
        d->fmt = NULL; /* freed by the failed open */
        goto fail;
    }
    if (((flags & ZJX_AV_OPEN_BOUNDED_PROBE) != 0 ? find_stream_info_bounded(d->fmt)
                                                  : avformat_find_stream_info(d->fmt, NULL))
        < 0) {
        goto fail;
    }
    return 0;
fail:
    /* Handles each stage a failure can leave behind. avformat_close_input sets the pointer to
       null, and the free that follows then does nothing. */
    if (d->fmt != NULL) {
        avformat_close_input(&d->fmt);
    }
    avformat_free_context(d->fmt);
    d->fmt = NULL;
    if (d->io != NULL) {
        /* Freed through the context and not through the pointer first allocated, because FFmpeg
           may have replaced the buffer meanwhile. avio_context_free does not free it. */
        av_freep(&d->io->buffer);
        avio_context_free(&d->io);
    }
    return -1;
}

zjx_av_demuxer* zjx_av_demuxer_open(const char* uri) { return zjx_av_demuxer_open_with(uri, 0); }

zjx_av_demuxer* zjx_av_demuxer_open_with(const char* uri, int flags)
{
    if (uri == NULL) {
        return NULL;
    }
    zjx_media_source source;
    if (zjx_media_source_open(uri, &source) != ZJX_MEDIA_OK) {
        return NULL;
    }
    zjx_av_demuxer* d = calloc(1, sizeof *d);
    if (d == NULL) {
        zjx_media_source_close(&source);
        return NULL;
    }
    /* From here the descriptor belongs to the demuxer, and zjx_av_demuxer_close closes it when
       own_fd says so. The source must not be closed as well; it is used once more below, to probe
       the container. */
    d->fd = source.fd;
    d->own_fd = source.own_fd;
    d->start = source.start;
    d->size = source.size;
    d->packet = av_packet_alloc();
    /* The container the registry recognises is read by the demuxer it names; content it does
     * not recognise, or that demuxer refuses, is left to FFmpeg's detection, which may settle
     * only on a demuxer of the registry's containers. */
    const zjx_media_container* container = zjx_media_probe_source(&source);
    const AVInputFormat* format
        = container != NULL ? av_find_input_format(container->ffmpeg_name) : NULL;
    /* The second attempt runs only if a named format was tried and refused; with no named format
       the first attempt was already FFmpeg's own detection. */
    if (d->packet == NULL
        || (open_input(d, format, flags) != 0
            && (format == NULL || open_input(d, NULL, flags) != 0))) {
        zjx_av_demuxer_close(d);
        return NULL;
    }
    d->index[ZJX_AV_AUDIO] = av_find_best_stream(d->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, NULL, 0);
    d->index[ZJX_AV_VIDEO] = av_find_best_stream(d->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, NULL, 0);
    for (int kind = 0; kind < 2; kind++) {
        /* FFmpeg reports a missing stream with a negative error code, which is normalised to -1. */
        if (d->index[kind] < 0) {
            d->index[kind] = -1;
        } else if (d->fmt->streams[d->index[kind]]->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            d->index[kind] = -1; /* cover art is not a video stream */
        }
        describe_stream(d, kind);
    }
    /* Content with neither stream is refused, so a file holding nothing but a cover picture does
       not open. */
    if (d->index[0] < 0 && d->index[1] < 0) {
        zjx_av_demuxer_close(d);
        return NULL;
    }
    return d;
}

/* Accepts null and a demuxer that was only partly set up, which is how the open function cleans
   up. The format context goes before the I/O context it reads through, and the descriptor goes
   last. */
void zjx_av_demuxer_close(zjx_av_demuxer* d)
{
    if (d == NULL) {
        return;
    }
    queue_clear(&d->queue[0]);
    queue_clear(&d->queue[1]);
    av_packet_free(&d->packet);
    if (d->fmt != NULL) {
        avformat_close_input(&d->fmt);
    }
    if (d->io != NULL) {
        av_freep(&d->io->buffer);
        avio_context_free(&d->io);
    }
    if (d->own_fd && d->fd >= 0) {
        close(d->fd);
    }
    free(d);
}

/* An absent stream gives a record with present at 0; null is returned only for a null demuxer or
   an unknown kind. The record lies inside the demuxer and ends with it. */
const zjx_av_stream_info* zjx_av_demuxer_stream(const zjx_av_demuxer* d, int kind)
{
    if (d == NULL || (kind != ZJX_AV_AUDIO && kind != ZJX_AV_VIDEO)) {
        return NULL;
    }
    return &d->info[kind];
}

/* Written byte by byte, so the record is the same on any host byte order and the target needs no
   alignment. */
static void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Composed here: this C file is built without the C++ support layer (zjx/base/byte_order.h). */
static uint32_t get_le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Lays out the record that carries a stream's setup from demuxer to decoder: the four-character
   mark, six 32-bit little-endian fields at offsets 4 to 24, then the codec's extra data after the
   header. The last field is the extra data's length. Returns the total length, and writes nothing
   when it does not fit. */
int zjx_av_config_write(const zjx_av_config* config, uint8_t* out, size_t capacity)
{
    const size_t extra = config->extra != NULL ? config->extra_size : 0;
    if (extra > ZJX_AV_CONFIG_MAX_EXTRA || capacity < ZJX_AV_CONFIG_HEADER + extra) {
        return ZJX_AV_TOO_SMALL;
    }
    memcpy(out, "ZJXC", 4);
    put_le32(out + 4, config->codec_id);
    put_le32(out + 8, config->sample_rate);
    put_le32(out + 12, config->channels);
    put_le32(out + 16, config->width);
    put_le32(out + 20, config->height);
    put_le32(out + 24, (uint32_t)extra);
    if (extra > 0) {
        memcpy(out + ZJX_AV_CONFIG_HEADER, config->extra, extra);
    }
    return (int)(ZJX_AV_CONFIG_HEADER + extra);
}

int zjx_av_config_read(const uint8_t* data, size_t length, zjx_av_config* config)
{
    if (!zjx_av_config_is(data, length)) {
        return ZJX_AV_ERROR;
    }
    const uint32_t extra = get_le32(data + 24);
    /* The extra data has to fill the rest of the record exactly, so both a cut record and trailing
       bytes are refused. The subtraction cannot wrap, because zjx_av_config_is has checked that a
       whole header is there. */
    if (extra > ZJX_AV_CONFIG_MAX_EXTRA || extra != length - ZJX_AV_CONFIG_HEADER) {
        return ZJX_AV_ERROR;
    }
    config->codec_id = get_le32(data + 4);
    config->sample_rate = get_le32(data + 8);
    config->channels = get_le32(data + 12);
    config->width = get_le32(data + 16);
    config->height = get_le32(data + 20);
    /* Points into the caller's data without a copy, so that data has to outlive the use of config.
       decoder_create makes its own copy. */
    config->extra = data + ZJX_AV_CONFIG_HEADER;
    config->extra_size = extra;
    return ZJX_AV_OK;
}

int zjx_av_demuxer_config(const zjx_av_demuxer* d, int kind, uint8_t* out, size_t capacity)
{
    if (d == NULL || (kind != 0 && kind != 1) || d->index[kind] < 0) {
        return ZJX_AV_ERROR;
    }
    const AVCodecParameters* par = d->fmt->streams[d->index[kind]]->codecpar;
    const zjx_av_config config = {
        .codec_id = (uint32_t)par->codec_id,
        .sample_rate = (uint32_t)par->sample_rate,
        .channels = (uint32_t)par->ch_layout.nb_channels,
        .width = (uint32_t)par->width,
        .height = (uint32_t)par->height,
        .extra = par->extradata,
        .extra_size
        = par->extradata != NULL && par->extradata_size > 0 ? (size_t)par->extradata_size : 0,
    };
    /* FFmpeg's codec id goes into the record and not the OpenMAX IL coding, so codecs that share a
       coding stay distinct. */
    return zjx_av_config_write(&config, out, capacity);
}

/* Reads until the stream has a queued packet, the input ends or the other stream's queue is
 * full. */
static int fill_queue(zjx_av_demuxer* d, int kind)
{
    /* The kinds are 0 and 1, so this gives the other one. */
    const int other = 1 - kind;
    /* Success does not promise a packet: at the end of the input the queue can still be empty, and
       callers have to look. */
    while (d->queue[kind].head == NULL && !d->eof) {
        /* The file interleaves its streams, so reaching this one may mean storing many packets of
           the other. At the limit the caller has to read the other stream before this one can go
           on; nothing is dropped. */
        if (d->queue[other].count >= ZJX_QUEUE_MAX_PACKETS
            || d->queue[other].bytes >= ZJX_QUEUE_MAX_BYTES) {
            return ZJX_AV_AGAIN;
        }
        int r = av_read_frame(d->fmt, d->packet);
        if (r < 0) {
            /* The end, or content that cannot be read further: what was read stays playable. */
            d->eof = 1;
            break;
        }
        for (int k = 0; k < 2; k++) {
            /* Packets of streams that were not chosen, and empty ones, are discarded. An absent
               stream's index of -1 matches no packet. */
            if (d->packet->stream_index == d->index[k] && d->packet->size > 0) {
                if (queue_push(&d->queue[k], d->packet) != ZJX_AV_OK) {
                    av_packet_unref(d->packet);
                    return ZJX_AV_ERROR;
                }
            }
        }
        av_packet_unref(d->packet);
    }
    return ZJX_AV_OK;
}

int zjx_av_demuxer_read(zjx_av_demuxer* d, int kind, uint8_t* out, size_t capacity, size_t* length,
    int64_t* pts_us, int* last)
{
    if (d == NULL || (kind != 0 && kind != 1) || d->index[kind] < 0) {
        return ZJX_AV_ERROR;
    }
    int r = fill_queue(d, kind);
    if (r != ZJX_AV_OK) {
        return r;
    }
    AVPacket* p = queue_pop(&d->queue[kind]);
    if (p == NULL) {
        return ZJX_AV_END;
    }
    /* The packet has already left the queue, so one that is too large is lost and the next call
       returns the one after it. */
    if ((size_t)p->size > capacity) {
        av_packet_free(&p);
        return ZJX_AV_TOO_SMALL;
    }
    memcpy(out, p->data, (size_t)p->size);
    *length = (size_t)p->size;
    const AVStream* s = d->fmt->streams[d->index[kind]];
    /* The decoding time stands in when the packet has no presentation time. */
    int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    /* With a start time of 1400000 microseconds and a time base of 1/90000, the start is 126000
       ticks. A packet at 129600 is then at 3600 ticks, which comes out as 40000 microseconds. */
    if (t != AV_NOPTS_VALUE && s->start_time != AV_NOPTS_VALUE
        && d->fmt->start_time != AV_NOPTS_VALUE) {
        /* Times count from the start of the presentation. */
        t -= av_rescale_q(d->fmt->start_time, AV_TIME_BASE_Q, s->time_base);
    }
    *pts_us = t == AV_NOPTS_VALUE ? -1 : av_rescale_q(t, s->time_base, AV_TIME_BASE_Q);
    /* -1 stands for no time, so times further before the start are raised to 0. */
    if (*pts_us < -1) {
        *pts_us = 0;
    }
    av_packet_free(&p);
    *last = 0;
    /* Reads ahead by one packet to learn whether this was the last. If the other stream's queue is
       full that cannot be told: last stays 0, and the end shows as ZJX_AV_END on a later call. */
    if (fill_queue(d, kind) == ZJX_AV_OK && d->queue[kind].head == NULL && d->eof) {
        *last = 1;
    }
    return ZJX_AV_OK;
}

int zjx_av_demuxer_seek(zjx_av_demuxer* d, int64_t ms)
{
    if (d == NULL || ms < 0) {
        return ZJX_AV_ERROR;
    }
    /* Seeking without a stream index counts in microseconds on the container's own time line, so
       its start time is added back; zjx_av_demuxer_read takes it off again. */
    int64_t target = ms * 1000;
    if (d->fmt->start_time != AV_NOPTS_VALUE) {
        target += d->fmt->start_time;
    }
    /* Looks for a sync point at or before the target, so that decoding can start there. The
       fallback takes any frame, and a decoder may then need some packets before it gives a
       picture. */
    int r = av_seek_frame(d->fmt, -1, target, AVSEEK_FLAG_BACKWARD);
    if (r < 0) {
        r = av_seek_frame(d->fmt, -1, target, AVSEEK_FLAG_ANY);
    }
    /* Queued packets come from the old position and would be returned first. They are dropped even
       when the seek failed, and clearing eof lets reading go on. A decoder in use has to be
       flushed separately. */
    queue_clear(&d->queue[0]);
    queue_clear(&d->queue[1]);
    d->eof = 0;
    return r < 0 ? ZJX_AV_ERROR : ZJX_AV_OK;
}

int zjx_av_demuxer_sync_points(zjx_av_demuxer* d, int64_t ms, int64_t* previous, int64_t* next)
{
    if (d == NULL || d->index[ZJX_AV_VIDEO] < 0 || previous == NULL || next == NULL) {
        return ZJX_AV_ERROR;
    }
    AVStream* s = d->fmt->streams[d->index[ZJX_AV_VIDEO]];
    /* The answer comes from the index FFmpeg holds for the stream, without moving the read
       position. A container that gives no index is an error here. */
    const int entries = avformat_index_get_entries_count(s);
    if (entries <= 0) {
        return ZJX_AV_ERROR;
    }
    int64_t t = av_rescale_q(ms, (AVRational){1, 1000}, s->time_base);
    if (s->start_time != AV_NOPTS_VALUE) {
        t += s->start_time;
    }
    *previous = INT64_MAX;
    *next = INT64_MAX;
    /* Without the flag for any frame, the search considers key frames alone. With key frames at 0,
       2000 and 4000 ms, a time of 2500 gives 2000 and 4000; a time exactly on one gives it twice.
       INT64_MAX stays where a side has none. */
    int before = av_index_search_timestamp(s, t, AVSEEK_FLAG_BACKWARD);
    int after = av_index_search_timestamp(s, t, 0);
    const int64_t origin = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    if (before >= 0) {
        *previous = to_ms(avformat_index_get_entry(s, before)->timestamp - origin, s->time_base);
    }
    if (after >= 0) {
        *next = to_ms(avformat_index_get_entry(s, after)->timestamp - origin, s->time_base);
    }
    return ZJX_AV_OK;
}

const char* zjx_av_demuxer_tag(const zjx_av_demuxer* d, const char* name)
{
    if (d == NULL || name == NULL) {
        return NULL;
    }
    /* The container's own tags come first, then those of its streams in order, since formats such
       as Ogg keep their tags on the stream. The text belongs to the demuxer and ends with it. */
    const AVDictionaryEntry* e = av_dict_get(d->fmt->metadata, name, NULL, 0);
    for (unsigned i = 0; e == NULL && i < d->fmt->nb_streams; i++) {
        e = av_dict_get(d->fmt->streams[i]->metadata, name, NULL, 0);
    }
    return e != NULL ? e->value : NULL;
}

const char* zjx_av_demuxer_format_name(const zjx_av_demuxer* d)
{
    /* FFmpeg's name may be a list, such as "mov,mp4,m4a,3gp,3g2,mj2", so it should not be compared
       as a single word. */
    return d != NULL && d->fmt->iformat != NULL ? d->fmt->iformat->name : NULL;
}

int64_t zjx_av_demuxer_bit_rate(const zjx_av_demuxer* d)
{
    return d != NULL && d->fmt->bit_rate > 0 ? d->fmt->bit_rate : 0;
}

int zjx_av_demuxer_stream_count(const zjx_av_demuxer* d)
{
    /* Counts every stream in the container, cover pictures and unplayed ones included, so it can
       exceed the two that are described. */
    return d != NULL ? (int)d->fmt->nb_streams : 0;
}

int zjx_av_demuxer_frame_rate_milli(const zjx_av_demuxer* d)
{
    if (d == NULL || d->index[ZJX_AV_VIDEO] < 0) {
        return 0;
    }
    AVRational r = d->fmt->streams[d->index[ZJX_AV_VIDEO]]->avg_frame_rate;
    /* Thousandths of a frame per second: 30000/1001 gives 29970. An unknown rate gives 0. */
    return r.num > 0 && r.den > 0 ? (int)av_rescale(r.num, 1000, r.den) : 0;
}

int zjx_av_demuxer_cover(const zjx_av_demuxer* d, const uint8_t** data, size_t* size)
{
    if (d == NULL || data == NULL || size == NULL) {
        return ZJX_AV_ERROR;
    }
    for (unsigned i = 0; i < d->fmt->nb_streams; i++) {
        const AVStream* s = d->fmt->streams[i];
        /* Takes the first attached picture that has data. The bytes stay the demuxer's, so callers
           copy them before closing it. */
        if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) && s->attached_pic.size > 0) {
            *data = s->attached_pic.data;
            *size = (size_t)s->attached_pic.size;
            return ZJX_AV_OK;
        }
    }
    return ZJX_AV_ERROR;
}

/* ---- decoders ---- */

struct zjx_av_decoder {
    int kind;
    AVCodecContext* ctx;
    AVPacket* packet;
    AVFrame* frame;
    /* Made when the first audio frame is converted; sws below is made likewise for the first
       picture that needs converting. */
    SwrContext* swr;
    struct SwsContext* sws;
    /* Zero until a frame has been converted, and zjx_av_decoder_format then falls back on the
       codec context. The same holds for the channels, width and height. */
    int out_rate;
    int out_channels;
    int width;
    int height;
    int rgb565;
    /* Set once the decoder has given out its last frame. From then on receiving answers ZJX_AV_END
       until a flush. */
    int drained;
    /* PCM of the current frame not handed out yet. */
    uint8_t* pcm;
    /* The bytes from pcm_used up to pcm_size are still to be handed out; pcm_capacity is what is
       allocated. */
    size_t pcm_size;
    size_t pcm_used;
    size_t pcm_capacity;
    /* The time of the store's first sample, not of the next one to hand out, or -1 when unknown. */
    int64_t pcm_pts;
};

int zjx_av_config_is(const uint8_t* data, size_t length)
{
    return data != NULL && length >= ZJX_AV_CONFIG_HEADER && memcmp(data, "ZJXC", 4) == 0;
}

static zjx_av_decoder* decoder_create(int kind, enum AVCodecID id, int rate, int channels,
    int width, int height, const uint8_t* extra, size_t extra_size)
{
    /* The codec id may come from a configuration record, so it is checked against the played
       codecs, and its type against the kind, before anything is allocated. */
    const AVCodec* codec = listed_codec(kind, id) ? avcodec_find_decoder(id) : NULL;
    if (codec == NULL
        || codec->type != (kind == ZJX_AV_AUDIO ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO)) {
        return NULL;
    }
    zjx_av_decoder* d = calloc(1, sizeof *d);
    if (d == NULL) {
        return NULL;
    }
    d->kind = kind;
    d->ctx = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (d->ctx == NULL || d->packet == NULL || d->frame == NULL) {
        zjx_av_decoder_close(d);
        return NULL;
    }
    /* One thread, so that FFmpeg does not hold frames back for frame threading. */
    d->ctx->thread_count = 1;
    /* Packet times are sent in microseconds, and this tells the codec so. */
    d->ctx->pkt_timebase = AV_TIME_BASE_Q;
    if (kind == ZJX_AV_AUDIO) {
        /* Values out of range are left unset, not refused: the codec can still learn them from its
           extra data or the stream. */
        if (rate > 0 && rate <= 384000) {
            d->ctx->sample_rate = rate;
        }
        if (channels > 0 && channels <= 8) {
            av_channel_layout_default(&d->ctx->ch_layout, channels);
        }
        /* Narrowband AMR has a fixed rate of 8000 Hz, and opening by coding passes no rate. */
        if (id == AV_CODEC_ID_AMR_NB && d->ctx->sample_rate == 0) {
            d->ctx->sample_rate = 8000;
        }
    } else if (width > 0 && height > 0 && width <= 8192 && height <= 8192) {
        d->ctx->width = width;
        d->ctx->height = height;
    }
    if (extra_size > 0) {
        /* FFmpeg's readers may run past the end of the extra data, so it needs zeroed padding. It
           has to come from FFmpeg's allocator, as avcodec_free_context frees it. */
        d->ctx->extradata = av_mallocz(extra_size + AV_INPUT_BUFFER_PADDING_SIZE);
        if (d->ctx->extradata == NULL) {
            zjx_av_decoder_close(d);
            return NULL;
        }
        memcpy(d->ctx->extradata, extra, extra_size);
        d->ctx->extradata_size = (int)extra_size;
    }
    if (avcodec_open2(d->ctx, codec, NULL) < 0) {
        zjx_av_decoder_close(d);
        return NULL;
    }
    return d;
}

zjx_av_decoder* zjx_av_decoder_open(int kind, const uint8_t* config, size_t length)
{
    if (kind != ZJX_AV_AUDIO && kind != ZJX_AV_VIDEO) {
        return NULL;
    }
    zjx_av_config c;
    if (zjx_av_config_read(config, length, &c) != ZJX_AV_OK) {
        return NULL;
    }
    return decoder_create(kind, (enum AVCodecID)c.codec_id, (int)c.sample_rate, (int)c.channels,
        (int)c.width, (int)c.height, c.extra, c.extra_size);
}

zjx_av_decoder* zjx_av_decoder_open_coding(int kind, int omx_coding)
{
    enum AVCodecID id = codec_of_coding(kind, omx_coding);
    /* No stream parameters are known on this path, so the zeros leave the codec to find them in
       the data. */
    return id == AV_CODEC_ID_NONE ? NULL : decoder_create(kind, id, 0, 0, 0, 0, NULL, 0);
}

void zjx_av_decoder_close(zjx_av_decoder* d)
{
    if (d == NULL) {
        return;
    }
    /* Each of these calls accepts null, so decoder_create can close a decoder that was only partly
       built. */
    avcodec_free_context(&d->ctx);
    av_packet_free(&d->packet);
    av_frame_free(&d->frame);
    swr_free(&d->swr);
    sws_freeContext(d->sws);
    free(d->pcm);
    free(d);
}

int zjx_av_decoder_send(zjx_av_decoder* d, const uint8_t* data, size_t length, int64_t pts_us)
{
    if (d == NULL) {
        return ZJX_AV_ERROR;
    }
    /* No data means the end of the stream and starts the draining. Sending it again is not an
       error, which is why AVERROR_EOF counts as success. */
    if (data == NULL || length == 0) {
        int r = avcodec_send_packet(d->ctx, NULL);
        return (r == 0 || r == AVERROR_EOF) ? ZJX_AV_OK : ZJX_AV_ERROR;
    }
    /* FFmpeg adds its padding to the length in an int, and the sum has to fit. */
    if (length > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
        return ZJX_AV_ERROR;
    }
    /* The data is copied into a padded packet of FFmpeg's own, so the caller may reuse its buffer
       after the call. */
    if (av_new_packet(d->packet, (int)length) < 0) {
        return ZJX_AV_ERROR;
    }
    memcpy(d->packet->data, data, length);
    d->packet->pts = pts_us >= 0 ? pts_us : AV_NOPTS_VALUE;
    int r = avcodec_send_packet(d->ctx, d->packet);
    av_packet_unref(d->packet);
    /* The packet was not taken: the caller has to receive frames first and then send the same data
       again. */
    if (r == AVERROR(EAGAIN)) {
        return ZJX_AV_AGAIN;
    }
    return r < 0 ? ZJX_AV_ERROR : ZJX_AV_OK;
}

static int64_t frame_pts(const AVFrame* f)
{
    /* FFmpeg's own estimate comes first, as it also covers frames whose packet had no usable time. */
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp
        : f->pts != AV_NOPTS_VALUE                    ? f->pts
                                                      : -1;
}

/* Converts the current audio frame into the PCM store (16-bit, at most two channels). */
static int convert_audio(zjx_av_decoder* d)
{
    const AVFrame* f = d->frame;
    int channels = f->ch_layout.nb_channels;
    if (channels <= 0 || f->sample_rate <= 0 || f->nb_samples <= 0) {
        return ZJX_AV_ERROR;
    }
    /* Mono stays mono, and anything above two channels is mixed down to stereo. */
    int out_channels = channels > 2 ? 2 : channels;
    /* The converter is kept from frame to frame and rebuilt when the sample rate or the number of
       output channels changes. */
    if (d->swr == NULL || d->out_rate != f->sample_rate || d->out_channels != out_channels) {
        swr_free(&d->swr);
        AVChannelLayout out_layout;
        av_channel_layout_default(&out_layout, out_channels);
        /* Input and output rates are the same, so only the sample format and the channels are
           converted. */
        if (swr_alloc_set_opts2(&d->swr, &out_layout, AV_SAMPLE_FMT_S16, f->sample_rate,
                (AVChannelLayout*)&f->ch_layout, (enum AVSampleFormat)f->format, f->sample_rate, 0,
                NULL)
                < 0
            || swr_init(d->swr) < 0) {
            swr_free(&d->swr);
            return ZJX_AV_ERROR;
        }
        d->out_rate = f->sample_rate;
        d->out_channels = out_channels;
    }
    /* Two bytes a sample: 1024 stereo samples need 1024 * 2 * 2 = 4096 bytes. The store grows and
       is not shrunk. */
    size_t need = (size_t)f->nb_samples * (size_t)out_channels * 2;
    if (need > d->pcm_capacity) {
        /* The result is held apart so that a failed realloc leaves the old store in place for the
           close to free. */
        uint8_t* grown = realloc(d->pcm, need);
        if (grown == NULL) {
            return ZJX_AV_ERROR;
        }
        d->pcm = grown;
        d->pcm_capacity = need;
    }
    uint8_t* planes[1] = {d->pcm};
    int n = swr_convert(
        d->swr, planes, f->nb_samples, (const uint8_t**)f->extended_data, f->nb_samples);
    if (n < 0) {
        return ZJX_AV_ERROR;
    }
    d->pcm_size = (size_t)n * (size_t)out_channels * 2;
    d->pcm_used = 0;
    d->pcm_pts = frame_pts(f);
    return ZJX_AV_OK;
}

static int receive_frame(zjx_av_decoder* d)
{
    if (d->drained) {
        return ZJX_AV_END;
    }
    int r = avcodec_receive_frame(d->ctx, d->frame);
    if (r == AVERROR(EAGAIN)) {
        return ZJX_AV_AGAIN;
    }
    if (r == AVERROR_EOF) {
        d->drained = 1;
        return ZJX_AV_END;
    }
    return r < 0 ? ZJX_AV_ERROR : ZJX_AV_OK;
}

static int receive_audio(
    zjx_av_decoder* d, uint8_t* out, size_t capacity, size_t* length, int64_t* pts_us)
{
    /* Decodes only when the store is used up, so one large frame can serve several calls. It is a
       loop because a frame may convert to no samples at all. */
    while (d->pcm_used >= d->pcm_size) {
        int r = receive_frame(d);
        if (r != ZJX_AV_OK) {
            return r;
        }
        r = convert_audio(d);
        av_frame_unref(d->frame);
        if (r != ZJX_AV_OK) {
            return r;
        }
    }
    /* One sample for each channel. It also dates what is left of a store: with a store at 1000000
       microseconds, 8000 Hz stereo and 1600 bytes used, 400 samples have gone, so the next part is
       at 1050000. */
    size_t frame_bytes = (size_t)d->out_channels * 2;
    size_t n = d->pcm_size - d->pcm_used;
    if (n > capacity) {
        /* Hands out whole sample frames, so left and right stay paired: a capacity of 1001 takes
           1000 stereo bytes. If not even one fits, the samples stay in the store for a later call. */
        n = capacity - capacity % frame_bytes;
        if (n == 0) {
            return ZJX_AV_TOO_SMALL;
        }
    }
    memcpy(out, d->pcm + d->pcm_used, n);
    *pts_us = d->pcm_pts < 0
        ? -1
        : d->pcm_pts + (int64_t)(d->pcm_used / frame_bytes) * 1000000 / d->out_rate;
    d->pcm_used += n;
    *length = n;
    return ZJX_AV_OK;
}

static int receive_video(
    zjx_av_decoder* d, uint8_t* out, size_t capacity, size_t* length, int64_t* pts_us)
{
    int r = receive_frame(d);
    if (r != ZJX_AV_OK) {
        return r;
    }
    AVFrame* f = d->frame;
    const int w = f->width;
    const int h = f->height;
    const enum AVPixelFormat target = d->rgb565 ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_YUV420P;
    /* Alignment 1 means rows without padding: 320 x 240 takes 115200 bytes as planar YUV and
       153600 as RGB565. */
    int size = av_image_get_buffer_size(target, w, h, 1);
    if (size <= 0) {
        av_frame_unref(f);
        return ZJX_AV_ERROR;
    }
    /* Unlike audio, a picture that does not fit is dropped, and the next call goes on to the
       following one. */
    if ((size_t)size > capacity) {
        av_frame_unref(f);
        return ZJX_AV_TOO_SMALL;
    }
    /* The full-range form has the same planes, so it is copied as it stands, with its range
       unchanged. */
    if (!d->rgb565 && (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P)) {
        r = av_image_copy_to_buffer(
            out, size, (const uint8_t* const*)f->data, f->linesize, AV_PIX_FMT_YUV420P, w, h, 1);
    } else {
        /* The context is reused while size and formats stay the same. Source and target have the
           same size, so this converts the pixel format without scaling. */
        d->sws = sws_getCachedContext(d->sws, w, h, (enum AVPixelFormat)f->format, w, h, target,
            SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, NULL, NULL, NULL);
        uint8_t* planes[4];
        int lines[4];
        r = d->sws == NULL ? -1 : av_image_fill_arrays(planes, lines, out, target, w, h, 1);
        if (r >= 0) {
            r = sws_scale(d->sws, (const uint8_t* const*)f->data, f->linesize, 0, h, planes, lines);
        }
    }
    *pts_us = frame_pts(f);
    /* Unreferencing resets the frame, so its time and size had to be read before this. */
    av_frame_unref(f);
    if (r < 0) {
        return ZJX_AV_ERROR;
    }
    /* Stored after success, so zjx_av_decoder_format describes the last picture handed out. */
    d->width = w;
    d->height = h;
    *length = (size_t)size;
    return ZJX_AV_OK;
}

int zjx_av_decoder_receive(
    zjx_av_decoder* d, uint8_t* out, size_t capacity, size_t* length, int64_t* pts_us)
{
    if (d == NULL || out == NULL || length == NULL || pts_us == NULL) {
        return ZJX_AV_ERROR;
    }
    *length = 0;
    *pts_us = -1;
    return d->kind == ZJX_AV_AUDIO ? receive_audio(d, out, capacity, length, pts_us)
                                   : receive_video(d, out, capacity, length, pts_us);
}

void zjx_av_decoder_format(const zjx_av_decoder* d, int* a, int* b)
{
    if (d == NULL) {
        *a = 0;
        *b = 0;
    } else if (d->kind == ZJX_AV_AUDIO) {
        /* Before the first frame: what the stream's headers promise. */
        const int channels = d->ctx->ch_layout.nb_channels;
        *a = d->out_rate > 0 ? d->out_rate : d->ctx->sample_rate;
        *b = d->out_channels > 0 ? d->out_channels : (channels > 2 ? 2 : channels);
    } else {
        *a = d->width > 0 ? d->width : d->ctx->width;
        *b = d->height > 0 ? d->height : d->ctx->height;
    }
}

void zjx_av_decoder_set_rgb565(zjx_av_decoder* d, int on)
{
    if (d != NULL) {
        /* Takes effect with the next picture received; an audio decoder does not look at it. */
        d->rgb565 = on != 0;
    }
}

void zjx_av_decoder_flush(zjx_av_decoder* d)
{
    if (d == NULL) {
        return;
    }
    /* For use after a seek: drops the frames and samples of the old position and lets a drained
       decoder take packets again. The converters and the allocated store are kept. */
    avcodec_flush_buffers(d->ctx);
    d->pcm_size = 0;
    d->pcm_used = 0;
    d->drained = 0;
}
