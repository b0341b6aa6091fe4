// The surround and equaliser plug-in through its operations table: presets chosen by
// content, device, channel count and rate, the first silent block, the control API and the
// sample-rate change by release and re-initialisation.
#include <gtest/gtest.h>

#include "harlen_plugin.h"
#include "harlen_presets.h"
#include "signal_util.h"

namespace {

// Drives one plug-in stream per test. The fixture object is new for each test, but the plug-in
// keeps its parameters and engine pointer in globals, so TearDown must release whatever a test
// started. Tests that call the plug-in functions directly leave ops_ null and skip that release.
class HarlenPlugin : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (ops_ != nullptr)
            ops_->DeInit();
    }
    // InitParams + Init for one stream; true when both accepted it.
    bool start(int32_t content, int32_t device, int32_t channels, int32_t rate)
    {
        ops_ = vexaApi_Harlen_PlugIn();
        // Filled by position, so the values must follow the member order of VexaSetConfig.
        config_ = VexaSetConfig{1024, channels, rate, 1, 1, device, 1, content, 1};
        // Init runs only if InitParams accepted the configuration. ops_ is already set by then, so
        // TearDown calls DeInit even after a refused start.
        return ops_->InitParams(&config_) == 1 && ops_->Init() == 1;
    }
    // One block of `frames` through ProcessParams + Process.
    void block(int16_t* buffer, int32_t frames, int16_t* scratch = nullptr)
    {
        // config_ is handed over again with every block, which is how a test changes the device in
        // mid-stream without a new Init.
        EXPECT_EQ(ops_->ProcessParams(&config_, 1, frames), 1);
        EXPECT_EQ(ops_->Process(buffer, scratch), 1);
    }
    // Reads the engine's own value, not the plug-in's copy. It needs a live engine: the global
    // pointer is null after DeInit.
    int32_t engine(int32_t f, int32_t p) { return gruv_get(gpgruv_state_value, f, p); }

    VexaApi_Func* ops_ = nullptr;
    VexaSetConfig config_{};
};

TEST_F(HarlenPlugin, OperationsTableIsFilledInOrder)
{
    // The table is compared entry by entry, since two swapped functions with the same signature
    // would still compile.
    VexaApi_Func* f = vexaApi_Harlen_PlugIn();
    EXPECT_EQ(f, &gHarlen_Func);
    EXPECT_EQ(f->InitParams, vexaApi_InitParams_Harlen);
    EXPECT_EQ(f->Init, vexaApi_Init_Harlen);
    EXPECT_EQ(f->ProcessParams, vexaApi_ProcessParams_Harlen);
    EXPECT_EQ(f->Process, vexaApi_Process_Harlen);
    EXPECT_EQ(f->DeInit, vexaApi_DeInit_Harlen);
    EXPECT_EQ(f->SetParams, vexaApi_SetParams_Harlen);
}

TEST_F(HarlenPlugin, RatesTheEngineHasAndHasNot)
{
    // The index counts down from the highest rate. For the refused rates the -1 is only a filler,
    // as the index is checked only after a successful call.
    const struct {
        int32_t rate;
        int32_t ok;
        int32_t index;
    } rows[] = {{48000, 1, 0}, {44100, 1, 1}, {32000, 1, 2}, {24000, 1, 3}, {22050, 1, 4},
        {16000, 1, 5}, {12000, 1, 6}, {11025, 1, 7}, {8000, 1, 8}, {36000, 0, -1}, {96000, 0, -1}};
    for (const auto& r : rows) {
        VexaSetConfig c{1024, 2, r.rate, 0, 0, 1, 1, 1, 1};
        EXPECT_EQ(vexaApi_InitParams_Harlen(&c), r.ok) << r.rate;
        if (r.ok) {
            EXPECT_EQ(gHarlen_Info.params.rateIndex, r.index);
        }
    }
    EXPECT_EQ(vexaApi_InitParams_Harlen(nullptr), 0);
}

