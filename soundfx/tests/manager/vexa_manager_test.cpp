// The effect manager and its API: registration rules, mode lookup and the stage flags with
// scripted plug-ins; then the host API end to end (bypass bit-exact behind the 32-frame
// delay, effect-number mapping, re-initialisation, refused configurations).
#include "vexa_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "signal_util.h"
#include "vexa_block_buffer.h"
#include "vexa_mgr_api.h"

namespace {

// A scripted plug-in: counts calls, answers as told and adds its tag to each sample.
struct Fake {
    // Each callback answers 1, the manager's success value, unless a test changes the field, so a
    // case sets just the refusal it studies.
    int32_t initParamsResult = 1, initResult = 1, processParamsResult = 1, processResult = 1,
            deInitResult = 1;
    // The two fakes get different tags, 1 and 100, so the sum left in a sample tells which
    // plug-ins touched it: 101 means both ran once.
    int16_t tag = 0;
    int32_t lastSubEffect = -1, frames = 0, processCalls = 0, initCalls = 0;
};
// The callbacks are captureless lambdas and cannot carry an object with them, so their state lives
// in these arrays and is reached through the template index I.
Fake fakes[2];
VexaApi_Func fakeOps[2];

template <int I> VexaApi_Func* fake_ops()
{
    fakeOps[I] = {[](VexaSetConfig*) { return fakes[I].initParamsResult; },
        [] {
            fakes[I].initCalls++;
            return fakes[I].initResult;
        },
        [](VexaSetConfig*, int32_t sub, int32_t frames) {
            fakes[I].lastSubEffect = sub;
            // The processing callback receives no length, so the count is kept here and the
            // parameter step has to come before processing.
            fakes[I].frames = frames;
            return fakes[I].processParamsResult;
        },
        [](int16_t* buffer, int16_t*) {
            fakes[I].processCalls++;
            // Counts samples, not frames times channels; the two agree because goodConfig() is
            // mono.
            for (int32_t i = 0; i < fakes[I].frames; i++)
                buffer[i] = static_cast<int16_t>(buffer[i] + fakes[I].tag);
            return fakes[I].processResult;
        },
        [] { return fakes[I].deInitResult; }, [](int32_t sub) { return 100 + sub; }};
    return &fakeOps[I];
}

// A configuration that passes validation; tests copy it and change one field at a time. The empty
// braces zero the fields not set below.
VexaSetConfig goodConfig()
{
    VexaSetConfig c{};
    c.frameLength = 1024;
    c.channels = 1;
    c.sampleRate = 44100;
    c.device = 1;
    c.layout = 1;
    c.content = 1;
    return c;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager is one global whose records and stage flags outlive a test. Without this, a
        // later test would find the list already open and parameter initialisation already done,
        // which the manager refuses.
        memset(&gVexaManager, 0, sizeof gVexaManager);
        fakes[0] = Fake{};
        fakes[1] = Fake{};
        fakes[0].tag = 1;
        fakes[1].tag = 100;
        config = goodConfig();
    }
    VexaSetConfig config;
};

TEST_F(ManagerTest, ModeOneMustOpenTheListAndAtMostEightPlugInsFollowBypass)
{
    EXPECT_EQ(0, vexa_Reg_Features(2, fake_ops<0>(), 5, 0)); // list not open
    EXPECT_EQ(1, vexa_Reg_Features(1, fake_ops<0>(), 0, 0));
    EXPECT_EQ(0, vexa_Reg_Features(1, fake_ops<1>(), 0, 0)); // a second mode-1 plug-in
    // The first accepted registration makes two records, bypass and the mode-1 plug-in. These
    // seven, modes 2 to 8, bring the count to 2 + 7 = 9, which is full.
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(1, vexa_Reg_Features(2 + i, fake_ops<1>(), 0, 0));
    EXPECT_EQ(9, gVexaManager.count);
    EXPECT_EQ(0, vexa_Reg_Features(20, fake_ops<1>(), 0, 0)); // tenth record
    EXPECT_EQ(0, Vexa_Mgr_RegFeatures(0, fake_ops<1>(), 0, 0));
    EXPECT_EQ(0, Vexa_Mgr_RegFeatures(9, fake_ops<1>(), 3, 0)); // range below its start
}

