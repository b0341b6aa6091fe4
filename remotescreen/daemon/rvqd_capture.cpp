// zjrvqd's capture side: which request captures when, reading the framebuffer through its
// driver's private copy request, and the table-driven halving into 7-bit YCbCr 4:2:0.
#include "rvqd_capture.h"

#include <android/log.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr const char TAG[] = "RVQ_NDK";

int change(int* state, int next)
{
    *state = next;
    return next;
}

void unhandled(const char* name, int state)
{
    __android_log_print(
        ANDROID_LOG_WARN, TAG, "[daemon/capture] unhandled %s in state %d", name, state);
}

uint32_t colour_entry(uint32_t rgb565)
{
    int r7 = static_cast<int>((rgb565 >> 11) & 0x1F) * 4;
    int g7 = static_cast<int>((rgb565 >> 5) & 0x3F) * 2;
    int b7 = static_cast<int>(rgb565 & 0x1F) * 4;
    int y = (299 * r7 + 587 * g7 + 114 * b7) / 1000;
    int cb = (-1687 * r7 - 3313 * g7 + 5000 * b7) / 10000 + 63;
    int cr = (5000 * r7 - 4187 * g7 - 813 * b7) / 10000 + 63;
    return (static_cast<uint32_t>(y) << 20) | (static_cast<uint32_t>(cb) << 10)
        | static_cast<uint32_t>(cr);
}

} // namespace

RvqCaptureAction rvqd_capture_feed(int* state, uint8_t request)
{
    RvqCaptureAction action;
    const int current = *state;
    switch (request) {
    case RVQ_CAPTURE_NOW:
        switch (current) {
        case RVQ_S_IDLE:
            change(state, RVQ_S_RUNNING);
            action.capture_now = true;
            break;
        case RVQ_S_RUNNING:
            action.notice = RVQ_IPC_GR_PENDING;
            break;
        case RVQ_S_OFF:
            change(state, RVQ_S_OFF_TOLD);
            action.notice = RVQ_IPC_GR_SCREEN_OFF;
            break;
        case RVQ_S_OFF_TOLD:
            change(state, RVQ_S_OFF_WAITING);
            break;
        case RVQ_S_NO_MEMORY:
            action.notice = RVQ_IPC_GR_NO_MEMORY;
            __android_log_print(ANDROID_LOG_WARN, TAG,
                "[daemon/capture] return error in state S_NO_MEMORY(%d)", current);
            break;
        default:
            unhandled("CAPTURE_NOW", current);
        }
        break;
    case RVQ_CAPTURE_WHEN_UPDATED:
        switch (current) {
        case RVQ_S_IDLE:
            change(state, RVQ_S_RUNNING);
            action.capture_now = true;
            break;
        case RVQ_S_RUNNING:
            change(state, RVQ_S_RUNNING_AGAIN);
            break;
        case RVQ_S_OFF:
            change(state, RVQ_S_OFF_TOLD);
            action.notice = RVQ_IPC_GR_SCREEN_OFF;
            break;
        case RVQ_S_OFF_TOLD:
            change(state, RVQ_S_OFF_WAITING);
            break;
        default:
            unhandled("CAPTURE_WHEN_UPDATED", current);
        }
        break;
    case RVQ_CAPTURE_START:
    case RVQ_CAPTURE_STOP:
        change(state, RVQ_S_IDLE);
        if (current == RVQ_S_IDLE) {
            __android_log_print(ANDROID_LOG_DEBUG, TAG,
                request == RVQ_CAPTURE_START ? "[daemon/capture] capture started"
                                             : "[daemon/capture] capture stopped");
        }
        break;
    case RVQ_CAPTURE_SCREEN_OFF:
        switch (current) {
        case RVQ_S_IDLE:
        case RVQ_S_RUNNING:
            change(state, RVQ_S_OFF);
            break;
        case RVQ_S_RUNNING_AGAIN:
            change(state, RVQ_S_OFF_TOLD);
            action.notice = RVQ_IPC_GR_SCREEN_OFF;
            break;
        default:
            unhandled("SCREEN_OFF", current);
        }
        break;
    case RVQ_CAPTURE_SCREEN_ON:
        switch (current) {
        case RVQ_S_OFF:
        case RVQ_S_OFF_TOLD:
            change(state, RVQ_S_IDLE);
            __android_log_print(ANDROID_LOG_WARN, TAG,
                "[daemon/capture] turn on, right after turning off in state %d", *state);
            break;
        case RVQ_S_OFF_WAITING:
            change(state, RVQ_S_RUNNING);
            action.capture_now = true;
            break;
        default:
            __android_log_print(
                ANDROID_LOG_WARN, TAG, "[daemon/capture] ignored SCREEN_ON in state %d", current);
        }
        break;
    default:
        __android_log_print(ANDROID_LOG_ERROR, TAG,
            "[daemon/capture] unhandled request %d in state %d", request, current);
    }
    return action;
}

