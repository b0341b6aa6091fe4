// The dump daemon's logic. Clients are served side by side from one poll loop, none of them
// able to hold the others: each has its own stall deadline, and a cap bounds how many are served
// at once. Every failure is confined to the connection it happened on, except socket set-up
// errors.
#include "fbgrab.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <algorithm>
#include <poll.h>
#include <log/log.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zjx/base/byte_order.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

namespace {

constexpr int LISTEN_BACKLOG = 5;

// A client that takes no byte of its dump for this long (protocol time) is given up, so one
// that connects and never reads holds its place for a bounded time only.
constexpr int64_t SEND_STALL_MS = 2000;

// Clients are served side by side, each with its own stall deadline, so idle ones do not queue
// a good one behind them. At most this many at once: the ones beyond wait in the listen queue
// until a place frees, which the stall bound guarantees.
constexpr size_t MAX_CLIENTS = 8;

// One place for a client: its connection, its dump, and how far the dump has gone out. The
// pixel buffer belongs to the place, grows to the largest screen seen and is never given back,
// so a dump in flight keeps the pixels it was taken with while the next client's are read.
struct Place {
    zjx::unique_fd connection;
    uint8_t* pixels = nullptr;
    size_t capacity = 0;
    uint8_t header[FBGRAB_HEADER_SIZE] = {};
    size_t size = 0; // header and pixels
    size_t sent = 0;
    zjx::Clock::time_point deadline;
};

Place places[MAX_CLIENTS];

bool reserve_pixels(Place* place, size_t size)
{
    if (size <= place->capacity) {
        return true;
    }
    void* grown = realloc(place->pixels, size);
    if (grown == nullptr) {
        return false;
    }
    place->pixels = static_cast<uint8_t*>(grown);
    place->capacity = size;
    return true;
}

void set_close_on_exec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) {
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Reads up to size bytes from the start of the device; a short device leaves zeros behind.
ssize_t read_pixels(int device, uint8_t* data, size_t size)
{
    size_t have = 0;
    while (have < size) {
        ssize_t got = read(device, data + have, size - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(have);
}

// Takes the screen into the place's buffer and makes the dump ready to go out on its
// connection. Returns 0, or -1 when the framebuffer cannot be read (the connection is then
// closed by the caller).
int writefbgrabData(Place* place)
{
    ALOGI(" writefbgrabData socket: %d\n", place->connection.get());
    const zjx::unique_fd device(open(FBGRAB_DEVICE_PATH, O_RDONLY));
    if (device < 0) {
        return -1;
    }
    fb_var_screeninfo screen{};
    if (ioctl(device.get(), FBIOGET_VSCREENINFO, &screen) != 0) {
        return -1;
    }
    set_close_on_exec(device.get());

    // The count goes out as 32 bits: a screen that does not fit cannot be dumped.
    uint64_t size = uint64_t{screen.xres} * screen.yres * screen.bits_per_pixel / 8;
    if (size > UINT32_MAX || !reserve_pixels(place, static_cast<size_t>(size))) {
        ALOGI("fbgrabd mem alloc failed\n");
        return -1;
    }
    uint32_t byte_count = static_cast<uint32_t>(size);
    if (byte_count > 0) {
        memset(place->pixels, 0, byte_count);
    }
    if (read_pixels(device.get(), place->pixels, byte_count) < 0) {
        ALOGI("getFramebufferData ioctl read error occured length=%d\n",
            static_cast<int>(byte_count));
        return -1;
    }
    fbgrab_encode_header(byte_count, place->header);
    place->size = FBGRAB_HEADER_SIZE + size_t{byte_count};
    place->sent = 0;
    place->deadline = zjx::now() + std::chrono::milliseconds(SEND_STALL_MS);
    return 0;
}

enum class SendResult : uint8_t { Done, Pending, Failed };

// Sends what the connection takes now without waiting: a vanished client fails the send with
// EPIPE (no SIGPIPE), a full one leaves the rest for its next turn. Progress moves the stall
// deadline.
SendResult send_some(Place* place)
{
    while (place->sent < place->size) {
        const uint8_t* data;
        size_t left;
        if (place->sent < FBGRAB_HEADER_SIZE) {
            data = place->header + place->sent;
            left = FBGRAB_HEADER_SIZE - place->sent;
        } else {
            data = place->pixels + (place->sent - FBGRAB_HEADER_SIZE);
            left = place->size - place->sent;
        }
        ssize_t put = send(place->connection.get(), data, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return SendResult::Pending;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = EPIPE;
            }
            ALOGE("Fbgrabd write error: %s\n", strerror(errno));
            return SendResult::Failed;
        }
        place->sent += static_cast<size_t>(put);
        place->deadline = zjx::now() + std::chrono::milliseconds(SEND_STALL_MS);
    }
    return SendResult::Done;
}

// Accepts one waiting connection into the free place and reads its dump; the place stays free
// when the accept finds nothing or fails, or the framebuffer cannot be read.
void accept_into(int listen_socket, Place* place)
{
    zjx::unique_fd connection(accept(listen_socket, nullptr, nullptr));
    if (connection < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ALOGE(" Fbgrabd Accept failed: %s\n", strerror(errno));
        }
        return;
    }
    set_close_on_exec(connection.get());
    place->connection = std::move(connection);
    if (writefbgrabData(place) != 0) {
        place->connection.reset();
    }
}

} // namespace

