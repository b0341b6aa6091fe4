// The simulated camera 0 behind the camera client: parameters kept as text (preview sizes it
// supports are taken, others leave the size as it was), recording on a thread of its own.
#include <camera/Camera.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <map>

namespace android {

namespace {

// Simulates a camera that logs the calls made on it and posts generated video frames to a
// listener. connect() makes a camera holding a copy of the initial parameter text, setParameters()
// merges changes into it, and startRecording() launches a thread that reads size and rate from it.
// Frames go out from that thread until stopRecording(), which disconnect() and the destructor also
// call. This process-wide mutex guards the test settings, while each camera's mutex_ guards its
// own parameters, listener, preview flag and call log.
std::mutex g_mutex;
bool g_fail_connect = false;
std::string g_initial = "preview-size=640x480;preview-frame-rate=30;"
                        "preview-size-values=176x144,320x240,352x288,640x480";
constexpr int kFrameBuffers = 4;

// Splits "key=value" items at semicolons and each item at its first equals sign, so "a=1;b;c=x=y"
// gives a as "1" and c as "x=y", and b is dropped. A repeated key keeps its last value.
std::map<std::string, std::string> parse(const std::string& text)
{
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = text.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            out[item.substr(0, eq)] = item.substr(eq + 1);
        }
        at = end + 1;
    }
    return out;
}

std::string join(const std::map<std::string, std::string>& values)
{
    std::string out;
    for (const auto& [k, v] : values) {
        out += (out.empty() ? "" : ";") + k + "=" + v;
    }
    return out;
}

int64_t now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

Camera::Camera()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    parameters_ = g_initial;
}

Camera::~Camera() { stopRecording(); }

sp<Camera> Camera::connect(int cameraId)
{
    {
        // The lock ends with this block because the constructor takes g_mutex again, and a
        // std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_fail_connect || cameraId != 0) {
            return nullptr;
        }
    }
    sp<Camera> camera = new Camera();
    camera->note("connect");
    return camera;
}

sp<Camera> Camera::create(const sp<ICamera>& remote)
{
    return remote != nullptr ? remote->camera() : nullptr;
}

// The returned interface holds a strong reference, so the camera lives at least as long as it
// does.
sp<ICamera> Camera::remote() { return new ICamera(this); }

void Camera::note(const std::string& call) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

std::vector<std::string> Camera::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

int Camera::setPreviewDisplay(const sp<ISurface>&)
{
    note("setPreviewDisplay");
    return 0;
}

String8 Camera::getParameters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return String8(parameters_.c_str());
}

int Camera::setParameters(const String8& flattened)
{
    // note() locks mutex_ itself, so it has to run before the lock below.
    note("setParameters");
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, std::string> own = parse(parameters_);
    const std::map<std::string, std::string> asked = parse(flattened.c_str());
    for (const auto& [k, v] : asked) {
        if (k == "preview-size") {
            // Commas on both sides force a whole-entry match: "20x240" is not found inside
            // "320x240". Keys come in sorted order, so the size is checked against the list held
            // before this call changes it.
            const std::string sizes = "," + own["preview-size-values"] + ",";
            if (sizes.find("," + v + ",") == std::string::npos) {
                continue; // a size the sensor does not give: the old one stays
            }
        }
        own[k] = v;
    }
    parameters_ = join(own);
    return 0;
}

int Camera::startPreview()
{
    note("startPreview");
    std::lock_guard<std::mutex> lock(mutex_);
    preview_ = true;
    return 0;
}

void Camera::stopPreview()
{
    note("stopPreview");
    std::lock_guard<std::mutex> lock(mutex_);
    preview_ = false;
}

bool Camera::previewEnabled()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return preview_;
}

void Camera::setListener(const sp<CameraListener>& listener)
{
    note(listener != nullptr ? "setListener" : "setListener(null)");
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = listener;
}

int Camera::startRecording()
{
    note("startRecording");
    // The exchange lets one caller through; assigning a new thread over a joinable one would end
    // the process.
    if (recording_.exchange(true)) {
        return 0;
    }
    thread_ = std::thread([this] { recordLoop(); });
    return 0;
}

void Camera::stopRecording()
{
    if (recording_.exchange(false)) {
        note("stopRecording");
    }
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach(); // the last reference went on the camera's own thread
        } else {
            thread_.join();
        }
    }
}

// Frames of the preview size (YUV 4:2:0 semi-planar) at the preview frame rate, each in its
// own region of one heap, stamped with the monotonic clock.
void Camera::recordLoop()
{
    int w = 0;
    int h = 0;
    int fps = 30;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Parameters are read once per recording, so later changes wait for the next one. Without
        // a usable size the thread ends and posts no frames.
        std::map<std::string, std::string> p = parse(parameters_);
        if (sscanf(p["preview-size"].c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
            return;
        }
        fps = atoi(p["preview-frame-rate"].c_str());
        fps = fps > 0 ? fps : 30;
    }
    const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
    sp<MemoryHeapBase> heap = new MemoryHeapBase(frame * kFrameBuffers, 0, "camera");
    const int64_t period = 1000000000LL / fps;
    int64_t due = now_ns();
    for (int n = 0; recording_.load(); ++n) {
        // Regions are reused in turn: at 640x480 a frame is 460800 bytes, so frame 5 lands in
        // region 1 at offset 460800. A frame's bytes last only until the loop comes round again,
        // whether or not it was released.
        const size_t offset = frame * static_cast<size_t>(n % kFrameBuffers);
        auto* base = static_cast<uint8_t*>(heap->getBase()) + offset;
        for (size_t i = 0; i < frame; ++i) {
            base[i] = static_cast<uint8_t>(i + n * 3);
        }
        sp<IMemory> region = new MemoryBase(heap, static_cast<ssize_t>(offset), frame);
        sp<CameraListener> listener;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The copy keeps the listener alive during the callback, which runs without mutex_ so
            // that it may call back into the camera.
            listener = listener_;
        }
        if (listener != nullptr) {
            ++delivered_;
            listener->postDataTimestamp(now_ns(), CAMERA_MSG_VIDEO_FRAME, region, 0, 0);
        }
        // Advancing from the previous deadline, not from the present time, keeps delays from
        // adding up; a late loop skips sleeping until it has caught up.
        due += period;
        const int64_t wait = due - now_ns();
        if (wait > 0) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        }
    }
}

void Camera::releaseRecordingFrame(const sp<IMemory>&) { ++released_; }

int Camera::unlock()
{
    note("unlock");
    return 0;
}

void Camera::disconnect()
{
    note("disconnect");
    stopRecording();
}

void Camera::failConnect(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fail_connect = fail;
}

void Camera::setInitialParameters(const std::string& flattened)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_initial = flattened;
}

} // namespace android
