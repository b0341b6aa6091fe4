// The installed libaudioeffectvexa.so (out/lib) as the audio framework runs it: loaded by path,
// initialised for a 44.1 kHz stereo stream and fed the framework's buffers through its host API.
// Tones made by sox go through the "classical" equaliser preset; the level of each is compared
// with the same tone through sox's biquad filters of that preset's design, worked out here by
// the audio cookbook's formulas (low shelf at 100 Hz +3 dB, peak at 1 kHz -1 dB, high shelf at
// 8 kHz +3 dB, each with Q 0.707) and rounded to the 16-bit Q14 coefficients a fixed-point
// filter holds (which take the 40 Hz gain from 2.92 to 2.53 dB). The bypass hands the tone back
// as sox made it, 32 frames later (the engine's block buffering).
#include "signal_util.h"
#include "vexa_api.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

struct GruvState; // the engine's record, opaque to its host

namespace {

using InitFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t);
using ProcessFn = int32_t (*)(int16_t*, int32_t, int32_t, int32_t);
using DeInitFn = int32_t (*)();

constexpr int kRate = 44100;
constexpr int32_t kClassical = 4; // the host's effect number of the classical preset
constexpr int32_t kSpeaker = 1;
const char* const kRaw = "-t raw -r 44100 -c 2 -b 16 -e signed-integer";

// One cookbook section as sox's biquad effect, its coefficients rounded to Q14.
std::string soxBiquad(const char* kind, double hertz, double gainDb)
{
    const double pi = std::acos(-1.0);
    const double w = 2 * pi * hertz / kRate;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / (2 * 0.707);
    const double a = std::pow(10.0, gainDb / 40);
    const double s = 2 * std::sqrt(a) * alpha;
    double b[3], d[3];
    if (std::string(kind) == "peak") {
        b[0] = 1 + alpha * a, b[1] = -2 * cw, b[2] = 1 - alpha * a;
        d[0] = 1 + alpha / a, d[1] = -2 * cw, d[2] = 1 - alpha / a;
    } else if (std::string(kind) == "lowshelf") {
        b[0] = a * ((a + 1) - (a - 1) * cw + s), b[1] = 2 * a * ((a - 1) - (a + 1) * cw);
        b[2] = a * ((a + 1) - (a - 1) * cw - s);
        d[0] = (a + 1) + (a - 1) * cw + s, d[1] = -2 * ((a - 1) + (a + 1) * cw);
        d[2] = (a + 1) + (a - 1) * cw - s;
    } else {
        b[0] = a * ((a + 1) + (a - 1) * cw + s), b[1] = -2 * a * ((a - 1) + (a + 1) * cw);
        b[2] = a * ((a + 1) + (a - 1) * cw - s);
        d[0] = (a + 1) - (a - 1) * cw + s, d[1] = 2 * ((a - 1) - (a + 1) * cw);
        d[2] = (a + 1) - (a - 1) * cw - s;
    }
    auto q14 = [&](double v) { return std::to_string(std::round(v / d[0] * 16384) / 16384); };
    return "biquad " + q14(b[0]) + " " + q14(b[1]) + " " + q14(b[2]) + " 1 " + q14(d[1]) + " "
        + q14(d[2]) + " ";
}

using zjx::testing::command_output;

// The "RMS amplitude" sox's stat prints for the raw stereo file after its first 0.2 s.
double soxRms(const std::string& sox, const std::string& file, const std::string& effects)
{
    const std::string text
        = command_output(sox + " " + kRaw + " " + file + " -n " + effects + " trim 0.2 stat");
    const size_t at = text.find("RMS     amplitude:");
    double rms = -1;
    if (at == std::string::npos || sscanf(text.c_str() + at, "RMS     amplitude: %lf", &rms) != 1) {
        ADD_FAILURE() << text;
    }
    return rms;
}

using sfxtest::read_pcm;
using sfxtest::write_pcm;

class VexaAcceptanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libaudioeffectvexa.so");
        lib = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib->loaded()) << lib->error();
        init = lib->get<std::remove_pointer_t<InitFn>>("Vexa_Mgr_API_Init");
        process = lib->get<std::remove_pointer_t<ProcessFn>>("Vexa_Mgr_API_Processing");
        deinit = lib->get<std::remove_pointer_t<DeInitFn>>("Vexa_Mgr_API_DeInit");
        ASSERT_TRUE(init != nullptr && process != nullptr && deinit != nullptr);
    }

    // A 1 s stereo sine at -12 dBFS made by sox, run through the effect in the framework's
    // 1024-frame buffers (the last one short); returns the paths of the tone and the output.
    std::pair<std::string, std::string> processTone(
        const std::string& sox, int hertz, int32_t effect)
    {
        const std::string tone = scratch.file("tone" + std::to_string(hertz) + ".raw");
        const std::string out = scratch.file("out" + std::to_string(hertz) + ".raw");
        EXPECT_EQ("",
            command_output(sox + " -n " + kRaw + " " + tone + " synth 1 sine "
                + std::to_string(hertz) + " vol 0.25"));
        std::vector<int16_t> pcm = read_pcm(tone);
        EXPECT_EQ(2u * kRate, pcm.size());
        EXPECT_EQ(1, init(kSpeaker, 2, 2, kRate));
        for (int32_t done = 0; done < kRate; done += 1024) {
            EXPECT_EQ(1,
                process(&pcm[2 * static_cast<size_t>(done)], std::min(1024, kRate - done), effect,
                    kSpeaker));
        }
        EXPECT_EQ(1, deinit());
        write_pcm(out, pcm);
        return {tone, out};
    }

    zjx::testing::ScratchDir scratch{"vexa_acceptance"};
    std::unique_ptr<zjx::testing::InstalledLibrary> lib;
    InitFn init = nullptr;
    ProcessFn process = nullptr;
    DeInitFn deinit = nullptr;
};

class ClassicalPresetTest : public VexaAcceptanceTest,
                            public ::testing::WithParamInterface<int> { };

TEST_P(ClassicalPresetTest, LevelMatchesSoxsFiltersOfTheSameDesign)
{
    ZJX_REQUIRE_TOOL(sox, "sox", "sox");
    const int hertz = GetParam();
    auto [tone, out] = processTone(sox, hertz, kClassical);
    const double input = soxRms(sox, tone, "");
    const double ours = soxRms(sox, out, "");
    const double reference = soxRms(sox, tone,
        soxBiquad("lowshelf", 100, 3) + soxBiquad("peak", 1000, -1)
            + soxBiquad("highshelf", 8000, 3));
    ASSERT_GT(input, 0);
    ASSERT_GT(reference, 0);
    const double oursDb = 20 * std::log10(ours / input);
    const double referenceDb = 20 * std::log10(reference / input);
    EXPECT_NEAR(referenceDb, oursDb, 0.05) << hertz << " Hz";
}

// Below the low shelf, between the sections, at the peak, on the high shelf.
INSTANTIATE_TEST_SUITE_P(Tones, ClassicalPresetTest, ::testing::Values(40, 300, 1000, 14000));

TEST_F(VexaAcceptanceTest, BypassKeepsTheToneSampleForSample)
{
    ZJX_REQUIRE_TOOL(sox, "sox", "sox");
    auto [tone, out] = processTone(sox, 1000, 0);
    const std::string delayed = scratch.file("delayed.raw");
    EXPECT_EQ("",
        command_output(
            sox + " " + kRaw + " " + tone + " " + kRaw + " " + delayed + " pad 32s trim 0 44100s"));
    EXPECT_EQ("", command_output("cmp " + delayed + " " + out));
}