TEST_F(ManagerTest, LookupFindsSingleModesAndRangesAndFallsBackToBypass)
{
    ASSERT_EQ(1, vexa_Reg_Features(1, fake_ops<0>(), 0, 0));
    // The third argument is the last mode of a range, so this record answers for modes 2 to 17; a
    // 0 there, as in the line before, registers a single mode.
    ASSERT_EQ(1, vexa_Reg_Features(2, fake_ops<1>(), 17, 0));
    struct {
        // The sub-effect counts from 1 within the range: mode 17 gives 17 - 2 + 1 = 16 and mode 9
        // gives 8. Mode 18 lies just past the end and falls back to block 0, the bypass.
        int32_t mode, block, sub;
    } cases[] = {{1, 1, 1}, {2, 2, 1}, {17, 2, 16}, {9, 2, 8}, {18, 0, 0}, {0, 0, 0}, {-3, 0, 0}};
    for (auto c : cases) {
        EXPECT_EQ(c.block, vexa_SearchSubBlock(c.mode)) << c.mode;
        EXPECT_EQ(c.sub, vexa_SearchSubEffect(c.mode)) << c.mode;
    }
    // Mode 6 is the fifth of the range that starts at 2, so the plug-in is handed sub-effect 5 and
    // its answer comes back unchanged.
    EXPECT_EQ(100 + 5, vexa_SetParams(6));
    EXPECT_EQ(0, vexa_SetParams(0));
    EXPECT_EQ(0, vexa_SetParams(30)); // bypass answers 0
}

TEST_F(ManagerTest, ConfigurationIsValidated)
{
    struct {
        const char* what;
        void (*spoil)(VexaSetConfig&);
    } cases[] = {{"frames", [](VexaSetConfig& c) { c.frameLength = 0; }},
        {"channels 0", [](VexaSetConfig& c) { c.channels = 0; }},
        {"channels 3", [](VexaSetConfig& c) { c.channels = 3; }},
        {"layout 0", [](VexaSetConfig& c) { c.layout = 0; }},
        {"layout 3", [](VexaSetConfig& c) { c.layout = 3; }},
        {"content 0", [](VexaSetConfig& c) { c.content = 0; }},
        {"content 3", [](VexaSetConfig& c) { c.content = 3; }},
        {"device 0", [](VexaSetConfig& c) { c.device = 0; }},
        {"device 5", [](VexaSetConfig& c) { c.device = 5; }},
        {"rate", [](VexaSetConfig& c) { c.sampleRate = 96000; }}};
    for (auto& c : cases) {
        // A fresh copy for each case, so exactly one field is wrong and a refusal can be put down
        // to it.
        VexaSetConfig bad = goodConfig();
        c.spoil(bad);
        EXPECT_EQ(0, vexa_Check_DefaultConfig(&bad)) << c.what;
    }
    // The other end of each range passes.
    struct {
        const char* what;
        void (*set)(VexaSetConfig&);
    } ends[] = {{"frames 1", [](VexaSetConfig& c) { c.frameLength = 1; }},
        {"channels 2", [](VexaSetConfig& c) { c.channels = 2; }},
        {"layout 2", [](VexaSetConfig& c) { c.layout = 2; }},
        {"content 2", [](VexaSetConfig& c) { c.content = 2; }},
        {"device 4", [](VexaSetConfig& c) { c.device = 4; }}};
    for (auto& c : ends) {
        VexaSetConfig good = goodConfig();
        c.set(good);
        EXPECT_EQ(1, vexa_Check_DefaultConfig(&good)) << c.what;
    }
    for (int32_t rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 36000, 44100, 48000}) {
        config.sampleRate = rate;
        EXPECT_EQ(1, vexa_Check_DefaultConfig(&config)) << rate;
    }
}

