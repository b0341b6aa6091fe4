/* The media registry's tables and look-ups: source forms tried in order, readable containers
 * with their probes, writable containers. To add a container, add its entry (and probe) here. */
#include "zjx_media_registry.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

/* ---- sources ---- */

static int content_range(zjx_media_source* s, int64_t offset, int64_t length)
{
    struct stat st;
    /* The size is measured here, once: a file that grows later is still read to its old end. An
       offset equal to the size is accepted and gives an empty source; one past it is refused. */
    if (fstat(s->fd, &st) != 0 || offset < 0 || offset > (int64_t)st.st_size) {
        return ZJX_MEDIA_ERROR;
    }
    const int64_t rest = (int64_t)st.st_size - offset;
    s->start = offset;
    /* With a 1000-byte file and offset 200, rest is 800: a length of 300 is kept, while 0, -1 and
       900 each give 800. */
    s->size = (length > 0 && length <= rest) ? length : rest;
    return ZJX_MEDIA_OK;
}

/* "fd:<fd>:<offset>:<length>": a range of a descriptor the caller keeps. */
static int open_descriptor(const char* uri, zjx_media_source* s)
{
    int fd;
    int64_t offset;
    int64_t length;
    int used = 0;
    /* Without the prefix the next form in source_forms gets its turn. With it, a malformed
       remainder is an error and is not tried as a file name. */
    if (strncmp(uri, "fd:", 3) != 0) {
        return ZJX_MEDIA_NOT_MINE;
    }
    /* sscanf does not count %n, so 3 means that the three numbers were read and used was set.
       uri[used] must then be the end of the text: "fd:5:0:100x" is refused. */
    if (sscanf(uri, "fd:%d:%" SCNd64 ":%" SCNd64 "%n", &fd, &offset, &length, &used) != 3
        || uri[used] != '\0' || fd < 0) {
        return ZJX_MEDIA_ERROR;
    }
    s->fd = fd;
    s->own_fd = 0;
    return content_range(s, offset, length);
}

/* Anything else names a file. */
static int open_path(const char* uri, zjx_media_source* s)
{
    s->fd = open(uri, O_RDONLY | O_CLOEXEC);
    if (s->fd < 0) {
        return ZJX_MEDIA_ERROR;
    }
    /* Set before the range is checked: when content_range fails, zjx_media_source_open closes s,
       and this flag is what makes it close the descriptor. */
    s->own_fd = 1;
    return content_range(s, 0, -1);
}

/* The order matters: open_path does not answer ZJX_MEDIA_NOT_MINE, so a form placed after it would
   not be reached. */
static const zjx_media_source_form source_forms[] = {
    {"descriptor range", open_descriptor},
    {"file", open_path},
};

/* Works on an array, not on a pointer to its first entry; find_in therefore gets the count as an
   argument. */
#define COUNT(table) ((int)(sizeof table / sizeof table[0]))

/* Each form fills a local source, copied out on success alone, so the caller's record keeps its
   old contents when the open fails. */
int zjx_media_source_open(const char* uri, zjx_media_source* source)
{
    if (uri == NULL || source == NULL) {
        return ZJX_MEDIA_ERROR;
    }
    for (int i = 0; i < COUNT(source_forms); i++) {
        zjx_media_source s = {-1, 0, 0, 0};
        const int r = source_forms[i].open(uri, &s);
        if (r == ZJX_MEDIA_NOT_MINE) {
            continue;
        }
        if (r != ZJX_MEDIA_OK) {
            zjx_media_source_close(&s);
            return ZJX_MEDIA_ERROR;
        }
        *source = s;
        return ZJX_MEDIA_OK;
    }
    return ZJX_MEDIA_ERROR;
}

/* Leaves fd at -1, so that a second close does nothing and a later read answers -1. */
void zjx_media_source_close(zjx_media_source* source)
{
    if (source == NULL) {
        return;
    }
    if (source->own_fd && source->fd >= 0) {
        close(source->fd);
    }
    source->fd = -1;
    source->own_fd = 0;
}