// The engine beside the manager, opened on its own: gruv_set_ex stores a value that gruv_set
// refuses for its range, and a value that differs marks its feature pending (a new rate index
// resets the engine, whose next call then hands back silence) while an equal one marks nothing.
TEST_F(VexaAcceptanceTest, EngineStoresUncheckedValuesAndAppliesThemAtTheNextCall)
{
    using OpenFn = GruvState*();
    using CloseFn = void(GruvState*);
    using SetFn = void(GruvState*, int32_t, int32_t, int32_t);
    using GetFn = int32_t(GruvState*, int32_t, int32_t);
    using EngineProcessFn = int32_t(GruvState*, const int16_t*, int16_t*, int32_t);
    auto* open = lib->get<OpenFn>("gruv_open");
    auto* close = lib->get<CloseFn>("gruv_close");
    auto* set = lib->get<SetFn>("gruv_set");
    auto* set_ex = lib->get<SetFn>("gruv_set_ex");
    auto* get = lib->get<GetFn>("gruv_get");
    auto* run = lib->get<EngineProcessFn>("gruv_process");
    ASSERT_TRUE(open && close && set && set_ex && get && run);
    GruvState* engine = open();
    ASSERT_NE(engine, nullptr);

    // feature, parameter, a value outside its (minimum, maximum), the default
    struct Case {
        int32_t feature, parameter, value, fallback;
    } const cases[] = {
        {3, 1, 9, 0},       // headphone space strength, 0..6
        {7, 2, 5, 0},       // equaliser pre-gain, -48..0
        {5, 4, -200, 0},    // volume parameter 4, -128..127
        {11, 2, 4000, 256}, // fade time, 32..3968
        {0, 8, 3, 2},       // output channels, 0..2
    };
    for (const Case& c : cases) {
        set(engine, c.feature, c.parameter, c.value);
        EXPECT_EQ(get(engine, c.feature, c.parameter), c.fallback)
            << c.feature << "." << c.parameter << ": out of range for the checked setter";
        set_ex(engine, c.feature, c.parameter, c.value);
        EXPECT_EQ(get(engine, c.feature, c.parameter), c.value) << c.feature << "." << c.parameter;
        set_ex(engine, c.feature, c.parameter, c.fallback); // back to a value the engine runs
    }

    // Calls of 8192 stereo frames of a square wave at a quarter of full scale, longer than the
    // chain's constant latency (the delays of the modules, on or off: 3685 frames at 44100 Hz).
    std::vector<int16_t> in(2 * 8192);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (i / 32) % 2 == 0 ? 8192 : -8192;
    auto silent = [&] {
        std::vector<int16_t> out(in.size(), 1);
        EXPECT_EQ(run(engine, in.data(), out.data(), 8192), 0);
        for (int16_t v : out) {
            if (v != 0)
                return false;
        }
        return true;
    };
    set(engine, 0, 1, 1); // 44100 Hz
    EXPECT_TRUE(silent()) << "the first call applies the rate and processes no audio";
    EXPECT_FALSE(silent());
    set_ex(engine, 0, 1, 1);
    EXPECT_FALSE(silent()) << "the same rate index again changes nothing";
    set_ex(engine, 0, 1, 0);
    EXPECT_EQ(get(engine, 0, 1), 0);
    EXPECT_TRUE(silent()) << "a new rate index resets the engine at the next call";
    EXPECT_FALSE(silent());
    close(engine);
}

// smac_Wy_NS(a, b, d) = a + ((b x low16(d)) >> 16), wrapping where smac_Wy saturates; the
// product is the full 48-bit one and the shift is arithmetic (it floors).
TEST_F(VexaAcceptanceTest, MultiplyAccumulateWithoutSaturationWraps)
{
    using MacFn = int32_t(int32_t, int32_t, int32_t);
    auto* mac_ns = lib->get<MacFn>("smac_Wy_NS");
    auto* mac = lib->get<MacFn>("smac_Wy");
    ASSERT_TRUE(mac_ns && mac);
    struct Case {
        int32_t a, b, d, wrapped, saturated;
    } const cases[] = {
        {0, 0x10000, 0x4000, 0x4000, 0x4000},      // 2^16 x 2^14 >> 16
        {1000, -65536, 0x8000, 33768, 33768},      // low16 0x8000 is -32768
        {5, 0x7FFF0000, 0x12340002, 65539, 65539}, // only the low 16 bits of d (2) count
        {0, -1, 1, -1, -1},                        // -1 >> 16 floors to -1
        {0, 3, -1, -1, -1},                        // -3 >> 16 floors to -1
        {INT32_MAX, 0x7FFFFFFF, 0x7FFF, -1073774594, INT32_MAX}, // + 1073709055 wraps
        {INT32_MIN, INT32_MIN, 0x7FFF, 1073774592, INT32_MIN},   // - 1073709056 wraps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mac_ns(c.a, c.b, c.d), c.wrapped) << c.a << " " << c.b << " " << c.d;
        EXPECT_EQ(mac(c.a, c.b, c.d), c.saturated) << c.a << " " << c.b << " " << c.d;
    }
}

