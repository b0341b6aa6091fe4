// The PC role's USB transport: a serial device opened by name, written on the command task
// and read by a task of its own that splits the phone's bytes into control answers and data
// frames. Received packets wait in a ring until the command task takes them; the reader waits
// for room rather than dropping them. Every wait on the phone is bounded.
#include "rvq_xpt_pc_usb.h"

#include "rvq_util.h"

#include "zjx/base/clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int32_t USB = 1;
constexpr uint32_t RING_BYTES = 16384;
constexpr int32_t FRAME_PAYLOAD = RVQ_PC_USB_FRAME - 3;
constexpr int POLL_MS = 100;
constexpr int WRITE_WAIT_MS = 2000; // protocol time
// How long the phone may take to answer a connection request, and to confirm the end of one.
constexpr std::chrono::milliseconds ANSWER_WAIT{5000};
constexpr std::chrono::milliseconds CLOSE_WAIT{2000};

struct PcUsb {
    void (*event)(int32_t type, int32_t event, uint8_t byte) = nullptr;
    std::mutex lock; // the ring and the link state below
    std::condition_variable room;
    rvqbuf ring{};
    uint8_t area[RING_BYTES] = {};
    bool open = false;      // the reader runs on the device
    bool connected = false; // the phone accepted the session
    bool closing = false;   // the PC asked for the end of the session
    std::chrono::steady_clock::time_point deadline{};
    int fd = -1; // owned by the command task; the reader only reads it
    std::atomic<bool> stop{false};
    std::thread reader;
    RvqPcUsbParser parser{};
};

PcUsb pc;

void raise(int32_t event, uint8_t byte = 0)
{
    if (pc.event != nullptr) {
        pc.event(USB, event, byte);
    }
}

// Writes all bytes, waiting at most WRITE_WAIT_MS for the device to take each part.
bool write_all(const uint8_t* bytes, int32_t length)
{
    int32_t done = 0;
    while (done < length) {
        pollfd ready{pc.fd, POLLOUT, 0};
        int got = poll(&ready, 1, zjx::real_wait_ms(WRITE_WAIT_MS));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || (ready.revents & POLLOUT) == 0) {
            if (got == 0) {
                errno = ETIMEDOUT; // the phone took nothing within the wait
            }
            return false;
        }
        ssize_t n = write(pc.fd, bytes + done, static_cast<size_t>(length - done));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<int32_t>(n);
    }
    return true;
}

// The session is over (refused, ended by either side, or the device went away): the reader
// stops and the core hears of it once.
void end_link(const char* why)
{
    {
        std::lock_guard<std::mutex> hold(pc.lock);
        if (!pc.open) {
            return;
        }
        pc.open = false;
        pc.connected = false;
        pc.closing = false;
    }
    pc.stop = true;
    pc.room.notify_all();
    rvq_os_trace(3, "[adapt/pc-usb] link closed: %s\n", why);
    raise(RVQ_XPTCB_DISCONNECTED);
}

void on_control(void*, uint8_t answer)
{
    bool was_connected;
    {
        std::lock_guard<std::mutex> hold(pc.lock);
        was_connected = pc.connected;
        if (answer != 0 && !was_connected && !pc.closing) {
            pc.connected = true;
            pc.deadline = std::chrono::steady_clock::time_point::max();
        }
    }
    if (answer == 0) {
        end_link(was_connected ? "session ended" : "connection refused");
    } else if (!was_connected) {
        raise(RVQ_XPTCB_CONNECTED);
    } else {
        rvq_os_trace(2, "[adapt/pc-usb] connection answer while connected\n");
    }
}

