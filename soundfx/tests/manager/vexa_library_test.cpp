// libaudioeffectvexa as the audio framework loads it: by path, through its exported API
// only. A processed tone is written as a WAV file and checked with sox's statistics; a sweep
// sox made, followed by silence, must leave silence behind it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "signal_util.h"
#include "zjx/base/byte_cursor.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using InitFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t);
using ProcessFn = int32_t (*)(int16_t*, int32_t, int32_t, int32_t);
using DeInitFn = int32_t (*)();
using MappingFn = int32_t (*)(int32_t);

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lib = dlopen(SOUNDFX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, lib) << dlerror();
        init = reinterpret_cast<InitFn>(dlsym(lib, "Vexa_Mgr_API_Init"));
        process = reinterpret_cast<ProcessFn>(dlsym(lib, "Vexa_Mgr_API_Processing"));
        deinit = reinterpret_cast<DeInitFn>(dlsym(lib, "Vexa_Mgr_API_DeInit"));
        ASSERT_TRUE(init && process && deinit);
    }
    void TearDown() override
    {
        if (lib)
            dlclose(lib);
    }
    void* lib = nullptr;
    InitFn init = nullptr;
    ProcessFn process = nullptr;
    DeInitFn deinit = nullptr;
};

// A canonical 44-byte header PCM WAV file, little-endian.
void write_wav(const std::string& path, const std::vector<int16_t>& pcm, int channels, int rate)
{
    std::vector<uint8_t> b;
    zjx::ByteWriter w(b);
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    w.bytes("RIFF", 4);
    w.u32le(36 + data);
    w.bytes("WAVEfmt ", 8);
    w.u32le(16);
    w.u16le(1);
    w.u16le(static_cast<uint16_t>(channels));
    w.u32le(static_cast<uint32_t>(rate));
    w.u32le(static_cast<uint32_t>(rate * channels * 2));
    w.u16le(static_cast<uint16_t>(channels * 2));
    w.u16le(16);
    w.bytes("data", 4);
    w.u32le(data);
    for (int16_t s : pcm)
        w.u16le(static_cast<uint16_t>(s));
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(44u + data, b.size());
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(b.size(), fwrite(b.data(), 1, b.size(), f));
    fclose(f);
}

TEST_F(LibraryTest, ExportsTheHostApiAndKeepsItsStateHidden)
{
    for (const char* name : {"Vexa_Mgr_API_SetEffectMapping", "Vexa_Mgr_RegFeatures_Setting",
             "Vexa_Mgr_Init_Setting", "Vexa_Mgr_PostProcessing", "Vexa_Mgr_RegFeatures",
             "Vexa_Mgr_Init", "Vexa_Mgr_Process", "Vexa_Mgr_DeInit", "Vexa_Mgr_SetParams"})
        EXPECT_NE(nullptr, dlsym(lib, name)) << name;
    EXPECT_EQ(nullptr, dlsym(lib, "gVexaManager"));
    auto mapping = reinterpret_cast<MappingFn>(dlsym(lib, "Vexa_Mgr_API_SetEffectMapping"));
    EXPECT_EQ(19, mapping(5));
}

TEST_F(LibraryTest, EveryEffectNumberProcessesAToneWithoutOverflow)
{
    ASSERT_EQ(1, init(1, 2, 2, 44100));
    for (int32_t effect = 0; effect < 23; effect++) {
        std::vector<int16_t> pcm = sfxtest::sine(4410, 2, 440, 44100, 16000);
        for (int done = 0; done < 4410; done += 441)
            ASSERT_EQ(1, process(&pcm[done * 2], 441, effect, 1)) << effect;
        const double level = sfxtest::rms(sfxtest::channel(pcm, 2, 0, 2205, 4410));
        EXPECT_GT(level, 16000 / 1.41 / 4) << effect; // within -12 dB of the input
        EXPECT_LT(level, 32767.0) << effect;
    }
    EXPECT_EQ(1, deinit());
}

