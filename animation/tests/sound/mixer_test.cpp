// The channel mixer on the test host's audio device: summed and saturated channels, rate,
// width and channel conversion, loops and their completion, channels that do not start, the
// device's buffer geometry and closing on silence, and the eighth-channel limit.
#include <cstring>
#include <vector>

#include "YLSoundMixerChannels.h"
#include "player_fixture.h"

namespace {

std::vector<uint8_t> stereo16(uint32_t frames, int16_t left, int16_t right)
{
    std::vector<uint8_t> out(frames * 4);
    for (uint32_t f = 0; f < frames; ++f) {
        std::memcpy(&out[4 * f], &left, 2);
        std::memcpy(&out[4 * f + 2], &right, 2);
    }
    return out;
}

int16_t sampleAt(const std::vector<uint8_t>& buffer, size_t index)
{
    int16_t s;
    std::memcpy(&s, &buffer[2 * index], 2);
    return s;
}

class MixerTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        mixer = YLSoundMixer2::create(player);
        ASSERT_NE(mixer, nullptr);
    }
    void TearDown() override
    {
        for (YLSoundChannel* c : mine)
            YLSoundChannel::release(c);
        YLSoundMixer2::destroy(mixer);
        PlayerTest::TearDown();
    }
    HNSoundSource& source(std::vector<uint8_t> bytes, HNWaveInfo format, int32_t type = kHNAudioPCM)
    {
        data.push_back(std::move(bytes));
        const uint32_t frameBytes = format.bytesPerSample * (format.stereo ? 2u : 1u);
        sources.push_back({static_cast<int32_t>(sources.size() + 1), type, format,
            data.back().data(), static_cast<uint32_t>(data.back().size()),
            static_cast<uint32_t>(data.back().size() / frameBytes), 0});
        return sources.back();
    }
    YLSoundChannel* channel(const HNSoundSource& s)
    {
        YLSoundChannel* c = YLSoundChannel::newInstance(&s, player);
        EXPECT_NE(c, nullptr);
        mine.push_back(c);
        return c;
    }
    uint32_t channelCount() const
    {
        uint32_t n = 0;
        for (const YLSoundChannel* c = mixer->channels; c != nullptr; c = c->next)
            ++n;
        return n;
    }

    YLSoundMixer2* mixer = nullptr;
    std::vector<std::vector<uint8_t>> data;
    std::vector<HNSoundSource> sources = std::vector<HNSoundSource>();
    std::vector<YLSoundChannel*> mine;

    MixerTest() { sources.reserve(16); }
};

TEST_F(MixerTest, ChannelsSumAndSaturate)
{
    const HNWaveInfo cd{44100, 2, 1};
    ASSERT_EQ(mixer->addStream(channel(source(stereo16(13000, 1000, 20000), cd))), 1);
    // The device opened with the first channel and took its four buffers at once.
    EXPECT_EQ(host.deviceOpens, 1);
    ASSERT_EQ(host.playedBuffers.size(), 4u);
    ASSERT_EQ(mixer->addStream(channel(source(stereo16(3000, -300, 15000), cd))), 1);
    EXPECT_EQ(host.playedBuffers.size(), 4u);
    // The first buffer ends: the next one holds both channels.
    mixer->playBufferFinish(1);
    mixer->pollSound();
    ASSERT_EQ(host.playedBuffers.size(), 5u);
    const auto& both = host.playedBuffers[4];
    ASSERT_EQ(both.size(), 10240u);
    for (size_t f = 0; f < 2560; ++f) {
        ASSERT_EQ(sampleAt(both, 2 * f), 700) << f;
        ASSERT_EQ(sampleAt(both, 2 * f + 1), 32767) << f;
    }
    // 13000 frames: the first channel's last 2760 frames are in the buffer after, ending 200
    // frames in; the second went on alone there.
    mixer->playBufferFinish(2);
    mixer->pollSound();
    const auto& next = host.playedBuffers.at(5);
    EXPECT_EQ(sampleAt(next, 2 * 199), 700);
    EXPECT_EQ(sampleAt(next, 2 * 200), -300);
    EXPECT_EQ(sampleAt(next, 2 * 439 + 1), 15000);
    EXPECT_EQ(sampleAt(next, 2 * 440), 0);
    mixer->purgeStreams();
    EXPECT_EQ(channelCount(), 0u);
}

TEST_F(MixerTest, HalfRateEightBitMonoIsDoubledWidenedAndSpread)
{
    std::vector<uint8_t> bytes(1280);
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<uint8_t>(128 + (k % 64) - 32);
    ASSERT_EQ(mixer->addStream(channel(source(bytes, {22050, 1, 0}))), 1);
    const auto& out = host.playedBuffers.at(0);
    for (size_t k = 0; k < 1280; ++k) {
        const int32_t before = k == 0 ? bytes[0] : bytes[k - 1];
        const auto between = static_cast<int16_t>(((before + bytes[k]) / 2 - 128) * 256);
        const auto at = static_cast<int16_t>((bytes[k] - 128) * 256);
        ASSERT_EQ(sampleAt(out, 4 * k), between) << k;
        ASSERT_EQ(sampleAt(out, 4 * k + 1), between) << k;
        ASSERT_EQ(sampleAt(out, 4 * k + 2), at) << k;
        ASSERT_EQ(sampleAt(out, 4 * k + 3), at) << k;
    }
}