ssize_t zjx_media_source_read(const zjx_media_source* source, int64_t at, void* out, size_t n)
{
    if (source == NULL || source->fd < 0 || at < 0) {
        return -1;
    }
    if (at >= source->size) {
        return 0;
    }
    /* Compared by subtraction, as at + n could overflow. With size 1000, at 990 and n 64, ten
       bytes are read, so a range never runs into what follows it in the file. */
    if ((int64_t)n > source->size - at) {
        n = (size_t)(source->size - at);
    }
    ssize_t got;
    /* pread leaves the descriptor's file position alone, which matters for a descriptor the caller
       goes on using. A signal that interrupts it starts the read again. */
    do {
        got = pread(source->fd, out, n, (off_t)(source->start + at));
    } while (got < 0 && errno == EINTR);
    return got;
}

int zjx_media_source_uri(char* out, size_t capacity, int fd, int64_t offset, int64_t length)
{
    const int n = snprintf(out, capacity, "fd:%d:%" PRId64 ":%" PRId64, fd, offset, length);
    /* snprintf tells the length the whole text needs without its terminator, so a result equal to
       capacity is already one byte too long. */
    return (n < 0 || (size_t)n >= capacity) ? -1 : n;
}

const zjx_media_source_form* zjx_media_source_form_at(int index)
{
    return index >= 0 && index < COUNT(source_forms) ? &source_forms[index] : NULL;
}

/* ---- probes ---- */

static int has(const uint8_t* h, size_t n, size_t at, const char* text)
{
    const size_t len = strlen(text);
    /* The length test comes first and keeps memcmp inside the n bytes there are. */
    return n >= at + len && memcmp(h + at, text, len) == 0;
}

/* ISO base media: a top-level box we know at the start. */
static int probe_mp4(const uint8_t* h, size_t n)
{
    static const char* const boxes[] = {"ftyp", "moov", "mdat", "free", "wide", "skip"};
    /* An ISO box starts with a four-byte size, so its type is at byte 4. Being first in the list,
       "ftyp" scores 100; the other types score 60, so a surer probe can win over them. */
    for (size_t i = 0; i < sizeof boxes / sizeof boxes[0]; i++) {
        if (has(h, n, 4, boxes[i])) {
            return i == 0 ? 100 : 60;
        }
    }
    return 0;
}

/* An MPEG-1/2 layer III frame header: sync, layer III, a bit rate and a sample rate that
 * exist. */
static int mp3_frame(const uint8_t* h, size_t n)
{
    /* Example: FF FB 90 passes, as FB has its top three bits set, a version that is not the
       reserved one and layer bits 01 (layer III), and 90 gives bit rate index 9 and sample rate
       index 0. An ADTS start, FF F1, has layer bits 00 and fails. */
    return n >= 4 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && (h[1] & 0x18) != 0x08
        && (h[1] & 0x06) == 0x02 && (h[2] & 0xF0) != 0xF0 && (h[2] & 0xF0) != 0
        && (h[2] & 0x0C) != 0x0C;
}

static int probe_mp3(const uint8_t* h, size_t n) { return mp3_frame(h, n) ? 60 : 0; }

/* ADTS: sync, layer 0, a sampling index that exists; or an ADIF header. */
static int probe_aac(const uint8_t* h, size_t n)
{
    if (has(h, n, 0, "ADIF")) {
        return 100;
    }
    /* The mask F6 keeps four sync bits and the two layer bits and ignores the version and CRC
       bits: F1 and F9 pass, the MP3 byte FB does not. A third byte of 50 gives sampling index 4. */
    return n >= 4 && h[0] == 0xFF && (h[1] & 0xF6) == 0xF0 && ((h[2] >> 2) & 0x0F) < 13 ? 70 : 0;
}

