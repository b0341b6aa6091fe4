// Every effect number through the host API against the output recorded for it: the chains
// must keep their sound sample for sample whatever is done to their speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reference_util.h"
#include "vexa_mgr_api.h"

namespace {

struct HostCase {
    int effect;
    int device; // 1 speaker, 2 headphone
    int content;
    int channels;
    int rate;
};

std::string case_name(const HostCase& c)
{
    return "effect" + std::to_string(c.effect) + "_dev" + std::to_string(c.device) + "_content"
        + std::to_string(c.content) + "_ch" + std::to_string(c.channels) + "_"
        + std::to_string(c.rate);
}

std::vector<HostCase> host_cases()
{
    std::vector<HostCase> cases;
    for (int effect = 0; effect < 22; effect++)
        cases.push_back({effect, 1, 1, 2, 44100});
    // The effects that set themselves up by the output device.
    for (int effect : {1, 2, 16, 18, 20})
        cases.push_back({effect, 2, 1, 2, 44100});
    for (int effect : {1, 3, 5, 13, 16, 20})
        cases.push_back({effect, 1, 1, 2, 48000});
    for (int effect : {1, 5, 13, 16})
        cases.push_back({effect, 2, 1, 1, 44100});
    for (int rate : {32000, 22050, 8000})
        cases.push_back({1, 1, 1, 2, rate});
    // Acoustic compensation with the shorter filter lists of the lower rates.
    cases.push_back({16, 1, 1, 2, 32000});
    cases.push_back({16, 1, 1, 2, 22050});
    cases.push_back({16, 2, 1, 2, 8000});
    cases.push_back({1, 2, 2, 2, 44100});
    return cases;
}

class HostReference : public testing::TestWithParam<HostCase> { };

TEST_P(HostReference, OutputMatchesRecording)
{
    const HostCase c = GetParam();
    ASSERT_EQ(Vexa_Mgr_API_Init(c.device, c.content, c.channels, c.rate), 1);
    // The programme twice over: the surround effect fades in over its first few thousand
    // frames.
    const std::vector<int16_t> once = sfxtest::programme(c.channels, c.rate);
    std::vector<int16_t> pcm = once;
    pcm.insert(pcm.end(), once.begin(), once.end());
    const int frames = 2 * sfxtest::kProgrammeFrames;
    const auto& calls = sfxtest::call_lengths();
    size_t k = 0;
    for (int at = 0; at < frames;) {
        const int n = std::min(calls[k++ % calls.size()], frames - at);
        ASSERT_EQ(Vexa_Mgr_API_Processing(pcm.data() + at * c.channels, n, c.effect, c.device), 1);
        at += n;
    }
    EXPECT_EQ(Vexa_Mgr_API_DeInit(), 1);
    sfxtest::expect_reference("host_" + case_name(c), pcm);
}

INSTANTIATE_TEST_SUITE_P(Effects, HostReference, testing::ValuesIn(host_cases()),
    [](const testing::TestParamInfo<HostCase>& info) { return case_name(info.param); });

} // namespace
