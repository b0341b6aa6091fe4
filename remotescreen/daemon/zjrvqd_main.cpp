// zjrvqd: the capture and USB bridge daemon of the remote phone-screen service. The capture
// thread answers the core's one-byte requests with grab notices and half-size frames; the
// USB reader relays the PC's packets to the core, and the relay thread frames the core's
// packets for the port. The threads run until the process is killed.
#include "rvq_sysutil.h"
#include "rvqd_capture.h"
#include "rvqd_paths.h"
#include "rvqd_usb.h"

#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include <android/log.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char TAG[] = "RVQ_NDK";

std::string socket_path(const char* name) { return rvqd_socket_dir() + "/" + name; }

// ---- socket folder ----

void make_socket_dir(const std::string& path)
{
    struct stat info { };
    if (stat(path.c_str(), &info) == 0) {
        __android_log_print(
            ANDROID_LOG_DEBUG, TAG, "[daemon/mkdir] dir already exists: %s", path.c_str());
        return;
    }
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') {
            continue;
        }
        std::string prefix = path.substr(0, i);
        if (prefix.empty() || stat(prefix.c_str(), &info) == 0) {
            continue;
        }
        if (mkdir(prefix.c_str(), 0777) != 0) {
            __android_log_print(
                ANDROID_LOG_DEBUG, TAG, "[damon/mkdir] mkdir failed: %s", prefix.c_str());
            return;
        }
        __android_log_print(ANDROID_LOG_DEBUG, TAG, "[damon/mkdir] dir made: %s", prefix.c_str());
    }
}

// ---- USB port ----

struct UsbPort {
    zjx::unique_fd read_fd;
    zjx::unique_fd write_fd;
    termios saved{};
    bool open = false;
    bool initialised = false;
};

UsbPort usb_port;

void usb_close()
{
    if (!usb_port.open) {
        return;
    }
    tcsetattr(usb_port.read_fd.get(), TCSANOW, &usb_port.saved);
    usb_port.read_fd.reset();
    usb_port.write_fd.reset();
    usb_port.open = false;
}

bool rvqd_serial_initialize()
{
    usb_close();
    zjx::unique_fd read_fd(open(RVQ_USB_PORT, O_RDWR | O_NOCTTY | O_CLOEXEC));
    zjx::unique_fd write_fd(read_fd >= 0 ? open(RVQ_USB_PORT, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1);
    if (read_fd < 0 || write_fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, TAG,
            "[daemon/usb] rvqd_serial_initialize : can't open serial port %s", RVQ_USB_PORT);
        perror(RVQ_USB_PORT);
        return false;
    }
    tcgetattr(read_fd.get(), &usb_port.saved);
    tcflush(read_fd.get(), TCIFLUSH);
    termios raw{};
    raw.c_iflag = IGNPAR;
    raw.c_oflag = 0;
    raw.c_lflag = 0;
    raw.c_cflag = B115200 | CS8 | CLOCAL | CREAD | CRTSCTS;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(read_fd.get(), TCSANOW, &raw);
    usb_port.read_fd = std::move(read_fd);
    usb_port.write_fd = std::move(write_fd);
    usb_port.open = true;
    return true;
}

void usb_write(const uint8_t* data, size_t length)
{
    if (!usb_port.initialised || !usb_port.open) {
        return;
    }
    // A port that fails loses the rest of the bytes, as a pulled cable would.
    (void)zjx::write_all(usb_port.write_fd.get(), data, length);
}

// ---- USB reader: PC to core ----

// One of the core's sockets as the USB reader sees it. The core reads its data socket only
// while a PC session is open, so the reader never waits on it: a datagram the core does not
// take within a short bound is dropped, and while the core keeps refusing, the next ones are
// dropped at once (a connect request behind them must still get through).
struct CoreSink {
    rvq_ipc_tx tx{};
    bool refusing = false;
};

constexpr int64_t CORE_RELAY_WAIT_MS = 200;

