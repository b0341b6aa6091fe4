// The platform's audio capture as a recorder meets it: a record opened for a source, rate,
// format and channel mask, started, read in chunks and stopped. This stand-in simulates the
// microphone: silence at the real-time rate, or (for tests) the bytes of a capture file, read
// once to its end.
#ifndef PLATFORM_MEDIA_MEDIA_AUDIORECORD_H
#define PLATFORM_MEDIA_MEDIA_AUDIORECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#ifndef ZJX_MEDIA_VISIBLE
#define ZJX_MEDIA_VISIBLE __attribute__((visibility("default")))
#endif

namespace android {

class ZJX_MEDIA_VISIBLE AudioRecord {
public:
    using callback_t = void (*)(int event, void* user, void* info);

    AudioRecord(int inputSource, uint32_t sampleRate, int format, uint32_t channels, int frameCount,
        uint32_t flags, callback_t cbf, void* user, int notificationFrames, int sessionId);
    ~AudioRecord();
    AudioRecord(const AudioRecord&) = delete;
    AudioRecord& operator=(const AudioRecord&) = delete;

    // 0 when the record can capture (a supported source, rate and format).
    int initCheck() const { return status_; }
    int start();
    void stop();
    // Up to size bytes; 0 at the end of a capture file, negative when not started.
    ssize_t read(void* buffer, size_t size);

    // The simulated microphone: a file whose bytes are captured (empty: silence), and whether
    // the next records fail to start. Process-wide, for tests.
    static void setCaptureFile(const std::string& path);
    static void failStart(bool fail);
    // What the last record was opened with: source, rate, channel mask, frame count.
    struct Opened {
        int inputSource;
        uint32_t sampleRate;
        uint32_t channels;
        int frameCount;
    };
    static Opened lastOpened();
    // How much sound every record of the process has read so far, in microseconds of 16-bit
    // mono at each record's rate: tests wait on it instead of on the clock.
    static uint64_t soundReadUs();
    // How many records of the process are started and not yet stopped or deleted.
    static int recordsCapturing();

private:
    int status_ = 0;
    int fd_ = -1;
    bool started_ = false;
    uint32_t rate_ = 0;
    uint64_t delivered_ = 0;
    int64_t start_ns_ = 0;
};

} // namespace android

#endif
