// The 32-frame block buffering: whatever the call sizes, the plug-ins see only whole,
// aligned blocks of at most 1024 frames and the output is the processed input exactly 32
// frames later.
#include "vexa_block_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

VexaSetConfig config;
std::vector<int32_t> chunkSizes;
int32_t chunkFrames = 0;
int32_t channels = 2;

int32_t record_params(VexaSetConfig*, int32_t, int32_t frames)
{
    chunkFrames = frames;
    chunkSizes.push_back(frames);
    return 1;
}

// Negates every sample, so processed audio is told apart from audio that bypassed it.
int32_t negate(int16_t* buffer, int16_t*)
{
    for (int32_t i = 0; i < chunkFrames * channels; i++)
        buffer[i] = static_cast<int16_t>(-buffer[i]);
    return 1;
}

std::vector<int16_t> ramp(int frames, int ch)
{
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * ch);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = static_cast<int16_t>(1 + i % 30000);
    return pcm;
}

// Feeds the stream in calls of the given sizes (cycled) and returns what came out.
std::vector<int16_t> run(const std::vector<int16_t>& input, const std::vector<int>& calls)
{
    std::vector<int16_t> stream = input;
    const int total = static_cast<int>(input.size()) / channels;
    size_t c = 0;
    for (int done = 0; done < total; c++) {
        const int n = std::min(calls[c % calls.size()], total - done);
        EXPECT_EQ(0,
            vexa_32multPCM_process_buffer(&stream[done * channels], &stream[done * channels], n,
                record_params, negate, &config, nullptr));
        done += n;
    }
    return stream;
}

class BlockBufferTest : public ::testing::TestWithParam<std::tuple<int, std::vector<int>>> { };

TEST_P(BlockBufferTest, OutputIsProcessedInputDelayedBy32Frames)
{
    channels = std::get<0>(GetParam());
    ASSERT_EQ(1, vexa_32multPCM_buf_init(channels, channels));
    chunkSizes.clear();
    const int frames = 3000;
    const std::vector<int16_t> input = ramp(frames, channels);
    const std::vector<int16_t> out = run(input, std::get<1>(GetParam()));
    for (int i = 0; i < frames; i++)
        for (int ch = 0; ch < channels; ch++) {
            const int16_t expected
                = i < 32 ? 0 : static_cast<int16_t>(-input[(i - 32) * channels + ch]);
            ASSERT_EQ(expected, out[i * channels + ch]) << "frame " << i;
        }
    for (int32_t n : chunkSizes) {
        EXPECT_EQ(0, n % 32);
        EXPECT_LE(n, 1024);
    }
    // Every complete block was processed exactly once.
    EXPECT_EQ(frames / 32 * 32, std::accumulate(chunkSizes.begin(), chunkSizes.end(), 0));
}

INSTANTIATE_TEST_SUITE_P(CallSizes, BlockBufferTest,
    ::testing::Values(std::make_tuple(2, std::vector<int>{1, 31, 33, 1000}),
        std::make_tuple(1, std::vector<int>{1, 31, 33, 1000}),
        std::make_tuple(2, std::vector<int>{20}), // carried block + short rest
        std::make_tuple(2, std::vector<int>{1}), std::make_tuple(2, std::vector<int>{32}),
        std::make_tuple(2, std::vector<int>{2999}), // beyond 1024: split
        std::make_tuple(1, std::vector<int>{7, 64, 5, 97, 250, 3})));

TEST(BlockBuffer, ShortCallProcessesNothingAndReturnsSilenceAtStreamStart)
{
    channels = 2;
    ASSERT_EQ(1, vexa_32multPCM_buf_init(2, 2));
    chunkSizes.clear();
    std::vector<int16_t> pcm(2 * 10, 1234);
    ASSERT_EQ(0,
        vexa_32multPCM_process_buffer(
            pcm.data(), pcm.data(), 10, record_params, negate, &config, nullptr));
    EXPECT_TRUE(chunkSizes.empty());
    EXPECT_EQ(std::vector<int16_t>(20, 0), pcm);
}

TEST(BlockBuffer, MoreThanTwoChannelsIsRefusedAndLeavesTheBufferAlone)
{
    EXPECT_EQ(0, vexa_32multPCM_buf_init(3, 3));
    std::vector<int16_t> pcm(3 * 64, 77);
    EXPECT_EQ(-1,
        vexa_32multPCM_process_buffer(
            pcm.data(), pcm.data(), 64, record_params, negate, &config, nullptr));
    EXPECT_EQ(std::vector<int16_t>(3 * 64, 77), pcm);
}

} // namespace
