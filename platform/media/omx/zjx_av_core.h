/* Demuxing and decoding for our OpenMAX IL components, through Debian's FFmpeg libraries: a
 * demuxer over a file or a descriptor range that hands out one stream's packets at a time, and
 * audio and video decoders that turn those packets into 16-bit PCM and YUV 4:2:0 planar
 * pictures. Kept apart from the component glue so that tests and fuzzers reach it directly.
 *
 * The demuxer opens each stream with a configuration record of ours that the decoder reads
 * first (see zjx_av_config_*); every later buffer is one compressed packet.
 */
#ifndef ZJX_AV_CORE_H
#define ZJX_AV_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZJX_AV_OK = 0,
    ZJX_AV_END = 1,   /* no more packets (or pictures) */
    ZJX_AV_AGAIN = 2, /* nothing now: feed more input, or let the other stream drain */
    ZJX_AV_ERROR = -1,
    ZJX_AV_TOO_SMALL = -2,
};

enum { ZJX_AV_AUDIO = 0, ZJX_AV_VIDEO = 1 };

/* What the demuxer tells about one of its streams. Codings are OpenMAX IL numbers
 * (OMX_AUDIO_CODINGTYPE, OMX_VIDEO_CODINGTYPE); 0 when the stream is absent. */
typedef struct zjx_av_stream_info {
    int present;
    int omx_coding;
    int codec_id; /* the FFmpeg codec id */
    int sample_rate;
    int channels;
    int bits_per_sample; /* linear PCM (coding 2): 8 (unsigned), 16, 24 or 32; else 0 */
    int width;
    int height;
    int64_t duration_ms; /* -1 when unknown */
    int rotation;        /* degrees clockwise */
    int interlaced;
    uint32_t fourcc;  /* the container's tag, first character in the low byte */
    uint32_t profile; /* OpenMAX IL profile and level, 0 when unknown */
    uint32_t level;
} zjx_av_stream_info;

typedef struct zjx_av_demuxer zjx_av_demuxer;

/* Opens "fd:<fd>:<offset>:<length>" (the descriptor stays the caller's; a length of 0 or less
 * reads to its end) or a path, as a source of the media registry, with the demuxer of the
 * container the registry recognises (FFmpeg's detection when it recognises none, settling only
 * on a registry container). NULL when the content is not a container we read. Streams of codecs
 * the player does not list are described (coding 1) but no decoder of FFmpeg's opens for them. */
zjx_av_demuxer* zjx_av_demuxer_open(const char* uri);
/* Ways of opening for callers that do not report what they read (the fuzz target). With
 * ZJX_AV_OPEN_BOUNDED_PROBE the content is probed over its first 4 KiB at most and the
 * stream-info pass decodes nothing: a format only decoding tells (an AAC stream's sample format,
 * a picture's pixel format, an implicit SBR rate, a frame rate) stays as the container and the
 * parsers state it, or unknown. zjx_av_demuxer_open(uri) is zjx_av_demuxer_open_with(uri, 0). */
enum { ZJX_AV_OPEN_BOUNDED_PROBE = 1 };
zjx_av_demuxer* zjx_av_demuxer_open_with(const char* uri, int flags);
void zjx_av_demuxer_close(zjx_av_demuxer* d);
const zjx_av_stream_info* zjx_av_demuxer_stream(const zjx_av_demuxer* d, int kind);
/* The stream's configuration record into out; its length, or ZJX_AV_TOO_SMALL. */
int zjx_av_demuxer_config(const zjx_av_demuxer* d, int kind, uint8_t* out, size_t capacity);
/* The next packet of a stream: ZJX_AV_OK with *length, *pts_us (-1 unknown) and *last (1 when
 * it is known to be the stream's last); ZJX_AV_END; ZJX_AV_AGAIN while the other stream's
 * queue is full; ZJX_AV_TOO_SMALL (the packet is dropped) or ZJX_AV_ERROR. */
int zjx_av_demuxer_read(zjx_av_demuxer* d, int kind, uint8_t* out, size_t capacity, size_t* length,
    int64_t* pts_us, int* last);
/* Moves both streams to the sync point at or before ms. */
int zjx_av_demuxer_seek(zjx_av_demuxer* d, int64_t ms);
/* The video sync points around ms (INT64_MAX when none is known); ZJX_AV_ERROR without
 * video or index. */
