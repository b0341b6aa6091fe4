// The bass, high-band and headphone plug-in: what each effect does to test signals, the
// fades after a selection, stereo-only processing, saturation at full scale and the rate
// indices of its filters.
#include "zjse1_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <cstdlib>
#include <vector>

#include "signal_util.h"
#include "vexa_mgr_api.h"
#include "zjse1_filters.h"
#include "zjse1_tables.h"
#include "zjse1_zw.h"

namespace {

using sfxtest::channel;

constexpr int kBlock = 1024;
int16_t scratch[2048];

class ZjSe1Test : public ::testing::Test {
protected:
    void start(int32_t rate, int32_t device, int32_t channels = 2)
    {
        config = VexaSetConfig{};
        config.frameLength = kBlock;
        config.channels = channels;
        config.sampleRate = rate;
        config.device = device;
        config.layout = 1;
        config.content = 1;
        VexaApi_Func* ops = vexaApi_ZjSe1_PlugIn();
        ASSERT_EQ(1, ops->InitParams(&config));
        ASSERT_EQ(1, ops->Init());
    }
    // One block as the manager runs it: a change of internal mode re-selects the effect.
    void block(int16_t* pcm, int32_t subEffect, int frames = kBlock)
    {
        config.blockMode = 17 + subEffect;
        ASSERT_EQ(1, vexaApi_ProcessParams_ZjSe1(&config, subEffect, frames));
        ASSERT_EQ(1, vexaApi_Process_ZjSe1(pcm, scratch));
        config.lastMode = config.blockMode;
    }
    void run(std::vector<int16_t>& pcm, int32_t subEffect)
    {
        const int frames = static_cast<int>(pcm.size()) / config.channels;
        for (int done = 0; done + kBlock <= frames; done += kBlock)
            block(&pcm[done * config.channels], subEffect);
    }
    VexaSetConfig config;
};

TEST_F(ZjSe1Test, MonoStreamsPassUnchanged)
{
    for (int32_t sub = 1; sub <= 4; sub++) {
        start(44100, 2, 1);
        std::vector<int16_t> pcm = sfxtest::sine(4 * kBlock, 1, 80, 44100, 20000);
        const std::vector<int16_t> input = pcm;
        run(pcm, sub);
        EXPECT_EQ(input, pcm) << sub;
    }
}

TEST_F(ZjSe1Test, SpeakerBassGivesIdenticalChannelsAndHarmonics)
{
    start(44100, 1);
    std::vector<int16_t> pcm = sfxtest::sine(16 * kBlock, 2, 1000, 44100, 6000);
    for (size_t i = 1; i < pcm.size(); i += 2)
        pcm[i] = static_cast<int16_t>(pcm[i] / 2); // unequal
    run(pcm, 1);
    for (size_t i = 0; i < pcm.size(); i += 2)
        ASSERT_EQ(pcm[i], pcm[i + 1]) << i / 2;
    const std::vector<double> out = channel(pcm, 2, 0, 8 * kBlock, 16 * kBlock);
    // The mixed 1 kHz tone (4500) comes out high-passed at 400 Hz and with up to +3.5 dB gain.
    const double fundamental = sfxtest::tone_amplitude(out, 1000, 44100);
    EXPECT_GT(fundamental, 4500 * 0.8);
    EXPECT_LT(fundamental, 4500 * 1.6);
}

// A sustained overload of the speaker bass lowers its gain from 1.5: a chunk in which more than
// 20 of the 32 samples clip is over the clip-count limit of 160, so the gain falls until no
// chunk clips that often (each clamped sample counts for both channels it is written to).
TEST_F(ZjSe1Test, SpeakerBassOverloadLowersTheGain)
{
    start(44100, 1);
    std::vector<int16_t> pcm = sfxtest::square(32 * kBlock, 2, 8);
    for (int16_t& s : pcm)
        s = static_cast<int16_t>(s > 0 ? 26000 : -26000);
    run(pcm, 1);
    EXPECT_LT(strcLBEParam.speakerGain, 12288);
    EXPECT_GE(strcLBEParam.speakerGain, 8192);
    auto clipped = [&](int from, int to) {
        int n = 0;
        for (int i = from; i < to; i++)
            n += std::abs(pcm[2 * i]) >= 32767 ? 1 : 0;
        return n;
    };
    EXPECT_GT(clipped(0, 64), 48); // 1.5 x 26000 clips at the start
    for (int chunk = 24 * kBlock; chunk < 32 * kBlock; chunk += 32)
        ASSERT_LE(clipped(chunk, chunk + 32), 21) << chunk;
}

// Silence after a signal comes out as silence. The rounding of the bass filters' feedback
// holds a value once the input stops (up to about 1170 in the speaker variant's 150 Hz
// band-pass); after 4096 samples of digital silence the chain is put back at rest and what the
// output held fades out over the next 4096 samples, by at most one step per sample.
TEST_F(ZjSe1Test, BassEnhancementReturnsToSilenceAfterTheSignal)
{
    struct Case {
        int32_t rate;
        int32_t device; // 1 speaker variant, 2 headset variant
        bool leftOnly;
    };
    for (const Case c : {Case{44100, 1, false}, Case{44100, 1, true}, Case{48000, 1, false},
             Case{8000, 1, false}, Case{44100, 2, false}, Case{22050, 2, true}}) {
        start(c.rate, c.device);
        const int signal = c.rate; // one second of a logarithmic sweep from 20 Hz
        const int total = signal + 2 * c.rate;
        const double top = std::min(20000.0, 0.45 * c.rate);
        std::vector<int16_t> pcm(static_cast<size_t>(total / kBlock * kBlock) * 2, 0);
        for (int i = 0; i < signal; i++) {
            const double t = static_cast<double>(i) / c.rate;
            const double k = std::log(top / 20);
            const auto s = static_cast<int16_t>(
                std::lround(16000 * std::sin(2 * M_PI * 20 * (std::exp(t * k) - 1) / k)));
            pcm[2 * i] = s;
            pcm[2 * i + 1] = c.leftOnly ? int16_t{0} : s;
        }
        run(pcm, 1);
        const int frames = static_cast<int>(pcm.size() / 2);
        for (int side = 0; side < 2; side++) {
            const std::vector<double> rest = channel(pcm, 2, side, signal + 4096 - 64, frames);
            EXPECT_LE(sfxtest::max_step(rest), 1) << c.rate << " " << c.device << " " << side;
            EXPECT_EQ(0, sfxtest::peak(channel(pcm, 2, side, signal + 8192 + 64, frames)))
                << c.rate << " " << c.device << " " << side;
        }
    }
}

TEST_F(ZjSe1Test, HeadsetBassFadesInAfterEachSelectionAndAddsHarmonics)
{
    start(44100, 2);
    std::vector<int16_t> pcm = sfxtest::sine(16 * kBlock, 2, 80, 44100, 8000);
    const std::vector<int16_t> input = pcm;
    run(pcm, 1);
    EXPECT_EQ(input[0], pcm[0]); // fade position 0: the dry input
    auto deviation = [&](int from, int to) {
        double s = 0;
        for (int i = from; i < to; i++)
            s += std::abs(pcm[2 * i] - input[2 * i]);
        return s / (to - from);
    };
    EXPECT_LT(deviation(0, 256), deviation(6000, 6256) / 4);
    const std::vector<double> out = channel(pcm, 2, 0, 8 * kBlock, 16 * kBlock);
    const double fundamental = sfxtest::tone_amplitude(out, 80, 44100);
    const double harmonics
        = sfxtest::tone_amplitude(out, 160, 44100) + sfxtest::tone_amplitude(out, 240, 44100);
    EXPECT_GT(harmonics, fundamental / 100); // above -40 dB: the harmonic generator works

    // Selecting another effect and back restarts the fade.
    block(pcm.data(), 2);
    std::vector<int16_t> again = sfxtest::sine(kBlock, 2, 80, 44100, 8000);
    const std::vector<int16_t> dry = again;
    block(again.data(), 1);
    EXPECT_EQ(dry[0], again[0]);
    EXPECT_EQ(dry[1], again[1]);
}

TEST_F(ZjSe1Test, HighBandExpansionAddsImagesAboveTheTone)
{
    start(44100, 1);
    std::vector<int16_t> pcm = sfxtest::sine(16 * kBlock, 2, 6000, 44100, 8000);
    run(pcm, 2);
    const std::vector<double> out = channel(pcm, 2, 1, 8 * kBlock, 16 * kBlock);
    const double fundamental = sfxtest::tone_amplitude(out, 6000, 44100);
    EXPECT_NEAR(0, sfxtest::db(fundamental / 8000), 2.0);
    // The image of 6 kHz around a quarter of the rate: 22050 - 6000 Hz.
    EXPECT_GT(sfxtest::tone_amplitude(out, 16050, 44100), fundamental / 100);
    // A low tone has no images to speak of.
    start(44100, 1);
    std::vector<int16_t> low = sfxtest::sine(16 * kBlock, 2, 200, 44100, 8000);
    run(low, 2);
    const std::vector<double> lowOut = channel(low, 2, 0, 8 * kBlock, 16 * kBlock);
    EXPECT_NEAR(0, sfxtest::db(sfxtest::tone_amplitude(lowOut, 200, 44100) / 8000), 0.5);
}

TEST_F(ZjSe1Test, HeadphoneEffectIsA15SampleCrossFeed)
{
    for (int32_t sub : {3, 4}) {
        start(48000, 2);
        std::vector<int16_t> pcm(2 * 2 * kBlock, 0);
        block(pcm.data(), sub);            // first block: the start fade, on silence
        pcm[2 * kBlock + 2 * 100] = 10000; // left impulse at frame 100 of the second block
        block(&pcm[2 * kBlock], sub);
        const int16_t* out = &pcm[2 * kBlock];
        const int16_t* table = sub == 3 ? ZW_LiveMode[0] : ZW_ComfortMode[0];
        EXPECT_EQ(10000 * table[30] / 16384, out[2 * 115]);     // same side, centre tap
        EXPECT_EQ(10000 * table[31] / 16384, out[2 * 115 + 1]); // other side, centre tap
        EXPECT_EQ(10000 * table[1] / 16384, out[2 * 130 + 1]);  // other side, outer tap
        EXPECT_EQ(0, out[2 * 131 + 1]);
        EXPECT_EQ(0, out[2 * 99]);
    }
}

// Loud noise at the sample limits through both settings, after the start block: every output
// the cross-feed sum over the table's taps, worked out here in 64 bits, truncated and clipped.
TEST_F(ZjSe1Test, HeadphoneEffectOnFullScaleNoiseIsTheExactTapSum)
{
    for (int32_t sub : {3, 4}) {
        start(44100, 2);
        std::vector<int16_t> pcm(2 * 4 * kBlock);
        uint32_t seed = 99u + static_cast<uint32_t>(sub);
        for (int16_t& v : pcm) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t r = seed >> 24;
            v = r < 64 ? -32768 : r < 128 ? 32767 : static_cast<int16_t>(seed >> 16);
        }
        const std::vector<int16_t> input = pcm;
        for (int b = 0; b < 4; b++)
            block(&pcm[2 * size_t(b) * kBlock], sub);
        const int16_t* t = sub == 3 ? ZW_LiveMode[1] : ZW_ComfortMode[1];
        auto in = [&](int frame, int side) { return int64_t{input[2 * size_t(frame) + side]}; };
        for (int i = kBlock; i < 4 * kBlock; i++)
            for (int side = 0; side < 2; side++) {
                int64_t acc = t[30] * in(i - 15, side) + t[31] * in(i - 15, 1 - side);
                for (int k = 0; k < 15; k++)
                    acc += t[2 * k] * (in(i + k - 30, side) + in(i - k, side))
                        + t[2 * k + 1] * (in(i + k - 30, 1 - side) + in(i - k, 1 - side));
                const int64_t want = std::clamp<int64_t>(acc / 16384, -32768, 32767);
                ASSERT_EQ(want, pcm[2 * size_t(i) + side])
                    << "sub-effect " << sub << " frame " << i << " side " << side;
            }
    }
}

