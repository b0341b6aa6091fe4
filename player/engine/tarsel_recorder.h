// The media recorder front: the object the media framework creates for a recording. Every
// framework call but two becomes a command on the recorder's own scheduler thread, where the
// engine runs it; the caller waits at most 1000 ms for the answer.
#ifndef PLAYER_ENGINE_TARSEL_RECORDER_H
#define PLAYER_ENGINE_TARSEL_RECORDER_H

#include "tarsel_recorder_engine.h"
#include "tarsel_scheduler.h"

#include "zjx/base/export.h"

#include <media/MediaRecorderBase.h>

#include <functional>

namespace android {

class ZJX_EXPORT TarselRecorder : public MediaRecorderBase {
public:
    // How long a caller waits for its command's answer (engine time).
    static constexpr int kAnswerWaitMs = 1000;
    static constexpr status_t kNoMemory = -12;

    TarselRecorder();
    ~TarselRecorder() override;

    status_t init() override;
    status_t setAudioSource(int as) override;
    status_t setVideoSource(int vs) override;
    status_t setOutputFormat(int of) override;
    status_t setAudioEncoder(int ae) override;
    status_t setVideoEncoder(int ve) override;
    status_t setVideoSize(int width, int height) override;
    status_t setVideoFrameRate(int fps) override;
    status_t setCamera(const sp<ICamera>& camera) override;
    status_t setPreviewSurface(const sp<ISurface>& surface) override;
    status_t setOutputFile(const char* path) override;
    status_t setOutputFile(int fd, int64_t offset, int64_t length) override;
    status_t setParameters(const String8& params) override;
    status_t setListener(const sp<IMediaRecorderClient>& listener) override;
    status_t prepare() override;
    status_t start() override;
    status_t stop() override;
    status_t close() override;
    status_t reset() override;
    status_t getMaxAmplitude(int* max) override;
    status_t dump(int fd, const Vector<String16>& args) const override;

protected:
    // For tests: a front over an engine of the caller's (owned; null like a failed allocation).
    explicit TarselRecorder(TarselRecorderEngine* engine);

private:
    // Queues one engine operation and waits for its answer: the answer, the preset when the
    // wait ran out, or -12 without an engine or scheduler.
    status_t run(std::function<TARSEL_ERRTYPE(TarselRecorderEngine*)> operation, status_t preset);
    // Waits for a future until the answer limit; true when the value came.
    static bool waitAnswer(const TarselFuture<TARSEL_ERRTYPE>& future);
    void startScheduler();

    TarselRecorderEngine* engine_ = nullptr;
    TarselScheduler* scheduler_ = nullptr;
};

} // namespace android

#endif
