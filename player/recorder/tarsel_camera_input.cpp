// The camera source's set-up, recording and hand-back of the camera, and the listener's frame
// path.
#include "tarsel_camera_input.h"

#include <android/log.h>
#include <camera/CameraParameters.h>

// Frames arrive in the listener's postDataTimestamp, go to the registered handler as a pointer
// into shared memory, and are handed back to the camera before the callback returns. DoInit,
// DoStart, DoPause, DoStop and DoReset drive the camera; state_ records the last step, and DoReset
// reads it to decide whether recording must be stopped. A camera given through setCamera is used
// as it is, otherwise DoInit connects to camera 0. A surface must be set before DoInit. The int
// results are 0 for success and 1 for failure.
#define CI_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselCameraInput", __VA_ARGS__)

namespace android {

namespace {

constexpr const char* kPreviewFrameRate = "preview-frame-rate";

} // namespace

int TarselCameraInputListener::setEventHandle(TarselCameraStatusEvent* handler)
{
    handler_ = handler;
    return 0;
}

void TarselCameraInputListener::postDataTimestamp(
    int64_t timestampNs, int32_t msgType, const sp<IMemory>& frame, uint32_t, uint32_t)
{
    if (msgType != CAMERA_MSG_VIDEO_FRAME || frame == nullptr) {
        return;
    }
    // current_ holds a reference while the handler works, because the pointer put in buffer_ leads
    // straight into this frame's memory.
    current_ = frame;
    ssize_t offset = 0;
    size_t size = 0;
    sp<MemoryHeapBase> heap = current_->getMemory(&offset, &size);
    buffer_ = {};
    // Without a heap the handler is still called, with buffer_ freshly reset, and the frame is
    // still released.
    if (heap != nullptr) {
        buffer_.pData = static_cast<uint8_t*>(heap->getBase()) + offset;
        buffer_.nSize = static_cast<uint32_t>(size);
    }
    if (handler_ != nullptr) {
        // The handler gets milliseconds: 1500000000 ns becomes 1500. The 32-bit cast wraps, so
        // times from 2^31 ms, about 24.8 days, come out negative. The data is good only during
        // this call, since the frame goes back to the camera right after it.
        handler_->HandleCameraEvent(CAMERA_MSG_VIDEO_FRAME, &buffer_,
            static_cast<int>(static_cast<uint32_t>(timestampNs / 1000000)));
    }
    (void)source_->releaseCameraFrame(current_);
    current_.clear();
    heap.clear();
}

TarselCameraInput::TarselCameraInput() : listener_(new TarselCameraInputListener(this)) { }

TarselCameraInput::~TarselCameraInput()
{
    if (camera_ != nullptr) {
        CI_LOG("mCamera != TARSEL_NULL");
        // Comes before the rest of the teardown, since a frame callback calls back into this
        // object to release its frame.
        camera_->setListener(nullptr);
        // An application's preview that was already running at setCamera is left on; a preview
        // that began later is stopped.
        if ((flags_ & kPreviewWasRunning) == 0) {
            CI_LOG("camera was cold when we started, stopping preview");
            camera_->stopPreview();
        }
        if ((flags_ & kFromApplication) != 0) {
            CI_LOG("unlocking camera to return to app");
            (void)camera_->unlock();
        } else {
            CI_LOG("disconnect from camera");
            camera_->disconnect();
        }
        flags_ = 0;
        camera_.clear();
    } else {
        CI_LOG("mCamera == TARSEL_NULL");
    }
    listener_.clear();
    surface_.clear();
}

int TarselCameraInput::setFrameSize(int width, int height)
{
    // Stored only; DoInit and DoStart send the size to the camera and check that it was taken.
    width_ = width;
    height_ = height;
    return 0;
}

void TarselCameraInput::setFrameRate(int fps) { frame_rate_ = static_cast<float>(fps); }

int TarselCameraInput::setPreviewSurface(const sp<ISurface>& surface)
{
    surface_ = surface;
    // With no camera yet, the surface waits in surface_ for DoInit.
    if (camera_ != nullptr) {
        (void)camera_->setPreviewDisplay(surface);
    }
    return 0;
}

int TarselCameraInput::setCamera(const sp<ICamera>& camera)
{
    flags_ &= ~kFromApplication;
    if (camera == nullptr) {
        return 1;
    }
    camera_ = Camera::create(camera);
    if (camera_ == nullptr) {
        return 1;
    }
    flags_ |= kFromApplication;
    if (camera_->previewEnabled()) {
        flags_ |= kPreviewWasRunning;
    }
    return 0;
}

int TarselCameraInput::setEventHandle(TarselCameraStatusEvent* handler)
{
    return listener_->setEventHandle(handler);
}

int TarselCameraInput::releaseCameraFrame(const sp<IMemory>& frame)
{
    if (camera_ != nullptr) {
        camera_->releaseRecordingFrame(frame);
    }
    return 0;
}

int TarselCameraInput::DoInit()
{
    // Set before any check, so a failed DoInit also leaves this state. A camera connected below
    // stays in camera_ after a failure and is given up in the destructor.
    state_ = kStateInitialised;
    if (camera_ == nullptr) {
        camera_ = Camera::connect(0);
        if (camera_ == nullptr) {
            CI_LOG("Camera connect fail");
            return 1;
        }
    }
    if (surface_ == nullptr) {
        CI_LOG("No surface is available for display");
        return 1;
    }
    (void)camera_->setPreviewDisplay(surface_);
    String8 text = camera_->getParameters();
    if (text.length() == 0) {
        CI_LOG("Failed to get camera (%p) parameters", camera_.get());
        return 1;
    }
    CameraParameters params(text);
    params.setPreviewSize(width_, height_);
    params.set(kPreviewFrameRate, static_cast<int>(frame_rate_));
    if (camera_->setParameters(params.flatten()) != 0) {
        CI_LOG("Failed to set camera(%p) parameters", camera_.get());
        return 1;
    }
    // Read back because a camera may accept setParameters and still settle on another size, which
    // is refused below.
    CameraParameters now(camera_->getParameters());
    // Starting at -1 lets the next check catch a size that was never filled in.
    int w = -1;
    int h = -1;
    now.getPreviewSize(&w, &h);
    if (w < 0 || h < 0) {
        CI_LOG("Failed to get camera(%p) preview size", camera_.get());
        return 1;
    }
    if (w != width_ || h != height_) {
        CI_LOG("Mismatch between the intended frame size (%ldx%ld) and the available frame size "
               "(%ldx%ld)",
            static_cast<long>(width_), static_cast<long>(height_), static_cast<long>(w),
            static_cast<long>(h));
        return 1;
    }
    if (camera_->startPreview() != 0) {
        CI_LOG("Failed to start camera(%p) preview", camera_.get());
        return 1;
    }
    return 0;
}

int TarselCameraInput::DoStart()
{
    if (camera_ == nullptr) {
        CI_LOG("mCamera is not initialized yet");
        return 1;
    }
    // The size is sent again, since setFrameSize may have been called after DoInit. The frame rate
    // is sent in DoInit only.
    CameraParameters params(camera_->getParameters());
    params.setPreviewSize(width_, height_);
    if (camera_->setParameters(params.flatten()) != 0) {
        CI_LOG("Could not change settings.");
        return 1;
    }
    CameraParameters now(camera_->getParameters());
    int w = 0;
    int h = 0;
    now.getPreviewSize(&w, &h);
    if (w < 0 || h < 0 || w != width_ || h != height_) {
        CI_LOG("Failed to set the video frame size to %ld x %ld", static_cast<long>(width_),
            static_cast<long>(height_));
        return 1;
    }
    if (surface_ != nullptr) {
        (void)camera_->setPreviewDisplay(surface_);
    }
    // Attached before startRecording so that the first frames already find a listener.
    camera_->setListener(listener_);
    if (camera_->startRecording() != 0) {
        CI_LOG("mCamera start recording failed");
        return 1;
    }
    state_ = kStateRecording;
    return 0;
}

int TarselCameraInput::DoPause()
{
    // Only the state changes: the camera goes on recording and the listener goes on passing
    // frames, which is why DoReset treats paused like recording.
    state_ = kStatePaused;
    return 0;
}

int TarselCameraInput::DoStop()
{
    if (camera_ != nullptr) {
        camera_->setListener(nullptr);
        camera_->stopRecording();
    }
    state_ = kStateStopped;
    return 0;
}

int TarselCameraInput::DoReset()
{
    // After DoStop the state is stopped, so recording is not stopped a second time here.
    if ((state_ == kStateRecording || state_ == kStatePaused) && camera_ != nullptr) {
        camera_->setListener(nullptr);
        camera_->stopRecording();
    }
    state_ = kStateReset;
    return 0;
}

} // namespace android
