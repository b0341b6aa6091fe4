// The acoustics engine's capture loop and the operations the device forwards to it. Captured
// audio goes PCM -> capture block -> processing -> capture ring -> HAL read; the HAL's written
// audio goes HAL write -> write ring -> written-data block, peeked once per block.
#define LOG_TAG "AudioEngine"

#include "audio_engine.h"

#include <log/log.h>

#include <cerrno>
#include <cstring>

namespace android {

AudioEngine::AudioEngine(acoustic_device_t* device)
    : Thread(false),
      mDevice(device),
      mHandle(nullptr),
      mRunning(0),
      mCaptureRing(kRingSize),
      mWriteRing(kRingSize),
      mCaptureBlock(std::make_unique<uint8_t[]>(kBlockSize)),
      mOutputBlock(std::make_unique<uint8_t[]>(kBlockSize)),
      mWrittenData(std::make_unique<uint8_t[]>(kRingSize))
{ }

AudioEngine::~AudioEngine() = default;

status_t AudioEngine::readyToRun() { return 0; }

void AudioEngine::onFirstRef() { }

snd_pcm_t* AudioEngine::pcm() const
{
    alsa_handle_t* handle = mHandle.load();
    return handle ? handle->handle : nullptr;
}

void AudioEngine::setHandle(alsa_handle_t* handle) { mHandle.store(handle); }

status_t AudioEngine::cleanup() { return 0; }

ssize_t AudioEngine::read(void* buffer, size_t bytes)
{
    return static_cast<ssize_t>(mCaptureRing.read(buffer, bytes));
}

ssize_t AudioEngine::write(const void* buffer, size_t bytes)
{
    if (mHandle.load() == nullptr)
        return static_cast<ssize_t>(bytes);
    return static_cast<ssize_t>(mWriteRing.write(buffer, bytes));
}

status_t AudioEngine::recover(int error)
{
    status_t result = 0;
    if (snd_pcm_t* p = pcm())
        result = snd_pcm_recover(p, error, 0);
    mCaptureRing.reset();
    mWriteRing.reset();
    return result;
}

status_t AudioEngine::process_data()
{
    if (snd_pcm_t* p = pcm())
        (void)snd_pcm_bytes_to_frames(p, kBlockSize);
    return 0;
}

status_t AudioEngine::captureBlock()
{
    snd_pcm_t* p = pcm();
    if (p == nullptr)
        return -ENODEV;

    snd_pcm_sframes_t remaining = snd_pcm_bytes_to_frames(p, kBlockSize);
    uint8_t* at = mCaptureBlock.get();
    while (remaining > 0) {
        // Checked here too so that a PCM that keeps failing cannot hold the thread forever.
        if (exitPending())
            return 0;
        snd_pcm_sframes_t got = snd_pcm_readi(p, at, static_cast<snd_pcm_uframes_t>(remaining));
        if (got == -EAGAIN)
            continue;
        if (got < 0) {
            status_t recovered = recover(static_cast<int>(got));
            if (recovered < 0) {
                ALOGE("capture failed (%s) and the PCM did not recover (%s)",
                    snd_strerror(static_cast<int>(got)), snd_strerror(recovered));
                return recovered;
            }
            continue;
        }
        at += snd_pcm_frames_to_bytes(p, got);
        remaining -= got;
        if (remaining > 0)
            snd_pcm_prepare(p);
    }

    size_t peeked = mWriteRing.copy(mWrittenData.get(), kRingSize);
    memset(mWrittenData.get() + peeked, 0, kRingSize - peeked);

    const status_t processed = process_data();
    if (processed != 0)
        return processed;
    mCaptureRing.write(mOutputBlock.get(), kBlockSize);
    return 0;
}

bool AudioEngine::threadLoop()
{
    mRunning.store(1);
    while (!exitPending()) {
        status_t result = captureBlock();
        if (result < 0) {
            ALOGE(
                "capture loop stops: %s", result == -ENODEV ? "no PCM handle" : strerror(-result));
            break;
        }
    }
    mRunning.store(0);
    return false;
}

} // namespace android