int zjx_av_demuxer_sync_points(zjx_av_demuxer* d, int64_t ms, int64_t* previous, int64_t* next);

/* What the container tells beyond its streams: a metadata tag of the file or of a stream
 * (case-insensitive name; NULL when absent), the container's short names, its bit rate
 * (0 unknown), its stream count, the video frame rate in thousandths (0 unknown) and an
 * embedded cover picture (0 with *data and *size set, else ZJX_AV_ERROR). */
const char* zjx_av_demuxer_tag(const zjx_av_demuxer* d, const char* name);
const char* zjx_av_demuxer_format_name(const zjx_av_demuxer* d);
int64_t zjx_av_demuxer_bit_rate(const zjx_av_demuxer* d);
int zjx_av_demuxer_stream_count(const zjx_av_demuxer* d);
int zjx_av_demuxer_frame_rate_milli(const zjx_av_demuxer* d);
int zjx_av_demuxer_cover(const zjx_av_demuxer* d, const uint8_t** data, size_t* size);

/* The configuration record: "ZJXC", codec id, sample rate, channels, width, height (32-bit
 * little-endian each), extradata length (32-bit) and the extradata. */
#define ZJX_AV_CONFIG_HEADER 28
#define ZJX_AV_CONFIG_MAX_EXTRA (1 << 20)
int zjx_av_config_is(const uint8_t* data, size_t length);

/* A configuration record's fields; extra points into the record it was read from. */
typedef struct {
    uint32_t codec_id;
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t width;
    uint32_t height;
    const uint8_t* extra;
    size_t extra_size;
} zjx_av_config;

/* Writes a record into out: its length, or ZJX_AV_TOO_SMALL (extradata beyond the limit or
 * more than capacity holds). */
int zjx_av_config_write(const zjx_av_config* config, uint8_t* out, size_t capacity);
/* Reads a record: ZJX_AV_OK with *config filled, or ZJX_AV_ERROR when it is not one or its
 * extradata length is beyond the limit or not what follows the header. */
int zjx_av_config_read(const uint8_t* data, size_t length, zjx_av_config* config);

typedef struct zjx_av_decoder zjx_av_decoder;

/* A decoder from a configuration record; NULL when the record is malformed or names a codec
 * that is not of the kind, not one the player lists, or not available. */
zjx_av_decoder* zjx_av_decoder_open(int kind, const uint8_t* config, size_t length);
/* A decoder for an OpenMAX IL coding alone (no extradata). */
zjx_av_decoder* zjx_av_decoder_open_coding(int kind, int omx_coding);
void zjx_av_decoder_close(zjx_av_decoder* d);
/* Gives one packet (NULL, 0 drains at the end). ZJX_AV_OK, ZJX_AV_AGAIN (take output first)
 * or ZJX_AV_ERROR (a corrupt packet; the decoder goes on with the next). */
int zjx_av_decoder_send(zjx_av_decoder* d, const uint8_t* data, size_t length, int64_t pts_us);
/* Audio: up to capacity bytes of 16-bit interleaved PCM (a frame that does not fit comes in
 * pieces). Video: one picture, Y then U then V planes packed. ZJX_AV_OK with *length and
 * *pts_us, ZJX_AV_AGAIN (send more), ZJX_AV_END (drained), ZJX_AV_TOO_SMALL (picture bigger
 * than capacity; it is kept) or ZJX_AV_ERROR. */
int zjx_av_decoder_receive(
    zjx_av_decoder* d, uint8_t* out, size_t capacity, size_t* length, int64_t* pts_us);
/* The output format: rate and channels, or width and height; before the first output what
 * the stream's headers promise (0 when they do not tell). */
void zjx_av_decoder_format(const zjx_av_decoder* d, int* a, int* b);
/* Pictures as RGB565 (little-endian, nearest-neighbour chroma) instead of YUV 4:2:0 planar. */
void zjx_av_decoder_set_rgb565(zjx_av_decoder* d, int on);
/* Forgets buffered input and output (after a seek). */
void zjx_av_decoder_flush(zjx_av_decoder* d);

#ifdef __cplusplus
}
#endif

#endif
