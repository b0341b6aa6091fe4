// Stand-ins for the Android media pieces the video-call library uses on the phone: the camera
// client (preview frames, here synthetic), the display surface (here it records what is
// presented), and the audio recorder and player (PCM from and to files). Java hands surfaces
// over as the int field "mNativeSurface"; here that int is the handle of a registered Surface.
#ifndef ZJX_VTANDROID_H
#define ZJX_VTANDROID_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace vtandroid {

// A display surface that keeps what is posted to it.
class Surface {
public:
    // A new surface and its handle (never 0).
    static int create();
    // The surface of a handle, or null.
    static std::shared_ptr<Surface> fromHandle(int handle);
    static void destroy(int handle);

    int handle() const { return handle_; }
    // One picture: width x height, bytes per pixel, the pixels row by row.
    void post(int width, int height, int bytesPerPixel, const uint8_t* data, size_t size);
    size_t framesPosted() const;
    std::vector<uint8_t> lastFrame() const;

    explicit Surface(int handle);

private:
    int handle_;
    struct State;
    std::shared_ptr<State> state_;
};

// The camera client: preview frames (176x144 planar YUV 4:2:0, 38016 bytes) delivered on a
// thread of its own at the preview rate while the preview runs. Frame n has luma n & 0xFF at
// every pixel, so a receiver can tell frames apart.
class Camera {
public:
    using FrameCallback = std::function<void(const uint8_t* frame, size_t size)>;
    static constexpr int kWidth = 176;
    static constexpr int kHeight = 144;
    static constexpr size_t kFrameSize = kWidth * kHeight * 3 / 2;

    // Cameras 0 to 3 exist; another id gives null.
    static std::unique_ptr<Camera> open(int id);
    ~Camera();
    int id() const { return id_; }
    void setPreviewCallback(FrameCallback callback);
    // Frames every periodMs milliseconds until stopPreview.
    bool startPreview(int periodMs = 67);
    void stopPreview();
    bool previewing() const;
    uint32_t framesDelivered() const;
    // A faulty camera: the frames camera id delivers from now on have this many bytes (luma
    // first, then chroma 128, as far as they go); kFrameSize again mends it.
    static void setFrameSize(int id, size_t bytes);
    // A camera that refuses every parameter set from now on (false mends it).
    static void setRefusesParameters(int id, bool refuses);
    // The camera service's status: 0, or kBadValue for a set the camera refuses (its
    // parameters stay as they were).
    static constexpr int kBadValue = -22;
    int setParameters(const std::string& text);
    std::string getParameters() const;

private:
    explicit Camera(int id);
    struct State;
    int id_;
    std::unique_ptr<State> state_;
};

// The audio recorder: 16-bit mono PCM at 8 kHz read from a file (silence when there is no file
// or it has ended). Read on demand in 20 ms chunks of 320 bytes, or in callback mode: once
// started, a thread of its own calls the callback each time readSize bytes have been recorded
// (readSize / 16 milliseconds), and the callback reads them.
class AudioRecord {
public:
    using Callback = std::function<void()>;
    explicit AudioRecord(const std::string& path);
    AudioRecord(const std::string& path, Callback callback, size_t readSize = 320);
    ~AudioRecord();
    AudioRecord(const AudioRecord&) = delete;
    AudioRecord& operator=(const AudioRecord&) = delete;
    // 0 when the input can be read (no path, or a file that opens), else -1.
    int initCheck() const;
    // The next 320-byte chunk.
    std::vector<uint8_t> read();
    // The next bytes recorded, at most size and at most readSize: what one callback announces.
    size_t read(uint8_t* buffer, size_t size);
    // The callback thread runs from start to stop (which waits for it); 0 on success.
    int start();
    int stop();

private:
    size_t readFile(uint8_t* buffer, size_t size);
    std::string path_;
    size_t offset_ = 0;
    Callback callback_;
    size_t readSize_ = 320;
    struct Thread;
    std::unique_ptr<Thread> thread_;
};

// The audio player: PCM appended to a file (or counted only when there is no path).
class AudioTrack {
public:
    explicit AudioTrack(const std::string& path);
    // 0 when the output can be written (no path, or a file that opens for appending), else -1.
    int initCheck() const;
    // The bytes the output took; an output that cannot take more at once (a stalled reader)
    // is not waited for, and the rest is dropped.
    size_t write(const uint8_t* pcm, size_t size);
    size_t bytesWritten() const { return written_; }
    // Playback runs from start to stop; writes reach the output at once, so flush has nothing
    // to drop.
    void start() { playing_ = true; }
    void stop() { playing_ = false; }
    void flush() { }
    bool playing() const { return playing_; }

private:
    std::string path_;
    size_t written_ = 0;
    bool playing_ = false;
};

} // namespace vtandroid

#endif
