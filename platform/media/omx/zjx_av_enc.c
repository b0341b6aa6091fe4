/* Encoding and muxing through Debian's FFmpeg libraries for our recording OpenMAX IL
 * components (see zjx_av_enc.h), and AMR through Debian's AMR encoder libraries (narrow band
 * over opencore-amrnb, wide band over vo-amrwbenc), which FFmpeg's build lacks. The AAC and
 * AMR encoders buffer PCM until a whole frame is there; the
 * video encoders take one camera picture at a time without B-frames, so a packet's decoding
 * time is its presentation time; the muxer writes through pwrite at the caller's offset so the
 * descriptor's own position never matters.
 */
#include "zjx_av_enc.h"
#include "zjx_adif.h"
#include "zjx_media_registry.h"

#include "zjx_av_core.h"

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>

#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Upper bound in bytes on PCM waiting for an encoder. audio_send answers ZJX_AV_AGAIN instead of
   going past it, which makes the caller take output before it sends more. */
#define ZJX_PCM_FIFO_MAX (4 * 1024 * 1024)
#define ZJX_MUX_IO_BUFFER 32768
#define ZJX_MUX_MAX_STREAMS 2
/* How many packets may wait for the file's header. Once this many are queued, zjx_av_muxer_write
   starts the file with the streams it has. */
#define ZJX_MUX_MAX_PENDING 4096

/* ===================================================================================== */
/* Encoders                                                                               */
/* ===================================================================================== */

struct zjx_av_encoder {
    int kind;
    AVCodecContext* ctx;
    AVPacket* packet;
    /* While this is set, zjx_av_encoder_receive does not ask the codec for another packet, so a
       retry with a larger buffer gets the same one. */
    int packet_held; /* a received packet that did not fit the caller's buffer */
    AVFrame* frame;
    /* audio */
    uint8_t* fifo;
    /* Bytes held at the front of fifo, as interleaved 16-bit little-endian samples. Consumers take
       from the start and move the rest down, so new PCM is appended at fifo + fifo_size. */
    size_t fifo_size;
    size_t fifo_cap;
    /* Samples per channel accepted by the codec so far. It is the pts of the next frame, in units
       of 1/rate. */
    int64_t samples_sent;
    /* Time of the first PCM buffer. Later buffers' times are not read: output times are this base
       plus the count of samples, so a gap in the input times does not show in the output. */
    int64_t base_us;
    int started;
    /* Set by the first NULL send and not cleared again. From then on new input is refused and a
       short last frame may be encoded. */
    int draining;
    int flushed; /* the codec was told the input ended */
    /* video */
    int64_t last_pts_ms;
    /* AMR (no FFmpeg codec: ctx only describes the stream) */
    int amr; /* 0 none, ZJX_AMR_NB or ZJX_AMR_WB */
    /* Belongs to one of two libraries. The amr field says which, and so which exit function must
       release it. */
    void* amr_state;
    int amr_mode;
    SwrContext* amr_swr; /* PCM of another rate or channel count to the codec's mono */
    int amr_channels;    /* of the PCM given */
    int64_t amr_samples; /* encoded so far, of the stream's rate */
};

enum { ZJX_AMR_NB = 1, ZJX_AMR_WB = 2 };

/* Shared start of the FFmpeg encoders. A NULL codec (the encoder is not in this FFmpeg build)
   gives NULL, so callers can pass the result of a lookup straight in. The context is returned
   unopened: the caller sets its parameters and then opens it. */
static zjx_av_encoder* encoder_new(int kind, const AVCodec* codec)
{
    if (codec == NULL) {
        return NULL;
    }
    zjx_av_encoder* e = calloc(1, sizeof *e);
    if (e == NULL) {
        return NULL;
    }
    e->kind = kind;
    e->ctx = avcodec_alloc_context3(codec);
    e->packet = av_packet_alloc();
    e->frame = av_frame_alloc();
    /* INT64_MIN means no picture has been sent yet, so a first picture at time 0, or at a negative
       time, is not mistaken for a repeated one. */
    e->last_pts_ms = INT64_MIN;
    if (e->ctx == NULL || e->packet == NULL || e->frame == NULL) {
        /* Close copes with a half-built encoder, because calloc left every pointer not yet set as
           NULL. */
        zjx_av_encoder_close(e);
        return NULL;
    }
    return e;
}

zjx_av_encoder* zjx_av_encoder_open_audio(int rate, int channels, int bit_rate)
{
    /* 7350 to 96000 Hz is the range of AAC's sampling rates. Nothing is allocated for a request
       outside the limits. */
    if (rate < 7350 || rate > 96000 || channels < 1 || channels > 2 || bit_rate < 1
        || bit_rate > 320000) {
        return NULL;
    }
    zjx_av_encoder* e = encoder_new(ZJX_AV_AUDIO, avcodec_find_encoder(AV_CODEC_ID_AAC));
    if (e == NULL) {
        return NULL;
    }
    AVCodecContext* c = e->ctx;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = rate;
    av_channel_layout_default(&c->ch_layout, channels);
    c->bit_rate = bit_rate;
    c->profile = FF_PROFILE_AAC_LOW;
    /* One tick is one sample, so samples_sent can be used directly as a frame's pts. */
    c->time_base = (AVRational){1, rate};
    /* Puts the AAC configuration into extradata, where zjx_av_encoder_config picks it up, instead
       of leaving it to the packets. */
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    /* audio_push_frame cuts the PCM by frame_size, so an encoder that states no fixed frame size
       is of no use here. */
    if (avcodec_open2(c, NULL, NULL) < 0 || c->frame_size <= 0) {
        zjx_av_encoder_close(e);
        return NULL;
    }
    return e;
}

/* The mode of the highest AMR bit rate not above the one asked for (the lowest mode below them
 * all). */
static int amr_mode(int wide, int bit_rate)
{
    static const int nb[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
    static const int wb[] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};
    const int* rates = wide ? wb : nb;
    const int count = wide ? (int)(sizeof wb / sizeof wb[0]) : (int)(sizeof nb / sizeof nb[0]);
    /* The index into the table is the mode number that the encoder library takes. The rates rise,
       so the last match is the highest: 12000 in narrow band passes 10200 but not 12200 and gives
       mode 6, while 4000 matches nothing and stays at mode 0. */
    int mode = 0;
    for (int i = 0; i < count; i++) {
        if (rates[i] <= bit_rate) {
            mode = i;
        }
    }
    return mode;
}

