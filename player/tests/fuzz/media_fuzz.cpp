// Feeds arbitrary bytes to our demuxer and decoders (FFmpeg underneath) as the OMX components
// use them: as a file whose streams are read and decoded, and as a decoder configuration.
#include "zjx_av_core.h"

extern "C" {
#include <libavutil/log.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Decodes what it is given, taking every output (bounded: a fuzzer input never loops).
void drain(zjx_av_decoder* decoder, std::vector<uint8_t>& out)
{
    for (int i = 0; i < 64; ++i) {
        size_t length = 0;
        int64_t pts = 0;
        if (zjx_av_decoder_receive(decoder, out.data(), out.size(), &length, &pts) != ZJX_AV_OK) {
            return;
        }
    }
}

// The output buffers, made once: clearing megabytes for every input would cost more than the
// decoding itself (the decoders write before they are read).
std::vector<uint8_t>& buffer(size_t which)
{
    static std::vector<uint8_t> buffers[4] = {std::vector<uint8_t>(512 * 1024),
        std::vector<uint8_t>(4 * 1024 * 1024), std::vector<uint8_t>(1024 * 1024),
        std::vector<uint8_t>(ZJX_AV_CONFIG_HEADER + ZJX_AV_CONFIG_MAX_EXTRA)};
    return buffers[which];
}

// Decoders kept across inputs by kind and configuration record: opening one clears hundreds of
// kilobytes of FFmpeg's state (the AAC decoder's above all), several times what a run decodes,
// and most inputs keep the configuration of the input they were made from. A kept decoder is
// flushed before it is used again, as the components flush one after a seek; a few are kept, the
// one unused the longest closed first.
class Decoders {
public:
    zjx_av_decoder* get(int kind, const uint8_t* config, size_t length)
    {
        std::vector<uint8_t> key(config, config + length);
        key.push_back(static_cast<uint8_t>(kind));
        for (size_t i = 0; i < kept_.size(); ++i) {
            if (kept_[i].key == key) {
                Kept found = std::move(kept_[i]);
                kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
                kept_.push_back(std::move(found));
                zjx_av_decoder_flush(kept_.back().decoder);
                return kept_.back().decoder;
            }
        }
        zjx_av_decoder* decoder = zjx_av_decoder_open(kind, config, length);
        if (decoder == nullptr) {
            return nullptr;
        }
        if (kept_.size() == kKept) {
            zjx_av_decoder_close(kept_.front().decoder);
            kept_.erase(kept_.begin());
        }
        kept_.push_back({std::move(key), decoder});
        return decoder;
    }

private:
    static constexpr size_t kKept = 8;
    struct Kept {
        std::vector<uint8_t> key;
        zjx_av_decoder* decoder;
    };
    std::vector<Kept> kept_;
};

Decoders& kept_decoders()
{
    static Decoders* kept = new Decoders;
    return *kept;
}

// Packets read of each stream per input, with a seek back to the start half-way: enough for
// every packet kind of a short clip and a few frames after the seek, and a bound on what one
// input costs.
constexpr int kRounds = 16;

void play_file(int fd, size_t size)
{
    const std::string uri = "fd:" + std::to_string(fd) + ":0:" + std::to_string(size);
    // The probing bounded: the stream-info pass would open a decoder of every stream for each
    // input (the AAC one clears half a megabyte of state, most of a run's time); the decoders
    // below do the decoding.
    zjx_av_demuxer* demuxer = zjx_av_demuxer_open_with(uri.c_str(), ZJX_AV_OPEN_BOUNDED_PROBE);
    if (demuxer == nullptr) {
        return;
    }
    std::vector<uint8_t>& config = buffer(3);
    std::vector<uint8_t>& packet = buffer(0);
    std::vector<uint8_t>& picture = buffer(1);
    zjx_av_decoder* decoders[2] = {nullptr, nullptr};
    for (int kind = 0; kind < 2; ++kind) {
        const zjx_av_stream_info* info = zjx_av_demuxer_stream(demuxer, kind);
        if (info == nullptr || !info->present) {
            continue;
        }
        const int n = zjx_av_demuxer_config(demuxer, kind, config.data(), config.size());
        if (n > 0) {
            decoders[kind] = kept_decoders().get(kind, config.data(), static_cast<size_t>(n));
        }
    }
    // What the metadata engine reads.
    (void)zjx_av_demuxer_tag(demuxer, "title");
    (void)zjx_av_demuxer_frame_rate_milli(demuxer);
    const uint8_t* cover = nullptr;
    size_t cover_size = 0;
    (void)zjx_av_demuxer_cover(demuxer, &cover, &cover_size);
    int64_t previous = 0;
    int64_t next = 0;
    (void)zjx_av_demuxer_sync_points(demuxer, 100, &previous, &next);
    for (int round = 0; round < kRounds; ++round) {
        for (int kind = 0; kind < 2; ++kind) {
            if (decoders[kind] == nullptr) {
                continue;
            }
            size_t length = 0;
            int64_t pts = 0;
            int last = 0;
            if (zjx_av_demuxer_read(
                    demuxer, kind, packet.data(), packet.size(), &length, &pts, &last)
                != ZJX_AV_OK) {
                continue;
            }
            (void)zjx_av_decoder_send(decoders[kind], packet.data(), length, pts);
            drain(decoders[kind], picture);
        }
        if (round == kRounds / 2) {
            (void)zjx_av_demuxer_seek(demuxer, 0);
        }
    }
    for (zjx_av_decoder* d : decoders) {
        if (d != nullptr) {
            (void)zjx_av_decoder_send(d, nullptr, 0, -1);
            drain(d, picture);
        }
    }
    zjx_av_demuxer_close(demuxer);
}

// The file the demuxer reads, made once: the demuxer reads its range with pread, so each input
// is written over the start and the file cut to its size (the range named is that size too, so
// nothing of an earlier input is read).
int media_file()
{
    static const int fd = memfd_create("media", MFD_CLOEXEC);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    const int fd = media_file();
    if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0
        && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) {
        play_file(fd, size);
    }
    // The same bytes as a configuration record, then as packets of that codec.
    if (size > 1) {
        const int kind = data[0] & 1;
        zjx_av_decoder* d = kept_decoders().get(kind, data + 1, size - 1);
        if (d != nullptr) {
            std::vector<uint8_t>& out = buffer(2);
            (void)zjx_av_decoder_send(d, data + 1, size - 1, 0);
            drain(d, out);
        }
    }
    return 0;
}
