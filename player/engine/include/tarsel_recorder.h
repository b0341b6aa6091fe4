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

    [[nodiscard]] status_t init() override;
    [[nodiscard]] status_t setAudioSource(int as) override;
    [[nodiscard]] status_t setVideoSource(int vs) override;
    [[nodiscard]] status_t setOutputFormat(int of) override;
    [[nodiscard]] status_t setAudioEncoder(int ae) override;
    [[nodiscard]] status_t setVideoEncoder(int ve) override;
    [[nodiscard]] status_t setVideoSize(int width, int height) override;
    [[nodiscard]] status_t setVideoFrameRate(int fps) override;
    [[nodiscard]] status_t setCamera(const sp<ICamera>& camera) override;
    [[nodiscard]] status_t setPreviewSurface(const sp<ISurface>& surface) override;
    [[nodiscard]] status_t setOutputFile(const char* path) override;
    [[nodiscard]] status_t setOutputFile(int fd, int64_t offset, int64_t length) override;
    [[nodiscard]] status_t setParameters(const String8& params) override;
    [[nodiscard]] status_t setListener(const sp<IMediaRecorderClient>& listener) override;
    [[nodiscard]] status_t prepare() override;
    [[nodiscard]] status_t start() override;
    [[nodiscard]] status_t stop() override;
    [[nodiscard]] status_t close() override;
    [[nodiscard]] status_t reset() override;
    [[nodiscard]] status_t getMaxAmplitude(int* max) override;
    [[nodiscard]] status_t dump(int fd, const Vector<String16>& args) const override;

protected:
    // For tests: a front over an engine of the caller's (owned; null like a failed allocation).
    explicit TarselRecorder(TarselRecorderEngine* engine);

private:
    // Queues one engine operation and waits for its answer: the answer, the preset when the
    // wait ran out, or -12 without an engine or scheduler.
    [[nodiscard]] status_t run(
        std::function<TARSEL_ERRTYPE(TarselRecorderEngine*)> operation, status_t preset);
    // Waits for a future until the answer limit; true when the value came.
    [[nodiscard]] static bool waitAnswer(const TarselFuture<TARSEL_ERRTYPE>& future);
    void startScheduler();

    TarselRecorderEngine* engine_ = nullptr;
    TarselScheduler* scheduler_ = nullptr;
};

} // namespace android

#endif
