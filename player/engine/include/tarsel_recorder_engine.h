// The recorder engine: one recording's lifecycle steps checked against the recording state
// machine, the recorder graph manager given the sources, encoders, container, output file and
// parameters, the camera and audio sources driven through their control interface, and their
// frames and chunks passed on to the graph while recording.
#ifndef PLAYER_ENGINE_TARSEL_RECORDER_ENGINE_H
#define PLAYER_ENGINE_TARSEL_RECORDER_ENGINE_H

#include "re_state_machine.h"
#include "tarsel_audio_input.h"
#include "tarsel_camera_input.h"
#include "tarsel_graph_manager.h"
#include "tarsel_graph_types.h"
#include "tarsel_oa.h"
#include "tarsel_scheduler.h"

#include <media/MediaRecorderBase.h>
#include <surface/ISurface.h>
#include <utils/String8.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace android {

class TarselRecorderEngine : public ITarselGraphStatusEvent,
                             public ITarselGraphInfoEvent,
                             public TarselCameraStatusEvent,
                             public TarselAudioStatusEvent {
public:
    // How long the engine waits for the audio source's set-source request (engine time).
    static constexpr int kSourceWaitMs = 1000;
    // How long a capture loop may take to leave its source after stop (one read).
    static constexpr int kLoopLeaveWaitMs = 5000;
    static constexpr int kRefused = -20;

    TarselRecorderEngine();
    ~TarselRecorderEngine() override;
    TarselRecorderEngine(const TarselRecorderEngine&) = delete;
    TarselRecorderEngine& operator=(const TarselRecorderEngine&) = delete;

    void HandleStatusEvent(int32_t, int32_t, int32_t) override { }
    void HandleInfoEvent(int32_t, void*, int32_t) override { }
    void HandleCameraEvent(int event, void* data, int value) override;
    void HandleAudioEvent(int event, void* data, int value) override;

    [[nodiscard]] TARSEL_ERRTYPE init();
    [[nodiscard]] TARSEL_ERRTYPE setAudioSource(int source);
    [[nodiscard]] TARSEL_ERRTYPE setVideoSource(int source);
    [[nodiscard]] TARSEL_ERRTYPE setOutputFormat(int format);
    [[nodiscard]] TARSEL_ERRTYPE setAudioEncoder(int encoder);
    [[nodiscard]] TARSEL_ERRTYPE setVideoEncoder(int encoder);
    [[nodiscard]] TARSEL_ERRTYPE setVideoSize(int width, int height);
    [[nodiscard]] TARSEL_ERRTYPE setVideoFrameRate(int fps);
    [[nodiscard]] TARSEL_ERRTYPE setCamera(const sp<ICamera>& camera);
    [[nodiscard]] TARSEL_ERRTYPE setPreviewSurface(sp<ISurface> surface);
    [[nodiscard]] TARSEL_ERRTYPE setOutputFile(const char* path);
    // Kept; the engine reports nothing through it.
    [[nodiscard]] TARSEL_ERRTYPE setListener(const sp<IMediaRecorderClient>& listener)
    {
        listener_ = listener;
        return 0;
    }
    [[nodiscard]] TARSEL_ERRTYPE setOutputFile(int fd, int64_t offset, int64_t length);
    [[nodiscard]] TARSEL_ERRTYPE prepare();
    [[nodiscard]] TARSEL_ERRTYPE start();
    [[nodiscard]] TARSEL_ERRTYPE stop();
    [[nodiscard]] TARSEL_ERRTYPE close();
    [[nodiscard]] TARSEL_ERRTYPE reset();
    [[nodiscard]] TARSEL_ERRTYPE release();
    [[nodiscard]] TARSEL_ERRTYPE getMaxAmplitude(int* max);

    // The framework's "key=value;key=value" parameters, each checked against its limits.
    [[nodiscard]] TARSEL_ERRTYPE setParameters(const String8& text);
    [[nodiscard]] TARSEL_ERRTYPE setParameter(const String8& key, const String8& value);
    [[nodiscard]] TARSEL_ERRTYPE setParamMaxFileDurationUs(int64_t us);
    [[nodiscard]] TARSEL_ERRTYPE setParamMaxFileSizeBytes(int64_t bytes);
    [[nodiscard]] TARSEL_ERRTYPE setParamInterleaveDuration(long us);
    [[nodiscard]] TARSEL_ERRTYPE setParamMovieTimeScale(long scale);
    [[nodiscard]] TARSEL_ERRTYPE setParam64BitFileOffset(int on);
    [[nodiscard]] TARSEL_ERRTYPE setParamTrackTimeStatus(int64_t us);
    [[nodiscard]] TARSEL_ERRTYPE setParamAudioSamplingRate(long rate);
    [[nodiscard]] TARSEL_ERRTYPE setParamAudioNumberOfChannels(long channels);
    [[nodiscard]] TARSEL_ERRTYPE setParamAudioEncodingBitRate(long rate);
    [[nodiscard]] TARSEL_ERRTYPE setParamAudioTimeScale(long scale);
    [[nodiscard]] TARSEL_ERRTYPE setParamVideoEncodingBitRate(long rate);
    [[nodiscard]] TARSEL_ERRTYPE setParamVideoRotation(long degrees);
    [[nodiscard]] TARSEL_ERRTYPE setParamVideoIFramesInterval(long interval);
    [[nodiscard]] TARSEL_ERRTYPE setParamVideoEncoderProfile(long profile);
    [[nodiscard]] TARSEL_ERRTYPE setParamVideoEncoderLevel(long level);
    [[nodiscard]] TARSEL_ERRTYPE setParamVideoCameraId(long id);
    [[nodiscard]] TARSEL_ERRTYPE setParamVideoTimeScale(long scale);

    [[nodiscard]] TARSEL_ERRTYPE setVideoData(const TARSEL_DATA_BUFFERTYPE* data, int* time);
    [[nodiscard]] TARSEL_ERRTYPE setAudioData(const TARSEL_DATA_BUFFERTYPE* data, int* time);

    // The framework's values as the graph knows them.
    [[nodiscard]] static int32_t outputFormatFor(int format);
    [[nodiscard]] static int32_t audioEncoderFor(int encoder);
    [[nodiscard]] static int32_t videoEncoderFor(int encoder);

    uint32_t state() const { return machine_ != nullptr ? machine_->GetState() : RE_STATE_INVALID; }
    [[nodiscard]] int32_t lastStep() const { return last_step_.load(); }
    [[nodiscard]] int outputFd() const { return fd_; }
    [[nodiscard]] bool hasGraph() const { return graph_ != nullptr; }
    TarselAudioInput* audioSource() const { return audio_.get(); }
    TarselCameraInput* cameraSource() const { return camera_source_.get(); }

protected:
    [[nodiscard]] int changeState(int32_t code);
    [[nodiscard]] int createGraphMngr();
    void errorStep() { (void)changeState(RE_MSG_ERROR); }
    // Queues a set-source request for the audio source and waits for it: its result, or 1
    // when the wait ran out.
    [[nodiscard]] int setAudioInputSource(unsigned long source);
    void deleteGraph();
    // One parameter to the graph: the graph's result.
    [[nodiscard]] virtual int sendParameter(int32_t type, long value, int64_t value64);
    void deleteAudioSource();

    ITarselGraph* graph_ = nullptr;
    std::unique_ptr<REStateMachine> machine_;
    std::unique_ptr<TarselOA_FILE> file_;
    sp<ICamera> camera_;
    sp<ISurface> surface_;
    sp<IMediaRecorderClient> listener_;
    std::unique_ptr<TarselCameraInput> camera_source_;
    std::unique_ptr<TarselAudioInput> audio_;
    TarselScheduler* scheduler_ = nullptr;
    int fd_ = 0;
    std::atomic<int32_t> last_step_{0};
    // Frames and chunks go to the graph: set by an accepted start, cleared by any other
    // accepted step and by an error step; a refused step leaves it as it was.
    std::atomic<bool> forwarding_{false};
    // The graph was stopped or closed: its muxer has finished the file, so the next source
    // call builds a new graph instead of preparing this one again.
    bool graph_spent_ = false;
};

} // namespace android

#endif