TEST_F(ManagerTest, StagesRunInOrderAndSecondParameterInitialisationStopsTheManager)
{
    EXPECT_EQ(0, vexa_InitParams(&config)); // nothing registered
    ASSERT_EQ(1, vexa_Reg_Features(1, fake_ops<0>(), 0, 0));
    EXPECT_EQ(0, vexa_Init()); // parameters not initialised
    ASSERT_EQ(1, vexa_InitParams(&config));
    ASSERT_EQ(1, vexa_Init());
    EXPECT_EQ(0, vexa_ProcessParams(&config, 1, 48)); // not a multiple of 32
    // A refused block size also clears the ready flag, so the stage must succeed again before a
    // block can be processed.
    EXPECT_EQ(0, gVexaManager.paramsReady);
    ASSERT_EQ(1, vexa_ProcessParams(&config, 1, 64));
    std::vector<int16_t> pcm(64, 10);
    ASSERT_EQ(1, vexa_Process(pcm.data(), nullptr));
    // The last of the 64 samples, which shows that the whole block was covered: 10 + tag 1.
    EXPECT_EQ(11, pcm[63]);
    // The selected mode is written back into the caller's configuration.
    EXPECT_EQ(1, config.lastMode);

    EXPECT_EQ(0, vexa_InitParams(&config)); // already initialised: refused and cleared
    EXPECT_EQ(0, vexa_Init());
    EXPECT_EQ(0, vexa_ProcessParams(&config, 1, 64));
}

TEST_F(ManagerTest, RefusingPlugInsLeaveFlagsAtZeroAndBlocksUntouched)
{
    ASSERT_EQ(1, vexa_Reg_Features(1, fake_ops<0>(), 0, 0));
    ASSERT_EQ(1, vexa_Reg_Features(2, fake_ops<1>(), 3, 0));
    fakes[1].initParamsResult = 0;
    EXPECT_EQ(0, vexa_InitParams(&config));
    // Record 0 is the bypass, so the fakes are records 1 and 2. The first keeps its own success
    // flag although the call as a whole fails.
    EXPECT_EQ(1, gVexaManager.features[1].initParamsOk);
    EXPECT_EQ(0, gVexaManager.features[2].initParamsOk);
    EXPECT_EQ(0, vexa_Init());

    // The second half needs an empty list, since a second mode-1 registration would be refused.
    // The fakes are not reset, hence the result put back to 1 below.
    memset(&gVexaManager, 0, sizeof gVexaManager);
    fakes[1].initParamsResult = 1;
    fakes[1].processParamsResult = 0;
    ASSERT_EQ(1, vexa_Reg_Features(1, fake_ops<0>(), 0, 0));
    ASSERT_EQ(1, vexa_Reg_Features(2, fake_ops<1>(), 3, 0));
    ASSERT_EQ(1, vexa_InitParams(&config));
    ASSERT_EQ(1, vexa_Init());
    // The plug-in refuses its parameters here, yet the call returns 1; the refusal shows in
    // vexa_Process, which returns 0 without calling the plug-in.
    ASSERT_EQ(1, vexa_ProcessParams(&config, 3, 32));
    std::vector<int16_t> pcm(32, 5);
    EXPECT_EQ(0, vexa_Process(pcm.data(), nullptr));
    EXPECT_EQ(0, fakes[1].processCalls);
    EXPECT_EQ(std::vector<int16_t>(32, 5), pcm);
    EXPECT_EQ(0, gVexaManager.processed);
}

TEST_F(ManagerTest, CascadePlugInsRunAfterTheSelectedOne)
{
    ASSERT_EQ(1, vexa_Reg_Features(1, fake_ops<0>(), 0, 0));
    // The 1 in the fourth argument marks a cascade record, which runs whichever mode is selected.
    ASSERT_EQ(1, vexa_Reg_Features(5, fake_ops<1>(), 0, 1));
    ASSERT_EQ(1, vexa_InitParams(&config));
    ASSERT_EQ(1, vexa_Init());
    ASSERT_EQ(1, vexa_ProcessParams(&config, 1, 32));
    std::vector<int16_t> pcm(32, 0);
    ASSERT_EQ(1, vexa_Process(pcm.data(), nullptr));
    EXPECT_EQ(101, pcm[0]); // own plug-in (+1), then the cascade (+100)
    ASSERT_EQ(1, vexa_ProcessParams(&config, 5, 32));
    ASSERT_EQ(1, vexa_Process(pcm.data(), nullptr));
    // The buffer still holds 101 from the first pass. Adding 100 once gives 201; running the
    // record both as the selection and as a cascade would give 301.
    EXPECT_EQ(201, pcm[0]); // the selected cascade record runs only in the cascade step
}