/* Narrow band runs at 8000 Hz and wide band at 16000 Hz, both mono. PCM of another rate or of two
   channels is accepted and goes through a converter set up here. Packet and frame stay NULL, since
   no FFmpeg codec is involved. */
zjx_av_encoder* zjx_av_encoder_open_amr(int wide, int rate, int channels, int bit_rate)
{
    if (rate < 7350 || rate > 96000 || channels < 1 || channels > 2 || bit_rate < 1) {
        return NULL;
    }
    const int codec_rate = wide ? 16000 : 8000;
    zjx_av_encoder* e = calloc(1, sizeof *e);
    if (e == NULL) {
        return NULL;
    }
    e->kind = ZJX_AV_AUDIO;
    /* Must be set before the first path that can fail, because close reads it to choose the exit
       function for amr_state. */
    e->amr = wide ? ZJX_AMR_WB : ZJX_AMR_NB;
    e->amr_mode = amr_mode(wide, bit_rate);
    e->amr_channels = channels;
    e->last_pts_ms = INT64_MIN;
    e->ctx = avcodec_alloc_context3(NULL);
    /* The 0 turns off discontinuous transmission in the narrow band encoder, so silence is coded
       as ordinary frames too. */
    e->amr_state = wide ? E_IF_init() : Encoder_Interface_init(0);
    if (e->ctx == NULL || e->amr_state == NULL) {
        zjx_av_encoder_close(e);
        return NULL;
    }
    /* PCM that already has the codec's form skips the converter. A NULL amr_swr is what tells
       amr_hold to copy the bytes as they are. */
    if (rate != codec_rate || channels != 1) {
        AVChannelLayout in_layout;
        AVChannelLayout mono;
        av_channel_layout_default(&in_layout, channels);
        av_channel_layout_default(&mono, 1);
        if (swr_alloc_set_opts2(&e->amr_swr, &mono, AV_SAMPLE_FMT_S16, codec_rate, &in_layout,
                AV_SAMPLE_FMT_S16, rate, 0, NULL)
                < 0
            || swr_init(e->amr_swr) < 0) {
            zjx_av_encoder_close(e);
            return NULL;
        }
    }
    /* These fields are filled by hand because no codec is opened to do it. zjx_av_encoder_config
       builds the stream's record from them, and amr_receive divides by sample_rate to get times. */
    e->ctx->codec_type = AVMEDIA_TYPE_AUDIO;
    e->ctx->codec_id = wide ? AV_CODEC_ID_AMR_WB : AV_CODEC_ID_AMR_NB;
    e->ctx->sample_rate = codec_rate;
    av_channel_layout_default(&e->ctx->ch_layout, 1);
    e->ctx->bit_rate = bit_rate;
    /* Both are 20 ms: 320 samples at 16000 Hz, 160 at 8000 Hz. */
    e->ctx->frame_size = wide ? 320 : 160;
    e->ctx->time_base = (AVRational){1, codec_rate};
    return e;
}

/* Baseline H.263 has just these five picture formats, so any other size is refused before an
   encoder is created. */
static int h263_size(int width, int height)
{
    static const int sizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        if (sizes[i][0] == width && sizes[i][1] == height) {
            return 1;
        }
    }
    return 0;
}

zjx_av_encoder* zjx_av_encoder_open_video(
    int omx_coding, int width, int height, int fps, int bit_rate, int iframe_seconds)
{
    /* Width and height must be even because 4:2:0 chroma planes are half the size each way, and
       video_send halves both without rounding. */
    if (width < 16 || height < 16 || width > 4096 || height > 4096 || (width & 1) != 0
        || (height & 1) != 0 || fps < 1 || fps > 120 || bit_rate < 1) {
        return NULL;
    }
    const AVCodec* codec = NULL;
    switch (omx_coding) {
    case 3: /* OMX_VIDEO_CodingH263 */
        if (!h263_size(width, height)) {
            return NULL;
        }
        codec = avcodec_find_encoder(AV_CODEC_ID_H263);
        break;
    case 4: /* OMX_VIDEO_CodingMPEG4 */
        codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        break;
    case 7: /* OMX_VIDEO_CodingAVC */
        /* Asked for by name, so another H.264 encoder in the FFmpeg build is not picked: the
           preset and tune options set below are libx264's. */
        codec = avcodec_find_encoder_by_name("libx264");
        break;
    default:
        return NULL;
    }
    zjx_av_encoder* e = encoder_new(ZJX_AV_VIDEO, codec);
    if (e == NULL) {
        return NULL;
    }
    AVCodecContext* c = e->ctx;
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = (AVRational){1, 1000}; /* camera times are milliseconds */
    c->framerate = (AVRational){fps, 1};
    /* Key frame distance in pictures: 15 fps and 2 seconds give 30. An interval of zero or less
       counts as one second. */
    c->gop_size = fps * (iframe_seconds > 0 ? iframe_seconds : 1);
    /* Without B-frames packets leave in presentation order. mux_put relies on this when it writes
       one value as both pts and dts. */
    c->max_b_frames = 0;
    c->bit_rate = bit_rate;
    c->thread_count = 1;
    /* MPEG-4 and H.264 put their stream headers in extradata for the configuration record. H.263
       has no such header, each picture carrying its own. */
    if (omx_coding != 3) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (omx_coding == 7) {
        (void)av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        (void)av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    }
    e->frame->format = AV_PIX_FMT_YUV420P;
    e->frame->width = width;
    e->frame->height = height;
    /* The one picture buffer is allocated here and used again for every picture. Its format and
       size must be set first, since the allocation is computed from them. */
    if (avcodec_open2(c, NULL, NULL) < 0 || av_frame_get_buffer(e->frame, 0) < 0) {
        zjx_av_encoder_close(e);
        return NULL;
    }
    return e;
}

/* Takes NULL and an encoder at any stage of opening: the FFmpeg free functions accept pointers to
   NULL, and amr_state is checked here. */
void zjx_av_encoder_close(zjx_av_encoder* e)
{
    if (e == NULL) {
        return;
    }
    swr_free(&e->amr_swr);
    if (e->amr_state != NULL) {
        if (e->amr == ZJX_AMR_WB) {
            E_IF_exit(e->amr_state);
        } else {
            Encoder_Interface_exit(e->amr_state);
        }
    }
    avcodec_free_context(&e->ctx);
    av_packet_free(&e->packet);
    av_frame_free(&e->frame);
    free(e->fifo);
    free(e);
}

