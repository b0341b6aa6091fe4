// The media framework's side of a player plug-in: the audio sink a player writes PCM to, and a
// sink that writes what it is given to a file (what the simulated phone plays into).
#ifndef PLATFORM_MEDIA_MEDIA_MEDIAPLAYERINTERFACE_H
#define PLATFORM_MEDIA_MEDIA_MEDIAPLAYERINTERFACE_H

#include <binder/Parcel.h>
#include <surface/ISurface.h>
#include <utils/KeyedVector.h>
#include <utils/RefBase.h>
#include <utils/String8.h>
#include <utils/StrongPointer.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace android {

#ifndef ZJX_MEDIA_VISIBLE
#define ZJX_MEDIA_VISIBLE __attribute__((visibility("default")))
#endif

enum { AUDIO_FORMAT_PCM_16_BIT = 1 };

// Framework status codes a player answers with.
enum : int32_t {
    MEDIA_OK = 0,
    MEDIA_NO_MEMORY = -12,
    MEDIA_INVALID_OPERATION = -38,
    MEDIA_BAD_VALUE = -22,
    MEDIA_NAME_NOT_FOUND = -2,
    MEDIA_UNKNOWN_ERROR = static_cast<int32_t>(0x80000000u),
    MEDIA_BAD_TYPE = static_cast<int32_t>(0x80000001u),
};

using notify_callback_f = void (*)(void* cookie, int msg, int ext1, int ext2);

// The player interface the framework drives; the event sender calls the notify function
// the framework set, if any.
class ZJX_MEDIA_VISIBLE MediaPlayerBase : public virtual RefBase {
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

    MediaPlayerBase() = default;
    ~MediaPlayerBase() override = default;
    virtual int initCheck() = 0;
    virtual bool hardwareOutput() { return false; }
    virtual int setDataSource(const char* url, const KeyedVector<String8, String8>* headers) = 0;
    virtual int setDataSource(int fd, int64_t offset, int64_t length) = 0;
    virtual int setVideoSurface(const sp<ISurface>& surface) = 0;
    virtual int prepare() = 0;
    virtual int prepareAsync() = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int pause() = 0;
    virtual bool isPlaying() = 0;
    virtual int seekTo(int ms) = 0;
    virtual int getCurrentPosition(int* ms) = 0;
    virtual int getDuration(int* ms) = 0;
    virtual int reset() = 0;
    virtual int setLooping(int loop) = 0;
    virtual int playerType() { return 6; }
    virtual int suspend() { return MEDIA_INVALID_OPERATION; }
    virtual int resume() { return MEDIA_INVALID_OPERATION; }
    virtual int setSyncSettings() { return MEDIA_INVALID_OPERATION; }
    virtual int setHarlenAudioEffect(int) { return MEDIA_INVALID_OPERATION; }
    virtual void setNotifyCallback(void* cookie, notify_callback_f notify)
    {
        mCookie = cookie;
        mNotify = notify;
    }
    virtual int invoke(const Parcel& request, Parcel* reply) = 0;
    virtual int getMetadata(const void* ids, Parcel* records) = 0;
    virtual void sendEvent(int msg, int ext1 = 0, int ext2 = 0)
    {
        if (mNotify != nullptr) {
            mNotify(mCookie, msg, ext1, ext2);
        }
    }

protected:
    void* mCookie = nullptr;
    notify_callback_f mNotify = nullptr;
};

class ZJX_MEDIA_VISIBLE MediaPlayerInterface : public MediaPlayerBase {
public:
    ~MediaPlayerInterface() override = default;
    virtual void setAudioSink(const sp<AudioSink>& audioSink) { mAudioSink = audioSink; }

protected:
    sp<AudioSink> mAudioSink;
};

// Writes a player's metadata records onto a parcel: each boolean record as its key, the
// boolean type (3) and the value.
class ZJX_MEDIA_VISIBLE Metadata {
public:
    enum : int32_t {
        kPauseAvailable = 29,
        kSeekBackwardAvailable = 30,
        kSeekForwardAvailable = 31,
        kSeekAvailable = 32,
        kBooleanVal = 3,
    };
    explicit Metadata(Parcel* p) : mData(p) { }
    bool appendBool(int32_t key, bool value)
    {
        return mData->writeInt32(key) == 0 && mData->writeInt32(kBooleanVal) == 0
            && mData->writeInt32(value ? 1 : 0) == 0;
    }

private:
    Parcel* mData;
};

// An audio sink that appends every written byte to a file and keeps a log of the calls it
// received ("open 44100 2 1 4", "start", "write 4096", "stop", ...).
class ZJX_MEDIA_VISIBLE FileAudioSink : public MediaPlayerBase::AudioSink {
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
