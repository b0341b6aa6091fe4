// The video source of a recording: the platform's camera client set to the recording's preview
// size and frame rate, its preview on the application's surface, its recorded frames handed
// to the engine with their time and given back to the camera at once.
#ifndef PLAYER_RECORDER_TARSEL_CAMERA_INPUT_H
#define PLAYER_RECORDER_TARSEL_CAMERA_INPUT_H

#include "tarsel_graph_types.h"
#include "tarsel_mio_control.h"

#include <camera/Camera.h>

#include <cstdint>

class TarselCameraStatusEvent {
public:
    virtual void HandleCameraEvent(int event, void* data, int value) = 0;
    virtual ~TarselCameraStatusEvent() = default;
};

namespace android {

class TarselCameraInput;

class TarselCameraInputListener : public CameraListener {
public:
    explicit TarselCameraInputListener(TarselCameraInput* source) : source_(source) { }
    [[nodiscard]] int setEventHandle(TarselCameraStatusEvent* handler);
    void notify(int32_t, int32_t, int32_t) override { }
    void postData(int32_t, const sp<IMemory>&) override { }
    void postDataTimestamp(int64_t timestampNs, int32_t msgType, const sp<IMemory>& frame, uint32_t,
        uint32_t) override;

private:
    TarselCameraInput* source_;
    TarselCameraStatusEvent* handler_ = nullptr;
    sp<IMemory> current_;
    TARSEL_DATA_BUFFERTYPE buffer_{};
};

class TarselCameraInput : public ITarselMIOControl {
public:
    static constexpr int kStateReset = 0;
    static constexpr int kStateInitialised = 1;
    static constexpr int kStateRecording = 2;
    static constexpr int kStatePaused = 4;
    static constexpr int kStateStopped = 6;
    static constexpr uint32_t kFromApplication = 1;
    static constexpr uint32_t kPreviewWasRunning = 2;

    TarselCameraInput();
    ~TarselCameraInput() override;

    [[nodiscard]] int setFrameSize(int width, int height);
    void setFrameRate(int fps);
    [[nodiscard]] int setPreviewSurface(const sp<ISurface>& surface);
    [[nodiscard]] int setCamera(const sp<ICamera>& camera);
    [[nodiscard]] int setEventHandle(TarselCameraStatusEvent* handler);
    [[nodiscard]] int releaseCameraFrame(const sp<IMemory>& frame);

    [[nodiscard]] int init(void*) override { return DoInit(); }
    [[nodiscard]] int start(void*) override { return DoStart(); }
    [[nodiscard]] int pause(void*) override { return DoPause(); }
    [[nodiscard]] int flush(void*) override { return DoFlush(); }
    [[nodiscard]] int reset(void*) override { return DoReset(); }
    [[nodiscard]] int stop(void*) override { return DoStop(); }

    int state() const { return state_; }
    uint32_t cameraFlags() const { return flags_; }
    sp<Camera> camera() const { return camera_; }

private:
    [[nodiscard]] int DoInit();
    [[nodiscard]] int DoStart();
    [[nodiscard]] int DoPause();
    [[nodiscard]] int DoStop();
    [[nodiscard]] int DoFlush() { return DoStop(); }
    [[nodiscard]] int DoReset();

    sp<ISurface> surface_;
    int32_t width_ = 320;
    int32_t height_ = 240;
    float frame_rate_ = 20.0f;
    sp<Camera> camera_;
    uint32_t flags_ = 0;
    sp<TarselCameraInputListener> listener_;
    int state_ = kStateReset;
};

} // namespace android

#endif
