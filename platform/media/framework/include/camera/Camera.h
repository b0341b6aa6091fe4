// The platform's camera client as a recorder meets it: connect or take over a camera, set its
// parameters, show the preview, record (video frames delivered to a listener with their time,
// each handed back with releaseRecordingFrame), unlock or disconnect. This stand-in simulates
// camera 0: a few preview sizes, and recorded frames of a moving YUV 4:2:0 semi-planar pattern
// at the preview frame rate.
#ifndef PLATFORM_MEDIA_CAMERA_CAMERA_H
#define PLATFORM_MEDIA_CAMERA_CAMERA_H

#include <binder/MemoryHeapBase.h>
#include <surface/ISurface.h>
#include <utils/RefBase.h>
#include <utils/String8.h>
#include <utils/StrongPointer.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef ZJX_MEDIA_VISIBLE
#define ZJX_MEDIA_VISIBLE __attribute__((visibility("default")))
#endif

namespace android {

enum { CAMERA_MSG_VIDEO_FRAME = 0x020 };

class ZJX_MEDIA_VISIBLE CameraListener : public virtual RefBase {
public:
    virtual void notify(int32_t msgType, int32_t ext1, int32_t ext2) = 0;
    virtual void postData(int32_t msgType, const sp<IMemory>& data) = 0;
    virtual void postDataTimestamp(
        int64_t timestampNs, int32_t msgType, const sp<IMemory>& data, uint32_t, uint32_t)
        = 0;
};

class Camera;

// The camera's binder interface as an application hands it over.
class ZJX_MEDIA_VISIBLE ICamera : public virtual RefBase {
public:
    explicit ICamera(const sp<Camera>& camera) : camera_(camera) { }
    sp<Camera> camera() const { return camera_; }

private:
    sp<Camera> camera_;
};

class ZJX_MEDIA_VISIBLE Camera : public virtual RefBase {
public:
    static sp<Camera> connect(int cameraId);
    static sp<Camera> create(const sp<ICamera>& remote);
    ~Camera() override;

    sp<ICamera> remote();
    int setPreviewDisplay(const sp<ISurface>& surface);
    String8 getParameters() const;
    int setParameters(const String8& flattened);
    int startPreview();
    void stopPreview();
    bool previewEnabled();
    void setListener(const sp<CameraListener>& listener);
    int startRecording();
    void stopRecording();
    void releaseRecordingFrame(const sp<IMemory>& frame);
    int unlock();
    void disconnect();

    // Simulation and inspection, for tests: the calls made, in order ("setParameters", ...);
    // frames handed out and given back; whether the next connect fails; the parameters text
    // the next connected camera starts from (empty: none at all).
    std::vector<std::string> calls() const;
    int framesDelivered() const { return delivered_.load(); }
    int framesReleased() const { return released_.load(); }
    static void failConnect(bool fail);
    static void setInitialParameters(const std::string& flattened);

private:
    Camera();
    void note(const std::string& call) const;
    void recordLoop();

    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
    std::string parameters_;
    bool preview_ = false;
    sp<CameraListener> listener_;
    std::atomic<bool> recording_{false};
    std::thread thread_;
    std::atomic<int> delivered_{0};
    std::atomic<int> released_{0};
};

} // namespace android

#endif