TEST_F(ZjSe1Test, SwitchingLiveAndComfortRestartsWithAFadeFromDry)
{
    start(44100, 2);
    std::vector<int16_t> pcm = sfxtest::sine(4 * kBlock, 2, 1000, 44100, 8000);
    const std::vector<int16_t> input = pcm;
    block(pcm.data(), 3);
    block(&pcm[2 * kBlock], 3);
    block(&pcm[4 * kBlock], 4); // new setting: first block fades in from the dry input
    EXPECT_EQ(input[4 * kBlock], pcm[4 * kBlock]);
    EXPECT_EQ(input[4 * kBlock + 1], pcm[4 * kBlock + 1]);
    EXPECT_LT(sfxtest::max_step(channel(pcm, 2, 0, 0, 3 * kBlock)), 1500);
}

TEST_F(ZjSe1Test, FullScaleSquareNeverWraps)
{
    for (int32_t device : {1, 2})
        for (int32_t sub = 1; sub <= 4; sub++) {
            start(44100, device);
            const std::vector<int16_t> input = sfxtest::square(16 * kBlock, 2, 400);
            std::vector<int16_t> sq = input;
            run(sq, sub);
            // A wrapped sum would show as a loud sample of the wrong sign: every loud output
            // sample has the sign of the input (15 frames earlier for the headphone effect).
            const int delay = sub >= 3 ? 15 : 0;
            int loud = 0;
            for (int i = 4 * kBlock; i < 16 * kBlock; i++) {
                if (std::abs(sq[2 * i]) < 24576)
                    continue;
                loud++;
                ASSERT_EQ(input[2 * (i - delay)] > 0, sq[2 * i] > 0)
                    << "device " << device << " sub-effect " << sub << " frame " << i;
            }
            EXPECT_GT(loud, 1000) << "device " << device << " sub-effect " << sub;
        }
}

