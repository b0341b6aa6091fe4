// The engine core through gruv_open/gruv_set/gruv_process: reset calls, the pass-through
// path, constant latency per rate, the switching fade (timing, no clicks), immediate volume,
// the limiter ceiling, low-rate upsampling, parameter checks and bad buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine_rig.h"
#include "gruv_tone.h"
#include "signal_util.h"

namespace {

// Comes to 3888 frames at 48 kHz. For the other rates tested below only the third term differs.
constexpr int32_t kLatency48k = 384 + 42 + 2648 + 814;

// Index of the largest magnitude in one channel of the output.
size_t peak_index(const std::vector<int16_t>& out, int32_t channels)
{
    // The strict comparison keeps the first of equal peaks, and a silent stream gives 0. Only
    // channel 0 is searched.
    size_t best = 0;
    for (size_t i = 0; i * channels < out.size(); ++i)
        if (std::abs(out[i * channels]) > std::abs(out[best * channels]))
            best = i;
    return best;
}

// Puts one sample of the given level into every channel at frame `at`, which must be below
// `frames`.
std::vector<int16_t> impulse(int32_t frames, int32_t channels, int32_t at, int16_t level)
{
    std::vector<int16_t> v(static_cast<size_t>(frames) * channels, 0);
    for (int32_t c = 0; c < channels; ++c)
        v[static_cast<size_t>(at) * channels + c] = level;
    return v;
}

// Follows the calls that drop audio: the one that sets the engine up and the one after a change of
// internal rate. A change of input rate alone must not interrupt the stream.
TEST(GruvEngine, FirstCallAndRateChangeOutputSilence)
{
    EngineRig rig(0);
    auto in = sfxtest::sine(1024, 2, 1000, 48000, 10000);
    auto buf = in;
    EXPECT_EQ(gruv_process(rig.h(), buf.data(), buf.data(), 1024), 0);
    EXPECT_EQ(sfxtest::peak(sfxtest::channel(buf, 2, 0)), 0)
        << "the first call only sets the engine up";
    // Processing is in place and the call before overwrote the buffer with silence, so the tone
    // has to be put back. Otherwise the next check would pass on silent input.
    buf = in;
    EXPECT_EQ(gruv_process(rig.h(), buf.data(), buf.data(), 1024), 0);
    EXPECT_EQ(sfxtest::peak(sfxtest::channel(buf, 2, 0)), 0) << "still inside the chain latency";

    rig.set(0, 1, 1); // 44100
    buf = in;
    EXPECT_EQ(gruv_process(rig.h(), buf.data(), buf.data(), 1024), 0);
    EXPECT_EQ(sfxtest::peak(sfxtest::channel(buf, 2, 0)), 0) << "a new rate discards the call";
    EXPECT_EQ(rig.h()->internal_rate, 1);

    // Same internal rate (22050 runs at 44100 inside): no reset, audio keeps coming.
    EngineRig same(4);
    // 8192 frames are enough to get past the reset call and fill the chain, so silence after the
    // rate change could only come from another reset.
    same.run(sfxtest::sine(8192, 2, 500, 22050, 8000), 2);
    same.set(0, 1, 7); // 11025 also runs at 44100
    auto b2 = sfxtest::sine(1024, 2, 500, 11025, 8000);
    EXPECT_EQ(gruv_process(same.h(), b2.data(), b2.data(), 1024), 0);
    EXPECT_GT(sfxtest::peak(sfxtest::channel(b2, 2, 0)), 0)
        << "no reset without an internal rate change";
}

// With no module on, the chain must act as a pure delay. The right channel is the left one
// inverted and divided by three, so swapped channels or a wrong sign in the mid/side round trip
// would show.
TEST(GruvEngine, PassThroughIsDelayedBitExact)
{
    EngineRig rig(0);
    const int32_t frames = 16384;
    auto in = sfxtest::sine(frames, 2, 997, 48000, 20000);
    for (int32_t i = 0; i < frames; ++i)
        in[static_cast<size_t>(i) * 2 + 1]
            = static_cast<int16_t>(-in[static_cast<size_t>(i) * 2] / 3);
    const auto out = rig.run(in, 2);
    EXPECT_EQ(gruv::chain_latency(rig.h()), kLatency48k);
    // The first call is the reset call (its audio is dropped); after it the output is the
    // input delayed by the chain latency.
    const int32_t lag = kLatency48k;
    int32_t worst = 0;
    // Starts at the first output frame that stems from the second call: 3888 + 1024 = 4912, which
    // is compared with input frame 1024. Earlier outputs belong to the dropped call or to the
    // empty delay.
    for (int32_t i = lag + 1024; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst,
                std::abs(out[static_cast<size_t>(i) * 2 + c]
                    - in[static_cast<size_t>(i - lag) * 2 + c]));
    EXPECT_LE(worst, 1) << "only rounding acts on the mid/side round trip";
}

// Switching a module must not shift the audio in time, so each one has to leave the total delay
// unchanged. The test checks the reported latency as well as the place where an impulse really
// comes out.
TEST(GruvEngine, LatencyIsTheSameWhateverIsOn)
{
    struct Config {
        const char* what;
        int32_t feature;
        int32_t param;
        int32_t value;
    };
    const Config configs[] = {
        {"nothing", 0, 0, 0},
        {"mobile surround", 9, 0, 1},
        {"sound space expander", 2, 0, 1},
        {"sound space for headphones", 3, 0, 1},
        {"high frequency enhancer", 10, 0, 1},
        {"natural bass", 6, 0, 1},
        {"mono to stereo creator", 1, 0, 1},
        {"equaliser", 7, 0, 1},
    };
    const int32_t rates[4] = {0, 1, 2, 3};
    // In the order of the rate indices: 3888, 3685, 3057 and 2642 frames.
    const int32_t latency[4]
        = {kLatency48k, 384 + 42 + 2445 + 814, 384 + 42 + 1817 + 814, 384 + 42 + 1402 + 814};
    for (int32_t r : rates) {
        for (const Config& c : configs) {
            EngineRig rig(r);
            if (c.feature != 0)
                rig.set(c.feature, c.param, c.value);
            // The impulse sits 100 frames behind the dropped first call. At 48 kHz it is due at
            // 1124 + 3888 = 5012, well inside the 8192 frames. The three frames of tolerance leave
            // room for a module's filters to move the peak slightly.
            const auto out = rig.run(impulse(8192, 2, 1024 + 100, 16000), 2);
            EXPECT_EQ(gruv::chain_latency(rig.h()), latency[r]) << c.what;
            EXPECT_NEAR(static_cast<double>(peak_index(out, 2)), 1124.0 + latency[r], 3.0)
                << c.what << " rate " << r;
        }
    }
}

// Several space modules are requested together and the engine has to settle on a permitted set.
// The surround wins over the expander and the headphone module; without the surround, the expander
// wins over the headphone module.
TEST(GruvEngine, SurroundExcludesTheOtherSpaceModules)
{
    EngineRig rig(0);
    rig.set(2, 0, 1);
    rig.set(3, 0, 1);
    rig.set(9, 0, 1);
    // The enables are resolved while processing, so the state may only be inspected after a run.
    rig.run(sfxtest::sine(2048, 2, 500, 48000, 1000), 2);
    const GruvState* s = rig.h();
    EXPECT_EQ(s->enabled[kMobileSurround], 1);
    EXPECT_EQ(s->enabled[kMobileUpmixer], 1) << "stereo input: the upmixer feeds the surround";
    EXPECT_EQ(s->enabled[kStereoWrapper], 0);
    EXPECT_EQ(s->enabled[kHeadspace], 0);
    EXPECT_EQ(gruv_get(rig.h(), 2, 0), 0) << "the expander's enable is undone";

    EngineRig sse(0);
    sse.set(2, 0, 1);
    sse.set(3, 0, 1);
    sse.run(sfxtest::sine(2048, 2, 500, 48000, 1000), 2);
    EXPECT_EQ(sse.h()->enabled[kStereoWrapper], 1);
    EXPECT_EQ(sse.h()->enabled[kHeadspace], 0);
    // An entry can be -1 as well as 0 or 1. Code that tests for "on" must therefore compare with 1
    // or check for a positive value, not for nonzero.
    EXPECT_EQ(sse.h()->enabled[kMobileSurround], -1) << "the expander takes the surround's slot";
}

// Checks three things on one stream: the call in which the pending change takes effect, the
// absence of jumps around it, and the level reached afterwards.
TEST(GruvEngine, DeferredChangeFadesOutAndBackWithoutClicks)
{
    EngineRig rig(0);
    const int32_t frames = 48000;
    const auto in = sfxtest::sine(frames, 2, 440, 48000, 12000);
    rig.run(std::vector<int16_t>(in.begin(), in.begin() + 8192 * 2), 2); // settle
    // Switch the equaliser on with a 6 dB cut; the change must wait for the fade.
    rig.set(7, 0, 1);
    rig.set(7, 1, 7);
    // The gain counts in quarter decibels: -24 / 4 gives the 6 dB cut that is measured at the end.
    rig.set(7, 2, -24);
    std::vector<int32_t> enabled_at;
    std::vector<int16_t> out;
    for (int32_t f = 8192; f + 1024 <= frames; f += 1024) {
        std::vector<int16_t> buf(in.begin() + f * 2, in.begin() + (f + 1024) * 2);
        gruv_process(rig.h(), buf.data(), buf.data(), 1024);
        // Sampled after each call, so entry n tells whether the equaliser was on by the end of
        // call n. After two calls 64 blocks have passed, fewer than 79; the third call reaches the
        // floor, and the fourth applies the change as it begins.
        enabled_at.push_back(rig.h()->enabled[kGeq]);
        out.insert(out.end(), buf.begin(), buf.end());
    }
    // 52 ms down at 48000 Hz is 79 blocks: three calls of 32 blocks, applied on the fourth.
    EXPECT_EQ(enabled_at[0], 0);
    EXPECT_EQ(enabled_at[2], 0);
    EXPECT_EQ(enabled_at[3], 1);
    EXPECT_EQ(rig.h()->fade_gain, 32767) << "back at full once the fade has climbed";
    // No clicks: the largest sample step stays that of the sine itself.
    const double natural = 12000 * 2 * M_PI * 440 / 48000;
    EXPECT_LE(sfxtest::max_step(sfxtest::channel(out, 2, 0)), natural * 1.2);
    // And the cut is there at the end (after the chain latency).
    const auto tail = sfxtest::channel(out, 2, 0, out.size() / 2 - 8192);
    // Measured over the last 8192 frames only, when the fade is over and the chain holds nothing
    // but equalised audio.
    EXPECT_NEAR(sfxtest::db(sfxtest::tone_amplitude(tail, 440, 48000) / 12000), -6.0, 0.3);
}

TEST(GruvEngine, SwitchingFadeTakesAbout52MsEachWay)
{
    // In calls of one block: 79 blocks from -32767 up to the floor of 262 (the change is
    // applied in the next call), then 78 more blocks back to full: 52 ms each way at 48 kHz.
    EngineRig rig(0);
    // 64 samples are one stereo block of 32 frames, so each call moves the fade by one block and
    // the loops can count it exactly.
    std::vector<int16_t> block(64, 1000);
    // Gets the reset call out of the way, so that the change below meets a running engine and has
    // to wait for the fade.
    for (int i = 0; i < 8; ++i)
        gruv_process(rig.h(), block.data(), block.data(), 32);
    rig.set(10, 0, 1);
    int32_t down = 0, up = 0;
    gruv_process(rig.h(), block.data(), block.data(), 32);
    ++down;
    // The sign tells the direction: a negative gain means the fade is on its way down, a positive
    // one that it is at the floor or climbing back.
    EXPECT_LT(rig.h()->fade_gain, 0) << "the fade starts at -32767 and climbs";
    // The bound of 500 ends the loop even if the gain never lands on the expected value; the count
    // check below then fails instead of the test hanging.
    while (rig.h()->fade_gain != 262 && down < 500) {
        gruv_process(rig.h(), block.data(), block.data(), 32);
        ++down;
    }
    EXPECT_EQ(rig.h()->enabled[kSparkler], 0) << "still held back at the floor";
    while (rig.h()->fade_gain != 32767 && up < 500) {
        gruv_process(rig.h(), block.data(), block.data(), 32);
        ++up;
    }
    EXPECT_EQ(rig.h()->enabled[kSparkler], 1);
    // 79 blocks of 32 frames last 52.7 ms at 48 kHz and 78 blocks last 52.0 ms. The count down
    // includes the call made before the loop.
    EXPECT_EQ(down, 79);
    EXPECT_EQ(up, 78);
}

TEST(GruvEngine, SwitchingModulesOnAndOffMidStreamMakesNoClick)
{
    const struct {
        const char* what;
        int32_t feature;
    } switches[] = {{"mobile surround", 9}, {"sound space expander", 2},
        {"sound space for headphones", 3}, {"mono to stereo creator", 1}, {"natural bass", 6},
        {"high frequency enhancer", 10}, {"sound level controller", 4}, {"equaliser", 7}};
    // A click is a jump of the order of the amplitude; the sine's own step is 627.
    const double natural = 10000 * 2 * M_PI * 440 / 44100;
    const size_t total = 44100 * 3;
    const auto in = sfxtest::sine(static_cast<int32_t>(total), 2, 440, 44100, 10000);
    for (const auto& sw : switches) {
        EngineRig rig(1);
        std::vector<int16_t> out;
        for (size_t f = 0; f + 1024 <= total; f += 1024) {
            // The equality works because f moves in steps of 1024 and both switching points are
            // multiples of it: 16384 is call 16 and 65536 is call 64. With another call size these
            // branches might never be taken.
            if (f == 16384)
                rig.set(sw.feature, 0, 1);
            if (f == 16384 + 48 * 1024) {
                // Settings use feature numbers while `enabled` is indexed by module, so the lookup
                // has to go through the engine's own table.
                EXPECT_EQ(rig.h()->enabled[rig.h()->feature_to_module[sw.feature]], 1) << sw.what;
                rig.set(sw.feature, 0, 0);
            }
            std::vector<int16_t> buf(in.begin() + f * 2, in.begin() + (f + 1024) * 2);
            gruv_process(rig.h(), buf.data(), buf.data(), 1024);
            // The first 8192 frames are left out, because the step from the silence of the reset
            // and latency into the tone is not a switching click.
            if (f >= 8192)
                out.insert(out.end(), buf.begin(), buf.end());
        }
        // Accepts -1 as well as 0, since both mean that the module is not running.
        EXPECT_LE(rig.h()->enabled[rig.h()->feature_to_module[sw.feature]], 0) << sw.what;
        EXPECT_LT(sfxtest::max_step(sfxtest::channel(out, 2, 0)), natural * 2.5) << sw.what;
        EXPECT_LT(sfxtest::max_step(sfxtest::channel(out, 2, 1)), natural * 2.5) << sw.what;
    }
}

// Volume bypasses the deferred path that the module switches take: after a single call the enable
// is already in force and the fade gain has not left its full value.
TEST(GruvEngine, VolumeAppliesAtTheNextCall)
{
    EngineRig rig(0);
    const auto in = sfxtest::sine(16384, 2, 1000, 48000, 16000);
    rig.run(in, 2);
    rig.set(5, 0, 1);
    rig.set(5, 1, 24);
    auto buf = std::vector<int16_t>(in.begin(), in.begin() + 2048);
    gruv_process(rig.h(), buf.data(), buf.data(), 1024);
    EXPECT_EQ(rig.h()->fade_gain, 32767) << "volume is not deferred";
    EXPECT_EQ(rig.h()->enabled[kVolume], 1);
}

TEST(GruvEngine, LimiterHoldsTheCeilingAndNothingWraps)
{
    // +12 dB on every band with a -6 dBFS sine asks for +6 dBFS; the limiter holds 0 dBFS.
    EngineRig rig(0);
    rig.set(7, 0, 1);
    rig.set(7, 1, 7);
    // In quarter decibels, 48 is +12 dB. The input amplitude of 16384 is half of full scale, so
    // the result would reach about twice full scale without the limiter.
    rig.set(7, 3, 48);
    for (int b = 0; b < 7; ++b)
        rig.set(7, 4 + b, 48);
    const auto out = rig.run(sfxtest::sine(48000, 2, 1000, 48000, 16384), 2);
    const auto tail = sfxtest::channel(out, 2, 0, 24000);
    // The lower bound, about 1 dB below full scale, makes sure that the limiter works near its
    // ceiling rather than turning the signal down far too much.
    EXPECT_GE(sfxtest::peak(tail), 29000);
    EXPECT_LE(sfxtest::peak(tail), 32767);
    // A 1 kHz sine at full scale steps by at most about 4289, so the limit is near 5576. A sample
    // that wrapped around would jump by up to 65535.
    EXPECT_LE(sfxtest::max_step(tail), 32767 * 2 * M_PI * 1000 / 48000 * 1.3)
        << "no wrap-around jumps";

    // Full-scale square through every tone module at once: bounded, sign kept.
    EngineRig all(0);
    for (int f : {6, 7, 10})
        all.set(f, 0, 1);
    all.set(7, 1, 7);
    for (int b = 0; b < 7; ++b)
        all.set(7, 4 + b, 24);
    all.set(6, 2, 6);
    all.set(6, 3, 6);
    const auto sq = sfxtest::square(48000, 2, 96, 32767);
    const auto so = all.run(sq, 2);
    EXPECT_LE(sfxtest::peak(sfxtest::channel(so, 2, 0)), 32767);
    // Staying in range alone would also hold for near silence, so the level after the first 24000
    // frames has to remain substantial.
    EXPECT_GT(sfxtest::rms(sfxtest::channel(so, 2, 0, 24000)), 16000.0);
}

TEST(GruvEngine, LowRatesRunUpsampledAndComeBackClean)
{
    const struct {
        int32_t index;
        double rate;
    } rates[] = {{4, 22050}, {5, 16000}, {6, 12000}, {7, 11025}, {8, 8000}};
    for (const auto& r : rates) {
        EngineRig rig(r.index);
        // The tone is tied to the rate and so stays well below half of it in every case: about
        // 2005 Hz at 22050 Hz and 727 Hz at 8000 Hz.
        const double freq = r.rate / 11.0;
        const auto out = rig.run(sfxtest::sine(32768, 2, freq, r.rate, 10000), 2);
        const auto tail = sfxtest::channel(out, 2, 0, 16384);
        EXPECT_NEAR(sfxtest::db(sfxtest::tone_amplitude(tail, freq, r.rate) / 10000), 0.0, 1.0)
            << r.rate;
        // The level check above sees only the tone itself. A sine of amplitude 10000 has an RMS of
        // 7071, so a total above about 8132 would mean that other components, such as images, were
        // added.
        EXPECT_LT(sfxtest::rms(tail), 10000 / std::sqrt(2.0) * 1.15)
            << "no image energy left " << r.rate;
        EXPECT_GE(rig.h()->headroom, 2048) << "upsampling reserves 2 dB";
    }
}

TEST(GruvEngine, MonoAndPlanarLayouts)
{
    EngineRig mono(0, 1);
    const auto in = sfxtest::sine(16384, 1, 1000, 48000, 20000);
    const auto out = mono.run(in, 1);
    // A factor of 0.7071 is -3.01 dB, and taking the mean of two equal channels does not change
    // it.
    EXPECT_NEAR(sfxtest::db(sfxtest::tone_amplitude(sfxtest::channel(out, 1, 0, 8192), 1000, 48000)
                    / 20000),
        -3.0, 0.1)
        << "mono goes in at 0.7071 and comes out as the mean of the pair";

    EngineRig planar(0);
    // Switches to the planar layout: all 1024 left samples come first, then all 1024 right ones.
    // Opposite constant values reveal a mix-up of the planes.
    planar.set(0, 6, 1);
    std::vector<int16_t> buf(2048, 0);
    for (int i = 0; i < 1024; ++i) {
        buf[i] = 8000;
        buf[1024 + i] = -8000;
    }
    // The sixth call starts at frame 5120, beyond the dropped call and the latency (1024 + 3888 =
    // 4912), so by then only the constant input comes out. Each call gets a fresh copy because
    // processing overwrites it.
    for (int call = 0; call < 6; ++call) {
        auto b = buf;
        gruv_process(planar.h(), b.data(), b.data(), 1024);
        if (call == 5) {
            EXPECT_EQ(b[100], 8000) << "left plane stays left";
            EXPECT_EQ(b[1024 + 100], -8000) << "right plane stays right";
        }
    }
}

TEST(GruvEngine, ParametersOutsideTheirRangesAreIgnored)
{
    EngineRig rig(0);
    // Mixes values beyond a limit with features that do not exist. For instance 8 bands are one
    // more than the largest count used here, and rate index 9 is one past the last, 8.
    const struct {
        int32_t f, p, v;
    } bad[] = {{7, 1, 8}, {7, 2, 1}, {5, 4, -129}, {11, 2, 31}, {12, 0, 1}, {-1, 0, 1}, {6, 4, 0},
        {0, 1, 9}};
    for (const auto& b : bad) {
        // Comparing with the value read beforehand avoids spelling out each default and also
        // covers unknown features, whose reads must not change either.
        const int32_t before = gruv_get(rig.h(), b.f, b.p);
        rig.set(b.f, b.p, b.v);
        EXPECT_EQ(gruv_get(rig.h(), b.f, b.p), before) << b.f << "." << b.p << "=" << b.v;
    }
    EXPECT_EQ(gruv_get(rig.h(), 7, 1), 2) << "defaults: two bands";
    EXPECT_EQ(gruv_get(rig.h(), 11, 2), 256);
    EXPECT_EQ(gruv_get(rig.h(), 99, 0), 0);
    // An output multiplier the rate does not allow is refused.
    EngineRig low(4);
    low.run(std::vector<int16_t>(2048, 0), 2);
    low.set(0, 5, 1);
    // The request is judged in a processing call, not in the setter, so a further run is needed
    // before the refusal shows. The stored parameter goes back to 0 too, so a host can read the
    // outcome.
    low.run(std::vector<int16_t>(2048, 0), 2);
    EXPECT_EQ(low.h()->output_multiplier, 0);
    EXPECT_EQ(gruv_get(low.h(), 0, 5), 0);
}

TEST(GruvEngine, OutputMultiplierDoublesTheOutputRate)
{
    EngineRig rig(0);
    std::vector<int16_t> in = sfxtest::sine(512, 2, 1000, 48000, 10000);
    std::vector<int16_t> out(2048 * 2 + 16, 555);
    gruv_process(rig.h(), in.data(), out.data(), 512); // first call: set-up
    rig.set(0, 5, 1);
    std::vector<int16_t> all;
    // The last argument moves the start of the tone on by 512 frames per call, after the 512
    // frames used for the set-up, so that the pieces join without a phase jump.
    for (int call = 0; call < 24; ++call) {
        in = sfxtest::sine(512, 2, 1000, 48000, 10000, 512 * (call + 1));
        std::fill(out.begin(), out.end(), 555);
        EXPECT_EQ(gruv_process(rig.h(), in.data(), out.data(), 512), 0);
        // 512 frames doubled are 1024 frames, or 2048 stereo samples, which makes index 2048 the
        // first one that must keep its filler. The filler is renewed before each call.
        EXPECT_EQ(out[2048], 555) << "1024 output frames for 512 input frames, nothing more";
        all.insert(all.end(), out.begin(), out.begin() + 2048);
    }
    EXPECT_EQ(rig.h()->output_multiplier, 1);
    // A quarter of the sample count is half of the frames: 49152 samples are 24576 frames, and the
    // measurement starts at frame 12288.
    const auto tail = sfxtest::channel(all, 2, 0, all.size() / 4);
    EXPECT_NEAR(sfxtest::db(sfxtest::tone_amplitude(tail, 1000, 96000) / 10000), 0.0, 1.0)
        << "the tone at twice the rate";
}

TEST(GruvEngine, BypassAllSavesAndRestoresEnables)
{
    EngineRig rig(0);
    rig.set(7, 0, 1);
    rig.set(5, 0, 1);
    rig.run(std::vector<int16_t>(4096, 0), 2);
    rig.set(0, 4, 1);
    // The bypass, like the enables, is carried out by processing, so each change of it needs a run
    // before the parameters are read.
    rig.run(std::vector<int16_t>(4096, 0), 2);
    EXPECT_EQ(gruv_get(rig.h(), 7, 0), 0);
    EXPECT_EQ(gruv_get(rig.h(), 5, 0), 1) << "volume stays on";
    rig.set(10, 0, 1); // stored among the saved enables while bypassed
    EXPECT_EQ(gruv_get(rig.h(), 10, 0), 0);
    rig.set(0, 4, 0);
    rig.run(std::vector<int16_t>(4096, 0), 2);
    EXPECT_EQ(gruv_get(rig.h(), 7, 0), 1);
    // This enable was requested during the bypass and read as 0 then; it comes into force with the
    // restored ones instead of being lost.
    EXPECT_EQ(gruv_get(rig.h(), 10, 0), 1);
}

TEST(GruvEngine, OddLengthsAndNullsStayInsideTheBuffers)
{
    EngineRig rig(0);
    EXPECT_EQ(gruv_process(nullptr, nullptr, nullptr, 32), -1);
    std::vector<int16_t> buf(2 * 64 + 8, 1234);
    EXPECT_EQ(gruv_process(rig.h(), nullptr, buf.data(), 32), -1);
    EXPECT_EQ(gruv_process(rig.h(), buf.data(), nullptr, 32), -1);
    EXPECT_EQ(gruv_process(rig.h(), buf.data(), buf.data(), -5), -1);
    // 45 frames: the reset call zeroes one block and leaves the rest alone.
    EXPECT_EQ(gruv_process(rig.h(), buf.data(), buf.data(), 45), -1);
    for (size_t i = 64; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 1234) << i;
    std::fill(buf.begin(), buf.end(), 1234);
    // 63 frames are one short of two blocks, the largest remainder possible. Rounding up instead
    // of down would overwrite samples from index 64 on.
    EXPECT_EQ(gruv_process(rig.h(), buf.data(), buf.data(), 63), -1);
    for (size_t i = 64; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 1234) << "nothing past the whole block " << i;
    // An empty call counts as success, unlike a negative frame count. Closing a null handle must
    // also be accepted without effect.
    EXPECT_EQ(gruv_process(rig.h(), buf.data(), buf.data(), 0), 0);
    gruv_close(nullptr);
}

TEST(GruvEngine, AllocationFailureGivesNoHandle)
{
    // The counter is static because a lambda passed as a plain function pointer cannot capture a
    // local variable. The reset below keeps the count right when the test is repeated in one
    // process.
    static int calls = 0;
    calls = 0;
    gruv_mem_utils_init([](size_t n) -> void* { return ++calls == 2 ? nullptr : std::malloc(n); },
        nullptr, nullptr, nullptr);
    EXPECT_EQ(gruv_open(), nullptr) << "the ring could not be had: the record is released too";
    // The allocator hook outlives the test, so the ordinary one has to be put back before any
    // other engine is opened.
    gruv_mem_utils_init(std::malloc, nullptr, nullptr, nullptr);
    GruvHandle h = gruv_open();
    EXPECT_NE(h, nullptr);
    gruv_close(h);
}

} // namespace

