// USB transport adapter. Two tasks only read sockets and post events: the control task turns
// the PC's connection requests into connected and disconnected events and answers them, and
// the data task reports readable data once per read by the core.
#include "rvq_xpt_usb.h"

#include "rvq_stream.h"
#include "rvq_sysutil.h"

#include "zjx/base/clock.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int32_t USB = 1;

struct UsbAdapter {
    void (*event)(int32_t type, int32_t event, uint8_t byte) = nullptr;
    std::atomic<bool> enabled{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> stopping{false};
    rvq_ipc_rx control{-1, {}, {}, 0};
    rvq_ipc_rx data{-1, {}, {}, 0};
    rvq_ipc_tx diag{-1, nullptr, {}, 0};
    rvq_signal read_done{};
    std::thread control_task;
    std::thread data_task;
    std::string control_path, data_path, diag_path;
};

UsbAdapter usb;

void raise(int32_t event, uint8_t byte = 0)
{
    if (usb.event != nullptr) {
        usb.event(USB, event, byte);
    }
}

ssize_t send_diag(const uint8_t* bytes, size_t length);

void reply(uint8_t answer, bool* written)
{
    const uint8_t packet[4] = {0xFF, 0x00, 0x04, answer};
    ssize_t n = send_diag(packet, sizeof(packet));
    *written = n == static_cast<ssize_t>(sizeof(packet));
    if (!*written) {
        int error = errno;
        rvq_os_trace(1, "[adapt/usb] unable to send ctrl, rc: %d error: %d (%s)\n",
            static_cast<int>(n), error, strerror(error));
    }
}

// What the PC sent while no session was open belongs to no session: it is dropped before a new
// one is confirmed (the PC sends nothing more until it has the answer), and the data task, which
// may be waiting for a read the core never made, goes back to watching the socket.
void drop_stale_data()
{
    uint8_t scrap[2048]; // a longer datagram is dropped whole all the same
    int dropped = 0;
    while (rvq_ipc_rx_read_nonblock(&usb.data, scrap, sizeof(scrap)) >= 0) {
        dropped++;
    }
    if (dropped > 0) {
        rvq_os_trace(2, "[adapt/usb] %d packets from before the connection dropped\n", dropped);
    }
    rvq_signal_trig(&usb.read_done);
}

void usb_task_rx_ctrl()
{
    uint8_t packet[16];
    while (!usb.stopping) {
        ssize_t n = rvq_ipc_rx_read(&usb.control, packet, sizeof(packet));
        if (usb.stopping) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        int flag;
        if (n >= 3 && packet[1] == 0xFF) {
            flag = packet[2];
        } else if (n >= 4 && packet[0] == 0xFF) {
            flag = packet[3];
        } else {
            rvq_os_trace(3, "[adapt/usb] this is not connection(ctrl) packet, { %02X %02X %02X }\n",
                n > 0 ? packet[0] : 0, n > 1 ? packet[1] : 0, n > 2 ? packet[2] : 0);
            continue;
        }
        bool written = false;
        // Every request is answered: the PC waits for the answer before it sends anything else.
        if (flag == 0) {
            if (!usb.connected) {
                // The session is over already (a second connect request ended it): confirm.
                rvq_os_trace(1, "[adapt/usb] not connected whereas disconnection requested\n");
                reply(0, &written);
                continue;
            }
            reply(0, &written);
            usb.connected = false;
            raise(RVQ_XPTCB_DISCONNECTED);
        } else if (usb.connected) {
            // A PC that asks again has lost its session: it ends, and the PC hears so.
            rvq_os_trace(2, "[adapt/usb] already connected, asume disconnected\n");
            reply(0, &written);
            usb.connected = false;
            raise(RVQ_XPTCB_DISCONNECTED);
        } else {
            uint8_t answer = usb.enabled ? 1 : 0;
            if (answer == 0) {
                rvq_os_trace(1, "[adapt/usb] not enabled yet whereas connection requested\n");
            } else {
                drop_stale_data();
            }
            reply(answer, &written);
            if (!written) {
                answer = 0;
            }
            usb.connected = answer == 1;
            raise(answer == 1 ? RVQ_XPTCB_CONNECTED : RVQ_XPTCB_DISCONNECTED);
        }
    }
}

void usb_task_rx_data()
{
    while (!usb.stopping) {
        pollfd ready{usb.data.fd, POLLIN, 0};
        int n = poll(&ready, 1, zjx::real_wait_ms(5000));
        if (usb.stopping) {
            break;
        }
        if (n == 0 || (n < 0 && errno == EINTR)) {
            continue;
        }
        if (n < 0 || (ready.revents & (POLLERR | POLLNVAL)) != 0) {
            int error = errno;
            rvq_os_trace(
                1, "[adapt/usb] failed to select, error: %d (%s)\n", error, strerror(error));
            return;
        }
        raise(RVQ_XPTCB_DATA);
        // Bounded: data that came while no PC was connected is not read, and must not keep
        // this task from reporting the data of the next session.
        rvq_signal_timewait(&usb.read_done, 5000);
    }
}

int32_t android_usb_initialize(void (*event)(int32_t, int32_t, uint8_t), const uint8_t*)
{
    rvq_os_trace(3, "[adapt/usb] initialize\n");
    usb.event = event;
    usb.enabled = false;
    usb.connected = false;
    usb.stopping = false;
    const std::string dir = rvq_xpt_socket_dir();
    usb.control_path = dir + "/ipc_usbctrl";
    usb.data_path = dir + "/ipc_usbdata";
    usb.diag_path = dir + "/ipc_diag";
    if (rvq_ipc_rx_create(&usb.control, usb.control_path.c_str()) == 0) {
        rvq_os_trace(1, "[adapt/usb] unable to create receiver for usb ctrl\n");
        return 0;
    }
    usb.control_task = std::thread(usb_task_rx_ctrl);
    if (rvq_ipc_rx_create(&usb.data, usb.data_path.c_str()) == 0) {
        rvq_os_trace(1, "[adapt/usb] unable to create receiver for usb data\n");
        return 0;
    }
    rvq_ipc_rx_set_nonblock(&usb.data);
    // Always succeeds (a condition variable and its mutex)
    (void)rvq_signal_create(&usb.read_done);
    usb.data_task = std::thread(usb_task_rx_data);
    rvq_ipc_tx_create(&usb.diag, usb.diag_path.c_str());
    return 1;
}

void android_usb_terminate()
{
    rvq_os_trace(3, "[adapt/usb] terminate\n");
    usb.enabled = false;
    usb.stopping = true;
    // Wake the tasks: a shut-down socket ends a blocked read, the signal a pending wait.
    if (usb.control.fd >= 0) {
        shutdown(usb.control.fd, SHUT_RDWR);
    }
    if (usb.data.fd >= 0) {
        shutdown(usb.data.fd, SHUT_RDWR);
    }
    if (usb.data_task.joinable()) {
        rvq_signal_trig(&usb.read_done);
    }
    if (usb.control_task.joinable()) {
        usb.control_task.join();
    }
    if (usb.data_task.joinable()) {
        usb.data_task.join();
        rvq_signal_terminate(&usb.read_done);
    }
    rvq_ipc_rx_terminate(&usb.control);
    rvq_ipc_tx_terminate(&usb.diag);
    rvq_ipc_rx_terminate(&usb.data);
}

int32_t android_usb_enable(const uint8_t*)
{
    usb.enabled = true;
    raise(RVQ_XPTCB_ENABLED, 1);
    return 1;
}

int32_t android_usb_disable()
{
    usb.enabled = false;
    raise(RVQ_XPTCB_DISABLED);
    return 1;
}

// Sends one datagram to zjrvqd, waiting a bounded time for room: when the daemon (or the PC
// behind it) stops reading, the command task must not wait with it.
constexpr int64_t DIAG_SEND_WAIT_MS = 2000;

ssize_t send_diag(const uint8_t* bytes, size_t length)
{
    const int64_t deadline = zjx::now_ms() + DIAG_SEND_WAIT_MS;
    for (;;) {
        ssize_t n = rvq_ipc_tx_write_nonblock(&usb.diag, bytes, length);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || zjx::now_ms() >= deadline) {
            return n;
        }
        usleep(2000);
    }
}