// The host's control of the surround and equaliser plug-in (effect number 1), music on the
// speaker. Switching its effects off touches the parameter record only: the next block applies
// the presets again and sends the engine what it already has, so the audio does not change.
// Sending the record to the engine in between (vexaApiHarlen_SetHM) hands the engine the
// switched-off enables, and the next block's presets switch them on again: a change of the
// deferred modules, which the engine makes under its switching fade (its gain down to 262 in
// about 52 ms and back up), and then the same level as before.
TEST_F(VexaAcceptanceTest, ControlApiSwitchesEffectsOffInTheRecordAndSendsItToTheEngine)
{
    using ControlFn = int32_t();
    using ModeFn = int32_t(int32_t);
    auto* disable = lib->get<ControlFn>("vexaApiHarlen_DisableHMEffects");
    auto* send = lib->get<ControlFn>("vexaApiHarlen_SetHM");
    auto* mode = lib->get<ModeFn>("vexaApiHarlen_GetHarlenParamMode");
    ASSERT_TRUE(disable && send && mode);

    // Parameter modes of the music preset on the speaker, and after switching effects off
    // (-1: as the preset): upmixer, surround, natural bass (on, cutoff 21, boost 6, level 2),
    // headphone space, expander, high frequency enhancer (on, strength 1), equaliser (on,
    // 7 bands, pre-gain -6, parameter 24, gains 0 0 0 0 -6 2 -14), level controller, mono to
    // stereo, volume.
    const int32_t preset[30] = {0, 0, 1, 21, 6, 2, 0, 0, 0, 0, 0, 1, 1, 1, 7, -6, 24, 0, 0, 0, 0,
        -6, 2, -14, 0, 0, 0, 0, 0, 0};
    const int32_t switchedOff[30] = {0, 0, 0, -1, -1, -1, 0, -1, 0, -1, -1, 0, -1, 0, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, 0, -1, -1};
    auto expectModes = [&](const int32_t* expected, const char* when) {
        for (int32_t i = 0; i < 30; i++) {
            EXPECT_EQ(mode(i), expected[i] < 0 ? preset[i] : expected[i])
                << "parameter mode " << i << " " << when;
        }
    };

    constexpr int32_t kFrames = kRate;
    constexpr int32_t kCallAt = 21 * 1024; // between two host buffers, after about 0.49 s
    std::vector<int16_t> tone(2 * kFrames);
    const double pi = std::acos(-1.0);
    for (int32_t i = 0; i < kFrames; i++) {
        const auto v
            = static_cast<int16_t>(std::lround(8000 * std::sin(2 * pi * 3000 * i / kRate)));
        tone[2 * static_cast<size_t>(i)] = v;
        tone[2 * static_cast<size_t>(i) + 1] = v;
    }
    // 0 nothing between the buffers, 1 effects off, 2 effects off and the record sent.
    auto runTone = [&](int control) {
        std::vector<int16_t> pcm = tone;
        EXPECT_EQ(1, init(kSpeaker, 1, 2, kRate));
        for (int32_t done = 0; done < kFrames; done += 1024) {
            if (done == kCallAt) {
                expectModes(preset, "after the music preset's blocks");
                if (control >= 1) {
                    EXPECT_EQ(disable(), 1);
                    expectModes(switchedOff, "after switching effects off");
                }
                if (control == 2) {
                    EXPECT_EQ(send(), 1);
                    expectModes(switchedOff, "after sending the record");
                }
            }
            EXPECT_EQ(1,
                process(&pcm[2 * static_cast<size_t>(done)], std::min(1024, kFrames - done), 1,
                    kSpeaker));
        }
        expectModes(preset, "after the next blocks applied the preset again");
        EXPECT_EQ(1, deinit());
        return pcm;
    };
    const std::vector<int16_t> plain = runTone(0);
    EXPECT_EQ(runTone(1), plain) << "switching effects off in the record alone changes no audio";
    const std::vector<int16_t> sent = runTone(2);

    // Levels in dB of the tone in windows of ten of its periods (147 frames, left channel): the
    // enhancer's rectified harmonics carry a steady offset, which the fade passes whole, so the
    // window's mean is taken out.
    constexpr int32_t kWindow = 147;
    auto rmsDb = [](const std::vector<int16_t>& pcm, int32_t from) {
        double sum = 0, squares = 0;
        for (int32_t i = from; i < from + kWindow; i++) {
            const double v = pcm[2 * static_cast<size_t>(i)];
            sum += v;
            squares += v * v;
        }
        const double mean = sum / kWindow;
        return 10 * std::log10(squares / kWindow - mean * mean + 1e-9);
    };
    ASSERT_EQ(sent.size(), plain.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 2 * (kCallAt + 32), plain.begin()))
        << "the same audio up to the call (32 frames of buffering later)";
    // The fade falls by 456 per 32-frame block from 32767 to its floor of 262 in 71 blocks
    // (2272 frames, 52 ms) and holds there while the changes are made; the smoother at 262/32768
    // passes a 3 kHz tone at |a / (1 - (1 - a) e^-jw)| = -34.5 dB.
    double deepest = 0;
    int32_t floorAt = -1;
    for (int32_t at = kCallAt + 32; at < kCallAt + 32 + 6000; at += kWindow) {
        const double drop = rmsDb(sent, at) - rmsDb(plain, at);
        deepest = std::min(deepest, drop);
        if (drop < -30 && floorAt < 0)
            floorAt = at - kCallAt;
    }
    EXPECT_NEAR(deepest, -34.5, 1.0) << "the switching fade after the engine got the record";
    EXPECT_GE(floorAt, 2000) << "the fade reaches its floor after about 52 ms";
    EXPECT_LE(floorAt, 2600);
    for (int32_t at = kCallAt + 8000; at + kWindow <= kFrames; at += kWindow)
        EXPECT_NEAR(rmsDb(sent, at), rmsDb(plain, at), 0.5) << "frame " << at;
}

