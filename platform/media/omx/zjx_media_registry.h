/* The media registry: where a medium's bytes come from (sources, by the form of their URI),
 * the containers our demuxer reads and the containers our muxer writes (by name, MIME type or
 * file extension, and for reading also by probing the first bytes). The OMX components, the
 * metadata engine and the tests find sources and containers here only, so a new container or
 * source form is one entry in the tables of zjx_media_registry.c and no edit to them.
 *
 * Containers are read and written through Debian's FFmpeg libraries: an entry names the FFmpeg
 * demuxer or muxer that handles it. Content that no entry's probe recognises is left to FFmpeg's
 * own detection, so what the demuxer read before the registry it still reads.
 */
#ifndef ZJX_MEDIA_REGISTRY_H
#define ZJX_MEDIA_REGISTRY_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { ZJX_MEDIA_OK = 0, ZJX_MEDIA_NOT_MINE = 1, ZJX_MEDIA_ERROR = -1 };

/* A readable range of a descriptor: the content is size bytes from start. */
typedef struct zjx_media_source {
    int fd;
    int own_fd; /* opened for the source, closed with it */
    int64_t start;
    int64_t size;
} zjx_media_source;

/* A form of source URI: open takes the URI when it is of this form (ZJX_MEDIA_OK, the source
 * filled; ZJX_MEDIA_ERROR when it cannot be opened) and leaves it otherwise
 * (ZJX_MEDIA_NOT_MINE). */
typedef struct zjx_media_source_form {
    const char* name;
    int (*open)(const char* uri, zjx_media_source* source);
} zjx_media_source_form;

/* A container. ffmpeg_name: the short name of FFmpeg's demuxer or muxer for it (NULL for a
 * writer of our own, which FFmpeg lacks: ADIF AAC). MIME types:
 * the one for content with video and the one for audio alone. Extensions: lower case, space
 * separated, without dots. probe (readers only) tells how sure the first bytes make it: 0 not
 * this, up to 100 certain. */
typedef struct zjx_media_container {
    const char* name;
    const char* ffmpeg_name;
    const char* mime_video;
    const char* mime_audio;
    const char* extensions;
    int (*probe)(const uint8_t* head, size_t length);
} zjx_media_container;

/* Bytes a probe is shown (fewer when the source is shorter). */
#define ZJX_MEDIA_PROBE_BYTES 64

/* Opens "fd:<fd>:<offset>:<length>" (the descriptor stays the caller's; a length of 0 or less,
 * or one past the end, reads to the end) or a path. ZJX_MEDIA_OK or ZJX_MEDIA_ERROR (no such
 * file, an offset past the end); a failed open leaves nothing to close. */
int zjx_media_source_open(const char* uri, zjx_media_source* source);
void zjx_media_source_close(zjx_media_source* source);
/* Up to n bytes from position at of the content: the count, 0 at the end, -1 on an error. */
ssize_t zjx_media_source_read(const zjx_media_source* source, int64_t at, void* out, size_t n);
/* The URI of a descriptor range, as the components' source parameters give it: the length of
 * the text, or -1 when it does not fit. */
int zjx_media_source_uri(char* out, size_t capacity, int fd, int64_t offset, int64_t length);

/* A container found by its name, a MIME type or a file extension (a leading dot or a whole
 * file name is taken too); NULL when none has it. */
const zjx_media_container* zjx_media_find_reader(const char* key);
const zjx_media_container* zjx_media_find_writer(const char* key);
/* The readable container whose probe is surest of these first bytes; NULL when no probe
 * recognises them. */
const zjx_media_container* zjx_media_probe(const uint8_t* head, size_t length);
/* The same for a source's first bytes after any ID3v2 tags. */
const zjx_media_container* zjx_media_probe_source(const zjx_media_source* source);
/* The readable container that FFmpeg's demuxer of these names handles (its list of names, as
 * "mov,mp4,m4a,3gp,3g2,mj2"); NULL when none. */
const zjx_media_container* zjx_media_reader_of_ffmpeg(const char* ffmpeg_names);

/* Every entry, for listings and tests: the index-th, NULL past the last. */
const zjx_media_source_form* zjx_media_source_form_at(int index);
const zjx_media_container* zjx_media_reader_at(int index);
const zjx_media_container* zjx_media_writer_at(int index);

#ifdef __cplusplus
}
#endif

#endif