TEST_F(ManagerTest, ReleaseStopsAtAFailingPlugInAndKeepsTheRecord)
{
    ASSERT_EQ(1, vexa_Reg_Features(1, fake_ops<0>(), 0, 0));
    ASSERT_EQ(1, vexa_InitParams(&config));
    fakes[0].deInitResult = 0;
    // Release works after parameter initialisation alone; vexa_Init was not called. The kept
    // record lets the second attempt below succeed.
    EXPECT_EQ(0, vexa_DeInit());
    EXPECT_EQ(2, gVexaManager.count);
    fakes[0].deInitResult = 1;
    EXPECT_EQ(1, vexa_DeInit());
    EXPECT_EQ(0, gVexaManager.count);
    EXPECT_EQ(0, gVexaManager.registered);
    EXPECT_EQ(1, gVexaManager.deInitialised);
}

// ---- the host API over the real plug-ins ----

class ApiTest : public ::testing::Test {
protected:
    // The API state is global too: a stream left running would make the next test's music
    // initialisation return 0.
    void TearDown() override { (void)Vexa_Mgr_API_DeInit(); } // 0 when a case released already
};

TEST_F(ApiTest, EffectNumbersMapToInternalModes)
{
    // Indexed by effect number. The numbers agree with the modes up to 4 and then part: effect 5
    // is mode 19, effect 7 is mode 5. Each mode from 0 to 21 appears once.
    const int32_t expected[22]
        = {0, 1, 2, 3, 4, 19, 21, 5, 6, 7, 8, 9, 10, 20, 11, 13, 12, 14, 15, 16, 18, 17};
    for (int32_t n = 0; n < 22; n++)
        EXPECT_EQ(expected[n], Vexa_Mgr_API_SetEffectMapping(n)) << n;
    for (int32_t n : {22, 23, 1000, -1, INT32_MIN})
        EXPECT_EQ(0, Vexa_Mgr_API_SetEffectMapping(n)) << n;
}

TEST_F(ApiTest, ProcessingBeforeInitialisationLeavesTheBufferUntouched)
{
    std::vector<int16_t> pcm(64, 321);
    EXPECT_EQ(0, Vexa_Mgr_API_Processing(pcm.data(), 32, 0, 1));
    EXPECT_EQ(std::vector<int16_t>(64, 321), pcm);
    EXPECT_EQ(0, Vexa_Mgr_API_DeInit());
}

TEST_F(ApiTest, BypassAndUnknownEffectNumbersAreBitExactBehindThe32FrameDelay)
{
    for (int32_t effect : {0, 22, 99, -7}) {
        // The second argument, 2, selects movie content, which rebuilds a running stream. With 1
        // the second pass of this loop would be refused, as nothing releases the stream in
        // between.
        ASSERT_EQ(1, Vexa_Mgr_API_Init(1, 2, 2, 44100));
        const int frames = 1065; // 1 + 31 + 33 + 1000
        const std::vector<int16_t> input = sfxtest::sine(frames, 2, 997, 44100, 30000);
        std::vector<int16_t> pcm = input;
        int done = 0;
        // The sizes end on and off block borders: 1 leaves a block open, 31 completes it, 33 makes
        // one block and carries a frame, and 1000 brings the total to 33 blocks and 9 frames.
        for (int n : {1, 31, 33, 1000}) {
            ASSERT_EQ(1, Vexa_Mgr_API_Processing(&pcm[done * 2], n, effect, 1));
            done += n;
        }
        // The delay of 32 stereo frames is 64 interleaved samples.
        for (int i = 0; i < frames * 2; i++)
            ASSERT_EQ(i < 64 ? 0 : input[i - 64], pcm[i]) << "effect " << effect << " sample " << i;
    }
}