/* Builds the record that zjx_av_muxer_add_stream reads. Fields of the other kind are written as 0,
   and a codec without extradata, such as AMR, gives a record with an empty extra part. */
int zjx_av_encoder_config(const zjx_av_encoder* e, uint8_t* out, size_t capacity)
{
    if (e == NULL || out == NULL) {
        return ZJX_AV_ERROR;
    }
    const AVCodecContext* c = e->ctx;
    const zjx_av_config config = {
        .codec_id = (uint32_t)c->codec_id,
        .sample_rate = (uint32_t)(e->kind == ZJX_AV_AUDIO ? c->sample_rate : 0),
        .channels = (uint32_t)(e->kind == ZJX_AV_AUDIO ? c->ch_layout.nb_channels : 0),
        .width = (uint32_t)(e->kind == ZJX_AV_VIDEO ? c->width : 0),
        .height = (uint32_t)(e->kind == ZJX_AV_VIDEO ? c->height : 0),
        .extra = c->extradata,
        .extra_size = c->extradata != NULL && c->extradata_size > 0 ? (size_t)c->extradata_size : 0,
    };
    return zjx_av_config_write(&config, out, capacity);
}

/* Hands the codec one frame of the PCM held (a shorter last one when draining). ZJX_AV_OK when
 * a frame went in, ZJX_AV_AGAIN when none could (too little PCM, or the codec is full). */
static int audio_push_frame(zjx_av_encoder* e)
{
    AVCodecContext* c = e->ctx;
    const int channels = c->ch_layout.nb_channels;
    /* Two bytes for each sample of each channel: a stereo AAC frame of 1024 samples is 4096 bytes. */
    const size_t frame_bytes = (size_t)c->frame_size * (size_t)channels * 2;
    size_t take = frame_bytes;
    if (e->fifo_size < frame_bytes) {
        /* Less than a frame is used just when draining, and then there must be at least one sample
           for every channel. */
        if (!e->draining || e->fifo_size < (size_t)channels * 2) {
            return ZJX_AV_AGAIN;
        }
        /* Cuts off a trailing part sample: with 1003 bytes of stereo held, 1000 are taken, which
           makes 250 samples. */
        take = e->fifo_size - e->fifo_size % ((size_t)channels * 2);
    }
    AVFrame* f = e->frame;
    /* The codec may still hold a reference to the previous frame's buffer, so that one is let go
       and a new one allocated rather than written over. */
    av_frame_unref(f);
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = c->sample_rate;
    f->nb_samples = (int)(take / ((size_t)channels * 2));
    if (av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
        return ZJX_AV_ERROR;
    }
    /* Splits interleaved samples into one float plane per channel, as the planar float format
       wants. Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0. */
    for (int s = 0; s < f->nb_samples; s++) {
        for (int ch = 0; ch < channels; ch++) {
            const uint8_t* p = e->fifo + ((size_t)s * (size_t)channels + (size_t)ch) * 2;
            /* Composed here: this C file is built without the C++ support layer (zjx/base/byte_order.h). */
            const int16_t v = (int16_t)(uint16_t)(p[0] | (p[1] << 8));
            ((float*)f->data[ch])[s] = (float)v / 32768.0f;
        }
    }
    f->pts = e->samples_sent;
    int r = avcodec_send_frame(c, f);
    /* The PCM has not been touched yet, so the same frame is built again at the next call. Samples
       are counted and removed only after the codec has accepted them. */
    if (r == AVERROR(EAGAIN)) {
        return ZJX_AV_AGAIN;
    }
    if (r < 0) {
        return ZJX_AV_ERROR;
    }
    e->samples_sent += f->nb_samples;
    memmove(e->fifo, e->fifo + take, e->fifo_size - take);
    e->fifo_size -= take;
    return ZJX_AV_OK;
}

/* Gives the codec all the whole frames it takes; when draining, the rest and then the end. */
static void audio_feed(zjx_av_encoder* e)
{
    if (e->amr) {
        return; /* AMR frames are encoded as they are taken */
    }
    while (audio_push_frame(e) == ZJX_AV_OK) { }
    /* The end may be signalled only when less than one sample per channel is left. If the codec
       was full and PCM remains, this waits for a later call from zjx_av_encoder_receive. */
    if (e->draining && !e->flushed && e->fifo_size < (size_t)e->ctx->ch_layout.nb_channels * 2) {
        /* A full codec has not taken the end signal either, so flushed stays 0 and it is tried
           again. Otherwise it is sent once, and a leftover part sample is dropped. */
        if (avcodec_send_frame(e->ctx, NULL) != AVERROR(EAGAIN)) {
            e->flushed = 1;
            e->fifo_size = 0;
        }
    }
}

/* Room for length more bytes of PCM held. */
static int fifo_reserve(zjx_av_encoder* e, size_t length)
{
    if (e->fifo_size + length <= e->fifo_cap) {
        return ZJX_AV_OK;
    }
    /* Starts at 16384 and doubles: 10000 bytes held plus 30000 new need 40000, which gives 65536. */
    size_t cap = e->fifo_cap != 0 ? e->fifo_cap : 16384;
    while (cap < e->fifo_size + length) {
        cap *= 2;
    }
    uint8_t* grown = realloc(e->fifo, cap);
    /* When realloc fails, the old buffer and its capacity still stand, so the PCM held is not
       lost. */
    if (grown == NULL) {
        return ZJX_AV_ERROR;
    }
    e->fifo = grown;
    e->fifo_cap = cap;
    return ZJX_AV_OK;
}

/* AMR holds its PCM as the codec's mono at the codec's rate: other PCM is converted as it
 * comes (and what the converter keeps back comes out at the end). */
