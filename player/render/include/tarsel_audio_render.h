// Plays decoded PCM through the framework's audio sink: opens it for the stream's rate and
// channel count, starts it on the first buffer and narrows 8- and 24-bit samples to 16 bits.
#ifndef PLAYER_RENDER_TARSEL_AUDIO_RENDER_H
#define PLAYER_RENDER_TARSEL_AUDIO_RENDER_H

#include <media/MediaPlayerInterface.h>

namespace android {

class TarselAudioRender {
public:
    TarselAudioRender() = default;
    ~TarselAudioRender();
    TarselAudioRender(const TarselAudioRender&) = delete;
    TarselAudioRender& operator=(const TarselAudioRender&) = delete;

    [[nodiscard]] int SetAudioSink(const sp<MediaPlayerBase::AudioSink>& sink);
    [[nodiscard]] int SetAudioFormat(int sampleRate, int channels, int bits);
    [[nodiscard]] int Start();
    [[nodiscard]] int Stop();
    [[nodiscard]] int Pause();
    [[nodiscard]] int Flush();
    // Writes size bytes of PCM; 24-bit samples are narrowed in place in data.
    [[nodiscard]] int Render(unsigned char* data, int size);

private:
    [[nodiscard]] int openSink();

    sp<MediaPlayerBase::AudioSink> m_pSink;
    int m_nSampleRate = 44100;
    int m_nChannels = 2;
    int m_nSampleBits = 16;
    int m_bStarted = 0;
};

} // namespace android

#endif
