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

    TARSEL_ERRTYPE init();
    TARSEL_ERRTYPE setAudioSource(int source);
    TARSEL_ERRTYPE setVideoSource(int source);
    TARSEL_ERRTYPE setOutputFormat(int format);
    TARSEL_ERRTYPE setAudioEncoder(int encoder);
    TARSEL_ERRTYPE setVideoEncoder(int encoder);
    TARSEL_ERRTYPE setVideoSize(int width, int height);
    TARSEL_ERRTYPE setVideoFrameRate(int fps);
    TARSEL_ERRTYPE setCamera(const sp<ICamera>& camera);
    TARSEL_ERRTYPE setPreviewSurface(sp<ISurface> surface);
    TARSEL_ERRTYPE setOutputFile(const char* path);
    // Kept; the engine reports nothing through it.
    TARSEL_ERRTYPE setListener(const sp<IMediaRecorderClient>& listener)
    {
        listener_ = listener;
        return 0;
    }
    TARSEL_ERRTYPE setOutputFile(int fd, int64_t offset, int64_t length);
    TARSEL_ERRTYPE prepare();
    TARSEL_ERRTYPE start();
    TARSEL_ERRTYPE stop();
    TARSEL_ERRTYPE close();
    TARSEL_ERRTYPE reset();
    TARSEL_ERRTYPE release();
    TARSEL_ERRTYPE getMaxAmplitude(int* max);

    // The framework's "key=value;key=value" parameters, each checked against its limits.
    TARSEL_ERRTYPE setParameters(const String8& text);
    TARSEL_ERRTYPE setParameter(const String8& key, const String8& value);
    TARSEL_ERRTYPE setParamMaxFileDurationUs(int64_t us);
    TARSEL_ERRTYPE setParamMaxFileSizeBytes(int64_t bytes);
    TARSEL_ERRTYPE setParamInterleaveDuration(long us);
    TARSEL_ERRTYPE setParamMovieTimeScale(long scale);
    TARSEL_ERRTYPE setParam64BitFileOffset(int on);
    TARSEL_ERRTYPE setParamTrackTimeStatus(int64_t us);
    TARSEL_ERRTYPE setParamAudioSamplingRate(long rate);
    TARSEL_ERRTYPE setParamAudioNumberOfChannels(long channels);
    TARSEL_ERRTYPE setParamAudioEncodingBitRate(long rate);
    TARSEL_ERRTYPE setParamAudioTimeScale(long scale);
    TARSEL_ERRTYPE setParamVideoEncodingBitRate(long rate);
    TARSEL_ERRTYPE setParamVideoRotation(long degrees);
    TARSEL_ERRTYPE setParamVideoIFramesInterval(long interval);
    TARSEL_ERRTYPE setParamVideoEncoderProfile(long profile);
    TARSEL_ERRTYPE setParamVideoEncoderLevel(long level);
    TARSEL_ERRTYPE setParamVideoCameraId(long id);
    TARSEL_ERRTYPE setParamVideoTimeScale(long scale);

    TARSEL_ERRTYPE setVideoData(const TARSEL_DATA_BUFFERTYPE* data, int* time);
    TARSEL_ERRTYPE setAudioData(const TARSEL_DATA_BUFFERTYPE* data, int* time);

    // The framework's values as the graph knows them.
    static int32_t outputFormatFor(int format);
    static int32_t audioEncoderFor(int encoder);
    static int32_t videoEncoderFor(int encoder);

    uint32_t state() const { return machine_ != nullptr ? machine_->GetState() : RE_STATE_INVALID; }
    int32_t lastStep() const { return last_step_.load(); }
    int outputFd() const { return fd_; }
    bool hasGraph() const { return graph_ != nullptr; }
    TarselAudioInput* audioSource() const { return audio_.get(); }
    TarselCameraInput* cameraSource() const { return camera_source_.get(); }

protected:
    int changeState(int32_t code);
    int createGraphMngr();
    void errorStep() { (void)changeState(RE_MSG_ERROR); }
    // Queues a set-source request for the audio source and waits for it: its result, or 1
    // when the wait ran out.
    int setAudioInputSource(unsigned long source);
    void deleteGraph();
    // One parameter to the graph: the graph's result.
    virtual int sendParameter(int32_t type, long value, int64_t value64);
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