// ---- the host API on the stream's configuration ----

// The host initialises for each stream configuration and plays 2048 frames of a tone through
// the surround effect (effect number 1) in 1024-frame buffers. A configuration the manager
// accepts gets the effect; one it refuses (or one the surround plug-in refuses: 36000 Hz is
// on the manager's list but not on the plug-in's) hands the tone back unchanged 32 frames
// later. Channel counts the block buffering cannot carry are refused with the buffer untouched.
TEST_F(VexaAcceptanceTest, HostConfigurationsOutsideTheirRangesPassTheToneOnlyDelayed)
{
    struct Case {
        int32_t device, content, channels, rate;
        bool processed;
    } const cases[] = {
        {0, 1, 2, 44100, false}, // device 1 speaker .. 4 external speaker
        {1, 1, 2, 44100, true},
        {4, 1, 2, 44100, true},
        {5, 1, 2, 44100, false},
        {1, 0, 2, 44100, false}, // content 1 music .. 2 movie
        {1, 2, 2, 44100, true},
        {1, 3, 2, 44100, false},
        {1, 1, 1, 44100, true}, // mono
        {1, 1, 2, 8000, true},  // both ends of the rate list
        {1, 1, 2, 48000, true},
        {1, 1, 2, 36000, false},
        {1, 1, 2, 96000, false},
        {3, 2, 1, 12000, true},
        {2, 2, 1, 36000, false},
    };
    constexpr int32_t kFrames = 2048;
    const double pi = std::acos(-1.0);
    for (const Case& c : cases) {
        const std::string what = "device " + std::to_string(c.device) + " content "
            + std::to_string(c.content) + " channels " + std::to_string(c.channels) + " rate "
            + std::to_string(c.rate);
        (void)deinit(); // 0 when nothing is initialised
        ASSERT_EQ(1, init(c.device, c.content, c.channels, c.rate)) << what;
        const size_t ch = static_cast<size_t>(c.channels);
        std::vector<int16_t> tone(ch * kFrames);
        for (size_t i = 0; i < tone.size(); i++)
            tone[i] = static_cast<int16_t>(
                std::lround(6000 * std::sin(2 * pi * 440 * (i / ch) / c.rate)));
        std::vector<int16_t> pcm = tone;
        for (int32_t done = 0; done < kFrames; done += 1024)
            ASSERT_EQ(1, process(&pcm[ch * static_cast<size_t>(done)], 1024, 1, c.device)) << what;
        std::vector<int16_t> delayed(pcm.size(), 0);
        std::copy(tone.begin(), tone.end() - static_cast<std::ptrdiff_t>(32 * ch),
            delayed.begin() + static_cast<std::ptrdiff_t>(32 * ch));
        if (c.processed)
            EXPECT_NE(delayed, pcm) << what << ": the surround effect ran";
        else
            EXPECT_EQ(delayed, pcm) << what << ": the tone 32 frames later, unchanged";
        EXPECT_EQ(1, deinit()) << what;
    }
    for (int32_t channels : {0, 3}) {
        ASSERT_EQ(1, init(kSpeaker, 2, channels, kRate)) << channels;
        std::vector<int16_t> pcm(3 * 64, 5);
        EXPECT_EQ(0, process(pcm.data(), 64, 0, kSpeaker)) << channels;
        EXPECT_EQ(std::vector<int16_t>(3 * 64, 5), pcm) << channels;
        EXPECT_EQ(1, deinit());
    }
}

// ---- the manager layer below the host API, with plug-ins of the test's own ----

// What each recording plug-in was handed. Its Process adds its tag, 1000 x (table + 1) plus
// the sub-effect index it was given, to every sample of the block, so the audio tells which
// table ran a block and with which sub-effect; its SetParams answers the same tag. It keeps the
// configuration's blockMode and lastMode as each block's ProcessParams found them.
struct Recording {
    int32_t initParams = 0, init = 0, deInit = 0, channels = 0;
    int32_t subEffect = -1, frames = 0;
    std::vector<std::pair<int32_t, int32_t>> modes;
};
constexpr int kTables = 10;
Recording seen[kTables];
VexaApi_Func tables[kTables];

int32_t tagOf(int table, int32_t subEffect) { return 1000 * (table + 1) + subEffect; }

