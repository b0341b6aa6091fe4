// The installed libaudioeffectvexa.so (out/lib) as the audio framework runs it: loaded by path,
// initialised for a 44.1 kHz stereo stream and fed the framework's buffers through its host API.
// Tones made by sox go through the "classical" equaliser preset; the level of each is compared
// with the same tone through sox's biquad filters of that preset's design, worked out here by
// the audio cookbook's formulas (low shelf at 100 Hz +3 dB, peak at 1 kHz -1 dB, high shelf at
// 8 kHz +3 dB, each with Q 0.707) and rounded to the 16-bit Q14 coefficients a fixed-point
// filter holds (which take the 40 Hz gain from 2.92 to 2.53 dB). The bypass hands the tone back
// as sox made it, 32 frames later (the engine's block buffering).
#include "zjx/testing/installed_library.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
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

std::vector<int16_t> readPcm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); i++) {
        pcm[i] = static_cast<int16_t>(
            static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return pcm;
}

void writePcm(const std::string& path, const std::vector<int16_t>& pcm)
{
    std::string bytes;
    for (int16_t s : pcm) {
        bytes += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
        bytes += static_cast<char>(static_cast<uint16_t>(s) >> 8);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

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
        std::vector<int16_t> pcm = readPcm(tone);
        EXPECT_EQ(2u * kRate, pcm.size());
        EXPECT_EQ(1, init(kSpeaker, 2, 2, kRate));
        for (int32_t done = 0; done < kRate; done += 1024) {
            EXPECT_EQ(1,
                process(&pcm[2 * static_cast<size_t>(done)], std::min(1024, kRate - done), effect,
                    kSpeaker));
        }
        EXPECT_EQ(1, deinit());
        writePcm(out, pcm);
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

} // namespace
