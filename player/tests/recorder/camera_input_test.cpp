// The recording's camera source against the simulated camera: the parameters it asks for, the
// failures it reports, frames handed over with their time and given back, and how the camera
// is left at the end (unlocked for the application, or stopped and disconnected).
#include "tarsel_camera_input.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/wait.h"

#include <camera/CameraParameters.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using namespace android;
using namespace std::chrono_literals;

namespace {

class NoSurface : public ISurface {
public:
    int registerBuffers(const BufferHeap&) override { return 0; }
    void postBuffer(ssize_t) override { }
    void unregisterBuffers() override { }
    sp<Overlay> createOverlay(uint32_t, uint32_t, int32_t, int32_t) override { return nullptr; }
};

class Frames : public TarselCameraStatusEvent {
public:
    void HandleCameraEvent(int event, void* data, int value) override
    {
        const auto* b = static_cast<const TARSEL_DATA_BUFFERTYPE*>(data);
        std::lock_guard<std::mutex> lock(m);
        events.push_back(event);
        sizes.push_back(b->nSize);
        times.push_back(static_cast<uint32_t>(value));
        first_bytes.push_back(b->pData != nullptr ? b->pData[0] : -1);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m);
        return sizes.size();
    }
    std::mutex m;
    std::vector<int> events;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> times;
    std::vector<int> first_bytes;
};

bool called(const sp<Camera>& camera, const std::string& call)
{
    const std::vector<std::string> calls = camera->calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Never configured: camera 0 is connected and asked for 320x240 at 20 frames per second; a
// rate set before init reaches the camera, and without a surface init fails.
TEST(TarselCameraInput, InitAsksForTheSizeAndRate)
{
    {
        zjx::testing::LogCapture log;
        TarselCameraInput source;
        EXPECT_EQ(source.init(nullptr), 1);
        EXPECT_TRUE(log.contains("No surface is available for display"));
        EXPECT_EQ(source.state(), TarselCameraInput::kStateInitialised);
    }
    TarselCameraInput source;
    (void)source.setPreviewSurface(new NoSurface());
    ASSERT_EQ(source.init(nullptr), 0);
    CameraParameters params(source.camera()->getParameters());
    int w = 0;
    int h = 0;
    params.getPreviewSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(params.getInt("preview-frame-rate"), 20);
    EXPECT_TRUE(source.camera()->previewEnabled());

    TarselCameraInput rated;
    (void)rated.setPreviewSurface(new NoSurface());
    rated.setFrameRate(15);
    ASSERT_EQ(rated.init(nullptr), 0);
    EXPECT_EQ(CameraParameters(rated.camera()->getParameters()).getInt("preview-frame-rate"), 15);
}

TEST(TarselCameraInput, SizeTheCameraDoesNotGiveFailsInit)
{
    zjx::testing::LogCapture log;
    TarselCameraInput source;
    (void)source.setPreviewSurface(new NoSurface());
    (void)source.setFrameSize(720, 480);
    EXPECT_EQ(source.init(nullptr), 1);
    EXPECT_TRUE(log.contains("Mismatch between the intended frame size (720x480) and the "
                             "available frame size (640x480)"));
    Camera::failConnect(true);
    TarselCameraInput nothing;
    (void)nothing.setPreviewSurface(new NoSurface());
    EXPECT_EQ(nothing.init(nullptr), 1);
    EXPECT_TRUE(log.contains("Camera connect fail"));
    Camera::failConnect(false);
    TarselCameraInput early;
    EXPECT_EQ(early.start(nullptr), 1);
    EXPECT_TRUE(log.contains("mCamera is not initialized yet"));
}

// Recorded frames reach the engine with their times in milliseconds and every one goes back
// to the camera; stop takes the listener away before the recording stops.
TEST(TarselCameraInput, FramesAreDeliveredAndGivenBack)
{
    Frames frames;
    TarselCameraInput source;
    (void)source.setEventHandle(&frames);
    (void)source.setPreviewSurface(new NoSurface());
    (void)source.setFrameSize(176, 144);
    source.setFrameRate(50);
    ASSERT_EQ(source.init(nullptr), 0);
    ASSERT_EQ(source.start(nullptr), 0);
    EXPECT_EQ(source.state(), TarselCameraInput::kStateRecording);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return frames.count() >= 5; }, 10s));
    ASSERT_EQ(source.stop(nullptr), 0);
    EXPECT_EQ(source.state(), TarselCameraInput::kStateStopped);
    sp<Camera> camera = source.camera();
    EXPECT_EQ(camera->framesReleased(), camera->framesDelivered());
    std::lock_guard<std::mutex> lock(frames.m);
    for (size_t i = 0; i < frames.sizes.size(); ++i) {
        EXPECT_EQ(frames.events[i], CAMERA_MSG_VIDEO_FRAME);
        EXPECT_EQ(frames.sizes[i], 176u * 144 * 3 / 2);
        EXPECT_EQ(frames.first_bytes[i], static_cast<int>((i * 3) & 0xFF)); // frame i's pattern
        if (i > 0) {
            EXPECT_GE(frames.times[i], frames.times[i - 1]);
        }
    }
    const std::vector<std::string> calls = camera->calls();
    const auto nulled = std::find(calls.begin(), calls.end(), "setListener(null)");
    const auto stopped = std::find(calls.begin(), calls.end(), "stopRecording");
    ASSERT_NE(nulled, calls.end());
    EXPECT_LT(nulled, stopped);
}