void relay_to_core(CoreSink* sink, const uint8_t* bytes, size_t length)
{
    const int64_t deadline = zjx::now_ms() + (sink->refusing ? 0 : CORE_RELAY_WAIT_MS);
    ssize_t n;
    for (;;) {
        n = rvq_ipc_tx_write_nonblock(&sink->tx, bytes, length);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || zjx::now_ms() >= deadline) {
            break;
        }
        // The kernel offers no wake-up for room in another socket's queue: look again soon.
        usleep(2000);
    }
    if (n == static_cast<ssize_t>(length)) {
        sink->refusing = false;
        return;
    }
    int error = errno;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        sink->refusing = true;
    }
    __android_log_print(ANDROID_LOG_DEBUG, TAG,
        "[daemon/usb] relaying %d bytes to core failed, error: %d (%s)", static_cast<int>(length),
        error, strerror(error));
}

void usb_reader()
{
    rvqd_serial_initialize();
    usb_port.initialised = true;
    auto buffer = std::make_unique<uint8_t[]>(RVQ_USB_BUFFER_SIZE);
    const std::string control_path = socket_path("ipc_usbctrl");
    const std::string data_path = socket_path("ipc_usbdata");
    CoreSink control;
    CoreSink data;
    rvq_ipc_tx_create(&control.tx, control_path.c_str());
    rvq_ipc_tx_create(&data.tx, data_path.c_str());
    size_t held = 0;
    for (;;) {
        ssize_t n = usb_port.open
            ? read(usb_port.read_fd.get(), buffer.get() + held, RVQ_USB_BUFFER_SIZE - held)
            : -1;
        if (n <= 0) {
            int error = errno;
            if (n < 0 && error == EINTR) {
                continue;
            }
            __android_log_print(ANDROID_LOG_DEBUG, TAG,
                "[daemon/usb] unable to receive from usb, rc: %d, remain_rx: %d, %s",
                static_cast<int>(n), static_cast<int>(held), strerror(error));
            usleep(static_cast<useconds_t>(zjx::real_wait_ms(3000)) * 1000);
            rvqd_serial_initialize();
            continue;
        }
        held += static_cast<size_t>(n);
        size_t consumed = rvqd_usb_parse(
            buffer.get(), held,
            [&](const uint8_t* bytes, size_t length) { relay_to_core(&control, bytes, length); },
            [&](const uint8_t* bytes, size_t length) { relay_to_core(&data, bytes, length); });
        memmove(buffer.get(), buffer.get() + consumed, held - consumed);
        held -= consumed;
    }
}

// ---- relay: core to PC ----

void relay_thread()
{
    const std::string diag_path = socket_path("ipc_diag");
    rvq_ipc_rx diag{};
    if (rvq_ipc_rx_create(&diag, diag_path.c_str()) == 0) {
        __android_log_print(ANDROID_LOG_DEBUG, TAG,
            "[daemon/usb] ipc receiver creation failed : %s", diag_path.c_str());
    }
    auto buffer = std::make_unique<uint8_t[]>(RVQ_USB_BUFFER_SIZE);
    size_t held = 0;
    for (;;) {
        ssize_t n = rvq_ipc_rx_read(&diag, buffer.get() + held, RVQ_USB_BUFFER_SIZE - held);
        if (n < 0) {
            int error = errno;
            __android_log_print(ANDROID_LOG_DEBUG, TAG,
                "[daemon/usb] unable to receive from core, rc: %d, remain_rx: %d, %s",
                static_cast<int>(n), static_cast<int>(held), strerror(error));
            if (diag.fd < 0) {
                // Without a receiver there is nothing to wait on: try to make one again later.
                usleep(static_cast<useconds_t>(zjx::real_wait_ms(3000)) * 1000);
                // Failure is retried on the next turn of the loop.
                (void)rvq_ipc_rx_create(&diag, diag_path.c_str());
            }
            continue;
        }
        held += static_cast<size_t>(n);
        size_t consumed = rvqd_relay_parse(buffer.get(), held, usb_write);
        if (held > consumed) {
            memmove(buffer.get(), buffer.get() + consumed, held - consumed);
            __android_log_print(ANDROID_LOG_DEBUG, TAG,
                "[daemon/usb] move remaining data, remain_rx: %d, consumed: %d",
                static_cast<int>(held - consumed), static_cast<int>(consumed));
        }
        held -= consumed;
    }
}

// ---- capture ----