RvqFrameGeometry rvqd_frame_geometry(uint32_t width, uint32_t height)
{
    RvqFrameGeometry g{};
    g.luma_width = (width + 1) / 2;
    g.luma_height = (height + 1) / 2;
    g.chroma_width = (g.luma_width + 1) / 2;
    g.chroma_height = (g.luma_height + 1) / 2;
    g.length = g.luma_width * g.luma_height * 3 / 2;
    return g;
}

const uint32_t* rvqd_colour_table()
{
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> entries(65536);
        for (uint32_t i = 0; i < entries.size(); i++) {
            entries[i] = colour_entry(i);
        }
        return entries;
    }();
    return table.data();
}

RvqResizer::RvqResizer(uint32_t width, uint32_t height)
    : width_(width),
      height_(height),
      geometry_(rvqd_frame_geometry(width, height)),
      rgb565_(size_t{width} * height),
      frame_(size_t{geometry_.luma_width} * geometry_.luma_height
          + 2 * size_t{geometry_.chroma_width} * geometry_.chroma_height)
{
    rvqd_colour_table();
    __android_log_print(ANDROID_LOG_DEBUG, TAG,
        "[resize] resizer created for width: %d, height: %d, size: %d",
        static_cast<int>(geometry_.luma_width), static_cast<int>(geometry_.luma_height),
        static_cast<int>(geometry_.length));
}

void RvqResizer::resize(const uint8_t* screen)
{
    const uint32_t* table = rvqd_colour_table();
    for (size_t i = 0; i < rgb565_.size(); i++) {
        uint32_t pixel = uint32_t{screen[i * 4]} | (uint32_t{screen[i * 4 + 1]} << 8)
            | (uint32_t{screen[i * 4 + 2]} << 16);
        rgb565_[i] = static_cast<uint16_t>(
            ((pixel >> 19) & 0x1F) << 11 | ((pixel >> 10) & 0x3F) << 5 | ((pixel >> 3) & 0x1F));
    }
    const RvqFrameGeometry& g = geometry_;
    uint8_t* luma = frame_.data();
    uint8_t* cb_plane = luma + size_t{g.luma_width} * g.luma_height;
    uint8_t* cr_plane = cb_plane + size_t{g.chroma_width} * g.chroma_height;
    // Odd screen sizes read their last row or column again instead of past the screen.
    auto pixel_at = [&](uint32_t row, uint32_t column) {
        row = row < height_ ? row : height_ - 1;
        column = column < width_ ? column : width_ - 1;
        return table[rgb565_[size_t{row} * width_ + column]];
    };
    for (uint32_t j = 0; j < g.chroma_height; j++) {
        for (uint32_t i = 0; i < g.chroma_width; i++) {
            uint32_t cb_total = 0;
            uint32_t cr_total = 0;
            for (uint32_t a = 0; a < 2; a++) {
                for (uint32_t b = 0; b < 2; b++) {
                    uint32_t row = 4 * j + 2 * a;
                    uint32_t column = 4 * i + 2 * b;
                    uint32_t sum = pixel_at(row, column) + pixel_at(row, column + 1)
                        + pixel_at(row + 1, column) + pixel_at(row + 1, column + 1);
                    uint32_t luma_row = 2 * j + a;
                    uint32_t luma_column = 2 * i + b;
                    if (luma_row < g.luma_height && luma_column < g.luma_width) {
                        luma[size_t{luma_row} * g.luma_width + luma_column]
                            = static_cast<uint8_t>((sum >> 20) >> 2);
                    }
                    cb_total += ((sum >> 10) & 0x3FF) >> 2;
                    cr_total += (sum & 0x3FF) >> 2;
                }
            }
            cb_plane[size_t{j} * g.chroma_width + i] = static_cast<uint8_t>(cb_total >> 2);
            cr_plane[size_t{j} * g.chroma_width + i] = static_cast<uint8_t>(cr_total >> 2);
        }
    }
}

