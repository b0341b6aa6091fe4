// The surround and equaliser engine with its modules switched on in the plug-in's chains and
// all together, at input rates the engine runs directly, converts up and converts down,
// against the output recorded for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_rig.h"
#include "reference_util.h"

namespace {

// One row becomes one test, and its name serves twice: as the suffix of the test's name and,
// behind "engine_", as the key of the recording. Names therefore have to be unique and hold only
// letters, digits and underscores.
struct EngineCase {
    const char* name;
    int32_t rate_index; // 0 48 kHz, 1 44.1 kHz, 4 22.05 kHz, 8 8 kHz
    int32_t channels;
    std::vector<std::vector<int32_t>> settings; // feature, parameter, value
};

// Indexed by the same number that the rig passes to the engine as its rate, so the programme is
// generated at the rate the engine is told.
const int32_t kRateHz[9] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

std::vector<EngineCase> engine_cases()
{
    const std::vector<std::vector<int32_t>> music
        = {{6, 0, 1}, {7, 0, 1}, {10, 0, 1}, {7, 1, 7}, {6, 1, 5}, {10, 1, 1}};
    // Appends to a copy of the music settings. Triples are applied in order, so a later one
    // replaces an earlier one: "everything" first sets parameter 1 of feature 6 to 5, then to 23.
    auto with = [&](std::vector<std::vector<int32_t>> more) {
        auto all = music;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const auto headphone = with({{3, 0, 1}, {3, 1, 4}});
    const auto movie = with({{8, 0, 1}, {9, 0, 1}});
    const auto everything = with({{1, 0, 1}, {2, 0, 1}, {2, 2, 2}, {3, 0, 1}, {3, 1, 6}, {4, 0, 1},
        {4, 1, 6}, {4, 2, 2}, {5, 0, 1}, {5, 1, 200}, {6, 1, 23}, {6, 2, 6}, {6, 3, 6}, {7, 2, 12},
        {7, 5, -12}, {10, 1, 6}, {11, 0, 1}, {11, 1, 128}});
    return {
        {"music_44100", 1, 2, music},
        {"music_48000", 0, 2, music},
        {"headphone_44100", 1, 2, headphone},
        {"movie_44100", 1, 2, movie},
        {"movie_22050", 4, 2, movie},
        {"everything_44100", 1, 2, everything},
        {"everything_8000", 8, 2, everything},
        {"everything_mono_44100", 1, 1, everything},
    };
}

class EngineReference : public testing::TestWithParam<EngineCase> { };

TEST_P(EngineReference, OutputMatchesRecording)
{
    const EngineCase& c = GetParam();
    EngineRig rig(c.rate_index, c.channels);
    for (const auto& s : c.settings)
        rig.set(s[0], s[1], s[2]);
    const auto in = sfxtest::programme(c.channels, kRateHz[c.rate_index]);
    std::vector<int16_t> out;
    // Both passes use the same engine, so the second starts from the state the first left behind.
    // Swapping the call sizes would change the recorded stream.
    for (int call : {1024, 96}) {
        const auto part = rig.run(in, c.channels, call);
        out.insert(out.end(), part.begin(), part.end());
    }
    sfxtest::expect_reference(std::string("engine_") + c.name, out);
}

INSTANTIATE_TEST_SUITE_P(Chains, EngineReference, testing::ValuesIn(engine_cases()),
    [](const testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

} // namespace