// The listener alone: other message types are ignored; the time is the stamp in whole ms.
TEST(TarselCameraInput, ListenerTimesAndIgnoredMessages)
{
    Frames frames;
    TarselCameraInput source;
    (void)source.setPreviewSurface(new NoSurface());
    ASSERT_EQ(source.init(nullptr), 0);
    sp<TarselCameraInputListener> listener = new TarselCameraInputListener(&source);
    (void)listener->setEventHandle(&frames);
    sp<MemoryHeapBase> heap = new MemoryHeapBase(64, 0, "frame");
    sp<IMemory> frame = new MemoryBase(heap, 16, 32);
    listener->postDataTimestamp(5000123456LL, 16, frame, 0, 0);
    EXPECT_EQ(frames.count(), 0u);
    EXPECT_EQ(source.camera()->framesReleased(), 0);
    listener->postDataTimestamp(5000123456LL, CAMERA_MSG_VIDEO_FRAME, frame, 0, 0);
    ASSERT_EQ(frames.count(), 1u);
    EXPECT_EQ(frames.times[0], 5000u);
    EXPECT_EQ(frames.sizes[0], 32u);
    EXPECT_EQ(source.camera()->framesReleased(), 1);
}

// The end: a camera the application handed over with its preview running is only unlocked; a
// camera the source connected is stopped and disconnected. A reset after init records nothing
// to stop.
TEST(TarselCameraInput, TheCameraIsLeftAsItCame)
{
    sp<Camera> app = Camera::connect(0);
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(app->startPreview(), 0);
    {
        TarselCameraInput source;
        ASSERT_EQ(source.setCamera(app->remote()), 0);
        EXPECT_EQ(source.cameraFlags(), 3u);
        EXPECT_EQ(source.setCamera(nullptr), 1);
        EXPECT_EQ(source.cameraFlags(), 2u);
        ASSERT_EQ(source.setCamera(app->remote()), 0);
    }
    EXPECT_TRUE(called(app, "unlock"));
    EXPECT_FALSE(called(app, "stopPreview"));
    EXPECT_FALSE(called(app, "disconnect"));

    sp<Camera> own;
    {
        TarselCameraInput source;
        (void)source.setPreviewSurface(new NoSurface());
        ASSERT_EQ(source.init(nullptr), 0);
        own = source.camera();
        EXPECT_EQ(source.reset(nullptr), 0);
        EXPECT_FALSE(called(own, "stopRecording"));
    }
    EXPECT_TRUE(called(own, "stopPreview"));
    EXPECT_TRUE(called(own, "disconnect"));
    EXPECT_FALSE(called(own, "unlock"));
}

} // namespace
