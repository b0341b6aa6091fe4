// The Android media stand-ins: a registry of surfaces that record posted pictures, a camera
// that delivers synthetic preview frames from a thread, and file-backed audio in and out.
#include "vtandroid/vtandroid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <thread>

namespace vtandroid {

// Stands in for the platform's media classes with an in-process surface registry, a synthetic
// camera and audio read from and written to files. Pictures enter through a surface looked up by
// handle, which keeps a frame count and a copy of the latest picture. The camera and the callback
// form of the recorder each run one worker thread; stopping sets a flag under the lock, wakes the
// worker and joins it, and the destructors do the same. Audio files are opened anew for each
// transfer, so an object holds no descriptor between calls.
struct Surface::State {
    mutable std::mutex lock;
    size_t frames = 0;
    std::vector<uint8_t> last;
};

namespace {

// Never destroyed: the surfaces stay reachable for threads still drawing while a process exits.
std::mutex gSurfacesLock;
std::map<int, std::shared_ptr<Surface>>& gSurfaces = *new std::map<int, std::shared_ptr<Surface>>;
int gNextHandle = 1;

} // namespace

Surface::Surface(int handle) : handle_(handle), state_(std::make_shared<State>()) { }

int Surface::create()
{
    std::lock_guard<std::mutex> g(gSurfacesLock);
    // Handles count up from 1 and are not reused after destroy(), so a stale handle finds nothing
    // rather than a newer surface.
    int handle = gNextHandle++;
    gSurfaces[handle] = std::make_shared<Surface>(handle);
    return handle;
}

std::shared_ptr<Surface> Surface::fromHandle(int handle)
{
    std::lock_guard<std::mutex> g(gSurfacesLock);
    auto it = gSurfaces.find(handle);
    // The caller gets shared ownership, so a surface in use outlives its removal from the
    // registry; an unknown handle gives null.
    return it == gSurfaces.end() ? nullptr : it->second;
}

void Surface::destroy(int handle)
{
    std::lock_guard<std::mutex> g(gSurfacesLock);
    gSurfaces.erase(handle);
}

void Surface::post(int width, int height, int bytesPerPixel, const uint8_t* data, size_t size)
{
    // The cast comes first so that the whole product is computed in size_t. The copy takes the
    // smaller of this and size: a 2x2 picture at 2 bytes per pixel expects 8 bytes, so 10 given
    // bytes store 8 and 6 store 6.
    const size_t expected = static_cast<size_t>(width) * height * bytesPerPixel;
    std::lock_guard<std::mutex> g(state_->lock);
    ++state_->frames;
    state_->last.assign(data, data + (size < expected ? size : expected));
}

size_t Surface::framesPosted() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->frames;
}

std::vector<uint8_t> Surface::lastFrame() const
{
    // The copy is made under the lock, so a post() running at the same time cannot mix two
    // pictures in it.
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->last;
}

struct Camera::State {
    std::mutex lock;
    std::condition_variable wake;
    FrameCallback callback;
    std::thread thread;
    bool running = false;
    std::atomic<uint32_t> delivered{0};
    std::string parameters = "preview-size=176x144;preview-format=yuv420p";
};

namespace {

std::mutex gFrameSizesLock;
size_t gFrameSizes[4]
    = {Camera::kFrameSize, Camera::kFrameSize, Camera::kFrameSize, Camera::kFrameSize};

size_t frame_size(int id)
{
    // The id is not checked here: open() admits only 0 to 3, which keeps every Camera's id inside
    // the per-camera arrays.
    std::lock_guard<std::mutex> g(gFrameSizesLock);
    return gFrameSizes[id];
}

std::atomic<bool> gRefusesParameters[4] = {false, false, false, false};

} // namespace

std::unique_ptr<Camera> Camera::open(int id)
{
    if (id < 0 || id > 3)
        return nullptr;
    return std::unique_ptr<Camera>(new Camera(id));
}

Camera::Camera(int id) : id_(id), state_(std::make_unique<State>()) { }

Camera::~Camera() { stopPreview(); }

void Camera::setPreviewCallback(FrameCallback callback)
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->callback = std::move(callback);
}

bool Camera::startPreview(int periodMs)
{
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->running)
        return true;
    state_->running = true;
    // The worker uses only this pointer and copied values. The state stays alive for it because
    // the destructor joins the thread before state_ is released.
    State* s = state_.get();
    s->thread = std::thread([s, periodMs, id = id_] {
        std::vector<uint8_t> frame;
        std::unique_lock<std::mutex> l(s->lock);
        while (s->running) {
            const uint32_t n = s->delivered.load();
            // The size is read anew for each frame, so setFrameSize() takes effect during a
            // running preview.
            frame.assign(frame_size(id), 128);
            // The luma part takes the low byte of the delivery count, so frames can be told apart:
            // frame 0 holds 0, frame 255 holds 255 and frame 256 holds 0 again. The rest stays at
            // 128, neutral chroma. A frame size below the luma size is filled with the count
            // alone.
            const size_t luma = std::min<size_t>(frame.size(), kWidth * kHeight);
            std::fill(
                frame.begin(), frame.begin() + static_cast<long>(luma), static_cast<uint8_t>(n));
            // The callback is copied under the lock and called without it, so it may call back
            // into methods that take the lock. A callback replaced meanwhile can still finish this
            // one call. It must not call stopPreview(), which would make the thread join itself.
            FrameCallback cb = s->callback;
            l.unlock();
            if (cb)
                cb(frame.data(), frame.size());
            // Counted after the callback has returned, and also when none is set. The count
            // carries on across a stop and restart.
            s->delivered.fetch_add(1);
            l.lock();
            // The period is a pause after each delivery, so time spent in the callback adds to it.
            // The predicate lets a stop end the pause early.
            s->wake.wait_for(l, std::chrono::milliseconds(periodMs), [s] { return !s->running; });
        }
    });
    return true;
}

