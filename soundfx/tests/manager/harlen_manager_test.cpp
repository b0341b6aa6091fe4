// The surround and equaliser plug-in behind the real effect manager: effect number 1 runs
// it with the music/speaker presets, and a 1 kHz tone comes out at the preset's gain.
#include <gtest/gtest.h>

#include "signal_util.h"
#include "vexa_mgr_api.h"

namespace {

TEST(HarlenThroughManager, SpeakerMusicPresetGainAt1kHz)
{
    ASSERT_EQ(Vexa_Mgr_API_Init(1, 1, 2, 44100), 1); // speaker, music, stereo
    EXPECT_EQ(Vexa_Mgr_API_SetEffectMapping(1), 1);
    std::vector<int16_t> out;
    const int32_t frames = 44100;
    const auto in = sfxtest::sine(frames, 2, 1000, 44100, 8000);
    // Odd call lengths: the manager cuts them into 32-frame blocks for the plug-in.
    const int32_t calls[] = {1000, 31, 33, 1024, 777};
    int32_t at = 0, k = 0;
    while (at < frames) {
        const int32_t n = std::min(calls[k++ % 5], frames - at);
        std::vector<int16_t> buf(in.begin() + at * 2, in.begin() + (at + n) * 2);
        ASSERT_EQ(Vexa_Mgr_API_Processing(buf.data(), n, 1, 1), 1);
        out.insert(out.end(), buf.begin(), buf.end());
        at += n;
    }
    // Pre-gain -6 (1.5 dB down) and band 4 at 0: the tone sits 1.5 dB down.
    const auto tail = sfxtest::channel(out, 2, 0, 22050);
    const double gain = sfxtest::db(sfxtest::tone_amplitude(tail, 1000, 44100) / 8000);
    EXPECT_NEAR(gain, -1.5, 1.0);
    EXPECT_LE(sfxtest::peak(tail), 32767);
    EXPECT_EQ(Vexa_Mgr_API_DeInit(), 1);
}

} // namespace
