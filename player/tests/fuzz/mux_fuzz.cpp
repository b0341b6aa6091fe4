// Feeds arbitrary records to our muxer (FFmpeg underneath) as the muxer component uses it:
// stream configurations (outside bytes: checked by the muxer) and packets, then the end.
// Input: a first byte (bits 0-4 the file offset, 5-6 the container: 3GP, MP4, raw AMR, ADTS,
// which is ADIF when bit 4 is set too; bit 7 a second stream), then records of [op][stream][length, 16-bit little-endian][bytes];
// op 0 adds a stream from the bytes, op 1 writes them as a packet of the stream, op 2 finishes
// the file.
#include "zjx_av_enc.h"

extern "C" {
#include <libavutil/log.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    if (size < 1) {
        return 0;
    }
    const int fd = memfd_create("mux", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    static const char* const kContainers[] = {"3gp", "mp4", "amr", "aac"};
    const int kind = (data[0] >> 5) & 3;
    zjx_av_muxer* m = zjx_av_muxer_open_container(fd, data[0] & 0x1F, 1 + (data[0] >> 7),
        kind == 3 && (data[0] & 0x10) != 0 ? "adif" : kContainers[kind]);
    (void)zjx_av_muxer_set_bit_rate(m, data[0] * 1000);
    size_t at = 1;
    int64_t pts = 0;
    while (m != nullptr && at + 4 <= size) {
        const uint8_t op = data[at] % 3;
        const int stream = data[at + 1] & 1;
        const size_t length = data[at + 2] | (static_cast<size_t>(data[at + 3]) << 8);
        at += 4;
        const size_t take = length < size - at ? length : size - at;
        if (op == 0) {
            (void)zjx_av_muxer_add_stream(m, data + at, take);
        } else if (op == 1) {
            pts += 1000 * (data[at - 3] >> 1);
            (void)zjx_av_muxer_write(m, stream, data + at, take, pts, data[at - 3] & 1);
        } else {
            (void)zjx_av_muxer_finish(m);
        }
        at += take;
    }
    if (m != nullptr) {
        (void)zjx_av_muxer_finish(m);
        zjx_av_muxer_close(m);
    }
    close(fd);
    return 0;
}