// A quarter-rate ramp is doubled twice; both doublings start from the last frame of the
// previous buffer, so the second buffer goes on from the first without a dip.
TEST_F(MixerTest, QuarterRateDoublingsStartFromThePreviousBuffersLastFrame)
{
    std::vector<uint8_t> bytes(640 * 3 * 2);
    for (size_t k = 0; k < 640 * 3; ++k) {
        const auto v = static_cast<int16_t>(20 * k);
        std::memcpy(&bytes[2 * k], &v, 2);
    }
    ASSERT_EQ(mixer->addStream(channel(source(bytes, {11025, 2, 0}))), 1);
    const auto& out = host.playedBuffers.at(1);
    ASSERT_EQ(out.size(), 10240u);
    // Input 20 x (640 + j) after 20 x 639: the first doubling gives 12790 + 10 i, the second
    // 12785 + 5 m.
    for (size_t m = 0; m < 2560; ++m) {
        ASSERT_EQ(sampleAt(out, 2 * m), 12785 + 5 * static_cast<int32_t>(m)) << m;
        ASSERT_EQ(sampleAt(out, 2 * m + 1), 12785 + 5 * static_cast<int32_t>(m)) << m;
    }
}

TEST_F(MixerTest, LoopsPlayAgainAndCompleteOnce)
{
    static int completions;
    completions = 0;
    mixer->soundComplete = [](YLSoundChannel* c, void*) {
        ++completions;
        c->stopped = 1;
    };
    std::vector<uint8_t> bytes;
    for (int16_t v = 0; v < 1000; ++v) {
        const auto b = stereo16(1, v, static_cast<int16_t>(-v));
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    YLSoundChannel* c = channel(source(bytes, {44100, 2, 1}));
    c->loopCount = 3;
    ASSERT_EQ(mixer->addStream(c), 1);
    const auto& first = host.playedBuffers.at(0);
    EXPECT_EQ(sampleAt(first, 2 * 999), 999);
    EXPECT_EQ(sampleAt(first, 2 * 1000), 0);
    EXPECT_EQ(sampleAt(first, 2 * 2001 + 1), -1);
    const auto& second = host.playedBuffers.at(1);
    EXPECT_EQ(sampleAt(second, 2 * 439), 999); // the third pass ends 440 frames in
    EXPECT_EQ(sampleAt(second, 2 * 440), 0);
    EXPECT_EQ(completions, 1);
    // The device reports each buffer done: the channel is credited what it wrote.
    mixer->playBufferFinish(5);
    mixer->playBufferFinish(6);
    EXPECT_EQ(c->playedFrames, 3000u);
    EXPECT_EQ(c->lastFinishTime, 6u);
}

TEST_F(MixerTest, ChannelsThatDoNotStart)
{
    const HNWaveInfo cd{44100, 2, 1};
    HNSoundSource& s = source(stereo16(100, 5, 5), cd);
    YLSoundChannel* late = channel(s);
    late->inPoint = 100; // at the end
    EXPECT_EQ(mixer->addStream(late), 0);
    EXPECT_EQ(host.deviceOpens, 0);

    YLSoundChannel* once = channel(s);
    once->syncFlags = kHNSyncNoMultiple;
    ASSERT_EQ(mixer->addStream(once), 1);
    YLSoundChannel* again = channel(s);
    again->syncFlags = kHNSyncNoMultiple;
    EXPECT_EQ(mixer->addStream(again), 1);
    EXPECT_EQ(channelCount(), 1u);

    YLSoundChannel* stop = channel(s);
    stop->syncFlags = kHNSyncStop;
    EXPECT_EQ(mixer->addStream(stop), 1);
    EXPECT_EQ(channelCount(), 0u);
    EXPECT_EQ(host.soundsStopped, (std::vector<std::pair<int32_t, int32_t>>{{s.id, kHNAudioPCM}}));
}

TEST_F(MixerTest, DeviceGeometryAndClosingOnSilence)
{
    HNSoundDeviceInfo info{{22050, 2, 0}, 40, 2048};
    mixer->setupDeviceInfo(&info);
    EXPECT_EQ(mixer->device.bufferCount, 32);
    EXPECT_EQ(mixer->frames44, 2048u);
    EXPECT_EQ(mixer->framesDevice, 1024u);
    mixer->setupDeviceInfo(nullptr);
    ASSERT_EQ(mixer->addStream(channel(source(stereo16(10, 1, 1), {44100, 2, 1}))), 1);
    ASSERT_EQ(host.playedBuffers.size(), 4u);
    // Buffers end and are made again without any channel: after more than four in a row the
    // device closes.
    for (int i = 0; i < 5; ++i) {
        mixer->playBufferFinish(static_cast<uint32_t>(i));
        mixer->pollSound();
        mixer->checkNoSound();
    }
    EXPECT_EQ(mixer->deviceOpen, 0);
    EXPECT_EQ(host.deviceCloses, 1);
}

TEST_F(MixerTest, OnlyEightChannelsAreHeard)
{
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(mixer->addStream(channel(source(stereo16(20000, 100, 100), {44100, 2, 1}))), 1);
    mixer->playBufferFinish(1);
    mixer->pollSound();
    EXPECT_EQ(sampleAt(host.playedBuffers.at(4), 0), 800);
    // The ninth advanced with the others though it was not heard.
    EXPECT_EQ(mine[8]->position, 2560u);
    EXPECT_EQ(mine[7]->position, 2560u);
}

} // namespace
