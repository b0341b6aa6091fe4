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

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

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

} // namespace