static int amr_hold(zjx_av_encoder* e, const uint8_t* data, size_t length)
{
    if (e->amr_swr == NULL) {
        if (fifo_reserve(e, length) != ZJX_AV_OK) {
            return ZJX_AV_ERROR;
        }
        memcpy(e->fifo + e->fifo_size, data, length);
        e->fifo_size += length;
        return ZJX_AV_OK;
    }
    /* Counted in samples per channel, as the converter wants: 3840 bytes of 16-bit stereo are 960
       samples. */
    const int in = data != NULL ? (int)(length / ((size_t)e->amr_channels * 2)) : 0;
    /* An upper bound in mono samples, including what the converter already buffers, so the space
       reserved holds whatever comes out. */
    const int room = swr_get_out_samples(e->amr_swr, in);
    if (room < 0 || fifo_reserve(e, (size_t)room * 2) != ZJX_AV_OK) {
        return ZJX_AV_ERROR;
    }
    uint8_t* out = e->fifo + e->fifo_size;
    const uint8_t* from = data;
    const int got = swr_convert(e->amr_swr, &out, room, data != NULL ? &from : NULL, in);
    if (got < 0) {
        return ZJX_AV_ERROR;
    }
    /* Advance by what was really produced. The converter may keep some samples back, so this can
       be less than the room reserved. */
    e->fifo_size += (size_t)got * 2;
    return ZJX_AV_OK;
}

static int audio_send(zjx_av_encoder* e, const uint8_t* data, size_t length, int64_t pts_us)
{
    if (data == NULL) {
        /* The converter's tail must join the fifo before amr_receive sees the drain, or the last
           samples would be missing. The draining test makes a repeated NULL send harmless. */
        if (e->amr && !e->draining && e->amr_swr != NULL) {
            (void)amr_hold(e, NULL, 0);
        }
        e->draining = 1;
        audio_feed(e);
        return ZJX_AV_OK;
    }
    /* The codec may already have been told that the input ended, so PCM cannot follow. */
    if (e->draining) {
        return ZJX_AV_ERROR;
    }
    if (!e->started) {
        e->started = 1;
        e->base_us = pts_us;
    }
    /* Nothing of the buffer has been taken at this point, so the caller can send the same buffer
       again after taking output. */
    if (e->fifo_size + length > ZJX_PCM_FIFO_MAX) {
        return ZJX_AV_AGAIN;
    }
    if (e->amr) {
        return amr_hold(e, data, length);
    }
    if (fifo_reserve(e, length) != ZJX_AV_OK) {
        return ZJX_AV_ERROR;
    }
    memcpy(e->fifo + e->fifo_size, data, length);
    e->fifo_size += length;
    audio_feed(e);
    return ZJX_AV_OK;
}

static int video_send(zjx_av_encoder* e, const uint8_t* data, size_t length, int64_t pts_us)
{
    AVCodecContext* c = e->ctx;
    if (data == NULL) {
        /* The end is signalled to the codec once. Further NULL sends still answer ZJX_AV_OK. */
        if (!e->draining) {
            e->draining = 1;
            (void)avcodec_send_frame(c, NULL);
        }
        return ZJX_AV_OK;
    }
    const size_t w = (size_t)c->width;
    const size_t h = (size_t)c->height;
    /* A 4:2:0 picture takes one and a half bytes per pixel: 176 by 144 needs 38016. Extra bytes
       after the picture are ignored. */
    if (e->draining || length < w * h * 3 / 2) {
        return ZJX_AV_ERROR;
    }
    AVFrame* f = e->frame;
    /* The codec may still refer to the last picture. This gives the frame a buffer of its own in
       that case, so filling it cannot change a picture being encoded. */
    if (av_frame_make_writable(f) < 0) {
        return ZJX_AV_ERROR;
    }
    /* Row by row, because linesize may be larger than the width through alignment padding, while
       the input rows are packed. */
    for (size_t y = 0; y < h; y++) {
        memcpy(f->data[0] + y * (size_t)f->linesize[0], data + y * w, w);
    }
    /* The input holds one chroma plane with V and U bytes in turn, V first (the NV21 layout), at
       half height and full width in bytes. The loop separates it into the U and V planes of YUV
       4:2:0 planar. */
    const uint8_t* chroma = data + w * h;
    for (size_t y = 0; y < h / 2; y++) {
        const uint8_t* row = chroma + y * w;
        uint8_t* u = f->data[1] + y * (size_t)f->linesize[1];
        uint8_t* v = f->data[2] + y * (size_t)f->linesize[2];
        for (size_t x = 0; x < w / 2; x++) {
            v[x] = row[2 * x];
            u[x] = row[2 * x + 1];
        }
    }
    /* Rounding down to milliseconds can make two pictures equal: 33400 and 33900 us both give 33,
       and the second is then moved to 34. */
    int64_t ms = pts_us / 1000;
    if (e->last_pts_ms != INT64_MIN && ms <= e->last_pts_ms) {
        ms = e->last_pts_ms + 1; /* the codec needs rising times */
    }
    f->pts = ms;
    int r = avcodec_send_frame(c, f);
    if (r == AVERROR(EAGAIN)) {
        return ZJX_AV_AGAIN;
    }
    if (r < 0) {
        return ZJX_AV_ERROR;
    }
    /* Recorded only once the picture has been accepted, so a retry after ZJX_AV_AGAIN gets the
       same time instead of being pushed on by one. */
    e->last_pts_ms = ms;
    return ZJX_AV_OK;
}

int zjx_av_encoder_send(zjx_av_encoder* e, const uint8_t* data, size_t length, int64_t pts_us)
{
    /* NULL means the end of the input and must come with length 0. NULL with a length is a
       caller's mistake and does not start a drain. */
    if (e == NULL || (data == NULL && length != 0)) {
        return ZJX_AV_ERROR;
    }
    return e->kind == ZJX_AV_AUDIO ? audio_send(e, data, length, pts_us)
                                   : video_send(e, data, length, pts_us);
}

/* One AMR frame (its header byte and speech bits, as a 3GP sample holds it) from a frame of the
 * mono PCM held; at the end a last part frame is padded with silence. */