TEST_F(ZjSe1Test, RateIndicesOfFiltersAndHeadphoneEffect)
{
    start(11025, 2);
    EXPECT_EQ(1, GetSamplingRateIndex());
    EXPECT_EQ(7, ZW_RateIndex(11025));
    EXPECT_EQ(0, ZW_RateIndex(48000));
    SetSamplingRate(12345); // unknown rate: the index stays
    EXPECT_EQ(1, GetSamplingRateIndex());
    // The 48000 Hz first-order row as the filters use it.
    EXPECT_EQ(107, nFilter1stCoefficient[8][0][0]);
    EXPECT_EQ(-15548, nFilter1stCoefficient[8][8][3]);
}

TEST_F(ZjSe1Test, MissingBufferFails)
{
    start(44100, 2);
    ASSERT_EQ(1, vexaApi_ProcessParams_ZjSe1(&config, 1, 32));
    EXPECT_EQ(0, vexaApi_Process_ZjSe1(nullptr, scratch));
}

// Through the host API with the headset: entering each effect from bypass fades in from the
// dry signal, so the switch does not click. (Leaving an effect has no fade: its level and,
// for the headphone effect, its 15-sample delay end abruptly.)
TEST(ZjSe1Api, EnteringEachEffectFromBypassDoesNotClick)
{
    for (int32_t effect : {20, 5, 13, 6}) {
        ASSERT_EQ(1, Vexa_Mgr_API_Init(2, 2, 2, 44100));
        const int frames = 12000;
        std::vector<int16_t> pcm = sfxtest::sine(frames, 2, 1000, 44100, 8000);
        ASSERT_EQ(1, Vexa_Mgr_API_Processing(pcm.data(), 4000, 0, 2));
        ASSERT_EQ(1, Vexa_Mgr_API_Processing(&pcm[8000], frames - 4000, effect, 2));
        // A 1 kHz sine of 8000 moves up to ~1140 per sample.
        EXPECT_LT(sfxtest::max_step(channel(pcm, 2, 0, 64, frames)), 1500) << effect;
        EXPECT_LT(sfxtest::max_step(channel(pcm, 2, 1, 64, frames)), 1500) << effect;
        EXPECT_EQ(Vexa_Mgr_API_DeInit(), 1);
    }
}

} // namespace
