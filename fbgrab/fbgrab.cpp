// The dump daemon's logic. The pixel buffer is process-wide and kept between connections;
// every failure is confined to the connection it happened on, except socket set-up errors.
#include "fbgrab.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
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
// that connects and never reads cannot hold the clients queued behind it.
constexpr int64_t SEND_STALL_MS = 2000;

// The last dump; grows to the largest screen seen and is never given back.
uint8_t* pixel_buffer = nullptr;
size_t pixel_capacity = 0;

bool reserve_pixels(size_t size)
{
    if (size <= pixel_capacity) {
        return true;
    }
    void* grown = realloc(pixel_buffer, size);
    if (grown == nullptr) {
        return false;
    }
    pixel_buffer = static_cast<uint8_t*>(grown);
    pixel_capacity = size;
    return true;
}

void set_close_on_exec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) {
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Writes all bytes. A vanished client must fail the write, not kill the daemon with SIGPIPE,
// so the data goes out as a socket send without the signal; a client that takes nothing for
// SEND_STALL_MS fails the write too (ETIMEDOUT).
bool write_fully(int socket, const uint8_t* data, size_t size)
{
    zjx::WriteLimits limits;
    limits.stall = std::chrono::milliseconds(SEND_STALL_MS);
    limits.socket = true;
    if (zjx::write_all(socket, data, size, limits) != zjx::WriteStatus::Done) {
        ALOGE("Fbgrabd write error: %s\n", strerror(errno));
        return false;
    }
    return true;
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

int writefbgrabData(int socket)
{
    ALOGI(" writefbgrabData socket: %d\n", socket);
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
    if (size > UINT32_MAX || !reserve_pixels(static_cast<size_t>(size))) {
        ALOGI("fbgrabd mem alloc failed\n");
        return -1;
    }
    uint32_t byte_count = static_cast<uint32_t>(size);
    if (byte_count > 0) {
        memset(pixel_buffer, 0, byte_count);
    }
    if (read_pixels(device.get(), pixel_buffer, byte_count) < 0) {
        ALOGI("getFramebufferData ioctl read error occured length=%d\n",
            static_cast<int>(byte_count));
        return -1;
    }

    uint8_t header[FBGRAB_HEADER_SIZE];
    fbgrab_encode_header(byte_count, header);
    bool sent = write_fully(socket, header, sizeof(header))
        && write_fully(socket, pixel_buffer, byte_count);
    return sent ? 0 : -1;
}

int fbgrab_serve(int listen_socket)
{
    if (listen(listen_socket, LISTEN_BACKLOG) != 0) {
        ALOGE("Fbgrabd Listen on socket failed: %s\n", strerror(errno));
        return 1;
    }
    set_close_on_exec(listen_socket);
    while (true) {
        const zjx::unique_fd connection(accept(listen_socket, nullptr, nullptr));
        if (connection < 0) {
            ALOGE(" Fbgrabd Accept failed: %s\n", strerror(errno));
            continue;
        }
        set_close_on_exec(connection.get());
        if (writefbgrabData(connection.get()) == 0) {
            return 0; // the dump is out; the connection closes here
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