struct Capture {
    RvqFramebuffer fb;
    rvq_ipc_rx requests{};
    rvq_ipc_tx grab{};
    std::string requests_path;
    std::string grab_path;
    std::unique_ptr<RvqResizer> resizer;
    int state = RVQ_S_IDLE;
};

bool capture_initialize(Capture* capture)
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "[daemon/capture] initialize");
    if (!rvqd_fb_open(&capture->fb, RVQ_FRAMEBUFFER)) {
        return false;
    }
    capture->requests_path = socket_path("ipc_capture");
    capture->grab_path = socket_path("ipc_gr");
    if (rvq_ipc_rx_create(&capture->requests, capture->requests_path.c_str()) == 0) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[daemon/capture] ipc receiver creation failed");
        return false;
    }
    rvq_ipc_tx_create(&capture->grab, capture->grab_path.c_str());
    capture->resizer = std::make_unique<RvqResizer>(capture->fb.xres, capture->fb.yres);
    return true;
}

// Sends to the core without waiting for ever: a core that stops reading its grab socket costs
// this thread at most the bound per datagram, and the datagram is then given up (EAGAIN).
constexpr int64_t CORE_SEND_WAIT_MS = 2000;

ssize_t send_to_core(rvq_ipc_tx* tx, const void* data, size_t length)
{
    const int64_t deadline = zjx::now_ms() + CORE_SEND_WAIT_MS;
    for (;;) {
        ssize_t n = rvq_ipc_tx_write_nonblock(tx, data, length);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return n;
        }
        if (zjx::now_ms() >= deadline) {
            errno = EAGAIN;
            return -1;
        }
        // The kernel offers no wake-up for room in another socket's queue: look again soon.
        usleep(2000);
    }
}

void send_notice(Capture* capture, int notice)
{
    uint8_t byte = static_cast<uint8_t>(notice);
    if (send_to_core(&capture->grab, &byte, 1) != 1) {
        __android_log_print(
            ANDROID_LOG_ERROR, TAG, "[daemon/capture] unable to send request %d", notice);
    }
}

void* capture_thread(void* argument)
{
    auto* capture = static_cast<Capture*>(argument);
    for (;;) {
        uint8_t request[16];
        ssize_t n = rvq_ipc_rx_read(&capture->requests, request, sizeof(request));
        if (n <= 0) {
            __android_log_print(
                ANDROID_LOG_WARN, TAG, "[daemon/capture] unable to receive request");
            if (capture->requests.fd < 0) {
                return nullptr;
            }
            continue;
        }
        RvqCaptureAction action = rvqd_capture_feed(&capture->state, request[0]);
        if (action.notice >= 0) {
            send_notice(capture, action.notice);
        }
        if (action.capture_now) {
            if (rvqd_fb_capture(&capture->fb)) {
                capture->resizer->resize(capture->fb.screen.data());
                send_notice(capture, RVQ_IPC_GR_FRAME);
                const auto& frame = capture->resizer->frame();
                (void)rvqd_send_frame(frame.data(), capture->resizer->geometry().length,
                    &capture->state, [capture](const uint8_t* bytes, size_t length) {
                        return static_cast<long>(send_to_core(&capture->grab, bytes, length));
                    });
            } else {
                send_notice(capture, RVQ_IPC_GR_FAILED);
            }
        }
        if (capture->state == RVQ_S_RUNNING) {
            capture->state = RVQ_S_IDLE;
        }
    }
}

} // namespace

int main()
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "[daemon] initialize\n");
    make_socket_dir(rvqd_socket_dir());
    std::thread relay(relay_thread);
    std::thread reader(usb_reader);
    reader.detach();
    static Capture capture;
    if (!capture_initialize(&capture)) {
        __android_log_print(ANDROID_LOG_ERROR, TAG, "[daemon] unable to initialize capture\n");
        relay.join();
    } else {
        pthread_t thread{};
        rvq_thread_create_priority(&thread, 10, capture_thread, &capture);
        __android_log_print(ANDROID_LOG_DEBUG, TAG, "[daemon/capture] thread created for %p\n",
            static_cast<void*>(&capture));
        pthread_join(thread, nullptr);
    }
    __android_log_print(ANDROID_LOG_ERROR, TAG, "[daemon] terminates\n");
    _exit(0);
}