void fbgrab_encode_header(uint32_t byte_count, uint8_t header[FBGRAB_HEADER_SIZE])
{
    zjx::store_be32(header, byte_count);
}

int fbgrab_get_control_socket(const char* name)
{
    std::string variable = std::string("ANDROID_SOCKET_") + name;
    const char* value = getenv(variable.c_str());
    if (value == nullptr) {
        errno = ENOENT;
        return -1;
    }
    // Plain decimal digits only: no sign, no spaces, no trailing text, no overflow.
    long number = 0;
    for (const char* c = value; *c != '\0'; c++) {
        if (*c < '0' || *c > '9' || number > (INT_MAX - (*c - '0')) / 10) {
            errno = EINVAL;
            return -1;
        }
        number = number * 10 + (*c - '0');
    }
    if (value[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(number);
}

int fbgrab_serve(int listen_socket)
{
    if (listen(listen_socket, LISTEN_BACKLOG) != 0) {
        ALOGE("Fbgrabd Listen on socket failed: %s\n", strerror(errno));
        return 1;
    }
    set_close_on_exec(listen_socket);
    // The loop waits only in poll: an accept that finds the queue empty must not block it.
    int status_flags = fcntl(listen_socket, F_GETFL);
    if (status_flags >= 0) {
        fcntl(listen_socket, F_SETFL, status_flags | O_NONBLOCK);
    }
    while (true) {
        pollfd ready[MAX_CLIENTS + 1];
        Place* polled[MAX_CLIENTS + 1];
        nfds_t count = 0;
        Place* free_place = nullptr;
        zjx::Clock::time_point first_deadline = zjx::Clock::time_point::max();
        for (Place& place : places) {
            if (place.connection < 0) {
                if (free_place == nullptr) {
                    free_place = &place;
                }
                continue;
            }
            ready[count] = pollfd{place.connection.get(), POLLOUT, 0};
            polled[count++] = &place;
            first_deadline = std::min(first_deadline, place.deadline);
        }
        if (free_place != nullptr) {
            ready[count] = pollfd{listen_socket, POLLIN, 0};
            polled[count++] = nullptr;
        }
        int timeout_ms = -1;
        if (first_deadline != zjx::Clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(first_deadline - zjx::now());
            timeout_ms = zjx::real_wait_ms(std::max<int64_t>(0, left.count()));
        }
        // A failed poll (a signal) leaves every client as it was; the deadlines still apply.
        int ready_count = poll(ready, count, timeout_ms);
        for (nfds_t i = 0; ready_count > 0 && i < count; i++) {
            if (ready[i].revents == 0) {
                continue;
            }
            if (polled[i] == nullptr) {
                accept_into(listen_socket, free_place);
                continue;
            }
            switch (send_some(polled[i])) {
            case SendResult::Done:
                return 0; // the dump is out; the connections close with the process
            case SendResult::Failed:
                polled[i]->connection.reset();
                break;
            case SendResult::Pending:
                break;
            }
        }
        // A client whose connection took nothing within its stall bound is given up.
        const zjx::Clock::time_point now = zjx::now();
        for (Place& place : places) {
            if (place.connection >= 0 && place.deadline <= now) {
                ALOGE("Fbgrabd write error: %s\n", strerror(ETIMEDOUT));
                place.connection.reset();
            }
        }
    }
}

int fbgrab_main()
{
    int listen_socket = fbgrab_get_control_socket(FBGRAB_SOCKET_NAME);
    ALOGI(" Fbgrabd Accept lsocket: %d\n", listen_socket);
    if (listen_socket < 0) {
        ALOGE("Fbgrabd Failed to get socket from environment: %s\n", strerror(errno));
        return 1;
    }
    return fbgrab_serve(listen_socket);
}
