// The audio source of a recording: 16-bit PCM captured through the platform's AudioRecord in a
// loop on the recorder engine's scheduler thread, each chunk handed to the engine with the
// time it was read; the first 900 ms of a capture are delivered as silence.
#ifndef PLAYER_RECORDER_TARSEL_AUDIO_INPUT_H
#define PLAYER_RECORDER_TARSEL_AUDIO_INPUT_H

#include "tarsel_future.h"
#include "tarsel_graph_types.h"
#include "tarsel_mio_control.h"
#include "tarsel_scheduler.h"

#include <atomic>
#include <cstdint>

class TarselAudioStatusEvent {
public:
    virtual void HandleAudioEvent(int event, void* data, int value) = 0;
    virtual ~TarselAudioStatusEvent() = default;
};

namespace android {

class TarselAudioInput : public ITarselMIOControl {
public:
    static constexpr int kStateReset = 0;
    static constexpr int kStateInitialised = 1;
    static constexpr int kStateCapturing = 2;
    static constexpr int kStatePaused = 4;
    static constexpr uint32_t kSilentMs = 900;

    TarselAudioInput() = default;
    ~TarselAudioInput() override = default;

    [[nodiscard]] int setAudioSource(unsigned long source);
    [[nodiscard]] int setAudioSamplingRate(long rate);
    [[nodiscard]] int setAudioNumChannels(long count);
    [[nodiscard]] int setEventHandle(TarselAudioStatusEvent* handler);
    int maxAmplitude() { return 0; }

    [[nodiscard]] int init(void* argument) override;
    // Arms a capture about to be queued for start: the stop flag is cleared here, on the
    // command thread, so a stop that comes before the loop begins still ends it.
    void requestCapture();
    // The queued start never came to run (the request could not be queued).
    void captureNotQueued() { start_pending_ = false; }
    [[nodiscard]] int start(void* argument) override; // the capture loop (armed by requestCapture)
    [[nodiscard]] int pause(void* argument) override;
    [[nodiscard]] int flush(void* argument) override;
    [[nodiscard]] int reset(void* argument) override;
    [[nodiscard]] int stop(void* argument) override;

    int state() const { return state_.load(); }
    // True from requestCapture until the capture loop has left (after stop it ends with its
    // current read, or at once when the loop had not begun); the source must outlive it.
    bool inCaptureLoop() const { return start_pending_.load() || in_loop_.load(); }
    int frameCount() const { return frame_count_; }
    int readSize() const { return read_size_; }
    unsigned long audioSource() const { return source_; }

private:
    void computeFrameCount();

    std::atomic<int> state_{kStateReset};
    std::atomic<uint32_t> stop_{1};
    std::atomic<bool> in_loop_{false};
    std::atomic<bool> start_pending_{false};
    int rate_ = 8000;
    int channels_ = 1;
    int bits_ = 16;
    int frame_count_ = 0;
    int read_size_ = 3200;
    uint32_t captured_ = 0;
    unsigned long source_ = 7;
    TarselAudioStatusEvent* handler_ = nullptr;
};

// Sets the source on the scheduler thread and gives the result to the engine's future.
class TarselAudioSetAudioSourceCmd : public TarselMethodRequest {
public:
    TarselAudioSetAudioSourceCmd(
        TarselAudioInput* input, const TarselFuture<TARSEL_ERRTYPE>& future, unsigned long source)
        : input_(input), future_(future), source_(source)
    { }
    int call() override;
    int isCancelled() override { return 0; }

private:
    TarselAudioInput* input_;
    TarselFuture<TARSEL_ERRTYPE> future_;
    unsigned long source_;
};

// Runs the capture loop on the scheduler thread.
class TarselAudioStartCmd : public TarselMethodRequest {
public:
    explicit TarselAudioStartCmd(TarselAudioInput* input) : input_(input) { }
    int call() override;
    int isCancelled() override { return 0; }

private:
    TarselAudioInput* input_;
};

} // namespace android

#endif