static int probe_amr(const uint8_t* h, size_t n)
{
    return has(h, n, 0, "#!AMR\n") || has(h, n, 0, "#!AMR-WB\n") ? 100 : 0;
}

static int probe_ogg(const uint8_t* h, size_t n) { return has(h, n, 0, "OggS") ? 100 : 0; }

static int probe_wav(const uint8_t* h, size_t n)
{
    return has(h, n, 0, "RIFF") && has(h, n, 8, "WAVE") ? 100 : 0;
}

static int probe_avi(const uint8_t* h, size_t n)
{
    return has(h, n, 0, "RIFF") && has(h, n, 8, "AVI ") ? 100 : 0;
}

static int probe_matroska(const uint8_t* h, size_t n)
{
    return n >= 4 && h[0] == 0x1A && h[1] == 0x45 && h[2] == 0xDF && h[3] == 0xA3 ? 100 : 0;
}

static int probe_flv(const uint8_t* h, size_t n) { return has(h, n, 0, "FLV\x01") ? 100 : 0; }

/* ---- containers ---- */

static const zjx_media_container readers[] = {
    {"mp4", "mov", "video/mp4", "audio/mp4", "mp4 m4a m4v 3gp 3g2 3gpp mov", probe_mp4},
    {"mp3", "mp3", "audio/mpeg", "audio/mpeg", "mp3", probe_mp3},
    {"aac", "aac", "audio/aac", "audio/aac", "aac", probe_aac},
    {"amr", "amr", "audio/amr", "audio/amr", "amr awb", probe_amr},
    {"ogg", "ogg", "application/ogg", "application/ogg", "ogg oga", probe_ogg},
    {"wav", "wav", "audio/x-wav", "audio/x-wav", "wav", probe_wav},
    {"avi", "avi", "video/avi", "video/avi", "avi", probe_avi},
    {"matroska", "matroska", "video/x-matroska", "audio/x-matroska", "mkv mka webm",
        probe_matroska},
    {"flv", "flv", "video/x-flv", "video/x-flv", "flv", probe_flv},
};

/* The recorder's output formats: 3GP, MP4, raw AMR narrow-band and wide-band files ("#!AMR\n"
 * and "#!AMR-WB\n" first, one FFmpeg muxer for both), ADTS AAC and ADIF AAC (no FFmpeg muxer:
 * our own, found by its name only). */
static const zjx_media_container writers[] = {
    {"3gp", "3gp", "video/3gpp", "audio/3gpp", "3gp 3gpp", NULL},
    {"mp4", "mp4", "video/mp4", "audio/mp4", "mp4 m4a", NULL},
    {"amr", "amr", "audio/amr", "audio/amr", "amr", NULL},
    {"awb", "amr", "audio/amr-wb", "audio/amr-wb", "awb", NULL},
    {"aac", "adts", "audio/aac", "audio/aac", "aac", NULL},
    {"adif", NULL, "audio/aac", "audio/aac", "", NULL},
};

/* Whether word is one of the space-separated words of list (case-insensitive). */
static int listed(const char* list, const char* word, size_t length)
{
    const char* p = list;
    while (p != NULL && *p != '\0') {
        const char* end = strchr(p, ' ');
        const size_t n = end != NULL ? (size_t)(end - p) : strlen(p);
        /* The lengths are compared first, so that "mp" does not match the start of "mp4". */
        if (n == length && strncasecmp(p, word, n) == 0) {
            return 1;
        }
        p = end != NULL ? end + 1 : NULL;
    }
    return 0;
}