TEST_F(LibraryTest, ProcessedToneChecksOutWithSox)
{
    ZJX_REQUIRE_TOOL(sox, "sox", "sox");
    ASSERT_EQ(1, init(1, 2, 2, 44100));
    std::vector<int16_t> pcm = sfxtest::sine(44100, 2, 1000, 44100, 16384); // -6 dBFS
    for (int done = 0; done < 44100; done += 1000)
        ASSERT_EQ(1, process(&pcm[done * 2], std::min(1000, 44100 - done), 3, 1)); // bass booster
    EXPECT_EQ(1, deinit());
    const zjx::testing::ScratchDir scratch("soundfx");
    const std::string wav = scratch.file("tone.wav");
    write_wav(wav, pcm, 2, 44100);
    const std::string cmd = sox + " " + wav + " -n trim 0.1 stat 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string text;
    char line[256];
    while (fgets(line, sizeof line, p))
        text += line;
    ASSERT_EQ(0, pclose(p)) << text;
    // At 1 kHz the bass booster is flat (+0.2 dB): once the onset has settled, peak about 0.51
    // and RMS about 0.36 of full scale.
    double maximum = 0, rmsAmplitude = 0;
    ASSERT_EQ(1,
        sscanf(text.substr(text.find("Maximum amplitude:")).c_str(), "Maximum amplitude: %lf",
            &maximum))
        << text;
    ASSERT_EQ(1,
        sscanf(text.substr(text.find("RMS     amplitude:")).c_str(), "RMS     amplitude: %lf",
            &rmsAmplitude))
        << text;
    EXPECT_NEAR(0.5 * 1.02, maximum, 0.02);
    EXPECT_NEAR(0.5 * 1.02 / 1.4142, rmsAmplitude, 0.02);
}

// Speaker bass (effect 20) after a sweep: the speaker once stayed at +1663 (-25.9 dBFS) for as
// long as the silence lasted, held by the rounding of the bass filters. sox makes a two-second
// sweep followed by five seconds of its (dithered) silence, on both channels, on the left only,
// and for the headset variant; in sox's reading the last four seconds come out no louder than the
// dither (8 of 32768) with no offset.
TEST_F(LibraryTest, SilenceAfterASweepStaysSilentThroughTheSpeakerBass)
{
    ZJX_REQUIRE_TOOL(sox, "sox", "sox");
    const std::string raw = "-t raw -r 44100 -c 2 -b 16 -e signed-integer";
    const zjx::testing::ScratchDir scratch("soundfx_rest");
    struct Case {
        const char* name;
        const char* sweep;    // sox synth
        const char* channels; // sox remix of the synthesised channel to two
        int32_t device;
    };
    for (const Case c : {Case{"both", "sine 50:5000", "1 1", 1},
             Case{"left", "sine 20000:20", "1 0", 1}, Case{"headset", "sine 50:5000", "1 1", 2}}) {
        const std::string in = scratch.file(std::string(c.name) + "_in.raw");
        const std::string out = scratch.file(std::string(c.name) + "_out.raw");
        ASSERT_EQ("",
            zjx::testing::command_output(sox + " -n " + raw + " " + in + " synth 2 " + c.sweep
                + " vol 0.5 remix " + c.channels + " pad 0 5"));
        std::vector<int16_t> pcm = sfxtest::read_pcm(in);
        ASSERT_EQ(7u * 44100 * 2, pcm.size()) << c.name;
        ASSERT_EQ(1, init(c.device, 2, 2, 44100));
        const int frames = static_cast<int>(pcm.size() / 2);
        for (int done = 0; done < frames; done += 1000)
            ASSERT_EQ(1, process(&pcm[done * 2], std::min(1000, frames - done), 20, c.device));
        EXPECT_EQ(1, deinit());
        sfxtest::write_pcm(out, pcm);
        // One figure of sox's statistics of the output from `trim`'s arguments on.
        auto stat = [&](const std::string& trim, const std::string& key) {
            const std::string text = zjx::testing::command_output(
                sox + " " + raw + " " + out + " -n trim " + trim + " stat");
            const size_t at = text.find(key);
            double value = NAN;
            if (at == std::string::npos
                || sscanf(text.c_str() + at + key.size(), "%lf", &value) != 1)
                ADD_FAILURE() << text;
            return value;
        };
        // The sweep itself comes through (the effect ran) ...
        EXPECT_GT(stat("0.5 1", "RMS     amplitude:"), 0.1) << c.name;
        // ... and the silence after it is silence.
        EXPECT_LE(std::fabs(stat("3", "Maximum amplitude:")), 8 / 32768.0) << c.name;
        EXPECT_LE(std::fabs(stat("3", "Minimum amplitude:")), 8 / 32768.0) << c.name;
        EXPECT_LE(std::fabs(stat("3", "Mean    amplitude:")), 1 / 32768.0) << c.name;
    }
}

} // namespace
