// The media engine library the metadata retriever loads at run time (four C functions and
// numbered parameters): metadata texts, embedded album art and video frames of a file or a
// descriptor range, read with our demuxer and decoders (FFmpeg underneath).
#include "zjx_av_core.h"
#include "zjx_media_registry.h"

#include <media/MediaMetadataRetrieverInterface.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using android::MediaAlbumArt;
using android::VideoFrame;

namespace {

// The path and source ids are accepted by voaSetParam, the album art, metadata and frame ids by
// voaGetParam. Each function answers -1 to an id of the other group.
constexpr int kParamPath = 0x12000001;
constexpr int kParamSource = 0x12000002;
constexpr int kParamAlbumArt = 0x12000006;
constexpr int kParamMetadata = 0x12000007;
constexpr int kParamFrame = 0x12000008;
// A bit of the request's flags: when it is set, frame_at skips the seek and decodes from the start
// of the stream.
constexpr uint32_t kAnyFrame = 0x200;
// Bounds the passes of the decode loop in frame_at, so a long stream that yields no picture ends
// in a null frame instead of being read to its end.
constexpr int kMaxFramePackets = 600;

// The descriptor-range source record.
struct SourceRecord {
    int32_t fd;
    uint32_t zero;
    int64_t offset;
    int64_t length;
};
// The record arrives as an untyped pointer, so its layout is a binary contract with the caller: 4
// + 4 + 8 + 8 bytes. A changed field would shift the offset and the length.
static_assert(sizeof(SourceRecord) == 24, "source record is 24 bytes");

// The frame request: time in milliseconds (-1 any), flags.
struct FrameRequest {
    int32_t ms;
    uint32_t flags;
    // Not read here; it brings the record to its agreed size, 4 + 4 + 24 = 32 bytes.
    uint8_t rest[24];
};
static_assert(sizeof(FrameRequest) == 32, "frame request is 32 bytes");

// The state behind one handle. An empty uri means no source is set, and texts holds what was read
// when the source was set. Pictures are not kept: each request for one opens the uri again.
struct Engine {
    std::string uri;
    // The duplicate descriptor that uri refers to for a range source, or -1 for a path. It has to
    // stay open as long as uri is in use, because later requests reopen the content through it.
    int own_fd = -1;
    std::map<int, std::string> texts;
};

// Returns the engine to its state after voaInit. Clearing the texts also ends the life of the
// strings voaGetParam handed out.
void forget_source(Engine* e)
{
    if (e->own_fd >= 0) {
        close(e->own_fd);
        e->own_fd = -1;
    }
    e->uri.clear();
    e->texts.clear();
}

// The MIME type of what FFmpeg's demuxer read, from the media registry's container.
const char* mime_of(const char* format, bool video)
{
    // A container has one type for files with video and one for audio alone, so the same demuxer
    // name can give two answers. A container the registry does not know gives null, and the key is
    // then left out.
    const zjx_media_container* c = zjx_media_reader_of_ffmpeg(format);
    if (c == nullptr) {
        return nullptr;
    }
    return video ? c->mime_video : c->mime_audio;
}

// Reads every text the source offers, keyed by the framework's key codes.
int read_texts(Engine* e)
{
    // This demuxer serves the texts alone and is closed before returning, so every string taken
    // from it has to be copied into the map first.
    zjx_av_demuxer* d = zjx_av_demuxer_open(e->uri.c_str());
    if (d == nullptr) {
        return -1;
    }
    struct Tag {
        int key;
        const char* name;
    };
    static const Tag tags[] = {{android::METADATA_KEY_CD_TRACK_NUMBER, "track"},
        {android::METADATA_KEY_ALBUM, "album"}, {android::METADATA_KEY_ARTIST, "artist"},
        {android::METADATA_KEY_AUTHOR, "author"}, {android::METADATA_KEY_COMPOSER, "composer"},
        {android::METADATA_KEY_DATE, "date"}, {android::METADATA_KEY_GENRE, "genre"},
        {android::METADATA_KEY_TITLE, "title"}, {android::METADATA_KEY_COMMENT, "comment"},
        {android::METADATA_KEY_COPYRIGHT, "copyright"}, {android::METADATA_KEY_WRITER, "lyricist"},
        {android::METADATA_KEY_DISC_NUMBER, "disc"},
        {android::METADATA_KEY_ALBUMARTIST, "album_artist"}};
    for (const Tag& t : tags) {
        // A tag the source lacks leaves no entry, which voaGetParam later reports as -1 with a
        // null text.
        const char* v = zjx_av_demuxer_tag(d, t.name);
        if (v != nullptr) {
            e->texts[t.key] = v;
        }
    }
    const char* year = zjx_av_demuxer_tag(d, "year");
    const char* date = zjx_av_demuxer_tag(d, "date");
    // A year tag wins; otherwise the first four characters of the date serve, so "2011-05-03"
    // gives "2011". A shorter date gives no year.
    if (year != nullptr) {
        e->texts[android::METADATA_KEY_YEAR] = year;
    } else if (date != nullptr && strlen(date) >= 4) {
        e->texts[android::METADATA_KEY_YEAR] = std::string(date, 4);
    }
    const zjx_av_stream_info* audio = zjx_av_demuxer_stream(d, ZJX_AV_AUDIO);
    const zjx_av_stream_info* video = zjx_av_demuxer_stream(d, ZJX_AV_VIDEO);
    // The longer of the two streams counts: audio of 61000 ms beside video of 60500 ms gives
    // "61000". With both unknown (-1) the key is left out.
    int64_t duration = -1;
    for (const zjx_av_stream_info* s : {audio, video}) {
        if (s->present && s->duration_ms > duration) {
            duration = s->duration_ms;
        }
    }
    if (duration >= 0) {
        e->texts[android::METADATA_KEY_DURATION] = std::to_string(duration);
    }
    // Counts the chosen audio and video streams, so the answer is at most 2 however many streams
    // the container has.
    e->texts[android::METADATA_KEY_NUM_TRACKS]
        = std::to_string((audio->present ? 1 : 0) + (video->present ? 1 : 0));
    if (zjx_av_demuxer_bit_rate(d) > 0) {
        e->texts[android::METADATA_KEY_BIT_RATE] = std::to_string(zjx_av_demuxer_bit_rate(d));
    }
    if (video->present) {
        e->texts[android::METADATA_KEY_VIDEO_WIDTH] = std::to_string(video->width);
        e->texts[android::METADATA_KEY_VIDEO_HEIGHT] = std::to_string(video->height);
        const int milli = zjx_av_demuxer_frame_rate_milli(d);
        if (milli > 0) {
            // Rounds thousandths to whole frames per second: 29970 gives (29970 + 500) / 1000 =
            // 30, and 23976 gives 24.
            e->texts[android::METADATA_KEY_FRAME_RATE] = std::to_string((milli + 500) / 1000);
        }
    }
    const char* mime = mime_of(zjx_av_demuxer_format_name(d), video->present != 0);
    if (mime != nullptr) {
        e->texts[android::METADATA_KEY_MIMETYPE] = mime;
    }
    zjx_av_demuxer_close(d);
    return 0;
}

MediaAlbumArt* album_art(Engine* e)
{
    zjx_av_demuxer* d = zjx_av_demuxer_open(e->uri.c_str());
    if (d == nullptr) {
        return nullptr;
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    MediaAlbumArt* art = nullptr;
    // The picture's bytes belong to the demuxer, so the MediaAlbumArt constructor copies them
    // before the close below. Its size field has 32 bits, hence the limit.
    if (zjx_av_demuxer_cover(d, &data, &size) == ZJX_AV_OK && size <= UINT32_MAX) {
        art = new MediaAlbumArt(data, static_cast<uint32_t>(size));
    }
    zjx_av_demuxer_close(d);
    return art;
}

// The first picture decoded from the sync point at or before the time (the first picture of
// the stream for any frame), as RGB565.
VideoFrame* frame_at(Engine* e, const FrameRequest* request)
{
    zjx_av_demuxer* d = zjx_av_demuxer_open(e->uri.c_str());
    if (d == nullptr) {
        return nullptr;
    }
    VideoFrame* frame = nullptr;
    const zjx_av_stream_info* info = zjx_av_demuxer_stream(d, ZJX_AV_VIDEO);
    // Sized for the largest record the writer produces, so the configuration cannot fail for lack
    // of room.
    std::vector<uint8_t> config(ZJX_AV_CONFIG_HEADER + ZJX_AV_CONFIG_MAX_EXTRA);
    const int n
        = info->present ? zjx_av_demuxer_config(d, ZJX_AV_VIDEO, config.data(), config.size()) : -1;
    zjx_av_decoder* decoder = n > 0
        ? zjx_av_decoder_open(ZJX_AV_VIDEO, config.data(), static_cast<size_t>(n))
        : nullptr;
    if (decoder != nullptr) {
        zjx_av_decoder_set_rgb565(decoder, 1);
        // The seek result is ignored on purpose: if it fails, decoding goes on from wherever the
        // demuxer stands and may still give a picture.
        if (request->ms >= 0 && (request->flags & kAnyFrame) == 0) {
            (void)zjx_av_demuxer_seek(d, request->ms);
        }
        std::vector<uint8_t> packet(1 << 20);
        // RGB565 takes two bytes a pixel. An unknown width or height counts as 1, which keeps the
        // size positive.
        std::vector<uint8_t> picture(static_cast<size_t>(info->width > 0 ? info->width : 1)
                * (info->height > 0 ? info->height : 1) * 2
            + 64);
        bool done = false;
        bool ended = false;
        for (int i = 0; i < kMaxFramePackets && !done; ++i) {
            size_t length = 0;
            int64_t pts = 0;
            if (!ended) {
                int last = 0;
                const int r = zjx_av_demuxer_read(
                    d, ZJX_AV_VIDEO, packet.data(), packet.size(), &length, &pts, &last);
                // Each pass feeds at most one packet and then asks for one picture, since a
                // decoder may need several packets before its first. A packet larger than the
                // buffer is skipped, as the demuxer has already dropped it.
                if (r == ZJX_AV_OK) {
                    (void)zjx_av_decoder_send(decoder, packet.data(), length, pts);
                } else if (r != ZJX_AV_TOO_SMALL) {
                    // Any other result ends the input. The empty send makes the decoder give out
                    // the pictures it still holds, and later passes only receive.
                    ended = true;
                    (void)zjx_av_decoder_send(decoder, nullptr, 0, -1);
                }
            }
            const int r
                = zjx_av_decoder_receive(decoder, picture.data(), picture.size(), &length, &pts);
            if (r == ZJX_AV_OK) {
                int w = 0;
                int h = 0;
                // The size comes from the decoder, which knows the picture just delivered; the
                // container may state another.
                zjx_av_decoder_format(decoder, &w, &h);
                frame = new VideoFrame();
                frame->mWidth = static_cast<uint32_t>(w);
                frame->mHeight = static_cast<uint32_t>(h);
                frame->mDisplayWidth = frame->mWidth;
                frame->mDisplayHeight = frame->mHeight;
                frame->mSize = static_cast<uint32_t>(length);
                frame->mData = new uint8_t[length];
                memcpy(frame->mData, picture.data(), length);
                frame->mRotationAngle = info->rotation;
                done = true;
            } else if (r == ZJX_AV_END || (ended && r != ZJX_AV_AGAIN)) {
                // Before the input has ended, a decoding error only moves on to the next packet;
                // afterwards nothing more can come, so the loop stops.
                break;
            }
        }
        zjx_av_decoder_close(decoder);
    }
    zjx_av_demuxer_close(d);
    return frame;
}

} // namespace

extern "C" {

// The argument is ignored. The handle is released with voaUninit.
__attribute__((visibility("default"))) void* voaInit(int) { return new Engine(); }

__attribute__((visibility("default"))) int voaSetParam(void* handle, int id, void* value)
{
    auto* e = static_cast<Engine*>(handle);
    if (e == nullptr || value == nullptr) {
        return -1;
    }
    // The old source goes before the new one is examined, so any failure from here on, an unknown
    // id included, leaves the handle without a source. A null value returns earlier and keeps the
    // old one.
    forget_source(e);
    if (id == kParamPath) {
        e->uri = static_cast<const char*>(value);
    } else if (id == kParamSource) {
        const auto* s = static_cast<const SourceRecord*>(value);
        // The caller's descriptor may close after this call: the engine keeps its own.
        e->own_fd = fcntl(s->fd, F_DUPFD_CLOEXEC, 3);
        // The duplicate is requested at number 3 or above, which keeps it clear of the standard
        // streams.
        if (e->own_fd < 0) {
            return -1;
        }
        char uri[96];
        if (zjx_media_source_uri(uri, sizeof uri, e->own_fd, s->offset, s->length) < 0) {
            forget_source(e);
            return -1;
        }
        e->uri = uri;
    } else {
        return -1;
    }
    // Reading the texts now also proves that the source opens: content the demuxer refuses fails
    // here and not at the first request.
    if (read_texts(e) != 0) {
        forget_source(e);
        return -1;
    }
    return 0;
}

// The two pointers change roles with the id. For metadata, a is the key code itself carried in a
// pointer and b receives the text; for album art, a receives the object; for a frame, a receives
// the object and b points to the request.
__attribute__((visibility("default"))) int voaGetParam(void* handle, int id, void* a, void* b)
{
    auto* e = static_cast<Engine*>(handle);
    if (e == nullptr || e->uri.empty()) {
        return -1;
    }
    if (id == kParamMetadata) {
        auto** out = static_cast<const char**>(b);
        if (out == nullptr) {
            return -1;
        }
        // The text handed out points into the map, so it stays valid until the next voaSetParam
        // that drops the source, or voaUninit.
        auto it = e->texts.find(static_cast<int>(reinterpret_cast<intptr_t>(a)));
        *out = it != e->texts.end() ? it->second.c_str() : nullptr;
        return *out != nullptr ? 0 : -1;
    }
    if (id == kParamAlbumArt) {
        auto** out = static_cast<MediaAlbumArt**>(a);
        if (out == nullptr) {
            return -1;
        }
        *out = album_art(e);
        return *out != nullptr ? 0 : -1;
    }
    if (id == kParamFrame) {
        auto** out = static_cast<VideoFrame**>(a);
        const auto* request = static_cast<const FrameRequest*>(b);
        if (out == nullptr || request == nullptr) {
            return -1;
        }
        *out = frame_at(e, request);
        return *out != nullptr ? 0 : -1;
    }
    return -1;
}

// A null handle is accepted and also answers 0. Pictures already handed out are separate objects
// and outlive the engine.
__attribute__((visibility("default"))) int voaUninit(void* handle, int)
{
    auto* e = static_cast<Engine*>(handle);
    if (e != nullptr) {
        forget_source(e);
        delete e;
    }
    return 0;
}

} // extern "C"