template <int T> VexaApi_Func* recordingTable()
{
    tables[T] = {[](VexaSetConfig* c) {
                     seen[T].initParams++;
                     seen[T].channels = c->channels;
                     return 1;
                 },
        [] {
            seen[T].init++;
            return 1;
        },
        [](VexaSetConfig* c, int32_t subEffect, int32_t frames) {
            seen[T].subEffect = subEffect;
            seen[T].frames = frames;
            seen[T].modes.emplace_back(c->blockMode, c->lastMode);
            return 1;
        },
        [](int16_t* pcm, int16_t*) {
            for (int32_t i = 0; i < seen[T].frames * seen[T].channels; i++)
                pcm[i] = static_cast<int16_t>(pcm[i] + tagOf(T, seen[T].subEffect));
            return 1;
        },
        [] {
            seen[T].deInit++;
            return 1;
        },
        [](int32_t subEffect) { return tagOf(T, subEffect); }};
    return &tables[T];
}

template <size_t... I> std::vector<VexaApi_Func*> recordingTables(std::index_sequence<I...>)
{
    return {recordingTable<I>()...};
}

class ManagerLayerTest : public VexaAcceptanceTest {
protected:
    void SetUp() override
    {
        VexaAcceptanceTest::SetUp();
        if (HasFatalFailure())
            return;
        reg = lib->get<int32_t(int32_t, VexaApi_Func*, int32_t, int32_t)>("Vexa_Mgr_RegFeatures");
        mgrInit = lib->get<int32_t(VexaSetConfig*)>("Vexa_Mgr_Init");
        mgrProcess = lib->get<int32_t(VexaSetConfig*, int16_t*, int16_t*)>("Vexa_Mgr_Process");
        mgrDeInit = lib->get<int32_t(VexaSetConfig*)>("Vexa_Mgr_DeInit");
        setParams = lib->get<int32_t(int32_t)>("Vexa_Mgr_SetParams");
        ASSERT_TRUE(reg && mgrInit && mgrProcess && mgrDeInit && setParams);
        for (Recording& r : seen)
            r = Recording{};
        table = recordingTables(std::make_index_sequence<kTables>());
        config = speakerStereo();
        (void)mgrDeInit(&config); // a fresh manager record
    }
    void TearDown() override
    {
        if (mgrDeInit != nullptr)
            (void)mgrDeInit(&config);
    }

    static VexaSetConfig speakerStereo()
    {
        VexaSetConfig c{};
        c.frameLength = 1024;
        c.channels = 2;
        c.sampleRate = kRate;
        c.device = kSpeaker;
        c.layout = 1;
        c.content = 1;
        return c;
    }

    // 64 frames of the constant 7 in mode `mode`: the first 32 leave the carry of the block
    // before, the last 32 are the first block of this call as the plug-ins left it (the second
    // block waits in the carry). Returns those last 32 frames.
    std::vector<int16_t> runBlock(int32_t mode)
    {
        config.frameLength = 64;
        config.effectMode = static_cast<int16_t>(mode);
        const size_t ch = static_cast<size_t>(config.channels);
        std::vector<int16_t> pcm(64 * ch, 7);
        EXPECT_EQ(0, mgrProcess(&config, pcm.data(), nullptr)) << "mode " << mode;
        return {pcm.begin() + static_cast<std::ptrdiff_t>(32 * ch), pcm.end()};
    }

    int32_t (*reg)(int32_t, VexaApi_Func*, int32_t, int32_t) = nullptr;
    int32_t (*mgrInit)(VexaSetConfig*) = nullptr;
    int32_t (*mgrProcess)(VexaSetConfig*, int16_t*, int16_t*) = nullptr;
    int32_t (*mgrDeInit)(VexaSetConfig*) = nullptr;
    int32_t (*setParams)(int32_t) = nullptr;
    std::vector<VexaApi_Func*> table;
    VexaSetConfig config{};
};