void Camera::setFrameSize(int id, size_t bytes)
{
    if (id < 0 || id > 3)
        return;
    std::lock_guard<std::mutex> g(gFrameSizesLock);
    gFrameSizes[id] = bytes;
}

void Camera::stopPreview()
{
    std::thread t;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->running = false;
        // The thread is moved out so that the join happens without the lock, which the worker must
        // retake before it can leave its loop. A second stop finds nothing to join.
        t = std::move(state_->thread);
    }
    state_->wake.notify_all();
    if (t.joinable())
        t.join();
}

bool Camera::previewing() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->running;
}

uint32_t Camera::framesDelivered() const { return state_->delivered.load(); }

void Camera::setRefusesParameters(int id, bool refuses)
{
    if (id >= 0 && id <= 3)
        gRefusesParameters[id] = refuses;
}

int Camera::setParameters(const std::string& text)
{
    // A refusal leaves the earlier parameters in place; accepted text is stored as given, without
    // parsing.
    if (gRefusesParameters[id_])
        return kBadValue;
    std::lock_guard<std::mutex> g(state_->lock);
    state_->parameters = text;
    return 0;
}

std::string Camera::getParameters() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->parameters;
}

struct AudioRecord::Thread {
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread worker;
};

AudioRecord::AudioRecord(const std::string& path) : path_(path) { }

AudioRecord::AudioRecord(const std::string& path, Callback callback, size_t readSize)
    : path_(path), callback_(std::move(callback)), readSize_(readSize == 0 ? 320 : readSize)
{ }

AudioRecord::~AudioRecord() { (void)stop(); }

int AudioRecord::initCheck() const
{
    if (path_.empty())
        return 0;
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f)
        return -1;
    std::fclose(f);
    return 0;
}

size_t AudioRecord::readFile(uint8_t* buffer, size_t size)
{
    // Zeroing first means that whatever the file cannot supply reads as zeros. With 200 bytes left
    // and 320 asked for, the buffer gets 200 bytes and 120 zeros, offset_ moves on by 200, and the
    // result is still 320.
    std::fill(buffer, buffer + size, uint8_t{0});
    if (path_.empty())
        return size;
    if (FILE* f = std::fopen(path_.c_str(), "rb")) {
        if (std::fseek(f, static_cast<long>(offset_), SEEK_SET) == 0)
            offset_ += std::fread(buffer, 1, size, f);
        std::fclose(f);
    }
    return size;
}

std::vector<uint8_t> AudioRecord::read()
{
    std::vector<uint8_t> chunk(320, 0);
    (void)readFile(chunk.data(), chunk.size());
    return chunk;
}

size_t AudioRecord::read(uint8_t* buffer, size_t size)
{
    return readFile(buffer, std::min(size, readSize_));
}

// The callback comes every readSize / 16 ms by the steady clock; a thread that falls behind
// catches up, but not by more than a second, as a recorder whose buffer overran loses audio.
int AudioRecord::start()
{
    // Starting again while running succeeds without a second thread; a recorder without a callback
    // cannot start.
    if (!callback_ || thread_)
        return thread_ ? 0 : -1;
    thread_ = std::make_unique<Thread>();
    Thread* t = thread_.get();
    // 16 bytes make one millisecond, so a read size of 320 gives 20000 microseconds.
    const auto period = std::chrono::microseconds(readSize_ * 1000 / 16);
    t->worker = std::thread([this, t, period] {
        auto next = std::chrono::steady_clock::now() + period;
        std::unique_lock<std::mutex> g(t->lock);
        while (!t->stopping) {
            if (t->wake.wait_until(g, next, [t] { return t->stopping; }))
                break;
            const auto now = std::chrono::steady_clock::now();
            if (now - next > std::chrono::seconds(1))
                next = now;
            // The lock is released so that stop() can set its flag during a callback; the flag is
            // seen once the due callbacks are done.
            g.unlock();
            // One callback for each period that has come due: waking 60 ms late with a 20 ms
            // period makes at least four calls, for 0, 20, 40 and 60 ms.
            while (next <= std::chrono::steady_clock::now()) {
                callback_();
                next += period;
            }
            g.lock();
        }
    });
    return 0;
}

int AudioRecord::stop()
{
    if (!thread_)
        return 0;
    {
        std::lock_guard<std::mutex> g(thread_->lock);
        thread_->stopping = true;
    }
    thread_->wake.notify_all();
    thread_->worker.join();
    // Clearing the pointer after the join lets start() run again.
    thread_.reset();
    return 0;
}

AudioTrack::AudioTrack(const std::string& path) : path_(path) { }

namespace {

// The output opened without waiting: a pipe nobody reads is refused rather than waited for.
int open_output(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
}

} // namespace

int AudioTrack::initCheck() const
{
    if (path_.empty())
        return 0;
    // The check opens the output just as write() does, so it creates a missing file.
    const int fd = open_output(path_);
    if (fd < 0)
        return -1;
    ::close(fd);
    return 0;
}

// A write never waits for the output: what an output that has stalled cannot take at once is
// dropped, as a loudspeaker that falls behind loses samples instead of holding up the call.
size_t AudioTrack::write(const uint8_t* pcm, size_t size)
{
    if (path_.empty()) {
        written_ += size;
        return size;
    }
    const int fd = open_output(path_);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, pcm + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A full pipe ends the loop here with EAGAIN, and the bytes accepted so far are what is
        // returned and added to written_.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    written_ += done;
    return done;
}

} // namespace vtandroid