static int amr_receive(
    zjx_av_encoder* e, uint8_t* out, size_t capacity, size_t* length, int64_t* pts_us, int* key)
{
    const size_t samples = e->amr == ZJX_AMR_WB ? 320 : 160;
    const size_t frame_bytes = samples * 2;
    /* A whole frame is needed, except at the end, where a single sample is enough for a last
       padded one. When draining, less than a sample left means the stream is over. */
    if (e->fifo_size < frame_bytes && !(e->draining && e->fifo_size >= 2)) {
        return e->draining ? ZJX_AV_END : ZJX_AV_AGAIN;
    }
    if (capacity < 64) {
        return ZJX_AV_TOO_SMALL; /* the largest frame (wide band, 23.85 kbit/s) is 61 bytes */
    }
    /* Samples really held. A narrow band drain with 100 bytes left has 50, and the loop below
       fills the other 110 with zeros without reading past the PCM. */
    const size_t have = e->fifo_size < frame_bytes ? e->fifo_size / 2 : samples;
    short speech[320];
    for (size_t i = 0; i < samples; i++) {
        const uint8_t* p = e->fifo + i * 2;
        /* Composed here: this C file is built without the C++ support layer (zjx/base/byte_order.h). */
        speech[i] = i < have ? (short)(int16_t)(uint16_t)(p[0] | (p[1] << 8)) : 0;
    }
    unsigned char coded[64];
    /* coded has 64 bytes, enough for the largest frame of either band, since neither library is
       told the buffer's size. */
    const int n = e->amr == ZJX_AMR_WB
        ? E_IF_encode(e->amr_state, e->amr_mode, speech, coded, 0)
        : Encoder_Interface_Encode(e->amr_state, (enum Mode)e->amr_mode, speech, coded, 0);
    if (n <= 0 || (size_t)n > sizeof coded) {
        return ZJX_AV_ERROR;
    }
    /* Removes the real samples, not the padding, so the fifo cannot go below zero on the last
       frame. */
    const size_t used = have * 2;
    memmove(e->fifo, e->fifo + used, e->fifo_size - used);
    e->fifo_size -= used;
    memcpy(out, coded, (size_t)n);
    *length = (size_t)n;
    *key = 1;
    *pts_us = e->base_us + e->amr_samples * 1000000 / e->ctx->sample_rate;
    /* Counts whole frames, padded ones included. The second narrow band frame starts at 160
       samples, which is 20000 us after base_us. */
    e->amr_samples += (int64_t)samples;
    return ZJX_AV_OK;
}

int zjx_av_encoder_receive(
    zjx_av_encoder* e, uint8_t* out, size_t capacity, size_t* length, int64_t* pts_us, int* key)
{
    if (e == NULL || out == NULL || length == NULL || pts_us == NULL || key == NULL) {
        return ZJX_AV_ERROR;
    }
    if (e->amr) {
        return amr_receive(e, out, capacity, length, pts_us, key);
    }
    /* Alternates between asking the codec for a packet and feeding it held PCM, until there is a
       packet, the end, an error or nothing left to feed. */
    while (!e->packet_held) {
        int r = avcodec_receive_packet(e->ctx, e->packet);
        if (r == 0) {
            e->packet_held = 1;
            break;
        }
        if (r == AVERROR_EOF) {
            return ZJX_AV_END;
        }
        if (r != AVERROR(EAGAIN)) {
            return ZJX_AV_ERROR;
        }
        /* The codec wants input: PCM held back while it was full goes in now. */
        if (e->kind != ZJX_AV_AUDIO) {
            return ZJX_AV_AGAIN;
        }
        /* If neither the amount held nor the flushed flag changes, the codec took nothing and
           asking again would loop forever. Any change may have made a packet ready, so the loop
           goes round. */
        const size_t held = e->fifo_size;
        const int flushed = e->flushed;
        audio_feed(e);
        if (e->fifo_size == held && e->flushed == flushed) {
            return ZJX_AV_AGAIN;
        }
    }
    AVPacket* p = e->packet;
    /* The packet stays held and the output values are not set, so the caller can come back with
       more room. */
    if ((size_t)p->size > capacity) {
        return ZJX_AV_TOO_SMALL;
    }
    memcpy(out, p->data, (size_t)p->size);
    *length = (size_t)p->size;
    *key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    /* Audio packet times are in samples from the start and may be negative for the encoder's
       priming, which puts the first packet before base_us. Video times are milliseconds and
       already absolute. */
    if (e->kind == ZJX_AV_AUDIO) {
        *pts_us = e->base_us + av_rescale_q(p->pts, e->ctx->time_base, (AVRational){1, 1000000});
    } else {
        *pts_us = p->pts * 1000;
    }
    av_packet_unref(p);
    e->packet_held = 0;
    return ZJX_AV_OK;
}

/* ===================================================================================== */
/* Muxer                                                                                  */
/* ===================================================================================== */

typedef struct zjx_mux_io {
    /* The muxer's own duplicate of the caller's descriptor, closed by zjx_av_muxer_close. */
    int fd;
    /* Where the output starts within the descriptor. pos and end count from here: offset 100 and
       pos 20 write at byte 120. */
    int64_t offset;
    int64_t pos;
    /* The furthest position written. It does not shrink when the muxer seeks back to patch a
       header, so it serves as the file's size. */
    int64_t end;
    /* Stays set after the first failed write. Writes are buffered, so an error can come up long
       after the call that caused it, and zjx_av_muxer_finish checks this at the end. */
    int failed;
} zjx_mux_io;

/* A packet that came before the header. Its time stays in microseconds, because neither the common
   base nor the stream's final time base is known yet. */
typedef struct zjx_pending {
    AVPacket* packet;
    int64_t pts_us;
} zjx_pending;

struct zjx_av_muxer {
    zjx_mux_io io;
    AVFormatContext* fmt;
    AVIOContext* pb;
    /* expected is the number of streams promised at opening, streams the number added so far. The
       header waits for the two to match and for a packet of each stream, unless it is forced. */
    int expected;
    int streams;
    /* The one codec of a container without a table of codecs (raw AMR, ADTS). */
    enum AVCodecID raw_codec;
    int header_written;
    int finished;
    int has_packet[ZJX_MUX_MAX_STREAMS];
    /* Time of the stream's latest packet in its own time base, INT64_MIN before the first. It
       keeps times rising and gives each held packet its duration. */
    int64_t last_ticks[ZJX_MUX_MAX_STREAMS];
    /* Each stream's latest packet waits for the next, which tells its duration (the file's
     * last picture would otherwise last nothing and fall out of its edit list). */
    AVPacket* held[ZJX_MUX_MAX_STREAMS];
    int64_t last_duration[ZJX_MUX_MAX_STREAMS];
    int64_t padding_us[ZJX_MUX_MAX_STREAMS]; /* encoder priming before the content */
    int64_t base_us;
    zjx_pending* pending;
    size_t pending_count;
    /* A container FFmpeg does not write (ADIF): written here, its header then each packet's
     * bytes as they come. */
    int own;
    zjx_adif_stream adif;
};