int32_t android_usb_send(const uint8_t* bytes, int32_t length)
{
    ssize_t n = send_diag(bytes, static_cast<size_t>(length));
    if (n != length) {
        int error = errno;
        rvq_os_trace(1, "[adapt/usb] unable to send data, rc: %d error: %d (%s)\n",
            static_cast<int>(n), error, strerror(error));
        return length;
    }
    raise(RVQ_XPTCB_SENT);
    return length;
}

int32_t android_usb_recv(uint8_t* buffer, int32_t size)
{
    ssize_t n = rvq_ipc_rx_read_nonblock(&usb.data, buffer, static_cast<size_t>(size));
    if (n < 0) {
        int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            rvq_os_trace(1, "[adapt/usb] unable to read, rc: %d error: %d (%s)\n",
                static_cast<int>(n), error, strerror(error));
        }
        n = 0;
    }
    rvq_signal_trig(&usb.read_done);
    return static_cast<int32_t>(n);
}

} // namespace

const RvqXptOps rvq_xpt_android_usb = {android_usb_initialize, android_usb_terminate,
    android_usb_enable, android_usb_disable, nullptr, nullptr, android_usb_send, android_usb_recv};

std::string rvq_xpt_socket_dir()
{
    const char* configured = getenv("ZJRVQ_SOCKET_DIR");
    return configured != nullptr && configured[0] != '\0' ? configured : "/data/misc/zjrvq";
}

void rvq_xpt_inform_usb_plug(int32_t plugged)
{
    rvq_os_trace(3, "[adapt/usb] plugged status changed to %d while is_connected: %d\n", plugged,
        usb.connected ? 1 : 0);
    if (plugged == 0 && usb.connected) {
        rvq_gr_capture_stop();
        usb.connected = false;
        raise(RVQ_XPTCB_DISCONNECTED);
    }
}

// reach-kept: a reset notice the design keeps and says nothing calls
void rvq_xpt_inform_usb_reset(int32_t state)
{
    rvq_gr_capture_stop();
    if (state != 0) {
        drop_stale_data();
    }
    usb.connected = state != 0;
    raise(state != 0 ? RVQ_XPTCB_CONNECTED : RVQ_XPTCB_DISCONNECTED);
}
