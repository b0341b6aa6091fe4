/* Encoding and muxing for our recording OpenMAX IL components, through Debian's FFmpeg
 * libraries: an AAC encoder over 16-bit PCM, AMR narrow- and wide-band encoders over Debian's
 * AMR libraries, H.263 / MPEG-4 / AVC encoders over YUV 4:2:0
 * semi-planar camera frames, and a muxer that writes a 3GP, MP4, raw AMR, ADTS or ADIF file to a
 * descriptor. Kept apart
 * from the component glue so that tests and fuzzers reach it directly.
 *
 * Each encoder describes its stream with the configuration record of zjx_av_core.h ("ZJXC",
 * codec id, rate, channels, width, height, extradata); the muxer takes one such record per
 * stream before the stream's packets. Times are microseconds throughout.
 */
#ifndef ZJX_AV_ENC_H
#define ZJX_AV_ENC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zjx_av_encoder zjx_av_encoder;

/* AAC LC; NULL when the rate, channel count or bit rate is out of range. */
zjx_av_encoder* zjx_av_encoder_open_audio(int rate, int channels, int bit_rate);
/* AMR, narrow band (wide 0, 8000 Hz) or wide band (wide 1, 16000 Hz), at the mode of the
 * highest bit rate not above bit_rate, from 16-bit PCM of any rate and one or two channels
 * (converted to the codec's mono rate). NULL for a rate, channel count or bit rate out of range.
 * Its packets are single frames in the storage format (header byte first), all sync points. */
zjx_av_encoder* zjx_av_encoder_open_amr(int wide, int rate, int channels, int bit_rate);
/* An OpenMAX IL video coding (3 H.263, 4 MPEG-4, 7 AVC) at a picture size, frame rate (sets the
 * key-frame spacing with the I-frame interval in seconds) and bit rate. NULL when the coding has
 * no encoder or the size does not suit it (H.263 takes its five standard sizes only). */
zjx_av_encoder* zjx_av_encoder_open_video(
    int omx_coding, int width, int height, int fps, int bit_rate, int iframe_seconds);
void zjx_av_encoder_close(zjx_av_encoder* e);
/* The stream's configuration record into out; its length, or ZJX_AV_TOO_SMALL. */
int zjx_av_encoder_config(const zjx_av_encoder* e, uint8_t* out, size_t capacity);
/* Audio: any amount of 16-bit interleaved PCM, timed by the first call's pts_us and the sample
 * count after it. Video: one picture, w*h luma then interleaved V/U at half size (the camera's
 * semi-planar layout); a shorter buffer is refused (ZJX_AV_ERROR). NULL, 0 drains at the end.
 * ZJX_AV_OK, ZJX_AV_AGAIN (take packets first) or ZJX_AV_ERROR. */
int zjx_av_encoder_send(zjx_av_encoder* e, const uint8_t* data, size_t length, int64_t pts_us);
/* One packet: ZJX_AV_OK with *length, *pts_us and *key; ZJX_AV_AGAIN (send more), ZJX_AV_END
 * (drained), ZJX_AV_TOO_SMALL (packet kept) or ZJX_AV_ERROR. */
int zjx_av_encoder_receive(
    zjx_av_encoder* e, uint8_t* out, size_t capacity, size_t* length, int64_t* pts_us, int* key);

typedef struct zjx_av_muxer zjx_av_muxer;

/* A 3GP file written at offset of fd (a duplicate is kept; the caller's stays its own). The
 * header goes out once `streams` streams are known and each has a packet (or at finish), so
 * every stream's times start from the earliest first packet. */
zjx_av_muxer* zjx_av_muxer_open(int fd, int64_t offset, int streams);
/* The same for any container the media registry writes, found by its name, MIME type or
 * extension (zjx_media_find_writer); NULL for one it does not. Raw AMR, ADTS and ADIF carry
 * one stream of their codec (AMR narrow band, AAC) alone; ADIF, which FFmpeg does not write, is
 * written here: its header, then the encoder's raw access units. */
zjx_av_muxer* zjx_av_muxer_open_container(
    int fd, int64_t offset, int streams, const char* container);
/* Adds a stream from a configuration record (outside bytes: checked); its index, or
 * ZJX_AV_ERROR for a malformed record, a codec the container does not carry, or too many. */
int zjx_av_muxer_add_stream(zjx_av_muxer* m, const uint8_t* config, size_t length);
/* The audio bit rate a container's header states (ADIF: the constant rate, bits per second,
 * below 2^23), before the first packet; other containers ignore it. ZJX_AV_OK or
 * ZJX_AV_ERROR. */
int zjx_av_muxer_set_bit_rate(zjx_av_muxer* m, int bit_rate);
/* One packet of a stream. ZJX_AV_OK or ZJX_AV_ERROR. */
int zjx_av_muxer_write(
    zjx_av_muxer* m, int stream, const uint8_t* data, size_t length, int64_t pts_us, int key);
/* Writes what is held and the file's index. ZJX_AV_OK, or ZJX_AV_ERROR when nothing could be
 * written (no stream, a write failed). A finished muxer takes nothing more. */
int zjx_av_muxer_finish(zjx_av_muxer* m);
void zjx_av_muxer_close(zjx_av_muxer* m);

#ifdef __cplusplus
}
#endif

#endif
