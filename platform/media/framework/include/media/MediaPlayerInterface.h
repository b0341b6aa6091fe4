// The media framework's side of a player plug-in: the audio sink a player writes PCM to, and a
// sink that writes what it is given to a file (what the simulated phone plays into).
#ifndef PLATFORM_MEDIA_MEDIA_MEDIAPLAYERINTERFACE_H
#define PLATFORM_MEDIA_MEDIA_MEDIAPLAYERINTERFACE_H

#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace android {

enum { AUDIO_FORMAT_PCM_16_BIT = 1 };

class MediaPlayerBase : public virtual RefBase {
public:
    class AudioSink : public virtual RefBase {
    public:
        using AudioCallback = void (*)(AudioSink* sink, void* buffer, size_t size, void* cookie);
        virtual bool ready() const = 0;
        virtual int open(uint32_t sampleRate, int channelCount, int format, int bufferCount,
            AudioCallback cb, void* cookie)
            = 0;
        virtual void start() = 0;
        virtual ssize_t write(const void* buffer, size_t size) = 0;
        virtual void stop() = 0;
        virtual void flush() = 0;
        virtual void pause() = 0;
        virtual void close() = 0;
    };
};

// An audio sink that appends every written byte to a file and keeps a log of the calls it
// received ("open 44100 2 1 4", "start", "write 4096", "stop", ...).
class FileAudioSink : public MediaPlayerBase::AudioSink {
public:
    explicit FileAudioSink(std::string path);
    ~FileAudioSink() override;

    bool ready() const override;
    int open(uint32_t sampleRate, int channelCount, int format, int bufferCount, AudioCallback cb,
        void* cookie) override;
    void start() override;
    ssize_t write(const void* buffer, size_t size) override;
    void stop() override;
    void flush() override;
    void pause() override;
    void close() override;

    std::vector<std::string> calls() const;
    uint32_t sampleRate() const;
    int channelCount() const;
    uint64_t bytesWritten() const;
    // Makes open or write fail from now on.
    void failOpen(bool fail);
    void failWrite(bool fail);

private:
    void note(std::string call);

    std::string path_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    uint32_t rate_ = 0;
    int channels_ = 0;
    uint64_t written_ = 0;
    bool fail_open_ = false;
    bool fail_write_ = false;
    std::vector<std::string> calls_;
};

} // namespace android

#endif
