// The acoustics engine: a thread that captures the HAL's PCM in fixed blocks, runs them through
// the processing step and queues the result for the HAL's reads, while it keeps an eye on the
// audio the HAL writes. The module's device forwards every operation here.
#ifndef ZJX_ACOUSTICS_AUDIO_ENGINE_H
#define ZJX_ACOUSTICS_AUDIO_ENGINE_H

#include "ring_buffer.h"

#include <hardware/alsa_acoustics.h>
#include <utils/Thread.h>

#include <atomic>
#include <memory>

namespace android {

class AudioEngine : public Thread {
public:
    static constexpr size_t kRingSize = 40960; // each ring, and the written-data block
    static constexpr size_t kBlockSize = 2048; // one capture block, one output block

    explicit AudioEngine(acoustic_device_t* device);
    ~AudioEngine() override;

    [[nodiscard]] status_t readyToRun() override;
    void onFirstRef() override;

    // The HAL's current PCM; the engine only uses its `handle`.
    void setHandle(alsa_handle_t* handle);
    [[nodiscard]] status_t cleanup();
    // Takes processed capture, waiting until `bytes` (cut to the ring size) have been queued.
    [[nodiscard]] ssize_t read(void* buffer, size_t bytes);
    // Queues the HAL's audio for the engine to look at; dropped while there is no handle.
    [[nodiscard]] ssize_t write(const void* buffer, size_t bytes);
    // Recovers the PCM from `error` and drops everything queued in both rings.
    [[nodiscard]] status_t recover(int error);
    // Whether the capture loop is running (hides the base's thread state on purpose: this is
    // the loop's own flag).
    bool isRunning() const { return mRunning.load() != 0; }
    // The processing step on the output block; as built it changes nothing.
    [[nodiscard]] status_t process_data();

    // One pass of the capture loop: capture a block, look at the written audio, process and
    // queue the output block. The thread repeats it; a harness can drive it alone. Returns 0,
    // or a negative errno when the block cannot be captured (no PCM, or it cannot recover).
    [[nodiscard]] status_t captureBlock();
    acoustic_device_t* device() const { return mDevice; }
    // Bytes queued for the HAL's reads, and bytes of written audio queued.
    size_t captureQueued() { return mCaptureRing.available(); }
    size_t writeQueued() { return mWriteRing.available(); }
    // The last view of the written audio, zero beyond what the write ring held.
    const uint8_t* writtenData() const { return mWrittenData.get(); }

private:
    bool threadLoop() override;
    snd_pcm_t* pcm() const;

    acoustic_device_t* mDevice;
    std::atomic<alsa_handle_t*> mHandle;
    std::atomic<uint8_t> mRunning;
    RingBuffer mCaptureRing;
    RingBuffer mWriteRing;
    std::unique_ptr<uint8_t[]> mCaptureBlock;
    std::unique_ptr<uint8_t[]> mOutputBlock;
    std::unique_ptr<uint8_t[]> mWrittenData;
};

} // namespace android

#endif