TEST_F(HarlenPlugin, PresetsByContentDeviceChannelsAndRate)
{
    struct Row {
        const char* what;
        int32_t content, device, channels, rate;
        // Engine enables after a block: nb, hfe, geq, ssh, msup, ms, sse
        int32_t nb, hfe, geq, ssh, msup, ms, sse;
    };
    // Neighbouring rows differ in one input to isolate a rule: a mono movie on device 2 loses only
    // ms, 22050 Hz loses only hfe where 24000 Hz keeps it, and device 4 leaves only the equaliser
    // on.
    const Row rows[] = {
        {"music speaker", 1, 1, 2, 44100, 1, 1, 1, 0, 0, 0, 0},
        {"music headphone", 1, 2, 2, 44100, 1, 1, 1, 1, 0, 0, 0},
        {"music bluetooth mono", 1, 3, 1, 44100, 1, 1, 1, 0, 0, 0, 0},
        {"movie headphone", 2, 2, 2, 48000, 1, 1, 1, 0, 1, 1, 0},
        {"movie headphone mono", 2, 2, 1, 48000, 1, 1, 1, 0, 1, 0, 0},
        {"movie speaker", 2, 1, 2, 48000, 1, 1, 1, 0, 0, 0, 0},
        {"music external speaker", 1, 4, 2, 48000, 0, 0, 1, 0, 0, 0, 0},
        {"music speaker 22050", 1, 1, 2, 22050, 1, 0, 1, 0, 0, 0, 0},
        {"music speaker 24000", 1, 1, 2, 24000, 1, 1, 1, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(start(r.content, r.device, r.channels, r.rate)) << r.what;
        std::vector<int16_t> buf(1024 * static_cast<size_t>(r.channels), 0);
        // The enables are read after a block because ProcessParams gets the configuration there;
        // silence is enough, as the audio is not examined.
        block(buf.data(), 1024);
        EXPECT_EQ(engine(6, 0), r.nb) << r.what;
        EXPECT_EQ(engine(10, 0), r.hfe) << r.what;
        EXPECT_EQ(engine(7, 0), r.geq) << r.what;
        EXPECT_EQ(engine(3, 0), r.ssh) << r.what;
        EXPECT_EQ(engine(8, 0), r.msup) << r.what;
        EXPECT_EQ(engine(9, 0), r.ms) << r.what;
        EXPECT_EQ(engine(2, 0), r.sse) << r.what;
        EXPECT_EQ(gHarlen_Info.readBack.nbEnable, r.nb) << "read back after the block: " << r.what;
        // Release before the next row starts. Clearing ops_ keeps TearDown from releasing a second
        // time after the last row, and resetting the global parameters keeps one row's preset out
        // of the next.
        ops_->DeInit();
        ops_ = nullptr;
        gHarlen_Info.params = HarlenMobileParams{};
    }
}

TEST_F(HarlenPlugin, EqualiserPresetsAndTheBassOverlapRule)
{
    ASSERT_TRUE(start(1, 1, 2, 48000));
    std::vector<int16_t> buf(2048, 0);
    block(buf.data(), 1024);
    // Gains are in quarter dB, so the last band's -14 is -3.5 dB, and the pre-gain of -6 brings it
    // to -5 dB in total.
    const int16_t speaker[7] = {0, 0, 0, 0, -6, 2, -14};
    EXPECT_EQ(engine(7, 1), 7);
    EXPECT_EQ(engine(7, 2), -6);
    EXPECT_EQ(engine(7, 3), 24);
    for (int b = 0; b < 7; ++b)
        EXPECT_EQ(engine(7, 4 + b), speaker[b]);

    // External speaker after the speaker: bands, pre-gain and cap stay, gains become zero.
    config_.device = 4;
    block(buf.data(), 1024);
    EXPECT_EQ(engine(7, 1), 7);
    EXPECT_EQ(engine(7, 2), -6);
    EXPECT_EQ(engine(7, 3), 24);
    for (int b = 0; b < 7; ++b)
        EXPECT_EQ(engine(7, 4 + b), 0);

    // With the natural bass on, the lowest bands are silenced by band count and cutoff.
    const struct {
        // Rows come in pairs on both sides of a threshold: with 3 bands, cutoff 15 silences one
        // band and 16 silences two; with 7 bands the step from two to three lies between 11 and
        // 12.
        int16_t bands, cutoff;
        int16_t zeroed;
    } rules[] = {{2, 0, 1}, {3, 15, 1}, {3, 16, 2}, {4, 11, 1}, {4, 12, 2}, {5, 15, 2}, {5, 16, 3},
        {7, 11, 2}, {7, 12, 3}};
    for (const auto& r : rules) {
        // A local parameter set keeps the rule apart from the running engine. All seven gains
        // start at 10, so a band zeroed by mistake shows up even above the band count.
        HarlenMobileParams p{};
        p.geqEnable = 1;
        p.nbEnable = 1;
        p.geqBands = r.bands;
        p.nbCutoff = r.cutoff;
        for (auto& g : p.geqGain)
            g = 10;
        SetGraphicEQParameter(nullptr, &p);
        for (int b = 0; b < 7; ++b)
            EXPECT_EQ(p.geqGain[b], b < r.zeroed ? 0 : 10) << r.bands << "/" << r.cutoff;
    }
    HarlenMobileParams none{};
    none.content = 3;
    EXPECT_EQ(Harlen_GetHarlenDefaultPresetEQParams(&none, 1), 0) << "unknown content does nothing";
    EXPECT_EQ(none.geqEnable, 0);
    HarlenMobileParams movie{};
    movie.content = 2;
    EXPECT_EQ(Harlen_GetMusicPresetEQParams(&movie), 0);
    EXPECT_EQ(Harlen_SetHarlenMobileMusicPreset(&movie), 0);
}

TEST_F(HarlenPlugin, FirstBlockSilentThenAudioWithMonoScratchFallback)
{
    ASSERT_TRUE(start(1, 2, 1, 44100));
    // Processing is in place, so the tone is kept apart from the working buffer and can be used
    // again for the scratch check.
    auto tone = sfxtest::sine(1024, 1, 1000, 44100, 12000);
    auto buf = tone;
    block(buf.data(), 1024);
    EXPECT_EQ(sfxtest::peak(sfxtest::channel(buf, 1, 0)), 0) << "the engine's first call is silent";
    int32_t loud = 0;
    for (int i = 0; i < 8; ++i) {
        // The offset continues the sine where the previous block ended, block 0 being the silent
        // one.
        buf = sfxtest::sine(1024, 1, 1000, 44100, 12000, 1024 * (i + 1));
        block(buf.data(), 1024); // no scratch: the plug-in's own copy is used
        loud = std::max(loud, sfxtest::peak(sfxtest::channel(buf, 1, 0)));
    }
    EXPECT_GT(loud, 3000);
    // 77 marks untouched samples. The vector is far longer than the 512 samples to be cleared, so
    // clearing somewhat too much would change a marker instead of running past the buffer.
    std::vector<int16_t> scratch(2048, 77);
    buf = tone;
    block(buf.data(), 256, scratch.data());
    // 256 frames x 4 bytes cleared (512 samples); the mono copy then takes the first 256.
    EXPECT_EQ(scratch[300], 0) << "frames x 4 bytes of scratch are cleared";
    EXPECT_EQ(scratch[511], 0);
    EXPECT_EQ(scratch[512], 77) << "and nothing beyond them";
    EXPECT_EQ(ops_->Process(nullptr, nullptr), 1) << "a missing buffer is skipped, not touched";
}

TEST_F(HarlenPlugin, SampleRateChangeByReleaseAndInit)
{
    ASSERT_TRUE(start(1, 1, 2, 48000));
    std::vector<int16_t> buf(2048, 0);
    block(buf.data(), 1024);
    EXPECT_EQ(ops_->DeInit(), 1);
    // From here until the next Init there is no engine to query.
    EXPECT_EQ(gpgruv_state_value, nullptr);
    config_.sampleRate = 16000;
    ASSERT_EQ(ops_->InitParams(&config_), 1);
    ASSERT_EQ(ops_->Init(), 1);
    int32_t loud = 0;
    // The peak is taken over ten blocks because the first one after an Init is silent.
    for (int i = 0; i < 10; ++i) {
        auto b = sfxtest::sine(1024, 2, 1000, 16000, 10000, 1024 * i);
        block(b.data(), 1024);
        loud = std::max(loud, sfxtest::peak(sfxtest::channel(b, 2, 0)));
    }
    // 5 is the rate index of 16000 Hz, so the new engine really took the changed rate.
    EXPECT_EQ(engine(0, 1), 5);
    EXPECT_EQ(engine(10, 0), 0) << "no enhancer at 16000 Hz";
    EXPECT_GT(loud, 3000);
}

TEST_F(HarlenPlugin, ControlApi)
{
    ASSERT_TRUE(start(1, 2, 2, 48000));
    std::vector<int16_t> buf(2048, 0);
    block(buf.data(), 1024);
    EXPECT_EQ(vexaApi_GetHarlenParamMode(30), 999);
    EXPECT_EQ(vexaApi_GetHarlenParamMode(-1), 999);
    EXPECT_EQ(vexaApi_GetHarlenParamMode(14), 7) << "mode 14 is the band count";
    EXPECT_EQ(vexaApiHarlen_GetHarlenParamMode(7), 4) << "mode 7 is the headphone space strength";

    // The level is four times the difference: (200 - 100) * 4 = 400, held at 255. It reaches the
    // engine without another block. A first value below the second is refused with 0.
    EXPECT_EQ(VEXA_Harlen_SetHarlenExtVolume(200, 100), 1);
    EXPECT_EQ(gHarlen_Info.params.volumeLevel2, 255) << "400 clamps to 255";
    EXPECT_EQ(gHarlen_Info.params.volumeParam3, 1);
    EXPECT_EQ(engine(5, 2), 255);
    EXPECT_EQ(VEXA_Harlen_SetHarlenExtVolume(100, 200), 0);
    // 266 counts as 10, so the level is (10 - 5) * 4 = 20.
    EXPECT_EQ(VEXA_Harlen_SetHarlenExtVolume(256 + 10, 5), 1);
    EXPECT_EQ(gHarlen_Info.params.volumeLevel2, 20) << "both values count modulo 256";

    // Success returns the slot number, and the stored row uses the same index as the mode query:
    // entry 14 is again the band count, 7.
    EXPECT_EQ(vexaApi_SetParams_Harlen(3), 3);
    EXPECT_EQ(gHarlen_Info.snapshot[3][14], 7);
    EXPECT_EQ(vexaApi_SetParams_Harlen(12), -1) << "no slot past the table";
    EXPECT_EQ(vexaApi_SetParams_Harlen(-1), -1);

    // Switching everything off first matters for the checks below: the equaliser must still be off
    // after mode 99, and on again only after mode 1.
    vexaApiHarlen_DisableHMAllFeatures();
    EXPECT_EQ(gHarlen_Info.params.geqEnable, 0);
    EXPECT_EQ(gHarlen_Info.params.fadeEnable, 0);
    EXPECT_EQ(VEXA_Harlen_MapEffects(1), 1);
    EXPECT_EQ(VEXA_Harlen_MapEffects(2), 0);
    EXPECT_EQ(gHarlen_Info.effectMode, 99);
    EXPECT_EQ(VEXA_Harlen_SetEffectMode(99), 0) << "only mode 1 applies presets";
    EXPECT_EQ(gHarlen_Info.params.geqEnable, 0);
    EXPECT_EQ(VEXA_Harlen_SetEffectMode(1), 1);
    EXPECT_EQ(gHarlen_Info.params.geqEnable, 1);
}

} // namespace
