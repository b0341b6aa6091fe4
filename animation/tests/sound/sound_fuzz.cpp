// Fuzz entry for the readers of sound bytes: ID3 tags, MPEG audio frame headers at every
// offset, the bytes as one ADPCM block (mono and stereo) decoded and skipped, and the bytes as
// a downloaded sound file (arriving in two parts) streamed to a channel and skipped into;
// nothing may read outside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContentSound.h"
#include "YLElement.h"
#include "YLSoundDecoder.h"
#include "YLSoundMixerChannels.h"
#include "fuzz_player.h"

namespace {

// The bytes as a sound file that arrives in two parts, read by a stream channel as it comes.
void streamSoundFile(HNPlayer* player, const std::vector<uint8_t>& bytes)
{
    HNCore* core = player->core;
    auto* content = yl_new<YLContentSound>(core->heap, core);
    if (content == nullptr)
        __builtin_trap();
    if (content->init()) {
        const HNWaveInfo info{44100, 2, 1};
        const HNSoundSource source{0, kHNAudioPCM, info, nullptr, 0, 0, 0};
        YLSoundChannel* c = YLSoundChannel::newInstance(&source, player);
        if (c == nullptr)
            __builtin_trap();
        c->decoder = YLSoundDecoder::newInstance(player, kHNAudioPCM, &info);
        c->completionQueued = 1; // the end is not queued on the core
        const auto half = static_cast<uint32_t>(bytes.size() / 2);
        for (int part = 0; part < 2; ++part) {
            const bool last = part == 1;
            content->setDownloadData(
                bytes.data(), last ? static_cast<uint32_t>(bytes.size()) : half, last);
            for (int round = 0; round < 64; ++round) {
                c->available = 0;
                if (YLContentSound::processStream(c, content, 0) == 0)
                    break;
            }
        }
        content->skipSamples(c, content->sound->sampleCount / 2);
        if (content->decoded > content->scanned || content->scanned > bytes.size())
            __builtin_trap();
        c->completion = nullptr;
        YLSoundChannel::release(c);
    }
    yl_delete(content);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    static FuzzPlayer* fuzz = [] {
        auto* f = new FuzzPlayer(1u << 20);
        f->openEmptyMovie();
        return f;
    }();
    HNPlayer* player = fuzz->player;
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
    streamSoundFile(player, bytes);
    return 0;
}