void on_data(void*, const uint8_t* bytes, int32_t length)
{
    {
        std::unique_lock<std::mutex> hold(pc.lock);
        // The core reads as it handles packets; the reader waits for it instead of losing bytes.
        while (!pc.stop
            && RING_BYTES - static_cast<uint32_t>(rvqbuf_get_size(&pc.ring))
                < static_cast<uint32_t>(length)) {
            pc.room.wait_for(hold, std::chrono::milliseconds(POLL_MS));
        }
        if (pc.stop) {
            return;
        }
        (void)rvqbuf_put(&pc.ring, bytes, length);
    }
    raise(RVQ_XPTCB_DATA);
}

void on_dropped(void*, int32_t bytes)
{
    rvq_os_trace(1, "[adapt/pc-usb] %d bytes from the phone dropped: not a frame\n", bytes);
}

void reader_task()
{
    const RvqPcUsbSink sink{on_control, on_data, on_dropped, nullptr};
    uint8_t chunk[4096];
    while (!pc.stop) {
        bool late;
        {
            std::lock_guard<std::mutex> hold(pc.lock);
            late = (pc.closing || !pc.connected) && std::chrono::steady_clock::now() >= pc.deadline;
        }
        if (late) {
            end_link("the phone did not answer");
            break;
        }
        pollfd ready{pc.fd, POLLIN, 0};
        int got = poll(&ready, 1, POLL_MS);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            end_link("poll failed");
            break;
        }
        if (got == 0) {
            continue;
        }
        if ((ready.revents & POLLIN) == 0) {
            end_link("device hung up");
            break;
        }
        ssize_t n = read(pc.fd, chunk, sizeof(chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            end_link("device closed");
            break;
        }
        for (int32_t at = 0; at < n && !pc.stop;) {
            at += rvq_pc_usb_parse(&pc.parser, chunk + at, static_cast<int32_t>(n) - at, sink);
        }
    }
}

// Stops a reader that is still running and closes the device (command task).
void release_link()
{
    pc.stop = true;
    pc.room.notify_all();
    if (pc.reader.joinable()) {
        pc.reader.join();
    }
    if (pc.fd >= 0) {
        close(pc.fd);
        pc.fd = -1;
    }
    std::lock_guard<std::mutex> hold(pc.lock);
    pc.open = pc.connected = pc.closing = false;
    rvqbuf_reset(&pc.ring);
}

int32_t pc_usb_initialize(void (*event)(int32_t, int32_t, uint8_t), const uint8_t*)
{
    std::lock_guard<std::mutex> hold(pc.lock);
    pc.event = event;
    rvqbuf_init(&pc.ring, pc.area, RING_BYTES);
    return 1;
}

void pc_usb_terminate() { release_link(); }

// The PC does not listen for the phone: enabling is the phone's part.
int32_t pc_usb_enable(const uint8_t*) { return 0; }
int32_t pc_usb_disable() { return 0; }

int32_t pc_usb_connect(const uint8_t*, const char* name)
{
    release_link();
    int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        rvq_os_trace(1, "[adapt/pc-usb] unable to open %s: %s\n", name, strerror(errno));
        raise(RVQ_XPTCB_DISCONNECTED);
        return 0;
    }
    termios mode{};
    if (tcgetattr(fd, &mode) == 0) {
        cfmakeraw(&mode);
        cfsetispeed(&mode, B115200);
        cfsetospeed(&mode, B115200);
        mode.c_cflag |= CLOCAL | CREAD;
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        (void)tcsetattr(fd, TCSANOW, &mode);
    }
    pc.fd = fd;
    rvq_pc_usb_parser_reset(&pc.parser);
    {
        std::lock_guard<std::mutex> hold(pc.lock);
        rvqbuf_reset(&pc.ring);
        pc.open = true;
        pc.connected = false;
        pc.closing = false;
        pc.deadline = std::chrono::steady_clock::now() + zjx::real_wait(ANSWER_WAIT);
    }
    static const uint8_t request[6] = {0xF7, 0xFF, 0x01, 0x00, 0x00, 0x00};
    if (!write_all(request, sizeof(request))) {
        rvq_os_trace(1, "[adapt/pc-usb] unable to send the connection request\n");
        {
            std::lock_guard<std::mutex> hold(pc.lock);
            pc.open = false;
        }
        release_link();
        raise(RVQ_XPTCB_DISCONNECTED);
        return 0;
    }
    pc.stop = false;
    pc.reader = std::thread(reader_task);
    return 1;
}