/* AVIO's write callback, also called directly by own_put. It returns size only when everything was
   written: short writes go on where they stopped and interrupted ones are repeated. */
static int mux_io_write(void* opaque, uint8_t* buf, int size)
{
    zjx_mux_io* io = opaque;
    size_t done = 0;
    while (done < (size_t)size) {
        ssize_t n = pwrite(io->fd, buf + done, (size_t)size - done, (off_t)(io->offset + io->pos));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            io->failed = 1;
            return AVERROR(EIO);
        }
        done += (size_t)n;
        io->pos += n;
    }
    if (io->pos > io->end) {
        io->end = io->pos;
    }
    return size;
}

/* AVIO's seek callback. It just moves pos, since pwrite names its position each time. A position
   past the end is allowed, and end changes only when bytes are written. */
static int64_t mux_io_seek(void* opaque, int64_t offset, int whence)
{
    zjx_mux_io* io = opaque;
    int64_t to;
    /* AVSEEK_FORCE is a hint that may be added to any of the modes, so it is masked out before
       they are compared. */
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        /* A question about the size, not a move: pos must stay as it is. */
        return io->end;
    case SEEK_SET:
        to = offset;
        break;
    case SEEK_CUR:
        to = io->pos + offset;
        break;
    case SEEK_END:
        to = io->end + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (to < 0) {
        return AVERROR(EINVAL);
    }
    io->pos = to;
    return to;
}

zjx_av_muxer* zjx_av_muxer_open(int fd, int64_t offset, int streams)
{
    return zjx_av_muxer_open_container(fd, offset, streams, "3gp");
}

zjx_av_muxer* zjx_av_muxer_open_container(
    int fd, int64_t offset, int streams, const char* container)
{
    const zjx_media_container* c = zjx_media_find_writer(container);
    if (c == NULL || fd < 0 || offset < 0 || streams < 1 || streams > ZJX_MUX_MAX_STREAMS) {
        return NULL;
    }
    zjx_av_muxer* m = calloc(1, sizeof *m);
    if (m == NULL) {
        return NULL;
    }
    /* A duplicate numbered 3 or higher, clear of the standard streams. The caller may close its
       own descriptor at any time. A failure leaves -1, which both paths below check. */
    m->io.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    m->io.offset = offset;
    m->expected = streams;
    for (int i = 0; i < ZJX_MUX_MAX_STREAMS; i++) {
        m->last_ticks[i] = INT64_MIN;
    }
    /* A registry entry without an FFmpeg name is a container written by the own_ functions, which
       need neither a format context nor an IO buffer. */
    if (c->ffmpeg_name == NULL) {
        m->own = 1;
        if (m->io.fd < 0) {
            zjx_av_muxer_close(m);
            return NULL;
        }
        return m;
    }
    uint8_t* buffer = av_malloc(ZJX_MUX_IO_BUFFER);
    if (m->io.fd < 0 || buffer == NULL
        || avformat_alloc_output_context2(&m->fmt, NULL, c->ffmpeg_name, NULL) < 0) {
        /* No AVIO context owns the buffer yet, so it is freed here. Once avio_alloc_context
           succeeds, close frees it through pb. */
        av_free(buffer);
        zjx_av_muxer_close(m);
        return NULL;
    }
    m->pb
        = avio_alloc_context(buffer, ZJX_MUX_IO_BUFFER, 1, &m->io, NULL, mux_io_write, mux_io_seek);
    if (m->pb == NULL) {
        av_free(buffer);
        zjx_av_muxer_close(m);
        return NULL;
    }
    m->fmt->pb = m->pb;
    /* Tells FFmpeg that the IO context is ours and must not be closed by the library. */
    m->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    /* FFmpeg's raw AMR muxer writes both bands: the writer's name tells which one it takes. */
    m->raw_codec = strcmp(c->name, "awb") == 0 ? AV_CODEC_ID_AMR_WB : m->fmt->oformat->audio_codec;
    return m;
}

/* The codecs a stream may have in any of the containers. Fills kind only when it returns 1. */
static int mux_codec_allowed(enum AVCodecID id, int* kind)
{
    switch (id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AMR_NB:
    case AV_CODEC_ID_AMR_WB:
        *kind = ZJX_AV_AUDIO;
        return 1;
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_H264:
        *kind = ZJX_AV_VIDEO;
        return 1;
    default:
        return 0;
    }
}

/* Returns the new stream's index, which zjx_av_muxer_write takes, or ZJX_AV_ERROR. All streams
   must be added before the header goes out, as the header describes them. */
int zjx_av_muxer_add_stream(zjx_av_muxer* m, const uint8_t* config, size_t length)
{
    if (m == NULL || m->header_written || m->finished || m->streams >= m->expected) {
        return ZJX_AV_ERROR;
    }
    zjx_av_config c;
    if (zjx_av_config_read(config, length, &c) != ZJX_AV_OK) {
        return ZJX_AV_ERROR;
    }
    const uint32_t extra = (uint32_t)c.extra_size;
    const enum AVCodecID id = (enum AVCodecID)c.codec_id;
    int kind = 0;
    if (!mux_codec_allowed(id, &kind)) {
        return ZJX_AV_ERROR;
    }
    if (m->own) {
        /* ADIF: one AAC stream of a profile, rate and channel count its program can state. */
        if (id != AV_CODEC_ID_AAC || m->streams > 0
            || zjx_adif_stream_from_config(c.extra, c.extra_size, &m->adif) != 0) {
            return ZJX_AV_ERROR;
        }
        return m->streams++;
    }
    /* A container without a table of codecs (raw AMR, ADTS) carries its one codec alone. */
    const AVOutputFormat* of = m->fmt->oformat;
    if (of->codec_tag == NULL && (id != m->raw_codec || m->streams > 0)) {
        return ZJX_AV_ERROR;
    }
    const uint32_t rate = c.sample_rate;
    const uint32_t channels = c.channels;
    const uint32_t width = c.width;
    const uint32_t height = c.height;
    if (kind == ZJX_AV_AUDIO && (rate < 7350 || rate > 96000 || channels < 1 || channels > 2)) {
        return ZJX_AV_ERROR;
    }
    if (kind == ZJX_AV_VIDEO && (width < 16 || height < 16 || width > 4096 || height > 4096)) {
        return ZJX_AV_ERROR;
    }
    AVStream* st = avformat_new_stream(m->fmt, NULL);
    if (st == NULL) {
        return ZJX_AV_ERROR;
    }
    AVCodecParameters* par = st->codecpar;
    par->codec_id = id;
    if (kind == ZJX_AV_AUDIO) {
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->sample_rate = (int)rate;
        av_channel_layout_default(&par->ch_layout, (int)channels);
        par->frame_size = id == AV_CODEC_ID_AAC ? 1024 : id == AV_CODEC_ID_AMR_WB ? 320 : 160;
        /* A requested time base: avformat_write_header may replace it, which is why mux_put reads
           it again from the stream. */
        st->time_base = (AVRational){1, (int)rate};
        if (id == AV_CODEC_ID_AAC) {
            /* Our AAC encoder primes with one frame: its first packet comes that much before
             * the content, and the file's edit list skips it. */
            par->initial_padding = 1024;
            /* At 44100 Hz this is 23219 us. mux_start adds it to a packet's time to find where the
               content begins. */
            m->padding_us[m->streams] = (int64_t)1024 * 1000000 / rate;
        }
    } else {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->width = (int)width;
        par->height = (int)height;
        st->time_base = (AVRational){1, 90000};
    }
    if (extra > 0) {
        /* FFmpeg requires zeroed padding after extradata, because its bit readers may read past
           the end. */
        par->extradata = av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE);
        if (par->extradata == NULL) {
            return ZJX_AV_ERROR;
        }
        memcpy(par->extradata, c.extra, extra);
        par->extradata_size = (int)extra;
    }
    return m->streams++;
}

