// The engine on ALSA's null capture PCM: one capture pass queues the output block and takes a
// fresh look at the written audio, recover goes to ALSA and empties both rings, and writes are
// dropped while there is no PCM handle.
#include "audio_engine.h"
#include "null_pcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

using android::alsa_handle_t;
using android::AudioEngine;
using android::sp;

namespace {

bool allEqual(const uint8_t* begin, const uint8_t* end, uint8_t value)
{
    return std::all_of(begin, end, [value](uint8_t b) { return b == value; });
}

class AudioEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        handle.format = SND_PCM_FORMAT_S16_LE;
        handle.channels = 1;
        handle.sampleRate = 8000;
        ASSERT_EQ(null_pcm_open_capture(&handle.handle, handle.format, 1, 8000), 0);
    }
    void TearDown() override
    {
        if (handle.handle)
            snd_pcm_close(handle.handle);
    }

    alsa_handle_t handle{};
    sp<AudioEngine> engine = new AudioEngine(nullptr);
};

TEST_F(AudioEngineTest, WritesAreDroppedUntilAHandleArrives)
{
    std::vector<uint8_t> audio(100, 0x11);
    EXPECT_EQ(engine->write(audio.data(), audio.size()), 100);
    EXPECT_EQ(engine->writeQueued(), 0u);

    engine->setHandle(&handle);
    EXPECT_EQ(engine->write(audio.data(), audio.size()), 100);
    EXPECT_EQ(engine->writeQueued(), 100u);
}

// Each pass queues one zero output block for the HAL, and the written-data block shows exactly
// what the write ring holds, zero beyond it, even after it held more.
TEST_F(AudioEngineTest, CapturePassQueuesOutputAndPeeksAtWrittenAudio)
{
    engine->setHandle(&handle);
    std::vector<uint8_t> played(3000, 0xAB);
    EXPECT_EQ(static_cast<ssize_t>(played.size()), engine->write(played.data(), played.size()));

    ASSERT_EQ(engine->captureBlock(), 0);
    EXPECT_EQ(engine->captureQueued(), AudioEngine::kBlockSize);
    EXPECT_EQ(engine->writeQueued(), 3000u) << "the engine looks without taking";
    const uint8_t* seen = engine->writtenData();
    EXPECT_TRUE(allEqual(seen, seen + 3000, 0xAB));
    EXPECT_TRUE(allEqual(seen + 3000, seen + AudioEngine::kRingSize, 0));

    std::vector<uint8_t> captured(AudioEngine::kBlockSize, 0xFF);
    EXPECT_EQ(engine->read(captured.data(), captured.size()), 2048);
    EXPECT_TRUE(allEqual(captured.data(), captured.data() + captured.size(), 0));

    ASSERT_EQ(engine->captureBlock(), 0);
    EXPECT_EQ(engine->recover(-EPIPE), 0);
    EXPECT_EQ(engine->captureQueued(), 0u);
    EXPECT_EQ(engine->writeQueued(), 0u);

    std::vector<uint8_t> later(1000, 0xCD);
    EXPECT_EQ(static_cast<ssize_t>(later.size()), engine->write(later.data(), later.size()));
    ASSERT_EQ(engine->captureBlock(), 0);
    EXPECT_TRUE(allEqual(seen, seen + 1000, 0xCD));
    EXPECT_TRUE(allEqual(seen + 1000, seen + AudioEngine::kRingSize, 0))
        << "bytes from the earlier, longer view must not linger";
}

TEST_F(AudioEngineTest, RecoverGoesToAlsaOnlyWithAHandle)
{
    EXPECT_EQ(engine->recover(-EINVAL), 0) << "no handle: nothing to recover";

    engine->setHandle(&handle);
    EXPECT_EQ(engine->recover(-EINVAL), -EINVAL) << "ALSA cannot recover from this one";
    EXPECT_EQ(engine->recover(-EPIPE), 0) << "an overrun is recovered by preparing the PCM";
    EXPECT_EQ(snd_pcm_state(handle.handle), SND_PCM_STATE_PREPARED);
}

// Without a PCM the capture loop has nothing to read from: it ends instead of spinning.
TEST_F(AudioEngineTest, LoopWithoutAHandleEndsByItself)
{
    EXPECT_EQ(engine->captureBlock(), -ENODEV);
    ASSERT_EQ(engine->run("AcousticsTest"), android::OK);
    EXPECT_EQ(engine->join(), android::OK);
    EXPECT_FALSE(engine->isRunning());
}

} // namespace