TEST_F(ApiTest, EmptyAndMissingBuffersAreRefused)
{
    // Initialised first, so the refusals below come from the arguments and not from a missing
    // stream.
    ASSERT_EQ(1, Vexa_Mgr_API_Init(1, 1, 2, 44100));
    std::vector<int16_t> pcm(64, 9);
    EXPECT_EQ(0, Vexa_Mgr_API_Processing(nullptr, 32, 0, 1));
    EXPECT_EQ(0, Vexa_Mgr_API_Processing(pcm.data(), 0, 0, 1));
    EXPECT_EQ(0, Vexa_Mgr_API_Processing(pcm.data(), -5, 0, 1));
    EXPECT_EQ(std::vector<int16_t>(64, 9), pcm);
}

TEST_F(ApiTest, MusicInitialisationWhileRunningIsIgnoredMovieRebuilds)
{
    ASSERT_EQ(1, Vexa_Mgr_API_Init(1, 1, 2, 44100));
    EXPECT_EQ(0, Vexa_Mgr_API_Init(2, 1, 1, 48000));
    // The ignored call asked for device 2, one channel and 48000, so these values show that
    // nothing of it was stored.
    EXPECT_EQ(1, gVexaSetConfig.device);
    EXPECT_EQ(2, gVexaSetConfig.channels);
    EXPECT_EQ(44100, gVexaSetConfig.sampleRate);
    EXPECT_EQ(1, Vexa_Mgr_API_Init(2, 2, 1, 48000));
    EXPECT_EQ(2, gVexaSetConfig.device);
    EXPECT_EQ(1, gVexaSetConfig.channels);
    EXPECT_EQ(48000, gVexaSetConfig.sampleRate);
    EXPECT_EQ(1, gVexaManager.initialised);
}

TEST_F(ApiTest, RefusedConfigurationsPassAudioDelayedOrRefuseTheBuffer)
{
    // 96000 fails validation; 36000 passes it, but the surround plug-in refuses the rate.
    for (int32_t rate : {96000, 36000}) {
        // Initialisation reports 1 even though the manager refuses the setup; the block buffering
        // still runs, so the audio comes out unprocessed and delayed.
        ASSERT_EQ(1, Vexa_Mgr_API_Init(1, 2, 2, rate));
        EXPECT_EQ(0, gVexaManager.initialised) << rate;
        std::vector<int16_t> pcm = sfxtest::sine(128, 2, 440, 44100, 10000);
        const std::vector<int16_t> input = pcm;
        ASSERT_EQ(1, Vexa_Mgr_API_Processing(pcm.data(), 128, 3, 1)); // an equaliser mode
        for (int i = 64; i < 256; i++)
            ASSERT_EQ(input[i - 64], pcm[i]) << rate;
    }
    // Three channels do not fit the block buffering: nothing is touched.
    ASSERT_EQ(1, Vexa_Mgr_API_Init(1, 2, 3, 44100));
    std::vector<int16_t> pcm(3 * 64, 5);
    EXPECT_EQ(0, Vexa_Mgr_API_Processing(pcm.data(), 64, 0, 1));
    EXPECT_EQ(std::vector<int16_t>(3 * 64, 5), pcm);
}

TEST_F(ApiTest, SampleRateChangeMidStreamRestartsCleanly)
{
    ASSERT_EQ(1, Vexa_Mgr_API_Init(1, 2, 2, 44100));
    std::vector<int16_t> a = sfxtest::sine(2048, 2, 1000, 44100, 8000);
    ASSERT_EQ(1, Vexa_Mgr_API_Processing(a.data(), 2048, 3, 1));
    ASSERT_EQ(1, Vexa_Mgr_API_Init(1, 2, 2, 48000));
    EXPECT_EQ(48000, gVexaSetConfig.sampleRate);
    std::vector<int16_t> b = sfxtest::sine(4800, 2, 1000, 48000, 8000);
    // Effect 0 is bypass, so the output can be compared bit for bit. Audio from the old stream
    // still held in the delay would show up in the first 64 samples.
    ASSERT_EQ(1, Vexa_Mgr_API_Processing(b.data(), 4800, 0, 1));
    // The rebuilt stream starts with the 32 silent frames, then the new audio.
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(0, b[i]);
    // Processing overwrote b in place, so the reference is generated again with the same
    // arguments.
    const std::vector<int16_t> fresh = sfxtest::sine(4800, 2, 1000, 48000, 8000);
    for (int i = 64; i < 9600; i++)
        ASSERT_EQ(fresh[i - 64], b[i]);
}

} // namespace
