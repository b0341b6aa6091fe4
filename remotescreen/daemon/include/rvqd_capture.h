// zjrvqd's capture side: the request state machine, the framebuffer reader and the resizer
// that turns a 32-bit screen into a half-size planar 7-bit YCbCr 4:2:0 frame for the core.
#pragma once

#include "zjx/base/fd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One-byte capture requests from the core.
enum RvqCaptureRequest : uint8_t {
    RVQ_CAPTURE_NOW = 0,
    RVQ_CAPTURE_WHEN_UPDATED = 1,
    RVQ_CAPTURE_START = 2,
    RVQ_CAPTURE_STOP = 3,
    RVQ_CAPTURE_SCREEN_OFF = 4,
    RVQ_CAPTURE_SCREEN_ON = 5,
};

// One-byte grab notices to the core.
enum RvqGrNotice : uint8_t {
    RVQ_IPC_GR_FRAME = 16,
    RVQ_IPC_GR_PENDING = 17,
    RVQ_IPC_GR_SCREEN_OFF = 18,
    RVQ_IPC_GR_FAILED = 19,
    RVQ_IPC_GR_NO_MEMORY = 20,
};

// Capture states.
enum RvqCaptureState : int {
    RVQ_S_IDLE = 0,
    RVQ_S_RUNNING = 1,
    RVQ_S_RUNNING_AGAIN = 2,
    RVQ_S_OFF = 3,
    RVQ_S_OFF_TOLD = 4,
    RVQ_S_OFF_WAITING = 5,
    RVQ_S_NO_MEMORY = 6,
};

// What the state machine asks of the capture thread for one request.
struct RvqCaptureAction {
    bool capture_now = false;
    int notice = -1; // a notice to send at once, -1 for none
};

// Feeds one request; updates *state and says what to do.
[[nodiscard]] RvqCaptureAction rvqd_capture_feed(int* state, uint8_t request);

// Half-size frame geometry for a W x H screen.
struct RvqFrameGeometry {
    uint32_t luma_width;
    uint32_t luma_height;
    uint32_t chroma_width;
    uint32_t chroma_height;
    uint32_t length;
};
RvqFrameGeometry rvqd_frame_geometry(uint32_t width, uint32_t height);

// The colour table: one entry per RGB565 value, Y in bits 20 and up, Cb in 10..19, Cr in 0..9.
const uint32_t* rvqd_colour_table();

// Resizer for one screen size; buffers allocated once.
class RvqResizer {
public:
    RvqResizer(uint32_t width, uint32_t height);
    // Converts a 32-bit screen (red 16..23, green 8..15, blue 0..7) of width x height pixels.
    void resize(const uint8_t* screen);
    // The three planes. When the half-size screen has an odd side they hold more than the
    // frame length the core is sent (w2 x h2 x 3 / 2), which then ends inside the Cr plane.
    const std::vector<uint8_t>& frame() const { return frame_; }
    const RvqFrameGeometry& geometry() const { return geometry_; }

private:
    uint32_t width_;
    uint32_t height_;
    RvqFrameGeometry geometry_;
    std::vector<uint16_t> rgb565_;
    std::vector<uint8_t> frame_;
};

// The framebuffer as the capture thread reads it.
struct RvqFramebuffer {
    zjx::unique_fd fd;
    uint32_t full_size = 0;
    uint32_t page_size = 0;
    uint32_t xres = 0;
    uint32_t yres = 0;
    uint32_t bytes_per_pixel = 0;
    std::vector<uint8_t> screen;
};

[[nodiscard]] bool rvqd_fb_open(RvqFramebuffer* fb, const char* path);
// Copies the visible screen when the backlight is on; with it off the last copy stays.
[[nodiscard]] bool rvqd_fb_capture(RvqFramebuffer* fb);
void rvqd_fb_close(RvqFramebuffer* fb);

// Sends a frame in datagrams of at most 64 KiB, halving on ENOBUFS. send() returns the bytes
// taken or -1 with errno. Returns false when the frame was abandoned; *state becomes
// RVQ_S_NO_MEMORY when the datagram size fell below 1 KiB.
using RvqSendFunction = std::function<long(const uint8_t* data, size_t length)>;
[[nodiscard]] bool rvqd_send_frame(
    const uint8_t* data, size_t length, int* state, const RvqSendFunction& send);

// The framebuffer driver's private requests: copy the visible screen, read the backlight.
constexpr unsigned long RVQ_FB_COPY_SCREEN = 0x4620;
constexpr unsigned long RVQ_FB_BACKLIGHT = 0x4621;
