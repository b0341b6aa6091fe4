// Plays decoded PCM through the framework's audio sink: opens it for the stream's rate and channel
// count, starts it on the first buffer and narrows 8- and 24-bit samples to 16 bits.
#include "tarsel_audio_render.h"

#include <android/log.h>

#include <cstdint>
#include <new>
#include <vector>

// PCM buffers go through Render, which opens and starts the sink if needed, brings the samples to
// 16 bits and writes them. m_bStarted tells whether the sink is running, and Start, Stop, Pause,
// SetAudioFormat and Render keep it in step. A sink must be set first; without one these calls
// return 1. Negative results come from opening, converting or writing.
#define AR_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselAudioRender", __VA_ARGS__)

namespace android {

namespace {

// SetAudioFormat refuses rates above this and leaves the current format as it was.
constexpr int kMaxSampleRate = 88200;
constexpr int kSinkBuffers = 4;

} // namespace

TarselAudioRender::~TarselAudioRender()
{
    if (m_pSink != nullptr) {
        m_pSink->stop();
        m_pSink->close();
        m_pSink.clear();
    }
}

int TarselAudioRender::SetAudioSink(const sp<MediaPlayerBase::AudioSink>& sink)
{
    // Only stored; the sink is opened later by SetAudioFormat, Start or Render.
    m_pSink = sink;
    return 0;
}

int TarselAudioRender::openSink()
{
    // The format is 16-bit whatever the stream's depth, since Render converts first. With no
    // callback given, data reaches the sink through write. Callers check m_pSink beforehand.
    if (m_pSink->open(static_cast<uint32_t>(m_nSampleRate), m_nChannels, AUDIO_FORMAT_PCM_16_BIT,
            kSinkBuffers, nullptr, nullptr)
        != 0) {
        AR_LOG("[Render : FATAL] Cannot get audiotrack");
        return -1;
    }
    return 0;
}

int TarselAudioRender::SetAudioFormat(int sampleRate, int channels, int bits)
{
    if (sampleRate > kMaxSampleRate) {
        AR_LOG("nSampleRate %d is Bigger than Resampling Rate(88200)", sampleRate);
        return 1;
    }
    // Kept before the early return because a change of depth alone affects only Render's
    // conversion and needs no reopening.
    m_nSampleBits = bits;
    if (sampleRate == m_nSampleRate && channels == m_nChannels) {
        return 0; // the sink, when one comes, is opened for this rate and channel count
    }
    if (m_pSink == nullptr) {
        AR_LOG("PTR is NULL");
        return 1;
    }
    m_nSampleRate = sampleRate;
    m_nChannels = channels;
    // A running sink is stopped before it is closed. It is reopened below but not started; the
    // next Start or Render does that.
    if (m_bStarted != 0) {
        m_pSink->stop();
        m_bStarted = 0;
    }
    if (m_pSink->ready()) {
        m_pSink->close();
    }
    return openSink();
}

int TarselAudioRender::Start()
{
    if (m_pSink == nullptr) {
        AR_LOG("PTR is NULL");
        return 1;
    }
    if (m_bStarted != 0) {
        return 0;
    }
    // A sink left closed, for example by a failed openSink in SetAudioFormat, gets another try
    // here.
    if (!m_pSink->ready() && openSink() != 0) {
        return -1;
    }
    m_pSink->start();
    m_bStarted = 1;
    return 0;
}

int TarselAudioRender::Stop()
{
    if (m_pSink == nullptr) {
        AR_LOG("PTR is NULL");
        return 1;
    }
    if (m_bStarted != 0) {
        m_pSink->stop();
        m_bStarted = 0;
    }
    return 0;
}

int TarselAudioRender::Pause()
{
    if (m_pSink == nullptr) {
        AR_LOG("PTR is NULL");
        return 1;
    }
    if (m_bStarted != 0) {
        m_pSink->pause();
        // Cleared so that the next Start or Render starts the sink again; a Render after Pause
        // therefore resumes playback.
        m_bStarted = 0;
    }
    return 0;
}

int TarselAudioRender::Flush()
{
    if (m_pSink == nullptr) {
        AR_LOG("PTR is NULL");
        return 1;
    }
    m_pSink->flush();
    return 0;
}

int TarselAudioRender::Render(unsigned char* data, int size)
{
    if (m_pSink == nullptr) {
        AR_LOG("PTR is NULL");
        return 1;
    }
    if (m_bStarted == 0) {
        if (!m_pSink->ready() && openSink() != 0) {
            return -1;
        }
        m_pSink->start();
        m_bStarted = 1;
    }
    // A zero or negative size becomes 0 bytes instead of a huge unsigned count.
    const size_t bytes = size > 0 ? static_cast<size_t>(size) : 0;
    ssize_t written = 0;
    if (m_nSampleBits == 16) {
        written = m_pSink->write(data, bytes);
    } else if (m_nSampleBits == 8) {
        std::vector<uint8_t> wide;
        try {
            wide.assign(2 * bytes, 0);
        } catch (const std::bad_alloc&) {
            AR_LOG("m_nSampleBits %d , convert Error ", m_nSampleBits);
            return -3;
        }
        for (size_t i = 0; i < bytes; ++i) {
            // Unsigned 8-bit around 128 to signed 16-bit: (b - 128) * 256, little-endian.
            wide[2 * i] = 0;
            // Flipping the top bit subtracts 128: 0x80 gives 0, 0xFF gives 0x7F00 or 32512, and
            // 0x00 gives 0x8000 or -32768.
            wide[2 * i + 1] = static_cast<uint8_t>(data[i] ^ 0x80u);
        }
        written = m_pSink->write(wide.data(), wide.size());
    } else if (m_nSampleBits == 24) {
        // A trailing part of a sample is dropped: 8 bytes hold 2 samples, and 4 bytes are written.
        const size_t count = bytes / 3;
        for (size_t i = 0; i < count; ++i) {
            // Keep the two upper bytes of each little-endian 24-bit sample.
            const uint8_t lo = data[3 * i + 1];
            const uint8_t hi = data[3 * i + 2];
            // Narrowing in place works front to back because sample i is written at 2i and 2i + 1,
            // while the next one is read from 3i + 4 on. The caller's data is changed afterwards.
            data[2 * i] = lo;
            data[2 * i + 1] = hi;
        }
        written = m_pSink->write(data, 2 * count);
    } else {
        AR_LOG("m_nSampleBits %d , Error ", m_nSampleBits);
        return -5;
    }
    if (written < 0) {
        AR_LOG("[Render] Cannot write to audiotrack");
        return -1;
    }
    return 0;
}

} // namespace android
