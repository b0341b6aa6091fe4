// The media framework's recorder interface: the calls a recording engine answers, in the
// framework's order, and the client interface the framework listens on.
#ifndef PLATFORM_MEDIA_MEDIA_MEDIARECORDERBASE_H
#define PLATFORM_MEDIA_MEDIA_MEDIARECORDERBASE_H

#include <camera/Camera.h>
#include <surface/ISurface.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Vector.h>

#include <cstdint>

#ifndef ZJX_MEDIA_VISIBLE
// The guard lets several media headers carry this same definition in one translation unit. Default
// visibility keeps the marked classes exported even where a library is built with hidden symbols.
#define ZJX_MEDIA_VISIBLE __attribute__((visibility("default")))
#endif

namespace android {

// The framework's recorder client (its notification path).
class ZJX_MEDIA_VISIBLE IMediaRecorderClient : public virtual RefBase {
public:
    // Implementations are reference counted through RefBase, and an engine receives one as a
    // strong pointer in setListener.
    virtual void notify(int msg, int ext1, int ext2) = 0;
};

// Unlike the client above, this class has no reference count, so whoever owns an engine deletes
// it, through the virtual destructor when it holds a base pointer. Virtual functions take their
// vtable slots in declaration order: adding, moving or removing one breaks callers and engines
// built against the earlier layout.
class ZJX_MEDIA_VISIBLE MediaRecorderBase {
public:
    MediaRecorderBase() = default;
    virtual ~MediaRecorderBase() = default;
    virtual status_t init() = 0;
    virtual status_t setAudioSource(int as) = 0;
    virtual status_t setVideoSource(int vs) = 0;
    virtual status_t setOutputFormat(int of) = 0;
    virtual status_t setAudioEncoder(int ae) = 0;
    virtual status_t setVideoEncoder(int ve) = 0;
    virtual status_t setVideoSize(int width, int height) = 0;
    virtual status_t setVideoFrameRate(int frames_per_second) = 0;
    virtual status_t setCamera(const sp<ICamera>& camera) = 0;
    virtual status_t setPreviewSurface(const sp<ISurface>& surface) = 0;
    virtual status_t setOutputFile(const char* path) = 0;
    // An engine has to override both overloads, since overriding one alone hides the other by name
    // and leaves the class abstract.
    virtual status_t setOutputFile(int fd, int64_t offset, int64_t length) = 0;
    virtual status_t setParameters(const String8& params) = 0;
    virtual status_t setListener(const sp<IMediaRecorderClient>& listener) = 0;
    virtual status_t prepare() = 0;
    virtual status_t start() = 0;
    virtual status_t stop() = 0;
    virtual status_t close() = 0;
    virtual status_t reset() = 0;
    virtual status_t getMaxAmplitude(int* max) = 0;
    virtual status_t dump(int fd, const Vector<String16>& args) const = 0;

private:
    MediaRecorderBase(const MediaRecorderBase&) = delete;
    MediaRecorderBase& operator=(const MediaRecorderBase&) = delete;
};

} // namespace android

#endif
