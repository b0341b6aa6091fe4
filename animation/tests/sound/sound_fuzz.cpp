// Fuzz entry for the readers of sound bytes: ID3 tags, MPEG audio frame headers at every
// offset, and the bytes as one ADPCM block (mono and stereo) decoded and skipped; nothing may
// read outside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HNPlayer.h"
#include "YLSoundDecoder.h"
#include "test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    static TestHost host;
    static HNPlayer* player = vzCore_new(256u * 1024, &host, host.table());
    if (player == nullptr)
        __builtin_trap();
    // Copies, so that reads past the end are seen by the sanitizer.
    std::vector<uint8_t> bytes(data, data + size);
    size_t fields = 0;
    HNId3_read(
        bytes.data(), static_cast<uint32_t>(bytes.size()),
        [](void* user, const char*, const uint8_t* text, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i)
                *static_cast<size_t*>(user) += text[i];
        },
        &fields);
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
        int32_t frameBytes = 0, samples = 0;
        uint32_t flags = 0;
        if (hn_decode_mp3_header(bytes.data() + at, &frameBytes, &samples, &flags)
            && (frameBytes <= 0 || samples < 0))
            __builtin_trap();
    }
    for (uint8_t stereo = 0; stereo < 2; ++stereo) {
        const HNWaveInfo info{22050, 2, stereo};
        YLSoundDecoder* d = YLSoundDecoder::newInstance(player, kHNAudioADPCM, &info);
        if (d == nullptr)
            __builtin_trap();
        d->setupData(bytes.data(), static_cast<uint32_t>(bytes.size()));
        std::vector<int16_t> out(2 * 600);
        d->decode(out.data(), 600);
        d->decode(nullptr, 5000);
        d->decode(out.data(), 10);
        YLSoundDecoder::deleteInstance(d);
    }
    return 0;
}
