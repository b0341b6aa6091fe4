// The capture loop and the controls of the recording's audio source.
#include "tarsel_audio_input.h"

#include <android/log.h>
#include <media/AudioRecord.h>
#include <utils/Timers.h>

#include <memory>
#include <new>
#include <vector>

#define AI_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselAudioInput", __VA_ARGS__)

namespace android {

namespace {

constexpr int kFormatPcm16 = 1;
constexpr uint32_t kChannelInMono = 0x10;
constexpr uint32_t kRecordFlags = 7;

} // namespace

void TarselAudioInput::computeFrameCount() { frame_count_ = read_size_ * 2 / channels_; }

int TarselAudioInput::setAudioSource(unsigned long source)
{
    source_ = source;
    return 0;
}

int TarselAudioInput::setAudioSamplingRate(long rate)
{
    rate_ = static_cast<int>(rate);
    read_size_ = rate > 22049 ? 4096 : 2048;
    computeFrameCount();
    return 0;
}

int TarselAudioInput::setAudioNumChannels(long count)
{
    channels_ = count > 0 ? static_cast<int>(count) : 1;
    computeFrameCount();
    return 0;
}

int TarselAudioInput::setEventHandle(TarselAudioStatusEvent* handler)
{
    handler_ = handler;
    return 0;
}

int TarselAudioInput::init(void*)
{
    computeFrameCount();
    state_ = kStateInitialised;
    captured_ = 0;
    return 0;
}

void TarselAudioInput::requestCapture()
{
    stop_ = 0;
    start_pending_ = true;
}

int TarselAudioInput::start(void*)
{
    in_loop_ = true;
    start_pending_ = false;
    struct LoopLeft {
        std::atomic<bool>& flag;
        ~LoopLeft() { flag = false; }
    } left{in_loop_};
    std::unique_ptr<AudioRecord> record(
        new (std::nothrow) AudioRecord(static_cast<int>(source_), static_cast<uint32_t>(rate_),
            kFormatPcm16, kChannelInMono, frame_count_, kRecordFlags, nullptr, nullptr, 0, 0));
    if (record == nullptr) {
        return 1;
    }
    int r = record->initCheck();
    if (r != 0) {
        AI_LOG("Failed to record->initCheck(). error %d\n", r);
        return 1;
    }
    r = record->start();
    if (r != 0) {
        AI_LOG("Failed to record->start(). error %d\n", r);
        return 1;
    }
    // The stop flag is not cleared here: a stop between the request and this point wins.
    state_ = kStateCapturing;
    std::vector<uint8_t> buffer(static_cast<size_t>(read_size_), 0);
    captured_ = 0;
    uint64_t taken = 0;
    const uint64_t per_second = static_cast<uint64_t>(rate_) * static_cast<uint64_t>(channels_)
        * static_cast<uint64_t>(bits_) / 8;
    while (stop_.load() == 0) {
        const ssize_t n = record->read(buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        if (state_.load() != kStateCapturing) {
            continue;
        }
        // The time the chunk begins, in 64 bits so that long captures never wrap, counted by the
        // loop itself: a stop during the read clears the source's count, and the chunk it
        // still delivers keeps its place in the capture.
        const uint64_t begins_ms = per_second != 0 ? taken * 1000 / per_second : 0;
        if (begins_ms <= kSilentMs) {
            std::fill(buffer.begin(), buffer.begin() + n, 0);
        }
        taken += static_cast<uint64_t>(n);
        captured_ += static_cast<uint32_t>(n);
        // A chunk read when stop came was captured all the same: it goes out, and the loop
        // ends after it.
        const nsecs_t now = systemTime(SYSTEM_TIME_MONOTONIC);
        TARSEL_DATA_BUFFERTYPE chunk{};
        chunk.pData = buffer.data();
        chunk.nSize = static_cast<uint32_t>(n);
        if (handler_ != nullptr) {
            handler_->HandleAudioEvent(
                0, &chunk, static_cast<int>(static_cast<uint32_t>(now / 1000000)));
        }
    }
    record->stop();
    return 0;
}

int TarselAudioInput::pause(void*)
{
    state_ = kStatePaused;
    return 0;
}

int TarselAudioInput::flush(void* argument) { return stop(argument); }

int TarselAudioInput::reset(void*)
{
    captured_ = 0;
    state_ = kStateReset;
    stop_ = 1;
    return 0;
}

int TarselAudioInput::stop(void*)
{
    captured_ = 0;
    stop_ = 1;
    return 0;
}

int TarselAudioSetAudioSourceCmd::call()
{
    const int r = input_->setAudioSource(source_);
    future_.set(static_cast<TARSEL_ERRTYPE>(r));
    return 0;
}

int TarselAudioStartCmd::call()
{
    (void)input_->start(nullptr);
    return 0;
}

} // namespace android
