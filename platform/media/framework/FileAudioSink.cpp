// The media framework's side of a player plug-in: the audio sink a player writes PCM to, and a
// sink that writes what it is given to a file (what the simulated phone plays into).
#include <media/MediaPlayerInterface.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace android {

// Writes the PCM a player delivers to a file and logs each playback call for later inspection.
// open() must succeed before write() can, and close() ends that until the next open(). start(),
// stop(), flush() and pause() only add to the log, so they neither gate writing nor discard data.
// One mutex guards the descriptor, format, byte count, log and failure switches, so calls may come
// from different threads.
FileAudioSink::FileAudioSink(std::string path) : path_(std::move(path)) { }

FileAudioSink::~FileAudioSink()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Callers already hold mutex_; locking it here as well would deadlock.
void FileAudioSink::note(std::string call) { calls_.push_back(std::move(call)); }

bool FileAudioSink::ready() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_ >= 0;
}

int FileAudioSink::open(
    uint32_t sampleRate, int channelCount, int format, int bufferCount, AudioCallback, void*)
{
    std::lock_guard<std::mutex> lock(mutex_);
    note("open " + std::to_string(sampleRate) + " " + std::to_string(channelCount) + " "
        + std::to_string(format) + " " + std::to_string(bufferCount));
    if (fail_open_) {
        return -1;
    }
    // Opening again without a close() keeps the descriptor and only updates the format. After a
    // close(), O_APPEND makes new sound follow what the file already holds.
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            return -1;
        }
    }
    rate_ = sampleRate;
    channels_ = channelCount;
    return 0;
}

void FileAudioSink::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    note("start");
}

ssize_t FileAudioSink::write(const void* buffer, size_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    note("write " + std::to_string(size));
    if (fail_write_ || fd_ < 0) {
        return -1;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    // A single ::write may take only part of the data: if 1000 of 4096 bytes go out, the next
    // round sends the remaining 3096 from p + 1000.
    while (done < size) {
        ssize_t n = ::write(fd_, p + done, size - done);
        if (n <= 0) {
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // Reached only once the whole buffer is out, so a call that fails adds nothing to the count.
    written_ += size;
    return static_cast<ssize_t>(size);
}

void FileAudioSink::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    note("stop");
}

void FileAudioSink::flush()
{
    std::lock_guard<std::mutex> lock(mutex_);
    note("flush");
}

void FileAudioSink::pause()
{
    std::lock_guard<std::mutex> lock(mutex_);
    note("pause");
}

void FileAudioSink::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    note("close");
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting to -1 makes ready() false and write() fail, and keeps the destructor from
        // closing the same number twice.
        fd_ = -1;
    }
}

std::vector<std::string> FileAudioSink::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

uint32_t FileAudioSink::sampleRate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
}

int FileAudioSink::channelCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_;
}

uint64_t FileAudioSink::bytesWritten() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

void FileAudioSink::failOpen(bool fail)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fail_open_ = fail;
}

void FileAudioSink::failWrite(bool fail)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fail_write_ = fail;
}

} // namespace android
