// The recording's audio source against the simulated microphone: how the platform record is
// opened, the silent first 900 ms, chunk sizes and times, pause, stop from another thread and
// a record that will not start.
#include "tarsel_audio_input.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

#include <media/AudioRecord.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace android;
using namespace std::chrono_literals;

namespace {

class Chunks : public TarselAudioStatusEvent {
public:
    void HandleAudioEvent(int event, void* data, int value) override
    {
        const auto* b = static_cast<const TARSEL_DATA_BUFFERTYPE*>(data);
        std::lock_guard<std::mutex> lock(m);
        events.push_back(event);
        chunks.emplace_back(b->pData, b->pData + b->nSize);
        times.push_back(static_cast<uint32_t>(value));
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m);
        return chunks.size();
    }
    std::mutex m;
    std::vector<int> events;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<uint32_t> times;
};

bool all_zero(const std::vector<uint8_t>& v)
{
    for (uint8_t b : v) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

class AudioInput : public ::testing::Test {
protected:
    void TearDown() override
    {
        AudioRecord::setCaptureFile("");
        AudioRecord::failStart(false);
    }
    // A capture file of n bytes of a pattern with no zero byte.
    std::string microphone(size_t n)
    {
        std::string data(n, '\0');
        for (size_t i = 0; i < n; ++i) {
            data[i] = static_cast<char>(1 + (i * 7) % 250);
        }
        const std::string path = dir_.write("mic.pcm", data);
        AudioRecord::setCaptureFile(path);
        return data;
    }
    zjx::testing::ScratchDir dir_;
};

// Defaults: 8000 Hz mono, frame count 6400, 3200-byte reads (200 ms); the chunks that begin
// at 0 to 800 ms are silence, the later ones what was captured; times never go back.
TEST_F(AudioInput, DefaultsAndTheSilentStart)
{
    const std::string captured = microphone(3200 * 7);
    Chunks chunks;
    TarselAudioInput input;
    (void)input.setEventHandle(&chunks);
    ASSERT_EQ(input.init(nullptr), 0);
    EXPECT_EQ(input.state(), TarselAudioInput::kStateInitialised);
    input.requestCapture();
    EXPECT_EQ(input.start(nullptr), 0); // ends at the end of the capture file
    const AudioRecord::Opened opened = AudioRecord::lastOpened();
    EXPECT_EQ(opened.inputSource, 7);
    EXPECT_EQ(opened.sampleRate, 8000u);
    EXPECT_EQ(opened.channels, 0x10u);
    EXPECT_EQ(opened.frameCount, 6400);
    ASSERT_EQ(chunks.chunks.size(), 7u);
    for (size_t i = 0; i < chunks.chunks.size(); ++i) {
        ASSERT_EQ(chunks.chunks[i].size(), 3200u);
        EXPECT_EQ(chunks.events[i], 0);
        if (i < 5) {
            EXPECT_TRUE(all_zero(chunks.chunks[i])) << "chunk at " << i * 200 << " ms";
        } else {
            EXPECT_EQ(std::string(chunks.chunks[i].begin(), chunks.chunks[i].end()),
                captured.substr(i * 3200, 3200));
        }
        if (i > 0) {
            EXPECT_GE(chunks.times[i], chunks.times[i - 1]);
        }
    }
}

TEST_F(AudioInput, ReadSizeAndFrameCountFollowRateAndChannels)
{
    struct Case {
        long rate;
        long channels;
        int read;
        int frames;
    };
    const Case cases[] = {{22050, 1, 4096, 8192}, {22049, 1, 2048, 4096}, {44100, 2, 4096, 4096}};
    for (const Case& c : cases) {
        TarselAudioInput input;
        (void)input.setAudioSamplingRate(c.rate);
        (void)input.setAudioNumChannels(c.channels);
        EXPECT_EQ(input.readSize(), c.read) << c.rate;
        EXPECT_EQ(input.frameCount(), c.frames) << c.rate;
    }
    // Two channels asked: the record still captures mono, and the silent window computed
    // from two channels covers the first 1800 ms of it.
    microphone(16000 * 3);
    Chunks chunks;
    TarselAudioInput input;
    (void)input.setAudioNumChannels(2);
    (void)input.setEventHandle(&chunks);
    ASSERT_EQ(input.init(nullptr), 0);
    input.requestCapture();
    EXPECT_EQ(input.start(nullptr), 0);
    EXPECT_EQ(AudioRecord::lastOpened().channels, 0x10u);
    EXPECT_EQ(AudioRecord::lastOpened().frameCount, 3200);
    ASSERT_EQ(chunks.chunks.size(), 15u);
    for (size_t i = 0; i < chunks.chunks.size(); ++i) {
        // Chunk i begins at i * 3200 * 1000 / 32000 = 100 i ms of the two-channel clock.
        EXPECT_EQ(all_zero(chunks.chunks[i]), i * 100 <= 900) << i;
    }
}

// A handler that pauses its source on the first chunk: the reads go on to the end of the
// capture and nothing more is delivered.
class PausingChunks : public Chunks {
public:
    void HandleAudioEvent(int event, void* data, int value) override
    {
        Chunks::HandleAudioEvent(event, data, value);
        (void)input->pause(nullptr);
    }
    TarselAudioInput* input = nullptr;
};

TEST_F(AudioInput, PausedReadsAreDropped)
{
    microphone(3200 * 10);
    PausingChunks chunks;
    TarselAudioInput input;
    chunks.input = &input;
    (void)input.setEventHandle(&chunks);
    ASSERT_EQ(input.init(nullptr), 0);
    input.requestCapture();
    EXPECT_EQ(input.start(nullptr), 0);
    EXPECT_EQ(chunks.count(), 1u);
    EXPECT_EQ(input.maxAmplitude(), 0);
}

// The silent microphone runs until stopped: a stop from the command thread ends the loop
// after the read under way, and the state stays until a reset.
TEST_F(AudioInput, StopFromAnotherThreadEndsTheCapture)
{
    Chunks chunks;
    TarselAudioInput input;
    (void)input.setEventHandle(&chunks);
    ASSERT_EQ(input.init(nullptr), 0);
    input.requestCapture();
    std::thread loop([&] { EXPECT_EQ(input.start(nullptr), 0); });
    ASSERT_TRUE(zjx::testing::wait_until([&] { return chunks.count() >= 2; }, 10s));
    (void)input.stop(nullptr);
    loop.join();
    const size_t delivered = chunks.count();
    EXPECT_EQ(input.state(), TarselAudioInput::kStateCapturing); // stop keeps the state
    EXPECT_EQ(chunks.count(), delivered);
    (void)input.reset(nullptr);
    EXPECT_EQ(input.state(), TarselAudioInput::kStateReset);
}

// Holds a scheduler thread until opened, so that what is queued behind it waits.
class GateRequest : public TarselMethodRequest {
public:
    int call() override
    {
        std::unique_lock<std::mutex> lock(m_);
        (void)cv_.wait_for(lock, 10s, [this] { return open_; });
        return 0;
    }
    int isCancelled() override { return 0; }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A start asked for and a stop right behind it, before the scheduler came to the queued
// capture loop: the stop wins, the loop ends at once, nothing is read or delivered, and the
// source counts as capturing until then (so it is not freed under the queued request).
TEST_F(AudioInput, StopBeforeTheQueuedCaptureBeginsEndsIt)
{
    Chunks chunks;
    TarselAudioInput input;
    (void)input.setEventHandle(&chunks);
    ASSERT_EQ(input.init(nullptr), 0);
    auto* scheduler = new TarselScheduler("TestScheduler_audio");
    auto* gate = new GateRequest();
    ASSERT_EQ(scheduler->enqueue(gate), 0);
    input.requestCapture();
    ASSERT_EQ(scheduler->enqueue(new TarselAudioStartCmd(&input)), 0);
    EXPECT_TRUE(input.inCaptureLoop());
    EXPECT_EQ(input.stop(nullptr), 0);
    EXPECT_TRUE(input.inCaptureLoop()); // still queued
    const uint64_t read_before = AudioRecord::soundReadUs();
    gate->open();
    const bool ended = zjx::testing::wait_until([&] { return !input.inCaptureLoop(); }, 10s);
    EXPECT_TRUE(ended) << "the capture loop ran on after the stop";
    if (!ended) {
        (void)input.stop(nullptr); // a loop already running ends after its read
        ASSERT_TRUE(zjx::testing::wait_until([&] { return !input.inCaptureLoop(); }, 10s));
    }
    ASSERT_EQ(scheduler->enqueue(new TarselExitScheduler()), 0);
    EXPECT_EQ(TarselThreadManager::getInstance()->waitTask(scheduler), 0);
    delete scheduler;
    EXPECT_EQ(chunks.count(), 0u);
    EXPECT_EQ(AudioRecord::soundReadUs(), read_before);
    EXPECT_EQ(AudioRecord::recordsCapturing(), 0);

    // The request armed once is spent: a later start asked for captures again.
    microphone(3200 * 6);
    input.requestCapture();
    EXPECT_EQ(input.start(nullptr), 0);
    EXPECT_EQ(chunks.count(), 6u);
    EXPECT_FALSE(input.inCaptureLoop());
}

TEST_F(AudioInput, ARecordThatWillNotStartDeliversNothing)
{
    AudioRecord::failStart(true);
    Chunks chunks;
    TarselAudioInput input;
    (void)input.setEventHandle(&chunks);
    ASSERT_EQ(input.init(nullptr), 0);
    EXPECT_EQ(input.start(nullptr), 1);
    EXPECT_EQ(chunks.count(), 0u);
    (void)input.setAudioSamplingRate(1000); // a rate the platform refuses
    AudioRecord::failStart(false);
    EXPECT_EQ(input.start(nullptr), 1);
}

// The source request runs on a scheduler thread and gives its result to the engine's future.
TEST_F(AudioInput, SourceRequestSetsTheSourceAndTheFuture)
{
    TarselAudioInput input;
    TarselFuture<TARSEL_ERRTYPE> future;
    TarselAudioSetAudioSourceCmd cmd(&input, future, 5);
    EXPECT_EQ(cmd.call(), 0);
    EXPECT_EQ(cmd.isCancelled(), 0);
    EXPECT_EQ(input.audioSource(), 5u);
    TARSEL_ERRTYPE result = -1;
    EXPECT_EQ(future.get(&result), 0);
    EXPECT_EQ(result, 0);
}

} // namespace