// A mode goes to the last registered record that holds it, with the sub-effect index counted
// from the first record that holds it; a record with lastMode 0 holds its first mode alone;
// no record for the mode leaves the block to the bypass. Mode 1 must open the list, and eight
// plug-ins at most follow the bypass record (a refused registration takes no place in it).
TEST_F(ManagerLayerTest, ModesGoToTheLastMatchingRecordWithTheFirstOnesSubEffect)
{
    const int spare = kTables - 1; // registered only by calls that must be refused
    EXPECT_NE(1, reg(2, table[spare], 10, 0)) << "the list is opened by mode 1 only";
    ASSERT_EQ(1, reg(1, table[0], 0, 0));   // record 1: mode 1
    ASSERT_EQ(1, reg(2, table[1], 10, 0));  // record 2: 2..10
    ASSERT_EQ(1, reg(5, table[2], 0, 0));   // record 3: 5, inside record 2
    ASSERT_EQ(1, reg(8, table[3], 12, 0));  // record 4: 8..12, over the end of record 2
    ASSERT_EQ(1, reg(9, table[4], 0, 0));   // record 5: 9, inside records 2 and 4
    ASSERT_EQ(1, reg(14, table[5], 14, 0)); // record 6: a range of one mode
    EXPECT_NE(1, reg(1, table[spare], 0, 0)) << "a second plug-in for mode 1";
    EXPECT_NE(1, reg(0, table[spare], 3, 0)) << "mode 0 belongs to the bypass";
    EXPECT_NE(1, reg(-1, table[spare], 3, 0));
    EXPECT_NE(1, reg(17, table[spare], 16, 0)) << "a range ending before its start";
    ASSERT_EQ(1, reg(16, table[6], 18, 0)); // record 7
    ASSERT_EQ(1, reg(20, table[7], 0, 0));  // record 8, the ninth with the bypass
    EXPECT_NE(1, reg(21, table[spare], 0, 0)) << "a tenth record";
    EXPECT_NE(1, reg(22, table[spare], 23, 0));

    EXPECT_EQ(1, mgrInit(&config));
    for (int t = 0; t < kTables; t++) {
        const int expected = t < 8 ? 1 : 0;
        EXPECT_EQ(expected, seen[t].initParams) << "table " << t;
        EXPECT_EQ(expected, seen[t].init) << "table " << t;
    }

    struct Case {
        int32_t mode;
        int table; // -1: the bypass
        int32_t subEffect;
    } const cases[] = {
        {0, -1, 0},
        {1, 0, 1},
        {2, 1, 1}, // first mode of a range
        {4, 1, 3},
        {5, 2, 4},  // records 2 and 3: the block to 3, the sub-effect from 2
        {6, 1, 5},  // record 3 holds its single mode only
        {8, 3, 7},  // records 2 and 4
        {9, 4, 8},  // records 2, 4 and 5: the block to the last, the sub-effect from the first
        {10, 3, 9}, // last mode of record 2
        {11, 3, 4},
        {12, 3, 5}, // last mode of a range
        {13, -1, 0},
        {14, 5, 1},
        {15, -1, 0},
        {16, 6, 1},
        {18, 6, 3},
        {19, -1, 0},
        {20, 7, 1},
        {21, -1, 0},
        {-3, -1, 0},
    };
    int32_t previous = 0; // the mode of the last block that completed
    for (const Case& c : cases) {
        for (Recording& r : seen)
            r.subEffect = -1, r.modes.clear();
        const int32_t expected = c.table < 0 ? 7 : 7 + tagOf(c.table, c.subEffect);
        EXPECT_EQ(std::vector<int16_t>(64, static_cast<int16_t>(expected)), runBlock(c.mode))
            << "mode " << c.mode;
        for (int t = 0; t < kTables; t++) {
            if (t == c.table) {
                EXPECT_EQ(c.subEffect, seen[t].subEffect) << "mode " << c.mode;
                EXPECT_EQ(32, seen[t].frames) << "mode " << c.mode;
                // The call's two blocks: the first follows a block of the previous case.
                const std::vector<std::pair<int32_t, int32_t>> modes
                    = {{c.mode, previous}, {c.mode, c.mode}};
                EXPECT_EQ(modes, seen[t].modes) << "mode " << c.mode << ": blockMode, lastMode";
            } else {
                EXPECT_EQ(-1, seen[t].subEffect) << "mode " << c.mode << ": table " << t << " ran";
            }
        }
        // Sub-effect parameters go the same way; the bypass answers 0, as do modes 0 and below.
        EXPECT_EQ(c.table < 0 ? 0 : tagOf(c.table, c.subEffect), setParams(c.mode))
            << "mode " << c.mode;
        previous = c.mode;
    }

    EXPECT_EQ(1, mgrDeInit(&config));
    for (int t = 0; t < kTables; t++)
        EXPECT_EQ(t < 8 ? 1 : 0, seen[t].deInit) << "table " << t;

    // The release forgot the list: it must be opened by mode 1 again.
    EXPECT_NE(1, reg(2, table[spare], 10, 0));
    ASSERT_EQ(1, reg(1, table[0], 0, 0));
    ASSERT_EQ(1, mgrInit(&config));
    EXPECT_EQ(std::vector<int16_t>(64, 7), runBlock(2)) << "mode 2 has no plug-in";
    EXPECT_EQ(std::vector<int16_t>(64, static_cast<int16_t>(7 + tagOf(0, 1))), runBlock(1));
}