bool rvqd_fb_open(RvqFramebuffer* fb, const char* path)
{
    fb->fd.reset(open(path, O_RDONLY));
    if (fb->fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, TAG, "[capture/ioctl] failed to open %s", path);
        return false;
    }
    fb_fix_screeninfo fixed{};
    if (ioctl(fb->fd, FBIOGET_FSCREENINFO, &fixed) < 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[capture/ioctl] failed to get fixed screen l_info");
        rvqd_fb_close(fb);
        return false;
    }
    fb->full_size = fixed.smem_len;
    __android_log_print(
        ANDROID_LOG_INFO, TAG, "[capture/ioctl] full_size: %d", static_cast<int>(fb->full_size));
    fb_var_screeninfo variable{};
    if (ioctl(fb->fd, FBIOGET_VSCREENINFO, &variable) < 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[capture/ioctl] failed to get variable screen l_info");
        rvqd_fb_close(fb);
        return false;
    }
    fcntl(fb->fd, F_SETFD, FD_CLOEXEC);
    fb->xres = variable.xres;
    fb->yres = variable.yres;
    fb->bytes_per_pixel = variable.bits_per_pixel / 8;
    fb->page_size = fb->xres * fb->yres * fb->bytes_per_pixel;
    __android_log_print(ANDROID_LOG_INFO, TAG,
        "[capture/ioctl] page_size: %d (%d x %d), bytespp: %d", static_cast<int>(fb->page_size),
        static_cast<int>(fb->xres), static_cast<int>(fb->yres),
        static_cast<int>(fb->bytes_per_pixel));
    // The resizer reads 32-bit pixels: a screen of another depth is not one this daemon serves.
    if (fb->bytes_per_pixel != 4 || fb->xres == 0 || fb->yres == 0) {
        __android_log_print(ANDROID_LOG_ERROR, TAG,
            "[capture/ioctl] unsupported screen %d x %d, bytespp: %d", static_cast<int>(fb->xres),
            static_cast<int>(fb->yres), static_cast<int>(fb->bytes_per_pixel));
        rvqd_fb_close(fb);
        return false;
    }
    fb->screen.assign(fb->page_size, 0);
    return true;
}

bool rvqd_fb_capture(RvqFramebuffer* fb)
{
    if (fb->fd < 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[capture/ioctl] failed to open /dev/graphics/fb0");
        return false;
    }
    int level = 0;
    if (ioctl(fb->fd, RVQ_FB_BACKLIGHT, &level) < 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[capture/ioctl] failed to get backlight level");
        return true;
    }
    if (level <= 0) {
        return true;
    }
    if (ioctl(fb->fd, RVQ_FB_COPY_SCREEN, fb->screen.data()) < 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[capture/ioctl] failed to capture screen from ioctl");
        rvqd_fb_close(fb);
        return false;
    }
    return true;
}

void rvqd_fb_close(RvqFramebuffer* fb) { fb->fd.reset(); }

bool rvqd_send_frame(const uint8_t* data, size_t length, int* state, const RvqSendFunction& send)
{
    size_t size = 65536;
    size_t sent = 0;
    while (sent < length) {
        size_t chunk = length - sent < size ? length - sent : size;
        long n = send(data + sent, chunk);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        int error = errno;
        if (error != ENOBUFS) {
            __android_log_print(ANDROID_LOG_ERROR, TAG,
                "[daemon/capture] failed to send, left: %d, error: %d (%s)",
                static_cast<int>(length - sent), error, strerror(error));
            return false;
        }
        size /= 2;
        __android_log_print(ANDROID_LOG_ERROR, TAG,
            "[daemon/capture] failed to send, ENOBUFS, mtu changed to %d", static_cast<int>(size));
        if (size < 1024) {
            *state = RVQ_S_NO_MEMORY;
            __android_log_print(ANDROID_LOG_ERROR, TAG,
                "[daemon/capture] failed to send, ENOBUFS, l_ipc_mtu < 1024");
            return false;
        }
    }
    return true;
}