/* Gives the stream's waiting packet its duration, in ticks of the stream, and passes it to FFmpeg,
   which interleaves it with the other stream. With nothing held it succeeds without writing. */
static int mux_write_held(zjx_av_muxer* m, int s, int64_t duration)
{
    AVPacket* packet = m->held[s];
    /* Cleared before the write, since the packet is freed below whatever the result, and close
       must not free it a second time. */
    m->held[s] = NULL;
    if (packet == NULL) {
        return ZJX_AV_OK;
    }
    /* A duration of at least one tick, so that no sample in the file lasts nothing. */
    packet->duration = duration > 0 ? duration : 1;
    m->last_duration[s] = packet->duration;
    int r = av_interleaved_write_frame(m->fmt, packet);
    av_packet_free(&packet);
    return r < 0 ? ZJX_AV_ERROR : ZJX_AV_OK;
}

/* Takes over the packet, even when it returns an error: it ends up in held, and the next call or
   close deals with it. The result tells how writing the previous packet went. Call it only after
   the header is written, when base_us and the time bases are final. */
static int mux_put(zjx_av_muxer* m, AVPacket* packet, int64_t pts_us)
{
    const int s = packet->stream_index;
    AVStream* st = m->fmt->streams[s];
    int64_t ticks = av_rescale_q(pts_us - m->base_us, (AVRational){1, 1000000}, st->time_base);
    const int64_t earliest
        = -av_rescale_q(m->padding_us[s], (AVRational){1, 1000000}, st->time_base);
    /* Nothing may start before the stream's priming. At 44100 Hz an AAC stream's earliest time is
       -1024 ticks, while a stream without padding starts at 0. */
    if (ticks < earliest) {
        ticks = earliest;
    }
    /* Times must rise strictly. A packet at or before the last one goes one tick after it, which
       also gives the packet before it a duration of one tick. */
    if (m->last_ticks[s] != INT64_MIN && ticks <= m->last_ticks[s]) {
        ticks = m->last_ticks[s] + 1;
    }
    packet->pts = ticks;
    packet->dts = ticks;
    /* The distance to this packet is the previous one's duration, so the held packet must be
       written before held and last_ticks are replaced. */
    const int r = m->last_ticks[s] != INT64_MIN ? mux_write_held(m, s, ticks - m->last_ticks[s])
                                                : ZJX_AV_OK;
    m->last_ticks[s] = ticks;
    m->held[s] = packet;
    return r;
}

/* Writes the header once every stream is known with a packet (or when asked to), then what
 * waited for it. */
static int mux_start(zjx_av_muxer* m, int now)
{
    if (m->header_written) {
        return ZJX_AV_OK;
    }
    if (!now) {
        if (m->streams < m->expected) {
            return ZJX_AV_AGAIN;
        }
        for (int i = 0; i < m->streams; i++) {
            if (!m->has_packet[i]) {
                return ZJX_AV_AGAIN;
            }
        }
    }
    if (m->streams == 0) {
        return ZJX_AV_ERROR;
    }
    /* Every stream's times count from the earliest content (an encoder's priming before it
     * gets negative times, which the file's edit list skips). */
    m->base_us = INT64_MAX;
    /* Audio at 976780 us with 23219 us of priming has its content at 999999. With video at 1000000
       the base becomes 999999, and the video starts at tick 0 of 90000 per second. */
    for (size_t i = 0; i < m->pending_count; i++) {
        const int64_t content
            = m->pending[i].pts_us + m->padding_us[m->pending[i].packet->stream_index];
        if (content < m->base_us) {
            m->base_us = content;
        }
    }
    /* No packet was queued, as when the file is finished without any write. */
    if (m->base_us == INT64_MAX) {
        m->base_us = 0;
    }
    if (avformat_write_header(m->fmt, NULL) < 0) {
        return ZJX_AV_ERROR;
    }
    m->header_written = 1;
    int result = ZJX_AV_OK;
    /* Goes on after an error so that every packet is handed to mux_put. The list can then be freed
       without losing any of them. */
    for (size_t i = 0; i < m->pending_count; i++) {
        if (mux_put(m, m->pending[i].packet, m->pending[i].pts_us) != ZJX_AV_OK) {
            result = ZJX_AV_ERROR;
        }
    }
    free(m->pending);
    m->pending = NULL;
    m->pending_count = 0;
    return result;
}

/* Must come before the header is written, since that is where the value goes: own_start passes it
   on with the rest of the ADIF description. The highest value accepted is 8388607. */
int zjx_av_muxer_set_bit_rate(zjx_av_muxer* m, int bit_rate)
{
    if (m == NULL || m->header_written || bit_rate < 0 || bit_rate >= (1 << 23)) {
        return ZJX_AV_ERROR;
    }
    m->adif.bit_rate = (uint32_t)bit_rate;
    return ZJX_AV_OK;
}