// A cascade record runs on every block after the selected plug-in, with the sub-effect of its
// own first mode, and sees the block's mode already completed (lastMode equal to blockMode);
// selected itself, it runs in the cascade only.
TEST_F(ManagerLayerTest, CascadeRecordRunsAfterTheSelectedOneWithItsFirstSubEffect)
{
    ASSERT_EQ(1, reg(1, table[0], 0, 0));
    ASSERT_EQ(1, reg(5, table[1], 7, 1));
    ASSERT_EQ(1, mgrInit(&config));
    struct Case {
        int32_t mode, expected;
    } const cases[] = {
        {1, 7 + tagOf(0, 1) + tagOf(1, 1)},
        {6, 7 + tagOf(1, 1)},
        {0, 7 + tagOf(1, 1)},
    };
    for (const Case& c : cases) {
        seen[1].modes.clear();
        EXPECT_EQ(std::vector<int16_t>(64, static_cast<int16_t>(c.expected)), runBlock(c.mode))
            << "mode " << c.mode;
        EXPECT_EQ(1, seen[1].subEffect) << "mode " << c.mode;
        const std::vector<std::pair<int32_t, int32_t>> modes = {{c.mode, c.mode}, {c.mode, c.mode}};
        EXPECT_EQ(modes, seen[1].modes) << "mode " << c.mode << ": blockMode, lastMode";
    }
}

// The manager checks the configuration before it asks any plug-in: both ends of every range
// and the rates of the list pass (36000 Hz among them), one past either end fails. A refused
// configuration never reaches the plug-in and its blocks leave unchanged behind the 32-frame
// delay; channel counts the block buffering cannot carry are refused with the buffer untouched.
TEST_F(ManagerLayerTest, ConfigurationRangesPassBothEndsAndRefuseOnePast)
{
    struct Case {
        const char* field;
        int32_t value;
        bool accepted;
    } const cases[] = {
        {"frameLength", 0, false},
        {"frameLength", 1, true},
        {"frameLength", 1024, true},
        {"channels", 0, false},
        {"channels", 1, true},
        {"channels", 2, true},
        {"channels", 3, false},
        {"layout", 0, false},
        {"layout", 1, true},
        {"layout", 2, true},
        {"layout", 3, false},
        {"content", 0, false},
        {"content", 1, true},
        {"content", 2, true},
        {"content", 3, false},
        {"device", 0, false},
        {"device", 1, true},
        {"device", 4, true},
        {"device", 5, false},
        {"sampleRate", 7999, false},
        {"sampleRate", 8000, true},
        {"sampleRate", 11025, true},
        {"sampleRate", 12000, true},
        {"sampleRate", 16000, true},
        {"sampleRate", 22050, true},
        {"sampleRate", 24000, true},
        {"sampleRate", 32000, true},
        {"sampleRate", 36000, true},
        {"sampleRate", 44100, true},
        {"sampleRate", 48000, true},
        {"sampleRate", 48001, false},
        {"sampleRate", 44101, false},
        {"sampleRate", 96000, false},
        {"sampleRate", 0, false},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.field) + " " + std::to_string(c.value);
        (void)mgrDeInit(&config);
        seen[0] = Recording{};
        config = speakerStereo();
        const std::string field = c.field;
        int32_t* slot = field == "frameLength" ? &config.frameLength
            : field == "channels"              ? &config.channels
            : field == "layout"                ? &config.layout
            : field == "content"               ? &config.content
            : field == "device"                ? &config.device
                                               : &config.sampleRate;
        *slot = c.value;
        ASSERT_EQ(1, reg(1, table[0], 0, 0)) << what;
        const bool carried = config.channels == 1 || config.channels == 2;
        EXPECT_EQ(carried ? 1 : 0, mgrInit(&config)) << what;
        EXPECT_EQ(c.accepted ? 1 : 0, seen[0].initParams) << what;
        EXPECT_EQ(c.accepted ? 1 : 0, seen[0].init) << what;
        if (carried) {
            const int32_t expected = c.accepted ? 7 + tagOf(0, 1) : 7;
            EXPECT_EQ(std::vector<int16_t>(32 * static_cast<size_t>(config.channels),
                          static_cast<int16_t>(expected)),
                runBlock(1))
                << what;
        } else {
            config.frameLength = 64;
            config.effectMode = 1;
            std::vector<int16_t> pcm(3 * 64, 7);
            EXPECT_NE(0, mgrProcess(&config, pcm.data(), nullptr)) << what;
            EXPECT_EQ(std::vector<int16_t>(3 * 64, 7), pcm) << what;
        }
    }
}

} // namespace
