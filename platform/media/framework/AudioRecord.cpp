// The simulated microphone behind AudioRecord: a capture file read to its end, or silence
// paced at the real-time rate of 16-bit mono PCM.
#include <media/AudioRecord.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace android {

namespace {

// Simulates audio capture for a whole process: settings and counters are globals, while each
// record keeps its own descriptor, start time and byte total. The constructor opens the capture
// file set at that moment, start() marks the record as capturing, and read() then serves file
// bytes or paced zeros. A setting must therefore be made before the constructor or start() call it
// is meant to affect. g_mutex guards the plain globals; the two counters are atomic because read()
// and stop() change them without it.
std::mutex g_mutex;
std::string g_capture_file;
bool g_fail_start = false;
AudioRecord::Opened g_opened{};
std::atomic<uint64_t> g_sound_read_us{0};
std::atomic<int> g_capturing{0};

int64_t now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

AudioRecord::AudioRecord(int inputSource, uint32_t sampleRate, int format, uint32_t channels,
    int frameCount, uint32_t, callback_t, void*, int, int)
    : rate_(sampleRate)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Stored before the checks, so lastOpened() also reports a record that was refused.
    g_opened = {inputSource, sampleRate, channels, frameCount};
    if (format != 1 || sampleRate < 4000 || sampleRate > 48000 || frameCount <= 0) {
        status_ = -22;
        return;
    }
    if (!g_capture_file.empty()) {
        fd_ = open(g_capture_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            status_ = -19;
        }
    }
}

AudioRecord::~AudioRecord()
{
    stop();
    if (fd_ >= 0) {
        close(fd_);
    }
}

int AudioRecord::start()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (status_ != 0 || g_fail_start) {
        return -38;
    }
    // A repeated start() must not count the record twice, since stop() takes off just one.
    if (!started_) {
        ++g_capturing;
    }
    started_ = true;
    start_ns_ = now_ns();
    return 0;
}

void AudioRecord::stop()
{
    if (started_) {
        --g_capturing;
    }
    started_ = false;
}

ssize_t AudioRecord::read(void* buffer, size_t size)
{
    if (!started_) {
        return -38;
    }
    if (fd_ >= 0) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n > 0) {
            // Two bytes per sample: 3200 bytes at 16000 Hz add 100000 microseconds.
            g_sound_read_us += static_cast<uint64_t>(n) * 1000000 / (rate_ * 2);
        }
        return n;
    }
    // Silence, at the pace a microphone delivers it.
    memset(buffer, 0, size);
    delivered_ += size;
    // The deadline comes from the running total, not from this chunk: at 8000 Hz, 16000 bytes in
    // total fall due one second after start_ns_. Time the caller spends between reads shortens the
    // wait.
    const int64_t due = start_ns_ + static_cast<int64_t>(delivered_ * 1000000000 / (rate_ * 2));
    const int64_t wait = due - now_ns();
    if (wait > 0) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    }
    g_sound_read_us += static_cast<uint64_t>(size) * 1000000 / (rate_ * 2);
    return static_cast<ssize_t>(size);
}

void AudioRecord::setCaptureFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_capture_file = path;
}

void AudioRecord::failStart(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fail_start = fail;
}

uint64_t AudioRecord::soundReadUs() { return g_sound_read_us.load(); }

int AudioRecord::recordsCapturing() { return g_capturing.load(); }

AudioRecord::Opened AudioRecord::lastOpened()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_opened;
}

} // namespace android