int32_t pc_usb_disconnect()
{
    {
        std::lock_guard<std::mutex> hold(pc.lock);
        if (!pc.open) {
            return 0;
        }
        pc.closing = true;
        pc.deadline = std::chrono::steady_clock::now() + zjx::real_wait(CLOSE_WAIT);
    }
    static const uint8_t request[4] = {0xFF, 0x00, 0x04, 0x00};
    if (!write_all(request, sizeof(request))) {
        end_link("unable to send the end of the session");
        return 0;
    }
    return 1;
}

int32_t pc_usb_send(const uint8_t* bytes, int32_t length)
{
    if (pc.fd < 0) {
        return -1;
    }
    uint8_t frame[RVQ_PC_USB_FRAME];
    for (int32_t at = 0; at < length;) {
        int32_t part = std::min(FRAME_PAYLOAD, length - at);
        uint8_t* body = rvq_put8(frame, 0xFE);
        body = rvq_put16(body, static_cast<uint16_t>(part + 3));
        memcpy(body, bytes + at, static_cast<size_t>(part));
        if (!write_all(frame, part + 3)) {
            rvq_os_trace(
                1, "[adapt/pc-usb] unable to send %d bytes: %s\n", length, strerror(errno));
            return -1;
        }
        at += part;
    }
    raise(RVQ_XPTCB_SENT);
    return length;
}

int32_t pc_usb_recv(uint8_t* buffer, int32_t size)
{
    std::lock_guard<std::mutex> hold(pc.lock);
    int32_t got = rvqbuf_get(&pc.ring, buffer, size);
    pc.room.notify_all();
    return got < 0 ? 0 : got;
}

} // namespace

const RvqXptOps rvq_xpt_pc_usb = {pc_usb_initialize, pc_usb_terminate, pc_usb_enable,
    pc_usb_disable, pc_usb_connect, pc_usb_disconnect, pc_usb_send, pc_usb_recv};

void rvq_pc_usb_parser_reset(RvqPcUsbParser* parser) { parser->count = 0; }

int32_t rvq_pc_usb_parse(
    RvqPcUsbParser* parser, const uint8_t* bytes, int32_t length, const RvqPcUsbSink& sink)
{
    int32_t take = std::max(0, std::min(length, RVQ_PC_USB_FRAME - parser->count));
    memcpy(parser->held + parser->count, bytes, static_cast<size_t>(take));
    parser->count += take;
    int32_t at = 0;
    while (parser->count - at >= 3) {
        const uint8_t* frame = parser->held + at;
        uint16_t size;
        rvq_get16(frame + 1, &size);
        if ((frame[0] != 0xFE && frame[0] != 0xFF) || size < 3 || size > RVQ_PC_USB_FRAME) {
            // Not the start of a frame: the bytes up to the next possible start go.
            int32_t skip = 1;
            while (at + skip < parser->count && parser->held[at + skip] != 0xFE
                && parser->held[at + skip] != 0xFF) {
                skip++;
            }
            sink.dropped(sink.context, skip);
            at += skip;
            continue;
        }
        if (parser->count - at < size) {
            break;
        }
        if (frame[0] == 0xFF && size == 4) {
            sink.control(sink.context, frame[3]);
        } else if (frame[0] == 0xFE) {
            sink.data(sink.context, frame + 3, size - 3);
        } else {
            sink.dropped(sink.context, size);
        }
        at += size;
    }
    memmove(parser->held, parser->held + at, static_cast<size_t>(parser->count - at));
    parser->count -= at;
    return take;
}