static const zjx_media_container* find_in(
    const zjx_media_container* table, int count, const char* key)
{
    if (key == NULL || *key == '\0') {
        return NULL;
    }
    /* Names and MIME types are tried over the whole table before extensions, and the first entry
       wins: "audio/aac" finds the writer "aac", not "adif" further down. */
    for (int i = 0; i < count; i++) {
        const zjx_media_container* c = &table[i];
        if (strcasecmp(c->name, key) == 0 || strcasecmp(c->mime_video, key) == 0
            || strcasecmp(c->mime_audio, key) == 0) {
            return c;
        }
    }
    /* An extension: after the last dot of a file name, or the key itself. */
    const char* dot = strrchr(key, '.');
    /* "clip.MP4", ".mp4" and "mp4" all leave the extension mp4 in some letter case. */
    const char* ext = dot != NULL ? dot + 1 : key;
    /* A slash here means a MIME type that matched no entry, or a path whose last dot is in a
       directory name ("a.b/c"); neither has an extension to look up. */
    if (strchr(ext, '/') != NULL) {
        return NULL;
    }
    for (int i = 0; i < count; i++) {
        if (listed(table[i].extensions, ext, strlen(ext))) {
            return &table[i];
        }
    }
    return NULL;
}

const zjx_media_container* zjx_media_find_reader(const char* key)
{
    return find_in(readers, COUNT(readers), key);
}

const zjx_media_container* zjx_media_find_writer(const char* key)
{
    return find_in(writers, COUNT(writers), key);
}

const zjx_media_container* zjx_media_probe(const uint8_t* head, size_t length)
{
    const zjx_media_container* best = NULL;
    int best_score = 0;
    if (head == NULL) {
        return NULL;
    }
    for (int i = 0; i < COUNT(readers); i++) {
        const int score = readers[i].probe != NULL ? readers[i].probe(head, length) : 0;
        /* Strictly greater: a score of 0 picks nothing, and of equal scores the earlier entry of
           readers stays. */
        if (score > best_score) {
            best = &readers[i];
            best_score = score;
        }
    }
    return best;
}

const zjx_media_container* zjx_media_probe_source(const zjx_media_source* source)
{
    uint8_t head[ZJX_MEDIA_PROBE_BYTES];
    int64_t at = 0;
    ssize_t n = zjx_media_source_read(source, at, head, sizeof head);
    /* ID3v2 tags (MP3 and AAC files carry them) come first: the content is what follows. */
    for (int tags = 0; tags < 8 && n >= 10 && has(head, (size_t)n, 0, "ID3")
         && (head[6] | head[7] | head[8] | head[9]) < 0x80;
         tags++) {
        /* The tag size has seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, so the content
           starts 10 + 257 = 267 bytes on, or 277 when flag 0x10 announces a footer. A size past
           the end makes the next read return 0, and the answer is NULL. */
        const int64_t size = ((int64_t)head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9];
        at += 10 + size + ((head[5] & 0x10) ? 10 : 0);
        n = zjx_media_source_read(source, at, head, sizeof head);
    }
    return n > 0 ? zjx_media_probe(head, (size_t)n) : NULL;
}

const zjx_media_container* zjx_media_reader_of_ffmpeg(const char* ffmpeg_names)
{
    if (ffmpeg_names == NULL) {
        return NULL;
    }
    /* FFmpeg names a demuxer by a comma-separated list ("mov,mp4,m4a,3gp,3g2,mj2"). */
    for (int i = 0; i < COUNT(readers); i++) {
        const size_t n = strlen(readers[i].ffmpeg_name);
        for (const char* p = ffmpeg_names; p != NULL;
             p = strchr(p, ',') ? strchr(p, ',') + 1 : NULL) {
            /* The character after the match must end the word, so that a name is not found as the
               mere beginning of a longer one. It is read after the n characters matched, hence
               within the string. */
            if (strncmp(p, readers[i].ffmpeg_name, n) == 0 && (p[n] == ',' || p[n] == '\0')) {
                return &readers[i];
            }
        }
    }
    return NULL;
}

const zjx_media_container* zjx_media_reader_at(int index)
{
    return index >= 0 && index < COUNT(readers) ? &readers[index] : NULL;
}

const zjx_media_container* zjx_media_writer_at(int index)
{
    return index >= 0 && index < COUNT(writers) ? &writers[index] : NULL;
}