// The stereo input stage's two forms, over every matrix the engine uses, headroom gains from
// none to deep, and full-scale noise and squares: the same planes.
TEST(GruvEngine, StereoInputFormsAgreeExactly)
{
    const int32_t matrices[][4] = {{16384, 16384, 16384, -16384}, {32768, 0, 0, 0},
        {0, 32768, 0, 0}, {16384, 16384, 0, 0}, {32768, 0, 0, 32768}, {32768, 0, 32768, 0},
        {0, 32768, 0, 32768}, {16384, 16384, 16384, 16384}, {-32768, -32768, 32768, -32768}};
    uint32_t seed = 3;
    for (const auto& m : matrices) {
        // 32768 stands for a gain of one, so 23170 is about 0.7071 or -3 dB, while 1 and 0 bring
        // out the rounding of the smallest products.
        for (int32_t hg : {32768, 32767, 23170, 1, 0}) {
            int16_t src[2 * kGruvBlock];
            for (int32_t i = 0; i < 2 * kGruvBlock; ++i) {
                // The seed is fixed and runs on through all combinations, so each gets new noise
                // but every run repeats exactly. The upper bits are used since the low bits of
                // such a generator repeat after short periods.
                seed = seed * 1664525u + 1013904223u;
                src[i] = i < kGruvBlock ? static_cast<int16_t>(seed >> 16)
                                        : (i / 6 % 2 ? INT16_MAX : INT16_MIN);
            }
            auto a = std::make_unique<GruvState>(), b = std::make_unique<GruvState>();
            for (GruvState* st : {a.get(), b.get()}) {
                // Fills both blocks with the same nonzero pattern, so a sample that only one form
                // writes shows as a difference, even where the right result is 0.
                std::memset(st->block, 0x5a, sizeof st->block);
                std::memcpy(st->matrix, m, sizeof st->matrix);
                st->headroom_gain = hg;
            }
            gruv::convert_stereo_input_plain(a.get(), src);
            // The vector form runs exactly where the processor has AVX2; elsewhere only the
            // plain form is left, and there is nothing to compare.
            const bool ran = gruv::convert_stereo_input_avx2(b.get(), src);
            ASSERT_EQ(ran, __builtin_cpu_supports("avx2") != 0);
            if (!ran)
                return;
            ASSERT_EQ(0, std::memcmp(a->block, b->block, sizeof a->block))
                << m[0] << " " << m[1] << " " << m[2] << " " << m[3] << " gain " << hg;
        }
    }
    // A row beyond what the 32-bit products keep exact is left to the plain form.
    auto st = std::make_unique<GruvState>();
    const int32_t wide[4] = {65536, 1, 0, 0};
    std::memcpy(st->matrix, wide, sizeof st->matrix);
    int16_t src[2 * kGruvBlock] = {};
    // Reached only where the processor has AVX2, since the loop returns otherwise. The refusal
    // here therefore comes from the matrix and not from the processor.
    EXPECT_FALSE(gruv::convert_stereo_input_avx2(st.get(), src));
}