/* Bytes of our own container at the file's current end. */
static int own_put(zjx_av_muxer* m, const uint8_t* data, size_t length)
{
    while (length > 0) {
        /* The write callback takes an int, so longer data goes in pieces. */
        const int n = length > INT32_MAX ? INT32_MAX : (int)length;
        if (mux_io_write(&m->io, (uint8_t*)data, n) != n) {
            return ZJX_AV_ERROR;
        }
        data += n;
        length -= (size_t)n;
    }
    return ZJX_AV_OK;
}

/* Writes the ADIF header before the first bytes of audio. Later calls do nothing, so both write
   and finish can call it without checking. */
static int own_start(zjx_av_muxer* m)
{
    if (m->header_written) {
        return ZJX_AV_OK;
    }
    if (m->streams == 0) {
        return ZJX_AV_ERROR;
    }
    uint8_t header[ZJX_ADIF_HEADER_MAX];
    const int length = zjx_adif_header(&m->adif, header, sizeof header);
    if (length <= 0 || own_put(m, header, (size_t)length) != ZJX_AV_OK) {
        return ZJX_AV_ERROR;
    }
    m->header_written = 1;
    return ZJX_AV_OK;
}

/* Copies the data, so the caller's buffer is free again on return. Until the header is out packets
   are queued, and ZJX_AV_OK then means accepted, not yet in the file. */
int zjx_av_muxer_write(
    zjx_av_muxer* m, int stream, const uint8_t* data, size_t length, int64_t pts_us, int key)
{
    if (m == NULL || m->finished || stream < 0 || stream >= m->streams || data == NULL
        || length == 0 || length > INT32_MAX) {
        return ZJX_AV_ERROR;
    }
    if (m->own) {
        /* One raw access unit after another: the file keeps no times. */
        return own_start(m) == ZJX_AV_OK ? own_put(m, data, length) : ZJX_AV_ERROR;
    }
    AVPacket* packet = av_packet_alloc();
    if (packet == NULL || av_new_packet(packet, (int)length) < 0) {
        av_packet_free(&packet);
        return ZJX_AV_ERROR;
    }
    memcpy(packet->data, data, length);
    packet->stream_index = stream;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    /* Set before mux_start looks at it, as this may be the packet it was waiting for. */
    m->has_packet[stream] = 1;
    if (m->header_written) {
        return mux_put(m, packet, pts_us);
    }
    if (m->pending_count >= ZJX_MUX_MAX_PENDING) {
        /* A stream that never comes must not hold the others forever. */
        if (mux_start(m, 1) != ZJX_AV_OK) {
            av_packet_free(&packet);
            return ZJX_AV_ERROR;
        }
        /* This packet was not in the queue when mux_start chose the base. If it is earlier than
           the base, mux_put moves it up to the stream's earliest time. */
        return mux_put(m, packet, pts_us);
    }
    zjx_pending* grown = realloc(m->pending, (m->pending_count + 1) * sizeof *grown);
    if (grown == NULL) {
        av_packet_free(&packet);
        return ZJX_AV_ERROR;
    }
    m->pending = grown;
    m->pending[m->pending_count].packet = packet;
    m->pending[m->pending_count].pts_us = pts_us;
    m->pending_count++;
    int r = mux_start(m, 0);
    /* Still waiting for another stream is normal for the caller, as the packet is safely queued. */
    return r == ZJX_AV_AGAIN ? ZJX_AV_OK : r;
}

/* Writes what is still waiting, then the trailer. It works once: finished is set first, so after a
   failure a second call gives ZJX_AV_ERROR and writes nothing more. */
int zjx_av_muxer_finish(zjx_av_muxer* m)
{
    if (m == NULL || m->finished) {
        return ZJX_AV_ERROR;
    }
    m->finished = 1;
    if (m->own) {
        return own_start(m) == ZJX_AV_OK && !m->io.failed ? ZJX_AV_OK : ZJX_AV_ERROR;
    }
    /* A recording that ended before every stream delivered a packet still gets its header and its
       queued packets here. */
    if (mux_start(m, 1) != ZJX_AV_OK) {
        return ZJX_AV_ERROR;
    }
    int held = ZJX_AV_OK;
    for (int s = 0; s < m->streams; s++) {
        /* The last packet lasts as long as the one before it (one AAC frame, or a picture
         * at 15 per second, when it is the only one). */
        int64_t duration = m->last_duration[s];
        if (duration <= 0) {
            const AVStream* st = m->fmt->streams[s];
            duration = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO
                ? st->codecpar->frame_size
                : av_rescale_q(1, (AVRational){1, 15}, st->time_base);
        }
        if (mux_write_held(m, s, duration) != ZJX_AV_OK) {
            held = ZJX_AV_ERROR;
        }
    }
    /* The trailer is written even when a held packet failed, because it carries the index that
       makes the rest of the file playable. */
    int r = av_write_trailer(m->fmt);
    /* Pushes the last buffered bytes through mux_io_write before io.failed is read, or an error in
       them would go unnoticed. */
    avio_flush(m->pb);
    return r < 0 || held != ZJX_AV_OK || m->io.failed ? ZJX_AV_ERROR : ZJX_AV_OK;
}

/* Frees everything without completing the file: call zjx_av_muxer_finish first to keep the
   recording. It also cleans up after an open that failed part way. */
void zjx_av_muxer_close(zjx_av_muxer* m)
{
    if (m == NULL) {
        return;
    }
    for (size_t i = 0; i < m->pending_count; i++) {
        av_packet_free(&m->pending[i].packet);
    }
    free(m->pending);
    for (int s = 0; s < ZJX_MUX_MAX_STREAMS; s++) {
        av_packet_free(&m->held[s]);
    }
    if (m->fmt != NULL) {
        m->fmt->pb = NULL;
        avformat_free_context(m->fmt);
    }
    if (m->pb != NULL) {
        /* Freed through the context, not through the pointer allocated at opening, because FFmpeg
           may have replaced the buffer. avio_context_free does not free it. */
        av_freep(&m->pb->buffer);
        avio_context_free(&m->pb);
    }
    if (m->io.fd >= 0) {
        close(m->io.fd);
    }
    free(m);
}
